#include "net/disk_cache/disk_cache.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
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
// Answers of the worker gathered into one task, at most this many.
constexpr size_t kReplyBatch = 64;
// Appends made under one taking of the block file's lock, at most.
constexpr int kAppendsPerHold = 256;
static_assert(kMaxEntryFileBytes == kHeaderSize + kMaxKeyBytes + kMaxDataBytes + kTrailerSize);

// The block file: a header (magic, version, the file's id, a checksum), then records at multiples
// of 8: magic, key length, data length, kind, the body's checksum, the header's checksum; the key,
// the data, zeros to the next multiple of 8.
constexpr char kBlockFileMagic[4] = {'B', 'C', 'B', '1'};
constexpr uint32_t kBlockFileVersion = 1;
constexpr char kRecordMagic[4] = {'B', 'C', 'R', '1'};
constexpr size_t kRecordHeaderSize = 24;
constexpr uint32_t kEntryRecord = static_cast<uint32_t>(BlockRecordKind::kEntry);
constexpr uint32_t kRemovalRecord = static_cast<uint32_t>(BlockRecordKind::kRemoval);
constexpr uint32_t kMovedRecord = static_cast<uint32_t>(BlockRecordKind::kMoved);
constexpr uint32_t kFileRecord = static_cast<uint32_t>(BlockRecordKind::kFile);
// The block file header's flag: entry files of an earlier layout may lie beside it.
constexpr uint32_t kOlderFilesFlag = 1;
constexpr size_t kMaxRecordBytes = (kRecordHeaderSize + kMaxBlockEntryBytes + 7) & ~size_t{7};
// The block file is read in pieces of this size (each holds any whole record).
constexpr size_t kScanChunkBytes = size_t{1} << 20;
static_assert(kScanChunkBytes >= kMaxRecordBytes);
// The block file is rewritten once its dead records take more than this and more than its live ones.
constexpr int64_t kRewriteDeadBytes = int64_t{1} << 20;
// An iteration reads block entries lying one after another with one read of at most this.
constexpr size_t kIteratorReadBytes = size_t{4} << 20;
// The index: magic, count, the block file's id, the end it covers; per record its place, size,
// key length and key; a checksum of all before.
constexpr char kIndexMagic[4] = {'B', 'C', 'X', '1'};
constexpr size_t kIndexHeaderSize = 24;
constexpr size_t kIndexRecordHeaderSize = 16;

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

