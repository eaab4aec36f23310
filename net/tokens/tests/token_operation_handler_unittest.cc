// The token operation handlers: end to end against an HTTPS issuer on the loopback (node over
// data/token_issuer_server.js, with a certificate openssl makes per test), and the factory's,
// the trust check's and the metrics' paths on their own.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "base/json_text.h"
#include "base/metrics/histogram.h"
#include "base/strings/base64.h"
#include "base/task/message_loop.h"
#include "fuzz/corpus_files.h"
#include "fuzz/net/signing_header_input.h"
#include "net/http/http_client.h"
#include "net/http/operation_headers.h"
#include "net/tests/http_test_server.h"
#include "net/tokens/key_commitments.h"
#include "net/tokens/memory_token_store_persister.h"
#include "net/tokens/tests/token_test_util.h"
#include "net/tokens/token_issuance_handler.h"
#include "net/tokens/token_operation_handler.h"
#include "net/tokens/token_redemption_handler.h"
#include "net/tokens/token_store.h"

namespace net {
namespace {

// Made on first use and kept for the life of the process, so the reference can serve as a default
// argument.
const SuitableTokenOrigin& Site() {
  static const SuitableTokenOrigin site = *MakeSuitableTokenOrigin("https://site.example");
  return site;
}

// One key that does not expire, under id 1. batch is the number of tokens the issuer allows per
// request, which the handler may lower (250 becomes 100).
std::unique_ptr<KeyCommitment> Commitment(const std::string& key, uint32_t batch) {
  auto commitment = std::make_unique<KeyCommitment>();
  commitment->id = 1;
  commitment->batch_size = batch;
  commitment->keys.push_back({key, kInfiniteTokenTime});
  return commitment;
}

// The same commitment as JSON, for custom_key_commitment. It is the bare commitment, without the
// issuer member that surrounds it in a full document; the four closing braces end key 0, keys, the
// version's object and the whole.
std::string CommitmentJson(const std::string& key, uint32_t batch) {
  return std::string(R"({"t1-p384": {"protocolRevision": "t1-p384", "id": 1, "groupSize": )") +
         std::to_string(batch) + R"(, "keys": {"0": {"endsAt": "253402300799000000", "k": ")" +
         base::Base64Encode(key) + R"("}}}})";
}

struct BeginResult {
  std::optional<TokenRequestHeaders> headers;
  // A status no test here expects, so a callback that did not run is not mistaken for success.
  TokenOperationStatus status = TokenOperationStatus::kUnused10;
};

// The name is compared exactly and the first match wins. The marker tells a missing header from
// one sent with an empty value.
std::string HeaderOf(const TokenRequestHeaders& headers, const std::string& name) {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return "<absent>";
}

// Runs the loop until a step of `handler` reports.
BeginResult RunBegin(TokenOperationHandler* handler, const std::string& url) {
  BeginResult result;
  base::RunLoop loop;
  // Set by the callback, which may run inside Begin; the loop is entered just when it has not run
  // yet. The callback writes to these locals, so the function must not return before it has run.
  bool ran = false;
  handler->Begin(url, base::BindOnce(
                          [](BeginResult* out, bool* flag, base::RepeatingClosure quit,
                             std::optional<TokenRequestHeaders> headers, TokenOperationStatus status) {
                            out->headers = std::move(headers);
                            out->status = status;
                            *flag = true;
                            quit.Run();
                          },
                          &result, &ran, loop.QuitClosure()));
  if (!ran) loop.Run();
  return result;
}

// Finalize edits the head in place, removing headers, so the caller's head shows afterwards what
// would be passed on. The waiting works as in RunBegin.
TokenOperationStatus RunFinalize(TokenOperationHandler* handler, HttpResponseHead* head) {
  TokenOperationStatus status = TokenOperationStatus::kUnused10;
  base::RunLoop loop;
  bool ran = false;
  handler->Finalize(head, base::BindOnce(
                              [](TokenOperationStatus* out, bool* flag, base::RepeatingClosure quit,
                                 TokenOperationStatus s) {
                                *out = s;
                                *flag = true;
                                quit.Run();
                              },
                              &status, &ran, loop.QuitClosure()));
  if (!ran) loop.Run();
  return status;
}

