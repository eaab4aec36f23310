/*
 * Lists USB devices from sysfs and tells observers what came and went. ReadUsbDevices builds a
 * fresh set of records from the directory; Rescan compares it by id with the stored list and hands
 * the result to RemoveDevice and AddDevice, which change the list and notify. A rescan starts from
 * the folder watch or from GetDevices, so asking for the list can itself set off notices. Callers
 * receive clones, while the manager keeps its own records.
 */
#include "engine/browser/device/usb_devices.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/location.h"
#include "base/strings/utf.h"
#include "engine/browser/device/hidraw_devices.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Strings and numbers of a sysfs attribute are short; the descriptors may take their limit.
constexpr size_t kMaxAttributeBytes = 4096;

std::optional<std::string> ReadAttribute(const fs::path& path, size_t limit = kMaxAttributeBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is asked for, so an oversized file shows: a descriptors file over
  // 65536 bytes comes back as 65537, which ReadUsbDescriptors refuses instead of parsing a cut-off
  // copy.
  std::string bytes(limit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Null when the attribute cannot be opened, which keeps a missing string apart from an empty one.
// Trailing line ends are cut, since they would break an exact comparison of serial numbers.
std::optional<std::u16string> ReadText(const fs::path& path) {
  std::optional<std::string> text = ReadAttribute(path);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return base::Utf8ToUtf16(*text);
}

// Parsing stops at the first character that is not a digit, so a trailing newline does no harm; a
// missing or empty attribute gives 0.
uint32_t ReadNumber(const fs::path& path) {
  std::optional<std::string> text = ReadAttribute(path);
  return text ? static_cast<uint32_t>(std::strtoul(text->c_str(), nullptr, 10)) : 0;
}

// BCD 0xJJMN: major JJ (two decimal digits), minor M, subminor N.
void SplitVersion(uint16_t bcd, uint8_t* major, uint8_t* minor, uint8_t* subminor) {
  *major = static_cast<uint8_t>(((bcd >> 12) & 0xf) * 10 + ((bcd >> 8) & 0xf));
  *minor = static_cast<uint8_t>((bcd >> 4) & 0xf);
  *subminor = static_cast<uint8_t>(bcd & 0xf);
}

// Returns a reference to the static pointer, so the same function serves to read the replacement
// and to set it.
UsbDeviceManager*& Replacement() {
  static UsbDeviceManager* manager = nullptr;
  return manager;
}

}  // namespace

UsbDeviceRecordList ReadUsbDevices(const base::FilePath& sysfs_root) {
  UsbDeviceRecordList records;
  const fs::path dir = sysfs_root.ToStd() / "bus" / "usb" / "devices";
  std::error_code ec;
  std::vector<fs::path> entries;
  // Errors end the walk without throwing; a missing directory gives an empty list.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  // Directory order is unspecified; sorting keeps the result stable between scans.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (name.find(':') != std::string::npos) continue;
    std::optional<std::string> bytes = ReadAttribute(entry / "descriptors", kMaxUsbDescriptorBytes);
    UsbDescriptors descriptors;
    if (!bytes || !ReadUsbDescriptors(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), &descriptors,
                                      nullptr))
      continue;
    auto record = std::make_unique<UsbDeviceRecord>();
    record->bus_number = ReadNumber(entry / "busnum");
    // The device number is part of the id because the sysfs name only tells the port: another
    // device plugged into 1-2 gets a new number and so a new id.
    record->id = name + "/" + std::to_string(ReadNumber(entry / "devnum"));
    const size_t dash = name.rfind('-');
    const size_t dot = name.rfind('.');
    // The port is the number after the last dash or dot, whichever comes later: "1-2" gives 2 and
    // "1-2.4" gives 4. A name with neither, such as "usb1", gives 0.
    const size_t port_at = std::max(dash == std::string::npos ? 0 : dash + 1, dot == std::string::npos ? 0 : dot + 1);
    record->port_number = port_at ? static_cast<uint32_t>(std::strtoul(name.c_str() + port_at, nullptr, 10)) : 0;
    const UsbDeviceDescriptor& device = descriptors.device;
    // A version of 0x0210 becomes 2, 1, 0.
    SplitVersion(device.usb_version, &record->usb_version_major, &record->usb_version_minor,
                 &record->usb_version_subminor);
    SplitVersion(device.device_version, &record->device_version_major, &record->device_version_minor,
                 &record->device_version_subminor);
    record->device_class = device.device_class;
    record->device_subclass = device.device_subclass;
    record->device_protocol = device.device_protocol;
    record->vendor_id = device.vendor_id;
    record->product_id = device.product_id;
    record->manufacturer_name = ReadText(entry / "manufacturer");
    record->product_name = ReadText(entry / "product");
    record->serial_number = ReadText(entry / "serial");
    record->active_configuration = static_cast<uint8_t>(ReadNumber(entry / "bConfigurationValue"));
    record->configurations = std::move(descriptors.configurations);
    records.push_back(std::move(record));
  }
  return records;
}

