// Reading and writing the frame metadata record over its wire record.
#include "media/ipc/frame_metadata.h"

#include "ipc/bindings/media/bindings.h"

namespace ipc::bindings {
namespace {

// A nested value: absent when null, else read by its converter (whose refusal fails the read).
template <typename Native, typename Wire>
bool ReadNested(const std::optional<Wire>& wire, bool (*convert)(const Wire&, Native*),
                std::optional<Native>* out) {
  // Null clears whatever the field held before, unlike ReadPresent, which keeps it.
  if (!wire.has_value()) {
    out->reset();
    return true;
  }
  Native value;
  // The converter fills a local, so a refusal leaves this one field unchanged.
  if (!convert(*wire, &value)) return false;
  *out = value;
  return true;
}

// A number behind a presence bit: a clear bit leaves the field as it was.
template <typename T>
void ReadPresent(bool present, T value, std::optional<T>* out) {
  // In a reused record an old count of 5 survives a message whose presence bit is clear; in a
  // fresh record the field stays empty.
  if (present) *out = value;
}

// Wire is deduced from the converter's return type, and an absent value never reaches the
// converter.
template <typename Native, typename Wire>
std::optional<Wire> WriteNested(const std::optional<Native>& value, Wire (*convert)(const Native&)) {
  if (!value.has_value()) return std::nullopt;
  return convert(*value);
}

// Splits an optional number into a value and its presence bit. An absent count and a present 0
// both send the value 0, so only the bit tells them apart.
template <typename T>
T WritePresent(const std::optional<T>& value, bool* present) {
  *present = value.has_value();
  return value.value_or(T{});
}

}  // namespace

// Fills the record in place: flags and numbers first, which cannot be refused, then the nested
// values, which can. After a false return the record already holds everything read before the
// refusal, so only a true return makes it complete.
bool FrameMetadataRecordFromPayload(const FrameMetadataPayload& wire, FrameMetadataRecord* out) {
  ReadPresent(wire.count_present, wire.count, &out->count);
  out->value = wire.value;
  out->flag1 = wire.flag1;
  out->flag2 = wire.flag2;
  out->flag3 = wire.flag3;
  out->flag4 = wire.flag4;
  out->flag5 = wire.flag5;
  out->flag6 = wire.flag6;
  out->flag7 = wire.flag7;
  out->flag8 = wire.flag8;
  out->flag9 = wire.flag9;
  out->flag10 = wire.flag10;
  out->flag11 = wire.flag11;
  out->flag12 = wire.flag12;
  ReadPresent(wire.real2_present, wire.real2, &out->real2);
  ReadPresent(wire.real3_present, wire.real3, &out->real3);
  ReadPresent(wire.real4_present, wire.real4, &out->real4);
  ReadPresent(wire.real5_present, wire.real5, &out->real5);
  ReadPresent(wire.real6_present, wire.real6, &out->real6);
  ReadPresent(wire.real1_present, wire.real1, &out->real1);
  ReadPresent(wire.real7_present, wire.real7, &out->real7);
  // The chain stops at the first refusal: if the size is refused, the transformation and token are
  // already stored and neither rect is tried.
  if (!ReadNested(wire.transformation, &PictureTransformFromPayload, &out->transformation) ||
      !ReadNested(wire.token, &Token128FromPayload, &out->token) ||
      !ReadNested(wire.size, &SizeFromPayload, &out->size) ||
      !ReadNested(wire.rect1, &RectFromPayload, &out->rect1) ||
      !ReadNested(wire.rect2, &RectFromPayload, &out->rect2)) {
    return false;
  }
  // The time values share one type and one converter, so a list of pointer pairs stands in for
  // separate calls. The first entry names std::pair to fix the element type for the braced ones
  // after it. Each pair must name the same field on both sides, because a mismatch would still
  // compile and would swap two times.
  for (auto [field, time] : {std::pair{&wire.time8, &out->time8}, {&wire.time1, &out->time1},
                             {&wire.time2, &out->time2}, {&wire.time5, &out->time5},
                             {&wire.time6, &out->time6}, {&wire.time4, &out->time4},
                             {&wire.time7, &out->time7}, {&wire.time3, &out->time3},
                             {&wire.time9, &out->time9}}) {
    if (!ReadNested(*field, &TimeDeltaFromPayload, time)) return false;
  }
  return true;
}

// Copies every field except local_flag, which has no wire member. The order of the assignments
// does not affect the result, since each sets its own members. A new field needs a line here and
// one in FrameMetadataRecordFromPayload, or it is lost on one side.
FrameMetadataPayload FrameMetadataRecordToPayload(const FrameMetadataRecord& value) {
  FrameMetadataPayload wire;
  wire.flag1 = value.flag1;
  wire.count = WritePresent(value.count, &wire.count_present);
  wire.flag2 = value.flag2;
  wire.flag3 = value.flag3;
  wire.real1 = WritePresent(value.real1, &wire.real1_present);
  wire.flag4 = value.flag4;
  wire.flag5 = value.flag5;
  wire.flag6 = value.flag6;
  wire.flag7 = value.flag7;
  wire.flag8 = value.flag8;
  wire.flag9 = value.flag9;
  wire.flag10 = value.flag10;
  wire.flag11 = value.flag11;
  wire.flag12 = value.flag12;
  wire.real2 = WritePresent(value.real2, &wire.real2_present);
  wire.real3 = WritePresent(value.real3, &wire.real3_present);
  wire.real4 = WritePresent(value.real4, &wire.real4_present);
  wire.real5 = WritePresent(value.real5, &wire.real5_present);
  wire.real6 = WritePresent(value.real6, &wire.real6_present);
  wire.real7 = WritePresent(value.real7, &wire.real7_present);
  // For nested values the optional itself carries absence, with no separate bit: nullopt here
  // comes back through ReadNested as a cleared field.
  wire.time1 = WriteNested(value.time1, &TimeDeltaToPayload);
  wire.time2 = WriteNested(value.time2, &TimeDeltaToPayload);
  wire.rect1 = WriteNested(value.rect1, &RectToPayload);
  wire.size = WriteNested(value.size, &SizeToPayload);
  wire.rect2 = WriteNested(value.rect2, &RectToPayload);
  wire.value = value.value;
  wire.time3 = WriteNested(value.time3, &TimeDeltaToPayload);
  wire.time4 = WriteNested(value.time4, &TimeDeltaToPayload);
  wire.transformation = WriteNested(value.transformation, &PictureTransformToPayload);
  wire.token = WriteNested(value.token, &Token128ToPayload);
  wire.time5 = WriteNested(value.time5, &TimeDeltaToPayload);
  wire.time6 = WriteNested(value.time6, &TimeDeltaToPayload);
  wire.time7 = WriteNested(value.time7, &TimeDeltaToPayload);
  wire.time8 = WriteNested(value.time8, &TimeDeltaToPayload);
  wire.time9 = WriteNested(value.time9, &TimeDeltaToPayload);
  return wire;
}

}  // namespace ipc::bindings
