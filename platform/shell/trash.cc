/*
 * Moves an item to a trash directory with a single rename and no copying, which is why the trash
 * is chosen by comparing device numbers. MoveToTrash makes the path absolute, picks the trash,
 * creates its folders, claims a free name through the info file and renames the item last. The
 * record is thus complete before the item moves, and is removed again if the rename fails. The
 * helpers share no state.
 */
#include "platform/shell/trash.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "base/environment.h"

namespace platform {
namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The path made absolute against the working directory, "." and ".." folded; links are not read.
std::string AbsolutePath(const std::string& path) {
  std::string joined = path;
  if (joined.empty() || joined[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) return std::string();
    joined = std::string(cwd) + "/" + joined;
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t end = joined.find('/', at);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(at, end - at);
    // Drops the last part, or nothing at the root: "/a/./b/../c" becomes "/a/c" and "/../a"
    // becomes "/a".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    at = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

// Expects no trailing slash. The answer for a top-level entry is "/", where the loops that climb
// with it stop.
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Creates missing ancestors first by calling itself on the parent. EEXIST counts as success
// because another process may create the directory between the lstat and the mkdir.
bool MakeDirectories(const std::string& path, mode_t mode) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (path != "/" && !MakeDirectories(Parent(path), mode)) return false;
  return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// The mount point holding `path` (a directory): the highest ancestor on the same device.
std::string MountPoint(const std::string& directory, dev_t device) {
  std::string current = directory;
  while (current != "/") {
    const std::string parent = Parent(current);
    struct stat st;
    if (stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    current = parent;
  }
  return current;
}

std::string HomeTrash() {
  std::unique_ptr<base::Environment> env = base::Environment::Create();
  std::string data_home;
  // A relative XDG_DATA_HOME is ignored just like an unset one.
  if (!env->GetVar("XDG_DATA_HOME", &data_home) || data_home.empty() || data_home[0] != '/') {
    std::string home;
    if (!env->GetVar("HOME", &home) || home.empty()) return std::string();
    data_home = home + "/.local/share";
  }
  return AbsolutePath(data_home) + "/Trash";
}

std::string DeletionDate() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

// Works byte by byte, so a space becomes %20 and the two UTF-8 bytes of "é" become %C3%A9. Line
// breaks are escaped too, which keeps the Path entry of a trash record on one line.
std::string EscapePathForUrl(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

TrashResult MoveToTrash(const base::FilePath& path) {
  const std::string item = AbsolutePath(path.value());
  if (item.empty() || item == "/") return {false, "Cannot move " + path.value() + " to the trash"};
  struct stat item_stat;
  // With lstat, a link whose target is gone can still be trashed.
  if (lstat(item.c_str(), &item_stat) != 0) return {false, SystemError(path.value())};
  struct stat parent_stat;
  if (stat(Parent(item).c_str(), &parent_stat) != 0) return {false, SystemError(Parent(item))};

  // The home trash when the item is on the home trash's file system, else its mount's own.
  std::string trash = HomeTrash();
  bool home = false;
  if (!trash.empty()) {
    // The trash may not exist yet, so its nearest existing ancestor tells which device it would be
    // on.
    std::string existing = trash;
    struct stat st;
    while (stat(existing.c_str(), &st) != 0 && existing != "/") existing = Parent(existing);
    home = st.st_dev == parent_stat.st_dev;
  }
  if (!home) trash = MountPoint(Parent(item), parent_stat.st_dev) + "/.Trash-" + std::to_string(getuid());
  // The added slash makes only whole names match: for the trash /home/u/.local/share/Trash, the
  // item /home/u is refused but /home/u/.loc is not.
  if (trash.rfind(item + "/", 0) == 0 || trash == item) return {false, "Cannot move the trash into itself"};
  const std::string files = trash + "/files";
  const std::string info = trash + "/info";
  if (!MakeDirectories(files, 0700) || !MakeDirectories(info, 0700)) return {false, SystemError(trash)};

  // A name of its own: the info file is created exclusively, which claims the name.
  const std::string base_name = item.substr(item.rfind('/') + 1);
  std::string name = base_name;
  std::string info_file;
  int fd = -1;
  for (int n = 1; n < 10000; ++n) {
    if (n > 1) {
      // The number goes before the last extension: "a.tar.gz" becomes "a.tar.2.gz". Names without
      // a dot, or with only a leading one, get it at the end, as in ".profile.2".
      const size_t dot = base_name.rfind('.');
      name = dot == std::string::npos || dot == 0 ? base_name + "." + std::to_string(n)
                                                  : base_name.substr(0, dot) + "." + std::to_string(n) +
                                                        base_name.substr(dot);
    }
    info_file = info + "/" + name + ".trashinfo";
    struct stat st;
    // Catches an item that lies in the trash without an info file, which the rename could
    // otherwise replace.
    if (lstat((files + "/" + name).c_str(), &st) == 0) continue;
    fd = open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) break;
    if (errno != EEXIST) return {false, SystemError(info_file)};
  }
  if (fd < 0) return {false, "No free name in the trash for " + base_name};
  const std::string record = "[Trash Info]\nPath=" + EscapePathForUrl(item) + "\nDeletionDate=" + DeletionDate() + "\n";
  const bool written = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  close(fd);
  if (!written) {
    unlink(info_file.c_str());
    return {false, SystemError(info_file)};
  }
  // rename() moves a link itself, never what it points to.
  if (rename(item.c_str(), (files + "/" + name).c_str()) != 0) {
    // The message is built before unlink, which may change errno.
    const std::string error = SystemError(path.value());
    unlink(info_file.c_str());
    return {false, error};
  }
  return {true, std::string()};
}

}  // namespace platform
