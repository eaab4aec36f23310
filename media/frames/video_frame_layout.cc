#include "media/frames/video_frame_layout.h"

#include <algorithm>

namespace media {
namespace {

int64_t RoundUp(int64_t value, int64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

bool IsValidFrameSize(MediaSize size) {
  if (size.width < 0 || size.height < 0) return false;
  if (size.width > kMaxFrameDimension || size.height > kMaxFrameDimension) return false;
  return int64_t{size.width} * size.height <= kMaxFrameArea;
}

bool IsValidFrameGeometry(MediaSize coded_size, const MediaRect& visible_rect, MediaSize natural_size) {
  if (!IsValidFrameSize(coded_size) || !IsValidFrameSize(natural_size)) return false;
  if (visible_rect.x < 0 || visible_rect.y < 0 || visible_rect.width < 0 || visible_rect.height < 0) {
    return false;
  }
  return int64_t{visible_rect.x} + visible_rect.width <= coded_size.width &&
         int64_t{visible_rect.y} + visible_rect.height <= coded_size.height;
}

uint64_t VideoFrameAllocationSize(int32_t format, MediaSize coded_size) {
  int planes = VideoPlaneCount(format);
  if (planes == 0) return 0;
  bool subsampled = IsSubsampledVideoPixelFormat(format);
  int64_t width = std::max<int64_t>(coded_size.width, 0);
  int64_t height = std::max<int64_t>(coded_size.height, 0);
  if (subsampled) {
    width = RoundUp(width, 2);
    height = RoundUp(height, 2);
  }
  uint64_t total = 0;
  for (int plane = 0; plane < planes; ++plane) {
    PlaneSubsampling s = VideoPlaneSubsampling(format, plane);
    int64_t row = width / s.horizontal * VideoPlaneBytesPerElement(format, plane);
    int64_t rows = height / s.vertical;
    total += static_cast<uint64_t>(std::max<int64_t>(row, 0)) * static_cast<uint64_t>(rows);
  }
  return total;
}

std::vector<int32_t> ComputeVideoFrameStrides(int32_t format, MediaSize coded_size) {
  std::vector<int32_t> strides;
  int planes = VideoPlaneCount(format);
  int64_t width = std::max<int64_t>(coded_size.width, 0);
  if (planes == 1) {
    strides.push_back(static_cast<int32_t>(width * VideoPlaneBytesPerElement(format, 0)));
    return strides;
  }
  for (int plane = 0; plane < planes; ++plane) {
    PlaneSubsampling s = VideoPlaneSubsampling(format, plane);
    int64_t columns = RoundUp(width, s.horizontal) / s.horizontal;
    strides.push_back(static_cast<int32_t>(RoundUp(columns * VideoPlaneBytesPerElement(format, plane), 32)));
  }
  return strides;
}

int32_t PlaneRows(int32_t format, int plane, MediaSize coded_size) {
  int32_t v = VideoPlaneSubsampling(format, plane).vertical;
  return static_cast<int32_t>(RoundUp(std::max(coded_size.height, 0), v) / v);
}

int32_t PlaneColumns(int32_t format, int plane, MediaSize coded_size) {
  int32_t h = VideoPlaneSubsampling(format, plane).horizontal;
  return static_cast<int32_t>(RoundUp(std::max(coded_size.width, 0), h) / h);
}

uint64_t PlaneSize(int32_t format, int plane, MediaSize coded_size, int32_t stride) {
  return static_cast<uint64_t>(std::max(stride, 0)) *
         static_cast<uint64_t>(PlaneRows(format, plane, coded_size));
}

MediaSize AlignCodedSize(int32_t format, MediaSize coded_size) {
  PlaneSubsampling a = VideoFormatAlignment(format);
  return {static_cast<int32_t>(RoundUp(coded_size.width, a.horizontal)),
          static_cast<int32_t>(RoundUp(coded_size.height, a.vertical))};
}

std::optional<VideoFrameLayout> CreateVideoFrameLayout(int32_t format, MediaSize coded_size) {
  if (!IsValidVideoPixelFormat(format) || !IsValidFrameSize(coded_size)) return std::nullopt;
  int planes = VideoPlaneCount(format);
  if (planes == 0) return std::nullopt;
  VideoFrameLayout layout;
  layout.format = format;
  layout.coded_size = coded_size;
  layout.planes.resize(planes);
  return layout;
}

std::optional<VideoFrameLayout> DefaultVideoFrameLayout(int32_t format, MediaSize coded_size) {
  if (!IsValidVideoPixelFormat(format) || !IsValidFrameSize(coded_size)) return std::nullopt;
  MediaSize aligned = AlignCodedSize(format, coded_size);
  if (!IsValidFrameSize(aligned)) return std::nullopt;
  std::vector<int32_t> strides = ComputeVideoFrameStrides(format, aligned);
  if (strides.empty()) return std::nullopt;
  VideoFrameLayout layout;
  layout.format = format;
  layout.coded_size = aligned;
  uint64_t offset = 0;
  for (size_t plane = 0; plane < strides.size(); ++plane) {
    uint64_t size = PlaneSize(format, static_cast<int>(plane), aligned, strides[plane]);
    layout.planes.push_back({strides[plane], offset, size});
    offset += size;
  }
  return layout;
}

VideoFrameLayout VideoFrameLayoutWithStrides(int32_t format, MediaSize coded_size,
                                             const std::vector<int32_t>& strides,
                                             uint64_t alignment, uint64_t modifier) {
  VideoFrameLayout layout;
  layout.format = format;
  layout.coded_size = coded_size;
  for (int32_t stride : strides) layout.planes.push_back({stride, 0, 0});
  layout.multi_planar = false;
  layout.buffer_alignment = alignment;
  layout.modifier = modifier;
  return layout;
}

std::optional<uint64_t> LayoutBufferEnd(const VideoFrameLayout& layout) {
  uint64_t end = 0;
  for (const ColorPlaneLayout& plane : layout.planes) {
    uint64_t plane_end;
    if (__builtin_add_overflow(plane.offset, plane.size, &plane_end)) return std::nullopt;
    end = std::max(end, plane_end);
  }
  return end;
}

std::optional<VideoFrameLayout> MakeFrameLayoutWithPlanes(int32_t format, MediaSize coded_size,
                                                          std::vector<ColorPlaneLayout> planes,
                                                          uint64_t buffer_alignment,
                                                          uint64_t modifier) {
  if (!IsValidVideoPixelFormat(format) || !IsValidFrameSize(coded_size)) return std::nullopt;
  if (planes.size() != static_cast<size_t>(VideoPlaneCount(format))) return std::nullopt;
  if (buffer_alignment == 0 || (buffer_alignment & (buffer_alignment - 1)) != 0) return std::nullopt;
  VideoFrameLayout layout;
  layout.format = format;
  layout.coded_size = coded_size;
  layout.planes = std::move(planes);
  layout.buffer_alignment = buffer_alignment;
  layout.modifier = modifier;
  return layout;
}

bool FrameLayoutFitsSize(const VideoFrameLayout& layout, uint64_t size) {
  for (const ColorPlaneLayout& plane : layout.planes) {
    if (plane.offset > size || plane.size > size - plane.offset) return false;
  }
  return true;
}

bool LayoutPlanesHoldPicture(const VideoFrameLayout& layout) {
  if (!IsValidVideoPixelFormat(layout.format)) return false;
  for (size_t i = 0; i < layout.planes.size(); ++i) {
    const int plane = static_cast<int>(i);
    if (plane >= kMaxVideoPlanes) return false;
    const ColorPlaneLayout& p = layout.planes[i];
    const int64_t row_bytes = int64_t{PlaneColumns(layout.format, plane, layout.coded_size)} *
                              VideoPlaneBytesPerElement(layout.format, plane);
    if (p.stride < 0 || p.stride < row_bytes) return false;
    const uint64_t rows = static_cast<uint64_t>(PlaneRows(layout.format, plane, layout.coded_size));
    if (static_cast<uint64_t>(p.stride) * rows > p.size) return false;
  }
  return true;
}

}  // namespace media
