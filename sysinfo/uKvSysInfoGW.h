// Records of the installation's system-information service: the server and
// client installation records, their views, the platform records, the result
// of a service-side process and the lists of installation numbers.
//
// Record text. Every record travels as one text of "key=value" lines. Taken
// in, a line ends at CR LF, LF or a lone CR; given out, every line (the last
// one included) ends with CR LF. The key is everything before the first "=",
// compared without regard to letter case; the first matching line wins; a
// line without "=" has no key and is never found. Lines keep their order: a
// write to an existing key replaces that line in place (spelled as the
// writer spells the key), a write to a new key appends a line.
//
// Typed values. A typed value is its text followed by a three-character
// marker:
//   "<B>"  Boolean: "True" or "False"; read back with StrToBool (any letter
//          case, or a number: 0 false, anything else true).
//   "<N>"  32-bit integer in decimal; read back with StrToInt ("$" or "0x"
//          introduce hexadecimal).
//   "<S>"  the text unchanged.
//   "<Y>"  the text in the ANSI code page, each byte as two upper-case
//          hexadecimal digits (HexEncode); read back with HexDecode.
// There is NO escaping: a line break in a value splits the line when the text
// is taken in again, and a reader removes every occurrence of its own marker
// (exact, upper case) anywhere in the value, and only its own: reading a
// number line with the string reader gives the digits followed by "<N>".
// These texts are what the service stores and sends; do not change them.
//
// Error line. "SysInfoException=<message>" reports a failure of the service
// or of the channel; the records carry it like any other line and the
// gateway acts on it.
//
// Ownership. Records own their lines. Views (TSysServiceLocation,
// TConnectionInfo, TCUConfig, TSysExpOptions, TSysExpOption) only refer to
// their record's lines: a write through a view is at once visible through
// the record and every other view, and a view must not outlive its record.
// Every object, view or record, keeps its own pending changes
// (ModifiedValues). None of these classes is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant/variant.h"
#include "sysinfo/uKvSysConstants.h"

namespace kv {

// Which installations a list holds (the gateway's own spelling of
// TEnumTypeSystem, same ordinals).
enum TTypeSystem : int { tsOrbel = 0, tsVelmo = 1, tsBoth = 2 };

// The lines of a record, in the order in which they arrived.
using TSysInfoLines = std::vector<std::string>;

// Fills `text` with the record text that the service gives for the
// installation number and data option (an ordinal of TServerDataOption or
// TClientDataOption); a failed fetch fills in an error line.
using TOnDemandData =
    std::function<void(const std::string& installationNumber, int dataOption, std::string& text)>;

// The key of the line that carries a record's installation number (a typed
// string). It is the service's key; the record reads it once, when built.
inline constexpr const char* kInstallationNumberKey = "InstallationNumber";
// The key of the error line.
inline constexpr const char* kSysInfoExceptionKey = "SysInfoException";

// Base of every record and view: the lines, the typed readers and writers
// and the pending changes.
class TSysInfo {
 public:
  // A record that owns the lines of `text`.
  explicit TSysInfo(std::string_view text);
  // A view over `lines`, which belong to a record that outlives the view.
  explicit TSysInfo(TSysInfoLines& lines);
  virtual ~TSysInfo();
  TSysInfo(const TSysInfo&) = delete;
  TSysInfo& operator=(const TSysInfo&) = delete;

  // Typed readers. ReadBool and ReadInteger return `def` when the key is
  // missing or its value is empty; a value that is present but does not
  // convert once the marker is removed (the marker alone included) raises
  // EConvertError. ReadString is empty when the key is missing. ReadBinary
  // returns `def` when the key is missing or empty.
  bool ReadBool(std::string_view key, bool def) const;
  int32_t ReadInteger(std::string_view key, int32_t def) const;
  std::string ReadString(std::string_view key) const;
  std::string ReadBinary(std::string_view key, std::string_view def) const;

  // Typed writers: set the key's line to the typed value and append
  // "key=typed value" CR LF to the pending changes (every write appends,
  // repeated ones too). Always true.
  bool WriteBool(std::string_view key, bool value);
  bool WriteInteger(std::string_view key, int32_t value);
  bool WriteString(std::string_view key, std::string_view value);
  bool WriteBinary(std::string_view key, std::string_view value);

  // The raw value, no marker removed; empty when the key is missing.
  std::string ReadValue(std::string_view key) const;
  // Sets the raw value without a pending change; an empty value removes the
  // key's line, if any.
  void WriteValue(std::string_view key, std::string_view value);

