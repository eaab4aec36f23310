#include "net/base/origin.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/buffered_random.h"
#include "net/base/origin_text.h"
#include "net/base/url_host.h"

namespace net {

namespace {

// Many origins are made only to be overwritten (a message's origin as its reader starts): their
// nonces come from the thread's store of random bytes, not a system call each.
std::pair<uint64_t, uint64_t> FreshNonce() {
  const base::RandomToken token = base::BufferedRandomToken();
  return {token.high, token.low};
}

}  // namespace

std::optional<uint16_t> DefaultPortOfScheme(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace {

// A serialisation in its canonical form with a plain host name: "scheme://host[:port]", the port
// as Serialize writes it (1 to 65535 without leading zeros, never the scheme's default).
struct PlainSerialization {
  std::string_view scheme;
  std::string_view host;
  uint16_t port;
};
std::optional<PlainSerialization> SplitPlainSerialization(std::string_view text) {
  // The scheme by its first bytes: one of the five that have a default port, then "://" (a scheme
  // holds no ':', so this "://" is the text's first).
  size_t scheme_size = 0;
  uint16_t default_port = 0;
  if (text.starts_with("https://")) {
    scheme_size = 5, default_port = 443;
  } else if (text.starts_with("http://")) {
    scheme_size = 4, default_port = 80;
  } else if (text.starts_with("wss://")) {
    scheme_size = 3, default_port = 443;
  } else if (text.starts_with("ws://")) {
    scheme_size = 2, default_port = 80;
  } else if (text.starts_with("ftp://")) {
    scheme_size = 3, default_port = 21;
  } else {
    return std::nullopt;
  }
  PlainSerialization parts{text.substr(0, scheme_size), text.substr(scheme_size + 3), default_port};
  // A port is at most five digits after a ':', so its ':' is among the last six bytes; a ':'
  // before those leaves the host holding one, which is not a plain host name.
  const size_t host_size = parts.host.size();
  size_t colon = host_size;
  if (host_size >= 8) {
    // The last eight bytes as a word: a lane is zero where the byte is ':' (no carry crosses
    // lanes), and the last ':' of the six is its highest such lane.
    uint64_t word;
    std::memcpy(&word, parts.host.data() + host_size - 8, 8);
    const uint64_t x = word ^ 0x3a3a3a3a3a3a3a3aull;
    const uint64_t low = 0x7f7f7f7f7f7f7f7full;
    const uint64_t colons = ~(((x & low) + low) | x) & 0x8080808080800000ull;
    if (colons != 0) colon = host_size - 8 + static_cast<size_t>(63 - std::countl_zero(colons)) / 8;
  } else {
    for (size_t i = host_size; i > 0; --i) {
      if (parts.host[i - 1] == ':') {
        colon = i - 1;
        break;
      }
    }
  }
  if (colon != parts.host.size()) {
    const std::string_view digits = parts.host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.front() == '0') return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535 || value == default_port) return std::nullopt;
    parts.port = static_cast<uint16_t>(value);
    parts.host = parts.host.substr(0, colon);
  }
  if (!IsPlainHostName(parts.host)) return std::nullopt;
  return parts;
}

}  // namespace

Origin::Origin() : nonce_(FreshNonce()) {}

Origin Origin::Create(const Url& url) { return Create(std::string_view(url.text())); }

Origin Origin::Create(std::string_view url_text) {
  std::optional<ParsedUrl> parsed = ParseUrl(url_text);
  if (!parsed) return Origin();
  if (parsed->scheme == "blob") {
    // The inner URL's origin, for HTTP and HTTPS only.
    std::optional<ParsedUrl> inner = ParseUrl(parsed->rest);
    if (!inner || (inner->scheme != "http" && inner->scheme != "https")) return Origin();
    parsed = std::move(inner);
  }
  std::optional<Origin> tuple = FromTuple(parsed->scheme, parsed->host, parsed->port);
  return tuple ? std::move(*tuple) : Origin();
}

