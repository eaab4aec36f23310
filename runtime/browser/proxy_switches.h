// The proxy configuration given on the command line. The first of these switches present decides:
// a direct connection, a proxy auto-config script (its URL may be empty), automatic detection,
// then fixed servers with the bypass list. The bypass list alone gives nothing.
#ifndef BRONTILE_RUNTIME_BROWSER_PROXY_SWITCHES_H_
#define BRONTILE_RUNTIME_BROWSER_PROXY_SWITCHES_H_

#include <optional>
#include <string>

#include "base/command_line.h"

namespace runtime {

inline constexpr char kProxyDirectSwitch[] = "proxy-direct";
inline constexpr char kProxyScriptUrlSwitch[] = "proxy-script-url";
inline constexpr char kProxyDetectSwitch[] = "proxy-detect";
inline constexpr char kProxyServersSwitch[] = "proxy-servers";
inline constexpr char kProxyBypassSwitch[] = "proxy-bypass";

struct ProxyConfig {
  enum class Mode { kDirect, kPacScript, kAutoDetect, kFixedServers };
  Mode mode = Mode::kDirect;
  std::string pac_url;        // kPacScript
  bool pac_mandatory = false;  // kPacScript
  std::string servers;        // kFixedServers
  std::string bypass_list;    // kFixedServers
  bool operator==(const ProxyConfig&) const = default;
};

// The configuration the switches ask for; none when no deciding switch is present.
std::optional<ProxyConfig> ProxyConfigFromSwitches(const base::CommandLine& command_line);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_PROXY_SWITCHES_H_
