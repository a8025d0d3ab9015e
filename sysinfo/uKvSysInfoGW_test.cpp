#include "sysinfo/uKvSysInfoGW.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "platform/exception.h"
#include "platform/text.h"

namespace kv {
namespace {

// A record or view of type W over `text`: records own the text's lines,
// views get lines of their own here.
template <class W>
struct Subject {
  TSysInfoLines lines;
  std::unique_ptr<W> obj;
  explicit Subject(std::string_view text) : lines(SplitLines(text)) {
    if constexpr (std::is_base_of_v<TSysServer, W>)
      obj = std::make_unique<W>(text, sdoBasic);
    else if constexpr (std::is_base_of_v<TSysClient, W>)
      obj = std::make_unique<W>(text, cdoBasic);
    else if constexpr (std::is_constructible_v<W, TSysInfoLines&>)
      obj = std::make_unique<W>(lines);
    else
      obj = std::make_unique<W>(text);
  }
  W& operator*() { return *obj; }
  W* operator->() { return obj.get(); }
};

// One row of a property table: the key the getter reads, its default, and
// (when writable) the setter with the key it writes under.
template <class W, class T>
struct Prop {
  const char* name;
  T (W::*get)() const;
  const char* key;
  T def;
  void (W::*set)(std::conditional_t<std::is_same_v<T, std::string>, std::string_view, T>);
  const char* writerKey;
};

template <class W>
void CheckStringProps(const std::vector<Prop<W, std::string>>& props) {
  for (const auto& p : props) {
    SCOPED_TRACE(p.name);
    // Keys are found whatever their letter case; the value may hold "=".
    Subject<W> s("Otra=x<S>\r\n" + LowerCase(p.key) + "=C:\\Korvex=1<S>\r\n");
    EXPECT_EQ(((*s).*p.get)(), "C:\\Korvex=1");
    Subject<W> empty("");
    EXPECT_EQ(((*empty).*p.get)(), "");
    if (!p.set) continue;
    Subject<W> w("");
    ((*w).*p.set)("valor");
    EXPECT_EQ(w->ModifiedValues(), std::string(p.writerKey) + "=valor<S>\r\n");
    EXPECT_EQ(w->ReadValue(p.writerKey), "valor<S>");
  }
}

template <class W>
void CheckIntegerProps(const std::vector<Prop<W, int32_t>>& props) {
  for (const auto& p : props) {
    SCOPED_TRACE(p.name);
    Subject<W> s(std::string(p.key) + "=8080<N>\r\n");
    EXPECT_EQ(((*s).*p.get)(), 8080);
    Subject<W> empty("");
    EXPECT_EQ(((*empty).*p.get)(), p.def);
    Subject<W> bad(std::string(p.key) + "=<N>\r\n");
    EXPECT_THROW(((*bad).*p.get)(), EConvertError);
    if (!p.set) continue;
    Subject<W> w("");
    ((*w).*p.set)(-42);
    EXPECT_EQ(w->ModifiedValues(), std::string(p.writerKey) + "=-42<N>\r\n");
    EXPECT_EQ(w->ReadValue(p.writerKey), "-42<N>");
  }
}

template <class W>
void CheckBoolProps(const std::vector<Prop<W, bool>>& props) {
  for (const auto& p : props) {
    SCOPED_TRACE(p.name);
    const std::string other = p.def ? "False" : "True";
    Subject<W> s(std::string(p.key) + "=" + other + "<B>\r\n");
    EXPECT_EQ(((*s).*p.get)(), !p.def);
    Subject<W> empty(std::string(p.key) + "=\r\n");
    EXPECT_EQ(((*empty).*p.get)(), p.def);
    if (!p.set) continue;
    Subject<W> w("");
    ((*w).*p.set)(!p.def);
    EXPECT_EQ(w->ModifiedValues(), std::string(p.writerKey) + "=" + other + "<B>\r\n");
  }
}

TEST(SysInfoText, LinesArriveInOrderAndLeaveWithCrLf) {
  TSysInfo r("A=1<S>\r\nB=2<S>\nSinIgual\rC=x=y<S>");
  EXPECT_EQ(r.Lines(), (TSysInfoLines{"A=1<S>", "B=2<S>", "SinIgual", "C=x=y<S>"}));
  EXPECT_EQ(r.ReadString("c"), "x=y");
  EXPECT_EQ(r.ReadValue("SinIgual"), "");  // a line without "=" has no key
  // A write to an existing key replaces its line in place, spelled as
  // written; a new key goes to the end.
  r.WriteString("b", "3");
  r.WriteInteger("D", 4);
  EXPECT_EQ(r.Text(), "A=1<S>\r\nb=3<S>\r\nSinIgual\r\nC=x=y<S>\r\nD=4<N>\r\n");

  TSysInfo dup("K=first<S>\r\nk=second<S>\r\n");
  EXPECT_EQ(dup.ReadString("K"), "first");
}

TEST(SysInfoText, TypedValuesAreReadAsTheirMarkerSays) {
  TSysInfo r(
      "S=a<S>b<S>\r\nN=12<N>\r\nNS=12<S>\r\nNN=1<N>2<N>\r\nHex=$1F<N>\r\nHex0x=0x10<N>\r\n"
      "Marker=<N>\r\nEmpty=\r\nB1=1<B>\r\nBT=TRUE<B>\r\nBF=false<B>\r\nB0=0<B>\r\n"
      "BYes=yes<B>\r\nBMarker=<B>\r\nY=4142<Y>\r\nYOdd=4142F<Y>\r\nYBad=4G42<Y>\r\n"
      "SB=x<B>\r\n");
  // Each reader removes every occurrence of its own marker, and only its own.
  EXPECT_EQ(r.ReadString("S"), "ab");
  EXPECT_EQ(r.ReadString("N"), "12<N>");
  EXPECT_EQ(r.ReadString("SB"), "x<B>");
  EXPECT_EQ(r.ReadString("Missing"), "");
  EXPECT_EQ(r.ReadInteger("N", 7), 12);
  EXPECT_EQ(r.ReadInteger("NN", 7), 12);
  EXPECT_EQ(r.ReadInteger("Hex", 7), 31);
  EXPECT_EQ(r.ReadInteger("Hex0x", 7), 16);
  EXPECT_EQ(r.ReadInteger("Missing", 7), 7);
  EXPECT_EQ(r.ReadInteger("Empty", 7), 7);
  EXPECT_THROW(r.ReadInteger("Marker", 7), EConvertError);
  EXPECT_THROW(r.ReadInteger("NS", 7), EConvertError);
  EXPECT_TRUE(r.ReadBool("B1", false));
  EXPECT_TRUE(r.ReadBool("BT", false));
  EXPECT_FALSE(r.ReadBool("BF", true));
  EXPECT_FALSE(r.ReadBool("B0", true));
  EXPECT_TRUE(r.ReadBool("Missing", true));
  EXPECT_TRUE(r.ReadBool("Empty", true));
  EXPECT_THROW(r.ReadBool("BYes", false), EConvertError);
  EXPECT_THROW(r.ReadBool("BMarker", false), EConvertError);
  EXPECT_EQ(r.ReadBinary("Y", "def"), "AB");
  EXPECT_EQ(r.ReadBinary("YOdd", "def"), "AB");
  EXPECT_EQ(r.ReadBinary("YBad", "def"), std::string("\0B", 2));
  EXPECT_EQ(r.ReadBinary("Missing", "def"), "def");
  EXPECT_EQ(r.ReadBinary("Empty", "def"), "def");
}

TEST(SysInfoText, WritersFormTypedValuesAndRecordEveryWrite) {
  TSysInfo r("");
  EXPECT_TRUE(r.WriteString("S", "a<S>b"));
  EXPECT_TRUE(r.WriteBool("B", false));
  EXPECT_TRUE(r.WriteInteger("N", -2147483647 - 1));
  EXPECT_TRUE(r.WriteBinary("Y", "AB"));
  EXPECT_TRUE(r.WriteBinary("Enie", "año"));  // one byte a character, in Windows-1252
  EXPECT_TRUE(r.WriteInteger("N", 12));
  EXPECT_EQ(r.Text(), "S=a<S>b<S>\r\nB=False<B>\r\nN=12<N>\r\nY=4142<Y>\r\nEnie=61F16F<Y>\r\n");
  EXPECT_EQ(r.ModifiedValues(),
            "S=a<S>b<S>\r\nB=False<B>\r\nN=-2147483648<N>\r\nY=4142<Y>\r\nEnie=61F16F<Y>\r\n"
            "N=12<N>\r\n");
  EXPECT_EQ(r.ReadString("S"), "ab");  // no escaping: the marker in the text is lost
  EXPECT_EQ(r.ReadBinary("Enie", ""), "año");

  // Raw values: no marker, no pending change; an empty value removes the line.
  r.ClearModifiedValues();
  r.WriteValue("Raw", "x<S>");
  r.WriteValue("B", "");
  r.WriteValue("Missing", "");
  EXPECT_EQ(r.ReadValue("raw"), "x<S>");
  EXPECT_EQ(r.ReadValue("B"), "");
  EXPECT_EQ(r.Lines().size(), 5u);
  EXPECT_EQ(r.ModifiedValues(), "");
}

TEST(SysInfoText, ErrorLineIsItsRawValue) {
  const struct {
    const char* text;
    bool has;
    const char* message;
  } cases[] = {
      {"SysInfoException=No se pudo conectar<S>\r\n", true, "No se pudo conectar<S>"},
      {"A=1<S>\r\nsysinfoexception=x\r\n", true, "x"},
      {"SysInfoException=\r\n", false, ""},
      {"A=SysInfoException<S>\r\n", false, ""},
  };
  for (const auto& c : cases) {
    TSysInfo r(c.text);
    EXPECT_EQ(r.HasException(), c.has) << c.text;
    EXPECT_EQ(r.ExceptionText(), c.message) << c.text;
  }
}

TEST(SysInfoText, MergeAppendsReplacesAndRemoves) {
  const struct {
    const char* base;
    const char* fetched;
    const char* merged;
  } cases[] = {
      {"A=1\r\nB=2\r\n", "", "A=1\r\nB=2\r\n"},
      {"A=1\r\nB=2\r\n", "b=3\nC=4", "A=1\r\nb=3\r\nC=4\r\n"},
      {"A=1\r\nB=2\r\n", "A=\r\n", "B=2\r\n"},
      {"A=1\r\n", "Z=\r\n", "A=1\r\nZ=\r\n"},
      {"A=1\r\n", "C=x=y\r\nC=z\r\n", "A=1\r\nC=z\r\n"},
      {"A=1\r\n", "SysInfoException=caído\r\n", "A=1\r\nSysInfoException=caído\r\n"},
      {"A=1\r\n", "suelta\r\n", "A=1\r\nsuelta\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TSysInfo::MergeSysInfo(c.base, c.fetched), c.merged) << c.base << " + " << c.fetched;
}

TEST(SysServer, PropertiesReadAndWriteTheirKeys) {
  using W = TSysServerW;
  CheckStringProps<W>({
      {"Category", &W::Category, "Category", "", &W::SetCategory, "Category"},
      {"CommonDir", &W::CommonDir, "DirComunes", "", &W::SetCommonDir, "DirComunes"},
      {"ConfigDir", &W::ConfigDir, "ConfigDir", "", &W::SetConfigDir, "ConfigDir"},
      {"CountryCode", &W::CountryCode, "CountryCustomization", "", &W::SetCountryCode,
       "CountryCode"},
      {"Description", &W::Description, "Description", "", &W::SetDescription, "Description"},
      {"DictionaryDomainID", &W::DictionaryDomainID, "DictionaryDomainId", "",
       &W::SetDictionaryDomainID, "DictionaryDomainId"},
      {"DictionaryName", &W::DictionaryName, "DictionaryName", "", &W::SetDictionaryName,
       "DictionaryName"},
      {"DictionaryServer", &W::DictionaryServer, "DictionaryServer", "", &W::SetDictionaryServer,
       "DictionaryServer"},
      {"DictionaryTypeDB", &W::DictionaryTypeDB, "DictionaryTypeDB", "", &W::SetDictionaryTypeDB,
       "DictionaryTypeDB"},
      {"DictionaryUserName", &W::DictionaryUserName, "DictionaryUserName", "",
       &W::SetDictionaryUserName, "DictionaryUserName"},
      {"HotFixNumber", &W::HotFixNumber, "HotFixNumber", "", &W::SetHotFixNumber, "HotFixNumber"},
      {"Platform", &W::Platform, "PlataformaServer", "", &W::SetPlatform, "PlataformaServer"},
      {"ServerVersion", &W::ServerVersion, "ServerVersion", "", &W::SetServerVersion,
       "ServerVersion"},
      {"SystemDir", &W::SystemDir, "ServerSystemDir", "", &W::SetSystemDir, "ServerSystemDir"},
      {"SystemType", &W::SystemType, "TipoSistema", "", &W::SetSystemType, "SystemType"},
      {"ShareSystemFolder", &W::ShareSystemFolder, "NombreShareCarpetaSistema", "", nullptr, ""},
      {"ShareClientIntallerFolder", &W::ShareClientIntallerFolder,
       "NombreShareCarpetaInstaladorCliente", "", nullptr, ""},
      {"ShareUpdateFolder", &W::ShareUpdateFolder, "NombreShareCarpetaUpdate", "", nullptr, ""},
  });
  CheckIntegerProps<W>({{"Port", &W::Port, "Port", 0, &W::SetPort, "Port"}});

  W w("", sdoBasic);
  w.SetDictionaryCnxnStr("Provider=SQLOLEDB");
  EXPECT_EQ(w.DictionaryCnxnStr(), "Provider=SQLOLEDB");
  w.SetConnectionStream("AB");
  EXPECT_EQ(w.ReadValue("ConnectionStream"), "4142<Y>");
  EXPECT_EQ(w.ConnectionStream(), "AB");
  EXPECT_EQ(W("", sdoDictionaryConnection).ConnectionStream(), "");
}

TEST(SysServer, FlagsStoredAsStringsAreTrueOnlyForSOrTrue) {
  const struct {
    const char* value;
    bool want;
  } cases[] = {{"S<S>", true},  {"True<S>", true}, {"s<S>", false}, {"true<S>", false},
               {"N<S>", false}, {"S", true},       {"1<B>", false}, {"", false}};
  using W = TSysServerW;
  const struct {
    const char* key;
    bool (W::*get)() const;
    void (W::*set)(bool);
  } flags[] = {{"COMP_USUARIOINTERACTIVO", &W::CompUserInteract, &W::SetCompUserInteract},
               {"COMP_USARROLES", &W::CompUseRol, &W::SetCompUseRol},
               {"MonoUsuario", &W::MonoUser, &W::SetMonoUser}};
  for (const auto& f : flags) {
    for (const auto& c : cases) {
      W r(std::string(f.key) + "=" + c.value + "\r\n", sdoBasic);
      EXPECT_EQ((r.*f.get)(), c.want) << f.key << "=" << c.value;
    }
    EXPECT_FALSE((W("", sdoBasic).*f.get)()) << f.key;
    W w("", sdoBasic);
    (w.*f.set)(true);
    (w.*f.set)(false);
    EXPECT_EQ(w.ModifiedValues(), std::string(f.key) + "=S<S>\r\n" + f.key + "=N<S>\r\n");
    EXPECT_EQ(w.ReadValue(f.key), "N<S>");
  }
}

TEST(SysServer, IsOrbelOnlyForTheExactPlatformName) {
  EXPECT_TRUE(TSysServer("PlataformaServer=ORBEL<S>\r\n", sdoBasic).IsOrbel());
  EXPECT_FALSE(TSysServer("PlataformaServer=Orbel<S>\r\n", sdoBasic).IsOrbel());
  EXPECT_FALSE(TSysServer("", sdoBasic).IsOrbel());
}

TEST(SysServer, KeepsTheDataOptionAndTheInstallationNumberItWasBuiltWith) {
  TSysServerW r("Port=8080<N>\r\nInstallationNumber=SRV-0042<S>\r\n", sdoDictionaryConnection);
  EXPECT_EQ(r.DataOption(), sdoDictionaryConnection);
  EXPECT_EQ(r.InstallationNumber(), "SRV-0042");
  r.WriteString(kInstallationNumberKey, "OTRA");
  EXPECT_EQ(r.InstallationNumber(), "SRV-0042");
  EXPECT_EQ(TSysClient("", cdoCUConfig).InstallationNumber(), "");
  EXPECT_EQ(TSysClient("", cdoCUConfig).DataOption(), cdoCUConfig);
}

TEST(SysClient, PropertiesReadAndWriteTheirKeys) {
  using W = TSysClientW;
  CheckStringProps<W>({
      {"AdmGral", &W::AdmGral, "AdminApp", "", &W::SetAdmGral, "AdminApp"},
      {"Category", &W::Category, "Categoria", "", &W::SetCategory, "Categoria"},
      {"CountryCode", &W::CountryCode, "CountryCustomization", "", &W::SetCountryCode,
       "CountryCode"},
      {"CommonDir", &W::CommonDir, "DirComunes", "", &W::SetCommonDir, "DirComunes"},
      {"Description", &W::Description, "Description", "", &W::SetDescription, "Description"},
      {"Platform", &W::Platform, "PlataformaCliente", "", &W::SetPlatform, "Plataforma"},
      {"ConfigDir", &W::ConfigDir, "ConfigDir", "", &W::SetConfigDir, "ConfigDir"},
      {"SystemDir", &W::SystemDir, "SystemDir", "", &W::SetSystemDir, "SystemDir"},
      {"SystemType", &W::SystemType, "TipoSistema", "", &W::SetSystemType, "SystemType"},
      {"SystemVersion", &W::SystemVersion, "SystemVersion", "", &W::SetSystemVersion,
       "SystemVersion"},
      {"WorkingDir", &W::WorkingDir, "WorkingDir", "", &W::SetWorkingDir, "WorkingDir"},
  });
  CheckIntegerProps<W>({
      {"Events", &W::Events, "AuditEvents", 0, &W::SetEvents, "AuditEvents"},
      {"UpdateExpress", &W::UpdateExpress, "UpdateExpress", 0, &W::SetUpdateExpress,
       "UpdateExpress"},
  });
  CheckBoolProps<W>({
      {"AdminExist", &W::AdminExist, "AdminExist", false, &W::SetAdminExist, "AdminExist"},
      {"CompressedComm", &W::CompressedComm, "CompressedComm", false, &W::SetCompressedComm,
       "CompressedComm"},
      {"Launch", &W::Launch, "StartUpLaunch", false, &W::SetLaunch, "StartUpLaunch"},
      {"VelmoIniFromFile", &W::VelmoIniFromFile, "VelmoIniFromFile", false, &W::SetVelmoIniFromFile,
       "VelmoIniFromFile"},
  });
}

TEST(ConnectionInfo, PropertiesReadAndWriteTheirKeys) {
  using W = TConnectionInfo;
  CheckStringProps<W>({
      {"DataCompList", &W::DataCompList, "DataCompList", "", nullptr, ""},
      {"DataCompName", &W::DataCompName, "DataCompName", "", &W::SetDataCompName, "DataCompName"},
      {"LookUpCompList", &W::LookUpCompList, "LookUpCompList", "", &W::SetLookUpCompList,
       "LookUpCompList"},
      {"LookUpCompName", &W::LookUpCompName, "LookUpCompName", "", &W::SetLookUpCompName,
       "LookUpCompName"},
      {"ReportCompList", &W::ReportCompList, "ReportCompList", "", &W::SetReportCompList,
       "ReportCompList"},
      {"ReportCompName", &W::ReportCompName, "ReportCompName", "", &W::SetReportCompName,
       "ReportCompName"},
      {"ServerGUID", &W::ServerGUID, "ServerGUID", "", &W::SetServerGUID, "ServerGUID"},
      {"ServerName", &W::ServerName, "ServerName", "", &W::SetServerName, "ServerName"},
  });
  CheckIntegerProps<W>({
      {"DataConnType", &W::DataConnType, "DataConnType", 0, &W::SetDataConnType, "DataConnType"},
      {"DataPort", &W::DataPort, "DataPort", 0, &W::SetDataPort, "DataPort"},
      {"DataTimeOut", &W::DataTimeOut, "DataTimeout", 0, &W::SetDataTimeOut, "DataTimeout"},
      {"LookUpConnType", &W::LookUpConnType, "LookUpConnType", 0, &W::SetLookUpConnType,
       "LookUpConnType"},
      {"LookUpPort", &W::LookUpPort, "LookupPort", 0, &W::SetLookUpPort, "LookupPort"},
      {"LookUpTimeOut", &W::LookUpTimeOut, "LookUpTimeout", 0, &W::SetLookUpTimeOut,
       "LookUpTimeout"},
      {"ReportConnType", &W::ReportConnType, "ReportConnType", 0, &W::SetReportConnType,
       "ReportConnType"},
      {"ReportPort", &W::ReportPort, "ReportPort", 0, &W::SetReportPort, "ReportPort"},
      {"ReportTimeOut", &W::ReportTimeOut, "ReportTimeout", 0, &W::SetReportTimeOut,
       "ReportTimeout"},
  });
  CheckBoolProps<W>({{"UniqueConnection", &W::UniqueConnection, "UniqueConnection", true,
                      &W::SetUniqueConnection, "UniqueConnection"}});
}

TEST(CUConfig, PropertiesReadAndWriteTheirKeys) {
  using W = TCUConfig;
  CheckStringProps<W>({
      {"Company", &W::Company, "UltimoAccesoEmpresa", "", &W::SetCompany, "UltimoAccesoEmpresa"},
      {"DefaultDestination", &W::DefaultDestination, "DefaultDestination", "",
       &W::SetDefaultDestination, "DefaultDestination"},
      {"Domain", &W::Domain, "UltimoAccesoDominio", "", &W::SetDomain, "UltimoAccesoDominio"},
      {"User", &W::User, "UltimoAccesoUsuario", "", &W::SetUser, "UltimoAccesoUsuario"},
  });
  CheckBoolProps<W>({
      {"NetUser", &W::NetUser, "UsaLogueoRed", false, &W::SetNetUser, "UsaLogueoRed"},
      {"ShowCopyRight", &W::ShowCopyRight, "ShowCopyRight", true, &W::SetShowCopyRight,
       "ShowCopyRight"},
      {"ShowMenuImage", &W::ShowMenuImage, "ShowMenuImage", true, &W::SetShowMenuImage,
       "ShowMenuImage"},
      {"UpdateAutomatic", &W::UpdateAutomatic, "UpdateAutomatico", true, &W::SetUpdateAutomatic,
       "UpdateAutomatico"},
  });
}

TEST(SysPlatform, PropertiesReadAndWriteTheirKeys) {
  using S = TSysPlatformServer;
  CheckIntegerProps<S>({
      {"SocketPort", &S::SocketPort, "SocketPort", 0, &S::SetSocketPort, "SocketPort"},
      {"SvcConAccRemPort", &S::SvcConAccRemPort, "SvcConAccRemPort", 0, &S::SetSvcConAccRemPort,
       "SvcConAccRemPort"},
  });
  CheckStringProps<S>({
      {"CommonFiles", &S::CommonFiles, "CommonFiles", "", nullptr, ""},
      {"CommonFilesKorvex", &S::CommonFilesKorvex, "CommonFilesKorvex", "", nullptr, ""},
      {"CommonFilesKorvexServer", &S::CommonFilesKorvexServer, "CommonFilesKorvexServer", "",
       &S::SetCommonFilesKorvexServer, "CommonFilesKorvexServer"},
      {"CommonFilesKorvexShared", &S::CommonFilesKorvexShared, "CommonFilesKorvexShared", "",
       &S::SetCommonFilesKorvexShared, "CommonFilesKorvexShared"},
  });
  using C = TSysPlatformClient;
  CheckStringProps<C>({
      {"CommonFiles", &C::CommonFiles, "CommonFiles", "", nullptr, ""},
      {"CommonFilesKorvex", &C::CommonFilesKorvex, "CommonFilesKorvex", "", nullptr, ""},
      {"CommonFilesKorvexClient", &C::CommonFilesKorvexClient, "CommonFilesKorvexClient", "",
       &C::SetCommonFilesKorvexClient, "CommonFilesKorvexClient"},
      {"CommonFilesKorvexShared", &C::CommonFilesKorvexShared, "CommonFilesKorvecShared", "",
       &C::SetCommonFilesKorvexShared, "CommonFilesKorvecShared"},
  });
}

TEST(SysServiceLocation, ReadsEachServiceRaw) {
  const struct {
    std::string (TSysServiceLocation::*get)() const;
    const char* key;
  } services[] = {
      {&TSysServiceLocation::AccessBoardControl, "{21C81521-EF92-4A79-94B3-9B0905DC6C9D}"},
      {&TSysServiceLocation::BoardControl, "{FF060F58-535B-4876-9655-FA5598CF857B}"},
      {&TSysServiceLocation::Centralization, "{987626C7-DB72-4A25-B483-69D86612A54B}"},
      {&TSysServiceLocation::ControlRemoteAccess, "{A7CB4649-072D-43E1-A16C-1B1C1D52FEF4}"},
      {&TSysServiceLocation::CopySecurity, "{2D9E4400-F190-4EB1-997B-0E11D01AFDC9}"},
      {&TSysServiceLocation::Depuration, "{1D594C32-B124-41AB-8762-CD355257D3CF}"},
      {&TSysServiceLocation::LiveWeb, "{D4691A76-0C63-4E1F-95E4-EA15F2665091}"},
      {&TSysServiceLocation::Monitoring, "{2F4ABA46-AF9D-4CFE-8F6B-AE86E5DDB747}"},
  };
  for (const auto& s : services) {
    TSysServer r(LowerCase(s.key) + std::string("=srv01:211<S>\r\n"), sdoBasic);
    EXPECT_EQ((r.SysServiceLocation().*s.get)(), "srv01:211<S>") << s.key;
    TSysServer empty("", sdoBasic);
    EXPECT_EQ((empty.SysServiceLocation().*s.get)(), "") << s.key;
  }
}

// An on-demand handler that answers from a table and remembers each call.
struct FakeService {
  std::map<int, std::string> answers;
  std::vector<std::pair<std::string, int>> calls;
  TOnDemandData Handler() {
    return [this](const std::string& installation, int option, std::string& text) {
      calls.emplace_back(installation, option);
      text = answers[option];
    };
  }
};

TEST(SysClient, ViewsShareTheRecordLinesAndKeepTheirOwnChanges) {
  TSysClientW r("InstallationNumber=CLI-7<S>\r\nServerName=srv01<S>\r\n", cdoBasic);
  TConnectionInfo& cnx = r.ConnectionInfo();
  EXPECT_EQ(&cnx, &r.ConnectionInfo());
  EXPECT_EQ(cnx.ServerName(), "srv01");
  cnx.SetDataPort(211);
  r.CUConfig().SetUser("jperez");
  r.SetDescription("Caja");
  EXPECT_EQ(r.ReadInteger("DataPort", 0), 211);
  EXPECT_EQ(cnx.ReadString("UltimoAccesoUsuario"), "jperez");
  EXPECT_EQ(r.CUConfig().ReadString("Description"), "Caja");
  EXPECT_EQ(cnx.ModifiedValues(), "DataPort=211<N>\r\n");
  EXPECT_EQ(r.CUConfig().ModifiedValues(), "UltimoAccesoUsuario=jperez<S>\r\n");
  EXPECT_EQ(r.ModifiedValues(), "Description=Caja<S>\r\n");
}

TEST(SysClient, ViewsFetchTheirDataOnceThroughTheHandler) {
  FakeService svc;
  svc.answers[cdoServicesLocation] = "{2F4ABA46-AF9D-4CFE-8F6B-AE86E5DDB747}=mon01\r\n";
  svc.answers[cdoCUConfig] = "UltimoAccesoUsuario=jperez<S>\r\nShowCopyRight=\r\n";
  svc.answers[cdoExportOptions] = "ExpOption0=COM_Classname=Kv.Excel<S>\r\n";
  TSysClient r("InstallationNumber=CLI-7<S>\r\nShowCopyRight=False<B>\r\n", cdoBasic);
  r.SetOnDemandData(svc.Handler());

  EXPECT_EQ(r.ConnectionInfo().ServerName(), "");
  EXPECT_TRUE(svc.calls.empty());
  EXPECT_EQ(r.SysServiceLocation().Monitoring(), "mon01");
  EXPECT_EQ(r.CUConfig().User(), "jperez");
  EXPECT_TRUE(r.CUConfig().ShowCopyRight());  // the fetched empty value removed the line
  ASSERT_EQ(r.SysExpOptions().Count(), 1);
  EXPECT_EQ(r.SysExpOptions().SysExpOption(0).COM_Classname(), "Kv.Excel");
  r.SysServiceLocation();
  r.CUConfig();
  r.SysExpOptions();
  using Call = std::pair<std::string, int>;
  EXPECT_EQ(svc.calls, (std::vector<Call>{{"CLI-7", cdoServicesLocation},
                                          {"CLI-7", cdoCUConfig},
                                          {"CLI-7", cdoExportOptions}}));
  // Views built before a fetch see what later fetches merge in.
  EXPECT_EQ(r.ConnectionInfo().ReadString("UltimoAccesoUsuario"), "jperez");
}

TEST(SysServer, FailedFetchLeavesItsErrorLineAndStillBuildsTheView) {
  FakeService svc;
  svc.answers[sdoServicesLocation] = "SysInfoException=El servicio no responde\r\n";
  TSysServer r("InstallationNumber=SRV-1<S>\r\n", sdoBasic);
  r.SetOnDemandData(svc.Handler());
  EXPECT_EQ(r.SysServiceLocation().Monitoring(), "");
  EXPECT_TRUE(r.HasException());
  EXPECT_EQ(r.ExceptionText(), "El servicio no responde");

  // Without a handler nothing is fetched and no text changes.
  TSysClient local("A=1<S>\r\n", cdoBasic);
  EXPECT_EQ(local.RequestOnDemandData("CLI-7", cdoCUConfig), "");
  local.SysServiceLocation();
  local.CUConfig();
  local.SysExpOptions();
  EXPECT_EQ(local.Text(), "A=1<S>\r\n");
}

TEST(SysInfoSrv, DictionaryConnectionIsFetchedWhileEmpty) {
  const char* kCnxn = "Provider=SQLOLEDB;Data Source=srv01";
  const struct {
    const char* record;
    const char* fetched;
    const char* want;
    const char* text;
    int calls;
  } cases[] = {
      // Present: read, nothing fetched.
      {"DictionaryCnxnStr=Provider=X<S>\r\n", "DictionaryCnxnStr=Otro<S>\r\n", "Provider=X",
       "DictionaryCnxnStr=Provider=X<S>\r\n", 0},
      // Missing: the fetched lines are added as they came.
      {"A=1<S>\r\n", "DictionaryCnxnStr=Provider=SQLOLEDB;Data Source=srv01<S>\r\n", kCnxn,
       "A=1<S>\r\nDictionaryCnxnStr=Provider=SQLOLEDB;Data Source=srv01<S>\r\n", 1},
      // Present but empty: the fetched value is stored raw, marker included.
      {"DictionaryCnxnStr=<S>\r\nA=1<S>\r\n",
       "X=1\r\ndictionarycnxnstr=Provider=SQLOLEDB;Data Source=srv01<S>\r\n", kCnxn,
       "DictionaryCnxnStr=Provider=SQLOLEDB;Data Source=srv01<S>\r\nA=1<S>\r\n", 1},
      // The fetch failed: its error line stays, the value stays empty.
      {"A=1<S>\r\n", "SysInfoException=caído\r\n", "", "A=1<S>\r\nSysInfoException=caído\r\n", 1},
  };
  for (const auto& c : cases) {
    FakeService svc;
    svc.answers[sdoDictionaryConnection] = c.fetched;
    TSysServer r(std::string("InstallationNumber=S1<S>\r\n") + c.record, sdoBasic);
    r.SetOnDemandData(svc.Handler());
    EXPECT_EQ(r.DictionaryCnxnStr(), c.want) << c.record;
    EXPECT_EQ(r.Text(), std::string("InstallationNumber=S1<S>\r\n") + c.text) << c.record;
    EXPECT_EQ(static_cast<int>(svc.calls.size()), c.calls) << c.record;
  }

  // The client asks with its own data option, and again on every read
  // while the value stays empty; without a handler the record is untouched.
  FakeService svc;
  TSysClient client("InstallationNumber=C1<S>\r\n", cdoBasic);
  client.SetOnDemandData(svc.Handler());
  EXPECT_EQ(client.DictionaryCnxnStr(), "");
  EXPECT_EQ(client.DictionaryCnxnStr(), "");
  using Call = std::pair<std::string, int>;
  EXPECT_EQ(svc.calls,
            (std::vector<Call>{{"C1", cdoDictionaryConnection}, {"C1", cdoDictionaryConnection}}));
  EXPECT_EQ(client.Text(), "InstallationNumber=C1<S>\r\n");
}

TEST(SysExpOptions, OptionsAreTheLinesThatNameThem) {
  TSysClient r(
      "ExpOption0=COM_Classname=Kv.Excel,Name=Excel<S>\r\n"
      "Otra=1<S>\r\n"
      "EXPOPTION1=Name=\"Texto plano\" \"COM_Classname=Kv.Texto Plano\"<S>\r\n"
      "Referencia=ver expoption<S>\r\n"
      "expoption2=name=x, com_classname=Kv.Pdf<S>\r\n"
      "ExpOption3=Name=sin clase<S>\r\n",
      cdoBasic);
  TSysExpOptions& opts = r.SysExpOptions();
  const struct {
    const char* key;
    const char* classname;
  } want[] = {{"ExpOption0", "Kv.Excel"},
              {"EXPOPTION1", "Kv.Texto Plano"},
              {"Referencia", ""},
              {"expoption2", "Kv.Pdf"},
              {"ExpOption3", ""}};
  ASSERT_EQ(opts.Count(), 5);
  for (int i = 0; i < opts.Count(); ++i) {
    EXPECT_EQ(opts.SysExpOption(i).Key(), want[i].key);
    EXPECT_EQ(opts.SysExpOption(i).COM_Classname(), want[i].classname) << want[i].key;
  }
  EXPECT_THROW(opts.SysExpOption(5), EListError);
  EXPECT_THROW(opts.SysExpOption(-1), EListError);
  EXPECT_TRUE(opts.Exists("KV.PDF"));
  EXPECT_FALSE(opts.Exists("Kv"));
}

TEST(SysExpOptions, AddStoresANewNumberedOptionOnce) {
  TSysClient r("InstallationNumber=C1<S>\r\n", cdoBasic);
  TSysExpOptions& opts = r.SysExpOptions();
  opts.Add("X.Y");
  opts.Add("x.y");
  ASSERT_EQ(opts.Count(), 1);
  EXPECT_EQ(r.Lines().back(), "ExpOption0=COM_Classname=X.Y\r\n");
  EXPECT_EQ(opts.SysExpOption(0).Key(), "ExpOption0");
  EXPECT_EQ(opts.SysExpOption(0).COM_Classname(), "X.Y");
  EXPECT_EQ(opts.ModifiedValues(), "ExpOption0=COM_Classname=X.Y\r\n");
  EXPECT_EQ(r.ModifiedValues(), "");

  // Numbers with a gap: the option already under the next number is kept.
  TSysClient gap("ExpOption0=COM_Classname=A<S>\r\nExpOption2=COM_Classname=C<S>\r\n", cdoBasic);
  gap.SysExpOptions().Add("B");
  EXPECT_EQ(gap.ReadValue("ExpOption2"), "COM_Classname=C<S>");
  EXPECT_EQ(gap.ReadValue("ExpOption3"), "COM_Classname=B\r\n");
  EXPECT_EQ(gap.SysExpOptions().Count(), 3);
}

TEST(SysServersAndClients, OneNumberALineOrAnError) {
  const struct {
    const char* text;
    size_t count;
    bool exception;
    const char* message;
  } cases[] = {
      {"SRV-1\r\nSRV-2\r\nSRV-3\r\n", 3, false, ""},
      {"", 0, false, ""},
      {"SysInfoException=Servicio detenido\r\n", 1, true, "Servicio detenido"},
      {"SRV-1\r\nError: SysInfoException en el canal\r\n", 2, true, ""},
      {"SRV-1\r\nsysinfoexception=x\r\n", 2, false, "x"},
  };
  for (const auto& c : cases) {
    TSysServers servers(c.text);
    TSysClients clients(c.text);
    EXPECT_EQ(servers.Servers().size(), c.count) << c.text;
    EXPECT_EQ(clients.Clients(), servers.Servers()) << c.text;
    EXPECT_EQ(servers.ThereIsException(), c.exception) << c.text;
    EXPECT_EQ(servers.ExceptionText(), c.message) << c.text;
    EXPECT_EQ(clients.ThereIsException(), c.exception) << c.text;
    EXPECT_EQ(clients.ExceptionText(), c.message) << c.text;
  }
}

TEST(SysInfoExecute, ValuesAreRawStrings) {
  TSysInfoExecute r(
      "ProcessLogicalName=Depurar<S>\r\nInputParams=a=1;b=2\r\nOutPutParams=ok\r\nResult=0<N>\r\n");
  EXPECT_EQ(r.ProcessLogicalName(), "Depurar<S>");
  EXPECT_EQ(r.InputParam().AsString(), "a=1;b=2");
  EXPECT_EQ(r.OutputParam().AsString(), "ok");
  EXPECT_EQ(r.Result().AsString(), "0<N>");
  EXPECT_EQ(r.Result().VarType(), varOleStr);
  EXPECT_EQ(TSysInfoExecute("").Result().AsString(), "");
}

}  // namespace
}  // namespace kv
