// Bodies pumped from a load into a streamed body's pipe and read at the other end: HTTP loads of
// the Python test server read chunk by chunk and whole, the limits on both sides, a reader that
// goes, and a source faster than its reader held back by the pipe.
#include "engine/browser/body_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "engine/browser/network_context.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"
#include "net/tests/http_test_server.h"

namespace engine {
namespace {

// The static local makes the set-up run once per process, although every test builds a fixture
// that calls this. No other process brokers for the test, so it takes that role itself.
void EnsureCore() {
  static const bool done = [] {
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    return ipc::core::InitializeIpcCore(configuration);
  }();
  (void)done;
}

// What each end saw of one load.
struct Seen {
  // The optionals tell an end that never reported from one that reported net::kOk.
  std::optional<int32_t> response;  // the pump's answer before the body
  int status_code = 0;
  std::optional<int32_t> pumped;    // the pump's end
  std::optional<int32_t> read;      // the reader's end
  std::string body;
  std::optional<std::string> kept;
};

enum class Reading { kChunks, kWhole };

class BodyPipeTest : public ::testing::Test {
 protected:
  BodyPipeTest() : server_(net::testing::HttpTestServerCommand(NET_TEST_SERVER)) { EnsureCore(); }
  // A fatal assertion returns from its function, which gtest does not allow in a constructor, so
  // the port is checked here; without a server the test stops before its body.
  void SetUp() override { ASSERT_GT(server_.port(), 0); }

  // Pumps `url` and reads it as `reading` says: a reader that pauses after every chunk and
  // resumes from a later task, or a thread that blocks on the whole body.
  Seen Pump(const std::string& url, BodyPipeOptions options, uint64_t reader_max, Reading reading) {
    Seen seen;
    StreamedBodySender sender;
    StreamedBody body;
    EXPECT_TRUE(CreateStreamedBody(&sender, &body));
    ResourceRequest request;
    request.url = *PageUrl::Parse(url);
    base::RunLoop loop;
    std::unique_ptr<BodyPipeReader> reader;
    std::thread whole;
    // Either end may finish last: a reader that hits its bound stops before the pump notices,
    // while a failing load ends at the pump first. Both end callbacks therefore call this, and
    // only the second one quits the loop.
    auto quit_when_done = [&] {
      if (seen.pumped && seen.read) loop.Quit();
    };
    if (reading == Reading::kWhole) {
      auto runner = base::GetCurrentSequencedTaskRunner();
      // The blocking read needs a thread of its own, because the pump works on the loop of this
      // one and could not fill the pipe while it waits. The references captured here stay valid
      // because the thread is joined before Pump returns.
      whole = std::thread([&, runner, body = std::move(body)]() mutable {
        std::string out;
        const int32_t error = ReadStreamedBodyWhole(std::move(body), reader_max, &out);
        // The result goes back as a task, so that seen and the loop are touched on the test's
        // thread alone.
        runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                              [](Seen* s, std::function<void()>* q, int32_t e,
                                                                 std::string o) {
                                                                s->read = e;
                                                                s->body = std::move(o);
                                                                (*q)();
                                                              },
                                                              &seen, &quit_fn_, error, std::move(out)));
      });
    } else {
      reader = std::make_unique<BodyPipeReader>(std::move(body), reader_max);
      BodyPipeReader* raw = reader.get();
      reader->Start(base::BindRepeating(
                        [](Seen* s, BodyPipeReader* r, std::string_view chunk) {
                          s->body += chunk;
                          // Pausing inside the callback and resuming from a later task takes the
                          // reader through a stop and a restart for each chunk. The task holds a
                          // plain pointer, so the reader has to live until the posted tasks have
                          // run.
                          r->Pause();
                          base::GetCurrentSequencedTaskRunner()->PostTask(
                              base::SourceLocation::Current(),
                              base::BindOnce([](BodyPipeReader* again) { again->Resume(); }, r));
                        },
                        &seen, raw),
                    base::BindOnce(
                        [](Seen* s, std::function<void()>* q, int32_t error) {
                          s->read = error;
                          (*q)();
                        },
                        &seen, &quit_fn_));
    }
    // The callbacks bound above hold the address of this member, not its value, so filling it in
    // now is early enough for the tasks that the loop runs below.
    quit_fn_ = quit_when_done;
    base::RefPtr<UrlLoaderFactory> factory = context_.CreateUrlLoaderFactory();
    PumpBodyIntoPipe(factory.get(), std::move(request), std::move(sender), std::move(options),
                     base::BindOnce(
                         [](Seen* s, BodyPipeResponse response) {
                           s->response = response.error;
                           // A load that fails before any response has no headers and leaves the
                           // status at 0, which the table test expects for such cases.
                           s->status_code = response.head.headers ? response.head.headers->response_code() : 0;
                         },
                         &seen),
                     base::BindOnce(
                         [](Seen* s, std::function<void()>* q, int32_t error, std::optional<std::string> kept) {
                           s->pumped = error;
                           s->kept = std::move(kept);
                           (*q)();
                         },
                         &seen, &quit_fn_));
    loop.Run();
    // Only whole reading starts the thread. It has posted its result by now, so the join is short,
    // and destroying a std::thread that is still joinable would end the process.
    if (whole.joinable()) whole.join();
    // The reader's tasks may still be posted.
    base::RunLoop().RunUntilIdle();
    return seen;
  }

