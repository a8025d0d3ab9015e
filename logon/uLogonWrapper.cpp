#include "logon/uLogonWrapper.h"

namespace kv {

TLogOnWrapper::TLogOnWrapper() : FLogon(CoLogOn::Create()) {}

TLogOnWrapper::~TLogOnWrapper() {
  try {
    FLogon->LogOff();
  } catch (...) {
    // Logging off is a courtesy to the server; its failure changes nothing here.
  }
}

int32_t TLogOnWrapper::GetIDsOfNames(const std::string& name) { return FLogon->GetIDsOfNames(name); }

void TLogOnWrapper::Invoke(int32_t dispid, uint16_t flags, std::vector<Variant>& args,
                           Variant* result) {
  FLogon->Invoke(dispid, flags, args, result);
}

int16_t TLogOnWrapper::LogOn(const std::string& InstallationNumber, int32_t UserType,
                             const std::string& UserName, const std::string& Password,
                             const std::string& CompanyId, const std::string& AppTitle,
                             TLogOnWindowHandle AppHandle, int32_t Module, int32_t IdMenu,
                             std::string& Err) {
  return FLogon->LogOn(InstallationNumber, UserType, UserName, Password, CompanyId, AppTitle,
                       AppHandle, Module, IdMenu, Err);
}

void TLogOnWrapper::LogOff() { FLogon->LogOff(); }
void TLogOnWrapper::WriteLog(const std::string& Line) { FLogon->WriteLog(Line); }
std::string TLogOnWrapper::ConnectionKey() { return FLogon->ConnectionKey(); }
std::string TLogOnWrapper::Options() { return FLogon->Options(); }
int32_t TLogOnWrapper::LogState() { return FLogon->LogState(); }
std::shared_ptr<IUserInfo> TLogOnWrapper::UserInfo() { return FLogon->UserInfo(); }
std::string TLogOnWrapper::ServerComputerName() { return FLogon->ServerComputerName(); }
int32_t TLogOnWrapper::ServerConnectionType() { return FLogon->ServerConnectionType(); }
int32_t TLogOnWrapper::ServerInternetTimeOut() { return FLogon->ServerInternetTimeOut(); }
std::shared_ptr<ICompanyInfo> TLogOnWrapper::CompanyInfo() { return FLogon->CompanyInfo(); }
std::shared_ptr<IInstallationInfo> TLogOnWrapper::InstallationInfo() {
  return FLogon->InstallationInfo();
}
int32_t TLogOnWrapper::ServerPort() { return FLogon->ServerPort(); }

int16_t TLogOnWrapper::LogOnDomainAdmin(const std::string& InstallationNumber, int32_t UserType,
                                        const std::string& UserName, const std::string& Password,
                                        const std::string& AppTitle, TLogOnWindowHandle AppHandle,
                                        int32_t Module, int32_t IdMenu, std::string& Err) {
  return FLogon->LogOnDomainAdmin(InstallationNumber, UserType, UserName, Password, AppTitle,
                                  AppHandle, Module, IdMenu, Err);
}

int16_t TLogOnWrapper::LogOnOrbelAdmin(const std::string& InstallationNumber, int32_t UserType,
                                       const std::string& UserName, const std::string& Password,
                                       const std::string& AppTitle, TLogOnWindowHandle AppHandle,
                                       int32_t Module, int32_t IdMenu, std::string& Err) {
  return FLogon->LogOnOrbelAdmin(InstallationNumber, UserType, UserName, Password, AppTitle,
                                 AppHandle, Module, IdMenu, Err);
}

bool TLogOnWrapper::UserKind(const std::string& InstallationNumber, const std::string& UserName,
                             bool DomainAdmin) {
  return FLogon->UserKind(InstallationNumber, UserName, DomainAdmin);
}
std::shared_ptr<IDispatch> TLogOnWrapper::ErrorInfo() { return FLogon->ErrorInfo(); }
std::string TLogOnWrapper::ComponentServerGUID(const std::string& LogicalComponentName,
                                               int32_t ComponentMode) {
  return FLogon->ComponentServerGUID(LogicalComponentName, ComponentMode);
}
std::string TLogOnWrapper::ComponentServerName(const std::string& ServerGUID) {
  return FLogon->ComponentServerName(ServerGUID);
}
std::shared_ptr<IDispatch> TLogOnWrapper::ProcessMetaInfo() { return FLogon->ProcessMetaInfo(); }
std::string TLogOnWrapper::ProgramsPath() { return FLogon->ProgramsPath(); }
std::string TLogOnWrapper::LookUpServerComputerName() { return FLogon->LookUpServerComputerName(); }
int32_t TLogOnWrapper::LookUpServerConnectionType() { return FLogon->LookUpServerConnectionType(); }
int32_t TLogOnWrapper::LookUpServerInternetTimeOut() { return FLogon->LookUpServerInternetTimeOut(); }
int32_t TLogOnWrapper::LookUpServerPort() { return FLogon->LookUpServerPort(); }
std::string TLogOnWrapper::ReportServerComputerName() { return FLogon->ReportServerComputerName(); }
int32_t TLogOnWrapper::ReportServerConnectionType() { return FLogon->ReportServerConnectionType(); }
int32_t TLogOnWrapper::ReportServerInternetTimeOut() { return FLogon->ReportServerInternetTimeOut(); }
int32_t TLogOnWrapper::ReportServerPort() { return FLogon->ReportServerPort(); }
std::string TLogOnWrapper::Get_KeyFields_rs(const std::string& LogicalComponentName) {
  return FLogon->Get_KeyFields_rs(LogicalComponentName);
}

Variant TLogOnWrapper::GetData(const std::string& Request, Variant& Data) {
  return FLogon->GetData(Request, Data);
}
Variant TLogOnWrapper::Apply(const std::string& LogicalComponentName, const Variant& Changes,
                             int32_t Coordinator, int32_t Second) {
  return FLogon->Apply(LogicalComponentName, Changes, Coordinator, Second);
}
Variant TLogOnWrapper::GetDataPageEx(const std::string& LogicalComponentName, Variant& Data,
                                     int32_t& Count, int32_t PageSize, const Variant& From,
                                     const Variant& Params) {
  return FLogon->GetDataPageEx(LogicalComponentName, Data, Count, PageSize, From, Params);
}
Variant TLogOnWrapper::GetDataPageXML(std::string& Request, Variant& Data) {
  return FLogon->GetDataPageXML(Request, Data);
}
Variant TLogOnWrapper::Execute(const std::string& LogicalComponentName, const Variant& Params,
                               Variant& Data) {
  return FLogon->Execute(LogicalComponentName, Params, Data);
}

}  // namespace kv
