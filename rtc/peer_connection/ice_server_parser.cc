/*
 * Turns the ICE server entries of a configuration into a set of STUN addresses and a list of relay
 * configurations. ParseIceServers walks the entries and gives each URL to ParseIceServerUrl, which
 * takes off the scheme and the query and leaves the host and port to ParseHostPort. Problems
 * travel back as return values, and the first one ends the walk. Nothing is kept between calls:
 * results go only into the containers the caller passes.
 */
#include "rtc/peer_connection/ice_server_parser.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>

namespace rtc {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// RFC 3986 reg-name: unreserved, percent-encoded and sub-delims characters.
bool IsRegName(std::string_view host) {
  // The grammar itself permits an empty name; it is refused here because a server needs a host.
  if (host.empty()) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    // Digits and dots are in the set, so IPv4 addresses pass as names too. A colon is not, which
    // keeps out IPv6 addresses without brackets.
    if (std::isalnum(c) || std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos) {
      continue;
    }
    // Both hex digits must lie inside the text: "a%2" is refused because i + 2 is 3, the size,
    // while "a%2F" passes and the index skips the two digits.
    if (c == '%' && i + 2 < host.size() && std::isxdigit(static_cast<unsigned char>(host[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(host[i + 2]))) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

RtcErrorRecord Malformed(std::string_view url, std::string_view why) {
  return MakeRtcError(RtcErrorType::kMalformedText, "Invalid ICE server URL \"" + std::string(url) + "\": " +
                                                        std::string(why));
}

// host [ ":" port ] into `address`; an empty text when it parses, else why not.
std::string ParseHostPort(std::string_view text, int32_t default_port, ServerAddress* address) {
  std::string_view host;
  std::string_view port;
  // A bracket marks an IPv6 address, whose own colons must not be taken for the port separator:
  // "[::1]:3478" gives host "::1" and port "3478".
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return "an IPv6 address without its closing bracket";
    host = text.substr(1, close - 1);
    // inet_pton needs a terminated string, which a view into the URL does not give.
    const std::string literal(host);
    in6_addr v6;
    if (inet_pton(AF_INET6, literal.c_str(), &v6) != 1) return "not an IPv6 address between the brackets";
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return "text after the IPv6 address";
      port = rest.substr(1);
      if (port.empty()) return "an empty port";
    }
  } else {
    // The last colon separates the port. For an unbracketed "2001:db8::1" that leaves the host
    // "2001:db8:", which IsRegName then refuses because of its colons.
    const size_t colon = text.rfind(':');
    host = colon == std::string_view::npos ? text : text.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      if (port.empty()) return "an empty port";
    }
    if (!IsRegName(host)) return host.empty() ? "no host" : "a host with characters a host name cannot have";
  }
  int32_t number = default_port;
  if (!port.empty()) {
    number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The whole text must be consumed, so "80x" fails although 80 was read. A number too large for
    // int32_t sets the error, and 0 and 65536 fail the range test.
    if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) {
      return "a port that is not a number from 1 to 65535";
    }
  }
  // Written only once everything has parsed, so a failure leaves `address` as it was.
  address->host = std::string(host);
  address->port = number;
  return {};
}

}  // namespace

