#include "engine/browser/page_widget_view.h"

#include <algorithm>
#include <utility>

#include "base/task/task_runner.h"
#include "engine/browser/mouse_event_conversion.h"

namespace engine {
namespace {

const char kPageWidgetViewKey = 0;
const char kCapturerCountKey = 0;

// The largest surface copy: pixels per side, and in all (256 MiB of N32 pixels).
constexpr int32_t kMaxCopySide = 16384;
constexpr int64_t kMaxCopyPixels = int64_t{1} << 26;

// The page's capturers: the count lives in shared storage, so a handle that outlives its page
// finds nothing to decrement.
class CapturerCount : public base::SupportsUserData::Data {
 public:
  std::shared_ptr<int32_t> count = std::make_shared<int32_t>(0);
};

class CountedCapturer : public PageCapturerHandle {
 public:
  explicit CountedCapturer(const std::shared_ptr<int32_t>& count) : count_(count) { ++*count; }
  ~CountedCapturer() override {
    if (std::shared_ptr<int32_t> count = count_.lock()) --*count;
  }

 private:
  std::weak_ptr<int32_t> count_;
};

}  // namespace

PageWidgetView* PageWidgetView::Attach(PageContents* page, PageViewHost* host) {
  auto* view = new PageWidgetView(page, host);
  page->SetUserData(&kPageWidgetViewKey, std::unique_ptr<PageWidgetView>(view));
  return view;
}

void PageWidgetView::Detach(PageContents* page, PageViewHost* host) {
  PageWidgetView* view = FromPage(page);
  if (view && view->host_ == host) page->RemoveUserData(&kPageWidgetViewKey);
}

PageWidgetView* PageWidgetView::FromPage(const PageContents* page) {
  return page ? static_cast<PageWidgetView*>(page->GetUserData(&kPageWidgetViewKey)) : nullptr;
}

void PageWidgetView::CopyFromSurface(const ContentsRect& source, SurfaceSize output, CopyCallback done) {
  // The copy arrives later, as a compositor's readback would, once the page's list shows it as it
  // stands (a page no view draws paints for it first). A view gone by then copies nothing.
  page_->WhenDisplayListCurrent(base::BindOnce(
      [](base::WeakReference<PageContents> weak, ContentsRect source, SurfaceSize output, CopyCallback done) {
        PageWidgetView* view = FromPage(weak.get());
        std::move(done).Run(view ? view->CopySurfaceNow(source, output) : graphics::Bitmap());
      },
      page_->GetWeakReference(), source, output, std::move(done)));
}

graphics::Bitmap PageWidgetView::CopySurfaceNow(const ContentsRect& source, SurfaceSize output) {
  const ContentsRect bounds = host_->GetViewBounds();
  // The part of the source inside the view, in 64 bits so far edges cannot wrap.
  const int64_t left = std::max<int64_t>(source.x, 0), top = std::max<int64_t>(source.y, 0);
  const int64_t right = std::min<int64_t>(int64_t{source.x} + source.width, bounds.width);
  const int64_t bottom = std::min<int64_t>(int64_t{source.y} + source.height, bounds.height);
  graphics::Bitmap bitmap;
  if (right > left && bottom > top && output.width > 0 && output.height > 0 && output.width <= kMaxCopySide &&
      output.height <= kMaxCopySide && int64_t{output.width} * output.height <= kMaxCopyPixels) {
    const ContentsRect clipped{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
    if (!host_->CopyDrawnPixels(clipped, output, &bitmap)) {
      // A window that drew nothing: without layout every pixel of the surface is the page's
      // background.
      bitmap = graphics::Bitmap();
      const uint32_t color = page_->background_color().value_or(0xFFFFFFFFu);
      if (graphics::TryAllocNative32BitmapPixels(&bitmap, output.width, output.height, (color >> 24) == 0xFF))
        graphics::EraseBitmap(&bitmap, color);
      else
        bitmap = graphics::Bitmap();
    }
  }
  return bitmap;
}

bool PageWidgetView::HandleMouseMessage(platform::WindowHandle window, uint32_t message, uint64_t w_param,
                                        int64_t l_param) {
  const base::TimeTicks now = base::TimeTicks::Now();
  switch (message) {
    case platform::kWindowMessageMouseWheel:
    case platform::kWindowMessageMouseHorizontalWheel:
      page_->ForwardWidgetInputEvent(
          BuildWheelEventFromMessage(window, message, w_param, l_param, now, kPointerTypeMouse));
      return true;
    case platform::kWindowMessageMouseMove:
    case platform::kWindowMessageLeftButtonDown:
    case platform::kWindowMessageLeftButtonUp:
    case platform::kWindowMessageLeftButtonDoubleClick:
    case platform::kWindowMessageRightButtonDown:
    case platform::kWindowMessageRightButtonUp:
    case platform::kWindowMessageRightButtonDoubleClick:
    case platform::kWindowMessageMiddleButtonDown:
    case platform::kWindowMessageMiddleButtonUp:
    case platform::kWindowMessageMiddleButtonDoubleClick:
    case platform::kWindowMessageExtraButtonDown:
    case platform::kWindowMessageExtraButtonUp:
    case platform::kWindowMessageExtraButtonDoubleClick:
    case platform::kWindowMessageMouseLeave:
    case platform::kWindowMessageNonClientMouseLeave:
      page_->ForwardWidgetInputEvent(
          BuildMouseEventFromMessage(window, message, w_param, l_param, now, kPointerTypeMouse));
      return true;
    default:
      return false;
  }
}

std::unique_ptr<PageCapturerHandle> IncrementCapturerCount(PageContents* page, SurfaceSize size, bool stay_hidden,
                                                           bool stay_awake) {
  auto* counter = static_cast<CapturerCount*>(page->GetUserData(&kCapturerCountKey));
  if (!counter) {
    counter = new CapturerCount();
    page->SetUserData(&kCapturerCountKey, std::unique_ptr<CapturerCount>(counter));
  }
  // Our pages have no frame sinks to size, displays to keep on or hidden states to hold: the
  // count is what a capture changes.
  return std::make_unique<CountedCapturer>(counter->count);
}

bool IsPageBeingCaptured(const PageContents* page) {
  auto* counter = page ? static_cast<CapturerCount*>(page->GetUserData(&kCapturerCountKey)) : nullptr;
  return counter && *counter->count > 0;
}

}  // namespace engine
