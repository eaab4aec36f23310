// The browser process's main thread, which owns its isolate, and the way other threads reach it.
// Work that completes elsewhere (a promise settled, the last release of a shared function) is
// posted there.
#ifndef BRONTILE_RUNTIME_COMMON_MAIN_THREAD_H_
#define BRONTILE_RUNTIME_COMMON_MAIN_THREAD_H_

#include <functional>
#include <source_location>

namespace runtime {

// Queues `task` to run on the main thread; false when it could not be queued (the task is then
// dropped unrun).
using MainThreadPostFunction =
    std::function<bool(const std::source_location& from, std::function<void()> task)>;

// Called once on the main thread at start-up (and by tests); `post` must be callable from any
// thread. Binding again replaces the previous binding; an empty `post` unbinds.
void BindBrowserMainThread(MainThreadPostFunction post);

// True on the bound main thread, and on every thread while none is bound (a process without a
// main loop runs everything on the thread that owns its isolate).
bool IsOnBrowserMainThread();

// Posts `task` to the main thread; false when none is bound or the post failed.
bool PostToBrowserMainThread(std::function<void()> task,
                             const std::source_location& from = std::source_location::current());

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_MAIN_THREAD_H_
