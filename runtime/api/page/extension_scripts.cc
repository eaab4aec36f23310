#include "runtime/api/page/extension_scripts.h"

#include <map>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/extensions/extension_system.h"
#include "engine/common/url_pattern.h"
#include "runtime/api/page/extension_injection.h"
#include "runtime/browser/extensions/extension_resources.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

constexpr char kEmptyIdMessage[] = "Script's ID must not be empty";
constexpr char kReservedIdMessage[] = "Script's ID '%s' must not start with '_'";
constexpr char kDuplicateIdMessage[] = "Duplicate script ID '%s'";
constexpr char kNoMatchesMessage[] = "Script with ID '%s' must specify 'matches'";
constexpr char kMissingIdMessage[] = "Script with ID '%s' does not exist or is not fully registered";
constexpr char kNonexistentIdMessage[] = "Nonexistent script ID '%s'";
constexpr char kBadPatternMessage[] = "Script with ID '%s' has an invalid value for %s: %s";
constexpr char kFallbackPathMessage[] =
    "Script with ID '%s' sets 'matchOriginAsFallback', which needs every 'matches' pattern's path to be '/*'";
constexpr char kNoFilesMessage[] = "Script with ID '%s' must specify at least one 'css' or 'js' file";
constexpr char kBadFileMessage[] = "Script with ID '%s' names a file that cannot be loaded: '%s'";
constexpr char kNoSessionMessage[] = "The extension's session is gone.";

constexpr size_t kPrefixLength = sizeof(ext::kDynamicScriptIdPrefix) - 1;

std::string Unprefixed(const std::string& id) {
  return id.starts_with(ext::kDynamicScriptIdPrefix) ? id.substr(kPrefixLength) : id;
}

// The id check: not empty, and not starting with '_' (the store's ids do).
bool CheckScriptId(const std::string& id, std::string* error) {
  if (id.empty()) {
    *error = kEmptyIdMessage;
    return false;
  }
  if (id.front() == '_') {
    *error = FillMessage(kReservedIdMessage, {id});
    return false;
  }
  return true;
}

bool ReadTexts(const base::VariantValue& dict, const char* key, std::optional<std::vector<std::string>>* out) {
  const base::VariantValue* list = dict.Find(key);
  if (!list) return true;
  if (!list->is_list()) return false;
  out->emplace();
  for (const base::VariantValue& item : list->GetList()) {
    if (!item.is_string()) return false;
    (*out)->push_back(item.GetString());
  }
  return true;
}

bool ReadFlag(const base::VariantValue& dict, const char* key, std::optional<bool>* out) {
  const base::VariantValue* flag = dict.Find(key);
  if (!flag) return true;
  if (!flag->is_bool()) return false;
  *out = flag->GetBool();
  return true;
}

base::VariantValue Texts(const std::vector<std::string>& texts) {
  base::VariantValue::List list;
  for (const std::string& text : texts) list.push_back(base::VariantValue(text));
  return base::VariantValue(std::move(list));
}

// The records of a register or update call; false for malformed ones.
bool ReadRecords(const base::VariantValue::List& args, std::vector<DynamicScriptRecord>* records) {
  if (args.size() != 1 || !args[0].is_list()) return false;
  for (const base::VariantValue& item : args[0].GetList()) {
    DynamicScriptRecord record;
    if (!ReadDynamicScriptRecord(item, &record)) return false;
    records->push_back(std::move(record));
  }
  return true;
}

// The optional filter {ids} of list and unregister; false for a malformed one.
bool ReadFilter(const base::VariantValue::List& args, std::optional<std::vector<std::string>>* ids) {
  if (args.empty() || args[0].is_none()) return args.size() <= 1;
  if (args.size() != 1 || !args[0].is_dict()) return false;
  return ReadTexts(args[0], "ids", ids);
}

// The path of a pattern's text: from the first '/' after the host on ("" for <all_urls>).
std::string_view PatternPath(std::string_view text) {
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const size_t path = text.find('/', scheme_end + 3);
  return path == std::string_view::npos ? std::string_view() : text.substr(path);
}

bool ParsePatterns(const std::vector<std::string>& texts, const char* key, const std::string& id,
                   std::vector<std::string>* out, std::string* error) {
  for (size_t i = 0; i < texts.size(); ++i) {
    engine::UrlPattern pattern(ext::ContentScriptSchemes());
    const engine::UrlPattern::ParseResult result = pattern.Parse(texts[i]);
    if (result != engine::UrlPattern::ParseResult::kSuccess) {
      *error = FillMessage(kBadPatternMessage, {id, std::string(key) + "[" + std::to_string(i) + "]",
                                         std::string(engine::UrlPatternParseResultText(result))});
      return false;
    }
    out->push_back(pattern.text());
  }
  return true;
}

