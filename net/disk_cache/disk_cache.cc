#include "net/disk_cache/disk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
constexpr uint32_t kMaxKeyLength = 1 << 20;
constexpr uint32_t kMaxDataLength = 1u << 30;

// A 32-bit checksum taken eight bytes at a time (multiply-xorshift per word, then the tail).
uint32_t Checksum(std::string_view bytes) {
  uint64_t hash = 0x9e3779b97f4a7c15ull ^ bytes.size();
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = (hash ^ word) * 0xff51afd7ed558ccdull;
    hash ^= hash >> 29;
  }
  for (; i < bytes.size(); ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ull;
  hash ^= hash >> 32;
  return static_cast<uint32_t>(hash);
}

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t GetU32(const char* p) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
  return value;
}

bool IsEntryFileName(std::string_view name) {
  return name.size() == 16 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Null when the file cannot be read; `error` then holds the errno.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, int* error = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Writes `bytes` to a temporary file beside `path` and renames it into place.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  temp += kTempSuffix;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

template <typename... A>
void Reply(const std::shared_ptr<base::SequencedTaskRunner>& runner, base::BoundCallback<void(A...)> callback,
           A... args) {
  if (!runner || callback.is_null()) return;
  runner->PostTask(base::SourceLocation::Current(), base::BindOnce(std::move(callback), std::move(args)...));
}

}  // namespace

std::string SerializeEntry(std::string_view key, std::string_view data) {
  std::string out;
  out.reserve(kHeaderSize + key.size() + data.size() + kTrailerSize);
  out.append(kMagic, sizeof kMagic);
  PutU32(out, static_cast<uint32_t>(key.size()));
  PutU32(out, static_cast<uint32_t>(data.size()));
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
  if (key_length > kMaxKeyLength || data_length > kMaxDataLength) return std::nullopt;
  const uint64_t expected = uint64_t{kHeaderSize} + key_length + data_length + kTrailerSize;
  if (bytes.size() != expected) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - kTrailerSize);
  if (Checksum(body) != GetU32(bytes.data() + body.size())) return std::nullopt;
  EntryRecord record;
  record.key.assign(bytes.substr(kHeaderSize, key_length));
  record.data.assign(bytes.substr(kHeaderSize + key_length, data_length));
  return record;
}

std::string EntryFileName(std::string_view key) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) name[static_cast<size_t>(i)] = kHex[hash & 0xf];
  return name;
}

namespace internal {

struct EntryState {
  std::string key;
  std::string file_name;
  std::string data;
  // False for a created entry until its first write, or its close, stores it.
  bool stored = true;
};

// Everything the worker knows. Only tasks on `worker` touch it.
class BackendCore : public std::enable_shared_from_this<BackendCore> {
 public:
  BackendCore(std::filesystem::path directory, int64_t max_bytes, int reset_handling)
      : directory_(std::move(directory)), max_bytes_(max_bytes), reset_handling_(reset_handling) {}

  static std::shared_ptr<base::SequencedTaskRunner> Worker() {
    static const std::shared_ptr<base::SequencedTaskRunner> worker =
        base::CreateSingleThreadTaskRunner(base::kSharedThreadMode);
    return worker;
  }

  void Post(base::OnceClosure task) { Worker()->PostTask(base::SourceLocation::Current(), std::move(task)); }

  int Initialize() {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error || !std::filesystem::is_directory(directory_, error)) return kIoError;
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> found;
    for (const auto& item : std::filesystem::directory_iterator(directory_, error)) {
      const std::string name = item.path().filename().string();
      std::error_code item_error;
      if (!item.is_regular_file(item_error)) continue;
      if (name.size() > 4 && name.ends_with(kTempSuffix) && IsEntryFileName(name.substr(0, name.size() - 4))) {
        std::filesystem::remove(item.path(), item_error);  // a write cut off before its rename
        continue;
      }
      if (!IsEntryFileName(name)) continue;
      const auto size = item.file_size(item_error);
      if (item_error) continue;
      found.emplace_back(item.last_write_time(item_error), name);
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
  std::optional<EntryRecord> Load(const std::string& name) {
    std::optional<std::string> bytes = ReadWholeFile(directory_ / name);
    std::optional<EntryRecord> record;
    if (bytes) record = ParseEntry(*bytes);
    if (!record && bytes && reset_handling_ == kResetOnUnreadable) Remove(name);
    if (!record && !bytes) Forget(name);
    return record;
  }

  std::pair<int, std::shared_ptr<EntryState>> Open(const std::string& key) {
    const std::string name = EntryFileName(key);
    if (!index_.contains(name)) return {kNotFound, nullptr};
    std::optional<EntryRecord> record = Load(name);
    if (!record || record->key != key) return {kNotFound, nullptr};
    Touch(name);
    return {kOk, std::make_shared<EntryState>(EntryState{std::move(record->key), name, std::move(record->data)})};
  }

  std::pair<int, std::shared_ptr<EntryState>> Create(const std::string& key) {
    const std::string name = EntryFileName(key);
    if (unstored_.contains(name) || (index_.contains(name) && Load(name))) return {kEntryExists, nullptr};
    // The file is written by the first write, or by the close when nothing was written, so a
    // created-then-written entry costs one file.
    unstored_.insert(name);
    return {kOk, std::make_shared<EntryState>(EntryState{key, name, std::string(), false})};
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
      int error = 0;
      std::optional<std::string> bytes = ReadWholeFile(directory_ / name, &error);
      if (!bytes) {
        Forget(name);
        if (error == ENOENT) continue;  // evicted or removed since the listing
        return {kIoError, nullptr};     // the directory cannot be read on
      }
      std::optional<EntryRecord> record = ParseEntry(*bytes);
      if (!record || EntryFileName(record->key) != name) {
        if (reset_handling_ == kResetOnUnreadable) Remove(name);
        continue;
      }
      return {kOk, std::make_shared<EntryState>(EntryState{std::move(record->key), name, std::move(record->data)})};
    }
    return {kNoMoreEntries, nullptr};
  }

