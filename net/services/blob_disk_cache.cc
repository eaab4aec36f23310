/*
 * Runs disk work as two small state machines, a loader that reads every stored blob and a writer
 * that stores one, both owned by the cache they point back to. Init asks for a backend, its
 * arrival starts the loader, and the loader's end makes the cache available for writes. A step
 * returns kPending when a callback will resume the loop, or another result that goes straight to
 * the next step. A finished machine is destroyed by the cache, so nothing after that point may
 * touch its members.
 */
#include "net/services/blob_disk_cache.h"

#include "base/logging.h"
#include "platform/gpu/gpu_cache_limits.h"
#include "net/services/blob_cache_factory.h"

namespace net {

using disk_cache::kPending;

BlobCacheEntryWriter::BlobCacheEntryWriter(BlobDiskCache* cache, std::string key, std::string data)
    : cache_(cache), key_(std::move(key)), data_(std::move(data)) {
  // weak_factory_ is the last member, so it exists by the time this body runs but not yet when
  // self_ is initialised.
  self_ = weak_factory_.GetWeakReference();
}

BlobCacheEntryWriter::~BlobCacheEntryWriter() = default;

void BlobCacheEntryWriter::Start() {
  const int result = cache_->backend()->OpenEntry(
      key_, kBlobCachePriority, base::BindOnce(&BlobCacheEntryWriter::OnEntry, self_));
  if (result != kPending) OnOpComplete(result);
}

void BlobCacheEntryWriter::OnEntry(int result, std::unique_ptr<disk_cache::Entry> entry) {
  entry_ = std::move(entry);
  OnOpComplete(result);
}

void BlobCacheEntryWriter::OnOpComplete(int result) {
  // Completing deletes this writer: the loop looks at nothing of it once the weak reference is gone.
  const base::WeakReference<BlobCacheEntryWriter> self = self_;
  // state_ names the step that receives the next result, so a step sets it before starting an
  // operation. For a key not stored yet, the failed open starts a create, the create's kOk starts
  // the write, and the write's result ends the writer.
  do {
    switch (state_) {
      case kOpen:
        result = OpenComplete(result);
        break;
      case kCreate:
        result = CreateComplete(result);
        break;
      case kWrite:
        result = WriteComplete(result);
        break;
    }
  } while (result != kPending && self);
}

int BlobCacheEntryWriter::OpenComplete(int result) {
  if (result == disk_cache::kOk) {
    // Already stored: the blob is not written again.
    cache_->backend()->OnExternalCacheHit(key_);
    // This destroys the writer, key_ included, so the hit is reported first and only the local
    // result is used afterwards.
    Complete();
    return result;
  }
  state_ = kCreate;
  return cache_->backend()->CreateEntry(key_, kBlobCachePriority,
                                        base::BindOnce(&BlobCacheEntryWriter::OnEntry, self_));
}

int BlobCacheEntryWriter::CreateComplete(int result) {
  if (result != disk_cache::kOk) {
    LOG(ERROR) << "Blob cache could not create entry: " << result << " in " << cache_->directory().string();
    Complete();
    return result;
  }
  state_ = kWrite;
  // The blob goes to the write: the writer needs it no more.
  auto buffer = base::MakeRefCounted<disk_cache::IOBuffer>(std::move(data_));
  // Read before the call, since buffer is moved from in the same argument list and the order in
  // which arguments are evaluated is not fixed.
  const int length = static_cast<int>(buffer->size());
  return entry_->WriteData(disk_cache::kDataStream, 0, std::move(buffer), length,
                           base::BindOnce(&BlobCacheEntryWriter::OnOpComplete, self_), /*truncate=*/false);
}

int BlobCacheEntryWriter::WriteComplete(int result) {
  Complete();
  return result;
}

void BlobCacheEntryWriter::Complete() { cache_->EntryComplete(this); }

BlobCacheLoader::BlobCacheLoader(BlobDiskCache* cache, LoadedBlobCallback loaded_blob)
    : cache_(cache), loaded_blob_(std::move(loaded_blob)) {}

BlobCacheLoader::~BlobCacheLoader() = default;

void BlobCacheLoader::OnEntry(int result, std::unique_ptr<disk_cache::Entry> entry) {
  entry_ = std::move(entry);
  OnOpComplete(result);
}

void BlobCacheLoader::OnOpComplete(int result) {
  do {
    switch (state_) {
      case kOpenNext:
        result = OpenNext();
        break;
      case kOpenNextComplete:
        result = OpenNextComplete(result);
        break;
      case kReadComplete:
        result = ReadComplete(result);
        break;
      case kIterationFinished:
        result = IterationFinished();
        break;
      case kTerminate:
        cache_->LoaderDone();  // deletes this loader
        // Leaving with break instead would read state_ of the deleted loader on the next turn.
        return;
    }
  } while (result != kPending);
}

int BlobCacheLoader::OpenNext() {
  state_ = kOpenNextComplete;
  if (!iterator_) iterator_ = cache_->backend()->CreateIterator();
  // An entry the iterator read ahead comes at once, into entry_.
  return iterator_->OpenNextEntry(base::BindOnce(&BlobCacheLoader::OnEntry, weak_factory_.GetWeakReference()),
                                  &entry_);
}

int BlobCacheLoader::OpenNextComplete(int result) {
  if (result == disk_cache::kNoMoreEntries) {
    iterator_.reset();
    state_ = kIterationFinished;
    return disk_cache::kOk;
  }
  if (result < 0) {
    // Any other failure ends the iteration here: what was read so far stays loaded.
    LOG(WARNING) << "Blob cache iteration stopped: " << result << " in " << cache_->directory().string();
    entry_.reset();
    iterator_.reset();
    state_ = kIterationFinished;
    return disk_cache::kOk;
  }
  state_ = kReadComplete;
  const int size = entry_->GetDataSize(disk_cache::kDataStream);
  buffer_ = base::MakeRefCounted<disk_cache::IOBuffer>(static_cast<size_t>(size));
  return entry_->ReadData(disk_cache::kDataStream, 0, buffer_, size,
                          base::BindOnce(&BlobCacheLoader::OnOpComplete, weak_factory_.GetWeakReference()));
}

int BlobCacheLoader::ReadComplete(int result) {
  // A failed, short or empty read is skipped and the iteration goes on. A negative result such as
  // -2 turns into a huge size_t that matches no real buffer, and a 100-byte entry is handed over
  // only when result is 100.
  if (result != 0 && buffer_ && static_cast<size_t>(result) == buffer_->size() && loaded_blob_ && entry_) {
    loaded_blob_.Run(entry_->GetKey(), buffer_->bytes());
  }
  buffer_.reset();
  entry_.reset();
  state_ = kOpenNext;
  return disk_cache::kOk;
}

int BlobCacheLoader::IterationFinished() {
  iterator_.reset();
  state_ = kTerminate;
  return disk_cache::kOk;
}

BlobDiskCache::BlobDiskCache(BlobCacheFactory* factory, std::filesystem::path directory)
    : factory_(factory), directory_(std::move(directory)) {}

BlobDiskCache::~BlobDiskCache() {
  if (factory_) factory_->RemoveFromCache(directory_);
  if (destroyed_) std::move(destroyed_).Run();
  // Writers and loader hold entries, an iterator and a raw pointer to this cache, so they go
  // before the backend they work on.
  pending_writers_.clear();
  loader_.reset();
  backend_.reset();
}

void BlobDiskCache::Release() const {
  CHECK_GT(count_, 0);
  if (--count_ == 0) delete this;
}

void BlobDiskCache::Init() {
  if (initialised_) {
    base::ReportNotReached();
    return;
  }
  initialised_ = true;
  // The callback holds a reference, so the cache stays alive until the backend arrives even if
  // every other holder lets go.
  const int result = disk_cache::CreateCacheBackend(
      disk_cache::kBlobCacheType, directory_, gpu::GetDefaultCacheSizeBytes(), disk_cache::kResetOnUnreadable,
      base::BindOnce(
          [](base::RefPtr<BlobDiskCache> cache, int result, std::unique_ptr<disk_cache::Backend> backend) {
            cache->OnBackendCreated(result, std::move(backend));
          },
          base::RefPtr<BlobDiskCache>(this)));
  if (result != kPending) {
    // A disk backend never answers at once: a synchronous answer is reported and has no backend.
    base::ReportNotReached();
    OnBackendCreated(result, nullptr);
  }
}

void BlobDiskCache::OnBackendCreated(int result, std::unique_ptr<disk_cache::Backend> backend) {
  if (result != disk_cache::kOk || !backend) {
    LOG(ERROR) << "Blob cache backend failed: " << result << " in " << directory_.string();
    return;
  }
  backend_ = std::move(backend);
  // The loader gets its own copy of loaded_blob_, so a callback set after this point is not used.
  loader_ = std::make_unique<BlobCacheLoader>(this, loaded_blob_);
  loader_->OnOpComplete(disk_cache::kOk);
}

void BlobDiskCache::LoaderDone() {
  loader_.reset();
  available_ = true;
  if (available_callback_) std::move(available_callback_).Run(0);
}

void BlobDiskCache::Cache(const std::string& key, const std::string& data) {
  if (!available_) return;
  if (key.size() > kMaxBlobKeyBytes || data.size() > kMaxBlobBytes) {
    LOG(ERROR) << "Blob cache refused a blob of " << data.size() << " bytes under a key of " << key.size()
               << " bytes (at most " << kMaxBlobBytes << " and " << kMaxBlobKeyBytes << ") in " << directory_.string();
    return;
  }
  auto writer = std::make_unique<BlobCacheEntryWriter>(this, key, data);
  BlobCacheEntryWriter* raw = writer.get();
  // The map must own the writer before Start, because an operation that fails at once can run the
  // sequence to its end there and erase it; raw may dangle when Start returns.
  pending_writers_.emplace(raw, std::move(writer));
  raw->Start();
}

void BlobDiskCache::EntryComplete(BlobCacheEntryWriter* writer) {
  pending_writers_.erase(writer);
  // Moving the callback out makes it run once per setting, when the last pending writer goes: with
  // two pending, the first completion leaves one and runs nothing. The 0 does not tell whether the
  // writes succeeded.
  if (pending_writers_.empty() && all_writes_done_) std::move(all_writes_done_).Run(0);
}

}  // namespace net
