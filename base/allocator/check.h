// Fatal checks of the allocator. They never allocate: the message is written straight to stderr
// with write(2) and the process aborts, so they are safe inside the allocator's own paths.
#ifndef BRONTILE_BASE_ALLOCATOR_CHECK_H_
#define BRONTILE_BASE_ALLOCATOR_CHECK_H_

#include <cstdint>

namespace base::allocator {

// Writes "allocator: <message>\n" to stderr and aborts.
[[noreturn]] void AllocatorCrash(const char* message);
// As above with " 0x<value in hex>" appended to the message.
[[noreturn]] void AllocatorCrashWithValue(const char* message, uint64_t value);

}  // namespace base::allocator

#define ALLOC_CHECK(condition, message)                               \
  do {                                                                \
    if (__builtin_expect(!(condition), 0)) {                          \
      ::base::allocator::AllocatorCrash(message);                     \
    }                                                                 \
  } while (0)

#endif  // BRONTILE_BASE_ALLOCATOR_CHECK_H_
