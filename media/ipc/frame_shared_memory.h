// Read-only shared memory regions for video frames: a region is made sealable, filled through a
// writable mapping, then sealed against writes for every holder of its descriptor, so a receiver
// that checked a frame's planes sees the same bytes for as long as it keeps the frame. A frame
// read from such a region keeps its read-only mapping and the region itself.
#ifndef BRONTILE_MEDIA_IPC_FRAME_SHARED_MEMORY_H_
#define BRONTILE_MEDIA_IPC_FRAME_SHARED_MEMORY_H_

#include <cstdint>

#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/core/shared_buffer.h"
#include "media/frames/video_frame.h"

namespace media {

// A mapping of a whole region; unmapped when the last reference goes.
using RegionMapping = ::ipc::core::Ref<::ipc::core::SharedBufferMapping>;

// A new region still open for writing, with a writable mapping of all of it.
struct WritableFrameRegion {
  ::ipc::bindings::SharedRegion region;
  RegionMapping mapping;
};

// A region of `size` bytes that MakeRegionReadOnly can seal; false when none can be made or
// mapped.
bool CreateReadOnlySharedMemoryRegion(uint64_t size, WritableFrameRegion* out);
// Drops the writable mapping and seals the region; its bytes can no longer change. False (the
// region dropped) when the seal cannot be set.
bool MakeRegionReadOnly(WritableFrameRegion* writable, ::ipc::bindings::SharedRegion* out);
// Whether the region's memory is sealed against writes.
bool IsRegionReadOnly(const ::ipc::bindings::SharedRegion& region);
// A read-only mapping of the whole region; null unless the region is sealed read-only.
RegionMapping MapReadOnlyRegion(const ::ipc::bindings::SharedRegion& region);
// A new region on the same sealed memory; invalid when `region` is not sealed read-only or the
// duplicate cannot be made.
::ipc::bindings::SharedRegion DuplicateReadOnlyRegion(const ::ipc::bindings::SharedRegion& region);

// The region field of a shared-memory frame's struct at `field`: required, taken out of the
// message, and sealed read-only; refused otherwise.
bool ReadFrameDataRegion(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                         ::ipc::bindings::SharedRegion* out);

// Hands the mapping and its region to `frame`, which keeps both until it goes (its storage
// becomes shared memory).
void AttachSharedMemoryToFrame(VideoFrame& frame, RegionMapping mapping,
                               ::ipc::bindings::SharedRegion region);
// The region the innermost frame's planes lie in, when it holds one handed over here.
const ::ipc::bindings::SharedRegion* GetFrameSharedRegion(const VideoFrame& frame);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_FRAME_SHARED_MEMORY_H_
