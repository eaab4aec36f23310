// The records of the devices pages may ask for, as the device service reports them: human-interface
// devices with their top-level collections, USB devices with their configurations, interfaces,
// alternate settings and endpoints, the USB filters of a request, and serial ports. The engine's
// device service (engine/browser/device/) fills them; the engine and the interface bindings
// (ipc/bindings/second_block/devices/) carry them. Any thread.
#ifndef BRONTILE_PLATFORM_DEVICES_DEVICE_RECORDS_H_
#define BRONTILE_PLATFORM_DEVICES_DEVICE_RECORDS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/strings/utf.h"

namespace platform {

// ---- human-interface devices ----

struct DeviceUsage {
  uint16_t usage = 0;
  uint16_t usage_page = 0;
  friend bool operator==(const DeviceUsage&, const DeviceUsage&) = default;
};

// One top-level collection of a device's report descriptor.
struct DeviceCollection {
  DeviceUsage usage;
  std::vector<uint8_t> input_report_ids;
  std::vector<uint8_t> output_report_ids;
  std::vector<uint8_t> feature_report_ids;
  friend bool operator==(const DeviceCollection&, const DeviceCollection&) = default;
};

// A device as the device service reports it. `id` is unique while the device is connected; the
// records of one physical device share `physical_device_id` (which may be empty).
struct DeviceRecord {
  std::string id;
  std::string physical_device_id;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string product_name;
  std::string serial_number;
  std::vector<DeviceCollection> collections;
  // On the service's blocklist.
  bool blocked = false;
  // Carried along, not interpreted here.
  bool has_report_id = false;
  uint64_t max_input_report_size = 0;
  uint64_t max_output_report_size = 0;
  uint64_t max_feature_report_size = 0;
  std::vector<uint8_t> report_descriptor;
  std::string device_node;

  std::unique_ptr<DeviceRecord> Clone() const { return std::make_unique<DeviceRecord>(*this); }
  friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};
using DeviceRecordPtr = std::unique_ptr<DeviceRecord>;
using DeviceRecordList = std::vector<DeviceRecordPtr>;

// A device with both a serial number and a product name keeps its grants across connections.
inline bool IsPersistentDevice(const DeviceRecord& record) {
  return !record.serial_number.empty() && !record.product_name.empty();
}

// ---- USB devices ----

// One descriptor of a configuration's body, in the order the device gave it.
struct UsbDescriptorBlock {
  uint8_t type = 0;
  // The whole descriptor, its length and type bytes included.
  std::vector<uint8_t> bytes;
};

struct UsbEndpointInfo {
  uint8_t address = 0;
  uint8_t attributes = 0;
  uint16_t max_packet_size = 0;
  uint8_t interval = 0;
};

struct UsbAlternateSettingInfo {
  uint8_t interface_number = 0;
  uint8_t alternate_setting = 0;
  uint8_t class_code = 0;
  uint8_t subclass_code = 0;
  uint8_t protocol_code = 0;
  std::vector<UsbEndpointInfo> endpoints;
};

struct UsbInterfaceInfo {
  uint8_t interface_number = 0;
  std::vector<UsbAlternateSettingInfo> alternates;
};

struct UsbConfigurationInfo {
  uint8_t value = 0;
  uint8_t attributes = 0;
  uint8_t max_power = 0;
  // The configuration descriptor's own bytes (9 or more), then its body.
  std::vector<uint8_t> header;
  std::vector<UsbDescriptorBlock> body;
  // Read from the body: interfaces by number in order of first appearance, each with its
  // alternate settings and their endpoints.
  std::vector<UsbInterfaceInfo> interfaces;
};

struct UsbDeviceRecord {
  // Unique while the device is attached: its sysfs name and the bus's device number.
  std::string id;
  uint8_t usb_version_major = 0;
  uint8_t usb_version_minor = 0;
  uint8_t usb_version_subminor = 0;
  uint8_t device_class = 0;
  uint8_t device_subclass = 0;
  uint8_t device_protocol = 0;
  uint32_t bus_number = 0;
  uint32_t port_number = 0;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint8_t device_version_major = 0;
  uint8_t device_version_minor = 0;
  uint8_t device_version_subminor = 0;
  std::optional<std::u16string> manufacturer_name;
  std::optional<std::u16string> product_name;
  std::optional<std::u16string> serial_number;
  std::optional<std::string> landing_page_url;
  uint8_t active_configuration = 0;
  std::vector<UsbConfigurationInfo> configurations;

  std::unique_ptr<UsbDeviceRecord> Clone() const { return std::make_unique<UsbDeviceRecord>(*this); }
};
using UsbDeviceRecordList = std::vector<std::unique_ptr<UsbDeviceRecord>>;

struct UsbDeviceFilter {
  std::optional<uint16_t> vendor_id;
  std::optional<uint16_t> product_id;
  std::optional<uint8_t> class_code;
  std::optional<uint8_t> subclass_code;
  std::optional<uint8_t> protocol_code;
  std::optional<std::u16string> serial_number;
};

// ---- serial ports ----

struct SerialPortRecord {
  // Random, fixed while the port stays attached.
  std::array<uint8_t, 16> token{};
  std::u16string path;
  int32_t kind = 0;
  std::string device_instance_id;
  uint16_t vendor_id = 0;
  bool has_vendor_id = false;
  uint16_t product_id = 0;
  bool has_product_id = false;
  std::optional<std::string> extra;
  std::optional<std::string> display_name;
  std::optional<std::string> serial_number;

  // 32 upper-case hexadecimal digits.
  std::string TokenText() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : token) {
      text.push_back(kDigits[byte >> 4]);
      text.push_back(kDigits[byte & 0xf]);
    }
    return text;
  }
  // The last component of the path, as UTF-8.
  std::string PortName() const {
    const size_t slash = path.rfind(u'/');
    return base::Utf16ToUtf8(slash == std::u16string::npos ? path : path.substr(slash + 1));
  }
  std::unique_ptr<SerialPortRecord> Clone() const { return std::make_unique<SerialPortRecord>(*this); }
};
using SerialPortRecordList = std::vector<std::unique_ptr<SerialPortRecord>>;

}  // namespace platform

#endif  // BRONTILE_PLATFORM_DEVICES_DEVICE_RECORDS_H_
