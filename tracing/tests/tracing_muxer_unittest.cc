// The tracing client's muxer: backends, data-source types, interceptors, the producer connection,
// the instance lifecycle and the per-thread writer check, over fake backends on the muxer's own
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "tracing/base/time.h"
#include "tracing/client/interceptor_writer.h"
#include "tracing/client/startup_session.h"
#include "tracing/client/tracing_muxer.h"

namespace tracing {
namespace {

// What the muxer asked of the links a backend made (touched on the muxer thread only).
struct LinkLog {
  std::vector<uint64_t> stopped;
  std::vector<uint64_t> started;
  std::vector<std::vector<std::string>> triggers;
  std::vector<std::string> registered;
  int disconnects = 0;
};

// Keeps no state of its own. `log_` is a bare pointer, so the log must outlive each link, and
// several links may write to one log, as when a test attaches a second link to the same
// connection.
class FakeLink : public ProducerLink {
 public:
  explicit FakeLink(LinkLog* log) : log_(log) {}
  void RegisterWriter(uint16_t, uint32_t) override {}
  void UnregisterWriter(uint16_t) override {}
  // Answers the commit before returning, so a caller never waits for a later acknowledgement. The
  // callback may be empty and is tested before it is called.
  void CommitChunks(const CommitRequest&, Callable callback) override {
    if (callback)
      callback();
  }
  // Only counts the request. Nothing calls back to say the link has gone, so the connection keeps
  // this link until a test attaches another.
  void RequestDisconnect() override { ++log_->disconnects; }
  void ReportInstanceStopped(uint64_t id) override { log_->stopped.push_back(id); }
  void ReportInstanceStarted(uint64_t id) override { log_->started.push_back(id); }
  void ReportTriggers(const std::vector<std::string>& names) override { log_->triggers.push_back(names); }
  void RegisterSource(const SourceDescriptor& descriptor) override { log_->registered.push_back(descriptor.name); }

 private:
  LinkLog* log_;
};

// Owns the log its links write to, so a test declares the backend before the muxer that uses it.
// With `connect` false the link is made but stays silent, and the test calls `Connected()` itself
// at the moment it chooses.
class FakeBackend : public TracingBackend {
 public:
  explicit FakeBackend(bool connect = true) : connect_(connect) {}
  std::unique_ptr<ProducerLink> ConnectProducer(const ProducerConnectArgs& args) override {
    ++producer_connects;
    // Posted rather than called, because the link is not handed back until this function returns;
    // a direct call would announce a link the connection does not hold yet.
    if (connect_)
      args.task_runner->PostTask([producer = args.producer] { producer->Connected(); });
    return std::make_unique<FakeLink>(&log);
  }
  // The plain base endpoint is enough here: it satisfies the consumer side of the backend, and the
  // callbacks are never used.
  std::unique_ptr<ConsumerEndpoint> ConnectConsumer(ConsumerCallbacks*, TraceTaskRunner*) override {
    return std::make_unique<ConsumerEndpoint>();
  }
  LinkLog log;
  int producer_connects = 0;

