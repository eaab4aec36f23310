/*
 * Gives the engine the framework's URL schemes, a built-in PDF viewer entry, resource strings and
 * bytes, and the loaders for application files. Scheme lists are completed first, and the standard
 * ones are then registered one by one. Both resource lookups read the shared resource bundle and
 * give an empty result while there is none.
 */
#include "runtime/startup/engine_client.h"

#include "base/command_line.h"
#include "base/strings/utf.h"
#include "engine/main/resource_bundle.h"
#include "runtime/api/app_object.h"
#include "runtime/browser/app_url_loaders.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/common/process_kind.h"

namespace runtime {
namespace {

constexpr char kDocumentViewerName[] = "Brontile Document Viewer";
constexpr char kDocumentViewerDescription[] = "Portable Document Format";
static_assert(sizeof(kDocumentViewerDescription) - 1 == 24);
constexpr char kDocumentViewerPath[] = "internal-document-viewer";

}  // namespace

void EngineClient::AddSchemeRegistrations(engine::SchemeRegistrations* schemes) {
  // Only utility processes read these lists from switches; savable_schemes has no switch here.
  // This runs before the loops below so that standard schemes given by switch are registered too.
  if (IsUtilityProcess()) {
    AppendDelimitedSwitchValues(kServiceWorkerSchemesSwitch, &schemes->service_worker_schemes);
    AppendDelimitedSwitchValues(kStandardSchemesSwitch, &schemes->standard_schemes);
    AppendDelimitedSwitchValues(kSecureSchemesSwitch, &schemes->secure_schemes);
    AppendDelimitedSwitchValues(kCspBypassingSchemesSwitch, &schemes->csp_bypassing_schemes);
    AppendDelimitedSwitchValues(kCorsEnabledSchemesSwitch, &schemes->cors_enabled_schemes);
  }
  schemes->service_worker_schemes.push_back("file");
  for (auto* list : {&schemes->standard_schemes, &schemes->savable_schemes, &schemes->secure_schemes,
                     &schemes->service_worker_schemes, &schemes->cors_enabled_schemes,
                     &schemes->csp_bypassing_schemes})
    list->push_back(kArchiveScheme);
  // Needs the finished list: if the switch gave "app", the list now holds both "app" and
  // "brontile-archive", and both are registered.
  for (const std::string& scheme : schemes->standard_schemes) AddStandardScheme(scheme);
}

void EngineClient::AddDocumentViewerPlugin(std::vector<engine::PluginRegistration>* plugins) {
  engine::PluginRegistration viewer;
  viewer.is_internal = true;
  viewer.is_out_of_process = true;
  viewer.name = base::Utf8ToUtf16(kDocumentViewerName);
  viewer.description = base::Utf8ToUtf16(kDocumentViewerDescription);
  viewer.path = base::FilePath(kDocumentViewerPath);
  // Reuses the description, so that must be set first.
  viewer.mime_types.emplace_back(kDocumentViewerMimeType, "pdf", viewer.description);
  plugins->push_back(viewer);
}

std::u16string EngineClient::GetLocalizedResourceString(int32_t message_id) {
  if (!engine::ResourceBundle::HasSharedInstance()) return {};
  return base::Utf8ToUtf16(engine::ResourceBundle::GetSharedInstance().GetRawDataResource(message_id));
}

// The same bytes come back for every scale_factor, which is not consulted.
std::string_view EngineClient::GetResourceData(int32_t resource_id, float scale_factor) {
  if (!engine::ResourceBundle::HasSharedInstance()) return {};
  return engine::ResourceBundle::GetSharedInstance().GetRawDataResource(resource_id);
}

void EngineClient::RegisterUrlLoaders(engine::UrlLoaderRegistry* registry) {
  // The path is asked for whenever the callback runs, not fixed at registration.
  RegisterAppUrlLoaders(registry, base::BindRepeating([] { return std::filesystem::path(GetAppObject().app_path().value()); }));
}

}  // namespace runtime
