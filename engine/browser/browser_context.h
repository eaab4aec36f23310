// The browser context a page belongs to: the embedder's session (its storage path and whether it
// keeps anything on disk). Embedders derive from it; pages hold it unowned.
#ifndef BRONTILE_ENGINE_BROWSER_BROWSER_CONTEXT_H_
#define BRONTILE_ENGINE_BROWSER_BROWSER_CONTEXT_H_

#include <memory>

#include "base/files/file_path.h"
#include "base/supports_user_data.h"
#include "engine/browser/host_zoom_map.h"

namespace engine {

class PlatformNotificationService;
class PrefService;
class ResourceContext;
class StoragePolicy;

class BrowserContext : public base::SupportsUserData {
 public:
  BrowserContext() = default;
  BrowserContext(base::FilePath path, bool off_the_record) : path_(std::move(path)), off_the_record_(off_the_record) {}
  ~BrowserContext() override = default;

  const base::FilePath& path() const { return path_; }
  bool IsOffTheRecord() const { return off_the_record_; }
  // The context's preference service; null for a context that keeps none.
  virtual PrefService* GetPrefs() const { return nullptr; }
  // What keeps the per-partition preferences (the zoom levels) of the partition at
  // `partition_path`; null (the default) when they are not kept.
  virtual std::unique_ptr<ZoomLevelDelegate> CreatePartitionPreferenceDelegate(const base::FilePath& partition_path) {
    return nullptr;
  }
  // What shows the notifications of the context's pages; null (the default) when nothing does.
  virtual PlatformNotificationService* GetPlatformNotificationService() { return nullptr; }
  // What the context's stored data may do beyond the defaults; null (the default): nothing more.
  virtual StoragePolicy* GetStoragePolicy() { return nullptr; }
  // The context's IO-thread side (resource_context.h), made on first request; null (the
  // default) when the context keeps none.
  virtual ResourceContext* GetOrCreateContextResources() { return nullptr; }

 private:
  base::FilePath path_;
  bool off_the_record_ = true;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_BROWSER_CONTEXT_H_
