// The running average of the last N durations, with a running sum: constant cost per sample.
#ifndef BRONTILE_MEDIA_PLAYBACK_DURATION_WINDOW_H_
#define BRONTILE_MEDIA_PLAYBACK_DURATION_WINDOW_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/logging.h"
#include "media/base/media_time.h"

namespace media {

class DurationWindow {
 public:
  explicit DurationWindow(size_t samples) : samples_(samples, MediaTime::Zero()) {
    CHECK(samples > 0);
  }

  void AddSample(MediaTime sample) {
    ++count_;
    // Raw saturating steps: the samples may be infinite, and a window never stops on them.
    sum_ = MediaTime::Microseconds(
        SaturatedAdd(SaturatedSub(sum_.InMicroseconds(), samples_[next_].InMicroseconds()),
                     sample.InMicroseconds()));
    samples_[next_] = sample;
    next_ = (next_ + 1) % samples_.size();
  }
  // 0 with no sample or a negative sum, else sum / min(count, N).
  MediaTime Average() const {
    uint64_t n = std::min<uint64_t>(count_, samples_.size());
    if (n == 0 || sum_.is_negative()) return MediaTime::Zero();
    return MediaTime::Microseconds(sum_.InMicroseconds() / static_cast<int64_t>(n));
  }
  uint64_t count() const { return count_; }
  MediaTime sum() const { return sum_; }

 private:
  MediaTime sum_;
  std::vector<MediaTime> samples_;
  size_t next_ = 0;
  uint64_t count_ = 0;
};

inline void AddDurationWindowSample(DurationWindow& window, MediaTime sample) {
  window.AddSample(sample);
}

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_DURATION_WINDOW_H_
