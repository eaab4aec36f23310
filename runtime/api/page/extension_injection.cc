/*
 * Runs scripts and adds or removes style sheets in the frames of a tab on behalf of extension
 * calls. Each call reads its arguments, has the target checked and turned into a page with frame
 * ids, then sends the work to every chosen frame. Script and style files are read on a file task
 * runner, and a call that waits for them resolves its target only afterwards. The per-frame
 * answers gather in a shared state that runs one completion after the last of them. References
 * bound into the callbacks keep a call alive until then.
 */
#include "runtime/api/page/extension_injection.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <span>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/extension_system.h"
#include "engine/browser/navigation_controller.h"
#include "engine/browser/page_contents.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_channel.h"
#include "engine/common/page_url.h"
#include "engine/common/url_pattern.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/extensions/extension_resources.h"
#include "runtime/renderer/extension_renderer_hooks.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

// These patterns go through FillMessage, not printf: each %s takes the next value in order.
// Callers must pass values in the pattern's order, such as the document id first and the tab id
// second for kNoDocumentInTabMessage.
constexpr char kNoFilesMessage[] = "At least one file must be given.";
constexpr char kNotLoadableMessage[] = "Could not load file: '%s'.";
constexpr char kDuplicateFileMessage[] = "Duplicate file given: '%s'.";
constexpr char kNotUtf8Message[] = "Could not load file: '%s'. It isn't UTF-8 encoded.";
constexpr char kTooLongMessage[] = "Could not load file: '%s'. It is longer than a script may be.";
constexpr char kNoTabMessage[] = "No tab with id: %s.";
constexpr char kAllFramesConflictMessage[] = "Cannot specify 'allFrames' if either 'frameIds' or 'documentIds' is given.";
constexpr char kBothIdKindsMessage[] = "Cannot specify both 'frameIds' and 'documentIds'.";
constexpr char kInvalidDocumentIdMessage[] = "Invalid document id %s.";
constexpr char kNoDocumentInTabMessage[] = "No document with id %s in tab with id %s.";
constexpr char kNoFrameInTabMessage[] = "No frame with id %s in tab with id %s.";
constexpr char kCannotAccessPageMessage[] = "Cannot access contents of the page. Extension manifest must request permission to access the respective host.";
constexpr char kCannotAccessUrlMessage[] = "Cannot access contents of url \"%s\". Extension manifest must request permission to access this host.";
constexpr char kBothFunctionNamesMessage[] = "Both 'func' and 'function' were given; give one.";
constexpr char kExactlyOneMessage[] = "Exactly one of 'func' and 'files' must be given.";
constexpr char kNoArgumentsWithFilesMessage[] = "'args' may only be given with 'func'.";
constexpr char kUnserialisableArgumentMessage[] = "An argument of 'args' cannot be written as JSON.";
constexpr char kExactlyOneStyleMessage[] = "Exactly one of 'css' and 'files' must be given.";
constexpr char kFrameGaveNoAnswerMessage[] = "The frame gave no answer: it went, or its document was replaced.";
// The permission that lets an extension see the addresses and titles of tabs.
constexpr char kTabsPermission[] = "tabs";
// The schemes whose documents take their origin from the page that made them.
constexpr std::string_view kOriginInheritingSchemes[] = {"about", "data", "blob"};
// The schemes a pending navigation is checked for before it commits.
constexpr std::string_view kNetworkSchemes[] = {"http", "https", "ws", "wss"};
// An argument nested 200 levels deep still passes, one of 201 is refused.
constexpr int kMaxArgumentDepth = 200;

