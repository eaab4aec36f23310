/*
 * Drives the queue by having each completion post RunNextStep, which either starts the next step
 * or ends the series with the last status. A plain closure is wrapped as a step that succeeds as
 * soon as it has run.
 */
#include "media/playback/step_runner.h"

#include "base/logging.h"

namespace media {

void PushStep(StepQueue& queue, Step step) { queue.push_back(std::move(step)); }

void PushClosureStep(StepQueue& queue, base::OnceClosure closure) {
  queue.push_back(base::BindOnce(
      [](base::OnceClosure run, StatusCallback done) {
        std::move(run).Run();
        std::move(done).Run(MediaStatus());
      },
      std::move(closure)));
}

bool IsFailureStatus(const MediaStatus& status) { return status.data() && status.code() != 0; }

StepSequenceRunner::StepSequenceRunner(StepQueue queue, StatusCallback final_callback)
    : task_runner_(base::GetCurrentSequencedTaskRunner()),
      queue_(std::move(queue)),
      final_callback_(std::move(final_callback)) {
  CHECK(task_runner_) << "a step series needs a sequence";
  if (queue_.empty()) {
    // Never inside the call that made the runner, and not at all once it is gone.
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(&StepSequenceRunner::RunNextStep,
                                          weak_factory_.GetWeakReference(), MediaStatus()));
  } else {
    // The first step runs inside the constructor, before the caller holds the runner.
    RunNextStep(MediaStatus());
  }
}

void StepSequenceRunner::RunNextStep(MediaStatus last_status) {
  // With steps A and B, a failed A hands its status to the final callback and B is never run.
  if (queue_.empty() || IsFailureStatus(last_status)) {
    if (final_callback_) std::move(final_callback_).Run(std::move(last_status));
    return;
  }
  // Moved to a local first, so the step outlives the runner if running it destroys the runner.
  Step step = std::move(queue_.front());
  queue_.pop_front();
  // Completion always hops back through the runner's sequence, even when it comes on it.
  StatusCallback done = base::BindOnce(
      [](std::shared_ptr<base::SequencedTaskRunner> runner,
         base::WeakReference<StepSequenceRunner> self, MediaStatus status) {
        // The shared pointer lets a completion that comes after the runner's destruction still
        // post; the weak reference then drops the task.
        runner->PostTask(base::SourceLocation::Current(),
                         base::BindOnce(&StepSequenceRunner::RunNextStep, std::move(self),
                                        std::move(status)));
      },
      task_runner_, weak_factory_.GetWeakReference());
  std::move(step).Run(std::move(done));
}

std::unique_ptr<StepSequenceRunner> RunStepSequence(StepQueue queue, StatusCallback final_callback) {
  return std::make_unique<StepSequenceRunner>(std::move(queue), std::move(final_callback));
}

}  // namespace media
