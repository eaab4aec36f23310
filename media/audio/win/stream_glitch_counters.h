// Glitch accounting of a low-latency stream: packets seen, packets with a glitch, their total and
// largest duration, recorded in histograms when the counters go.
#ifndef BRONTILE_MEDIA_AUDIO_WIN_STREAM_GLITCH_COUNTERS_H_
#define BRONTILE_MEDIA_AUDIO_WIN_STREAM_GLITCH_COUNTERS_H_

#include <cstdint>
#include <string>

namespace media {

enum class StreamDirection : int32_t { kCapture = 0, kRender = 1 };

class StreamGlitchCounters {
 public:
  explicit StreamGlitchCounters(StreamDirection direction);
  ~StreamGlitchCounters();
  StreamGlitchCounters(const StreamGlitchCounters&) = delete;
  StreamGlitchCounters& operator=(const StreamGlitchCounters&) = delete;

  // One packet; a glitch of `glitch_us` when it is above 0.
  void Account(int64_t glitch_us);
  // Records what was counted since the last report and starts again.
  void Report();

  uint32_t packets() const { return packets_; }
  uint32_t glitches() const { return glitches_; }
  uint64_t total_glitch_us() const { return total_glitch_us_; }
  uint64_t largest_glitch_us() const { return largest_glitch_us_; }
  const std::string& glitch_count_histogram() const { return names_[0]; }

 private:
  std::string names_[4];
  uint32_t packets_ = 0;
  uint32_t glitches_ = 0;
  uint64_t total_glitch_us_ = 0;
  uint64_t largest_glitch_us_ = 0;
  uint32_t reports_ = 0;
  uint64_t total_packets_ = 0;
  uint64_t total_glitches_ = 0;
  bool reported_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_WIN_STREAM_GLITCH_COUNTERS_H_