ext::ExtensionScriptStore* StoreFor(engine::BrowserContext* context, const std::string& extension_id) {
  ext::DynamicScriptStores* stores = context ? ext::DynamicScriptStores::Get(context) : nullptr;
  return stores ? stores->ForExtension(extension_id) : nullptr;
}

}  // namespace

bool ReadDynamicScriptRecord(const base::VariantValue& value, DynamicScriptRecord* record) {
  if (!value.is_dict()) return false;
  const base::VariantValue* id = value.Find("id");
  if (!id || !id->is_string()) return false;
  record->id = id->GetString();
  if (!ReadTexts(value, "matches", &record->matches) || !ReadTexts(value, "excludeMatches", &record->exclude_matches) ||
      !ReadTexts(value, "css", &record->css) || !ReadTexts(value, "js", &record->js) ||
      !ReadFlag(value, "allFrames", &record->all_frames) ||
      !ReadFlag(value, "matchOriginAsFallback", &record->match_origin_as_fallback) ||
      !ReadFlag(value, "persistAcrossSessions", &record->persist_across_sessions))
    return false;
  if (const base::VariantValue* run_at = value.Find("runAt")) {
    std::optional<ext::RunLocation> location =
        run_at->is_string() ? ext::RunLocationFromText(run_at->GetString()) : std::nullopt;
    if (!location) return false;
    record->run_at = *location;
  }
  if (const base::VariantValue* world = value.Find("world")) {
    if (!world->is_string() || (world->GetString() != "ISOLATED" && world->GetString() != "MAIN")) return false;
    record->world = world->GetString() == "MAIN" ? 2 : 1;
  }
  return true;
}

base::VariantValue::Dict DynamicScriptRecordToValue(const DynamicScriptRecord& record) {
  base::VariantValue::Dict dict;
  dict["id"] = base::VariantValue(record.id);
  if (record.matches) dict["matches"] = Texts(*record.matches);
  if (record.exclude_matches) dict["excludeMatches"] = Texts(*record.exclude_matches);
  if (record.css) dict["css"] = Texts(*record.css);
  if (record.js) dict["js"] = Texts(*record.js);
  if (record.all_frames) dict["allFrames"] = base::VariantValue(*record.all_frames);
  if (record.match_origin_as_fallback) dict["matchOriginAsFallback"] = base::VariantValue(*record.match_origin_as_fallback);
  if (record.run_at != ext::RunLocation::kUndefined)
    dict["runAt"] = base::VariantValue(std::string(ext::RunLocationText(record.run_at)));
  if (record.persist_across_sessions) dict["persistAcrossSessions"] = base::VariantValue(*record.persist_across_sessions);
  if (record.world != 0) dict["world"] = base::VariantValue(record.world == 2 ? "MAIN" : "ISOLATED");
  return dict;
}

std::set<std::string> MakeDynamicScriptIds(std::vector<DynamicScriptRecord>* records,
                                           const std::set<std::string>& existing, std::string* error) {
  std::set<std::string> made;
  for (DynamicScriptRecord& record : *records) {
    if (!CheckScriptId(record.id, error)) return {};
    std::string id = ext::kDynamicScriptIdPrefix + record.id;
    if (existing.count(id) || made.count(id)) {
      *error = FillMessage(kDuplicateIdMessage, {record.id});
      return {};
    }
    record.id = id;
    made.insert(std::move(id));
  }
  return made;
}

DynamicScriptRecord DescribeDynamicScript(const ext::DynamicScript& script) {
  DynamicScriptRecord record;
  record.id = script.id;
  record.matches = script.matches;
  if (!script.excludes.empty()) record.exclude_matches = script.excludes;
  if (!script.js.empty()) record.js = script.js;
  if (!script.css.empty()) record.css = script.css;
  record.all_frames = script.match_all_frames;
  record.match_origin_as_fallback = script.match_origin_as_fallback;
  record.run_at = script.run_location;
  record.world = script.world == ext::ScriptWorld::kMain ? 2 : 1;
  return record;
}

