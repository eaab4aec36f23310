// The C library's allocation functions and every operator new and delete, served by the
// allocator's dispatch table and the main partition. Built as libbrontile_malloc.so (for
// LD_PRELOAD) and, with BRONTILE_PARTITION_MALLOC, linked into the executable.
//
// The C functions keep their C library meaning: malloc runs with new mode 0 (a failure is null
// with errno ENOMEM), free(nullptr) does nothing, realloc(p, 0) frees p and returns null, and the
// aligned functions answer EINVAL or ENOMEM, never ending the process for a caller's argument.
// operator new retries through the C++ new handler.
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "base/allocator/entry_points.h"
#include "base/allocator/reclaim.h"
#include "base/allocator/thread_cache.h"

namespace {

using base::allocator::AllocatorDispatch;
using base::allocator::GetAllocatorDispatch;

// Must stay a power of two, because pvalloc rounds with a mask built from it.
constexpr size_t kPageSize = 4096;

// Returns null on failure and leaves errno alone. The C entry points wrap the result in
// SetErrnoOnFailure, while operator new loops over it.
inline void* Alloc(size_t size) {
  const AllocatorDispatch* table = GetAllocatorDispatch();
  return table->alloc(table, size, nullptr);
}

// Passes null straight on, since free(nullptr) and delete of a null pointer both arrive here. The
// table's free entry therefore has to accept null.
inline void Free(void* object) {
  const AllocatorDispatch* table = GetAllocatorDispatch();
  table->free(table, object, nullptr);
}

// Callers rule out null first: malloc_usable_size answers 0 itself, and Realloc has already taken
// its null branch.
inline size_t UsableSize(void* object) {
  const AllocatorDispatch* table = GetAllocatorDispatch();
  return table->size_estimate(table, object, nullptr);
}

inline void* AlignedAlloc(size_t alignment, size_t size) {
  const AllocatorDispatch* table = GetAllocatorDispatch();
  return table->alloc_aligned(table, alignment, size, nullptr);
}

// value & (value - 1) clears the lowest set bit, so 64 gives 0 but 24 & 23 leaves 16. Zero would
// also pass that test and is refused separately.
inline bool IsPowerOfTwo(size_t value) { return value && (value & (value - 1)) == 0; }

// On success errno keeps its old value, so a caller that zeroed it can tell the two outcomes
// apart.
void* SetErrnoOnFailure(void* result) {
  if (!result) errno = ENOMEM;
  return result;
}

// Shared by realloc and reallocarray. A null object is tested before a zero size, so
// Realloc(nullptr, 0) allocates rather than returning null. On failure in the moving path the old
// object is still intact and still belongs to the caller.
void* Realloc(void* object, size_t size) {
  if (!object) return SetErrnoOnFailure(Alloc(size));
  // This null is not a failure, so errno is left unset.
  if (size == 0) {
    Free(object);
    return nullptr;
  }
  const AllocatorDispatch* table = GetAllocatorDispatch();
  if (size <= base::allocator::kMaxReallocSize) {
    return SetErrnoOnFailure(table->realloc(table, object, size, nullptr));
  }
  // The partition's reallocation stops below 2 GiB; larger ones move.
  void* moved = Alloc(size);
  // Returning before the copy and the Free is what keeps the old object valid after a failure.
  if (!moved) return SetErrnoOnFailure(nullptr);
  // The usable size can be larger than what was first asked for, but it covers all of the caller's
  // bytes. Copying the smaller of the two sizes keeps the copy inside both blocks.
  size_t old_size = UsableSize(object);
  memcpy(moved, object, old_size < size ? old_size : size);
  Free(object);
  return moved;
}

// memalign's meaning: an alignment that is no power of two is rounded up to one.
void* MemAlign(size_t alignment, size_t size) {
  // The limit is the highest power of two a size_t holds, 2^63 with 64 bits. Above it the doubling
  // below would shift to 0 and the loop would never end.
  if (alignment > (~size_t{0} >> 1) + 1) {
    errno = EINVAL;
    return nullptr;
  }
  // Doubles from 1 until the alignment is reached: 24 becomes 32, and 0 becomes 1.
  if (!IsPowerOfTwo(alignment)) {
    size_t rounded = 1;
    while (rounded < alignment) rounded <<= 1;
    alignment = rounded;
  }
  return SetErrnoOnFailure(AlignedAlloc(alignment, size));
}

// Ends in one of three ways: an allocation succeeds, no handler is installed, or the handler
// throws. The exception passes through, so this function cannot be noexcept.
void* NewOrNull(size_t size) {
  for (;;) {
    if (void* object = Alloc(size)) return object;
    // Read again on each pass, because a handler may install another one or remove itself to end
    // the loop.
    std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    handler();
  }
}

// Same loop as NewOrNull for the aligned overloads. Nothing is rounded as in MemAlign, since the
// language requires an align_val_t to hold a valid alignment.
void* AlignedNewOrNull(size_t size, std::align_val_t alignment) {
  for (;;) {
    if (void* object = AlignedAlloc(static_cast<size_t>(alignment), size)) return object;
    std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    handler();
  }
}

// Turns the null of NewOrNull into bad_alloc. An exception from the handler itself reaches the
// caller unchanged.
void* New(size_t size) {
  void* object = NewOrNull(size);
  if (!object) throw std::bad_alloc();
  return object;
}

void* AlignedNew(size_t size, std::align_val_t alignment) {
  void* object = AlignedNewOrNull(size, alignment);
  if (!object) throw std::bad_alloc();
  return object;
}

// Takes the allocation as a callable, so the plain and aligned nothrow overloads share one try
// block. Without the catch, an exception leaving a noexcept function would end the process.
template <typename Allocate>
void* NewNoThrow(Allocate allocate) noexcept {
  try {
    return allocate();
  } catch (...) {
    return nullptr;  // a new handler that threw
  }
}

// Every partition lock is held across fork, so that the child never inherits one mid-change.
void PrepareFork() { base::allocator::LockAllPartitionsForFork(); }
// Registered for both parent and child, since each side comes out of fork with the locks held.
void AfterFork() { base::allocator::UnlockAllPartitionsAfterFork(); }

// Runs when the library or executable is loaded, before main. Prepare handlers run in reverse
// order of registration, so handlers registered later run before the locks are taken and may still
// allocate.
__attribute__((constructor)) void InstallForkHandlers() {
  base::allocator::EnableThreadAllocCache(base::allocator::GetMainPartition());
  pthread_atfork(PrepareFork, AfterFork, AfterFork);
}

}  // namespace

