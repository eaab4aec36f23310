// The WebSocket client: a server's frames as the reader takes or refuses them (and, with
// BRONTILE_WEBSOCKET_CORPUS, every file of that folder through the fuzzer's checks), the client's
// masked frames and the accept key; then connections to the python3-websockets server of
// engine/renderer/tests/data/page_ws_server.py: echoes and the server's close, the message cap, a
// refused handshake with its challenge, headers held for the owner, proxies tunnelled by the CONNECT
// proxy of net/tests/data/connect_proxy.py, a flood held within the receive window, frames written
// by another thread in turns with the loop (ws: and wss:), and wss: with a certificate made by
// openssl, refused by the client's own check and asked of the certificate verifier; connections to the silent server of net/tests/data/silent_server.py time out, share one
// loop and end at once; the raw server of net/tests/data/mask_echo_server.py shows every frame's
// masking key, and that of net/tests/data/answer_server.py answers read by a loop writer's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <mutex>
#include <set>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "fuzz/corpus_files.h"
#include "fuzz/net/websocket_frames_input.h"
#include "net/base/net_errors.h"
#include "net/tests/http_test_server.h"
#include "net/tests/test_util.h"
#include "net/websocket/websocket_client.h"
#include "net/websocket/websocket_frames.h"

namespace net {
namespace {

using Result = WebSocketFrameResult;

TEST(WebSocketFramesTest, AServersFramesAreReadOrRefused) {
  const struct {
    const char* name;
    std::string bytes;
    Result result;
    uint8_t opcode;
    bool fin;
    size_t payload;
    size_t consumed;
  } kCases[] = {
      {"text", std::string("\x81\x05hello", 7), Result::kFrame, 0x1, true, 5, 7},
      {"first fragment", std::string("\x01\x03helrest", 9), Result::kFrame, 0x1, false, 3, 5},
      {"two-byte length", std::string("\x82\x7e\x01\x00", 4) + std::string(256, 'b'), Result::kFrame, 0x2, true, 256, 260},
      {"eight-byte length", std::string("\x82\x7f\0\0\0\0\0\x01\0\0", 10) + std::string(65536, 'b'), Result::kFrame, 0x2,
       true, 65536, 65546},
      {"empty close", std::string("\x88\x00", 2), Result::kFrame, 0x8, true, 0, 2},
      {"one byte", std::string("\x81", 1), Result::kNeedMore},
      {"short payload", std::string("\x81\x05hel", 5), Result::kNeedMore},
      {"short length", std::string("\x82\x7f\0\0", 4), Result::kNeedMore},
      {"at the cap, not all here", std::string("\x82\x7f\0\0\0\0\x04\0\0\0", 10), Result::kNeedMore},
      {"masked", std::string("\x81\x81" "abcdx", 7), Result::kInvalid},
      {"reserved bit", std::string("\xc1\x01x", 3), Result::kInvalid},
      {"unknown opcode", std::string("\x83\x00", 2), Result::kInvalid},
      {"fragmented ping", std::string("\x09\x00", 2), Result::kInvalid},
      {"long ping", std::string("\x89\x7e\x00\x7e", 4) + std::string(126, 'p'), Result::kInvalid},
      // A length must be written in its shortest form, and never with the top bit.
      {"two bytes for a short length", std::string("\x81\x7e\x00\x05hello", 9), Result::kInvalid},
      {"eight bytes for a two-byte length", std::string("\x82\x7f\0\0\0\0\0\0\x01\0", 10), Result::kInvalid},
      {"top bit of the length", std::string("\x82\x7f\x80\0\0\0\0\0\0\0", 10), Result::kInvalid},
      // Over the cap: known from the header alone.
      {"one past the cap", std::string("\x82\x7f\0\0\0\0\x04\0\0\x01", 10), Result::kTooBig},
      {"far past the cap", std::string("\x82\x7f\0\0\0\x01\0\0\0\x01", 10), Result::kTooBig},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WebSocketFrame frame;
    size_t consumed = 0;
    EXPECT_EQ(ReadWebSocketFrame(c.bytes, &frame, &consumed), c.result);
    if (c.result != Result::kFrame) continue;
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(frame.opcode, c.opcode);
    EXPECT_EQ(frame.fin, c.fin);
    EXPECT_EQ(frame.payload.size(), c.payload);
    EXPECT_EQ(EncodeWebSocketFrame(frame.opcode, frame.payload, nullptr, frame.fin), c.bytes.substr(0, consumed));
  }
  // A client's frame is masked; the key's accept value is the handshake's example.
  const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  EXPECT_EQ(EncodeWebSocketFrame(kWebSocketText, "Hello", mask), std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
  EXPECT_EQ(WebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketFramesTest, ClientFramesAsAServerReadsThem) {
  const std::string masked("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11);
  WebSocketFrame frame;
  size_t consumed = 0;
  ASSERT_EQ(ReadWebSocketFrame(masked + "next", &frame, &consumed, kMaxWebSocketMessageBytes, true),
            WebSocketFrameResult::kFrame);
  EXPECT_EQ(frame.payload, "Hello");
  EXPECT_EQ(consumed, 11u);
  // The mask's four bytes come before the payload; an unmasked frame is a server's.
  for (size_t cut = 2; cut < masked.size(); ++cut)
    EXPECT_EQ(ReadWebSocketFrame(masked.substr(0, cut), &frame, &consumed, kMaxWebSocketMessageBytes, true),
              WebSocketFrameResult::kNeedMore)
        << cut;
  EXPECT_EQ(ReadWebSocketFrame(std::string("\x81\x05hello", 7), &frame, &consumed, kMaxWebSocketMessageBytes, true),
            WebSocketFrameResult::kInvalid);
}

TEST(WebSocketFramesTest, CloseCodesAndText) {
  for (int32_t code : {1000, 1001, 1003, 1007, 1011, 1014, 3000, 4001, 4999}) EXPECT_TRUE(IsValidReceivedCloseCode(code)) << code;
  for (int32_t code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000}) EXPECT_FALSE(IsValidReceivedCloseCode(code)) << code;
  EXPECT_TRUE(IsValidUtf8("h\xc3\xa9llo \xf0\x9f\x98\x80"));
  for (std::string_view bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"}) EXPECT_FALSE(IsValidUtf8(bad));
}

TEST(WebSocketFramesTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_WEBSOCKET_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_WEBSOCKET_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedWebSocketFrames), 0u);
}

TEST(WebSocketClientTest, HandshakeKeepsTheConnectionsOwnHeaders) {
  WebSocketClient::Params params;
  params.url = "ws://example.test:8080/chat?room=1#part";
  params.headers = {{"Origin", "http://a.test"}, {"Upgrade", "other"}, {"X-Lines", "a\r\nX-Injected: 1"},
                    {"Bad Name", "v"}, {"Sec-WebSocket-Protocol", "chat"}};
  EXPECT_EQ(WebSocketClient::HandshakeRequest(params, "KEY"),
            "GET /chat?room=1 HTTP/1.1\r\nHost: example.test:8080\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: KEY\r\nSec-WebSocket-Version: 13\r\nOrigin: http://a.test\r\n"
            "Sec-WebSocket-Protocol: chat\r\n\r\n");
}

// Records a client's events; `on_event` may act on each.
struct Recorder {
  std::vector<WebSocketClient::Event> events;
  std::function<void(const WebSocketClient::Event&)> on_event;
  base::RepeatingClosure quit;
  WebSocketClient::Events Sink() {
    return [this](WebSocketClient::Event event) {
      events.push_back(event);
      if (on_event) on_event(events.back());
      if (event.kind == WebSocketClient::Event::kClosed && quit) quit.Run();
    };
  }
  const WebSocketClient::Event* Find(WebSocketClient::Event::Kind kind) const {
    for (const auto& event : events)
      if (event.kind == kind) return &event;
    return nullptr;
  }
};

// LoopWriter's sends from a thread of the owner's, written by that thread where it can
// (FlushFromAnyThread) and in turns by the loop (Flush): 200 echoes come back in the order queued;
// every message's payload is reported once, riding on the echoes that follow, and the report of a
// message that nothing answers ("stall") comes on its own once its delay is up. Then the owner's own
// close. Runs on `loop`'s thread; over ws: or (with the verifier) wss:.
void ExpectWritesFromAnotherThreadKeepTheirOrder(WebSocketClient::Params params) {
  constexpr int kCount = 200;
  params.report_sent = true;
  params.sent_report_delay = base::TimeDelta::FromMilliseconds(1);
  std::unique_ptr<WebSocketClient> client;
  std::thread sender;
  std::mutex lock;
  std::condition_variable echoed;
  int echoes = 0;
  std::vector<std::string> order;
  uint64_t queued = 0, reported = 0;
  int lone_reports = 0;
  bool stalled = false, closing = false;
  bool clean = false;
  int32_t code = 0;
  base::RunLoop run_loop;
  client = std::make_unique<WebSocketClient>(params, [&](WebSocketClient::Event event) {
    using Event = WebSocketClient::Event;
    if (event.kind == Event::kOpened) {
      sender = std::thread([&, writer = client->MakeLoopWriter()]() mutable {
        for (int i = 0; i < kCount; ++i) {
          const std::string text = "m" + std::to_string(i);
          {
            std::lock_guard guard(lock);
            queued += text.size();
          }
          EXPECT_TRUE(writer.Send(false, text));
          if (i % 3 == 0)
            WebSocketClient::NetworkLoop()->PostTask(
                base::SourceLocation::Current(),
                base::BindOnce([](WebSocketClient::LoopWriter writer) { writer.Flush(); }, writer));
          else
            writer.FlushFromAnyThread();
        }
        // Once every echo came nothing is left to carry the next report.
        std::unique_lock guard(lock);
        echoed.wait(guard, [&] { return echoes == kCount; });
        queued += std::string("stall 0.01").size();
        stalled = true;
        guard.unlock();
        EXPECT_TRUE(writer.Send(false, "stall 0.01"));
        writer.FlushFromAnyThread();
      });
    }
    std::lock_guard guard(lock);
    reported += event.sent_bytes;
    if (event.kind == Event::kMessage) {
      order.push_back(event.data);
      ++echoes;
      echoed.notify_all();
    }
    if (event.kind == Event::kSent) ++lone_reports;
    if (stalled && !closing && reported == queued) {
      closing = true;
      client->Send(false, "close 1000 done");
    }
    if (event.kind == Event::kClosed) {
      clean = event.clean;
      code = event.code;
      run_loop.Quit();
    }
  });
  run_loop.Run();
  if (sender.joinable()) sender.join();
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) expected.push_back("m" + std::to_string(i));
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(clean);
  EXPECT_EQ(code, 1000);
  EXPECT_EQ(reported, queued + std::string("close 1000 done").size());
  EXPECT_GE(lone_reports, 1);
}

class WebSocketServerTest : public ::testing::Test {
 protected:
  WebSocketServerTest() : server_({"/usr/bin/python3", WS_TEST_SERVER}) {}
  void SetUp() override { ASSERT_GT(server_.port(), 0) << "the WebSocket server did not start"; }

