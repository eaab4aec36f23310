/*
 * Fills a range of a texture's subresources with zero or with a nonzero value, by a route chosen
 * from the format. Renderable depth and stencil formats are cleared through a framebuffer,
 * renderable color formats by a direct texture clear or a framebuffer, and the rest by uploading a
 * filled staging buffer. A zero clear skips subresources already marked initialized and marks the
 * range when done; a nonzero clear overwrites everything and leaves the marks alone. GL state is
 * changed directly: the framebuffer routes leave draw framebuffer 0 bound and the scissor test
 * enabled.
 */
#include "webgpu/opengl/gl_texture_clear.h"

#include <cstring>

#include "webgpu/opengl/gl_enums.h"

namespace webgpu {
namespace {

// All eight stencil bits, or none for a format without stencil.
uint8_t StencilMaskOf(const GpuTexture& texture) { return (texture.format().aspects & kGpuAspectStencil) ? 0xFF : 0; }

// Asks about exactly one layer and one level of one aspect.
bool SubresourceInitialized(const GpuTexture& texture, uint8_t aspect, uint32_t layer, uint32_t level) {
  return texture.IsContentInitialized({aspect, layer, 1, level, 1});
}

// Attaches to the framebuffer bound for drawing. Plain 2D targets have no layers, so `layer` is
// ignored for them; for other targets it picks the array layer or, in a 3D texture, the depth
// slice.
void AttachLevelLayer(GlProcTable& gl, const GlTextureStorage& storage, const GpuTexture& texture, GLenum attachment,
                      uint32_t level, uint32_t layer) {
  if (storage.target == gl::TEXTURE_2D || storage.target == gl::TEXTURE_2D_MULTISAMPLE) {
    gl.FramebufferTexture2D(gl::DRAW_FRAMEBUFFER, attachment, storage.target, storage.name, static_cast<GLint>(level));
  } else {
    gl.FramebufferTextureLayer(gl::DRAW_FRAMEBUFFER, attachment, storage.name, static_cast<GLint>(level),
                               static_cast<GLint>(layer));
  }
  (void)texture;
}

}  // namespace

// Sized for the range's base level, the largest one, so the same buffer also serves the smaller
// levels. Example: 5 by 4 texels of 2 bytes with 3 layers give rows of 10 bytes padded to 12, 4
// rows per image, and 3 * 4 * 12 = 144 bytes. A block dimension of 0 counts as 1.
GlStagingLayout ComputeGlClearStagingLayout(const GpuTexture& texture, const GpuSubresourceRange& range) {
  const GpuAspectInfo& block = texture.format().aspectInfo[0];
  const WGPUExtent3D base = GlMipSize(texture, range.base_mip_level);
  const uint32_t block_width = block.blockWidth ? block.blockWidth : 1;
  const uint32_t block_height = block.blockHeight ? block.blockHeight : 1;
  GlStagingLayout layout;
  const uint32_t row_bytes = ((base.width + block_width - 1) / block_width) * block.blockByteSize;
  layout.bytes_per_row = (row_bytes + 3) / 4 * 4;
  layout.rows = (base.height + block_height - 1) / block_height;
  const uint32_t images = texture.dimension() == WGPUTextureDimension_3D ? base.depthOrArrayLayers : range.layer_count;
  // Widened to 64 bits before the first multiplication, so a large texture doesn't wrap at 32
  // bits.
  layout.size = uint64_t{images} * layout.rows * layout.bytes_per_row;
  return layout;
}

GpuErrorPtr ClearGlTexture(GlDevice& device, GpuTexture* texture, const GpuSubresourceRange& range, GlClearValue value) {
  const GpuFormatRecord& format = texture->format();
  // Compressed formats return success with nothing written, marked or counted.
  if (format.isCompressed) return nullptr;
  GlProcTable& gl = device.gl();
  GlTextureStorage& storage = device.Texture(texture);
  const bool zero = value == GlClearValue::kZero;
  const uint32_t single_layer = texture->array_layer_count() == 1 && texture->dimension() != WGPUTextureDimension_3D;

  if (format.isRenderable && (range.aspects & (kGpuAspectDepth | kGpuAspectStencil))) {
    const float depth = zero ? 0.0f : 1.0f;
    const GLint stencil = zero ? 0 : 1;
    // Framebuffer clears obey the write masks, so a mask left off by an earlier draw would make
    // the clear do nothing. The masks are not put back afterwards.
    if (range.aspects & kGpuAspectDepth) gl.DepthMask(1);
    if (range.aspects & kGpuAspectStencil) gl.StencilMask(StencilMaskOf(*texture));
    GLuint framebuffer = 0;
    gl.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(gl::DRAW_FRAMEBUFFER, framebuffer);
    // Clears also obey the scissor, which would limit them to its rectangle.
    gl.Disable(gl::SCISSOR_TEST);
    const bool both = (range.aspects & kGpuAspectDepth) && (range.aspects & kGpuAspectStencil);
    // With only one aspect in the range, only that one is attached, so the other aspect of a
    // combined format can't be touched.
    const GLenum attachment = both ? gl::DEPTH_STENCIL_ATTACHMENT
                              : (range.aspects & kGpuAspectDepth) ? gl::DEPTH_ATTACHMENT
                                                                  : gl::STENCIL_ATTACHMENT;
    if (texture->dimension() != WGPUTextureDimension_3D) {
      for (uint32_t level = range.base_mip_level; level < range.base_mip_level + range.level_count; ++level) {
        // A texture with a single layer is cleared at layer 0, whatever layer the range names.
        const uint32_t first = single_layer ? 0 : range.base_array_layer;
        const uint32_t count = single_layer ? 1 : range.layer_count;
        for (uint32_t layer = first; layer < first + count; ++layer) {
          // Each aspect is tested on its own. If depth is already initialized and stencil is not,
          // a zero clear writes stencil alone and the depth contents survive, even with both
          // attached.
          bool clear_depth = (range.aspects & kGpuAspectDepth) &&
                             (!zero || !SubresourceInitialized(*texture, kGpuAspectDepth, layer, level));
          bool clear_stencil = (range.aspects & kGpuAspectStencil) &&
                               (!zero || !SubresourceInitialized(*texture, kGpuAspectStencil, layer, level));
          if (!clear_depth && !clear_stencil) continue;
          AttachLevelLayer(gl, storage, *texture, attachment, level, layer);
          if (clear_depth && clear_stencil) {
            gl.ClearBufferfi(gl::DEPTH_STENCIL, 0, depth, stencil);
          } else if (clear_depth) {
            gl.ClearBufferfv(gl::DEPTH, 0, &depth);
          } else {
            gl.ClearBufferiv(gl::STENCIL, 0, &stencil);
          }
        }
      }
    }
    // Turned on without regard to what it was before; the code around this must treat enabled as
    // the normal state.
    gl.Enable(gl::SCISSOR_TEST);
    gl.BindFramebuffer(gl::DRAW_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &framebuffer);
  } else if (format.isRenderable) {
    // GL wants the clear value in the format's own component type, so the value exists as floats,
    // signed and unsigned integers, and the type picks which one is used. Anything neither Float
    // nor Sint is cleared as unsigned.
    const GpuComponentType component = format.aspectInfo[0].componentType;
    const GlFormatRecord& gl_format = device.GlFormat(texture->format_code());
    const float float_value[4] = {zero ? 0.0f : 1.0f, zero ? 0.0f : 1.0f, zero ? 0.0f : 1.0f, zero ? 0.0f : 1.0f};
    const GLint int_value[4] = {zero ? 0 : 1, zero ? 0 : 1, zero ? 0 : 1, zero ? 0 : 1};
    const GLuint uint_value[4] = {zero ? 0u : 1u, zero ? 0u : 1u, zero ? 0u : 1u, zero ? 0u : 1u};
    const void* texel = component == GpuComponentType::Float  ? static_cast<const void*>(float_value)
                        : component == GpuComponentType::Sint ? static_cast<const void*>(int_value)
                                                              : static_cast<const void*>(uint_value);
    for (uint32_t level = range.base_mip_level; level < range.base_mip_level + range.level_count; ++level) {
      const WGPUExtent3D size = GlMipSize(*texture, level);
      const bool is_3d = texture->dimension() == WGPUTextureDimension_3D;
      for (uint32_t layer = range.base_array_layer; layer < range.base_array_layer + range.layer_count; ++layer) {
        if (zero && SubresourceInitialized(*texture, kGpuAspectColor, layer, level)) continue;
        // Needs no framebuffer and ignores scissor and masks. Both the version and the loaded
        // entry point are checked before it is used.
        if (gl.IsAtLeastGL(4, 4) && gl.ClearTexSubImage) {
          // The value is given in the format's pixel format: floats, or 32-bit integers.
          const GLenum type = component == GpuComponentType::Float  ? gl::FLOAT
                              : component == GpuComponentType::Sint ? gl::INT
                                                                    : gl::UNSIGNED_INT;
          // A 3D texture is cleared in one call from slice 0 through its depth at this level; an
          // array layer is addressed as the z offset with a depth of 1.
          gl.ClearTexSubImage(storage.name, static_cast<GLint>(level), 0, 0, is_3d ? 0 : static_cast<GLint>(layer),
                              static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height),
                              is_3d ? static_cast<GLsizei>(size.depthOrArrayLayers) : 1, gl_format.format, type, texel);
          continue;
        }
        GLuint framebuffer = 0;
        gl.GenFramebuffers(1, &framebuffer);
        gl.BindFramebuffer(gl::DRAW_FRAMEBUFFER, framebuffer);
        const GLenum draw_buffer = gl::COLOR_ATTACHMENT0;
        // The buffer index 0 in the clears below means the first entry of this list, here color
        // attachment 0.
        gl.DrawBuffers(1, &draw_buffer);
        gl.Disable(gl::SCISSOR_TEST);
        // A channel masked off by earlier work would otherwise keep its old contents.
        gl.ColorMask(1, 1, 1, 1);
        // A framebuffer attachment takes one slice at a time, so a 3D level is attached and
        // cleared once per slice.
        const uint32_t slices = is_3d ? size.depthOrArrayLayers : 1;
        for (uint32_t slice = 0; slice < slices; ++slice) {
          const uint32_t attach_layer = is_3d ? slice : layer;
          AttachLevelLayer(gl, storage, *texture, gl::COLOR_ATTACHMENT0, level, attach_layer);
          if (component == GpuComponentType::Float) {
            gl.ClearBufferfv(gl::COLOR, 0, float_value);
          } else if (component == GpuComponentType::Sint) {
            gl.ClearBufferiv(gl::COLOR, 0, int_value);
          } else {
            gl.ClearBufferuiv(gl::COLOR, 0, uint_value);
          }
        }
        gl.Enable(gl::SCISSOR_TEST);
        gl.DeleteFramebuffers(1, &framebuffer);
        gl.BindFramebuffer(gl::DRAW_FRAMEBUFFER, 0);
      }
    }
  } else {
    const GlStagingLayout layout = ComputeGlClearStagingLayout(*texture, range);
    WGPUBufferDescriptor descriptor{};
    descriptor.usage = WGPUBufferUsage_CopySrc;
    descriptor.size = layout.size;
    // Mapped from creation so that the fill can be written by the CPU without a separate map step.
    descriptor.mappedAtCreation = 1;
    GpuRef<GpuBuffer> staging;
    if (GpuErrorPtr error = DeviceCreateBuffer(&device, descriptor, staging))
      return GPU_PASS_ERROR(std::move(error), kCheckGlClearStaging);
    uint8_t* mapped = staging->GetMappedPointer();
    if (!mapped) return GPU_ERROR(GpuErrorKind::OutOfMemory, "The staging buffer has no mapping", kCheckGlClearUnmap);
    // A nonzero clear sets each byte to 1, not each texel: a 2-byte texel reads back as 0x0101, or
    // 257. This must come before the storage is fetched, which takes the bytes over.
    std::memset(mapped, zero ? 0 : 1, layout.size);
    GlBufferStorage& staging_storage = device.Buffer(staging.get());  // takes the bytes over
    // While a buffer is bound here, GL reads upload data from it and takes the data pointer as an
    // offset into it.
    gl.BindBuffer(gl::PIXEL_UNPACK_BUFFER, staging_storage.name);
    const GpuAspectInfo& block = format.aspectInfo[0];
    for (uint32_t level = range.base_mip_level; level < range.base_mip_level + range.level_count; ++level) {
      WGPUExtent3D size = GlMipSize(*texture, level);
      const bool is_3d = texture->dimension() == WGPUTextureDimension_3D;
      for (uint32_t layer = range.base_array_layer; layer < range.base_array_layer + range.layer_count; ++layer) {
        if (zero && SubresourceInitialized(*texture, kGpuAspectColor, layer, level)) continue;
        WGPUExtent3D copy = size;
        if (!is_3d) copy.depthOrArrayLayers = 1;
        // Each upload starts at offset 0, since all the bytes are equal and any image can be read
        // from the same place. Smaller levels keep the base level's row pitch and read only the
        // front of each row. The row count is turned from blocks back into texels.
        UploadGlTextureRegion(device, texture, level, {0, 0, is_3d ? 0 : layer}, 0, layout.bytes_per_row,
                              layout.rows * (block.blockHeight ? block.blockHeight : 1), copy);
      }
    }
    // Left bound, it would make later uploads from client memory treat their pointers as offsets.
    gl.BindBuffer(gl::PIXEL_UNPACK_BUFFER, 0);
  }

  // Comes after all the writes, so a staging failure, which returns earlier, leaves the range
  // unmarked and a later zero clear still does the work.
  if (zero) {
    texture->SetContentInitialized(range, true);
    device.CountLazyClear();
  }
  // Advances for both clear values, even if each subresource was skipped.
  ++storage.generation;
  return nullptr;
}

}  // namespace webgpu
