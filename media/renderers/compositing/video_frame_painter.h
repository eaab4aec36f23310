// Paints video frames in memory into 32-bit RGBA pixels for software compositing: the frame's
// visible rect converted from its YUV or RGB planes (libyuv, with the matrix and range of the
// frame's colour space) into a bitmap over the destination memory.
//
// On a sequence the painter keeps the RGBA form of the frame it converted last, so that painting
// the same frame again copies instead of converting. The cache goes 3 s after the last paint.
#ifndef BRONTILE_MEDIA_RENDERERS_COMPOSITING_VIDEO_FRAME_PAINTER_H_
#define BRONTILE_MEDIA_RENDERERS_COMPOSITING_VIDEO_FRAME_PAINTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/task/task_runner.h"
#include "base/task/timer.h"
#include "base/time/time.h"

#include "graphics/core/bitmap.h"
#include "media/frames/video_frame.h"

namespace media::compositing {

// Formats the painter converts: I420, YV12, I422, I420A, I444, NV12, NV21, 10- and 12-bit
// 4:2:0, Y16 and the four 32-bit RGB formats.
bool CanPaintVideoFormat(int32_t format);

// How long the painter keeps its cached conversion after the last paint.
inline constexpr base::TimeDelta kPainterCacheLifetime = base::TimeDelta::FromSeconds(3);

class VideoFramePainter {
 public:
  // The cache's timer runs on `runner`, by default the current sequence's; without either the
  // painter caches nothing.
  explicit VideoFramePainter(std::shared_ptr<base::SequencedTaskRunner> runner = nullptr);
  ~VideoFramePainter();
  VideoFramePainter(const VideoFramePainter&) = delete;
  VideoFramePainter& operator=(const VideoFramePainter&) = delete;

  // Converts the frame's visible rect into `bitmap` (32-bit RGBA) at `destination`, replacing
  // what was there (the destination's size must be the visible size; the source blend). False
  // for a format it cannot convert, a frame without memory planes or a destination outside the
  // bitmap.
  bool Paint(const VideoFrame& frame, graphics::Bitmap* bitmap, const MediaRect& destination);
  // The frame's visible rect as RGBA rows at `pixels`, `row_bytes` apart, with premultiplied
  // alpha when asked.
  bool ConvertToRgba(const VideoFrame& frame, uint8_t* pixels, size_t row_bytes,
                     bool premultiplied_alpha);

  uint32_t image_id() const { return image_id_; }
  uint64_t painted_frames() const { return painted_frames_; }
  // How many paints converted the frame (the others copied the cached conversion).
  uint64_t converted_frames() const { return converted_frames_; }
  bool has_cached_frame() const { return cache_.has_value(); }
  bool cache_timer_running() const { return cache_timer_.IsRunning(); }
  // Drops the cached conversion (what the timer runs).
  void ResetCache();

 private:
  struct CachedConversion {
    uint64_t frame_id = 0;
    MediaRect visible;
    bool premultiplied = false;
    std::vector<uint8_t> rgba;  // visible width × 4 bytes a row
  };

  const uint32_t image_id_;
  uint64_t painted_frames_ = 0;
  uint64_t converted_frames_ = 0;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  std::optional<CachedConversion> cache_;
  base::OneShotTimer cache_timer_;
};

}  // namespace media::compositing

#endif  // BRONTILE_MEDIA_RENDERERS_COMPOSITING_VIDEO_FRAME_PAINTER_H_
