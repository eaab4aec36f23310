// Native records of the playback event sink (ipc/bindings/defs/media/playback_events.toml):
//   flag record {24, 0; +8 the seven flags in bits 0 to 6, +12 i32 value, +16 i32 state code
//     0 to 6 or 8 to 11};
//   component record {24, 0; +8 the kind as a native enum field, +12 bits 0 and 1 the two flags,
//     +16 i32 mode 0 to 3}; the wide form takes kinds 0 to 19, the narrow one 0 to 9.
// Writers stop the process on a value the wire form cannot hold (a broken invariant of the
// sender); readers refuse what a peer sends outside the ranges.
#ifndef BRONTILE_MEDIA_IPC_PLAYBACK_EVENT_RECORDS_H_
#define BRONTILE_MEDIA_IPC_PLAYBACK_EVENT_RECORDS_H_

#include <array>
#include <cstdint>
#include <memory>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "media/ipc/media_report_records.h"

namespace media {

struct SevenFlagRecord {
  std::array<bool, 7> flags{};
  int32_t value = 0;
  int32_t state_code = 0;
  bool operator==(const SevenFlagRecord&) const = default;
};

// Whether a state code is one of 0 to 6 and 8 to 11.
bool IsPlaybackStateCode(int32_t code);

void SerializeSevenFlagRecord(SevenFlagRecord& record, ::ipc::bindings::PayloadFragment* fragment);
// The record struct at `at` into a fresh record that replaces `*out`; a state code of 7 or above 11
// refuses.
bool ReadSevenFlagRecord(const ::ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<SevenFlagRecord>* out);

struct ComponentRecord {
  bool first_flag = false;
  bool second_flag = false;
  int32_t kind = 0;
  int32_t mode = 0;  // 0..3
  bool operator==(const ComponentRecord&) const = default;
};
// The two methods' forms: the same record, kinds 0 to 19 and 0 to 9.
struct WideComponentRecord : ComponentRecord {};
struct NarrowComponentRecord : ComponentRecord {};

void SerializeWideComponentRecord(WideComponentRecord& record, ::ipc::bindings::PayloadFragment* fragment);
void SerializeNarrowComponentRecord(NarrowComponentRecord& record, ::ipc::bindings::PayloadFragment* fragment);
bool ReadWideComponentRecord(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                             std::unique_ptr<WideComponentRecord>* out);
bool ReadNarrowComponentRecord(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                               std::unique_ptr<NarrowComponentRecord>* out);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_PLAYBACK_EVENT_RECORDS_H_
