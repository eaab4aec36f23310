// Tracing sessions through their handles: the whole road over the in-process hub, the
// connection's bookkeeping over a consumer endpoint the test drives, and a session whose
// connection ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "tracing/client/consumer_connection.h"
#include "tracing/client/in_process_backend.h"
#include "tracing/client/trace_event.h"
#include "tracing/client/tracing_muxer.h"
#include "tracing/testing/trace_session.h"
#include "tracing/tests/protoc_text.h"

namespace tracing {
namespace {

// What is logged while it lives.
class LogLines {
 public:
  // The handler captures this object and may run on any thread that logs, such as the muxer's, so
  // the text is appended under the lock.
  LogLines() {
    base::SetLogMessageHandler([this](base::LogSeverity, const char*, int, std::string_view message) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += std::string(message) + "\n";
      return true;
    });
  }
  // The handler holds a pointer to this object, so it has to be removed before the text and the
  // lock go away.
  ~LogLines() { base::SetLogMessageHandler(nullptr); }
  // Moves the text out, so a second call reports only what was logged since the first. The result
  // is built before the lock is released.
  std::string Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(text_);
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Builds the smallest config the tests need: one buffer and one track event source with a single
// category switched on. The two tests that record use different categories, so an enabled category
// points at the session under test and not at an earlier one.
RecordingConfig TrackEventConfig(const std::string& category) {
  RecordingConfig config;
  config.buffers.push_back({4096, 1, false, false});
  SourceSpec source;
  source.config.name = kTrackEventSourceName;
  source.config.payload = MakeTrackEventConfigPayload({category});
  config.sources.push_back(source);
  return config;
}

// Expects a session already set up with this category. If the category never comes on, the loop
// gives up after 50 rounds without failing, so a caller that depends on it has to check for
// itself.
void StartAndWait(TracingSessionHandle* session, const char* category) {
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> done = started->get_future();
  // Installed before Start so that the completion cannot slip by unseen. The lambda shares
  // ownership of the promise, which can be fulfilled only once.
  session->SetOnStart([started] { started->set_value(); });
  session->Start();
  done.wait();
  // The hub may count a source started before the muxer's start task ran: let the start reach
  // the source and its categories.
  for (int i = 0; i < 50 && !GetTraceCategory(category)->enabled(); ++i) {
    // The empty task returns only after the hub thread has reached it, and the muxer is drained
    // afterwards, so work the hub has just passed to the muxer is done before the category is
    // looked at again.
    GetInProcessTracingBackend()->RunOnHubThreadAndWait([](TracingHub*) {});
    TracingMuxer::Get()->WaitForIdle();
  }
}

// One invocation of the read callback, kept separately so that tests can check how a read-out is
// split and which call ends it.
struct ReadCall {
  std::vector<uint8_t> bytes;
  bool more_to_come;
};

// Blocks until the callback reports that nothing more comes, so it must not run on the thread that
// delivers the callbacks. The vector needs no lock: it is read only after the future is ready, and
// the last append comes before that.
std::vector<ReadCall> ReadAllCalls(TracingSessionHandle* session) {
  auto calls = std::make_shared<std::vector<ReadCall>>();
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  session->Read([calls, done](const uint8_t* data, size_t size, bool more) {
    calls->push_back({std::vector<uint8_t>(data, data + size), more});
    if (!more)
      done->set_value();
  });
  finished.wait();
  return *calls;
}

TEST(TracingSessionHandleTest, SetUpStartFlushStopAndReadOverTheInProcessHub) {
  testing::StartInProcessTracing();
  std::unique_ptr<TracingSessionHandle> session = CreateTracingSession(kBackendInProcess);
  session->SetUp(TrackEventConfig("handle.read"));
  StartAndWait(session.get(), "handle.read");
  // Stops the test here when the wait in StartAndWait ran out, rather than later with a puzzling
  // missing event.
  ASSERT_TRUE(GetTraceCategory("handle.read")->enabled());
  TRACE_EVENT_INSTANT0("handle.read", "handle-ping");
  // The order matters: this thread's writers are flushed first, then the session, and only then is
  // the session stopped and read.
  FlushTrackEventWritersOnThisThread();
  EXPECT_TRUE(session->FlushBlocking(5000));
  session->StopBlocking();

  const std::vector<ReadCall> calls = ReadAllCalls(session.get());
  ASSERT_FALSE(calls.empty());
  std::vector<uint8_t> trace;
  for (size_t i = 0; i < calls.size(); ++i) {
    // With three calls the flags have to be true, true, false; a false any earlier would have
    // ended the wait in ReadAllCalls too soon.
    EXPECT_EQ(calls[i].more_to_come, i + 1 < calls.size()) << "only the last call ends the read-out: " << i;
    // The pieces are joined before decoding, so the test does not depend on where the read-out was
    // cut.
    trace.insert(trace.end(), calls[i].bytes.begin(), calls[i].bytes.end());
  }
  const std::optional<std::string> text = testing::DecodeRaw(trace);
  ASSERT_TRUE(text.has_value()) << "the read-out is a trace stream";
  EXPECT_NE(text->find("\"handle-ping\""), std::string::npos) << *text;
  EXPECT_NE(text->find("22: \"handle.read\""), std::string::npos);
}

TEST(TracingSessionHandleTest, AFileHandedInIsDuplicatedAndWritten) {
  testing::StartInProcessTracing();
  // A writable array, because mkstemp replaces the trailing X characters in place.
  char path[] = "/tmp/brontile-session-XXXXXX";
  // The name is unlinked straight away; the open descriptor keeps the file alive, and nothing is
  // left behind if an assertion ends the test early.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  {
    std::unique_ptr<TracingSessionHandle> session = CreateTracingSession(kBackendInProcess);
    session->SetUp(TrackEventConfig("handle.file"), fd);
    StartAndWait(session.get(), "handle.file");
    TRACE_EVENT_INSTANT0("handle.file", "file-ping");
    FlushTrackEventWritersOnThisThread();
    session->FlushBlocking(5000);
    session->StopBlocking();
  }
  // The handle was destroyed at the end of the block above. Draining the muxer and then the hub
  // lets the teardown it set off finish before the file is examined.
  TracingMuxer::Get()->WaitForIdle();
  GetInProcessTracingBackend()->RunOnHubThreadAndWait([](TracingHub*) {});
  // F_GETFD changes nothing and returns -1 for a closed descriptor, so it shows whether the
  // session closed the caller's number instead of its own.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the caller's handle is its own, still open after the session";
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  // Reads from an explicit offset, because a duplicated descriptor shares its file position with
  // the original: after the session's writes a plain read would start at the end of the data.
  ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  const std::optional<std::string> text = testing::DecodeRaw(bytes);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"file-ping\""), std::string::npos);
}

