/*
 * Finds hidraw devices by reading sysfs and turns the differences between scans into device
 * notices. ReadHidrawDevices builds a fresh list of records, and Rescan compares it by id with the
 * list kept by the base class, then removes, adds or replaces entries through TakeDevice and
 * PutDevice. A scan runs on each GetDevices() call and on a timer while there are observers.
 * OpenDevice looks up ids in the kept list, so it knows only what the last scan found.
 */
#include "engine/browser/device/hidraw_devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "base/location.h"
#include "engine/browser/device/report_descriptor.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// The longest uevent file read (the kernel's own limit is a page).
constexpr size_t kMaxUeventBytes = 4096;

std::string ReadSmallFile(const fs::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::string bytes;
  // One byte more than the limit is asked for, so a longer file shows as limit + 1 bytes: a
  // 5000-byte file read with limit 4096 returns 4097. A file that cannot be opened returns an
  // empty string, the same as an empty file.
  bytes.resize(limit + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

std::map<std::string, std::string> ReadUevent(const fs::path& path) {
  std::map<std::string, std::string> fields;
  const std::string text = ReadSmallFile(path, kMaxUeventBytes);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // When the last line has no newline, end is the text size and start moves one past it, which
    // ends the loop.
    start = end + 1;
    const size_t equals = line.find('=');
    // Splits at the first '=', so a value may contain more of them. Lines without one are ignored,
    // and a repeated key keeps its last value.
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

bool ParseHex(std::string_view text, uint32_t* out) {
  // Eight hex digits are the most that fit 32 bits, so the sum below cannot overflow. "1F" gives 1
  // * 16 + 15 = 31; a "0x" prefix is refused, and *out is written only on success.
  if (text.empty() || text.size() > 8) return false;
  uint32_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  *out = value;
  return true;
}

// HID_ID=bbbb:vvvvvvvv:pppppppp (bus, vendor, product).
bool ParseHidId(const std::string& text, uint16_t* vendor, uint16_t* product) {
  // For "0003:00001234:0000ABCD" the colons are at 4 and 13, giving vendor 0x1234 and product
  // 0xABCD; the bus part is not checked. Values above 0xffff are refused instead of being cut to
  // 16 bits.
  const size_t first = text.find(':');
  const size_t second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
  uint32_t v = 0, p = 0;
  if (second == std::string::npos ||
      !ParseHex(std::string_view(text).substr(first + 1, second - first - 1), &v) ||
      !ParseHex(std::string_view(text).substr(second + 1), &p) || v > 0xffff || p > 0xffff)
    return false;
  *vendor = static_cast<uint16_t>(v);
  *product = static_cast<uint16_t>(p);
  return true;
}

// The physical path less its interface part: "usb-0000:00:14.0-1/input0" -> "usb-0000:00:14.0-1".
std::string PhysicalDeviceId(const std::string& phys) {
  // Paths ending in "/input0" and "/input1" on the same port give the same id, which groups the
  // interfaces of one device. A path without that part is returned whole.
  const size_t slash = phys.rfind("/input");
  return slash == std::string::npos ? phys : phys.substr(0, slash);
}

bool IsBlocked(const std::vector<std::pair<uint16_t, int32_t>>& blocklist, uint16_t vendor, uint16_t product) {
  // A negative product in the list matches every product of that vendor.
  for (const auto& [v, p] : blocklist)
    if (v == vendor && (p < 0 || p == product)) return true;
  return false;
}

}  // namespace

DeviceRecordList ReadHidrawDevices(const base::FilePath& sysfs_root) {
  DeviceRecordList records;
  const fs::path class_dir = sysfs_root.ToStd() / "class" / "hidraw";
  std::error_code ec;
  std::vector<fs::path> nodes;
  // The error_code forms keep a missing or unreadable directory from throwing; the result is then
  // an empty list, which Rescan treats as every device being gone.
  for (fs::directory_iterator it(class_dir, ec), end; !ec && it != end; it.increment(ec)) nodes.push_back(it->path());
  // Directory order is unspecified, so sorting makes the result repeatable. The order is textual:
  // hidraw10 comes before hidraw2.
  std::sort(nodes.begin(), nodes.end());
  for (const fs::path& node : nodes) {
    const std::string name = node.filename().string();
    if (name.rfind("hidraw", 0) != 0) continue;
    const fs::path device = node / "device";
    std::map<std::string, std::string> uevent = ReadUevent(device / "uevent");
    auto record = std::make_unique<DeviceRecord>();
    // A node whose uevent is missing or has no usable HID_ID is left out altogether.
    if (!ParseHidId(uevent["HID_ID"], &record->vendor_id, &record->product_id)) continue;
    // The HID device's own directory name carries the kernel's sequence number: unique per boot.
    const fs::path resolved = fs::canonical(device, ec);
    const std::string hid_name = ec ? std::string() : resolved.filename().string();
    // A link resolving to a directory "0003:1234:ABCD.0001" gives the id
    // "0003:1234:ABCD.0001/hidraw0". If the link cannot be resolved, the bare node name serves as
    // the id.
    record->id = hid_name.empty() || hid_name == "device" ? name : hid_name + "/" + name;
    record->product_name = uevent["HID_NAME"];
    record->serial_number = uevent["HID_UNIQ"];
    record->physical_device_id = PhysicalDeviceId(uevent["HID_PHYS"]);
    record->device_node = "/dev/" + name;
    const std::string descriptor = ReadSmallFile(device / "report_descriptor", kMaxReportDescriptorBytes);
    ReportDescriptorSummary summary;
    // A descriptor that cannot be read as valid does not drop the device: the record keeps its
    // default collections and sizes, and the raw bytes are stored either way.
    if (ReadReportDescriptor(reinterpret_cast<const uint8_t*>(descriptor.data()), descriptor.size(), &summary,
                             nullptr)) {
      record->collections = std::move(summary.collections);
      record->has_report_id = summary.has_report_id;
      record->max_input_report_size = summary.max_input_report_size;
      record->max_output_report_size = summary.max_output_report_size;
      record->max_feature_report_size = summary.max_feature_report_size;
    }
    record->report_descriptor.assign(descriptor.begin(), descriptor.end());
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::pair<uint16_t, int32_t>> ParseDeviceBlocklist(const std::string& text) {
  std::vector<std::pair<uint16_t, int32_t>> entries;
  size_t start = 0;
  // "1234:*,abcd:0001" gives {0x1234, -1} and {0xabcd, 1}. Malformed items are skipped without
  // affecting the others, and spaces are not trimmed, so " abcd:0001" is skipped too.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    const size_t colon = item.find(':');
    uint32_t vendor = 0, product = 0;
    if (colon == std::string::npos || !ParseHex(std::string_view(item).substr(0, colon), &vendor) || vendor > 0xffff)
      continue;
    const std::string_view rest = std::string_view(item).substr(colon + 1);
    if (rest == "*") {
      entries.emplace_back(static_cast<uint16_t>(vendor), -1);
    } else if (ParseHex(rest, &product) && product <= 0xffff) {
      entries.emplace_back(static_cast<uint16_t>(vendor), static_cast<int32_t>(product));
    }
  }
  return entries;
}

HidrawDeviceManager::HidrawDeviceManager(base::FilePath sysfs_root) : sysfs_root_(std::move(sysfs_root)) {
  if (const char* text = std::getenv(kDeviceBlocklistVariable)) blocklist_ = ParseDeviceBlocklist(text);
}

base::FilePath HidrawDeviceManager::DefaultSysfsRoot() {
  const char* root = std::getenv(kSysfsRootVariable);
  // A variable that is set but empty counts as unset.
  return base::FilePath(root && *root ? root : "/sys");
}

DeviceRecordList HidrawDeviceManager::GetDevices() {
  // Observers hear of any differences before the caller gets the list.
  Rescan();
  return DeviceListManager::GetDevices();
}

void HidrawDeviceManager::AddObserver(Observer* observer) {
  DeviceListManager::AddObserver(observer);
  // Polling costs a full sysfs scan each period, so the timer runs only from the first observer
  // until the count returns to zero.
  if (observer_count_++ == 0) {
    rescan_timer_.Start(base::SourceLocation::Current(), base::Milliseconds(kHidrawRescanPeriodMs),
                        base::BindRepeating([](HidrawDeviceManager* self) { self->Rescan(); }, this));
  }
}

void HidrawDeviceManager::RemoveObserver(Observer* observer) {
  DeviceListManager::RemoveObserver(observer);
  if (observer_count_ > 0 && --observer_count_ == 0) rescan_timer_.Stop();
}

void HidrawDeviceManager::Rescan() {
  DeviceRecordList now = ReadHidrawDevices(sysfs_root_);
  // The flag is set before the comparison below, because a fresh record does not carry it and
  // would otherwise be compared without it.
  for (DeviceRecordPtr& record : now) record->blocked = IsBlocked(blocklist_, record->vendor_id, record->product_id);
  // Ids are copied out first because TakeDevice erases from the list this loop walks.
  std::vector<std::string> gone;
  for (const DeviceRecordPtr& known : devices()) {
    if (std::none_of(now.begin(), now.end(), [&](const DeviceRecordPtr& r) { return r->id == known->id; }))
      gone.push_back(known->id);
  }
  for (const std::string& id : gone) TakeDevice(id);
  for (const DeviceRecordPtr& record : now) {
    const DeviceRecord* known = Find(record->id);
    // An unchanged record causes no notice; without this test each scan would announce every
    // device as changed.
    if (!known || !(*known == *record)) PutDevice(*record);
  }
}

int HidrawDeviceManager::OpenDevice(const std::string& device_id) {
  const DeviceRecord* record = Find(device_id);
  if (!record) return -1;
  // The caller owns the returned descriptor and must close it. O_CLOEXEC keeps it from programs
  // started later, and O_NONBLOCK means a read with no report waiting fails with EAGAIN instead of
  // blocking.
  return ::open(record->device_node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
}

}  // namespace engine
