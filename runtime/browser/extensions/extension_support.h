// The browser process's two extension clients, made by the start-up stages before the main loop:
// ExtensionSupport (the process's extension client) and ExtensionBrowserHooks (the answers the
// browser side of the extension layer asks of the framework: valid and original contexts, built-in
// resources and who may load extension files, the event broadcast, the API client and the
// delegates).
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SUPPORT_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/files/file_path.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "base/values/variant_value.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/extension_function.h"
#include "engine/browser/extensions/extension_system.h"
#include "engine/browser/extensions/page_observer.h"
#include "engine/browser/extensions/resource_loading.h"
#include "engine/browser/page_contents.h"
#include "runtime/browser/extensions/component_resources.h"
#include "runtime/renderer/extension_client.h"

namespace engine {
class ExtensionProcessMap;
class PrefService;
}

namespace runtime {

// The engine's default questions about extension processes and defaults; no state.
class ExtensionProcessManagerDelegate {};
class ExtensionDefaultsDelegate {};

// What the page layer, which these hooks sit below, makes for them: pages, the process's extension
// API client, the delegates of extension host pages, and the registration of the framework's own
// extension calls. Set once at start-up, before the hooks are made.
struct ExtensionPageLayer {
  // Pages as the page layer makes them (its renderers); the extensions' background hosts need it.
  std::unique_ptr<engine::PageContents> (*create_page)(const engine::PageContents::CreateParams& params) = nullptr;
  std::unique_ptr<engine::extensions::ExtensionsApiClient> (*create_api_client)() = nullptr;
  std::unique_ptr<engine::extensions::ExtensionHostDelegate> (*create_host_delegate)() = nullptr;
  void (*register_extension_calls)(engine::extensions::ExtensionFunctionRegistry* registry) = nullptr;
};
void SetExtensionPageLayer(const ExtensionPageLayer& layer);
const ExtensionPageLayer& GetExtensionPageLayer();

// The framework's browser-side interface provider: the calls of its own extension interfaces
// (tabs, script injection, toolbar actions, resource strings, the viewer's private calls).
class ExtensionBrowserApiProvider : public engine::extensions::ExtensionsBrowserApiProvider {
 public:
  void RegisterExtensionFunctions(engine::extensions::ExtensionFunctionRegistry* registry) override;
};

// Clears its process-wide installation when it goes while installed. Made on the main thread,
// which the broadcast runs on.
class ExtensionBrowserHooks : public engine::extensions::ExtensionsBrowserClient {
 public:
  // Makes the API client (when the page layer is set), the delegates and the empty cache, sets the
  // release channel to 0, makes the resource table and adds the engine's browser-side provider,
  // then the framework's.
  ExtensionBrowserHooks();
  ExtensionBrowserHooks(const ExtensionBrowserHooks&) = delete;
  ExtensionBrowserHooks& operator=(const ExtensionBrowserHooks&) = delete;
  ~ExtensionBrowserHooks() override;

  engine::ContextServiceFactory* GetExtensionSystemFactory() override;
  std::string GetApplicationLocale() override;
  bool IsShuttingDown() override;
  // A RuntimeHostDelegate for the context.
  std::unique_ptr<engine::extensions::RuntimeApiDelegate> CreateRuntimeApiDelegate(
      engine::BrowserContext* context) override;
  // The page layer's ExtensionHostDelegate; null without the page layer.
  std::unique_ptr<engine::extensions::ExtensionHostDelegate> CreateExtensionHostDelegate() override;
  const engine::extensions::ComponentExtensionResourceManager* GetComponentExtensionResourceManager() const override {
    return resource_table_.get();
  }

  // The process's extension API client; null without the page layer.
  engine::extensions::ExtensionsApiClient* api_client() const { return api_client_.get(); }
  engine::extensions::ExtensionCache* extension_cache() const { return extension_cache_.get(); }
  // The page's extension observer; null when it has none.
  engine::extensions::ExtensionPageObserver* GetPageObserver(engine::PageContents* page) const;

