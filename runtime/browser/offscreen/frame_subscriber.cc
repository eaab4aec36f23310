/*
 * Keeps one capturer running on the view the page shows and turns its frames into bitmaps with
 * memory of their own. View and capturer change together: attaching first detaches, then
 * configures and starts a new capturer. Each arriving frame also checks whether the view or its
 * size has changed; if so, the frame is dropped and the capture set up again.
 */
#include "runtime/browser/offscreen/frame_subscriber.h"

#include <utility>

#include "base/logging.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "runtime/browser/offscreen/surface_frame_capturer.h"

namespace runtime {

PageFrameSubscription::PageFrameSubscription(ViewSource views, CapturerFactory capturers, FrameCallback callback,
                                             bool only_dirty)
    : views_(std::move(views)), capturers_(std::move(capturers)), callback_(std::move(callback)),
      only_dirty_(only_dirty) {
  // Without a view or capturer here no frames arrive to trigger another attempt, so the owner must
  // call AttachToCurrentView later.
  AttachToCurrentView();
}

PageFrameSubscription::~PageFrameSubscription() {
  weak_factory_.InvalidateWeakReferences();
  // The capturer was given this object as its consumer, so it is stopped before the members go.
  Detach();
}

// Needs an attached view. Bounds of 801 x 600 at scale 1.25 give 1002 x 750, since sides round up.
engine::SurfaceSize PageFrameSubscription::ViewPixelSize() const {
  const engine::ContentsRect bounds = view_->GetViewBounds();
  return ScaleToPixelSize(bounds.width, bounds.height, view_->GetDeviceScaleFactor());
}

void PageFrameSubscription::AttachToCurrentView() {
  engine::PageViewHost* view = views_ ? views_() : nullptr;
  // A view whose factory gave no capturer is tried again.
  if (view == view_ && capturer_) return;
  AttachPageFrameSubscription(view);
}

void PageFrameSubscription::AttachPageFrameSubscription(engine::PageViewHost* view) {
  Detach();
  view_ = view;
  if (!view_) return;
  capturer_ = capturers_ ? capturers_(view_) : nullptr;
  if (!capturer_) return;
  const engine::SurfaceSize size = ViewPixelSize();
  // Equal minimum and maximum pin the capture to the view's size; everything is set before Start
  // so that it holds from the first frame.
  capturer_->SetResolutionConstraints(size, size, true);
  capturer_->SetAutoThrottlingEnabled(false);
  capturer_->SetMinSizeChangePeriod(0);
  capturer_->SetFormat(kCapturePixelFormat);
  capturer_->SetMinCapturePeriod(kSubscriptionCapturePeriod);
  capturer_->Start(this, 0);
}

void PageFrameSubscription::Detach() {
  if (capturer_) capturer_->Stop();
  capturer_.reset();
  view_ = nullptr;
}

void PageFrameSubscription::OnFrameCaptured(CapturedFrameData data, const CapturedFrameInfo& info,
                                      const engine::ContentsRect& content_rect,
                                      std::unique_ptr<FrameDoneCallbacks> callbacks) {
  CHECK(data.kind == CapturedFrameData::kSharedMemory) << "captured frames come in shared memory";
  // The page shows another view now: frames come from a capturer of that one.
  if (views_ && views_() != view_) {
    callbacks.reset();
    AttachToCurrentView();
    return;
  }
  // Returning destroys the callbacks parameter, which tells the capturer the frame is done.
  if (!view_ || !capturer_) return;
  const engine::SurfaceSize size = ViewPixelSize();
  if (content_rect.width != size.width || content_rect.height != size.height) {
    // After a view grows from 800 to 1000 pixels wide, an 800-wide frame ends here; the refresh
    // request asks for one at the new size without waiting for the page to change.
    capturer_->SetResolutionConstraints(size, size, true);
    capturer_->RequestRefreshFrame();
    return;
  }
  graphics::Bitmap wrapped;
  if (!WrapCapturedFrame(std::move(data), info, content_rect, std::move(callbacks), &wrapped)) return;
  if (wrapped.width() <= 0 || wrapped.height() <= 0 || !wrapped.pixels()) return;
  graphics::Bitmap source = wrapped;
  if (only_dirty_ &&
      !graphics::ExtractBitmapSubset(wrapped, &source,
                                     graphics::IntRect::FromOriginAndSize(content_rect.x, content_rect.y,
                                                                          content_rect.width, content_rect.height)))
    return;
  graphics::Bitmap copy;
  graphics::AllocNative32BitmapPixels(&copy, source.width(), source.height(), false);
  CHECK(graphics::ReadBitmapPixelsIntoView(source, copy.view(), 0, 0)) << "a captured frame is copied out";
  // The mapped frame goes back to the capturer before the callback runs.
  source = graphics::Bitmap();
  // Both bitmaps share the mapped pixels, so the frame is released only once the second is cleared
  // too.
  wrapped = graphics::Bitmap();
  // The callback may end the subscription: it runs from a copy.
  FrameCallback callback = callback_;
  // This stays the last statement: the callback may have deleted the subscription, so no member
  // can be used after it.
  callback.Run(copy, content_rect);
}

std::unique_ptr<PageFrameSubscription> CreatePageFrameSubscription(engine::PageContents* page,
                                                                   PageFrameSubscription::FrameCallback callback,
                                                                   bool only_dirty) {
  // The lambdas keep a bare page pointer, so the page must outlive the subscription. The view is
  // looked up on each call, which is how a replaced view is noticed.
  return std::make_unique<PageFrameSubscription>(
      [page]() -> engine::PageViewHost* {
        engine::PageWidgetView* view = engine::PageWidgetView::FromPage(page);
        return view ? view->host() : nullptr;
      },
      [page](engine::PageViewHost*) -> std::unique_ptr<FrameCapturer> {
        return std::make_unique<SurfaceFrameCapturer>(page);
      },
      std::move(callback), only_dirty);
}

}  // namespace runtime