  // The error line: HasException when the raw value of "SysInfoException"
  // is not empty, ExceptionText that value.
  bool HasException() const;
  std::string ExceptionText() const;

  // `base` with the lines of `fetched` merged in, given out again. For each
  // fetched line in order: a key the base lacks is appended (also with an
  // empty value); an existing key takes the fetched value, or loses its line
  // when the fetched value is empty.
  static std::string MergeSysInfo(std::string_view base, std::string_view fetched);

  // The pending changes: the writes since the last ClearModifiedValues, one
  // "key=typed value" CR LF line each, in write order. The gateway sends
  // them to the service and then clears them.
  const std::string& ModifiedValues() const { return FModifiedValues; }
  void ClearModifiedValues() { FModifiedValues.clear(); }

  // The lines, and the record given out as text (every line ends CR LF).
  const TSysInfoLines& Lines() const { return *FSysInfoR; }
  std::string Text() const;

 protected:
  TSysInfoLines& SysInfoR() { return *FSysInfoR; }
  // Replaces the lines with `MergeSysInfo(Text(), fetched)`.
  void MergeFetched(std::string_view fetched);

  std::string FModifiedValues;

 private:
  bool WriteTyped(std::string_view key, const std::string& typedValue);

  std::unique_ptr<TSysInfoLines> FOwnedLines;  // null in a view
  TSysInfoLines* FSysInfoR;                    // FOwnedLines or the record's
};

// Where the product's services run (raw values, empty when missing); a
// read-only view over a server or client record.
class TSysServiceLocation : public TSysInfo {
 public:
  explicit TSysServiceLocation(TSysInfoLines& lines) : TSysInfo(lines) {}
  std::string AccessBoardControl() const;
  std::string BoardControl() const;
  std::string Centralization() const;
  std::string ControlRemoteAccess() const;
  std::string CopySecurity() const;
  std::string Depuration() const;
  std::string LiveWeb() const;
  std::string Monitoring() const;
};

// Base of the server and client records: the installation number, the
// on-demand handler and the service locations.
class TSysInfoSrv : public TSysInfo {
 public:
  // Takes the installation number from the record's own line.
  explicit TSysInfoSrv(std::string_view text);
  ~TSysInfoSrv() override;

  const std::string& InstallationNumber() const { return FInstallationNumber; }

  // The gateway sets the handler on the records it hands out; without one
  // nothing is fetched and views are built over the lines the record has.
  const TOnDemandData& OnDemandData() const { return FOnDemandData; }
  void SetOnDemandData(TOnDemandData handler) { FOnDemandData = std::move(handler); }

  // The text the handler gives for the installation and data option; empty
  // when no handler is set. Whatever the handler raises reaches the caller.
  std::string RequestOnDemandData(const std::string& installationNumber, int dataOption) const;

  // Built on first use, after the locations (data option 1) have been
  // fetched and merged into the record's lines. Owned by the record.
  TSysServiceLocation& SysServiceLocation();

 protected:
  // Fetches `dataOption` for this installation and merges it into the
  // lines; nothing when no handler is set.
  void FetchAndMerge(int dataOption);
  // "DictionaryCnxnStr", fetched (data option 2) while it is empty.
  std::string GetDictionaryCnxnStr();

 private:
  std::unique_ptr<TSysServiceLocation> FSysServiceLocation;
  TOnDemandData FOnDemandData;
  std::string FInstallationNumber;
};

// A server installation's record (read-only; TSysServerW writes).
class TSysServer : public TSysInfoSrv {
 public:
  TSysServer(std::string_view text, TServerDataOption dataOption);

  TServerDataOption DataOption() const { return FDataOption; }

  std::string Category() const;
  std::string CommonDir() const;
  bool CompUserInteract() const;
  bool CompUseRol() const;
  std::string ConfigDir() const;
  std::string ConnectionStream() const;
  std::string CountryCode() const;
  std::string Description() const;
  std::string DictionaryCnxnStr();
  std::string DictionaryDomainID() const;
  std::string DictionaryName() const;
  std::string DictionaryServer() const;
  std::string DictionaryTypeDB() const;
  std::string DictionaryUserName() const;
  std::string HotFixNumber() const;
  bool MonoUser() const;
  std::string Platform() const;
  int32_t Port() const;
  std::string ServerVersion() const;
  std::string SystemDir() const;
  std::string SystemType() const;
  // Platform() is exactly "ORBEL".
  bool IsOrbel() const;
  std::string ShareSystemFolder() const;
  std::string ShareClientIntallerFolder() const;
  std::string ShareUpdateFolder() const;

