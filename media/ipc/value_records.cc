/*
 * Converts media records to and from structs inside a wire message, and holds a few small helpers
 * for colour points, tokens and text. Writers allocate a struct, publish its offset in the
 * fragment, then write and link its children; most that take an optional record leave the fragment
 * untouched when there is none, which the enclosing struct links as a null pointer. Readers check
 * each struct before taking its fields. Apart from the labelled list, which is filled in place,
 * they hand over a result only once the whole read has succeeded.
 */
#include "media/ipc/value_records.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "ipc/bindings/runtime/response_head.h"

namespace media {
namespace {

using ::ipc::bindings::AllocateBlock;
using ::ipc::bindings::LinkPointer;
using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;

// These sizes include the 8-byte struct header, so fields start at +8; the floats struct is 8 + 8
// * 4 = 40.
constexpr uint32_t kTransportSize = 24;
constexpr uint32_t kRecordSize = 40;
constexpr uint32_t kLabelSize = 16;
constexpr uint32_t kFloatsSize = 40;
constexpr uint32_t kListSize = 16;
// The largest count whose byte size 8 + 8 * count still fits in 32 bits: it gives 0xfffffff8,
// while one more element would wrap to 0.
constexpr uint64_t kMaxPointerArrayCount = 0x1ffffffe;

template <typename T>
void Put(Message* m, uint64_t at, T value) {
  // Nothing is bounds-checked here, so the block must already be allocated. T sets the number of
  // bytes written, which is why callers name it explicitly. The data pointer is fetched anew for
  // each write, so none is held across an allocation.
  std::memcpy(m->data() + at, &value, sizeof(T));
}

}  // namespace

// ---- the stream transport ----

void SerializeOwnedStreamTransport(OwnedStreamTransport& record, PayloadFragment* fragment) {
  // The fragment stays unset here, so the caller's link becomes a null pointer.
  if (!record) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kTransportSize);
  fragment->offset = at;
  PayloadFragment region{m};
  SerializeSharedMemoryRegion(record->region, &region);
  LinkPointer(m, at + 8, region);
  ::ipc::bindings::SerializePlatformHandle(&record->handle, m, at + 16);
}

bool ReadOwnedStreamTransportField(const PayloadReader& r, uint64_t field,
                                   OwnedStreamTransport* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  // Null is a successful read that clears whatever the caller held, unlike ReadOwnedMediaStatus,
  // which leaves it alone.
  if (t == 0) {
    out->reset();
    return true;
  }
  if (!r.Struct(t, kTransportSize)) return false;
  // The region and handle are read into a local record, so a failure on either one releases what
  // was already taken and leaves the caller's record as it was.
  auto record = std::make_unique<StreamTransport>();
  if (!ReadSharedMemoryRegionValueField(r, t + 8, &record->region) ||
      !::ipc::bindings::ReadPlatformHandle(r, t + 16, &record->handle)) {
    return false;
  }
  *out = std::move(record);
  return true;
}

// ---- colour point sets ----

uint64_t DerivedPointValue(float x, float y) {
  auto thousandths = [](float v) -> uint32_t {
    // Written as a negated comparison so that NaN, as well as zero and negative input, gives 0.
    if (!(v > 0.0f)) return 0;
    const double scaled = std::round(static_cast<double>(v) * 1000.0);
    // Converting a double beyond the 32-bit range would be undefined, so large values and infinity
    // saturate instead.
    return scaled >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
  };
  // For (0.64, 0.33) the halves are 640 and 330, giving 0x2800000014a. The first operand is
  // widened before the shift, since a 32-bit value cannot be shifted by 32.
  return (uint64_t{thousandths(x)} << 32) | thousandths(y);
}

void SetColourPointsAB(ColourPointSet* set, float ax, float ay, float bx, float by) {
  set->points[0] = ax;
  set->points[1] = ay;
  // The derived values are refreshed only in this method. Code that writes points 0 to 3 directly
  // has to recompute them, or they will describe the old points.
  set->derived_a = DerivedPointValue(ax, ay);
  set->points[2] = bx;
  set->points[3] = by;
  set->derived_b = DerivedPointValue(bx, by);
}

void SetColourPointsCD(ColourPointSet* set, float cx, float cy, float dx, float dy) {
  // The last two points have no derived values, so nothing else needs updating.
  set->points[4] = cx;
  set->points[5] = cy;
  set->points[6] = dx;
  set->points[7] = dy;
}

