#include "logon/uLogonWrapper.h"

#include <iterator>

#include "data/UXMLInterfaceParams.h"
#include "log/uKvWriteToLog.h"
#include "logon/UControlesMix.h"
#include "platform/com/ComObj.h"
#include "platform/sysutils.h"

namespace kv {

namespace {

constexpr const char* kWritingFailed = "Se produjo una excepción durante la grabación de datos (";
constexpr const char* kReadingFailed = "Se produjo una excepción durante la obtención de datos (";

// The part of `name` before the first `c` (all of it when there is none).
std::string CutAt(std::string name, char c) {
  if (const auto p = name.find(c); p != std::string::npos) name.resize(p);
  return name;
}

// The logical component an XML data request names.
template <typename TRequest>
std::string RequestComponentName(const std::string& request) {
  TRequest r;
  r.SetXML(request);
  return r.LogicalComponentName();
}

std::string MessageOf(const std::exception& e) {
  if (const auto* k = dynamic_cast<const Exception*>(&e)) return k->Message();
  return e.what();
}

// The operations carried out here also when called late-bound, and the
// dispatch ids they answer to (apart from the real server's).
constexpr const char* kDataOperations[] = {"GetData", "Apply", "GetDataPageEx", "GetDataPageXML",
                                           "Execute"};
constexpr int32_t kDataOperationDispIDs = 0x4C570001;

// Apply's failures about the process metadata: their text is already the
// final message.
class EApplyComponentMissing : public EOleException {
 public:
  explicit EApplyComponentMissing(const char* message)
      : EOleException(message, E_FAIL, ProgID_LogOn) {}
};

}  // namespace

TLogOnWrapper::TLogOnWrapper() : FLogon(CoLogOn::Create()) {}

TLogOnWrapper::~TLogOnWrapper() {
  try {
    FLogon->LogOff();
  } catch (...) {
    // Logging off is a courtesy to the server; its failure changes nothing here.
  }
}

int32_t TLogOnWrapper::GetIDsOfNames(const std::string& name) {
  for (size_t i = 0; i < std::size(kDataOperations); ++i)
    if (SameText(name, kDataOperations[i])) return kDataOperationDispIDs + static_cast<int32_t>(i);
  return FLogon->GetIDsOfNames(name);
}

void TLogOnWrapper::Invoke(int32_t dispid, uint16_t flags, std::vector<Variant>& args,
                           Variant* result) {
  const int32_t operation = dispid - kDataOperationDispIDs;
  if (operation < 0 || operation >= static_cast<int32_t>(std::size(kDataOperations))) {
    FLogon->Invoke(dispid, flags, args, result);
    return;
  }
  if ((flags & DISPATCH_METHOD) == 0)
    throw EOleException(SysErrorMessage(DISP_E_MEMBERNOTFOUND), DISP_E_MEMBERNOTFOUND, ProgID_LogOn);
  static constexpr size_t kArgCounts[] = {2, 4, 6, 2, 3};
  if (args.size() != kArgCounts[operation])
    throw EOleException(SysErrorMessage(DISP_E_BADPARAMCOUNT), DISP_E_BADPARAMCOUNT, ProgID_LogOn);
  // COM hands the arguments last first; a by-reference one is written back.
  auto arg = [&args](size_t i) -> Variant& { return args[args.size() - 1 - i]; };
  auto value = [&arg](size_t i) { return arg(i).Deref(); };
  auto writeBack = [&arg](size_t i, const Variant& v) {
    if (arg(i).IsByRef()) arg(i).SetRefValue(v);
  };
  Variant r;
  switch (operation) {
    case 0: {  // GetData(Request, var Data)
      Variant data = value(1);
      r = GetData(value(0).AsString(), data);
      writeBack(1, data);
      break;
    }
    case 1:  // Apply(LCN, Changes, Coordinator, Second)
      r = Apply(value(0).AsString(), value(1), value(2).AsInteger(), value(3).AsInteger());
      break;
    case 2: {  // GetDataPageEx(LCN, var Data, var Count, PageSize, From, Params)
      Variant data = value(1);
      int32_t count = value(2).IsEmpty() ? 0 : value(2).AsInteger();
      r = GetDataPageEx(value(0).AsString(), data, count, value(3).AsInteger(), value(4), value(5));
      writeBack(1, data);
      writeBack(2, Variant(count));
      break;
    }
    case 3: {  // GetDataPageXML(var Request, var Data)
      std::string request = value(0).AsString();
      Variant data = value(1);
      r = GetDataPageXML(request, data);
      writeBack(0, Variant(request));
      writeBack(1, data);
      break;
    }
    default: {  // Execute(LCN, Params, var Data)
      Variant data = value(2);
      r = Execute(value(0).AsString(), value(1), data);
      writeBack(2, data);
      break;
    }
  }
  if (result) *result = std::move(r);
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

const std::string& TLogOnWrapper::ClientDescriptor() {
  if (FClientDesc.empty()) {
    if (const auto company = FLogon->CompanyInfo()) FClientDesc = company->Descriptor();
  }
  return FClientDesc;
}

std::unique_ptr<TComponentConnectionVX> TLogOnWrapper::Connect(const std::string& name,
                                                               int32_t mode) {
  auto c = std::make_unique<TComponentConnectionVX>();
  c->SetConnected(false);
  c->SetComputerName(FLogon->ServerComputerName());
  c->SetConnectionType(static_cast<TConnectionTypeVx>(FLogon->ServerConnectionType()));
  c->SetInternetTimeOut(FLogon->ServerInternetTimeOut());
  c->SetPort(FLogon->ServerPort());
  c->SetServerGUID(FLogon->ComponentServerGUID(name, mode));
  if (Trim(c->ServerGUID()).empty())
    throw Exception("ServerGUID no encontrado para el componente: " + name);
  c->SetServerName(FLogon->ComponentServerName(c->ServerGUID()));
  c->ConnectWithTimeOut(c->InternetTimeOut());
  return c;
}

std::string TLogOnWrapper::ApplyComponentName(int32_t Coordinator) {
  if (Coordinator != 0) return "APPLYCOORDINATOR";
  const auto info = FLogon->ProcessMetaInfo();
  if (!info) throw EApplyComponentMissing(kNoProcessMetaInfo);
  const Variant master = OleGetProperty(Variant::Dispatch(info), kProcessMetaInfoMaster);
  if (master.IsEmpty() || master.IsNull() ||
      (master.VarType() == varDispatch && !master.AsDispatch()))
    throw EApplyComponentMissing(kNoMasterLogicalComponent);
  if (master.VarType() == varDispatch) return OleGetProperty(master, "Name").AsString();
  return master.AsString();
}

void TLogOnWrapper::RefreshLookUps(const std::string& name) {
  // The list, when the process metadata has one.
  Variant list;
  if (const auto info = FLogon->ProcessMetaInfo())
    list = OleGetProperty(Variant::Dispatch(info), kProcessMetaInfoLookUps);
  const bool haveList = list.VarType() == varDispatch && list.AsDispatch();
  if (!Trim(FLogon->ComponentServerGUID(name, cmLookUpServer)).empty() && haveList) {
    const Variant item = OleMethod(list, kLookUpListItem, {Variant(name)});
    if (!item.IsEmpty()) OleMethod(item, "Refresh");
    OleMethod(list, kLookUpListChanged, {Variant(name)});
  }
  if (haveList) OleMethod(list, kLookUpListNotify);
}

Variant TLogOnWrapper::RunDataCall(
    const TDataCall& op, const std::function<std::string()>& name,
    const std::function<Variant(const Variant& AppServer, const Variant& Descriptor)>& call) {
  TManagedLogFile::Write(ltStart, op.StartLine);
  std::unique_ptr<TComponentConnectionVX> connection;
  auto close = [&connection] {
    if (!connection) return;
    try {
      connection->SetConnected(false);
    } catch (...) {
      // The connection goes with its transport whatever the peer says.
    }
    connection.reset();
  };
  try {
    const std::string component = CutAt(name(), '\\');
    connection = Connect(component, op.Mode);
    const Variant result = call(connection->GetAppServer(), Variant(ClientDescriptor()));
    if (op.Writes) RefreshLookUps(component);
    close();
    TManagedLogFile::Write(ltDown, op.EndLine);
    return result;
  } catch (const EApplyComponentMissing& e) {
    close();
    TManagedLogFile::Write(ltFail, op.FailRoutine, e);
    throw;
  } catch (const std::exception& e) {
    close();
    TManagedLogFile::Write(ltFail, op.FailRoutine, e);
    throw EOleException((op.Writes ? kWritingFailed : kReadingFailed) + MessageOf(e) + ")", E_FAIL,
                        ProgID_LogOn);
  }
}

Variant TLogOnWrapper::GetData(const std::string& Request, Variant& Data) {
  return RunDataCall(
      {"TLogOnWrapper.GetData", "TLogOnWrapper.GetData", "TLogOnWrapper.GetData", cmRead, false},
      [&] { return RequestComponentName<TXMLGetData>(Request); },
      [&](const Variant& server, const Variant& descriptor) {
        return OleMethod(server, "GetData", {descriptor, Variant(Request), Variant::ByRef(Data)});
      });
}

Variant TLogOnWrapper::Apply(const std::string& LogicalComponentName, const Variant& Changes,
                             int32_t Coordinator, int32_t Second) {
  return RunDataCall(
      {"TLogOnWrapper.Apply LCN: " + LogicalComponentName, "TLogOnWrapper.Apply",
       "TLogOnWrapper.Apply", cmApply, true},
      [&] { return ApplyComponentName(Coordinator); },
      [&](const Variant& server, const Variant& descriptor) {
        Variant changes = Changes, coordinator(Coordinator), second(Second);
        return OleMethod(server, "Apply",
                         {descriptor, Variant(LogicalComponentName), Variant::ByRef(changes),
                          Variant::ByRef(coordinator), Variant::ByRef(second)});
      });
}

Variant TLogOnWrapper::GetDataPageEx(const std::string& LogicalComponentName, Variant& Data,
                                     int32_t& Count, int32_t PageSize, const Variant& From,
                                     const Variant& Params) {
  return RunDataCall(
      {"TLogOnWrapper.GetDataPageEx", "TLogOnWrapper.GetDataPageEx", "TLogOnWrapper.GetDataPageEx",
       cmRead, false},
      [&] { return LogicalComponentName; },
      [&](const Variant& server, const Variant& descriptor) {
        Variant count(Count), pageSize(PageSize), from = From, params = Params;
        Variant result = OleMethod(server, "GetDataPage",
                                   {descriptor, Variant(LogicalComponentName), Variant::ByRef(Data),
                                    Variant::ByRef(count), Variant::ByRef(pageSize),
                                    Variant::ByRef(from), Variant::ByRef(params)});
        Count = count.AsInteger();
        return result;
      });
}

Variant TLogOnWrapper::GetDataPageXML(std::string& Request, Variant& Data) {
  return RunDataCall(
      {"TLogOnWrapper.GetDataPageXML", "TLogOnWrapper.GetDataPageXML",
       "TLogOnWrapper.GetDataPageXML", cmRead, false},
      [&] { return CutAt(RequestComponentName<TXMLGetDataPage>(Request), '%'); },
      [&](const Variant& server, const Variant& descriptor) {
        Variant request(Request);
        Variant result = OleMethod(server, "GetDataPageXML",
                                   {descriptor, Variant::ByRef(request), Variant::ByRef(Data)});
        Request = request.AsString();
        return result;
      });
}

Variant TLogOnWrapper::Execute(const std::string& LogicalComponentName, const Variant& Params,
                               Variant& Data) {
  return RunDataCall(
      {"TLogOnWrapper.Execute LCN:" + LogicalComponentName,
       "TLogOnWrapper.Execute LCN:" + LogicalComponentName, "TLogOnWrapper.Execute", cmExecute,
       true},
      [&] { return LogicalComponentName; },
      [&](const Variant& server, const Variant& descriptor) {
        Variant params = Params;
        return OleMethod(server, "Execute", {descriptor, Variant(LogicalComponentName),
                                             Variant::ByRef(params), Variant::ByRef(Data)});
      });
}

}  // namespace kv
