// Command buffer replay on the GL context: the loop over the recorded stream with buffer writes,
// clears and the four copies, lazy zero-initialisation before each pass, and the render and compute
// pass executors with the draw-command executor, the bind-group tracker and the pipeline state that
// persists across pipeline changes.
#ifndef BRONTILE_WEBGPU_OPENGL_GL_COMMANDS_H_
#define BRONTILE_WEBGPU_OPENGL_GL_COMMANDS_H_

#include <array>
#include <cstdint>
#include <vector>

#include "webgpu/core/command_encoder.h"
#include "webgpu/core/commands.h"
#include "webgpu/opengl/gl_device.h"
#include "webgpu/opengl/gl_program.h"

namespace webgpu {

// Fixed texts after "Unimplemented: ".
inline constexpr char kGlUnknownCommandText[] = "commands of this kind on GL.";
inline constexpr char kGlOcclusionQueryText[] = "occlusion queries in GL renderpass";
inline constexpr char kGlPixelLocalStorageText[] = "pixel local storage in GL passes";
static_assert(sizeof(kGlUnknownCommandText) - 1 == 28);
static_assert(sizeof(kGlOcclusionQueryText) - 1 == 34);
static_assert(sizeof(kGlPixelLocalStorageText) - 1 == 32);

// Records bind groups as they are set and applies them before a draw or dispatch.
class GlBindGroupTracker {
 public:
  void OnSetPipeline(GpuPipelineLayout* layout, GlProgramState* program);
  void OnSetBindGroup(uint32_t index, GpuBindGroup* group, const uint32_t* offsets, uint32_t count);
  GpuErrorPtr Apply(GlDevice& device);

 private:
  GpuPipelineLayout* layout_ = nullptr;
  GlProgramState* program_ = nullptr;
  std::array<GpuBindGroup*, kGpuMaxBindGroups> groups_{};
  std::array<std::vector<uint32_t>, kGpuMaxBindGroups> offsets_;
  bool dirty_ = true;
};

// The state that lives across pipeline changes within a pass: the stencil reference and what it
// is combined with.
class GlPersistentPipelineState {
 public:
  void Reset() {
    reference_ = 0;
    has_stencil_ = false;
  }
  void SetStencilReference(GlProcTable& gl, uint32_t reference);
  void SetStencilFuncs(GlProcTable& gl, GLenum front, GLenum back, GLuint read_mask);

 private:
  void Apply(GlProcTable& gl);
  uint32_t reference_ = 0;
  bool has_stencil_ = false;
  GLenum front_ = 0x0207;
  GLenum back_ = 0x0207;
  GLuint read_mask_ = 0xFF;
};

struct GlRenderState {
  GlDevice* device = nullptr;
  GlBindGroupTracker bind_groups;
  GlPersistentPipelineState persistent;
  GpuRenderPipeline* pipeline = nullptr;
  GlProgramState* program = nullptr;
  struct VertexBuffer {
    GpuBuffer* buffer = nullptr;
    uint64_t offset = 0;
  };
  std::array<VertexBuffer, 8> vertex_buffers{};
  bool vertex_buffers_dirty = true;
  // The first instance the bound index-offset uniform holds (none bound since the pipeline changed).
  bool index_offsets_bound = false;
  uint32_t index_offsets_first_instance = 0;
  GpuBuffer* index_buffer = nullptr;
  WGPUIndexFormat index_format = WGPUIndexFormat_Undefined;
  uint64_t index_offset = 0;
};

// One drawing-level command (pipeline, bind group, vertex and index buffers, draws, markers).
GpuErrorPtr ExecuteGlDrawCommand(GlRenderState& state, GpuCommandStream& stream, uint32_t id);

GpuErrorPtr LazyClearSyncScope(GlDevice& device, const GpuSyncScopeUsage& scope);
GpuErrorPtr ExecuteGlCommandBuffer(GlDevice& device, GpuCommandBuffer& buffer);
GpuErrorPtr ExecuteGlRenderPass(GlDevice& device, GpuCommandStream& stream, const BeginRenderPassCmd& begin);
GpuErrorPtr ExecuteGlComputePass(GlDevice& device, GpuCommandStream& stream);

enum GlCommandCheck : int32_t {
  kCheckGlReplayComputePass = 6171,
  kCheckGlReplayRenderPass = 6172,
  kCheckGlReplayUnknown = 6173,
  kCheckGlCopyToTexture = 6174,
  kCheckGlCopyToBuffer = 6175,
  kCheckGlCopyTextures = 6176,
  kCheckGlLazyClear = 6177,
  kCheckGlPassUnknown = 6178,
  kCheckGlDrawPipeline = 6179,
  kCheckGlDispatchPipeline = 6180,
  kCheckGlStencilCopy = 6181,
  kCheckGlBindGroups = 6182,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_OPENGL_GL_COMMANDS_H_
