// Clock domains of a trace. Clock snapshots (readings of several clocks taken at one instant) are
// recorded per clock and per set of clocks; every pair of clocks read together is an edge of the
// clock graph, and a timestamp is converted to the trace's own clock along the shortest path.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_CLOCK_TRACKER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_CLOCK_TRACKER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "trace_processor/importers/trace_stats.h"
#include "tracing/base/status.h"

namespace trace_processor {

using tracing::TraceStatus;

// The clock the trace is expressed in unless a snapshot names another.
inline constexpr uint64_t kDefaultTraceClock = 6;
// Ids above this are sequence-scoped: the sequence id in the high 32 bits.
inline constexpr uint64_t kMaxGlobalClockId = 0xffffffffu;
// Clock numbers a packet may use for clocks of its own sequence.
inline constexpr uint32_t kFirstSequenceClock = 64;
inline constexpr uint32_t kLastSequenceClock = 127;

struct ClockReading {
  uint64_t clock_id = 0;
  uint64_t unit_multiplier = 1;  // nanoseconds per tick, never 0
  bool is_incremental = false;
  int64_t timestamp = 0;  // in ticks
};

// A status, and on success a value.
struct ClockResult {
  TraceStatus status;
  int64_t value = 0;
  bool ok() const { return status.ok; }
};

class ClockSyncTracker {
 public:
  struct SnapshotSeries {
    std::vector<uint32_t> snapshot_ids;
    std::vector<int64_t> timestamps_ns;
  };
  struct DomainState {
    uint64_t unit_multiplier = 0;  // 0 until the clock is seen
    bool is_incremental = false;
    int64_t last_timestamp_ns = 0;
    std::unordered_map<uint32_t, SnapshotSeries> snapshots;  // by snapshot hash
  };
  using Edge = std::tuple<uint64_t, uint64_t, uint32_t>;  // source, target, snapshot hash

  explicit ClockSyncTracker(TraceStats* stats) : stats_(stats) {}

  // Records a snapshot; `value` is its id on success. The id is used up even on failure.
  ClockResult AddClockSnapshot(const std::vector<ClockReading>& readings);
  // `value` in `clock_id` (ticks; a delta for an incremental clock) in trace-clock nanoseconds.
  ClockResult ToTraceTime(uint64_t clock_id, int64_t value);
  // The same conversion, counted the same way, for a caller that keeps `value` when it fails and
  // so needs no message: null on failure.
  std::optional<int64_t> TryToTraceTime(uint64_t clock_id, int64_t value) {
    // Before any snapshot only the trace clock converts (to itself); no lookup needed.
    if (domains_.empty()) {
      if (clock_id == trace_clock_)
        return value;
      ++stats_->clock_conversion_failures;
      return std::nullopt;
    }
    return TryToTraceTimeThroughSnapshots(clock_id, value);
  }
  // The trace-clock time of a snapshot's readings: the trace clock's own reading, when it has one.
  std::optional<int64_t> TraceTimeOfReadings(const std::vector<ClockReading>& readings) const;

  void SetTraceClock(uint64_t clock_id) {
    trace_clock_ = clock_id;
    path_cache_.clear();
  }
  uint64_t trace_clock() const { return trace_clock_; }
  const std::set<Edge>& graph() const { return graph_; }
  const std::set<uint64_t>& non_monotonic_clocks() const { return non_monotonic_; }
  const DomainState* domain(uint64_t clock_id) const {
    auto it = domains_.find(clock_id);
    return it == domains_.end() ? nullptr : &it->second;
  }

  // The low 32 bits of FNV-1a 64 over the clock ids (8 little-endian bytes each), in order.
  static uint32_t SnapshotHash(const std::vector<ClockReading>& readings);

 private:
  ClockResult Fail(std::string message);
  // Why a conversion failed, with the numbers its message names.
  struct ConversionFailure {
    enum Kind { kNone, kNoSnapshot, kNoPath, kSnapshotLacksClock } kind = kNone;
    uint64_t first = 0;
    uint64_t second = 0;
  };
  // Converts into `*out`; a failure is counted here and described by the result.
  ConversionFailure Convert(uint64_t clock_id, int64_t value, int64_t* out);
  std::optional<int64_t> TryToTraceTimeThroughSnapshots(uint64_t clock_id, int64_t value);
  // One edge of a path with the series it converts through (stable until the next snapshot).
  struct PathStep {
    uint64_t target;
    const SnapshotSeries* from;
    const SnapshotSeries* to;
  };
  // The steps from `source` to the trace clock, fewest first; empty when there is no path.
  const std::vector<PathStep>& PathToTraceClock(uint64_t source);

  TraceStats* stats_;
  uint64_t trace_clock_ = kDefaultTraceClock;
  uint32_t next_snapshot_id_ = 0;
  std::unordered_map<uint64_t, DomainState> domains_;
  std::set<Edge> graph_;
  std::set<uint64_t> non_monotonic_;
  // Paths found since the last snapshot, by source clock.
  std::unordered_map<uint64_t, std::vector<PathStep>> path_cache_;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_CLOCK_TRACKER_H_
