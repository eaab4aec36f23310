// The local storage of a browser context's pages: each origin's items in an SQLite file
// ("items.sqlite", table `items` of key, value and their size, in WAL mode) in the origin's folder
// under the partition's local-storage folder, or in memory for a context that keeps nothing on
// disk. An origin's items are read once into memory, where every operation runs; changes are
// written together, in one transaction, kLocalStorageCommitDelayMs after the first of them, and at
// once when the storage goes (an orderly quit), so that a crash loses at most the last batch. The
// file is open only while a batch is read or written, so that the partition's clearing (which
// removes the folder) leaves nothing open; an origin with nothing waiting whose file went is read
// again. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_LOCAL_STORAGE_H_
#define BRONTILE_ENGINE_BROWSER_LOCAL_STORAGE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/files/file_path.h"
#include "base/task/timer.h"
#include "base/supports_user_data.h"
#include "engine/browser/browser_context.h"
#include "engine/common/frame_messages.h"

namespace engine {

inline constexpr char kLocalStorageFileName[] = "items.sqlite";
// How long changes wait in memory before they are written.
inline constexpr int kLocalStorageCommitDelayMs = 500;
// Beside each origin's kLocalStorageQuotaBytes: what the origins of one site (scheme and
// registrable domain) hold together, and what all the origins of one storage hold, in the same
// measure. A set past either answers kQuotaExceeded, so that a page cannot grow the storage
// without bound through frames or loads of ever new host names.
inline constexpr uint64_t kLocalStorageSiteQuotaBytes = kLocalStorageQuotaBytes;
inline constexpr uint64_t kLocalStorageTotalQuotaBytes = 20 * kLocalStorageQuotaBytes;

class LocalStorage : public base::SupportsUserData::Data {
 public:
  // The context's local storage, made on first use.
  static LocalStorage* ForContext(BrowserContext* context);
  // The key it is kept under as the context's user data.
  static const void* UserDataKey();

  // `directory`: the partition's local-storage folder; empty to keep the items in memory.
  explicit LocalStorage(base::FilePath directory);
  ~LocalStorage() override;

  struct Outcome {
    StorageResult result = StorageResult::kOk;
    std::string value;
    uint32_t length = 0;
    // A change (set, remove, clear) that changed something, with the old value when there was one.
    bool changed = false;
    std::optional<std::string> old_value;
  };
  // One operation of `origin`'s storage (StorageOperation); a set past kLocalStorageQuotaBytes,
  // kLocalStorageSiteQuotaBytes or kLocalStorageTotalQuotaBytes answers kQuotaExceeded and changes
  // nothing. The site's and the storage's use count the origins read so far.
  Outcome Run(const std::string& origin, StorageOperation operation, const std::string& key, const std::string& value,
              uint32_t index);
  // Drops what is held in memory for `origin` (every origin for the empty text): the partition
  // removed the files. Origins kept in files are read again on their next use.
  void ForgetMemory(const std::string& origin);
  // Writes every change still waiting, now.
  void Commit();

  // The file that holds `origin`'s items; empty in memory.
  base::FilePath FileFor(const std::string& origin) const;

 private:
  // One origin's items, and the changes not written yet.
  struct Area {
    std::map<std::string, std::string> items;
    uint64_t bytes = 0;  // StorageItemBytes of the items
    bool cleared = false;  // everything goes before `changes`
    std::map<std::string, std::optional<std::string>> changes;  // a value, or none for a removal
    bool waiting() const { return cleared || !changes.empty(); }
  };

  // `origin`'s area in a file, read on first use; null when the file cannot be read.
  Area* FileArea(const std::string& origin);
  static Outcome RunOn(Area& area, StorageOperation operation, const std::string& key, const std::string& value,
                       uint32_t index, bool keep_changes);
  // Writes `area`'s changes in one transaction; false when the file cannot take them.
  bool Write(const std::string& origin, Area& area);

  // The site `origin` counts against.
  static std::string SiteOf(const std::string& origin);
  // Counts the change of `origin`'s bytes from `before` to `after`.
  void Account(const std::string& origin, uint64_t before, uint64_t after);

  base::FilePath directory_;
  // The bytes of the origins read so far, by site and in all.
  std::map<std::string, uint64_t> site_bytes_;
  uint64_t total_bytes_ = 0;
  // Origins kept in memory only (no folder, or no SQLite).
  std::map<std::string, Area> memory_;
  // Origins kept in files.
  std::map<std::string, Area> files_;
  base::OneShotTimer commit_timer_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_LOCAL_STORAGE_H_
