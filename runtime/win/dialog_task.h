// Running one blocking dialog on a thread made for it and handing its result back to the UI
// thread. The dialog's thread stays while the run or the reply holds its runner, and ends after
// the reply has run.
#ifndef BRONTILE_RUNTIME_WIN_DIALOG_TASK_H_
#define BRONTILE_RUNTIME_WIN_DIALOG_TASK_H_

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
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

namespace internal {

// The dialog replies not yet run. One that never reaches the UI thread stays listed, so that the
// memory it holds is still the process's (and the leak checker of sanitizer builds sees it so).
inline std::mutex& PendingDialogRepliesLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
inline std::unordered_set<const void*>& PendingDialogReplies() {
  static auto* replies = new std::unordered_set<const void*>();
  return *replies;
}

}  // namespace internal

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
  {
    std::lock_guard<std::mutex> hold(internal::PendingDialogRepliesLock());
    internal::PendingDialogReplies().insert(pending);
  }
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
                                                                {
                                                                  std::lock_guard<std::mutex> hold(
                                                                      internal::PendingDialogRepliesLock());
                                                                  internal::PendingDialogReplies().erase(pending);
                                                                }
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