bool IsOneOf(std::string_view value, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Counts the nested containers: a plain value is 0, an empty list or dictionary 1, and [[1]] is 2,
// since each container adds one to its deepest item.
int Depth(const base::VariantValue& value) {
  int deepest = 0;
  if (value.is_list())
    for (const base::VariantValue& item : value.GetList()) deepest = std::max(deepest, Depth(item));
  else if (value.is_dict())
    for (const auto& [key, item] : value.GetDict()) deepest = std::max(deepest, Depth(item));
  else
    return 0;
  return deepest + 1;
}

// The URL a frame's right is checked against: its document's, a not yet committed subframe's
// parent's, and for documents that inherit their origin the origin's.
std::string AccessUrlOf(engine::FrameHost* frame) {
  std::string url = frame->last_committed_url();
  if (url.empty() && frame->parent()) url = frame->parent()->last_committed_url();
  // A URL that does not parse skips the origin search below and is returned as it stands.
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  if (parsed && IsOneOf(parsed->scheme(), kOriginInheritingSchemes)) {
    // The origin of the nearest frame up the tree that has one of its own.
    for (engine::FrameHost* up = frame->parent(); up; up = up->parent()) {
      // Ancestors that inherit their origin too are skipped. For a data frame inside an about
      // frame inside an https page, the walk passes the about frame and stops at the https one.
      std::optional<engine::PageUrl> above = engine::PageUrl::Parse(up->last_committed_url());
      // The slash turns the bare origin into a URL with a path, as the host access check takes a
      // URL.
      if (above && !IsOneOf(above->scheme(), kOriginInheritingSchemes)) return above->Origin() + "/";
    }
    // No ancestor has an origin of its own, as for a main frame showing an about page. CheckFrame
    // takes the empty result as a refusal.
    return std::string();
  }
  return url;
}

bool CheckFrame(const ext::Extension& extension, engine::PageContents* page, engine::FrameHost* frame,
                std::string* error) {
  // A main frame that has committed nothing has no document URL, so the navigation under way is
  // judged instead. With none pending there is nothing to judge, and access is refused.
  if (frame->last_committed_url().empty() && frame->is_main_frame()) {
    const engine::NavigationEntry* pending = page->controller().GetPendingEntry();
    if (!pending) {
      *error = kCannotAccessPageMessage;
      return false;
    }
    // Only the network schemes are held against the host permissions at this point; a pending URL
    // of another scheme passes.
    std::optional<engine::PageUrl> url = engine::PageUrl::Parse(pending->url);
    if (url && IsOneOf(url->scheme(), kNetworkSchemes) && !CanAccessPageUrl(extension, pending->url, error)) {
      *error = DescribeInaccessiblePage(extension, pending->url);
      return false;
    }
    return true;
  }
  // From here on the frame has committed a document or is a subframe, which can borrow its
  // parent's URL.
  const std::string url = AccessUrlOf(frame);
  // The message is built from the frame's own URL, because the URL used for the check is empty.
  if (url.empty()) {
    *error = DescribeInaccessiblePage(extension, frame->last_committed_url());
    return false;
  }
  return CanAccessPageUrl(extension, url, error);
}

// The frame, and with `subframes` those below it that the extension may touch (a subframe it may
// not is passed over; its own subframes are still looked at).
void CollectFrames(const ext::Extension& extension, engine::FrameHost* frame, bool subframes, bool listed,
                   std::vector<engine::FrameHost*>* out) {
  // The refusal text is dropped: passing over a subframe is no error for the call.
  std::string refused;
  // Listed frames have been through CheckFrame in ResolveInjectionTarget, so they are not checked
  // again. Frames found by walking down are checked here, as the recursion passes false for
  // `listed`.
  const bool accessible = listed || CanAccessPageUrl(extension, AccessUrlOf(frame), &refused);
  // A frame can be reached both as a listed one and as a descendant of another; it must be taken
  // once, or the injection would run in it twice.
  if (accessible && std::find(out->begin(), out->end(), frame) == out->end()) out->push_back(frame);
  if (!subframes) return;
  // Reached for a refused frame as well. A parent goes into the list before its children.
  for (const auto& child : frame->children()) CollectFrames(extension, child.get(), true, false, out);
}

}  // namespace

