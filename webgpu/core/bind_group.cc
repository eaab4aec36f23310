/*
 * Turns layout descriptors into sorted binding lists and fills bind groups from their entries.
 * Layout creation runs from DeviceCreateBindGroupLayout through validation to
 * GetOrCreateBindGroupLayout, which builds a layout and then lets the device's cache, where there
 * is one, answer with an equal one. The sort in CreateBindGroupLayout puts buffers first, and the
 * rest of the code counts on it: a bind group uses the same binding index for its resources and
 * its buffer ranges. The bind group constructor reports no errors, so DeviceCreateBindGroup
 * validates first unless the device skips validation.
 */
#include "webgpu/core/bind_group.h"

#include <algorithm>
#include <set>

#include "absl/strings/str_format.h"
#include "webgpu/core/bind_group_validation.h"

namespace webgpu {
namespace {

// Returns the first record of the type, or null for an empty chain as well as for no match. The
// layout code below uses the result as its test for an external texture entry.
const WGPUChainedStruct* FindRecord(const WGPUChainedStruct* chain, uint32_t type) {
  for (; chain; chain = chain->next)
    if (chain->sType == type) return chain;
  return nullptr;
}

// Picks the kind from the first member in use, so it relies on the entry having exactly one, as
// the layout validation demands. Entries of external textures are kept away by the callers, since
// they would end up in the last branch as plain textures.
GpuBindingInfo InfoFromEntry(const WGPUBindGroupLayoutEntry& entry) {
  GpuBindingInfo info;
  info.binding = entry.binding;
  info.visibility = static_cast<WGPUShaderStage>(entry.visibility);
  if (entry.buffer.type != WGPUBufferBindingType_Undefined) {
    info.kind = GpuBindingKind::Buffer;
  } else if (entry.sampler.type != WGPUSamplerBindingType_Undefined) {
    info.kind = GpuBindingKind::Sampler;
  } else if (entry.storageTexture.access != WGPUStorageTextureAccess_Undefined) {
    info.kind = GpuBindingKind::StorageTexture;
  } else {
    // No test of sampleType is made: what is not a buffer, sampler or storage texture counts as a
    // sampled texture.
    info.kind = GpuBindingKind::Texture;
  }
  info.buffer = entry.buffer;
  info.sampler = entry.sampler;
  info.texture = entry.texture;
  info.storage_texture = entry.storageTexture;
  // The info is stored in a layout that outlives the descriptor, so pointers into the caller's
  // chains must not be kept.
  info.buffer.nextInChain = info.sampler.nextInChain = nullptr;
  info.texture.nextInChain = info.storage_texture.nextInChain = nullptr;
  return info;
}

// Binding order: buffers with dynamic offsets, other buffers, then the rest; by number within each.
int OrderClass(const GpuBindingInfo& info) {
  if (info.kind != GpuBindingKind::Buffer) return 2;
  // Dynamic buffers form the lowest run of indices and the other buffers follow, so all buffers
  // sit below the first sampler or texture.
  return info.buffer.hasDynamicOffset ? 0 : 1;
}

}  // namespace

// Works in three steps: expand each external texture into ordinary bindings, check the resulting
// count, then sort. It runs even when the device skips validation, so its two checks still apply
// then. On an error `out` is left untouched.
GpuErrorPtr CreateBindGroupLayout(GpuDevice* device, const WGPUBindGroupLayoutDescriptor& descriptor,
                                  GpuRef<GpuBindGroupLayout>& out) {
  std::set<uint32_t> declared;
  // All declared numbers are gathered before the main loop because an external texture may come
  // before the entry that declares a number its expansion wants.
  for (size_t i = 0; i < descriptor.entryCount; ++i) declared.insert(descriptor.entries[i].binding);

  std::vector<GpuBindingInfo> infos;
  GpuExternalTextureExpansion expansion;
  std::array<GpuExternalStageCounts, 3> counts{};
  uint32_t next = kGpuFirstExpandedBinding;
  for (size_t i = 0; i < descriptor.entryCount; ++i) {
    const WGPUBindGroupLayoutEntry& entry = descriptor.entries[i];
    // An ordinary entry becomes one info and uses up none of the expanded numbers.
    if (!FindRecord(entry.nextInChain, WGPUSType_ExternalTextureBindingLayout)) {
      infos.push_back(InfoFromEntry(entry));
      continue;
    }
    for (uint32_t bit = 0; bit < 3; ++bit) {
      // Bit 0, 1 and 2 of the visibility select the slot in `counts`. With visibility 6, slots 1
      // and 2 each gain two sampled textures and one uniform buffer, and slot 0 stays as it is.
      if (entry.visibility & (1u << bit)) {
        counts[bit].sampled_textures += 2;
        counts[bit].uniform_buffers += 1;
      }
    }
    // Tests both numbers before anything is added for this entry. For the first external texture
    // these are 1000 and 1001, so an entry declared at 1001 anywhere in the descriptor is an
    // error.
    for (uint32_t binding : {next, next + 1}) {
      if (declared.count(binding))
        return GPU_ERROR(GpuErrorKind::Validation,
                         absl::StrFormat("Binding %u is declared and is also a binding of the external texture at "
                                         "binding %u.",
                                         binding, entry.binding),
                         kCheckLayoutExpandedBindingTaken);
    }
    GpuBindingInfo plane;
    // The first plane keeps the number the caller declared, so looking up that number in the
    // binding map finds a texture binding. Validation and the bind group constructor both build on
    // this.
    plane.binding = entry.binding;
    plane.visibility = static_cast<WGPUShaderStage>(entry.visibility);
    plane.kind = GpuBindingKind::Texture;
    plane.texture.sampleType = WGPUTextureSampleType_Float;
    plane.texture.viewDimension = WGPUTextureViewDimension_2D;
    infos.push_back(plane);
    // The second plane differs from the first in its number alone, so the same info is pushed
    // again.
    plane.binding = next;
    infos.push_back(plane);
    GpuBindingInfo params;
    params.binding = next + 1;
    // The parameters buffer is visible to the same stages as the planes it describes.
    params.visibility = plane.visibility;
    params.kind = GpuBindingKind::Buffer;
    params.buffer.type = WGPUBufferBindingType_Uniform;
    infos.push_back(params);
    // Keyed by the declared number. An external texture at binding 3 that comes first gives {3,
    // 1000, 1001}; a second one at binding 5 gives {5, 1002, 1003}.
    expansion[entry.binding] = {entry.binding, next, next + 1};
    next += 2;
  }
  // Must come after the expansion, as each external texture turns one entry into three infos. Bind
  // group validation tracks used indices in a bitset of kGpuMaxBindingIndices bits, so a layout
  // may not have more.
  if (infos.size() > kGpuMaxBindingIndices)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The layout has %u bindings after external textures expand, more than the %u a "
                                     "bind group can hold.",
                                     infos.size(), kGpuMaxBindingIndices),
                     kCheckLayoutTooManyBindings);
  // The position after this sort is the binding index. A sampler at 0, a plain buffer at 1 and a
  // dynamic buffer at 2 get the indices 2, 1 and 0. As numbers in a validated descriptor are
  // distinct, the order in which the caller listed ordinary entries has no influence.
  std::stable_sort(infos.begin(), infos.end(), [](const GpuBindingInfo& a, const GpuBindingInfo& b) {
    if (OrderClass(a) != OrderClass(b)) return OrderClass(a) < OrderClass(b);
    return a.binding < b.binding;
  });
  // The count passed on is that of the descriptor's entries, not of the expanded infos. Bind
  // groups are later checked against it, with one entry per external texture.
  out = GpuRef<GpuBindGroupLayout>::Adopt(
      new GpuBindGroupLayout(device, std::move(infos), std::move(expansion),
                             static_cast<uint32_t>(descriptor.entryCount), descriptor.label ? descriptor.label : ""));
  out->external_stage_counts() = counts;
  out->TrackInDevice();
  return nullptr;
}

