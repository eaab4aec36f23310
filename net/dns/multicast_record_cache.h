// The records multicast DNS responses announced (RFC 6762), kept until their time to live runs
// out: whether a received record is new, changed or repeated, the live records of a name and
// type, and the cleanup of expired ones with the earliest expiration to schedule the next by.
// Network sequence.
#ifndef BRONTILE_NET_DNS_MULTICAST_RECORD_CACHE_H_
#define BRONTILE_NET_DNS_MULTICAST_RECORD_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "net/dns/record_data.h"

namespace net::dns {

// Ordered by name (byte-wise), then type, then discriminator: a name's records of every type are
// adjacent, several PTR records of a name coexist, any other type keeps one record per name.
struct MulticastCacheKey {
  uint32_t type = 0;
  // Lower-cased (ASCII) when the key is made.
  std::string name;
  // The PTR target for records of type 12, else empty.
  std::string discriminator;

  static MulticastCacheKey ForRecord(const ParsedRecord& record);
  bool operator<(const MulticastCacheKey& other) const;
  bool operator==(const MulticastCacheKey& other) const = default;
};

// What a record received did to the cache (the multicast client's listeners hear the same kinds).
enum MulticastUpdateKind : int {
  kMulticastRecordAdded = 0,
  kMulticastRecordChanged = 1,
  kMulticastRecordRemoved = 2,
  kMulticastRecordUnchanged = 3,
};

// When a record stops being live: created + its time to live (0 counts as one second), saturated.
base::Time MulticastRecordExpiration(const ParsedRecord& record);

class MulticastRecordCache {
 public:
  static constexpr size_t kDefaultEntryLimit = 100000;
  using RecordRemovedCallback = base::RepeatingCallback<void(const ParsedRecord*)>;

  MulticastRecordCache();
  ~MulticastRecordCache();
  MulticastRecordCache(const MulticastRecordCache&) = delete;
  MulticastRecordCache& operator=(const MulticastRecordCache&) = delete;

  // The record takes the place of the one of its key, if any. A goodbye (time to live 0) for a
  // record not held is dropped (unchanged); one for a held record is kept for a second.
  MulticastUpdateKind UpdateRecord(std::unique_ptr<const ParsedRecord> record);
  // The live records of `name` (any letter case) of `type` (0: every type), in key order.
  void FindRecords(uint32_t type, const std::string& name, std::vector<const ParsedRecord*>* out,
                   base::Time now) const;
  // Removes what expired by `now` (everything when over-full), telling `removed` of each first.
  void CleanupRecords(base::Time now, const RecordRemovedCallback& removed);
  // The record when the cache holds exactly it, taken out; else null.
  std::unique_ptr<const ParsedRecord> RemoveRecord(const ParsedRecord* record);
  const ParsedRecord* LookupKey(const MulticastCacheKey& key) const;
  bool IsOverfilled() const { return records_.size() > entry_limit_; }
  // Never later than the earliest expiration of a held record; null when unknown.
  std::optional<base::Time> NextExpiration() const { return next_expiration_; }
  size_t size() const { return records_.size(); }
  void set_entry_limit_for_testing(size_t limit) { entry_limit_ = limit; }

 private:
  std::map<MulticastCacheKey, std::unique_ptr<const ParsedRecord>> records_;
  std::optional<base::Time> next_expiration_;
  size_t entry_limit_ = kDefaultEntryLimit;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_MULTICAST_RECORD_CACHE_H_
