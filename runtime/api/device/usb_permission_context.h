// A session's USB devices: the cache of what the device service's USB manager reports (devices
// whose every interface is mass storage, and devices without configurations, are never shown),
// the origins' grants and the observers of devices coming and going. A device with a serial
// number is granted persistently through the session's permission manager (type 40); any other
// is granted here until it is unplugged or the manager is lost. UI thread.
#ifndef BRONTILE_RUNTIME_API_DEVICE_USB_PERMISSION_CONTEXT_H_
#define BRONTILE_RUNTIME_API_DEVICE_USB_PERMISSION_CONTEXT_H_

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "base/values/variant_value.h"
#include "engine/browser/device/usb_access.h"
#include "runtime/browser/observer_list.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

inline constexpr char kUsbPermissionRevokedEvent[] = "usb-permission-revoked";

class UsbObserver : public CheckedObserver {
 public:
  virtual ~UsbObserver() = default;
  virtual void OnDeviceAdded(const engine::UsbDeviceRecord& record) {}
  virtual void OnDeviceRemoved(const engine::UsbDeviceRecord& record) {}
  virtual void OnDeviceManagerConnectionError() {}
  virtual void OnContextShutdown() {}
};

// Whether the context shows the device at all.
bool IsUsbDeviceExposed(const engine::UsbDeviceRecord& record);
// {productName, vendorId, productId, manufacturerName?, serialNumber?, deviceId, the version parts,
// the class codes}.
base::VariantValue UsbDeviceToObject(const engine::UsbDeviceRecord& record);

class UsbPermissionContext : public base::SupportsUserData::Data, public engine::UsbDeviceManager::Observer {
 public:
  explicit UsbPermissionContext(engine::BrowserContext* context);
  UsbPermissionContext(const UsbPermissionContext&) = delete;
  UsbPermissionContext& operator=(const UsbPermissionContext&) = delete;
  // The connection-lost steps, then observers hear the shutdown.
  ~UsbPermissionContext() override;

  // Made on first request; null only for a null context.
  static UsbPermissionContext* Get(engine::BrowserContext* context);

  // Clones in id order; always answered later, never before this returns.
  void GetUsbDevices(engine::UsbDevicesCallback callback);
  const engine::UsbDeviceRecord* GetUsbDeviceRecord(const std::string& device_id) const;
  void GrantUsbPermission(const std::string& origin, const engine::UsbDeviceRecord& record);
  bool HasUsbPermission(const std::string& origin, const engine::UsbDeviceRecord& record);
  void RevokeUsbPermission(const std::string& origin, const engine::UsbDeviceRecord& record);
  // Also emits kUsbPermissionRevokedEvent {device, origin} on the session, granted or not.
  void RevokeUsbObjectPermission(const std::string& origin, const base::VariantValue& device);
  void AddUsbObserver(UsbObserver* observer);
  void RemoveUsbObserver(UsbObserver* observer);

  // The manager going: the cache, the ephemeral grants and the initialised state go; observers
  // hear it; waiting list requests are served by the next connection.
  void OnConnectionLost();
  base::WeakReference<UsbPermissionContext> GetWeakReference() { return weak_factory_.GetWeakReference(); }
  size_t ephemeral_grant_count() const;

  // engine::UsbDeviceManager::Observer:
  void OnUsbDeviceAdded(const engine::UsbDeviceRecord& record) override;
  void OnUsbDeviceRemoved(const engine::UsbDeviceRecord& record) override;

 private:
  void Connect();
  void OnInitialDevices(engine::UsbDeviceRecordList records);
  engine::UsbDeviceRecordList CloneCache() const;

  bool initialized_ = false;
  std::deque<engine::UsbDevicesCallback> pending_;
  std::map<std::string, std::set<std::string>> ephemeral_grants_;
  std::map<std::string, std::unique_ptr<engine::UsbDeviceRecord>> cache_;
  engine::UsbDeviceManager* manager_ = nullptr;
  ObserverList<UsbObserver> observers_;
  engine::BrowserContext* context_;
  base::WeakReferenceFactory<UsbPermissionContext> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DEVICE_USB_PERMISSION_CONTEXT_H_
