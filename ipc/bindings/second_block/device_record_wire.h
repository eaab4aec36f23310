// The device service's DeviceRecord on the wire, beneath the device records of the block
// (devices/device_records.h) so that the interfaces of this library can carry one too.
//
// Wire form (ours; strings are byte arrays):
//   device      {96, 0; +8 id, +16 physical device id, +24 u16 vendor id, +26 u16 product id,
//               +28 bit 0 blocked, bit 1 has report id, +32 product name, +40 serial number,
//               +48 array of collection pointers, +56 u64 max input, +64 u64 max output,
//               +72 u64 max feature report size, +80 bytes report descriptor, +88 device node}
//   collection  {40, 0; +8 u16 usage, +10 u16 usage page, +16, +24, +32 u8 arrays of the
//               input, output and feature report ids}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICE_RECORD_WIRE_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICE_RECORD_WIRE_H_

#include <cstdint>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "platform/devices/device_records.h"

namespace ipc::bindings {

using DeviceRecord = platform::DeviceRecord;

bool ReadDeviceRecord(const PayloadReader& r, uint64_t at, DeviceRecord* out);
void SerializeDeviceRecord(const DeviceRecord& record, PayloadFragment* fragment);
bool ReadDeviceCollectionList(const PayloadReader& r, uint64_t field, std::vector<platform::DeviceCollection>* out);

// The record behind the pointer field at `field` as an interface parameter carries it: null fails.
using DeviceRecordValue = DeviceRecord;
bool ReadDeviceRecordValue(const PayloadReader& r, uint64_t field, DeviceRecordValue* out);
void WriteDeviceRecordValue(DeviceRecordValue& record, Message* m, uint32_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICE_RECORD_WIRE_H_
