/*
 * Drives RuntimeBindings with real timers and loopback sockets on a thread that has its own
 * message loop. The script loop is turned in three ways: by a blocking pump that lasts until the
 * script reports its code loaded, by background polling, where an embed thread waits for events
 * and queues wake tasks for this thread, or by a single direct turn. Polling makes progress just
 * while this thread's loop runs, so waits go through RunUntil instead of sleeping.
 * PrepareEmbedThread comes before StartEventPolling, and an environment is detached from the
 * bindings before it is freed.
 */
#include "runtime/renderer/runtime_bindings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "base/functional/callback.h"
#include "base/task/message_loop.h"
#include "engine/main/task_observers.h"
#include "runtime/renderer/tests/test_scripts.h"

namespace runtime {
namespace {

using testing::Evaluate;
using testing::LoadEnvironmentWithSetup;
using testing::ScriptHost;

// Runs the thread's loop until `done` answers true (checked every few milliseconds), at most 10 s.
bool RunUntil(base::RepeatingCallback<bool()> done) {
  base::RunLoop run_loop;
  bool reached = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  base::RepeatingClosure quit = run_loop.QuitClosure();
  // Declared before it is assigned so that the lambda can post itself again by address. The locals
  // it captures by reference stay valid: after quitting it posts no further check, and the
  // function does not return before the loop has ended.
  std::function<void()> check;
  check = [&] {
    if (done.Run()) {
      reached = true;
      quit.Run();
    } else if (std::chrono::steady_clock::now() > deadline) {
      quit.Run();
    } else {
      base::GetCurrentTaskRunner()->PostDelayedTask(base::SourceLocation::Current(),
                                                    base::BindOnce([](std::function<void()>* c) { (*c)(); }, &check),
                                                    base::Milliseconds(2));
    }
  };
  // The first check happens before the loop runs, so the quit closure may already have been called
  // when Run() starts.
  check();
  run_loop.Run();
  return reached;
}

// The members are public because the callbacks are lambdas without captures that get a pointer to
// this base class; through it a derived test could not reach protected members.
class RuntimeBindingsTest : public ::testing::Test {
 public:
  // The check matters for tests that load nothing, and for the one that destroys the bindings and
  // resets the environment itself: there the bindings must not be touched again.
  void TearDown() override {
    if (environment_) host_.bindings()->SetRuntimeEnvironment(nullptr);
    environment_.reset();
  }
  void Load(const std::string& setup) {
    environment_ = LoadEnvironmentWithSetup(host_, setup);
    ASSERT_TRUE(environment_);
  }
  // Returns a plain string, so no script handle outlives the scope opened here.
  std::string Eval(const std::string& source) {
    v8::HandleScope handles(host_.isolate());
    return Evaluate(host_.context(), source);
  }
  // The port the script's server put in `globalThis.port`, once it is there (0 if it never is).
  int WaitForPort() {
    if (!RunUntil(base::BindRepeating(
            [](RuntimeBindingsTest* self) { return self->Eval("typeof globalThis.port") == "number"; }, this)))
      return 0;
    // The wait above made sure that the global is a number; std::stoi would throw on "undefined".
    return std::stoi(Eval("String(globalThis.port)"));
  }
  // Sends `message` to the loopback `port` from another thread, with this thread's loop turning,
  // and returns what came back: `want` bytes, or all until the server closed.
  static std::string Exchange(int port, const std::string& message, size_t want = SIZE_MAX) {
    // Written by the client thread and read here after join(), so it needs no lock.
    std::string reply;
    std::atomic<bool> client_done{false};
    std::thread client([&] {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Bounds each receive at 10 s, so a silent server cannot keep the thread, and with it
      // join(), waiting forever.
      timeval timeout{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        if (!message.empty()) send(fd, message.data(), message.size(), 0);
        char buffer[64];
        // With the default `want` this reads until the server closes. A server that keeps the
        // connection open needs an exact count, or the client would sit in recv until the timeout.
        while (reply.size() < want) {
          ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
          if (got <= 0) break;
          reply.append(buffer, static_cast<size_t>(got));
        }
      }
      close(fd);
      client_done = true;
    });
    // The server lives on this thread's loop. Going straight to join() would stop it from
    // accepting and answering while the client waits for it.
    RunUntil(base::BindRepeating([](std::atomic<bool>* done) { return done->load(); }, &client_done));
    client.join();
    return reply;
  }

