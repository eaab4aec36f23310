/*
 * Translates proxy settings between loose texts, net::ProxyConfig and the dictionary kept as a
 * preference. Settings are first reduced to a mode, then built into a ProxyConfig and written out
 * by ProxyConfigToPrefValue. ProxyConfigFromPrefValue goes the other way and refuses what it
 * cannot interpret, which ReadProxyConfig turns into a direct connection.
 */
#include "engine/browser/prefs/proxy_prefs.h"

#include "engine/browser/prefs/pref_registry.h"
#include "engine/browser/prefs/pref_service.h"

namespace engine {

void RegisterProxyPrefs(PrefRegistry* registry) { registry->RegisterDictionaryPref(kProxyPrefName); }

void RegisterNetworkLocalStatePrefs(PrefRegistry* registry) {
  registry->RegisterBooleanPref(kBuiltInDnsClientPrefName, false);
}

namespace {
// The position of a text is its ProxyPrefMode number, so both orders must change together:
// "pac_script" at index 2 is kProxyPrefPacScript.
constexpr std::string_view kProxyModeTexts[] = {"direct", "auto_detect", "pac_script", "fixed_servers", "system"};
}  // namespace

bool ParseProxyPrefMode(std::string_view text, int32_t* mode) {
  for (size_t i = 0; i < std::size(kProxyModeTexts); ++i) {
    if (kProxyModeTexts[i] == text) {
      *mode = static_cast<int32_t>(i);
      return true;
    }
  }
  // `mode` is left untouched here, so a caller's initial value survives a failed parse.
  return false;
}

std::optional<Json::Value> ProxyPrefValueFromSettings(const std::optional<std::string>& mode_text,
                                                      const std::string& pac_url, const std::string& rules,
                                                      const std::string& bypass_rules) {
  // Stays in force when neither a mode nor a script URL is given, even if the rules are empty.
  int32_t mode = kProxyPrefFixedServers;
  if (mode_text) {
    // A given mode text decides alone: with "direct", a script URL or rules passed beside it are
    // ignored.
    if (!ParseProxyPrefMode(*mode_text, &mode)) return std::nullopt;
  } else if (!pac_url.empty()) {
    mode = kProxyPrefPacScript;
  }
  switch (mode) {
    case kProxyPrefPacScript:
      return ProxyConfigToPrefValue(net::ProxyConfig::PacScript(pac_url, /*mandatory=*/true));
    case kProxyPrefFixedServers:
      return ProxyConfigToPrefValue(net::ProxyConfig::FixedServers(rules, bypass_rules));
    default:
      return ProxyPrefValueForMode(mode);
  }
}

Json::Value ProxyPrefValueForMode(int32_t mode) {
  switch (mode) {
    case kProxyPrefDirect:
      return ProxyConfigToPrefValue(net::ProxyConfig::Direct());
    case kProxyPrefAutoDetect:
      return ProxyConfigToPrefValue(net::ProxyConfig::AutoDetect());
    default:
      // Covers "system" and unknown numbers, but also the script and fixed-server modes, whose
      // parameters this function does not have.
      return Json::Value(Json::objectValue);
  }
}

Json::Value ProxyConfigToPrefValue(const net::ProxyConfig& config) {
  Json::Value value(Json::objectValue);
  switch (config.mode) {
    case net::ProxyConfig::Mode::kDirect:
      value["mode"] = "direct";
      break;
    case net::ProxyConfig::Mode::kPacScript:
      value["mode"] = "pac_script";
      value["pac_url"] = config.pac_url;
      value["pac_mandatory"] = config.pac_mandatory;
      break;
    case net::ProxyConfig::Mode::kAutoDetect:
      value["mode"] = "auto_detect";
      break;
    case net::ProxyConfig::Mode::kFixedServers:
      value["mode"] = "fixed_servers";
      value["server"] = config.servers;
      value["bypass_list"] = config.bypass_list;
      break;
  }
  return value;
}

std::optional<net::ProxyConfig> ProxyConfigFromPrefValue(const Json::Value& value) {
  if (!value.isObject()) return std::nullopt;
  const Json::Value* mode = value.find("mode", "mode" + 4);
  if (!mode || !mode->isString()) return std::nullopt;
  // Tells an absent field from a wrong one: a missing "server" reads as empty text, while
  // "server": 5 gives nullopt and the whole dictionary is refused.
  auto text = [&](const char* key) -> std::optional<std::string> {
    const Json::Value* field = value.find(key, key + std::char_traits<char>::length(key));
    if (!field) return std::string();
    if (!field->isString()) return std::nullopt;
    return field->asString();
  };
  const std::string& name = mode->asString();
  if (name == "direct") return net::ProxyConfig::Direct();
  if (name == "auto_detect") return net::ProxyConfig::AutoDetect();
  if (name == "pac_script") {
    std::optional<std::string> url = text("pac_url");
    const Json::Value* mandatory = value.find("pac_mandatory", "pac_mandatory" + 13);
    if (!url || (mandatory && !mandatory->isBool())) return std::nullopt;
    // An absent "pac_mandatory" counts as false; one that is not a boolean was refused above.
    return net::ProxyConfig::PacScript(*url, mandatory && mandatory->asBool());
  }
  if (name == "fixed_servers") {
    std::optional<std::string> servers = text("server");
    std::optional<std::string> bypass = text("bypass_list");
    if (!servers || !bypass) return std::nullopt;
    return net::ProxyConfig::FixedServers(*servers, *bypass);
  }
  return std::nullopt;
}

net::ProxyConfig ReadProxyConfig(const PrefService& prefs) {
  // An empty dictionary, which has no "mode", ends up here as direct, and so does a malformed one.
  return ProxyConfigFromPrefValue(prefs.GetDict(kProxyPrefName)).value_or(net::ProxyConfig::Direct());
}

}  // namespace engine
