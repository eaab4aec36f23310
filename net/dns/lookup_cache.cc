#include "net/dns/lookup_cache.h"

#include <limits>

#include "base/logging.h"

namespace net::dns {
namespace {

const TickClock* DefaultTickClock() {
  static const SystemTickClock* clock = new SystemTickClock;
  return clock;
}

bool IsFresh(const LookupCacheEntry& entry, base::TimeTicks now) { return now < entry.expiration; }

std::strong_ordering CompareTargets(const LookupCacheTarget& a, const LookupCacheTarget& b) {
  CHECK(!a.valueless_by_exception() && !b.valueless_by_exception()) << "lookup cache key without a target";
  return a <=> b;
}

}  // namespace

LookupCacheKey::LookupCacheKey(LookupCacheTarget target, int32_t query_type, uint32_t flags, int32_t source,
                               NetworkPartitionKey partition_key)
    : target(std::move(target)),
      query_type(query_type),
      flags(flags),
      source(source),
      partition_key(std::move(partition_key)) {}

std::strong_ordering operator<=>(const LookupCacheKey& a, const LookupCacheKey& b) {
  if (auto c = a.query_type <=> b.query_type; c != 0) return c;
  if (auto c = a.flags <=> b.flags; c != 0) return c;
  if (auto c = CompareTargets(a.target, b.target); c != 0) return c;
  if (auto c = a.source <=> b.source; c != 0) return c;
  if (auto c = a.partition_key <=> b.partition_key; c != 0) return c;
  return a.secure <=> b.secure;
}

LookupCache::LookupCache(size_t max_entries, const TickClock* tick_clock)
    : max_entries_(max_entries), tick_clock_(tick_clock ? tick_clock : DefaultTickClock()) {}

LookupCache::~LookupCache() = default;

std::unique_ptr<LookupCache> CreateDefaultLookupCache() {
  return std::make_unique<LookupCache>(LookupCache::kDefaultMaxEntries);
}

void LookupCache::OnNetworkChange() { ++network_changes_; }

LookupCacheEntry* LookupCache::Find(const LookupCacheKey& key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

void LookupCache::Erase(Entries::iterator it) {
  index_.erase(&it->first);
  entries_.erase(it);
}

const LookupCacheEntry* LookupCache::LookupIgnoringSecure(const LookupCacheKey& key, base::TimeTicks now,
                                                          bool ignore_secure) {
  const LookupCacheEntry* found = Find(key);
  if (!ignore_secure) return found;

  LookupCacheKey other_key = key;
  other_key.secure = !key.secure;
  const LookupCacheEntry* other = Find(other_key);
  if (!found || !other) return found ? found : other;

  const LookupCacheEntry* secure_entry = key.secure ? found : other;
  const LookupCacheEntry* insecure_entry = key.secure ? other : found;
  if (secure_entry->network_changes != insecure_entry->network_changes)
    return secure_entry->network_changes > insecure_entry->network_changes ? secure_entry : insecure_entry;
  bool secure_fresh = IsFresh(*secure_entry, now);
  bool insecure_fresh = IsFresh(*insecure_entry, now);
  if (secure_fresh != insecure_fresh) return secure_fresh ? secure_entry : insecure_entry;
  return secure_entry;
}

const LookupCacheEntry* LookupCache::Lookup(const LookupCacheKey& key, base::TimeTicks now, bool ignore_secure) {
  if (max_entries_ == 0) return nullptr;
  const LookupCacheEntry* found = LookupIgnoringSecure(key, now, ignore_secure);
  if (!found || found->network_changes < network_changes_ || !IsFresh(*found, now)) return nullptr;
  auto* entry = const_cast<LookupCacheEntry*>(found);
  if (entry->total_hits < std::numeric_limits<int32_t>::max()) ++entry->total_hits;
  return entry;
}

const LookupCacheEntry* LookupCache::LookupStale(const LookupCacheKey& key, base::TimeTicks now,
                                                 EntryStaleness* staleness, bool ignore_secure) {
  if (max_entries_ == 0) return nullptr;
  auto* entry = const_cast<LookupCacheEntry*>(LookupIgnoringSecure(key, now, ignore_secure));
  if (!entry) return nullptr;
  EntryStaleness result;
  result.expired_by = now - entry->expiration;
  result.network_changes = network_changes_ - entry->network_changes;
  if (entry->total_hits < std::numeric_limits<int32_t>::max()) ++entry->total_hits;
  if (result.is_stale() && entry->stale_hits < std::numeric_limits<int32_t>::max()) ++entry->stale_hits;
  result.stale_hits = entry->stale_hits;
  if (staleness) *staleness = result;
  return entry;
}

void LookupCache::Set(const LookupCacheKey& key, LookupCacheEntry entry, base::TimeTicks now, base::TimeDelta ttl) {
  if (max_entries_ == 0) return;
  entry.expiration = SaturatedAdd(now, ttl);
  entry.network_changes = network_changes_;
  if (LookupCacheEntry* stored = Find(key)) {
    *stored = std::move(entry);
    return;
  }
  if (entries_.size() >= max_entries_) EvictOneEntry(now);
  auto [it, inserted] = entries_.emplace(key, std::move(entry));
  index_.emplace(&it->first, &it->second);
}

void LookupCache::EvictOneEntry(base::TimeTicks now) {
  // Unusable entries go first: from an older network, or expired. Then the one that expires soonest.
  auto soonest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.network_changes < network_changes_ || !IsFresh(it->second, now)) {
      Erase(it);
      return;
    }
    if (soonest == entries_.end() || it->second.expiration < soonest->second.expiration) soonest = it;
  }
  if (soonest != entries_.end()) Erase(soonest);
}

void LookupCache::CacheToList(Json::Value* list, bool include_staleness, bool debug_form) const {
  for (const auto& [key, entry] : entries_) {
    Json::Value partition;
    if (debug_form) {
      partition = key.partition_key.ToDebugString();
    } else {
      std::optional<Json::Value> form = key.partition_key.ToValue();
      if (!form) continue;
      partition = std::move(*form);
    }
    Json::Value value = entry.EntryToValue(include_staleness);
    CHECK(!key.target.valueless_by_exception()) << "lookup cache key without a target";
    if (const auto* shp = std::get_if<SchemeHostPort>(&key.target)) {
      value["scheme"] = shp->scheme;
      value["hostname"] = shp->host;
      value["port"] = shp->port;
    } else {
      value["hostname"] = std::get<std::string>(key.target);
    }
    value["dns_query_type"] = key.query_type;
    value["flags"] = key.flags;
    value["host_resolver_source"] = key.source;
    value["request_network_partition"] = std::move(partition);
    value["secure"] = key.secure;
    list->append(std::move(value));
  }
}

}  // namespace net::dns

