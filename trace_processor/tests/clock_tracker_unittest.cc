/*
 * Tests how clock snapshots are accepted, linked into a graph of clocks and used to convert
 * timestamps to the trace clock. Most tests feed readings straight into a ClockSyncTracker with
 * its own counters and check results, graph edges and failure counts. The last one goes through
 * ParseClockSnapshot and also checks the table rows written. Snapshots build on earlier ones in
 * the same tracker, so the order of calls within a test matters.
 */
#include "trace_processor/importers/clock_tracker.h"

#include <gtest/gtest.h>

#include "trace_processor/importers/packet_tokenizer.h"
#include "trace_processor/tests/proto_encode.h"

namespace trace_processor {
namespace {

// Clock 64 of sequence 5: the sequence fills the upper 32 bits and the clock id the lower ones,
// the same form the import test below builds for clock 100 of sequence 7.
constexpr uint64_t kSequenceClock = (uint64_t{5} << 32) | 64;

// The struct takes unit and flag before the timestamp, whereas here the timestamp comes second so
// that the usual unit of 1 and the unset flag can be left out.
ClockReading Reading(uint64_t id, int64_t ts, uint64_t unit = 1, bool incremental = false) {
  return {id, unit, incremental, ts};
}

TEST(ClockSyncTrackerTest, SnapshotChecks) {
  struct Case {
    const char* name;
    std::vector<std::vector<ClockReading>> snapshots;  // all but the last succeed
    bool last_ok;
  };
  const Case cases[] = {
      {"empty snapshot", {{}}, true},
      {"duplicate clock", {{Reading(1, 5), Reading(1, 6)}}, false},
      {"changed unit", {{Reading(1, 5, 1000), Reading(6, 5)}, {Reading(1, 6, 1), Reading(6, 6)}}, false},
      {"changed incremental flag", {{Reading(kSequenceClock, 5)}, {Reading(kSequenceClock, 6, 1, true)}}, false},
      {"incremental clock 6", {{Reading(6, 5, 1, true)}}, false},
      {"incremental sequence clock", {{Reading(kSequenceClock, 5, 1, true), Reading(6, 5)}}, true},
      {"trace clock goes back", {{Reading(1, 5), Reading(6, 100)}, {Reading(1, 6), Reading(6, 99)}}, false},
  };
  // A new tracker per case restarts the snapshot ids at 0 and the failure count at 0.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TraceStats stats;
    ClockSyncTracker tracker(&stats);
    for (size_t i = 0; i + 1 < test.snapshots.size(); ++i)
      ASSERT_TRUE(tracker.AddClockSnapshot(test.snapshots[i]).ok());
    const ClockResult last = tracker.AddClockSnapshot(test.snapshots.back());
    EXPECT_EQ(last.ok(), test.last_ok) << last.status.message;
    // The earlier snapshots are asserted to succeed, so a count of 1 can come from the last one
    // alone.
    EXPECT_EQ(stats.clock_sync_failures, test.last_ok ? 0u : 1u);
    // Ids count from 0: the last of two snapshots gets 1, and the empty one added below then gets
    // 2.
    if (last.ok()) {
      EXPECT_EQ(last.value, static_cast<int64_t>(test.snapshots.size() - 1));
    }
    // The id is used up either way.
    EXPECT_EQ(tracker.AddClockSnapshot({}).value, static_cast<int64_t>(test.snapshots.size()));
  }
}

// Clock 1 falls from 100 to 50 and loses its edge to clock 2, while clock 2 rises from 100 to 200
// and keeps its edge to clock 1. The snapshot itself is still accepted, unlike one in which the
// trace clock goes back.
TEST(ClockSyncTrackerTest, NonMonotonicClockLosesOnlyItsOutgoingEdges) {
  TraceStats stats;
  ClockSyncTracker tracker(&stats);
  ASSERT_TRUE(tracker.AddClockSnapshot({Reading(1, 100), Reading(2, 100)}).ok());
  // The timestamps are 0 here and 100 in the snapshot, yet the hashes must agree: it depends on
  // which clocks are listed, not on what they read.
  const uint32_t hash = ClockSyncTracker::SnapshotHash({Reading(1, 0), Reading(2, 0)});
  using Edge = ClockSyncTracker::Edge;
  EXPECT_EQ(tracker.graph(), (std::set<Edge>{{1, 2, hash}, {2, 1, hash}}));
  ASSERT_TRUE(tracker.AddClockSnapshot({Reading(1, 50), Reading(2, 200)}).ok());
  EXPECT_EQ(tracker.non_monotonic_clocks(), std::set<uint64_t>{1});
  EXPECT_EQ(tracker.graph(), (std::set<Edge>{{2, 1, hash}}));
  // The same clocks in another order give a second hash and so a second set of edges. Clock 1
  // rises from 50 to 60 here but stays non-monotonic, so just the edge from 2 to 1 is added.
  ASSERT_TRUE(tracker.AddClockSnapshot({Reading(2, 300), Reading(1, 60)}).ok());
  const uint32_t reversed = ClockSyncTracker::SnapshotHash({Reading(2, 0), Reading(1, 0)});
  EXPECT_NE(hash, reversed);
  EXPECT_EQ(tracker.graph(), (std::set<Edge>{{2, 1, hash}, {2, 1, reversed}}));
}

TEST(ClockSyncTrackerTest, ConversionPicksTheSnapshotAtOrBeforeTheValue) {
  TraceStats stats;
  ClockSyncTracker tracker(&stats);
  ASSERT_TRUE(tracker.AddClockSnapshot({Reading(1, 100), Reading(6, 1000)}).ok());
  ASSERT_TRUE(tracker.AddClockSnapshot({Reading(1, 200), Reading(6, 3000)}).ok());
  // Clock 1 reads 100 after 200 above, yet it still converts to clock 6 in the cases below; this
  // snapshot pairs it with another clock.
  ASSERT_TRUE(tracker.AddClockSnapshot({Reading(7, 10, 1000), Reading(1, 100)}).ok());
  const struct {
    uint64_t clock;
    int64_t value;
    int64_t expected;
  } cases[] = {
      {1, 150, 1050}, {1, 200, 3000}, {1, 250, 3050}, {1, 50, 950},  // before all: the first
      {6, 42, 42},    {7, 11, 3900},                                 // two edges: 7 -> 1 -> 6
  };
  // A value keeps its distance from the chosen reading: 150 is 50 past 100, giving 1000 + 50. For
  // clock 7 with unit 1000, 11 is one tick past 10, so clock 1 is at 100 + 1000 = 1100; the
  // reading at 200 is the latest before that, giving 3000 + 900 = 3900.
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(test.clock) + " " + std::to_string(test.value));
    const ClockResult result = tracker.ToTraceTime(test.clock, test.value);
    ASSERT_TRUE(result.ok()) << result.status.message;
    EXPECT_EQ(result.value, test.expected);
  }
  // No snapshot names clock 9. The failure goes to the conversion counter and leaves the snapshot
  // counter alone.
  EXPECT_FALSE(tracker.ToTraceTime(9, 1).ok());
  EXPECT_EQ(stats.clock_conversion_failures, 1u);
  EXPECT_EQ(stats.clock_sync_failures, 0u);
  // A new trace clock: clock 6 now converts through clock 1.
  tracker.SetTraceClock(1);
  // The first case backwards: 1050 is 50 past 1000, so clock 1 is at 100 + 50.
  EXPECT_EQ(tracker.ToTraceTime(6, 1050).value, 150);
}

