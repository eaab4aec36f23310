// Well-known paths by key. Each range of keys has a provider that computes them; any key can be
// overridden (tests, command-line settings). Later libraries register their own ranges.
#ifndef BRONTILE_BASE_PATH_SERVICE_H_
#define BRONTILE_BASE_PATH_SERVICE_H_

#include <functional>
#include <optional>

#include "base/files/file_path.h"

namespace base {

enum BasePathKey {
  PATH_START = 0,
  DIR_CURRENT,    // the current working directory
  FILE_EXE,       // the running executable
  DIR_EXE,        // the directory holding it
  DIR_TEMP,       // GetTempDir()
  DIR_HOME,       // $HOME, else the password database entry
  DIR_USER_CONFIG,  // $XDG_CONFIG_HOME, else ~/.config
  DIR_USER_CACHE,   // $XDG_CACHE_HOME, else ~/.cache
  PATH_END = 100,   // other libraries use keys from here on, in ranges of their own
};

class PathService {
 public:
  // Returns false when the key is unknown or its provider cannot compute it.
  using Provider = std::function<bool(int key, FilePath* result)>;

  static bool Get(int key, FilePath* result);
  static std::optional<FilePath> Get(int key);
  // Gives `key` a fixed value (made absolute) until RemoveOverride; with `create`, the directory is
  // created first and the override fails when that is not possible.
  static bool Override(int key, const FilePath& path, bool create = true);
  static bool RemoveOverride(int key);
  // Registers a provider for keys in [key_start, key_end). Ranges must not overlap (CHECK).
  static void RegisterProvider(Provider provider, int key_start, int key_end);
};

}  // namespace base

#endif  // BRONTILE_BASE_PATH_SERVICE_H_
