/*
 * Sets up a WebGPU instance, answers adapter requests and runs pending events.
 * InitializeGpuInstance must come first, as it creates the callback queue and fills the search
 * paths. A request passes from RequestGpuAdapter through EnumerateGpuAdapters to
 * GetOrConnectGpuBackend, which runs the process-wide connect routines and caches their
 * connections in the instance. Event processing starts at the instance and reaches each live
 * registered device. devices_mutex_ guards the device set alone; the connections and the routine
 * list take no lock here.
 */
#include "webgpu/core/instance.h"

#include <algorithm>
#include <utility>

#include "base/native_library.h"
#include "base/path_service.h"
#include "webgpu/core/toggles.h"

namespace webgpu {
namespace {

// A function-local static is built on the first call, so a routine can register during static
// initialisation whatever the order of the libraries.
std::vector<GpuBackendConnectRoutine>& ConnectRoutines() {
  static std::vector<GpuBackendConnectRoutine> routines;
  return routines;
}

class DefaultGpuPlatform : public GpuPlatform {};

// Gives the first record of the type, or null for an empty chain or no match. Callers cast the
// result to the full record, which relies on the chain header being its first member.
const WGPUChainedStruct* FindChained(const WGPUChainedStruct* chain, uint32_t type) {
  for (; chain; chain = chain->next)
    if (static_cast<uint32_t>(chain->sType) == type) return chain;
  return nullptr;
}

}  // namespace

// Disabled names are applied second, which is what makes them win: a toggle in both lists is set,
// then reset. The result holds enabled toggles only, so a disabled one looks the same as one that
// was not named.
GpuToggleSet GpuToggleSetFromDescriptor(const WGPUTogglesDescriptor* toggles) {
  GpuToggleSet set;
  if (!toggles) return set;
  ToggleRegistry& registry = GetToggleRegistry();
  for (size_t i = 0; i < toggles->enabledToggleCount; ++i) {
    int32_t number = registry.ToggleNumberForName(toggles->enabledToggles[i]);
    // Keeps a number without a bit in the set from being used as an index.
    if (number >= 0 && number < kGpuToggleSetSize && number < kGpuToggleCount) set.set(number);
  }
  for (size_t i = 0; i < toggles->disabledToggleCount; ++i) {
    int32_t number = registry.ToggleNumberForName(toggles->disabledToggles[i]);
    if (number >= 0 && number < kGpuToggleSetSize && number < kGpuToggleCount) set.reset(number);
  }
  return set;
}

void RegisterGpuBackendConnectRoutine(GpuBackendConnectRoutine routine) {
  // A routine listed twice would run twice in each connection attempt.
  for (GpuBackendConnectRoutine known : ConnectRoutines())
    if (known == routine) return;
  ConnectRoutines().push_back(routine);
}

// Does nothing for an unknown routine. Connections the routine has already made stay with their
// instances.
void UnregisterGpuBackendConnectRoutine(GpuBackendConnectRoutine routine) {
  std::erase(ConnectRoutines(), routine);
}

// The event manager exists from construction because event_manager() dereferences it unchecked.
// The callback queue stays null until InitializeGpuInstance, so callback_queue() must not be
// called earlier.
GpuInstance::GpuInstance() : event_manager_(std::make_unique<GpuEventManager>(false, 0)) {}

bool GpuInstance::ConsumedError(GpuErrorPtr error) { return ConsumeAndLogGpuErrorOnce(logged_errors_, error); }

void GpuInstance::AddDevice(GpuDevice* device) {
  std::lock_guard lock(devices_mutex_);
  devices_.insert(device);
}

void GpuInstance::RemoveDevice(GpuDevice* device) {
  std::lock_guard lock(devices_mutex_);
  devices_.erase(device);
}

size_t GpuInstance::DeviceCount() {
  std::lock_guard lock(devices_mutex_);
  return devices_.size();
}

void GpuInstance::TickDevice(GpuDevice& device) {
  if (device.callback_queue()) device.callback_queue()->RunPendingTasks();
}

std::string GpuInstallDriverDirectory() {
  std::optional<base::FilePath> directory = base::PathService::Get(base::DIR_EXE);
  return directory ? directory->value() : std::string();
}

// Appends to the search paths without clearing them, so it is meant to run once per instance.
GpuErrorPtr InitializeGpuInstance(GpuInstance& instance, const WGPUInstanceDescriptor* descriptor) {
  const WGPUChainedStruct* chain = descriptor ? descriptor->nextInChain : nullptr;
  // The whole chain is checked before any member changes, so a rejected descriptor leaves the
  // instance as it was.
  for (const WGPUChainedStruct* record = chain; record; record = record->next) {
    uint32_t type = static_cast<uint32_t>(record->sType);
    if (type != WGPUSType_InstanceRuntimeOptions && type != kGpuSTypeToggles) {
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Unsupported sType (%u) in the instance descriptor's chain.", type),
                       kCheckInstanceChain);
    }
  }
  const auto* runtime = reinterpret_cast<const WGPUInstanceRuntimeOptions*>(
      FindChained(chain, WGPUSType_InstanceRuntimeOptions));
  if (runtime) {
    for (uint32_t i = 0; i < runtime->additionalRuntimeSearchPathsCount; ++i) {
      const char* path = runtime->additionalRuntimeSearchPaths ? runtime->additionalRuntimeSearchPaths[i] : nullptr;
      // Only absolute directories: a relative one would depend on the working directory.
      if (!path || path[0] != '/') {
        LOG(WARNING) << "WebGPU: skipping the driver search path \"" << (path ? path : "") << "\": not absolute";
        continue;
      }
      instance.search_paths_.emplace_back(path);
    }
  }
  std::string install = GpuInstallDriverDirectory();
  if (!install.empty() && std::find(instance.search_paths_.begin(), instance.search_paths_.end(), install) ==
                              instance.search_paths_.end())
    instance.search_paths_.push_back(install);
  // Must stay last, because FindGpuDriverLibrary stops at the empty entry. With "/opt/gpu" from
  // the client and "/usr/app" as the install directory, the list is "/opt/gpu", "/usr/app", "".
  instance.search_paths_.emplace_back();
  instance.callback_queue_ = std::make_shared<GpuCallbackQueue>();
  instance.default_platform_ = std::make_unique<DefaultGpuPlatform>();
  // The client's platform is held as a raw pointer and has to outlive the instance. When a runtime
  // options record is present its pointer is taken as given, null included.
  instance.platform_ = runtime ? static_cast<GpuPlatform*>(runtime->platform) : instance.default_platform_.get();
  instance.event_manager_ = std::make_unique<GpuEventManager>(false, 0);
  return nullptr;
}

