// The encode-accelerator interface the accelerated encoder adapter drives, the shared-memory
// regions its bitstream buffers live in, and the input-buffer pools it fills frames from.
#ifndef BRONTILE_MEDIA_ENCODING_ENCODE_ACCELERATOR_H_
#define BRONTILE_MEDIA_ENCODING_ENCODE_ACCELERATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/functional/callback.h"
#include "media/base/media_log.h"
#include "media/base/media_status.h"
#include "media/encoding/encode_accelerator_config.h"
#include "media/frames/video_frame.h"

namespace media {

// An anonymous shared-memory file (memfd) mapped read-write into this process.
class SharedMemoryRegion {
 public:
  // Null when the file cannot be made or mapped (a size of 0 included).
  static std::shared_ptr<SharedMemoryRegion> Create(size_t size);
  SharedMemoryRegion(const SharedMemoryRegion&) = delete;
  SharedMemoryRegion& operator=(const SharedMemoryRegion&) = delete;
  ~SharedMemoryRegion();

  int fd() const { return fd_; }
  size_t size() const { return size_; }
  uint8_t* memory() const { return memory_; }

 private:
  SharedMemoryRegion(int fd, size_t size, uint8_t* memory) : fd_(fd), size_(size), memory_(memory) {}
  int fd_;
  size_t size_;
  uint8_t* memory_;
};

struct BitstreamBuffer {
  int32_t id = -1;
  std::shared_ptr<SharedMemoryRegion> region;
  size_t size = 0;
  size_t offset = 0;
  std::optional<int64_t> timestamp_us;
};

struct BitstreamBufferMetadata {
  uint64_t payload_size_bytes = 0;
  bool key_frame = false;
  int64_t timestamp_us = 0;
  std::optional<int32_t> temporal_id;
  std::optional<VideoColorSpace> encoded_color_space;
};

class VideoEncodeAccelerator {
 public:
  class Client {
   public:
    virtual ~Client() = default;
    virtual void RequireBitstreamBuffers(unsigned input_count, MediaSize input_coded_size,
                                         size_t output_buffer_size) = 0;
    virtual void BitstreamBufferReady(int32_t buffer_id, const BitstreamBufferMetadata& metadata) = 0;
    virtual void NotifyError(MediaStatus status) = 0;
    // The accelerator emitted everything it was given before the flush.
    virtual void FlushDone(bool success) = 0;
  };

  virtual ~VideoEncodeAccelerator() = default;
  // The client is called on the sequence that called Initialize, never from inside these calls.
  virtual bool Initialize(const EncodeAcceleratorConfig& config, Client* client, MediaEventLog* media_log) = 0;
  virtual void Encode(VideoFrameRef frame, bool force_key_frame) = 0;
  virtual void UseOutputBitstreamBuffer(BitstreamBuffer buffer) = 0;
  virtual bool IsFlushSupported() const { return false; }
  virtual void Flush() {}
};

// A free list of shared-memory input buffers of one size. A returned buffer is kept while fewer
// than kMaxFree are free, else destroyed.
class SharedMemoryPool : public std::enable_shared_from_this<SharedMemoryPool> {
 public:
  static constexpr size_t kMaxFree = 5;
  explicit SharedMemoryPool(size_t size) : size_(size) {}

  struct Lease {
    std::shared_ptr<SharedMemoryRegion> region;
    base::OnceClosure release;
  };
  // The most recently freed buffer, or a new one; no region when none can be made.
  Lease Take();
  size_t size() const { return size_; }
  size_t free_count() const;

 private:
  void Return(std::shared_ptr<SharedMemoryRegion> region);

  size_t size_;
  mutable std::mutex lock_;  // buffers come back from whichever thread drops the frame
  std::vector<std::shared_ptr<SharedMemoryRegion>> free_;
};

// A free list of GPU memory buffers of one size, made by the service with buffer format 14 and
// usage 10 when none is free. A buffer comes back through the release callback of the frame that
// holds it; it is kept while fewer than kMaxFree are free, else destroyed.
class GpuMemoryBufferPool : public std::enable_shared_from_this<GpuMemoryBufferPool> {
 public:
  static constexpr size_t kMaxFree = 5;
  static constexpr int32_t kBufferFormat = 14;
  static constexpr int32_t kBufferUsage = 10;
  GpuMemoryBufferPool(std::shared_ptr<GpuMemoryBufferService> service, MediaSize size)
      : service_(std::move(service)), size_(size) {}

  struct Lease {
    std::unique_ptr<GpuMemoryBuffer> buffer;
    VideoFrameReleaseCallback release;
  };
  // The most recently freed buffer, or a new one; no buffer when the service gives none.
  Lease Take();
  MediaSize size() const { return size_; }
  size_t free_count() const;

 private:
  void Return(std::unique_ptr<GpuMemoryBuffer> buffer);

  std::shared_ptr<GpuMemoryBufferService> service_;
  MediaSize size_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<GpuMemoryBuffer>> free_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_ENCODE_ACCELERATOR_H_