// Copies the pattern in one pass and puts the next value at each %s. Inserted text is not scanned
// again, so a file name that contains "%s" comes out unchanged. With too few values the remaining
// %s stay in the text, and surplus values are ignored.
std::string FillMessage(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next < values.size()) {
      out += values[next++];
      // Steps over the 's'; the loop's own increment steps over the '%'.
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

// `error` is written only on refusal, so on success it keeps whatever it held.
bool CanAccessPageUrl(const ext::Extension& extension, const std::string& url, std::string* error) {
  if (ext::HasHostAccess(extension, url)) return true;
  *error = DescribeInaccessiblePage(extension, url);
  return false;
}

// Names the URL only to an extension that holds the tabs permission. For others the text stays
// general, since the message would otherwise disclose the address of a page they may not see.
std::string DescribeInaccessiblePage(const ext::Extension& extension, const std::string& url) {
  if (extension.HasPermission(kTabsPermission)) return FillMessage(kCannotAccessUrlMessage, {url});
  return kCannotAccessPageMessage;
}

// Checks the target in a fixed order: the tab, conflicting options, each id, then the right to
// each frame. The first failure decides the message. `out` is written only when everything has
// passed, so a caller never sees a half-filled target.
bool ResolveInjectionTarget(const ext::Extension& extension, engine::BrowserContext* context,
                            const InjectionTarget& target, ResolvedInjectionTarget* out, std::string* error) {
  PageObject* object = FindPageObjectById(target.tab_id);
  engine::PageContents* page = object ? object->page() : nullptr;
  // A tab of another session is no tab of the calling extension's.
  if (!page || !context || page->browser_context() != context || !page->main_frame()) {
    *error = FillMessage(kNoTabMessage, {std::to_string(target.tab_id)});
    return false;
  }
  // What counts is whether an id list was given, not whether it holds anything: allFrames with an
  // empty frameIds list is still a conflict, while allFrames set to false goes with either list.
  if (target.all_frames.value_or(false) && (target.frame_ids || target.document_ids)) {
    *error = kAllFramesConflictMessage;
    return false;
  }
  if (target.frame_ids && target.document_ids) {
    *error = kBothIdKindsMessage;
    return false;
  }
  ResolvedInjectionTarget resolved;
  resolved.page = page;
  // With allFrames no id list can be present here, so the start is frame 0 alone and CollectFrames
  // finds the rest when the work is sent out.
  resolved.scope = target.all_frames.value_or(false) ? FrameScope::kWithSubframes : FrameScope::kListedFrames;
  std::vector<engine::FrameHost*> frames;
  if (target.document_ids) {
    // An empty documentIds list selects no frames and is no error; a script call for it ends in an
    // empty list of results.
    for (const std::string& text : *target.document_ids) {
      std::optional<base::RandomToken> id = ext::DocumentIdRegistry::Parse(text);
      if (!id) {
        *error = FillMessage(kInvalidDocumentIdMessage, {text});
        return false;
      }
      engine::FrameHost* frame = ext::DocumentIdRegistry::Get()->FindFrame(*id);
      // A document that is gone and one that lives in another tab get the same message.
      if (!frame || frame->page() != page) {
        *error = FillMessage(kNoDocumentInTabMessage, {text, std::to_string(target.tab_id)});
        return false;
      }
      // Documents are turned into frame ids here, because the later steps look frames up by id
      // only.
      resolved.frame_ids.insert(ext::FrameIdOf(frame));
      // Two ids may lead to the same frame; it needs checking only once.
      if (std::find(frames.begin(), frames.end(), frame) == frames.end()) frames.push_back(frame);
    }
  } else {
    if (target.frame_ids)
      resolved.frame_ids.insert(target.frame_ids->begin(), target.frame_ids->end());
    else
      resolved.frame_ids.insert(0);
    // One unknown id fails the whole call; the other frames are not tried without it.
    for (int32_t id : resolved.frame_ids) {
      engine::FrameHost* frame = ext::FindFrameOfPage(page, id);
      if (!frame) {
        *error = FillMessage(kNoFrameInTabMessage, {std::to_string(id), std::to_string(target.tab_id)});
        return false;
      }
      frames.push_back(frame);
    }
  }
  // A listed frame the extension may not touch refuses the whole call, unlike a subframe found
  // through allFrames, which is merely passed over.
  for (engine::FrameHost* frame : frames)
    if (!CheckFrame(extension, page, frame, error)) return false;
  *out = std::move(resolved);
  return true;
}

// Turns the names into paths without reading the files. RemoveStyleCall relies on this to apply
// the same checks as an insertion without loading anything. `files` is written only on success.
bool ResolveInjectionFiles(const std::vector<std::string>& names, const ext::Extension& extension,
                           std::vector<base::FilePath>* files, std::string* error) {
  if (names.empty()) {
    *error = kNoFilesMessage;
    return false;
  }
  std::vector<base::FilePath> resolved;
  for (const std::string& name : names) {
    std::optional<base::FilePath> file = ResolveExtensionResource(extension, name);
    if (!file) {
      *error = FillMessage(kNotLoadableMessage, {name});
      return false;
    }
    // Compared as resolved paths, not as the names given, so two names that resolve to the same
    // path count as a duplicate.
    if (std::find(resolved.begin(), resolved.end(), *file) != resolved.end()) {
      *error = FillMessage(kDuplicateFileMessage, {name});
      return false;
    }
    resolved.push_back(*file);
  }
  *files = std::move(resolved);
  return true;
}

// Runs as the reply to the file reading. The first file that is missing, too long or not UTF-8
// ends the check with its message, and no file is handed on. The completion runs exactly once, on
// whichever path is taken.
void VerifyLoadedInjectionFiles(std::vector<std::string> names, InjectionFilesCallback completion,
                                std::vector<std::optional<std::string>> contents) {
  // Names and contents are matched by position below, so a missing entry would put the wrong name
  // on a file or read past the end.
  CHECK_EQ(names.size(), contents.size()) << "one content a file";
  std::vector<LoadedInjectionFile> files;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!contents[i]) {
      std::move(completion).Run({}, FillMessage(kNotLoadableMessage, {names[i]}));
      // The completion has been used up by the move, so the loop must not go on.
      return;
    }
    // The reader stops one byte past the limit, so this size tells that a file is too long but not
    // how long it is.
    if (contents[i]->size() > kMaxInjectedScriptBytes) {
      std::move(completion).Run({}, FillMessage(kTooLongMessage, {names[i]}));
      return;
    }
    if (!IsUtf8Text(*contents[i])) {
      std::move(completion).Run({}, FillMessage(kNotUtf8Message, {names[i]}));
      return;
    }
    files.push_back({std::move(names[i]), std::move(*contents[i])});
  }
  std::move(completion).Run(std::move(files), std::nullopt);
}