std::string FindGpuDriverLibrary(const GpuInstance& instance, const std::string& file_name) {
  // A slash would let the name pick its own directory instead of the search paths.
  if (file_name.empty() || file_name.find('/') != std::string::npos) return std::string();
  for (const std::string& directory : instance.runtime_search_paths()) {
    if (directory.empty()) return file_name;
    std::string joined = directory;
    if (joined.back() != '/') joined += '/';
    joined += file_name;
    if (base::IsTrustedLibraryPath(joined)) return joined;
  }
  return std::string();
}

// Runs all routines, since a routine's type is known only from the connection it returns. If
// routines report types 5 and 6 and 5 is requested, both connections are stored but only 5 counts
// as attempted; a later request for 6 runs the routines again, drops the new 5 and replaces the
// stored 6.
GpuBackendConnection* GetOrConnectGpuBackend(GpuInstance& instance, WGPUBackendType type) {
  uint32_t index = static_cast<uint32_t>(type);
  CHECK(index < kGpuBackendTypeCount);
  if (instance.attempted_.test(index)) return instance.connections_[index].get();
  for (GpuBackendConnectRoutine routine : ConnectRoutines()) {
    std::unique_ptr<GpuBackendConnection> connection = routine(&instance);
    if (!connection) continue;
    uint32_t reported = static_cast<uint32_t>(connection->type());
    CHECK(reported < kGpuBackendTypeCount);
    // The connection of an attempted type may already be in a caller's hands as a raw pointer,
    // which a replacement would leave dangling.
    if (reported != index && instance.attempted_.test(reported)) continue;  // keep a connection in use
    instance.connections_[reported] = std::move(connection);
  }
  // Set even when nothing connected, so an unavailable back end keeps giving null without another
  // attempt.
  instance.attempted_.set(index);
  return instance.connections_[index].get();
}