bool ColourPointSetEquals(const ColourPointSet& a, const ColourPointSet& b) {
  // The derived values are left out because they follow from the first four floats when those are
  // set through SetColourPointsAB.
  if (a.kind != b.kind || a.flag != b.flag) return false;
  for (size_t i = 0; i < a.points.size(); ++i) {
    if (!(a.points[i] == b.points[i])) return false;  // a NaN compares unequal
  }
  return true;
}

bool ColourPointSetDiffers(const ColourPointSet& a, const ColourPointSet& b) {
  // Being the plain negation, this reports a set that holds a NaN as different even from itself.
  return !ColourPointSetEquals(a, b);
}

// ---- labelled float records ----

void SerializeLabelledFloatRecord(const LabelledFloatRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kRecordSize);
  fragment->offset = at;
  // The text is two links away: the record points to a 16-byte label struct, whose +8 field points
  // to the bytes. The reader follows the same two steps and refuses a null at the first.
  const uint32_t label = AllocateBlock(m, kLabelSize);
  PayloadFragment text{m};
  ::ipc::bindings::SerializeStringAsByteArray(record.label, &text);
  LinkPointer(m, label + 8, text);
  LinkPointer(m, at + 8, {m, label});
  Put<uint8_t>(m, at + 16, record.flag ? 1 : 0);
  Put<float>(m, at + 20, record.first);
  const uint32_t floats = AllocateBlock(m, kFloatsSize);
  // The eight floats fill +8 to +39, right after the struct header. They are written even when all
  // are zero, although the reader also accepts a null pointer here.
  std::memcpy(m->data() + floats + 8, record.values.data(), sizeof(float) * 8);
  LinkPointer(m, at + 24, {m, floats});
  Put<float>(m, at + 32, record.second);
  Put<float>(m, at + 36, record.third);
}

bool ReadLabelledFloatRecord(const PayloadReader& r, uint64_t at,
                             std::unique_ptr<LabelledFloatRecord>* out) {
  if (!r.Struct(at, kRecordSize)) return false;
  auto record = std::make_unique<LabelledFloatRecord>();
  uint64_t label = 0;
  if (!r.Target(at + 8, &label) || label == 0 || !r.Struct(label, kLabelSize) ||
      !r.String(label + 8, &record->label)) {
    return false;
  }
  record->flag = (r.Get<uint8_t>(at + 16) & 1) != 0;
  uint64_t floats = 0;
  if (!r.Target(at + 24, &floats)) return false;
  // Without the floats struct the values keep the zeros they were constructed with.
  if (floats != 0) {
    if (!r.Struct(floats, kFloatsSize)) return false;
    std::memcpy(record->values.data(), r.message()->data() + floats + 8, sizeof(float) * 8);
  }
  record->first = r.Get<float>(at + 20);
  record->second = r.Get<float>(at + 32);
  record->third = r.Get<float>(at + 36);
  *out = std::move(record);
  return true;
}

void SerializeLabelledFloatRecordList(const LabelledFloatRecordList& list,
                                      PayloadFragment* fragment) {
  // This must come before the size arithmetic below, which is done in 32 bits.
  CHECK(list.size() <= kMaxPointerArrayCount) << "too many labelled records for one array";
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kListSize);
  fragment->offset = at;
  const auto count = static_cast<uint32_t>(list.size());
  const uint32_t array = m->Allocate(8 + 8 * count);
  Put<uint32_t>(m, array, 8 + 8 * count);
  Put<uint32_t>(m, array + 4, count);
  LinkPointer(m, at + 8, {m, array});
  for (uint32_t i = 0; i < count; ++i) {
    // A skipped slot keeps the null pointer of the fresh array, so positions are preserved:
    // element 2 has its slot at array + 24 whether or not element 1 exists.
    if (!list[i]) continue;
    PayloadFragment f{m};
    SerializeLabelledFloatRecord(*list[i], &f);
    LinkPointer(m, array + 8 + 8 * i, f);
  }
}

bool ReadLabelledFloatRecordList(const PayloadReader& r, uint64_t at,
                                 LabelledFloatRecordList* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Struct(at, kListSize) || !r.Target(at + 8, &array) || array == 0 ||
      !r.Array(array, 8, &count)) {
    return false;
  }
  // Slots are filled in place rather than through a local list, so a failure at element 3 leaves
  // elements 0 to 2 already replaced. Callers should not use the list after a false return.
  if (out->size() != count) *out = LabelledFloatRecordList(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    // The 64-bit factor keeps the slot offset from wrapping at high indexes.
    if (!r.Target(array + 8 + uint64_t{8} * i, &element)) return false;
    if (element == 0) continue;
    if (!ReadLabelledFloatRecord(r, element, &(*out)[i])) return false;
  }
  return true;
}

