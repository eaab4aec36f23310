/*
 * Walks the linked chain that getaddrinfo returns, once to test it and once to convert it. Both
 * functions follow ai_next and only read the entries, so the caller still owns the chain and must
 * free it. The test gives up at the first entry that disqualifies the chain, while the conversion
 * drops an unusable entry and carries on.
 */
#include "net/dns/address_info_list.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "base/logging.h"
#include "net/dns/dns_attempt.h"

namespace net::dns {

bool IsLoopbackOfOneFamily(const addrinfo* chain) {
  if (chain == nullptr) return false;
  bool saw_ipv4 = false;
  bool saw_ipv6 = false;
  for (const addrinfo* entry = chain; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET6) {
      if (entry->ai_addr == nullptr || entry->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in6))) return false;
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      if (std::memcmp(&in6->sin6_addr, &in6addr_loopback, sizeof(in6addr_loopback)) != 0) return false;
      saw_ipv6 = true;
    } else if (entry->ai_family == AF_INET) {
      if (entry->ai_addr == nullptr || entry->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in))) return false;
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      if (reinterpret_cast<const uint8_t*>(&in->sin_addr)[0] != 127) return false;
      saw_ipv4 = true;
    } else {
      base::ReportNotReached();
      return false;
    }
  }
  // A non-empty chain that gets here has set at least one flag, so the two are equal only when
  // both families occurred.
  return saw_ipv4 != saw_ipv6;
}

AddressList BuildAddressList(const addrinfo* chain) {
  AddressList list;
  if (chain && chain->ai_canonname) list.aliases.emplace_back(chain->ai_canonname);
  for (const addrinfo* entry = chain; entry; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr) continue;
    IPEndpoint endpoint = SockaddrToEndpoint(entry->ai_addr, entry->ai_addrlen);
    if (endpoint.address().empty()) continue;
    list.endpoints.push_back(std::move(endpoint));
  }
  return list;
}

}  // namespace net::dns
