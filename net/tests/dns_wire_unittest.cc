/*
 * Checks the DNS wire format in both directions: names between dotted and length-prefixed form,
 * records read from a message, queries built and parsed, and the options of an OPT record. Wire
 * bytes are written as literals with the s suffix, which keeps the zero bytes where a plain C
 * string would end. RawMessage puts such bytes behind an empty header for the reader, and
 * LogCapture reveals why a name was refused, which the return value does not tell. One test lets
 * dnspython decode a built query, as a judge independent of this library.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <json/json.h>

#include "base/logging.h"
#include "net/base/big_endian.h"
#include "net/dns/dns_names.h"
#include "net/dns/opt_record_data.h"
#include "net/dns/query_message.h"
#include "net/dns/record_reader.h"
#include "net/tests/test_util.h"

namespace net::dns {
namespace {

using namespace std::string_literals;

// Collects the verbose log lines written while it lives.
class LogCapture {
 public:
  // The handler is global and holds `this`, so the object must not move, and two captures must not
  // overlap.
  LogCapture() : old_level_(base::GetMinLogLevel()) {
    base::SetMinLogLevel(base::LOG_VERBOSE);
    base::SetLogMessageHandler([this](base::LogSeverity, const char*, int, std::string_view message) {
      lines_.emplace_back(message);
      return true;
    });
  }
  // The handler goes first, since it writes to `lines_`. It is cleared, not put back to an earlier
  // one; only the level is restored.
  ~LogCapture() {
    base::SetLogMessageHandler({});
    base::SetMinLogLevel(old_level_);
  }
  std::string text() const {
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all;
  }

 private:
  base::LogSeverity old_level_;
  std::vector<std::string> lines_;
};

// Does not check the length, so that tests can build bad labels: Label(64) starts with 0x40, which
// is no longer a plain label length.
std::string Label(size_t length) { return std::string(1, static_cast<char>(length)) + std::string(length, 'a'); }

// With require_complete the closing zero byte must be there. Without it the name may stop between
// two labels, but still not inside one: "\3ww" promises 3 bytes and has 2. The lone zero byte is
// the root and gives an empty string, which differs from nullopt.
TEST(WireNameToDottedTest, ConvertsAndRefuses) {
  const struct {
    std::string wire;
    bool require_complete;
    std::optional<std::string> dotted;
  } cases[] = {
      {"\3www\7example\3com\0"s, true, "www.example.com"},
      {"\0"s, true, ""},
      {Label(63) + "\0"s, true, std::string(63, 'a')},
      {Label(64) + "\0"s, true, std::nullopt},
      {"\3www\7example"s, true, std::nullopt},
      {"\3www\7example"s, false, "www.example"},
      {"\3www\300\14"s, true, std::nullopt},  // pointers have no place here
      {"\3ww"s, false, std::nullopt},         // truncated label
      // 4 labels of 63 bytes make 256 wire bytes with their length bytes.
      {Label(63) + Label(63) + Label(63) + Label(62) + "\0"s, true, std::string(63, 'a') + "." + std::string(63, 'a') + "." + std::string(63, 'a') + "." + std::string(62, 'a')},
      {Label(63) + Label(63) + Label(63) + Label(63) + "\0"s, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WireNameToDotted(AsBytes(c.wire), c.require_complete), c.dotted) << testing::PrintToString(c.wire);
  }
}

// A trailing dot changes nothing in the wire form. The empty string converts to the root name, yet
// IsValidDnsDomain refuses it, so the two functions do not accept the same input. Underscores pass
// and spaces do not.
TEST(DottedNameToWireTest, Converts) {
  EXPECT_EQ(DottedNameToWire("www.example.com."), "\3www\7example\3com\0"s);
  EXPECT_EQ(DottedNameToWire(""), "\0"s);
  EXPECT_FALSE(DottedNameToWire("a..b"));
  EXPECT_FALSE(DottedNameToWire(std::string(64, 'a')));
  EXPECT_TRUE(IsValidDnsDomain("_sip._tcp.example.com"));
  EXPECT_FALSE(IsValidDnsDomain(""));
  EXPECT_FALSE(IsValidDnsDomain("bad name.example"));
}

// A message with `tail` after a 12-byte header.
struct RawMessage {
  // The tail starts at offset 12, which a compression pointer writes as \300\14 (octal 14 is 12).
  explicit RawMessage(std::string tail) : bytes(std::string(12, '\0') + tail) {}
  // The reader points into `bytes`, so the message must outlive it and stay unchanged. Zero
  // records are enough for tests that only read names.
  RecordReader reader(size_t records = 0) const {
    return RecordReader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 12, records);
  }
  const uint8_t* at(size_t offset) const { return reinterpret_cast<const uint8_t*>(bytes.data()) + offset; }
  std::string bytes;
};

// The result is the space the name takes where it stands, not the length of what it expands to:
// "www" with its length byte takes 4 bytes and the pointer 2, so 6 for a name of 15 characters.
// The caller needs this to step to the next field.
TEST(RecordReaderTest, ReadsCompressedNames) {
  // offset 12: "example.com", offset 25: "www" + pointer to 12, offset 31: pointer to 25.
  RawMessage message("\7example\3com\0\3www\300\14\300\31"s);
  RecordReader reader = message.reader();
  std::string name;
  EXPECT_EQ(reader.ReadWireName(message.at(12), &name), 13u);
  EXPECT_EQ(name, "example.com");
  EXPECT_EQ(reader.ReadWireName(message.at(25), &name), 6u);
  EXPECT_EQ(name, "www.example.com");
  // A name that starts with a pointer occupies 2 bytes, whatever it points to.
  EXPECT_EQ(reader.ReadWireName(message.at(31), &name), 2u);
  EXPECT_EQ(name, "www.example.com");
  // Without an output string the name is only measured.
  EXPECT_EQ(reader.ReadWireName(message.at(31), nullptr), 2u);
  // At the end of the message there is nothing to read.
  EXPECT_EQ(reader.ReadWireName(message.at(message.bytes.size()), &name), 0u);
}

// Each of these names gives 0, so the reason is taken from the log. The top two bits of a length
// byte choose its kind: \300 is a pointer, \100 and \200 are unhandled. In the second row the
// label at 12 is followed by a pointer at 16 back to 12, a loop that reads "abc" on every round.
TEST(RecordReaderTest, RefusesBrokenNamesWithTheirReason) {
  const struct {
    std::string tail;
    const char* reason;
  } cases[] = {
      {"\300\14"s, "label pointer loop"},               // points at itself
      {"\3abc\300\14"s, "label pointer loop"},          // a longer loop through a label
      {"\300"s, "truncated label pointer"},
      {"\300\377"s, "pointer outside the message"},
      {"\3abc"s, "truncated label"},                    // the last label ends at the message end
      {"\100abc\0"s, "unhandled label type"},
      {"\200abc\0"s, "unhandled label type"},
      {Label(63) + Label(63) + Label(63) + Label(63) + "\0"s, "name too long"},
  };
  for (const auto& c : cases) {
    RawMessage message(c.tail);
    // Must be alive before the read, or the reason is not captured.
    LogCapture log;
    std::string name;
    EXPECT_EQ(message.reader().ReadWireName(message.at(12), &name), 0u) << c.reason;
    EXPECT_NE(log.text().find(c.reason), std::string::npos) << c.reason << " / " << log.text();
  }
}

// Bad message data gives 0, but misuse by the caller ends the process. The position just past the
// last byte is still allowed, as the compressed-name test shows; here it is one further.
TEST(RecordReaderDeathTest, UnusableReaderOrOutsidePositionEndsTheProcess) {
  WireRecord record;
  EXPECT_DEATH(RecordReader().ReadNextRecord(&record), "unusable record reader");
  RawMessage message("\1a\0"s);
  EXPECT_DEATH(message.reader().ReadWireName(message.at(0) + message.bytes.size() + 1, nullptr),
               "position outside the message");
}

TEST(RecordReaderTest, SelfPointingFixtureEndsWithLoopReason) {
  dns::ResponseMessage response = test::ResponseFromBytes(test::ReadFixture("self_pointer.bin"));
  auto query = test::MakeQuery("example.com", 1);
  // Header and question are sound, so this succeeds and the loop is met only in the record that
  // follows.
  ASSERT_TRUE(response.InitParse(response.buffer_size(), *query));
  RecordReader reader = response.Parser();
  const uint8_t* before = reader.position();
  LogCapture log;
  WireRecord record;
  EXPECT_FALSE(reader.ReadNextRecord(&record));
  // A refused record moves neither the position nor the count.
  EXPECT_EQ(reader.position(), before);
  EXPECT_EQ(reader.records_read(), 0u);
  EXPECT_NE(log.text().find("label pointer loop"), std::string::npos) << log.text();
}

TEST(RecordReaderTest, ReadsRecordsUpToTheCount) {
  // Two A records for "a", the second compressed; the count says one.
  RawMessage message("\1a\0\0\1\0\1\0\0\0\x3c\0\4\300\0\2\1\300\14\0\1\0\1\0\0\0\x3c\0\4\300\0\2\2"s);
  // Made for two records, so the third read is refused. The second record's name is a pointer to
  // offset 12 and reads as "a" again.
  RecordReader reader = message.reader(2);
  WireRecord first, second, third;
  ASSERT_TRUE(reader.ReadNextRecord(&first));
  EXPECT_EQ(first.name, "a");
  EXPECT_EQ(first.type, 1);
  EXPECT_EQ(first.klass, 1);
  EXPECT_EQ(first.ttl, 60u);
  EXPECT_EQ(first.data, "\300\0\2\1"s);
  ASSERT_TRUE(reader.ReadNextRecord(&second));
  EXPECT_EQ(second.name, "a");
  EXPECT_EQ(second.data, "\300\0\2\2"s);
  EXPECT_FALSE(reader.ReadNextRecord(&third));

  // A data length past the end of the message is refused.
  RawMessage truncated("\1a\0\0\1\0\1\0\0\0\x3c\0\5\300\0\2\1"s);
  // The data length says 5 and only 4 bytes follow. Name, type, class and TTL were readable, yet
  // the position must be back at the start of the record.
  RecordReader short_reader = truncated.reader(1);
  EXPECT_FALSE(short_reader.ReadNextRecord(&third));
  EXPECT_EQ(short_reader.position(), truncated.at(12));
}

// `data` is a view, and after SetOwnedData it looks into the record's own `owned_data`. Copying
// and moving must point it at the new object's string; a plain member copy would leave it looking
// into the source and dangling once that is gone.
TEST(WireRecordTest, CopiesKeepTheirOwnData) {
  WireRecord owner;
  owner.name = "a";
  owner.SetOwnedData("\1\2\3\4"s);
  WireRecord copy = owner;
  EXPECT_EQ(copy.data, owner.data);
  EXPECT_EQ(copy.data.data(), copy.owned_data.data());
  EXPECT_NE(copy.data.data(), owner.data.data());
  WireRecord moved = std::move(copy);
  EXPECT_EQ(moved.data.data(), moved.owned_data.data());
  EXPECT_EQ(moved.data, "\1\2\3\4"s);

  // A record that views a message keeps viewing it.
  std::string message = "\5\6"s;
  WireRecord view;
  view.data = message;
  WireRecord view_copy = view;
  // Nothing is owned here, so the copy shares the pointer and the message has to outlive both
  // records.
  EXPECT_EQ(view_copy.data.data(), message.data());
}

TEST(QueryMessageTest, BuildsPlainQuery) {
  auto query = test::MakeQuery("example.com", 28, 0xBEEF);
  // The id, flags with only recursion desired (0x0100), one question and three zero counts, then
  // the name, type 28 (0x1c) and class 1.
  EXPECT_EQ(AsText(query->bytes()), "\xBE\xEF\1\0\0\1\0\0\0\0\0\0\7example\3com\0\0\x1c\0\1"s);
  EXPECT_EQ(query->id(), 0xBEEF);
  EXPECT_EQ(query->qtype(), 28);
  EXPECT_EQ(AsText(query->qname()), "\7example\3com\0"s);
  // 13 bytes of name plus 2 each for type and class.
  EXPECT_EQ(query->question_size(), 17u);
}

// The padding fills the message up to the next multiple of 128, whatever the length of the name.
// The two labels of 63 bytes push the last query past one block, to 256 bytes.
TEST(QueryMessageTest, PaddedQueriesAreBlocksOf128Bytes) {
  for (std::string name : std::vector<std::string>{"a", "example.com", std::string(60, 'x') + ".example", std::string(63, 'y') + "." +
                                                                                 std::string(63, 'z') + ".example"}) {
    auto wire = DottedNameToWire(name);
    QueryMessage query(1, AsBytes(*wire), 1, nullptr, /*padding=*/true);
    EXPECT_EQ(query.bytes().size() % 128, 0u) << name;
    EXPECT_EQ(ReadU16At(query.bytes().data() + 10), 1) << "one additional record";
  }
  // Existing EDNS options are kept before the padding.
  OptRecordData opt;
  opt.AddOption(std::make_unique<UnknownOption>(10, "cookie12"));
  auto wire = DottedNameToWire("example.com");
  QueryMessage query(1, AsBytes(*wire), 1, &opt, true);
  // Header 12, question 17, OPT header 11 and cookie option 12 make 52 bytes; the padding option
  // adds 4 for its own header and 72 zeros.
  EXPECT_EQ(query.bytes().size(), 128u);
  EXPECT_EQ(AsText(query.bytes().subspan(12 + 17 + 11, 12)), "\0\x0a\0\x08" "cookie12"s);
  // Without padding the OPT record is appended as given.
  QueryMessage unpadded(1, AsBytes(*wire), 1, &opt, false);
  EXPECT_EQ(unpadded.bytes().size(), 12 + 17 + 11 + 12u);
  // Root name, type 41 (0x29), payload size 4096 (0x1000), four zero bytes and a data length of
  // 12, the cookie option alone.
  EXPECT_EQ(AsText(unpadded.bytes().subspan(12 + 17, 11)), "\0\0\x29\x10\0\0\0\0\0\0\x0c"s);
}

