// The page object as its page's delegate: before-unload outcomes, close requests and the page's
// fullscreen (as the application's permission handler allows it), with the events that tell the
// application.
#include "base/logging.h"
#include "runtime/api/page/page_event_args.h"
#include "runtime/api/page/page_event_emitters.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/page_permission_helper.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

constexpr char kNotClosableMessage[] = "window.close() was ignored: the window is not closable";

constexpr char kUnloadCheckFinishedEvent[] = "unload-check-finished";
constexpr char kCloseRequestedEvent[] = "close-requested";
constexpr char kEnterPageFullscreenEvent[] = "enter-page-fullscreen";
constexpr char kLeavePageFullscreenEvent[] = "leave-page-fullscreen";

void EmitBool(PageObject* object, const char* name, bool value) {
  EmitOnPageObject(object, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventValues(isolate, wrapper, name, event, value);
  });
}

}  // namespace

void PageObject::BeforeUnloadFired(engine::PageContents* page, bool proceed, bool* proceed_to_fire_unload) {
  // Pages without a window of their own let their unload handlers run whatever the answer.
  switch (type_) {
    case PageType::kWindow:
    case PageType::kBrowserView:
    case PageType::kOffscreen:
      *proceed_to_fire_unload = proceed;
      break;
    case PageType::kBackgroundPage:
    case PageType::kRemote:
    case PageType::kWebView:
      *proceed_to_fire_unload = true;
      break;
  }
  base::WeakReference<PageObject> weak = GetWeakReference();
  EmitBool(this, kUnloadCheckFinishedEvent, proceed);
  if (weak) ForEachNativeObserver([proceed](PageObjectObserver* observer) { observer->OnPageBeforeUnloadFired(proceed); });
}

void PageObject::CloseContents(engine::PageContents* page) {
  base::WeakReference<PageObject> weak = GetWeakReference();
  EmitPageEvent(this, kCloseRequestedEvent);
  if (!weak) return;
  NotifyPageClosing();
  if (!weak) return;
  // The owner window goes with its page.
  if (NativeWindow* window = owner_window(); window && !window->IsWindowClosed()) window->CloseImmediately();
  if (!weak) return;
  if (type_ != PageType::kWebView) DestroyPageObject(this);
}

void PageObject::CloseRequestedByPage(engine::PageContents* page) {
  NativeWindow* window = owner_window();
  // A window that page script opened closes at once, as browsers let it; so does a page that is
  // not its window's own.
  if (page->opened_by_script() || type_ != PageType::kWindow || !window || window->IsWindowClosed()) {
    CloseContents(page);
    return;
  }
  if (!window->IsCloseAllowed()) {
    if (engine::FrameHost* frame = page->main_frame())
      frame->AddConsoleMessage(engine::ConsoleLevel::kWarning, kNotClosableMessage);
    return;
  }
  // As when the user closes it: the window's close event may prevent it, then the page's
  // before-unload handlers decide.
  window->Close();
}

void PageObject::Close(ScriptArguments* args) {
  bool run_unload_handlers = false;
  if (!args->is_property_call() && args->next() < args->Length()) {
    ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate_);
    if (ConvertValueToDictionary(isolate_, args->At(args->next()), &options))
      ScriptDictionaryGet(options, "runUnloadHandlers", &run_unload_handlers);
  }
  if (!page_) return;
  if (run_unload_handlers) {
    // Closing on the user's behalf counts as their action on the page.
    NotifyPageUserActivation(this);
    page_->DispatchBeforeUnload();
  } else {
    CloseContents(page_);
  }
}

bool PageObject::IsFullscreenForTabOrPending(const engine::PageContents* page) {
  NativeWindow* window = owner_window();
  if (!window) return false;
  return window->IsFullScreen() || html_fullscreen_;
}

void PageObject::EnterFullscreenModeForTab(engine::FrameHost* frame) {
  PagePermissionHelper* helper = PagePermissionHelper::CreateForPage(page_);
  if (!helper) return;
  // The application's permission handler decides; the window may have gone by the answer. The
  // document hears the outcome either way: a refusal rejects its request.
  helper->RequestFullscreenPermission(frame, base::BindOnce(
                                                 [](base::WeakReference<PageObject> weak, bool granted) {
                                                   PageObject* object = weak.get();
                                                   if (!object) return;
                                                   granted = granted && object->owner_window();
                                                   if (granted && !object->IsFullscreenForTabOrPending(object->page_))
                                                     object->ApplyPageFullscreen(true);
                                                   if (!weak || !object->page_) return;
                                                   object->page_->DidChangeFullscreen(
                                                       granted ? object->IsFullscreenForTabOrPending(object->page_)
                                                               : object->html_fullscreen_);
                                                 },
                                                 GetWeakReference()));
}

void PageObject::ExitFullscreenModeForTab(engine::PageContents* page) {
  if (!owner_window()) return;
  ApplyPageFullscreen(false);
  if (page_) page_->DidChangeFullscreen(html_fullscreen_);
}

void PageObject::OnOwnerWindowLeftFullScreen() {
  NativeWindow* window = owner_window();
  // The window's own leaving while it still gives the page its exclusive access (or while the
  // page's fullscreen rode on the window's): the desktop or the application ended it, and the
  // page follows. The page's own leaving has let go of the access already.
  if (!window || !html_fullscreen_ || !(native_fullscreen_ || window->IsPageFullScreen())) return;
  ExitFullscreenModeForTab(page_);
}

void PageObject::ApplyPageFullscreen(bool enter) {
  NativeWindow* window = owner_window();
  if (enter && window && window->IsFullScreen()) {
    // The window is fullscreen already: only the page changes, and leaving keeps the window so.
    native_fullscreen_ = true;
    SetHtmlFullscreen(true);
    return;
  }
  if (!enter && native_fullscreen_) {
    SetHtmlFullscreen(false);
    return;
  }
  CHECK(window) << "a page's fullscreen changes only while its owner window lives";
  WebPreferences* preferences = page_ ? WebPreferences::FromPage(page_) : nullptr;
  if (!preferences || !preferences->fullscreenWithoutWindowResize) window->SetPageFullScreen(enter);
  SetHtmlFullscreen(enter);
  native_fullscreen_ = false;
}

void PageObject::SetHtmlFullscreen(bool enter) {
  if (html_fullscreen_ == enter) return;
  html_fullscreen_ = enter;
  base::WeakReference<PageObject> weak = GetWeakReference();
  // An embedded page takes its embedder along.
  if (embedder_) embedder_->ApplyPageFullscreen(enter);
  if (!weak) return;
  EmitPageEvent(this, enter ? kEnterPageFullscreenEvent : kLeavePageFullscreenEvent);
  if (!weak) return;
  NativeWindow* window = owner_window();
  CHECK(window) << "a page's fullscreen changes only while its owner window lives";
  if (enter) {
    window->NotifyWindowPageEnterFullScreen();
  } else {
    window->NotifyWindowPageLeaveFullScreen();
  }
}

}  // namespace runtime
