// A USB device's descriptors as the device supplies them (the sysfs "descriptors" file): the
// device descriptor, then each configuration with its interfaces, alternate settings and
// endpoints. Descriptors of other kinds (class-specific ones, interface associations) are kept
// as they came, in their place, so that writing a parse back gives the same bytes. Any thread.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_USB_DESCRIPTORS_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_USB_DESCRIPTORS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/device_records.h"

namespace engine {

inline constexpr uint8_t kUsbDeviceDescriptorType = 1;
inline constexpr uint8_t kUsbConfigurationDescriptorType = 2;
inline constexpr uint8_t kUsbInterfaceDescriptorType = 4;
inline constexpr uint8_t kUsbEndpointDescriptorType = 5;
inline constexpr size_t kMaxUsbDescriptorBytes = 64 * 1024;
inline constexpr size_t kMaxUsbConfigurations = 32;

struct UsbDeviceDescriptor {
  uint16_t usb_version = 0;  // BCD
  uint8_t device_class = 0;
  uint8_t device_subclass = 0;
  uint8_t device_protocol = 0;
  uint8_t max_packet_size = 0;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t device_version = 0;  // BCD
  uint8_t manufacturer_index = 0;
  uint8_t product_index = 0;
  uint8_t serial_index = 0;
  uint8_t configuration_count = 0;
};

using platform::UsbAlternateSettingInfo;
using platform::UsbConfigurationInfo;
using platform::UsbDescriptorBlock;
using platform::UsbEndpointInfo;
using platform::UsbInterfaceInfo;

struct UsbDescriptors {
  UsbDeviceDescriptor device;
  std::vector<uint8_t> device_bytes;
  std::vector<UsbConfigurationInfo> configurations;
};

// False, with the reason in `error`, for bytes that are not a device descriptor followed by whole
// configurations: a descriptor shorter than 2 bytes or running past the end, a device descriptor
// other than 18 bytes of type 1, a configuration whose total length is not what its descriptors
// take, an interface or endpoint descriptor too short, more than kMaxUsbConfigurations
// configurations or more than kMaxUsbDescriptorBytes.
bool ReadUsbDescriptors(const uint8_t* data, size_t size, UsbDescriptors* out, std::string* error);
// The descriptors' bytes again.
std::vector<uint8_t> WriteUsbDescriptors(const UsbDescriptors& descriptors);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_USB_DESCRIPTORS_H_
