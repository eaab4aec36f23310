#include "net/dns/doh_server_config.h"

#include <map>
#include <set>

#include "base/logging.h"
#include "net/base/uri_template.h"
#include "net/base/url_host.h"

namespace net::dns {
namespace {

// Stands for the encoded query while a template is checked: 20 characters that survive host
// canonicalisation unchanged, so that finding it in the host shows the variable reached the host.
constexpr std::string_view kPlaceholder = "dnsqueryplaceholder0";
static_assert(kPlaceholder.size() == 20);

constexpr char kTemplateKey[] = "template";
constexpr char kEndpointsKey[] = "endpoints";
constexpr char kAddressesKey[] = "addresses";

}  // namespace

DohTemplateValidation ValidateDohTemplate(std::string_view server_template) {
  std::string expanded;
  std::set<std::string> vars_found;
  const std::map<std::string, std::string> parameters = {{"dns", std::string(kPlaceholder)}};
  if (!ExpandUriTemplate(server_template, parameters, &expanded, &vars_found)) return {};
  auto url = ParseUrl(expanded);
  if (!url || url->scheme != "https") return {};
  if (url->host.find(kPlaceholder) != std::string::npos) return {};
  return {.valid = true, .use_post = !vars_found.contains("dns")};
}

DohServerConfig::DohServerConfig(std::string server_template, bool use_post, EndpointGroups endpoints)
    : server_template_(std::move(server_template)), use_post_(use_post), endpoints_(std::move(endpoints)) {}

DohServerConfig::DohServerConfig(DohServerConfig&& other) noexcept
    : server_template_(std::move(other.server_template_)),
      use_post_(other.use_post_),
      endpoints_(std::move(other.endpoints_)) {
  other.server_template_.clear();
  other.use_post_ = false;
  other.endpoints_.clear();
}

DohServerConfig& DohServerConfig::operator=(DohServerConfig&& other) noexcept {
  if (this == &other) return *this;
  server_template_ = std::move(other.server_template_);
  use_post_ = other.use_post_;
  endpoints_ = std::move(other.endpoints_);
  other.server_template_.clear();
  other.use_post_ = false;
  other.endpoints_.clear();
  return *this;
}

std::optional<DohServerConfig> DohServerConfig::Parse(std::string server_template, EndpointGroups endpoints) {
  DohTemplateValidation validation = ValidateDohTemplate(server_template);
  if (!validation.valid) return std::nullopt;
  return DohServerConfig(std::move(server_template), validation.use_post, std::move(endpoints));
}

DohServerConfig DohServerConfig::FromKnownValidTemplate(std::string server_template, EndpointGroups endpoints) {
  auto config = Parse(server_template, std::move(endpoints));
  CHECK(config) << "invalid DNS-over-HTTPS template " << server_template;
  return std::move(*config);
}

Json::Value DohServerConfig::ToValue() const {
  Json::Value value(Json::objectValue);
  value[kTemplateKey] = server_template_;
  if (!endpoints_.empty()) {
    Json::Value groups(Json::arrayValue);
    for (const auto& group : endpoints_) {
      Json::Value addresses(Json::arrayValue);
      for (const IPAddress& address : group) addresses.append(address.ToString());
      Json::Value entry(Json::objectValue);
      entry[kAddressesKey] = std::move(addresses);
      groups.append(std::move(entry));
    }
    value[kEndpointsKey] = std::move(groups);
  }
  return value;
}

std::optional<DohServerConfig> DohServerConfig::FromValue(const Json::Value& value) {
  if (!value.isObject()) return std::nullopt;
  const Json::Value* server_template = value.find(kTemplateKey, kTemplateKey + sizeof(kTemplateKey) - 1);
  if (!server_template || !server_template->isString()) return std::nullopt;
  DohTemplateValidation validation = ValidateDohTemplate(server_template->asString());
  if (!validation.valid) return std::nullopt;
  EndpointGroups endpoints;
  if (const Json::Value* groups = value.find(kEndpointsKey, kEndpointsKey + sizeof(kEndpointsKey) - 1)) {
    if (!groups->isArray()) return std::nullopt;
    for (const Json::Value& entry : *groups) {
      if (!entry.isObject()) return std::nullopt;
      std::vector<IPAddress>& group = endpoints.emplace_back();
      const Json::Value* addresses = entry.find(kAddressesKey, kAddressesKey + sizeof(kAddressesKey) - 1);
      if (!addresses) continue;
      if (!addresses->isArray()) return std::nullopt;
      for (const Json::Value& text : *addresses) {
        if (!text.isString()) return std::nullopt;
        auto address = IPAddress::FromLiteral(text.asString());
        if (!address) return std::nullopt;
        group.push_back(*address);
      }
    }
  }
  return DohServerConfig(server_template->asString(), validation.use_post, std::move(endpoints));
}

std::optional<DohConfig> DohConfig::FromString(std::string_view text) {
  DohServerList servers;
  while (!text.empty()) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) break;
    text.remove_prefix(begin);
    size_t end = text.find_first_of(" \t\r\n");
    std::optional<DohServerConfig> server = DohServerConfig::Parse(std::string(text.substr(0, end)));
    if (!server) return std::nullopt;
    servers.push_back(std::move(*server));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  if (servers.empty()) return std::nullopt;
  return DohConfig(std::move(servers));
}

std::string DohConfig::ToString() const {
  std::string text;
  for (const DohServerConfig& server : servers_) {
    if (!text.empty()) text += ' ';
    text += server.server_template();
  }
  return text;
}

}  // namespace net::dns
