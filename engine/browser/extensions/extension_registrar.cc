/*
 * Moves extensions in and out of the registry's enabled and disabled sets and tells observers in
 * step: an extension leaves the enabled set before its unload is told and enters it before its
 * load is told. The preferences choose the set on adding; disabled extensions come and go without
 * notice.
 */
#include "engine/browser/extensions/extension_registrar.h"

#include "base/logging.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/dynamic_scripts.h"
#include "engine/browser/extensions/extension_prefs.h"
#include "engine/browser/extensions/manifest_keys.h"

namespace engine::extensions {
namespace {

void NotifyUnloaded(ExtensionRegistry* registry, std::shared_ptr<const Extension> extension, int reason) {
  ExtensionInfo info = ExtensionInfoOf(extension);
  info.unload_reason = reason;
  registry->NotifyUnloaded(info);
}

}  // namespace

ExtensionRegistrar::ExtensionRegistrar(BrowserContext* context, Delegate* delegate)
    : context_(context), delegate_(delegate), registry_(ExtensionRegistry::CreateForContext(context)) {}

ExtensionRegistrar::~ExtensionRegistrar() = default;

void ExtensionRegistrar::AddExtension(std::shared_ptr<const Extension> extension) {
  CHECK(extension);
  std::shared_ptr<const Extension> old = registry_->GetInstalledExtension(extension->id());
  // Called before anything changes, so the old record is still in the registry, and before the
  // preferences are read below, so a change the delegate makes to them counts.
  delegate_->PreAddExtension(*extension, old.get());
  if (old) {
    if (registry_->RemoveEnabledExtension(old->id())) NotifyUnloaded(registry_, old, kUnloadUpdate);
    registry_->RemoveDisabledExtension(old->id());
  }
  ExtensionPrefs* prefs = ExtensionPrefs::Get(context_);
  if (prefs && prefs->IsExtensionDisabled(extension->id())) {
    registry_->AddDisabledExtension(std::move(extension));
    return;
  }
  // Taken first because the move below leaves `extension` null.
  const ExtensionInfo info = ExtensionInfoOf(extension);
  registry_->AddEnabledExtension(std::move(extension));
  registry_->NotifyLoaded(info);
  registry_->NotifyReady(info);
}

bool ExtensionRegistrar::RemoveExtension(const std::string& extension_id, int reason) {
  if (std::shared_ptr<const Extension> enabled = registry_->RemoveEnabledExtension(extension_id)) {
    NotifyUnloaded(registry_, enabled, reason);
  } else if (!registry_->RemoveDisabledExtension(extension_id)) {
    return false;
  }
  // Other reasons keep the preferences, so a later AddExtension() finds the same disabled state.
  if (reason == kUnloadUninstall) {
    // Its dynamic scripts go with it, kept ones too.
    if (DynamicScriptStores* stores = DynamicScriptStores::Get(context_)) stores->Forget(extension_id);
    if (ExtensionPrefs* prefs = ExtensionPrefs::Get(context_)) prefs->DeleteExtensionPrefs(extension_id);
  }
  return true;
}

bool ExtensionRegistrar::ReloadExtension(const std::string& extension_id, LoadErrorBehavior load_error_behavior) {
  std::shared_ptr<const Extension> extension = registry_->GetInstalledExtension(extension_id);
  if (!extension) return false;
  const base::FilePath path = extension->path();
  if (registry_->RemoveEnabledExtension(extension_id)) {
    // Disabled until the reload adds it again (which takes this reason away).
    if (ExtensionPrefs* prefs = ExtensionPrefs::Get(context_)) prefs->AddDisableReason(extension_id, kDisableReload);
    // Told after the reason is stored, so observers that read the preferences find the extension
    // disabled.
    NotifyUnloaded(registry_, extension, kUnloadDisable);
  }
  registry_->RemoveDisabledExtension(extension_id);
  // The id is in neither set until the delegate adds it again. The true below means the reload was
  // handed over, not that it succeeded.
  delegate_->LoadExtensionForReload(extension_id, path, load_error_behavior);
  return true;
}

}  // namespace engine::extensions
