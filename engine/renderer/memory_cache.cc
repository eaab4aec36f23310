/*
 * Keeps the sizes recorded for each URL and adds them up by resource kind whenever statistics are
 * asked for.
 */
#include "engine/renderer/memory_cache.h"

namespace engine {

MemoryCache& MemoryCache::Get() {
  static auto* cache = new MemoryCache();
  return *cache;
}

void MemoryCache::Add(ResourceKind kind, const std::string& url, uint64_t encoded_bytes, uint64_t decoded_bytes) {
  entries_[url] = Entry{kind, encoded_bytes, decoded_bytes};
}

ResourceTypeStats MemoryCache::GetStatistics() const {
  ResourceTypeStats stats;
  for (const auto& [url, entry] : entries_) {
    // The kind's number is the index, so kResourceKindCount must grow with the enum.
    ResourceTypeStat& stat = stats[static_cast<size_t>(entry.kind)];
    ++stat.count;
    stat.size += entry.encoded_bytes;
    stat.decoded_size += entry.decoded_bytes;
  }
  return stats;
}

void MemoryCache::Clear() { entries_.clear(); }

}  // namespace engine
