// Puts resolved addresses into the order connections should try them: destination address
// selection of RFC 6724 (rules 1, 2, 5, 6, 8, 9 and 10 with the default policy table). The
// endpoints are packed into a socket-address list, sorted on a worker thread and handed back on
// the calling sequence. Each destination's source address is the one the system picks when a UDP
// socket connects to it (connecting sends nothing).
#ifndef BRONTILE_NET_DNS_ADDRESS_SORTER_H_
#define BRONTILE_NET_DNS_ADDRESS_SORTER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/functional/callback.h"
#include "net/base/ip_address.h"

namespace net::dns {

// The source address the system would use towards a destination; nothing when unreachable.
using SourceAddressLookup = std::function<std::optional<IPAddress>(const IPEndpoint& destination)>;

std::optional<IPAddress> SystemSourceAddressFor(const IPEndpoint& destination);

// Socket-address list layout: a signed 32-bit count at offset 0; from offset 8, one 16-byte entry
// per address {pointer to the address, signed 32-bit length, 4 bytes padding}; then one 128-byte
// storage area per address.
inline constexpr size_t kSockaddrListHeader = 8;
inline constexpr size_t kSockaddrListEntry = 16;
inline constexpr size_t kSockaddrStorageArea = 128;
// 24 + count x (16 + 128): the header, the entries, the storage areas and room for one more entry.
inline constexpr size_t SockaddrListSize(size_t count) {
  return 24 + count * (kSockaddrListEntry + kSockaddrStorageArea);
}

// Sorts `endpoints` in place by RFC 6724 destination selection with the given sources (stable:
// rule 10 keeps the input order of equal destinations).
void SortDestinations(std::vector<IPEndpoint>* endpoints, const SourceAddressLookup& source_for);

class SystemAddressSorter {
 public:
  using CallbackType = base::BoundCallback<void(bool success, std::vector<IPEndpoint> sorted)>;

  explicit SystemAddressSorter(SourceAddressLookup source_lookup = SystemSourceAddressFor);
  virtual ~SystemAddressSorter();

  // IPv4-mapped IPv6 endpoints are sorted (and returned) as the IPv4 endpoint. `callback` runs
  // later on the calling sequence.
  virtual void Sort(const std::vector<IPEndpoint>& endpoints, CallbackType callback) const;

 private:
  SourceAddressLookup source_lookup_;
};

std::unique_ptr<SystemAddressSorter> CreateSystemAddressSorter();

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_ADDRESS_SORTER_H_