// A temporary file: "<entry>.<pid>-<n>.tmp" of a writer process (or "blocks.<pid>-<n>.tmp",
// "index.<pid>-<n>.tmp"), or "<entry>.tmp" of older writers (pid 0). Null for other names.
std::optional<long> TempFileWriter(std::string_view name) {
  if (!name.ends_with(kTempSuffix)) return std::nullopt;
  const size_t dot = name.find('.');
  const std::string_view prefix = name.substr(0, dot);
  const bool entry = IsEntryFileName(prefix);
  if (!entry && prefix != kBlockFileName && prefix != kIndexFileName) return std::nullopt;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  if (middle.empty()) return entry ? std::optional<long>(0) : std::nullopt;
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

void PutU64(std::string& out, uint64_t value) {
  PutU32(out, static_cast<uint32_t>(value));
  PutU32(out, static_cast<uint32_t>(value >> 32));
}

uint64_t GetU64(const char* p) { return GetU32(p) | (uint64_t{GetU32(p + 4)} << 32); }

size_t RecordBytes(size_t key_size, size_t data_size) { return (kRecordHeaderSize + key_size + data_size + 7) & ~size_t{7}; }

// The 128-bit product of two words folded to 64 bits.
uint64_t Mum(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t Load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// A 64-bit hash of `bytes`, 32 bytes at a time: two pairs of words multiplied into two
// accumulators, each turned before it takes the next pair (so that the order of the pieces counts);
// then the tail eight bytes and one byte at a time.
uint64_t LaneHash(std::string_view bytes, uint64_t seed) {
  constexpr uint64_t k0 = 0x9e3779b97f4a7c15ull, k1 = 0xc2b2ae3d27d4eb4full;
  constexpr uint64_t k2 = 0x165667b19e3779f9ull, k3 = 0x27d4eb2f165667c5ull;
  uint64_t acc0 = seed ^ k0;
  uint64_t acc1 = seed ^ k1;
  const char* p = bytes.data();
  size_t left = bytes.size();
  for (; left >= 32; p += 32, left -= 32) {
    acc0 = std::rotl(acc0, 23) + Mum(Load64(p) ^ k0, Load64(p + 8) ^ k1);
    acc1 = std::rotl(acc1, 23) + Mum(Load64(p + 16) ^ k2, Load64(p + 24) ^ k3);
  }
  uint64_t hash = Mum(acc0 ^ k2, acc1 ^ k3) ^ bytes.size();
  for (; left >= 8; p += 8, left -= 8) hash = Mum(hash ^ Load64(p), k0);
  for (; left > 0; ++p, --left) hash = (hash ^ static_cast<unsigned char>(*p)) * 0x100000001b3ull;
  return Mum(hash ^ k1, k2);
}

// The checksum of a record's key and data.
uint32_t BodyChecksum(std::string_view key, std::string_view data) {
  const uint64_t hash = LaneHash(data, LaneHash(key, 0));
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

struct RecordHeader {
  uint32_t key_size;
  uint32_t data_size;
  uint32_t kind;
  uint32_t body_checksum;
  size_t bytes() const { return RecordBytes(key_size, data_size); }
};

std::string RecordHead(std::string_view key, std::string_view data, uint32_t kind) {
  std::string head(kRecordMagic, sizeof kRecordMagic);
  PutU32(head, static_cast<uint32_t>(key.size()));
  PutU32(head, static_cast<uint32_t>(data.size()));
  PutU32(head, kind);
  PutU32(head, BodyChecksum(key, data));
  PutU32(head, Checksum(head));
  return head;
}

// The header of a record at `p` (kRecordHeaderSize bytes); null where none starts.
std::optional<RecordHeader> ReadRecordHeader(const char* p) {
  if (std::memcmp(p, kRecordMagic, sizeof kRecordMagic) != 0) return std::nullopt;
  if (Checksum(std::string_view(p, 20)) != GetU32(p + 20)) return std::nullopt;
  const RecordHeader header{GetU32(p + 4), GetU32(p + 8), GetU32(p + 12), GetU32(p + 16)};
  if (header.kind < kEntryRecord || header.kind > kFileRecord) return std::nullopt;
  if (uint64_t{header.key_size} + header.data_size > kMaxBlockEntryBytes) return std::nullopt;
  if ((header.kind == kRemovalRecord || header.kind == kFileRecord) && header.data_size != 0) return std::nullopt;
  if (header.kind == kMovedRecord && header.key_size + header.data_size != 0) return std::nullopt;
  return header;
}

// The data of the entry record `bytes` (one whole record) when it is `key`'s and checks.
std::optional<std::string_view> RecordData(std::string_view bytes, std::string_view key) {
  if (bytes.size() < kRecordHeaderSize) return std::nullopt;
  const std::optional<RecordHeader> header = ReadRecordHeader(bytes.data());
  if (!header || header->kind != kEntryRecord || header->bytes() != bytes.size() || header->key_size != key.size())
    return std::nullopt;
  const std::string_view stored_key = bytes.substr(kRecordHeaderSize, header->key_size);
  const std::string_view data = bytes.substr(kRecordHeaderSize + header->key_size, header->data_size);
  if (stored_key != key || BodyChecksum(stored_key, data) != header->body_checksum) return std::nullopt;
  return data;
}

// Walks the records of `bytes`, the block file's bytes from `base` (a multiple of 8) on, calling
// `found(offset, bytes, kind, key, data)` for each that checks. `at_end` says the bytes run to
// the end of the file. A stretch where no record header starts is stepped over 8 bytes at a time;
// a record whose header checks but whose body does not is stepped over whole. Answers where to
// read on (a record not wholly in `bytes`, unless at the end); `valid_end` is moved past each
// record read whole.
template <typename Found>
uint64_t ScanRecords(std::string_view bytes, uint64_t base, bool at_end, uint64_t* valid_end, Found&& found) {
  size_t at = 0;
  while (bytes.size() - at >= kRecordHeaderSize) {
    const std::optional<RecordHeader> header = ReadRecordHeader(bytes.data() + at);
    if (!header) {
      at += 8;
      continue;
    }
    const size_t size = header->bytes();
    if (bytes.size() - at < size) {
      if (!at_end) return base + at;
      at += 8;  // torn at the end of the file
      continue;
    }
    const std::string_view key = bytes.substr(at + kRecordHeaderSize, header->key_size);
    const std::string_view data = bytes.substr(at + kRecordHeaderSize + header->key_size, header->data_size);
    if (BodyChecksum(key, data) == header->body_checksum)
      found(base + at, static_cast<uint32_t>(size), header->kind, key, data);
    at += size;
    *valid_end = base + at;
  }
  return at_end ? base + bytes.size() : base + at;
}

// The id and flags of a block file header (kBlockFileHeaderBytes at `p`); null when it is not one.
std::optional<std::pair<uint64_t, uint32_t>> ReadBlockFileHeader(const char* p) {
  if (std::memcmp(p, kBlockFileMagic, sizeof kBlockFileMagic) != 0 || GetU32(p + 4) != kBlockFileVersion)
    return std::nullopt;
  if (Checksum(std::string_view(p, kBlockFileHeaderBytes - 4)) != GetU32(p + kBlockFileHeaderBytes - 4))
    return std::nullopt;
  return std::pair<uint64_t, uint32_t>(GetU64(p + 8), GetU32(p + 16));
}

uint64_t NewFileId() {
  uint64_t id = 0;
  if (::getrandom(&id, sizeof id, 0) != sizeof id) id = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr));
  return id;
}

// Takes (or waits for) a lock of the whole file of its own open description: other backends of
// this process conflict with it too.
bool LockFile(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::optional<uint64_t> FileSize(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

void UnlockFile(int fd) {
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  ::fcntl(fd, F_OFD_SETLK, &lock);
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

std::string BlockFileHeader(uint64_t id, bool older_files) {
  std::string header(kBlockFileMagic, sizeof kBlockFileMagic);
  PutU32(header, kBlockFileVersion);
  PutU64(header, id);
  PutU32(header, older_files ? kOlderFilesFlag : 0);
  header.resize(kBlockFileHeaderBytes - 4, '\0');
  PutU32(header, Checksum(header));
  return header;
}

std::optional<std::string> SerializeBlockRecord(std::string_view key, std::string_view data, BlockRecordKind kind) {
  if (key.size() + data.size() > kMaxBlockEntryBytes ||
      ((kind == BlockRecordKind::kRemoval || kind == BlockRecordKind::kFile) && !data.empty()) ||
      (kind == BlockRecordKind::kMoved && !(key.empty() && data.empty())))
    return std::nullopt;
  std::string record = RecordHead(key, data, static_cast<uint32_t>(kind));
  record.append(key);
  record.append(data);
  record.resize(RecordBytes(key.size(), data.size()), '\0');
  return record;
}

std::optional<BlockFile> ParseBlockFile(std::string_view bytes) {
  if (bytes.size() < kBlockFileHeaderBytes) return std::nullopt;
  const std::optional<std::pair<uint64_t, uint32_t>> header = ReadBlockFileHeader(bytes.data());
  if (!header) return std::nullopt;
  BlockFile file;
  file.id = header->first;
  file.older_files = (header->second & kOlderFilesFlag) != 0;
  file.end = kBlockFileHeaderBytes;
  ScanRecords(bytes.substr(kBlockFileHeaderBytes), kBlockFileHeaderBytes, true, &file.end,
              [&](uint64_t offset, uint32_t size, uint32_t kind, std::string_view key, std::string_view data) {
                file.records.push_back(
                    BlockRecord{offset, size, static_cast<BlockRecordKind>(kind), std::string(key), std::string(data)});
              });
  return file;
}

std::string SerializeIndex(const IndexSnapshot& index) {
  std::string out(kIndexMagic, sizeof kIndexMagic);
  PutU32(out, static_cast<uint32_t>(index.records.size()));
  PutU64(out, index.block_file_id);
  PutU64(out, index.end);
  for (const IndexRecord& record : index.records) {
    PutU64(out, record.offset);
    PutU32(out, record.bytes);
    PutU32(out, static_cast<uint32_t>(record.key.size()));
    out.append(record.key);
  }
  PutU32(out, Checksum(out));
  return out;
}

std::optional<IndexSnapshot> ParseIndex(std::string_view bytes) {
  if (bytes.size() < kIndexHeaderSize + 4 || std::memcmp(bytes.data(), kIndexMagic, sizeof kIndexMagic) != 0)
    return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  if (Checksum(body) != GetU32(bytes.data() + body.size())) return std::nullopt;
  IndexSnapshot index;
  const uint32_t count = GetU32(bytes.data() + 4);
  index.block_file_id = GetU64(bytes.data() + 8);
  index.end = GetU64(bytes.data() + 16);
  if (index.end < kBlockFileHeaderBytes || index.end % 8 != 0) return std::nullopt;
  if (count > (body.size() - kIndexHeaderSize) / kIndexRecordHeaderSize) return std::nullopt;
  index.records.reserve(count);
  std::unordered_set<std::string_view> keys;
  size_t at = kIndexHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (body.size() - at < kIndexRecordHeaderSize) return std::nullopt;
    IndexRecord record;
    record.offset = GetU64(body.data() + at);
    record.bytes = GetU32(body.data() + at + 8);
    const uint32_t key_size = GetU32(body.data() + at + 12);
    at += kIndexRecordHeaderSize;
    if (key_size > kMaxBlockEntryBytes || body.size() - at < key_size) return std::nullopt;
    const std::string_view key = body.substr(at, key_size);
    at += key_size;
    // A record lies within what the index covers, where records can be, and holds at least its key;
    // a key of a file of its own has no place.
    const bool file = record.offset == 0 && record.bytes == 0;
    if (!file && (record.offset < kBlockFileHeaderBytes || record.offset % 8 != 0 || record.bytes % 8 != 0 ||
                  record.bytes < RecordBytes(key_size, 0) || record.bytes > kMaxRecordBytes ||
                  record.offset > index.end || index.end - record.offset < record.bytes))
      return std::nullopt;
    if (!keys.insert(key).second) return std::nullopt;
    record.key.assign(key);
    index.records.push_back(std::move(record));
  }
  if (at != body.size()) return std::nullopt;
  return index;
}

namespace testing {
void SetNameHashForTesting(uint64_t (*hash)(std::string_view key)) { g_name_hash.store(hash); }
}  // namespace testing

namespace internal {

struct EntryState {
  std::string key;
  // The name of the key's file: where it was read from, or taken for it (empty: none yet).
  std::string file_name;
  std::string data;
  // False for a created entry until its first write, or its close, stores it.
  bool stored = true;
  // Made by a create (not an open).
  bool created = false;
  // A created entry whose data could not be held: its close leaves nothing of it.
  bool doomed = false;
  // Where the entry is stored now: a record of the block file, or its own file.
  bool in_blocks = false;
  bool in_file = false;
  // The data was let go after it was stored in the block file (read back from there when needed).
  bool data_dropped = false;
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
  ~BackendCore() {
    if (blocks_fd_ >= 0) ::close(blocks_fd_);
  }

  // The worker's own tasks.
  void Post(base::OnceClosure task) { worker_->PostTask(base::SourceLocation::Current(), std::move(task)); }

  // What the backend's users ask of the worker, from any sequence: queued in the order asked, and
  // run by the worker in turns, each taking everything queued when it starts (one task posted,
  // and the worker woken, only when the queue was empty). The block file is looked at once a
  // turn: all of it was asked before. A task that answers goes back with the answer, so that
  // what the asking sequence made is let go there (frees across threads contend for the
  // allocator's locks).
  void Ask(base::RepeatingClosure task) {
    Asked asked{std::move(task), base::GetCurrentSequencedTaskRunner()};
    base::RepeatingClosure turn;
    {
      std::lock_guard lock(asked_mutex_);
      asked_.push_back(std::move(asked));
      if (!std::exchange(turn_posted_, true)) {
        // One task for every turn, made once (and let go with the backend).
        if (turn_.is_null()) {
          turn_ = base::BindRepeating(
              [](const std::weak_ptr<BackendCore>& weak) {
                if (const std::shared_ptr<BackendCore> core = weak.lock()) core->RunAsked();
              },
              weak_from_this());
        }
        turn = turn_;
      }
    }
    if (!turn.is_null()) Post(std::move(turn));
  }

  using WriteDone = base::BoundCallback<void(int, int32_t, bool, base::RefPtr<IOBuffer>)>;

  // Answers an operation on the sequence that asked. Answers are gathered while the worker has
  // more to do and go as one task: after at most kReplyBatch of them, or once the tasks posted
  // before the first of them have run; the asking sequence is so woken once for many.
  template <typename... A>
  void Reply(const std::shared_ptr<base::SequencedTaskRunner>& runner, base::BoundCallback<void(A...)> callback,
             A... args) {
    if (!runner || callback.is_null()) return;
    Answer answer;
    answer.other = base::BindOnce(std::move(callback), std::move(args)...);
    Queue(runner, std::move(answer));
  }

  // An entry operation's answer: the entry is made on the asking sequence (where it is let go).
  // `made` is the state the asking sequence made for it, to be let go there.
  void ReplyEntry(const std::shared_ptr<base::SequencedTaskRunner>& runner, EntryCallback callback, int result,
                  std::shared_ptr<EntryState> state, std::shared_ptr<EntryState> made) {
    Answer answer;
    answer.entry = std::move(callback);
    answer.result = result;
    answer.state = std::move(state);
    answer.made = std::move(made);
    Queue(runner, std::move(answer));
  }

  void ReplyWritten(const std::shared_ptr<base::SequencedTaskRunner>& runner, WriteDone done, int result,
                    int32_t size, bool settled, base::RefPtr<IOBuffer> buffer) {
    Answer answer;
    answer.written = std::move(done);
    answer.result = result;
    answer.size = size;
    answer.settled = settled;
    answer.buffer = std::move(buffer);
    Queue(runner, std::move(answer));
  }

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
    if (!OpenBlocks())
      LOG(WARNING) << "Disk cache: the block file cannot be used in " << directory_.string()
                   << "; every entry is a file of its own";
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

  // The entry of `key`: its record in the block file, else the first of its names holding an entry
  // of that key, looked for on disk too (another process may have stored it). The entry's state is
  // `made`'s, which the asking sequence made (and so lets go).
  std::pair<int, std::shared_ptr<EntryState>> Open(const std::string& key, const std::shared_ptr<EntryState>& made) {
    SyncBlocks();
    if (std::optional<std::string> data = ReadBlock(key)) {
      TouchBlock(key);
      *made = EntryState{key, std::string(), std::move(*data)};
      made->in_blocks = true;
      return {kOk, made};
    }
    // Files of their own are looked for only where one may be: a key marked so, or entry files
    // of the earlier layout.
    if (!older_files_ && !file_keys_.contains(key)) return {kNotFound, nullptr};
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
      *made = EntryState{std::move(record->key), name, std::move(record->data)};
      made->in_file = true;
      return {kOk, made};
    }
    return {kNotFound, nullptr};
  }

  std::pair<int, std::shared_ptr<EntryState>> Create(const std::string& key, const std::shared_ptr<EntryState>& made) {
    SyncBlocks();
    if (unstored_keys_.contains(key) || ReadBlock(key)) return {kEntryExists, nullptr};
    std::optional<std::string> free_name;
    // Without a file of the key to find, its name is taken when it needs one.
    const bool look = older_files_ || file_keys_.contains(key);
    for (int probe = 0; look && probe < kMaxNameProbes; ++probe) {
      const std::string name = EntryFileName(key, probe);
      if (unstored_.contains(name)) continue;
      const bool known = index_.contains(name);
      if (known || (!free_name && OnDisk(name))) {
        std::optional<std::string> stored_key = KeyAt(name);
        if (stored_key && *stored_key == key && Load(name)) return {kEntryExists, nullptr};
        if (OnDisk(name)) continue;  // another key's, or what could not be removed
      }
      if (!free_name) free_name = name;
    }
    if (look && !free_name && blocks_fd_ < 0) {
      LOG(WARNING) << "Disk cache: every one of the " << kMaxNameProbes << " names of a key is taken in "
                   << directory_.string();
      return {kIoError, nullptr};
    }
    // The entry is written by the first write, or by the close when nothing was written, so a
    // created-then-written entry costs one record (or one file). Without a free name it can still
    // be a record of the block file.
    unstored_keys_.insert(key);
    if (free_name) unstored_.emplace(*free_name, key);
    *made = EntryState{key, free_name.value_or(std::string()), std::string(), false};
    made->created = true;
    return {kOk, made};
  }

  // The entries of an iteration, listed at its first call: the block file's in the order of the
  // file, then the entry files by name.
  struct Listing {
    std::vector<std::string> block_keys;
    size_t block_position = 0;
    std::vector<std::string> names;
    size_t position = 0;
    bool listed = false;
  };

  void List(Listing& listing) {
    listing.listed = true;
    SyncBlocks();
    std::vector<std::pair<uint64_t, const std::string*>> places;
    places.reserve(blocks_.size());
    for (const auto& [key, slot] : blocks_) places.emplace_back(slot.offset, &key);
    std::sort(places.begin(), places.end());
    listing.block_keys.reserve(places.size());
    for (const auto& [offset, key] : places) listing.block_keys.push_back(*key);
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(directory_, error)) {
      std::string name = item.path().filename().string();
      if (IsEntryFileName(name)) listing.names.push_back(std::move(name));
    }
    std::sort(listing.names.begin(), listing.names.end());
  }

  // Block entries of the listing, as many as lie one after another in the file up to the limits,
  // read with one read; false when none is left.
  bool NextBlocks(Listing& listing, size_t max_entries, size_t max_bytes,
                  std::vector<std::shared_ptr<EntryState>>* batch) {
    if (listing.block_position >= listing.block_keys.size()) return false;
    // The run: entries still where the listing found them, each after the one before.
    std::vector<std::pair<const std::string*, Slot>> run;
    uint64_t start = 0;
    uint64_t end = 0;
    while (listing.block_position < listing.block_keys.size() && run.size() < max_entries) {
      const std::string& key = listing.block_keys[listing.block_position];
      auto it = blocks_.find(key);
      if (it == blocks_.end()) {
        ++listing.block_position;  // gone since the listing
        continue;
      }
      const Slot& slot = it->second;
      if (!run.empty() && (slot.offset < end || slot.offset - end > kScanChunkBytes / 16 ||
                           slot.offset + slot.bytes - start > std::max(max_bytes, kIteratorReadBytes)))
        break;
      if (run.empty()) start = slot.offset;
      end = slot.offset + slot.bytes;
      run.emplace_back(&key, slot);
      ++listing.block_position;
    }
    if (run.empty()) return false;
    std::string& bytes = read_buffer_;
    bytes.resize(static_cast<size_t>(end - start));
    const bool read = ReadAt(blocks_fd_, bytes.data(), bytes.size(), start);
    for (const auto& [key, slot] : run) {
      std::optional<std::string_view> data;
      if (read) data = RecordData(std::string_view(bytes).substr(slot.offset - start, slot.bytes), *key);
      if (!data) {
        DropDamaged(*key);
        continue;
      }
      auto state = std::make_shared<EntryState>(EntryState{*key, std::string(), std::string(*data)});
      state->in_blocks = true;
      batch->push_back(std::move(state));
    }
    return true;
  }

  std::pair<int, std::shared_ptr<EntryState>> NextFile(Listing& listing) {
    while (listing.position < listing.names.size()) {
      const std::string& name = listing.names[listing.position++];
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
      if (blocks_.contains(record->key)) continue;  // the block file's record of the key is the later one
      auto entry = std::make_shared<EntryState>(EntryState{std::move(record->key), name, std::move(record->data)});
      entry->in_file = true;
      return {kOk, std::move(entry)};
    }
    return {kNoMoreEntries, nullptr};
  }

  // The next entries of an iteration, up to a count and a byte total, and the answer that ends
  // the batch (kOk when a limit ended it).
  int NextBatch(Listing& listing, std::vector<std::shared_ptr<EntryState>>* batch) {
    if (!listing.listed) List(listing);
    size_t bytes = 0;
    while (batch->size() < kIteratorBatchEntries && bytes < kIteratorBatchBytes) {
      const size_t before = batch->size();
      if (NextBlocks(listing, kIteratorBatchEntries - batch->size(), kIteratorBatchBytes - bytes, batch)) {
        for (size_t i = before; i < batch->size(); ++i) bytes += (*batch)[i]->key.size() + (*batch)[i]->data.size();
        continue;
      }
      auto [result, state] = NextFile(listing);
      if (result != kOk) return result;
      bytes += state->key.size() + state->data.size();
      batch->push_back(std::move(state));
    }
    return kOk;
  }

  // Writes the whole entry anew (any append file of it is dropped first): a record of the block
  // file when it fits there, else its own file.
  bool Store(EntryState& state) {
    DropAppend(state);
    if (state.key.size() + state.data.size() <= kMaxBlockEntryBytes && blocks_fd_ >= 0) {
      if (std::optional<Slot> slot = AppendRecord(state.key, state.data, kEntryRecord)) {
        MarkStored(state);
        if (state.in_file) {
          Remove(state.file_name);  // the key's older file
          state.in_file = false;
        }
        state.in_blocks = true;
        StoredBlock(state.key, *slot);
        return true;
      }
    }
    Release();  // a file of its own may take long to write: others need not wait for it
    if (state.file_name.empty()) {
      std::optional<std::string> name = FreeName(state.key);
      if (!name) return false;
      state.file_name = *name;
    }
    const std::string header = Header(state.key.size(), state.data.size());
    std::string trailer;
    PutU32(trailer, EntryChecksum(header, state));
    if (!WriteFileAtomically(directory_ / state.file_name, {header, state.key, state.data, trailer})) return false;
    MarkStored(state);
    state.in_file = true;
    MarkFile(state);
    Stored(state);
    return true;
  }

  // Stores `bytes` as the entry's whole data when they go to the block file, straight from where
  // they are (the data is read back from the record when it is needed); false, with nothing
  // changed, otherwise.
  bool StoreInBlocks(EntryState& state, std::string_view bytes) {
    if (state.append_fd >= 0 || blocks_fd_ < 0 || state.key.size() + bytes.size() > kMaxBlockEntryBytes) return false;
    const std::optional<Slot> slot = AppendRecord(state.key, bytes, kEntryRecord);
    if (!slot) return false;
    MarkStored(state);
    if (state.in_file) {
      Remove(state.file_name);  // the key's older file
      state.in_file = false;
    }
    state.in_blocks = true;
    DropData(state);
    StoredBlock(state.key, *slot);
    return true;
  }

  // Appends `bytes` to the entry's data. While the entry still fits the block file it is written
  // whole again; past that the rest goes to its append file (made with what the entry holds
  // already). False, with nothing changed, when it cannot be written.
  bool Append(EntryState& state, std::string_view bytes) {
    if (state.append_fd < 0 && blocks_fd_ >= 0 &&
        state.key.size() + state.data.size() + bytes.size() <= kMaxBlockEntryBytes) {
      const size_t size = state.data.size();
      state.data.append(bytes);
      if (Store(state)) return true;
      state.data.resize(size);
      return false;
    }
    if (state.append_fd < 0) {
      if (state.file_name.empty()) {
        std::optional<std::string> name = FreeName(state.key);
        if (!name) return false;
        state.file_name = *name;
      }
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
    MarkStored(state);
    state.in_file = true;
    MarkFile(state);
    Stored(state);
    return true;
  }

  // A key now stored in a file of its own: the block file says so (every backend then looks for
  // the file, and drops the key's record).
  void MarkFile(EntryState& state) {
    state.in_blocks = false;
    if (blocks_fd_ >= 0 && !file_keys_.contains(state.key)) {
      if (AppendRecord(state.key, std::string_view(), kFileRecord)) {
        if (blocks_.contains(state.key)) ForgetBlock(state.key);
        file_keys_.insert(state.key);
        MarkDirty();
        return;
      }
    }
    if (blocks_.contains(state.key)) RemoveBlock(state.key);
  }

  void DropAppend(EntryState& state) {
    if (state.append_fd < 0) return;
    ::close(state.append_fd);
    ::unlink((directory_ / state.append_temp).c_str());
    state.append_fd = -1;
  }

  // Lets an entry's data go (it is the block file's record) / reads it back from there.
  void DropData(EntryState& state) {
    state.data = std::string();
    state.data_dropped = true;
  }

  bool Restore(EntryState& state) {
    if (!state.data_dropped) return true;
    std::optional<std::string> data = ReadBlock(state.key);
    if (!data) return false;
    state.data = std::move(*data);
    state.data_dropped = false;
    return true;
  }

  // The caller let the entry go.
  void Closed(EntryState& state) {
    if (state.doomed && state.created) {
      DropAppend(state);
      if (state.stored) {  // a part written before
        if (state.in_blocks) RemoveBlock(state.key);
        if (state.in_file) Remove(state.file_name);
      }
      MarkStored(state);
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
      const LruRef ref = lru_.begin()->second;
      if (ref.block) {
        ForgetBlock(ref.id);
        continue;
      }
      std::error_code error;
      std::filesystem::remove(directory_ / ref.id, error);
      if (error) result = kIoError;
      Forget(ref.id);
    }
    if (blocks_fd_ >= 0 && !RewriteBlocks(false)) result = kIoError;
    return result;
  }

  void Touch(const std::string& name) {
    IndexEntry& entry = index_[name];
    if (entry.use != 0) lru_.erase(entry.use);
    entry.use = ++clock_;
    lru_.emplace(entry.use, LruRef{false, name});
  }

  void TouchKey(const std::string& key) {
    if (blocks_.contains(key)) TouchBlock(key);
    if (!older_files_ && !file_keys_.contains(key)) return;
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

  static std::unique_ptr<Backend> MakeBackend(std::shared_ptr<BackendCore> core, std::filesystem::path path) {
    return std::unique_ptr<Backend>(new Backend(std::move(core), std::move(path)));
  }
  static std::unique_ptr<Entry> MakeEntry(std::shared_ptr<BackendCore> core, std::shared_ptr<EntryState> state) {
    std::string key = state->key;
    const auto size = static_cast<int32_t>(state->data.size());
    return std::unique_ptr<Entry>(new Entry(std::move(core), std::move(state), std::move(key), size));
  }

  std::pair<int64_t, int64_t> Count() const {
    return {static_cast<int64_t>(index_.size() + blocks_.size()), total_bytes_ + live_block_bytes_};
  }

  // Writes the index of the block file as this backend knows it, when that changed since it was
  // read or written.
  void WriteIndex() {
    if (blocks_fd_ < 0 || !index_dirty_) return;
    IndexSnapshot index;
    index.block_file_id = blocks_id_;
    index.end = blocks_end_;
    index.records.reserve(blocks_.size());
    for (const auto& [use, ref] : lru_) {
      if (!ref.block) continue;
      const Slot& slot = blocks_.at(ref.id);
      index.records.push_back(IndexRecord{slot.offset, slot.bytes, ref.id});
    }
    for (const std::string& key : file_keys_) index.records.push_back(IndexRecord{0, 0, key});
    // Written in place: one torn by a crash does not check and is not used. Under the block file's
    // lock, so that no backend reads it half written.
    const bool held = holding_;
    if (!held && !LockFile(blocks_fd_, F_WRLCK)) return;
    const std::filesystem::path path = directory_ / kIndexFileName;
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (fd < 0 && errno == ELOOP) ::unlink(path.c_str());  // a link planted there goes, not its target
    }
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && WriteAll(fd, SerializeIndex(index)))
      index_dirty_ = false;
    if (fd >= 0) ::close(fd);
    if (!held) UnlockFile(blocks_fd_);
  }

 private:
  struct IndexEntry {
    int64_t bytes = 0;
    uint64_t use = 0;
  };
  // A record of the block file.
  struct Slot {
    uint64_t offset = 0;
    uint32_t bytes = 0;
    uint64_t use = 0;
  };
  // An entry in the order of use: a file's name, or a block entry's key.
  struct LruRef {
    bool block = false;
    std::string id;
    bool operator==(const LruRef&) const = default;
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

  // The first name of `key` that is free (taken by no file and by no created entry).
  std::optional<std::string> FreeName(const std::string& key) {
    for (int probe = 0; probe < kMaxNameProbes; ++probe) {
      const std::string name = EntryFileName(key, probe);
      if (!unstored_.contains(name) && !index_.contains(name) && !OnDisk(name)) return name;
    }
    LOG(WARNING) << "Disk cache: every one of the " << kMaxNameProbes << " names of a key is taken in "
                 << directory_.string();
    return std::nullopt;
  }

  void MarkStored(EntryState& state) {
    if (state.stored) return;
    state.stored = true;
    unstored_keys_.erase(state.key);
    if (state.file_name.empty()) return;
    auto it = unstored_.find(state.file_name);
    if (it != unstored_.end() && it->second == state.key) unstored_.erase(it);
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
    Evict(LruRef{false, state.file_name});
  }

  // Evicts the least recently used entries until the total fits, never the one just written.
  void Evict(const LruRef& keep) {
    if (max_bytes_ > 0) {
      while (total_bytes_ + live_block_bytes_ > max_bytes_ && lru_.size() > 1) {
        auto oldest = lru_.begin();
        if (oldest->second == keep) oldest = std::next(oldest);
        const LruRef ref = oldest->second;
        if (ref.block) {
          RemoveBlock(ref.id);
        } else {
          Remove(ref.id);
        }
      }
    }
    if (dead_block_bytes_ > kRewriteDeadBytes && dead_block_bytes_ > live_block_bytes_) RewriteBlocks(true);
  }

  // The block file.

  // Opens the block file (made when missing; one that is not a regular file, or not a block file,
  // is replaced by an empty one) and reads what it holds: the index's records where the index
  // fits the file, then the records past them. False when it cannot be used.
  bool OpenBlocks() {
    CloseBlocks();
    const std::filesystem::path path = directory_ / kBlockFileName;
    for (int attempt = 0; attempt < 4; ++attempt) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno != ELOOP) return false;
        ::unlink(path.c_str());  // a link: it goes, what it points to stays
        continue;
      }
      struct stat info;
      if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (::unlink(path.c_str()) != 0) return false;
        continue;
      }
      if (!LockFile(fd, F_WRLCK)) {
        ::close(fd);
        return false;
      }
      struct stat now;
      if (::stat(path.c_str(), &now) != 0 || now.st_ino != info.st_ino || now.st_dev != info.st_dev) {
        ::close(fd);  // replaced meanwhile: the new one
        continue;
      }
      uint64_t size = static_cast<uint64_t>(now.st_size);
      char header[kBlockFileHeaderBytes];
      std::optional<std::pair<uint64_t, uint32_t>> id;
      if (size == 0) {
        // Entry files already here are of the earlier layout (or of writers without a block file).
        const std::string made = BlockFileHeader(NewFileId(), !index_.empty());
        if (!WriteAll(fd, made)) {
          (void)::ftruncate(fd, 0);
          ::close(fd);
          return false;
        }
        id = ReadBlockFileHeader(made.data());
        size = made.size();
      } else if (size >= kBlockFileHeaderBytes && ReadAt(fd, header, sizeof header, 0)) {
        id = ReadBlockFileHeader(header);
      }
      if (!id) {
        ::close(fd);
        LOG(WARNING) << "Disk cache: a block file that is not one was replaced in " << directory_.string();
        if (!WriteFileAtomically(path, {BlockFileHeader(NewFileId(), true)})) return false;
        continue;
      }
      blocks_fd_ = fd;
      blocks_dev_ = info.st_dev;
      blocks_ino_ = info.st_ino;
      blocks_id_ = id->first;
      older_files_ = (id->second & kOlderFilesFlag) != 0;
      blocks_end_ = blocks_seen_size_ = kBlockFileHeaderBytes;
      LoadIndex(size);
      const uint64_t indexed_end = blocks_end_;
      ScanBlocks(size);
      if (blocks_end_ != indexed_end || index_dirty_) MarkDirty();  // records the index does not cover
      if (blocks_moved_ && Replaced()) {
        UnlockFile(fd);
        CloseBlocks();
        continue;
      }
      UnlockFile(fd);
      return true;
    }
    return false;
  }

  void CloseBlocks() {
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) lru_.erase(it->second.use);
    blocks_.clear();
    live_block_bytes_ = dead_block_bytes_ = 0;
    blocks_moved_ = false;
    file_keys_.clear();
    older_files_ = true;  // until a block file says otherwise
    holding_ = false;  // closing the file lets its lock go
    if (blocks_fd_ >= 0) ::close(blocks_fd_);
    blocks_fd_ = -1;
  }

  // Takes the index's records when it belongs to this block file and covers no more than it holds.
  void LoadIndex(uint64_t size) {
    FileState state;
    std::optional<std::string> bytes = ReadEntryFile(directory_ / kIndexFileName, &state);
    if (!bytes || bytes->size() > size + kIndexHeaderSize + 4) return;
    std::optional<IndexSnapshot> index = ParseIndex(*bytes);
    if (!index || index->block_file_id != blocks_id_ || index->end > size) return;
    for (IndexRecord& record : index->records) {
      if (record.bytes == 0) {
        file_keys_.insert(std::move(record.key));
        continue;
      }
      Slot& slot = blocks_[record.key];
      slot.offset = record.offset;
      slot.bytes = record.bytes;
      live_block_bytes_ += record.bytes;
      TouchBlock(record.key);
    }
    blocks_end_ = blocks_seen_size_ = index->end;
    index_dirty_ = false;
  }

  // Reads the records from the end of those known up to `size`, the file's size.
  void ScanBlocks(uint64_t size) {
    uint64_t position = blocks_end_;
    uint64_t valid_end = blocks_end_;
    std::string buffer;
    while (position + kRecordHeaderSize <= size) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size - position, kScanChunkBytes));
      buffer.resize(want);
      if (!ReadAt(blocks_fd_, buffer.data(), want, position)) break;
      const bool at_end = position + want >= size;
      const uint64_t next = ScanRecords(
          buffer, position, at_end, &valid_end,
          [this](uint64_t offset, uint32_t bytes, uint32_t kind, std::string_view key, std::string_view) {
            Found(offset, bytes, kind, key);
          });
      if (at_end) break;
      position = next > position ? next : position + 8;
    }
    blocks_end_ = valid_end;
    blocks_seen_size_ = size;
    dead_block_bytes_ = static_cast<int64_t>(blocks_end_ - kBlockFileHeaderBytes) - live_block_bytes_;
  }

  // A record read from the file: an entry (a later one of its key replaces the earlier) or the
  // end of one.
  void Found(uint64_t offset, uint32_t bytes, uint32_t kind, std::string_view key) {
    if (kind == kMovedRecord) {
      blocks_moved_ = true;
      return;
    }
    const std::string name(key);
    auto it = blocks_.find(name);
    if (kind == kRemovalRecord || kind == kFileRecord) {
      if (it != blocks_.end()) ForgetBlock(name);
      if (kind == kFileRecord) {
        file_keys_.insert(name);
      } else {
        file_keys_.erase(name);
      }
      return;
    }
    file_keys_.erase(name);
    if (it != blocks_.end()) live_block_bytes_ -= it->second.bytes;
    Slot& slot = blocks_[name];
    slot.offset = offset;
    slot.bytes = bytes;
    live_block_bytes_ += bytes;
    TouchBlock(name);
  }

  // Reads what others appended to the block file since this backend last looked (one `fstat` when
  // nothing was), or the file now at the name when this one was replaced.
  void SyncBlocks() {
    if (blocks_fd_ < 0 || holding_) return;  // nobody else appends while this backend holds the lock
    if (in_turn_) {
      if (turn_synced_) return;
      turn_synced_ = true;
    }
    std::optional<uint64_t> size = FileSize(blocks_fd_);
    if (!size) return;
    if (*size < blocks_end_) {
      OpenBlocks();  // cut short by someone else: read anew
      return;
    }
    if (*size != blocks_seen_size_) {
      if (!LockFile(blocks_fd_, F_RDLCK)) return;
      if ((size = FileSize(blocks_fd_)) && *size >= blocks_end_) ScanBlocks(*size);
      UnlockFile(blocks_fd_);
      MarkDirty();
    }
    if (blocks_moved_ && Replaced()) OpenBlocks();
  }

  // After a moved mark: whether the file at the name is another one (the mark of a rewrite that
  // did not get to its rename is let be).
  bool Replaced() {
    blocks_moved_ = false;
    struct stat now;
    return ::stat((directory_ / kBlockFileName).c_str(), &now) != 0 || now.st_ino != blocks_ino_ ||
           now.st_dev != blocks_dev_;
  }

  // Appends a record under the block file's lock, after what others appended (read first) and in
  // place of a torn end; its slot, or null when it could not be written.
  std::optional<Slot> AppendRecord(std::string_view key, std::string_view data, uint32_t kind) {
    const std::string head = RecordHead(key, data, kind);
    static constexpr char kZeros[8] = {};
    const size_t bytes = RecordBytes(key.size(), data.size());
    const std::string_view pad(kZeros, bytes - kRecordHeaderSize - key.size() - data.size());
    for (int attempt = 0; attempt < 4 && blocks_fd_ >= 0; ++attempt) {
      if (!holding_) {
        if (!LockFile(blocks_fd_, F_WRLCK)) return std::nullopt;
        const std::optional<uint64_t> now = FileSize(blocks_fd_);
        if (!now || *now < blocks_end_) {
          UnlockFile(blocks_fd_);
          OpenBlocks();
          continue;
        }
        if (*now != blocks_seen_size_) ScanBlocks(*now);
        if (blocks_moved_ && Replaced()) {
          UnlockFile(blocks_fd_);
          OpenBlocks();
          continue;
        }
        if (*now != blocks_end_ && ::ftruncate(blocks_fd_, static_cast<off_t>(blocks_end_)) != 0) {
          UnlockFile(blocks_fd_);  // a torn end that cannot be cut
          return std::nullopt;
        }
        blocks_seen_size_ = blocks_end_;
        Hold();
      }
      const uint64_t at = blocks_end_;
      bool written = true;
      {
        iovec vectors[4] = {{const_cast<char*>(head.data()), head.size()},
                            {const_cast<char*>(key.data()), key.size()},
                            {const_cast<char*>(data.data()), data.size()},
                            {const_cast<char*>(pad.data()), pad.size()}};
        ssize_t n;
        do {
          n = ::pwritev(blocks_fd_, vectors, 4, static_cast<off_t>(at));
        } while (n < 0 && errno == EINTR);
        written = n == static_cast<ssize_t>(bytes);
        if (!written) (void)::ftruncate(blocks_fd_, static_cast<off_t>(at));
      }
      if (written) blocks_end_ = blocks_seen_size_ = at + bytes;
      if (!written || ++held_appends_ >= kAppendsPerHold) Release();
      if (!written) return std::nullopt;
      MarkDirty();
      return Slot{at, static_cast<uint32_t>(bytes), 0};
    }
    return std::nullopt;
  }

  // The index is written again once the worker has run what was posted before the change.
  void MarkDirty() {
    index_dirty_ = true;
    if (index_write_posted_) return;
    index_write_posted_ = true;
    Post(base::BindOnce(
        [](std::shared_ptr<BackendCore> core) {
          core->index_write_posted_ = false;
          core->WriteIndex();
        },
        shared_from_this()));
  }

  // Keeps the block file's lock after an append until the worker has run what was posted before
  // (or kAppendsPerHold appends): appends in a row then cost one write each. Others wait for it
  // meanwhile, to append or to read what was appended.
  void Hold() {
    holding_ = true;
    held_appends_ = 0;
    if (release_posted_) return;
    release_posted_ = true;
    Post(base::BindOnce(
        [](std::shared_ptr<BackendCore> core) {
          core->release_posted_ = false;
          core->Release();
        },
        shared_from_this()));
  }

  void Release() {
    if (!holding_) return;
    holding_ = false;
    if (blocks_fd_ >= 0) UnlockFile(blocks_fd_);
  }

  // The data of `key`'s record; null for none, or for one that does not check (then dropped).
  std::optional<std::string> ReadBlock(const std::string& key) {
    auto it = blocks_.find(key);
    if (it == blocks_.end()) return std::nullopt;
    std::string bytes(it->second.bytes, '\0');
    std::optional<std::string_view> data;
    if (ReadAt(blocks_fd_, bytes.data(), bytes.size(), it->second.offset)) data = RecordData(bytes, key);
    if (!data) {
      DropDamaged(key);
      return std::nullopt;
    }
    return std::string(*data);
  }

  void DropDamaged(const std::string& key) {
    LOG(WARNING) << "Disk cache: a damaged record of the block file was dropped in " << directory_.string();
    ForgetBlock(key);
  }

  void TouchBlock(const std::string& key) {
    Slot& slot = blocks_[key];
    if (slot.use != 0) lru_.erase(slot.use);
    slot.use = ++clock_;
    lru_.emplace(slot.use, LruRef{true, key});
  }

  void ForgetBlock(const std::string& key) {
    auto it = blocks_.find(key);
    if (it == blocks_.end()) return;
    live_block_bytes_ -= it->second.bytes;
    dead_block_bytes_ += it->second.bytes;
    lru_.erase(it->second.use);
    blocks_.erase(it);
    MarkDirty();
  }

  // Ends `key`'s block entry: a removal record, so that every backend drops it.
  void RemoveBlock(const std::string& key) {
    if (std::optional<Slot> slot = AppendRecord(key, std::string_view(), kRemovalRecord)) dead_block_bytes_ += slot->bytes;
    ForgetBlock(key);
  }

  void StoredBlock(const std::string& key, const Slot& slot) {
    auto it = blocks_.find(key);
    if (it != blocks_.end()) {
      live_block_bytes_ -= it->second.bytes;
      dead_block_bytes_ += it->second.bytes;
    }
    file_keys_.erase(key);
    Slot& stored = blocks_[key];
    stored.offset = slot.offset;
    stored.bytes = slot.bytes;
    live_block_bytes_ += slot.bytes;
    TouchBlock(key);
    Evict(LruRef{true, key});
  }

  // Writes a new block file of the live records (none unless `keep`) under the old one's lock and
  // renames it into place; others read it whole at their next look. Then the index for it.
  bool RewriteBlocks(bool keep) {
    Release();
    if (blocks_fd_ < 0 || !LockFile(blocks_fd_, F_WRLCK)) return false;
    const std::filesystem::path path = directory_ / kBlockFileName;
    const std::optional<uint64_t> size = FileSize(blocks_fd_);
    if (size && *size >= blocks_end_ && *size != blocks_seen_size_) ScanBlocks(*size);
    if (!size || *size < blocks_end_ || (blocks_moved_ && Replaced())) {
      UnlockFile(blocks_fd_);
      OpenBlocks();
      return keep;
    }
    const std::filesystem::path temp = directory_ / NewTempFileName(kBlockFileName);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      UnlockFile(blocks_fd_);
      return false;
    }
    const uint64_t id = NewFileId();
    bool written = WriteAll(fd, BlockFileHeader(id, older_files_));
    uint64_t end = kBlockFileHeaderBytes;
    std::vector<std::pair<uint64_t, std::string>> order;
    if (keep) {
      for (const auto& [key, slot] : blocks_) order.emplace_back(slot.offset, key);
      std::sort(order.begin(), order.end());
    }
    std::vector<std::pair<std::string, uint64_t>> moved;
    std::string bytes;
    for (const auto& [offset, key] : order) {
      if (!written) break;
      const Slot& slot = blocks_.at(key);
      bytes.resize(slot.bytes);
      if (!ReadAt(blocks_fd_, bytes.data(), bytes.size(), slot.offset) || !RecordData(bytes, key)) continue;
      written = WriteAll(fd, bytes);
      moved.emplace_back(key, end);
      end += slot.bytes;
    }
    // The old file is marked before the new one takes its name: a backend reading the mark finds
    // the new file there (or, when the rename did not come, the old one still).
    struct stat made;
    const std::string mark = *SerializeBlockRecord("", "", BlockRecordKind::kMoved);
    written = written && ::fstat(fd, &made) == 0 &&
              (*size == blocks_end_ || ::ftruncate(blocks_fd_, static_cast<off_t>(blocks_end_)) == 0) &&
              ::pwrite(blocks_fd_, mark.data(), mark.size(), static_cast<off_t>(blocks_end_)) ==
                  static_cast<ssize_t>(mark.size()) &&
              ::rename(temp.c_str(), path.c_str()) == 0;
    if (!written) {
      ::close(fd);
      ::unlink(temp.c_str());
      UnlockFile(blocks_fd_);
      return false;
    }
    UnlockFile(blocks_fd_);
    ::close(blocks_fd_);
    blocks_fd_ = fd;
    blocks_dev_ = made.st_dev;
    blocks_ino_ = made.st_ino;
    blocks_id_ = id;
    blocks_end_ = blocks_seen_size_ = end;
    std::unordered_map<std::string, Slot> kept;
    live_block_bytes_ = 0;
    for (const auto& [key, offset] : moved) {
      Slot slot = blocks_.at(key);
      slot.offset = offset;
      live_block_bytes_ += slot.bytes;
      kept.emplace(key, slot);
    }
    for (const auto& [key, slot] : blocks_) {
      if (!kept.contains(key)) lru_.erase(slot.use);
    }
    blocks_ = std::move(kept);
    dead_block_bytes_ = 0;
    MarkDirty();
    WriteIndex();
    return true;
  }

  struct Asked {
    base::RepeatingClosure task;
    std::shared_ptr<base::SequencedTaskRunner> runner;
  };

  void RunAsked() {
    {
      std::lock_guard lock(asked_mutex_);
      // The emptied vector of the last turn takes the next asks (its room is kept).
      std::swap(asked_, running_);
      turn_posted_ = false;
    }
    in_turn_ = true;
    turn_synced_ = false;
    for (Asked& asked : running_) {
      asked.task.Run();
      // Its answer waits to go to the sequence that asked: the task goes with it.
      if (!replies_.empty() && asked.runner == replies_runner_) spent_.push_back(std::move(asked.task));
    }
    running_.clear();
    in_turn_ = false;
  }

  // An answer waiting to go: an entry operation's, a write's, or any other as a closure. Entry
  // and write answers are kept as values, so that the worker allocates nothing per answer for the
  // asking sequence to let go (frees across threads contend for the allocator's locks).
  struct Answer {
    EntryCallback entry;
    WriteDone written;
    base::OnceClosure other;
    std::shared_ptr<EntryState> state;
    std::shared_ptr<EntryState> made;
    base::RefPtr<IOBuffer> buffer;
    int result = 0;
    int32_t size = 0;
    bool settled = false;
  };

  void Queue(const std::shared_ptr<base::SequencedTaskRunner>& runner, Answer answer) {
    if (!replies_.empty() && replies_runner_ != runner) FlushReplies();
    replies_runner_ = runner;
    if (replies_.capacity() == 0) replies_.reserve(kReplyBatch);
    replies_.push_back(std::move(answer));
    if (replies_.size() >= kReplyBatch) return FlushReplies();
    if (flush_posted_) return;
    flush_posted_ = true;
    Post(base::BindOnce(
        [](std::shared_ptr<BackendCore> core) {
          core->flush_posted_ = false;
          core->FlushReplies();
        },
        shared_from_this()));
  }

  static void RunAnswer(const std::shared_ptr<BackendCore>& core, Answer& answer) {
    if (!answer.entry.is_null()) {
      std::unique_ptr<Entry> entry;
      if (answer.state) entry = MakeEntry(core, std::move(answer.state));
      std::move(answer.entry).Run(answer.result, std::move(entry));
    } else if (!answer.written.is_null()) {
      std::move(answer.written).Run(answer.result, answer.size, answer.settled, std::move(answer.buffer));
    } else {
      std::move(answer.other).Run();
    }
  }

  void FlushReplies() {
    if (replies_.empty()) return;
    std::vector<Answer> replies = std::move(replies_);
    // The tasks that asked for them are let go with them, after the answers ran.
    std::vector<base::RepeatingClosure> spent = std::move(spent_);
    {
      // Emptied vectors of earlier answers come back for reuse: the asking sequence does not let
      // go of what the worker made.
      std::lock_guard lock(pool_mutex_);
      replies_ = answer_pool_.empty() ? std::vector<Answer>() : std::move(answer_pool_.back());
      spent_ = spent_pool_.empty() ? std::vector<base::RepeatingClosure>() : std::move(spent_pool_.back());
      if (!answer_pool_.empty()) answer_pool_.pop_back();
      if (!spent_pool_.empty()) spent_pool_.pop_back();
    }
    replies_runner_->PostTask(base::SourceLocation::Current(),
                              base::BindOnce(
                                  [](std::shared_ptr<BackendCore> core, std::vector<Answer> replies,
                                     std::vector<base::RepeatingClosure> spent) {
                                    for (Answer& answer : replies) RunAnswer(core, answer);
                                    replies.clear();
                                    spent.clear();
                                    core->Recycle(std::move(replies), std::move(spent));
                                  },
                                  shared_from_this(), std::move(replies), std::move(spent)));
  }

  // Takes emptied answer vectors back (a few are kept).
  void Recycle(std::vector<Answer> replies, std::vector<base::RepeatingClosure> spent) {
    constexpr size_t kKept = 4;
    std::lock_guard lock(pool_mutex_);
    if (answer_pool_.size() < kKept && replies.capacity() != 0) answer_pool_.push_back(std::move(replies));
    if (spent_pool_.size() < kKept && spent.capacity() != 0) spent_pool_.push_back(std::move(spent));
  }

  const std::filesystem::path directory_;
  const int64_t max_bytes_;
  const int reset_handling_;
  const std::shared_ptr<base::SingleThreadTaskRunner> worker_;
  std::shared_ptr<base::SequencedTaskRunner> replies_runner_;
  std::vector<Answer> replies_;
  bool flush_posted_ = false;
  std::unordered_map<std::string, IndexEntry> index_;
  std::map<uint64_t, LruRef> lru_;
  // Names taken by created entries not stored yet, with their keys; and those keys.
  std::unordered_map<std::string, std::string> unstored_;
  std::unordered_set<std::string> unstored_keys_;
  uint64_t clock_ = 0;
  int64_t total_bytes_ = 0;
  // The block file (-1: not used) and its records as this backend read them.
  int blocks_fd_ = -1;
  dev_t blocks_dev_ = 0;
  ino_t blocks_ino_ = 0;
  uint64_t blocks_id_ = 0;
  uint64_t blocks_end_ = 0;        // the end of the last record read whole
  uint64_t blocks_seen_size_ = 0;  // the file's size when it was last read
  std::unordered_map<std::string, Slot> blocks_;
  int64_t live_block_bytes_ = 0;
  int64_t dead_block_bytes_ = 0;
  bool index_dirty_ = true;
  bool index_write_posted_ = false;
  std::string read_buffer_;  // an iteration's reads
  // A moved mark was read: the file may have been replaced.
  bool blocks_moved_ = false;
  // Keys stored in files of their own, as the block file marks them; whether entry files of the
  // earlier layout may be here too (then every key's names are looked at).
  std::unordered_set<std::string> file_keys_;
  bool older_files_ = true;
  // What was asked and not yet run (see Ask); the turn's tasks; tasks that ran whose answers wait.
  std::mutex asked_mutex_;
  std::vector<Asked> asked_;
  bool turn_posted_ = false;
  base::RepeatingClosure turn_;
  std::vector<Asked> running_;
  std::vector<base::RepeatingClosure> spent_;
  // Emptied answer vectors for reuse (see FlushReplies).
  std::mutex pool_mutex_;
  std::vector<std::vector<Answer>> answer_pool_;
  std::vector<std::vector<base::RepeatingClosure>> spent_pool_;
  // A turn runs; the block file was looked at in it.
  bool in_turn_ = false;
  bool turn_synced_ = false;
  // This backend holds the block file's lock (see Hold).
  bool holding_ = false;
  int held_appends_ = 0;
  bool release_posted_ = false;
};

}  // namespace internal

