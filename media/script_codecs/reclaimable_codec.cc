/*
 * Counts the codecs that hold pooled resources and reclaims a codec after 90 seconds without
 * activity. MarkCodecActive stores the time and leaves a running timer alone; OnIdleTimer compares
 * that time when it fires and either waits again or calls OnCodecReclaimed.
 */
#include "media/script_codecs/reclaimable_codec.h"

#include <atomic>

#include "base/location.h"

namespace media {
namespace {
std::atomic<int64_t> g_pressure{0};
}  // namespace

ReclaimableCodecBase::ReclaimableCodecBase(ReclaimableCodecKind kind,
                                           std::shared_ptr<base::SequencedTaskRunner> task_runner)
    : kind_(kind), task_runner_(std::move(task_runner)), last_activity_(base::TimeTicks::Now()) {
  idle_timer_.SetTaskRunner(task_runner_);
  StartIdleTimer(kCodecIdleReclaimDelay);
}

// Covers a codec destroyed while still applying pressure; its share would otherwise stay in the
// process-wide count.
ReclaimableCodecBase::~ReclaimableCodecBase() {
  if (applying_pressure_) g_pressure.fetch_sub(1, std::memory_order_relaxed);
}

int64_t ReclaimableCodecBase::GlobalPressure() { return g_pressure.load(std::memory_order_relaxed); }

void ReclaimableCodecBase::MarkCodecActive() {
  last_activity_ = base::TimeTicks::Now();
  // The running timer finds the newer activity when it fires and waits the rest of the period.
  if (!idle_timer_.IsRunning()) StartIdleTimer(kCodecIdleReclaimDelay);
}

void ReclaimableCodecBase::ApplyCodecPressure() {
  // The flag makes a codec count at most once, however often it is configured with a platform
  // decoder.
  if (applying_pressure_) return;
  applying_pressure_ = true;
  g_pressure.fetch_add(1, std::memory_order_relaxed);
}

void ReclaimableCodecBase::ReleaseCodecPressure() {
  if (!applying_pressure_) return;
  applying_pressure_ = false;
  g_pressure.fetch_sub(1, std::memory_order_relaxed);
}

void ReclaimableCodecBase::StartIdleTimer(base::TimeDelta delay) {
  // Without a task runner there is no idle timer, and so no automatic reclaim.
  if (!task_runner_) return;
  idle_timer_.Start(base::SourceLocation::Current(), delay,
                    base::BindOnce(&ReclaimableCodecBase::OnIdleTimer, this));
}

void ReclaimableCodecBase::OnIdleTimer() {
  // Started at 0 s with activity at 60 s, the timer fires at 90 s, finds 30 s idle and waits
  // another 60 s.
  const base::TimeDelta idle = base::TimeTicks::Now() - last_activity_;
  if (idle < kCodecIdleReclaimDelay) {
    StartIdleTimer(kCodecIdleReclaimDelay - idle);
    return;
  }
  OnCodecReclaimed(kQuotaExceededErrorKind, kCodecReclaimedMessage);
}

void ReclaimableCodecBase::SimulateIdleReclaimForTesting() {
  idle_timer_.Stop();
  OnCodecReclaimed(kQuotaExceededErrorKind, kCodecReclaimedMessage);
}

}  // namespace media