// The conversion that answers null on failure gives what the full one gives, before any snapshot
// (only the trace clock converts) and after one, and counts the same failures.
TEST(ClockSyncTrackerTest, TryToTraceTimeAnswersAsToTraceTime) {
  for (const bool snapshot : {false, true}) {
    SCOPED_TRACE(snapshot ? "after a snapshot" : "before any snapshot");
    TraceStats tried_stats, full_stats;
    // Two trackers with separate counters, so that the failures of one conversion can't show up in
    // the count of the other.
    ClockSyncTracker tried(&tried_stats), full(&full_stats);
    if (snapshot) {
      ASSERT_TRUE(tried.AddClockSnapshot({Reading(1, 100), Reading(6, 1000)}).ok());
      ASSERT_TRUE(full.AddClockSnapshot({Reading(1, 100), Reading(6, 1000)}).ok());
    }
    for (const uint64_t clock : {uint64_t{1}, uint64_t{3}, kDefaultTraceClock, kSequenceClock}) {
      SCOPED_TRACE(clock);
      const std::optional<int64_t> answer = tried.TryToTraceTime(clock, 150);
      const ClockResult result = full.ToTraceTime(clock, 150);
      ASSERT_EQ(answer.has_value(), result.ok());
      if (answer) {
        EXPECT_EQ(*answer, result.value);
      }
    }
    EXPECT_EQ(tried_stats.clock_conversion_failures, full_stats.clock_conversion_failures);
    // Before a snapshot clocks 1, 3 and the sequence clock fail; afterwards clock 1 has a path and
    // two failures remain.
    EXPECT_EQ(tried_stats.clock_conversion_failures, snapshot ? 2u : 3u);
  }
}

