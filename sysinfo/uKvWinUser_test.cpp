#include "sysinfo/uKvWinUser.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace kv {
namespace {

TEST(TerminalName, IsTheComputerAndItsRemoteSession) {
  const struct {
    const char* host;
    std::optional<std::string> session, winstation;
    const char* want;
  } cases[] = {
      {"pc-sueldos", "Console", "RDP-Tcp#1", "PC-SUELDOS"},
      {"pc01", "console", std::nullopt, "PC01"},
      {"pc01", std::nullopt, "RDP-Tcp#5", "PC01{RDP-Tcp#5}"},
      {"pc01", "", "RDP-Tcp#5", "PC01{RDP-Tcp#5}"},
      {"pc01", "RDP-Tcp#2", "x", "PC01{RDP-Tcp#2}"},
      {"nomina.metalurgica.com.ar", std::nullopt, std::nullopt, "NOMINA"},
      {"servidor-de-sueldos-central", std::nullopt, std::nullopt, "SERVIDOR-DE-SUE"},
  };
  for (const auto& c : cases) {
    test::FakeEnv env;
    env.SetHostName(c.host);
    env.SetVariable("SESSIONNAME", c.session);
    env.SetVariable("WINSTATIONNAME", c.winstation);
    ScopedEnv scoped(env);
    EXPECT_EQ(GetTerminalName(), c.want) << c.host;
  }
}

}  // namespace
}  // namespace kv
