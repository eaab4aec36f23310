// Value records several media interfaces carry, with their writers and readers: the audio
// stream's transport (a shared region and a platform handle), colour point sets, labelled float
// records and their lists, enumerations that travel as 4-byte pickle payloads, and small text
// helpers. Wire layouts: ipc/bindings/defs/media/value_records.toml and
// audio_stream_factory.toml. Readers bound every offset themselves.
#ifndef BRONTILE_MEDIA_IPC_VALUE_RECORDS_H_
#define BRONTILE_MEDIA_IPC_VALUE_RECORDS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/core/rounded_rect.h"
#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/runtime/values.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_status.h"
#include "media/ipc/buffer_handle_payload.h"
#include "tracing/core/trace_arg_writer.h"

namespace media {

// ---- the stream transport ----

// An audio stream's transport: its shared memory and a platform handle (a descriptor).
struct StreamTransport {
  ::ipc::bindings::SharedRegion region;
  ::ipc::bindings::PlatformFile handle;
};
using OwnedStreamTransport = std::unique_ptr<StreamTransport>;
// Nothing for no record; otherwise the 24-byte struct with the region (a null pointer for an
// invalid region) and the handle, both moved into the message.
void SerializeOwnedStreamTransport(OwnedStreamTransport& record,
                                   ::ipc::bindings::PayloadFragment* fragment);
// The pointer field at `field`: null reads as no record; an absent region as an invalid one.
bool ReadOwnedStreamTransportField(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                                   OwnedStreamTransport* out);

// ---- colour point sets ----

// Four (x, y) chromaticity points with two values derived from the first two points, a kind
// and a flag.
struct ColourPointSet {
  uint32_t kind = 4;
  std::array<float, 8> points{};
  uint64_t derived_a = 0;
  uint64_t derived_b = 0;
  bool flag = false;
};
// The derived value of one point: x and y in thousandths, x in the high half.
uint64_t DerivedPointValue(float x, float y);
// The first pair with its derived value, then the second with its own.
void SetColourPointsAB(ColourPointSet* set, float ax, float ay, float bx, float by);
void SetColourPointsCD(ColourPointSet* set, float cx, float cy, float dx, float dy);
// Kinds, flags and the eight floats; a NaN never equals. The derived values are not compared.
bool ColourPointSetEquals(const ColourPointSet& a, const ColourPointSet& b);
bool ColourPointSetDiffers(const ColourPointSet& a, const ColourPointSet& b);

// ---- the default scaled record ----

// A byte, seven 32-bit values and a scale, as constructed: 1, zeros and 1.0.
struct DefaultScaledRecord {
  uint8_t value = 1;
  std::array<int32_t, 7> values{};
  float scale = 1.0f;
  bool operator==(const DefaultScaledRecord&) const = default;
};

// ---- labelled float records ----

struct LabelledFloatRecord {
  std::string label;
  bool flag = false;
  std::array<float, 8> values{};
  float first = 0.0f;
  float second = 0.0f;
  float third = 0.0f;
  bool operator==(const LabelledFloatRecord&) const = default;
};
using LabelledFloatRecordList = std::vector<std::unique_ptr<LabelledFloatRecord>>;
void SerializeLabelledFloatRecord(const LabelledFloatRecord& record,
                                  ::ipc::bindings::PayloadFragment* fragment);
// The 40-byte struct at `at`; the label's struct must be there, the floats' may be absent.
bool ReadLabelledFloatRecord(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                             std::unique_ptr<LabelledFloatRecord>* out);
// A null element is written as a null pointer (refused by validation).
void SerializeLabelledFloatRecordList(const LabelledFloatRecordList& list,
                                      ::ipc::bindings::PayloadFragment* fragment);
// The 16-byte list struct at `at`: a vector of another length is replaced by one of the count's
// empty slots; null elements stay empty; the first failing element fails the list.
bool ReadLabelledFloatRecordList(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                                 LabelledFloatRecordList* out);

// ---- rounded rects ----

// Sides not above this are taken as 0.
inline constexpr float kRoundedRectMinimumSide = 1e-6f;
// {u32 kind at 8; +16 the rect struct {f32 x, y, width, height at 8..23}; +24..+48 the corner
// structs {f32 x, y at 8 and 12}}. A negative width or height fails the read; kinds 0 and 1 read
// no corners, kinds 2 and 3 the pair at +24 for all four, kinds 4 and 5 the four pairs (an absent
// corner struct reads as 0, 0); a kind above 5 is reported and read as 0. The graphics library
// makes the rounded rect of them.
bool ReadRoundedRectValue(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                          graphics::RoundedRect* out);

// ---- one media buffer's metadata ----

// Times are microseconds.
struct MediaBufferRecord {
  int64_t timestamp = 0;
  int64_t duration = 0;
  bool first_flag = false;
  bool second_flag = false;
  int32_t count = 0;
  std::unique_ptr<SampleDecryptConfig> decrypt_config;
  int64_t front_discard = 0;
  int64_t back_discard = 0;
  std::unique_ptr<EncodedBufferSideData> side_data;
};
// The 64-byte struct: four time structs always written, the flags in bits 0 and 1 of +24, the
// count at +28, the decryption parameters at +32 and the side data at +56 (null when absent).
// Nothing for no record.
void WriteMediaBuffer(const MediaBufferRecord* record, ::ipc::bindings::PayloadFragment* fragment);
// {48, 0; +8 the scheme as a pickled 32-bit value, +16 key id bytes, +24 initialisation vector
// bytes, +32 the subsamples (pointers to {16, 0; +8 u32 clear bytes, +12 u32 cypher bytes}), +40
// the pattern {16, 0; +8 u32 crypt blocks, +12 u32 skip blocks} or null}. Nothing for none.
void WriteDecryptConfig(const SampleDecryptConfig* config,
                        ::ipc::bindings::PayloadFragment* fragment);
// {32, 0; +8 the spatial layers as 32-bit values, +16 the alpha bytes, +24 the secure handle}.
// Nothing for none.
void WriteSideData(const EncodedBufferSideData* side_data,
                   ::ipc::bindings::PayloadFragment* fragment);

// ---- media statuses ----

// A failed status as {48, 0; +8 group text, +16 u16 code, +24 message text, +32 u64 extra value,
// +40 the cause's struct or null}; the locations and data of a status stay in its process.
void SerializeMediaStatusPayload(const MediaStatusData& status,
                                 ::ipc::bindings::PayloadFragment* fragment);
// The struct at `at`; a cause chain deeper than kMaxMediaStatusCauses is refused.
inline constexpr int kMaxMediaStatusCauses = 64;
bool ReadMediaStatusPayload(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                            std::unique_ptr<MediaStatusData>* out);
// {16, 0; +8 the status's struct, or null for none}.
void WriteGuardedObjectStruct(const MediaStatusData* status,
                              ::ipc::bindings::PayloadFragment* fragment);
// The pointer field at `field`: null leaves `out` as it was; otherwise the read status (cloned
// from a local record) replaces it.
bool ReadOwnedMediaStatus(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                          std::unique_ptr<MediaStatusData>* out);

// ---- arrays and shared buffers ----

// An array of pointers at `at` into `out`, resized to the count first (default elements);
// null elements keep their default; the first failing element fails.
template <typename T>
bool ReadStructArrayToVector(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                             std::vector<T>* out,
                             bool (*read)(const ::ipc::bindings::PayloadReader&, uint64_t, T*)) {
  uint32_t count = 0;
  if (!r.Array(at, 8, &count)) return false;
  if (out->size() != count) *out = std::vector<T>(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(at + 8 + uint64_t{8} * i, &element)) return false;
    if (element != 0 && !read(r, element, &(*out)[i])) return false;
  }
  return true;
}

