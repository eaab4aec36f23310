// The objects a bind group refers to, as far as the core's validation reads them: buffers,
// texture views, samplers and external textures, and the bind group layout's binding records.
#ifndef BRONTILE_WEBGPU_CORE_BINDING_RESOURCES_H_
#define BRONTILE_WEBGPU_CORE_BINDING_RESOURCES_H_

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

class GpuExternalTexture : public GpuResourceObject {
 public:
  explicit GpuExternalTexture(GpuDevice* device, std::string label = {})
      : GpuResourceObject(device, std::move(label)) {}
  GpuObjectType GetType() const override { return GpuObjectType::ExternalTexture; }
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

// What bind group validation reads of a layout.
class GpuBindGroupLayout : public GpuResourceObject {
 public:
  GpuBindGroupLayout(GpuDevice* device, std::vector<GpuBindingInfo> bindings, std::set<uint32_t> external,
                     uint32_t unexpanded_count, std::string label = {});
  GpuObjectType GetType() const override { return GpuObjectType::BindGroupLayout; }

  uint32_t unexpanded_binding_count() const { return unexpanded_count_; }
  uint32_t binding_count() const { return static_cast<uint32_t>(bindings_.size()); }
  // Binding number -> binding index.
  const std::map<uint32_t, uint32_t>& binding_map() const { return binding_map_; }
  // Binding numbers declared as external textures.
  const std::set<uint32_t>& external_textures() const { return external_; }
  const GpuBindingInfo& info(uint32_t index) const { return bindings_[index]; }
  // The bindings in binding order, for messages.
  std::string EntriesToString() const;

 private:
  std::vector<GpuBindingInfo> bindings_;
  std::map<uint32_t, uint32_t> binding_map_;
  std::set<uint32_t> external_;
  uint32_t unexpanded_count_;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_BINDING_RESOURCES_H_
