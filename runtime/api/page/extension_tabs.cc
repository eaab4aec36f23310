/*
 * Lets an extension read, query, reload, navigate, script and zoom the tabs of its own session. A
 * call's Run checks the argument shapes first, then turns the tab id into a page object through
 * FindTabInContext, and answers at once; script execution is the exception and may answer later,
 * after a file read or the frames' results. What an extension learns about a page is narrowed by
 * MaySeePage, where it may navigate by PrepareNavigationUrl, and which pages it may zoom by
 * MayChangePage. Zoom settings travel as small integer codes that index the name tables and are
 * mapped to and from the controller's modes.
 */
#include "runtime/api/page/extension_tabs.h"

#include <span>
#include <string_view>
#include <vector>

#include "base/logging.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/browser/host_zoom_map.h"
#include "engine/browser/navigation_controller.h"
#include "engine/browser/page_contents.h"
#include "engine/common/page_url.h"
#include "engine/common/url_pattern.h"
#include "runtime/api/page/extension_injection.h"
#include "runtime/api/page/page_object.h"
#include "render_common/zoom_level.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/page_zoom_controller.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

constexpr char kTabsPermission[] = "tabs";
// The '%' marks where PrepareNavigationUrl puts the caller's text. That code does not check that
// the mark was found, so the pattern must keep one.
constexpr std::string_view kInvalidUrlPattern = "Invalid url: \"%\".";
static_assert(kInvalidUrlPattern.size() == 17);
constexpr std::string_view kScriptUrlMessage =
    "Extensions may not send a page to a javascript: URL; run code in the page with scripting.executeScript instead.";
constexpr std::string_view kRefusedPageMessage = "Extensions are not allowed to do that.";
static_assert(kRefusedPageMessage.size() == 38);
constexpr std::string_view kInternalPageMessage =
    "Extensions may open the framework's own pages only with the 'debugger' or 'management' permission.";
constexpr std::string_view kToolsPageMessage = "Extensions may not open developer-tools pages.";
static_assert(kToolsPageMessage.size() == 46);
constexpr std::string_view kFileUrlMessage = "Extensions may open local files only with file access.";
constexpr char kNavigationFailedMessage[] = "The tab's page could not start loading the URL.";
// The internal pages of the fixed list: the ones that crash, hang or end a renderer or the browser.
constexpr std::string_view kRefusedInternalHosts[] = {"crash", "kill", "hang", "shorthang", "gpucrash", "quit"};
constexpr char kToolsScheme[] = "brontile-devtools";
// The reason code of a mute that the page's owner set.
constexpr int kMutedReasonUser = 1;

// The "tabs" permission is enough for every page; without it the extension needs access to the
// page's last committed URL. The reason for a refusal is dropped, since callers just leave out the
// title and URL or skip the tab. With the permission the answer is true even for an object without
// a page, so callers test the page themselves.
bool MaySeePage(const ext::Extension& extension, PageObject* object) {
  if (extension.HasPermission(kTabsPermission)) return true;
  std::string error;
  return object->page() && CanAccessPageUrl(extension, object->page()->GetLastCommittedUrl(), &error);
}

// The muted flag is read from the page at the time of the call; the reason is a constant and is
// not read from the page.
TabRecord::MutedInfo MutedInfo(engine::PageContents* page) { return {page->IsAudioMuted(), kMutedReasonUser}; }

}  // namespace

// The scheme and the whole host must match, so "crash" on the internal scheme is refused while a
// longer host that merely begins with it is not. Text that does not parse gives false here;
// PrepareNavigationUrl has reported it as invalid before it asks.
bool IsRefusedFixedUrl(const std::string& url) {
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  if (!parsed || parsed->scheme() != kInternalPagesScheme) return false;
  for (std::string_view host : kRefusedInternalHosts)
    if (parsed->host() == host) return true;
  return false;
}

