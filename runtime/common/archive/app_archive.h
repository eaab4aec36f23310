// The application archive ("app.vult"): one file holding an application's scripts, pages and other
// files.
//
// Layout (little-endian):
//   0      u32  payload size of the size pickle (4)
//   4      u32  H, the byte size of the header block
//   8      H    header pickle: u32 payload size, then a string (i32 length, UTF-8 JSON, zero padding to 4)
//   8 + H  ...  file data; a packed entry's "offset" is relative to here
//
// The JSON header is a tree of nodes: {"files": {name: node}} for a directory, {"link": "target/path"}
// for a link, and {"size": n, "offset": "decimal", "unpacked": bool, "executable": bool,
// "integrity": {...}} for a file. An unpacked file lives beside the archive, in "<archive>.unpacked/".
#ifndef BRONTILE_RUNTIME_COMMON_ARCHIVE_APP_ARCHIVE_H_
#define BRONTILE_RUNTIME_COMMON_ARCHIVE_APP_ARCHIVE_H_

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <json/value.h>

namespace runtime {

// Header keys. Script objects describing entries use the same spellings.
inline constexpr char kArchiveLinkKey[] = "link";
inline constexpr char kArchiveChildrenKey[] = "files";
inline constexpr char kArchiveSizeKey[] = "size";
inline constexpr char kArchiveUnpackedKey[] = "unpacked";
inline constexpr char kArchiveOffsetKey[] = "offset";
inline constexpr char kArchiveExecutableKey[] = "executable";
inline constexpr char kArchiveIntegrityKey[] = "integrity";
// The extension added to the archive's path to name the directory of its unpacked entries.
inline constexpr char kArchiveUnpackedDirWord[] = "unpacked";
inline constexpr char kArchiveExtension[] = ".vult";

// The most links one lookup follows; a longer chain (or a cycle) makes the lookup fail.
inline constexpr int kMaxArchiveLinkHops = 32;

enum class ArchiveHashAlgorithm : int32_t {
  kSha256 = 0,
  kUnsupported = -1,
};

struct ArchiveIntegrity {
  ArchiveHashAlgorithm algorithm = ArchiveHashAlgorithm::kSha256;
  std::string hash;  // lower-case hexadecimal digest of the entry's bytes
  int32_t block_size = 0;
  std::vector<std::string> block_hashes;  // lower-case hexadecimal digests of each block
};

struct ArchiveFileInfo {
  bool unpacked = false;
  bool executable = false;
  uint32_t size = 0;
  uint64_t offset = 0;  // absolute position of the entry's first byte in the archive file
  std::optional<ArchiveIntegrity> integrity;
  // Why a file entry that is there cannot be read (its size or integrity record is malformed);
  // empty otherwise. The lookups that fail for it still fail.
  std::string malformed;
};

enum class ArchiveEntryType : int32_t {
  kFile = 1,
  kDirectory = 2,
  kLink = 3,
};

struct ArchiveEntryStats : ArchiveFileInfo {
  ArchiveEntryType type = ArchiveEntryType::kFile;
};

// An owned temporary file; the destructor deletes it once it has been created.
struct ArchiveTempFile {
  ArchiveTempFile() = default;
  ArchiveTempFile(const ArchiveTempFile&) = delete;
  ArchiveTempFile& operator=(const ArchiveTempFile&) = delete;
  ~ArchiveTempFile();

  std::filesystem::path path;  // empty until the file is created
};

class AppArchive;

// Reads and checks the header. Called once per archive (a second call is a fatal invariant failure);
// only GetOrOpenArchive and tests call it.
bool ReadArchiveHeader(AppArchive& archive);
// `inner` is a path inside the archive, '/' or '\\' separated. Every query fails while the header is
// absent.
bool GetArchiveFileInfo(const AppArchive& archive, const std::filesystem::path& inner,
                        ArchiveFileInfo* info);
// The same for an inner path given as text (no path object is made).
bool GetArchiveFileInfo(const AppArchive& archive, std::string_view inner, ArchiveFileInfo* info);
inline bool GetArchiveFileInfo(const AppArchive& archive, const std::string& inner,
                               ArchiveFileInfo* info) {
  return GetArchiveFileInfo(archive, std::string_view(inner), info);
}
inline bool GetArchiveFileInfo(const AppArchive& archive, const char* inner,
                               ArchiveFileInfo* info) {
  return GetArchiveFileInfo(archive, std::string_view(inner), info);
}
// `stats->type` is left as the caller set it (kFile) for a file entry.
bool StatArchiveEntry(const AppArchive& archive, const std::filesystem::path& inner,
                      ArchiveEntryStats* stats);
// Appends each child's name.
bool ListArchiveDirectory(const AppArchive& archive, const std::filesystem::path& inner,
                          std::vector<std::filesystem::path>* names);
// A link answers its target (relative to the archive root, one level); anything else itself.
bool ResolveArchiveLink(const AppArchive& archive, const std::filesystem::path& inner,
                        std::filesystem::path* target);
// Answers a real file holding the entry's bytes: the unpacked file beside the archive, or a temporary
// copy written once per archive and entry.
bool CopyArchiveFileOut(AppArchive& archive, const std::filesystem::path& inner,
                        std::filesystem::path* out);
int GetArchiveFileDescriptor(const AppArchive& archive);
// Whether `size` bytes at `offset` lie inside the archive file, as it was when its header was read.
bool ArchiveRangeInside(const AppArchive& archive, uint64_t offset, uint64_t size);

// Creates the temporary file in the system's temporary directory, named with `extension` (".js")
// when that is not empty. True at once when it already exists.
bool CreateArchiveTempFile(ArchiveTempFile& file, std::string_view extension);
// Copies `size` bytes at `offset` of the open descriptor `source_fd` into the temporary file,
// verifying `integrity` when present.
bool WriteArchiveTempFile(ArchiveTempFile& file, int source_fd, std::string_view extension,
                          uint64_t offset, uint32_t size,
                          const std::optional<ArchiveIntegrity>& integrity);

class AppArchive {
 public:
  // Opens the file for reading; the header is not read yet.
  explicit AppArchive(std::filesystem::path path);
  AppArchive(const AppArchive&) = delete;
  AppArchive& operator=(const AppArchive&) = delete;
  ~AppArchive();

