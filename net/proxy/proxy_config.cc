/*
 * Turns proxy settings kept as text into the list of servers to try for one URL. ResolveProxy
 * answers direct early for modes other than fixed servers, for a URL that does not parse and for
 * one that the bypass rules match; only then does it read the server rules. Each server entry goes
 * through ProxyServer::FromText, which takes off an optional scheme and leaves host and port to
 * SplitHostPort. Entries that do not parse are dropped one at a time and the rest still count.
 * Both texts are parsed anew on each call, so nothing is cached between calls.
 */
#include "net/proxy/proxy_config.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "net/base/host_pattern.h"

namespace net {
namespace {

// The result is a view into the caller's text and lasts no longer than that text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Changes ASCII letters only, so the result does not depend on the process locale.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

// Parts are trimmed views into `text`, and empty ones are left out: "a, ;b" split at ",;" gives
// "a" and "b".
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = Trim(text.substr(start, end - start));
    if (!part.empty()) parts.push_back(part);
    // After the last part `end` is text.size(), so this moves `start` past it and ends the loop.
    start = end + 1;
  }
  return parts;
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  // Five digits at most keep the value at 99999 or below, which fits before the range test.
  if (text.empty() || text.size() > 5) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "80a" stops early at 'a' and is refused, as is "65536".
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// "host", "host:port", "[v6]", "[v6]:port"; the host canonical (IPv6 without brackets).
bool SplitHostPort(std::string_view text, std::string* host, std::optional<uint16_t>* port) {
  std::string_view host_part = text;
  port->reset();
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:8080" the host part is "[::1]" and the rest ":8080". Text after the bracket must
    // be a colon and a valid port, so "[::1]:" fails.
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host_part = text.substr(0, close + 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':' || !(*port = ParsePort(rest.substr(1)))) return false;
    }
  } else if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // More than one colon without brackets is an IPv6 literal with no port.
    if (text.find(':') == colon) {
      host_part = text.substr(0, colon);
      if (!(*port = ParsePort(text.substr(colon + 1)))) return false;
    } else {
      host_part = text;
    }
  }
  if (host_part.empty()) return false;
  // A lone colon was split off as the port above, so colons left here without brackets must form
  // an IPv6 literal; "a:b:c" is refused.
  if (host_part.front() != '[' && host_part.find(':') != std::string_view::npos) {
    auto address = IPAddress::FromLiteral(host_part);
    if (!address) return false;
    *host = address->ToString();
    return true;
  }
  // The canonical text of an IPv6 host carries brackets, which are cut off below so that "[::1]"
  // and "::1" are stored alike.
  CanonicalHost canonical = CanonicalizeHost(host_part);
  if (canonical.kind == HostKind::kBroken) return false;
  *host = canonical.kind == HostKind::kIPv6 ? canonical.text.substr(1, canonical.text.size() - 2) : canonical.text;
  return true;
}

uint16_t DefaultPort(ProxyServer::Scheme scheme) {
  switch (scheme) {
    case ProxyServer::Scheme::kHttp:
      return 80;
    case ProxyServer::Scheme::kHttps:
    case ProxyServer::Scheme::kQuic:
      return 443;
    case ProxyServer::Scheme::kSocks4:
    case ProxyServer::Scheme::kSocks5:
      return 1080;
    case ProxyServer::Scheme::kDirect:
      return 0;
  }
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  return 0;
}

std::optional<ProxyServer::Scheme> SchemeFromName(std::string_view name) {
  static const std::map<std::string, ProxyServer::Scheme, std::less<>> kSchemes = {
      {"direct", ProxyServer::Scheme::kDirect}, {"http", ProxyServer::Scheme::kHttp},
      {"https", ProxyServer::Scheme::kHttps},   {"socks", ProxyServer::Scheme::kSocks4},
      {"socks4", ProxyServer::Scheme::kSocks4}, {"socks5", ProxyServer::Scheme::kSocks5},
      {"quic", ProxyServer::Scheme::kQuic},
  };
  // Scheme names match in any letter case. A plain "socks" means SOCKS4, not SOCKS5.
  auto it = kSchemes.find(Lower(name));
  if (it == kSchemes.end()) return std::nullopt;
  return it->second;
}

// Compares the first `bits` bits. `bits` must not exceed the prefix's own length, which the
// ProxyBypassRules constructor checks before it stores a range.
bool PrefixMatches(const IPAddress& address, const IPAddress& prefix, size_t bits) {
  IPAddress a = address.IsIPv4MappedIPv6() ? address.StripIPv4Mapping() : address;
  if (a.size() != prefix.size()) return false;
  auto x = a.bytes();
  auto y = prefix.bytes();
  for (size_t i = 0; i < bits / 8; ++i)
    if (x[i] != y[i]) return false;
  if (size_t rest = bits % 8) {
    auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
    if ((x[bits / 8] & mask) != (y[bits / 8] & mask)) return false;
  }
  return true;
}

