#include "sysinfo/uKvSysInfoGW.h"

#include "platform/exception.h"
#include "platform/format.h"
#include "platform/sysutils.h"
#include "platform/text.h"

namespace kv {

namespace {

constexpr std::string_view kBoolMarker = "<B>";
constexpr std::string_view kIntegerMarker = "<N>";
constexpr std::string_view kStringMarker = "<S>";
constexpr std::string_view kBinaryMarker = "<Y>";

std::string RemoveMarker(std::string_view value, std::string_view marker) {
  return StringReplace(value, marker, "");
}

// The key of a line: the text before its first "="; a line without "=" has
// none (and so is never found by a key).
std::string_view KeyOf(std::string_view line) {
  const size_t p = line.find('=');
  return p == std::string_view::npos ? std::string_view() : line.substr(0, p);
}

// Index of the first line whose key is `key` (letter case ignored), or -1.
int IndexOfKey(const TSysInfoLines& lines, std::string_view key) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t p = line.find('=');
    if (p != std::string_view::npos && SameText(line.substr(0, p), key)) return static_cast<int>(i);
  }
  return -1;
}

// Sets the raw value of `key` as a string list's Values[] does: an existing
// line is replaced in place, a new key appended, an empty value removes the
// line.
void SetValue(TSysInfoLines& lines, std::string_view key, std::string_view value) {
  const int i = IndexOfKey(lines, key);
  if (value.empty()) {
    if (i >= 0) lines.erase(lines.begin() + i);
    return;
  }
  std::string line = std::string(key) + "=" + std::string(value);
  if (i >= 0)
    lines[static_cast<size_t>(i)] = std::move(line);
  else
    lines.push_back(std::move(line));
}

