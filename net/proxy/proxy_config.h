// Proxy configurations and what they answer for a URL. A configuration is a direct connection,
// a proxy auto-config script, automatic detection, or fixed servers: proxy rules ("host:port",
// "scheme://host:port", per URL scheme "http=a:80;https=b:443", fallbacks separated by commas)
// with bypass rules for the hosts that go direct.
#ifndef BRONTILE_NET_PROXY_PROXY_CONFIG_H_
#define BRONTILE_NET_PROXY_PROXY_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/base/ip_address.h"
#include "net/base/url_host.h"

namespace net {

// One place a request can go: direct, or a proxy server of one kind.
struct ProxyServer {
  enum class Scheme { kDirect, kHttp, kHttps, kSocks4, kSocks5, kQuic };
  Scheme scheme = Scheme::kDirect;
  std::string host;  // canonical; IPv6 without brackets
  uint16_t port = 0;

  static ProxyServer Direct() { return {}; }
  // "host", "host:port", "scheme://host[:port]" or "direct://"; a missing port is the scheme's
  // default (80, 443, 1080). Nothing for text that names no valid server.
  static std::optional<ProxyServer> FromText(std::string_view text, Scheme default_scheme = Scheme::kHttp);

  // The auto-config script form: "DIRECT", "PROXY h:p", "HTTPS h:p", "SOCKS h:p", "SOCKS5 h:p".
  std::string ToPacString() const;
  bool operator==(const ProxyServer&) const = default;
};

// Servers tried in order; the text form joins their script forms with ";".
struct ProxyList {
  std::vector<ProxyServer> servers;
  bool IsDirect() const { return servers.size() == 1 && servers[0].scheme == ProxyServer::Scheme::kDirect; }
  std::string ToPacString() const;
};

// Hosts that skip the proxy. Rules are separated by commas or semicolons:
//   "example.com", "*.example.com", ".example.com" (the domain and every subdomain), an optional
//   "scheme://" in front and ":port" behind; "192.168.0.0/16" or "fe80::/10" (address ranges);
//   "<local>" (host names without a dot); "<-loopback>" (do not bypass loopback implicitly).
// Loopback hosts (localhost, 127/8, ::1) go direct unless "<-loopback>" is given.
class ProxyBypassRules {
 public:
  ProxyBypassRules() = default;
  explicit ProxyBypassRules(std::string_view text);

  bool Matches(const ParsedUrl& url) const;
  bool empty() const { return rules_.empty() && !subtract_implicit_loopback_; }

 private:
  struct Rule {
    enum class Kind { kHostPattern, kAddressRange, kLocal } kind = Kind::kHostPattern;
    std::string scheme;       // empty: any
    std::string host_pattern; // lower case, "*" matches any run of characters
    std::optional<uint16_t> port;
    IPAddress prefix;
    size_t prefix_bits = 0;
  };
  std::vector<Rule> rules_;
  bool subtract_implicit_loopback_ = false;
};

// A proxy configuration. The servers text and bypass list are kept as given, and parsed once.
struct ProxyConfig {
  enum class Mode { kDirect, kPacScript, kAutoDetect, kFixedServers };
  Mode mode = Mode::kDirect;
  std::string pac_url;         // kPacScript
  bool pac_mandatory = false;  // kPacScript
  std::string servers;         // kFixedServers
  std::string bypass_list;     // kFixedServers
  bool operator==(const ProxyConfig&) const = default;

  static ProxyConfig Direct() { return {}; }
  static ProxyConfig PacScript(std::string url, bool mandatory);
  static ProxyConfig AutoDetect();
  static ProxyConfig FixedServers(std::string servers, std::string bypass_list);
};

// Where a request for `url` goes under `config`. No script runs here: a script or auto-detect
// configuration answers direct, as does a URL that does not parse.
ProxyList ResolveProxy(const ProxyConfig& config, std::string_view url);

}  // namespace net

#endif  // BRONTILE_NET_PROXY_PROXY_CONFIG_H_