// Exactly one member of the result carries the answer: a URL with an empty error, or an error with
// an empty URL. Callers test the error. The checks run from the most to the least general refusal,
// and the first that applies gives the message.
NavigationUrl PrepareNavigationUrl(const std::string& text, const ext::Extension* extension,
                                   engine::BrowserContext* context) {
  // Surrounding white space is no part of a URL.
  const size_t first = text.find_first_not_of(" \t\r\n");
  // For two spaces, "a b" and a line feed, first is 2 and the last kept position is 4, so the
  // length is 4 - 2 + 1 = 3. Text of white space alone has no first position and becomes the empty
  // string, without reaching substr.
  const std::string trimmed = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(trimmed);
  // Text that is no absolute URL is tried as a path relative to the extension's base, so
  // "page.html" means the extension's own page. Empty text is left out, because an empty reference
  // would resolve to the base itself. The base URL must parse, as the result is used unchecked.
  if (!url && extension && !trimmed.empty()) url = engine::PageUrl::Parse(extension->base_url())->Resolve(trimmed);
  if (!url) {
    std::string error(kInvalidUrlPattern);
    // The message quotes the text as the caller gave it, before trimming.
    error.replace(error.find('%'), 1, text);
    return {std::string(), error};
  }
  const std::string& scheme = url->scheme();
  if (scheme == "javascript") return {std::string(), std::string(kScriptUrlMessage)};
  // This comes before the permission check below, so 'debugger' or 'management' does not open the
  // pages of the fixed list.
  if (IsRefusedFixedUrl(url->spec())) return {std::string(), std::string(kRefusedPageMessage)};
  // Either of the two permissions will do. A caller without an extension has neither and is
  // refused.
  if (scheme == kInternalPagesScheme &&
      (!extension || (!extension->HasPermission("debugger") && !extension->HasPermission("management"))))
    return {std::string(), std::string(kInternalPageMessage)};
  if (scheme == kToolsScheme) return {std::string(), std::string(kToolsPageMessage)};
  // File access is a flag set on the extension, not a permission it can list, hence the bit test.
  if (scheme == "file" && (!extension || !(extension->creation_flags() & ext::kAllowFileAccess)))
    return {std::string(), std::string(kFileUrlMessage)};
  // The parsed form goes back rather than the trimmed text, so a relative path arrives resolved
  // and the caller can parse the result again.
  return {url->spec(), std::string()};
}

// A tab of another session gives the same null as an id that does not exist, so an extension
// cannot tell the two apart. A result that is not null has a page, and callers rely on that when
// they use page() without a test.
PageObject* FindTabInContext(int32_t tab_id, engine::BrowserContext* context) {
  PageObject* object = FindPageObjectById(tab_id);
  if (!object || !object->page() || !context || object->page()->browser_context() != context) return nullptr;
  return object;
}

// An optional member that is not set leaves its key out instead of writing a null. The extension
// therefore sees a tab without "url" and "title" when it may not see the page, while "active" is
// present in each record.
base::VariantValue::Dict TabRecord::ToDictionary() const {
  base::VariantValue::Dict tab;
  if (id) tab["id"] = base::VariantValue(*id);
  if (url) tab["url"] = base::VariantValue(*url);
  if (title) tab["title"] = base::VariantValue(*title);
  tab["active"] = base::VariantValue(active);
  if (audible) tab["audible"] = base::VariantValue(*audible);
  if (muted_info) {
    base::VariantValue::Dict info;
    info["muted"] = base::VariantValue(muted_info->muted);
    info["reason"] = base::VariantValue(muted_info->reason);
    tab["mutedInfo"] = base::VariantValue(std::move(info));
  }
  return tab;
}

TabRecord TabRecordFor(PageObject* object, const ext::Extension& extension) {
  TabRecord tab;
  tab.id = object->id();
  engine::PageContents* page = object->page();
  // The page test must come first: MaySeePage can be true for an object that has none.
  if (page && MaySeePage(extension, object)) {
    tab.url = page->GetLastCommittedUrl();
    tab.title = page->GetTitle();
  }
  tab.active = page && page->IsFocused();
  return tab;
}

