// kvsysinfo: reads the installation's records through the system-information
// gateway, as the framework does, and prints them.
//
//   kvsysinfo server|client NUMBER
//   kvsysinfo servers|clients
//   kvsysinfo platform-server|platform-client
//
// Prints the record's lines (the list's installation numbers) and exits 0;
// prints the service's message and exits 1 when the read fails; exits 2 on
// bad arguments.
#include <iostream>
#include <string>

#include "sysinfo/uKvSysInfoGW.h"

namespace {

const char* const kUsage =
    "usage: kvsysinfo server|client NUMBER\n"
    "       kvsysinfo servers|clients\n"
    "       kvsysinfo platform-server|platform-client\n";

void Print(const kv::TSysInfoLines& lines) {
  for (const auto& l : lines) std::cout << l << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const bool numbered = what == "server" || what == "client";
  if (argc != (numbered ? 3 : 2)) {
    std::cerr << kUsage;
    return 2;
  }
  using kv::TKvSysInfoGateWay;
  try {
    if (what == "server")
      Print(TKvSysInfoGateWay::GetServerNewInstance(argv[2])->Lines());
    else if (what == "client")
      Print(TKvSysInfoGateWay::GetClientNewInstance(argv[2])->Lines());
    else if (what == "servers")
      Print(TKvSysInfoGateWay::GetServersNewInstance(kv::tsBoth)->Servers());
    else if (what == "clients")
      Print(TKvSysInfoGateWay::GetClientsNewInstance(kv::tsBoth)->Clients());
    else if (what == "platform-server")
      Print(TKvSysInfoGateWay::GetPlatformServerNewInstance()->Lines());
    else if (what == "platform-client")
      Print(TKvSysInfoGateWay::GetPlatformClientNewInstance()->Lines());
    else {
      std::cerr << kUsage;
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "kvsysinfo: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
