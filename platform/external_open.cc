/*
 * Hands a URL to the desktop's handler as a child process and reports through a callback how it
 * ended. The launch happens on the calling thread, the wait on a pool worker. A shared string
 * carries the outcome from the worker to the reply, and stays empty when the handler exits with 0.
 */
#include "platform/external_open.h"

#include <memory>

#include "base/process/process.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool.h"

namespace platform {

void OpenExternalAsync(const std::string& url, const OpenExternalOptions& options,
                       base::BoundCallback<void(std::string)> done) {
  base::LaunchOptions launch;
  launch.current_directory = options.working_directory;
  auto process = std::make_shared<base::Process>(base::LaunchProcess({kExternalOpenProgram, url}, launch));
  auto result = std::make_shared<std::string>();
  if (!process->IsValid()) {
    *result = std::string("cannot start ") + kExternalOpenProgram;
    // A failed launch runs the callback before this function returns, so callers must be ready for
    // an answer during the call itself.
    if (done) std::move(done).Run(*result);
    return;
  }
  // The handler is waited for on a worker, so that it never lingers as a zombie.
  base::PostTaskAndReplyToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::shared_ptr<base::Process> process, std::shared_ptr<std::string> result) {
            int code = -1;
            if (!process->WaitForExit(&code) || code != 0)
              *result = std::string(kExternalOpenProgram) + " ended with " + std::to_string(code);
          },
          process, result),
      base::BindOnce(
          [](base::BoundCallback<void(std::string)> done, std::shared_ptr<std::string> result) {
            if (done) std::move(done).Run(*result);
          },
          std::move(done), result));
}

}  // namespace platform
