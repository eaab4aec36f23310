// Turns one video frame at a time into compositor resources and appends its draw quad. Frames in
// GPU textures export their textures (or copies of them); frames in memory are uploaded into
// plane resources the manager owns and recycles: GPU textures with a context provider, shared
// memory painted as one RGBA plane in software compositing. Plane resources are reported in
// memory dumps.
//
// Everything runs on the compositor's sequence; release callbacks come back on it and are
// dropped once the manager is gone.
#ifndef BRONTILE_MEDIA_RENDERERS_COMPOSITING_VIDEO_QUAD_RESOURCE_MANAGER_H_
#define BRONTILE_MEDIA_RENDERERS_COMPOSITING_VIDEO_QUAD_RESOURCE_MANAGER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "graphics/core/planar_yuv.h"
#include "media/frames/video_frame.h"
#include "media/renderers/compositing/compositor_types.h"
#include "tracing/memory/dump_providers.h"

namespace media::compositing {

class VideoFramePainter;

// A plane's pixels the manager keeps: how many exported resources of it the compositor holds,
// and which frame plane it holds (frame id 0: none).
class VideoPlaneResource {
 public:
  VideoPlaneResource(uint32_t id, MediaSize size, ResourceFormat format,
                     const VideoColorSpace& color_space);
  virtual ~VideoPlaneResource() = default;
  VideoPlaneResource(const VideoPlaneResource&) = delete;
  VideoPlaneResource& operator=(const VideoPlaneResource&) = delete;

  virtual bool is_gpu() const = 0;
  uint32_t id() const { return id_; }
  MediaSize size() const { return size_; }
  ResourceFormat format() const { return format_; }
  const VideoColorSpace& color_space() const { return color_space_; }
  int32_t ref_count() const { return ref_count_; }
  void AddRef() { ++ref_count_; }
  void Release() { --ref_count_; }
  bool Holds(uint64_t frame_id, int plane) const {
    return frame_id != 0 && frame_id_ == frame_id && plane_ == plane;
  }
  void SetHolds(uint64_t frame_id, int plane) {
    frame_id_ = frame_id;
    plane_ = plane;
  }
  // Bytes of its pixels in its format.
  uint64_t byte_size() const;

 private:
  const uint32_t id_;
  const MediaSize size_;
  const ResourceFormat format_;
  const VideoColorSpace color_space_;
  int32_t ref_count_ = 0;
  uint64_t frame_id_ = 0;
  int plane_ = -1;
};

class GpuPlaneResource final : public VideoPlaneResource {
 public:
  GpuPlaneResource(uint32_t id, MediaSize size, ResourceFormat format,
                   const VideoColorSpace& color_space, bool plane_option, ContextProvider* provider);
  ~GpuPlaneResource() override;
  bool is_gpu() const override { return true; }
  const TextureName& texture() const { return texture_; }
  bool plane_option() const { return plane_option_; }

 private:
  ContextProvider* provider_;
  const bool plane_option_;
  TextureName texture_;
};

class SharedMemoryPlaneResource final : public VideoPlaneResource {
 public:
  // RGBA pixels of `size` in shared memory from `reporter`; memory() is null when none could be
  // had.
  SharedMemoryPlaneResource(uint32_t id, MediaSize size, const VideoColorSpace& color_space,
                            SharedMemoryReporter* reporter);
  ~SharedMemoryPlaneResource() override;
  bool is_gpu() const override { return false; }
  uint8_t* memory() const { return memory_; }
  size_t bytes() const { return bytes_; }
  uint64_t shared_memory_id() const { return shared_memory_id_; }

 private:
  SharedMemoryReporter* reporter_;
  uint8_t* memory_ = nullptr;
  size_t bytes_ = 0;
  uint64_t shared_memory_id_ = 0;
};

struct FrameResourceEntry {
  uint32_t resource_id = 0;
  MediaSize size;
};

class VideoQuadResourceManager final : public tracing::memory::MemoryDumpProvider {
 public:
  // `context_provider` null means software compositing. None of the pointers is owned.
  VideoQuadResourceManager(ContextProvider* context_provider, SharedMemoryReporter* reporter,
                           ResourceProvider* resource_provider, bool use_stream_texture_quads,
                           bool gpu_plane_option, int32_t max_resource_size);
  ~VideoQuadResourceManager() override;
  VideoQuadResourceManager(const VideoQuadResourceManager&) = delete;
  VideoQuadResourceManager& operator=(const VideoQuadResourceManager&) = delete;