std::optional<ext::DynamicScript> BuildScriptEntry(const ext::Extension& extension, const DynamicScriptRecord& record,
                                                   std::string* error) {
  CHECK(record.matches) << "a script is built with its match patterns";
  const std::string id = Unprefixed(record.id);
  ext::DynamicScript script;
  script.id = record.id;
  script.extension_id = extension.id();
  if (record.run_at != ext::RunLocation::kUndefined) script.run_location = record.run_at;
  if (record.all_frames) script.match_all_frames = *record.all_frames;
  if (!ParsePatterns(*record.matches, "matches", id, &script.matches, error)) return std::nullopt;
  if (record.exclude_matches && !ParsePatterns(*record.exclude_matches, "excludeMatches", id, &script.excludes, error))
    return std::nullopt;
  if (record.match_origin_as_fallback.value_or(false)) {
    for (const std::string& pattern : script.matches) {
      const std::string_view path = PatternPath(pattern);
      if (pattern != engine::UrlPattern::kAllUrlsPattern && path != "/*") {
        *error = FillMessage(kFallbackPathMessage, {id});
        return std::nullopt;
      }
    }
    script.match_origin_as_fallback = true;
  }
  if (record.js) script.js = *record.js;
  if (record.css) script.css = *record.css;
  if (script.js.empty() && script.css.empty()) {
    *error = FillMessage(kNoFilesMessage, {id});
    return std::nullopt;
  }
  for (const std::vector<std::string>* names : {&script.js, &script.css})
    for (const std::string& name : *names)
      if (!ResolveExtensionResource(extension, name)) {
        *error = FillMessage(kBadFileMessage, {id, name});
        return std::nullopt;
      }
  script.world = record.world == 2 ? ext::ScriptWorld::kMain : ext::ScriptWorld::kIsolated;
  return script;
}

DynamicScriptsChangeCall::ResponseAction DynamicScriptsChangeCall::CheckAndAdd(ext::ExtensionScriptStore* store,
                                                                             std::vector<ext::DynamicScript> scripts,
                                                                             std::set<std::string> persist,
                                                                             bool replace) {
  std::set<std::string> ids;
  for (const ext::DynamicScript& script : scripts) ids.insert(script.id);
  store->AddPendingIds(ids);
  base::RefPtr<DynamicScriptsChangeCall> self(this);
  ext::GetExtensionFileTaskRunner()->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(),
      base::BindOnce(&CheckDynamicScriptFiles, shared_extension(), std::move(scripts)),
      base::BindOnce(
          [](base::RefPtr<DynamicScriptsChangeCall> self, std::set<std::string> persist, bool replace,
             CheckedScripts checked) { self->OnChecked(std::move(persist), replace, std::move(checked)); },
          self, std::move(persist), replace));
  return RespondLater();
}

void DynamicScriptsChangeCall::OnChecked(std::set<std::string> persist, bool replace, CheckedScripts checked) {
  ext::ExtensionScriptStore* store = StoreFor(browser_context(), extension_id());
  // The session went: the answer goes nowhere.
  if (!store) return Respond(Error(kNoSessionMessage));
  std::set<std::string> ids;
  for (const ext::DynamicScript& script : checked.scripts) ids.insert(script.id);
  if (checked.error) {
    store->RemovePendingIds(ids);
    return Respond(Error(*checked.error));
  }
  if (replace) {
    store->RemoveScripts(ids, {});
    store->AddPendingIds(ids);
  }
  base::RefPtr<DynamicScriptsChangeCall> self(this);
  store->AddScripts(std::move(checked.scripts), persist,
                    base::BindOnce(
                        [](base::RefPtr<DynamicScriptsChangeCall> self, std::optional<std::string> error) {
                          self->Respond(error ? Error(*error) : NoArguments());
                        },
                        self));
}

RegisterContentScriptsCall::ResponseAction RegisterContentScriptsCall::Run() {
  std::vector<DynamicScriptRecord> records;
  EXTENSION_FUNCTION_VALIDATE(extension() && ReadRecords(args(), &records));
  ext::ExtensionScriptStore* store = StoreFor(browser_context(), extension_id());
  if (!store) return RespondNow(Error(kNoSessionMessage));
  std::string error;
  MakeDynamicScriptIds(&records, store->GetIds(ext::ScriptSourceKind::kDynamicContentScript), &error);
  if (!error.empty()) return RespondNow(Error(error));
  std::vector<ext::DynamicScript> scripts;
  std::set<std::string> persist;
  for (const DynamicScriptRecord& record : records) {
    if (!record.matches) return RespondNow(Error(FillMessage(kNoMatchesMessage, {Unprefixed(record.id)})));
    std::optional<ext::DynamicScript> script = BuildScriptEntry(*extension(), record, &error);
    if (!script) return RespondNow(Error(error));
    // Kept across sessions unless the record says otherwise.
    if (record.persist_across_sessions.value_or(true)) persist.insert(script->id);
    scripts.push_back(std::move(*script));
  }
  return CheckAndAdd(store, std::move(scripts), std::move(persist), /*replace=*/false);
}

