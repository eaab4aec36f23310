/*
 * Turns a directory into a registered extension in two halves: blocking disk work in
 * LoadUnpackedExtension on the extension file sequence, then a reply on the calling thread that
 * changes the registrar, the prefs and the script stores. First loads and reloads share the disk
 * half but end differently, in FinishExtensionLoad and OnReloadLoaded. Each posted reply carries a
 * weak reference to the loader and tests it before touching any member. A load's completion runs
 * last, after the kept dynamic scripts have been dealt with.
 */
#include "runtime/browser/extensions/unpacked_extension_loader.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/time/time.h"
#include "engine/browser/extensions/dynamic_scripts.h"
#include "engine/browser/extensions/extension_prefs.h"
#include "engine/browser/extensions/extension_system.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "runtime/browser/extensions/dynamic_script_files.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

constexpr char kMissingDirectoryText[] = "Extension directory not found: ";
constexpr char kLoadFailedText[] = "Failed to load from: ";
constexpr char kLoadFailedReasonText[] = ". The reason: ";
constexpr char kWarningsPrefixText[] = "Warnings loading extension at ";
constexpr char kLogSeparator[] = ": ";
constexpr char kWarningLead[] = "\n  - ";
constexpr char kWarningEnd[] = ";";
constexpr char kWarningsSeparator[] = ":";

// Clears what earlier loads left in the metadata folder. A symlink in its place is only unlinked:
// what it points at is not the extension's to delete.
void ClearMetadataFolder(const base::FilePath& directory) {
  // symlink_status looks at the entry itself, where status would follow a link and report the type
  // of its target. The error_code overloads keep a failed removal from throwing: the load then
  // goes on with the folder as it is. An entry that is neither a link nor a directory stays.
  const std::filesystem::path metadata = directory.Append(kExtensionMetadataFolder).ToStd();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(metadata, ec);
  if (ec) return;
  if (std::filesystem::is_symlink(status)) {
    std::filesystem::remove(metadata, ec);
  } else if (std::filesystem::is_directory(status)) {
    std::filesystem::remove_all(metadata, ec);
  }
}

}  // namespace

ExtensionLoadResult LoadUnpackedExtension(const base::FilePath& directory, int load_flags) {
  const std::string display_name = directory.value();
  if (!base::DirectoryExists(directory)) return {nullptr, kMissingDirectoryText + display_name};
  // Runs after the directory is known to exist and before anything in it is read, so the load does
  // not see the old folder.
  ClearMetadataFolder(directory);
  std::string error;
  std::shared_ptr<const Extension> extension =
      ext::LoadExtension(directory, ext::kUnpackedLocation, load_flags, &error);
  // The interface providers' manifest handlers check the keys they read.
  if (extension && !ext::ManifestHandlerRegistry::Get()->ValidateExtension(*extension, &error)) extension = nullptr;
  // Both failures end here: a load that gave no extension, and a validation that failed and reset
  // the pointer. `error` holds the reason of whichever it was.
  if (!extension) return {nullptr, kLoadFailedText + display_name + kLoadFailedReasonText + error};
  if (extension->install_warnings().empty()) return {std::move(extension), std::string()};

  const std::string prefix = kWarningsPrefixText + display_name;
  std::string warnings;
  for (const ext::InstallWarning& warning : extension->install_warnings()) {
    // This kind of warning is told by its text: it must equal what UnrecognizedKeyMessage gives
    // for the same key. Any other wording goes into the returned text.
    if (warning.message == ext::UnrecognizedKeyMessage(warning.key)) {
      LOG(WARNING) << prefix << kLogSeparator << warning.message;
      continue;
    }
    warnings += kWarningLead + warning.message + kWarningEnd;
  }
  // Two warnings a and b in /x give "Warnings loading extension at /x:" and then one indented line
  // each, "- a;" and "- b;". When every warning was logged above, the text stays empty and gets no
  // prefix.
  if (!warnings.empty()) warnings = prefix + kWarningsSeparator + warnings;
  return {std::move(extension), std::move(warnings)};
}

// The registrar is handed this object as its delegate, so its reload requests come back to
// LoadExtensionForReload.
UnpackedExtensionLoader::UnpackedExtensionLoader(engine::BrowserContext* context)
    : context_(context), registrar_(context, this) {}