// Compares index by index, which works because both lists were sorted by the same rule. The
// numbers themselves are not looked at until the binding maps are compared at the end; without
// that, one sampler at binding 0 would equal the same sampler at binding 7.
bool BindGroupLayoutsEqual(const GpuBindGroupLayout& a, const GpuBindGroupLayout& b) {
  if (a.binding_count() != b.binding_count()) return false;
  for (uint32_t i = 0; i < a.binding_count(); ++i) {
    const GpuBindingInfo& x = a.info(i);
    const GpuBindingInfo& y = b.info(i);
    // The kinds must match before the switch, since it reads the same member from both infos.
    if (x.visibility != y.visibility || x.kind != y.kind) return false;
    switch (x.kind) {
      case GpuBindingKind::Buffer:
        // hasDynamicOffset is an integer flag, so both sides are reduced to zero or nonzero first;
        // 1 and 2 mean the same.
        if (x.buffer.type != y.buffer.type || (x.buffer.hasDynamicOffset != 0) != (y.buffer.hasDynamicOffset != 0) ||
            x.buffer.minBindingSize != y.buffer.minBindingSize)
          return false;
        break;
      case GpuBindingKind::Sampler:
        if (x.sampler.type != y.sampler.type) return false;
        break;
      case GpuBindingKind::Texture:
        if (x.texture.sampleType != y.texture.sampleType || x.texture.viewDimension != y.texture.viewDimension ||
            (x.texture.multisampled != 0) != (y.texture.multisampled != 0))
          return false;
        break;
      case GpuBindingKind::StorageTexture:
        if (x.storage_texture.access != y.storage_texture.access ||
            x.storage_texture.viewDimension != y.storage_texture.viewDimension ||
            x.storage_texture.format != y.storage_texture.format)
          return false;
        break;
    }
  }
  return a.binding_map() == b.binding_map();
}