UpdateContentScriptsCall::ResponseAction UpdateContentScriptsCall::Run() {
  std::vector<DynamicScriptRecord> records;
  EXTENSION_FUNCTION_VALIDATE(extension() && ReadRecords(args(), &records));
  ext::ExtensionScriptStore* store = StoreFor(browser_context(), extension_id());
  if (!store) return RespondNow(Error(kNoSessionMessage));
  std::string error;
  // Only repeats within the call are refused.
  MakeDynamicScriptIds(&records, {}, &error);
  if (!error.empty()) return RespondNow(Error(error));
  std::map<std::string, DynamicScriptRecord> stored;
  for (const ext::DynamicScript& script : store->scripts())
    if (script.source == ext::ScriptSourceKind::kDynamicContentScript) stored[script.id] = DescribeDynamicScript(script);
  for (const DynamicScriptRecord& record : records)
    if (!stored.count(record.id)) return RespondNow(Error(FillMessage(kMissingIdMessage, {Unprefixed(record.id)})));
  const std::set<std::string>& persistent = store->persistent_ids();
  std::vector<ext::DynamicScript> scripts;
  std::set<std::string> persist;
  for (const DynamicScriptRecord& record : records) {
    DynamicScriptRecord merged = stored[record.id];
    if (record.matches) merged.matches = record.matches;
    if (record.exclude_matches) merged.exclude_matches = record.exclude_matches;
    if (record.js) merged.js = record.js;
    if (record.css) merged.css = record.css;
    if (record.all_frames) merged.all_frames = record.all_frames;
    if (record.match_origin_as_fallback) merged.match_origin_as_fallback = record.match_origin_as_fallback;
    if (record.run_at != ext::RunLocation::kUndefined) merged.run_at = record.run_at;
    std::optional<ext::DynamicScript> script = BuildScriptEntry(*extension(), merged, &error);
    if (!script) return RespondNow(Error(error));
    if (record.persist_across_sessions.value_or(persistent.count(record.id) != 0)) persist.insert(script->id);
    scripts.push_back(std::move(*script));
  }
  return CheckAndAdd(store, std::move(scripts), std::move(persist), /*replace=*/true);
}

GetRegisteredContentScriptsCall::ResponseAction GetRegisteredContentScriptsCall::Run() {
  std::optional<std::vector<std::string>> ids;
  EXTENSION_FUNCTION_VALIDATE(extension() && ReadFilter(args(), &ids));
  std::set<std::string> filter;
  if (ids)
    for (const std::string& id : *ids) filter.insert(ext::kDynamicScriptIdPrefix + id);
  base::VariantValue::List list;
  ext::ExtensionScriptStore* store = StoreFor(browser_context(), extension_id());
  if (store) {
    for (const ext::DynamicScript& script : store->scripts()) {
      if (script.source != ext::ScriptSourceKind::kDynamicContentScript) continue;
      if (!filter.empty() && !filter.count(script.id)) continue;
      DynamicScriptRecord record = DescribeDynamicScript(script);
      record.persist_across_sessions = store->persistent_ids().count(script.id) != 0;
      record.id = Unprefixed(record.id);
      list.push_back(base::VariantValue(DynamicScriptRecordToValue(record)));
    }
  }
  return RespondNow(OneArgument(base::VariantValue(std::move(list))));
}

UnregisterContentScriptsCall::ResponseAction UnregisterContentScriptsCall::Run() {
  std::optional<std::vector<std::string>> ids;
  EXTENSION_FUNCTION_VALIDATE(extension() && ReadFilter(args(), &ids));
  ext::ExtensionScriptStore* store = StoreFor(browser_context(), extension_id());
  if (!store) return RespondNow(Error(kNoSessionMessage));
  auto answer = base::BindOnce(
      [](base::RefPtr<UnregisterContentScriptsCall> self, std::optional<std::string> error) {
        self->Respond(error ? Error(*error) : NoArguments());
      },
      base::RefPtr<UnregisterContentScriptsCall>(this));
  if (ids && !ids->empty()) {
    const std::set<std::string> existing = store->GetIds(ext::ScriptSourceKind::kDynamicContentScript);
    std::set<std::string> removal;
    std::string error;
    for (const std::string& id : *ids) {
      if (!CheckScriptId(id, &error)) return RespondNow(Error(error));
      std::string prefixed = ext::kDynamicScriptIdPrefix + id;
      // Nothing is removed when one id names no script.
      if (!existing.count(prefixed)) return RespondNow(Error(FillMessage(kNonexistentIdMessage, {id})));
      removal.insert(std::move(prefixed));
    }
    ResponseAction later = RespondLater();
    store->RemoveScripts(removal, std::move(answer));
    return later;
  }
  ResponseAction later = RespondLater();
  store->ClearScripts(ext::ScriptSourceKind::kDynamicContentScript, std::move(answer));
  return later;
}

void RegisterContentScriptCalls(ext::ExtensionFunctionRegistry* registry) {
  registry->Register<RegisterContentScriptsCall>(kRegisterContentScriptsCallName);
  registry->Register<UpdateContentScriptsCall>(kUpdateContentScriptsCallName);
  registry->Register<GetRegisteredContentScriptsCall>(kGetRegisteredContentScriptsCallName);
  registry->Register<UnregisterContentScriptsCall>(kUnregisterContentScriptsCallName);
}

}  // namespace runtime
