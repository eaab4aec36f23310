/*
 * Puts one page object on screen as a view and answers what the engine and the window ask about
 * its place, pixels and drag areas. Script construction runs through `Create`, which finds or
 * makes the page object and wraps it in a view object; `CreatePageView` takes native callers down
 * the same path. The constructor registers the object with the page as observer and view host, and
 * `OnPageDestroyed` or the destructor undoes that, whichever comes first. The page object is held
 * by a weak reference, so code that needs it asks again and allows for null.
 */
#include "runtime/api/page_view_object.h"

#include <string>
#include <utility>

#include "base/logging.h"
#include "engine/views/screen.h"
#include "engine/views/widget.h"
#include "runtime/api/page/frame_utility_handler.h"
#include "runtime/api/page/page_module.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/window_call.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/select_popup_window.h"
#include "runtime/win/window_painter.h"

namespace runtime {
namespace {

// The address of this constant is the lookup key of the cached constructor template; its value is
// not read.
const char kPageViewClassTemplateKey = 0;

// The page's own view: it takes the keyboard focus in its window's view tree.
class PageHostView : public views::View {
 public:
  // The unique_ptr in PageViewObject owns this view, so it is marked as belonging to its holder
  // and not to the view tree it is placed in.
  PageHostView() {
    set_owned_by_holder();
    SetFocusBehavior(FocusBehavior::kAlways);
  }
  const char* GetClassName() const override { return "PageHostView"; }
  // The pointer is kept only to be compared in `Layout`, so a page view that has left the children
  // simply matches nothing there.
  void SetPageView(views::View* view) {
    page_view_ = view;
    AddChildViewRaw(view);
  }
  // Runs each time the host's bounds change (the page hears its view's new size).
  void SetBoundsChangedCallback(base::RepeatingCallback<void()> callback) { bounds_changed_ = std::move(callback); }
  void OnBoundsChanged(const views::Rect& previous_bounds) override {
    // Bounds can change before a callback is set; an empty one is skipped.
    if (bounds_changed_) bounds_changed_.Run();
  }
  // The page's inspectable view fills the host; the window's child views over it (panes, images)
  // keep the bounds they were given.
  void Layout() override {
    for (views::View* child : children())
      if (child == page_view_) child->SetBoundsRect(GetLocalBounds());
    views::View::Layout();
  }

