// TLogOnWrapper: what the logon object holds as its logon server. It creates
// the real logon server (CoLogOn::Create) and offers the very same ILogOn
// interface, forwarding every operation to it unchanged: same arguments,
// results passed back, failures (EOleException with the server's message)
// passed on as they are. Late-bound calls (GetIDsOfNames / Invoke) go to the
// real server too.
//
// The five data operations (GetData, Apply, GetDataPageEx, GetDataPageXML,
// Execute) are forwarded as well for now; the real server refuses them.
//
// Ownership: the wrapper owns the real server. Destruction logs the server
// off (a failure is ignored) and releases it.
// Thread-safety: belongs to the thread that created it, like the server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "logon/OrbelCli_TLB.h"

namespace kv {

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
  std::shared_ptr<ILogOn> FLogon;  // the real logon server
};

}  // namespace kv
