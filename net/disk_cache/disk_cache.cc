#include "net/disk_cache/disk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"

namespace disk_cache {

namespace {

constexpr char kMagic[4] = {'B', 'C', 'E', '1'};
constexpr size_t kHeaderSize = 12;  // magic, key length, data length
constexpr size_t kTrailerSize = 4;  // checksum
constexpr char kTempSuffix[] = ".tmp";
// An iteration reads entries ahead in batches of at most this many, or this many bytes.
constexpr size_t kIteratorBatchEntries = 256;
constexpr size_t kIteratorBatchBytes = size_t{8} << 20;
static_assert(kMaxEntryFileBytes == kHeaderSize + kMaxKeyBytes + kMaxDataBytes + kTrailerSize);

// A 32-bit checksum taken eight bytes at a time (multiply-xorshift per word, then the tail), fed
// in pieces: the same as over the bytes at once.
class ChecksumBuilder {
 public:
  explicit ChecksumBuilder(uint64_t total_size) : hash_(0x9e3779b97f4a7c15ull ^ total_size) {}
  void Add(std::string_view bytes) {
    size_t i = 0;
    while (pending_size_ > 0 && pending_size_ < 8 && i < bytes.size()) pending_[pending_size_++] = bytes[i++];
    if (pending_size_ == 8) {
      Word(pending_);
      pending_size_ = 0;
    }
    for (; i + 8 <= bytes.size(); i += 8) Word(bytes.data() + i);
    for (; i < bytes.size(); ++i) pending_[pending_size_++] = bytes[i];
  }
  uint32_t Finish() {
    uint64_t hash = hash_;
    for (size_t i = 0; i < pending_size_; ++i) hash = (hash ^ static_cast<unsigned char>(pending_[i])) * 0x100000001b3ull;
    hash ^= hash >> 32;
    return static_cast<uint32_t>(hash);
  }

 private:
  void Word(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    hash_ = (hash_ ^ word) * 0xff51afd7ed558ccdull;
    hash_ ^= hash_ >> 29;
  }
  uint64_t hash_;
  char pending_[8] = {};
  size_t pending_size_ = 0;
};

uint32_t Checksum(std::string_view bytes) {
  ChecksumBuilder builder(bytes.size());
  builder.Add(bytes);
  return builder.Finish();
}

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t GetU32(const char* p) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
  return value;
}

std::string Header(size_t key_size, size_t data_size) {
  std::string header(kMagic, sizeof kMagic);
  PutU32(header, static_cast<uint32_t>(key_size));
  PutU32(header, static_cast<uint32_t>(data_size));
  return header;
}

bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsEntryFileName(std::string_view name) { return name.size() == 16 && IsHex(name); }

// A temporary file: "<entry>.<pid>-<n>.tmp" of a writer process, or "<entry>.tmp" of older
// writers (pid 0). Null for other names.
std::optional<long> TempFileWriter(std::string_view name) {
  if (name.size() < 16 + 4 || !name.ends_with(kTempSuffix) || !IsEntryFileName(name.substr(0, 16))) return std::nullopt;
  std::string_view middle = name.substr(16, name.size() - 16 - 4);
  if (middle.empty()) return 0;
  if (middle[0] != '.') return std::nullopt;
  middle.remove_prefix(1);
  const size_t dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()) return std::nullopt;
  auto digits = [](std::string_view text) { return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  if (dash > 9 || !digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1))) return std::nullopt;
  return std::stol(std::string(middle.substr(0, dash)));
}

// A temporary file name of this process, new at each call.
std::string NewTempFileName(const std::string& entry_name) {
  static std::atomic<uint64_t> next{0};
  return entry_name + "." + std::to_string(::getpid()) + "-" + std::to_string(next++) + kTempSuffix;
}

enum class FileState { kRead, kMissing, kNotAnEntry, kError };

// Opens an entry-named file for reading: never through a link, never blocking on a FIFO, and only a
// regular file of at most kMaxEntryFileBytes. -1 with `state` set otherwise.
int OpenEntryFile(const std::filesystem::path& path, FileState* state, uint64_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *state = errno == ENOENT ? FileState::kMissing : errno == ELOOP ? FileState::kNotAnEntry : FileState::kError;
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    *state = FileState::kError;
    return -1;
  }
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxEntryFileBytes) {
    ::close(fd);
    // A directory of an entry's name cannot be read (and is not removed); anything else of one
    // is no entry.
    *state = S_ISDIR(info.st_mode) ? FileState::kError : FileState::kNotAnEntry;
    return -1;
  }
  *size = static_cast<uint64_t>(info.st_size);
  *state = FileState::kRead;
  return fd;
}

