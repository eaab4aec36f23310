// A cache of key/value blobs in one disk cache directory. When it opens it reads every stored blob
// back and hands each one to the loaded-blob callback; `Cache` stores one blob, fire-and-forget,
// through an entry writer that opens or creates the disk entry and writes stream 1. Caches are made
// and shared per directory by `BlobCacheFactory` (blob_cache_factory.h). One sequence: the
// reference count is not atomic.
#ifndef BRONTILE_NET_SERVICES_BLOB_DISK_CACHE_H_
#define BRONTILE_NET_SERVICES_BLOB_DISK_CACHE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "net/disk_cache/disk_cache.h"

namespace net {

class BlobCacheFactory;
class BlobDiskCache;

// The priority every open and create uses.
inline constexpr int kBlobCachePriority = 5;
// The longest key and blob one entry holds; `Cache` refuses longer ones (reported), storing
// nothing.
inline constexpr size_t kMaxBlobKeyBytes = disk_cache::kMaxKeyBytes;
inline constexpr size_t kMaxBlobBytes = disk_cache::kMaxDataBytes;

class BlobCacheEntryWriter {
 public:
  enum State { kOpen = 0, kWrite = 1, kCreate = 2 };

  BlobCacheEntryWriter(BlobDiskCache* cache, std::string key, std::string data);
  BlobCacheEntryWriter(const BlobCacheEntryWriter&) = delete;
  BlobCacheEntryWriter& operator=(const BlobCacheEntryWriter&) = delete;
  ~BlobCacheEntryWriter();

  void Start();
  void OnOpComplete(int result);

 private:
  void OnEntry(int result, std::unique_ptr<disk_cache::Entry> entry);
  int OpenComplete(int result);
  int CreateComplete(int result);
  int WriteComplete(int result);
  void Complete();

  BlobDiskCache* cache_;
  State state_ = kOpen;
  std::string key_;
  std::string data_;
  std::unique_ptr<disk_cache::Entry> entry_;
  base::WeakReference<BlobCacheEntryWriter> self_;
  base::WeakReferenceFactory<BlobCacheEntryWriter> weak_factory_{this};
};

class BlobCacheLoader {
 public:
  using LoadedBlobCallback = base::RepeatingCallback<void(const std::string& key, const std::string& data)>;
  enum State { kTerminate = 0, kOpenNext = 1, kOpenNextComplete = 2, kReadComplete = 3, kIterationFinished = 4 };

  BlobCacheLoader(BlobDiskCache* cache, LoadedBlobCallback loaded_blob);
  BlobCacheLoader(const BlobCacheLoader&) = delete;
  BlobCacheLoader& operator=(const BlobCacheLoader&) = delete;
  ~BlobCacheLoader();

  // Runs the loop until an operation is pending; the terminate step hands control back to the
  // cache, which deletes the loader.
  void OnOpComplete(int result);

 private:
  void OnEntry(int result, std::unique_ptr<disk_cache::Entry> entry);
  int OpenNext();
  int OpenNextComplete(int result);
  int ReadComplete(int result);
  int IterationFinished();

  BlobDiskCache* cache_;
  LoadedBlobCallback loaded_blob_;
  State state_ = kOpenNext;
  std::unique_ptr<disk_cache::Iterator> iterator_;
  base::RefPtr<disk_cache::IOBuffer> buffer_;
  std::unique_ptr<disk_cache::Entry> entry_;
  base::WeakReferenceFactory<BlobCacheLoader> weak_factory_{this};
};

class BlobDiskCache {
 public:
  using LoadedBlobCallback = BlobCacheLoader::LoadedBlobCallback;
  using ResultCallback = base::BoundCallback<void(int)>;

  // `factory` may be null (a cache of its own, not entered in any factory).
  BlobDiskCache(BlobCacheFactory* factory, std::filesystem::path directory);
  BlobDiskCache(const BlobDiskCache&) = delete;
  BlobDiskCache& operator=(const BlobDiskCache&) = delete;

  void AddRef() const { ++count_; }
  void Release() const;

  // Creates the backend; a second call is reported and does nothing.
  void Init();
  // Stores one blob. Dropped while the cache is not available, and refused (reported) past
  // kMaxBlobKeyBytes or kMaxBlobBytes.
  void Cache(const std::string& key, const std::string& data);
  // Called by a writer when it is done: removes (and so destroys) it.
  void EntryComplete(BlobCacheEntryWriter* writer);
  // Called by the loader's terminate step: deletes the loader and makes the cache available.
  void LoaderDone();

  void set_loaded_blob_callback(LoadedBlobCallback callback) { loaded_blob_ = std::move(callback); }
  void set_destroyed_callback(base::OnceClosure callback) { destroyed_ = std::move(callback); }
  void set_available_callback(ResultCallback callback) { available_callback_ = std::move(callback); }
  void set_all_writes_done_callback(ResultCallback callback) { all_writes_done_ = std::move(callback); }

  bool available() const { return available_; }
  bool initialised() const { return initialised_; }
  const std::filesystem::path& directory() const { return directory_; }
  disk_cache::Backend* backend() const { return backend_.get(); }
  size_t pending_writers() const { return pending_writers_.size(); }
  int32_t reference_count() const { return count_; }

 private:
  ~BlobDiskCache();
  void OnBackendCreated(int result, std::unique_ptr<disk_cache::Backend> backend);

  mutable int32_t count_ = 0;
  BlobCacheFactory* factory_;
  bool available_ = false;
  std::filesystem::path directory_;
  bool initialised_ = false;
  ResultCallback available_callback_;
  ResultCallback all_writes_done_;
  LoadedBlobCallback loaded_blob_;
  base::OnceClosure destroyed_;
  std::unique_ptr<disk_cache::Backend> backend_;
  std::unique_ptr<BlobCacheLoader> loader_;
  std::unordered_map<const BlobCacheEntryWriter*, std::unique_ptr<BlobCacheEntryWriter>> pending_writers_;
};

}  // namespace net

#endif  // BRONTILE_NET_SERVICES_BLOB_DISK_CACHE_H_
