/*
 * Snapshots fill a time series for each clock and a graph whose edges join clocks read together. A
 * conversion scales the value to nanoseconds, finds a path to the trace clock and, at each step,
 * carries the offset from a chosen snapshot over to the next clock. Paths are cached and point
 * into the recorded series, so a new snapshot or another trace clock drops them. Calls are
 * order-dependent for incremental clocks, because each conversion moves the clock's last timestamp
 * on.
 */
#include "trace_processor/importers/clock_tracker.h"

#include <algorithm>
#include <deque>

namespace trace_processor {

using tracing::MakeErrorStatus;

namespace {

// Clock arithmetic wraps, as the readings of a broken trace may be anything.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

}  // namespace

// Only the ids count, so snapshots of the same clocks in the same order share a series, while
// another order gives another hash. 32-bit arithmetic is enough, since the low half of a product
// depends only on the low halves of its factors.
uint32_t ClockSyncTracker::SnapshotHash(const std::vector<ClockReading>& readings) {
  uint32_t hash = 0x84222325u;
  for (const ClockReading& reading : readings) {
    for (int i = 0; i < 8; ++i) {
      hash ^= static_cast<uint8_t>(reading.clock_id >> (8 * i));
      hash *= 0x1b3u;
    }
  }
  return hash;
}

// Counts a snapshot failure; failed conversions have their own counter in Convert.
ClockResult ClockSyncTracker::Fail(std::string message) {
  ++stats_->clock_sync_failures;
  return {MakeErrorStatus(std::move(message)), 0};
}

ClockResult ClockSyncTracker::AddClockSnapshot(const std::vector<ClockReading>& readings) {
  const uint32_t snapshot_id = next_snapshot_id_++;
  // Cached paths may no longer be the shortest, and cached failures may now have a path.
  path_cache_.clear();
  const uint32_t hash = SnapshotHash(readings);
  for (const ClockReading& reading : readings) {
    DomainState& domain = domains_[reading.clock_id];
    // The first reading fixes the clock's unit and incremental flag, and later ones must match,
    // because series already stored in nanoseconds were scaled with them.
    if (domain.unit_multiplier != 0) {
      if (domain.unit_multiplier != reading.unit_multiplier || domain.is_incremental != reading.is_incremental) {
        return Fail("clock " + std::to_string(reading.clock_id) + " changed its properties: unit " +
                    std::to_string(reading.unit_multiplier) + ", incremental " +
                    std::to_string(reading.is_incremental) + " after unit " +
                    std::to_string(domain.unit_multiplier) + ", incremental " +
                    std::to_string(domain.is_incremental));
      }
    } else {
      if (reading.is_incremental && static_cast<int64_t>(reading.clock_id) <= static_cast<int64_t>(kMaxGlobalClockId))
        return Fail("clock " + std::to_string(reading.clock_id) + " is incremental but not sequence-scoped");
      domain.unit_multiplier = reading.unit_multiplier;
      domain.is_incremental = reading.is_incremental;
    }
    // Multiplied as unsigned, so an overflow wraps instead of being undefined: 5 ticks of 1000 ns
    // give 5000.
    const int64_t ns = static_cast<int64_t>(reading.unit_multiplier * static_cast<uint64_t>(reading.timestamp));
    // The next delta of an incremental clock counts from this reading.
    domain.last_timestamp_ns = ns;
    SnapshotSeries& series = domain.snapshots[hash];
    // The id at the back can only be this snapshot's if the clock was already read in it. Refusing
    // the repeat keeps one entry per snapshot, in ascending id order, for the binary search in
    // Convert.
    if (!series.snapshot_ids.empty() && series.snapshot_ids.back() == snapshot_id)
      return Fail("clock " + std::to_string(reading.clock_id) + " occurs twice in snapshot " + std::to_string(snapshot_id));
    // Compared only within the series of the same hash; an equal reading is accepted.
    if (!series.timestamps_ns.empty() && ns < series.timestamps_ns.back()) {
      if (reading.clock_id == trace_clock_) {
        return Fail("the trace clock " + std::to_string(reading.clock_id) + " went back in snapshot " +
                    std::to_string(snapshot_id));
      }
      // Convert searches the source series by value, which needs sorted timestamps, so this clock
      // loses its outgoing edges and gets no new ones. Edges into it stay, because the target side
      // is searched by snapshot id.
      non_monotonic_.insert(reading.clock_id);
      // Edges sort by source first, so the zeros find the clock's first edge and the rest follow
      // it directly.
      for (auto edge = graph_.lower_bound({reading.clock_id, 0, 0});
           edge != graph_.end() && std::get<0>(*edge) == reading.clock_id;)
        edge = graph_.erase(edge);
    }
    series.snapshot_ids.push_back(snapshot_id);
    series.timestamps_ns.push_back(ns);
  }
  // Each pair gives an edge both ways, so three monotonic clocks give six. The set absorbs edges
  // known from earlier snapshots.
  for (size_t i = 0; i < readings.size(); ++i) {
    for (size_t j = i + 1; j < readings.size(); ++j) {
      const uint64_t a = readings[i].clock_id;
      const uint64_t b = readings[j].clock_id;
      if (!non_monotonic_.count(a))
        graph_.insert({a, b, hash});
      if (!non_monotonic_.count(b))
        graph_.insert({b, a, hash});
    }
  }
  return {TraceStatus::Ok(), snapshot_id};
}

// Looks only at the readings passed in, so it works whether or not they were recorded; null when
// the trace clock is not among them.
std::optional<int64_t> ClockSyncTracker::TraceTimeOfReadings(const std::vector<ClockReading>& readings) const {
  for (const ClockReading& reading : readings) {
    if (reading.clock_id == trace_clock_ && !reading.is_incremental)
      return static_cast<int64_t>(reading.unit_multiplier * static_cast<uint64_t>(reading.timestamp));
  }
  return std::nullopt;
}

// The source must not be the trace clock itself, which Convert handles before calling. An empty
// path is cached too, so an unreachable clock is searched for only once until the cache is
// cleared.
const std::vector<ClockSyncTracker::PathStep>& ClockSyncTracker::PathToTraceClock(uint64_t source) {
  auto cached = path_cache_.find(source);
  if (cached != path_cache_.end())
    return cached->second;
  // Breadth-first from the source; `via` holds the edge each clock was reached through.
  std::unordered_map<uint64_t, Edge> via;
  std::deque<uint64_t> queue{source};
  via.emplace(source, Edge{source, source, 0});
  bool found = false;
  while (!queue.empty() && !found) {
    const uint64_t clock = queue.front();
    queue.pop_front();
    for (auto edge = graph_.lower_bound({clock, 0, 0}); edge != graph_.end() && std::get<0>(*edge) == clock; ++edge) {
      const uint64_t target = std::get<1>(*edge);
      // The first edge to reach a clock wins, which keeps the path shortest and stops cycles.
      // Among edges joining the same two clocks that is the one with the lowest hash, as the set
      // is ordered.
      if (!via.emplace(target, *edge).second)
        continue;
      if (target == trace_clock_) {
        found = true;
        break;
      }
      queue.push_back(target);
    }
  }
  std::vector<PathStep> path;
  if (found) {
    // Follows the edges back from the trace clock, so the steps come out last first and are
    // reversed below.
    for (uint64_t clock = trace_clock_; clock != source; clock = std::get<0>(via[clock])) {
      const auto [from, to, hash] = via[clock];
      // Both series exist, since an edge is added only after its snapshot's readings are stored.
      // Map nodes do not move on insertion, so the pointers hold.
      path.push_back({to, &domains_[from].snapshots[hash], &domains_[to].snapshots[hash]});
    }
    std::reverse(path.begin(), path.end());
  }
  return path_cache_.emplace(source, std::move(path)).first->second;
}

ClockSyncTracker::ConversionFailure ClockSyncTracker::Convert(uint64_t clock_id, int64_t value, int64_t* out) {
  auto fail = [this](ConversionFailure::Kind kind, uint64_t first, uint64_t second) {
    ++stats_->clock_conversion_failures;
    return ConversionFailure{kind, first, second};
  };
  auto source = domains_.empty() ? domains_.end() : domains_.find(clock_id);
  if (source == domains_.end()) {
    // Without a snapshot the trace clock has no known unit, so its value is taken as nanoseconds
    // already.
    if (clock_id != trace_clock_)
      return fail(ConversionFailure::kNoSnapshot, clock_id, 0);
    *out = value;
    return {};
  }
  DomainState& domain = source->second;
  int64_t ns = static_cast<int64_t>(domain.unit_multiplier * static_cast<uint64_t>(value));
  // The sum is stored before the path is looked up, so a delta counts even if the conversion then
  // fails. Each delta must be converted once and in order: with 5000 stored and a unit of 1000, a
  // delta of 3 gives 8000.
  if (domain.is_incremental) {
    ns = WrapAdd(ns, domain.last_timestamp_ns);
    domain.last_timestamp_ns = ns;
  }
  if (clock_id == trace_clock_) {
    *out = ns;
    return {};
  }
  const std::vector<PathStep>& path = PathToTraceClock(clock_id);
  if (path.empty())
    return fail(ConversionFailure::kNoPath, clock_id, trace_clock_);
  for (const PathStep& step : path) {
    const SnapshotSeries& from_series = *step.from;
    const SnapshotSeries& to_series = *step.to;
    // The snapshot with the largest source value not above `ns`, else the first.
    const std::vector<int64_t>& values = from_series.timestamps_ns;
    // With values 100, 200 and 300, 250 picks index 1 (200). 50 lies before them all and picks
    // index 0, giving a negative offset.
    auto after = std::upper_bound(values.begin(), values.end(), ns);
    const size_t index = after == values.begin() ? 0 : static_cast<size_t>(after - values.begin()) - 1;
    const uint32_t snapshot_id = from_series.snapshot_ids[index];
    // Matched by id, not by index: a snapshot that failed part-way is in the series of the clocks
    // read before the failure but not in the others.
    auto target = std::lower_bound(to_series.snapshot_ids.begin(), to_series.snapshot_ids.end(), snapshot_id);
    if (target == to_series.snapshot_ids.end() || *target != snapshot_id)
      return fail(ConversionFailure::kSnapshotLacksClock, snapshot_id, step.target);
    // Continuing with 250 against 200, a target reading of 1200 gives 1250, which is the source
    // value of the next step.
    ns = WrapAdd(WrapSub(ns, values[index]),
                 to_series.timestamps_ns[static_cast<size_t>(target - to_series.snapshot_ids.begin())]);
  }
  *out = ns;
  return {};
}

// Only words the failure; Convert has already counted it, so the statuses are made directly and
// not through Fail.
ClockResult ClockSyncTracker::ToTraceTime(uint64_t clock_id, int64_t value) {
  int64_t ns = 0;
  const ConversionFailure failure = Convert(clock_id, value, &ns);
  switch (failure.kind) {
    case ConversionFailure::kNone:
      return {TraceStatus::Ok(), ns};
    case ConversionFailure::kNoSnapshot:
      return {MakeErrorStatus("clock " + std::to_string(failure.first) + " has no snapshot"), 0};
    case ConversionFailure::kNoPath:
      return {MakeErrorStatus("no path from clock " + std::to_string(failure.first) + " to the trace clock " +
                              std::to_string(failure.second)),
              0};
    case ConversionFailure::kSnapshotLacksClock:
      return {MakeErrorStatus("snapshot " + std::to_string(failure.first) + " lacks clock " +
                              std::to_string(failure.second)),
              0};
  }
  return {TraceStatus::Ok(), ns};
}

// Shares Convert, and so its counting and its effect on incremental clocks, but builds no message
// strings.
std::optional<int64_t> ClockSyncTracker::TryToTraceTimeThroughSnapshots(uint64_t clock_id, int64_t value) {
  int64_t ns = 0;
  if (Convert(clock_id, value, &ns).kind != ConversionFailure::kNone)
    return std::nullopt;
  return ns;
}

}  // namespace trace_processor
