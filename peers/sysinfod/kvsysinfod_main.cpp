// kvsysinfod: the stand-in for the installation's system-information service.
//
//   kvsysinfod [--settings FILE] [--address ADDR] [--port N]
//
// Serves the service interfaces on ADDR:N (default: the settings file's, or
// 127.0.0.1:9097) until SIGTERM or SIGINT, and publishes its state as the
// service "KvSysInfoService" (platform/win/services.h). Once listening it
// prints one line, "kvsysinfod listening on ADDR port N", on standard output
// (with --port 0 the port is the free one the system chose).
//
// Exits 0 after a clean stop, 1 when it cannot start, 2 on bad arguments.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "log/uKvWriteToLog.h"
#include "peers/common/uPeerServer.h"
#include "peers/sysinfod/uSysInfoService.h"
#include "platform/env.h"
#include "platform/sysutils.h"
#include "platform/win/services.h"
#include "sysinfo/uKvSysInfoStub.h"

namespace {

const char* const kUsage =
    "usage: kvsysinfod [--settings FILE] [--address ADDR] [--port N]\n"
    "\n"
    "  --settings FILE  the service's settings file (default: $KV_SYSINFOD_SETTINGS,\n"
    "                   else /etc/korvex/kvsysinfod.ini; a missing file gives the\n"
    "                   defaults); see the README\n"
    "  --address ADDR   listen address (default: the settings file's, else 127.0.0.1)\n"
    "  --port N         listen port, 0 for a free one (default: the settings\n"
    "                   file's, else 9097)\n"
    "  --help           this text\n"
    "\n"
    "Publishes its state in $KV_RUN_DIR (default /run/korvex). Stops cleanly on\n"
    "SIGTERM or SIGINT.\n";

kv::peers::TSysInfoServer* gServer = nullptr;

extern "C" void OnStopSignal(int) {
  if (gServer) gServer->Stop();
}

void Publish(uint32_t state) { kv::WriteServiceState(kv::TKvSysInfoStub::kServiceName, state); }

}  // namespace

int main(int argc, char** argv) {
  const auto [settingsPath, address, port] = kv::peers::ParseServerArguments(
      argc, argv, "kvsysinfod", kUsage, "KV_SYSINFOD_SETTINGS", "/etc/korvex/kvsysinfod.ini");

  bool published = false;
  try {
    auto settings = kv::peers::TSysInfoServiceSettings::LoadFromFile(settingsPath);
    if (!address.empty()) settings.Address = address;
    if (port >= 0) settings.Port = port;
    Publish(kv::SERVICE_START_PENDING);
    published = true;
    kv::peers::TSysInfoStore store(settings.StoreFile);
    kv::peers::TSysInfoService service(store);
    kv::peers::TSysInfoServer server(settings, service, kv::SysInfoChannelKey());
    server.Start();
    gServer = &server;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    Publish(kv::SERVICE_RUNNING);
    std::cout << "kvsysinfod listening on " << settings.Address << " port " << server.Port()
              << std::endl;
    server.Run();
    gServer = nullptr;
    Publish(kv::SERVICE_STOP_PENDING);
  } catch (const std::exception& e) {
    gServer = nullptr;
    kv::TManagedLogFile::Write(kv::ltFail, std::string("kvsysinfod: ") + e.what());
    std::cerr << "kvsysinfod: " << e.what() << "\n";
    try {
      if (published) Publish(kv::SERVICE_STOPPED);
    } catch (...) {
    }
    return 1;
  }
  try {
    Publish(kv::SERVICE_STOPPED);
  } catch (const std::exception& e) {
    std::cerr << "kvsysinfod: " << e.what() << "\n";
  }
  kv::TManagedLogFile::Write(kv::ltForced, "kvsysinfod stopped");
  return 0;
}
