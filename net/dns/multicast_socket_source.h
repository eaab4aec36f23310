// The sockets of the multicast DNS client: one UDP socket per interface and address family, bound
// to the multicast DNS port with the address shared, sending through that interface and joined to
// the group of its family. Interfaces where that fails are left out. Network sequence.
#ifndef BRONTILE_NET_DNS_MULTICAST_SOCKET_SOURCE_H_
#define BRONTILE_NET_DNS_MULTICAST_SOCKET_SOURCE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "net/base/ip_address.h"
#include "net/dns/multicast_client.h"

namespace net::dns {

struct MulticastInterface {
  uint32_t index = 0;
  AddressFamily family = kAddressFamilyUnspecified;
  // The interface's addresses of that family with their prefix lengths.
  std::vector<MulticastDatagramSocket::Network> networks;
};

// Each up, multicast-capable interface with an IPv4 or IPv6 address, once per family, by index
// then family.
std::vector<MulticastInterface> MulticastInterfacesToBind();
// Null when any step fails (the socket is closed again).
std::unique_ptr<MulticastDatagramSocket> OpenMulticastSocket(const MulticastInterface& interface);
// The sockets of every interface that could be bound, in order.
std::vector<std::unique_ptr<MulticastDatagramSocket>> CreateMulticastSockets();

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_MULTICAST_SOCKET_SOURCE_H_