TabsGetCall::ResponseAction TabsGetCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(args().size() == 1 && args()[0].is_int());
  PageObject* object = FindTabInContext(args()[0].GetInt(), browser_context());
  if (!object || !extension()) return RespondNow(Error(kNoSuchTabMessage));
  return RespondNow(OneArgument(base::VariantValue(TabRecordFor(object, *extension()).ToDictionary())));
}

// Reads and checks the whole query before looking at tabs, so a bad member gives an error and no
// partial list. A tab must pass all the filters given; a filter that is absent lets every tab
// through.
TabsQueryCall::ResponseAction TabsQueryCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(args().size() == 1 && args()[0].is_dict() && extension());
  const base::VariantValue& query = args()[0];
  // Returns false just for a member of the wrong type. An absent member is fine and leaves the
  // optional empty, which is not the same as false: {"muted": false} keeps the tabs that are not
  // muted, while {} keeps both kinds.
  auto optional_bool = [&](const char* key, std::optional<bool>* out) {
    const base::VariantValue* value = query.Find(key);
    if (!value) return true;
    if (!value->is_bool()) return false;
    *out = value->GetBool();
    return true;
  };
  std::optional<bool> active, audible, muted;
  EXTENSION_FUNCTION_VALIDATE(optional_bool("active", &active) && optional_bool("audible", &audible) &&
                              optional_bool("muted", &muted));
  std::string title_pattern;
  if (const base::VariantValue* title = query.Find("title")) {
    EXTENSION_FUNCTION_VALIDATE(title->is_string());
    title_pattern = title->GetString();
  }
  std::vector<engine::UrlPattern> patterns;
  // A single string is treated as a list of one. An empty list leaves no patterns and so does not
  // filter by URL.
  if (const base::VariantValue* url = query.Find("url")) {
    std::vector<std::string> texts;
    if (url->is_string()) {
      texts.push_back(url->GetString());
    } else {
      EXTENSION_FUNCTION_VALIDATE(url->is_list());
      for (const base::VariantValue& item : url->GetList()) {
        EXTENSION_FUNCTION_VALIDATE(item.is_string());
        texts.push_back(item.GetString());
      }
    }
    for (const std::string& text : texts) {
      // The pattern may name any scheme the parser knows; whether the extension may see a matching
      // page is decided per tab below. The first pattern that does not parse ends the call with
      // its text and the parser's reason.
      engine::UrlPattern pattern(engine::UrlPattern::kSchemeAll);
      const engine::UrlPattern::ParseResult result = pattern.Parse(text);
      if (result != engine::UrlPattern::ParseResult::kSuccess)
        return RespondNow(Error("Invalid url pattern '" + text + "': " +
                                std::string(engine::UrlPatternParseResultText(result))));
      patterns.push_back(std::move(pattern));
    }
  }
  // An empty title counts as no title filter.
  const bool filtered = !title_pattern.empty() || !patterns.empty();
  base::VariantValue::List tabs;
  for (PageObject* object : ListPageObjects()) {
    engine::PageContents* page = object->page();
    if (!page || page->browser_context() != browser_context()) continue;
    if (audible && *audible != page->IsCurrentlyAudible()) continue;
    if (muted && *muted != page->IsAudioMuted()) continue;
    if (active && *active != page->IsFocused()) continue;
    const bool visible = MaySeePage(*extension(), object);
    if (filtered) {
      // A tab the extension may not see is dropped once a title or URL filter is in use. Listing
      // it would give away that its hidden title or URL matches. Without such a filter the tab is
      // listed, but with no title or URL in its record.
      if (!visible) continue;
      if (!title_pattern.empty() && !engine::MatchesWildcard(title_pattern, page->GetTitle())) continue;
      if (!patterns.empty()) {
        bool matched = false;
        // One matching pattern is enough; after the first match the rest are not tested.
        for (const engine::UrlPattern& pattern : patterns) matched = matched || pattern.MatchesUrl(page->GetLastCommittedUrl());
        if (!matched) continue;
      }
    }
    TabRecord tab = TabRecordFor(object, *extension());
    tab.audible = page->IsCurrentlyAudible();
    tab.muted_info = MutedInfo(page);
    tabs.push_back(base::VariantValue(tab.ToDictionary()));
  }
  return RespondNow(OneArgument(base::VariantValue(std::move(tabs))));
}

