// The engine's delegate for human-interface devices (the browser hooks' fourth slot): it runs one
// chooser per frame, answers access questions from the session's chooser context, and relays a
// context's device notices to the engine's observers through one observation per context. UI
// thread.
#ifndef BRONTILE_RUNTIME_API_DEVICE_DEVICE_ACCESS_DELEGATE_H_
#define BRONTILE_RUNTIME_API_DEVICE_DEVICE_ACCESS_DELEGATE_H_

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/browser/device_access.h"
#include "runtime/api/device/device_chooser_context.h"
#include "runtime/browser/observer_list.h"

namespace runtime {

class DeviceAccessDelegate;
class DeviceChooserController;

// Relays one context's notices to the engine's observers of it; it goes when the context's
// chooser context shuts down.
class DeviceContextObservation : public DeviceObserver {
 public:
  DeviceContextObservation(DeviceAccessDelegate* delegate, engine::BrowserContext* context);
  ~DeviceContextObservation() override;

  void AddObserver(engine::DeviceObserver* observer);
  void RemoveObserver(engine::DeviceObserver* observer);

  // DeviceObserver:
  void OnDeviceAdded(const engine::DeviceRecord& record) override;
  void OnDeviceRemoved(const engine::DeviceRecord& record) override;
  void OnDeviceChanged(const engine::DeviceRecord& record) override;
  void OnDeviceManagerConnectionError() override;
  void OnChooserContextShutdown() override;

 private:
  DeviceAccessDelegate* delegate_;
  engine::BrowserContext* context_;
  DeviceChooserContext* chooser_context_;
  ObserverList<engine::DeviceObserver> observers_;
};

class DeviceAccessDelegate final : public engine::DeviceAccessDelegate {
 public:
  DeviceAccessDelegate();
  DeviceAccessDelegate(const DeviceAccessDelegate&) = delete;
  DeviceAccessDelegate& operator=(const DeviceAccessDelegate&) = delete;
  ~DeviceAccessDelegate() override;

  // engine::DeviceAccessDelegate:
  // Replaces the frame's chooser (the old one completes with no device); the handle is empty.
  std::unique_ptr<engine::DeviceChooserHandle> RunDeviceChooser(engine::FrameHost* frame,
                                                                engine::DeviceFilterList filters,
                                                                engine::DeviceFilterList exclusion_filters,
                                                                engine::DeviceChooserCallback callback) override;
  bool CanRequestDeviceAccess(engine::BrowserContext* context, const std::string& origin) override;
  bool HasDeviceAccess(engine::BrowserContext* context, const std::string& origin,
                       const engine::DeviceRecord& record) override;
  void RevokeDeviceAccess(engine::BrowserContext* context, const std::string& origin,
                          const engine::DeviceRecord& record) override;
  engine::DeviceManagerProxy* GetDeviceManager(engine::BrowserContext* context) override;
  void AddDeviceObserver(engine::BrowserContext* context, engine::DeviceObserver* observer) override;
  void RemoveDeviceObserver(engine::BrowserContext* context, engine::DeviceObserver* observer) override;
  const engine::DeviceRecord* GetDeviceRecord(engine::BrowserContext* context, const std::string& device_id) override;
  bool AllowsFidoDevicesForOrigin(engine::BrowserContext* context, const std::string& origin) override;
  // Only with the add-on device-access feature, for an origin of the add-ons' scheme.
  bool IsDeviceAccessSchemeOrigin(const std::string& origin) override;

  // Deletes the frame's chooser; nothing for a frame without one.
  void DeleteChooserForFrame(engine::FrameHost* frame);
  DeviceChooserController* GetChooserForTesting(engine::FrameHost* frame) const;
  // The observation's own request on shutdown.
  void DeleteObservation(engine::BrowserContext* context);
  size_t observation_count() const { return observations_.size(); }

  base::WeakReference<DeviceAccessDelegate> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  DeviceContextObservation* GetOrCreateObservation(engine::BrowserContext* context);

  // Sorted by context.
  std::vector<std::pair<engine::BrowserContext*, std::unique_ptr<DeviceContextObservation>>> observations_;
  std::unordered_map<engine::FrameHost*, std::unique_ptr<DeviceChooserController>> choosers_;
  base::WeakReferenceFactory<DeviceAccessDelegate> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DEVICE_DEVICE_ACCESS_DELEGATE_H_
