/*
 * Checks InlineVector, which keeps a few elements inside the object and switches to a heap block
 * when they no longer fit. Growth, moves, copies and resizing are tried on both sides of that
 * switch, because a heap block can change owner while inline elements have to be moved one by one.
 */
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shader_compiler/core/inline_vector.h"

namespace shc {
namespace {

TEST(InlineVectorTest, GrowsToTwiceItsCapacity) {
  InlineVector<int, 2> v;
  std::vector<size_t> capacities;
  for (int i = 0; i < 9; ++i) {
    v.Push(i);
    capacities.push_back(v.Capacity());
  }
  // The capacity doubles when a push finds it full: the third push gives 4, the fifth 8 and the
  // ninth 16. Doubling zero would get nowhere, so a vector without inline room starts at 2.
  EXPECT_EQ(capacities, (std::vector<size_t>{2, 2, 4, 4, 8, 8, 8, 8, 16}));
  InlineVector<int, 0> none;
  none.Push(1);
  EXPECT_EQ(none.Capacity(), 2u);
  v.Reserve(100);
  EXPECT_EQ(v.Capacity(), 100u);  // exactly what was asked
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v[i], i);
}

TEST(InlineVectorTest, MovesTakeHeapStorageAndMoveInlineElements) {
  InlineVector<std::unique_ptr<std::string>, 2> small;
  // The elements cannot be copied, so a move that fell back to copying would not compile.
  small.Emplace(std::make_unique<std::string>("a"));
  InlineVector<std::unique_ptr<std::string>, 2> moved_small(std::move(small));
  EXPECT_TRUE(small.IsEmpty());
  ASSERT_EQ(moved_small.Length(), 1u);
  EXPECT_TRUE(moved_small.IsInline());
  EXPECT_EQ(*moved_small[0], "a");

  InlineVector<std::unique_ptr<std::string>, 2> big;
  for (int i = 0; i < 5; ++i) big.Emplace(std::make_unique<std::string>(std::to_string(i)));
  const auto* storage = big.data();
  InlineVector<std::unique_ptr<std::string>, 2> moved_big;
  moved_big = std::move(big);
  // The same address shows that the heap block changed hands and its elements stayed put.
  EXPECT_EQ(moved_big.data(), storage);
  EXPECT_TRUE(big.IsEmpty());
  EXPECT_TRUE(big.IsInline());
  EXPECT_EQ(*moved_big[4], "4");

  // Into a vector of another inline size.
  InlineVector<std::unique_ptr<std::string>, 8> wider(std::move(moved_big));
  EXPECT_EQ(wider.Length(), 5u);
  // Five elements fit into eight inline places, so they are moved in and the heap block is not
  // taken over.
  EXPECT_TRUE(wider.IsInline());
  EXPECT_EQ(*wider[2], "2");
}

TEST(InlineVectorTest, CopyResizeAndPop) {
  InlineVector<std::string, 1> v{"x", "y", "z"};
  InlineVector<std::string, 1> copy(v);
  copy.Pop();
  EXPECT_EQ(v.Length(), 3u);
  EXPECT_EQ(copy.Length(), 2u);
  EXPECT_EQ(copy.Back(), "y");
  // Growing fills the new places with empty strings; shrinking below drops the elements past the
  // new length.
  copy.Resize(4);
  EXPECT_EQ(copy[3], "");
  copy.Resize(1);
  EXPECT_EQ(copy.Length(), 1u);
  copy = v;
  EXPECT_TRUE(copy == v);
}

}  // namespace
}  // namespace shc