// Unlike the query call, this one is lenient with its options: a second argument that is no
// dictionary, or a "bypassCache" that is no boolean, is ignored and a normal reload follows. The
// answer says that the reload was requested, not that it has finished.
TabsReloadCall::ResponseAction TabsReloadCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(!args().empty() && args().size() <= 2);
  const int32_t tab_id = args()[0].is_int() ? args()[0].GetInt() : -1;
  bool bypass_cache = false;
  if (args().size() == 2 && args()[1].is_dict())
    if (const base::VariantValue* bypass = args()[1].Find("bypassCache"); bypass && bypass->is_bool())
      bypass_cache = bypass->GetBool();
  PageObject* object = FindTabInContext(tab_id, browser_context());
  if (!object) return RespondNow(Error(kNoSuchTabMessage));
  object->page()->controller().Reload(bypass_cache ? engine::ReloadType::kBypassingCache : engine::ReloadType::kNormal,
                                      /*check_for_repost=*/true);
  return RespondNow(NoArguments());
}

// Both members are type-checked before either takes effect. The URL is then handled before the
// mute state, so with a refused URL or a load that cannot start, "muted" is not applied.
TabsUpdateCall::ResponseAction TabsUpdateCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(args().size() == 2 && args()[1].is_dict() && extension());
  const int32_t tab_id = args()[0].is_int() ? args()[0].GetInt() : -1;
  PageObject* object = FindTabInContext(tab_id, browser_context());
  if (!object) return RespondNow(Error(kNoSuchTabMessage));
  engine::PageContents* page = object->page();
  const base::VariantValue& properties = args()[1];
  const base::VariantValue* url = properties.Find("url");
  const base::VariantValue* muted = properties.Find("muted");
  EXTENSION_FUNCTION_VALIDATE((!url || url->is_string()) && (!muted || muted->is_bool()));
  if (url) {
    NavigationUrl prepared = PrepareNavigationUrl(url->GetString(), extension(), browser_context());
    if (!prepared.error.empty()) return RespondNow(Error(prepared.error));
    engine::LoadUrlParams params;
    // Parsed without a test because PrepareNavigationUrl returned this text from a URL it had
    // parsed itself.
    params.url = *engine::PageUrl::Parse(prepared.url);
    params.transition_type = 0x8000000;
    // A load that cannot start is no success.
    if (!page->LoadUrlWithParams(params)) return RespondNow(Error(kNavigationFailedMessage));
  }
  if (muted) page->SetAudioMuted(muted->GetBool());
  // Without a callback nobody would read the record, so it is not built.
  if (!has_callback()) return RespondNow(NoArguments());
  // The load has just been started, so the URL in this record is the last committed one and can
  // still be that of the previous page.
  TabRecord tab = TabRecordFor(object, *extension());
  tab.audible = page->IsCurrentlyAudible();
  tab.muted_info = MutedInfo(page);
  return RespondNow(OneArgument(base::VariantValue(tab.ToDictionary())));
}