// Our padded query, read back by dnspython.
TEST(QueryMessageTest, PaddedQueryDecodesInDnspython) {
  auto wire = DottedNameToWire("www.example.com");
  QueryMessage query(0x4242, AsBytes(*wire), 65, nullptr, /*padding=*/true);
  std::string path = testing::TempDir() + "padded_query.bin";
  {
    // Binary mode and a file carry the zero bytes unchanged, which a command argument could not.
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    std::fwrite(query.bytes().data(), 1, query.bytes().size(), out);
    std::fclose(out);
  }
  const std::string script =
      "import json, sys, dns.message\n"
      "wire = open(sys.argv[1], 'rb').read()\n"
      "m = dns.message.from_wire(wire)\n"
      "additional = int.from_bytes(wire[10:12], 'big')\n"
      "print(json.dumps({'id': m.id, 'rd': bool(m.flags & 0x100), 'q': m.question[0].to_text(),\n"
      "  'edns': m.edns, 'payload': m.payload, 'additional': additional,\n"
      "  'extra': sum(len(r) for r in m.additional),\n"
      "  'options': [[int(o.otype), len(o.to_wire())] for o in m.options]}))\n";
  std::string script_path = testing::TempDir() + "decode_query.py";
  {
    FILE* out = std::fopen(script_path.c_str(), "w");
    ASSERT_TRUE(out);
    std::fputs(script.c_str(), out);
    std::fclose(out);
  }
  std::string command = test::Python() + " " + script_path + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string output;
  char chunk[512];
  while (size_t n = std::fread(chunk, 1, sizeof(chunk), pipe)) output.append(chunk, n);
  // A missing dnspython or an exception while decoding gives a nonzero exit status and stops the
  // test before the JSON is read.
  ASSERT_EQ(pclose(pipe), 0) << output;
  Json::Value decoded;
  ASSERT_TRUE(Json::Reader().parse(output, decoded)) << output;
  EXPECT_EQ(query.bytes().size() % 128, 0u);
  EXPECT_EQ(decoded["id"].asInt(), 0x4242);
  EXPECT_TRUE(decoded["rd"].asBool());
  EXPECT_EQ(decoded["q"].asString(), "www.example.com. IN HTTPS");
  // Exactly one OPT record (dnspython takes it out of the additional section) and nothing else.
  EXPECT_EQ(decoded["additional"].asInt(), 1);
  EXPECT_EQ(decoded["extra"].asInt(), 0);
  EXPECT_EQ(decoded["edns"].asInt(), 0);
  EXPECT_EQ(decoded["payload"].asInt(), 4096);
  ASSERT_EQ(decoded["options"].size(), 1u);
  EXPECT_EQ(decoded["options"][0][0].asInt(), 12);
  // Header 12, question 21, OPT header 11 and option header 4 make 48, so 80 bytes of padding
  // complete the block.
  EXPECT_EQ(12 + 21 + 11 + 4 + decoded["options"][0][1].asUInt(), 128u);
}

