// Copy steps of a video frame pool that fills GPU memory buffers from software frames: each step
// copies (or converts) one band of rows of one plane of the source frame into the destination
// layout of the pool's output format, and always runs its done closure. Also the pool's memory
// report. Choosing resources, cutting frames into bands and building output frames are the pool's.
//
// The buffers here are memfd-backed (`MemfdPoolGpuBuffer`, a gpu/client transfer buffer with the
// plane layout of its gpu/ipc buffer format). Conversions are libyuv's.
#ifndef BRONTILE_MEDIA_FRAMES_GPU_FRAME_COPY_H_
#define BRONTILE_MEDIA_FRAMES_GPU_FRAME_COPY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/functional/callback.h"
#include "gpu/client/transfer_buffer.h"
#include "gpu/ipc/buffer_formats.h"
#include "media/frames/gpu_types.h"
#include "media/frames/video_frame.h"
#include "tracing/memory/process_dump.h"

namespace media {

// The destination layout of a pool. Values above 8 are ignored (the step only runs its closure).
enum FramePoolOutputFormat : int32_t {
  kPoolOutputUndefined = 0,
  kPoolOutputI420 = 1,             // separate 8-bit planes, one buffer per plane (R8)
  kPoolOutputNV12SingleBuffer = 2, // Y and interleaved UV as planes 0 and 1 of one buffer
  kPoolOutputNV12DualBuffer = 3,   // Y in plane resource 0's buffer (R8), UV in resource 1's (RG88)
  kPoolOutputXR30 = 4,             // 10-bit RGB, red in the high bits (BGRA1010102)
  kPoolOutputXB30 = 5,             // 10-bit RGB, blue in the high bits (RGBA1010102)
  kPoolOutputRGBA = 6,             // premultiplied 8-bit, bytes R G B A (RGBA8888)
  kPoolOutputBGRA = 7,             // premultiplied 8-bit, bytes B G R A (BGRA8888)
  kPoolOutputP010 = 8,             // 16-bit Y and interleaved UV, 10 bits high (P010)
};
inline constexpr int32_t kPoolOutputFormatCount = 9;

// A GPU memory buffer as the pool writes it.
class PoolGpuBuffer : public GpuMemoryBuffer {
 public:
  explicit PoolGpuBuffer(uint64_t id) : GpuMemoryBuffer(id) {}
  // Null when the plane is not mapped.
  virtual uint8_t* PlaneMemory(size_t plane) = 0;
  virtual int32_t PlaneStride(size_t plane) const = 0;
  // A gpu::ipc::PixelBufferFormat code.
  virtual uint8_t BufferFormat() const = 0;
  // Says that `owner_guid` is (part of) this buffer's memory.
  virtual void AddOwnershipToDump(tracing::memory::ProcessDumpRecord* dump, uint64_t owner_guid,
                                  int32_t importance) const = 0;
};

class MemfdPoolGpuBuffer final : public PoolGpuBuffer {
 public:
  // Planes one after another, each row padded to its format's row alignment; null when the
  // format is unknown, the size overflows or the memory cannot be made.
  static std::unique_ptr<MemfdPoolGpuBuffer> Create(uint64_t id, gpu::ipc::BufferSize size,
                                                    uint8_t format);

  uint8_t* PlaneMemory(size_t plane) override;
  int32_t PlaneStride(size_t plane) const override;
  uint8_t BufferFormat() const override { return format_; }
  void AddOwnershipToDump(tracing::memory::ProcessDumpRecord* dump, uint64_t owner_guid,
                          int32_t importance) const override;

  const gpu::client::TransferBufferRef& memory() const { return memory_; }
  gpu::ipc::BufferSize size() const { return size_; }
  // Unmaps the planes as far as the copy steps are concerned (they then write nothing).
  void set_unmapped(bool unmapped) { unmapped_ = unmapped; }

 private:
  MemfdPoolGpuBuffer(uint64_t id, gpu::ipc::BufferSize size, uint8_t format)
      : PoolGpuBuffer(id), size_(size), format_(format) {}

  gpu::client::TransferBufferRef memory_;
  gpu::ipc::BufferSize size_;
  uint8_t format_;
  bool unmapped_ = false;
  std::array<uint64_t, 3> offsets_{};
  std::array<int32_t, 3> strides_{};
};

struct FramePlaneResource {
  gpu::ipc::BufferSize plane_size;
  std::unique_ptr<PoolGpuBuffer> buffer;
  // Set by the pool when it shares the buffer as an image.
  uint64_t image_id = 0;
  uint64_t image_sync = 0;
};

struct FrameResources {
  std::array<FramePlaneResource, kMaxVideoPlanes> planes;
  bool in_use = false;
};

// Copies rows [first_row, first_row + row_count) of `plane` of `source` (its chroma planes at
// half the rows) into the resources' buffers as `output_format` lays them out, `coded_width`
// samples wide. `done` runs once when the step ends, whatever happens.
void CopyRowsToGpuBuffer(int32_t output_format, size_t plane, int32_t first_row,
                         int32_t row_count, int32_t coded_width, const VideoFrame& source,
                         FrameResources* resources, base::OnceClosure done);

using CopyRowsFunction = void (*)(int32_t, size_t, int32_t, int32_t, int32_t, const VideoFrame&,
                                  FrameResources*, base::OnceClosure);

// A bound copy step. It keeps the source frame alive; the resources are the pool's. Destroying
// it releases the closure first, then the frame and resources references.
struct CopyRowsStep {
  CopyRowsFunction function = nullptr;
  int32_t output_format = 0;
  size_t plane = 0;
  int32_t first_row = 0;
  int32_t row_count = 0;
  int32_t coded_width = 0;
  VideoFrameRef source;
  FrameResources* resources = nullptr;
  base::OnceClosure done;
};

std::unique_ptr<CopyRowsStep> MakeCopyRowsStep(int32_t output_format, size_t plane,
                                               int32_t first_row, int32_t row_count,
                                               int32_t coded_width, VideoFrameRef source,
                                               FrameResources* resources, base::OnceClosure done);
// The worker-side invoker: takes the closure out of the step and calls the bound function.
void RunCopyRowsStep(CopyRowsStep* step);
void DestroyCopyRowsStep(std::unique_ptr<CopyRowsStep> step);
// The step as a closure a worker runs.
base::OnceClosure BindCopyRowsStep(std::unique_ptr<CopyRowsStep> step);

// One dump per plane buffer, "gpu/frame_pool/buffer_<id>": its size (FormatBufferBytes of the
// plane size and format), "free_size" (the size while the resources are not in use, else 0), and
// the buffer's own ownership (importance 2). Returns true.
bool ReportFramePoolMemory(const std::vector<std::unique_ptr<FrameResources>>& pool,
                           tracing::memory::ProcessDumpRecord* dump);

// The colour class of a frame at 8 bits: 0 full-range and 1 limited BT.601, 2 full and 3 limited
// BT.709, 4 full and 5 limited BT.2020; 3 when the colour space says nothing usable.
int32_t FrameColorClass(const VideoFrame& frame);

}  // namespace media

#endif  // BRONTILE_MEDIA_FRAMES_GPU_FRAME_COPY_H_
