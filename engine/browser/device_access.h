// What the engine asks its browser client about devices pages want: the human-interface device
// records of the device service, the filters of a page's request, the delegate that runs a
// chooser and keeps the access grants, and the scan-based chooser the engine drives with what a
// discovery scan finds. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_ACCESS_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_ACCESS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "platform/devices/device_records.h"

namespace engine {

class BrowserContext;
class FrameHost;
class PayloadReader;
class PayloadWriter;

// The device records live below the engine, beside the other device records: both the engine and
// the interface bindings carry them.
using platform::DeviceCollection;
using platform::DeviceRecord;
using platform::DeviceRecordList;
using platform::DeviceRecordPtr;
using platform::DeviceUsage;
using platform::IsPersistentDevice;

// The largest number of devices, collections per device and report ids per list a payload
// carries, and the longest descriptor.
inline constexpr uint32_t kMaxDeviceRecords = 4096;
inline constexpr uint32_t kMaxDeviceCollections = 256;
inline constexpr uint32_t kMaxDeviceReportIds = 256;
inline constexpr uint32_t kMaxReportDescriptorBytes = 4096;

// Records field by field in the order above; Read answers false on a malformed payload.
void WriteDeviceRecord(const DeviceRecord& record, PayloadWriter* payload);
bool ReadDeviceRecord(PayloadReader* payload, DeviceRecord* record);
void WriteDeviceRecords(const DeviceRecordList& records, PayloadWriter* payload);
bool ReadDeviceRecords(PayloadReader* payload, DeviceRecordList* records);

// One filter of a page's request. Each part is absent (-1) or a tagged union: the device part
// tag 0 is the vendor id alone, tag 1 vendor and product ids; the usage part tag 0 is the usage
// page alone, tag 1 usage page and usage.
inline constexpr int32_t kFilterPartAbsent = -1;
struct DeviceFilter {
  int32_t device_tag = kFilterPartAbsent;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  int32_t usage_tag = kFilterPartAbsent;
  uint16_t usage_page = 0;
  uint16_t usage = 0;
};
using DeviceFilterList = std::vector<std::unique_ptr<DeviceFilter>>;
inline constexpr uint32_t kMaxDeviceFilters = 256;
// Filters as the frame's RequestDevice carries them: u32 count, then per filter i32 device tag,
// u32 vendor id, u32 product id, i32 usage tag, u32 usage page, u32 usage.
void WriteDeviceFilters(const DeviceFilterList& filters, PayloadWriter* payload);
bool ReadDeviceFilters(PayloadReader* payload, DeviceFilterList* filters);

// The engine's observers of a context's devices.
class DeviceObserver {
 public:
  virtual ~DeviceObserver() = default;
  virtual void OnDeviceAdded(const DeviceRecord& record) {}
  virtual void OnDeviceRemoved(const DeviceRecord& record) {}
  virtual void OnDeviceChanged(const DeviceRecord& record) {}
  virtual void OnDeviceManagerConnectionError() {}
};

// The device manager as its callers use it (engine/browser/device/ binds it over a pipe).
class DeviceManagerProxy {
 public:
  using DevicesCallback = base::BoundCallback<void(DeviceRecordList)>;
  virtual ~DeviceManagerProxy() = default;
  // Every connected device; an empty list when the manager went away first.
  virtual void GetDevices(DevicesCallback callback) = 0;
};

// What RunDeviceChooser answers; the chooser lives with the delegate, so this is always empty.
class DeviceChooserHandle {
 public:
  virtual ~DeviceChooserHandle() = default;
};
// The devices a chooser granted (none: the request was cancelled).
using DeviceChooserCallback = base::BoundCallback<void(DeviceRecordList)>;

class DeviceAccessDelegate {
 public:
  virtual ~DeviceAccessDelegate() = default;
  virtual std::unique_ptr<DeviceChooserHandle> RunDeviceChooser(FrameHost* frame, DeviceFilterList filters,
                                                                DeviceFilterList exclusion_filters,
                                                                DeviceChooserCallback callback) = 0;
  virtual bool CanRequestDeviceAccess(BrowserContext* context, const std::string& origin) = 0;
  virtual bool HasDeviceAccess(BrowserContext* context, const std::string& origin, const DeviceRecord& record) = 0;
  virtual void RevokeDeviceAccess(BrowserContext* context, const std::string& origin, const DeviceRecord& record) = 0;
  virtual DeviceManagerProxy* GetDeviceManager(BrowserContext* context) = 0;
  virtual void AddDeviceObserver(BrowserContext* context, DeviceObserver* observer) = 0;
  virtual void RemoveDeviceObserver(BrowserContext* context, DeviceObserver* observer) = 0;
  virtual const DeviceRecord* GetDeviceRecord(BrowserContext* context, const std::string& device_id) = 0;
  virtual bool AllowsFidoDevicesForOrigin(BrowserContext* context, const std::string& origin) = 0;
  virtual bool IsDeviceAccessSchemeOrigin(const std::string& origin) = 0;
};

// ---- the scan-based chooser ----

// What a scan chooser answers through its event handler.
inline constexpr int32_t kScanChooserCancelled = 1;
inline constexpr int32_t kScanChooserSelected = 2;
// The discovery adapter's presence: only kAdapterReady can scan.
inline constexpr int32_t kAdapterAbsent = 0;      // no discovery service at all
inline constexpr int32_t kAdapterMissing = 1;     // the service has no adapter
inline constexpr int32_t kAdapterReady = 2;       // an adapter that is powered
inline constexpr int32_t kAdapterPoweredOff = 3;  // an adapter, switched off
// Discovery states.
inline constexpr int32_t kDiscoveryFailedToStart = 0;
inline constexpr int32_t kDiscoveryScanning = 1;
inline constexpr int32_t kDiscoveryFinished = 2;

// (event, device id): kScanChooserCancelled with an empty id, or kScanChooserSelected.
using ScanChooserEventHandler = base::RepeatingCallback<void(int32_t event, const std::string& device_id)>;

class ScanChooser {
 public:
  virtual ~ScanChooser() = default;
  virtual void SetAdapterPresence(int32_t presence) = 0;
  virtual void ShowDiscoveryState(int32_t state) = 0;
  virtual void AddOrUpdateDevice(const std::string& device_id, bool update_name, const std::u16string& name) = 0;
};

// A confirmation the engine wants for a frame's device request: (result, text); result 0 means
// confirmed.
using DeviceRequestCallback = base::BoundCallback<void(int32_t result, std::string text)>;

class ScanChooserDelegate {
 public:
  virtual ~ScanChooserDelegate() = default;
  // Null when the frame has no page.
  virtual std::unique_ptr<ScanChooser> CreateScanDeviceChooser(FrameHost* frame, ScanChooserEventHandler handler) = 0;
  // A frame whose page is gone is never asked: `callback` is then destroyed unrun.
  virtual void EmitRequest(FrameHost* frame, const std::u16string& subject, DeviceRequestCallback callback,
                           int32_t kind, const std::optional<std::string>& text) = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_ACCESS_H_