// Goes over the entries twice: first for the rules of each entry, then to add what external
// textures cost, so that the limits are checked once on the full totals. The first broken rule
// ends the check.
GpuErrorPtr ValidateBindGroupLayoutDescriptor(const GpuDevice& device, const WGPUBindGroupLayoutDescriptor& descriptor,
                                              bool allow_internal) {
  if (descriptor.nextInChain)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Unsupported chained record (%s) on a bind group layout descriptor.",
                                     descriptor.nextInChain->sType),
                     kCheckLayoutChain);
  if (descriptor.entryCount > 0 && !descriptor.entries)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("entryCount is %u but entries is null.", descriptor.entryCount),
                     kCheckLayoutEntryKinds);
  // `seen` spots duplicate numbers; `infos` holds the ordinary entries for counting and is dropped
  // afterwards.
  std::set<uint32_t> seen;
  std::vector<GpuBindingInfo> infos;
  for (size_t i = 0; i < descriptor.entryCount; ++i) {
    const WGPUBindGroupLayoutEntry& entry = descriptor.entries[i];
    if (!seen.insert(entry.binding).second)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Binding %u is declared more than once.", entry.binding),
                       kCheckLayoutDuplicateBinding);
    // The limit is exclusive: with a limit of 640, binding 639 passes and 640 fails.
    if (entry.binding >= device.limits().maxBindingsPerBindGroup)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Binding %u is not below maxBindingsPerBindGroup (%u).", entry.binding,
                                       device.limits().maxBindingsPerBindGroup),
                       kCheckLayoutBindingNumber);
    if (entry.visibility & ~static_cast<uint32_t>(WGPUShaderStage_Vertex | WGPUShaderStage_Fragment |
                                                   WGPUShaderStage_Compute))
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Visibility (0x%x) of binding %u has bits that name no stage.",
                                       entry.visibility, entry.binding),
                       kCheckLayoutVisibility);
    const bool external = FindRecord(entry.nextInChain, WGPUSType_ExternalTextureBindingLayout) != nullptr;
    // Each test adds 0 or 1. An entry with a buffer and a sampler gives 2, an empty one gives 0,
    // and both are refused. InfoFromEntry needs this, as it would silently take the first kind or
    // fall back to a texture.
    const int kinds = (entry.buffer.type != WGPUBufferBindingType_Undefined) +
                      (entry.sampler.type != WGPUSamplerBindingType_Undefined) +
                      (entry.texture.sampleType != WGPUTextureSampleType_Undefined) +
                      (entry.storageTexture.access != WGPUStorageTextureAccess_Undefined) + external;
    if (kinds != 1)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Binding %u has %d binding kinds where exactly one is needed.", entry.binding,
                                       kinds),
                       kCheckLayoutEntryKinds);
    // The internal values are not members of the public enums, hence the comparison as plain
    // integers.
    if (!allow_internal && (static_cast<uint32_t>(entry.buffer.type) == kGpuInternalStorageBufferBinding ||
                            static_cast<uint32_t>(entry.texture.sampleType) == kGpuInternalSampleType))
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Binding %u uses a binding type for internal use only.", entry.binding),
                       kCheckLayoutInternalBinding);
    if (!external) infos.push_back(InfoFromEntry(entry));
  }
  GpuBindingCounts counts = CountBindings(infos);
  for (size_t i = 0; i < descriptor.entryCount; ++i) {
    const WGPUBindGroupLayoutEntry& entry = descriptor.entries[i];
    if (!FindRecord(entry.nextInChain, WGPUSType_ExternalTextureBindingLayout)) continue;
    for (uint32_t stage = 0; stage < 3; ++stage) {
      if (!(entry.visibility & (1u << stage))) continue;
      // Charges the same amounts as the expansion in CreateBindGroupLayout, two planes and one
      // parameters buffer for each visible stage. The two places have to change together.
      counts.per_stage[stage].sampled_textures += 2;
      counts.per_stage[stage].uniform_buffers += 1;
    }
  }
  if (GpuErrorPtr error = CheckBindingCounts(device, counts))
    return GPU_PASS_ERROR(std::move(error), kCheckLayoutBindingCounts);
  return nullptr;
}

