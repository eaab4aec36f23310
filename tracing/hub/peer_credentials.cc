/*
 * Asks the kernel for the uid and pid of a Unix socket's peer, and returns them only when the call
 * fills the whole struct.
 */
#include "tracing/hub/peer_credentials.h"

#include <sys/socket.h>

namespace tracing {

std::optional<PeerCredentials> GetPeerCredentials(int socket) {
  struct ucred credentials = {};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials))
    return std::nullopt;
  return PeerCredentials{static_cast<uint32_t>(credentials.uid), static_cast<int32_t>(credentials.pid)};
}

}  // namespace tracing
