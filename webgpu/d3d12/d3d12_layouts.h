// Bind group layouts as Direct3D 12 descriptor ranges, pipeline layouts as root signatures, and
// the binding tables and compile request of a Direct3D 12 shader stage.
#ifndef BRONTILE_WEBGPU_D3D12_D3D12_LAYOUTS_H_
#define BRONTILE_WEBGPU_D3D12_D3D12_LAYOUTS_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "webgpu/d3d/hlsl_compile.h"
#include "webgpu/d3d12/d3d12_types.h"

namespace webgpu {

// One binding of a bind group layout, by binding index.
struct D3D12BindingInfo {
  uint32_t binding = 0;  // the binding number
  uint32_t type = 0;     // 0 buffer, 1 sampler, 2 texture, 3 storage texture, 4 external texture
  int32_t buffer_type = 1;  // -1 internal storage, 0 undefined, 1 uniform, 2 storage, 3 read-only storage
  // 2 read-only; -1 also reads as read-only.
  int32_t storage_access = 0;
  // 0: the sample type is left open by the layout; such texture bindings go on the writer list.
  uint32_t sample_type = 1;
  uint32_t visibility = 0;  // 1 vertex, 2 fragment, 4 compute
  // A dynamic storage buffer whose length the shaders read.
  bool needs_length = false;
};

struct D3D12BindGroupLayout {
  std::vector<D3D12BindingInfo> bindings;  // dynamic-offset buffers first
  uint32_t dynamic_count = 0;
  std::map<uint32_t, uint32_t> binding_index;  // binding number -> index
  std::vector<uint32_t> heap_offsets;          // per index; dynamic-offset buffers have none (0)
  std::vector<uint32_t> shader_registers;      // per index
  uint32_t view_descriptor_count = 0;
  uint32_t sampler_descriptor_count = 0;
  std::vector<D3D12DescriptorRange1> view_ranges;
  std::vector<D3D12DescriptorRange1> sampler_ranges;
};

uint32_t D3D12RangeTypeOf(const D3D12BindingInfo& binding);
// Ranges, registers and heap offsets; neighbouring bindings of one range type and the same flags
// share a range from the third range of a list on.
D3D12BindGroupLayout ConstructD3D12BindGroupLayout(std::vector<D3D12BindingInfo> bindings, uint32_t dynamic_count);
// Objects per block of a layout's bind-group slab: 4096 bytes over the object size.
inline uint32_t D3D12BindGroupObjectsPerBlock(uint32_t object_size) { return 4096 / object_size; }

inline constexpr uint32_t kD3D12NoParameter = 0xFFFFFFFF;
inline constexpr uint32_t kD3D12InternalConstantsSpace = 5;
inline constexpr uint32_t kD3D12StorageLengthsSpace = 6;

struct D3D12StorageLengths {
  uint32_t first_offset = 0;
  std::vector<std::pair<uint32_t, uint32_t>> bindings;  // {binding number, constant offset}
};

// The root signature of a pipeline layout. Its parameters point into `ranges`: not copyable.
struct D3D12RootSignatureLayout {
  D3D12RootSignatureLayout() = default;
  D3D12RootSignatureLayout(const D3D12RootSignatureLayout&) = delete;
  D3D12RootSignatureLayout& operator=(const D3D12RootSignatureLayout&) = delete;

