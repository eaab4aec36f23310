/*
 * Turns one entry point of a shader module into a VkShaderModule and hands back a view of its
 * words and name. GetShaderModuleAndSpirv looks in the module's own list first, then gathers
 * SpirvCompileInputs, serializes them into a key for the blob cache, and runs Compile when that
 * cache has no usable record. Loaded and compiled words then share one path: validation,
 * vkCreateShaderModule, and insertion into the module's list. The list's lock is held for lookups
 * and insertions but not while compiling, so two threads may build the same entry and Insert
 * decides whose is kept.
 */
#include "webgpu/vulkan/vulkan_shader_module.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "absl/strings/str_format.h"
#include "base/metrics/histogram.h"
#include "base/time/time.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/transforms/binding_remapping.h"
#include "shader_compiler/transforms/external_texture_expansion.h"
#include "shader_compiler/transforms/identifier_renaming.h"
#include "shader_compiler/transforms/override_to_constant.h"
#include "shader_compiler/transforms/single_entry_point.h"
#include "shader_compiler/transforms/transform_manager.h"
#include "webgpu/core/toggles.h"
#include "webgpu/core/webgpu_trace.h"
#include "webgpu/spirv/spirv_validation.h"
#include "webgpu/vulkan/vulkan_pipeline_cache.h"
#include "webgpu/vulkan/vulkan_queue.h"
#include "webgpu/vulkan/vulkan_resources.h"

namespace webgpu {

// The inputs that decide the compiled words; the blob cache's key covers all of them.
struct SpirvCompileInputs {
  uint32_t stage = 0;
  // Borrowed, like source: both must outlive the compilation.
  const shc::ShaderProgram* program = nullptr;
  const std::string* source = nullptr;  // the module's text: the program's identity in the key
  // Empty optional and empty map differ: the first skips the override transform, the second runs
  // it with no values supplied. The key records the difference too.
  std::optional<std::unordered_map<uint16_t, double>> overrides;
  GpuComputeLimits limits{};
  std::string entry_point;
  bool disable_symbol_renaming = false;
  bool disable_robustness = false;
  bool toggle_72 = false;
  bool toggle_73 = false;
  bool toggle_32 = false;
  bool toggle_41 = false;
  bool always_true = true;
  bool caller_option = false;
  bool adapter_option = false;
  bool toggle_78 = false;
  bool subgroup_uniform_control_flow = false;
  // Uniform buffers, storage buffers, samplers, sampled textures, storage textures, external
  // textures (each of those to its three points).
  std::array<std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>>, 5> remapping;
  // The three points are plane0, plane1 and params, in that order; Compile depends on the
  // positions.
  std::map<std::pair<uint32_t, uint32_t>, std::array<std::pair<uint32_t, uint32_t>, 3>> external;
};

namespace {

using TraceScope = WebGpuTraceScope;

// Appends the raw bytes in host order, with an explicit length so that zero bytes are kept. The
// little-endian layout of the records therefore holds on a little-endian host.
void Put32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }
void Put64(std::string& out, uint64_t value) { out.append(reinterpret_cast<const char*>(&value), 8); }

// An override constant's id: its name in the reflection, or a number.
std::optional<uint16_t> OverrideIdOf(const EntryPointReflection& reflection, const std::string& name) {
  // A name known to the reflection wins over its reading as a number.
  auto found = reflection.overridable_constants.find(name);
  if (found != reflection.overridable_constants.end()) return found->second.id;
  uint32_t id = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  // The whole string must be digits and fit 16 bits: "12" gives 12, while "12a" stops early,
  // "70000" exceeds 65535 and an empty string fails to parse, so these give no id.
  if (error == std::errc() && end == name.data() + name.size() && id <= 0xFFFF) return static_cast<uint16_t>(id);
  return std::nullopt;
}

}  // namespace

bool EqualTransformedModuleKeys(const TransformedModuleKey& a, const TransformedModuleKey& b) {
  if (a.layout.get() != b.layout.get() || a.entry_point != b.entry_point) return false;
  if (a.constants.size() != b.constants.size()) return false;
  // Both maps are sorted by name and have equal sizes by now, so walking them in step compares
  // matching positions and j cannot run past its end.
  for (auto i = a.constants.begin(), j = b.constants.begin(); i != a.constants.end(); ++i, ++j) {
    if (i->first != j->first || !(i->second == j->second)) return false;
  }
  return true;
}