// Address literals are parsed and stored as patterns without brackets, so a URL host has to lose
// its own before it is compared.
std::string UnbracketedHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool IsImplicitlyBypassed(const std::string& host) {
  // The dot in the suffix keeps a name such as "notlocalhost" from counting as loopback.
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  auto address = IPAddress::FromLiteral(host);
  return address && address->IsLoopback();
}

}  // namespace

std::optional<ProxyServer> ProxyServer::FromText(std::string_view text, Scheme default_scheme) {
  text = Trim(text);
  ProxyServer server;
  server.scheme = default_scheme;
  if (size_t sep = text.find("://"); sep != std::string_view::npos) {
    auto scheme = SchemeFromName(text.substr(0, sep));
    if (!scheme) return std::nullopt;
    server.scheme = *scheme;
    text = text.substr(sep + 3);
  }
  if (server.scheme == Scheme::kDirect) {
    if (!text.empty()) return std::nullopt;
    return Direct();
  }
  std::optional<uint16_t> port;
  if (!SplitHostPort(text, &server.host, &port)) return std::nullopt;
  server.port = port.value_or(DefaultPort(server.scheme));
  return server;
}

std::string ProxyServer::ToPacString() const {
  const char* keyword = "PROXY";
  switch (scheme) {
    case Scheme::kDirect:
      return "DIRECT";
    case Scheme::kHttp:
      break;
    case Scheme::kHttps:
      keyword = "HTTPS";
      break;
    case Scheme::kSocks4:
      keyword = "SOCKS";
      break;
    case Scheme::kSocks5:
      keyword = "SOCKS5";
      break;
    case Scheme::kQuic:
      keyword = "QUIC";
      break;
  }
  // A stored host holds a colon only when it is an IPv6 address. The brackets go back on so that
  // the port stays separable: "::1" with port 8080 gives "PROXY [::1]:8080".
  bool v6 = host.find(':') != std::string::npos;
  return std::string(keyword) + " " + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ProxyList::ToPacString() const {
  std::string text;
  for (const ProxyServer& server : servers) {
    if (!text.empty()) text += ";";
    text += server.ToPacString();
  }
  return text.empty() ? "DIRECT" : text;
}

// Takes each item apart in a fixed order: special words, scheme, address range, port, host. An
// item that fails at a step is skipped and leaves no rule behind.
ProxyBypassRules::ProxyBypassRules(std::string_view text) {
  for (std::string_view item : Split(text, ",;")) {
    std::string lower = Lower(item);
    if (lower == "<-loopback>") {
      // This word sets a flag and adds no rule, so its place in the list makes no difference.
      subtract_implicit_loopback_ = true;
      continue;
    }
    Rule rule;
    if (lower == "<local>") {
      rule.kind = Rule::Kind::kLocal;
      rules_.push_back(rule);
      continue;
    }
    std::string_view rest = lower;
    if (size_t sep = rest.find("://"); sep != std::string_view::npos) {
      rule.scheme = std::string(rest.substr(0, sep));
      rest = rest.substr(sep + 3);
    }
    // Looked for only after the scheme is gone, because the slashes of "://" would otherwise read
    // as a range.
    if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
      std::string_view address_text = rest.substr(0, slash);
      if (address_text.size() >= 2 && address_text.front() == '[' && address_text.back() == ']')
        address_text = address_text.substr(1, address_text.size() - 2);
      auto address = IPAddress::FromLiteral(address_text);
      unsigned bits = 0;
      std::string_view bits_text = rest.substr(slash + 1);
      auto [end, error] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
      if (!address || error != std::errc() || end != bits_text.data() + bits_text.size() ||
          bits > address->size() * 8)
        continue;  // not a range: the rule is dropped
      rule.kind = Rule::Kind::kAddressRange;
      rule.prefix = *address;
      rule.prefix_bits = bits;
      rules_.push_back(rule);
      continue;
    }
    // A port is a trailing ":digits" (after a bracketed IPv6 literal, or the only colon).
    std::string_view host = rest;
    if (!host.empty() && host.front() == '[') {
      size_t close = host.find(']');
      if (close == std::string_view::npos) continue;
      std::string_view after = host.substr(close + 1);
      host = host.substr(1, close - 1);
      if (!after.empty()) {
        if (after.front() != ':' || !(rule.port = ParsePort(after.substr(1)))) continue;
      }
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos && host.find(':') == colon) {
      if (!(rule.port = ParsePort(host.substr(colon + 1)))) continue;
      host = host.substr(0, colon);
    }
    if (host.empty()) continue;
    // An address is stored in its canonical spelling, so different ways to write one address give
    // the same pattern. An IPv6 literal without brackets arrives here whole, as its several colons
    // kept it out of the port step.
    if (auto address = IPAddress::FromLiteral(host)) {
      rule.host_pattern = address->ToString();
      rules_.push_back(rule);
      continue;
    }
    if (host.front() == '.') {
      // ".example.com": the domain itself and every name under it.
      rule.host_pattern = "*" + std::string(host);
      // Pushed twice, since "*.example.com" requires the dot and would miss "example.com" itself.
      // Both copies keep the scheme and port.
      rules_.push_back(rule);
      rule.host_pattern = std::string(host.substr(1));
    } else {
      rule.host_pattern = std::string(host);
    }
    rules_.push_back(rule);
  }
}