// Reads the arguments once and keeps the verdict: 2 for usable, 0 for not. The verdict is set to 0
// up front, so each early return below leaves a remembered failure and a second call does not
// parse again. Code that uses the members filled here must run after a result of 2.
int TabsExecuteCodeCall::Init() {
  if (init_result_) return *init_result_;
  init_result_ = 0;
  if (args().size() < 2) return 0;
  if (args()[0].is_int()) {
    if (args()[0].GetInt() < 0) return 0;
    execute_tab_id_ = args()[0].GetInt();
  }
  const base::VariantValue& details = args()[1];
  if (!details.is_dict()) return 0;
  const base::VariantValue* code = details.Find("code");
  const base::VariantValue* file = details.Find("file");
  const base::VariantValue* all_frames = details.Find("allFrames");
  const base::VariantValue* frame_id = details.Find("frameId");
  const base::VariantValue* about_blank = details.Find("matchAboutBlank");
  // All members are checked before the first is stored. A negative frame id is refused here, so
  // later code can take frame_id_ as 0 or more.
  if ((code && !code->is_string()) || (file && !file->is_string()) || (all_frames && !all_frames->is_bool()) ||
      (frame_id && (!frame_id->is_int() || frame_id->GetInt() < 0)) || (about_blank && !about_blank->is_bool()))
    return 0;
  // There is no default tab.
  if (execute_tab_id_ == -1) return 0;
  if (code) code_ = code->GetString();
  if (file) file_ = file->GetString();
  all_frames_ = all_frames && all_frames->GetBool();
  if (frame_id) frame_id_ = frame_id->GetInt();
  match_about_blank_ = about_blank && about_blank->GetBool();
  host_id_ = {0, extension_id()};
  init_result_ = 2;
  return 2;
}

// Finds the frame, works out which URL stands for its document, and asks for access to that URL. A
// false return with an untouched error means that the tab or the extension is gone; Run turns this
// into its "No tab with id" message.
bool TabsExecuteCodeCall::CanExecuteScriptOnPage(std::string* error) {
  CHECK_GE(execute_tab_id_, 0) << "can-execute asked before a successful initialisation";
  PageObject* object = FindTabInContext(execute_tab_id_, browser_context());
  if (!object || !extension()) return false;
  // Without a frame id the check is made on frame 0, the same default that Execute uses, so the
  // frame checked is the one that is listed for the script.
  const int32_t frame_id = frame_id_.value_or(0);
  engine::FrameHost* frame = ext::FindFrameOfPage(object->page(), frame_id);
  if (!frame) {
    *error = "No frame with id " + std::to_string(frame_id) + " in tab " + std::to_string(execute_tab_id_) + ".";
    return false;
  }
  const std::string committed = frame->last_committed_url();
  std::string url = committed;
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  // about: documents may be matched by the origin of the document that made them.
  std::string origin;
  if (parsed && parsed->scheme() == "about") {
    // Climbs to the nearest ancestor whose URL parses and is not itself an about: one. An
    // about:blank frame in an about:srcdoc frame in an https page gets the https page's origin. It
    // is worked out even when matchAboutBlank is off, because the error message further down names
    // it.
    for (engine::FrameHost* up = frame->parent(); up && origin.empty(); up = up->parent())
      if (std::optional<engine::PageUrl> above = engine::PageUrl::Parse(up->last_committed_url());
          above && above->scheme() != "about")
        origin = above->Origin();
    if (match_about_blank_) {
      // The origin gets a "/" so that it is a full URL with a path for the access check. parsed
      // has to be renewed along with url, since the test below reads it.
      url = origin.empty() ? std::string() : origin + "/";
      parsed = engine::PageUrl::Parse(url);
    }
  }
  // A document without a valid URL is not one the extension may be shown to touch.
  if (!parsed) {
    *error = DescribeInaccessiblePage(*extension(), committed);
    return false;
  }
  // The access check may be on the replaced URL, while the message below tests and quotes the
  // committed one. That longer message names the frame's URL and its surrounding origin, so it is
  // kept for extensions with the "tabs" permission; others get the text of the access check.
  if (CanAccessPageUrl(*extension(), url, error)) return true;
  if (engine::PageUrl::Parse(committed) && engine::PageUrl::Parse(committed)->scheme() == "about" &&
      extension()->HasPermission(kTabsPermission))
    *error = "Cannot access \"" + committed + "\" at origin \"" + (origin.empty() ? "null" : origin) +
             "\". Extension must have permission to access the frame's origin, and matchAboutBlank must be true.";
  return false;
}

// Looks the tab up anew by id at each call instead of keeping a pointer, because the tab can close
// while a file is being read. Nothing is written to error; null is the whole signal.
PageObject* TabsExecuteCodeCall::GetScriptInjector(std::string* error) {
  return FindTabInContext(execute_tab_id_, browser_context());
}

