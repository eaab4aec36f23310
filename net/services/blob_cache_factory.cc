/*
 * Gives directories counted handles, keeps at most one live cache listed per directory and queues
 * the clears of each directory. A handle leads to a path and the path to a cache, so Get and
 * Create both look up twice. Two maps mirror each other between handle and path and must change
 * together. The cache map holds plain pointers that own nothing; RemoveFromCache has to take an
 * entry out when its cache is destroyed. Clears run apart from handles and need only the path.
 */
#include "net/services/blob_cache_factory.h"

#include "base/logging.h"

namespace net {

bool IsReservedHandle(const BlobCacheHandle& handle) {
  return (handle.kind == 1 && (handle.value == -1 || handle.value == -2)) ||
         (handle.kind == 2 && handle.value == -3);
}

BlobCacheFactory::BlobCacheFactory(const std::vector<std::pair<BlobCacheHandle, std::filesystem::path>>& reserved) {
  for (const auto& [handle, path] : reserved) {
    CHECK(IsReservedHandle(handle)) << "blob cache handle " << handle.value << " of kind " << handle.kind
                                    << " is not reserved and cannot be bound to " << path.string();
    handle_to_path_[handle] = path;
    path_to_handle_[path] = handle;
  }
}

BlobCacheFactory::~BlobCacheFactory() = default;

// A known path returns its handle before `cache_type` is looked at, so the type from its first
// request stays.
BlobCacheHandle BlobCacheFactory::GetCacheHandle(uint32_t cache_type, const std::filesystem::path& path) {
  if (BlobCacheHandle* existing = path_to_handle_.Find(path)) {
    ++handle_counts_[*existing];
    return *existing;
  }
  if (cache_type != kProgramBinaryCacheType && cache_type != kPipelineBlobCacheType) {
    LOG(ERROR) << "Blob cache type " << cache_type << " is unknown, no handle for " << path.string();
    return BlobCacheHandle();
  }
  // Tested before the increment below, which would otherwise overflow a signed integer. The
  // largest value itself is not handed out.
  if (next_handle_value_ == std::numeric_limits<int32_t>::max()) {
    LOG(ERROR) << "Blob cache handles are used up: every value up to the largest has been given, no new handle for "
               << path.string();
    return BlobCacheHandle();
  }
  // Both kinds draw on one counter: a first program binary path gets value 0 with kind 1, a
  // pipeline path after it value 1 with kind 2. Counting up from 0 keeps clear of the negative
  // reserved values.
  const BlobCacheHandle handle{next_handle_value_++, cache_type == kProgramBinaryCacheType ? 1 : 2};
  handle_to_path_[handle] = path;
  path_to_handle_[path] = handle;
  ++handle_counts_[handle];
  return handle;
}

void BlobCacheFactory::ReleaseCacheHandle(const BlobDiskCache* cache) {
  if (!cache) return;
  BlobCacheHandle* found = path_to_handle_.Find(cache->directory());
  if (!found || IsReservedHandle(*found)) return;
  // Copied because `found` points into a map that is changed below.
  const BlobCacheHandle handle = *found;
  uint32_t* count = handle_counts_.Find(handle);
  if (!count || *count == 0) return;
  // After two GetCacheHandle calls for a new path, the first release leaves 1 and the second
  // removes the handle from all three maps. The path then gets a new value the next time it is
  // asked for.
  if (--*count == 0) {
    handle_to_path_.Erase(handle);
    handle_counts_.Erase(handle);
    path_to_handle_.Erase(cache->directory());
  }
}

// Null both for an unknown handle and for a known one whose directory has no live cache.
base::RefPtr<BlobDiskCache> BlobCacheFactory::Get(const BlobCacheHandle& handle) {
  std::filesystem::path* path = handle_to_path_.Find(handle);
  if (!path) return nullptr;
  BlobDiskCache** cache = path_to_cache_.Find(*path);
  return cache ? base::RefPtr<BlobDiskCache>(*cache) : nullptr;
}

base::RefPtr<BlobDiskCache> BlobCacheFactory::Create(const BlobCacheHandle& handle, LoadedBlobCallback loaded_blob,
                                                     DestroyedCallback destroyed) {
  std::filesystem::path* found = handle_to_path_.Find(handle);
  if (!found) return nullptr;
  // Copied, since Find points into a vector and the pointer lasts only until that map changes.
  const std::filesystem::path path = *found;
  // An existing cache is returned as it is; the callbacks passed in this call are not installed on
  // it.
  if (BlobDiskCache** existing = path_to_cache_.Find(path)) return base::RefPtr<BlobDiskCache>(*existing);

  auto* cache = new BlobDiskCache(this, path);
  if (loaded_blob) {
    cache->set_loaded_blob_callback(base::BindRepeating(
        [](const LoadedBlobCallback& inner, BlobCacheHandle handle, const std::string& key, const std::string& data) {
          inner.Run(handle, key, data);
        },
        std::move(loaded_blob), handle));
  }
  if (destroyed) {
    cache->set_destroyed_callback(base::BindOnce(
        [](DestroyedCallback inner, BlobCacheHandle handle) { std::move(inner).Run(handle); }, std::move(destroyed),
        handle));
  }
  path_to_cache_[path] = cache;
  // Taken before Init, so a reference is held while it runs.
  base::RefPtr<BlobDiskCache> reference(cache);
  cache->Init();
  return reference;
}

// Handles and counts stay, so a later Create with the same handle makes a new cache.
void BlobCacheFactory::RemoveFromCache(const std::filesystem::path& path) { path_to_cache_.Erase(path); }

void BlobCacheFactory::ClearCache(const std::filesystem::path& path, base::BoundCallback<void(int)> done) {
  std::unique_ptr<std::deque<ClearOperation>>& queue = clears_[path];
  if (!queue) queue = std::make_unique<std::deque<ClearOperation>>();
  queue->push_back(ClearOperation{std::move(done)});
  // The running clear stays at the front of its queue until it finishes. A size of 1 therefore
  // means nothing else is under way, and later requests only wait.
  if (queue->size() == 1) StartClear(path);
}

void BlobCacheFactory::StartClear(const std::filesystem::path& directory) {
  auto on_done = base::BindOnce(&BlobCacheFactory::OnClearDone, weak_factory_.GetWeakReference(), directory);
  BlobDiskCache** cache = path_to_cache_.Find(directory);
  int result;
  // An open backend clears its own entries; without one, the directory is cleared on disk.
  if (cache && (*cache)->backend()) {
    result = (*cache)->backend()->DoomAllEntries(std::move(on_done));
  } else {
    result = disk_cache::DeleteAllEntries(directory, std::move(on_done));
  }
  (void)result;  // always pending: the answer comes through `on_done`
}

void BlobCacheFactory::OnClearDone(const std::filesystem::path& directory, int result) {
  if (auto* queue = clears_.Find(directory); queue && !(*queue)->empty()) {
    // Moved out first, because ClearCompleted pops this operation and may delete the queue. `done`
    // runs last, after the next clear has been started, so it may itself call ClearCache.
    base::BoundCallback<void(int)> done = std::move((*queue)->front().done);
    ClearCompleted(directory);
    if (done) std::move(done).Run(result);
    return;
  }
  ClearCompleted(directory);
}

void BlobCacheFactory::ClearCompleted(const std::filesystem::path& directory) {
  auto* queue = clears_.Find(directory);
  if (!queue) {
    LOG(ERROR) << "Blob cache clear completed, none queued: " << directory.string();
    return;
  }
  (*queue)->pop_front();
  // An empty queue is erased, so the next ClearCache for the directory makes a new one and starts
  // at once.
  if ((*queue)->empty()) {
    clears_.Erase(directory);
  } else {
    StartClear(directory);
  }
}

// Only looks: unlike GetCacheHandle it neither makes a handle nor counts one.
BlobCacheHandle BlobCacheFactory::HandleForPath(const std::filesystem::path& path) {
  BlobCacheHandle* found = path_to_handle_.Find(path);
  return found ? *found : BlobCacheHandle();
}

uint32_t BlobCacheFactory::HandleCount(const BlobCacheHandle& handle) {
  // Find is used because operator[] would insert a zero count for an unknown handle.
  uint32_t* count = handle_counts_.Find(handle);
  return count ? *count : 0;
}

}  // namespace net
