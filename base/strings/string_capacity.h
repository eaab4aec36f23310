// What every std::string of the standard library in use can hold without allocating, and a way to
// tell the compiler so where code writes whole blocks into a string's buffer: the library cannot
// say it in its types, so a string's growth within that buffer is otherwise compiled with the test
// and the allocation it never needs.
#ifndef BRONTILE_BASE_STRINGS_STRING_CAPACITY_H_
#define BRONTILE_BASE_STRINGS_STRING_CAPACITY_H_

#include <cstddef>
#include <string>

namespace base {

// libstdc++'s strings (its C++11 layout: data pointer, size, a 16-byte buffer) keep up to 15 bytes
// in the object itself and allocate only for more, so no string's capacity is below 15; nothing is
// promised of any other library.
#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
inline constexpr size_t kStringMinimumCapacity = 15;
static_assert(sizeof(std::string) == 2 * sizeof(void*) + kStringMinimumCapacity + 1,
              "a string layout other than libstdc++'s pointer, size and 16-byte buffer");
#else
inline constexpr size_t kStringMinimumCapacity = 0;
#endif

// What the library promises of `text`, told to the compiler: kStringMinimumCapacity bytes and a
// terminator fit in its buffer as it stands.
[[gnu::always_inline]] inline void AssumeMinimumCapacity(const std::string& text) {
  if (text.capacity() < kStringMinimumCapacity) __builtin_unreachable();
}

}  // namespace base

#endif  // BRONTILE_BASE_STRINGS_STRING_CAPACITY_H_
