/*
 * Wraps POSIX calls and std::filesystem so that failure comes back as a return value, with
 * SetErrno copying a library error code into errno. Reading and writing loop on a raw descriptor
 * until the bytes have moved; plain writes, appends and atomic replacement share WriteAll. The
 * std::filesystem calls take an error_code, so a file-system error is reported and not thrown.
 * Around cleanup such as close and unlink, the readers and writers save errno and put it back.
 */
#include "base/files/file_util.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/environment.h"

namespace base {
namespace fs = std::filesystem;
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // write may take only part of the data; the next round sends what is left.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteWithFlags(const FilePath& path, std::string_view data, int flags) {
  int fd = open(path.value().c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data);
  int saved = errno;
  // Some file systems report a failed write only at close, so a close error turns success into
  // failure and its own errno stands. After a failed write, the write's errno is restored instead.
  if (close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

void SetErrno(const std::error_code& ec) {
  // A success code leaves errno as it was.
  if (ec) errno = ec.value();
}

Time FromTimespec(const timespec& ts) { return Time::FromTimeSpec(ts); }

}  // namespace

bool ReadFileToString(const FilePath& path, std::string* contents, size_t max_size) {
  if (contents) contents->clear();
  int fd = open(path.value().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buffer[65536];
  bool ok = true;
  while (true) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // The data held never exceeds max_size, so this cannot wrap. With max_size 10 and a 12-byte
    // file, the first read returns 12, room is 10, ten bytes are kept and the call fails with
    // EFBIG. A file of exactly 10 bytes passes, as the next read returns 0.
    size_t room = max_size - data.size();
    if (static_cast<size_t>(n) > room) {
      data.append(buffer, room);
      ok = false;
      errno = EFBIG;
      break;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  int saved = errno;
  close(fd);
  errno = saved;
  // Runs after a read error too, handing out what was read before it.
  if (contents) *contents = std::move(data);
  return ok;
}

std::optional<std::string> ReadFileToString(const FilePath& path) {
  std::string contents;
  // The partial contents of a failed read are dropped here, unlike in the other overload.
  if (!ReadFileToString(path, &contents)) return std::nullopt;
  return contents;
}

bool WriteFile(const FilePath& path, std::string_view data) { return WriteWithFlags(path, data, O_TRUNC); }

bool AppendToFile(const FilePath& path, std::string_view data) { return WriteWithFlags(path, data, O_APPEND); }

bool WriteFileAtomically(const FilePath& path, std::string_view data) {
  FilePath dir = path.DirName();
  // The temporary file shares the target's directory because rename cannot cross file systems.
  // mkostemp replaces the X's inside templ, which from then on holds the real name.
  std::string templ = dir.Append("." + path.BaseName().value() + ".tmpXXXXXX").value();
  int fd = mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The data is flushed before the rename, so that the new name does not reach the disk ahead of
  // its contents.
  bool ok = WriteAll(fd, data) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(templ.c_str(), path.value().c_str()) == 0;
  if (!ok) {
    saved = errno;
    // Any failure after creation removes the temporary file; unlink may change errno, hence the
    // copy.
    unlink(templ.c_str());
    errno = saved;
  }
  return ok;
}

// access follows symbolic links, so a link whose target is gone counts as absent.
bool PathExists(const FilePath& path) { return access(path.value().c_str(), F_OK) == 0; }

bool DirectoryExists(const FilePath& path) {
  struct stat st;
  return stat(path.value().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathIsWritable(const FilePath& path) { return access(path.value().c_str(), W_OK) == 0; }

bool GetFileInfo(const FilePath& path, FileInfo* info) {
  struct stat st;
  if (stat(path.value().c_str(), &st) != 0) return false;
  struct stat link_st;
  // stat describes the target, so a second call without following is needed to see the link
  // itself. A dangling link has already failed above.
  bool is_link = lstat(path.value().c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode);
  info->size = st.st_size;
  info->is_directory = S_ISDIR(st.st_mode);
  info->is_symbolic_link = is_link;
  info->last_modified = FromTimespec(st.st_mtim);
  info->last_accessed = FromTimespec(st.st_atim);
  info->creation_time = FromTimespec(st.st_ctim);
  return true;
}

std::optional<int64_t> GetFileSize(const FilePath& path) {
  FileInfo info;
  if (!GetFileInfo(path, &info)) return std::nullopt;
  return info.size;
}

bool CreateDirectory(const FilePath& path) {
  std::error_code ec;
  fs::create_directories(path.ToStd(), ec);
  SetErrno(ec);
  // The final test decides, so an existing directory is a success and a plain file in its place is
  // not.
  return DirectoryExists(path);
}

bool DeleteFile(const FilePath& path) {
  std::error_code ec;
  // Removing a missing path sets no error. A symbolic link is removed itself, not its target.
  fs::remove(path.ToStd(), ec);
  SetErrno(ec);
  return !ec;
}

bool DeletePathRecursively(const FilePath& path) {
  std::error_code ec;
  fs::remove_all(path.ToStd(), ec);
  SetErrno(ec);
  return !ec;
}

bool CopyFile(const FilePath& from, const FilePath& to) {
  std::error_code ec;
  fs::copy_file(from.ToStd(), to.ToStd(), fs::copy_options::overwrite_existing, ec);
  SetErrno(ec);
  return !ec;
}

// rename replaces an existing target file and fails with EXDEV between file systems.
bool Move(const FilePath& from, const FilePath& to) { return rename(from.value().c_str(), to.value().c_str()) == 0; }

std::vector<FilePath> ListDirectory(const FilePath& dir) {
  std::vector<FilePath> out;
  std::error_code ec;
  // increment(ec) is used because ++ would throw on an error.
  for (fs::directory_iterator it(dir.ToStd(), ec), end; !ec && it != end; it.increment(ec))
    out.push_back(FilePath::FromStd(it->path()));
  SetErrno(ec);
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

FilePath GetTempDir() {
  std::optional<std::string> tmp = GetEnv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return FilePath(tmp && !tmp->empty() ? *tmp : "/tmp");
}

bool GetTempDir(FilePath* path) {
  *path = GetTempDir();
  return true;
}

bool CreateTemporaryDirInDir(const FilePath& dir, std::string_view prefix, FilePath* new_dir) {
  // The prefix passes through Append, so one starting with "/" fails its CHECK.
  std::string templ = dir.Append(std::string(prefix) + "XXXXXX").value();
  if (!mkdtemp(templ.data())) return false;
  *new_dir = FilePath(templ);
  return true;
}

bool CreateNewTempDirectory(std::string_view prefix, FilePath* new_dir) {
  return CreateTemporaryDirInDir(GetTempDir(), prefix.empty() ? "brontile." : prefix, new_dir);
}

bool CreateTemporaryFileInDir(const FilePath& dir, FilePath* new_file) {
  std::string templ = dir.Append(".brontile.XXXXXX").value();
  int fd = mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Only the name is handed back; the empty file stays on disk to reserve it.
  close(fd);
  *new_file = FilePath(templ);
  return true;
}

FilePath GetCurrentDirectory() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? FilePath() : FilePath::FromStd(p);
}

FilePath MakeAbsoluteFilePath(const FilePath& path) {
  std::error_code ec;
  // canonical needs the whole path to exist, since it resolves the links on the way.
  fs::path p = fs::canonical(path.ToStd(), ec);
  SetErrno(ec);
  return ec ? FilePath() : FilePath::FromStd(p);
}

}  // namespace base
