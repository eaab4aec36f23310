/*
 * Holds the process-wide extension state (the two client pointers, the release channel, the
 * built-in manifests, the file task runner) and the bodies of the small per-context services. The
 * embedder sets its clients and adds providers to them; feature tables are then filled from the
 * providers on first request, and ExtensionSystem::Get() reaches a context's system through the
 * browser client's factory. Manifests and feature tables are guarded by mutexes and the channel is
 * atomic, while the client pointers have no lock.
 */
#include "engine/browser/extensions/extension_system.h"

#include <atomic>
#include <mutex>

#include "base/logging.h"
#include "base/task/thread_pool.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/api_delegates.h"
#include "engine/browser/extensions/dynamic_scripts.h"
#include "engine/browser/extensions/extension_prefs.h"

namespace engine::extensions {
namespace {

// Neither pointer owns its client: setting another one deletes nothing, and the embedder must keep
// the client alive while it is set.
ExtensionsClient* g_extensions_client = nullptr;
ExtensionsBrowserClient* g_extensions_browser_client = nullptr;

std::mutex& ComponentManifestLock() {
  static std::mutex lock;
  return lock;
}
// Use the map only while holding ComponentManifestLock(). It is never destroyed, so it stays
// usable during process exit.
std::map<std::string, std::string>& ComponentManifests() {
  static auto* manifests = new std::map<std::string, std::string>();
  return *manifests;
}

// Keeps the context's registry made with its services.
class RegistryService : public ContextService {};

}  // namespace

void ErrorConsole::ReportError(const std::string& extension_id, const std::string& text) {
  LOG(WARNING) << "Extension " << extension_id << ": " << text;
  std::vector<std::string>& errors = errors_[extension_id];
  // Testing for equality is enough because each call adds one entry. With 100 kept, the next
  // report drops the oldest, leaving the 2nd to the 101st.
  if (errors.size() == kMaxErrorsPerExtension) errors.erase(errors.begin());
  errors.push_back(text);
}

std::vector<std::string> ErrorConsole::GetErrors(const std::string& extension_id) const {
  auto found = errors_.find(extension_id);
  return found == errors_.end() ? std::vector<std::string>() : found->second;
}

int CallCounter::Calls(const std::string& extension_id, const std::string& function) const {
  auto extension = counts_.find(extension_id);
  if (extension == counts_.end()) return 0;
  auto count = extension->second.find(function);
  return count == extension->second.end() ? 0 : count->second;
}

void EventListenerMap::AddListener(const std::string& event, const std::string& extension_id, int process_id) {
  // A pair is held once however often it is added, so one RemoveListener() undoes repeated adds.
  listeners_[event].emplace(extension_id, process_id);
}

void EventListenerMap::RemoveListener(const std::string& event, const std::string& extension_id, int process_id) {
  auto found = listeners_.find(event);
  if (found == listeners_.end()) return;
  found->second.erase({extension_id, process_id});
  if (found->second.empty()) listeners_.erase(found);
}

void EventListenerMap::RemoveListenersForProcess(int process_id) {
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    std::erase_if(it->second, [&](const std::pair<std::string, int>& item) { return item.second == process_id; });
    // Erasing invalidates the iterator, so the loop steps either to what erase() returns or to the
    // next event. Events left without listeners are dropped, as in RemoveListener().
    it = it->second.empty() ? listeners_.erase(it) : std::next(it);
  }
}

std::set<std::pair<std::string, int>> EventListenerMap::Listeners(const std::string& event) const {
  auto found = listeners_.find(event);
  return found == listeners_.end() ? std::set<std::pair<std::string, int>>() : found->second;
}

ExtensionSystem* ExtensionSystem::Get(BrowserContext* context) {
  ExtensionsBrowserClient* client = GetExtensionsBrowserClient();
  ContextServiceFactory* factory = client ? client->GetExtensionSystemFactory() : nullptr;
  // The cast relies on the client's factory building nothing but ExtensionSystem objects.
  return factory ? static_cast<ExtensionSystem*>(factory->GetServiceForContext(context, true)) : nullptr;
}

ExtensionsClient::ExtensionsClient() = default;
ExtensionsClient::~ExtensionsClient() = default;

void ExtensionsClient::AddApiProvider(std::unique_ptr<ExtensionsApiProvider> provider) {
  providers_.push_back(std::move(provider));
  std::lock_guard<std::mutex> hold(features_lock_);
  // Dropping the tables makes the next GetFeatureProvider() fill them again with the new provider
  // included. Table pointers handed out earlier dangle from here on, so add providers before
  // keeping one.
  for (std::unique_ptr<FeatureProvider>& table : features_) table.reset();
}

const FeatureProvider* ExtensionsClient::GetFeatureProvider(FeatureKind kind) const {
  const size_t index = static_cast<size_t>(kind);
  // A kind outside the three tables gives null instead of an out-of-range access.
  if (index >= features_.size()) return nullptr;
  // Held while the table is filled, so threads that ask at the same time share one complete table.
  // The mutex is not recursive: a provider must not call GetFeatureProvider() on this client from
  // its Add...Features().
  std::lock_guard<std::mutex> hold(features_lock_);
  std::unique_ptr<FeatureProvider>& table = features_[index];
  if (!table) {
    table = std::make_unique<FeatureProvider>();
    for (const auto& provider : providers_) {
      switch (kind) {
        case FeatureKind::kApi:
          provider->AddApiFeatures(table.get());
          break;
        case FeatureKind::kManifest:
          provider->AddManifestFeatures(table.get());
          break;
        case FeatureKind::kPermission:
          provider->AddPermissionFeatures(table.get());
          break;
      }
    }
  }
  return table.get();
}

