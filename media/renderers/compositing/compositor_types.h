// The compositor as the video resource code sees it: resource formats, the exported resource
// record and the set of them a frame yields, the quads of a render pass, the resource provider
// that imports exported resources, and the GPU context (raster or GL interface) that textures
// are copied and written through. software_compositor.h implements them without a GPU.
#ifndef BRONTILE_MEDIA_RENDERERS_COMPOSITING_COMPOSITOR_TYPES_H_
#define BRONTILE_MEDIA_RENDERERS_COMPOSITING_COMPOSITOR_TYPES_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "media/base/video_color.h"
#include "media/base/video_stream_config.h"
#include "media/frames/gpu_types.h"

namespace media::compositing {

// Resource (shared-image) formats.
enum class ResourceFormat : int32_t {
  kNone = 0,
  kRgba8 = 1,       // bytes R G B A
  kBgra8 = 2,       // bytes B G R A
  kR8 = 3,          // one 8-bit channel
  kRg8 = 4,         // two 8-bit channels
  kR16 = 5,         // one 16-bit channel
  kRg16 = 6,        // two 16-bit channels
  kRHalfFloat = 7,  // one half-float channel
  kRgba1010102 = 8,
  kBgra1010102 = 9,
  kRgbx8 = 10,      // bytes R G B X
  kBgrx8 = 11,      // bytes B G R X
  kNv12 = 12,       // multi-planar: Y plane, interleaved UV plane
  kNv12a = 13,      // multi-planar with an alpha plane
  kYuv420 = 14,     // multi-planar: three planes
  kP010 = 15,       // multi-planar 16-bit NV12
  kRgbaHalfFloat = 16,
};
int ResourceFormatBitsPerPixel(ResourceFormat format);
int ResourceFormatBitsPerChannel(ResourceFormat format);
// Bytes per element of a plane uploaded in this format.
int ResourceFormatBytesPerElement(ResourceFormat format);

// How a frame's resources are drawn.
enum FrameResourceKind : int32_t {
  kResourceKindNone = 0,
  kResourceKindYuv = 1,
  kResourceKindYuva = 2,
  kResourceKindRgb = 3,
  kResourceKindRgbaPremultiplied = 4,
  kResourceKindRgba = 5,
  kResourceKindStreamTexture = 6,
  kResourceKindVideoHole = 7,
};

inline constexpr uint32_t kTextureTarget2d = 0x0DE1;
inline constexpr uint32_t kTextureTargetRectangle = 0x84F5;
inline constexpr uint32_t kTextureTargetExternal = 0x8D65;

using TextureName = std::array<uint8_t, 16>;

// One texture or shared-memory buffer handed to the compositor.
struct ExportedResource {
  bool is_software = false;
  TextureName texture{};
  uint64_t shared_memory_id = 0;
  uint32_t texture_target = kTextureTarget2d;
  GpuSyncToken sync_token;
  MediaSize size;
  ResourceFormat format = ResourceFormat::kNone;
  VideoColorSpace color_space;
  bool overlay_candidate = false;
  std::optional<HdrMetadata> hdr_metadata;
  // How the compositor's sampler converts the texture's samples (YCbCr textures of a producer
  // that needs one): the innermost frame's, for a texture exported as it stands.
  std::optional<TextureConversionInfo> sampler_conversion;
  std::array<bool, 2> flags{};
};

// Told the token after which the compositor no longer uses a resource, and whether it was lost.
using ResourceReleaseCallback = std::function<void(const GpuSyncToken& token, bool lost)>;

struct FrameResourceSet {
  int32_t kind = kResourceKindNone;
  std::vector<ExportedResource> resources;
  std::vector<ResourceReleaseCallback> release_callbacks;
  float offset = 0.0f;
  float multiplier = 1.0f;
  int32_t bits_per_channel = 8;
};

// The compositor's resource provider.
class ResourceProvider {
 public:
  virtual ~ResourceProvider() = default;
  // A non-zero id; the callback runs when the compositor gives the resource back.
  virtual uint32_t ImportResource(const ExportedResource& resource,
                                  ResourceReleaseCallback release) = 0;
  virtual void RemoveImportedResource(uint32_t id) = 0;
};

// Quads.
struct SharedQuadState {
  std::array<float, 6> transform{1, 0, 0, 1, 0, 0};
  MediaRect quad_rect;
  MediaRect visible_quad_rect;
  float mask_filter = 0;
  std::optional<MediaRect> clip_rect;
  bool contents_opaque = false;
  float opacity = 1.0f;
  int32_t blend_mode = 3;
  int32_t sorting_context_id = 0;
};

struct TexCoord {
  float x = 0, y = 0;
  bool operator==(const TexCoord&) const = default;
};

inline constexpr std::array<float, 4> kOpaqueVertices{1.0f, 1.0f, 1.0f, 1.0f};

struct TextureQuad {
  MediaRect rect;
  MediaRect visible_rect;
  bool needs_blending = false;
  uint32_t resource_id = 0;
  bool premultiplied_alpha = false;
  TexCoord uv_top_left;
  TexCoord uv_bottom_right;
  std::array<float, 4> background{};
  std::array<float, 4> vertex_opacity = kOpaqueVertices;
  bool y_flipped = false;
  bool nearest_neighbor = false;
  bool secure_output_only = false;
  int32_t protected_type = 0;
  MediaSize resource_size;
  bool is_stream_video = false;
  bool is_video_frame = false;
  int32_t overlay_priority_hint = 0;
  std::optional<HdrMetadata> hdr_metadata;
};

struct YuvVideoQuad {
  MediaRect rect;
  MediaRect visible_rect;
  bool needs_blending = false;
  MediaSize coded_size;
  MediaRect video_visible_rect;
  MediaSize chroma_subsampling{1, 1};
  uint32_t y_id = 0, u_id = 0, v_id = 0;
  // 0 when the frame has no alpha resource.
  uint32_t a_id = 0;
  VideoColorSpace color_space;
  float offset = 0.0f;
  float multiplier = 1.0f;
  int32_t bits_per_channel = 8;
  int32_t protected_type = 0;
  std::optional<HdrMetadata> hdr_metadata;
};

struct VideoHoleQuad {
  MediaRect rect;
  MediaRect visible_rect;
  std::array<uint8_t, 16> overlay_plane_id{};
};

using DrawQuad = std::variant<TextureQuad, YuvVideoQuad, VideoHoleQuad>;

struct RenderPass {
  std::vector<SharedQuadState> shared_states;
  // Each quad with the index of its shared state.
  std::vector<std::pair<size_t, DrawQuad>> quads;
};

// The raster or GL interface of a GPU context.
class GpuContextInterface {
 public:
  virtual ~GpuContextInterface() = default;
  virtual void WaitSyncToken(const GpuSyncToken& token) = 0;
  virtual void GenerateSyncToken(GpuSyncToken* token) = 0;
  // Raster interface: copies `source` into `destination` (offsets 0, no flips).
  virtual void CopyTexture(const TextureName& source, const TextureName& destination,
                           uint32_t target, MediaSize size) = 0;
  // GL interface: opens a texture for reading (0x8AF6) or writing (0x8AF7), copies between two
  // opened handles, ends the access and deletes the handle.
  virtual uint32_t BeginTextureAccess(const TextureName& texture, uint32_t mode) = 0;
  virtual void CopySubTexture(uint32_t source_handle, uint32_t destination_handle, uint32_t target,
                              MediaSize size) = 0;
  virtual void EndTextureAccess(uint32_t handle) = 0;
  virtual void DeleteTextureHandle(uint32_t handle) = 0;
  // Writes `size` pixels of `format` from rows `stride` bytes apart (`row_length` elements a row,
  // 0 for tightly packed, and the row alignment) into the texture.
  virtual void WritePixels(const TextureName& texture, ResourceFormat format, MediaSize size,
                           const uint8_t* data, uint32_t stride, uint32_t row_length,
                           uint32_t alignment) = 0;
};

inline constexpr uint32_t kTextureAccessRead = 0x8AF6;
inline constexpr uint32_t kTextureAccessWrite = 0x8AF7;

// What the GPU side offers a compositor.
struct ContextCapabilities {
  bool supports_r16 = false;
  bool supports_half_float = false;
  bool supports_rg8 = true;
  // The RGB format conversions are uploaded in.
  ResourceFormat rgb_format = ResourceFormat::kRgba8;
};

class ContextProvider {
 public:
  virtual ~ContextProvider() = default;
  virtual bool raster_enabled() const = 0;
  // Null when the context has none.
  virtual GpuContextInterface* raster_interface() = 0;
  virtual GpuContextInterface* gl_interface() = 0;
  virtual ContextCapabilities capabilities() const = 0;
  virtual TextureName CreateTexture(MediaSize size, ResourceFormat format,
                                    const VideoColorSpace& color_space) = 0;
  virtual void DestroyTexture(const TextureName& texture) = 0;
};

// Makes and reports shared memory for software compositing.
class SharedMemoryReporter {
 public:
  virtual ~SharedMemoryReporter() = default;
  // `bytes` of zeroed shared memory with its process-wide id; null on failure.
  virtual uint8_t* AllocateSharedMemory(size_t bytes, uint64_t* id) = 0;
  virtual void FreeSharedMemory(uint8_t* memory, size_t bytes, uint64_t id) = 0;
};

}  // namespace media::compositing

#endif  // BRONTILE_MEDIA_RENDERERS_COMPOSITING_COMPOSITOR_TYPES_H_
