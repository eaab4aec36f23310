/*
 * Decodes an encoded message one field at a time, without copying payloads. ParseProtoField()
 * checks one field against the end of the input and reports where the next begins;
 * ReadNextProtoField() stores that position in the decoder, and FindProtoField() runs the same
 * loop on a copy. Packed runs are decoded separately, from a payload's address and size.
 */
#include "tracing/proto/field_decoder.h"

namespace tracing::proto {

ProtoParseResult ParseProtoField(const uint8_t* cursor, const uint8_t* end) {
  ProtoParseResult result;
  // The early returns below thus report no field, with next still at the field's start.
  result.next = cursor;
  const uint8_t* p = cursor;
  if (p >= end)
    return result;

  uint64_t tag;
  if (*p < 0x80) {
    tag = *p++;
  } else {
    p = ReadVarInt(p, end, &tag);
    if (!p)
      return result;
  }
  uint32_t id = static_cast<uint32_t>(tag >> 3);
  // Id 0 marks the empty view, and every wire type needs at least one byte after the tag.
  if (id == 0 || p >= end)
    return result;

  uint64_t value = 0;
  uint64_t size = 0;
  uint32_t type = static_cast<uint32_t>(tag & 7);
  switch (type) {
    case static_cast<uint32_t>(WireType::kVarInt):
      p = ReadVarInt(p, end, &value);
      if (!p)
        return result;
      break;
    case static_cast<uint32_t>(WireType::kLengthDelimited): {
      p = ReadVarInt(p, end, &size);
      // Compared with the bytes left, since p + size could overflow for a huge size.
      if (!p || size > static_cast<uint64_t>(end - p))
        return result;
      value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
      p += size;
      break;
    }
    case static_cast<uint32_t>(WireType::kFixed64):
      if (end - p < 8)
        return result;
      std::memcpy(&value, p, 8);
      p += 8;
      break;
    case static_cast<uint32_t>(WireType::kFixed32): {
      if (end - p < 4)
        return result;
      uint32_t word;
      std::memcpy(&word, p, 4);
      value = word;
      p += 4;
      break;
    }
    default:
      return result;
  }

  result.next = p;
  // next is already past the field, so a skip still moves the reader forward.
  if (id >= kMaxFieldId || size >= kMaxMessageLength) {
    result.status = kProtoSkipField;
    return result;
  }
  result.status = kProtoValidField;
  result.field.value = value;
  result.field.size = static_cast<uint32_t>(size);
  // Id 5 with wire type 2 gives 0x02000005.
  result.field.id_and_type = id | (type << 24);
  return result;
}

ProtoFieldView ReadNextProtoField(ProtoDecoder& decoder) {
  ProtoParseResult result;
  do {
    result = ParseProtoField(decoder.cursor, decoder.end);
    decoder.cursor = result.next;
  } while (result.status == kProtoSkipField);
  return result.field;
}

ProtoFieldView FindProtoField(const ProtoDecoder& decoder, uint32_t id) {
  ProtoDecoder copy = decoder;
  copy.Reset();
  // A malformed field before the match ends the search as not found.
  for (ProtoFieldView field = ReadNextProtoField(copy); field; field = ReadNextProtoField(copy)) {
    if (field.id() == id)
      return field;
  }
  return ProtoFieldView{};
}

namespace {

template <typename T>
bool ReadPackedVarintsImpl(const uint8_t* data, uint32_t size, std::vector<T>& out) {
  if (!data || size == 0)
    return true;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p < end) {
    uint64_t value;
    p = ReadVarInt(p, end, &value);
    if (!p)
      return false;
    // No ZigZag step: 2^64 - 1 becomes -1 for int64_t.
    out.push_back(static_cast<T>(value));
  }
  return true;
}

}  // namespace

bool ReadPackedVarints(const uint8_t* data, uint32_t size, std::vector<int64_t>& out) {
  return ReadPackedVarintsImpl(data, size, out);
}

bool ReadPackedVarints(const uint8_t* data, uint32_t size, std::vector<uint64_t>& out) {
  return ReadPackedVarintsImpl(data, size, out);
}

}  // namespace tracing::proto