TEST(TracingSessionHandleDeathTest, SeveralBackendKindsOrAFileOutsideTheProcessAreFatal) {
  // This style runs the test binary afresh for each death statement instead of carrying on in a
  // forked copy, which matters when threads of earlier tests are still running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TracingMuxer muxer(TracingStartOptions{});
        muxer.CreateTracingSession(3);
      },
      "several backend kinds");
  // Descriptor 0 is a valid number and counts as a file handed in; -1 is the value that means
  // none.
  EXPECT_DEATH(
      {
        TracingMuxer muxer(TracingStartOptions{});
        std::unique_ptr<TracingSessionHandle> session = muxer.CreateTracingSession(kBackendSystem);
        session->SetUp(RecordingConfig(), 0);
      },
      "only an in-process session");
}

// A session that landed on the fallback backend ends with the connection: what is asked later
// finds no connection.
TEST(TracingSessionHandleTest, CallsAfterTheConnectionEndedAnswerAtOnce) {
  // Declared before the muxer and so destroyed after it, which keeps the handler in place for
  // whatever the muxer logs while it shuts down.
  LogLines log;
  // The options name no custom backend, so the request for that kind below finds none of its own.
  TracingMuxer muxer(TracingStartOptions{});
  std::unique_ptr<TracingSessionHandle> session = muxer.CreateTracingSession(kBackendCustom);
  auto first_error = std::make_shared<std::promise<SessionError>>();
  session->SetOnError([first_error](const SessionError& error) { first_error->set_value(error); });
  const SessionError lost = first_error->get_future().get();
  EXPECT_EQ(lost.code, kSessionErrorDisconnected);
  EXPECT_EQ(lost.message, "Connection closed");
  // The error can arrive before the muxer has finished its queue; draining it makes sure the log
  // line is there to be taken.
  muxer.WaitForIdle();
  EXPECT_NE(log.Take().find("no consumer backend of kind 4"), std::string::npos);

  EXPECT_FALSE(session->FlushBlocking(100));
  EXPECT_EQ(log.Take(), "") << "a flush of a session that ended is answered quietly";
  auto late_error = std::make_shared<std::promise<uint32_t>>();
  // A handler installed after the end is still told of the disconnect, so a client that registers
  // late does not wait for ever. It gets a new promise because the first is already fulfilled.
  session->SetOnError([late_error](const SessionError& error) { late_error->set_value(error.code); });
  EXPECT_EQ(late_error->get_future().get(), kSessionErrorDisconnected);
  // The helper returns at all only because a final call arrives; that call carries no bytes.
  EXPECT_TRUE(ReadAllCalls(session.get()).back().bytes.empty());
  auto stats = std::make_shared<std::promise<bool>>();
  session->GetStats([stats](bool success, std::vector<uint8_t>) { stats->set_value(success); });
  EXPECT_FALSE(stats->get_future().get());
  // The check is that this returns, though no connection is left to confirm a stop.
  session->StopBlocking();
  session.reset();  // finds nothing to destroy
  muxer.WaitForIdle();
}

