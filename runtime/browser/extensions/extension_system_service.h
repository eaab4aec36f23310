// The framework's extension system for one session context: owns the context's extension
// services and its UnpackedExtensionLoader, loads the built-in viewer for contexts kept on disk,
// and is what the session's extension methods load, reload and remove extensions through. Made by
// ExtensionSystemServiceFactory, once per context. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SYSTEM_SERVICE_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SYSTEM_SERVICE_H_

#include <memory>
#include <optional>
#include <string>

#include "base/memory/weak_reference.h"
#include "base/values/variant_value.h"
#include "engine/browser/extensions/extension_system.h"
#include "runtime/browser/extensions/extension_background_hosts.h"
#include "runtime/browser/extensions/unpacked_extension_loader.h"

namespace runtime {

// The built-in viewer's folder under the resources directory.
inline constexpr char kBuiltInViewerFolder[] = "vwr";
// The path key of the resources directory.
inline constexpr int kResourcesDirKey = 1006;

class ExtensionSystemService : public engine::extensions::ExtensionSystem {
 public:
  explicit ExtensionSystemService(engine::BrowserContext* context);
  ExtensionSystemService(const ExtensionSystemService&) = delete;
  ExtensionSystemService& operator=(const ExtensionSystemService&) = delete;
  ~ExtensionSystemService() override;

  // engine::extensions::ExtensionSystem:
  void InitForRegularProfile(bool extensions_enabled) override;
  void FinishInitialization() override { ready_ = true; }
  bool IsReady() const override { return ready_; }
  engine::extensions::ManagementPolicy* management_policy() override { return policy_.get(); }
  engine::extensions::CallCounter* call_counter() override { return call_counter_.get(); }
  base::RefPtr<engine::extensions::ValueStoreFactory> store_factory() override { return store_factory_; }
  engine::extensions::ExtensionSet GetDependentExtensions(const engine::extensions::Extension& extension) override {
    return {};
  }
  void InstallUpdate(const std::string& extension_id, const std::string& public_key, const base::FilePath& temp_dir,
                     bool install_immediately, base::BoundCallback<void(bool)> reply) override;
  void Shutdown() override;

  void LoadExtension(const base::FilePath& directory, int load_flags, UnpackedExtensionLoader::LoadCallback completion);
  void ReloadExtension(const std::string& extension_id);
  void RemoveExtension(const std::string& extension_id);

  // Null before InitForRegularProfile and after Shutdown.
  UnpackedExtensionLoader* loader() const { return loader_.get(); }
  ExtensionBackgroundHosts* background_hosts() const { return background_hosts_.get(); }
  engine::extensions::ErrorConsole* error_console() const { return error_console_.get(); }
  engine::extensions::EventListenerMap* event_listeners() const { return event_listeners_.get(); }
  engine::BrowserContext* context() const { return context_; }
  base::WeakReference<ExtensionSystemService> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  void LoadBuiltInExtension();

  engine::BrowserContext* context_;
  std::unique_ptr<engine::extensions::ErrorConsole> error_console_;
  std::unique_ptr<engine::extensions::CallCounter> call_counter_;
  std::unique_ptr<engine::extensions::EventListenerMap> event_listeners_;
  std::unique_ptr<engine::extensions::ManagementPolicy> policy_;
  std::unique_ptr<UnpackedExtensionLoader> loader_;
  std::unique_ptr<ExtensionBackgroundHosts> background_hosts_;
  base::RefPtr<engine::extensions::ValueStoreFactory> store_factory_;
  bool ready_ = false;
  base::WeakReferenceFactory<ExtensionSystemService> weak_factory_{this};
};

class ExtensionSystemServiceFactory : public engine::ContextServiceFactory {
 public:
  // Made on first request, deleted at exit.
  static ExtensionSystemServiceFactory* GetInstance();
  // The context's service, made when missing; null for a context whose services are gone.
  static ExtensionSystemService* GetForContext(engine::BrowserContext* context);

  ExtensionSystemServiceFactory();
  ~ExtensionSystemServiceFactory() override;

 private:
  std::unique_ptr<engine::ContextService> BuildServiceInstanceFor(engine::BrowserContext* context) const override;
};

// The engine's factories, then ours. Run once by the start-up stages.
void EnsureExtensionServiceFactories(engine::extensions::ExtensionsBrowserClient* client);

// A built-in extension's manifest text as a dictionary; nullopt (logged) when it is not one.
std::optional<base::VariantValue::Dict> ParseComponentManifest(const std::string& manifest_text);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_SYSTEM_SERVICE_H_
