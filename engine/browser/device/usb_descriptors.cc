/*
 * Turns a device's raw descriptor bytes into structures and back. Reading takes the device
 * descriptor, cuts each configuration into a header and a list of length-prefixed blocks, then
 * goes over those blocks again to build interfaces, alternate settings and endpoints. Writing uses
 * the stored raw bytes, not the parsed fields, so a change to a parsed class code, for example,
 * does not reach the output.
 */
#include "engine/browser/device/usb_descriptors.h"

#include <algorithm>

namespace engine {
namespace {

constexpr size_t kDeviceDescriptorLength = 18;
constexpr size_t kConfigurationDescriptorLength = 9;
constexpr size_t kInterfaceDescriptorLength = 9;
constexpr size_t kEndpointDescriptorLength = 7;

// Multi-byte fields are little-endian: the bytes 0x34 0x12 give 0x1234.
uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// Returns false so that a caller can give the reason and leave in one statement; `error` may be
// null.
bool Fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

// The interfaces, alternate settings and endpoints a configuration's body describes.
bool ReadInterfaces(UsbConfigurationInfo* configuration, std::string* error) {
  // The alternate setting that following endpoints belong to. A push that could move the stored
  // setting is followed at once by a new value for this pointer, so it stays valid.
  UsbAlternateSettingInfo* current = nullptr;
  for (const UsbDescriptorBlock& block : configuration->body) {
    const uint8_t* d = block.bytes.data();
    if (block.type == kUsbInterfaceDescriptorType) {
      if (block.bytes.size() < kInterfaceDescriptorLength) return Fail(error, "an interface descriptor is too short");
      UsbAlternateSettingInfo setting;
      setting.interface_number = d[2];
      setting.alternate_setting = d[3];
      setting.class_code = d[5];
      setting.subclass_code = d[6];
      setting.protocol_code = d[7];
      // Alternate settings are gathered by interface number: interface 0 with settings 0 and 1
      // becomes one entry with two alternates.
      auto it = std::find_if(configuration->interfaces.begin(), configuration->interfaces.end(),
                             [&](const UsbInterfaceInfo& i) { return i.interface_number == setting.interface_number; });
      if (it == configuration->interfaces.end()) {
        configuration->interfaces.push_back({setting.interface_number, {}});
        // The push may have moved the vector's storage, so the iterator is taken afresh.
        it = configuration->interfaces.end() - 1;
      }
      it->alternates.push_back(std::move(setting));
      current = &it->alternates.back();
    } else if (block.type == kUsbEndpointDescriptorType) {
      if (block.bytes.size() < kEndpointDescriptorLength) return Fail(error, "an endpoint descriptor is too short");
      // An endpoint before any interface belongs to none.
      if (current) current->endpoints.push_back({d[2], d[3], Word(d + 4), d[6]});
    }
  }
  return true;
}

}  // namespace

// On failure `out` may still hold the parts read before the bad bytes, so its content counts only
// when the result is true.
bool ReadUsbDescriptors(const uint8_t* data, size_t size, UsbDescriptors* out, std::string* error) {
  *out = UsbDescriptors();
  if (size > kMaxUsbDescriptorBytes) return Fail(error, "the descriptors are too long");
  if (size < kDeviceDescriptorLength || data[0] != kDeviceDescriptorLength || data[1] != kUsbDeviceDescriptorType)
    return Fail(error, "no device descriptor");
  UsbDeviceDescriptor& device = out->device;
  device.usb_version = Word(data + 2);
  device.device_class = data[4];
  device.device_subclass = data[5];
  device.device_protocol = data[6];
  device.max_packet_size = data[7];
  device.vendor_id = Word(data + 8);
  device.product_id = Word(data + 10);
  device.device_version = Word(data + 12);
  device.manufacturer_index = data[14];
  device.product_index = data[15];
  device.serial_index = data[16];
  device.configuration_count = data[17];
  out->device_bytes.assign(data, data + kDeviceDescriptorLength);

  size_t at = kDeviceDescriptorLength;
  while (at < size) {
    // Tested before the next configuration is read: 32 are accepted, and any byte after them
    // fails.
    if (out->configurations.size() == kMaxUsbConfigurations) return Fail(error, "too many configurations");
    if (size - at < kConfigurationDescriptorLength || data[at] < kConfigurationDescriptorLength ||
        data[at + 1] != kUsbConfigurationDescriptorType)
      return Fail(error, "no configuration descriptor where one must start");
    const size_t header_length = data[at];
    const size_t total = Word(data + at + 2);
    // Keeps the header and body inside the data and moves `at` on by at least 9 bytes a turn. A
    // 9-byte header, one 9-byte interface and two 7-byte endpoints make a total of 32.
    if (total < header_length || total > size - at) return Fail(error, "a configuration's total length is wrong");
    UsbConfigurationInfo configuration;
    configuration.value = data[at + 5];
    configuration.attributes = data[at + 7];
    configuration.max_power = data[at + 8];
    configuration.header.assign(data + at, data + at + header_length);
    size_t inner = at + header_length;
    const size_t end = at + total;
    while (inner < end) {
      // A block must cover its own length and type bytes; a length of 0 would leave `inner` in
      // place forever.
      if (end - inner < 2 || data[inner] < 2 || data[inner] > end - inner)
        return Fail(error, "a descriptor runs past its configuration");
      configuration.body.push_back({data[inner + 1], std::vector<uint8_t>(data + inner, data + inner + data[inner])});
      inner += data[inner];
    }
    if (!ReadInterfaces(&configuration, error)) return false;
    out->configurations.push_back(std::move(configuration));
    at = end;
  }
  return true;
}

std::vector<uint8_t> WriteUsbDescriptors(const UsbDescriptors& descriptors) {
  std::vector<uint8_t> bytes = descriptors.device_bytes;
  for (const UsbConfigurationInfo& configuration : descriptors.configurations) {
    std::vector<uint8_t> header = configuration.header;
    size_t total = header.size();
    for (const UsbDescriptorBlock& block : configuration.body) total += block.bytes.size();
    // The total is computed again so that the header agrees with a body whose blocks were changed:
    // 300 (0x012c) is stored as 0x2c, 0x01.
    if (header.size() >= 4) {
      header[2] = static_cast<uint8_t>(total & 0xff);
      header[3] = static_cast<uint8_t>(total >> 8);
    }
    bytes.insert(bytes.end(), header.begin(), header.end());
    for (const UsbDescriptorBlock& block : configuration.body) bytes.insert(bytes.end(), block.bytes.begin(), block.bytes.end());
  }
  return bytes;
}

}  // namespace engine
