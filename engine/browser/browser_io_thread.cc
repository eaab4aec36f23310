#include "engine/browser/browser_io_thread.h"

#include <mutex>

namespace engine {
namespace {
std::mutex g_lock;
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

}  // namespace engine