  std::string Url(const std::string& path) const { return "ws://127.0.0.1:" + std::to_string(server_.port()) + path; }
  // Runs a client until its closing event.
  void RunClient(WebSocketClient::Params params, Recorder* recorder, std::unique_ptr<WebSocketClient>* client) {
    base::RunLoop run_loop;
    recorder->quit = run_loop.QuitClosure();
    *client = std::make_unique<WebSocketClient>(std::move(params), recorder->Sink());
    run_loop.Run();
  }

  base::MessageLoop loop_;
  testing::ChildServer server_;
};

TEST_F(WebSocketServerTest, EchoesAndClosesWithTheServersCodeAndReason) {
  Recorder recorder;
  std::unique_ptr<WebSocketClient> client;
  const std::string bytes = std::string("\0\x01\xff", 3) + std::string(70000, 'z');
  recorder.on_event = [&](const WebSocketClient::Event& event) {
    if (event.kind == WebSocketClient::Event::kOpened) {
      client->Send(false, "h\xc3\xa9llo");
      client->Send(true, bytes);
      client->Send(false, "close 4001 done here");
    }
  };
  WebSocketClient::Params params;
  params.url = Url("/echo");
  params.headers = {{"Sec-WebSocket-Protocol", "other"}};
  RunClient(params, &recorder, &client);
  ASSERT_GE(recorder.events.size(), 4u);
  EXPECT_EQ(recorder.events[0].kind, WebSocketClient::Event::kOpened);
  EXPECT_EQ(recorder.events[0].data, "other");
  EXPECT_EQ(recorder.events[0].response.status_code, 101);
  EXPECT_EQ(recorder.events[0].remote_endpoint, "127.0.0.1:" + std::to_string(server_.port()));
  EXPECT_EQ(recorder.events[1].data, "h\xc3\xa9llo");
  EXPECT_FALSE(recorder.events[1].binary);
  EXPECT_EQ(recorder.events[2].data, bytes);
  EXPECT_TRUE(recorder.events[2].binary);
  const WebSocketClient::Event& closed = recorder.events.back();
  EXPECT_EQ(closed.kind, WebSocketClient::Event::kClosed);
  EXPECT_TRUE(closed.clean);
  EXPECT_EQ(closed.code, 4001);
  EXPECT_EQ(closed.reason, "done here");
}

// SetDirectEvents: messages go to the sink on the network loop's thread once every event posted
// before them has run; one the sink refuses comes as an event instead, in its place in the order.
TEST_F(WebSocketServerTest, DirectMessagesKeepTheOrderOfAllEvents) {
  Recorder recorder;
  std::unique_ptr<WebSocketClient> client;
  std::mutex lock;
  std::vector<std::string> order;
  bool on_this_thread = false;
  const std::thread::id test_thread = std::this_thread::get_id();
  auto runner = base::GetCurrentSequencedTaskRunner();
  auto send_later = [&](std::string text) {
    runner->PostTask(base::SourceLocation::Current(),
                     base::BindOnce([](WebSocketClient* target, std::string t) { target->Send(false, t); },
                                    client.get(), std::move(text)));
  };
  recorder.on_event = [&](const WebSocketClient::Event& event) {
    if (event.kind == WebSocketClient::Event::kOpened) {
      client->SetDirectEvents([&](WebSocketClient::Event& direct) {
        if (direct.kind != WebSocketClient::Event::kMessage) return false;
        std::lock_guard guard(lock);
        on_this_thread |= std::this_thread::get_id() == test_thread;
        if (direct.data == "two") return false;
        order.push_back("direct:" + direct.data);
        send_later(direct.data == "one" ? "two" : "close 1000 done");
        return true;
      });
      // Sent once this event has run: its echo finds nothing on its way here.
      send_later("one");
    } else if (event.kind == WebSocketClient::Event::kMessage) {
      std::lock_guard guard(lock);
      order.push_back("event:" + event.data);
      send_later("three");
    } else if (event.kind == WebSocketClient::Event::kClosed) {
      std::lock_guard guard(lock);
      order.push_back("closed " + std::to_string(event.code));
    }
  };
  WebSocketClient::Params params;
  params.url = Url("/echo");
  params.consumer_acknowledges = true;
  RunClient(params, &recorder, &client);
  std::lock_guard guard(lock);
  EXPECT_EQ(order, (std::vector<std::string>{"direct:one", "event:two", "direct:three", "closed 1000"}));
  EXPECT_FALSE(on_this_thread);
}

// With `report_sent`, what left for the server is reported, every message's payload once and before
// the server's answer to it; an empty message counts nothing, and no close frame counts. With a
// `sent_report_delay` the reports ride on the messages that follow (their `sent_bytes`), and what is
// held when the connection ends goes before its closing event.
TEST_F(WebSocketServerTest, SentMessagesAreReportedBeforeTheirEchoes) {
  for (const base::TimeDelta delay : {base::TimeDelta(), base::TimeDelta::FromSeconds(3600)}) {
    SCOPED_TRACE(delay.InSecondsF());
    Recorder recorder;
    std::unique_ptr<WebSocketClient> client;
    const std::vector<std::string> messages = {"one", "", std::string(3 << 20, 'b'), "close 1000 done"};
    uint64_t sent = 0;
    std::vector<uint64_t> sent_at_echo;
    std::vector<WebSocketClient::Event::Kind> reports;  // the kinds of the events that carried a report
    recorder.on_event = [&](const WebSocketClient::Event& event) {
      // The last once the large one's echo came: nothing follows to carry its report.
      if (event.kind == WebSocketClient::Event::kOpened)
        for (size_t i = 0; i + 1 < messages.size(); ++i) client->Send(messages[i].size() > 100, messages[i]);
      if (event.kind == WebSocketClient::Event::kMessage && event.data.size() > 100) client->Send(false, messages.back());
      if (event.sent_bytes) reports.push_back(event.kind);
      if (event.kind == WebSocketClient::Event::kSent || event.kind == WebSocketClient::Event::kMessage)
        sent += event.sent_bytes;
      if (event.kind == WebSocketClient::Event::kMessage) sent_at_echo.push_back(sent);
    };
    WebSocketClient::Params params;
    params.url = Url("/echo");
    params.report_sent = true;
    params.sent_report_delay = delay;
    RunClient(params, &recorder, &client);
    uint64_t total = 0;
    for (const std::string& message : messages) total += message.size();
    EXPECT_EQ(sent, total);
    // The echoes of "one", "" and the large message.
    ASSERT_EQ(sent_at_echo.size(), 3u);
    EXPECT_GE(sent_at_echo[0], 3u);
    EXPECT_GE(sent_at_echo[2], 3u + (3u << 20));
    EXPECT_TRUE(recorder.events.back().clean);
    if (delay > base::TimeDelta()) {
      // Every report but the last came with an echo; the last (the close's message) just before
      // the closing event.
      ASSERT_GE(reports.size(), 2u);
      EXPECT_EQ(reports.back(), WebSocketClient::Event::kSent);
      reports.pop_back();
      for (WebSocketClient::Event::Kind kind : reports) EXPECT_EQ(kind, WebSocketClient::Event::kMessage);
      ASSERT_GE(recorder.events.size(), 2u);
      EXPECT_EQ(recorder.events[recorder.events.size() - 2].kind, WebSocketClient::Event::kSent);
    }
  }

  // Without it, nothing is reported.
  Recorder quiet;
  std::unique_ptr<WebSocketClient> client;
  quiet.on_event = [&](const WebSocketClient::Event& event) {
    if (event.kind == WebSocketClient::Event::kOpened) client->Send(false, "close 1000 done");
  };
  WebSocketClient::Params params;
  params.url = Url("/echo");
  RunClient(params, &quiet, &client);
  EXPECT_EQ(quiet.Find(WebSocketClient::Event::kSent), nullptr);
}

// A report held while the clock still runs for an earlier one (whose message's echo carried it)
// waits out its own delay and then comes on its own: the clock that rings first is set again for
// it. The second message is one the server answers nothing to; we close only once its report came
// (or, failing that, a while later).
TEST_F(WebSocketServerTest, AReportHeldWhileAnEarlierClockRunsStillComesOnItsOwn) {
  Recorder recorder;
  std::unique_ptr<WebSocketClient> client;
  const std::string stall = "stall 0.05";
  bool closing = false, gave_up = false;
  recorder.on_event = [&](const WebSocketClient::Event& event) {
    using Event = WebSocketClient::Event;
    if (event.kind == Event::kOpened) {
      client->Send(false, "one");
      base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
          base::SourceLocation::Current(), base::BindOnce([](bool* closing, bool* gave_up, WebSocketClient* client) {
            if (*closing) return;
            *closing = *gave_up = true;
            client->Close(1000, "");
          }, &closing, &gave_up, client.get()),
          base::TimeDelta::FromSeconds(5));
    }
    if (event.kind == Event::kMessage) client->Send(false, stall);
    if (event.kind == Event::kSent && !closing) {
      closing = true;
      client->Close(1000, "");
    }
  };
  WebSocketClient::Params params;
  params.url = Url("/echo");
  params.report_sent = true;
  params.sent_report_delay = base::TimeDelta::FromSeconds(1);
  RunClient(params, &recorder, &client);
  EXPECT_FALSE(gave_up) << "the second report waited for the close";
  // Opened, the echo carrying the first report, the second's report on its own, then the close.
  ASSERT_GE(recorder.events.size(), 4u);
  EXPECT_EQ(recorder.events[1].kind, WebSocketClient::Event::kMessage);
  EXPECT_EQ(recorder.events[1].sent_bytes, 3u);
  EXPECT_EQ(recorder.events[2].kind, WebSocketClient::Event::kSent);
  EXPECT_EQ(recorder.events[2].sent_bytes, stall.size());
  EXPECT_EQ(recorder.events.back().kind, WebSocketClient::Event::kClosed);
}

TEST_F(WebSocketServerTest, WritesFromAnotherThreadKeepTheirOrderAndTheirReports) {
  WebSocketClient::Params params;
  params.url = Url("/echo");
  ExpectWritesFromAnotherThreadKeepTheirOrder(params);
}

TEST_F(WebSocketServerTest, AMessageOverTheCapClosesWith1009) {
  for (size_t size : {kMaxWebSocketMessageBytes, kMaxWebSocketMessageBytes + 1}) {
    SCOPED_TRACE(size);
    Recorder recorder;
    std::unique_ptr<WebSocketClient> client;
    recorder.on_event = [&](const WebSocketClient::Event& event) {
      if (event.kind == WebSocketClient::Event::kOpened) client->Send(false, "big " + std::to_string(size));
      if (event.kind == WebSocketClient::Event::kMessage) client->Close(1000, "");
    };
    WebSocketClient::Params params;
    params.url = Url("/big");
    RunClient(params, &recorder, &client);
    const WebSocketClient::Event* message = recorder.Find(WebSocketClient::Event::kMessage);
    const WebSocketClient::Event& closed = recorder.events.back();
    if (size == kMaxWebSocketMessageBytes) {
      ASSERT_TRUE(message);
      EXPECT_EQ(message->data.size(), size);
      EXPECT_EQ(closed.code, 1000);
    } else {
      EXPECT_FALSE(message);
      EXPECT_EQ(closed.code, kWebSocketCloseTooBig);
      EXPECT_FALSE(closed.clean);
    }
  }
}

TEST_F(WebSocketServerTest, ARefusedHandshakeShowsItsResponseAndHeldHeadersWaitForTheOwner) {
  {
    Recorder recorder;
    std::unique_ptr<WebSocketClient> client;
    WebSocketClient::Params params;
    params.url = Url("/auth");
    RunClient(params, &recorder, &client);
    const WebSocketClient::Event* refused = recorder.Find(WebSocketClient::Event::kRefused);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->response.status_code, 401);
    ASSERT_TRUE(refused->response.FindHeader("www-authenticate"));
    EXPECT_EQ(*refused->response.FindHeader("www-authenticate"), "Basic realm=\"sockets\"");
    EXPECT_EQ(recorder.events.back().code, 1006);
    EXPECT_FALSE(recorder.Find(WebSocketClient::Event::kOpened));
  }
  // The owner's headers go in place of the first ones; an error from the owner ends it unsent.
  for (int32_t answer : {kOk, kErrAborted}) {
    Recorder recorder;
    std::unique_ptr<WebSocketClient> client;
    recorder.on_event = [&](const WebSocketClient::Event& event) {
      if (event.kind == WebSocketClient::Event::kSendingHeaders) {
        EXPECT_EQ(event.headers, (WebSocketClient::Headers{{"X-First", "1"}}));
        client->ProvideHeaders(answer, {{"X-Owner", "yes"}});
      }
      if (event.kind == WebSocketClient::Event::kOpened) client->Send(false, "handshake");
      if (event.kind == WebSocketClient::Event::kMessage) client->Close(1000, "");
    };
    WebSocketClient::Params params;
    params.url = Url("/held");
    params.headers = {{"X-First", "1"}};
    params.ask_headers = true;
    RunClient(params, &recorder, &client);
    ASSERT_TRUE(recorder.Find(WebSocketClient::Event::kSendingHeaders));
    const WebSocketClient::Event* message = recorder.Find(WebSocketClient::Event::kMessage);
    if (answer == kOk) {
      ASSERT_TRUE(message);
      EXPECT_NE(message->data.find("\"x-owner\": \"yes\""), std::string::npos) << message->data;
      EXPECT_EQ(message->data.find("x-first"), std::string::npos);
    } else {
      EXPECT_FALSE(message);
      EXPECT_EQ(recorder.events.back().net_error, kErrAborted);
    }
  }
}

