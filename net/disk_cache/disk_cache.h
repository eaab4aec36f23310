// A small on-disk cache in one directory: small entries packed into one block file, found through
// an index, and larger ones in files of their own named by a hash of the entry's key.
//
//   disk_cache::CreateCacheBackend(type, dir, max_bytes, reset, callback)  -> -1, then (result, backend)
//   backend->OpenEntry(key, priority, callback) / CreateEntry(...)        -> -1, then (result, entry)
//   iterator = backend->CreateIterator(); iterator->OpenNextEntry(cb)     -> -1, then (result, entry); -2 at the end
//   iterator->OpenNextEntry(cb, &entry)   -> 0 with an entry read ahead, or -1 as above
//   entry->ReadData(1, 0, buffer, length, cb)  -> the count at once for an opened entry, else -1
//   entry->WriteData(1, 0, buffer, length, cb, truncate)
//   entry->Close()
//
// Every operation runs on the cache's worker sequence, in the order asked (the worker takes what
// was asked meanwhile in one turn), and its completion is posted back to the sequence that asked;
// the call itself answers kPending (-1). Two answer at once: a read of an
// opened entry that no write changed (its data came with it), and an iteration's next entry when
// the caller takes it so and it was read ahead (an iteration reads entries in batches).
//
// Entries whose key and data take at most kMaxBlockEntryBytes are records of the block file
// ("blocks"): a header with the file's id, then records appended one after another (header, key,
// data, each header and body with a checksum of its own); a later record of a key replaces the
// earlier one, and a removal record ends it. Several processes may write one directory: appends
// are made under a lock of the block file, and each backend reads what the others appended
// before it answers an open, a create or an iteration. A record that does not check is skipped
// (and its entry is not found); a torn end left by a writer that died is cut off by the next
// append. The index ("index", written when a backend goes and after the block file is rewritten)
// maps keys to their records' places up to a point of the block file, in the order of their last
// use; a backend reads it and then only the records past that point, and one that does not check
// (or belongs to another block file) is ignored. Once more than half of the block file is dead
// records the file is rewritten with the live ones.
//
// Larger entries, and entries of directories whose block file cannot be used, are files of their
// own (as every entry was in caches of an earlier layout, which still read back): a header, the
// key, the data of stream 1 and a checksum; a write goes to a temporary file of the writer's own
// renamed into place, so a crash leaves either the old file or the new one. Later writes at the
// end of the data (chunked writes) append to that temporary file, which goes into place when the
// entry is closed or written elsewhere (until then the key reads as it was). Only regular files of
// an entry's name and of at most kMaxEntryFileBytes are read, never through a link; one that does
// not parse as an entry (torn, truncated, or not ours) is skipped when read back, and removed. A
// key's file is the first free name of its probe sequence (EntryFileName, then further names), so
// keys whose names collide are all kept; the key is checked on open (past a key's first free name,
// only names the backend knows of are looked at). Each backend has a worker thread of its own: a
// directory that blocks or is slow holds up no other cache. Past the size limit the least
// recently used entries are evicted.
#ifndef BRONTILE_NET_DISK_CACHE_DISK_CACHE_H_
#define BRONTILE_NET_DISK_CACHE_DISK_CACHE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// Entries whose key and data together take at most this many bytes are kept in the block file.
inline constexpr size_t kMaxBlockEntryBytes = size_t{256} << 10;
// The block file and its index in a cache directory.
inline constexpr char kBlockFileName[] = "blocks";
inline constexpr char kIndexFileName[] = "index";
inline constexpr size_t kBlockFileHeaderBytes = 32;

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
  explicit IOBuffer(size_t size) : bytes_(size, '\0') {}
  // Takes the bytes over (a string moved in is not copied).
  explicit IOBuffer(std::string bytes) : bytes_(std::move(bytes)) {}
  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

 private:
  friend class base::RefCountedThreadSafe<IOBuffer>;
  ~IOBuffer() = default;
  std::string bytes_;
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
  // The size and what the worker said of the entry's writes, kept by their completions.
  struct Progress;
  std::shared_ptr<Progress> progress_;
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

// Removes every entry file (the block file, its index, and temporary files) of a directory that
// no backend has open. A missing directory has none: kOk.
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

// The stored forms of the block file and of its index, exposed for tools and the fuzz harness.
// A record: its place in the file, its size there (a multiple of 8), and what it holds.
// An entry, the end of one (a removal), the mark a rewritten block file leaves at the end of the
// file it replaced (moved: read the file now at the name), or the mark of a key stored in a file
// of its own.
enum class BlockRecordKind : uint32_t { kEntry = 1, kRemoval = 2, kMoved = 3, kFile = 4 };
struct BlockRecord {
  uint64_t offset = 0;
  uint32_t bytes = 0;
  BlockRecordKind kind = BlockRecordKind::kEntry;
  std::string key;
  std::string data;
};
struct BlockFile {
  uint64_t id = 0;
  // Entry files of an earlier layout may lie beside it.
  bool older_files = false;
  // Every record that checks, in the order of the file.
  std::vector<BlockRecord> records;
  // The end of the last record that reads whole (where the next one is appended).
  uint64_t end = 0;
};
std::string BlockFileHeader(uint64_t id, bool older_files = false);
// A record as the block file holds it. Null for a key and data past kMaxBlockEntryBytes, data of
// a removal or a file mark, or a key or data of a moved mark.
std::optional<std::string> SerializeBlockRecord(std::string_view key, std::string_view data,
                                                BlockRecordKind kind = BlockRecordKind::kEntry);
// Null for bytes that do not start with a block file header.
std::optional<BlockFile> ParseBlockFile(std::string_view bytes);
// A record's place, or (offset and bytes 0) a key stored in a file of its own.
struct IndexRecord {
  uint64_t offset = 0;
  uint32_t bytes = 0;
  std::string key;
};
struct IndexSnapshot {
  uint64_t block_file_id = 0;
  // The records up to here (in that block file) are what the index says.
  uint64_t end = 0;
  // Least recently used first.
  std::vector<IndexRecord> records;
};
std::string SerializeIndex(const IndexSnapshot& index);
// Null for bytes that are not exactly one index (magic, sizes, a key twice, places, checksum).
std::optional<IndexSnapshot> ParseIndex(std::string_view bytes);

namespace testing {
// Replaces the 64-bit hash that names entries (null: FNV-1a again), so that tests can make keys
// whose names collide. Set it only while no backend runs.
void SetNameHashForTesting(uint64_t (*hash)(std::string_view key));
}  // namespace testing

}  // namespace disk_cache

#endif  // BRONTILE_NET_DISK_CACHE_DISK_CACHE_H_
