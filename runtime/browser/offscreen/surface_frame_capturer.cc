/*
 * Runs a self-renewing capture loop on the current sequence: Schedule posts Capture, Capture asks
 * the view for a copy, OnCopied packs the pixels into shared memory for the consumer, and
 * OnFrameDone schedules the next round. The scheduled_ and in_flight_ flags keep at most one
 * posted task and one unfinished frame. Callbacks hold weak references, so those that arrive after
 * destruction do nothing.
 */
#include "runtime/browser/offscreen/surface_frame_capturer.h"

#include <cstring>
#include <limits>
#include <utility>

#include "base/task/task_runner.h"
#include "engine/browser/page_widget_view.h"

namespace runtime {

SurfaceFrameCapturer::SurfaceFrameCapturer(engine::PageContents* page) : page_(page) {}

SurfaceFrameCapturer::~SurfaceFrameCapturer() { weak_factory_.InvalidateWeakReferences(); }

void SurfaceFrameCapturer::SetResolutionConstraints(engine::SurfaceSize min, engine::SurfaceSize max,
                                                    bool fixed_aspect) {
  // Only the maximum is used; the next Capture reads it as the output size.
  size_ = max;
}

void SurfaceFrameCapturer::RequestRefreshFrame() {
  refresh_ = true;
  if (consumer_) Schedule(base::TimeDelta());
}

void SurfaceFrameCapturer::Start(FrameCapturerConsumer* consumer, int32_t target_type) {
  consumer_ = consumer;
  Schedule(base::TimeDelta());
}

// A posted Capture or a running copy is not cancelled; both check consumer_ when they run and end
// there. in_flight_ stays set, so a restart during a copy does not begin a second one.
void SurfaceFrameCapturer::Stop() { consumer_ = nullptr; }

void SurfaceFrameCapturer::Schedule(base::TimeDelta delay) {
  // A period of the largest int64 means no capturing, and that holds for refreshes too.
  if (scheduled_ || in_flight_ || !consumer_ || period_ == std::numeric_limits<int64_t>::max()) return;
  scheduled_ = true;
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(), base::BindOnce(&SurfaceFrameCapturer::Capture, weak_factory_.GetWeakReference()),
      delay);
}

void SurfaceFrameCapturer::Capture() {
  scheduled_ = false;
  if (!consumer_ || in_flight_) return;
  const base::TimeTicks now = base::TimeTicks::Now();
  // Start can post a task before the period is over. With a period of 16666 and 10000 microseconds
  // gone, this waits the remaining 6666. A refresh or the first capture skips the wait.
  if (!refresh_ && !last_capture_.is_null() && (now - last_capture_).InMicroseconds() < period_) {
    Schedule(base::Microseconds(period_) - (now - last_capture_));
    return;
  }
  // Cleared before the copy, so a refresh asked for while the frame is in flight survives and
  // makes OnFrameDone schedule without delay.
  refresh_ = false;
  last_capture_ = now;
  engine::PageWidgetView* view = engine::PageWidgetView::FromPage(page_);
  // With no view or no size yet, the loop keeps polling once per period.
  if (!view || size_.width <= 0 || size_.height <= 0) {
    Schedule(base::Microseconds(period_));
    return;
  }
  in_flight_ = true;
  const engine::ContentsRect bounds = view->host()->GetViewBounds();
  view->CopyFromSurface({0, 0, bounds.width, bounds.height}, size_,
                        base::BindOnce(&SurfaceFrameCapturer::OnCopied, weak_factory_.GetWeakReference()));
}

void SurfaceFrameCapturer::OnCopied(graphics::Bitmap bitmap) {
  if (!consumer_ || !bitmap.pixels() || bitmap.width() <= 0 || bitmap.height() <= 0) {
    in_flight_ = false;
    Schedule(base::Microseconds(period_));
    return;
  }
  // Rows are packed at four bytes a pixel and counted in 64 bits: 100x50 takes rows of 400 bytes
  // and a region of 20000.
  const uint64_t row_bytes = uint64_t(bitmap.width()) * 4;
  CapturedFrameData data;
  data.region = ipc::core::SharedMemoryRegion::Create(row_bytes * bitmap.height());
  ipc::core::Ref<ipc::core::SharedBufferMapping> mapping =
      data.region.is_valid() ? ipc::core::SharedBufferMapping::Map(data.region, 0, data.region.size) : nullptr;
  if (!mapping) {
    in_flight_ = false;
    return;
  }
  // Copied row by row because the bitmap's own stride may be longer than the packed row.
  for (int32_t y = 0; y < bitmap.height(); ++y)
    std::memcpy(mapping->address() + row_bytes * y, static_cast<const uint8_t*>(bitmap.pixels()) + bitmap.row_bytes() * y,
                row_bytes);
  mapping = nullptr;
  data.region.mode = 0;
  CapturedFrameInfo info;
  info.pixel_format = format_;
  info.coded_size = {bitmap.width(), bitmap.height()};
  // in_flight_ stays set until the consumer releases the callbacks object. The consumer may keep
  // it longer than this capturer lives, hence the weak reference.
  consumer_->OnFrameCaptured(
      std::move(data), info, {0, 0, bitmap.width(), bitmap.height()},
      std::make_unique<FrameDoneCallbacks>(base::BindOnce(
          [](base::WeakReference<SurfaceFrameCapturer> self) {
            if (self) self->OnFrameDone();
          },
          weak_factory_.GetWeakReference())));
}

void SurfaceFrameCapturer::OnFrameDone() {
  in_flight_ = false;
  Schedule(refresh_ ? base::TimeDelta() : base::Microseconds(period_));
}

}  // namespace runtime
