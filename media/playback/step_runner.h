// Runs a series of asynchronous steps one after another on the sequence that started it, stops at
// the first failure and reports one final status. Each step gets a completion callback; the next
// step starts only from a task posted back to the runner's sequence, never re-entrantly.
// Destroying the runner cancels the rest of the series: later completions are dropped and the
// final callback never runs.
#ifndef BRONTILE_MEDIA_PLAYBACK_STEP_RUNNER_H_
#define BRONTILE_MEDIA_PLAYBACK_STEP_RUNNER_H_

#include <deque>
#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/base/media_status.h"

namespace media {

using StatusCallback = base::BoundCallback<void(MediaStatus)>;
using Step = base::BoundCallback<void(StatusCallback)>;
using StepQueue = std::deque<Step>;

void PushStep(StepQueue& queue, Step step);
// A step made of a plain closure: runs it, then completes with success.
void PushClosureStep(StepQueue& queue, base::OnceClosure closure);

// A payload with a non-zero code; no payload, or code 0, is success.
bool IsFailureStatus(const MediaStatus& status);

class StepSequenceRunner {
 public:
  // Starts at once on the current sequence (which must exist).
  StepSequenceRunner(StepQueue queue, StatusCallback final_callback);
  StepSequenceRunner(const StepSequenceRunner&) = delete;
  StepSequenceRunner& operator=(const StepSequenceRunner&) = delete;
  ~StepSequenceRunner() = default;

 private:
  void RunNextStep(MediaStatus last_status);

  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  StepQueue queue_;
  StatusCallback final_callback_;
  base::WeakReferenceFactory<StepSequenceRunner> weak_factory_{this};
};

std::unique_ptr<StepSequenceRunner> RunStepSequence(StepQueue queue, StatusCallback final_callback);

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_STEP_RUNNER_H_
