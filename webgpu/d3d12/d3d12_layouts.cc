/*
 * Turns bind group layouts into descriptor ranges, joins up to four of them in one root signature,
 * and prepares the tables and request for compiling a stage's HLSL. A group's index becomes its
 * register space, and a binding's number becomes its shader register, so the root signature and
 * the compiled shaders must agree on both. BuildD3D12RootSignature runs the root signature path:
 * lay out, serialise, then extend the cache key. BuildD3D12StageTables later reads the length
 * offsets which that layout step assigned, so the layout must be built first. Several structures
 * hold raw pointers into vectors beside them, which is why capacity is reserved before they are
 * filled.
 */
#include "webgpu/d3d12/d3d12_layouts.h"

namespace webgpu {

uint32_t D3D12RangeTypeOf(const D3D12BindingInfo& binding) {
  switch (binding.type) {
    case 0:
      switch (binding.buffer_type) {
        case 1: return kD3D12RangeCbv;
        case -1:
        case 2: return kD3D12RangeUav;
        case 0:
        case 3: return kD3D12RangeSrv;
        default: return kD3D12RangeSampler;
      }
    case 1: return kD3D12RangeSampler;
    // Read-only storage textures (access 2) are bound as SRVs; other access values need a UAV.
    case 3: return binding.storage_access == 2 ? kD3D12RangeSrv : kD3D12RangeUav;
    default: return kD3D12RangeSrv;  // textures and external textures
  }
}

// Walks the bindings once, giving each a register and, past the dynamic ones, a heap slot and a
// place in a range. The first dynamic_count entries must be the dynamic-offset buffers, because
// only the index tells them apart here.
D3D12BindGroupLayout ConstructD3D12BindGroupLayout(std::vector<D3D12BindingInfo> bindings, uint32_t dynamic_count) {
  D3D12BindGroupLayout layout;
  layout.bindings = std::move(bindings);
  layout.dynamic_count = dynamic_count;
  const size_t count = layout.bindings.size();
  layout.heap_offsets.assign(count, 0);
  layout.shader_registers.assign(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const D3D12BindingInfo& binding = layout.bindings[i];
    layout.binding_index[binding.binding] = i;
    const uint32_t type = D3D12RangeTypeOf(binding);
    layout.shader_registers[i] = binding.binding;
    // Dynamic-offset buffers become root descriptors in BuildD3D12RootSignatureLayout, so they
    // take no heap slot and join no range. Their register and index entries are already set above.
    if (i < dynamic_count) continue;
    const bool sampler = type == kD3D12RangeSampler;
    uint32_t& descriptors = sampler ? layout.sampler_descriptor_count : layout.view_descriptor_count;
    // Views and samplers live in separate D3D12 heaps, so each kind counts from 0. A texture, a
    // sampler and another texture get offsets 0, 0 and 1, leaving counts of 2 views and 1 sampler.
    layout.heap_offsets[i] = descriptors++;
    // Sampler ranges keep flags at 0, since D3D12 allows no data flags on them.
    uint32_t flags = 0;
    if (binding.type == 2 || binding.type == 3) {
      flags = kD3D12RangeFlagDataVolatile;
    } else if (binding.type == 0 || binding.type == 4) {
      flags = kD3D12RangeFlagDataVolatile | kD3D12RangeFlagStaticKeepingBufferBoundsChecks;
    }
    // The space is a placeholder because a layout does not know which group index it will be used
    // at; AppendDescriptorTableParameter fills it in. The append offset puts each range straight
    // after the one before it, so the order of ranges must match the order in which heap_offsets
    // were handed out.
    const D3D12DescriptorRange1 range{type, 1, binding.binding, kD3D12PlaceholderRegisterSpace, flags,
                                      kD3D12DescriptorRangeOffsetAppend};
    std::vector<D3D12DescriptorRange1>& ranges = sampler ? layout.sampler_ranges : layout.view_ranges;
    // A range only grows by a binding of its type and flags: a buffer view keeps the bounds-check
    // flag its own range carries.
    if (ranges.size() >= 2 && ranges.back().RangeType == type && ranges.back().Flags == flags &&
        ranges.back().BaseShaderRegister + ranges.back().NumDescriptors == binding.binding) {
      // Growing needs consecutive binding numbers and two ranges already in the list. Textures at
      // 0, 1 and 2 give one range for 0 and a second starting at 1 that grows to two descriptors.
      ++ranges.back().NumDescriptors;
    } else {
      ranges.push_back(range);
    }
  }
  return layout;
}

namespace {

// Copies one group's ranges into the shared list and adds a table parameter that points at the
// copies. Returns false and adds nothing for an empty table, so the caller records an index only
// when a parameter exists.
bool AppendDescriptorTableParameter(std::vector<D3D12DescriptorRange1>& all, uint32_t space,
                                    const std::vector<D3D12DescriptorRange1>& table,
                                    std::vector<D3D12RootParameter1>& parameters) {
  if (table.empty()) return false;
  // Earlier parameters already point into this vector. Growing past its capacity would move the
  // storage and leave those pointers dangling, so the caller must have reserved room for all
  // groups.
  CHECK_LE(all.size() + table.size(), all.capacity());
  const size_t first = all.size();
  // Taken by value, so the group's layout stays unchanged and can be used at another index.
  for (D3D12DescriptorRange1 range : table) {
    range.RegisterSpace = space;
    all.push_back(range);
  }
  D3D12RootParameter1 parameter{};
  parameter.ParameterType = kD3D12ParameterDescriptorTable;
  parameter.DescriptorTable.NumDescriptorRanges = static_cast<uint32_t>(table.size());
  parameter.DescriptorTable.pDescriptorRanges = all.data() + first;
  parameter.ShaderVisibility = kD3D12VisibilityAll;
  parameters.push_back(parameter);
  return true;
}

}  // namespace

// Parameters are numbered in the order they are pushed: for each group its view table, sampler
// table and dynamic buffers, then the internal constants, then the storage lengths if there are
// any. Those numbers are the root parameter indexes, so changing the order changes each index
// stored in the output.
void BuildD3D12RootSignatureLayout(const std::array<const D3D12BindGroupLayout*, 4>& groups,
                                   D3D12RootSignatureLayout& out) {
  size_t range_count = 0;
  for (const D3D12BindGroupLayout* group : groups)
    if (group) range_count += group->view_ranges.size() + group->sampler_ranges.size();
  out.ranges.clear();
  out.ranges.reserve(range_count);
  out.parameters.clear();
  for (uint32_t g = 0; g < 4; ++g) {
    const D3D12BindGroupLayout* group = groups[g];
    if (!group) continue;
    if (AppendDescriptorTableParameter(out.ranges, g, group->view_ranges, out.parameters))
      out.view_table_index[g] = static_cast<uint32_t>(out.parameters.size() - 1);
    if (AppendDescriptorTableParameter(out.ranges, g, group->sampler_ranges, out.parameters))
      out.sampler_table_index[g] = static_cast<uint32_t>(out.parameters.size() - 1);
    // One entry per dynamic buffer, so the array can be indexed by dynamic buffer position even
    // where a buffer gets no parameter.
    out.dynamic_buffer_indices[g].assign(group->dynamic_count, kD3D12NoParameter);
    for (uint32_t i = 0; i < group->dynamic_count; ++i) {
      const D3D12BindingInfo& binding = group->bindings[i];
      // A buffer visible to no stage takes no root signature space and keeps kD3D12NoParameter.
      if (binding.visibility == 0) continue;
      out.dynamic_buffer_indices[g][i] = static_cast<uint32_t>(out.parameters.size());
      D3D12RootParameter1 parameter{};
      parameter.ParameterType = binding.buffer_type == 1   ? kD3D12ParameterCbv
                                : binding.buffer_type == 3 ? kD3D12ParameterSrv
                                                           : kD3D12ParameterUav;
      parameter.Descriptor = {group->shader_registers[i], g, 0};
      // D3D12 visibility names a single stage or all of them, so a mask of several bits, such as 3
      // for vertex and fragment, has to become all. Compute (4) also uses all.
      parameter.ShaderVisibility = binding.visibility == 1   ? kD3D12VisibilityVertex
                                   : binding.visibility == 2 ? kD3D12VisibilityPixel
                                                             : kD3D12VisibilityAll;
      out.parameters.push_back(parameter);
    }
  }
  D3D12RootParameter1 constants{};
  constants.ParameterType = kD3D12Parameter32BitConstants;
  constants.Constants = {0, kD3D12InternalConstantsSpace, 3};
  constants.ShaderVisibility = kD3D12VisibilityAll;
  // Both uses share one parameter of three 32-bit constants at register 0 of the internal space,
  // which lies outside the group spaces 0 to 3.
  out.first_index_offset_parameter = out.workgroup_count_parameter = static_cast<uint32_t>(out.parameters.size());
  out.parameters.push_back(constants);

  // Offsets run on across groups, as all the lengths sit in one constants parameter. With two
  // measured buffers in group 0 and one in group 1, the offsets are 0, 1 and 2, group 1 starts at
  // 2, and the parameter holds 3 constants.
  uint32_t offset = 0;
  for (uint32_t g = 0; g < 4; ++g) {
    const D3D12BindGroupLayout* group = groups[g];
    if (!group) continue;
    out.storage_lengths[g].first_offset = offset;
    out.storage_lengths[g].bindings.clear();
    for (uint32_t i = 0; i < group->dynamic_count; ++i) {
      if (!group->bindings[i].needs_length) continue;
      out.storage_lengths[g].bindings.push_back({group->bindings[i].binding, offset++});
    }
  }
  // Reset first, so a layout without measured buffers reports no parameter.
  out.storage_lengths_parameter = kD3D12NoParameter;
  if (offset > 0) {
    D3D12RootParameter1 lengths{};
    lengths.ParameterType = kD3D12Parameter32BitConstants;
    lengths.Constants = {0, kD3D12StorageLengthsSpace, offset};
    lengths.ShaderVisibility = kD3D12VisibilityAll;
    out.storage_lengths_parameter = static_cast<uint32_t>(out.parameters.size());
    out.parameters.push_back(lengths);
  }
}

// Rebuilds ranges and parameters in the 1.0 structures. The result points into its own vectors and
// not into the source layout.
void ConvertD3D12RootSignatureTo10(const D3D12RootSignatureLayout& layout, D3D12RootSignature10& out) {
  out.ranges.clear();
  // Reserving the full count keeps the range pointers stored below valid while later tables are
  // appended.
  out.ranges.reserve(layout.ranges.size());
  out.parameters.clear();
  for (const D3D12RootParameter1& from : layout.parameters) {
    D3D12RootParameter to{};
    to.ParameterType = from.ParameterType;
    to.ShaderVisibility = from.ShaderVisibility;
    switch (from.ParameterType) {
      case kD3D12ParameterDescriptorTable: {
        const size_t first = out.ranges.size();
        for (uint32_t i = 0; i < from.DescriptorTable.NumDescriptorRanges; ++i) {
          const D3D12DescriptorRange1& r = from.DescriptorTable.pDescriptorRanges[i];
          out.ranges.push_back({r.RangeType, r.NumDescriptors, r.BaseShaderRegister, r.RegisterSpace,
                                r.OffsetInDescriptorsFromTableStart});
        }
        to.DescriptorTable.NumDescriptorRanges = from.DescriptorTable.NumDescriptorRanges;
        to.DescriptorTable.pDescriptorRanges = out.ranges.data() + first;
        break;
      }
      case kD3D12Parameter32BitConstants:
        to.Constants = from.Constants;
        break;
      // The remaining kinds are root CBVs, SRVs and UAVs, which share one descriptor form.
      default:
        to.Descriptor = {from.Descriptor.ShaderRegister, from.Descriptor.RegisterSpace};
        break;
    }
    out.parameters.push_back(to);
  }
  // Filled last, because the parameter vector may move while it grows.
  out.desc = {static_cast<uint32_t>(out.parameters.size()), out.parameters.data(), 0, nullptr, layout.flags};
}

GpuErrorPtr SerializeD3D12RootSignature(const D3D12RootSignatureLayout& layout, bool versioned,
                                        const D3D12RootSignatureSerializers& serializers, std::string& blob) {
  D3DComBlob* serialized = nullptr;
  D3DComBlob* errors = nullptr;
  // Starting from failure means a serialiser that was not supplied takes the error path below.
  HResult result = kEFail;
  if (versioned) {
    D3D12VersionedRootSignatureDesc desc{};
    desc.Version = kD3DRootSignatureVersion11;
    desc.Desc_1_1 = {static_cast<uint32_t>(layout.parameters.size()), layout.parameters.data(), 0, nullptr,
                     layout.flags};
    if (serializers.serialize_versioned) result = serializers.serialize_versioned(&desc, &serialized, &errors);
  } else {
    // The description handed over points into this local, so it has to live until the serialiser
    // returns.
    D3D12RootSignature10 converted;
    ConvertD3D12RootSignatureTo10(layout, converted);
    if (serializers.serialize) result = serializers.serialize(&converted.desc, kD3DRootSignatureVersion10, &serialized, &errors);
  }
  // The message is copied out before its blob is released, and goes in front of the fixed context
  // text on failure.
  std::string error_text = D3DComBlobBytes(errors);
  ReleaseD3DComBlob(errors);
  if (result < 0 || !serialized) {
    ReleaseD3DComBlob(serialized);
    std::string context = error_text.empty() ? "" : error_text + "\n";
    context += kRootSignatureSerializeFailed;
    // A success code that came without a blob is turned into kEFail, so that the check still
    // produces an error.
    GpuErrorPtr error = CheckHResult(result < 0 ? result : kEFail, context.c_str());
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12Serialize);
  }
  blob = D3DComBlobBytes(serialized);
  ReleaseD3DComBlob(serialized);
  return nullptr;
}

