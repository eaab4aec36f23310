/*
 * Turns a DeviceRecord into message bytes and back. Reading checks a struct's size before touching
 * its fields and follows pointer fields to the strings, byte arrays and collections. Writing
 * reserves the outer struct first, then adds the children and links them into their fields by
 * offset. Both directions use the same fixed offsets, so a change to one must be made in the
 * other. The Value pair at the end wraps this for a record that sits behind a parameter's pointer
 * field.
 */
#include "ipc/bindings/second_block/device_record_wire.h"

#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/second_block/wire_writing.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {
namespace {

using devices::LinkBytes;
using devices::LinkString;
using devices::NewArray;
using devices::NewStruct;
using devices::PutAt;

// Element reader for the collection array. The usage and some id lists may already be set when it
// fails, so a false result leaves `out` partly filled.
bool ReadCollection(const PayloadReader& r, uint64_t at, platform::DeviceCollection* out) {
  if (!r.Struct(at, 40)) return false;
  out->usage.usage = r.Get<uint16_t>(at + 8);
  out->usage.usage_page = r.Get<uint16_t>(at + 10);
  return DeserializeByteArrayOrClear(r, at + 16, &out->input_report_ids) &&
         DeserializeByteArrayOrClear(r, at + 24, &out->output_report_ids) &&
         DeserializeByteArrayOrClear(r, at + 32, &out->feature_report_ids);
}

}  // namespace

// Fills `out` as it goes and stops at the first field that fails, so its contents count only after
// true.
bool ReadDeviceRecord(const PayloadReader& r, uint64_t at, DeviceRecord* out) {
  if (!r.Struct(at, 96)) return false;
  if (!r.String(at + 8, &out->id) || !r.String(at + 16, &out->physical_device_id)) return false;
  out->vendor_id = r.Get<uint16_t>(at + 24);
  out->product_id = r.Get<uint16_t>(at + 26);
  // Both booleans share one byte: 3 means blocked and has report id, 2 means only the latter.
  // Higher bits are ignored.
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
  // Tells the caller where the record sits, which it needs to link the record into a pointer
  // field.
  fragment->offset = at;
  LinkString(m, at + 8, record.id);
  LinkString(m, at + 16, record.physical_device_id);
  PutAt<uint16_t>(m, at + 24, record.vendor_id);
  PutAt<uint16_t>(m, at + 26, record.product_id);
  PutAt<uint8_t>(m, at + 28, (record.blocked ? 1 : 0) | (record.has_report_id ? 2 : 0));
  LinkString(m, at + 32, record.product_name);
  LinkString(m, at + 40, record.serial_number);
  // An empty list still gets an array, of length 0, and is linked below instead of leaving the
  // field unset.
  const uint32_t collections = NewArray(m, record.collections.size(), 8);
  for (size_t i = 0; i < record.collections.size(); ++i) {
    const platform::DeviceCollection& collection = record.collections[i];
    const uint32_t ca = NewStruct(m, 40);
    PutAt<uint16_t>(m, ca + 8, collection.usage.usage);
    PutAt<uint16_t>(m, ca + 10, collection.usage.usage_page);
    LinkBytes(m, ca + 16, collection.input_report_ids);
    LinkBytes(m, ca + 24, collection.output_report_ids);
    LinkBytes(m, ca + 32, collection.feature_report_ids);
    // The slots follow an 8-byte array header and take 8 bytes each: element 0 is at collections +
    // 8, element 2 at collections + 24.
    LinkPointer(m, collections + 8 + i * 8, PayloadFragment{m, ca});
  }
  LinkPointer(m, at + 48, PayloadFragment{m, collections});
  PutAt<uint64_t>(m, at + 56, record.max_input_report_size);
  PutAt<uint64_t>(m, at + 64, record.max_output_report_size);
  PutAt<uint64_t>(m, at + 72, record.max_feature_report_size);
  LinkBytes(m, at + 80, record.report_descriptor);
  LinkString(m, at + 88, record.device_node);
}

bool ReadDeviceCollectionList(const PayloadReader& r, uint64_t field, std::vector<platform::DeviceCollection>* out) {
  // A null element becomes a default collection and does not fail the list.
  return ReadPointerArrayInto(r, field, out, ReadCollection,
                              [](platform::DeviceCollection* element) { *element = platform::DeviceCollection(); });
}

bool ReadDeviceRecordValue(const PayloadReader& r, uint64_t field, DeviceRecordValue* out) {
  uint64_t at = 0;
  // Target also succeeds on a null pointer and then gives 0, so null has to be refused separately.
  if (!r.Target(field, &at) || at == 0) return false;
  // Reading into a local first means `out` keeps its old contents when the record turns out to be
  // malformed.
  DeviceRecord read;
  if (!ReadDeviceRecord(r, at, &read)) return false;
  *out = std::move(read);
  return true;
}

void WriteDeviceRecordValue(DeviceRecordValue& record, Message* m, uint32_t field) {
  PayloadFragment fragment{m};
  SerializeDeviceRecord(record, &fragment);
  LinkPointer(m, field, fragment);
}

}  // namespace ipc::bindings
