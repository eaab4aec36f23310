// Decodes a protobuf message once into one 16-byte slot per field id, up to the highest id the
// message kind uses, so that later reads of a field are an index. Slots of ids below 100 live
// inline; higher ones on the heap, allocated only when such a field occurs. A repeated field keeps
// its last occurrence in the slot; `ForEach` walks every occurrence.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_INDEXED_FIELD_DECODER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_INDEXED_FIELD_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "tracing/proto/field_decoder.h"

namespace trace_processor {

using tracing::proto::ProtoDecoder;
using tracing::proto::ProtoFieldView;

static_assert(sizeof(ProtoFieldView) == 16, "a slot is 16 bytes");

// Field views kept as raw bytes (an array of them is left uninitialised until written).
inline ProtoFieldView LoadFieldView(const unsigned char* views, uint32_t index) {
  ProtoFieldView view;
  std::memcpy(&view, views + index * sizeof(ProtoFieldView), sizeof(view));
  return view;
}
inline void StoreFieldView(unsigned char* views, uint32_t index, const ProtoFieldView& view) {
  std::memcpy(views + index * sizeof(ProtoFieldView), &view, sizeof(view));
}

class IndexedFieldDecoder {
 public:
  static constexpr uint32_t kInlineSlots = 100;

  IndexedFieldDecoder(const uint8_t* data, size_t size, uint32_t highest_id);
  IndexedFieldDecoder(const IndexedFieldDecoder&) = delete;
  IndexedFieldDecoder& operator=(const IndexedFieldDecoder&) = delete;

  // The field's slot; all zero (id 0) when absent or above the highest id.
  ProtoFieldView Get(uint32_t id) const {
    if (id > max_seen_id_)
      return {};
    if (id < kInlineSlots)
      return InlineSlot(id);
    return id - kInlineSlots < heap_.size() ? heap_[id - kInlineSlots] : ProtoFieldView{};
  }
  bool Has(uint32_t id) const { return Get(id).valid(); }
  // The field when it is length-delimited; all zero otherwise (a field of another wire type holds
  // a number, not bytes).
  ProtoFieldView GetBytes(uint32_t id) const {
    const ProtoFieldView field = Get(id);
    return field.type() == tracing::proto::WireType::kLengthDelimited ? field : ProtoFieldView{};
  }
  // The field's bytes as text; empty when absent or not length-delimited.
  std::string_view GetString(uint32_t id) const { return GetBytes(id).as_string_view(); }
  // Whether the field occurs more than once (ids below kTrackedRepeats are known from decoding;
  // higher ones are counted by a walk over the message).
  static constexpr uint32_t kTrackedRepeats = 64;
  bool IsRepeated(uint32_t id) const {
    if (id < kTrackedRepeats)
      return (repeated_ >> id) & 1;
    int occurrences = 0;
    ForEach(id, [&](const ProtoFieldView&) { ++occurrences; });
    return occurrences > 1;
  }
  // Whether any of `ids` (ascending, each at most the highest id) is present: the walk stops at the
  // first id above the highest one met.
  bool HasAnyOf(const std::vector<uint32_t>& ascending_ids) const {
    for (uint32_t id : ascending_ids) {
      if (id > max_seen_id_)
        return false;
      if (Has(id))
        return true;
    }
    return false;
  }

  // False when decoding stopped before the end (a truncated or malformed field).
  bool complete() const { return complete_; }
  uint32_t highest_id() const { return highest_id_; }
  // Fields whose id lies above the highest id (not kept in any slot).
  uint32_t skipped_fields() const { return skipped_fields_; }
  const uint8_t* begin() const { return begin_; }
  const uint8_t* end() const { return end_; }

  // Calls f(view) for every occurrence of field `id`, in order.
  template <typename F>
  void ForEach(uint32_t id, F f) const {
    ProtoDecoder decoder(begin_, static_cast<size_t>(end_ - begin_));
    for (ProtoFieldView field = ReadNextProtoField(decoder); field.valid();
         field = ReadNextProtoField(decoder)) {
      if (field.id() == id)
        f(field);
    }
  }

 private:
  const uint8_t* begin_;
  const uint8_t* end_;
  uint32_t highest_id_;
  uint32_t max_seen_id_ = 0;  // slots above it are not initialised
  uint32_t skipped_fields_ = 0;
  bool complete_ = true;
  uint64_t repeated_ = 0;  // bit n: field n (below kTrackedRepeats) occurs more than once
  [[gnu::always_inline]] inline void Decode(const uint8_t* data, size_t size);
  // Raw bytes so that constructing a decoder does not clear all 100 slots.
  ProtoFieldView InlineSlot(uint32_t id) const { return LoadFieldView(inline_, id); }
  void SetInlineSlot(uint32_t id, const ProtoFieldView& view) { StoreFieldView(inline_, id, view); }
  void ClearInlineSlots(uint32_t first, uint32_t end) {
    std::memset(inline_ + first * sizeof(ProtoFieldView), 0, (end - first) * sizeof(ProtoFieldView));
  }

