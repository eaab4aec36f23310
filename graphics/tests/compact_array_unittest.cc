/*
 * Pins down who owns the elements of an array as it grows, is moved, is copied and is destroyed.
 * An array starts on a buffer lent by the caller or on nothing, and takes a heap block of its own
 * once it needs more room. The tests tell the two states apart by the data pointer, the ownership
 * flag and the lent buffer's contents.
 */
#include "graphics/core/compact_array.h"

#include <gtest/gtest.h>

namespace graphics {
namespace {

TEST(CompactArrayTest, GrowingOffAnInlineBufferCopiesAndLeavesTheBuffer) {
  int32_t buffer[4] = {1, 2, 3, 4};
  {
    CompactArray<int32_t> array(buffer, 4);
    array.SetCount(4);
    EXPECT_FALSE(array.owns_memory());
    // Asks for 2 places beyond the 4 in use and gets exactly 6, with no spare. The count stays 4,
    // so the same request later already fits.
    GrowCompactArrayOfInt32(&array, 2, 1);
    EXPECT_TRUE(array.owns_memory());
    EXPECT_NE(array.data(), buffer);
    EXPECT_EQ(array.capacity(), 6);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(array[i], i + 1);
    array[0] = 99;
    GrowCompactArrayOfInt32(&array, 2, 1);  // room enough: nothing moves
    EXPECT_EQ(array.capacity(), 6);
  }
  EXPECT_EQ(buffer[0], 1);  // untouched and never freed (a free of it would crash)
}

TEST(CompactArrayTest, AppendGrowsGeometrically) {
  CompactArray<int32_t> array;
  int reallocations = 0;
  const int32_t* last = nullptr;
  for (int32_t i = 0; i < 1000; ++i) {
    array.Append(i);
    if (array.data() != last) ++reallocations;
    last = array.data();
  }
  EXPECT_EQ(array.count(), 1000);
  EXPECT_EQ(array[999], 999);
  // Growing by a fixed 10 places would need 100 blocks for 1000 elements; staying under 20 takes
  // growth in proportion to the size.
  EXPECT_LT(reallocations, 20);
}

TEST(CompactArrayTest, MoveAssign) {
  // From an array on its inline buffer: the elements are copied, the source stays on its buffer.
  int32_t buffer[3] = {7, 8, 9};
  CompactArray<int32_t> inline_source(buffer, 3);
  inline_source.SetCount(3);
  CompactArray<int32_t> destination;
  MoveAssignCompactArray(&destination, &inline_source);
  EXPECT_EQ(destination.count(), 3);
  EXPECT_EQ(destination[2], 9);
  EXPECT_NE(destination.data(), buffer);
  EXPECT_EQ(inline_source.count(), 0);
  EXPECT_EQ(inline_source.data(), buffer);
  EXPECT_EQ(inline_source.capacity(), 3);

  // From an owning array: the block moves, the source is left null with capacity 0.
  CompactArray<int32_t> owning;
  owning.Append(5);
  const int32_t* block = owning.data();
  // The destination already owns a block from the first move, so this also covers replacing one.
  MoveAssignCompactArray(&destination, &owning);
  EXPECT_EQ(destination.data(), block);
  EXPECT_EQ(destination.count(), 1);
  EXPECT_EQ(owning.data(), nullptr);
  EXPECT_EQ(owning.count(), 0);
  EXPECT_EQ(owning.capacity(), 0);
  EXPECT_TRUE(owning.owns_memory());
  // Moving onto itself must change nothing, though source and destination are the same object.
  MoveAssignCompactArray(&destination, &destination);
  EXPECT_EQ(destination.count(), 1);
}

TEST(CompactArrayTest, CopyAssign) {
  CompactArray<uint8_t> source;
  for (uint8_t i = 0; i < 10; ++i) source.Append(i);
  uint8_t buffer[4];
  CompactArray<uint8_t> destination(buffer, 4);
  // Ten elements do not fit the lent 4, so the copy has to leave the buffer first.
  CopyAssignCompactArray(&destination, source);
  EXPECT_EQ(destination.count(), 10);
  EXPECT_EQ(destination[9], 9);
  EXPECT_EQ(source.count(), 10);
  CompactArray<uint8_t> empty;
  CopyAssignCompactArray(&destination, empty);
  EXPECT_EQ(destination.count(), 0);
}

struct Counted {
  static int destroyed;
  int value;
  ~Counted() { ++destroyed; }
};
int Counted::destroyed = 0;

TEST(CompactArrayTest, DestructionRunsElementDestructors) {
  Counted::destroyed = 0;
  {
    CompactArray<Counted> array;
    for (int i = 0; i < 5; ++i) array.Append(Counted{i});
    Counted::destroyed = 0;  // the temporaries above
  }
  EXPECT_EQ(Counted::destroyed, 5);
}

TEST(CompactArrayTest, PassingTheCountLimitEndsTheProcess) {
  int32_t one = 1;
  CompactArray<int32_t> array(&one, 1);
  array.SetCount(1);
  // One element plus INT32_MAX more exceeds a 32-bit count. The death check runs the call in a
  // child process, so this process carries on.
  EXPECT_DEATH(array.Grow(INT32_MAX, 1), "array length overflow");
}

}  // namespace
}  // namespace graphics
