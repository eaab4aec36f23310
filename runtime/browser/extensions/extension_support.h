// The browser process's two extension clients, made by the start-up stages before the main loop:
// ExtensionSupport (the process's extension client) and ExtensionBrowserClient (the answers the
// browser side of the extension layer asks of the framework).
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SUPPORT_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SUPPORT_H_

#include <memory>
#include <string>

#include "engine/browser/extensions/extension_system.h"
#include "runtime/renderer/extension_client.h"

namespace runtime {

// Clears its process-wide installation when it goes while installed.
class ExtensionBrowserClient : public engine::extensions::ExtensionsBrowserClient {
 public:
  ~ExtensionBrowserClient() override;
  engine::ContextServiceFactory* GetExtensionSystemFactory() override;
  std::string GetApplicationLocale() override;
  bool IsShuttingDown() override;
  // A RuntimeHostDelegate for the context.
  std::unique_ptr<engine::extensions::RuntimeApiDelegate> CreateRuntimeApiDelegate(
      engine::BrowserContext* context) override;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SUPPORT_H_