// Reads `size` bytes at `offset`; false on an error or an early end.
bool ReadAt(int fd, char* out, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The bytes of an entry-named file, read as far as its size says (checked before reading).
std::optional<std::string> ReadEntryFile(const std::filesystem::path& path, FileState* state) {
  uint64_t size = 0;
  const int fd = OpenEntryFile(path, state, &size);
  if (fd < 0) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  const bool read = ReadAt(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  if (!read) {
    *state = FileState::kNotAnEntry;  // it shrank while read
    return std::nullopt;
  }
  return bytes;
}

// The key of an entry file, read from its header alone (its sizes checked against the file's);
// null when the file is not an entry.
std::optional<std::string> PeekKey(const std::filesystem::path& path, FileState* state) {
  uint64_t size = 0;
  const int fd = OpenEntryFile(path, state, &size);
  if (fd < 0) return std::nullopt;
  char header[kHeaderSize];
  std::optional<std::string> key;
  if (size >= kHeaderSize + kTrailerSize && ReadAt(fd, header, kHeaderSize, 0) &&
      std::memcmp(header, kMagic, sizeof kMagic) == 0) {
    const uint32_t key_length = GetU32(header + 4);
    const uint32_t data_length = GetU32(header + 8);
    if (key_length <= kMaxKeyBytes && data_length <= kMaxDataBytes &&
        size == uint64_t{kHeaderSize} + key_length + data_length + kTrailerSize) {
      std::string bytes(key_length, '\0');
      if (ReadAt(fd, bytes.data(), bytes.size(), kHeaderSize)) key = std::move(bytes);
    }
  }
  ::close(fd);
  if (!key) *state = FileState::kNotAnEntry;
  return key;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the pieces to a temporary file of this writer beside `path` and renames it into place.
// Writes the pieces in one gathering write where the kernel takes them whole.
bool WritePieces(int fd, std::initializer_list<std::string_view> pieces) {
  iovec vectors[8];
  size_t count = 0;
  size_t total = 0;
  for (std::string_view piece : pieces) {
    if (count == std::size(vectors)) break;
    vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    total += piece.size();
  }
  if (count == pieces.size()) {
    ssize_t n;
    do {
      n = ::writev(fd, vectors, static_cast<int>(count));
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(total)) return true;
    if (n < 0) return false;
    // A part went: the rest one piece at a time.
    size_t skip = static_cast<size_t>(n);
    for (std::string_view piece : pieces) {
      if (skip >= piece.size()) {
        skip -= piece.size();
        continue;
      }
      if (!WriteAll(fd, piece.substr(skip))) return false;
      skip = 0;
    }
    return true;
  }
  for (std::string_view piece : pieces) {
    if (!WriteAll(fd, piece)) return false;
  }
  return true;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::initializer_list<std::string_view> pieces) {
  const std::filesystem::path temp = path.parent_path() / NewTempFileName(path.filename().string());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WritePieces(fd, pieces);
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

uint64_t Fnv1a(std::string_view key) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::atomic<uint64_t (*)(std::string_view)> g_name_hash{nullptr};

uint64_t NameHash(std::string_view key) {
  uint64_t (*hash)(std::string_view) = g_name_hash.load();
  return hash ? hash(key) : Fnv1a(key);
}

std::string HexName(uint64_t hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) name[static_cast<size_t>(i)] = kHex[hash & 0xf];
  return name;
}

bool IsNameOf(std::string_view key, const std::string& name) {
  for (int probe = 0; probe < kMaxNameProbes; ++probe) {
    if (EntryFileName(key, probe) == name) return true;
  }
  return false;
}

template <typename... A>
void Reply(const std::shared_ptr<base::SequencedTaskRunner>& runner, base::BoundCallback<void(A...)> callback,
           A... args) {
  if (!runner || callback.is_null()) return;
  runner->PostTask(base::SourceLocation::Current(), base::BindOnce(std::move(callback), std::move(args)...));
}

}  // namespace

std::string SerializeEntry(std::string_view key, std::string_view data) {
  std::string out = Header(key.size(), data.size());
  out.reserve(kHeaderSize + key.size() + data.size() + kTrailerSize);
  out.append(key);
  out.append(data);
  PutU32(out, Checksum(out));
  return out;
}

std::optional<EntryRecord> ParseEntry(std::string_view bytes) {
  if (bytes.size() < kHeaderSize + kTrailerSize) return std::nullopt;
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  const uint32_t key_length = GetU32(bytes.data() + 4);
  const uint32_t data_length = GetU32(bytes.data() + 8);
  if (key_length > kMaxKeyBytes || data_length > kMaxDataBytes) return std::nullopt;
  const uint64_t expected = uint64_t{kHeaderSize} + key_length + data_length + kTrailerSize;
  if (bytes.size() != expected) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - kTrailerSize);
  if (Checksum(body) != GetU32(bytes.data() + body.size())) return std::nullopt;
  EntryRecord record;
  record.key.assign(bytes.substr(kHeaderSize, key_length));
  record.data.assign(bytes.substr(kHeaderSize + key_length, data_length));
  return record;
}

std::string EntryFileName(std::string_view key) { return HexName(NameHash(key)); }

std::string EntryFileName(std::string_view key, int probe) {
  const uint64_t first = NameHash(key);
  if (probe == 0) return HexName(first);
  // Further names step by an odd stride taken from the first hash mixed again, so that keys whose
  // first names collide take different names next.
  uint64_t stride = first * 0x9e3779b97f4a7c15ull;
  stride ^= stride >> 31;
  return HexName(first + static_cast<uint64_t>(probe) * (stride | 1));
}

namespace testing {
void SetNameHashForTesting(uint64_t (*hash)(std::string_view key)) { g_name_hash.store(hash); }
}  // namespace testing

namespace internal {

struct EntryState {
  std::string key;
  std::string file_name;
  std::string data;
  // False for a created entry until its first write, or its close, stores it.
  bool stored = true;
  // Made by a create (not an open).
  bool created = false;
  // A created entry whose data could not be held: its close leaves nothing of it.
  bool doomed = false;
  // Writes at the end of the data go on in a temporary file of this writer, put in place at the
  // close (or the next other write).
  int append_fd = -1;
  std::string append_temp;
};

// Everything the worker knows. Only tasks on `worker_` touch it.
class BackendCore : public std::enable_shared_from_this<BackendCore> {
 public:
  BackendCore(std::filesystem::path directory, int64_t max_bytes, int reset_handling)
      : directory_(std::move(directory)), max_bytes_(max_bytes), reset_handling_(reset_handling),
        worker_(base::CreateSingleThreadTaskRunner(base::kDedicatedThreadMode)) {}

  void Post(base::OnceClosure task) { worker_->PostTask(base::SourceLocation::Current(), std::move(task)); }

  int Initialize() {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error || !std::filesystem::is_directory(directory_, error)) return kIoError;
    // Ordered by the time of their last write (seconds, then nanoseconds), oldest first.
    std::vector<std::pair<std::pair<int64_t, int64_t>, std::string>> found;
    for (const auto& item : std::filesystem::directory_iterator(directory_, error)) {
      const std::string name = item.path().filename().string();
      std::error_code item_error;
      if (const std::optional<long> writer = TempFileWriter(name)) {
        // A write cut off before its rename; another live process's write goes on.
        if (*writer == 0 || (*writer != ::getpid() && ::kill(static_cast<pid_t>(*writer), 0) != 0 && errno == ESRCH))
          std::filesystem::remove(item.path(), item_error);
        continue;
      }
      if (!IsEntryFileName(name)) continue;
      // One look at the file itself (links are not followed): its kind, size and time.
      struct stat info;
      if (::lstat(item.path().c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) continue;  // fails when read, kept
      const auto size = static_cast<uint64_t>(info.st_size);
      if (!S_ISREG(info.st_mode) || size > kMaxEntryFileBytes) {
        if (reset_handling_ == kResetOnUnreadable) std::filesystem::remove(item.path(), item_error);
        continue;
      }
      found.emplace_back(std::pair<int64_t, int64_t>(info.st_mtim.tv_sec, info.st_mtim.tv_nsec), name);
      index_[name].bytes = static_cast<int64_t>(size);
      total_bytes_ += static_cast<int64_t>(size);
    }
    if (error) return kIoError;
    std::sort(found.begin(), found.end());
    for (const auto& [time, name] : found) Touch(name);
    return kOk;
  }

  // Reads and checks the file of `name`; a file that does not read back is removed when the reset
  // handling says so.
  std::optional<EntryRecord> Load(const std::string& name, FileState* state = nullptr) {
    FileState local;
    if (!state) state = &local;
    std::optional<std::string> bytes = ReadEntryFile(directory_ / name, state);
    std::optional<EntryRecord> record;
    if (bytes) record = ParseEntry(*bytes);
    if (bytes && !record) *state = FileState::kNotAnEntry;
    if (*state == FileState::kMissing) Forget(name);
    if (*state == FileState::kNotAnEntry && reset_handling_ == kResetOnUnreadable) Remove(name);
    if (record) Indexed(name, bytes->size());
    return record;
  }

  // The key stored under `name` (its header alone read); null for none. A file there that is not
  // an entry is removed as Load removes it.
  std::optional<std::string> KeyAt(const std::string& name) {
    FileState state;
    std::optional<std::string> key = PeekKey(directory_ / name, &state);
    if (state == FileState::kMissing) Forget(name);
    if (state == FileState::kNotAnEntry && reset_handling_ == kResetOnUnreadable) Remove(name);
    return key;
  }

  // The entry of `key`: the first of its names holding an entry of that key, looked for on disk
  // too (another process may have stored it).
  std::pair<int, std::shared_ptr<EntryState>> Open(const std::string& key) {
    bool past_free = false;
    for (int probe = 0; probe < kMaxNameProbes; ++probe) {
      const std::string name = EntryFileName(key, probe);
      if (!index_.contains(name)) {
        // Past the key's first free name only names this backend knows are looked at: a key
        // goes to a later name only when the earlier ones were taken.
        if (past_free) continue;
        if (!OnDisk(name)) {
          past_free = true;
          continue;
        }
      }
      std::optional<std::string> stored_key = KeyAt(name);
      if (!stored_key || *stored_key != key) continue;
      std::optional<EntryRecord> record = Load(name);
      if (!record || record->key != key) continue;
      Touch(name);
      return {kOk, std::make_shared<EntryState>(EntryState{std::move(record->key), name, std::move(record->data)})};
    }
    return {kNotFound, nullptr};
  }

  std::pair<int, std::shared_ptr<EntryState>> Create(const std::string& key) {
    std::optional<std::string> free_name;
    for (int probe = 0; probe < kMaxNameProbes; ++probe) {
      const std::string name = EntryFileName(key, probe);
      if (auto it = unstored_.find(name); it != unstored_.end()) {
        if (it->second == key) return {kEntryExists, nullptr};
        continue;
      }
      const bool known = index_.contains(name);
      if (known || (!free_name && OnDisk(name))) {
        std::optional<std::string> stored_key = KeyAt(name);
        if (stored_key && *stored_key == key && Load(name)) return {kEntryExists, nullptr};
        if (OnDisk(name)) continue;  // another key's, or what could not be removed
      }
      if (!free_name) free_name = name;
    }
    if (!free_name) {
      LOG(WARNING) << "Disk cache: every one of the " << kMaxNameProbes << " names of a key is taken in "
                   << directory_.string();
      return {kIoError, nullptr};
    }
    // The file is written by the first write, or by the close when nothing was written, so a
    // created-then-written entry costs one file.
    unstored_.emplace(*free_name, key);
    auto state = std::make_shared<EntryState>(EntryState{key, *free_name, std::string(), false});
    state->created = true;
    return {kOk, std::move(state)};
  }

  std::pair<int, std::shared_ptr<EntryState>> Next(std::vector<std::string>& names, size_t& position,
                                                   bool& listed) {
    if (!listed) {
      listed = true;
      std::error_code error;
      for (const auto& item : std::filesystem::directory_iterator(directory_, error)) {
        std::string name = item.path().filename().string();
        if (IsEntryFileName(name)) names.push_back(std::move(name));
      }
      std::sort(names.begin(), names.end());
    }
    while (position < names.size()) {
      const std::string& name = names[position++];
      FileState state;
      std::optional<EntryRecord> record = Load(name, &state);
      if (state == FileState::kMissing) continue;  // evicted or removed since the listing
      if (state == FileState::kError) {
        Forget(name);
        return {kIoError, nullptr};  // the directory cannot be read on
      }
      if (!record) continue;
      if (!IsNameOf(record->key, name)) {
        if (reset_handling_ == kResetOnUnreadable) Remove(name);
        continue;
      }
      return {kOk, std::make_shared<EntryState>(EntryState{std::move(record->key), name, std::move(record->data)})};
    }
    return {kNoMoreEntries, nullptr};
  }

  // The next entries of an iteration, up to a count and a byte total, and the answer that ends
  // the batch (kOk when a limit ended it).
  int NextBatch(std::vector<std::string>& names, size_t& position, bool& listed,
                std::vector<std::shared_ptr<EntryState>>* batch) {
    size_t bytes = 0;
    while (batch->size() < kIteratorBatchEntries && bytes < kIteratorBatchBytes) {
      auto [result, state] = Next(names, position, listed);
      if (result != kOk) return result;
      bytes += state->key.size() + state->data.size();
      batch->push_back(std::move(state));
    }
    return kOk;
  }

  // Writes the whole entry anew (any append file of it is dropped first).
  bool Store(EntryState& state) {
    DropAppend(state);
    if (!state.stored) unstored_.erase(state.file_name);
    state.stored = true;
    const std::string header = Header(state.key.size(), state.data.size());
    std::string trailer;
    PutU32(trailer, EntryChecksum(header, state));
    if (!WriteFileAtomically(directory_ / state.file_name, {header, state.key, state.data, trailer})) return false;
    Stored(state);
    return true;
  }

  // Appends `bytes` to the entry's data, in its append file (made with what the entry holds
  // already). False, with nothing changed, when the file cannot be written.
  bool Append(EntryState& state, std::string_view bytes) {
    if (state.append_fd < 0) {
      const std::string temp = NewTempFileName(state.file_name);
      const int fd = ::open((directory_ / temp).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      if (!WriteAll(fd, Header(state.key.size(), state.data.size())) || !WriteAll(fd, state.key) ||
          !WriteAll(fd, state.data)) {
        ::close(fd);
        ::unlink((directory_ / temp).c_str());
        return false;
      }
      state.append_fd = fd;
      state.append_temp = temp;
    }
    if (!WriteAll(state.append_fd, bytes)) {
      DropAppend(state);
      return false;
    }
    state.data.append(bytes);
    return true;
  }

  // Puts the append file in place: its header and checksum written, then renamed.
  bool FinishAppend(EntryState& state) {
    if (state.append_fd < 0) return true;
    const int fd = state.append_fd;
    const std::filesystem::path temp = directory_ / state.append_temp;
    state.append_fd = -1;
    const std::string header = Header(state.key.size(), state.data.size());
    std::string trailer;
    PutU32(trailer, EntryChecksum(header, state));
    bool written = WriteAll(fd, trailer);
    written = written && ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), (directory_ / state.file_name).c_str()) != 0) {
      ::unlink(temp.c_str());
      LOG(WARNING) << "Disk cache: an entry could not be stored in " << directory_.string();
      return false;
    }
    if (!state.stored) unstored_.erase(state.file_name);
    state.stored = true;
    Stored(state);
    return true;
  }

  void DropAppend(EntryState& state) {
    if (state.append_fd < 0) return;
    ::close(state.append_fd);
    ::unlink((directory_ / state.append_temp).c_str());
    state.append_fd = -1;
  }

  // The caller let the entry go.
  void Closed(EntryState& state) {
    if (state.doomed && state.created) {
      DropAppend(state);
      if (state.stored) Remove(state.file_name);  // a part written before
      unstored_.erase(state.file_name);
      state.stored = true;
      return;
    }
    if (state.append_fd >= 0) {
      FinishAppend(state);
    } else if (!state.stored) {
      Store(state);
    }
  }

  int RemoveAll() {
    int result = kOk;
    while (!lru_.empty()) {
      const std::string name = lru_.begin()->second;
      std::error_code error;
      std::filesystem::remove(directory_ / name, error);
      if (error) result = kIoError;
      Forget(name);
    }
    return result;
  }

  void Touch(const std::string& name) {
    IndexEntry& entry = index_[name];
    if (entry.use != 0) lru_.erase(entry.use);
    entry.use = ++clock_;
    lru_.emplace(entry.use, name);
  }

  void TouchKey(const std::string& key) {
    for (int probe = 0; probe < kMaxNameProbes; ++probe) {
      const std::string name = EntryFileName(key, probe);
      if (index_.contains(name)) Touch(name);
    }
  }

  void Forget(const std::string& name) {
    auto it = index_.find(name);
    if (it == index_.end()) return;
    total_bytes_ -= it->second.bytes;
    lru_.erase(it->second.use);
    index_.erase(it);
  }

  void Remove(const std::string& name) {
    std::error_code error;
    std::filesystem::remove(directory_ / name, error);
    Forget(name);
  }

  // Evicts the least recently used entries until the total fits, never the one just written.
  void Evict(const std::string& keep) {
    if (max_bytes_ <= 0) return;
    while (total_bytes_ > max_bytes_ && lru_.size() > 1) {
      auto oldest = lru_.begin();
      if (oldest->second == keep) oldest = std::next(oldest);
      Remove(std::string(oldest->second));
    }
  }

  static std::unique_ptr<Backend> MakeBackend(std::shared_ptr<BackendCore> core, std::filesystem::path path) {
    return std::unique_ptr<Backend>(new Backend(std::move(core), std::move(path)));
  }
  static std::unique_ptr<Entry> MakeEntry(std::shared_ptr<BackendCore> core, std::shared_ptr<EntryState> state) {
    std::string key = state->key;
    const auto size = static_cast<int32_t>(state->data.size());
    return std::unique_ptr<Entry>(new Entry(std::move(core), std::move(state), std::move(key), size));
  }

  std::pair<int64_t, int64_t> Count() const { return {static_cast<int64_t>(index_.size()), total_bytes_}; }

 private:
  struct IndexEntry {
    int64_t bytes = 0;
    uint64_t use = 0;
  };

  static uint32_t EntryChecksum(const std::string& header, const EntryState& state) {
    ChecksumBuilder checksum(header.size() + state.key.size() + state.data.size());
    checksum.Add(header);
    checksum.Add(state.key);
    checksum.Add(state.data);
    return checksum.Finish();
  }

  bool OnDisk(const std::string& name) const {
    struct stat info;
    return ::lstat((directory_ / name).c_str(), &info) == 0;
  }

  // Enters a file found on disk (by another writer, say) in the index.
  void Indexed(const std::string& name, size_t bytes) {
    if (index_.contains(name)) return;
    index_[name].bytes = static_cast<int64_t>(bytes);
    total_bytes_ += static_cast<int64_t>(bytes);
    Touch(name);
  }

  void Stored(const EntryState& state) {
    const auto bytes = static_cast<int64_t>(kHeaderSize + state.key.size() + state.data.size() + kTrailerSize);
    IndexEntry& entry = index_[state.file_name];
    total_bytes_ += bytes - entry.bytes;
    entry.bytes = bytes;
    Touch(state.file_name);
    Evict(state.file_name);
  }

  const std::filesystem::path directory_;
  const int64_t max_bytes_;
  const int reset_handling_;
  const std::shared_ptr<base::SingleThreadTaskRunner> worker_;
  std::unordered_map<std::string, IndexEntry> index_;
  std::map<uint64_t, std::string> lru_;
  // Names taken by created entries not stored yet, with their keys.
  std::unordered_map<std::string, std::string> unstored_;
  uint64_t clock_ = 0;
  int64_t total_bytes_ = 0;
};

}  // namespace internal

