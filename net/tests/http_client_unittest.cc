// The HTTP client against the Python test server on 127.0.0.1 (and openssl's own server), plus
// the response-head builder and the challenge parser it reads responses with.
#include "net/http/http_client.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/task/message_loop.h"
#include "fuzz/net/http_response_input.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge.h"
#include "net/http/http_response_head.h"
#include "net/http/transport_security_store.h"
#include "net/tests/http_test_server.h"
#include "net/tests/test_util.h"

namespace net {
namespace {

std::string Sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

TEST(HttpResponseHeadTest, BuildsHeadsLineByLine) {
  HttpResponseHeadBuilder builder;
  EXPECT_EQ(builder.AddLine("HTTP/1.1 404 Not Found\r\n"), HttpResponseHeadBuilder::State::kHeaders);
  builder.AddLine("X-Dup: one\r\n");
  builder.AddLine("Folded: first\r\n");
  builder.AddLine("  second\r\n");
  builder.AddLine("no colon here\r\n");
  builder.AddLine("x-dup:two  \r\n");
  EXPECT_EQ(builder.AddLine("\r\n"), HttpResponseHeadBuilder::State::kComplete);
  HttpResponseHead head = builder.TakeHead();
  EXPECT_EQ(head.status_code, 404);
  EXPECT_EQ(head.reason, "Not Found");
  EXPECT_EQ(head.status_line, "HTTP/1.1 404 Not Found");
  ASSERT_EQ(head.headers.size(), 3u);
  EXPECT_EQ(head.headers[0], (std::pair<std::string, std::string>("X-Dup", "one")));
  EXPECT_EQ(head.headers[1], (std::pair<std::string, std::string>("Folded", "first second")));
  EXPECT_EQ(head.headers[2], (std::pair<std::string, std::string>("x-dup", "two")));
  EXPECT_EQ(*head.FindHeader("X-DUP"), "one");

  struct Case {
    const char* line;
    bool valid;
    int code;
    uint16_t major, minor;
  } cases[] = {
      {"HTTP/1.0 200 OK", true, 200, 1, 0},
      {"HTTP/2 204", true, 204, 2, 0},
      {"HTTP/1.1 99", false, 0, 0, 0},
      {"HTTP/1.1 2000 Big", false, 0, 0, 0},
      {"HTTP/x.1 200 OK", false, 0, 0, 0},
      {"ICY 200 OK", false, 0, 0, 0},
      {"HTTP/1.1", false, 0, 0, 0},
      {"HTTP/1.1 -200 OK", false, 0, 0, 0},
      // Lines ended by CR alone reach the builder as one line.
      {"HTTP/1.1 200 OK\rContent-Length: 5\r\rhello", false, 0, 0, 0},
      {"HTTP/1.1 200 O\x01K", false, 0, 0, 0},
      {"HTTP/1.1 200 Tab\tbed", true, 200, 1, 1},
  };
  for (const Case& c : cases) {
    HttpResponseHead parsed;
    EXPECT_EQ(ParseStatusLine(c.line, &parsed), c.valid) << c.line;
    if (!c.valid) continue;
    EXPECT_EQ(parsed.status_code, c.code) << c.line;
    EXPECT_EQ(parsed.major_version, c.major) << c.line;
    EXPECT_EQ(parsed.minor_version, c.minor) << c.line;
  }
  HttpResponseHeadBuilder broken;
  EXPECT_EQ(broken.AddLine("garbage"), HttpResponseHeadBuilder::State::kInvalid);
  EXPECT_EQ(broken.AddLine("\r\n"), HttpResponseHeadBuilder::State::kInvalid);
}

TEST(HttpAuthChallengeTest, ParsesChallengeLists) {
  std::vector<HttpAuthChallenge> parsed =
      ParseAuthChallenges("Digest realm=\"a, \\\"b\\\"\", nonce=abc, qop=\"auth\", Basic realm=x, Negotiate tok68==");
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].scheme, "digest");
  EXPECT_EQ(parsed[0].Param("realm"), "a, \"b\"");
  EXPECT_EQ(parsed[0].Param("nonce"), "abc");
  EXPECT_EQ(parsed[0].Param("qop"), "auth");
  EXPECT_EQ(parsed[1].scheme, "basic");
  EXPECT_EQ(parsed[1].Param("realm"), "x");
  EXPECT_EQ(parsed[2].scheme, "negotiate");
  EXPECT_EQ(parsed[2].token68, "tok68==");