using internal::BackendCore;
using internal::EntryState;

namespace {

// A move-only value bound to a task the worker runs and hands back (see BackendCore::Ask): taken
// out once by the task, through the reference a repeating task is given.
template <typename T>
class Carried {
 public:
  Carried(T value) : value_(std::move(value)) {}
  Carried(Carried&&) = default;
  T Take() const { return std::move(value_); }

 private:
  mutable T value_;
};

// Runs `op` on the worker with a state made here for the entry, and posts (result, entry) back to
// the calling sequence; the state comes back with the answer, used or not.
template <typename Op>
int PostEntryOperation(const std::shared_ptr<BackendCore>& core, Op op, EntryCallback callback) {
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  core->Ask(base::BindRepeating(
      [](const std::shared_ptr<BackendCore>& core, const Op& op, const std::shared_ptr<EntryState>& made,
         const std::shared_ptr<base::SequencedTaskRunner>& runner, const Carried<EntryCallback>& carried) {
        auto [result, state] = op(*core, made);
        EntryCallback callback = carried.Take();
        if (!runner || callback.is_null()) {
          if (state) BackendCore::MakeEntry(core, std::move(state));  // let go at once, as the caller would
          return;
        }
        core->ReplyEntry(runner, std::move(callback), result, std::move(state), made);
      },
      core, std::move(op), std::make_shared<EntryState>(), std::move(reply_runner),
      Carried<EntryCallback>(std::move(callback))));
  return kPending;
}

}  // namespace

