/*
 * Checks pipeline layout descriptors, creates layouts from them, and derives a layout from the
 * shaders when none is given. On the automatic path the bindings of each stage become layout
 * entries, entries for the same binding are merged across stages, and the resulting groups go
 * through the same pipeline layout check as explicit ones. A compatibility token ties group
 * layouts to the pipeline layout they were made for: explicit layouts use 0, and each automatic
 * one draws a fresh number. Errors travel back as GpuErrorPtr, with null meaning success.
 */
#include "webgpu/core/automatic_layout.h"

#include <algorithm>
#include <atomic>

#include "absl/strings/str_format.h"
#include "webgpu/core/bind_group_validation.h"
#include "webgpu/core/render_pass_validation.h"

namespace webgpu {
namespace {

// One shared record, because Merge compares nextInChain by address. Two stages that use the same
// external texture agree only if their entries point to this same object. It is constant and lives
// as long as the program, so entries may keep the pointer.
const WGPUChainedStruct kExternalTextureLayoutRecord{nullptr, WGPUSType_ExternalTextureBindingLayout};

uint32_t StageBit(GpuShaderStage stage) {
  switch (stage) {
    case GpuShaderStage::kVertex: return WGPUShaderStage_Vertex;
    case GpuShaderStage::kFragment: return WGPUShaderStage_Fragment;
    case GpuShaderStage::kCompute: return WGPUShaderStage_Compute;
  }
  return 0;
}

WGPUBindGroupLayoutEntry InferEntry(uint32_t binding, uint32_t visibility, const ShaderBindingDescription& d) {
  // Zeroed first, then only the part for the binding's kind is filled in. Merge relies on this: a
  // non-zero type, access or sample type tells which kind an entry has.
  WGPUBindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = visibility;
  switch (d.kind) {
    case GpuShaderBindingKind::kBuffer:
      e.buffer.type = static_cast<WGPUBufferBindingType>(d.buffer.type);
      e.buffer.hasDynamicOffset = d.buffer.has_dynamic_offset;
      e.buffer.minBindingSize = d.buffer.min_binding_size;
      break;
    case GpuShaderBindingKind::kSampler:
      // The reflection data tells just comparison from other samplers, so an automatic layout asks
      // for Filtering in all the other cases.
      e.sampler.type = d.sampler.is_comparison ? WGPUSamplerBindingType_Comparison : WGPUSamplerBindingType_Filtering;
      break;
    case GpuShaderBindingKind::kTexture:
      // The order matters when several bits are set: depth wins over uint, and uint over sint.
      // Everything else starts as UnfilterableFloat, the weaker demand, and
      // InferPipelineLayoutEntries raises it to Float when the shader pairs the texture with a
      // sampler.
      if (d.texture.sample_types & kGpuSampleDepth)
        e.texture.sampleType = WGPUTextureSampleType_Depth;
      else if (d.texture.sample_types & kGpuSampleUint)
        e.texture.sampleType = WGPUTextureSampleType_Uint;
      else if (d.texture.sample_types & kGpuSampleSint)
        e.texture.sampleType = WGPUTextureSampleType_Sint;
      else
        e.texture.sampleType = WGPUTextureSampleType_UnfilterableFloat;
      e.texture.viewDimension = static_cast<WGPUTextureViewDimension>(d.texture.view_dimension);
      e.texture.multisampled = d.texture.multisampled;
      break;
    case GpuShaderBindingKind::kStorageTexture:
      e.storageTexture.access = static_cast<WGPUStorageTextureAccess>(d.storage_texture.access);
      e.storageTexture.format = static_cast<WGPUTextureFormat>(d.storage_texture.format);
      e.storageTexture.viewDimension = static_cast<WGPUTextureViewDimension>(d.storage_texture.view_dimension);
      break;
    case GpuShaderBindingKind::kExternalTexture:
      e.nextInChain = &kExternalTextureLayoutRecord;
      break;
  }
  return e;
}

// Folds n, the entry of a later stage, into the stored entry e. The writes come after the last
// test, so a false result leaves e unchanged.
bool Merge(WGPUBindGroupLayoutEntry& e, const WGPUBindGroupLayoutEntry& n) {
  // Sample types are compared here only as present or absent, because two different float types
  // can still be compatible. The details follow below.
  if (e.binding != n.binding || e.buffer.type != n.buffer.type || e.sampler.type != n.sampler.type ||
      (e.texture.sampleType != 0) != (n.texture.sampleType != 0) || e.nextInChain != n.nextInChain)
    return false;
  if (e.storageTexture.access != n.storageTexture.access) return false;
  if (n.buffer.type != 0 && (e.buffer.hasDynamicOffset != 0) != (n.buffer.hasDynamicOffset != 0)) return false;
  if (e.texture.sampleType != 0) {
    // The Float case is needed in one direction only. The new entry comes straight from
    // InferEntry, which never yields Float, while the stored one may have been raised by an
    // earlier stage. If the vertex stage samples a texture and the fragment stage only loads from
    // it, Float meets UnfilterableFloat and the stored Float stays.
    const bool same = e.texture.sampleType == n.texture.sampleType ||
                      (e.texture.sampleType == WGPUTextureSampleType_Float &&
                       n.texture.sampleType == WGPUTextureSampleType_UnfilterableFloat);
    if (!same || e.texture.viewDimension != n.texture.viewDimension ||
        (e.texture.multisampled != 0) != (n.texture.multisampled != 0))
      return false;
  }
  // Both accesses are known to be equal by now, so testing one of them is enough.
  if (e.storageTexture.access != 0 && (e.storageTexture.format != n.storageTexture.format ||
                                       e.storageTexture.viewDimension != n.storageTexture.viewDimension))
    return false;
  // The layout has to satisfy the stage that needs the most: minimum sizes of 16 and 64 bytes
  // merge to 64. Visibility is the union, so vertex (1) and fragment (2) give 3.
  e.buffer.minBindingSize = std::max(e.buffer.minBindingSize, n.buffer.minBindingSize);
  e.visibility |= n.visibility;
  return true;
}

uint64_t NextCompatibilityToken() {
  // Counting starts at 1 because 0 marks explicitly created layouts. Relaxed order is enough, as
  // the numbers only have to differ and no other data is published through them.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

GpuErrorPtr CheckPipelineLayoutGroups(const GpuDevice& device, uint32_t count, GpuBindGroupLayout* const* layouts,
                                      uint64_t token) {
  // Checked before the loop, so no more than kGpuMaxBindGroups array elements are read.
  if (count > kGpuMaxBindGroups)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("bindGroupLayoutCount (%u) is larger than the maximum allowed (%u).", count,
                                     kGpuMaxBindGroups),
                     kCheckPipelineLayoutGroupCount);
  GpuBindingCounts counts;
  for (uint32_t i = 0; i < count; ++i) {
    const GpuApiObjectBase* layout = layouts[i];
    if (!layout)
      return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat("bindGroupLayouts[%u] is null.", i),
                       kCheckPipelineLayoutObject);
    if (GpuErrorPtr error = ValidateDeviceObject(&device, layout)) {
      AppendGpuErrorContext(*error, absl::StrFormat("validating bindGroupLayouts[%u]", i));
      return GPU_PASS_ERROR(std::move(error), kCheckPipelineLayoutObject);
    }
    // An explicit layout expects 0, so a group layout taken from an automatic pipeline is refused
    // here. An automatic one accepts just the groups made under its own number.
    if (layouts[i]->compatibility_token() != token)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("bindGroupLayouts[%u] (%s) is used in a pipeline layout it wasn't made for.",
                                       i, layout),
                       kCheckPipelineLayoutToken);
    AccumulateBindingCounts(counts, layouts[i]->binding_counts());
  }
  // The counts are summed over all groups before this test, because several groups that are fine
  // on their own can exceed a limit together.
  if (GpuErrorPtr error = CheckBindingCounts(device, counts))
    return GPU_PASS_ERROR(std::move(error), kCheckPipelineLayoutBindingCounts);
  return nullptr;
}

