// The records of the capture-event and capture-control interfaces: the capture formats a device
// reports (capture::CaptureFormat), the text and value records of the event sink, the byte set
// and list readers of the event group, the three-value record, and the capture device
// description of the control host's replies.
//
// Wire forms (ours, beside those the interfaces' definitions give):
//   capture format        {24, 0; +8 i32 width, +12 i32 height, +16 f32 frame rate, +20 i32
//                         pixel format}; a format IsValidCaptureFormat refuses fails the read
//   EventTextRecord       {40, 0; +8, +16, +24 nullable text structs, +32 nullable array of
//                         capture format pointers}
//   EventValueRecord      {48, 0 (version 13; 40 bytes before); +8 f64, +16, +24, +32 nullable
//                         i64 structs {16, 0; +8 i64}, +40 bit 0 a flag (version 13 and later)}
//   ThreeValueRecord      {40, 0; +8 bit 0 flag, +16, +24, +32 f64}
//   device description    {64, 0; +8 i32 device type, +12 i32 video facing, +16 id, +24 nullable
//                         group id, +32 nullable matched output device id, +40 name, +48 nullable
//                         pickled audio parameters {16, 0; +8 bytes} (null: none, the defaults), +56 i32 capture handle flags,
//                         +60 byte: bit 0 display details present, bit 1 their logical surface}; a
//                         description with details is 80 bytes: +72 i32 surface kind, +76 i32
//                         cursor mode
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_CAPTURE_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_CAPTURE_RECORDS_H_

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "capture/capture_types.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "net/base/origin.h"
#include "net/base/url.h"
#include "render_common/capture_device.h"

namespace ipc::bindings {

using CaptureRecord = capture::CaptureFormat;
using CaptureDeviceDescription = render_common::CaptureDeviceDescription;

// The array of format pointers at the pointer field `field` into `out`, resized to the wire count
// (new formats default, surplus ones destroyed); a null element leaves its format as it was.
// False at the first element that fails.
bool ReadCaptureRecordList(const PayloadReader& r, uint64_t field, std::vector<CaptureRecord>* out);
// Destroys the formats from the end down to `new_end`.
void TruncateCaptureRecordList(std::vector<CaptureRecord>* records, size_t new_end);
void SerializeCaptureRecordList(const std::vector<CaptureRecord>& records, PayloadFragment* fragment);

struct EventTextRecord {
  std::string source;
  std::string label;
  std::string detail;
  std::vector<CaptureRecord> formats;
};
// A new record installed in `out` whatever the result (the previous one destroyed).
bool ReadEventTextRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<EventTextRecord>* out);
void SerializeEventTextRecord(const EventTextRecord& record, PayloadFragment* fragment);

struct EventValueRecord {
  double timestamp = 0.0;
  int64_t first = 0;
  int64_t second = 0;
  int64_t third = 0;
  bool final_value = false;
  friend bool operator==(const EventValueRecord&, const EventValueRecord&) = default;
};
// Copies the f64, reads each present i64 struct into its member (an absent one leaves it), and
// takes the flag only from a struct of version 13 or more (false before).
bool ReadCaptureValueRecord(const PayloadReader& r, uint64_t at, EventValueRecord* out);
// As an owner: a new record with the defaults, filled by ReadCaptureValueRecord.
bool ReadEventValueRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<EventValueRecord>* out);
void SerializeEventValueRecord(const EventValueRecord& record, PayloadFragment* fragment);

// A sorted set of unique bytes from an unsorted list.
std::vector<uint8_t> MakeByteSet(std::vector<uint8_t> bytes);

// The capture event group's source kinds: camera 0, screen 1, window 2, tab 3.
inline constexpr uint32_t kHighestCaptureSourceKind = 3;
// An array of 32-bit kinds into bytes: a kind past the highest ends the read with false.
bool ReadCaptureSourceKindList(const PayloadReader& r, uint64_t field, std::vector<uint8_t>* out);
// A nullable array of 64-bit values: null empties `out`.
bool ReadOptionalInt64List(const PayloadReader& r, uint64_t field, std::vector<int64_t>* out);

// A record of the event group: a named source with its link and origin. Wire form {48, 0; +8
// name, +16 label, +24 i32 kind, +32 nullable link {24, 0; +8 text, +16 URL struct}, +40 nullable
// note, and an origin struct at +48 in a 56-byte struct (absent in a 48-byte one)}.
struct EventGroupRecordD {
  std::string name;
  std::string label;
  int32_t kind = 0;
  std::unique_ptr<std::pair<std::string, net::Url>> link;
  std::optional<std::string> note;
  std::optional<net::Origin> origin;
};
bool ReadEventGroupRecordD(const PayloadReader& r, uint64_t at, EventGroupRecordD* out);
void SerializeEventGroupRecordD(const EventGroupRecordD& record, PayloadFragment* fragment);
// Lists of them: by value (a null element leaves a default record) and owned (a null element an
// empty owner); the vector takes the wire count, false at the first element that fails.
bool ReadEventGroupRecordList(const PayloadReader& r, uint64_t field, std::vector<EventGroupRecordD>* out);
bool ReadOwnedEventGroupRecordList(const PayloadReader& r, uint64_t field,
                                   std::vector<std::unique_ptr<EventGroupRecordD>>* out);

