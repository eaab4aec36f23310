// A small on-disk cache: one file per entry in one directory, named by a hash of the entry's key.
//
//   disk_cache::CreateCacheBackend(type, dir, max_bytes, reset, callback)  -> -1, then (result, backend)
//   backend->OpenEntry(key, priority, callback) / CreateEntry(...)        -> -1, then (result, entry)
//   iterator = backend->CreateIterator(); iterator->OpenNextEntry(cb)     -> -1, then (result, entry); -2 at the end
//   iterator->OpenNextEntry(cb, &entry)   -> 0 with an entry read ahead, or -1 as above
//   entry->ReadData(1, 0, buffer, length, cb)  -> the count at once for an opened entry, else -1
//   entry->WriteData(1, 0, buffer, length, cb, truncate)
//   entry->Close()
//
// Every operation runs on the cache's worker sequence and its completion is posted back to the
// sequence that asked; the call itself answers kPending (-1). Two answer at once: a read of an
// opened entry that no write changed (its data came with it), and an iteration's next entry when
// the caller takes it so and it was read ahead (an iteration reads entries in batches). An entry
// file holds a header, the key, the data of stream 1 and a checksum; a write goes to a temporary
// file of the writer's own (several processes may write one directory) renamed into place, so a
// crash leaves either the old file or the new one. Later writes at the end of the data (chunked
// writes) append to that temporary file, which goes into place when the entry is closed or written
// elsewhere (until then the key reads as it was). Only regular files of an entry's name and of at
// most kMaxEntryFileBytes are read, never through a link; one that does not parse as an entry
// (torn, truncated, or not ours) is skipped when read back, and removed. A key's file is the first
// free name of its probe sequence (EntryFileName, then further names), so keys whose names collide
// are all kept; the key is checked on open (past a key's first free name, only names the backend
// knows of are looked at). Each backend has a worker thread of its own: a directory that blocks or
// is slow holds up no other cache. Past the size limit the least recently used entries are evicted.
#ifndef BRONTILE_NET_DISK_CACHE_DISK_CACHE_H_
#define BRONTILE_NET_DISK_CACHE_DISK_CACHE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"

namespace disk_cache {

// Result codes: 0 and above succeed (reads and writes answer the byte count).
inline constexpr int kOk = 0;
inline constexpr int kPending = -1;
inline constexpr int kNoMoreEntries = -2;
inline constexpr int kNotFound = -3;         // no entry for the key
inline constexpr int kEntryExists = -4;      // create for a key already stored
inline constexpr int kIoError = -5;          // the directory or a file could not be read or written
inline constexpr int kInvalidArgument = -6;  // a stream, offset or length outside what entries hold
inline constexpr int kEntryTooLarge = -7;    // a key or data longer than an entry holds

// The bounds of an entry: its key, its data, and so its file (header, key, data, checksum).
inline constexpr size_t kMaxKeyBytes = size_t{1} << 20;
inline constexpr size_t kMaxDataBytes = size_t{1} << 30;
inline constexpr size_t kMaxEntryFileBytes = 12 + kMaxKeyBytes + kMaxDataBytes + 4;
// How many file names a key may take before its create fails with kIoError (only keys whose
// names collide go past the first).
inline constexpr int kMaxNameProbes = 8;

// The cache types a backend is made for. Only the blob cache is known here; its files hold one data
// stream (stream 1).
inline constexpr int kBlobCacheType = 4;
// Reset handling: 0 leaves a file that does not read back in place; 1 removes it when it is found.
inline constexpr int kResetNever = 0;
inline constexpr int kResetOnUnreadable = 1;
// Priorities order nothing in this cache (one worker sequence runs everything in posting order);
// they are accepted from 0 to 5.
inline constexpr int kHighestPriority = 5;
// The one data stream of a blob cache entry.
inline constexpr int kDataStream = 1;

// A byte buffer shared between the caller and the worker.
class IOBuffer : public base::RefCountedThreadSafe<IOBuffer> {
 public:
  explicit IOBuffer(size_t size) : bytes_(size) {}
  explicit IOBuffer(std::string bytes) : bytes_(bytes.begin(), bytes.end()) {}
  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  friend class base::RefCountedThreadSafe<IOBuffer>;
  ~IOBuffer() = default;
  std::vector<char> bytes_;
};

class Entry;
class Iterator;
namespace internal {
class BackendCore;
struct EntryState;
}  // namespace internal

using CompletionCallback = base::BoundCallback<void(int)>;
using EntryCallback = base::BoundCallback<void(int, std::unique_ptr<Entry>)>;

class Backend {
 public:
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  // Operations already posted still finish on the worker; their completions are then dropped
  // unless the caller's own callbacks outlive the backend.
  ~Backend();

  const std::filesystem::path& directory() const { return directory_; }

