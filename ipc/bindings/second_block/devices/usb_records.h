// The USB records as they cross process boundaries: the device service's records (a device owns
// its configurations, a configuration its interfaces, an interface its alternate settings, a
// setting its endpoints), the filter test the device permission code uses, the version packing
// and endpoint number helpers, and the list readers of the records' wire structs.
//
// Two filter rules live side by side: MatchUsbFilter here is the one of stored permissions and
// of filters that arrive over IPC; the chooser tests the filters a page gives with the engine's
// UsbDeviceFilterMatches (engine/browser/device/usb_access.h).
//
// Wire forms (ours; strings are byte arrays, texts16 16-bit string structs):
//   endpoint       {16, 0; +8 u8 address, +9 u8 attributes, +10 u16 max packet size, +12 u8 interval}
//   alternate      {24, 0; +8 u8 interface number, +9 u8 setting, +10 class, +11 subclass,
//                  +12 protocol, +16 array of endpoint pointers}
//   interface      {24, 0; +8 u8 number, +16 array of alternate pointers}
//   configuration  {32, 0; +8 u8 value, +9 u8 attributes, +10 u8 max power, +16 array of
//                  interface pointers, +24 bytes (the configuration descriptor's own bytes)}
//   filter         {24, 0; +8 byte of flags (bit 0 vendor id, 1 product id, 2 class, 3 subclass,
//                  4 protocol), +9 class, +10 subclass, +11 protocol, +12 u16 vendor id,
//                  +14 u16 product id, +16 nullable text16 serial number}
//   pair           {24, 0; +8 u64, +16 u32}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICES_USB_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICES_USB_RECORDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/values.h"
#include "platform/devices/device_records.h"

namespace ipc::bindings {

using UsbDeviceRecord = platform::UsbDeviceRecord;
using UsbConfigurationRecord = platform::UsbConfigurationInfo;
using UsbInterfaceRecord = platform::UsbInterfaceInfo;
using UsbAlternateRecord = platform::UsbAlternateSettingInfo;
using UsbEndpointRecord = platform::UsbEndpointInfo;
// An absent member is not tested.
using UsbFilterRecord = platform::UsbDeviceFilter;

// True when `a` is absent or differs from `b` in length or in any unit.
bool TextsDiffer16(const std::optional<std::u16string>& a, const std::u16string& b);

// The vendor id (and with it the product id), the serial number and the class codes, the
// device's own or those of any alternate setting of any configuration (subclass only with the
// class, protocol only with the subclass). A filter with a product id but no vendor id matches
// nothing: it names no product.
bool MatchUsbFilter(const UsbFilterRecord& filter, const UsbDeviceRecord& device);

// major in the high byte, minor and subminor in a nibble each (each part kept to its field).
uint16_t PackUsbVersion(const UsbDeviceRecord& device);
inline uint8_t EndpointNumberFromAddress(uint8_t address) { return address & 0x0f; }

// Destroys the owned settings from the back and leaves the vector empty.
void DestroyOwnedPointerVector(std::vector<std::unique_ptr<UsbAlternateRecord>>* settings);

struct PairRecord16 {
  uint64_t value = 0;
  uint32_t number = 0;
  uint32_t state = 0;  // 1 present, 0 absent
  friend bool operator==(const PairRecord16&, const PairRecord16&) = default;
};

// The list readers (an array of element pointers at the pointer field `field`): the vector takes
// the wire count, elements in index order, false at the first one that fails. A null element of
// an owned list gives a null owner; of the filter list, the filter there is freed.
bool ReadUsbEndpointList(const PayloadReader& r, uint64_t field, std::vector<UsbEndpointRecord>* out);
bool ReadUsbAlternateList(const PayloadReader& r, uint64_t field, std::vector<UsbAlternateRecord>* out);
bool ReadUsbInterfaceList(const PayloadReader& r, uint64_t field, std::vector<UsbInterfaceRecord>* out);
bool ReadUsbConfigurationList(const PayloadReader& r, uint64_t field, std::vector<UsbConfigurationRecord>* out);
bool ReadUsbFilterList(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<UsbFilterRecord>>* out);
// Present elements {value, number, 1}; a null one all zero.
bool ReadPairRecordList(const PayloadReader& r, uint64_t field, std::vector<PairRecord16>* out);
// A nullable text16 struct: null disengages `out`.
bool ReadOptionalText16(const PayloadReader& r, uint64_t field, std::optional<std::u16string>* out);

void SerializeUsbFilter(const UsbFilterRecord& filter, PayloadFragment* fragment);
void SerializeUsbConfiguration(const UsbConfigurationRecord& configuration, PayloadFragment* fragment);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICES_USB_RECORDS_H_
