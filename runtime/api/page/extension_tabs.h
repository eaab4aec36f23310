// The tabs interface extensions call: a tab is a page object of the calling extension's session,
// its tab id the page object's id. "tabs.get", "tabs.query", "tabs.reload" and "tabs.update"
// answer at once, "tabs.executeScript" once the frames ran its code; an extension sees a tab's URL and title only with "tabs" or host permission for
// the page. UI thread only.
#ifndef BRONTILE_RUNTIME_API_PAGE_EXTENSION_TABS_H_
#define BRONTILE_RUNTIME_API_PAGE_EXTENSION_TABS_H_

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/extension_function.h"
#include "runtime/api/page/extension_injection.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

class PageObject;

inline constexpr char kNoSuchTabMessage[] = "No such tab";

// A URL an extension may send a page to, or why not: a text that is no URL is read as a file of
// the extension; scripts, the framework's own pages and tools are refused, and local files unless
// the extension was installed with them allowed.
struct NavigationUrl {
  std::string url;
  std::string error;
};
NavigationUrl PrepareNavigationUrl(const std::string& text, const engine::extensions::Extension* extension,
                                   engine::BrowserContext* context);
// Internal pages no extension may open.
bool IsRefusedFixedUrl(const std::string& url);

// The page object of a tab id among the pages of `context`; null otherwise.
PageObject* FindTabInContext(int32_t tab_id, engine::BrowserContext* context);
// The tabs interface's record of one tab. Turned into a dictionary (the members' script names:
// id, url, title, active, audible, mutedInfo {muted, reason}), it leaves the absent members out.
struct TabRecord {
  struct MutedInfo {
    bool muted = false;
    int32_t reason = 0;
  };
  std::optional<int32_t> id;
  std::optional<std::string> url;
  std::optional<std::string> title;
  bool active = false;
  std::optional<bool> audible;
  std::optional<MutedInfo> muted_info;

  base::VariantValue::Dict ToDictionary() const;
};

// {id, url, title, active} of a tab; url and title only when the extension may see the page.
TabRecord TabRecordFor(PageObject* object, const engine::extensions::Extension& extension);

class TabsGetCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~TabsGetCall() override = default;
};

// {active, audible, muted, title (a wildcard pattern), url (a pattern or a list of them)}: the
// matching tabs of the session in the registry's order. A tab the extension may not see shows its
// id and state only, and never matches a title or URL filter.
class TabsQueryCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~TabsQueryCall() override = default;
};

// (tabId, {bypassCache}?)
class TabsReloadCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~TabsReloadCall() override = default;
};

// (tabId, {url, muted}): a refused URL changes nothing.
class TabsUpdateCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~TabsUpdateCall() override = default;
};

// (tabId, {code | file, allFrames, frameId, matchAboutBlank}): runs the code or the extension's
// file in the tab's frame (its subframes too with allFrames) in the extension's world; answers the
// list of the frames' results, top frame first, failed frames left out (all failed: the first
// frame's error).
class TabsExecuteCodeCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

  // 2 when the arguments are a tab id (not negative) and a details dictionary, else 0; the first
  // answer is kept.
  int Init();
  // Whether the extension may run code in the frame the details name: false with no text for an
  // unknown tab, with `error` set for a missing frame or a document it may not touch (a document
  // without a valid URL among them).
  bool CanExecuteScriptOnPage(std::string* error);
  // The page object whose script injector runs the code; null (no text) for an unknown tab.
  PageObject* GetScriptInjector(std::string* error);

 private:
  ~TabsExecuteCodeCall() override = default;
  void Execute(std::string code, std::string url);
  void OnExecuted(std::vector<FrameInjectionResult> results);

  std::optional<int> init_result_;
  int32_t execute_tab_id_ = -1;
  std::optional<std::string> code_;
  std::optional<std::string> file_;
  bool all_frames_ = false;
  std::optional<int32_t> frame_id_;
  bool match_about_blank_ = false;
  // {0 (an extension), the extension's id}
  std::pair<int32_t, std::string> host_id_;
};

// The zoom of a tab, through its page's zoom controller. Each takes the tab id first (null or
// absent: no tab). "tabs.setZoom" (tabId, factor): a factor that is not above 0 is the
// controller's default. "tabs.getZoom" (tabId): the factor. "tabs.setZoomSettings" (tabId,
// {mode: "automatic" | "manual" | "disabled", scope: "per-origin" | "per-tab"}): the controller's
// mode; per-origin zoom is automatic only. "tabs.getZoomSettings" (tabId): {mode, scope,
// defaultZoomFactor}. The setters refuse the framework's own pages and other extensions' pages.
class TabsZoomCall : public engine::extensions::ExtensionFunction {
 protected:
  ~TabsZoomCall() override = default;
  // The tab of args()[0]; null (with the answer in `refusal`) when there is none or, for a setter,
  // when its page is one the extension may not change.
  PageObject* FindTab(bool changes, std::optional<ResponseAction>* refusal);
};
class TabsSetZoomCall : public TabsZoomCall {
 public:
  ResponseAction Run() override;

 private:
  ~TabsSetZoomCall() override = default;
};
class TabsGetZoomCall : public TabsZoomCall {
 public:
  ResponseAction Run() override;

 private:
  ~TabsGetZoomCall() override = default;
};
class TabsSetZoomSettingsCall : public TabsZoomCall {
 public:
  ResponseAction Run() override;

 private:
  ~TabsSetZoomSettingsCall() override = default;
};
class TabsGetZoomSettingsCall : public TabsZoomCall {
 public:
  ResponseAction Run() override;

 private:
  ~TabsGetZoomSettingsCall() override = default;
};
// The controller mode that zoom settings ask for; nullopt for per-origin zoom that is not
// automatic. Modes: 0 unset, 1 automatic, 2 manual, 3 disabled; scopes: 0 unset, 1 per-origin, 2
// per-tab.
std::optional<int32_t> ZoomModeForSettings(int32_t mode, int32_t scope);
// Whether an extension may change a page at `url`: not the framework's own pages, its tools, or
// another extension's pages; `error` says why not.
bool MayChangePage(const engine::extensions::Extension& extension, const std::string& url, std::string* error);

void RegisterTabsCalls(engine::extensions::ExtensionFunctionRegistry* registry);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_EXTENSION_TABS_H_
