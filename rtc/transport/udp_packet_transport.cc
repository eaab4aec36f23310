/*
 * Turns text and kernel socket addresses into one checked value type, and moves datagrams through
 * a non-blocking UDP socket driven by a descriptor watch. Create binds the socket, wraps it in a
 * transport and starts the watch, which calls OnReadable when packets wait. Received packets go to
 * the addressed callback if one is set, otherwise through the remote-address filter to the plain
 * one. Sending through SendPacket needs a remote address first, while SendPacketTo works without
 * one.
 */
#include "rtc/transport/udp_packet_transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "base/functional/callback.h"
#include "base/logging.h"
#include "base/task/descriptor_watch.h"
#include "base/time/time.h"

namespace rtc {

std::optional<SocketAddress> SocketAddress::Parse(std::string_view text) {
  std::string_view host, port_text;
  if (!text.empty() && text.front() == '[') {
    // For "[v6]:5004" the bracket closes at index 3, so the host is the two characters from index
    // 1 and the port starts at index 5. Text that ends at the bracket is refused before the colon
    // is looked up.
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    // A second colon means an IPv6 address without brackets, where the port could not be told from
    // the last group.
    if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  unsigned port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The number must fill the whole text: "80x" stops early and is refused, and 70000 parses but
  // exceeds the 16-bit range. Port 0 passes, which lets a local address ask for a free port.
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return std::nullopt;
  }
  // inet_pton needs a terminated string, which a view into the middle of the text is not.
  const std::string host_text(host);
  SocketAddress address;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, host_text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&address.storage_, &v4, sizeof(v4));
    address.length_ = sizeof(v4);
  } else if (::inet_pton(AF_INET6, host_text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&address.storage_, &v6, sizeof(v6));
    address.length_ = sizeof(v6);
  } else {
    return std::nullopt;
  }
  return address;
}

std::optional<SocketAddress> SocketAddress::FromSockaddr(const sockaddr* address, socklen_t length) {
  if (!address || length > sizeof(sockaddr_storage)) return std::nullopt;
  // The length must match the family exactly, so the casts in the accessors below read only bytes
  // that were copied in.
  if (!(address->sa_family == AF_INET && length == sizeof(sockaddr_in)) &&
      !(address->sa_family == AF_INET6 && length == sizeof(sockaddr_in6))) {
    return std::nullopt;
  }
  SocketAddress result;
  std::memcpy(&result.storage_, address, length);
  result.length_ = length;
  return result;
}

uint16_t SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  return 0;
}

std::string SocketAddress::ToString() const {
  char host[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, host, sizeof(host));
    return std::string(host) + ":" + std::to_string(port());
  }
  if (family() == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, host, sizeof(host));
    return "[" + std::string(host) + "]:" + std::to_string(port());
  }
  return "(none)";
}

// Compares family, port and address bytes rather than the whole storage, so IPv6 flow label and
// scope id play no part. Two addresses without a family compare equal when their lengths do.
bool SocketAddress::operator==(const SocketAddress& other) const {
  if (family() != other.family() || port() != other.port()) return false;
  if (family() == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&other.storage_)->sin_addr.s_addr;
  }
  if (family() == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&other.storage_)->sin6_addr, sizeof(in6_addr)) == 0;
  }
  return length_ == other.length_;
}

std::unique_ptr<UdpPacketTransport> UdpPacketTransport::Create(std::string name, const SocketAddress& local) {
  const int fd = ::socket(local.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG(ERROR) << "Cannot make the UDP socket of " << name << ": " << std::strerror(errno);
    return nullptr;
  }
  if (::bind(fd, local.sockaddr_ptr(), local.length()) != 0) {
    LOG(ERROR) << "Cannot bind the UDP socket of " << name << " to " << local.ToString() << ": " << std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // With port 0 the kernel has chosen the port by now, and this asks which. If the answer is not a
  // usable address, the requested one is kept.
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  std::optional<SocketAddress> bound_address = SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&bound), length);
  std::unique_ptr<UdpPacketTransport> transport(
      new UdpPacketTransport(std::move(name), fd, bound_address.value_or(local)));
  // The callback holds a plain pointer: the transport lives on the heap and owns the watch, so
  // moving the unique_ptr does not change the address.
  transport->watch_ = base::DescriptorWatch::Start(
      fd, base::BindRepeating([](UdpPacketTransport* self) { self->OnReadable(); }, transport.get()));
  if (!transport->watch_) {
    LOG(ERROR) << "The UDP socket of " << transport->transport_name() << " needs a thread with a message loop";
    // No close here, unlike the failures above: the transport already owns the descriptor and its
    // destructor closes it.
    return nullptr;
  }
  return transport;
}