 private:
  TServerDataOption FDataOption;
};

// A server record with writers. Some writers use another key than the
// reader (CountryCode, SystemType): the writer's key is the service's.
// The flags stored as strings are written "S" or "N".
class TSysServerW : public TSysServer {
 public:
  using TSysServer::TSysServer;

  void SetCategory(std::string_view value);
  void SetCommonDir(std::string_view value);
  void SetCompUserInteract(bool value);
  void SetCompUseRol(bool value);
  void SetConfigDir(std::string_view value);
  void SetConnectionStream(std::string_view value);
  void SetCountryCode(std::string_view value);
  void SetDescription(std::string_view value);
  void SetDictionaryCnxnStr(std::string_view value);
  void SetDictionaryDomainID(std::string_view value);
  void SetDictionaryName(std::string_view value);
  void SetDictionaryServer(std::string_view value);
  void SetDictionaryTypeDB(std::string_view value);
  void SetDictionaryUserName(std::string_view value);
  void SetHotFixNumber(std::string_view value);
  void SetMonoUser(bool value);
  void SetPlatform(std::string_view value);
  void SetPort(int32_t value);
  void SetServerVersion(std::string_view value);
  void SetSystemDir(std::string_view value);
  void SetSystemType(std::string_view value);
};

// How the client reaches the application server: a view over the client
// record, built on first use, fetching nothing.
class TConnectionInfo : public TSysInfo {
 public:
  explicit TConnectionInfo(TSysInfoLines& lines) : TSysInfo(lines) {}

  std::string DataCompList() const;
  std::string DataCompName() const;
  int32_t DataConnType() const;
  int32_t DataPort() const;
  int32_t DataTimeOut() const;
  std::string LookUpCompList() const;
  std::string LookUpCompName() const;
  int32_t LookUpConnType() const;
  int32_t LookUpPort() const;
  int32_t LookUpTimeOut() const;
  std::string ReportCompList() const;
  std::string ReportCompName() const;
  int32_t ReportConnType() const;
  int32_t ReportPort() const;
  int32_t ReportTimeOut() const;
  std::string ServerGUID() const;
  std::string ServerName() const;
  bool UniqueConnection() const;

  void SetDataCompName(std::string_view value);
  void SetDataConnType(int32_t value);
  void SetDataPort(int32_t value);
  void SetDataTimeOut(int32_t value);
  void SetLookUpCompList(std::string_view value);
  void SetLookUpCompName(std::string_view value);
  void SetLookUpConnType(int32_t value);
  void SetLookUpPort(int32_t value);
  void SetLookUpTimeOut(int32_t value);
  void SetReportCompList(std::string_view value);
  void SetReportCompName(std::string_view value);
  void SetReportConnType(int32_t value);
  void SetReportPort(int32_t value);
  void SetReportTimeOut(int32_t value);
  void SetServerGUID(std::string_view value);
  void SetServerName(std::string_view value);
  void SetUniqueConnection(bool value);
};

// The current user's settings: a view over the client record.
class TCUConfig : public TSysInfo {
 public:
  explicit TCUConfig(TSysInfoLines& lines) : TSysInfo(lines) {}

  std::string Company() const;
  std::string DefaultDestination() const;
  std::string Domain() const;
  bool NetUser() const;
  bool ShowCopyRight() const;
  bool ShowMenuImage() const;
  bool UpdateAutomatic() const;
  std::string User() const;

  void SetCompany(std::string_view value);
  void SetDefaultDestination(std::string_view value);
  void SetDomain(std::string_view value);
  void SetNetUser(bool value);
  void SetShowCopyRight(bool value);
  void SetShowMenuImage(bool value);
  void SetUpdateAutomatic(bool value);
  void SetUser(std::string_view value);
};

// One export option: the line `Key` of the client record, whose raw value
// is a comma-separated list of name=value items.
class TSysExpOption : public TSysInfo {
 public:
  TSysExpOption(TSysInfoLines& lines, std::string key);

  const std::string& Key() const { return FKey; }
  // The item "COM_Classname" of the option (letter case of the name
  // ignored), with every "<S>" removed from the value first; empty when the
  // option has none.
  std::string COM_Classname() const;

 private:
  std::string FKey;
};

// The export options of a client record: every line whose text holds
// "ExpOption" (any letter case), in the order of the lines, as the view
// found them when built, plus those added since.
class TSysExpOptions : public TSysInfo {
 public:
  explicit TSysExpOptions(TSysInfoLines& lines);
  ~TSysExpOptions() override;