  // A quoted string that never ends stops the list; what came before stays.
  EXPECT_EQ(ParseAuthChallenges("Basic realm=\"ok\", Digest realm=\"open").size(), 1u);
  EXPECT_TRUE(ParseAuthChallenges("").empty());

  HttpAuthChallenge chosen;
  EXPECT_TRUE(ChooseAuthChallenge({"Basic realm=\"b\"", "Digest realm=\"d\", nonce=\"n\""}, &chosen));
  EXPECT_EQ(chosen.scheme, "digest");
  EXPECT_FALSE(ChooseAuthChallenge({"Negotiate", "NTLM"}, &chosen));
}

// Every file of BRONTILE_HTTP_RESPONSE_CORPUS through the fuzzer's checks.
TEST(HttpResponseHeadTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_HTTP_RESPONSE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_HTTP_RESPONSE_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::FeedHttpResponse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  EXPECT_GT(files, 0);
}

// Gathers what a transaction tells its delegate; the run loop ends at completion.
class Recorder : public HttpTransactionDelegate {
 public:
  void OnAuthRequired(const HttpAuthChallengeInfo& info, CredentialsCallback callback) override {
    challenges.push_back(info);
    if (answer_auth) answer_auth(info, std::move(callback));
    else std::move(callback).Run(std::nullopt);
  }
  void OnCertificateError(int32_t net_error, const std::string& url, CertificateCallback callback) override {
    certificate_errors.push_back(net_error);
    std::move(callback).Run(net_error);
  }
  void OnResponseStarted(HttpResponseHead head) override { heads.push_back(std::move(head)); }
  bool OnWholeResponse(HttpResponseHead& head, std::string& data) override {
    ++wholes;
    if (!take_whole) return false;
    heads.push_back(std::move(head));
    body += data;
    OnComplete(kOk);
    return true;
  }
  void OnUploadProgress(uint64_t position, uint64_t total) override { upload_position = position; }
  void OnData(std::string chunk) override { body += chunk; }
  void OnComplete(int32_t net_error) override {
    error = net_error;
    done = true;
    if (quit) quit.Run();
  }

  std::function<void(const HttpAuthChallengeInfo&, CredentialsCallback)> answer_auth;
  std::vector<HttpAuthChallengeInfo> challenges;
  std::vector<int32_t> certificate_errors;
  std::vector<HttpResponseHead> heads;
  std::string body;
  uint64_t upload_position = 0;
  // Whether OnWholeResponse takes the response, and how often it was offered one.
  bool take_whole = false;
  int wholes = 0;
  int32_t error = 1;
  bool done = false;
  base::RepeatingClosure quit;
  base::WeakReferenceFactory<Recorder> weak_factory{this};
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : server_(testing::HttpTestServerCommand(test::DataPath("http_test_server.py"))) {}

  // Runs one request to its end.
  void Run(HttpClient& client, HttpRequestInfo request, Recorder* recorder) {
    base::RunLoop run_loop;
    recorder->quit = run_loop.QuitClosure();
    auto transaction = client.Start(std::move(request), recorder->weak_factory.GetWeakReference());
    run_loop.Run();
  }
  HttpRequestInfo Get(const std::string& path) {
    HttpRequestInfo request;
    request.url = server_.Url(path);
    return request;
  }

  base::MessageLoop loop_;
  testing::ChildServer server_;
};

TEST_F(HttpClientTest, SizedAndChunkedBodiesArriveIntactOverOneConnection) {
  ASSERT_GT(server_.port(), 0);
  HttpClient client;
  const size_t kSize = 3 * 1024 * 1024 + 17;
  for (const char* path : {"/sized?n=", "/chunked?n="}) {
    Recorder recorder;
    Run(client, Get(path + std::to_string(kSize)), &recorder);
    EXPECT_EQ(recorder.error, kOk) << path;
    ASSERT_EQ(recorder.heads.size(), 1u);
    EXPECT_EQ(recorder.heads[0].status_code, 200);
    EXPECT_EQ(recorder.body.size(), kSize) << path;
    EXPECT_EQ(Sha256(recorder.body), Sha256(testing::ServerPattern(kSize))) << path;
  }
  // Kept alive: one connection served both, and serves the next two.
  Recorder first, second;
  Run(client, Get("/peer"), &first);
  Run(client, Get("/peer"), &second);
  EXPECT_EQ(first.body, second.body);
  EXPECT_EQ(client.connections_opened(), 1);

  // Closing the idle connections makes the next load open a new one.
  client.CloseIdleConnections();
  Recorder third;
  Run(client, Get("/peer"), &third);
  EXPECT_NE(third.body, second.body);
  EXPECT_EQ(client.connections_opened(), 2);
}

