// A page's frame subscription: streams the captured frames of the page's current view to a
// callback: a capturer is attached to the view (at its pixel size, at most 30 frames a second),
// each frame that has the view's current size is wrapped without copying, copied once into the
// delivered bitmap (only its content rect when `only_dirty`) and handed over with the content
// rect. A frame of another size re-sends the constraints and asks for a refresh instead; a new
// view gets a new capturer. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_FRAME_SUBSCRIBER_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_FRAME_SUBSCRIBER_H_

#include <functional>
#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/page_widget_view.h"
#include "runtime/browser/offscreen/frame_capturer.h"

namespace engine {
class PageContents;
}  // namespace engine

namespace runtime {

// The shortest time between two delivered frames.
inline constexpr int64_t kSubscriptionCapturePeriod = 33333;

class PageFrameSubscription : public FrameCapturerConsumer {
 public:
  using ViewSource = std::function<engine::PageViewHost*()>;
  using CapturerFactory = std::function<std::unique_ptr<FrameCapturer>(engine::PageViewHost* view)>;
  using FrameCallback = base::RepeatingCallback<void(const graphics::Bitmap& frame, const engine::ContentsRect& rect)>;

  PageFrameSubscription(ViewSource views, CapturerFactory capturers, FrameCallback callback, bool only_dirty);
  ~PageFrameSubscription() override;

  // Follows the page: attaches to the view the source names now unless that is the attached one
  // (detaches without one).
  void AttachToCurrentView();
  // Attaches a new capturer to `view` (the old one dropped); nothing more without a view.
  void AttachPageFrameSubscription(engine::PageViewHost* view);
  void Detach();
  engine::PageViewHost* view() const { return view_; }
  FrameCapturer* capturer() const { return capturer_.get(); }

  // FrameCapturerConsumer
  void OnFrameCaptured(CapturedFrameData data, const CapturedFrameInfo& info, const engine::ContentsRect& content_rect,
                       std::unique_ptr<FrameDoneCallbacks> callbacks) override;

 private:
  engine::SurfaceSize ViewPixelSize() const;

  ViewSource views_;
  CapturerFactory capturers_;
  FrameCallback callback_;
  bool only_dirty_;
  engine::PageViewHost* view_ = nullptr;
  std::unique_ptr<FrameCapturer> capturer_;
  base::WeakReferenceFactory<PageFrameSubscription> weak_factory_{this};
};

// The subscription to the frames of `page`'s current widget view, with a capturer of the page's
// drawn surface.
std::unique_ptr<PageFrameSubscription> CreatePageFrameSubscription(engine::PageContents* page,
                                                                   PageFrameSubscription::FrameCallback callback,
                                                                   bool only_dirty);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_FRAME_SUBSCRIBER_H_
