/*
 * Gives core WebGPU objects their GL counterparts and moves data between them. Buffers, textures,
 * layouts and programs are created on first use and kept in tables keyed by the core object's
 * address; each entry also holds a reference, so an address cannot be reused while its entry
 * exists. SubmitGlCommandBuffers makes the context current, replays the command buffers, then
 * drops entries that nothing else references. Buffer and texture contents carry an initialized
 * state, so zeroing can wait until a read or a partial write needs it. Nearly all functions here
 * issue GL calls without making the context current themselves, so that must come first.
 */
#include "webgpu/opengl/gl_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "webgpu/opengl/gl_commands.h"
#include "webgpu/opengl/gl_enums.h"
#include "webgpu/opengl/gl_program.h"
#include "webgpu/opengl/gl_texture_clear.h"

namespace webgpu {
namespace {

// GL folds the minification and mipmap filters into one enum, with the filter inside a level named
// first and the filter between levels second. A linear min with a nearest mipmap filter gives
// LINEAR_MIPMAP_NEAREST. Any min value other than LINEAR is handled as nearest.
GLenum MinFilter(GLenum min, GLenum mipmap) {
  if (min == gl::LINEAR) return mipmap == gl::LINEAR ? gl::LINEAR_MIPMAP_LINEAR : gl::LINEAR_MIPMAP_NEAREST;
  return mipmap == gl::LINEAR ? gl::NEAREST_MIPMAP_LINEAR : gl::NEAREST_MIPMAP_NEAREST;
}

GLuint MakeSamplerObject(GlProcTable& gl, const GlSamplerInfo& info) {
  GLuint name = 0;
  gl.GenSamplers(1, &name);
  gl.SamplerParameteri(name, gl::TEXTURE_WRAP_S, static_cast<GLint>(info.address_u));
  gl.SamplerParameteri(name, gl::TEXTURE_WRAP_T, static_cast<GLint>(info.address_v));
  gl.SamplerParameteri(name, gl::TEXTURE_WRAP_R, static_cast<GLint>(info.address_w));
  gl.SamplerParameteri(name, gl::TEXTURE_MAG_FILTER, static_cast<GLint>(info.mag_filter));
  gl.SamplerParameteri(name, gl::TEXTURE_MIN_FILTER, static_cast<GLint>(MinFilter(info.min_filter, info.mipmap_filter)));
  gl.SamplerParameterf(name, gl::TEXTURE_MIN_LOD, info.lod_min);
  gl.SamplerParameterf(name, gl::TEXTURE_MAX_LOD, info.lod_max);
  // Without a compare function the sampler keeps GL's default compare mode, which is off, so
  // lookups return the texture's value and not a comparison result.
  if (info.compare != WGPUCompareFunction_Undefined) {
    gl.SamplerParameteri(name, gl::TEXTURE_COMPARE_MODE, static_cast<GLint>(gl::COMPARE_REF_TO_TEXTURE));
    gl.SamplerParameteri(name, gl::TEXTURE_COMPARE_FUNC, static_cast<GLint>(gl::CompareFunction(info.compare)));
  }
  return name;
}

bool IsSoleOwner(const GpuRefCounted* object) {
  // Our table's reference is the last one: the object is gone for everybody else.
  return object->RefCountForTesting() == 1;
}

}  // namespace

// A single linear filter among the three is enough to make the sampler count as filtering: nearest
// mag and min filters with a linear mipmap filter still do.
GlSampler::GlSampler(GlDevice* device, const GlSamplerInfo& info)
    : GpuSampler(device, info.mag_filter == gl::LINEAR || info.min_filter == gl::LINEAR ||
                             info.mipmap_filter == gl::LINEAR,
                 info.compare != WGPUCompareFunction_Undefined),
      gl_device_(device),
      info_(info) {
  name_ = MakeSamplerObject(device->gl(), info);
}

GlSampler::~GlSampler() {
  if (name_) gl_device_->gl().DeleteSamplers(1, &name_);
}

GpuRef<GpuSampler> CreateGlSampler(GlDevice* device, const GlSamplerInfo& info) {
  return GpuRef<GpuSampler>::Adopt(new GlSampler(device, info));
}

// A miss returns an empty ScopedDeferredCall and leaves the hit counter alone. On a hit the
// returned object carries the pointer, the size and the callback that frees the bytes, so the data
// may be read only while that object lives.
ScopedDeferredCall GpuMemoryBlobCache::Load(const std::string& key) {
  auto found = entries_.find(key);
  if (found == entries_.end()) return ScopedDeferredCall();
  ++hits_;
  // A copy the holder frees: the entry may be replaced while the caller reads.
  auto* copy = new std::vector<uint8_t>(found->second);
  return ScopedDeferredCall(copy->data(), copy->size(), [copy]() { delete copy; });
}

// Storing under an existing key replaces the old blob, and the store counter goes up in that case
// too. The bytes are copied, so the caller keeps ownership of its data.
void GpuMemoryBlobCache::Store(const std::string& key, const void* data, size_t size) {
  ++stores_;
  const auto* bytes = static_cast<const uint8_t*>(data);
  entries_[key] = std::vector<uint8_t>(bytes, bytes + size);
}

// Flattens WebGPU's (group, binding) pairs into GL's binding points, which have no groups. Each
// space has its own counter that runs on across groups. If group 0 holds a uniform buffer, a
// texture and another uniform buffer, and group 1 a uniform buffer, then flat[0] is {0, 0, 1},
// flat[1] is {2} and internal_uniform_binding is 3.
GlLayoutBindings BuildGlLayoutBindings(const GpuPipelineLayout& layout) {
  GlLayoutBindings out;
  for (uint32_t group = 0; group < layout.groups().size() && group < kGpuMaxBindGroups; ++group) {
    const GpuBindGroupLayout* group_layout = layout.groups()[group].get();
    // A gap in the layout takes no binding points and leaves its flat and space lists empty, while
    // later groups keep their own group index.
    if (!group_layout) continue;
    for (uint32_t index = 0; index < group_layout->binding_count(); ++index) {
      const GpuBindingInfo& info = group_layout->info(index);
      GlLayoutBindings::Space space = GlLayoutBindings::kSampler;
      switch (info.kind) {
        case GpuBindingKind::Buffer:
          space = info.buffer.type == WGPUBufferBindingType_Uniform ? GlLayoutBindings::kUniformBuffer
                                                                     : GlLayoutBindings::kStorageBuffer;
          break;
        case GpuBindingKind::Sampler: space = GlLayoutBindings::kSampler; break;
        case GpuBindingKind::Texture: space = GlLayoutBindings::kTexture; break;
        case GpuBindingKind::StorageTexture: space = GlLayoutBindings::kImage; break;
      }
      // Both lists grow together, so entry i of flat and of space describe the same binding index
      // within the group. The post-increment hands out the current count and reserves it.
      out.flat[group].push_back(out.counts[space]++);
      out.space[group].push_back(space);
    }
  }
  // Taken after all groups are counted, so it is the first uniform binding point that no entry of
  // the layout uses.
  out.internal_uniform_binding = out.counts[GlLayoutBindings::kUniformBuffer];
  return out;
}

// Sets up context state the rest of the device relies on, so the context must already be current.
// The one vertex array stays bound from here.
GlDevice::GlDevice(GlAdapter* gl_adapter, GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor)
    : GpuDevice(adapter, descriptor),
      gl_adapter_(gl_adapter),
      gl_(gl_adapter->gl()),
      formats_(BuildGlFormatTable(gl_adapter->bgra8_internal_format())),
      blob_cache_(std::make_unique<GpuMemoryBlobCache>()) {
  gl_.GenVertexArrays(1, &vertex_array_);
  gl_.BindVertexArray(vertex_array_);
  filtering_sampler_ = MakeSamplerObject(gl_, GlSamplerInfo{gl::CLAMP_TO_EDGE, gl::CLAMP_TO_EDGE, gl::CLAMP_TO_EDGE,
                                                            gl::LINEAR, gl::LINEAR, gl::LINEAR});
  non_filtering_sampler_ = MakeSamplerObject(gl_, GlSamplerInfo{});
  const uint32_t zeros[4] = {0, 0, 0, 0};
  gl_.GenBuffers(1, &index_offsets_);
  gl_.BindBuffer(gl::UNIFORM_BUFFER, index_offsets_);
  // Sixteen zero bytes, the same size that BindIndexOffsets binds. That method later rewrites just
  // the second 32-bit word.
  gl_.BufferData(gl::UNIFORM_BUFFER, sizeof zeros, zeros, gl::DYNAMIC_DRAW);
  if (gl_.version.api == GlApi::kDesktop || gl_.IsAtLeastGLES(3, 0)) gl_.Enable(gl::PRIMITIVE_RESTART_FIXED_INDEX);
  // The scissor test is meant to stay on for the life of the context. Code that must not be
  // clipped, such as the blit path in CopyGlImage, turns it off and has to turn it on again.
  gl_.Enable(gl::SCISSOR_TEST);
}

GlDevice::~GlDevice() { ReleaseGlObjects(); }

// Runs at most once: the flag is set before any work, so a repeated or nested call returns at
// once. DestroyGlDevice, ReleaseBackendObjects and the destructor can therefore all call it in any
// order.
void GlDevice::ReleaseGlObjects() {
  if (released_) return;
  released_ = true;
  // Without the context its objects are gone already; the tables still let go of the core
  // objects, which hold the device.
  const bool current = MakeCurrent() == nullptr;
  if (current) {
    for (auto& [pipeline, entry] : programs_) DestroyGlProgram(*this, *entry.state);
    for (auto& [buffer, storage] : buffers_) gl_.DeleteBuffers(1, &storage.name);
    for (auto& [texture, storage] : textures_) gl_.DeleteTextures(1, &storage.name);
    gl_.DeleteSamplers(1, &filtering_sampler_);
    gl_.DeleteSamplers(1, &non_filtering_sampler_);
    gl_.DeleteVertexArrays(1, &vertex_array_);
    gl_.DeleteBuffers(1, &index_offsets_);
  }
  // Moved out first: the core objects' destruction may reach the tables.
  auto programs = std::move(programs_);
  auto layouts = std::move(layouts_);
  auto buffers = std::move(buffers_);
  auto textures = std::move(textures_);
  programs_.clear();
  layouts_.clear();
  buffers_.clear();
  textures_.clear();
}

// Always reports success. A context that cannot be made current is not passed on as an error;
// ReleaseGlObjects just skips the GL deletions.
GpuErrorPtr GlDevice::ReleaseBackendObjects() {
  ReleaseGlObjects();
  return nullptr;
}

// index_offsets_value_ mirrors the word at byte 4 of the uniform buffer, so an unchanged value
// costs no upload. The range is bound on each call even so, because another uniform buffer may
// have taken that binding point since. Two calls in a row with first_instance 5 upload at most
// once and bind twice.
void GlDevice::BindIndexOffsets(uint32_t binding, uint32_t first_instance) {
  if (first_instance != index_offsets_value_) {
    index_offsets_value_ = first_instance;
    gl_.BindBuffer(gl::UNIFORM_BUFFER, index_offsets_);
    gl_.BufferSubData(gl::UNIFORM_BUFFER, 4, 4, &first_instance);
  }
  gl_.BindBufferRange(gl::UNIFORM_BUFFER, binding, index_offsets_, 0, 16);
}

// Contains the compile time of this source file, so the stamp changes whenever the file is
// recompiled.
const char* GlDevice::TranslationStamp() { return "brontile-glsl-1 " __DATE__ " " __TIME__; }

GpuErrorPtr GlDevice::MakeCurrent() {
  if (GpuErrorPtr error = gl_adapter_->context().MakeCurrent())
    return GPU_PASS_ERROR(std::move(error), kCheckGlDeviceCurrent);
  return nullptr;
}

GlBufferStorage& GlDevice::Buffer(GpuBuffer* buffer) {
  auto found = buffers_.find(buffer);
  if (found != buffers_.end()) return found->second;
  GlBufferStorage& storage = buffers_[buffer];
  storage.buffer = GpuRef<GpuBuffer>(buffer);
  gl_.GenBuffers(1, &storage.name);
  gl_.BindBuffer(gl::ARRAY_BUFFER, storage.name);
  // If the buffer has mapped host memory at first use, GL storage starts with those bytes and
  // counts as initialized. With a null pointer BufferData allocates storage with undefined
  // contents, and the flag stays false until one of the initialization methods runs.
  const uint8_t* host = buffer->GetMappedPointer();
  gl_.BufferData(gl::ARRAY_BUFFER, static_cast<GLsizeiptr>(buffer->size()), host, gl::DYNAMIC_DRAW);
  storage.initialized = host != nullptr;
  return storage;
}

GlTextureStorage& GlDevice::Texture(GpuTexture* texture) {
  auto found = textures_.find(texture);
  if (found != textures_.end()) return found->second;
  GlTextureStorage& storage = textures_[texture];
  storage.texture = GpuRef<GpuTexture>(texture);
  const GlFormatRecord& format = GlFormat(texture->format_code());
  gl_.GenTextures(1, &storage.name);
  // The table entry already exists at this point, so the error is logged on the first use and
  // later lookups return the same name without storage.
  if (!format.supported) {
    // The core let the format through; GL has no storage for it, so the texture stays empty.
    GpuErrorPtr error = GPU_ERROR(GpuErrorKind::Internal,
                                  absl::StrFormat("The GL back end has no storage for texture format %u.",
                                                  static_cast<uint32_t>(texture->format_code())),
                                  kCheckGlTextureFormat);
    ConsumeAndLogGpuError(error);
    storage.target = gl::TEXTURE_2D;
    return storage;
  }
  const GLsizei width = static_cast<GLsizei>(texture->width());
  // 1D textures are stored as 2D textures of height 1.
  const GLsizei height = static_cast<GLsizei>(texture->dimension() == WGPUTextureDimension_1D ? 1 : texture->height());
  const GLsizei levels = static_cast<GLsizei>(texture->mip_level_count());
  // The order of these tests matters. A 3D texture keeps its depth in depth_or_array_layers, so
  // one of depth 8 would pass for an eight-layer array if the array test came first. A texture
  // with a single layer becomes plain TEXTURE_2D, which is why the upload and copy code branches
  // on storage.target.
  if (texture->sample_count() > 1) {
    storage.target = gl::TEXTURE_2D_MULTISAMPLE;
    gl_.BindTexture(storage.target, storage.name);
    gl_.TexStorage2DMultisample(storage.target, static_cast<GLsizei>(texture->sample_count()), format.internal_format,
                                width, height, 1);
  } else if (texture->dimension() == WGPUTextureDimension_3D) {
    storage.target = gl::TEXTURE_3D;
    gl_.BindTexture(storage.target, storage.name);
    gl_.TexStorage3D(storage.target, levels, format.internal_format, width, height,
                     static_cast<GLsizei>(texture->depth_or_array_layers()));
  } else if (texture->depth_or_array_layers() > 1) {
    storage.target = gl::TEXTURE_2D_ARRAY;
    gl_.BindTexture(storage.target, storage.name);
    gl_.TexStorage3D(storage.target, levels, format.internal_format, width, height,
                     static_cast<GLsizei>(texture->depth_or_array_layers()));
  } else {
    storage.target = gl::TEXTURE_2D;
    gl_.BindTexture(storage.target, storage.name);
    gl_.TexStorage2D(storage.target, levels, format.internal_format, width, height);
  }
  // Multisample textures have no sampler parameters, and setting one on that target is a GL error.
  if (storage.target != gl::TEXTURE_2D_MULTISAMPLE) {
    gl_.TexParameteri(storage.target, gl::TEXTURE_MIN_FILTER, static_cast<GLint>(gl::NEAREST));
    gl_.TexParameteri(storage.target, gl::TEXTURE_MAG_FILTER, static_cast<GLint>(gl::NEAREST));
  }
  // The storage is already in textures_ with its target set, so a nested Texture() call for this
  // texture finds it instead of creating a second one.
  if (IsToggleEnabled(kToggleNonzeroClearResourcesOnCreation)) {
    GpuErrorPtr error = ClearGlTexture(*this, texture, texture->full_range(), GlClearValue::kNonZero);
    if (error) ConsumeAndLogGpuError(error);
  }
  return storage;
}

// Samplers that are not GlSampler objects carry no GL name of their own, so they share one of the
// two built in the constructor, picked by whether they filter.
GLuint GlDevice::SamplerName(GpuSampler* sampler) {
  if (auto* own = dynamic_cast<GlSampler*>(sampler)) return own->name();
  return sampler->IsFiltering() ? filtering_sampler_ : non_filtering_sampler_;
}

void GlDevice::EnsureBufferInitialized(GpuBuffer* buffer) {
  GlBufferStorage& storage = Buffer(buffer);
  if (storage.initialized) return;
  // Set before the size check, so an empty buffer is marked as well and is not looked at again.
  storage.initialized = true;
  if (buffer->size() == 0) return;
  std::vector<uint8_t> zeros(buffer->size(), 0);
  gl_.BindBuffer(gl::ARRAY_BUFFER, storage.name);
  gl_.BufferSubData(gl::ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(zeros.size()), zeros.data());
}

bool GlDevice::EnsureBufferInitializedAsDestination(GpuBuffer* buffer, uint64_t offset, uint64_t size) {
  GlBufferStorage& storage = Buffer(buffer);
  if (storage.initialized) return false;
  if (offset == 0 && size == buffer->size()) {
    // The write covers the whole buffer: nothing else needs zeroing first.
    storage.initialized = true;
    std::vector<uint8_t> zeros(buffer->size(), 0);
    gl_.BindBuffer(gl::ARRAY_BUFFER, storage.name);
    gl_.BufferSubData(gl::ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(zeros.size()), zeros.data());
    return true;
  }
  // A partial write, say 16 bytes at offset 0 of a 256-byte buffer, leaves 240 bytes that a later
  // read could see. The whole buffer is zeroed now, before the caller writes its part.
  EnsureBufferInitialized(buffer);
  return false;
}

GpuErrorPtr GlDevice::EnsureTextureInitialized(GpuTexture* texture, const GpuSubresourceRange& range) {
  if (texture->IsContentInitialized(range)) return nullptr;
  if (GpuErrorPtr error = ClearGlTexture(*this, texture, range, GlClearValue::kZero))
    return GPU_PASS_ERROR(std::move(error), kCheckGlEnsureTexture);
  return nullptr;
}

const GlLayoutBindings& GlDevice::LayoutBindings(GpuPipelineLayout* layout) {
  auto found = layouts_.find(layout);
  if (found != layouts_.end()) return found->second.bindings;
  LayoutEntry& entry = layouts_[layout];
  entry.layout = GpuRef<GpuPipelineLayout>(layout);
  entry.bindings = BuildGlLayoutBindings(*layout);
  return entry.bindings;
}

// Links on first use and returns the cached program afterwards. The caller gets a borrowed pointer
// that is valid while the table entry exists.
GpuErrorPtr GlDevice::ProgramFor(GpuPipelineBase* pipeline, GlProgramState*& out) {
  auto found = programs_.find(pipeline);
  if (found != programs_.end()) {
    out = found->second.state.get();
    return nullptr;
  }
  auto state = std::make_unique<GlProgramState>();
  if (GpuErrorPtr error = LinkGlProgram(*this, *pipeline, *state)) {
    // A failed link may leave some GL objects in the state, so they are destroyed here. Nothing is
    // cached and out is not touched, so the next call for this pipeline tries to link again.
    DestroyGlProgram(*this, *state);
    return GPU_PASS_ERROR(std::move(error), kCheckGlProgram);
  }
  ProgramEntry& entry = programs_[pipeline];
  entry.pipeline = GpuRef<GpuPipelineBase>(pipeline);
  entry.state = std::move(state);
  out = entry.state.get();
  return nullptr;
}

// Drops table entries whose core object is referenced by nothing but the table. It deletes GL
// names, so the context must be current. Programs go first: if erasing a pipeline gives up the
// last outside reference to a layout, buffer or texture, the loops below can collect that object
// in the same call.
void GlDevice::ReleaseUnusedObjects() {
  for (auto it = programs_.begin(); it != programs_.end();) {
    if (IsSoleOwner(it->second.pipeline.get())) {
      DestroyGlProgram(*this, *it->second.state);
      it = programs_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = layouts_.begin(); it != layouts_.end();)
    it = IsSoleOwner(it->second.layout.get()) ? layouts_.erase(it) : std::next(it);
  for (auto it = buffers_.begin(); it != buffers_.end();) {
    if (IsSoleOwner(it->second.buffer.get())) {
      gl_.DeleteBuffers(1, &it->second.name);
      it = buffers_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (IsSoleOwner(it->second.texture.get())) {
      gl_.DeleteTextures(1, &it->second.name);
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
}

// Empties the tables first, because their references to core objects in turn hold the device.
void DestroyGlDevice(GlDevice& device) {
  device.ReleaseGlObjects();
  DestroyGpuDevice(device);
}

// Halves each dimension per level and stops at 1, but array layers do not shrink. A 100 by 30 2D
// texture with 6 layers is 12 by 3 at level 3 and 3 by 1 at level 5, with 6 layers in both. In a
// 3D texture a depth of 6 becomes 1 at level 2. The level must be below 32 for the shifts to be
// defined.
WGPUExtent3D GlMipSize(const GpuTexture& texture, uint32_t level) {
  WGPUExtent3D size;
  size.width = std::max(1u, texture.width() >> level);
  size.height = texture.dimension() == WGPUTextureDimension_1D ? 1 : std::max(1u, texture.height() >> level);
  size.depthOrArrayLayers = texture.dimension() == WGPUTextureDimension_3D
                                ? std::max(1u, texture.depth_or_array_layers() >> level)
                                : texture.depth_or_array_layers();
  return size;
}

void UploadGlTextureRegion(GlDevice& device, GpuTexture* texture, uint32_t level, const WGPUOrigin3D& origin,
                           uint64_t offset, uint32_t bytes_per_row, uint32_t rows_per_image, const WGPUExtent3D& size) {
  GlProcTable& gl = device.gl();
  GlTextureStorage& storage = device.Texture(texture);
  const GlFormatRecord& format = device.GlFormat(texture->format_code());
  const GpuAspectInfo& block = texture->format().aspectInfo[0];
  gl.BindTexture(storage.target, storage.name);
  // The offset is passed as a pointer, which GL reads as a position inside the buffer bound to
  // PIXEL_UNPACK_BUFFER. That buffer is not bound here, so the caller must have done it.
  const auto* pixels = reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
  if (texture->format().isCompressed) {
    // Partial blocks at the edge count as whole ones. With 4 by 4 blocks a 10 by 6 region has 3
    // blocks across and 2 block rows.
    const uint32_t blocks_x = (size.width + block.blockWidth - 1) / block.blockWidth;
    const uint32_t blocks_y = (size.height + block.blockHeight - 1) / block.blockHeight;
    // Counted in block rows here; zero means that the images follow each other without a gap.
    const uint32_t image_rows = rows_per_image ? rows_per_image : blocks_y;
    for (uint32_t z = 0; z < size.depthOrArrayLayers; ++z) {
      for (uint32_t row = 0; row < blocks_y; ++row) {
        // Block rows are uploaded one by one, because bytes_per_row may include padding while the
        // compressed calls take packed data. With 256 bytes per row and 2 block rows per image,
        // row 1 of layer 1 starts (1 * 2 + 1) * 256 = 768 bytes after the offset.
        const uint64_t at = offset + (uint64_t{z} * image_rows + row) * bytes_per_row;
        const GLsizei bytes = static_cast<GLsizei>(blocks_x * block.blockByteSize);
        // The last block row may cover fewer texels than a full block: for a height of 6 and
        // blocks of 4, row 1 passes 6 - 4 = 2.
        const GLsizei height = static_cast<GLsizei>(std::min(block.blockHeight, size.height - row * block.blockHeight));
        const auto* data = reinterpret_cast<const void*>(static_cast<uintptr_t>(at));
        if (storage.target == gl::TEXTURE_2D) {
          gl.CompressedTexSubImage2D(storage.target, static_cast<GLint>(level), static_cast<GLint>(origin.x),
                                     static_cast<GLint>(origin.y + row * block.blockHeight),
                                     static_cast<GLsizei>(size.width), height, format.internal_format, bytes, data);
        } else {
          gl.CompressedTexSubImage3D(storage.target, static_cast<GLint>(level), static_cast<GLint>(origin.x),
                                     static_cast<GLint>(origin.y + row * block.blockHeight),
                                     static_cast<GLint>(origin.z + z), static_cast<GLsizei>(size.width), height, 1,
                                     format.internal_format, bytes, data);
        }
      }
    }
    return;
  }
  // The fallback to 1 keeps the division below from dividing by zero when the format reports no
  // block size.
  const uint32_t texel_bytes = block.blockByteSize ? block.blockByteSize : 1;
  gl.PixelStorei(gl::UNPACK_ALIGNMENT, 1);
  // GL wants the row length in texels, so 1024 bytes per row at 4 bytes per texel becomes 256.
  // Alignment is 1 so that GL adds no row padding of its own. A row length or image height of zero
  // makes GL use the size of the region.
  gl.PixelStorei(gl::UNPACK_ROW_LENGTH, static_cast<GLint>(bytes_per_row / texel_bytes));
  gl.PixelStorei(gl::UNPACK_IMAGE_HEIGHT, static_cast<GLint>(rows_per_image));
  if (storage.target == gl::TEXTURE_2D) {
    gl.TexSubImage2D(storage.target, static_cast<GLint>(level), static_cast<GLint>(origin.x),
                     static_cast<GLint>(origin.y), static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height),
                     format.format, format.type, pixels);
  } else {
    gl.TexSubImage3D(storage.target, static_cast<GLint>(level), static_cast<GLint>(origin.x),
                     static_cast<GLint>(origin.y), static_cast<GLint>(origin.z), static_cast<GLsizei>(size.width),
                     static_cast<GLsizei>(size.height), static_cast<GLsizei>(size.depthOrArrayLayers), format.format,
                     format.type, pixels);
  }
  // Unpack settings belong to the context and would skew later uploads, so GL's defaults are put
  // back.
  gl.PixelStorei(gl::UNPACK_ROW_LENGTH, 0);
  gl.PixelStorei(gl::UNPACK_IMAGE_HEIGHT, 0);
  gl.PixelStorei(gl::UNPACK_ALIGNMENT, 4);
}

void CopyGlImage(GlDevice& device, GpuTexture* source, uint32_t source_level, const WGPUOrigin3D& source_origin,
                 GpuTexture* destination, uint32_t destination_level, const WGPUOrigin3D& destination_origin,
                 uint8_t aspect, const WGPUExtent3D& size) {
  GlProcTable& gl = device.gl();
  GlTextureStorage& from = device.Texture(source);
  GlTextureStorage& to = device.Texture(destination);
  // Both the loaded entry point and the context version are checked before the direct copy is
  // used.
  if (gl.CopyImageSubData && (gl.IsAtLeastGLES(3, 2) || gl.IsAtLeastGL(4, 3))) {
    gl.CopyImageSubData(from.name, from.target, static_cast<GLint>(source_level), static_cast<GLint>(source_origin.x),
                        static_cast<GLint>(source_origin.y), static_cast<GLint>(source_origin.z), to.name, to.target,
                        static_cast<GLint>(destination_level), static_cast<GLint>(destination_origin.x),
                        static_cast<GLint>(destination_origin.y), static_cast<GLint>(destination_origin.z),
                        static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height),
                        static_cast<GLsizei>(size.depthOrArrayLayers));
    return;
  }
  // Without image copies: a blit per layer through two framebuffers.
  GLenum attachment = gl::COLOR_ATTACHMENT0;
  GLbitfield mask = gl::COLOR_BUFFER_BIT;
  if (aspect & kGpuAspectDepth) {
    attachment = (aspect & kGpuAspectStencil) ? gl::DEPTH_STENCIL_ATTACHMENT : gl::DEPTH_ATTACHMENT;
    mask = 0x0100 | ((aspect & kGpuAspectStencil) ? 0x0400 : 0);
  } else if (aspect & kGpuAspectStencil) {
    attachment = gl::STENCIL_ATTACHMENT;
    mask = 0x0400;
  }
  GLuint framebuffers[2] = {0, 0};
  gl.GenFramebuffers(2, framebuffers);
  gl.BindFramebuffer(gl::READ_FRAMEBUFFER, framebuffers[0]);
  gl.BindFramebuffer(gl::DRAW_FRAMEBUFFER, framebuffers[1]);
  // A blit is clipped by the scissor box of the draw framebuffer, so a box left from an earlier
  // pass could cut the copy short.
  gl.Disable(gl::SCISSOR_TEST);
  for (uint32_t layer = 0; layer < size.depthOrArrayLayers; ++layer) {
    if (from.target == gl::TEXTURE_2D) {
      gl.FramebufferTexture2D(gl::READ_FRAMEBUFFER, attachment, from.target, from.name, static_cast<GLint>(source_level));
    } else {
      // Array and 3D textures are attached one slice at a time: with an origin z of 2, layer 1
      // attaches slice 3. The same two framebuffers serve all layers, and each round replaces
      // their attachments.
      gl.FramebufferTextureLayer(gl::READ_FRAMEBUFFER, attachment, from.name, static_cast<GLint>(source_level),
                                 static_cast<GLint>(source_origin.z + layer));
    }
    if (to.target == gl::TEXTURE_2D) {
      gl.FramebufferTexture2D(gl::DRAW_FRAMEBUFFER, attachment, to.target, to.name,
                              static_cast<GLint>(destination_level));
    } else {
      gl.FramebufferTextureLayer(gl::DRAW_FRAMEBUFFER, attachment, to.name, static_cast<GLint>(destination_level),
                                 static_cast<GLint>(destination_origin.z + layer));
    }
    const GLint sx = static_cast<GLint>(source_origin.x);
    const GLint sy = static_cast<GLint>(source_origin.y);
    const GLint dx = static_cast<GLint>(destination_origin.x);
    const GLint dy = static_cast<GLint>(destination_origin.y);
    const GLint w = static_cast<GLint>(size.width);
    const GLint h = static_cast<GLint>(size.height);
    // Both rectangles have the same size, so nothing is scaled. NEAREST is also the one filter GL
    // accepts for depth and stencil blits.
    gl.BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, gl::NEAREST);
  }
  gl.Enable(gl::SCISSOR_TEST);
  gl.BindFramebuffer(gl::READ_FRAMEBUFFER, 0);
  gl.BindFramebuffer(gl::DRAW_FRAMEBUFFER, 0);
  gl.DeleteFramebuffers(2, framebuffers);
}

void WriteGlBuffer(GlDevice& device, GpuBuffer* buffer, uint64_t offset, const void* data, uint64_t size) {
  if (size == 0) return;
  // Must come before the write, as the zeroing would otherwise wipe out the new data.
  device.EnsureBufferInitializedAsDestination(buffer, offset, size);
  GlProcTable& gl = device.gl();
  // The call above binds nothing when the buffer was already initialized, so the buffer is bound
  // here in any case.
  gl.BindBuffer(gl::ARRAY_BUFFER, device.Buffer(buffer).name);
  gl.BufferSubData(gl::ARRAY_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
}

// Returns exactly size bytes. The result starts out zeroed and stays so if the mapping fails, so
// the caller gets zeros and no error.
std::vector<uint8_t> ReadGlBuffer(GlDevice& device, GpuBuffer* buffer, uint64_t offset, uint64_t size) {
  std::vector<uint8_t> out(size, 0);
  if (size == 0) return out;
  device.EnsureBufferInitialized(buffer);
  GlProcTable& gl = device.gl();
  gl.BindBuffer(gl::COPY_READ_BUFFER, device.Buffer(buffer).name);
  void* mapped = gl.MapBufferRange(gl::COPY_READ_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size),
                                   gl::MAP_READ_BIT);
  if (mapped) {
    std::memcpy(out.data(), mapped, size);
    gl.UnmapBuffer(gl::COPY_READ_BUFFER);
  }
  gl.BindBuffer(gl::COPY_READ_BUFFER, 0);
  return out;
}

// Stops at the first command buffer that fails: the ones after it are not replayed, and the
// cleanup of unused objects is left to a later submit that succeeds.
GpuErrorPtr SubmitGlCommandBuffers(GlDevice& device, std::span<GpuCommandBuffer* const> buffers) {
  if (GpuErrorPtr error = device.MakeCurrent()) return GPU_PASS_ERROR(std::move(error), kCheckGlSubmit);
  for (GpuCommandBuffer* buffer : buffers) {
    if (GpuErrorPtr error = ExecuteGlCommandBuffer(device, *buffer)) return GPU_PASS_ERROR(std::move(error), kCheckGlSubmit);
  }
  device.ReleaseUnusedObjects();
  return nullptr;
}

// This import and the fence import below have no GL implementation: they ignore the device and
// return an Internal error on every call.
GpuErrorPtr GlImportSharedTextureMemory(GlDevice&) {
  return GPU_ERROR(GpuErrorKind::Internal, std::string(kUnimplementedPrefix) + kGlNoSharedTextureMemoryText,
                   kCheckGlUnsupportedA);
}

GpuErrorPtr GlImportSharedFence(GlDevice&) {
  return GPU_ERROR(GpuErrorKind::Internal, std::string(kUnimplementedPrefix) + kGlNoSharedFenceText,
                   kCheckGlUnsupportedB);
}

}  // namespace webgpu