// A response read whole by one turn of the client (head, body and end) is offered whole; one whose
// body came after its head, or in more than one block, comes as head, data and end. Declined, the
// whole one comes the usual way.
TEST_F(HttpClientTest, AResponseThatCameWholeIsOfferedWhole) {
  ASSERT_GT(server_.port(), 0);
  HttpClient client;
  const struct {
    const char* path;
    bool take;
    size_t size;
    int wholes;
  } kCases[] = {
      {"/whole?n=1000", true, 1000, 1},     {"/whole?n=1000", false, 1000, 1}, {"/whole?n=0", true, 0, 1},
      {"/pieces?n=1000&k=3", true, 1000, 0}, {"/sized?n=600000", true, 600000, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + (c.take ? " taken" : " declined"));
    Recorder recorder;
    recorder.take_whole = c.take;
    Run(client, Get(c.path), &recorder);
    EXPECT_EQ(recorder.wholes, c.wholes);
    EXPECT_EQ(recorder.error, kOk);
    ASSERT_EQ(recorder.heads.size(), 1u);
    EXPECT_EQ(recorder.heads[0].status_code, 200);
    EXPECT_EQ(recorder.body, testing::ServerPattern(c.size));
  }
  // A HEAD's response is its head alone: whole at once.
  Recorder head;
  head.take_whole = true;
  HttpRequestInfo request = Get("/sized?n=5000");
  request.method = "HEAD";
  Run(client, std::move(request), &head);
  EXPECT_EQ(head.wholes, 1);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.error, kOk);
}

TEST_F(HttpClientTest, BodyCapAndPerRequestLookup) {
  ASSERT_GT(server_.port(), 0);
  HttpClient client;
  struct {
    size_t size;
    int64_t cap;
    int32_t expected;
  } cases[] = {{1000, 1000, kOk}, {1001, 1000, kErrResponseBodyTooLarge}, {300000, 65535, kErrResponseBodyTooLarge},
               {0, 0, kOk}};
  for (const auto& c : cases) {
    for (const char* path : {"/sized?n=", "/chunked?n="}) {
      SCOPED_TRACE(path + std::to_string(c.size));
      Recorder recorder;
      HttpRequestInfo request = Get(path + std::to_string(c.size));
      request.max_body_bytes = c.cap;
      Run(client, std::move(request), &recorder);
      EXPECT_EQ(recorder.error, c.expected);
      EXPECT_LE(static_cast<int64_t>(recorder.body.size()), c.cap);
    }
  }
  // A request's own hook answers its names in place of the client's.
  HttpClient refusing(base::BindRepeating([](const std::string&, std::vector<std::string>*) -> int32_t {
    return kErrNameNotResolved;
  }));
  HttpRequestInfo named;
  named.url = "http://named.test:" + std::to_string(server_.port()) + "/sized?n=5";
  Recorder refused;
  Run(refusing, HttpRequestInfo{.url = named.url}, &refused);
  EXPECT_EQ(refused.error, kErrNameNotResolved);
  named.host_lookup = base::BindRepeating([](const std::string& host, std::vector<std::string>* out) -> int32_t {
    if (host != "named.test") return kErrNameNotResolved;
    *out = {"127.0.0.1"};
    return kOk;
  });
  Recorder answered;
  Run(refusing, std::move(named), &answered);
  EXPECT_EQ(answered.error, kOk);
  EXPECT_EQ(answered.body, testing::ServerPattern(5));
}

