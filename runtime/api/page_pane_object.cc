#include "runtime/api/page_pane_object.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>

#include "engine/views/view.h"
#include "runtime/api/page/frame_utility_handler.h"
#include "runtime/api/page/page_module.h"
#include "runtime/api/page_view_object.h"
#include "runtime/api/window_call.h"
#include "runtime/api/window_object.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/common/color_string.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/select_popup_window.h"
#include "runtime/win/widget_browser_view.h"

namespace runtime {
namespace {

const char kPagePaneClassTemplateKey = 0;
// The id the first pane gets; each one after it gets one more.
int32_t g_next_pane_id = 1;
constexpr char kPageTypeOption[] = "type";

}  // namespace

uint8_t AutoResizeFlagsFromOptions(const ScriptDictionary& options) {
  uint8_t flags = 0;
  auto add = [&](const char* key, uint8_t bit) {
    bool on = false;
    if (options.Get(key, &on) && on) flags |= bit;
  };
  add(kAutoResizeOptionWidth, kAutoResizeWidth);
  add(kAutoResizeOptionHeight, kAutoResizeHeight);
  add(kAutoResizeOptionHorizontal, kAutoResizeHorizontal);
  add(kAutoResizeOptionVertical, kAutoResizeVertical);
  return flags;
}

PagePaneObject::PagePaneObject(v8::Isolate* isolate, v8::Local<v8::Object> page_wrapper, PageObject* page,
                               bool exclude_drag_areas)
    : exclude_drag_areas_(exclude_drag_areas), id_(g_next_pane_id++) {
  page_wrapper_.Reset(isolate, page_wrapper);
  page_object_ = page->GetWeakReference();
  page->AddPageObjectObserver(this);
  observed_page_ = page->page();
  native_view_ = CreateNativeBrowserView(page->inspectable());
  if (observed_page_) {
    observed_page_->AddObserver(this);
    engine::PageWidgetView::Attach(observed_page_, &view_host_);
  }
  // The page is laid out again over each new size of the pane.
  native_view_->SetBoundsChangedCallback(base::BindRepeating(
      [](PagePaneObject* self) {
        if (self->observed_page_) self->observed_page_->ViewGeometryChanged();
      },
      this));
}

PagePaneObject::~PagePaneObject() {
  // A pane still shown in a window (the process is ending) leaves it first.
  if (WindowObject* window = owner_window(); window && window->native_window()) {
    NativeWindow* native = window->native_window();
    native->RemoveHitTestProvider(this);
    native->RemoveBrowserView(native_view_.get());
    native->RemoveChildView(native_view_->GetHostView());
  }
  if (observed_page_) {
    observed_page_->RemoveObserver(this);
    engine::PageWidgetView::Detach(observed_page_, &view_host_);
  }
  observed_page_ = nullptr;
  native_view_->SetBoundsChangedCallback({});
  if (PageObject* page = page_object_.get()) {
    page->RemovePageObjectObserver(this);
    DestroyPageObject(page);
  }
  page_object_ = nullptr;
  native_view_.reset();
  page_wrapper_.Reset();
  pin_.Reset();
}

void PagePaneObject::ForgetPage() {
  if (WindowObject* window = owner_window(); window && window->native_window())
    window->native_window()->RemoveHitTestProvider(this);
  if (PageObject* page = page_object_.get()) page->RemovePageObjectObserver(this);
  page_object_ = nullptr;
  page_wrapper_.Reset();
  pin_.Reset();
}

void PagePaneObject::OnPageDestroyed(engine::PageContents* page) {
  if (page != observed_page_) return;
  observed_page_->RemoveObserver(this);
  engine::PageWidgetView::Detach(observed_page_, &view_host_);
  observed_page_ = nullptr;
  ForgetPage();
}

void PagePaneObject::OnPageClosing() {
  // The page asked to close: the pane no longer answers for it.
  if (PageObject* page = page_object_.get()) page->RemovePageObjectObserver(this);
  page_object_ = nullptr;
}

int32_t PaneCaptionHitTest(const std::vector<DragRegionRecord>* regions, bool exclude_drag_areas,
                           const views::Point& point_in_pane) {
  if (exclude_drag_areas || !regions || regions->empty()) return kHitTestNowhere;
  return DragRegionsContain(*regions, point_in_pane.x, point_in_pane.y) ? kHitTestCaption : kHitTestNowhere;
}

int32_t PagePaneObject::HitTestWindowPoint(const WindowPoint& point) {
  const WindowRect bounds = native_view_->GetBounds();
  PageObject* object = page_object_.get();
  engine::PageContents* contents = object ? object->page() : nullptr;
  const PageFrameFacts* facts = contents ? PageFrameFacts::FromPage(contents) : nullptr;
  // Into the pane's coordinates: through the view tree when the pane is in a window, else by its
  // own origin.
  views::Point local{point.x, point.y};
  views::View* host = native_view_->GetHostView();
  if (host->GetWidget()) {
    views::View::ConvertPointFromWidget(host, &local);
  } else {
    local = views::Point{static_cast<int32_t>(std::clamp<int64_t>(int64_t{point.x} - bounds.x, INT32_MIN, INT32_MAX)),
                         static_cast<int32_t>(std::clamp<int64_t>(int64_t{point.y} - bounds.y, INT32_MIN, INT32_MAX))};
  }
  return PaneCaptionHitTest(facts ? &facts->draggable_regions() : nullptr, exclude_drag_areas_, local);
}

void PagePaneObject::SetViewOwnerWindow(WindowObject* window) {
  if (PageObject* object = page_object_.get(); object && object->page())
    SetPageOwnerWindow(object, object->page(), window ? window->native_window() : nullptr);
  ChildViewObject::SetViewOwnerWindow(window);
  UpdatePageShown();
}

void PagePaneObject::UpdatePageShown() {
  if (!observed_page_) return;
  WindowObject* window = owner_window();
  NativeWindow* native = window ? window->native_window() : nullptr;
  const bool shown = native && native->IsVisible() && !native->IsMinimized();
  if (shown) {
    observed_page_->SetDrawn(true);
    observed_page_->WasShown();
    observed_page_->ViewGeometryChanged();
  } else if (page_shown_) {
    observed_page_->WasHidden();
    observed_page_->SetDrawn(false);
  }
  page_shown_ = shown;
}

engine::ContentsRect PagePaneObject::ViewHost::GetViewBounds() const {
  const views::Rect& bounds = pane_->native_view_->GetHostView()->bounds();
  return {bounds.x(), bounds.y(), bounds.width(), bounds.height()};
}

float PagePaneObject::ViewHost::GetDeviceScaleFactor() const {
  return DeviceScaleFactorOfView(pane_->native_view_->GetHostView());
}

engine::ContentsRect PagePaneObject::ViewHost::GetWindowBoundsOnScreen() const {
  return WindowBoundsOnScreenOfView(pane_->native_view_->GetHostView());
}

void PagePaneObject::ViewHost::GetDisplayAreas(engine::ContentsRect* bounds, engine::ContentsRect* work_area) const {
  DisplayAreasOfView(pane_->native_view_->GetHostView(), bounds, work_area);
}

bool PagePaneObject::ViewHost::IsSurfaceAvailableForCopy() const {
  engine::PageContents* page = pane_->observed_page_;
  const PageFrameFacts* facts = page ? PageFrameFacts::FromPage(page) : nullptr;
  return facts && facts->had_first_layout();
}

bool PagePaneObject::ViewHost::CopyDrawnPixels(const engine::ContentsRect& source, engine::SurfaceSize output,
                                               graphics::Bitmap* out) {
  return CopyDrawnPixelsOfView(pane_->native_view_->GetHostView(), source, output, out);
}

bool PagePaneObject::ViewHost::ShowSelectPopup(const engine::SelectPopupParams& params,
                                               base::BoundCallback<void(int32_t)> done) {
  return SelectPopupWindow::Show(pane_->native_view_->GetHostView(), params, std::move(done));
}

void PagePaneObject::ViewHost::HideSelectPopup() { SelectPopupWindow::HideFor(pane_->native_view_->GetHostView()); }

bool PagePaneObject::ViewHost::ShowValidationBubble(const engine::ContentsRect& anchor, const std::string& message) {
  return runtime::ShowValidationBubble(pane_->native_view_->GetHostView(), anchor, message);
}

void PagePaneObject::ViewHost::HideValidationBubble() {
  runtime::HideValidationBubble(pane_->native_view_->GetHostView());
}

void PagePaneObject::SetAutoResize(ScriptDictionary options) {
  native_view_->SetAutoResizeFlags(AutoResizeFlagsFromOptions(options));
}

void PagePaneObject::SetBounds(WindowRect bounds, ScriptArguments*) { native_view_->SetBounds(bounds); }

WindowRect PagePaneObject::GetBounds() { return native_view_->GetBounds(); }

void PagePaneObject::SetBackgroundColor(std::string color) {
  const uint32_t argb = ParseColorString(color);
  native_view_->SetBackgroundColor(argb);
  PageObject* object = page_object_.get();
  engine::PageContents* page = object ? object->page() : nullptr;
  if (!page) return;
  page->SetBackgroundColor(argb);
  if (auto* view = static_cast<WidgetBrowserView*>(native_view_.get())->GetPageView()) {
    view->SetBackground(views::CreateSolidBackground(argb));
    view->SchedulePaint();
  }
  if (WebPreferences* preferences = WebPreferences::FromPage(page)) preferences->pageBackgroundColor = argb;
}

v8::Local<v8::Value> PagePaneObject::GetPage() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (page_wrapper_.IsEmpty() || !page_object_) return v8::Null(isolate);
  return page_wrapper_.Get(isolate);
}

