// Decodes untrusted bytes as nested protobuf messages. Every view must lie inside its parent, and
// re-encoding the decoded fields with the message writer must decode to the same fields again.
// Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_TRACING_PROTO_DECODER_INPUT_H_
#define BRONTILE_FUZZ_TRACING_PROTO_DECODER_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "tracing/proto/field_decoder.h"
#include "tracing/proto/heap_buffered.h"

namespace fuzz::proto_decoder {

using tracing::proto::HeapBufferedMessage;
using tracing::proto::ProtoDecoder;
using tracing::proto::ProtoFieldView;
using tracing::proto::ProtoMessageWriter;
using tracing::proto::WireType;

struct Field {
  uint32_t id;
  WireType type;
  uint64_t value;
  std::vector<uint8_t> bytes;
  friend bool operator==(const Field&, const Field&) = default;
};

inline uint64_t g_sink = 0;

inline std::vector<Field> Decode(const uint8_t* data, size_t size, int depth) {
  std::vector<Field> fields;
  ProtoDecoder decoder(data, size);
  for (ProtoFieldView field = tracing::proto::ReadNextProtoField(decoder); field;
       field = tracing::proto::ReadNextProtoField(decoder)) {
    FUZZ_ASSERT(decoder.cursor > data && decoder.cursor <= data + size);
    FUZZ_ASSERT(field.id() < (1u << 24));
    Field out{field.id(), field.type(), field.value, {}};
    if (field.type() == WireType::kLengthDelimited) {
      const uint8_t* payload = field.data();
      FUZZ_ASSERT(payload >= data && field.size <= static_cast<size_t>(data + size - payload));
      // Touch every byte so that a view past the input shows under AddressSanitizer.
      for (uint32_t i = 0; i < field.size; ++i)
        g_sink += payload[i];
      out.value = 0;
      out.bytes.assign(payload, payload + field.size);
      std::vector<uint64_t> packed;
      tracing::proto::ReadPackedVarints(payload, field.size, packed);
      for (uint64_t v : packed)
        g_sink += v;
      if (depth < 8)
        Decode(payload, field.size, depth + 1);
    } else {
      FUZZ_ASSERT(field.size == 0);
    }
    fields.push_back(std::move(out));
  }
  FUZZ_ASSERT(decoder.cursor >= data && decoder.cursor <= data + size);
  return fields;
}

inline void Encode(const std::vector<Field>& fields, ProtoMessageWriter* message) {
  for (const Field& field : fields) {
    switch (field.type) {
      case WireType::kVarInt: message->AppendVarIntField(field.id, field.value); break;
      case WireType::kFixed64: message->AppendFixed64Field(field.id, field.value); break;
      case WireType::kFixed32:
        message->AppendFixed32Field(field.id, static_cast<uint32_t>(field.value));
        break;
      case WireType::kLengthDelimited:
        message->AppendProtoBytes(field.id, field.bytes.data(), field.bytes.size());
        break;
    }
  }
}

}  // namespace fuzz::proto_decoder

namespace fuzz {

inline void FeedProtoMessage(const uint8_t* data, size_t size) {
  using namespace proto_decoder;
  std::vector<Field> fields = Decode(data, size, 0);

  // Small slices make fields straddle slice ends.
  HeapBufferedMessage message(16, 64);
  Encode(fields, message.get());
  std::vector<uint8_t> encoded = message.SerializeAsArray();
  FUZZ_ASSERT(encoded.size() == message->size());
  std::vector<Field> again = Decode(encoded.data(), encoded.size(), 8);
  FUZZ_ASSERT(again == fields);
  ProtoDecoder decoder(encoded.data(), encoded.size());
  while (tracing::proto::ReadNextProtoField(decoder)) {
  }
  FUZZ_ASSERT(decoder.bytes_left() == 0);  // what we write always decodes to the end
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_TRACING_PROTO_DECODER_INPUT_H_
