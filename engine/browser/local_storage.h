// The local storage of a browser context's pages: each origin's items in an SQLite file
// ("items.sqlite", table `items` of key, value and their size) in the origin's folder under the
// partition's local-storage folder, or in memory for a context that keeps nothing on disk. The
// file is opened for each operation, so that the partition's clearing (which removes the folder)
// leaves nothing open. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_LOCAL_STORAGE_H_
#define BRONTILE_ENGINE_BROWSER_LOCAL_STORAGE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/files/file_path.h"
#include "base/supports_user_data.h"
#include "engine/browser/browser_context.h"
#include "engine/common/frame_messages.h"

namespace engine {

inline constexpr char kLocalStorageFileName[] = "items.sqlite";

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
  // One operation of `origin`'s storage (StorageOperation); a set past kLocalStorageQuotaBytes
  // answers kQuotaExceeded and changes nothing.
  Outcome Run(const std::string& origin, StorageOperation operation, const std::string& key, const std::string& value,
              uint32_t index);
  // Drops what is held in memory for `origin` (every origin for the empty text): the partition
  // removed the files.
  void ForgetMemory(const std::string& origin);

  // The file that holds `origin`'s items; empty in memory.
  base::FilePath FileFor(const std::string& origin) const;

 private:
  Outcome RunInMemory(std::map<std::string, std::string>& items, StorageOperation operation, const std::string& key,
                      const std::string& value, uint32_t index);
  Outcome RunInFile(const std::string& origin, StorageOperation operation, const std::string& key,
                    const std::string& value, uint32_t index);

  base::FilePath directory_;
  std::map<std::string, std::map<std::string, std::string>> memory_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_LOCAL_STORAGE_H_