// Invalidated before the members go, so a reply that arrives later finds a null reference.
UnpackedExtensionLoader::~UnpackedExtensionLoader() { weak_factory_.InvalidateWeakReferences(); }

void UnpackedExtensionLoader::LoadExtension(const base::FilePath& directory, int load_flags, LoadCallback completion) {
  // FinishExtensionLoad is static and takes the weak reference as a plain argument, so it tests
  // for a vanished loader itself; `completion` is then destroyed without being run.
  ext::GetExtensionFileTaskRunner()->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(), base::BindOnce(&LoadUnpackedExtension, directory, load_flags),
      base::BindOnce(&UnpackedExtensionLoader::FinishExtensionLoad, weak_factory_.GetWeakReference(),
                     std::move(completion)));
}

void UnpackedExtensionLoader::FinishExtensionLoad(base::WeakReference<UnpackedExtensionLoader> loader,
                                                  LoadCallback completion, ExtensionLoadResult result) {
  if (!loader) return;
  if (!result.extension) {
    std::move(completion).Run(nullptr, std::move(result.text));
    return;
  }
  // The extension is registered first, then its install time is written, then its scripts come
  // back; a failed load has returned above and leaves none of these traces.
  loader->registrar_.AddExtension(result.extension);
  if (ext::ExtensionPrefs* prefs = ext::ExtensionPrefs::Get(loader->context_))
    prefs->SetInstallTime(result.extension->id(), base::Time::Now());
  // A separate pointer is taken first because `result` is moved into the closure within the next
  // call, and the order in which a call's arguments are evaluated is not fixed.
  std::shared_ptr<const Extension> extension = result.extension;
  // The lambda packs the completion and its two arguments into a closure without parameters, which
  // is what RestoreDynamicScripts can run at the end of any of its paths.
  loader->RestoreDynamicScripts(
      std::move(extension),
      base::BindOnce([](LoadCallback completion, ExtensionLoadResult result) {
        std::move(completion).Run(std::move(result.extension), std::move(result.text));
      },
                     std::move(completion), std::move(result)));
}

void UnpackedExtensionLoader::RestoreDynamicScripts(std::shared_ptr<const Extension> extension,
                                                    base::OnceClosure done) {
  ext::DynamicScriptStores* stores = ext::DynamicScriptStores::Get(context_);
  ext::ExtensionScriptStore* store = stores ? stores->ForExtension(extension->id()) : nullptr;
  // With no store, or one already restored in this session, there is nothing to read and `done`
  // runs at once, inside this call.
  if (!store || store->restored()) {
    std::move(done).Run();
    return;
  }
  // Marked before the files are read, not after: a second load of the same extension that arrives
  // meanwhile must not restore the scripts again. The mark also stays when nothing was kept.
  store->set_restored();
  std::vector<ext::DynamicScript> kept = store->ReadPersistedScripts();
  if (kept.empty()) {
    std::move(done).Run();
    return;
  }
  std::set<std::string> ids;
  for (const ext::DynamicScript& script : kept) ids.insert(script.id);
  // Pending while their files are read: a registration of one of these ids is a duplicate.
  store->AddPendingIds(ids);
  // Copied out now because `extension` is moved into the file task below while the reply still
  // needs the id.
  const std::string id = extension->id();
  ext::GetExtensionFileTaskRunner()->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::shared_ptr<const Extension> extension, std::vector<ext::DynamicScript> kept) {
            std::vector<ext::DynamicScript> passed;
            for (ext::DynamicScript& script : kept) {
              // Scripts are checked one at a time, so a bad file drops only the script that names
              // it. The log and the push below both read `checked.scripts.front()`, so the check
              // has to hand the script back on failure too.
              CheckedScripts checked = CheckDynamicScriptFiles(extension, {std::move(script)});
              if (checked.error) {
                LOG(WARNING) << "Extension " << extension->id() << ": the kept content script '"
                             << checked.scripts.front().id.substr(sizeof(ext::kDynamicScriptIdPrefix) - 1)
                             << "' is dropped: " << *checked.error;
                continue;
              }
              passed.push_back(std::move(checked.scripts.front()));
            }
            return passed;
          },
          std::move(extension), std::move(kept)),
      base::BindOnce(
          [](base::WeakReference<UnpackedExtensionLoader> loader, std::string id, std::set<std::string> ids,
             base::OnceClosure done, std::vector<ext::DynamicScript> passed) {
            // `done` is dropped unrun with the loader.
            if (!loader) return;
            ext::DynamicScriptStores* stores = ext::DynamicScriptStores::Get(loader->context_);
            // Looked up again by id instead of keeping the earlier pointer, since the store may
            // have gone while the files were read. `done` runs either way.
            ext::ExtensionScriptStore* store = stores ? stores->Find(id) : nullptr;
            if (store) {
              // All the ids leave the pending set, those of dropped scripts included; otherwise a
              // dropped id would go on counting as a duplicate. This comes before the scripts that
              // passed are added under the same ids.
              store->RemovePendingIds(ids);
              std::set<std::string> persist;
              // The ids are gathered before `passed` is moved from in the next call.
              for (const ext::DynamicScript& script : passed) persist.insert(script.id);
              store->AddScripts(std::move(passed), persist, {});
            }
            std::move(done).Run();
          },
          weak_factory_.GetWeakReference(), id, std::move(ids), std::move(done)));
}