  int Count() const { return static_cast<int>(FOptionsList.size()); }
  // 0-based. Raises EListError for an index out of range.
  TSysExpOption& SysExpOption(int index) const;
  // An option whose COM_Classname equals `comClassname`, both in upper case.
  bool Exists(std::string_view comClassname) const;
  // Adds an option for the COM class unless it Exists: the line
  // "ExpOption<n>=COM_Classname=<class>" CR LF (raw, the CR LF inside the
  // value), with n the count of options (or, should that key be taken, the
  // next free number), and the same line appended to the pending changes.
  void Add(std::string_view comClassname);

 private:
  std::vector<std::unique_ptr<TSysExpOption>> FOptionsList;
};

// A client installation's record (read-only; TSysClientW writes).
class TSysClient : public TSysInfoSrv {
 public:
  TSysClient(std::string_view text, TClientDataOption dataOption);
  ~TSysClient() override;

  TClientDataOption DataOption() const { return FDataOption; }

  std::string AdmGral() const;
  bool AdminExist() const;
  std::string Category() const;
  bool CompressedComm() const;
  std::string CountryCode() const;
  std::string CommonDir() const;
  std::string Description() const;
  int32_t Events() const;
  bool Launch() const;
  std::string Platform() const;
  std::string ConfigDir() const;
  std::string SystemDir() const;
  std::string SystemType() const;
  std::string SystemVersion() const;
  bool VelmoIniFromFile() const;
  std::string WorkingDir() const;
  int32_t UpdateExpress() const;
  std::string DictionaryCnxnStr();

  // Views built on first use and owned by the record. CUConfig fetches
  // data option 3 and SysExpOptions data option 4 first (when a handler is
  // set); ConnectionInfo fetches nothing.
  TConnectionInfo& ConnectionInfo();
  TCUConfig& CUConfig();
  TSysExpOptions& SysExpOptions();

 private:
  TClientDataOption FDataOption;
  std::unique_ptr<TSysExpOptions> FSysExpOptions;
  std::unique_ptr<TConnectionInfo> FConnectionInfo;
  std::unique_ptr<TCUConfig> FCUConfig;
};

// A client record with writers (see TSysServerW on the writers' keys).
class TSysClientW : public TSysClient {
 public:
  using TSysClient::TSysClient;

  void SetAdmGral(std::string_view value);
  void SetAdminExist(bool value);
  void SetCategory(std::string_view value);
  void SetCompressedComm(bool value);
  void SetCountryCode(std::string_view value);
  void SetCommonDir(std::string_view value);
  void SetDescription(std::string_view value);
  void SetEvents(int32_t value);
  void SetLaunch(bool value);
  void SetPlatform(std::string_view value);
  void SetConfigDir(std::string_view value);
  void SetSystemDir(std::string_view value);
  void SetSystemType(std::string_view value);
  void SetSystemVersion(std::string_view value);
  void SetVelmoIniFromFile(bool value);
  void SetWorkingDir(std::string_view value);
  void SetUpdateExpress(int32_t value);
};

// The platform's server record.
class TSysPlatformServer : public TSysInfo {
 public:
  explicit TSysPlatformServer(std::string_view text) : TSysInfo(text) {}

  int32_t SocketPort() const;
  int32_t SvcConAccRemPort() const;
  std::string CommonFiles() const;
  std::string CommonFilesKorvex() const;
  std::string CommonFilesKorvexServer() const;
  std::string CommonFilesKorvexShared() const;

  void SetSocketPort(int32_t value);
  void SetSvcConAccRemPort(int32_t value);
  void SetCommonFilesKorvexServer(std::string_view value);
  void SetCommonFilesKorvexShared(std::string_view value);
};

// The platform's client record. Its shared folder's key is spelled
// "CommonFilesKorvecShared", for reading and writing alike.
class TSysPlatformClient : public TSysInfo {
 public:
  explicit TSysPlatformClient(std::string_view text) : TSysInfo(text) {}

  std::string CommonFiles() const;
  std::string CommonFilesKorvex() const;
  std::string CommonFilesKorvexClient() const;
  std::string CommonFilesKorvexShared() const;

  void SetCommonFilesKorvexClient(std::string_view value);
  void SetCommonFilesKorvexShared(std::string_view value);
};

// The result of a service-side process (raw values).
class TSysInfoExecute : public TSysInfo {
 public:
  explicit TSysInfoExecute(std::string_view text) : TSysInfo(text) {}

  std::string ProcessLogicalName() const;
  Variant InputParam() const;
  Variant OutputParam() const;
  Variant Result() const;
};

// Lists of installation numbers: the text the service returns for a list
// request, one installation number a line, or an error line.
// ThereIsException: "SysInfoException" appears anywhere in the text (an
// exact, case-sensitive search, not a key lookup). ExceptionText: the value
// of the "SysInfoException" line, empty when there is none.
class TSysServers {
 public:
  explicit TSysServers(std::string_view text);
  TSysServers(const TSysServers&) = delete;
  TSysServers& operator=(const TSysServers&) = delete;