  std::string Url(const std::string& path) { return server_.Url(path); }

  // Declared first, so the loop exists before the network context is built and outlives it.
  base::MessageLoop message_loop_;
  net::testing::ChildServer server_;
  NetworkContext context_{{}};
  // Refers to locals of the running Pump call, so nothing may call it after that call returns.
  std::function<void()> quit_fn_;
};

TEST_F(BodyPipeTest, BodiesArriveWholeOrFailWithTheirError) {
  struct Case {
    const char* name;
    std::string path;
    uint64_t pump_max;
    uint64_t reader_max;
    int32_t response;  // the pump's answer before the body
    int32_t pumped, read;
    size_t body;  // the pattern's length the reader got
  };
  // The largest value serves as no bound at all.
  const uint64_t kAny = UINT64_MAX;
  // Where a bound is hit decides what each end hears. 5001 bytes against the pump's 5000 are
  // refused at the response, with no body begun; 50000 chunked bytes against 20000 are answered
  // net::kOk first and fail later, in the body. When the reader's own bound is passed, the reader
  // reports net::kErrFileTooBig but the pump only net::kErrAborted. In the redirect, %3F and %3D
  // keep the target's query inside the "to" parameter, so it leads to /sized?n=10.
  const std::vector<Case> cases = {
      {"a body many pipes long", "/sized?n=3000000", kAny, kAny, net::kOk, net::kOk, net::kOk, 3000000},
      {"a chunked body", "/chunked?n=200000", kAny, kAny, net::kOk, net::kOk, net::kOk, 200000},
      {"an empty body", "/sized?n=0", kAny, kAny, net::kOk, net::kOk, net::kOk, 0},
      {"exactly the pump's bound", "/sized?n=5000", 5000, kAny, net::kOk, net::kOk, net::kOk, 5000},
      {"a length past the pump's bound", "/sized?n=5001", 5000, kAny, net::kErrFileTooBig, net::kErrFileTooBig,
       net::kErrFileTooBig, 0},
      {"chunks past the pump's bound", "/chunked?n=50000", 20000, kAny, net::kOk, net::kErrFileTooBig,
       net::kErrFileTooBig, 0},
      {"a body past the reader's bound", "/sized?n=2000000", kAny, 100000, net::kOk, net::kErrAborted,
       net::kErrFileTooBig, 0},
      {"endless redirects", "/loop", kAny, kAny, net::kErrTooManyRedirects, net::kErrTooManyRedirects,
       net::kErrTooManyRedirects, 0},
      {"a redirect followed", "/redirect?to=/sized%3Fn%3D10", kAny, kAny, net::kOk, net::kOk, net::kOk, 10},
  };
  for (const Case& c : cases) {
    for (Reading reading : {Reading::kChunks, Reading::kWhole}) {
      SCOPED_TRACE(std::string(c.name) + (reading == Reading::kChunks ? ", in chunks" : ", whole"));
      // Built anew for each run, since Pump takes the options by move.
      BodyPipeOptions options;
      options.limit.max_bytes = c.pump_max;
      const Seen seen = Pump(Url(c.path), std::move(options), c.reader_max, reading);
      EXPECT_EQ(seen.response, c.response);
      EXPECT_EQ(seen.status_code, c.response == net::kOk ? 200 : 0);
      EXPECT_EQ(seen.pumped, c.pumped);
      EXPECT_EQ(seen.read, c.read);
      // A whole read that fails must hand over nothing. A chunk reader may have received part of
      // the body before the error, so its bytes are not checked, and the body column matters only
      // for successful reads.
      if (c.read == net::kOk) {
        EXPECT_EQ(seen.body, net::testing::ServerPattern(c.body));
      } else if (reading == Reading::kWhole) {
        EXPECT_EQ(seen.body, "");
      }
    }
  }
}