// The layout is built before the cache is asked, because the cache compares finished layouts. When
// it already holds an equal one, `made` is released on return and the caller gets the cached
// object.
GpuErrorPtr GetOrCreateBindGroupLayout(GpuDevice* device, const WGPUBindGroupLayoutDescriptor& descriptor,
                                       uint64_t token, GpuRef<GpuBindGroupLayout>& out) {
  GpuRef<GpuBindGroupLayout> made;
  if (GpuErrorPtr error = CreateBindGroupLayout(device, descriptor, made)) return error;
  // Set before the insert, so the cache never receives a layout that lacks its token.
  made->set_compatibility_token(token);
  DeviceContentCaches* caches = device->caches();
  if (!caches) {
    out = std::move(made);
    return nullptr;
  }
  GpuRef<GpuBindGroupLayout> cached = caches->bind_group_layouts.Insert(made.get());
  // The same pointer coming back means this layout is the one that joined the cache, so it alone
  // gets the mark.
  if (cached.get() == made.get()) made->set_cached();
  out = cached ? std::move(cached) : std::move(made);
  return nullptr;
}

// Layouts made here are explicit ones and carry token 0. Errors of both steps leave with the same
// check code, but the validation step also adds a context line.
GpuErrorPtr DeviceCreateBindGroupLayout(GpuDevice* device, const WGPUBindGroupLayoutDescriptor& descriptor,
                                        bool allow_internal, GpuRef<GpuBindGroupLayout>& out) {
  if (!device->IsToggleEnabled(kToggleSkipValidation)) {
    if (GpuErrorPtr error = ValidateBindGroupLayoutDescriptor(*device, descriptor, allow_internal)) {
      AppendGpuErrorContextFormatted(*error, "validating the bind group layout descriptor");
      return GPU_PASS_ERROR(std::move(error), kCheckCreateLayoutDescriptor);
    }
  }
  if (GpuErrorPtr error = GetOrCreateBindGroupLayout(device, descriptor, 0, out))
    return GPU_PASS_ERROR(std::move(error), kCheckCreateLayoutDescriptor);
  return nullptr;
}

// Each call constructs a new group; unlike layouts, groups are not looked up in a cache.
GpuErrorPtr DeviceCreateBindGroup(GpuDevice* device, const WGPUBindGroupDescriptor& descriptor,
                                  GpuUsageValidationMode mode, GpuRef<GpuBindGroup>& out) {
  if (!device->IsToggleEnabled(kToggleSkipValidation)) {
    if (GpuErrorPtr error = ValidateBindGroupDescriptor(*device, descriptor, mode)) {
      AppendGpuErrorContextFormatted(*error, "validating the bind group descriptor");
      return GPU_PASS_ERROR(std::move(error), kCheckCreateBindGroupDescriptor);
    }
  }
  out = GpuRef<GpuBindGroup>::Adopt(new GpuBindGroup(device, descriptor));
  return nullptr;
}

