/*
 * Tests reading DNS response messages from raw bytes and building them from records. The parsing
 * tests load fixture or handmade bytes into a message, call InitParse() with the query or
 * InitParseWithoutQuery(), and then read the header fields, the questions and the records. The
 * building test goes the other way through the constructor and reads an address back with the same
 * record reader. On failure a message must not pass for a usable one: it reports itself invalid or
 * has no buffer.
 */
#include "net/dns/response_message.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fuzz/corpus_files.h"
#include "fuzz/net/dns_response_input.h"
#include "net/base/big_endian.h"
#include "net/dns/query_message.h"
#include "net/dns/record_data.h"
#include "net/tests/test_util.h"

namespace net::dns {
namespace {

using namespace std::string_literals;

// Six 16-bit fields make the 12-byte header. The counts are written as given and need not match
// what follows, which the tests use for malformed messages.
std::string Header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an = 0, uint16_t ns = 0, uint16_t ar = 0) {
  std::string out;
  for (uint16_t v : {id, flags, qd, an, ns, ar}) AppendU16(&out, v);
  return out;
}

TEST(ResponseMessageTest, ParsesFixtureAgainstItsQuery) {
  std::string bytes = test::ReadFixture("cname_chain.bin");
  ResponseMessage response = test::ResponseFromBytes(bytes);
  auto query = test::MakeQuery("example.com", 1);
  ASSERT_TRUE(response.InitParse(bytes.size(), *query));
  EXPECT_EQ(response.GetDottedName(), "example.com");
  EXPECT_EQ(response.qtypes(), std::vector<uint16_t>{1});
  EXPECT_EQ(response.answer_count(), 3u);
  EXPECT_EQ(response.rcode(), 0);
  RecordReader reader = response.Parser();
  EXPECT_EQ(reader.record_count(), 3u);
  // The reader advances with each record, so three calls use up the three answers and a fourth has
  // nothing left to parse.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ParsedRecord::Create(&reader, base::Time())) << i;
  EXPECT_FALSE(ParsedRecord::Create(&reader, base::Time()));
}

// The unmodified bytes parse in the test above, so each refusal here is due to the one thing that
// was changed.
TEST(ResponseMessageTest, RefusesResponsesThatDoNotAnswerTheQuery) {
  const std::string bytes = test::ReadFixture("cname_chain.bin");
  auto query = test::MakeQuery("example.com", 1);
  auto check = [&](std::string modified, size_t count, const char* what) {
    ResponseMessage response = test::ResponseFromBytes(modified);
    EXPECT_FALSE(response.InitParse(count, *query)) << what;
  };
  // The question takes 17 bytes: 13 for the encoded "example.com" and 4 for type and class. 12 +
  // 16 is thus one byte short.
  check(bytes, 12 + 16, "shorter than header and question");
  std::string other_id = bytes;
  // Byte 1 is the low half of the identifier, byte 2 starts the flags with the response bit on
  // top, and byte 5 is the low half of the question count.
  other_id[1] ^= 1;
  check(other_id, bytes.size(), "identifier");
  std::string no_response_bit = bytes;
  no_response_bit[2] &= 0x7f;
  check(no_response_bit, bytes.size(), "response bit");
  std::string upper = bytes;
  // Offset 12 holds the length of the first label and 13 its first letter. DNS names ignore case,
  // yet the question must repeat the query's bytes exactly.
  upper[13] = 'E';  // "Example.com"
  check(upper, bytes.size(), "question in other letter case");
  std::string two_questions = bytes;
  two_questions[5] = 2;
  check(two_questions, bytes.size(), "two questions");
  // A byte count past the buffer fails even though the header is right.
  ResponseMessage response = test::ResponseFromBytes(bytes);
  EXPECT_FALSE(response.InitParse(bytes.size() + 1, *query));
  EXPECT_FALSE(response.IsValid());
  // The name matches but the type does not: the response is for type 1 (A) and the query asks for
  // 28 (AAAA).
  EXPECT_FALSE(ResponseMessage(test::ResponseFromBytes(bytes)).InitParse(bytes.size(), *test::MakeQuery("example.com", 28)));
}

TEST(ResponseMessageTest, ParsesWithoutQuery) {
  ResponseMessage header_only = test::ResponseFromBytes(Header(0, 0x8000, 0));
  ASSERT_TRUE(header_only.InitParseWithoutQuery(12));
  EXPECT_EQ(header_only.question_count(), 0u);
  EXPECT_EQ(header_only.Parser().record_count(), 0u);

  // The second name is "b" followed by a compression pointer, \300\14, to offset 12, where "a"
  // begins, so it reads "b.a". The s suffix is needed because the bytes contain zeros, at which a
  // plain literal would end.
  std::string two = Header(9, 0x8400, 2) + "\1a\0\0\1\0\1"s + "\1b\300\14\0\x1c\0\1"s;
  ResponseMessage response = test::ResponseFromBytes(two);
  ASSERT_TRUE(response.InitParseWithoutQuery(two.size()));
  EXPECT_EQ(response.dotted_qnames(), (std::vector<std::string>{"a", "b.a"}));
  EXPECT_EQ(response.qtypes(), (std::vector<uint16_t>{1, 28}));
  // With no records present, the record reader starts at the very end of the message, just past
  // both questions.
  EXPECT_EQ(response.Parser().position(), response.buffer()->data() + two.size());
  EXPECT_EQ(response.flags(), 0x8400);

  // A question without its 4 bytes of type and class, a query, or fewer than 12 bytes fail.
  std::string truncated = Header(9, 0x8000, 1) + "\1a\0\0\1\0"s;
  // The question needs 7 bytes, 3 for the name and 4 for type and class, but has 6. The name
  // itself was readable, yet it must not remain after the failure.
  ResponseMessage bad = test::ResponseFromBytes(truncated);
  EXPECT_FALSE(bad.InitParseWithoutQuery(truncated.size()));
  EXPECT_FALSE(bad.IsValid());
  EXPECT_TRUE(bad.dotted_qnames().empty());
  // A question count the message cannot hold.
  std::string many = Header(9, 0x8000, 0xFFFF) + "\1a\0\0\1\0\1"s;
  EXPECT_FALSE(test::ResponseFromBytes(many).InitParseWithoutQuery(many.size()));
  EXPECT_FALSE(test::ResponseFromBytes(Header(0, 0, 0)).InitParseWithoutQuery(12));
  EXPECT_FALSE(test::ResponseFromBytes(Header(0, 0x8000, 0)).InitParseWithoutQuery(11));
}

TEST(ResponseMessageTest, SplitsFlagsAndResponseCode) {
  std::string bytes = test::ReadFixture("nxdomain_soa.bin");
  ResponseMessage response = test::ResponseFromBytes(bytes);
  ASSERT_TRUE(response.InitParse(bytes.size(), *test::MakeQuery("missing.example.com", 1)));
  // The response code shares a 16-bit header word with the flags. It is returned separately as 3
  // (no such domain), and its four bits are cleared from flags().
  EXPECT_EQ(response.rcode(), 3);
  EXPECT_EQ(response.flags() & 0xF, 0);
  EXPECT_EQ(response.flags() & 0x8000, 0x8000);
  EXPECT_EQ(response.authority_count(), 1u);
}

WireRecord Record(std::string name, uint16_t type, std::string data, uint32_t ttl = 60) {
  WireRecord record;
  record.name = std::move(name);
  record.type = type;
  record.klass = 1;
  record.ttl = ttl;
  // The record takes over the data, so it stays valid after the argument is gone.
  record.SetOwnedData(std::move(data));
  return record;
}

TEST(ResponseMessageTest, BuildsFromRecords) {
  auto query = test::MakeQuery("example.com", 1, 77);
  // The identifier must equal the query's 77; 78 is refused below. The authority data is no real
  // SOA and still passes, whereas an A record with 3 bytes instead of 4 does not.
  ResponseMessage built(77, /*is_authoritative=*/true, {Record("example.com", 1, "\300\0\2\1"s)},
                        {Record("example.com", 6, "soa-ish"s)}, {}, query.get(), /*rcode=*/0);
  ASSERT_TRUE(built.IsValid());
  EXPECT_EQ(built.id(), 77);
  // 0x8400 is the response bit 0x8000 plus the authoritative bit 0x0400.
  EXPECT_EQ(built.flags(), 0x8400);
  EXPECT_EQ(built.answer_count(), 1u);
  EXPECT_EQ(built.authority_count(), 1u);
  EXPECT_EQ(built.GetDottedName(), "example.com");
  RecordReader reader = built.Parser();
  auto record = ParsedRecord::Create(&reader, base::Time());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->rdata<ARecordData>()->address(), IPAddress(192, 0, 2, 1));