GpuErrorPtr CheckPipelineLayoutDescriptor(const GpuDevice& device, const WGPUPipelineLayoutDescriptor& descriptor,
                                          uint64_t token) {
  // Looks for the first pixel local storage record and passes over records of other types. Without
  // one, the whole storage check is skipped.
  const WGPUChainedStruct* chain = descriptor.nextInChain;
  while (chain && chain->sType != WGPUSType_PipelineLayoutPixelLocalStorage) chain = chain->next;
  if (chain) {
    const auto& storage = *reinterpret_cast<const WGPUPipelineLayoutPixelLocalStorage*>(chain);
    if (storage.storageAttachmentCount > 0 && !storage.storageAttachments)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("storageAttachmentCount is %u but storageAttachments is null.",
                                       storage.storageAttachmentCount),
                       kCheckPipelineLayoutStorageFormat);
    std::vector<GpuLocalStorageSlot> slots;
    for (size_t j = 0; j < storage.storageAttachmentCount; ++j) {
      const WGPUPipelineLayoutStorageAttachment& attachment = storage.storageAttachments[j];
      const uint32_t code = attachment.format;
      // The range test has to stand before GetFormat, which is thereby called only with codes from
      // 1 to kGpuFormatCount.
      if (code == 0 || code > kGpuFormatCount ||
          device.GetFormat(code).unsupportedReason.kind != kGpuFormatAvailable) {
        GpuErrorPtr error = GPU_ERROR(
            GpuErrorKind::Validation,
            absl::StrFormat("The format (%s) is not a texture format of the device.", attachment.format),
            kCheckPipelineLayoutStorageFormat);
        AppendGpuErrorContextFormatted(*error, "validating storageAttachments[%u]", j);
        return error;
      }
      const GpuFormatRecord& format = device.GetFormat(code);
      if (!format.supportsStorageAttachment)
        return GPU_ERROR(GpuErrorKind::Validation,
                         absl::StrFormat("storageAttachments[%u]'s format (%s) cannot be used with %s.", j,
                                         attachment.format, WGPUTextureUsage_StorageAttachment),
                         kCheckPipelineLayoutStorageCapability);
      slots.push_back({attachment.offset, &format});
    }
    // Needs the complete slot list, since it judges offsets and formats together against the total
    // size. It therefore runs after each attachment has passed on its own.
    if (GpuErrorPtr error = ValidatePixelLocalStorageLayout(storage.totalPixelLocalStorageSize, std::move(slots)))
      return GPU_PASS_ERROR(std::move(error), kCheckPipelineLayoutStorageLayout);
  }
  if (descriptor.bindGroupLayoutCount > 0 && !descriptor.bindGroupLayouts)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("bindGroupLayoutCount is %u but bindGroupLayouts is null.",
                                     descriptor.bindGroupLayoutCount),
                     kCheckPipelineLayoutGroups);
  std::vector<GpuBindGroupLayout*> layouts;
  for (size_t i = 0; i < descriptor.bindGroupLayoutCount; ++i) layouts.push_back(FromApi(descriptor.bindGroupLayouts[i]));
  if (GpuErrorPtr error = CheckPipelineLayoutGroups(device, static_cast<uint32_t>(layouts.size()), layouts.data(), token))
    return GPU_PASS_ERROR(std::move(error), kCheckPipelineLayoutGroups);
  return nullptr;
}

