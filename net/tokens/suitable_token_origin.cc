#include "net/tokens/suitable_token_origin.h"

#include "net/base/url_host.h"

namespace net {

namespace {

constexpr char kSecureScheme[] = "https";
constexpr char kLocalScheme[] = "http";

bool IsLocalHost(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host == "[::1]" || host == "::1") return true;
  // Testing the kind as well keeps a DNS name that merely begins with 127. from passing as
  // loopback.
  const CanonicalHost canonical = CanonicalizeHost(host);
  return canonical.kind == HostKind::kIPv4 && canonical.text.starts_with("127.");
}

}  // namespace

std::optional<SuitableTokenOrigin> SuitableTokenOrigin::Create(std::string_view url) {
  std::optional<ParsedUrl> parsed = ParseUrl(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  uint16_t default_port;
  if (parsed->scheme == kSecureScheme) {
    default_port = 443;
  } else if (parsed->scheme == kLocalScheme) {
    if (!IsLocalHost(parsed->host)) return std::nullopt;
    default_port = 80;
  } else {
    return std::nullopt;
  }
  return SuitableTokenOrigin(parsed->scheme, parsed->host, parsed->port.value_or(default_port));
}

std::string SuitableTokenOrigin::Serialize() const {
  std::string text = scheme_ + "://" + host_;
  // Matches the defaults in Create, which admits no scheme besides these two.
  const uint16_t default_port = scheme_ == kSecureScheme ? 443 : 80;
  if (port_ != default_port) text += ":" + std::to_string(port_);
  return text;
}

}  // namespace net
