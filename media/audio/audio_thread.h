// The process's audio thread, "AudioThread", on which the stream manager, its dispatchers and the
// device queries run, and the hang monitor that watches it from a sequence of its own.
//
// The monitor checks every timeout / 3 whether the audio thread ran the small task it posted there
// at the previous check. A thread that has answered nothing for the whole timeout is hung (status
// 2, recorded once); one that answers again has recovered (status 3).
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_THREAD_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_THREAD_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/task/task_runner.h"
#include "base/memory/weak_reference.h"
#include "base/threading/thread.h"
#include "base/time/time.h"

namespace media {

inline constexpr char kAudioThreadName[] = "AudioThread";
inline constexpr char kAudioThreadStatusHistogram[] = "Media.Audio.ThreadStatus";
// Without a timeout of the creator's: a minute without an answer is a hang.
inline constexpr int64_t kDefaultAudioHangTimeoutUs = 60'000'000;

enum class AudioThreadStatus : int32_t { kNone = 0, kStarted = 1, kHung = 2, kRecovered = 3 };

// What a monitor does, besides recording, when the thread hangs.
enum class AudioHangAction : int32_t { kRecordOnly = 0, kLogError = 1 };

// Reads the current time (microseconds of a monotonic clock).
using AudioTickClock = std::function<base::TimeTicks()>;

struct AliveFlag {
  std::atomic<int32_t> references{0};
  std::atomic<bool> flag{false};
};

class AudioHangMonitor {
 public:
  struct Deleter {
    std::shared_ptr<base::SequencedTaskRunner> runner;
    void operator()(AudioHangMonitor* monitor) const;
  };
  using Owned = std::unique_ptr<AudioHangMonitor, Deleter>;

  // Starts itself on `monitor_runner` (a new pool sequence when null); deleted there too.
  static Owned Create(AudioHangAction action, std::optional<int64_t> timeout_us, AudioTickClock clock,
                      std::shared_ptr<base::SingleThreadTaskRunner> monitored_runner,
                      std::shared_ptr<base::SequencedTaskRunner> monitor_runner = nullptr);
  ~AudioHangMonitor();
  AudioHangMonitor(const AudioHangMonitor&) = delete;
  AudioHangMonitor& operator=(const AudioHangMonitor&) = delete;

  int64_t check_interval_us() const { return check_interval_us_; }
  AudioThreadStatus status() const { return status_; }
  const std::shared_ptr<base::SequencedTaskRunner>& monitor_runner() const { return monitor_runner_; }
  // Checks made so far (on the monitor sequence).
  uint32_t checks() const { return checks_.load(); }
  // One check now, as the timer would make it (on the monitor sequence).
  void CheckForTesting() { Check(); }

 private:
  AudioHangMonitor(AudioHangAction action, std::optional<int64_t> timeout_us, AudioTickClock clock,
                   std::shared_ptr<base::SingleThreadTaskRunner> monitored_runner,
                   std::shared_ptr<base::SequencedTaskRunner> monitor_runner);
  void Start();
  void ScheduleCheck(base::TimeTicks due);
  void OnCheckDue(base::TimeTicks due);
  void Check();
  void Record(AudioThreadStatus status);

  AudioTickClock clock_;
  std::shared_ptr<AliveFlag> alive_;
  std::shared_ptr<base::SingleThreadTaskRunner> monitored_runner_;
  AudioHangAction action_;
  int64_t timeout_us_;
  int64_t check_interval_us_;
  std::shared_ptr<base::SequencedTaskRunner> monitor_runner_;
  AudioThreadStatus status_ = AudioThreadStatus::kStarted;
  base::TimeTicks last_check_time_;
  base::TimeTicks last_alive_time_;
  std::atomic<uint32_t> checks_{0};
  base::WeakReferenceFactory<AudioHangMonitor> weak_factory_{this};
};

class AudioThreadRunner {
 public:
  // Starts "AudioThread" (the process ends when it cannot) and its monitor.
  AudioThreadRunner();
  virtual ~AudioThreadRunner();
  AudioThreadRunner(const AudioThreadRunner&) = delete;
  AudioThreadRunner& operator=(const AudioThreadRunner&) = delete;

  const std::shared_ptr<base::SingleThreadTaskRunner>& task_runner() const { return task_runner_; }
  const std::shared_ptr<base::SingleThreadTaskRunner>& worker_task_runner() const { return worker_task_runner_; }
  AudioHangMonitor* hang_monitor() const { return hang_monitor_.get(); }
  // Ends the monitor, then the thread (what was posted before runs first).
  void Stop();

 private:
  base::Thread thread_;
  std::shared_ptr<base::SingleThreadTaskRunner> task_runner_;
  std::shared_ptr<base::SingleThreadTaskRunner> worker_task_runner_;
  AudioHangMonitor::Owned hang_monitor_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_THREAD_H_
