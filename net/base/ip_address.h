// IP addresses (IPv4 and IPv6) and IP endpoints (an address and a port).
#ifndef BRONTILE_NET_BASE_IP_ADDRESS_H_
#define BRONTILE_NET_BASE_IP_ADDRESS_H_

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace net {

// Address families as the resolver numbers them.
enum AddressFamily : int32_t {
  kAddressFamilyUnspecified = 0,
  kAddressFamilyIPv4 = 1,
  kAddressFamilyIPv6 = 2,
};

class IPAddress {
 public:
  static constexpr size_t kIPv4Size = 4;
  static constexpr size_t kIPv6Size = 16;

  // The empty address (no bytes).
  IPAddress() = default;
  IPAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
  // `bytes` must be 0, 4 or 16 bytes long; any other size gives the empty address.
  explicit IPAddress(std::span<const uint8_t> bytes);

  static IPAddress IPv4AllZeros();
  static IPAddress IPv6AllZeros();

  // Parses a literal: dotted-quad IPv4 or textual IPv6 (without brackets).
  static std::optional<IPAddress> FromLiteral(std::string_view text);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool IsIPv4() const { return size_ == kIPv4Size; }
  bool IsIPv6() const { return size_ == kIPv6Size; }
  std::span<const uint8_t> bytes() const { return {bytes_.data(), size_}; }

  bool IsLoopback() const;
  bool IsLinkLocal() const;
  // ::ffff:a.b.c.d
  bool IsIPv4MappedIPv6() const;
  // a.b.c.d of an IPv4-mapped IPv6 address; the address itself otherwise.
  IPAddress StripIPv4Mapping() const;
  // Not in any reserved, private, loopback, link-local or documentation range (IANA special-purpose
  // registries).
  bool IsPubliclyRoutable() const;

  // The standard text form ("192.0.2.1", "2001:db8::1"); empty for the empty address.
  std::string ToString() const;

  friend bool operator==(const IPAddress& a, const IPAddress& b) {
    return a.size_ == b.size_ && std::equal(a.bytes_.begin(), a.bytes_.begin() + a.size_, b.bytes_.begin());
  }
  friend auto operator<=>(const IPAddress& a, const IPAddress& b) {
    if (a.size_ != b.size_) return a.size_ <=> b.size_;
    return a.bytes_ <=> b.bytes_;
  }

 private:
  std::array<uint8_t, 16> bytes_{};
  size_t size_ = 0;
};

class IPEndpoint {
 public:
  IPEndpoint() = default;
  IPEndpoint(IPAddress address, uint16_t port) : address_(address), port_(port) {}

  const IPAddress& address() const { return address_; }
  uint16_t port() const { return port_; }
  AddressFamily family() const;

  // "192.0.2.1:53" or "[2001:db8::1]:53"; empty for an endpoint without an address.
  std::string ToString() const;

  friend bool operator==(const IPEndpoint&, const IPEndpoint&) = default;
  friend auto operator<=>(const IPEndpoint&, const IPEndpoint&) = default;

 private:
  IPAddress address_;
  uint16_t port_ = 0;
};

}  // namespace net

#endif  // BRONTILE_NET_BASE_IP_ADDRESS_H_
