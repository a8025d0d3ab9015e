// TLogOnWrapper: what the logon object holds as its logon server. It creates
// the real logon server (CoLogOn::Create) and offers the very same ILogOn
// interface, forwarding every operation to it unchanged: same arguments,
// results passed back, failures (EOleException with the server's message)
// passed on as they are. Late-bound calls (GetIDsOfNames / Invoke) go to the
// real server too, except those of the five data operations below, which the
// wrapper answers itself (same names and arguments as ILogOn's, a var
// argument by reference).
//
// Except five data operations, which the wrapper carries out itself against
// the application server so that the logon server sees no data traffic:
//
//   GetData         "GetData"(descriptor, request, var data)
//   Apply           "Apply"(descriptor, name, var changes, var coordinator,
//                   var second)
//   GetDataPageEx   "GetDataPage"(descriptor, name, var data, var count,
//                   var page size, var from, var params)
//   GetDataPageXML  "GetDataPageXML"(descriptor, var request, var data)
//   Execute         "Execute"(descriptor, name, var params, var data)
//
// Each call opens a connection of its own (TComponentConnectionVX) to the
// server class the logon server names for the call's logical component and
// mode (0 read, 1 apply, 3 execute), on the application server the logon
// server names, and closes it before returning, also on failure. The
// descriptor is the Descriptor of the logon server's CompanyInfo, read once.
// Apply and Execute then refresh the lookups over the component.
//
// Failures of a data operation are written to the process log at ltFail and
// raised as EOleException "Se produjo una excepción durante la grabación de
// datos (<message>)" (Apply, Execute) or "... durante la obtención de datos
// (<message>)" (the reads); an Apply without coordinator whose logon has no
// ProcessMetaInfo, or no MasterLogicalComponent in it, fails with the texts
// kNoProcessMetaInfo and kNoMasterLogicalComponent.
//
// Ownership: the wrapper owns the real server. Destruction logs the server
// off (a failure is ignored) and releases it.
// Thread-safety: belongs to the thread that created it, like the server.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logon/OrbelCli_TLB.h"

namespace kv {

class TComponentConnectionVX;

constexpr const char* kNoProcessMetaInfo =
    "Se produjo una excepción durante la grabación de datos - El ProcessMetaInfo no está "
    "asignado.";
constexpr const char* kNoMasterLogicalComponent =
    "Se produjo una excepción durante la grabación de datos - El "
    "ProcessMetaInfo.MasterLogicalComponent no está asignado. Es probable que en las opciones de "
    "menú el campo IdNombreCompLogico sea igual a NULL.";

class TLogOnWrapper : public ILogOn {
 public:
  // Creates the real server. Raises what CoLogOn::Create raises
  // (EOleException) when no logon server can be made.
  TLogOnWrapper();
  ~TLogOnWrapper() override;
  TLogOnWrapper(const TLogOnWrapper&) = delete;
  TLogOnWrapper& operator=(const TLogOnWrapper&) = delete;

  int32_t GetIDsOfNames(const std::string& name) override;
  void Invoke(int32_t dispid, uint16_t flags, std::vector<Variant>& args,
              Variant* result) override;

  int16_t LogOn(const std::string& InstallationNumber, int32_t UserType,
                const std::string& UserName, const std::string& Password,
                const std::string& CompanyId, const std::string& AppTitle,
                TLogOnWindowHandle AppHandle, int32_t Module, int32_t IdMenu,
                std::string& Err) override;
  void LogOff() override;
  void WriteLog(const std::string& Line) override;
  std::string ConnectionKey() override;
  std::string Options() override;
  int32_t LogState() override;
  std::shared_ptr<IUserInfo> UserInfo() override;
  std::string ServerComputerName() override;
  int32_t ServerConnectionType() override;
  int32_t ServerInternetTimeOut() override;
  std::shared_ptr<ICompanyInfo> CompanyInfo() override;
  std::shared_ptr<IInstallationInfo> InstallationInfo() override;
  int32_t ServerPort() override;
  int16_t LogOnDomainAdmin(const std::string& InstallationNumber, int32_t UserType,
                           const std::string& UserName, const std::string& Password,
                           const std::string& AppTitle, TLogOnWindowHandle AppHandle,
                           int32_t Module, int32_t IdMenu, std::string& Err) override;
  int16_t LogOnOrbelAdmin(const std::string& InstallationNumber, int32_t UserType,
                          const std::string& UserName, const std::string& Password,
                          const std::string& AppTitle, TLogOnWindowHandle AppHandle,
                          int32_t Module, int32_t IdMenu, std::string& Err) override;
  bool UserKind(const std::string& InstallationNumber, const std::string& UserName,
                bool DomainAdmin) override;
  std::shared_ptr<IDispatch> ErrorInfo() override;
  std::string ComponentServerGUID(const std::string& LogicalComponentName,
                                  int32_t ComponentMode) override;
  std::string ComponentServerName(const std::string& ServerGUID) override;
  std::shared_ptr<IDispatch> ProcessMetaInfo() override;
  std::string ProgramsPath() override;
  std::string LookUpServerComputerName() override;
  int32_t LookUpServerConnectionType() override;
  int32_t LookUpServerInternetTimeOut() override;
  int32_t LookUpServerPort() override;
  std::string ReportServerComputerName() override;
  int32_t ReportServerConnectionType() override;
  int32_t ReportServerInternetTimeOut() override;
  int32_t ReportServerPort() override;
  std::string Get_KeyFields_rs(const std::string& LogicalComponentName) override;
  // Indexed property KeyFields_rs.
  std::string KeyFields_rs(const std::string& LogicalComponentName) {
    return Get_KeyFields_rs(LogicalComponentName);
  }

  Variant GetData(const std::string& Request, Variant& Data) override;
  Variant Apply(const std::string& LogicalComponentName, const Variant& Changes,
                int32_t Coordinator, int32_t Second) override;
  Variant GetDataPageEx(const std::string& LogicalComponentName, Variant& Data,
                        int32_t& Count, int32_t PageSize, const Variant& From,
                        const Variant& Params) override;
  Variant GetDataPageXML(std::string& Request, Variant& Data) override;
  Variant Execute(const std::string& LogicalComponentName, const Variant& Params,
                  Variant& Data) override;

 private:
  // One data operation: its log lines, the logical component and mode it
  // connects for, and whether it writes (message and lookup refresh).
  struct TDataCall {
    std::string StartLine, EndLine, FailRoutine;
    int32_t Mode;
    bool Writes;
  };
  // Runs the steps common to the five operations around `call`, which gets the
  // application server object and the descriptor. `name` gives the logical
  // component (it may fail with the final message: EOleException raised by
  // it passes as it is).
  Variant RunDataCall(const TDataCall& op, const std::function<std::string()>& name,
                      const std::function<Variant(const Variant& AppServer,
                                                  const Variant& Descriptor)>& call);
  // A connection prepared for `name` and `mode`, connected.
  std::unique_ptr<TComponentConnectionVX> Connect(const std::string& name, int32_t mode);
  // The client descriptor, fetched once.
  const std::string& ClientDescriptor();
  // The name of Apply's component: "APPLYCOORDINATOR", or the master
  // component of the process metadata.
  std::string ApplyComponentName(int32_t Coordinator);
  void RefreshLookUps(const std::string& name);

  std::shared_ptr<ILogOn> FLogon;  // the real logon server
  std::string FClientDesc;         // empty until a company gives one
};

}  // namespace kv
