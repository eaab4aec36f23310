#include "trace_processor/importers/indexed_field_decoder.h"

#include <algorithm>

namespace trace_processor {

inline void IndexedFieldDecoder::Decode(const uint8_t* data, size_t size) {
  ClearInlineSlots(0, 1);
  ProtoDecoder decoder(data, size);
  for (ProtoFieldView field = ReadNextProtoField(decoder); field.valid(); field = ReadNextProtoField(decoder)) {
    const uint32_t id = field.id();
    if (id > highest_id_) {
      ++skipped_fields_;
      continue;
    }
    if (id > max_seen_id_) {
      if (max_seen_id_ + 1 < kInlineSlots)
        ClearInlineSlots(max_seen_id_ + 1, id < kInlineSlots ? id : kInlineSlots);
      max_seen_id_ = id;
    } else if (id < kTrackedRepeats && InlineSlot(id).valid()) {
      // At or below the highest id met, the slot is cleared or holds an earlier occurrence.
      repeated_ |= uint64_t{1} << id;
    }
    if (id < kInlineSlots) {
      SetInlineSlot(id, field);
      continue;
    }
    if (id - kInlineSlots >= heap_.size())
      heap_.resize(id - kInlineSlots + 1);
    heap_[id - kInlineSlots] = field;
  }
  complete_ = decoder.bytes_left() == 0;
}

// Inline slots are cleared only up to the highest id met, so that a small packet does not pay for
// the 100 slots it never touches.
IndexedFieldDecoder::IndexedFieldDecoder(const uint8_t* data, size_t size, uint32_t highest_id)
    : begin_(data), end_(data + size), highest_id_(highest_id) {
  Decode(data, size);
}

namespace {

using tracing::proto::ParseProtoField;
using tracing::proto::ProtoParseResult;
using tracing::proto::WireType;

// Wire types in two bits: varint 0, fixed64 1, length-delimited 2, fixed32 3.
constexpr uint8_t TypeCode(uint32_t type) { return type == 5 ? 3 : static_cast<uint8_t>(type); }
constexpr uint32_t TypeOfCode(uint32_t code) { return code == 3 ? 5 : code; }

}  // namespace

SlotFieldDecoder::SlotFieldDecoder(const uint8_t* data, size_t size, uint32_t highest_id, IndexedFieldSlots* slots)
    : begin_(data), end_(data + size), highest_id_(highest_id) {
  slots->flags = 0;
  slots->repeated = 0;
  slots->values = 0;
  if (size > IndexedFieldSlots::kMaxMessageSize) [[unlikely]] {
    DecodeWhole();
    return;
  }
  // As ReadNextProtoField walks, with the place of each field's tag at hand.
  const uint8_t* cursor = data;
  uint32_t count = 0;
  while (cursor != end_) {
    const uint8_t* tag = cursor;
    if (end_ - cursor >= 2 && (cursor[0] & 0x87) == 0 && cursor[0] >= 8 && cursor[1] < 0x80) {
      // A varint of one byte under a tag of one byte, as most of an event's fields are: an id
      // below 16, so below kMaxIds. Met for the first time, with room for it, it takes the next
      // entry as its value; anything else goes the general way below.
      const uint32_t id = cursor[0] >> 3;
      if (id <= highest_id && !((present_ >> id) & 1) && count < IndexedFieldSlots::kMaxFields) [[likely]] {
        ProtoFieldView field;
        field.value = cursor[1];
        field.id_and_type = id;
        SetField(count, field);
        index_[id] = static_cast<uint8_t>(count);
        present_ |= uint64_t{1} << id;
        slots->offsets[count] = cursor[1];
        slots->ids[count] = static_cast<uint8_t>(id);
        slots->values |= static_cast<uint8_t>(1u << count);
        ++count;
        cursor += 2;
        continue;
      }
    }
    ProtoFieldView field;
    {
      const ProtoParseResult result = ParseProtoField(cursor, end_);
      if (result.status == tracing::proto::kProtoNoField)
        break;
      cursor = result.next;
      if (result.status != tracing::proto::kProtoValidField)
        continue;
      field = result.field;
    }
    const uint32_t id = field.id();
    if (id > highest_id) {
      ++skipped_fields_;
      continue;
    }
    uint32_t entry;
    if (id < IndexedFieldSlots::kMaxIds && ((present_ >> id) & 1)) {
      entry = index_[id];
      repeated_ |= uint64_t{1} << id;
      slots->repeated |= static_cast<uint8_t>(1u << entry);
    } else {
      if (id >= IndexedFieldSlots::kMaxIds || count == IndexedFieldSlots::kMaxFields) [[unlikely]] {
        present_ = repeated_ = 0;
        skipped_fields_ = 0;
        slots->repeated = 0;
        slots->values = 0;
        DecodeWhole();
        return;
      }
      entry = count++;
      index_[id] = static_cast<uint8_t>(entry);
      present_ |= uint64_t{1} << id;
    }
    SetField(entry, field);
    const uint8_t bit = static_cast<uint8_t>(1u << entry);
    if (field.type() == WireType::kVarInt && field.value <= 0xffff) {
      slots->offsets[entry] = static_cast<uint16_t>(field.value);
      slots->values |= bit;
    } else {
      slots->offsets[entry] = static_cast<uint16_t>(tag - data);
      slots->values &= static_cast<uint8_t>(~bit);
    }
    slots->ids[entry] = static_cast<uint8_t>(id | (TypeCode(field.id_and_type >> 24) << 6));
  }
  complete_ = cursor == end_;
  slots->count = static_cast<uint8_t>(count);
  slots->skipped_fields = static_cast<uint16_t>(std::min<uint32_t>(skipped_fields_, 0xffff));
  slots->flags = static_cast<uint8_t>(IndexedFieldSlots::kKept | (complete_ ? IndexedFieldSlots::kComplete : 0));
}

SlotFieldDecoder::SlotFieldDecoder(const uint8_t* data, size_t size, uint32_t highest_id,
                                   const IndexedFieldSlots& slots)
    : begin_(data), end_(data + size), highest_id_(highest_id) {
  if (!slots.kept()) [[unlikely]] {
    DecodeWhole();
    return;
  }
  skipped_fields_ = slots.skipped_fields;
  complete_ = slots.complete();
  const uint32_t count = slots.count;
  if (slots.repeated != 0) [[unlikely]] {
    for (uint32_t entry = 0; entry < count; ++entry) {
      if ((slots.repeated >> entry) & 1)
        repeated_ |= uint64_t{1} << (slots.ids[entry] & 63);
    }
  }
  for (uint32_t entry = 0; entry < count; ++entry) {
    const uint32_t id = slots.ids[entry] & 63;
    index_[id] = static_cast<uint8_t>(entry);
    present_ |= uint64_t{1} << id;
    if ((slots.values >> entry) & 1) {
      ProtoFieldView field;
      field.value = slots.offsets[entry];
      field.id_and_type = id;
      SetField(entry, field);
      continue;
    }
    const uint32_t type = TypeOfCode(slots.ids[entry] >> 6);
    // The tag was read before: it ends within the message, as does the value after it.
    const uint8_t* p = data + slots.offsets[entry];
    while (*p++ & 0x80) {
    }
    ProtoFieldView field;
    field.id_and_type = id | (type << 24);
    field.size = 0;
    if (type == static_cast<uint32_t>(WireType::kVarInt) || type == static_cast<uint32_t>(WireType::kLengthDelimited)) {
      uint64_t value = 0;
      if (*p < 0x80) {
        value = *p++;
      } else {
        p = tracing::proto::ReadVarInt(p, end_, &value);
      }
      if (type == static_cast<uint32_t>(WireType::kVarInt)) {
        field.value = value;
      } else {
        field.value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
        field.size = static_cast<uint32_t>(value);
      }
    } else if (type == static_cast<uint32_t>(WireType::kFixed64)) {
      std::memcpy(&field.value, p, 8);
    } else {
      uint32_t word;
      std::memcpy(&word, p, 4);
      field.value = word;
    }
    SetField(entry, field);
  }
}

}  // namespace trace_processor
