/*
 * Finds the interfaces that can carry multicast and opens a UDP socket on each for each address
 * family it has. CreateMulticastSockets() takes the list from MulticastInterfacesToBind() and
 * passes its entries to OpenMulticastSocket(), which configures, binds and joins the descriptor
 * before SystemMulticastSocket takes ownership of it. Reads and writes are tried at once; when the
 * kernel would block, the arguments are stored and a descriptor watch retries later. A result is
 * either returned directly or handed to the callback, not both.
 */
#include "net/dns/multicast_socket_source.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <map>

#include "base/logging.h"
#include "net/base/descriptor_watcher.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_attempt.h"
#include "net/dns/endpoint_helpers.h"

namespace net::dns {
namespace {

// Must be given errno before another system call can overwrite it.
int NetErrorOf(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return kErrAccessDenied;
    case ENOBUFS:
    case ENOMEM: return kErrInsufficientResources;
    default: return kErrFailed;
  }
}

int PrefixLength(const sockaddr* netmask) {
  if (!netmask) return 0;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  if (netmask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr);
    size = 4;
  } else if (netmask->sa_family == AF_INET6) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(netmask)->sin6_addr);
    size = 16;
  }
  int length = 0;
  for (size_t i = 0; i < size; ++i) length += std::popcount(bytes[i]);
  return length;
}

// A bound, joined socket read and written without blocking.
class SystemMulticastSocket : public MulticastDatagramSocket {
 public:
  SystemMulticastSocket(int fd, std::vector<Network> networks) : fd_(fd), networks_(std::move(networks)) {}
  ~SystemMulticastSocket() override {
    // The watches go before the descriptor is closed; otherwise they could still be watching a
    // number the system has already reused for something else.
    read_watch_.reset();
    write_watch_.reset();
    close(fd_);
  }

  int GetLocalAddress(IPEndpoint* out) const override {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return NetErrorOf(errno);
    *out = SockaddrToEndpoint(reinterpret_cast<sockaddr*>(&local), length);
    return kOk;
  }
  std::vector<Network> InterfaceNetworks() const override { return networks_; }

  // Returns a byte count or an error at once without running `callback`, or kErrPending and runs
  // it later. In the pending case `buffer` and `from` are kept as raw pointers and must outlive
  // the read. There is a single read_ slot, so one read may be outstanding at a time.
  int RecvFrom(uint8_t* buffer, size_t size, IPEndpoint* from, Callback callback) override {
    const int rv = ReceiveNow(buffer, size, from);
    if (rv != kErrPending) return rv;
    read_ = {buffer, size, from};
    read_callback_ = std::move(callback);
    read_watch_ = DescriptorWatcher::Watch(fd_, DescriptorWatcher::kReadable,
                                           base::BindRepeating(&SystemMulticastSocket::OnReadable, this));
    return read_watch_ ? kErrPending : kErrFailed;
  }

  // Follows the same contract as RecvFrom() with a slot of its own, so a read and a write can be
  // pending together. The shared buffer is held until the delayed send is over, so the caller need
  // not keep it.
  int SendTo(std::shared_ptr<SharedBuffer> buffer, size_t size, const IPEndpoint& to, Callback callback) override {
    const int rv = SendNow(*buffer, size, to);
    if (rv != kErrPending) return rv;
    write_ = {std::move(buffer), size, to};
    write_callback_ = std::move(callback);
    write_watch_ = DescriptorWatcher::Watch(fd_, DescriptorWatcher::kWritable,
                                            base::BindRepeating(&SystemMulticastSocket::OnWritable, this));
    return write_watch_ ? kErrPending : kErrFailed;
  }

 private:
  int ReceiveNow(uint8_t* buffer, size_t size, IPEndpoint* from) {
    sockaddr_storage source{};
    socklen_t length = sizeof(source);
    const ssize_t n = recvfrom(fd_, buffer, size, 0, reinterpret_cast<sockaddr*>(&source), &length);
    // An interrupted call is treated like one that would block: both become kErrPending, which
    // makes the caller wait for the descriptor and try again.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kErrPending : NetErrorOf(errno);
    *from = SockaddrToEndpoint(reinterpret_cast<sockaddr*>(&source), length);
    return static_cast<int>(n);
  }
  int SendNow(const SharedBuffer& buffer, size_t size, const IPEndpoint& to) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!EndpointToSockaddr(to, &address, &length)) return kErrInvalidArgument;
    const ssize_t n = sendto(fd_, buffer.data(), size, 0, reinterpret_cast<sockaddr*>(&address), length);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kErrPending : NetErrorOf(errno);
    return static_cast<int>(n);
  }
  void OnReadable() {
    const int rv = ReceiveNow(read_.buffer, read_.size, read_.from);
    // Readiness is just a hint; when there is nothing to read after all, the watch stays in place
    // for the next wakeup.
    if (rv == kErrPending) return;
    // The watch is dropped before the callback runs, because the callback may start the next read,
    // which installs a new watch, or delete this socket. Nothing here is touched after Run().
    read_watch_.reset();
    std::move(read_callback_).Run(rv);
  }
  void OnWritable() {
    const int rv = SendNow(*write_.buffer, write_.size, write_.to);
    if (rv == kErrPending) return;
    write_watch_.reset();
    // Releases the hold on the buffer before the callback, which may already queue another send
    // into write_.
    write_.buffer.reset();
    std::move(write_callback_).Run(rv);
  }

  int fd_;
  std::vector<Network> networks_;
  struct {
    uint8_t* buffer = nullptr;
    size_t size = 0;
    IPEndpoint* from = nullptr;
  } read_;
  Callback read_callback_;
  std::unique_ptr<DescriptorWatcher::Controller> read_watch_;
  struct {
    std::shared_ptr<SharedBuffer> buffer;
    size_t size = 0;
    IPEndpoint to;
  } write_;
  Callback write_callback_;
  std::unique_ptr<DescriptorWatcher::Controller> write_watch_;
};

}  // namespace

