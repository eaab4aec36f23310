// The objects a bind group refers to, as far as the core's validation reads them: buffers,
// texture views, samplers and external textures, and the bind group layout's binding records.
#ifndef BRONTILE_WEBGPU_CORE_BINDING_RESOURCES_H_
#define BRONTILE_WEBGPU_CORE_BINDING_RESOURCES_H_

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "webgpu/core/device.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/object_base.h"
#include "webgpu/core/texture.h"
#include "webgpu/core/value_format.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

// An object of the device that is not an error object.
GpuErrorPtr ValidateDeviceObject(const GpuDevice* device, const GpuApiObjectBase* object);

// Objects of the core that may be error objects (made from a failed creation).
class GpuResourceObject : public GpuApiObjectBase {
 public:
  using GpuApiObjectBase::GpuApiObjectBase;
  bool is_error() const { return is_error_; }
  void MarkError() { is_error_ = true; }

 private:
  bool is_error_ = false;
};

class GpuBuffer : public GpuResourceObject {
 public:
  GpuBuffer(GpuDevice* device, uint64_t size, uint32_t usage, std::string label = {})
      : GpuResourceObject(device, std::move(label)), size_(size), usage_(usage) {}
  GpuObjectType GetType() const override { return GpuObjectType::Buffer; }
  uint64_t size() const { return size_; }
  uint32_t usage() const { return usage_; }

 private:
  uint64_t size_;
  uint32_t usage_;
};

class GpuSampler : public GpuResourceObject {
 public:
  GpuSampler(GpuDevice* device, bool filtering, bool comparison, std::string label = {})
      : GpuResourceObject(device, std::move(label)), filtering_(filtering), comparison_(comparison) {}
  GpuObjectType GetType() const override { return GpuObjectType::Sampler; }
  bool IsFiltering() const { return filtering_; }
  bool IsComparison() const { return comparison_; }

 private:
  bool filtering_;
  bool comparison_;
};

class GpuTextureView : public GpuResourceObject {
 public:
  GpuTextureView(GpuTexture* texture, uint8_t aspects, WGPUTextureViewDimension dimension, uint32_t mip_level_count,
                 std::string label = {})
      : GpuResourceObject(static_cast<GpuDevice*>(texture->device()), std::move(label)),
        texture_(texture),
        aspects_(aspects),
        dimension_(dimension),
        mip_level_count_(mip_level_count) {}
  GpuObjectType GetType() const override { return GpuObjectType::TextureView; }
  GpuTexture* texture() const { return texture_.get(); }
  uint8_t aspects() const { return aspects_; }
  WGPUTextureViewDimension dimension() const { return dimension_; }
  uint32_t mip_level_count() const { return mip_level_count_; }

 private:
  GpuRef<GpuTexture> texture_;
  uint8_t aspects_;
  WGPUTextureViewDimension dimension_;
  uint32_t mip_level_count_;
};

// Two plane views and the uniform buffer of its conversion parameters.
class GpuExternalTexture : public GpuResourceObject {
 public:
  explicit GpuExternalTexture(GpuDevice* device, std::string label = {})
      : GpuResourceObject(device, std::move(label)) {}
  GpuExternalTexture(GpuDevice* device, GpuRef<GpuTextureView> plane0, GpuRef<GpuTextureView> plane1,
                     GpuRef<GpuBuffer> params, std::string label = {})
      : GpuResourceObject(device, std::move(label)),
        plane0_(std::move(plane0)),
        plane1_(std::move(plane1)),
        params_(std::move(params)) {}
  GpuObjectType GetType() const override { return GpuObjectType::ExternalTexture; }
  GpuTextureView* plane0() const { return plane0_.get(); }
  GpuTextureView* plane1() const { return plane1_.get(); }
  GpuBuffer* params() const { return params_.get(); }

 private:
  GpuRef<GpuTextureView> plane0_;
  GpuRef<GpuTextureView> plane1_;
  GpuRef<GpuBuffer> params_;
};

// Which usages a texture-usage check counts: the client's, or the internal usage.
enum class GpuUsageValidationMode : uint32_t { Default = 0, Internal = 1 };
GpuErrorPtr ValidateCanUseAs(const GpuTexture& texture, uint32_t usage, GpuUsageValidationMode mode);

// Internal binding types a layout may hold next to the client's.
inline constexpr uint32_t kGpuInternalStorageBufferBinding = 0xFFFFFFFF;
inline constexpr uint32_t kGpuInternalSampleType = 0xFFFFFFFF;
inline constexpr uint32_t kGpuInternalStorageBufferUsage = 0x80000000;
// The most bindings a layout has after external-texture expansion.
inline constexpr uint32_t kGpuMaxBindingIndices = 186;

// The bindings an external texture expands to.
struct GpuExternalTextureSlots {
  uint32_t plane0 = 0;
  uint32_t plane1 = 0;
  uint32_t params = 0;
};
// Declared binding number -> its expansion.
using GpuExternalTextureExpansion = std::map<uint32_t, GpuExternalTextureSlots>;

// Bindings the expansion of one stage's external textures added.
struct GpuExternalStageCounts {
  uint32_t sampled_textures = 0;
  uint32_t uniform_buffers = 0;
};

// A bind group layout: binding records in binding-index order (buffers first), the binding map and
// the external-texture expansion.
class GpuBindGroupLayout : public GpuResourceObject {
 public:
  // `bindings` in binding-index order.
  GpuBindGroupLayout(GpuDevice* device, std::vector<GpuBindingInfo> bindings, GpuExternalTextureExpansion external,
                     uint32_t unexpanded_count, std::string label = {});
  GpuObjectType GetType() const override { return GpuObjectType::BindGroupLayout; }

  uint32_t unexpanded_binding_count() const { return unexpanded_count_; }
  uint32_t binding_count() const { return static_cast<uint32_t>(bindings_.size()); }
  // Binding number -> binding index.
  const std::map<uint32_t, uint32_t>& binding_map() const { return binding_map_; }
  // Binding numbers declared as external textures, with their expansion.
  const GpuExternalTextureExpansion& external_textures() const { return external_; }
  uint32_t buffer_binding_count() const { return buffer_count_; }
  // Indexed by stage bit position (vertex, fragment, compute).
  std::array<GpuExternalStageCounts, 3>& external_stage_counts() { return external_counts_; }
  const std::array<GpuExternalStageCounts, 3>& external_stage_counts() const { return external_counts_; }
  // The pipeline an automatic layout was made for (0: an explicit layout).
  uint64_t compatibility_token() const { return token_; }
  void set_compatibility_token(uint64_t token) { token_ = token; }
  const GpuBindingInfo& info(uint32_t index) const { return bindings_[index]; }
  // The bindings in binding order, for messages.
  std::string EntriesToString() const;

 private:
  std::vector<GpuBindingInfo> bindings_;
  std::map<uint32_t, uint32_t> binding_map_;
  GpuExternalTextureExpansion external_;
  uint32_t unexpanded_count_;
  uint32_t buffer_count_ = 0;
  std::array<GpuExternalStageCounts, 3> external_counts_{};
  uint64_t token_ = 0;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_BINDING_RESOURCES_H_
