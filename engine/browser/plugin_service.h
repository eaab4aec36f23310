// The plugins the program knows: the internal ones it registers at start-up (after the browser's
// threads exist), found by path when a page hears that a plugin's process crashed. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_PLUGIN_SERVICE_H_
#define BRONTILE_ENGINE_BROWSER_PLUGIN_SERVICE_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "base/files/file_path.h"
#include "engine/main/engine_client.h"

namespace engine {

class PageContents;

class PluginService {
 public:
  // Made on first use, never deleted.
  static PluginService* GetInstance();

  // Once before plugins are registered: takes the plugins the engine client registers. Again does
  // nothing.
  void Init();
  bool initialized() const { return initialized_; }
  // The engine client's registrations, as pages are told of them.
  const std::vector<PluginInfo>& registered_plugins() const { return registered_plugins_; }
  // A plugin the program itself provides; first in the list with `add_at_beginning`. A later
  // record with the path of an earlier one replaces it.
  void RegisterInternalPlugin(const PluginInfo& info, bool add_at_beginning);
  void UnregisterInternalPlugin(const base::FilePath& path);
  const std::vector<PluginInfo>& internal_plugins() const { return internal_plugins_; }
  // An internal plugin's record first, then a registered one's.
  std::optional<PluginInfo> GetPluginInfoByPath(const base::FilePath& path) const;

  // The process of the plugin at `path` that served `page` crashed: the page's observers hear it.
  void NotifyPluginCrashed(PageContents* page, const base::FilePath& path, int32_t plugin_pid);

 private:
  bool initialized_ = false;
  std::vector<PluginInfo> internal_plugins_;
  std::vector<PluginInfo> registered_plugins_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PLUGIN_SERVICE_H_
