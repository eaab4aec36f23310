// Id ranges, name paths, fence token merging and text, and the small predicates.
#include "gpu/client/client_helpers.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace gpu::client {
namespace {

using Ranges = std::map<uint32_t, uint32_t>;

// ranges() maps the first id of each used run to its last id, both inclusive. Id 0 sits in that
// map from the start, so ids 1 to 3 grow the run {0, 0} instead of opening a new one, and taking 2
// again closes the gap its freeing left.
TEST(IdRangeAllocatorTest, HandsOutLowestFreeIdsAndReusesFreedOnes) {
  IdRangeAllocator ids;
  EXPECT_FALSE(ids.IsIdUsed(0));  // used, but never reported
  EXPECT_EQ(ids.AllocateId(), 1u);
  EXPECT_EQ(ids.AllocateId(), 2u);
  EXPECT_EQ(ids.AllocateId(), 3u);
  ids.FreeId(2);
  EXPECT_FALSE(ids.IsIdUsed(2));
  EXPECT_TRUE(ids.IsIdUsed(3));
  EXPECT_EQ(ids.AllocateId(), 2u);
  EXPECT_EQ(ids.ranges(), (Ranges{{0, 3}}));
}

TEST(IdRangeAllocatorTest, RangesSkipGapsTooSmallAndRefuseZeroAndOverflow) {
  IdRangeAllocator ids;
  EXPECT_EQ(ids.AllocateIdRange(10), 1u);  // [0, 10]
  ids.FreeIdRange(5, 1);                   // [0, 4] [6, 10]
  ids.FreeId(10);                          // [0, 4] [6, 9]
  ASSERT_EQ(ids.ranges(), (Ranges{{0, 4}, {6, 9}}));
  // The only gap holds id 5 alone, which can't take three ids in a row. The range therefore goes
  // to 10 to 12, and as 10 directly follows 9 it extends the run that starts at 6.
  EXPECT_EQ(ids.AllocateIdRange(3), 10u);
  EXPECT_EQ(ids.ranges(), (Ranges{{0, 4}, {6, 12}}));
  // A return of 0 means nothing was allocated. That is unambiguous because id 0 is reserved, and
  // the map must be unchanged after both refusals.
  EXPECT_EQ(ids.AllocateIdRange(0), 0u);
  // The last used id is 12, so this range would start at 13 and end at 13 + 0xfffffff4 - 1 =
  // 0x100000000, one past the largest 32-bit id. It is the smallest count that overflows here.
  EXPECT_EQ(ids.AllocateIdRange(0xfffffff4u), 0u);
  EXPECT_EQ(ids.ranges(), (Ranges{{0, 4}, {6, 12}}));
  // A one-id gap takes one id and closes up.
  EXPECT_EQ(ids.AllocateId(), 5u);
  EXPECT_EQ(ids.ranges(), (Ranges{{0, 12}}));
}

TEST(IdRangeAllocatorTest, FreeCutsSplitsAndKeepsZero) {
  IdRangeAllocator ids;
  ids.FreeIdRange(0, 1);
  EXPECT_EQ(ids.ranges(), (Ranges{{0, 0}}));
  ids.AllocateIdRange(20);  // [0, 20]
  ids.FreeIdRange(0, 3);    // 0 stays: frees 1 and 2
  EXPECT_EQ(ids.ranges(), (Ranges{{0, 0}, {3, 20}}));
  ids.FreeIdRange(8, 2);  // split
  EXPECT_EQ(ids.ranges(), (Ranges{{0, 0}, {3, 7}, {10, 20}}));
  // Frees 6 to 11, which covers the end of one run, the gap at 8 and 9, and the start of the next
  // run. Ids that are already free inside the span are accepted.
  ids.FreeIdRange(6, 6);  // shortens both sides
  EXPECT_EQ(ids.ranges(), (Ranges{{0, 0}, {3, 5}, {12, 20}}));
  // In 32 bits 15 + 0xffffffff wraps to 14, an end before the start. The expected map shows the
  // span cut off at the top id instead.
  ids.FreeIdRange(15, 0xffffffffu);  // runs to the end
  EXPECT_EQ(ids.ranges(), (Ranges{{0, 0}, {3, 5}, {12, 14}}));
}

TEST(IdRangeAllocatorTest, MarkIdUsedJoinsNeighbours) {
  IdRangeAllocator ids;
  // The return value tells whether the call changed anything: false for an id that is already in a
  // run, which includes 0 from the start.
  EXPECT_FALSE(ids.MarkIdUsed(0));
  EXPECT_TRUE(ids.MarkIdUsed(5));
  EXPECT_FALSE(ids.MarkIdUsed(5));
  EXPECT_TRUE(ids.MarkIdUsed(3));
  EXPECT_TRUE(ids.MarkIdUsed(4));  // joins [3, 3] and [5, 5]
  EXPECT_TRUE(ids.MarkIdUsed(1));  // joins [0, 0]
  // The largest id has no successor. A neighbour check on id + 1 would wrap to 0, which is used,
  // so this id must stay a run of its own.
  EXPECT_TRUE(ids.MarkIdUsed(0xffffffffu));
  EXPECT_EQ(ids.ranges(), (Ranges{{0, 1}, {3, 5}, {0xffffffffu, 0xffffffffu}}));
  EXPECT_TRUE(ids.IsIdUsed(0xffffffffu));
  EXPECT_EQ(ids.AllocateId(), 2u);
}

// A new stack already holds one entry with empty names. Each push appends "/" and the name to the
// path of the entry before it, so five pushes give six entries.
TEST(NamePathStackTest, PushesPathsAndGrowsInRingOrder) {
  NamePathStack stack;
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack.capacity(), 3u);
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (const char* name : names) stack.PushNamePath(name);
  ASSERT_EQ(stack.size(), 6u);
  // Six entries don't fit the initial capacity of 3, so the storage has grown on the way. at(0)
  // and at(3) then check that the older entries kept their content and order.
  EXPECT_GE(stack.capacity(), 6u);
  EXPECT_EQ(stack.at(0).first, "");
  EXPECT_EQ(stack.back().first, "/a/b/c/d/e");
  EXPECT_EQ(stack.back().second, "/a/b/c/d/e");
  SetSecondName(&stack.back(), "leaf");
  EXPECT_EQ(stack.back().second, "/a/b/c/d/e/leaf");
  EXPECT_EQ(stack.at(3).first, "/a/b/c");
}

