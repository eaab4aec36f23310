// The GL back end's device: GL storage for the core's buffers, textures and samplers (made on first
// use, kept while the object lives), their lazy initialisation, the programs of pipelines, the
// flat GL binding numbers of pipeline layouts, the blob cache, and submission, which replays command
// buffers on the adapter's context.
#ifndef BRONTILE_WEBGPU_OPENGL_GL_DEVICE_H_
#define BRONTILE_WEBGPU_OPENGL_GL_DEVICE_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "webgpu/core/automatic_layout.h"
#include "webgpu/core/binding_resources.h"
#include "webgpu/core/command_encoder.h"
#include "webgpu/core/deferred_call.h"
#include "webgpu/core/device.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/core/texture.h"
#include "webgpu/opengl/gl_adapter.h"
#include "webgpu/opengl/gl_procs.h"

namespace webgpu {

class GlDevice;
struct GlProgramState;

// What a GL sampler object is made from.
struct GlSamplerInfo {
  GLenum address_u = 0x812F;  // GL_CLAMP_TO_EDGE
  GLenum address_v = 0x812F;
  GLenum address_w = 0x812F;
  GLenum mag_filter = 0x2600;  // GL_NEAREST
  GLenum min_filter = 0x2600;
  GLenum mipmap_filter = 0x2600;
  float lod_min = 0;
  float lod_max = 32;
  WGPUCompareFunction compare = WGPUCompareFunction_Undefined;
  uint16_t max_anisotropy = 1;
};

class GlSampler : public GpuSampler {
 public:
  GlSampler(GlDevice* device, const GlSamplerInfo& info);
  ~GlSampler() override;
  const GlSamplerInfo& info() const { return info_; }
  GLuint name() const { return name_; }

 private:
  GlDevice* gl_device_;
  GlSamplerInfo info_;
  GLuint name_ = 0;
};
GpuRef<GpuSampler> CreateGlSampler(GlDevice* device, const GlSamplerInfo& info);

// The device's persistent blob cache: load by key (empty holder on a miss), store.
class GpuBlobCache {
 public:
  virtual ~GpuBlobCache() = default;
  virtual ScopedDeferredCall Load(const std::string& key) = 0;
  virtual void Store(const std::string& key, const void* data, size_t size) = 0;
};
// In memory, with counts for tests and the tool.
class GpuMemoryBlobCache : public GpuBlobCache {
 public:
  ScopedDeferredCall Load(const std::string& key) override;
  void Store(const std::string& key, const void* data, size_t size) override;
  uint64_t hits() const { return hits_; }
  uint64_t stores() const { return stores_; }
  // Replaces a stored value (tests of a damaged or stale entry).
  std::map<std::string, std::vector<uint8_t>>& entries() { return entries_; }

 private:
  std::map<std::string, std::vector<uint8_t>> entries_;
  uint64_t hits_ = 0;
  uint64_t stores_ = 0;
};

// The flat GL binding numbers of a pipeline layout: per group and binding index, the number within
// the binding's GL space (samplers, sampled textures, uniform buffers, storage buffers, images).
struct GlLayoutBindings {
  enum Space : uint32_t { kSampler = 0, kTexture = 1, kUniformBuffer = 2, kStorageBuffer = 3, kImage = 4 };
  std::array<std::vector<uint32_t>, kGpuMaxBindGroups> flat;
  std::array<std::vector<Space>, kGpuMaxBindGroups> space;
  std::array<uint32_t, 5> counts{};
  // The uniform buffer of emulated texture queries follows the layout's own uniform buffers.
  uint32_t internal_uniform_binding = 0;
  uint32_t first_texture_unit = 0;
};
GlLayoutBindings BuildGlLayoutBindings(const GpuPipelineLayout& layout);

struct GlBufferStorage {
  GpuRef<GpuBuffer> buffer;
  GLuint name = 0;
  bool initialized = false;
};

struct GlTextureStorage {
  GpuRef<GpuTexture> texture;
  GLuint name = 0;
  GLenum target = 0;
  uint64_t generation = 0;
};

class GlDevice : public GpuDevice {
 public:
  GlDevice(GlAdapter* gl_adapter, GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor);

  // The context's procedures; tests replace single entries to watch the calls made.
  GlProcTable& gl() { return gl_; }
  const GlFormatInfoTable& gl_formats() const { return formats_; }
  const GlFormatRecord& GlFormat(uint32_t format) const { return GetGlFormat(formats_, format); }
  GlAdapter* gl_adapter() const { return gl_adapter_.get(); }
  GpuErrorPtr MakeCurrent();

  GpuBlobCache* blob_cache() const { return blob_cache_.get(); }
  void set_blob_cache(std::unique_ptr<GpuBlobCache> cache) { blob_cache_ = std::move(cache); }
  uint64_t lazy_clear_count() const { return lazy_clears_; }
  void CountLazyClear() { ++lazy_clears_; }
  // The stamp of this build's GLSL translation, part of every cached translation's key.
  static const char* TranslationStamp();

  // GL storage of a core object, made on first use: buffers with their size (and a mapped-at-
  // creation buffer's bytes), textures with storage for every level and layer.
  GlBufferStorage& Buffer(GpuBuffer* buffer);
  GlTextureStorage& Texture(GpuTexture* texture);
  // A GlSampler's own object; other samplers get a shared object by their filtering.
  GLuint SamplerName(GpuSampler* sampler);

