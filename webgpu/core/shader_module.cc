/*
 * Turns a shader module descriptor, or raw bytes, into a module that owns a compiled program and
 * one reflection record per entry point. CreateShaderModule consults the device's cache, then
 * parses and reflects; the descriptor's chain decides between the SPIR-V and the WGSL route. One
 * list of compilation messages runs through both steps and is attached to the module whether they
 * succeed or fail. Breaches of device limits are noted in the entry point's record, while input
 * that cannot be described fails the module. The last functions work on an existing program: they
 * run transforms and hold compute workgroup sizes against limits.
 */
#include "webgpu/core/shader_module.h"

#include <cstring>
#include <utility>

#include "absl/strings/str_format.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/reflection/reflector.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/spirv_reader/reader.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"
#include "webgpu/core/value_format.h"
#include "webgpu/spirv/spirv_validation.h"

namespace webgpu {
namespace {

constexpr char kWgslDumpHeader[] = "// Dumped WGSL:";
// sizeof counts the closing NUL, so 16 - 1 gives the 15 visible characters.
static_assert(sizeof(kWgslDumpHeader) - 1 == 15);

// Returns the first record of that type, or null for an empty chain or no match. Callers cast the
// result to the full descriptor struct, which works because the chain header is its first member;
// `type` therefore has to be the sType belonging to the struct cast to.
const WGPUChainedStruct* FindChained(const WGPUChainedStruct* chain, uint32_t type) {
  for (; chain; chain = chain->next)
    if (static_cast<uint32_t>(chain->sType) == type) return chain;
  return nullptr;
}

// Sample-type bits of the format table.
constexpr uint8_t kSampleFloatBits = 3;  // Float | UnfilterableFloat
// Separate powers of two above the float bits, so a binding's sample types fit in one mask.
constexpr uint8_t kSampleDepthBit = 4;
constexpr uint8_t kSampleSintBit = 8;
constexpr uint8_t kSampleUintBit = 16;

// F16 and F32 share the float base type, so the width is lost here. The switch has no default: a
// code without a case drops through to the error, and `*out` then stays as the caller set it.
GpuErrorPtr BaseTypeOf(uint8_t component_type, uint32_t* out) {
  switch (static_cast<shc::ComponentType>(component_type)) {
    case shc::ComponentType::kF32:
    case shc::ComponentType::kF16: *out = kBaseTypeFloat; return nullptr;
    case shc::ComponentType::kI32: *out = kBaseTypeSint; return nullptr;
    case shc::ComponentType::kU32: *out = kBaseTypeUint; return nullptr;
  }
  return GPU_ERROR(GpuErrorKind::Validation, "The shader uses a component type without a base type.",
                   kCheckShaderBaseType);
}

// Codes start at 0 for one component, hence the + 1: code 0 gives 1 and code 2 gives 3. The
// comparison with kVec4 stops an unknown code from becoming a count that would be added to the
// component totals.
GpuErrorPtr ComponentCountOf(uint8_t composition, uint32_t* out) {
  if (composition > static_cast<uint8_t>(shc::Composition::kVec4))
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat("Unknown composition %u.", composition),
                     kCheckShaderConversion);
  *out = composition + 1u;
  return nullptr;
}

// The codes are passed on unchanged, so the record uses the compiler's own numbering. The range
// test relies on kFlat and kEither being the highest values of their enums. Both outputs are
// written together or not at all.
GpuErrorPtr InterpolationOf(uint8_t type, uint8_t sampling, uint32_t* out_type, uint32_t* out_sampling) {
  if (type > static_cast<uint8_t>(shc::InterpolationType::kFlat) ||
      sampling > static_cast<uint8_t>(shc::InterpolationSampling::kEither))
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat("Unknown interpolation %u, %u.", type, sampling),
                     kCheckShaderConversion);
  *out_type = type;
  *out_sampling = sampling;
  return nullptr;
}

// Vertex outputs and fragment inputs both pass through here, which gives the two sides of the
// stage boundary records of the same form. The first failure stops the conversion with the record
// half filled; the callers return the error without storing it.
GpuErrorPtr ConvertInterStageVariable(const shc::StageVariable& variable, InterStageVariableRecord* record) {
  if (GpuErrorPtr error = BaseTypeOf(variable.component_type, &record->base_type)) return error;
  if (GpuErrorPtr error = ComponentCountOf(variable.composition, &record->component_count)) return error;
  return InterpolationOf(variable.interpolation_type, variable.interpolation_sampling, &record->interpolation_type,
                         &record->interpolation_sampling);
}

// Maps by name instead of casting, so the numbers stored in a binding description do not depend on
// the order of the compiler's enum. 3d comes last, after the cube forms. A dimension without a
// case yields 0, not an error.
uint32_t ViewDimensionOf(uint8_t dimension) {
  switch (static_cast<shc::TextureDimension>(dimension)) {
    case shc::TextureDimension::k1d: return 1;
    case shc::TextureDimension::k2d: return 2;
    case shc::TextureDimension::k2dArray: return 3;
    case shc::TextureDimension::kCube: return 4;
    case shc::TextureDimension::kCubeArray: return 5;
    case shc::TextureDimension::k3d: return 6;
    default: return 0;
  }
}