std::string DescribeBindGroupLayoutEntries(const GpuBindGroupLayout& layout) { return layout.EntriesToString(); }

// Expects a descriptor that passed ValidateBindGroupDescriptor, as it looks up bindings with at()
// and computes ranges without checks. layout_ must stay declared before resources_ and ranges_ in
// the class, because their sizes are read from it during initialization.
GpuBindGroup::GpuBindGroup(GpuDevice* device, const WGPUBindGroupDescriptor& descriptor)
    : GpuApiObjectBase(device, descriptor.label ? descriptor.label : ""),
      layout_(FromApi(descriptor.layout)),
      resources_(layout_->binding_count()),
      ranges_(layout_->buffer_binding_count()) {
  for (size_t k = 0; k < descriptor.entryCount; ++k) {
    const WGPUBindGroupEntry& entry = descriptor.entries[k];
    const uint32_t i = layout_->binding_map().at(entry.binding);
    if (entry.buffer) {
      GpuBuffer* buffer = FromApi(entry.buffer);
      resources_[i] = GpuRef<GpuApiObjectBase>(buffer);
      // The index fits ranges_, which has a slot per buffer binding only, because buffers have the
      // lowest indices. A whole-size entry is resolved to the rest of the buffer: offset 64 in a
      // buffer of 256 bytes is stored as {64, 192}.
      ranges_[i] = {entry.offset, entry.size == WGPU_WHOLE_SIZE ? buffer->size() - entry.offset : entry.size};
    } else if (entry.textureView) {
      resources_[i] = GpuRef<GpuApiObjectBase>(FromApi(entry.textureView));
    } else if (entry.sampler) {
      resources_[i] = GpuRef<GpuApiObjectBase>(FromApi(entry.sampler));
    } else if (const WGPUChainedStruct* record = FindRecord(entry.nextInChain, WGPUSType_ExternalTextureBindingEntry)) {
      GpuExternalTexture* external =
          FromApi(reinterpret_cast<const WGPUExternalTextureBindingEntry*>(record)->externalTexture);
      // The group holds on to the external texture itself as well as to the planes and the
      // parameters buffer taken from it.
      external_textures_.emplace_back(external);
      // One entry fills three slots here. The layout's expansion gives the binding numbers, and
      // the binding map turns each into an index.
      const GpuExternalTextureSlots& slots = layout_->external_textures().at(entry.binding);
      resources_[layout_->binding_map().at(slots.plane0)] = GpuRef<GpuApiObjectBase>(external->plane0());
      resources_[layout_->binding_map().at(slots.plane1)] = GpuRef<GpuApiObjectBase>(external->plane1());
      const uint32_t params = layout_->binding_map().at(slots.params);
      resources_[params] = GpuRef<GpuApiObjectBase>(external->params());
      // The entry carries no range for the parameters buffer, so the fixed size from offset 0 is
      // used.
      ranges_[params] = {0, kGpuExternalTextureParamsSize};
    }
  }
  // Runs after the entries because they may come in any order, while the sizes must follow the
  // binding index.
  for (uint32_t j = 0; j < layout_->buffer_binding_count(); ++j)
    if (layout_->info(j).buffer.minBindingSize == 0) unverified_sizes_.push_back(ranges_[j].size);
  TrackInDevice();
}

// Uses the same filter and order as the constructor's last loop, so `packed` is the position in
// unverified_buffer_sizes(). With three buffers whose minimum sizes are 0, 16 and 0, the calls are
// (0, 0) and (2, 1).
void ForEachUnverifiedBufferBinding(const GpuBindGroup& group,
                                    const std::function<void(uint32_t index, uint32_t packed)>& callback) {
  const GpuBindGroupLayout& layout = *group.layout();
  uint32_t packed = 0;
  for (uint32_t j = 0; j < layout.buffer_binding_count(); ++j)
    if (layout.info(j).buffer.minBindingSize == 0) callback(j, packed++);
}

}  // namespace webgpu
