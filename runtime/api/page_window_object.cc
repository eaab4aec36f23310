/*
 * Builds a window whose content is one page and keeps the two in step until either goes. `Create`
 * makes the window object, has `MakePage` build the page view from the options, binds the script
 * object, sets the content view and only then applies the options to the native window. Afterwards
 * window events are passed on to the page as shown, hidden, drawn and focus state, and page
 * notices come back as title, bounds, focus and closing of the window. Closing normally waits for
 * the page's answer, with a delayed check that reports a page that does not respond. Event
 * listeners can destroy the page or the window, so several methods look both up again after
 * emitting or before acting.
 */
#include "runtime/api/page_window_object.h"

#include <charconv>
#include <string>
#include <utility>

#include "base/command_line.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "engine/views/focus_manager.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page_view_object.h"
#include "runtime/api/window_call.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/window/owner_window_link.h"
#include "runtime/common/color_string.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/engine_util_module.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

constexpr std::string_view kNoOverlayMessage = "Titlebar overlay is not enabled";
// The asserted size pins the text: an edit that changes the length fails to compile until the
// count is changed with it.
static_assert(kNoOverlayMessage.size() == 31);
constexpr std::string_view kBadOverlayColorMessage = "Could not parse the overlay color.";
static_assert(kBadOverlayColorMessage.size() == 34);
constexpr std::string_view kBadSymbolColorMessage = "Could not parse the overlay symbol color.";
static_assert(kBadSymbolColorMessage.size() == 41);
constexpr char kNoPageMessage[] = "Cannot make the page of the window";

// The constructor handler calls a function that takes only the call's arguments, so this adds the
// error thrower that `Create` expects.
WrappedObjectBase* CreateFromCall(ScriptArguments* args) {
  return PageWindowObject::Create(ScriptErrorThrower(args->isolate()), args);
}

// The switch counts only if the whole value is a non-negative decimal number that fits 32 bits.
// "250" gives 250 and "0" gives 0; "5s" stops parsing before its end, "-5" is negative and an
// empty or too large value does not parse, so these fall back to the default.
int32_t CloseUnresponsiveDelayMs() {
  if (!base::CommandLine::InitializedForCurrentProcess()) return kCloseUnresponsiveDelayMs;
  const std::string value = base::CommandLine::ForCurrentProcess()->GetSwitchValue(kCloseUnresponsiveDelaySwitch);
  int32_t delay = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), delay);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || delay < 0)
    return kCloseUnresponsiveDelayMs;
  return delay;
}

}  // namespace

WrappedObjectBase* PageWindowObject::Create(ScriptErrorThrower thrower, ScriptArguments* args) {
  // Readiness and argument count are checked before anything is built, so a refused call has no
  // window to take down.
  if (!IsAppReady()) {
    thrower.ThrowError(kPageWindowBeforeReadyMessage);
    return nullptr;
  }
  if (!args->is_property_call() && args->Length() >= 2) {
    // The second argument is the one too many.
    args->Skip();
    SkipArgumentAndThrowError(*args);
    return nullptr;
  }
  v8::Isolate* isolate = args->isolate();
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate);
  // A call without arguments goes on with empty options.
  if (args->Length() > 0) ConvertValueToDictionary(isolate, args->At(0), &options);

  auto* window = new PageWindowObject(isolate, options);
  // The window is not bound to a script object yet, so nothing else owns it and it is deleted
  // here. Its destructor copes with a page that was never made.
  if (!window->MakePage(options, args)) {
    delete window;
    return nullptr;
  }
  // The native window takes its options last, when script object and content view are in place.
  // `MakePage` runs before that, so it reads colour, material and show state from the options
  // itself.
  window->BindToCall(args);
  window->SetContentView(window->page_view_wrapper_.Get(isolate), window->page_view_->native_view());
  window->native_window()->InitFromOptions(options);
  return window;
}

PageWindowObject::PageWindowObject(v8::Isolate* isolate, const ScriptDictionary& options)
    : WindowObject(isolate, options) {}

