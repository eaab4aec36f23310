// Watches a message pipe end: each Arm() leads to one run of `on_ready` on the owner's sequence,
// once the pipe is readable or its peer is gone (at once when it already is). Destroying the
// watcher cancels what is pending; it is destroyed on the owner's sequence.
#ifndef BRONTILE_ENGINE_COMMON_PIPE_WATCHER_H_
#define BRONTILE_ENGINE_COMMON_PIPE_WATCHER_H_

#include <memory>

#include "base/functional/callback.h"
#include "base/task/task_runner.h"
#include "engine/common/handle_watcher.h"
#include "ipc/core/core.h"

namespace engine {

class PipeWatcher {
 public:
  PipeWatcher(ipc::core::IpcHandle pipe, std::shared_ptr<base::SequencedTaskRunner> runner,
              base::RepeatingClosure on_ready);
  PipeWatcher(const PipeWatcher&) = delete;
  PipeWatcher& operator=(const PipeWatcher&) = delete;
  ~PipeWatcher();

  void Arm();

 private:
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  base::RepeatingClosure on_ready_;
  HandleWatcher watcher_;
  base::WeakReferenceFactory<PipeWatcher> weak_factory_{this};
};

// Blocks until `pipe` is readable or its peer is gone; false when neither can happen any more.
bool WaitForPipe(ipc::core::IpcHandle pipe);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_PIPE_WATCHER_H_
