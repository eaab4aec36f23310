// A frame capturer of a page's view: while started it copies the view's surface at the requested
// resolution into shared memory once per capture period (or at once when a refresh is asked for)
// and hands each frame to its consumer, one frame at a time: the next copy waits until the
// consumer is done with the previous one. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_SURFACE_FRAME_CAPTURER_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_SURFACE_FRAME_CAPTURER_H_

#include <memory>

#include "base/memory/weak_reference.h"
#include "base/time/time.h"
#include "engine/browser/page_contents.h"
#include "runtime/browser/offscreen/frame_capturer.h"

namespace runtime {

class SurfaceFrameCapturer : public FrameCapturer {
 public:
  // Captures whatever view shows `page` when a frame is due (none: no frame).
  explicit SurfaceFrameCapturer(engine::PageContents* page);
  ~SurfaceFrameCapturer() override;

  void SetAutoThrottlingEnabled(bool enabled) override {}
  void SetMinSizeChangePeriod(int64_t microseconds) override {}
  void SetFormat(int32_t pixel_format) override { format_ = pixel_format; }
  void SetResolutionConstraints(engine::SurfaceSize min, engine::SurfaceSize max, bool fixed_aspect) override;
  void SetMinCapturePeriod(int64_t microseconds) override { period_ = microseconds; }
  void RequestRefreshFrame() override;
  void Start(FrameCapturerConsumer* consumer, int32_t target_type) override;
  void Stop() override;

 private:
  void Schedule(base::TimeDelta delay);
  void Capture();
  void OnCopied(graphics::Bitmap bitmap);
  void OnFrameDone();

  engine::PageContents* page_;
  FrameCapturerConsumer* consumer_ = nullptr;
  int32_t format_ = kCapturePixelFormat;
  engine::SurfaceSize size_;
  int64_t period_ = 0;
  bool scheduled_ = false;
  bool in_flight_ = false;
  bool refresh_ = false;
  base::TimeTicks last_capture_;
  base::WeakReferenceFactory<SurfaceFrameCapturer> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_SURFACE_FRAME_CAPTURER_H_