// A texel format without a case becomes Undefined, not an error, so DescribeBinding still succeeds
// and the description carries the Undefined format on.
uint32_t TextureFormatOf(uint8_t texel_format) {
  switch (static_cast<shc::TexelFormat>(texel_format)) {
    case shc::TexelFormat::kR32Float: return WGPUTextureFormat_R32Float;
    case shc::TexelFormat::kR32Uint: return WGPUTextureFormat_R32Uint;
    case shc::TexelFormat::kR32Sint: return WGPUTextureFormat_R32Sint;
    case shc::TexelFormat::kRgba8Unorm: return WGPUTextureFormat_RGBA8Unorm;
    case shc::TexelFormat::kRgba8Snorm: return WGPUTextureFormat_RGBA8Snorm;
    case shc::TexelFormat::kRgba8Uint: return WGPUTextureFormat_RGBA8Uint;
    case shc::TexelFormat::kRgba8Sint: return WGPUTextureFormat_RGBA8Sint;
    case shc::TexelFormat::kBgra8Unorm: return WGPUTextureFormat_BGRA8Unorm;
    case shc::TexelFormat::kRg32Float: return WGPUTextureFormat_RG32Float;
    case shc::TexelFormat::kRg32Uint: return WGPUTextureFormat_RG32Uint;
    case shc::TexelFormat::kRg32Sint: return WGPUTextureFormat_RG32Sint;
    case shc::TexelFormat::kRgba16Uint: return WGPUTextureFormat_RGBA16Uint;
    case shc::TexelFormat::kRgba16Sint: return WGPUTextureFormat_RGBA16Sint;
    case shc::TexelFormat::kRgba16Float: return WGPUTextureFormat_RGBA16Float;
    case shc::TexelFormat::kRgba32Float: return WGPUTextureFormat_RGBA32Float;
    case shc::TexelFormat::kRgba32Uint: return WGPUTextureFormat_RGBA32Uint;
    case shc::TexelFormat::kRgba32Sint: return WGPUTextureFormat_RGBA32Sint;
    default: return WGPUTextureFormat_Undefined;
  }
}

// Sets `kind` and fills the member of `out` that goes with it; an external texture has the kind
// alone. Group and binding numbers are not looked at here, as ReflectEntryPoint checks them
// afterwards.
GpuErrorPtr DescribeBinding(const GpuDevice& device, const shc::ResourceBindingInfo& binding,
                            ShaderBindingDescription* out) {
  using K = shc::ResourceKind;
  switch (binding.kind) {
    case K::kUniformBuffer:
    case K::kStorageBuffer:
    case K::kReadOnlyStorageBuffer:
      out->kind = GpuShaderBindingKind::kBuffer;
      // Stored buffer type: 1 uniform, 2 storage, 3 read-only storage.
      out->buffer.type = binding.kind == K::kUniformBuffer ? 1 : binding.kind == K::kStorageBuffer ? 2 : 3;
      out->buffer.min_binding_size = binding.size;
      return nullptr;
    case K::kSampler:
    case K::kComparisonSampler:
      out->kind = GpuShaderBindingKind::kSampler;
      out->sampler.is_comparison = binding.kind == K::kComparisonSampler;
      return nullptr;
    case K::kSampledTexture:
    case K::kMultisampledTexture:
    case K::kDepthTexture:
    case K::kDepthMultisampledTexture: {
      out->kind = GpuShaderBindingKind::kTexture;
      out->texture.view_dimension = ViewDimensionOf(binding.dimension);
      out->texture.multisampled = binding.kind == K::kMultisampledTexture || binding.kind == K::kDepthMultisampledTexture;
      // A depth texture's sample type follows from its kind, so sampled_kind is not consulted for
      // it.
      if (binding.kind == K::kDepthTexture || binding.kind == K::kDepthMultisampledTexture) {
        out->texture.sample_types = kSampleDepthBit;
      } else {
        switch (static_cast<shc::SampledKind>(binding.sampled_kind)) {
          case shc::SampledKind::kFloat:
          // Both float kinds set both bits (1 | 2 = 3), so the description does not record which
          // of the two the compiler reported.
          case shc::SampledKind::kUnfilterableFloat: out->texture.sample_types = kSampleFloatBits; break;
          case shc::SampledKind::kSint: out->texture.sample_types = kSampleSintBit; break;
          case shc::SampledKind::kUint: out->texture.sample_types = kSampleUintBit; break;
          // An unknown sampled kind leaves an empty mask, which matches no sample type.
          default: out->texture.sample_types = 0; break;
        }
      }
      return nullptr;
    }
    case K::kWriteOnlyStorageTexture:
    case K::kReadOnlyStorageTexture:
    case K::kReadWriteStorageTexture:
      out->kind = GpuShaderBindingKind::kStorageTexture;
      // Stored access: 1 write-only, 2 read-only, 3 read-write.
      out->storage_texture.access =
          binding.kind == K::kWriteOnlyStorageTexture ? 1 : binding.kind == K::kReadOnlyStorageTexture ? 2 : 3;
      out->storage_texture.format = TextureFormatOf(binding.texel_format);
      out->storage_texture.view_dimension = ViewDimensionOf(binding.dimension);
      // Tests the converted format, so it has to follow the conversion above. It applies whatever
      // the access is, and since ReflectEntryPoint returns the error, one such binding fails the
      // whole module.
      if (out->storage_texture.format == WGPUTextureFormat_BGRA8Unorm &&
          !device.HasFeature(kDeviceFeatureBgra8UnormStorage)) {
        return GPU_ERROR(GpuErrorKind::Validation,
                         "A storage texture of format bgra8unorm needs the bgra8unorm-storage feature, which the "
                         "device lacks.",
                         kCheckShaderBgra8Storage);
      }
      return nullptr;
    case K::kExternalTexture: out->kind = GpuShaderBindingKind::kExternalTexture; return nullptr;
  }
  // Reached by a kind value without a case, since each case returns.
  return GPU_ERROR(GpuErrorKind::Validation, "A binding of an unknown resource type.", kCheckShaderBuffer);
}