using internal::BackendCore;
using internal::EntryState;

namespace {

// Runs `op` on the worker and posts (result, entry) back to the calling sequence.
template <typename Op>
int PostEntryOperation(const std::shared_ptr<BackendCore>& core, Op op, EntryCallback callback) {
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  core->Post(base::BindOnce(
      [](std::shared_ptr<BackendCore> core, Op op, std::shared_ptr<base::SequencedTaskRunner> runner,
         EntryCallback callback) {
        auto [result, state] = op(*core);
        std::unique_ptr<Entry> entry;
        if (state) entry = BackendCore::MakeEntry(core, state);
        Reply(runner, std::move(callback), result, std::move(entry));
      },
      core, std::move(op), std::move(reply_runner), std::move(callback)));
  return kPending;
}

}  // namespace

Backend::Backend(std::shared_ptr<BackendCore> core, std::filesystem::path directory)
    : core_(std::move(core)), directory_(std::move(directory)) {}

Backend::~Backend() = default;

int Backend::OpenEntry(const std::string& key, int priority, EntryCallback callback) {
  if (priority < 0 || priority > kHighestPriority) return kInvalidArgument;
  if (key.size() > kMaxKeyBytes) return kEntryTooLarge;
  return PostEntryOperation(
      core_, [key](BackendCore& core) { return core.Open(key); }, std::move(callback));
}

