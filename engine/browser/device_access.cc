/*
 * Writes device records and request filters into message payloads and reads them back. The payload
 * carries no field names, so each reader must take the fields in exactly the order and width its
 * writer used; a change to one side needs the same change to the other. Readers stop with false at
 * the first field that is missing or out of range, and may by then have filled part of their
 * output. List counts are checked against their limits before anything is allocated for them.
 */
#include "engine/browser/device_access.h"

#include "engine/common/channel_message.h"

namespace engine {
namespace {

// Byte lists travel as strings, length included, so zero bytes and empty lists survive the trip.
void WriteIds(const std::vector<uint8_t>& ids, PayloadWriter* payload) {
  payload->String(std::string_view(reinterpret_cast<const char*>(ids.data()), ids.size()));
}

// Copies the bytes out of the view, so the result does not depend on the payload's lifetime. A
// list of exactly `limit` bytes is accepted.
bool ReadBytes(PayloadReader* payload, uint32_t limit, std::vector<uint8_t>* out) {
  std::string_view bytes;
  if (!payload->StringView(&bytes) || bytes.size() > limit) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

// 16-bit fields travel as 32 bits. A larger value is refused, not cut: 0x10000 would otherwise
// turn into 0.
bool ReadU16(PayloadReader* payload, uint16_t* out) {
  uint32_t value = 0;
  if (!payload->U32(&value) || value > 0xffff) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

void WriteDeviceRecord(const DeviceRecord& record, PayloadWriter* payload) {
  payload->String(record.id).String(record.physical_device_id).U32(record.vendor_id).U32(record.product_id);
  payload->String(record.product_name).String(record.serial_number);
  payload->U32(static_cast<uint32_t>(record.collections.size()));
  for (const DeviceCollection& collection : record.collections) {
    // The usage goes before its page here, while WriteDeviceFilters puts the page first.
    payload->U32(collection.usage.usage).U32(collection.usage.usage_page);
    WriteIds(collection.input_report_ids, payload);
    WriteIds(collection.output_report_ids, payload);
    WriteIds(collection.feature_report_ids, payload);
  }
  payload->Bool(record.blocked).Bool(record.has_report_id);
  payload->U64(record.max_input_report_size).U64(record.max_output_report_size).U64(record.max_feature_report_size);
  WriteIds(record.report_descriptor, payload);
  payload->String(record.device_node);
}

bool ReadDeviceRecord(PayloadReader* payload, DeviceRecord* record) {
  uint32_t count = 0;
  if (!payload->String(&record->id) || !payload->String(&record->physical_device_id) ||
      !ReadU16(payload, &record->vendor_id) || !ReadU16(payload, &record->product_id) ||
      !payload->String(&record->product_name) || !payload->String(&record->serial_number) || !payload->U32(&count) ||
      count > kMaxDeviceCollections)
    return false;
  // `count` is at most 256 here, so a malformed payload cannot force a huge allocation. Assigning
  // fresh collections also drops what the record held before.
  record->collections.assign(count, DeviceCollection());
  for (DeviceCollection& collection : record->collections) {
    if (!ReadU16(payload, &collection.usage.usage) || !ReadU16(payload, &collection.usage.usage_page) ||
        !ReadBytes(payload, kMaxDeviceReportIds, &collection.input_report_ids) ||
        !ReadBytes(payload, kMaxDeviceReportIds, &collection.output_report_ids) ||
        !ReadBytes(payload, kMaxDeviceReportIds, &collection.feature_report_ids))
      return false;
  }
  return payload->Bool(&record->blocked) && payload->Bool(&record->has_report_id) &&
         payload->U64(&record->max_input_report_size) && payload->U64(&record->max_output_report_size) &&
         payload->U64(&record->max_feature_report_size) &&
         ReadBytes(payload, kMaxReportDescriptorBytes, &record->report_descriptor) &&
         payload->String(&record->device_node);
}

// The entries must not be null, as each is dereferenced. The count is written as it stands, and
// ReadDeviceRecords refuses one above 4096.
void WriteDeviceRecords(const DeviceRecordList& records, PayloadWriter* payload) {
  payload->U32(static_cast<uint32_t>(records.size()));
  for (const DeviceRecordPtr& record : records) WriteDeviceRecord(*record, payload);
}

bool ReadDeviceRecords(PayloadReader* payload, DeviceRecordList* records) {
  uint32_t count = 0;
  if (!payload->U32(&count) || count > kMaxDeviceRecords) return false;
  // Cleared only after the count has passed: a bad count leaves the caller's list as it was, while
  // a bad record later on leaves the records read before it.
  records->clear();
  for (uint32_t i = 0; i < count; ++i) {
    auto record = std::make_unique<DeviceRecord>();
    if (!ReadDeviceRecord(payload, record.get())) return false;
    records->push_back(std::move(record));
  }
  return true;
}

void WriteDeviceFilters(const DeviceFilterList& filters, PayloadWriter* payload) {
  payload->U32(static_cast<uint32_t>(filters.size()));
  for (const std::unique_ptr<DeviceFilter>& filter : filters) {
    // All six fields are written whatever the tags say, so each filter has the same layout. A
    // default filter goes out as -1, 0, 0, -1, 0, 0.
    payload->I32(filter->device_tag).U32(filter->vendor_id).U32(filter->product_id);
    payload->I32(filter->usage_tag).U32(filter->usage_page).U32(filter->usage);
  }
}

bool ReadDeviceFilters(PayloadReader* payload, DeviceFilterList* filters) {
  uint32_t count = 0;
  if (!payload->U32(&count) || count > kMaxDeviceFilters) return false;
  filters->clear();
  for (uint32_t i = 0; i < count; ++i) {
    // A filter joins the list only once all its fields have been read, so the list holds no
    // half-read entry after a failure.
    auto filter = std::make_unique<DeviceFilter>();
    if (!payload->I32(&filter->device_tag) || !ReadU16(payload, &filter->vendor_id) ||
        !ReadU16(payload, &filter->product_id) || !payload->I32(&filter->usage_tag) ||
        !ReadU16(payload, &filter->usage_page) || !ReadU16(payload, &filter->usage))
      return false;
    filters->push_back(std::move(filter));
  }
  return true;
}

}  // namespace engine
