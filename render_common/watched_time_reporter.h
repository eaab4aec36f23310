// Turns a media player's events into the media time the user watched or listened to: only while
// playing, audible, visible, not seeking and (for video) at least 200 by 140 pixels. Every 5 seconds
// the elapsed time goes to a recorder under watch keys (one tracker per property: the playback, the
// power source, the controls and the display type). A foreground reporter has two children that
// report the same playback as seen in the background and while muted. Stalls, decoded-frame
// counters and the current media time go to the recorder too. One sequence.
#ifndef BRONTILE_RENDER_COMMON_WATCHED_TIME_REPORTER_H_
#define BRONTILE_RENDER_COMMON_WATCHED_TIME_REPORTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/task/task_runner.h"
#include "render_common/watched_time_tracker.h"

namespace render_common {

struct PlaybackPropertiesRecord {
  bool has_audio = false;
  bool has_video = false;
  bool is_background = false;
  bool is_muted = false;
  bool key_flag_a = false;  // kind 1 when set, kind 3 when clear
  bool key_flag_b = false;  // adds kind 2
  bool key_flag_c = false;  // adds the family's extra key
  int32_t stream_kind = 0;
  int32_t renderer_kind = 0;  // 6 adds keys 47 and 48 to the audio-and-video foreground family
};

struct NaturalSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct SecondaryPropertiesRecord {
  int32_t values[8] = {};
  NaturalSize natural_size;
};

// The pipeline's decoded-frame counters.
struct MediaFrameCounters {
  uint32_t first = 0;
  uint32_t second = 0;
};

// The far side of one reporter: the elapsed times of its trackers and everything else it reports.
class WatchedTimeRecorderSink : public WatchedTimeRecorder {
 public:
  // An empty list finalizes every key.
  virtual void FinalizeWatchedTime(std::vector<uint32_t> keys) = 0;
  virtual void UpdateUnderflowCount(uint32_t count) = 0;
  virtual void UpdateUnderflowDuration(uint32_t completed, int64_t total_us) = 0;
  virtual void UpdateVideoFrameCounters(uint32_t first, uint32_t second) = 0;
  virtual void OnCurrentTimestampChanged(int64_t timestamp_us) = 0;
  virtual void SendSecondaryProperties(SecondaryPropertiesRecord record) = 0;
  virtual void SetPlaybackFlag(bool value) = 0;
  virtual void SetPlaybackTimeValue(int64_t value_us) = 0;
};

// Gives each reporter (parent and children) a recorder of its own.
class WatchedTimeRecorderProvider {
 public:
  virtual ~WatchedTimeRecorderProvider() = default;
  virtual std::unique_ptr<WatchedTimeRecorderSink> AcquireRecorder(const PlaybackPropertiesRecord& properties) = 0;
};

// The reporting tick: repeating, restartable with its full interval.
class WatchedTimeTimer {
 public:
  virtual ~WatchedTimeTimer() = default;
  virtual void Start(int64_t interval_us, std::function<void()> tick) = 0;
  virtual void Stop() = 0;
  // The full interval again from now.
  virtual void Reset() = 0;
  virtual bool IsRunning() const = 0;
};
using WatchedTimeTimerFactory = std::function<std::unique_ptr<WatchedTimeTimer>()>;
// Timers over base::RepeatingTimer on `runner`.
WatchedTimeTimerFactory RepeatingWatchedTimeTimers(std::shared_ptr<base::SequencedTaskRunner> runner);

inline constexpr int64_t kWatchedTimeReportingIntervalUs = 5'000'000;
inline constexpr int64_t kMaxCountedUnderflowUs = 60'000'000;

class WatchedTimeReporter {
 public:
  using MediaTimeCallback = std::function<int64_t()>;  // +infinity while no media time is known
  using StatisticsCallback = std::function<MediaFrameCounters()>;