// Steps of one entry point; errors carry no context yet.
GpuErrorPtr ReflectEntryPoint(const GpuDevice& device, shc::ProgramReflector& reflector, const shc::EntryPointInfo& info,
                              EntryPointReflection& out) {
  // An override is keyed the way a pipeline refers to it: by its decimal id if the shader gave
  // one, otherwise by its name. `@id(7) override scale` is stored under "7", a plain `override
  // scale` under "scale".
  if (!info.overrides.empty()) {
    std::map<std::string, uint16_t> ids = reflector.GetOverrideIdsByName();
    for (const shc::OverrideRecord& constant : info.overrides) {
      auto it = ids.find(constant.name);
      // The reflector's table decides the id; the record's own id serves for a name the table
      // lacks.
      uint16_t id = it != ids.end() ? it->second : constant.id;
      std::string key = constant.is_id_specified ? std::to_string(id) : constant.name;
      // A constant without an initial value lands in required_constants, because the pipeline then
      // has to supply one.
      out.overridable_constants[key] = {id, static_cast<uint32_t>(constant.type), constant.is_initialized};
      (constant.is_initialized ? out.initialized_constants : out.required_constants).insert(key);
    }
  }
  out.stage = static_cast<GpuShaderStage>(info.stage);
  if (info.stage == shc::ReflectedStage::kCompute) out.uses_num_workgroups = info.num_workgroups_used;

  const GpuLimits& limits = device.limits();
  const uint32_t max_vertex_attributes = limits.maxVertexAttributes;
  const uint32_t max_components = limits.maxInterStageShaderComponents;
  const uint32_t max_variables = limits.maxInterStageShaderVariables;
  const uint32_t max_color = limits.maxColorAttachments;
  // Both lists get one slot for each location the device allows, so the `location < max_variables`
  // tests below also keep the indexing in bounds.
  out.used_inter_stage_locations.assign(max_variables, false);
  out.inter_stage_variables.assign(max_variables, InterStageVariableRecord{});

  if (info.stage == shc::ReflectedStage::kVertex) {
    for (const shc::StageVariable& input : info.input_variables) {
      // The first bound is the device's limit, the second the number of locations the record has
      // room for. The second still holds on a device that reports a higher limit.
      if (input.location < max_vertex_attributes && input.location < kMaxVertexInputLocations) {
        uint32_t base = 0;
        if (GpuErrorPtr error = BaseTypeOf(input.component_type, &base)) return error;
        out.used_vertex_inputs.set(input.location);
        out.vertex_input_base_types[input.location] = base;
      } else {
        // Going over a limit is noted in the entry point's own messages and reflection carries on,
        // so the module can still be created and its other entry points are unaffected. Returning
        // an error here would fail the whole module.
        out.messages.push_back(absl::StrFormat(
            "Vertex input variable \"%s\" has a location (%u) that exceeds the maximum (%u).", input.name,
            input.location, max_vertex_attributes));
      }
    }
    uint32_t total = 0;
    for (const shc::StageVariable& output : info.output_variables) {
      InterStageVariableRecord record;
      if (GpuErrorPtr error = ConvertInterStageVariable(output, &record)) return error;
      if (output.location < max_variables) {
        out.used_inter_stage_locations[output.location] = true;
        out.inter_stage_variables[output.location] = record;
      } else {
        out.messages.push_back(absl::StrFormat(
            "Vertex output variable \"%s\" has a location (%u) that exceeds the maximum inter-stage variables (%u).",
            output.name, output.location, max_variables));
      }
      // Counted even for an output whose location was too high, so a shader can collect both kinds
      // of message. Outputs of vec4f, vec2f and f32 add up to 4 + 2 + 1 = 7 components.
      total += record.component_count;
    }
    out.inter_stage_component_count = total;
    if (total > max_components)
      out.messages.push_back(absl::StrFormat(
          "The vertex outputs use %u components, more than the maximum inter-stage components (%u).", total,
          max_components));
    out.uses_vertex_index = info.vertex_index_used;
    out.uses_instance_index = info.instance_index_used;
  } else if (info.stage == shc::ReflectedStage::kFragment) {
    uint32_t total = 0;
    for (const shc::StageVariable& input : info.input_variables) {
      InterStageVariableRecord record;
      if (GpuErrorPtr error = ConvertInterStageVariable(input, &record)) return error;
      if (input.location < max_variables) {
        out.used_inter_stage_locations[input.location] = true;
        out.inter_stage_variables[input.location] = record;
      } else {
        out.messages.push_back(absl::StrFormat(
            "Fragment input variable \"%s\" has a location (%u) that exceeds the maximum inter-stage variables (%u).",
            input.name, input.location, max_variables));
      }
      total += record.component_count;
    }
    // These built-in inputs use inter-stage room too, one component apiece, and the flags add as 0
    // or 1: 7 components of variables plus front-facing and sample index make 9. The vertex side
    // has no such addition, so the totals of two matching stages can differ.
    total += info.front_facing_used + info.sample_index_used + info.input_sample_mask_used;
    out.inter_stage_component_count = total;
    if (total > max_components)
      out.messages.push_back(absl::StrFormat(
          "The fragment inputs use %u components, more than the maximum inter-stage components (%u).", total,
          max_components));
    out.writes_frag_depth = info.frag_depth_used;
    out.writes_sample_mask = info.output_sample_mask_used;
    for (const shc::StageVariable& output : info.output_variables) {
      FragmentOutputInfo fragment;
      uint32_t count = 0;
      if (GpuErrorPtr error = BaseTypeOf(output.component_type, &fragment.base_type)) return error;
      if (GpuErrorPtr error = ComponentCountOf(output.composition, &count)) return error;
      fragment.component_count = static_cast<uint8_t>(count);
      // The same double bound as for vertex inputs: the device's limit and the room in the record.
      // An output beyond either is left out and noted in the messages.
      if (output.location < max_color && output.location < kMaxColorOutputs) {
        out.fragment_outputs[output.location] = fragment;
        out.used_fragment_outputs.set(output.location);
      } else {
        out.messages.push_back(absl::StrFormat(
            "Fragment output variable \"%s\" has a location (%u) that exceeds the maximum colour attachments (%u).",
            output.name, output.location, max_color));
      }
    }
    if (!info.pixel_local_member_types.empty()) {
      out.uses_pixel_local = true;
      // Each member is a 32-bit scalar, so three members make a 12-byte block. The loop below
      // holds this up by returning an error for a code outside 0 to 2.
      out.pixel_local_block_size = 4 * info.pixel_local_member_types.size();
      for (uint8_t type : info.pixel_local_member_types) {
        // The compiler's codes: 0 f32, 1 u32, 2 i32.
        switch (type) {
          case 0: out.pixel_local_member_types.push_back(kPixelLocalR32Float); break;
          case 1: out.pixel_local_member_types.push_back(kPixelLocalR32Uint); break;
          case 2: out.pixel_local_member_types.push_back(kPixelLocalR32Sint); break;
          default:
            return GPU_ERROR(GpuErrorKind::Validation, "A pixel-local member has a type other than u32, i32 or f32.",
                             kCheckShaderPixelLocal);
        }
      }
    }
  }

  // Runs for every stage. The description is made before the numbers are checked, so a binding
  // that DescribeBinding refuses fails the module even if its group is out of range.
  for (const shc::ResourceBindingInfo& binding : reflector.GetResourceBindings(info.name)) {
    ShaderBindingDescription description;
    if (GpuErrorPtr error = DescribeBinding(device, binding, &description)) return error;
    // A group that is too high is noted and the binding skipped, which keeps the index into
    // out.bindings below kMaxBindGroupsInShaders.
    if (binding.group >= kMaxBindGroupsInShaders) {
      out.messages.push_back(absl::StrFormat(
          "The entry point uses bind group %u, which is not below the maximum number of bind groups (%u).",
          binding.group, kMaxBindGroupsInShaders));
      continue;
    }
    // The limit is exclusive: kMaxBindingNumber - 1 is the highest number accepted.
    if (binding.binding >= kMaxBindingNumber) {
      out.messages.push_back(absl::StrFormat("Binding number %u is not below the maximum binding number (%u).",
                                             binding.binding, kMaxBindingNumber));
      continue;
    }
    // emplace leaves an existing entry alone and says so through `inserted`, so a second binding
    // with the same group and number is caught here instead of silently replacing the first.
    auto [it, inserted] = out.bindings[binding.group].emplace(binding.binding, description);
    if (!inserted)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Binding %u of bind group %u is declared more than once.", binding.binding,
                                       binding.group),
                       kCheckShaderDuplicateBinding);
  }
  // Filled by position: the sampler's group and binding, then the texture's. Swapping the two
  // halves would still compile.
  for (const shc::MergedBindingKey& pair : reflector.GetTextureSamplerPairs(info.name))
    out.sampler_texture_pairs.push_back(
        {pair.sampler.group, pair.sampler.binding, pair.texture.group, pair.texture.binding});
  return nullptr;
}

}  // namespace

