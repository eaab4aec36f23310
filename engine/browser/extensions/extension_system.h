// The extension system of one browser context, as the engine reaches it, and the process-wide
// pieces around it: the embedder's two extension clients, the sequence extension files are read
// on, the manifests of extensions built into the program, and the small services an extension
// system owns. The embedder derives its extension system from ExtensionSystem and makes it through
// a per-context service factory that the browser client names. UI thread unless noted.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_SYSTEM_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_SYSTEM_H_

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/task/task_runner.h"
#include "engine/browser/extensions/api_provider.h"
#include "engine/browser/extensions/context_services.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/features.h"

namespace engine {
class BrowserContext;
}

namespace engine::extensions {

class ComponentExtensionResourceManager;
class ExtensionFunctionRegistry;
class ExtensionHostDelegate;
class RuntimeApiDelegate;

// Extensions that go together with another (none here are).
using ExtensionSet = std::vector<std::shared_ptr<const Extension>>;

// Whether the embedder lets extensions load and be changed.
class ManagementPolicy {
 public:
  virtual ~ManagementPolicy() = default;
  virtual bool UserMayLoad(const Extension& extension, std::string* error) const { return true; }
  virtual bool UserMayModifySettings(const Extension& extension, std::string* error) const { return true; }
};

// Where a context's extensions keep their stored state: one folder per extension under the
// context's directory. Shared by its users.
class ValueStoreFactory : public base::RefCountedThreadSafe<ValueStoreFactory> {
 public:
  explicit ValueStoreFactory(base::FilePath context_path) : root_(context_path.Append("Extension State")) {}
  const base::FilePath& root() const { return root_; }
  base::FilePath PathFor(const std::string& extension_id) const { return root_.Append(extension_id); }

 private:
  friend class base::RefCountedThreadSafe<ValueStoreFactory>;
  ~ValueStoreFactory() = default;
  base::FilePath root_;
};

// The errors an extension gave while loading or running, per extension id, newest last, at most
// kMaxErrorsPerExtension each; every one is logged too.
class ErrorConsole {
 public:
  static constexpr size_t kMaxErrorsPerExtension = 100;
  explicit ErrorConsole(BrowserContext* context) : context_(context) {}
  void ReportError(const std::string& extension_id, const std::string& text);
  std::vector<std::string> GetErrors(const std::string& extension_id) const;
  BrowserContext* context() const { return context_; }

 private:
  BrowserContext* context_;
  std::map<std::string, std::vector<std::string>> errors_;
};

// Per-extension counters of calls made, by function name (what a quota would be decided on).
class CallCounter {
 public:
  void Count(const std::string& extension_id, const std::string& function) { ++counts_[extension_id][function]; }
  int Calls(const std::string& extension_id, const std::string& function) const;
  void Forget(const std::string& extension_id) { counts_.erase(extension_id); }

 private:
  std::map<std::string, std::map<std::string, int>> counts_;
};

// Which renderer processes listen to which events of which extensions, for one context.
class EventListenerMap {
 public:
  explicit EventListenerMap(BrowserContext* context) : context_(context) {}
  void AddListener(const std::string& event, const std::string& extension_id, int process_id);
  void RemoveListener(const std::string& event, const std::string& extension_id, int process_id);
  void RemoveListenersForProcess(int process_id);
  // The {extension, process} pairs that listen to `event`.
  std::set<std::pair<std::string, int>> Listeners(const std::string& event) const;
  BrowserContext* context() const { return context_; }

 private:
  BrowserContext* context_;
  std::map<std::string, std::set<std::pair<std::string, int>>> listeners_;
};

// The scripts extensions register at run time are in dynamic_scripts.h.

class ExtensionSystem : public ContextService {
 public:
  // The context's extension system through the browser client's factory; null without one.
  static ExtensionSystem* Get(BrowserContext* context);

  // Makes the services; `extensions_enabled` says whether the context may run extensions.
  virtual void InitForRegularProfile(bool extensions_enabled) = 0;
  // The context has finished its own set-up.
  virtual void FinishInitialization() = 0;
  virtual bool IsReady() const = 0;
  virtual ManagementPolicy* management_policy() = 0;
  virtual CallCounter* call_counter() = 0;
  virtual base::RefPtr<ValueStoreFactory> store_factory() = 0;
  virtual ExtensionSet GetDependentExtensions(const Extension& extension) = 0;
  // Installs the update that was unpacked into `temp_dir`; `reply` runs once with whether it was.
  virtual void InstallUpdate(const std::string& extension_id, const std::string& public_key,
                             const base::FilePath& temp_dir, bool install_immediately,
                             base::BoundCallback<void(bool)> reply) = 0;
};

// The process's extension client: what renderers and the browser both ask about extensions, and
// the interface providers (in the order added) it reaches the schemas, permissions and manifest
// handlers through.
class ExtensionsClient {
 public:
  ExtensionsClient();
  virtual ~ExtensionsClient();
  virtual std::string GetExtensionScheme() const { return kExtensionUrlScheme; }
  // Whether a URL with this scheme may be scripted by extensions.
  virtual bool IsScriptableScheme(const std::string& scheme) const;

