// What the browser knows of the GPU: whether pages may use it, the status of each GPU feature, the
// machine's GPU information and the switches the application flips before start-up. No GPU
// process runs in this build, so GPU access is refused with a reason and every feature reports
// its software or unavailable state; the complete information is gathered on a worker instead.
// Made on first use; main thread only.
#ifndef BRONTILE_ENGINE_BROWSER_GPU_DATA_MANAGER_H_
#define BRONTILE_ENGINE_BROWSER_GPU_DATA_MANAGER_H_

#include <map>
#include <string>
#include <vector>

#include "gpu/config/gpu_info.h"

namespace engine {

// Told of the manager's GPU information.
class GpuDataObserver {
 public:
  virtual ~GpuDataObserver() = default;
  // The information changed.
  virtual void OnGpuInfoUpdate() {}
  // A complete collection ended (`complete`: it gathered everything it could).
  virtual void OnGpuCollectionEnded(bool complete) {}
};

class GpuDataManager {
 public:
  static GpuDataManager* GetInstance();
  // Whether GetInstance has made the manager.
  static bool Initialized();

  // False, with the reason, when pages may not use the GPU.
  bool GpuAccessAllowed(std::string* reason) const;
  // Feature name -> status text ("enabled", "disabled_software", "unavailable_off", ...).
  std::map<std::string, std::string> GetFeatureStatus() const;

  // Whether GPU information may be gathered: false, with the reason, once hardware acceleration
  // is off.
  bool GpuInfoAllowed(std::string* reason) const;

  void AddObserver(GpuDataObserver* observer);
  void RemoveObserver(GpuDataObserver* observer);

  // Whether the basic part (the adapters) is known; it is collected on first use.
  bool IsEssentialGpuInfoAvailable();
  // The information as it stands: the adapters, and after a complete collection the display
  // stack's too (its diagnostics tree is then not empty).
  const gpu::GpuInfoRecord& GetGpuInfo();
  // Starts a complete collection on a worker unless one runs or has ended (`flags` and
  // `delayed` as the callers give them). There is no GPU process here: the finished collection is
  // its update, and the observers hear of it on this thread.
  void RequestCompleteGpuInfoIfNeeded(uint32_t flags, bool delayed);

  void DisableHardwareAcceleration() { hardware_acceleration_disabled_ = true; }
  bool hardware_acceleration_disabled() const { return hardware_acceleration_disabled_; }
  void DisableDomainBlockingFor3DAPIs() { domain_blocking_enabled_ = false; }
  bool domain_blocking_enabled() const { return domain_blocking_enabled_; }

 private:
  GpuDataManager() = default;
  void OnCompleteCollection(gpu::GpuInfoRecord record);

  bool hardware_acceleration_disabled_ = false;
  bool basic_collected_ = false;
  bool collecting_ = false;
  gpu::GpuInfoRecord info_;
  std::vector<GpuDataObserver*> observers_;
  bool domain_blocking_enabled_ = true;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_GPU_DATA_MANAGER_H_
