// GPU images: pictures that live in the GPU process, named everywhere by a random 128-bit token.
// The registry of a GPU channel link creates, uploads, updates and destroys them through the
// link's request queue and keeps a reference count and the pending destroy fences per token; a
// GPU image client is one user's view that destroys what it created when it goes away.
#ifndef BRONTILE_GPU_CLIENT_GPU_IMAGE_REGISTRY_H_
#define BRONTILE_GPU_CLIENT_GPU_IMAGE_REGISTRY_H_

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "gpu/ipc/gpu_requests.h"
#include "ipc/bindings/runtime/common_records.h"
#include "media/base/video_color.h"
#include "media/frames/gpu_types.h"

namespace gpu::client {

class GpuChannelLink;

// 16 bytes; all zero means failure. Ordered as a 16-byte big-endian number.
using GpuImageToken = std::array<uint8_t, 16>;
// Fills all 16 bytes from getrandom(2) and sets bit 0 of the last byte: never empty.
GpuImageToken MakeRandomToken128();
bool IsEmptyToken(const GpuImageToken& token);

// The two capability words the link hands to its registry.
struct GpuImageCapabilities {
  uint32_t first = 0;
  uint32_t second = 0;
};

// What a create call describes.
struct GpuImageDescription {
  uint32_t format = 0;  // the image format word
  ::ipc::bindings::Size size;
  media::VideoColorSpace color_space;
  uint32_t word_a = 0;  // 0 or 1
  uint32_t word_b = 0;  // 0 to 3
  uint32_t tag = 0;
  std::string label;
};

struct GpuImageEntry {
  GpuImageToken token{};
  int32_t count = 0;
  uint32_t tag = 0;
  std::vector<::ipc::bindings::FenceToken> pending_destroy_tokens;
  std::unique_ptr<media::GpuMemoryBuffer> buffer;
};

struct GpuImageHandle : base::RefCountedThreadSafe<GpuImageHandle> {
  explicit GpuImageHandle(const GpuImageToken& t) : token(t) {}
  GpuImageToken token;
};

// The upload memory of image data: regions of at least this size.
inline constexpr uint64_t kUploadRegionBytes = 1u << 20;
// A release that finds this many held fences first sends them in a marker.
inline constexpr size_t kMaxPendingDestroyTokens = 5;

class GpuImageRegistry {
 public:
  GpuImageRegistry(GpuChannelLink* link, int32_t route_id, GpuImageCapabilities capabilities);
  ~GpuImageRegistry();
  GpuImageRegistry(const GpuImageRegistry&) = delete;
  GpuImageRegistry& operator=(const GpuImageRegistry&) = delete;

  GpuImageToken CreateGpuImage(const GpuImageDescription& description);
  // Empty when the pixels cannot be uploaded. Fewer pixels than the image needs end the process.
  GpuImageToken CreateGpuImageWithData(const GpuImageDescription& description,
                                       const uint8_t* pixels, uint64_t byte_count);
  // Asks the GPU process for a buffer of `usage`; empty when it refuses.
  GpuImageToken CreateGpuImageWithBuffer(const GpuImageDescription& description, int32_t usage);
  // With a buffer the caller made.
  GpuImageToken CreateGpuImageWithBuffer2(const GpuImageDescription& description,
                                          media::BufferHandleRecord buffer);
  // `fence` (a platform descriptor, possibly empty) is consumed.
  void UpdateGpuImage(const ::ipc::bindings::FenceToken& after, const GpuImageToken& token,
                      ::ipc::bindings::PlatformFile fence);
  void DestroyGpuImage(const ::ipc::bindings::FenceToken& after, const GpuImageToken& token);
  // One more reference on a live image (an image shared with another user); false when none.
  bool AddReference(const GpuImageToken& token);
  // Released once the registry's latest create or update has executed.
  ::ipc::bindings::FenceToken ReleaseFenceToken();

  int32_t route_id() const { return route_id_; }
  GpuImageCapabilities capabilities() const { return capabilities_; }
  int32_t last_request_id();
  // The entry's count and held fences; count -1 when there is none.
  int32_t EntryCountForTesting(const GpuImageToken& token, size_t* pending_tokens);
  // The current upload region's size (0 for none) and offset.
  void UploadStateForTesting(uint64_t* size, uint64_t* offset);

 private:
  // Under the lock.
  GpuImageEntry& FindOrInsert(const GpuImageToken& token);
  GpuImageEntry* Find(const GpuImageToken& token);
  void Register(const GpuImageToken& token, uint32_t tag);
  int32_t NextReleaseId() { return static_cast<int32_t>(++release_counter_); }
  void Queue(::gpu::ipc::GpuImageRequestKind request,
             std::vector<::ipc::bindings::FenceToken> dependencies);
  bool CopyIntoUploadMemory(const uint8_t* pixels, uint32_t byte_count, uint32_t* offset,
                            bool* done);
  void DropUploadMemory();
  GpuImageToken CreateFromBuffer(const GpuImageDescription& description,
                                 media::BufferHandleRecord buffer);

  GpuChannelLink* const link_;
  const int32_t route_id_;
  std::mutex lock_;
  uint32_t release_counter_ = 0;
  int32_t last_request_id_ = 0;
  ::ipc::bindings::SharedRegion upload_region_;
  uint8_t* upload_mapping_ = nullptr;
  uint64_t upload_offset_ = 0;
  std::vector<GpuImageEntry> entries_;
  const GpuImageCapabilities capabilities_;
};

class GpuImageClient {
 public:
  explicit GpuImageClient(GpuImageRegistry* registry) : registry_(registry) {}
  // Destroys, in token order, every image it still holds.
  ~GpuImageClient();
  GpuImageClient(const GpuImageClient&) = delete;
  GpuImageClient& operator=(const GpuImageClient&) = delete;

  GpuImageToken CreateGpuImage(const GpuImageDescription& description);
  base::RefPtr<GpuImageHandle> CreateGpuImageWithData(const GpuImageDescription& description,
                                                      const uint8_t* pixels, uint64_t byte_count);
  base::RefPtr<GpuImageHandle> CreateGpuImageWithBuffer(const GpuImageDescription& description,
                                                        int32_t usage);
  void UpdateGpuImage(const ::ipc::bindings::FenceToken& after, const GpuImageToken& token);
  void DestroyGpuImage(const ::ipc::bindings::FenceToken& after, const GpuImageToken& token);
  ::ipc::bindings::FenceToken ReleaseFenceToken() { return registry_->ReleaseFenceToken(); }

  size_t token_count();

 private:
  void Remember(const GpuImageToken& token);

  GpuImageRegistry* const registry_;
  std::mutex lock_;
  std::set<GpuImageToken> tokens_;  // std::array compares bytewise: big-endian order
};

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_GPU_IMAGE_REGISTRY_H_
