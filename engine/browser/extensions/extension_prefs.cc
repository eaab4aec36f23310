/*
 * Keeps per-extension records in one JSON dictionary preference. Reads look a record up through
 * Entry() and change nothing; edits copy the whole dictionary, change one record in the copy and
 * set the result back. Once Shutdown() has cleared prefs_, reads give empty results and edits do
 * nothing.
 */
#include "engine/browser/extensions/extension_prefs.h"

#include "engine/browser/browser_context.h"
#include "engine/browser/prefs/pref_registry.h"
#include "engine/browser/prefs/pref_service.h"

namespace engine::extensions {
namespace {

constexpr int kStateDisabled = 0;
constexpr int kStateEnabled = 1;

// Null for a missing preference service, an unknown id or a record that is not an object, so
// callers may index the result by key. Indexing a const Json::Value gives a null value for an
// absent key and adds nothing.
const Json::Value* Entry(const PrefService* prefs, const std::string& extension_id) {
  if (!prefs) return nullptr;
  const Json::Value& settings = prefs->GetDict(kExtensionSettingsPref);
  const Json::Value* entry = settings.find(extension_id.data(), extension_id.data() + extension_id.size());
  return entry && entry->isObject() ? entry : nullptr;
}

}  // namespace

ExtensionPrefs* ExtensionPrefs::Get(BrowserContext* context) {
  return static_cast<ExtensionPrefs*>(ExtensionPrefsFactory::GetInstance()->GetServiceForContext(context, true));
}

void ExtensionPrefs::RegisterPrefs(PrefRegistry* registry) { registry->RegisterDictionaryPref(kExtensionSettingsPref); }

template <typename Change>
void ExtensionPrefs::Update(const std::string& extension_id, Change change) {
  if (!prefs_ || !prefs_->IsRegistered(kExtensionSettingsPref)) return;
  Json::Value settings = prefs_->GetDict(kExtensionSettingsPref);
  if (!settings.isObject()) settings = Json::Value(Json::objectValue);
  // Indexing adds a null member for a new id; the next line turns that, or a stored value of
  // another type, into an object. `entry` refers into the local copy, so the callback's changes
  // travel with `settings` into Set().
  Json::Value& entry = settings[extension_id];
  if (!entry.isObject()) entry = Json::Value(Json::objectValue);
  change(entry);
  prefs_->Set(kExtensionSettingsPref, std::move(settings));
}

void ExtensionPrefs::SetInstallTime(const std::string& extension_id, base::Time time) {
  // Text keeps every digit: present-day microseconds since 1601 are about 1.3e16, past the 2^53
  // (about 9.0e15) up to which a double holds every integer.
  Update(extension_id, [&](Json::Value& entry) { entry[kInstallTimeKey] = std::to_string(time.ToInternalValue()); });
}

std::string ExtensionPrefs::GetInstallTimeText(const std::string& extension_id) const {
  const Json::Value* entry = Entry(prefs_, extension_id);
  if (!entry) return std::string();
  const Json::Value& time = (*entry)[kInstallTimeKey];
  return time.isString() ? time.asString() : std::string();
}

bool ExtensionPrefs::IsExtensionDisabled(const std::string& extension_id) const {
  const Json::Value* entry = Entry(prefs_, extension_id);
  if (!entry) return false;
  const Json::Value& state = (*entry)[kStateKey];
  // An absent or non-integer state counts as not disabled.
  return state.isInt() && state.asInt() == kStateDisabled;
}

std::set<int> ExtensionPrefs::GetDisableReasons(const std::string& extension_id) const {
  std::set<int> reasons;
  const Json::Value* entry = Entry(prefs_, extension_id);
  if (!entry) return reasons;
  const Json::Value& list = (*entry)[kDisableReasonsKey];
  // Items that are not integers are skipped and duplicates merge: [4, "x", 1, 4] reads as {1, 4}.
  if (list.isArray())
    for (const Json::Value& reason : list)
      if (reason.isInt()) reasons.insert(reason.asInt());
  return reasons;
}

// Rewrites the whole list: with [1, 4] stored, adding 2 writes [1, 2, 4]. A reason already there
// still sets the state to disabled.
void ExtensionPrefs::AddDisableReason(const std::string& extension_id, int reason) {
  std::set<int> reasons = GetDisableReasons(extension_id);
  reasons.insert(reason);
  Update(extension_id, [&](Json::Value& entry) {
    Json::Value list(Json::arrayValue);
    for (int item : reasons) list.append(item);
    entry[kDisableReasonsKey] = std::move(list);
    entry[kStateKey] = kStateDisabled;
  });
}

void ExtensionPrefs::RemoveDisableReason(const std::string& extension_id, int reason) {
  std::set<int> reasons = GetDisableReasons(extension_id);
  // An absent reason costs no write. The state is left alone even when the last reason goes:
  // removing 1 from [1] stores [], and SetExtensionEnabled() is what changes the state.
  if (!reasons.erase(reason)) return;
  Update(extension_id, [&](Json::Value& entry) {
    Json::Value list(Json::arrayValue);
    for (int item : reasons) list.append(item);
    entry[kDisableReasonsKey] = std::move(list);
  });
}

void ExtensionPrefs::SetExtensionEnabled(const std::string& extension_id) {
  Update(extension_id, [](Json::Value& entry) {
    entry[kStateKey] = kStateEnabled;
    entry.removeMember(kDisableReasonsKey);
  });
}

Json::Value ExtensionPrefs::GetDynamicScripts(const std::string& extension_id) const {
  const Json::Value* entry = Entry(prefs_, extension_id);
  return entry ? (*entry)[kDynamicScriptsKey] : Json::Value();
}

void ExtensionPrefs::SetDynamicScripts(const std::string& extension_id, Json::Value scripts) {
  // Without this, clearing the scripts of an extension that has no record would make Update()
  // create an empty one. empty() holds for a null value as well as an empty list.
  if (scripts.empty() && !Entry(prefs_, extension_id)) return;
  Update(extension_id, [&](Json::Value& entry) {
    if (scripts.empty())
      entry.removeMember(kDynamicScriptsKey);
    else
      entry[kDynamicScriptsKey] = std::move(scripts);
  });
}

void ExtensionPrefs::DeleteExtensionPrefs(const std::string& extension_id) {
  if (!prefs_ || !Entry(prefs_, extension_id)) return;
  Json::Value settings = prefs_->GetDict(kExtensionSettingsPref);
  settings.removeMember(extension_id);
  prefs_->Set(kExtensionSettingsPref, std::move(settings));
}

ExtensionPrefsFactory* ExtensionPrefsFactory::GetInstance() {
  static ExtensionPrefsFactory* instance = new ExtensionPrefsFactory();
  return instance;
}

ExtensionPrefsFactory::ExtensionPrefsFactory()
    : ContextServiceFactory("ExtensionPrefs", ContextServiceManager::GetInstance()) {}

std::unique_ptr<ContextService> ExtensionPrefsFactory::BuildServiceInstanceFor(BrowserContext* context) const {
  PrefService* prefs = context->GetPrefs();
  // This is how Get() comes to answer null, so its callers test the pointer.
  if (!prefs) return nullptr;
  return std::make_unique<ExtensionPrefs>(prefs);
}

}  // namespace engine::extensions