// True means that the completion will bring the outcome later. False means that `error` is set,
// nothing was posted and the completion will not run, so the caller has to answer itself.
bool LoadInjectionFiles(std::vector<std::string> names, const ext::Extension& extension,
                        InjectionFilesCallback completion, std::string* error) {
  std::vector<base::FilePath> files;
  if (!ResolveInjectionFiles(names, extension, &files, error)) return false;
  // Reading files can block, so it happens on the extension file task runner. The names travel
  // with the reply, which needs them for its messages and results.
  ext::GetExtensionFileTaskRunner()->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::vector<base::FilePath> files) {
            std::vector<std::optional<std::string>> contents;
            for (const base::FilePath& file : files) {
              std::ifstream in(file.value(), std::ios::binary);
              if (!in) {
                // An empty slot keeps the contents in step with the names;
                // VerifyLoadedInjectionFiles turns it into the message for that file.
                contents.push_back(std::nullopt);
                continue;
              }
              // One byte past the limit is enough to know a file is too long.
              std::string text(kMaxInjectedScriptBytes + 1, '\0');
              // Most files are shorter than the buffer, so the read ends early and sets the
              // stream's fail state, which is expected. gcount() gives the bytes that did arrive.
              // An empty file becomes an empty string, not a missing one.
              in.read(text.data(), static_cast<std::streamsize>(text.size()));
              text.resize(static_cast<size_t>(in.gcount()));
              contents.push_back(std::move(text));
            }
            return contents;
          },
          std::move(files)),
      base::BindOnce(&VerifyLoadedInjectionFiles, std::move(names), std::move(completion)));
  return true;
}

// Joins the sources into one script, sends it to each chosen frame and runs `done` once with a
// result for each. The callbacks share the state, which therefore lives until the last of them is
// gone. With no frames, `done` runs before this function returns.
void ExecuteInFrames(const ext::Extension& extension, const ResolvedInjectionTarget& target,
                     std::vector<ScriptSource> sources, InjectionResultsCallback done) {
  struct State {
    std::vector<FrameInjectionResult> results;
    size_t pending = 0;
    InjectionResultsCallback done;
    void Finish() {
      // Moves the main frame to the front and leaves the others in the order they were collected:
      // ids 5, 0, 8 become 0, 5, 8. ExecuteScriptCall::OnInjected depends on this when it reports
      // the first error.
      std::stable_sort(results.begin(), results.end(), [](const FrameInjectionResult& a, const FrameInjectionResult& b) {
        return a.frame_id == 0 && b.frame_id != 0;
      });
      std::move(done).Run(std::move(results));
    }
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  std::vector<engine::FrameHost*> frames;
  // The frames are looked up again from their ids; one that has gone in the meantime is skipped
  // without an error.
  for (int32_t id : target.frame_ids)
    if (engine::FrameHost* frame = ext::FindFrameOfPage(target.page, id))
      CollectFrames(extension, frame, target.scope == FrameScope::kWithSubframes, /*listed=*/true, &frames);
  std::string code;
  // The line break ends a trailing line comment that would swallow the separator, and the
  // semicolon keeps two files from running together as one expression. Sources a and b become a,
  // separator, b, separator, and the last separator's three characters are cut off below.
  for (const ScriptSource& source : sources) code += source.code + "\n;\n";
  // The last source's value is the frame's result.
  if (!sources.empty()) code = code.substr(0, code.size() - 3);
  const int32_t world = ExtensionWorldId(extension.id());
  // Sized before anything is sent, as each callback writes to its own slot by index.
  state->results.resize(frames.size());
  // Holds the full number from the start. Counting up while sending would let an early answer
  // bring it to zero with frames still to come.
  state->pending = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    // The ids are noted at the time of sending, so a result names the document that was in the
    // frame then, even if another replaces it before the answer.
    state->results[i].frame_id = ext::FrameIdOf(frames[i]);
    state->results[i].document_id = ext::DocumentIdRegistry::Get()->GetDocumentId(frames[i]);
    frames[i]->ExecuteScript(code, /*user_gesture=*/false, /*wait_for_promise=*/true, world,
                             base::BindOnce(
                                 [](std::shared_ptr<State> state, size_t index, bool had_error, base::VariantValue value) {
                                   FrameInjectionResult& result = state->results[index];
                                   if (had_error)
                                     result.error = value.is_string() ? value.GetString() : "Error: the script failed.";
                                   else
                                     result.result = std::move(value);
                                   // Answers can come in any order; the one that brings the count
                                   // to zero hands over all results.
                                   if (--state->pending == 0) state->Finish();
                                 },
                                 state, i));
  }
  // No callback will run without frames, so the answer has to be given here.
  if (frames.empty()) state->Finish();
}

