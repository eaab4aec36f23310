// Zero-copy decoding of protocol-buffer messages: fields are views into the input.
#ifndef BRONTILE_TRACING_PROTO_FIELD_DECODER_H_
#define BRONTILE_TRACING_PROTO_FIELD_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tracing/proto/wire_format.h"

namespace tracing::proto {

// One decoded field. For wire types 0, 1 and 5 `value` is the number (fixed32 zero-extended) and
// `size` is 0; for wire type 2 `value` is the address of the payload's first byte and `size` its
// length. `id_and_type` holds the field id in bits 0-23 and the wire type in bits 24-31. An all-zero
// view (id 0) means that no field was found.
struct ProtoFieldView {
  uint64_t value = 0;
  uint32_t size = 0;
  uint32_t id_and_type = 0;

  uint32_t id() const { return id_and_type & 0xffffff; }
  WireType type() const { return static_cast<WireType>(id_and_type >> 24); }
  bool valid() const { return id() != 0; }
  explicit operator bool() const { return valid(); }

  uint64_t as_uint64() const { return value; }
  int64_t as_int64() const { return static_cast<int64_t>(value); }
  uint32_t as_uint32() const { return static_cast<uint32_t>(value); }
  int32_t as_int32() const { return static_cast<int32_t>(value); }
  int64_t as_sint64() const { return ZigZagDecode(value); }
  bool as_bool() const { return value != 0; }
  float as_float() const {
    uint32_t bits = static_cast<uint32_t>(value);
    float result;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
  }
  double as_double() const {
    double result;
    std::memcpy(&result, &value, sizeof(result));
    return result;
  }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(value)); }
  std::string_view as_string_view() const {
    return {reinterpret_cast<const char*>(data()), size};
  }
  // Copies a length-delimited payload into a string.
  std::string as_std_string() const { return std::string(as_string_view()); }
};

enum ProtoParseStatus : int32_t {
  kProtoNoField = 0,    // end of input or malformed; `next` is the field's start
  kProtoSkipField = 1,  // well formed but its id or size is too large; `next` is after it
  kProtoValidField = 2,
};

struct ProtoParseResult {
  int32_t status = kProtoNoField;
  const uint8_t* next = nullptr;
  ProtoFieldView field;
};

// Parses the field that starts at `cursor`.
ProtoParseResult ParseProtoField(const uint8_t* cursor, const uint8_t* end);

// Iterates over the fields of one encoded message.
struct ProtoDecoder {
  const uint8_t* start;
  const uint8_t* end;
  const uint8_t* cursor;

  ProtoDecoder(const uint8_t* data, size_t size) : start(data), end(data + size), cursor(data) {}
  explicit ProtoDecoder(std::string_view bytes)
      : ProtoDecoder(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}

  // Bytes after the cursor; not zero after a loop ends when the input was malformed or truncated.
  size_t bytes_left() const { return static_cast<size_t>(end - cursor); }
  void Reset() { cursor = start; }
};

// The next field, skipping fields with oversized ids or sizes. All zero at the end or at a malformed
// field, and then the cursor stays on that field.
ProtoFieldView ReadNextProtoField(ProtoDecoder& decoder);

// The first field with `id` in the message (all zero when there is none); leaves the cursor alone.
ProtoFieldView FindProtoField(const ProtoDecoder& decoder, uint32_t id);

// Decodes a packed run of varints and appends them. False when the run ends inside a varint or holds
// one of more than 10 bytes; values decoded before the failure stay appended.
bool ReadPackedVarints(const uint8_t* data, uint32_t size, std::vector<int64_t>& out);
bool ReadPackedVarints(const uint8_t* data, uint32_t size, std::vector<uint64_t>& out);

}  // namespace tracing::proto

#endif  // BRONTILE_TRACING_PROTO_FIELD_DECODER_H_
