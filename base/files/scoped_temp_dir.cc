/*
 * Holds at most one directory at a time, and a non-empty path_ is the only mark that one is held.
 * The creating calls and Set() check it first, while Delete() and Take() empty it again.
 */
#include "base/files/scoped_temp_dir.h"

#include <utility>

#include "base/files/file_util.h"
#include "base/logging.h"

namespace base {

ScopedTempDir::~ScopedTempDir() {
  if (IsValid() && !Delete()) LOG(WARNING) << "could not delete temporary directory " << path_;
}

bool ScopedTempDir::CreateUniqueTempDir() {
  if (IsValid()) return false;
  return CreateNewTempDirectory("brontile_test.", &path_);
}

bool ScopedTempDir::CreateUniqueTempDirUnderPath(const FilePath& base) {
  if (IsValid() || !CreateDirectory(base)) return false;
  return CreateTemporaryDirInDir(base, "brontile_test.", &path_);
}

bool ScopedTempDir::Set(const FilePath& path) {
  if (IsValid() || !DirectoryExists(path)) return false;
  path_ = path;
  return true;
}

bool ScopedTempDir::Delete() {
  if (!IsValid()) return true;
  if (!DeletePathRecursively(path_)) return false;
  // Cleared only after the deletion succeeded, so a failed Delete() still holds the path and can
  // be repeated.
  path_.clear();
  return true;
}

FilePath ScopedTempDir::Take() { return std::exchange(path_, FilePath()); }

}  // namespace base
