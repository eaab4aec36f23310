/*
 * Opens an archive, parses its JSON header once and answers lookups, listings and extractions from
 * the parsed tree. ReadArchiveHeader must succeed first; until header_ is set, the lookups return
 * false. FindArchiveNode and GetArchiveChildren call each other to walk paths through links,
 * sharing one hop counter per lookup. GetArchiveFileInfo caches its answers under lookup_lock_,
 * and CopyArchiveFileOut keeps extracted copies under temp_copy_lock_ so that a repeated request
 * gets the same file. Packed data with an integrity record is hashed before it is written to a
 * temporary file.
 */
#include "runtime/common/archive/app_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <system_error>

#include <json/reader.h>

#include "base/json_text.h"
#include "base/logging.h"

namespace runtime {
namespace {

// Reads exactly `length` bytes at `offset`; false on a short read or an error (errno is kept).
bool ReadFully(int fd, void* buffer, size_t length, uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  while (length > 0) {
    // pread takes its own offset and leaves the descriptor's position alone, so reads through the
    // shared descriptor do not disturb each other. It may return fewer bytes than asked, hence the
    // loop.
    ssize_t got = pread(fd, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      // End of file sets no errno, so it is cleared here; a logged "error 0" then means the file
      // was too short.
      if (got == 0)
        errno = 0;
      return false;
    }
    out += got;
    length -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool WriteFully(int fd, const char* data, size_t length) {
  while (length > 0) {
    // write may accept only part of the data, so the loop goes on from where it stopped.
    ssize_t put = write(fd, data, length);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    data += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

uint32_t ReadU32(const char* bytes) {
  uint32_t value;
  // memcpy is used because the bytes may not be aligned for a uint32_t.
  std::memcpy(&value, bytes, 4);
  return value;  // the archive is little-endian, as is every machine we run on
}

// The pickle layout: a u32 payload size, then 4-byte-aligned items. Answers the payload of a pickle
// over `bytes`, or nothing when the declared payload does not fit.
std::optional<std::string_view> PicklePayload(std::string_view bytes) {
  if (bytes.size() < 4)
    return std::nullopt;
  uint32_t payload = ReadU32(bytes.data());
  // The length test above keeps this subtraction from wrapping. Bytes after the declared payload
  // are allowed and left out of the answer.
  if (payload > bytes.size() - 4)
    return std::nullopt;
  return bytes.substr(4, payload);
}

std::optional<std::string_view> PickleReadString(std::string_view payload) {
  if (payload.size() < 4)
    return std::nullopt;
  // The length is a signed number in the pickle, so a negative one is refused before it is used as
  // a size. With 12 payload bytes and a length of 5, bytes 4 to 8 are the string and the last
  // three are padding.
  auto length = static_cast<int32_t>(ReadU32(payload.data()));
  if (length < 0 || static_cast<uint32_t>(length) > payload.size() - 4)
    return std::nullopt;
  return payload.substr(4, static_cast<size_t>(length));
}

// The view borrows the path's own storage, so the path must outlive it.
std::string_view AsUtf8(const std::filesystem::path& path) {
  // Paths are UTF-8 on Linux; the archive's header is UTF-8 too.
  return path.native();
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The member `key` of `node`, or null when `node` is not an object or has no such member. (JsonCpp's
// own lookups refuse values that are not objects.)
template <size_t N>
const Json::Value* Member(const Json::Value& node, const char (&key)[N]) {
  if (!node.isObject())
    return nullptr;
  // N counts the literal's terminating NUL, which is not part of the key.
  return node.find(key, key + N - 1);
}

// Accepts null children, so callers can pass on the result of GetArchiveChildren without testing
// it.
const Json::Value* ChildNamed(const Json::Value* children, std::string_view name) {
  if (!children || !children->isObject())
    return nullptr;
  return children->find(name.data(), name.data() + name.size());
}

// Declared ahead because it and GetArchiveChildren call each other.
const Json::Value* FindArchiveNode(std::string_view path, const Json::Value& root, int* hops);

// The children object of `node`, following a link node to its target.
const Json::Value* GetArchiveChildren(const Json::Value& root, const Json::Value& node, int* hops) {
  // The link is looked at before the children, so a node that has both is treated as a link.
  if (const Json::Value* link = Member(node, kArchiveLinkKey);
      link && link->isString()) {
    // The counter belongs to the whole lookup and not to this call, so links that lead back to
    // each other run into the limit instead of recursing without end.
    if (++*hops > kMaxArchiveLinkHops)
      return nullptr;
    const Json::Value* target = FindArchiveNode(link->asString(), root, hops);
    if (!target)
      return nullptr;
    const Json::Value* children = Member(*target, kArchiveChildrenKey);
    return children && children->isObject() ? children : nullptr;
  }
  const Json::Value* children = Member(node, kArchiveChildrenKey);
  return children && children->isObject() ? children : nullptr;
}

// An empty path is the root; an empty component (a doubled or trailing separator) leads back to the
// root.
const Json::Value* FindArchiveNode(std::string_view path, const Json::Value& root, int* hops) {
  if (path.empty())
    return &root;
  const Json::Value* current = &root;
  size_t separator;
  // For "lib/a.js" the loop steps into "lib" and leaves "a.js" for the final lookup below. A
  // backslash separates components as well.
  while ((separator = path.find_first_of("/\\")) != std::string_view::npos) {
    std::string_view component = path.substr(0, separator);
    path.remove_prefix(separator + 1);
    if (component.empty()) {
      // "a//b" therefore finds the same node as "b".
      current = &root;
      continue;
    }
    // A component under a file has no children object to search, so the null answer ends the walk
    // here.
    current = ChildNamed(GetArchiveChildren(root, *current, hops), component);
    if (!current)
      return nullptr;
  }
  if (path.empty())
    return &root;
  return ChildNamed(GetArchiveChildren(root, *current, hops), path);
}

bool ParseDecimalU64(const std::string& text, uint64_t* value) {
  if (text.empty())
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  // The digits are already checked, so what can still fail is the range: "18446744073709551616" is
  // one too large for 64 bits and is refused.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// Upper-case digits are refused because hashes are later compared as text with the lower-case
// output of Sha256Hex.
bool IsLowerHex(const std::string& text, size_t length) {
  if (text.size() != length)
    return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

// The integrity record of a file node: {"algorithm": "SHA256", "hash": hex, "blockSize": n,
// "blocks": [hex, ...]}. A malformed record makes the entry unreadable rather than unchecked;
// `error` says why.
bool ReadIntegrity(const Json::Value& value, uint32_t size, ArchiveIntegrity* integrity, std::string* error) {
  // JsonCpp's operator[] with a name must not be used on a value such as a string or an array, so
  // this test comes before the member reads.
  if (!value.isObject()) {
    *error = "its integrity record is not an object";
    return false;
  }
  // A missing member reads as a null value here, so the type tests below also catch absent
  // members.
  const Json::Value& algorithm = value["algorithm"];
  const Json::Value& hash = value["hash"];
  const Json::Value& block_size = value["blockSize"];
  const Json::Value& blocks = value["blocks"];
  if (!algorithm.isString() || !hash.isString()) {
    *error = "its integrity record has no algorithm or hash text";
    return false;
  }
  integrity->algorithm = algorithm.asString() == "SHA256" ? ArchiveHashAlgorithm::kSha256
                                                          : ArchiveHashAlgorithm::kUnsupported;
  // An entry that cannot be checked is not read unchecked.
  if (integrity->algorithm != ArchiveHashAlgorithm::kSha256) {
    LOG(ERROR) << "An archive entry's integrity record names the hash algorithm \"" << algorithm.asString()
               << "\", which is not supported: the entry cannot be read";
    *error = "its integrity record names a hash algorithm that is not supported";
    return false;
  }
  integrity->hash = hash.asString();
  if (integrity->algorithm == ArchiveHashAlgorithm::kSha256 && !IsLowerHex(integrity->hash, 64)) {
    *error = "its integrity record's hash is not 64 lower-case hexadecimal digits";
    return false;
  }
  integrity->block_size = 0;
  integrity->block_hashes.clear();
  // A record with just the whole-file hash is valid; its block size of 0 makes
  // ValidateArchiveIntegrity skip the blocks.
  if (block_size.isNull() && blocks.isNull())
    return true;
  if (!block_size.isInt() || block_size.asInt() <= 0 || !blocks.isArray()) {
    *error = "its integrity record's blockSize is not a whole number from 1 to 2147483647, or it has no blocks list";
    return false;
  }
  integrity->block_size = block_size.asInt();
  // Rounds up: 10 bytes in blocks of 4 need (10 + 3) / 4 = 3 hashes. An empty entry still needs
  // one, the hash of no bytes. The sum is made in 64 bits so that it cannot overflow.
  uint64_t expected_blocks =
      size == 0 ? 1 : (uint64_t{size} + integrity->block_size - 1) / integrity->block_size;
  if (blocks.size() != expected_blocks) {
    *error = "its integrity record lists " + std::to_string(blocks.size()) + " blocks where its size needs " +
             std::to_string(expected_blocks);
    return false;
  }
  for (const Json::Value& block : blocks) {
    if (!block.isString() || !IsLowerHex(block.asString(), 64)) {
      *error = "a block hash of its integrity record is not 64 lower-case hexadecimal digits";
      return false;
    }
    integrity->block_hashes.push_back(block.asString());
  }
  return true;
}

// The entry's integrity record, when it has one.
bool FillArchiveIntegrity(ArchiveFileInfo* info, const Json::Value& node) {
  const Json::Value* integrity = Member(node, kArchiveIntegrityKey);
  // No record is not an error; the entry is then read without a hash check.
  if (!integrity)
    return true;
  // Filled apart from `info`, so a record that fails halfway never ends up in it.
  ArchiveIntegrity record;
  std::string error;
  if (!ReadIntegrity(*integrity, info->size, &record, &error)) {
    info->malformed = std::move(error);
    return false;
  }
  info->integrity = std::move(record);
  return true;
}

bool FillArchiveFileInfo(ArchiveFileInfo* info, uint32_t data_offset, const Json::Value& node) {
  info->malformed.clear();
  const Json::Value* size = Member(node, kArchiveSizeKey);
  if (!size || !size->isInt() || size->asInt() < 0) {
    // Only a numeric size out of range is reported as malformed. A node without a size, such as a
    // directory, just fails, and GetArchiveFileInfo may remember that result.
    if (size && size->isNumeric()) info->malformed = "its size is not a whole number from 0 to 2147483647";
    return false;
  }
  info->size = static_cast<uint32_t>(size->asInt());

  // An unpacked entry returns before the offset is read: its bytes are not in the archive, and
  // info->offset stays as it was.
  if (const Json::Value* unpacked = Member(node, kArchiveUnpackedKey);
      unpacked && unpacked->isBool()) {
    info->unpacked = unpacked->asBool();
    // The file beside the archive is checked against the entry's record as a packed one is.
    if (info->unpacked)
      return FillArchiveIntegrity(info, node);
  }

  const Json::Value* offset = Member(node, kArchiveOffsetKey);
  uint64_t relative = 0;
  if (!offset || !offset->isString() || !ParseDecimalU64(offset->asString(), &relative))
    return false;
  // Guards the addition below against wrapping. Whether the range lies inside the file is not
  // tested here; WriteArchiveTempFile and ArchiveRangeInside do that.
  if (relative > UINT64_MAX - data_offset)
    return false;
  // Offsets in the header count from the end of the header: with data starting at 1008, "20"
  // becomes 1028.
  info->offset = relative + data_offset;

  if (const Json::Value* executable = Member(node, kArchiveExecutableKey);
      executable && executable->isBool()) {
    info->executable = executable->asBool();
  }

  return FillArchiveIntegrity(info, node);
}

bool GetArchiveFileInfoImpl(const Json::Value& root, uint32_t data_offset, std::string_view inner,
                            ArchiveFileInfo* info, int* hops) {
  const Json::Value* node = FindArchiveNode(inner, root, hops);
  if (!node)
    return false;
  // The walk to the node follows links in the middle of a path; a link at its end is followed here
  // by looking up its target from the root, with the same hop counter.
  if (const Json::Value* link = Member(*node, kArchiveLinkKey);
      link && link->isString()) {
    if (++*hops > kMaxArchiveLinkHops)
      return false;
    return GetArchiveFileInfoImpl(root, data_offset, link->asString(), info, hops);
  }
  return FillArchiveFileInfo(info, data_offset, *node);
}

// True when joining `inner` onto a directory stays inside it: no "." or ".." component.
bool StaysInside(std::string_view inner) {
  size_t start = 0;
  while (start <= inner.size()) {
    size_t end = start;
    while (end < inner.size() && !IsSeparator(inner[end]))
      ++end;
    std::string_view component = inner.substr(start, end - start);
    // Whole components are compared, so "a/../b" is refused while "a/.hidden" and "a/..b" are
    // fine.
    if (component == ".." || component == ".")
      return false;
    start = end + 1;
  }
  // A leading separator is refused because joining an absolute path onto a directory drops the
  // directory.
  return !inner.empty() && !IsSeparator(inner.front());
}

// Whether `path` is `root` or lies under it, component by component.
bool IsUnder(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end())
      break;  // the empty last component of a root with a trailing separator
    // Comparing components and not characters keeps "/a/bc" from counting as under "/a/b".
    if (p == path.end() || *r != *p)
      return false;
  }
  return true;
}

std::string ExtensionOf(const std::filesystem::path& inner) {
  // The extension keeps its dot: "lib/a.tar.gz" gives ".gz", and a name such as ".profile" gives
  // an empty one.
  return inner.filename().extension().string();
}

}  // namespace

ArchiveTempFile::~ArchiveTempFile() {
  if (!path.empty()) {
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

AppArchive::AppArchive(std::filesystem::path path) : path_(std::move(path)) {
  fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // The constructor reports nothing itself; errno is kept because later calls may overwrite it
  // before ReadArchiveHeader logs it.
  if (fd_ < 0)
    open_errno_ = errno;
}

AppArchive::~AppArchive() {
  // Temporary copies go first; they do not depend on the descriptor.
  temp_copies_.clear();
  if (fd_ >= 0)
    close(fd_);
}

void AppArchive::DeleteTempCopies() {
  std::lock_guard guard(temp_copy_lock_);
  // Destroying the entries deletes their files, so paths handed out by CopyArchiveFileOut for
  // packed entries stop working. The next request extracts the entry again.
  temp_copies_.clear();
}

std::filesystem::path AppArchive::UnpackedDirectory() const {
  std::filesystem::path directory = path_;
  // += appends to the file name itself, where /= would start a new path component.
  directory += ".";
  directory += kArchiveUnpackedDirWord;
  return directory;
}

bool ReadArchiveHeader(AppArchive& archive) {
  // The flag is set before anything can fail, so even after a failed first call a second one stops
  // the process.
  CHECK(!archive.initialised_) << "the header of " << archive.path_ << " was read twice";
  archive.initialised_ = true;

  if (archive.fd_ < 0) {
    // A missing archive fails without a log line; other open errors are logged.
    if (archive.open_errno_ != ENOENT) {
      LOG(WARNING) << "Opening " << archive.path_ << " failed: " << std::strerror(archive.open_errno_);
    }
    return false;
  }

  // The file starts with a pickle of its own: four bytes of payload size, then four bytes holding
  // the size of the header pickle that follows.
  char size_pickle[8];
  if (!ReadFully(archive.fd_, size_pickle, sizeof size_pickle, 0)) {
    LOG(ERROR) << "Failed to read the header size of " << archive.path_ << ": error " << errno;
    return false;
  }
  std::optional<std::string_view> size_payload = PicklePayload({size_pickle, sizeof size_pickle});
  if (!size_payload || size_payload->size() < 4) {
    LOG(ERROR) << "Failed to parse the header size of " << archive.path_;
    return false;
  }
  uint32_t header_size = ReadU32(size_payload->data());

  // The header must lie inside the file: refuse a size larger than what is there before sizing a
  // buffer from it.
  struct stat info;
  if (fstat(archive.fd_, &info) != 0 || !S_ISREG(info.st_mode) ||
      uint64_t{header_size} > static_cast<uint64_t>(info.st_size) - sizeof size_pickle) {
    LOG(ERROR) << "Failed to read the header of " << archive.path_
               << ": its size is larger than the file";
    return false;
  }
  std::string header(header_size, '\0');
  if (!ReadFully(archive.fd_, header.data(), header.size(), sizeof size_pickle)) {
    LOG(ERROR) << "Failed to read the header of " << archive.path_ << ": error " << errno;
    return false;
  }

  std::optional<std::string_view> header_payload = PicklePayload(header);
  std::optional<std::string_view> json =
      header_payload ? PickleReadString(*header_payload) : std::nullopt;
  if (!json) {
    LOG(ERROR) << "Failed to parse the header of " << archive.path_;
    return false;
  }

  Json::CharReaderBuilder builder;
  // strictMode writes its own values for these settings, so the two overrides have to come after
  // it.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["rejectDupKeys"] = false;
  // Limits how deeply the header may nest, because the parser recurses with each level.
  builder["stackLimit"] = 200;
  Json::Value root;
  if (!base::ParseJsonText(builder, *json, &root) || !root.isObject()) {
    LOG(ERROR) << "The header of " << archive.path_ << " is not a JSON dictionary";
    return false;
  }

  // File data follows the 8-byte size pickle and the header, so a header of 1000 bytes puts it at
  // 1008.
  archive.data_offset_ = header_size + 8;
  archive.file_size_ = static_cast<uint64_t>(info.st_size);
  // header_ is set without holding lookup_lock_, so this call has to finish before other threads
  // look anything up.
  archive.header_ = std::move(root);
  std::unique_lock guard(archive.lookup_lock_);
  archive.lookups_.clear();
  return true;
}

bool GetArchiveFileInfo(const AppArchive& archive, const std::filesystem::path& inner,
                        ArchiveFileInfo* info) {
  return GetArchiveFileInfo(archive, AsUtf8(inner), info);
}

bool GetArchiveFileInfo(const AppArchive& archive, std::string_view key, ArchiveFileInfo* info) {
  if (!archive.header_)
    return false;
  {
    // A shared lock lets cached lookups run side by side. The tree walk further down holds no
    // lock, so two threads may both work out the same key.
    std::shared_lock guard(archive.lookup_lock_);
    if (auto it = archive.lookups_.find(key); it != archive.lookups_.end()) {
      // An empty optional is a remembered miss.
      if (!it->second)
        return false;
      *info = *it->second;
      return true;
    }
  }
  int hops = 0;
  ArchiveFileInfo found;
  const bool ok = GetArchiveFileInfoImpl(*archive.header_, archive.data_offset_, key, &found, &hops);
  // A malformed entry is not remembered: each lookup of it says again why it cannot be read.
  if (!ok && !found.malformed.empty()) {
    // The reason is the one field written on failure; after a plain miss `info` is left untouched.
    info->malformed = std::move(found.malformed);
    return false;
  }
  {
    std::unique_lock guard(archive.lookup_lock_);
    // A full cache drops nothing: the entries in it stay, and further keys are looked up in the
    // tree each time.
    if (archive.lookups_.size() < AppArchive::kMaxCachedLookups) {
      // try_emplace keeps an entry another thread stored meanwhile. `found` is copied here because
      // it is moved to the caller afterwards.
      archive.lookups_.try_emplace(std::string(key),
                                   ok ? std::optional<ArchiveFileInfo>(found) : std::nullopt);
    }
  }
  if (ok)
    *info = std::move(found);
  return ok;
}

bool StatArchiveEntry(const AppArchive& archive, const std::filesystem::path& inner,
                      ArchiveEntryStats* stats) {
  if (!archive.header_)
    return false;
  int hops = 0;
  const Json::Value* node = FindArchiveNode(AsUtf8(inner), *archive.header_, &hops);
  if (!node)
    return false;
  // A link at the end of the path is reported as a link and not followed, as lstat does; links
  // earlier in the path are followed.
  if (Member(*node, kArchiveLinkKey)) {
    stats->type = ArchiveEntryType::kLink;
    return true;
  }
  if (Member(*node, kArchiveChildrenKey)) {
    stats->type = ArchiveEntryType::kDirectory;
    return true;
  }
  // The type is not written for a file, so it stays as the caller passed it.
  return FillArchiveFileInfo(stats, archive.data_offset_, *node);
}

bool ListArchiveDirectory(const AppArchive& archive, const std::filesystem::path& inner,
                          std::vector<std::filesystem::path>* names) {
  if (!archive.header_)
    return false;
  int hops = 0;
  const Json::Value* node = FindArchiveNode(AsUtf8(inner), *archive.header_, &hops);
  if (!node)
    return false;
  // Goes through GetArchiveChildren, so a link to a directory lists the target's entries.
  const Json::Value* children = GetArchiveChildren(*archive.header_, *node, &hops);
  if (!children)
    return false;
  // Adds bare names, not full paths, and appends them to whatever `names` already holds.
  for (const std::string& name : children->getMemberNames())
    names->emplace_back(name);
  return true;
}

bool ResolveArchiveLink(const AppArchive& archive, const std::filesystem::path& inner,
                        std::filesystem::path* target) {
  if (!archive.header_)
    return false;
  int hops = 0;
  const Json::Value* node = FindArchiveNode(AsUtf8(inner), *archive.header_, &hops);
  if (!node)
    return false;
  // Follows one link only and gives the target as the header spells it; a path that is no link is
  // its own target.
  if (const Json::Value* link = Member(*node, kArchiveLinkKey);
      link && link->isString()) {
    *target = link->asString();
  } else {
    *target = inner;
  }
  return true;
}

bool CopyArchiveFileOut(AppArchive& archive, const std::filesystem::path& inner,
                        std::filesystem::path* out) {
  // Held through the whole extraction, so two threads asking for the same entry share one copy.
  std::lock_guard guard(archive.temp_copy_lock_);
  if (!archive.header_)
    return false;
  // The key is the path as written, so "a/b" and "a\b" get separate copies. Unpacked entries are
  // never stored here and go through their checks on each call.
  if (auto existing = archive.temp_copies_.find(inner.native());
      existing != archive.temp_copies_.end()) {
    *out = existing->second->path;
    return true;
  }
  ArchiveFileInfo info;
  if (!GetArchiveFileInfo(archive, inner, &info))
    return false;
  if (info.unpacked) {
    // The entry's path names a file under the unpacked directory; it must not climb out of it.
    if (!StaysInside(AsUtf8(inner))) {
      LOG(ERROR) << "Refusing the unpacked entry " << inner << " of " << archive.path_
                 << ": its path leaves the unpacked directory";
      return false;
    }
    // The directory itself must be one, beside the archive: a link would put another folder's
    // files in the archive's place. (A missing one names files that are not there.)
    struct stat directory_status {};
    if (lstat(archive.UnpackedDirectory().c_str(), &directory_status) == 0 && !S_ISDIR(directory_status.st_mode)) {
      LOG(ERROR) << "Refusing the unpacked entry " << inner << " of " << archive.path_ << ": "
                 << archive.UnpackedDirectory()
                 << (S_ISLNK(directory_status.st_mode) ? " is a link, not a directory" : " is not a directory");
      return false;
    }
    // Links on the way are followed, and must still end inside the directory, as an archive's own
    // links must end inside the archive.
    std::error_code error;
    // Both paths are resolved before comparing, since the archive's own location may run through a
    // link. The weak form accepts parts that do not exist, so a missing file does not count as an
    // error here.
    const std::filesystem::path directory =
        std::filesystem::weakly_canonical(archive.UnpackedDirectory(), error);
    const std::filesystem::path real =
        error ? std::filesystem::path()
              : std::filesystem::weakly_canonical(archive.UnpackedDirectory() / inner, error);
    if (error || !IsUnder(directory, real)) {
      LOG(ERROR) << "Refusing the unpacked entry " << inner << " of " << archive.path_
                 << ": it leads outside the unpacked directory";
      return false;
    }
    // What is there must be a file: a FIFO or a device would hold or flood whoever reads it.
    struct stat status;
    // When nothing is there, stat fails and the path is still handed out; the caller finds out on
    // opening it.
    if (stat(real.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      LOG(ERROR) << "Refusing the unpacked entry " << inner << " of " << archive.path_
                 << ": it is not a regular file";
      return false;
    }
    *out = archive.UnpackedDirectory() / inner;
    return true;
  }
  auto temp = std::make_unique<ArchiveTempFile>();
  // The extension comes from the requested path, not from the target of a link.
  if (!WriteArchiveTempFile(*temp, archive.fd_, ExtensionOf(inner), info.offset, info.size,
                            info.integrity)) {
    return false;  // `temp` deletes what was created
  }
  *out = temp->path;
  // The map owns the file from here on, until DeleteTempCopies or the archive's destructor removes
  // it.
  archive.temp_copies_[inner.native()] = std::move(temp);
  return true;
}

// The descriptor still belongs to the archive, which closes it; it is negative when opening
// failed.
int GetArchiveFileDescriptor(const AppArchive& archive) { return archive.fd_; }

bool ArchiveRangeInside(const AppArchive& archive, uint64_t offset, uint64_t size) {
  // The offset is tested first so that the subtraction cannot wrap, and no sum is made that could.
  // In a file of 100 bytes, offset 90 with size 20 fails because only 10 bytes remain.
  return archive.header_ && offset <= archive.file_size_ && size <= archive.file_size_ - offset;
}

bool CreateArchiveTempFile(ArchiveTempFile& file, std::string_view extension) {
  // A file that already has a path is kept, whatever extension is asked for.
  if (!file.path.empty())
    return true;
  std::error_code error;
  std::filesystem::path directory = std::filesystem::temp_directory_path(error);
  if (error)
    return false;
  std::string name = (directory / "brontile-archive-XXXXXX").string();
  // mkstemp writes the chosen name over the X characters, so it needs a buffer it may change.
  int fd = mkstemp(name.data());
  if (fd < 0)
    return false;
  close(fd);
  // Recorded before the rename, so the destructor can delete the file if a later step fails.
  file.path = name;
  if (!extension.empty()) {
    // mkstemp wants its X characters at the end of the name, so the extension is added by
    // renaming.
    std::filesystem::path renamed = file.path;
    renamed += std::string(extension);
    std::filesystem::rename(file.path, renamed, error);
    if (error)
      return false;  // the created file is still deleted with `file`
    file.path = renamed;
  }
  return true;
}

bool WriteArchiveTempFile(ArchiveTempFile& file, int source_fd, std::string_view extension,
                          uint64_t offset, uint32_t size,
                          const std::optional<ArchiveIntegrity>& integrity) {
  if (source_fd < 0 || !CreateArchiveTempFile(file, extension))
    return false;
  struct stat info;
  // Tested before the buffer is made, so a size from the header that exceeds the file never causes
  // an allocation.
  if (fstat(source_fd, &info) != 0 || offset > static_cast<uint64_t>(info.st_size) ||
      size > static_cast<uint64_t>(info.st_size) - offset) {
    return false;  // the entry does not lie inside the archive
  }
  std::string buffer(size, '\0');
  if (!ReadFully(source_fd, buffer.data(), buffer.size(), offset))
    return false;
  // The hash is taken over the same buffer that is written below, and a mismatch returns before
  // any of it reaches the file.
  if (integrity && !ValidateArchiveIntegrity(buffer.data(), buffer.size(), *integrity))
    return false;
  int fd = open(file.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool written = WriteFully(fd, buffer.data(), buffer.size());
  // close comes first so that it runs even after a failed write; an error from it also counts as
  // failure.
  return close(fd) == 0 && written;
}

std::string Sha256Hex(const void* bytes, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  // A failing digest stops the process, so callers never get a partial hash.
  CHECK(EVP_Digest(bytes, length, digest, &digest_length, EVP_sha256(), nullptr) == 1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest_length * 2);
  for (unsigned int i = 0; i < digest_length; ++i) {
    // The high half comes first: 0xA5 becomes "a5", and the 32 digest bytes become 64 digits.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

// Expects the bytes of the whole entry: the full hash is compared first, then each block hash when
// the record has blocks.
bool ValidateArchiveIntegrity(const void* bytes, size_t length, const ArchiveIntegrity& integrity) {
  if (integrity.algorithm != ArchiveHashAlgorithm::kSha256) {
    LOG(ERROR) << "Unsupported hashing algorithm in the archive's integrity record";
    return false;
  }
  std::string actual = Sha256Hex(bytes, length);
  if (actual != integrity.hash) {
    LOG(ERROR) << "Integrity check failed for an archive entry: expected hash " << integrity.hash
               << ", computed " << actual;
    return false;
  }
  if (integrity.block_size > 0) {
    const auto* data = static_cast<const char*>(bytes);
    size_t block = static_cast<size_t>(integrity.block_size);
    for (size_t i = 0; i < integrity.block_hashes.size(); ++i) {
      size_t start = i * block;
      // With 10 bytes in blocks of 4 the counts are 4, 4 and 2. An empty entry has one block of 0
      // bytes, matching the single hash ReadIntegrity asks for.
      size_t count = start < length ? std::min(block, length - start) : 0;
      std::string block_hash = Sha256Hex(data + start, count);
      if (block_hash != integrity.block_hashes[i]) {
        LOG(ERROR) << "Integrity check failed for block " << i << " of an archive entry: expected "
                   << integrity.block_hashes[i] << ", computed " << block_hash;
        return false;
      }
    }
  }
  return true;
}

}  // namespace runtime
