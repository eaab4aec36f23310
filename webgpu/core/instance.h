// The root object of the WebGPU implementation: the client's settings, the driver search paths, the
// back-end connections, the event manager, the callback queue of instance-wide results and the
// devices made from its adapters.
#ifndef BRONTILE_WEBGPU_CORE_INSTANCE_H_
#define BRONTILE_WEBGPU_CORE_INSTANCE_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "webgpu/core/adapter.h"
#include "webgpu/core/callback_queue.h"
#include "webgpu/core/event_manager.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

inline constexpr uint32_t kGpuBackendTypeCount = 9;

// A back end as the instance sees it.
class GpuBackendConnection {
 public:
  GpuBackendConnection(GpuInstance* instance, WGPUBackendType type) : instance_(instance), type_(type) {}
  virtual ~GpuBackendConnection() = default;
  GpuInstance* instance() const { return instance_; }
  WGPUBackendType type() const { return type_; }
  virtual std::vector<GpuRef<GpuPhysicalDevice>> DiscoverPhysicalDevices(const WGPURequestAdapterOptions& options) = 0;

 private:
  GpuInstance* instance_;
  WGPUBackendType type_;
};

// A back end's connect routine: a connection, or null when the back end is unavailable here.
using GpuBackendConnectRoutine = std::unique_ptr<GpuBackendConnection> (*)(GpuInstance* instance);
// Adds a connect routine to the ones every instance tries (back ends register from their own
// library's setup function). Not thread-safe against instances connecting.
void RegisterGpuBackendConnectRoutine(GpuBackendConnectRoutine routine);
void UnregisterGpuBackendConnectRoutine(GpuBackendConnectRoutine routine);

// The embedder's platform services.
class GpuPlatform {
 public:
  virtual ~GpuPlatform() = default;
};

// Device ticks run from ProcessGpuInstanceEvents.
class GpuTickable {
 public:
  virtual void Tick() {}
};

class GpuInstance : public GpuRefCounted {
 public:
  GpuInstance();

  GpuLoggedErrorTexts& logged_errors() { return logged_errors_; }
  const std::vector<std::string>& runtime_search_paths() const { return search_paths_; }
  GpuPlatform* platform() const { return platform_; }
  GpuEventManager& event_manager() { return *event_manager_; }
  GpuCallbackQueue& callback_queue() { return *callback_queue_; }

  // Logs an error once by its text; true when there was one.
  bool ConsumedError(GpuErrorPtr error);

  // Devices register on initialisation and leave on destruction; the set holds them weakly.
  void AddDevice(GpuDevice* device);
  void RemoveDevice(GpuDevice* device);
  size_t DeviceCount();

  // Called on each live device by ProcessGpuInstanceEvents. Default: runs its callback queue.
  virtual void TickDevice(GpuDevice& device);

 protected:
  ~GpuInstance() override = default;

 private:
  friend GpuErrorPtr InitializeGpuInstance(GpuInstance& instance, const WGPUInstanceDescriptor* descriptor);
  friend GpuBackendConnection* GetOrConnectGpuBackend(GpuInstance& instance, WGPUBackendType type);
  friend void ProcessGpuInstanceEvents(GpuInstance& instance);

  GpuLoggedErrorTexts logged_errors_;
  std::vector<std::string> search_paths_;
  std::array<std::unique_ptr<GpuBackendConnection>, kGpuBackendTypeCount> connections_;
  std::bitset<kGpuBackendTypeCount> attempted_;
  std::unique_ptr<GpuPlatform> default_platform_;
  GpuPlatform* platform_ = nullptr;
  std::shared_ptr<GpuCallbackQueue> callback_queue_;
  std::unique_ptr<GpuEventManager> event_manager_;
  std::mutex devices_mutex_;
  std::set<GpuDevice*> devices_;
};

// The directory the driver libraries of this installation live in (next to the executable), or
// empty.
std::string GpuInstallDriverDirectory();

// Reads the descriptor's chain (types 1004 and 1008 only): the embedder's search paths (absolute,
// trusted, ending in a separator; others are skipped), then the install directory, then "" (the
// system's own search); the platform object; the event manager.
GpuErrorPtr InitializeGpuInstance(GpuInstance& instance, const WGPUInstanceDescriptor* descriptor);
// Every connectable back end's physical devices (or only those of options->backendType when it is
// set), each wrapped in an adapter with the request's toggles and power preference.
std::vector<GpuRef<GpuAdapter>> EnumerateGpuAdapters(GpuInstance& instance, const WGPURequestAdapterOptions* options);
// The connection of `type`, connecting on first use only.
GpuBackendConnection* GetOrConnectGpuBackend(GpuInstance& instance, WGPUBackendType type);
// Ticks every registered device (holding a reference during the tick), runs the instance's
// callback queue, then processes the event manager's events.
void ProcessGpuInstanceEvents(GpuInstance& instance);
// The first search path under which `file_name` (joined with a separator) is a trusted library
// file; the bare file name for the "" entry (the system's own search); empty when none fits.
std::string FindGpuDriverLibrary(const GpuInstance& instance, const std::string& file_name);
// Enumerates, orders by preference and delivers the first adapter (status 2 when there is none).
void RequestGpuAdapter(GpuInstance& instance, const WGPURequestAdapterOptions* options,
                       WGPURequestAdapterCallback callback, void* userdata);

inline constexpr uint32_t kGpuSTypeToggles = 1008;
// The toggles a toggles record names (unknown names are ignored; disabled wins).
GpuToggleSet GpuToggleSetFromDescriptor(const WGPUTogglesDescriptor* toggles);

enum GpuInstanceCheck : int32_t {
  kCheckInstanceChain = 2301,
  kCheckInstanceEvents = 2302,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_INSTANCE_H_
