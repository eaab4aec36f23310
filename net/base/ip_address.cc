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
  if (address_.IsIPv6()) return "[" + address_.ToString() + "]:" + port;
  return address_.ToString() + ":" + port;
}

}  // namespace net