// C linkage keeps the names unmangled, and default visibility exports them even in a build that
// hides symbols, so that callers elsewhere bind to them.
#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

SHIM_EXPORT void* malloc(size_t size) noexcept { return SetErrnoOnFailure(Alloc(size)); }

SHIM_EXPORT void free(void* object) noexcept { Free(object); }

// Count and size are passed on unmultiplied, so the table's entry has to detect an overflowing
// product and return null for it.
SHIM_EXPORT void* calloc(size_t count, size_t size) noexcept {
  const AllocatorDispatch* table = GetAllocatorDispatch();
  return SetErrnoOnFailure(table->alloc_zeroed(table, count, size, nullptr));
}

SHIM_EXPORT void* realloc(void* object, size_t size) noexcept { return Realloc(object, size); }

SHIM_EXPORT void* reallocarray(void* object, size_t count, size_t size) noexcept {
  size_t total;
  // Checked before the object is touched, so an overflow leaves it valid. A product of 0 goes on
  // to Realloc, which frees a non-null object.
  if (__builtin_mul_overflow(count, size, &total)) return SetErrnoOnFailure(nullptr);
  return Realloc(object, total);
}

// Reports through its return value and does not set errno itself. *out is written only on success.
// An alignment of 4 fails for being no multiple of the pointer size, 24 for being no power of two.
SHIM_EXPORT int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (!IsPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* object = AlignedAlloc(alignment, size);
  if (!object) return ENOMEM;
  *out = object;
  return 0;
}

SHIM_EXPORT void* memalign(size_t alignment, size_t size) noexcept {
  return MemAlign(alignment, size);
}