// `code` must be non-null and NUL-terminated, since strlen sets the length; ParseShaderSource
// passes "" when the descriptor has no text. A null path becomes an empty one.
std::unique_ptr<shc::SourceFile> MakeShaderSourceFile(const char* path, const char* code) {
  return std::make_unique<shc::SourceFile>(path ? path : "", std::string_view(code, std::strlen(code)));
}

// Appends text of the form "[ one of (wgsl, spirv) ][ opt(options) ]", with the sType names in
// place of those words.
void DescribeAllowedSourceRecords(std::string& out) {
  std::string spirv = absl::StrFormat("%s", WGPUSType_ShaderModuleSPIRVDescriptor);
  std::string wgsl = absl::StrFormat("%s", WGPUSType_ShaderModuleWGSLDescriptor);
  std::string options = absl::StrFormat("%s", WGPUSType_ShaderModuleSPIRVOptionsDescriptor);
  out += absl::StrFormat("[ %s ]", absl::StrFormat("one of (%s, %s)", wgsl, spirv));
  out += absl::StrFormat("[ %s ]", absl::StrFormat("opt(%s)", options));
}

// A space goes before each name, which the caller's "[%s ]" completes: two records read "[ a b ]",
// none reads "[ ]".
void AppendFoundSourceRecordNames(std::string& out, const WGPUChainedStruct* spirv, const WGPUChainedStruct* wgsl,
                                  const WGPUChainedStruct* options) {
  for (const WGPUChainedStruct* record : {spirv, wgsl, options})
    if (record) out += absl::StrFormat(" %s", record->sType);
}

// Copies the words or the text, so the module can be hashed and compared after the caller's
// descriptor is gone. Nothing is checked here: with neither source record the kind stays kNone,
// CreateShaderModule skips the cache lookup, and ParseShaderModule reports the error.
GpuShaderModule::GpuShaderModule(GpuDevice* device, const WGPUShaderModuleDescriptor& descriptor)
    : GpuApiObjectBase(device, descriptor.label ? descriptor.label : "") {
  const auto* spirv = reinterpret_cast<const WGPUShaderModuleSPIRVDescriptor*>(
      FindChained(descriptor.nextInChain, WGPUSType_ShaderModuleSPIRVDescriptor));
  const auto* wgsl = reinterpret_cast<const WGPUShaderModuleWGSLDescriptor*>(
      FindChained(descriptor.nextInChain, WGPUSType_ShaderModuleWGSLDescriptor));
  if (spirv) {
    kind_ = ShaderSourceKind::kSpirv;
    // codeSize counts 32-bit words, not bytes. A null pointer or a zero count leaves spirv_ empty.
    if (spirv->code && spirv->codeSize) spirv_.assign(spirv->code, spirv->code + spirv->codeSize);
  } else if (wgsl) {
    kind_ = ShaderSourceKind::kWgsl;
    wgsl_ = wgsl->code ? wgsl->code : "";
  }
}

