/*
 * Checks a filter that is loaded with a bytecode program and then drops or masks fields of
 * serialized protobuf packets. Programs come from FilterBytecodeBuilder or, where a malformed one
 * is wanted, from words encoded by hand with VarInts and Program. Filter passes a packet as a
 * single fragment and Output copies the result out for comparison; the fragment test calls
 * FilterFragments itself with three pieces. Several tests share the program in MakeFilter, so
 * changing its fields changes the bytes they expect. Redaction rules are added to a filter apart
 * from its program, and RedactString can apply them to a plain string.
 */
#include "tracing/hub/packet_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tracing/proto/heap_buffered.h"
#include "tracing/tests/protoc_text.h"

namespace tracing {
namespace {

using Bytes = std::vector<uint8_t>;
using proto::ProtoMessageWriter;


// The fragment only points into the packet, so the packet has to stay alive for the duration of
// the call.
FilteredBytes Filter(PacketFilter& filter, const Bytes& packet) {
  PacketFragment fragment{packet.data(), packet.size()};
  return filter.FilterFragments(&fragment, 1);
}
// Copies the bytes, which lets callers pass the temporary returned by Filter and keep the output
// after it is gone.
Bytes Output(const FilteredBytes& result) { return Bytes(result.bytes.get(), result.bytes.get() + result.size); }

// Base-128 encoding, low seven bits first, with the top bit set on each byte that has a successor.
// For 300 the loop emits 0xac (0x2c with the top bit) and leaves 300 >> 7 = 2 as the last byte.
// Zero skips the loop and still yields one byte.
std::string VarInts(std::initializer_list<uint64_t> values) {
  std::string out;
  for (uint64_t value : values) {
    while (value >= 0x80) {
      out.push_back(static_cast<char>(value | 0x80));
      value >>= 7;
    }
    out.push_back(static_cast<char>(value));
  }
  return out;
}

// Words followed by their checksum.
std::string Program(std::vector<uint32_t> words) {
  std::string out;
  for (uint32_t word : words)
    out += VarInts({word});
  return out + VarInts({FilterBytecodeBuilder::Checksum(words)});
}

TEST(PacketFilterTest, LoadsPrograms) {
  EXPECT_EQ(FilterBytecodeBuilder::Checksum({}), 0x84222325u);
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  };
  // A field word holds the field number above its low three bits and the opcode in them, and the
  // word 0 ends a message. Hence 1 and 7 both carry field number 0. In the nested rows the word
  // after opcode 3 is a message index: {11, 1, 0} defines message 0 alone, so index 1 is refused,
  // while the next row ends a second message and the same index loads.
  const Case cases[] = {
      {"the checksum of nothing: an empty program", VarInts({0x84222325}), true},
      {"no words", "", false},
      {"a wrong checksum", VarInts({1 << 3 | 1, 0, 12345}), false},
      {"field number 0", Program({1, 0}), false},
      {"word 7", Program({7, 0}), false},
      {"opcode 5", Program({1 << 3 | 5, 0}), false},
      {"opcode 7", Program({2 << 3 | 7, 0}), false},
      {"unterminated message", Program({1 << 3 | 1}), false},
      {"a range count missing", Program({1 << 3 | 2}), false},
      {"a nested index missing", Program({1 << 3 | 3}), false},
      {"a nested index beyond the types", Program({1 << 3 | 3, 1, 0}), false},
      {"a nested index of a defined type", Program({1 << 3 | 3, 1, 0, 1 << 3 | 1, 0}), true},
      {"a varint cut off", std::string("\x81"), false},
      {"a varint of 11 bytes", std::string(10, '\x80') + "\x01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketFilter filter;
    EXPECT_EQ(filter.LoadFieldFilterBytecode(c.bytes), c.loads);
  }
  PacketFilter empty;
  ASSERT_TRUE(empty.LoadFieldFilterBytecode(VarInts({0x84222325})));
  EXPECT_EQ(empty.program().message_count(), 0u);
}

TEST(PacketFilterTest, DirectEntriesAndRanges) {
  PacketFilter filter;
  // Range takes a first field and a count, not a last field: 100 and 200 cover 100 to 299, which
  // is why 300 is refused below.
  ASSERT_TRUE(filter.LoadFieldFilterBytecode(
      FilterBytecodeBuilder().Simple(127).Simple(128).Range(100, 200).Redacted(3).Nested(4, 0).EndMessage().Build()));
  auto allowed = [&](uint32_t field) { return filter.QueryField(0, field).allowed; };
  EXPECT_TRUE(allowed(127));
  EXPECT_TRUE(allowed(128));
  EXPECT_TRUE(allowed(100));
  EXPECT_TRUE(allowed(299));
  EXPECT_FALSE(allowed(300));
  EXPECT_FALSE(allowed(99));
  EXPECT_FALSE(allowed(5));
  EXPECT_EQ(filter.QueryField(0, 3).kind, FieldFilterProgram::kRedact);
  // For a nested field, kind is the message index that was given to Nested, here 0.
  EXPECT_EQ(filter.QueryField(0, 4).kind, 0u);
  EXPECT_FALSE(filter.QueryField(1, 127).allowed) << "no message type 1";
}

// Message 0: the packet. 1, 2, 5 simple; 3 nested (message 1); 4 redacted; 6 nested but sent as a
// varint. Message 1: 1 simple, 2 nested (message 1).
std::unique_ptr<PacketFilter> MakeFilter() {
  // ASSERT macros return without a value and cannot be used in a function that returns one, so a
  // failed load is only recorded and the filter is still returned. Messages are numbered in the
  // order they are ended, and field 3 may name message 1 before that message is defined. Message 1
  // names itself through its field 2, so it can nest to different depths.
  auto filter = std::make_unique<PacketFilter>();
  EXPECT_TRUE(filter->LoadFieldFilterBytecode(FilterBytecodeBuilder()
                                                 .Range(1, 2)
                                                 .Simple(5)
                                                 .Nested(3, 1)
                                                 .Redacted(4)
                                                 .Nested(6, 1)
                                                 .EndMessage()
                                                 .Simple(1)
                                                 .Nested(2, 1)
                                                 .EndMessage()
                                                 .Build()));
  return filter;
}

TEST(PacketFilterTest, KeepsOnlyAllowedFields) {
  auto owned = MakeFilter();
  PacketFilter& filter = *owned;
  proto::HeapBufferedMessage input;
  input->AppendVarIntField(1, 300);
  input->AppendFixed64Field(2, 7);
  input->AppendFixed32Field(5, 9);
  input->AppendStringField(7, "dropped");
  ProtoMessageWriter* nested = input->BeginNestedMessage(3);
  nested->AppendVarIntField(1, 1);
  nested->AppendStringField(9, std::string(190, 'z'));  // not allowed: the message shrinks
  nested->BeginNestedMessage(2)->AppendVarIntField(1, 2);
  input->AppendVarIntField(6, 5);  // a varint where a message is expected
  input->AppendVarIntField(8, 1);
  const Bytes packet = input.SerializeAsArray();

  FilteredBytes result = Filter(filter, packet);
  ASSERT_FALSE(result.error);
  // Decoded text is compared instead of bytes because a nested length may keep more bytes than it
  // needs after its message shrinks. Output that cannot be decoded shows up as "refused" in the
  // failure.
  EXPECT_EQ(testing::DecodeRaw(Output(result)).value_or("refused"),
            "1: 300\n2: 0x0000000000000007\n5: 0x00000009\n3 {\n  1: 1\n  2 {\n    1: 2\n  }\n}\n");

  // Every kept field is minimal already: a packet of only allowed fields comes out unchanged.
  proto::HeapBufferedMessage allowed;
  allowed->AppendVarIntField(1, 300);
  // Field 2 was a fixed64 above and is a string here: a simple field passes with either wire type.
  allowed->AppendStringField(2, "bytes");
  const Bytes same = allowed.SerializeAsArray();
  EXPECT_EQ(Output(Filter(filter, same)), same);
  // A varint written in more bytes than it needs comes out minimal.
  const Bytes padded = {0x08, 0x81, 0x80, 0x00};
  // The bytes 0x81 0x80 0x00 hold the groups 1, 0 and 0, so the value is 1 and fits in one byte.
  EXPECT_EQ(Output(Filter(filter, padded)), (Bytes{0x08, 0x01}));
}

TEST(PacketFilterTest, NestedLengths) {
  auto owned = MakeFilter();
  PacketFilter& filter = *owned;
  // Field 3 of 200 bytes of which 5 survive: the length keeps its two bytes.
  proto::HeapBufferedMessage input;
  ProtoMessageWriter* nested = input->BeginNestedMessage(3);
  nested->AppendVarIntField(1, 1);
  nested->AppendStringField(9, std::string(192, 'q'));  // 2 + 3 + 192 + 3 = 200 bytes
  nested->AppendVarIntField(1, 300);
  Bytes packet = input.SerializeAsArray();
  // The writer reserves four bytes for a nested length: re-encode with a minimal one of two.
  Bytes minimal = {0x1a, 0xc8, 0x01};
  // Starts at 5 to skip the one tag byte and the four reserved length bytes. The three bytes
  // already in minimal are the same tag and 200 encoded as 0xc8 0x01, which makes 203 in total.
  for (size_t i = 5; i < packet.size(); ++i)
    minimal.push_back(packet[i]);
  ASSERT_EQ(minimal.size(), 203u);
  FilteredBytes result = Filter(filter, minimal);
  ASSERT_FALSE(result.error);
  // The survivors are 08 01 and 08 ac 02, five bytes. The length 5 is padded to the two bytes of
  // the input length, 0x85 0x00, so the payload still begins at the third byte.
  EXPECT_EQ(Output(result), (Bytes{0x1a, 0x85, 0x00, 0x08, 0x01, 0x08, 0xac, 0x02}));

  // An allowed nested message of length 0 is a tag and a zero length.
  EXPECT_EQ(Output(Filter(filter, Bytes{0x1a, 0x00, 0x08, 0x01})), (Bytes{0x1a, 0x00, 0x08, 0x01}));
}

TEST(PacketFilterTest, MalformedPackets) {
  auto owned = MakeFilter();
  PacketFilter& filter = *owned;
  struct Case {
    const char* name;
    Bytes packet;
  };
  // The nested rows are judged against the parent's length, not the packet's. In {0x1a, 0x01,
  // 0x08, 0x01} the nested message is the single byte 0x08, a tag without its value, although one
  // more byte follows in the packet. The last row, 0x0e, is field 1 with wire type 6.
  const Case cases[] = {
      {"empty", {}},
      {"a length past the packet", {0x12, 0x05, 'a'}},
      {"a nested length past its parent", {0x1a, 0x03, 0x12, 0x05, 'a'}},
      {"ends inside a varint", {0x08, 0x80}},
      {"ends inside a fixed field", {0x11, 1, 2, 3}},
      {"a nested message ends inside a field", {0x1a, 0x01, 0x08, 0x01}},
      {"field number 0", {0x00, 0x01}},
      {"wire type 6", {0x0e}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilteredBytes result = Filter(filter, c.packet);
    EXPECT_TRUE(result.error);
    // The size bound holds on failure too: an error never comes with more bytes than went in.
    EXPECT_LE(result.size, c.packet.size());
  }
  // A null fragment list with a count of 0 is accepted as input and reported as an error, like the
  // empty packet.
  FilteredBytes none = filter.FilterFragments(nullptr, 0);
  EXPECT_TRUE(none.error);
  EXPECT_EQ(none.size, 0u);
}

// Any cut of a packet into fragments gives what the whole packet gives.
TEST(PacketFilterTest, FragmentsJoin) {
  auto owned = MakeFilter();
  PacketFilter& filter = *owned;
  ASSERT_TRUE(filter.AddStringRedactionRule(1, "secret", ""));
  proto::HeapBufferedMessage input;
  // 1 << 40 takes six varint bytes, so some cuts fall inside a value.
  input->AppendVarIntField(1, uint64_t{1} << 40);
  input->AppendStringField(4, "a secret word");
  ProtoMessageWriter* nested = input->BeginNestedMessage(3);
  nested->AppendStringField(7, "gone");
  nested->BeginNestedMessage(2)->AppendVarIntField(1, 3);
  input->AppendFixed64Field(2, 1);
  const Bytes packet = input.SerializeAsArray();
  // The same after a nested message, with what a one-piece packet is not filtered in one descent
  // for: a varint longer than it needs and an (ignored) group.
  Bytes unusual = packet;
  // Field 6 with a three-byte message whose value 1 is padded to 0x81 0x00, then a start-group tag
  // 0x0b, field 1 = 5, and the end-group tag 0x0c.
  unusual.insert(unusual.end(), {0x32, 0x03, 0x08, 0x81, 0x00, 0x0b, 0x08, 0x05, 0x0c});
  for (const Bytes& bytes : {packet, unusual}) {
    const Bytes whole = Output(Filter(filter, bytes));
    // Both bounds are inclusive so that empty fragments occur at the start, in the middle and at
    // the end. The second cut moves in steps of three but starts at the first, so it still reaches
    // each position for some first cut.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      for (size_t second = cut; second <= bytes.size(); second += 3) {
        PacketFragment fragments[3] = {{bytes.data(), cut},
                                       {bytes.data() + cut, second - cut},
                                       {bytes.data() + second, bytes.size() - second}};
        FilteredBytes result = filter.FilterFragments(fragments, 3);
        ASSERT_FALSE(result.error) << cut << " " << second;
        ASSERT_EQ(Output(result), whole) << cut << " " << second;
      }
    }
    // Masking keeps the length: six letters of "secret" become six P. Checking the whole output is
    // enough, since the pieced outputs were just compared with it.
    EXPECT_NE(std::string(whole.begin(), whole.end()).find("a PPPPPP word"), std::string::npos);
  }
  Bytes expected = Output(Filter(filter, packet));
  // The padded value shrinks, taking the length of field 6 from 3 to 2. The two group tags vanish,
  // while the field between them is kept as 08 05.
  expected.insert(expected.end(), {0x32, 0x02, 0x08, 0x01, 0x08, 0x05});
  EXPECT_EQ(Output(Filter(filter, unusual)), expected);
}

TEST(PacketFilterTest, RedactionRules) {
  struct Case {
    uint32_t policy;
    std::string pattern;
    std::string prefix;
    std::string text;
    std::string expected;
  };
  // The rows set the policies apart. Policy 1 masks each match and leaves the rest; 2 masks the
  // whole string if the pattern is found; 3 masks what follows the prefix only if the pattern
  // matches all of it, so "abc1" stays; 4 keeps a string where the pattern is found and masks
  // others whole. A prefix that does not fit leaves the string alone.
  const Case cases[] = {
      {1, "[0-9]+", "", "pid 1234 tid 56", "pid PPPP tid PP"},
      {1, "[0-9]+", "B|", "pid 1234", "pid 1234"},  // the prefix does not match
      {1, "[0-9]+", "B|", "B|12|x", "B|PP|x"},
      {2, "secret", "", "my secret", "PPPPPPPPP"},
      {2, "secret", "", "nothing", "nothing"},
      {3, "[a-z]+", "S|", "S|abc", "S|PPP"},
      {3, "[a-z]+", "S|", "S|abc1", "S|abc1"},
      {4, "^ok", "", "ok fine", "ok fine"},
      {4, "^ok", "", "hidden", "PPPPPP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StringRedactionRules rules;
    PacketFilter filter;
    ASSERT_TRUE(filter.AddStringRedactionRule(c.policy, c.pattern, c.prefix));
    std::string text = c.text;
    // Works in place on the string's own buffer, so the text can change but its length cannot.
    RedactString(filter.rules(), reinterpret_cast<uint8_t*>(text.data()), text.size());
    EXPECT_EQ(text, c.expected);
  }
  PacketFilter filter;
  // Policies run from 1 to 4 and patterns may have up to 256 characters. A refused rule must leave
  // nothing behind: after four refusals and one success the filter holds one rule.
  EXPECT_FALSE(filter.AddStringRedactionRule(0, "a", ""));
  EXPECT_FALSE(filter.AddStringRedactionRule(5, "a", ""));
  EXPECT_FALSE(filter.AddStringRedactionRule(1, "(unclosed", ""));
  EXPECT_FALSE(filter.AddStringRedactionRule(1, std::string(257, 'a'), ""));
  EXPECT_TRUE(filter.AddStringRedactionRule(1, std::string(256, 'a'), ""));
  EXPECT_EQ(filter.rules().size(), 1u);

  // Strings too long to match are hidden whole once a rule's prefix fits.
  PacketFilter long_strings;
  ASSERT_TRUE(long_strings.AddStringRedactionRule(1, "x", "L|"));
  // The text contains no "x", so the masking can only come from its length, which exceeds the
  // limit by the two prefix characters.
  std::string text = "L|" + std::string(kMaxMatchedStringSize, 'y');
  RedactString(long_strings.rules(), reinterpret_cast<uint8_t*>(text.data()), text.size());
  EXPECT_EQ(text, "L|" + std::string(kMaxMatchedStringSize, 'P'));
}

TEST(PacketFilterTest, CountsFieldUsage) {
  auto owned = MakeFilter();
  PacketFilter& filter = *owned;
  filter.enable_field_usage_counting(true);
  // Field 1, field 7 (0x38), then field 3 with four bytes holding its own fields 1 and 3. Keys are
  // the path of field numbers as varints, so {3, 1} is field 1 inside field 3. Kept fields count
  // up and dropped ones count down; each occurs once per packet, and two packets give 2 or -2.
  const Bytes packet = {0x08, 0x01, 0x38, 0x01, 0x1a, 0x04, 0x08, 0x02, 0x18, 0x03};
  for (int i = 0; i < 2; ++i)
    ASSERT_FALSE(Filter(filter, packet).error);
  EXPECT_EQ(filter.field_usage().at(VarInts({1})), 2);
  EXPECT_EQ(filter.field_usage().at(VarInts({7})), -2);
  EXPECT_EQ(filter.field_usage().at(VarInts({3})), 2);
  EXPECT_EQ(filter.field_usage().at(VarInts({3, 1})), 2);
  EXPECT_EQ(filter.field_usage().at(VarInts({3, 3})), -2);
}

// Every file of the corpus directory: a 2-byte little-endian program length, the program, the packet.
TEST(PacketFilterTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_PACKET_FILTER_CORPUS");
  if (!directory)
    GTEST_SKIP() << "BRONTILE_PACKET_FILTER_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file())
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
    if (data.size() < 2)
      continue;
    // Clamps the stated length to the bytes that remain. A ten-byte file starting 0x2c 0x01 states
    // 300 but yields a program of 8 bytes and an empty packet.
    const size_t program_size = std::min<size_t>(data[0] | data[1] << 8, data.size() - 2);
    PacketFilter filter;
    // The result is ignored on purpose of coverage: a packet is filtered even when the program was
    // refused, and the size bound below must hold then as well.
    filter.LoadFieldFilterBytecode(data.data() + 2, program_size);
    const Bytes packet(data.begin() + 2 + static_cast<long>(program_size), data.end());
    FilteredBytes result = Filter(filter, packet);
    EXPECT_LE(result.size, packet.size()) << entry.path();
  }
  // A directory that is set but has no regular files fails instead of passing without work. Files
  // under two bytes were counted before being skipped.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace tracing
