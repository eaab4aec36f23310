// What a Direct3D 12 device supports, asked once through CheckFeatureSupport: the capability
// record from which the back end's features, limits, shader profiles and workarounds follow; the
// back end's adapter-toggle defaults; and the debug names of Direct3D 12 objects.
#ifndef BRONTILE_WEBGPU_D3D12_D3D12_ADAPTER_H_
#define BRONTILE_WEBGPU_D3D12_D3D12_ADAPTER_H_

#include <bitset>
#include <cstdint>
#include <string>

#include "webgpu/core/gpu_error.h"
#include "webgpu/d3d/d3d_shared.h"

namespace webgpu {

// D3D12_FEATURE values and the sizes of their records.
inline constexpr uint32_t kD3D12FeatureOptions = 0;
inline constexpr uint32_t kD3D12FeatureArchitecture = 1;
inline constexpr uint32_t kD3D12FeatureShaderModel = 7;
inline constexpr uint32_t kD3D12FeatureOptions1 = 8;
inline constexpr uint32_t kD3D12FeatureRootSignature = 12;
inline constexpr uint32_t kD3D12FeatureOptions2 = 18;
inline constexpr uint32_t kD3D12FeatureOptions3 = 21;
inline constexpr uint32_t kD3D12FeatureOptions4 = 23;
inline constexpr uint32_t kD3D12FeatureOptions5 = 27;
inline constexpr uint32_t kD3D12FeatureOptions7 = 32;
inline constexpr uint32_t kD3D12FeatureOptions13 = 42;

// ID3D12Device::CheckFeatureSupport.
class D3D12FeatureSource {
 public:
  virtual ~D3D12FeatureSource() = default;
  virtual HResult CheckFeatureSupport(uint32_t feature, void* data, uint32_t size) = 0;
};

// D3D_SHADER_MODEL values tried from the highest.
inline constexpr uint32_t kD3D12ShaderModels[6] = {0x67, 0x66, 0x65, 0x64, 0x62, 0x60};
inline constexpr uint32_t kD3D12ShaderModel51 = 0x51;
inline constexpr char kD3D12ShaderModelTooLow[] = "The device must support shader model 5.1 or newer";
static_assert(sizeof(kD3D12ShaderModelTooLow) - 1 == 49);

struct D3D12AdapterCaps {
  bool unified_memory = false;
  uint32_t resource_heap_tier = 0;
  bool native_render_passes = false;
  bool shader_f16 = false;
  uint32_t shader_model = 0;  // major * 10 + minor
  std::u16string vertex_profile;
  std::u16string pixel_profile;
  std::u16string compute_profile;
  bool shared_resource_tier1 = false;
  bool packed_integer_dot_product = false;
  bool fully_typed_format_casting = false;
  uint32_t sample_position_tier = 0;
  bool root_signature_1_1 = false;
  bool msaa_64kb_alignment = false;
  bool options7_known = false;
  bool copies_between_dimensions = false;
  bool wave_operations = false;
  uint32_t wave_lane_minimum = 0;
  uint32_t wave_lane_maximum = 0;
};

// The vendor whose render-pass tier is not trusted (native render passes stay off on it).
inline constexpr uint32_t kD3D12RenderPassDistrustedVendor = 0x8086;
// The record of `vendor_id`'s device. The architecture and options queries must succeed, and the
// device must support shader model 5.1; the other queries only leave their fields off.
GpuErrorPtr QueryD3D12AdapterCaps(D3D12FeatureSource& device, uint32_t vendor_id, D3D12AdapterCaps& out);
inline constexpr char kCheckFeatureArchitecture[] = "CheckFeatureSupport D3D12_FEATURE_ARCHITECTURE";
inline constexpr char kCheckFeatureOptions[] = "CheckFeatureSupport D3D12_FEATURE_D3D12_OPTIONS";
// A discrete adapter with unified memory is an integrated one.
uint32_t RefineD3D12AdapterType(uint32_t adapter_type, const D3D12AdapterCaps& caps);

// An adapter's toggle state: what the user set stays; defaults fill the rest.
struct D3D12AdapterToggleState {
  std::bitset<128> enabled;
  std::bitset<128> set;
  void ForceSet(int toggle, bool on) {
    enabled[toggle] = on;
    set[toggle] = true;
  }
  void SetDefault(int toggle, bool on) {
    if (!set[toggle]) enabled[toggle] = on;
  }
};
// Toggle 23 (use DXC) is off when the connection cannot use DXC, and off by default.
void SetupD3D12AdapterToggles(bool dxc_usable, D3D12AdapterToggleState& toggles);

// ID3D12Object::SetPrivateData with WKPDID_D3DDebugObjectName.
class D3D12NamedObject {
 public:
  virtual ~D3D12NamedObject() = default;
  virtual HResult SetDebugObjectName(const std::string& name) = 0;
};
inline constexpr char kD3D12DebugNameSeparator[] = "_";
// The prefix, then (with toggle 34 on and a label) the separator and the label. Nothing without an
// object.
void SetD3D12DebugName(bool use_user_labels, D3D12NamedObject* object, const char* prefix, const std::string& label);
std::string D3D12DebugName(bool use_user_labels, const char* prefix, const std::string& label);

// D3DCOMPILE flags of a pipeline's stages from the device toggles (23 DXC, 29 debug information,
// 36, 79).
uint32_t D3D12ShaderCompileFlags(bool toggle23, bool toggle29, bool toggle36, bool toggle79);

enum D3D12AdapterCheck : int32_t {
  kCheckCapsArchitecture = 7801,
  kCheckCapsOptions = 7802,
  kCheckCapsShaderModel = 7803,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D12_D3D12_ADAPTER_H_