// The first rule that matches decides, and no rule can take a match back. Implicit loopback is
// tested before the rules and ignores scheme and port.
bool ProxyBypassRules::Matches(const ParsedUrl& url) const {
  std::string host = UnbracketedHost(url.host);
  if (!subtract_implicit_loopback_ && IsImplicitlyBypassed(host)) return true;
  std::optional<IPAddress> address = IPAddress::FromLiteral(host);
  uint16_t port = url.port.value_or(0);
  if (!url.port) {
    if (url.scheme == "http" || url.scheme == "ws") port = 80;
    if (url.scheme == "https" || url.scheme == "wss") port = 443;
    if (url.scheme == "ftp") port = 21;
  }
  for (const Rule& rule : rules_) {
    if (!rule.scheme.empty() && rule.scheme != url.scheme) continue;
    switch (rule.kind) {
      case Rule::Kind::kLocal:
        // The address test is needed because an IPv6 literal such as "fe80::1" has no dot either,
        // yet is no local name.
        if (!address && host.find('.') == std::string::npos) return true;
        break;
      case Rule::Kind::kAddressRange:
        // Ranges apply to literal addresses only. A host name is not resolved here, so it never
        // matches one.
        if (address && PrefixMatches(*address, rule.prefix, rule.prefix_bits)) return true;
        break;
      case Rule::Kind::kHostPattern:
        // Leaves the switch, not the loop: later rules are still tried.
        if (rule.port && *rule.port != port) break;
        if (MatchHostPattern(rule.host_pattern, host)) return true;
        break;
    }
  }
  return false;
}

ProxyConfig ProxyConfig::PacScript(std::string url, bool mandatory) {
  ProxyConfig config;
  config.mode = Mode::kPacScript;
  config.pac_url = std::move(url);
  config.pac_mandatory = mandatory;
  return config;
}

ProxyConfig ProxyConfig::AutoDetect() {
  ProxyConfig config;
  config.mode = Mode::kAutoDetect;
  return config;
}

// Neither text is checked here; unreadable entries are dropped when ResolveProxy parses them.
ProxyConfig ProxyConfig::FixedServers(std::string servers, std::string bypass_list) {
  ProxyConfig config;
  config.mode = Mode::kFixedServers;
  config.servers = std::move(servers);
  config.bypass_list = std::move(bypass_list);
  return config;
}

// The list returned is never empty: whenever no usable server is left, it holds the single direct
// entry.
ProxyList ResolveProxy(const ProxyConfig& config, std::string_view url) {
  ProxyList direct{{ProxyServer::Direct()}};
  if (config.mode != ProxyConfig::Mode::kFixedServers) return direct;
  std::optional<ParsedUrl> parsed = ParseUrl(url);
  if (!parsed) return direct;
  if (ProxyBypassRules(config.bypass_list).Matches(*parsed)) return direct;

  // The rules: one list for every scheme, or lists per URL scheme with "socks=" as the fallback.
  std::vector<ProxyServer> all, for_scheme, socks;
  bool per_scheme = false;
  for (std::string_view rule : Split(config.servers, ";")) {
    std::string_view list = rule;
    std::vector<ProxyServer>* target = &all;
    ProxyServer::Scheme default_scheme = ProxyServer::Scheme::kHttp;
    // With "http=a:80;socks=b", an http URL gets a:80, while an https URL skips the first rule and
    // falls back to b as SOCKS4 on port 1080.
    if (size_t eq = rule.find('='); eq != std::string_view::npos) {
      per_scheme = true;
      std::string url_scheme = Lower(Trim(rule.substr(0, eq)));
      list = rule.substr(eq + 1);
      if (url_scheme == "socks") {
        target = &socks;
        default_scheme = ProxyServer::Scheme::kSocks4;
      } else if (url_scheme == parsed->scheme) {
        target = &for_scheme;
      } else {
        continue;
      }
    }
    for (std::string_view item : Split(list, ",")) {
      if (auto server = ProxyServer::FromText(item, default_scheme)) target->push_back(*server);
    }
  }
  ProxyList answer;
  // One rule with "=" switches the whole text to lists per scheme, and entries without "=" then no
  // longer count: "a:80;http=b:80" sends an https URL direct.
  if (!per_scheme) {
    answer.servers = std::move(all);
  } else if (!for_scheme.empty()) {
    answer.servers = std::move(for_scheme);
  } else {
    answer.servers = std::move(socks);
  }
  if (answer.servers.empty()) return direct;
  return answer;
}

}  // namespace net
