/*
 * Turns the allocator's page requests into Linux memory calls and keeps the error number of a
 * failed one per thread. Allocate picks reset, reserve or commit from the type bits, while the
 * other calls undo or weaken what it set up. Callers reach the one static instance through
 * CurrentPageSystem, unless a replacement is installed in the atomic pointer.
 */
#include "base/allocator/page_system.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>

#include <atomic>

#ifndef PR_SET_VMA
#define PR_SET_VMA 0x53564d41
#endif
#ifndef PR_SET_VMA_ANON_NAME
#define PR_SET_VMA_ANON_NAME 0
#endif

namespace base::allocator {
namespace {

int ToProt(PageProtection protection) {
  switch (protection) {
    case PageProtection::kNone:
      return PROT_NONE;
    case PageProtection::kRead:
      return PROT_READ;
    case PageProtection::kReadWrite:
      return PROT_READ | PROT_WRITE;
    case PageProtection::kReadExecute:
      return PROT_READ | PROT_EXEC;
    case PageProtection::kReadWriteExecute:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
  }
  return PROT_NONE;
}

class LinuxPageSystem final : public PageSystem {
 public:
  constexpr LinuxPageSystem() = default;

  uintptr_t Allocate(uintptr_t address, size_t length, uint32_t type,
                     PageProtection protection) override {
    // Reset is tested before reserve, and a type with neither bit falls through to mprotect.
    if (type & kAllocReset) {
      if (madvise(reinterpret_cast<void*>(address), length, MADV_DONTNEED) != 0) {
        return Fail();
      }
      return address;
    }
    if (type & kAllocReserve) {
      int prot = (type & kAllocCommit) ? ToProt(protection) : PROT_NONE;
      // Without MAP_FIXED the address is a hint, so the result may lie elsewhere. Type 0x3000 maps
      // with the requested protection at once, 0x2000 alone with PROT_NONE.
      void* result = mmap(reinterpret_cast<void*>(address), length, prot,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (result == MAP_FAILED) return Fail();
      return reinterpret_cast<uintptr_t>(result);
    }
    // Changing protection keeps the contents, so kNone here hides pages without dropping them.
    if (mprotect(reinterpret_cast<void*>(address), length, ToProt(protection)) != 0) {
      return Fail();
    }
    return address;
  }

  bool Decommit(uintptr_t address, size_t length) override {
    void* start = reinterpret_cast<void*>(address);
    // If mprotect fails, the contents are already gone although the call returns false.
    if (madvise(start, length, MADV_DONTNEED) != 0 || mprotect(start, length, PROT_NONE) != 0) {
      last_error_ = errno;
      return false;
    }
    return true;
  }

  bool Discard(uintptr_t address, size_t length) override {
    // Old contents may stay readable until the kernel reclaims the pages.
    if (madvise(reinterpret_cast<void*>(address), length, MADV_FREE) != 0) {
      last_error_ = errno;
      return false;
    }
    return true;
  }

  bool Release(uintptr_t address, size_t length) override {
    if (munmap(reinterpret_cast<void*>(address), length) != 0) {
      last_error_ = errno;
      return false;
    }
    return true;
  }

  void NameMapping(uintptr_t address, size_t length, int tag) override {
    // The name is a fixed string per tag; the kernel copies it.
    static constexpr char kPoolName[] = "brontile-alloc-253";
    static constexpr char kOtherName[] = "brontile-alloc";
    const char* name = tag == 253 ? kPoolName : kOtherName;
    prctl(PR_SET_VMA, PR_SET_VMA_ANON_NAME, address, length, name);
  }

  int LastError() override { return last_error_; }

  void SleepMilliseconds(int milliseconds) override {
    // 1500 ms becomes 1 s and 500000000 ns, as nanosleep rejects a nanosecond part of a full
    // second.
    timespec delay{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the remaining time in delay, so the loop sleeps only the
    // rest.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
  }

 private:
  uintptr_t Fail() {
    last_error_ = errno;
    return 0;
  }

  // Success does not clear this, so it means something only after a failure.
  static thread_local int last_error_;
};

thread_local int LinuxPageSystem::last_error_ = 0;

constinit LinuxPageSystem g_system_page_system;
std::atomic<PageSystem*> g_page_system{nullptr};

}  // namespace

PageSystem& SystemPageSystem() { return g_system_page_system; }

PageSystem& CurrentPageSystem() {
  PageSystem* installed = g_page_system.load(std::memory_order_acquire);
  return installed ? *installed : g_system_page_system;
}

PageSystem* SetPageSystemForTesting(PageSystem* page_system) {
  PageSystem* previous = g_page_system.exchange(page_system, std::memory_order_acq_rel);
  // Never null, so the result can be passed back to restore the previous behaviour.
  return previous ? previous : &g_system_page_system;
}

}  // namespace base::allocator
