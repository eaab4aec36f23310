/*
 * Checks a bind group descriptor against its layout before the group is built.
 * ValidateBindGroupDescriptor is the entry point: it checks the descriptor as a whole, then
 * matches each entry to a binding of the layout and hands it to the check for that kind of
 * resource. Each check stops at the first broken rule and returns an error, or null when the entry
 * fits. Errors start in Fail, and Pass adds a backtrace step at each level they climb. Order
 * matters in places, since some tests make the arithmetic or the lookups after them valid.
 */
#include "webgpu/core/bind_group_validation.h"

#include <bit>
#include <bitset>

#include "absl/strings/str_format.h"
#include "base/logging.h"

namespace webgpu {
namespace {

// Turns a pointer to any API object into one to the common base, so that messages can print
// buffers, views, samplers and layouts the same way.
const GpuApiObjectBase* Obj(const GpuApiObjectBase* object) { return object; }

// Takes the caller's name as an argument, since the error would otherwise record this helper as
// its origin.
GpuErrorPtr Fail(std::string message, const char* function, int32_t check) {
  return CreateGpuError(GpuErrorKind::Validation, std::move(message), __FILE__, function, check);
}

// Needs a non-null error, as it is dereferenced without a test; callers use it only inside their
// error branches.
GpuErrorPtr Pass(GpuErrorPtr error, const char* function, int32_t check) {
  AppendGpuErrorBacktrace(*error, __FILE__, function, check);
  return error;
}

// Takes a plain integer because the internal type is not a value of the public enum. The result is
// used in messages only.
const char* BufferTypeName(uint32_t type) {
  switch (type) {
    case WGPUBufferBindingType_Uniform: return "uniform";
    case WGPUBufferBindingType_Storage: return "storage";
    case WGPUBufferBindingType_ReadOnlyStorage: return "read-only-storage";
    case kGpuInternalStorageBufferBinding: return "internal storage";
  }
  return "unknown";
}

// Maps a layout's sample type to its bit in a format's mask of supported types. An unlisted type
// gives 0, which overlaps no mask and so makes the caller's test fail.
uint8_t SampleTypeBit(uint32_t sample_type) {
  switch (sample_type) {
    case WGPUTextureSampleType_Float: return kGpuSampleFloat;
    case WGPUTextureSampleType_UnfilterableFloat: return kGpuSampleUnfilterableFloat;
    case WGPUTextureSampleType_Depth: return kGpuSampleDepth;
    case WGPUTextureSampleType_Sint: return kGpuSampleSint;
    case WGPUTextureSampleType_Uint: return kGpuSampleUint;
    // The internal type asks the format for the same bit as unfilterable float.
    case kGpuInternalSampleType: return kGpuSampleUnfilterableFloat;
  }
  return 0;
}

}  // namespace

// The tests come in an order that keeps the unsigned arithmetic from wrapping: offset against the
// buffer, then size, then both together. Only after that are the rules of the binding type
// applied, on a size that is already resolved and not zero.
GpuErrorPtr ValidateBufferBinding(const GpuDevice& device, const WGPUBindGroupEntry& entry,
                                  const GpuBindingInfo& layout) {
  static constexpr const char* kFn = "ValidateBufferBinding";
  // The buffer has to be present before it is converted and read below.
  if (!entry.buffer) return Fail("Expected only buffer to be set in the binding entry.", kFn, kCheckBufferMissing);
  if (entry.sampler || entry.textureView)
    return Fail("Expected only buffer to be set in the binding entry.", kFn, kCheckBufferOtherResource);
  if (entry.nextInChain) return Fail("Unexpected chained record in a buffer binding entry.", kFn, kCheckBufferChain);
  const GpuBuffer* buffer = FromApi(entry.buffer);
  if (GpuErrorPtr error = ValidateDeviceObject(&device, buffer)) return Pass(std::move(error), kFn, kCheckBufferObject);

  const uint64_t buffer_size = buffer->size();
  // Equality passes here, but a whole-size binding at the very end then resolves to size 0 and
  // fails the zero test below.
  if (entry.offset > buffer_size)
    return Fail(absl::StrFormat("Binding offset (%u) is larger than the size (%u) of %s.", entry.offset, buffer_size,
                                Obj(buffer)),
                kFn, kCheckBufferOffsetPastEnd);
  // The subtraction cannot wrap, as the offset is known to be at most the buffer size. Offset 64
  // in a buffer of 256 bytes gives 192, the same value the bind group constructor stores.
  const uint64_t size = entry.size == WGPU_WHOLE_SIZE ? buffer_size - entry.offset : entry.size;
  if (size > buffer_size)
    return Fail(absl::StrFormat("Binding size (%u) is larger than the size (%u) of %s.", size, buffer_size,
                                Obj(buffer)),
                kFn, kCheckBufferSizePastEnd);
  if (size == 0) return Fail(absl::StrFormat("Binding size is zero for %s.", Obj(buffer)), kFn, kCheckBufferSizeZero);
  // Written as a subtraction because offset plus size could overflow 64 bits; the earlier size
  // test keeps the right side from wrapping. In a buffer of 256 bytes, size 64 allows offsets up
  // to 192, so offset 200 fails.
  if (entry.offset > buffer_size - size)
    return Fail(absl::StrFormat("Binding range (offset: %u, size: %u) doesn't fit in the size (%u) of %s.",
                                entry.offset, size, buffer_size, Obj(buffer)),
                kFn, kCheckBufferRangePastEnd);

  // Starts with the values for a uniform binding, so that case has nothing to do in the switch.
  // The three storage types replace all of them.
  uint32_t required_usage = WGPUBufferUsage_Uniform;
  uint64_t max_size = device.limits().maxUniformBufferBindingSize;
  uint32_t alignment = device.limits().minUniformBufferOffsetAlignment;
  switch (static_cast<uint32_t>(layout.buffer.type)) {
    case WGPUBufferBindingType_Uniform: break;
    case WGPUBufferBindingType_Storage:
    case WGPUBufferBindingType_ReadOnlyStorage:
    case kGpuInternalStorageBufferBinding:
      // The internal type differs from the other storage types in two ways: it asks for its own
      // usage, and its size need not be a multiple of 4. Limits and alignment are shared.
      required_usage =
          layout.buffer.type == kGpuInternalStorageBufferBinding ? kGpuInternalStorageBufferUsage : WGPUBufferUsage_Storage;
      max_size = device.limits().maxStorageBufferBindingSize;
      alignment = device.limits().minStorageBufferOffsetAlignment;
      if (layout.buffer.type != kGpuInternalStorageBufferBinding && size % 4 != 0)
        return Fail(absl::StrFormat("Binding size (%u) of %s isn't a multiple of 4 for a %s binding.", size,
                                    Obj(buffer), BufferTypeName(layout.buffer.type)),
                    kFn, kCheckBufferStorageSizeMultiple);
      break;
    default:
      // The type comes from a layout that already exists, so an unknown value is treated as a
      // broken program state and ends the process instead of returning an error.
      LOG(FATAL) << "unknown buffer binding type " << layout.buffer.type;
  }
  DCHECK(std::has_single_bit(alignment));
  // The mask works only for a power of two, hence the check before it. With an alignment of 256,
  // offset 512 leaves 0 and passes, while offset 300 leaves 44 and fails.
  if ((entry.offset & (alignment - 1)) != 0)
    return Fail(absl::StrFormat("Offset (%u) of %s does not satisfy the minimum %s alignment (%u).", entry.offset,
                                Obj(buffer), BufferTypeName(layout.buffer.type), alignment),
                kFn, kCheckBufferOffsetAlignment);
  if ((buffer->usage() & required_usage) == 0)
    return Fail(absl::StrFormat("Binding usage (0x%x) of %s doesn't match expected usage (0x%x).", buffer->usage(),
                                Obj(buffer), required_usage),
                kFn, kCheckBufferUsage);
  // A minimum of 0 never fails here. The bind group records the sizes of such bindings in its list
  // of unverified sizes instead.
  if (size < layout.buffer.minBindingSize)
    return Fail(absl::StrFormat("Binding size (%u) of %s is smaller than the minimum binding size (%u).", size,
                                Obj(buffer), layout.buffer.minBindingSize),
                kFn, kCheckBufferMinBindingSize);
  // A size equal to the limit is still accepted.
  if (size > max_size)
    return Fail(absl::StrFormat("Binding size (%u) of %s is larger than the maximum binding size (%u).", size,
                                Obj(buffer), max_size),
                kFn, kCheckBufferMaxBindingSize);
  return nullptr;
}

// Serves both sampled and storage textures. The tests up to the aspect are shared; then the
// layout's kind decides, with the sampled branch returning early and the code after it handling
// storage textures. `mode` is only handed on to the usage check.
GpuErrorPtr ValidateTextureBinding(const GpuDevice& device, const WGPUBindGroupEntry& entry,
                                   const GpuBindingInfo& layout, GpuUsageValidationMode mode) {
  static constexpr const char* kFn = "ValidateTextureBinding";
  if (!entry.textureView)
    return Fail("Expected only textureView to be set in the binding entry.", kFn, kCheckTextureMissing);
  if (entry.sampler || entry.buffer)
    return Fail("Expected only textureView to be set in the binding entry.", kFn, kCheckTextureOtherResource);
  if (entry.nextInChain) return Fail("Unexpected chained record in a texture binding entry.", kFn, kCheckTextureChain);
  const GpuTextureView* view = FromApi(entry.textureView);
  if (GpuErrorPtr error = ValidateDeviceObject(&device, view)) return Pass(std::move(error), kFn, kCheckTextureObject);
  // A view of both depth and stencil has two bits set and fails here. The sample type lookup below
  // takes its information from this one aspect.
  if (!std::has_single_bit(view->aspects()))
    return Fail(absl::StrFormat("Aspects (0x%x) of %s don't select exactly one aspect.", view->aspects(), Obj(view)),
                kFn, kCheckTextureSingleAspect);
  const GpuTexture& texture = *view->texture();

  if (layout.kind == GpuBindingKind::Texture) {
    if (GpuErrorPtr error = ValidateCanUseAs(texture, WGPUTextureUsage_TextureBinding, mode))
      return Pass(std::move(error), kFn, kCheckTextureSampledUsage);
    // Both sides are reduced to a yes or no, so a texture with 4 samples fits any multisampled
    // binding, and one with a single sample fits only a binding that is not.
    if ((texture.sample_count() > 1) != (layout.texture.multisampled != 0))
      return Fail(absl::StrFormat("Sample count (%u) of %s doesn't match expectation (multisampled: %d).",
                                  texture.sample_count(), Obj(&texture), layout.texture.multisampled != 0),
                  kFn, kCheckTextureMultisampled);
    const uint8_t supported = texture.format().GetAspectInfo(view->aspects()).supportedSampleTypes;
    const uint8_t required = SampleTypeBit(layout.texture.sampleType);
    // One shared bit is enough, as a format may support several sample types while the layout asks
    // for one.
    if ((supported & required) == 0)
      return Fail(absl::StrFormat("None of the supported sample types (0x%x) of %s match the expected sample types "
                                  "(0x%x).",
                                  supported, Obj(&texture), required),
                  kFn, kCheckTextureSampleType);
    if (view->dimension() != layout.texture.viewDimension)
      return Fail(absl::StrFormat("Dimension (%u) of %s doesn't match the expected dimension (%u).",
                                  view->dimension(), Obj(view), layout.texture.viewDimension),
                  kFn, kCheckTextureSampledDimension);
    return nullptr;
  }

  if (GpuErrorPtr error = ValidateCanUseAs(texture, WGPUTextureUsage_StorageBinding, mode))
    return Pass(std::move(error), kFn, kCheckTextureStorageUsage);
  // A storage binding names an exact format, unlike a sampled one, where any format with a fitting
  // sample type will do.
  if (texture.format_code() != layout.storage_texture.format)
    return Fail(absl::StrFormat("Format (%s) of %s expected to be (%s).", GpuFormatName(texture.format_code()),
                                Obj(&texture), GpuFormatName(layout.storage_texture.format)),
                kFn, kCheckTextureStorageFormat);
  if (view->dimension() != layout.storage_texture.viewDimension)
    return Fail(absl::StrFormat("Dimension (%u) of %s doesn't match the expected dimension (%u).", view->dimension(),
                                Obj(view), layout.storage_texture.viewDimension),
                kFn, kCheckTextureStorageDimension);
  // Shaders read and write a storage texture without choosing a mip level, so the view has to
  // cover exactly one.
  if (view->mip_level_count() != 1)
    return Fail(absl::StrFormat("mipLevelCount (%u) of %s expected to be 1.", view->mip_level_count(), Obj(view)),
                kFn, kCheckTextureStorageMipCount);
  return nullptr;
}

// Three tests settle which sampler fits which binding. A filtering binding takes any sampler that
// is not a comparison sampler, a non-filtering one takes only samplers that neither filter nor
// compare, and a comparison binding takes comparison samplers alone.
GpuErrorPtr ValidateSamplerBinding(const GpuDevice& device, const WGPUBindGroupEntry& entry,
                                   const GpuBindingInfo& layout) {
  static constexpr const char* kFn = "ValidateSamplerBinding";
  if (!entry.sampler) return Fail("Expected only sampler to be set in the binding entry.", kFn, kCheckSamplerMissing);
  if (entry.textureView || entry.buffer)
    return Fail("Expected only sampler to be set in the binding entry.", kFn, kCheckSamplerOtherResource);
  if (entry.nextInChain) return Fail("Unexpected chained record in a sampler binding entry.", kFn, kCheckSamplerChain);
  const GpuSampler* sampler = FromApi(entry.sampler);
  if (GpuErrorPtr error = ValidateDeviceObject(&device, sampler))
    return Pass(std::move(error), kFn, kCheckSamplerObject);
  const uint32_t type = layout.sampler.type;
  // Comparison bindings are left out because a comparison sampler is allowed to filter.
  if (type != WGPUSamplerBindingType_Filtering && type != WGPUSamplerBindingType_Comparison && sampler->IsFiltering())
    return Fail(absl::StrFormat("%s is filtering but the sampler binding is non-filtering.", Obj(sampler)), kFn,
                kCheckSamplerFiltering);
  if (type != WGPUSamplerBindingType_Comparison && sampler->IsComparison())
    return Fail(absl::StrFormat("%s is a comparison sampler but the binding isn't a comparison binding.",
                                Obj(sampler)),
                kFn, kCheckSamplerNotComparison);
  // The reverse of the test above; both are needed, as neither side may be a comparison without
  // the other.
  if (type == WGPUSamplerBindingType_Comparison && !sampler->IsComparison())
    return Fail(absl::StrFormat("%s isn't a comparison sampler but the binding is a comparison binding.",
                                Obj(sampler)),
                kFn, kCheckSamplerComparison);
  return nullptr;
}

// Called only for an entry that carries the external texture record. It checks the pairing with
// the layout and the object, while the planes and the parameters buffer do not pass through the
// other checks in this code.
GpuErrorPtr ValidateExternalTextureBinding(const GpuDevice& device, const WGPUBindGroupEntry& entry,
                                           const WGPUExternalTextureBindingEntry& external,
                                           const GpuExternalTextureExpansion& expansion) {
  static constexpr const char* kFn = "ValidateExternalTextureBinding";
  if (entry.sampler || entry.textureView || entry.buffer)
    return Fail("Expected only an external texture to be set in the binding entry.", kFn,
                kCheckExternalOtherResource);
  // The expansion is keyed by the declared number, so this fails when the layout has an ordinary
  // binding there, for example a sampler.
  if (expansion.count(entry.binding) == 0)
    return Fail(absl::StrFormat("External texture binding entry %u is not present in the bind group layout.",
                                entry.binding),
                kFn, kCheckExternalNotExpected);
  // The entry's chain holds the external-texture record alone.
  if (const WGPUChainedStruct* extra = external.chain.next) {
    // The error first names ValidateSingleSTypeChain as its function, and Pass then adds this one,
    // so the trace shows two steps.
    GpuErrorPtr error =
        CreateGpuError(GpuErrorKind::Validation,
                       absl::StrFormat("Unexpected chained record (sType %u) after the external texture entry.",
                                       static_cast<uint32_t>(extra->sType)),
                       __FILE__, "ValidateSingleSTypeChain", kCheckExternalChain);
    return Pass(std::move(error), kFn, kCheckExternalChain);
  }
  // Null gets its own message but shares the check code with an object that fails the device test.
  if (!external.externalTexture)
    return Fail("The external texture entry names no external texture.", kFn, kCheckExternalObject);
  if (GpuErrorPtr error = ValidateDeviceObject(&device, FromApi(external.externalTexture)))
    return Pass(std::move(error), kFn, kCheckExternalObject);
  return nullptr;
}

// Entries may come in any order. Each is tied to the layout by its binding number, which the map
// turns into the index used for the duplicate test and for the binding's info.
GpuErrorPtr ValidateBindGroupDescriptor(const GpuDevice& device, const WGPUBindGroupDescriptor& descriptor,
                                        GpuUsageValidationMode mode) {
  static constexpr const char* kFn = "ValidateBindGroupDescriptor";
  if (descriptor.nextInChain) return Fail("Unexpected chained record in the bind group descriptor.", kFn,
                                          kCheckBindGroupChain);
  if (!descriptor.layout) return Fail("The bind group descriptor names no layout.", kFn, kCheckBindGroupLayoutObject);
  const GpuBindGroupLayout* layout = FromApi(descriptor.layout);
  if (GpuErrorPtr error = ValidateDeviceObject(&device, layout))
    return Pass(std::move(error), kFn, kCheckBindGroupLayoutObject);
  // An external texture counts once here although it takes three binding indices. A layout of one
  // sampler and one external texture has four indices but expects two entries.
  if (descriptor.entryCount != layout->unexpanded_binding_count())
    return Fail(absl::StrFormat("Number of entries (%u) did not match the expected number of entries (%u) for %s."
                                "\nExpected layout: %s",
                                descriptor.entryCount, layout->unexpanded_binding_count(), Obj(layout),
                                layout->EntriesToString()),
                kFn, kCheckBindGroupEntryCount);

  // A null array is fine for a layout without entries, since the loop below then never reads it.
  if (descriptor.entryCount > 0 && !descriptor.entries)
    return Fail(absl::StrFormat("entryCount is %u but entries is null.", descriptor.entryCount), kFn,
                kCheckBindGroupEntryCount);
  std::bitset<kGpuMaxBindingIndices> used;
  for (size_t i = 0; i < descriptor.entryCount; ++i) {
    const WGPUBindGroupEntry& entry = descriptor.entries[i];
    const auto found = layout->binding_map().find(entry.binding);
    if (found == layout->binding_map().end())
      return Fail(absl::StrFormat("In entries[%u], binding index %u not present in the bind group layout."
                                  "\nExpected layout: %s",
                                  i, entry.binding, layout->EntriesToString()),
                  kFn, kCheckBindGroupUnknownBinding);
    const uint32_t index = found->second;
    // Keeps the bitset access below in range. CreateBindGroupLayout refuses layouts with more
    // bindings than this, so the check should hold for layouts it built.
    CHECK_LT(index, kGpuMaxBindingIndices);
    if (used.test(index))
      return Fail(absl::StrFormat("In entries[%u], binding index %u already used by a previous entry.", i,
                                  entry.binding),
                  kFn, kCheckBindGroupDuplicateBinding);
    // Marked before the kind is looked at, so external texture entries take part in the duplicate
    // test too.
    used.set(index);

    const WGPUExternalTextureBindingEntry* external = nullptr;
    for (const WGPUChainedStruct* chain = entry.nextInChain; chain; chain = chain->next) {
      if (chain->sType == WGPUSType_ExternalTextureBindingEntry) {
        external = reinterpret_cast<const WGPUExternalTextureBindingEntry*>(chain);
        break;
      }
    }
    // The record on the entry, not the layout, selects this path. It skips the switch below
    // because the info at this index describes the first plane, a plain texture, and not the
    // external texture.
    if (external) {
      if (GpuErrorPtr error = ValidateExternalTextureBinding(device, entry, *external, layout->external_textures()))
        return Pass(std::move(error), kFn, kCheckBindGroupExternalEntry);
      continue;
    }
    // Without this test an entry with a plain texture view would be accepted as the first plane,
    // because the declared number maps to that plane's info, and the other two slots would stay
    // empty.
    if (layout->external_textures().count(entry.binding))
      return Fail(absl::StrFormat("entries[%u] is not an ExternalTexture when the layout contains an "
                                  "ExternalTexture entry.",
                                  i),
                  kFn, kCheckBindGroupExternalExpected);

    const GpuBindingInfo& info = layout->info(index);
    GpuErrorPtr error;
    int32_t check = 0;
    // Each case stores its result and its check code, so that the context and the backtrace step
    // are added in one place below.
    switch (info.kind) {
      case GpuBindingKind::Buffer:
        error = ValidateBufferBinding(device, entry, info);
        check = kCheckBindGroupBufferEntry;
        break;
      case GpuBindingKind::Texture:
      case GpuBindingKind::StorageTexture:
        error = ValidateTextureBinding(device, entry, info, mode);
        check = kCheckBindGroupTextureEntry;
        break;
      case GpuBindingKind::Sampler:
        error = ValidateSamplerBinding(device, entry, info);
        check = kCheckBindGroupSamplerEntry;
        break;
    }
    if (error) {
      // The position in the descriptor and the layout's view of the binding are known only here,
      // so they are added to the more specific message from the check.
      AppendGpuErrorContext(*error, absl::StrFormat("validating entries[%u] as a binding %s", i, info));
      return Pass(std::move(error), kFn, check);
    }
  }
  return nullptr;
}

}  // namespace webgpu
