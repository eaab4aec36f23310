// The browser process's two extension clients, made by the start-up stages before the main loop:
// ExtensionSupport (the process's extension client) and ExtensionBrowserHooks (the answers the
// browser side of the extension layer asks of the framework: valid and original contexts, built-in
// resources, the event broadcast, the delegates).
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SUPPORT_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/files/file_path.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "base/values/variant_value.h"
#include "engine/browser/extensions/extension_system.h"
#include "runtime/browser/extensions/component_resources.h"
#include "runtime/renderer/extension_client.h"

namespace engine {
class PrefService;
}

namespace runtime {

// The engine's default questions about extension processes and defaults; no state.
class ExtensionProcessManagerDelegate {};
class ExtensionDefaultsDelegate {};

// Clears its process-wide installation when it goes while installed. Made on the main thread,
// which the broadcast runs on.
class ExtensionBrowserHooks : public engine::extensions::ExtensionsBrowserClient {
 public:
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
  std::unique_ptr<ExtensionProcessManagerDelegate> process_manager_delegate_;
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
