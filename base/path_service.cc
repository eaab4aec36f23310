/*
 * Resolves path keys through one process-wide registry of overrides and key ranges. A lookup tries
 * the overrides first, then the provider whose range holds the key, and computed paths are not
 * cached, so a changed environment or working directory shows at the next call. One mutex guards
 * both tables but is not held while a provider runs.
 */
#include "base/path_service.h"

#include <pwd.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/logging.h"

namespace base {
namespace {

struct ProviderEntry {
  PathService::Provider provider;
  int start;
  int end;
};

// An empty HOME counts as unset. With no usable password entry either, the temporary directory
// stands in, so callers get a path even for a user the database does not know.
FilePath HomeDir() {
  std::optional<std::string> home = GetEnv("HOME");
  if (home && !home->empty()) return FilePath(*home);
  struct passwd pw, *result = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &result) == 0 && result && result->pw_dir)
    return FilePath(result->pw_dir);
  return GetTempDir();
}

// A relative value is ignored like an unset one: XDG_CACHE_HOME=cache gives the fallback under the
// home directory.
FilePath XdgDir(const char* variable, const char* fallback) {
  std::optional<std::string> value = GetEnv(variable);
  if (value && !value->empty() && value->front() == '/') return FilePath(*value);
  return HomeDir().Append(fallback);
}

bool BaseProvider(int key, FilePath* result) {
  switch (key) {
    case DIR_CURRENT:
      *result = GetCurrentDirectory();
      return !result->empty();
    case FILE_EXE:
    case DIR_EXE: {
      char buffer[4096];
      ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
      if (n <= 0) return false;
      // readlink writes no terminating null, so the length it returned bounds the path.
      FilePath exe(std::string_view(buffer, static_cast<size_t>(n)));
      *result = key == FILE_EXE ? exe : exe.DirName();
      return true;
    }
    case DIR_TEMP:
      *result = GetTempDir();
      return true;
    case DIR_HOME:
      *result = HomeDir();
      return true;
    case DIR_USER_CONFIG:
      *result = XdgDir("XDG_CONFIG_HOME", ".config");
      return true;
    case DIR_USER_CACHE:
      *result = XdgDir("XDG_CACHE_HOME", ".cache");
      return true;
    default:
      return false;
  }
}

struct Registry {
  std::mutex mutex;
  std::vector<ProviderEntry> providers{{BaseProvider, PATH_START, PATH_END}};
  std::map<int, FilePath> overrides;
};

Registry& GetRegistry() {
  // Never deleted, so lookups still work while static objects are being destroyed at exit.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

bool PathService::Get(int key, FilePath* result) {
  Registry& registry = GetRegistry();
  Provider provider;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.overrides.find(key);
    if (it != registry.overrides.end()) {
      *result = it->second;
      return true;
    }
    for (const ProviderEntry& entry : registry.providers) {
      if (key >= entry.start && key < entry.end) {
        provider = entry.provider;
        break;
      }
    }
  }
  // Run without the lock so that a provider may ask for other keys.
  FilePath path;
  // The provider stays empty when no range holds the key. A provider that succeeds with an empty
  // path also counts as failure, and *result is written only on success.
  if (!provider || !provider(key, &path) || path.empty()) return false;
  *result = path;
  return true;
}

std::optional<FilePath> PathService::Get(int key) {
  FilePath path;
  if (!Get(key, &path)) return std::nullopt;
  return path;
}

bool PathService::Override(int key, const FilePath& path, bool create) {
  if (path.empty()) return false;
  if (create && !DirectoryExists(path) && !CreateDirectory(path)) return false;
  // Resolved once, here: a later change of working directory does not move the override.
  FilePath absolute = path.IsAbsolute() ? path : GetCurrentDirectory().Append(path);
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  registry.overrides[key] = absolute;
  return true;
}

bool PathService::RemoveOverride(int key) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.overrides.erase(key) > 0;
}

void PathService::RegisterProvider(Provider provider, int key_start, int key_end) {
  CHECK_LT(key_start, key_end);
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  // Ranges are half-open, so [100, 200) may follow [0, 100), while [50, 150) ends the process.
  // Without overlaps, the order of registration cannot change which provider answers.
  for (const ProviderEntry& entry : registry.providers)
    CHECK(key_end <= entry.start || key_start >= entry.end)
        << "path keys [" << key_start << ", " << key_end << ") overlap [" << entry.start << ", " << entry.end << ")";
  registry.providers.push_back({std::move(provider), key_start, key_end});
}

}  // namespace base
