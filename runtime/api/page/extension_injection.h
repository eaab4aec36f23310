// Script injection for extensions: the target of an injection (a tab, that is a page object of the
// calling extension's session, and frames of it), the files of the extension's package it names,
// the extension's right to touch each frame, the page's script injector (each extension runs in
// an isolated world of its own), and the execute-script call ("scripting.executeScript"). UI
// thread, except the reading of files on the extension file sequence.
#ifndef BRONTILE_RUNTIME_API_PAGE_EXTENSION_INJECTION_H_
#define BRONTILE_RUNTIME_API_PAGE_EXTENSION_INJECTION_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/values/variant_value.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/extension_function.h"
#include "runtime/browser/extensions/dynamic_script_files.h"

namespace engine {
class BrowserContext;
class FrameHost;
class PageContents;
}  // namespace engine

namespace runtime {

class PageObject;

// The name of the execute-script call.
inline constexpr char kExecuteScriptCallName[] = "scripting.executeScript";

using engine::extensions::InjectionTarget;
using engine::extensions::ReadInjectionTarget;

// 0: exactly the listed frames; 1: the listed frames with their subframes.
enum class FrameScope : int32_t { kListedFrames = 0, kWithSubframes = 1 };

struct ResolvedInjectionTarget {
  engine::PageContents* page = nullptr;
  FrameScope scope = FrameScope::kListedFrames;
  // Frame ids (0 the main frame), ascending.
  std::set<int32_t> frame_ids;
};

// The pattern with each "%s" replaced by the next value, in order.
std::string FillMessage(std::string_view pattern, const std::vector<std::string>& values);

// Finds the tab among the pages of `context` and checks the extension's right to each frame; false
// with `error` set (and `out` untouched) on the first failure.
bool ResolveInjectionTarget(const engine::extensions::Extension& extension, engine::BrowserContext* context,
                            const InjectionTarget& target, ResolvedInjectionTarget* out, std::string* error);

// Whether the extension may touch a page at `url` (its host permissions, "<all_urls>" among them);
// otherwise false with `error` set.
bool CanAccessPageUrl(const engine::extensions::Extension& extension, const std::string& url, std::string* error);
// The refusal text of a page the extension may not touch: with "tabs" it names the URL.
std::string DescribeInaccessiblePage(const engine::extensions::Extension& extension, const std::string& url);

// The package files the names give, in order; false with `error` set for an empty list, a name
// outside the package and a name given twice.
bool ResolveInjectionFiles(const std::vector<std::string>& names, const engine::extensions::Extension& extension,
                           std::vector<base::FilePath>* files, std::string* error);

struct LoadedInjectionFile {
  std::string name;
  std::string content;
};
using InjectionFilesCallback =
    base::BoundCallback<void(std::vector<LoadedInjectionFile>, std::optional<std::string> error)>;
// Reads the files on the extension file sequence; `completion` runs later on this thread with them
// or with the first error (a file that cannot be read, is too long, or is not UTF-8, in the given
// order). False (and `completion` dropped) when the names do not resolve.
bool LoadInjectionFiles(std::vector<std::string> names, const engine::extensions::Extension& extension,
                        InjectionFilesCallback completion, std::string* error);
// What the worker answers for the files read: the first one not UTF-8 (or too long) names itself.
void VerifyLoadedInjectionFiles(std::vector<std::string> names, InjectionFilesCallback completion,
                                std::vector<std::optional<std::string>> contents);

// What one frame gave an injection.
struct FrameInjectionResult {
  int32_t frame_id = 0;
  std::string document_id;
  std::string error;
  base::VariantValue result;
};
struct ScriptSource {
  std::string code;
  // Empty for code made from a function.
  std::string url;
};
using InjectionResultsCallback = base::BoundCallback<void(std::vector<FrameInjectionResult>)>;
// Runs the sources in the extension's world of each frame of the resolved target (its listed
// frames, and with kWithSubframes the frames below them that the extension may touch); `done`
// hears one result per frame (the last source's value), top frame first, once every frame answered.
void ExecuteInFrames(const engine::extensions::Extension& extension, const ResolvedInjectionTarget& target,
                     std::vector<ScriptSource> sources, InjectionResultsCallback done);

// The code that calls `function_text` with the arguments (each written as JSON); nullopt with
// `error` set for an argument that cannot be written.
std::optional<std::string> BuildFunctionCall(const std::string& function_text,
                                             const std::optional<base::VariantValue::List>& arguments,
                                             std::string* error);

// {func | function (text), args, files, target: {tabId, frameIds, documentIds, allFrames}}: runs the
// function or the files in the target's frames; answers [{result, frameId, documentId}], top frame
// first, the frames that failed left out (all failed: the first frame's error).
class ExecuteScriptCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~ExecuteScriptCall() override = default;
  void OnFilesLoaded(std::vector<LoadedInjectionFile> files, std::optional<std::string> error);
  bool Execute(std::vector<ScriptSource> sources, std::string* error);
  void OnInjected(std::vector<FrameInjectionResult> results);

  InjectionTarget target_;
};

// Style sheets of extensions: each has an injection key made from the extension's id, the URL of
// its file (empty for text) and its text (empty for a file), so that a removal finds what an
// insertion added.
inline constexpr char kInsertStyleCallName[] = "scripting.insertCSS";
inline constexpr char kRemoveStyleCallName[] = "scripting.removeCSS";
std::string MakeInjectionKey(const std::string& extension_id, const std::string& url, const std::string& code);
struct StyleSource {
  std::string css;
  std::string key;
};
enum class StyleOperation : int32_t { kAdd = 0, kRemove = 1 };
// Adds or removes the sheets in the target's frames; `done` hears one result per frame.
void ApplyStyleChange(const engine::extensions::Extension& extension, const ResolvedInjectionTarget& target,
                      std::vector<StyleSource> sources, bool user_origin, StyleOperation operation,
                      InjectionResultsCallback done);

// {target, css | files, origin ("AUTHOR" or "USER")}: inserts the sheets; no values, or the first
// frame's error when every frame failed.
class InsertStyleCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~InsertStyleCall() override = default;
  void OnFilesLoaded(std::vector<LoadedInjectionFile> files, std::optional<std::string> error);
  bool Insert(std::vector<StyleSource> sources, std::string* error);

  InjectionTarget target_;
  bool user_origin_ = false;
};

// The same parameters: removes what an insertion of them added (files by name only, unread).
class RemoveStyleCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~RemoveStyleCall() override = default;
};

// Registers the framework's injection calls with the call registry.
void RegisterInjectionCalls(engine::extensions::ExtensionFunctionRegistry* registry);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_EXTENSION_INJECTION_H_
