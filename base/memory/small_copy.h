// Copies of short byte runs (keys, names, short texts) without a call into the C library: a few
// overlapping loads and stores. Longer runs go to memcpy.
#ifndef BRONTILE_BASE_MEMORY_SMALL_COPY_H_
#define BRONTILE_BASE_MEMORY_SMALL_COPY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace base {

// Copies exactly `n` bytes; no move reads outside [from, from + n) or writes outside [to, to + n).
[[gnu::always_inline]] inline void CopySmallBytes(void* to, const void* from, size_t n) {
  auto* dst = static_cast<uint8_t*>(to);
  const auto* src = static_cast<const uint8_t*>(from);
  if (n <= 16) {
    if (n >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, src, 8);
      std::memcpy(&tail, src + n - 8, 8);
      std::memcpy(dst, &head, 8);
      std::memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, src, 4);
      std::memcpy(&tail, src + n - 4, 4);
      std::memcpy(dst, &head, 4);
      std::memcpy(dst + n - 4, &tail, 4);
    } else if (n != 0) {
      dst[0] = src[0];
      dst[n / 2] = src[n / 2];
      dst[n - 1] = src[n - 1];
    }
  } else if (n <= 32) {
    using Bytes16 [[gnu::vector_size(16)]] = uint8_t;
    Bytes16 head, tail;
    std::memcpy(&head, src, 16);
    std::memcpy(&tail, src + n - 16, 16);
    std::memcpy(dst, &head, 16);
    std::memcpy(dst + n - 16, &tail, 16);
  } else {
    std::memcpy(dst, src, n);
  }
}

}  // namespace base

#endif  // BRONTILE_BASE_MEMORY_SMALL_COPY_H_
