/*
 * Maps, aligns, commits and releases address space through the current PageSystem and keeps a
 * running count of mapped bytes. Aligned requests end up in MapPagesAligned, which asks
 * MapSystemPages for memory at a hint, checks where it landed and, as a last resort, maps too much
 * and trims it. MapSystemPages and SetPagesAccess share MapWithCommitRetry, which can wait out a
 * brief shortage of memory. A failed mapping returns 0, while a failed release or decommit ends
 * the process.
 */
#include "base/allocator/page_mapping.h"

#include <errno.h>

#include "base/allocator/check.h"
#include "base/allocator/random.h"

namespace base::allocator {
namespace {

std::atomic<bool> g_commit_retry{false};
// Counts address space whether committed or not: decommitting leaves it unchanged, and releasing
// lowers it.
std::atomic<uint64_t> g_mapped_bytes{0};
std::atomic<int> g_last_mapping_error{0};
std::atomic<MakeRoomRoutine> g_make_room{nullptr};

constexpr int kCommitAttempts = 10;
constexpr int kCommitRetryDelayMs = 50;

bool IsRetriableError(int error, uint32_t type) {
  if (error == ENOMEM) return true;
  // A new mapping may also be refused for a moment with EAGAIN (locked memory, for instance).
  return error == EAGAIN && (type & kAllocReserve);
}

// Gives back the slack on both sides of an over-sized mapping and returns the aligned part.
uintptr_t TrimMapping(uintptr_t address, size_t mapped_length, size_t length, int accessibility,
                      size_t pre_slack, size_t post_slack) {
  PageSystem& pages = CurrentPageSystem();
  if (pre_slack) {
    ALLOC_CHECK(pages.Release(address, pre_slack), "cannot release a mapping's leading slack");
    g_mapped_bytes.fetch_sub(pre_slack, std::memory_order_relaxed);
  }
  if (post_slack) {
    ALLOC_CHECK(pages.Release(address + pre_slack + length, post_slack),
                "cannot release a mapping's trailing slack");
    g_mapped_bytes.fetch_sub(post_slack, std::memory_order_relaxed);
  }
  (void)mapped_length;
  (void)accessibility;
  return address + pre_slack;
}

// Gives the lowest address at or above a random one whose remainder by alignment is offset. With
// offset 0, alignment 0x200000 and r = 0x12345000, r & mask is 0x145000, so hint starts as
// 0x12200000 and, being below r, moves up to 0x12400000.
uintptr_t NextHintCongruentTo(size_t offset, size_t alignment) {
  size_t mask = alignment - 1;
  uintptr_t r = PickRandomMappingHint();
  uintptr_t hint = r + offset - (r & mask);
  if ((r & mask) > offset) hint += alignment;
  return hint;
}

}  // namespace

PageProtection ProtectionOfAccessibility(int accessibility) {
  switch (accessibility) {
    case kPageInaccessible:
    case kPageInaccessibleWillJit:
      return PageProtection::kNone;
    case kPageRead:
      return PageProtection::kRead;
    case kPageReadWrite:
    case kPageReadWriteTagged:
      return PageProtection::kReadWrite;
    case kPageReadExecute:
      return PageProtection::kReadExecute;
    case kPageReadWriteExecute:
    case kPageReadWriteExecuteProtected:
      return PageProtection::kReadWriteExecute;
    default:
      AllocatorCrashWithValue("unknown page accessibility", static_cast<uint64_t>(accessibility));
  }
}

void SetCommitRetry(bool on) { g_commit_retry.store(on, std::memory_order_relaxed); }
uint64_t MappedBytes() { return g_mapped_bytes.load(std::memory_order_relaxed); }
int LastMappingError() { return g_last_mapping_error.load(std::memory_order_relaxed); }
// A null routine turns the make-room step in MapSystemPages off.
void SetMakeRoomRoutine(MakeRoomRoutine routine) { g_make_room.store(routine); }

uintptr_t MapWithCommitRetry(uintptr_t address, size_t length, uint32_t type,
                             PageProtection protection) {
  PageSystem& pages = CurrentPageSystem();
  bool retry = g_commit_retry.load(std::memory_order_relaxed);
  uintptr_t result = pages.Allocate(address, length, type, protection);
  // Only failed commits are retried, and only after SetCommitRetry has turned this on; a plain
  // reservation reports its failure at once.
  if (result || protection == PageProtection::kNone || !(type & kAllocCommit) || !retry) {
    return result;
  }
  // Starts at 1 because one attempt is already made, which gives ten in all. If each fails with a
  // retriable error, the caller is held up for ten waits of 50 ms, half a second, before it gets
  // 0.
  for (int attempt = 1; attempt < kCommitAttempts; ++attempt) {
    if (!IsRetriableError(pages.LastError(), type)) return 0;
    pages.SleepMilliseconds(kCommitRetryDelayMs);
    result = pages.Allocate(address, length, type, protection);
    if (result) return result;
  }
  if (IsRetriableError(pages.LastError(), type)) pages.SleepMilliseconds(kCommitRetryDelayMs);
  return 0;
}

uintptr_t MapSystemPages(uintptr_t hint, size_t length, int accessibility, int tag, int file) {
  PageProtection protection = ProtectionOfAccessibility(accessibility);
  ALLOC_CHECK(file == -1, "file-backed allocator mappings are not supported");
  // Inaccessible memory is only reserved here; SetPagesAccess can commit it later.
  uint32_t type = protection == PageProtection::kNone ? kAllocReserve
                                                      : (kAllocReserve | kAllocCommit);
  PageSystem& pages = CurrentPageSystem();
  uintptr_t result = MapWithCommitRetry(hint, length, type, protection);
  if (!result) {
    g_last_mapping_error.store(pages.LastError(), std::memory_order_relaxed);
    // A failure at a hint goes straight back to the caller, which can try another place. Only a
    // request without a hint runs the make-room routine, and it is then tried once more.
    if (hint) return 0;
    if (MakeRoomRoutine make_room = g_make_room.load()) make_room();
    result = MapWithCommitRetry(0, length, type, protection);
    if (!result) return 0;
  }
  g_mapped_bytes.fetch_add(length, std::memory_order_relaxed);
  pages.NameMapping(result, length, tag);
  return result;
}

uintptr_t MapPagesAligned(uintptr_t hint, size_t length, size_t alignment, size_t offset,
                          int accessibility, int tag, int file) {
  ALLOC_CHECK(alignment >= kAllocationGranularity && (alignment & (alignment - 1)) == 0,
              "mapping alignment is not a power of two of at least 64 KiB");
  ALLOC_CHECK(offset < alignment && offset % kAllocationGranularity == 0,
              "mapping offset is not a 64 KiB multiple below the alignment");
  size_t mask = alignment - 1;
  PageSystem& pages = CurrentPageSystem();
  if (!hint) hint = (PickRandomMappingHint() & ~mask) + offset;

  for (int attempt = 0; attempt < 3; ++attempt) {
    uintptr_t result = MapSystemPages(hint, length, accessibility, tag, file);
    if (result) {
      // The hint does not bind the system, so the returned address itself is tested. One with the
      // right remainder will do, even far from the hint.
      if ((result & mask) == offset) return result;
      ALLOC_CHECK(pages.Release(result, length), "cannot release a misplaced mapping");
      g_mapped_bytes.fetch_sub(length, std::memory_order_relaxed);
    } else if (!hint) {
      return 0;
    }
    hint = NextHintCongruentTo(offset, alignment);
  }

  // Map enough to hold an aligned range wherever the system puts it, then trim. Linux places
  // mappings on 4 KiB boundaries, so the slack is counted in system pages.
  size_t try_length = length + alignment - kSystemPageSize;
  ALLOC_CHECK(try_length >= length, "aligned mapping length overflows");
  for (;;) {
    uintptr_t address = MapSystemPages(0, try_length, accessibility, tag, file);
    if (!address) return 0;
    // With length and alignment 0x200000, offset 0 and 4 KiB pages, try_length is 0x3ff000. For an
    // address with remainder 0x145000 this subtraction wraps, and adding the alignment brings it
    // to 0xbb000 of leading slack. That leaves 0x144000 behind the aligned part, and the two add
    // up to the extra 0x1ff000.
    size_t pre_slack = offset - (address & mask);
    if ((address & mask) > offset) pre_slack += alignment;
    size_t post_slack = alignment - kSystemPageSize - pre_slack;
    uintptr_t aligned =
        TrimMapping(address, try_length, length, accessibility, pre_slack, post_slack);
    if (aligned) return aligned;
  }
}

uintptr_t MapPagesAnywhere(size_t length, size_t alignment, int accessibility, int tag,
                           int file) {
  return MapPagesAligned(0, length, alignment, 0, accessibility, tag, file);
}

uintptr_t MapPagesNear(uintptr_t hint, size_t length, size_t alignment, int accessibility,
                       int tag) {
  return MapPagesAligned(hint, length, alignment, 0, accessibility, tag, -1);
}

void UnmapPages(uintptr_t address, size_t length) {
  ALLOC_CHECK(CurrentPageSystem().Release(address, length), "cannot release pages");
  g_mapped_bytes.fetch_sub(length, std::memory_order_relaxed);
}

void DecommitPageRange(uintptr_t address, size_t length) {
  ALLOC_CHECK(CurrentPageSystem().Decommit(address, length), "cannot decommit pages");
}

void SetPagesAccess(uintptr_t address, size_t length, int accessibility) {
  PageProtection protection = ProtectionOfAccessibility(accessibility);
  PageSystem& pages = CurrentPageSystem();
  // Taking access away means decommitting, so a caller must not count on the contents being there
  // later.
  if (protection == PageProtection::kNone) {
    DecommitPageRange(address, length);
    return;
  }
  // The type lacks kAllocReserve, so of the errors IsRetriableError knows, only ENOMEM is retried
  // here.
  if (MapWithCommitRetry(address, length, kAllocCommit, protection)) return;
  int error = pages.LastError();
  if (error == ENOMEM) {
    AllocatorCrashWithValue("out of memory committing pages, bytes:", length);
  }
  if (error != 0) AllocatorCrashWithValue("cannot commit pages, error:", static_cast<uint64_t>(error));
}

void RecommitPageRange(uintptr_t address, size_t length, int accessibility) {
  SetPagesAccess(address, length, accessibility);
}

void DiscardPageRange(uintptr_t address, size_t length) {
  PageSystem& pages = CurrentPageSystem();
  if (pages.Discard(address, length)) return;
  // Falls back to resetting the range when the discard is refused. The reset must return the same
  // address, as the pages have to stay where they are.
  ALLOC_CHECK(pages.Allocate(address, length, kAllocReset, PageProtection::kReadWrite) == address,
              "cannot reset discarded pages");
}

}  // namespace base::allocator
