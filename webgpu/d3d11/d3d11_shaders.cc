/*
 * Each pipeline stage goes through CompileD3D11ShaderStage, which builds an HLSL request from the
 * stage's reflection, the flattened register layout and the device's toggles, and the resulting
 * bytecode goes to a D3D11ShaderDevice that makes the shader object. The two Initialize functions
 * drive this for compute and render pipelines and write into the caller's D3D11PipelineShaders. A
 * null GpuErrorPtr means success; on an error they return before any later step, with a check code
 * added that tells which stage failed. The D3D11StageLayout must be built first, from the same
 * registers the bind groups use.
 */
#include "webgpu/d3d11/d3d11_shaders.h"

#include "webgpu/core/webgpu_trace.h"

namespace webgpu {

namespace {

// Prefers the reflection carried by the slot and otherwise looks the entry point up by name in the
// module. An unknown name ends in a CHECK, not in a GpuErrorPtr, so it must have been ruled out
// earlier. The result is a reference reached through the slot or its module, so both must outlive
// its use.
const EntryPointReflection& ReflectionOf(const PipelineStageSlot& stage) {
  if (stage.reflection) return *stage.reflection;
  auto found = stage.module->entry_points().find(stage.entry_point);
  CHECK(found != stage.module->entry_points().end()) << stage.entry_point;
  return *found->second;
}

// Releases the object a slot holds and makes a new one through `create`.
GpuErrorPtr CreateShaderObject(D3D11ShaderDevice& d3d, D3DRef<D3D11DeviceChild>& slot,
                               const CompiledHlslShader& compiled,
                               HResult (D3D11ShaderDevice::*create)(const void*, size_t, D3DRef<D3D11DeviceChild>&),
                               const char* context, int32_t check) {
  // Released before the creation is tried, so the previous shader is gone even when `create` then
  // fails.
  slot.Reset();
  // `create` points to a virtual member, so the call reaches the override of whichever device was
  // passed in.
  if (GpuErrorPtr error = CheckHResult((d3d.*create)(compiled.bytecode.data(), compiled.bytecode.size(), slot), context))
    return GPU_PASS_ERROR(std::move(error), check);
  return nullptr;
}

}  // namespace

D3D11StageLayout MakeD3D11StageLayout(const GpuPipelineLayout& layout, const D3D11LayoutRegisters& registers) {
  D3D11StageLayout stage;
  // Both bounds are needed: the layout may have fewer groups than the four of the stage layout,
  // and the array must not be indexed past its end.
  for (size_t g = 0; g < layout.groups().size() && g < stage.groups.size(); ++g) {
    const GpuBindGroupLayout* group = layout.groups()[g].get();
    // A missing group leaves its optional empty, which CompileD3D11ShaderStage reads as "skip this
    // group"; later groups keep their own index.
    if (!group) continue;
    D3D11GroupRegisters& out = stage.groups[g].emplace();
    out.binding_index = group->binding_map();
    out.registers = registers.registers[g];
    for (const auto& [binding, slots] : group->external_textures())
      out.external_textures.emplace_back(slots.plane1, slots.params);
  }
  return stage;
}

uint32_t ComputeD3D11CompileFlags(const GpuDevice& device) {
  // The braces fill the struct by position, so the order of these queries must follow the order of
  // its fields.
  return ComputeD3D11CompileFlags(D3D11ShaderToggles{device.IsToggleEnabled(23), device.IsToggleEnabled(29),
                                                     device.IsToggleEnabled(36), device.IsToggleEnabled(79)});
}

GpuErrorPtr CompileD3D11ShaderStage(const GpuDevice& device, const D3DStageServices& services,
                                    const PipelineStageSlot& stage, uint32_t stage_kind,
                                    const D3D11StageLayout& layout, uint32_t compile_flags,
                                    std::optional<uint64_t> vertex_stage_value, CompiledHlslShader& out) {
  WebGpuTraceScope trace("CompileD3D11ShaderStage");
  const EntryPointReflection& reflection = ReflectionOf(stage);
  // Every point the entry point uses moves to group 0 at the layout's register.
  D3D11UsedBindings used;
  for (uint32_t g = 0; g < 4; ++g) {
    // Bindings of a group that the layout lacks are not collected, so they get no entry through
    // `used`.
    if (!layout.groups[g]) continue;
    for (const auto& [binding, description] : reflection.bindings[g]) used[g].push_back(binding);
  }
  HlslCompileRequest request =
      MakeD3D11CompileRequest(*stage.module, stage.entry_point, stage_kind, compile_flags,
                              BuildD3D11BindingRemapping(layout.groups, used), ComputeLimitsOf(device.limits()),
                              reflection.uses_num_workgroups);
  request.disable_symbol_renaming = device.IsToggleEnabled(33);
  // The sense is inverted: enabling toggle 6 turns robustness off.
  request.robustness = !device.IsToggleEnabled(6);
  request.toggle32_option = device.IsToggleEnabled(32);
  request.keep_hlsl = device.IsToggleEnabled(31);
  // Without a value, as for compute or a render pipeline with no fragment stage, the request
  // carries 0.
  request.vertex_stage_value = vertex_stage_value.value_or(0);
  request.d3d_compile = services.d3d_compile;
  request.overrides = BuildHlslOverrideSubstitution(*stage.module, reflection, stage.constants);
  request.tables.layout_table = layout.layout_table;
  // The request is moved from here, so every field has to be set above this call. Toggle 31 is
  // passed a second time beside request.keep_hlsl; the two must agree.
  if (GpuErrorPtr error = CompileD3DShaderStage(services, kD3D11StageTimingName, std::move(request),
                                                device.IsToggleEnabled(31), out))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11CompileStage);
  return nullptr;
}

