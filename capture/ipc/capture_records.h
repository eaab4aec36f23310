// The versioned entry, options and text records of the capture interfaces, with their writers and
// readers. Receivers accept every older layout: a field counts only from the version that brought
// it, and the fields an older sender did not know keep their defaults. Writers always write the
// newest version.
//
// Wire forms (offsets include the 8-byte header):
//   CaptureTextRecord    {40, 18}: +8 text1, +16 text2, +24 bit 0 flag1, bit 1 flag2 (v17),
//                        bit 2 flag3 (v18), +32 extra_text (v17, null when absent).
//                        32 bytes below version 17.
//   CaptureOptionsRecord {64, 16}: +8 value1, +12 bits: 0 flag1, 1 flag2 (v2), 2 flag3 (v4),
//                        3 flag4 (v6), 4 flag5 (v12), 5 flag6 (v14), 6 flag7 (v16); +16 value2
//                        (v1), +20 value3 (v7), +24 value4 (v8), +28 value5 (v11), +32 text (v9),
//                        +40 numbers, an i32 array (v10), +48 value6 (v11), +56 texts (v15).
//                        16 bytes at version 0, 24 to version 7, then 32, 40, 48, 56 (11 to 14), 64.
//   CaptureEntryRecord   {48, 9}: +8 options, +16 value, +24 text (v2), +32 token_a (v3),
//                        +40 token_b (v9); 24, 32 (v2), 40 (v3 to 8), 48 bytes.
// Texts are byte arrays, tokens 24-byte token structs {+8 high, +16 low}.
#ifndef BRONTILE_CAPTURE_IPC_CAPTURE_RECORDS_H_
#define BRONTILE_CAPTURE_IPC_CAPTURE_RECORDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace capture {

// A 128-bit token; {0, 0} is the empty token, which a null token pointer reads as.
using CaptureToken = ::ipc::bindings::Token;

struct CaptureTextRecord {
  std::string text1;
  std::string text2;
  bool flag1 = false;
  bool flag2 = false;
  std::optional<std::string> extra_text;
  bool flag3 = false;
  bool operator==(const CaptureTextRecord&) const = default;
};

struct CaptureOptionsRecord {
  CaptureOptionsRecord() = default;
  CaptureOptionsRecord(int32_t value1, bool flag1, int32_t value2, bool flag2, bool flag3, bool flag4,
                       int32_t value3, int32_t value4, std::optional<std::string> text,
                       std::optional<std::vector<int32_t>> numbers, int32_t value5, int32_t value6,
                       bool flag5, bool flag6, std::unique_ptr<CaptureTextRecord> texts, bool flag7);
  CaptureOptionsRecord(const CaptureOptionsRecord& other);  // deep: copies the text record
  CaptureOptionsRecord& operator=(const CaptureOptionsRecord& other);
  CaptureOptionsRecord(CaptureOptionsRecord&&) = default;
  CaptureOptionsRecord& operator=(CaptureOptionsRecord&&) = default;
  bool operator==(const CaptureOptionsRecord& other) const;

  int32_t value1 = 0;
  bool flag1 = false;
  int32_t value2 = 0;
  bool flag2 = false;
  bool flag3 = false;
  bool flag4 = false;
  int32_t value3 = 0;
  int32_t value4 = 0;
  std::optional<std::string> text;
  std::optional<std::vector<int32_t>> numbers;
  int32_t value5 = 0;
  int32_t value6 = 0;
  bool flag5 = false;
  bool flag6 = false;
  std::unique_ptr<CaptureTextRecord> texts;
  bool flag7 = false;
};

struct CaptureEntryRecord {
  CaptureEntryRecord() = default;
  CaptureEntryRecord(std::unique_ptr<CaptureOptionsRecord> options, int32_t value,
                     std::optional<std::string> text, std::optional<CaptureToken> token_a,
                     std::optional<CaptureToken> token_b);
  bool operator==(const CaptureEntryRecord& other) const;

  std::unique_ptr<CaptureOptionsRecord> options;
  int32_t value = 0;
  std::optional<std::string> text;
  std::optional<CaptureToken> token_a;
  std::optional<CaptureToken> token_b;
};

