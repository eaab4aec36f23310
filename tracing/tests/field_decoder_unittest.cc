/*
 * Checks the protobuf field decoder against hand-written wire bytes, covering both what it yields
 * and where it stops. The main table renders each input as text in protoc's raw notation, compares
 * that with the expected text and the count of unread bytes, then runs DecodeRaw on the same bytes
 * as a second opinion. Further tests call the single-field parser, the field lookup and the packed
 * varint reader directly, since rendered text hides their status codes, pointers and partial
 * results. A last test feeds corpus files through the fuzzer's entry point when an environment
 * variable names their directory.
 */
#include "tracing/proto/field_decoder.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "fuzz/tracing/proto_decoder_input.h"
#include "tracing/tests/protoc_text.h"

namespace tracing::proto {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Sixteen bytes are ample: a 64-bit value at 7 bits per byte takes at most 10.
Bytes VarInt(uint64_t value) {
  uint8_t buffer[16];
  uint8_t* end = WriteVarInt(value, buffer);
  return Bytes(buffer, end);
}

// The fields as protoc --decode_raw prints a flat message whose strings are not messages themselves.
std::string Render(const Bytes& bytes, size_t* bytes_left = nullptr) {
  ProtoDecoder decoder(bytes.data(), bytes.size());
  std::string text;
  char line[128];
  // An invalid field ends the loop both at the end of the input and at bytes that cannot be
  // decoded; only the bytes left over tell the two apart.
  for (ProtoFieldView field = ReadNextProtoField(decoder); field; field = ReadNextProtoField(decoder)) {
    switch (field.type()) {
      case WireType::kVarInt:
        std::snprintf(line, sizeof(line), "%u: %" PRIu64 "\n", field.id(), field.as_uint64());
        text += line;
        break;
      case WireType::kFixed64:
        // Fixed-width values are zero-padded to their full size, 16 or 8 hex digits, because the
        // text must equal protoc's character for character.
        std::snprintf(line, sizeof(line), "%u: 0x%016" PRIx64 "\n", field.id(), field.as_uint64());
        text += line;
        break;
      case WireType::kFixed32:
        std::snprintf(line, sizeof(line), "%u: 0x%08" PRIx32 "\n", field.id(), field.as_uint32());
        text += line;
        break;
      case WireType::kLengthDelimited:
        // The string goes in unescaped, while protoc escapes quotes and unprintable bytes, so
        // inputs compared with protoc need plain characters here.
        text += std::to_string(field.id()) + ": \"" + field.as_std_string() + "\"\n";
        break;
    }
  }
  if (bytes_left)
    *bytes_left = decoder.bytes_left();
  return text;
}

struct DecodeCase {
  const char* name;
  Bytes bytes;
  const char* fields;     // what the decoder yields, in protoc's notation
  size_t bytes_left;      // where decoding stops (0: at the end)
  // False covers two situations: protoc rejects the input, or it reads it differently, as with
  // groups and overlong tags.
  bool protoc_agrees;     // protoc accepts the input and prints the same fields
};

TEST(FieldDecoderTest, WireEncodingsDecodeOrStopAsSpecified) {
  const Bytes ten_byte_max = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
  const Bytes eleven_byte = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
  const Bytes skipped_tag = VarInt((uint64_t{1} << 24) << 3);  // field 2^24, varint
  // A field that cannot be decoded leaves the cursor on its tag, so bytes_left counts that tag
  // too. In the last case 08 01 is consumed and 12 05 'a' remains, giving 3; the 11-byte varint
  // leaves its tag plus 11 bytes, giving 12.
  const DecodeCase cases[] = {
      {"10-byte varint", Concat({{0x08}, ten_byte_max}), "1: 18446744073709551615\n", 0, true},
      {"11-byte varint", Concat({{0x08}, eleven_byte}), "", 12, false},
      {"10-byte tag", Concat({{0x88, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, {0x05}}),
       "1: 5\n", 0, false},  // protoc refuses tags over 5 bytes; a 10-byte varint is a valid tag here
      {"11-byte tag", Concat({eleven_byte, {0x05}}), "", 12, false},
      {"tag without payload", {0x08}, "", 1, false},
      {"field id 0", {0x00, 0x01}, "", 2, false},
      {"field id 0, wire type 7", {0x07, 0x01}, "", 2, false},
      {"wire type 3 (start group)", {0x0b, 0x0c}, "", 2, false},
      {"wire type 4 (end group)", {0x0c, 0x01}, "", 2, false},
      {"wire type 6", {0x0e, 0x01}, "", 2, false},
      {"field id 2^24 skipped", Concat({skipped_tag, {0x01, 0x08, 0x05}}), "1: 5\n", 0, true},
      {"truncated length", {0x0a, 0x05, 'a', 'b'}, "", 4, false},
      {"length up to the end", {0x0a, 0x03, 'a', 'b', 'c'}, "1: \"abc\"\n", 0, true},
      {"empty bytes", {0x0a, 0x00}, "1: \"\"\n", 0, true},
      {"fixed64 and fixed32",
       {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 0x25, 1, 2, 3, 4},
       "3: 0x0807060504030201\n4: 0x04030201\n", 0, true},
      {"truncated fixed64", {0x19, 1, 2, 3, 4, 5, 6, 7}, "", 8, false},
      {"truncated fixed32", {0x25, 1, 2, 3}, "", 4, false},
      {"varint running into the end", {0x08, 0x80}, "", 2, false},
      {"good field then a truncated one", {0x08, 0x01, 0x12, 0x05, 'a'}, "1: 1\n", 3, false},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t left = 0;
    EXPECT_EQ(Render(c.bytes, &left), c.fields);
    EXPECT_EQ(left, c.bytes_left);
    std::optional<std::string> protoc = testing::DecodeRaw(
        std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()));
    if (c.protoc_agrees) {
      ASSERT_TRUE(protoc.has_value());
      // protoc lists the field that our decoder skips; the rest must match.
      std::string shown = *protoc;
      // 16777216 is 2^24, the id our decoder passes over; the erase takes the whole line including
      // its newline, and other cases do not contain this text.
      if (size_t at = shown.find("16777216: "); at != std::string::npos)
        shown.erase(at, shown.find('\n', at) + 1 - at);
      EXPECT_EQ(shown, c.fields);
    } else if (c.fields[0] == '\0' && c.bytes_left == c.bytes.size()) {
      // Where we find nothing protoc finds nothing either, apart from groups, which we do not read.
      if (c.bytes[0] != 0x0b) {
        EXPECT_FALSE(protoc.has_value()) << *protoc;
      }
    }
  }
}

TEST(FieldDecoderTest, ParseStatusAndNextPointer) {
  const Bytes tag_only = {0x08};
  // The tag promises a varint that is not there, so next stays at the start of the field instead
  // of moving past the tag.
  ProtoParseResult result = ParseProtoField(tag_only.data(), tag_only.data() + tag_only.size());
  EXPECT_EQ(result.status, kProtoNoField);
  EXPECT_EQ(result.next, tag_only.data());
  EXPECT_FALSE(result.field.valid());

  const Bytes skipped = Concat({VarInt(((uint64_t{1} << 24) << 3) | 2), {0x02, 'x', 'y', 0x08, 0x07}});
  result = ParseProtoField(skipped.data(), skipped.data() + skipped.size());
  EXPECT_EQ(result.status, kProtoSkipField);
  // Skipping still steps over the whole field: 4 bytes of tag, 1 of length and 2 of payload make
  // 7, leaving next on the following tag 0x08.
  EXPECT_EQ(result.next, skipped.data() + 7);

  // The largest id that is kept, 2^24 - 1, pins the boundary from the other side.
  const Bytes largest_kept = Concat({VarInt(((uint64_t{1} << 24) - 1) << 3), {0x07}});
  result = ParseProtoField(largest_kept.data(), largest_kept.data() + largest_kept.size());
  EXPECT_EQ(result.status, kProtoValidField);
  EXPECT_EQ(result.field.id(), (1u << 24) - 1);
  EXPECT_EQ(result.field.type(), WireType::kVarInt);
  EXPECT_EQ(result.field.value, 7u);
  EXPECT_EQ(result.next, largest_kept.data() + largest_kept.size());

  const Bytes text = {0x12, 0x02, 'h', 'i'};
  result = ParseProtoField(text.data(), text.data() + text.size());
  EXPECT_EQ(result.status, kProtoValidField);
  // The id fills the low 24 bits and the wire type sits above them, which is why an id of 2^24
  // would not fit.
  EXPECT_EQ(result.field.id_and_type, 2u | (2u << 24));
  EXPECT_EQ(result.field.data(), text.data() + 2);  // a view into the input, not a copy
  EXPECT_EQ(result.field.as_string_view(), "hi");
}

TEST(FieldDecoderTest, FindFieldLeavesCursorAlone) {
  const Bytes bytes = {0x08, 0x01, 0x10, 0x02, 0x10, 0x03};
  ProtoDecoder decoder(bytes.data(), bytes.size());
  EXPECT_EQ(FindProtoField(decoder, 2).as_uint64(), 2u);  // the first one
  // A missing id gives an invalid field, so callers must test valid() before using the value.
  EXPECT_FALSE(FindProtoField(decoder, 9).valid());
  EXPECT_EQ(decoder.cursor, bytes.data());
}

TEST(FieldDecoderTest, PackedVarints) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    std::vector<uint64_t> values;
  };
  // Values decoded before a broken varint stay in the output although the call returns false, so
  // 01 96 still yields 1. In the good case 96 01 is 0x16 + (1 << 7) = 150.
  const Case cases[] = {
      {"empty", {}, true, {}},
      {"three values", {0x01, 0x02, 0x96, 0x01}, true, {1, 2, 150}},
      {"ends inside a varint", {0x01, 0x96}, false, {1}},
      {"11-byte varint", {0x05, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, false, {5}},
      {"10-byte maximum", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, true, {UINT64_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> values = {};
    EXPECT_EQ(ReadPackedVarints(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), values), c.ok);
    EXPECT_EQ(values, c.values);
  }
  std::vector<int64_t> signed_values;
  // Ten bytes encode 2^64 - 1, whose bits read as int64_t are -1; the 03 after them shows that
  // reading goes on at the right byte.
  const Bytes minus_one = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x03};
  EXPECT_TRUE(ReadPackedVarints(minus_one.data(), static_cast<uint32_t>(minus_one.size()), signed_values));
  EXPECT_EQ(signed_values, (std::vector<int64_t>{-1, 3}));
  EXPECT_TRUE(ReadPackedVarints(nullptr, 5, signed_values));  // a null pointer is an empty span
}

// Every file of $BRONTILE_PROTO_DECODER_CORPUS, untrusted protobuf bytes, through the fuzzer's
// decode and re-encode (fuzz/tracing/corpus holds seeds).
TEST(ProtoDecoderTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_PROTO_DECODER_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_PROTO_DECODER_CORPUS is not set";
  // A directory that yields no files fails the test, so a wrong path does not pass unnoticed.
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedProtoMessage), 0u);
}

}  // namespace
}  // namespace tracing::proto