  // Without a query there is no identifier to compare with, and the message has no question
  // section.
  ResponseMessage without_query(5, false, {Record("a.local", 1, "\1\2\3\4"s)}, {}, {}, nullptr, 3);
  ASSERT_TRUE(without_query.IsValid());
  EXPECT_EQ(without_query.rcode(), 3);
  EXPECT_EQ(without_query.question_count(), 0u);

  // Refused builds leave an empty message.
  EXPECT_FALSE(ResponseMessage(78, false, {}, {}, {}, query.get()).buffer());
  EXPECT_FALSE(ResponseMessage(77, false, {Record("example.com", 1, "\1\2\3"s)}, {}, {}, query.get()).buffer());
  EXPECT_FALSE(ResponseMessage(77, false, {Record("bad name", 1, "\1\2\3\4"s)}, {}, {}, query.get()).buffer());
  // This one is refused even with validation off: an empty label cannot be encoded, since a zero
  // length byte ends the name.
  EXPECT_FALSE(ResponseMessage(77, false, {Record("a..b", 1, "\1\2\3\4"s)}, {}, {}, query.get(), 0, false, false).buffer());
  // Without validation the malformed record is written as it is.
  EXPECT_TRUE(ResponseMessage(77, false, {Record("bad name", 1, "\1\2\3"s)}, {}, {}, query.get(), 0, false, false).IsValid());
}

// Every file of $BRONTILE_DNS_RESPONSE_CORPUS, a DNS message, through the fuzzer's readers.
TEST(ResponseMessageTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_DNS_RESPONSE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_DNS_RESPONSE_CORPUS is not set";
  // A directory that yields no files fails the test, so a wrong path does not pass unnoticed.
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, fuzz::FeedDnsResponse), 0u);
}

}  // namespace
}  // namespace net::dns