  // A key longer than kMaxKeyBytes answers kEntryTooLarge at once.
  int OpenEntry(const std::string& key, int priority, EntryCallback callback);
  int CreateEntry(const std::string& key, int priority, EntryCallback callback);
  // Marks the key's entry as used now, for eviction; its file is not touched.
  void OnExternalCacheHit(const std::string& key);
  std::unique_ptr<Iterator> CreateIterator();
  // Removes every entry; answers kPending, then kOk or kIoError when a file could not be removed.
  int DoomAllEntries(CompletionCallback callback);

  // For tests and tools: the worker's count of entries and of their bytes on disk, answered when
  // every earlier operation has finished.
  int CountEntries(base::BoundCallback<void(int64_t entries, int64_t bytes)> callback);

 private:
  friend class internal::BackendCore;
  Backend(std::shared_ptr<internal::BackendCore> core, std::filesystem::path directory);
  std::shared_ptr<internal::BackendCore> core_;
  std::filesystem::path directory_;
};

class Entry {
 public:
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry();

  const std::string& GetKey() const { return key_; }
  // The stream's size as of the last completed read, write or open.
  int32_t GetDataSize(int stream) const;
  // An opened entry that no write has changed holds its data: the read answers at once with the
  // byte count (and `callback` is not run). Otherwise kPending, then the count.
  int ReadData(int stream, int offset, base::RefPtr<IOBuffer> buffer, int length, CompletionCallback callback);
  // Writes `length` bytes at `offset`; without `truncate` the bytes past the end of the write stay.
  // Data past kMaxDataBytes answers kEntryTooLarge at once, and a created entry it was meant for
  // then leaves nothing (what was written of it before goes at the close).
  int WriteData(int stream, int offset, base::RefPtr<IOBuffer> buffer, int length, CompletionCallback callback,
                bool truncate);
  // Ends the caller's use; same as destroying the entry.
  static void Close(std::unique_ptr<Entry> entry) { entry.reset(); }

 private:
  friend class internal::BackendCore;
  Entry(std::shared_ptr<internal::BackendCore> core, std::shared_ptr<internal::EntryState> state, std::string key,
        int32_t size);
  std::shared_ptr<internal::BackendCore> core_;
  std::shared_ptr<internal::EntryState> state_;
  std::string key_;
  std::shared_ptr<int32_t> size_;
  // Made by a create; written through since.
  const bool created_;
  bool written_ = false;
};

class Iterator {
 public:
  Iterator(const Iterator&) = delete;
  Iterator& operator=(const Iterator&) = delete;
  ~Iterator();
  // The next entry of the directory as it was at the first call; kNoMoreEntries after the last.
  // Entries are read ahead in batches: with `entry` given, one already here is answered at once
  // (kOk and the entry there, or the answer that ended the iteration); otherwise the answer
  // always comes through `callback`. One open at a time.
  int OpenNextEntry(EntryCallback callback, std::unique_ptr<Entry>* entry = nullptr);

 private:
  friend class Backend;
  struct State;
  struct Ahead;
  explicit Iterator(std::shared_ptr<internal::BackendCore> core);
  // Asks the worker for the next batch, unless one is on its way or the iteration ended.
  void AskAhead();
  std::shared_ptr<internal::BackendCore> core_;
  std::shared_ptr<State> state_;  // the worker's
  std::shared_ptr<Ahead> ahead_;  // the caller's
};

// Makes a backend over `directory` (created when missing) with `max_bytes` as its size limit (0 or
// less: no limit). Answers kPending, then (kOk, backend) or (kIoError, null) on the caller's sequence.
int CreateCacheBackend(int cache_type, const std::filesystem::path& directory, int64_t max_bytes,
                       int reset_handling, base::BoundCallback<void(int, std::unique_ptr<Backend>)> callback);

// Removes every entry file (and temporary file) of a directory that no backend has open. A missing
// directory has none: kOk.
int DeleteAllEntries(const std::filesystem::path& directory, CompletionCallback callback);

// The stored form of one entry, exposed for tools and the fuzz harness.
struct EntryRecord {
  std::string key;
  std::string data;
};
std::string SerializeEntry(std::string_view key, std::string_view data);
// Null for bytes that are not exactly one whole entry (wrong magic, sizes, checksum or trailing bytes).
std::optional<EntryRecord> ParseEntry(std::string_view bytes);
// The file name an entry with `key` is stored under first: 16 lower-case hex digits of its
// FNV-1a hash.
std::string EntryFileName(std::string_view key);
// The names a key may take, in order: EntryFileName(key) at 0, then each further probe.
std::string EntryFileName(std::string_view key, int probe);

namespace testing {
// Replaces the 64-bit hash that names entries (null: FNV-1a again), so that tests can make keys
// whose names collide. Set it only while no backend runs.
void SetNameHashForTesting(uint64_t (*hash)(std::string_view key));
}  // namespace testing

}  // namespace disk_cache

#endif  // BRONTILE_NET_DISK_CACHE_DISK_CACHE_H_