  void AddApiProvider(std::unique_ptr<ExtensionsApiProvider> provider);
  const std::vector<std::unique_ptr<ExtensionsApiProvider>>& api_providers() const { return providers_; }
  // The first provider's answer that has one.
  bool IsApiSchemaGenerated(std::string_view name) const;
  std::string_view GetApiSchema(std::string_view name) const;
  // Every provider's permissions, then manifest handlers, in provider order.
  void RegisterProviderPermissions(PermissionsRegistry* registry) const;
  void RegisterProviderManifestHandlers() const;
  // The table of a kind, filled by every provider in order on first use (again after a provider
  // is added). Any thread.
  const FeatureProvider* GetFeatureProvider(FeatureKind kind) const;

 private:
  std::vector<std::unique_ptr<ExtensionsApiProvider>> providers_;
  mutable std::mutex features_lock_;
  mutable std::array<std::unique_ptr<FeatureProvider>, 3> features_;
};
void SetExtensionsClient(ExtensionsClient* client);
ExtensionsClient* GetExtensionsClient();

// What a browser-side interface provider contributes: the calls of its interfaces.
class ExtensionsBrowserApiProvider {
 public:
  virtual ~ExtensionsBrowserApiProvider() = default;
  virtual void RegisterExtensionFunctions(ExtensionFunctionRegistry* registry) = 0;
};
// The engine's own browser-side provider: the engine answers no calls itself yet, so it registers
// none.
std::unique_ptr<ExtensionsBrowserApiProvider> CreateCoreExtensionsBrowserApiProvider();

// Where the extensions of the program come from, kept for an updater; the engine's empty cache
// keeps none.
class ExtensionCache {
 public:
  virtual ~ExtensionCache() = default;
  // The kept package of the extension at that version; false when none is kept.
  virtual bool GetExtension(const std::string& id, const std::string& expected_hash, base::FilePath* file_path) = 0;
  virtual void PutExtension(const std::string& id, const std::string& expected_hash, const base::FilePath& file_path,
                            const std::string& version) = 0;
};
class EmptyExtensionCache : public ExtensionCache {
 public:
  bool GetExtension(const std::string& id, const std::string& expected_hash, base::FilePath* file_path) override {
    return false;
  }
  void PutExtension(const std::string& id, const std::string& expected_hash, const base::FilePath& file_path,
                    const std::string& version) override {}
};

// The release channel features may be restricted to (0: the stable one, the default).
void SetCurrentChannel(int32_t channel);
int32_t GetCurrentChannel();

// The embedder's answers to the browser side of the extension layer. It keeps its browser-side
// interface providers in the order added.
class ExtensionsBrowserClient {
 public:
  virtual ~ExtensionsBrowserClient();
  // The factory that makes each context's ExtensionSystem.
  virtual ContextServiceFactory* GetExtensionSystemFactory() = 0;
  virtual std::string GetApplicationLocale() = 0;
  virtual bool IsShuttingDown() = 0;
  // The runtime interface's delegate for a context; owned by the caller. None by default.
  virtual std::unique_ptr<RuntimeApiDelegate> CreateRuntimeApiDelegate(BrowserContext* context);
  // The delegate of an extension's host page; owned by the caller. None by default.
  virtual std::unique_ptr<ExtensionHostDelegate> CreateExtensionHostDelegate();
  // The index of built-in extensions' files in the resource bundle; none by default.
  virtual const ComponentExtensionResourceManager* GetComponentExtensionResourceManager() const { return nullptr; }

  void AddBrowserApiProvider(std::unique_ptr<ExtensionsBrowserApiProvider> provider);
  // Every provider's calls, in provider order.
  void RegisterExtensionFunctions(ExtensionFunctionRegistry* registry) const;

 private:
  std::vector<std::unique_ptr<ExtensionsBrowserApiProvider>> browser_api_providers_;
};
void SetExtensionsBrowserClient(ExtensionsBrowserClient* client);
ExtensionsBrowserClient* GetExtensionsBrowserClient();

// The registry of a context as a per-context service (it lives as the context's user data).
class ExtensionRegistryFactory : public ContextServiceFactory {
 public:
  static ExtensionRegistryFactory* GetInstance();

 private:
  ExtensionRegistryFactory();
  std::unique_ptr<ContextService> BuildServiceInstanceFor(BrowserContext* context) const override;
  bool ServiceIsCreatedWithContext() const override { return true; }
};

// Makes the engine's own per-context factories (preferences, registry) for `client`'s extension
// system to depend on. Idempotent.
void EnsureEngineExtensionFactories(ExtensionsBrowserClient* client);

// The one sequence extension files are read on; its tasks may block.
std::shared_ptr<base::SequencedTaskRunner> GetExtensionFileTaskRunner();

// Manifests of extensions built into the program, by name; empty when the program has none.
inline constexpr char kBuiltInViewerName[] = "viewer";
std::string GetComponentExtensionManifest(const std::string& name);
void SetComponentExtensionManifest(const std::string& name, std::string manifest_text);

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_SYSTEM_H_