  alignas(ProtoFieldView) unsigned char inline_[kInlineSlots * sizeof(ProtoFieldView)];
  std::vector<ProtoFieldView> heap_;
};

// Where the fields of a message of a few fields lie, kept so that the message can be read again
// without decoding it (the bytes must still be where they were): 24 bytes.
struct IndexedFieldSlots {
  static constexpr uint32_t kMaxFields = 6;
  static constexpr uint32_t kMaxIds = 64;          // ids kept: below this
  static constexpr size_t kMaxMessageSize = 65535;  // offsets kept: 16 bits
  static constexpr uint8_t kComplete = 1;           // flag: the whole message decoded
  static constexpr uint8_t kKept = 2;               // flag: the slots hold the message's fields
  // For each field's last occurrence, in the order of first occurrence: a varint below 65536 as
  // its value (its bit set in `values`), any other field as the offset of its tag in the message.
  uint16_t offsets[kMaxFields];
  uint8_t ids[kMaxFields];  // the id in bits 0-5, the wire type's code in bits 6-7
  uint8_t count = 0;
  uint8_t repeated = 0;         // bit n: the field of entry n occurs more than once
  uint8_t values = 0;           // bit n: entry n holds a varint's value
  uint8_t flags = kComplete;
  uint16_t skipped_fields = 0;  // fields above the highest id, at most 65535 counted

  bool complete() const { return flags & kComplete; }
  // False when the message had more fields than the slots hold, an id of kMaxIds or more at or
  // below the highest id, or more than kMaxMessageSize bytes: it is decoded again.
  bool kept() const { return flags & kKept; }
};
static_assert(sizeof(IndexedFieldSlots) == 24);

// The reader of a message of a few fields (an event): decoding keeps where its fields are in
// IndexedFieldSlots, and a reader made again from those reads each field at its place rather than
// decoding the whole message. A message the slots cannot hold is read through an
// IndexedFieldDecoder of its own. Reads answer as IndexedFieldDecoder's do.
class SlotFieldDecoder {
 public:
  // Decodes the message and keeps its fields' places in `slots`.
  SlotFieldDecoder(const uint8_t* data, size_t size, uint32_t highest_id, IndexedFieldSlots* slots);
  // The reader of the message whose places `slots` kept (decoded again when they were not kept).
  SlotFieldDecoder(const uint8_t* data, size_t size, uint32_t highest_id, const IndexedFieldSlots& slots);
  SlotFieldDecoder(const SlotFieldDecoder&) = delete;
  SlotFieldDecoder& operator=(const SlotFieldDecoder&) = delete;

  ProtoFieldView Get(uint32_t id) const {
    if (full_) [[unlikely]]
      return full_->Get(id);
    if (id >= IndexedFieldSlots::kMaxIds || !((present_ >> id) & 1))
      return {};
    return Field(index_[id]);
  }
  bool Has(uint32_t id) const { return Get(id).valid(); }
  ProtoFieldView GetBytes(uint32_t id) const {
    const ProtoFieldView field = Get(id);
    return field.type() == tracing::proto::WireType::kLengthDelimited ? field : ProtoFieldView{};
  }
  std::string_view GetString(uint32_t id) const { return GetBytes(id).as_string_view(); }
  bool IsRepeated(uint32_t id) const {
    if (full_) [[unlikely]]
      return full_->IsRepeated(id);
    return id < IndexedFieldSlots::kMaxIds && ((repeated_ >> id) & 1);
  }
  // Whether any of `ascending_ids` is present.
  bool HasAnyOf(const std::vector<uint32_t>& ascending_ids) const {
    if (full_) [[unlikely]]
      return full_->HasAnyOf(ascending_ids);
    for (uint32_t id : ascending_ids) {
      if (id >= IndexedFieldSlots::kMaxIds || (present_ >> id) == 0)
        return false;
      if ((present_ >> id) & 1)
        return true;
    }
    return false;
  }
  // Whether a field of an id whose bit is set in `ids` (ids below 64) may be present: always true
  // for a message read through a decoder of its own.
  bool MayHaveAnyOf(uint64_t ids) const { return full_ || (present_ & ids) != 0; }
  bool complete() const { return full_ ? full_->complete() : complete_; }
  uint32_t highest_id() const { return highest_id_; }
  uint32_t skipped_fields() const { return full_ ? full_->skipped_fields() : skipped_fields_; }
  const uint8_t* begin() const { return begin_; }
  const uint8_t* end() const { return end_; }
  // Calls f(view) for every occurrence of field `id`, in order.
  template <typename F>
  void ForEach(uint32_t id, F f) const {
    ProtoDecoder decoder(begin_, static_cast<size_t>(end_ - begin_));
    for (ProtoFieldView field = ReadNextProtoField(decoder); field.valid(); field = ReadNextProtoField(decoder)) {
      if (field.id() == id)
        f(field);
    }
  }

 private:
  void DecodeWhole() { full_.emplace(begin_, static_cast<size_t>(end_ - begin_), highest_id_); }
  // Raw bytes, so that a reader does not clear the entries it does not use.
  ProtoFieldView Field(uint32_t entry) const { return LoadFieldView(fields_, entry); }
  void SetField(uint32_t entry, const ProtoFieldView& view) { StoreFieldView(fields_, entry, view); }

  const uint8_t* begin_;
  const uint8_t* end_;
  uint32_t highest_id_;
  uint32_t skipped_fields_ = 0;
  bool complete_ = true;
  uint64_t present_ = 0;   // bit n: field n is present
  uint64_t repeated_ = 0;  // bit n: field n occurs more than once
  alignas(ProtoFieldView) unsigned char fields_[IndexedFieldSlots::kMaxFields * sizeof(ProtoFieldView)];
  uint8_t index_[IndexedFieldSlots::kMaxIds];  // the entry of each present id (others not set)
  std::optional<IndexedFieldDecoder> full_;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_INDEXED_FIELD_DECODER_H_
