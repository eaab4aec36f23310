// The USB back end of the device service: the devices the kernel lists under
// <sysfs root>/bus/usb/devices (the root is /sys, or BRONTILE_SYSFS_ROOT), each with its ids,
// strings, active configuration and the configurations its "descriptors" file describes.
// Arrivals and removals come from inotify on that directory; the list is read again when it
// reports a change. Nothing here opens a device. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_USB_DEVICES_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_USB_DEVICES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "engine/browser/device/sysfs_folder_watch.h"
#include "engine/browser/device/usb_descriptors.h"
#include "platform/devices/device_records.h"

namespace engine {

using platform::UsbDeviceRecord;
using platform::UsbDeviceRecordList;

// The class code of mass-storage interfaces and of smart-card readers.
inline constexpr uint8_t kUsbMassStorageClass = 8;
inline constexpr uint8_t kUsbSmartCardClass = 11;

// Every device under `sysfs_root`, by sysfs name; interface entries ("1-2:1.0") and devices whose
// descriptors cannot be read are left out.
UsbDeviceRecordList ReadUsbDevices(const base::FilePath& sysfs_root);

class UsbDeviceManager {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnUsbDeviceAdded(const UsbDeviceRecord& record) = 0;
    virtual void OnUsbDeviceRemoved(const UsbDeviceRecord& record) = 0;
  };

  virtual ~UsbDeviceManager() = default;
  virtual UsbDeviceRecordList GetDevices() = 0;
  virtual void AddObserver(Observer* observer) = 0;
  virtual void RemoveObserver(Observer* observer) = 0;
};

// The list and its notices, shared by the sysfs back end and the scripted one of tests.
class UsbDeviceListManager : public UsbDeviceManager {
 public:
  UsbDeviceRecordList GetDevices() override;
  void AddObserver(Observer* observer) override;
  void RemoveObserver(Observer* observer) override;
  // A new id is added and announced; a known one replaced silently.
  void AddDevice(const UsbDeviceRecord& record);
  void RemoveDevice(const std::string& device_id);

 protected:
  const UsbDeviceRecordList& devices() const { return devices_; }

 private:
  UsbDeviceRecordList devices_;
  std::vector<Observer*> observers_;
};

class SysfsUsbDeviceManager : public UsbDeviceListManager {
 public:
  // How often the inotify descriptor is looked at while somebody observes.
  static constexpr int64_t kChangeCheckMs = SysfsFolderWatch::kCheckMs;

  explicit SysfsUsbDeviceManager(base::FilePath sysfs_root);
  ~SysfsUsbDeviceManager() override;

  UsbDeviceRecordList GetDevices() override;
  void AddObserver(Observer* observer) override;
  void RemoveObserver(Observer* observer) override;
  // Reads the list again and announces what changed.
  void Rescan();

 private:
  base::FilePath sysfs_root_;
  SysfsFolderWatch watch_;
};

// The process's USB manager: the sysfs back end unless a test put another in its place.
UsbDeviceManager* GetUsbDeviceManager();
void SetUsbDeviceManagerForTesting(UsbDeviceManager* manager);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_USB_DEVICES_H_