// ---- the connection's bookkeeping over an endpoint the test drives ----

struct EndpointLog {
  // What the endpoint was asked, in order, and the two ways back into the connection: its
  // callbacks, null until a consumer connects, and the latest flush callback. There is no lock, so
  // tests look at it once the muxer is idle or from the muxer thread.
  std::vector<std::string> calls;
  ConsumerCallbacks* consumer = nullptr;
  std::function<void(bool)> flush_callback;
};

// Records each request and answers none by itself. Replies come from the test, through the
// consumer pointer or the parked flush callback, which lets it choose their moment and order.
class ScriptedEndpoint : public ConsumerEndpoint {
 public:
  explicit ScriptedEndpoint(EndpointLog* log) : log_(log) {}
  // The descriptor belongs to the endpoint once passed in, so it is closed here even though
  // nothing is written to it.
  void SubmitConfig(const RecordingConfig& config, int file) override {
    log_->calls.push_back(config.deferred_start ? "submit deferred" : "submit");
    if (file != -1)
      ::close(file);
  }
  void StartSession() override { log_->calls.push_back("start"); }
  void StopSession() override { log_->calls.push_back("stop"); }
  void Flush(uint32_t, std::function<void(bool)> callback, uint64_t flags) override {
    log_->calls.push_back("flush " + std::to_string(flags));
    // Parked rather than run, so the flush stays pending until the test answers it. A second flush
    // would replace the first callback.
    log_->flush_callback = std::move(callback);
  }
  void ReadSession() override { log_->calls.push_back("read"); }
  void SetObservedEvents(uint32_t mask) override { log_->calls.push_back("observe " + std::to_string(mask)); }

 private:
  EndpointLog* log_;
};

class ScriptedBackend : public TracingBackend {
 public:
  std::unique_ptr<ProducerLink> ConnectProducer(const ProducerConnectArgs& args) override {
    return GetFallbackBackend()->ConnectProducer(args);
  }
  // Hands out the endpoint without calling Connected, which leaves the session waiting for its
  // link until the test makes that call.
  std::unique_ptr<ConsumerEndpoint> ConnectConsumer(ConsumerCallbacks* consumer, TraceTaskRunner*) override {
    log.consumer = consumer;
    return std::make_unique<ScriptedEndpoint>(&log);
  }
  EndpointLog log;
};

class ScriptedPolicy : public ConsumerAdmissionPolicy {
 public:
  explicit ScriptedPolicy(bool allow) : allow_(allow) {}
  void ShouldAllowConsumerSession(uint32_t kind, std::function<void(bool)> result) override {
    asked_kind = kind;
    // The thread is detached and may outlive this policy, so it captures copies and a shared
    // promise but not the policy itself. The promise is fulfilled after the result call returns,
    // so waiting on it means the thread is done with the muxer's callback.
    std::thread([result, allow = allow_, answered = answered] {  // answers from elsewhere
      result(allow);
      answered->set_value();
    }).detach();
  }
  // Atomic because it is written where the policy is asked and read on the test's thread.
  std::atomic<uint32_t> asked_kind{0};
  std::shared_ptr<std::promise<void>> answered = std::make_shared<std::promise<void>>();

 private:
  bool allow_;
};

