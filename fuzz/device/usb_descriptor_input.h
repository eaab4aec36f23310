// USB descriptors as devices supply them: whatever the reader accepts, written back, gives the
// same bytes, and its interfaces hold only what the configuration's body describes. Shared by
// the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_DEVICE_USB_DESCRIPTOR_INPUT_H_
#define BRONTILE_FUZZ_DEVICE_USB_DESCRIPTOR_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/browser/device/usb_descriptors.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedUsbDescriptors(const uint8_t* data, size_t size) {
  engine::UsbDescriptors descriptors;
  std::string error;
  if (!engine::ReadUsbDescriptors(data, size, &descriptors, &error)) {
    FUZZ_ASSERT(!error.empty());
    return;
  }
  FUZZ_ASSERT(descriptors.configurations.size() <= engine::kMaxUsbConfigurations);
  for (const engine::UsbConfigurationInfo& configuration : descriptors.configurations) {
    size_t settings = 0, endpoints = 0, interface_blocks = 0, endpoint_blocks = 0;
    for (const engine::UsbInterfaceInfo& interface : configuration.interfaces) {
      settings += interface.alternates.size();
      for (const auto& setting : interface.alternates) endpoints += setting.endpoints.size();
    }
    for (const engine::UsbDescriptorBlock& block : configuration.body) {
      FUZZ_ASSERT(block.bytes.size() >= 2 && block.bytes[0] == block.bytes.size() && block.bytes[1] == block.type);
      interface_blocks += block.type == engine::kUsbInterfaceDescriptorType;
      endpoint_blocks += block.type == engine::kUsbEndpointDescriptorType;
    }
    FUZZ_ASSERT(settings == interface_blocks);
    FUZZ_ASSERT(endpoints <= endpoint_blocks);
  }
  const std::vector<uint8_t> written = engine::WriteUsbDescriptors(descriptors);
  FUZZ_ASSERT(written == std::vector<uint8_t>(data, data + size));
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_DEVICE_USB_DESCRIPTOR_INPUT_H_
