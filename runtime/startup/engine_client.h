// The framework's engine client: created by the start-up delegate in every process type. It
// registers the framework's extra URL schemes, declares the built-in document viewer and serves
// localised strings and resource data.
#ifndef BRONTILE_RUNTIME_STARTUP_ENGINE_CLIENT_H_
#define BRONTILE_RUNTIME_STARTUP_ENGINE_CLIENT_H_

#include <string>
#include <string_view>
#include <vector>

#include "engine/main/engine_client.h"
#include "runtime/common/scheme_switches.h"

namespace runtime {

// The framework's own scheme: application files served from the archive.
inline constexpr char kArchiveScheme[] = "brontile-archive";
inline constexpr char kDocumentViewerMimeType[] = "application/x-brontile-document-viewer";

class EngineClient : public engine::EngineClientBase {
 public:
  void AddSchemeRegistrations(engine::SchemeRegistrations* schemes) override;
  void AddPlugins(std::vector<engine::PluginRegistration>* plugins) override { AddDocumentViewerPlugin(plugins); }
  std::u16string GetLocalizedResourceString(int32_t message_id) override;
  std::string_view GetResourceData(int32_t resource_id, float scale_factor) override;
  // The archive-aware "file:" loader and the application's own scheme.
  void RegisterUrlLoaders(engine::UrlLoaderRegistry* registry) override;

  void AddDocumentViewerPlugin(std::vector<engine::PluginRegistration>* plugins);
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_ENGINE_CLIENT_H_
