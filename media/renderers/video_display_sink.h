// Where the video renderer's frames go: a display sink that calls a render callback once per
// refresh interval on its own thread, can paint one frame while it is stopped, and can be stopped.
// `TimerDisplaySink` is ours: a timer at a fixed refresh (60 Hz by default) on a sequence of its
// own, handing each chosen frame to an observer; it stands in for a compositor.
#ifndef BRONTILE_MEDIA_RENDERERS_VIDEO_DISPLAY_SINK_H_
#define BRONTILE_MEDIA_RENDERERS_VIDEO_DISPLAY_SINK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/functional/callback.h"
#include "base/task/task_runner.h"
#include "media/frames/video_frame.h"

namespace media {

// Rendering while the video is not visible; any other value is foreground.
inline constexpr int32_t kBackgroundRendering = 2;
inline constexpr int32_t kForegroundRendering = 0;

class VideoRenderCallback {
 public:
  // The frame to show for the wall-clock interval [start, end]; runs on the sink's thread.
  virtual VideoFrameRef RenderVideoForInterval(int64_t start_us, int64_t end_us, int32_t mode) = 0;
  // The frame duration the renderer would like the sink to refresh at (0 when not known).
  virtual int64_t QueryPreferredRenderInterval() = 0;

 protected:
  virtual ~VideoRenderCallback() = default;
};

class VideoDisplaySink {
 public:
  virtual ~VideoDisplaySink() = default;
  // Starts calling `callback` once per refresh; the sink must be stopped.
  virtual void StartVideoSink(VideoRenderCallback* callback) = 0;
  // No render call runs once this returns.
  virtual void StopVideoSink() = 0;
  // Shows `frame` while stopped (the first frame before playback starts).
  virtual void PaintSingleVideoFrame(VideoFrameRef frame, bool repaint_duplicate) = 0;
};

class TimerDisplaySink : public VideoDisplaySink {
 public:
  // Monotonic microseconds; tests pass the clock of the runner they drive.
  using Clock = std::function<int64_t()>;
  // Each frame the sink shows: from a render interval, or from a single-frame paint.
  using FrameObserver = base::RepeatingCallback<void(const VideoFrameRef& frame, bool single_paint)>;
  // 60 Hz, to the nearest microsecond.
  static constexpr int64_t kDefaultRefreshIntervalUs = 16667;

  TimerDisplaySink(std::shared_ptr<base::SequencedTaskRunner> sink_runner, FrameObserver observer,
                   Clock clock = nullptr, int64_t refresh_interval_us = kDefaultRefreshIntervalUs);
  TimerDisplaySink(const TimerDisplaySink&) = delete;
  TimerDisplaySink& operator=(const TimerDisplaySink&) = delete;
  ~TimerDisplaySink() override;

  void StartVideoSink(VideoRenderCallback* callback) override;
  void StopVideoSink() override;
  void PaintSingleVideoFrame(VideoFrameRef frame, bool repaint_duplicate) override;

  // Renders in the background mode from the next interval on.
  void set_background(bool background);
  bool started();
  int64_t refresh_interval_us() const { return refresh_interval_us_; }

 private:
  // Shared with the posted ticks, which may outlive the sink.
  struct Shared {
    std::mutex lock;
    // Held across a render call, so that a stop waits for the call in progress.
    std::mutex render_lock;
    VideoRenderCallback* callback = nullptr;
    uint64_t generation = 0;
    bool background = false;
  };
  static void Tick(std::shared_ptr<Shared> shared, std::shared_ptr<base::SequencedTaskRunner> runner,
                   FrameObserver observer, Clock clock, int64_t interval_us, uint64_t generation,
                   int64_t deadline_us);
  int64_t Now() const;

  std::shared_ptr<base::SequencedTaskRunner> sink_runner_;
  FrameObserver observer_;
  Clock clock_;
  int64_t refresh_interval_us_;
  std::shared_ptr<Shared> shared_;
  VideoFrameRef last_painted_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_VIDEO_DISPLAY_SINK_H_
