// kvappserver: the stand-in for the product's application server.
//
//   kvappserver [--settings FILE] [--address ADDR] [--port N]
//
// Serves the data block protocol on ADDR:N (default: the settings file's, or
// 127.0.0.1:211) until SIGTERM or SIGINT. Once listening it prints one line,
// "kvappserver listening on ADDR port N", on standard output (with --port 0
// the port is the free one the system chose).
//
// Exits 0 after a clean stop, 1 when it cannot start, 2 on bad arguments.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "log/uKvWriteToLog.h"
#include "peers/common/uPeerServer.h"
#include "peers/appserver/uAppServer.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/sysutils.h"

namespace {

const char* const kUsage =
    "usage: kvappserver [--settings FILE] [--address ADDR] [--port N]\n"
    "\n"
    "  --settings FILE  the server's settings file (default: $KV_APPSERVER_SETTINGS,\n"
    "                   else /etc/korvex/kvappserver.ini); see the README\n"
    "  --address ADDR   listen address (default: the settings file's, else 127.0.0.1)\n"
    "  --port N         listen port, 0 for a free one (default: the settings\n"
    "                   file's, else 211)\n"
    "  --help           this text\n"
    "\n"
    "Stops cleanly on SIGTERM or SIGINT.\n";

kv::peers::TAppServer* gServer = nullptr;

extern "C" void OnStopSignal(int) {
  if (gServer) gServer->Stop();
}

}  // namespace

int main(int argc, char** argv) {
  // Every client is served on a thread of its own, and each call builds and
  // frees a recordset: freed memory is kept for the next call.
  kv::KeepFreedMemory();
  const auto [settingsPath, address, port] = kv::peers::ParseServerArguments(
      argc, argv, "kvappserver", kUsage, "KV_APPSERVER_SETTINGS", "/etc/korvex/kvappserver.ini");

  try {
    auto settings = std::make_shared<kv::peers::TAppServerSettings>(
        kv::peers::TAppServerSettings::LoadFromFile(settingsPath));
    if (!address.empty()) settings->Address = address;
    if (port >= 0) settings->Port = port;
    kv::peers::RegisterVelmoSession(settings);
    kv::peers::RegisterDataServer(settings);
    kv::peers::TAppServer server(*settings);
    server.Start();
    gServer = &server;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::cout << "kvappserver listening on " << settings->Address << " port " << server.Port()
              << std::endl;
    server.Run();
    gServer = nullptr;
    return 0;
  } catch (const std::exception& e) {
    kv::TManagedLogFile::Write(kv::ltFail, std::string("kvappserver: ") + e.what());
    std::cerr << "kvappserver: " << e.what() << "\n";
    return 1;
  }
}