// No loop is run here, so this relies on the factory calling back before it returns. A refusal
// leaves the handler null and the reason in status, when the caller passed one.
std::unique_ptr<TimedOperationHandler> MakeHandler(TokenOperationParams params, TokenStore* store,
                                                   const KeyCommitmentGetter* getter,
                                                   const SuitableTokenOrigin& top_level = Site(),
                                                   TokenOperationStatus* status = nullptr) {
  std::unique_ptr<TimedOperationHandler> handler;
  // params is a copy, so moving it into the factory leaves the caller's own free to be changed and
  // used again.
  CreateTokenOperationHandler(top_level, std::make_unique<TokenOperationParams>(std::move(params)), NetLogWithSource(),
                              base::BindOnce(
                                  [](std::unique_ptr<TimedOperationHandler>* out, TokenOperationStatus* s,
                                     HandlerCreationResult result) {
                                    *out = std::move(result.handler);
                                    if (s) *s = result.status;
                                  },
                                  &handler, status),
                              store, getter);
  return handler;
}

TokenOperationParams Params(TokenOperationKind kind) {
  TokenOperationParams params;
  params.kind = kind;
  return params;
}

std::vector<IssuedToken> FakeTokens(int n, const std::string& prefix = "token-") {
  std::vector<IssuedToken> tokens;
  for (int i = 0; i < n; ++i) tokens.push_back({prefix + std::to_string(i)});
  return tokens;
}

// Collects one response: body chunks are appended in order of arrival, and OnComplete ends the
// loop, on failure too. quit has to be set before the transaction starts.
class Fetcher : public HttpTransactionDelegate {
 public:
  void OnResponseStarted(HttpResponseHead received) override { head = std::move(received); }
  void OnData(std::string chunk) override { body += chunk; }
  void OnComplete(int32_t net_error) override {
    error = net_error;
    quit.Run();
  }
  HttpResponseHead head;
  std::string body;
  // Not 0, so a transaction that did not complete does not read as a success.
  int32_t error = 1;
  base::RepeatingClosure quit;
  // Last member, hence destroyed first: the weak references die before the fields the callbacks
  // write to.
  base::WeakReferenceFactory<Fetcher> weak_factory{this};
};

class TokenHandlerEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!NodeIssuer::Available(&why)) GTEST_SKIP() << why;
    const std::string modules = std::getenv("NET_TOKENS_NODE_MODULES");
    if (!std::filesystem::exists(modules + "/structured-headers/package.json"))
      GTEST_SKIP() << "structured-headers is not installed in " << modules << " (scripts/setup installs it)";
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/brontile-token-issuer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const auto files = testing::MakeLocalCertificate(dir_);
    ASSERT_FALSE(files.first.empty()) << "openssl req failed";
    // OpenSSL's default certificate lookup reads this variable, so the client in Fetch accepts the
    // certificate made for this test. TearDown clears it again.
    setenv("SSL_CERT_FILE", files.first.c_str(), 1);
    // Set before the child starts, which inherits it and finds its modules there.
    setenv("NODE_PATH", modules.c_str(), 1);
    server_ = std::make_unique<testing::ChildServer>(std::vector<std::string>{
        std::getenv("NET_TOKENS_NODE"), std::string(std::getenv("NET_TOKENS_TEST_DATA")) + "/token_issuer_server.js",
        files.first, files.second, std::to_string(kKeyId), kSecret});
    ASSERT_GT(server_->port(), 0);
    key_ = NodeIssuer::Key();
    // The origin carries the server's port, so this and the commitment keyed by it have to wait
    // until the child is up.
    issuer_ = *MakeSuitableTokenOrigin(Url(""));
    KeyCommitmentMap commitments;
    // Ten tokens per request: the counts after an issuance in the tests below follow from this.
    commitments.emplace(issuer_, Commitment(key_, 10));
    getter_ = std::make_unique<KeyCommitmentGetter>(std::move(commitments));
    store_ = std::make_unique<TokenStore>(std::make_unique<MemoryTokenStorePersister>(), nullptr);
  }
  void TearDown() override {
    // Stopped before the certificate and key files it was given are removed.
    server_.reset();
    unsetenv("SSL_CERT_FILE");
    // TearDown also follows a SetUp that skipped early, when dir_ is still empty and there is
    // nothing to remove.
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(server_->port()) + path; }

  // One GET with the operation's headers; the answer's head, its body parsed as JSON.
  HttpResponseHead Fetch(const std::string& url, const TokenRequestHeaders& headers, Json::Value* body) {
    HttpClient client;
    Fetcher fetcher;
    base::RunLoop loop;
    fetcher.quit = loop.QuitClosure();
    HttpRequestInfo request;
    request.url = url;
    request.headers = headers;
    auto transaction = client.Start(std::move(request), fetcher.weak_factory.GetWeakReference());
    loop.Run();
    // EXPECT and not ASSERT, since ASSERT needs a function returning void.
    EXPECT_EQ(fetcher.error, 0) << url;
    EXPECT_EQ(fetcher.head.status_code, 200) << fetcher.body;
    // A null body leaves the answer unparsed, for a caller that does not need it.
    if (body) {
      EXPECT_TRUE(base::ParseJsonText(Json::CharReaderBuilder(), fetcher.body, body)) << fetcher.body;
    }
    return fetcher.head;
  }

  // Begins, exchanges and finalizes one operation; the finalize status.
  TokenOperationStatus Exchange(TokenOperationParams params, const std::string& path, HttpResponseHead* head_out,
                                Json::Value* body, const SuitableTokenOrigin& top_level = Site()) {
    // One handler serves both steps, because the answer has to be confirmed by the object that
    // made the request.
    auto handler = MakeHandler(std::move(params), store_.get(), getter_.get(), top_level);
    EXPECT_TRUE(handler);
    BeginResult begun = RunBegin(handler.get(), Url(path));
    EXPECT_EQ(begun.status, TokenOperationStatus::kOk);
    // A failed begin sends nothing; head_out and body keep what they held.
    if (!begun.headers) return begun.status;
    *head_out = Fetch(Url(path), *begun.headers, body);
    return RunFinalize(handler.get(), head_out);
  }

  // Declared first, so it is destroyed last, after the server handle and the store.
  base::MessageLoop loop_;
  std::string dir_;
  std::unique_ptr<testing::ChildServer> server_;
  std::string key_;
  // SuitableTokenOrigin has no public default constructor, so the member holds this until SetUp
  // knows the port.
  SuitableTokenOrigin issuer_ = *MakeSuitableTokenOrigin("https://placeholder.example");
  std::unique_ptr<KeyCommitmentGetter> getter_;
  std::unique_ptr<TokenStore> store_;
};