 private:
  views::View* page_view_ = nullptr;
  base::RepeatingCallback<void()> bounds_changed_;
};

}  // namespace

// The whole list is walked because a later region can overturn an earlier one. With a draggable
// 800 by 32 region at (0, 0) and a non-draggable 100 by 32 one at (700, 0), the point (750, 10) is
// set to true by the first and back to false by the second, while (100, 10) lies only in the first
// and stays true. An empty list gives false.
bool DragRegionsContain(const std::vector<DragRegionRecord>& regions, int32_t x, int32_t y) {
  bool inside = false;
  for (const DragRegionRecord& region : regions) {
    // In 64 bits: far corners beyond the 32-bit range stay inside their own rectangle.
    const int64_t dx = int64_t{x} - region.x, dy = int64_t{y} - region.y;
    // Left and top edges are inside, right and bottom edges are not: a region at x 0 with width
    // 800 holds 0 to 799. A region of zero or negative width or height holds no point.
    const bool contains = dx >= 0 && dy >= 0 && dx < region.width && dy < region.height;
    if (contains) inside = region.draggable;
  }
  return inside;
}

// `page_object` must not be null, as the initialisers already use it. Its script object is held by
// a strong handle, the native object only by a weak reference.
PageViewObject::PageViewObject(v8::Isolate* isolate, v8::Local<v8::Object> page_wrapper, PageObject* page_object,
                               bool exclude_drag_areas)
    : native_view_(std::make_unique<PageHostView>()),
      page_object_(page_object->GetWeakReference()),
      exclude_drag_areas_(exclude_drag_areas) {
  page_wrapper_.Reset(isolate, page_wrapper);
  // The raw page pointer is kept beside the weak reference because the observer has to be taken
  // off this very page even when the page object can no longer be reached.
  observed_page_ = page_object->page();
  if (observed_page_) {
    observed_page_->AddObserver(this);
    engine::PageWidgetView::Attach(observed_page_, this);
  }
  // A raw `this` is enough here: the callback lives in the native view, which this object owns and
  // destroys itself.
  static_cast<PageHostView*>(native_view_.get())
      ->SetBoundsChangedCallback(base::BindRepeating(
          [](PageViewObject* self) {
            if (engine::PageContents* contents = self->page()) contents->ViewGeometryChanged();
          },
          this));
  // What the window shows of the page: its inspectable view, inside the host.
  if (InspectableContents* inspectable = page_object->inspectable()) {
    if (views::View* view = inspectable->GetInspectableView()) static_cast<PageHostView*>(native_view_.get())->SetPageView(view);
  }
}

// Popups and bubble are looked up by the native view, so they are hidden while it still exists.
PageViewObject::~PageViewObject() {
  // The view's popups go with it.
  SelectPopupWindow::HideFor(native_view_.get());
  runtime::HideValidationBubble(native_view_.get());
  // Destroying the page object may lead straight back into `OnPageDestroyed`, which clears
  // `observed_page_`; the check below then finds null and the observer is not removed twice.
  if (PageObject* object = page_object_.get()) DestroyPageObject(object);
  page_object_ = nullptr;
  page_wrapper_.Reset();
  if (observed_page_) {
    observed_page_->RemoveObserver(this);
    engine::PageWidgetView::Detach(observed_page_, this);
  }
  observed_page_ = nullptr;
  // The view goes last: until `Detach` the page can still call this host, and methods such as
  // `GetViewBounds` use the view without a null check.
  native_view_.reset();
}

engine::PageContents* PageViewObject::page() const {
  PageObject* object = page_object_.get();
  return object ? object->page() : nullptr;
}

// A notice about another page is ignored. Dropping the weak reference keeps the destructor from
// destroying the page object again, and dropping the handle makes `GetPage` answer undefined.
void PageViewObject::OnPageDestroyed(engine::PageContents* page) {
  if (page != observed_page_) return;
  observed_page_->RemoveObserver(this);
  engine::PageWidgetView::Detach(observed_page_, this);
  observed_page_ = nullptr;
  page_object_ = nullptr;
  page_wrapper_.Reset();
}

int32_t PageViewObject::HitTestPageDragArea(const views::Point& point_in_widget) const {
  views::Point point = point_in_widget;
  // The page view fills the host, so the host's coordinates are also those of the drag regions.
  // With the host at (0, 30) in the widget, the point (10, 40) becomes (10, 10).
  views::View::ConvertPointFromWidget(native_view_.get(), &point);
  engine::PageContents* contents = page();
  if (exclude_drag_areas_ || !contents) return kHitTestNowhere;
  const PageFrameFacts* facts = PageFrameFacts::FromPage(contents);
  if (!facts || !DragRegionsContain(facts->draggable_regions(), point.x, point.y)) return kHitTestNowhere;
  return kHitTestCaption;
}

engine::ContentsRect PageViewObject::GetViewBounds() const {
  const views::Rect& bounds = native_view_->bounds();
  return {bounds.x(), bounds.y(), bounds.width(), bounds.height()};
}

engine::ContentsRect WindowBoundsOnScreenOfView(const views::View* view) {
  const views::Widget* widget = view->GetWidget();
  if (!widget) return {};
  // The top-level widget is asked, so a view inside a child widget reports the outer window.
  const views::Rect bounds = widget->GetTopLevelWidget()->GetWindowBoundsInScreen();
  return {bounds.x(), bounds.y(), bounds.width(), bounds.height()};
}

// Both results are written on every call without a null check, so both pointers must be valid. A
// view outside a widget gets the primary display.
void DisplayAreasOfView(const views::View* view, engine::ContentsRect* bounds, engine::ContentsRect* work_area) {
  const views::Widget* widget = view->GetWidget();
  const platform::DisplayInfo& display =
      widget ? views::Screen::Get().GetDisplayNearestWidget(widget) : views::Screen::Get().GetPrimaryDisplay();
  *bounds = {display.bounds.x, display.bounds.y, display.bounds.width, display.bounds.height};
  *work_area = {display.work_area.x, display.work_area.y, display.work_area.width, display.work_area.height};
}

float DeviceScaleFactorOfView(const views::View* view) {
  if (const views::Widget* widget = view->GetWidget()) return widget->GetDeviceScaleFactor();
  return views::Screen::Get().GetPrimaryDisplay().scale_factor;
}

// `out` is written only on success. The copy must have exactly the size asked for: 300 by 200
// pixels for an output of 150 by 100 give false, as nothing is scaled here.
bool CopyDrawnPixelsOfView(views::View* view, const engine::ContentsRect& source, engine::SurfaceSize output,
                           graphics::Bitmap* out) {
  views::Widget* widget = view->GetWidget();
  WindowPainter* painter = widget ? WindowPainter::ForWidget(widget->GetTopLevelWidget()) : nullptr;
  if (!painter || !view->IsDrawn()) return false;
  // A painter is only looked up through a widget, so `widget` cannot be null here. The painter
  // copies from the top-level root view, hence the conversion out of the view's own coordinates.
  const views::Rect in_root = views::View::ConvertRectToTarget(
      view, widget->GetTopLevelWidget()->GetRootView(), views::Rect(source.x, source.y, source.width, source.height));
  graphics::Bitmap pixels;
  if (!painter->CopyRect(in_root, &pixels) || pixels.width() != output.width || pixels.height() != output.height)
    return false;
  *out = pixels;
  return true;
}

engine::ContentsRect PageViewObject::GetWindowBoundsOnScreen() const { return WindowBoundsOnScreenOfView(native_view_.get()); }

void PageViewObject::GetDisplayAreas(engine::ContentsRect* bounds, engine::ContentsRect* work_area) const {
  DisplayAreasOfView(native_view_.get(), bounds, work_area);
}

float PageViewObject::GetDeviceScaleFactor() const { return DeviceScaleFactorOfView(native_view_.get()); }

bool PageViewObject::IsSurfaceAvailableForCopy() const {
  const PageFrameFacts* facts = observed_page_ ? PageFrameFacts::FromPage(observed_page_) : nullptr;
  return facts && facts->had_first_layout();
}

bool PageViewObject::CopyDrawnPixels(const engine::ContentsRect& source, engine::SurfaceSize output,
                                     graphics::Bitmap* out) {
  return CopyDrawnPixelsOfView(native_view_.get(), source, output, out);
}

// The parent decides where this view sits, so the parent's layout is invalidated. Outside a parent
// or a widget the matching half does nothing.
void PageViewObject::RefreshPlacement() {
  if (views::View* parent = native_view_->parent()) parent->InvalidateLayout();
  if (views::Widget* widget = native_view_->GetWidget()) widget->SchedulePaint();
}

void PageViewObject::Show() { native_view_->SetVisible(true); }

bool PageViewObject::ShowSelectPopup(const engine::SelectPopupParams& params, base::BoundCallback<void(int32_t)> done) {
  return SelectPopupWindow::Show(native_view_.get(), params, std::move(done));
}

void PageViewObject::HideSelectPopup() { SelectPopupWindow::HideFor(native_view_.get()); }

bool PageViewObject::ShowValidationBubble(const engine::ContentsRect& anchor, const std::string& message) {
  // The namespace qualifier is needed: unqualified, the name would find this member first, which
  // hides the free function.
  return runtime::ShowValidationBubble(native_view_.get(), anchor, message);
}

void PageViewObject::HideValidationBubble() { runtime::HideValidationBubble(native_view_.get()); }

// The handle alone does not prove that the native page object is still there, so both are checked.
v8::Local<v8::Value> PageViewObject::GetPage() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (page_wrapper_.IsEmpty() || !page_object_) return v8::Undefined(isolate);
  return page_wrapper_.Get(isolate);
}