// ---- rounded rects ----

bool ReadRoundedRectValue(const PayloadReader& r, uint64_t at, graphics::RoundedRect* out) {
  if (!r.Struct(at, 56)) return false;
  // Slots 0 to 3 hold x, y, width and height; slots 4 to 11 hold four (x, y) corner radii.
  // Whatever is absent on the wire stays 0.
  float values[12] = {};
  uint64_t rect = 0;
  if (!r.Target(at + 16, &rect)) return false;
  if (rect != 0) {
    if (!r.Struct(rect, 24)) return false;
    for (int i = 0; i < 4; ++i) values[i] = r.Get<float>(rect + 8 + 4 * i);
    if (values[2] < 0 || values[3] < 0) return false;
    if (values[2] <= kRoundedRectMinimumSide) values[2] = 0;
    if (values[3] <= kRoundedRectMinimumSide) values[3] = 0;
  }
  uint32_t kind = r.Get<uint32_t>(at + 8);
  if (kind > graphics::kRoundedRectGeneral) {
    base::ReportNotReached();
    kind = graphics::kRoundedRectEmpty;
  }
  // Reads one corner's pair. A null pointer succeeds and leaves the pair at 0, while a struct that
  // fails its check fails the whole rect.
  auto corner = [&](uint64_t field, float* pair) {
    uint64_t t = 0;
    if (!r.Target(field, &t)) return false;
    if (t == 0) return true;  // absent: 0, 0
    if (!r.Struct(t, 16)) return false;
    pair[0] = r.Get<float>(t + 8);
    pair[1] = r.Get<float>(t + 12);
    return true;
  };
  if (kind == graphics::kRoundedRectEllipse || kind == graphics::kRoundedRectUniform) {
    if (!corner(at + 24, values + 4)) return false;
    // One pair was sent for all corners, so slots 4 and 5 are copied to 6 and 7, 8 and 9, 10 and
    // 11.
    for (int i = 1; i < 4; ++i) {
      values[4 + 2 * i] = values[4];
      values[5 + 2 * i] = values[5];
    }
  } else if (kind >= graphics::kRoundedRectAxisAligned) {
    for (int i = 0; i < 4; ++i) {
      if (!corner(at + 24 + 8 * i, values + 4 + 2 * i)) return false;
    }
  }
  // The wire carries a size but the bounds take edges: x 10, y 20, width 30, height 40 becomes
  // {10, 20, 40, 60}.
  const graphics::Rect bounds{values[0], values[1], values[0] + values[2], values[1] + values[3]};
  graphics::Point radii[4];
  for (int i = 0; i < 4; ++i) radii[i] = {values[4 + 2 * i], values[5 + 2 * i]};
  graphics::RoundedRect rounded;
  // The kind is not passed on. It only decided which corners were read; the library gets the
  // bounds and radii alone.
  graphics::SetRoundedRectRectAndRadii(&rounded, bounds, radii);
  *out = rounded;
  return true;
}

// ---- one media buffer's metadata ----

namespace {

// Each time sits in its own 16-byte struct and is linked by pointer, so a time of 0 is still a
// present struct and not a null.
uint32_t TimeStruct(Message* m, int64_t microseconds) {
  const uint32_t at = AllocateBlock(m, 16);
  Put<int64_t>(m, at + 8, microseconds);
  return at;
}

uint32_t ByteArray(Message* m, const std::string& bytes) {
  PayloadFragment f{m};
  ::ipc::bindings::SerializeStringAsByteArray(bytes, &f);
  return static_cast<uint32_t>(f.offset);
}

}  // namespace