// Wraps the function's text in brackets, which makes it an expression that can be called, and
// writes the arguments as JSON. The text "(a, b) => a + b" with [1, 2] gives "((a, b) => a +
// b)(1,2)"; without arguments the second pair of brackets stays empty.
std::optional<std::string> BuildFunctionCall(const std::string& function_text,
                                             const std::optional<base::VariantValue::List>& arguments,
                                             std::string* error) {
  std::string joined;
  if (arguments) {
    for (size_t i = 0; i < arguments->size(); ++i) {
      // Checked before the argument is written as JSON, so a value that is too deep never reaches
      // the writer.
      if (Depth((*arguments)[i]) > kMaxArgumentDepth) {
        *error = kUnserialisableArgumentMessage;
        return std::nullopt;
      }
      if (i) joined += ",";
      joined += ext::ValueToJson((*arguments)[i]);
    }
  }
  return "(" + function_text + ")(" + joined + ")";
}

// Takes one of two ways: files are loaded first and run from OnFilesLoaded, while a function is
// made into a call and run at once. Arguments of the wrong type fail validation, whereas
// well-typed options that exclude each other get a message of their own.
ExecuteScriptCall::ResponseAction ExecuteScriptCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(args().size() == 1 && args()[0].is_dict());
  const base::VariantValue& injection = args()[0];
  // Stored in a member because the file way needs the target again after Run() has returned.
  EXTENSION_FUNCTION_VALIDATE(injection.Find("target") && ReadInjectionTarget(*injection.Find("target"), &target_));
  const base::VariantValue* func = injection.Find("func");
  const base::VariantValue* older = injection.Find("function");
  const base::VariantValue* arguments = injection.Find("args");
  const base::VariantValue* files = injection.Find("files");
  EXTENSION_FUNCTION_VALIDATE((!func || func->is_string()) && (!older || older->is_string()) &&
                              (!arguments || arguments->is_list()) && (!files || files->is_list()));
  // 'function' is taken as another name for 'func', but only one of them may appear.
  if (func && older) return RespondNow(Error(kBothFunctionNamesMessage));
  std::optional<std::string> function_text;
  if (func) function_text = func->GetString();
  if (older) function_text = older->GetString();
  std::string error;
  if (files) {
    if (function_text) return RespondNow(Error(kExactlyOneMessage));
    if (arguments) return RespondNow(Error(kNoArgumentsWithFilesMessage));
    std::vector<std::string> names;
    for (const base::VariantValue& name : files->GetList()) {
      EXTENSION_FUNCTION_VALIDATE(name.is_string());
      names.push_back(name.GetString());
    }
    // The bound reference keeps the call alive while the files are read; without it the completion
    // could run on a destroyed object.
    base::RefPtr<ExecuteScriptCall> self(this);
    if (!LoadInjectionFiles(std::move(names), *extension(),
                            base::BindOnce([](base::RefPtr<ExecuteScriptCall> self, std::vector<LoadedInjectionFile> files,
                                              std::optional<std::string> error) { self->OnFilesLoaded(std::move(files), std::move(error)); },
                                           self),
                            &error))
      return RespondNow(Error(error));
    return RespondLater();
  }
  // Without files there must be a function; this catches an injection that gives neither.
  if (!function_text) return RespondNow(Error(kExactlyOneMessage));
  std::optional<base::VariantValue::List> argument_list;
  if (arguments) argument_list = arguments->GetList();
  std::optional<std::string> code = BuildFunctionCall(*function_text, argument_list, &error);
  if (!code) return RespondNow(Error(error));
  // A false result means that no frame was sent anything and no callback will answer, so the call
  // answers itself.
  if (!Execute({{std::move(*code), std::string()}}, &error)) return RespondNow(Error(error));
  return RespondLater();
}