  // A foreground, unmuted reporter.
  WatchedTimeReporter(PlaybackPropertiesRecord properties, NaturalSize natural_size, MediaTimeCallback media_time,
                      StatisticsCallback statistics, WatchedTimeRecorderProvider* provider,
                      WatchedTimeTimerFactory timers);
  WatchedTimeReporter(const WatchedTimeReporter&) = delete;
  WatchedTimeReporter& operator=(const WatchedTimeReporter&) = delete;
  // Whatever is pending is finalized at once.
  ~WatchedTimeReporter();

  void OnPlaybackStarted();
  void OnPlaybackPaused();
  void OnSeeking();
  void OnReporterShown();
  void OnReporterHidden();
  void OnVolumeChanged(double volume);
  void OnUnderflowStarted();
  // The end of the oldest stall still without one.
  void OnUnderflowCompleted(int64_t duration_us);
  void SetControlsValue(bool value);
  void ClearControlsValue() { SetControlsValue(false); }
  void SetDisplayValue(int32_t value);
  void ResetDisplayValue() { SetDisplayValue(0); }
  void OnPowerStateChanged(bool on_battery);
  void UpdateSecondaryProperties(const SecondaryPropertiesRecord& record);
  void ForwardPlaybackFlag(bool value);
  void ForwardPlaybackTimeValue(int64_t value_us);

  // The reporting tick (what the timer runs).
  void UpdateWatchedTime();

  bool is_reporting() const { return timer_->IsRunning(); }
  WatchedTimeReporter* background_child() const { return background_.get(); }
  WatchedTimeReporter* muted_child() const { return muted_.get(); }
  bool has_controls_tracker() const { return controls_.has_value(); }
  bool has_display_tracker() const { return display_.has_value(); }
  const PlaybackPropertiesRecord& properties() const { return properties_; }

 private:
  struct Family;
  struct PendingUnderflow {
    bool reported = false;
    int64_t timestamp = 0;
    int64_t duration = kNoMediaTime;
  };

  WatchedTimeReporter(PlaybackPropertiesRecord properties, bool is_background, bool is_muted, NaturalSize natural_size,
                      MediaTimeCallback media_time, StatisticsCallback statistics,
                      WatchedTimeRecorderProvider* provider, WatchedTimeTimerFactory timers);
  const Family& family() const;
  bool ShouldReport() const;
  bool TimerShouldRun() const;
  void MaybeStartReportingTimer(int64_t start);
  void MaybeFinalizeWatchedTime(bool now);
  void RecordWatchedTimeNow();
  void ResetUnderflows();
  template <typename Value>
  void SetPending(WatchedTimeTracker<Value>* tracker, Value value);
  template <typename Value>
  static void Finalize(WatchedTimeTracker<Value>* tracker, std::vector<uint32_t>* keys);

  PlaybackPropertiesRecord properties_;
  bool is_background_;
  bool is_muted_;
  MediaTimeCallback media_time_;
  StatisticsCallback statistics_;
  WatchedTimeRecorderProvider* provider_;
  WatchedTimeTimerFactory timers_;
  std::unique_ptr<WatchedTimeRecorderSink> recorder_;
  std::unique_ptr<WatchedTimeTimer> timer_;
  bool is_playing_ = false;
  bool is_visible_ = true;
  bool is_seeking_ = false;
  bool in_shutdown_ = false;
  bool has_valid_start_ = false;
  double volume_ = 1.0;
  NaturalSize natural_size_;
  uint32_t underflow_count_ = 0;
  uint32_t completed_underflow_count_ = 0;
  int64_t total_underflow_us_ = 0;
  std::vector<PendingUnderflow> pending_underflows_;
  MediaFrameCounters initial_statistics_;
  MediaFrameCounters last_statistics_;
  std::optional<BoolWatchedTimeTracker> base_;
  std::optional<BoolWatchedTimeTracker> power_;
  std::optional<EnumWatchedTimeTracker> display_;
  std::optional<BoolWatchedTimeTracker> controls_;
  std::unique_ptr<WatchedTimeReporter> background_;
  std::unique_ptr<WatchedTimeReporter> muted_;
};

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_WATCHED_TIME_REPORTER_H_
