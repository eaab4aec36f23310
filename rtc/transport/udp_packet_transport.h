// A non-blocking UDP socket as a packet transport, read by the network thread's message loop.
// Bound to a local address; packets go to one remote address, set once it is known (what comes
// from elsewhere is dropped once a remote is set).
//
//   auto udp = UdpPacketTransport::Create("audio", *SocketAddress::Parse("127.0.0.1:0"));
//   udp->SetRemoteAddress(*SocketAddress::Parse("127.0.0.1:5004"));
//   udp->SendPacket(bytes);
#ifndef BRONTILE_RTC_TRANSPORT_UDP_PACKET_TRANSPORT_H_
#define BRONTILE_RTC_TRANSPORT_UDP_PACKET_TRANSPORT_H_

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/transport/packet_transport.h"

namespace base {
class DescriptorWatch;
}

namespace rtc {

// An IPv4 or IPv6 address and port.
class SocketAddress {
 public:
  // "1.2.3.4:port" or "[v6]:port", numeric only; absent for anything else.
  static std::optional<SocketAddress> Parse(std::string_view text);
  static std::optional<SocketAddress> FromSockaddr(const sockaddr* address, socklen_t length);

  const sockaddr* sockaddr_ptr() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return length_; }
  int family() const { return storage_.ss_family; }
  uint16_t port() const;
  std::string ToString() const;
  bool operator==(const SocketAddress& other) const;

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

class UdpPacketTransport final : public PacketTransport {
 public:
  // Bound to `local` (port 0 picks one) and watched by the calling thread's loop; null when the
  // socket cannot be made or bound (the reason is logged).
  static std::unique_ptr<UdpPacketTransport> Create(std::string name, const SocketAddress& local);
  ~UdpPacketTransport() override;

  const SocketAddress& local_address() const { return local_; }
  // Where packets go, and the only source taken from then on. Writable from then.
  void SetRemoteAddress(const SocketAddress& remote);
  // Take the remote from the first packet that arrives while none is set (a listening end).
  void set_learn_remote(bool learn) { learn_remote_ = learn; }
  const std::optional<SocketAddress>& remote_address() const { return remote_; }

  bool writable() const override { return remote_.has_value(); }
  int SendPacket(std::span<const uint8_t> bytes) override;
  int SetOption(int option, int value) override;

  // For ICE, which talks to several candidate addresses over one socket: every packet with its
  // source, ahead of the remote-address filter (while set, the plain packet callback is not
  // told), and a send to any address.
  using AddressedPacketCallback = std::function<void(std::span<const uint8_t>, const SocketAddress&, int64_t)>;
  void SetAddressedPacketCallback(AddressedPacketCallback callback) { on_addressed_packet_ = std::move(callback); }
  int SendPacketTo(std::span<const uint8_t> bytes, const SocketAddress& to);

  uint64_t packets_received() const { return packets_received_; }

 private:
  UdpPacketTransport(std::string name, int fd, SocketAddress local);
  void OnReadable();

  int fd_ = -1;
  SocketAddress local_;
  std::optional<SocketAddress> remote_;
  bool learn_remote_ = false;
  std::unique_ptr<base::DescriptorWatch> watch_;
  std::vector<uint8_t> buffer_;
  uint64_t packets_received_ = 0;
  AddressedPacketCallback on_addressed_packet_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_UDP_PACKET_TRANSPORT_H_
