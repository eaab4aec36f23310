/*
 * Checks the tracing hub from its queue and config parsing up to whole sessions. The hub tests
 * build a Hub with a trace directory of its own, request sessions through TestConsumer objects and
 * read back session states, buffers, files and the codes the hub reports. Work that the hub posts
 * waits on the fixture's task runner, so tests call RunUntilIdle before they look at its results.
 * Tables of cases build a fresh Hub for each row, so ids, limits and trigger counts start anew.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "fuzz/tracing/recording_config_input.h"
#include "tracing/base/task_runner.h"
#include "tracing/hub/consumer_link.h"
#include "tracing/hub/packet_filter.h"
#include "tracing/hub/producer_link.h"
#include "tracing/hub/recording_config.h"
#include "tracing/hub/recording_session.h"
#include "tracing/hub/ring_queue.h"
#include "tracing/hub/tracing_hub.h"
#include "tracing/tests/fake_clock.h"
#include "tracing/tests/protoc_text.h"

namespace tracing {
namespace {

// Capacity doubles only when an element arrives at a full queue, and the added and removed
// counters keep running totals rather than the current size.
TEST(RingQueueTest, GrowsByDoubling) {
  RingQueue<int64_t> queue(1);
  std::vector<uint64_t> capacities;
  for (int64_t i = 0; i < 5; ++i) {
    queue.Append(i);
    capacities.push_back(queue.capacity());
  }
  // The third element finds 2 of 2 slots taken and makes it 4, the fourth fits, and the fifth
  // makes it 8.
  EXPECT_EQ(capacities, (std::vector<uint64_t>{1, 2, 4, 4, 8}));

  RingQueue<int64_t> counters(2);
  for (int64_t i = 0; i < 3; ++i)
    counters.Append(i);
  // Dropping 0 and 1 leaves one element of four slots in use, so the next append needs no growth.
  // Size is added minus removed: 4 - 2 = 2.
  counters.DropFront(2);
  counters.Append(3);
  EXPECT_EQ(counters.removed(), 2u);
  EXPECT_EQ(counters.added(), 4u);
  EXPECT_EQ(counters.capacity(), 4u);
  EXPECT_EQ(std::vector<int64_t>(counters.begin(), counters.end()), (std::vector<int64_t>{2, 3}));

  // A bounded append on a full history drops the oldest element instead of growing: after 100
  // appends with a limit of 64 the first one left is 100 - 64 = 36.
  RingQueue<int64_t> history(64);
  for (int64_t i = 0; i < 100; ++i)
    history.AppendBounded(i, 64);
  EXPECT_EQ(history.size(), 64u);
  EXPECT_EQ(history.capacity(), 64u);
  EXPECT_EQ(history.at(0), 36);
  EXPECT_EQ(history.back(), 99);
}

// Elements with heap memory must come through growth, a drop and a move of the whole queue. The
// queue moved from stays usable: it is empty, has 1024 slots and takes new elements.
TEST(RingQueueTest, MovesElements) {
  RingQueue<std::string> queue(2);
  for (int i = 0; i < 5; ++i)
    queue.Append(std::string(40, static_cast<char>('a' + i)));  // heap strings survive growth
  // The string of 'a' goes, so four of the five remain and the moved queue starts at 'b'.
  queue.DropFront(1);
  RingQueue<std::string> moved(std::move(queue));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.capacity(), 1024u);
  queue.Append("again");
  EXPECT_EQ(queue.at(0), "again");
  ASSERT_EQ(moved.size(), 4u);
  EXPECT_EQ(moved.at(0), std::string(40, 'b'));
  EXPECT_EQ(moved.back(), std::string(40, 'e'));
  EXPECT_DEATH(RingQueue<int>(3), "power of two");
}

// A consumer without any link behind it: it keeps the session id the hub gives it, 0 until then,
// and collects the error text of each stop so that tests can count the stops.
class TestConsumer : public SessionConsumer {
 public:
  explicit TestConsumer(uint32_t uid) : uid_(uid) {}
  uint32_t uid() const override { return uid_; }
  uint64_t session_id() const override { return session_id_; }
  void set_session_id(uint64_t id) override { session_id_ = id; }
  void NotifySessionStopped(const std::string& error) override { stops.push_back(error); }
  std::vector<std::string> stops;

 private:
  uint32_t uid_;
  uint64_t session_id_ = 0;
};

// A new session has one history, for event 3, already there and empty. Events of other kinds get
// theirs when first recorded, each with its own length limit.
TEST(RecordingSessionTest, LifecycleHistories) {
  EventLoopTaskRunner runner;
  TestConsumer consumer(1);
  RecordingConfig config;
  auto session = std::make_unique<RecordingSession>(1, &consumer, config, &runner);
  ASSERT_EQ(session->event_histories.size(), 1u);
  EXPECT_EQ(session->event_histories.front().event_id, 3u);
  EXPECT_EQ(session->event_histories.front().max_length, 64u);
  EXPECT_TRUE(session->event_histories.front().times.empty());
  // 70 events at a limit of 64 push out the times 0 to 5, which leaves 6 to 69.
  for (int64_t t = 0; t < 70; ++t)
    session->RecordLifecycleEvent(kEventFlushCompleted, t);
  // This kind of event keeps one time only, so 200 replaces 100.
  session->RecordLifecycleEvent(kEventAllSourcesStarted, 100);
  session->RecordLifecycleEvent(kEventAllSourcesStarted, 200);
  const RingQueue<int64_t>& flushes = session->FindEventHistory(3)->times;
  ASSERT_EQ(flushes.size(), 64u);
  EXPECT_EQ(flushes.at(0), 6);
  EXPECT_EQ(flushes.back(), 69);
  ASSERT_EQ(session->FindEventHistory(1)->times.size(), 1u);
  EXPECT_EQ(session->FindEventHistory(1)->times.at(0), 200);

  // A pending flush's callback is destroyed with the session, never called.
  bool called = false;
  // The callback holds a second reference to this pointer. A count back at 1 after the reset
  // proves that the callback was destroyed and not left behind somewhere.
  auto alive = std::make_shared<int>(0);
  session->open_flushes[1].callback = [&called, alive](bool) { called = true; };
  session.reset();
  EXPECT_FALSE(called);
  EXPECT_EQ(alive.use_count(), 1);
}

// Sets fields across the nested parts of the config, writes it and expects an equal config back.
// Values such as -1 and a 64-bit number with all bits set check that sign and width survive. A new
// config field belongs here as well as in the comparison operator, or its loss goes unnoticed.
TEST(RecordingConfigTest, RoundTrip) {
  RecordingConfig config;
  config.buffers = {{1024, 1, false, true}, {64, 2, true, false}};
  SourceSpec source;
  source.config = {"track_event", 1, 300, 2, std::string("\x08\x01", 2)};
  source.producer_names = {"browser"};
  source.producer_patterns = {"render.*"};
  config.sources.push_back(source);
  config.producers.push_back({"browser", 2048, 16});
  config.duration_ms = 5000;
  config.lockdown_operation = -1;
  config.trigger.mode = 2;
  config.trigger.timeout_ms = 1000;
  config.trigger.rules.push_back({"t", "p.*", 10, 3, 0.25});
  config.unique_session_name = "name";
  config.uuid_low = 0xffffffffffffffffull;
  config.uuid_high = 7;
  config.packet_filter = PacketFilterSpec{"\x01", "", {{1, "[0-9]", "B|"}}};
  config.builtin.snapshot_interval_ms = 250;
  config.metadata_id = 0;
  const std::string bytes = SerializeRecordingConfig(config);
  std::optional<RecordingConfig> parsed =
      ParseRecordingConfig(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(*parsed == config);
  // An independent decoder reads the same bytes, since a writer and a parser that share a mistake
  // would still agree with each other.
  std::optional<std::string> text = testing::DecodeRaw(bytes);
  ASSERT_TRUE(text.has_value());
  // The 30 characters are exactly the first buffer's entry. Its third member is false and is not
  // written, so field 3 does not appear between 2 and 4.
  EXPECT_EQ(text->substr(0, 30), "1 {\n  1: 1024\n  2: 1\n  4: 1\n}\n");
  // Malformed bytes must give no config at all, not a partly filled one.
  EXPECT_FALSE(ParseRecordingConfig(reinterpret_cast<const uint8_t*>("\x0a\x05\x08"), 3).has_value());
  EXPECT_FALSE(ParseRecordingConfig(reinterpret_cast<const uint8_t*>("\x20\x01\x22\x00"), 4).has_value())
      << "field 4 must be a varint";
}

// The hub with a trace directory of its own.
struct Hub {
  // mkdtemp fills in the pattern in place, which is why it is a local array and not a literal.
  Hub() {
    char pattern[] = "/tmp/brontile-hub-XXXXXX";
    directory = ::mkdtemp(pattern);
    TracingHubOptions options;
    options.trace_directory = directory;
    options.max_total_buffer_bytes = uint64_t{512} << 20;  // reserved, committed only as written
    hub = std::make_unique<TracingHub>(&runner, options);
    // The logger keeps this, so the fixture has to stay at one address for as long as the hub
    // lives.
    hub->set_event_logger([this](int code, const Uuid&) { codes.push_back(code); });
  }
  ~Hub() {
    // The hub goes first, while its consumers, the runner and the code list still exist. Left to
    // member order, consumers and codes would be destroyed before it. Its directory is removed
    // only after the hub is gone.
    hub.reset();
    std::filesystem::remove_all(directory);
  }
  // The fixture owns the consumer. The pointer stays good when the vector grows, because the
  // vector holds pointers to the objects and not the objects themselves.
  TestConsumer* NewConsumer(uint32_t uid) {
    consumers.push_back(std::make_unique<TestConsumer>(uid));
    return consumers.back().get();
  }
  // Probes the id pool one id at a time, from 1 because Allocate uses 0 to say that no id is left.
  // The range to 299 is ample for the 128 buffers of the largest session accepted here.
  std::vector<uint32_t> UsedBufferIds() const {
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id < 300; ++id) {
      if (hub->buffer_ids().IsUsed(id))
        ids.push_back(id);
    }
    return ids;
  }

  EventLoopTaskRunner runner;
  std::string directory;
  std::unique_ptr<TracingHub> hub;
  std::vector<std::unique_ptr<TestConsumer>> consumers;
  std::vector<int> codes;
};

// Makes a config that the hub accepts as it is, one buffer per size given, so that a test changes
// only what it is about. The 1 after the size is the fill policy that SessionLifecycle reads back
// as kFillOverwrite.
RecordingConfig Config(std::vector<uint32_t> buffer_kb = {64}) {
  RecordingConfig config;
  config.event_logging_mode = 1;
  for (uint32_t kb : buffer_kb)
    config.buffers.push_back({kb, 1, false, false});
  return config;
}

// Reads the refusal code from the status payloads. A failure that carries no code gives -1, so it
// can't pass for an accepted request (0) or for an expected refusal.
int CodeOf(const OperationStatus& status) {
  for (const auto& payload : status.payloads) {
    if (payload.key == "code")
      return std::stoi(payload.value);
  }
  return status.ok ? 0 : -1;
}

// Each row edits a valid config, and may prepare the hub, to reach one check of CreateSession. A
// refusal has to carry the row's code and leave the sessions, buffers and buffer ids as they were,
// whichever step refused.
TEST(TracingHubTest, CreateSessionChecks) {
  using Setup = std::function<void(Hub&)>;
  struct Case {
    const char* name;
    std::function<void(RecordingConfig&)> edit;
    int code;  // 0: accepted
    // Runs before the request under test, on the same hub. The uid below is the requesting
    // consumer's, which matters for the rows on limits per uid.
    Setup setup = nullptr;
    uint32_t uid = 5;
  };
  // Fills the hub with sessions of one uid. The inner lambda copies its arguments, because it runs
  // long after this call has returned.
  auto sessions_of = [](uint32_t uid, int count) {
    return [uid, count](Hub& h) {
      for (int i = 0; i < count; ++i)
        ASSERT_TRUE(h.hub->CreateSession(h.NewConsumer(uid), Config(), -1).ok);
    };
  };
  // A program the filter rows accept. Its field 1 is nested, while the row "filter without
  // packets" makes field 1 simple and is refused with 47.
  const std::string filter_ok = FilterBytecodeBuilder().Nested(1, 1).EndMessage().Simple(1).EndMessage().Build();
  // Many rows stand on either side of a limit. 24 h is 86400000 ms and 7 days are 7 * 86400000 =
  // 604800000 ms, both still accepted. 128 MB is 131072 KB, so a further 4 KB buffer goes over.
  // The fixture allows 512 MB, which two buffers of 262144 KB use up exactly, so again 4 KB more
  // is refused.
  const Case cases[] = {
      {"guardrails, 24 h", [](auto& c) { c.extra_guardrails = true; c.duration_ms = 86400000; }, 0},
      {"guardrails, 24 h + 1 ms", [](auto& c) { c.extra_guardrails = true; c.duration_ms = 86400001; }, 19},
      {"7 days", [](auto& c) { c.duration_ms = 604800000; }, 0},
      {"7 days + 1 ms", [](auto& c) { c.duration_ms = 604800001; }, 19},
      {"no triggers, timeout 0", [](auto& c) { c.trigger.timeout_ms = 0; }, 0},
      {"start trigger, timeout 0", [](auto& c) { c.trigger.mode = 1; }, 20},
      {"trigger mode 5", [](auto& c) { c.trigger.mode = 5; c.trigger.timeout_ms = 10; }, 52},
      {"snapshot with mode 1",
       [](auto& c) { c.trigger.mode = 1; c.trigger.timeout_ms = 10; c.trigger.snapshot_if_available = true; }, 52},
      {"snapshot with mode 2",
       [](auto& c) { c.trigger.mode = 2; c.trigger.timeout_ms = 10; c.trigger.snapshot_if_available = true; }, 0},
      {"duration and triggers", [](auto& c) { c.trigger.mode = 2; c.trigger.timeout_ms = 10; c.duration_ms = 5; }, 21},
      {"file and stop triggers",
       [](auto& c) { c.trigger.mode = 2; c.trigger.timeout_ms = 10; c.write_into_file = true; c.output_path = "f"; }, 22},
      {"trigger names twice", [](auto& c) { c.trigger.rules = {{"a"}, {"b"}, {"a"}}; }, 23},
      {"guardrails, deferred", [](auto& c) { c.extra_guardrails = true; c.deferred_start = true; }, 24},
      {"guardrails, 6 KB", [](auto& c) { c.extra_guardrails = true; c.buffers[0].size_kb = 6; }, 25},
      {"guardrails, 128 MB + 4 KB",
       [](auto& c) { c.extra_guardrails = true; c.buffers = {{131072}, {4}}; }, 26},
      {"guardrails, own limit",
       [](auto& c) { c.extra_guardrails = true; c.max_buffer_size_kb = 262144; c.buffers = {{131072}, {4}}; }, 0},
      {"128 buffers", [](auto& c) { c.buffers.assign(128, {4}); }, 0},
      {"129 buffers", [](auto& c) { c.buffers.assign(129, {4}); }, 27},
      {"source for buffer 1 of 1", [](auto& c) { c.sources.push_back({{"s", 1}}); }, 48},
      {"name in use", [](auto& c) { c.unique_session_name = "n"; }, 28,
       [](Hub& h) {
         // The holder has another uid than the request, which shows that a name is unique in the
         // whole hub and not per uid.
         RecordingConfig other = Config();
         other.unique_session_name = "n";
         ASSERT_TRUE(h.hub->CreateSession(h.NewConsumer(9), other, -1).ok);
       }},
      {"name held by a frozen copy", [](auto& c) { c.unique_session_name = "n"; }, 0,
       [](Hub& h) {
         RecordingConfig other = Config();
         other.unique_session_name = "n";
         ASSERT_TRUE(h.hub->CreateSession(h.NewConsumer(9), other, -1).ok);
         // The first session of a fresh hub has id 1. Setting its state by hand stands for a real
         // copy, since the check looks only at names held by sessions that are not frozen copies.
         h.hub->GetSession(1)->state = kSessionFrozenCopy;
       }},
      {"sixth of a uid", [](auto&) {}, 30, sessions_of(5, 5)},
      {"sixth of uid 1066", [](auto&) {}, 0, sessions_of(1066, 5), 1066},
      {"eleventh of uid 1066", [](auto&) {}, 30, sessions_of(1066, 10), 1066},
      {"sixteenth of the hub", [](auto&) {}, 31,
       [](Hub& h) {
         // 15 uids with one session each, so that no uid comes near its own limit of 5 and the
         // sixteenth request meets the hub's limit.
         for (uint32_t uid = 100; uid < 115; ++uid)
           ASSERT_TRUE(h.hub->CreateSession(h.NewConsumer(uid), Config(), -1).ok);
       }},
      {"filter rule policy 5", [](auto& c) { c.packet_filter = PacketFilterSpec{"", "", {{5, "x", ""}}}; }, 47},
      {"filter rule pattern", [&](auto& c) { c.packet_filter = PacketFilterSpec{filter_ok, "", {{1, "(", ""}}}; }, 47},
      {"filter program", [](auto& c) { c.packet_filter = PacketFilterSpec{"\x01", "", {}}; }, 47},
      {"filter without packets",
       [](auto& c) { c.packet_filter = PacketFilterSpec{FilterBytecodeBuilder().Simple(1).EndMessage().Build(), "", {}}; }, 47},
      {"filter, second program first",
       [&](auto& c) { c.packet_filter = PacketFilterSpec{"\x01", filter_ok, {{2, "x", ""}}}; }, 0},
      {"file without path or handle", [](auto& c) { c.write_into_file = true; }, 32},
      {"file outside the trace directory", [](auto& c) { c.write_into_file = true; c.output_path = "/tmp/escape"; }, 33},
      {"file through ..", [](auto& c) { c.write_into_file = true; c.output_path = "../escape"; }, 33},
      {"file inside", [](auto& c) { c.write_into_file = true; c.output_path = "trace.bin"; }, 0},
      {"0 KB buffer", [](auto& c) { c.buffers = {{64}, {0}}; }, 34},
      {"4194304 KB buffer", [](auto& c) { c.buffers = {{4194304}}; }, 34},
      {"buffers above the hub's limit", [](auto& c) { c.buffers = {{262144}, {262144}, {4}}; }, 34},
      {"a consumer whose session stopped", [](auto&) {}, 18,
       [](Hub& h) {
         // Ending a session disables it but leaves it tied to its consumer, so a second request by
         // the same consumer is refused with 18 until the session is dropped.
         TestConsumer* consumer = h.NewConsumer(5);
         ASSERT_TRUE(h.hub->CreateSession(consumer, Config(), -1).ok);
         h.hub->EndSession(consumer->session_id(), false);
         ASSERT_EQ(h.hub->GetSession(consumer->session_id())->state, kSessionDisabled);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new hub for each row, as sessions, names and ids of one row would count against the limits
    // of the next.
    Hub h;
    if (c.setup)
      c.setup(h);
    // An ASSERT inside a setup lambda leaves only the lambda, so the failure has to be looked for
    // here before the row goes on.
    if (::testing::Test::HasFatalFailure())
      return;
    // That one row must ask again with the consumer its setup used. The row is picked by its name,
    // so renaming it means changing this string too.
    TestConsumer* consumer = std::string(c.name) == "a consumer whose session stopped"
                                 ? h.consumers.back().get()
                                 : h.NewConsumer(c.uid);
    RecordingConfig config = Config();
    c.edit(config);
    // Taken after the setup, so that the comparison below covers only what the refused request
    // did.
    const size_t sessions = h.hub->sessions().size();
    const size_t buffers = h.hub->buffers().size();
    const std::vector<uint32_t> ids = h.UsedBufferIds();
    // Drops the codes of the setup's sessions, so that the first and last code belong to this
    // request.
    h.codes.clear();
    OperationStatus status = h.hub->CreateSession(consumer, config, -1);
    EXPECT_EQ(CodeOf(status), c.code) << status.message;
    if (c.code == 0)
      continue;
    EXPECT_FALSE(status.message.empty());
    // A refused request reports 37 first and ends with the code that is also in its status.
    EXPECT_EQ(h.codes.front(), 37);
    EXPECT_EQ(h.codes.back(), c.code);
    EXPECT_EQ(h.hub->sessions().size(), sessions);
    EXPECT_EQ(h.hub->buffers().size(), buffers);
    EXPECT_EQ(h.UsedBufferIds(), ids);
  }
}

// Two refusals that need different messages: a size that is no valid size, and a valid size that
// the hub can't provide.
TEST(TracingHubTest, BufferSizeMessages) {
  Hub h;
  // The 64 KB buffer before the invalid one must not remain, which the check for an empty buffer
  // list at the end covers.
  OperationStatus zero = h.hub->CreateSession(h.NewConsumer(1), Config({64, 0}), -1);
  EXPECT_NE(zero.message.find("invalid buffer size"), std::string::npos) << zero.message;
  // 4194303 KB is 4294966272 bytes, 1024 short of 2^32. The size itself is therefore valid, but it
  // is far over the fixture's 512 MB.
  OperationStatus largest = h.hub->CreateSession(h.NewConsumer(1), Config({4194303}), -1);
  EXPECT_NE(largest.message.find("could not be allocated"), std::string::npos) << largest.message;
  EXPECT_TRUE(h.hub->buffers().empty());
}

// With extra_guardrails a name can be used again only after more than 300 s, even when its session
// is gone. The fake clock exists before the hub and is moved by hand, so the test doesn't wait.
TEST(TracingHubTest, UniqueNameCooldown) {
  testing::FakeClock clock(1000000);
  Hub h;
  RecordingConfig config = Config();
  config.extra_guardrails = true;
  config.unique_session_name = "nightly";
  TestConsumer* first = h.NewConsumer(1);
  ASSERT_TRUE(h.hub->CreateSession(first, config, -1).ok);
  h.hub->DropSession(first->session_id());
  // Requests follow at 299 s, 300 s and 301 s, and only the last is accepted. This also shows that
  // a refused request doesn't start the waiting time again, or 301 s would be refused too.
  clock.AdvanceMs(299000);
  EXPECT_EQ(CodeOf(h.hub->CreateSession(h.NewConsumer(1), config, -1)), 29);
  clock.AdvanceMs(1000);
  EXPECT_EQ(CodeOf(h.hub->CreateSession(h.NewConsumer(1), config, -1)), 29) << "300 s is not past";
  clock.AdvanceMs(1000);
  EXPECT_TRUE(h.hub->CreateSession(h.NewConsumer(1), config, -1).ok);
  // The empty name counts as a name too.
  config.unique_session_name.clear();
  // Unnamed sessions may exist side by side, as the table above has them, yet with
  // extra_guardrails the second one gets 29 while the first is still live.
  EXPECT_TRUE(h.hub->CreateSession(h.NewConsumer(1), config, -1).ok);
  EXPECT_EQ(CodeOf(h.hub->CreateSession(h.NewConsumer(1), config, -1)), 29);
}

// Follows a session from creation through stop to removal, then creates others that wait for a
// start or get their duration from a trigger.
TEST(TracingHubTest, SessionLifecycle) {
  Hub h;
  TestConsumer* consumer = h.NewConsumer(1);
  RecordingConfig config = Config({64, 128});
  ASSERT_TRUE(h.hub->CreateSession(consumer, config, -1).ok);
  const uint64_t id = consumer->session_id();
  // The pointer stays usable after EndSession, which only changes the state. DropSession destroys
  // the session, so nothing reads it after that.
  RecordingSession* session = h.hub->GetSession(id);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->state, kSessionStarted);
  // Ids are given out from 1 in the order of the config's buffers, so id 2 below is the 128 KB
  // one.
  EXPECT_EQ(session->buffer_ids, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(h.hub->GetBuffer(2)->size(), 128u * 1024);
  EXPECT_EQ(h.hub->GetBuffer(2)->fill_policy(), kFillOverwrite);
  EXPECT_EQ(session->start_clocks.size(), 2u);
  EXPECT_NE(session->FindEventHistory(kEventSessionStarted), nullptr);
  // The runner has not run yet, so this was set within CreateSession itself.
  EXPECT_TRUE(session->sync_marker_due) << "the snapshot task runs at once";
  EXPECT_FALSE(session->identity == Uuid());

  OperationStatus again = h.hub->BeginSession(id);
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.message.find("2"), std::string::npos);

  // No instances: the stop completes at once and the consumer hears of it.
  h.hub->EndSession(id, false);
  EXPECT_EQ(session->state, kSessionDisabled);
  EXPECT_EQ(consumer->stops, (std::vector<std::string>{""}));
  EXPECT_NE(session->FindEventHistory(kEventSessionStopped), nullptr);
  // Ending twice must neither notify the consumer again nor report code 40 a second time.
  h.hub->EndSession(id, false);
  EXPECT_EQ(consumer->stops.size(), 1u) << "a stopped session stops once";
  EXPECT_EQ(std::count(h.codes.begin(), h.codes.end(), 40), 1);

  // Dropping the session gives back its buffers and their ids, not just the session entry.
  h.hub->DropSession(id);
  EXPECT_EQ(h.hub->GetSession(id), nullptr);
  EXPECT_TRUE(h.hub->buffers().empty());
  EXPECT_FALSE(h.hub->buffer_ids().IsUsed(1));

  // Deferred start and start triggers wait in CONFIGURED.
  RecordingConfig deferred = Config();
  deferred.deferred_start = true;
  TestConsumer* waiting = h.NewConsumer(1);
  ASSERT_TRUE(h.hub->CreateSession(waiting, deferred, -1).ok);
  EXPECT_EQ(h.hub->GetSession(waiting->session_id())->state, kSessionConfigured);
  RecordingConfig triggered = Config();
  triggered.trigger = {1, 50, {}, false};
  TestConsumer* trigger_consumer = h.NewConsumer(1);
  ASSERT_TRUE(h.hub->CreateSession(trigger_consumer, triggered, -1).ok);
  EXPECT_EQ(h.hub->GetSession(trigger_consumer->session_id())->state, kSessionConfigured);
  // A configured session that is stopped has nothing to wait for.
  h.hub->EndSession(waiting->session_id(), false);
  EXPECT_EQ(h.hub->GetSession(waiting->session_id())->state, kSessionDisabled);

  // Stop triggers take the trigger timeout as the duration.
  RecordingConfig stop = Config();
  // duration_ms is left unset, because a duration next to a trigger is refused with 21. The
  // session's own copy of the config then shows 777.
  stop.trigger = {2, 777, {}, true};
  TestConsumer* stop_consumer = h.NewConsumer(1);
  ASSERT_TRUE(h.hub->CreateSession(stop_consumer, stop, -1).ok);
  EXPECT_EQ(h.hub->GetSession(stop_consumer->session_id())->config.duration_ms, 777u);
}

// Triggers, by what each session's rule makes of them.
TEST(TracingHubTest, Triggers) {
  // Each row fires trigger names at one session and states how many it records, which codes are
  // reported and the state it ends in.
  struct Case {
    const char* what;
    int32_t mode;
    TriggerRule rule;
    bool deferred;  // the session waits in CONFIGURED
    std::vector<std::string> fired;
    size_t seen;             // triggers the session recorded
    std::vector<int> codes;  // trigger codes reported, in order
    int32_t state_after;     // once the posted tasks ran
  };
  // In a rule the fourth value is the daily limit and the fifth the probability of skipping. With
  // a limit of 3, five firings record three and report 6 twice. Of two firings of a stop trigger
  // both are recorded, but only the first reports 42 and arms the stop.
  const Case cases[] = {
      {"a start trigger starts a configured session", 1, {"go", "", 0, 0, 0}, true, {"go"}, 1, {41}, kSessionStarted},
      {"a start trigger of a started session is only recorded", 1, {"go", "", 0, 0, 0}, false, {"go"}, 1, {}, kSessionStarted},
      {"a stop trigger twice arms one final flush and stop", 2, {"end", "", 0, 0, 0}, false, {"end", "end"}, 2, {42},
       kSessionDisabled},
      {"at most 3 a day, hub-wide", 3, {"t", "", 0, 3, 0}, false, {"t", "t", "t", "t", "t"}, 3, {6, 6},
       kSessionStarted},
      {"skipped by its probability", 3, {"t", "", 0, 0, 0.9}, false, {"t"}, 0, {5}, kSessionStarted},
      {"a producer that does not match the pattern", 3, {"t", "^other$", 0, 0, 0}, false, {"t"}, 0, {}, kSessionStarted},
      {"a producer that matches the pattern", 3, {"t", "^pro", 0, 0, 0}, false, {"t"}, 1, {}, kSessionStarted},
      {"a pattern over 256 characters matches nothing", 3, {"t", std::string(257, 'p'), 0, 0, 0}, false, {"t"}, 0, {},
       kSessionStarted},
      {"another name", 3, {"t", "", 0, 0, 0}, false, {"u"}, 0, {}, kSessionStarted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hub h;
    // Fixes the draw that is otherwise random: 0.5 is below the 0.9 of the skipping row, so that
    // trigger is skipped, and not below the 0 of the others.
    h.hub->set_trigger_probability_for_testing(0.5);
    // Declared before the producer, so that it is destroyed after it.
    ProducerCallbacks callbacks;
    auto producer = h.hub->AttachInProcessProducer(&callbacks, "producer");
    RecordingConfig config = Config();
    config.trigger.mode = c.mode;
    config.trigger.timeout_ms = 1000;
    config.trigger.rules = {c.rule};
    // Mode 1 keeps a session in CONFIGURED by itself; other modes need deferred_start for that.
    if (c.deferred && c.mode != 1)
      config.deferred_start = true;
    TestConsumer* consumer = h.NewConsumer(1);
    ASSERT_TRUE(h.hub->CreateSession(consumer, config, -1).ok);
    const uint64_t id = consumer->session_id();
    // For the mode 1 row that wants a started session, the start is done by hand, so that the
    // trigger finds it running already.
    if (!c.deferred && h.hub->GetSession(id)->state == kSessionConfigured) {
      ASSERT_TRUE(h.hub->BeginSession(id).ok);
    }
    h.codes.clear();
    for (const std::string& name : c.fired)
      h.hub->FireTriggers(producer->id(), {name});
    // The final flush and the stop are posted tasks. Without this the stop trigger's session would
    // be read too early.
    h.runner.RunUntilIdle();
    RecordingSession* session = h.hub->GetSession(id);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->triggers_seen.size(), c.seen);
    std::vector<int> codes;
    // Keeps only the codes about triggers. The hub reports others in between, such as those of the
    // stop, and the table doesn't list them.
    for (int code : h.codes) {
      if (code == 5 || code == 6 || code == 41 || code == 42 || code == 53)
        codes.push_back(code);
    }
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(session->state, c.state_after);
    if (c.mode == 2) {
      EXPECT_EQ(session->stop_flush_result, 1) << "the final flush of a session without producers succeeds";
    }
  }
}

// Two sessions with the same rule and a limit of 2 both record a firing, and that uses up one of
// the two, not both. The third firing is refused, so each session stays at 2.
TEST(TracingHubTest, TriggerLimitsCountAcrossSessions) {
  Hub h;
  ProducerCallbacks callbacks;
  auto producer = h.hub->AttachInProcessProducer(&callbacks, "producer");
  std::vector<uint64_t> ids;
  for (int i = 0; i < 2; ++i) {
    RecordingConfig config = Config();
    config.trigger = {3, 1000, {{"t", "", 0, 2, 0}}, false};
    TestConsumer* consumer = h.NewConsumer(1);
    ASSERT_TRUE(h.hub->CreateSession(consumer, config, -1).ok);
    ids.push_back(consumer->session_id());
  }
  // One call with the name twice: the second sees the first's activation.
  h.hub->FireTriggers(producer->id(), {"t", "t"});
  h.hub->FireTriggers(producer->id(), {"t"});
  EXPECT_EQ(h.hub->GetSession(ids[0])->triggers_seen.size(), 2u);
  EXPECT_EQ(h.hub->GetSession(ids[1])->triggers_seen.size(), 2u);
}

// Instances that keep incremental state are told to clear it every period; the others never.
TEST(TracingHubTest, PeriodicIncrementalClear) {
  struct Resets : ProducerCallbacks {
    // One entry per call, so that the number of calls and the ids given in each can both be
    // checked.
    void ResetIncrementalState(const uint64_t* ids, size_t count) override { resets.emplace_back(ids, ids + count); }
    std::vector<std::vector<uint64_t>> resets;
  };
  Hub h;
  Resets callbacks;
  auto producer = h.hub->AttachInProcessProducer(&callbacks, "producer");
  SourceDescriptor keeps{"keeps"};
  keeps.handles_incremental_clear = true;
  // Sources are registered before the session is created, so that CreateSession finds them and
  // makes an instance of each.
  producer->RegisterSource(keeps);
  producer->RegisterSource({"plain"});
  RecordingConfig config = Config();
  for (const char* name : {"keeps", "plain"}) {
    SourceSpec spec;
    spec.config.name = name;
    config.sources.push_back(spec);
  }
  // The start arms the first clearing at the next multiple of the period in monotonic time, which
  // for a short period may be a millisecond away and come due between two steps here. The longest
  // period (about 49.7 days) puts it past the test, so only the calls below clear.
  config.incremental_clear_period_ms = std::numeric_limits<uint32_t>::max();
  TestConsumer* consumer = h.NewConsumer(1);
  ASSERT_TRUE(h.hub->CreateSession(consumer, config, -1).ok);
  RecordingSession* session = h.hub->GetSession(consumer->session_id());
  ASSERT_EQ(session->instances.size(), 2u);
  EXPECT_TRUE(callbacks.resets.empty()) << "the start only arms the clearing";
  uint64_t keeping = 0;
  // The instance ids are the hub's choice, so the expected one is looked up by the name of its
  // source.
  for (const auto& [producer_id, instance] : session->instances) {
    if (instance.source_name == "keeps")
      keeping = instance.instance_id;
  }
  h.runner.RunUntilIdle();
  EXPECT_TRUE(callbacks.resets.empty()) << "the start only arms the clearing";
  // Called directly in place of the timer. The runner then has to run, because the producer gets
  // the request through a posted task.
  h.hub->PeriodicIncrementalClear(session->id, false);
  h.runner.RunUntilIdle();
  ASSERT_EQ(callbacks.resets.size(), 1u);
  // Two instances exist, but the list holds one id, that of the source which declared
  // handles_incremental_clear.
  EXPECT_EQ(callbacks.resets[0], std::vector<uint64_t>{keeping});
  h.hub->EndSession(session->id, true);
  h.hub->PeriodicIncrementalClear(session->id, false);
  h.runner.RunUntilIdle();
  EXPECT_EQ(callbacks.resets.size(), 1u) << "a session that is not started clears nothing";
}

// Copies of sessions: who may take them, what they take along, and a failure that changes nothing.
TEST(TracingHubTest, SessionCopies) {
  // The owner has uid 1. With a score of 0 only the owner and uid 0 may copy, while a score of 1
  // lets other uids do so.
  struct Case {
    const char* what;
    int32_t score;
    uint32_t asking_uid;
    bool allowed;
  };
  const Case cases[] = {
      {"another uid, score 0", 0, 7, false},
      {"uid 0, score 0", 0, 0, true},
      {"the owner", 0, 1, true},
      {"another uid, score 1", 1, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hub h;
    RecordingConfig config = Config({64, 64});
    config.snapshot_score = c.score;
    // One buffer of each kind: the first is copied, the second is handed over, and the checks
    // below tell them apart by address.
    config.buffers[1].transfer_on_copy = true;
    TestConsumer* owner = h.NewConsumer(1);
    ASSERT_TRUE(h.hub->CreateSession(owner, config, -1).ok);
    RecordingSession* source = h.hub->GetSession(owner->session_id());
    // Put in by hand, to see that recorded triggers move to the copy and don't stay with the
    // source.
    source->triggers_seen.push_back({1, "t", "p", 1});
    const CentralTraceBuffer* moved = h.hub->GetBuffer(source->buffer_ids[1]);
    TestConsumer* asking = h.NewConsumer(c.asking_uid);
    Uuid uuid;
    const OperationStatus status = h.hub->CopySession(asking, source->id, true, &uuid);
    EXPECT_EQ(status.ok, c.allowed) << status.message;
    if (!c.allowed) {
      // A refused consumer must not be tied to any session, or its next request would be taken for
      // a second one.
      EXPECT_EQ(asking->session_id(), 0u);
      continue;
    }
    RecordingSession* copy = h.hub->GetSession(asking->session_id());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->state, kSessionFrozenCopy);
    EXPECT_EQ(copy->identity.low, source->identity.low);
    EXPECT_EQ(uuid, copy->identity);
    EXPECT_EQ(copy->triggers_seen.size(), 1u);
    EXPECT_TRUE(source->triggers_seen.empty());
    ASSERT_EQ(copy->buffer_ids.size(), 2u);
    EXPECT_EQ(h.hub->GetBuffer(copy->buffer_ids[1]), moved) << "a transferred buffer moves to the copy";
    EXPECT_NE(h.hub->GetBuffer(source->buffer_ids[1]), moved) << "the source gets a new one";
    EXPECT_TRUE(h.hub->GetBuffer(copy->buffer_ids[0])->frozen());
    EXPECT_EQ(copy->stop_flush_result, 1);
    // Starts as true, so that the false below can come only from the callback, which has to run
    // before RequestFlush returns.
    bool flushed = true;
    h.hub->RequestFlush(copy->id, 0, [&](bool ok) { flushed = ok; }, 0);
    EXPECT_FALSE(flushed) << "a frozen copy's flush fails at once";
    // Uid 0 may copy any session, so the refusal can be due only to the session id set here.
    TestConsumer* again = h.NewConsumer(0);
    again->set_session_id(99);
    EXPECT_FALSE(h.hub->CopySession(again, source->id, true, &uuid).ok) << "a consumer that has a session";
  }
}

// Makes a copy fail halfway, after one buffer has already moved, and expects the source to have
// the same ids and the very same buffer object again.
TEST(TracingHubTest, AFailedCopyLeavesTheSourceAsItWas) {
  Hub h;
  RecordingConfig config = Config({64, 64});
  config.buffers[0].transfer_on_copy = true;
  TestConsumer* owner = h.NewConsumer(1);
  ASSERT_TRUE(h.hub->CreateSession(owner, config, -1).ok);
  RecordingSession* source = h.hub->GetSession(owner->session_id());
  const std::vector<uint16_t> ids = source->buffer_ids;
  const CentralTraceBuffer* first = h.hub->GetBuffer(ids[0]);
  // One buffer id left: the first buffer moves, the second finds no id.
  IdPool& pool = h.hub->buffer_ids_for_testing();
  std::vector<uint32_t> taken;
  // Allocate returns 0 when the pool is empty, which ends the loop. Freeing the last id taken
  // leaves exactly one for the copy.
  for (uint32_t id = pool.Allocate(); id != 0; id = pool.Allocate())
    taken.push_back(id);
  pool.Free(taken.back());
  Uuid uuid;
  // Uid 0, so that the copy is allowed and fails for lack of ids alone.
  TestConsumer* asking = h.NewConsumer(0);
  EXPECT_FALSE(h.hub->CopySession(asking, source->id, true, &uuid).ok);
  EXPECT_EQ(source->buffer_ids, ids);
  EXPECT_EQ(h.hub->GetBuffer(ids[0]), first) << "the moved buffer came back";
  EXPECT_EQ(h.hub->sessions().size(), 1u);
  EXPECT_FALSE(pool.IsUsed(taken.back())) << "the id taken for the copy went back";
}

// Snapshots requested over a consumer link report their result through a callback, in the order of
// the requests. A failed one must not keep the link from getting a session by the next.
TEST(TracingHubTest, SnapshotsTellTheirConsumer) {
  struct Copies : ConsumerCallbacks {
    void SessionCopied(bool ok, const std::string& error, const Uuid&) override { results.emplace_back(ok, error); }
    std::vector<std::pair<bool, std::string>> results;
  };
  Hub h;
  RecordingConfig config = Config();
  // A score above 0 opens the session to uid 5, which doesn't own it.
  config.snapshot_score = 2;
  TestConsumer* owner = h.NewConsumer(1);
  ASSERT_TRUE(h.hub->CreateSession(owner, config, -1).ok);
  Copies callbacks;
  std::unique_ptr<ConsumerLink> link = h.hub->AcceptConsumer(&callbacks, 5);
  // No session has this id. The request after it names none and leaves the choice to the hub,
  // which has one session to choose.
  h.hub->SnapshotSession(link.get(), 12345);
  h.hub->SnapshotSession(link.get(), TracingHub::kBestSessionForSnapshot);
  h.runner.RunUntilIdle();
  ASSERT_EQ(callbacks.results.size(), 2u);
  EXPECT_FALSE(callbacks.results[0].first) << "an unknown session";
  EXPECT_TRUE(callbacks.results[1].first) << callbacks.results[1].second;
  // After the copy succeeds the link's session id is that of the copy, not of the session it was
  // taken from.
  RecordingSession* copy = h.hub->GetSession(link->session_id());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->state, kSessionFrozenCopy);
  EXPECT_EQ(copy->stop_flush_result, 1) << "the final flush of a session without producers succeeds";
}

// Operation 2 turns lockdown on and 1 turns it off, but only for a consumer with the hub's own
// uid. Others still get their session, and the operation is ignored.
TEST(TracingHubTest, LockdownOnlyByTheHubsUser) {
  Hub h;
  RecordingConfig set = Config();
  set.lockdown_operation = 2;
  ASSERT_TRUE(h.hub->CreateSession(h.NewConsumer(h.hub->own_uid() + 1), set, -1).ok);
  EXPECT_FALSE(h.hub->lockdown());
  ASSERT_TRUE(h.hub->CreateSession(h.NewConsumer(h.hub->own_uid()), set, -1).ok);
  EXPECT_TRUE(h.hub->lockdown());
  RecordingConfig clear = Config();
  clear.lockdown_operation = 1;
  ASSERT_TRUE(h.hub->CreateSession(h.NewConsumer(h.hub->own_uid() + 1), clear, -1).ok);
  EXPECT_TRUE(h.hub->lockdown());
}

// Output must stay inside the trace directory after links are resolved, and the hub takes over a
// handle it is given, whether it accepts the request or not.
TEST(TracingHubTest, OutputFiles) {
  Hub h;
  RecordingConfig config = Config();
  config.write_into_file = true;
  // A full path is accepted as long as it lies inside the directory; the table above uses a name
  // relative to it.
  config.output_path = h.directory + "/out.trace";
  TestConsumer* consumer = h.NewConsumer(1);
  ASSERT_TRUE(h.hub->CreateSession(consumer, config, -1).ok);
  RecordingSession* session = h.hub->GetSession(consumer->session_id());
  EXPECT_TRUE(session->output_file.is_valid());
  EXPECT_EQ(session->file_write_interval_ms, 5000u);
  EXPECT_TRUE(std::filesystem::exists(config.output_path));

  // A link inside the directory that leads out of it is refused, as the directory's own escape.
  std::filesystem::create_directory_symlink("/tmp", h.directory + "/out");
  config.output_path = h.directory + "/out/escaped.trace";
  EXPECT_EQ(CodeOf(h.hub->CreateSession(h.NewConsumer(1), config, -1)), 33);
  // The target doesn't exist yet. Following the link while creating the file would make it, so its
  // absence is checked as well as the refusal.
  std::filesystem::create_symlink("/tmp/brontile-hub-escape", h.directory + "/link.trace");
  config.output_path = h.directory + "/link.trace";
  EXPECT_EQ(CodeOf(h.hub->CreateSession(h.NewConsumer(1), config, -1)), 33);
  EXPECT_FALSE(std::filesystem::exists("/tmp/brontile-hub-escape"));

  // A handle given with the request is taken over; given with a path as well, it is closed.
  config.output_path.clear();
  int file = ::open((h.directory + "/given.trace").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  TestConsumer* given = h.NewConsumer(1);
  ASSERT_TRUE(h.hub->CreateSession(given, config, file).ok);
  // The same descriptor number, so the session owns the handle itself and not a duplicate. The
  // test must not close it.
  EXPECT_EQ(h.hub->GetSession(given->session_id())->output_file.get(), file);
  int other = ::open((h.directory + "/other.trace").c_str(), O_WRONLY | O_CREAT, 0600);
  config.output_path = "both.trace";
  EXPECT_EQ(CodeOf(h.hub->CreateSession(h.NewConsumer(1), config, other)), 32);
  // F_GETFD fails on a descriptor that is no longer open, which makes it a test for closing.
  EXPECT_EQ(::fcntl(other, F_GETFD), -1) << "the refused handle is closed";
}

// SampleClocks answers whether the reading was worth keeping: yes for the first one, and later
// only when the two clocks have moved apart.
TEST(TracingHubTest, ClockSnapshots) {
  ClockSnapshot snapshot;
  EXPECT_TRUE(TracingHub::SampleClocks(&snapshot));
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0].clock_id, 6u);
  EXPECT_EQ(snapshot[1].clock_id, 3u);
  EXPECT_FALSE(TracingHub::SampleClocks(&snapshot)) << "one reading for both clocks: no drift";
  // Shifting the stored time of one clock alone changes the distance between the two, which the
  // next reading must notice.
  snapshot[1].timestamp += 10000000;
  EXPECT_TRUE(TracingHub::SampleClocks(&snapshot));
}

// Every file of BRONTILE_RECORDING_CONFIG_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(RecordingConfigTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_RECORDING_CONFIG_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_RECORDING_CONFIG_CORPUS is not set";
  // The count must be above 0, so that a wrong or empty directory fails the test and doesn't pass
  // without checking anything.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedRecordingConfig), 0u);
}

}  // namespace
}  // namespace tracing
