// Loads extensions from directories on disk for one session context: reads the directory on the
// extension file sequence, then, back on the UI thread, adds the extension to the context's
// registrar, records its install time, reads back the dynamic content scripts the extension kept
// (their files checked on the file sequence) and answers with the extension or an error text. Also the
// registrar's delegate for reloads. One per ExtensionSystemService; replies that arrive after it
// is gone are dropped.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_UNPACKED_EXTENSION_LOADER_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_UNPACKED_EXTENSION_LOADER_H_

#include <memory>
#include <string>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/extension_registrar.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

using engine::extensions::Extension;

// The folder of an extension's directory that earlier loads left behind (verified contents and
// the like); it is cleared before each load.
inline constexpr char kExtensionMetadataFolder[] = "_metadata";
// The flags a reload loads with.
inline constexpr int kReloadLoadFlags = 32;

struct ExtensionLoadResult {
  std::shared_ptr<const Extension> extension;
  // The error when there is no extension, otherwise the warnings (possibly empty).
  std::string text;
};

// Reads the extension in `directory` (may block). Warnings about unrecognised manifest keys are
// logged, not returned.
ExtensionLoadResult LoadUnpackedExtension(const base::FilePath& directory, int load_flags);

class UnpackedExtensionLoader : public engine::extensions::ExtensionRegistrar::Delegate {
 public:
  using LoadCallback = base::BoundCallback<void(std::shared_ptr<const Extension>, std::string)>;

  explicit UnpackedExtensionLoader(engine::BrowserContext* context);
  UnpackedExtensionLoader(const UnpackedExtensionLoader&) = delete;
  UnpackedExtensionLoader& operator=(const UnpackedExtensionLoader&) = delete;
  ~UnpackedExtensionLoader() override;

  // `completion` runs later on this thread, unless the loader is gone by then.
  void LoadExtension(const base::FilePath& directory, int load_flags, LoadCallback completion);
  void ReloadExtension(const std::string& extension_id);
  void UnloadExtension(const std::string& extension_id, int reason);

  engine::extensions::ExtensionRegistrar* registrar() { return &registrar_; }
  bool did_schedule_reload() const { return did_schedule_reload_; }

  // engine::extensions::ExtensionRegistrar::Delegate:
  void PreAddExtension(const Extension& extension, const Extension* old_extension) override;
  void LoadExtensionForReload(const std::string& extension_id, const base::FilePath& path,
                              engine::extensions::LoadErrorBehavior load_error_behavior) override;

 private:
  static void FinishExtensionLoad(base::WeakReference<UnpackedExtensionLoader> loader, LoadCallback completion,
                                  ExtensionLoadResult result);
  void OnReloadLoaded(const std::string& old_extension_id, ExtensionLoadResult result);
  // The first load of the extension in this session brings back its kept dynamic scripts; `done`
  // runs once they are in (a script whose files no longer pass is dropped, logged), unless the
  // loader goes first.
  void RestoreDynamicScripts(std::shared_ptr<const Extension> extension, base::OnceClosure done);

  engine::BrowserContext* context_;
  engine::extensions::ExtensionRegistrar registrar_;
  bool did_schedule_reload_ = false;
  base::WeakReferenceFactory<UnpackedExtensionLoader> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_UNPACKED_EXTENSION_LOADER_H_
