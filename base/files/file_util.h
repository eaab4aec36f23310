// Whole-file reads and writes, existence tests, directories and file information. Functions return
// false (or an empty optional) on failure and leave errno set by the failing call, so callers can
// report SystemErrorText(errno).
#ifndef BRONTILE_BASE_FILES_FILE_UTIL_H_
#define BRONTILE_BASE_FILES_FILE_UTIL_H_

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/time/time.h"

namespace base {

struct FileInfo {
  int64_t size = 0;
  bool is_directory = false;
  bool is_symbolic_link = false;  // the path itself is a link (the other fields describe its target)
  Time last_modified;
  Time last_accessed;
  Time creation_time;  // status-change time on Linux
};

// Reads the whole file. Fails for a file larger than `max_size` (`contents` then holds its first
// `max_size` bytes).
bool ReadFileToString(const FilePath& path, std::string* contents,
                      size_t max_size = std::numeric_limits<size_t>::max());
std::optional<std::string> ReadFileToString(const FilePath& path);

// Creates or truncates the file.
bool WriteFile(const FilePath& path, std::string_view data);
// Writes a temporary file next to `path`, then renames it over `path`: readers see the old or the
// new contents, never a mix.
bool WriteFileAtomically(const FilePath& path, std::string_view data);
bool AppendToFile(const FilePath& path, std::string_view data);

bool PathExists(const FilePath& path);
bool DirectoryExists(const FilePath& path);
bool PathIsWritable(const FilePath& path);
bool GetFileInfo(const FilePath& path, FileInfo* info);
std::optional<int64_t> GetFileSize(const FilePath& path);

// Creates the directory and any missing parents; true when it exists afterwards.
bool CreateDirectory(const FilePath& path);
// Removes a file or an empty directory; true when the path is gone afterwards (also when it never was).
bool DeleteFile(const FilePath& path);
// Removes a file or a whole tree; true when the path is gone afterwards.
bool DeletePathRecursively(const FilePath& path);
bool CopyFile(const FilePath& from, const FilePath& to);
bool Move(const FilePath& from, const FilePath& to);

// The direct entries of a directory (full paths), sorted; empty on failure.
std::vector<FilePath> ListDirectory(const FilePath& dir);

// $TMPDIR, else /tmp.
FilePath GetTempDir();
bool GetTempDir(FilePath* path);
// A new uniquely named directory `<dir>/<prefix>XXXXXX` (mode 0700).
bool CreateTemporaryDirInDir(const FilePath& dir, std::string_view prefix, FilePath* new_dir);
bool CreateNewTempDirectory(std::string_view prefix, FilePath* new_dir);
// A new empty uniquely named file in `dir` (mode 0600).
bool CreateTemporaryFileInDir(const FilePath& dir, FilePath* new_file);

FilePath GetCurrentDirectory();
// The absolute path with symbolic links, "." and ".." resolved; empty when the path does not exist.
FilePath MakeAbsoluteFilePath(const FilePath& path);

}  // namespace base

#endif  // BRONTILE_BASE_FILES_FILE_UTIL_H_
