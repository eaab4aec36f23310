/*
 * Replays recorded command streams as GL calls. ExecuteGlCommandBuffer walks a buffer's top level,
 * makes the copies itself and hands passes to ExecuteGlRenderPass or ExecuteGlComputePass, which
 * read the same stream on to the end of the pass. What a pass or copy uses is zeroed first where
 * nothing has written it yet, as GL leaves new storage undefined. Bind groups and vertex buffers
 * are only noted when set and reach GL at the next draw or dispatch. Each command must be read off
 * the stream in full, or the next one is misread.
 */
#include "webgpu/opengl/gl_commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/logging.h"
#include "webgpu/core/internal_operations.h"
#include "webgpu/opengl/gl_enums.h"
#include "webgpu/opengl/gl_texture_clear.h"

namespace webgpu {
namespace {

// LazyClearSyncScope masks this usage bit out, because a render pass deals with uninitialised
// attachments through its load operations.
constexpr uint32_t kRenderAttachmentUsage = 0x10;

GpuErrorPtr Unimplemented(const char* text, int32_t check) {
  return GPU_ERROR(GpuErrorKind::Internal, std::string(kUnimplementedPrefix) + text, check);
}

GLenum StencilOp(WGPUStencilOperation op) {
  switch (op) {
    case WGPUStencilOperation_Zero: return 0;
    case WGPUStencilOperation_Replace: return 0x1E01;
    case WGPUStencilOperation_Invert: return 0x150A;
    case WGPUStencilOperation_IncrementClamp: return 0x1E02;
    case WGPUStencilOperation_DecrementClamp: return 0x1E03;
    case WGPUStencilOperation_IncrementWrap: return 0x8507;
    case WGPUStencilOperation_DecrementWrap: return 0x8508;
    default: return gl::KEEP;
  }
}

GLenum BlendFactor(WGPUBlendFactor factor) {
  switch (factor) {
    case WGPUBlendFactor_Zero: return 0;
    case WGPUBlendFactor_One: return 1;
    case WGPUBlendFactor_Src: return 0x0300;
    case WGPUBlendFactor_OneMinusSrc: return 0x0301;
    case WGPUBlendFactor_SrcAlpha: return 0x0302;
    case WGPUBlendFactor_OneMinusSrcAlpha: return 0x0303;
    case WGPUBlendFactor_Dst: return 0x0306;
    case WGPUBlendFactor_OneMinusDst: return 0x0307;
    case WGPUBlendFactor_DstAlpha: return 0x0304;
    case WGPUBlendFactor_OneMinusDstAlpha: return 0x0305;
    case WGPUBlendFactor_SrcAlphaSaturated: return 0x0308;
    case WGPUBlendFactor_Constant: return 0x8001;
    case WGPUBlendFactor_OneMinusConstant: return 0x8002;
    default: return 1;
  }
}

GLenum BlendOperation(WGPUBlendOperation op) {
  switch (op) {
    case WGPUBlendOperation_Subtract: return 0x800A;
    case WGPUBlendOperation_ReverseSubtract: return 0x800B;
    case WGPUBlendOperation_Min: return 0x8007;
    case WGPUBlendOperation_Max: return 0x8008;
    default: return gl::FUNC_ADD;
  }
}

GLenum Topology(WGPUPrimitiveTopology topology) {
  switch (topology) {
    case WGPUPrimitiveTopology_PointList: return gl::POINTS;
    case WGPUPrimitiveTopology_LineList: return gl::LINES;
    case WGPUPrimitiveTopology_LineStrip: return gl::LINE_STRIP;
    case WGPUPrimitiveTopology_TriangleStrip: return gl::TRIANGLE_STRIP;
    default: return gl::TRIANGLES;
  }
}

// GL type, normalisation and integer-ness of a vertex format.
struct GlVertexFormat {
  GLenum type;
  bool normalized;
  // Set for formats the shader reads as integers. They go through VertexAttribIPointer, as
  // VertexAttribPointer would convert them to float.
  bool integer;
};
// The component count is not given here: ApplyVertexBuffers takes it from VertexFormatTraits, so
// several format numbers can share a row. No row sets both normalized and integer. A format
// without a case reads as plain floats.
GlVertexFormat VertexFormat(uint32_t format) {
  switch (format) {
    case 1: case 2: return {gl::UNSIGNED_BYTE, false, true};
    case 3: case 4: return {gl::BYTE, false, true};
    case 5: case 6: return {gl::UNSIGNED_BYTE, true, false};
    case 7: case 8: return {gl::BYTE, true, false};
    case 9: case 10: return {gl::UNSIGNED_SHORT, false, true};
    case 11: case 12: return {gl::SHORT, false, true};
    case 13: case 14: return {gl::UNSIGNED_SHORT, true, false};
    case 15: case 16: return {gl::SHORT, true, false};
    case 17: case 18: return {gl::HALF_FLOAT, false, false};
    case 19: case 20: case 21: case 22: return {gl::FLOAT, false, false};
    case 23: case 24: case 25: case 26: return {gl::UNSIGNED_INT, false, true};
    case 27: case 28: case 29: case 30: return {gl::INT, false, true};
    case 31: return {gl::UNSIGNED_INT_2_10_10_10_REV, true, false};
    default: return {gl::FLOAT, false, false};
  }
}

// Attaches the first level and layer of a view, and no others, to the framebuffer already bound to
// `target`. A plain or multisampled 2D texture has no layer to choose; other targets need the call
// that takes one.
GlTextureStorage& BindViewToAttachment(GlDevice& device, GLenum target, GLenum attachment, GpuTextureView* view) {
  GlProcTable& gl = device.gl();
  GlTextureStorage& storage = device.Texture(view->texture());
  if (storage.target == gl::TEXTURE_2D || storage.target == gl::TEXTURE_2D_MULTISAMPLE) {
    gl.FramebufferTexture2D(target, attachment, storage.target, storage.name, static_cast<GLint>(view->base_mip_level()));
  } else {
    gl.FramebufferTextureLayer(target, attachment, storage.name, static_cast<GLint>(view->base_mip_level()),
                               static_cast<GLint>(view->base_array_layer()));
  }
  return storage;
}

// Anything without the depth bit counts as stencil, so the caller must pass at least one of the
// two aspects.
GLenum DepthStencilAttachmentPoint(uint8_t aspects) {
  const bool depth = aspects & kGpuAspectDepth;
  const bool stencil = aspects & kGpuAspectStencil;
  if (depth && stencil) return gl::DEPTH_STENCIL_ATTACHMENT;
  return depth ? gl::DEPTH_ATTACHMENT : gl::STENCIL_ATTACHMENT;
}

// The render pipeline's fixed-function state and program.
GpuErrorPtr ApplyRenderPipeline(GlRenderState& state, GpuRenderPipeline* pipeline) {
  GlDevice& device = *state.device;
  GlProcTable& gl = device.gl();
  GlProgramState* program = nullptr;
  // The program is fetched before `state` changes, so on failure the state still describes the
  // last pipeline.
  if (GpuErrorPtr error = device.ProgramFor(pipeline, program)) return GPU_PASS_ERROR(std::move(error), kCheckGlDrawPipeline);
  gl.UseProgram(program->program);
  state.pipeline = pipeline;
  state.program = program;
  state.bind_groups.OnSetPipeline(pipeline->layout(), program);
  // The attribute layout belongs to the pipeline, so buffers that stay set still need new
  // attribute pointers.
  state.vertex_buffers_dirty = true;
  // The binding of the index offsets is counted from the program's own numbers, so one made for
  // the last program does not carry over.
  state.index_offsets_bound = false;

  // The vertex stage's y is flipped to match GL's window origin, which flips the winding too.
  gl.FrontFace(pipeline->front_face() == WGPUFrontFace_CCW ? gl::CW : gl::CCW);
  if (pipeline->cull_mode() == WGPUCullMode_None) {
    gl.Disable(gl::CULL_FACE);
  } else {
    gl.Enable(gl::CULL_FACE);
    gl.CullFace(pipeline->cull_mode() == WGPUCullMode_Front ? gl::FRONT : gl::BACK);
  }

  if (pipeline->has_depth_stencil()) {
    const WGPUDepthStencilState& ds = pipeline->depth_stencil();
    // GL writes depth only while DEPTH_TEST is on, so a compare of Always together with depth
    // writes still enables the test. It goes off only for Always or Undefined without writes.
    const bool depth_test = ds.depthCompare != WGPUCompareFunction_Always && ds.depthCompare != WGPUCompareFunction_Undefined;
    if (depth_test || ds.depthWriteEnabled) {
      gl.Enable(gl::DEPTH_TEST);
      gl.DepthFunc(gl::CompareFunction(ds.depthCompare));
    } else {
      gl.Disable(gl::DEPTH_TEST);
    }
    gl.DepthMask(ds.depthWriteEnabled ? 1 : 0);
    // The test may stay off only when it could neither reject nor change anything: both faces
    // compare with Always and keep the value on every outcome. Always with a pass operation of
    // Replace needs it on, since GL writes no stencil while the test is disabled.
    const bool stencil_test = ds.stencilFront.compare != WGPUCompareFunction_Always ||
                              ds.stencilBack.compare != WGPUCompareFunction_Always ||
                              ds.stencilFront.passOp != WGPUStencilOperation_Keep ||
                              ds.stencilBack.passOp != WGPUStencilOperation_Keep ||
                              ds.stencilFront.failOp != WGPUStencilOperation_Keep ||
                              ds.stencilBack.failOp != WGPUStencilOperation_Keep ||
                              ds.stencilFront.depthFailOp != WGPUStencilOperation_Keep ||
                              ds.stencilBack.depthFailOp != WGPUStencilOperation_Keep;
    if (stencil_test) {
      gl.Enable(gl::STENCIL_TEST);
    } else {
      gl.Disable(gl::STENCIL_TEST);
    }
    // The winding is flipped: WebGPU's front faces are GL's back faces' order, so swap the sides
    // back through FrontFace above; the faces here are WebGPU's.
    gl.StencilOpSeparate(gl::FRONT, StencilOp(ds.stencilFront.failOp), StencilOp(ds.stencilFront.depthFailOp),
                         StencilOp(ds.stencilFront.passOp));
    gl.StencilOpSeparate(gl::BACK, StencilOp(ds.stencilBack.failOp), StencilOp(ds.stencilBack.depthFailOp),
                         StencilOp(ds.stencilBack.passOp));
    gl.StencilMask(ds.stencilWriteMask);
    // The compare functions go through the persistent state because GL takes them in one call with
    // the reference value, which WebGPU sets by a separate command.
    state.persistent.SetStencilFuncs(gl, gl::CompareFunction(ds.stencilFront.compare),
                                     gl::CompareFunction(ds.stencilBack.compare), ds.stencilReadMask);
    if (ds.depthBias != 0 || ds.depthBiasSlopeScale != 0) {
      gl.Enable(gl::POLYGON_OFFSET_FILL);
      gl.PolygonOffset(ds.depthBiasSlopeScale, static_cast<float>(ds.depthBias));
    } else {
      gl.Disable(gl::POLYGON_OFFSET_FILL);
    }
  } else {
    // GL state outlives pipelines and passes, so a pipeline without depth-stencil state must
    // switch off what an earlier one may have enabled.
    gl.Disable(gl::DEPTH_TEST);
    gl.Disable(gl::STENCIL_TEST);
    gl.Disable(gl::POLYGON_OFFSET_FILL);
  }

  const std::vector<GpuColorTargetInfo>& targets = pipeline->color_targets();
  const bool indexed = gl.BlendFuncSeparatei && gl.ColorMaski && (gl.IsAtLeastGLES(3, 2) || gl.IsAtLeastGL(4, 0));
  bool any_blend = false;
  for (size_t i = 0; i < targets.size(); ++i) {
    const GpuColorTargetInfo& target = targets[i];
    // A gap keeps its index: targets 0 and 2 stay draw buffers 0 and 2, as the render pass sets
    // them up.
    if (target.format == WGPUTextureFormat_Undefined) continue;
    // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha: a mask of 9 writes red and alpha
    // only.
    const uint32_t mask = target.write_mask;
    if (indexed) {
      gl.ColorMaski(static_cast<GLuint>(i), (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
    } else if (i == 0) {
      gl.ColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
    }
    if (target.has_blend) {
      any_blend = true;
      const WGPUBlendState& blend = target.blend;
      if (indexed) {
        gl.BlendEquationSeparatei(static_cast<GLuint>(i), BlendOperation(blend.color.operation),
                                  BlendOperation(blend.alpha.operation));
        gl.BlendFuncSeparatei(static_cast<GLuint>(i), BlendFactor(blend.color.srcFactor),
                              BlendFactor(blend.color.dstFactor), BlendFactor(blend.alpha.srcFactor),
                              BlendFactor(blend.alpha.dstFactor));
      } else {
        gl.BlendEquationSeparate(BlendOperation(blend.color.operation), BlendOperation(blend.alpha.operation));
        gl.BlendFuncSeparate(BlendFactor(blend.color.srcFactor), BlendFactor(blend.color.dstFactor),
                             BlendFactor(blend.alpha.srcFactor), BlendFactor(blend.alpha.dstFactor));
      }
    }
  }
  if (any_blend) {
    gl.Enable(gl::BLEND);
  } else {
    gl.Disable(gl::BLEND);
  }
  if (pipeline->alpha_to_coverage()) {
    gl.Enable(gl::SAMPLE_ALPHA_TO_COVERAGE);
  } else {
    gl.Disable(gl::SAMPLE_ALPHA_TO_COVERAGE);
  }
  // An all-ones mask drops no sample, so SAMPLE_MASK can stay off. Word 0 covers samples 0 to 31,
  // which is all a 32-bit mask can describe.
  if (pipeline->sample_mask() != 0xFFFFFFFFu && gl.SampleMaski) {
    gl.Enable(gl::SAMPLE_MASK);
    gl.SampleMaski(0, pipeline->sample_mask());
  } else {
    gl.Disable(gl::SAMPLE_MASK);
  }
  return nullptr;
}

// Entry points the getter may hand out as stubs: used only where the version or an extension has them.
bool HasBaseInstance(const GlProcTable& gl) {
  return gl.IsAtLeastGL(4, 2) || HasGlExtension(gl, "GL_EXT_base_instance");
}
bool HasBaseVertex(const GlProcTable& gl) {
  return gl.IsAtLeastGL(3, 2) || gl.IsAtLeastGLES(3, 2) || HasGlExtension(gl, "GL_EXT_draw_elements_base_vertex");
}

// Hands the first instance to a program that asks for it. The binding stays in place between draws
// and is made again only for a new pipeline or another value: draws with first instances 0, 0 and
// 4 bind twice. A pipeline must be set before, as state.program is read without a test.
void ApplyIndexOffsets(GlRenderState& state, uint32_t first_instance) {
  if (!state.program->uses_index_offsets) return;
  if (state.index_offsets_bound && state.index_offsets_first_instance == first_instance) return;
  // One past the binding that GlBindGroupTracker::Apply uses for the texture-query values, so the
  // two do not collide.
  state.device->BindIndexOffsets(state.program->internal_uniform_binding + 1, first_instance);
  state.index_offsets_bound = true;
  state.index_offsets_first_instance = first_instance;
}

// Turns the noted buffers into attribute pointers, once after each change of pipeline or buffer.
// The vertex array object bound at the start of the render pass keeps the result, so later draws
// return at once. A slot the pipeline lists but for which no buffer is set leaves its attributes
// disabled.
void ApplyVertexBuffers(GlRenderState& state, uint32_t first_vertex_unused) {
  (void)first_vertex_unused;
  if (!state.vertex_buffers_dirty || !state.pipeline) return;
  state.vertex_buffers_dirty = false;
  GlDevice& device = *state.device;
  GlProcTable& gl = device.gl();
  // The last pipeline may have used locations this one does not, and an enabled location would go
  // on fetching from its old buffer.
  for (GLuint location = 0; location < kMaxVertexAttributeLocations; ++location) gl.DisableVertexAttribArray(location);
  const std::vector<GpuVertexBufferInfo>& buffers = state.pipeline->vertex_buffers();
  for (size_t slot = 0; slot < buffers.size() && slot < state.vertex_buffers.size(); ++slot) {
    const GpuVertexBufferInfo& info = buffers[slot];
    const GlRenderState::VertexBuffer& bound = state.vertex_buffers[slot];
    if (!bound.buffer || info.step_mode == WGPUVertexStepMode_VertexBufferNotUsed) continue;
    // GL ties an attribute to the buffer bound to ARRAY_BUFFER at the time of the pointer call, so
    // this bind must come before the loop.
    gl.BindBuffer(gl::ARRAY_BUFFER, device.Buffer(bound.buffer).name);
    for (const WGPUVertexAttribute& attribute : info.attributes) {
      const VertexFormatInfo& traits = VertexFormatTraits(attribute.format);
      const GlVertexFormat format = VertexFormat(attribute.format);
      // With a buffer bound, the pointer argument is a byte offset into it: a buffer set at 256
      // with an attribute at 12 gives 268.
      const auto* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(bound.offset + attribute.offset));
      gl.EnableVertexAttribArray(attribute.shaderLocation);
      if (format.integer) {
        gl.VertexAttribIPointer(attribute.shaderLocation, static_cast<GLint>(traits.component_count), format.type,
                                static_cast<GLsizei>(info.array_stride), pointer);
      } else {
        gl.VertexAttribPointer(attribute.shaderLocation, static_cast<GLint>(traits.component_count), format.type,
                               format.normalized, static_cast<GLsizei>(info.array_stride), pointer);
      }
      // Set for both step modes, as the location may still have the divisor of an earlier
      // pipeline. 1 advances per instance, 0 per vertex.
      gl.VertexAttribDivisor(attribute.shaderLocation, info.step_mode == WGPUVertexStepMode_Instance ? 1 : 0);
    }
  }
}

// GL has no views: the bound texture samples the view's levels and, for a depth-stencil format,
// the view's aspect. The texture's own state changes, so the last view bound wins.
void ApplyViewToTexture(GlProcTable& gl, const GlTextureStorage& storage, const GpuTextureView& view) {
  if (storage.target == gl::TEXTURE_2D_MULTISAMPLE) return;
  // These calls act on the texture bound to the active unit, so the caller binds `storage` first.
  gl.TexParameteri(storage.target, gl::TEXTURE_BASE_LEVEL, static_cast<GLint>(view.base_mip_level()));
  // MAX_LEVEL names the last level itself, hence the -1: base level 2 with 3 levels gives 4.
  gl.TexParameteri(storage.target, gl::TEXTURE_MAX_LEVEL,
                   static_cast<GLint>(view.base_mip_level() + view.mip_level_count() - 1));
  const uint8_t texture_aspects = view.texture()->format().aspects;
  if ((texture_aspects & kGpuAspectDepth) && (texture_aspects & kGpuAspectStencil)) {
    // The mode is written for either outcome, since an earlier view may have left the texture
    // reading stencil. A view that holds both aspects reads depth.
    const bool stencil = view.aspects() == kGpuAspectStencil;
    gl.TexParameteri(storage.target, gl::DEPTH_STENCIL_TEXTURE_MODE,
                     static_cast<GLint>(stencil ? gl::STENCIL_INDEX : gl::DEPTH_COMPONENT));
  }
}

}  // namespace

// Until a pipeline has given compare functions there is nothing complete to send, so the value is
// only kept. A reference of 5 set before the first pipeline with depth-stencil state reaches GL
// when SetStencilFuncs runs.
void GlPersistentPipelineState::SetStencilReference(GlProcTable& gl, uint32_t reference) {
  reference_ = reference;
  if (has_stencil_) Apply(gl);
}

// Called for each pipeline with depth-stencil state, even if its stencil test is off. From then
// on, new reference values go to GL at once.
void GlPersistentPipelineState::SetStencilFuncs(GlProcTable& gl, GLenum front, GLenum back, GLuint read_mask) {
  front_ = front;
  back_ = back;
  read_mask_ = read_mask;
  has_stencil_ = true;
  Apply(gl);
}

// GL sets compare function, reference and read mask in one call per face, while WebGPU splits them
// between the pipeline and the pass. All parts are kept here so that a change to one half can send
// both.
void GlPersistentPipelineState::Apply(GlProcTable& gl) {
  gl.StencilFuncSeparate(gl::FRONT, front_, static_cast<GLint>(reference_), read_mask_);
  gl.StencilFuncSeparate(gl::BACK, back_, static_cast<GLint>(reference_), read_mask_);
}

// Groups set earlier stay set across a change of pipeline. They are marked dirty because their
// binding numbers and texture units depend on the layout and program.
void GlBindGroupTracker::OnSetPipeline(GpuPipelineLayout* layout, GlProgramState* program) {
  layout_ = layout;
  program_ = program;
  dirty_ = true;
}

// The group is kept as a plain pointer, since the recorded command holds the reference, while the
// offsets are copied. Setting an index again replaces both its group and its offsets. An index out
// of range stops the process.
void GlBindGroupTracker::OnSetBindGroup(uint32_t index, GpuBindGroup* group, const uint32_t* offsets, uint32_t count) {
  CHECK_LT(index, kGpuMaxBindGroups);
  groups_[index] = group;
  offsets_[index].assign(offsets, offsets + count);
  dirty_ = true;
}

// Binds the groups the current layout names to their GL numbers. It returns at once when nothing
// changed since the last call or no pipeline is set; in the second case the dirty mark stays, so
// groups set so far are bound once there is a pipeline. One changed group causes all of them to be
// bound again.
GpuErrorPtr GlBindGroupTracker::Apply(GlDevice& device) {
  if (!dirty_ || !layout_ || !program_) return nullptr;
  dirty_ = false;
  GlProcTable& gl = device.gl();
  const GlLayoutBindings& flat = device.LayoutBindings(layout_);
  for (uint32_t index = 0; index < layout_->groups().size() && index < kGpuMaxBindGroups; ++index) {
    GpuBindGroup* group = groups_[index];
    if (!group) continue;
    const GpuBindGroupLayout& group_layout = *group->layout();
    uint32_t next_offset = 0;
    for (uint32_t binding = 0; binding < group_layout.binding_count() && binding < flat.flat[index].size(); ++binding) {
      const GpuBindingInfo& info = group_layout.info(binding);
      // For buffers and storage textures this is the GL binding itself; for samplers and textures
      // it is an index into the program's lists of units.
      const uint32_t number = flat.flat[index][binding];
      GpuApiObjectBase* resource = group->resource(binding);
      if (!resource) continue;
      switch (info.kind) {
        case GpuBindingKind::Buffer: {
          auto* buffer = static_cast<GpuBuffer*>(resource);
          const GpuBufferRange& range = group->buffer_range(binding);
          uint64_t offset = range.offset;
          // Dynamic offsets are used up in binding order, by dynamic buffers alone. With offsets
          // {256, 512} and dynamic buffers at bindings 0 and 3, binding 0 adds 256 to its range's
          // offset and binding 3 adds 512.
          if (info.buffer.hasDynamicOffset && next_offset < offsets_[index].size()) offset += offsets_[index][next_offset++];
          device.EnsureBufferInitialized(buffer);
          const GLenum target = info.buffer.type == WGPUBufferBindingType_Uniform ? gl::UNIFORM_BUFFER
                                                                                  : gl::SHADER_STORAGE_BUFFER;
          gl.BindBufferRange(target, number, device.Buffer(buffer).name, static_cast<GLintptr>(offset),
                             static_cast<GLsizeiptr>(range.size));
          break;
        }
        case GpuBindingKind::Sampler: {
          const GLuint sampler = device.SamplerName(static_cast<GpuSampler*>(resource));
          if (number < program_->sampler_units.size()) {
            // GL attaches samplers to texture units, where WebGPU binds them apart from textures.
            // One WebGPU sampler therefore goes to each unit the program lists for it.
            for (const GlSamplerUnit& unit : program_->sampler_units[number]) gl.BindSampler(unit.unit, sampler);
          }
          break;
        }
        case GpuBindingKind::Texture: {
          auto* view = static_cast<GpuTextureView*>(resource);
          GlTextureStorage& storage = device.Texture(view->texture());
          if (number < program_->texture_units.size()) {
            // A texture can sit in several units. Each is made active first, because both
            // BindTexture and the parameter calls in ApplyViewToTexture act on the active unit.
            for (uint32_t unit : program_->texture_units[number]) {
              gl.ActiveTexture(gl::TEXTURE0 + unit);
              gl.BindTexture(storage.target, storage.name);
              ApplyViewToTexture(gl, storage, *view);
            }
          }
          break;
        }
        case GpuBindingKind::StorageTexture: {
          auto* view = static_cast<GpuTextureView*>(resource);
          GlTextureStorage& storage = device.Texture(view->texture());
          const GLenum access = info.storage_texture.access == WGPUStorageTextureAccess_ReadOnly ? gl::READ_ONLY
                                : info.storage_texture.access == WGPUStorageTextureAccess_WriteOnly ? gl::WRITE_ONLY
                                                                                                    : gl::READ_WRITE;
          // A plain 2D texture is bound as a single image. For other targets the level is bound
          // with all its layers, and GL then ignores the layer argument.
          const bool layered = storage.target != gl::TEXTURE_2D;
          gl.BindImageTexture(number, storage.name, static_cast<GLint>(view->base_mip_level()), layered,
                              static_cast<GLint>(view->base_array_layer()), access,
                              device.GlFormat(view->format_code()).internal_format);
          break;
        }
      }
    }
  }
  if (GpuBuffer* queries = program_->internal_uniform_buffer.get()) {
    // Level and sample counts of the bound views, for the emulated texture queries.
    std::vector<uint32_t> values(queries->size() / 4, 0);
    for (const auto& [point, data] : program_->texture_queries) {
      GpuBindGroup* group = point.group < kGpuMaxBindGroups ? groups_[point.group] : nullptr;
      // A query whose group or binding is not there keeps the 0 the vector was filled with.
      if (!group || point.binding >= group->layout()->binding_count()) continue;
      auto* view = static_cast<GpuTextureView*>(group->resource(point.binding));
      // The low bits of `data` are a byte offset into the uniform buffer, divided by 4 to index
      // its words. The bits above the shift are the kind: 0 asks for the level count, anything
      // else for the sample count. Byte offset 8 with kind 1 puts the sample count in values[2].
      const uint32_t index = (data & ((1u << kGlTextureQueryKindShift) - 1)) / 4;
      if (!view || index >= values.size()) continue;
      values[index] = (data >> kGlTextureQueryKindShift) == 0 ? view->mip_level_count() : view->texture()->sample_count();
    }
    GlBufferStorage& storage = device.Buffer(queries);
    // `values` is sized from the buffer and uploaded from its start, so the buffer is marked
    // initialised without a clear.
    storage.initialized = true;
    gl.BindBuffer(gl::UNIFORM_BUFFER, storage.name);
    gl.BufferSubData(gl::UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(values.size() * 4), values.data());
    gl.BindBufferRange(gl::UNIFORM_BUFFER, program_->internal_uniform_binding, storage.name, 0,
                       static_cast<GLsizeiptr>(queries->size()));
  }
  if (program_->placeholder_sampler) {
    const GLuint sampler = device.SamplerName(program_->placeholder_sampler.get());
    for (uint32_t unit : program_->placeholder_sampler_units) gl.BindSampler(unit, sampler);
  }
  // Leaves unit 0 active, as code such as the CopyTextureToBuffer case binds a texture without
  // choosing a unit.
  gl.ActiveTexture(gl::TEXTURE0);
  return nullptr;
}

// Handles the commands that may stand in a render bundle as well as in the pass itself.
// ExecuteGlRenderPass sends both here with the same state, so what a bundle sets stays in force
// after it. Setters of groups and buffers note their values; the draws then apply bind groups,
// vertex buffers and index offsets before the GL call. A draw needs a pipeline set before it, as
// the topology is read from it without a test.
GpuErrorPtr ExecuteGlDrawCommand(GlRenderState& state, GpuCommandStream& stream, uint32_t id) {
  GlDevice& device = *state.device;
  GlProcTable& gl = device.gl();
  switch (static_cast<GpuCommand>(id)) {
    case GpuCommand::SetRenderPipeline: {
      auto* cmd = NextCommand<SetRenderPipelineCmd>(stream);
      if (GpuErrorPtr error = ApplyRenderPipeline(state, cmd->pipeline.get()))
        return GPU_PASS_ERROR(std::move(error), kCheckGlDrawPipeline);
      return nullptr;
    }
    case GpuCommand::SetBindGroup: {
      auto* cmd = NextCommand<SetBindGroupCmd>(stream);
      // The dynamic offsets lie behind the command in the stream; reading them here also moves the
      // stream on to the next command.
      const auto* offsets = reinterpret_cast<const uint32_t*>(
          NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<SetBindGroupCmd>()));
      state.bind_groups.OnSetBindGroup(cmd->index, cmd->group.get(), offsets, cmd->dynamic_offset_count);
      return nullptr;
    }
    case GpuCommand::SetVertexBuffer: {
      auto* cmd = NextCommand<SetVertexBufferCmd>(stream);
      if (cmd->slot < state.vertex_buffers.size()) {
        state.vertex_buffers[cmd->slot] = {cmd->buffer.get(), cmd->offset};
        if (cmd->buffer) device.EnsureBufferInitialized(cmd->buffer.get());
      }
      state.vertex_buffers_dirty = true;
      return nullptr;
    }
    case GpuCommand::SetIndexBuffer: {
      auto* cmd = NextCommand<SetIndexBufferCmd>(stream);
      // Nothing is bound yet: GL takes the index format and offset as arguments of the draw, which
      // also binds the buffer. The plain pointer relies on the reference held by the recorded
      // command.
      state.index_buffer = cmd->buffer.get();
      state.index_format = cmd->format;
      state.index_offset = cmd->offset;
      if (state.index_buffer) device.EnsureBufferInitialized(state.index_buffer);
      return nullptr;
    }
    case GpuCommand::Draw: {
      auto* cmd = NextCommand<DrawCmd>(stream);
      if (GpuErrorPtr error = state.bind_groups.Apply(device)) return GPU_PASS_ERROR(std::move(error), kCheckGlBindGroups);
      ApplyVertexBuffers(state, cmd->first_vertex);
      ApplyIndexOffsets(state, cmd->first_instance);
      const GLenum mode = Topology(state.pipeline->topology());
      // A non-zero first instance needs the base-instance call where GL has it. An instance count
      // of 0 ends up in an instanced call, which draws nothing.
      if (cmd->first_instance != 0 && HasBaseInstance(gl)) {
        gl.DrawArraysInstancedBaseInstance(mode, static_cast<GLint>(cmd->first_vertex),
                                           static_cast<GLsizei>(cmd->vertex_count),
                                           static_cast<GLsizei>(cmd->instance_count), cmd->first_instance);
      } else if (cmd->instance_count == 1) {
        gl.DrawArrays(mode, static_cast<GLint>(cmd->first_vertex), static_cast<GLsizei>(cmd->vertex_count));
      } else {
        gl.DrawArraysInstanced(mode, static_cast<GLint>(cmd->first_vertex), static_cast<GLsizei>(cmd->vertex_count),
                               static_cast<GLsizei>(cmd->instance_count));
      }
      return nullptr;
    }
    case GpuCommand::DrawIndexed: {
      auto* cmd = NextCommand<DrawIndexedCmd>(stream);
      if (GpuErrorPtr error = state.bind_groups.Apply(device)) return GPU_PASS_ERROR(std::move(error), kCheckGlBindGroups);
      ApplyVertexBuffers(state, 0);
      ApplyIndexOffsets(state, cmd->first_instance);
      const GLenum mode = Topology(state.pipeline->topology());
      const bool wide = state.index_format == WGPUIndexFormat_Uint32;
      const GLenum type = wide ? gl::UNSIGNED_INT : gl::UNSIGNED_SHORT;
      gl.BindBuffer(gl::ELEMENT_ARRAY_BUFFER, device.Buffer(state.index_buffer).name);
      // The byte position of the first index: a buffer offset of 128 and first index 6 give 140
      // with 16-bit indices and 152 with 32-bit ones. The product is made in 64 bits, since a
      // large first index times 4 would wrap in 32.
      const auto* indices =
          reinterpret_cast<const void*>(static_cast<uintptr_t>(state.index_offset + uint64_t{cmd->first_index} * (wide ? 4 : 2)));
      // Tried first because this call takes the base vertex as well, while the base-vertex call
      // below has no place for a first instance.
      if (cmd->first_instance != 0 && HasBaseInstance(gl)) {
        gl.DrawElementsInstancedBaseVertexBaseInstance(mode, static_cast<GLsizei>(cmd->index_count), type, indices,
                                                       static_cast<GLsizei>(cmd->instance_count), cmd->base_vertex,
                                                       cmd->first_instance);
      } else if (cmd->base_vertex != 0 && HasBaseVertex(gl)) {
        gl.DrawElementsInstancedBaseVertex(mode, static_cast<GLsizei>(cmd->index_count), type, indices,
                                           static_cast<GLsizei>(cmd->instance_count), cmd->base_vertex);
      } else {
        gl.DrawElementsInstanced(mode, static_cast<GLsizei>(cmd->index_count), type, indices,
                                 static_cast<GLsizei>(cmd->instance_count));
      }
      return nullptr;
    }
    case GpuCommand::DrawIndirect:
    case GpuCommand::DrawIndexedIndirect: {
      const bool indexed = static_cast<GpuCommand>(id) == GpuCommand::DrawIndexedIndirect;
      GpuBuffer* buffer = nullptr;
      uint64_t offset = 0;
      if (indexed) {
        auto* cmd = NextCommand<DrawIndexedIndirectCmd>(stream);
        buffer = cmd->indirect_buffer.get();
        offset = cmd->indirect_offset;
      } else {
        auto* cmd = NextCommand<DrawIndirectCmd>(stream);
        buffer = cmd->indirect_buffer.get();
        offset = cmd->indirect_offset;
      }
      if (GpuErrorPtr error = state.bind_groups.Apply(device)) return GPU_PASS_ERROR(std::move(error), kCheckGlBindGroups);
      ApplyVertexBuffers(state, 0);
      ApplyIndexOffsets(state, 0);
      device.EnsureBufferInitialized(buffer);
      // With a buffer on DRAW_INDIRECT_BUFFER, the pointer passed to the draw is a byte offset
      // into it and GL reads the counts from there.
      gl.BindBuffer(gl::DRAW_INDIRECT_BUFFER, device.Buffer(buffer).name);
      const GLenum mode = Topology(state.pipeline->topology());
      const auto* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
      if (indexed) {
        gl.BindBuffer(gl::ELEMENT_ARRAY_BUFFER, device.Buffer(state.index_buffer).name);
        // The index buffer's offset is part of the first index in the indirect record on GL; the
        // core's indirect validation rewrites records for a non-zero offset.
        gl.DrawElementsIndirect(mode, state.index_format == WGPUIndexFormat_Uint32 ? gl::UNSIGNED_INT : gl::UNSIGNED_SHORT,
                                pointer);
      } else {
        gl.DrawArraysIndirect(mode, pointer);
      }
      return nullptr;
    }
    case GpuCommand::InsertDebugMarker:
    case GpuCommand::PushDebugGroup:
    case GpuCommand::PopDebugGroup:
      // Nothing is sent to GL, but the command still has to be stepped over to reach the next one.
      SkipGpuCommand(stream, id);
      return nullptr;
    default:
      SkipGpuCommand(stream, id);
      return Unimplemented(kGlUnknownCommandText, kCheckGlPassUnknown);
  }
}

// Runs before the pass it belongs to, since a clear in the middle would disturb the pass's
// framebuffer and state. Usages are walked from coarse to fine: a whole aspect when all its
// subresources share one usage, else a whole layer, else single levels. The common case thus takes
// one call and not one per level.
GpuErrorPtr LazyClearSyncScope(GlDevice& device, const GpuSyncScopeUsage& scope) {
  for (size_t t = 0; t < scope.textures.size(); ++t) {
    GpuTexture* texture = scope.textures[t];
    const PerSubresourceStore<uint32_t>& usages = scope.texture_usages[t];
    // Render attachment use alone needs no clear here, and neither does 0, a subresource with no
    // use in this scope. 0x10 together with any other bit does.
    auto needs_clear = [](uint32_t usage) { return (usage & ~kRenderAttachmentUsage) != 0; };
    uint8_t remaining = usages.aspects();
    for (uint32_t a = 0; remaining; ++a) {
      // Takes the lowest aspect bit, which the next line removes, while `a` counts the bits taken.
      // Aspects 6 give 2 with a = 0, then 4 with a = 1.
      const uint8_t aspect = remaining & static_cast<uint8_t>(-remaining);
      remaining &= static_cast<uint8_t>(remaining - 1);
      if (usages.AspectUniform(a)) {
        if (needs_clear(usages.AspectValue(a))) {
          GpuSubresourceRange range{aspect, 0, usages.layer_count(), 0, usages.level_count()};
          if (GpuErrorPtr error = device.EnsureTextureInitialized(texture, range))
            return GPU_PASS_ERROR(std::move(error), kCheckGlLazyClear);
        }
        continue;
      }
      for (uint32_t layer = 0; layer < usages.layer_count(); ++layer) {
        if (usages.LayerUniform(a, layer)) {
          // The layer has one usage throughout, so level 0 answers for all its levels.
          if (needs_clear(usages.Get(a, layer, 0))) {
            GpuSubresourceRange range{aspect, layer, 1, 0, usages.level_count()};
            if (GpuErrorPtr error = device.EnsureTextureInitialized(texture, range))
              return GPU_PASS_ERROR(std::move(error), kCheckGlLazyClear);
          }
          continue;
        }
        for (uint32_t level = 0; level < usages.level_count(); ++level) {
          if (!needs_clear(usages.Get(a, layer, level))) continue;
          GpuSubresourceRange range{aspect, layer, 1, level, 1};
          if (GpuErrorPtr error = device.EnsureTextureInitialized(texture, range))
            return GPU_PASS_ERROR(std::move(error), kCheckGlLazyClear);
        }
      }
    }
  }
  for (GpuBuffer* buffer : scope.buffers) device.EnsureBufferInitialized(buffer);
  return nullptr;
}

namespace {

// In a 3D texture, z and depth count slices of a single subresource, so the range is layer 0
// alone. Elsewhere they are array layers: z 2 with depth 3 gives layers 2 to 4.
GpuSubresourceRange CopyRange(const TextureCopyRecord& copy, const WGPUExtent3D& size, const GpuTexture& texture) {
  const bool is_3d = texture.dimension() == WGPUTextureDimension_3D;
  return {copy.aspects, is_3d ? 0 : copy.origin.z, is_3d ? 1 : size.depthOrArrayLayers, copy.mip_level, 1};
}

// Tells whether a copy overwrites the whole of each subresource it touches. Array layers are
// subresources of their own, so z does not matter for them, but a 3D copy must start at slice 0
// and take every slice.
bool CoversWholeSubresources(const TextureCopyRecord& copy, const WGPUExtent3D& size, const GpuTexture& texture) {
  const WGPUExtent3D mip = GlMipSize(texture, copy.mip_level);
  const GpuAspectInfo& block = texture.format().aspectInfo[0];
  // A block size of 0 is read as 1, which keeps the roundings below from dividing by zero.
  const uint32_t bw = block.blockWidth ? block.blockWidth : 1;
  const uint32_t bh = block.blockHeight ? block.blockHeight : 1;
  const uint32_t width = (mip.width + bw - 1) / bw * bw;
  const uint32_t height = (mip.height + bh - 1) / bh * bh;
  const bool is_3d = texture.dimension() == WGPUTextureDimension_3D;
  return copy.origin.x == 0 && copy.origin.y == 0 && size.width >= std::min(width, mip.width) &&
         size.height >= std::min(height, mip.height) && (!is_3d || (copy.origin.z == 0 && size.depthOrArrayLayers == mip.depthOrArrayLayers));
}

// Readies a texture for a copy into it. A copy that covers whole subresources replaces everything,
// so the range is only marked as initialised; the mark comes ahead of the write, and the caller
// must go on to make the copy. A partial copy needs defined texels around it: 8 by 8 texels into a
// 16 by 16 level take the other path.
GpuErrorPtr PrepareDestination(GlDevice& device, const TextureCopyRecord& copy, const WGPUExtent3D& size) {
  GpuTexture* texture = copy.texture.get();
  const GpuSubresourceRange range = CopyRange(copy, size, *texture);
  if (CoversWholeSubresources(copy, size, *texture)) {
    texture->SetContentInitialized(range, true);
    return nullptr;
  }
  return device.EnsureTextureInitialized(texture, range);
}

// The stencil aspect of a copy from a buffer: the bytes read back, packed one byte per texel, then
// written by the core's stencil-by-draws operation, replayed at once.
GpuErrorPtr CopyBufferToStencil(GlDevice& device, const CopyBufferToTextureCmd& cmd) {
  const uint32_t width = cmd.copy_size.width;
  const uint32_t height = cmd.copy_size.height;
  const uint32_t layers = cmd.copy_size.depthOrArrayLayers;
  const uint32_t rows_per_image = cmd.source.rows_per_image ? cmd.source.rows_per_image : height;
  // The last row counts only as far as its texels go, since the buffer may end there. 4 by 3
  // texels in 2 layers, with 256 bytes per row and 3 rows per image, need 256 * 3 + 256 * 2 + 4 =
  // 1284 bytes. Height and layers must not be 0, or the subtractions wrap; ExecuteGlCommandBuffer
  // drops empty copies before calling.
  const uint64_t span = uint64_t{cmd.source.bytes_per_row} * rows_per_image * (layers - 1) +
                        uint64_t{cmd.source.bytes_per_row} * (height - 1) + width;
  std::vector<uint8_t> source = ReadGlBuffer(device, cmd.source.buffer.get(), cmd.source.offset, span);
  std::vector<uint8_t> packed(size_t{width} * height * layers);
  for (uint32_t z = 0; z < layers; ++z) {
    for (uint32_t y = 0; y < height; ++y) {
      // Drops the row padding and any unused rows between images. In the example above, row 1 of
      // layer 1 moves from byte (3 + 1) * 256 = 1024 to byte (3 + 1) * 4 = 16.
      std::memcpy(packed.data() + (size_t{z} * height + y) * width,
                  source.data() + (uint64_t{z} * rows_per_image + y) * cmd.source.bytes_per_row, width);
    }
  }
  GpuRef<GpuCommandEncoder> encoder = DeviceCreateCommandEncoder(&device, nullptr);
  // The draws render into the texture through its internal usage.
  encoder->set_usage_validation_mode(GpuUsageValidationMode::Internal);
  InternalTextureCopy destination{cmd.destination.texture.get(), cmd.destination.mip_level, cmd.destination.origin};
  if (GpuErrorPtr error = WriteStencilByDraws(&device, *encoder, packed.data(), packed.size(), destination, cmd.copy_size))
    return GPU_PASS_ERROR(std::move(error), kCheckGlStencilCopy);
  GpuRef<GpuCommandBuffer> commands;
  if (GpuErrorPtr error = encoder->Finish(commands)) return GPU_PASS_ERROR(std::move(error), kCheckGlStencilCopy);
  // A nested replay, run while the outer one is in the middle of its stream. The inner call has
  // its own stream and pass counters, so the outer position is not touched.
  if (GpuErrorPtr error = ExecuteGlCommandBuffer(device, *commands)) return GPU_PASS_ERROR(std::move(error), kCheckGlStencilCopy);
  return nullptr;
}

}  // namespace

// The two counters number the passes, because the usages for the lazy clears are kept in separate
// lists in pass order; a pass left out of the count would make later ones clear for the wrong
// pass. An error ends the replay at once, and the GL calls made before it are not undone.
GpuErrorPtr ExecuteGlCommandBuffer(GlDevice& device, GpuCommandBuffer& buffer) {
  GlProcTable& gl = device.gl();
  GpuCommandStream& stream = buffer.commands();
  ResetCommandAllocator(stream);
  uint32_t render_pass = 0;
  uint32_t compute_pass = 0;
  uint32_t id = 0;
  while (stream.NextCommandId(&id)) {
    switch (static_cast<GpuCommand>(id)) {
      case GpuCommand::BeginComputePass: {
        NextCommand<BeginComputePassCmd>(stream);
        CHECK_LT(compute_pass, buffer.compute_pass_usages().size());
        // The textures of all dispatches are cleared up front, as ExecuteGlComputePass clears none
        // on its way.
        for (const GpuSyncScopeUsage& scope : buffer.compute_pass_usages()[compute_pass].dispatch_usages) {
          if (GpuErrorPtr error = LazyClearSyncScope(device, scope))
            return GPU_PASS_ERROR(std::move(error), kCheckGlReplayComputePass);
        }
        if (GpuErrorPtr error = ExecuteGlComputePass(device, stream))
          return GPU_PASS_ERROR(std::move(error), kCheckGlReplayComputePass);
        ++compute_pass;
        break;
      }
      case GpuCommand::BeginRenderPass: {
        auto* cmd = NextCommand<BeginRenderPassCmd>(stream);
        CHECK_LT(render_pass, buffer.render_pass_usages().size());
        if (GpuErrorPtr error = LazyClearSyncScope(device, buffer.render_pass_usages()[render_pass].scope))
          return GPU_PASS_ERROR(std::move(error), kCheckGlReplayRenderPass);
        if (GpuErrorPtr error = ExecuteGlRenderPass(device, stream, *cmd))
          return GPU_PASS_ERROR(std::move(error), kCheckGlReplayRenderPass);
        ++render_pass;
        break;
      }
      case GpuCommand::WriteBuffer: {
        auto* cmd = NextCommand<WriteBufferCmd>(stream);
        // The data is read before the size is tested, so that the stream moves past the command in
        // either case.
        const uint8_t* data = NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<WriteBufferCmd>());
        if (cmd->size == 0) break;
        device.EnsureBufferInitializedAsDestination(cmd->buffer.get(), cmd->offset, cmd->size);
        gl.BindBuffer(gl::ARRAY_BUFFER, device.Buffer(cmd->buffer.get()).name);
        gl.BufferSubData(gl::ARRAY_BUFFER, static_cast<GLintptr>(cmd->offset), static_cast<GLsizeiptr>(cmd->size), data);
        break;
      }
      case GpuCommand::ClearBuffer: {
        auto* cmd = NextCommand<ClearBufferCmd>(stream);
        if (cmd->size == 0) break;
        // A true result means that the call has zeroed the buffer, so there is nothing left to
        // write.
        if (!device.EnsureBufferInitializedAsDestination(cmd->buffer.get(), cmd->offset, cmd->size)) {
          std::vector<uint8_t> zeros(cmd->size, 0);
          gl.BindBuffer(gl::ARRAY_BUFFER, device.Buffer(cmd->buffer.get()).name);
          gl.BufferSubData(gl::ARRAY_BUFFER, static_cast<GLintptr>(cmd->offset), static_cast<GLsizeiptr>(cmd->size),
                           zeros.data());
        }
        break;
      }
      case GpuCommand::CopyBufferToBuffer: {
        auto* cmd = NextCommand<CopyBufferToBufferCmd>(stream);
        if (cmd->size == 0) break;
        device.EnsureBufferInitialized(cmd->source.get());
        device.EnsureBufferInitializedAsDestination(cmd->destination.get(), cmd->destination_offset, cmd->size);
        gl.BindBuffer(gl::PIXEL_PACK_BUFFER, device.Buffer(cmd->source.get()).name);
        gl.BindBuffer(gl::PIXEL_UNPACK_BUFFER, device.Buffer(cmd->destination.get()).name);
        gl.CopyBufferSubData(gl::PIXEL_PACK_BUFFER, gl::PIXEL_UNPACK_BUFFER, static_cast<GLintptr>(cmd->source_offset),
                             static_cast<GLintptr>(cmd->destination_offset), static_cast<GLsizeiptr>(cmd->size));
        // Both must be released: while a buffer is bound here, GL takes the pointer arguments of
        // later pixel uploads and readbacks as offsets into it.
        gl.BindBuffer(gl::PIXEL_PACK_BUFFER, 0);
        gl.BindBuffer(gl::PIXEL_UNPACK_BUFFER, 0);
        break;
      }
      case GpuCommand::CopyBufferToTexture: {
        auto* cmd = NextCommand<CopyBufferToTextureCmd>(stream);
        if (cmd->copy_size.width == 0 || cmd->copy_size.height == 0 || cmd->copy_size.depthOrArrayLayers == 0) break;
        if (cmd->destination.aspects == kGpuAspectStencil) {
          // WebGPU allows it; GL ES cannot upload stencil, so the stencil values are drawn.
          if (GpuErrorPtr error = CopyBufferToStencil(device, *cmd)) return GPU_PASS_ERROR(std::move(error), kCheckGlCopyToTexture);
          break;
        }
        device.EnsureBufferInitialized(cmd->source.buffer.get());
        if (GpuErrorPtr error = PrepareDestination(device, cmd->destination, cmd->copy_size))
          return GPU_PASS_ERROR(std::move(error), kCheckGlCopyToTexture);
        // Bound only after the destination is ready. With an unpack buffer bound, an upload from
        // client memory made by a clear would be read from this buffer instead.
        gl.BindBuffer(gl::PIXEL_UNPACK_BUFFER, device.Buffer(cmd->source.buffer.get()).name);
        // 0 stands for images stacked without a gap, as many rows apart as the copy is high.
        const uint32_t rows = cmd->source.rows_per_image ? cmd->source.rows_per_image : cmd->copy_size.height;
        UploadGlTextureRegion(device, cmd->destination.texture.get(), cmd->destination.mip_level,
                              cmd->destination.origin, cmd->source.offset, cmd->source.bytes_per_row, rows,
                              cmd->copy_size);
        gl.BindBuffer(gl::PIXEL_UNPACK_BUFFER, 0);
        break;
      }
      case GpuCommand::CopyTextureToBuffer: {
        auto* cmd = NextCommand<CopyTextureToBufferCmd>(stream);
        if (cmd->copy_size.width == 0 || cmd->copy_size.height == 0 || cmd->copy_size.depthOrArrayLayers == 0) break;
        GpuTexture* texture = cmd->source.texture.get();
        // Row padding and the gaps between images are not written: the whole buffer starts as zeros.
        device.EnsureBufferInitialized(cmd->destination.buffer.get());
        // Both clears come before the binds below, so whatever they bind cannot take the place of
        // the objects read here.
        if (GpuErrorPtr error = device.EnsureTextureInitialized(texture, CopyRange(cmd->source, cmd->copy_size, *texture)))
          return GPU_PASS_ERROR(std::move(error), kCheckGlCopyToBuffer);
        GlTextureStorage& storage = device.Texture(texture);
        gl.BindTexture(storage.target, storage.name);
        // GL ES has no call that reads a texture back, so each layer is attached to a short-lived
        // framebuffer and read with ReadPixels, which writes to the bound pack buffer.
        GLuint framebuffer = 0;
        gl.GenFramebuffers(1, &framebuffer);
        gl.BindFramebuffer(gl::READ_FRAMEBUFFER, framebuffer);
        gl.BindBuffer(gl::PIXEL_PACK_BUFFER, device.Buffer(cmd->destination.buffer.get()).name);
        const GpuAspectInfo& aspect_info = texture->format().GetAspectInfo(cmd->source.aspects);
        const uint32_t texel_bytes = aspect_info.blockByteSize ? aspect_info.blockByteSize : 1;
        gl.PixelStorei(gl::PACK_ALIGNMENT, 1);
        // GL counts the row length in texels: 256 bytes per row of a 4-byte format give 64. The
        // alignment of 1 keeps GL from adding padding of its own.
        gl.PixelStorei(gl::PACK_ROW_LENGTH, static_cast<GLint>(cmd->destination.bytes_per_row / texel_bytes));
        GLenum attachment = gl::COLOR_ATTACHMENT0;
        GLenum format = device.GlFormat(texture->format_code()).format;
        GLenum type = device.GlFormat(texture->format_code()).type;
        // A single aspect needs its own attachment point and a format naming just that aspect; the
        // table's entry describes the texture format as a whole.
        if (cmd->source.aspects == kGpuAspectStencil) {
          attachment = gl::STENCIL_ATTACHMENT;
          format = gl::STENCIL_INDEX;
          type = gl::UNSIGNED_BYTE;
        } else if (cmd->source.aspects == kGpuAspectDepth) {
          attachment = gl::DEPTH_ATTACHMENT;
          format = gl::DEPTH_COMPONENT;
          type = gl::FLOAT;
        }
        if (storage.target == gl::TEXTURE_2D) {
          gl.FramebufferTexture2D(gl::READ_FRAMEBUFFER, attachment, storage.target, storage.name,
                                  static_cast<GLint>(cmd->source.mip_level));
          gl.ReadPixels(static_cast<GLint>(cmd->source.origin.x), static_cast<GLint>(cmd->source.origin.y),
                        static_cast<GLsizei>(cmd->copy_size.width), static_cast<GLsizei>(cmd->copy_size.height), format,
                        type, reinterpret_cast<void*>(static_cast<uintptr_t>(cmd->destination.offset)));
        } else {
          const uint32_t rows = cmd->destination.rows_per_image ? cmd->destination.rows_per_image : cmd->copy_size.height;
          uint64_t offset = cmd->destination.offset;
          for (uint32_t layer = 0; layer < cmd->copy_size.depthOrArrayLayers; ++layer) {
            gl.FramebufferTextureLayer(gl::READ_FRAMEBUFFER, attachment, storage.name,
                                       static_cast<GLint>(cmd->source.mip_level),
                                       static_cast<GLint>(cmd->source.origin.z + layer));
            gl.ReadPixels(static_cast<GLint>(cmd->source.origin.x), static_cast<GLint>(cmd->source.origin.y),
                          static_cast<GLsizei>(cmd->copy_size.width), static_cast<GLsizei>(cmd->copy_size.height),
                          format, type, reinterpret_cast<void*>(static_cast<uintptr_t>(offset)));
            // Images lie bytes_per_row * rows apart: with 256 bytes and 64 rows the second starts
            // 16384 bytes after the first.
            offset += uint64_t{cmd->destination.bytes_per_row} * rows;
          }
        }
        // Back to GL's default values, so that later readbacks do not inherit this copy's layout.
        gl.PixelStorei(gl::PACK_ROW_LENGTH, 0);
        gl.PixelStorei(gl::PACK_ALIGNMENT, 4);
        gl.BindBuffer(gl::PIXEL_PACK_BUFFER, 0);
        gl.BindFramebuffer(gl::READ_FRAMEBUFFER, 0);
        gl.DeleteFramebuffers(1, &framebuffer);
        break;
      }
      case GpuCommand::CopyTextureToTexture: {
        auto* cmd = NextCommand<CopyTextureToTextureCmd>(stream);
        WGPUExtent3D size = cmd->copy_size;
        const WGPUExtent3D mip = GlMipSize(*cmd->destination.texture, cmd->destination.mip_level);
        // A copy in whole blocks may reach past a level whose size is no multiple of the block: 4
        // texels at x 8 in a level 10 wide are cut to 2. The inner min keeps the subtraction from
        // wrapping when the origin lies beyond the level, where the width becomes 0.
        size.width = std::min(size.width, mip.width - std::min(mip.width, cmd->destination.origin.x));
        size.height = std::min(size.height, mip.height - std::min(mip.height, cmd->destination.origin.y));
        if (GpuErrorPtr error = device.EnsureTextureInitialized(cmd->source.texture.get(),
                                                                CopyRange(cmd->source, size, *cmd->source.texture)))
          return GPU_PASS_ERROR(std::move(error), kCheckGlCopyTextures);
        if (GpuErrorPtr error = PrepareDestination(device, cmd->destination, size))
          return GPU_PASS_ERROR(std::move(error), kCheckGlCopyTextures);
        CopyGlImage(device, cmd->source.texture.get(), cmd->source.mip_level, cmd->source.origin,
                    cmd->destination.texture.get(), cmd->destination.mip_level, cmd->destination.origin,
                    cmd->source.aspects, size);
        break;
      }
      case GpuCommand::ResolveQuerySet:
      case GpuCommand::InsertDebugMarker:
      case GpuCommand::PushDebugGroup:
      case GpuCommand::PopDebugGroup:
        SkipGpuCommand(stream, id);
        break;
      default:
        SkipGpuCommand(stream, id);
        return Unimplemented(kGlUnknownCommandText, kCheckGlReplayUnknown);
    }
  }
  return nullptr;
}

