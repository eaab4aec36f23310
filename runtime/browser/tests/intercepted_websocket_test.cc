// A page's WebSocket handshake through request hooks that record each stage and answer at once or
// hold their answer: header-client mode starts the connection inside Start, the send-headers stage
// answers the connection with the page's headers ahead of the network's own of the same name, the
// upgrade completes once with the handed-on code and nothing fails after it, a cancel at each
// blocking stage, a challenge answered once without credentials, and answers held at destruction.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/task/message_loop.h"
#include "net/base/net_errors.h"
#include "runtime/browser/net/intercepted_websocket.h"

namespace runtime {
namespace {

// Writes a line to stages for each stage it is asked about or told of, and answers as its fields
// say: by default it goes on at once, a result field can make a stage cancel, and a hold flag
// makes it keep the callback and return kHooksWait until the test runs it.
class RecordingHooks : public NetworkHooksInterface {
 public:
  bool WebRequestHasListeners() override { return true; }
  int32_t DispatchWebRequestBlockingStage0(const InterceptedRequestInfo& info, const engine::ResourceRequest&,
                                           HooksResultCallback done, engine::PageUrl*) override {
    ids.push_back(info.id);
    return Answer("start", std::move(done), hold_start, start_result);
  }
  int32_t DispatchWebRequestBlockingStage1(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                           HooksHeadersCallback done, engine::HttpRequestHeaders* headers) override {
    stages.push_back("headers");
    // Applied before the hold is looked at, so a held stage has already changed the headers when
    // its answer comes.
    for (const auto& [name, value] : set_headers) headers->SetHeader(name, value);
    if (hold_headers) {
      held_headers = std::move(done);
      return kHooksWait;
    }
    return headers_result;
  }
  int32_t DispatchWebRequestBlockingStage2(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                           HooksResultCallback done, const engine::HttpResponseHeaders* original,
                                           base::RefPtr<engine::HttpResponseHeaders>* replacement) override {
    // Left alone unless a test names a status line, and then the later stages see these headers in
    // place of the server's.
    if (!replace_status.empty()) *replacement = base::MakeRefCounted<engine::HttpResponseHeaders>(replace_status);
    return Answer("received " + (original ? original->status_line() : std::string("none")), std::move(done),
                  hold_received, received_result);
  }
  void DispatchWebRequestStage0(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                const engine::HttpRequestHeaders& headers) override {
    stages.push_back("sent");
  }
  void DispatchWebRequestStage1(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                const engine::PageUrl&) override {
    stages.push_back("redirect");
  }
  void DispatchWebRequestStage2(const InterceptedRequestInfo& info, const engine::ResourceRequest&) override {
    // Logs the headers that the request information carries at this point, which shows whether a
    // replacement took effect.
    stages.push_back("begun " + (info.response_headers ? info.response_headers->status_line() : std::string()) +
                     " from " + info.response_text);
  }
  void DispatchWebRequestCompletedStage(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                        int32_t result) override {
    stages.push_back("completed " + std::to_string(result));
  }
  void DispatchWebRequestFailedStage(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                     int32_t error) override {
    stages.push_back("failed " + std::to_string(error));
  }
  void ForgetWebRequest(const InterceptedRequestInfo&) override {}

  // Shared by the start and the headers-received stages. The send-headers stage has a callback of
  // another type and does the same by itself.
  int32_t Answer(const std::string& stage, HooksResultCallback done, bool hold, int32_t result) {
    stages.push_back(stage);
    if (!hold) return result;
    held = std::move(done);
    return kHooksWait;
  }