WrappedObjectBase* PageViewObject::Create(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate);
  if (args->is_property_call() || args->Length() < 1 || !ConvertValueToDictionary(isolate, args->At(0), &options))
    return nullptr;
  // A new page from the options knows whether its drag areas move the window; a hosted one does not.
  v8::Local<v8::Value> existing;
  // An `existingPage` value counts only if it unwraps to a page object. With a number there, the
  // call is treated as one for a new page and `excludeDragAreas` is read.
  const bool hosts_existing = options.Get(kPageViewOptionPage, &existing) &&
                              UnwrapScriptObjectAs<PageObject>(isolate, existing) != nullptr;
  bool exclude_drag_areas = false;
  if (!hosts_existing) options.Get(kPageViewOptionExcludeDragAreas, &exclude_drag_areas);
  std::string error;
  PageObjectHandle page = GetOrCreatePageObjectForOptions(isolate, options, &error);
  if (!page.object) {
    args->ThrowError(error);
    return nullptr;
  }
  // Only a new page gets its init method called, and that happens before the view object exists.
  if (!hosts_existing) CallPageInitMethod(isolate, page.wrapper);
  auto* view = new PageViewObject(isolate, page.wrapper, page.object, exclude_drag_areas);
  view->BindToCall(args);
  return view;
}

v8::Local<v8::FunctionTemplate> PageViewObject::GetClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kPageViewClassTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate, &WindowConstructorHandler<&PageViewObject::Create>);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kClassName));
  // The one internal field carries the native pointer that `CreatePageView` reads back at index 0.
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  ObjectTemplateBuilder builder(isolate, tmpl);
  SetWindowGetter<&PageViewObject::GetPage>(builder, "page");
  // The template is stored once it is complete; later calls in this isolate return it from the
  // lookup above, so all page views share one class.
  data->SetFunctionTemplate(&kPageViewClassTemplateKey, tmpl);
  return tmpl;
}

PageViewHandle CreatePageView(v8::Isolate* isolate, v8::Local<v8::Object> options) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Function> constructor;
  if (!PageViewObject::GetClassTemplate(isolate)->GetFunction(context).ToLocal(&constructor)) return {};
  v8::Local<v8::Value> argv[] = {options};
  v8::Local<v8::Object> wrapper;
  if (!constructor->NewInstance(context, 1, argv).ToLocal(&wrapper) || wrapper->InternalFieldCount() < 1) return {};
  // The field yields a void pointer, which is first cast to the common base and only then checked
  // by dynamic_cast; an object of another class gives null and so an empty pair.
  auto* object = dynamic_cast<PageViewObject*>(static_cast<WrappedObjectBase*>(ReadInternalPointer(wrapper, 0)));
  if (!object) return {};
  return {wrapper, object};
}

void InitPageViewModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  // A constructor that cannot be made ends the process here, as `ToLocalChecked` does not return
  // an empty handle.
  v8::Local<v8::Function> constructor = PageViewObject::GetClassTemplate(isolate)->GetFunction(context).ToLocalChecked();
  ScriptDictionary dictionary(isolate, exports);
  dictionary.SetValue(PageViewObject::kClassName, constructor);
}

BRONTILE_LINKED_MODULE(RegisterPageViewModule, kPageViewModuleName, InitPageViewModule)

}  // namespace runtime