// Builds a framebuffer from the attachments, clears what must start cleared, replays commands up
// to EndRenderPass, then records what was stored and resolves multisampled attachments. The order
// matters: the clears need the framebuffer and a full scissor rectangle, and the resolves need
// finished drawing. The framebuffer lives for this call only and is deleted on failure as well as
// at the end.
GpuErrorPtr ExecuteGlRenderPass(GlDevice& device, GpuCommandStream& stream, const BeginRenderPassCmd& begin) {
  GlProcTable& gl = device.gl();
  gl.BindFramebuffer(gl::READ_FRAMEBUFFER, 0);
  GLuint framebuffer = 0;
  gl.GenFramebuffers(1, &framebuffer);
  gl.BindFramebuffer(gl::DRAW_FRAMEBUFFER, framebuffer);

  const GpuAttachmentStateContent& attachments = begin.attachment_state->content();
  // Draw buffer i is either attachment i or NONE, the only arrangement GL ES accepts. Attachments
  // 0 and 2 give three entries with NONE in the middle; without colour attachments the count is 0.
  std::array<GLenum, kGpuMaxColorAttachments> draw_buffers;
  draw_buffers.fill(gl::NONE);
  int highest = -1;
  for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i) {
    if (!begin.color_attachments[i].view) continue;
    BindViewToAttachment(device, gl::DRAW_FRAMEBUFFER, gl::COLOR_ATTACHMENT0 + i, begin.color_attachments[i].view.get());
    draw_buffers[i] = gl::COLOR_ATTACHMENT0 + i;
    highest = static_cast<int>(i);
  }
  gl.DrawBuffers(highest + 1, draw_buffers.data());
  GpuTextureView* depth_view = begin.depth_stencil.view.get();
  if (depth_view) {
    BindViewToAttachment(device, gl::DRAW_FRAMEBUFFER, DepthStencilAttachmentPoint(depth_view->format().aspects),
                         depth_view);
  }

  GlRenderState state;
  state.device = &device;
  state.persistent.Reset();
  gl.BindVertexArray(device.vertex_array());
  // GL keeps these values from pass to pass, while WebGPU starts each pass with a zero blend
  // constant, the full viewport and scissor, and a depth range of 0 to 1.
  gl.BlendColor(0, 0, 0, 0);
  gl.Viewport(0, 0, static_cast<GLsizei>(begin.width), static_cast<GLsizei>(begin.height));
  gl.DepthRangef(0, 1);
  // Must come before the clears below, which GL confines to the scissor rectangle.
  gl.Scissor(0, 0, static_cast<GLsizei>(begin.width), static_cast<GLsizei>(begin.height));

  // An attachment loaded before anything initialised it reads as zero: it is cleared instead.
  auto uninitialized = [](GpuTextureView* view, uint8_t aspect) {
    return !view->texture()->IsContentInitialized({aspect, view->base_array_layer(), 1, view->base_mip_level(), 1});
  };
  for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i) {
    const ColorAttachmentRecord& attachment = begin.color_attachments[i];
    if (!attachment.view) continue;
    const bool zero_load = attachment.load_op == WGPULoadOp_Load && uninitialized(attachment.view.get(), kGpuAspectColor);
    if (attachment.load_op != WGPULoadOp_Clear && !zero_load) continue;
    // The colour mask applies to clears too, and the last pipeline may have left channels switched
    // off.
    gl.ColorMask(1, 1, 1, 1);
    const WGPUColor c = zero_load ? WGPUColor{0, 0, 0, 0} : attachment.clear_color;
    // GL has separate clear calls for float, signed and unsigned formats, and the wrong one gives
    // undefined contents. The clear colour is cast to the format's component type, so 3.0 becomes
    // 3 for an integer format. The index passed is the draw buffer, which equals the attachment
    // number.
    switch (attachment.view->format().aspectInfo[0].componentType) {
      case GpuComponentType::Float: {
        const GLfloat value[4] = {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                                  static_cast<float>(c.a)};
        gl.ClearBufferfv(gl::COLOR, static_cast<GLint>(i), value);
        break;
      }
      case GpuComponentType::Sint: {
        const GLint value[4] = {static_cast<GLint>(c.r), static_cast<GLint>(c.g), static_cast<GLint>(c.b),
                                static_cast<GLint>(c.a)};
        gl.ClearBufferiv(gl::COLOR, static_cast<GLint>(i), value);
        break;
      }
      case GpuComponentType::Uint: {
        const GLuint value[4] = {static_cast<GLuint>(c.r), static_cast<GLuint>(c.g), static_cast<GLuint>(c.b),
                                 static_cast<GLuint>(c.a)};
        gl.ClearBufferuiv(gl::COLOR, static_cast<GLint>(i), value);
        break;
      }
    }
  }
  if (depth_view) {
    const uint8_t aspects = depth_view->format().aspects;
    const DepthStencilAttachmentRecord& ds = begin.depth_stencil;
    // Depth and stencil are judged apart: each has its own load operation and initialised state,
    // so one may be kept while the other is cleared.
    const bool zero_depth = (aspects & kGpuAspectDepth) && ds.depth_load_op == WGPULoadOp_Load &&
                            uninitialized(depth_view, kGpuAspectDepth);
    const bool zero_stencil = (aspects & kGpuAspectStencil) && ds.stencil_load_op == WGPULoadOp_Load &&
                              uninitialized(depth_view, kGpuAspectStencil);
    const bool clear_depth = ((aspects & kGpuAspectDepth) && ds.depth_load_op == WGPULoadOp_Clear) || zero_depth;
    const bool clear_stencil = ((aspects & kGpuAspectStencil) && ds.stencil_load_op == WGPULoadOp_Clear) || zero_stencil;
    const float depth_value = zero_depth ? 0.0f : ds.depth_clear_value;
    const GLint stencil_value = zero_stencil ? 0 : static_cast<GLint>(ds.stencil_clear_value);
    const GLuint stencil_mask = (aspects & kGpuAspectStencil) ? 0xFF : 0;
    // Clears obey the depth and stencil write masks, so a mask left by an earlier pipeline is
    // opened first. When both aspects clear, one combined call does it.
    if (clear_depth && clear_stencil) {
      gl.DepthMask(1);
      gl.StencilMask(stencil_mask);
      gl.ClearBufferfi(gl::DEPTH_STENCIL, 0, depth_value, stencil_value);
    } else if (clear_depth) {
      gl.DepthMask(1);
      gl.ClearBufferfv(gl::DEPTH, 0, &depth_value);
    } else if (clear_stencil) {
      gl.StencilMask(stencil_mask);
      gl.ClearBufferiv(gl::STENCIL, 0, &stencil_value);
    }
  }

  GpuErrorPtr failure;
  uint32_t id = 0;
  bool ended = false;
  while (!ended && stream.NextCommandId(&id)) {
    switch (static_cast<GpuCommand>(id)) {
      case GpuCommand::SetViewport: {
        auto* cmd = NextCommand<SetViewportCmd>(stream);
        // The indexed call keeps fractions of a pixel; the plain one takes integers, so an x of
        // 8.5 becomes 8.
        if (gl.IsAtLeastGL(4, 1) && gl.ViewportIndexedf) {
          gl.ViewportIndexedf(0, cmd->x, cmd->y, cmd->width, cmd->height);
        } else {
          gl.Viewport(static_cast<GLint>(cmd->x), static_cast<GLint>(cmd->y), static_cast<GLsizei>(cmd->width),
                      static_cast<GLsizei>(cmd->height));
        }
        gl.DepthRangef(cmd->min_depth, cmd->max_depth);
        break;
      }
      case GpuCommand::SetScissorRect: {
        auto* cmd = NextCommand<SetScissorRectCmd>(stream);
        gl.Scissor(static_cast<GLint>(cmd->x), static_cast<GLint>(cmd->y), static_cast<GLsizei>(cmd->width),
                   static_cast<GLsizei>(cmd->height));
        break;
      }
      case GpuCommand::SetBlendConstant: {
        auto* cmd = NextCommand<SetBlendConstantCmd>(stream);
        gl.BlendColor(static_cast<float>(cmd->color.r), static_cast<float>(cmd->color.g),
                      static_cast<float>(cmd->color.b), static_cast<float>(cmd->color.a));
        break;
      }
      case GpuCommand::SetStencilReference: {
        auto* cmd = NextCommand<SetStencilReferenceCmd>(stream);
        state.persistent.SetStencilReference(gl, cmd->reference);
        break;
      }
      case GpuCommand::ExecuteBundles: {
        auto* cmd = NextCommand<ExecuteBundlesCmd>(stream);
        const auto* bundles = reinterpret_cast<const GpuRef<GpuRenderBundle>*>(
            NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<ExecuteBundlesCmd>()));
        for (uint32_t b = 0; b < cmd->count && !failure; ++b) {
          GpuCommandStream& bundle = bundles[b]->commands();
          // A bundle can be executed many times, so its stream is reset before each replay.
          ResetCommandAllocator(bundle);
          uint32_t bundle_id = 0;
          while (!failure && bundle.NextCommandId(&bundle_id)) failure = ExecuteGlDrawCommand(state, bundle, bundle_id);
        }
        break;
      }
      case GpuCommand::EndRenderPass:
        NextCommand<EndRenderPassCmd>(stream);
        ended = true;
        break;
      case GpuCommand::BeginOcclusionQuery:
        SkipGpuCommand(stream, id);
        failure = Unimplemented(kGlOcclusionQueryText, kCheckGlPassUnknown);
        break;
      case GpuCommand::PixelLocalStorageBarrier:
        SkipGpuCommand(stream, id);
        failure = Unimplemented(kGlPixelLocalStorageText, kCheckGlPassUnknown);
        break;
      case GpuCommand::WriteTimestamp:
        SkipGpuCommand(stream, id);
        failure = Unimplemented(kGlUnknownCommandText, kCheckGlPassUnknown);
        break;
      default:
        // Commands that are not special to a pass go to the shared handler, which reports an
        // unknown id as an error.
        failure = ExecuteGlDrawCommand(state, stream, id);
        break;
    }
    if (failure) break;
  }
  // On failure the attachments keep the initialised state they had before the pass, and nothing is
  // resolved.
  if (failure) {
    gl.BindFramebuffer(gl::DRAW_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &framebuffer);
    return failure;
  }

  // What the pass stored is initialised; a discarded attachment reads as zero again.
  for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i) {
    const ColorAttachmentRecord& attachment = begin.color_attachments[i];
    if (!attachment.view) continue;
    GpuTextureView* view = attachment.view.get();
    // Updated only now, because the load decisions above had to be made from the state before the
    // pass.
    view->texture()->SetContentInitialized({kGpuAspectColor, view->base_array_layer(), 1, view->base_mip_level(), 1},
                                           attachment.store_op != WGPUStoreOp_Discard);
  }
  if (depth_view) {
    const uint8_t aspects = depth_view->format().aspects;
    const DepthStencilAttachmentRecord& ds = begin.depth_stencil;
    if (aspects & kGpuAspectDepth) {
      depth_view->texture()->SetContentInitialized(
          {kGpuAspectDepth, depth_view->base_array_layer(), 1, depth_view->base_mip_level(), 1},
          ds.depth_store_op != WGPUStoreOp_Discard);
    }
    if (aspects & kGpuAspectStencil) {
      depth_view->texture()->SetContentInitialized(
          {kGpuAspectStencil, depth_view->base_array_layer(), 1, depth_view->base_mip_level(), 1},
          ds.stencil_store_op != WGPUStoreOp_Discard);
    }
  }

  // A multisampled attachment that was just marked as discarded can still be resolved: the mark
  // only changes how later uses treat the texture, and the samples are still in GL at this point.
  if (attachments.sample_count >= 2) {
    GLuint resolve[2] = {0, 0};
    for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i) {
      const ColorAttachmentRecord& attachment = begin.color_attachments[i];
      if (!attachment.view || !attachment.resolve_target) continue;
      // The two framebuffers are made for the first resolve and reused with attachment 0 replaced
      // each time. A pass without resolve targets deletes two zero names, which GL ignores.
      if (!resolve[0]) {
        gl.GenFramebuffers(1, &resolve[0]);
        gl.GenFramebuffers(1, &resolve[1]);
      }
      gl.BindFramebuffer(gl::READ_FRAMEBUFFER, resolve[0]);
      BindViewToAttachment(device, gl::READ_FRAMEBUFFER, gl::COLOR_ATTACHMENT0, attachment.view.get());
      gl.BindFramebuffer(gl::DRAW_FRAMEBUFFER, resolve[1]);
      BindViewToAttachment(device, gl::DRAW_FRAMEBUFFER, gl::COLOR_ATTACHMENT0, attachment.resolve_target.get());
      // A blit writes only inside the scissor rectangle, which the pass may have narrowed. The
      // test goes on again because passes set rectangles without enabling it.
      gl.Disable(gl::SCISSOR_TEST);
      gl.BlitFramebuffer(0, 0, static_cast<GLint>(begin.width), static_cast<GLint>(begin.height), 0, 0,
                         static_cast<GLint>(begin.width), static_cast<GLint>(begin.height), gl::COLOR_BUFFER_BIT,
                         gl::NEAREST);
      gl.Enable(gl::SCISSOR_TEST);
      GpuTextureView* target = attachment.resolve_target.get();
      target->texture()->SetContentInitialized({kGpuAspectColor, target->base_array_layer(), 1, target->base_mip_level(), 1},
                                               true);
    }
    gl.DeleteFramebuffers(2, resolve);
  }
  gl.BindFramebuffer(gl::READ_FRAMEBUFFER, 0);
  gl.BindFramebuffer(gl::DRAW_FRAMEBUFFER, 0);
  gl.DeleteFramebuffers(1, &framebuffer);
  return nullptr;
}