void WriteDecryptConfig(const SampleDecryptConfig* config, PayloadFragment* fragment) {
  // No parameters means no struct: WriteMediaBuffer then links the untouched fragment as null.
  if (config == nullptr) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 48);
  fragment->offset = at;
  ::ipc::bindings::WriteNativeEnumField(static_cast<int32_t>(config->scheme), m, at + 8);
  LinkPointer(m, at + 16, {m, ByteArray(m, config->key_id)});
  LinkPointer(m, at + 24, {m, ByteArray(m, config->iv)});
  // Guards the 32-bit size computed for the pointer array just below.
  CHECK(config->subsamples.size() <= kMaxPointerArrayCount) << "too many subsamples";
  const auto count = static_cast<uint32_t>(config->subsamples.size());
  const uint32_t array = m->Allocate(8 + 8 * count);
  Put<uint32_t>(m, array, 8 + 8 * count);
  Put<uint32_t>(m, array + 4, count);
  LinkPointer(m, at + 32, {m, array});
  // The array holds pointers, not the pairs themselves, so each subsample gets its own struct, and
  // these follow the array in subsample order.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = AllocateBlock(m, 16);
    Put<uint32_t>(m, entry + 8, config->subsamples[i].clear_bytes);
    Put<uint32_t>(m, entry + 12, config->subsamples[i].cypher_bytes);
    LinkPointer(m, array + 8 + 8 * i, {m, entry});
  }
  // Without a pattern the pointer at +40 is never linked and stays null.
  if (config->pattern) {
    const uint32_t pattern = AllocateBlock(m, 16);
    Put<uint32_t>(m, pattern + 8, config->pattern->crypt_byte_block);
    Put<uint32_t>(m, pattern + 12, config->pattern->skip_byte_block);
    LinkPointer(m, at + 40, {m, pattern});
  }
}

void WriteSideData(const EncodedBufferSideData* side_data, PayloadFragment* fragment) {
  if (side_data == nullptr) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 32);
  fragment->offset = at;
  // With 4-byte elements after an 8-byte header, this count gives 0xfffffffc bytes, the last size
  // that fits in 32 bits; one more would wrap to 0.
  CHECK(side_data->spatial_layers.size() <= 0x3ffffffd) << "too many spatial layers";
  PayloadFragment layers{m};
  ::ipc::bindings::SerializeScalarArray(side_data->spatial_layers, &layers);
  LinkPointer(m, at + 8, layers);
  PayloadFragment alpha{m};
  ::ipc::bindings::SerializeByteArray(side_data->alpha_data, &alpha);
  LinkPointer(m, at + 16, alpha);
  Put<uint64_t>(m, at + 24, side_data->secure_handle);
}

void WriteMediaBuffer(const MediaBufferRecord* record, PayloadFragment* fragment) {
  if (record == nullptr) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 64);
  fragment->offset = at;
  LinkPointer(m, at + 8, {m, TimeStruct(m, record->timestamp)});
  LinkPointer(m, at + 16, {m, TimeStruct(m, record->duration)});
  // Both flags share the byte at +24, so each is merged in by clearing and setting its own bit.
  // The byte is read again before the second merge to keep the first: with both flags set it goes
  // from 0 to 1 to 3.
  uint8_t bits = m->data()[at + 24];
  bits = static_cast<uint8_t>((bits & ~1u) | (record->first_flag ? 1u : 0u));
  m->data()[at + 24] = bits;
  Put<int32_t>(m, at + 28, record->count);
  bits = m->data()[at + 24];
  m->data()[at + 24] = static_cast<uint8_t>((bits & ~2u) | (record->second_flag ? 2u : 0u));
  // An absent config or side data still goes through the same link call; its unset fragment is
  // what yields the null pointer.
  PayloadFragment decrypt{m};
  WriteDecryptConfig(record->decrypt_config.get(), &decrypt);
  LinkPointer(m, at + 32, decrypt);
  LinkPointer(m, at + 40, {m, TimeStruct(m, record->front_discard)});
  LinkPointer(m, at + 48, {m, TimeStruct(m, record->back_discard)});
  PayloadFragment side{m};
  WriteSideData(record->side_data.get(), &side);
  LinkPointer(m, at + 56, side);
}

// ---- media statuses ----

void SerializeMediaStatusPayload(const MediaStatusData& status, PayloadFragment* fragment) {
  Message* m = fragment->message;
  uint32_t link = 0;  // the previous struct's cause field
  // The cause chain is walked in a loop, not by recursion, so its length costs no stack. Each
  // struct is linked from the one before it.
  for (const MediaStatusData* at = &status; at != nullptr; at = at->cause.get()) {
    const uint32_t s = AllocateBlock(m, 48);
    // Zero can stand for "no previous struct" because a real cause field lies 40 bytes into its
    // struct. Only the first struct is reported through the fragment.
    if (link == 0) {
      fragment->offset = s;
    } else {
      LinkPointer(m, link, {m, s});
    }
    PayloadFragment group{m};
    ::ipc::bindings::SerializeStringAsByteArray(at->group, &group);
    LinkPointer(m, s + 8, group);
    Put<uint16_t>(m, s + 16, at->code);
    PayloadFragment message{m};
    ::ipc::bindings::SerializeStringAsByteArray(at->message, &message);
    LinkPointer(m, s + 24, message);
    Put<uint64_t>(m, s + 32, at->extra);
    link = s + 40;
  }
}