Backend::Backend(std::shared_ptr<BackendCore> core, std::filesystem::path directory)
    : core_(std::move(core)), directory_(std::move(directory)) {}

Backend::~Backend() {
  // What this backend knows of the block file goes into its index for the next one to start from.
  core_->Ask(base::BindRepeating([](std::shared_ptr<BackendCore> core) { core->WriteIndex(); }, core_));
}

int Backend::OpenEntry(const std::string& key, int priority, EntryCallback callback) {
  if (priority < 0 || priority > kHighestPriority) return kInvalidArgument;
  if (key.size() > kMaxKeyBytes) return kEntryTooLarge;
  return PostEntryOperation(
      core_, [key](BackendCore& core, const std::shared_ptr<EntryState>& made) { return core.Open(key, made); },
      std::move(callback));
}

int Backend::CreateEntry(const std::string& key, int priority, EntryCallback callback) {
  if (priority < 0 || priority > kHighestPriority) return kInvalidArgument;
  if (key.size() > kMaxKeyBytes) return kEntryTooLarge;
  return PostEntryOperation(
      core_, [key](BackendCore& core, const std::shared_ptr<EntryState>& made) { return core.Create(key, made); },
      std::move(callback));
}

void Backend::OnExternalCacheHit(const std::string& key) {
  core_->Ask(base::BindRepeating([](const std::shared_ptr<BackendCore>& core, const std::string& key) { core->TouchKey(key); },
                             core_, key));
}

