/*
 * Thin wrappers over Linux and POSIX calls for threads, processors and aligned memory, plus two
 * pieces of process-wide state: a hook pointer and a deferred callback. The callback's callable is
 * guarded by CallbackLock, while its pending flag is atomic and is read without the lock.
 */
#include "tracing/base/platform.h"

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/strings/utf.h"
#include "tracing/base/fatal.h"

namespace tracing {
namespace {

std::mutex& CallbackLock() {
  static std::mutex lock;
  return lock;
}

void* g_process_hook = nullptr;

}  // namespace

int GetCurrentProcessor() { return sched_getcpu(); }

bool MoveCurrentThreadOffProcessor(int processor) {
  cpu_set_t allowed;
  if (processor < 0 || processor >= CPU_SETSIZE || sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
    return false;
  // Without a second allowed processor, removing this one would leave an empty set, which the
  // system rejects.
  if (!CPU_ISSET(processor, &allowed) || CPU_COUNT(&allowed) < 2)
    return false;
  cpu_set_t others = allowed;
  CPU_CLR(processor, &others);
  if (sched_setaffinity(0, sizeof(others), &others) != 0)
    return false;
  // The thread runs elsewhere now; widening the set again does not move it back.
  sched_setaffinity(0, sizeof(allowed), &allowed);
  return true;
}

std::string_view FileNameOfPath(std::string_view path, char separator) {
  const size_t last = path.rfind(separator);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string ExecutableFileName() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  // readlink neither terminates the text nor reports truncation, so a completely filled buffer
  // counts as cut.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(path))
    return std::string();  // unreadable, or cut to the buffer
  return std::string(FileNameOfPath(std::string_view(path, static_cast<size_t>(length))));
}

bool SetCurrentThreadName(std::string_view name) {
  if (!base::IsValidUtf8(name))
    return false;
  // The system keeps 15 bytes; cut before a continuation byte so the name stays UTF-8.
  size_t length = name.size() < 15 ? name.size() : 15;
  // name[length] is the first byte dropped. For 14 ASCII letters followed by a two-byte character,
  // length starts at 15, finds the character's second byte there and steps back to 14, dropping
  // the character whole.
  while (length < name.size() && length > 0 &&
         (static_cast<unsigned char>(name[length]) & 0xc0) == 0x80)
    --length;
  std::string copy(name.substr(0, length));
  return pthread_setname_np(pthread_self(), copy.c_str()) == 0;
}

std::string GetCurrentThreadName() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0)
    return std::string();
  return std::string(name);
}

void* AllocateAligned(size_t alignment, size_t size) {
  // Rounds up to a multiple of 8: 4 becomes 8, and 16 stays 16.
  size_t rounded = (alignment + 7) & ~static_cast<size_t>(7);
  void* block = nullptr;
  int result = posix_memalign(&block, rounded, size);
  // posix_memalign returns its error code instead of setting errno, and the check below reports
  // errno.
  if (result != 0)
    errno = result;
  TRACING_CHECK(result == 0 && block) << "aligned allocation of " << size << " bytes at " << rounded;
  return block;
}

void FreeAligned(void* block) { std::free(block); }

void SetProcessHookPointer(void* hook) { g_process_hook = hook; }
void* GetProcessHookPointer() { return g_process_hook; }

ProcessCallbackRecord& GetProcessCallbackRecord() {
  static ProcessCallbackRecord* record = new ProcessCallbackRecord;  // lives for the whole process
  return *record;
}

void SetPendingProcessCallback(Callable callback) {
  ProcessCallbackRecord& record = GetProcessCallbackRecord();
  {
    std::lock_guard guard(CallbackLock());
    record.callback = std::move(callback);
  }
  // Set after the callable is stored, so a thread that sees the flag raised by this call finds the
  // callable in place.
  record.pending.store(true);
}

bool IsProcessCallbackPending() { return GetProcessCallbackRecord().pending.load(); }

void RunPendingProcessCallback() {
  ProcessCallbackRecord& record = GetProcessCallbackRecord();
  // The copy is run after the lock is released, so the callback may itself call
  // SetPendingProcessCallback without deadlocking on the non-recursive mutex.
  Callable copy;
  {
    std::lock_guard guard(CallbackLock());
    copy = record.callback;
  }
  if (copy)
    copy();
  record.pending.exchange(false);
}

}  // namespace tracing
