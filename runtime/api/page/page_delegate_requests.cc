// The page object as its page's delegate for new windows and URLs shown elsewhere, bounds and
// activation requests, and the options of the next page a page opens.
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "runtime/api/page/frame_object.h"
#include "runtime/api/page/page_event_args.h"
#include "runtime/api/page/page_event_emitters.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/child_page_open_record.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/net_converters.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

constexpr char kWindowOpenRequestedEvent[] = "window-open-requested";
constexpr char kBeforeNewPageEvent[] = "before-new-page";
constexpr char kNewPageCreatedEvent[] = "new-page-created";
constexpr char kBoundsChangeRequestedEvent[] = "bounds-change-requested";
// A page's request for a window without an opener (noopener, a link's target elsewhere): the
// framework's script opens one for the URL. Internal: the page class's emit takes it.
constexpr char kOpenElsewhereEvent[] = "internal-open-elsewhere";
constexpr char kNextChildOptionsMessage[] = "setNextChildOptions needs an options object";

PageReferrer ReferrerOf(const std::string& url, int32_t policy) {
  return PageReferrer{url, std::string(ReferrerPolicyText(policy))};
}

// The bytes of a request body; null without one.
std::optional<RequestBody> BodyOf(const engine::UploadBody* body) {
  if (!body) return std::nullopt;
  RequestBody copy;
  for (const engine::UploadElement& element : body->elements()) {
    if (element.type == engine::UploadElement::kBytes)
      copy.elements.emplace_back(element.bytes.begin(), element.bytes.end());
  }
  return copy;
}

}  // namespace

void PageObject::SetNextChildOptions(ScriptArguments* args) {
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate_);
  if (args->is_property_call() || args->next() >= args->Length() ||
      !ConvertValueToDictionary(isolate_, args->At(args->next()), &options)) {
    args->ThrowTypeError(kNextChildOptionsMessage);
    return;
  }
  pending_child_options_.Reset(isolate_, options.object());
}

v8::Local<v8::Value> PageObject::GetPageMainFrame() {
  return FrameObjectToScript(isolate_, page_ ? page_->main_frame() : nullptr);
}

void NotifyPageUserActivation(PageObject* object) {
  if (object && object->page() && object->page()->main_frame()) object->page()->NotifyUserActivation();
}

void PageObject::AddPageObjectObserver(PageObjectObserver* observer) {
  if (observer && std::find(native_observers_.begin(), native_observers_.end(), observer) == native_observers_.end())
    native_observers_.push_back(observer);
}

void PageObject::RemovePageObjectObserver(PageObjectObserver* observer) {
  native_observers_.erase(std::remove(native_observers_.begin(), native_observers_.end(), observer),
                          native_observers_.end());
}

// Each observer still there when its turn comes; the object may go meanwhile.
template <typename F>
void ForEachPageObjectObserver(PageObject* object, std::vector<PageObjectObserver*>* list, F&& f) {
  base::WeakReference<PageObject> weak = object->GetWeakReference();
  const std::vector<PageObjectObserver*> observers = *list;
  for (PageObjectObserver* observer : observers) {
    if (!weak) return;
    if (std::find(list->begin(), list->end(), observer) != list->end()) f(observer);
  }
}

void PageObject::NotifyPageClosing() {
  ForEachPageObjectObserver(this, &native_observers_, [](PageObjectObserver* observer) { observer->OnPageClosing(); });
}

void PageObject::ForEachNativeObserver(const std::function<void(PageObjectObserver*)>& visit) {
  ForEachPageObjectObserver(this, &native_observers_, visit);
}

void PageObject::NotifyPageTitleUpdated(const std::u16string& title, bool explicitly_set) {
  ForEachPageObjectObserver(this, &native_observers_, [&](PageObjectObserver* observer) {
    observer->OnPageTitleUpdated(title, explicitly_set);
  });
}

void PageObject::OnWindowOpenRequested(const std::string& url, const engine::Referrer& referrer,
                                       const std::string& frame_name, engine::WindowOpenDisposition disposition,
                                       const std::string& features, const engine::UploadBody* body) {
  const std::optional<RequestBody> copy = BodyOf(body);
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventUrlStringDispositionStringReferrerBody(
        isolate, wrapper, kWindowOpenRequestedEvent, event, PageUrl{url}, frame_name, disposition,
        features, ReferrerOf(referrer.url.spec(), referrer.policy), copy ? &*copy : nullptr);
  });
}

void PageObject::WindowOpenBlocked(engine::PageContents* opener, const engine::OpenWindowParams& params,
                                   const std::string& reason) {
  // The application hears of it as of any request, with the event saying it was blocked and why.
  const std::optional<RequestBody> copy = BodyOf(params.body.get());
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if (!event->Set(context, StringToScript(isolate, "blocked"), v8::True(isolate)).FromMaybe(false) ||
        !event->Set(context, StringToScript(isolate, "reason"), StringToScript(isolate, reason)).FromMaybe(false))
      return;
    CallEmitWithEventUrlStringDispositionStringReferrerBody(
        isolate, wrapper, kWindowOpenRequestedEvent, event, PageUrl{params.target_url}, params.frame_name,
        params.disposition, params.raw_features, ReferrerOf(params.referrer.url.spec(), params.referrer.policy),
        copy ? &*copy : nullptr);
  });
}

