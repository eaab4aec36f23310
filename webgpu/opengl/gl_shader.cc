/*
 * Turns one stage of a pipeline into GLSL text and then into a GL shader object.
 * TranslateStageToGlsl first gathers the writer's options (binding remaps, query slots, combined
 * sampler names) and packs them, with the module's source and constants, into a cache key. The
 * text then comes from the blob cache or from the transforms and the writer, and CompileShader
 * hands it to the driver; a cached text that fails there is translated afresh. The table of
 * texture query slots is carried from stage to stage, so a stage's text and key depend on the
 * stages translated before it.
 */
#include "webgpu/opengl/gl_shader.h"

#include <cstring>
#include <regex>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "shader_compiler/glsl/generate_glsl.h"
#include "shader_compiler/reflection/reflector.h"
#include "shader_compiler/transforms/override_to_constant.h"
#include "shader_compiler/transforms/single_entry_point.h"
#include "webgpu/opengl/gl_cached_stage.h"
#include "webgpu/opengl/gl_enums.h"

namespace webgpu {
namespace {

// Integers go into the key as raw bytes in the host's byte order.
void PutU32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
void PutU64(std::string& out, uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
// The length goes first so that neighbouring texts can't run together: "ab" then "c" and "a" then
// "bc" give different keys.
void PutText(std::string& out, const std::string& text) {
  PutU64(out, text.size());
  out += text;
}

GLenum ShaderType(GpuShaderStage stage) {
  switch (stage) {
    case GpuShaderStage::kVertex: return gl::VERTEX_SHADER;
    case GpuShaderStage::kCompute: return gl::COMPUTE_SHADER;
    default: return gl::FRAGMENT_SHADER;
  }
}

// Compiles `glsl`; `out` holds the shader unless the compile failed with a log.
GpuErrorPtr CompileShader(GlProcTable& gl, GpuShaderStage stage, const std::string& glsl, GLuint& out, bool* failed) {
  // There are three outcomes: success sets `out`; a failure with a log deletes the shader, leaves
  // `out` alone and returns an error; a failure without a log sets `out` and returns null, with
  // only `*failed` telling it from success.
  const GLuint shader = gl.CreateShader(ShaderType(stage));
  const char* text = glsl.c_str();
  gl.ShaderSource(shader, 1, &text, nullptr);
  gl.CompileShader(shader);
  GLint status = 0;
  gl.GetShaderiv(shader, gl::COMPILE_STATUS, &status);
  *failed = status == 0;
  if (status == 0) {
    GLint length = 0;
    gl.GetShaderiv(shader, gl::INFO_LOG_LENGTH, &length);
    // The length GL reports counts the terminating NUL, so 1 means an empty log and only 2 or more
    // has text to show.
    if (length >= 2) {
      std::string log(static_cast<size_t>(length), '\0');
      gl.GetShaderInfoLog(shader, length, nullptr, log.data());
      // Cuts the buffer at the first NUL, which drops the terminator and whatever the driver left
      // unwritten after it.
      log.resize(std::strlen(log.c_str()));
      gl.DeleteShader(shader);
      return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat(kGlslCompileErrorFormat, glsl, log), kCheckGlslCompile);
    }
  }
  out = shader;
  return nullptr;
}

shc::ResourceBinding ToShc(const GlBindingPoint& point) { return {point.group, point.binding}; }

// Interface block names are one name space across a program's stages, and the writer names the
// blocks it generates alike in every stage (a vertex stage's index offsets and a fragment stage's
// texture queries would both be its first generated block). Each stage's block names take the
// stage's suffix; a block's binding, not its name, says which buffer it reads, so stages still share
// the buffers they both declare.
std::string SuffixInterfaceBlockNames(const std::string& glsl, GpuShaderStage stage) {
  // Matches only a block header, a name followed by an opening brace, so plain uniforms such as
  // samplers keep the names they are looked up by. In a vertex stage "uniform params {" becomes
  // "uniform params_vs {". The pattern is static because building a regex is costly.
  static const std::regex kBlock(R"(\b(uniform|buffer) ([A-Za-z_][A-Za-z0-9_]*) \{)");
  const char* suffix = stage == GpuShaderStage::kVertex ? "$1 $2_vs {" : stage == GpuShaderStage::kFragment ? "$1 $2_fs {" : "$1 $2_cs {";
  return std::regex_replace(glsl, kBlock, suffix);
}

}  // namespace

// The numbers are WebGPU's group and binding, not the flat GL ones: sampler (0, 1) with texture
// (1, 2) gives "brontile_comb_0_1_with_1_2", and the placeholder with the same texture gives
// "brontile_comb_placeholder_sampler_with_1_2".
std::string MakeCombinedSamplerName(const GlCombinedSampler& sampler) {
  std::string name = kCombinedSamplerPrefix;
  if (sampler.uses_placeholder_sampler) {
    name += kCombinedSamplerPlaceholder;
  } else {
    name += absl::StrFormat("_%u_%u", sampler.sampler.group, sampler.sampler.binding);
  }
  name += kCombinedSamplerJoiner;
  name += absl::StrFormat("%u_%u", sampler.texture.group, sampler.texture.binding);
  return name;
}

void AppendEntryPointSelectionTransform(shc::TransformManager& manager) {
  manager.Append(std::make_unique<shc::SingleEntryPointSelection>());
}
void AppendOverrideSubstitutionTransform(shc::TransformManager& manager) {
  manager.Append(std::make_unique<shc::OverrideToConstant>());
}
// Supplies the entry point name for the selection transform; translation adds the two together.
void AddEntryPointSelectionConfig(shc::TransformDataSet& inputs, const std::string& entry_point) {
  inputs.Emplace<shc::EntryPointSelectionConfig>(entry_point);
}

// Callers pass `outputs` with the program's query slots so far. Combined samplers are appended to
// what is there, while the writer flag, index-offset flag, text and cache flag are overwritten.
// `out` is written only on success, but an error can return after the combined samplers were
// already added.
GpuErrorPtr TranslateStageToGlsl(GlDevice& device, const GpuPipelineBase& pipeline, GpuShaderStage stage,
                                 GlStageOutputs& outputs, GLuint& out) {
  const PipelineStageSlot& slot = pipeline.stage(stage);
  const GpuShaderModule* module = slot.module.get();
  const EntryPointReflection* reflection = slot.reflection;
  CHECK(module && module->program() && reflection);
  GpuPipelineLayout* layout = pipeline.layout();
  // Holds, for each group and each binding index within it, the GL number that binding was given.
  const GlLayoutBindings& flat = device.LayoutBindings(layout);
  const GlProcTable& gl = device.gl();

  shc::GlslOptions options;
  options.version.standard = gl.IsEs() ? 1 : 0;
  options.version.major = gl.version.major;
  options.version.minor = gl.version.minor;
  if (gl.IsEs() && (options.version.major > 3 || options.version.minor > 2)) options.version = {1, 3, 1};
  // 4.6 is the last desktop version, so a 4.x context that reports a higher minor is written for
  // as 4.6.
  if (!gl.IsEs() && options.version.major >= 4 && options.version.minor > 6) options.version.minor = 6;

  // 1. Bindings into GL's flat numbering; identity remappings of group 0 are left out.
  auto flat_of = [&](uint32_t group, uint32_t binding) {
    // Takes two steps, binding number to index in the group layout, then index to flat number: if
    // binding 7 of group 1 has index 2, the result is flat.flat[1][2]. The binding must be in the
    // layout, since at() has no fallback.
    CHECK_LT(group, kGpuMaxBindGroups);
    const GpuBindGroupLayout& group_layout = *layout->groups()[group];
    const uint32_t index = group_layout.binding_map().at(binding);
    return flat.flat[group][index];
  };
  for (uint32_t group = 0; group < layout->groups().size(); ++group) {
    CHECK_LT(group, kGpuMaxBindGroups);
    for (const auto& [binding, description] : reflection->bindings[group]) {
      const uint32_t f = flat_of(group, binding);
      // Every target is in group 0, so a binding of another group needs an entry even when its
      // number stays the same: (1, 3) with flat number 3 still maps to (0, 3).
      if (group != 0 || f != binding) options.binding_map[{group, binding}] = {0, f};
    }
    // 2. External textures: the plane-1 and parameter bindings they expand to.
    for (const auto& [binding, slots] : layout->groups()[group]->external_textures()) {
      // These come from the layout and not from the reflection, so they are added for each
      // external texture of the group whether or not this stage reads it.
      options.binding_map[{group, slots.plane1}] = {0, flat_of(group, slots.plane1)};
      options.binding_map[{group, slots.params}] = {0, flat_of(group, slots.params)};
      options.external_texture_bindings[{group, binding}] = {{group, slots.plane1}, {group, slots.params}};
    }
  }
  // 3. The writer's own uniform of texture query values.
  options.binding_map[ToShc(kGlTextureQueryBindingPoint)] = {0, flat.internal_uniform_binding};
  // The reserved points lie in groups above the bind groups, so they can't collide with a shader's
  // own bindings. This one is named to the writer by its reserved point and reaches its real slot
  // through the remap above.
  options.texture_query_binding = ToShc(kGlTextureQueryBindingPoint);
  // GL ES has no level-count query: level and sample counts come from the internal uniform, one
  // for the whole program: the slots the other stages gave out stay theirs.
  options.texture_queries_from_uniform = true;
  // Unpacks the kind from the bits at and above 24 and the byte offset from the 24 below:
  // 0x01000008 is kind 1 at offset 8. The translation lambda packs new slots the same way, so both
  // places must change together.
  for (const auto& [point, data] : outputs.program_texture_queries) {
    options.texture_query_slots[{point.group, point.binding}] =
        shc::TextureQuerySlot{static_cast<shc::TextureQueryKind>(data >> kGlTextureQueryKindShift),
                              data & ((1u << kGlTextureQueryKindShift) - 1)};
  }
  options.placeholder_binding = ToShc(kGlPlaceholderBindingPoint);
  options.index_offset_binding = ToShc(kGlIndexOffsetBindingPoint);
  // The index offsets take the flat binding right after the internal uniform: if that one is at 5,
  // this is at 6.
  options.binding_map[ToShc(kGlIndexOffsetBindingPoint)] = {0, flat.internal_uniform_binding + 1};

  // 4. One combined sampler per texture-sampler pair the entry point uses.
  shc::ProgramReflector reflector(*module->program());
  // A texture read without a sampler is reported as paired with the placeholder point, so it gets
  // a combined sampler too.
  const std::vector<shc::MergedBindingKey> pairs =
      reflector.GetSamplerTextureUses(slot.entry_point, ToShc(kGlPlaceholderBindingPoint));
  std::vector<GlCombinedSampler> combined;
  for (const shc::MergedBindingKey& pair : pairs) {
    GlCombinedSampler sampler{{pair.sampler.group, pair.sampler.binding}, {pair.texture.group, pair.texture.binding}};
    sampler.uses_placeholder_sampler = sampler.sampler == kGlPlaceholderBindingPoint;
    // Only ever set here, never cleared, so a value the caller already had survives.
    if (sampler.uses_placeholder_sampler) outputs.needs_placeholder_sampler = true;
    combined.push_back(sampler);
    options.sampler_texture_names[pair] = MakeCombinedSamplerName(sampler);
    // An external texture is sampled from two planes, so its pair yields a second combined sampler
    // with the same sampler and the plane-1 texture. Sampler (0, 0) with external texture (0, 1)
    // whose plane 1 is (0, 5) adds "brontile_comb_0_0_with_0_5" to "brontile_comb_0_0_with_0_1".
    auto external = options.external_texture_bindings.find(pair.texture);
    if (external != options.external_texture_bindings.end()) {
      GlCombinedSampler plane1 = sampler;
      plane1.texture = {external->second.plane_1.group, external->second.plane_1.binding};
      combined.push_back(plane1);
      options.sampler_texture_names[{pair.sampler, external->second.plane_1}] = MakeCombinedSamplerName(plane1);
    }
  }
  outputs.combined_samplers.insert(outputs.combined_samplers.end(), combined.begin(), combined.end());

  // Constants by override id.
  std::unordered_map<uint16_t, double> override_values;
  for (const auto& [name, value] : slot.constants) {
    // A constant may be keyed by its name or by its numeric id. A key the reflection doesn't list
    // by name is read as a decimal id, so "12" sets id 12.
    auto found = reflection->overridable_constants.find(name);
    if (found != reflection->overridable_constants.end()) {
      override_values[found->second.id] = value;
    } else {
      override_values[static_cast<uint16_t>(std::strtoul(name.c_str(), nullptr, 10))] = value;
    }
  }

  // 5. The key: everything that decides the text.
  std::string key = kGlslCacheKeyType;
  // From here each variable-length part is preceded by its length or count, which keeps two
  // different inputs from packing to the same bytes. Any new option that changes the generated
  // text must be added to the key as well, or a stale text would be served.
  PutText(key, GlDevice::TranslationStamp());
  PutU64(key, module->ContentHash());
  PutText(key, module->wgsl());
  PutText(key, slot.entry_point);
  PutU32(key, static_cast<uint32_t>(stage));
  PutU32(key, static_cast<uint32_t>(slot.constants.size()));
  for (const auto& [name, value] : slot.constants) {
    PutText(key, name);
    // The exact bits of the double are stored, so values that would print alike still get separate
    // keys.
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutU64(key, bits);
  }
  PutText(key, DeviceCacheKey(device));
  PutU32(key, options.version.standard);
  PutU32(key, options.version.major);
  PutU32(key, options.version.minor);
  // Copied into an ordered map so that equal remaps give equal bytes, whatever order the writer's
  // own map iterates in.
  std::map<GlBindingPoint, GlBindingPoint> sorted_map;
  for (const auto& [from, to] : options.binding_map) sorted_map[{from.group, from.binding}] = {to.group, to.binding};
  PutU32(key, static_cast<uint32_t>(sorted_map.size()));
  for (const auto& [from, to] : sorted_map) {
    PutU32(key, from.group);
    PutU32(key, from.binding);
    PutU32(key, to.group);
    PutU32(key, to.binding);
  }
  for (uint32_t group = 0; group < layout->groups().size(); ++group) {
    PutU32(key, static_cast<uint32_t>(flat.flat[group].size()));
    for (size_t i = 0; i < flat.flat[group].size(); ++i) {
      PutU32(key, flat.flat[group][i]);
      PutU32(key, flat.space[group][i]);
    }
  }
  PutU32(key, static_cast<uint32_t>(combined.size()));
  // Uses this stage's own pairs, not the accumulated list in `outputs`, which would make the key
  // vary with samplers of other stages that don't affect this text.
  for (const GlCombinedSampler& sampler : combined) PutText(key, MakeCombinedSamplerName(sampler));
  PutU32(key, static_cast<uint32_t>(outputs.program_texture_queries.size()));
  // Slots already given out decide where this stage's new ones go, so the same stage following a
  // different one may need a different text.
  for (const auto& [point, data] : outputs.program_texture_queries) {
    PutU32(key, point.group);
    PutU32(key, point.binding);
    PutU32(key, data);
  }

  GlCompiledStage compiled;
  bool loaded = false;
  GpuBlobCache* cache = device.blob_cache();
  if (cache) {
    ScopedDeferredCall blob = cache->Load(key);
    // An empty blob is a miss. One that doesn't parse is logged and treated as a miss too, so a
    // bad entry costs a translation and not the pipeline.
    if (blob.size() != 0) {
      GpuErrorPtr error = ParseGlCompiledStage(static_cast<const uint8_t*>(blob.data()), blob.size(), compiled);
      if (error) {
        AppendGpuErrorBacktrace(*error, __FILE__, __func__, kCheckGlslCacheRead);
        ConsumeAndLogGpuError(error);
      } else {
        loaded = true;
      }
    }
  }

  // Runs at most once per call, either on a cache miss or after the driver refuses a cached text.
  // It sets every field of `compiled` that is read later, so leftovers of a failed parse don't
  // matter.
  auto translate = [&]() -> GpuErrorPtr {
    // 6. Entry point selection and constants, then the writer.
    shc::TransformManager manager;
    shc::TransformDataSet inputs;
    AppendEntryPointSelectionTransform(manager);
    AddEntryPointSelectionConfig(inputs, slot.entry_point);
    if (!override_values.empty()) {
      AppendOverrideSubstitutionTransform(manager);
      inputs.Emplace<shc::OverrideValueMap>(override_values);
    }
    shc::TransformDataSet transform_outputs;
    GpuTransformResult transformed =
        RunShaderTransforms(manager, *module->program(), inputs, &transform_outputs, nullptr);
    if (transformed.error) return GPU_PASS_ERROR(std::move(transformed.error), kCheckGlslTransforms);
    // No program from the transforms means the module's own is used as it is.
    const shc::ShaderProgram& program = transformed.program ? *transformed.program : *module->program();
    // Checked only after the constants are substituted, because a workgroup size may depend on an
    // overridable constant.
    if (stage == GpuShaderStage::kCompute) {
      GpuWorkgroupSizeResult size =
          ValidateComputeWorkgroupSize(program, slot.entry_point.c_str(), ComputeLimitsOf(device.limits()));
      if (size.error) return GPU_PASS_ERROR(std::move(size.error), kCheckGlslWorkgroup);
    }
    shc::GlslResult result;
    shc::GenerateGlsl(result, program, options, shc::GlslPreparationInputs{slot.entry_point, {}});
    if (result.tag() != 1) {
      const std::string diagnostics = result.diagnostics() ? shc::FormatDiagnostics(*result.diagnostics()) : "";
      return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat(kGlslWriterErrorFormat, diagnostics),
                       kCheckGlslWriter);
    }
    // The suffixes are added before the text is stored, so a cached text already has them and must
    // not be suffixed again.
    compiled.glsl = SuffixInterfaceBlockNames(result.value()->glsl, stage);
    compiled.writer_flag = result.value()->preparation_flag;
    compiled.uses_index_offsets = result.value()->uses_first_vertex_offset || result.value()->uses_first_instance_offset;
    compiled.texture_queries.clear();
    for (const auto& [binding, slot] : result.value()->texture_query_slots) {
      compiled.texture_queries[{binding.group, binding.binding}] =
          slot.byte_offset | (static_cast<uint32_t>(slot.kind) << kGlTextureQueryKindShift);
    }
    return nullptr;
  };

