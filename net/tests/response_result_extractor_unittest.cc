/*
 * Runs DNS responses through parsing and extraction and checks the records or the error that come
 * out. The bytes come from fixture files or are assembled by hand in wire format. The message must
 * first be parsed with InitParse against a query for the same question; an extractor built over it
 * is then asked for a query type, name and port. The two clocks stand still, so an expiration can
 * be compared exactly as clock plus TTL.
 */
#include "net/dns/response_result_extractor.h"

#include <gtest/gtest.h>

#include "base/metrics/histogram.h"
#include "net/base/big_endian.h"
#include "net/base/net_errors.h"
#include "net/dns/query_message.h"
#include "net/tests/test_util.h"

namespace net::dns {
namespace {

using namespace std::string_literals;

constexpr base::Time kNow = base::Time::FromUnixMicros(1'700'000'000'000'000);
constexpr base::TimeTicks kTicks = base::TimeTicks::FromInternalValue(5'000'000);
constexpr base::TimeDelta kSecond = base::Seconds(1);

class ExtractorTest : public testing::Test {
 protected:
  ExtractorTest() {
    clock_.now = kNow;
    ticks_.ticks = kTicks;
  }

  // Parses a fixture against the query for `name` and `qtype`, then extracts `query_type`.
  ExtractionOutcome Extract(const std::string& fixture, const std::string& name, uint16_t qtype,
                            DnsQueryType query_type, uint16_t port = 443,
                            ResponseResultExtractor::RandomSource random = nullptr) {
    response_ = test::ResponseFromBytes(test::ReadFixture(fixture));
    auto query = test::MakeQuery(name, qtype);
    // ASSERT_TRUE cannot be used in a method that returns a value, so a failed parse is recorded
    // with the fixture's name and the extraction still runs.
    EXPECT_TRUE(response_.InitParse(response_.buffer_size(), *query)) << fixture;
    ResponseResultExtractor extractor(response_, clock_, ticks_);
    if (random) extractor.set_random_source(std::move(random));
    return extractor.ExtractResults(query_type, name, port);
  }

  // The records of `kind`, in order.
  template <typename T>
  static std::vector<const T*> Of(const ExtractionOutcome& outcome) {
    // The pointers are borrowed from outcome.records, so the outcome has to outlive the returned
    // vector.
    std::vector<const T*> found;
    for (const auto& record : outcome.records) {
      if (const auto* typed = dynamic_cast<const T*>(record.get())) found.push_back(typed);
    }
    return found;
  }

  test::FixedClock clock_;
  test::FixedTickClock ticks_;
  ResponseMessage response_;
};

TEST_F(ExtractorTest, FollowsCnameChain) {
  ExtractionOutcome outcome = Extract("cname_chain.bin", "example.com", 1, DnsQueryType::kA);
  ASSERT_TRUE(outcome.ok()) << static_cast<int>(outcome.error);
  auto aliases = Of<ResolvedAliasRecord>(outcome);
  auto data = Of<ResolvedDataRecord>(outcome);
  ASSERT_EQ(aliases.size(), 2u);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(outcome.records.size(), 3u);
  // Collecting the aliases by owner name keeps the check independent of the order in which the
  // records come out.
  std::map<std::string, std::string> chain;
  for (const auto* alias : aliases) chain[alias->domain_name()] = alias->alias_target();
  EXPECT_EQ(chain, (std::map<std::string, std::string>{{"example.com", "a.example.net"},
                                                       {"a.example.net", "b.example.org"}}));
  EXPECT_EQ(data[0]->domain_name(), "b.example.org");
  EXPECT_EQ(data[0]->ip_endpoints(), std::vector<IPEndpoint>{IPEndpoint(IPAddress(192, 0, 2, 1), 0)});
  EXPECT_EQ(data[0]->expiration(), kTicks + kSecond * 300);
  EXPECT_EQ(data[0]->timed_expiration(), kNow + kSecond * 300);
  for (const auto* alias : aliases) {
    // Both aliases keep the TTL of their own record, 100 s and 200 s, and the data keeps 300 s; no
    // minimum is taken over the chain.
    int64_t ttl = alias->domain_name() == "example.com" ? 100 : 200;
    EXPECT_EQ(alias->expiration(), kTicks + kSecond * ttl);
    EXPECT_EQ(alias->query_type(), DnsQueryType::kA);
  }
}

TEST_F(ExtractorTest, RefusesBrokenAliasChains) {
  EXPECT_EQ(Extract("cname_extra.bin", "example.com", 1, DnsQueryType::kA).error, ExtractionError::kBadAliasChain);
  EXPECT_EQ(Extract("cname_loop.bin", "a.example", 1, DnsQueryType::kA).error, ExtractionError::kBadAliasChain);
  // The self-pointing owner name cannot be read at all.
  EXPECT_EQ(Extract("self_pointer.bin", "example.com", 1, DnsQueryType::kA).error, ExtractionError::kMalformedRecord);
}

TEST_F(ExtractorTest, AliasesOnlyWhenTheChainEndsWithoutData) {
  ExtractionOutcome outcome = Extract("cname_only.bin", "example.com", 28, DnsQueryType::kAaaa);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(Of<ResolvedAliasRecord>(outcome).size(), 2u);
  // With the total equal to the number of aliases there is neither a data record nor a negative
  // one, and the extraction still succeeds.
  EXPECT_EQ(outcome.records.size(), 2u);
}

TEST_F(ExtractorTest, NameErrorWithSoaGivesNegativeRecord) {
  ExtractionOutcome outcome = Extract("nxdomain_soa.bin", "missing.example.com", 1, DnsQueryType::kA);
  ASSERT_TRUE(outcome.ok());
  auto errors = Of<ResolvedErrorRecord>(outcome);
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_EQ(errors[0]->error(), kErrNameNotResolved);
  EXPECT_EQ(errors[0]->error(), -105);
  EXPECT_EQ(errors[0]->domain_name(), "missing.example.com");
  EXPECT_EQ(errors[0]->expiration(), kTicks + kSecond * 300);
  EXPECT_EQ(errors[0]->timed_expiration(), kNow + kSecond * 300);

  // A negative answer without a SOA record carries no lifetime to cache it for, so the extraction
  // succeeds with nothing in it.
  ExtractionOutcome without_soa = Extract("nxdomain_no_soa.bin", "missing.example.com", 1, DnsQueryType::kA);
  ASSERT_TRUE(without_soa.ok());
  EXPECT_TRUE(without_soa.records.empty());
}

// The strings end up in a single data record, which has room for one expiration, so the shortest
// TTL decides it. An empty string is kept.
TEST_F(ExtractorTest, TextsJoinInOrderWithSmallestTtl) {
  ExtractionOutcome outcome = Extract("txt.bin", "example.com", 16, DnsQueryType::kTxt);
  ASSERT_TRUE(outcome.ok());
  auto data = Of<ResolvedDataRecord>(outcome);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0]->texts(), (std::vector<std::string>{"v=spf1 -all", "second", ""}));
  EXPECT_EQ(data[0]->expiration(), kTicks + kSecond * 30);
}

TEST_F(ExtractorTest, ServiceRecordsOrderByPriorityThenWeight) {
  // Priority 10 holds a (weight 10), b (weight 0) and c (weight 30) in this order. The largest
  // draw passes over every record whose weight is below what remains of it.
  std::vector<uint64_t> totals;
  ExtractionOutcome outcome = Extract("srv.bin", "_sip._tcp.example.com", 33, DnsQueryType::kSrv, 0,
                                      [&totals](uint64_t total) {
                                        totals.push_back(total);
                                        return total;
                                      });
  ASSERT_TRUE(outcome.ok());
  auto data = Of<ResolvedDataRecord>(outcome);
  ASSERT_EQ(data.size(), 1u);
  std::vector<std::string> order;
  for (const auto& host : data[0]->hosts()) order.push_back(host.host + ":" + std::to_string(host.port));
  // The first draw is 40, out of 10 + 0 + 30. Passing a leaves 30, passing b leaves 30, and c is
  // chosen because its weight 30 is not below 30. For a and b the total is 10, so a draw of 10
  // stops at a, and b is left over without a draw.
  EXPECT_EQ(order, (std::vector<std::string>{"c.example.com:5062", "a.example.com:5060", "b.example.com:5061",
                                             "late.example.com:5060"}));
  // Two draws for the three records of priority 10, none for the single record of priority 20.
  EXPECT_EQ(totals, (std::vector<uint64_t>{40, 10}));

  // With the extractor's own randomness the order inside priority 10 may change from run to run,
  // but the host of priority 20 has to stay last.
  for (int run = 0; run < 20; ++run) {
    ExtractionOutcome random_outcome = Extract("srv.bin", "_sip._tcp.example.com", 33, DnsQueryType::kSrv);
    auto hosts = Of<ResolvedDataRecord>(random_outcome)[0]->hosts();
    ASSERT_EQ(hosts.size(), 4u);
    EXPECT_EQ(hosts.back().host, "late.example.com");
  }
}

TEST_F(ExtractorTest, HttpsServiceOnOtherPortIsSkipped) {
  ExtractionOutcome outcome = Extract("https_port.bin", "example.com", 65, DnsQueryType::kHttps, 443);
  ASSERT_TRUE(outcome.ok());
  auto metadata = Of<ResolvedMetadataRecord>(outcome);
  ASSERT_EQ(metadata.size(), 1u);
  // A service on another port does not make the extraction fail: the metadata record is still
  // there, with an empty map.
  EXPECT_TRUE(metadata[0]->metadatas().empty());

  ExtractionOutcome on_port = Extract("https_port.bin", "example.com", 65, DnsQueryType::kHttps, 8443);
  auto found = Of<ResolvedMetadataRecord>(on_port);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0]->metadatas().size(), 1u);
  EXPECT_EQ(found[0]->metadatas().begin()->second.supported_protocols,
            (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(found[0]->metadatas().begin()->second.target_name, "example.com");
}

TEST_F(ExtractorTest, HttpsMetadataFromDnspythonRecords) {
  // Priority 1 (h3, h2, ECH), priority 2 (other target, no default protocol, port 443) and
  // priority 3 (mandatory alpn).
  ExtractionOutcome outcome = Extract("https_params.bin", "example.com", 65, DnsQueryType::kHttps, 443);
  ASSERT_TRUE(outcome.ok());
  auto metadata = Of<ResolvedMetadataRecord>(outcome);
  ASSERT_EQ(metadata.size(), 1u);
  // The map is keyed by the record's priority, which is why the checks look up 1 and 3. It is a
  // reference into a record that outcome owns.
  const ConnectionMetadataMap& map = metadata[0]->metadatas();
  // The priority-2 record names another target and is skipped.
  ASSERT_EQ(map.size(), 2u);
  auto first = map.find(1);
  ASSERT_NE(first, map.end());
  // http/1.1 is not listed by the record itself; it is the default protocol of HTTPS records and
  // follows the listed ones unless no-default-alpn forbids it.
  EXPECT_EQ(first->second.supported_protocols, (std::vector<std::string>{"h3", "h2", "http/1.1"}));
  EXPECT_FALSE(first->second.ech_config_list.empty());
  EXPECT_TRUE(map.contains(3));
  EXPECT_EQ(metadata[0]->expiration(), kTicks + kSecond * 300);
}

// Builds an HTTPS answer for "example.com" from service-form record data.
std::string HttpsAnswer(std::vector<std::string> datas) {
  // The s suffix keeps the whole literal, where a plain C string would end at its first zero byte.
  // The answer count written next has to agree with the records appended below.
  std::string out = "\x12\x34\x81\x80\0\1"s;
  AppendU16(&out, static_cast<uint16_t>(datas.size()));
  out += "\0\0\0\0\7example\3com\0\0\x41\0\1"s;
  for (const auto& data : datas) {
    // The owner is a compression pointer to offset 12, where the question's name starts right
    // after the 12-byte DNS header.
    out += "\300\14\0\x41\0\1\0\0\0\x3c"s;
    AppendU16(&out, static_cast<uint16_t>(data.size()));
    out += data;
  }
  return out;
}

TEST_F(ExtractorTest, HttpsWithoutDefaultProtocolGivesEmptyMetadata) {
  // priority 1, root target, alpn=h2, no-default-alpn.
  std::string forbidding = "\0\1\0\0\1\0\3\2h2\0\2\0\0"s;
  // Both records offer h2 but forbid the default protocol, and an answer made up of such records
  // alone yields no entry.
  std::string bytes = HttpsAnswer({forbidding, forbidding});
  response_ = test::ResponseFromBytes(bytes);
  auto query = test::MakeQuery("example.com", 65);
  ASSERT_TRUE(response_.InitParse(bytes.size(), *query));
  ExtractionOutcome outcome = ResponseResultExtractor(response_, clock_, ticks_)
                                  .ExtractResults(DnsQueryType::kHttps, "example.com", 443);
  ASSERT_TRUE(outcome.ok());
  auto metadata = Of<ResolvedMetadataRecord>(outcome);
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_TRUE(metadata[0]->metadatas().empty());

  // An alias-form record among the answers empties the metadata too.
  std::string alias = "\0\0\3alt\0"s;
  // Priority 0 marks the alias form. The plain record differs from the one above in lacking
  // no-default-alpn, so that parameter cannot be what empties the map this time.
  std::string plain = "\0\1\0\0\1\0\3\2h2"s;
  std::string mixed = HttpsAnswer({plain, alias});
  response_ = test::ResponseFromBytes(mixed);
  ASSERT_TRUE(response_.InitParse(mixed.size(), *query));
  // Assigning here drops the records that metadata points to, so the checks below call Of again
  // instead of reusing it.
  outcome = ResponseResultExtractor(response_, clock_, ticks_).ExtractResults(DnsQueryType::kHttps, "example.com", 443);
  ASSERT_TRUE(outcome.ok());
  ASSERT_EQ(Of<ResolvedMetadataRecord>(outcome).size(), 1u);
  EXPECT_TRUE(Of<ResolvedMetadataRecord>(outcome)[0]->metadatas().empty());
}

// An A-record answer for "a.test" built from raw answer records.
std::string AAnswer(const std::vector<std::string>& answers) {
  std::string out = "\x12\x34\x81\x80\0\1"s;
  AppendU16(&out, static_cast<uint16_t>(answers.size()));
  // The label lengths are octal escapes because a hex escape would swallow the letter after it:
  // \x1a is one byte, while \1a is the length 1 and the letter a.
  out += "\0\0\0\0\1a\4test\0\0\1\0\1"s;
  for (const auto& answer : answers) out += answer;
  return out;
}
// Puts one resource record into wire format with a TTL of 60 s. The owner has to be encoded
// already, either as labels closed by a zero byte or as the pointer \300\14 to the question's
// name. Nothing is validated, so a test can produce bad names and data.
std::string Rr(const std::string& owner_wire, uint16_t type, const std::string& data, uint16_t klass = 1) {
  std::string out = owner_wire;
  AppendU16(&out, type);
  AppendU16(&out, klass);
  AppendU32(&out, 60);
  AppendU16(&out, static_cast<uint16_t>(data.size()));
  return out + data;
}

// The cases pass InitParse and fail in ExtractResults, so the expected errors are the extractor's
// own. In the first one a.test and A.test count as the same name, which therefore has two CNAMEs.
TEST_F(ExtractorTest, RefusesMalformedAnswers) {
  const struct {
    const char* what;
    std::vector<std::string> answers;
    ExtractionError error;
  } cases[] = {
      {"CNAMEs whose owners differ in case",
       {Rr("\1a\4test\0"s, 5, "\1b\4test\0"s), Rr("\1A\4test\0"s, 5, "\1c\4test\0"s)},
       ExtractionError::kMultipleCnames},
      {"A record of 5 bytes", {Rr("\300\14"s, 1, "\1\2\3\4\5"s)}, ExtractionError::kMalformedRecord},
      {"owner name not a DNS name", {Rr("\3a b\0"s, 1, "\1\2\3\4"s)}, ExtractionError::kMalformedRecord},
      {"CNAME target not a DNS name", {Rr("\300\14"s, 5, "\3b c\0"s)}, ExtractionError::kMalformedCname},
      {"data owned by another name", {Rr("\1z\4test\0"s, 1, "\1\2\3\4"s)}, ExtractionError::kNameMismatch},
      {"more answers than the message holds", {}, ExtractionError::kMalformedRecord},
  };
  for (const auto& c : cases) {
    std::string bytes = AAnswer(c.answers);
    // Byte 7 is the low byte of the answer count. The header now promises records that the message
    // lacks, which surfaces when the extractor reads them, not during InitParse.
    if (c.answers.empty()) bytes[7] = 9;  // answer count 9, no answers
    response_ = test::ResponseFromBytes(bytes);
    auto query = test::MakeQuery("a.test", 1);
    ASSERT_TRUE(response_.InitParse(bytes.size(), *query)) << c.what;
    ExtractionOutcome outcome =
        ResponseResultExtractor(response_, clock_, ticks_).ExtractResults(DnsQueryType::kA, "a.test", 0);
    EXPECT_EQ(outcome.error, c.error) << c.what;
    EXPECT_TRUE(outcome.records.empty()) << c.what;
  }

  // Other classes and other types are ignored; data names compare without case.
  std::string bytes = AAnswer({Rr("\300\14"s, 1, "\1\2\3\4"s, 3), Rr("\300\14"s, 16, "\1x"s),
                               Rr("\1A\4TEST\0"s, 1, "\5\6\7\10"s)});
  response_ = test::ResponseFromBytes(bytes);
  auto query = test::MakeQuery("a.test", 1);
  ASSERT_TRUE(response_.InitParse(bytes.size(), *query));
  ExtractionOutcome outcome =
      ResponseResultExtractor(response_, clock_, ticks_).ExtractResults(DnsQueryType::kA, "a.test", 0);
  ASSERT_TRUE(outcome.ok());
  auto data = Of<ResolvedDataRecord>(outcome);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0]->domain_name(), "a.test");
  EXPECT_EQ(data[0]->ip_endpoints(), std::vector<IPEndpoint>{IPEndpoint(IPAddress(5, 6, 7, 8), 0)});
}

