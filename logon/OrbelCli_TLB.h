// The logon server's type library: the interface ILogOn through which every
// program of the product talks to the logon server, the small objects it
// hands out (user, company, installation), and CoLogOn, which creates the
// server through the class registry.
//
// Contract of every ILogOn operation (and of the info objects): a failure
// reaches the caller as EOleException carrying the server's message (Source()
// names the server). Texts are UTF-8 here; they are wide texts on COM's wire.
//
// Every interface below also derives from IDispatch, so its members can be
// reached late-bound by name as well (e.g. OleGetProperty(company, "Name")).
//
// LogOn states (ILogOn::LogState) the logon server of this installation
// reports; the logon object turns some of them into its own messages:
//   0  lsLoggedOn          logged on
//   3  lsBadCredentials    unknown user or wrong password
//   4  lsUnknownCompany    no such company, or none given and no default
//   5  lsNotLoggedOn       no logon yet, or logged off
//   12 lsCanceled          the user cancelled the credentials dialog
// Values 1, 2, 7, 8, 10 and 14 keep the product's meanings (server not
// available, busy, invalid server, connection interrupted, client too old, no
// access to the process).
//
// Thread-safety: an ILogOn object belongs to the thread that created it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/variant/dispatch.h"
#include "platform/variant/variant.h"

namespace kv {

// Identifiers of the logon server's class.
constexpr const char* ProgID_LogOn = "OrbelCli.LogOn";
constexpr const char* CLASS_LogOn = "{5B0E6C3A-2F7D-4C8E-9A41-7D3B9E21C6F4}";

enum TLogOnState : int32_t {
  lsLoggedOn = 0,
  lsServerUnavailable = 1,
  lsBadCredentials = 3,
  lsUnknownCompany = 4,
  lsNotLoggedOn = 5,
  lsCanceled = 12,
};

// Component modes of ILogOn::ComponentServerGUID.
enum TComponentMode : int32_t { cmRead = 0, cmApply = 1, cmLookUpServer = 2, cmExecute = 3 };

// An opaque window handle (0: none).
using TLogOnWindowHandle = int64_t;

// The logged-on user.
class IUserInfo : public IDispatch {
 public:
  // The user's full name (the user of audit rows).
  virtual std::string Name() = 0;
  // The name the user logs on with.
  virtual std::string LogonName() = 0;
  // True for an administrator-type user ("A"), false for an ordinary one ("N").
  virtual bool UserTypeFlag() = 0;
};

// The company of the logon.
class ICompanyInfo : public IDispatch {
 public:
  // The company number as decimal text.
  virtual std::string Id() = 0;
  virtual std::string Name() = 0;
  // The client descriptor text of the company.
  virtual std::string Descriptor() = 0;
};

// The installation the logon server serves.
class IInstallationInfo : public IDispatch {
 public:
  virtual std::string CountryCode() = 0;
  virtual std::string InstallationNumber() = 0;
};

// The logon server. Operations are in the order of the type library.
class ILogOn : public IDispatch {
 public:
  // Logs on an ordinary user to a company. Returns non-zero (-1) when logged
  // on. On refusal returns 0, sets LogState and may fill `Err`.
  virtual int16_t LogOn(const std::string& InstallationNumber, int32_t UserType,
                        const std::string& UserName, const std::string& Password,
                        const std::string& CompanyId, const std::string& AppTitle,
                        TLogOnWindowHandle AppHandle, int32_t Module, int32_t IdMenu,
                        std::string& Err) = 0;
  // Ends the logon; harmless when there is none.
  virtual void LogOff() = 0;
  // Appends one line to the server's log.
  virtual void WriteLog(const std::string& Line) = 0;
  // The key the application server asks for (GetCompanyConnectionString).
  virtual std::string ConnectionKey() = 0;
  virtual std::string Options() = 0;
  virtual int32_t LogState() = 0;
  // Null when no user is logged on.
  virtual std::shared_ptr<IUserInfo> UserInfo() = 0;
  // The application server: host, connection type (0 DCOM, 1 RDS, 2
  // socket), time-out in milliseconds, TCP port of the socket server.
  virtual std::string ServerComputerName() = 0;
  virtual int32_t ServerConnectionType() = 0;
  virtual int32_t ServerInternetTimeOut() = 0;
  // Null when no company is logged on.
  virtual std::shared_ptr<ICompanyInfo> CompanyInfo() = 0;
  virtual std::shared_ptr<IInstallationInfo> InstallationInfo() = 0;
  virtual int32_t ServerPort() = 0;

