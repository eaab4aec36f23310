// USB descriptors for tests, built field by field: a device descriptor and configurations of
// interfaces (each alternate setting with its class code and endpoints).
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_TESTS_USB_TEST_DESCRIPTORS_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_TESTS_USB_TEST_DESCRIPTORS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace engine::testing {

// Builds USB descriptors as byte strings that tests join together: UsbDeviceBytes first, then one
// UsbConfigurationBytes for each configuration. A configuration turns each TestAlternate into an
// interface descriptor with its endpoints and works out its total length from the result. Two-byte
// values are written low byte first, and the results hold zero bytes, so they must be handled by
// size and not as C strings.
struct TestAlternate {
  uint8_t interface_number;
  uint8_t alternate;
  uint8_t class_code;
  uint8_t endpoints;
};

inline std::string UsbInterfaceBytes(const TestAlternate& a) {
  std::string bytes = {9, 4, static_cast<char>(a.interface_number), static_cast<char>(a.alternate),
                       static_cast<char>(a.endpoints), static_cast<char>(a.class_code), 0, 0, 0};
  // Bit 7 of the address marks an IN endpoint and the low bits number it from 1: two endpoints
  // give 0x81 and 0x82. Each adds 7 bytes.
  for (uint8_t i = 0; i < a.endpoints; ++i)
    bytes += std::string{7, 5, static_cast<char>(0x81 + i), 2, 64, 0, 0};
  return bytes;
}

inline std::string UsbConfigurationBytes(uint8_t value, const std::vector<TestAlternate>& alternates,
                                         const std::string& extra = std::string()) {
  // The extra bytes come right after the header, ahead of all interfaces, and count towards the
  // total.
  std::string body = extra;
  for (const TestAlternate& a : alternates) body += UsbInterfaceBytes(a);
  // The total includes the 9-byte header itself: one interface with one endpoint gives 9 + 9 + 7 =
  // 25, written as 19 00 in hexadecimal.
  const size_t total = 9 + body.size();
  return std::string{9, 2, static_cast<char>(total & 0xff), static_cast<char>(total >> 8), 1,
                     static_cast<char>(value), 0, static_cast<char>(0x80), 50} +
         body;
}

// Always 18 bytes; vendor 0x2341 is written as 41 23 at offset 8. The configuration count in the
// last byte is written as given, whatever the caller appends.
inline std::string UsbDeviceBytes(uint16_t vendor, uint16_t product, uint8_t configurations,
                                  uint16_t usb_version = 0x0210, uint16_t device_version = 0x1234) {
  return std::string{18,
                     1,
                     static_cast<char>(usb_version & 0xff),
                     static_cast<char>(usb_version >> 8),
                     0,
                     0,
                     0,
                     64,
                     static_cast<char>(vendor & 0xff),
                     static_cast<char>(vendor >> 8),
                     static_cast<char>(product & 0xff),
                     static_cast<char>(product >> 8),
                     static_cast<char>(device_version & 0xff),
                     static_cast<char>(device_version >> 8),
                     1,
                     2,
                     3,
                     static_cast<char>(configurations)};
}

}  // namespace engine::testing

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_TESTS_USB_TEST_DESCRIPTORS_H_
