// Recent lookup answers per lookup key, so that repeated lookups need no network traffic. An entry
// is usable until it expires or the network changes; past the maximum number of entries, insertion
// drops unusable entries first and then the one that expires soonest.
#ifndef BRONTILE_NET_DNS_LOOKUP_CACHE_H_
#define BRONTILE_NET_DNS_LOOKUP_CACHE_H_

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include <json/value.h>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"

#include "base/time/time.h"
#include "net/base/clock.h"
#include "net/base/network_partition_key.h"
#include "net/dns/lookup_cache_entry.h"

namespace net::dns {

struct SchemeHostPort {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
  friend bool operator==(const SchemeHostPort&, const SchemeHostPort&) = default;
  friend auto operator<=>(const SchemeHostPort&, const SchemeHostPort&) = default;
  template <typename H>
  friend H AbslHashValue(H hash, const SchemeHostPort& value) {
    return H::combine(std::move(hash), value.scheme, value.host, value.port);
  }
};

// Tag 0: a scheme-host-port; tag 1: a plain host name.
using LookupCacheTarget = std::variant<SchemeHostPort, std::string>;

struct LookupCacheKey {
  LookupCacheKey(LookupCacheTarget target, int32_t query_type, uint32_t flags, int32_t source,
                 NetworkPartitionKey partition_key);

  LookupCacheTarget target;
  int32_t query_type;
  uint32_t flags;
  int32_t source;
  NetworkPartitionKey partition_key;
  bool secure = false;

  // Query type, flags, target, source, partition key, secure flag.
  friend std::strong_ordering operator<=>(const LookupCacheKey& a, const LookupCacheKey& b);
  friend bool operator==(const LookupCacheKey& a, const LookupCacheKey& b) { return (a <=> b) == 0; }
  template <typename H>
  friend H AbslHashValue(H hash, const LookupCacheKey& key) {
    if (const auto* shp = std::get_if<SchemeHostPort>(&key.target)) {
      hash = H::combine(std::move(hash), 0, *shp);
    } else {
      hash = H::combine(std::move(hash), 1, std::get<std::string>(key.target));
    }
    return H::combine(std::move(hash), key.query_type, key.flags, key.source, key.partition_key, key.secure);
  }
};

// How stale an entry was when a stale lookup returned it.
struct EntryStaleness {
  base::TimeDelta expired_by;  // negative while fresh
  int32_t network_changes = 0;
  int32_t stale_hits = 0;
  bool is_stale() const { return network_changes > 0 || expired_by >= base::TimeDelta(); }
};

class LookupCache {
 public:
  static constexpr size_t kDefaultMaxEntries = 1000;

  explicit LookupCache(size_t max_entries, const TickClock* tick_clock = nullptr);
  LookupCache(const LookupCache&) = delete;
  LookupCache& operator=(const LookupCache&) = delete;
  ~LookupCache();

  // Every stored entry becomes unusable for Lookup.
  void OnNetworkChange();
  // A fresh entry for `key` (with `ignore_secure`, the better of the secure and the insecure one),
  // counted as a hit; nothing when there is none.
  const LookupCacheEntry* Lookup(const LookupCacheKey& key, base::TimeTicks now, bool ignore_secure = false);
  // Any stored entry, fresh or stale, with its staleness; a stale one counts as a stale hit.
  const LookupCacheEntry* LookupStale(const LookupCacheKey& key, base::TimeTicks now, EntryStaleness* staleness,
                                      bool ignore_secure = false);
  // The same without the freshness checks and without counting.
  const LookupCacheEntry* LookupIgnoringSecure(const LookupCacheKey& key, base::TimeTicks now, bool ignore_secure);
  // Stores `entry` for `key`, usable until now + ttl and until the next network change. Past the
  // maximum, expired and older-network entries go first, then the one expiring soonest.
  void Set(const LookupCacheKey& key, LookupCacheEntry entry, base::TimeTicks now, base::TimeDelta ttl);
  // Drops every entry.
  void clear() {
    index_.clear();
    entries_.clear();
  }

  // The entries in key order. Without the debug form, entries of transient partition keys are
  // left out. For the network log only: the cache is browsing history and is never written out.
  void CacheToList(Json::Value* list, bool include_staleness, bool debug_form) const;

  size_t size() const { return entries_.size(); }
  size_t max_entries() const { return max_entries_; }
  int32_t network_changes() const { return network_changes_; }
  const TickClock* tick_clock() const { return tick_clock_; }

 private:
  // Finds go through a hash index over the map's own keys (map nodes do not move); the ordered
  // map gives the key order of the list form and of eviction scans.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(const LookupCacheKey* key) const { return absl::HashOf(*key); }
    size_t operator()(const LookupCacheKey& key) const { return absl::HashOf(key); }
  };
  struct KeyEq {
    using is_transparent = void;
    static const LookupCacheKey& Ref(const LookupCacheKey* key) { return *key; }
    static const LookupCacheKey& Ref(const LookupCacheKey& key) { return key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return Ref(a) == Ref(b);
    }
  };
  using Entries = std::map<LookupCacheKey, LookupCacheEntry>;

  LookupCacheEntry* Find(const LookupCacheKey& key);
  void Erase(Entries::iterator it);
  void EvictOneEntry(base::TimeTicks now);

  Entries entries_;
  absl::flat_hash_map<const LookupCacheKey*, LookupCacheEntry*, KeyHash, KeyEq> index_;
  size_t max_entries_;
  int32_t network_changes_ = 0;
  const TickClock* tick_clock_;
};

std::unique_ptr<LookupCache> CreateDefaultLookupCache();

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_LOOKUP_CACHE_H_
