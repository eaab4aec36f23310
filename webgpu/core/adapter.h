// Physical devices and adapters: an adapter is the client's handle on one physical device, with the
// toggles and limit tier it was requested with. Adapters are offered preferred first.
#ifndef BRONTILE_WEBGPU_CORE_ADAPTER_H_
#define BRONTILE_WEBGPU_CORE_ADAPTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "webgpu/core/device.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/object_base.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

class GpuInstance;

// What a back end reports of one physical device.
struct GpuPhysicalDeviceInfo {
  uint32_t vendor_id = 0;
  std::string vendor_name;
  std::string architecture_name;
  uint32_t device_id = 0;
  std::string name;
  std::string driver_description;
};

class GpuPhysicalDevice : public GpuRefCounted {
 public:
  GpuPhysicalDevice(GpuInstance* instance, WGPUBackendType backend, WGPUAdapterType type)
      : instance_(instance), backend_(backend), type_(type) {}

  GpuInstance* instance() const { return instance_; }
  WGPUBackendType backend_type() const { return backend_; }
  WGPUAdapterType adapter_type() const { return type_; }
  GpuLimits& limits() { return limits_; }
  const GpuLimits& limits() const { return limits_; }
  GpuSubgroupSizeLimits& subgroup_sizes() { return subgroup_sizes_; }
  std::vector<WGPUFeatureName>& features() { return features_; }
  const std::vector<WGPUFeatureName>& features() const { return features_; }
  GpuPhysicalDeviceInfo& info() { return info_; }
  const GpuPhysicalDeviceInfo& info() const { return info_; }

  // Makes the back end's device for `adapter`; the caller initialises nothing further.
  virtual GpuErrorPtr CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor, GpuRef<GpuDevice>& out);

 private:
  GpuInstance* instance_;
  WGPUBackendType backend_;
  WGPUAdapterType type_;
  GpuLimits limits_;
  GpuSubgroupSizeLimits subgroup_sizes_;
  GpuPhysicalDeviceInfo info_;
  std::vector<WGPUFeatureName> features_;
};

class GpuAdapter : public GpuRefCounted {
 public:
  // Holds its instance (when the physical device has one): adapters and their devices keep it alive.
  GpuAdapter(GpuPhysicalDevice* physical_device, bool core_feature_level, GpuToggleSet toggles,
             WGPUPowerPreference power_preference);

  GpuPhysicalDevice* physical_device() const { return physical_device_.get(); }
  GpuInstance* instance() const { return physical_device_ ? physical_device_->instance() : nullptr; }
  bool core_feature_level() const { return core_feature_level_; }
  const GpuToggleSet& toggles() const { return toggles_; }
  WGPUPowerPreference power_preference() const { return power_preference_; }
  bool tiered_limits() const { return tiered_limits_; }
  void set_tiered_limits(bool on) { tiered_limits_ = on; }

  // Creates and initialises a device of this adapter, its features, toggles and limits given.
  GpuErrorPtr CreateDevice(const GpuDeviceDescriptor& descriptor, GpuRef<GpuDevice>& out);

 private:
  GpuRef<GpuPhysicalDevice> physical_device_;
  bool core_feature_level_;
  GpuToggleSet toggles_;
  WGPUPowerPreference power_preference_;
  bool tiered_limits_ = false;
  GpuRef<GpuInstance> instance_;

 protected:
  ~GpuAdapter() override;
};

// 0 for the GPU type the preference favours (discrete for high performance, integrated otherwise),
// 1 for the other GPU type, 2 for CPU adapters, 3 for any other type.
uint8_t GpuAdapterTypePriority(WGPUAdapterType type, bool high_performance);
// 0 (most preferred) to 6.
uint32_t GpuBackendPriority(WGPUBackendType backend);
// Adapter type first, then back end.
bool AdapterOrderBefore(const GpuAdapter& a, const GpuAdapter& b, bool high_performance);
void SortGpuAdapters(std::vector<GpuRef<GpuAdapter>>& adapters, WGPUPowerPreference preference);

// Limits rounded down to the tier they fall in, so that adapters of one tier look alike.
GpuLimits ApplyLimitTiers(const GpuLimits& limits);

// The adapter twin of GetDeviceLimits: the physical device's limits (tiered when the adapter asks),
// subgroup sizes only with toggle 26; an unknown chained record is a validation error for the
// instance and nothing is written.
bool GetAdapterLimits(GpuAdapter& adapter, GpuSupportedLimits& out);

// Calls the request callback: status 1 with the formatted error, else status 0 with the adapter
// (the reference goes to the callback) or 2 with none; no message unless there was an error.
void DeliverAdapterRequest(GpuErrorPtr error, GpuRef<GpuAdapter> adapter, WGPURequestAdapterCallback callback,
                           void* userdata);

enum GpuAdapterCheck : int32_t {
  kCheckAdapterLimitsChain = 2201,
  kCheckAdapterCreateDevice = 2202,
  kCheckAdapterInitDevice = 2203,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_ADAPTER_H_
