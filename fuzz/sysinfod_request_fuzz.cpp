// Fuzz target: any bytes as a decrypted request to kvsysinfod's service,
// answered by the service itself over a real records file. Every input must
// get an answer that reads back as a message, and the records file must
// stay one the service can load again.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "peers/sysinfod/uSysInfoService.h"

namespace {

const char* const kRecords =
    "[Server:S1]\nPlataformaServer=ORBEL<S>\nServerSystemDir=/srv/s1<S>\n"
    "DictionaryCnxnStr=Data Source=x<S>\n{2F4ABA46-AF9D-4CFE-8F6B-AE86E5DDB747}=m:1\n"
    "[Client:0001]\nPlataformaCliente=VELMO<S>\nDescription=Puesto<S>\nExpOption0=COM_Classname=E."
    "U\n"
    "[ClientUser:0001:ana]\nUltimoAccesoEmpresa=1<S>\n"
    "[PlatformServer]\nSocketPort=211<N>\n[PlatformClient]\nCommonFiles=/c<S>\n";

// A private folder for the records and the log, removed at exit.
struct TFolder {
  std::string Path;
  TFolder() {
    char tmpl[] = "/tmp/kvfuzz-XXXXXX";
    Path = std::string(mkdtemp(tmpl)) + "/";
    std::ofstream(Path + "registry.ini")
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User "
           "Shell "
           "Folders]\nCommon AppData="
        << Path << "\n";
    setenv("KV_REGISTRY", (Path + "registry.ini").c_str(), 1);
  }
  ~TFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFolder folder;
  const std::string records = folder.Path + "records";
  std::filesystem::remove(records);
  std::ofstream(records) << kRecords;
  std::filesystem::permissions(
      records, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  kv::peers::TSysInfoStore store(records);
  kv::peers::TSysInfoService service(store);
  const std::string request(reinterpret_cast<const char*>(data), size);
  const std::string response = kv::InvokeSysInfoRequest(request, service, service, 1 << 20);
  kv::TROBinMessage back;
  back.Load(response);                      // our own answer always reads back
  kv::peers::TSysInfoStore again(records);  // raises if the file went bad
  return 0;
}
