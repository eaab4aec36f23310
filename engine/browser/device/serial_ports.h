// The serial back end of the device service: the ports the kernel lists under
// <sysfs root>/class/tty (the root is /sys, or BRONTILE_SYSFS_ROOT) that have a device behind
// them, each with its /dev path, the sysfs path of that device as its instance id and, for ports
// on USB, the vendor and product ids, the product name and the serial number of the USB device.
// Arrivals and removals come from inotify on that directory. Nothing here opens a port. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_SERIAL_PORTS_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_SERIAL_PORTS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/strings/utf.h"
#include "engine/browser/device/sysfs_folder_watch.h"
#include "platform/devices/device_records.h"

namespace engine {

using platform::SerialPortRecord;
using platform::SerialPortRecordList;

// A port filter of a page's request; an absent id matches anything.
struct PortFilterRecord {
  uint16_t vendor_id = 0;
  bool has_vendor_id = false;
  uint16_t product_id = 0;
  bool has_product_id = false;
};
bool PortFilterMatches(const PortFilterRecord& filter, const SerialPortRecord& port);
// Every port for an empty list, else those matching a filter.
bool PortIsAcceptable(const std::vector<PortFilterRecord>& filters, const SerialPortRecord& port);

// The ports under `sysfs_root`, by tty name, with fresh tokens; entries without a device (the
// virtual terminals) are left out.
SerialPortRecordList ReadSerialPorts(const base::FilePath& sysfs_root);

class SerialPortManager {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnSerialPortAdded(const SerialPortRecord& port) = 0;
    virtual void OnSerialPortRemoved(const SerialPortRecord& port) = 0;
  };

  virtual ~SerialPortManager() = default;
  virtual SerialPortRecordList GetPorts() = 0;
  virtual void AddObserver(Observer* observer) = 0;
  virtual void RemoveObserver(Observer* observer) = 0;
};

// The list and its notices, shared by the sysfs back end and the scripted one of tests.
class SerialPortListManager : public SerialPortManager {
 public:
  SerialPortRecordList GetPorts() override;
  void AddObserver(Observer* observer) override;
  void RemoveObserver(Observer* observer) override;
  // A port of a new path is added and announced; a known one is kept with its token.
  void AddPort(const SerialPortRecord& port);
  void RemovePort(const std::u16string& path);

 protected:
  const SerialPortRecordList& ports() const { return ports_; }

 private:
  SerialPortRecordList ports_;
  std::vector<Observer*> observers_;
};

class SysfsSerialPortManager : public SerialPortListManager {
 public:
  static constexpr int64_t kChangeCheckMs = SysfsFolderWatch::kCheckMs;

  explicit SysfsSerialPortManager(base::FilePath sysfs_root);
  ~SysfsSerialPortManager() override;

  SerialPortRecordList GetPorts() override;
  void AddObserver(Observer* observer) override;
  void RemoveObserver(Observer* observer) override;
  // Reads the list again and announces what changed.
  void Rescan();

 private:
  base::FilePath sysfs_root_;
  SysfsFolderWatch watch_;
};

// The process's serial manager: the sysfs back end unless a test put another in its place.
SerialPortManager* GetSerialPortManager();
void SetSerialPortManagerForTesting(SerialPortManager* manager);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_SERIAL_PORTS_H_
