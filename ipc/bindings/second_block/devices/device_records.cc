/*
 * Moves device grants, device states and port descriptions between their structs and the message,
 * and reads lists of them. A record reader checks the struct size, then takes the fields at fixed
 * offsets; the matching writer reserves a struct of that size, reports its offset through the
 * fragment and links the children in. The list readers pass a record reader to a shared array
 * helper, so single records and list elements are decoded by the same code. A reader that returns
 * false may have filled part of its output, which should then be discarded.
 */
#include "ipc/bindings/second_block/devices/device_records.h"

#include <cstring>

#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/second_block/wire_writing.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {
namespace {

using devices::NewArray;
using devices::NewStruct;
using devices::LinkBytes;
using devices::LinkOptionalString;
using devices::LinkString;
using devices::PutAt;

}  // namespace

// Only the contents go. The object itself is not freed, so its owner can reuse it or must still
// release it.
void DestroyDeviceRecord(DeviceRecord* record) { *record = DeviceRecord(); }

bool ReadDeviceRecordList(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<DeviceRecord>>* out) {
  return ReadOwnedRecordArray(r, field, out, ReadDeviceRecord);
}

bool ReadOptionalU32List(const PayloadReader& r, uint64_t field, std::vector<OptionalU32>* out) {
  // The second member keeps a sent 0 apart from a null element: the first reads as {0, 1}, the
  // second as {0, 0}.
  return ReadPointerArrayInto(
      r, field, out,
      [](const PayloadReader& reader, uint64_t at, OptionalU32* element) {
        if (!reader.Struct(at, 16)) return false;
        *element = {reader.Get<uint32_t>(at + 8), 1};
        return true;
      },
      [](OptionalU32* element) { *element = OptionalU32(); });
}

bool ReadDeviceGrantRecord(const PayloadReader& r, uint64_t at, DeviceGrantRecord* out) {
  if (!r.Struct(at, 32) || !r.String(at + 8, &out->origin) || !r.String(at + 16, &out->device_id)) return false;
  // Only bit 0 counts, so a byte of 3 reads as true and a byte of 2 as false.
  out->persistent = r.Get<uint8_t>(at + 24) & 1;
  // The number is passed on as it came. No set of known kinds is checked here, so users of the
  // record must cope with a value they do not know.
  out->kind = r.Get<uint32_t>(at + 28);
  return true;
}

void SerializeDeviceGrantRecord(const DeviceGrantRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 32);
  // The struct is reserved before its strings, and its offset is what the caller links. The size
  // of 32 must match the one the reader checks.
  fragment->offset = at;
  LinkString(m, at + 8, record.origin);
  LinkString(m, at + 16, record.device_id);
  PutAt<uint8_t>(m, at + 24, record.persistent ? 1 : 0);
  PutAt<uint32_t>(m, at + 28, record.kind);
}

bool ReadDeviceGrantRecordList(const PayloadReader& r, uint64_t field,
                               std::vector<std::unique_ptr<DeviceGrantRecord>>* out) {
  return ReadOwnedRecordArray(r, field, out, ReadDeviceGrantRecord);
}

bool ReadDeviceStateRecord(const PayloadReader& r, uint64_t at, DeviceStateRecord* out) {
  if (!r.Struct(at, 24) || !r.String(at + 8, &out->device_id)) return false;
  // The state number, like the grant's kind, is taken without a range check.
  out->state = r.Get<uint32_t>(at + 16);
  out->connected = r.Get<uint8_t>(at + 20) & 1;
  return true;
}

void SerializeDeviceStateRecord(const DeviceStateRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  fragment->offset = at;
  LinkString(m, at + 8, record.device_id);
  PutAt<uint32_t>(m, at + 16, record.state);
  PutAt<uint8_t>(m, at + 20, record.connected ? 1 : 0);
}

bool ReadDeviceStateRecordList(const PayloadReader& r, uint64_t field,
                               std::vector<std::unique_ptr<DeviceStateRecord>>* out) {
  return ReadOwnedRecordArray(r, field, out, ReadDeviceStateRecord);
}

// Maps neutral argument names to port fields: the first id is the vendor and the second the
// product, and the three texts become extra, display name and serial number in that order.
// Neighbouring arguments share types, so swapping two of them still compiles. An id is stored even
// when its present flag is false.
std::unique_ptr<PortDescriptionRecord> MakePortDescriptionRecord(
    const std::array<uint8_t, 16>& token, const std::u16string& path, int32_t kind, const std::string& name,
    uint16_t first_id, bool first_id_present, uint16_t second_id, bool second_id_present,
    const std::optional<BluetoothUuidValue>& bluetooth_service_class, const std::optional<std::string>& first_text,
    const std::optional<std::string>& second_text, const std::optional<std::string>& third_text) {
  auto record = std::make_unique<PortDescriptionRecord>();
  platform::SerialPortRecord& port = record->port;
  port.token = token;
  port.path = path;
  port.kind = kind;
  port.device_instance_id = name;
  port.vendor_id = first_id;
  port.has_vendor_id = first_id_present;
  port.product_id = second_id;
  port.has_product_id = second_id_present;
  port.extra = first_text;
  port.display_name = second_text;
  port.serial_number = third_text;
  record->bluetooth_service_class = bluetooth_service_class;
  return record;
}

