#include "webgpu/core/object_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "base/threading/waitable_event.h"

namespace webgpu {
namespace {

class CachedThing : public GpuRefCounted {
 public:
  CachedThing(GpuObjectCache<CachedThing>* cache, int value) : cache_(cache), value_(value) {}
  size_t ContentHash() const { return CombineContentHash(0, static_cast<uint64_t>(value_)); }
  bool ContentEquals(const CachedThing& other) const {
    comparisons.fetch_add(1);
    EXPECT_FALSE(dying_.load()) << "compared an object in destruction";
    return value_ == other.value_;
  }
  bool dying() const { return dying_.load(); }
  void set_cached() { cached_ = true; }
  // Content comparisons made by any cache.
  static inline std::atomic<int> comparisons{0};
  // Runs in the destructor before the object leaves the cache.
  std::function<void()> before_erase;

 protected:
  ~CachedThing() override {
    dying_ = true;
    if (before_erase) before_erase();
    if (cached_) cache_->Erase(this);
  }

 private:
  GpuObjectCache<CachedThing>* cache_;
  int value_;
  bool cached_ = false;
  std::atomic<bool> dying_{false};
};

GpuRef<CachedThing> Make(GpuObjectCache<CachedThing>& cache, int value) {
  return GpuRef<CachedThing>::Adopt(new CachedThing(&cache, value));
}

// Creates or finds the cached object for `value`, the way a device does.
GpuRef<CachedThing> GetOrCreate(GpuObjectCache<CachedThing>& cache, int value) {
  GpuRef<CachedThing> blueprint = Make(cache, value);
  if (GpuRef<CachedThing> found = cache.Find(blueprint.get())) return found;
  blueprint->set_cached();
  // An equal object inserted meanwhile wins; ours then never became an entry.
  return cache.Insert(blueprint.get());
}

TEST(ObjectCacheTest, FindsEqualObjectsAndForgetsReleasedOnes) {
  GpuObjectCache<CachedThing> cache;
  GpuRef<CachedThing> first = GetOrCreate(cache, 1);
  GpuRef<CachedThing> again = GetOrCreate(cache, 1);
  EXPECT_EQ(first.get(), again.get());
  GpuRef<CachedThing> other = GetOrCreate(cache, 2);
  EXPECT_NE(first.get(), other.get());
  EXPECT_EQ(cache.Size(), 2u);
  first = nullptr;
  again = nullptr;
  EXPECT_EQ(cache.Size(), 1u);
  GpuRef<CachedThing> probe = Make(cache, 1);
  EXPECT_FALSE(cache.Find(probe.get()));
}

TEST(ObjectCacheTest, ADyingEqualObjectIsNotFoundAndErasedByIdentity) {
  GpuObjectCache<CachedThing> cache;
  // An entry whose count reached 0 while its destructor has not erased it yet: the last release
  // runs on another thread and is held inside the destructor.
  base::WaitableEvent in_destructor, may_finish;
  auto* dying = new CachedThing(&cache, 5);
  dying->set_cached();
  dying->before_erase = [&] {
    in_destructor.Signal();
    may_finish.Wait();
  };
  cache.Insert(dying).Detach();  // the cache's result: now two references
  dying->Release();
  std::thread releaser([dying] { dying->Release(); });
  in_destructor.Wait();

  GpuRef<CachedThing> probe = Make(cache, 5);
  EXPECT_FALSE(cache.Find(probe.get())) << "a dying object was handed out";
  GpuRef<CachedThing> live = GetOrCreate(cache, 5);
  ASSERT_TRUE(live);
  EXPECT_FALSE(live->dying());
  EXPECT_EQ(cache.Size(), 2u);

  int comparisons = CachedThing::comparisons.load();
  may_finish.Signal();
  releaser.join();  // erased by identity: the live equal entry stays, no contents compared
  EXPECT_EQ(CachedThing::comparisons.load(), comparisons);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.Find(probe.get()).get(), live.get());
}

TEST(ObjectCacheTest, LookupsRacingLastReleasesNeverReturnDyingObjects) {
  GpuObjectCache<CachedThing> cache;
  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  std::atomic<int> dying_results{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        int value = (i + t) % 4;
        if (t % 2 == 0) {
          // Creates, then drops its reference at once: often the last one.
          GpuRef<CachedThing> object = GetOrCreate(cache, value);
          if (object->dying()) dying_results.fetch_add(1);
        } else {
          GpuRef<CachedThing> probe = Make(cache, value);
          GpuRef<CachedThing> found = cache.Find(probe.get());
          if (found && found->dying()) dying_results.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(dying_results, 0);
  EXPECT_EQ(cache.Size(), 0u);
}

}  // namespace
}  // namespace webgpu
