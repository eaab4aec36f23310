// The allocator's address pools: large regions reserved once per process, so that the pool of any
// address is found with one mask and compare, with the record of which 2 MiB super pages of each
// pool are reserved.
#ifndef BRONTILE_BASE_ALLOCATOR_ADDRESS_POOL_H_
#define BRONTILE_BASE_ALLOCATOR_ADDRESS_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/allocator/lock.h"

namespace base::allocator {

enum PoolNumber : int {
  kNoPool = 0,
  kGeneralPool = 1,
  kGuardedPool = 2,
  kCustomPool = 3,
};

inline constexpr size_t kPoolSize = size_t{16} << 30;
inline constexpr size_t kMaxSuperPagesInPool = 8192;
inline constexpr size_t kForbiddenZoneSize = 0x10000;
inline constexpr uintptr_t kPoolBaseMask = 0xfffffffc00000000ull;
inline constexpr size_t kMinCustomPoolSize = size_t{1} << 30;
// super-page offset table entry of a super page of ordinary buckets.
inline constexpr uint16_t kNormalBucketsSuperPage = 0xfffe;

struct AddressPool {
  AllocatorLock lock;
  uint64_t bits[kMaxSuperPagesInPool / 64] = {};  // bit i: super page i is reserved
  uint64_t bit_hint = 0;                          // no super page below it is free
  uint64_t super_pages = 0;
  uintptr_t base = 0;
};

// The process's pools, indexed by pool number - 1.
AddressPool* GetAddressPoolTable();

// Sets up pool number (1 to 3) of table over [base, base + length); bad arguments or a pool set
// up twice end the process.
void InitAddressPool(AddressPool* table, int pool, uintptr_t base, size_t length);
// Reserves length bytes (whole super pages) of the pool at requested when that range is free,
// else wherever the pool has room. Returns the address or 0 when the pool is full.
uintptr_t ReservePoolRange(AddressPool* table, int pool, uintptr_t requested, size_t length);
bool TryReservePoolRangeAt(AddressPool* pool, uintptr_t address, size_t length);
// Decommits the range and marks its super pages free.
void ReleasePoolRange(AddressPool* table, int pool, uintptr_t address, size_t length);
bool IsSuperPageReserved(const AddressPool* pool, size_t index);

// Reserves the general and guarded pools (once; later calls do nothing). A failed reservation
// ends the process.
void ReservePools();
// Sets up the custom pool over an embedder's region: a power of two from 1 GiB to 16 GiB,
// aligned to its size. Once only.
void InitCustomPool(uintptr_t base, size_t size);

// The process-wide pool bases, all-ones until set, read with one mask and compare per pool.
struct PoolBases {
  std::atomic<uintptr_t> general{~uintptr_t{0}};
  std::atomic<uintptr_t> guarded{~uintptr_t{0}};
  std::atomic<uintptr_t> custom{~uintptr_t{0}};
  std::atomic<uintptr_t> custom_mask{0};
};
extern PoolBases g_pool_bases;
extern uint16_t g_super_page_offset_tables[3][kMaxSuperPagesInPool];

inline uintptr_t GeneralPoolBase() { return g_pool_bases.general.load(std::memory_order_relaxed); }
inline uintptr_t GuardedPoolBase() { return g_pool_bases.guarded.load(std::memory_order_relaxed); }
inline uintptr_t CustomPoolBase() { return g_pool_bases.custom.load(std::memory_order_relaxed); }

// The pool holding address, or kNoPool.
inline int PoolOfAddress(uintptr_t address) {
  uintptr_t masked = address & kPoolBaseMask;
  if (masked == GuardedPoolBase()) return kGuardedPool;
  if (masked == GeneralPoolBase()) return kGeneralPool;
  if ((address & g_pool_bases.custom_mask.load(std::memory_order_relaxed)) == CustomPoolBase()) {
    return kCustomPool;
  }
  return kNoPool;
}
inline bool IsInGuardedPool(uintptr_t address) {
  return (address & kPoolBaseMask) == GuardedPoolBase();
}
// The base address of a pool (0 when it is not set up or not a pool).
inline uintptr_t PoolBase(int pool) {
  uintptr_t base = ~uintptr_t{0};
  if (pool == kGeneralPool) base = GeneralPoolBase();
  if (pool == kGuardedPool) base = GuardedPoolBase();
  if (pool == kCustomPool) base = CustomPoolBase();
  return base == ~uintptr_t{0} ? 0 : base;
}

// The super-page offset table of a pool (8192 entries); pool must be 1 to 3.
inline uint16_t* SuperPageOffsetTable(int pool) { return g_super_page_offset_tables[pool - 1]; }
// The entry of the super page holding address; an address in no pool ends the process.
uint16_t* SuperPageOffsetEntry(uintptr_t address);

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_ADDRESS_POOL_H_