// Builds the page view and ties page and window together. On false a script exception is pending
// and no page members are set, which the destructor relies on.
bool PageWindowObject::MakePage(const ScriptDictionary& options, ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  // The page's preferences are the application's own object when it gave one.
  ScriptDictionary preferences = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionary given(isolate, v8::Local<v8::Object>());
  // From here on `preferences` may be the application's object, and the values set below are then
  // written to that object.
  if (ScriptDictionaryGet(options, kWindowOptionPagePreferences, &given) && !given.object().IsEmpty())
    preferences = given;
  // The window's background colour reaches its page as a hidden value of the preferences; a
  // transparent or material window without one gives its page a transparent background.
  std::string background;
  // A given colour wins and the material is not looked at. With no colour, a window style override
  // or a material other than the one for none stores fully transparent instead; with neither, no
  // hidden value is set.
  if (ScriptDictionaryGet(options, kWindowOptionBackgroundColor, &background)) {
    SetHiddenValue(isolate, preferences.object(), StringToScript(isolate, kWindowBackgroundColorKey),
                   StringToScript(isolate, background));
  } else if (std::string material; native_window()->HasWindowStyleOverride() ||
             (ScriptDictionaryGet(options, kWindowOptionMaterial, &material) && material != kNoMaterialName)) {
    // (The native window takes its material with the rest of the options, after the page.)
    SetHiddenValue(isolate, preferences.object(), StringToScript(isolate, kWindowBackgroundColorKey),
                   StringToScript(isolate, FormatRgbaColor(0, /*with_prefix=*/true)));
  }
  bool paint_when_hidden = true;
  ScriptDictionaryGet(options, kPageWindowOptionPaintWhenHidden, &paint_when_hidden);
  bool show = true;
  ScriptDictionaryGet(options, kWindowOptionShow, &show);
  // The shown state is written only when painting while hidden was turned off. With that off and
  // `show` false the page is told it starts hidden; by default the preference is left alone.
  if (!paint_when_hidden) preferences.Set(kPagePreferenceShown, show);
  v8::Local<v8::Value> existing;
  // The page to host is moved from the window's options to the key that the page view's
  // constructor reads.
  if (options.Get(kPageWindowOptionExistingPage, &existing)) preferences.Set(kPageViewOptionPage, existing);

  PageViewHandle view;
  {
    // What building the page threw reaches the constructor's caller unchanged.
    v8::TryCatch try_catch(isolate);
    view = CreatePageView(isolate, preferences.object());
    if (!view.object) {
      // The TryCatch holds the exception back, so it must be thrown again to reach script.
      // Creation can also fail with nothing thrown, and then the general message is raised so that
      // false always comes with an exception.
      if (try_catch.HasCaught())
        try_catch.ReThrow();
      else
        ScriptErrorThrower(isolate).ThrowError(kNoPageMessage);
      return false;
    }
  }
  PageObject* object = view.object->page_object();
  engine::PageContents* page = object ? object->page() : nullptr;
  CHECK(object && page) << "a new page view holds its page";
  page_view_ = view.object;
  // `page_view_` is a raw pointer; this strong handle keeps the view's script object from being
  // collected while the window uses it.
  page_view_wrapper_.Reset(isolate, view.wrapper);
  // The page's drag areas move the window.
  native_window()->AddHitTestProvider(page_view_);
  v8::Local<v8::Object> page_wrapper;
  CHECK(object->GetWrapperHandle().ToLocal(&page_wrapper)) << "a page view's page has its script object";
  page_wrapper_.Reset(isolate, page_wrapper);
  // The window watches both the page object and the page beneath it; `StopObservingPage` undoes
  // both registrations.
  page_object_ = object->GetWeakReference();
  object->AddPageObjectObserver(this);
  observed_page_ = page;
  page->AddObserver(this);
  OwnerWindowLink::Attach(page, native_window());
  SetPageOwnerWindow(object, page, native_window());
  // Nobody sees the page of a window that starts hidden: it is laid out for painting once the
  // window shows (or when its pixels are asked for). An offscreen page paints for its frames.
  if (!show && !IsOffscreenContents(object)) page->SetDrawn(false);
  return true;
}

