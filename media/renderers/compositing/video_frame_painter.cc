/*
 * Turns the visible part of a video frame into R, G, B, A bytes, either in a bitmap or in rows the
 * caller supplies. Paint checks the bitmap and the destination, then copies from a one-frame cache
 * or lets ConvertToRgba write straight into the bitmap and saves a copy of the result.
 * ConvertToRgba has libyuv build B, G, R, A rows, settles alpha and swaps red and blue last;
 * formats that need no swap return early. With a runner, a successful paint restarts the timer
 * that empties the cache. Nothing is locked, so painting, the timer's task and destruction belong
 * on one sequence.
 */
#include "media/renderers/compositing/video_frame_painter.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <cstring>

#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"

namespace media::compositing {
namespace {

// The conversion constants of the frame's matrix and range (BT.601 limited range by default).
const libyuv::YuvConstants* MatrixOf(const VideoFrame& frame, bool swap_uv) {
  const VideoColorSpace& space = frame.color_space();
  const bool full = space.range == ColorRangeId::kFull;
  const bool bt709 = space.matrix == ColorMatrixId::kBt709;
  if (bt709) return full ? (swap_uv ? &libyuv::kYvuF709Constants : &libyuv::kYuvF709Constants)
                         : (swap_uv ? &libyuv::kYvuH709Constants : &libyuv::kYuvH709Constants);
  return full ? (swap_uv ? &libyuv::kYvuJPEGConstants : &libyuv::kYuvJPEGConstants)
              : (swap_uv ? &libyuv::kYvuI601Constants : &libyuv::kYuvI601Constants);
}

// Plane `plane` at the visible rect's origin, stepping over subsampled chroma.
const uint8_t* At(const VideoFrame& frame, int plane) {
  // Both offsets round down to a whole chroma sample. For a visible origin of (10, 6) and 2x2
  // subsampling the pointer moves 3 rows and 5 elements, which is 10 bytes when an element holds
  // two. A plane without subsampling moves 6 rows and 10 elements.
  const MediaRect& visible = frame.visible_rect();
  const PlaneSubsampling sub = VideoPlaneSubsampling(frame.format(), plane);
  const int bytes = VideoPlaneBytesPerElement(frame.format(), plane);
  return frame.data(plane) + static_cast<ptrdiff_t>(visible.y / sub.vertical) * frame.stride(plane) +
         static_cast<ptrdiff_t>(visible.x / sub.horizontal) * bytes;
}

// The frame keeps its strides in bytes, while libyuv counts the strides of 16-bit planes in
// samples. Calls that use this pointer therefore pass stride / 2: 3840 bytes become 1920 samples.
const uint16_t* At16(const VideoFrame& frame, int plane) {
  return reinterpret_cast<const uint16_t*>(At(frame, plane));
}

}  // namespace

// This list and the cases in ConvertToRgba have to agree. A format added here without a case there
// would reach the default and be refused after all.
bool CanPaintVideoFormat(int32_t format) {
  switch (format) {
    case kPixelFormatI420: case kPixelFormatYV12: case kPixelFormatI422: case kPixelFormatI420A:
    case kPixelFormatI444: case kPixelFormatNV12: case kPixelFormatNV21:
    case kPixelFormatYUV420P10: case kPixelFormatYUV420P12: case kPixelFormatY16:
    case kPixelFormatARGB: case kPixelFormatXRGB: case kPixelFormatABGR: case kPixelFormatXBGR:
      return true;
    default:
      return false;
  }
}

VideoFramePainter::VideoFramePainter(std::shared_ptr<base::SequencedTaskRunner> runner)
    : image_id_(graphics::NextImageUniqueId()),
      runner_(runner ? std::move(runner) : base::GetCurrentSequencedTaskRunner()) {
  // Without a runner the timer stays unset; Paint tests the same runner_ before it fills the cache
  // or starts the timer.
  if (runner_) cache_timer_.SetTaskRunner(runner_);
}

VideoFramePainter::~VideoFramePainter() {
  // The timer's task holds a raw pointer to this painter, so it must not stay pending once the
  // object is gone.
  cache_timer_.Stop();
  ResetCache();
}

void VideoFramePainter::ResetCache() { cache_.reset(); }

// Uses no state of the painter. Rows are addressed through row_bytes, so the target can be a
// window inside a wider bitmap, and bytes past the visible width are left alone.
bool VideoFramePainter::ConvertToRgba(const VideoFrame& frame, uint8_t* pixels, size_t row_bytes,
                                      bool premultiplied_alpha) {
  if (!CanPaintVideoFormat(frame.format()) || frame.data(0) == nullptr) return false;
  const int w = frame.visible_rect().width;
  const int h = frame.visible_rect().height;
  // A pixel takes four bytes, so a row of 1920 pixels needs a row_bytes of at least 7680; with
  // less, one row would overwrite the next.
  if (w <= 0 || h <= 0 || row_bytes < static_cast<size_t>(w) * 4) return false;
  const int stride = static_cast<int>(row_bytes);
  // libyuv's ARGB is B, G, R, A in memory; RGBA rows are made from it in place.
  int result = -1;
  bool has_alpha = false;
  switch (frame.format()) {
    case kPixelFormatI420:
      result = libyuv::I420ToARGBMatrix(At(frame, 0), frame.stride(0), At(frame, 1), frame.stride(1),
                                        At(frame, 2), frame.stride(2), pixels, stride,
                                        MatrixOf(frame, false), w, h);
      break;
    case kPixelFormatYV12:
      // Plane 2 goes in as U and plane 1 as V, the reverse of I420, so one converter serves both
      // layouts.
      result = libyuv::I420ToARGBMatrix(At(frame, 0), frame.stride(0), At(frame, 2), frame.stride(2),
                                        At(frame, 1), frame.stride(1), pixels, stride,
                                        MatrixOf(frame, false), w, h);
      break;
    case kPixelFormatI422:
      result = libyuv::I422ToARGBMatrix(At(frame, 0), frame.stride(0), At(frame, 1), frame.stride(1),
                                        At(frame, 2), frame.stride(2), pixels, stride,
                                        MatrixOf(frame, false), w, h);
      break;
    case kPixelFormatI444:
      result = libyuv::I444ToARGBMatrix(At(frame, 0), frame.stride(0), At(frame, 1), frame.stride(1),
                                        At(frame, 2), frame.stride(2), pixels, stride,
                                        MatrixOf(frame, false), w, h);
      break;
    case kPixelFormatI420A:
      has_alpha = true;
      // The closing 0 tells libyuv not to multiply colour by alpha. The shared step after the
      // switch does that when asked, so it cannot happen twice.
      result = libyuv::I420AlphaToARGBMatrix(At(frame, 0), frame.stride(0), At(frame, 1),
                                             frame.stride(1), At(frame, 2), frame.stride(2),
                                             At(frame, 3), frame.stride(3), pixels, stride,
                                             MatrixOf(frame, false), w, h, 0);
      break;
    case kPixelFormatNV12:
      result = libyuv::NV12ToARGBMatrix(At(frame, 0), frame.stride(0), At(frame, 1), frame.stride(1),
                                        pixels, stride, MatrixOf(frame, false), w, h);
      break;
    case kPixelFormatNV21:
      result = libyuv::NV21ToARGBMatrix(At(frame, 0), frame.stride(0), At(frame, 1), frame.stride(1),
                                        pixels, stride, MatrixOf(frame, false), w, h);
      break;
    case kPixelFormatYUV420P10:
      result = libyuv::I010ToARGBMatrix(At16(frame, 0), frame.stride(0) / 2, At16(frame, 1),
                                        frame.stride(1) / 2, At16(frame, 2), frame.stride(2) / 2,
                                        pixels, stride, MatrixOf(frame, false), w, h);
      break;
    case kPixelFormatYUV420P12:
      result = libyuv::I012ToARGBMatrix(At16(frame, 0), frame.stride(0) / 2, At16(frame, 1),
                                        frame.stride(1) / 2, At16(frame, 2), frame.stride(2) / 2,
                                        pixels, stride, MatrixOf(frame, false), w, h);
      break;
    case kPixelFormatY16:
      for (int y = 0; y < h; ++y) {
        const uint16_t* row = reinterpret_cast<const uint16_t*>(At(frame, 0) + y * frame.stride(0));
        uint8_t* out = pixels + y * row_bytes;
        for (int x = 0; x < w; ++x) {
          // Keeps the high byte of the sample: 0xABCD becomes grey 0xAB. The three colour bytes
          // are equal, so no channel swap is needed and the case can return directly.
          const uint8_t v = static_cast<uint8_t>(row[x] >> 8);
          out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = v;
          out[4 * x + 3] = 255;
        }
      }
      return true;
    case kPixelFormatARGB:
    case kPixelFormatXRGB:
      has_alpha = frame.format() == kPixelFormatARGB;
      result = libyuv::ARGBCopy(At(frame, 0), frame.stride(0), pixels, stride, w, h);
      break;
    case kPixelFormatABGR:
    case kPixelFormatXBGR:
      has_alpha = frame.format() == kPixelFormatABGR;
      // These pixels are already R, G, B, A in memory. The case copies them and returns, because
      // the swap at the end would exchange red and blue.
      for (int y = 0; y < h; ++y) {
        std::memcpy(pixels + y * row_bytes, At(frame, 0) + y * frame.stride(0), size_t(w) * 4);
        if (!has_alpha) {
          for (int x = 0; x < w; ++x) pixels[y * row_bytes + 4 * x + 3] = 255;
        }
      }
      if (has_alpha && premultiplied_alpha) {
        // Premultiplication does not depend on the channel order.
        libyuv::ARGBAttenuate(pixels, stride, pixels, stride, w, h);
      }
      return true;
    default:
      return false;
  }
  if (result != 0) return false;
  // The copy brought the fourth byte along, but in this format it is not alpha. Setting it to 255
  // makes the pixels opaque.
  if (frame.format() == kPixelFormatXRGB) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) pixels[y * row_bytes + 4 * x + 3] = 255;
    }
  }
  // Multiplying before the swap works because alpha is byte 3 in both orders. A colour value of
  // 200 with alpha 128 ends up near 100.
  if (has_alpha && premultiplied_alpha) libyuv::ARGBAttenuate(pixels, stride, pixels, stride, w, h);
  return libyuv::ARGBToABGR(pixels, stride, pixels, stride, w, h) == 0;
}

