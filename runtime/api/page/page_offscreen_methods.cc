// Off-screen pages and frame subscriptions: the views an off-screen page (or a webview of an
// off-screen embedder) draws through, its painting switch and frame rate, repaints, and the frames
// of any page streamed to a script callback.
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "engine/browser/page_widget_view.h"
#include "engine/common/image/image_value.h"
#include "runtime/api/page/page_event_emitters.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/offscreen/frame_subscriber.h"
#include "runtime/browser/offscreen/offscreen_page.h"
#include "runtime/browser/offscreen/surface_frame_capturer.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/common/color_string.h"
#include "runtime/common/script_function_callback.h"

namespace runtime {
namespace {

// A frame of the page's view as a native image at the view's scale.
ImageValue FrameImage(const graphics::Bitmap& frame, float scale) {
  return ImageValue::FromImageSet(engine::image::ScaledImageSet::FromBitmap(frame, scale > 0 ? scale : 1.0f));
}

OffscreenWidgetView* OffscreenViewOf(const PageObject* object) {
  OffscreenPage* offscreen = object->page() ? OffscreenPage::FromPage(object->page()) : nullptr;
  return offscreen ? offscreen->GetPageWidgetView() : nullptr;
}

}  // namespace

void AttachOffscreenViews(PageObject* object, bool transparent, PageObject* embedder) {
  engine::PageContents* page = object->page();
  if (!page) return;
  auto paint = base::BindRepeating(
      [](base::WeakReference<PageObject> weak, const engine::ContentsRect& damage, const graphics::Bitmap& frame) {
        PageObject* target = weak.get();
        if (!target) return;
        OffscreenWidgetView* view = OffscreenViewOf(target);
        OnOffscreenPaint(target, Rect{damage.x, damage.y, damage.width, damage.height},
                         FrameImage(frame, view ? view->device_scale_factor() : 1.0f));
      },
      object->GetWeakReference());
  OffscreenPage* offscreen = OffscreenPage::Attach(page, transparent, std::move(paint));
  if (OffscreenPage* outer = embedder ? OffscreenPage::FromPage(embedder->page()) : nullptr) {
    // A webview's view is a guest of its embedder's: it takes the embedder's frame rate and
    // painting, and wheels over it reach it.
    offscreen->SetEmbeddingPage(outer);
    OffscreenWidgetView* guest = offscreen->GetPageWidgetView();
    if (OffscreenWidgetView* parent = outer->GetPageWidgetView(); guest && parent) {
      guest->AttachAsGuest(parent);
      guest->SetViewPainting(parent->painting());
    }
  }
  // A page that already has its window (a webview of a window's page) is sized by it now.
  if (NativeWindow* window = object->owner_window()) offscreen->contents_view()->SetOwnerWindow(window);
  // A transparent page draws nothing under its documents (unless its preferences name a colour).
  WebPreferences* preferences = WebPreferences::FromPage(page);
  if (transparent && !(preferences && preferences->pageBackgroundColor)) page->SetBackgroundColor(0u);
}

bool IsTransparentOffscreenColor(const std::string& background_color) {
  return !background_color.empty() && ParseColorString(background_color) == 0;
}

bool HasTransparentOffscreenView(const PageObject* object) {
  OffscreenWidgetView* view = OffscreenViewOf(object);
  return view && view->transparent();
}

void SetOffscreenViewWindow(PageObject* object, NativeWindow* window) {
  OffscreenPage* offscreen = object->page() ? OffscreenPage::FromPage(object->page()) : nullptr;
  if (offscreen) offscreen->contents_view()->SetOwnerWindow(window);
}

void ShowOffscreenSuggestionPopup(engine::PageContents* page, float x, float y, float width, float height,
                                  std::vector<std::pair<std::string, std::string>> items) {
  OffscreenPage* offscreen = OffscreenPage::FromPage(page);
  OffscreenWidgetView* view = offscreen ? offscreen->GetPageWidgetView() : nullptr;
  if (!view) return;
  const auto whole = [](double value) {
    return static_cast<int32_t>(std::clamp(value, double(INT32_MIN), double(INT32_MAX)));
  };
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return;
  const engine::ContentsRect bounds{whole(std::floor(x)), whole(std::floor(y)), whole(std::ceil(std::max(0.0f, width))),
                                    whole(std::ceil(std::max(0.0f, height)))};
  offscreen->suggestion_popup()->Show(view, bounds, std::move(items));
}

void HideOffscreenSuggestionPopup(engine::PageContents* page) {
  if (OffscreenPage* offscreen = OffscreenPage::FromPage(page)) offscreen->suggestion_popup()->Hide();
}

void PageObject::ResumePainting() {
  if (OffscreenWidgetView* view = OffscreenViewOf(this)) view->SetViewPainting(true);
}

void PageObject::PausePainting() {
  if (OffscreenWidgetView* view = OffscreenViewOf(this)) view->SetViewPainting(false);
}

bool PageObject::IsPainting() {
  OffscreenWidgetView* view = OffscreenViewOf(this);
  return view && view->painting();
}

void PageObject::SetFrameRate(int32_t rate) {
  if (OffscreenWidgetView* view = OffscreenViewOf(this)) view->SetViewFrameRate(rate);
}

int32_t PageObject::GetFrameRate() {
  OffscreenWidgetView* view = OffscreenViewOf(this);
  return view ? view->frame_rate() : 0;
}

bool PageObject::SendOffscreenInput(const engine::InputEventBase& event) {
  OffscreenWidgetView* view = type_ == PageType::kOffscreen ? OffscreenViewOf(this) : nullptr;
  if (!view) return false;
  if (event.type == engine::kMouseWheel)
    view->RouteWheelEvent(static_cast<const engine::WheelInputEvent&>(event));
  else
    view->RouteMouseEvent(static_cast<const engine::MouseInputEvent&>(event));
  return true;
}

bool PageObject::RepaintOffscreenView() {
  if (type_ != PageType::kOffscreen) return false;
  if (OffscreenWidgetView* view = OffscreenViewOf(this)) view->Invalidate();
  return true;
}

void PageObject::SubscribeToFrames(ScriptArguments* args) {
  if (args->is_property_call() || args->Length() < 1) {
    args->ThrowArgumentsConversionError();
    return;
  }
  bool only_dirty = false;
  if (args->Length() >= 2 && !args->GetNext(&only_dirty)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  ImageRectCallback callback;
  if (args->next() >= args->Length() ||
      !ScriptFunctionToImageRectCallback(isolate_, args->At(args->next()), &callback)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  engine::PageContents* page = page_;
  frame_subscription_.reset();
  if (!page) return;
  frame_subscription_ = CreatePageFrameSubscription(
      page,
      base::BindRepeating(
          [](ImageRectCallback callback, base::WeakReference<PageObject> weak, const graphics::Bitmap& frame,
             const engine::ContentsRect& rect) {
            PageObject* object = weak.get();
            engine::PageWidgetView* view = object ? engine::PageWidgetView::FromPage(object->page()) : nullptr;
            callback.Run(FrameImage(frame, view ? view->host()->GetDeviceScaleFactor() : 1.0f),
                         Rect{rect.x, rect.y, rect.width, rect.height});
          },
          callback, GetWeakReference()),
      only_dirty);
}

void PageObject::UnsubscribeFromFrames() { frame_subscription_.reset(); }

void PageObject::FollowFrameSubscriptionView() {
  if (frame_subscription_) frame_subscription_->AttachToCurrentView();
}

}  // namespace runtime