int Backend::DoomAllEntries(CompletionCallback callback) {
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  core_->Ask(base::BindRepeating(
      [](const std::shared_ptr<BackendCore>& core, const std::shared_ptr<base::SequencedTaskRunner>& runner,
         const Carried<CompletionCallback>& callback) { core->Reply(runner, callback.Take(), core->RemoveAll()); },
      core_, std::move(reply_runner), Carried<CompletionCallback>(std::move(callback))));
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
              if (IsEntryFileName(name) || name == kBlockFileName || name == kIndexFileName || TempFileWriter(name))
                doomed.push_back(item.path());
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
  core_->Ask(base::BindRepeating(
      [](const std::shared_ptr<BackendCore>& core, const std::shared_ptr<base::SequencedTaskRunner>& runner,
         const Carried<base::BoundCallback<void(int64_t, int64_t)>>& callback) {
        auto [entries, bytes] = core->Count();
        core->Reply(runner, callback.Take(), entries, bytes);
      },
      core_, std::move(reply_runner), Carried<base::BoundCallback<void(int64_t, int64_t)>>(std::move(callback))));
  return kPending;
}

Entry::Entry(std::shared_ptr<BackendCore> core, std::shared_ptr<EntryState> state, std::string key, int32_t size)
    : core_(std::move(core)), state_(std::move(state)), key_(std::move(key)),
      progress_(std::make_shared<Progress>(size)), created_(state_->created) {}