  // Declared first and so destroyed last, after the host and the environment that rely on this
  // thread's loop.
  base::MessageLoop message_loop_;
  ScriptHost host_{RuntimeKind::kBrowser};
  RuntimeEnvironmentHandle environment_;
};

TEST_F(RuntimeBindingsTest, PumpEndsWhenTheTimerMarksTheCodeLoaded) {
  Load(R"(
    globalThis.log = [];
    setTimeout(() => { log.push('marking'); process.markAppCodeLoaded(); log.push('marked'); }, 20);
    setTimeout(() => log.push('later'), 5000);
  )");
  RuntimeBindings* bindings = host_.bindings();
  EXPECT_FALSE(bindings->app_code_loaded());
  // Loading the environment has not run the timers; the pump below does.
  EXPECT_EQ(Eval("log.join()"), "");
  bindings->PumpLoopUntilAppCodeLoaded();
  EXPECT_TRUE(bindings->app_code_loaded());
  // The pump ran the timer's callback to its end and stopped before the later timer.
  EXPECT_EQ(Eval("log.join()"), "marking,marked");
}

TEST_F(RuntimeBindingsTest, PumpStopsWhenTheLoopRunsDry) {
  Load("setTimeout(() => { globalThis.ran = true; }, 1);");
  // The one timer is all the work there is. After it the loop is empty and the pump returns,
  // although the script never reported its code loaded.
  host_.bindings()->PumpLoopUntilAppCodeLoaded();
  EXPECT_FALSE(host_.bindings()->app_code_loaded());
  EXPECT_EQ(Eval("String(globalThis.ran)"), "true");
}

TEST_F(RuntimeBindingsTest, PumpStopsWhenTheApplicationShutsDown) {
  Load("setInterval(() => {}, 1);");
  // Static so that the query, a lambda without captures, can reach it; it is set to 0 separately
  // so that a repeated run starts afresh.
  static int turns;
  turns = 0;
  // The answers are false for 1, 2 and 3 and true at the fourth call, hence the 4 below. The
  // interval never lets the loop run dry, so the query is what ends the pump.
  SetAppShutDownQuery([] { return ++turns > 3; });
  host_.bindings()->PumpLoopUntilAppCodeLoaded();
  // The query is not tied to one fixture, so it is removed before other tests pump.
  SetAppShutDownQuery(nullptr);
  EXPECT_FALSE(host_.bindings()->app_code_loaded());
  EXPECT_EQ(turns, 4);
}

TEST_F(RuntimeBindingsTest, EchoServerAnswersWhileTheMainThreadRunsItsTasks) {
  Load(R"(
    const net = require('net');
    const server = net.createServer((socket) => socket.pipe(socket));
    server.listen(0, '127.0.0.1', () => { globalThis.port = server.address().port; });
  )");
  RuntimeBindings* bindings = host_.bindings();
  bindings->PrepareEmbedThread();
  bindings->StartEventPolling();
  const int port = WaitForPort();
  ASSERT_NE(port, 0);
  const std::string message = "ping over tcp";
  // The echo server leaves closing to the client, so the exchange stops after as many bytes as
  // were sent.
  EXPECT_EQ(Exchange(port, message, message.size()), message);
}

TEST_F(RuntimeBindingsTest, TimerSetByAnEngineTaskWakesThePoll) {
  Load("");
  RuntimeBindings* bindings = host_.bindings();
  bindings->PrepareEmbedThread();
  bindings->StartEventPolling();
  // Let the embed thread settle into a wait with no deadline.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The timer is set from an engine task, not from within a turn of the script loop. The embed
  // thread is already waiting without a deadline, so it must be told about the new one or the
  // timer would never fire.
  std::shared_ptr<base::SingleThreadTaskRunner> observed =
      engine::CreateObservedTaskRunner(base::GetCurrentTaskRunner());
  observed->PostTask(base::SourceLocation::Current(), base::BindOnce([](RuntimeBindingsTest* self) {
                       self->Eval("setTimeout(() => { globalThis.fired = true; }, 5)");
                     }, this));
  EXPECT_TRUE(RunUntil(base::BindRepeating([](RuntimeBindingsTest* self) {
    return self->Eval("String(globalThis.fired)") == "true";
  }, this)));
}

// A loop that nothing holds open (the process kept up by something else, such as a window) is
// not turned again and again; a server opened on it later from an engine task still answers.
TEST_F(RuntimeBindingsTest, AnIdleLoopIsNotTurnedUntilWorkArrives) {
  Load(R"(
    const net = require('net');
    globalThis.openServer = () => {
      const server = net.createServer((socket) => socket.end('idle no more'));
      server.listen(0);
      globalThis.port = server.address().port;
    };
  )");
  RuntimeBindings* bindings = host_.bindings();
  bindings->PrepareEmbedThread();
  bindings->StartEventPolling();
  int checks = 0;
  // The condition is a plain counter: 25 checks at least 2 ms apart give some 50 ms of running,
  // and fewer than 10 turns in that time rule out a busy loop.
  RunUntil(base::BindRepeating([](int* n) { return ++*n >= 25; }, &checks));
  EXPECT_LT(bindings->loop_turns(), 10u);

  std::shared_ptr<base::SingleThreadTaskRunner> observed =
      engine::CreateObservedTaskRunner(base::GetCurrentTaskRunner());
  observed->PostTask(base::SourceLocation::Current(), base::BindOnce([](RuntimeBindingsTest* self) {
                       self->Eval("openServer()");
                     }, this));
  const int port = WaitForPort();
  ASSERT_NE(port, 0);
  // Nothing is sent: this server speaks first and closes, so reading to the end gives the whole
  // answer.
  EXPECT_EQ(Exchange(port, ""), "idle no more");
}

TEST_F(RuntimeBindingsTest, PollingStartsOnceAndThePreparedThreadOnlyBeforeIt) {
  Load("");
  RuntimeBindings* bindings = host_.bindings();
  bindings->StartEventPolling();
  bindings->StartEventPolling();
  // A second start that took effect would have turned the loop again and given 2.
  EXPECT_EQ(bindings->loop_turns(), 1u);
  bindings->PrepareEmbedThread();
  EXPECT_FALSE(bindings->embed_thread_prepared());
}

TEST_F(RuntimeBindingsTest, LoopTurnWithoutEnvironmentDoesNothing) {
  RuntimeBindings* bindings = host_.bindings();
  bindings->RunRuntimeLoopOnce();
  EXPECT_EQ(bindings->loop_turns(), 0u);
}

TEST_F(RuntimeBindingsTest, WakeTaskQueuedAtDestructionIsDropped) {
  Load("setInterval(() => {}, 1);");
  RuntimeBindings* bindings = host_.bindings();
  bindings->PrepareEmbedThread();
  bindings->StartEventPolling();
  // The embed thread sees the interval fall due and queues a wake task that nobody runs yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The order is the point: detach the environment, destroy the bindings, and then run the loop
  // with the wake task still queued. That task must notice that its target is gone.
  bindings->SetRuntimeEnvironment(nullptr);
  host_.ResetBindings();
  base::RunLoop().RunUntilIdle();
  environment_.reset();
}

TEST(WorkerRuntimeBindingsTest, TeardownClosesEveryHandleAndTheLoop) {
  auto bindings = RuntimeBindings::Create(RuntimeKind::kWorker);
  uv_loop_t* loop = bindings->loop();
  // A worker gets a loop of its own. Closing the process-wide default loop at teardown would break
  // its other users.
  EXPECT_NE(loop, uv_default_loop());
  uv_timer_t timer;
  uv_tcp_t socket;
  uv_timer_init(loop, &timer);
  // Due after 100 s, so it is still active at teardown and has to be closed, not merely waited
  // out.
  uv_timer_start(&timer, [](uv_timer_t*) {}, 100000, 0);
  uv_tcp_init(loop, &socket);
  sockaddr_in address{};
  uv_ip4_addr("127.0.0.1", 0, &address);
  ASSERT_EQ(uv_tcp_bind(&socket, reinterpret_cast<const sockaddr*>(&address), 0), 0);
  ASSERT_EQ(uv_listen(reinterpret_cast<uv_stream_t*>(&socket), 1, [](uv_stream_t*, int) {}), 0);
  bindings->PrepareEmbedThread();
  // Ends the embed thread, closes both handles, drains and closes the loop (a loop left with
  // handles would fail its close check).
  bindings.reset();
  // Both handle structs belong to the test's stack frame, so they can still be read after the loop
  // that used them is gone.
  EXPECT_TRUE(uv_is_closing(reinterpret_cast<uv_handle_t*>(&timer)));
  EXPECT_TRUE(uv_is_closing(reinterpret_cast<uv_handle_t*>(&socket)));
}

}  // namespace
}  // namespace runtime