  std::vector<std::string> stages;
  std::vector<uint64_t> ids;
  bool hold_start = false, hold_headers = false, hold_received = false;
  int32_t start_result = kHooksGoOn, headers_result = kHooksGoOn, received_result = kHooksGoOn;
  std::vector<std::pair<std::string, std::string>> set_headers;
  std::string replace_status;
  // One slot for two stages: a second hold would overwrite the first callback, so a test should
  // hold just one of them at a time.
  HooksResultCallback held;
  HooksHeadersCallback held_headers;
  // Last member, destroyed first, so a socket's weak reference to the hooks is dead before their
  // other members go.
  base::WeakReferenceFactory<NetworkHooksInterface> weak_factory{this};
};

// What the network side of one socket heard.
struct NetworkSide {
  // The optionals tell "not answered yet" from an answer with any code, which the tests with held
  // stages depend on.
  std::optional<int32_t> ready;
  bool header_client = false;
  engine::HttpRequestHeaders ready_headers;
  std::optional<int32_t> headers_answer;
  engine::HttpRequestHeaders sent_headers;
  std::optional<int32_t> proceed;
  // A count and not a flag, so that a challenge answered twice is noticed.
  int auth_answers = 0;
  bool auth_credentials = false;
};

// Plays the network's part against an intercepted socket: Open starts it, and the helpers make the
// single-use answers a network connection would pass in, each writing to a NetworkSide. The tests
// then compare that record with the list of stages in the hooks.
class InterceptedWebSocketTest : public ::testing::Test {
 protected:
  // The callbacks hold the side by raw pointer and may still run when the socket is destroyed, so
  // declare the side before the socket.
  std::unique_ptr<InterceptedWebSocket> Open(NetworkSide* side, bool header_client = true) {
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse("ws://127.0.0.1:9/socket");
    request.headers.SetHeader("Origin", "http://127.0.0.1:8");
    // The user agent and the cookie go in as the network's own headers, apart from the page's
    // Origin, so the tests can see how the two sets are merged.
    request.cors_exempt_headers.SetHeader("User-Agent", "the network's");
    request.cors_exempt_headers.SetHeader("Cookie", "a=1");
    return OpenInterceptedWebSocket(
        hooks_->weak_factory.GetWeakReference(), 4, 7, std::move(request),
        base::BindOnce(
            [](NetworkSide* side, int32_t error, engine::HttpRequestHeaders headers, bool header_client) {
              side->ready = error;
              side->ready_headers = std::move(headers);
              side->header_client = header_client;
            },
            side),
        header_client);
  }
  engine::WebSocketHeadersAnswer HeadersAnswer(NetworkSide* side) {
    return base::BindOnce(
        [](NetworkSide* side, int32_t error, engine::HttpRequestHeaders headers) {
          side->headers_answer = error;
          side->sent_headers = std::move(headers);
        },
        side);
  }
  engine::WebSocketProceedAnswer Proceed(NetworkSide* side) {
    return base::BindOnce([](NetworkSide* side, int32_t error) { side->proceed = error; }, side);
  }
  engine::WebSocketAuthAnswer AuthAnswer(NetworkSide* side) {
    return base::BindOnce(
        [](NetworkSide* side, std::optional<net::HttpCredentials> credentials) {
          ++side->auth_answers;
          side->auth_credentials = credentials.has_value();
        },
        side);
  }
  // Makes a new object on each call, so no test sees headers that another socket has changed.
  static base::RefPtr<engine::HttpResponseHeaders> Upgrade() {
    auto headers = base::MakeRefCounted<engine::HttpResponseHeaders>("HTTP/1.1 101 Switching Protocols");
    headers->AddHeader("Upgrade", "websocket");
    return headers;
  }
  std::string Stages() const {
    std::string out;
    for (const std::string& stage : hooks_->stages) out += (out.empty() ? "" : ", ") + stage;
    return out;
  }

