// The browser process's device service: binds manager pipes to the process's device manager (the
// hidraw back end, made on first use, unless a test put another in its place). UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_DEVICE_SERVICE_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_DEVICE_SERVICE_H_

#include <cstddef>

#include "engine/browser/device/device_manager.h"

namespace engine {

// Serves the far end of a manager pipe until it closes.
void BindDeviceManager(ipc::core::IpcHandle pipe);
// Later binds are served by `manager` (not owned; null: the hidraw back end again). Pipes bound
// before keep their manager.
void SetDeviceManagerForTesting(DeviceManager* manager);
// Closes every served pipe: their near ends see the manager go.
void CloseDeviceManagerPipesForTesting();
size_t GetDeviceManagerPipeCountForTesting();

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_DEVICE_SERVICE_H_