TEST(ClockSyncTrackerTest, IncrementalClockAddsDeltas) {
  TraceStats stats;
  ClockSyncTracker tracker(&stats);
  ASSERT_TRUE(tracker.AddClockSnapshot({Reading(kSequenceClock, 100, 10, true), Reading(6, 5000)}).ok());
  // Each conversion moves the clock on, so the order of these two calls matters: 1 tick of 10
  // gives 5000 + 10, and 2 more give 5010 + 20.
  EXPECT_EQ(tracker.ToTraceTime(kSequenceClock, 1).value, 5010);
  EXPECT_EQ(tracker.ToTraceTime(kSequenceClock, 2).value, 5030);
}

// Snapshots read from packets: widened ids, units, rows of the clock-snapshot table.
TEST(ClockSnapshotImportTest, RowsOfASnapshot) {
  ImporterContext context;
  PacketReader reader(&context);
  bool ok = false;
  // The clocks become rows in the order written here: row 0 is clock 100, row 1 clock 70, row 2
  // clock 6 and row 3 clock 3.
  const std::string snapshot = testing::EncodeProto(
      "ClockSnapshot",
      "clocks { clock_id: 100 timestamp: 40 unit_multiplier_ns: 0 }"
      "clocks { clock_id: 70 timestamp: 7 is_incremental: true unit_multiplier_ns: 10 }"
      "clocks { clock_id: 6 timestamp: 1000 }"
      "clocks { clock_id: 3 timestamp: 500 unit_multiplier_ns: 2 } trace_clock: 0",
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(ParseClockSnapshot(&reader, PacketBlob::CopyOf(snapshot), 7).ok);
  // The packet's trace_clock of 0 leaves the default in place.
  EXPECT_EQ(context.clock_tracker.trace_clock(), kDefaultTraceClock);
  const ClockSnapshotTable& rows = context.storage.clock_snapshot_table;
  ASSERT_EQ(rows.row_count(), 4u);
  const uint64_t widened100 = (uint64_t{7} << 32) | 100;
  EXPECT_EQ(rows.clock_store().Get(0), static_cast<int64_t>(widened100));
  // The multiplier of 0 in the packet is taken as 1.
  EXPECT_EQ(context.clock_tracker.domain(widened100)->unit_multiplier, 1u);
  // Clock 100 read 40 at the moment clock 6 read 1000, so its row carries 1000 as the trace time.
  EXPECT_EQ(rows.timestamp_store().Get(0), 1000);
  // The incremental clock converts 0 but keeps its reading in the row.
  EXPECT_EQ(rows.clock_value_store().Get(1), 7);
  EXPECT_EQ(rows.timestamp_store().Get(1), 1000);
  EXPECT_EQ(context.strings.Get(rows.clock_name_store().Get(2)), "BOOTTIME");
  EXPECT_EQ(rows.clock_name_store().Get(0), kNullStringId);
  EXPECT_EQ(rows.clock_value_store().Get(3), 500);
  EXPECT_EQ(rows.snapshot_store().Get(3), 0u);

  // A sequence clock without a sequence refuses the packet and adds nothing.
  EXPECT_FALSE(ParseClockSnapshot(&reader, PacketBlob::CopyOf(snapshot), 0).ok);
  EXPECT_EQ(rows.row_count(), 4u);
  // A refused snapshot (clock 3 changed its unit) is logged and writes no rows.
  const std::string changed = testing::EncodeProto("ClockSnapshot", "clocks { clock_id: 3 timestamp: 5 }", &ok);
  EXPECT_TRUE(ParseClockSnapshot(&reader, PacketBlob::CopyOf(changed), 7).ok);
  EXPECT_EQ(rows.row_count(), 4u);
  EXPECT_EQ(context.stats.clock_sync_failures, 1u);
  // No clocks: a snapshot all the same; a new trace clock.
  const std::string empty = testing::EncodeProto("ClockSnapshot", "trace_clock: 3", &ok);
  EXPECT_TRUE(ParseClockSnapshot(&reader, PacketBlob::CopyOf(empty), 7).ok);
  EXPECT_EQ(context.clock_tracker.trace_clock(), 3u);
  // Ids 0, 1 and 2 went to the first, the refused and the empty snapshot. The packet without a
  // sequence used none, so the next id is 3.
  EXPECT_EQ(context.clock_tracker.AddClockSnapshot({}).value, 3);
}

}  // namespace
}  // namespace trace_processor