engine::PageContents* PageWindowObject::page() const {
  PageObject* object = page_object_.get();
  return object ? object->page() : nullptr;
}

// Either pointer may be null already. After `OnPageDestroyed` both are, so the destructor's later
// call does nothing.
void PageWindowObject::StopObservingPage() {
  if (PageObject* object = page_object_.get()) object->RemovePageObjectObserver(this);
  if (observed_page_) observed_page_->RemoveObserver(this);
  observed_page_ = nullptr;
}

// The page goes with the window; the window part closes its native window first.
PageWindowObject::~PageWindowObject() {
  PageObject* object = page_object_.get();
  // Observation ends first, so that destroying the page below does not come back through
  // `OnPageDestroyed` into a window that is half gone.
  StopObservingPage();
  if (page_view_ && native_window()) native_window()->RemoveHitTestProvider(page_view_);
  CloseImmediately();
  // Closing can run listeners that destroy the page. The weak reference is therefore tested again,
  // and the raw pointer taken at the top is used only if the object still exists.
  if (object && page_object_) DestroyPageObject(object);
  // Tasks already posted for the focus or the unresponsive check find a null window from now on.
  weak_factory_.InvalidateWeakReferences();
  page_object_ = nullptr;
  unresponsive_check_.Cancel();
  page_wrapper_.Reset();
  page_view_wrapper_.Reset();
  page_view_ = nullptr;
}

void PageWindowObject::SetBackgroundColor(std::string color) {
  // The window takes the colour first, so it changes even when the page is gone. The page is
  // looked up only after that call.
  WindowObject::SetBackgroundColor(color);
  const uint32_t argb = ParseColorString(color);
  engine::PageContents* contents = page();
  if (!contents) return;
  // The page area paints the page's colour; later navigations take it from the preferences.
  contents->SetBackgroundColor(argb);
  if (page_view_) page_view_->native_view()->SchedulePaint();
  if (WebPreferences* preferences = WebPreferences::FromPage(contents)) preferences->pageBackgroundColor = argb;
}

// Child windows are closed before their parent. The check is cancelled after the close, so one
// started meanwhile does not outlive it.
void PageWindowObject::CloseImmediately() {
  CloseChildWindows();
  WindowObject::CloseImmediately();
  unresponsive_check_.Cancel();
}

// Turns a close request into a question to the page. The request is held back by setting
// `prevent`, and the window closes later through `OnPageDestroyed`. A request that is already
// prevented is left as it is.
void PageWindowObject::OnCloseConfirm(bool* prevent) {
  engine::PageContents* contents = page();
  // A page that cannot answer lets its window close.
  if (*prevent || !contents || !contents->delegate() || !contents->renderer() || !contents->renderer()->is_alive())
    return;
  // The window closes when its page goes.
  *prevent = true;
  // The check starts before the page is asked, so a page that never answers is still reported.
  // Closing again while it is pending does not restart the delay.
  ScheduleUnresponsiveCheck(CloseUnresponsiveDelayMs());
  NotifyPageUserActivation(page_object_.get());
  if (contents != page()) return;  // the activation's listeners took the page away
  contents->DispatchBeforeUnload();
}

// When the page agrees to go, the check keeps running: a page that then hangs is still reported,
// and `CloseImmediately` cancels the check once the window closes.
void PageWindowObject::OnPageBeforeUnloadFired(bool proceed) {
  // A page that keeps itself open answered: nothing is unresponsive about it.
  if (!proceed) unresponsive_check_.Cancel();
}

// If a check from a close request is already pending, this call changes nothing.
void PageWindowObject::OnPageUnresponsive() { ScheduleUnresponsiveCheck(kRendererUnresponsiveDelayMs); }

void PageWindowObject::OnPageResponsive() {
  unresponsive_check_.Cancel();
  EmitWindowEvent(kPageWindowEventResponsive);
}

