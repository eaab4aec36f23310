// Bind group layouts built from their descriptors (external textures expand into two planes and a
// parameters buffer), their content comparison, and bind groups holding their resources.
#ifndef BRONTILE_WEBGPU_CORE_BIND_GROUP_H_
#define BRONTILE_WEBGPU_CORE_BIND_GROUP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "webgpu/core/binding_resources.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

// The first binding number the expansion of external textures gives out.
inline constexpr uint32_t kGpuFirstExpandedBinding = 1000;
// Size of an external texture's parameters binding.
inline constexpr uint64_t kGpuExternalTextureParamsSize = 200;

enum GpuBindGroupLayoutCheck : int32_t {
  kCheckLayoutExpandedBindingTaken = 401,
  kCheckLayoutTooManyBindings = 402,
  kCheckLayoutDuplicateBinding = 403,
  kCheckLayoutBindingNumber = 404,
  kCheckLayoutEntryKinds = 405,
  kCheckLayoutInternalBinding = 406,
  kCheckLayoutVisibility = 407,
  kCheckLayoutBindingCounts = 408,
  kCheckLayoutChain = 409,
  kCheckCreateLayoutDescriptor = 410,
  kCheckCreateBindGroupDescriptor = 411,
};

// The descriptor's own rules: each binding number once and below maxBindingsPerBindGroup, exactly
// one kind per entry, stage bits only, internal binding types only when `allow_internal`, and the
// binding counts within the per-stage limits.
GpuErrorPtr ValidateBindGroupLayoutDescriptor(const GpuDevice& device, const WGPUBindGroupLayoutDescriptor& descriptor,
                                              bool allow_internal);

// The layout of the device's cache equal to the descriptor's layout made for `token` (0: an explicit
// layout), or a new one that joins the cache.
GpuErrorPtr GetOrCreateBindGroupLayout(GpuDevice* device, const WGPUBindGroupLayoutDescriptor& descriptor,
                                       uint64_t token, GpuRef<GpuBindGroupLayout>& out);

// The device's creation of a layout: validation (unless the device skips it), then the cached
// layout of equal content or a new one.
GpuErrorPtr DeviceCreateBindGroupLayout(GpuDevice* device, const WGPUBindGroupLayoutDescriptor& descriptor,
                                        bool allow_internal, GpuRef<GpuBindGroupLayout>& out);

// Builds a layout from a descriptor that passed the layout checks. A declared binding number that an
// external texture's expansion also gives out would alias two bindings, and more bindings than
// kGpuMaxBindingIndices after the expansion cannot be bound: both are validation errors.
GpuErrorPtr CreateBindGroupLayout(GpuDevice* device, const WGPUBindGroupLayoutDescriptor& descriptor,
                                  GpuRef<GpuBindGroupLayout>& out);

// Content comparison of the device's layout cache; the expansion map is not compared.
bool BindGroupLayoutsEqual(const GpuBindGroupLayout& a, const GpuBindGroupLayout& b);

// "[" then each binding's description in binding order, ", " between, then "]".
std::string DescribeBindGroupLayoutEntries(const GpuBindGroupLayout& layout);

struct GpuBufferRange {
  uint64_t offset = 0;
  uint64_t size = 0;
};

class GpuBindGroup : public GpuApiObjectBase {
 public:
  // Stores the resources of a validated descriptor and registers with the device.
  GpuBindGroup(GpuDevice* device, const WGPUBindGroupDescriptor& descriptor);
  GpuObjectType GetType() const override { return GpuObjectType::BindGroup; }

  GpuBindGroupLayout* layout() const { return layout_.get(); }
  // The resource in binding index `index` (buffer, sampler or texture view), or null.
  GpuApiObjectBase* resource(uint32_t index) const { return resources_[index].get(); }
  // Of a buffer binding index.
  const GpuBufferRange& buffer_range(uint32_t index) const { return ranges_[index]; }
  // Sizes of the buffer bindings whose layout has no minimum size, in binding-index order.
  const std::vector<uint64_t>& unverified_buffer_sizes() const { return unverified_sizes_; }
  const std::vector<GpuRef<GpuExternalTexture>>& external_textures() const { return external_textures_; }

 private:

  GpuRef<GpuBindGroupLayout> layout_;
  std::vector<GpuRef<GpuApiObjectBase>> resources_;
  std::vector<GpuBufferRange> ranges_;
  std::vector<uint64_t> unverified_sizes_;
  std::vector<GpuRef<GpuExternalTexture>> external_textures_;
};

// The device's creation of a bind group: validation (unless the device skips it), then construction.
GpuErrorPtr DeviceCreateBindGroup(GpuDevice* device, const WGPUBindGroupDescriptor& descriptor,
                                  GpuUsageValidationMode mode, GpuRef<GpuBindGroup>& out);

// Calls `callback(binding index, packed index)` for each buffer binding without a minimum size.
void ForEachUnverifiedBufferBinding(const GpuBindGroup& group,
                                    const std::function<void(uint32_t index, uint32_t packed)>& callback);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_BIND_GROUP_H_