 private:
  bool connect_;
};

// Collects what is logged at error severity while it lives.
class ErrorLog {
 public:
  // The handler captures `this`, so the object has to outlive whatever may still log. The tests
  // declare it ahead of the muxer, which makes it the later of the two to be destroyed.
  ErrorLog() {
    base::SetLogMessageHandler([this](base::LogSeverity severity, const char*, int, std::string_view message) {
      // Messages may come from the muxer thread while the test thread reads them through `Text()`,
      // hence the lock in both places. The view is copied into a string because the text is only
      // lent for the call.
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.emplace_back(message);
      return true;
    });
  }
  ~ErrorLog() { base::SetLogMessageHandler(nullptr); }
  // Joins the messages collected so far and keeps them, so a test can search for a fragment
  // repeatedly.
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& m : messages_)
      all += m + "\n";
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

struct BackendList {
  std::vector<uint32_t> kinds;
  std::vector<uint64_t> ids;
};

// Copies the fields out on the muxer thread, which owns the records. The task runs behind those
// posted earlier, so backends added by earlier posts are already in the list.
BackendList ProducerList(TracingMuxer& muxer) {
  BackendList list;
  muxer.RunOnMuxerThreadAndWait([&] {
    for (const ProducerBackendRecord& record : muxer.producer_backends()) {
      list.kinds.push_back(record.kind);
      list.ids.push_back(record.id);
    }
  });
  return list;
}

std::vector<uint32_t> ConsumerKinds(TracingMuxer& muxer) {
  std::vector<uint32_t> kinds;
  muxer.RunOnMuxerThreadAndWait([&] {
    for (const ConsumerBackendRecord& record : muxer.consumer_backends())
      kinds.push_back(record.kind);
  });
  return kinds;
}

// The factories capture `this`, so this object must outlive the muxer built from its options. One
// `system` backend serves both the producer and the consumer factory, while `in_process_calls`
// tells how often the single in-process factory was used.
struct Backends {
  FakeBackend system, in_process, custom;
  int in_process_calls = 0;
  TracingStartOptions Options(uint32_t bits) {
    TracingStartOptions options;
    options.backends = bits;
    // Given whatever the bits say; the muxer makes a custom record only when kBackendCustom is
    // among them.
    options.custom_backend = &custom;
    options.system_producer_backend_factory = [this] { return &system; };
    options.system_consumer_backend_factory = [this] { return &system; };
    options.in_process_backend_factory = [this] {
      ++in_process_calls;
      return &in_process;
    };
    return options;
  }
};

// The position in a list follows priority, not the order of the calls, while the id follows the
// order in which records were made. The fallback has kind 0 and id 0 and stays last.
TEST(TracingMuxerTest, BackendListsKeepPriorityOrderAndOneRecordPerKind) {
  struct Case {
    const char* name;
    std::vector<uint32_t> calls;  // the bits of each initialisation, in order
    std::vector<uint32_t> kinds;  // both lists, in order
    std::vector<uint64_t> ids;
  };
  // In "in-process first" the in-process record is made first and gets id 1, then system gets id 2
  // but goes in front, so kinds read 2, 1, 0 and ids 2, 1, 0. Asked for in one call, system is
  // made first, which gives ids 1, 2, 0.
  const Case cases[] = {
      {"none", {0}, {0}, {0}},
      {"system and in-process at once", {kBackendInProcess | kBackendSystem}, {2, 1, 0}, {1, 2, 0}},
      {"in-process first", {kBackendInProcess, kBackendSystem}, {2, 1, 0}, {2, 1, 0}},
      {"system first", {kBackendSystem, kBackendInProcess}, {2, 1, 0}, {1, 2, 0}},
      {"repeated", {kBackendInProcess | kBackendSystem, kBackendInProcess | kBackendSystem}, {2, 1, 0}, {1, 2, 0}},
      {"custom after", {kBackendInProcess, kBackendCustom}, {1, 4, 0}, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backends backends;
    TracingMuxer muxer(backends.Options(c.calls[0]));
    // The first set of bits goes through the constructor, the later ones through AddBackends on
    // the muxer's thread. The tasks refer to locals, which is sound because ProducerList below
    // waits until they have run.
    for (size_t i = 1; i < c.calls.size(); ++i)
      muxer.task_runner()->PostTask([&, bits = c.calls[i]] { muxer.AddBackends(backends.Options(bits)); });
    BackendList producers = ProducerList(muxer);
    EXPECT_EQ(producers.kinds, c.kinds);
    EXPECT_EQ(producers.ids, c.ids);
    EXPECT_EQ(ConsumerKinds(muxer), c.kinds);
    // In "repeated" the in-process bit comes twice, yet the factory must have run once; in "none"
    // it must not have run at all.
    bool in_process = false;
    for (uint32_t bits : c.calls)
      in_process = in_process || (bits & kBackendInProcess);
    EXPECT_EQ(backends.in_process_calls, in_process ? 1 : 0) << "one call serves both lists";
  }
}

TEST(TracingMuxerTest, SystemConsumerOnlyWhenEnabled) {
  Backends backends;
  // With the switch off, the system backend still gets its producer record, and the consumer list
  // is left with the fallback alone.
  TracingStartOptions options = backends.Options(kBackendSystem);
  options.enable_system_consumer = false;
  TracingMuxer muxer(options);
  EXPECT_EQ(ProducerList(muxer).kinds, (std::vector<uint32_t>{2, 0}));
  EXPECT_EQ(ConsumerKinds(muxer), (std::vector<uint32_t>{0}));
}

TEST(TracingMuxerDeathTest, UnsupportedBackendBitIsFatalAfterTheOthers) {
  // The statement under test starts a thread. The "threadsafe" style runs it in a freshly started
  // process instead of continuing from a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern needs the factory's line before the fatal message, so it also proves the order:
  // the supported system bit is served first, and only then does the leftover bit 8 end the
  // process.
  EXPECT_DEATH(
      {
        FakeBackend system;
        TracingStartOptions options;
        options.backends = kBackendSystem | 8;
        options.enable_system_consumer = false;
        options.system_producer_backend_factory = [&] {
          // A death test matches what the child writes to stderr, so this line is how the factory
          // call becomes visible to the parent.
          fprintf(stderr, "system backend made\n");
          return &system;
        };
        TracingMuxer muxer(options);
        muxer.WaitForIdle();
      },
      "system backend made(.|\n)*unsupported backend kind");
}

TEST(TracingMuxerTest, FallbackBackendConnectsProducersAndEndsSessions) {
  TracingMuxer muxer(TracingStartOptions{});
  bool connected = false;
  // An empty round first: the link's announcement arrives as a task of its own, and this gives it
  // a turn before the next task looks at `connected()`.
  muxer.RunOnMuxerThreadAndWait([&] {});
  muxer.RunOnMuxerThreadAndWait([&] { connected = muxer.producer_backends().front().producer->connected(); });
  EXPECT_TRUE(connected) << "the fallback link announces itself";

  struct Consumer : ConsumerCallbacks {
    void Disconnected() override { disconnected = true; }
    bool disconnected = false;
  } consumer;
  std::unique_ptr<ConsumerEndpoint> endpoint;
  muxer.RunOnMuxerThreadAndWait([&] {
    endpoint = muxer.consumer_backends().front().backend->ConnectConsumer(&consumer, muxer.task_runner());
  });
  // The fallback's endpoint reports its end through a task, so the flag is read only after that
  // task has had its turn.
  muxer.WaitForIdle();
  EXPECT_TRUE(consumer.disconnected);
  bool flushed = true;
  // The answer comes before Flush returns, which is why `flushed` can be checked on the next line
  // without waiting. It starts as true so that a callback that never ran would fail the check.
  endpoint->Flush(100, [&](bool ok) { flushed = ok; });
  EXPECT_FALSE(flushed);
  // Destroyed on the muxer thread, the same one it was made on.
  muxer.RunOnMuxerThreadAndWait([&] { endpoint.reset(); });
}

// Posting sets this thread's `reentrant` flag for the length of the post and then puts back what
// it found. Clearing it unconditionally would drop the guard of an outer section that is still
// running.
TEST(TracingMuxerTest, GuardedPostsKeepAFlagThatWasAlreadySet) {
  TracingMuxer muxer(TracingStartOptions{});
  ThreadTracingState* state = muxer.platform()->GetOrCreateThreadState();
  ASSERT_FALSE(state->reentrant);
  muxer.task_runner()->PostTask([] {});
  EXPECT_FALSE(state->reentrant) << "cleared after its own post";
  // Stands in for an outer guarded section: a post made inside it must leave the flag for that
  // section to clear.
  state->reentrant = true;
  muxer.task_runner()->PostTask([] {});
  EXPECT_TRUE(state->reentrant) << "left set by a nested post";
  state->reentrant = false;
  muxer.WaitForIdle();
}

// ---- data-source types and interceptors ----

class TestSource : public DataSourceBase {
 public:
  // Lives outside the sources, because the muxer creates and destroys those itself. The counters
  // are atomic since callbacks and test may be on different threads; the plain flags are set
  // before the task that reads them is posted.
  struct Shared {
    std::atomic<int> setups{0}, starts{0}, stops{0};
    // When set, OnStop moves the closure into `taken`, and the stop stays open until the test runs
    // it. When clear, the stop completes without the test's help. `take_flush_closure` does the
    // same for OnFlush.
    bool take_stop_closure = false;
    bool take_flush_closure = false;
    Callable taken;
    Callable taken_flush;
  };
  explicit TestSource(Shared* shared) : shared_(shared) {}
  void OnSetup(const InstanceSetupArgs&) override { ++shared_->setups; }
  void OnStart(const InstanceStartArgs&) override { ++shared_->starts; }
  void OnFlush(InstanceFlushArgs& args) override {
    if (shared_->take_flush_closure)
      shared_->taken_flush = args.TakeFlushClosure();
  }
  // Compares names only, so a hub request that carries no other field, such as the one
  // StartupFixture::Adopt builds, still adopts the startup instance.
  bool CanAdoptStartupSession(const SourceConfig& current, const SourceConfig& fresh) override {
    return current.name == fresh.name;
  }
  void OnStop(InstanceStopArgs& args) override {
    ++shared_->stops;
    if (shared_->take_stop_closure)
      shared_->taken = args.TakeStopClosure();
  }

 private:
  Shared* shared_;
};

// One static state stands for one type: registering it again succeeds without adding an entry. The
// table holds 32 types, and past that registration returns false and marks the state with
// kUnregisteredTypeIndex.
TEST(TracingMuxerTest, TypeRegistration) {
  TracingMuxer muxer(TracingStartOptions{});
  TestSource::Shared shared;
  auto factory = [&] { return std::make_unique<TestSource>(&shared); };
  SourceTypeState first;
  EXPECT_TRUE(muxer.RegisterDataSourceType({"a"}, factory, {}, &first));
  EXPECT_EQ(first.index, 0u);
  EXPECT_NE(first.id, 0u);
  EXPECT_TRUE(muxer.RegisterDataSourceType({"a"}, factory, {}, &first)) << "again: nothing more";
  muxer.WaitForIdle();
  EXPECT_EQ(muxer.registered_types().size(), 1u);

  // Each state is allocated separately so that its address stays fixed while the vector grows; the
  // muxer is handed the pointer.
  std::vector<std::unique_ptr<SourceTypeState>> states;
  // Runs from 1 to 31, which with "a" makes exactly 32 types, the last number that fits.
  for (int i = 1; i < 32; ++i) {
    states.push_back(std::make_unique<SourceTypeState>());
    EXPECT_TRUE(muxer.RegisterDataSourceType({"t" + std::to_string(i)}, factory, {}, states.back().get()));
  }
  // Two refusals in a row show that the first one did not upset the count and let the next type
  // in.
  SourceTypeState over, later;
  EXPECT_FALSE(muxer.RegisterDataSourceType({"33"}, factory, {}, &over));
  EXPECT_EQ(over.index, kUnregisteredTypeIndex);
  EXPECT_FALSE(muxer.RegisterDataSourceType({"34"}, factory, {}, &later));
  EXPECT_EQ(later.index, kUnregisteredTypeIndex);
  muxer.WaitForIdle();
  EXPECT_EQ(muxer.registered_types().size(), 32u);
}

TEST(TracingMuxerTest, TypeIdsAreFnvOfAddressAndTime) {
  // FNV-1a of sixteen zero bytes, by hand.
  uint64_t h = 0xcbf29ce484222325ull;
  // XOR with a zero byte changes nothing, so each of the sixteen steps comes down to its
  // multiplication. Unsigned overflow wraps modulo 2^64, as the hash requires.
  for (int i = 0; i < 16; ++i)
    h *= 0x100000001b3ull;
  EXPECT_EQ(ComputeSourceTypeId(nullptr, 0), h);
  EXPECT_NE(ComputeSourceTypeId(nullptr, 1), h);
}

TEST(TracingMuxerTest, MultipleInstancesSwitchOffForcesSingleInstanceTypes) {
  TracingStartOptions options;
  options.multiple_instances_allowed = false;
  TracingMuxer muxer(options);
  SourceTypeState state;
  // The type itself asks for multiple instances through the first flag; the muxer-wide option must
  // win over it.
  muxer.RegisterDataSourceType({"a"}, [] { return std::make_unique<DataSourceBase>(); }, {true, false}, &state);
  muxer.WaitForIdle();
  ASSERT_EQ(muxer.registered_types().size(), 1u);
  EXPECT_FALSE(muxer.registered_types()[0].multiple_instances);
}

// Five calls must leave three entries with the first name still in front. The repeated name adds
// none, and the error log has to mention "etwexpor2", which differs from "etwexport" in its last
// character only.
TEST(TracingMuxerTest, InterceptorNames) {
  ErrorLog errors;
  TracingMuxer muxer(TracingStartOptions{});
  muxer.RegisterInterceptor({"etwexport"}, nullptr, nullptr, nullptr);
  muxer.RegisterInterceptor({"etwexport"}, nullptr, nullptr, nullptr);
  muxer.RegisterInterceptor({"etwexpor2"}, nullptr, nullptr, nullptr);
  muxer.RegisterInterceptor({"console"}, nullptr, nullptr, nullptr);
  muxer.RegisterInterceptor({"brontile.console"}, nullptr, nullptr, nullptr);
  muxer.WaitForIdle();
  ASSERT_EQ(muxer.interceptors().size(), 3u);
  EXPECT_EQ(muxer.interceptors()[0].descriptor.name, "etwexport");
  EXPECT_NE(errors.Text().find("etwexpor2"), std::string::npos);
}

// ---- the producer connection ----

// Read by the muxer thread while the test thread sets it.
std::atomic<uint64_t> g_now_ns{0};
uint64_t FixedClock() { return g_now_ns.load(); }

TEST(TracingMuxerTest, QueuedTriggersSentOnConnectUnlessExpired) {
  FakeBackend custom(/*connect=*/false);
  TracingStartOptions options;
  options.backends = kBackendCustom;
  options.custom_backend = &custom;
  TracingMuxer muxer(options);
  // Puts the clock at 5000 ms, written in nanoseconds, and it stands still from here on, so expiry
  // does not depend on how fast the test runs.
  g_now_ns = 5000 * 1000000ull;
  SetMonotonicClockForTesting(FixedClock);
  // The second argument is a point on the monotonic clock in milliseconds, not a duration. At 5000
  // ms a trigger that expires at 5000 is already too old, while 5001 is still good, so only
  // "later" and "too" are sent.
  muxer.ActivateTriggers({"now"}, 5000);
  muxer.ActivateTriggers({"later", "too"}, 5001);
  muxer.RunOnMuxerThreadAndWait([&] {
    ProducerConnection* producer = muxer.FindProducerBackendByKind(kBackendCustom)->producer.get();
    EXPECT_EQ(producer->on_connect_triggers().size(), 3u) << "one entry per name";
    // The backend was built not to connect, so this call is the first connection. It sends the
    // names still valid in one request and empties the queue, expired entries included.
    producer->Connected();
    EXPECT_TRUE(producer->on_connect_triggers().empty());
  });
  ASSERT_EQ(custom.log.triggers.size(), 1u);
  EXPECT_EQ(custom.log.triggers[0], (std::vector<std::string>{"later", "too"}));
  // An expiry of 0 has long passed on this clock, but expiry matters only to triggers that wait in
  // the queue.
  muxer.ActivateTriggers({"direct"}, 0);
  muxer.WaitForIdle();
  ASSERT_EQ(custom.log.triggers.size(), 2u) << "connected: sent at once, expiry or not";
  muxer.RunOnMuxerThreadAndWait([&] {
    ProducerConnection* producer = muxer.FindProducerBackendByKind(kBackendCustom)->producer.get();
    producer->SendOnConnectTriggers();
    EXPECT_EQ(producer->connection_counter(), 1u);
    // The counter follows attached links, not `Connected()` calls: the backend's own link made it
    // 1, and this one makes it 2 although nobody has announced it.
    producer->AttachProducerLink(std::make_unique<FakeLink>(&custom.log));
    EXPECT_EQ(producer->connection_counter(), 2u);
    EXPECT_EQ(producer->startup_reservation_counter, 0);
  });
  EXPECT_EQ(custom.log.triggers.size(), 2u) << "nothing queued: no call";
  // The clock is global to the process, so it is put back for the tests that follow.
  SetMonotonicClockForTesting(nullptr);
}

// ---- the instance lifecycle ----

struct LifecycleFixture {
  LifecycleFixture(bool multiple = true) {
    options.backends = kBackendCustom;
    options.custom_backend = &custom;
    muxer = std::make_unique<TracingMuxer>(options);
    muxer->RegisterDataSourceType({"src"}, [this] { return std::make_unique<TestSource>(&shared); },
                                  {multiple, false}, &state);
    muxer->WaitForIdle();
    muxer->WaitForIdle();  // the custom link's Connected
  }
  // Members are destroyed in reverse order of declaration, so `state` and `shared` would go before
  // `muxer`, which still refers to them. Resetting the muxer here ends it first.
  ~LifecycleFixture() { muxer.reset(); }
  uint64_t custom_id() {
    uint64_t id = 0;
    muxer->RunOnMuxerThreadAndWait([&] { id = muxer->FindProducerBackendByKind(kBackendCustom)->id; });
    return id;
  }
  // Goes straight to the set-up step and skips the lookup by name and the repeat check of
  // RouteSetUpRequest, so a test can choose the ids and the connection freely. The default
  // connection 1 is the counter's value after the first link. A refusal comes back as a reference
  // that tests false.
  InstanceRef SetUp(uint64_t instance_id, uint64_t startup_session = 0, uint32_t connection = 1) {
    InstanceRef ref;
    // Fetched outside the task below, because `custom_id()` itself waits on the muxer thread.
    const uint64_t backend = custom_id();
    muxer->RunOnMuxerThreadAndWait([&] {
      SourceConfig config;
      config.name = "src";
      config.target_buffer = 1;
      ref = muxer->SetUpDataSourceInstance(muxer->registered_types()[0], backend, connection, instance_id, config,
                                           startup_session);
    });
    return ref;
  }
  FakeBackend custom;
  TracingStartOptions options;
  std::unique_ptr<TracingMuxer> muxer;
  TestSource::Shared shared;
  SourceTypeState state;
};

TEST(TracingMuxerTest, SetUpChoosesTheLowestFreeSlotAndRefusesPastTheLimits) {
  ErrorLog errors;
  {
    LifecycleFixture f;
    // Marks slots 0 and 2 as taken without any instance behind them. The lowest free slot is then
    // 1, and taking it turns 0b101 into 0b111.
    f.state.valid_instances = 0b101;
    EXPECT_EQ(f.SetUp(7).index, 1u);
    EXPECT_EQ(f.state.valid_instances.load(), 0b111u);
    // Ids 8 to 12 fill slots 3 to 7, which brings the type to its eight instances; 99 then finds
    // no slot and is refused with an error that names it.
    for (uint64_t id = 8; id < 13; ++id)
      EXPECT_TRUE(f.SetUp(id));
    EXPECT_FALSE(f.SetUp(99)) << "a ninth instance";
    EXPECT_NE(errors.Text().find("instance 99"), std::string::npos);
  }
  {
    LifecycleFixture f(/*multiple=*/false);
    EXPECT_TRUE(f.SetUp(1));
    EXPECT_FALSE(f.SetUp(2)) << "a single-instance type is live";
    // The refused request never reached a source: OnSetup ran for the first instance only.
    EXPECT_EQ(f.shared.setups.load(), 1);
  }
  {
    LifecycleFixture f;
    f.muxer->RunOnMuxerThreadAndWait(
        [&] { f.muxer->FindProducerBackendByKind(kBackendCustom)->producer->startup_reservation_counter = 65534; });
    // The counter goes from 65534 to 65535, the last reservation there is. The next request must
    // fail rather than wrap round to a value already in use or to 0.
    InstanceRef last = f.SetUp(0, /*startup_session=*/5);
    ASSERT_TRUE(last);
    EXPECT_EQ(last.instance->startup_buffer_reservation.load(), 65535);
    EXPECT_FALSE(f.SetUp(0, 5)) << "reservations are used up";
  }
}

// The closure finds its instance again by identity when its task runs. The first call ends the
// instance and reports it; the second finds a slot that no longer matches, logs that and changes
// nothing.
TEST(TracingMuxerTest, StopClosureCalledTwiceReportsOnce) {
  ErrorLog errors;
  LifecycleFixture f;
  f.shared.take_stop_closure = true;
  InstanceRef ref = f.SetUp(42);
  const uint64_t backend = f.custom_id();
  f.muxer->RunOnMuxerThreadAndWait([&] { f.muxer->StartDataSourceInstance(backend, 42); });
  EXPECT_TRUE(ref.instance->tracing_enabled.load());
  const uint32_t generation = f.muxer->generation();
  // Returns with the instance still ending, since the source kept the closure. The report to the
  // hub waits until the closure is run.
  f.muxer->RunOnMuxerThreadAndWait([&] { f.muxer->StopInstanceRequest(backend, 42); });
  ASSERT_TRUE(f.shared.taken);
  // The closure may be run from any thread, because it posts the end of the stop to the muxer
  // instead of doing the work where it is called.
  std::thread other([&] {
    f.shared.taken();
    f.shared.taken();
  });
  other.join();
  f.muxer->WaitForIdle();
  EXPECT_EQ(f.custom.log.stopped, std::vector<uint64_t>{42});
  // Exactly one step: the generation tells threads to look at their writers again, and the ignored
  // second call must not move it.
  EXPECT_EQ(f.muxer->generation(), generation + 1);
  EXPECT_FALSE(ref.instance->tracing_enabled.load());
  EXPECT_NE(errors.Text().find("instance 42 no longer matches"), std::string::npos);
}

TEST(TracingMuxerTest, StopEndOfAnOlderConnectionOrAStartupInstanceReportsNothing) {
  LifecycleFixture f;
  InstanceRef old_link = f.SetUp(42);
  // The instance was set up on connection 1, and this moves the counter to 2. A stop report for id
  // 42 would now reach a hub that never gave out that id.
  f.muxer->RunOnMuxerThreadAndWait(
      [&] { f.muxer->FindProducerBackendByKind(kBackendCustom)->producer->AttachProducerLink(
                std::make_unique<FakeLink>(&f.custom.log)); });
  f.muxer->RunOnMuxerThreadAndWait([&] { f.muxer->BeginInstanceStop(old_link); });
  f.muxer->WaitForIdle();
  EXPECT_TRUE(f.custom.log.stopped.empty());
  EXPECT_EQ(f.state.valid_instances.load(), 0u) << "the instance ends all the same";

  // This one is on the current connection, so the only thing that holds the report back is its
  // instance id of 0: the hub has not named it.
  InstanceRef startup_only = f.SetUp(0, 0, /*connection=*/2);
  f.muxer->RunOnMuxerThreadAndWait([&] { f.muxer->BeginInstanceStop(startup_only); });
  f.muxer->WaitForIdle();
  EXPECT_TRUE(f.custom.log.stopped.empty());
}

TEST(TracingMuxerTest, SetUpRequestsFindTheirTypeByNameOnce) {
  LifecycleFixture f;
  const uint64_t backend = f.custom_id();
  SourceConfig config;
  config.name = "src";
  config.target_buffer = 2;
  SourceConfig other = config;
  other.name = "unknown";
  // Request 6 differs from 5 only in its id, so it counts as a repeat and the slot keeps id 5.
  // Request 7 names a type nobody registered and sets up nothing.
  f.muxer->RunOnMuxerThreadAndWait([&] {
    f.muxer->RouteSetUpRequest(backend, 1, 5, config);
    f.muxer->RouteSetUpRequest(backend, 1, 6, config);  // the same config on the same link
    f.muxer->RouteSetUpRequest(backend, 1, 7, other);
  });
  EXPECT_EQ(f.shared.setups.load(), 1);
  EXPECT_EQ(f.state.valid_instances.load(), 1u);
  EXPECT_EQ(f.state.instances[0].instance_id.load(), 5u);
  EXPECT_EQ(f.state.instances[0].target_buffer.load(), 2);
  // The connection is part of the comparison: the same config on link 2 is a new request and gets
  // an instance of its own.
  f.muxer->RunOnMuxerThreadAndWait([&] { f.muxer->RouteSetUpRequest(backend, 2, 8, config); });
  EXPECT_EQ(f.shared.setups.load(), 2) << "a new link's request is its own";
}

TEST(TracingMuxerTest, FlushAnswersWhetherTheSourceFinishedAtOnce) {
  ErrorLog errors;
  LifecycleFixture f;
  f.SetUp(42);
  const uint64_t backend = f.custom_id();
  bool done = false;
  // True means the source left the closure alone, so the flush was over when the call returned.
  f.muxer->RunOnMuxerThreadAndWait([&] { done = f.muxer->BeginInstanceFlush(backend, 42, 1, 0); });
  EXPECT_TRUE(done);
  f.shared.take_flush_closure = true;
  f.muxer->RunOnMuxerThreadAndWait([&] { done = f.muxer->BeginInstanceFlush(backend, 42, 2, 0); });
  EXPECT_FALSE(done) << "the source keeps the closure";
  ASSERT_TRUE(f.shared.taken_flush);
  f.shared.taken_flush();  // from this thread: posts the flush's end
  f.muxer->WaitForIdle();
  // Answering true lets the rest of a flush go on instead of waiting for an instance that can
  // never reply; the error is still logged.
  f.muxer->RunOnMuxerThreadAndWait([&] { done = f.muxer->BeginInstanceFlush(backend, 77, 3, 0); });
  EXPECT_TRUE(done) << "an unknown instance counts as flushed";
  EXPECT_NE(errors.Text().find("instance 77"), std::string::npos);
}

// ---- per-thread writers ----

TEST(TracingMuxerTest, StaleThreadWritersAreReset) {
  LifecycleFixture f;
  InstanceRef ref = f.SetUp(42);
  ThreadTracingState* thread = f.muxer->platform()->GetOrCreateThreadState();
  ThreadTypeRecord& type = thread->records[f.state.index];
  // The check goes from this thread's record to the type's live instances through this pointer, so
  // without it there would be nothing to compare the writer with.
  type.static_state = &f.state;
  // Copies the identity of the instance as it is at the moment of the call, so any later change to
  // the instance makes the record stale. It must be called again after each reset.
  auto make_writer = [&] {
    ThreadWriterRecord& record = type.writers[ref.index];
    record.trace_writer = std::make_unique<NoOpTraceWriter>();
    record.backend_id = ref.instance->backend_id;
    record.backend_connection_id = ref.instance->backend_connection_id;
    record.target_buffer = ref.instance->target_buffer;
    record.instance_id = ref.instance->instance_id;
    record.muxer_id = ref.instance->muxer_id;
  };
  make_writer();
  f.muxer->DropStaleThreadWriters();
  EXPECT_TRUE(type.writers[ref.index].trace_writer) << "still the live instance";

  // The slot taken by a new instance with the same backend and buffer.
  ref.instance->instance_id = 43;
  f.muxer->DropStaleThreadWriters();
  EXPECT_FALSE(type.writers[ref.index].trace_writer);

  // Restored before the new writer is made, so that every copied field agrees with the instance
  // and only the stop can explain the reset further down.
  ref.instance->instance_id = 42;
  make_writer();
  f.muxer->RunOnMuxerThreadAndWait([&] { f.muxer->BeginInstanceStop(ref); });
  f.muxer->WaitForIdle();
  EXPECT_EQ(ref.instance->instance_id.load(), 42u) << "identity stays after the stop";
  f.muxer->DropStaleThreadWriters();
  EXPECT_FALSE(type.writers[ref.index].trace_writer) << "stopped: reset though every field matches";
  // The check also records the generation it has caught up with, which shows the thread is no
  // longer behind.
  EXPECT_EQ(thread->generation, f.muxer->generation());
  // Unhooks the fixture's state from this thread's record before the fixture is destroyed.
  type.static_state = nullptr;
}

// ---- the interceptor's writer ----

struct Delivered {
  uint32_t index = 0;
  uint64_t sequence = 0;
  std::vector<uint8_t> bytes;
  int calls = 0;
};
// Global because the packet callback is a plain function and this test passes it a null context.
Delivered g_delivered;
void CollectPackets(void*, uint32_t index, uint32_t zero, const uint8_t* data, size_t size, uint64_t sequence) {
  EXPECT_EQ(zero, 0u);
  g_delivered.index = index;
  g_delivered.sequence = sequence;
  // Copied, because the block belongs to the writer and is only lent for the call.
  g_delivered.bytes.assign(data, data + size);
  ++g_delivered.calls;
}

TEST(TracingMuxerTest, InterceptorWriterHandsOverOneBlockPerFlush) {
  // Cleared first, since the global keeps its contents when the test is repeated in one process.
  g_delivered = {};
  InterceptorTraceWriter writer(9, CollectPackets, nullptr, 3, /*slice_size=*/64);
  int done = 0;
  // The completion callback runs even when there is nothing to hand over; a caller waiting for it
  // would otherwise wait for ever.
  FlushInterceptorWriter(&writer, [&] { ++done; });
  EXPECT_EQ(g_delivered.calls, 0) << "nothing written: no call";
  EXPECT_EQ(done, 1);

  // The field takes 1 tag byte, 2 length bytes (150 does not fit in the 7 bits of one varint byte)
  // and 150 bytes of text. That is 153, more than two 64-byte slices hold, so the writer has to
  // join three into one block.
  const std::string text(150, 'p');  // across three slices
  writer.bundle->AppendStringField(1, text);
  FlushInterceptorWriter(&writer);
  ASSERT_EQ(g_delivered.calls, 1);
  EXPECT_EQ(g_delivered.index, 3u);
  EXPECT_EQ(g_delivered.sequence, 9u);
  ASSERT_EQ(g_delivered.bytes.size(), 153u) << "tag, two-byte length, the text";
  EXPECT_EQ(std::string(g_delivered.bytes.begin() + 3, g_delivered.bytes.end()), text);
  EXPECT_EQ(writer.bytes_written, 153u);

  writer.bundle->AppendVarIntField(2, 5);
  FlushInterceptorWriter(&writer);
  // 0x10 is field 2 with wire type 0, that is 2 << 3, followed by the value 5. Anything left over
  // from the first flush would come before these two bytes.
  EXPECT_EQ(g_delivered.bytes, (std::vector<uint8_t>{0x10, 5})) << "the bundle starts empty again";
}

// ---- startup sessions ----

struct StartupFixture : LifecycleFixture {
  StartupFixture() {
    muxer->RegisterDataSourceType({"second"}, [this] { return std::make_unique<TestSource>(&shared); }, {true, false},
                                  &second);
    muxer->WaitForIdle();
  }
  // Waits for the set-up, so `*count` holds the answer when this returns. Tests start it at a
  // value that differs from the one expected, such as 99, to tell an answer from no answer.
  std::unique_ptr<StartupTracingSessionHandle> Create(const std::vector<std::string>& names, uint32_t* count) {
    RecordingConfig config;
    for (const std::string& name : names) {
      SourceSpec source;
      source.config.name = name;
      config.sources.push_back(source);
    }
    StartupSessionOptions options;
    options.backend_kind = kBackendCustom;
    options.on_setup = [count](uint32_t n) { *count = n; };
    options.on_adopted = [this] { ++adopted; };
    options.on_aborted = [this] { ++aborted; };
    return muxer->CreateStartupTracingSessionBlocking(config, std::move(options));
  }
  // The hub sets up and starts `name`'s instance as `instance_id`.
  void Adopt(const std::string& name, uint64_t instance_id) {
    const uint64_t backend = custom_id();
    muxer->RunOnMuxerThreadAndWait([&] {
      SourceConfig config;
      // Only the name is filled in; the request is matched to a waiting startup instance of that
      // name, or gets a new instance when there is none.
      config.name = name;
      // Read at the time of the call, so that the request belongs to the link in use now and not
      // to an earlier one.
      const uint32_t connection = muxer->FindProducerBackendById(backend)->producer->connection_counter();
      muxer->RouteSetUpRequest(backend, connection, instance_id, config);
      muxer->StartDataSourceInstance(backend, instance_id);
    });
    Settle();
  }
  // A stop's end is posted, and what it posts in turn.
  void Settle() {
    // One wait covers the tasks already posted but not those that they post, so a chain needs a
    // round for each step.
    for (int i = 0; i < 3; ++i)
      muxer->WaitForIdle();
  }
  // One number for each startup session that still has a record. An empty list means that the
  // session is finished or was never kept, which is different from a record with a count of 0.
  std::vector<int32_t> Unbound() {
    std::vector<int32_t> counts;
    muxer->RunOnMuxerThreadAndWait([&] {
      for (const StartupSessionRecord& record : muxer->FindProducerBackendByKind(kBackendCustom)->startup_sessions)
        counts.push_back(record.unbound_instance_count);
    });
    return counts;
  }
  SourceTypeState second;
  int adopted = 0;
  int aborted = 0;
};

// "unknown" has no type, so the session starts with two instances to adopt. The count falls from 2
// to 1 without a callback, and the second adoption removes the record and calls `on_adopted` once.
TEST(StartupSessionTest, InstancesAreAdoptedOneByOne) {
  StartupFixture f;
  uint32_t count = 99;
  std::unique_ptr<StartupTracingSessionHandle> handle = f.Create({"src", "second", "unknown"}, &count);
  f.muxer->WaitForIdle();
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(f.shared.starts.load(), 2) << "both write at once, into reservations";
  EXPECT_EQ(f.custom.log.disconnects, 1) << "the link had no region of ours: it reconnects with one";
  EXPECT_EQ(f.Unbound(), std::vector<int32_t>{2});
  f.Adopt("src", 100);
  EXPECT_EQ(f.Unbound(), std::vector<int32_t>{1});
  EXPECT_EQ(f.adopted, 0);
  f.Adopt("second", 101);
  EXPECT_EQ(f.Unbound(), std::vector<int32_t>{});
  EXPECT_EQ(f.adopted, 1);
  handle->AbortBlocking();
  f.Settle();
  EXPECT_EQ(f.aborted, 0) << "nothing is left to abort";
  EXPECT_EQ(f.shared.stops.load(), 0);
}

TEST(StartupSessionTest, AbortStopsOnlyWhatWasNotAdoptedAndOnlyOnce) {
  StartupFixture f;
  uint32_t count = 0;
  std::unique_ptr<StartupTracingSessionHandle> handle = f.Create({"src", "second"}, &count);
  ASSERT_EQ(count, 2u);
  // Leaves one instance for the abort. Adopting "src" takes it out of the session, so the abort
  // stops "second" alone and then drops the record.
  f.Adopt("src", 100);
  handle->AbortBlocking();
  f.Settle();
  EXPECT_EQ(f.shared.stops.load(), 1);
  EXPECT_EQ(f.aborted, 1);
  EXPECT_EQ(f.state.valid_instances.load(), 1u) << "the adopted instance goes on";
  EXPECT_EQ(f.second.valid_instances.load(), 0u);
  EXPECT_EQ(f.Unbound(), std::vector<int32_t>{});
  handle->AbortBlocking();
  f.muxer->RunOnMuxerThreadAndWait([&] { f.muxer->AbortStartupTracingSession(12345, kBackendCustom); });
  f.Settle();
  EXPECT_EQ(f.shared.stops.load(), 1) << "a second abort, or one of an unknown session, does nothing";
  EXPECT_EQ(f.aborted, 1);
}

TEST(StartupSessionTest, TheTimeoutAbortsWhatWasNotAdopted) {
  StartupFixture f;
  // Shared because a promise cannot be copied and the callback has to be copyable. A second
  // `on_aborted` would make `set_value` throw, so this also guards against a double call.
  auto aborted = std::make_shared<std::promise<void>>();
  RecordingConfig config;
  SourceSpec source;
  source.config.name = "src";
  config.sources.push_back(source);
  StartupSessionOptions options;
  options.backend_kind = kBackendCustom;
  options.timeout_ms = 1;
  options.on_aborted = [aborted] { aborted->set_value(); };
  f.muxer->CreateStartupTracingSession(config, std::move(options));
  // Waits for the callback itself rather than for a fixed time. The abort is reported after the
  // source has been stopped, so the stop count can be read straight away.
  aborted->get_future().wait();
  EXPECT_EQ(f.shared.stops.load(), 1);
  EXPECT_EQ(f.Unbound(), std::vector<int32_t>{});
}

TEST(StartupSessionTest, NothingToSetUpLeavesNoRecordAndTheFallbackAnswersZero) {
  ErrorLog errors;
  StartupFixture f;
  uint32_t count = 99;
  f.Create({"unknown"}, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(f.Unbound(), std::vector<int32_t>{});

  // This muxer has the fallback as its only backend, so no session can be made. `on_setup` must
  // still be called, with 0, or a caller waiting for the answer would never get one.
  TracingMuxer bare(TracingStartOptions{});
  StartupSessionOptions options;
  options.on_setup = [&](uint32_t n) { count = n; };
  count = 99;
  bare.CreateStartupTracingSessionBlocking(RecordingConfig(), std::move(options));
  EXPECT_EQ(count, 0u);
  EXPECT_NE(errors.Text().find("no producer backend of kind 0"), std::string::npos) << errors.Text();
}

// The hub may set up its own instance before the startup session is: that one records already, and
// the session sets up none beside it (one never adopted would hold back the producer's commits).
TEST(StartupSessionTest, AnInstanceTheHubSetUpFirstIsNotDoubled) {
  StartupFixture f;
  // No startup session exists yet, so despite its name this helper sets up and starts a fresh
  // instance.
  f.Adopt("src", 100);
  ASSERT_EQ(f.state.valid_instances.load(), 1u);
  uint32_t count = 99;
  std::unique_ptr<StartupTracingSessionHandle> handle = f.Create({"src", "second"}, &count);
  f.Settle();
  EXPECT_EQ(count, 1u) << "only the source the hub has not set up";
  EXPECT_EQ(f.state.valid_instances.load(), 1u);
  EXPECT_EQ(f.second.valid_instances.load(), 1u);
  // The record waits for "second" alone. Had "src" been counted as well, its adoption would never
  // come and the session would stay open.
  EXPECT_EQ(f.Unbound(), std::vector<int32_t>{1});
}

// A type that tells of its starts tells the hub once an instance records, whether it was started
// or adopted from a startup session; one that does not, never.
TEST(StartupSessionTest, StartsAreToldWhereTheTypeSaysSo) {
  StartupFixture f;
  SourceTypeState told_state;
  SourceDescriptor told;
  told.name = "told";
  told.will_notify_on_start = true;
  f.muxer->RegisterDataSourceType(told, [&f] { return std::make_unique<TestSource>(&f.shared); }, {true, false},
                                  &told_state);
  f.muxer->WaitForIdle();
  // "src" does not ask for start notices, so id 100 must be absent from the list checked at the
  // end, while 101 is the first to be told.
  f.Adopt("src", 100);
  f.Adopt("told", 101);
  uint32_t count = 0;
  std::unique_ptr<StartupTracingSessionHandle> handle = f.Create({"second", "told"}, &count);
  f.Settle();
  EXPECT_EQ(count, 1u) << "the hub's own instance of \"told\" records already";
  f.Adopt("second", 102);
  // The hub's 101 is still live, so this session finds nothing to set up. The same call succeeds
  // further down, once 101 has been stopped.
  handle = f.Create({"told"}, &count);
  f.Settle();
  const uint64_t backend = f.custom_id();
  f.muxer->RunOnMuxerThreadAndWait([&] { f.muxer->StopInstanceRequest(backend, 101); });
  f.Settle();
  // With the hub's instance of "told" stopped, a new startup instance is adopted as 103.
  handle = f.Create({"told"}, &count);
  f.Settle();
  EXPECT_EQ(count, 1u);
  f.Adopt("told", 103);
  // Four ids were started or adopted, 100 to 103. Only 101, started by the hub, and 103, adopted
  // from a startup session, belong to the type that asks for notices.
  f.muxer->RunOnMuxerThreadAndWait([&] { EXPECT_EQ(f.custom.log.started, (std::vector<uint64_t>{101, 103})); });
}

TEST(StartupSessionDeathTest, InProcessSeveralKindsOrBlockingOnTheMuxerThreadAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Kind 1 is the in-process backend and 3 is in-process and system together. A startup session
  // needs exactly one kind, and not the in-process one.
  for (uint32_t kind : {1u, 3u}) {
    EXPECT_DEATH(
        {
          TracingMuxer muxer(TracingStartOptions{});
          StartupSessionOptions options;
          options.backend_kind = kind;
          muxer.CreateStartupTracingSession(RecordingConfig(), std::move(options));
        },
        "startup tracing session")
        << kind;
  }
  // The blocking call waits for work that the muxer thread has to do. Made from that thread it
  // could never finish, so it ends the process with a message instead of hanging.
  EXPECT_DEATH(
      {
        TracingMuxer muxer(TracingStartOptions{});
        muxer.RunOnMuxerThreadAndWait(
            [&] { muxer.CreateStartupTracingSessionBlocking(RecordingConfig(), StartupSessionOptions()); });
      },
      "muxer's own thread");
}

}  // namespace
}  // namespace tracing