  base::MessageLoop loop_;
  // Held by pointer so that a test can put a fresh recorder in its place between cases.
  std::unique_ptr<RecordingHooks> hooks_ = std::make_unique<RecordingHooks>();
};

TEST_F(InterceptedWebSocketTest, HeaderClientModeConnectsInsideStartAndCompletesOnce) {
  NetworkSide side;
  std::unique_ptr<InterceptedWebSocket> socket = Open(&side);
  // No listener held the first stage: the connection started before Start returned.
  ASSERT_EQ(side.ready, net::kOk);
  // True tells the network to come back with BeforeSendHeaders, so the send-headers stage has not
  // run yet and the list holds just "start".
  EXPECT_TRUE(side.header_client);
  EXPECT_EQ(Stages(), "start");
  // A listener set the user agent in other letters: sent once, with its value.
  hooks_->set_headers = {{"user-agent", "the listener's"}};
  socket->BeforeSendHeaders(side.ready_headers, HeadersAnswer(&side));
  ASSERT_EQ(side.headers_answer, net::kOk);
  // Names are compared without regard to case: the listener's "user-agent" takes the place of the
  // network's "User-Agent", which would otherwise be sent as a second header. Cookie has no rival
  // and follows behind.
  EXPECT_EQ(side.sent_headers.headers(),
            (std::vector<engine::HttpRequestHeaders::Header>{
                {"Origin", "http://127.0.0.1:8"}, {"user-agent", "the listener's"}, {"Cookie", "a=1"}}));
  socket->ConnectionEstablished(Upgrade(), "127.0.0.1:9", Proceed(&side));
  EXPECT_EQ(side.proceed, net::kOk);
  // The page's socket closing later fails nothing.
  socket->Finished(net::kErrConnectionClosed);
  socket.reset();
  // The two sides hear different codes for one upgrade: the network is told net::kOk, while the
  // completed stage gets -173.
  EXPECT_EQ(Stages(),
            "start, headers, sent, received HTTP/1.1 101 Switching Protocols, "
            "begun HTTP/1.1 101 Switching Protocols from 127.0.0.1:9, completed -173");
}

TEST_F(InterceptedWebSocketTest, WithoutAHeaderClientTheConnectionWaitsForTheSendHeadersStage) {
  // With no header client, Open runs on from the start stage into the send-headers stage, so
  // holding that stage is what keeps the connection from starting.
  hooks_->hold_headers = true;
  NetworkSide side;
  std::unique_ptr<InterceptedWebSocket> socket = Open(&side, /*header_client=*/false);
  EXPECT_FALSE(side.ready);
  // The empty lists change nothing, so the connection starts with the headers it had.
  std::move(hooks_->held_headers).Run({}, {}, kHooksGoOn);
  ASSERT_EQ(side.ready, net::kOk);
  EXPECT_FALSE(side.header_client);
  // Found in other letters than it was set with. The network's headers are already merged in here,
  // because no later call will add them.
  EXPECT_EQ(*side.ready_headers.GetHeader("user-agent"), "the network's");
  // A replacement from the headers-received stage is what the response-started listeners see.
  hooks_->replace_status = "HTTP/1.1 101 Replaced";
  // Follows directly on the start, without BeforeSendHeaders: in this mode that stage is already
  // over.
  socket->ConnectionEstablished(Upgrade(), "127.0.0.1:9", Proceed(&side));
  EXPECT_EQ(side.proceed, net::kOk);
  EXPECT_EQ(Stages(),
            "start, headers, sent, received HTTP/1.1 101 Switching Protocols, begun HTTP/1.1 101 Replaced from "
            "127.0.0.1:9, completed -173");
}

// Walks one socket per case up to the stage that cancels and no further, then ends it as the
// network would. The cancel shows up on the network's side in a different answer each time: ready,
// headers_answer or proceed.
TEST_F(InterceptedWebSocketTest, ACancelFailsOnceAtEachBlockingStage) {
  struct Case {
    const char* name;
    int stage;  // 0 start, 1 send headers, 2 headers received
    const char* stages;
    bool proceed_refused;
  } const kCases[] = {
      {"start", 0, "start, failed -20", false},
      {"send headers", 1, "start, headers, failed -20", false},
      // After the upgrade no failed stage fires; the held connection is dropped.
      {"headers received", 2, "start, headers, sent, received HTTP/1.1 101 Switching Protocols", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty list of stages. The socket of the case before is gone by now,
    // as it lived in the loop body.
    hooks_ = std::make_unique<RecordingHooks>();
    hooks_->start_result = c.stage == 0 ? kCancelledByListener : kHooksGoOn;
    hooks_->headers_result = c.stage == 1 ? kCancelledByListener : kHooksGoOn;
    hooks_->received_result = c.stage == 2 ? kCancelledByListener : kHooksGoOn;
    NetworkSide side;
    std::unique_ptr<InterceptedWebSocket> socket = Open(&side);
    if (c.stage == 0) {
      // Refused before any connection exists, so the refusal comes through the callback that would
      // have started it.
      EXPECT_EQ(side.ready, kCancelledByListener);
    } else {
      socket->BeforeSendHeaders(side.ready_headers, HeadersAnswer(&side));
      // The connection had been allowed to start, so this stage refuses by way of the answer it
      // was given. For the third case it goes on, and the upgrade follows.
      EXPECT_EQ(side.headers_answer, c.stage == 1 ? kCancelledByListener : net::kOk);
      if (c.stage == 2) socket->ConnectionEstablished(Upgrade(), "127.0.0.1:9", Proceed(&side));
    }
    // Cases that end before the upgrade never pass a proceed callback, so it has to stay empty for
    // them.
    EXPECT_EQ(side.proceed.has_value(), c.proceed_refused);
    if (c.proceed_refused) {
      EXPECT_EQ(*side.proceed, kCancelledByListener);
    }
    // The network reports the end of the connection after a cancel as well. The list must stay as
    // it was, or the failure would be told twice.
    socket->Finished(net::kErrConnectionClosed);
    EXPECT_EQ(Stages(), c.stages);
  }
}

// A 401 passes through the same headers-received stage as an upgrade, and the network's question
// about credentials waits until that stage has answered.
TEST_F(InterceptedWebSocketTest, AChallengeIsAnsweredOnceWithoutCredentialsAfterItsStage) {
  hooks_->hold_received = true;
  NetworkSide side;
  std::unique_ptr<InterceptedWebSocket> socket = Open(&side);
  socket->BeforeSendHeaders(side.ready_headers, HeadersAnswer(&side));
  auto challenge = base::MakeRefCounted<engine::HttpResponseHeaders>("HTTP/1.1 401 Unauthorized");
  challenge->AddHeader("WWW-Authenticate", "Basic realm=\"sockets\"");
  socket->AuthRequired(net::HttpAuthChallengeInfo(), challenge, "127.0.0.1:9", AuthAnswer(&side));
  // The stage holds it: no answer yet.
  EXPECT_EQ(side.auth_answers, 0);
  // Lets the stage go on; the answer to the challenge is given within this call, with no loop run
  // in between.
  std::move(hooks_->held).Run(kHooksGoOn);
  EXPECT_EQ(side.auth_answers, 1);
  EXPECT_FALSE(side.auth_credentials);
  // The handshake then ends with the challenge's response.
  socket->Finished(net::kErrInvalidHttpResponse);
  EXPECT_EQ(Stages(), "start, headers, sent, received HTTP/1.1 401 Unauthorized, failed -320");
}

TEST_F(InterceptedWebSocketTest, AnswersHeldAtDestructionAreRefusedAndIdsFollowTheSharedCounter) {
  hooks_->hold_headers = true;
  NetworkSide first, second;
  std::unique_ptr<InterceptedWebSocket> socket = Open(&first);
  // The stage keeps its callback, so the network's answer is now pending inside the socket.
  socket->BeforeSendHeaders(first.ready_headers, HeadersAnswer(&first));
  EXPECT_FALSE(first.headers_answer);
  // Opened while the first is still waiting. It gets as far as the start stage, so it takes an id
  // without overwriting the first one's held callback.
  std::unique_ptr<InterceptedWebSocket> next = Open(&second);
  ASSERT_EQ(hooks_->ids.size(), 2u);
  EXPECT_EQ(hooks_->ids[1], hooks_->ids[0] + 1);
  // The network must not be left without an answer, so the destructor gives the pending one
  // net::kErrAborted.
  socket.reset();
  EXPECT_EQ(first.headers_answer, net::kErrAborted);
  // The stage's late answer reaches nothing.
  std::move(hooks_->held_headers).Run({}, {}, kHooksGoOn);
  EXPECT_EQ(first.headers_answer, net::kErrAborted);
}

}  // namespace
}  // namespace runtime
