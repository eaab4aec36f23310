// Finding archives in paths, the process-wide archive cache, and reading files inside or outside
// archives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <mutex>
#include <system_error>

#include "runtime/common/archive/app_archive.h"

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/logging.h"

namespace runtime {
namespace {

// Whether the last component of `path` ends in ".vult", in any case (".vult" alone is a hidden file,
// not an archive).
bool HasArchiveExtension(std::string_view name) {
  constexpr std::string_view kExtension = kArchiveExtension;
  if (name.size() <= kExtension.size())
    return false;
  std::string_view tail = name.substr(name.size() - kExtension.size());
  for (size_t i = 0; i < kExtension.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != kExtension[i])
      return false;
  }
  return true;
}

// Whether a candidate archive path is an existing directory, remembered for the life of the process.
bool IsDirectoryCached(std::string_view path) {
  static std::mutex* lock = new std::mutex;
  static auto* cache = new std::unordered_map<std::string, bool>;
  std::string key(path);
  std::lock_guard guard(*lock);
  auto found = cache->find(key);
  if (found != cache->end())
    return found->second;
  std::error_code error;
  bool is_directory = std::filesystem::is_directory(key, error);
  cache->emplace(std::move(key), is_directory);
  return is_directory;
}

bool ReadFully(int fd, char* out, size_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t got = pread(fd, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    out += got;
    length -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// Reads a whole regular file of at most `max_size` bytes. Anything else (a FIFO, which would wait
// for a writer, a device such as /dev/zero, which never ends) is refused with an error.
bool ReadRegularFile(const std::filesystem::path& path, std::string* contents, size_t max_size) {
  contents->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  if (ok && !S_ISREG(info.st_mode)) {
    LOG(ERROR) << "Refusing to read " << path << ": it is not a regular file";
    ok = false;
  } else if (ok && static_cast<uint64_t>(info.st_size) > max_size) {
    LOG(ERROR) << "Refusing to read " << path << ": it is larger than " << max_size << " bytes";
    ok = false;
  }
  std::string data;
  char buffer[65536];
  while (ok) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    // A file that grows while it is read stops at the limit too.
    if (static_cast<size_t>(got) > max_size - data.size()) {
      LOG(ERROR) << "Refusing to read " << path << ": it is larger than " << max_size << " bytes";
      ok = false;
      break;
    }
    data.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (ok)
    *contents = std::move(data);
  return ok;
}

}  // namespace

bool SplitArchivePath(const std::filesystem::path& path, std::filesystem::path* archive,
                      std::filesystem::path* inner, bool allow_archive_itself) {
  // Walks the candidate up one component at a time, on the path's text.
  const std::string& text = path.native();
  size_t end = text.size();
  for (;;) {
    std::string_view candidate(text.data(), end);
    size_t slash = candidate.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? candidate : candidate.substr(slash + 1);
    if (HasArchiveExtension(name) && !IsDirectoryCached(candidate)) {
      if (end == text.size()) {
        if (!allow_archive_itself)
          return false;
        *inner = std::filesystem::path();
      } else {
        size_t start = end;
        while (start < text.size() && text[start] == '/')
          ++start;
        *inner = text.substr(start);
      }
      *archive = std::string(candidate);
      return true;
    }
    if (slash == std::string_view::npos)
      return false;
    size_t parent_end = slash;
    while (parent_end > 0 && text[parent_end - 1] == '/')
      --parent_end;
    if (parent_end == 0)
      return false;  // the parent is the root, which is no archive
    end = parent_end;
  }
}

namespace {

struct ArchiveCache {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<AppArchive>> archives;
};

ArchiveCache& GetArchiveCache() {
  // Never destroyed (archives stay open until the process ends), but the temporary copies they made
  // must not outlive the process.
  static ArchiveCache* cache = [] {
    auto* created = new ArchiveCache;
    std::atexit([] {
      ArchiveCache& cache = GetArchiveCache();
      std::lock_guard guard(cache.lock);
      for (auto& [path, archive] : cache.archives)
        archive->DeleteTempCopies();
    });
    return created;
  }();
  return *cache;
}

}  // namespace

std::shared_ptr<AppArchive> GetOrOpenArchive(const std::filesystem::path& path) {
  ArchiveCache& archive_cache = GetArchiveCache();
  auto* cache = &archive_cache.archives;
  // Held across opening and reading the header, so one archive is opened once.
  std::lock_guard guard(archive_cache.lock);
  if (auto found = cache->find(path.native()); found != cache->end())
    return found->second;
  auto archive = std::make_shared<AppArchive>(path);
  if (!ReadArchiveHeader(*archive))
    return nullptr;  // not cached: a later call tries again
  cache->emplace(path.native(), archive);
  return archive;
}

bool ReadFileWithArchiveSupport(const std::filesystem::path& path, std::string* contents, size_t max_size) {
  std::filesystem::path archive_path, inner;
  if (!SplitArchivePath(path, &archive_path, &inner, false))
    return ReadRegularFile(path, contents, max_size);

  std::shared_ptr<AppArchive> archive = GetOrOpenArchive(archive_path);
  if (!archive)
    return false;
  ArchiveFileInfo info;
  if (!GetArchiveFileInfo(*archive, inner, &info))
    return false;
  if (info.unpacked) {
    std::filesystem::path real;
    if (!CopyArchiveFileOut(*archive, inner, &real) || !ReadRegularFile(real, contents, max_size))
      return false;
    if (info.integrity && !ValidateArchiveIntegrity(contents->data(), contents->size(), *info.integrity)) {
      contents->clear();
      return false;
    }
    return true;
  }

  // Positional reads on the archive's own descriptor: concurrent readers do not disturb each other.
  if (!ArchiveRangeInside(*archive, info.offset, info.size))
    return false;
  if (info.size > max_size) {
    LOG(ERROR) << "Refusing to read " << path << ": it is larger than " << max_size << " bytes";
    return false;
  }
  contents->assign(info.size, '\0');
  if (!ReadFully(GetArchiveFileDescriptor(*archive), contents->data(), info.size, info.offset))
    return false;
  if (info.integrity && !ValidateArchiveIntegrity(contents->data(), contents->size(), *info.integrity)) {
    contents->clear();
    return false;
  }
  return true;
}

}  // namespace runtime
