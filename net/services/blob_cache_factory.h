// Handles for blob cache directories and the one `BlobDiskCache` per directory they name.
//
//   BlobCacheFactory factory({{{-1, 1}, "/profile/shaders"}});    // reserved handles, fixed paths
//   BlobCacheHandle handle = factory.GetCacheHandle(0, path);      // counted; values never reused
//   base::RefPtr<BlobDiskCache> cache = factory.Create(handle, on_blob, on_destroyed);
//   factory.ReleaseCacheHandle(cache.get());
//
// Handles are counted per directory; the reserved ones (kind 1 values -1 and -2, kind 2 value -3)
// stay for the factory's lifetime. Clears of a directory run one at a time in request order. One
// sequence, no locks.
#ifndef BRONTILE_NET_SERVICES_BLOB_CACHE_FACTORY_H_
#define BRONTILE_NET_SERVICES_BLOB_CACHE_FACTORY_H_

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "net/services/blob_disk_cache.h"

namespace net {

// Kind 0: no handle; kind 1: a handle of the first cache type (program binaries); kind 2: one of
// the second cache type (pipeline blobs).
struct BlobCacheHandle {
  int32_t value = 0;
  int64_t kind = 0;

  bool is_null() const { return kind == 0; }
  friend bool operator==(const BlobCacheHandle& a, const BlobCacheHandle& b) {
    return a.kind == b.kind && (a.kind == 0 || a.value == b.value);
  }
  friend bool operator<(const BlobCacheHandle& a, const BlobCacheHandle& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.kind != 0 && a.value < b.value;
  }
};

// Kind 1 with value -1 or -2, kind 2 with value -3. Only kinds 1 and 2 are asked about.
bool IsReservedHandle(const BlobCacheHandle& handle);

// The cache types `GetCacheHandle` takes: 0 makes kind-1 handles, 1 makes kind-2 handles.
inline constexpr uint32_t kProgramBinaryCacheType = 0;
inline constexpr uint32_t kPipelineBlobCacheType = 1;

// A map kept as a vector sorted by key, searched by binary search.
template <typename K, typename V>
class SortedVectorMap {
 public:
  V* Find(const K& key) {
    auto it = LowerBound(key);
    return it != items_.end() && !(key < it->first) ? &it->second : nullptr;
  }
  V& operator[](const K& key) {
    auto it = LowerBound(key);
    if (it == items_.end() || key < it->first) it = items_.emplace(it, key, V());
    return it->second;
  }
  bool Erase(const K& key) {
    auto it = LowerBound(key);
    if (it == items_.end() || key < it->first) return false;
    items_.erase(it);
    return true;
  }
  size_t size() const { return items_.size(); }

 private:
  typename std::vector<std::pair<K, V>>::iterator LowerBound(const K& key) {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const std::pair<K, V>& item, const K& k) { return item.first < k; });
  }
  std::vector<std::pair<K, V>> items_;
};

class BlobCacheFactory {
 public:
  using LoadedBlobCallback =
      base::RepeatingCallback<void(const BlobCacheHandle& handle, const std::string& key, const std::string& data)>;
  using DestroyedCallback = base::BoundCallback<void(const BlobCacheHandle& handle)>;

  // Every handle given must be reserved: any other ends the process.
  explicit BlobCacheFactory(const std::vector<std::pair<BlobCacheHandle, std::filesystem::path>>& reserved = {});
  BlobCacheFactory(const BlobCacheFactory&) = delete;
  BlobCacheFactory& operator=(const BlobCacheFactory&) = delete;
  ~BlobCacheFactory();

  // The path's handle, counted once more; a kind-0 handle once the values are used up or for an
  // unknown cache type.
  BlobCacheHandle GetCacheHandle(uint32_t cache_type, const std::filesystem::path& path);
  // Releases one count of the handle of the cache's directory; reserved handles are never released.
  void ReleaseCacheHandle(const BlobDiskCache* cache);
  // The existing cache of the handle's directory, or null.
  base::RefPtr<BlobDiskCache> Get(const BlobCacheHandle& handle);
  // The handle's cache, made and initialised when its directory has none; null for an unknown handle.
  base::RefPtr<BlobDiskCache> Create(const BlobCacheHandle& handle, LoadedBlobCallback loaded_blob,
                                     DestroyedCallback destroyed);
  // Called by a cache's destruction.
  void RemoveFromCache(const std::filesystem::path& path);

  // Removes every entry of the directory, after the clears asked for before it; `done` runs with
  // the result when this one has finished.
  void ClearCache(const std::filesystem::path& path, base::BoundCallback<void(int)> done);
  // Called when a clear of `directory` finishes: starts the next one queued for it.
  void ClearCompleted(const std::filesystem::path& directory);

  // The handle of a path, kind 0 when it has none.
  BlobCacheHandle HandleForPath(const std::filesystem::path& path);
  // Its count; reserved handles have none (0).
  uint32_t HandleCount(const BlobCacheHandle& handle);
  void set_next_handle_value_for_testing(int32_t value) { next_handle_value_ = value; }

 private:
  struct ClearOperation {
    base::BoundCallback<void(int)> done;
  };
  void StartClear(const std::filesystem::path& directory);
  void OnClearDone(const std::filesystem::path& directory, int result);

  SortedVectorMap<BlobCacheHandle, std::filesystem::path> handle_to_path_;
  SortedVectorMap<std::filesystem::path, BlobCacheHandle> path_to_handle_;
  SortedVectorMap<BlobCacheHandle, uint32_t> handle_counts_;
  SortedVectorMap<std::filesystem::path, BlobDiskCache*> path_to_cache_;
  SortedVectorMap<std::filesystem::path, std::unique_ptr<std::deque<ClearOperation>>> clears_;
  int32_t next_handle_value_ = 0;
  base::WeakReferenceFactory<BlobCacheFactory> weak_factory_{this};
};

}  // namespace net

#endif  // BRONTILE_NET_SERVICES_BLOB_CACHE_FACTORY_H_