// A muxer and one session on the scripted backend, connected as far as the endpoint but not yet
// reported as connected. With a policy, the endpoint exists only once the policy has agreed.
struct ScriptedSession {
  explicit ScriptedSession(ConsumerAdmissionPolicy* policy = nullptr) {
    options.backends = kBackendCustom;
    options.custom_backend = &backend;
    options.admission_policy = policy;
    muxer = std::make_unique<TracingMuxer>(options);
    session = muxer->CreateTracingSession(kBackendCustom);
    muxer->WaitForIdle();
  }
  ~ScriptedSession() {
    // The session goes first and the muxer is drained, so its teardown runs while the backend and
    // its log still exist.
    session.reset();
    muxer->WaitForIdle();
  }
  // Plays a backend callback on the muxer thread, then waits for the work it caused, so the caller
  // can check results at once. The consumer is looked up when the step runs and is null if nothing
  // connected.
  void OnMuxer(std::function<void(ConsumerCallbacks*)> step) {
    muxer->RunOnMuxerThreadAndWait([&] { step(backend.log.consumer); });
    muxer->WaitForIdle();
  }
  // Declared first so that it is destroyed last: the options point at it and the endpoints write
  // into its log.
  ScriptedBackend backend;
  TracingStartOptions options;
  std::unique_ptr<TracingMuxer> muxer;
  std::unique_ptr<TracingSessionHandle> session;
};

