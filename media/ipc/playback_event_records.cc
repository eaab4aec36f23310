/*
 * Packs playback event records into 24-byte message blocks and reads them back. Writers check the
 * value that has a limited set of codes, allocate the block, report its offset through the
 * fragment and fill the bytes behind the 8-byte header. Readers check the struct first, fill a
 * fresh record and hand it over only once its codes are in range. The wide and narrow component
 * forms share one writer and one reader template, and differ in the highest kind they accept.
 */
#include "media/ipc/playback_event_records.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/runtime/response_records.h"

namespace media {

using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;

namespace {

void SerializeComponentRecord(const ComponentRecord& record, PayloadFragment* fragment) {
  CHECK(record.mode >= 0 && record.mode <= 3) << "component mode " << record.mode << " has no wire form";
  Message* m = fragment->message;
  const uint32_t at = ::ipc::bindings::AllocateBlock(m, 24);
  fragment->offset = at;
  ::ipc::bindings::WriteNativeEnumField(record.kind, m, at + 8);
  // Both flags share one byte: only the second set gives 2, both set give 3.
  m->data()[at + 12] = static_cast<uint8_t>((record.first_flag ? 1 : 0) | (record.second_flag ? 2 : 0));
  std::memcpy(m->data() + at + 16, &record.mode, 4);
}

template <typename Record>
bool ReadComponentRecord(const PayloadReader& r, uint64_t at, int32_t max_kind, std::unique_ptr<Record>* out) {
  // Offset 0 stands for a null pointer, so a missing record is refused like a malformed one.
  if (at == 0 || !r.Struct(at, 24)) return false;
  auto record = std::make_unique<Record>();
  if (!ReadNativeEnumInRange(r, at + 8, 0, max_kind, &record->kind)) return false;
  const uint8_t bits = r.Get<uint8_t>(at + 12);
  record->first_flag = bits & 1;
  record->second_flag = bits & 2;
  record->mode = r.Get<int32_t>(at + 16);
  // The validator checks the mode as an enumeration; one that arrives anyway (a reader run without
  // it) is refused rather than trusted.
  if (record->mode < 0 || record->mode > 3) return false;
  *out = std::move(record);
  return true;
}

}  // namespace

// Shared by the writer, which ends the process on a code outside the set, and the reader, which
// refuses it. Changing the set here moves both sides together.
bool IsPlaybackStateCode(int32_t code) { return (code >= 0 && code <= 6) || (code >= 8 && code <= 11); }

void SerializeSevenFlagRecord(SevenFlagRecord& record, PayloadFragment* fragment) {
  CHECK(IsPlaybackStateCode(record.state_code)) << "state code " << record.state_code << " has no wire form";
  Message* m = fragment->message;
  const uint32_t at = ::ipc::bindings::AllocateBlock(m, 24);
  fragment->offset = at;
  uint8_t bits = 0;
  // Flag i becomes bit i: flags 0 and 3 set give 1 + 8 = 9. With seven flags, bit 7 stays 0.
  for (size_t i = 0; i < record.flags.size(); ++i) bits |= record.flags[i] ? uint8_t(1u << i) : 0;
  m->data()[at + 8] = bits;
  std::memcpy(m->data() + at + 12, &record.value, 4);
  std::memcpy(m->data() + at + 16, &record.state_code, 4);
}

bool ReadSevenFlagRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<SevenFlagRecord>* out) {
  if (at == 0 || !r.Struct(at, 24)) return false;
  auto record = std::make_unique<SevenFlagRecord>();
  const uint8_t bits = r.Get<uint8_t>(at + 8);
  for (size_t i = 0; i < record->flags.size(); ++i) record->flags[i] = (bits >> i) & 1;
  record->value = r.Get<int32_t>(at + 12);
  record->state_code = r.Get<int32_t>(at + 16);
  // The caller's record is replaced only after this test, so a refused code leaves *out as it was.
  if (!IsPlaybackStateCode(record->state_code)) return false;
  *out = std::move(record);
  return true;
}

void SerializeWideComponentRecord(WideComponentRecord& record, PayloadFragment* fragment) {
  SerializeComponentRecord(record, fragment);
}
void SerializeNarrowComponentRecord(NarrowComponentRecord& record, PayloadFragment* fragment) {
  SerializeComponentRecord(record, fragment);
}
bool ReadWideComponentRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<WideComponentRecord>* out) {
  return ReadComponentRecord(r, at, 19, out);
}
bool ReadNarrowComponentRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<NarrowComponentRecord>* out) {
  return ReadComponentRecord(r, at, 9, out);
}

}  // namespace media