WrappedObjectBase* PagePaneObject::Create(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  if (!IsAppReady()) {
    args->ThrowError(kPagePaneBeforeReadyMessage);
    return nullptr;
  }
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate);
  if (!args->is_property_call() && args->Length() > 0) ConvertValueToDictionary(isolate, args->At(0), &options);
  // The page's preferences are the application's own object when it gave one.
  ScriptDictionary preferences = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionary given(isolate, v8::Local<v8::Object>());
  if (ScriptDictionaryGet(options, kWindowOptionPagePreferences, &given) && !given.object().IsEmpty()) preferences = given;
  preferences.Set(kPageTypeOption, std::string(PageTypeName(PageType::kBrowserView)));
  v8::Local<v8::Value> existing;
  const bool has_existing = options.Get(kPageViewOptionPage, &existing);
  if (has_existing) preferences.SetValue(kPageViewOptionPage, existing);
  const bool hosts_existing = has_existing && UnwrapScriptObjectAs<PageObject>(isolate, existing) != nullptr;
  bool exclude_drag_areas = false;
  if (!hosts_existing) preferences.Get(kPageViewOptionExcludeDragAreas, &exclude_drag_areas);

  std::string error;
  PageObjectHandle page = GetOrCreatePageObjectForOptions(isolate, preferences, &error);
  // The existing page was an argument of this call only.
  if (has_existing)
    std::ignore =
        preferences.object()->Delete(isolate->GetCurrentContext(), StringToScript(isolate, kPageViewOptionPage));
  if (!page.object || !page.object->page()) {
    args->ThrowError(error.empty() ? std::string("Cannot make the page of the pane") : error);
    return nullptr;
  }
  if (!hosts_existing) CallPageInitMethod(isolate, page.wrapper);
  auto* pane = new PagePaneObject(isolate, page.wrapper, page.object, exclude_drag_areas);
  pane->BindToCall(args);
  pane->pin_.Reset(isolate, pane->GetWrapper());
  return pane;
}