TEST(QueryMessageTest, ParsesReceivedQueries) {
  auto built = test::MakeQuery("example.com", 1, 7);
  // `valid` is the number of received bytes, which may be less than the buffer holds.
  // question_size() is asked only after a successful parse.
  auto parse = [](std::string bytes, size_t valid) {
    auto buffer = SharedBuffer::Create(static_cast<int32_t>(bytes.size()));
    std::memcpy(buffer->data(), bytes.data(), bytes.size());
    QueryMessage query(buffer);
    bool ok = query.Parse(valid);
    return std::make_pair(ok, ok ? query.question_size() : 0);
  };
  std::string good(AsText(built->bytes()));
  EXPECT_EQ(parse(good, good.size()), std::make_pair(true, size_t{17}));
  // One byte less than a header.
  EXPECT_FALSE(parse(good, 11).first);
  EXPECT_FALSE(parse(good, good.size() - 1).first);  // class cut short
  std::string response = good;
  // The top bit of byte 2 marks a response, which is not accepted as a query.
  response[2] |= '\x80';
  EXPECT_FALSE(parse(response, response.size()).first);
  std::string two_questions = good;
  // Low byte of the question count; exactly one question is accepted.
  two_questions[5] = 2;
  EXPECT_FALSE(parse(two_questions, two_questions.size()).first);
  std::string chaos_class = good;
  // The query ends with its class, so the last byte turns class 1 (IN) into 3 (CHAOS).
  chaos_class.back() = 3;
  EXPECT_FALSE(parse(chaos_class, chaos_class.size()).first);
}