std::string SerializeCompiledSpirv(const CompiledSpirv& value) {
  std::string out;
  Put64(out, value.words.size());
  // An empty vector's data() may be null, so nothing is appended for it; the zero count already
  // describes the record.
  if (!value.words.empty()) out.append(reinterpret_cast<const char*>(value.words.data()), value.words.size() * 4);
  Put32(out, static_cast<uint32_t>(value.entry_point.size()));
  out.append(value.entry_point);
  return out;
}

GpuErrorPtr DeserializeCompiledSpirv(const void* data, size_t size, CompiledSpirv& out) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  auto bad = [] {
    return GPU_ERROR(GpuErrorKind::Internal, "The cached SPIR-V record is malformed.", kCheckVulkanShaderBlob);
  };
  uint64_t count = 0;
  // Checked first so that size - 8 below cannot wrap around. An empty input ends here without its
  // pointer being read.
  if (size < 8) return bad();
  // The bytes carry no alignment guarantee, hence memcpy instead of a cast to a wider type.
  std::memcpy(&count, bytes, 8);
  // Dividing the size instead of multiplying the count keeps a huge count from overflowing. The
  // second half leaves room for the name's length. For 2 words and the name "main" the size is 24:
  // 2 is at most 16 / 4, and 16 - 8 leaves 8 bytes, enough for the 4-byte length.
  if (count > (size - 8) / 4 || size - 8 - count * 4 < 4) return bad();
  uint32_t length = 0;
  std::memcpy(&length, bytes + 8 + count * 4, 4);
  // Exact equality rejects trailing bytes as well as a short name; in the 24-byte example, 8 + 8 +
  // 4 + 4 matches. Nothing is written to out before this point, so a failed call leaves it as it
  // was.
  if (size != 8 + count * 4 + 4 + length) return bad();
  out.words.resize(count);
  if (count != 0) std::memcpy(out.words.data(), bytes + 8, count * 4);
  out.entry_point.assign(reinterpret_cast<const char*>(bytes + 8 + count * 4 + 4), length);
  return nullptr;
}

// Leaves error null, which callers read as success.
CachedCompiledSpirv MakeCachedCompiledSpirv(std::string key, CompiledSpirv value, bool is_cached) {
  CachedCompiledSpirv out;
  out.key = std::move(key);
  out.value = std::move(value);
  out.is_cached = is_cached;
  return out;
}

// Variable-length parts are preceded by their size or count, so bytes cannot slide from one field
// into the next and make two different inputs look alike. Fixed-size parts need no prefix.
std::string SpirvCompileCacheKey(const SpirvCompileInputs& inputs) {
  std::string key = "spirv1";
  Put32(key, inputs.stage);
  Put64(key, inputs.source->size());
  key.append(*inputs.source);
  Put32(key, inputs.overrides ? 1 : 0);
  if (inputs.overrides) {
    // An unordered_map has no dependable iteration order; sorting by id makes equal override sets
    // give equal bytes.
    std::map<uint16_t, double> sorted(inputs.overrides->begin(), inputs.overrides->end());
    Put32(key, static_cast<uint32_t>(sorted.size()));
    for (auto [id, value] : sorted) {
      Put32(key, id);
      // The value goes in as its bit pattern, with no rounding through text; 0.0 and -0.0
      // therefore give different keys.
      uint64_t bits;
      std::memcpy(&bits, &value, 8);
      Put64(key, bits);
    }
  }
  for (uint32_t v : {inputs.limits.max_x, inputs.limits.max_y, inputs.limits.max_z, inputs.limits.max_invocations,
                     inputs.limits.max_storage_size})
    Put32(key, v);
  Put32(key, static_cast<uint32_t>(inputs.entry_point.size()));
  key.append(inputs.entry_point);
  uint32_t flags = 0;
  int bit = 0;
  // A flag's position in this list is its bit, so reordering the list changes what stored keys
  // mean. With just disable_robustness (bit 1) and always_true (bit 6) on, flags is 2 + 64 = 66.
  for (bool on : {inputs.disable_symbol_renaming, inputs.disable_robustness, inputs.toggle_72, inputs.toggle_73,
                  inputs.toggle_32, inputs.toggle_41, inputs.always_true, inputs.caller_option, inputs.adapter_option,
                  inputs.toggle_78, inputs.subgroup_uniform_control_flow})
    flags |= (on ? 1u : 0u) << bit++;
  Put32(key, flags);
  // The tables are ordered maps, so their iteration order is stable without a separate sort.
  for (const auto& table : inputs.remapping) {
    Put32(key, static_cast<uint32_t>(table.size()));
    for (const auto& [from, to] : table) {
      for (uint32_t v : {from.first, from.second, to.first, to.second}) Put32(key, v);
    }
  }
  Put32(key, static_cast<uint32_t>(inputs.external.size()));
  for (const auto& [from, to] : inputs.external) {
    Put32(key, from.first);
    Put32(key, from.second);
    for (const auto& point : to) {
      Put32(key, point.first);
      Put32(key, point.second);
    }
  }
  return key;
}

