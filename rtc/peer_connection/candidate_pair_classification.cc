/*
 * Turns a local and a remote candidate into one histogram number by table lookup. Each candidate's
 * type text becomes a row or column index; a pair of two hosts is looked up by address class
 * instead. The enumerators are used directly as array indices, so their order and the table
 * layouts must change together.
 */
#include "rtc/peer_connection/candidate_pair_classification.h"

#include "rtc/sdp/candidate_lines.h"

namespace rtc {
namespace {

enum TypeClass { kHost = 0, kServerReflexive = 1, kRelayed = 2, kPeerReflexive = 3, kOther = 4 };
enum AddressClass { kNamed = 0, kPrivate = 1, kPublic = 2 };

TypeClass TypeClassOf(const std::string& type) {
  if (type == kLocalPortType) return kHost;
  if (type == kStunPortType) return kServerReflexive;
  if (type == kRelayPortType) return kRelayed;
  if (type == kPrflxPortType) return kPeerReflexive;
  return kOther;
}

AddressClass AddressClassOf(const EndpointAddress& address) {
  // Tested first because a named candidate has no IP to check against the private ranges. An
  // address with both a hostname and an IP is classed by its IP.
  if (IsUnresolvedAddress(address)) return kNamed;
  if (IsPrivateNetworkAddress(address.ip)) return kPrivate;
  return kPublic;
}

// Rows local, columns remote, in the order of the enumerations above.
constexpr int32_t kByType[5][5] = {
    {0, 1, 2, 3, 24},       // host (0: by address)
    {4, 5, 6, 7, 24},       // server-reflexive
    {8, 9, 10, 11, 24},     // relayed
    {12, 13, 14, 24, 24},   // peer-reflexive
    {24, 24, 24, 24, 24},   // other
};
// Used when both candidates are hosts: a private local and a public remote address give 16, the
// reverse gives 17.
constexpr int32_t kHostByAddress[3][3] = {
    {19, 20, 21},  // named
    {22, 15, 16},  // private
    {23, 17, 18},  // public
};

// Compares the leading bits byte by byte. For {172, 16} with 12 bits, the first byte must match
// whole and the second under mask 0xf0, so 172.31 matches (31 & 0xf0 is 16) and 172.32 does not.
// The address must have at least as many bytes as the prefix, so callers check the family first.
bool HasPrefix(const net::IPAddress& address, std::initializer_list<uint8_t> prefix, int bits) {
  const auto bytes = address.bytes();
  int index = 0;
  for (uint8_t want : prefix) {
    const int take = bits >= 8 ? 8 : bits;
    if (take <= 0) break;
    const uint8_t mask = static_cast<uint8_t>(0xff << (8 - take));
    if ((bytes[index] & mask) != (want & mask)) return false;
    bits -= take;
    ++index;
  }
  return true;
}

}  // namespace

bool IsPrivateNetworkAddress(const net::IPAddress& address) {
  if (address.IsIPv6() && address.IsIPv4MappedIPv6()) return IsPrivateNetworkAddress(address.StripIPv4Mapping());
  if (address.IsIPv4()) {
    return HasPrefix(address, {10}, 8) || HasPrefix(address, {172, 16}, 12) || HasPrefix(address, {192, 168}, 16) ||
           HasPrefix(address, {169, 254}, 16);
  }
  // Seven bits of 0xfc cover both fc and fd as the first byte.
  if (address.IsIPv6()) return HasPrefix(address, {0xfc}, 7) || HasPrefix(address, {0xfe, 0x80}, 10);
  return false;
}

bool IsUnresolvedAddress(const EndpointAddress& address) { return !address.hostname.empty() && address.ip.empty(); }

int32_t ClassifyCandidatePair(const IceCandidateRecord& local, const IceCandidateRecord& remote) {
  const TypeClass local_type = TypeClassOf(local.type);
  const TypeClass remote_type = TypeClassOf(remote.type);
  if (local_type == kHost && remote_type == kHost) {
    return kHostByAddress[AddressClassOf(local.address)][AddressClassOf(remote.address)];
  }
  // Order matters: a relayed local with a server-reflexive remote gives 9, the reverse gives 6.
  return kByType[local_type][remote_type];
}

}  // namespace rtc
