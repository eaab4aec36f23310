// One frame's request for a human-interface device: the devices its filters admit, one entry per
// physical device, offered to the application with the session event kHidDeviceSelectionEvent
// {deviceList, frame} and a one-time selection function called with a device's deviceId (or
// nothing to cancel). An application that does not prevent the event's default cancels at once.
// While the chooser is open, devices that come or go are announced (kHidDeviceAddedEvent,
// kHidDeviceRemovedEvent with {device, frame}). Selecting grants the origin every record of the
// chosen physical device and completes the request with them. UI thread.
#ifndef BRONTILE_RUNTIME_API_DEVICE_DEVICE_CHOOSER_CONTROLLER_H_
#define BRONTILE_RUNTIME_API_DEVICE_DEVICE_CHOOSER_CONTROLLER_H_

#include <map>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/browser/device_access.h"
#include "engine/browser/page_contents.h"
#include "runtime/api/device/device_chooser_context.h"

namespace runtime {

class DeviceAccessDelegate;

inline constexpr char kHidDeviceSelectionEvent[] = "choose-hid-device";
inline constexpr char kHidDeviceAddedEvent[] = "hid-device-added";
inline constexpr char kHidDeviceRemovedEvent[] = "hid-device-removed";
inline constexpr char kHidDeviceListKey[] = "deviceList";
inline constexpr char kHidFrameKey[] = "frame";
// The usage page of security keys.
inline constexpr uint16_t kFidoUsagePage = 0xf1d0;
// Console texts of hidden devices ($1 vendor id, $2 product id, $3 product name, $4 serial).
inline constexpr char kHiddenFidoDeviceMessage[] =
    "A security key (vendor $1, product $2, \"$3\", serial \"$4\") is not offered: the origin may not use it.";
inline constexpr char kHiddenBlockedDeviceMessage[] =
    "A blocked device (vendor $1, product $2, \"$3\", serial \"$4\") is not offered.";
// The process warning for a selection the chooser did not offer.
inline constexpr char kUnknownSelectionPrefix[] = "The selected device id ";
inline constexpr char kUnknownSelectionSuffix[] = " is not offered";
inline constexpr char kUnknownSelectionWarning[] = "UnknownHidDeviceId";

class DeviceChooserController : public engine::PageContentsObserver, public DeviceObserver {
 public:
  DeviceChooserController(engine::FrameHost* frame, engine::DeviceFilterList filters,
                          engine::DeviceFilterList exclusion_filters, engine::DeviceChooserCallback callback,
                          engine::PageContents* page, base::WeakReference<DeviceAccessDelegate> delegate);
  // Completes a pending request with no device.
  ~DeviceChooserController() override;

  void OnChooserDeviceList(engine::DeviceRecordList records);
  // The application's answer: a group id, empty to cancel.
  void OnChooserSelection(const std::string& group_id);

  // DeviceObserver:
  void OnDeviceAdded(const engine::DeviceRecord& record) override;
  void OnDeviceRemoved(const engine::DeviceRecord& record) override;
  void OnDeviceChanged(const engine::DeviceRecord& record) override;
  void OnChooserContextShutdown() override;

  // engine::PageContentsObserver:
  void RenderFrameDeleted(engine::FrameHost* frame) override;
  void OnPageDestroyed(engine::PageContents* page) override;

  bool IsDeviceShown(const engine::DeviceRecord& record);
  static bool FilterMatches(const engine::DeviceFilter& filter, const engine::DeviceRecord& record);
  bool completed() const { return !callback_; }
  const std::string& requesting_origin() const { return requesting_origin_; }
  const std::vector<std::string>& group_order() const { return group_order_; }

 private:
  bool AddDeviceToGroups(const engine::DeviceRecord& record);
  bool RemoveDeviceFromGroups(const engine::DeviceRecord& record);
  void Complete(engine::DeviceRecordList devices);
  void StopObserving();
  void WriteHiddenMessage(const char* format, const engine::DeviceRecord& record);
  // kHidDeviceAddedEvent or kHidDeviceRemovedEvent with the record and the frame.
  void EmitDeviceEvent(const char* name, const engine::DeviceRecord& record);

  engine::DeviceFilterList filters_;
  engine::DeviceFilterList exclusion_filters_;
  engine::DeviceChooserCallback callback_;
  base::WeakReference<engine::FrameHost> frame_;
  // The frame's entry in the delegate's choosers (not dereferenced).
  engine::FrameHost* frame_key_;
  std::string requesting_origin_;
  base::WeakReference<DeviceChooserContext> chooser_context_;
  std::map<std::string, engine::DeviceRecordList> device_groups_;
  std::vector<std::string> group_order_;
  DeviceChooserContext* observed_ = nullptr;
  base::WeakReference<DeviceAccessDelegate> delegate_;
  engine::PageContents* page_;
  int32_t frame_process_id_ = 0;
  uint32_t frame_routing_id_ = 0;
  base::WeakReferenceFactory<DeviceChooserController> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DEVICE_DEVICE_CHOOSER_CONTROLLER_H_