RtcErrorRecord ParseIceServerUrl(const IceServerEntry& entry, std::string_view url, StunServerSet* stun,
                                 std::vector<RelayServerConfig>* relays) {
  // The first colon ends the scheme, and later ones belong to the host and port: "turn:host:3478"
  // splits into "turn" and "host:3478".
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return Malformed(url, "no scheme");
  const std::string_view scheme_text = url.substr(0, colon);
  IceServerScheme scheme;
  if (EqualsNoCase(scheme_text, "stun")) {
    scheme = IceServerScheme::kStun;
  } else if (EqualsNoCase(scheme_text, "stuns")) {
    scheme = IceServerScheme::kStuns;
  } else if (EqualsNoCase(scheme_text, "turn")) {
    scheme = IceServerScheme::kTurn;
  } else if (EqualsNoCase(scheme_text, "turns")) {
    scheme = IceServerScheme::kTurns;
  } else {
    return Malformed(url, "an unknown scheme");
  }
  const bool tls = scheme == IceServerScheme::kStuns || scheme == IceServerScheme::kTurns;
  const bool relay = scheme == IceServerScheme::kTurn || scheme == IceServerScheme::kTurns;
  std::string_view rest = url.substr(colon + 1);
  // No authority form ("//host") and no user part in these schemes.
  if (rest.starts_with("//")) return Malformed(url, "an authority part, which these schemes do not have");
  if (rest.find('@') != std::string_view::npos) return Malformed(url, "a user part, which these schemes do not have");

  // The scheme sets the protocol used when there is no query; a transport given below can replace
  // it.
  RelayProtocol protocol = tls ? RelayProtocol::kTls : RelayProtocol::kUdp;
  const size_t query = rest.find('?');
  if (query != std::string_view::npos) {
    if (!relay) return Malformed(url, "a query, which STUN URLs do not have");
    std::string_view transport = rest.substr(query + 1);
    // The query is cut off here so that ParseHostPort sees only the host and port.
    rest = rest.substr(0, query);
    if (!transport.starts_with("transport=")) return Malformed(url, "a query other than transport=");
    // 10 is the length of "transport=".
    transport.remove_prefix(10);
    if (EqualsNoCase(transport, "udp")) {
      if (tls) return Malformed(url, "transport=udp with turns:, which runs over TLS");
      protocol = RelayProtocol::kUdp;
    } else if (EqualsNoCase(transport, "tcp")) {
      // TLS already runs over TCP, so transport=tcp on a turns: URL changes nothing.
      protocol = tls ? RelayProtocol::kTls : RelayProtocol::kTcp;
    } else {
      return Malformed(url, "a transport other than udp or tcp");
    }
  }
  ServerAddress address;
  const std::string why = ParseHostPort(rest, tls ? kDefaultStunTlsPort : kDefaultStunPort, &address);
  if (!why.empty()) return Malformed(url, why);

  if (!relay) {
    // Being a set, `stun` keeps one copy of an address that several URLs name.
    stun->insert(address);
    return RtcErrorRecord::Ok();
  }
  // Tested after the URL has been parsed, so a malformed relay URL is reported as malformed even
  // when the credentials are missing too.
  if (entry.username.empty() || entry.password.empty()) {
    return MakeRtcError(RtcErrorType::kBadArgument,
                        "The relay server " + std::string(url) + " needs a user name and a password");
  }
  RelayServerConfig config;
  config.address = std::move(address);
  config.protocol = protocol;
  config.username = entry.username;
  config.password = entry.password;
  config.tls_cert_policy = entry.tls_cert_policy;
  config.tls_alpn_protocols = entry.tls_alpn_protocols;
  config.tls_elliptic_curves = entry.tls_elliptic_curves;
  relays->push_back(std::move(config));
  return RtcErrorRecord::Ok();
}

RtcErrorRecord ParseIceServers(const std::vector<IceServerEntry>& servers, StunServerSet* stun,
                               std::vector<RelayServerConfig>* relays) {
  for (const IceServerEntry& entry : servers) {
    if (entry.urls.empty() && entry.uri.empty()) {
      return MakeRtcError(RtcErrorType::kMalformedText, "An ICE server entry has no URL");
    }
    // `single` lets the older `uri` member go through the same loop as a list of one. When `urls`
    // has entries, `uri` is ignored.
    const std::vector<std::string> single{entry.uri};
    for (const std::string& url : entry.urls.empty() ? single : entry.urls) {
      RtcErrorRecord error = ParseIceServerUrl(entry, url, stun, relays);
      if (!error.ok()) return error;
    }
  }
  return RtcErrorRecord::Ok();
}

}  // namespace rtc
