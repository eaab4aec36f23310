// Per-buffer facts of an audio stream client turned into histogram samples: the delay of each
// buffer and, once per 1000 buffers, the glitch count and the share of audio time glitches took.
#ifndef BRONTILE_MEDIA_AUDIO_STREAM_CALLBACK_STATS_REPORTER_H_
#define BRONTILE_MEDIA_AUDIO_STREAM_CALLBACK_STATS_REPORTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "media/audio/audio_stream_parameters.h"

namespace media {

// The stream kinds the reporter names histograms for.
enum class AudioStreamKind : int32_t { kCapture = 0, kOutput = 1, kCaptureLatency = 2 };

inline constexpr char kOutputStreamStatsPrefix[] = "Media.Audio.Playout.StreamCallbacks.";
inline constexpr char kStreamStatsPrefix[] = "Media.Audio.Record.StreamCallbacks.";
inline constexpr char kFullPeriodVariant[] = ".Intervals";
inline constexpr char kShortPeriodVariant[] = ".Short";
inline constexpr char kHistogramNameSeparator[] = ".";
// Name of a latency tag in per-latency histogram names.
const char* AudioLatencyTagName(int32_t tag);

class StreamCallbackStatsReporter {
 public:
  struct PeriodStats {
    int32_t callbacks = 0;
    int32_t glitch_count = 0;
    int64_t glitch_duration_us = 0;
  };
  static constexpr int32_t kCallbacksPerPeriod = 1000;

  // Invalid parameters end the process.
  StreamCallbackStatsReporter(const AudioStreamParameters& params, AudioStreamKind kind);
  virtual ~StreamCallbackStatsReporter();

  void ReportCallback(int64_t delay_us, const AudioGlitchSummary& glitches);
  // Records one period's glitch samples. A period with no covered time records nothing.
  void UploadStats(const PeriodStats& stats, bool full_period);

  // The histogram names samples go to, for tests and dashboards.
  const std::vector<std::string>& delay_names() const { return delay_names_; }
  std::vector<std::string> GlitchNames(const char* measure, bool full_period) const;

 private:
  void Record(const std::vector<std::string>& names, int64_t sample) const;

  PeriodStats stats_;
  int64_t buffer_duration_us_;
  std::string prefix_;
  std::string latency_suffix_;
  std::vector<std::string> delay_names_;
  bool no_full_period_yet_ = true;
  bool record_next_callback_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_STREAM_CALLBACK_STATS_REPORTER_H_