int Backend::CreateEntry(const std::string& key, int priority, EntryCallback callback) {
  if (priority < 0 || priority > kHighestPriority) return kInvalidArgument;
  if (key.size() > kMaxKeyBytes) return kEntryTooLarge;
  return PostEntryOperation(
      core_, [key](BackendCore& core) { return core.Create(key); }, std::move(callback));
}

void Backend::OnExternalCacheHit(const std::string& key) {
  core_->Post(base::BindOnce([](std::shared_ptr<BackendCore> core, std::string key) { core->TouchKey(key); },
                             core_, key));
}

int Backend::DoomAllEntries(CompletionCallback callback) {
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  core_->Post(base::BindOnce(
      [](std::shared_ptr<BackendCore> core, std::shared_ptr<base::SequencedTaskRunner> runner,
         CompletionCallback callback) { Reply(runner, std::move(callback), core->RemoveAll()); },
      core_, std::move(reply_runner), std::move(callback)));
  return kPending;
}

int DeleteAllEntries(const std::filesystem::path& directory, CompletionCallback callback) {
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  // A worker of its own, as every backend has: this directory holds up no other.
  // The task holds its worker, which so ends on its own thread once the task is done.
  std::shared_ptr<base::SingleThreadTaskRunner> worker = base::CreateSingleThreadTaskRunner(base::kDedicatedThreadMode);
  base::SingleThreadTaskRunner* raw = worker.get();
  raw->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::shared_ptr<base::SingleThreadTaskRunner>, std::filesystem::path directory,
             std::shared_ptr<base::SequencedTaskRunner> runner, CompletionCallback callback) {
            int result = kOk;
            std::error_code error;
            std::vector<std::filesystem::path> doomed;
            for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
              const std::string name = item.path().filename().string();
              if (IsEntryFileName(name) || TempFileWriter(name)) doomed.push_back(item.path());
            }
            for (const auto& path : doomed) {
              std::error_code remove_error;
              std::filesystem::remove(path, remove_error);
              if (remove_error) result = kIoError;
            }
            Reply(runner, std::move(callback), result);
          },
          std::move(worker), directory, std::move(reply_runner), std::move(callback)));
  return kPending;
}