UdpPacketTransport::UdpPacketTransport(std::string name, int fd, SocketAddress local)
    : PacketTransport(std::move(name)), fd_(fd), local_(local), buffer_(65536) {}

UdpPacketTransport::~UdpPacketTransport() {
  // The watch goes first, so the loop is not left watching a closed descriptor whose number may be
  // reused.
  watch_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void UdpPacketTransport::SetRemoteAddress(const SocketAddress& remote) {
  const bool was_writable = writable();
  remote_ = remote;
  // The remote is stored before this call, so a listener that sends at once finds it. Later
  // changes of remote notify nobody, as the transport was already writable.
  if (!was_writable) NotifyWritable(true);
}

int UdpPacketTransport::SendPacket(std::span<const uint8_t> bytes) {
  if (!remote_) return -1;
  return SendPacketTo(bytes, *remote_);
}

int UdpPacketTransport::SetOption(int option, int value) {
  if (fd_ < 0) return -1;
  int level = SOL_SOCKET, name = 0;
  switch (option) {
    case kSocketReceiveBuffer:
      name = SO_RCVBUF;
      break;
    case kSocketSendBuffer:
      name = SO_SNDBUF;
      break;
    case kSocketDscp:
      // The DSCP is the top six bits of the TOS byte.
      level = IPPROTO_IP;
      name = IP_TOS;
      // For example, DSCP 46 becomes 184.
      value <<= 2;
      break;
    default:
      return -1;
  }
  return setsockopt(fd_, level, name, &value, sizeof(value)) == 0 ? 0 : -1;
}

// One call is one datagram, with no queue or retry: when the send buffer is full the result is -1
// and the packet is dropped.
int UdpPacketTransport::SendPacketTo(std::span<const uint8_t> bytes, const SocketAddress& to) {
  const ssize_t sent = ::sendto(fd_, bytes.data(), bytes.size(), 0, to.sockaddr_ptr(), to.length());
  if (sent < 0) {
    LOG(VERBOSE) << "UDP send on " << transport_name() << " failed" << ": " << std::strerror(errno);
    return -1;
  }
  return static_cast<int>(sent);
}

// Reads at most 256 datagrams per call, so a busy socket cannot hold the network thread for good.
// The spans handed out point into the shared buffer, which the next read overwrites, so a receiver
// must copy what it keeps.
void UdpPacketTransport::OnReadable() {
  // Everything waiting now; the loop calls again for what comes later.
  for (int i = 0; i < 256; ++i) {
    sockaddr_storage from{};
    // recvfrom overwrites this with the actual size, so it is set afresh for each packet.
    socklen_t from_length = sizeof(from);
    const ssize_t n = ::recvfrom(fd_, buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                 &from_length);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        LOG(VERBOSE) << "UDP receive on " << transport_name() << " failed" << ": " << std::strerror(errno);
      }
      return;
    }
    const std::optional<SocketAddress> source =
        SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&from), from_length);
    if (!source) continue;
    if (on_addressed_packet_) {
      ++packets_received_;
      on_addressed_packet_(std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(n)), *source,
                           base::TimeTicks::Now().ToInternalValue());
      continue;
    }
    // The learned address passes the filter below, so the packet that set it is delivered too.
    // With no remote and no learning, packets from any source are delivered.
    if (!remote_ && learn_remote_) SetRemoteAddress(*source);
    if (remote_ && !(*source == *remote_)) continue;
    ++packets_received_;
    NotifyPacket(std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(n)),
                 base::TimeTicks::Now().ToInternalValue());
  }
}

}  // namespace rtc
