// Tokenizes arbitrary bytes: the input as one packet, then each field-1 packet of it read as a
// trace, all into one import. The sorter must hand what it holds back in timestamp order. Seeds:
// packets_corpus/*.trace.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "trace_processor/importers/packet_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trace_processor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ImporterContext context;
  PacketReader reader(&context);
  const PacketBlob whole = PacketBlob::CopyOf(input);
  TokenizePacket(&reader, whole);
  ProtoDecoder decoder(whole.data(), whole.size());
  for (ProtoFieldView field = ReadNextProtoField(decoder); field.valid(); field = ReadNextProtoField(decoder)) {
    if (field.id() == 1 && field.type() == tracing::proto::WireType::kLengthDelimited)
      TokenizePacket(&reader, whole.Slice(field.data(), field.size));
  }
  int64_t previous = std::numeric_limits<int64_t>::min();
  context.sorter.ExtractAll([&](int64_t ts, uint8_t, const SortablePacket& packet) {
    FUZZ_ASSERT(ts >= previous);
    FUZZ_ASSERT(packet.generation != nullptr);
    previous = ts;
  });
  return 0;
}
