// The Direct3D 11 back end's shader stages: one stage compiled for a pipeline layout (registers
// flattened into group 0, the internal constant buffer at register 13, the pipeline's constants),
// and the pipelines' shader objects made from the bytecode over a device-shaped interface.
#ifndef BRONTILE_WEBGPU_D3D11_D3D11_SHADERS_H_
#define BRONTILE_WEBGPU_D3D11_D3D11_SHADERS_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "webgpu/core/automatic_layout.h"
#include "webgpu/core/device.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/d3d/hlsl_compile.h"
#include "webgpu/d3d11/d3d11_backend.h"
#include "webgpu/d3d11/d3d11_device.h"
#include "webgpu/d3d11/d3d11_device_context.h"

namespace webgpu {

// The pipeline layout as a stage compilation reads it: per present group its registers, and the
// core's table for the writer.
struct D3D11StageLayout {
  std::array<std::optional<D3D11GroupRegisters>, 4> groups;
  std::map<ResourceBindingPoint, ResourceBindingPoint> layout_table;
};

// The stage layout of a pipeline layout with the registers the back end assigned it (the table the
// bind groups are bound with), so that a shader reads each binding where the bind groups put it.
D3D11StageLayout MakeD3D11StageLayout(const GpuPipelineLayout& layout, const D3D11LayoutRegisters& registers);

inline constexpr char kD3D11StageTimingName[] = "D3D11.CompileShader";
static_assert(sizeof(kD3D11StageTimingName) - 1 == 19);

// Toggles 23, 29, 36 and 79 of the device.
uint32_t ComputeD3D11CompileFlags(const GpuDevice& device);

// One stage (0 vertex, 1 fragment, 2 compute) through the compiled-shader cache. A vertex-stage
// value is given to render pipelines' stages (see DeriveHlslVertexStageValue).
GpuErrorPtr CompileD3D11ShaderStage(const GpuDevice& device, const D3DStageServices& services,
                                    const PipelineStageSlot& stage, uint32_t stage_kind,
                                    const D3D11StageLayout& layout, uint32_t compile_flags,
                                    std::optional<uint64_t> vertex_stage_value, CompiledHlslShader& out);

// What ID3D11Device gives the pipelines: shader objects from bytecode and the input layout of a
// render pipeline (from its vertex bytecode).
class D3D11ShaderDevice {
 public:
  virtual ~D3D11ShaderDevice() = default;
  virtual HResult CreateComputeShader(const void* bytecode, size_t size, D3DRef<D3D11DeviceChild>& out) = 0;
  virtual HResult CreateVertexShader(const void* bytecode, size_t size, D3DRef<D3D11DeviceChild>& out) = 0;
  virtual HResult CreatePixelShader(const void* bytecode, size_t size, D3DRef<D3D11DeviceChild>& out) = 0;
  virtual GpuErrorPtr CreateInputLayout(const void* bytecode, size_t size) = 0;
};

// The shader objects of a pipeline and what its draws need of the vertex stage.
struct D3D11PipelineShaders {
  D3DRef<D3D11DeviceChild> compute;
  D3DRef<D3D11DeviceChild> vertex;
  D3DRef<D3D11DeviceChild> pixel;
  bool uses_vertex_index = false;
  bool uses_instance_index = false;
  // The compute shader reads num_workgroups from the internal constant buffer: its dispatches
  // write the workgroup count there first (what the replay asks through ReadsWorkgroupCount).
  bool reads_workgroup_count = false;
};

inline constexpr char kD3D11CreateComputeShader[] = "ID3D11Device::CreateComputeShader";
inline constexpr char kD3D11CreateVertexShader[] = "ID3D11Device::CreateVertexShader";
inline constexpr char kD3D11CreatePixelShader[] = "ID3D11Device::CreatePixelShader";
inline constexpr char kD3D11ComputePipelineName[] = "Brontile.ComputePipeline";

// Compiles the compute stage and makes its shader object (replacing one held before), notes whether
// it reads the workgroup count; then names it with the pipeline's label.
GpuErrorPtr InitializeD3D11ComputePipelineShader(const GpuDevice& device, const D3DStageServices& services,
                                                 D3D11ShaderDevice& d3d, const PipelineStageSlot& compute,
                                                 const D3D11StageLayout& layout, const std::string& label,
                                                 D3D11PipelineShaders& pipeline);
// The vertex stage (with the fragment stage's vertex-stage value), its input layout and the two
// index flags, then the fragment stage. A failure stops at once; objects made before it stay.
GpuErrorPtr InitializeD3D11RenderPipelineShaders(const GpuDevice& device, const D3DStageServices& services,
                                                 D3D11ShaderDevice& d3d, const PipelineStageSlot* vertex,
                                                 const PipelineStageSlot* fragment, const D3D11StageLayout& layout,
                                                 D3D11PipelineShaders& pipeline);

enum D3D11ShaderCheck : int32_t {
  kCheckD3D11CompileStage = 7311,
  kCheckD3D11ComputeShader = 7312,
  kCheckD3D11VertexShader = 7313,
  kCheckD3D11PixelShader = 7314,
  kCheckD3D11InputLayout = 7315,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D11_D3D11_SHADERS_H_
