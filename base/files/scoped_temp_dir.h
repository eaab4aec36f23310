// A uniquely named temporary directory, deleted with everything in it when the object goes away.
#ifndef BRONTILE_BASE_FILES_SCOPED_TEMP_DIR_H_
#define BRONTILE_BASE_FILES_SCOPED_TEMP_DIR_H_

#include "base/files/file_path.h"

namespace base {

class ScopedTempDir {
 public:
  ScopedTempDir() = default;
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();

  // Each fails when a directory is already held.
  bool CreateUniqueTempDir();
  bool CreateUniqueTempDirUnderPath(const FilePath& base);
  // Takes an existing directory (which must exist) to delete later.
  bool Set(const FilePath& path);

  bool Delete();
  // Gives up ownership: the directory stays.
  FilePath Take();

  const FilePath& GetPath() const { return path_; }
  bool IsValid() const { return !path_.empty(); }

 private:
  FilePath path_;
};

}  // namespace base

#endif  // BRONTILE_BASE_FILES_SCOPED_TEMP_DIR_H_
