#include "media/encoding/frame_conversion.h"

#include <chrono>
#include <source_location>
#include <string>

#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "libyuv/convert_from_argb.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "libyuv/scale_argb.h"
#include "media/base/media_trace.h"

namespace media {
namespace {

constexpr libyuv::FilterMode kBox = libyuv::kFilterBox;

// The one complete trace event around a conversion, when the media category is on.
class ConversionTraceScope {
 public:
  ConversionTraceScope(int32_t source_format, int32_t destination_format)
      : on_(IsMediaTraceCategoryOn()),
        source_(VideoPixelFormatToString(source_format)),
        destination_(VideoPixelFormatToString(destination_format)),
        start_(std::chrono::steady_clock::now()) {}
  ~ConversionTraceScope() {
    if (!on_) return;
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start_);
    EmitMediaTraceEvent({MediaTracePhase::kComplete, "ConvertVideoFrameForEncoder", 0,
                         "source_format", source_, "destination_format", destination_,
                         elapsed.count()});
  }

 private:
  bool on_;
  std::string_view source_;
  std::string_view destination_;
  std::chrono::steady_clock::time_point start_;
};

MediaStatus Fail(uint16_t code, const std::source_location& location = std::source_location::current()) {
  return MakeEncoderStatus(code, {}, location);
}

bool IsRgb(int32_t format) {
  return format == kPixelFormatARGB || format == kPixelFormatXRGB || format == kPixelFormatABGR ||
         format == kPixelFormatXBGR;
}
// Bytes B G R A in memory (libyuv's "ARGB"), against R G B A (its "ABGR").
bool IsBgraOrder(int32_t format) { return format == kPixelFormatARGB || format == kPixelFormatXRGB; }

void GrowScratch(std::vector<uint8_t>& scratch, uint64_t bytes) {
  if (scratch.size() < bytes) scratch.resize(bytes);
}

struct Plane {
  const uint8_t* data;
  int stride;
};
struct OutPlane {
  uint8_t* data;
  int stride;
};

Plane In(const VideoFrame& frame, int plane) { return {frame.visible_data(plane), frame.stride(plane)}; }
OutPlane Out(VideoFrame& frame, int plane) {
  return {frame.writable_visible_data(plane), frame.stride(plane)};
}

MediaStatus ConvertRgbToYuv(const VideoFrame& source, VideoFrame& destination,
                            std::vector<uint8_t>& scratch) {
  const int32_t dst_format = destination.format();
  if (!IsOpaqueVideoPixelFormat(dst_format) && IsOpaqueVideoPixelFormat(source.format())) {
    return Fail(kEncoderUnsupportedInput);
  }
  VideoColorSpace bt601;
  bt601.primaries = ColorPrimaryId::kSmpte170M;
  bt601.transfer = ColorTransferId::kSmpte170M;
  bt601.matrix = ColorMatrixId::kSmpte170M;
  bt601.range = ColorRangeId::kLimited;
  destination.set_color_space(bt601);

  const int width = destination.visible_rect().width;
  const int height = destination.visible_rect().height;
  Plane rgb = In(source, 0);
  if (source.visible_rect().size() != destination.visible_rect().size()) {
    GrowScratch(scratch, VideoFrameAllocationSize(source.format(), destination.coded_size()));
    const int scaled_stride = width * 4;
    if (libyuv::ARGBScale(rgb.data, rgb.stride, source.visible_rect().width,
                          source.visible_rect().height, scratch.data(), scaled_stride, width, height,
                          kBox) != 0) {
      return Fail(kEncoderScalingFailed);
    }
    rgb = {scratch.data(), scaled_stride};
  }

  const bool bgra = IsBgraOrder(source.format());
  if (dst_format == kPixelFormatI420 || dst_format == kPixelFormatI420A) {
    OutPlane y = Out(destination, 0), u = Out(destination, 1), v = Out(destination, 2);
    int result = bgra ? libyuv::ARGBToI420(rgb.data, rgb.stride, y.data, y.stride, u.data, u.stride,
                                           v.data, v.stride, width, height)
                      : libyuv::ABGRToI420(rgb.data, rgb.stride, y.data, y.stride, u.data, u.stride,
                                           v.data, v.stride, width, height);
    if (result != 0) return Fail(kEncoderFormatConversionFailed);
    if (dst_format == kPixelFormatI420A) {
      OutPlane a = Out(destination, 3);
      if (libyuv::ARGBExtractAlpha(rgb.data, rgb.stride, a.data, a.stride, width, height) != 0) {
        return Fail(kEncoderFormatConversionFailed);
      }
    }
    return {};
  }
  // NV12 or NV12A.
  OutPlane y = Out(destination, 0), uv = Out(destination, 1);
  int result = bgra ? libyuv::ARGBToNV12(rgb.data, rgb.stride, y.data, y.stride, uv.data, uv.stride,
                                         width, height)
                    : libyuv::ABGRToNV12(rgb.data, rgb.stride, y.data, y.stride, uv.data, uv.stride,
                                         width, height);
  if (result != 0) return Fail(kEncoderFormatConversionFailed);
  if (dst_format == kPixelFormatNV12A) {
    OutPlane a = Out(destination, 2);
    if (libyuv::ARGBExtractAlpha(rgb.data, rgb.stride, a.data, a.stride, width, height) != 0) {
      return Fail(kEncoderFormatConversionFailed);
    }
  }
  return {};
}

// Scales a full-size single-byte plane (alpha) from the source's visible size to the
// destination's.
void ScaleAlpha(const VideoFrame& source, int source_plane, VideoFrame& destination,
                int destination_plane) {
  Plane from = In(source, source_plane);
  OutPlane to = Out(destination, destination_plane);
  libyuv::ScalePlane(from.data, from.stride, source.visible_rect().width, source.visible_rect().height,
                     to.data, to.stride, destination.visible_rect().width,
                     destination.visible_rect().height, kBox);
}

// A destination with alpha from a source without: fully opaque.
void FillOpaqueAlpha(VideoFrame& destination, int plane) {
  OutPlane to = Out(destination, plane);
  libyuv::SetPlane(to.data, to.stride, destination.visible_rect().width,
                   destination.visible_rect().height, 255);
}

MediaStatus ConvertYuvToYuv(const VideoFrame& source, VideoFrame& destination,
                            std::vector<uint8_t>& scratch) {
  destination.set_color_space(source.color_space());
  const int32_t dst = destination.format();
  const int32_t src = source.format();
  const int sw = source.visible_rect().width, sh = source.visible_rect().height;
  const int dw = destination.visible_rect().width, dh = destination.visible_rect().height;
  const bool same_size = sw == dw && sh == dh;
  const bool dst_planar = dst == kPixelFormatI420 || dst == kPixelFormatI420A;
  const bool src_planar = src == kPixelFormatI420 || src == kPixelFormatI420A;
  const bool dst_nv12 = dst == kPixelFormatNV12 || dst == kPixelFormatNV12A;
  const bool src_nv12 = src == kPixelFormatNV12 || src == kPixelFormatNV12A;

  if (dst_planar && src_planar) {
    if (dst == kPixelFormatI420A) {
      if (src == kPixelFormatI420A) {
        ScaleAlpha(source, 3, destination, 3);
      } else {
        FillOpaqueAlpha(destination, 3);
      }
    }
    Plane y = In(source, 0), u = In(source, 1), v = In(source, 2);
    OutPlane oy = Out(destination, 0), ou = Out(destination, 1), ov = Out(destination, 2);
    if (libyuv::I420Scale(y.data, y.stride, u.data, u.stride, v.data, v.stride, sw, sh, oy.data,
                          oy.stride, ou.data, ou.stride, ov.data, ov.stride, dw, dh, kBox) != 0) {
      return Fail(kEncoderScalingFailed);
    }
    return {};
  }
  if (dst_nv12 && src_nv12) {
    if (dst == kPixelFormatNV12A) {
      if (src == kPixelFormatNV12A) {
        ScaleAlpha(source, 2, destination, 2);
      } else {
        FillOpaqueAlpha(destination, 2);
      }
    }
    Plane y = In(source, 0), uv = In(source, 1);
    OutPlane oy = Out(destination, 0), ouv = Out(destination, 1);
    if (libyuv::NV12Scale(y.data, y.stride, uv.data, uv.stride, sw, sh, oy.data, oy.stride, ouv.data,
                          ouv.stride, dw, dh, kBox) != 0) {
      return Fail(kEncoderScalingFailed);
    }
    return {};
  }
  const int chroma_w = (sw + 1) / 2, chroma_h = (sh + 1) / 2;
  // Planar to interleaved: (NV12 from I420) and (NV12A from I420A).
  if ((dst == kPixelFormatNV12 && src == kPixelFormatI420) ||
      (dst == kPixelFormatNV12A && src == kPixelFormatI420A)) {
    Plane y = In(source, 0), u = In(source, 1), v = In(source, 2);
    OutPlane oy = Out(destination, 0), ouv = Out(destination, 1);
    if (same_size) {
      if (libyuv::I420ToNV12(y.data, y.stride, u.data, u.stride, v.data, v.stride, oy.data, oy.stride,
                             ouv.data, ouv.stride, sw, sh) != 0) {
        return Fail(kEncoderFormatConversionFailed);
      }
    } else {
      const int uv_stride = 2 * chroma_w;
      GrowScratch(scratch, static_cast<uint64_t>(uv_stride) * chroma_h);
      libyuv::MergeUVPlane(u.data, u.stride, v.data, v.stride, scratch.data(), uv_stride, chroma_w,
                           chroma_h);
      if (libyuv::NV12Scale(y.data, y.stride, scratch.data(), uv_stride, sw, sh, oy.data, oy.stride,
                            ouv.data, ouv.stride, dw, dh, kBox) != 0) {
        return Fail(kEncoderScalingFailed);
      }
    }
    if (dst == kPixelFormatNV12A) ScaleAlpha(source, 3, destination, 2);
    return {};
  }
  // Interleaved to planar: (I420 from NV12) and (I420A from NV12A).
  if ((dst == kPixelFormatI420 && src == kPixelFormatNV12) ||
      (dst == kPixelFormatI420A && src == kPixelFormatNV12A)) {
    Plane y = In(source, 0), uv = In(source, 1);
    OutPlane oy = Out(destination, 0), ou = Out(destination, 1), ov = Out(destination, 2);
    if (same_size) {
      if (libyuv::NV12ToI420(y.data, y.stride, uv.data, uv.stride, oy.data, oy.stride, ou.data,
                             ou.stride, ov.data, ov.stride, sw, sh) != 0) {
        return Fail(kEncoderFormatConversionFailed);
      }
    } else {
      const uint64_t chroma_bytes = static_cast<uint64_t>(chroma_w) * chroma_h;
      GrowScratch(scratch, 2 * chroma_bytes);
      uint8_t* scratch_u = scratch.data();
      uint8_t* scratch_v = scratch.data() + chroma_bytes;
      libyuv::SplitUVPlane(uv.data, uv.stride, scratch_u, chroma_w, scratch_v, chroma_w, chroma_w,
                           chroma_h);
      if (libyuv::I420Scale(y.data, y.stride, scratch_u, chroma_w, scratch_v, chroma_w, sw, sh,
                            oy.data, oy.stride, ou.data, ou.stride, ov.data, ov.stride, dw, dh,
                            kBox) != 0) {
        return Fail(kEncoderScalingFailed);
      }
    }
    if (dst == kPixelFormatI420A) ScaleAlpha(source, 2, destination, 3);
    return {};
  }
  MediaStatus status = Fail(kEncoderUnsupportedInput);
  status.data()->data.insert_or_assign(kConversionSourceFrameKey, MediaValue(DescribeVideoFrame(source)));
  status.data()->data.insert_or_assign(kConversionDestinationFrameKey,
                                      MediaValue(DescribeVideoFrame(destination)));
  return status;
}

bool IsEncoderYuv(int32_t format) {
  return format == kPixelFormatI420 || format == kPixelFormatI420A || format == kPixelFormatNV12 ||
         format == kPixelFormatNV12A;
}

}  // namespace

MediaStatus ConvertVideoFrameForEncoder(const VideoFrame& source, VideoFrame& destination,
                                        std::vector<uint8_t>& scratch) {
  ConversionTraceScope trace(source.format(), destination.format());
  if (!IsVideoFrameMappable(source) || !IsVideoFrameMappable(destination)) {
    return Fail(kEncoderUnsupportedInput);
  }
  if (IsEncoderYuv(destination.format()) && IsRgb(source.format())) {
    return ConvertRgbToYuv(source, destination, scratch);
  }
  return ConvertYuvToYuv(source, destination, scratch);
}

}  // namespace media
