// A datagram transport of the RTP layer: a UDP socket, or DTLS over one. One receiver of packets
// and one of writability changes at a time; network thread only.
#ifndef BRONTILE_RTC_TRANSPORT_PACKET_TRANSPORT_H_
#define BRONTILE_RTC_TRANSPORT_PACKET_TRANSPORT_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

namespace rtc {

// The socket options the RTP layer sets, by number.
enum SocketOption : int { kSocketReceiveBuffer = 0, kSocketSendBuffer = 1, kSocketDscp = 2 };

class PacketTransport {
 public:
  // The packet's bytes (valid during the call) and its arrival time in monotonic microseconds.
  using PacketCallback = std::function<void(std::span<const uint8_t>, int64_t)>;
  using WritableCallback = std::function<void(bool)>;

  explicit PacketTransport(std::string name) : name_(std::move(name)) {}
  PacketTransport(const PacketTransport&) = delete;
  PacketTransport& operator=(const PacketTransport&) = delete;
  virtual ~PacketTransport() = default;

  const std::string& transport_name() const { return name_; }
  virtual bool writable() const = 0;
  // The number of bytes sent, or -1 when the packet could not go.
  virtual int SendPacket(std::span<const uint8_t> bytes) = 0;
  // Sets a socket option (SocketOption) on the socket below; 0 on success, -1 when the option is
  // unknown, refused, or there is no socket.
  virtual int SetOption(int option, int value) {
    (void)option;
    (void)value;
    return -1;
  }

  void SetPacketCallback(PacketCallback callback) { on_packet_ = std::move(callback); }
  void SetWritableCallback(WritableCallback callback) { on_writable_ = std::move(callback); }

 protected:
  void NotifyPacket(std::span<const uint8_t> bytes, int64_t arrival_us) {
    if (on_packet_) on_packet_(bytes, arrival_us);
  }
  void NotifyWritable(bool writable) {
    if (on_writable_) on_writable_(writable);
  }

 private:
  std::string name_;
  PacketCallback on_packet_;
  WritableCallback on_writable_;
};

// RFC 7983's first-byte ranges of what shares one 5-tuple.
inline bool LooksLikeDtlsPacket(std::span<const uint8_t> bytes) {
  return bytes.size() >= 13 && bytes[0] >= 20 && bytes[0] <= 63;
}
inline bool LooksLikeRtpOrRtcpPacket(std::span<const uint8_t> bytes) {
  return bytes.size() >= 8 && bytes[0] >= 128 && bytes[0] <= 191;
}
// RTCP by its packet type (RFC 5761: 192-223 in the second byte).
inline bool LooksLikeRtcpPacket(std::span<const uint8_t> bytes) {
  return LooksLikeRtpOrRtcpPacket(bytes) && bytes[1] >= 192 && bytes[1] <= 223;
}

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_PACKET_TRANSPORT_H_
