#include "media/frames/video_pixel_format.h"

#include <algorithm>
#include <array>

#include "base/logging.h"

namespace media {
namespace {

enum class Group : uint8_t { kInvalid, kSubsampled, kWholeSample };

struct FormatInfo {
  std::string_view name;
  Group group = Group::kInvalid;
  int planes = 0;
  // Chroma subsampling of planes 1 and 2.
  PlaneSubsampling chroma{1, 1};
  std::array<int, kMaxVideoPlanes> bytes{};
  bool opaque = true;
};

constexpr PlaneSubsampling k420{2, 2};
constexpr PlaneSubsampling k422{2, 1};
constexpr PlaneSubsampling k444{1, 1};
constexpr Group kSub = Group::kSubsampled;
constexpr Group kWhole = Group::kWholeSample;

constexpr FormatInfo Planar(std::string_view name, PlaneSubsampling chroma, int bytes, bool alpha) {
  return {name, kSub, alpha ? 4 : 3, chroma, {bytes, bytes, bytes, alpha ? bytes : 0}, !alpha};
}
constexpr FormatInfo Packed(std::string_view name, Group group, int bytes, bool opaque) {
  return {name, group, 1, k444, {bytes, 0, 0, 0}, opaque};
}

constexpr std::array<FormatInfo, kPixelFormatCount> kFormats = {{
    /*0*/ {"UNKNOWN"},
    /*1*/ Planar("I420", k420, 1, false),
    /*2*/ Planar("YV12", k420, 1, false),
    /*3*/ Planar("I422", k422, 1, false),
    /*4*/ Planar("I420A", k420, 1, true),
    /*5*/ Planar("I444", k444, 1, false),
    /*6*/ {"NV12", kSub, 2, k420, {1, 2, 0, 0}, true},
    /*7*/ {"NV21", kSub, 2, k420, {1, 2, 0, 0}, true},
    // Packed 4:2:2: one plane of Y/chroma pairs, two bytes a pixel; the width is kept even.
    /*8*/ {"UYVY", kSub, 1, k444, {2, 0, 0, 0}, true},
    /*9*/ {"YUY2", kSub, 1, k444, {2, 0, 0, 0}, true},
    /*10*/ Packed("ARGB", kWhole, 4, false),
    /*11*/ Packed("XRGB", kWhole, 4, true),
    /*12*/ Packed("RGB24", kWhole, 3, true),
    /*13*/ {"INVALID"},
    /*14*/ {"MJPEG", kSub, 0, k444, {0, 0, 0, 0}, true},
    /*15*/ {"INVALID"},
    /*16*/ Planar("YUV420P9", k420, 2, false),
    /*17*/ Planar("YUV420P10", k420, 2, false),
    /*18*/ Planar("YUV422P9", k422, 2, false),
    /*19*/ Planar("YUV422P10", k422, 2, false),
    /*20*/ Planar("YUV444P9", k444, 2, false),
    /*21*/ Planar("YUV444P10", k444, 2, false),
    /*22*/ Planar("YUV420P12", k420, 2, false),
    /*23*/ Planar("YUV422P12", k422, 2, false),
    /*24*/ Planar("YUV444P12", k444, 2, false),
    /*25*/ {"INVALID"},
    /*26*/ Packed("Y16", kWhole, 2, true),
    /*27*/ Packed("ABGR", kWhole, 4, false),
    /*28*/ Packed("XBGR", kWhole, 4, true),
    /*29*/ {"P016LE", kSub, 2, k420, {2, 4, 0, 0}, true},
    /*30*/ Packed("XR30", kWhole, 4, true),
    /*31*/ Packed("XB30", kWhole, 4, true),
    /*32*/ Packed("BGRA", kWhole, 4, false),
    /*33*/ Packed("RGBAF16", kWhole, 8, false),
    /*34*/ Planar("I422A", k422, 1, true),
    /*35*/ Planar("I444A", k444, 1, true),
    /*36*/ Planar("YUV420AP10", k420, 2, true),
    /*37*/ Planar("YUV422AP10", k422, 2, true),
    /*38*/ Planar("YUV444AP10", k444, 2, true),
    // NV12 plus alpha: plane 2 is the full-size alpha plane.
    /*39*/ {"NV12A", kSub, 3, k420, {1, 2, 1, 0}, false},
}};

// Each group holds exactly the numbers the rest of the media stack assumes.
constexpr bool GroupsAreAsFixed() {
  for (int32_t f = 0; f < kPixelFormatCount; ++f) {
    bool subsampled = (f >= 1 && f <= 9) || f == 14 || (f >= 16 && f <= 24) || f == 29 ||
                      (f >= 34 && f <= 39);
    bool whole = f == 10 || f == 11 || f == 12 || f == 26 || f == 27 || f == 28 ||
                 (f >= 30 && f <= 33);
    Group expected = subsampled ? kSub : whole ? kWhole : Group::kInvalid;
    if (kFormats[f].group != expected) return false;
  }
  return kFormats[kPixelFormatNV12].planes == 2 && kFormats[kPixelFormatI420A].planes == 4;
}
static_assert(GroupsAreAsFixed());

const FormatInfo* Lookup(int32_t format) {
  if (format < 0 || format >= kPixelFormatCount || kFormats[format].group == Group::kInvalid) {
    return nullptr;
  }
  return &kFormats[format];
}

const FormatInfo* LookupOrReport(int32_t format) {
  const FormatInfo* info = Lookup(format);
  if (!info) base::ReportNotReached();
  return info;
}

}  // namespace

bool IsValidVideoPixelFormat(int32_t format) { return Lookup(format) != nullptr; }

std::string_view VideoPixelFormatToString(int32_t format) {
  if (format == kPixelFormatUnknown) return "UNKNOWN";
  const FormatInfo* info = Lookup(format);
  return info ? info->name : "INVALID";
}

bool IsSubsampledVideoPixelFormat(int32_t format) {
  const FormatInfo* info = LookupOrReport(format);
  return info && info->group == Group::kSubsampled;
}

bool IsOpaqueVideoPixelFormat(int32_t format) {
  const FormatInfo* info = LookupOrReport(format);
  return info && info->opaque;
}

int VideoPlaneCount(int32_t format) {
  const FormatInfo* info = LookupOrReport(format);
  return info ? info->planes : 0;
}

PlaneSubsampling VideoPlaneSubsampling(int32_t format, int plane) {
  CHECK(plane >= 0 && plane < kMaxVideoPlanes) << "plane " << plane;
  if (plane == 0 || plane == 3) return {1, 1};
  const FormatInfo* info = Lookup(format);
  if (!info) return {1, 1};
  // The alpha plane of NV12A is full size.
  if (format == kPixelFormatNV12A && plane == 2) return {1, 1};
  return info->chroma;
}

int VideoPlaneBytesPerElement(int32_t format, int plane) {
  CHECK(plane >= 0 && plane < kMaxVideoPlanes) << "plane " << plane;
  const FormatInfo* info = Lookup(format);
  if (!info || plane >= info->planes) return 0;
  return info->bytes[plane];
}

PlaneSubsampling VideoFormatAlignment(int32_t format) {
  PlaneSubsampling alignment{1, 1};
  const FormatInfo* info = Lookup(format);
  if (!info) return alignment;
  // Packed 4:2:2 keeps pixel pairs whole.
  if (format == kPixelFormatUYVY || format == kPixelFormatYUY2) return {2, 1};
  for (int plane = 0; plane < info->planes; ++plane) {
    PlaneSubsampling s = VideoPlaneSubsampling(format, plane);
    alignment.horizontal = std::max(alignment.horizontal, s.horizontal);
    alignment.vertical = std::max(alignment.vertical, s.vertical);
  }
  return alignment;
}

bool IsMappablePixelFormat(int32_t format) {
  return IsValidVideoPixelFormat(format) && VideoPlaneCount(format) > 0 &&
         VideoPlaneBytesPerElement(format, 0) > 0;
}

std::optional<int32_t> GpuBufferFormatOfPixelFormat(int32_t format) {
  switch (format) {
    case kPixelFormatI420:
    case kPixelFormatYV12: return 13;
    case kPixelFormatNV12: return 14;
    case kPixelFormatNV12A: return 15;
    case kPixelFormatP016LE: return 16;
    case kPixelFormatARGB: return 9;
    case kPixelFormatXRGB: return 8;
    case kPixelFormatABGR: return 7;
    case kPixelFormatXBGR: return 6;
    case kPixelFormatXR30: return 11;
    case kPixelFormatXB30: return 10;
    case kPixelFormatRGBAF16: return 12;
    default: return std::nullopt;
  }
}

}  // namespace media
