/*
 * Keeps one process-wide set of pipe hosts and picks the manager that serves each new pipe.
 * Binding a pipe creates a host that the set owns; when the pipe closes, the host's callback posts
 * a task that erases it.
 */
#include "engine/browser/device/device_service.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/task/task_runner.h"
#include "engine/browser/device/hidraw_devices.h"

namespace engine {
namespace {

struct DeviceService {
  std::unique_ptr<HidrawDeviceManager> hidraw;
  DeviceManager* replacement = nullptr;
  std::vector<std::unique_ptr<DeviceManagerHost>> hosts;
};

DeviceService& Service() {
  // Allocated once and never deleted, so no destructor runs at process exit.
  static auto* service = new DeviceService();
  return *service;
}

DeviceManager* CurrentManager() {
  DeviceService& service = Service();
  // The choice is made per bind: a host keeps the manager pointer it was built with, so a
  // replacement must outlive the hosts it serves.
  if (service.replacement) return service.replacement;
  if (!service.hidraw) service.hidraw = std::make_unique<HidrawDeviceManager>(HidrawDeviceManager::DefaultSysfsRoot());
  return service.hidraw.get();
}

}  // namespace

void BindDeviceManager(ipc::core::IpcHandle pipe) {
  auto host = std::make_unique<DeviceManagerHost>(CurrentManager(), pipe);
  DeviceManagerHost* raw = host.get();
  // A closed pipe's host goes after the task that saw it close.
  raw->set_closed_callback(base::BindOnce(
      [](DeviceManagerHost* closed) {
        // Erasing the host here would destroy it while its own closed callback is still running.
        // The posted task only compares the pointer and does not dereference it.
        base::GetCurrentSequencedTaskRunner()->PostTask(
            base::SourceLocation::Current(), base::BindOnce(
                                                 [](DeviceManagerHost* host) {
                                                   std::erase_if(Service().hosts, [&](const auto& held) {
                                                     return held.get() == host;
                                                   });
                                                 },
                                                 closed));
      },
      raw));
  Service().hosts.push_back(std::move(host));
}

void SetDeviceManagerForTesting(DeviceManager* manager) { Service().replacement = manager; }

void CloseDeviceManagerPipesForTesting() { Service().hosts.clear(); }

size_t GetDeviceManagerPipeCountForTesting() { return Service().hosts.size(); }

}  // namespace engine
