/*
 * Checks how promises waiting in a map get their numbers and how they are rejected. The numbers
 * come from one counter that maps share, so the tests interleave two maps, fill maps on several
 * threads and set the counter by hand to reach its wrap. Outcomes are read from Settlement
 * records, which stay valid after the promise is gone and show how often it was settled and
 * whether it was destroyed.
 */
#include "media/decryption/pending_promise_map.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "media/decryption/tests/promise_recorder.h"

namespace media {
namespace {

using testing::Make;
using testing::Settlement;
using testing::SimplePromise;

TEST(PendingPromiseMapTest, InterleavedMapsNeverShareANumber) {
  PendingPromiseMap a, b;
  std::set<uint32_t> seen;
  std::vector<std::shared_ptr<Settlement>> outs(20);
  for (int i = 0; i < 20; ++i) {
    PendingPromiseMap& map = i % 2 ? a : b;
    const uint32_t number = map.SavePendingPromise(Make<SimplePromise>(&outs[i]), "Op");
    EXPECT_NE(number, 0u);
    EXPECT_TRUE(seen.insert(number).second);
  }
}

TEST(PendingPromiseMapTest, ThreadsDrawDistinctNumbers) {
  std::vector<std::vector<uint32_t>> numbers(4);
  std::vector<std::thread> threads;
  for (auto& list : numbers) {
    // Each thread has a map of its own, so the threads meet only at the number source. Capturing
    // `list` by reference holds because `numbers` has its final size before the first thread
    // starts.
    threads.emplace_back([&list] {
      PendingPromiseMap map;
      std::shared_ptr<Settlement> out;
      for (int i = 0; i < 500; ++i) list.push_back(map.SavePendingPromise(Make<SimplePromise>(&out), "Op"));
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (auto& list : numbers) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 2000u);
}

TEST(PendingPromiseMapTest, WrapSkipsZeroAndPendingNumbers) {
  PendingPromiseMap map;
  PendingPromiseMap::SetNextNumberForTesting(1);
  std::shared_ptr<Settlement> first, second, third;
  EXPECT_EQ(map.SavePendingPromise(Make<SimplePromise>(&first), "Op"), 1u);
  // Puts the counter at the largest uint32_t, so the draw after this one passes through 0, which
  // is never a valid number, and then meets the pending 1.
  PendingPromiseMap::SetNextNumberForTesting(0xFFFFFFFF);
  EXPECT_EQ(map.SavePendingPromise(Make<SimplePromise>(&second), "Op"), 0xFFFFFFFFu);
  // After the wrap, 1 is still pending: the next promise gets 2 and the first stays saved.
  EXPECT_EQ(map.SavePendingPromise(Make<SimplePromise>(&third), "Op"), 2u);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_FALSE(first->destroyed);
}

TEST(PendingPromiseMapTest, ClearingRejectsEachOnceWithTheReasonsCode) {
  for (auto [reason, code] : {std::pair{ClearPromisesReason::kDestruction, 1000002u},
                              std::pair{ClearPromisesReason::kConnectionLost, 1000003u}}) {
    PendingPromiseMap map;
    std::shared_ptr<Settlement> a, b;
    map.SavePendingPromise(Make<SimplePromise>(&a), "Op");
    const uint32_t n = map.SavePendingPromise(Make<SimplePromise>(&b), "Op");
    map.ClearPendingPromises(reason);
    EXPECT_EQ(map.size(), 0u);
    for (auto& out : {a, b}) {
      EXPECT_EQ(out->settled, 1);
      EXPECT_FALSE(out->resolved);
      EXPECT_EQ(out->exception, PromiseException::kInvalidState);
      EXPECT_EQ(out->system_code, code);
      EXPECT_EQ(out->message.size(), 18u);
      EXPECT_TRUE(out->destroyed);
    }
    // The number of a cleared promise gives null, so a late answer from the platform cannot settle
    // it twice.
    EXPECT_EQ(map.TakePromise(n), nullptr);  // nothing left to resolve
  }
}

TEST(PendingPromiseMapTest, KeyStatusForPolicyIsNotSupported) {
  std::shared_ptr<Settlement> out;
  RejectKeyStatusForPolicy(Make<testing::KeyStatusPromise>(&out));
  EXPECT_EQ(out->settled, 1);
  EXPECT_EQ(out->exception, PromiseException::kNotSupported);
  EXPECT_EQ(out->message.size(), 38u);
  EXPECT_TRUE(out->destroyed);
}

}  // namespace
}  // namespace media
