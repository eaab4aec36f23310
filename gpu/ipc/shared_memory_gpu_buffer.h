// GPU memory buffers that live in shared memory: which sizes and usages they support, how a
// handle for a new one is allocated, and the buffer object a received handle becomes, which maps
// the region on first use and answers each plane's address and row stride. Also the memory-dump
// entries that describe buffers.
#ifndef BRONTILE_GPU_IPC_SHARED_MEMORY_GPU_BUFFER_H_
#define BRONTILE_GPU_IPC_SHARED_MEMORY_GPU_BUFFER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/functional/callback.h"
#include "gpu/ipc/buffer_formats.h"
#include "gpu/ipc/gpu_requests.h"
#include "media/frames/gpu_types.h"
#include "media/ipc/buffer_handle_payload.h"
#include "tracing/memory/process_dump.h"

namespace gpu::ipc {

// A pixel buffer a client and the GPU process can both reach. Map and Unmap serialise on the
// buffer's own lock; the mapping, once made, stays until the buffer is destroyed, which runs the
// destruction callback once.
class GpuMemoryBufferBase : public media::GpuMemoryBuffer {
 public:
  // `mapped_bytes` run from byte 0 of the memory: offset + the bytes the planes occupy.
  GpuMemoryBufferBase(int32_t id, BufferSize size, PixelBufferFormat format,
                      base::OnceClosure destruction_callback, uint64_t offset, uint32_t stride,
                      uint64_t mapped_bytes);
  ~GpuMemoryBufferBase() override;

  int32_t buffer_id() const { return id_; }
  BufferSize size() const { return size_; }
  PixelBufferFormat format() const { return format_; }
  int32_t map_count() const;
  uint64_t offset() const { return offset_; }
  uint32_t stride() const { return stride_; }

  // Maps the memory on the first call; a mapping the system refuses ends the process as out of
  // memory.
  bool Map() override;
  void Unmap() override;
  // The plane's first byte; null before the first Map.
  uint8_t* PlaneMemory(uint32_t plane) const override;
  // Plane 0 of a single-plane format: the handle's stride; otherwise the plane's row bytes.
  int32_t PlaneStride(uint32_t plane) const override;
  bool IsMapped() const;

 protected:
  // The memory's first `mapped_bytes_` bytes, mapped shared and writable; null when refused.
  virtual uint8_t* MapMemory() = 0;

  // The mapping, once made (its owner releases it when it goes), and its length.
  uint8_t* mapping_ = nullptr;
  const uint64_t mapped_bytes_;

 private:
  mutable std::mutex map_lock_;
  int32_t map_count_ = 0;
  int32_t id_;
  BufferSize size_;
  PixelBufferFormat format_;
  const uint64_t offset_;
  const uint32_t stride_;
  base::OnceClosure destruction_callback_;
};

class SharedMemoryGpuBuffer final : public GpuMemoryBufferBase {
 public:
  SharedMemoryGpuBuffer(int32_t id, BufferSize size, PixelBufferFormat format,
                        base::OnceClosure destruction_callback,
                        ::ipc::bindings::SharedRegion region, uint64_t offset, uint32_t stride,
                        uint64_t mapped_bytes);
  ~SharedMemoryGpuBuffer() override;

  const ::ipc::bindings::SharedRegion& region() const { return region_; }
  // A handle of the same buffer for another holder: kind 1, the id, offset and stride, and a
  // duplicate of the region (none when the duplicate cannot be made).
  media::BufferHandleRecord CloneHandle() const;

 private:
  uint8_t* MapMemory() override;

  ::ipc::bindings::SharedRegion region_;
};

// A buffer whose pixels live in a file passed with the message (a memfd): the platform-handle
// kind. It maps the file like the region kind, from byte 0 over offset + the bytes the planes
// occupy, shared and writable; the mapping, once made, stays until the buffer goes, and then the
// descriptor is closed.
class PlatformHandleGpuBuffer final : public GpuMemoryBufferBase {
 public:
  PlatformHandleGpuBuffer(int32_t id, BufferSize size, PixelBufferFormat format,
                          base::OnceClosure destruction_callback,
                          ::ipc::bindings::PlatformFile file, uint64_t offset, uint32_t stride,
                          uint64_t mapped_bytes);
  ~PlatformHandleGpuBuffer() override;

  int descriptor() const { return file_.get(); }
  // A handle of the same buffer for another holder: kind 4, the id, offset and stride, and a
  // duplicate of the descriptor (none when the duplicate cannot be made).
  media::BufferHandleRecord CloneHandle() const;

