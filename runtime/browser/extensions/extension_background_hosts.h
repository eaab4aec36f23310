// The background workers of a session's enabled extensions. An extension whose manifest names a
// background service worker gets a hidden page of its own, its host, showing the extension's empty
// background document (engine::extensions::kBackgroundHostPath); once the document has loaded the
// page's renderer is asked to run the worker (kStartBackgroundWorkerMethod), which it does until
// the page goes with the extension (unloaded, disabled, the session's end). The host page is made
// known to the extension layer through the hooks' host delegate (its page object) or, without one,
// its extension observer. UI thread.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_BACKGROUND_HOSTS_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_BACKGROUND_HOSTS_H_

#include <map>
#include <memory>
#include <string>

#include "engine/browser/extension_registry.h"
#include "engine/browser/page_contents.h"
#include "engine/common/frame_channel.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

class ExtensionBackgroundHosts : public engine::ExtensionRegistry::Observer {
 public:
  // Hosts the workers of the extensions enabled in the context now and from now on.
  explicit ExtensionBackgroundHosts(engine::BrowserContext* context);
  ExtensionBackgroundHosts(const ExtensionBackgroundHosts&) = delete;
  ExtensionBackgroundHosts& operator=(const ExtensionBackgroundHosts&) = delete;
  ~ExtensionBackgroundHosts() override;

  // The host page of the extension's worker; null when it has none.
  engine::PageContents* GetHostPage(const std::string& extension_id) const;
  // Whether its renderer said it runs the worker.
  bool IsWorkerStarted(const std::string& extension_id) const;
  size_t size() const { return hosts_.size(); }

  // engine::ExtensionRegistry::Observer:
  void OnExtensionLoaded(const engine::ExtensionInfo& extension) override;
  void OnExtensionUnloaded(const engine::ExtensionInfo& extension) override;
  void OnRegistryGoingDown() override;

 private:
  class Host;
  void AddHost(const std::shared_ptr<const engine::extensions::Extension>& extension);

  engine::BrowserContext* const context_;
  engine::ExtensionRegistry* registry_ = nullptr;
  std::map<std::string, std::unique_ptr<Host>> hosts_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_BACKGROUND_HOSTS_H_