// Run() has long returned by now, so every outcome must go through Respond(); a path without it
// would leave the extension waiting.
void ExecuteScriptCall::OnFilesLoaded(std::vector<LoadedInjectionFile> files, std::optional<std::string> error) {
  if (error) {
    Respond(Error(*error));
    return;
  }
  std::vector<ScriptSource> sources;
  // Each source carries the URL of its file beside the code.
  for (LoadedInjectionFile& file : files) sources.push_back({std::move(file.content), extension()->GetResourceUrl(file.name)});
  std::string failure;
  // The tab is looked up only now, so one that closed while the files were being read shows up
  // here as an error.
  if (!Execute(std::move(sources), &failure)) Respond(Error(failure));
}

// Resolves the target and sends the sources out. True means that OnInjected will answer the call;
// after false the caller must do it.
bool ExecuteScriptCall::Execute(std::vector<ScriptSource> sources, std::string* error) {
  ResolvedInjectionTarget resolved;
  if (!extension() || !ResolveInjectionTarget(*extension(), browser_context(), target_, &resolved, error)) return false;
  base::RefPtr<ExecuteScriptCall> self(this);
  ExecuteInFrames(*extension(), resolved, std::move(sources),
                  base::BindOnce([](base::RefPtr<ExecuteScriptCall> self,
                                    std::vector<FrameInjectionResult> results) { self->OnInjected(std::move(results)); },
                                 self));
  return true;
}

// Leaves failed frames out of the answer as long as at least one succeeded: with three frames and
// one error the extension gets two entries. If all failed, the call fails with the first error,
// which is the main frame's when that was among them.
void ExecuteScriptCall::OnInjected(std::vector<FrameInjectionResult> results) {
  base::VariantValue::List answer;
  for (FrameInjectionResult& result : results) {
    if (!result.error.empty()) continue;
    base::VariantValue::Dict entry;
    entry["result"] = std::move(result.result);
    entry["frameId"] = base::VariantValue(result.frame_id);
    entry["documentId"] = base::VariantValue(result.document_id);
    answer.push_back(base::VariantValue(std::move(entry)));
  }
  // Every frame failed: the first frame's error, not an empty success.
  if (answer.empty() && !results.empty()) {
    Respond(Error(results.front().error));
    return;
  }
  base::VariantValue::List values;
  // The list of entries is a single argument of the reply, hence the second list around it.
  values.push_back(base::VariantValue(std::move(answer)));
  Respond(WithArguments(std::move(values)));
}

// Names a style sheet so that a later removal can find it by building the same key. Insertion and
// removal must therefore call this with the same parts: for css text the URL is empty and the code
// is the text, for a file the URL is set and the code is empty. The text "a" gives "0:", the
// extension id, "::1:" and "af63dc4c8601ec8c".
std::string MakeInjectionKey(const std::string& extension_id, const std::string& url, const std::string& code) {
  // FNV-1a of the code: the key stays short whatever the sheet's size.
  uint64_t hash = 0xcbf29ce484222325ULL;
  // The multiplication is meant to wrap at 64 bits; unsigned arithmetic makes that well defined.
  for (unsigned char c : code) hash = (hash ^ c) * 0x100000001b3ULL;
  // Sixteen hex digits, padded with zeros, and the terminating null.
  char digits[17];
  std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
  return "0:" + extension_id + ":" + url + ":" + std::to_string(code.size()) + ":" + digits;
}

