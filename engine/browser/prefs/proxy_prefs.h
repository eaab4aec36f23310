// The proxy configuration as a preference: one dictionary under kProxyPrefName,
//   {"mode": "direct"}
//   {"mode": "pac_script", "pac_url": <text>, "pac_mandatory": <bool>}
//   {"mode": "auto_detect"}
//   {"mode": "fixed_servers", "server": <proxy rules>, "bypass_list": <bypass rules>}
// and the registered default {} ("system": nothing configured, connections go direct).
#ifndef BRONTILE_ENGINE_BROWSER_PREFS_PROXY_PREFS_H_
#define BRONTILE_ENGINE_BROWSER_PREFS_PROXY_PREFS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

#include "net/proxy/proxy_config.h"

namespace engine {

class PrefRegistry;
class PrefService;

inline constexpr char kProxyPrefName[] = "proxy";
// A boolean of the network layer kept in the local state: whether host names are looked up by
// the network layer's own DNS client rather than the system's resolver.
inline constexpr char kBuiltInDnsClientPrefName[] = "network.built_in_dns_client";

// The proxy component's preferences (every service that configures a network context).
void RegisterProxyPrefs(PrefRegistry* registry);
// The network layer's process-wide preferences (the local state only).
void RegisterNetworkLocalStatePrefs(PrefRegistry* registry);

// The proxy modes by their preference texts.
enum ProxyPrefMode : int32_t {
  kProxyPrefDirect = 0,
  kProxyPrefAutoDetect = 1,
  kProxyPrefPacScript = 2,
  kProxyPrefFixedServers = 3,
  kProxyPrefSystem = 4,
};
// "direct", "auto_detect", "pac_script", "fixed_servers", "system"; false for anything else.
bool ParseProxyPrefMode(std::string_view text, int32_t* mode);
// The preference of a mode without parameters; {} for "system" (the registered default).
Json::Value ProxyPrefValueForMode(int32_t mode);

Json::Value ProxyConfigToPrefValue(const net::ProxyConfig& config);
// The preference an application's proxy settings ask for: the mode of `mode_text` when given (none
// when it names no mode), else a mandatory script configuration when `pac_url` is not empty, else
// fixed servers from the rules.
std::optional<Json::Value> ProxyPrefValueFromSettings(const std::optional<std::string>& mode_text,
                                                      const std::string& pac_url, const std::string& rules,
                                                      const std::string& bypass_rules);
// Nothing for the default, an unknown mode or a dictionary missing what its mode needs.
std::optional<net::ProxyConfig> ProxyConfigFromPrefValue(const Json::Value& value);
// The configuration the service holds now; direct when it holds none.
net::ProxyConfig ReadProxyConfig(const PrefService& prefs);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PREFS_PROXY_PREFS_H_
