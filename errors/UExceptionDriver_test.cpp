#include "errors/UExceptionDriver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <new>
#include <regex>
#include <set>
#include <stdexcept>

#include "data/ADODB.h"
#include "errors/UEKorvexControl.h"
#include "errors/UEOrbel.h"
#include "platform/variant/dispatch.h"

namespace kv {
namespace {

// An error known to the driver only by its class name, as the framework's
// other classes (EDivByZero, EInvalidGraphic ...) reach it.
class ENamed : public Exception {
 public:
  ENamed(std::string name, std::string message)
      : Exception(std::move(message)), FName(std::move(name)) {}
  const char* ClassName() const noexcept override { return FName.c_str(); }

 private:
  std::string FName;
};

class TTestDriver : public TExceptionDriver {
 public:
  using TExceptionDriver::TExceptionDriver;
  Variant GenerarVResult(const std::string&, const std::string&, const std::string&,
                         const std::string&, const std::string&, bool, bool, bool, const Variant&,
                         const Variant&, const std::string&, const std::string&) override {
    return Variant();
  }
};

struct Classified {
  int32_t Code = 0;
  bool FromException = false;
  std::string Text;
};

Classified Classify(const std::exception& e) {
  TTestDriver driver("0001", e);
  Classified c;
  c.FromException = true;  // the driver must set it
  driver.GetErrorCode(c.Code, c.FromException, c.Text);
  return c;
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

const std::string kSqlServer(kSqlServerProviderSource);

TEST(ExceptionDriverTables, EveryRowOfTheNumberTablesClassifies) {
  for (const TErrorCodeRule& r : kInOutErrorCodes) {
    const Classified c = Classify(EInOutError("E/S", static_cast<int>(r.Value)));
    EXPECT_EQ(c.Code, r.Code) << r.Value;
    EXPECT_FALSE(c.FromException);
    EXPECT_EQ(c.Text, "");
  }
  EXPECT_EQ(Classify(EInOutError("E/S", 0)).Code, kInOutErrorOtherCode);
  EXPECT_EQ(Classify(EInOutError("E/S", 32)).Code, kInOutErrorOtherCode);

  // Any source: the table does not look at it.
  for (const TErrorCodeRule& r : kOleExceptionCodes) {
    const Classified c =
        Classify(EOleException("Falló", static_cast<HRESULT>(r.Value), "ADODB.Recordset"));
    EXPECT_EQ(c.Code, r.Code) << Hex(r.Value);
    EXPECT_FALSE(c.FromException);
    EXPECT_EQ(c.Text, "Falló - Código de error: " + std::to_string(r.Code)) << Hex(r.Value);
  }
  EXPECT_EQ(kOleExceptionCodes.size(), 48u);  // 3704..3713 written out, one row each
  EXPECT_EQ(Classify(EOleException("x", 12345, "ADODB.Recordset")).Code, kOleExceptionOtherCode);

  for (const TErrorCodeRule& r : kOleSysErrorCodes) {
    const Classified c = Classify(EOleSysError("COM", static_cast<HRESULT>(r.Value)));
    EXPECT_EQ(c.Code, r.Code) << Hex(r.Value);
    EXPECT_EQ(c.Text, "");
  }
  EXPECT_EQ(Classify(EOleSysError("COM", 0x80004002)).Code, kOleSysErrorOtherCode);
}

TEST(ExceptionDriverTables, EveryNameOfTheNameTableClassifiesAndOnlyExactly) {
  for (const TErrorNameRule& r : kExceptionNameCodes) {
    std::string mixed(r.Name);
    for (size_t i = 1; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::tolower(mixed[i]));
    const Classified c = Classify(ENamed(mixed, "algo"));
    EXPECT_EQ(c.Code, r.Code) << r.Name;
    EXPECT_FALSE(c.FromException);
    EXPECT_EQ(c.Text, "");
  }
  EXPECT_EQ(Classify(ENamed("EDivByZeroX", "")).Code, 0);
  EXPECT_EQ(Classify(Exception("plain")).Code, 0);
}

TEST(ExceptionDriverTables, RulesBeyondTheTables) {
  auto orbel = [] {
    auto r = TVarResult::CreateWithValue(16, "C", "M", 4321, "", "", "", "", 0, 0, u'T', nullptr);
    return EOrbel("orbel", std::move(r));
  };
  struct Case {
    const char* what;
    std::function<void()> raise;
    int32_t code;
    bool fromException;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"primary key", [] { throw EOleException("Violation of PRIMARY KEY constraint 'PK_X'.", 0x80040E2F, kSqlServer); },
       158, false, "Violation of PRIMARY KEY constraint 'PK_X'. - Código de error: 158"},
      {"deadlock after the SQL Server table",
       [] { throw EOleException("Your transaction (process ID 53) was chosen as the deadlock victim.", 0x80004005, kSqlServer); },
       147, false, "Your transaction (process ID 53) was chosen as the deadlock victim. - Código de error: 147"},
      {"deadlock is case-sensitive",
       [] { throw EOleException("Deadlock Victim", 0x800A1002, "x"); }, 124, false, "Deadlock Victim - Código de error: 124"},
      {"other provider, SQL Server code", [] { throw EOleException("Incorrect syntax near 'x'.", 0x80040E14, "KvSQLite"); },
       62, false, ""},
      {"SQL Server message not listed", [] { throw EOleException("Something else", 0x80040E14, kSqlServer); }, 62, false, ""},
      {"EInvalidOp", [] { throw ENamed("EInvalidOp", "Invalid floating point operation"); }, 176, false, ""},
      {"EInvalidGraphic clipboard", [] { throw ENamed("EInvalidGraphic", "Unsupported clipboard format"); }, 133, false, ""},
      {"EInvalidGraphic", [] { throw ENamed("EInvalidGraphic", "Bitmap image is not valid"); }, 49, false, ""},
      {"EDatabaseError not valid", [] { throw EDatabaseError("'x' is not a valid date"); }, 132, false, ""},
      {"EDatabaseError multiple-step", [] { throw EDatabaseError("Multiple-step operation generated errors."); }, 176, false, ""},
      {"EDatabaseError", [] { throw EDatabaseError("Field 'X' not found"); }, 127, false, ""},
      {"EDatabaseError descendant", [] { throw ENamed("EADOError", "is not a valid"); }, 0, false, ""},
      {"EKorvexControl", [] { throw EKorvexControl(1234, "mensaje", "uno~dos"); }, 1234, true, "uno~dos"},
      {"EOrbel", [orbel] { throw orbel(); }, 4321, true, ""},
      {"editors' validation", [] { throw ENamed("EcxEditValidationError", "Valor inválido"); }, 2055, true, "Valor inválido"},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, 1, false, ""},
      {"std::out_of_range", [] { (void)std::string().at(3); }, 7, false, ""},
      {"failed conversion", [] { (void)std::stoi("doce"); }, 17, false, ""},
      {"std::bad_cast", [] { throw std::bad_cast(); }, 16, false, ""},
      {"std::domain_error", [] { throw std::domain_error("log(-1)"); }, 64, false, ""},
      {"std::runtime_error", [] { throw std::runtime_error("x"); }, 0, false, ""},
      {"EInOutError from the file layer", [] { throw EInOutError("no existe", IOErrorNumber(ENOENT)); }, 65, false, ""},
  };
  for (const Case& k : cases) {
    try {
      k.raise();
      ADD_FAILURE() << k.what << ": nothing raised";
    } catch (const std::exception& e) {
      const Classified c = Classify(e);
      EXPECT_EQ(c.Code, k.code) << k.what;
      EXPECT_EQ(c.FromException, k.fromException) << k.what;
      EXPECT_EQ(c.Text, k.text) << k.what;
    }
  }
}

TEST(ExceptionDriverTables, SqlServerMessages) {
  struct Table {
    std::span<const TSqlServerMessageRule> rules;
    std::vector<uint32_t> results;
  };
  for (const Table& t : std::vector<Table>{{kSqlServerCommandMessages, {0x80040E14, 0x80040E2F}},
                                           {kSqlServerConversionMessages, {0x80040E07}},
                                           {kSqlServerFailMessages, {0x80004005}}}) {
    for (const TSqlServerMessageRule& r : t.rules) {
      std::string lower(r.Text);
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      for (uint32_t hr : t.results) {
        const std::string message = "[Microsoft][SQL Server] " + lower + " 'dbo.LEGAJO'.";
        EXPECT_EQ(GetSqlServerErrorCode(EOleException(message, static_cast<HRESULT>(hr), kSqlServer)), r.Code)
            << Hex(hr) << " " << r.Text;
        // Only the provider's own errors, and only under their result code.
        EXPECT_EQ(GetSqlServerErrorCode(EOleException(message, static_cast<HRESULT>(hr), "KvSQLite")), 0);
        EXPECT_EQ(GetSqlServerErrorCode(
                      EOleException(message, static_cast<HRESULT>(hr), "Microsoft OLE DB Provider for SQL Server ")),
                  0);
        EXPECT_EQ(GetSqlServerErrorCode(EOleException(message, 0x80040E31, kSqlServer)), 0);
      }
    }
  }
  // The first text of the list wins, not the first one in the message.
  EXPECT_EQ(GetSqlServerErrorCode(EOleException(
                "Invalid column name 'X'. Cannot insert the value NULL into column 'Y'.", 0x80040E14, kSqlServer)),
            149);
  EXPECT_EQ(GetSqlServerErrorCode(
                EOleException("Cannot open database requested in login. Your transaction (process ID 9)",
                              0x80004005, kSqlServer)),
            1547);
}

TEST(ExceptionDriverTables, EveryCodeIsARowOfTheDemoTable) {
  std::ifstream in(DEMO_MESSAGES);
  ASSERT_TRUE(in) << DEMO_MESSAGES;
  std::set<int32_t> rows;
  const std::regex row("^(-?[0-9]+),");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, row)) rows.insert(std::stoi(m[1]));

  std::set<int32_t> codes = {kInOutErrorOtherCode, kOleExceptionOtherCode, kOleSysErrorOtherCode,
                             kDeadlockCode,        kEditValidationErrorCode, 127, 132, 133, 49, 0, 1000};
  for (auto t : {kInOutErrorCodes, kOleExceptionCodes, kOleSysErrorCodes})
    for (const TErrorCodeRule& r : t) codes.insert(r.Code);
  for (const TErrorNameRule& r : kExceptionNameCodes) codes.insert(r.Code);
  for (auto t : {kSqlServerCommandMessages, kSqlServerConversionMessages, kSqlServerFailMessages})
    for (const TSqlServerMessageRule& r : t) codes.insert(r.Code);
  for (int32_t code : codes) EXPECT_TRUE(rows.count(code)) << "no row for code " << code;
}

TEST(ExceptionDriverTables, AuditLineWidths) {
  EXPECT_EQ(FormatLogLine("PC01", "demo", "Metalúrgica", "TfrmWz", "Procesar", "Título", "Mensaje",
                          "Nativo", 158),
            "Terminal: PC01       - Usuario: demo            - Empresa: Metalúrgica          - "
            "Componente: TfrmWz                         - Método: Procesar                           "
            "  - Título: Título                    - Mensaje: Mensaje" +
                std::string(53, ' ') + " - Más información: Nativo" + std::string(54, ' '));
  // Longer values are not cut.
  const std::string terminal = "TERMINAL-DE-VEINTE-C";
  const std::string line = FormatLogLine(terminal, "", "", "", "", "", "", "", 0);
  EXPECT_EQ(line.rfind("Terminal: " + terminal + " - Usuario: " + std::string(15, ' ') + " - ", 0), 0u);
}

}  // namespace
}  // namespace kv