GpuErrorPtr CreatePipelineLayout(GpuDevice* device, const WGPUPipelineLayoutDescriptor& descriptor,
                                 GpuRef<GpuPipelineLayout>& out) {
  if (!device->IsToggleEnabled(kToggleSkipValidation)) {
    // The token 0 here and in the constructor call below belong together: groups are checked as
    // explicit ones and the new layout is marked the same way.
    if (GpuErrorPtr error = CheckPipelineLayoutDescriptor(*device, descriptor, 0))
      return GPU_PASS_ERROR(std::move(error), kCheckCreatePipelineLayout);
  }
  // The vector holds counted references and is moved into the layout, so the group layouts live on
  // when the caller releases its handles.
  std::vector<GpuRef<GpuBindGroupLayout>> groups;
  for (size_t i = 0; i < descriptor.bindGroupLayoutCount; ++i)
    groups.emplace_back(FromApi(descriptor.bindGroupLayouts[i]));
  out = GpuRef<GpuPipelineLayout>::Adopt(new GpuPipelineLayout(device, std::move(groups), 0));
  out->TrackInDevice();
  return nullptr;
}

GpuErrorPtr InferPipelineLayoutEntries(const std::vector<GpuStageRecord>& stages, GpuInferredGroups& out) {
  for (const GpuStageRecord& stage : stages) {
    const EntryPointReflection* metadata = stage.module->FindEntryPoint(stage.entry_point);
    // A missing entry point is a failed invariant, not a validation error. Callers have to make
    // sure that each stage names one that exists in its module.
    CHECK(metadata) << stage.entry_point;
    if (metadata->forbids_default_layout)
      return GPU_ERROR(GpuErrorKind::Validation,
                       "Pipeline overridable constants used as array sizes of workgroup variables forbid an "
                       "automatic layout.",
                       kCheckAutoLayoutForbidden);
    for (uint32_t group = 0; group < kGpuMaxBindGroups; ++group) {
      for (const auto& [binding, description] : metadata->bindings[group]) {
        const WGPUBindGroupLayoutEntry entry = InferEntry(binding, StageBit(stage.stage), description);
        // The first stage to use a binding stores its entry, and Merge is not called then. For
        // later stages emplace leaves the stored entry in place and Merge extends it. On a
        // conflict out is left partly filled, so callers have to discard it.
        auto [it, inserted] = out[group].emplace(binding, entry);
        if (inserted || Merge(it->second, entry)) continue;
        GpuErrorPtr error = GPU_ERROR(GpuErrorKind::Validation,
                                      "Entries of the same binding in different stages are incompatible.",
                                      kCheckAutoLayoutMerge);
        AppendGpuErrorContext(*error, absl::StrFormat("in group %u, binding %u", group, binding));
        return error;
      }
    }
    // Runs after this stage's bindings are stored, so that the lookup finds the texture's entry;
    // for a missing binding it would add a zeroed one. Only UnfilterableFloat is raised, while
    // depth and integer textures keep their type.
    for (const SamplerTexturePair& pair : metadata->sampler_texture_pairs) {
      WGPUBindGroupLayoutEntry& entry = out[pair.texture_group][pair.texture_binding];
      if (entry.texture.sampleType == WGPUTextureSampleType_UnfilterableFloat)
        entry.texture.sampleType = WGPUTextureSampleType_Float;
    }
  }
  return nullptr;
}

