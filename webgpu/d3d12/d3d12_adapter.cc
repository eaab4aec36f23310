/*
 * Asks a Direct3D 12 device for its features through one templated helper and gathers the answers
 * in a local capability record, copied out only on success. Architecture, options and shader model
 * decide whether the whole query fails; each remaining query just leaves its fields at their
 * defaults. The shader model found there also gates the 16-bit, dot-product and wave fields. The
 * other functions are independent of the device and turn plain inputs into an adapter type, a
 * toggle state, a debug name or compile flags.
 */
#include "webgpu/d3d12/d3d12_adapter.h"

#include <array>

namespace webgpu {
namespace {

// The records, as arrays of their 32-bit fields (BOOLs and enumerations alike).
template <size_t N>
bool Query(D3D12FeatureSource& device, uint32_t feature, std::array<uint32_t, N>& record, HResult* result = nullptr) {
  // The byte size comes from N, so each array must have exactly as many fields as the feature's
  // record; CheckFeatureSupport rejects a wrong size.
  const HResult hr = device.CheckFeatureSupport(feature, record.data(), static_cast<uint32_t>(N * 4));
  if (result) *result = hr;
  return hr >= 0;
}

// Each number becomes one character, so both must be below 10: "vs", 6, 2 gives vs_6_2.
std::u16string Profile(const char* stage, uint32_t major, uint32_t minor) {
  std::u16string profile;
  for (const char* c = stage; *c; ++c) profile.push_back(static_cast<char16_t>(*c));
  profile += u'_';
  profile.push_back(static_cast<char16_t>(u'0' + major));
  profile += u'_';
  profile.push_back(static_cast<char16_t>(u'0' + minor));
  return profile;
}

}  // namespace

GpuErrorPtr QueryD3D12AdapterCaps(D3D12FeatureSource& device, uint32_t vendor_id, D3D12AdapterCaps& out) {
  D3D12AdapterCaps caps;
  HResult result = 0;
  // Field 0 is the node index, an input; zero asks about the first node.
  std::array<uint32_t, 4> architecture{};
  if (!Query(device, kD3D12FeatureArchitecture, architecture, &result))
    return GPU_PASS_ERROR(CheckHResult(result, kCheckFeatureArchitecture), kCheckCapsArchitecture);
  caps.unified_memory = architecture[2] != 0;
  std::array<uint32_t, 15> options{};
  if (!Query(device, kD3D12FeatureOptions, options, &result))
    return GPU_PASS_ERROR(CheckHResult(result, kCheckFeatureOptions), kCheckCapsOptions);
  caps.resource_heap_tier = options[14];

  std::array<uint32_t, 2> options2{};
  if (Query(device, kD3D12FeatureOptions2, options2)) caps.sample_position_tier = options2[1];
  std::array<uint32_t, 5> options3{};
  if (Query(device, kD3D12FeatureOptions3, options3)) caps.fully_typed_format_casting = options3[1] != 0;
  std::array<uint32_t, 3> options4{};
  const bool have_options4 = Query(device, kD3D12FeatureOptions4, options4);
  if (have_options4) {
    caps.msaa_64kb_alignment = options4[0] != 0;
    caps.shared_resource_tier1 = options4[1] > 0;
  }
  std::array<uint32_t, 3> options5{};
  // With a successful query the flag ends up off only for that vendor reporting a nonzero tier.
  if (Query(device, kD3D12FeatureOptions5, options5))
    caps.native_render_passes = options5[1] == 0 || vendor_id != kD3D12RenderPassDistrustedVendor;
  std::array<uint32_t, 2> options7{};
  caps.options7_known = Query(device, kD3D12FeatureOptions7, options7);
  std::array<uint32_t, 6> options13{};
  if (Query(device, kD3D12FeatureOptions13, options13)) caps.copies_between_dimensions = options13[4] != 0;
  // An in/out field: 2 asks for version 1.1, and the runtime lowers it to what the device
  // supports.
  std::array<uint32_t, 1> root_signature{2};
  if (Query(device, kD3D12FeatureRootSignature, root_signature)) caps.root_signature_1_1 = root_signature[0] >= 2;

  uint32_t model = 0;
  // A runtime rejects a model it does not know, hence the walk downwards. The first accepted query
  // may still answer with a lower model than the candidate, so the returned value is the one kept.
  for (uint32_t candidate : kD3D12ShaderModels) {
    std::array<uint32_t, 1> shader_model{candidate};
    if (Query(device, kD3D12FeatureShaderModel, shader_model)) {
      model = shader_model[0];
      break;
    }
  }
  // Also catches the case where every candidate was refused, since model is then still 0.
  if (model <= 0x50) return GPU_ERROR(GpuErrorKind::Internal, kD3D12ShaderModelTooLow, kCheckCapsShaderModel);
  // The high nibble is the major version: 0x66 gives 6 and 6, stored as 66.
  const uint32_t major = model >> 4;
  const uint32_t minor = model & 0xF;
  caps.shader_model = major * 10 + minor;
  caps.vertex_profile = Profile("vs", major, minor);
  caps.pixel_profile = Profile("ps", major, minor);
  caps.compute_profile = Profile("cs", major, minor);
  caps.shader_f16 = model >= 0x62 && have_options4 && options4[2] != 0;
  caps.packed_integer_dot_product = model >= 0x64;
  if (model >= 0x60) {
    std::array<uint32_t, 6> options1{};
    if (Query(device, kD3D12FeatureOptions1, options1)) {
      caps.wave_operations = options1[0] != 0;
      caps.wave_lane_minimum = options1[1];
      caps.wave_lane_maximum = options1[2];
    }
  }
  out = std::move(caps);
  return nullptr;
}

uint32_t RefineD3D12AdapterType(uint32_t adapter_type, const D3D12AdapterCaps& caps) {
  return adapter_type == 0 && caps.unified_memory ? 1 : adapter_type;
}

void SetupD3D12AdapterToggles(bool dxc_usable, D3D12AdapterToggleState& toggles) {
  constexpr int kUseDxc = 23;
  // Must come first: forcing marks the toggle as set, overriding even a user's choice, and the
  // default below then leaves it alone.
  if (!dxc_usable) toggles.ForceSet(kUseDxc, false);
  toggles.SetDefault(kUseDxc, false);
}

std::string D3D12DebugName(bool use_user_labels, const char* prefix, const std::string& label) {
  if (!label.empty() && use_user_labels) return std::string(prefix) + kD3D12DebugNameSeparator + label;
  return prefix;
}

void SetD3D12DebugName(bool use_user_labels, D3D12NamedObject* object, const char* prefix, const std::string& label) {
  if (!object) return;
  object->SetDebugObjectName(D3D12DebugName(use_user_labels, prefix, label));
}

uint32_t D3D12ShaderCompileFlags(bool toggle23, bool toggle29, bool toggle36, bool toggle79) {
  uint32_t flags = kD3DCompilePackMatrixRowMajor;
  if (!toggle79) flags |= kD3DCompileIeeeStrictness;
  if (toggle29) flags |= kD3DCompileDebug | kD3DCompileSkipOptimization;
  // Either toggle 23 or toggle 36 is enough to drop the level 0 flag.
  if (!toggle23 && !toggle36) flags |= kD3DCompileOptimizationLevel0;
  return flags;
}

}  // namespace webgpu