  // Zero-fills a buffer that was never written.
  void EnsureBufferInitialized(GpuBuffer* buffer);
  // For a write to (offset, size): true when this call zero-filled exactly that range.
  bool EnsureBufferInitializedAsDestination(GpuBuffer* buffer, uint64_t offset, uint64_t size);
  // Clears the subresources of `range` that are not initialised.
  GpuErrorPtr EnsureTextureInitialized(GpuTexture* texture, const GpuSubresourceRange& range);

  const GlLayoutBindings& LayoutBindings(GpuPipelineLayout* layout);
  // The program of a render or compute pipeline, linked on first use.
  GpuErrorPtr ProgramFor(GpuPipelineBase* pipeline, GlProgramState*& out);

  // Releases GL objects of core objects nobody else holds any more.
  void ReleaseUnusedObjects();

  // GL objects the replay reuses.
  GLuint vertex_array() const { return vertex_array_; }
  // Binds the index-offset uniform {first vertex 0, first instance} at `binding`; the vertex index
  // of GL's draws already counts the first vertex.
  void BindIndexOffsets(uint32_t binding, uint32_t first_instance);

  // Deletes every GL object of the device and drops the core objects its tables hold (they hold the
  // device in turn). DestroyGlDevice runs it before the core's teardown.
  void ReleaseGlObjects();

 protected:
  ~GlDevice() override;
  // The GL objects go and the tables let go of the core objects they hold.
  GpuErrorPtr ReleaseBackendObjects() override;

 private:
  GpuRef<GlAdapter> gl_adapter_;
  GlProcTable gl_;
  GlFormatInfoTable formats_;
  std::unique_ptr<GpuBlobCache> blob_cache_;
  uint64_t lazy_clears_ = 0;
  std::unordered_map<const GpuBuffer*, GlBufferStorage> buffers_;
  std::unordered_map<const GpuTexture*, GlTextureStorage> textures_;
  struct LayoutEntry {
    GpuRef<GpuPipelineLayout> layout;
    GlLayoutBindings bindings;
  };
  std::unordered_map<const GpuPipelineLayout*, LayoutEntry> layouts_;
  struct ProgramEntry {
    GpuRef<GpuPipelineBase> pipeline;
    std::unique_ptr<GlProgramState> state;
  };
  std::unordered_map<const GpuPipelineBase*, ProgramEntry> programs_;
  GLuint filtering_sampler_ = 0;
  GLuint non_filtering_sampler_ = 0;
  GLuint vertex_array_ = 0;
  GLuint index_offsets_ = 0;
  uint32_t index_offsets_value_ = 0;
  bool released_ = false;
};

// The owner's end of a device: its GL objects, then the core's teardown.
void DestroyGlDevice(GlDevice& device);

// The mip level's size in texels, as GL stores it (at least 1 each way; depth for 3D, else layers).
WGPUExtent3D GlMipSize(const GpuTexture& texture, uint32_t level);

// Fills a texture region from the bound pixel-unpack buffer at `offset`, rows `bytes_per_row` apart
// and images `rows_per_image` rows apart; the copy's z (or layer) range starts at `origin.z`.
void UploadGlTextureRegion(GlDevice& device, GpuTexture* texture, uint32_t level, const WGPUOrigin3D& origin,
                           uint64_t offset, uint32_t bytes_per_row, uint32_t rows_per_image, const WGPUExtent3D& size);
// Copies a texture region into another texture.
void CopyGlImage(GlDevice& device, GpuTexture* source, uint32_t source_level, const WGPUOrigin3D& source_origin,
                 GpuTexture* destination, uint32_t destination_level, const WGPUOrigin3D& destination_origin,
                 uint8_t aspect, const WGPUExtent3D& size);

// Writes bytes straight into a buffer (the queue's writeBuffer).
void WriteGlBuffer(GlDevice& device, GpuBuffer* buffer, uint64_t offset, const void* data, uint64_t size);
// Reads a buffer range back (blocking).
std::vector<uint8_t> ReadGlBuffer(GlDevice& device, GpuBuffer* buffer, uint64_t offset, uint64_t size);

// Replays each command buffer in order with the context current; the first error ends it.
GpuErrorPtr SubmitGlCommandBuffers(GlDevice& device, std::span<GpuCommandBuffer* const> buffers);

enum GlDeviceCheck : int32_t {
  kCheckGlDeviceInit = 6131,
  kCheckGlDeviceCurrent = 6132,
  kCheckGlSubmit = 6133,
  kCheckGlProgram = 6134,
  kCheckGlEnsureTexture = 6135,
  kCheckGlUnsupportedA = 6136,
  kCheckGlUnsupportedB = 6137,
  kCheckGlTextureFormat = 6138,
};

// The two device operations this back end does not offer.
inline constexpr char kGlNoSharedTextureMemoryText[] = "importing shared texture memory into GL ES";
inline constexpr char kGlNoSharedFenceText[] = "importing a shared fence into a GL device queue lock.";
static_assert(sizeof(kGlNoSharedTextureMemoryText) - 1 == 42);
static_assert(sizeof(kGlNoSharedFenceText) - 1 == 53);
GpuErrorPtr GlImportSharedTextureMemory(GlDevice& device);
GpuErrorPtr GlImportSharedFence(GlDevice& device);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_OPENGL_GL_DEVICE_H_
