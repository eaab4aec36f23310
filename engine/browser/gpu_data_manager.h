// What the browser knows of the GPU: whether pages may use it, the status of each GPU feature and
// the switches the application flips before start-up. No GPU process runs in this build, so GPU
// access is refused with a reason and every feature reports its software or unavailable state.
// Made on first use; main thread only.
#ifndef BRONTILE_ENGINE_BROWSER_GPU_DATA_MANAGER_H_
#define BRONTILE_ENGINE_BROWSER_GPU_DATA_MANAGER_H_

#include <map>
#include <string>

namespace engine {

class GpuDataManager {
 public:
  static GpuDataManager* GetInstance();
  // Whether GetInstance has made the manager.
  static bool Initialized();

  // False, with the reason, when pages may not use the GPU.
  bool GpuAccessAllowed(std::string* reason) const;
  // Feature name -> status text ("enabled", "disabled_software", "unavailable_off", ...).
  std::map<std::string, std::string> GetFeatureStatus() const;

  void DisableHardwareAcceleration() { hardware_acceleration_disabled_ = true; }
  bool hardware_acceleration_disabled() const { return hardware_acceleration_disabled_; }
  void DisableDomainBlockingFor3DAPIs() { domain_blocking_enabled_ = false; }
  bool domain_blocking_enabled() const { return domain_blocking_enabled_; }

 private:
  GpuDataManager() = default;
  bool hardware_acceleration_disabled_ = false;
  bool domain_blocking_enabled_ = true;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_GPU_DATA_MANAGER_H_
