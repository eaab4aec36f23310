// The page window of the browser process: what `new PageWindow(options)` makes. It is a window
// object (runtime/api/window_object.h) that also makes one engine page, gives the page its
// per-page preferences (the `pagePreferences` options) and a link to its window, and destroys the
// page with itself. It closes like a base window. Main thread only.
//
// Script interface (require('brontile').PageWindow, length 0; instances are PlainWindows too):
//   new PageWindow(options)          only once the application is ready; one argument at most
//   setTitleBarOverlay(options)      {color, symbolColor, height} of a window made with the
//                                    titleBarOverlay option
//   page                             the page's script object (a WebPage of type "window")
#ifndef BRONTILE_RUNTIME_API_PAGE_WINDOW_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_WINDOW_OBJECT_H_

#include <v8.h>

#include <memory>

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

class PageWindowObject : public WindowObject, public PageObjectObserver {
 public:
  static constexpr char kClassName[] = "PageWindow";

  // A new constructor function (and prototype) each time: no cache.
  static v8::Local<v8::Function> CreateConstructor(v8::Isolate* isolate);
  // The creator: null after raising an error (not ready, two or more arguments, no renderer).
  static WrappedObjectBase* Create(ScriptErrorThrower thrower, ScriptArguments* args);

  PageWindowObject(v8::Isolate* isolate, const ScriptDictionary& options, std::unique_ptr<engine::PageContents> page);
  ~PageWindowObject() override;

  engine::PageContents* page() const { return page_.get(); }

  // Script members.
  void SetTitleBarOverlay(ScriptDictionary options, ScriptArguments* args);
  v8::Local<v8::Value> GetPage();

 protected:
  // The page's before-unload handlers decide: the window closes once they let it (the page
  // object's close request closes it), and stays open when one cancels.
  void OnCloseConfirm(bool* prevent) override;
  // The page's view takes and loses input focus with the window, after the window's own event.
  void OnWindowFocus() override;
  void OnWindowBlur() override;

  // The page moves and resizes its window, and brings it to the front.
  void OnPageBoundsChangeRequested(const engine::ContentsRect& bounds) override;
  void OnPageActivationRequested() override;

 private:
  void FollowWindowFocusLater(bool focused);
  base::WeakReference<PageObject> page_object_;
  std::unique_ptr<engine::PageContents> page_;
  // The page's script object lives as long as the window.
  v8::Global<v8::Object> page_wrapper_;
  base::WeakReferenceFactory<PageWindowObject> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_WINDOW_OBJECT_H_
