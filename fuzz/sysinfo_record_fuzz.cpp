// Fuzz target: any bytes as a record text of the system-information service,
// taken in by every record kind, read through every property and view, and
// written back. Conversion errors of typed values are the records' contract;
// anything else escaping, or a text that does not survive being given out
// and taken in again, aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/exception.h"
#include "platform/text.h"
#include "sysinfo/uKvSysInfoGW.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "record invariant broken: %s\n", what);
  std::abort();
}

// Runs a read that may meet a value that does not convert.
template <class F>
void Read(F f) {
  try {
    f();
  } catch (const kv::EConvertError&) {
  }
}

void ReadServer(kv::TSysServer& s) {
  s.Category(), s.CommonDir(), s.CompUserInteract(), s.CompUseRol(), s.ConfigDir();
  s.ConnectionStream(), s.CountryCode(), s.Description(), s.DictionaryCnxnStr();
  s.HotFixNumber(), s.MonoUser(), s.IsOrbel(), s.ShareUpdateFolder();
  Read([&] { s.Port(); });
  s.SysServiceLocation().Monitoring();
}

void ReadClient(kv::TSysClient& c) {
  c.AdmGral(), c.Category(), c.Platform(), c.DictionaryCnxnStr();
  Read([&] { c.AdminExist(); });
  Read([&] { c.Events(); });
  Read([&] { c.UpdateExpress(); });
  Read([&] { c.ConnectionInfo().UniqueConnection(); });
  Read([&] { c.ConnectionInfo().DataPort(); });
  Read([&] { c.CUConfig().ShowMenuImage(); });
  c.CUConfig().User();
  kv::TSysExpOptions& options = c.SysExpOptions();
  for (int i = 0; i < options.Count(); ++i) options.SysExpOption(i).COM_Classname();
  const int before = options.Count();
  options.Add("Kv.Fuzz");
  if (options.Count() < before || options.Count() > before + 1) Fail("Add changed the count");
  if (!options.Exists("KV.FUZZ")) Fail("an added option is not found");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Given out and taken in again, a record keeps its lines.
  kv::TSysInfo record(text);
  if (kv::TSysInfo(record.Text()).Lines() != record.Lines()) Fail("text round trip");
  if (kv::TSysInfo::MergeSysInfo(text, "") != record.Text()) Fail("merge of nothing");
  record.HasException();

  // The first line's key and the rest of the input as values written back.
  const std::string key = [&] {
    std::string k = kv::SplitLines(text).empty() ? "" : kv::SplitLines(text).front();
    k = k.substr(0, k.find('='));
    return k.empty() ? std::string("K") : k;
  }();
  const std::string binary = kv::AnsiToUtf8(text);
  record.WriteBinary(key, binary);
  if (record.ReadBinary(key, "") != binary) Fail("binary round trip");
  const int32_t number = static_cast<int32_t>(size * 2654435761u);
  record.WriteInteger(key, number);
  if (record.ReadInteger(key, 0) != number) Fail("integer round trip");

  // Every record kind over the text, with a handler that answers with the
  // text itself (merged into the record's own lines).
  const kv::TOnDemandData echo = [&](const std::string&, int, std::string& out) { out = text; };
  kv::TSysServerW server(text, kv::sdoBasic);
  server.SetOnDemandData(echo);
  ReadServer(server);
  kv::TSysClientW client(text, kv::cdoBasic);
  client.SetOnDemandData(echo);
  ReadClient(client);
  kv::TSysClient local(text, kv::cdoBasic);
  ReadClient(local);

  kv::TSysPlatformClient platform(text);
  platform.CommonFilesKorvexShared();
  kv::TSysInfoExecute execute(text);
  execute.Result().AsString();
  kv::TSysServers servers(text);
  servers.ThereIsException();
  servers.ExceptionText();
  return 0;
}
