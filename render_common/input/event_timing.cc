#include "render_common/input/event_timing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/time/time.h"
#include "tracing/client/trace_event.h"

namespace render_common {

namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

constexpr char kRecordCategory[] = "brontile.input.timing";
constexpr char kStepCategory[] = "brontile.input.steps";

// Upper bounds of the histograms; a larger sample lands in the last bucket.
constexpr int64_t kLatencyMaxUs = 5'000'000;
constexpr int64_t kSingleEventMaxUs = 1'000'000;
constexpr int64_t kJankDurationMaxUs = 180'000'000;
constexpr int64_t kJankCountMax = 10'000;
constexpr int64_t kJankPercentMax = 101;

// Jank: deltas in milliseconds; a frame is janky when its delta exceeds its neighbour's by more
// than the two margins.
constexpr double kJankUnitDivisor = 1000.0;
constexpr double kJankFactor = 1.0;
constexpr double kJankFrameMargin = 8.0;
constexpr double kJankTolerance = 0.5;
constexpr double kJankPercentFactor = 100.0;

// Trace codes of the steps 0 to 11, written in the closing event of a record.
constexpr std::array<int32_t, 12> kStepTraceCodes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

std::atomic<SourceMetricsRecorder*> g_recorder{nullptr};

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax64 : kMin64;
  return out;
}

// A sample of a bucketed histogram: negatives count as 0, values past the range as its maximum
// (durations of 2^31 µs and more included).
void RecordBounded(std::string_view name, int64_t value, int64_t max) {
  base::RecordHistogramSample(name, std::clamp<int64_t>(value, 0, max));
}

double ScaledDelta(int64_t delta) {
  if (delta == kMax64) return std::numeric_limits<double>::infinity();
  if (delta == kMin64) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(delta) / kJankUnitDivisor * kJankFactor;
}

void RecordJankTest(bool janky, int64_t delta) {
  base::RecordHistogramBoolean(kFrameJankyHistogram, janky);
  // One sample per millisecond, bounded by the longest stream the statistics report: a peer's
  // saturated delta would otherwise add samples for ever.
  const int64_t ms = std::min<int64_t>(delta / 1000, kJankDurationMaxUs / 1000);
  for (int64_t i = 0; i < ms; ++i) base::RecordHistogramBoolean(kFrameJankyWeightedHistogram, janky);
}

// The class of a source type; a type without one is reported (when `report`) and counted as class 2.
int SourceClass(int32_t type, bool report) {
  switch (type) {
    case kSourceTypeTouch:
      return 0;
    case kSourceTypeMouse:
    case kSourceTypeWheel:
      return 1;
    case kSourceTypePen:
      return 2;
    default:
      if (report) LOG(ERROR) << "event timing: source type " << type << " has no class; counted as class 2";
      return 2;
  }
}

std::string StepList(const EventTimingRecord& record) {
  std::string out;
  for (const auto& [step, time] : record.timestamps) {
    const int32_t code = step >= 0 && step < 12 ? kStepTraceCodes[step] : 0;
    if (!out.empty()) out += ',';
    out += std::to_string(code) + '@' + std::to_string(time);
  }
  return out;
}

}  // namespace

int64_t SaturatingDifference(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax64 : kMin64;
  return out;
}

std::optional<int64_t> EventTimingRecord::TimeOf(TimestampKind step) const {
  auto it = std::lower_bound(timestamps.begin(), timestamps.end(), step,
                             [](const auto& entry, TimestampKind s) { return entry.first < s; });
  if (it == timestamps.end() || it->first != step) return std::nullopt;
  return it->second;
}

void AddTimestamp(EventTimingRecord* record, TimestampKind step, int64_t time, std::string_view trace_name) {
  if (step == kStepBegin) {
    if (record->began) {
      LOG(WARNING) << "event timing: record " << record->trace_id << " begun twice; it is dropped";
      record->dropped = true;
      return;
    }
    record->began = true;
    // The slice's name is fixed where it is declared: the caller's name travels as an argument.
    TRACE_EVENT_BEGIN2(kRecordCategory, "EventTiming", "trace_id", record->trace_id, "name", trace_name);
    TRACE_EVENT_INSTANT1(kStepCategory, "EventTimingBegin", "trace_id", record->trace_id);
  }
  auto it = std::lower_bound(record->timestamps.begin(), record->timestamps.end(), step,
                             [](const auto& entry, TimestampKind s) { return entry.first < s; });
  if (it != record->timestamps.end() && it->first == step) {
    it->second = time;
  } else {
    record->timestamps.insert(it, {step, time});
  }
  if (step != kStepTerminate || !record->began) return;
  if (record->terminated) {
    LOG(WARNING) << "event timing: record " << record->trace_id << " terminated twice; it is dropped";
    record->dropped = true;
    return;
  }
  record->terminated = true;
  TRACE_EVENT_INSTANT1(kRecordCategory, "EventTimingSteps", "steps", StepList(*record));
  TRACE_EVENT_END0(kRecordCategory);
  TRACE_EVENT_INSTANT1(kStepCategory, "EventTimingEnd", "trace_id", record->trace_id);
}

