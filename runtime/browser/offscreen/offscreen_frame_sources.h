// Where an off-screen widget view's pixels come from, chosen once per view:
//   - the capture path (hardware acceleration on): an OffscreenFrameConsumer receives the frames a
//     capturer of the view's surface takes, in read-only shared memory;
//   - the shared-memory path (software drawing): the compositor asks the view for an
//     OffscreenDisplayClient, gets a pixel buffer updater from it, hands it a buffer, draws into
//     the buffer and names the rectangle it changed.
// Both end in the view's frame callback with (damage, Bitmap over the new pixels); an inactive
// source drops what it receives. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_FRAME_SOURCES_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_FRAME_SOURCES_H_

#include <cstdint>
#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/page_delegate_records.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "ipc/core/shared_buffer.h"
#include "runtime/browser/offscreen/frame_capturer.h"

namespace runtime {

// (damage rectangle in pixels, the frame's pixels).
using OffscreenFrameCallback =
    base::RepeatingCallback<void(const engine::ContentsRect& damage, const graphics::Bitmap& frame)>;

// What a frame source asks of its view.
class OffscreenFrameSourceView {
 public:
  virtual ~OffscreenFrameSourceView() = default;
  // A capturer of the view's compositor surface.
  virtual std::unique_ptr<FrameCapturer> CreateFrameCapturer() = 0;
  // The view's size scaled by its device scale factor, rounded up.
  virtual engine::SurfaceSize GetViewPixelSize() const = 0;
  virtual int32_t GetViewFrameRate() const = 0;
};

class OffscreenFrameConsumer : public FrameCapturerConsumer {
 public:
  OffscreenFrameConsumer(OffscreenFrameSourceView* view, OffscreenFrameCallback callback);
  ~OffscreenFrameConsumer() override;

  void SetFrameRate(int32_t rate);
  void SetActive(bool active);
  FrameCapturer* capturer() const { return capturer_.get(); }

  // FrameCapturerConsumer
  void OnFrameCaptured(CapturedFrameData data, const CapturedFrameInfo& info, const engine::ContentsRect& content_rect,
                       std::unique_ptr<FrameDoneCallbacks> callbacks) override;

 private:
  void ConstrainToViewSize();

  OffscreenFrameCallback callback_;
  OffscreenFrameSourceView* view_;
  std::unique_ptr<FrameCapturer> capturer_;
  bool active_ = false;
  base::WeakReferenceFactory<OffscreenFrameConsumer> weak_factory_{this};
};

// `damage` cut to the surface {0, 0, width, height}; {0, 0, 0, 0} when they do not meet.
engine::ContentsRect ClipDamageToSurface(const engine::ContentsRect& damage, int32_t width, int32_t height);

// The two-method interface the compositor draws through.
class OffscreenSharedBufferUpdater {
 public:
  explicit OffscreenSharedBufferUpdater(OffscreenFrameCallback paint);
  ~OffscreenSharedBufferUpdater();

  // A new buffer of width x height 32-bit pixels; the previous canvas goes first. An invalid or
  // zero-sized buffer, a size computation that overflows or a region smaller than row bytes x
  // height leaves the updater without a canvas.
  void SetPixelBuffer(int32_t width, int32_t height, ipc::core::SharedMemoryRegion region);
  // Delivers the buffer's pixels with `damage` clipped to the surface when active, a canvas is
  // there and the clipped rect is not empty; `reply` always runs (the compositor waits for it before it draws again).
  void DrawDamage(const engine::ContentsRect& damage, base::BoundCallback<void()> reply);
  void SetActive(bool active) { active_ = active; }
  bool active() const { return active_; }
  bool has_canvas() const { return canvas_ != nullptr; }

 private:
  OffscreenFrameCallback paint_;
  ipc::core::Ref<ipc::core::SharedBufferMapping> mapping_;
  graphics::Bitmap target_;
  std::unique_ptr<graphics::DrawingCanvas> canvas_;
  bool active_ = false;
};

// The compositor's display client of the software path; the compositor owns it.
class OffscreenDisplayClient {
 public:
  explicit OffscreenDisplayClient(OffscreenFrameCallback paint);
  ~OffscreenDisplayClient();

  // A new updater replaces (and destroys) the previous one and takes the client's active flag.
  OffscreenSharedBufferUpdater* CreateUpdater();
  void SetActive(bool active);
  bool active() const { return active_; }
  OffscreenSharedBufferUpdater* updater() const { return updater_.get(); }
  base::WeakReference<OffscreenDisplayClient> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  std::unique_ptr<OffscreenSharedBufferUpdater> updater_;
  OffscreenFrameCallback paint_;
  bool active_ = false;
  base::WeakReferenceFactory<OffscreenDisplayClient> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_FRAME_SOURCES_H_