// Hands the modules to the device's deferred deletions under the pending serial instead of
// destroying them here. No lock is taken, as nothing else may be using the object during its
// destruction.
VulkanShaderModule::~VulkanShaderModule() {
  if (!device_->services()) return;
  const uint64_t serial = VulkanPendingSerial(*device_);
  for (const auto& entry : entries_) device_->deferred_deletions()->DeleteWhenUnused(entry->module, serial);
}

const VulkanShaderModule::Entry* VulkanShaderModule::Find(const TransformedModuleKey& key) {
  // The lock covers just the search. The returned pointer stays usable after it is released,
  // because entries are not removed or replaced while this object lives.
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_)
    if (EqualTransformedModuleKeys(entry->key, key)) return entry.get();
  return nullptr;
}

// Searches again under the lock, since another thread may have added an equal key after the
// caller's Find missed. On a duplicate the given Entry is freed on return, but its VkShaderModule
// is not destroyed; that is left to the caller.
const VulkanShaderModule::Entry* VulkanShaderModule::Insert(std::unique_ptr<Entry> entry, bool* inserted) {
  std::lock_guard lock(mutex_);
  for (const auto& existing : entries_) {
    if (EqualTransformedModuleKeys(existing->key, entry->key)) {
      *inserted = false;
      return existing.get();
    }
  }
  // Growing the vector moves the unique_ptrs and not the entries, so pointers and views given out
  // earlier stay valid.
  entries_.push_back(std::move(entry));
  *inserted = true;
  return entries_.back().get();
}

size_t VulkanShaderModule::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

