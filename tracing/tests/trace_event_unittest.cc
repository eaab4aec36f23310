// Trace events through the process's muxer into its in-process hub, read back out of a session.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tracing/base/platform.h"
#include "tracing/client/in_process_backend.h"
#include "tracing/client/trace_event.h"
#include "tracing/client/tracing_muxer.h"
#include "tracing/proto/field_decoder.h"
#include "tracing/testing/trace_session.h"
#include "tracing/tests/protoc_text.h"

namespace tracing {
namespace {

using Bytes = std::vector<uint8_t>;

// The parts of one event message (field 11 of a packet) that the tests compare. The types they
// expect are 1 for a begin, 2 for an end and 3 for an instant. Arguments are only counted, not
// decoded.
struct Event {
  uint64_t type = 0;
  uint64_t name_id = 0;
  std::vector<std::string> categories;
  size_t args = 0;
};
// What all packets of one sequence add up to. The names are kept in multisets, not sets, so a name
// interned twice shows up twice and fails the comparison.
struct Sequence {
  std::multiset<std::string> event_names;  // interned entries
  std::multiset<std::string> arg_names;
  std::vector<Event> events;
  bool cleared = false;
  uint64_t clock = 0;
};

// The trace's packets by trusted sequence id.
std::map<uint64_t, Sequence> Sequences(const std::vector<Bytes>& packets) {
  std::map<uint64_t, Sequence> sequences;
  for (const Bytes& packet : packets) {
    // A packet is read into locals first and merged after its last field, so its sequence id may
    // stand anywhere among the fields. A packet without field 10 is gathered under 0.
    uint64_t sequence_id = 0;
    Sequence parsed;
    proto::ProtoDecoder decoder(packet.data(), packet.size());
    for (auto f = proto::ReadNextProtoField(decoder); f; f = proto::ReadNextProtoField(decoder)) {
      if (f.id() == 10)
        sequence_id = f.as_uint64();
      if (f.id() == 13 && f.as_uint64() == 1)
        parsed.cleared = true;
      if (f.id() == 59) {
        proto::ProtoDecoder d(f.as_string_view());
        for (auto g = proto::ReadNextProtoField(d); g; g = proto::ReadNextProtoField(d))
          if (g.id() == 58)
            parsed.clock = g.as_uint64();
      }
      if (f.id() == 12) {
        proto::ProtoDecoder d(f.as_string_view());
        for (auto g = proto::ReadNextProtoField(d); g; g = proto::ReadNextProtoField(d)) {
          // Each entry of the interned data is a message whose field 2 is the text. The entry's
          // own field number picks the set.
          proto::ProtoDecoder e(g.as_string_view());
          for (auto h = proto::ReadNextProtoField(e); h; h = proto::ReadNextProtoField(e)) {
            if (h.id() != 2)
              continue;
            (g.id() == 2 ? parsed.event_names : parsed.arg_names).insert(h.as_std_string());
          }
        }
      }
      if (f.id() == 11) {
        Event event;
        proto::ProtoDecoder d(f.as_string_view());
        for (auto g = proto::ReadNextProtoField(d); g; g = proto::ReadNextProtoField(d)) {
          if (g.id() == 9) event.type = g.as_uint64();
          if (g.id() == 10) event.name_id = g.as_uint64();
          if (g.id() == 22) event.categories.push_back(g.as_std_string());
          if (g.id() == 4) ++event.args;
        }
        parsed.events.push_back(event);
      }
    }
    Sequence& into = sequences[sequence_id];
    into.event_names.insert(parsed.event_names.begin(), parsed.event_names.end());
    into.arg_names.insert(parsed.arg_names.begin(), parsed.arg_names.end());
    // Packets are visited in trace order and events appended, so a sequence's events keep the
    // order they were written in, which the tests index by.
    into.events.insert(into.events.end(), parsed.events.begin(), parsed.events.end());
    into.cleared = into.cleared || parsed.cleared;
    // The first nonzero clock seen in a sequence stays. Later packets cannot replace it.
    into.clock = into.clock ? into.clock : parsed.clock;
  }
  return sequences;
}

TEST(TraceEventTest, CategoriesMatchByExactNameOrStar) {
  EXPECT_TRUE(CategoryListEnables({"x"}, "x"));
  EXPECT_TRUE(CategoryListEnables({"y", "*"}, "anything"));
  EXPECT_FALSE(CategoryListEnables({"x.*"}, "x.y")) << "not a pattern";
  EXPECT_FALSE(CategoryListEnables({"x"}, "xx"));
  EXPECT_FALSE(CategoryListEnables({}, "x"));
  // Writing a category list to a payload and parsing it back keeps both the names and their order.
  EXPECT_EQ(ParseTrackEventConfigPayload(MakeTrackEventConfigPayload({"a", "*"})),
            (std::vector<std::string>{"a", "*"}));
}

TEST(TraceEventTest, CategoryFlagsOtherThanRecording) {
  TraceCategory* category = GetTraceCategory("flags.test");
  EXPECT_FALSE(category->enabled());
  SetTraceCategoryFlags(category, kCategoryEnabledForMonitoring, true);
  EXPECT_FALSE(category->enabled()) << "0x02 is not one of 0x19";
  SetTraceCategoryFlags(category, kCategoryEnabledForEventCallback, true);
  EXPECT_TRUE(category->enabled());
  // Clearing with 0xff drops the monitoring bit set above as well as the callback bit, so no flag
  // stays on the category after the test.
  SetTraceCategoryFlags(category, 0xff, false);
  EXPECT_FALSE(category->enabled());
}

TEST(TraceEventTest, SessionRecordsEnabledCategoryFromTwoThreads) {
  testing::RecordingTraceSession session({"x"});
  EXPECT_TRUE(GetTraceCategory("x")->enabled());
  EXPECT_FALSE(GetTraceCategory("y")->enabled());

  // Each thread records 8 events in "x": three begin and end pairs, then the begin and end of the
  // scoped event. The "y" instants add nothing, as that category is off.
  auto work = [](const char* who) {
    for (int i = 0; i < 3; ++i) {
      TRACE_EVENT_BEGIN2("x", "work", "n", i, "who", who);
      TRACE_EVENT_INSTANT1("y", "skipped", "n", i);
      TRACE_EVENT_END0("x");
    }
    { TRACE_EVENT1("x", "scoped", "n", 7); }
  };  // the thread's writers commit as it ends
  std::thread first(work, "first"), second(work, "second");
  // Both joins must come before the stop: a thread's events are committed as it ends, and the
  // session is read right after.
  first.join();
  second.join();
  const std::vector<Bytes> packets = session.StopAndReadPackets();

  int sequences_with_events = 0;
  // One id is looked up here and compared in both threads' sequences, so the name's id does not
  // depend on the sequence.
  const uint64_t work_id = GetTraceEventNameId("work");
  for (const auto& [id, sequence] : Sequences(packets)) {
    if (sequence.events.empty())
      continue;
    ++sequences_with_events;
    SCOPED_TRACE(id);
    EXPECT_TRUE(sequence.cleared);
    EXPECT_EQ(sequence.clock, 3u);
    EXPECT_EQ(sequence.event_names, (std::multiset<std::string>{"scoped", "work"})) << "each interned once";
    EXPECT_EQ(sequence.arg_names, (std::multiset<std::string>{"n", "who"}));
    ASSERT_EQ(sequence.events.size(), 8u);
    // Indexes 0, 2 and 4 are begins, each followed by its end; 6 and 7 are left for the scoped
    // event.
    for (size_t i = 0; i < 6; i += 2) {
      EXPECT_EQ(sequence.events[i].type, 1u);
      EXPECT_EQ(sequence.events[i].name_id, work_id);
      EXPECT_EQ(sequence.events[i].args, 2u);
      EXPECT_EQ(sequence.events[i + 1].type, 2u);
    }
    EXPECT_EQ(sequence.events[6].type, 1u);
    EXPECT_EQ(sequence.events[7].type, 2u) << "the scoped event's end";
    // The ends are checked too: they carry the category although TRACE_EVENT_END0 is given no
    // event name.
    for (const Event& event : sequence.events)
      EXPECT_EQ(event.categories, std::vector<std::string>{"x"});
  }
  EXPECT_EQ(sequences_with_events, 2);

  const std::optional<std::string> text = testing::DecodeRaw(InProcessTracingSession::ToTraceStream(packets));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("22: \"x\""), std::string::npos);
  // The quotes limit the search to a whole string "y", so a longer text with that letter in it
  // does not count.
  EXPECT_EQ(text->find("\"y\""), std::string::npos);
  EXPECT_EQ(text->find("skipped"), std::string::npos);
  EXPECT_FALSE(GetTraceCategory("x")->enabled()) << "the session's stop turned the category off";
}

// What a sequence's first packets say of their thread and process, as importers read it.
struct Described {
  uint64_t uuid = 0;
  std::optional<std::pair<uint64_t, std::string>> process;  // pid, name
  std::optional<std::pair<uint64_t, std::string>> thread;   // tid, name
};

std::vector<Described> Descriptors(const std::vector<Bytes>& packets) {
  std::vector<Described> found;
  // Calls with(field) for each field of a message. It is used at three depths: the packet, its
  // descriptor, and the process or thread message within.
  const auto each = [](std::string_view bytes, const auto& with) {
    proto::ProtoDecoder d(bytes);
    for (auto f = proto::ReadNextProtoField(d); f; f = proto::ReadNextProtoField(d)) with(f);
  };
  for (const Bytes& packet : packets) {
    each(std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()), [&](const auto& f) {
      if (f.id() != 60) return;
      // The reference holds until the next emplace_back, which comes only once this descriptor's
      // fields have been read.
      Described& described = found.emplace_back();
      each(f.as_string_view(), [&](const auto& g) {
        if (g.id() == 1) described.uuid = g.as_uint64();
        if (g.id() == 3) {
          // Set before its fields are read, so even an empty process message counts as present and
          // the assignments below have a value to write to.
          described.process.emplace();
          each(g.as_string_view(), [&](const auto& h) {
            if (h.id() == 1) described.process->first = h.as_uint64();
            if (h.id() == 6) described.process->second = h.as_std_string();
          });
        }
        if (g.id() == 4) {
          described.thread.emplace();
          each(g.as_string_view(), [&](const auto& h) {
            if (h.id() == 2) described.thread->first = h.as_uint64();
            if (h.id() == 5) described.thread->second = h.as_std_string();
          });
        }
      });
    });
  }
  return found;
}

