/*
 * Hands out CPU-writable staging memory and recycles it by command serial. AllocateStaging tries
 * the ring buffers in order and adds another when none has room, while a request above the ring
 * size gets its own buffer, queued for release. ReleaseStaging takes both kinds back. The
 * allocator does offset arithmetic only; the GPU buffer behind a ring is created when the ring is
 * first used. Serials must not decrease from call to call, because space is reclaimed from the
 * oldest entry onwards.
 */
#include "webgpu/core/staging_uploader.h"

#include <utility>

#include "base/logging.h"
#include "webgpu/core/device.h"

namespace webgpu {
namespace {

// Works only for a power-of-two alignment: 13 at alignment 8 gives 20 & ~7 = 16.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

GpuErrorPtr CreateStagingBuffer(GpuDevice* device, uint64_t size, GpuRef<GpuBuffer>& out) {
  WGPUBufferDescriptor descriptor{};
  descriptor.label = kStagingBufferLabel;
  descriptor.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
  descriptor.size = AlignUp(size, 4);
  descriptor.mappedAtCreation = 1;
  if (GpuErrorPtr error = DeviceCreateBuffer(device, descriptor, out)) return error;
  if (!out->GetMappedPointer()) {
    // AllocateStaging takes a non-null ring buffer as ready for use, so one without mapped memory
    // must not stay in `out`.
    out = nullptr;
    return GPU_ERROR(GpuErrorKind::Internal, "A staging buffer was created without mapped memory.",
                     kCheckStagingUnmapped);
  }
  return nullptr;
}

}  // namespace

uint64_t GpuRingAllocator::Allocate(uint64_t size, uint64_t serial, uint64_t alignment) {
  CHECK(alignment != 0 && (alignment & (alignment - 1)) == 0);
  // Head and tail can be equal in a full ring as well as in an empty one, so `used_` tells the two
  // apart.
  if (size > size_ || used_ == size_) return kInvalidRingOffset;
  uint64_t offset;
  uint64_t padding;
  if (used_ == 0) {
    head_ = tail_ = 0;
    offset = 0;
    padding = 0;
  } else if (tail_ >= head_) {
    // With 100 bytes, head 40, tail 90 and alignment 1, a request for 20 finds only 10 at the end
    // and wraps to offset 0: padding is 10, `used_` grows by 30 and the tail becomes 20.
    const uint64_t aligned = AlignUp(tail_, alignment);
    if (aligned <= size_ && size <= size_ - aligned) {
      offset = aligned;
      padding = aligned - tail_;
    } else if (size <= head_) {
      offset = 0;  // wraps: the bytes after the tail are given up until this request completes
      padding = size_ - tail_;
    } else {
      return kInvalidRingOffset;
    }
  } else {
    const uint64_t aligned = AlignUp(tail_, alignment);
    // The first test also keeps the unsigned subtraction in the second from wrapping.
    if (aligned > head_ || size > head_ - aligned) return kInvalidRingOffset;
    offset = aligned;
    padding = aligned - tail_;
  }
  tail_ = offset + size;
  used_ += padding + size;
  if (!requests_.empty() && requests_.back().serial == serial) {
    requests_.back().end = tail_;
    requests_.back().size += padding + size;
  } else {
    requests_.push_back({serial, tail_, padding + size});
  }
  return offset;
}

void GpuRingAllocator::Deallocate(uint64_t completed) {
  while (!requests_.empty() && requests_.front().serial <= completed) {
    // Jumping to the entry's end frees its padding and any skipped bytes at the end of the ring
    // along with it.
    head_ = requests_.front().end;
    used_ -= requests_.front().size;
    requests_.pop_front();
  }
  if (used_ == 0) head_ = tail_ = 0;
}

void CreateGpuStagingUploader(GpuStagingUploader& uploader, GpuDevice* device) {
  uploader.ring_buffers.clear();
  uploader.released_buffers.groups.clear();
  uploader.device = device;
  uploader.ring_buffers.push_back(std::make_unique<StagingRingBuffer>());
}

GpuErrorPtr AllocateStaging(GpuStagingUploader& uploader, uint64_t size, uint64_t serial, uint64_t alignment,
                            StagingAllocation& out) {
  if (size > kStagingRingBufferSize) {
    GpuRef<GpuBuffer> buffer;
    if (GpuErrorPtr error = CreateStagingBuffer(uploader.device, size, buffer))
      return GPU_PASS_ERROR(std::move(error), kCheckStagingDedicatedBuffer);
    // Filled in before the move below, which hands the reference to the release queue; from then
    // on the queue keeps the raw pointer valid.
    out = {buffer->GetMappedPointer(), 0, buffer.get()};
    EnqueueForSerial(uploader.released_buffers, std::move(buffer), uploader.device->pending_command_serial());
    return nullptr;
  }
  StagingRingBuffer* ring = nullptr;
  uint64_t offset = kInvalidRingOffset;
  for (auto& candidate : uploader.ring_buffers) {
    offset = candidate->allocator.Allocate(size, serial, alignment);
    if (offset != kInvalidRingOffset) {
      ring = candidate.get();
      break;
    }
  }
  if (!ring) {
    uploader.ring_buffers.push_back(std::make_unique<StagingRingBuffer>());
    ring = uploader.ring_buffers.back().get();
    offset = ring->allocator.Allocate(size, serial, alignment);
    // A new ring has room at offset 0 for any size that got past the dedicated-buffer branch.
    CHECK_NE(offset, kInvalidRingOffset);
  }
  if (!ring->staging_buffer) {
    if (GpuErrorPtr error = CreateStagingBuffer(uploader.device, ring->allocator.size(), ring->staging_buffer))
      return GPU_PASS_ERROR(std::move(error), kCheckStagingRingBuffer);
  }
  out = {ring->staging_buffer->GetMappedPointer() + offset, offset, ring->staging_buffer.get()};
  return nullptr;
}

void ReleaseStaging(GpuStagingUploader& uploader, uint64_t completed) {
  for (size_t i = 0; i < uploader.ring_buffers.size();) {
    StagingRingBuffer& ring = *uploader.ring_buffers[i];
    ring.allocator.Deallocate(completed);
    // The size is read again after each erase, so of three idle rings two go and the last stays.
    // `i` is not advanced after an erase, as the next ring has moved into its place.
    if (ring.allocator.empty() && i + 1 < uploader.ring_buffers.size()) {
      uploader.ring_buffers.erase(uploader.ring_buffers.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
  auto& groups = uploader.released_buffers.groups;
  // Stops at the first later serial, which relies on the groups being in ascending order.
  size_t done = 0;
  while (done < groups.size() && groups[done].serial <= completed) ++done;
  groups.erase(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(done));
}

}  // namespace webgpu