std::unique_ptr<Iterator> Backend::CreateIterator() { return std::unique_ptr<Iterator>(new Iterator(core_)); }

int Backend::CountEntries(base::BoundCallback<void(int64_t, int64_t)> callback) {
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  core_->Post(base::BindOnce(
      [](std::shared_ptr<BackendCore> core, std::shared_ptr<base::SequencedTaskRunner> runner,
         base::BoundCallback<void(int64_t, int64_t)> callback) {
        auto [entries, bytes] = core->Count();
        Reply(runner, std::move(callback), entries, bytes);
      },
      core_, std::move(reply_runner), std::move(callback)));
  return kPending;
}

Entry::Entry(std::shared_ptr<BackendCore> core, std::shared_ptr<EntryState> state, std::string key, int32_t size)
    : core_(std::move(core)), state_(std::move(state)), key_(std::move(key)),
      size_(std::make_shared<int32_t>(size)), created_(state_->created) {}

Entry::~Entry() {
  // An opened entry that was only read leaves nothing to do. Otherwise, on the worker: appended
  // data goes into place, and a created entry that was never written is stored empty.
  if (!written_ && !created_) return;
  core_->Post(base::BindOnce(
      [](std::shared_ptr<BackendCore> core, std::shared_ptr<EntryState> state) { core->Closed(*state); },
      core_, std::move(state_)));
}