GpuShaderModule::~GpuShaderModule() {
  // cached_ is set when the cache holds this very object, so a module that failed, or lost to an
  // equal one, does not touch the cache. The entry is removed before the module is taken apart.
  if (cached_) static_cast<GpuDevice*>(device())->caches()->shader_modules.Erase(this);
  messages_.reset();
  program_.reset();  // before the file its sources point into
  source_file_.reset();
}

// The module owns the record, so the pointer must not outlive it. An unknown name gives null.
const EntryPointReflection* GpuShaderModule::FindEntryPoint(const std::string& name) const {
  auto it = entry_points_.find(name);
  return it == entry_points_.end() ? nullptr : it->second.get();
}

// Mixes the same three fields that ContentEquals compares, so modules that compare equal also hash
// alike. A field added to one of the two functions has to be added to the other.
size_t GpuShaderModule::ContentHash() const {
  uint64_t hash = CombineContentHash(0, static_cast<uint64_t>(kind_));
  for (uint32_t word : spirv_) hash = CombineContentHash(hash, word);
  return CombineContentHash(hash, std::hash<std::string>()(wgsl_));
}

bool GpuShaderModule::ContentEquals(const GpuShaderModule& other) const {
  return kind_ == other.kind_ && spirv_ == other.spirv_ && wgsl_ == other.wgsl_;
}

// Walks the chain for unknown types before counting the sources, so an unsupported record is
// reported ahead of a missing or doubled source. `*kind` is written on success alone.
GpuErrorPtr CheckSingleSourceRecord(const WGPUShaderModuleDescriptor& descriptor, ShaderSourceKind* kind) {
  const WGPUChainedStruct* spirv = FindChained(descriptor.nextInChain, WGPUSType_ShaderModuleSPIRVDescriptor);
  const WGPUChainedStruct* wgsl = FindChained(descriptor.nextInChain, WGPUSType_ShaderModuleWGSLDescriptor);
  const WGPUChainedStruct* options = FindChained(descriptor.nextInChain, WGPUSType_ShaderModuleSPIRVOptionsDescriptor);
  for (const WGPUChainedStruct* record = descriptor.nextInChain; record; record = record->next) {
    uint32_t type = static_cast<uint32_t>(record->sType);
    if (type != WGPUSType_ShaderModuleSPIRVDescriptor && type != WGPUSType_ShaderModuleWGSLDescriptor &&
        type != WGPUSType_ShaderModuleSPIRVOptionsDescriptor)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Unsupported sType (%s) in the shader module descriptor's chain.", record->sType),
                       kCheckShaderSourceRecords);
  }
  // True when both records are present and when both are absent, so the one test rejects two
  // sources as well as none. An options record by itself counts as no source.
  if ((spirv != nullptr) == (wgsl != nullptr)) {
    std::string allowed, found;
    DescribeAllowedSourceRecords(allowed);
    AppendFoundSourceRecordNames(found, spirv, wgsl, options);
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("A shader module needs exactly one source record: allowed %s, found [%s ].",
                                     allowed, found),
                     kCheckShaderSourceRecords);
  }
  *kind = spirv ? ShaderSourceKind::kSpirv : ShaderSourceKind::kWgsl;
  return nullptr;
}

namespace {

GpuErrorPtr ParseShaderSource(GpuDevice& device, const WGPUShaderModuleDescriptor& descriptor, ShaderSourceKind kind,
                              ShaderParseOutcome& outcome, CompilationMessageList* messages);

}  // namespace

// Checks the chain, then parses with an internal-error counter running. The result passes through
// the local `parsed`, so `outcome` is untouched on failure, while `messages` may already have
// gained entries by then.
GpuErrorPtr ParseShaderModule(GpuDevice& device, const WGPUShaderModuleDescriptor& descriptor,
                              ShaderParseOutcome& outcome, CompilationMessageList* messages) {
  ShaderSourceKind kind = ShaderSourceKind::kNone;
  if (GpuErrorPtr error = CheckSingleSourceRecord(descriptor, &kind))
    return GPU_PASS_ERROR(std::move(error), kCheckShaderParse);
  // Every internal error the compiler raises while it reads the source counts, on either route:
  // the compiler goes on past one with a fallback, so a module it produced then is not to be trusted.
  ShaderParseOutcome parsed;
  // Has to exist before the parse it counts for. The count is tested ahead of `error`, so an
  // internal error takes the place of a validation error returned by the same parse.
  shc::InternalCompilerErrorCount internal_errors;
  GpuErrorPtr error = ParseShaderSource(device, descriptor, kind, parsed, messages);
  if (internal_errors.count() != 0) {
    std::string text;
    for (const std::string& message : internal_errors.messages()) text += "\n  " + message;
    // The counter may keep fewer texts than it counted: 12 errors with 10 texts kept add "(2
    // more)".
    if (internal_errors.count() > internal_errors.messages().size())
      text += absl::StrFormat("\n  (%u more)", internal_errors.count() - internal_errors.messages().size());
    return GPU_ERROR(GpuErrorKind::Internal,
                     absl::StrFormat(kShaderInternalErrorFormat, internal_errors.count(), text),
                     kCheckShaderInternalError);
  }
  if (error) return error;
  outcome.program = std::move(parsed.program);
  outcome.source_file = std::move(parsed.source_file);
  return nullptr;
}