// Sends the same list of sheets to each chosen frame over its extension channel and runs `done`
// once when every frame has answered or is known to be unreachable. A frame's failure is kept in
// its own result and does not stop the others.
void ApplyStyleChange(const ext::Extension& extension, const ResolvedInjectionTarget& target,
                      std::vector<StyleSource> sources, bool user_origin, StyleOperation operation,
                      InjectionResultsCallback done) {
  struct State {
    std::vector<FrameInjectionResult> results;
    // Keeps the channels open after this function returns, while the answers are still on their
    // way.
    std::vector<engine::ChannelRemote> remotes;
    size_t pending = 0;
    InjectionResultsCallback done;
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  std::vector<engine::FrameHost*> frames;
  for (int32_t id : target.frame_ids)
    if (engine::FrameHost* frame = ext::FindFrameOfPage(target.page, id))
      CollectFrames(extension, frame, target.scope == FrameScope::kWithSubframes, /*listed=*/true, &frames);
  state->results.resize(frames.size());
  state->pending = frames.size();
  // Captures nothing, so that it converts to the plain function pointer the reply callback is
  // bound with.
  auto finish_one = [](std::shared_ptr<State> state) {
    if (--state->pending != 0) return;
    // Closes the channels before the results go out. The reply callbacks hold the state and the
    // state holds the remotes, so letting go here also ends that mutual hold.
    state->remotes.clear();
    std::move(state->done).Run(std::move(state->results));
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    state->results[i].frame_id = ext::FrameIdOf(frames[i]);
    state->results[i].document_id = ext::DocumentIdRegistry::Get()->GetDocumentId(frames[i]);
    // The payload is the number of sheets, the text and key of each, the origin and the operation.
    // The frame's reader has to take them in this same order.
    engine::PayloadWriter payload;
    payload.U32(static_cast<uint32_t>(sources.size()));
    for (const StyleSource& source : sources) payload.String(source.css).String(source.key);
    payload.I32(user_origin ? 1 : 0).I32(static_cast<int32_t>(operation));
    // A frame without a renderer has nothing to bind to and gets an empty remote.
    engine::ChannelRemote remote = frames[i]->renderer() ? frames[i]->BindRendererInterface(ext::kExtensionFrameInterface)
                                                        : engine::ChannelRemote();
    const bool sent = remote.Call(
        ext::kStyleChangeMethod, std::move(payload),
        base::BindOnce(
            [](std::shared_ptr<State> state, size_t index, void (*finish)(std::shared_ptr<State>), std::string bytes) {
              engine::PayloadReader reader(bytes);
              std::string error;
              // The answer must be exactly one string, and an empty one means success. No bytes at
              // all, an unreadable string or bytes left over are all treated as no answer.
              if (bytes.empty() || !reader.String(&error) || !reader.AtEnd()) error = kFrameGaveNoAnswerMessage;
              state->results[index].error = std::move(error);
              finish(state);
            },
            state, i, +finish_one));
    // No reply will come for a call that was not sent, so this frame is counted off here;
    // otherwise the count would never reach zero and the extension would get no answer.
    if (!sent) {
      state->results[i].error = kFrameGaveNoAnswerMessage;
      finish_one(state);
      continue;
    }
    state->remotes.push_back(std::move(remote));
  }
  // The loop did not run, so nothing else would run the completion.
  if (frames.empty()) std::move(state->done).Run({});
}

namespace {

// Answers a style change: no values, or the first frame's error when no frame took it.
void AnswerStyleChange(base::RefPtr<engine::extensions::ExtensionFunction> call,
                       void (*respond)(engine::extensions::ExtensionFunction*, std::string),
                       std::vector<FrameInjectionResult> results) {
  // One frame that took the change makes the whole call a success, and the errors of the others
  // are dropped.
  for (const FrameInjectionResult& result : results)
    if (result.error.empty()) return respond(call.get(), std::string());
  // No frames at all also counts as success.
  respond(call.get(), results.empty() ? std::string() : results.front().error);
}

// {target, css, files, origin} of a style call; false for a malformed one.
bool ReadStyleInjection(const base::VariantValue::List& args, InjectionTarget* target,
                        std::optional<std::string>* css, std::optional<std::vector<std::string>>* files,
                        bool* user_origin) {
  // Checks the shape only. Whether css and files are both present or both missing is left to the
  // callers, which answer it with a message.
  if (args.size() != 1 || !args[0].is_dict()) return false;
  const base::VariantValue& injection = args[0];
  if (!injection.Find("target") || !ReadInjectionTarget(*injection.Find("target"), target)) return false;
  if (const base::VariantValue* text = injection.Find("css")) {
    if (!text->is_string()) return false;
    *css = text->GetString();
  }
  if (const base::VariantValue* names = injection.Find("files")) {
    if (!names->is_list()) return false;
    // Made even for an empty list, so that the list counts as given and is later refused for
    // having no files, not for a missing option.
    files->emplace();
    for (const base::VariantValue& name : names->GetList()) {
      if (!name.is_string()) return false;
      (*files)->push_back(name.GetString());
    }
  }
  if (const base::VariantValue* origin = injection.Find("origin")) {
    // Without an origin the caller's initial value stays. The two names are matched exactly, so
    // "user" is refused.
    if (!origin->is_string() || (origin->GetString() != "AUTHOR" && origin->GetString() != "USER")) return false;
    *user_origin = origin->GetString() == "USER";
  }
  return true;
}

}  // namespace

InsertStyleCall::ResponseAction InsertStyleCall::Run() {
  std::optional<std::string> css;
  std::optional<std::vector<std::string>> files;
  EXTENSION_FUNCTION_VALIDATE(extension() && ReadStyleInjection(args(), &target_, &css, &files, &user_origin_));
  // Equal when both were given and when neither was, so this one test covers both mistakes.
  if (css.has_value() == files.has_value()) return RespondNow(Error(kExactlyOneStyleMessage));
  std::string error;
  if (files) {
    // Keeps the call alive until the files have been read.
    base::RefPtr<InsertStyleCall> self(this);
    if (!LoadInjectionFiles(std::move(*files), *extension(),
                            base::BindOnce([](base::RefPtr<InsertStyleCall> self, std::vector<LoadedInjectionFile> files,
                                              std::optional<std::string> error) { self->OnFilesLoaded(std::move(files), std::move(error)); },
                                           self),
                            &error))
      return RespondNow(Error(error));
    return RespondLater();
  }
  // Built before the text is moved into the source, because the key hashes it.
  const std::string key = MakeInjectionKey(extension()->id(), std::string(), *css);
  if (!Insert({{std::move(*css), key}}, &error)) return RespondNow(Error(error));
  return RespondLater();
}

void InsertStyleCall::OnFilesLoaded(std::vector<LoadedInjectionFile> files, std::optional<std::string> error) {
  if (error) {
    Respond(Error(*error));
    return;
  }
  std::vector<StyleSource> sources;
  // The key rests on the file's URL alone and not on its content. That lets RemoveStyleCall build
  // it from the name, even if the file has changed since.
  for (LoadedInjectionFile& file : files)
    sources.push_back({std::move(file.content),
                       MakeInjectionKey(extension()->id(), extension()->GetResourceUrl(file.name), std::string())});
  std::string failure;
  if (!Insert(std::move(sources), &failure)) Respond(Error(failure));
}

// Resolves the target and sends the sheets. After true AnswerStyleChange will answer the call;
// after false nothing was sent and the caller answers.
bool InsertStyleCall::Insert(std::vector<StyleSource> sources, std::string* error) {
  ResolvedInjectionTarget resolved;
  if (!ResolveInjectionTarget(*extension(), browser_context(), target_, &resolved, error)) return false;
  ApplyStyleChange(*extension(), resolved, std::move(sources), user_origin_, StyleOperation::kAdd,
                   base::BindOnce(&AnswerStyleChange, base::RefPtr<engine::extensions::ExtensionFunction>(this),
                                  +[](engine::extensions::ExtensionFunction* call, std::string error) {
                                    // The cast holds because the call bound with this function is
                                    // this InsertStyleCall; AnswerStyleChange knows it only by its
                                    // base class.
                                    static_cast<InsertStyleCall*>(call)->Respond(error.empty() ? NoArguments() : Error(error));
                                  }));
  return true;
}

// Needs no second step: files are not read, so the target and options can stay local and the
// removal is sent out from here.
RemoveStyleCall::ResponseAction RemoveStyleCall::Run() {
  InjectionTarget target;
  std::optional<std::string> css;
  std::optional<std::vector<std::string>> files;
  bool user_origin = false;
  EXTENSION_FUNCTION_VALIDATE(extension() && ReadStyleInjection(args(), &target, &css, &files, &user_origin));
  // Checked before any page is looked up.
  if (css.has_value() == files.has_value()) return RespondNow(Error(kExactlyOneStyleMessage));
  std::string error;
  ResolvedInjectionTarget resolved;
  // Resolved before the file names are checked, so with a bad tab and a bad file the tab's error
  // is the one reported.
  if (!ResolveInjectionTarget(*extension(), browser_context(), target, &resolved, &error)) return RespondNow(Error(error));
  std::vector<StyleSource> sources;
  if (files) {
    // Only the names make the keys: the files are not read.
    std::vector<base::FilePath> paths;
    // The paths are thrown away; the call is made for its checks, which refuse an empty list, a
    // name that does not resolve and a duplicate.
    if (!ResolveInjectionFiles(*files, *extension(), &paths, &error)) return RespondNow(Error(error));
    for (const std::string& name : *files)
      sources.push_back({std::string(), MakeInjectionKey(extension()->id(), extension()->GetResourceUrl(name), std::string())});
  } else {
    // Must be the key that InsertStyleCall::Run made: the hash covers every byte, so text that
    // differs by one space gives another key.
    sources.push_back({*css, MakeInjectionKey(extension()->id(), std::string(), *css)});
  }
  ApplyStyleChange(*extension(), resolved, std::move(sources), user_origin, StyleOperation::kRemove,
                   base::BindOnce(&AnswerStyleChange, base::RefPtr<engine::extensions::ExtensionFunction>(this),
                                  +[](engine::extensions::ExtensionFunction* call, std::string error) {
                                    static_cast<RemoveStyleCall*>(call)->Respond(error.empty() ? NoArguments() : Error(error));
                                  }));
  // The answer comes through AnswerStyleChange once the frames have replied.
  return RespondLater();
}

void RegisterInjectionCalls(ext::ExtensionFunctionRegistry* registry) {
  registry->Register<ExecuteScriptCall>(kExecuteScriptCallName);
  registry->Register<InsertStyleCall>(kInsertStyleCallName);
  registry->Register<RemoveStyleCall>(kRemoveStyleCallName);
}

}  // namespace runtime