TEST_F(TokenHandlerEndToEndTest, IssuesRedeemsAndSigns) {
  HttpResponseHead head;
  Json::Value body;
  ASSERT_EQ(Exchange(Params(TokenOperationKind::kIssuance), "/issue", &head, &body), TokenOperationStatus::kOk);
  // The server echoes the request headers in its JSON body, which shows what was sent.
  EXPECT_EQ(body["headers"]["sec-blind-token-cryptographic-revision"].asString(), "t1-p384");
  // Finalize takes the issuer's answer off the head once it is read.
  EXPECT_FALSE(head.FindHeader(kTokenIssuanceHeader));
  ASSERT_EQ(store_->CountTokens(issuer_), 10);
  // Tokens are filed under the key that verified them, which is what lets an issuance prune those
  // of other keys.
  EXPECT_EQ(store_->RetrieveMatchingToken(issuer_)->signing_key, key_);

  TokenOperationParams redeem = Params(TokenOperationKind::kRedemption);
  // The query tells the test server to answer with this lifetime.
  ASSERT_EQ(Exchange(redeem, "/redeem?lifetime=3600", &head, &body), TokenOperationStatus::kOk);
  EXPECT_TRUE(body["redeemed"]["ok"].asBool()) << body.toStyledString();
  EXPECT_EQ(body["redeemed"]["clientData"]["top-level-origin"].asString(), "https://site.example");
  EXPECT_FALSE(head.FindHeader(kTokenRedemptionHeader));
  EXPECT_FALSE(head.FindHeader(kTokenRecordLifetimeHeader));
  // Ten issued, one spent.
  EXPECT_EQ(store_->CountTokens(issuer_), 9);
  std::optional<RedemptionRecord> record = store_->RetrieveNonstaleRedemptionRecord(issuer_, Site());
  ASSERT_TRUE(record);
  // The issuer's answer is stored unaltered as the record's body.
  EXPECT_EQ(record->body, "record-of-" + body["redeemed"]["time"].asString());
  EXPECT_EQ(record->lifetime, 3600u);
  EXPECT_EQ(record->token_verification_key, key_);

  // With a usable record a refresh policy of 0 redeems nothing; 1 still spends a token.
  auto again = MakeHandler(redeem, store_.get(), getter_.get());
  // The operation ends at Begin with a status of its own, and the count below shows that no token
  // was taken.
  EXPECT_EQ(RunBegin(again.get(), Url("/redeem")).status, TokenOperationStatus::kRecordAlreadyStored);
  EXPECT_EQ(store_->CountTokens(issuer_), 9);
  redeem.refresh_policy = 1;
  ASSERT_EQ(Exchange(redeem, "/redeem", &head, &body), TokenOperationStatus::kOk);
  EXPECT_EQ(store_->CountTokens(issuer_), 8);
  // Two redemptions within the window: the third is refused before a token is spent.
  auto third = MakeHandler(redeem, store_.get(), getter_.get());
  EXPECT_EQ(RunBegin(third.get(), Url("/redeem")).status, TokenOperationStatus::kResourceLimited);
  EXPECT_EQ(store_->CountTokens(issuer_), 8);

  // The issuer named twice gives one member; the record of an issuer without one is skipped.
  TokenOperationParams sign = Params(TokenOperationKind::kSigning);
  sign.issuers = {Url("/"), "https://no-record.example", Url("/x")};
  ASSERT_EQ(Exchange(sign, "/sign", &head, &body), TokenOperationStatus::kOk);
  // Read again, since the second redemption has replaced the record fetched above.
  record = store_->RetrieveNonstaleRedemptionRecord(issuer_, Site());
  ASSERT_TRUE(body["list"].isArray()) << body.toStyledString();
  ASSERT_EQ(body["list"].size(), 1u);
  EXPECT_EQ(body["list"][0][0].asString(), issuer_.Serialize());
  EXPECT_EQ(body["list"][0][1][kTokenSigningRecordParameter].asString(), *record->body);
  EXPECT_EQ(body["headers"]["sec-blind-token-cryptographic-revision"].asString(), kTokenSigningVersionValue);
}

TEST_F(TokenHandlerEndToEndTest, TheStoreStopsAtItsCapacity) {
  // Filed under the committed key: tokens of another key could be pruned when the issuance begins,
  // and the count would no longer start from 498.
  store_->AddTokens(issuer_, FakeTokens(498), key_);
  HttpResponseHead head;
  Json::Value body;
  ASSERT_EQ(Exchange(Params(TokenOperationKind::kIssuance), "/issue", &head, &body), TokenOperationStatus::kOk);
  // 498 + 10 would be 508; what exceeds 500 is dropped, and the step still succeeds.
  EXPECT_EQ(store_->CountTokens(issuer_), 500);
  // Full: the next issuance is refused before it asks.
  auto full = MakeHandler(Params(TokenOperationKind::kIssuance), store_.get(), getter_.get());
  EXPECT_EQ(RunBegin(full.get(), Url("/issue")).status, TokenOperationStatus::kResourceLimited);
}

