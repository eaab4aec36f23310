/*
 * Builds, checks, reads and writes the files that hold V8's compiled form of built-in scripts.
 * BuiltinCompile takes its path from the folder in the shared CacheState; Compile then hands a
 * checked file's data to V8 or compiles from source, and Finish serializes the function when no
 * file was accepted. The runtime's own modules travel as one packed list behind the same header
 * and check. Both kinds of write go through WriteOrHold, which queues them between
 * HoldCodeCacheWrites and ReleaseCodeCacheWrites. The folder must be set before a BuiltinCompile
 * is constructed, because the path is fixed there. One lock guards folder, counts and queue, and
 * is released before file I/O.
 */
#include "runtime/renderer/builtin_code_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "engine/renderer/lasting_script_text.h"

namespace runtime {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Passing an earlier result as `hash` continues it, so hashing two pieces in turn equals hashing
// their concatenation without building it. Bytes are read as unsigned, so one above 0x7f does not
// sign-extend into the upper bits; the multiplication wraps modulo 2^64.
uint64_t Hash(std::string_view bytes, uint64_t hash = kFnvOffset) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

// Hashes the id, a NUL, then the source. The NUL keeps id "ab" with source "c" apart from id "a"
// with source "bc"; its explicit length of 1 is needed, since a view made from the bare literal
// would be empty.
uint64_t SourceHash(std::string_view id, std::string_view source) {
  return Hash(source, Hash(std::string_view("\0", 1), Hash(id)));
}

uint64_t EngineVersionHash() { return Hash(v8::V8::GetVersion()); }

// Shifting out the low byte first fixes the layout whatever the host's byte order: 0x01020304 is
// appended as 04 03 02 01.
void PutU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}
void PutU64(std::string* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}
// Does no bounds check: the caller must know that `offset + size` lies within `bytes`, and `size`
// may be at most 8. The cast to unsigned char keeps a high byte from smearing ones over the bytes
// above it.
uint64_t GetLittleEndian(std::string_view bytes, size_t offset, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value |= uint64_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
  return value;
}

struct CacheState {
  std::mutex lock;
  base::FilePath directory;
  CodeCacheCounts counts;
  // Files due while writes are held, by path.
  bool holding = false;
  // Kept in order of arrival, so if one path is queued twice, the later file is renamed into place
  // last and wins.
  std::vector<std::pair<base::FilePath, std::string>> held;
};

CacheState& State() {
  // Never deleted, so no destructor runs at process exit while another thread could still be using
  // the lock.
  static CacheState* state = new CacheState;
  return *state;
}

// A cache needs no durability: a file torn by a crash fails its check and is made again. Written
// beside its place and renamed over it, so a reader sees one whole file or the other.
bool WriteCacheFile(const base::FilePath& path, std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.DirName().value(), error);
  // The temporary lies in the target's own folder because rename cannot cross file systems.
  // mkostemp overwrites the six X's in place, hence the writable string. A failure to create the
  // folder is not tested above; it shows up here as a failed open.
  std::string temporary = path.DirName().Append("." + path.BaseName().value() + ".XXXXXX").value();
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  // One write may take fewer bytes than asked, so the loop goes on from `done`. An interrupted
  // call is retried, while a return of 0 counts as failure so that the loop cannot spin.
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so the result is checked before the
  // rename can publish the file.
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(temporary.c_str(), path.value().c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

void WriteOrHold(const base::FilePath& path, std::string file);

void WriteDue(const base::FilePath& path, const std::string& file) {
  if (!WriteCacheFile(path, file)) {
    LOG(VERBOSE) << "cannot write the code cache " << path.value() << ": " << std::strerror(errno);
    return;
  }
  CacheState& state = State();
  std::lock_guard hold(state.lock);
  ++state.counts.written;
}

void WriteOrHold(const base::FilePath& path, std::string file) {
  {
    // The inner scope drops the lock before WriteDue, which takes the same non-recursive mutex to
    // count the file.
    CacheState& state = State();
    std::lock_guard hold(state.lock);
    if (state.holding) {
      state.held.emplace_back(path, std::move(file));
      return;
    }
  }
  WriteDue(path, file);
}

}  // namespace

