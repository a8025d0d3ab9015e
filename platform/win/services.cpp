#include "platform/win/services.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "platform/exception.h"
#include "platform/fileutils.h"
#include "platform/sysutils.h"
#include "platform/text.h"

namespace kv {

namespace {

const struct {
  uint32_t State;
  const char* Word;
} kWords[] = {
    {SERVICE_STOPPED, "Stopped"},
    {SERVICE_START_PENDING, "StartPending"},
    {SERVICE_STOP_PENDING, "StopPending"},
    {SERVICE_RUNNING, "Running"},
    {SERVICE_CONTINUE_PENDING, "ContinuePending"},
    {SERVICE_PAUSE_PENDING, "PausePending"},
    {SERVICE_PAUSED, "Paused"},
};

bool ProcessExists(int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  // EPERM: it exists, under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string ServiceStateFolder() {
  const std::string dir = Env::Current().GetVariable("KV_RUN_DIR").value_or("");
  return IncludeTrailingPathDelimiter(dir.empty() ? "/run/korvex" : dir);
}

std::string ServiceStateFile(const std::string& serviceName) {
  return ServiceStateFolder() + serviceName + ".state";
}

std::string ServiceStateWord(uint32_t state) {
  for (const auto& w : kWords)
    if (w.State == state) return w.Word;
  return {};
}

std::optional<uint32_t> QueryServiceState(const std::string& serviceName) {
  const auto file = ReadRegularFile(ServiceStateFile(serviceName));
  if (!file) return std::nullopt;
  const auto lines = SplitLines(file->Bytes);
  const std::string word = Trim(ValueOf(lines, "State"));
  uint32_t state = 0;
  for (const auto& w : kWords)
    if (SameText(word, w.Word)) state = w.State;
  if (state != SERVICE_STOPPED && !ProcessExists(StrToInt64Def(Trim(ValueOf(lines, "Pid")), 0)))
    return SERVICE_STOPPED;
  return state;
}

void WriteServiceState(const std::string& serviceName, uint32_t state) {
  const std::string folder = ServiceStateFolder();
  if (!DirectoryExists(folder)) {
    if (::mkdir(folder.c_str(), 0755) == 0)
      ::chmod(folder.c_str(), 0755);  // readable by every client, whatever the umask
    else if (errno != EEXIST)
      throw EInOutError("No se puede crear la carpeta " + folder + ": " + std::strerror(errno));
  }
  const std::string path = ServiceStateFile(serviceName);
  WriteFileBytes(path, "Pid=" + IntToStr(::getpid()) + "\nState=" + ServiceStateWord(state) + "\n");
  ::chmod(path.c_str(), 0644);
}

}  // namespace kv