namespace {

VulkanShaderModule& ModulePart(VulkanDevice& device, GpuShaderModule& module) {
  // The part is made under the device's serialisation; its cache has a lock of its own.
  if (!module.backend_part()) {
    // Called for its effect, before the part exists; the destructor relies on the device's
    // services being there.
    GetVulkanResourceServices(device);
    module.set_backend_part(std::make_unique<VulkanShaderModule>(&device));
  }
  // The cast assumes that a backend part already set on the module was made by this function.
  return *static_cast<VulkanShaderModule*>(module.backend_part());
}

// The view borrows the entry's words and name, so it must not be used after the module's part is
// destroyed.
CompiledShaderModuleView ViewOf(const VulkanShaderModule::Entry& entry) {
  return {entry.module, entry.words.data(), entry.words.size(), entry.entry_point.c_str()};
}

// The transforms and the writer.
CachedCompiledSpirv Compile(VulkanDevice& device, const SpirvCompileInputs& inputs, std::string key) {
  CachedCompiledSpirv out;
  // Moves out into the return value, so it may run once per call and its result must be returned
  // at once.
  auto fail = [&out](GpuErrorPtr error, int32_t check) {
    out.error = GPU_PASS_ERROR(std::move(error), check);
    return std::move(out);
  };
  shc::TransformManager manager;
  shc::TransformDataSet data;
  // Selection takes the name from the source, so it is registered ahead of the renaming that may
  // change it.
  shc::AddTransform<shc::SingleEntryPointSelection>(manager);
  data.Emplace<shc::EntryPointSelectionConfig>(inputs.entry_point);
  // The layout's dense binding indices, before external textures take their extra points.
  std::unordered_map<shc::ResourceBinding, shc::ResourceBinding, shc::ResourceBindingHash> remap;
  for (const auto& table : inputs.remapping)
    for (const auto& [from, to] : table) remap[{from.first, from.second}] = {to.first, to.second};
  // An external texture is first moved to its plane0 point. Say (0,3) has the points (0,1), (0,2)
  // and (0,5): the remapping sends (0,3) to (0,1), and the expansion below is keyed by (0,1) with
  // (0,2) and (0,5) as the extra points.
  for (const auto& [from, to] : inputs.external) remap[{from.first, from.second}] = {to[0].first, to[0].second};
  if (!remap.empty()) {
    shc::AddTransform<shc::BindingRemapping>(manager);
    data.Emplace<shc::BindingRemappingConfig>(std::move(remap),
                                              std::unordered_map<shc::ResourceBinding, shc::Access,
                                                                 shc::ResourceBindingHash>{},
                                              false);
  }
  if (!inputs.external.empty()) {
    // Keyed by the remapped point, not the source one, so this expansion has to follow the
    // remapping.
    std::unordered_map<shc::ResourceBinding, shc::ExternalTextureBindingPair, shc::ResourceBindingHash> map;
    for (const auto& [from, to] : inputs.external)
      map[{to[0].first, to[0].second}] = {{to[1].first, to[1].second}, {to[2].first, to[2].second}};
    shc::AddTransform<shc::ExternalTextureExpansion>(manager);
    data.Emplace<shc::ExternalTextureBindings>(std::move(map));
  }
  if (!inputs.disable_symbol_renaming) {
    shc::AddTransform<shc::IdentifierRenaming>(manager);
    data.Emplace<shc::RenameConfig>(shc::kRenameAll);
  }
  if (inputs.overrides) {
    shc::AddTransform<shc::OverrideToConstant>(manager);
    // Values are keyed by numeric id, so the renaming of identifiers does not disturb them.
    data.Emplace<shc::OverrideValueMap>(*inputs.overrides);
  }
  shc::TransformDataSet outputs;
  // The lambda bounds the trace scope to the transforms; the writer below does the same.
  GpuTransformResult transformed = [&] {
    TraceScope scope(kVulkanShaderTransformsTrace);
    return RunShaderTransforms(manager, *inputs.program, data, &outputs, nullptr);
  }();
  if (transformed.error) return fail(std::move(transformed.error), kCheckVulkanShaderTransforms);
  // This may refer into transformed, which has to stay alive until the writer is done.
  const shc::ShaderProgram& program = transformed.program ? *transformed.program : *inputs.program;

  // The words must be looked up by the name they contain, so a renamed entry point replaces the
  // requested one; without a mapping the original name stands.
  std::string entry_point = inputs.entry_point;
  if (!inputs.disable_symbol_renaming) {
    if (const auto* renamed = outputs.Get<shc::RenameData>()) {
      auto found = renamed->remappings.find(entry_point);
      if (found != renamed->remappings.end()) entry_point = found->second;
    }
  }
  // Runs on the transformed program because a workgroup size may depend on override constants,
  // which have their values by now. The name passed is the renamed one for the same reason.
  if (inputs.stage == static_cast<uint32_t>(GpuShaderStage::kCompute)) {
    GpuWorkgroupSizeResult size = ValidateComputeWorkgroupSize(program, entry_point.c_str(), inputs.limits);
    if (size.error) return fail(std::move(size.error), kCheckVulkanShaderWorkgroup);
  }
  shc::SpirvIrOptions options;
  // The device zeroes workgroup memory only with the extension; otherwise the shader does.
  options.zero_initialize_workgroup_memory = false;
  shc::StageResult<std::vector<uint32_t>> written = [&] {
    TraceScope scope(kVulkanSpirvWriterTrace);
    return shc::GenerateSpirv(program, options);
  }();
  // Tag 1 is the alternative that holds the words, read through value() below; anything else
  // becomes a validation error.
  if (written.tag() != 1) {
    const std::string text = written.diagnostics() ? shc::FormatDiagnostics(*written.diagnostics()) : "no diagnostics";
    return fail(GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat(kSpirvWriterFailureFormat, text),
                          kCheckVulkanShaderWriter),
                kCheckVulkanShaderWriter);
  }
  (void)device;
  return MakeCachedCompiledSpirv(std::move(key), CompiledSpirv{std::move(*written.value()), entry_point}, false);
}

}  // namespace