TEST_F(BodyPipeTest, ABodyIsKeptOnlyWhenItFits) {
  // The limit is inclusive: 1000 bytes fit into 1000, 1001 do not. An empty body is kept as an
  // empty string, which differs from nothing kept, and a limit of 0 keeps nothing of a 1000-byte
  // body. The reader gets its body in every case.
  for (const auto& [n, keep, kept] : std::vector<std::tuple<size_t, uint64_t, bool>>{
           {1000, 1000, true}, {0, 1000, true}, {1001, 1000, false}, {1000, 0, false}}) {
    SCOPED_TRACE(std::to_string(n) + " bytes kept up to " + std::to_string(keep));
    BodyPipeOptions options;
    options.keep_bytes = keep;
    const Seen seen = Pump(Url("/sized?n=" + std::to_string(n)), std::move(options), UINT64_MAX, Reading::kChunks);
    EXPECT_EQ(seen.read, net::kOk);
    EXPECT_EQ(seen.kept, kept ? std::optional<std::string>(net::testing::ServerPattern(n)) : std::nullopt);
  }
}

TEST_F(BodyPipeTest, ARedirectRefusedEndsTheLoadWithItsUrl) {
  StreamedBodySender sender;
  StreamedBody body;
  ASSERT_TRUE(CreateStreamedBody(&sender, &body));
  ResourceRequest request;
  request.url = *PageUrl::Parse(Url("/redirect?to=/sized%3Fn%3D10"));
  BodyPipeOptions options;
  // Returning false refuses the redirect, and the target then comes back in the pump's response.
  options.on_redirect = base::BindRepeating([](const RedirectInfo&) { return false; });
  base::RunLoop loop;
  std::optional<PageUrl> redirect;
  int32_t done = 1;
  base::RefPtr<UrlLoaderFactory> factory = context_.CreateUrlLoaderFactory();
  PumpBodyIntoPipe(factory.get(), std::move(request), std::move(sender), std::move(options),
                   base::BindOnce([](std::optional<PageUrl>* out, BodyPipeResponse r) { *out = r.redirect; },
                                  &redirect),
                   base::BindOnce(
                       [](int32_t* out, base::RunLoop* l, int32_t error, std::optional<std::string>) {
                         *out = error;
                         // Only the pump's end quits the loop; its answer, which carries the
                         // redirect, comes before that.
                         l->Quit();
                       },
                       &done, &loop));
  loop.Run();
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->path(), "/sized");
  EXPECT_EQ(done, net::kErrAborted);
  std::string out;
  // The pump has ended, so this blocking read waits for nothing that this thread would still have
  // to do, and it hears the same error as the pump.
  EXPECT_EQ(ReadStreamedBodyWhole(std::move(body), UINT64_MAX, &out), net::kErrAborted);
}

