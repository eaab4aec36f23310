/*
 * Turns one pipeline stage into bytecode by describing the compilation completely as a request and
 * passing that through the compiled-shader cache. BuildD3D12StageRequest gathers device toggles,
 * adapter facts, limits, the bindings the entry point uses and the pipeline's constants.
 * CompileD3D12ShaderStage then loads or compiles the result, optionally logs a dump of it, stores
 * it in the cache and finally moves it to the caller.
 */
#include "webgpu/d3d12/d3d12_shader_stage.h"

#include "webgpu/core/webgpu_trace.h"

namespace webgpu {

namespace {

// Prefers the reflection attached to the stage and otherwise looks the entry point up by name in
// the module. An unknown name fails the CHECK, so callers must pass an entry point that exists.
const EntryPointReflection& ReflectionOf(const PipelineStageSlot& stage) {
  if (stage.reflection) return *stage.reflection;
  auto found = stage.module->entry_points().find(stage.entry_point);
  CHECK(found != stage.module->entry_points().end()) << stage.entry_point;
  return *found->second;
}

// The binding kinds of the stage's table: 2 texture, 3 storage texture, 0 the others.
uint32_t TableKindOf(GpuShaderBindingKind kind) {
  switch (kind) {
    case GpuShaderBindingKind::kTexture: return 2;
    case GpuShaderBindingKind::kStorageTexture: return 3;
    default: return 0;
  }
}

}  // namespace

// Each part appears only if its data does, so a shader with neither HLSL text nor bytecode gives
// an empty string, which the caller takes as nothing to log. A missing disassembler and one that
// returns false both put the failure text in place of the disassembly.
std::string BuildDxcCompiledDump(const CompiledHlslShader& shader, uint32_t compile_flags,
                                 const D3D12StageAdapter& adapter) {
  std::string dump;
  if (!shader.hlsl.empty()) dump += std::string(kDumpHlslHeading) + "\n" + shader.hlsl + "\n";
  if (shader.bytecode.size() != 0) {
    dump += std::string(kDumpFlagsHeading) + "\n" + DescribeD3DCompileFlags(compile_flags) + "\n";
    dump += std::string(kDumpDisassemblyHeading) + "\n";
    std::string text;
    if (adapter.dxc_disassemble && adapter.dxc_disassemble(shader.bytecode.data(), shader.bytecode.size(), text)) {
      dump += text;
    } else {
      dump += kDumpDisassemblyFailed;
    }
  }
  return dump;
}

HlslCompileRequest BuildD3D12StageRequest(const GpuDevice& device, const D3DStageServices& services,
                                          const D3D12StageAdapter& adapter, const PipelineStageSlot& stage,
                                          uint32_t stage_kind, const D3D12StageLayout& layout, uint32_t compile_flags,
                                          std::optional<uint64_t> vertex_stage_value) {
  const EntryPointReflection& reflection = ReflectionOf(stage);
  D3D12StageOptions options;
  // The values are matched by position, so this order has to follow the order of the toggles
  // member.
  options.toggles = {device.IsToggleEnabled(23), device.IsToggleEnabled(31), device.IsToggleEnabled(32),
                     device.IsToggleEnabled(33), device.IsToggleEnabled(69)};
  options.adapter = adapter.shader;
  options.shader_f16 = device.HasFeature(kDeviceFeatureShaderF16);
  // Inverted: enabling toggle 6 turns robustness off.
  options.robustness = !device.IsToggleEnabled(6);
  options.dxc_version = adapter.dxc_version;
  options.d3d_compile = services.d3d_compile;
  options.limits = ComputeLimitsOf(device.limits());
  HlslCompileRequest request = MakeD3D12CompileRequest(*stage.module, stage.entry_point, stage_kind, compile_flags,
                                                       options, reflection.uses_num_workgroups);
  // An absent value and an explicit 0 yield the same request.
  request.vertex_stage_value = vertex_stage_value.value_or(0);
  // Collects only what this entry point's reflection lists, by group and binding number, so the
  // table builder can tell the stage's own bindings from the rest of the layout.
  D3D12StageBindings used;
  for (uint32_t g = 0; g < 4; ++g)
    for (const auto& [binding, description] : reflection.bindings[g]) used[g][binding] = TableKindOf(description.kind);
  // Stands in when the layout has no root signature, so the table builder can take a reference in
  // both cases.
  static const D3D12RootSignatureLayout kNoRoot;
  BuildD3D12StageTables(layout.groups, layout.root ? *layout.root : kNoRoot, used, request);
  request.tables.layout_table = layout.layout_table;
  request.overrides = BuildHlslOverrideSubstitution(*stage.module, reflection, stage.constants);
  return request;
}

GpuErrorPtr CompileD3D12ShaderStage(const GpuDevice& device, const D3DStageServices& services,
                                    const D3D12StageAdapter& adapter, const PipelineStageSlot& stage,
                                    uint32_t stage_kind, const D3D12StageLayout& layout, uint32_t compile_flags,
                                    std::optional<uint64_t> vertex_stage_value, CompiledHlslShader& out) {
  WebGpuTraceScope trace("CompileD3D12ShaderStage");
  HlslCompileRequest request =
      BuildD3D12StageRequest(device, services, adapter, stage, stage_kind, layout, compile_flags, vertex_stage_value);
  // Read before the request is moved into the cache call below; afterwards its fields can no
  // longer be relied on.
  const bool dxc = request.compiler == kHlslCompilerDxc;
  const bool dump = device.IsToggleEnabled(31);
  CachedCompiledShader cached;
  // On failure the function returns here and `out` is left untouched.
  if (GpuErrorPtr error = LoadOrCompileHlslShader(cached, services.cache, std::move(request),
                                                  DeserializeCompiledHlslShader, CompileHlslShader,
                                                  kD3D12StageTimingName, services.timings))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12CompileStage);
  // Runs for cached and freshly compiled shaders alike, since both arrive in cached.value. The
  // compiler chosen in the request decides which disassembler is used.
  if (dump) {
    if (!dxc) {
      DumpCompiledHlslShader(services.log, cached.value, compile_flags, services.disassemble);
    } else if (const std::string text = BuildDxcCompiledDump(cached.value, compile_flags, adapter);
               !text.empty() && services.log) {
      services.log(1, text);
    }
  }
  // Has to come before the move below, which empties the value that would be stored.
  StoreCachedCompiledShader(services.cache, cached);
  out = std::move(cached.value);
  return nullptr;
}

}  // namespace webgpu
