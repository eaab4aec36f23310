// The frame capturer of a widget's surface and its consumer: the capturer sends each captured frame
// as read-only shared memory with its format, coded size, update rectangle and a handle that tells
// the capturer the frame is done when it closes. WrapCapturedFrame turns such a frame into a Bitmap
// over the mapped memory without copying; the off-screen capture path and page frame subscriptions
// both use it. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_FRAME_CAPTURER_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_FRAME_CAPTURER_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "engine/browser/page_delegate_records.h"
#include "engine/browser/page_widget_view.h"
#include "graphics/core/bitmap.h"
#include "ipc/core/shared_buffer.h"
#include "media/base/video_stream_config.h"

namespace runtime {

// The pixel format captures are asked for and accepted in (B G R A bytes, premultiplied).
inline constexpr int32_t kCapturePixelFormat = 10;

// A frame's data: the read-only shared-memory alternative, or another one this side cannot read.
struct CapturedFrameData {
  enum Kind : int32_t { kSharedMemory = 1, kGpuBuffer = 2 };
  int32_t kind = kSharedMemory;
  ipc::core::SharedMemoryRegion region;
};

struct CapturedFrameInfo {
  int32_t pixel_format = kCapturePixelFormat;
  media::MediaSize coded_size;
  // The part that changed since the previous frame, when the capturer knows it.
  std::optional<engine::ContentsRect> update_rect;
};

// The frame-done handle: closing it (destruction) tells the capturer that it may reuse the buffer.
class FrameDoneCallbacks {
 public:
  explicit FrameDoneCallbacks(base::BoundCallback<void()> done = {}) : done_(std::move(done)) {}
  FrameDoneCallbacks(const FrameDoneCallbacks&) = delete;
  FrameDoneCallbacks& operator=(const FrameDoneCallbacks&) = delete;
  ~FrameDoneCallbacks() {
    if (done_) std::move(done_).Run();
  }

 private:
  base::BoundCallback<void()> done_;
};

class FrameCapturerConsumer {
 public:
  virtual ~FrameCapturerConsumer() = default;
  virtual void OnFrameCaptured(CapturedFrameData data, const CapturedFrameInfo& info,
                               const engine::ContentsRect& content_rect,
                               std::unique_ptr<FrameDoneCallbacks> callbacks) = 0;
};

class FrameCapturer {
 public:
  virtual ~FrameCapturer() = default;
  virtual void SetAutoThrottlingEnabled(bool enabled) = 0;
  virtual void SetMinSizeChangePeriod(int64_t microseconds) = 0;
  virtual void SetFormat(int32_t pixel_format) = 0;
  virtual void SetResolutionConstraints(engine::SurfaceSize min, engine::SurfaceSize max, bool fixed_aspect) = 0;
  // The shortest time between two frames; INT64_MAX: no frames.
  virtual void SetMinCapturePeriod(int64_t microseconds) = 0;
  virtual void RequestRefreshFrame() = 0;
  virtual void Start(FrameCapturerConsumer* consumer, int32_t target_type) = 0;
  virtual void Stop() = 0;
};

// A size in device-independent pixels scaled to device pixels: negative sides count as 0, each
// side rounded up.
engine::SurfaceSize ScaleToPixelSize(int32_t width, int32_t height, float scale);

// 1,000,000 / rate microseconds; INT64_MAX for a rate of 0 or less.
int64_t CapturePeriodForRate(int32_t rate);

// The frame as a Bitmap of the content rect's size over the mapped memory (no copy, immutable):
// the mapping and `callbacks` stay until the last Bitmap sharing the pixels goes. False, with the
// callbacks closed and nothing kept mapped, for another data kind than shared memory (a broken
// invariant: CHECK), an invalid region, a failed mapping, a mapping shorter than a frame of the
// format and coded size needs, a format other than kCapturePixelFormat or a content rect that
// does not lie inside the coded size.
bool WrapCapturedFrame(CapturedFrameData data, const CapturedFrameInfo& info, const engine::ContentsRect& content_rect,
                       std::unique_ptr<FrameDoneCallbacks> callbacks, graphics::Bitmap* out);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_FRAME_CAPTURER_H_