// Two tokens belong to the same stream only if both kind and stream id match. in[0] and in[1]
// share (1, 7), and release 3 doesn't displace 5; in[2] has the same id 7 but kind 2, so it gets
// an entry of its own.
TEST(FenceTokenTest, MergeKeepsTheLatestReleasePerStreamInFirstOrder) {
  const FenceToken in[] = {::ipc::bindings::MakeFenceToken(1, 7, 5),
                           ::ipc::bindings::MakeFenceToken(1, 7, 3),
                           ::ipc::bindings::MakeFenceToken(2, 7, 1),
                           ::ipc::bindings::MakeFenceToken(2, 7, 4)};
  std::vector<FenceToken> out;
  // The count of 3 leaves in[3] out, so that the second call can bring it to a list that already
  // has entries.
  MergeFenceTokens(&out, 3, in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], in[0]);
  EXPECT_EQ(out[1], in[2]);
  MergeFenceTokens(&out, 1, in + 3);  // a later release replaces in place
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], in[3]);
  // The death test runs its statement in a child process, so the negative count ends only that
  // child.
  EXPECT_DEATH(MergeFenceTokens(&out, -1, in), "fence token count");
}

TEST(FenceTokenTest, TextAndHolders) {
  // The 64-bit stream id is printed as two unsigned halves, low before high: 0xfffffffe gives
  // 4294967294 and the upper half gives 9. The signed kind stands before them and the release
  // after them.
  const FenceToken token =
      ::ipc::bindings::MakeFenceToken(-1, (uint64_t{9} << 32) | 0xfffffffeu, 77);
  EXPECT_EQ(FenceTokenText(token), "-1:4294967294:9:77");
  media::TextureHolder holder;
  const std::array<uint8_t, 16> name{1, 2, 3};
  MakeTextureHolder(&holder, name, token, 0x0de1);
  EXPECT_EQ(holder.name, name);
  EXPECT_EQ(holder.sync_token.command_buffer_id, token.command_stream_id);
  EXPECT_EQ(holder.sync_token.kind, -1);
  EXPECT_EQ(holder.texture_target, 0x0de1u);
}