// Exactly one of code and file must be given. An empty string counts as given. Access is checked
// before a file is read, so an extension without access to the page learns nothing about the file.
TabsExecuteCodeCall::ResponseAction TabsExecuteCodeCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(extension() && Init() == 2);
  if (code_ && file_) return RespondNow(Error("Give one of 'code' and 'file', not both."));
  if (!code_ && !file_) return RespondNow(Error("No source code or file specified."));
  std::string error;
  if (!CanExecuteScriptOnPage(&error))
    return RespondNow(Error(error.empty() ? "No tab with id: " + std::to_string(execute_tab_id_) + "." : error));
  if (code_) {
    // The pending answer is made before Execute runs, because Execute can call Respond before it
    // returns when the tab is gone.
    ResponseAction later = RespondLater();
    Execute(*code_, std::string());
    return later;
  }
  // The callback holds this reference, which keeps the call alive until the file has been read.
  base::RefPtr<TabsExecuteCodeCall> self(this);
  // Failure has two ways out. A false return refuses the file at once with error set, and Run
  // answers. A failure while reading comes through the callback's own error, and the callback
  // answers.
  if (!LoadInjectionFiles({*file_}, *extension(),
                          base::BindOnce(
                              [](base::RefPtr<TabsExecuteCodeCall> self, std::vector<LoadedInjectionFile> files,
                                 std::optional<std::string> error) {
                                if (error) return self->Respond(Error(*error));
                                // The script gets its file's resource URL as its source; code
                                // given inline is passed with an empty one. Exactly one file was
                                // asked for, hence front().
                                std::string url = self->extension()->GetResourceUrl(files.front().name);
                                self->Execute(std::move(files.front().content), std::move(url));
                              },
                              self),
                          &error))
    return RespondNow(Error(error));
  return RespondLater();
}

void TabsExecuteCodeCall::Execute(std::string code, std::string url) {
  std::string error;
  PageObject* object = GetScriptInjector(&error);
  // The tab went while its file was read.
  if (!object) return Respond(Error("No tab with id: " + std::to_string(execute_tab_id_) + "."));
  ResolvedInjectionTarget target;
  target.page = object->page();
  // allFrames changes the scope, not the list: the list holds one id in both cases. With frameId 5
  // and allFrames the target is frame 5 and its subframes; with neither it is frame 0 alone.
  target.scope = all_frames_ ? FrameScope::kWithSubframes : FrameScope::kListedFrames;
  target.frame_ids = {frame_id_.value_or(0)};
  base::RefPtr<TabsExecuteCodeCall> self(this);
  ExecuteInFrames(*extension(), target, {{std::move(code), std::move(url)}},
                  base::BindOnce([](base::RefPtr<TabsExecuteCodeCall> self,
                                    std::vector<FrameInjectionResult> results) { self->OnExecuted(std::move(results)); },
                                 self));
}

// Frames that failed are dropped as long as one succeeded: of three results with one error, the
// extension gets a list of two values. When all failed, the first frame's error is the answer. No
// results at all give an empty list and no error.
void TabsExecuteCodeCall::OnExecuted(std::vector<FrameInjectionResult> results) {
  base::VariantValue::List values;
  for (FrameInjectionResult& result : results)
    if (result.error.empty()) values.push_back(std::move(result.result));
  if (values.empty() && !results.empty()) return Respond(Error(results.front().error));
  Respond(OneArgument(base::VariantValue(std::move(values))));
}

