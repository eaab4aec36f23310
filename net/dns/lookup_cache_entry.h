// The answer to one host lookup as the lookup machinery passes it around and keeps it in the lookup
// cache: an error, or addresses with aliases, texts, host-port pairs and HTTPS connection metadata,
// together with how long it may be used.
#ifndef BRONTILE_NET_DNS_LOOKUP_CACHE_ENTRY_H_
#define BRONTILE_NET_DNS_LOOKUP_CACHE_ENTRY_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "base/time/time.h"
#include "net/base/ip_address.h"
#include "net/dns/endpoint_helpers.h"
#include "net/dns/resolved_record.h"

namespace net::dns {

enum LookupCacheEntrySource : int32_t {
  kEntrySourceUnknown = 0,
  kEntrySourceDns = 1,
  kEntrySourceHosts = 2,
};

// The entry form of a resolved record's source.
LookupCacheEntrySource EntrySourceFromRecordSource(ResolvedRecordSource source);

// The time to live of a set of records: the shortest remaining lifetime among those with an
// expiration (monotonic when the record has one, else wall-clock), never negative; nothing when
// no record has an expiration.
std::optional<base::TimeDelta> TimeToLiveOfRecords(const ResolvedRecordSet& records, base::Time now,
                                                   base::TimeTicks now_ticks);

class LookupCacheEntry {
 public:
  static constexpr base::TimeDelta kUnknownTtl = base::Seconds(-1);

  LookupCacheEntry(int32_t error, int32_t source, std::optional<base::TimeDelta> ttl = std::nullopt);
  LookupCacheEntry(int32_t error, std::vector<IPEndpoint> ip_endpoints, std::set<std::string> aliases, int32_t source,
                   std::optional<base::TimeDelta> ttl = std::nullopt);
  // Consumes `records`; `empty_source` is the source when the set is empty.
  LookupCacheEntry(ResolvedRecordSet records, base::Time now, base::TimeTicks now_ticks, int32_t empty_source);
  LookupCacheEntry(const LookupCacheEntry&);
  LookupCacheEntry& operator=(const LookupCacheEntry&);
  LookupCacheEntry(LookupCacheEntry&&) noexcept;
  LookupCacheEntry& operator=(LookupCacheEntry&&) noexcept;
  ~LookupCacheEntry();

  // The endpoints with each metadata that applies to them, then the plain endpoints last.
  std::vector<EndpointResult> EndpointResults() const;
  // Port 0 in endpoints and host-port pairs becomes `port`.
  LookupCacheEntry CopyWithDefaultPort(uint16_t port) const;
  // The dictionary form for logs. `now` and `now_ticks` turn the monotonic expiration into a
  // wall-clock one when staleness is left out.
  Json::Value EntryToValue(bool include_staleness, base::Time now = base::Time::Now(),
                           base::TimeTicks now_ticks = base::TimeTicks::Now()) const;
  // Error and results; times, counters, source and pinning are not compared.
  bool ContentsEqual(const LookupCacheEntry& other) const;

  bool has_ttl() const { return ttl >= base::TimeDelta(); }

  int32_t error;
  std::vector<IPEndpoint> ip_endpoints;
  ConnectionMetadataMap endpoint_metadatas;
  std::set<std::string> aliases;
  std::vector<std::string> text_records;
  std::vector<HostPortPair> hostnames;
  std::vector<bool> https_record_compatibility;
  int32_t source;
  std::optional<bool> pinning;
  std::set<std::string> canonical_names;
  base::TimeDelta ttl = kUnknownTtl;
  base::TimeTicks expiration;
  int32_t network_changes = -1;
  int32_t total_hits = 0;
  int32_t stale_hits = 0;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_LOOKUP_CACHE_ENTRY_H_
