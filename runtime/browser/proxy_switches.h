// The proxy configuration given on the command line. The first of these switches present decides:
// a direct connection, a proxy auto-config script (its URL may be empty), automatic detection,
// then fixed servers with the bypass list. The bypass list alone gives nothing.
#ifndef BRONTILE_RUNTIME_BROWSER_PROXY_SWITCHES_H_
#define BRONTILE_RUNTIME_BROWSER_PROXY_SWITCHES_H_

#include <optional>
#include <string>

#include "base/command_line.h"
#include "net/proxy/proxy_config.h"

namespace engine {
class WriteablePrefStore;
}

namespace runtime {

inline constexpr char kProxyDirectSwitch[] = "proxy-direct";
inline constexpr char kProxyScriptUrlSwitch[] = "proxy-script-url";
inline constexpr char kProxyDetectSwitch[] = "proxy-detect";
inline constexpr char kProxyServersSwitch[] = "proxy-servers";
inline constexpr char kProxyBypassSwitch[] = "proxy-bypass";

using ProxyConfig = net::ProxyConfig;

// The configuration the switches ask for; none when no deciding switch is present.
std::optional<ProxyConfig> ProxyConfigFromSwitches(const base::CommandLine& command_line);

// Stores the configuration the process's switches ask for in `store` under the proxy preference
// (replacing what was there); nothing when `store` is null or no deciding switch is present.
void ApplyProxySwitches(engine::WriteablePrefStore* store);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_PROXY_SWITCHES_H_
