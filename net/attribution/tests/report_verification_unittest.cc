/*
 * Runs the handler against a real issuer under node, so that blinding, signing and redemption have
 * to agree with another implementation. The fixture publishes one key commitment, and its Start
 * and Respond helpers turn the handler's callbacks into plain return values by running a message
 * loop. The tests cover a full exchange, responses that give no tokens, requests that leave
 * unchanged, and the identifiers. Histogram counts tell apart the failures that look alike from
 * outside.
 */
#include "net/attribution/report_verification.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "base/json_text.h"
#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "net/http/structured_fields.h"
#include "net/tokens/tests/token_test_util.h"

namespace net {
namespace {

class ReportVerificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A skip in SetUp also skips the test's body, so no test of this fixture runs without the
    // issuer. The identifier test uses plain TEST and runs regardless.
    if (!NodeIssuer::Available(&why)) GTEST_SKIP() << why;
    key_ = NodeIssuer::Key();
    auto commitment = std::make_unique<KeyCommitment>();
    commitment->batch_size = 1;
    commitment->keys.push_back({key_, kInfiniteTokenTime});
    KeyCommitmentMap commitments;
    commitments.emplace(*MakeSuitableTokenOrigin("https://issuer.example"), std::move(commitment));
    getter_ = std::make_unique<KeyCommitmentGetter>(std::move(commitments));
    // The context holds a bare pointer to what getter_ owns. Both are members of the fixture, so
    // they outlive the handlers, which are local to the tests.
    context_.commitments = getter_.get();
  }

  // Performs the request side as a caller would and returns the headers the request would carry.
  RequestHeaderList Start(ReportVerificationHandler* handler, const ReportVerificationRequest& request) {
    RequestHeaderList headers;
    base::RunLoop loop;
    bool ran = false;
    handler->Start(request, base::BindOnce(
                                [](RequestHeaderList* out, bool* flag, base::RepeatingClosure quit,
                                   RequestHeaderList pairs) {
                                  *out = std::move(pairs);
                                  *flag = true;
                                  quit.Run();
                                },
                                &headers, &ran, loop.QuitClosure()));
    // Early failures run the callback inside handler->Start, before the loop is running. The flag
    // records this, so the loop is entered only when a reply from the pool is still due.
    if (!ran) loop.Run();
    // A header already in place shows that the pairs are added to the request's own: success
    // leaves three headers, failure just this one.
    RequestHeaderList request_headers = {{"Accept", "*/*"}};
    handler->SetVerificationHeaders(&request_headers, headers);
    return request_headers;
  }

  std::vector<VerificationToken> Respond(ReportVerificationHandler* handler, HttpResponseHead* response) {
    std::vector<VerificationToken> tokens;
    base::RunLoop loop;
    bool ran = false;
    handler->OnVerificationResponse(response, base::BindOnce(
                                                  [](std::vector<VerificationToken>* out, bool* flag,
                                                     base::RepeatingClosure quit, std::vector<VerificationToken> t) {
                                                    *out = std::move(t);
                                                    *flag = true;
                                                    quit.Run();
                                                  },
                                                  &tokens, &ran, loop.QuitClosure()));
    // Only redemption comes back through the loop; a missing, unreadable, empty or overlong answer
    // list has called back by now.
    if (!ran) loop.Run();
    return tokens;
  }

  // The issuer's signed answers to the blinded messages of a verification header.
  std::vector<std::string> Sign(const std::string& header) {
    std::vector<std::string> answers;
    auto list = structured_headers::ParseList(header);
    EXPECT_TRUE(list);
    if (!list) return answers;
    // Signed in the order of the list, which the handler depends on when it gives answer i to
    // cryptographer i.
    for (const auto& member : *list) answers.push_back(NodeIssuer::Issue(std::string(member.items[0].item.text())));
    return answers;
  }

  // Builds the shape the handler accepts: a list of plain strings, without inner lists.
  static std::string AnswerHeader(const std::vector<std::string>& answers) {
    structured_headers::List list;
    for (const std::string& answer : answers) list.push_back({structured_headers::Item::String(answer), {}});
    return *structured_headers::SerializeList(list);
  }