bool ReadMediaStatusPayload(const PayloadReader& r, uint64_t at,
                            std::unique_ptr<MediaStatusData>* out) {
  std::unique_ptr<MediaStatusData> head;
  // Points at the place where the next status belongs: first the head, then the cause member of
  // the status just made. This builds the chain in wire order without recursion.
  std::unique_ptr<MediaStatusData>* slot = &head;
  for (int depth = 0; at != 0; ++depth) {
    // The head is depth 0, so a status with 64 causes, 65 structs in all, is accepted and the next
    // one is refused. The bound ends the loop whatever the offsets say.
    if (depth > kMaxMediaStatusCauses || !r.Struct(at, 48)) return false;
    std::string group, message;
    if (!r.String(at + 8, &group) || !r.String(at + 24, &message)) return false;
    *slot = std::make_unique<MediaStatusData>(group, r.Get<uint16_t>(at + 16), std::move(message),
                                              r.Get<uint64_t>(at + 32));
    slot = &(*slot)->cause;
    // The offset variable is reused for the next struct; a null cause sets it to 0 and ends the
    // loop.
    if (!r.Target(at + 40, &at)) return false;
  }
  // Reached without a head only when the starting offset was 0, which is a failure here; callers
  // with an optional status test for null first.
  if (!head) return false;
  *out = std::move(head);
  return true;
}

void WriteGuardedObjectStruct(const MediaStatusData* status, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 16);
  fragment->offset = at;
  // The 16-byte struct is already published at this point, so no status is expressed by a null
  // field inside a present struct, not by a missing struct.
  if (status == nullptr) return;
  PayloadFragment data{m};
  SerializeMediaStatusPayload(*status, &data);
  LinkPointer(m, at + 8, data);
}

bool ReadOwnedMediaStatus(const PayloadReader& r, uint64_t field,
                          std::unique_ptr<MediaStatusData>* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  if (t == 0) return true;
  std::unique_ptr<MediaStatusData> local;
  if (!ReadMediaStatusPayload(r, t, &local)) return false;
  *out = CloneMediaStatusData(*local);
  return true;
}

// ---- arrays, shared buffers and trace arguments ----

void WriteTraceStringArgument(tracing::TraceArgWriter* writer, const char* text, int64_t length) {
  // Checked before the cast to size_t, where a negative length would turn into a huge one.
  CHECK_GE(length, 0) << "a trace string of negative length";
  CHECK(text != nullptr || length == 0) << "a null trace string with a length";
  tracing::WriteTraceArgString(
      writer, std::string_view(text == nullptr ? "" : text, static_cast<size_t>(length)));
}

// ---- enumerations and text helpers ----

bool ReadNativeEnumMax9(const PayloadReader& r, uint64_t at, int32_t* out) {
  // Reading into a local keeps the caller's value unchanged when the payload is malformed or out
  // of range.
  int32_t value = 0;
  if (!::ipc::bindings::ReadNativeEnumField(r, at, &value) || value < 0 || value > 9) {
    return false;
  }
  *out = value;
  return true;
}

std::array<uint8_t, 16> MakeRandomToken128() {
  std::array<uint8_t, 16> bytes;
  base::RandomBytes(std::span<uint8_t>(bytes.data(), bytes.size()));
  // Forcing this bit means the token can never be all zeros, and leaves 127 random bits.
  bytes.back() |= 1;
  return bytes;
}

std::string FormatBytesAsHexList(const std::array<uint8_t, 16>& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Room for two hex digits and the terminator; a byte never needs more than two digits. Sixteen
    // bytes give 47 characters, 32 digits and 15 colons.
    char piece[4];
    std::snprintf(piece, sizeof(piece), "%02x", bytes[i]);
    if (i != 0) text += ':';
    text += piece;
  }
  return text;
}

std::string FormatTextAndNumber(const std::string& text, int32_t number) {
  return text + " (" + std::to_string(number) + ")";
}

}  // namespace media