void PageWindowObject::ScheduleUnresponsiveCheck(int32_t delay_ms) {
  // One check is pending at a time and the first deadline stands: a check due after 5000 ms and
  // asked for again at 1000 ms still runs at 5000 ms.
  if (!unresponsive_check_.IsCancelled()) return;
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  // Without a task runner the method leaves before `Reset`; otherwise a check that can never run
  // would count as pending and block later ones.
  if (!runner) return;
  unresponsive_check_.Reset(base::BindRepeating(
      [](base::WeakReference<PageWindowObject> window) {
        if (window) window->RunUnresponsiveCheck();
      },
      weak_factory_.GetWeakReference()));
  // The task posted is a one-time callback, while the cancelable check hands out a repeating one,
  // so a small lambda runs it.
  runner->PostDelayedTask(base::SourceLocation::Current(),
                          base::BindOnce([](base::RepeatingClosure check) { check.Run(); },
                                         unresponsive_check_.callback()),
                          base::TimeDelta::FromMilliseconds(delay_ms));
}

void PageWindowObject::RunUnresponsiveCheck() {
  // Clearing the check first lets a new one be scheduled, even by a listener of the event emitted
  // below. A closed or disabled window emits nothing.
  unresponsive_check_.Cancel();
  NativeWindow* window = native_window();
  if (window && !window->IsWindowClosed() && window->IsEnabled()) EmitWindowEvent(kPageWindowEventUnresponsive);
}

// Tells whether the script side is gone while this C++ object still exists: the wrapper is missing
// or its native pointer has been cleared. Native code can call this, so it opens its own handle
// scope.
bool PageWindowObject::IsWindowObjectDestroyed() const {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (!isolate) return true;
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper = GetWrapper();
  return wrapper.IsEmpty() || ReadInternalPointer(wrapper, 0) == nullptr;
}

void PageWindowObject::OnPageTitleUpdated(const std::u16string& title, bool explicitly_set) {
  // A listener of the event may delete this window. The weak reference is taken beforehand and
  // tested before any member is used again.
  base::WeakReference<PageWindowObject> weak = weak_factory_.GetWeakReference();
  const bool prevented = EmitWindowEventWithTitle(kPageWindowEventTitleUpdated, title, explicitly_set);
  // A document without a title of its own leaves the window's as it is.
  if (prevented || !explicitly_set || !weak || IsWindowObjectDestroyed()) return;
  native_window()->SetTitle(base::Utf16ToUtf8(title));
}

void PageWindowObject::OnPageFocused() {
  // The page taking the focus puts an auto-hidden menu bar away.
  NativeWindow* window = native_window();
  // Only a menu bar set to appear on Alt is hidden; a permanent one stays.
  if (window && window->IsMenuBarShownOnAlt() && window->IsMenuBarVisible()) window->SetMenuBarVisible(false);
}

// The page reference is dropped before closing, so window events emitted during the close find no
// page and leave it alone.
void PageWindowObject::OnPageDestroyed(engine::PageContents* destroyed) {
  if (destroyed != observed_page_) return;
  StopObservingPage();
  page_object_ = nullptr;
  CloseImmediately();
}

void PageWindowObject::FocusPage() {
  if (!page_view_ || !page()) return;
  // Two focuses are set: the view's, which directs the keyboard within the window, and the page's
  // own. `IsPageFocused` reports the first.
  page_view_->native_view()->RequestFocus();
  page()->SetFocused(true);
}

void PageWindowObject::BlurPage() {
  if (!page_view_ || !page()) return;
  views::View* view = page_view_->native_view();
  // The focus is cleared only if the page's view has it, so another view in the window keeps the
  // keyboard.
  if (view->HasFocus()) {
    if (views::FocusManager* manager = view->GetFocusManager()) manager->ClearFocus();
  }
  page()->SetFocused(false);
}

bool PageWindowObject::IsPageFocused() { return page_view_ && page() && page_view_->native_view()->HasFocus(); }

void PageWindowObject::OnWindowShow() {
  // The page is brought up to date before the base class handles the event. `SetDrawn(true)`
  // undoes the false set by `MakePage` or `OnWindowHide`.
  if (engine::PageContents* contents = page()) {
    contents->SetDrawn(true);
    contents->WasShown();
    contents->ViewGeometryChanged();
  }
  WindowObject::OnWindowShow();
}

