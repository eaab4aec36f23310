// The browser process's main thread, which owns its isolate, reached through the support
// library's browser-thread task runner. Work that completes elsewhere (a promise settled, the last
// release of a shared function) is posted there.
#ifndef BRONTILE_RUNTIME_COMMON_MAIN_THREAD_H_
#define BRONTILE_RUNTIME_COMMON_MAIN_THREAD_H_

#include "base/functional/callback.h"
#include "base/location.h"

namespace runtime {

// True on the main thread, and on every thread while no main-thread runner is set (a process
// without a main loop runs everything on the thread that owns its isolate).
bool IsOnBrowserMainThread();

// Posts `task` to the main thread; false (the task destroyed unrun) when there is no runner or it
// no longer runs tasks.
bool PostToBrowserMainThread(const base::SourceLocation& from, base::OnceClosure task);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_MAIN_THREAD_H_
