// The page window of the browser process: what `new PageWindow(options)` makes. It is a window
// object (runtime/api/window_object.h) whose content view is a page view (page_view_object.h)
// hosting one page, laid out under the window's menu bar. Window and page go together: a close
// click asks the page's before-unload handlers first (the window stays when one cancels, and
// closes when the page goes), the page's title becomes the window's unless a "page-title-updated"
// listener prevents it (a document without a title of its own leaves the window's), and a page that stops answering makes the window "unresponsive" (50 ms
// after its renderer stopped, or 5 s after a close click the page did not answer) until it is
// "responsive" again. Main thread only.
//
// Script interface (require('brontile').PageWindow, length 0; instances are PlainWindows too):
//   new PageWindow(options)          only once the application is ready; one argument at most.
//                                    pagePreferences: the page's (the object itself gets
//                                    `existingPage` and `shown` set from the window's options,
//                                    and the window's `backgroundColor` as a hidden value)
//   focusPage(), blurPage(), isPageFocused()   the page view's keyboard focus
//   setTitleBarOverlay(options)      {color, symbolColor, height} of a window made with the
//                                    titleBarOverlay option
//   page                             the page's script object (a WebPage of type "window")
// Events (besides the PlainWindow's): "page-title-updated" (event, title, explicitlySet),
// "unresponsive", "responsive".
#ifndef BRONTILE_RUNTIME_API_PAGE_WINDOW_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_WINDOW_OBJECT_H_

#include <v8.h>

#include <memory>

#include "base/functional/cancelable_callback.h"
#include "base/memory/weak_reference.h"

#include "engine/browser/page_contents.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/window_object.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {

inline constexpr char kPageWindowModuleName[] = "brontile_browser_page_window";
void RegisterPageWindowModule();
void InitPageWindowModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                          v8::Local<v8::Context> context, void* priv);

// The creator's error before the application is ready.
inline constexpr std::string_view kPageWindowBeforeReadyMessage = "Cannot create a PageWindow before app is ready.";
static_assert(kPageWindowBeforeReadyMessage.size() == 47);

// The delay of the unresponsive check after a close click, in milliseconds; the switch
// --unresponsive-close-delay=<ms> changes it.
inline constexpr int32_t kCloseUnresponsiveDelayMs = 5000;
inline constexpr char kCloseUnresponsiveDelaySwitch[] = "unresponsive-close-delay";
// The delay after the renderer stopped answering.
inline constexpr int32_t kRendererUnresponsiveDelayMs = 50;

inline constexpr char kPageWindowEventTitleUpdated[] = "page-title-updated";
inline constexpr char kPageWindowEventUnresponsive[] = "unresponsive";
inline constexpr char kPageWindowEventResponsive[] = "responsive";
// Window options read by the page window.
inline constexpr char kPageWindowOptionPaintWhenHidden[] = "paintWhenInitiallyHidden";
inline constexpr char kPageWindowOptionExistingPage[] = "existingPage";
// The page option that says whether the page starts shown.
inline constexpr char kPagePreferenceShown[] = "shown";

class PageViewObject;

class PageWindowObject : public WindowObject, public PageObjectObserver, public engine::PageContentsObserver {
 public:
  static constexpr char kClassName[] = "PageWindow";

  // A new constructor function (and prototype) each time: no cache.
  static v8::Local<v8::Function> CreateConstructor(v8::Isolate* isolate);
  // The creator: null after raising an error (not ready, two or more arguments, no page).
  static WrappedObjectBase* Create(ScriptErrorThrower thrower, ScriptArguments* args);

  PageWindowObject(v8::Isolate* isolate, const ScriptDictionary& options);
  ~PageWindowObject() override;

  // The page object and its page; null once the page is gone.
  PageObject* page_object() const { return page_object_.get(); }
  engine::PageContents* page() const;

  // The window's colour, and the page area's: the page's base colour, kept in its preferences.
  void SetBackgroundColor(std::string color) override;
  // Closes the child windows first, then this one; no unresponsive check stays pending.
  void CloseImmediately() override;

  // Script members.
  void FocusPage();
  void BlurPage();
  bool IsPageFocused();
  void SetTitleBarOverlay(ScriptDictionary options, ScriptArguments* args);
  v8::Local<v8::Value> GetPage();

 protected:
  // The page's before-unload handlers decide: the window closes once the page goes, and stays
  // open when one cancels.
  void OnCloseConfirm(bool* prevent) override;
  // The page's view takes and loses input focus with the window, after the window's own event.
  void OnWindowFocus() override;
  void OnWindowBlur() override;
  // The page is hidden and shown with the window, and hidden while the window is minimized.
  void OnWindowShow() override;
  void OnWindowHide() override;
  void OnWindowMinimize() override;
  void OnWindowRestore() override;
  // The page hears where its window went (screenX, screenY, its display).
  void OnWindowMoved() override;
  void OnLeaveFullScreen() override;

  // PageObjectObserver:
  void OnPageBoundsChangeRequested(const engine::ContentsRect& bounds) override;
  void OnPageActivationRequested() override;
  void OnPageTitleUpdated(const std::u16string& title, bool explicitly_set) override;
  void OnPageBeforeUnloadFired(bool proceed) override;
  void OnPageUnresponsive() override;
  void OnPageResponsive() override;

  // engine::PageContentsObserver: the page went, and the window goes with it; the page took the
  // focus, which hides an auto-hidden menu bar.
  void OnPageDestroyed(engine::PageContents* page) override;
  void OnPageFocused() override;

 private:
  // Makes the page view and installs it; false after raising an error.
  bool MakePage(const ScriptDictionary& options, ScriptArguments* args);
  void FollowWindowFocusLater(bool focused);
  // At most one check is pending; a second request keeps the first one's time.
  void ScheduleUnresponsiveCheck(int32_t delay_ms);
  void RunUnresponsiveCheck();
  bool IsWindowObjectDestroyed() const;
  void StopObservingPage();

  base::WeakReference<PageObject> page_object_;
  engine::PageContents* observed_page_ = nullptr;
  PageViewObject* page_view_ = nullptr;
  // The page's script object lives as long as the window.
  v8::Global<v8::Object> page_wrapper_;
  v8::Global<v8::Object> page_view_wrapper_;
  base::CancelableClosure unresponsive_check_;
  base::WeakReferenceFactory<PageWindowObject> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_WINDOW_OBJECT_H_
