/*
 * Exercises the in-memory store alone and layered over a second store, its seed, that it consults
 * for keys it does not hold yet. The fixture's helpers issue a request, check that the callback
 * has not run inside the call, then run the message loop until the answer lands in a local
 * optional. The counting seed shows how often the store under test goes back to it. Data flows one
 * way: seed statistics are merged into the store's answers, and appends to the store leave the
 * seed as it was.
 */
#include "media/decode_stats/in_memory_decode_stats_store.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "media/decode_stats/tests/test_support.h"

namespace media {
namespace {

// A real in-memory store that counts how often it is asked: the seed of the store under test.
class CountingSeedStore : public InMemoryDecodeStatsStore {
 public:
  CountingSeedStore() : InMemoryDecodeStatsStore(nullptr) {}
  // Requests from the store under test and direct calls from a test both pass through this
  // override, so a test must read gets before it queries the seed itself.
  void GetDecodeStats(const VideoDescriptionKey& key, GetCallback done) override {
    ++gets;
    InMemoryDecodeStatsStore::GetDecodeStats(key, std::move(done));
  }
  int gets = 0;
};

// On success a null entry means no record is known, which differs from an entry of zeros.
struct GetResult {
  bool success = false;
  std::unique_ptr<DecodeStatsEntry> entry;
};

class InMemoryStoreTest : public ::testing::Test {
 protected:
  void Append(DecodeStatsStore& store, const DecodeStatsEntry& entry) {
    std::optional<bool> done;
    store.AppendDecodeStats(key_, entry, base::BindOnce([](std::optional<bool>* out, bool ok) { *out = ok; }, &done));
    EXPECT_FALSE(done) << "answered inside the call";
    ASSERT_TRUE(testing::RunUntil([&] { return done.has_value(); }));
    EXPECT_TRUE(*done);
  }
  // An ASSERT cannot be used in a function that returns a value, so a missing answer is reported
  // by EXPECT and yields a failed, empty result.
  GetResult Get(DecodeStatsStore& store) {
    std::optional<GetResult> result;
    store.GetDecodeStats(key_, base::BindOnce(
                                   [](std::optional<GetResult>* out, bool ok, std::unique_ptr<DecodeStatsEntry> e) {
                                     *out = GetResult{ok, std::move(e)};
                                   },
                                   &result));
    EXPECT_FALSE(result) << "answered inside the call";
    EXPECT_TRUE(testing::RunUntil([&] { return result.has_value(); }));
    return result ? std::move(*result) : GetResult{};
  }

  base::MessageLoop loop_;
  const VideoDescriptionKey key_ = MakeBucketedVideoKey(12, {1920, 1080}, 30, "", false);
};

TEST_F(InMemoryStoreTest, WithoutASeedUnknownKeysAreNullAndAppendsAccumulate) {
  InMemoryDecodeStatsStore store(nullptr);
  GetResult unknown = Get(store);
  EXPECT_TRUE(unknown.success);
  EXPECT_EQ(unknown.entry, nullptr);
  Append(store, {10, 1, 5});
  EXPECT_EQ(*Get(store).entry, DecodeStatsEntry(10, 1, 5));
  Append(store, {10, 1, 5});
  EXPECT_EQ(*Get(store).entry, DecodeStatsEntry(20, 2, 10));

  // The callback of ClearStats carries no success flag, so its running is the only sign of
  // completion.
  bool cleared = false;
  store.ClearStats(base::BindOnce([](bool* out) { *out = true; }, &cleared));
  ASSERT_TRUE(testing::RunUntil([&] { return cleared; }));
  EXPECT_EQ(Get(store).entry, nullptr);
}

TEST_F(InMemoryStoreTest, TheSeedIsAskedOncePerKeyAndCarriedForward) {
  CountingSeedStore seed;
  Append(seed, {100, 10, 50});
  InMemoryDecodeStatsStore store(&seed);
  Append(store, {10, 1, 5});
  // 100 + 10, 10 + 1 and 50 + 5: the seed's figures are the starting point for the first append.
  EXPECT_EQ(*Get(store).entry, DecodeStatsEntry(110, 11, 55));
  Append(store, {1, 1, 1});
  EXPECT_EQ(*Get(store).entry, DecodeStatsEntry(111, 12, 56));
  EXPECT_EQ(seed.gets, 1);
  // Nothing goes back to the seed.
  EXPECT_EQ(*Get(seed).entry, DecodeStatsEntry(100, 10, 50));
}

TEST_F(InMemoryStoreTest, ASeedThatKnowsNothingGivesZeroStatistics) {
  CountingSeedStore seed;
  InMemoryDecodeStatsStore store(&seed);
  GetResult first = Get(store);
  EXPECT_TRUE(first.success);
  // With a seed that has no record the answer is a zero entry, whereas a store without a seed
  // answers null.
  ASSERT_NE(first.entry, nullptr);
  EXPECT_EQ(*first.entry, DecodeStatsEntry(0, 0, 0));
  Append(store, {10, 1, 5});
  EXPECT_EQ(*Get(store).entry, DecodeStatsEntry(10, 1, 5));
  EXPECT_EQ(seed.gets, 1);
}

TEST_F(InMemoryStoreTest, TwoAppendsWaitingOnTheSeedAreBothKept) {
  CountingSeedStore seed;
  Append(seed, {100, 10, 50});
  InMemoryDecodeStatsStore store(&seed);
  // Both appends are issued before the loop runs, so neither can see the other's result. Losing
  // one would give 110 frames instead of 100 + 10 + 10 = 120.
  int answered = 0;
  for (int i = 0; i < 2; ++i)
    store.AppendDecodeStats(key_, {10, 1, 5}, base::BindOnce([](int* n, bool) { ++*n; }, &answered));
  ASSERT_TRUE(testing::RunUntil([&] { return answered == 2; }));
  EXPECT_EQ(*Get(store).entry, DecodeStatsEntry(120, 12, 60));
}

TEST_F(InMemoryStoreTest, ASeedAnswerAfterTheStoreIsGoneIsDropped) {
  CountingSeedStore seed;
  bool ran = false;
  {
    InMemoryDecodeStatsStore store(&seed);
    store.GetDecodeStats(key_, base::BindOnce([](bool* ran, bool, std::unique_ptr<DecodeStatsEntry>) { *ran = true; },
                                              &ran));
  }
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(ran);
  // The seed really was asked, so the silent callback comes from the dropped answer and not from a
  // request that was never made. The seed lives outside the block and outlasts the store.
  EXPECT_EQ(seed.gets, 1);
}

}  // namespace
}  // namespace media