int32_t Entry::GetDataSize(int stream) const { return stream == kDataStream ? *size_ : 0; }

int Entry::ReadData(int stream, int offset, base::RefPtr<IOBuffer> buffer, int length,
                    CompletionCallback callback) {
  if (stream != kDataStream || offset < 0 || length < 0 || !buffer ||
      static_cast<size_t>(length) > buffer->size())
    return kInvalidArgument;
  if (!written_ && !created_) {
    // The data of an opened entry that no write changed came with it: answered at once.
    const std::string& data = state_->data;
    size_t copied = 0;
    if (static_cast<size_t>(offset) < data.size()) {
      copied = std::min<size_t>(static_cast<size_t>(length), data.size() - static_cast<size_t>(offset));
      std::memcpy(buffer->data(), data.data() + offset, copied);
    }
    return static_cast<int>(copied);
  }
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  core_->Post(base::BindOnce(
      [](std::shared_ptr<EntryState> state, int offset, base::RefPtr<IOBuffer> buffer, int length,
         std::shared_ptr<base::SequencedTaskRunner> runner, CompletionCallback callback) {
        int copied = 0;
        if (static_cast<size_t>(offset) < state->data.size()) {
          copied = static_cast<int>(std::min<size_t>(static_cast<size_t>(length), state->data.size() - offset));
          std::memcpy(buffer->data(), state->data.data() + offset, static_cast<size_t>(copied));
        }
        Reply(runner, std::move(callback), copied);
      },
      state_, offset, std::move(buffer), length, std::move(reply_runner), std::move(callback)));
  return kPending;
}

