// Staging memory for uploads: CPU data bound for a GPU buffer or texture is written into mapped
// staging memory, then copied by a recorded copy. Requests of at most 4 MiB are offsets in 4 MiB
// ring buffers recycled by command serial; larger ones get a dedicated buffer, released once the
// GPU finished with it.
#ifndef BRONTILE_WEBGPU_CORE_STAGING_UPLOADER_H_
#define BRONTILE_WEBGPU_CORE_STAGING_UPLOADER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "webgpu/core/binding_resources.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/serial_tasks.h"

namespace webgpu {

inline constexpr uint64_t kStagingRingBufferSize = 4194304;  // 4 MiB
inline constexpr uint64_t kInvalidRingOffset = ~uint64_t{0};

// Offsets of one ring of `size` bytes handed out in order, each tagged with the serial of the work
// that uses it, and taken back in order once that serial completes.
class GpuRingAllocator {
 public:
  explicit GpuRingAllocator(uint64_t size) : size_(size) {}
  // The offset of `size` bytes at `alignment` (a power of two), or kInvalidRingOffset when the ring
  // has no room. Requests of one serial share one entry.
  uint64_t Allocate(uint64_t size, uint64_t serial, uint64_t alignment = 1);
  // Takes back everything allocated under serials up to `completed`.
  void Deallocate(uint64_t completed);
  bool empty() const { return used_ == 0; }
  uint64_t size() const { return size_; }
  uint64_t used_size() const { return used_; }

 private:
  struct Request {
    uint64_t serial;
    uint64_t end;   // the tail after this request
    uint64_t size;  // bytes it took, padding and wrap-around included
  };
  uint64_t size_;
  uint64_t head_ = 0;  // oldest used byte
  uint64_t tail_ = 0;  // next free byte
  uint64_t used_ = 0;
  std::deque<Request> requests_;
};

struct StagingRingBuffer {
  GpuRef<GpuBuffer> staging_buffer;  // none until first used
  GpuRingAllocator allocator{kStagingRingBufferSize};
};

struct StagingAllocation {
  uint8_t* mapped_address = nullptr;
  uint64_t offset = 0;
  GpuBuffer* staging_buffer = nullptr;  // not an added reference
};

inline constexpr char kStagingBufferLabel[] = "internal staging buffer";

enum GpuStagingCheck : int32_t {
  kCheckStagingDedicatedBuffer = 4001,
  kCheckStagingRingBuffer = 4002,
  kCheckStagingUnmapped = 4003,
};

struct GpuStagingUploader {
  std::vector<std::unique_ptr<StagingRingBuffer>> ring_buffers;  // never empty after construction
  SerialBucketQueue<GpuRef<GpuBuffer>> released_buffers;
  GpuDevice* device = nullptr;
};

// Empty queues, the device, and one 4 MiB ring buffer without a staging buffer.
void CreateGpuStagingUploader(GpuStagingUploader& uploader, GpuDevice* device);
// Staging memory for `size` bytes used by the work of `serial`. A dedicated buffer (above 4 MiB) is
// released after the device's pending serial.
GpuErrorPtr AllocateStaging(GpuStagingUploader& uploader, uint64_t size, uint64_t serial, uint64_t alignment,
                            StagingAllocation& out);
// Recycles what the GPU finished with by `completed`: ring space, idle ring buffers other than the
// last, and dedicated buffers queued under serials up to it.
void ReleaseStaging(GpuStagingUploader& uploader, uint64_t completed);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_STAGING_UPLOADER_H_