bool PageObject::IsPageCreationOverridden(engine::PageContents* opener, const engine::OpenWindowParams& params) {
  base::WeakReference<PageObject> weak = GetWeakReference();
  // The window-creation check let the request through: the application hears of it first.
  OnWindowOpenRequested(params.target_url, params.referrer, params.frame_name, params.disposition,
                        params.raw_features, params.body.get());
  if (!weak) return true;
  const std::optional<RequestBody> copy = BodyOf(params.body.get());
  return EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventUrlStringStringDispositionReferrerBody(
        isolate, wrapper, kBeforeNewPageEvent, event, PageUrl{params.target_url}, params.frame_name,
        params.raw_features, params.disposition,
        ReferrerOf(params.referrer.url.spec(), params.referrer.policy), copy ? &*copy : nullptr);
  });
}

void PageObject::PageCreated(engine::PageContents* opener, engine::PageContents* new_page,
                             const engine::OpenWindowParams& params) {
  ChildPageOpenRecord::GetOrCreateForPage(new_page)->Fill(params);
  v8::HandleScope handles(isolate_);
  // The options this page stored for its next child are that child's preferences.
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate_);
  if (!pending_child_options_.IsEmpty()) options = ScriptDictionary(isolate_, pending_child_options_.Get(isolate_));
  pending_child_options_.Reset();
  WebPreferences::Attach(new_page, options);
}

void PageObject::AddNewContents(engine::PageContents* opener, std::unique_ptr<engine::PageContents> new_page,
                                const std::string& target_url, engine::WindowOpenDisposition disposition,
                                const engine::ContentsRect& rect, bool user_gesture) {
  const ChildPageOpenRecord* record = ChildPageOpenRecord::FromPage(new_page.get());
  // What the opener asked for (the record lives on the new page, which the new object takes).
  ChildPageOpenRecord asked(nullptr);
  if (record) {
    asked.target_url = record->target_url;
    asked.frame_name = record->frame_name;
    asked.referrer_url = record->referrer_url;
    asked.referrer_policy = record->referrer_policy;
    asked.raw_features = record->raw_features;
    asked.body = record->body;
  } else {
    asked.target_url = target_url;
  }
  base::WeakReference<PageObject> weak = GetWeakReference();
  v8::HandleScope handles(isolate_);
  PageObjectHandle made = ConstructPageObjectForNewPage(isolate_, std::move(new_page), PageType::kWindow);
  // Without a script object there is nobody to hand the page to: it went with the object.
  if (!made.object || !weak) return;
  if (made.object->page()) made.object->ApplyFrameSettings(made.object->page()->main_frame());
  const std::optional<RequestBody> body = BodyOf(asked.body.get());
  const bool prevented =
      EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
        CallEmitWithEventValueDispositionBoolI32sUrlStringReferrerStringBody(
            isolate, wrapper, kNewPageCreatedEvent, event, made.wrapper, disposition, user_gesture,
            rect.x, rect.y, rect.width, rect.height, PageUrl{asked.target_url}, asked.frame_name,
            ReferrerOf(asked.referrer_url, asked.referrer_policy), asked.raw_features, body ? &*body : nullptr);
      });
  if (prevented) DestroyPageObject(made.object);
}

engine::PageContents* PageObject::OpenUrlFromTab(engine::PageContents* page, const engine::OpenUrlParams& params) {
  if (params.disposition == engine::WindowOpenDisposition::kCurrentTab) {
    if (!page_) return nullptr;
    engine::LoadUrlParams load;
    load.url = params.url;
    load.referrer = params.referrer;
    load.transition_type = params.transition;
    load.extra_headers = params.extra_headers;
    load.post_data = params.post_data;
    if (params.post_data) load.load_type = engine::LoadType::kHttpPost;
    return page_->LoadUrlWithParams(load) ? page_ : nullptr;
  }
  base::WeakReference<PageObject> weak = GetWeakReference();
  OnWindowOpenRequested(params.url.spec(), params.referrer, std::string(), params.disposition, std::string(),
                        params.post_data.get());
  if (!weak || !params.is_renderer_initiated) return nullptr;
  const std::optional<RequestBody> body = BodyOf(params.post_data.get());
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventUrlStringDispositionStringReferrerBody(
        isolate, wrapper, kOpenElsewhereEvent, event, PageUrl{params.url.spec()}, std::string(), params.disposition,
        std::string(), ReferrerOf(params.referrer.url.spec(), params.referrer.policy), body ? &*body : nullptr);
  });
  return nullptr;
}

void PageObject::SetContentsBounds(engine::PageContents* page, const engine::ContentsRect& bounds) {
  base::WeakReference<PageObject> weak = GetWeakReference();
  const bool prevented =
      EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
        CallEmitWithEventValues(isolate, wrapper, kBoundsChangeRequestedEvent, event,
                                Rect{bounds.x, bounds.y, bounds.width, bounds.height});
      });
  if (prevented || !weak) return;
  ForEachPageObjectObserver(this, &native_observers_, [&](PageObjectObserver* observer) {
    observer->OnPageBoundsChangeRequested(bounds);
  });
}

void PageObject::ActivateContents(engine::PageContents* page) {
  ForEachPageObjectObserver(this, &native_observers_,
                            [](PageObjectObserver* observer) { observer->OnPageActivationRequested(); });
}

}  // namespace runtime
