// The checks a received frame's pixel description must pass before any plane is addressed: the
// plane spans of a frame in shared memory, and the number of texture holders each GPU
// alternative may carry.
#ifndef BRONTILE_MEDIA_IPC_FRAME_PLANES_H_
#define BRONTILE_MEDIA_IPC_FRAME_PLANES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/ipc/video_frame_payload.h"

namespace media {

// One plane of a frame in shared memory.
struct FramePlaneSpan {
  int32_t stride = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  bool operator==(const FramePlaneSpan&) const = default;
};

// The planes of a mapping of `mapping_size` bytes: plane i runs from offsets[i] to offsets[i + 1]
// (the last to the end of the mapping) with strides[i]. Refused (false, `out` untouched): a plane
// count other than 1 to 3, fewer strides than offsets, offsets that go backwards or lie past the
// mapping.
bool ComputeSharedMemoryPlanes(const std::vector<uint32_t>& offsets,
                               const std::vector<int32_t>& strides, uint64_t mapping_size,
                               std::vector<FramePlaneSpan>* out);

// The texture alternative carries exactly four holders; the GPU-buffer alternative at most four.
bool IsTextureHolderCountAccepted(VideoFrameDataKind kind, size_t count);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_FRAME_PLANES_H_