// Requests past the client's bounds (six connections a host, MaxConnections() in all) wait in
// its queue holding no connection; cancelled ones, waiting or connected, let their places go. As
// places come free the waiting requesters take turns, so that one requester's backlog does not
// hold up another's request, and an idle connection is closed to make room for a new host's.
TEST_F(HttpClientTest, KeepsToItsBoundsAndServesWaitingRequestersInTurn) {
  ASSERT_GT(server_.port(), 0);
  const int bound = HttpClient::MaxConnections();
  const std::string port = std::to_string(server_.port());
  // Every name is the server's.
  HttpClient client(base::BindRepeating([](const std::string&, std::vector<std::string>* out) -> int32_t {
    *out = {"127.0.0.1"};
    return kOk;
  }));
  // The server's figures, through a pool of their own: now held, most held, most for one host.
  HttpClient reporter;
  auto figures = [&] {
    Recorder report;
    Run(reporter, Get("/held"), &report);
    std::istringstream text(report.body);
    std::array<int, 3> values{-1, -1, -1};
    text >> values[0] >> values[1] >> values[2];
    return values;
  };
  auto wait_until_held = [&](int count) {
    while (figures()[0] != count) usleep(10000);
  };
  std::vector<std::unique_ptr<Recorder>> recorders;
  auto start = [&](const std::string& host, const std::string& path, int64_t requester) {
    recorders.push_back(std::make_unique<Recorder>());
    HttpRequestInfo request;
    request.url = "http://" + host + ":" + port + path;
    request.requester = requester;
    return client.Start(std::move(request), recorders.back()->weak_factory.GetWeakReference());
  };

  // One host: six connections, the rest wait; cancelled (the waiting ones first), all let go.
  std::vector<std::shared_ptr<HttpTransaction>> one_host;
  for (int i = 0; i < 10; ++i) one_host.push_back(start("one.test", "/hold", 1));
  wait_until_held(HttpClient::kMaxConnectionsPerHost);
  for (auto it = one_host.rbegin(); it != one_host.rend(); ++it) (*it)->Cancel();
  wait_until_held(0);
  EXPECT_EQ(figures()[2], HttpClient::kMaxConnectionsPerHost);

  // Requester 1 holds the bound over a hundred hosts, then queues quick requests; requester 2
  // queues one after them. Each completion is told in order.
  std::vector<std::shared_ptr<HttpTransaction>> holds;
  for (int i = 0; i < bound; ++i) holds.push_back(start("h" + std::to_string(i % 100) + ".test", "/hold", 1));
  wait_until_held(bound);
  constexpr int kQuick = 20;
  std::vector<int64_t> order;
  base::RunLoop all_done;
  std::vector<std::shared_ptr<HttpTransaction>> quick;
  for (int i = 0; i <= kQuick; ++i) {
    const int64_t requester = i < kQuick ? 1 : 2;
    quick.push_back(start("q" + std::to_string(i) + ".test", "/sized?n=10", requester));
    recorders.back()->quit = base::BindRepeating(
        [](std::vector<int64_t>* order, int64_t requester, base::RepeatingClosure done) {
          order->push_back(requester);
          if (order->size() == kQuick + 1) done.Run();
        },
        &order, requester, all_done.QuitClosure());
  }
  // One place comes free: requester 2's turn comes before requester 1's backlog, which follows
  // one at a time, each through a connection of its own host.
  holds.front()->Cancel();
  all_done.Run();
  ASSERT_EQ(order.size(), size_t{kQuick + 1});
  EXPECT_EQ(order.front(), 2);
  for (size_t i = recorders.size() - (kQuick + 1); i < recorders.size(); ++i) EXPECT_EQ(recorders[i]->error, kOk);

  for (auto& transaction : holds) transaction->Cancel();
  wait_until_held(0);
  EXPECT_EQ(figures()[1], bound);
}

TEST_F(HttpClientTest, KeepsHeaderLinesInOrderAndReportsStatus) {
  HttpClient client;
  Recorder recorder;
  Run(client, Get("/dup"), &recorder);
  ASSERT_EQ(recorder.heads.size(), 1u);
  std::vector<std::string> dups;
  for (const auto& [name, value] : recorder.heads[0].headers)
    if (name == "X-Dup") dups.push_back(value);
  EXPECT_EQ(dups, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(recorder.heads[0].minor_version, 1);

  // A 404 and a redirect are ordinary responses: nothing is followed.
  Recorder missing, moved;
  Run(client, Get("/nothing"), &missing);
  EXPECT_EQ(missing.heads.at(0).status_code, 404);
  EXPECT_EQ(missing.body, "no such thing");
  Run(client, Get("/redirect?to=/sized%3Fn%3D1&code=307"), &moved);
  EXPECT_EQ(moved.heads.at(0).status_code, 307);
  EXPECT_EQ(*moved.heads[0].FindHeader("location"), "/sized?n=1");
}

// A response that is not HTTP, or whose head cannot be trusted, fails the transaction: never an
// empty success, never an error about the URL.
TEST_F(HttpClientTest, RefusesMalformedResponses) {
  struct Case {
    const char* raw;
    int32_t error;
  };
  const Case cases[] = {
      {"huge-status", kErrInvalidHttpResponse},
      {"negative-status", kErrInvalidHttpResponse},
      {"no-status", kErrInvalidHttpResponse},
      {"binary", kErrInvalidHttpResponse},
      // No line ever ends: curl read no head at all.
      {"cr-only", kErrEmptyResponse},
      {"cr-then-lf", kErrInvalidHttpResponse},
      {"two-lengths", kErrResponseHeadersMultipleContentLength},
  };
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    Recorder recorder;
    Run(client, Get(std::string("/raw?case=") + c.raw), &recorder);
    EXPECT_EQ(recorder.error, c.error) << ErrorToString(recorder.error);
    EXPECT_TRUE(recorder.heads.empty());
    EXPECT_EQ(recorder.body, "");
  }
  // The same length twice is one length.
  Recorder same;
  Run(client, Get("/raw?case=same-length-twice"), &same);
  EXPECT_EQ(same.error, kOk);
  EXPECT_EQ(same.body, "hello");
}