  bool Store(EntryState& state) {
    const std::string bytes = SerializeEntry(state.key, state.data);
    if (!state.stored) unstored_.erase(state.file_name);
    state.stored = true;
    if (!WriteFileAtomically(directory_ / state.file_name, bytes)) return false;
    IndexEntry& entry = index_[state.file_name];
    total_bytes_ += static_cast<int64_t>(bytes.size()) - entry.bytes;
    entry.bytes = static_cast<int64_t>(bytes.size());
    Touch(state.file_name);
    Evict(state.file_name);
    return true;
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
    const std::string name = EntryFileName(key);
    if (index_.contains(name)) Touch(name);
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
  const std::filesystem::path directory_;
  const int64_t max_bytes_;
  const int reset_handling_;
  std::unordered_map<std::string, IndexEntry> index_;
  std::map<uint64_t, std::string> lru_;
  std::unordered_set<std::string> unstored_;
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
  return PostEntryOperation(
      core_, [key](BackendCore& core) { return core.Open(key); }, std::move(callback));
}

int Backend::CreateEntry(const std::string& key, int priority, EntryCallback callback) {
  if (priority < 0 || priority > kHighestPriority) return kInvalidArgument;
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
  BackendCore::Worker()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::filesystem::path directory, std::shared_ptr<base::SequencedTaskRunner> runner,
             CompletionCallback callback) {
            int result = kOk;
            std::error_code error;
            std::vector<std::filesystem::path> doomed;
            for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
              std::string name = item.path().filename().string();
              if (name.ends_with(kTempSuffix)) name.resize(name.size() - 4);
              if (IsEntryFileName(name)) doomed.push_back(item.path());
            }
            for (const auto& path : doomed) {
              std::error_code remove_error;
              std::filesystem::remove(path, remove_error);
              if (remove_error) result = kIoError;
            }
            Reply(runner, std::move(callback), result);
          },
          directory, std::move(reply_runner), std::move(callback)));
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
      size_(std::make_shared<int32_t>(size)) {}

Entry::~Entry() {
  // The entry's bytes are let go on the worker, where they were read; a created entry that was never
  // written is stored empty.
  core_->Post(base::BindOnce(
      [](std::shared_ptr<BackendCore> core, std::shared_ptr<EntryState> state) {
        if (!state->stored) core->Store(*state);
      },
      core_, std::move(state_)));
}

int32_t Entry::GetDataSize(int stream) const { return stream == kDataStream ? *size_ : 0; }

int Entry::ReadData(int stream, int offset, base::RefPtr<IOBuffer> buffer, int length,
                    CompletionCallback callback) {
  if (stream != kDataStream || offset < 0 || length < 0 || !buffer ||
      static_cast<size_t>(length) > buffer->size())
    return kInvalidArgument;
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
      (buffer && static_cast<size_t>(length) > buffer->size()) ||
      static_cast<int64_t>(offset) + length > int64_t{kMaxDataLength})
    return kInvalidArgument;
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
        std::string data = state->data;
        const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(length);
        if (data.size() < end) data.resize(end, '\0');
        if (length > 0) std::memcpy(data.data() + offset, buffer->data(), static_cast<size_t>(length));
        if (truncate) data.resize(end);
        std::swap(state->data, data);
        const bool stored = core->Store(*state);
        if (!stored) std::swap(state->data, data);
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

Iterator::Iterator(std::shared_ptr<BackendCore> core) : core_(std::move(core)), state_(std::make_shared<State>()) {}

Iterator::~Iterator() {
  core_->Post(base::BindOnce([](std::shared_ptr<State>) {}, std::move(state_)));
}

int Iterator::OpenNextEntry(EntryCallback callback) {
  auto state = state_;
  return PostEntryOperation(
      core_, [state](BackendCore& core) { return core.Next(state->names, state->position, state->listed); },
      std::move(callback));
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
