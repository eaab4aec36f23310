// Clearing a texture's subresources for lazy initialisation: GL clears through a temporary
// framebuffer, glClearTexSubImage on desktop GL 4.4, or an upload from a staging buffer for formats
// nothing renders to. Zero clears mark the range initialised; non-zero clears (a device told to
// clear to non-zero) write ones and mark nothing.
#ifndef BRONTILE_WEBGPU_OPENGL_GL_TEXTURE_CLEAR_H_
#define BRONTILE_WEBGPU_OPENGL_GL_TEXTURE_CLEAR_H_

#include "webgpu/core/texture.h"
#include "webgpu/opengl/gl_device.h"

namespace webgpu {

enum class GlClearValue : uint32_t { kZero = 0, kNonZero = 1 };

// The staging layout of a non-renderable format's clear: rows padded to 4 bytes.
struct GlStagingLayout {
  uint32_t bytes_per_row = 0;
  uint32_t rows = 0;
  uint64_t size = 0;
};
GlStagingLayout ComputeGlClearStagingLayout(const GpuTexture& texture, const GpuSubresourceRange& range);

GpuErrorPtr ClearGlTexture(GlDevice& device, GpuTexture* texture, const GpuSubresourceRange& range, GlClearValue value);

enum GlClearCheck : int32_t {
  kCheckGlClearStaging = 6161,
  kCheckGlClearUnmap = 6162,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_OPENGL_GL_TEXTURE_CLEAR_H_
