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

// What a view selects of its texture.
struct GpuTextureViewInfo {
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;  // Undefined: the texture's format
  WGPUTextureViewDimension dimension = WGPUTextureViewDimension_2D;
  uint8_t aspects = 0;  // 0: every aspect of the format
  uint32_t base_mip_level = 0;
  uint32_t mip_level_count = 1;
  uint32_t base_array_layer = 0;
  uint32_t array_layer_count = 1;
};

class GpuTextureView : public GpuResourceObject {
 public:
  GpuTextureView(GpuTexture* texture, const GpuTextureViewInfo& info, std::string label = {});
  // A view of the texture's format from level 0 and layer 0: all its layers for array and cube
  // dimensions, one otherwise.
  GpuTextureView(GpuTexture* texture, uint8_t aspects, WGPUTextureViewDimension dimension, uint32_t mip_level_count,
                 std::string label = {});
  GpuObjectType GetType() const override { return GpuObjectType::TextureView; }
  GpuTexture* texture() const { return texture_.get(); }
  uint8_t aspects() const { return aspects_; }
  WGPUTextureViewDimension dimension() const { return dimension_; }
  WGPUTextureFormat format_code() const { return format_; }
  const GpuFormatRecord& format() const;
  uint32_t base_mip_level() const { return base_mip_level_; }
  uint32_t mip_level_count() const { return mip_level_count_; }
  uint32_t base_array_layer() const { return base_array_layer_; }
  uint32_t array_layer_count() const { return array_layer_count_; }
  // The size of the view's first mip level (depth: of a 3D texture's level, else its layers).
  WGPUExtent3D MipSize() const;

 private:
  GpuRef<GpuTexture> texture_;
  uint8_t aspects_;
  WGPUTextureViewDimension dimension_;
  WGPUTextureFormat format_;
  uint32_t base_mip_level_;
  uint32_t mip_level_count_;
  uint32_t base_array_layer_;
  uint32_t array_layer_count_;
};

class GpuQuerySet : public GpuResourceObject {
 public:
  GpuQuerySet(GpuDevice* device, WGPUQueryType type, uint32_t count, std::string label = {})
      : GpuResourceObject(device, std::move(label)), type_(type), count_(count) {}
  GpuObjectType GetType() const override { return GpuObjectType::QuerySet; }
  WGPUQueryType query_type() const { return type_; }
  uint32_t count() const { return count_; }

 private:
  WGPUQueryType type_;
  uint32_t count_;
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

// Bindings of a layout by resource type: per stage (vertex, fragment, compute) and the dynamic
// offsets of the whole layout.
struct GpuPerStageBindingCounts {
  uint32_t sampled_textures = 0;
  uint32_t samplers = 0;
  uint32_t storage_buffers = 0;
  uint32_t storage_textures = 0;
  uint32_t uniform_buffers = 0;
};
struct GpuBindingCounts {
  uint32_t total = 0;
  uint32_t dynamic_uniform_buffers = 0;
  uint32_t dynamic_storage_buffers = 0;
  std::array<GpuPerStageBindingCounts, 3> per_stage{};
};
GpuBindingCounts CountBindings(const std::vector<GpuBindingInfo>& bindings);
void AccumulateBindingCounts(GpuBindingCounts& into, const GpuBindingCounts& counts);

enum GpuBindingCountCheck : int32_t {
  kCheckBindingCountDynamicUniform = 451,
  kCheckBindingCountDynamicStorage = 452,
  kCheckBindingCountSampledTextures = 453,
  kCheckBindingCountSamplers = 454,
  kCheckBindingCountStorageBuffers = 455,
  kCheckBindingCountStorageTextures = 456,
  kCheckBindingCountUniformBuffers = 457,
};
// Each count within the device's limit.
GpuErrorPtr CheckBindingCounts(const GpuDevice& device, const GpuBindingCounts& counts);

// A bind group layout: binding records in binding-index order (buffers first), the binding map and
// the external-texture expansion.
class GpuBindGroupLayout : public GpuResourceObject {
 public:
  // `bindings` in binding-index order.
  GpuBindGroupLayout(GpuDevice* device, std::vector<GpuBindingInfo> bindings, GpuExternalTextureExpansion external,
                     uint32_t unexpanded_count, std::string label = {});
  // Leaves the device's cache when it is in it.
  ~GpuBindGroupLayout() override;
  GpuObjectType GetType() const override { return GpuObjectType::BindGroupLayout; }

  // The device's cache: the bindings and the compatibility token make the content (the label and
  // the expansion map do not).
  size_t ContentHash() const;
  bool ContentEquals(const GpuBindGroupLayout& other) const;
  bool cached() const { return cached_; }
  void set_cached() { cached_ = true; }

  uint32_t unexpanded_binding_count() const { return unexpanded_count_; }
  uint32_t binding_count() const { return static_cast<uint32_t>(bindings_.size()); }
  // Binding number -> binding index.
  const std::map<uint32_t, uint32_t>& binding_map() const { return binding_map_; }
  // Binding numbers declared as external textures, with their expansion.
  const GpuExternalTextureExpansion& external_textures() const { return external_; }
  uint32_t buffer_binding_count() const { return buffer_count_; }
  const GpuBindingCounts& binding_counts() const { return counts_; }
  // Indexed by stage bit position (vertex, fragment, compute).
  std::array<GpuExternalStageCounts, 3>& external_stage_counts() { return external_counts_; }
  const std::array<GpuExternalStageCounts, 3>& external_stage_counts() const { return external_counts_; }
  // The pipeline an automatic layout was made for (0: an explicit layout).
  uint64_t compatibility_token() const { return token_; }
  // Before the layout joins the device's cache (the token is part of its content).
  void set_compatibility_token(uint64_t token) {
    CHECK(!cached_);
    token_ = token;
  }
  const GpuBindingInfo& info(uint32_t index) const { return bindings_[index]; }
  // The bindings in binding order, for messages.
  std::string EntriesToString() const;

 private:
  std::vector<GpuBindingInfo> bindings_;
  std::map<uint32_t, uint32_t> binding_map_;
  GpuExternalTextureExpansion external_;
  uint32_t unexpanded_count_;
  uint32_t buffer_count_ = 0;
  GpuBindingCounts counts_;
  std::array<GpuExternalStageCounts, 3> external_counts_{};
  uint64_t token_ = 0;
  bool cached_ = false;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_BINDING_RESOURCES_H_
