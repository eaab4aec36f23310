// What every script codec shares about its resources: whether it is active, whether it applies
// pressure on the shared pool of codec resources, and the idle timer that takes a codec's
// resources back once it has been idle for 90 seconds. The codec answers OnCodecReclaimed.
#ifndef BRONTILE_MEDIA_SCRIPT_CODECS_RECLAIMABLE_CODEC_H_
#define BRONTILE_MEDIA_SCRIPT_CODECS_RECLAIMABLE_CODEC_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/task/task_runner.h"
#include "base/task/timer.h"
#include "base/time/time.h"

namespace media {

// The codec kinds: decoders and encoders.
enum class ReclaimableCodecKind : int32_t { kDecoder = 0, kEncoder = 1 };

inline constexpr base::TimeDelta kCodecIdleReclaimDelay = base::Seconds(90);
// The engine's numbered script exception kind given to a reclaimed codec (the quota error).
inline constexpr int32_t kQuotaExceededErrorKind = 22;
inline constexpr char kCodecReclaimedMessage[] = "Codec reclaimed due to inactivity.";

class ReclaimableCodecBase {
 public:
  ReclaimableCodecBase(ReclaimableCodecKind kind,
                       std::shared_ptr<base::SequencedTaskRunner> task_runner);
  ReclaimableCodecBase(const ReclaimableCodecBase&) = delete;
  ReclaimableCodecBase& operator=(const ReclaimableCodecBase&) = delete;
  virtual ~ReclaimableCodecBase();

  ReclaimableCodecKind codec_kind() const { return kind_; }
  bool is_applying_pressure() const { return applying_pressure_; }
  bool idle_timer_running() const { return idle_timer_.IsRunning(); }
  base::TimeTicks last_activity() const { return last_activity_; }
  // Codecs of all kinds applying pressure in this process.
  static int64_t GlobalPressure();

  // Runs the reclaim as the idle timer would after 90 idle seconds (tests).
  void SimulateIdleReclaimForTesting();

 protected:
  // The codec was used: the idle period starts again.
  void MarkCodecActive();
  // The codec holds resources of the shared pool (a platform codec) or gives them back.
  void ApplyCodecPressure();
  void ReleaseCodecPressure();
  // The codec is closed for good: no further reclaim.
  void StopCodecIdleTimer() { idle_timer_.Stop(); }
  // Called when the resources are taken back, with the exception a reclaimed codec closes with.
  virtual void OnCodecReclaimed(int32_t exception_kind, std::string message) = 0;

 private:
  void StartIdleTimer(base::TimeDelta delay);
  void OnIdleTimer();

  ReclaimableCodecKind kind_;
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  bool applying_pressure_ = false;
  bool timer_enabled_ = true;
  base::TimeTicks last_activity_;
  base::OneShotTimer idle_timer_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_SCRIPT_CODECS_RECLAIMABLE_CODEC_H_
