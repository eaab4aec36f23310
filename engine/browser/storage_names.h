// The kinds of stored web data a storage partition keeps, their mask bits and the directory each
// kind owns under the partition's folder, and the storage classes of the quota-managed kinds.
#ifndef BRONTILE_ENGINE_BROWSER_STORAGE_NAMES_H_
#define BRONTILE_ENGINE_BROWSER_STORAGE_NAMES_H_

#include <cstdint>

namespace engine {

// Storage kinds (bits of a clear request's storage mask). Bit 0x1 names no kind.
inline constexpr uint32_t kStorageCookies = 0x2;
inline constexpr uint32_t kStorageFileSystems = 0x4;
inline constexpr uint32_t kStorageIndexedDb = 0x8;
inline constexpr uint32_t kStorageLocalStorage = 0x10;
inline constexpr uint32_t kStorageShaderCache = 0x20;
inline constexpr uint32_t kStorageWebSql = 0x40;
inline constexpr uint32_t kStorageServiceWorkers = 0x80;
inline constexpr uint32_t kStorageCacheStorage = 0x100;
inline constexpr uint32_t kStorageAll = 0xFFFFFFFF;

// Storage classes of the quota-managed kinds (bits of the quota mask). The data kept here is all
// of the temporary class; the persistent (0x2) and syncable classes hold nothing of ours.
inline constexpr uint32_t kQuotaTemporary = 0x1;
inline constexpr uint32_t kQuotaPersistent = 0x2;
inline constexpr uint32_t kQuotaSyncable = 0x4;
inline constexpr uint32_t kQuotaAll = 0xFFFFFFFF;

struct StorageKind {
  uint32_t bit;
  // Under the partition's folder; each origin's data in a subdirectory of its own
  // (StorageOriginDirectoryName).
  const char* directory;
  // Quota-managed kinds go only when the quota mask selects the temporary class.
  bool quota_managed;
};

inline constexpr StorageKind kStorageKinds[] = {
    {kStorageCookies, "Cookie Store", false},
    {kStorageFileSystems, "File System", true},
    {kStorageIndexedDb, "IndexedDB", true},
    {kStorageLocalStorage, "Local Storage", false},
    {kStorageShaderCache, "Shader Cache", false},
    {kStorageWebSql, "databases", true},
    {kStorageServiceWorkers, "Service Worker", true},
    {kStorageCacheStorage, "Cache Storage", true},
};

// The partition's HTTP cache, under its folder unless moved.
inline constexpr char kHttpCacheDirectory[] = "Cache";

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_STORAGE_NAMES_H_
