/*
 * Turns each row's switches into a command line and compares the whole derived proxy
 * configuration. The rows rank direct first, then script URL, detection and server list; a bypass
 * list on its own decides nothing.
 */
#include "runtime/browser/proxy_switches.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace runtime {
namespace {

using Mode = ProxyConfig::Mode;

TEST(ProxySwitchesTest, TheFirstDecidingSwitchWins) {
  using Switches = std::vector<std::pair<const char*, const char*>>;
  // Being present is what decides: an empty script URL still yields kPacScript, and the value
  // given to the direct switch leaves no trace in the result.
  const struct {
    Switches switches;
    std::optional<ProxyConfig> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{{kProxyBypassSwitch, "localhost"}}, std::nullopt},
      {{{kProxyDirectSwitch, "ignored"}, {kProxyScriptUrlSwitch, "http://pac"}, {kProxyDetectSwitch, ""}},
       ProxyConfig{Mode::kDirect}},
      {{{kProxyScriptUrlSwitch, "http://pac/x.pac"}, {kProxyDetectSwitch, ""}, {kProxyServersSwitch, "a:1"}},
       ProxyConfig{Mode::kPacScript, "http://pac/x.pac"}},
      {{{kProxyScriptUrlSwitch, ""}}, ProxyConfig{Mode::kPacScript, ""}},
      {{{kProxyDetectSwitch, "x"}, {kProxyServersSwitch, "a:1"}}, ProxyConfig{Mode::kAutoDetect}},
      {{{kProxyServersSwitch, "a:1;b:2"}, {kProxyBypassSwitch, "*.local,<local>"}},
       ProxyConfig{Mode::kFixedServers, "", false, "a:1;b:2", "*.local,<local>"}},
      {{{kProxyServersSwitch, "a:1"}}, ProxyConfig{Mode::kFixedServers, "", false, "a:1", ""}},
  };
  for (const auto& c : cases) {
    base::CommandLine command_line(base::CommandLine::NO_PROGRAM);
    std::string described;
    for (const auto& [name, value] : c.switches) {
      command_line.AppendSwitch(name, value);
      // Rows have no names, so a failure prints its switches instead.
      described += std::string(name) + "=" + value + " ";
    }
    EXPECT_EQ(ProxyConfigFromSwitches(command_line), c.expected) << described;
  }
}

}  // namespace
}  // namespace runtime
