// Thread naming and processors, aligned allocation and the process-wide hook of the tracing base layer.
#ifndef BRONTILE_TRACING_BASE_PLATFORM_H_
#define BRONTILE_TRACING_BASE_PLATFORM_H_

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "tracing/base/callable.h"

namespace tracing {

inline constexpr size_t GetPageSize() { return 4096; }

// Names the current thread. The name must be valid UTF-8; the system keeps at most 15 bytes of it
// (cut at a character boundary). False when the name could not be set.
bool SetCurrentThreadName(std::string_view name);
// The current thread's name as the system holds it (empty when unnamed or unknown).
std::string GetCurrentThreadName();

// The processor the calling thread runs on (-1 when unknown).
int GetCurrentProcessor();
// Moves the calling thread to another processor of those it may run on, leaving what it may run on
// as it was; false when there is no other or the system refused.
bool MoveCurrentThreadOffProcessor(int processor);

// The running executable's file name: the target of /proc/self/exe after its last '/' (the whole
// path when it has none, empty when the link cannot be read).
std::string ExecutableFileName();
// The part of `path` after its last `separator` (all of it when there is none).
std::string_view FileNameOfPath(std::string_view path, char separator = '/');

// `size` bytes aligned to `alignment` rounded up to a multiple of 8 (the result must be a power of
// two). Never returns null: a failed allocation ends the process. Release with FreeAligned.
void* AllocateAligned(size_t alignment, size_t size);
void FreeAligned(void* block);

// The process-wide hook pointer (a plain store and load).
void SetProcessHookPointer(void* hook);
void* GetProcessHookPointer();

// The process-wide deferred callback. SetPendingProcessCallback stores the callable and sets the
// pending flag; RunPendingProcessCallback (the body of the deferred task) runs a copy of the stored
// callable, if any, and then clears the flag.
struct ProcessCallbackRecord {
  Callable callback;
  std::atomic<bool> pending{false};
};
ProcessCallbackRecord& GetProcessCallbackRecord();
void SetPendingProcessCallback(Callable callback);
bool IsProcessCallbackPending();
void RunPendingProcessCallback();

}  // namespace tracing

#endif  // BRONTILE_TRACING_BASE_PLATFORM_H_