TEST_F(TokenHandlerEndToEndTest, TheLifetimeHeaderNeverGoesOn) {
  HttpResponseHead head;
  Json::Value body;
  // One batch of ten covers the redemptions below without issuing again.
  ASSERT_EQ(Exchange(Params(TokenOperationKind::kIssuance), "/issue", &head, &body), TokenOperationStatus::kOk);
  // A lifetime that is not a non-negative number is dropped and the record is stored without one.
  // An omitted answer stores no record, yet its lifetime header is removed like the others.
  struct Case {
    const char* path;
    TokenOperationStatus status;
    std::optional<uint64_t> lifetime;  // of the stored record, when one is stored
    bool stored;
  } cases[] = {
      {"/redeem?lifetime=60", TokenOperationStatus::kOk, 60, true},
      {"/redeem?lifetime=sixty", TokenOperationStatus::kOk, std::nullopt, true},
      {"/redeem?lifetime=-5", TokenOperationStatus::kOk, std::nullopt, true},
      {"/redeem?lifetime=60&omit=1", TokenOperationStatus::kBadResponse, std::nullopt, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A top-level origin of its own each time: no stored record, no redemption limit.
    const SuitableTokenOrigin top_level = *MakeSuitableTokenOrigin("https://site" + std::to_string(n++) + ".example");
    TokenOperationParams redeem = Params(TokenOperationKind::kRedemption);
    EXPECT_EQ(Exchange(redeem, c.path, &head, &body, top_level), c.status) << c.path;
    EXPECT_FALSE(head.FindHeader(kTokenRecordLifetimeHeader)) << c.path;
    EXPECT_FALSE(head.FindHeader(kTokenRedemptionHeader)) << c.path;
    std::optional<RedemptionRecord> record = store_->RetrieveNonstaleRedemptionRecord(issuer_, top_level);
    EXPECT_EQ(record.has_value(), c.stored) << c.path;
    if (record) {
      EXPECT_EQ(record->lifetime, c.lifetime) << c.path;
    }
  }
  // A redemption whose begin failed cannot confirm an answer; the lifetime header still goes.
  auto failed = MakeHandler(Params(TokenOperationKind::kRedemption), store_.get(), nullptr,
                            *MakeSuitableTokenOrigin("https://other.example"));
  // There is no commitment getter, so Begin ends before a request exists for Finalize to confirm.
  EXPECT_EQ(RunBegin(failed.get(), Url("/redeem")).status, TokenOperationStatus::kNoIssuerKeys);
  head.headers = {{kTokenRedemptionHeader, "answer"}, {"sec-blind-token-record-life-secs", "5"}};
  EXPECT_EQ(RunFinalize(failed.get(), &head), TokenOperationStatus::kBadResponse);
  // Both headers are gone although the step failed.
  EXPECT_TRUE(head.headers.empty());
}

// An empty answer is a valid way to issue nothing and gives kOk; a missing header, or text that
// decodes but is no valid issuance, gives kBadResponse. In these cases the header is off the head
// afterwards and the store stays empty.
TEST_F(TokenHandlerEndToEndTest, IssuanceAnswersEmptyOrBroken) {
  struct Case {
    const char* path;
    TokenOperationStatus status;
  } cases[] = {
      {"/issue?answer=", TokenOperationStatus::kOk},  // no tokens, no cryptographic work
      {"/issue?answer=AAAA", TokenOperationStatus::kBadResponse},
      {"/issue?omit=1", TokenOperationStatus::kBadResponse},
  };
  for (const Case& c : cases) {
    HttpResponseHead head;
    Json::Value body;
    EXPECT_EQ(Exchange(Params(TokenOperationKind::kIssuance), c.path, &head, &body), c.status) << c.path;
    EXPECT_FALSE(head.FindHeader(kTokenIssuanceHeader)) << c.path;
    EXPECT_EQ(store_->CountTokens(issuer_), 0) << c.path;
  }
}

TEST_F(TokenHandlerEndToEndTest, ABatchOf250AsksFor100) {
  KeyCommitmentMap commitments;
  commitments.emplace(issuer_, Commitment(key_, 250));
  // Used in place of the fixture's getter, whose batch is 10; declared before the handler so that
  // it outlives it.
  KeyCommitmentGetter getter(std::move(commitments));
  auto handler = MakeHandler(Params(TokenOperationKind::kIssuance), store_.get(), &getter);
  BeginResult begun = RunBegin(handler.get(), Url("/issue"));
  ASSERT_EQ(begun.status, TokenOperationStatus::kOk);
  std::optional<std::string> request = base::Base64Decode(HeaderOf(*begun.headers, kTokenIssuanceHeader));
  ASSERT_TRUE(request);
  ASSERT_GE(request->size(), 2u);
  // The request opens with its token count as two big-endian bytes: 00 64 is 100, where the
  // commitment's 250 would be 00 fa.
  EXPECT_EQ((static_cast<uint8_t>((*request)[0]) << 8) | static_cast<uint8_t>((*request)[1]), 100);
}

// A custom commitment or issuer skips the association and capacity limits and prunes with its
// own keys: only a request the browser marked trusted may carry one.
TEST_F(TokenHandlerEndToEndTest, CustomParametersNeedATrustedRequest) {
  // These lie under a key the custom commitment does not contain, so a prune would bring the 5 to
  // 0; the count tells whether one took place.
  store_->AddTokens(issuer_, FakeTokens(5), "the real issuer's key");
  // The site is associated with two other issuers already.
  ASSERT_TRUE(store_->SetAssociation(*MakeSuitableTokenOrigin("https://a.example"), Site()));
  ASSERT_TRUE(store_->SetAssociation(*MakeSuitableTokenOrigin("https://b.example"), Site()));
  for (TokenOperationKind kind : {TokenOperationKind::kIssuance, TokenOperationKind::kRedemption}) {
    TokenOperationParams params = Params(kind);
    params.custom_key_commitment = CommitmentJson(key_, 10);
    params.custom_issuer = Url("/");
    auto handler = MakeHandler(params, store_.get(), getter_.get());
    BeginResult begun = RunBegin(handler.get(), "https://elsewhere.example/");
    EXPECT_EQ(begun.status, TokenOperationStatus::kBadArgument);
    EXPECT_FALSE(begun.headers);
    EXPECT_EQ(store_->CountTokens(issuer_), 5);
  }
  // Marked trusted, the same parameters are taken: the tokens of other keys are pruned.
  TokenOperationParams trusted = Params(TokenOperationKind::kIssuance);
  trusted.custom_key_commitment = CommitmentJson(key_, 10);
  trusted.custom_issuer = Url("/");
  trusted.trusted = true;
  auto handler = MakeHandler(trusted, store_.get(), getter_.get());
  // The URL names another host, so the count going to 0 for issuer_ shows that custom_issuer was
  // the one taken.
  BeginResult begun = RunBegin(handler.get(), "https://elsewhere.example/");
  EXPECT_EQ(begun.status, TokenOperationStatus::kOk);
  EXPECT_EQ(store_->CountTokens(issuer_), 0);
  // A trusted custom commitment that does not parse is refused.
  trusted.custom_key_commitment = "{";
  // getter_ holds a usable commitment for this issuer, but it is not fallen back on.
  handler = MakeHandler(trusted, store_.get(), getter_.get());
  EXPECT_EQ(RunBegin(handler.get(), Url("/issue")).status, TokenOperationStatus::kBadArgument);
}

// ---- without an issuer ------------------------------------------------------------------------

class TokenHandlerTest : public ::testing::Test {
 protected:
  base::MessageLoop loop_;
  // gtest makes a new fixture for each test, so tokens, records and associations do not carry
  // over.
  TokenStore store_{std::make_unique<MemoryTokenStorePersister>(), nullptr};
};

// Checks that a creation is reported alike in three places: the result's status, the histogram of
// its kind and one net log event.
TEST_F(TokenHandlerTest, FactoryStatusesAndOutcomes) {
  struct Case {
    const char* name;
    TokenOperationKind kind;
    // One unsuitable issuer refuses the whole signing, though the first in the list is acceptable:
    // the second uses http and its host is not local.
    std::vector<std::string> issuers;
    TokenOperationStatus status;
    bool handler;
    HandlerCreationOutcome outcome;
  } cases[] = {
      {"issuance", TokenOperationKind::kIssuance, {}, TokenOperationStatus::kOk, true,
       HandlerCreationOutcome::kIssuanceHandlerCreated},
      {"redemption", TokenOperationKind::kRedemption, {}, TokenOperationStatus::kOk, true,
       HandlerCreationOutcome::kRedemptionHandlerCreated},
      {"signing", TokenOperationKind::kSigning, {"https://a.example"}, TokenOperationStatus::kOk, true,
       HandlerCreationOutcome::kSigningHandlerCreated},
      {"no issuer", TokenOperationKind::kSigning, {}, TokenOperationStatus::kBadArgument, false,
       HandlerCreationOutcome::kSigningWithoutIssuer},
      {"second issuer unaccepted", TokenOperationKind::kSigning, {"https://a.example", "http://b.example"},
       TokenOperationStatus::kBadArgument, false, HandlerCreationOutcome::kSigningWithUnsuitableIssuer},
  };
  for (const Case& c : cases) {
    // Made per case, like the observer, so the counts of 1 below belong to this case alone.
    base::HistogramTester histograms;
    RecordingNetLogObserver observer;
    const NetLogWithSource log = NetLogWithSource::Make(NetLog::Get(), 1);
    TokenOperationParams params = Params(c.kind);
    params.issuers = c.issuers;
    // Stays empty when the callback does not run, which sets that apart from a result holding a
    // null handler.
    std::optional<HandlerCreationResult> result;
    CreateTokenOperationHandler(Site(), std::make_unique<TokenOperationParams>(params), log,
                                base::BindOnce([](std::optional<HandlerCreationResult>* out,
                                                  HandlerCreationResult r) { out->emplace(std::move(r)); },
                                               &result),
                                &store_, nullptr);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(result->handler != nullptr, c.handler) << c.name;
    const std::string histogram = std::string(kHandlerCreationOutcomePrefix) + TokenOperationKindName(c.kind);
    EXPECT_EQ(histograms.GetTotalCount(histogram), 1) << c.name;
    EXPECT_EQ(histograms.GetBucketCount(histogram, static_cast<int>(c.outcome)), 1) << c.name;
    const auto events = observer.EntriesOfType(kNetLogTokenHandlerCreation);
    ASSERT_EQ(events.size(), 1u) << c.name;
    // A single closing event, with no opening one before it.
    EXPECT_EQ(events[0].phase, NetLogPhase::kEnd);
    EXPECT_EQ(events[0].params[kNetLogOutcomeKey].asString(), HandlerCreationOutcomeText(c.outcome)) << c.name;
  }
  // A kind outside the three reports nothing.
  bool ran = false;
  TokenOperationParams odd = Params(static_cast<TokenOperationKind>(3));
  CreateTokenOperationHandler(Site(), std::make_unique<TokenOperationParams>(odd), NetLogWithSource(),
                              base::BindOnce([](bool* flag, HandlerCreationResult) { *flag = true; }, &ran), &store_,
                              nullptr);
  EXPECT_FALSE(ran);
}

TEST_F(TokenHandlerTest, TimingNamesAndSaturation) {
  // A step that needed no request, because a record was stored or the operation was fulfilled
  // locally, counts as a success in the histogram name.
  struct Case {
    TokenOperationStatus status;
    const char* word;
  } cases[] = {
      {TokenOperationStatus::kOk, kSuccessWord},
      {TokenOperationStatus::kRecordAlreadyStored, kSuccessWord},
      {TokenOperationStatus::kFulfilledLocally, kSuccessWord},
      {TokenOperationStatus::kResourceLimited, kFailureWord},
      {TokenOperationStatus::kBadResponse, kFailureWord},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimingHistogramName(kTimeTotalPrefix, c.status, TokenOperationKind::kRedemption),
              std::string(kTimeTotalPrefix) + "." + c.word + ".Redemption");

  const auto ticks = [](int64_t us) { return base::TimeTicks::FromInternalValue(us); };
  // The arguments are the later and the earlier time. INT64_MAX - (-10) and INT64_MIN - 10 lie
  // outside 64 bits and stick at the nearest end; 30 - 10 is the plain 20.
  EXPECT_EQ(SaturatedMicroseconds(ticks(INT64_MAX), ticks(-10)), INT64_MAX);
  EXPECT_EQ(SaturatedMicroseconds(ticks(INT64_MIN), ticks(10)), INT64_MIN);
  EXPECT_EQ(SaturatedMicroseconds(ticks(30), ticks(10)), 20);

  base::HistogramTester histograms;
  OperationTimingRecord record;
  record.kind = TokenOperationKind::kIssuance;
  record.created = ticks(INT64_MIN);  // a begin far after creation saturates
  // Now minus INT64_MIN is at least 2^63, one more than INT64_MAX, so the sample is held at
  // INT64_MAX instead of wrapping to a negative time.
  RecordBeginTiming(&record, TokenOperationStatus::kOk);
  const std::string begin = TimingHistogramName(kTimeToBeginPrefix, TokenOperationStatus::kOk, record.kind);
  EXPECT_EQ(histograms.GetBucketCount(begin, INT64_MAX), 1);
}

TEST_F(TokenHandlerTest, SigningOrdersByOriginAndSendsAnEmptyHeaderForNothing) {
  TokenOperationParams sign = Params(TokenOperationKind::kSigning);
  sign.issuers = {"https://b.example", "https://a.example"};
  // Signing reads stored records and needs no key commitments, so a null getter serves here.
  auto handler = MakeHandler(sign, &store_, nullptr);
  BeginResult begun = RunBegin(handler.get(), "https://c.example/");
  EXPECT_EQ(begun.status, TokenOperationStatus::kOk);
  ASSERT_TRUE(begun.headers);
  // Neither issuer has a record. The signing header is still sent, empty, and it is the sole
  // header: no version goes with it.
  EXPECT_EQ(*begun.headers, (TokenRequestHeaders{{kTokenSigningHeader, ""}}));

  for (const char* issuer : {"https://b.example", "https://a.example"}) {
    RedemptionRecord record;
    record.body = std::string("body of ") + issuer;
    record.creation_time = base::Time::Now();
    store_.SetRedemptionRecord(*MakeSuitableTokenOrigin(issuer), Site(), record);
  }
  // Named b, a, b: the header holds a before b, and b once, whatever order the request gave.
  sign.issuers = {"https://b.example", "https://a.example", "https://b.example"};
  handler = MakeHandler(sign, &store_, nullptr);
  begun = RunBegin(handler.get(), "https://c.example/");
  ASSERT_TRUE(begun.headers);
  // A structured-field list: the issuer is a quoted string and its record a parameter on it.
  EXPECT_EQ(HeaderOf(*begun.headers, kTokenSigningHeader),
            "\"https://a.example\";token-record-body=\"body of https://a.example\", "
            "\"https://b.example\";token-record-body=\"body of https://b.example\"");
  // A record body the list cannot carry leaves the header empty; the step still succeeds.
  RedemptionRecord binary;
  // Control characters are outside the printable ASCII that a structured-field string may hold.
  // This replaces a's record while b's stays usable, yet the header goes out empty as a whole, so
  // b's record is not sent either.
  binary.body = std::string("\x01\x02", 2);
  store_.SetRedemptionRecord(*MakeSuitableTokenOrigin("https://a.example"), Site(), binary);
  handler = MakeHandler(sign, &store_, nullptr);
  begun = RunBegin(handler.get(), "https://c.example/");
  EXPECT_EQ(begun.status, TokenOperationStatus::kOk);
  EXPECT_EQ(*begun.headers, (TokenRequestHeaders{{kTokenSigningHeader, ""}}));
}

TEST_F(TokenHandlerTest, IssuanceRefusalsBeforeAnyRequest) {
  // An explicit empty map: a getter made without arguments would read the command line.
  KeyCommitmentGetter no_commitments{KeyCommitmentMap()};
  struct Case {
    const char* name;
    std::string url;
    TokenOperationStatus status;
    TokenOperationStatus empty_answer;  // of a finalize step given an empty answer afterwards
  } cases[] = {
      // No issuer: nothing to store for.
      {"plain http elsewhere", "http://issuer.example/", TokenOperationStatus::kBadArgument,
       TokenOperationStatus::kBadResponse},
      // An empty answer needs no cryptographic work: no tokens, stored for the issuer.
      {"no commitment", "https://issuer.example/", TokenOperationStatus::kNoIssuerKeys, TokenOperationStatus::kOk},
  };
  for (const Case& c : cases) {
    // The handler lives on past its failed Begin, so Finalize can still be called on it.
    auto handler = MakeHandler(Params(TokenOperationKind::kIssuance), &store_, &no_commitments);
    BeginResult begun = RunBegin(handler.get(), c.url);
    EXPECT_EQ(begun.status, c.status) << c.name;
    EXPECT_FALSE(begun.headers) << c.name;
    // An answer after a failed begin stores no token and still goes.
    HttpResponseHead head;
    // The answer is present but empty, which is not the same as a missing header.
    head.headers = {{kTokenIssuanceHeader, ""}};
    EXPECT_EQ(RunFinalize(handler.get(), &head), c.empty_answer) << c.name;
    EXPECT_EQ(store_.CountTokens(*MakeSuitableTokenOrigin("https://issuer.example")), 0) << c.name;
    // Holds for the failed finalize as well as for the successful one.
    EXPECT_TRUE(head.headers.empty()) << c.name;
  }
}

TEST(TokenSigningCorpusTest, RecordsReadBackFromTheHeader) {
  const char* directory = std::getenv("BRONTILE_SIGNING_RECORD_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_SIGNING_RECORD_CORPUS is not set";
  // An empty directory fails the test instead of passing it with nothing read.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedSigningRecords), 0u);
}

}  // namespace
}  // namespace net