// Each sequence names its thread in the thread's own description, and the process by the name it
// was given under a track of its pid; a process given none is not described. The categories of
// what records are known while it does.
TEST(TraceEventTest, SequencesNameTheirThreadAndProcess) {
  const auto record = [](const char* process_name) {
    // The name is process-wide state. It is set before the session starts and emptied again below,
    // so that later tests do not inherit it.
    SetTrackEventProcessName(process_name);
    testing::RecordingTraceSession session({"names"});
    EXPECT_EQ(GetRecordingTrackEventCategories(), std::vector<std::vector<std::string>>{{"names"}});
    uint64_t tid = 0;
    // A thread of its own takes the new name, leaving the test's thread as it was. It writes tid
    // through the reference, and the join makes that value ready to read.
    std::thread([&tid] {
      SetCurrentThreadName("named-worker");
      tid = static_cast<uint64_t>(syscall(SYS_gettid));
      TRACE_EVENT_INSTANT0("names", "named");
    }).join();
    std::vector<Described> found = Descriptors(session.StopAndReadPackets());
    SetTrackEventProcessName("");
    return std::make_pair(tid, found);
  };
  const uint64_t pid = static_cast<uint64_t>(getpid());

  const auto [tid, named] = record("Tester");
  int threads = 0, processes = 0;
  for (const Described& d : named) {
    // Other threads may be described in the same trace, so only the worker's kernel thread id is
    // counted, and it must appear exactly once.
    if (d.thread && d.thread->first == tid) {
      ++threads;
      EXPECT_EQ(d.thread->second, "named-worker");
    }
    if (d.process) {
      ++processes;
      EXPECT_EQ(*d.process, std::make_pair(pid, std::string("Tester")));
      // The process track's uuid is the pid in the upper half with the low 32 bits zero: pid 5
      // would give 21474836480.
      EXPECT_EQ(d.uuid, pid << 32) << "no thread's uuid";
    }
  }
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(processes, 1);

  const auto [unused, unnamed] = record("");
  for (const Described& d : unnamed) EXPECT_FALSE(d.process);
  EXPECT_TRUE(GetRecordingTrackEventCategories().empty());
}