// Adds one flag byte, eight bytes of length and then the blob, so a 100-byte blob lengthens the
// key by 109. The length marks where the blob ends, keeping what is appended afterwards distinct
// from it.
void AppendSerializedRootSignature(std::string& key, const std::string& blob) {
  key += static_cast<char>(1);
  const uint64_t size = blob.size();
  key.append(reinterpret_cast<const char*>(&size), 8);
  key += blob;
}

GpuErrorPtr BuildD3D12RootSignature(const std::array<const D3D12BindGroupLayout*, 4>& groups, bool versioned,
                                    const D3D12RootSignatureSerializers& serializers,
                                    D3D12RootSignatureLayout& layout, std::string& blob, std::string& cache_key) {
  BuildD3D12RootSignatureLayout(groups, layout);
  blob.clear();
  // On failure the blob is left empty, but the layout has already been filled in.
  if (GpuErrorPtr error = SerializeD3D12RootSignature(layout, versioned, serializers, blob)) return error;
  AppendSerializedRootSignature(cache_key, blob);
  return nullptr;
}

// Translates the bindings an entry point uses into the tables its HLSL is written with. The same
// groups that built the root must be passed.
void BuildD3D12StageTables(const std::array<const D3D12BindGroupLayout*, 4>& groups,
                           const D3D12RootSignatureLayout& root, const D3D12StageBindings& used,
                           HlslCompileRequest& request) {
  for (uint32_t g = 0; g < 4; ++g) {
    const D3D12BindGroupLayout* group = groups[g];
    if (!group) continue;
    for (const auto& [b, kind] : used[g]) {
      auto found = group->binding_index.find(b);
      // Each binding used in a present group must be in that group's layout; a mismatch stops here
      // rather than giving the shader a wrong register.
      CHECK(found != group->binding_index.end());
      const uint32_t i = found->second;
      const uint32_t r = group->shader_registers[i];
      if (r != b) request.tables.binding_points[{g, b}] = {g, r};
      const D3D12BindingInfo& info = group->bindings[i];
      if (kind == 3 && (info.storage_access == 2 || info.storage_access == -1)) request.tables.access[{g, b}] = 2;
      if ((kind == 2 || kind == 3) && info.sample_type == 0) request.writer_list.push_back({g, b});
    }
    // Lengths are listed for the whole group, whether or not this entry point uses the buffer, and
    // keep the offsets the root signature assigned.
    for (const auto& [binding, offset] : root.storage_lengths[g].bindings)
      request.tables.array_lengths[{g, binding}] = offset;
  }
  // Packs the register space in the high 32 bits and register 0 in the low ones, matching where
  // the lengths parameter is declared.
  request.tables.storage_lengths_location = uint64_t{kD3D12StorageLengthsSpace} << 32;
}

