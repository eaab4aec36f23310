// Mapping, committing, decommitting, discarding and releasing pages for the allocator, with
// random placement and a retry when committing fails for lack of memory.
#ifndef BRONTILE_BASE_ALLOCATOR_PAGE_MAPPING_H_
#define BRONTILE_BASE_ALLOCATOR_PAGE_MAPPING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/allocator/page_system.h"

namespace base::allocator {

inline constexpr size_t kSystemPageSize = 0x1000;
inline constexpr size_t kAllocationGranularity = 0x10000;
inline constexpr size_t kSuperPageSize = 0x200000;
inline constexpr int kPoolMappingTag = 253;

// Accessibility levels: 0 and 1 inaccessible, 3 and 4 read-write, 2 read, 5 read-execute, 6 and 7
// read-write-execute.
enum PageAccessibility : int {
  kPageInaccessible = 0,
  kPageInaccessibleWillJit = 1,
  kPageRead = 2,
  kPageReadWrite = 3,
  kPageReadWriteTagged = 4,
  kPageReadExecute = 5,
  kPageReadWriteExecute = 6,
  kPageReadWriteExecuteProtected = 7,
};

// The protection of an accessibility level; a level above 7 ends the process.
PageProtection ProtectionOfAccessibility(int accessibility);

// Commits are retried for lack of memory only while this is on (it is off by default).
void SetCommitRetry(bool on);
// Bytes mapped through MapSystemPages and not yet unmapped.
uint64_t MappedBytes();
// The error number of the last failed MapSystemPages.
int LastMappingError();

// One system allocation call, repeated up to ten times with 50 ms pauses while committing fails
// with ENOMEM (or EAGAIN for a new mapping) and the retry switch is on. Returns the address or 0.
uintptr_t MapWithCommitRetry(uintptr_t address, size_t length, uint32_t type,
                             PageProtection protection);
// Maps length bytes at hint (0: anywhere). Returns the address or 0. file must be -1.
uintptr_t MapSystemPages(uintptr_t hint, size_t length, int accessibility, int tag, int file);
// Maps length bytes whose address is congruent to offset modulo alignment (a power of two, at
// least 64 KiB). Returns the address or 0.
uintptr_t MapPagesAligned(uintptr_t hint, size_t length, size_t alignment, size_t offset,
                          int accessibility, int tag, int file);
uintptr_t MapPagesAnywhere(size_t length, size_t alignment, int accessibility, int tag, int file);
uintptr_t MapPagesNear(uintptr_t hint, size_t length, size_t alignment, int accessibility,
                       int tag);
// Releases [address, address + length); failure ends the process.
void UnmapPages(uintptr_t address, size_t length);
// Drops the pages' contents and makes them inaccessible; failure ends the process.
void DecommitPageRange(uintptr_t address, size_t length);
void SetPagesAccess(uintptr_t address, size_t length, int accessibility);
void RecommitPageRange(uintptr_t address, size_t length, int accessibility);
// Lets the system drop the pages' contents when it needs the memory.
void DiscardPageRange(uintptr_t address, size_t length);

// The routine called before the last unhinted mapping attempt, to give back address space held
// in reserve. None by default.
using MakeRoomRoutine = void (*)();
void SetMakeRoomRoutine(MakeRoomRoutine routine);

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_PAGE_MAPPING_H_
