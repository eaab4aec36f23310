// Page panes: a further page shown inside a window over its content, placed with bounds, following
// the window's size through its auto-resize flags and painted over a background colour. A pane owns
// its page and its native side (the window keeps it among its child views), answers the window's
// caption hit tests from its page's drag areas and keeps itself alive until its page is gone. It is
// its page's view to the engine: the page is laid out over the pane's bounds, and drawn while the
// pane is in a window that shows. Main thread only.
//
// Script interface (require('brontile').PagePane; `new` may be left out):
//   new PagePane(options)              the page's options: {pagePreferences, existingPage}
//   setAutoResize({width, height, horizontal, vertical})
//   setBounds({x, y, width, height}) / getBounds()
//   setBackgroundColor(colour)
//   page                               the pane's page object; null once it is gone
//   id                                 one more than the pane made before it
#ifndef BRONTILE_RUNTIME_API_PAGE_PANE_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_PANE_OBJECT_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/page_widget_view.h"
#include "engine/views/geometry.h"
#include "runtime/api/child_view_object.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/window/native_browser_view.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {

inline constexpr char kPagePaneModuleName[] = "brontile_browser_page_pane";
void RegisterPagePaneModule();
void InitPagePaneModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                        void* priv);

inline constexpr char kPagePaneBeforeReadyMessage[] = "Cannot create a PagePane before app is ready.";
// The options of setAutoResize.
inline constexpr char kAutoResizeOptionWidth[] = "width";
inline constexpr char kAutoResizeOptionHeight[] = "height";
inline constexpr char kAutoResizeOptionHorizontal[] = "horizontal";
inline constexpr char kAutoResizeOptionVertical[] = "vertical";

// The caption hit test of a pane for a point of its own coordinates: 2 when the page's drag areas
// hold the point, 0 when they do not, when there are none (null) or when they are excluded.
int32_t PaneCaptionHitTest(const std::vector<DragRegionRecord>* regions, bool exclude_drag_areas,
                           const views::Point& point_in_pane);

// The flags of an auto-resize dictionary: each option adds its bit when it is present and true.
uint8_t AutoResizeFlagsFromOptions(const ScriptDictionary& options);

class PagePaneObject : public ChildViewObject,
                       public engine::PageContentsObserver,
                       public PageObjectObserver,
                       public WindowHitTestProvider {
 public:
  static constexpr char kClassName[] = "PagePane";

  static v8::Local<v8::FunctionTemplate> GetClassTemplate(v8::Isolate* isolate);
  ~PagePaneObject() override;

  PageObject* page_object() const { return page_object_.get(); }
  int32_t id() const { return id_; }
  bool is_pinned() const { return !pin_.IsEmpty(); }
  NativeBrowserView* native_browser_view() const { return native_view_.get(); }

  // The caption code of a window point: 2 inside the page's drag areas (not excluded), else 0.
  int32_t HitTestWindowPoint(const WindowPoint& point) override;

  // ChildViewObject:
  views::View* GetNativeView() override { return native_view_->GetHostView(); }
  WindowHitTestProvider* GetHitTestProvider() override { return this; }
  NativeBrowserView* GetNativeBrowserView() override { return native_view_.get(); }
  WindowRect GetViewBounds() const override { return native_view_->GetBounds(); }
  void SetViewBounds(const WindowRect& bounds) override { native_view_->SetBounds(bounds); }
  void SetViewOwnerWindow(WindowObject* window) override;
  void OnOwnerWindowVisibilityChanged() override { UpdatePageShown(); }

  // Script members.
  void SetAutoResize(ScriptDictionary options);
  void SetBounds(WindowRect bounds, ScriptArguments* args);
  WindowRect GetBounds();
  void SetBackgroundColor(std::string color);
  v8::Local<v8::Value> GetPage();
  int32_t GetId() { return id_; }

 private:
  // The page's view to the engine: the pane's host view.
  class ViewHost : public engine::PageViewHost {
   public:
    explicit ViewHost(PagePaneObject* pane) : pane_(pane) {}
    engine::ContentsRect GetViewBounds() const override;
    float GetDeviceScaleFactor() const override;
    engine::ContentsRect GetWindowBoundsOnScreen() const override;
    void GetDisplayAreas(engine::ContentsRect* bounds, engine::ContentsRect* work_area) const override;
    bool IsSurfaceAvailableForCopy() const override;
    void* GetNativeView() const override { return pane_->native_view_->GetHostView(); }
    bool CopyDrawnPixels(const engine::ContentsRect& source, engine::SurfaceSize output, graphics::Bitmap* out) override;
    bool ShowSelectPopup(const engine::SelectPopupParams& params, base::BoundCallback<void(int32_t)> done) override;
    void HideSelectPopup() override;
    bool ShowValidationBubble(const engine::ContentsRect& anchor, const std::string& message) override;
    void HideValidationBubble() override;

   private:
    PagePaneObject* pane_;
  };

  PagePaneObject(v8::Isolate* isolate, v8::Local<v8::Object> page_wrapper, PageObject* page, bool exclude_drag_areas);
  static WrappedObjectBase* Create(ScriptArguments* args);
  static void ConstructorCallback(const v8::FunctionCallbackInfo<v8::Value>& info);
  // Lets go of the page: the window keeps no hit-test provider of a pane without one.
  void ForgetPage();
  // The page is shown (and drawn) while the pane is in a window that is visible and not minimized,
  // hidden otherwise.
  void UpdatePageShown();

  // engine::PageContentsObserver:
  void OnPageDestroyed(engine::PageContents* page) override;
  // PageObjectObserver:
  void OnPageClosing() override;

  v8::Global<v8::Object> pin_;
  v8::Global<v8::Object> page_wrapper_;
  base::WeakReference<PageObject> page_object_;
  engine::PageContents* observed_page_ = nullptr;
  std::unique_ptr<NativeBrowserView> native_view_;
  bool exclude_drag_areas_ = false;
  bool page_shown_ = false;
  ViewHost view_host_{this};
  const int32_t id_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PANE_OBJECT_H_
