// The records host lookups are made from: the target, the request parameters, flags, sources,
// policies, task kinds and the key that identifies one job.
#ifndef BRONTILE_NET_DNS_LOOKUP_TYPES_H_
#define BRONTILE_NET_DNS_LOOKUP_TYPES_H_

#include <compare>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <variant>

#include "base/memory/weak_reference.h"
#include "net/base/network_partition_key.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/lookup_cache.h"
#include "net/dns/resolver_config.h"

namespace net::dns {

class LookupContext;

enum LookupFlags : uint32_t {
  kLookupFlagCanonicalName = 1,
  kLookupFlagLoopbackOnly = 2,
  kLookupFlagIpv6Dropped = 4,
  kLookupFlagAvoidMulticast = 8,
};

enum LookupSource : int32_t {
  kSourceAny = 0,
  kSourceSystem = 1,
  kSourceDns = 2,
  kSourceMulticastDns = 3,
  kSourceLocalOnly = 4,
};

enum SecureDnsPolicy : int32_t { kPolicyAllow = 0, kPolicyDisable = 1, kPolicyBootstrap = 2 };
enum CacheUsage : int32_t { kCacheAllowed = 0, kCacheStaleAllowed = 1, kCacheDisallowed = 2 };
enum RequestPriority : int32_t {
  kPriorityThrottled = 0,
  kPriorityIdle = 1,
  kPriorityLowest = 2,
  kPriorityLow = 3,
  kPriorityMedium = 4,
  kPriorityHighest = 5,
};
inline constexpr int kPriorityCount = 6;

enum LookupTaskKind : int32_t {
  kTaskSystem = 0,
  kTaskDns = 1,
  kTaskSecureDns = 2,
  kTaskMulticastDns = 3,
  kTaskCache = 4,
  kTaskInsecureCache = 5,
  kTaskSecureCache = 6,
  kTaskConfigPreset = 7,
  kTaskNat64 = 8,
  kTaskHosts = 9,
};
using LookupTaskList = std::deque<LookupTaskKind>;
constexpr bool IsLocalTask(LookupTaskKind kind) {
  return kind == kTaskCache || kind == kTaskInsecureCache || kind == kTaskSecureCache || kind == kTaskConfigPreset ||
         kind == kTaskHosts;
}

struct HostPortPair;

// Tag 0: scheme://host:port; tag 1: host and port.
class LookupTarget {
 public:
  struct HostAndPort {
    std::string host;
    uint16_t port = 0;
    friend bool operator==(const HostAndPort&, const HostAndPort&) = default;
  };

  LookupTarget(SchemeHostPort target) : value_(std::move(target)) {}
  LookupTarget(std::string host, uint16_t port) : value_(HostAndPort{std::move(host), port}) {}
  LookupTarget(const LookupTarget&) = default;
  LookupTarget& operator=(const LookupTarget&) = default;
  // The source's strings are left empty.
  LookupTarget(LookupTarget&& other) noexcept;
  LookupTarget& operator=(LookupTarget&& other) noexcept;

  bool HasScheme() const { return value_.index() == 0; }
  uint16_t port() const;
  // For the scheme form, "[x]" (three characters or more) loses its brackets.
  std::string HostnameWithoutBrackets() const;
  const SchemeHostPort& scheme_host_port() const { return std::get<SchemeHostPort>(value_); }
  const HostAndPort& host_port() const { return std::get<HostAndPort>(value_); }
  // "https://host:443" or "host:80".
  std::string ToString() const;

 private:
  std::variant<SchemeHostPort, HostAndPort> value_;
};

struct LookupParameters {
  DnsQueryType query_type = DnsQueryType::kUnspecified;
  int32_t initial_priority = kPriorityLowest;
  int32_t source = kSourceAny;
  int32_t cache_usage = kCacheAllowed;
  bool include_canonical_name = false;
  bool loopback_only = false;
  bool is_speculative = false;
  bool avoid_multicast_resolution = false;
  int32_t secure_dns_policy = kPolicyAllow;

  uint32_t Flags() const {
    uint32_t flags = 0;
    if (include_canonical_name) flags |= kLookupFlagCanonicalName;
    if (loopback_only) flags |= kLookupFlagLoopbackOnly;
    if (avoid_multicast_resolution) flags |= kLookupFlagAvoidMulticast;
    return flags;
  }
};

struct LookupJobKey {
  explicit LookupJobKey(LookupContext* context);

  // The host name of the target (the scheme form's host, or the plain name).
  const std::string& host() const;
  bool has_scheme() const { return target.index() == 0; }

  LookupCacheTarget target;
  NetworkPartitionKey partition_key;
  QueryTypeSet query_types;
  uint32_t flags = 0;
  int32_t source = kSourceAny;
  SecureDnsMode secure_dns_mode = kSecureDnsOff;
  base::WeakReference<LookupContext> context;

  // Target, partition key, types, flags, source, mode, then the context's address.
  friend std::strong_ordering operator<=>(const LookupJobKey& a, const LookupJobKey& b);
  friend bool operator==(const LookupJobKey& a, const LookupJobKey& b) { return (a <=> b) == 0; }
};

// 0, -1, -105, -106 and -809 pass; every other result becomes -105.
int CollapseLookupError(int result);

// Whether `name` is localhost or a name under .localhost (any case, a final dot allowed).
bool IsLocalHostName(std::string_view name);

// The valid DNS domain names of `names`, canonical; names the host canonicaliser breaks are dropped.
std::set<std::string> CanonicalizeNameSet(const std::set<std::string>& names);

// 1 (IPv4) -> A, 2 (IPv6) -> AAAA, 0 -> unspecified; other values are reported and give 0.
DnsQueryType FamilyToQueryType(int32_t family);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_LOOKUP_TYPES_H_
