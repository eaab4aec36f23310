#include "runtime/browser/extensions/extension_system_service.h"

#include <filesystem>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/extensions/extension_prefs.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "runtime/renderer/viewer_frame_delegate.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

constexpr char kExtensionSystemServiceName[] = "ExtensionSystemService";
constexpr char kBadComponentManifestText[] = "Built-in manifest is not an object.";

// Whether `path` lies strictly inside `root`, with no ".." on the way.
bool IsStrictlyInside(const base::FilePath& path, const base::FilePath& root) {
  const std::filesystem::path candidate = path.ToStd().lexically_normal();
  const std::filesystem::path base = root.ToStd().lexically_normal();
  if (!candidate.is_absolute() || !base.is_absolute()) return false;
  auto c = candidate.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++c) {
    if (b->empty()) continue;  // the trailing separator
    if (c == candidate.end() || *c != *b) return false;
  }
  for (; c != candidate.end(); ++c)
    if (!c->empty() && *c != "." ) return true;
  return false;
}

}  // namespace

ExtensionSystemService::ExtensionSystemService(engine::BrowserContext* context)
    : context_(context), store_factory_(base::MakeRefCounted<ext::ValueStoreFactory>(context->path())) {}

ExtensionSystemService::~ExtensionSystemService() {
  weak_factory_.InvalidateWeakReferences();
  store_factory_.reset();
  background_hosts_.reset();
  loader_.reset();
  policy_.reset();
  event_listeners_.reset();
  call_counter_.reset();
  error_console_.reset();
}

void ExtensionSystemService::InitForRegularProfile(bool extensions_enabled) {
  error_console_ = std::make_unique<ext::ErrorConsole>(context_);
  call_counter_ = std::make_unique<ext::CallCounter>();
  event_listeners_ = std::make_unique<ext::EventListenerMap>(context_);
  loader_ = std::make_unique<UnpackedExtensionLoader>(context_);
  // The background workers of the extensions the context enables from now on.
  background_hosts_ = std::make_unique<ExtensionBackgroundHosts>(context_);
  if (!context_->IsOffTheRecord()) LoadBuiltInExtension();
  policy_ = std::make_unique<ext::ManagementPolicy>();
}

void ExtensionSystemService::LoadBuiltInExtension() {
  const std::string manifest_text = ext::GetComponentExtensionManifest(ext::kBuiltInViewerName);
  // A program built without the viewer has nothing to load.
  if (manifest_text.empty()) return;
  std::optional<base::VariantValue::Dict> manifest = ParseComponentManifest(manifest_text);
  if (!manifest) return;
  base::FilePath resources;
  CHECK(base::PathService::Get(kResourcesDirKey, &resources)) << "the resources directory is unknown";
  std::string error;
  std::shared_ptr<const ext::Extension> extension =
      ext::Extension::CreateWithId(resources.Append(kBuiltInViewerFolder), ext::kComponentLocation,
                                   std::move(*manifest), ext::kRequireKey, kBuiltInViewerExtensionId, &error);
  if (!extension) return;
  loader_->registrar()->AddExtension(std::move(extension));
}

void ExtensionSystemService::InstallUpdate(const std::string& extension_id, const std::string& public_key,
                                           const base::FilePath& temp_dir, bool install_immediately,
                                           base::BoundCallback<void(bool)> reply) {
  LOG(ERROR) << "Extension updates are not installed here (" << extension_id << ")";
  // Only an unpacked update under our temporary directory is ours to delete.
  if (IsStrictlyInside(temp_dir, base::GetTempDir()))
    base::DeletePathRecursively(temp_dir);
  else
    LOG(ERROR) << "Refusing to delete " << temp_dir.value() << ": it is not under the temporary directory";
  if (reply) std::move(reply).Run(false);
}

void ExtensionSystemService::Shutdown() {
  background_hosts_.reset();
  loader_.reset();
}

void ExtensionSystemService::LoadExtension(const base::FilePath& directory, int load_flags,
                                           UnpackedExtensionLoader::LoadCallback completion) {
  if (!loader_) {
    std::move(completion).Run(nullptr, "The session's extension system has shut down.");
    return;
  }
  loader_->LoadExtension(directory, load_flags, std::move(completion));
}

void ExtensionSystemService::ReloadExtension(const std::string& extension_id) {
  if (loader_) loader_->ReloadExtension(extension_id);
}

void ExtensionSystemService::RemoveExtension(const std::string& extension_id) {
  if (loader_) loader_->UnloadExtension(extension_id, ext::kUnloadUninstall);
}

ExtensionSystemServiceFactory* ExtensionSystemServiceFactory::GetInstance() {
  static ExtensionSystemServiceFactory instance;
  return &instance;
}

ExtensionSystemService* ExtensionSystemServiceFactory::GetForContext(engine::BrowserContext* context) {
  return static_cast<ExtensionSystemService*>(GetInstance()->GetServiceForContext(context, true));
}

ExtensionSystemServiceFactory::ExtensionSystemServiceFactory()
    : engine::ContextServiceFactory(kExtensionSystemServiceName, engine::ContextServiceManager::GetInstance()) {
  DependsOn(ext::ExtensionPrefsFactory::GetInstance());
  DependsOn(ext::ExtensionRegistryFactory::GetInstance());
}

ExtensionSystemServiceFactory::~ExtensionSystemServiceFactory() = default;

std::unique_ptr<engine::ContextService> ExtensionSystemServiceFactory::BuildServiceInstanceFor(
    engine::BrowserContext* context) const {
  return std::make_unique<ExtensionSystemService>(context);
}

void EnsureExtensionServiceFactories(ext::ExtensionsBrowserClient* client) {
  ext::EnsureEngineExtensionFactories(client);
  ExtensionSystemServiceFactory::GetInstance();
}

std::optional<base::VariantValue::Dict> ParseComponentManifest(const std::string& manifest_text) {
  std::string error;
  std::optional<base::VariantValue::Dict> manifest = ext::ParseManifestText(manifest_text, &error);
  if (!manifest) LOG(ERROR) << kBadComponentManifestText;
  return manifest;
}

}  // namespace runtime
