// Fuzz target: any bytes as a decrypted request to the system-information
// service (header, inflation, names, parameters, dispatch), and as a cipher
// text under the channel key. The invoker must answer every input with a
// message it can read back itself; decryption may only refuse with
// EROInvalidMessage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sysinfo/Lib_SysInfo_Intf.h"

namespace {

// Answers every operation with fixed values.
class TFixedService : public kv::ISvr_SysInfo, public kv::ISvc_SysAdmin {
 public:
  kv::AnsiString GetServers(int32_t) override { return "1"; }
  kv::AnsiString GetClients(int32_t) override { return "1"; }
  kv::AnsiString GetServer(const kv::AnsiString&, int32_t) override { return "A=1"; }
  kv::AnsiString GetClient(const kv::AnsiString&, const kv::AnsiString&, int32_t) override {
    return "A=1";
  }
  bool SetClient(const kv::AnsiString&, const kv::AnsiString&, const kv::AnsiString&) override {
    return true;
  }
  bool SetServer(const kv::AnsiString&, const kv::AnsiString&, const kv::AnsiString&) override {
    return true;
  }
  bool SetClientCurrentUser(const kv::AnsiString&, const kv::AnsiString&,
                            const kv::AnsiString&) override {
    return true;
  }
  std::string Execute(const std::string&, const std::string& in, std::string& out) override {
    out = in;
    return "R=1";
  }
  kv::AnsiString GetPlatformServer() override { return "P=1"; }
  bool SetPlatformServer(const kv::AnsiString&) override { return true; }
  kv::AnsiString GetPlatformClient() override { return "P=1"; }
  bool SetPlatformClient(const kv::AnsiString&) override { return true; }
  bool GetServices(kv::ServiceList& l) override {
    l.Add().Name = "S";
    return true;
  }
  void InterruptServices() override {}
  void ReleaseServices() override {}
  bool ServicesInterrupted() override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TFixedService service;
  const std::string response = kv::InvokeSysInfoRequest(bytes, service, service, 1 << 20);
  kv::TROBinMessage back;
  back.Load(response);  // our own answer always reads back

  static const kv::TRODesKey key("7E3B5C92F4A61E08B7C2E95A3F60D41B");
  try {
    key.Decrypt(bytes);
  } catch (const kv::EROInvalidMessage&) {
  }
  return 0;
}
