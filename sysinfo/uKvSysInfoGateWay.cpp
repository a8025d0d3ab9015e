// TKvSysInfoGateWay of the unit uKvSysInfoGW (declared in uKvSysInfoGW.h),
// kept apart from the records because it reaches the service.
#include "log/uKvWriteToLog.h"
#include "platform/env.h"
#include "platform/fileutils.h"
#include "platform/text.h"
#include "sysinfo/uKvSysInfoGW.h"
#include "sysinfo/uKvSysInfoStub.h"

namespace kv {

namespace {

const char* const kDefaultSurrogateHost = "dllhost.exe";

struct TSharedInstances {
  std::unique_ptr<TSysClientW> Client;
  std::unique_ptr<TSysClients> Clients;
  std::unique_ptr<TSysServerW> Server;
  std::unique_ptr<TSysServers> Servers;
  std::unique_ptr<TSysPlatformServer> PlatformServer;
  std::unique_ptr<TSysPlatformClient> PlatformClient;
};

TSharedInstances& Shared() {
  static TSharedInstances shared;
  return shared;
}

// The surrogate host's file name: Services.Ini's SurrogateHost, else
// "dllhost.exe".
std::string SurrogateHost() {
  const std::string name = TKvSysInfoStub::ReadServicesSetting("SurrogateHost", "");
  return name.empty() ? kDefaultSurrogateHost : name;
}

std::string ExecutableName() { return ExtractFileName(Env::Current().ExecutablePath()); }

void CheckNotComPlus() {
  if (LowerCase(ExecutableName()) == LowerCase(SurrogateHost()))
    throw Exception(
        "No debería utilizar éste método dentro de un componente COM+, cree una nueva instancia "
        "usando SysClientNewInstance, SysServerNewInstance, SysClientsNewInstance, "
        "SysServersNewInstance.");
}

TEnumTypeSystem ToEnumTypeSystem(TTypeSystem TypeSystem) {
  switch (TypeSystem) {
    case tsOrbel:
      return etsOrbel;
    case tsVelmo:
      return etsVelmo;
    default:
      return etsBoth;
  }
}

template <typename TRecord>
void RaiseIfException(const TRecord& record) {
  if (record.HasException()) throw Exception(record.ExceptionText());
}

template <typename TList>
void RaiseIfListException(const TList& list) {
  if (list.ThereIsException()) throw Exception(list.ExceptionText());
}

// Makes `built` the shared instance when `shared` is given (the previous one
// is freed); returns the record either way.
template <typename T>
T& Keep(std::unique_ptr<T>& built, std::unique_ptr<T>* shared) {
  T& record = *built;
  if (shared) *shared = std::move(built);
  return record;
}

// A list or platform record from `text`, kept as `shared` when given; raises
// its error. Returns the caller's record (null when kept as shared).
template <typename T, typename Check>
std::unique_ptr<T> Build(const std::string& text, std::unique_ptr<T>* shared, Check check) {
  auto built = std::make_unique<T>(text);
  check(Keep(built, shared));
  return built;
}

std::unique_ptr<TSysClientW> BuildClient(const std::string& InstallationNumber,
                                         std::unique_ptr<TSysClientW>* shared) {
  auto built = std::make_unique<TSysClientW>(
      TKvSysInfoStub::GetClient(InstallationNumber, cdoBasic), cdoBasic);
  TSysClientW& client = Keep(built, shared);
  RaiseIfException(client);
  client.SetOnDemandData(&TKvSysInfoGateWay::FetchClientData);
  return built;
}

std::unique_ptr<TSysServerW> BuildServer(const std::string& InstallationNumber,
                                         std::unique_ptr<TSysServerW>* shared) {
  auto built = std::make_unique<TSysServerW>(
      TKvSysInfoStub::GetServer(InstallationNumber, sdoBasic), sdoBasic);
  TSysServerW& server = Keep(built, shared);
  RaiseIfException(server);
  server.SetOnDemandData(&TKvSysInfoGateWay::FetchServerData);
  return built;
}

}  // namespace

TSysClientW& TKvSysInfoGateWay::GetClient(const std::string& InstallationNumber) {
  CheckNotComPlus();
  BuildClient(InstallationNumber, &Shared().Client);
  return *Shared().Client;
}

std::unique_ptr<TSysClientW> TKvSysInfoGateWay::GetClientNewInstance(
    const std::string& InstallationNumber) {
  return BuildClient(InstallationNumber, nullptr);
}

TSysServerW& TKvSysInfoGateWay::GetServer(const std::string& InstallationNumber) {
  CheckNotComPlus();
  BuildServer(InstallationNumber, &Shared().Server);
  return *Shared().Server;
}

std::unique_ptr<TSysServerW> TKvSysInfoGateWay::GetServerNewInstance(
    const std::string& InstallationNumber) {
  return BuildServer(InstallationNumber, nullptr);
}

TSysClients& TKvSysInfoGateWay::GetClients(TTypeSystem TypeSystem) {
  CheckNotComPlus();
  Build(TKvSysInfoStub::GetClients(ToEnumTypeSystem(TypeSystem)), &Shared().Clients,
        RaiseIfListException<TSysClients>);
  return *Shared().Clients;
}

std::unique_ptr<TSysClients> TKvSysInfoGateWay::GetClientsNewInstance(TTypeSystem TypeSystem) {
  return Build<TSysClients>(TKvSysInfoStub::GetClients(ToEnumTypeSystem(TypeSystem)), nullptr,
                            RaiseIfListException<TSysClients>);
}

TSysServers& TKvSysInfoGateWay::GetServers(TTypeSystem TypeSystem) {
  CheckNotComPlus();
  Build(TKvSysInfoStub::GetServers(ToEnumTypeSystem(TypeSystem)), &Shared().Servers,
        RaiseIfListException<TSysServers>);
  return *Shared().Servers;
}

std::unique_ptr<TSysServers> TKvSysInfoGateWay::GetServersNewInstance(TTypeSystem TypeSystem) {
  return Build<TSysServers>(TKvSysInfoStub::GetServers(ToEnumTypeSystem(TypeSystem)), nullptr,
                            RaiseIfListException<TSysServers>);
}

TSysPlatformServer& TKvSysInfoGateWay::GetPlatformServer() {
  CheckNotComPlus();
  Build(TKvSysInfoStub::GetPlatformServer(), &Shared().PlatformServer,
        RaiseIfException<TSysPlatformServer>);
  return *Shared().PlatformServer;
}

std::unique_ptr<TSysPlatformServer> TKvSysInfoGateWay::GetPlatformServerNewInstance() {
  return Build<TSysPlatformServer>(TKvSysInfoStub::GetPlatformServer(), nullptr,
                                   RaiseIfException<TSysPlatformServer>);
}

TSysPlatformClient& TKvSysInfoGateWay::GetPlatformClient() {
  CheckNotComPlus();
  Build(TKvSysInfoStub::GetPlatformClient(), &Shared().PlatformClient,
        RaiseIfException<TSysPlatformClient>);
  return *Shared().PlatformClient;
}

std::unique_ptr<TSysPlatformClient> TKvSysInfoGateWay::GetPlatformClientNewInstance() {
  return Build<TSysPlatformClient>(TKvSysInfoStub::GetPlatformClient(), nullptr,
                                   RaiseIfException<TSysPlatformClient>);
}

void TKvSysInfoGateWay::FetchClientData(const std::string& InstallationNumber, int DataOption,
                                        std::string& Text) {
  const TClientDataOption option =
      DataOption >= cdoServicesLocation && DataOption <= cdoExportOptions
          ? static_cast<TClientDataOption>(DataOption)
          : cdoBasic;
  Text = TKvSysInfoStub::GetClient(InstallationNumber, option);
}

void TKvSysInfoGateWay::FetchServerData(const std::string& InstallationNumber, int DataOption,
                                        std::string& Text) {
  const TServerDataOption option =
      DataOption >= sdoServicesLocation && DataOption <= sdoDictionaryConnection
          ? static_cast<TServerDataOption>(DataOption)
          : sdoBasic;
  Text = TKvSysInfoStub::GetServer(InstallationNumber, option);
}

bool TKvSysInfoGateWay::SetClient(TSysClientW& aSysClient) {
  TManagedLogFile::Write(ltAudit, "TKvSysInfoGateWay.SetClient Invocador" + ExecutableName());
  const std::string& number = aSysClient.InstallationNumber();
  const bool own = TKvSysInfoStub::SetClient(number, aSysClient.ModifiedValues());
  const bool connection =
      TKvSysInfoStub::SetClient(number, aSysClient.ConnectionInfo().ModifiedValues());
  const bool options =
      TKvSysInfoStub::SetClient(number, aSysClient.SysExpOptions().ModifiedValues());
  aSysClient.ClearModifiedValues();
  aSysClient.ConnectionInfo().ClearModifiedValues();
  aSysClient.SysExpOptions().ClearModifiedValues();
  return own && connection && options;
}

bool TKvSysInfoGateWay::SetClientCurrentUser(TSysClientW& aSysClient) {
  TManagedLogFile::Write(ltAudit,
                         "TKvSysInfoGateWay.SetClientCurrentUser Invocador" + ExecutableName());
  TCUConfig& config = aSysClient.CUConfig();
  const bool stored = TKvSysInfoStub::SetClientCurrentUser(aSysClient.InstallationNumber(),
                                                           config.ModifiedValues());
  config.ClearModifiedValues();
  return stored;
}

bool TKvSysInfoGateWay::SetServer(TSysServerW& aSysServer) {
  const bool stored =
      TKvSysInfoStub::SetServer(aSysServer.InstallationNumber(), aSysServer.ModifiedValues());
  aSysServer.ClearModifiedValues();
  return stored;
}

bool TKvSysInfoGateWay::SetPlatformServer(TSysPlatformServer& aSysPlatformServer) {
  const bool stored = TKvSysInfoStub::SetPlatformServer(aSysPlatformServer.ModifiedValues());
  aSysPlatformServer.ClearModifiedValues();
  return stored;
}

bool TKvSysInfoGateWay::SetPlatformClient(TSysPlatformClient& aSysPlatformClient) {
  const bool stored = TKvSysInfoStub::SetPlatformClient(aSysPlatformClient.ModifiedValues());
  aSysPlatformClient.ClearModifiedValues();
  return stored;
}

void TKvSysInfoGateWay::Execute(const std::string& ProcessLogicalName,
                                const std::string& InputParams, std::string& OutPutParams) {
  OutPutParams.clear();
  const TSysInfoExecute result(
      TKvSysInfoStub::Execute(ProcessLogicalName, InputParams, OutPutParams));
  RaiseIfException(result);
}

void TKvSysInfoGateWay::InterrupServices() { TKvSysInfoStub::InterruptServices(); }

void TKvSysInfoGateWay::ReleaseServices() { TKvSysInfoStub::ReleaseServices(); }

bool TKvSysInfoGateWay::ServicesInterruped() { return TKvSysInfoStub::ServicesInterruped(); }

void TKvSysInfoGateWay::FreeSharedInstances() { Shared() = TSharedInstances{}; }

}  // namespace kv