// Refuses a bad alignment where memalign rounds it up. The size need not be a multiple of the
// alignment.
SHIM_EXPORT void* aligned_alloc(size_t alignment, size_t size) noexcept {
  if (!IsPowerOfTwo(alignment)) {
    errno = EINVAL;
    return nullptr;
  }
  return SetErrnoOnFailure(AlignedAlloc(alignment, size));
}

SHIM_EXPORT void* valloc(size_t size) noexcept { return MemAlign(kPageSize, size); }

SHIM_EXPORT void* pvalloc(size_t size) noexcept {
  // Keeps the rounding from wrapping to a small size. For 5000 the next line computes 9095 and
  // masks it down to 8192; a size of 0 stays 0.
  if (size > ~size_t{0} - kPageSize) return SetErrnoOnFailure(nullptr);
  return MemAlign(kPageSize, (size + kPageSize - 1) & ~(kPageSize - 1));
}

SHIM_EXPORT size_t malloc_usable_size(void* object) noexcept {
  return object ? UsableSize(object) : 0;
}

__attribute__((visibility("default"))) void* operator new(size_t size) { return New(size); }
__attribute__((visibility("default"))) void* operator new[](size_t size) { return New(size); }
__attribute__((visibility("default"))) void* operator new(size_t size,
                                                          const std::nothrow_t&) noexcept {
  return NewNoThrow([size] { return NewOrNull(size); });
}
__attribute__((visibility("default"))) void* operator new[](size_t size,
                                                            const std::nothrow_t&) noexcept {
  return NewNoThrow([size] { return NewOrNull(size); });
}
// The compiler picks the align_val_t overloads for types aligned more strictly than plain operator
// new guarantees.
__attribute__((visibility("default"))) void* operator new(size_t size, std::align_val_t alignment) {
  return AlignedNew(size, alignment);
}
__attribute__((visibility("default"))) void* operator new[](size_t size,
                                                            std::align_val_t alignment) {
  return AlignedNew(size, alignment);
}
__attribute__((visibility("default"))) void* operator new(size_t size, std::align_val_t alignment,
                                                          const std::nothrow_t&) noexcept {
  return NewNoThrow([=] { return AlignedNewOrNull(size, alignment); });
}
__attribute__((visibility("default"))) void* operator new[](size_t size,
                                                            std::align_val_t alignment,
                                                            const std::nothrow_t&) noexcept {
  return NewNoThrow([=] { return AlignedNewOrNull(size, alignment); });
}

// All forms of delete end in the same Free, which needs only the pointer. Memory from any of the
// operators above can thus be released by any of them.
__attribute__((visibility("default"))) void operator delete(void* object) noexcept { Free(object); }
__attribute__((visibility("default"))) void operator delete[](void* object) noexcept {
  Free(object);
}
// The size is ignored, so nothing depends on the compiler passing it.
__attribute__((visibility("default"))) void operator delete(void* object, size_t) noexcept {
  Free(object);
}
__attribute__((visibility("default"))) void operator delete[](void* object, size_t) noexcept {
  Free(object);
}
__attribute__((visibility("default"))) void operator delete(void* object,
                                                            const std::nothrow_t&) noexcept {
  Free(object);
}
__attribute__((visibility("default"))) void operator delete[](void* object,
                                                              const std::nothrow_t&) noexcept {
  Free(object);
}
__attribute__((visibility("default"))) void operator delete(void* object,
                                                            std::align_val_t) noexcept {
  Free(object);
}
__attribute__((visibility("default"))) void operator delete[](void* object,
                                                              std::align_val_t) noexcept {
  Free(object);
}
__attribute__((visibility("default"))) void operator delete(void* object, size_t,
                                                            std::align_val_t) noexcept {
  Free(object);
}
__attribute__((visibility("default"))) void operator delete[](void* object, size_t,
                                                              std::align_val_t) noexcept {
  Free(object);
}
// The nothrow forms of delete are called by the language when a constructor throws inside a
// nothrow new expression.
__attribute__((visibility("default"))) void operator delete(void* object, std::align_val_t,
                                                            const std::nothrow_t&) noexcept {
  Free(object);
}
__attribute__((visibility("default"))) void operator delete[](void* object, std::align_val_t,
                                                              const std::nothrow_t&) noexcept {
  Free(object);
}