namespace {

// Both routes pass the diagnostics to `messages` before testing the program, so warnings of a good
// module and errors of a bad one both reach the caller. `kind` comes from CheckSingleSourceRecord,
// which found the matching source record; that is why the record is dereferenced without a null
// test.
GpuErrorPtr ParseShaderSource(GpuDevice& device, const WGPUShaderModuleDescriptor& descriptor, ShaderSourceKind kind,
                              ShaderParseOutcome& outcome, CompilationMessageList* messages) {
  if (kind == ShaderSourceKind::kSpirv) {
    if (device.IsToggleEnabled(kToggleDisallowSpirv))
      return GPU_ERROR(GpuErrorKind::Validation, "SPIR-V shader modules are not allowed on this device.",
                       kCheckShaderSpirvDisallowed);
    const auto* spirv = reinterpret_cast<const WGPUShaderModuleSPIRVDescriptor*>(
        FindChained(descriptor.nextInChain, WGPUSType_ShaderModuleSPIRVDescriptor));
    std::vector<uint32_t> words;
    // Copied because ReadSpirv takes the words over. The validation below has to run before that
    // move empties the vector.
    if (spirv->code && spirv->codeSize) words.assign(spirv->code, spirv->code + spirv->codeSize);
    if (GpuErrorPtr error = CheckSpirvWords(device, words.data(), words.size(), device.IsToggleEnabled(kToggleDumpShaders)))
      return GPU_PASS_ERROR(std::move(error), kCheckShaderSpirvValidation);
    const auto* spirv_options = reinterpret_cast<const WGPUShaderModuleSPIRVOptionsDescriptor*>(
        FindChained(descriptor.nextInChain, WGPUSType_ShaderModuleSPIRVOptionsDescriptor));
    shc::SpirvReaderOptions reader_options;
    // A chain without an options record counts as false.
    reader_options.allow_non_uniform_derivatives = spirv_options && spirv_options->allowNonUniformDerivatives != 0;
    shc::SpirvReadResult read = shc::ReadSpirv(std::move(words), reader_options);
    // A module the reader refuses outright has its text as the one diagnostic.
    shc::DiagnosticList refused;
    if (!read.program) refused.AddError(shc::DiagnosticSystem::kIrConversion, read.error, shc::Source{});
    const shc::DiagnosticList& diagnostics = read.program ? read.program->Diagnostics() : refused;
    if (messages) {
      if (GpuErrorPtr error = AddCompilationMessages(*messages, diagnostics))
        return GPU_PASS_ERROR(std::move(error), kCheckShaderMessages);
      AddFormattedDiagnostics(*messages, diagnostics);
    }
    // Three separate ways to fail: no program, a program with errors, or an error text returned
    // beside a program that looks valid.
    if (!read.program || !read.program->IsValid() || !read.error.empty()) {
      std::string text = shc::FormatDiagnostics(diagnostics);
      // Falls back on the reader's own text, so the error does not end up without a reason.
      if (text.empty()) text = read.error;
      return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat(kSpirvReadErrorFormat, text),
                       kCheckShaderSpirvReader);
    }
    outcome.program = std::make_unique<shc::ShaderProgram>(std::move(*read.program));
    // This route has no source text to keep. On the WGSL route the program's sources point into
    // the file, so program and file are handed on together.
    outcome.source_file = nullptr;
    return nullptr;
  }
  const auto* wgsl = reinterpret_cast<const WGPUShaderModuleWGSLDescriptor*>(
      FindChained(descriptor.nextInChain, WGPUSType_ShaderModuleWGSLDescriptor));
  std::unique_ptr<shc::SourceFile> file = MakeShaderSourceFile(kShaderSourcePath, wgsl->code ? wgsl->code : "");
  if (device.IsToggleEnabled(kToggleDumpShaders))
    device.EmitLog(kGpuLogInfo, std::string(kWgslDumpHeader) + "\n" + file->content().data() + "\n");
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(*file));
  parser.ParseModule();
  shc::ProgramBuilder builder = parser.TakeBuilder();
  // Resolving is skipped after a syntax error, yet the program is still built, because it carries
  // the diagnostics read below.
  if (builder.IsValid()) shc::ResolveProgram(builder);
  auto program = std::make_unique<shc::ShaderProgram>(std::move(builder));
  if (messages) {
    if (GpuErrorPtr error = AddCompilationMessages(*messages, program->Diagnostics()))
      return GPU_PASS_ERROR(std::move(error), kCheckShaderMessages);
    AddFormattedDiagnostics(*messages, program->Diagnostics());
  }
  if (!program->IsValid())
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Error while parsing WGSL: %s", shc::FormatDiagnostics(program->Diagnostics())),
                     kCheckShaderInvalidProgram);
  outcome.program = std::move(program);
  outcome.source_file = std::move(file);
  return nullptr;
}

}  // namespace

