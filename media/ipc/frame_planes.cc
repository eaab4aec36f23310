/*
 * Checks a frame's plane layout against its mapping size and its texture holder count against its
 * kind, using only the numbers passed in.
 */
#include "media/ipc/frame_planes.h"

namespace media {

bool ComputeSharedMemoryPlanes(const std::vector<uint32_t>& offsets,
                               const std::vector<int32_t>& strides, uint64_t mapping_size,
                               std::vector<FramePlaneSpan>* out) {
  const size_t planes = offsets.size();
  if (planes < 1 || planes > 3 || strides.size() < planes) return false;
  std::vector<FramePlaneSpan> spans(planes);
  for (size_t i = 0; i < planes; ++i) {
    const uint64_t begin = offsets[i];
    // Offsets 0, 100 and 150 in a 200-byte mapping give sizes 100, 50 and 50; equal neighbours
    // give an empty plane.
    const uint64_t end = i + 1 < planes ? offsets[i + 1] : mapping_size;
    if (begin > mapping_size || end > mapping_size || end < begin) return false;
    spans[i] = {strides[i], begin, end - begin};
  }
  *out = std::move(spans);
  return true;
}

bool IsTextureHolderCountAccepted(VideoFrameDataKind kind, size_t count) {
  switch (kind) {
    case VideoFrameDataKind::kTextures:
      return count == 4;
    case VideoFrameDataKind::kGpuBuffer:
      return count <= 4;
    default:
      return count == 0;
  }
}

}  // namespace media
