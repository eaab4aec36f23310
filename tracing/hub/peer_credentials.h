// Who is at the other end of a local socket, as the system says (never as the peer says).
#ifndef BRONTILE_TRACING_HUB_PEER_CREDENTIALS_H_
#define BRONTILE_TRACING_HUB_PEER_CREDENTIALS_H_

#include <cstdint>
#include <optional>

namespace tracing {

struct PeerCredentials {
  uint32_t uid = 0;
  int32_t pid = 0;
};

// The credentials of the process connected to the Unix socket `socket`; nothing when the system
// cannot tell (not a Unix socket, not connected).
std::optional<PeerCredentials> GetPeerCredentials(int socket);

}  // namespace tracing

#endif  // BRONTILE_TRACING_HUB_PEER_CREDENTIALS_H_
