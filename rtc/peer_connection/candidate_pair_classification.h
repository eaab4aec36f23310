// Which kinds of candidates met in a connection: one small number per pair of candidate types (and,
// for two host candidates, per pair of address classes), recorded in the candidate-pair
// histograms of the best connection.
#ifndef BRONTILE_RTC_PEER_CONNECTION_CANDIDATE_PAIR_CLASSIFICATION_H_
#define BRONTILE_RTC_PEER_CONNECTION_CANDIDATE_PAIR_CLASSIFICATION_H_

#include <cstdint>

#include "net/base/ip_address.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

// The overflow value of the candidate-pair histograms, also given to every pair with a candidate
// of an unknown type and to two peer-reflexive candidates.
inline constexpr int32_t kCandidatePairOverflow = 24;

// RFC 1918 (10/8, 172.16/12, 192.168/16), RFC 4193 (fc00::/7) and link-local (169.254/16,
// fe80::/10) addresses, also inside an IPv4-mapped IPv6 address.
bool IsPrivateNetworkAddress(const net::IPAddress& address);
// A candidate address given by a host name (an mDNS ".local" name, say) that has no IP address yet.
bool IsUnresolvedAddress(const EndpointAddress& address);

// 1 to 24 for a local and a remote candidate; no side effects. Types compare as exact bytes with
// the record's type texts (kLocalPortType, kStunPortType, kPrflxPortType, kRelayPortType).
int32_t ClassifyCandidatePair(const IceCandidateRecord& local, const IceCandidateRecord& remote);

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_CANDIDATE_PAIR_CLASSIFICATION_H_
