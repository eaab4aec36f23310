#include "tracing/proto/message_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/system/cpu_features.h"
#include "tracing/proto/field_decoder.h"
#include "tracing/proto/heap_buffered.h"
#include "tracing/proto/inline_buffer.h"
#include "tracing/tests/protoc_text.h"

namespace tracing::proto {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(MessageWriterTest, FieldEncodingsAsProtocReadsThem) {
  HeapBufferedMessage message;
  message->AppendVarIntField(1, 300);
  message->AppendVarInt32Field(2, 0xffffffffu);
  message->AppendSignedVarIntField(3, -2);
  message->AppendZigZagVarIntField(4, -2);
  message->AppendTinyVarIntField(5, 1);
  message->AppendFixed32Field(6, 0x01020304);
  message->AppendFixed64Field(7, 0x0102030405060708);
  message->AppendFloatField(8, 1.5f);
  message->AppendStringField(9, "abc");
  message->AppendRawBytes(std::string_view("\x50\x07", 2));  // field 10 = 7, already encoded
  const uint64_t packed[] = {1, 300};
  message->AppendPackedVarInts(11, packed, 2);
  message->AppendVarIntField(1u << 20, 1);  // a tag of four bytes
  Bytes bytes = message.SerializeAsArray();
  EXPECT_EQ(bytes.size(), message->size());
  EXPECT_EQ(testing::DecodeRaw(bytes).value_or("refused"),
            "1: 300\n"
            "2: 4294967295\n"
            "3: 18446744073709551614\n"
            "4: 3\n"
            "5: 1\n"
            "6: 0x01020304\n"
            "7: 0x0102030405060708\n"
            "8: 0x3fc00000\n"
            "9: \"abc\"\n"
            "10: 7\n"
            "11: \"\\001\\254\\002\"\n"
            "1048576: 1\n");
}

// A message tree whose nested lengths are patched, on slices small enough that tags, reserved lengths
// and payloads all straddle slice ends.
void WriteTree(ProtoMessageWriter* root, int depth) {
  root->AppendVarIntField(1, 1);
  ProtoMessageWriter* current = root;
  for (int level = 0; level < depth; ++level) {
    current->AppendStringField(2, "level" + std::to_string(level));
    current = current->BeginNestedMessage(3);
    current->AppendVarIntField(1, static_cast<uint64_t>(level) + 2);
  }
  root->AppendVarIntField(4, 9);  // finishes the whole open chain
}

std::string ExpectedTree(int depth) {
  std::string text = "1: 1\n";
  std::string indent;
  for (int level = 0; level < depth; ++level) {
    text += indent + "2: \"level" + std::to_string(level) + "\"\n";
    text += indent + "3 {\n";
    indent += "  ";
    text += indent + "1: " + std::to_string(level + 2) + "\n";
  }
  for (int level = depth - 1; level >= 0; --level) {
    indent.resize(indent.size() - 2);
    text += indent + "}\n";
  }
  return text + "4: 9\n";
}

// Walks the tree that WriteTree wrote with our decoder; returns its depth, -1 when it is malformed.
int TreeDepth(const uint8_t* data, size_t size, uint64_t expected_first) {
  ProtoDecoder decoder(data, size);
  ProtoFieldView first = ReadNextProtoField(decoder);
  if (first.id() != 1 || first.as_uint64() != expected_first)
    return -1;
  ProtoFieldView name = ReadNextProtoField(decoder);
  if (!name)
    return decoder.bytes_left() == 0 ? 0 : -1;
  ProtoFieldView child = ReadNextProtoField(decoder);
  if (name.id() == 4)  // the root's closing field
    return 0;
  if (name.id() != 2 || child.id() != 3)
    return -1;
  int below = TreeDepth(child.data(), child.size, expected_first + 1);
  return below < 0 ? -1 : below + 1;
}

// A value the compiler cannot see through: the word forms fold constants without the deposit.
template <typename T>
T Opaque(T value) {
  asm volatile("" : "+r"(value));
  return value;
}

// A nested message's length field: always four bytes, whatever the length; the same by shifts and,
// where the processor has it, by bit deposit.
TEST(MessageWriterTest, RedundantLengthEncodings) {
  const bool deposit = base::GetCpuFeatures().bmi2;
  const struct {
    uint32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x80, 0x80, 0x80, 0x00}},
      {127, {0xff, 0x80, 0x80, 0x00}},
      {128, {0x80, 0x81, 0x80, 0x00}},
      {300, {0xac, 0x82, 0x80, 0x00}},
      {(1u << 21) - 1, {0xff, 0xff, 0xff, 0x00}},
      {1u << 21, {0x80, 0x80, 0x80, 0x01}},
      {kMaxMessageLength - 1, {0xff, 0xff, 0xff, 0x7f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes out(4);
    WriteRedundantVarInt(c.value, out.data());
    EXPECT_EQ(out, c.bytes);
    uint64_t decoded = 0;
    ASSERT_EQ(ReadVarInt(out.data(), out.data() + 4, &decoded), out.data() + 4);
    EXPECT_EQ(decoded, c.value);
    if (deposit) {
      Bytes deposited(4);
      WriteRedundantVarInt<VarIntSpread::kDeposit>(Opaque(c.value), deposited.data());
      EXPECT_EQ(deposited, c.bytes) << "bit deposit";
    }
  }
}

// Varints stored as whole words, their groups spread by shifts and, where the processor has them, by
// bit deposit and lzcnt: the bytes of WriteVarInt(), for the smallest and largest value of every size, and no
// byte stored outside the word's reach (up to 7 past the varint, or before it); written exactly, no
// byte stored outside the varint.
template <VarIntSpread kSpread>
void ExpectVarIntWords() {
  for (unsigned size = 1; size <= kMaxVarIntSize; ++size) {
    const uint64_t smallest = size == 1 ? 0 : uint64_t{1} << (7 * (size - 1));
    const uint64_t largest = size == kMaxVarIntSize ? ~0ull : (uint64_t{1} << (7 * size)) - 1;
    for (const uint64_t constant : {smallest, largest}) {
      const uint64_t value = Opaque(constant);
      SCOPED_TRACE(value);
      Bytes expected(kMaxVarIntSize);
      expected.resize(WriteVarInt(value, expected.data()) - expected.data());
      ASSERT_EQ(expected.size(), size);
      EXPECT_EQ(ToVarIntWord<kSpread>(value).size, size);
      const size_t reach = std::max<size_t>(size, kVarIntWordSize);
      for (const bool with_lead : {false, true}) {
        Bytes buffer(32, 0xee);
        uint8_t* out = buffer.data() + 12;
        uint8_t* end = with_lead ? StoreVarIntWordWithLead(ToVarIntWord<kSpread>(value), value, out)
                                 : WriteVarIntWithTrail<kSpread>(value, out);
        ASSERT_EQ(end, out + size);
        EXPECT_EQ(Bytes(out, end), expected);
        const uint8_t* first = with_lead ? end - reach : out;
        const uint8_t* last = with_lead ? end : out + reach;
        for (size_t i = 0; i < buffer.size(); ++i) {
          if (&buffer[i] < first || &buffer[i] >= last) {
            EXPECT_EQ(buffer[i], 0xee) << "byte " << i << (with_lead ? " (lead)" : " (trail)");
          }
        }
      }
      Bytes buffer(32, 0xee);
      uint8_t* const out = buffer.data() + 12;
      ASSERT_EQ(WriteVarIntExactly(value, out, kSpread == VarIntSpread::kDeposit), out + size);
      EXPECT_EQ(Bytes(out, out + size), expected);
      EXPECT_EQ(Bytes(buffer.data(), out), Bytes(12, 0xee));
      EXPECT_EQ(Bytes(out + size, buffer.data() + buffer.size()), Bytes(buffer.size() - 12 - size, 0xee));
    }
  }
}

TEST(MessageWriterTest, VarIntWords) {
  {
    SCOPED_TRACE("shifts");
    ExpectVarIntWords<VarIntSpread::kSteps>();
  }
  if (base::GetCpuFeatures().bmi2 && base::GetCpuFeatures().lzcnt) {
    SCOPED_TRACE("bit deposit");
    ExpectVarIntWords<VarIntSpread::kDeposit>();
  }
}

TEST(MessageWriterTest, NestedLengthsPatchedAcrossSlices) {
  for (size_t slice : {16u, 17u, 19u, 4096u}) {
    SCOPED_TRACE(slice);
    for (int depth : {10, 40}) {  // 40 is deeper than one arena block
      HeapBufferedMessage message(slice, slice);
      WriteTree(message.get(), depth);
      Bytes bytes = message.SerializeAsArray();
      EXPECT_EQ(bytes.size(), message->size());
      EXPECT_EQ(TreeDepth(bytes.data(), bytes.size(), 1), depth);
      // protoc prints a dozen levels of nesting, then shows deeper messages as bytes.
      if (depth == 10) {
        EXPECT_EQ(testing::DecodeRaw(bytes).value_or("refused"), ExpectedTree(depth));
      }
    }
  }
}

TEST(MessageWriterTest, FinalizeClosesOpenChainAndSizesAddUp) {
  HeapBufferedMessage message;
  ProtoMessageWriter* a = message->BeginNestedMessage(1);
  ProtoMessageWriter* b = a->BeginNestedMessage(2);
  b->AppendStringField(3, "x");
  Bytes bytes = message.SerializeAsArray();
  // 1: {2: {3: "x"}}: tags and 4-byte lengths around a 3-byte field.
  EXPECT_EQ(bytes, (Bytes{0x0a, 0x88, 0x80, 0x80, 0x00, 0x12, 0x83, 0x80, 0x80, 0x00, 0x1a, 0x01, 'x'}));
  EXPECT_EQ(message->size(), bytes.size());
  EXPECT_TRUE(message->is_finalized());

  // A nested message begun after a sibling closes the sibling first.
  HeapBufferedMessage siblings;
  ProtoMessageWriter* first = siblings->BeginNestedMessage(1);
  first->AppendVarIntField(1, 1);
  ProtoMessageWriter* second = siblings->BeginNestedMessage(2);
  second->AppendVarIntField(1, 2);
  EXPECT_EQ(testing::DecodeRaw(siblings.SerializeAsArray()).value_or("refused"),
            "1 {\n  1: 1\n}\n2 {\n  1: 2\n}\n");
}

// A child begun in place (its tag and first field written by the caller, its length field left as
// it was) reads as the same child begun as a nested message, whatever finishes it: a field or a
// nested message on its parent, a caller writing in place, raw bytes, an explicit finish, its
// parent's finish or its grandparent's next field; or when it goes on as a nested message that
// crosses into the next slice. While open it is no nested message of its parent.
TEST(MessageWriterTest, AChildBegunInPlaceReadsAsANestedMessageWhateverFinishesIt) {
  enum Then { kField, kNested, kInPlace, kRaw, kFinish, kParentFinished, kGrandparentField, kResumed };
  for (const Then then : {kField, kNested, kInPlace, kRaw, kFinish, kParentFinished, kGrandparentField, kResumed}) {
    for (size_t slice : {size_t{24}, size_t{4096}}) {
      SCOPED_TRACE(::testing::Message() << "case " << then << ", slices of " << slice);
      HeapBufferedMessage expected(slice, slice), actual(slice, slice);
      const std::string text(then == kResumed ? 40 : 3, 't');
      // The child: field 4 {1: 5}, then (resumed) {2: text} written through it.
      auto write = [&](ProtoMessageWriter* root, bool in_place) {
        ProtoMessageWriter* parent = root->BeginNestedMessage(1);
        parent->AppendVarIntField(2, 3);
        if (in_place) {
          uint8_t* const out = parent->BeginInPlace(8);
          ASSERT_NE(out, nullptr);
          const uint32_t old_length = 0xa5a5a5a5;  // what the length field holds before
          std::memcpy(out + 1, &old_length, 4);
          out[0] = 0x22;
          out[5] = 0x08;
          out[6] = 0x05;
          parent->OpenInPlaceChild(out + 1, out + 7);
          EXPECT_TRUE(parent->HasInPlaceChild(out + 1));
          EXPECT_EQ(parent->nested_message(), nullptr);
          EXPECT_EQ(std::memcmp(out + 1, &old_length, 4), 0) << "the length field is written at the end";
          if (then == kResumed) {
            ProtoMessageWriter* child = parent->ResumeInPlaceChild();
            EXPECT_FALSE(parent->HasInPlaceChild(out + 1));
            EXPECT_EQ(parent->nested_message(), child);
            EXPECT_EQ(child->size(), 2u);
            child->AppendStringField(2, text);
          }
        } else {
          ProtoMessageWriter* child = parent->BeginNestedMessage(4);
          child->AppendVarIntField(1, 5);
          if (then == kResumed)
            child->AppendStringField(2, text);
        }
        switch (then) {
          case kField: parent->AppendVarIntField(3, 7); break;
          case kNested: parent->BeginNestedMessage(5)->AppendVarIntField(1, 1); break;
          case kInPlace: {
            uint8_t* const out = parent->BeginInPlace(2);
            ASSERT_NE(out, nullptr);
            out[0] = 0x18;
            out[1] = 0x07;
            parent->EndInPlace(out + 2);
            break;
          }
          case kRaw: parent->AppendRawBytes(std::string_view("\x18\x07", 2)); break;
          case kFinish: parent->FinishNestedMessage(); break;
          case kParentFinished: root->FinishNestedMessage(); break;
          case kGrandparentField: root->AppendVarIntField(9, 9); break;
          case kResumed: break;
        }
      };
      write(expected.get(), false);
      write(actual.get(), true);
      const Bytes bytes = actual.SerializeAsArray();
      EXPECT_EQ(bytes, expected.SerializeAsArray());
      EXPECT_EQ(bytes.size(), actual->size());
      EXPECT_TRUE(testing::DecodeRaw(bytes).has_value());
    }
  }
}

TEST(MessageWriterTest, SliceSizesDoubleUpToMaximum) {
  struct Case {
    size_t initial, maximum;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {4096, 4096, {4096, 4096, 4096}},
      {512, 4096, {512, 1024, 2048, 4096, 4096}},
  };
  for (const Case& c : cases) {
    HeapBufferedMessage message(c.initial, c.maximum);
    size_t total = 0;
    for (size_t s : c.sizes)
      total += s;
    std::string payload(100, 'p');
    // Just enough 102-byte fields to need the last slice.
    size_t fields = (total - c.sizes.back()) / 102 + 1;
    for (size_t i = 0; i < fields; ++i)
      message->AppendStringField(1, payload);
    std::vector<ByteSpan> spans = message.GetSlices();
    std::vector<size_t> sizes;
    size_t used = 0;
    for (const HeapBuffer::Slice& slice : message.buffer().slices())
      sizes.push_back(slice.size);
    for (const ByteSpan& span : spans)
      used += span.size();
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(used, fields * 102);
    EXPECT_EQ(message.SerializeAsArray().size(), fields * 102);
  }
}

TEST(MessageWriterTest, ResetReusesFirstSliceAndStartsEmpty) {
  HeapBufferedMessage message(64, 64);
  for (int i = 0; i < 10; ++i)
    message->AppendStringField(1, std::string(30, 'a'));
  message.SerializeAsArray();
  const uint8_t* first_block = message.buffer().slices().front().block.get();
  message.Reset();
  EXPECT_TRUE(message.SerializeAsArray().empty());
  message.Reset();
  message->AppendVarIntField(2, 5);
  EXPECT_EQ(message.SerializeAsArray(), (Bytes{0x10, 0x05}));
  ASSERT_EQ(message.buffer().slices().size(), 1u);
  EXPECT_EQ(message.buffer().slices().front().block.get(), first_block);
}

// Packets with nested messages of many lengths, so that fields and length prefixes fall across
// slice boundaries.
void WritePackets(HeapBufferedMessage& message, int packets, char fill) {
  for (int i = 0; i < packets; ++i) {
    ProtoMessageWriter* packet = message->BeginNestedMessage(1);
    packet->AppendVarIntField(2, static_cast<uint64_t>(i) * 7919);
    packet->AppendStringField(3, std::string(i % 97, fill));
    ProtoMessageWriter* inner = packet->BeginNestedMessage(4);
    inner->AppendStringField(1, std::string(i % 13, fill));
  }
}

std::vector<size_t> SliceSizes(const HeapBufferedMessage& message) {
  std::vector<size_t> sizes;
  for (const HeapBuffer::Slice& slice : message.buffer().slices())
    sizes.push_back(slice.size);
  return sizes;
}

TEST(MessageWriterTest, ResetKeepsUsedSlicesUpToBound) {
  struct Case {
    size_t max_kept;
    size_t kept_after_burst;  // slices of 64, 128, 256, 256, ... bytes
  };
  const Case cases[] = {
      {0, 64},            // the first slice is always kept
      {63, 64},
      {64 + 128 + 255, 64 + 128},
      {64 + 128 + 256, 64 + 128 + 256},
      {4096, 64 + 128 + 15 * 256},
      {size_t{1} << 30, 0},  // everything the burst used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_kept);
    HeapBufferedMessage fresh(64, 256);
    WritePackets(fresh, 400, 'b');
    const Bytes expected = fresh.SerializeAsArray();
    const std::vector<size_t> expected_sizes = SliceSizes(fresh);
    ASSERT_GT(expected_sizes.size(), 20u);

    HeapBufferedMessage message(64, 256, c.max_kept);
    // Two rounds over stale bytes of another message: the same bytes and the same slices as a
    // fresh message, with the kept blocks handed out again in order.
    for (int round = 0; round < 2; ++round) {
      WritePackets(message, 400, 'a');
      message.SerializeAsArray();
      std::vector<const uint8_t*> blocks;
      for (const HeapBuffer::Slice& slice : message.buffer().slices())
        blocks.push_back(slice.block.get());
      message.Reset();
      const size_t kept = message.buffer().kept_bytes();
      if (c.kept_after_burst)
        EXPECT_EQ(kept, c.kept_after_burst);
      else
        EXPECT_EQ(kept, std::accumulate(expected_sizes.begin(), expected_sizes.end(), size_t{0}));
      WritePackets(message, 400, 'b');
      EXPECT_EQ(message.SerializeAsArray(), expected);
      EXPECT_EQ(SliceSizes(message), expected_sizes);
      size_t kept_count = 0;
      for (size_t bytes = 0; kept_count < expected_sizes.size() && bytes < kept; ++kept_count)
        bytes += expected_sizes[kept_count];
      for (size_t i = 0; i < kept_count; ++i)
        EXPECT_EQ(message.buffer().slices()[i].block.get(), blocks[i]) << i;
      message.Reset();
    }

    // After a burst, a small message keeps only what it used: the burst's slices are freed.
    WritePackets(message, 3000, 'a');
    message.Reset();
    const size_t after_burst = message.buffer().kept_bytes();
    EXPECT_LE(after_burst, std::max<size_t>(c.max_kept, 64));
    message.Reset();  // nothing written: nothing kept is dropped
    EXPECT_EQ(message.buffer().kept_bytes(), after_burst);
    WritePackets(message, 1, 'b');
    message.Reset();
    EXPECT_EQ(message.buffer().kept_bytes(), 64u);
    HeapBufferedMessage small(64, 256);
    WritePackets(small, 1, 'b');
    WritePackets(message, 1, 'b');
    EXPECT_EQ(message.SerializeAsArray(), small.SerializeAsArray());
  }
}

TEST(MessageWriterTest, EmptyMessageAndEmptyFields) {
  HeapBufferedMessage message;
  EXPECT_TRUE(message.SerializeAsArray().empty());
  EXPECT_TRUE(message.buffer().slices().empty());

  // Empty payloads with no data pointer, also before the first slice exists.
  HeapBufferedMessage empty_fields;
  empty_fields->AppendRawBytes(nullptr, 0);
  empty_fields->AppendProtoBytes(1, nullptr, 0);
  empty_fields->AppendPackedVarInts(2, nullptr, 0);
  EXPECT_EQ(empty_fields.SerializeAsArray(), (Bytes{0x0a, 0x00, 0x12, 0x00}));
}

TEST(MessageWriterTest, OversizedFieldIsLeftOutWithError) {
  std::string logged;
  base::SetLogMessageHandler([&](int severity, const char*, int, std::string_view message) {
    if (severity == base::LOG_ERROR)
      logged = std::string(message);
    return true;
  });
  HeapBufferedMessage message;
  const uint8_t byte = 0;
  // The size alone decides: none of the (absent) bytes may be read.
  message->AppendProtoBytes(1, &byte, kMaxMessageLength);
  message->AppendVarIntField(2, 1);
  base::SetLogMessageHandler(nullptr);
  EXPECT_EQ(message.SerializeAsArray(), (Bytes{0x10, 0x01}));
  EXPECT_NE(logged.find("dropping field 1 of 268435456 bytes"), std::string::npos) << logged;
}

TEST(InlineBufferTest, GrowsOutOfTheRecordAndResetsBackIntoIt) {
  InlineBuffer buffer;
  EXPECT_TRUE(buffer.is_inline());
  EXPECT_EQ(buffer.capacity(), 8160u);
  EXPECT_EQ(buffer.data(), reinterpret_cast<const uint8_t*>(&buffer) + 32);
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    std::string piece = "piece" + std::to_string(i) + ";";
    piece.resize(40, '.');
    buffer.Append(piece);
    expected += piece;
  }
  EXPECT_FALSE(buffer.is_inline());  // 12000 bytes no longer fit inline
  EXPECT_EQ(buffer.view(), expected);
  buffer.Reset();
  EXPECT_TRUE(buffer.is_inline());
  EXPECT_EQ(buffer.size(), 0u);
  buffer.Append("x", 1);
  EXPECT_EQ(buffer.view(), "x");
}

}  // namespace
}  // namespace tracing::proto