namespace {

constexpr char kPerOriginZoomMessage[] = "Per-origin zoom can only be used in \"automatic\" mode.";
// The position in this table is the code used for a mode, and likewise for a scope in the next
// one. Position 0 stands for "not given". The order must agree with ZoomModeForSettings and with
// the switch in TabsGetZoomSettingsCall.
constexpr std::string_view kZoomModes[] = {"", "automatic", "manual", "disabled"};
constexpr std::string_view kZoomScopes[] = {"", "per-origin", "per-tab"};

// Starts at 1 so that an empty string from the extension is not taken for the "not given" entry;
// it yields -1 like an unknown name. Callers accept results above 0.
int32_t IndexOf(std::span<const std::string_view> names, std::string_view name) {
  for (size_t i = 1; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

// Refuses the framework's internal pages, developer-tools pages and the pages of other extensions;
// an extension may change its own. Host permissions play no part here. error is written on a
// refusal and otherwise left alone.
bool MayChangePage(const ext::Extension& extension, const std::string& url, std::string* error) {
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  const bool restricted = parsed && (parsed->scheme() == kInternalPagesScheme || parsed->scheme() == kToolsScheme ||
                                     (parsed->scheme() == ext::kExtensionUrlScheme && parsed->host() != extension.id()));
  if (restricted) *error = "Cannot access contents of url \"" + url + "\": extensions may not change this page.";
  return !restricted;
}

// Joins the two codes into one controller mode: 0 is automatic per origin, 1 automatic per tab, 2
// manual, 3 disabled. Per-origin scope with manual or disabled has no mode and gives nullopt. So
// (1, 2) gives 1, (0, 0) gives 0, (2, 0) gives 2 and (2, 1) is refused.
std::optional<int32_t> ZoomModeForSettings(int32_t mode, int32_t scope) {
  if (scope == 1 && mode >= 2) return std::nullopt;
  switch (mode) {
    case 0:
    case 1:
      return scope == 2 ? 1 : 0;
    case 2:
      return 2;
    case 3:
      return 3;
    default:
      return 0;
  }
}

// Returns null exactly when it has filled refusal, so callers may move the refusal out without a
// test. With changes set, the page must also pass MayChangePage. Callers have to validate
// extension() first, as it is dereferenced here.
PageObject* TabsZoomCall::FindTab(bool changes, std::optional<ResponseAction>* refusal) {
  // A null or missing tab id passes the callers' checks but becomes -1 here; there is no fallback
  // to the active tab.
  const int32_t tab_id = !args().empty() && args()[0].is_int() ? args()[0].GetInt() : -1;
  PageObject* object = FindTabInContext(tab_id, browser_context());
  if (!object || !object->zoom_controller()) {
    refusal->emplace(RespondNow(Error(kNoSuchTabMessage)));
    return nullptr;
  }
  std::string error;
  if (changes && !MayChangePage(*extension(), object->page()->GetLastCommittedUrl(), &error)) {
    refusal->emplace(RespondNow(Error(error)));
    return nullptr;
  }
  return object;
}

TabsSetZoomCall::ResponseAction TabsSetZoomCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(extension() && args().size() == 2 && (args()[0].is_int() || args()[0].is_none()) &&
                              (args()[1].is_int() || args()[1].is_double()));
  std::optional<ResponseAction> refusal;
  PageObject* object = FindTab(/*changes=*/true, &refusal);
  if (!object) return std::move(*refusal);
  const double given = args()[1].GetDouble();
  // Not above 0 (NaN among them): the controller's default.
  const double factor = given > 0 ? given : object->zoom_controller()->default_zoom_factor();
  // Extensions speak in factors and the controller keeps levels, so the value is converted here
  // and converted back in tabs.getZoom.
  object->zoom_controller()->SetZoomLevel(render_common::ZoomFactorToLevel(factor));
  return RespondNow(NoArguments());
}

TabsGetZoomCall::ResponseAction TabsGetZoomCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(extension() && args().size() <= 1 && (args().empty() || args()[0].is_int() || args()[0].is_none()));
  std::optional<ResponseAction> refusal;
  PageObject* object = FindTab(/*changes=*/false, &refusal);
  if (!object) return std::move(*refusal);
  return RespondNow(
      OneArgument(base::VariantValue(render_common::ZoomLevelToFactor(object->zoom_controller()->GetZoomLevel()))));
}

TabsSetZoomSettingsCall::ResponseAction TabsSetZoomSettingsCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(extension() && args().size() == 2 && (args()[0].is_int() || args()[0].is_none()) &&
                              args()[1].is_dict());
  const base::VariantValue& settings = args()[1];
  int32_t mode = 0, scope = 0;
  if (const base::VariantValue* value = settings.Find("mode")) {
    // The assignment sits inside the check so that it runs after the type test. An absent member
    // keeps code 0, while an unknown name gives -1 and fails the validation.
    EXTENSION_FUNCTION_VALIDATE(value->is_string() && (mode = IndexOf(kZoomModes, value->GetString())) > 0);
  }
  if (const base::VariantValue* value = settings.Find("scope")) {
    EXTENSION_FUNCTION_VALIDATE(value->is_string() && (scope = IndexOf(kZoomScopes, value->GetString())) > 0);
  }
  std::optional<ResponseAction> refusal;
  PageObject* object = FindTab(/*changes=*/true, &refusal);
  if (!object) return std::move(*refusal);
  // The combination is judged after the tab was found, so a missing tab is reported before a bad
  // pair. {"scope": "per-tab"} alone gives mode 0 and scope 2, which becomes controller mode 1.
  std::optional<int32_t> controller_mode = ZoomModeForSettings(mode, scope);
  if (!controller_mode) return RespondNow(Error(kPerOriginZoomMessage));
  // The record's default factor is not the controller's to take.
  object->zoom_controller()->SetZoomMode(*controller_mode);
  return RespondNow(NoArguments());
}

