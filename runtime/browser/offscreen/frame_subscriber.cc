#include "runtime/browser/offscreen/frame_subscriber.h"

#include <utility>

#include "base/logging.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"

namespace runtime {

FrameSubscriber::FrameSubscriber(ViewSource views, CapturerFactory capturers, FrameCallback callback, bool only_dirty)
    : views_(std::move(views)), capturers_(std::move(capturers)), callback_(std::move(callback)),
      only_dirty_(only_dirty) {
  AttachToCurrentView();
}

FrameSubscriber::~FrameSubscriber() {
  weak_factory_.InvalidateWeakReferences();
  Detach();
}

engine::SurfaceSize FrameSubscriber::ViewPixelSize() const {
  const engine::ContentsRect bounds = view_->GetViewBounds();
  return ScaleToPixelSize(bounds.width, bounds.height, view_->GetDeviceScaleFactor());
}

void FrameSubscriber::AttachToCurrentView() {
  engine::PageViewHost* view = views_ ? views_() : nullptr;
  if (view == view_ && capturer_) return;
  Detach();
  view_ = view;
  if (!view_) return;
  capturer_ = capturers_ ? capturers_(view_) : nullptr;
  if (!capturer_) return;
  const engine::SurfaceSize size = ViewPixelSize();
  capturer_->SetResolutionConstraints(size, size, true);
  capturer_->SetAutoThrottlingEnabled(false);
  capturer_->SetMinSizeChangePeriod(0);
  capturer_->SetFormat(kCapturePixelFormat);
  capturer_->SetMinCapturePeriod(kSubscriptionCapturePeriod);
  capturer_->Start(this, 0);
}

void FrameSubscriber::Detach() {
  if (capturer_) capturer_->Stop();
  capturer_.reset();
  view_ = nullptr;
}

void FrameSubscriber::OnFrameCaptured(CapturedFrameData data, const CapturedFrameInfo& info,
                                      const engine::ContentsRect& content_rect,
                                      std::unique_ptr<FrameDoneCallbacks> callbacks) {
  CHECK(data.kind == CapturedFrameData::kSharedMemory) << "captured frames come in shared memory";
  // The page shows another view now: frames come from a capturer of that one.
  if (views_ && views_() != view_) {
    callbacks.reset();
    AttachToCurrentView();
    return;
  }
  if (!view_ || !capturer_) return;
  const engine::SurfaceSize size = ViewPixelSize();
  if (content_rect.width != size.width || content_rect.height != size.height) {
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
  wrapped = graphics::Bitmap();
  // The callback may end the subscription: it runs from a copy.
  FrameCallback callback = callback_;
  callback.Run(copy, content_rect);
}

}  // namespace runtime
