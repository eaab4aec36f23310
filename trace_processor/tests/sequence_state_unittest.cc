/*
 * Builds protobuf wire bytes by hand and runs them through the per-sequence import state and the
 * field decoder beneath it. The sequence tests go through SequenceTable, which hands out a
 * SequenceState, and read results back from that state's current generation; a test that needs
 * earlier data holds its own GenerationRef. The decoder tests skip those layers and run
 * IndexedFieldDecoder straight over a string's bytes, so each string is a named object that
 * outlives its decoder. Expected values follow from the encoded ids and payloads, so a change to
 * either byte builder shifts the input of every test here.
 */
#include "trace_processor/importers/sequence_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>


namespace trace_processor {
namespace {

// Hand-built wire bytes: a varint field and a length-delimited one.
std::string Varint(uint32_t id, uint64_t value) {
  std::string out;
  // The low three bits hold wire type 0. Tag and value then share one base-128 loop, low seven
  // bits first: Varint(58, 6) has tag 464, which gives d0 03, and then 06.
  uint64_t tag = (uint64_t{id} << 3) | 0;
  for (uint64_t v : {tag, value}) {
    while (v >= 0x80) {
      out.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    // The last byte is written outside the loop, so a value of 0 still produces one byte.
    out.push_back(static_cast<char>(v));
  }
  return out;
}
std::string Bytes(uint32_t id, const std::string& payload) {
  // A length-delimited field starts like a varint field whose value is the payload size, so only
  // the wire type has to change: Bytes(2, "b") becomes 12 01 62.
  std::string out = Varint(id, payload.size());
  out[0] = static_cast<char>(out[0] | 2);  // one-byte tags only here
  return out + payload;
}

TEST(SequenceStateTest, InternedMessagesFirstStaysAndNoIidIsCounted) {
  TraceStats stats;
  SequenceTable table(&stats);
  SequenceState* state = table.Get(3);
  // The same sequence id gives back the same pointer, which lets a caller hold on to the state
  // between calls.
  EXPECT_EQ(table.Get(3), state);
  EXPECT_FALSE(state->incremental_state_valid);
  // Field 1 is the iid and field 2 the text. The first two messages compete for iid 9; the third
  // has no key to be stored under.
  const std::string first = Varint(1, 9) + Bytes(2, "first");
  const std::string second = Varint(1, 9) + Bytes(2, "second");
  const std::string no_iid = Bytes(2, "lost");
  const PacketBlob blob =
      PacketBlob::CopyOf(Bytes(kInternedFunctionNames, first) + Bytes(kInternedFunctionNames, second) +
                         Bytes(kInternedFunctionNames, no_iid));
  // The state is still marked invalid here, yet the interned data is accepted and can be found
  // below.
  table.OnInternedData(state, blob);
  EXPECT_EQ(stats.interned_messages_without_iid, 1u);
  LazyDecodedMessage* message = state->generation->FindInterned(kInternedFunctionNames, 9);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(GetDecodedMessage(*message).Get(2).as_string_view(), "first");
  EXPECT_EQ(state->generation->FindInterned(kInternedFunctionNames, 10), nullptr);
  // The local blob accounts for one use; anything above that is held by the stored messages.
  EXPECT_GT(blob.use_count(), 1) << "interned messages share the packet's buffer";
}

TEST(SequenceStateTest, GenerationsKeepWhatTheirPacketsSaw) {
  TraceStats stats;
  SequenceTable table(&stats);
  SequenceState* state = table.Get(1);
  table.OnIncrementalStateCleared(state);
  EXPECT_TRUE(state->incremental_state_valid);
  table.OnInternedData(state, PacketBlob::CopyOf(Bytes(kInternedBuildIds, Varint(1, 4) + Bytes(2, "b"))));
  // This reference keeps the old generation alive and comparable after the state moves on to new
  // ones.
  const GenerationRef before = state->generation;
  // New defaults replace the generation instead of changing it in place, so a packet holding the
  // old one still sees no defaults.
  table.OnPacketDefaults(state, PacketBlob::CopyOf(Varint(58, 6)));
  ASSERT_NE(state->generation, before);
  EXPECT_EQ(before->packet_defaults(), nullptr);
  ASSERT_NE(state->generation->packet_defaults(), nullptr);
  EXPECT_NE(state->generation->FindInterned(kInternedBuildIds, 4), nullptr) << "interned data carried over";
  table.OnPacketLoss(state);
  EXPECT_FALSE(state->incremental_state_valid);
  // Clearing starts from an empty set of interned entries. Iid 4 is gone from the current
  // generation but can still be found through the reference taken earlier.
  table.OnIncrementalStateCleared(state);
  EXPECT_EQ(state->generation->FindInterned(kInternedBuildIds, 4), nullptr);
  EXPECT_NE(before->FindInterned(kInternedBuildIds, 4), nullptr);
}

TEST(SequenceStateTest, DecodedOnceAndSubMessagesCached) {
  LazyDecodedMessage message(PacketBlob::CopyOf(Varint(58, 6) + Bytes(11, Varint(1, 5))), kPacketDefaultsHighestId);
  EXPECT_FALSE(message.decoded());
  // The first call decodes; the second must return the very same object, so references to it stay
  // usable.
  const IndexedFieldDecoder& decoder = GetDecodedMessage(message);
  EXPECT_EQ(&GetDecodedMessage(message), &decoder);
  EXPECT_EQ(decoder.Get(58).as_uint64(), 6u);

  LazyDecodedMessage* sub = GetSubMessage(message, 11);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(GetSubMessage(message, 11), sub);
  EXPECT_EQ(GetDecodedMessage(*sub).Get(1).as_uint64(), 5u);
  // Field 12 is absent. Asking twice checks that the answer stays null once the first lookup has
  // been made.
  EXPECT_EQ(GetSubMessage(message, 12), nullptr);
  EXPECT_EQ(GetSubMessage(message, 12), nullptr);

  // A moved message keeps its decoder and cache; the source is empty.
  LazyDecodedMessage moved(std::move(message));
  EXPECT_TRUE(moved.decoded());
  // The address handed out before the move is still the one returned, so callers may keep
  // sub-message pointers across a move.
  EXPECT_EQ(GetSubMessage(moved, 11), sub);
  EXPECT_EQ(message.blob().size(), 0u);
}

TEST(IndexedFieldDecoderTest, SlotsInlineHeapAndTruncation) {
  const std::string bytes = Varint(3, 7) + Varint(3, 8) + Bytes(15, "x");
  IndexedFieldDecoder decoder(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 900);
  EXPECT_TRUE(decoder.complete());
  EXPECT_EQ(decoder.Get(3).as_uint64(), 8u) << "the last occurrence";
  EXPECT_FALSE(decoder.Has(1));
  EXPECT_FALSE(decoder.Has(99));
  EXPECT_FALSE(decoder.Has(500));
  int count = 0;
  // Get yields just the last value, while ForEach visits both occurrences of field 3.
  decoder.ForEach(3, [&](const ProtoFieldView&) { ++count; });
  EXPECT_EQ(count, 2);

  // Field 300 (a two-byte tag) lands on the heap; fields above the highest id are read past.
  std::string high = "\xe0\x12\x05";  // field 300, varint 5
  // The bytes e0 12 decode to 0x60 + (0x12 << 7) = 2400, which is 300 << 3. Field 2 follows so
  // that a low id arrives after a high one.
  high += Varint(2, 1);
  IndexedFieldDecoder heap(reinterpret_cast<const uint8_t*>(high.data()), high.size(), 900);
  EXPECT_EQ(heap.Get(300).as_uint64(), 5u);
  EXPECT_FALSE(heap.Has(299));
  EXPECT_FALSE(heap.Has(50));
  EXPECT_TRUE(heap.Has(2));
  IndexedFieldDecoder low(reinterpret_cast<const uint8_t*>(high.data()), high.size(), 8);
  EXPECT_FALSE(low.Has(300));
  EXPECT_TRUE(low.complete());

  // Tag 0a is field 1 with a length; it promises 5 bytes and 2 follow. The literal is split
  // because "\x05ab" would read a and b as more hex digits. Field 2, read before the cut, stays
  // available.
  const std::string truncated = Varint(2, 1) + "\x0a\x05" "ab";
  IndexedFieldDecoder cut(reinterpret_cast<const uint8_t*>(truncated.data()), truncated.size(), 10);
  EXPECT_FALSE(cut.complete());
  EXPECT_TRUE(cut.Has(2));
}

// Repeats are known from decoding below id 64 and counted above it; a field met once after a higher
// one sits in a slot that was cleared, not one left over from another message.
TEST(IndexedFieldDecoderTest, RepeatedFieldsAndAnyOf) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<uint32_t> repeated, once;
  };
  const Case cases[] = {
      {"ascending", Varint(1, 1) + Varint(3, 2) + Varint(9, 3), {}, {1, 3, 9}},
      {"lower after higher", Varint(9, 1) + Varint(3, 2) + Varint(10, 3), {}, {3, 9, 10}},
      {"repeat after others", Varint(3, 1) + Varint(9, 2) + Varint(3, 3), {3}, {9}},
      {"back to back", Varint(5, 1) + Varint(5, 2), {5}, {}},
      {"the highest again", Varint(2, 1) + Varint(7, 1) + Varint(7, 2), {7}, {2}},
      {"ids 63 and 64", Varint(63, 1) + Varint(64, 1) + Varint(63, 2) + Varint(64, 2), {63, 64}, {}},
      {"above the tracked ids", Varint(70, 1) + Varint(71, 1) + Varint(70, 2), {70}, {71}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same buffer decoded twice: the second decoder's slots start from the first's leftovers.
    alignas(IndexedFieldDecoder) unsigned char storage[sizeof(IndexedFieldDecoder)];
    for (int round = 0; round < 2; ++round) {
      if (round == 0)
        std::memset(storage, 0xff, sizeof(storage));
      auto* decoder = new (storage) IndexedFieldDecoder(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                        c.bytes.size(), 900);
      for (uint32_t id : c.repeated)
        EXPECT_TRUE(decoder->IsRepeated(id)) << id;
      for (uint32_t id : c.once)
        EXPECT_FALSE(decoder->IsRepeated(id)) << id;
      // No case contains field 4, so an absent id must not count as repeated, even where higher
      // ids were seen.
      EXPECT_FALSE(decoder->IsRepeated(4));
      // Placement new has no matching delete, so the destructor is run by hand before the storage
      // is used again.
      decoder->~IndexedFieldDecoder();
    }
  }

  const std::string bytes = Varint(3, 1) + Varint(24, 1);
  const IndexedFieldDecoder decoder(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 50);
  // Fields 3 and 24 are present. The lists cover no ids at all, gaps between the two, and ids past
  // the last one seen, up to the highest allowed, 50.
  const struct {
    std::vector<uint32_t> ids;
    bool any;
  } any_of[] = {{{}, false}, {{1, 2}, false}, {{2, 3}, true}, {{24}, true}, {{4, 25, 49}, false}, {{25, 49, 50}, false}};
  for (const auto& c : any_of)
    EXPECT_EQ(decoder.HasAnyOf(c.ids), c.any) << ::testing::PrintToString(c.ids);
}

}  // namespace
}  // namespace trace_processor
