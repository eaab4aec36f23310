#include "engine/browser/extensions/dynamic_scripts.h"

#include <algorithm>

#include "base/logging.h"
#include "engine/browser/extensions/extension_prefs.h"
#include "engine/common/page_url.h"
#include "engine/common/url_pattern.h"

namespace engine::extensions {
namespace {

constexpr char kIdKey[] = "id";
constexpr char kMatchesKey[] = "matches";
constexpr char kExcludesKey[] = "exclude_matches";
constexpr char kJsKey[] = "js";
constexpr char kCssKey[] = "css";
constexpr char kAllFramesKey[] = "all_frames";
constexpr char kOriginFallbackKey[] = "match_origin_as_fallback";
constexpr char kRunAtKey[] = "run_at";
constexpr char kWorldKey[] = "world";

// Schemes whose documents have no origin of their own.
constexpr std::string_view kFallbackSchemes[] = {"about", "data", "blob"};

base::VariantValue TextList(const std::vector<std::string>& texts) {
  base::VariantValue::List list;
  for (const std::string& text : texts) list.push_back(base::VariantValue(text));
  return base::VariantValue(std::move(list));
}

bool ReadTextList(const base::VariantValue& dict, const char* key, std::vector<std::string>* out) {
  const base::VariantValue* list = dict.Find(key);
  if (!list) return true;
  if (!list->is_list()) return false;
  for (const base::VariantValue& item : list->GetList()) {
    if (!item.is_string()) return false;
    out->push_back(item.GetString());
  }
  return true;
}

bool MatchesAny(const std::vector<std::string>& patterns, std::string_view url) {
  for (const std::string& text : patterns) {
    UrlPattern pattern(ContentScriptSchemes());
    if (pattern.Parse(text) == UrlPattern::ParseResult::kSuccess && pattern.MatchesUrl(url)) return true;
  }
  return false;
}

// Kept scripts in the preferences' JSON.
Json::Value ToJson(const base::VariantValue& value) {
  if (value.is_bool()) return Json::Value(value.GetBool());
  if (value.is_int()) return Json::Value(value.GetInt());
  if (value.is_string()) return Json::Value(value.GetString());
  if (value.is_list()) {
    Json::Value list(Json::arrayValue);
    for (const base::VariantValue& item : value.GetList()) list.append(ToJson(item));
    return list;
  }
  if (value.is_dict()) {
    Json::Value dict(Json::objectValue);
    for (const auto& [key, item] : value.GetDict()) dict[key] = ToJson(item);
    return dict;
  }
  return Json::Value();
}

base::VariantValue FromJson(const Json::Value& value) {
  if (value.isBool()) return base::VariantValue(value.asBool());
  if (value.isInt()) return base::VariantValue(value.asInt());
  if (value.isString()) return base::VariantValue(value.asString());
  if (value.isArray()) {
    base::VariantValue::List list;
    for (const Json::Value& item : value) list.push_back(FromJson(item));
    return base::VariantValue(std::move(list));
  }
  if (value.isObject()) {
    base::VariantValue::Dict dict;
    for (const std::string& key : value.getMemberNames()) dict[key] = FromJson(value[key]);
    return base::VariantValue(std::move(dict));
  }
  return base::VariantValue();
}

}  // namespace

std::optional<RunLocation> RunLocationFromText(std::string_view text) {
  if (text == "document_start") return RunLocation::kDocumentStart;
  if (text == "document_end") return RunLocation::kDocumentEnd;
  if (text == "document_idle") return RunLocation::kDocumentIdle;
  return std::nullopt;
}

std::string_view RunLocationText(RunLocation location) {
  switch (location) {
    case RunLocation::kDocumentStart:
      return "document_start";
    case RunLocation::kDocumentEnd:
      return "document_end";
    default:
      return "document_idle";
  }
}

uint32_t ContentScriptSchemes() {
  return UrlPattern::kSchemeHttp | UrlPattern::kSchemeHttps | UrlPattern::kSchemeFile | UrlPattern::kSchemeWs |
         UrlPattern::kSchemeWss | UrlPattern::kSchemeData;
}

base::VariantValue::Dict DynamicScriptToValue(const DynamicScript& script) {
  base::VariantValue::Dict dict;
  dict[kIdKey] = base::VariantValue(script.id);
  dict[kMatchesKey] = TextList(script.matches);
  dict[kExcludesKey] = TextList(script.excludes);
  dict[kJsKey] = TextList(script.js);
  dict[kCssKey] = TextList(script.css);
  dict[kAllFramesKey] = base::VariantValue(script.match_all_frames);
  dict[kOriginFallbackKey] = base::VariantValue(script.match_origin_as_fallback);
  dict[kRunAtKey] = base::VariantValue(static_cast<int>(script.run_location));
  dict[kWorldKey] = base::VariantValue(static_cast<int>(script.world));
  return dict;
}

std::optional<DynamicScript> DynamicScriptFromValue(const base::VariantValue& value, const std::string& extension_id) {
  if (!value.is_dict()) return std::nullopt;
  DynamicScript script;
  script.extension_id = extension_id;
  const base::VariantValue* id = value.Find(kIdKey);
  if (!id || !id->is_string() || !id->GetString().starts_with(kDynamicScriptIdPrefix)) return std::nullopt;
  script.id = id->GetString();
  if (!ReadTextList(value, kMatchesKey, &script.matches) || !ReadTextList(value, kExcludesKey, &script.excludes) ||
      !ReadTextList(value, kJsKey, &script.js) || !ReadTextList(value, kCssKey, &script.css))
    return std::nullopt;
  if (script.matches.empty() || (script.js.empty() && script.css.empty())) return std::nullopt;
  auto flag = [&](const char* key, bool* out) {
    const base::VariantValue* item = value.Find(key);
    if (!item) return true;
    if (!item->is_bool()) return false;
    *out = item->GetBool();
    return true;
  };
  if (!flag(kAllFramesKey, &script.match_all_frames) || !flag(kOriginFallbackKey, &script.match_origin_as_fallback))
    return std::nullopt;
  if (const base::VariantValue* run_at = value.Find(kRunAtKey)) {
    if (!run_at->is_int() || run_at->GetInt() < 1 || run_at->GetInt() > 3) return std::nullopt;
    script.run_location = static_cast<RunLocation>(run_at->GetInt());
  }
  if (const base::VariantValue* world = value.Find(kWorldKey)) {
    if (!world->is_int() || world->GetInt() < 0 || world->GetInt() > 1) return std::nullopt;
    script.world = static_cast<ScriptWorld>(world->GetInt());
  }
  return script;
}

bool ScriptNeedsCreatorUrl(std::string_view url) {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  return parsed && std::find(std::begin(kFallbackSchemes), std::end(kFallbackSchemes), parsed->scheme()) !=
                       std::end(kFallbackSchemes);
}

bool ScriptMatchesDocument(const DynamicScript& script, std::string_view url, bool main_frame,
                           std::string_view creator_url) {
  if (!main_frame && !script.match_all_frames) return false;
  std::string_view matched = url;
  if (!PageUrl::Parse(url)) return false;
  if (ScriptNeedsCreatorUrl(url)) {
    if (!script.match_origin_as_fallback) return false;
    matched = creator_url;
    if (matched.empty()) return false;
  }
  return MatchesAny(script.matches, matched) && !MatchesAny(script.excludes, matched);
}

ExtensionScriptStore::ExtensionScriptStore(BrowserContext* context, std::string extension_id)
    : context_(context), extension_id_(std::move(extension_id)) {}

std::set<std::string> ExtensionScriptStore::GetIds(ScriptSourceKind kind) const {
  std::set<std::string> ids;
  for (const DynamicScript& script : scripts_)
    if (script.source == kind) ids.insert(script.id);
  if (kind == ScriptSourceKind::kDynamicContentScript) ids.insert(pending_.begin(), pending_.end());
  return ids;
}

void ExtensionScriptStore::AddPendingIds(const std::set<std::string>& ids) { pending_.insert(ids.begin(), ids.end()); }

void ExtensionScriptStore::RemovePendingIds(const std::set<std::string>& ids) {
  for (const std::string& id : ids) pending_.erase(id);
}

void ExtensionScriptStore::AddScripts(std::vector<DynamicScript> scripts, const std::set<std::string>& persist,
                                      Completion done) {
  for (DynamicScript& script : scripts) {
    pending_.erase(script.id);
    if (persist.count(script.id))
      persistent_.insert(script.id);
    else
      persistent_.erase(script.id);
    auto same = std::find_if(scripts_.begin(), scripts_.end(),
                             [&](const DynamicScript& kept) { return kept.id == script.id; });
    if (same != scripts_.end())
      *same = std::move(script);
    else
      scripts_.push_back(std::move(script));
  }
  Persist();
  if (done) std::move(done).Run(std::nullopt);
}

void ExtensionScriptStore::RemoveScripts(const std::set<std::string>& ids, Completion done) {
  std::erase_if(scripts_, [&](const DynamicScript& script) { return ids.count(script.id) != 0; });
  for (const std::string& id : ids) persistent_.erase(id);
  Persist();
  if (done) std::move(done).Run(std::nullopt);
}

void ExtensionScriptStore::ClearScripts(ScriptSourceKind kind, Completion done) {
  std::set<std::string> ids;
  for (const DynamicScript& script : scripts_)
    if (script.source == kind) ids.insert(script.id);
  RemoveScripts(ids, std::move(done));
}

std::vector<DynamicScript> ExtensionScriptStore::ReadPersistedScripts() const {
  std::vector<DynamicScript> scripts;
  ExtensionPrefs* prefs = ExtensionPrefs::Get(context_);
  if (!prefs) return scripts;
  const base::VariantValue kept = FromJson(prefs->GetDynamicScripts(extension_id_));
  if (!kept.is_list()) return scripts;
  for (const base::VariantValue& record : kept.GetList()) {
    std::optional<DynamicScript> script = DynamicScriptFromValue(record, extension_id_);
    if (!script) {
      LOG(WARNING) << "Extension " << extension_id_ << ": a kept content script's record is malformed; it is dropped";
      continue;
    }
    scripts.push_back(std::move(*script));
  }
  return scripts;
}

void ExtensionScriptStore::Persist() {
  ExtensionPrefs* prefs = ExtensionPrefs::Get(context_);
  if (!prefs) return;
  Json::Value list(Json::arrayValue);
  for (const DynamicScript& script : scripts_)
    if (persistent_.count(script.id)) list.append(ToJson(base::VariantValue(DynamicScriptToValue(script))));
  prefs->SetDynamicScripts(extension_id_, std::move(list));
}

DynamicScriptStores* DynamicScriptStores::Get(BrowserContext* context) {
  return static_cast<DynamicScriptStores*>(DynamicScriptStoresFactory::GetInstance()->GetServiceForContext(context, true));
}

ExtensionScriptStore* DynamicScriptStores::ForExtension(const std::string& extension_id) {
  std::unique_ptr<ExtensionScriptStore>& store = stores_[extension_id];
  if (!store) store = std::make_unique<ExtensionScriptStore>(context_, extension_id);
  return store.get();
}

ExtensionScriptStore* DynamicScriptStores::Find(const std::string& extension_id) const {
  auto found = stores_.find(extension_id);
  return found == stores_.end() ? nullptr : found->second.get();
}

DynamicScriptStoresFactory* DynamicScriptStoresFactory::GetInstance() {
  static DynamicScriptStoresFactory* instance = new DynamicScriptStoresFactory();
  return instance;
}

DynamicScriptStoresFactory::DynamicScriptStoresFactory()
    : ContextServiceFactory("DynamicScriptStores", ContextServiceManager::GetInstance()) {
  DependsOn(ExtensionPrefsFactory::GetInstance());
}

std::unique_ptr<ContextService> DynamicScriptStoresFactory::BuildServiceInstanceFor(BrowserContext* context) const {
  return std::make_unique<DynamicScriptStores>(context);
}

}  // namespace engine::extensions