void PagePaneObject::ConstructorCallback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.IsConstructCall()) {
    DispatchWindowConstructor(info, &PagePaneObject::Create);
    return;
  }
  // Called without `new`: the same as with it.
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Function> constructor;
  if (!GetClassTemplate(isolate)->GetFunction(context).ToLocal(&constructor)) return;
  std::vector<v8::Local<v8::Value>> argv;
  for (int i = 0; i < info.Length(); ++i) argv.push_back(info[i]);
  v8::Local<v8::Object> pane;
  if (constructor->NewInstance(context, static_cast<int>(argv.size()), argv.data()).ToLocal(&pane))
    info.GetReturnValue().Set(pane);
}

v8::Local<v8::FunctionTemplate> PagePaneObject::GetClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kPagePaneClassTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate, &PagePaneObject::ConstructorCallback);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kClassName));
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  tmpl->Inherit(ChildViewObject::GetBaseTemplate(isolate));
  ObjectTemplateBuilder builder(isolate, tmpl);
  SetWindowMethod<&PagePaneObject::SetAutoResize>(builder, "setAutoResize");
  SetWindowMethod<&PagePaneObject::SetBounds>(builder, "setBounds");
  SetWindowMethod<&PagePaneObject::GetBounds>(builder, "getBounds");
  SetWindowMethod<&PagePaneObject::SetBackgroundColor>(builder, "setBackgroundColor");
  SetWindowGetter<&PagePaneObject::GetPage>(builder, "page");
  SetWindowGetter<&PagePaneObject::GetId>(builder, "id");
  data->SetFunctionTemplate(&kPagePaneClassTemplateKey, tmpl);
  return tmpl;
}

void InitPagePaneModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Function> constructor = PagePaneObject::GetClassTemplate(isolate)->GetFunction(context).ToLocalChecked();
  ScriptDictionary dictionary(isolate, exports);
  dictionary.SetValue(PagePaneObject::kClassName, constructor);
}

BRONTILE_LINKED_MODULE(RegisterPagePaneModule, kPagePaneModuleName, InitPagePaneModule)

}  // namespace runtime
