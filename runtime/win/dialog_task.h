// Running one blocking dialog on a thread made for it and handing its result back to the UI
// thread. The dialog's thread stays while the run or the reply holds its runner, and ends after
// the reply has run.
#ifndef BRONTILE_RUNTIME_WIN_DIALOG_TASK_H_
#define BRONTILE_RUNTIME_WIN_DIALOG_TASK_H_

#include <memory>
#include <utility>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "platform/window/window_model.h"

namespace runtime {

class NativeWindow;

// While a dialog of the application's script is open, the script is not done: the holder keeps
// the script runtime's loop alive from its making to its end, on the UI thread. Made where no
// script runs (or off the UI thread), it holds nothing.
class ScriptLoopHold {
 public:
  ScriptLoopHold();
  ScriptLoopHold(ScriptLoopHold&& other) noexcept : loop_(std::exchange(other.loop_, nullptr)) {}
  ScriptLoopHold& operator=(ScriptLoopHold&&) = delete;
  ~ScriptLoopHold();

 private:
  void* loop_ = nullptr;
};

// A new thread of its own for one dialog.
inline std::shared_ptr<base::SingleThreadTaskRunner> CreateDialogTaskRunner() {
  return base::CreateSingleThreadTaskRunner(base::kDedicatedThreadMode);
}

// Runs `task` on a new dialog thread, then `reply` with its result on the UI thread.
template <typename Result>
void RunDialogTaskWithReply(base::BoundCallback<Result()> task, base::BoundCallback<void(Result)> reply) {
  CHECK(task && reply);
  std::shared_ptr<base::SingleThreadTaskRunner> runner = CreateDialogTaskRunner();
  base::SingleThreadTaskRunner* dialog_thread = runner.get();
  ScriptLoopHold hold;
  dialog_thread->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::shared_ptr<base::SingleThreadTaskRunner> runner, base::BoundCallback<Result()> task,
             base::BoundCallback<void(Result)> reply, ScriptLoopHold hold) {
            Result result = std::move(task).Run();
            std::shared_ptr<base::SingleThreadTaskRunner> ui = base::GetBrowserThreadTaskRunner();
            CHECK(ui) << "a dialog's reply needs the UI thread";
            ui->PostTask(base::SourceLocation::Current(),
                         base::BindOnce(
                             [](std::shared_ptr<base::SingleThreadTaskRunner> runner,
                                base::BoundCallback<void(Result)> reply, ScriptLoopHold hold, Result result) {
                               std::move(reply).Run(std::move(result));
                               { ScriptLoopHold done = std::move(hold); }
                               // The dialog's thread ends after its reply.
                               runner.reset();
                             },
                             std::move(runner), std::move(reply), std::move(hold), std::move(result)));
          },
          std::move(runner), std::move(task), std::move(reply), std::move(hold)));
}

// The system window of a native window; 0 for none.
platform::WindowHandle GetNativeWindowHandle(NativeWindow* window);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_DIALOG_TASK_H_
