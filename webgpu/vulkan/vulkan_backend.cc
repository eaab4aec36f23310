/*
 * Offers the Vulkan adapters to the core as physical devices. Registration hands over a connect
 * routine, which builds a connection from the instance's search paths; discovery then wraps each
 * adapter once, remembers the result by the adapter's address and returns the usable ones.
 */
#include "webgpu/vulkan/vulkan_backend.h"

#include <utility>

namespace webgpu {
namespace {

VulkanInstanceOptions OptionsOf(GpuInstance* instance) {
  VulkanInstanceOptions options;
  // Without an instance the default options stand; a list left empty is then given one entry.
  if (instance) options.search_paths = instance->runtime_search_paths();
  if (options.search_paths.empty()) options.search_paths = {""};
  return options;
}

std::unique_ptr<GpuBackendConnection> ConnectVulkanBackend(GpuInstance* instance) {
  return std::make_unique<VulkanGpuBackendConnection>(instance, OptionsOf(instance));
}

}  // namespace

VulkanGpuBackendConnection::VulkanGpuBackendConnection(GpuInstance* instance, VulkanInstanceOptions options)
    : GpuBackendConnection(instance, WGPUBackendType_Vulkan), vulkan_(std::move(options)) {}

std::vector<GpuRef<GpuPhysicalDevice>> VulkanGpuBackendConnection::DiscoverPhysicalDevices(
    const WGPURequestAdapterOptions& options) {
  std::vector<GpuRef<GpuPhysicalDevice>> result;
  for (const std::shared_ptr<VulkanAdapter>& adapter :
       vulkan_.DiscoverVulkanAdapters(options.forceFallbackAdapter != 0)) {
    auto it = physical_devices_.find(adapter.get());
    if (it == physical_devices_.end()) {
      VulkanDriverKind kind = VulkanDriverKind::System;
      // The adapter does not say which driver it came from, so its handle is looked for among the
      // devices of each Vulkan instance.
      for (VulkanDriverKind k : {VulkanDriverKind::System, VulkanDriverKind::Lavapipe}) {
        auto state = vulkan_.instance(k);
        if (!state) continue;
        for (VkPhysicalDevice physical : state->physical_devices)
          if (physical == adapter->physical_device) kind = k;
      }
      GpuRef<VulkanPhysicalDevice> physical;
      GpuErrorPtr error = CreateVulkanPhysicalDevice(instance(), vulkan_.instance(kind), adapter, physical);
      if (error) {
        if (instance())
          instance()->ConsumedError(std::move(error));
        else
          ConsumeAndLogGpuError(error);
        // The null entry records the failure, so later discoveries neither retry nor report this
        // adapter again.
        physical_devices_.emplace(adapter.get(), nullptr);
        continue;
      }
      it = physical_devices_.emplace(adapter.get(), GpuRef<GpuPhysicalDevice>(physical.get())).first;
    }
    if (it->second) result.push_back(it->second);
  }
  return result;
}

void RegisterVulkanBackend() { RegisterGpuBackendConnectRoutine(&ConnectVulkanBackend); }

}  // namespace webgpu