  std::array<uint32_t, 4> view_table_index{kD3D12NoParameter, kD3D12NoParameter, kD3D12NoParameter, kD3D12NoParameter};
  std::array<uint32_t, 4> sampler_table_index{kD3D12NoParameter, kD3D12NoParameter, kD3D12NoParameter,
                                              kD3D12NoParameter};
  std::array<std::vector<uint32_t>, 4> dynamic_buffer_indices;
  std::array<D3D12StorageLengths, 4> storage_lengths;
  uint32_t first_index_offset_parameter = kD3D12NoParameter;
  uint32_t workgroup_count_parameter = kD3D12NoParameter;
  uint32_t storage_lengths_parameter = kD3D12NoParameter;
  std::vector<D3D12DescriptorRange1> ranges;
  std::vector<D3D12RootParameter1> parameters;
  uint32_t flags = kD3D12RootSignatureFlagAllowInputLayout;
};

// The groups of the layout's mask (null: not in the mask).
void BuildD3D12RootSignatureLayout(const std::array<const D3D12BindGroupLayout*, 4>& groups,
                                   D3D12RootSignatureLayout& out);

// The version 1.0 form: range flags and root-descriptor flags dropped.
struct D3D12RootSignature10 {
  D3D12RootSignature10() = default;
  D3D12RootSignature10(const D3D12RootSignature10&) = delete;
  D3D12RootSignature10& operator=(const D3D12RootSignature10&) = delete;
  std::vector<D3D12DescriptorRange> ranges;
  std::vector<D3D12RootParameter> parameters;
  D3D12RootSignatureDesc desc{};
};
void ConvertD3D12RootSignatureTo10(const D3D12RootSignatureLayout& layout, D3D12RootSignature10& out);

struct D3D12RootSignatureSerializers {
  D3D12SerializeRootSignatureFn serialize = nullptr;
  D3D12SerializeVersionedRootSignatureFn serialize_versioned = nullptr;
};
inline constexpr char kRootSignatureSerializeFailed[] = "D3D12 serialize root signature";
static_assert(sizeof(kRootSignatureSerializeFailed) - 1 == 30);
// Serialises as version 1.1 (device toggle 71) or as version 1.0; the blob's bytes in `blob`.
GpuErrorPtr SerializeD3D12RootSignature(const D3D12RootSignatureLayout& layout, bool versioned,
                                        const D3D12RootSignatureSerializers& serializers, std::string& blob);
// The layout's cache key takes the blob after a flag that one is present.
void AppendSerializedRootSignature(std::string& key, const std::string& blob);

// The whole job for a pipeline layout: lays out the root parameters of the groups, serialises them
// (as version 1.1 when `versioned`) into `blob`, replacing what it held, and appends the blob to the
// layout's cache key. A serialiser's refusal is returned and leaves the key as it was.
GpuErrorPtr BuildD3D12RootSignature(const std::array<const D3D12BindGroupLayout*, 4>& groups, bool versioned,
                                    const D3D12RootSignatureSerializers& serializers,
                                    D3D12RootSignatureLayout& layout, std::string& blob, std::string& cache_key);

// ---- Shader stages

// Per group, the entry point's bindings: binding number -> the binding's kind (2 texture, 3
// storage texture, other values other kinds).
using D3D12StageBindings = std::array<std::map<uint32_t, uint32_t>, 4>;
// The array-length, binding-point and access tables and the writer list of a stage.
void BuildD3D12StageTables(const std::array<const D3D12BindGroupLayout*, 4>& groups,
                           const D3D12RootSignatureLayout& root, const D3D12StageBindings& used,
                           HlslCompileRequest& request);

struct D3D12AdapterShaderInfo {
  uint32_t shader_model = 60;  // major * 10 + minor
  std::u16string vertex_profile = u"vs_6_0";
  std::u16string pixel_profile = u"ps_6_0";
  std::u16string compute_profile = u"cs_6_0";
};
struct D3D12ShaderToggles {
  bool toggle23 = false;  // use DXC
  bool toggle31 = false;  // dump shaders (keep the HLSL text)
  bool toggle32 = false;
  bool toggle33 = false;  // disable symbol renaming
  bool toggle69 = false;
};
struct D3D12StageOptions {
  D3D12ShaderToggles toggles;
  D3D12AdapterShaderInfo adapter;
  bool shader_f16 = false;
  bool robustness = true;
  uint64_t dxc_version = 0;
  D3DCompileFunction d3d_compile = nullptr;
  GpuComputeLimits limits{};
};
HlslCompileRequest MakeD3D12CompileRequest(const GpuShaderModule& module, const std::string& entry_point,
                                           uint32_t stage, uint32_t compile_flags, const D3D12StageOptions& options,
                                           bool internal_constant_buffer);

enum D3D12LayoutCheck : int32_t {
  kCheckD3D12Serialize = 7401,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D12_D3D12_LAYOUTS_H_
