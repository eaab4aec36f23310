// The GPU records a video frame carries. Nothing stands behind them here: the GPU layer that
// makes and consumes textures and synchronisation tokens fills them in.
#ifndef BRONTILE_MEDIA_FRAMES_GPU_TYPES_H_
#define BRONTILE_MEDIA_FRAMES_GPU_TYPES_H_

#include <array>
#include <cstdint>
#include <memory>

namespace media {

// A point in a GPU command stream that a consumer can wait for. Not set while `kind` is -1.
struct GpuSyncToken {
  bool verified_flush = false;
  int8_t kind = -1;
  uint64_t command_buffer_id = 0;
  uint64_t release_count = 0;

  bool HasData() const { return kind != -1; }
  bool operator==(const GpuSyncToken&) const = default;
};

// One GPU texture: an all-zero name means none.
struct TextureHolder {
  std::array<uint8_t, 16> name{};
  GpuSyncToken sync_token;
  uint32_t texture_target = 0;

  bool IsEmpty() const {
    for (uint8_t byte : name) {
      if (byte != 0) return false;
    }
    return true;
  }
  bool operator==(const TextureHolder&) const = default;
};

// Seven numbers a texture frame may carry for its consumer's conversion; the frame layer passes
// them through unchanged.
struct TextureConversionInfo {
  int32_t a = 0;
  uint64_t c = 0;
  int32_t b = 0;
  int32_t d = 0;
  int32_t e = 0;
  int32_t f = 0;
  int32_t g = 0;
  bool operator==(const TextureConversionInfo&) const = default;
};

// A GPU memory buffer that a frame owns and hands to its release callback. The GPU layer's
// buffers derive from it.
// Buffers the CPU can reach map their planes: Map before touching them, Unmap when done (each
// Map needs its Unmap); a buffer without CPU access refuses Map.
class GpuMemoryBuffer {
 public:
  explicit GpuMemoryBuffer(uint64_t id = 0) : id_(id) {}
  virtual ~GpuMemoryBuffer() = default;
  uint64_t id() const { return id_; }

  virtual bool Map() { return false; }
  virtual void Unmap() {}
  // The plane's first byte while mapped; null otherwise.
  virtual uint8_t* PlaneMemory(uint32_t plane) const {
    (void)plane;
    return nullptr;
  }
  virtual int32_t PlaneStride(uint32_t plane) const {
    (void)plane;
    return 0;
  }

 private:
  uint64_t id_;
};

// Makes GPU memory buffers of a size, a buffer format (the GPU layer's pixel buffer format
// codes, 14 for two-plane 4:2:0) and a usage (the GPU layer's usage values); null when it cannot.
class GpuMemoryBufferService {
 public:
  virtual ~GpuMemoryBufferService() = default;
  virtual std::unique_ptr<GpuMemoryBuffer> CreateBuffer(int32_t width, int32_t height,
                                                        int32_t buffer_format, int32_t usage) = 0;
};

// Makes and waits for synchronisation tokens (the GPU layer's client).
class SyncTokenClient {
 public:
  virtual ~SyncTokenClient() = default;
  virtual void GenerateSyncToken(GpuSyncToken* token) = 0;
  virtual void WaitSyncToken(const GpuSyncToken& token) = 0;
};

// Hands out the one token it was given; waiting does nothing but remember the last token.
class SingleTokenSyncClient final : public SyncTokenClient {
 public:
  explicit SingleTokenSyncClient(const GpuSyncToken& token) : token_(token) {}
  void GenerateSyncToken(GpuSyncToken* token) override { *token = token_; }
  void WaitSyncToken(const GpuSyncToken& token) override { waited_ = token; }
  const GpuSyncToken& waited_token() const { return waited_; }

 private:
  GpuSyncToken token_;
  GpuSyncToken waited_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FRAMES_GPU_TYPES_H_