// Empty for an empty source; otherwise the source itself when buffers are shared
// (ShareRefCountedBuffers), else a copy.
template <typename T>
std::shared_ptr<T> ShareOrCopyRefCountedBuffer(const std::shared_ptr<T>& source) {
  if (!source) return nullptr;
  if (::ipc::bindings::ShareRefCountedBuffers()) return source;
  return std::make_shared<T>(*source);
}
template <typename T>
void MoveRefCounted(std::shared_ptr<T>* destination, std::shared_ptr<T>&& source) {
  *destination = std::move(source);
}

// Writes `length` bytes at `text` as a trace string argument; a negative length, or a null text
// with a length, ends the process.
void WriteTraceStringArgument(tracing::TraceArgWriter* writer, const char* text, int64_t length);

// ---- enumerations and text helpers ----

// A 4-byte pickle payload at `at` holding a value 0 to 9.
bool ReadNativeEnumMax9(const ::ipc::bindings::PayloadReader& r, uint64_t at, int32_t* out);
// 16 random bytes whose last byte has bit 0 set.
std::array<uint8_t, 16> MakeRandomToken128();
// "0a:ff:..." for 16 bytes.
std::string FormatBytesAsHexList(const std::array<uint8_t, 16>& bytes);
// "<text> (<number>)".
std::string FormatTextAndNumber(const std::string& text, int32_t number);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_VALUE_RECORDS_H_
