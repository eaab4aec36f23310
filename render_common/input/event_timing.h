// Event timing records: one input event followed through the system as one time per numbered step,
// merged between the pieces that handle the event and reported in batches as latency histograms
// with per-stream jank statistics and per-source metrics entries.
//
//   EventTimingRecord record(kSourceTypeWheel);
//   AddTimestampAt(&record, kStepBegin, now);            // begins the record
//   ...
//   AddTimestampAt(&record, kStepTerminate, later);      // terminates it
//   ReportTimingBatch(&reporter, std::move(batch), /*stream=*/true);
//
// Timestamps come from peers too, so nothing here ends the process: a record begun or terminated
// twice is marked dropped (with a log line) and never reported, and a batch goes on past it.
#ifndef BRONTILE_RENDER_COMMON_INPUT_EVENT_TIMING_H_
#define BRONTILE_RENDER_COMMON_INPUT_EVENT_TIMING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace render_common {

// A step number of a record.
using TimestampKind = int32_t;

inline constexpr TimestampKind kStepBegin = 0;         // adding it begins the record
inline constexpr TimestampKind kStepStreamFrame = 1;   // a frame continuing a stream
inline constexpr TimestampKind kStepStreamStart = 2;   // the first frame of a stream
inline constexpr TimestampKind kStepReceived = 3;      // the start of a single event
inline constexpr TimestampKind kStepQueued = 4;
inline constexpr TimestampKind kStepIntermediateA = 6;
inline constexpr TimestampKind kStepIntermediateB = 7;
inline constexpr TimestampKind kStepFramePresented = 10;  // the end of every measurement
inline constexpr TimestampKind kStepTerminate = 11;       // adding it terminates the record

// Source types 1 to 7 are reportable; 0 is unset.
inline constexpr int32_t kSourceTypeTouch = 1;
inline constexpr int32_t kSourceTypeMouse = 3;
inline constexpr int32_t kSourceTypeWheel = 4;
inline constexpr int32_t kSourceTypeKey = 5;
inline constexpr int32_t kSourceTypeTimed = 6;
inline constexpr int32_t kSourceTypePen = 7;

struct EventTimingRecord {
  EventTimingRecord() = default;
  explicit EventTimingRecord(int32_t type) : source_type(type) {}

  // The time of `step`, when the record has it.
  std::optional<int64_t> TimeOf(TimestampKind step) const;

  std::vector<std::pair<TimestampKind, int64_t>> timestamps;  // ascending step, one time per step
  int64_t trace_id = -1;
  uint64_t source_id = 0;
  bool suppressed = false;
  bool began = false;
  bool terminated = false;
  // Set when the record was begun or terminated twice: it is never reported.
  bool dropped = false;
  int32_t source_type = 0;
  uint64_t extra_values[2] = {0, 0};
};

// Adds (or overwrites) the time of `step`; `trace_name` names the record's slice when the step
// begins it. Times are microseconds of the monotonic clock.
void AddTimestamp(EventTimingRecord* record, TimestampKind step, int64_t time, std::string_view trace_name);
void AddTimestampAt(EventTimingRecord* record, TimestampKind step, int64_t time);
void AddTimestampNow(EventTimingRecord* record, TimestampKind step);

// Takes other's ids where the record has none, the steps the record lacks, and other's suppressed
// flag, extra values and terminated flag.
void MergeTimestampsFrom(EventTimingRecord* record, const EventTimingRecord& other);

// One trace marker per record with a trace id.
void TraceRecordSteps(const std::vector<EventTimingRecord>& records, int32_t step);

struct JankStatistics {
  int32_t frame_count = 0;
  int32_t janky_count = 0;
  bool previous_janky = false;
  int64_t previous_delta = 0;
  int64_t total_delta = 0;
  int64_t janky_total = 0;
};

// One per reporting thread; keeps the jank statistics of the current stream.
struct TimingReporter {
  JankStatistics jank;
};

// Sorts the batch by trace id and reports every terminated record; consumes the batch.
void ReportTimingBatch(TimingReporter* reporter, std::vector<EventTimingRecord> batch, bool stream);
void RecordTimingHistograms(TimingReporter* reporter, int64_t end10, int64_t end11, const EventTimingRecord& record,
                            bool stream);
void UpdateJankStatistics(JankStatistics* statistics, int64_t start, int64_t end, bool first_of_stream);

// A per-source metrics entry: its name, the source and its metrics in order.
struct SourceMetricsEntry {
  std::string name;
  uint64_t source_id = 0;
  std::vector<std::pair<std::string, int64_t>> metrics;
};

class SourceMetricsRecorder {
 public:
  virtual ~SourceMetricsRecorder() = default;
  virtual void Record(SourceMetricsEntry entry) = 0;
};

// The process's recorder (null: entries are not built). Not owned.
void SetSourceMetricsRecorder(SourceMetricsRecorder* recorder);
void RecordSourceMetricsEntry(int entry_code, int64_t start, int64_t end, int64_t intermediate,
                              bool intermediate_was_step6, uint64_t source_id);

// The histogram names a record of `source_type` reports to, for its start step (1 or 2).
std::string TimingHistogramName(TimestampKind start_step, int32_t source_type, bool stream_suffix, bool stream);
std::string AllRecordsHistogramName(TimestampKind start_step);

// Histogram and entry names.
inline constexpr char kKeyTypedHistogram[] = "Event.Latency.Key.Duration";
inline constexpr char kTimedTypeHistogram[] = "Event.Latency.Timed.Duration";
inline constexpr char kJankTotalHistogram[] = "Event.Jank.Stream.TotalDuration";
inline constexpr char kJankyTotalHistogram[] = "Event.Jank.Stream.JankyDuration";
inline constexpr char kJankFrameCountHistogram[] = "Event.Jank.Stream.FrameCount";
inline constexpr char kJankyFrameCountHistogram[] = "Event.Jank.Stream.JankyFrameCount";
inline constexpr char kJankyPercentageHistogram[] = "Event.Jank.Stream.JankyPercentage";
inline constexpr char kFrameJankyHistogram[] = "Event.Jank.FrameIsJanky";
inline constexpr char kFrameJankyWeightedHistogram[] = "Event.Jank.FrameIsJanky.PerMillisecond";

// Saturating difference a - b.
int64_t SaturatingDifference(int64_t a, int64_t b);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_INPUT_EVENT_TIMING_H_
