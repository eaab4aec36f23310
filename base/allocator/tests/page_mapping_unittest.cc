#include "base/allocator/page_mapping.h"

#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include "base/allocator/random.h"
#include "base/allocator/tests/fake_page_system.h"

namespace base::allocator {
namespace {

TEST(PageMappingTest, CommitRetryWaitsOnlyForLackOfMemory) {
  struct Case {
    int error;
    bool retry_on;
    uint32_t type;
    PageProtection protection;
    int calls;
    int sleeps;
  };
  const Case cases[] = {
      {ENOMEM, true, kAllocCommit, PageProtection::kReadWrite, 10, 10},
      {EAGAIN, true, kAllocReserve | kAllocCommit, PageProtection::kReadWrite, 10, 10},
      {EAGAIN, true, kAllocCommit, PageProtection::kReadWrite, 1, 0},  // only a new mapping
      {EINVAL, true, kAllocCommit, PageProtection::kReadWrite, 1, 0},
      {ENOMEM, false, kAllocCommit, PageProtection::kReadWrite, 1, 0},
      {ENOMEM, true, kAllocReserve, PageProtection::kNone, 1, 0},  // no commit
      {ENOMEM, true, kAllocCommit, PageProtection::kNone, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "error " << c.error << " type " << c.type);
    FakePageSystem pages;
    pages.fail_error = c.error;
    SetCommitRetry(c.retry_on);
    EXPECT_EQ(MapWithCommitRetry(0x40000000, 4096, c.type, c.protection), 0u);
    EXPECT_EQ(pages.allocate_calls, c.calls);
    EXPECT_EQ(static_cast<int>(pages.sleeps.size()), c.sleeps);
    for (int delay : pages.sleeps) EXPECT_EQ(delay, 50);
  }
  SetCommitRetry(false);
}

TEST(PageMappingTest, RandomHintsStayAbove2GiBOn64KiBBoundaries) {
  for (int i = 0; i < 10000; ++i) {
    uintptr_t hint = PickRandomMappingHint();
    ASSERT_GE(hint, uintptr_t{0x80000000});
    ASSERT_LT(hint, uintptr_t{0x80000000} + (uintptr_t{128} << 40));
    ASSERT_EQ(hint % kAllocationGranularity, 0u);
  }
}

TEST(PageMappingTest, XorShiftFollowsItsRecurrence) {
  XorShift128State state{1, 2};
  // a = 1, b = 2: s1 = 1 ^ 2 ^ (1 << 23) ^ 0 ^ ((1 ^ (1 << 23)) >> 17) = 0x800043.
  EXPECT_EQ(NextXorShift128(&state), 0u);
  EXPECT_EQ(state.s0, 2u);
  EXPECT_EQ(state.s1, 0x800043u);
  XorShift128State seeded;
  SeedXorShift128(&seeded);
  EXPECT_TRUE(seeded.s0 != 0 || seeded.s1 != 0);
}

TEST(PageMappingTest, AlignedMappingsLandOnTheirOffset) {
  struct Case {
    size_t length;
    size_t alignment;
    size_t offset;
  };
  const Case cases[] = {
      {kSuperPageSize, kSuperPageSize, 0},
      {3 * kSuperPageSize, size_t{1} << 30, 0},
      {kSuperPageSize + 0x10000, kSuperPageSize, kSuperPageSize - 0x10000},
  };
  for (bool refuse_hints : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "refuse " << refuse_hints << " alignment " << c.alignment);
      FakePageSystem pages;
      pages.refuse_hints = refuse_hints;
      uint64_t mapped_before = MappedBytes();
      uintptr_t address =
          MapPagesAligned(0, c.length, c.alignment, c.offset, kPageReadWrite, 0, -1);
      ASSERT_NE(address, 0u);
      EXPECT_EQ(address & (c.alignment - 1), c.offset);
      EXPECT_EQ(MappedBytes() - mapped_before, c.length);
      memset(reinterpret_cast<void*>(address), 0x5a, c.length);
      UnmapPages(address, c.length);
      EXPECT_EQ(MappedBytes(), mapped_before);
    }
  }
}

TEST(PageMappingTest, FailedHintlessMappingReportsTheError) {
  FakePageSystem pages;
  pages.fail_error = ENOMEM;
  EXPECT_EQ(MapSystemPages(0, 4096, kPageReadWrite, 0, -1), 0u);
  EXPECT_EQ(LastMappingError(), ENOMEM);
  EXPECT_EQ(pages.allocate_calls, 2);  // once more after making room
  EXPECT_EQ(MapPagesAnywhere(kSuperPageSize, kSuperPageSize, kPageInaccessible, 0, -1), 0u);
}

TEST(PageMappingTest, AccessChangesCommitDecommitAndDiscard) {
  uintptr_t address = MapPagesAnywhere(4 * kSystemPageSize, kAllocationGranularity,
                                       kPageInaccessible, kPoolMappingTag, -1);
  ASSERT_NE(address, 0u);
  auto* bytes = reinterpret_cast<unsigned char*>(address);
  SetPagesAccess(address, 2 * kSystemPageSize, kPageReadWrite);
  bytes[0] = 7;
  bytes[2 * kSystemPageSize - 1] = 9;
  DiscardPageRange(address, kSystemPageSize);  // contents may go, the pages stay usable
  bytes[0] = 8;
  EXPECT_EQ(bytes[0], 8);
  DecommitPageRange(address, 2 * kSystemPageSize);
  RecommitPageRange(address, 2 * kSystemPageSize, kPageReadWrite);
  EXPECT_EQ(bytes[2 * kSystemPageSize - 1], 0);  // decommitted contents are gone
  UnmapPages(address, 4 * kSystemPageSize);
}

TEST(PageMappingDeathTest, BrokenInvariantsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(MapSystemPages(0, 4096, 8, 0, -1), "unknown page accessibility");
  EXPECT_DEATH(
      {
        FakePageSystem pages;
        pages.fail_error = ENOMEM;
        SetPagesAccess(0x40000000, 4096, kPageReadWrite);
      },
      "out of memory committing pages");
  EXPECT_DEATH(
      {
        FakePageSystem pages;
        pages.fail_error = EACCES;
        SetPagesAccess(0x40000000, 4096, kPageRead);
      },
      "cannot commit pages");
  EXPECT_DEATH(UnmapPages(0x1001, 4096), "cannot release pages");
}

}  // namespace
}  // namespace base::allocator
