/*
 * Reads the serial ports from sysfs and keeps a list whose changes observers hear about.
 * ReadSerialPorts builds new records on every call; Rescan matches them to the held ones by path
 * and instance id, then runs RemovePort and AddPort, which change the list before they notify.
 * Rescan runs when the folder watch sees a change and at the start of each sysfs GetPorts, so
 * asking for the list can itself send notices. A held record keeps its token as long as its port
 * stays.
 */
#include "engine/browser/device/serial_ports.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "base/location.h"
#include "base/strings/string_util.h"
#include "base/strings/utf.h"
#include "engine/browser/device/hidraw_devices.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxAttributeBytes = 4096;
// How far above the tty's device the USB device may be (port, interface, device).
constexpr int kMaxUsbParentSteps = 4;

// Takes the whole file up to the limit, losing only the line ends at its tail; a file that cannot
// be opened gives nullopt, an empty one an empty string.
std::optional<std::string> ReadLine(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxAttributeBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  return bytes;
}

// At most four characters are accepted, so hex digits fit 16 bits: "2341" gives 0x2341. A
// character left over after the number gives nullopt.
std::optional<uint16_t> ReadHexId(const fs::path& path) {
  std::optional<std::string> text = ReadLine(path);
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text->c_str(), &end, 16);
  if (*end != '\0') return std::nullopt;
  return static_cast<uint16_t>(value);
}

SerialPortManager*& Replacement() {
  static SerialPortManager* manager = nullptr;
  return manager;
}

}  // namespace

// An id the filter asks for must be present on the port, so a port without USB ids fails such a
// filter, even for id 0.
bool PortFilterMatches(const PortFilterRecord& filter, const SerialPortRecord& port) {
  return (!filter.has_vendor_id || (port.has_vendor_id && port.vendor_id == filter.vendor_id)) &&
         (!filter.has_product_id || (port.has_product_id && port.product_id == filter.product_id));
}

bool PortIsAcceptable(const std::vector<PortFilterRecord>& filters, const SerialPortRecord& port) {
  return filters.empty() ||
         std::any_of(filters.begin(), filters.end(), [&](const auto& f) { return PortFilterMatches(f, port); });
}

SerialPortRecordList ReadSerialPorts(const base::FilePath& sysfs_root) {
  SerialPortRecordList ports;
  const fs::path root = sysfs_root.ToStd();
  std::error_code ec;
  // The device paths below have their links resolved, so the root needs the same to be comparable
  // with them.
  const fs::path canonical_root = fs::weakly_canonical(root, ec);
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(root / "class" / "tty", ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    std::error_code link_ec;
    const fs::path device = fs::canonical(entry / "device", link_ec);
    if (link_ec) continue;
    auto port = std::make_unique<SerialPortRecord>();
    base::RandomBytes(std::span<uint8_t>(port->token));
    port->path = base::Utf8ToUtf16("/dev/" + entry.filename().string());
    const fs::path relative = device.lexically_relative(canonical_root);
    // Under root /sys, /sys/devices/a becomes "devices/a"; a device outside the root keeps its
    // full path.
    port->device_instance_id = relative.empty() || *relative.begin() == ".." ? device.string() : relative.string();
    // The USB device the port belongs to, if any: the nearest parent with vendor and product ids,
    // never above the sysfs root.
    fs::path at = device;
    // Step 0 tests the device itself, so four steps reach at most its third parent.
    for (int step = 0; step < kMaxUsbParentSteps && at.has_relative_path() && at != canonical_root; ++step) {
      std::optional<uint16_t> vendor = ReadHexId(at / "idVendor");
      std::optional<uint16_t> product = ReadHexId(at / "idProduct");
      if (vendor && product) {
        port->vendor_id = *vendor;
        port->has_vendor_id = true;
        port->product_id = *product;
        port->has_product_id = true;
        port->display_name = ReadLine(at / "product");
        port->serial_number = ReadLine(at / "serial");
        break;
      }
      at = at.parent_path();
    }
    ports.push_back(std::move(port));
  }
  return ports;
}

// ---- the list ----

SerialPortRecordList SerialPortListManager::GetPorts() {
  SerialPortRecordList copies;
  for (const auto& port : ports_) copies.push_back(port->Clone());
  return copies;
}

void SerialPortListManager::AddObserver(Observer* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void SerialPortListManager::RemoveObserver(Observer* observer) { std::erase(observers_, observer); }

void SerialPortListManager::AddPort(const SerialPortRecord& port) {
  for (const auto& known : ports_)
    if (known->path == port.path) return;
  ports_.push_back(port.Clone());
  // The loop runs over a copy, so an observer that adds or removes observers does not disturb it.
  for (Observer* observer : std::vector<Observer*>(observers_)) observer->OnSerialPortAdded(port);
}

void SerialPortListManager::RemovePort(const std::u16string& path) {
  auto it = std::find_if(ports_.begin(), ports_.end(), [&](const auto& p) { return p->path == path; });
  if (it == ports_.end()) return;
  // Kept alive past the erase, so observers can read the record when the list no longer has it.
  std::unique_ptr<SerialPortRecord> gone = std::move(*it);
  ports_.erase(it);
  for (Observer* observer : std::vector<Observer*>(observers_)) observer->OnSerialPortRemoved(*gone);
}

// ---- sysfs ----

SysfsSerialPortManager::SysfsSerialPortManager(base::FilePath sysfs_root)
    : sysfs_root_(std::move(sysfs_root)),
      watch_(sysfs_root_.ToStd() / "class" / "tty",
             base::BindRepeating([](SysfsSerialPortManager* self) { self->Rescan(); }, this)) {}

SysfsSerialPortManager::~SysfsSerialPortManager() = default;

SerialPortRecordList SysfsSerialPortManager::GetPorts() {
  Rescan();
  return SerialPortListManager::GetPorts();
}

void SysfsSerialPortManager::AddObserver(Observer* observer) {
  SerialPortListManager::AddObserver(observer);
  watch_.AddWatcher();
}

void SysfsSerialPortManager::RemoveObserver(Observer* observer) {
  SerialPortListManager::RemoveObserver(observer);
  watch_.RemoveWatcher();
}

void SysfsSerialPortManager::Rescan() {
  SerialPortRecordList now = ReadSerialPorts(sysfs_root_);
  // Paths are gathered first because RemovePort erases from the list this loop walks.
  std::vector<std::u16string> gone;
  for (const auto& known : ports()) {
    if (std::none_of(now.begin(), now.end(), [&](const auto& p) {
          return p->path == known->path && p->device_instance_id == known->device_instance_id;
        }))
      gone.push_back(known->path);
  }
  // Removals come first: when another device has taken a known path, AddPort would find the old
  // entry and drop the new port.
  for (const std::u16string& path : gone) RemovePort(path);
  for (const auto& port : now) AddPort(*port);
}

// The sysfs manager is made on the first call without a replacement and is never destroyed, so
// pointers to it stay valid.
SerialPortManager* GetSerialPortManager() {
  if (Replacement()) return Replacement();
  static auto* sysfs = new SysfsSerialPortManager(HidrawDeviceManager::DefaultSysfsRoot());
  return sysfs;
}

// The manager is not owned and must outlive its use here; null brings the sysfs one back.
void SetSerialPortManagerForTesting(SerialPortManager* manager) { Replacement() = manager; }

}  // namespace engine
