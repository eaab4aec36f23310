// The device records of the device-group and port interfaces: the device service's DeviceRecord
// with its collections, the optional-u32 list of the group, and the port record (a serial port
// with the Bluetooth service class it may be reached through).
//
// Wire forms (ours; strings are byte arrays):
//   device, collection  second_block/device_record_wire.h (the device record's reader and
//               writer sit in the block's library, whose interfaces carry one too)
//   optional u32 {16, 0; +8 u32}
//   device grant {32, 0; +8 origin text, +16 device id text, +24 bit 0 persistent, +28 u32 kind}
//   device state {24, 0; +8 device id text, +16 u32 state, +20 bit 0 connected}
//   port        {80, 0; +8 token {24, 0; +8 high, +16 low}, +16 path (text16), +24 u32 kind,
//               +28 u16 first id, +30 u16 second id, +32 bit 0 first id present, bit 1 second,
//               +40 name text, +48 nullable Bluetooth UUID struct, +56 nullable first text,
//               +64 nullable second text, +72 nullable third text}
// A port's path is carried as text only: ports are found by their token, never by a path a peer
// sent.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICES_DEVICE_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICES_DEVICE_RECORDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/device_record_wire.h"
#include "ipc/bindings/second_block/devices/bluetooth_uuid.h"
#include "platform/devices/device_records.h"

namespace ipc::bindings {

// Leaves `record` as constructed (its members destroyed from the last to the first).
void DestroyDeviceRecord(DeviceRecord* record);

// Owned records: a null element gives a null owner; false at the first element that fails.
bool ReadDeviceRecordList(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<DeviceRecord>>* out);

struct OptionalU32 {
  uint32_t value = 0;
  uint32_t engaged = 0;
  friend bool operator==(const OptionalU32&, const OptionalU32&) = default;
};
// A null element gives {0, 0}, a present one {value, 1}; only a malformed array fails.
bool ReadOptionalU32List(const PayloadReader& r, uint64_t field, std::vector<OptionalU32>* out);

// The group's third and fourth record lists: the grants an origin holds on devices, and the
// connection states of devices. Owned records: a null element gives a null owner; false at the
// first element that fails.
struct DeviceGrantRecord {
  std::string origin;
  std::string device_id;
  bool persistent = false;
  uint32_t kind = 0;
  friend bool operator==(const DeviceGrantRecord&, const DeviceGrantRecord&) = default;
};
bool ReadDeviceGrantRecord(const PayloadReader& r, uint64_t at, DeviceGrantRecord* out);
void SerializeDeviceGrantRecord(const DeviceGrantRecord& record, PayloadFragment* fragment);
bool ReadDeviceGrantRecordList(const PayloadReader& r, uint64_t field,
                               std::vector<std::unique_ptr<DeviceGrantRecord>>* out);

struct DeviceStateRecord {
  std::string device_id;
  uint32_t state = 0;
  bool connected = false;
  friend bool operator==(const DeviceStateRecord&, const DeviceStateRecord&) = default;
};
bool ReadDeviceStateRecord(const PayloadReader& r, uint64_t at, DeviceStateRecord* out);
void SerializeDeviceStateRecord(const DeviceStateRecord& record, PayloadFragment* fragment);
bool ReadDeviceStateRecordList(const PayloadReader& r, uint64_t field,
                               std::vector<std::unique_ptr<DeviceStateRecord>>* out);

// A port as the port interfaces carry it: the serial port's record (token, path, kind, the
// instance id as its name text, the USB ids, its three optional texts) and the Bluetooth service
// class it is reached through, when it is.
struct PortDescriptionRecord {
  platform::SerialPortRecord port;
  std::optional<BluetoothUuidValue> bluetooth_service_class;
};

std::unique_ptr<PortDescriptionRecord> MakePortDescriptionRecord(
    const std::array<uint8_t, 16>& token, const std::u16string& path, int32_t kind, const std::string& name,
    uint16_t first_id, bool first_id_present, uint16_t second_id, bool second_id_present,
    const std::optional<BluetoothUuidValue>& bluetooth_service_class, const std::optional<std::string>& first_text,
    const std::optional<std::string>& second_text, const std::optional<std::string>& third_text);
void DestroyPortDescriptionRecord(PortDescriptionRecord* record);

bool ReadPortDescriptionRecord(const PayloadReader& r, uint64_t at, PortDescriptionRecord* out);
void SerializePortDescriptionRecord(const PortDescriptionRecord& record, PayloadFragment* fragment);
bool ReadOwnedRecordList(const PayloadReader& r, uint64_t field,
                         std::vector<std::unique_ptr<PortDescriptionRecord>>* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICES_DEVICE_RECORDS_H_
