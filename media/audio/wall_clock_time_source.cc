/*
 * Computes media time as media_reference_ plus the wall time since wall_reference_, multiplied by
 * the rate, and inverts that formula to find when a media time is due. Whatever changes the rate
 * or running state while time runs first folds the elapsed time into the reference pair. Public
 * methods hold lock_ while they call the clock, so an injected clock must not call back into the
 * same object.
 */
#include "media/audio/wall_clock_time_source.h"

#include <cmath>
#include <limits>

#include "base/time/time.h"
#include "media/base/media_time.h"

namespace media {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// m - reference; a reference at an extreme gives the opposite extreme.
int64_t SaturatedDelta(int64_t m, int64_t reference) {
  // The reference is tested before m, so two equal extremes give an extreme and not 0.
  if (reference == kMax) return kMin;
  if (reference == kMin) return kMax;
  return SaturatedSub(m, reference);
}

}  // namespace

WallClockTimeSource::WallClockTimeSource(Clock clock) : clock_(std::move(clock)) {}

int64_t WallClockTimeSource::Now() const {
  return clock_ ? clock_() : base::TimeTicks::Now().ToInternalValue();
}

int64_t WallClockTimeSource::CurrentMediaTimeLocked(int64_t now) const {
  if (!running_) return media_reference_;
  const double elapsed = static_cast<double>(SaturatedDelta(now, wall_reference_));
  return SaturatedAdd(media_reference_, SaturatedDoubleToInt64(elapsed * playback_rate_));
}

void WallClockTimeSource::StartTicking() {
  std::lock_guard<std::mutex> hold(lock_);
  // A second start must not move wall_reference_, or the time elapsed since the first would be
  // lost.
  if (running_) return;
  running_ = true;
  wall_reference_ = Now();
}

void WallClockTimeSource::StopTicking() {
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = Now();
  // This has to come before running_ is cleared, since a stopped source returns the old reference.
  // From reference 1,000,000 at rate 2, 500,000 us of wall time give 2,000,000.
  media_reference_ = CurrentMediaTimeLocked(now);
  wall_reference_ = now;
  running_ = false;
}

void WallClockTimeSource::SetPlaybackRate(double rate) {
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = Now();
  // Re-anchor so that time already passed keeps the old rate.
  media_reference_ = CurrentMediaTimeLocked(now);
  // Both references move together, otherwise the elapsed time would be counted twice.
  wall_reference_ = now;
  playback_rate_ = rate;
}

void WallClockTimeSource::SetMediaTime(int64_t media_us) {
  std::lock_guard<std::mutex> hold(lock_);
  media_reference_ = media_us;
  wall_reference_ = Now();
}

int64_t WallClockTimeSource::CurrentMediaTime() {
  std::lock_guard<std::mutex> hold(lock_);
  return CurrentMediaTimeLocked(Now());
}

bool WallClockTimeSource::GetWallClockTimes(const std::vector<int64_t>& media_us,
                                            std::vector<int64_t>* wall_us) {
  std::lock_guard<std::mutex> hold(lock_);
  if (media_us.empty()) {
    wall_us->push_back(wall_reference_);
  } else {
    wall_us->reserve(wall_us->size() + media_us.size());
    // Rate 0 would divide by zero, so 1 stands in and the false result says that time is not
    // advancing. At rate 2, with references media 0 and wall 1000, media time 500 is due at 1250.
    const double rate = playback_rate_ == 0 ? 1.0 : playback_rate_;
    for (int64_t m : media_us) {
      const double delta = static_cast<double>(SaturatedDelta(m, media_reference_)) / rate;
      wall_us->push_back(SaturatedAdd(wall_reference_, SaturatedDoubleToInt64(delta)));
    }
  }
  return playback_rate_ != 0 && running_;
}

}  // namespace media
