// DNS-over-HTTPS servers: the URI template, the HTTP method it implies and the addresses at which
// the server can be reached without resolving the template's host.
#ifndef BRONTILE_NET_DNS_DOH_SERVER_CONFIG_H_
#define BRONTILE_NET_DNS_DOH_SERVER_CONFIG_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "net/base/ip_address.h"

namespace net::dns {

struct DohTemplateValidation {
  bool valid = false;
  bool use_post = false;
};

// A template is valid when it expands (with the single variable "dns") to an https URL whose host
// the variable does not touch. It means POST when it does not use the variable, GET otherwise.
DohTemplateValidation ValidateDohTemplate(std::string_view server_template);

class DohServerConfig {
 public:
  using EndpointGroups = std::vector<std::vector<IPAddress>>;

  // Nothing when the template is not valid.
  static std::optional<DohServerConfig> Parse(std::string server_template, EndpointGroups endpoints = {});
  // For templates known to be valid (built-in tables); an invalid one ends the process.
  static DohServerConfig FromKnownValidTemplate(std::string server_template, EndpointGroups endpoints = {});
  // The dictionary form; nothing for any malformed input.
  static std::optional<DohServerConfig> FromValue(const Json::Value& value);

  DohServerConfig(const DohServerConfig&) = default;
  DohServerConfig& operator=(const DohServerConfig&) = default;
  DohServerConfig(DohServerConfig&& other) noexcept;
  DohServerConfig& operator=(DohServerConfig&& other) noexcept;
  ~DohServerConfig() = default;

  const std::string& server_template() const { return server_template_; }
  bool use_post() const { return use_post_; }
  const EndpointGroups& endpoints() const { return endpoints_; }

  Json::Value ToValue() const;

  // Templates and endpoint groups; the method follows from the template.
  friend bool operator==(const DohServerConfig& a, const DohServerConfig& b) {
    return a.server_template_ == b.server_template_ && a.endpoints_ == b.endpoints_;
  }

 private:
  DohServerConfig(std::string server_template, bool use_post, EndpointGroups endpoints);

  std::string server_template_;
  bool use_post_ = false;
  EndpointGroups endpoints_;
};

// In order of preference.
using DohServerList = std::vector<DohServerConfig>;

// The DNS-over-HTTPS configuration the application gives: its servers in order of preference.
class DohConfig {
 public:
  DohConfig() = default;
  explicit DohConfig(DohServerList servers) : servers_(std::move(servers)) {}

  // Templates separated by white space; nothing when any of them is not valid or there is none.
  static std::optional<DohConfig> FromString(std::string_view text);

  const DohServerList& servers() const { return servers_; }
  void set_servers(DohServerList servers) { servers_ = std::move(servers); }
  // The templates joined by single spaces.
  std::string ToString() const;

  friend bool operator==(const DohConfig&, const DohConfig&) = default;

 private:
  DohServerList servers_;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_DOH_SERVER_CONFIG_H_