TEST_F(BodyPipeTest, AWholeBodyGoesThroughThePipe) {
  for (const auto& [size, max, error] : std::vector<std::tuple<size_t, uint64_t, int32_t>>{
           {0, UINT64_MAX, net::kOk}, {700000, UINT64_MAX, net::kOk}, {700000, 699999, net::kErrFileTooBig}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    StreamedBodySender sender;
    StreamedBody body;
    ASSERT_TRUE(CreateStreamedBody(&sender, &body));
    // Nobody reads yet, and the reader will run on this same thread, so the call must return
    // without waiting for the body to drain. The last case is one byte over its bound: 700000
    // against 699999.
    WriteWholeBodyIntoPipe(std::move(sender), {net::kOk, net::testing::ServerPattern(size)}, max);
    std::string out;
    std::optional<int32_t> read;
    base::RunLoop loop;
    BodyPipeReader reader(std::move(body));
    reader.Start(base::BindRepeating([](std::string* o, std::string_view chunk) { *o += chunk; }, &out),
                 base::BindOnce(
                     [](std::optional<int32_t>* r, base::RunLoop* l, int32_t e) {
                       *r = e;
                       l->Quit();
                     },
                     &read, &loop));
    loop.Run();
    EXPECT_EQ(read, error);
    // After an error the output may hold the part that arrived first, so it is compared only on
    // success.
    if (error == net::kOk) {
      EXPECT_EQ(out, net::testing::ServerPattern(size));
    }
  }
  // A failed load's error is what the reader hears.
  StreamedBodySender sender;
  StreamedBody body;
  ASSERT_TRUE(CreateStreamedBody(&sender, &body));
  // No body bytes come with the error, so the reader can learn of the failure only from how the
  // stream ends.
  WriteWholeBodyIntoPipe(std::move(sender), {net::kErrAccessDenied, {}});
  std::string out;
  EXPECT_EQ(ReadStreamedBodyWhole(std::move(body), UINT64_MAX, &out), net::kErrAccessDenied);
}

// A source that sends 64 KiB chunks for as long as it is not paused, one task each, and counts how
// far it ran ahead of the reader.
class EagerFactory : public UrlLoaderFactory, public UrlLoaderControl {
 public:
  // Also the unit of the letter pattern, which the test's reader recomputes from it.
  static constexpr size_t kChunk = 64 * 1024;
  // The pointer is to the test's count of bytes read, which must outlive the factory's sending.
  EagerFactory(size_t total, const uint64_t* read) : total_(total), read_(read) {}
  // There is one receiver and one client, so a factory serves a single load. The head goes out
  // from within this call, the body only from later tasks.
  void CreateLoader(PendingUrlLoaderReceiver loader, const UrlLoadStart&, ResourceRequest,
                    UrlLoaderClientRemote client) override {
    receiver_.Bind(std::move(loader));
    client_ = std::move(client);
    UrlResponseHead head;
    head.content_length = static_cast<int64_t>(total_);
    client_.SendResponse(head);
    Next();
  }
  void PauseReadingBodyFromNet() override {
    // Nothing is cancelled here: a Send already posted sees the flag, returns without posting
    // another, and so stops the chain until a resume.
    paused_ = true;
    ++pauses;
  }
  void ResumeReadingBodyFromNet() override {
    // Without this check, a resume while running would post another Send beside the one already
    // pending.
    if (!paused_) return;
    paused_ = false;
    Next();
  }
  size_t pauses = 0;
  uint64_t most_ahead = 0;

 private:
  // Sending one chunk per task leaves the loop room to run the pump and the reader in between. The
  // plain pointer relies on the test holding its reference to the factory.
  void Next() {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(), base::BindOnce([](EagerFactory* self) { self->Send(); }, this));
  }
  void Send() {
    if (paused_ || !client_.is_bound()) return;
    // Completion gets a task of its own after the last chunk, and since nothing is posted after
    // it, the chain ends here.
    if (sent_ == total_) return client_.Complete(net::kOk);
    const size_t n = std::min(kChunk, total_ - sent_);
    // Each chunk is filled with one letter chosen by its index: chunk 0 is all 'a', chunk 25 all
    // 'z', and chunk 26, at offset 1703936, is 'a' again.
    client_.SendBodyChunk(std::string(n, static_cast<char>('a' + (sent_ / kChunk) % 26)));
    sent_ += n;
    // Taken right after sending, when the lead is greatest. The reader cannot have read more than
    // was sent, so the unsigned difference does not wrap.
    most_ahead = std::max<uint64_t>(most_ahead, sent_ - *read_);
    Next();
  }
  const size_t total_;
  const uint64_t* read_;
  size_t sent_ = 0;
  bool paused_ = false;
  UrlLoaderClientRemote client_;
  UrlLoaderReceiver receiver_{this};
};