// ---- the list ----

UsbDeviceRecordList UsbDeviceListManager::GetDevices() {
  UsbDeviceRecordList copies;
  for (const auto& record : devices_) copies.push_back(record->Clone());
  return copies;
}

void UsbDeviceListManager::AddObserver(Observer* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void UsbDeviceListManager::RemoveObserver(Observer* observer) { std::erase(observers_, observer); }

void UsbDeviceListManager::AddDevice(const UsbDeviceRecord& record) {
  for (auto& known : devices_) {
    // A known id returns before the notice, so rescanning an unchanged device refreshes its record
    // without announcing it again.
    if (known->id == record.id) {
      *known = record;
      return;
    }
  }
  devices_.push_back(record.Clone());
  // The loop walks a copy, so an observer that registers or unregisters during a notice does not
  // disturb the iteration.
  for (Observer* observer : std::vector<Observer*>(observers_)) observer->OnUsbDeviceAdded(record);
}

void UsbDeviceListManager::RemoveDevice(const std::string& device_id) {
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& r) { return r->id == device_id; });
  if (it == devices_.end()) return;
  // The record leaves the list before the notices but stays alive until they end, so observers get
  // a valid record and a list without it.
  std::unique_ptr<UsbDeviceRecord> gone = std::move(*it);
  devices_.erase(it);
  for (Observer* observer : std::vector<Observer*>(observers_)) observer->OnUsbDeviceRemoved(*gone);
}

// ---- sysfs ----

SysfsUsbDeviceManager::SysfsUsbDeviceManager(base::FilePath sysfs_root)
    : sysfs_root_(std::move(sysfs_root)),
      watch_(sysfs_root_.ToStd() / "bus" / "usb" / "devices",
             base::BindRepeating([](SysfsUsbDeviceManager* self) { self->Rescan(); }, this)) {}

SysfsUsbDeviceManager::~SysfsUsbDeviceManager() = default;

UsbDeviceRecordList SysfsUsbDeviceManager::GetDevices() {
  Rescan();
  return UsbDeviceListManager::GetDevices();
}

void SysfsUsbDeviceManager::AddObserver(Observer* observer) {
  UsbDeviceListManager::AddObserver(observer);
  watch_.AddWatcher();
}

void SysfsUsbDeviceManager::RemoveObserver(Observer* observer) {
  UsbDeviceListManager::RemoveObserver(observer);
  watch_.RemoveWatcher();
}

// The stored list starts empty, so the first scan announces devices that were already plugged in
// to the observers registered by then.
void SysfsUsbDeviceManager::Rescan() {
  UsbDeviceRecordList now = ReadUsbDevices(sysfs_root_);
  // Ids are collected first because RemoveDevice erases from the list this loop walks.
  std::vector<std::string> gone;
  for (const auto& known : devices()) {
    if (std::none_of(now.begin(), now.end(), [&](const auto& r) { return r->id == known->id; }))
      gone.push_back(known->id);
  }
  // Removals go first: a device that returns to its port as 1-2/6 is announced after 1-2/5 is
  // reported gone.
  for (const std::string& id : gone) RemoveDevice(id);
  for (const auto& record : now) AddDevice(*record);
}

UsbDeviceManager* GetUsbDeviceManager() {
  if (Replacement()) return Replacement();
  // Created on the first call that finds no replacement, and never destroyed.
  static auto* sysfs = new SysfsUsbDeviceManager(HidrawDeviceManager::DefaultSysfsRoot());
  return sysfs;
}

// Null brings the sysfs back end back. The pointer is not owned here, so the caller must keep the
// manager alive while it is set.
void SetUsbDeviceManagerForTesting(UsbDeviceManager* manager) { Replacement() = manager; }

}  // namespace engine