TEST(ConsumerConnectionTest, RequestsBeforeTheConnectionAreReplayedInOrder) {
  struct Case {
    const char* name;
    bool deferred;
    bool stop_before_connect;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  // Without a deferred start the submit alone starts the session, so no separate start is
  // expected; a deferred one needs both. Observation is requested before the submit in each case.
  const Case cases[] = {
      {"set up and start wait for the link", false, false, {}, {"observe 3", "submit"}},
      {"a stop while the start waits follows it", false, true, {}, {"observe 3", "submit", "stop"}},
      {"a deferred start submits at set-up and only starts later", true, false, {},
       {"observe 3", "submit deferred", "start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession s;
    RecordingConfig config;
    config.deferred_start = c.deferred;
    s.session->SetUp(config);
    s.session->Start();
    if (c.stop_before_connect)
      s.session->Stop();
    // Draining first proves that the requests are being held back, not merely still queued.
    s.muxer->WaitForIdle();
    EXPECT_EQ(s.backend.log.calls, c.before);
    s.OnMuxer([](ConsumerCallbacks* consumer) { consumer->Connected(); });
    EXPECT_EQ(s.backend.log.calls, c.after);
  }
}

TEST(ConsumerConnectionTest, TheAdmissionPolicyDecidesTheConnection) {
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    LogLines log;
    // Declared before the session, which keeps a raw pointer to it through the options.
    ScriptedPolicy policy(allow);
    ScriptedSession s(&policy);
    auto error = std::make_shared<std::promise<uint32_t>>();
    s.session->SetOnError([error](const SessionError& e) { error->set_value(e.code); });
    std::future<uint32_t> code = error->get_future();
    if (allow) {
      // The answer comes from another thread, so the muxer may look idle before it arrives.
      // Waiting for the thread first and draining afterwards covers both steps.
      policy.answered->get_future().wait();
      s.muxer->WaitForIdle();
      EXPECT_NE(s.backend.log.consumer, nullptr) << "connected once allowed";
    } else {
      EXPECT_EQ(code.get(), kSessionErrorDisconnected);
      EXPECT_EQ(s.backend.log.consumer, nullptr);
      EXPECT_NE(log.Take().find("refused a tracing session on backend kind 4"), std::string::npos);
      // The answering thread may still be waking the muxer's runner after its task ran: the
      // runner goes with the session only once that thread is done with it.
      policy.answered->get_future().wait();
    }
    EXPECT_EQ(policy.asked_kind.load(), kBackendCustom);
  }
}

TEST(ConsumerConnectionTest, FlushesInTheWrongStateAnswerFalseAndOthersCarryTheFlags) {
  ScriptedSession s;
  EXPECT_FALSE(s.session->FlushBlocking()) << "nothing set up";
  s.session->SetUp(RecordingConfig());
  s.session->Start();
  // A set-up session whose start is still held back gives the same answer as one with no config,
  // instead of blocking until the link is up.
  EXPECT_FALSE(s.session->FlushBlocking()) << "the start waits for the link";
  s.OnMuxer([](ConsumerCallbacks* consumer) { consumer->Connected(); });
  auto flushed = std::make_shared<std::promise<bool>>();
  s.session->Flush([flushed](bool ok) { flushed->set_value(ok); });
  s.muxer->WaitForIdle();
  // The caller passed no flags; the connection supplied them.
  EXPECT_EQ(s.backend.log.calls.back(), "flush 52");
  s.OnMuxer([&](ConsumerCallbacks*) { s.backend.log.flush_callback(true); });
  EXPECT_TRUE(flushed->get_future().get());
}

TEST(ConsumerConnectionTest, ReadOutsAndStartCompletion) {
  ScriptedSession s;
  s.session->SetUp(RecordingConfig());
  s.OnMuxer([](ConsumerCallbacks* consumer) { consumer->Connected(); });

  auto calls = std::make_shared<std::vector<ReadCall>>();
  s.session->Read([calls](const uint8_t* data, size_t size, bool more) {
    // An empty call may come with a null pointer, so the range is built only from real data.
    calls->push_back({data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>(), more});
  });
  s.muxer->WaitForIdle();
  auto packet = [](std::string text) {
    OutgoingPacket out;
    auto data = std::make_unique<uint8_t[]>(text.size());
    std::copy(text.begin(), text.end(), data.get());
    out.AddSlice(std::move(data), text.size());
    return out;
  };
  // Four deliveries give three callbacks: an empty one with more to come is passed on, the first
  // with nothing more ends the read, and the one after it is dropped.
  s.OnMuxer([&](ConsumerCallbacks* consumer) {
    std::vector<OutgoingPacket> first;
    first.push_back(packet("ab"));
    consumer->PacketsReady(std::move(first), true);
    consumer->PacketsReady({}, true);
    consumer->PacketsReady({}, false);
    consumer->PacketsReady({}, false);  // no read callback any more
  });
  ASSERT_EQ(calls->size(), 3u);
  EXPECT_EQ((*calls)[0].bytes, (std::vector<uint8_t>{0x0a, 2, 'a', 'b'})) << "preamble, then the packet";
  EXPECT_TRUE((*calls)[1].bytes.empty());
  EXPECT_FALSE((*calls)[2].more_to_come);

  // The start completes once every instance reported is started, at once with none reported.
  auto started = std::make_shared<int>(0);
  // A counter instead of a promise, so that a completion reported twice would show as 2.
  s.session->SetOnStart([started] { ++*started; });
  s.OnMuxer([](ConsumerCallbacks* consumer) {
    ObservedEvents events;
    // State 2 counts as started and 1 does not, so "b" holds the completion back. The later event
    // names only "b", which works only if the connection remembers that "a" had started.
    events.instance_state_changes.push_back({"p", "a", 2});
    events.instance_state_changes.push_back({"p", "b", 1});
    consumer->EventsObserved(events);
  });
  EXPECT_EQ(*started, 0);
  s.OnMuxer([](ConsumerCallbacks* consumer) {
    ObservedEvents events;
    events.instance_state_changes.push_back({"p", "b", 2});
    consumer->EventsObserved(events);
  });
  EXPECT_EQ(*started, 1);

  // Needs a session of its own, because the first has already completed its start.
  ScriptedSession empty;
  auto empty_started = std::make_shared<int>(0);
  empty.session->SetOnStart([empty_started] { ++*empty_started; });
  empty.OnMuxer([](ConsumerCallbacks* consumer) {
    ObservedEvents events;
    events.all_sources_started = true;
    consumer->EventsObserved(events);
  });
  EXPECT_EQ(*empty_started, 1);
}

TEST(ConsumerConnectionTest, AStopWithAnErrorTextReportsItAndCompletesStartAndStop) {
  ScriptedSession s;
  auto seen = std::make_shared<std::vector<std::string>>();
  s.session->SetOnError([seen](const SessionError& e) { seen->push_back(std::to_string(e.code) + " " + e.message); });
  s.session->SetOnStart([seen] { seen->push_back("started"); });
  s.session->SetOnStop([seen] { seen->push_back("stopped"); });
  // The session was never set up or started, yet the stop releases both waiters, with the error
  // reported ahead of them so that a client knows the reason first.
  s.OnMuxer([](ConsumerCallbacks* consumer) { consumer->SessionStopped("out of room"); });
  EXPECT_EQ(*seen, (std::vector<std::string>{"2 out of room", "started", "stopped"}));
}

}  // namespace
}  // namespace tracing