int Entry::WriteData(int stream, int offset, base::RefPtr<IOBuffer> buffer, int length,
                     CompletionCallback callback, bool truncate) {
  if (stream != kDataStream || offset < 0 || length < 0 || (length > 0 && !buffer) ||
      (buffer && static_cast<size_t>(length) > buffer->size()))
    return kInvalidArgument;
  written_ = true;  // from here on the worker owns the entry's data
  if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > kMaxDataBytes) {
    // Too large to hold: a created entry stores nothing rather than a part.
    core_->Post(base::BindOnce([](std::shared_ptr<EntryState> state) { state->doomed = true; }, state_));
    return kEntryTooLarge;
  }
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  // The completion updates the size this side reports, then runs the caller's callback.
  base::BoundCallback<void(int, int32_t)> done = base::BindOnce(
      [](std::shared_ptr<int32_t> size, CompletionCallback callback, int result, int32_t new_size) {
        if (result >= 0) *size = new_size;
        if (!callback.is_null()) std::move(callback).Run(result);
      },
      size_, std::move(callback));
  core_->Post(base::BindOnce(
      [](std::shared_ptr<BackendCore> core, std::shared_ptr<EntryState> state, int offset,
         base::RefPtr<IOBuffer> buffer, int length, bool truncate, std::shared_ptr<base::SequencedTaskRunner> runner,
         base::BoundCallback<void(int, int32_t)> done) {
        const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(length);
        bool stored;
        if (offset > 0 && static_cast<size_t>(offset) == state->data.size() && length > 0) {
          // At the end of what the entry holds: appended, not written whole again (in place at
          // the close). A first write is stored at once, as every other write is.
          stored = core->Append(*state, std::string_view(buffer->data(), static_cast<size_t>(length)));
        } else {
          std::string data = state->data;
          if (data.size() < end) data.resize(end, '\0');
          if (length > 0) std::memcpy(data.data() + offset, buffer->data(), static_cast<size_t>(length));
          if (truncate) data.resize(end);
          std::swap(state->data, data);
          stored = core->Store(*state);
          if (!stored) std::swap(state->data, data);
        }
        Reply(runner, std::move(done), stored ? length : kIoError, static_cast<int32_t>(state->data.size()));
      },
      core_, state_, offset, std::move(buffer), length, truncate, std::move(reply_runner), std::move(done)));
  return kPending;
}

struct Iterator::State {
  std::vector<std::string> names;
  size_t position = 0;
  bool listed = false;
};