std::string MakeCodeCacheFile(std::string_view id, std::string_view source, std::string_view data) {
  std::string file;
  // The fields below add up to the header size: 8 + 4 + 4 + 8 + 8 + 8 + 8 = 48. CheckCodeCacheFile
  // reads them back at fixed offsets (8, 12, 16, 24, 32, 40), so the order or width of a field can
  // only change in both places.
  file.reserve(kCodeCacheHeaderSize + data.size());
  file.append(kCodeCacheMagic, 8);
  PutU32(&file, v8::ScriptCompiler::CachedDataVersionTag());
  PutU32(&file, 0);
  PutU64(&file, EngineVersionHash());
  PutU64(&file, SourceHash(id, source));
  PutU64(&file, data.size());
  PutU64(&file, Hash(data));
  file.append(data);
  return file;
}

CodeCacheCheck CheckCodeCacheFile(std::string_view file, std::string_view id, std::string_view source,
                                  std::string_view* data) {
  // The length test must come first: it puts the fixed-offset reads below in range.
  if (file.size() < kCodeCacheHeaderSize || file.substr(0, 8) != std::string_view(kCodeCacheMagic, 8) ||
      GetLittleEndian(file, 12, 4) != 0)
    return CodeCacheCheck::kDamaged;
  // Tested before the body, so a file from another engine is reported as stale without its data
  // being hashed.
  if (GetLittleEndian(file, 8, 4) != v8::ScriptCompiler::CachedDataVersionTag() ||
      GetLittleEndian(file, 16, 8) != EngineVersionHash() || GetLittleEndian(file, 24, 8) != SourceHash(id, source))
    return CodeCacheCheck::kStale;
  const std::string_view body = file.substr(kCodeCacheHeaderSize);
  // A size mismatch ends the test early, so a truncated body is refused without hashing it. `data`
  // is written only after this last test.
  if (GetLittleEndian(file, 32, 8) != body.size() || GetLittleEndian(file, 40, 8) != Hash(body))
    return CodeCacheCheck::kDamaged;
  *data = body;
  return CodeCacheCheck::kValid;
}

// With a configuration tag of 0xabcd, "brontile/a.b" becomes "a_b-0000abcd.code". "brontile/a_b"
// maps to the same name, but the source hash covers the full id, so neither script accepts the
// other's file.
std::string CodeCacheFileName(std::string_view id) {
  std::string_view name = id;
  if (name.rfind("brontile/", 0) == 0) name.remove_prefix(9);
  std::string file;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    file.push_back(plain ? c : '_');
  }
  char tag[16];
  std::snprintf(tag, sizeof(tag), "-%08x", v8::ScriptCompiler::CachedDataVersionTag());
  return file + tag + ".code";
}

base::FilePath DefaultCodeCacheDirectory() {
  // Comes first, so coverage turns the cache off even when the folder variable is set.
  if (std::optional<std::string> coverage = base::GetEnv("NODE_V8_COVERAGE"); coverage && !coverage->empty())
    return base::FilePath();
  // A variable that is set but empty returns an empty path, meaning no cache, and does not fall
  // through to the user's cache folder.
  if (std::optional<std::string> named = base::GetEnv(kCodeCacheVariable)) return base::FilePath(*named);
  base::FilePath cache;
  if (!base::PathService::Get(base::DIR_USER_CACHE, &cache)) return base::FilePath();
  return cache.Append("brontile").Append(kCodeCacheFolderName);
}

void SetCodeCacheDirectory(base::FilePath directory) {
  CacheState& state = State();
  std::lock_guard hold(state.lock);
  state.directory = std::move(directory);
}

base::FilePath GetCodeCacheDirectory() {
  CacheState& state = State();
  std::lock_guard hold(state.lock);
  return state.directory;
}

void HoldCodeCacheWrites() {
  CacheState& state = State();
  std::lock_guard hold(state.lock);
  state.holding = true;
}

