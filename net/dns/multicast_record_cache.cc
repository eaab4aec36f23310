/*
 * Keeps received multicast DNS records in an ordered map and drops them as they expire.
 * MulticastCacheKey::ForRecord() derives the key that updates, removals and scans share, and
 * MulticastRecordExpiration() works out the deadline from the record itself whenever it is needed.
 * UpdateRecord() can only pull next_expiration_ earlier, while CleanupRecords() recomputes it from
 * what is left. The cache owns its records, so pointers it hands out last until that record is
 * replaced or removed.
 */
#include "net/dns/multicast_record_cache.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace net::dns {
namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

MulticastCacheKey MulticastCacheKey::ForRecord(const ParsedRecord& record) {
  MulticastCacheKey key;
  key.type = record.type();
  key.name = LowerAscii(record.name());
  if (record.type() == PtrRecordData::kType)
    if (const PtrRecordData* ptr = record.rdata<PtrRecordData>()) key.discriminator = ptr->ptrdomain();
  return key;
}

// FindRecords() depends on this order: with the name first and the type second, the matches for a
// name, or for a name and type, form one contiguous run.
bool MulticastCacheKey::operator<(const MulticastCacheKey& other) const {
  if (const int by_name = name.compare(other.name); by_name != 0) return by_name < 0;
  if (type != other.type) return type < other.type;
  return discriminator < other.discriminator;
}

base::Time MulticastRecordExpiration(const ParsedRecord& record) {
  const int64_t created = record.time_created().ToInternalValue();
  // The widening comes before the multiplication because in 32 bits a time to live of 4295 seconds
  // would already wrap. In microseconds, 120 seconds become 120,000,000, and 0 counts as
  // 1,000,000.
  const int64_t lifetime = static_cast<int64_t>(std::max<uint32_t>(record.ttl(), 1)) * 1'000'000;
  const int64_t limit = std::numeric_limits<int64_t>::max();
  // Comparing against limit - lifetime tests for overflow without performing the addition that
  // would overflow.
  return base::Time::FromInternalValue(created > limit - lifetime ? limit : created + lifetime);
}

MulticastRecordCache::MulticastRecordCache() = default;
MulticastRecordCache::~MulticastRecordCache() = default;

MulticastUpdateKind MulticastRecordCache::UpdateRecord(std::unique_ptr<const ParsedRecord> record) {
  MulticastCacheKey key = MulticastCacheKey::ForRecord(*record);
  const bool goodbye = record->ttl() == 0;
  base::Time expiration = MulticastRecordExpiration(*record);
  // The bound may end up too early when a record is renewed with a longer life. That costs one
  // cleanup pass that finds nothing due and recomputes it.
  if (next_expiration_) expiration = std::min(expiration, *next_expiration_);
  MulticastUpdateKind kind = kMulticastRecordUnchanged;
  auto found = records_.lower_bound(key);
  if (found == records_.end() || !(found->first == key)) {
    if (goodbye) return kMulticastRecordUnchanged;
    records_.emplace_hint(found, std::move(key), std::move(record));
    kind = kMulticastRecordAdded;
  } else {
    // A goodbye for a held record reports no change here; the stored copy now expires one second
    // after its creation, and listeners learn of it through the cleanup.
    if (!goodbye && !record->IsEqual(*found->second, /*is_multicast=*/true)) kind = kMulticastRecordChanged;
    found->second = std::move(record);
  }
  next_expiration_ = expiration;
  return kind;
}

void MulticastRecordCache::FindRecords(uint32_t type, const std::string& name, std::vector<const ParsedRecord*>* out,
                                       base::Time now) const {
  out->clear();
  // The empty discriminator sorts before any PTR target, and type 0 before any other type, so
  // lower_bound() lands on the first candidate.
  MulticastCacheKey start;
  start.type = type;
  start.name = LowerAscii(name);
  for (auto it = records_.lower_bound(start);
       it != records_.end() && it->first.name == start.name && (type == 0 || it->first.type == type); ++it) {
    if (MulticastRecordExpiration(*it->second) > now) out->push_back(it->second.get());
  }
}

void MulticastRecordCache::CleanupRecords(base::Time now, const RecordRemovedCallback& removed) {
  const bool clear_all = IsOverfilled();
  if (!clear_all && next_expiration_ && now < *next_expiration_) return;
  std::optional<base::Time> earliest;
  for (auto it = records_.begin(); it != records_.end();) {
    const base::Time expiration = MulticastRecordExpiration(*it->second);
    if (clear_all || now >= expiration) {
      // The record is still in the map while the callback runs, and the iterator points at it, so
      // the callback must not remove it from the cache itself.
      removed.Run(it->second.get());
      it = records_.erase(it);
      continue;
    }
    earliest = earliest ? std::min(*earliest, expiration) : expiration;
    ++it;
  }
  next_expiration_ = earliest;
}

std::unique_ptr<const ParsedRecord> MulticastRecordCache::RemoveRecord(const ParsedRecord* record) {
  auto found = records_.find(MulticastCacheKey::ForRecord(*record));
  // Comparing pointers keeps a newer record stored under the same key from being taken by mistake.
  // `record` must still be alive, as its key is read first.
  if (found == records_.end() || found->second.get() != record) return nullptr;
  std::unique_ptr<const ParsedRecord> taken = std::move(found->second);
  records_.erase(found);
  return taken;
}

const ParsedRecord* MulticastRecordCache::LookupKey(const MulticastCacheKey& key) const {
  auto found = records_.find(key);
  return found == records_.end() ? nullptr : found->second.get();
}

}  // namespace net::dns