void AddTimestampAt(EventTimingRecord* record, TimestampKind step, int64_t time) {
  AddTimestamp(record, step, time, {});
}

void AddTimestampNow(EventTimingRecord* record, TimestampKind step) {
  AddTimestampAt(record, step, base::TimeTicks::Now().ToInternalValue());
}

void MergeTimestampsFrom(EventTimingRecord* record, const EventTimingRecord& other) {
  if (record->trace_id == -1) record->trace_id = other.trace_id;
  if (record->source_id == 0) record->source_id = other.source_id;
  for (const auto& [step, time] : other.timestamps) {
    if (!record->TimeOf(step)) AddTimestampAt(record, step, time);
  }
  record->suppressed = other.suppressed;
  record->extra_values[0] = other.extra_values[0];
  record->extra_values[1] = other.extra_values[1];
  record->terminated = other.terminated;
}

void TraceRecordSteps(const std::vector<EventTimingRecord>& records, int32_t step) {
  for (const EventTimingRecord& record : records) {
    if (record.trace_id == -1) continue;
    TRACE_EVENT_INSTANT2(kStepCategory, "EventTimingStep", "trace_id", record.trace_id, "step", step);
  }
}

void ReportTimingBatch(TimingReporter* reporter, std::vector<EventTimingRecord> batch, bool stream) {
  std::sort(batch.begin(), batch.end(),
            [](const EventTimingRecord& a, const EventTimingRecord& b) { return a.trace_id < b.trace_id; });
  for (const EventTimingRecord& record : batch) {
    const std::optional<int64_t> end11 = record.TimeOf(kStepTerminate);
    if (!end11) continue;
    const std::optional<int64_t> end10 = record.TimeOf(kStepFramePresented);
    if (!end10) break;
    if (record.dropped) continue;
    if (record.TimeOf(kStepBegin) && record.source_type >= 1 && record.source_type <= 7) {
      RecordTimingHistograms(reporter, *end10, *end11, record, stream);
    }
  }
}

std::string AllRecordsHistogramName(TimestampKind start_step) {
  return start_step == kStepStreamStart ? "Event.Latency.StreamStart.All" : "Event.Latency.StreamFrame.All";
}

std::string TimingHistogramName(TimestampKind start_step, int32_t source_type, bool stream_suffix, bool stream) {
  static constexpr const char* kClassWords[] = {"Direct", "Pointer", "Other"};
  std::string name = "Event.Latency.";
  if (source_type == kSourceTypeWheel) {
    name += "Wheel";
  } else {
    name += start_step == kStepStreamStart ? "StreamStart" : "StreamFrame";
  }
  name += '.';
  name += kClassWords[SourceClass(source_type, false)];
  name += '.';
  name += !stream_suffix ? "ToPresent" : stream ? "ToPresent.InStream" : "ToPresent.Single";
  return name;
}

