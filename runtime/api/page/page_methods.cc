// The page class's methods of loading, history and identity. Each works on the page the object
// observes and on that page's history; without a page (it has gone) they do nothing and answer
// the empty value.
#include <string>
#include <string_view>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/browser/download/download_manager.h"
#include "engine/browser/navigation_controller.h"
#include "net/base/net_errors.h"
#include "runtime/browser/session_path_list.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/api/page/page_event_args.h"
#include "runtime/api/page/page_object.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/net_converters.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// The transition of a load asked for by the application, and the user-agent mode of every load:
// the page's override goes with the request.
constexpr uint32_t kApplicationLoadTransition = engine::kTransitionTyped | engine::kTransitionFromAddressBar;
static_assert(kApplicationLoadTransition == 0x2000001);

// The annotation of downloads a page's script asks for, and the error of unusable headers.
constexpr uint32_t kDownloadTrafficAnnotation = 0x4971f93;
constexpr char kDownloadHeadersMessage[] = "The headers option must be an object of strings";

void EmitLoadFailed(PageObject* object, int32_t error, const std::string& url) {
  v8::Isolate* isolate = object->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) return;
  CreatedEvent event = CreateEmittedEvent(isolate);
  if (!event.event) return;
  CallEmitWithEventValues(isolate, wrapper, kLoadFailedEvent, event.wrapper, error,
                          std::string_view(ShortErrorText(error)), std::string_view(url), true);
}

}  // namespace

std::string ShortErrorText(int32_t error) {
  std::string text = net::ErrorToString(error);
  constexpr std::string_view kPrefix = "net::";
  if (std::string_view(text).starts_with(kPrefix)) text.erase(0, kPrefix.size());
  return text;
}

int32_t PageObject::GetRendererProcessId() {
  engine::RendererHost* renderer = page_ ? page_->renderer() : nullptr;
  return renderer ? renderer->id() : 0;
}

int32_t PageObject::GetRendererSystemProcessId() {
  engine::RendererHost* renderer = page_ ? page_->renderer() : nullptr;
  return renderer && renderer->is_alive() ? static_cast<int32_t>(renderer->pid()) : 0;
}

std::vector<base::FilePath> PageObject::PreloadScriptPaths() {
  std::vector<base::FilePath> paths = GetValidSessionPaths(browser_context_);
  base::FilePath own;
  if (const WebPreferences* preferences = page_ ? WebPreferences::FromPage(page_) : nullptr;
      preferences && preferences->GetPageScriptFile(&own))
    paths.push_back(own);
  return paths;
}

v8::Local<v8::Value> PageObject::GetPreloadScriptPaths() {
  return ConvertFilePathVectorToArray(isolate_, PreloadScriptPaths());
}

v8::Local<v8::Value> PageObject::GetOwnPageScriptFile() {
  base::FilePath own;
  const WebPreferences* preferences = page_ ? WebPreferences::FromPage(page_) : nullptr;
  if (!preferences || !preferences->GetPageScriptFile(&own)) return v8::Undefined(isolate_);
  return ConvertFilePathToValue(isolate_, own);
}

void PageObject::Destroy() { DestroyPageObject(this); }

void PageObject::LoadUrl(std::string url, ScriptArguments* args) {
  std::optional<ScriptDictionary> options;
  if (!args->is_property_call() && args->next() < args->Length() && !args->At(args->next())->IsUndefined()) {
    ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate_);
    if (!ConvertValueToDictionary(isolate_, args->At(args->next()), &dictionary)) {
      args->Skip();
      args->ThrowArgumentsConversionError();
      return;
    }
    options = dictionary;
  }
  // A URL that cannot load is reported, never thrown.
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  if (!parsed || url.size() > engine::kMaxUrlChars) {
    EmitLoadFailed(this, net::kErrInvalidUrl, url);
    return;
  }
  if (!page_) return;
  engine::LoadUrlParams params;
  params.url = *parsed;
  if (options) {
    // Each key counts only when its value converts.
    engine::Referrer referrer;
    v8::Local<v8::Value> referrer_value;
    if (ScriptDictionaryGet(*options, "referrer", &referrer_value)) {
      std::string referrer_url;
      if (ScriptToReferrer(isolate_, referrer_value, &referrer)) {
        params.referrer = referrer;
      } else if (ScriptConverter<std::string>::FromScript(isolate_, referrer_value, &referrer_url)) {
        if (std::optional<engine::PageUrl> referrer_parsed = engine::PageUrl::Parse(referrer_url)) {
          params.referrer.url = *referrer_parsed;
          params.referrer.policy = engine::kReferrerPolicyDefault;
        }
      }
    }
    std::string user_agent;
    if (ScriptDictionaryGet(*options, "userAgent", &user_agent)) ApplyUserAgentOverride(page_, user_agent);
    std::string extra_headers;
    if (ScriptDictionaryGet(*options, "extraHeaders", &extra_headers)) params.extra_headers = extra_headers;
    v8::Local<v8::Value> body_value;
    base::RefPtr<engine::UploadBody> body;
    if (ScriptDictionaryGet(*options, "postData", &body_value) && ScriptToUploadData(isolate_, body_value, &body)) {
      params.post_data = body;
      params.load_type = engine::LoadType::kHttpPost;
    }
    std::string base_url;
    if (ScriptDictionaryGet(*options, "baseUrlForDataUrl", &base_url)) {
      if (std::optional<engine::PageUrl> base = engine::PageUrl::Parse(base_url)) {
        params.base_url_for_data_url = *base;
        params.load_type = engine::LoadType::kDataWithBaseUrl;
      }
    }
    bool force_reload = false;
    if (ScriptDictionaryGet(*options, "forceReload", &force_reload) && force_reload)
      params.reload_type = engine::ReloadType::kBypassingCache;
  }
  // The load can run listeners that destroy this object.
  base::WeakReference<PageObject> weak = GetWeakReference();
  params.transition_type = kApplicationLoadTransition;
  params.override_user_agent = engine::UserAgentOverrideOption::kTrue;
  engine::NavigationController& controller = page_->controller();
  if (controller.in_navigate_to_pending_entry()) {
    EmitLoadFailed(this, net::kErrFailed, url);
    return;
  }
  controller.DiscardNonCommittedEntries();
  const bool started = page_->LoadUrlWithParams(params);
  // A page object or page destroyed by the load's listeners ends the load quietly: nothing of
  // this object is touched after a failed check.
  if (!weak.get() || !page_) return;
  if (!started) {
    // No renderer could be made for the page (descriptors, memory or processes used up): the load
    // fails, and the page tries again at its next load.
    LOG(ERROR) << "cannot load " << url << ": no renderer could be started for the page ("
               << net::ErrorToString(net::kErrInsufficientResources) << ")";
    EmitLoadFailed(this, net::kErrInsufficientResources, url);
  }
}

