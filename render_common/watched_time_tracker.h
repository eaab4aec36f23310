// How much media time the user watched, by one property of the playback (muted or not, a display
// type): the property's current and pending value, the media time its stretch started at and,
// while a change is pending, ended at; each reporting tick records the elapsed media time under
// the key or keys the value stands for. A boolean and a 32-bit enumerated variant.
#ifndef BRONTILE_RENDER_COMMON_WATCHED_TIME_TRACKER_H_
#define BRONTILE_RENDER_COMMON_WATCHED_TIME_TRACKER_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace render_common {

// Media times in microseconds; the extremes are the infinities, the lowest also "no time".
inline constexpr int64_t kNoMediaTime = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kInfiniteMediaTime = std::numeric_limits<int64_t>::max();

// Where elapsed watched time goes.
class WatchedTimeRecorder {
 public:
  virtual ~WatchedTimeRecorder() = default;
  virtual void RecordWatchedTime(uint32_t key, int64_t elapsed_us) = 0;
};

template <typename Value>
class WatchedTimeTracker {
 public:
  using KeyCallback = std::function<uint32_t(Value)>;
  using MediaTimeCallback = std::function<int64_t()>;

  // `keys` take the elapsed time when there is no `value_to_key`; the recorder is not owned.
  WatchedTimeTracker(Value initial, std::vector<uint32_t> keys, KeyCallback value_to_key,
                     MediaTimeCallback media_time, WatchedTimeRecorder* recorder)
      : keys_(std::move(keys)),
        value_to_key_(std::move(value_to_key)),
        media_time_(std::move(media_time)),
        recorder_(recorder),
        current_(initial),
        pending_(initial) {}

  void Start(int64_t start) {
    start_ = start;
    end_ = kNoMediaTime;
    last_ = kNoMediaTime;
  }
  void SetCurrentValue(Value value) { current_ = value; }
  // A change to `value` pending from media time `end` on.
  void SetPendingValue(Value value, int64_t end) {
    pending_ = value;
    end_ = end;
  }
  bool NeedsFinalize() const { return end_ != kNoMediaTime; }
  // Ends the pending change: its keys go to `keys`, the pending value becomes current and a new
  // stretch starts where the old one ended.
  void Finalize(std::vector<uint32_t>* keys) {
    keys->insert(keys->end(), keys_.begin(), keys_.end());
    current_ = pending_;
    start_ = end_;
    end_ = kNoMediaTime;
  }

  // Records the media time watched up to `current` (or up to the pending change's end, when that
  // is earlier), once per media time.
  void Record(int64_t current) {
    if (end_ != kNoMediaTime && end_ < current) current = end_;
    if (current == last_) return;
    last_ = current;
    const int64_t elapsed = Elapsed(current);
    if (elapsed <= 0) return;
    if (value_to_key_) {
      const KeyCallback callback = value_to_key_;  // the call may replace the tracker's own
      recorder_->RecordWatchedTime(callback(current_), elapsed);
      return;
    }
    for (uint32_t key : keys_) recorder_->RecordWatchedTime(key, elapsed);
  }

  Value current_value() const { return current_; }
  Value pending_value() const { return pending_; }
  int64_t start() const { return start_; }
  int64_t end() const { return end_; }
  int64_t last() const { return last_; }
  const MediaTimeCallback& media_time() const { return media_time_; }

 private:
  // current - start, saturating; an infinite start gives nothing (+infinity) or +infinity
  // (-infinity), which it may not equal.
  int64_t Elapsed(int64_t current) const {
    if (start_ == kInfiniteMediaTime || start_ == kNoMediaTime)
      CHECK(current != start_) << "elapsed media time between two equal infinities";
    if (start_ == kInfiniteMediaTime) return 0;
    if (start_ == kNoMediaTime) return kInfiniteMediaTime;
    int64_t elapsed = 0;
    if (__builtin_sub_overflow(current, start_, &elapsed))
      return current > start_ ? kInfiniteMediaTime : kNoMediaTime;
    return elapsed;
  }

  std::vector<uint32_t> keys_;
  KeyCallback value_to_key_;
  MediaTimeCallback media_time_;
  WatchedTimeRecorder* recorder_;
  Value current_;
  Value pending_;
  int64_t start_ = 0;
  int64_t end_ = kNoMediaTime;
  int64_t last_ = kNoMediaTime;
};

using BoolWatchedTimeTracker = WatchedTimeTracker<bool>;
using EnumWatchedTimeTracker = WatchedTimeTracker<int32_t>;

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_WATCHED_TIME_TRACKER_H_
