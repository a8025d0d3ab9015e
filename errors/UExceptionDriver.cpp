#include "errors/UExceptionDriver.h"

#include "errors/UEKorvexControl.h"
#include "errors/UEOrbel.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/variant/dispatch.h"

namespace kv {

namespace {

constexpr TErrorCodeRule kInOutErrorRows[] = {
    {2, 65}, {3, 66}, {4, 67}, {5, 68}, {100, 69}, {101, 70}, {106, 71},
};

constexpr TErrorCodeRule kOleExceptionRows[] = {
    {3001, 76},       {3021, 77},       {3219, 78},       {3246, 79},       {3251, 80},
    {3265, 81},       {3367, 82},       {3420, 83},       {3421, 84},       {3704, 85},
    {3705, 86},       {3706, 87},       {3707, 88},       {3708, 89},       {3709, 90},
    {3710, 91},       {3711, 92},       {3712, 93},       {3713, 94},       {3715, 95},
    {3716, 96},       {0x80040E23, 148}, {0x80040E31, 147}, {0x80040E37, 146},
    {0x80040E38, 145}, {0x80040E4D, 144}, {0x80071500, 115}, {0x80071501, 117},
    {0x800A0BCD, 143}, {0x800A0CC1, 142}, {0x800A0E7A, 1200}, {0x800A1002, 124},
    {0x800A1003, 109}, {0x800A1004, 110}, {0x800A1005, 112}, {0x800A1006, 111},
    {0x800A1007, 119}, {0x800A1008, 122}, {0x800A1009, 108}, {0x800A1010, 114},
    {0x800A1011, 107}, {0x800A1012, 121}, {0x800A1013, 120}, {0x800A1014, 116},
    {0x800A1015, 118}, {0x800A1016, 113}, {0x800A10FF, 123}, {0xF3329D23, 125},
};

constexpr uint32_t kSqlServerResultRows[] = {0x80004005, 0x80040E07, 0x80040E14, 0x80040E2F};

constexpr TErrorCodeRule kOleSysErrorRows[] = {
    {0x8004E002, 97},  {0x8004E003, 98},  {0x8004E004, 99},  {0x8004E005, 100},
    {0x8004E006, 101}, {0x8004E007, 102}, {0x8004E00C, 103}, {0x8004E00D, 104},
    {0x8004E00E, 105}, {0x8004E00F, 106}, {0x800706BA, 164}, {0x200C, 126},
    {0x6EF0C, 126},
};

constexpr TErrorNameRule kNameRows[] = {
    {"EOUTOFMEMORY", 1},
    {"EOUTOFRESOURCES", 2},
    {"ECOMPONENTERROR", 4},
    {"EINTERROR", 5},
    {"EDIVBYZERO", 6},
    {"ERANGEERROR", 7},
    {"EDYNARRAYRANGEERROR", 8},
    {"EINTOVERFLOW", 9},
    {"EMATHERROR", 10},
    {"EINVALIDOP", 176},  // not 11: the installed tables say so
    {"EZERODIVIDE", 12},
    {"EOVERFLOW", 13},
    {"EUNDERFLOW", 14},
    {"EINVALIDPOINTER", 15},
    {"EINVALIDCAST", 16},
    {"ECONVERTERROR", 17},
    {"EACCESSVIOLATION", 18},
    {"EPRIVILEGE", 19},
    {"ESTACKOVERFLOW", 20},
    {"ECONTROLC", 21},
    {"EVARIANTERROR", 22},
    {"EPROPREADONLY", 23},
    {"EPROPWRITEONLY", 24},
    {"EEXTERNALEXCEPTION", 25},
    {"EASSERTIONFAILED", 26},
    {"EABSTRACTERROR", 27},
    {"EINTFCASTERROR", 28},
    {"EINVALIDCONTAINER", 29},
    {"EINVALIDINSERT", 30},
    {"EPACKAGEERROR", 31},
    {"EWIN32ERROR", 32},
    {"ESTREAMERROR", 33},
    {"EFCREATEERROR", 34},
    {"EFOPENERROR", 35},
    {"EFILERERROR", 36},
    {"EREADERROR", 37},
    {"EWRITEERROR", 38},
    {"ECLASSNOTFOUND", 39},
    {"EMETHODNOTFOUND", 40},
    {"EINVALIDIMAGE", 41},
    {"ERESNOTFOUND", 42},
    {"ELISTERROR", 43},
    {"EBITSERROR", 44},
    {"ESTRINGLISTERROR", 45},
    {"EPARSERERROR", 46},
    {"EINVALIDOPERATION", 47},
    {"ETHREAD", 48},
    {"EINVALIDGRAPHICOPERATION", 50},
    {"EPRINTER", 51},
    {"EMENUERROR", 52},
    {"EDBEDITERROR", 53},
    {"ENORESULTSET", 54},
    {"ETREEVIEWERROR", 55},
    {"EDATETIMEERROR", 56},
    {"EREGISTRYEXCEPTION", 57},
    {"EPROPERTYERROR", 58},
    {"EINVALIDGRIDOPERATION", 59},
    {"EOLEERROR", 60},
    {"EOLEEXCEPTION", 62},
    {"EOLECTRLERROR", 63},
    {"EINVALIDARGUMENT", 64},
    {"EDSWRITER", 72},
    {"ESOCKETERROR", 73},
    {"ESOCKETCONNECTIONERROR", 74},
    {"EINTERPRETERERROR", 75},
    {"EUPDATEERROR", 128},
    {"EOLEREGISTRATIONERROR", 129},
    {"EPROPERTYCONVERTERROR", 130},
    {"ESAFECALLEXCEPTION", 131},
};

constexpr TSqlServerMessageRule kSqlServerCommandRows[] = {
    {"Cannot insert the value NULL into column", 149},
    {"Cannot insert duplicate key row in object", 150},
    {"Incorrect syntax near ", 151},
    {"Distributed transaction completed", 152},
    {"A column insert or update conflicts with a rule imposed by a previous CREATE RULE "
     "statement",
     153},
    {"Invalid column name", 154},
    {"UPDATE statement conflicted", 155},
    {"INSERT statement conflicted", 156},
    {"DELETE statement conflicted", 157},
    {"Violation of PRIMARY KEY constraint", 158},
    {"Violation of UNIQUE KEY constraint", 161},
};

constexpr TSqlServerMessageRule kSqlServerConversionRows[] = {
    {"The conversion of a char data type to a datetime data type resulted in an out-of-range "
     "datetime value",
     1270},
    {"The conversion of a varchar data type to a datetime data type resulted in an out-of-range "
     "value",
     1270},
};

constexpr TSqlServerMessageRule kSqlServerFailRows[] = {
    {"Your transaction (process ID", 1547},
    {"Cannot open database requested in login", 160},
    {"[DBNMPNTW]Specified SQL server not found", 159},
};

int32_t CodeOf(std::span<const TErrorCodeRule> table, uint32_t value, int32_t other) {
  for (const TErrorCodeRule& r : table)
    if (r.Value == value) return r.Code;
  return other;
}

// The first rule whose text the upper-cased message contains; 0 when none.
int32_t CodeOf(std::span<const TSqlServerMessageRule> table, const std::string& upperMessage) {
  for (const TSqlServerMessageRule& r : table)
    if (upperMessage.find(UpperCase(r.Text)) != std::string::npos) return r.Code;
  return 0;
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

const std::span<const TErrorCodeRule> kInOutErrorCodes{kInOutErrorRows};
const std::span<const TErrorCodeRule> kOleExceptionCodes{kOleExceptionRows};
const std::span<const uint32_t> kSqlServerResultCodes{kSqlServerResultRows};
const std::span<const TErrorCodeRule> kOleSysErrorCodes{kOleSysErrorRows};
const std::span<const TErrorNameRule> kExceptionNameCodes{kNameRows};
const std::span<const TSqlServerMessageRule> kSqlServerCommandMessages{kSqlServerCommandRows};
const std::span<const TSqlServerMessageRule> kSqlServerConversionMessages{
    kSqlServerConversionRows};
const std::span<const TSqlServerMessageRule> kSqlServerFailMessages{kSqlServerFailRows};

std::string FormatLogLine(const std::string& aTerminal, const std::string& aUser,
                          const std::string& aCompany, const std::string& aComponent,
                          const std::string& aMethod, const std::string& aTitle,
                          const std::string& aMessage, const std::string& aNativeMessage,
                          int32_t) {
  return Format(
      "Terminal: %-10s - Usuario: %-15s - Empresa: %-20s - Componente: %-30s - Método: %-35s  - "
      "Título: %-25s - Mensaje: %-60s - Más información: %-60s",
      {aTerminal, aUser, aCompany, aComponent, aMethod, aTitle, aMessage, aNativeMessage});
}

int32_t GetSqlServerErrorCode(const EOleException& E) {
  if (E.Source() != kSqlServerProviderSource) return 0;
  const uint32_t hr = static_cast<uint32_t>(E.ErrorCode());
  const std::string message = UpperCase(E.Message());
  int32_t code = 0;
  if (hr == 0x80040E14 || hr == 0x80040E2F) code = CodeOf(kSqlServerCommandMessages, message);
  if (hr == 0x80040E07 && CodeOf(kSqlServerConversionMessages, message) != 0) code = 1270;
  if (hr == 0x80004005) {
    const int32_t fail = CodeOf(kSqlServerFailMessages, message);
    if (fail != 0) code = fail;
  }
  return code;
}

void TExceptionDriver::GetErrorCode(int32_t& Code, bool& FromException, std::string& Text) {
  const std::string name = UpperCase(ClassNameOf(FExc));
  const std::string message = FExc.what();
  // The name decides; the cast only reaches the data of a class that has it.
  auto* ole = name == "EOLEEXCEPTION" ? dynamic_cast<const EOleException*>(&FExc) : nullptr;
  auto* sys = name == "EOLESYSERROR" ? dynamic_cast<const EOleSysError*>(&FExc) : nullptr;
  FromException = false;

  if (auto* io = dynamic_cast<const EInOutError*>(&FExc)) {
    Code = CodeOf(kInOutErrorCodes, static_cast<uint32_t>(io->ErrorCode()), kInOutErrorOtherCode);
  } else if (ole) {
    const uint32_t hr = static_cast<uint32_t>(ole->ErrorCode());
    bool sqlServer = false;
    for (uint32_t r : kSqlServerResultCodes) sqlServer = sqlServer || r == hr;
    Code = sqlServer ? GetSqlServerErrorCode(*ole)
                     : CodeOf(kOleExceptionCodes, hr, kOleExceptionOtherCode);
    if (Contains(message, kDeadlockVictimText)) Code = kDeadlockCode;
    if (Code != 0) Text = message + " - Código de error: " + std::to_string(Code);
  } else if (sys) {
    Code = CodeOf(kOleSysErrorCodes, static_cast<uint32_t>(sys->ErrorCode()), kOleSysErrorOtherCode);
  } else if (name == "EDATABASEERROR") {
    Code = Contains(message, "is not a valid") ? 132 : Contains(message, "Multiple-step") ? 176 : 127;
  } else if (name == "EINVALIDGRAPHIC") {
    Code = Contains(message, "clipboard") ? 133 : 49;
  }
  if (Code != 0) return;

  auto* orbel = name == "EORBEL" ? dynamic_cast<const EOrbel*>(&FExc) : nullptr;
  auto* control = name == "EKORVEXCONTROL" ? dynamic_cast<const EKorvexControl*>(&FExc) : nullptr;
  if (orbel) {
    Code = orbel->VarResult() ? orbel->VarResult()->ErrorCode() : 0;
    FromException = true;
  } else if (control) {
    Code = control->ErrorCode;
    Text = control->MessageParameters;
    FromException = true;
  } else if (name == UpperCase(kEditValidationErrorName)) {
    Code = kEditValidationErrorCode;
    Text = message;
    FromException = true;
  } else {
    for (const TErrorNameRule& r : kExceptionNameCodes)
      if (r.Name == name) Code = r.Code;
  }
}

}  // namespace kv
