/*
 * Reserves address space without access rights, then opens it to reads and writes from the base
 * upwards. Allocate makes the reservation and the first commit, EnsureCommitted moves the
 * committed_ boundary forward, and Release unmaps everything, guard pages included.
 */
#include "tracing/base/paged_memory.h"

#include <sys/mman.h>

#include <algorithm>

#include "tracing/base/fatal.h"
#include "tracing/base/platform.h"

namespace tracing {

PagedMemory& PagedMemory::operator=(PagedMemory&& other) noexcept {
  if (this != &other) {
    Release();
    base_ = other.base_;
    size_ = other.size_;
    committed_ = other.committed_;
    reserved_ = other.reserved_;
    // The source must end up empty, or its destructor would unmap the range a second time.
    other.base_ = nullptr;
    other.size_ = other.committed_ = other.reserved_ = 0;
  }
  return *this;
}

PagedMemory::~PagedMemory() { Release(); }

void PagedMemory::Release() {
  if (!base_)
    return;
  // base_ lies one page into the reservation, so the mapping starts a page earlier.
  TRACING_CHECK(::munmap(base_ - GetPageSize(), reserved_) == 0) << "releasing paged memory";
  base_ = nullptr;
  size_ = committed_ = reserved_ = 0;
}

PagedMemory PagedMemory::Allocate(size_t size, int flags) {
  const size_t page = GetPageSize();
  // Rounding up adds less than one page and the guards add two, so three pages of headroom keep
  // the sums below from wrapping.
  TRACING_CHECK(size <= SIZE_MAX - 3 * page) << "paged memory of " << size << " bytes";
  const size_t rounded = (size + page - 1) / page * page;
  PagedMemory memory;
  const size_t reserved = rounded + 2 * page;
  void* reservation = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reservation == MAP_FAILED) {
    TRACING_CHECK(flags & kMayFail) << "reserving " << reserved << " bytes of address space";
    return memory;
  }
  memory.base_ = static_cast<uint8_t*>(reservation) + page;
  memory.size_ = size;
  memory.reserved_ = reserved;
  if (flags & kCommitOnDemand) {
    memory.EnsureCommitted(std::min(size, kCommitStep));
  } else {
    memory.EnsureCommitted(size);
  }
  return memory;
}

void PagedMemory::EnsureCommitted(size_t end) {
  end = std::min(end, size_);
  // An empty block returns here, as its size_ is 0; the subtraction of two pages below would wrap
  // for it.
  if (end <= committed_)
    return;
  // Whole steps from the base; the last one stops at the end of the block's pages.
  const size_t page = GetPageSize();
  const size_t limit = reserved_ - 2 * page;
  size_t target = (end + kCommitStep - 1) / kCommitStep * kCommitStep;
  // With a 5 MiB block, asking for 4 MiB + 1 byte rounds up to 8 MiB and is capped at 5 MiB, which
  // keeps the rear guard page inaccessible.
  target = std::min(target, limit);
  TRACING_CHECK(::mprotect(base_ + committed_, target - committed_, PROT_READ | PROT_WRITE) == 0)
      << "committing " << target - committed_ << " bytes of paged memory";
  committed_ = target;
}

}  // namespace tracing