bool VideoFramePainter::Paint(const VideoFrame& frame, graphics::Bitmap* bitmap,
                              const MediaRect& destination) {
  if (bitmap->pixels() == nullptr || bitmap->color_type() != graphics::kRgba8888ColorType) {
    return false;
  }
  // There is no scaling or clipping, so the destination must match the visible size and lie inside
  // the bitmap. A frame 640 wide at x = 1300 is refused by a bitmap 1920 wide, since 1940 exceeds
  // it.
  if (destination.width != frame.visible_rect().width ||
      destination.height != frame.visible_rect().height || destination.x < 0 ||
      destination.y < 0 || destination.x + destination.width > bitmap->width() ||
      destination.y + destination.height > bitmap->height()) {
    return false;
  }
  uint8_t* origin = static_cast<uint8_t*>(bitmap->pixels()) +
                    static_cast<size_t>(destination.y) * bitmap->row_bytes() +
                    static_cast<size_t>(destination.x) * 4;
  const bool premultiplied = bitmap->alpha_type() == graphics::kPremulAlphaType;
  const size_t row = static_cast<size_t>(destination.width) * 4;
  // The alpha type is part of the key because the cached bytes have alpha multiplied in or not.
  // Pixels are not compared, so a hit relies on a frame keeping its content under one unique id.
  const bool cached = cache_ && cache_->frame_id == frame.unique_id() &&
                      cache_->visible == frame.visible_rect() &&
                      cache_->premultiplied == premultiplied;
  if (cached) {
    for (int y = 0; y < destination.height; ++y) {
      std::memcpy(origin + y * bitmap->row_bytes(), cache_->rgba.data() + y * row, row);
    }
  } else {
    // A failed conversion returns before the counters, the cache or the timer are touched.
    if (!ConvertToRgba(frame, origin, bitmap->row_bytes(), premultiplied)) return false;
    ++converted_frames_;
    if (runner_) {
      // The copy is read back from the bitmap and packed without row padding: 1920x1080 takes 7680
      // * 1080 = 8,294,400 bytes. It is built aside and then replaces the previous frame's copy
      // whole.
      CachedConversion conversion{frame.unique_id(), frame.visible_rect(), premultiplied, {}};
      conversion.rgba.resize(row * static_cast<size_t>(destination.height));
      for (int y = 0; y < destination.height; ++y) {
        std::memcpy(conversion.rgba.data() + y * row, origin + y * bitmap->row_bytes(), row);
      }
      cache_ = std::move(conversion);
    }
  }
  if (runner_) {
    // Each paint keeps the cache another full lifetime.
    cache_timer_.Start(base::SourceLocation::Current(), kPainterCacheLifetime,
                       base::BindOnce([](VideoFramePainter* painter) { painter->ResetCache(); },
                                      this));
  }
  ++painted_frames_;
  return true;
}

}  // namespace media::compositing