using CaptureEntryList = std::vector<std::unique_ptr<CaptureEntryRecord>>;

// Newest versions and sizes, and the struct size each older version has.
inline constexpr uint32_t kCaptureTextVersion = 18;
inline constexpr uint32_t kCaptureTextSize = 40;
inline constexpr uint32_t kCaptureOptionsVersion = 16;
inline constexpr uint32_t kCaptureOptionsSize = 64;
inline constexpr uint32_t kCaptureEntryVersion = 9;
inline constexpr uint32_t kCaptureEntrySize = 48;
uint32_t CaptureTextSizeForVersion(uint32_t version);
uint32_t CaptureOptionsSizeForVersion(uint32_t version);
uint32_t CaptureEntrySizeForVersion(uint32_t version);

// Writers: a null record writes nothing and leaves the fragment's offset at -1 (its caller stores
// a null pointer).
void WriteCaptureText(const CaptureTextRecord* record, ::ipc::bindings::PayloadFragment* fragment);
void WriteCaptureOptions(const CaptureOptionsRecord* record, ::ipc::bindings::PayloadFragment* fragment);
void WriteCaptureEntry(const CaptureEntryRecord* record, ::ipc::bindings::PayloadFragment* fragment);
// The 24-byte token struct.
void WriteCaptureToken(const CaptureToken& token, ::ipc::bindings::PayloadFragment* fragment);

// Readers of the struct at `at` (bounded by the struct's own version size). The new record
// replaces `*out` even when the read fails; the caller discards it then.
bool ReadCaptureText(const ::ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<CaptureTextRecord>* out);
bool ReadCaptureOptions(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                        std::unique_ptr<CaptureOptionsRecord>* out);
bool ReadCaptureEntry(const ::ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<CaptureEntryRecord>* out);
// `at` 0 (a null pointer): `*out` becomes null and the read succeeds.
bool ReadOptionalCaptureOptions(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                                std::unique_ptr<CaptureOptionsRecord>* out);
// The token struct at `at`.
bool ReadCaptureTokenStruct(const ::ipc::bindings::PayloadReader& r, uint64_t at, CaptureToken* out);

// The forms the generated bindings call (`native?` records, `hval?` tokens, `nvalue` lists).
inline void SerializeCaptureTextRecord(const CaptureTextRecord& record, ::ipc::bindings::PayloadFragment* f) {
  WriteCaptureText(&record, f);
}
inline void SerializeCaptureOptionsRecord(const CaptureOptionsRecord& record, ::ipc::bindings::PayloadFragment* f) {
  WriteCaptureOptions(&record, f);
}
inline void SerializeCaptureEntryRecord(const CaptureEntryRecord& record, ::ipc::bindings::PayloadFragment* f) {
  WriteCaptureEntry(&record, f);
}
inline bool ReadCaptureTextRecord(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                                  std::unique_ptr<CaptureTextRecord>* out) {
  return ReadCaptureText(r, at, out);
}
inline bool ReadCaptureOptionsRecord(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                                     std::unique_ptr<CaptureOptionsRecord>* out) {
  return ReadCaptureOptions(r, at, out);
}
inline bool ReadCaptureEntryRecord(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                                   std::unique_ptr<CaptureEntryRecord>* out) {
  return ReadCaptureEntry(r, at, out);
}
// A token behind the pointer field at `field`: null reads as the empty token; always written.
bool ReadCaptureToken(const ::ipc::bindings::PayloadReader& r, uint64_t field, CaptureToken* out);
void WriteCaptureToken(const CaptureToken& token, ::ipc::bindings::Message* m, uint32_t field);
// The array of pointers to entry structs behind the pointer field at `field` (null reads as an
// empty list): a count unlike the list's size replaces the list with null slots; then each element
// is read into its slot in order (a null element gives a null slot). Always written, a null element
// as a null pointer; more than 0x1ffffffe entries end the process.
bool ReadCaptureEntryList(const ::ipc::bindings::PayloadReader& r, uint64_t field, CaptureEntryList* out);
void WriteCaptureEntryList(const CaptureEntryList& list, ::ipc::bindings::Message* m, uint32_t field);

}  // namespace capture

#endif  // BRONTILE_CAPTURE_IPC_CAPTURE_RECORDS_H_
