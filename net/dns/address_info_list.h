// A system resolver result (getaddrinfo's chain of entries) read as an address list, and the test
// of a chain that holds only loopback addresses of one family.
#ifndef BRONTILE_NET_DNS_ADDRESS_INFO_LIST_H_
#define BRONTILE_NET_DNS_ADDRESS_INFO_LIST_H_

#include <netdb.h>

#include "net/dns/host_lookup_manager.h"

namespace net::dns {

// True when the chain is not empty, every IPv4 entry lies in 127/8, every IPv6 entry is ::1, and
// only one of the two families occurs. An entry of another family is reported as not reached
// and gives false.
bool IsLoopbackOfOneFamily(const addrinfo* chain);

// The chain's endpoints in chain order (an entry whose socket address does not convert is
// skipped; repeats are kept) and, when the first entry carries a canonical name, that name as
// the only alias.
AddressList BuildAddressList(const addrinfo* chain);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_ADDRESS_INFO_LIST_H_