void PageWindowObject::OnWindowMoved() {
  // A move changes the page's place on the screen but not its view's bounds, so the view's bounds
  // callback would not tell the page.
  if (engine::PageContents* contents = page()) contents->ViewGeometryChanged();
  WindowObject::OnWindowMoved();
}

void PageWindowObject::OnWindowHide() {
  if (engine::PageContents* contents = page()) {
    contents->WasHidden();
    // An offscreen page hears that it is hidden but stays drawn, because it still paints its
    // frames.
    if (PageObject* object = page_object_.get(); object && !IsOffscreenContents(object)) contents->SetDrawn(false);
  }
  WindowObject::OnWindowHide();
}

void PageWindowObject::OnWindowMinimize() {
  // Unlike hiding, minimizing leaves the drawn state as it is, which is why a restore needs only
  // `WasShown`.
  if (engine::PageContents* contents = page()) contents->WasHidden();
  WindowObject::OnWindowMinimize();
}

void PageWindowObject::OnWindowRestore() {
  // A restore also ends a maximized state; a window still hidden keeps its page hidden.
  NativeWindow* window = native_window();
  engine::PageContents* contents = page();
  if (contents && window && window->IsVisible() && !window->IsMinimized()) contents->WasShown();
  WindowObject::OnWindowRestore();
}

void PageWindowObject::OnLeaveFullScreen() {
  WindowObject::OnLeaveFullScreen();
  // The page follows once the window has finished its change (it may be telling of it first).
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetBrowserThreadTaskRunner();
  if (!runner) return;
  // The task holds the page object weakly and not the window, so it still reaches the page if the
  // window object has gone, and does nothing if the page has.
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(
                       [](base::WeakReference<PageObject> page_object) {
                         if (PageObject* object = page_object.get()) object->OnOwnerWindowLeftFullScreen();
                       },
                       page_object_));
}

void PageWindowObject::OnWindowFocus() {
  WindowObject::OnWindowFocus();
  FollowWindowFocusLater(true);
}

void PageWindowObject::OnWindowBlur() {
  WindowObject::OnWindowBlur();
  FollowWindowFocusLater(false);
}

// Posts the page's focus change, so the keyboard page is looked up when the task runs and not when
// the event arrives. Focus and blur in quick succession run in that order, and the last one
// decides.
void PageWindowObject::FollowWindowFocusLater(bool focused) {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetBrowserThreadTaskRunner();
  if (!runner) return;
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(
                       [](base::WeakReference<PageWindowObject> window, bool focused) {
                         if (!window) return;
                         // Of a window showing several pages, the one the keyboard goes to.
                         NativeWindow* native = window->native_window();
                         engine::PageContents* keyboard = native ? native->KeyboardPage() : nullptr;
                         engine::PageContents* own = window->page();
                         if (focused) {
                           // On focus one page is told: in a window whose own page is A and whose
                           // keyboard is in pane B, only B gets the focus. On blur both B and A
                           // lose it.
                           if (engine::PageContents* page = keyboard ? keyboard : own) page->SetFocused(true);
                           return;
                         }
                         if (keyboard && keyboard != own) keyboard->SetFocused(false);
                         // Taking the focus from the other page may have ended this window or its
                         // page, so both are looked up again.
                         if (window && (own = window->page())) own->SetFocused(false);
                       },
                       weak_factory_.GetWeakReference(), focused));
}

void PageWindowObject::OnPageBoundsChangeRequested(const engine::ContentsRect& bounds) {
  NativeWindow* window = native_window();
  if (!window || window->IsWindowClosed()) return;
  // Only what the page gave changes: a move keeps the size, a resize the place.
  WindowRect rect = window->GetBounds();
  // Width and height count only together. For a window of 800 by 600 at (100, 100), a request of
  // (50, 60) with size 0 by 0 moves it and keeps 800 by 600, and so would a size of 400 by 0. The
  // position is always taken from the request, so a resize has to carry the current one.
  if (bounds.width > 0 && bounds.height > 0) {
    rect.width = bounds.width;
    rect.height = bounds.height;
  }
  rect.x = bounds.x;
  rect.y = bounds.y;
  window->SetBounds(rect, /*animate=*/false);
}

