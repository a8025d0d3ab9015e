#include "sysinfo/uKvWinUser.h"

#include "platform/env.h"
#include "platform/text.h"

namespace kv {

std::string GetTerminalName() {
  Env& env = Env::Current();
  std::string name = env.HostName();
  name = UpperCase(name.substr(0, name.find('.')).substr(0, 15));
  std::string session = env.GetVariable("SESSIONNAME").value_or("");
  if (session.empty()) session = env.GetVariable("WINSTATIONNAME").value_or("");
  if (!session.empty() && UpperCase(session) != "CONSOLE") name += "{" + session + "}";
  return name;
}

}  // namespace kv