  const TSysInfoLines& Servers() const { return FServers; }
  bool ThereIsException() const;
  std::string ExceptionText() const;

 private:
  TSysInfoLines FServers;
};

class TSysClients {
 public:
  explicit TSysClients(std::string_view text);
  TSysClients(const TSysClients&) = delete;
  TSysClients& operator=(const TSysClients&) = delete;

  const TSysInfoLines& Clients() const { return FClients; }
  bool ThereIsException() const;
  std::string ExceptionText() const;

 private:
  TSysInfoLines FClients;
};

}  // namespace kv

// ---- The gateway ---------------------------------------------------------------

namespace kv {

// What the program calls to read and change the installation's records
// through the local stub (uKvSysInfoStub). Class operations only; its code
// lives in the library that reaches the service (kv_sysinfo), not with the
// records.
//
// Shared instances. GetClient, GetClients, GetServer, GetServers,
// GetPlatformServer and GetPlatformClient keep the record they build as the
// process's one instance of its kind: the previous one is freed first, the
// caller must not free it, and it stays valid only until the next call of
// the same kind. The NewInstance forms hand the record to the caller and
// leave the shared instance alone. Records are the writable kind, so that a
// caller may change one and send it back.
//
// Guard. The shared-instance operations refuse to run inside a process that
// serves several callers at once, the COM+ surrogate host: when the running
// executable's file name, in lower case, is the surrogate's (Services.Ini,
// [SysInfoService] SurrogateHost, default "dllhost.exe"), they raise before
// doing anything else.
//
// Failures. A text that reports an error (HasException, ThereIsException)
// raises Exception with the service's message; for the shared operations the
// record so built stays the shared instance until the next call.
//
// Not thread-safe: one calling thread at a time.
class TKvSysInfoGateWay {
 public:
  TKvSysInfoGateWay() = delete;

  static TSysClientW& GetClient(const std::string& InstallationNumber);
  static std::unique_ptr<TSysClientW> GetClientNewInstance(const std::string& InstallationNumber);
  static TSysClients& GetClients(TTypeSystem TypeSystem);
  static std::unique_ptr<TSysClients> GetClientsNewInstance(TTypeSystem TypeSystem);
  static TSysServerW& GetServer(const std::string& InstallationNumber);
  static std::unique_ptr<TSysServerW> GetServerNewInstance(const std::string& InstallationNumber);
  static TSysServers& GetServers(TTypeSystem TypeSystem);
  static std::unique_ptr<TSysServers> GetServersNewInstance(TTypeSystem TypeSystem);
  static TSysPlatformServer& GetPlatformServer();
  static std::unique_ptr<TSysPlatformServer> GetPlatformServerNewInstance();
  static TSysPlatformClient& GetPlatformClient();
  static std::unique_ptr<TSysPlatformClient> GetPlatformClientNewInstance();

  // Send the record's pending changes and clear them, whatever the result:
  // changes the service refused are not sent again. True when the service
  // stored them. SetClient sends three texts (the record's own, its
  // ConnectionInfo's and its SysExpOptions', reaching that view fetches the
  // export options first) and is true only when all three were stored;
  // SetClientCurrentUser sends its CUConfig's. Both write an ltAudit line
  // naming the calling program.
  static bool SetClient(TSysClientW& aSysClient);
  static bool SetClientCurrentUser(TSysClientW& aSysClient);
  static bool SetServer(TSysServerW& aSysServer);
  static bool SetPlatformServer(TSysPlatformServer& aSysPlatformServer);
  static bool SetPlatformClient(TSysPlatformClient& aSysPlatformClient);

  // Runs a process of the service. OutPutParams receives the service's out
  // text; raises when the result reports an error.
  static void Execute(const std::string& ProcessLogicalName, const std::string& InputParams,
                      std::string& OutPutParams);

  static void InterrupServices();
  static void ReleaseServices();
  static bool ServicesInterruped();

  // The on-demand handlers set on the records handed out: data options 1..4
  // (clients) and 1..2 (servers), anything else the basic record.
  static void FetchClientData(const std::string& InstallationNumber, int DataOption,
                              std::string& Text);
  static void FetchServerData(const std::string& InstallationNumber, int DataOption,
                              std::string& Text);

  // Frees the six shared instances (they are freed at the end of the process
  // in any case).
  static void FreeSharedInstances();
};

}  // namespace kv