void PageWindowObject::OnPageActivationRequested() {
  NativeWindow* window = native_window();
  if (window && !window->IsWindowClosed()) window->Focus(true);
}

void PageWindowObject::SetTitleBarOverlay(ScriptDictionary options, ScriptArguments* args) {
  NativeWindow* window = native_window();
  if (!window->title_bar_overlay()) {
    ThrowArgumentsError(*args, kNoOverlayMessage);
    return;
  }
  // Each value is stored as it is read: one that fails leaves the earlier ones stored.
  bool stored = false;
  std::string text;
  if (ScriptDictionaryGet(options, "color", &text)) {
    uint32_t color = 0;
    if (!TryParseColorString(text, &color)) {
      ThrowArgumentsError(*args, kBadOverlayColorMessage);
      return;
    }
    // The native call takes all three values, so the two not being changed are read back and
    // passed again. With only `height` given, both colours stay as they were; a symbol colour read
    // after a new colour keeps that new colour.
    window->SetTitleBarOverlay(color, window->overlay_symbol_color(), window->title_bar_overlay_height());
    stored = true;
  }
  if (ScriptDictionaryGet(options, "symbolColor", &text)) {
    uint32_t symbol_color = 0;
    if (!TryParseColorString(text, &symbol_color)) {
      ThrowArgumentsError(*args, kBadSymbolColorMessage);
      return;
    }
    window->SetTitleBarOverlay(window->overlay_button_color(), symbol_color, window->title_bar_overlay_height());
    stored = true;
  }
  int32_t height = 0;
  if (ScriptDictionaryGet(options, "height", &height)) {
    window->SetTitleBarOverlay(window->overlay_button_color(), window->overlay_symbol_color(), height);
    stored = true;
  }
  // Nothing recognised: nothing to redraw.
  if (stored) window->UpdateFrame();
}

// The handle is filled by `MakePage` and reset by the destructor, not by `OnPageDestroyed`, so
// script can still get the page's object after the page itself is gone.
v8::Local<v8::Value> PageWindowObject::GetPage() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (page_wrapper_.IsEmpty()) return v8::Null(isolate);
  return page_wrapper_.Get(isolate);
}

// Each call builds a new template and so a separate class; nothing is cached here.
v8::Local<v8::Function> PageWindowObject::CreateConstructor(v8::Isolate* isolate) {
  v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(
      isolate, &WindowConstructorHandler<&CreateFromCall>, v8::Local<v8::Value>(), v8::Local<v8::Signature>(), 0,
      v8::ConstructorBehavior::kAllow);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kClassName));
  // The one internal field holds the native pointer that `IsWindowObjectDestroyed` reads.
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  // A page window is a window: the base window's members, events and registry apply to it.
  tmpl->Inherit(WindowObject::GetClassTemplate(isolate));
  ObjectTemplateBuilder builder(isolate, tmpl);
  SetWindowMethod<&PageWindowObject::FocusPage>(builder, "focusPage");
  SetWindowMethod<&PageWindowObject::BlurPage>(builder, "blurPage");
  SetWindowMethod<&PageWindowObject::IsPageFocused>(builder, "isPageFocused");
  SetWindowMethod<&PageWindowObject::SetTitleBarOverlay>(builder, "setTitleBarOverlay");
  SetWindowGetter<&PageWindowObject::GetPage>(builder, "page");
  v8::Local<v8::Function> constructor;
  // The function is made last, because members added to a template after it has been instantiated
  // do not reach the class.
  CHECK(tmpl->GetFunction(isolate->GetCurrentContext()).ToLocal(&constructor)) << "cannot make the PageWindow class";
  return constructor;
}

void InitPageWindowModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                          void*) {
  v8::Isolate* isolate = context->GetIsolate();
  ScriptDictionary dictionary(isolate, exports);
  dictionary.SetValue(PageWindowObject::kClassName, PageWindowObject::CreateConstructor(isolate));
}

BRONTILE_LINKED_MODULE(RegisterPageWindowModule, kPageWindowModuleName, InitPageWindowModule)

}  // namespace runtime