TEST_F(WebSocketServerTest, GoesThroughTheFirstProxyThatTunnels) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string log = dir.GetPath().value() + "/proxy.log";
  testing::ChildServer proxy({"/usr/bin/python3", test::DataPath("connect_proxy.py"), log});
  ASSERT_GT(proxy.port(), 0);
  const ProxyServer tunnel{ProxyServer::Scheme::kHttp, "127.0.0.1", static_cast<uint16_t>(proxy.port())};
  // Nothing listens on port 1.
  const ProxyServer dead{ProxyServer::Scheme::kHttp, "127.0.0.1", 1};
  struct Case {
    const char* name;
    std::string host;
    std::vector<ProxyServer> proxies;
    bool opens;
    int32_t error;
  } const kCases[] = {
      {"a dead proxy, then the tunnel", "127.0.0.1", {dead, tunnel}, true, kOk},
      {"only dead proxies", "127.0.0.1", {dead}, false, kErrProxyConnectionFailed},
      {"the tunnel refuses the target", "localhost", {tunnel, ProxyServer::Direct()}, false, kErrTunnelConnectionFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    std::unique_ptr<WebSocketClient> client;
    recorder.on_event = [&](const WebSocketClient::Event& event) {
      if (event.kind == WebSocketClient::Event::kOpened) client->Send(false, "close 1000 via proxy");
    };
    WebSocketClient::Params params;
    params.url = "ws://" + c.host + ":" + std::to_string(server_.port()) + "/proxied";
    params.proxies = c.proxies;
    RunClient(params, &recorder, &client);
    EXPECT_EQ(recorder.Find(WebSocketClient::Event::kOpened) != nullptr, c.opens);
    EXPECT_EQ(recorder.events.back().net_error, c.error);
    if (c.opens) {
      EXPECT_EQ(recorder.events.back().reason, "via proxy");
    }
  }
  std::ifstream in(log);
  std::string seen((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(seen, "CONNECT 127.0.0.1:" + std::to_string(server_.port()) + "\nCONNECT localhost:" +
                      std::to_string(server_.port()) + "\n");
}

TEST_F(WebSocketServerTest, AFloodWaitsForTheConsumerWithinTheWindow) {
  // 48 messages of 1 MiB; once a window's worth waits, the consumer gives it back only after an echo
  // of a second connection, so that a reader that did not pause would show more than that waiting.
  constexpr size_t kMessage = 1 << 20;
  constexpr int kCount = 48;
  struct Seen {
    int messages = 0;
    size_t waiting = 0;  // bytes taken by the test, not yet given back
    size_t most = 0;
    int acknowledging = 0;  // messages not yet given back
    bool clean = false;
    std::string reason;
  } seen;
  std::unique_ptr<WebSocketClient> client, echo;
  base::RunLoop run_loop, echo_open;
  bool acking = false;
  WebSocketClient::Params echo_params;
  echo_params.url = Url("/echo");
  echo = std::make_unique<WebSocketClient>(echo_params, [&](WebSocketClient::Event event) {
    if (event.kind == WebSocketClient::Event::kOpened) echo_open.Quit();
    if (event.kind != WebSocketClient::Event::kMessage) return;
    acking = false;
    client->Consumed(std::exchange(seen.acknowledging, 0), std::exchange(seen.waiting, 0));
  });
  echo_open.Run();
  WebSocketClient::Params params;
  params.url = Url("/flood");
  params.consumer_acknowledges = true;
  client = std::make_unique<WebSocketClient>(params, [&](WebSocketClient::Event event) {
    if (event.kind == WebSocketClient::Event::kOpened)
      client->Send(false, "flood " + std::to_string(kCount) + " " + std::to_string(kMessage));
    if (event.kind == WebSocketClient::Event::kMessage) {
      ++seen.messages;
      ++seen.acknowledging;
      seen.waiting += event.data.size();
      seen.most = std::max(seen.most, seen.waiting);
      if (seen.waiting >= kWebSocketReceiveWindowBytes && !acking) {
        acking = true;
        echo->Send(false, "taken");
      }
    }
    if (event.kind == WebSocketClient::Event::kClosed) {
      seen.clean = event.clean;
      seen.reason = event.reason;
      run_loop.Quit();
    }
  });
  run_loop.Run();
  EXPECT_EQ(seen.messages, kCount);
  EXPECT_TRUE(seen.clean);
  EXPECT_EQ(seen.reason, "flooded");
  EXPECT_LE(seen.most, kWebSocketReceiveWindowBytes + kMessage);
}

// The process's thread count, as /proc gives it.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  return -1;
}

TEST(WebSocketSilentServerTest, ConnectionsShareOneLoopEndAtOnceAndTimeOut) {
  base::MessageLoop loop;
  testing::ChildServer silent({"/usr/bin/python3", test::DataPath("silent_server.py")});
  ASSERT_GT(silent.port(), 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(silent.port()) + "/";
  // One connection first starts what all of them share.
  WebSocketClient::Params params;
  params.url = url;
  params.handshake_timeout = base::TimeDelta::FromMilliseconds(200);
  std::vector<WebSocketClient::Event> first;
  {
    base::RunLoop run_loop;
    WebSocketClient timed(params, [&](WebSocketClient::Event event) {
      first.push_back(event);
      if (event.kind == WebSocketClient::Event::kClosed) run_loop.Quit();
    });
    run_loop.Run();
  }
  // The server never answers: the handshake ends at its timeout, as a failure before the upgrade.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].kind, WebSocketClient::Event::kClosed);
  EXPECT_EQ(first[0].code, kWebSocketCloseAbnormal);
  EXPECT_EQ(first[0].net_error, kErrTimedOut);
  // 300 connections held by the silent server take no thread each, and dropping them waits for
  // none of their handshakes.
  const int threads = ThreadCount();
  params.handshake_timeout = base::TimeDelta::FromSeconds(kWebSocketHandshakeTimeoutSeconds);
  int events = 0;
  std::vector<std::unique_ptr<WebSocketClient>> clients;
  for (int i = 0; i < 300; ++i)
    clients.push_back(std::make_unique<WebSocketClient>(params, [&](WebSocketClient::Event) { ++events; }));
  EXPECT_LE(ThreadCount(), threads + 2);
  clients.clear();
  // What the loop still had to do for them ends quietly.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(events, 0);
}

// Every frame a client sends has a masking key of its own, far past one draw of the generator's
// keys (the raw server of mask_echo_server.py answers each frame with its key): sends from the
// owner's sequence and from a loop writer on another thread, then the close.
TEST(WebSocketMaskTest, EveryFrameHasAMaskingKeyOfItsOwn) {
  base::MessageLoop loop;
  testing::ChildServer server({"/usr/bin/python3", test::DataPath("mask_echo_server.py")});
  ASSERT_GT(server.port(), 0);
  static constexpr int kEach = 150;
  Recorder recorder;
  std::unique_ptr<WebSocketClient> client;
  std::thread sender;
  int keys = 0;
  recorder.on_event = [&](const WebSocketClient::Event& event) {
    if (event.kind == WebSocketClient::Event::kOpened) {
      for (int i = 0; i < kEach; ++i) client->Send(i % 2 == 0, "m" + std::to_string(i));
      sender = std::thread([writer = client->MakeLoopWriter()]() mutable {
        for (int i = 0; i < kEach; ++i) {
          EXPECT_TRUE(writer.Send(false, "w"));
          writer.FlushFromAnyThread();
        }
      });
    }
    if (event.kind == WebSocketClient::Event::kMessage && ++keys == 2 * kEach) client->Close(1000, "");
  };
  base::RunLoop run_loop;
  recorder.quit = run_loop.QuitClosure();
  WebSocketClient::Params params;
  params.url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
  client = std::make_unique<WebSocketClient>(params, recorder.Sink());
  run_loop.Run();
  if (sender.joinable()) sender.join();
  std::set<std::string> seen;
  for (const WebSocketClient::Event& event : recorder.events) {
    if (event.kind != WebSocketClient::Event::kMessage) continue;
    EXPECT_EQ(event.data.size(), 8u) << event.data;
    EXPECT_TRUE(seen.insert(event.data).second) << "the key " << event.data << " came twice";
  }
  EXPECT_EQ(seen.size(), 2u * kEach);
  EXPECT_EQ(recorder.events.back().kind, WebSocketClient::Event::kClosed);
  EXPECT_EQ(recorder.events.back().code, 1000);
}

// A loop writer's thread that waits for the answer to its own write reads it itself, with the
// loop held in a task meanwhile (the raw server of answer_server.py): an echo, and a message in two
// fragments that may come in more than one read, go to the direct events on that thread; a ping
// ahead of a message, and a text that is not UTF-8, are left to the loop, which answers the ping
// (the server reports the pong), delivers the message after it, and fails the connection with 1007.
TEST(WebSocketAnswerHereTest, AnswersReadOffTheLoopLeaveTheLoopWhatIsItsToDo) {
  base::MessageLoop loop;
  testing::ChildServer server({"/usr/bin/python3", test::DataPath("answer_server.py")});
  ASSERT_GT(server.port(), 0);
  WebSocketClient::WaitForAnswersOnAnyMachineForTesting(true);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::thread::id>> messages;
  Recorder recorder;
  std::unique_ptr<WebSocketClient> client;
  std::thread reader;
  std::thread::id reader_id;
  bool ended = false;
  const auto wait_for = [&](size_t count) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return messages.size() >= count; });
  };
  recorder.on_event = [&](const WebSocketClient::Event& event) {
    if (event.kind == WebSocketClient::Event::kClosed) {
      std::lock_guard hold(lock);
      ended = true;
      changed.notify_all();
    }
    if (event.kind != WebSocketClient::Event::kOpened) return;
    client->SetDirectEvents([&](WebSocketClient::Event& direct) {
      if (direct.kind != WebSocketClient::Event::kMessage) return false;
      std::lock_guard hold(lock);
      messages.emplace_back(direct.data, std::this_thread::get_id());
      changed.notify_all();
      return true;
    });
    reader = std::thread([&, writer = client->MakeLoopWriter()]() mutable {
      // Sends `text` and waits for the answer here while the loop is held; answers what the wait
      // answered, the loop going on after it.
      const auto answer_here = [&](const std::string& text) {
        std::promise<void> held, go;
        WebSocketClient::NetworkLoop()->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                                                     [](std::promise<void>* held, std::future<void> go) {
                                                                                       held->set_value();
                                                                                       go.wait();
                                                                                     },
                                                                                     &held, go.get_future()));
        held.get_future().wait();
        EXPECT_TRUE(writer.Send(false, text));
        EXPECT_TRUE(writer.FlushFromAnyThread()) << text;
        const bool answered = writer.ReadAnswerHere();
        go.set_value();
        return answered;
      };
      EXPECT_TRUE(answer_here("echo"));
      EXPECT_TRUE(answer_here("split fragments"));
      EXPECT_FALSE(answer_here("ping after"));
      EXPECT_TRUE(wait_for(4)) << "the message after the ping, or the pong's report, did not come";
      EXPECT_FALSE(answer_here("badutf8"));
      // A connection the text did not fail ends with the owner's own close.
      std::unique_lock hold(lock);
      if (!changed.wait_for(hold, std::chrono::seconds(10), [&] { return ended; })) {
        writer.Close(1000, "");
        writer.Flush();
      }
    });
    reader_id = reader.get_id();
  };
  base::RunLoop run_loop;
  recorder.quit = run_loop.QuitClosure();
  WebSocketClient::Params params;
  params.url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
  client = std::make_unique<WebSocketClient>(params, recorder.Sink());
  run_loop.Run();
  if (reader.joinable()) reader.join();
  WebSocketClient::WaitForAnswersOnAnyMachineForTesting(false);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], std::make_pair(std::string("echo"), reader_id));
  EXPECT_EQ(messages[1], std::make_pair(std::string("fragments"), reader_id));
  EXPECT_EQ(messages[2].first, "after");
  EXPECT_NE(messages[2].second, reader_id);
  EXPECT_EQ(messages[3].first, "pong p");
  const WebSocketClient::Event* closed = recorder.Find(WebSocketClient::Event::kClosed);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->code, kWebSocketCloseInvalidData);
  EXPECT_FALSE(closed->clean);
}

