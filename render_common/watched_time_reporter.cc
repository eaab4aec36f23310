/*
 * Tracks whether playback counts as watched and turns changes of that answer into the start, the
 * pending end or the flush of a set of time trackers. Playback, seek and visibility events pass a
 * translated event to the child reporters, set their flag, then go through
 * MaybeStartReportingTimer or MaybeFinalizeWatchedTime, which ask TimerShouldRun. While the timer
 * runs, an end is first only marked; the next tick, UpdateWatchedTime, records up to the marked
 * end, finalizes and stops the timer. The trackers of one reporter share its recorder through raw
 * pointers, so it must be acquired before them and outlive them.
 */
#include "render_common/watched_time_reporter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/task/timer.h"

namespace render_common {

namespace {

// Cast to uint32_t this would be 4294967295, so it must not reach a tracker. It stands only in
// display and controls columns, in rows for which the constructor builds no such tracker.
constexpr int32_t kNone = -1;
// Both limits are inclusive: 200 by 140 counts, 199 by 140 does not.
constexpr int32_t kMinimumWidth = 200;
constexpr int32_t kMinimumHeight = 140;

class RepeatingTimerAdapter : public WatchedTimeTimer {
 public:
  explicit RepeatingTimerAdapter(std::shared_ptr<base::SequencedTaskRunner> runner) {
    if (runner) timer_.SetTaskRunner(std::move(runner));
  }
  void Start(int64_t interval_us, std::function<void()> tick) override {
    // The callback is bound to the address of tick_, not to a copy, so a tick runs whatever tick_
    // holds by then. The adapter must therefore stay where it is while the timer runs.
    timer_.Start(base::SourceLocation::Current(), base::Microseconds(interval_us),
                 base::BindRepeating([](std::function<void()>* run) { (*run)(); }, &tick_));
    tick_ = std::move(tick);
  }
  void Stop() override { timer_.Stop(); }
  void Reset() override { timer_.Reset(); }
  bool IsRunning() const override { return timer_.IsRunning(); }

