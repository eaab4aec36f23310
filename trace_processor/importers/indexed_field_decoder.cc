#include "trace_processor/importers/indexed_field_decoder.h"

namespace trace_processor {

// Inline slots are cleared only up to the highest id met, so that a small packet does not pay for
// the 100 slots it never touches.
IndexedFieldDecoder::IndexedFieldDecoder(const uint8_t* data, size_t size, uint32_t highest_id)
    : begin_(data), end_(data + size), highest_id_(highest_id) {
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

}  // namespace trace_processor