void PageObject::Reload() {
  if (page_) page_->controller().Reload(engine::ReloadType::kNormal, /*check_for_repost=*/true);
}

void PageObject::ReloadIgnoringCache() {
  if (page_) page_->controller().Reload(engine::ReloadType::kBypassingCache, /*check_for_repost=*/true);
}

void PageObject::DownloadUrl(std::string url, ScriptArguments* args) {
  engine::HttpRequestHeaders headers;
  if (!args->is_property_call() && args->next() < args->Length()) {
    ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate_);
    v8::Local<v8::Value> headers_value;
    if (ConvertValueToDictionary(isolate_, args->At(args->next()), &options) &&
        ScriptDictionaryGet(options, "headers", &headers_value)) {
      // Every value a string, or nothing is downloaded.
      VariantValue::Dict entries;
      bool usable = ScriptToVariantDict(isolate_, headers_value, &entries);
      for (const auto& [name, value] : entries) usable = usable && value.is_string();
      if (!usable) {
        ScriptErrorThrower(isolate_).ThrowError(kDownloadHeadersMessage);
        return;
      }
      for (const auto& [name, value] : entries) headers.SetHeader(name, value.GetString());
    }
  }
  if (!page_) return;
  engine::FrameHost* frame = page_->main_frame();
  auto params = std::make_unique<engine::DownloadParams>(
      url, frame ? frame->GetWeakReference() : base::WeakReference<engine::FrameHost>(), kDownloadTrafficAnnotation);
  for (const auto& [name, value] : headers.headers()) engine::AddDownloadHeader(params.get(), name, value);
  engine::DownloadManager::ForContext(page_->browser_context())->DownloadUrl(std::move(params));
}

std::string PageObject::GetUrl() { return page_ ? page_->GetLastCommittedUrl() : std::string(); }

std::u16string PageObject::GetTitle() { return page_ ? base::Utf8ToUtf16(page_->GetTitle()) : std::u16string(); }

bool PageObject::IsLoading() { return page_ && page_->IsLoading(); }
bool PageObject::IsLoadingMainFrame() { return page_ && page_->IsLoadingMainFrame(); }
bool PageObject::IsWaitingForResponse() { return page_ && page_->IsWaitingForResponse(); }

void PageObject::Stop() {
  if (page_) page_->Stop();
}

bool PageObject::CanNavigateBack() { return page_ && page_->controller().CanGoBack(); }

void PageObject::NavigateBack() {
  if (CanNavigateBack()) page_->controller().GoBack();
}

bool PageObject::CanNavigateForward() { return page_ && page_->controller().CanGoForward(); }

void PageObject::NavigateForward() {
  if (CanNavigateForward()) page_->controller().GoForward();
}

bool PageObject::CanNavigateToOffset(int32_t offset) { return page_ && page_->controller().CanGoToOffset(offset); }

void PageObject::NavigateToOffset(int32_t offset) {
  if (CanNavigateToOffset(offset)) page_->controller().GoToOffset(offset);
}

bool PageObject::CanNavigateToIndex(int32_t index) {
  return page_ && index >= 0 && index < page_->controller().GetEntryCount();
}

void PageObject::NavigateToIndex(int32_t index) {
  if (CanNavigateToIndex(index)) page_->controller().GoToIndex(index);
}

int32_t PageObject::GetActiveHistoryIndex() {
  return page_ ? page_->controller().GetLastCommittedEntryIndex() : -1;
}

void PageObject::ClearHistory() {
  if (page_ && page_->controller().CanPruneAllButLastCommitted()) page_->controller().PruneAllButLastCommitted();
}

int32_t PageObject::GetHistoryLength() { return page_ ? page_->controller().GetEntryCount() : 0; }

void PageObject::SetUserAgent(std::string user_agent) { ApplyUserAgentOverride(page_, user_agent); }

bool PageObject::IsOffscreen() { return IsOffscreenContents(this); }

std::string PageObject::GetType() { return PageTypeToName(static_cast<int32_t>(type_)); }

}  // namespace runtime