GpuErrorPtr MakeAutomaticPipelineLayout(GpuDevice* device, const std::vector<GpuStageRecord>& stages,
                                        GpuRef<GpuPipelineLayout>& out) {
  // One number for all groups of this layout. It goes into the group layouts, the check and the
  // pipeline layout, and the check would refuse the groups if these differed.
  const uint64_t token = NextCompatibilityToken();
  GpuInferredGroups groups;
  if (GpuErrorPtr error = InferPipelineLayoutEntries(stages, groups)) return error;

  std::vector<GpuRef<GpuBindGroupLayout>> layouts;
  uint32_t count = 0;
  // A layout is made for unused groups too, because group indices are positions in the array and a
  // gap has to be filled.
  for (uint32_t i = 0; i < kGpuMaxBindGroups; ++i) {
    std::vector<WGPUBindGroupLayoutEntry> entries;
    for (const auto& [binding, entry] : groups[i]) entries.push_back(entry);
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    if (!device->IsToggleEnabled(kToggleSkipValidation)) {
      if (GpuErrorPtr error = ValidateBindGroupLayoutDescriptor(*device, descriptor, /*allow_internal=*/false)) {
        AppendGpuErrorContext(*error, absl::StrFormat("validating the automatic layout of group %u", i));
        return GPU_PASS_ERROR(std::move(error), kCheckAutoLayoutGroupDescriptor);
      }
    }
    GpuRef<GpuBindGroupLayout> layout;
    if (GpuErrorPtr error = GetOrCreateBindGroupLayout(device, descriptor, token, layout)) {
      AppendGpuErrorContext(*error, absl::StrFormat("creating the automatic layout of group %u", i));
      return GPU_PASS_ERROR(std::move(error), kCheckAutoLayoutCreate);
    }
    layouts.push_back(std::move(layout));
    // Ends as the index of the last used group plus one. With bindings in groups 0 and 2 it
    // becomes 3, and group 1 is kept as an empty layout. Without any bindings it stays 0.
    if (!groups[i].empty()) count = i + 1;
  }
  std::vector<GpuBindGroupLayout*> raw;
  for (const auto& layout : layouts) raw.push_back(layout.get());
  std::vector<WGPUBindGroupLayout> handles;
  for (uint32_t i = 0; i < count; ++i) handles.push_back(ToApi(raw[i]));
  WGPUPipelineLayoutDescriptor descriptor{};
  descriptor.bindGroupLayoutCount = count;
  descriptor.bindGroupLayouts = handles.data();
  // Unlike the group check above, this one runs even when kToggleSkipValidation is set. It covers
  // what can't be seen in a single group, such as the binding counts of all stages' groups
  // together.
  if (GpuErrorPtr error = CheckPipelineLayoutDescriptor(*device, descriptor, token))
    return GPU_PASS_ERROR(std::move(error), kCheckAutoLayoutPipelineLayout);
  // Drops the empty layouts after the last used group. From here on the pointers in raw to those
  // layouts must not be used.
  layouts.resize(count);
  out = GpuRef<GpuPipelineLayout>::Adopt(new GpuPipelineLayout(device, std::move(layouts), token));
  out->TrackInDevice();
  return nullptr;
}

}  // namespace webgpu