 private:
  base::RepeatingTimer timer_;
  std::function<void()> tick_;
};

}  // namespace

WatchedTimeTimerFactory RepeatingWatchedTimeTimers(std::shared_ptr<base::SequencedTaskRunner> runner) {
  return [runner] { return std::make_unique<RepeatingTimerAdapter>(runner); };
}

// The watch keys of one family; kNone where the family has none.
struct WatchedTimeReporter::Family {
  // The member order is the column order of kFamilies, since family() fills this struct by
  // position.
  int32_t all, kind1, kind2, kind3, power_true, power_false, display0, display1, display_other, extra, controls_on,
      controls_off;
};

namespace {
using F = int32_t;
constexpr F N = kNone;
// Audio only, audio and video, video only; foreground, background and (audio and video) muted.
constexpr struct {
  F v[12];
} kFamilies[] = {
    {{0, 1, 2, 3, 4, 5, N, N, N, 6, 7, 8}},           // audio, foreground
    {{9, 10, 11, 12, 13, 14, N, N, N, 15, N, N}},     // audio, background
    {{16, 17, 18, 19, 20, 21, 23, 22, 24, 25, 26, 27}},  // audio and video, foreground
    {{28, 29, 30, 31, 32, 33, N, N, N, 34, N, N}},    // audio and video, background
    {{35, 36, 37, 38, 39, 40, 43, 42, 44, 41, 45, 46}},  // audio and video, muted
    {{49, 50, 51, 52, 53, 54, 56, 55, 57, 58, 59, 60}},  // video, foreground
    {{61, 62, 63, 64, 65, 66, N, N, N, 67, N, N}},    // video, background
};
}  // namespace

// Picks the row by stream and state. Muted matters only with both audio and video, and is tested
// before background; with neither stream the audio rows serve. Audio and video in the background
// gives row 3, whose first key is 28.
const WatchedTimeReporter::Family& WatchedTimeReporter::family() const {
  static const auto table = [] {
    std::vector<Family> out;
    for (const auto& f : kFamilies)
      out.push_back({f.v[0], f.v[1], f.v[2], f.v[3], f.v[4], f.v[5], f.v[6], f.v[7], f.v[8], f.v[9], f.v[10], f.v[11]});
    return out;
  }();
  const bool audio = properties_.has_audio, video = properties_.has_video;
  if (audio && video) return table[is_muted_ ? 4 : is_background_ ? 3 : 2];
  if (video) return table[is_background_ ? 6 : 5];
  return table[is_background_ ? 1 : 0];
}

WatchedTimeReporter::WatchedTimeReporter(PlaybackPropertiesRecord properties, NaturalSize natural_size,
                                         MediaTimeCallback media_time, StatisticsCallback statistics,
                                         WatchedTimeRecorderProvider* provider, WatchedTimeTimerFactory timers)
    : WatchedTimeReporter(std::move(properties), false, false, natural_size, std::move(media_time),
                          std::move(statistics), provider, std::move(timers)) {}

// The parameters are moved into the members first, so the recorder and the timer are made from
// properties_, provider_ and timers_, which are declared earlier and already set.
WatchedTimeReporter::WatchedTimeReporter(PlaybackPropertiesRecord properties, bool is_background, bool is_muted,
                                         NaturalSize natural_size, MediaTimeCallback media_time,
                                         StatisticsCallback statistics, WatchedTimeRecorderProvider* provider,
                                         WatchedTimeTimerFactory timers)
    : properties_(std::move(properties)),
      is_background_(is_background),
      is_muted_(is_muted),
      media_time_(std::move(media_time)),
      statistics_(std::move(statistics)),
      provider_(provider),
      timers_(std::move(timers)),
      recorder_(provider_->AcquireRecorder(properties_)),
      timer_(timers_()),
      natural_size_(natural_size) {
  const Family& f = family();
  std::vector<uint32_t> base_keys{static_cast<uint32_t>(f.all)};
  if (properties_.has_audio && properties_.has_video && !is_background_ && !is_muted_ &&
      properties_.renderer_kind == 6) {
    base_keys.push_back(47);
    if (properties_.key_flag_b) base_keys.push_back(48);
  }
  // Kind 1 and kind 3 exclude each other; the rest add up. A foreground reporter with audio,
  // video, renderer_kind 6 and the three key flags set gets 16, 47, 48, 17, 18 and 25.
  base_keys.push_back(static_cast<uint32_t>(properties_.key_flag_a ? f.kind1 : f.kind3));
  if (properties_.key_flag_b) base_keys.push_back(static_cast<uint32_t>(f.kind2));
  if (properties_.key_flag_c) base_keys.push_back(static_cast<uint32_t>(f.extra));
  base_.emplace(false, std::move(base_keys), nullptr, media_time_, recorder_.get());
  power_.emplace(false, std::vector<uint32_t>{static_cast<uint32_t>(f.power_true), static_cast<uint32_t>(f.power_false)},
                 [f](bool on_battery) { return static_cast<uint32_t>(on_battery ? f.power_true : f.power_false); },
                 media_time_, recorder_.get());
  if (!is_background_) {
    // Without audio and video the controls keys are the video family's.
    const int32_t on = (!properties_.has_audio && !properties_.has_video) ? 59 : f.controls_on;
    const int32_t off = (!properties_.has_audio && !properties_.has_video) ? 60 : f.controls_off;
    controls_.emplace(false, std::vector<uint32_t>{static_cast<uint32_t>(on), static_cast<uint32_t>(off)},
                      [on, off](bool value) { return static_cast<uint32_t>(value ? on : off); }, media_time_,
                      recorder_.get());
    // Values other than 0 and 1 share one key. For audio and video in the foreground, 0 gives 23,
    // 1 gives 22 and 5 gives 24.
    if (properties_.has_video)
      display_.emplace(0,
                       std::vector<uint32_t>{static_cast<uint32_t>(f.display0), static_cast<uint32_t>(f.display1),
                                             static_cast<uint32_t>(f.display_other)},
                       [f](int32_t value) {
                         return static_cast<uint32_t>(value == 0 ? f.display0 : value == 1 ? f.display1 : f.display_other);
                       },
                       media_time_, recorder_.get());
  }
  // Only the foreground, unmuted reporter has children, which ends the recursion after one level.
  // Each child acquires its own recorder and timer but shares the media time and statistics
  // callbacks.
  if (!is_background_ && !is_muted_) {
    PlaybackPropertiesRecord background = properties_;
    background.is_background = true;
    background_.reset(new WatchedTimeReporter(background, true, false, natural_size_, media_time_, statistics_,
                                              provider_, timers_));
    if (properties_.has_audio && properties_.has_video) {
      PlaybackPropertiesRecord muted = properties_;
      muted.has_audio = muted.has_video = muted.is_muted = true;
      muted_.reset(new WatchedTimeReporter(muted, false, true, natural_size_, media_time_, statistics_, provider_,
                                           timers_));
    }
  }
}

// The children go first and flush themselves. in_shutdown_ must be set before the flush, as it is
// what makes TimerShouldRun false and so marks running playback as ended. The media time callback
// can still be called here.
WatchedTimeReporter::~WatchedTimeReporter() {
  background_.reset();
  muted_.reset();
  in_shutdown_ = true;
  MaybeFinalizeWatchedTime(true);
}

// With video the size decides even when there is audio too; audio alone ignores it. With neither
// stream nothing is reported.
bool WatchedTimeReporter::ShouldReport() const {
  if (properties_.has_video) return natural_size_.width >= kMinimumWidth && natural_size_.height >= kMinimumHeight;
  return properties_.has_audio;
}

bool WatchedTimeReporter::TimerShouldRun() const {
  return ShouldReport() && is_playing_ && volume_ != 0 && is_visible_ && !in_shutdown_ && !is_seeking_ &&
         has_valid_start_;
}

void WatchedTimeReporter::ResetUnderflows() {
  underflow_count_ = completed_underflow_count_ = 0;
  total_underflow_us_ = 0;
  pending_underflows_.clear();
}

template <typename Value>
void WatchedTimeReporter::SetPending(WatchedTimeTracker<Value>* tracker, Value value) {
  // A return to the current value has no moment of change, so it is passed with kNoMediaTime
  // instead of the present media time.
  if (value == tracker->current_value()) tracker->SetPendingValue(value, kNoMediaTime);
  else tracker->SetPendingValue(value, media_time_());
}

template <typename Value>
void WatchedTimeReporter::Finalize(WatchedTimeTracker<Value>* tracker, std::vector<uint32_t>* keys) {
  if (tracker->NeedsFinalize()) tracker->Finalize(keys);
}

// An infinite start means the media time is not known yet, and keeps the timer from starting.
// has_valid_start_ is stored even if another condition fails, so that a later size change alone
// can start reporting.
void WatchedTimeReporter::MaybeStartReportingTimer(int64_t start) {
  has_valid_start_ = start != kInfiniteMediaTime;
  const bool should_run = TimerShouldRun();
  if (timer_->IsRunning()) {
    // A pause followed by play before the next tick ends up here: the trackers and the timer go
    // on, and only the base tracker's pending value is replaced.
    SetPending(&*base_, should_run);
    return;
  }
  base_->SetCurrentValue(should_run);
  if (!should_run) return;
  if (properties_.has_video) {
    // Counters are reported relative to this snapshot: 100 at the start and 160 at a tick give 60.
    initial_statistics_ = statistics_ ? statistics_() : MediaFrameCounters{};
    last_statistics_ = MediaFrameCounters{};
  }
  ResetUnderflows();
  base_->Start(start);
  power_->Start(start);
  if (controls_) controls_->Start(start);
  if (display_) display_->Start(start);
  timer_->Start(kWatchedTimeReportingIntervalUs, [this] { UpdateWatchedTime(); });
}

// With `now` false the end is only marked and the timer restarted, so the finalizing tick comes a
// full interval later and playback may resume before it. With `now` true the tick runs at once, as
// the destructor needs.
void WatchedTimeReporter::MaybeFinalizeWatchedTime(bool now) {
  const bool should_run = TimerShouldRun();
  if (timer_->IsRunning()) SetPending(&*base_, should_run);
  else base_->SetCurrentValue(should_run);
  if (!base_->NeedsFinalize()) return;
  if (now) UpdateWatchedTime();
  else timer_->Reset();
}

void WatchedTimeReporter::UpdateWatchedTime() {
  // Recording comes first, so that the recorder has the last elapsed times before their keys are
  // finalized.
  RecordWatchedTimeNow();
  std::vector<uint32_t> keys;
  Finalize(&*power_, &keys);
  if (display_) Finalize(&*display_, &keys);
  if (controls_) Finalize(&*controls_, &keys);
  if (base_->NeedsFinalize()) {
    // These keys are dropped because the empty list sent next already covers every key, including
    // those gathered above from the other trackers.
    std::vector<uint32_t> ignored;
    base_->Finalize(&ignored);
    recorder_->FinalizeWatchedTime({});
    ResetUnderflows();
    timer_->Stop();
    return;
  }
  // The test is needed: an empty list would finalize every key while playback is still being
  // counted.
  if (!keys.empty()) recorder_->FinalizeWatchedTime(std::move(keys));
}

void WatchedTimeReporter::RecordWatchedTimeNow() {
  // Once an end is marked, time is taken up to that end and not up to the tick, so what passes in
  // between is not counted.
  const int64_t current = base_->NeedsFinalize() ? base_->end() : media_time_();
  if (!pending_underflows_.empty()) {
    const uint32_t count = underflow_count_, completed = completed_underflow_count_;
    for (PendingUnderflow& underflow : pending_underflows_) {
      // A stall that began after the marked end is not counted. Setting it reported with a
      // duration of 0 lets the erase below remove it.
      if (underflow.timestamp > current) {
        underflow.reported = true;
        underflow.duration = 0;
        continue;
      }
      if (!underflow.reported) {
        underflow.reported = true;
        ++underflow_count_;
      }
      // A longer stall still adds to the count but not to the completed ones or their total.
      // Stalls of 2 and 70 seconds give a count of 2, 1 completed and a total of 2,000,000.
      if (underflow.duration != kNoMediaTime && underflow.duration <= kMaxCountedUnderflowUs) {
        ++completed_underflow_count_;
        int64_t total = 0;
        total_underflow_us_ = __builtin_add_overflow(total_underflow_us_, underflow.duration, &total)
                                  ? kInfiniteMediaTime
                                  : total;
      }
    }
    // A stall without a duration stays for later ticks; its reported mark keeps it from being
    // counted twice.
    std::erase_if(pending_underflows_,
                  [](const PendingUnderflow& u) { return u.reported && u.duration != kNoMediaTime; });
    if (underflow_count_ != count) recorder_->UpdateUnderflowCount(underflow_count_);
    if (completed_underflow_count_ != completed)
      recorder_->UpdateUnderflowDuration(completed_underflow_count_, total_underflow_us_);
  }
  if (properties_.has_video && statistics_) {
    MediaFrameCounters now = statistics_();
    // The subtraction is unsigned, so a counter that wrapped still gives the right difference:
    // from 4294967290 to 4 is 10.
    now.first -= initial_statistics_.first;
    now.second -= initial_statistics_.second;
    if (now.first != last_statistics_.first || now.second != last_statistics_.second) {
      recorder_->UpdateVideoFrameCounters(now.first, now.second);
      last_statistics_ = now;
    }
  }
  base_->Record(current);
  power_->Record(current);
  if (display_) display_->Record(current);
  if (controls_) controls_->Record(current);
  recorder_->OnCurrentTimestampChanged(current);
}

// The background child starts only while this reporter is hidden, the muted one only while the
// volume is 0. When both hold, neither counts: the background child has been given the volume of 0
// and the muted child has been told it is hidden.
void WatchedTimeReporter::OnPlaybackStarted() {
  if (background_ && !is_visible_) background_->OnPlaybackStarted();
  if (muted_ && volume_ == 0) muted_->OnPlaybackStarted();
  is_playing_ = true;
  is_seeking_ = false;
  MaybeStartReportingTimer(media_time_());
}

void WatchedTimeReporter::OnPlaybackPaused() {
  if (background_) background_->OnPlaybackPaused();
  if (muted_) muted_->OnPlaybackPaused();
  is_playing_ = false;
  MaybeFinalizeWatchedTime(false);
}

void WatchedTimeReporter::OnSeeking() {
  if (background_) background_->OnSeeking();
  if (muted_) muted_->OnSeeking();
  // Only OnPlaybackStarted clears this, so time after a seek counts again once playback is
  // reported as started.
  is_seeking_ = true;
  MaybeFinalizeWatchedTime(false);
}

void WatchedTimeReporter::OnReporterShown() {
  // The background child never learns about visibility; it sees being shown as a pause and being
  // hidden as a start. Its own is_visible_ thus stays true, as TimerShouldRun requires.
  if (background_) background_->OnPlaybackPaused();
  if (muted_) muted_->OnReporterShown();
  is_visible_ = true;
  MaybeStartReportingTimer(media_time_());
}

void WatchedTimeReporter::OnReporterHidden() {
  if (background_ && is_playing_) background_->OnPlaybackStarted();
  if (muted_) muted_->OnReporterHidden();
  is_visible_ = false;
  MaybeFinalizeWatchedTime(false);
}

void WatchedTimeReporter::OnVolumeChanged(double volume) {
  if (background_) background_->OnVolumeChanged(volume);
  const double old = volume_;
  volume_ = volume;
  // A NaN counts as not silent.
  const bool was_silent = old == 0, is_silent = volume == 0;
  // Only crossing 0 matters; 0.3 to 0.8 changes nothing here. The muted child is started or paused
  // but not given the volume, since a volume of 0 would stop it from reporting.
  if (was_silent && !is_silent) {
    if (muted_) muted_->OnPlaybackPaused();
    MaybeStartReportingTimer(media_time_());
  } else if (!was_silent && is_silent) {
    if (muted_ && is_playing_) muted_->OnPlaybackStarted();
    MaybeFinalizeWatchedTime(false);
  }
}

void WatchedTimeReporter::OnUnderflowStarted() {
  if (background_) background_->OnUnderflowStarted();
  if (muted_) muted_->OnUnderflowStarted();
  // A stall outside a running report is not stored, and its later completion then finds no entry
  // of its own to close.
  if (timer_->IsRunning()) pending_underflows_.push_back({false, media_time_(), kNoMediaTime});
}

void WatchedTimeReporter::OnUnderflowCompleted(int64_t duration_us) {
  if (background_) background_->OnUnderflowCompleted(duration_us);
  if (muted_) muted_->OnUnderflowCompleted(duration_us);
  for (PendingUnderflow& underflow : pending_underflows_)
    if (underflow.duration == kNoMediaTime) {
      underflow.duration = duration_us;
      return;
    }
}

void WatchedTimeReporter::SetControlsValue(bool value) {
  // The background child is not told, as it has no controls tracker.
  if (muted_) muted_->SetControlsValue(value);
  if (!controls_) return;
  if (timer_->IsRunning()) SetPending(&*controls_, value);
  else controls_->SetCurrentValue(value);
  // The restarted interval puts the finalizing tick 5 seconds after the latest change.
  if (controls_->NeedsFinalize()) timer_->Reset();
}

void WatchedTimeReporter::SetDisplayValue(int32_t value) {
  if (muted_) muted_->SetDisplayValue(value);
  if (!display_) return;
  if (timer_->IsRunning()) SetPending(&*display_, value);
  else display_->SetCurrentValue(value);
  if (display_->NeedsFinalize()) timer_->Reset();
}

void WatchedTimeReporter::OnPowerStateChanged(bool on_battery) {
  if (background_) background_->OnPowerStateChanged(on_battery);
  if (muted_) muted_->OnPowerStateChanged(on_battery);
  if (timer_->IsRunning()) SetPending(&*power_, on_battery);
  else power_->SetCurrentValue(on_battery);
  if (power_->NeedsFinalize()) timer_->Reset();
}

void WatchedTimeReporter::UpdateSecondaryProperties(const SecondaryPropertiesRecord& record) {
  // Time watched so far is recorded before the new properties are sent, so it reaches the recorder
  // ahead of them.
  if (timer_->IsRunning()) RecordWatchedTimeNow();
  recorder_->SendSecondaryProperties(record);
  if (background_) background_->UpdateSecondaryProperties(record);
  if (muted_) muted_->UpdateSecondaryProperties(record);
  // Asked before and after the size changes, so only crossing the minimum has an effect: 640 by
  // 360 shrinking to 160 by 90 marks an end, and growing back starts from the present media time.
  const bool was = TimerShouldRun();
  natural_size_ = record.natural_size;
  const bool now = TimerShouldRun();
  if (was == now) return;
  if (now) MaybeStartReportingTimer(media_time_());
  else MaybeFinalizeWatchedTime(false);
}

// Each reporter has its own recorder, so the children must forward the value too.
void WatchedTimeReporter::ForwardPlaybackFlag(bool value) {
  recorder_->SetPlaybackFlag(value);
  if (background_) background_->ForwardPlaybackFlag(value);
  if (muted_) muted_->ForwardPlaybackFlag(value);
}

void WatchedTimeReporter::ForwardPlaybackTimeValue(int64_t value_us) {
  recorder_->SetPlaybackTimeValue(value_us);
  if (background_) background_->ForwardPlaybackTimeValue(value_us);
  if (muted_) muted_->ForwardPlaybackTimeValue(value_us);
}

}  // namespace render_common
