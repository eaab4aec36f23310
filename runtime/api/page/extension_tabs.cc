#include "runtime/api/page/extension_tabs.h"

#include <string_view>
#include <vector>

#include "engine/browser/extensions/manifest_keys.h"
#include "engine/browser/navigation_controller.h"
#include "engine/browser/page_contents.h"
#include "engine/common/page_url.h"
#include "engine/common/url_pattern.h"
#include "runtime/api/page/extension_injection.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/browser_hooks.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

constexpr char kTabsPermission[] = "tabs";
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

bool MaySeePage(const ext::Extension& extension, PageObject* object) {
  if (extension.HasPermission(kTabsPermission)) return true;
  std::string error;
  return object->page() && CanAccessPageUrl(extension, object->page()->GetLastCommittedUrl(), &error);
}

base::VariantValue::Dict MutedInfo(engine::PageContents* page) {
  base::VariantValue::Dict info;
  info["muted"] = base::VariantValue(page->IsAudioMuted());
  info["reason"] = base::VariantValue(kMutedReasonUser);
  return info;
}

}  // namespace

bool IsRefusedFixedUrl(const std::string& url) {
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  if (!parsed || parsed->scheme() != kInternalPagesScheme) return false;
  for (std::string_view host : kRefusedInternalHosts)
    if (parsed->host() == host) return true;
  return false;
}

NavigationUrl PrepareNavigationUrl(const std::string& text, const ext::Extension* extension,
                                   engine::BrowserContext* context) {
  // Surrounding white space is no part of a URL.
  const size_t first = text.find_first_not_of(" \t\r\n");
  const std::string trimmed = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(trimmed);
  if (!url && extension && !trimmed.empty()) url = engine::PageUrl::Parse(extension->base_url())->Resolve(trimmed);
  if (!url) {
    std::string error(kInvalidUrlPattern);
    error.replace(error.find('%'), 1, text);
    return {std::string(), error};
  }
  const std::string& scheme = url->scheme();
  if (scheme == "javascript") return {std::string(), std::string(kScriptUrlMessage)};
  if (IsRefusedFixedUrl(url->spec())) return {std::string(), std::string(kRefusedPageMessage)};
  if (scheme == kInternalPagesScheme &&
      (!extension || (!extension->HasPermission("debugger") && !extension->HasPermission("management"))))
    return {std::string(), std::string(kInternalPageMessage)};
  if (scheme == kToolsScheme) return {std::string(), std::string(kToolsPageMessage)};
  if (scheme == "file" && (!extension || !(extension->creation_flags() & ext::kAllowFileAccess)))
    return {std::string(), std::string(kFileUrlMessage)};
  return {url->spec(), std::string()};
}

PageObject* FindTabInContext(int32_t tab_id, engine::BrowserContext* context) {
  PageObject* object = FindPageObjectById(tab_id);
  if (!object || !object->page() || !context || object->page()->browser_context() != context) return nullptr;
  return object;
}

base::VariantValue::Dict TabRecordFor(PageObject* object, const ext::Extension& extension) {
  base::VariantValue::Dict tab;
  tab["id"] = base::VariantValue(object->id());
  engine::PageContents* page = object->page();
  if (page && MaySeePage(extension, object)) {
    tab["url"] = base::VariantValue(page->GetLastCommittedUrl());
    tab["title"] = base::VariantValue(page->GetTitle());
  }
  tab["active"] = base::VariantValue(page && page->IsFocused());
  return tab;
}

TabsGetCall::ResponseAction TabsGetCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(args().size() == 1 && args()[0].is_int());
  PageObject* object = FindTabInContext(args()[0].GetInt(), browser_context());
  if (!object || !extension()) return RespondNow(Error(kNoSuchTabMessage));
  return RespondNow(OneArgument(base::VariantValue(TabRecordFor(object, *extension()))));
}

TabsQueryCall::ResponseAction TabsQueryCall::Run() {
  EXTENSION_FUNCTION_VALIDATE(args().size() == 1 && args()[0].is_dict() && extension());
  const base::VariantValue& query = args()[0];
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
      engine::UrlPattern pattern(engine::UrlPattern::kSchemeAll);
      const engine::UrlPattern::ParseResult result = pattern.Parse(text);
      if (result != engine::UrlPattern::ParseResult::kSuccess)
        return RespondNow(Error("Invalid url pattern '" + text + "': " +
                                std::string(engine::UrlPatternParseResultText(result))));
      patterns.push_back(std::move(pattern));
    }
  }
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
      if (!visible) continue;
      if (!title_pattern.empty() && !engine::MatchesWildcard(title_pattern, page->GetTitle())) continue;
      if (!patterns.empty()) {
        bool matched = false;
        for (const engine::UrlPattern& pattern : patterns) matched = matched || pattern.MatchesUrl(page->GetLastCommittedUrl());
        if (!matched) continue;
      }
    }
    base::VariantValue::Dict tab = TabRecordFor(object, *extension());
    tab["audible"] = base::VariantValue(page->IsCurrentlyAudible());
    tab["mutedInfo"] = base::VariantValue(MutedInfo(page));
    tabs.push_back(base::VariantValue(std::move(tab)));
  }
  return RespondNow(OneArgument(base::VariantValue(std::move(tabs))));
}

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
    params.url = *engine::PageUrl::Parse(prepared.url);
    params.transition_type = 0x8000000;
    // A load that cannot start is no success.
    if (!page->LoadUrlWithParams(params)) return RespondNow(Error(kNavigationFailedMessage));
  }
  if (muted) page->SetAudioMuted(muted->GetBool());
  if (!has_callback()) return RespondNow(NoArguments());
  base::VariantValue::Dict tab = TabRecordFor(object, *extension());
  tab["audible"] = base::VariantValue(page->IsCurrentlyAudible());
  tab["mutedInfo"] = base::VariantValue(MutedInfo(page));
  return RespondNow(OneArgument(base::VariantValue(std::move(tab))));
}

void RegisterTabsCalls() {
  ext::ExtensionFunctionRegistry* registry = ext::ExtensionFunctionRegistry::GetInstance();
  registry->Register<TabsGetCall>("tabs.get");
  registry->Register<TabsQueryCall>("tabs.query");
  registry->Register<TabsReloadCall>("tabs.reload");
  registry->Register<TabsUpdateCall>("tabs.update");
}

}  // namespace runtime