// The value replaces the whole field, including the recursion-desired bit that a new query
// carries.
TEST(QueryMessageTest, SetFlagsStoresTheValueAsIs) {
  auto query = test::MakeQuery("example.com", 1);
  query->set_flags(0);
  EXPECT_EQ(ReadU16At(query->bytes().data() + 2), 0);
  query->Release();
  EXPECT_FALSE(query->buffer());
}

// No data is a valid record without options, not an error. Options with the same code come back in
// message order, here "ab" and "c", even with another option between them.
TEST(OptRecordDataTest, ParsesOptions) {
  auto empty = OptRecordData::Create({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->options().empty());
  EXPECT_TRUE(empty->raw_data().empty());

  std::string data = "\0\x0a\0\2ab\0\x0f\0\5\0\6abc\0\x0a\0\1c\0\x0c\0\2\0\0"s;
  auto opt = OptRecordData::Create(AsBytes(data));
  ASSERT_TRUE(opt);
  EXPECT_EQ(opt->raw_data(), data);
  auto cookies = opt->GetOptions(10);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0]->data(), "ab");
  EXPECT_EQ(cookies[1]->data(), "c");
  auto errors = opt->GetExtendedErrors();
  ASSERT_EQ(errors.size(), 1u);
  // The 5 data bytes are a two-byte code, 6, and the text "abc".
  EXPECT_EQ(errors[0]->info_code(), 6);
  EXPECT_EQ(errors[0]->extra_text(), "abc");
  ASSERT_EQ(opt->GetOptions(12).size(), 1u);
  EXPECT_EQ(opt->GetOptions(12)[0]->data(), "\0\0"s);
}

