// The hidraw back end of the device service: the devices the kernel lists under
// <sysfs root>/class/hidraw (the root is /sys, or BRONTILE_SYSFS_ROOT when set). Each node's HID
// device directory gives the vendor and product ids, the product name, the serial number, the
// physical path (the records of one physical device share it, less its "/inputN" part) and the
// report descriptor, whose top-level collections the record carries. The list is read again on
// every request and, while somebody observes it, every kHidrawRescanPeriodMs, announcing the
// differences. Devices are opened (their /dev/hidrawN node) only by OpenDevice.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_HIDRAW_DEVICES_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_HIDRAW_DEVICES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/task/timer.h"
#include "engine/browser/device/device_manager.h"

namespace engine {

inline constexpr char kSysfsRootVariable[] = "BRONTILE_SYSFS_ROOT";
// Vendor and product ids the service blocks: "vvvv:pppp" pairs in hexadecimal, separated by
// commas (a product of "*" blocks every product of the vendor).
inline constexpr char kDeviceBlocklistVariable[] = "BRONTILE_HID_BLOCKLIST";
inline constexpr int64_t kHidrawRescanPeriodMs = 2000;

// The records of every readable hidraw node under `sysfs_root`, by node name. A node whose HID
// device cannot be read is left out; one with a malformed report descriptor has no collections.
DeviceRecordList ReadHidrawDevices(const base::FilePath& sysfs_root);

// The parsed blocklist text; malformed entries are skipped.
std::vector<std::pair<uint16_t, int32_t>> ParseDeviceBlocklist(const std::string& text);

class HidrawDeviceManager : public DeviceListManager {
 public:
  explicit HidrawDeviceManager(base::FilePath sysfs_root);
  // /sys or the variable's root.
  static base::FilePath DefaultSysfsRoot();

  DeviceRecordList GetDevices() override;
  void AddObserver(Observer* observer) override;
  void RemoveObserver(Observer* observer) override;
  int OpenDevice(const std::string& device_id) override;

  // Reads the list again now and announces what changed.
  void Rescan();

 private:
  base::FilePath sysfs_root_;
  std::vector<std::pair<uint16_t, int32_t>> blocklist_;
  size_t observer_count_ = 0;
  base::RepeatingTimer rescan_timer_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_HIDRAW_DEVICES_H_