TEST_F(BodyPipeTest, AFastSourceIsHeldBackByASlowReader) {
  // 24 MiB, or 384 chunks. It must stay well above the limit checked at the end, or a source that
  // ignored every pause could pass too.
  constexpr size_t kTotal = 24 << 20;
  // Advanced by the reader's callback and read by the factory; both run on this thread, so it
  // needs no lock.
  uint64_t read = 0;
  auto factory = base::MakeRefCounted<EagerFactory>(kTotal, &read);
  StreamedBodySender sender;
  StreamedBody body;
  ASSERT_TRUE(CreateStreamedBody(&sender, &body));
  ResourceRequest request;
  // The factory ignores the request, so the URL only has to parse.
  request.url = *PageUrl::Parse("app://host/large");
  std::optional<int32_t> pumped, finished;
  base::RunLoop loop;
  PumpBodyIntoPipe(factory.get(), std::move(request), std::move(sender), {}, base::BindOnce([](BodyPipeResponse) {}),
                   base::BindOnce([](std::optional<int32_t>* p, int32_t e, std::optional<std::string>) { *p = e; },
                                  &pumped));
  // The reader takes one chunk per task, behind the source.
  BodyPipeReader reader(std::move(body));
  bool same = true;
  reader.Start(base::BindRepeating(
                   [](uint64_t* total, bool* ok, BodyPipeReader* r, std::string_view chunk) {
                     // Each byte is checked by its offset in the whole stream, so it does not
                     // matter how the pipe cuts the chunks: offset 65536 must be 'b' even in the
                     // middle of one. A single flag avoids some 25 million separate expectations.
                     for (size_t i = 0; i < chunk.size(); ++i)
                       *ok = *ok && chunk[i] == static_cast<char>('a' + ((*total + i) / EagerFactory::kChunk) % 26);
                     *total += chunk.size();
                     r->Pause();
                     base::GetCurrentSequencedTaskRunner()->PostTask(
                         base::SourceLocation::Current(), base::BindOnce([](BodyPipeReader* a) { a->Resume(); }, r));
                   },
                   &read, &same, &reader),
               base::BindOnce(
                   [](std::optional<int32_t>* f, base::RunLoop* l, int32_t e) {
                     *f = e;
                     l->Quit();
                   },
                   &finished, &loop));
  loop.Run();
  // The loop quits at the reader's end, so the pump's end and the last posted resume may still be
  // waiting; they run here while the reader is alive.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(finished, net::kOk);
  EXPECT_EQ(pumped, net::kOk);
  EXPECT_EQ(read, kTotal);
  EXPECT_TRUE(same);
  // Shows that the source really was held back, so that the limit below is not met by timing
  // alone. That limit allows 2 MiB, or 32 chunks, for what was already on its way.
  EXPECT_GT(factory->pauses, 0u);
  // Held by the pump, in the pipe, and the chunks already on their way when the pause came.
  EXPECT_LT(factory->most_ahead, uint64_t{kBodyPumpHeldBytes} + kStreamedBodyPipeCapacity + (2 << 20))
      << "the source ran ahead " << factory->most_ahead << " bytes";
}

}  // namespace
}  // namespace engine
