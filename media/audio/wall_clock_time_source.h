// Media time from the monotonic clock when no audio clock drives playback: a reference pair of
// media time and wall-clock time, the playback rate, and whether time is running.
#ifndef BRONTILE_MEDIA_AUDIO_WALL_CLOCK_TIME_SOURCE_H_
#define BRONTILE_MEDIA_AUDIO_WALL_CLOCK_TIME_SOURCE_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace media {

class WallClockTimeSource {
 public:
  // Monotonic microseconds; tests pass their own clock.
  using Clock = std::function<int64_t()>;
  explicit WallClockTimeSource(Clock clock = nullptr);

  void StartTicking();
  void StopTicking();
  void SetPlaybackRate(double rate);
  void SetMediaTime(int64_t media_us);
  // Media time now, extrapolated from the reference while running.
  int64_t CurrentMediaTime();

  // The wall-clock times at which `media_us` are due (the reference instant alone when empty);
  // true when time is advancing.
  bool GetWallClockTimes(const std::vector<int64_t>& media_us, std::vector<int64_t>* wall_us);

 private:
  int64_t Now() const;
  int64_t CurrentMediaTimeLocked(int64_t now) const;

  Clock clock_;
  std::mutex lock_;
  bool running_ = false;
  double playback_rate_ = 1.0;
  int64_t media_reference_ = 0;
  int64_t wall_reference_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_WALL_CLOCK_TIME_SOURCE_H_
