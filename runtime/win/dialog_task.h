// Running one blocking dialog on a thread made for it and handing its result back to the UI
// thread. The dialog's thread stays while the run or the reply holds its runner, and ends after
// the reply has run.
#ifndef BRONTILE_RUNTIME_WIN_DIALOG_TASK_H_
#define BRONTILE_RUNTIME_WIN_DIALOG_TASK_H_

#include <memory>
#include <optional>
#include <utility>

#include <v8.h>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "platform/window/window_model.h"
#include "runtime/common/script_loop_hold.h"

namespace runtime {

class NativeWindow;

// A new thread of its own for one dialog.
inline std::shared_ptr<base::SingleThreadTaskRunner> CreateDialogTaskRunner() {
  return base::CreateSingleThreadTaskRunner(base::kDedicatedThreadMode);
}

// Runs `task` on a new dialog thread, then `reply` with its result on the UI thread. A reply that
// cannot reach the UI thread any more (the process is ending) is left undone and undestroyed: it
// holds script handles that only the UI thread may release.
template <typename Result>
void RunDialogTaskWithReply(base::BoundCallback<Result()> task, base::BoundCallback<void(Result)> reply) {
  CHECK(task && reply);
  struct PendingReply {
    std::shared_ptr<base::SingleThreadTaskRunner> runner;
    base::BoundCallback<void(Result)> reply;
    std::optional<Result> result;
  };
  std::shared_ptr<base::SingleThreadTaskRunner> runner = CreateDialogTaskRunner();
  base::SingleThreadTaskRunner* dialog_thread = runner.get();
  auto* pending = new PendingReply{std::move(runner), std::move(reply), std::nullopt};
  dialog_thread->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::BoundCallback<Result()> task, PendingReply* pending) {
            pending->result.emplace(std::move(task).Run());
            std::shared_ptr<base::SingleThreadTaskRunner> ui = base::GetBrowserThreadTaskRunner();
            if (!ui) return;
            ui->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                              [](PendingReply* pending) {
                                                                std::move(pending->reply).Run(std::move(*pending->result));
                                                                // The dialog's thread ends after its reply.
                                                                delete pending;
                                                              },
                                                              pending));
          },
          std::move(task), pending));
}

// The system window of a native window; 0 for none.
platform::WindowHandle GetNativeWindowHandle(NativeWindow* window);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_DIALOG_TASK_H_