void ReleaseCodeCacheWrites(bool write) {
  std::vector<std::pair<base::FilePath, std::string>> held;
  {
    CacheState& state = State();
    std::lock_guard hold(state.lock);
    // Without a hold in force the call does nothing, so `write` false then leaves the folder in
    // place.
    if (!state.holding) return;
    state.holding = false;
    held.swap(state.held);
    if (!write) {
      state.directory = base::FilePath();
      state.counts.dropped += static_cast<int>(held.size());
      return;
    }
  }
  // Runs after the lock is released, since WriteDue takes it for each file. `holding` is already
  // false, so a file that falls due meanwhile is written directly.
  for (const auto& [path, file] : held) WriteDue(path, file);
}

CodeCacheCounts GetCodeCacheCounts() {
  CacheState& state = State();
  std::lock_guard hold(state.lock);
  return state.counts;
}

BuiltinCompile::BuiltinCompile(std::string_view id, std::string_view source) : id_(id), source_(source) {
  const base::FilePath directory = GetCodeCacheDirectory();
  if (directory.empty()) return;
  path_ = directory.Append(CodeCacheFileName(id_));
}

v8::MaybeLocal<v8::Function> BuiltinCompile::Compile(v8::Local<v8::Context> context, v8::ScriptOrigin origin,
                                                     std::vector<v8::Local<v8::String>> params) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::String> text;
  // The texts stay for the program's life (its own bytes, or a test's kept for good): the isolate
  // holds them where they are.
  if (!engine::LastingScriptString(isolate, source_).ToLocal(&text)) return {};
  // The parameters are part of what was compiled: the cache is checked against them too.
  key_.assign(source_);
  for (v8::Local<v8::String> param : params) {
    v8::String::Utf8Value name(isolate, param);
    // Source "x" with parameters a and b gives the key x NUL a NUL b, so renaming or reordering
    // parameters makes an existing file stale.
    key_.push_back('\0');
    if (*name) key_.append(*name, name.length());
  }
  std::string_view data;
  CodeCacheCheck check = CodeCacheCheck::kDamaged;
  bool found = false;
  if (!path_.empty() && base::ReadFileToString(path_, &file_, kMaxCodeCacheFileBytes)) {
    found = true;
    check = CheckCodeCacheFile(file_, id_, key_, &data);
  }
  v8::ScriptCompiler::CachedData* cached = nullptr;
  if (found && check == CodeCacheCheck::kValid) {
    // Not owned: `file_` outlives the compile.
    cached = new v8::ScriptCompiler::CachedData(reinterpret_cast<const uint8_t*>(data.data()),
                                                 static_cast<int>(data.size()),
                                                 v8::ScriptCompiler::CachedData::BufferNotOwned);
  }
  v8::ScriptCompiler::Source source(text, origin, cached);  // takes `cached`
  v8::MaybeLocal<v8::Function> function = v8::ScriptCompiler::CompileFunction(
      context, &source, params.size(), params.data(), 0, nullptr,
      cached ? v8::ScriptCompiler::kConsumeCodeCache : v8::ScriptCompiler::kNoCompileOptions);
  // When V8 rejects the data it compiles from `text` instead, so `function` can be good even if
  // this is false. `source` still owns `cached` here.
  const bool accepted = cached && !source.GetCachedData()->rejected;
  // Only now may the buffer go: V8 was reading the cached data straight out of it.
  file_.clear();
  // Leaves `write_due_` false, so Finish does nothing when there is no folder.
  if (path_.empty()) return function;
  {
    CacheState& state = State();
    std::lock_guard hold(state.lock);
    if (accepted)
      ++state.counts.accepted;
    else if (found)
      ++state.counts.refused;
    else
      ++state.counts.missing;
  }
  if (found && !accepted) {
    LOG(VERBOSE) << "the code cache of " << id_ << " was refused ("
            << (cached ? "by the engine" : check == CodeCacheCheck::kStale ? "stale" : "damaged") << ")";
  }
  write_due_ = !accepted;
  return function;
}