TabsGetZoomSettingsCall::ResponseAction TabsGetZoomSettingsCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(extension() && args().size() <= 1 && (args().empty() || args()[0].is_int() || args()[0].is_none()));
  std::optional<ResponseAction> refusal;
  PageObject* object = FindTab(/*changes=*/false, &refusal);
  if (!object) return std::move(*refusal);
  int32_t mode = 0, scope = 0;
  // The reverse of ZoomModeForSettings. Modes 2 and 3 are reported as per tab because per-origin
  // scope is refused for them. A mode outside 0 to 3 leaves both codes at 0, and the record then
  // has neither key.
  switch (object->zoom_controller()->zoom_mode()) {
    case 0:
      mode = 1, scope = 1;
      break;
    case 1:
      mode = 1, scope = 2;
      break;
    case 2:
      mode = 2, scope = 2;
      break;
    case 3:
      mode = 3, scope = 2;
      break;
  }
  base::VariantValue::Dict record;
  if (mode) record["mode"] = base::VariantValue(kZoomModes[mode]);
  if (scope) record["scope"] = base::VariantValue(kZoomScopes[scope]);
  // The zoom store's default for the page, not the controller's.
  engine::HostZoomMap* map = engine::HostZoomMap::GetForBrowserContext(object->page()->browser_context());
  // Without a zoom map for the session, level 0 is converted instead, so the key is present in
  // each answer.
  record["defaultZoomFactor"] = base::VariantValue(render_common::ZoomLevelToFactor(map ? map->GetDefaultZoomLevel() : 0));
  return RespondNow(OneArgument(base::VariantValue(std::move(record))));
}

// Ties each call name to the class whose Run answers it. The names are what extensions use, so a
// changed string breaks the callers of that call.
void RegisterTabsCalls(ext::ExtensionFunctionRegistry* registry) {
  registry->Register<TabsGetCall>("tabs.get");
  registry->Register<TabsQueryCall>("tabs.query");
  registry->Register<TabsReloadCall>("tabs.reload");
  registry->Register<TabsUpdateCall>("tabs.update");
  registry->Register<TabsExecuteCodeCall>("tabs.executeScript");
  registry->Register<TabsSetZoomCall>("tabs.setZoom");
  registry->Register<TabsGetZoomCall>("tabs.getZoom");
  registry->Register<TabsSetZoomSettingsCall>("tabs.setZoomSettings");
  registry->Register<TabsGetZoomSettingsCall>("tabs.getZoomSettings");
}

}  // namespace runtime
