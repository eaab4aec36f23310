/*
 * Counts packets and glitches for one stream direction and sends them to histograms under names
 * built once in the constructor. Account feeds both interval counters and running totals; Report
 * sends and clears the interval ones, and the destructor reports what is left.
 */
#include "media/audio/win/stream_glitch_counters.h"

#include <algorithm>

#include "base/metrics/histogram.h"

namespace media {

StreamGlitchCounters::StreamGlitchCounters(StreamDirection direction) {
  const char* kind = direction == StreamDirection::kCapture ? "Capture" : "Render";
  const std::string prefix = std::string("Media.Audio.") + kind;
  names_[0] = prefix + ".GlitchCount";
  names_[1] = prefix + ".GlitchDuration";
  names_[2] = prefix + ".LargestGlitch";
  names_[3] = prefix + ".GlitchPercent";
}

StreamGlitchCounters::~StreamGlitchCounters() { Report(); }

void StreamGlitchCounters::Account(int64_t glitch_us) {
  ++packets_;
  ++total_packets_;
  // A packet without a glitch still counts, since packets_ is the divisor for the percentage.
  if (glitch_us <= 0) return;
  ++glitches_;
  ++total_glitches_;
  total_glitch_us_ += static_cast<uint64_t>(glitch_us);
  largest_glitch_us_ = std::max(largest_glitch_us_, static_cast<uint64_t>(glitch_us));
}

void StreamGlitchCounters::Report() {
  // Avoids empty samples and a division by zero below.
  if (packets_ == 0) return;
  base::RecordHistogramSample(names_[0], glitches_);
  base::RecordHistogramSample(names_[1], static_cast<int64_t>(total_glitch_us_ / 1000));
  base::RecordHistogramSample(names_[2], static_cast<int64_t>(largest_glitch_us_ / 1000));
  // Integer division truncates: 3 glitches in 200 packets are recorded as 1 percent.
  base::RecordHistogramSample(names_[3], static_cast<int64_t>(glitches_) * 100 / packets_);
  packets_ = glitches_ = 0;
  total_glitch_us_ = largest_glitch_us_ = 0;
  ++reports_;
  reported_ = true;
}

}  // namespace media