TEST(FenceTokenTest, ImageNameTextShowsAShortHashOnly) {
  std::array<uint8_t, 16> name{};
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<uint8_t>(0xa0 + i);
  std::string text;
  FormatTokenText(&text, name);
  // The prefix takes 10 characters, so a total of 18 leaves 8 for the hash.
  EXPECT_EQ(text.rfind("gpu-image#", 0), 0u);
  EXPECT_EQ(text.size(), 18u);
  EXPECT_EQ(text.find("a0"), std::string::npos);
  std::string other;
  // Turns the last byte from 0xaf into 0xae. One flipped bit at the very end must change the text,
  // which shows that the hash reads the name to its last byte.
  name[15] ^= 1;
  FormatTokenText(&other, name);
  EXPECT_NE(text, other);
  EXPECT_TRUE(IsValidSharedImageName(std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 1}));
  EXPECT_FALSE(IsValidSharedImageName(std::array<uint8_t, 16>{}));
}

TEST(KindPredicateTest, TableOfKinds) {
  struct Row {
    uint32_t kind;
    bool k01, k02, k13, k134, k4;
    int32_t category;
  };
  // Kind 6 lies beyond the named kinds: no predicate accepts it, yet its category is 1, the same
  // as for 2 and 3.
  const Row rows[] = {
      {0, true, true, false, false, false, 0},  {1, true, false, true, true, false, 0},
      {2, false, true, false, false, false, 1}, {3, false, false, true, true, false, 1},
      {4, false, false, false, true, true, 2},  {5, false, false, false, false, false, 3},
      {6, false, false, false, false, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    EXPECT_EQ(IsKind0Or1(row.kind), row.k01);
    EXPECT_EQ(IsKind0Or2(row.kind), row.k02);
    EXPECT_EQ(IsKind1Or3(row.kind), row.k13);
    EXPECT_EQ(IsKind1Or3Or4(row.kind), row.k134);
    EXPECT_EQ(IsKind4(row.kind), row.k4);
    EXPECT_EQ(KindCategory(row.kind, 0), row.category);
  }
  // The second argument can change the category: kind 5 gives 3 with the 0 used in the table, but
  // 2 with 15.
  EXPECT_EQ(KindCategory(5, 15), 2);
  EXPECT_STREQ(KindName(0), "texture");
  EXPECT_STREQ(KindName(5), "imported memory");
  EXPECT_STREQ(KindName(6), "unknown");
}

TEST(SmallPredicateTest, CodesHandlesAndFormats) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int code = 0; code < 256; ++code) {
    const bool refused = code == 0 || code == 2 || (code >= 6 && code <= 11);
    EXPECT_EQ(IsByteCodeAccepted(static_cast<uint8_t>(code)), !refused) << code;
  }
  EXPECT_TRUE(IsTwoOrThree(2));
  EXPECT_FALSE(IsTwoOrThree(4));
  EXPECT_FALSE(IsNotOne({1}));
  // The low 32 bits of this value are 1, so the comparison has to use all 64 bits.
  EXPECT_TRUE(IsNotOne({0x100000001ull}));
  EXPECT_EQ(TwoValueWideName(1), L"secondary");
  EXPECT_EQ(TwoValueWideName(2), L"");
  // The second member selects which test applies to the first: 0xfffffffd is reserved under
  // alternative 2 but not under 1. An alternative outside the known ones ends the process.
  EXPECT_TRUE(IsReservedHandleValue({0xfffffffeu, 1}));
  EXPECT_FALSE(IsReservedHandleValue({0xfffffffdu, 1}));
  EXPECT_TRUE(IsReservedHandleValue({0xfffffffdu, 2}));
  EXPECT_DEATH(IsReservedHandleValue({0, 3}), "no alternative 3");
  FormatUsabilityRecord record;
  EXPECT_TRUE(IsFormatUsable(record, 12));
  record.supports_float_render = false;
  EXPECT_TRUE(IsFormatUsable(record, 13));  // the test is not flagged
  // Missing float support counts only once this flag is set. Format 0 stays usable even then, so
  // the flag doesn't rule out every format.
  record.check_float_render = true;
  EXPECT_FALSE(IsFormatUsable(record, 16));
  EXPECT_TRUE(IsFormatUsable(record, 0));
  EXPECT_FALSE(IsFormatUsable(record, 17));
}

}  // namespace
}  // namespace gpu::client
