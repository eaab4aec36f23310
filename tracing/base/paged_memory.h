// Large blocks of address space with an inaccessible guard page on either side, committed as they
// are used: at once, or in steps of 4 MiB.
#ifndef BRONTILE_TRACING_BASE_PAGED_MEMORY_H_
#define BRONTILE_TRACING_BASE_PAGED_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace tracing {

class PagedMemory {
 public:
  // Flags of Allocate.
  static constexpr int kMayFail = 1;          // a failed reservation gives an empty block
  static constexpr int kCommitOnDemand = 2;   // commit 4 MiB at first, the rest by EnsureCommitted
  static constexpr size_t kCommitStep = 4u << 20;

  PagedMemory() = default;
  PagedMemory(PagedMemory&& other) noexcept { *this = static_cast<PagedMemory&&>(other); }
  PagedMemory& operator=(PagedMemory&& other) noexcept;  // releases the held range first
  PagedMemory(const PagedMemory&) = delete;
  PagedMemory& operator=(const PagedMemory&) = delete;
  ~PagedMemory();

  // `size` bytes rounded up to whole pages; the first `size` bytes are usable once committed. A
  // failed reservation ends the process unless kMayFail is given; a failed commit ends it.
  static PagedMemory Allocate(size_t size, int flags);

  // Commits whole 4 MiB steps until the first `end` bytes are usable (no-op when they are).
  void EnsureCommitted(size_t end);

  uint8_t* base() const { return base_; }
  size_t size() const { return size_; }
  size_t committed() const { return committed_; }
  bool is_valid() const { return base_ != nullptr; }

 private:
  void Release();

  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  size_t committed_ = 0;
  size_t reserved_ = 0;  // bytes of the reservation, guard pages included
};

// 64-bit FNV-1a over `size` bytes, continuing from `hash`.
inline constexpr uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnv1a64Prime = 0x100000001b3ull;
inline uint64_t Fnv1a64(const void* data, size_t size, uint64_t hash = kFnv1a64OffsetBasis) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= kFnv1a64Prime;
  }
  return hash;
}

}  // namespace tracing

#endif  // BRONTILE_TRACING_BASE_PAGED_MEMORY_H_