// The caller's side of an iteration: entries read ahead, and what ended the iteration once the
// worker said so.
struct Iterator::Ahead {
  std::deque<std::shared_ptr<EntryState>> ready;
  bool asked = false;  // a batch is on its way
  bool ended = false;
  int end_result = kNoMoreEntries;
  // An open that came before its entry: answered when the batch arrives.
  EntryCallback waiting;
};

Iterator::Iterator(std::shared_ptr<BackendCore> core)
    : core_(std::move(core)), state_(std::make_shared<State>()), ahead_(std::make_shared<Ahead>()) {}

Iterator::~Iterator() {
  core_->Post(base::BindOnce([](std::shared_ptr<State>) {}, std::move(state_)));
}

void Iterator::AskAhead() {
  if (ahead_->asked || ahead_->ended) return;
  ahead_->asked = true;
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  core_->Post(base::BindOnce(
      [](std::shared_ptr<BackendCore> core, std::shared_ptr<State> state, std::weak_ptr<Ahead> ahead,
         std::shared_ptr<base::SequencedTaskRunner> runner) {
        auto batch = std::make_unique<std::vector<std::shared_ptr<EntryState>>>();
        const int result = core->NextBatch(state->names, state->position, state->listed, batch.get());
        Reply(runner,
              base::BindOnce(
                  [](std::shared_ptr<BackendCore> core, std::weak_ptr<Ahead> weak,
                     std::unique_ptr<std::vector<std::shared_ptr<EntryState>>> batch, int result) {
                    std::shared_ptr<Ahead> ahead = weak.lock();
                    if (!ahead) return;  // the iterator went
                    ahead->asked = false;
                    for (auto& entry : *batch) ahead->ready.push_back(std::move(entry));
                    if (result != kOk) {
                      ahead->ended = true;
                      ahead->end_result = result;
                    }
                    if (ahead->waiting.is_null()) return;
                    EntryCallback callback = std::move(ahead->waiting);
                    if (ahead->ready.empty()) {
                      if (!ahead->ended) return;  // cannot be: a batch brings an entry or ends
                      return std::move(callback).Run(ahead->end_result, nullptr);
                    }
                    std::shared_ptr<EntryState> next = std::move(ahead->ready.front());
                    ahead->ready.pop_front();
                    std::move(callback).Run(kOk, BackendCore::MakeEntry(core, std::move(next)));
                  },
                  core, std::move(ahead), std::move(batch)),
              result);
      },
      core_, state_, std::weak_ptr<Ahead>(ahead_), std::move(reply_runner)));
}

int Iterator::OpenNextEntry(EntryCallback callback, std::unique_ptr<Entry>* entry) {
  Ahead& ahead = *ahead_;
  if (!ahead.waiting.is_null()) return kInvalidArgument;  // one open at a time
  if (!ahead.ready.empty()) {
    std::shared_ptr<EntryState> next = std::move(ahead.ready.front());
    ahead.ready.pop_front();
    // The next batch is read while this one is taken.
    if (ahead.ready.size() < kIteratorBatchEntries / 4) AskAhead();
    std::unique_ptr<Entry> made = BackendCore::MakeEntry(core_, std::move(next));
    if (entry) {
      *entry = std::move(made);
      return kOk;
    }
    Reply(base::GetCurrentSequencedTaskRunner(), std::move(callback), kOk, std::move(made));
    return kPending;
  }
  if (ahead.ended) {
    if (entry) return ahead.end_result;
    Reply(base::GetCurrentSequencedTaskRunner(), std::move(callback), ahead.end_result, std::unique_ptr<Entry>());
    return kPending;
  }
  ahead.waiting = std::move(callback);
  AskAhead();
  return kPending;
}

int CreateCacheBackend(int cache_type, const std::filesystem::path& directory, int64_t max_bytes,
                       int reset_handling, base::BoundCallback<void(int, std::unique_ptr<Backend>)> callback) {
  if (cache_type != kBlobCacheType || (reset_handling != kResetNever && reset_handling != kResetOnUnreadable) ||
      directory.empty())
    return kInvalidArgument;
  auto core = std::make_shared<BackendCore>(directory, max_bytes, reset_handling);
  std::filesystem::path path = directory;
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  core->Post(base::BindOnce(
      [](std::shared_ptr<BackendCore> core, std::filesystem::path path,
         std::shared_ptr<base::SequencedTaskRunner> runner,
         base::BoundCallback<void(int, std::unique_ptr<Backend>)> callback) {
        const int result = core->Initialize();
        std::unique_ptr<Backend> backend;
        if (result == kOk) backend = BackendCore::MakeBackend(core, std::move(path));
        Reply(runner, std::move(callback), result, std::move(backend));
      },
      std::move(core), std::move(path), std::move(reply_runner), std::move(callback)));
  return kPending;
}

}  // namespace disk_cache
