// The system calls under the allocator's page mapping, behind one small interface so that tests
// can script their failures. The Linux implementation:
//   reserve   mmap(PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE)
//   commit    mprotect to the requested protection (or a fresh mapping with it)
//   decommit  madvise(MADV_DONTNEED), then mprotect(PROT_NONE)
//   discard   madvise(MADV_FREE) (MADV_DONTNEED is the reset that callers fall back to)
//   release   munmap
// Calls return false or 0 on failure and leave the error number for LastError().
#ifndef BRONTILE_BASE_ALLOCATOR_PAGE_SYSTEM_H_
#define BRONTILE_BASE_ALLOCATOR_PAGE_SYSTEM_H_

#include <cstddef>
#include <cstdint>

namespace base::allocator {

enum class PageProtection : uint8_t {
  kNone,
  kRead,
  kReadWrite,
  kReadExecute,
  kReadWriteExecute,
};

// What one allocation call asks for, as bits: reserve address space, commit pages (make them
// accessible), or reset the contents of committed pages.
enum AllocationType : uint32_t {
  kAllocCommit = 0x1000,
  kAllocReserve = 0x2000,
  kAllocReset = 0x80000,
};

class PageSystem {
 public:
  virtual ~PageSystem() = default;

  // Reserves (and with kAllocCommit also commits) length bytes, at hint when the system agrees
  // (0: anywhere); with only kAllocCommit makes the existing range [address, address + length)
  // accessible; with kAllocReset drops the contents of the range. Returns the address or 0.
  virtual uintptr_t Allocate(uintptr_t address, size_t length, uint32_t type,
                             PageProtection protection) = 0;
  virtual bool Decommit(uintptr_t address, size_t length) = 0;
  virtual bool Discard(uintptr_t address, size_t length) = 0;
  virtual bool Release(uintptr_t address, size_t length) = 0;
  // Names the mapping after tag where the kernel allows it; failure is of no consequence.
  virtual void NameMapping(uintptr_t address, size_t length, int tag) = 0;
  // The error number of the last failed call of this thread.
  virtual int LastError() = 0;
  virtual void SleepMilliseconds(int milliseconds) = 0;
};

// The system's page calls.
PageSystem& SystemPageSystem();
// The page system in use: SystemPageSystem() unless a test installed another.
PageSystem& CurrentPageSystem();
// Installs page_system (nullptr: the system's) and returns the one it replaces.
PageSystem* SetPageSystemForTesting(PageSystem* page_system);

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_PAGE_SYSTEM_H_
