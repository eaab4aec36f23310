// WebM element headers, the list parser, content encodings and the encrypted-block header, on
// streams written with the EBML writer of webm_test_util.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "media/parsers/webm/webm_content_encodings.h"
#include "media/parsers/webm/webm_list_parser.h"
#include "media/tests/mp4_test_util.h"
#include "media/tests/webm_test_util.h"

namespace media {
namespace {

using namespace webm::testing;

// The result is the header length in bytes when the header is whole, 0 when more bytes are needed,
// and -1 when the bytes cannot begin a header.
TEST(WebmElementHeaderTest, HeaderTable) {
  struct Case {
    Bytes bytes;
    int result;
    int32_t id;
    int64_t size;
  };
  // The leading zero bits of a field's first byte give its length. 0x1A (0001 1010) starts a
  // 4-byte id and 0x01 an 8-byte size, hence 12. An id keeps its marker bit and a size drops it,
  // so 0x40 0x02 is 2. A size with its value bits all ones means unknown, while 0x1F 0xFF 0xFF
  // 0xFE is one below that and stays an ordinary size. 0x0F would need a 5-byte id, more than the
  // four allowed.
  const Case cases[] = {
      {{0x1A, 0x45, 0xDF, 0xA3, 0x01, 0, 0, 0, 0, 0, 0, 0x1F}, 12, 0x1A45DFA3, 0x1F},
      {{0xFF, 0x81}, 2, webm::kReservedId, 1},
      {{0xA3, 0xFF}, 2, 0xA3, kWebmUnknownSize},
      {{0xA3, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 9, 0xA3, kWebmUnknownSize},
      {{0x7F, 0xFF, 0x82}, 3, webm::kReservedId, 2},
      {{0x42, 0x86, 0x40, 0x02}, 4, 0x4286, 2},
      {{0x1F, 0x43, 0xB6, 0x75, 0x1F, 0xFF, 0xFF, 0xFE}, 8, webm::kCluster, 0x0FFFFFFE},
      {{0x0F, 0x81}, -1},          // no id length marker
      {{0xA3, 0x00}, -1},          // no size length marker
      {{0x1A, 0x45, 0xDF, 0xA3}, 0},  // the id only
      {{0x1A, 0x45}, 0},
      {{0xA3, 0x40}, 0},  // half the size field
      {{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    int32_t id = 0;
    int64_t size = 0;
    ASSERT_EQ(ParseWebmElementHeader(c.bytes.data(), static_cast<int>(c.bytes.size()), &id, &size),
              c.result);
    // Rows that fail or need more data leave out id and size, so there is nothing to compare.
    if (c.result <= 0) continue;
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(size, c.size);
  }
  int32_t id = 0;
  int64_t size = 0;
  // A negative length is an error, unlike the length 0 of the last row, which asks for more bytes.
  EXPECT_EQ(ParseWebmElementHeader(nullptr, -1, &id, &size), -1);
}

// Writes every event as a line of text and accepts everything.
class RecordingClient : public WebmParserClient {
 public:
  WebmParserClient* OnListStart(int32_t id) override {
    events.push_back(absl::StrFormat("start %x", id));
    // Returning itself for nested lists too puts the events of all levels into one flat log, in
    // parse order.
    return this;
  }
  bool OnListEnd(int32_t id) override {
    events.push_back(absl::StrFormat("end %x", id));
    return true;
  }
  bool OnUInt(int32_t id, uint64_t value) override {
    events.push_back(absl::StrFormat("uint %x %d", id, value));
    return true;
  }
  bool OnFloat(int32_t id, double value) override {
    events.push_back(absl::StrFormat("float %x %g", id, value));
    return true;
  }
  bool OnBinary(int32_t id, const uint8_t* data, int size) override {
    // Logs the length alone, so a difference in the payload bytes would not show in the event
    // list.
    events.push_back(absl::StrFormat("binary %x %d", id, size));
    return true;
  }
  bool OnString(int32_t id, const std::string& text) override {
    events.push_back(absl::StrFormat("string %x '%s'", id, text));
    return true;
  }
  std::vector<std::string> events;
};

// Parses `bytes` fed one more byte at a time, passing the unconsumed bytes again.
int ParseByteByByte(WebmListParser* parser, const Bytes& bytes) {
  // Counts the bytes consumed so far. When an element is still incomplete, Parse takes nothing and
  // the next round offers the same start with one byte more.
  size_t done = 0;
  for (size_t end = 1; end <= bytes.size(); ++end) {
    const int r = parser->Parse(bytes.data() + done, static_cast<int>(end - done));
    if (r < 0) return r;
    done += r;
    // A completed parser answers further input with -1, so the loop has to stop here even if bytes
    // are left over.
    if (parser->IsParsingComplete()) break;
  }
  return static_cast<int>(done);
}

TEST(WebmListParserTest, InfoListWholeAndByteByByte) {
  // The Void element leaves no event, and the two trailing zero bytes are cut from the string, so
  // the log shows 'abc'.
  const Bytes info = List(webm::kInfo, {UInt(0x2AD7B1, 1000000), Float(0x4489, 1500.5),
                                        Element(webm::kVoid, Bytes(3, 0)),
                                        String(0x4D80, std::string("abc\0\0", 5)),
                                        Element(0x4461, Bytes(8, 1))});
  const std::vector<std::string> expected = {"start 1549a966", "uint 2ad7b1 1000000",
                                             "float 4489 1500.5", "string 4d80 'abc'",
                                             "binary 4461 8", "end 1549a966"};
  {
    RecordingClient client;
    WebmListParser parser(webm::kInfo, &client);
    // Five foreign bytes follow the list. The returned count has to stop at the end of the list
    // and leave them to the caller.
    const Bytes more = Concat({info, Bytes(5, 0xEE)});
    EXPECT_EQ(parser.Parse(more.data(), static_cast<int>(more.size())),
              static_cast<int>(info.size()));
    EXPECT_TRUE(parser.IsParsingComplete());
    EXPECT_EQ(client.events, expected);
    EXPECT_EQ(parser.Parse(info.data(), 1), -1);  // done: refused until reset
    // Reset keeps the root id and the client, so the same list parses again and its events are
    // added to the same log.
    parser.Reset();
    EXPECT_EQ(parser.Parse(info.data(), static_cast<int>(info.size())), static_cast<int>(info.size()));
  }
  RecordingClient client;
  WebmListParser parser(webm::kInfo, &client);
  EXPECT_EQ(ParseByteByByte(&parser, info), static_cast<int>(info.size()));
  EXPECT_EQ(client.events, expected);
}

TEST(WebmListParserTest, BadValuesAndStructure) {
  struct Case {
    const char* name;
    int32_t root;
    Bytes bytes;
  };
  // Two rows turn on the arithmetic of sizes. In "child past its list" the Cluster holds 6 bytes,
  // but 0x88 claims 8 after a 2-byte header. In "child list past its list" the Cluster holds 3
  // bytes, of which the child's header takes 2, leaving 1 for a claimed 5. The five zero bytes
  // that follow make sure the failure comes from the bounds and not from a lack of data.
  const Case cases[] = {
      {"9-byte integer", webm::kInfo, List(webm::kInfo, {Element(0x2AD7B1, Bytes(9, 1))})},
      {"empty integer", webm::kInfo, List(webm::kInfo, {Element(0x2AD7B1, {})})},
      {"integer with bit 63", webm::kInfo, List(webm::kInfo, {UInt(0x2AD7B1, 1ull << 63)})},
      {"5-byte float", webm::kInfo, List(webm::kInfo, {Element(0x4489, Bytes(5, 0))})},
      {"unexpected id", webm::kInfo, List(webm::kInfo, {UInt(0xD7, 1)})},
      {"wrong root", webm::kInfo, List(webm::kTracks, {})},
      {"unknown-size Info", webm::kInfo, UnknownSizeHeader(webm::kInfo)},
      {"list at the wrong level", webm::kCluster, List(webm::kCluster, {List(0xAE, {})})},
      {"child past its list", webm::kCluster,
       Element(webm::kCluster, {0xE7, 0x88, 0, 0, 0, 1})},
      {"child list past its list", webm::kCluster,
       Concat({Bytes{0x1F, 0x43, 0xB6, 0x75, 0x83, 0xA0, 0x85}, Bytes(5, 0)})},
      {"Cues in a known-size Cluster", webm::kCluster,
       List(webm::kCluster, {List(webm::kCues, {})})},
      {"bad header", webm::kCluster, Concat({List(webm::kCluster, {}), Bytes{0x0F}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClient client;
    WebmListParser parser(c.root, &client);
    int r = parser.Parse(c.bytes.data(), static_cast<int>(c.bytes.size()));
    // A complete root list leaves trailing bytes to the caller: feed them as a new list.
    if (r > 0 && parser.IsParsingComplete() && static_cast<size_t>(r) < c.bytes.size()) {
      // The "bad header" row needs this second pass: its empty Cluster parses successfully, and
      // the lone 0x0F fails as the start of the next list.
      parser.Reset();
      r = parser.Parse(c.bytes.data() + r, static_cast<int>(c.bytes.size()) - r);
    }
    EXPECT_EQ(r, -1);
    if (r == -1) { EXPECT_EQ(parser.state(), WebmListParser::kParseError); }
  }
}

// A list of unknown size has no end position, so it lasts until the header of an element that
// cannot be its child. That header is not consumed: the count equals the Cluster's length, and the
// caller parses the Cues next.
TEST(WebmListParserTest, UnknownSizeClusterEndsAtCues) {
  const Bytes cluster = Concat({UnknownSizeHeader(webm::kCluster), UInt(0xE7, 0),
                                Element(0xA3, Bytes(10, 7)), List(0xA0, {})});
  const Bytes stream = Concat({cluster, List(webm::kCues, {}), Bytes(4, 0)});
  RecordingClient client;
  WebmListParser parser(webm::kCluster, &client);
  EXPECT_EQ(parser.Parse(stream.data(), static_cast<int>(stream.size())),
            static_cast<int>(cluster.size()));
  EXPECT_TRUE(parser.IsParsingComplete());
  EXPECT_EQ(client.events,
            (std::vector<std::string>{"start 1f43b675", "uint e7 0", "binary a3 10", "start a0",
                                      "end a0", "end 1f43b675"}));
  // A following Cluster ends it too, also when the bytes arrive one at a time.
  RecordingClient again;
  WebmListParser byte_parser(webm::kCluster, &again);
  const Bytes two = Concat({cluster, cluster});
  // The parser has to see the second Cluster's header before it can close the first one, yet the
  // bytes of that header are not counted as consumed.
  EXPECT_EQ(ParseByteByByte(&byte_parser, two), static_cast<int>(cluster.size()));
  EXPECT_EQ(again.events, client.events);
}

// A client that refuses one kind of event.
class RefusingClient : public RecordingClient {
 public:
  // The list start is still accepted through the base class, so the failure comes from the value
  // itself.
  bool OnUInt(int32_t id, uint64_t value) override { return false; }
};

TEST(WebmListParserTest, RefusalsAndDefaults) {
  const Bytes info = List(webm::kInfo, {UInt(0x2AD7B1, 1)});
  RefusingClient refusing;
  WebmListParser parser(webm::kInfo, &refusing);
  EXPECT_EQ(parser.Parse(info.data(), static_cast<int>(info.size())), -1);
  // The base client rejects every event.
  WebmParserClient base_client;
  WebmListParser base_parser(webm::kInfo, &base_client);
  EXPECT_EQ(base_parser.Parse(info.data(), static_cast<int>(info.size())), -1);
}

TEST(WebmContentEncodingsTest, DecryptConfigTable) {
  const Bytes iv = {1, 2, 3, 4, 5, 6, 7, 8};
  // Builds a signal byte, the 8-byte IV, a partition count, the offsets as 32-bit big-endian
  // numbers and `frame` filler bytes. The header is therefore 10 + 4n bytes long: 18 for two
  // offsets, 14 for one, 10 for none.
  const auto Partitioned = [&](std::vector<uint32_t> offsets, size_t frame) {
    Bytes out = {0x03};
    out.insert(out.end(), iv.begin(), iv.end());
    out.push_back(static_cast<uint8_t>(offsets.size()));
    for (uint32_t o : offsets) {
      for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(o >> (8 * i)));
    }
    out.resize(out.size() + frame, 0xAA);
    return out;
  };
  struct Case {
    const char* name;
    Bytes block;
    bool ok;
    int offset;
    bool record;
    std::vector<SubsampleEntry> subsamples;
  };
  // Bit 0 of the signal byte means encrypted and bit 1 partitioned; 0xFC sets neither and counts
  // as clear. Offsets switch between clear and encrypted, starting clear. With {4, 10} over 16
  // bytes, 0-4 is clear, 4-10 encrypted and 10-16 clear, which pairs up as {4, 6}, {6, 0}. Offsets
  // may not decrease or pass the end of the frame, and a subsample of {0, 0} at the end is
  // refused. The cut table promises three offsets, 12 bytes, and holds 4.
  const Case cases[] = {
      {"clear", {0x00, 9, 9}, true, 1, false},
      {"clear, other bits", {0xFC, 9}, true, 1, false},
      {"empty", {}, false},
      {"short iv", {0x01, 1, 2, 3, 4, 5, 6, 7}, false},
      {"iv only", Concat({{0x01}, iv}), true, 9, true, {}},
      {"whole frame", Concat({{0x01}, iv, Bytes(20, 0xAA)}), true, 9, true, {}},
      {"no count", Concat({{0x03}, iv}), false},
      {"two partitions", Partitioned({4, 10}, 16), true, 18, true, {{4, 6}, {6, 0}}},
      {"one partition", Partitioned({4}, 10), true, 14, true, {{4, 6}}},
      {"no partition", Partitioned({}, 5), true, 10, true, {{5, 0}}},
      {"nothing after the header", Partitioned({0}, 0), false},
      {"empty last subsample", Partitioned({4, 4}, 4), false},
      {"decreasing", Partitioned({6, 4}, 10), false},
      {"past the frame", Partitioned({4, 12}, 10), false},
      {"partition table cut", Concat({{0x03}, iv, {3, 0, 0, 0, 1}}), false},
  };
  const std::string key_id = "0123456789abcdef";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a recognizable old record, so a clear block can be shown to leave it in place
    // and an encrypted one to replace it.
    auto config = CreateCencDecryptRecord("old", std::string(16, 'x'), {});
    int offset = -1;
    ASSERT_EQ(CreateWebmDecryptConfig(c.block.data(), static_cast<int>(c.block.size()),
                                      reinterpret_cast<const uint8_t*>(key_id.data()),
                                      static_cast<int>(key_id.size()), &config, &offset),
              c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(offset, c.offset);
    if (!c.record) {
      EXPECT_EQ(config->key_id, "old");  // left alone
      continue;
    }
    EXPECT_EQ(config->scheme, EncryptionScheme::kCenc);
    EXPECT_EQ(config->key_id, key_id);
    // The 8-byte IV is padded with zeros to the 16-byte AES counter block. The escapes are octal,
    // so \10 is the byte 8.
    EXPECT_EQ(config->iv, std::string("\1\2\3\4\5\6\7\10", 8) + std::string(8, '\0'));
    EXPECT_EQ(config->subsamples, c.subsamples);
  }
}

// Parses a ContentEncodings list with the client as root.
bool ParseEncodings(const Bytes& bytes, WebmContentEncodingsClient* client) {
  WebmListParser parser(webm::kContentEncodings, client);
  // Both conditions matter: a refusal gives -1, and a list that is merely cut short could return
  // without an error but would not be complete.
  return parser.Parse(bytes.data(), static_cast<int>(bytes.size())) ==
             static_cast<int>(bytes.size()) &&
         parser.IsParsingComplete();
}

// Without AES settings an empty Bytes takes their place and adds nothing to the list, so the
// element is absent rather than empty.
Bytes Encryption(const std::string& key_id, bool with_aes = true) {
  return List(webm::kContentEncryption,
              {UInt(webm::kContentEncAlgo, 5), String(webm::kContentEncKeyId, key_id),
               with_aes ? List(webm::kContentEncAesSettings, {}) : Bytes()});
}

TEST(WebmContentEncodingsTest, EncodingsClient) {
  mp4::testing::MessageLog log;
  {
    WebmContentEncodingsClient client(&log);
    // The first encoding leaves out its order and scope and gets the defaults, 0 and all frame
    // contents. The second has to state order 1, because the same pair without it is refused
    // below. An empty AES settings list is enough to select CTR; with no such list the mode stays
    // unset.
    ASSERT_TRUE(ParseEncodings(
        List(webm::kContentEncodings,
             {List(webm::kContentEncoding, {UInt(webm::kContentEncodingType, 1), Encryption("k1")}),
              List(webm::kContentEncoding,
                   {UInt(webm::kContentEncodingOrder, 1), UInt(webm::kContentEncodingType, 1),
                    Encryption("k2", false)})}),
        &client));
    ASSERT_EQ(client.content_encodings().size(), 2u);
    const WebmContentEncoding& first = *client.content_encodings()[0];
    EXPECT_EQ(first.order, 0);
    EXPECT_EQ(first.scope, WebmContentEncoding::kScopeAllFrameContents);
    EXPECT_EQ(first.encryption_algorithm, WebmContentEncoding::kAes);
    EXPECT_EQ(first.cipher_mode, WebmContentEncoding::kCipherModeCtr);
    EXPECT_EQ(first.key_id, "k1");
    EXPECT_EQ(client.content_encodings()[1]->cipher_mode, WebmContentEncoding::kCipherModeUnset);
    EXPECT_TRUE(client.parsed());
  }
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each row is well-formed EBML, so the refusal comes from the client's own rules: distinct
  // orders, encryption as the type, a ContentEncryption to go with it, at least one encoding and
  // at most one key id.
  const Case refused[] = {
      {"second without order",
       List(webm::kContentEncodings,
            {List(webm::kContentEncoding, {UInt(webm::kContentEncodingType, 1), Encryption("a")}),
             List(webm::kContentEncoding, {UInt(webm::kContentEncodingType, 1), Encryption("b")})})},
      {"compression", List(webm::kContentEncodings,
                           {List(webm::kContentEncoding,
                                 {UInt(webm::kContentEncodingType, 0),
                                  List(webm::kContentCompression, {UInt(0x4254, 0)})})})},
      {"type unset", List(webm::kContentEncodings, {List(webm::kContentEncoding, {})})},
      {"encryption missing", List(webm::kContentEncodings,
                                  {List(webm::kContentEncoding,
                                        {UInt(webm::kContentEncodingType, 1)})})},
      {"empty", List(webm::kContentEncodings, {})},
      {"two key ids",
       List(webm::kContentEncodings,
            {List(webm::kContentEncoding,
                  {UInt(webm::kContentEncodingType, 1),
                   List(webm::kContentEncryption, {String(webm::kContentEncKeyId, "a"),
                                                   String(webm::kContentEncKeyId, "b")})})})},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // A fresh client for each row, so encodings collected from one list cannot influence the next.
    WebmContentEncodingsClient client(&log);
    EXPECT_FALSE(ParseEncodings(c.bytes, &client));
  }
}

}  // namespace
}  // namespace media