  // Whether renderer `child_process_id` may load `request.url`, a file of `extension`, which it
  // may not host: as the engine's rule decides; where it leaves the load open, only an
  // extension with a developer-tools page to a renderer that was given the extension's origin
  // (the developer tools' front end shows that page).
  bool AllowCrossRendererResourceLoad(const engine::ResourceRequest& request, int32_t destination,
                                      uint32_t page_transition, int32_t child_process_id, bool is_in_memory,
                                      const engine::extensions::Extension* extension,
                                      const engine::extensions::ExtensionSet& extensions,
                                      const engine::ExtensionProcessMap& process_map,
                                      const engine::PageUrl& upstream_url) const;
  // The engine's loader of built-in extensions' files from the resource bundle.
  void LoadResourceFromResourceBundle(const engine::ResourceRequest& request, engine::PendingUrlLoaderReceiver loader,
                                      const base::FilePath& resource_relative_path, int32_t resource_id,
                                      base::RefPtr<engine::HttpResponseHeaders> headers,
                                      engine::UrlLoaderClientRemote client) const;

  // A live context of the session-context registry.
  bool IsValidContext(const engine::BrowserContext* context) const;
  bool IsSameContext(const engine::BrowserContext* a, const engine::BrowserContext* b) const { return a == b; }
  // For an in-memory context the default session (made when missing); any other as it is.
  engine::BrowserContext* GetOriginalContext(engine::BrowserContext* context) const;
  engine::BrowserContext* GetContextRedirectedToOriginal(engine::BrowserContext* context, bool force_guest) const {
    return GetOriginalContext(context);
  }
  // Null for an in-memory context.
  engine::BrowserContext* GetContextForOriginalOnly(engine::BrowserContext* context, bool force_guest) const;
  engine::PrefService* GetPrefServiceForContext(engine::BrowserContext* context) const;

  // The path of a request for a built-in extension's file relative to its folder, when the
  // program's own resources hold it (its id written); empty otherwise (the id 0).
  base::FilePath GetBundleResourcePath(const std::string& url_path, const base::FilePath& extension_resources_dir,
                                       int32_t* resource_id) const;
  ComponentResourceTable* GetComponentResourceManager() { return resource_table_.get(); }

  // Hands the event to the event router of every live context, in registry order. Called off the
  // main thread it moves there first. With `to_in_memory_contexts`, an event raised for in-memory
  // contexts reaches only those.
  void BroadcastEventToRenderers(int32_t histogram_value, const std::string& event_name,
                                 base::VariantValue::List args, bool to_in_memory_contexts);

  ExtensionProcessManagerDelegate* GetProcessManagerDelegate() const { return process_manager_delegate_.get(); }
  // Made on the first request.
  ExtensionDefaultsDelegate* GetDefaultsDelegate();

 private:
  std::unique_ptr<engine::extensions::ExtensionsApiClient> api_client_;
  std::unique_ptr<ExtensionProcessManagerDelegate> process_manager_delegate_;
  std::unique_ptr<engine::extensions::ExtensionCache> extension_cache_;
  std::unique_ptr<ExtensionDefaultsDelegate> defaults_delegate_;
  std::unique_ptr<ComponentResourceTable> resource_table_;
  std::shared_ptr<base::SingleThreadTaskRunner> main_runner_;
  base::WeakReferenceFactory<ExtensionBrowserHooks> weak_factory_{this};
};

// The installed browser client when it is the framework's; null otherwise.
ExtensionBrowserHooks* GetExtensionBrowserHooks();

// BroadcastEventToRenderers of `hooks`.
void BroadcastExtensionEvent(ExtensionBrowserHooks* hooks, int32_t histogram_value, const std::string& event_name,
                             base::VariantValue::List args, bool to_in_memory_contexts);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SUPPORT_H_