  ReportVerificationRequest Request(const char* origin = "https://site.example") {
    ReportVerificationRequest request;
    if (origin) request.origin = origin;
    // Only the last URL has a commitment, so an exchange that succeeds shows the issuer was not
    // taken from the first.
    request.url_chain = {"https://redirector.example/", "https://issuer.example/trigger"};
    return request;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  base::MessageLoop loop_;
  std::string key_;
  std::unique_ptr<KeyCommitmentGetter> getter_;
  ReportVerificationContext context_;
};

TEST_F(ReportVerificationTest, OnlyTriggerEligibleRequestsGetAHandler) {
  // Runs through the values 0 to 5; 4 and 5 are the ones that may register triggers.
  for (int value = 0; value <= 5; ++value)
    EXPECT_EQ(ReportVerificationHandler::Create(static_cast<AttributionEligibility>(value), &context_) != nullptr,
              value >= 4)
        << value;
}

TEST_F(ReportVerificationTest, AnswersForSomeMessagesGiveTheirTokens) {
  base::HistogramTester histograms;
  auto handler = ReportVerificationHandler::Create(AttributionEligibility::kTrigger, &context_);
  RequestHeaderList headers = Start(handler.get(), Request());
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(*FindRequestHeader(headers, kTokenVersionHeader), "t1-p384");
  const std::string* blinded = FindRequestHeader(headers, kReportVerificationHeader);
  ASSERT_TRUE(blinded);
  std::vector<std::string> answers = Sign(*blinded);
  ASSERT_EQ(answers.size(), kReportVerificationMessages);
  EXPECT_EQ(histograms.GetBucketCount(kReportVerificationOutcomeHistogram, 0), 1);
  EXPECT_EQ(histograms.GetBucketCount(kReportVerificationRequestHistogram, 0), 1);

  HttpResponseHead response;
  // Two of the three answers are returned, so tokens are expected for the first two messages. The
  // name is written out in lower case instead of using the constant, so finding and removing the
  // header must both work with this spelling.
  response.headers = {{"sec-attribution-reporting-verification-tokens", AnswerHeader({answers[0], answers[1]})}};
  std::vector<VerificationToken> tokens = Respond(handler.get(), &response);
  EXPECT_TRUE(response.headers.empty());
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_NE(tokens[0].id, tokens[1].id);
  // The issuer itself redeems each token, which shows more than that the handler produced some
  // string.
  for (const VerificationToken& token : tokens) {
    Json::Value verdict;
    ASSERT_TRUE(base::ParseJsonText(Json::CharReaderBuilder(),
                                    NodeIssuer::Run("redeem " + std::to_string(kKeyId) + " " + kSecret + " '" +
                                                    token.token + "'"),
                                    &verdict));
    EXPECT_TRUE(verdict["ok"].asBool());
  }
  EXPECT_EQ(histograms.GetBucketCount(kReportVerificationResponseHistogram, 0), 1);
}

TEST_F(ReportVerificationTest, ResponsesThatGiveNoTokens) {
  // `answers` selects a branch and is not used as a count: any positive value sends the three real
  // answers plus a copy of the first, four in all. The empty header is a valid list with no
  // members and so gives 4 rather than 2, while in `"a", b` the second member is a token, not a
  // string.
  struct Case {
    const char* name;
    int answers;  // -1: no header
    const char* header;  // used when answers is 0
    int outcome;
  } cases[] = {
      {"more answers than messages", 4, nullptr, 3},
      {"no header", -1, nullptr, 1},
      {"an empty list", 0, "", 4},
      {"not a list of strings", 0, "\"a\", b", 2},
  };
  for (const Case& c : cases) {
    base::HistogramTester histograms;
    auto handler = ReportVerificationHandler::Create(AttributionEligibility::kEventSourceOrTrigger, &context_);
    RequestHeaderList headers = Start(handler.get(), Request());
    std::vector<std::string> answers = Sign(*FindRequestHeader(headers, kReportVerificationHeader));
    HttpResponseHead response;
    if (c.answers > 0) {
      // The handler compares the number of answers before any redemption, so it does not matter
      // that the extra one is a duplicate.
      answers.push_back(answers[0]);
      response.headers = {{kReportVerificationHeader, AnswerHeader(answers)}};
    } else if (c.answers == 0) {
      response.headers = {{kReportVerificationHeader, c.header}};
    }
    EXPECT_TRUE(Respond(handler.get(), &response).empty()) << c.name;
    // Holds for the unreadable header too, since it is removed before it is parsed.
    EXPECT_TRUE(response.headers.empty()) << c.name;
    EXPECT_EQ(histograms.GetBucketCount(kReportVerificationResponseHistogram, c.outcome), 1) << c.name;
  }
}

TEST_F(ReportVerificationTest, RequestsThatGoOutWithoutHeaders) {
  struct Case {
    const char* name;
    const char* origin;
    const char* issuer;
    const char* histogram;
    int bucket;
  } cases[] = {
      {"an untrustworthy origin", "http://site.example", "https://issuer.example/", kReportVerificationRequestHistogram,
       2},
      {"no origin", nullptr, "https://issuer.example/", kReportVerificationRequestHistogram, 1},
      {"an issuer without a commitment", "https://site.example", "https://other.example/",
       kReportVerificationOutcomeHistogram, 2},
  };
  for (const Case& c : cases) {
    // A new tester for each case, so a count of 1 belongs to that case alone.
    base::HistogramTester histograms;
    auto handler = ReportVerificationHandler::Create(AttributionEligibility::kTrigger, &context_);
    ReportVerificationRequest request = Request(c.origin);
    request.url_chain = {c.issuer};
    EXPECT_EQ(Start(handler.get(), request), (RequestHeaderList{{"Accept", "*/*"}})) << c.name;
    // The origin cases stop before any state is made, while the missing commitment is found
    // afterwards and has its state dropped.
    EXPECT_FALSE(handler->has_pending()) << c.name;
    EXPECT_EQ(histograms.GetBucketCount(c.histogram, c.bucket), 1) << c.name;
  }
}

TEST(ReportVerificationIdTest, IdentifiersAreFreshRandom128BitValues) {
  std::set<std::string> seen;
  // Among 10000 random 128-bit values there are about 5e7 pairs, so the chance of a repeat is near
  // 1.5e-31; a duplicate means the generator is not giving fresh bits.
  for (int i = 0; i < 10000; ++i) {
    const std::string id = NewReportVerificationId();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 10000u);
}

}  // namespace
}  // namespace net