struct Entry::Progress {
  explicit Progress(int32_t size) : size(size) {}
  int32_t size;
  int writes = 0;  // posted and not answered
  // The last write answered left nothing for the close to do (stored whole, no append file).
  bool settled = false;
};

Entry::~Entry() {
  // An opened entry that was only read, or one whose writes all stored it whole, leaves nothing to
  // do. Otherwise, on the worker: appended data goes into place, and a created entry that was
  // never written is stored empty.
  if (!written_ && !created_) return;
  if (written_ && progress_->writes == 0 && progress_->settled) return;
  core_->Ask(base::BindRepeating(
      [](std::shared_ptr<BackendCore> core, std::shared_ptr<EntryState> state) { core->Closed(*state); },
      core_, std::move(state_)));
}

int32_t Entry::GetDataSize(int stream) const { return stream == kDataStream ? progress_->size : 0; }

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
  core_->Ask(base::BindRepeating(
      [](const std::shared_ptr<BackendCore>& core, const std::shared_ptr<EntryState>& state, int offset,
         const base::RefPtr<IOBuffer>& buffer, int length, const std::shared_ptr<base::SequencedTaskRunner>& runner,
         const Carried<CompletionCallback>& callback) {
        int copied = 0;
        if (!core->Restore(*state)) {
          copied = kIoError;
        } else if (static_cast<size_t>(offset) < state->data.size()) {
          copied = static_cast<int>(std::min<size_t>(static_cast<size_t>(length), state->data.size() - offset));
          std::memcpy(buffer->data(), state->data.data() + offset, static_cast<size_t>(copied));
        }
        core->Reply(runner, callback.Take(), copied);
      },
      core_, state_, offset, std::move(buffer), length, std::move(reply_runner),
      Carried<CompletionCallback>(std::move(callback))));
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
    progress_->settled = false;
    core_->Ask(base::BindRepeating([](std::shared_ptr<EntryState> state) { state->doomed = true; }, state_));
    return kEntryTooLarge;
  }
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  // The completion updates the size this side reports, then runs the caller's callback.
  ++progress_->writes;
  // The buffer comes back with the answer, to be let go on the sequence that made it.
  base::BoundCallback<void(int, int32_t, bool, base::RefPtr<IOBuffer>)> done = base::BindOnce(
      [](std::shared_ptr<Progress> progress, CompletionCallback callback, int result, int32_t new_size, bool settled,
         base::RefPtr<IOBuffer>) {
        if (result >= 0) progress->size = new_size;
        --progress->writes;
        progress->settled = settled;
        if (!callback.is_null()) std::move(callback).Run(result);
      },
      progress_, std::move(callback));
  core_->Ask(base::BindRepeating(
      [](const std::shared_ptr<BackendCore>& core, const std::shared_ptr<EntryState>& state, int offset,
         const base::RefPtr<IOBuffer>& buffer, int length, bool truncate,
         const std::shared_ptr<base::SequencedTaskRunner>& runner,
         const Carried<base::BoundCallback<void(int, int32_t, bool, base::RefPtr<IOBuffer>)>>& done) {
        const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(length);
        bool stored = core->Restore(*state);
        int32_t size = 0;
        if (!stored) {
        } else if (offset == 0 && (truncate || end >= state->data.size()) &&
                   core->StoreInBlocks(*state, std::string_view(buffer->data(), static_cast<size_t>(length)))) {
          // The whole data, a record of the block file written from the caller's buffer.
          size = length;
        } else if (offset > 0 && static_cast<size_t>(offset) == state->data.size() && length > 0) {
          // At the end of what the entry holds: appended, not written whole again (in place at
          // the close). A first write is stored at once, as every other write is.
          stored = core->Append(*state, std::string_view(buffer->data(), static_cast<size_t>(length)));
        } else {
          std::string data;
          if (offset > 0 || (!truncate && end < state->data.size())) data = state->data;
          if (data.size() < end) data.resize(end, '\0');
          if (length > 0) std::memcpy(data.data() + offset, buffer->data(), static_cast<size_t>(length));
          if (truncate) data.resize(end);
          std::swap(state->data, data);
          stored = core->Store(*state);
          if (!stored) std::swap(state->data, data);
        }
        // A created entry that no write could store leaves nothing (not an empty entry) at the close.
        if (!stored && state->created && !state->stored) state->doomed = true;
        const bool settled = stored && state->stored && state->append_fd < 0 && !state->doomed;
        if (!state->data_dropped) size = static_cast<int32_t>(state->data.size());
        // A block entry's data is read back from its record when it is needed again.
        if (settled && state->in_blocks) core->DropData(*state);
        if (runner) core->ReplyWritten(runner, done.Take(), stored ? length : kIoError, size, settled, buffer);
      },
      core_, state_, offset, std::move(buffer), length, truncate, std::move(reply_runner),
      Carried<base::BoundCallback<void(int, int32_t, bool, base::RefPtr<IOBuffer>)>>(std::move(done))));
  return kPending;
}