// The group's further records. Wire forms (ours; a null pointer of an owning or optional member
// leaves it empty, a null list an empty list, a null element of a record list a default record):
//   EventGroupRecordC  {64, 0; +8 nullable note, +16 array of record D pointers, +24 i32 count,
//                      +32 array of owned record D pointers, +40 nullable i64 array, +48 nullable
//                      origin, +56 nullable text array}
//   EventGroupRecordB  {72, 0; +8 i32 width, +12 i32 height, +16 array of i32 array pointers (a
//                      null row is empty), +24 nullable link {24, 0; +8 text, +16 URL struct},
//                      +32 f64 scale, +40 nullable origin, +48 nullable note, +56 title, +64
//                      nullable record C}
//   EventGroupRecordA  {48, 0; +8 name, +16 label, +24 i32 kind, +28 i32 flags, +32 array of record
//                      D pointers, +40 nullable record B}
//   EventGroupRecordE  {104, 0; +8 {24, 0; +8 text, +16 nullable text}, +16 value record, +24 i32
//                      array, +32 text array, +40 array of record D pointers, +48 bit 0 the
//                      sequence is present, +56 i64 sequence, +64 nullable text record, +72
//                      nullable note, +80 nullable i64 array, +88 nullable origin, +96 nullable
//                      text array}
// Every text and struct a record holds is checked as it is read; the first failure ends the read
// with false, what was read before it kept.
struct EventGroupRecordC {
  std::optional<std::string> note;
  std::vector<EventGroupRecordD> sources;
  int32_t count = 0;
  std::vector<std::unique_ptr<EventGroupRecordD>> owned_sources;
  std::optional<std::vector<int64_t>> values;
  std::unique_ptr<net::Origin> origin;
  std::unique_ptr<std::vector<std::string>> texts;
};
struct EventGroupRecordB {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<std::vector<int32_t>> rows;
  std::unique_ptr<std::pair<std::string, net::Url>> link;
  double scale = 0.0;
  std::optional<net::Origin> origin;
  std::optional<std::string> note;
  std::string title;
  std::unique_ptr<EventGroupRecordC> more;
};
struct EventGroupRecordA {
  std::string name;
  std::string label;
  int32_t kind = 0;
  int32_t flags = 0;
  std::vector<EventGroupRecordD> sources;
  std::unique_ptr<EventGroupRecordB> detail;
};
struct EventGroupRecordE {
  std::pair<std::string, std::optional<std::string>> title;
  EventValueRecord value;
  std::vector<int32_t> codes;
  std::vector<std::string> labels;
  std::vector<EventGroupRecordD> sources;
  std::optional<int64_t> sequence;
  std::unique_ptr<EventTextRecord> text;
  std::optional<std::string> note;
  std::optional<std::vector<int64_t>> values;
  std::unique_ptr<net::Origin> origin;
  std::unique_ptr<std::vector<std::string>> texts;
};
bool ReadEventGroupRecordA(const PayloadReader& r, uint64_t at, EventGroupRecordA* out);
bool ReadEventGroupRecordB(const PayloadReader& r, uint64_t at, EventGroupRecordB* out);
bool ReadEventGroupRecordC(const PayloadReader& r, uint64_t at, EventGroupRecordC* out);
bool ReadEventGroupRecordE(const PayloadReader& r, uint64_t at, EventGroupRecordE* out);
void SerializeEventGroupRecordA(const EventGroupRecordA& record, PayloadFragment* fragment);
void SerializeEventGroupRecordB(const EventGroupRecordB& record, PayloadFragment* fragment);
void SerializeEventGroupRecordC(const EventGroupRecordC& record, PayloadFragment* fragment);
void SerializeEventGroupRecordE(const EventGroupRecordE& record, PayloadFragment* fragment);
// The group's second lists: of records A, by value and owned, as the lists of records D.
bool ReadEventGroupRecordAList(const PayloadReader& r, uint64_t field, std::vector<EventGroupRecordA>* out);
bool ReadOwnedEventGroupRecordAList(const PayloadReader& r, uint64_t field,
                                    std::vector<std::unique_ptr<EventGroupRecordA>>* out);

// The group's callback run step: runs `callback` with `value`, the record moved out of `slot` and
// `pair` taken by swapping it with an empty one (the caller's pair is left empty).
using EventGroupCallback = base::BoundCallback<void(uint32_t, std::unique_ptr<EventTextRecord>, StringPairTextRecord)>;
void RunEventGroupCallback(EventGroupCallback callback, uint32_t value, std::unique_ptr<EventTextRecord>* slot,
                           StringPairTextRecord* pair);

struct ThreeValueRecord {
  bool flag = true;
  double first = 0.0;
  double second = std::numeric_limits<double>::infinity();
  double third = 1.0;

  ThreeValueRecord() = default;
  ThreeValueRecord(bool flag, double first, double second, double third)
      : flag(flag), first(first), second(second), third(third) {}
  friend bool operator==(const ThreeValueRecord&, const ThreeValueRecord&) = default;
};
bool ReadThreeValueRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ThreeValueRecord>* out);
void SerializeThreeValueRecord(const ThreeValueRecord& record, PayloadFragment* fragment);

// The control host's result records (generated with its interface) as owners: the vector takes
// the wire count, each element read into a new record; false at the first that fails.
struct CaptureResultRecord;
bool ReadCaptureResultRecordList(const PayloadReader& r, uint64_t field,
                                 std::vector<std::unique_ptr<CaptureResultRecord>>* out);

bool ReadCaptureDeviceDescription(const PayloadReader& r, uint64_t at,
                                  std::unique_ptr<render_common::CaptureDeviceDescription>* out);
void SerializeCaptureDeviceDescription(const render_common::CaptureDeviceDescription& description,
                                       PayloadFragment* fragment);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_CAPTURE_RECORDS_H_
