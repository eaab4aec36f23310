#include "net/dns/endpoint_helpers.h"

#include <algorithm>
#include <array>

#include "base/logging.h"

namespace net::dns {

IPEndpoint MulticastGroupEndpoint(AddressFamily family) {
  switch (family) {
    case kAddressFamilyIPv4:
      return IPEndpoint(IPAddress(224, 0, 0, 251), kMulticastDnsPort);
    case kAddressFamilyIPv6: {
      std::array<uint8_t, 16> bytes{0xff, 0x02};
      bytes[15] = 0xfb;
      return IPEndpoint(IPAddress(bytes), kMulticastDnsPort);
    }
    default:
      base::ReportNotReached();
      return IPEndpoint();
  }
}

IPEndpoint MulticastReceiveEndpoint(AddressFamily family) {
  switch (family) {
    case kAddressFamilyIPv4:
      return IPEndpoint(IPAddress::IPv4AllZeros(), kMulticastDnsPort);
    case kAddressFamilyIPv6:
      return IPEndpoint(IPAddress::IPv6AllZeros(), kMulticastDnsPort);
    default:
      base::ReportNotReached();
      return IPEndpoint();
  }
}

std::string HttpsRecordQueryName(std::string_view scheme, std::string_view host, uint16_t port, uint16_t* out_port) {
  if (scheme == "ws") scheme = "http";
  if (scheme == "wss") scheme = "https";
  uint16_t effective_port = (scheme == "http" && port == 80) ? 443 : port;
  if (out_port) *out_port = effective_port;
  if (effective_port == 443) return std::string(host);
  return "_" + std::to_string(port) + "._https." + std::string(host);
}

bool IsPlaceholderDnsAddress(const IPAddress& address) {
  static constexpr uint8_t kPrefix[15] = {0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0};
  if (!address.IsIPv6()) return false;
  auto bytes = address.bytes();
  return std::equal(kPrefix, kPrefix + 15, bytes.begin()) && bytes[15] < 4;
}

Json::Value ConnectionMetadataToValue(const ConnectionMetadata& metadata) {
  Json::Value entry(Json::objectValue);
  Json::Value protocols(Json::arrayValue);
  for (const std::string& protocol : metadata.supported_protocols) protocols.append(protocol);
  entry["protocols"] = std::move(protocols);
  entry["ech_config_bytes"] = static_cast<Json::UInt64>(metadata.ech_config_list.size());
  entry["target"] = metadata.target_name;
  return entry;
}

}  // namespace net::dns