// The program goes into the module first, since the reflector works on the module's copy. On
// failure the module keeps what was stored so far, including entry points reflected before the one
// that failed.
GpuErrorPtr ReflectShaderModule(GpuShaderModule& module, ShaderParseOutcome outcome, CompilationMessageList* messages) {
  GpuDevice& device = *static_cast<GpuDevice*>(module.device());
  module.program_ = std::move(outcome.program);
  module.source_file_ = std::move(outcome.source_file);
  shc::ProgramReflector reflector(*module.program_);

  for (std::string& name : reflector.GetUsedExtensionNames()) module.names_.insert(std::move(name));
  shc::DiagnosticList refused;
  // Goes through the whole set before failing, so a single attempt names every extension that the
  // device does not allow.
  for (const std::string& name : module.names_) {
    if (device.allowed_compiler_extensions().count(name)) continue;
    refused.AddError(shc::DiagnosticSystem::kResolver,
                     absl::StrFormat("Extension %s is not allowed on the device.", name), shc::Source{});
  }
  if (!refused.empty()) {
    if (messages) {
      if (GpuErrorPtr error = AddCompilationMessages(*messages, refused))
        return GPU_PASS_ERROR(std::move(error), kCheckShaderReflect);
    }
    return GPU_ERROR(GpuErrorKind::Validation,
                     "The shader module enables extensions the device does not allow (see its messages).",
                     kCheckShaderExtension);
  }

  std::vector<shc::EntryPointInfo> entry_points = reflector.EntryPoints();
  if (reflector.diagnostics().ContainsErrors())
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Reflecting the shader module failed: %s",
                                     shc::FormatDiagnostics(reflector.diagnostics())),
                     kCheckShaderInspector);
  for (shc::EntryPointInfo& info : entry_points) {
    auto reflection = std::make_unique<EntryPointReflection>();
    if (GpuErrorPtr error = ReflectEntryPoint(device, reflector, info, *reflection)) {
      AppendGpuErrorContextFormatted(*error, "processing entry point \"%s\".", info.name);
      for (shc::EntryPointInfo& entry : entry_points) shc::DestroyEntryPointInfo(entry);
      return GPU_PASS_ERROR(std::move(error), kCheckShaderEntryPoint);
    }
    module.entry_points_[info.name] = std::move(reflection);
  }
  for (shc::EntryPointInfo& entry : entry_points) shc::DestroyEntryPointInfo(entry);
  return nullptr;
}

// The first list given to a module stays; a later one is dropped. The formatted texts go to the
// log as a single warning, joined by line breaks, and without any texts nothing is logged.
void SetCompilationMessages(GpuShaderModule& module, std::unique_ptr<CompilationMessageList> messages) {
  if (module.messages_ || !messages) return;
  module.messages_ = std::move(messages);
  FinalizeCompilationMessages(*module.messages_);
  const std::vector<std::string>& formatted = module.messages_->formatted_texts();
  if (formatted.empty()) return;
  std::string text;
  for (size_t i = 0; i < formatted.size(); ++i) {
    if (i) text += "\n";
    text += formatted[i];
  }
  static_cast<GpuDevice*>(module.device())->EmitLog(kGpuLogWarning, text);
}

// `out` is set on failure too, to an uncached module that carries the messages, so the caller can
// read the reasons from it as well as from the returned error.
GpuErrorPtr CreateShaderModule(GpuDevice& device, const WGPUShaderModuleDescriptor& descriptor,
                               GpuRef<GpuShaderModule>& out) {
  auto module = GpuRef<GpuShaderModule>::Adopt(new GpuShaderModule(&device, descriptor));
  if (module->source_kind() != ShaderSourceKind::kNone) {
    if (GpuRef<GpuShaderModule> cached = device.caches()->shader_modules.Find(module.get())) {
      out = std::move(cached);
      return nullptr;
    }
  }
  auto messages = std::make_unique<CompilationMessageList>();
  ShaderParseOutcome outcome;
  GpuErrorPtr error = ParseShaderModule(device, descriptor, outcome, messages.get());
  // Reflection needs the program that a successful parse leaves in `outcome`, so a parse error
  // skips it.
  if (!error) error = ReflectShaderModule(*module, std::move(outcome), messages.get());
  if (error) {
    // Some validation errors, such as an unsupported record in the chain, arise without a
    // diagnostic. Their text is added here so that the module's messages are not empty; an
    // internal error gets no such entry.
    if (error->kind == GpuErrorKind::Validation && messages->messages().empty())
      AddPlainCompilationMessage(*messages, error->message, kCompilationMessageError, 0, 0, 0, 0);
    SetCompilationMessages(*module, std::move(messages));
    out = std::move(module);
    return error;
  }
  SetCompilationMessages(*module, std::move(messages));
  // Comes after reflection and messages, so the module is complete by the time the cache can give
  // it to others.
  GpuRef<GpuShaderModule> cached = device.caches()->shader_modules.Insert(module.get());
  // Insert may return an equal module that is already stored. In that case the stored one is
  // handed out, this one is dropped, and cached_ stays unset so that its destructor leaves the
  // stored entry in place.
  if (cached.get() == module.get()) module->cached_ = true;
  out = cached ? std::move(cached) : std::move(module);
  return nullptr;
}

GpuErrorPtr CreateShaderModuleFromBytes(GpuDevice& device, const uint8_t* data, size_t size,
                                        GpuRef<GpuShaderModule>& out) {
  // Fewer than 4 bytes leave the magic at 0, so such input is taken as WGSL. memcpy is used here
  // and for the words because a byte pointer need not be aligned for 32-bit reads.
  uint32_t magic = 0;
  if (size >= 4) std::memcpy(&magic, data, 4);
  if (magic == kSpirvMagicNumber) {
    std::vector<uint32_t> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
    WGPUShaderModuleSPIRVDescriptor spirv{};
    spirv.chain.sType = WGPUSType_ShaderModuleSPIRVDescriptor;
    // A count of words, as the descriptor expects: 20 bytes give 5.
    spirv.codeSize = static_cast<uint32_t>(words.size());
    spirv.code = words.data();
    // Points at locals, which is enough because the module copies its source during the call.
    WGPUShaderModuleDescriptor descriptor{&spirv.chain, nullptr};
    return CreateShaderModule(device, descriptor, out);
  }
  // The text ends at its first NUL, as a C string does.
  std::string text(reinterpret_cast<const char*>(data), size);
  WGPUShaderModuleWGSLDescriptor wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
  wgsl.code = text.c_str();
  WGPUShaderModuleDescriptor descriptor{&wgsl.chain, nullptr};
  return CreateShaderModule(device, descriptor, out);
}