// A thread's tracing state ends with the thread; one that never traced has none to end.
TEST(TraceEventTest, ThreadStatesEndWithTheThreadsThatTraced) {
  testing::RecordingTraceSession session({"exit"});
  // The count covers the whole process and may already be above zero, so the test compares against
  // this starting value.
  const uint64_t before = ThreadTracingStatesReleased();
  std::thread([] {}).join();
  EXPECT_EQ(ThreadTracingStatesReleased(), before);
  // The join returns after the thread's thread-local objects are destroyed, so the count can be
  // read at once.
  std::thread([] { TRACE_EVENT_INSTANT0("exit", "last-words"); }).join();
  EXPECT_EQ(ThreadTracingStatesReleased(), before + 1);
  bool found = false;
  for (const testing::RecordedEvent& event : session.StopAndRead())
    found = found || event.name == "last-words";
  EXPECT_TRUE(found) << "committed as the thread ended, without a flush on it";
}

TEST(TraceEventTest, StarEnablesEveryCategoryAndANewSessionStartsANewSequence) {
  // The second round records the same event from the same place in the code. Its session must
  // carry the name entry again, since a reader of that trace alone could not resolve the id
  // otherwise.
  for (int round = 0; round < 2; ++round) {
    testing::RecordingTraceSession session({"*"});
    TRACE_EVENT_INSTANT0("later.made", "ping");
    bool found = false;
    for (const auto& [id, sequence] : Sequences(session.StopAndReadPackets())) {
      if (sequence.events.empty())
        continue;
      found = true;
      EXPECT_EQ(sequence.event_names, std::multiset<std::string>{"ping"}) << "announced again in round " << round;
      EXPECT_EQ(sequence.events[0].type, 3u);
    }
    EXPECT_TRUE(found) << round;
  }
}

}  // namespace
}  // namespace tracing
