// Paints video frames in memory into 32-bit RGBA pixels for software compositing: the frame's
// visible rect converted from its YUV or RGB planes (libyuv, with the matrix and range of the
// frame's colour space) into a bitmap over the destination memory.
#ifndef BRONTILE_MEDIA_RENDERERS_COMPOSITING_VIDEO_FRAME_PAINTER_H_
#define BRONTILE_MEDIA_RENDERERS_COMPOSITING_VIDEO_FRAME_PAINTER_H_

#include <cstddef>
#include <cstdint>

#include "graphics/core/bitmap.h"
#include "media/frames/video_frame.h"

namespace media::compositing {

// Formats the painter converts: I420, YV12, I422, I420A, I444, NV12, NV21, 10- and 12-bit
// 4:2:0, Y16 and the four 32-bit RGB formats.
bool CanPaintVideoFormat(int32_t format);

class VideoFramePainter {
 public:
  VideoFramePainter();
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

 private:
  const uint32_t image_id_;
  uint64_t painted_frames_ = 0;
};

}  // namespace media::compositing

#endif  // BRONTILE_MEDIA_RENDERERS_COMPOSITING_VIDEO_FRAME_PAINTER_H_
