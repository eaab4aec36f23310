/*
 * Turns the proxy switches into one configuration and, for the current process, writes it to a
 * preference store.
 */
#include "runtime/browser/proxy_switches.h"

#include "engine/browser/prefs/pref_store.h"
#include "engine/browser/prefs/proxy_prefs.h"

namespace runtime {

std::optional<ProxyConfig> ProxyConfigFromSwitches(const base::CommandLine& command_line) {
  ProxyConfig config;
  // The order of the tests is the precedence: with both the direct and the servers switch given,
  // the mode is kDirect and the server list is not read.
  if (command_line.HasSwitch(kProxyDirectSwitch)) {
    config.mode = ProxyConfig::Mode::kDirect;
  } else if (command_line.HasSwitch(kProxyScriptUrlSwitch)) {
    config.mode = ProxyConfig::Mode::kPacScript;
    config.pac_url = command_line.GetSwitchValue(kProxyScriptUrlSwitch);
  } else if (command_line.HasSwitch(kProxyDetectSwitch)) {
    config.mode = ProxyConfig::Mode::kAutoDetect;
  } else if (command_line.HasSwitch(kProxyServersSwitch)) {
    config.mode = ProxyConfig::Mode::kFixedServers;
    config.servers = command_line.GetSwitchValue(kProxyServersSwitch);
    config.bypass_list = command_line.GetSwitchValue(kProxyBypassSwitch);
  } else {
    return std::nullopt;
  }
  return config;
}

void ApplyProxySwitches(engine::WriteablePrefStore* store) {
  if (!store) return;
  std::optional<ProxyConfig> config = ProxyConfigFromSwitches(*base::CommandLine::ForCurrentProcess());
  // Returning here leaves a stored proxy preference as it is, instead of overwriting it with a
  // default configuration.
  if (!config) return;
  store->SetValue(engine::kProxyPrefName, engine::ProxyConfigToPrefValue(*config),
                  engine::WriteablePrefStore::kDefaultWriteFlags);
}

}  // namespace runtime
