// Content scripts that extensions register at run time: one store per extension of a context,
// keeping the scripts (with the texts of their files, read and checked before they come in) for
// injection into matching documents, the ids that are pending while a registration is on its way,
// and the ids that persist, whose records the context's extension preferences keep across
// sessions. UI thread only; the file checks are the caller's, on the extension file sequence.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_DYNAMIC_SCRIPTS_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_DYNAMIC_SCRIPTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/values/variant_value.h"
#include "engine/browser/extensions/context_services.h"

namespace engine {
class BrowserContext;
}

namespace engine::extensions {

class Extension;

// The store's ids carry this prefix; extensions write theirs without it.
inline constexpr char kDynamicScriptIdPrefix[] = "_dc_";

// When a script runs in a document.
enum class RunLocation : int32_t { kUndefined = 0, kDocumentStart = 1, kDocumentEnd = 2, kDocumentIdle = 3 };
// "document_start", "document_end", "document_idle"; nullopt for other texts.
std::optional<RunLocation> RunLocationFromText(std::string_view text);
std::string_view RunLocationText(RunLocation location);

// The world a script runs in: the extension's isolated world or the page's main world.
enum class ScriptWorld : int32_t { kIsolated = 0, kMain = 1 };
// Where a script came from; only dynamic content scripts are kept here.
enum class ScriptSourceKind : int32_t { kManifest = 0, kDynamicContentScript = 1 };

struct DynamicScript {
  // With the store's prefix.
  std::string id;
  std::string extension_id;
  ScriptSourceKind source = ScriptSourceKind::kDynamicContentScript;
  RunLocation run_location = RunLocation::kDocumentIdle;
  bool match_all_frames = false;
  // Documents without an origin of their own (about:, data:, blob:) match by their creator's URL.
  bool match_origin_as_fallback = false;
  // Pattern texts, parsed when the script was built.
  std::vector<std::string> matches;
  std::vector<std::string> excludes;
  // Files relative to the extension's folder.
  std::vector<std::string> js;
  std::vector<std::string> css;
  ScriptWorld world = ScriptWorld::kIsolated;
  // The texts of the files, in order, once the file check read them.
  std::vector<std::string> js_code;
  std::vector<std::string> css_code;
};

// The kept form of a script (no file texts) and back; nullopt for a malformed record.
base::VariantValue::Dict DynamicScriptToValue(const DynamicScript& script);
std::optional<DynamicScript> DynamicScriptFromValue(const base::VariantValue& value, const std::string& extension_id);

// The URL patterns' scheme mask for content scripts: http, https, file, ws, wss, and data.
uint32_t ContentScriptSchemes();

// Whether a document at `url` has no origin of its own (about:, data:, blob:), so that scripts
// match it by its creator's URL.
bool ScriptNeedsCreatorUrl(std::string_view url);

// Whether the script runs in a document at `url` in a main frame or a subframe. `creator_url` is
// the URL of the document that made an about:, data: or blob: document (empty when unknown).
bool ScriptMatchesDocument(const DynamicScript& script, std::string_view url, bool main_frame,
                           std::string_view creator_url);

class ExtensionScriptStore {
 public:
  // Runs once, with the error when the change could not be made.
  using Completion = base::BoundCallback<void(std::optional<std::string> error)>;

  ExtensionScriptStore(BrowserContext* context, std::string extension_id);
  ExtensionScriptStore(const ExtensionScriptStore&) = delete;
  ExtensionScriptStore& operator=(const ExtensionScriptStore&) = delete;

  // Ids of the kind that are loaded or pending.
  std::set<std::string> GetIds(ScriptSourceKind kind) const;
  // Loaded scripts in the order they came in.
  const std::vector<DynamicScript>& scripts() const { return scripts_; }
  const std::set<std::string>& persistent_ids() const { return persistent_; }
  const std::set<std::string>& pending_ids() const { return pending_; }

  void AddPendingIds(const std::set<std::string>& ids);
  void RemovePendingIds(const std::set<std::string>& ids);
  // Adds (or replaces, by id) the scripts, which stop being pending; those whose id is in
  // `persist` are kept across sessions, the others stop being kept.
  void AddScripts(std::vector<DynamicScript> scripts, const std::set<std::string>& persist, Completion done);
  void RemoveScripts(const std::set<std::string>& ids, Completion done);
  void ClearScripts(ScriptSourceKind kind, Completion done);

  // The records the preferences keep; with no file texts.
  std::vector<DynamicScript> ReadPersistedScripts() const;
  // Whether the kept scripts were read back in this session.
  bool restored() const { return restored_; }
  void set_restored() { restored_ = true; }

 private:
  // Writes the persistent scripts to the preferences.
  void Persist();

  BrowserContext* const context_;
  const std::string extension_id_;
  std::vector<DynamicScript> scripts_;
  std::set<std::string> persistent_;
  std::set<std::string> pending_;
  bool restored_ = false;
};

// The stores of one context, by extension id.
class DynamicScriptStores : public ContextService {
 public:
  // The context's, made on first use; null for a context without extension support.
  static DynamicScriptStores* Get(BrowserContext* context);

  explicit DynamicScriptStores(BrowserContext* context) : context_(context) {}

  // Made on first use.
  ExtensionScriptStore* ForExtension(const std::string& extension_id);
  // Null when the extension has none.
  ExtensionScriptStore* Find(const std::string& extension_id) const;
  // The extension was uninstalled: its scripts go (its preferences go with it).
  void Forget(const std::string& extension_id) { stores_.erase(extension_id); }
  const std::map<std::string, std::unique_ptr<ExtensionScriptStore>>& stores() const { return stores_; }

  void Shutdown() override { stores_.clear(); }

 private:
  BrowserContext* const context_;
  std::map<std::string, std::unique_ptr<ExtensionScriptStore>> stores_;
};

class DynamicScriptStoresFactory : public ContextServiceFactory {
 public:
  static DynamicScriptStoresFactory* GetInstance();

 private:
  DynamicScriptStoresFactory();
  std::unique_ptr<ContextService> BuildServiceInstanceFor(BrowserContext* context) const override;
};

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_DYNAMIC_SCRIPTS_H_