std::vector<GpuRef<GpuAdapter>> EnumerateGpuAdapters(GpuInstance& instance, const WGPURequestAdapterOptions* options) {
  static const WGPURequestAdapterOptions kZeroOptions{};
  if (!options) options = &kZeroOptions;
  const auto* toggles = reinterpret_cast<const WGPUTogglesDescriptor*>(FindChained(options->nextInChain, kGpuSTypeToggles));
  const bool core_feature_level = options->compatibilityMode == 0;
  const GpuToggleSet toggle_set = GpuToggleSetFromDescriptor(toggles);
  std::vector<GpuRef<GpuAdapter>> adapters;
  // Starts at 1 because 0 is the undefined type, which in the options means no restriction.
  for (uint32_t type = 1; type < kGpuBackendTypeCount; ++type) {
    if (options->backendType != WGPUBackendType_Undefined && options->backendType != static_cast<WGPUBackendType>(type))
      continue;
    GpuBackendConnection* connection = GetOrConnectGpuBackend(instance, static_cast<WGPUBackendType>(type));
    if (!connection) continue;
    for (GpuRef<GpuPhysicalDevice>& physical : connection->DiscoverPhysicalDevices(*options)) {
      adapters.push_back(GpuRef<GpuAdapter>::Adopt(
          new GpuAdapter(physical.get(), core_feature_level, toggle_set, options->powerPreference)));
    }
  }
  return adapters;
}

void ProcessGpuInstanceEvents(GpuInstance& instance) {
  std::vector<GpuRef<GpuDevice>> devices;
  {
    // TryAddRef fails for a device whose last reference is gone but which has not yet left the
    // set. Holding the lock makes RemoveDevice wait, so the raw pointers stay usable during the
    // walk.
    std::lock_guard lock(instance.devices_mutex_);
    for (GpuDevice* device : instance.devices_)
      if (device->TryAddRef()) devices.push_back(GpuRef<GpuDevice>::Adopt(device));
  }
  // Ticks run without the lock because callbacks may create or release devices, and AddDevice and
  // RemoveDevice take the same non-recursive mutex. Dropping the references afterwards can destroy
  // a device, which needs the lock free as well.
  for (GpuRef<GpuDevice>& device : devices) instance.TickDevice(*device);
  devices.clear();
  if (instance.callback_queue_) instance.callback_queue_->RunPendingTasks();
  ProcessGpuEvents(*instance.event_manager_);
}

void RequestGpuAdapter(GpuInstance& instance, const WGPURequestAdapterOptions* options,
                       WGPURequestAdapterCallback callback, void* userdata) {
  std::vector<GpuRef<GpuAdapter>> adapters = EnumerateGpuAdapters(instance, options);
  SortGpuAdapters(adapters, options ? options->powerPreference : WGPUPowerPreference_Undefined);
  // Only the front adapter after sorting is handed over; the others are released with the vector.
  DeliverAdapterRequest(nullptr, adapters.empty() ? GpuRef<GpuAdapter>() : std::move(adapters.front()), callback,
                        userdata);
}

}  // namespace webgpu