GpuErrorPtr InitializeD3D11ComputePipelineShader(const GpuDevice& device, const D3DStageServices& services,
                                                 D3D11ShaderDevice& d3d, const PipelineStageSlot& compute,
                                                 const D3D11StageLayout& layout, const std::string& label,
                                                 D3D11PipelineShaders& pipeline) {
  const uint32_t flags = ComputeD3D11CompileFlags(device);
  CompiledHlslShader compiled;
  if (GpuErrorPtr error = CompileD3D11ShaderStage(device, services, compute, 2, layout, flags, std::nullopt, compiled))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11ComputeShader);
  // CreateShaderObject has already added the check code, so its error is returned as it is.
  if (GpuErrorPtr error = CreateShaderObject(d3d, pipeline.compute, compiled, &D3D11ShaderDevice::CreateComputeShader,
                                             kD3D11CreateComputeShader, kCheckD3D11ComputeShader))
    return error;
  // Set only once the shader exists; after a failure the flag keeps its earlier value.
  pipeline.reads_workgroup_count = ReflectionOf(compute).uses_num_workgroups;
  SetD3D11DebugName(device, pipeline.compute.get(), kD3D11ComputePipelineName, label);
  return nullptr;
}

GpuErrorPtr InitializeD3D11RenderPipelineShaders(const GpuDevice& device, const D3DStageServices& services,
                                                 D3D11ShaderDevice& d3d, const PipelineStageSlot* vertex,
                                                 const PipelineStageSlot* fragment, const D3D11StageLayout& layout,
                                                 D3D11PipelineShaders& pipeline) {
  const uint32_t flags = ComputeD3D11CompileFlags(device);
  std::optional<uint64_t> vertex_stage_value;
  // Derived before either stage is compiled, because the vertex stage depends on the fragment
  // stage's reflection. Both compilations below receive the same value.
  if (fragment) vertex_stage_value = DeriveHlslVertexStageValue(ReflectionOf(*fragment));
  if (vertex) {
    CompiledHlslShader compiled;
    if (GpuErrorPtr error = CompileD3D11ShaderStage(device, services, *vertex, 0, layout, flags, vertex_stage_value, compiled))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D11VertexShader);
    if (GpuErrorPtr error = CreateShaderObject(d3d, pipeline.vertex, compiled, &D3D11ShaderDevice::CreateVertexShader,
                                               kD3D11CreateVertexShader, kCheckD3D11VertexShader))
      return error;
    // The input layout is made from the vertex bytecode, so this has to happen while `compiled` is
    // still in scope. A failure here leaves the new vertex shader in the pipeline but both index
    // flags untouched.
    if (GpuErrorPtr error = d3d.CreateInputLayout(compiled.bytecode.data(), compiled.bytecode.size()))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D11InputLayout);
    pipeline.uses_vertex_index = compiled.uses_vertex_index;
    pipeline.uses_instance_index = compiled.uses_instance_index;
  }
  // The stage is optional: with a null `fragment` the pixel slot is neither filled nor cleared.
  if (fragment) {
    CompiledHlslShader compiled;
    if (GpuErrorPtr error = CompileD3D11ShaderStage(device, services, *fragment, 1, layout, flags, vertex_stage_value, compiled))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D11PixelShader);
    if (GpuErrorPtr error = CreateShaderObject(d3d, pipeline.pixel, compiled, &D3D11ShaderDevice::CreatePixelShader,
                                               kD3D11CreatePixelShader, kCheckD3D11PixelShader))
      return error;
  }
  return nullptr;
}

}  // namespace webgpu
