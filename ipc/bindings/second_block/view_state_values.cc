/*
 * Converts the view state values between their in-memory form and structs laid out at fixed
 * offsets in a message. Field-level readers resolve a pointer and decide what null means: refusal,
 * absence or a default value. Record readers start from a struct offset and fill a new record held
 * by the caller's owner. Writers build a struct, fill its slots and either link it from the given
 * field or hand its offset back through the fragment, so that the caller can link it. Nested
 * values such as the matrix follow the same steps one level down.
 */
#include "ipc/bindings/second_block/view_state_values.h"

#include <cstring>

#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/shared_records.h"
#include "ipc/bindings/second_block/wire_writing.h"

namespace ipc::bindings {
namespace {

using second_block::NewStruct;
using second_block::Store;

// The struct behind the pointer field at `field`, at least `size` bytes: *at is 0 for null.
bool Behind(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  // A null pointer succeeds without a struct check, so each caller must test *at before reading
  // through it.
  return r.Target(field, at) && (*at == 0 || r.Struct(*at, size));
}

void LinkStruct(Message* m, uint32_t field, uint32_t at) { LinkPointer(m, field, PayloadFragment{m, at}); }

}  // namespace

bool ReadViewTypedToken(const PayloadReader& r, uint64_t field, ViewTypedToken* out) {
  uint64_t at = 0;
  // Null is refused here, so ReadWrappedToken is only given the offset of a present struct.
  return r.Target(field, &at) && at != 0 && ReadWrappedToken(r, at, out);
}
void WriteViewTypedToken(const ViewTypedToken& token, Message* m, uint32_t field) {
  PayloadFragment f{m};
  SerializeWrappedToken(token, &f);
  LinkPointer(m, field, f);
}

bool ReadMatrixArray(const PayloadReader& r, uint64_t array_at, graphics::Matrix44* out) {
  uint32_t count = 0;
  // The count must be exactly 16 before any element is read: the loop fills m[0] from +8 up to
  // m[15] from +68, and a shorter array would be read past its end.
  if (!r.Array(array_at, 4, &count) || count != 16) return false;
  for (int i = 0; i < 16; ++i) out->m[i] = r.Get<float>(array_at + 8 + 4 * i);
  return true;
}
void SerializeMatrixValue(const graphics::Matrix44& matrix, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 16);
  // Sixteen 4-byte elements make an array of 8 + 64 = 72 bytes. The copy below takes its length
  // from matrix.m, so that member must stay at 64 bytes to fit.
  const uint32_t array = devices::NewArray(m, 16, 4);
  std::memcpy(m->data() + array + 8, matrix.m, sizeof(matrix.m));
  LinkStruct(m, at + 8, array);
  // The fragment names the holder, not the array, since ReadViewportStateRecord expects to go
  // through the holder's pointer at +8.
  fragment->offset = at;
}

void InitViewportStateRecord(ViewportStateRecord* record) { *record = ViewportStateRecord{}; }

void MakeViewportStateRecord(ViewportStateRecord* record, const RectValue& first_rect, const RectValue& second_rect,
                             const RectValue& third_rect, uint32_t state, std::pair<int32_t, int32_t> size,
                             std::pair<int32_t, int32_t> point, const graphics::Matrix44& matrix) {
  record->first_rect = first_rect;
  record->second_rect = second_rect;
  record->third_rect = third_rect;
  record->state = state;
  record->width = size.first;
  record->height = size.second;
  record->x = point.first;
  record->y = point.second;
  record->matrix = matrix;
}

bool ReadViewportStateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ViewportStateRecord>* owner) {
  return second_block::ReadIntoNewRecord(owner, [&](ViewportStateRecord* record) {
    // The 64-byte check covers every fixed slot up to the pointer at +56, which is why the later
    // reads in this lambda don't repeat it.
    if (!r.Struct(at, 64) || !ReadFrameIntRect(r, at + 8, &record->first_rect) ||
        !ReadFrameIntRect(r, at + 16, &record->second_rect) || !ReadFrameIntRect(r, at + 24, &record->third_rect))
      return false;
    record->state = r.Get<uint32_t>(at + 32);
    std::pair<int32_t, int32_t> size, point;
    if (!ReadFrameIntSize(r, at + 40, &size) || !ReadFrameIntPair(r, at + 48, &point)) return false;
    record->width = size.first;
    record->height = size.second;
    record->x = point.first;
    record->y = point.second;
    uint64_t holder = 0, array = 0;
    if (!Behind(r, at + 56, 16, &holder)) return false;
    // A null holder, like a null array inside a present one, succeeds and leaves the new record's
    // matrix at its default.
    if (holder == 0) return true;
    if (!r.Target(holder + 8, &array)) return false;
    return array == 0 || ReadMatrixArray(r, array, &record->matrix);
  });
}

