// The page view of the browser process: what `new PageView(options)` makes, and what a page window
// shows as its content view. It hosts one page object (an existing one named by the options'
// `existingPage`, whose preferences the options then update, or a new one made from the options),
// keeps it alive while it holds it and destroys it with itself. Its native view is the page's view
// in the window's view tree: focusable, answering whether a point lies in the page's drag areas.
// Main thread only.
//
// Script interface (require('brontile').PageView):
//   new PageView(options)   the page's preferences; `existingPage` hosts that page object
//   page                    the hosted page object; undefined once the page is gone
#ifndef BRONTILE_RUNTIME_API_PAGE_VIEW_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_VIEW_OBJECT_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/page_widget_view.h"
#include "engine/views/view.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/wrapped_object.h"

namespace runtime {

class PageObject;

inline constexpr char kPageViewModuleName[] = "brontile_browser_page_view";
void RegisterPageViewModule();
void InitPageViewModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                        void* priv);

// The option (and property) that names the hosted page, and the one that keeps the page's drag
// areas from moving its window.
inline constexpr char kPageViewOptionPage[] = "existingPage";
inline constexpr char kPageViewOptionExcludeDragAreas[] = "excludeDragAreas";

// The hit-test code of a point that drags the window, and of one that does not.
inline constexpr int32_t kHitTestCaption = 2;
inline constexpr int32_t kHitTestNowhere = 0;

// Whether a point of the page lies in its drag areas: the last region that contains it decides
// (draggable regions add, non-draggable ones cut out).
bool DragRegionsContain(const std::vector<DragRegionRecord>& regions, int32_t x, int32_t y);

// What a view that shows a page (a window's page view, a pane) tells the page of its place: the
// outer bounds of its window on the desktop (zeros outside one), the bounds and work area of the
// display it is on, that display's scale, and the pixels its window drew for `source` (false when
// it drew none).
engine::ContentsRect WindowBoundsOnScreenOfView(const views::View* view);
void DisplayAreasOfView(const views::View* view, engine::ContentsRect* bounds, engine::ContentsRect* work_area);
float DeviceScaleFactorOfView(const views::View* view);
bool CopyDrawnPixelsOfView(views::View* view, const engine::ContentsRect& source, engine::SurfaceSize output,
                           graphics::Bitmap* out);

class PageViewObject : public WrappedObjectBase,
                       public engine::PageContentsObserver,
                       public engine::PageViewHost,
                       public WindowHitTestProvider {
 public:
  static constexpr char kClassName[] = "PageView";

  // The class's constructor template, made once per isolate.
  static v8::Local<v8::FunctionTemplate> GetClassTemplate(v8::Isolate* isolate);
  // The script constructor's creator: null after raising an error.
  static WrappedObjectBase* Create(ScriptArguments* args);

  PageViewObject(v8::Isolate* isolate, v8::Local<v8::Object> page_wrapper, PageObject* page_object,
                 bool exclude_drag_areas);
  ~PageViewObject() override;

  // The hosted page object; null once its page is gone.
  PageObject* page_object() const { return page_object_.get(); }
  engine::PageContents* page() const;
  // The page's view in the window's view tree (kept by this object).
  views::View* native_view() const { return native_view_.get(); }

  // A point of the native view's widget: 2 (caption) when it lies in the page's drag areas and
  // they are not excluded, 0 otherwise.
  int32_t HitTestPageDragArea(const views::Point& point_in_widget) const;
  // WindowHitTestProvider: the same for the window that shows the view.
  int32_t HitTestWindowPoint(const WindowPoint& point) override { return HitTestPageDragArea({point.x, point.y}); }

  // Script members.
  v8::Local<v8::Value> GetPage();

  // engine::PageViewHost: the native view shows the page; its surface is ready once the page's
  // main frame reported its first layout.
  engine::ContentsRect GetViewBounds() const override;
  float GetDeviceScaleFactor() const override;
  engine::ContentsRect GetWindowBoundsOnScreen() const override;
  void GetDisplayAreas(engine::ContentsRect* bounds, engine::ContentsRect* work_area) const override;
  bool IsSurfaceAvailableForCopy() const override;
  void* GetNativeView() const override { return native_view_.get(); }
  // What the window's painter drew for the view.
  bool CopyDrawnPixels(const engine::ContentsRect& source, engine::SurfaceSize output, graphics::Bitmap* out) override;
  void RefreshPlacement() override;
  void Show() override;
  // A select's list and a field's validation bubble as windows of their own over the view's window.
  bool ShowSelectPopup(const engine::SelectPopupParams& params, base::BoundCallback<void(int32_t)> done) override;
  void HideSelectPopup() override;
  bool ShowValidationBubble(const engine::ContentsRect& anchor, const std::string& message) override;
  void HideValidationBubble() override;

 private:
  // engine::PageContentsObserver:
  void OnPageDestroyed(engine::PageContents* page) override;

  std::unique_ptr<views::View> native_view_;
  engine::PageContents* observed_page_ = nullptr;
  v8::Global<v8::Object> page_wrapper_;
  base::WeakReference<PageObject> page_object_;
  bool exclude_drag_areas_ = false;
};

// For native callers: a new page view from the options, made through the class's constructor;
// an empty pair (with the exception pending) when construction failed.
struct PageViewHandle {
  v8::Local<v8::Object> wrapper;
  PageViewObject* object = nullptr;
};
PageViewHandle CreatePageView(v8::Isolate* isolate, v8::Local<v8::Object> options);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_VIEW_OBJECT_H_