// Replays up to and including EndComputePass, which leaves the stream at the command after the
// pass. The tracker is new for each pass, so no bind group carries over. Setting a pipeline
// selects the program at once, but groups wait for the next dispatch.
GpuErrorPtr ExecuteGlComputePass(GlDevice& device, GpuCommandStream& stream) {
  GlProcTable& gl = device.gl();
  GlBindGroupTracker tracker;
  uint32_t id = 0;
  while (stream.NextCommandId(&id)) {
    switch (static_cast<GpuCommand>(id)) {
      case GpuCommand::SetComputePipeline: {
        auto* cmd = NextCommand<SetComputePipelineCmd>(stream);
        GlProgramState* program = nullptr;
        if (GpuErrorPtr error = device.ProgramFor(cmd->pipeline.get(), program))
          return GPU_PASS_ERROR(std::move(error), kCheckGlDispatchPipeline);
        gl.UseProgram(program->program);
        tracker.OnSetPipeline(cmd->pipeline->layout(), program);
        break;
      }
      case GpuCommand::SetBindGroup: {
        auto* cmd = NextCommand<SetBindGroupCmd>(stream);
        const auto* offsets = reinterpret_cast<const uint32_t*>(
            NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<SetBindGroupCmd>()));
        tracker.OnSetBindGroup(cmd->index, cmd->group.get(), offsets, cmd->dynamic_offset_count);
        break;
      }
      case GpuCommand::Dispatch: {
        auto* cmd = NextCommand<DispatchCmd>(stream);
        if (GpuErrorPtr error = tracker.Apply(device)) return GPU_PASS_ERROR(std::move(error), kCheckGlBindGroups);
        gl.DispatchCompute(cmd->x, cmd->y, cmd->z);
        // GL does not make a shader's buffer and image writes visible to later commands without a
        // barrier, whereas WebGPU promises that each dispatch sees the writes of the one before.
        // Who reads the results is not known here, so all bits are given.
        gl.MemoryBarrier(gl::ALL_BARRIER_BITS);
        break;
      }
      case GpuCommand::DispatchIndirect: {
        auto* cmd = NextCommand<DispatchIndirectCmd>(stream);
        if (GpuErrorPtr error = tracker.Apply(device)) return GPU_PASS_ERROR(std::move(error), kCheckGlBindGroups);
        device.EnsureBufferInitialized(cmd->indirect_buffer.get());
        // GL reads the group counts from this buffer at the byte offset given, so its contents
        // must be in place before the call.
        gl.BindBuffer(gl::DISPATCH_INDIRECT_BUFFER, device.Buffer(cmd->indirect_buffer.get()).name);
        gl.DispatchComputeIndirect(static_cast<GLintptr>(cmd->indirect_offset));
        gl.MemoryBarrier(gl::ALL_BARRIER_BITS);
        break;
      }
      case GpuCommand::InsertDebugMarker:
      case GpuCommand::PushDebugGroup:
      case GpuCommand::PopDebugGroup:
        SkipGpuCommand(stream, id);
        break;
      case GpuCommand::EndComputePass:
        NextCommand<EndComputePassCmd>(stream);
        return nullptr;
      default:
        SkipGpuCommand(stream, id);
        return Unimplemented(kGlUnknownCommandText, kCheckGlPassUnknown);
    }
  }
  return nullptr;
}

}  // namespace webgpu