bool ExtensionsClient::IsApiSchemaGenerated(std::string_view name) const {
  for (const auto& provider : providers_)
    if (provider->IsApiSchemaGenerated(name)) return true;
  return false;
}

// The first provider that claims the name answers and later ones are not asked. The view does not
// own its text, so it must not outlive the storage the provider returned it from.
std::string_view ExtensionsClient::GetApiSchema(std::string_view name) const {
  for (const auto& provider : providers_)
    if (provider->IsApiSchemaGenerated(name)) return provider->GetApiSchema(name);
  return {};
}

void ExtensionsClient::RegisterProviderPermissions(PermissionsRegistry* registry) const {
  for (const auto& provider : providers_) provider->RegisterPermissions(registry);
}

void ExtensionsClient::RegisterProviderManifestHandlers() const {
  for (const auto& provider : providers_) provider->RegisterManifestHandlers();
}

bool ExtensionsClient::IsScriptableScheme(const std::string& scheme) const {
  // The comparison is exact, so "HTTP" does not match; pass schemes in lower case.
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ftp";
}

std::unique_ptr<RuntimeApiDelegate> ExtensionsBrowserClient::CreateRuntimeApiDelegate(BrowserContext* context) {
  return nullptr;
}

ExtensionsBrowserClient::~ExtensionsBrowserClient() = default;

std::unique_ptr<ExtensionHostDelegate> ExtensionsBrowserClient::CreateExtensionHostDelegate() { return nullptr; }

void ExtensionsBrowserClient::AddBrowserApiProvider(std::unique_ptr<ExtensionsBrowserApiProvider> provider) {
  browser_api_providers_.push_back(std::move(provider));
}

void ExtensionsBrowserClient::RegisterExtensionFunctions(ExtensionFunctionRegistry* registry) const {
  // The function registry lets a second factory under one name replace the first, so here the last
  // provider wins, whereas in GetApiSchema() the first does.
  for (const auto& provider : browser_api_providers_) provider->RegisterExtensionFunctions(registry);
}

namespace {

class CoreBrowserApiProvider : public ExtensionsBrowserApiProvider {
 public:
  void RegisterExtensionFunctions(ExtensionFunctionRegistry* registry) override {}
};

std::atomic<int32_t> g_current_channel{0};

}  // namespace

std::unique_ptr<ExtensionsBrowserApiProvider> CreateCoreExtensionsBrowserApiProvider() {
  return std::make_unique<CoreBrowserApiProvider>();
}

void SetCurrentChannel(int32_t channel) { g_current_channel.store(channel); }
int32_t GetCurrentChannel() { return g_current_channel.load(); }

void SetExtensionsClient(ExtensionsClient* client) { g_extensions_client = client; }
ExtensionsClient* GetExtensionsClient() { return g_extensions_client; }
void SetExtensionsBrowserClient(ExtensionsBrowserClient* client) { g_extensions_browser_client = client; }
ExtensionsBrowserClient* GetExtensionsBrowserClient() { return g_extensions_browser_client; }

ExtensionRegistryFactory* ExtensionRegistryFactory::GetInstance() {
  static ExtensionRegistryFactory* instance = new ExtensionRegistryFactory();
  return instance;
}

ExtensionRegistryFactory::ExtensionRegistryFactory()
    : ContextServiceFactory("ExtensionRegistry", ContextServiceManager::GetInstance()) {}

std::unique_ptr<ContextService> ExtensionRegistryFactory::BuildServiceInstanceFor(BrowserContext* context) const {
  ExtensionRegistry::CreateForContext(context);
  return std::make_unique<RegistryService>();
}

void EnsureEngineExtensionFactories(ExtensionsBrowserClient* client) {
  // The first GetInstance() constructs the factory, which passes the ContextServiceManager to its
  // base; later calls find the statics already made, so repeating this changes nothing.
  ExtensionPrefsFactory::GetInstance();
  ExtensionRegistryFactory::GetInstance();
  DynamicScriptStoresFactory::GetInstance();
  GetExtensionFileTaskRunner();
}

std::shared_ptr<base::SequencedTaskRunner> GetExtensionFileTaskRunner() {
  // The heap-held pointer is never freed, so one reference to the runner lasts as long as the
  // process. Callers get copies that share the same sequence.
  static auto* runner =
      new std::shared_ptr<base::SequencedTaskRunner>(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner());
  return *runner;
}

std::string GetComponentExtensionManifest(const std::string& name) {
  std::lock_guard<std::mutex> hold(ComponentManifestLock());
  auto found = ComponentManifests().find(name);
  // Copied under the lock, so a later SetComponentExtensionManifest() cannot change the text a
  // caller holds.
  return found == ComponentManifests().end() ? std::string() : found->second;
}

void SetComponentExtensionManifest(const std::string& name, std::string manifest_text) {
  std::lock_guard<std::mutex> hold(ComponentManifestLock());
  // Empty text removes the name, so no stored manifest is ever empty and an empty answer from the
  // getter means there is none.
  if (manifest_text.empty())
    ComponentManifests().erase(name);
  else
    ComponentManifests()[name] = std::move(manifest_text);
}

}  // namespace engine::extensions
