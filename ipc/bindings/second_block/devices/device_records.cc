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

bool ReadCollection(const PayloadReader& r, uint64_t at, engine::DeviceCollection* out) {
  if (!r.Struct(at, 40)) return false;
  out->usage.usage = r.Get<uint16_t>(at + 8);
  out->usage.usage_page = r.Get<uint16_t>(at + 10);
  return DeserializeByteArrayOrClear(r, at + 16, &out->input_report_ids) &&
         DeserializeByteArrayOrClear(r, at + 24, &out->output_report_ids) &&
         DeserializeByteArrayOrClear(r, at + 32, &out->feature_report_ids);
}

}  // namespace

void DestroyDeviceRecord(DeviceRecord* record) { *record = DeviceRecord(); }

bool ReadDeviceRecord(const PayloadReader& r, uint64_t at, DeviceRecord* out) {
  if (!r.Struct(at, 96)) return false;
  if (!r.String(at + 8, &out->id) || !r.String(at + 16, &out->physical_device_id)) return false;
  out->vendor_id = r.Get<uint16_t>(at + 24);
  out->product_id = r.Get<uint16_t>(at + 26);
  const uint8_t flags = r.Get<uint8_t>(at + 28);
  out->blocked = flags & 1;
  out->has_report_id = flags & 2;
  if (!r.String(at + 32, &out->product_name) || !r.String(at + 40, &out->serial_number)) return false;
  if (!ReadDeviceCollectionList(r, at + 48, &out->collections)) return false;
  out->max_input_report_size = r.Get<uint64_t>(at + 56);
  out->max_output_report_size = r.Get<uint64_t>(at + 64);
  out->max_feature_report_size = r.Get<uint64_t>(at + 72);
  return DeserializeByteArrayOrClear(r, at + 80, &out->report_descriptor) && r.String(at + 88, &out->device_node);
}

void SerializeDeviceRecord(const DeviceRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 96);
  fragment->offset = at;
  LinkString(m, at + 8, record.id);
  LinkString(m, at + 16, record.physical_device_id);
  PutAt<uint16_t>(m, at + 24, record.vendor_id);
  PutAt<uint16_t>(m, at + 26, record.product_id);
  PutAt<uint8_t>(m, at + 28, (record.blocked ? 1 : 0) | (record.has_report_id ? 2 : 0));
  LinkString(m, at + 32, record.product_name);
  LinkString(m, at + 40, record.serial_number);
  const uint32_t collections = NewArray(m, record.collections.size(), 8);
  for (size_t i = 0; i < record.collections.size(); ++i) {
    const engine::DeviceCollection& collection = record.collections[i];
    const uint32_t ca = NewStruct(m, 40);
    PutAt<uint16_t>(m, ca + 8, collection.usage.usage);
    PutAt<uint16_t>(m, ca + 10, collection.usage.usage_page);
    LinkBytes(m, ca + 16, collection.input_report_ids);
    LinkBytes(m, ca + 24, collection.output_report_ids);
    LinkBytes(m, ca + 32, collection.feature_report_ids);
    LinkPointer(m, collections + 8 + i * 8, PayloadFragment{m, ca});
  }
  LinkPointer(m, at + 48, PayloadFragment{m, collections});
  PutAt<uint64_t>(m, at + 56, record.max_input_report_size);
  PutAt<uint64_t>(m, at + 64, record.max_output_report_size);
  PutAt<uint64_t>(m, at + 72, record.max_feature_report_size);
  LinkBytes(m, at + 80, record.report_descriptor);
  LinkString(m, at + 88, record.device_node);
}

bool ReadDeviceRecordList(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<DeviceRecord>>* out) {
  return ReadOwnedRecordArray(r, field, out, ReadDeviceRecord);
}

bool ReadDeviceCollectionList(const PayloadReader& r, uint64_t field, std::vector<engine::DeviceCollection>* out) {
  return ReadPointerArrayInto(r, field, out, ReadCollection,
                              [](engine::DeviceCollection* element) { *element = engine::DeviceCollection(); });
}

bool ReadOptionalU32List(const PayloadReader& r, uint64_t field, std::vector<OptionalU32>* out) {
  return ReadPointerArrayInto(
      r, field, out,
      [](const PayloadReader& reader, uint64_t at, OptionalU32* element) {
        if (!reader.Struct(at, 16)) return false;
        *element = {reader.Get<uint32_t>(at + 8), 1};
        return true;
      },
      [](OptionalU32* element) { *element = OptionalU32(); });
}

std::unique_ptr<PortDescriptionRecord> MakePortDescriptionRecord(
    const std::array<uint8_t, 16>& token, const std::u16string& path, int32_t kind, const std::string& name,
    uint16_t first_id, bool first_id_present, uint16_t second_id, bool second_id_present,
    const std::optional<BluetoothUuidValue>& bluetooth_service_class, const std::optional<std::string>& first_text,
    const std::optional<std::string>& second_text, const std::optional<std::string>& third_text) {
  auto record = std::make_unique<PortDescriptionRecord>();
  engine::SerialPortRecord& port = record->port;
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

void DestroyPortDescriptionRecord(PortDescriptionRecord* record) { *record = PortDescriptionRecord(); }

bool ReadPortDescriptionRecord(const PayloadReader& r, uint64_t at, PortDescriptionRecord* out) {
  if (!r.Struct(at, 80)) return false;
  engine::SerialPortRecord& port = out->port;
  uint64_t token_at = 0;
  Token token;
  if (!r.Target(at + 8, &token_at) || token_at == 0 || !ReadTokenStruct(r, token_at, &token)) return false;
  std::memcpy(port.token.data(), &token.high, 8);
  std::memcpy(port.token.data() + 8, &token.low, 8);
  if (!r.String16(at + 16, &port.path)) return false;
  port.kind = r.Get<int32_t>(at + 24);
  port.vendor_id = r.Get<uint16_t>(at + 28);
  port.product_id = r.Get<uint16_t>(at + 30);
  const uint8_t flags = r.Get<uint8_t>(at + 32);
  port.has_vendor_id = flags & 1;
  port.has_product_id = flags & 2;
  if (!r.String(at + 40, &port.device_instance_id)) return false;
  uint64_t uuid_at = 0;
  if (!r.Target(at + 48, &uuid_at)) return false;
  if (uuid_at == 0) {
    out->bluetooth_service_class.reset();
  } else {
    out->bluetooth_service_class.emplace();
    if (!ReadBluetoothUuidStruct(r, uuid_at, &*out->bluetooth_service_class)) return false;
  }
  return r.OptionalString(at + 56, &port.extra) && r.OptionalString(at + 64, &port.display_name) &&
         r.OptionalString(at + 72, &port.serial_number);
}

void SerializePortDescriptionRecord(const PortDescriptionRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const engine::SerialPortRecord& port = record.port;
  const uint32_t at = NewStruct(m, 80);
  fragment->offset = at;
  const uint32_t token = NewStruct(m, 24);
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
  return ReadOwnedRecordArray(r, field, out, ReadPortDescriptionRecord);
}

}  // namespace ipc::bindings
