// The ICE server URLs of a configuration: stun: and stuns: (RFC 7064), turn: and turns: (RFC 7065),
// each host given by name, IPv4 address or bracketed IPv6 address, with an optional port (3478,
// or 5349 for the TLS schemes) and, for relays, a ?transport=udp or ?transport=tcp query.
#ifndef BRONTILE_RTC_PEER_CONNECTION_ICE_SERVER_PARSER_H_
#define BRONTILE_RTC_PEER_CONNECTION_ICE_SERVER_PARSER_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/peer_connection/connection_configuration.h"
#include "rtc/peer_connection/rtc_error.h"

namespace rtc {

inline constexpr int32_t kDefaultStunPort = 3478;
inline constexpr int32_t kDefaultStunTlsPort = 5349;
// At most this many relay servers are kept; the rest are dropped with a warning.
inline constexpr size_t kMaxRelayServers = 32;

enum class IceServerScheme : int32_t { kStun = 0, kStuns = 1, kTurn = 2, kTurns = 3 };
enum class RelayProtocol : int32_t { kUdp = 0, kTcp = 1, kTls = 2 };

// A server's address as the URL gave it: a host name or a numeric address (IPv6 without its
// brackets), and a port.
struct ServerAddress {
  std::string host;
  int32_t port = 0;
  auto operator<=>(const ServerAddress&) const = default;
};

using StunServerSet = std::set<ServerAddress>;

struct RelayServerConfig {
  ServerAddress address;
  RelayProtocol protocol = RelayProtocol::kUdp;
  std::string username;
  std::string password;
  int32_t tls_cert_policy = 0;
  std::vector<std::string> tls_alpn_protocols;
  std::vector<std::string> tls_elliptic_curves;
  std::string turn_logging_id;
  bool operator==(const RelayServerConfig&) const = default;
};

// One URL of `entry`: STUN addresses go to `stun`, relays (with the entry's credentials) to
// `relays`. Type 5 (malformed text) for a URL that does not follow its scheme's grammar or names
// an unknown scheme, type 3 for a relay without a user name or password.
RtcErrorRecord ParseIceServerUrl(const IceServerEntry& entry, std::string_view url, StunServerSet* stun,
                                 std::vector<RelayServerConfig>* relays);
// Every URL of every entry (its `uri` when it has no `urls`), in order; the first failure is
// returned and the outputs then hold what came before it. An entry without URLs is type 5.
RtcErrorRecord ParseIceServers(const std::vector<IceServerEntry>& servers, StunServerSet* stun,
                               std::vector<RelayServerConfig>* relays);

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_ICE_SERVER_PARSER_H_
