/*
 * Each reported buffer records its delay at once and adds its glitches to stats_; the 1000th
 * buffer of a period sends the totals through UploadStats and starts a new period. Histogram names
 * are built from a prefix chosen by stream kind, and samples go to a second, per-latency name when
 * the kind has a latency suffix. The extreme int64 values stand for infinite durations throughout.
 * The counters have no lock, so calls to ReportCallback must not overlap.
 */
#include "media/audio/stream_callback_stats_reporter.h"

#include <cmath>
#include <limits>

#include "base/logging.h"
#include "base/metrics/histogram.h"

namespace media {
namespace {

// On overflow neither factor is zero, so the signs alone decide which limit the result takes.
int64_t SaturatedMul(int64_t a, int64_t b) {
  int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
}

bool IsInfinite(int64_t us) {
  return us == std::numeric_limits<int64_t>::max() || us == std::numeric_limits<int64_t>::min();
}

// Maps the saturated limits to real infinities, so that a finite value divided by an infinite one
// gives 0.
double AsDouble(int64_t us) {
  if (us == std::numeric_limits<int64_t>::max()) return INFINITY;
  if (us == std::numeric_limits<int64_t>::min()) return -INFINITY;
  return static_cast<double>(us);
}

}  // namespace

const char* AudioLatencyTagName(int32_t tag) {
  switch (tag) {
    case 1: return "LatencyRtc";
    case 2: return "LatencyInteractive";
    case 3: return "LatencyPlayback";
    case 4: return "LatencyExactMs";
    default: return "LatencyUnknown";
  }
}

StreamCallbackStatsReporter::StreamCallbackStatsReporter(const AudioStreamParameters& params,
                                                         AudioStreamKind kind)
    : buffer_duration_us_(params.BufferDurationUs()),
      prefix_(kind == AudioStreamKind::kOutput ? kOutputStreamStatsPrefix : kStreamStatsPrefix),
      record_next_callback_(kind != AudioStreamKind::kOutput) {
  // Plain capture keeps an empty suffix and so records under one name. Output with tag 1 records
  // to both Media.Audio.Playout.StreamCallbacks.Delay and the same name ending in .LatencyRtc.
  if (kind != AudioStreamKind::kCapture)
    latency_suffix_ = std::string(kHistogramNameSeparator) + AudioLatencyTagName(params.latency_tag);
  delay_names_.push_back(prefix_ + "Delay");
  if (!latency_suffix_.empty()) delay_names_.push_back(prefix_ + "Delay" + latency_suffix_);
  CHECK(params.IsValid()) << "stream statistics need valid parameters: " << params.Describe();
}

StreamCallbackStatsReporter::~StreamCallbackStatsReporter() = default;

std::vector<std::string> StreamCallbackStatsReporter::GlitchNames(const char* measure,
                                                                  bool full_period) const {
  // The variant comes before the latency suffix, as in GlitchCount.Intervals.LatencyPlayback.
  std::string name = prefix_ + measure + (full_period ? kFullPeriodVariant : kShortPeriodVariant);
  std::vector<std::string> names{name};
  if (!latency_suffix_.empty()) names.push_back(name + latency_suffix_);
  return names;
}

void StreamCallbackStatsReporter::Record(const std::vector<std::string>& names,
                                         int64_t sample) const {
  for (const std::string& name : names) base::RecordHistogramSample(name, sample);
}

void StreamCallbackStatsReporter::ReportCallback(int64_t delay_us,
                                                 const AudioGlitchSummary& glitches) {
  // Only output streams start with this flag false: their first report is dropped whole, delay and
  // glitches, and does not count towards the period.
  if (!record_next_callback_) {
    record_next_callback_ = true;
    return;
  }
  // Division truncates to whole milliseconds, so 10700 us gives 10. The infinite values are put
  // back undivided.
  int64_t delay_ms = delay_us / 1000;
  if (delay_us == std::numeric_limits<int64_t>::max() ||
      delay_us == std::numeric_limits<int64_t>::min())
    delay_ms = delay_us;
  Record(delay_names_, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(delay_ms))));
  const int32_t before = stats_.callbacks;
  ++stats_.callbacks;
  stats_.glitch_count += glitches.count;
  // Opposite infinities have no meaningful sum, so they end the process before the addition.
  CHECK(!(IsInfinite(stats_.glitch_duration_us) && IsInfinite(glitches.duration_us) &&
          (stats_.glitch_duration_us > 0) != (glitches.duration_us > 0)))
      << "glitch durations of opposite infinities";
  // Only durations go through this sum; the counts are passed as 0 because they were added above.
  AudioGlitchSummary sum{stats_.glitch_duration_us, 0};
  AddAudioGlitchSummary(sum, AudioGlitchSummary{glitches.duration_us, 0});
  stats_.glitch_duration_us = sum.duration_us;
  // before excludes the current buffer, so 999 here means this is the 1000th.
  if (before >= kCallbacksPerPeriod - 1) {
    UploadStats(stats_, true);
    no_full_period_yet_ = false;
    stats_ = PeriodStats();
  }
}

void StreamCallbackStatsReporter::UploadStats(const PeriodStats& stats, bool full_period) {
  const int64_t covered = SaturatedMul(stats.callbacks, buffer_duration_us_);
  // The factor 1000 makes the share per mille: 1000 buffers of 10 ms cover 10000000 us, and 50000
  // us of glitches give 50000000 / 10000000 = 5.
  const int64_t scaled = SaturatedMul(stats.glitch_duration_us, 1000);
  // No covered time gives no share to report.
  if (covered == 0) return;
  // Infinity over infinity would be NaN. With only the glitch time infinite, the quotient is
  // infinite and is clamped below.
  CHECK(!(IsInfinite(covered) && IsInfinite(scaled))) << "glitch share of infinite time";
  const double per_mille = std::nearbyint(AsDouble(scaled) / AsDouble(covered));
  int32_t share = 0;
  // Clamped before the cast, since converting a double outside the int32 range is undefined
  // behaviour.
  if (per_mille >= 2147483647.0) {
    share = std::numeric_limits<int32_t>::max();
  } else if (per_mille <= -2147483648.0) {
    share = std::numeric_limits<int32_t>::min();
  } else if (!std::isnan(per_mille)) {
    share = static_cast<int32_t>(per_mille);
  }
  Record(GlitchNames("GlitchCount", full_period), stats.glitch_count);
  Record(GlitchNames("GlitchDuration", full_period), share);
}

}  // namespace media
