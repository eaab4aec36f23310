/*
 * Keeps one process-wide task runner behind a mutex, so a thread can ask for it while another sets
 * or clears it. Readers take a shared copy under the lock and use it after the lock is released.
 */
#include "engine/browser/browser_io_thread.h"

#include <mutex>

#include "engine/browser/resource_context.h"

namespace engine {
namespace {
std::mutex g_lock;
// A local static, built on first use; callers hold g_lock around each access.
std::shared_ptr<base::SingleThreadTaskRunner>& IoRunner() {
  static std::shared_ptr<base::SingleThreadTaskRunner> runner;
  return runner;
}
}  // namespace

void SetBrowserIoTaskRunner(std::shared_ptr<base::SingleThreadTaskRunner> runner) {
  std::lock_guard<std::mutex> hold(g_lock);
  IoRunner() = std::move(runner);
}

std::shared_ptr<base::SingleThreadTaskRunner> GetBrowserIoTaskRunner() {
  std::lock_guard<std::mutex> hold(g_lock);
  return IoRunner();
}

bool IsOnBrowserIoThread() {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = GetBrowserIoTaskRunner();
  return runner && runner->RunsTasksInCurrentSequence();
}

void DeleteResourceContextOnIoThread(std::unique_ptr<ResourceContext> context) {
  if (!context) return;
  // With no runner, the context is destroyed on the calling thread instead.
  std::shared_ptr<base::SingleThreadTaskRunner> runner = GetBrowserIoTaskRunner();
  // A refused post drops its task here, and the context with it.
  if (runner) runner->DeleteSoon(base::SourceLocation::Current(), std::move(context));
}

}  // namespace engine