TEST(WebSocketTlsTest, AServerCertificateIsCheckedThenAskedOfTheVerifier) {
  base::MessageLoop loop;
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string cert = dir.GetPath().value() + "/cert.pem", key = dir.GetPath().value() + "/key.pem";
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                              "subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "openssl req failed";
  testing::ChildServer server({"/usr/bin/python3", WS_TEST_SERVER, cert, key});
  ASSERT_GT(server.port(), 0);
  const std::string url = "wss://127.0.0.1:" + std::to_string(server.port()) + "/secure";
  struct Case {
    const char* name;
    bool verifier;
    int32_t verdict;
    bool opens;
  } const kCases[] = {
      {"no verifier: the certificate is not trusted", false, kOk, false},
      {"the verifier accepts", true, kOk, true},
      {"the verifier refuses", true, kErrCertAuthorityInvalid, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<CertificateVerifyFacts> asked;
    WebSocketClient::Params params;
    params.url = url;
    if (c.verifier)
      params.verifier = base::BindRepeating(
          [](std::vector<CertificateVerifyFacts>* asked, int32_t verdict,
             const std::shared_ptr<base::SequencedTaskRunner>& runner, const CertificateVerifyFacts& facts,
             CertificateVerifyReply reply) {
            // Asked on the connection's thread; kept and answered on the test's.
            runner->PostTask(base::SourceLocation::Current(),
                             base::BindOnce(
                                 [](std::vector<CertificateVerifyFacts>* asked, int32_t verdict,
                                    CertificateVerifyFacts facts, CertificateVerifyReply reply) {
                                   asked->push_back(std::move(facts));
                                   std::move(reply).Run(verdict);
                                 },
                                 asked, verdict, facts, std::move(reply)));
          },
          &asked, c.verdict, base::GetCurrentSequencedTaskRunner());
    Recorder recorder;
    std::unique_ptr<WebSocketClient> client;
    recorder.on_event = [&](const WebSocketClient::Event& event) {
      if (event.kind == WebSocketClient::Event::kOpened) client->Send(false, "close 1000 bye");
    };
    base::RunLoop run_loop;
    recorder.quit = run_loop.QuitClosure();
    client = std::make_unique<WebSocketClient>(params, recorder.Sink());
    run_loop.Run();
    EXPECT_EQ(recorder.Find(WebSocketClient::Event::kOpened) != nullptr, c.opens);
    EXPECT_EQ(recorder.events.back().code, c.opens ? 1000 : 1006);
    if (!c.opens) {
      EXPECT_EQ(recorder.events.back().net_error, c.verifier ? c.verdict : kErrCertAuthorityInvalid);
    }
    ASSERT_EQ(asked.size(), c.verifier ? 1u : 0u);
    if (c.verifier) {
      EXPECT_EQ(asked[0].host, "127.0.0.1");
      EXPECT_EQ(asked[0].net_error, kErrCertAuthorityInvalid);
      EXPECT_EQ(asked[0].chain.size(), 1u);
    }
  }
  // An accepted connection's frames written from another thread go through the same TLS state as
  // the loop's reads.
  WebSocketClient::Params params;
  params.url = url;
  params.verifier = base::BindRepeating([](const CertificateVerifyFacts&, CertificateVerifyReply reply) {
    std::move(reply).Run(kOk);
  });
  ExpectWritesFromAnotherThreadKeepTheirOrder(params);
}

}  // namespace
}  // namespace net
