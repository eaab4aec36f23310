// The browser process's two extension clients, made by the start-up stages before the main loop:
// ExtensionSupport (the process's extension client) and ExtensionBrowserClient (the answers the
// browser side of the extension layer asks of the framework).
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SUPPORT_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SUPPORT_H_

#include <memory>
#include <string>

#include "engine/browser/extensions/extension_system.h"

namespace runtime {

// Each clears its process-wide installation when it goes while installed.
class ExtensionSupport : public engine::extensions::ExtensionsClient {
 public:
  ~ExtensionSupport() override;
};

class ExtensionBrowserClient : public engine::extensions::ExtensionsBrowserClient {
 public:
  ~ExtensionBrowserClient() override;
  engine::ContextServiceFactory* GetExtensionSystemFactory() override;
  std::string GetApplicationLocale() override;
  bool IsShuttingDown() override;
};

void DeleteExtensionSupport(std::unique_ptr<ExtensionSupport> support);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SUPPORT_H_