HlslCompileRequest MakeD3D12CompileRequest(const GpuShaderModule& module, const std::string& entry_point,
                                           uint32_t stage, uint32_t compile_flags, const D3D12StageOptions& options,
                                           bool internal_constant_buffer) {
  HlslCompileRequest r;
  // Only the address is kept, so the module must outlive the request.
  r.module = &module;
  r.entry_point = entry_point;
  r.stage = stage;
  r.shader_model = options.adapter.shader_model;
  r.disable_symbol_renaming = options.toggles.toggle33;
  r.robustness = options.robustness;
  r.toggle32_option = options.toggles.toggle32;
  r.writer_option = options.toggles.toggle69;
  r.keep_hlsl = options.toggles.toggle31;
  r.use_16bit_types = options.shader_f16;
  r.compile_flags = compile_flags;
  // The choice of compiler decides which fields are filled: DXC takes its target profile from the
  // adapter, FXC uses fixed 5.1 profiles and needs the compile function. In both, stage 0 is
  // vertex, 1 is pixel and other values mean compute.
  if (options.toggles.toggle23) {
    r.compiler = kHlslCompilerDxc;
    r.compiler_version = options.dxc_version;
    r.dxc_target_profile = stage == 0   ? options.adapter.vertex_profile
                           : stage == 1 ? options.adapter.pixel_profile
                                        : options.adapter.compute_profile;
  } else {
    r.compiler = kHlslCompilerFxc;
    r.compiler_version = 47;
    r.d3d_compile = options.d3d_compile;
    r.fxc_target_profile = stage == 0 ? "vs_5_1" : stage == 1 ? "ps_5_1" : "cs_5_1";
  }
  r.vertex_index_offset_register = 0;
  // This register and space, and the internal constant buffer's below, must match the
  // three-constant parameter that BuildD3D12RootSignatureLayout adds.
  r.vertex_index_offset_space = kD3D12InternalConstantsSpace;
  r.internal_constant_buffer = internal_constant_buffer;
  r.internal_constant_buffer_register = 0;
  r.internal_constant_buffer_space = kD3D12InternalConstantsSpace;
  r.compute_limits = options.limits;
  return r;
}

}  // namespace webgpu