std::vector<MulticastInterface> MulticastInterfacesToBind() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // The system lists one entry per address, so an interface with two IPv6 addresses appears twice.
  // Keying by index and family collects both into one element with two networks, and the map's
  // order gives the sorted result.
  std::map<std::pair<uint32_t, AddressFamily>, std::vector<MulticastDatagramSocket::Network>> found;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Some entries carry no address at all, so the null check has to precede any look at the
    // family.
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_MULTICAST)) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const uint32_t index = if_nametoindex(entry->ifa_name);
    // Index 0 means the name no longer resolves, for instance because the interface vanished after
    // the list was taken.
    if (index == 0) continue;
    const IPEndpoint address = SockaddrToEndpoint(
        entry->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    found[{index, family == AF_INET ? kAddressFamilyIPv4 : kAddressFamilyIPv6}].push_back(
        {address.address(), PrefixLength(entry->ifa_netmask)});
  }
  freeifaddrs(list);
  std::vector<MulticastInterface> interfaces;
  for (auto& [key, networks] : found) interfaces.push_back({key.first, key.second, std::move(networks)});
  return interfaces;
}

std::unique_ptr<MulticastDatagramSocket> OpenMulticastSocket(const MulticastInterface& interface) {
  const bool v4 = interface.family == kAddressFamilyIPv4;
  const int fd = socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Each later failure leaves through here, so the descriptor is not leaked. The log line comes
  // before close(), which may itself change errno.
  auto fail = [&](const char* step) -> std::unique_ptr<MulticastDatagramSocket> {
    LOG(VERBOSE) << "multicast DNS socket not opened: family " << interface.family << ", interface "
                 << interface.index << ", " << step << ": " << NetErrorOf(errno);
    close(fd);
    return nullptr;
  };
  const int on = 1, hops = 255;
  // Both options must be set before bind(). The sockets of one family all bind the same endpoint,
  // so without sharing the second interface would fail, as would the first if another program on
  // the host holds the port.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0)
    return fail("address sharing");
  if (v4) {
    ip_mreqn via{};
    via.imr_ifindex = static_cast<int>(interface.index);
    // The IPv4 options take a single byte here, whereas the IPv6 ones below take an int. Looping
    // back lets other programs on this host hear what is sent.
    const unsigned char ttl = 255, loop = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof(via)) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0)
      return fail("multicast interface");
  } else {
    const int index = static_cast<int>(interface.index);
    // IPV6_V6ONLY keeps this socket to IPv6, leaving IPv4 traffic to the sockets opened for that
    // family; it has to be set before bind().
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0 ||
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) != 0 ||
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops)) != 0 ||
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &on, sizeof(on)) != 0)
      return fail("multicast interface");
  }
  sockaddr_storage address{};
  socklen_t length = 0;
  EndpointToSockaddr(MulticastReceiveEndpoint(interface.family), &address, &length);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return fail("bind");
  const IPEndpoint group = MulticastGroupEndpoint(interface.family);
  if (v4) {
    ip_mreqn join{};
    // The address bytes are already in network order, so they are copied as they stand, 4 here and
    // 16 for IPv6.
    std::copy_n(group.address().bytes().data(), 4, reinterpret_cast<uint8_t*>(&join.imr_multiaddr));
    join.imr_ifindex = static_cast<int>(interface.index);
    // Membership belongs to the interface given by index, not to whichever one the routing table
    // would pick. The kernel ends it when the descriptor is closed.
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) != 0) return fail("group join");
  } else {
    ipv6_mreq join{};
    std::copy_n(group.address().bytes().data(), 16, reinterpret_cast<uint8_t*>(&join.ipv6mr_multiaddr));
    join.ipv6mr_interface = interface.index;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof(join)) != 0) return fail("group join");
  }
  // Ownership of the descriptor passes to the socket object, whose destructor closes it.
  return std::make_unique<SystemMulticastSocket>(fd, interface.networks);
}

std::vector<std::unique_ptr<MulticastDatagramSocket>> CreateMulticastSockets() {
  std::vector<std::unique_ptr<MulticastDatagramSocket>> sockets;
  for (const MulticastInterface& interface : MulticastInterfacesToBind())
    if (auto socket = OpenMulticastSocket(interface)) sockets.push_back(std::move(socket));
  return sockets;
}

}  // namespace net::dns