  // Logons of the domain and platform administrators (no company).
  virtual int16_t LogOnDomainAdmin(const std::string& InstallationNumber, int32_t UserType,
                                   const std::string& UserName, const std::string& Password,
                                   const std::string& AppTitle, TLogOnWindowHandle AppHandle,
                                   int32_t Module, int32_t IdMenu, std::string& Err) = 0;
  virtual int16_t LogOnOrbelAdmin(const std::string& InstallationNumber, int32_t UserType,
                                  const std::string& UserName, const std::string& Password,
                                  const std::string& AppTitle, TLogOnWindowHandle AppHandle,
                                  int32_t Module, int32_t IdMenu, std::string& Err) = 0;
  // Whether `UserName` is a domain administrator (`DomainAdmin` true) or a
  // platform administrator (false).
  virtual bool UserKind(const std::string& InstallationNumber, const std::string& UserName,
                        bool DomainAdmin) = 0;
  // A late-bound object whose "Explain"(code, detail) gives a longer text.
  virtual std::shared_ptr<IDispatch> ErrorInfo() = 0;
  // The class identifier of the server of a logical component, for a
  // component mode (TComponentMode); empty when unknown.
  virtual std::string ComponentServerGUID(const std::string& LogicalComponentName,
                                          int32_t ComponentMode) = 0;
  // The server name of a class identifier; empty when unknown.
  virtual std::string ComponentServerName(const std::string& ServerGUID) = 0;
  // The process metadata of the logon (late-bound, see kProcessMetaInfo*
  // below); null when there is none.
  virtual std::shared_ptr<IDispatch> ProcessMetaInfo() = 0;
  // The folder of the product's programs.
  virtual std::string ProgramsPath() = 0;
  // The lookup and report servers, as the application server above.
  virtual std::string LookUpServerComputerName() = 0;
  virtual int32_t LookUpServerConnectionType() = 0;
  virtual int32_t LookUpServerInternetTimeOut() = 0;
  virtual int32_t LookUpServerPort() = 0;
  virtual std::string ReportServerComputerName() = 0;
  virtual int32_t ReportServerConnectionType() = 0;
  virtual int32_t ReportServerInternetTimeOut() = 0;
  virtual int32_t ReportServerPort() = 0;
  // The key fields of a logical component's recordset (indexed property
  // KeyFields_rs).
  virtual std::string Get_KeyFields_rs(const std::string& LogicalComponentName) = 0;

  // Data operations; a wrapper in front of the server carries them out
  // against the application server. The server itself refuses them.
  virtual Variant GetData(const std::string& Request, Variant& Data) = 0;
  virtual Variant Apply(const std::string& LogicalComponentName, const Variant& Changes,
                        int32_t Coordinator, int32_t Second) = 0;
  virtual Variant GetDataPageEx(const std::string& LogicalComponentName, Variant& Data,
                                int32_t& Count, int32_t PageSize, const Variant& From,
                                const Variant& Params) = 0;
  virtual Variant GetDataPageXML(std::string& Request, Variant& Data) = 0;
  virtual Variant Execute(const std::string& LogicalComponentName, const Variant& Params,
                          Variant& Data) = 0;
};

// Late-bound members of the process metadata (ILogOn::ProcessMetaInfo):
//
//   MasterLogicalComponent   property: the logical component of the logon's
//                            menu option, an object whose "Name" is its
//                            name; Empty when the option names none.
//   LookUpComponents         property: the list of the lookups of the
//                            process (below).
//
// The list of lookups:
//   Item(Name)               the lookup of a logical component (letter case
//                            ignored), a late-bound object; Empty when the
//                            process has no lookup of that name.
//   ComponentChanged(Name)   the type library's operation 9: the data of a
//                            component changed, so the lookups over it are
//                            stale.
//   NotifyChanges()          the type library's operation 11: tells the
//                            lookups marked stale since the last call.
//
// A lookup (an item of the list):
//   ActionFilter             property (read/write, integer): the filter action.
//   GetData(var Data)        the whole list, from its lookup server.
//   DataRequest(KeyFields, KeyValues, var Data)
//                            the records whose ";"-separated key fields hold
//                            the key values (one value, or a variant array of
//                            them in the order of the fields).
//   Refresh()                forgets what the lookup holds.
constexpr const char* kProcessMetaInfoMaster = "MasterLogicalComponent";
constexpr const char* kProcessMetaInfoLookUps = "LookUpComponents";
constexpr const char* kLookUpListItem = "Item";
constexpr const char* kLookUpListChanged = "ComponentChanged";
constexpr const char* kLookUpListNotify = "NotifyChanges";

// Creates the logon server.
class CoLogOn {
 public:
  CoLogOn() = delete;
  // A new logon server of class CLASS_LogOn from the class registry. Raises
  // EOleException naming the class when no server is registered under it or
  // the registered object is not a logon server; the server's own creation
  // errors reach the caller as EOleException with their message.
  static std::shared_ptr<ILogOn> Create();
};

}  // namespace kv
