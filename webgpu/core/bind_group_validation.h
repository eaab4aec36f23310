// Validation of a bind group descriptor against the layout it names: each entry's binding exists
// and is used once, and its resource suits the layout's binding. The first failure is returned.
#ifndef BRONTILE_WEBGPU_CORE_BIND_GROUP_VALIDATION_H_
#define BRONTILE_WEBGPU_CORE_BIND_GROUP_VALIDATION_H_

#include <cstdint>
#include <set>

#include "webgpu/core/binding_resources.h"
#include "webgpu/core/device.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

// Backtrace lines of the bind group checks.
enum GpuBindGroupCheck : int32_t {
  // Buffer bindings.
  kCheckBufferMissing = 54,
  // The values rise through the enum without a repeat, and none equals a code of
  // binding_resources.cc (1 to 3) or of GpuBindingCountCheck (451 to 457), so a number alone tells
  // these checks apart. A new check needs a value none of them uses.
  kCheckBufferOtherResource = 57,
  kCheckBufferChain = 59,
  kCheckBufferObject = 61,
  kCheckBufferOffsetPastEnd = 70,
  kCheckBufferSizePastEnd = 77,
  kCheckBufferSizeZero = 79,
  kCheckBufferRangePastEnd = 85,
  kCheckBufferStorageSizeMultiple = 104,
  kCheckBufferOffsetAlignment = 117,
  kCheckBufferUsage = 121,
  kCheckBufferMinBindingSize = 125,
  kCheckBufferMaxBindingSize = 129,
  // Texture bindings.
  kCheckTextureMissing = 138,
  kCheckTextureOtherResource = 141,
  kCheckTextureChain = 143,
  kCheckTextureObject = 145,
  kCheckTextureSingleAspect = 150,
  kCheckTextureSampledUsage = 157,
  kCheckTextureMultisampled = 161,
  kCheckTextureSampleType = 176,
  kCheckTextureSampledDimension = 181,
  kCheckTextureStorageUsage = 185,
  kCheckTextureStorageFormat = 191,
  kCheckTextureStorageDimension = 197,
  kCheckTextureStorageMipCount = 201,
  // Sampler bindings.
  kCheckSamplerMissing = 215,
  kCheckSamplerOtherResource = 218,
  kCheckSamplerChain = 220,
  kCheckSamplerObject = 222,
  kCheckSamplerFiltering = 231,
  kCheckSamplerNotComparison = 237,
  kCheckSamplerComparison = 243,
  // External-texture bindings.
  kCheckExternalOtherResource = 263,
  kCheckExternalNotExpected = 267,
  kCheckExternalChain = 270,
  kCheckExternalObject = 272,
  // The descriptor.
  kCheckBindGroupChain = 292,
  kCheckBindGroupLayoutObject = 294,
  kCheckBindGroupEntryCount = 302,
  kCheckBindGroupUnknownBinding = 315,
  kCheckBindGroupDuplicateBinding = 322,
  kCheckBindGroupExternalEntry = 338,
  kCheckBindGroupExternalExpected = 345,
  kCheckBindGroupBufferEntry = 357,
  kCheckBindGroupTextureEntry = 364,
  kCheckBindGroupSamplerEntry = 370,
};

// Of the four checks by resource kind below, only the texture one takes a mode too: it chooses
// between a texture's usage() and internal_usage(), while a GpuBuffer has a single usage() and a
// GpuSampler has none.
GpuErrorPtr ValidateBindGroupDescriptor(const GpuDevice& device, const WGPUBindGroupDescriptor& descriptor,
                                        GpuUsageValidationMode mode);

// The record has a part for each binding kind, and its kind tells which part to read. A layout
// finds it in two steps: binding_map() turns the binding number into an index, and info(index)
// gives the record.
GpuErrorPtr ValidateBufferBinding(const GpuDevice& device, const WGPUBindGroupEntry& entry,
                                  const GpuBindingInfo& layout);
// Serves sampled and storage textures alike, which is why the texture codes above come in both
// sorts.
GpuErrorPtr ValidateTextureBinding(const GpuDevice& device, const WGPUBindGroupEntry& entry,
                                   const GpuBindingInfo& layout, GpuUsageValidationMode mode);
GpuErrorPtr ValidateSamplerBinding(const GpuDevice& device, const WGPUBindGroupEntry& entry,
                                   const GpuBindingInfo& layout);
// Takes the layout's whole expansion map instead of one record: an external texture's declared
// number is a key there, and its value names three bindings, two for the planes and one for the
// parameters.
GpuErrorPtr ValidateExternalTextureBinding(const GpuDevice& device, const WGPUBindGroupEntry& entry,
                                           const WGPUExternalTextureBindingEntry& external,
                                           const GpuExternalTextureExpansion& expansion);

// The core's objects behind the client handles.
inline GpuBuffer* FromApi(WGPUBuffer buffer) { return reinterpret_cast<GpuBuffer*>(buffer); }
// These casts take no reference and check no type; a null handle gives a null pointer.
inline GpuSampler* FromApi(WGPUSampler sampler) { return reinterpret_cast<GpuSampler*>(sampler); }
inline GpuTextureView* FromApi(WGPUTextureView view) { return reinterpret_cast<GpuTextureView*>(view); }
inline GpuExternalTexture* FromApi(WGPUExternalTexture texture) {
  return reinterpret_cast<GpuExternalTexture*>(texture);
}
inline GpuBindGroupLayout* FromApi(WGPUBindGroupLayout layout) { return reinterpret_cast<GpuBindGroupLayout*>(layout); }
// Start from a pointer to the exact class: reinterpret_cast does not adjust addresses as a cast
// between base and derived would, so only the FromApi of the same class reliably undoes it.
inline WGPUBuffer ToApi(GpuBuffer* buffer) { return reinterpret_cast<WGPUBuffer>(buffer); }
inline WGPUSampler ToApi(GpuSampler* sampler) { return reinterpret_cast<WGPUSampler>(sampler); }
inline WGPUTextureView ToApi(GpuTextureView* view) { return reinterpret_cast<WGPUTextureView>(view); }
inline WGPUExternalTexture ToApi(GpuExternalTexture* texture) { return reinterpret_cast<WGPUExternalTexture>(texture); }
inline WGPUBindGroupLayout ToApi(GpuBindGroupLayout* layout) { return reinterpret_cast<WGPUBindGroupLayout>(layout); }

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_BIND_GROUP_VALIDATION_H_
