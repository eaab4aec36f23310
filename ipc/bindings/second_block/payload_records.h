// Readers of the shared payload records the second block's interfaces hand to their
// implementations, with their writers. Each reader takes the reader and the offset of the record's
// struct, reads in wire order and returns false at the first failing nested read; bounds, counts
// and nulls are checked here, whatever validation ran before. Wire forms (headers first; "text16"
// is {16, 0; +8 array of 16-bit units}, "URL" a {16, 0; +8 text bytes} struct, "?" nullable):
//
//   icon resource       {40, 0; +8 URL?, +16 text16? type, +24 array of pointers to
//                        {16, 0; +8 i32 width, +12 i32 height}, +32 array of u32 purposes}
//   named link          {48, 0; +8 text16 name, +16 text16? short name, +24 text16? description,
//                        +32 URL?, +40 array? of pointers to icon resources}
//   named values entry  {24, 0; +8 text16 name, +16 array? of pointers to text16 structs}
//   triple with entries {40, 0; +8, +16, +24 text16?, +32 array? of pointers to entries}
//   optional text URL   {32, 0; +8 text16?, +16 URL?, +24 text16?}
//   optional triple     {32, 0; +8, +16, +24 text16?}
//   four values         {48, 0; +8 u32 kind, +12 bit 0 flag, +16 .. +40 four pointers? to
//                        {16, 0; +8 u64}}
//   optional pair       {40, 0; +8 pointer? to {16, 0; +8 u64}, +16 presence bits, +20 u32,
//                        +24 u32, +32 text bytes}
//   user-agent override {24, 0; +8 text bytes, +16 metadata?}
//   user-agent metadata {88, 0; +8, +16 arrays? of pointers to {24, 0; +8 text, +16 text},
//                        +24 .. +56 five texts, +64 bits 0-1, +72 text, +80 text}
//   entry record        {104, 0; the field map of IpcEntryRecord below}
//
// Every text16 of the application description records holds at most kMaxRecordText16Units units;
// a longer one is refused before anything is copied.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_PAYLOAD_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_PAYLOAD_RECORDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/app_description.h"
#include "render_common/user_agent_metadata.h"

namespace ipc::bindings {

inline constexpr uint32_t kMaxRecordText16Units = 4096;

// The application description records (render_common's); a null type or URL reads as empty.
bool ReadIconResourceRecord(const PayloadReader& r, uint64_t at, render_common::IconResourceRecord* out);
// A list of icon resources: resized to the wire count, then assigned element by element; a null
// array empties it.
bool ReadIconResourceList(const PayloadReader& r, uint64_t field, std::vector<render_common::IconResourceRecord>* out);
bool ReadNamedLinkRecord(const PayloadReader& r, uint64_t at, render_common::NamedLinkRecord* out);
bool ReadTripleWithEntriesRecord(const PayloadReader& r, uint64_t at, render_common::TripleWithEntriesRecord* out);
bool ReadOptionalTextUrlRecord(const PayloadReader& r, uint64_t at, render_common::OptionalTextUrlRecord* out);
bool ReadOptionalStringTriple(const PayloadReader& r, uint64_t at, render_common::OptionalStringTriple* out);
void WriteIconResourceRecord(const render_common::IconResourceRecord& record, PayloadFragment* fragment);

// Four 64-bit values set pairwise, each pair deriving a further value (its whole milliseconds,
// the values being microseconds), and a kind with a flag.
struct FourValueRecord {
  uint32_t kind = 0;
  uint64_t values[4] = {0, 0, 0, 0};
  uint64_t derived[2] = {0, 0};
  bool flag = false;
  bool operator==(const FourValueRecord&) const = default;
};
// The highest kind; a greater one is reported (base::ReportNotReached) and read as it.
inline constexpr uint32_t kMaxFourValueKind = 4;
void SetFirstValuePair(FourValueRecord* record, uint64_t first, uint64_t second);
void SetSecondValuePair(FourValueRecord* record, uint64_t third, uint64_t fourth);
bool ReadFourValueRecord(const PayloadReader& r, uint64_t at, FourValueRecord* out);

// A nested value, two optional numbers (presence in bits 0 and 1 of the flags byte) and a text.
struct OptionalPairRecord {
  std::optional<uint64_t> nested;
  std::optional<uint32_t> first;
  std::optional<uint32_t> second;
  std::string text;
  bool operator==(const OptionalPairRecord&) const = default;
};
bool ReadOptionalPairRecord(const PayloadReader& r, uint64_t at, OptionalPairRecord* out);

// A nullable {16, 0; +8 u64}: present engages the destination (0 first) and sets it; absent
// disengages it.
bool ReadOptionalUint64Field(const PayloadReader& r, uint64_t field, std::optional<uint64_t>* out);

// The user-agent override travels as render_common's own reader and writer give it
// (`render_common::ReadUserAgentOverride`, `SerializeUserAgentOverride`).

// The entry record, allocated by its reader and installed in the owning pointer even when a read
// failed (the previous record destroyed first). Field map:
//   +8 text string_1, +16 value_1?, +24 text string_2, +32 text string_3, +40 record? (an
//   optional pair record), +48 value_2?, +56 value_3?, +64 u32 number, +68 bits 0-3 flags[0..3],
//   bit 4 fifth_flag, +70 u16 short_number, +72 u64 value_4, +80 u64 value_5, +88 array? of
//   pointers to {24, 0; +8 text, +16 text} pairs, +96 text string_4.
struct IpcEntryRecord {
  std::string string_1;
  std::optional<uint64_t> value_1;
  std::string string_2;
  std::string string_3;
  std::optional<OptionalPairRecord> record;
  std::optional<uint64_t> value_2;
  std::optional<uint64_t> value_3;
  uint32_t number = 0;
  bool flags[4] = {false, false, false, false};
  bool fifth_flag = false;
  uint16_t short_number = 0;
  uint64_t value_4 = 0;
  uint64_t value_5 = 0;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string string_4;
};
bool ReadIpcEntryRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<IpcEntryRecord>* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_PAYLOAD_RECORDS_H_
