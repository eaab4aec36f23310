/*
 * Builds a linked GL program from a pipeline and records in GlProgramState what later binding
 * needs. Each stage is translated and attached, and its results are merged; after the link, every
 * combined sampler that survived gets a texture unit, noted under the flat numbers of its texture
 * and sampler. The device's context must be current throughout. An error return leaves the program
 * handle in the state, where DestroyGlProgram can delete it.
 */
#include "webgpu/opengl/gl_program.h"

#include <algorithm>
#include <cstring>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "webgpu/opengl/gl_enums.h"

namespace webgpu {
namespace {

// The flat number of a {group, binding number} of the layout.
uint32_t FlatBinding(const GpuPipelineLayout& layout, const GlLayoutBindings& flat, const GlBindingPoint& point,
                     uint32_t* index_out = nullptr) {
  CHECK_LT(point.group, kGpuMaxBindGroups);
  const GpuBindGroupLayout& group = *layout.groups()[point.group];
  // The position inside the group, not the binding number of the shader; the flat table is indexed
  // by it.
  const uint32_t index = group.binding_map().at(point.binding);
  if (index_out) *index_out = index;
  return flat.flat[point.group][index];
}

}  // namespace

GpuErrorPtr LinkGlProgram(GlDevice& device, const GpuPipelineBase& pipeline, GlProgramState& state) {
  GlProcTable& gl = device.gl();
  GpuPipelineLayout* layout = pipeline.layout();
  const GlLayoutBindings& flat = device.LayoutBindings(layout);
  state.program = gl.CreateProgram();

  std::vector<GLuint> shaders;
  // A set, so a pair used by both vertex and fragment stage takes a single unit.
  std::set<GlCombinedSampler> combined;
  bool needs_placeholder = false;
  // Detaching lets DeleteShader free the shader at once; while attached it would only be marked.
  auto detach_all = [&]() {
    for (GLuint shader : shaders) {
      gl.DetachShader(state.program, shader);
      gl.DeleteShader(shader);
    }
    shaders.clear();
  };
  // One table of texture-query slots for every stage: they share the internal uniform buffer.
  std::map<GlBindingPoint, uint32_t> program_texture_queries;
  for (GpuShaderStage stage : {GpuShaderStage::kVertex, GpuShaderStage::kFragment, GpuShaderStage::kCompute}) {
    if (!pipeline.HasStage(stage) || !pipeline.stage(stage).module) continue;
    GlStageOutputs outputs;
    // Each stage starts from the slots given out so far and hands the map back below, so a texture
    // queried in two stages keeps one slot.
    outputs.program_texture_queries = program_texture_queries;
    GLuint shader = 0;
    if (GpuErrorPtr error = TranslateStageToGlsl(device, pipeline, stage, outputs, shader)) {
      detach_all();
      return GPU_PASS_ERROR(std::move(error), kCheckGlLinkStage);
    }
    gl.AttachShader(state.program, shader);
    shaders.push_back(shader);
    combined.insert(outputs.combined_samplers.begin(), outputs.combined_samplers.end());
    needs_placeholder |= outputs.needs_placeholder_sampler;
    state.writer_flag |= outputs.writer_flag;
    state.uses_index_offsets |= outputs.uses_index_offsets;
    state.texture_queries.insert(outputs.texture_queries.begin(), outputs.texture_queries.end());
    program_texture_queries = std::move(outputs.program_texture_queries);
    state.glsl[static_cast<uint32_t>(stage)] = outputs.glsl;
    state.from_cache[static_cast<uint32_t>(stage)] = outputs.from_cache;
  }

  if (needs_placeholder) state.placeholder_sampler = CreateGlSampler(&device, GlSamplerInfo{});
  if (!state.texture_queries.empty()) {
    WGPUBufferDescriptor descriptor{};
    descriptor.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    // Four bytes per texture, and room for the highest offset the writer gave out.
    uint64_t size = 4 * state.texture_queries.size();
    // The bits below the kind shift are a byte offset. Two textures with a highest offset of 8
    // need max(8, 8 + 4) = 12 bytes.
    for (const auto& [point, data] : state.texture_queries)
      size = std::max<uint64_t>(size, (data & ((1u << kGlTextureQueryKindShift) - 1)) + 4);
    descriptor.size = size;
    if (GpuErrorPtr error = DeviceCreateBuffer(&device, descriptor, state.internal_uniform_buffer)) {
      detach_all();
      return GPU_PASS_ERROR(std::move(error), kCheckGlLinkUniformBuffer);
    }
  }

  gl.LinkProgram(state.program);
  GLint linked = 0;
  gl.GetProgramiv(state.program, gl::LINK_STATUS, &linked);
  if (linked == 0) {
    // The status decides; a driver that gives no log still failed the link.
    GLint length = 0;
    gl.GetProgramiv(state.program, gl::INFO_LOG_LENGTH, &length);
    std::string log;
    // The length counts the terminator, so 1 means an empty log.
    if (length >= 2) {
      log.assign(static_cast<size_t>(length), '\0');
      gl.GetProgramInfoLog(state.program, length, nullptr, log.data());
      log.resize(std::strlen(log.c_str()));
    } else {
      log = "(the driver gave no log)";
    }
    detach_all();
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat(kGlLinkErrorFormat, log), kCheckGlLink);
  }
  // Uniform1i writes to the program in use, so this must precede the unit loop.
  gl.UseProgram(state.program);

  state.sampler_units.assign(flat.counts[GlLayoutBindings::kSampler], {});
  state.texture_units.assign(flat.counts[GlLayoutBindings::kTexture], {});
  uint32_t next_unit = flat.first_texture_unit;
  for (const GlCombinedSampler& sampler : combined) {
    const GLint location = gl.GetUniformLocation(state.program, MakeCombinedSamplerName(sampler).c_str());
    // Skipping before the increment keeps units dense: starting at 4, with the second of three
    // dropped, the others get 4 and 5.
    if (location == -1) continue;  // the linker dropped it: no unit
    gl.Uniform1i(location, static_cast<GLint>(next_unit));
    uint32_t texture_index = 0;
    const uint32_t texture_flat = FlatBinding(*layout, flat, sampler.texture, &texture_index);
    // A list, since a texture paired with several samplers occupies several units.
    state.texture_units[texture_flat].push_back(next_unit);
    if (sampler.uses_placeholder_sampler) {
      state.placeholder_sampler_units.push_back(next_unit);
    } else {
      const GpuBindingInfo& texture_entry = layout->groups()[sampler.texture.group]->info(texture_index);
      // Only a sampled texture declared as Float counts as filtering; other kinds and sample types
      // give false.
      const bool filtering = texture_entry.kind == GpuBindingKind::Texture &&
                             texture_entry.texture.sampleType == WGPUTextureSampleType_Float;
      state.sampler_units[FlatBinding(*layout, flat, sampler.sampler)].push_back({next_unit, filtering});
    }
    ++next_unit;
  }
  // The linked program keeps its own code, so the shaders can go.
  detach_all();
  state.internal_uniform_binding = flat.internal_uniform_binding;
  return nullptr;
}

void DestroyGlProgram(GlDevice& device, GlProgramState& state) {
  if (state.program) device.gl().DeleteProgram(state.program);
  // Makes a second call do nothing.
  state.program = 0;
}

}  // namespace webgpu
