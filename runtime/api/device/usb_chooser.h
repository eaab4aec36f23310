// USB devices pages ask for: one chooser per requesting frame, which offers the devices the
// request's filters admit to the application (the session event "choose-usb-device" {devices,
// frame} with a one-time callback taking a deviceId) and tells it of devices attached and
// detached while it is open; and the engine's USB delegate, which answers the policy questions
// from the session's USB permission context. UI thread.
#ifndef BRONTILE_RUNTIME_API_DEVICE_USB_CHOOSER_H_
#define BRONTILE_RUNTIME_API_DEVICE_USB_CHOOSER_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/browser/device/usb_access.h"
#include "engine/browser/page_contents.h"
#include "runtime/api/device/usb_permission_context.h"
#include "runtime/browser/observer_list.h"

namespace runtime {

class UsbAccessDelegate;

inline constexpr char kChooseUsbDeviceEvent[] = "choose-usb-device";
inline constexpr char kUsbDeviceAttachedEvent[] = "usb-device-attached";
inline constexpr char kUsbDeviceDetachedEvent[] = "usb-device-detached";
inline constexpr char kUnknownUsbSelectionPrefix[] = "The selected USB device id ";
inline constexpr char kUnknownUsbSelectionSuffix[] = " is not attached";
inline constexpr char kUnknownUsbSelectionWarning[] = "UnknownUsbDeviceId";
// Add-ons of the framework that may use smart-card readers without a grant.
inline constexpr const char* kSmartCardAddOnHosts[] = {"smart-card-bridge"};

class UsbDeviceChooser : public engine::PageContentsObserver, public UsbObserver {
 public:
  UsbDeviceChooser(engine::FrameHost* frame, engine::UsbRequestOptions options, engine::UsbChooserCallback callback,
                   engine::PageContents* page, base::WeakReference<UsbAccessDelegate> delegate);
  // Answers with no device when not answered yet.
  ~UsbDeviceChooser() override;

  void OnDeviceList(engine::UsbDeviceRecordList devices);
  void OnDeviceChosen(const std::string& device_id);
  bool answered() const { return !callback_; }

  // UsbObserver:
  void OnDeviceAdded(const engine::UsbDeviceRecord& record) override;
  void OnDeviceRemoved(const engine::UsbDeviceRecord& record) override;
  void OnContextShutdown() override;
  // engine::PageContentsObserver:
  void RenderFrameDeleted(engine::FrameHost* frame) override;
  void OnPageDestroyed(engine::PageContents* page) override;

 private:
  bool Admits(const engine::UsbDeviceRecord& record) const;
  void RunAnswer(std::unique_ptr<engine::UsbDeviceRecord> device);
  void EmitDeviceEvent(const char* name, const engine::UsbDeviceRecord& record);

  engine::UsbRequestOptions options_;
  engine::UsbChooserCallback callback_;
  std::string origin_;
  base::WeakReference<UsbPermissionContext> context_;
  bool observing_ = false;
  base::WeakReference<UsbAccessDelegate> delegate_;
  engine::PageContents* page_;
  engine::FrameHost* frame_key_;
  int32_t frame_process_id_ = 0;
  uint32_t frame_routing_id_ = 0;
  base::WeakReferenceFactory<UsbDeviceChooser> weak_factory_{this};
};

// Relays one session's USB notices to the engine's observers of it.
class UsbContextObservation : public UsbObserver {
 public:
  UsbContextObservation(UsbAccessDelegate* delegate, engine::BrowserContext* context);
  ~UsbContextObservation() override;
  void AddObserver(engine::UsbDeviceObserver* observer);
  void RemoveObserver(engine::UsbDeviceObserver* observer);

  void OnDeviceAdded(const engine::UsbDeviceRecord& record) override;
  void OnDeviceRemoved(const engine::UsbDeviceRecord& record) override;
  void OnDeviceManagerConnectionError() override;
  void OnContextShutdown() override;

 private:
  UsbAccessDelegate* delegate_;
  engine::BrowserContext* context_;
  UsbPermissionContext* usb_context_;
  ObserverList<engine::UsbDeviceObserver> observers_;
};

class UsbAccessDelegate final : public engine::UsbAccessDelegate {
 public:
  UsbAccessDelegate();
  ~UsbAccessDelegate() override;

  void AdjustProtectedInterfaceClasses(engine::BrowserContext* context, const std::string& origin,
                                       engine::FrameHost* frame, std::vector<uint8_t>* classes) override;
  // Replaces the frame's chooser: the old one answers with no device.
  std::unique_ptr<engine::DeviceChooserHandle> RunChooser(engine::FrameHost* frame, engine::UsbRequestOptions options,
                                                          engine::UsbChooserCallback callback) override;
  bool CanRequestDevicePermission(engine::BrowserContext* context, const std::string& origin) override;
  void RevokeDevicePermissionFromPage(engine::BrowserContext* context, const std::string& origin,
                                      const engine::UsbDeviceRecord& record) override;
  const engine::UsbDeviceRecord* GetDeviceRecord(engine::BrowserContext* context,
                                                 const std::string& device_id) override;
  // A privileged add-on may use a smart-card reader without a grant.
  bool HasDevicePermission(engine::BrowserContext* context, engine::FrameHost* frame, const std::string& origin,
                           const engine::UsbDeviceRecord& record) override;
  void GetDevices(engine::BrowserContext* context, engine::UsbDevicesCallback callback) override;
  void AddObserver(engine::BrowserContext* context, engine::UsbDeviceObserver* observer) override;
  void RemoveObserver(engine::BrowserContext* context, engine::UsbDeviceObserver* observer) override;
  bool IsServiceWorkerAllowedForOrigin(const std::string& origin) override;
  // Not for guest pages, nor for pages whose main document is an internal page.
  bool PageMayUseUsb(engine::PageContents* page) override;

  void DeleteChooserForFrame(engine::FrameHost* frame);
  void DeleteObservation(engine::BrowserContext* context);
  UsbDeviceChooser* GetChooserForTesting(engine::FrameHost* frame) const;
  base::WeakReference<UsbAccessDelegate> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  UsbContextObservation* GetContextObservation(engine::BrowserContext* context);

  std::vector<std::pair<engine::BrowserContext*, std::unique_ptr<UsbContextObservation>>> observations_;
  std::unordered_map<engine::FrameHost*, std::unique_ptr<UsbDeviceChooser>> choosers_;
  base::WeakReferenceFactory<UsbAccessDelegate> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DEVICE_USB_CHOOSER_H_