std::optional<Origin> Origin::FromTuple(std::string_view scheme, std::string_view host,
                                        std::optional<uint16_t> port) {
  const std::optional<uint16_t> default_port = DefaultPortOfScheme(scheme);
  if (!default_port || host.empty()) return std::nullopt;
  CanonicalHost canonical = CanonicalizeHost(host);
  if (canonical.kind == HostKind::kBroken) return std::nullopt;
  Origin origin{TupleTag{}};
  origin.scheme_ = std::string(scheme);
  origin.host_ = std::move(canonical.text);
  origin.port_ = port.value_or(*default_port);
  return origin;
}

std::optional<Origin> Origin::FromSerialized(std::string_view text) {
  if (text == "null") return Origin();
  if (std::optional<Origin> plain = FromPlainSerialization(text)) return plain;
  const size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  std::optional<ParsedUrl> parsed = ParseUrl(text);
  if (!parsed || parsed->rest != "/") return std::nullopt;
  std::optional<Origin> origin = FromTuple(parsed->scheme, parsed->host, parsed->port);
  // Only the canonical form reads back.
  if (!origin || origin->Serialize() != text) return std::nullopt;
  return origin;
}


bool Origin::IsSerialization(std::string_view text) {
  if (text == "null" || SplitPlainSerialization(text)) return true;
  return FromSerialized(text).has_value();
}

std::optional<Origin> Origin::FromPlainSerialization(std::string_view text) {
  const std::optional<PlainSerialization> parts = SplitPlainSerialization(text);
  if (!parts) return std::nullopt;
  Origin origin{TupleTag{}};
  origin.scheme_ = std::string(parts->scheme);
  origin.host_ = std::string(parts->host);
  origin.port_ = parts->port;
  return origin;
}

Origin Origin::CreateOpaque(std::pair<uint64_t, uint64_t> nonce) {
  Origin origin{TupleTag{}};
  origin.opaque_ = true;
  origin.nonce_ = nonce;
  return origin;
}

namespace {

// The digits of a port that is not its scheme's default, or 0 when the text shows no port.
size_t PortDigits(const Origin& origin) {
  if (origin.port() == DefaultPortOfScheme(origin.scheme())) return 0;
  const uint16_t port = origin.port();
  return port >= 10000 ? 5 : port >= 1000 ? 4 : port >= 100 ? 3 : port >= 10 ? 2 : 1;
}

}  // namespace

size_t SerializedOriginSize(const Origin& origin) {
  if (origin.opaque()) return 4;
  const size_t digits = PortDigits(origin);
  return origin.scheme().size() + 3 + origin.host().size() + (digits ? 1 + digits : 0);
}

void WriteSerializedOrigin(const Origin& origin, char* out) {
  if (origin.opaque()) {
    std::memcpy(out, "null", 4);
    return;
  }
  const std::string& scheme = origin.scheme();
  const std::string& host = origin.host();
  std::memcpy(out, scheme.data(), scheme.size());
  out += scheme.size();
  std::memcpy(out, "://", 3);
  out += 3;
  if (!host.empty()) std::memcpy(out, host.data(), host.size());
  out += host.size();
  const size_t digits = PortDigits(origin);
  if (digits == 0) return;
  *out = ':';
  for (uint32_t port = origin.port(), i = 0; i < digits; ++i, port /= 10) out[digits - i] = static_cast<char>('0' + port % 10);
}

std::string Origin::Serialize() const {
  std::string text(SerializedOriginSize(*this), '\0');
  WriteSerializedOrigin(*this, text.data());
  return text;
}

bool Origin::operator==(const Origin& other) const {
  if (opaque_ != other.opaque_) return false;
  if (opaque_) return nonce_ == other.nonce_;
  return port_ == other.port_ && scheme_ == other.scheme_ && host_ == other.host_;
}

std::strong_ordering Origin::operator<=>(const Origin& other) const {
  if (opaque_ != other.opaque_) return opaque_ ? std::strong_ordering::less : std::strong_ordering::greater;
  if (opaque_) return nonce_ <=> other.nonce_;
  if (auto c = scheme_ <=> other.scheme_; c != 0) return c;
  if (auto c = host_ <=> other.host_; c != 0) return c;
  return port_ <=> other.port_;
}

}  // namespace net