  void ObtainVideoFrameResources(const VideoFrameRef& frame);
  void ReleaseVideoFrameResources();
  void AppendVideoQuads(RenderPass* pass, const VideoFrame& frame,
                        const std::array<float, 6>& transform, const MediaRect& quad_rect,
                        const MediaRect& visible_quad_rect, float mask_filter,
                        std::optional<MediaRect> clip_rect, bool contents_opaque, float opacity,
                        int32_t sorting_context_id);

  // The frame's resources (each part of the manager's building of them).
  FrameResourceSet BuildHardwarePlaneResources(const VideoFrameRef& frame);
  FrameResourceSet BuildSoftwarePlaneResources(const VideoFrameRef& frame);
  void CopyTexturePlane(const VideoFrameRef& frame, const VideoColorSpace& color_space,
                        const TextureHolder& holder, FrameResourceSet* set);

  VideoPlaneResource* AllocatePlaneResource(MediaSize size, ResourceFormat format,
                                            const VideoColorSpace& color_space);
  // One of size and format nobody holds, reused where possible (it may hold the frame's plane).
  VideoPlaneResource* RecycleOrAllocatePlaneResource(MediaSize size, ResourceFormat format,
                                                     const VideoColorSpace& color_space,
                                                     uint64_t frame_id, int plane);
  // Release callbacks.
  void RecyclePlaneResource(uint32_t id, const GpuSyncToken& token, bool lost);
  void ReturnFrameTexture(const VideoFrameRef& frame, const GpuSyncToken& earlier,
                          const GpuSyncToken& returned, bool lost);

  // tracing::memory::MemoryDumpProvider.
  bool OnMemoryDump(tracing::memory::ProcessDumpRecord* dump) override {
    return DumpPlaneResources(dump);
  }
  bool DumpPlaneResources(tracing::memory::ProcessDumpRecord* dump) const;

  int32_t frame_resource_kind() const { return kind_; }
  float offset() const { return offset_; }
  float multiplier() const { return multiplier_; }
  int32_t bits_per_channel() const { return bits_per_channel_; }
  const std::vector<FrameResourceEntry>& frame_resources() const { return frame_resources_; }
  const std::vector<std::unique_ptr<VideoPlaneResource>>& plane_resources() const {
    return plane_resources_;
  }
  int32_t tracing_id() const { return tracing_id_; }
  uint64_t upload_buffer_size() const { return upload_buffer_size_; }
  // Growing the upload buffer beyond this many bytes fails (for tests of that failure).
  void set_upload_buffer_limit(uint64_t bytes) { upload_buffer_limit_ = bytes; }

 private:
  GpuContextInterface* Interface() const;
  bool GrowUploadBuffer(uint64_t bytes);
  // The release callback of a plane resource, dropped once the manager is gone.
  ResourceReleaseCallback RecycleCallback(uint32_t id);
  void ReturnPlaneResources(const std::vector<VideoPlaneResource*>& planes);

  ContextProvider* context_provider_;
  SharedMemoryReporter* reporter_;
  ResourceProvider* resource_provider_;
  const bool use_stream_texture_quads_;
  const bool gpu_plane_option_;
  const int32_t max_resource_size_;
  const int32_t tracing_id_;
  std::unique_ptr<VideoFramePainter> painter_;
  uint32_t next_plane_resource_id_ = 1;
  std::unique_ptr<uint8_t[]> upload_buffer_;
  uint64_t upload_buffer_size_ = 0;
  uint64_t upload_buffer_limit_ = uint64_t{1} << 31;
  int32_t kind_ = kResourceKindNone;
  float offset_ = 0.0f;
  float multiplier_ = 1.0f;
  int32_t bits_per_channel_ = 8;
  std::vector<FrameResourceEntry> frame_resources_;
  std::array<uint8_t, 16> overlay_plane_id_{};
  std::vector<std::unique_ptr<VideoPlaneResource>> plane_resources_;
  // Shared with release callbacks: false once the manager is gone.
  std::shared_ptr<bool> alive_;
};

// Plane configuration and subsampling of the frame's format, for the 2-D graphics library.
graphics::PlanarYuvLayout MakeVideoFrameYuvLayout(const VideoFrame& frame);

// Bits per channel of a pixel format (8 for the 8-bit formats).
int32_t VideoFormatBitDepth(int32_t format);

// The 16-bit multiplier's constant: samples of `bits` bits read as 16-bit normalised values are
// scaled back to [0, 1] by kSixteenBitConstant / (2^bits - 1).
inline constexpr float kSixteenBitConstant = 65535.0f;

// The memory-dump name of plane resource `id` of manager `tracing_id`.
std::string PlaneResourceDumpName(int32_t tracing_id, uint32_t id);

}  // namespace media::compositing

#endif  // BRONTILE_MEDIA_RENDERERS_COMPOSITING_VIDEO_QUAD_RESOURCE_MANAGER_H_
