// The dynamic content-script calls of extensions: register, update, list and unregister scripts
// that run in matching documents of the extension's session at their start, end or idle
// ("scripting.registerContentScripts", "scripting.updateContentScripts",
// "scripting.getRegisteredContentScripts", "scripting.unregisterContentScripts"). The scripts
// live in the session's store (engine/browser/extensions/dynamic_scripts.h); their files are
// checked on the extension file sequence before they come in. UI thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_EXTENSION_SCRIPTS_H_
#define BRONTILE_RUNTIME_API_PAGE_EXTENSION_SCRIPTS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/values/variant_value.h"
#include "engine/browser/extensions/dynamic_scripts.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/extension_function.h"
#include "runtime/browser/extensions/dynamic_script_files.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

inline constexpr char kRegisterContentScriptsCallName[] = "scripting.registerContentScripts";
inline constexpr char kUpdateContentScriptsCallName[] = "scripting.updateContentScripts";
inline constexpr char kGetRegisteredContentScriptsCallName[] = "scripting.getRegisteredContentScripts";
inline constexpr char kUnregisterContentScriptsCallName[] = "scripting.unregisterContentScripts";

// One script as the extension writes it: {id, matches, excludeMatches, css, js, allFrames,
// matchOriginAsFallback, runAt ("document_start", "document_end", "document_idle"),
// persistAcrossSessions, world ("ISOLATED", "MAIN")}.
struct DynamicScriptRecord {
  std::string id;
  std::optional<std::vector<std::string>> matches;
  std::optional<std::vector<std::string>> exclude_matches;
  std::optional<std::vector<std::string>> css;
  std::optional<std::vector<std::string>> js;
  std::optional<bool> all_frames;
  std::optional<bool> match_origin_as_fallback;
  engine::extensions::RunLocation run_at = engine::extensions::RunLocation::kUndefined;
  std::optional<bool> persist_across_sessions;
  // 0 not given, 1 the extension's isolated world, 2 the page's main world.
  int32_t world = 0;
};
// False for a value that is not such a record (an id is required, members of the wrong type).
bool ReadDynamicScriptRecord(const base::VariantValue& value, DynamicScriptRecord* record);
base::VariantValue::Dict DynamicScriptRecordToValue(const DynamicScriptRecord& record);

// Gives each record's id the store's prefix; the set of the new ids, or an empty set with `error`
// set for an id the id check refuses or one that repeats (in the call or among `existing`).
std::set<std::string> MakeDynamicScriptIds(std::vector<DynamicScriptRecord>* records,
                                           const std::set<std::string>& existing, std::string* error);
// A stored script as a record, its id as stored and without persistence.
DynamicScriptRecord DescribeDynamicScript(const engine::extensions::DynamicScript& script);
// The store's script for a record with prefixed id and match patterns; nullopt with `error` set
// for a pattern or file name that does not pass.
std::optional<engine::extensions::DynamicScript> BuildScriptEntry(const engine::extensions::Extension& extension,
                                                                  const DynamicScriptRecord& record,
                                                                  std::string* error);

// The base of the two calls whose scripts go through the file check.
class DynamicScriptsChangeCall : public engine::extensions::ExtensionFunction {
 protected:
  ~DynamicScriptsChangeCall() override = default;
  // Marks the scripts' ids pending and checks their files; answers once they are in.
  ResponseAction CheckAndAdd(engine::extensions::ExtensionScriptStore* store,
                             std::vector<engine::extensions::DynamicScript> scripts, std::set<std::string> persist,
                             bool replace);

 private:
  void OnChecked(std::set<std::string> persist, bool replace, CheckedScripts checked);
};

// [records]: the ids must be new.
class RegisterContentScriptsCall : public DynamicScriptsChangeCall {
 public:
  ResponseAction Run() override;

 private:
  ~RegisterContentScriptsCall() override = default;
};

// [records]: members a record gives replace the stored script's.
class UpdateContentScriptsCall : public DynamicScriptsChangeCall {
 public:
  ResponseAction Run() override;

 private:
  ~UpdateContentScriptsCall() override = default;
};

// [{ids}?]: the records, in the order they came in; an empty or absent id list lists all.
class GetRegisteredContentScriptsCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~GetRegisteredContentScriptsCall() override = default;
};

// [{ids}?]: removes the listed scripts, or all of them without ids.
class UnregisterContentScriptsCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~UnregisterContentScriptsCall() override = default;
};

void RegisterContentScriptCalls(engine::extensions::ExtensionFunctionRegistry* registry);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_EXTENSION_SCRIPTS_H_
