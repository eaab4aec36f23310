/*
 * Hands out 2 MiB super pages from three address ranges and records each reserved page as a bit.
 * ReservePools maps the general and guarded ranges and publishes their bases, while InitCustomPool
 * takes a range its caller supplies. A pool has to be set up by InitAddressPool before
 * ReservePoolRange may use it; that call tries the wanted address and then searches for a free
 * run, and ReleasePoolRange undoes it. Changes to a pool's bits and hint happen under its own
 * lock, but the published bases are read without one.
 */
#include "base/allocator/address_pool.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "base/allocator/check.h"
#include "base/allocator/page_mapping.h"

namespace base::allocator {
namespace {

constexpr uintptr_t kUnset = ~uintptr_t{0};

constinit AddressPool g_pools[3];
constinit AllocatorLock g_reserve_lock;

// The bits change under the pool's lock; lookups from an address read them without it.
bool TestBit(const AddressPool* pool, size_t i) {
  return (__atomic_load_n(&pool->bits[i >> 6], __ATOMIC_RELAXED) >> (i & 63)) & 1;
}
void SetBit(AddressPool* pool, size_t i) {
  __atomic_fetch_or(&pool->bits[i >> 6], uint64_t{1} << (i & 63), __ATOMIC_RELAXED);
}
void ClearBit(AddressPool* pool, size_t i) {
  __atomic_fetch_and(&pool->bits[i >> 6], ~(uint64_t{1} << (i & 63)), __ATOMIC_RELAXED);
}

AddressPool* PoolOf(AddressPool* table, int pool) {
  ALLOC_CHECK(pool >= kGeneralPool && pool <= kCustomPool, "not an address pool number");
  return &table[pool - 1];
}

// The first run of count free super pages at or above the pool's hint, marked reserved.
uintptr_t FindAndReserveFreeRange(AddressPool* pool, size_t count) {
  ScopedAllocatorLock hold(pool->lock);
  size_t limit = pool->super_pages;
  size_t first_free = limit;
  size_t run_start = pool->bit_hint;
  size_t run = 0;
  for (size_t i = pool->bit_hint; i < limit; ++i) {
    if (TestBit(pool, i)) {
      run = 0;
      run_start = i + 1;
      continue;
    }
    if (first_free == limit) first_free = i;
    if (++run == count) {
      for (size_t j = run_start; j < run_start + count; ++j) SetBit(pool, j);
      // Keeps the rule that nothing below the hint is free. With pages 0, 1 and 3 taken, hint 2
      // and count 2, page 2 alone is too short, so pages 4 and 5 are reserved and the hint stays
      // at 2. With count 1, page 2 is reserved and the hint moves to 3.
      pool->bit_hint = run_start == first_free ? run_start + count : first_free;
      return pool->base + (run_start << 21);
    }
  }
  // No run was long enough, but the first free page seen is still a valid hint. When none is free
  // this is super_pages, and later searches end at once until a release lowers it.
  pool->bit_hint = first_free;
  return 0;
}

// Ends the process after a pool reservation failed, with what most often causes it.
[[noreturn]] void PoolReservationFailed(const char* which, int error) {
  // No formatting routine that might allocate: the message is assembled by hand.
  char buffer[256];
  size_t n = 0;
  auto put = [&](const char* text) {
    while (*text && n < sizeof(buffer) - 1) buffer[n++] = *text++;
  };
  put("allocator: cannot reserve the 16 GiB ");
  put(which);
  put(" pool (errno ");
  char digits[12];
  int d = 0;
  unsigned value = error < 0 ? 0u : static_cast<unsigned>(error);
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (d > 0 && n < sizeof(buffer) - 1) buffer[n++] = digits[--d];
  put("); the allocator needs 32 GiB of address space: is the address-space limit (ulimit -v) "
      "too small?\n");
  ssize_t ignored = write(STDERR_FILENO, buffer, n);
  (void)ignored;
  abort();
}

}  // namespace

constinit PoolBases g_pool_bases;
alignas(64) constinit uint16_t g_super_page_offset_tables[3][kMaxSuperPagesInPool] = {};

AddressPool* GetAddressPoolTable() { return g_pools; }

void InitAddressPool(AddressPool* table, int pool_number, uintptr_t base, size_t length) {
  AddressPool* pool = PoolOf(table, pool_number);
  ALLOC_CHECK(pool->base == 0, "address pool initialised twice");
  ALLOC_CHECK(base != 0, "address pool at address 0");
  ALLOC_CHECK(base % kSuperPageSize == 0, "address pool base not 2 MiB aligned");
  ALLOC_CHECK(length % kSuperPageSize == 0, "address pool length not a multiple of 2 MiB");
  size_t super_pages = length >> 21;
  ALLOC_CHECK(super_pages <= kMaxSuperPagesInPool, "address pool of more than 8192 super pages");
  pool->base = base;
  pool->super_pages = super_pages;
  ScopedAllocatorLock hold(pool->lock);
  memset(pool->bits, 0, sizeof(pool->bits));
  pool->bit_hint = 0;
}

// Reserves the whole range or nothing: the first loop only looks, and bits are set once all pages
// are known to be free, under one hold of the lock. An address below the base makes the
// subtraction wrap to a huge index, which the comparison with super_pages turns into false. The
// hint can stay, since setting bits frees nothing.
bool TryReservePoolRangeAt(AddressPool* pool, uintptr_t address, size_t length) {
  ScopedAllocatorLock hold(pool->lock);
  size_t begin = (address - pool->base) >> 21;
  size_t end = begin + length / kSuperPageSize;
  if (end > pool->super_pages) return false;
  for (size_t i = begin; i < end; ++i) {
    ALLOC_CHECK(i < kMaxSuperPagesInPool, "super page index out of range");
    if (TestBit(pool, i)) return false;
  }
  for (size_t i = begin; i < end; ++i) SetBit(pool, i);
  return true;
}

uintptr_t ReservePoolRange(AddressPool* table, int pool_number, uintptr_t requested,
                           size_t length) {
  AddressPool* pool = PoolOf(table, pool_number);
  ALLOC_CHECK(pool->base != 0, "address pool used before it was set up");
  if (requested && requested >= pool->base && TryReservePoolRangeAt(pool, requested, length)) {
    return requested;
  }
  size_t count = (length + kSuperPageSize - 1) / kSuperPageSize;
  if (count == 0) return 0;
  return FindAndReserveFreeRange(pool, count);
}

void ReleasePoolRange(AddressPool* table, int pool_number, uintptr_t address, size_t length) {
  AddressPool* pool = PoolOf(table, pool_number);
  // Decommits while the bits are still set. In the other order, another thread could reserve the
  // range and then lose its pages to this decommit.
  DecommitPageRange(address, length);
  ScopedAllocatorLock hold(pool->lock);
  size_t begin = (address - pool->base) >> 21;
  size_t end = begin + length / kSuperPageSize;
  for (size_t i = begin; i < end; ++i) {
    ALLOC_CHECK(i < kMaxSuperPagesInPool, "super page index out of range");
    ClearBit(pool, i);
  }
  // Without this the next search would start above the freed pages and miss them.
  if (begin < pool->bit_hint) pool->bit_hint = begin;
}

bool IsSuperPageReserved(const AddressPool* pool, size_t index) {
  return index < kMaxSuperPagesInPool && TestBit(pool, index);
}

void ReservePools() {
  // The general base doubles as the done flag. This acquire load pairs with the release store
  // below, so a caller that sees the flag also sees the guarded base. The second look, under the
  // lock, stops two first callers from both mapping the pools.
  if (g_pool_bases.general.load(std::memory_order_acquire) != kUnset) return;
  ScopedAllocatorLock hold(g_reserve_lock);
  if (g_pool_bases.general.load(std::memory_order_relaxed) != kUnset) return;

  uintptr_t general =
      MapPagesAnywhere(kPoolSize, kPoolSize, kPageInaccessible, kPoolMappingTag, -1);
  if (!general) PoolReservationFailed("general", LastMappingError());
  // Maps 64 KiB more than the pool needs and asks for a start 64 KiB before a 16 GiB boundary.
  // Adding the zone size then gives a base aligned to 16 GiB, which the mask in PoolOfAddress
  // relies on, with an inaccessible zone in front of it.
  uintptr_t guarded = MapPagesAligned(0, kPoolSize + kForbiddenZoneSize, kPoolSize,
                                      kPoolSize - kForbiddenZoneSize, kPageInaccessible,
                                      kPoolMappingTag, -1);
  if (!guarded) PoolReservationFailed("guarded", LastMappingError());
  guarded += kForbiddenZoneSize;

  InitAddressPool(g_pools, kGeneralPool, general, kPoolSize);
  InitAddressPool(g_pools, kGuardedPool, guarded, kPoolSize);
  g_pool_bases.guarded.store(guarded, std::memory_order_release);
  g_pool_bases.general.store(general, std::memory_order_release);
  // The general pool's first super page is never handed out.
  ALLOC_CHECK(ReservePoolRange(g_pools, kGeneralPool, general, kSuperPageSize) == general,
              "cannot hold back the general pool's first super page");
}

void InitCustomPool(uintptr_t base, size_t size) {
  ALLOC_CHECK(g_pool_bases.custom.load() == kUnset, "custom pool set up twice");
  ALLOC_CHECK(base != 0, "custom pool at address 0");
  ALLOC_CHECK(size <= kPoolSize, "custom pool larger than 16 GiB");
  ALLOC_CHECK(size >= kMinCustomPoolSize, "custom pool smaller than 1 GiB");
  ALLOC_CHECK((size & (size - 1)) == 0, "custom pool size not a power of two");
  ALLOC_CHECK(base % size == 0, "custom pool base not aligned to its size");
  // For a 4 GiB pool the mask is 0xffffffff00000000. Between the two stores no address matches,
  // since a masked address has zero low bits and the unset base is all ones.
  g_pool_bases.custom_mask.store(~uintptr_t{size - 1}, std::memory_order_relaxed);
  g_pool_bases.custom.store(base, std::memory_order_release);
  InitAddressPool(g_pools, kCustomPool, base, size);
}

uint16_t* SuperPageOffsetEntry(uintptr_t address) {
  int pool = PoolOfAddress(address);
  ALLOC_CHECK(pool != kNoPool, "address in no allocator pool");
  return &SuperPageOffsetTable(pool)[(address - PoolBase(pool)) >> 21];
}

}  // namespace base::allocator