// A body that arrives in pieces, each after a wake-up from another thread.
class PiecesBody : public HttpUploadBody {
 public:
  explicit PiecesBody(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  int64_t size() const override { return -1; }
  void Start(base::RepeatingClosure wake) override {
    wake_ = std::move(wake);
    feeder_ = std::thread([this] {
      for (size_t i = 0; i < pieces_.size(); ++i) {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          ready_ = i + 1;
        }
        wake_.Run();
        usleep(2000);
      }
    });
  }
  int64_t Read(uint8_t* buffer, size_t length) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (next_ == pieces_.size()) return 0;
    if (next_ >= ready_) return kPending;
    const std::string& piece = pieces_[next_++];
    CHECK_LE(piece.size(), length);
    memcpy(buffer, piece.data(), piece.size());
    return static_cast<int64_t>(piece.size());
  }
  ~PiecesBody() override {
    if (feeder_.joinable()) feeder_.join();
  }

 private:
  std::vector<std::string> pieces_;
  base::RepeatingClosure wake_;
  std::thread feeder_;
  std::mutex mutex_;
  size_t ready_ = 0;
  size_t next_ = 0;
};

TEST_F(HttpClientTest, SendsSizedAndStreamedBodies) {
  HttpClient client;
  HttpRequestInfo sized = Get("/echo");
  sized.method = "PUT";
  sized.body = MakeBytesUploadBody("hello body");
  Recorder put;
  Run(client, std::move(sized), &put);
  EXPECT_EQ(put.body, "PUT 10 " + Sha256("hello body") + " sized -");
  EXPECT_EQ(put.upload_position, 10u);

  std::vector<std::string> pieces = {"one-", "two-", "three-", "four-", "five"};
  HttpRequestInfo streamed = Get("/echo");
  streamed.method = "POST";
  streamed.body = std::make_unique<PiecesBody>(pieces);
  Recorder post;
  Run(client, std::move(streamed), &post);
  EXPECT_EQ(post.body, "POST 23 " + Sha256("one-two-three-four-five") + " chunked -");
}

TEST_F(HttpClientTest, AsksForCredentialsAndSendsThemOrGivesTheChallenge) {
  HttpClient client;
  Recorder answered;
  answered.answer_auth = [](const HttpAuthChallengeInfo&, HttpTransactionDelegate::CredentialsCallback callback) {
    std::move(callback).Run(HttpCredentials{"user", "secret"});
  };
  Run(client, Get("/basic"), &answered);
  ASSERT_EQ(answered.challenges.size(), 1u);
  EXPECT_FALSE(answered.challenges[0].is_proxy);
  EXPECT_EQ(answered.challenges[0].scheme, "basic");
  EXPECT_EQ(answered.challenges[0].realm, "test-realm");
  EXPECT_EQ(answered.challenges[0].challenger_port, server_.port());
  // The challenge comes with the response that made it.
  EXPECT_EQ(answered.challenges[0].head.status_code, 401);
  EXPECT_TRUE(answered.challenges[0].head.FindHeader("www-authenticate"));
  EXPECT_TRUE(answered.challenges[0].first_attempt);
  ASSERT_EQ(answered.heads.size(), 1u);
  EXPECT_EQ(answered.heads[0].status_code, 200);
  EXPECT_EQ(answered.body, "welcome");

  // Declined, or the callback dropped unrun: the 401 is the response.
  for (bool drop : {false, true}) {
    Recorder declined;
    declined.answer_auth = [drop](const HttpAuthChallengeInfo&, HttpTransactionDelegate::CredentialsCallback callback) {
      if (!drop) std::move(callback).Run(std::nullopt);
    };
    Run(client, Get("/basic"), &declined);
    EXPECT_EQ(declined.error, kOk);
    ASSERT_EQ(declined.heads.size(), 1u);
    EXPECT_EQ(declined.heads[0].status_code, 401);
    EXPECT_EQ(declined.body, "who are you");
  }

  // A Digest challenge: curl answers it with the credentials given.
  Recorder digest;
  digest.answer_auth = [](const HttpAuthChallengeInfo&, HttpTransactionDelegate::CredentialsCallback callback) {
    std::move(callback).Run(HttpCredentials{"user", "secret"});
  };
  Run(client, Get("/digest"), &digest);
  ASSERT_EQ(digest.challenges.size(), 1u);
  EXPECT_EQ(digest.challenges[0].scheme, "digest");
  EXPECT_EQ(digest.challenges[0].realm, "digest-realm");
  EXPECT_EQ(digest.heads.at(0).status_code, 200);
  EXPECT_EQ(digest.body, "digest welcome");

  // Wrong credentials are asked for again.
  Recorder wrong;
  int asked = 0;
  wrong.answer_auth = [&asked](const HttpAuthChallengeInfo&, HttpTransactionDelegate::CredentialsCallback callback) {
    ++asked;
    std::move(callback).Run(asked == 1 ? HttpCredentials{"user", "nope"} : HttpCredentials{"user", "secret"});
  };
  Run(client, Get("/basic"), &wrong);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(wrong.heads.at(0).status_code, 200);
  ASSERT_EQ(wrong.challenges.size(), 2u);
  EXPECT_TRUE(wrong.challenges[0].first_attempt);
  EXPECT_FALSE(wrong.challenges[1].first_attempt);
}

