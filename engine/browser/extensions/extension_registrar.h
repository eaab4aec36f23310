// Adds extensions to a context's registry and takes them out again, telling the registry's
// observers; reloads one by asking its delegate to load the extension's directory again. UI
// thread only.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_REGISTRAR_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_REGISTRAR_H_

#include <memory>
#include <string>

#include "base/files/file_path.h"
#include "engine/browser/extensions/extension.h"

namespace engine {
class BrowserContext;
class ExtensionRegistry;
}  // namespace engine

namespace engine::extensions {

// What a failed reload does with its error.
enum LoadErrorBehavior : int { kLoadErrorQuiet = 0, kLoadErrorNoisy = 1 };

class ExtensionRegistrar {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Before `extension` goes into the registry; `old_extension` is the one it replaces, if any.
    virtual void PreAddExtension(const Extension& extension, const Extension* old_extension) = 0;
    // Load the extension's directory again and add the result.
    virtual void LoadExtensionForReload(const std::string& extension_id, const base::FilePath& path,
                                        LoadErrorBehavior load_error_behavior) = 0;
  };

  ExtensionRegistrar(BrowserContext* context, Delegate* delegate);
  ExtensionRegistrar(const ExtensionRegistrar&) = delete;
  ExtensionRegistrar& operator=(const ExtensionRegistrar&) = delete;
  ~ExtensionRegistrar();

  // Enabled unless the context's preferences keep it disabled; a record of the same id is replaced
  // (and its unload told with reason kUnloadUpdate).
  void AddExtension(std::shared_ptr<const Extension> extension);
  // Unloads (observers told with `reason`) and forgets it; false when the registry had none.
  bool RemoveExtension(const std::string& extension_id, int reason);
  // Unloads the enabled extension and has the delegate load its directory again; false when the
  // registry has no such extension.
  bool ReloadExtension(const std::string& extension_id, LoadErrorBehavior load_error_behavior);

  ExtensionRegistry* registry() const { return registry_; }

 private:
  BrowserContext* const context_;
  Delegate* const delegate_;
  ExtensionRegistry* const registry_;
};

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_REGISTRAR_H_