GpuErrorPtr GetShaderModuleAndSpirv(VulkanDevice& device, GpuShaderModule& module, GpuShaderStage stage,
                                    const PipelineStageSlot& programmable, GpuPipelineLayout* layout,
                                    bool caller_option, CompiledShaderModuleView& out) {
  TraceScope call_scope(kVulkanShaderModuleTrace);
  VulkanShaderModule& part = ModulePart(device, module);
  // The key's reference keeps the layout alive for as long as the entry is cached. The layout must
  // not be null: its groups are read below.
  TransformedModuleKey key{GpuRef<GpuPipelineLayout>(layout), programmable.entry_point, programmable.constants};
  if (const VulkanShaderModule::Entry* hit = part.Find(key)) {
    out = ViewOf(*hit);
    return nullptr;
  }
  if (!module.program())
    return GPU_ERROR(GpuErrorKind::Internal, "The shader module has no program to compile.", kCheckVulkanShaderProgram);
  const EntryPointReflection* reflection = module.FindEntryPoint(programmable.entry_point);
  if (!reflection)
    return GPU_ERROR(GpuErrorKind::Internal, "The shader module has no such entry point.", kCheckVulkanShaderProgram);

  SpirvCompileInputs inputs;
  // Binding remapping: the bind group layout's binding index of each binding the entry point uses.
  for (uint32_t group = 0; group < layout->groups().size(); ++group) {
    // Comes before group is used to index the reflection's bindings.
    CHECK_LT(group, kMaxBindGroupsInShaders);
    const GpuBindGroupLayout& bgl = *layout->groups()[group];
    for (const auto& [binding, description] : reflection->bindings[group]) {
      const std::pair<uint32_t, uint32_t> from{group, binding};
      if (description.kind == GpuShaderBindingKind::kExternalTexture) {
        auto expansion = bgl.external_textures().find(binding);
        // A binding the layout does not list gets no remapping and keeps its source numbers; the
        // same goes for the other kinds below.
        if (expansion == bgl.external_textures().end()) continue;
        const GpuExternalTextureSlots& slots = expansion->second;
        inputs.external[from] = {std::pair{group, bgl.binding_map().at(slots.plane0)},
                                 std::pair{group, bgl.binding_map().at(slots.plane1)},
                                 std::pair{group, bgl.binding_map().at(slots.params)}};
        continue;
      }
      auto index = bgl.binding_map().find(binding);
      if (index == bgl.binding_map().end()) continue;
      size_t table = 0;
      switch (description.kind) {
        // Compile merges the five tables into one map, so the choice of table affects the cache
        // key and not the remapping itself.
        case GpuShaderBindingKind::kBuffer: table = description.buffer.type == 1 ? 0 : 1; break;
        case GpuShaderBindingKind::kSampler: table = 2; break;
        case GpuShaderBindingKind::kTexture: table = 3; break;
        default: table = 4; break;
      }
      inputs.remapping[table][from] = {group, index->second};
    }
  }
  inputs.stage = static_cast<uint32_t>(stage);
  inputs.program = module.program();
  inputs.source = &module.wgsl();
  // Set whenever the entry point has overridable constants, even if the pipeline supplies none, so
  // that the override transform still runs. Names that resolve to no id are left out.
  if (!reflection->overridable_constants.empty()) {
    std::unordered_map<uint16_t, double> values;
    for (const auto& [name, value] : programmable.constants)
      if (auto id = OverrideIdOf(*reflection, name)) values[*id] = value;
    inputs.overrides = std::move(values);
  }
  inputs.limits = ComputeLimitsOf(device.limits());
  inputs.entry_point = programmable.entry_point;
  inputs.disable_symbol_renaming = device.IsToggleEnabled(33);
  inputs.disable_robustness = !device.robustness();
  inputs.toggle_72 = device.IsToggleEnabled(72);
  inputs.toggle_73 = device.IsToggleEnabled(73);
  inputs.toggle_32 = device.IsToggleEnabled(32);
  inputs.toggle_41 = device.IsToggleEnabled(41);
  inputs.caller_option = caller_option;
  inputs.adapter_option = false;
  inputs.toggle_78 = device.IsToggleEnabled(78);
  inputs.subgroup_uniform_control_flow = device.options().subgroup_uniform_control_flow;

  std::string cache_key = SpirvCompileCacheKey(inputs);
  // The clock starts after the module's own cache has missed, so hits there record no time.
  const base::TimeTicks started = base::TimeTicks::Now();
  auto record_time = [&started](const char* suffix) {
    base::RecordHistogramTimes(std::string(kSpirvCompileHistogram) + suffix, base::TimeTicks::Now() - started);
  };
  VulkanBlobCache* blob_cache = device.options().blob_cache;
  CachedCompiledSpirv compiled;
  bool loaded = false;
  if (blob_cache) {
    // The blob's bytes are copied into value while blob is in scope; nothing points into them
    // afterwards.
    ScopedDeferredCall blob = blob_cache->Load(cache_key);
    if (blob.size() != 0) {
      CompiledSpirv value;
      GpuErrorPtr error = DeserializeCompiledSpirv(blob.data(), blob.size(), value);
      // A malformed record is logged and treated as a miss: the entry point is compiled and stored
      // again under the same key.
      if (error) {
        ConsumeAndLogGpuError(error);
      } else {
        record_time(kSpirvCompileHistogramCacheHit);
        compiled = MakeCachedCompiledSpirv(cache_key, std::move(value), true);
        loaded = true;
      }
    }
  }
  if (!loaded) {
    compiled = Compile(device, inputs, cache_key);
    if (compiled.error) return std::move(compiled.error);
    record_time(kSpirvCompileHistogramCompile);
  }
  // Words from the blob cache are checked as closely as freshly written ones.
  if (GpuErrorPtr error = CheckSpirvWords(device, compiled.value.words.data(), compiled.value.words.size(),
                                          device.IsToggleEnabled(kToggleDumpShaders)))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanShaderValidate);

  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan takes the size in bytes: 100 words give 400. The words must stay in place until the
  // call returns, so they are moved into the entry later.
  info.codeSize = compiled.value.words.size() * 4;
  info.pCode = compiled.value.words.data();
  VkShaderModule handle = VK_NULL_HANDLE;
  VkResult created;
  {
    TraceScope scope(kVulkanShaderCreateTrace);
    created = device.procs().vkCreateShaderModule(device.handle(), &info, nullptr, &handle);
  }
  if (GpuErrorPtr error = CheckVulkanResult(created, "vkCreateShaderModule"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanShaderCreate);

  // Storing waits until validation and creation have succeeded, so words that failed either are
  // not written to the blob cache. It also has to precede the move of the words below.
  if (blob_cache && !compiled.is_cached) {
    const std::string bytes = SerializeCompiledSpirv(compiled.value);
    blob_cache->Store(compiled.key, bytes.data(), bytes.size());
  }
  SetVulkanObjectDebugNameFor(device.debug_name_target(), handle, "ShaderModule", module.label());
  auto entry = std::make_unique<VulkanShaderModule::Entry>();
  entry->key = std::move(key);
  entry->module = handle;
  entry->words = std::move(compiled.value.words);
  entry->entry_point = std::move(compiled.value.entry_point);
  bool inserted = false;
  const VulkanShaderModule::Entry* kept = part.Insert(std::move(entry), &inserted);
  // Another caller finished first: its module is the one everybody uses.
  if (!inserted) device.procs().vkDestroyShaderModule(device.handle(), handle, nullptr);
  // Uses the entry that was kept, which may be another thread's; the local handle may already be
  // destroyed.
  out = ViewOf(*kept);
  return nullptr;
}

}  // namespace webgpu
