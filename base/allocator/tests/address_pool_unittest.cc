/*
 * Checks address pools at two levels. One test reserves the real pools and compares the process's
 * memory maps with the pool table, while the bitset tests run the same reserve and release
 * functions on a private table whose addresses are invented. Calls that must end the process run
 * as death tests, in a child, so the table and the resource limits they change do not reach the
 * other tests. The real pools and the custom pool are state of the whole process and stay in place
 * once set up.
 */
#include "base/allocator/address_pool.h"

#include <errno.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/allocator/page_mapping.h"
#include "base/allocator/tests/fake_page_system.h"
#include "base/allocator/tests/maps_reader.h"

namespace base::allocator {
namespace {

constexpr uintptr_t kGiB = uintptr_t{1} << 30;

TEST(AddressPoolTest, ReservePoolsMapsTwoAlignedInaccessiblePools) {
  ReservePools();
  uintptr_t general = GeneralPoolBase();
  uintptr_t guarded = GuardedPoolBase();
  ASSERT_NE(general, ~uintptr_t{0});
  EXPECT_EQ(general % kPoolSize, 0u);
  EXPECT_EQ(guarded % kPoolSize, 0u);
  std::vector<MapsLine> maps = ReadMaps();
  EXPECT_TRUE(CoveredInaccessible(maps, general, general + kPoolSize));
  // The forbidden zone below the guarded pool is part of its reservation.
  EXPECT_TRUE(CoveredInaccessible(maps, guarded - kForbiddenZoneSize, guarded + kPoolSize));
  // A line that overlaps a pool lies within the two reservations (the kernel shows adjacent
  // reservations as one line).
  auto inside = [&](uintptr_t begin, uintptr_t end) {
    // Each range is taken as half-open, so an end equal to the upper bound is still inside.
    auto within = [&](uintptr_t low, uintptr_t high) { return begin >= low && end <= high; };
    uintptr_t guarded_low = guarded - kForbiddenZoneSize, guarded_high = guarded + kPoolSize;
    // Three layouts are accepted: a line within one reservation, or one line across both when the
    // guarded pool lies directly below the general pool or directly above it.
    if (within(general, general + kPoolSize) || within(guarded_low, guarded_high)) return true;
    if (guarded_high == general) return within(guarded_low, general + kPoolSize);
    if (general + kPoolSize == guarded_low) return within(general, guarded_high);
    return false;
  };
  for (const MapsLine& line : maps) {
    // The usual overlap test for half-open ranges; a neighbour that merely touches a reservation
    // is not counted.
    bool overlaps = (line.begin < general + kPoolSize && line.end > general) ||
                    (line.begin < guarded + kPoolSize && line.end > guarded - kForbiddenZoneSize);
    if (overlaps) {
      EXPECT_TRUE(inside(line.begin, line.end)) << std::hex << line.begin;
    }
  }

  AddressPool* table = GetAddressPoolTable();
  EXPECT_EQ(table[0].base, general);
  EXPECT_EQ(table[1].base, guarded);
  EXPECT_EQ(table[0].super_pages, kMaxSuperPagesInPool);
  // Only the general pool has its first super page marked as taken in the bitset.
  EXPECT_TRUE(IsSuperPageReserved(&table[0], 0));
  EXPECT_FALSE(IsSuperPageReserved(&table[1], 0));
  // The first super page is never handed out, even when asked for by address.
  uintptr_t got = ReservePoolRange(table, kGeneralPool, general, kSuperPageSize);
  EXPECT_NE(got, general);
  EXPECT_GT(got, general);
  ReleasePoolRange(table, kGeneralPool, got, kSuperPageSize);

  // Probes the edges: the last byte of the guarded pool still belongs to it, while the byte just
  // below its base is in the forbidden zone and in no pool.
  EXPECT_EQ(PoolOfAddress(general + 123), kGeneralPool);
  EXPECT_EQ(PoolOfAddress(guarded + kPoolSize - 1), kGuardedPool);
  EXPECT_EQ(PoolOfAddress(guarded - 1), kNoPool);
  EXPECT_TRUE(IsInGuardedPool(guarded));
  EXPECT_FALSE(IsInGuardedPool(general));

  // A second call changes nothing.
  ReservePools();
  EXPECT_EQ(GeneralPoolBase(), general);
}

// Tests of the bitset run on a pool table of their own over made-up addresses: nothing is mapped.
struct LocalPools {
  AddressPool table[3];
  // 1 GiB of 2 MiB super pages gives 512 of them, numbered 0 to 511. Unlike the real general pool,
  // page 0 is free here.
  LocalPools() { InitAddressPool(table, kGeneralPool, 64 * kGiB, 1 * kGiB); }
  uintptr_t base() const { return table[0].base; }
  AddressPool* pool() { return &table[0]; }
};

TEST(AddressPoolTest, TryReserveRefusesOverlapsAndChangesNothing) {
  LocalPools pools;
  AddressPool* pool = pools.pool();
  EXPECT_EQ(pool->super_pages, 512u);
  ASSERT_TRUE(TryReservePoolRangeAt(pool, pools.base() + 4 * kSuperPageSize, kSuperPageSize));
  // Asks for pages 2 to 4, of which only 4 is taken. The refusal must not leave 2 and 3 marked,
  // which the loop below checks.
  EXPECT_FALSE(TryReservePoolRangeAt(pool, pools.base() + 2 * kSuperPageSize, 3 * kSuperPageSize));
  for (size_t i : {2, 3, 5}) EXPECT_FALSE(IsSuperPageReserved(pool, i)) << i;
  EXPECT_TRUE(IsSuperPageReserved(pool, 4));
  // Past the end of the pool.
  EXPECT_FALSE(TryReservePoolRangeAt(pool, pools.base() + 511 * kSuperPageSize, 2 * kSuperPageSize));
  // Less than a super page reserves nothing and succeeds.
  EXPECT_TRUE(TryReservePoolRangeAt(pool, pools.base() + 4 * kSuperPageSize, 4096));
}

TEST(AddressPoolTest, FreeRangeSearchFindsFirstFitAndReportsAFullPool) {
  LocalPools pools;
  AddressPool* table = pools.table;
  // Takes page 1, leaving a hole of one page at 0, too small for the two-page request that
  // follows.
  ASSERT_TRUE(TryReservePoolRangeAt(pools.pool(), pools.base() + kSuperPageSize, kSuperPageSize));
  // Page 0 is free but one page; two pages first fit at 2.
  EXPECT_EQ(ReservePoolRange(table, kGeneralPool, 0, 2 * kSuperPageSize),
            pools.base() + 2 * kSuperPageSize);
  // The earlier search went past page 0, and this one must still find it. Pages 0 to 3 are now
  // taken.
  EXPECT_EQ(ReservePoolRange(table, kGeneralPool, 0, kSuperPageSize), pools.base());
  // A requested address that is taken falls back to the search.
  EXPECT_EQ(ReservePoolRange(table, kGeneralPool, pools.base(), kSuperPageSize),
            pools.base() + 4 * kSuperPageSize);
  // More than the 512 pages of the whole pool; 0 is the answer for no room.
  EXPECT_EQ(ReservePoolRange(table, kGeneralPool, 0, 600 * kSuperPageSize), 0u);
  // Pages 0 to 4 are taken, so 507 is exactly what remains, and the next request for a single page
  // must fail.
  EXPECT_NE(ReservePoolRange(table, kGeneralPool, 0, 507 * kSuperPageSize), 0u);
  EXPECT_EQ(ReservePoolRange(table, kGeneralPool, 0, kSuperPageSize), 0u);
}

// Pages 5 and 6 are released with the hint once above them and once below. A hint of 10 drops to
// 5, so that the search sees the freed pages again; a hint of 3 is already low enough and stays.
TEST(AddressPoolTest, ReleaseLowersTheBitHintOnly) {
  FakePageSystem pages;  // the release decommits made-up addresses
  struct Case {
    uint64_t hint_before;
    uint64_t hint_after;
  };
  for (Case c : {Case{10, 5}, Case{3, 3}}) {
    LocalPools pools;
    ASSERT_TRUE(TryReservePoolRangeAt(pools.pool(), pools.base() + 5 * kSuperPageSize,
                                      2 * kSuperPageSize));
    pools.pool()->bit_hint = c.hint_before;
    ReleasePoolRange(pools.table, kGeneralPool, pools.base() + 5 * kSuperPageSize,
                     2 * kSuperPageSize);
    EXPECT_EQ(pools.pool()->bit_hint, c.hint_after);
    EXPECT_FALSE(IsSuperPageReserved(pools.pool(), 5));
    EXPECT_FALSE(IsSuperPageReserved(pools.pool(), 6));
  }
  // One decommit for each of the two releases, though each release covers two super pages.
  EXPECT_EQ(pages.decommit_calls, 2);
}

TEST(AddressPoolDeathTest, BadPoolArgumentsEndTheProcess) {
  // This style starts the test program anew for each death test instead of only forking, which is
  // more dependable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    // Called only inside EXPECT_DEATH, so its effects stay in the child.
    std::function<void()> call;
    const char* message;
  };
  // Static, so that the lambdas can use it without capturing it. Each child starts with it empty,
  // so only the "twice" case meets a pool already set up.
  static AddressPool table[3];
  // The custom pool cases each break one rule: 48 GiB is a multiple of 3 GiB, so only the
  // power-of-two rule fails, and 64 GiB is a multiple of 32 GiB, so only the upper size limit
  // fails.
  const Case cases[] = {
      {"pool 0", [] { InitAddressPool(table, 0, 64 * kGiB, kGiB); }, "not an address pool number"},
      {"pool 4", [] { InitAddressPool(table, 4, 64 * kGiB, kGiB); }, "not an address pool number"},
      {"unaligned base", [] { InitAddressPool(table, 1, 64 * kGiB + 4096, kGiB); },
       "not 2 MiB aligned"},
      {"8193 super pages", [] { InitAddressPool(table, 1, 64 * kGiB, 8193 * kSuperPageSize); },
       "more than 8192 super pages"},
      {"twice",
       [] {
         InitAddressPool(table, 1, 64 * kGiB, kGiB);
         InitAddressPool(table, 1, 64 * kGiB, kGiB);
       },
       "initialised twice"},
      {"custom 512 MiB", [] { InitCustomPool(64 * kGiB, kGiB / 2); }, "smaller than 1 GiB"},
      {"custom 3 GiB", [] { InitCustomPool(48 * kGiB, 3 * kGiB); }, "not a power of two"},
      {"custom unaligned", [] { InitCustomPool(65 * kGiB, 2 * kGiB); }, "not aligned to its size"},
      {"custom 32 GiB", [] { InitCustomPool(64 * kGiB, 32 * kGiB); }, "larger than 16 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.call(), c.message);
  }
}

TEST(AddressPoolTest, CustomPoolClassifiesByItsMask) {
  // A made-up region far from the other pools; nothing is mapped there.
  uintptr_t base = uintptr_t{0x7000} * kGiB;
  InitCustomPool(base, 2 * kGiB);
  // The size is a power of two and the base a multiple of it, so one mask can decide membership,
  // from the first byte to the last.
  EXPECT_EQ(PoolOfAddress(base), kCustomPool);
  EXPECT_EQ(PoolOfAddress(base + 2 * kGiB - 1), kCustomPool);
  EXPECT_EQ(PoolOfAddress(base + 2 * kGiB), kNoPool);
  EXPECT_EQ(GetAddressPoolTable()[2].super_pages, 1024u);
}

TEST(AddressPoolDeathTest, ReservePoolsUnderASmallAddressSpaceLimitSaysWhy) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Sanitizers reserve far more address space than the limit set below allows.
  GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto reserve_under_limit = [] {
    rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    rlim_t eight_gib = rlim_t{8} << 30;
    // Lowers the hard limit but never raises it, which an ordinary process may not do. 8 GiB
    // cannot hold a 16 GiB pool, and RLIMIT_AS counts inaccessible mappings too, so the
    // reservation must fail.
    if (limit.rlim_max > eight_gib) limit.rlim_max = eight_gib;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_AS, &limit);
    ReservePools();
  };
  EXPECT_DEATH(reserve_under_limit(),
      "cannot reserve the 16 GiB general pool .*ulimit -v");
}

}  // namespace
}  // namespace base::allocator