void BuiltinCompile::Finish(v8::Local<v8::Function> function) {
  if (!write_due_ || function.IsEmpty()) return;
  // Cleared before the work, so a second call writes nothing, even if serializing fails.
  write_due_ = false;
  std::unique_ptr<v8::ScriptCompiler::CachedData> data(v8::ScriptCompiler::CreateCodeCacheForFunction(function));
  if (!data || data->length <= 0) return;
  WriteOrHold(path_,
              MakeCodeCacheFile(id_, key_, std::string_view(reinterpret_cast<const char*>(data->data), data->length)));
}

std::string PackCodeCacheEntries(const std::vector<CodeCacheEntry>& entries) {
  // 4 bytes for the count, then 8 per entry for its two lengths: one entry with a 2-byte name and
  // 10 bytes of data takes 4 + 8 + 2 + 10 = 24.
  size_t size = 4;
  for (const CodeCacheEntry& entry : entries) size += 8 + entry.name.size() + entry.data.size();
  std::string packed;
  packed.reserve(size);
  PutU32(&packed, static_cast<uint32_t>(entries.size()));
  for (const CodeCacheEntry& entry : entries) {
    PutU32(&packed, static_cast<uint32_t>(entry.name.size()));
    packed.append(entry.name);
    PutU32(&packed, static_cast<uint32_t>(entry.data.size()));
    packed.append(entry.data);
  }
  return packed;
}

std::optional<std::vector<CodeCacheEntry>> UnpackCodeCacheEntries(std::string_view data) {
  size_t at = 0;
  auto take = [&](std::string* out) {
    // `at` never passes the end, so the subtraction cannot wrap. Lengths are compared with what
    // remains.
    if (data.size() - at < 4) return false;
    const uint64_t length = GetLittleEndian(data, at, 4);
    at += 4;
    if (data.size() - at < length) return false;
    out->assign(data.substr(at, length));
    at += length;
    return true;
  };
  if (data.size() < 4) return std::nullopt;
  const uint64_t count = GetLittleEndian(data, 0, 4);
  at = 4;
  // Each entry takes at least its two lengths.
  if (count > (data.size() - at) / 8) return std::nullopt;
  // The bound above limits this allocation by the real input size: 24 bytes allow at most (24 - 4)
  // / 8 = 2 entries, whatever the count field claims.
  std::vector<CodeCacheEntry> entries(count);
  for (CodeCacheEntry& entry : entries) {
    if (!take(&entry.name) || !take(&entry.data)) return std::nullopt;
  }
  if (at != data.size()) return std::nullopt;
  return entries;
}

std::optional<std::vector<CodeCacheEntry>> ReadRuntimeModulesCache(std::string_view key) {
  const base::FilePath directory = GetCodeCacheDirectory();
  if (directory.empty()) return std::nullopt;
  const base::FilePath path = directory.Append(CodeCacheFileName(kRuntimeModulesCacheId));
  std::string file;
  if (!base::ReadFileToString(path, &file, kMaxCodeCacheFileBytes)) return std::nullopt;
  std::string_view data;
  const CodeCacheCheck check = CheckCodeCacheFile(file, kRuntimeModulesCacheId, key, &data);
  std::optional<std::vector<CodeCacheEntry>> entries;
  if (check == CodeCacheCheck::kValid) entries = UnpackCodeCacheEntries(data);
  // Also reached when the header is valid but the list does not unpack, which is logged as
  // damaged. A missing file returned earlier without a log line.
  if (!entries) {
    LOG(VERBOSE) << "the code cache of the runtime's modules was refused ("
                 << (check == CodeCacheCheck::kStale ? "stale" : "damaged") << ")";
  }
  return entries;
}

void WriteRuntimeModulesCache(std::string_view key, const std::vector<CodeCacheEntry>& entries) {
  const base::FilePath directory = GetCodeCacheDirectory();
  if (directory.empty()) return;
  WriteOrHold(directory.Append(CodeCacheFileName(kRuntimeModulesCacheId)),
              MakeCodeCacheFile(kRuntimeModulesCacheId, key, PackCodeCacheEntries(entries)));
}

}  // namespace runtime