TEST_F(ExtractorTest, UnspecifiedQueryTypeIsRefused) {
  std::string bytes = AAnswer({});
  response_ = test::ResponseFromBytes(bytes);
  ASSERT_TRUE(response_.InitParse(bytes.size(), *test::MakeQuery("a.test", 1)));
  EXPECT_EQ(ResponseResultExtractor(response_, clock_, ticks_).ExtractResults(DnsQueryType::kUnspecified, "a.test", 0).error,
            ExtractionError::kUnexpected);
}

TEST_F(ExtractorTest, CountsHttpsRecordsInAdditionalSection) {
  base::HistogramTester histograms;
  std::string bytes = AAnswer({Rr("\300\14"s, 1, "\1\2\3\4"s), Rr("\300\14"s, 65, "\0\1\0"s),
                               Rr("\300\14"s, 65, "\0\0\0"s)});
  // AAnswer counted the three records as answers. Sections follow one another without a separator,
  // so changing the two counts is enough to move the HTTPS records into the additional section.
  bytes[7] = 1;   // one answer
  bytes[11] = 2;  // two additional records
  response_ = test::ResponseFromBytes(bytes);
  ASSERT_TRUE(response_.InitParse(bytes.size(), *test::MakeQuery("a.test", 1)));
  ASSERT_TRUE(ResponseResultExtractor(response_, clock_, ticks_).ExtractResults(DnsQueryType::kA, "a.test", 0).ok());
  // The records with priority 1 and priority 0 land in different buckets. The query is for A, so
  // the histogram for HTTPS queries stays empty.
  EXPECT_EQ(histograms.GetBucketCount(kAdditionalHttpsForOtherQueryHistogram, 1), 1);
  EXPECT_EQ(histograms.GetBucketCount(kAdditionalHttpsForOtherQueryHistogram, 2), 1);
  EXPECT_EQ(histograms.GetTotalCount(kAdditionalHttpsForHttpsQueryHistogram), 0);
}

}  // namespace
}  // namespace net::dns