// The flag is cleared for the length of the call and then put back. If the registrar calls
// LoadExtensionForReload inside it, the true set there can be read only until this method returns.
void UnpackedExtensionLoader::ReloadExtension(const std::string& extension_id) {
  const bool saved = did_schedule_reload_;
  did_schedule_reload_ = false;
  registrar_.ReloadExtension(extension_id, ext::kLoadErrorQuiet);
  did_schedule_reload_ = saved;
}

void UnpackedExtensionLoader::UnloadExtension(const std::string& extension_id, int reason) {
  registrar_.RemoveExtension(extension_id, reason);
}

void UnpackedExtensionLoader::LoadExtensionForReload(const std::string& extension_id, const base::FilePath& path,
                                                     ext::LoadErrorBehavior load_error_behavior) {
  CHECK(!path.empty()) << "a reload of " << extension_id << " without a directory";
  base::WeakReference<UnpackedExtensionLoader> weak = weak_factory_.GetWeakReference();
  ext::GetExtensionFileTaskRunner()->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(), base::BindOnce(&LoadUnpackedExtension, path, kReloadLoadFlags),
      base::BindOnce(
          [](base::WeakReference<UnpackedExtensionLoader> loader, std::string id, ExtensionLoadResult result) {
            if (loader) loader->OnReloadLoaded(id, std::move(result));
          },
          weak, extension_id));
  did_schedule_reload_ = true;
}

// Unlike FinishExtensionLoad, a reload writes no install time and restores no scripts, and the
// warnings of a successful one are not passed on.
void UnpackedExtensionLoader::OnReloadLoaded(const std::string& old_extension_id, ExtensionLoadResult result) {
  if (result.extension) {
    registrar_.AddExtension(std::move(result.extension));
    return;
  }
  // The reload's caller has no way to hear of the failure: it goes to the log.
  LOG(WARNING) << "Reloading extension " << old_extension_id << " failed: " << result.text;
}

// Lifts the disabling that a reload left behind, and only for an extension that does not replace a
// present one. The reasons are read again after the removal: with the reload reason alone the set
// becomes empty and the extension is enabled, while with a second reason it stays disabled. An
// extension marked disabled with no reason at all is enabled too.
void UnpackedExtensionLoader::PreAddExtension(const Extension& extension, const Extension* old_extension) {
  if (old_extension) return;
  ext::ExtensionPrefs* prefs = ext::ExtensionPrefs::Get(context_);
  if (!prefs || !prefs->IsExtensionDisabled(extension.id())) return;
  if (prefs->GetDisableReasons(extension.id()).count(ext::kDisableReload))
    prefs->RemoveDisableReason(extension.id(), ext::kDisableReload);
  if (prefs->GetDisableReasons(extension.id()).empty()) prefs->SetExtensionEnabled(extension.id());
}

}  // namespace runtime