// Resets the contents in place, which also drops the service class and the optional texts; the
// caller still owns the object.
void DestroyPortDescriptionRecord(PortDescriptionRecord* record) { *record = PortDescriptionRecord(); }

bool ReadPortDescriptionRecord(const PayloadReader& r, uint64_t at, PortDescriptionRecord* out) {
  if (!r.Struct(at, 80)) return false;
  platform::SerialPortRecord& port = out->port;
  uint64_t token_at = 0;
  Token token;
  // The token is required: a null pointer fails the whole record, unlike the Bluetooth class and
  // the three texts further down.
  if (!r.Target(at + 8, &token_at) || token_at == 0 || !ReadTokenStruct(r, token_at, &token)) return false;
  // The two halves are copied in memory order, high first, with no byte swapping. The writer
  // copies the 16 bytes back in one piece at offset 8 of the token struct, so the halves land at
  // +8 and +16 again.
  std::memcpy(port.token.data(), &token.high, 8);
  std::memcpy(port.token.data() + 8, &token.low, 8);
  if (!r.String16(at + 16, &port.path)) return false;
  port.kind = r.Get<int32_t>(at + 24);
  port.vendor_id = r.Get<uint16_t>(at + 28);
  port.product_id = r.Get<uint16_t>(at + 30);
  // The ids above are read whatever these bits say: flags of 1 mean that the vendor id counts and
  // the product id is to be ignored.
  const uint8_t flags = r.Get<uint8_t>(at + 32);
  port.has_vendor_id = flags & 1;
  port.has_product_id = flags & 2;
  if (!r.String(at + 40, &port.device_instance_id)) return false;
  uint64_t uuid_at = 0;
  if (!r.Target(at + 48, &uuid_at)) return false;
  if (uuid_at == 0) {
    // Clears a class left over from an earlier use of `out`, so that null means no class.
    out->bluetooth_service_class.reset();
  } else {
    out->bluetooth_service_class.emplace();
    // The struct reader refuses anything but a 128-bit text, and that refuses the whole port, not
    // just its class.
    if (!ReadBluetoothUuidStruct(r, uuid_at, &*out->bluetooth_service_class)) return false;
  }
  return r.OptionalString(at + 56, &port.extra) && r.OptionalString(at + 64, &port.display_name) &&
         r.OptionalString(at + 72, &port.serial_number);
}

void SerializePortDescriptionRecord(const PortDescriptionRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const platform::SerialPortRecord& port = record.port;
  const uint32_t at = NewStruct(m, 80);
  fragment->offset = at;
  const uint32_t token = NewStruct(m, 24);
  // The buffer address is asked for after both structs are reserved; between steps only offsets
  // are kept.
  std::memcpy(m->data() + token + 8, port.token.data(), 16);
  LinkPointer(m, at + 8, PayloadFragment{m, token});
  PayloadFragment path{m};
  SerializeString16(port.path, &path);
  LinkPointer(m, at + 16, path);
  PutAt<int32_t>(m, at + 24, port.kind);
  PutAt<uint16_t>(m, at + 28, port.vendor_id);
  PutAt<uint16_t>(m, at + 30, port.product_id);
  PutAt<uint8_t>(m, at + 32, (port.has_vendor_id ? 1 : 0) | (port.has_product_id ? 2 : 0));
  LinkString(m, at + 40, port.device_instance_id);
  // Without a class the field is left as NewStruct made it. An engaged class must be valid, or the
  // reader will refuse the port. One made from "180d" comes back in its long form: it still
  // compares equal, but its format is then 3 and no longer 1.
  if (record.bluetooth_service_class) {
    PayloadFragment uuid{m};
    SerializeBluetoothUuidStruct(*record.bluetooth_service_class, &uuid);
    LinkPointer(m, at + 48, uuid);
  }
  LinkOptionalString(m, at + 56, port.extra);
  LinkOptionalString(m, at + 64, port.display_name);
  LinkOptionalString(m, at + 72, port.serial_number);
}

bool ReadOwnedRecordList(const PayloadReader& r, uint64_t field,
                         std::vector<std::unique_ptr<PortDescriptionRecord>>* out) {
  // The elements are full port records, so one bad token or Bluetooth class in the array fails the
  // list.
  return ReadOwnedRecordArray(r, field, out, ReadPortDescriptionRecord);
}

}  // namespace ipc::bindings
