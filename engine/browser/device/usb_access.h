// What the engine asks its browser client about the USB devices pages want: the request's
// filters, the chooser's answer, the engine's observers of a context's devices and the
// delegate that answers every policy question. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_USB_ACCESS_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_USB_ACCESS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "engine/browser/device/usb_devices.h"
#include "engine/browser/device_access.h"

namespace engine {

class BrowserContext;
class FrameHost;
class PageContents;

// A device filter of a page's request; absent members match anything.
using platform::UsbDeviceFilter;

struct UsbRequestOptions {
  std::vector<UsbDeviceFilter> filters;
  std::vector<UsbDeviceFilter> exclusion_filters;
};

// The ids must match; the class codes match the device's own or any alternate setting of its
// configurations (subclass and protocol only with the class); the serial number must be equal.
bool UsbDeviceFilterMatches(const UsbDeviceFilter& filter, const UsbDeviceRecord& record);

// The chosen device, or null for none.
using UsbChooserCallback = base::BoundCallback<void(std::unique_ptr<UsbDeviceRecord>)>;
using UsbDevicesCallback = base::BoundCallback<void(UsbDeviceRecordList)>;

class UsbDeviceObserver {
 public:
  virtual ~UsbDeviceObserver() = default;
  virtual void OnDeviceAdded(const UsbDeviceRecord& record) {}
  virtual void OnDeviceRemoved(const UsbDeviceRecord& record) {}
  virtual void OnDeviceManagerConnectionError() {}
};

class UsbAccessDelegate {
 public:
  virtual ~UsbAccessDelegate() = default;
  virtual void AdjustProtectedInterfaceClasses(BrowserContext* context, const std::string& origin, FrameHost* frame,
                                               std::vector<uint8_t>* classes) = 0;
  // The chooser lives with the delegate: no handle.
  virtual std::unique_ptr<DeviceChooserHandle> RunChooser(FrameHost* frame, UsbRequestOptions options,
                                                          UsbChooserCallback callback) = 0;
  virtual bool CanRequestDevicePermission(BrowserContext* context, const std::string& origin) = 0;
  virtual void RevokeDevicePermissionFromPage(BrowserContext* context, const std::string& origin,
                                              const UsbDeviceRecord& record) = 0;
  virtual const UsbDeviceRecord* GetDeviceRecord(BrowserContext* context, const std::string& device_id) = 0;
  virtual bool HasDevicePermission(BrowserContext* context, FrameHost* frame, const std::string& origin,
                                   const UsbDeviceRecord& record) = 0;
  virtual void GetDevices(BrowserContext* context, UsbDevicesCallback callback) = 0;
  virtual void AddObserver(BrowserContext* context, UsbDeviceObserver* observer) = 0;
  virtual void RemoveObserver(BrowserContext* context, UsbDeviceObserver* observer) = 0;
  virtual bool IsServiceWorkerAllowedForOrigin(const std::string& origin) = 0;
  virtual bool PageMayUseUsb(PageContents* page) = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_USB_ACCESS_H_