TEST_F(HttpClientTest, GoesThroughProxiesInOrderAndAnswersTheirChallenge) {
  HttpClient client;
  HttpRequestInfo request;
  request.url = "http://example.invalid/thing";
  int dead_port = testing::FreeLocalPort();
  request.proxies = {ProxyServer{ProxyServer::Scheme::kHttp, "127.0.0.1", static_cast<uint16_t>(dead_port)},
                     ProxyServer{ProxyServer::Scheme::kHttp, "127.0.0.1", static_cast<uint16_t>(server_.port())}};
  Recorder recorder;
  recorder.answer_auth = [](const HttpAuthChallengeInfo&, HttpTransactionDelegate::CredentialsCallback callback) {
    std::move(callback).Run(HttpCredentials{"proxy", "pw"});
  };
  Run(client, std::move(request), &recorder);
  ASSERT_EQ(recorder.challenges.size(), 1u);
  EXPECT_TRUE(recorder.challenges[0].is_proxy);
  EXPECT_EQ(recorder.challenges[0].realm, "proxy-realm");
  EXPECT_EQ(recorder.challenges[0].challenger_port, server_.port());
  EXPECT_EQ(recorder.body, "via proxy http://example.invalid/thing");

  // Only dead proxies: the proxy error.
  HttpRequestInfo nowhere;
  nowhere.url = "http://example.invalid/";
  nowhere.proxies = {ProxyServer{ProxyServer::Scheme::kHttp, "127.0.0.1", static_cast<uint16_t>(dead_port)}};
  Recorder failed;
  Run(client, std::move(nowhere), &failed);
  EXPECT_EQ(failed.error, kErrProxyConnectionFailed);
}

TEST_F(HttpClientTest, FailsCleanlyAndStopsOnCancel) {
  HttpClient client;
  Recorder refused;
  HttpRequestInfo request;
  request.url = "http://127.0.0.1:" + std::to_string(testing::FreeLocalPort()) + "/";
  Run(client, std::move(request), &refused);
  EXPECT_EQ(refused.error, kErrConnectionRefused);

  Recorder unresolved;
  HttpRequestInfo unknown;
  unknown.url = "http://no-such-host.invalid/";
  HttpClient hooked(base::BindRepeating(
      [](const std::string& host, std::vector<std::string>*) { return int32_t{kErrNameNotResolved}; }));
  Run(hooked, std::move(unknown), &unresolved);
  EXPECT_EQ(unresolved.error, kErrNameNotResolved);

  Recorder other_scheme;
  HttpRequestInfo ftp;
  ftp.url = "ftp://127.0.0.1/";
  Run(client, std::move(ftp), &other_scheme);
  EXPECT_EQ(other_scheme.error, kErrUnknownUrlScheme);

  // Cancelled while the body streams: nothing more arrives.
  Recorder cancelled;
  base::RunLoop run_loop;
  auto transaction = client.Start(Get("/sized?n=50000000"), cancelled.weak_factory.GetWeakReference());
  transaction->PauseReading();
  transaction->Cancel();
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(cancelled.done);
  EXPECT_TRUE(cancelled.heads.empty());
}

class HttpClientTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/brontile-tls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    files_ = testing::MakeLocalCertificate(dir_);
    ASSERT_FALSE(files_.first.empty()) << "openssl req failed";
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  base::MessageLoop loop_;
  std::string dir_;
  std::pair<std::string, std::string> files_;
};

// The client's transport security: a plain-HTTP URL of a host that must use HTTPS reaches the
// server over TLS, and a verified chain whose key is not pinned for its host ends the transaction.
TEST_F(HttpClientTlsTest, KeepsToTheHostsHstsAndPins) {
  testing::ChildServer server(
      testing::HttpTestServerCommand(test::DataPath("http_test_server.py"), files_.first, files_.second));
  ASSERT_GT(server.port(), 0);
  setenv("SSL_CERT_FILE", files_.first.c_str(), 1);
  const std::string der = dir_ + "/cert.der";
  ASSERT_EQ(std::system(("openssl x509 -in '" + files_.first + "' -outform der -out '" + der + "'").c_str()), 0);
  std::string certificate;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(der), &certificate));
  const SpkiHash served = SpkiHashesOfChain({certificate}).at(0);
  SpkiHash other = served;
  other.digest[0] ^= 1;
  TransportSecurityStore store;
  auto run = [&](const std::string& url, Recorder* recorder) {
    HttpClient client;
    client.SetTransportSecurityStore(&store);
    base::RunLoop run_loop;
    recorder->quit = run_loop.QuitClosure();
    auto transaction = client.Start(HttpRequestInfo{"GET", url}, recorder->weak_factory.GetWeakReference());
    run_loop.Run();
  };
  const std::string plain = server.Url("/sized?n=10", "http");
  Recorder unknown;
  run(plain, &unknown);
  EXPECT_NE(unknown.error, kOk);  // plain HTTP to a TLS server
  ASSERT_TRUE(store.ApplyHstsHeader("127.0.0.1", "max-age=60"));
  Recorder upgraded;
  run(plain, &upgraded);
  EXPECT_EQ(upgraded.error, kOk);
  EXPECT_EQ(upgraded.body, testing::ServerPattern(10));

  PinEntry pins;
  pins.spki_hashes = {other};
  pins.expiry = base::Time::Now() + base::Seconds(60);
  store.SetPinEntry("127.0.0.1", pins);
  Recorder refused;
  run(server.Url("/sized?n=10", "https"), &refused);
  EXPECT_EQ(refused.error, kErrSslPinnedKeyNotInCertChain);
  EXPECT_TRUE(refused.heads.empty());
  pins.spki_hashes = {other, served};
  store.SetPinEntry("127.0.0.1", pins);
  Recorder pinned;
  run(server.Url("/sized?n=10", "https"), &pinned);
  EXPECT_EQ(pinned.error, kOk);
  EXPECT_EQ(pinned.body, testing::ServerPattern(10));
}

TEST_F(HttpClientTlsTest, TrustsWhatSslCertFileNamesAndAsksAboutTheRest) {
  testing::ChildServer server(
      testing::HttpTestServerCommand(test::DataPath("http_test_server.py"), files_.first, files_.second));
  ASSERT_GT(server.port(), 0);
  auto run = [&](HttpRequestInfo request, Recorder* recorder) {
    HttpClient client;
    base::RunLoop run_loop;
    recorder->quit = run_loop.QuitClosure();
    auto transaction = client.Start(std::move(request), recorder->weak_factory.GetWeakReference());
    run_loop.Run();
  };
  HttpRequestInfo request;
  request.url = server.Url("/sized?n=100", "https");
  Recorder untrusted;
  run(HttpRequestInfo{request.method, request.url}, &untrusted);
  EXPECT_EQ(untrusted.error, kErrCertAuthorityInvalid);
  EXPECT_EQ(untrusted.certificate_errors, std::vector<int32_t>{kErrCertAuthorityInvalid});

  setenv("SSL_CERT_FILE", files_.first.c_str(), 1);
  Recorder trusted;
  run(HttpRequestInfo{request.method, request.url}, &trusted);
  EXPECT_EQ(trusted.error, kOk);
  EXPECT_EQ(trusted.heads.at(0).status_code, 200);
  EXPECT_EQ(trusted.body, testing::ServerPattern(100));

  // A server of TLS 1.3 only and a client of at most TLS 1.2 find no version.
  int port = testing::FreeLocalPort();
  testing::TlsOnlyServer tls13(files_.first, files_.second, port);
  ASSERT_TRUE(testing::WaitForLocalPort(port));
  HttpRequestInfo capped;
  capped.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  capped.tls.version_max = 0x0303;
  Recorder refused;
  run(std::move(capped), &refused);
  EXPECT_LT(refused.error, 0);
  EXPECT_TRUE(refused.heads.empty());
  HttpRequestInfo open;
  open.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  Recorder spoken;
  run(std::move(open), &spoken);
  EXPECT_EQ(spoken.error, kOk);
  EXPECT_EQ(spoken.heads.at(0).status_code, 200);
}

