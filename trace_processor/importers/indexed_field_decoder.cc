#include "trace_processor/importers/indexed_field_decoder.h"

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

IndexedFieldDecoder::IndexedFieldDecoder(const uint8_t* data, size_t size, uint32_t highest_id,
                                         const IndexedFieldSlots& slots)
    : begin_(data), end_(data + size), highest_id_(highest_id) {
  if (!slots.kept) [[unlikely]] {
    Decode(data, size);
    return;
  }
  const uint32_t count = slots.count;
  max_seen_id_ = count == 0 ? 0 : slots.ids[count - 1] & 0xff;
  ClearInlineSlots(0, max_seen_id_ + 1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = slots.ids[i] & 0xff;
    const uint32_t type = slots.ids[i] >> 8;
    ProtoFieldView field;
    field.id_and_type = id | (type << 24);
    if (type == static_cast<uint32_t>(tracing::proto::WireType::kLengthDelimited)) {
      field.value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data + static_cast<uint32_t>(slots.values[i])));
      field.size = static_cast<uint32_t>(slots.values[i] >> 32);
    } else {
      field.value = slots.values[i];
    }
    SetInlineSlot(id, field);
  }
  repeated_ = slots.repeated;
  skipped_fields_ = slots.skipped_fields;
  complete_ = slots.complete;
}

void IndexedFieldDecoder::KeepSlots(IndexedFieldSlots* slots) const {
  slots->kept = false;
  if (max_seen_id_ >= kTrackedRepeats || max_seen_id_ >= kInlineSlots)
    return;
  uint32_t count = 0;
  for (uint32_t id = 1; id <= max_seen_id_; ++id) {
    const ProtoFieldView field = InlineSlot(id);
    if (!field.valid())
      continue;
    if (count == IndexedFieldSlots::kMaxFields)
      return;
    const uint32_t type = field.id_and_type >> 24;
    slots->ids[count] = static_cast<uint16_t>(id | (type << 8));
    slots->values[count] = type == static_cast<uint32_t>(tracing::proto::WireType::kLengthDelimited)
                               ? static_cast<uint64_t>(field.data() - begin_) | (uint64_t{field.size} << 32)
                               : field.value;
    ++count;
  }
  slots->count = static_cast<uint8_t>(count);
  slots->repeated = repeated_;
  slots->skipped_fields = skipped_fields_;
  slots->complete = complete_;
  slots->kept = true;
}


}  // namespace trace_processor
