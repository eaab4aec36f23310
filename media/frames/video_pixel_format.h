// Pixel formats of decoded video frames and their plane rules: one table of the 40 format
// numbers, with names, groups, planes, subsampling, bytes per element and opacity.
//
// Numbers are fixed: they travel in records and between processes. 13, 15 and 25 are retired
// numbers and are not formats; nothing is 40 or above.
#ifndef BRONTILE_MEDIA_FRAMES_VIDEO_PIXEL_FORMAT_H_
#define BRONTILE_MEDIA_FRAMES_VIDEO_PIXEL_FORMAT_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace media {

enum VideoPixelFormat : int32_t {
  kPixelFormatUnknown = 0,
  kPixelFormatI420 = 1,     // Y, U, V planes, 4:2:0
  kPixelFormatYV12 = 2,     // Y, V, U planes, 4:2:0
  kPixelFormatI422 = 3,     // Y, U, V planes, 4:2:2
  kPixelFormatI420A = 4,    // I420 with a full-size alpha plane (plane 3)
  kPixelFormatI444 = 5,     // Y, U, V planes, 4:4:4
  kPixelFormatNV12 = 6,     // Y plane, interleaved UV plane, 4:2:0
  kPixelFormatNV21 = 7,     // Y plane, interleaved VU plane, 4:2:0
  kPixelFormatUYVY = 8,     // packed 4:2:2, U Y V Y
  kPixelFormatYUY2 = 9,     // packed 4:2:2, Y U Y V
  kPixelFormatARGB = 10,    // 32-bit, bytes B G R A in memory
  kPixelFormatXRGB = 11,    // 32-bit, bytes B G R X in memory
  kPixelFormatRGB24 = 12,   // 24-bit, bytes B G R in memory
  kPixelFormatMJPEG = 14,   // compressed; no sample planes
  kPixelFormatYUV420P9 = 16,
  kPixelFormatYUV420P10 = 17,
  kPixelFormatYUV422P9 = 18,
  kPixelFormatYUV422P10 = 19,
  kPixelFormatYUV444P9 = 20,
  kPixelFormatYUV444P10 = 21,
  kPixelFormatYUV420P12 = 22,
  kPixelFormatYUV422P12 = 23,
  kPixelFormatYUV444P12 = 24,
  kPixelFormatY16 = 26,     // 16-bit luma only
  kPixelFormatABGR = 27,    // 32-bit, bytes R G B A in memory
  kPixelFormatXBGR = 28,    // 32-bit, bytes R G B X in memory
  kPixelFormatP016LE = 29,  // 16-bit Y plane, 16-bit interleaved UV plane, 4:2:0
  kPixelFormatXR30 = 30,    // 10-bit RGB in 32 bits
  kPixelFormatXB30 = 31,    // 10-bit BGR in 32 bits
  kPixelFormatBGRA = 32,    // 32-bit, bytes A R G B in memory
  kPixelFormatRGBAF16 = 33, // four half floats
  kPixelFormatI422A = 34,
  kPixelFormatI444A = 35,
  kPixelFormatYUV420AP10 = 36,
  kPixelFormatYUV422AP10 = 37,
  kPixelFormatYUV444AP10 = 38,
  kPixelFormatNV12A = 39,   // NV12 with a full-size alpha plane (plane 2)
};

inline constexpr int32_t kPixelFormatCount = 40;
inline constexpr int kMaxVideoPlanes = 4;

struct PlaneSubsampling {
  int32_t horizontal = 1;
  int32_t vertical = 1;
  bool operator==(const PlaneSubsampling&) const = default;
};

// True for 1 to 39 except the retired numbers 13, 15 and 25.
bool IsValidVideoPixelFormat(int32_t format);
// "I420", "NV12", ...; "UNKNOWN" for 0 and "INVALID" for any other number.
std::string_view VideoPixelFormatToString(int32_t format);
// Luma/chroma formats whose widths and heights are rounded up to even numbers when a buffer is
// sized. An invalid format reports not-reached and answers false.
bool IsSubsampledVideoPixelFormat(int32_t format);
// Formats without an alpha channel. An invalid format reports not-reached and answers false.
bool IsOpaqueVideoPixelFormat(int32_t format);

// 0 to 4. 40 and above (and the retired numbers) give 0 with a not-reached report.
int VideoPlaneCount(int32_t format);
// (1, 1) for planes 0 and 3; a plane above 3 ends the process.
PlaneSubsampling VideoPlaneSubsampling(int32_t format, int plane);
// Bytes per sample element of a plane (an interleaved chroma pair is one element); 0 for a format
// without sample planes or a plane it does not have.
int VideoPlaneBytesPerElement(int32_t format, int plane);
// The granularity of a coded size: the largest subsampling over the format's planes.
PlaneSubsampling VideoFormatAlignment(int32_t format);

// A valid format whose pixels lie in sample planes a CPU can address (not MJPEG).
bool IsMappablePixelFormat(int32_t format);
// The pixel buffer format code (the GPU layer's, 0 to 16) a GPU memory buffer of the format has:
// I420 and YV12 13, NV12 14, NV12A 15, P016LE 16, ARGB 9, XRGB 8, ABGR 7, XBGR 6, XR30 11,
// XB30 10, RGBAF16 12; absent for every other format.
std::optional<int32_t> GpuBufferFormatOfPixelFormat(int32_t format);

}  // namespace media

#endif  // BRONTILE_MEDIA_FRAMES_VIDEO_PIXEL_FORMAT_H_