// The verifier sees the client's verdict and the chain after the client's own verification, and
// its answer stands: acceptance of a certificate the client refused loads the body (over a second
// handshake that does not ask again), a certificate error goes on to the delegate, a dropped
// reply fails without acceptance, and removing the verifier restores the client's verdict. (Kept
// connections are not verified again.)
TEST_F(HttpClientTlsTest, AsksTheCertificateVerifierAndKeepsItsAnswer) {
  testing::ChildServer server(
      testing::HttpTestServerCommand(test::DataPath("http_test_server.py"), files_.first, files_.second));
  ASSERT_GT(server.port(), 0);
  const std::string url = server.Url("/sized?n=300", "https");
  std::mutex mutex;
  std::vector<CertificateVerifyFacts> asked;
  std::optional<int32_t> answer;  // nullopt: drop the reply
  HttpClient client;
  client.SetCertificateVerifier(base::BindRepeating(
      [](std::mutex* lock, std::vector<CertificateVerifyFacts>* seen, std::optional<int32_t>* reply_with,
         const CertificateVerifyFacts& facts, CertificateVerifyReply reply) {
        std::lock_guard<std::mutex> hold(*lock);
        seen->push_back(facts);
        if (*reply_with) std::move(reply).Run(**reply_with);
      },
      &mutex, &asked, &answer));
  auto run = [&](std::optional<int32_t> reply_with, Recorder* recorder) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      answer = reply_with;
      asked.clear();
    }
    // A kept connection verifies nothing again: every run makes its own.
    client.CloseIdleConnections();
    base::RunLoop run_loop;
    recorder->quit = run_loop.QuitClosure();
    HttpRequestInfo request;
    request.url = url;
    auto transaction = client.Start(std::move(request), recorder->weak_factory.GetWeakReference());
    run_loop.Run();
    std::lock_guard<std::mutex> hold(mutex);
    return asked;
  };
  Recorder accepted;
  std::vector<CertificateVerifyFacts> seen = run(kOk, &accepted);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "127.0.0.1");
  EXPECT_EQ(seen[0].net_error, kErrCertAuthorityInvalid);
  ASSERT_EQ(seen[0].chain.size(), 1u);
  EXPECT_FALSE(seen[0].chain[0].empty());
  EXPECT_TRUE(seen[0].verified_chain.empty());
  EXPECT_FALSE(seen[0].is_issued_by_known_root);
  EXPECT_EQ(accepted.error, kOk);
  EXPECT_EQ(accepted.body, testing::ServerPattern(300));
  EXPECT_TRUE(accepted.certificate_errors.empty());

  Recorder refused;
  EXPECT_EQ(run(kErrCertCommonNameInvalid, &refused).size(), 1u);
  EXPECT_EQ(refused.error, kErrCertCommonNameInvalid);
  EXPECT_EQ(refused.certificate_errors, std::vector<int32_t>{kErrCertCommonNameInvalid});
  EXPECT_TRUE(refused.heads.empty());

  Recorder other_error;
  run(kErrAborted, &other_error);
  EXPECT_EQ(other_error.error, kErrAborted);
  EXPECT_TRUE(other_error.certificate_errors.empty());

  Recorder dropped;
  EXPECT_EQ(run(std::nullopt, &dropped).size(), 1u);
  EXPECT_EQ(dropped.error, kErrFailed);
  EXPECT_TRUE(dropped.heads.empty());

  // Trusted, the verifier hears the client's acceptance with the chain it built, and can refuse.
  setenv("SSL_CERT_FILE", files_.first.c_str(), 1);
  Recorder trusted;
  seen = run(kErrCertDateInvalid, &trusted);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].net_error, kOk);
  EXPECT_EQ(seen[0].verified_chain, seen[0].chain);
  EXPECT_TRUE(seen[0].is_issued_by_known_root);
  EXPECT_EQ(trusted.error, kErrCertDateInvalid);
  unsetenv("SSL_CERT_FILE");

  client.SetCertificateVerifier({});
  Recorder unasked;
  EXPECT_TRUE(run(kOk, &unasked).empty());
  EXPECT_EQ(unasked.error, kErrCertAuthorityInvalid);
}

}  // namespace
}  // namespace net
