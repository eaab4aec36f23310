// Helpers shared by resolver components: multicast DNS endpoints, the query name of HTTPS records
// and the resolved-endpoint record handed to connection code.
#ifndef BRONTILE_NET_DNS_ENDPOINT_HELPERS_H_
#define BRONTILE_NET_DNS_ENDPOINT_HELPERS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "net/base/ip_address.h"

namespace net::dns {

// What an HTTPS record tells a client about connecting to one service endpoint.
struct ConnectionMetadata {
  std::vector<std::string> supported_protocols;  // ALPN identifiers
  std::vector<uint8_t> ech_config_list;          // encrypted client-hello configuration
  std::string target_name;

  friend bool operator==(const ConnectionMetadata&, const ConnectionMetadata&) = default;
};

// {"protocols": [...], "ech_config_bytes": size, "target": name}, for logs.
Json::Value ConnectionMetadataToValue(const ConnectionMetadata& metadata);

// By service priority; equal priorities keep their insertion order.
using ConnectionMetadataMap = std::multimap<uint16_t, ConnectionMetadata>;

// Resolved endpoints with the connection metadata that applies to them.
struct EndpointResult {
  EndpointResult() = default;
  EndpointResult(EndpointResult&& other) noexcept
      : ip_endpoints(std::move(other.ip_endpoints)), metadata(std::move(other.metadata)) {
    other.ip_endpoints.clear();
  }
  EndpointResult& operator=(EndpointResult&& other) noexcept {
    ip_endpoints = std::move(other.ip_endpoints);
    metadata = std::move(other.metadata);
    other.ip_endpoints.clear();
    return *this;
  }
  EndpointResult(const EndpointResult&) = default;
  EndpointResult& operator=(const EndpointResult&) = default;

  friend bool operator==(const EndpointResult&, const EndpointResult&) = default;

  std::vector<IPEndpoint> ip_endpoints;
  ConnectionMetadata metadata;
};

inline constexpr uint16_t kMulticastDnsPort = 5353;

// 224.0.0.251:5353 or [ff02::fb]:5353; other families are reported and give an empty endpoint.
IPEndpoint MulticastGroupEndpoint(AddressFamily family);
// The any-address of the family with port 5353; other families as above.
IPEndpoint MulticastReceiveEndpoint(AddressFamily family);

// The name to query for the HTTPS records of scheme://host:port: the host itself for port 443
// (http's port 80 counts as 443), otherwise "_<port>._https.<host>". ws counts as http and wss as
// https. `out_port`, when given, receives the effective port.
std::string HttpsRecordQueryName(std::string_view scheme, std::string_view host, uint16_t port,
                                 uint16_t* out_port = nullptr);

// fec0:0:0:ffff::0 to fec0:0:0:ffff::3, the site-local DNS server addresses some systems report
// when they have no real DNS server.
bool IsPlaceholderDnsAddress(const IPAddress& address);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_ENDPOINT_HELPERS_H_
