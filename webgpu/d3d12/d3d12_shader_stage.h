// A Direct3D 12 pipeline's stage compiled to bytecode: the request for the Direct3D 12 binding
// model (register space = group, registers from the layout, the internal root constants), FXC or
// DXC by toggle 23, the pipeline's constants, the compiled-shader cache and the dump.
#ifndef BRONTILE_WEBGPU_D3D12_D3D12_SHADER_STAGE_H_
#define BRONTILE_WEBGPU_D3D12_D3D12_SHADER_STAGE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "webgpu/core/device.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/d3d/hlsl_compile.h"
#include "webgpu/d3d12/d3d12_layouts.h"

namespace webgpu {

inline constexpr char kD3D12StageTimingName[] = "D3D12.CompileShader";
static_assert(sizeof(kD3D12StageTimingName) - 1 == 19);

// The pipeline layout as a stage reads it: the groups of its mask (null: not in it) and its root
// signature (storage-length constants).
struct D3D12StageLayout {
  std::array<const D3D12BindGroupLayout*, 4> groups{};
  const D3D12RootSignatureLayout* root = nullptr;
  std::map<ResourceBindingPoint, ResourceBindingPoint> layout_table;
};

// What the stage takes of its adapter and back-end connection.
struct D3D12StageAdapter {
  D3D12AdapterShaderInfo shader;
  uint64_t dxc_version = 0;
  // IDxcCompiler3::Disassemble of the connection: the text, or false when there is none.
  std::function<bool(const void* bytecode, size_t size, std::string& text)> dxc_disassemble;
};

// The dump of a DXC-compiled stage: the HLSL text (when kept), the flags and DXC's disassembly.
std::string BuildDxcCompiledDump(const CompiledHlslShader& shader, uint32_t compile_flags,
                                 const D3D12StageAdapter& adapter);

// One stage (0 vertex, 1 fragment, 2 compute) through the compiled-shader cache.
GpuErrorPtr CompileD3D12ShaderStage(const GpuDevice& device, const D3DStageServices& services,
                                    const D3D12StageAdapter& adapter, const PipelineStageSlot& stage,
                                    uint32_t stage_kind, const D3D12StageLayout& layout, uint32_t compile_flags,
                                    std::optional<uint64_t> vertex_stage_value, CompiledHlslShader& out);

// The request before the cache (what CompileD3D12ShaderStage compiles).
HlslCompileRequest BuildD3D12StageRequest(const GpuDevice& device, const D3DStageServices& services,
                                          const D3D12StageAdapter& adapter, const PipelineStageSlot& stage,
                                          uint32_t stage_kind, const D3D12StageLayout& layout, uint32_t compile_flags,
                                          std::optional<uint64_t> vertex_stage_value);

enum D3D12ShaderStageCheck : int32_t {
  kCheckD3D12CompileStage = 7411,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D12_D3D12_SHADER_STAGE_H_