 private:
  uint8_t* MapMemory() override;

  ::ipc::bindings::PlatformFile file_;
};

bool IsSharedMemoryUsageSupported(int32_t usage);
// Formats 0 to 12 take any size; 13 to 16 need each side to be a multiple of every plane's
// subsampling factor.
bool IsSizeValidForFormat(BufferSize size, PixelBufferFormat format);

// A handle of a new shared-memory buffer: kind 1, the id, offset 0, plane 0's row bytes as the
// stride and a fresh region. Empty (kind 0, no region) for an unsupported usage, a size whose
// bytes overflow, or a region the system refuses.
media::BufferHandleRecord AllocateSharedMemoryHandle(int32_t id, BufferSize size,
                                                     PixelBufferFormat format, int32_t usage);

// Null on any failed check: row bytes that overflow; a single-plane handle whose stride is below
// the row bytes, or not 0 with a height of 0; a multi-plane handle whose stride is not plane 0's
// row bytes; bytes past the region.
std::unique_ptr<SharedMemoryGpuBuffer> CreateSharedMemoryBuffer(
    media::BufferHandleRecord handle, BufferSize size, PixelBufferFormat format, int32_t usage,
    base::OnceClosure destruction_callback);
// The same checks on the handle's offset and stride as a shared-memory buffer, against the size
// of the file the handle's descriptor names. Null, too, without a descriptor, or for one that is
// not a regular file opened for reading and writing, or whose writes are sealed: the mapping
// could not be made, and a refused mapping ends the process.
std::unique_ptr<PlatformHandleGpuBuffer> CreatePlatformHandleBuffer(
    media::BufferHandleRecord handle, BufferSize size, PixelBufferFormat format, int32_t usage,
    base::OnceClosure destruction_callback);
// By the handle's kind: 1 a shared-memory buffer, 4 a platform-handle buffer; any other kind is
// reported and gives null.
std::unique_ptr<GpuMemoryBufferBase> CreateBufferFromHandle(media::BufferHandleRecord handle,
                                                            BufferSize size,
                                                            PixelBufferFormat format, int32_t usage,
                                                            base::OnceClosure destruction_callback);

// The handle of a buffer made here (a shared-memory or platform-handle buffer) cloned for
// another holder; the empty handle for any other buffer or none.
media::BufferHandleRecord CloneGpuMemoryBufferHandle(const media::GpuMemoryBuffer* buffer);

// The buffers the media layer asks for (the encoder's input pool, capture), made in shared
// memory in this process. The usages that give the CPU read-write access (3, 4, 7 and 10) are
// served as usage 7; the GPU-read usages 0 and 9 as they are; the others give null, as do a
// format outside the table and a size the format does not take.
class SharedMemoryGpuBufferService final : public media::GpuMemoryBufferService {
 public:
  std::unique_ptr<media::GpuMemoryBuffer> CreateBuffer(int32_t width, int32_t height,
                                                       int32_t buffer_format,
                                                       int32_t usage) override;
};

// ---- memory dumps ----

struct BufferDumpRecord {
  int32_t id = 0;
  int32_t kind = 0;
  uint64_t size = 0;
  std::array<uint64_t, 2> region_identity{};
};
// "gpumemorybuffer/client_<tracing process id>/buffer_<id>".
std::string BufferDumpName(uint64_t tracing_process_id, int32_t id);
// The guid of a shared region's dump, the same in every process that maps it.
uint64_t SharedRegionDumpGuid(const std::array<uint64_t, 2>& identity);
// The guid of a buffer's global dump: the same in the client and the GPU process.
uint64_t GlobalBufferDumpGuid(uint64_t tracing_process_id, int32_t id);
// Adds the buffer's size entry and its ownership edge: to the shared region for kind 1, to the
// buffer's global dump otherwise. False when the dump cannot be made.
bool DumpBufferMemory(tracing::memory::ProcessDumpRecord* dump, const BufferDumpRecord& record,
                      uint64_t tracing_process_id);
// A dump "gpumemorybuffer/<key>" with the size entry.
void DumpNamedSize(const std::string& key, uint64_t size, tracing::memory::ProcessDumpRecord* dump);
tracing::memory::AllocatorDumpRecord* GetOrCreateDump(tracing::memory::ProcessDumpRecord* dump,
                                                      const std::string& name);
void AddDumpText(tracing::memory::ProcessDumpRecord* dump, const std::string& name,
                 const std::string& key, const std::string& text);

}  // namespace gpu::ipc

#endif  // BRONTILE_GPU_IPC_SHARED_MEMORY_GPU_BUFFER_H_