  const std::filesystem::path& path() const { return path_; }
  uint32_t data_offset() const { return data_offset_; }
  bool has_header() const { return header_.has_value(); }
  // The directory of the unpacked entries: "<archive path>.unpacked".
  std::filesystem::path UnpackedDirectory() const;
  // Deletes the temporary copies made so far; later copies are made afresh.
  void DeleteTempCopies();

 private:
  friend bool ReadArchiveHeader(AppArchive&);
  friend bool GetArchiveFileInfo(const AppArchive&, std::string_view, ArchiveFileInfo*);
  friend bool StatArchiveEntry(const AppArchive&, const std::filesystem::path&, ArchiveEntryStats*);
  friend bool ListArchiveDirectory(const AppArchive&, const std::filesystem::path&,
                                   std::vector<std::filesystem::path>*);
  friend bool ResolveArchiveLink(const AppArchive&, const std::filesystem::path&,
                                 std::filesystem::path*);
  friend bool CopyArchiveFileOut(AppArchive&, const std::filesystem::path&, std::filesystem::path*);
  friend int GetArchiveFileDescriptor(const AppArchive&);
  friend bool ArchiveRangeInside(const AppArchive&, uint64_t, uint64_t);

  bool initialised_ = false;
  std::filesystem::path path_;
  int fd_ = -1;
  int open_errno_ = 0;
  uint32_t data_offset_ = 0;
  uint64_t file_size_ = 0;
  std::optional<Json::Value> header_;

  // Answers of GetArchiveFileInfo by inner path, filled on first use: the header does not change
  // once read, so a path's answer (including a refusal) is found once. Bounded so that a caller
  // asking for endless distinct paths cannot grow it without end.
  static constexpr size_t kMaxCachedLookups = 16384;
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  mutable std::shared_mutex lookup_lock_;
  mutable std::unordered_map<std::string, std::optional<ArchiveFileInfo>, StringHash,
                             std::equal_to<>>
      lookups_;

  std::mutex temp_copy_lock_;
  std::map<std::string, std::unique_ptr<ArchiveTempFile>> temp_copies_;
};

// Whether `bytes` match `integrity`; a mismatch or an unsupported algorithm is logged as an error
// and answers false, so that the read of the entry fails.
[[nodiscard]] bool ValidateArchiveIntegrity(const void* bytes, size_t length, const ArchiveIntegrity& integrity);

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string Sha256Hex(const void* bytes, size_t length);

// Finds the archive a path lies in: the deepest prefix that ends in ".vult" (any case) and is not a
// directory. With `allow_archive_itself`, the archive's own path answers an empty inner path.
bool SplitArchivePath(const std::filesystem::path& path, std::filesystem::path* archive,
                      std::filesystem::path* inner, bool allow_archive_itself);

// The process-wide cache of opened archives; empty when the file cannot be opened as an archive.
// Failures are not cached. Cached archives live until the process ends; their temporary copies are
// deleted when it exits normally.
std::shared_ptr<AppArchive> GetOrOpenArchive(const std::filesystem::path& path);

// The most bytes an application's manifest (its package.json) may hold.
inline constexpr size_t kMaxAppManifestSize = size_t{16} << 20;

// Reads a whole file, inside an archive or not. Only regular files are read (a FIFO or a device
// is an error), and none larger than `max_size` bytes.
bool ReadFileWithArchiveSupport(const std::filesystem::path& path, std::string* contents,
                                size_t max_size = std::numeric_limits<size_t>::max());

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_ARCHIVE_APP_ARCHIVE_H_