struct Iterator::State {
  BackendCore::Listing listing;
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
  core_->Ask(base::BindRepeating([](std::shared_ptr<State>) {}, std::move(state_)));
}

void Iterator::AskAhead() {
  if (ahead_->asked || ahead_->ended) return;
  ahead_->asked = true;
  auto reply_runner = base::GetCurrentSequencedTaskRunner();
  core_->Ask(base::BindRepeating(
      [](const std::shared_ptr<BackendCore>& core, const std::shared_ptr<State>& state,
         const std::weak_ptr<Ahead>& ahead, const std::shared_ptr<base::SequencedTaskRunner>& runner) {
        auto batch = std::make_unique<std::vector<std::shared_ptr<EntryState>>>();
        const int result = core->NextBatch(state->listing, batch.get());
        core->Reply(runner,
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
  core->Ask(base::BindRepeating(
      [](const std::shared_ptr<BackendCore>& core, const std::filesystem::path& path,
         const std::shared_ptr<base::SequencedTaskRunner>& runner,
         const Carried<base::BoundCallback<void(int, std::unique_ptr<Backend>)>>& carried) {
        const int result = core->Initialize();
        std::unique_ptr<Backend> backend;
        if (result == kOk) backend = BackendCore::MakeBackend(core, path);
        core->Reply(runner, carried.Take(), result, std::move(backend));
      },
      core, std::move(path), std::move(reply_runner),
      Carried<base::BoundCallback<void(int, std::unique_ptr<Backend>)>>(std::move(callback))));
  return kPending;
}

}  // namespace disk_cache
