// The browser's IO thread: the runner of the thread that serves the engine's IO work, set by
// whoever starts that thread and cleared before it stops. Code that keeps a copy of a value per
// thread asks here whether it runs on the IO thread.
#ifndef BRONTILE_ENGINE_BROWSER_BROWSER_IO_THREAD_H_
#define BRONTILE_ENGINE_BROWSER_BROWSER_IO_THREAD_H_

#include <memory>

#include "base/task/task_runner.h"

namespace engine {

// Null clears it. Set and cleared on the UI thread.
void SetBrowserIoTaskRunner(std::shared_ptr<base::SingleThreadTaskRunner> runner);
// Null while no IO thread runs.
std::shared_ptr<base::SingleThreadTaskRunner> GetBrowserIoTaskRunner();
// Whether the caller runs on the IO thread (false while none runs).
bool IsOnBrowserIoThread();

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_BROWSER_IO_THREAD_H_