void SerializeViewportStateRecord(const ViewportStateRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  // An 8-byte header and seven 8-byte slots make 64. The offsets below must match
  // ReadViewportStateRecord; state fills only the first half of its slot at +32.
  const uint32_t at = NewStruct(m, 64);
  WriteFrameIntRect(record.first_rect, m, at + 8);
  WriteFrameIntRect(record.second_rect, m, at + 16);
  WriteFrameIntRect(record.third_rect, m, at + 24);
  Store(m, at + 32, record.state);
  WriteFrameIntSize({record.width, record.height}, m, at + 40);
  WriteFrameIntPair({record.x, record.y}, m, at + 48);
  // The matrix is written even when it equals the default, so this writer produces no null holder.
  PayloadFragment matrix{m};
  SerializeMatrixValue(record.matrix, &matrix);
  LinkPointer(m, at + 56, matrix);
  fragment->offset = at;
}
void SerializeViewportStateRecord(const std::unique_ptr<ViewportStateRecord>& record, PayloadFragment* fragment) {
  // With no record the fragment's offset is left as the caller set it.
  if (record) SerializeViewportStateRecord(*record, fragment);
}

bool ReadWidgetGeometryValue(const PayloadReader& r, uint64_t field, WidgetGeometryValue* out) {
  uint64_t at = 0;
  *out = WidgetGeometryValue{};
  // *out was reset above, so a null or bad pointer fails with a default value in place, not with
  // the previous contents.
  return r.Target(field, &at) && at != 0 && render_common::ReadWidgetGeometryRecord(r, at, out);
}
void WriteWidgetGeometryValue(const WidgetGeometryValue& record, Message* m, uint32_t field) {
  PayloadFragment f{m};
  render_common::SerializeWidgetGeometryStruct(record, &f);
  LinkPointer(m, field, f);
}
bool ReadOptionalWidgetGeometry(const PayloadReader& r, uint64_t field, OptionalWidgetGeometry* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  // Reset only once the pointer has resolved: a bad pointer keeps the old value, while a failed
  // record read leaves *out engaged.
  out->reset();
  if (at == 0) return true;
  return render_common::ReadWidgetGeometryRecord(r, at, &out->emplace());
}
void WriteOptionalWidgetGeometry(const OptionalWidgetGeometry& record, Message* m, uint32_t field) {
  // An absent value leaves the field untouched, so it must already be null for the reader to see
  // absence.
  if (record) WriteWidgetGeometryValue(*record, m, field);
}

bool ReadPageMessageValue(const PayloadReader& r, uint64_t field, PageMessageValue* out) {
  uint64_t at = 0;
  return r.Target(field, &at) && at != 0 && render_common::ReadTransferableValueMessage(r, at, out);
}
void WritePageMessageValue(PageMessageValue& message, Message* m, uint32_t field) {
  PayloadFragment f{m};
  render_common::SerializeTransferableValueMessage(&message, &f);
  LinkPointer(m, field, f);
}

bool ReadInt64BoxValue(const PayloadReader& r, uint64_t field, Int64BoxValue* out) {
  uint64_t at = 0;
  // Null passes and becomes 0 below. WriteInt64BoxValue still boxes a 0, so both forms read back
  // alike.
  if (!Behind(r, field, 16, &at)) return false;
  *out = at == 0 ? 0 : r.Get<int64_t>(at + 8);
  return true;
}
void WriteInt64BoxValue(const Int64BoxValue& value, Message* m, uint32_t field) {
  const uint32_t at = NewStruct(m, 16);
  Store(m, at + 8, value);
  LinkStruct(m, field, at);
}

bool ReadTwoFlagState(const PayloadReader& r, uint64_t field, TwoFlagState* out) {
  uint64_t at = 0;
  if (!Behind(r, field, 16, &at)) return false;
  // Filled locally and moved out at the end; a failed pointer or struct check leaves *out
  // unchanged.
  TwoFlagState state;
  if (at != 0) {
    const uint8_t bits = r.Get<uint8_t>(at + 8);
    // Only the two low bits count: a byte of 2 gives {false, true, 1}, and 7 gives {true, true,
    // 1}, the same as 3.
    state = {(bits & 1) != 0, (bits & 2) != 0, 1};
  }
  *out = std::move(state);
  return true;
}
void WriteTwoFlagState(const TwoFlagState& state, Message* m, uint32_t field) {
  // The marker decides, not the flags: {true, false, 0} is sent as null and reads back as {false,
  // false, 0}.
  if (state.marker == 0) return;
  const uint32_t at = NewStruct(m, 16);
  m->data()[at + 8] = static_cast<uint8_t>((state.first ? 1 : 0) | (state.second ? 2 : 0));
  LinkStruct(m, field, at);
}

// Empties the label only; sequence keeps its value and the record itself is not freed.
void DestroyWidgetUpdateRecord(WidgetUpdateRecord* record) { record->label.clear(); }

bool ReadWidgetUpdateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<WidgetUpdateRecord>* owner) {
  return second_block::ReadIntoNewRecord(owner, [&](WidgetUpdateRecord* record) {
    if (!r.Struct(at, 24)) return false;
    // Stored before the text is read, so a record whose label fails still carries its sequence.
    record->sequence = r.Get<int64_t>(at + 8);
    return r.String(at + 16, &record->label);
  });
}
void SerializeWidgetUpdateRecord(const WidgetUpdateRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  // The 24 bytes are the header, sequence at +8 and the label's pointer at +16, as
  // ReadWidgetUpdateRecord expects.
  const uint32_t at = NewStruct(m, 24);
  Store(m, at + 8, record.sequence);
  second_block::LinkText(m, at + 16, record.label);
  fragment->offset = at;
}

}  // namespace ipc::bindings
