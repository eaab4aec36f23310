/*
 * Runs the audio thread and watches whether it still answers. AudioThreadRunner starts the thread
 * and creates a monitor, whose Start, ScheduleCheck, OnCheckDue and Check run on a separate
 * sequence, so a blocked audio thread cannot block its own watcher. The two sides meet in a shared
 * atomic flag: a check clears it and posts a task to the audio thread that raises it again. Status
 * and check times are plain fields that the checks change on the monitor sequence.
 */
#include "media/audio/audio_thread.h"

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/task/thread_pool.h"
#include "platform/audio/platform_audio.h"

namespace media {

void AudioHangMonitor::Deleter::operator()(AudioHangMonitor* monitor) const {
  if (!monitor) return;
  // Deletion is handed to the monitor's sequence so that the destructor cannot overlap a running
  // check. When already on that sequence, the monitor is deleted directly.
  if (runner && !runner->RunsTasksInCurrentSequence() &&
      runner->DeleteSoon(base::SourceLocation::Current(), std::unique_ptr<AudioHangMonitor>(monitor)))
    return;
  delete monitor;
}

AudioHangMonitor::Owned AudioHangMonitor::Create(AudioHangAction action, std::optional<int64_t> timeout_us,
                                                 AudioTickClock clock,
                                                 std::shared_ptr<base::SingleThreadTaskRunner> monitored_runner,
                                                 std::shared_ptr<base::SequencedTaskRunner> monitor_runner) {
  if (!monitor_runner) monitor_runner = base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
  if (!clock) clock = [] { return base::TimeTicks::Now(); };
  // The deleter carries the runner too, so the owner can release the monitor from another thread.
  Owned monitor(new AudioHangMonitor(action, timeout_us, std::move(clock), std::move(monitored_runner), monitor_runner),
                Deleter{monitor_runner});
  AudioHangMonitor* raw = monitor.get();
  // The monitor is deleted by a task of the same sequence, so this one runs first.
  monitor_runner->PostTask(base::SourceLocation::Current(), base::BindOnce([](AudioHangMonitor* m) { m->Start(); }, raw));
  return monitor;
}

// A missing or zero timeout becomes 60,000,000 us, which gives a check every 20,000,000 us.
// check_interval_us_ is computed from timeout_us_, so timeout_us_ must stay declared before it in
// the class.
AudioHangMonitor::AudioHangMonitor(AudioHangAction action, std::optional<int64_t> timeout_us, AudioTickClock clock,
                                   std::shared_ptr<base::SingleThreadTaskRunner> monitored_runner,
                                   std::shared_ptr<base::SequencedTaskRunner> monitor_runner)
    : clock_(std::move(clock)),
      alive_(std::make_shared<AliveFlag>()),
      monitored_runner_(std::move(monitored_runner)),
      action_(action),
      timeout_us_(timeout_us && *timeout_us != 0 ? *timeout_us : kDefaultAudioHangTimeoutUs),
      check_interval_us_(timeout_us_ / 3),
      monitor_runner_(std::move(monitor_runner)) {
  alive_->references.fetch_add(1);
}

AudioHangMonitor::~AudioHangMonitor() { alive_->references.fetch_sub(1); }

void AudioHangMonitor::Record(AudioThreadStatus status) {
  // The bound 4 is one above the highest status, kRecovered = 3, and has to grow with the enum.
  base::RecordHistogramEnumeration(kAudioThreadStatusHistogram, static_cast<int>(status), 4);
}

void AudioHangMonitor::Start() {
  // No task has been posted to the thread yet, so the flag is raised here to let the first check
  // count it as alive.
  alive_->flag.exchange(true);
  last_check_time_ = clock_();
  last_alive_time_ = last_check_time_;
  Record(status_);
  // A timeout under 3 us divides to an interval of 0 or less and starts no timer, which would
  // otherwise repeat without pause.
  if (check_interval_us_ > 0) ScheduleCheck(last_check_time_ + base::Microseconds(check_interval_us_));
}

// The monitor's repeating timer runs on its own clock: each check is due one interval after the
// one before (or at once when the clock is already past it, without a burst of checks).
void AudioHangMonitor::ScheduleCheck(base::TimeTicks due) {
  base::TimeDelta delay = due - clock_();
  if (delay.is_negative()) delay = base::TimeDelta();
  monitor_runner_->PostDelayedTask(base::SourceLocation::Current(),
                                   base::BindOnce(
                                       [](base::WeakReference<AudioHangMonitor> monitor, base::TimeTicks due) {
                                         // The weak reference turns a check still queued after the
                                         // monitor's deletion into a no-op.
                                         if (monitor) monitor->OnCheckDue(due);
                                       },
                                       weak_factory_.GetWeakReference(), due),
                                   delay);
}

// The next time is counted from the due time, not from when the task ran, so small delays do not
// add up. With a 20 s interval, a check due at 20 s that runs at 20.5 s is followed by one at 40
// s; if it runs at 70 s, the next is due at 70 s and then 90 s.
void AudioHangMonitor::OnCheckDue(base::TimeTicks due) {
  base::TimeTicks next = due + base::Microseconds(check_interval_us_);
  if (const base::TimeTicks now = clock_(); next < now) next = now;
  ScheduleCheck(next);
  Check();
}

void AudioHangMonitor::Check() {
  checks_.fetch_add(1);
  const base::TimeTicks now = clock_();
  last_check_time_ = now;
  // Reading and clearing in one atomic step means an answer arriving just afterwards stays set for
  // the next check.
  if (alive_->flag.exchange(false)) {
    last_alive_time_ = now;
    if (status_ == AudioThreadStatus::kHung) {
      status_ = AudioThreadStatus::kRecovered;
      Record(status_);
    }
  } else if (status_ != AudioThreadStatus::kHung && (now - last_alive_time_).InMicroseconds() >= timeout_us_) {
    // With a 60 s timeout, a thread that never answers is last counted alive at the 20 s check,
    // shows 20 s and 40 s of silence at the next two, and is marked hung at 80 s. The status test
    // keeps one hang from being recorded again at later checks; after a recovery a new hang can
    // be.
    status_ = AudioThreadStatus::kHung;
    Record(status_);
    if (action_ == AudioHangAction::kLogError)
      LOG(ERROR) << "The audio thread has not answered for " << (now - last_alive_time_).InMicroseconds() << " us";
  }
  // The thread answers by raising the flag for the next check.
  if (monitored_runner_)
    monitored_runner_->PostTask(base::SourceLocation::Current(),
                                base::BindOnce([](std::shared_ptr<AliveFlag> flag) { flag->flag.exchange(true); },
                                               alive_));
}

AudioThreadRunner::AudioThreadRunner() : thread_(kAudioThreadName) {
  CHECK(thread_.Start()) << "the audio thread did not start";
  // The endpoint objects of the streams live on this thread: it joins the audio facility first.
  thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce([] { platform::InitializeAudioOnThread(); }));
  task_runner_ = thread_.task_runner();
  worker_task_runner_ = thread_.task_runner();
  hang_monitor_ = AudioHangMonitor::Create(AudioHangAction::kRecordOnly, std::nullopt, nullptr, task_runner_);
}

AudioThreadRunner::~AudioThreadRunner() { Stop(); }

void AudioThreadRunner::Stop() {
  // The monitor is released before the thread is stopped, so that a deliberate stop is not watched
  // for a hang. From here on hang_monitor() returns null.
  hang_monitor_.reset();
  thread_.Stop();
}

}  // namespace media