  if (!loaded) {
    if (GpuErrorPtr error = translate()) return error;
    // Reached only after a successful translation; an error has returned by now, so failures are
    // not cached.
    if (cache) {
      const std::string blob = SerializeGlCompiledStage(compiled);
      cache->Store(key, blob.data(), blob.size());
    }
  }

  GlProcTable& procs = device.gl();
  GLuint shader = 0;
  bool failed = false;
  GpuErrorPtr error = CompileShader(procs, stage, compiled.glsl, shader, &failed);
  // A failure with a log has already deleted its shader, while one without a log handed it back,
  // so only the latter is deleted here. The first error is dropped in favour of the second
  // attempt's result, and there is no third.
  if (loaded && failed) {
    // A cached text the driver refuses (a stale or damaged entry) is translated again.
    if (!error) procs.DeleteShader(shader);
    loaded = false;
    if (GpuErrorPtr again = translate()) return again;
    if (cache) {
      const std::string blob = SerializeGlCompiledStage(compiled);
      cache->Store(key, blob.data(), blob.size());
    }
    error = CompileShader(procs, stage, compiled.glsl, shader, &failed);
  }
  // A compile that failed without a log has no error and passes on, its shader left for the link
  // to report.
  if (error) return GPU_PASS_ERROR(std::move(error), kCheckGlslCompile);

  outputs.writer_flag = compiled.writer_flag;
  outputs.uses_index_offsets = compiled.uses_index_offsets;
  // The stage's table is the program's, its own slots added.
  for (const auto& [point, data] : compiled.texture_queries)
    outputs.program_texture_queries[{point.first, point.second}] = data;
  // Rekeys the slots from binding number to index in the group layout: (1, 7) becomes (1, 2) if
  // binding 7 has index 2. Points outside the layout's groups or absent from the group's map are
  // left out.
  for (const auto& [point, data] : compiled.texture_queries) {
    const auto [group, binding] = point;
    if (group >= layout->groups().size()) continue;
    const auto& map = layout->groups()[group]->binding_map();
    auto found = map.find(binding);
    if (found != map.end()) outputs.texture_queries[{group, found->second}] = data;
  }
  // False after a retry, since the text in use was then translated in this call.
  outputs.from_cache = loaded;
  outputs.glsl = compiled.glsl;
  out = shader;
  return nullptr;
}

}  // namespace webgpu
