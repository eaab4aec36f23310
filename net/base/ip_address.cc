/*
 * Keeps an address as a 16-byte array in network order plus a size, and the size alone tells IPv4,
 * IPv6 and the empty address apart. Text goes through inet_pton and inet_ntop, while the range
 * checks compare leading bytes. The loopback and routability checks judge an IPv4-mapped address
 * by its last four bytes.
 */
#include "net/base/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace net {

IPAddress::IPAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) : bytes_{b0, b1, b2, b3}, size_(4) {}

IPAddress::IPAddress(std::span<const uint8_t> bytes) {
  if (bytes.size() != kIPv4Size && bytes.size() != kIPv6Size) return;
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  size_ = bytes.size();
}

IPAddress IPAddress::IPv4AllZeros() { return IPAddress(0, 0, 0, 0); }

IPAddress IPAddress::IPv6AllZeros() {
  std::array<uint8_t, 16> zeros{};
  return IPAddress(zeros);
}

std::optional<IPAddress> IPAddress::FromLiteral(std::string_view text) {
  // inet_pton needs a terminated string; literals are short.
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string copy(text);
  uint8_t out[16];
  if (text.find(':') == std::string_view::npos) {
    if (inet_pton(AF_INET, copy.c_str(), out) != 1) return std::nullopt;
    return IPAddress(std::span<const uint8_t>(out, 4));
  }
  if (inet_pton(AF_INET6, copy.c_str(), out) != 1) return std::nullopt;
  return IPAddress(std::span<const uint8_t>(out, 16));
}

std::string IPAddress::ToString() const {
  // Sized for the longest IPv6 text, which also fits IPv4; the zero fill makes the empty address
  // print as "".
  char text[INET6_ADDRSTRLEN] = {};
  if (IsIPv4()) {
    inet_ntop(AF_INET, bytes_.data(), text, sizeof(text));
  } else if (IsIPv6()) {
    inet_ntop(AF_INET6, bytes_.data(), text, sizeof(text));
  }
  return text;
}

AddressFamily IPEndpoint::family() const {
  if (address_.IsIPv4()) return kAddressFamilyIPv4;
  if (address_.IsIPv6()) return kAddressFamilyIPv6;
  return kAddressFamilyUnspecified;
}

std::string IPEndpoint::ToString() const {
  if (address_.empty()) return {};
  std::string port = std::to_string(port_);
  // The brackets keep the colons of the address apart from the one before the port.
  if (address_.IsIPv6()) return "[" + address_.ToString() + "]:" + port;
  return address_.ToString() + ":" + port;
}

namespace {

struct Prefix {
  std::array<uint8_t, 16> bytes;
  size_t prefix_bits;
};

// `address` must hold at least `prefix_bits` bits, so callers check the family first.
bool MatchesPrefix(std::span<const uint8_t> address, const uint8_t* prefix, size_t prefix_bits) {
  for (size_t bit = 0; bit < prefix_bits; bit += 8) {
    size_t remaining = std::min<size_t>(8, prefix_bits - bit);
    uint8_t mask = static_cast<uint8_t>(0xff << (8 - remaining));
    if ((address[bit / 8] & mask) != (prefix[bit / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

bool IPAddress::IsLoopback() const {
  if (IsIPv4()) return bytes_[0] == 127;
  if (IsIPv6()) {
    if (IsIPv4MappedIPv6()) return bytes_[12] == 127;
    for (size_t i = 0; i < 15; ++i)
      if (bytes_[i] != 0) return false;
    return bytes_[15] == 1;
  }
  return false;
}

bool IPAddress::IsLinkLocal() const {
  if (IsIPv4()) return bytes_[0] == 169 && bytes_[1] == 254;
  // The mask keeps the top two bits, so fe80 up to febf match: fe80::/10.
  if (IsIPv6()) return bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80;
  return false;
}

bool IPAddress::IsIPv4MappedIPv6() const {
  if (!IsIPv6()) return false;
  for (size_t i = 0; i < 10; ++i)
    if (bytes_[i] != 0) return false;
  return bytes_[10] == 0xff && bytes_[11] == 0xff;
}

IPAddress IPAddress::StripIPv4Mapping() const {
  if (!IsIPv4MappedIPv6()) return *this;
  return IPAddress(bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
}

bool IPAddress::IsPubliclyRoutable() const {
  // Bytes not written out are zero. {224}/3 covers every first byte from 224 to 255.
  static const Prefix kReservedIPv4[] = {
      {{0}, 8},          {{10}, 8},           {{100, 64}, 10},     {{127}, 8},         {{169, 254}, 16},
      {{172, 16}, 12},   {{192, 0, 0}, 24},   {{192, 0, 2}, 24},   {{192, 88, 99}, 24}, {{192, 168}, 16},
      {{198, 18}, 15},   {{198, 51, 100}, 24}, {{203, 0, 113}, 24}, {{224}, 3},
  };
  // Global unicast (2000::/3) only, minus documentation (2001:db8::/32) and ORCHID/benchmarking
  // space of 2001::/23.
  static const Prefix kReservedIPv6[] = {
      {{0x20, 0x01, 0x0d, 0xb8}, 32},
      {{0x20, 0x01, 0x00}, 23},
  };
  if (IsIPv4()) {
    for (const Prefix& prefix : kReservedIPv4)
      if (MatchesPrefix(bytes(), prefix.bytes.data(), prefix.prefix_bits)) return false;
    return true;
  }
  if (IsIPv6()) {
    // Recurses once at most, since the stripped address has four bytes.
    if (IsIPv4MappedIPv6()) return StripIPv4Mapping().IsPubliclyRoutable();
    // Only first bytes 0x20 to 0x3f pass, so ::1, fe80:: and fc00:: need no table entry.
    if ((bytes_[0] & 0xe0) != 0x20) return false;
    for (const Prefix& prefix : kReservedIPv6)
      if (MatchesPrefix(bytes(), prefix.bytes.data(), prefix.prefix_bits)) return false;
    return true;
  }
  return false;
}

}  // namespace net