// A skipped run returns neither a program nor an error, which means that the input program still
// applies. Otherwise the result holds either an error or the new program. `outputs` and `messages`
// may both be null.
GpuTransformResult RunShaderTransforms(const shc::TransformManager& manager, const shc::ShaderProgram& program,
                                       const shc::TransformDataSet& inputs, shc::TransformDataSet* outputs,
                                       CompilationMessageList* messages) {
  GpuTransformResult result;
  // Kept local so that a failed run leaves `*outputs` as it was; a skipped or successful run
  // replaces it.
  shc::TransformDataSet produced;
  shc::TransformResult run = manager.Run(program, inputs, produced);
  if (run.skipped()) {
    if (outputs) *outputs = std::move(produced);
    return result;
  }
  auto transformed = std::make_unique<shc::ShaderProgram>(run.TakeProgram());
  // Added before the validity test, so the diagnostics of a failed transform are kept as well.
  if (messages) {
    if (GpuErrorPtr error = AddCompilationMessages(*messages, transformed->Diagnostics())) {
      result.error = GPU_PASS_ERROR(std::move(error), kCheckTransformMessages);
      return result;
    }
  }
  if (!transformed->IsValid()) {
    result.error = GPU_ERROR(GpuErrorKind::Validation,
                             absl::StrFormat("Transforming the shader failed: %s",
                                             shc::FormatDiagnostics(transformed->Diagnostics())),
                             kCheckTransformInvalid);
    return result;
  }
  if (outputs) *outputs = std::move(produced);
  result.program = std::move(transformed);
  return result;
}

// Filled by position, so the order has to follow the fields of GpuComputeLimits: three sides,
// invocations, storage bytes. A swap would compile unnoticed.
GpuComputeLimits ComputeLimitsOf(const GpuLimits& limits) {
  return {limits.maxComputeWorkgroupSizeX, limits.maxComputeWorkgroupSizeY, limits.maxComputeWorkgroupSizeZ,
          limits.maxComputeInvocationsPerWorkgroup, limits.maxComputeWorkgroupStorageSize};
}

// Reports the first breach it meets, in the order zero side, side too large, invocations, storage;
// x, y and z of the result are set on success alone. With side limits of 256, 256, 64 and 256
// invocations, (16, 16, 2) passes the side test but fails with 16 * 16 * 2 = 512 invocations.
GpuWorkgroupSizeResult CheckWorkgroupSize(uint32_t x, uint32_t y, uint32_t z, uint32_t storage_size,
                                          const GpuComputeLimits& limits) {
  GpuWorkgroupSizeResult result;
  // Widened before multiplying: 65536 * 65536 * 1 is 2^32, which would wrap to 0 in 32 bits and
  // pass the invocation test.
  const uint64_t invocations = uint64_t{x} * y * z;
  // A zero side needs its own test, because it makes the product 0 and so lies below each maximum.
  if (x == 0 || y == 0 || z == 0) {
    result.error = GPU_ERROR(GpuErrorKind::Validation,
                             absl::StrFormat("Entry point's workgroup size (%u, %u, %u) must be at least 1 in each "
                                             "dimension.", x, y, z),
                             kCheckWorkgroupZero);
  } else if (x > limits.max_x || y > limits.max_y || z > limits.max_z) {
    result.error = GPU_ERROR(GpuErrorKind::Validation,
                             absl::StrFormat("Entry point's workgroup size (%u, %u, %u) exceeds the maximum "
                                             "(%u, %u, %u).", x, y, z, limits.max_x, limits.max_y, limits.max_z),
                             kCheckWorkgroupDimension);
  } else if (invocations > limits.max_invocations) {
    result.error = GPU_ERROR(GpuErrorKind::Validation,
                             absl::StrFormat("The number of invocations per workgroup (%u) exceeds the maximum (%u).",
                                             invocations, limits.max_invocations),
                             kCheckWorkgroupInvocations);
  } else if (storage_size > limits.max_storage_size) {
    result.error = GPU_ERROR(GpuErrorKind::Validation,
                             absl::StrFormat("The workgroup storage used (%u bytes) exceeds the maximum (%u bytes).",
                                             storage_size, limits.max_storage_size),
                             kCheckWorkgroupStorage);
  } else {
    result.x = x;
    result.y = y;
    result.z = z;
  }
  return result;
}

// The name must belong to a compute entry point of this program. CHECK ends the process if the
// function or its workgroup size is absent, so such a mistake does not come back as an error in
// the result.
GpuWorkgroupSizeResult ValidateComputeWorkgroupSize(const shc::ShaderProgram& program, const char* entry_point,
                                                    const GpuComputeLimits& limits) {
  shc::ProgramReflector reflector(program);
  shc::EntryPointInfo info;
  const shc::AstFunction* function = reflector.FindEntryPoint(entry_point);
  CHECK(function) << "no entry point " << entry_point;
  reflector.DescribeEntryPoint(info, function);
  CHECK(info.workgroup_size.has_value()) << "a compute entry point without a workgroup size";
  // The result takes its own copy of the sizes, so the record can be released straight afterwards.
  GpuWorkgroupSizeResult result = CheckWorkgroupSize(info.workgroup_size->x, info.workgroup_size->y,
                                                     info.workgroup_size->z, info.workgroup_storage_size, limits);
  shc::DestroyEntryPointInfo(info);
  return result;
}

}  // namespace webgpu