void RecordTimingHistograms(TimingReporter* reporter, int64_t end10, int64_t end11, const EventTimingRecord& record,
                            bool stream) {
  if (record.suppressed) return;
  TimestampKind start_step = kStepReceived;
  std::optional<int64_t> start = record.TimeOf(kStepStreamStart);
  if (start) {
    start_step = kStepStreamStart;
  } else if ((start = record.TimeOf(kStepStreamFrame))) {
    start_step = kStepStreamFrame;
  } else {
    start = record.TimeOf(kStepReceived);
  }
  if (!start) return;
  const int64_t duration = std::max<int64_t>(0, SaturatingDifference(end10, *start));
  if (start_step == kStepReceived) {
    if (record.source_type == kSourceTypeKey) RecordBounded(kKeyTypedHistogram, duration, kSingleEventMaxUs);
    if (record.source_type == kSourceTypeTimed) RecordBounded(kTimedTypeHistogram, duration, kSingleEventMaxUs);
    return;
  }
  UpdateJankStatistics(&reporter->jank, *start, end11, start_step == kStepStreamStart);
  // Once per record: the class its keyed histograms are named by.
  SourceClass(record.source_type, true);
  RecordBounded(AllRecordsHistogramName(start_step), duration, kLatencyMaxUs);
  RecordBounded(TimingHistogramName(start_step, record.source_type, false, stream), duration, kLatencyMaxUs);
  RecordBounded(TimingHistogramName(start_step, record.source_type, true, stream), duration, kLatencyMaxUs);

  if (record.source_type != kSourceTypeMouse && record.source_type != kSourceTypeTouch) return;
  std::optional<int64_t> intermediate = record.TimeOf(kStepIntermediateA);
  const bool was_step6 = intermediate.has_value();
  if (!intermediate) intermediate = record.TimeOf(kStepIntermediateB);
  if (!intermediate) return;
  const int code = (record.source_type == kSourceTypeMouse ? 0 : 2) + (start_step == kStepStreamStart ? 0 : 1);
  RecordSourceMetricsEntry(code, *start, end10, *intermediate, was_step6, record.source_id);
}

void UpdateJankStatistics(JankStatistics* s, int64_t start, int64_t end, bool first_of_stream) {
  const int64_t d = SaturatingDifference(end, start);
  if (first_of_stream) {
    if (s->frame_count > 0) {
      RecordBounded(kJankTotalHistogram, s->total_delta, kJankDurationMaxUs);
      RecordBounded(kJankyTotalHistogram, s->janky_total, kJankDurationMaxUs);
      RecordBounded(kJankFrameCountHistogram, s->frame_count, kJankCountMax);
      RecordBounded(kJankyFrameCountHistogram, s->janky_count, kJankCountMax);
      if (s->total_delta != 0) {
        const bool both_saturated = (s->total_delta == kMax64 || s->total_delta == kMin64) &&
                                    (s->janky_total == kMax64 || s->janky_total == kMin64);
        if (both_saturated) {
          LOG(WARNING) << "event timing: saturated stream totals; no jank percentage";
        } else {
          const double percent = static_cast<double>(s->janky_total) / static_cast<double>(s->total_delta) *
                                 kJankPercentFactor;
          RecordBounded(kJankyPercentageHistogram, static_cast<int64_t>(percent), kJankPercentMax);
        }
      }
    }
    *s = JankStatistics{};
    s->frame_count = 1;
    s->total_delta = d;
    s->previous_delta = d;
    return;
  }
  s->frame_count += 1;
  s->total_delta = SaturatingAdd(s->total_delta, d);
  const double current = ScaledDelta(d);
  const double previous = ScaledDelta(s->previous_delta);
  if (!s->previous_janky) {
    const bool previous_janky = previous > current + kJankFrameMargin + kJankTolerance;
    if (previous_janky) {
      s->janky_count += 1;
      s->janky_total = SaturatingAdd(s->janky_total, s->previous_delta);
    }
    RecordJankTest(previous_janky, s->previous_delta);
  }
  if (current > previous + kJankFrameMargin + kJankTolerance) {
    RecordJankTest(true, d);
    s->janky_count += 1;
    s->janky_total = SaturatingAdd(s->janky_total, d);
    s->previous_janky = true;
  } else {
    s->previous_janky = false;
  }
  s->previous_delta = d;
}

void SetSourceMetricsRecorder(SourceMetricsRecorder* recorder) { g_recorder.store(recorder); }

void RecordSourceMetricsEntry(int entry_code, int64_t start, int64_t end, int64_t intermediate,
                              bool intermediate_was_step6, uint64_t source_id) {
  static constexpr const char* kEntryNames[] = {"InputLatency.PointerStreamStart", "InputLatency.PointerStreamFrame",
                                                "InputLatency.DirectStreamStart", "InputLatency.DirectStreamFrame"};
  SourceMetricsRecorder* recorder = g_recorder.load();
  if (source_id == 0 || recorder == nullptr || entry_code < 0 || entry_code > 3) return;
  SourceMetricsEntry entry;
  entry.name = kEntryNames[entry_code];
  entry.source_id = source_id;
  entry.metrics = {{"TotalLatency", std::max<int64_t>(0, SaturatingDifference(end, start))},
                   {"IntermediateLatency", std::max<int64_t>(0, SaturatingDifference(intermediate, start))},
                   {"IntermediateIsEarly", intermediate_was_step6 ? 1 : 0}};
  recorder->Record(std::move(entry));
}

}  // namespace render_common