// A comma-separated list as a string list's CommaText reads it: items are
// separated by commas or blanks (any character up to code 32), a double
// quote starts an item that runs to the next single double quote (a doubled
// one stands for itself), and a comma at the very end adds an empty item.
std::vector<std::string> SplitCommaText(std::string_view text) {
  std::vector<std::string> items;
  size_t p = 0;
  const auto atEnd = [&] { return p >= text.size() || text[p] == '\0'; };
  const auto isBlank = [&] { return !atEnd() && static_cast<unsigned char>(text[p]) <= ' '; };
  while (isBlank()) ++p;
  while (!atEnd()) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (!atEnd()) {
        if (text[p] == '"') {
          if (p + 1 < text.size() && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      while (!atEnd() && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',')
        item += text[p++];
    }
    items.push_back(std::move(item));
    while (isBlank()) ++p;
    if (!atEnd() && text[p] == ',') {
      if (p + 1 >= text.size() || text[p + 1] == '\0') items.emplace_back();
      do ++p;
      while (isBlank());
    }
  }
  return items;
}

bool IsStringFlag(const std::string& value) { return value == "S" || value == "True"; }

// "SysInfoException" anywhere in a list's text. No line break is part of the
// word, so searching line by line finds what a search of the text finds.
bool ListHasException(const TSysInfoLines& lines) {
  for (const std::string& line : lines)
    if (line.find(kSysInfoExceptionKey) != std::string::npos) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- TSysInfo

TSysInfo::TSysInfo(std::string_view text)
    : FOwnedLines(std::make_unique<TSysInfoLines>(SplitLines(text))),
      FSysInfoR(FOwnedLines.get()) {}

TSysInfo::TSysInfo(TSysInfoLines& lines) : FSysInfoR(&lines) {}

TSysInfo::~TSysInfo() = default;

bool TSysInfo::ReadBool(std::string_view key, bool def) const {
  const std::string value = ReadValue(key);
  if (value.empty()) return def;
  return StrToBool(RemoveMarker(value, kBoolMarker));
}

int32_t TSysInfo::ReadInteger(std::string_view key, int32_t def) const {
  const std::string value = ReadValue(key);
  if (value.empty()) return def;
  return StrToInt(RemoveMarker(value, kIntegerMarker));
}

std::string TSysInfo::ReadString(std::string_view key) const {
  return RemoveMarker(ReadValue(key), kStringMarker);
}

std::string TSysInfo::ReadBinary(std::string_view key, std::string_view def) const {
  const std::string value = ReadValue(key);
  if (value.empty()) return std::string(def);
  return AnsiToUtf8(HexDecode(RemoveMarker(value, kBinaryMarker)));
}

bool TSysInfo::WriteTyped(std::string_view key, const std::string& typedValue) {
  SetValue(*FSysInfoR, key, typedValue);
  FModifiedValues += std::string(key) + "=" + typedValue + "\r\n";
  return true;
}

bool TSysInfo::WriteBool(std::string_view key, bool value) {
  return WriteTyped(key, BoolToStr(value, true) + std::string(kBoolMarker));
}

bool TSysInfo::WriteInteger(std::string_view key, int32_t value) {
  return WriteTyped(key, IntToStr(value) + std::string(kIntegerMarker));
}

bool TSysInfo::WriteString(std::string_view key, std::string_view value) {
  return WriteTyped(key, std::string(value) + std::string(kStringMarker));
}

bool TSysInfo::WriteBinary(std::string_view key, std::string_view value) {
  return WriteTyped(key, HexEncode(Utf8ToAnsi(value)) + std::string(kBinaryMarker));
}

std::string TSysInfo::ReadValue(std::string_view key) const {
  const int i = IndexOfKey(*FSysInfoR, key);
  if (i < 0) return {};
  const std::string& line = (*FSysInfoR)[static_cast<size_t>(i)];
  return line.substr(line.find('=') + 1);
}

void TSysInfo::WriteValue(std::string_view key, std::string_view value) {
  SetValue(*FSysInfoR, key, value);
}

bool TSysInfo::HasException() const { return !ReadValue(kSysInfoExceptionKey).empty(); }

std::string TSysInfo::ExceptionText() const { return ReadValue(kSysInfoExceptionKey); }

std::string TSysInfo::MergeSysInfo(std::string_view base, std::string_view fetched) {
  TSysInfoLines lines = SplitLines(base);
  for (const std::string& line : SplitLines(fetched)) {
    const size_t p = line.find('=');
    if (p == std::string::npos) {
      // No key to merge by: kept as it came, found by no key.
      lines.push_back(line);
      continue;
    }
    const std::string_view key = std::string_view(line).substr(0, p);
    const std::string value = line.substr(p + 1);
    const int i = IndexOfKey(lines, key);
    if (i < 0)
      lines.push_back(std::string(key) + "=" + value);
    else
      SetValue(lines, key, value);
  }
  return JoinLines(lines);
}

std::string TSysInfo::Text() const { return JoinLines(*FSysInfoR); }

void TSysInfo::MergeFetched(std::string_view fetched) {
  *FSysInfoR = SplitLines(MergeSysInfo(Text(), fetched));
}

// ------------------------------------------------------ TSysServiceLocation

std::string TSysServiceLocation::AccessBoardControl() const {
  return ReadValue("{21C81521-EF92-4A79-94B3-9B0905DC6C9D}");
}
std::string TSysServiceLocation::BoardControl() const {
  return ReadValue("{FF060F58-535B-4876-9655-FA5598CF857B}");
}
std::string TSysServiceLocation::Centralization() const {
  return ReadValue("{987626C7-DB72-4A25-B483-69D86612A54B}");
}
std::string TSysServiceLocation::ControlRemoteAccess() const {
  return ReadValue("{A7CB4649-072D-43E1-A16C-1B1C1D52FEF4}");
}
std::string TSysServiceLocation::CopySecurity() const {
  return ReadValue("{2D9E4400-F190-4EB1-997B-0E11D01AFDC9}");
}
std::string TSysServiceLocation::Depuration() const {
  return ReadValue("{1D594C32-B124-41AB-8762-CD355257D3CF}");
}
std::string TSysServiceLocation::LiveWeb() const {
  return ReadValue("{D4691A76-0C63-4E1F-95E4-EA15F2665091}");
}
std::string TSysServiceLocation::Monitoring() const {
  return ReadValue("{2F4ABA46-AF9D-4CFE-8F6B-AE86E5DDB747}");
}

// -------------------------------------------------------------- TSysInfoSrv

TSysInfoSrv::TSysInfoSrv(std::string_view text)
    : TSysInfo(text), FInstallationNumber(ReadString(kInstallationNumberKey)) {}

TSysInfoSrv::~TSysInfoSrv() = default;

std::string TSysInfoSrv::RequestOnDemandData(const std::string& installationNumber,
                                             int dataOption) const {
  std::string text;
  if (FOnDemandData) FOnDemandData(installationNumber, dataOption, text);
  return text;
}

void TSysInfoSrv::FetchAndMerge(int dataOption) {
  if (FOnDemandData) MergeFetched(RequestOnDemandData(FInstallationNumber, dataOption));
}

TSysServiceLocation& TSysInfoSrv::SysServiceLocation() {
  if (!FSysServiceLocation) {
    static_assert(int{sdoServicesLocation} == int{cdoServicesLocation});
    FetchAndMerge(sdoServicesLocation);
    FSysServiceLocation = std::make_unique<TSysServiceLocation>(SysInfoR());
  }
  return *FSysServiceLocation;
}

std::string TSysInfoSrv::GetDictionaryCnxnStr() {
  static constexpr const char* kKey = "DictionaryCnxnStr";
  std::string value = ReadString(kKey);
  if (!value.empty()) return value;
  static_assert(int{sdoDictionaryConnection} == int{cdoDictionaryConnection});
  const std::string fetched = RequestOnDemandData(FInstallationNumber, sdoDictionaryConnection);
  if (IndexOfKey(SysInfoR(), kKey) < 0) {
    // The fetched text goes in line by line: kept whole, as one entry, a
    // line break would stay inside the value read back below.
    for (std::string& line : SplitLines(fetched)) SysInfoR().push_back(std::move(line));
  } else {
    WriteValue(kKey, ValueOf(SplitLines(fetched), kKey));
  }
  return ReadString(kKey);
}

// --------------------------------------------------------------- TSysServer

TSysServer::TSysServer(std::string_view text, TServerDataOption dataOption)
    : TSysInfoSrv(text), FDataOption(dataOption) {}

std::string TSysServer::Category() const { return ReadString("Category"); }
std::string TSysServer::CommonDir() const { return ReadString("DirComunes"); }
bool TSysServer::CompUserInteract() const {
  return IsStringFlag(ReadString("COMP_USUARIOINTERACTIVO"));
}
bool TSysServer::CompUseRol() const { return IsStringFlag(ReadString("COMP_USARROLES")); }
std::string TSysServer::ConfigDir() const { return ReadString("ConfigDir"); }
std::string TSysServer::ConnectionStream() const { return ReadBinary("ConnectionStream", ""); }
std::string TSysServer::CountryCode() const { return ReadString("CountryCustomization"); }
std::string TSysServer::Description() const { return ReadString("Description"); }
std::string TSysServer::DictionaryCnxnStr() { return GetDictionaryCnxnStr(); }
std::string TSysServer::DictionaryDomainID() const { return ReadString("DictionaryDomainId"); }
std::string TSysServer::DictionaryName() const { return ReadString("DictionaryName"); }
std::string TSysServer::DictionaryServer() const { return ReadString("DictionaryServer"); }
std::string TSysServer::DictionaryTypeDB() const { return ReadString("DictionaryTypeDB"); }
std::string TSysServer::DictionaryUserName() const { return ReadString("DictionaryUserName"); }
std::string TSysServer::HotFixNumber() const { return ReadString("HotFixNumber"); }
bool TSysServer::MonoUser() const { return IsStringFlag(ReadString("MonoUsuario")); }
std::string TSysServer::Platform() const { return ReadString("PlataformaServer"); }
int32_t TSysServer::Port() const { return ReadInteger("Port", 0); }
std::string TSysServer::ServerVersion() const { return ReadString("ServerVersion"); }
std::string TSysServer::SystemDir() const { return ReadString("ServerSystemDir"); }
std::string TSysServer::SystemType() const { return ReadString("TipoSistema"); }
bool TSysServer::IsOrbel() const { return Platform() == "ORBEL"; }
std::string TSysServer::ShareSystemFolder() const {
  return ReadString("NombreShareCarpetaSistema");
}
std::string TSysServer::ShareClientIntallerFolder() const {
  return ReadString("NombreShareCarpetaInstaladorCliente");
}
std::string TSysServer::ShareUpdateFolder() const { return ReadString("NombreShareCarpetaUpdate"); }

// -------------------------------------------------------------- TSysServerW

void TSysServerW::SetCategory(std::string_view v) { WriteString("Category", v); }
void TSysServerW::SetCommonDir(std::string_view v) { WriteString("DirComunes", v); }
void TSysServerW::SetCompUserInteract(bool v) {
  WriteString("COMP_USUARIOINTERACTIVO", v ? "S" : "N");
}
void TSysServerW::SetCompUseRol(bool v) { WriteString("COMP_USARROLES", v ? "S" : "N"); }
void TSysServerW::SetConfigDir(std::string_view v) { WriteString("ConfigDir", v); }
void TSysServerW::SetConnectionStream(std::string_view v) { WriteBinary("ConnectionStream", v); }
void TSysServerW::SetCountryCode(std::string_view v) { WriteString("CountryCode", v); }
void TSysServerW::SetDescription(std::string_view v) { WriteString("Description", v); }
void TSysServerW::SetDictionaryCnxnStr(std::string_view v) { WriteString("DictionaryCnxnStr", v); }
void TSysServerW::SetDictionaryDomainID(std::string_view v) {
  WriteString("DictionaryDomainId", v);
}
void TSysServerW::SetDictionaryName(std::string_view v) { WriteString("DictionaryName", v); }
void TSysServerW::SetDictionaryServer(std::string_view v) { WriteString("DictionaryServer", v); }
void TSysServerW::SetDictionaryTypeDB(std::string_view v) { WriteString("DictionaryTypeDB", v); }
void TSysServerW::SetDictionaryUserName(std::string_view v) {
  WriteString("DictionaryUserName", v);
}
void TSysServerW::SetHotFixNumber(std::string_view v) { WriteString("HotFixNumber", v); }
void TSysServerW::SetMonoUser(bool v) { WriteString("MonoUsuario", v ? "S" : "N"); }
void TSysServerW::SetPlatform(std::string_view v) { WriteString("PlataformaServer", v); }
void TSysServerW::SetPort(int32_t v) { WriteInteger("Port", v); }
void TSysServerW::SetServerVersion(std::string_view v) { WriteString("ServerVersion", v); }
void TSysServerW::SetSystemDir(std::string_view v) { WriteString("ServerSystemDir", v); }
void TSysServerW::SetSystemType(std::string_view v) { WriteString("SystemType", v); }

// ---------------------------------------------------------- TConnectionInfo

std::string TConnectionInfo::DataCompList() const { return ReadString("DataCompList"); }
std::string TConnectionInfo::DataCompName() const { return ReadString("DataCompName"); }
int32_t TConnectionInfo::DataConnType() const { return ReadInteger("DataConnType", 0); }
int32_t TConnectionInfo::DataPort() const { return ReadInteger("DataPort", 0); }
int32_t TConnectionInfo::DataTimeOut() const { return ReadInteger("DataTimeout", 0); }
std::string TConnectionInfo::LookUpCompList() const { return ReadString("LookUpCompList"); }
std::string TConnectionInfo::LookUpCompName() const { return ReadString("LookUpCompName"); }
int32_t TConnectionInfo::LookUpConnType() const { return ReadInteger("LookUpConnType", 0); }
int32_t TConnectionInfo::LookUpPort() const { return ReadInteger("LookupPort", 0); }
int32_t TConnectionInfo::LookUpTimeOut() const { return ReadInteger("LookUpTimeout", 0); }
std::string TConnectionInfo::ReportCompList() const { return ReadString("ReportCompList"); }
std::string TConnectionInfo::ReportCompName() const { return ReadString("ReportCompName"); }
int32_t TConnectionInfo::ReportConnType() const { return ReadInteger("ReportConnType", 0); }
int32_t TConnectionInfo::ReportPort() const { return ReadInteger("ReportPort", 0); }
int32_t TConnectionInfo::ReportTimeOut() const { return ReadInteger("ReportTimeout", 0); }
std::string TConnectionInfo::ServerGUID() const { return ReadString("ServerGUID"); }
std::string TConnectionInfo::ServerName() const { return ReadString("ServerName"); }
bool TConnectionInfo::UniqueConnection() const { return ReadBool("UniqueConnection", true); }

void TConnectionInfo::SetDataCompName(std::string_view v) { WriteString("DataCompName", v); }
void TConnectionInfo::SetDataConnType(int32_t v) { WriteInteger("DataConnType", v); }
void TConnectionInfo::SetDataPort(int32_t v) { WriteInteger("DataPort", v); }
void TConnectionInfo::SetDataTimeOut(int32_t v) { WriteInteger("DataTimeout", v); }
void TConnectionInfo::SetLookUpCompList(std::string_view v) { WriteString("LookUpCompList", v); }
void TConnectionInfo::SetLookUpCompName(std::string_view v) { WriteString("LookUpCompName", v); }
void TConnectionInfo::SetLookUpConnType(int32_t v) { WriteInteger("LookUpConnType", v); }
void TConnectionInfo::SetLookUpPort(int32_t v) { WriteInteger("LookupPort", v); }
void TConnectionInfo::SetLookUpTimeOut(int32_t v) { WriteInteger("LookUpTimeout", v); }
void TConnectionInfo::SetReportCompList(std::string_view v) { WriteString("ReportCompList", v); }
void TConnectionInfo::SetReportCompName(std::string_view v) { WriteString("ReportCompName", v); }
void TConnectionInfo::SetReportConnType(int32_t v) { WriteInteger("ReportConnType", v); }
void TConnectionInfo::SetReportPort(int32_t v) { WriteInteger("ReportPort", v); }
void TConnectionInfo::SetReportTimeOut(int32_t v) { WriteInteger("ReportTimeout", v); }
void TConnectionInfo::SetServerGUID(std::string_view v) { WriteString("ServerGUID", v); }
void TConnectionInfo::SetServerName(std::string_view v) { WriteString("ServerName", v); }
void TConnectionInfo::SetUniqueConnection(bool v) { WriteBool("UniqueConnection", v); }

// ---------------------------------------------------------------- TCUConfig

std::string TCUConfig::Company() const { return ReadString("UltimoAccesoEmpresa"); }
std::string TCUConfig::DefaultDestination() const { return ReadString("DefaultDestination"); }
std::string TCUConfig::Domain() const { return ReadString("UltimoAccesoDominio"); }
bool TCUConfig::NetUser() const { return ReadBool("UsaLogueoRed", false); }
bool TCUConfig::ShowCopyRight() const { return ReadBool("ShowCopyRight", true); }
bool TCUConfig::ShowMenuImage() const { return ReadBool("ShowMenuImage", true); }
bool TCUConfig::UpdateAutomatic() const { return ReadBool("UpdateAutomatico", true); }
std::string TCUConfig::User() const { return ReadString("UltimoAccesoUsuario"); }

void TCUConfig::SetCompany(std::string_view v) { WriteString("UltimoAccesoEmpresa", v); }
void TCUConfig::SetDefaultDestination(std::string_view v) { WriteString("DefaultDestination", v); }
void TCUConfig::SetDomain(std::string_view v) { WriteString("UltimoAccesoDominio", v); }
void TCUConfig::SetNetUser(bool v) { WriteBool("UsaLogueoRed", v); }
void TCUConfig::SetShowCopyRight(bool v) { WriteBool("ShowCopyRight", v); }
void TCUConfig::SetShowMenuImage(bool v) { WriteBool("ShowMenuImage", v); }
void TCUConfig::SetUpdateAutomatic(bool v) { WriteBool("UpdateAutomatico", v); }
void TCUConfig::SetUser(std::string_view v) { WriteString("UltimoAccesoUsuario", v); }

// ------------------------------------------------ TSysExpOption(s)

TSysExpOption::TSysExpOption(TSysInfoLines& lines, std::string key)
    : TSysInfo(lines), FKey(std::move(key)) {}

std::string TSysExpOption::COM_Classname() const {
  const std::vector<std::string> items =
      SplitCommaText(RemoveMarker(ReadValue(FKey), kStringMarker));
  return ValueOf(items, "COM_Classname");
}

TSysExpOptions::TSysExpOptions(TSysInfoLines& lines) : TSysInfo(lines) {
  for (const std::string& line : lines) {
    if (UpperCase(line).find("EXPOPTION") != std::string::npos)
      FOptionsList.push_back(std::make_unique<TSysExpOption>(lines, std::string(KeyOf(line))));
  }
}

TSysExpOptions::~TSysExpOptions() {
  while (!FOptionsList.empty()) FOptionsList.pop_back();
}

TSysExpOption& TSysExpOptions::SysExpOption(int index) const {
  if (index < 0 || index >= Count())
    throw EListError(Format("List index out of bounds (%d)", {index}));
  return *FOptionsList[static_cast<size_t>(index)];
}

bool TSysExpOptions::Exists(std::string_view comClassname) const {
  const std::string wanted = UpperCase(comClassname);
  for (const auto& option : FOptionsList)
    if (UpperCase(option->COM_Classname()) == wanted) return true;
  return false;
}

void TSysExpOptions::Add(std::string_view comClassname) {
  if (Exists(comClassname)) return;
  // The service numbers its options from 0, so the count is the next
  // number; a record whose numbers have gaps must not lose the option that
  // already holds that key.
  int n = Count();
  while (IndexOfKey(SysInfoR(), "ExpOption" + IntToStr(n)) >= 0) ++n;
  const std::string key = "ExpOption" + IntToStr(n);
  const std::string option = "COM_Classname=" + std::string(comClassname) + "\r\n";
  WriteValue(key, option);
  FOptionsList.push_back(std::make_unique<TSysExpOption>(SysInfoR(), key));
  FModifiedValues += key + "=" + option;
}

// --------------------------------------------------------------- TSysClient

TSysClient::TSysClient(std::string_view text, TClientDataOption dataOption)
    : TSysInfoSrv(text), FDataOption(dataOption) {}

TSysClient::~TSysClient() = default;

std::string TSysClient::AdmGral() const { return ReadString("AdminApp"); }
bool TSysClient::AdminExist() const { return ReadBool("AdminExist", false); }
std::string TSysClient::Category() const { return ReadString("Categoria"); }
bool TSysClient::CompressedComm() const { return ReadBool("CompressedComm", false); }
std::string TSysClient::CountryCode() const { return ReadString("CountryCustomization"); }
std::string TSysClient::CommonDir() const { return ReadString("DirComunes"); }
std::string TSysClient::Description() const { return ReadString("Description"); }
int32_t TSysClient::Events() const { return ReadInteger("AuditEvents", 0); }
bool TSysClient::Launch() const { return ReadBool("StartUpLaunch", false); }
std::string TSysClient::Platform() const { return ReadString("PlataformaCliente"); }
std::string TSysClient::ConfigDir() const { return ReadString("ConfigDir"); }
std::string TSysClient::SystemDir() const { return ReadString("SystemDir"); }
std::string TSysClient::SystemType() const { return ReadString("TipoSistema"); }
std::string TSysClient::SystemVersion() const { return ReadString("SystemVersion"); }
bool TSysClient::VelmoIniFromFile() const { return ReadBool("VelmoIniFromFile", false); }
std::string TSysClient::WorkingDir() const { return ReadString("WorkingDir"); }
int32_t TSysClient::UpdateExpress() const { return ReadInteger("UpdateExpress", 0); }
std::string TSysClient::DictionaryCnxnStr() { return GetDictionaryCnxnStr(); }

TConnectionInfo& TSysClient::ConnectionInfo() {
  if (!FConnectionInfo) FConnectionInfo = std::make_unique<TConnectionInfo>(SysInfoR());
  return *FConnectionInfo;
}

TCUConfig& TSysClient::CUConfig() {
  if (!FCUConfig) {
    FetchAndMerge(cdoCUConfig);
    FCUConfig = std::make_unique<TCUConfig>(SysInfoR());
  }
  return *FCUConfig;
}

TSysExpOptions& TSysClient::SysExpOptions() {
  if (!FSysExpOptions) {
    FetchAndMerge(cdoExportOptions);
    FSysExpOptions = std::make_unique<TSysExpOptions>(SysInfoR());
  }
  return *FSysExpOptions;
}

// -------------------------------------------------------------- TSysClientW

void TSysClientW::SetAdmGral(std::string_view v) { WriteString("AdminApp", v); }
void TSysClientW::SetAdminExist(bool v) { WriteBool("AdminExist", v); }
void TSysClientW::SetCategory(std::string_view v) { WriteString("Categoria", v); }
void TSysClientW::SetCompressedComm(bool v) { WriteBool("CompressedComm", v); }
void TSysClientW::SetCountryCode(std::string_view v) { WriteString("CountryCode", v); }
void TSysClientW::SetCommonDir(std::string_view v) { WriteString("DirComunes", v); }
void TSysClientW::SetDescription(std::string_view v) { WriteString("Description", v); }
void TSysClientW::SetEvents(int32_t v) { WriteInteger("AuditEvents", v); }
void TSysClientW::SetLaunch(bool v) { WriteBool("StartUpLaunch", v); }
void TSysClientW::SetPlatform(std::string_view v) { WriteString("Plataforma", v); }
void TSysClientW::SetConfigDir(std::string_view v) { WriteString("ConfigDir", v); }
void TSysClientW::SetSystemDir(std::string_view v) { WriteString("SystemDir", v); }
void TSysClientW::SetSystemType(std::string_view v) { WriteString("SystemType", v); }
void TSysClientW::SetSystemVersion(std::string_view v) { WriteString("SystemVersion", v); }
void TSysClientW::SetVelmoIniFromFile(bool v) { WriteBool("VelmoIniFromFile", v); }
void TSysClientW::SetWorkingDir(std::string_view v) { WriteString("WorkingDir", v); }
void TSysClientW::SetUpdateExpress(int32_t v) { WriteInteger("UpdateExpress", v); }

// ------------------------------------------------------- platform records

int32_t TSysPlatformServer::SocketPort() const { return ReadInteger("SocketPort", 0); }
int32_t TSysPlatformServer::SvcConAccRemPort() const { return ReadInteger("SvcConAccRemPort", 0); }
std::string TSysPlatformServer::CommonFiles() const { return ReadString("CommonFiles"); }
std::string TSysPlatformServer::CommonFilesKorvex() const {
  return ReadString("CommonFilesKorvex");
}
std::string TSysPlatformServer::CommonFilesKorvexServer() const {
  return ReadString("CommonFilesKorvexServer");
}
std::string TSysPlatformServer::CommonFilesKorvexShared() const {
  return ReadString("CommonFilesKorvexShared");
}
void TSysPlatformServer::SetSocketPort(int32_t v) { WriteInteger("SocketPort", v); }
void TSysPlatformServer::SetSvcConAccRemPort(int32_t v) { WriteInteger("SvcConAccRemPort", v); }
void TSysPlatformServer::SetCommonFilesKorvexServer(std::string_view v) {
  WriteString("CommonFilesKorvexServer", v);
}
void TSysPlatformServer::SetCommonFilesKorvexShared(std::string_view v) {
  WriteString("CommonFilesKorvexShared", v);
}

std::string TSysPlatformClient::CommonFiles() const { return ReadString("CommonFiles"); }
std::string TSysPlatformClient::CommonFilesKorvex() const {
  return ReadString("CommonFilesKorvex");
}
std::string TSysPlatformClient::CommonFilesKorvexClient() const {
  return ReadString("CommonFilesKorvexClient");
}
std::string TSysPlatformClient::CommonFilesKorvexShared() const {
  return ReadString("CommonFilesKorvecShared");
}
void TSysPlatformClient::SetCommonFilesKorvexClient(std::string_view v) {
  WriteString("CommonFilesKorvexClient", v);
}
void TSysPlatformClient::SetCommonFilesKorvexShared(std::string_view v) {
  WriteString("CommonFilesKorvecShared", v);
}

// ---------------------------------------------------------- TSysInfoExecute

std::string TSysInfoExecute::ProcessLogicalName() const { return ReadValue("ProcessLogicalName"); }
Variant TSysInfoExecute::InputParam() const { return Variant(ReadValue("InputParams")); }
Variant TSysInfoExecute::OutputParam() const { return Variant(ReadValue("OutPutParams")); }
Variant TSysInfoExecute::Result() const { return Variant(ReadValue("Result")); }

// ----------------------------------------------------- installation lists

TSysServers::TSysServers(std::string_view text) : FServers(SplitLines(text)) {}
bool TSysServers::ThereIsException() const { return ListHasException(FServers); }
std::string TSysServers::ExceptionText() const { return ValueOf(FServers, kSysInfoExceptionKey); }

TSysClients::TSysClients(std::string_view text) : FClients(SplitLines(text)) {}
bool TSysClients::ThereIsException() const { return ListHasException(FClients); }
std::string TSysClients::ExceptionText() const { return ValueOf(FClients, kSysInfoExceptionKey); }

}  // namespace kv