// One malformed option makes Create() refuse the whole record.
TEST(OptRecordDataTest, RefusesMalformedOptions) {
  for (std::string data : {"\0\x0a\0\3ab"s,            // length past the end
                           "\0\x0a\0"s,                // truncated header
                           "\0\x0f\0\1\0"s,            // extended error of one byte
                           "\0\x0f\0\4\0\6\xff\xfe"s}) {  // extended error text not UTF-8
    EXPECT_FALSE(OptRecordData::Create(AsBytes(data))) << testing::PrintToString(data);
  }
  // Two bytes are the shortest valid extended error: a code and an empty text.
  auto two_bytes = OptRecordData::Create(AsBytes("\0\x0f\0\2\0\x12"s));
  ASSERT_TRUE(two_bytes);
  EXPECT_EQ(two_bytes->GetExtendedErrors()[0]->info_code(), 0x12);
  EXPECT_EQ(two_bytes->GetExtendedErrors()[0]->extra_text(), "");
}

// raw_data() grows with each option in the order added: code, length, data. The padding of 3 takes
// 7 bytes; the extended error has length 5, 2 for its code and 3 for the text.
TEST(OptRecordDataTest, AddsOptions) {
  OptRecordData opt;
  opt.AddOption(std::make_unique<PaddingOption>(3));
  EXPECT_EQ(opt.raw_data(), "\0\x0c\0\3\0\0\0"s);
  ExtendedErrorOption error(6, "abc");
  EXPECT_EQ(error.data(), "\0\6abc"s);
  opt.AddOption(std::make_unique<ExtendedErrorOption>(6, "abc"));
  EXPECT_EQ(opt.raw_data(), "\0\x0c\0\3\0\0\0\0\x0f\0\5\0\6abc"s);
  // The copy must compare equal and still find its extended error by type, not merely carry the
  // same bytes.
  OptRecordData copy = opt;
  EXPECT_TRUE(copy.IsEqual(opt));
  EXPECT_EQ(copy.GetExtendedErrors().size(), 1u);
}

}  // namespace
}  // namespace net::dns
