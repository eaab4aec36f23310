// Plane layouts of video frames: where each plane lies in its buffer, and the sizing rules that
// the frame factories and the encoders share. Sizes are 64-bit throughout; a coded size past the
// valid frame geometry gets no layout.
#ifndef BRONTILE_MEDIA_FRAMES_VIDEO_FRAME_LAYOUT_H_
#define BRONTILE_MEDIA_FRAMES_VIDEO_FRAME_LAYOUT_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "media/base/video_stream_config.h"
#include "media/frames/video_pixel_format.h"

namespace media {

struct ColorPlaneLayout {
  int32_t stride = 0;   // bytes per row
  uint64_t offset = 0;  // where the plane starts in its buffer
  uint64_t size = 0;    // bytes of the plane
  bool operator==(const ColorPlaneLayout&) const = default;
};

inline constexpr uint64_t kDefaultBufferAlignment = 32;
inline constexpr uint64_t kNoFormatModifier = 0x00FFFFFFFFFFFFFFull;

struct VideoFrameLayout {
  int32_t format = kPixelFormatUnknown;
  MediaSize coded_size;
  std::vector<ColorPlaneLayout> planes;
  bool multi_planar = false;  // planes in separate buffers
  uint64_t buffer_alignment = kDefaultBufferAlignment;
  uint64_t modifier = kNoFormatModifier;
  bool operator==(const VideoFrameLayout&) const = default;
};

// Largest coded area and side a frame may have.
inline constexpr int64_t kMaxFrameArea = int64_t{1} << 28;
inline constexpr int32_t kMaxFrameDimension = 32767;

// Coded size: area at most 2^28 and sides at most 32767 (and not negative); natural size the
// same; visible rect with x, y >= 0 inside the coded size.
bool IsValidFrameGeometry(MediaSize coded_size, const MediaRect& visible_rect, MediaSize natural_size);
// A size's sides in range and its area at most 2^28.
bool IsValidFrameSize(MediaSize size);

// Bytes of one buffer holding every plane at `coded_size`: sides rounded up to even for
// subsampled formats, divided by each plane's subsampling, times its bytes per element.
uint64_t VideoFrameAllocationSize(int32_t format, MediaSize coded_size);
// Row strides: one plane, width x bytes per pixel; several, each plane's row rounded up to 32.
std::vector<int32_t> ComputeVideoFrameStrides(int32_t format, MediaSize coded_size);
// Rows of a plane at `coded_size`: height rounded up to the vertical subsampling, divided by it.
int32_t PlaneRows(int32_t format, int plane, MediaSize coded_size);
int32_t PlaneColumns(int32_t format, int plane, MediaSize coded_size);
// The plane-size rule of the frame layer: stride x rows.
uint64_t PlaneSize(int32_t format, int plane, MediaSize coded_size, int32_t stride);
// The coded size rounded up to the format's alignment.
MediaSize AlignCodedSize(int32_t format, MediaSize coded_size);

// The layout factory: one plane record per plane of the format (all zero), or absent for a
// format without planes or a coded size past the valid geometry.
std::optional<VideoFrameLayout> CreateVideoFrameLayout(int32_t format, MediaSize coded_size);
// Planes packed one after another in one buffer at the aligned coded size.
std::optional<VideoFrameLayout> DefaultVideoFrameLayout(int32_t format, MediaSize coded_size);
// One plane per stride, offsets and sizes 0, not multi-planar.
VideoFrameLayout VideoFrameLayoutWithStrides(int32_t format, MediaSize coded_size,
                                             const std::vector<int32_t>& strides,
                                             uint64_t alignment = kDefaultBufferAlignment,
                                             uint64_t modifier = kNoFormatModifier);
// The end of the last plane (offset + size), or absent when a sum overflows.
std::optional<uint64_t> LayoutBufferEnd(const VideoFrameLayout& layout);

// A layout from given planes, not multi-planar: absent for an invalid format, a plane count
// other than the format's, a coded size past the valid geometry or an alignment that is not a
// power of two.
std::optional<VideoFrameLayout> MakeFrameLayoutWithPlanes(int32_t format, MediaSize coded_size,
                                                          std::vector<ColorPlaneLayout> planes,
                                                          uint64_t buffer_alignment,
                                                          uint64_t modifier);
// Every plane (offset + size, without overflow) ends within `size` bytes.
bool FrameLayoutFitsSize(const VideoFrameLayout& layout, uint64_t size);
// Every plane holds its picture rows: a stride of at least the row's bytes at the coded width and
// a size of at least stride x rows.
bool LayoutPlanesHoldPicture(const VideoFrameLayout& layout);

}  // namespace media

#endif  // BRONTILE_MEDIA_FRAMES_VIDEO_FRAME_LAYOUT_H_
