#include "base/threading/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace base {
namespace {

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// The stack this thread was given here, with a guard page below it; freed as the thread ends.
class ThreadSignalStack {
 public:
  bool Install() {
    if (mapping_) return true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
    const size_t page = PageSize();
    const size_t size = SignalStackSize();
    void* mapping = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return false;
    // A handler that overruns this stack faults on the guard instead of writing over what lies below.
    mprotect(mapping, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(mapping, size + page);
      return false;
    }
    mapping_ = mapping;
    return true;
  }

  ~ThreadSignalStack() {
    if (!mapping_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // Still in use only if the thread ends from a handler running on it; then it stays.
    if (sigaltstack(&off, nullptr) != 0) return;
    munmap(mapping_, SignalStackSize() + PageSize());
  }

 private:
  void* mapping_ = nullptr;
};

}  // namespace

size_t SignalStackSize() {
  const long minimum = sysconf(_SC_MINSIGSTKSZ);
  const size_t page = PageSize();
  size_t size = std::max<size_t>(64 * 1024, minimum > 0 ? 4 * static_cast<size_t>(minimum) : 0);
  return (size + page - 1) / page * page;
}

bool EnsureSignalStack() {
  thread_local ThreadSignalStack stack;
  return stack.Install();
}

}  // namespace base
