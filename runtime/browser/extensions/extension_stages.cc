// The start-up stages' extension steps: before the main loop the process gets its extension
// support, the built-in viewer's manifest and the browser side's extension hooks, and the
// extension service factories are made; after it the browser side's hooks go.
#include "base/path_service.h"
#include "engine/browser/extensions/extension_function.h"
#include "engine/browser/extensions/extension_system.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/browser/extensions/component_resources.h"
#include "runtime/browser/extensions/extension_system_service.h"

namespace runtime {

void BrowserMainStages::SetUpExtensions() {
  DeleteExtensionSupport(std::move(extension_support_));
  extension_support_ = std::make_unique<ExtensionSupport>();
  engine::extensions::SetExtensionsClient(extension_support_.get());
  // The providers' manifest handlers, once per process.
  static bool handlers_registered = false;
  if (!handlers_registered) {
    extension_support_->RegisterProviderManifestHandlers();
    handlers_registered = true;
  }
  // The built-in viewer, for contexts kept on disk, when the program knows where its files are.
  if (engine::extensions::GetComponentExtensionManifest(engine::extensions::kBuiltInViewerName).empty() &&
      base::PathService::Get(kResourcesDirKey).has_value()) {
    if (std::optional<std::string_view> manifest = ComponentResourceBytes(kViewerManifestResourceId))
      engine::extensions::SetComponentExtensionManifest(engine::extensions::kBuiltInViewerName, std::string(*manifest));
  }
  extension_browser_client_.reset();
  extension_browser_client_ = std::make_unique<ExtensionBrowserHooks>();
  engine::extensions::SetExtensionsBrowserClient(extension_browser_client_.get());
  // The call registry with the providers' calls, the factories, then the file sequence the
  // loaders read on.
  extension_browser_client_->RegisterExtensionFunctions(engine::extensions::ExtensionFunctionRegistry::GetInstance());
  EnsureExtensionServiceFactories(extension_browser_client_.get());
  engine::extensions::GetExtensionFileTaskRunner();
}

void BrowserMainStages::TearDownExtensionClient() {
  extension_browser_client_.reset();
  engine::extensions::SetExtensionsBrowserClient(nullptr);
}

}  // namespace runtime
