// Report descriptors as devices supply them: whatever the reader accepts stays within its limits,
// and the record built from it survives the manager pipe's payload unchanged. Shared by the
// fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_DEVICE_REPORT_DESCRIPTOR_INPUT_H_
#define BRONTILE_FUZZ_DEVICE_REPORT_DESCRIPTOR_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/browser/device/report_descriptor.h"
#include "engine/common/channel_message.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedReportDescriptor(const uint8_t* data, size_t size) {
  engine::ReportDescriptorSummary summary;
  std::string error;
  if (!engine::ReadReportDescriptor(data, size, &summary, &error)) {
    FUZZ_ASSERT(!error.empty());
    return;
  }
  FUZZ_ASSERT(size <= engine::kMaxReportDescriptorBytes);
  FUZZ_ASSERT(summary.collections.size() <= engine::kMaxDeviceCollections);
  // No report is larger than the descriptor's bits could describe.
  FUZZ_ASSERT(summary.max_input_report_size <= (uint64_t{1} << 37));
  engine::DeviceRecord record;
  record.id = "fuzz";
  record.collections = summary.collections;
  record.report_descriptor.assign(data, data + size);
  for (const engine::DeviceCollection& collection : record.collections) {
    FUZZ_ASSERT(collection.input_report_ids.size() <= 255);
    for (uint8_t id : collection.input_report_ids) FUZZ_ASSERT(id != 0);
  }
  engine::PayloadWriter writer;
  engine::WriteDeviceRecord(record, &writer);
  engine::PayloadReader reader(writer.bytes());
  engine::DeviceRecord read;
  FUZZ_ASSERT(engine::ReadDeviceRecord(&reader, &read) && reader.AtEnd());
  FUZZ_ASSERT(read == record);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_DEVICE_REPORT_DESCRIPTOR_INPUT_H_
