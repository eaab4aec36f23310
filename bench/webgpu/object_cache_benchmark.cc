// Cache hits: 8 threads look up blueprints whose equal objects are cached, through the object cache
// (content hash, content equality, weak entries upgraded to counted references) and through an
// absl::flat_hash_set of the same objects behind one mutex (same mixed hash and equality, plain
// pointers; a third run adds a counted reference per hit). Each also runs on one thread, for the
// cost of a hit without contention. Read with interleaved repetitions on a shared machine:
//   --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "webgpu/core/object_cache.h"

namespace {

using webgpu::CombineContentHash;
using webgpu::GpuObjectCache;
using webgpu::GpuRef;

constexpr int kKeys = 256;

class Thing : public webgpu::GpuRefCounted {
 public:
  Thing(GpuObjectCache<Thing>* cache, uint64_t a, uint64_t b) : cache_(cache), a_(a), b_(b) {
    hash_ = CombineContentHash(CombineContentHash(0, a_), b_);
  }
  size_t ContentHash() const { return hash_; }
  bool ContentEquals(const Thing& other) const { return a_ == other.a_ && b_ == other.b_; }
  void set_cached() { cached_ = true; }

 protected:
  ~Thing() override {
    if (cached_) cache_->Erase(this);
  }

 private:
  GpuObjectCache<Thing>* cache_;
  uint64_t a_, b_;
  size_t hash_;
  bool cached_ = false;
};

struct Fixture {
  GpuObjectCache<Thing> cache;
  std::vector<GpuRef<Thing>> cached;      // keeps the cached objects alive
  std::vector<GpuRef<Thing>> blueprints;  // equal objects, not cached

  struct Hash {
    size_t operator()(const Thing* t) const { return webgpu::MixContentHash(t->ContentHash()); }
  };
  struct Equal {
    bool operator()(const Thing* a, const Thing* b) const { return a->ContentEquals(*b); }
  };
  std::mutex set_mutex;
  absl::flat_hash_set<const Thing*, Hash, Equal> set;

  Fixture() {
    for (int i = 0; i < kKeys; ++i) {
      auto object = GpuRef<Thing>::Adopt(new Thing(&cache, i, i * 7));
      object->set_cached();
      cached.push_back(cache.Insert(object.get()));
      set.insert(object.get());
      blueprints.push_back(GpuRef<Thing>::Adopt(new Thing(&cache, i, i * 7)));
    }
  }
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture;
  return *fixture;
}

void BM_ObjectCacheHits(benchmark::State& state) {
  Fixture& f = Shared();
  size_t i = static_cast<size_t>(state.thread_index()) * 31;
  for (auto _ : state) {
    GpuRef<Thing> found = f.cache.Find(f.blueprints[i % kKeys].get());
    benchmark::DoNotOptimize(found.get());
    ++i;
  }
}
BENCHMARK(BM_ObjectCacheHits)->Threads(1)->Threads(8)->UseRealTime();

void BM_MutexFlatHashSetHits(benchmark::State& state) {
  Fixture& f = Shared();
  size_t i = static_cast<size_t>(state.thread_index()) * 31;
  for (auto _ : state) {
    const Thing* found = nullptr;
    {
      std::lock_guard lock(f.set_mutex);
      auto it = f.set.find(f.blueprints[i % kKeys].get());
      if (it != f.set.end()) found = *it;
    }
    benchmark::DoNotOptimize(found);
    ++i;
  }
}
BENCHMARK(BM_MutexFlatHashSetHits)->Threads(1)->Threads(8)->UseRealTime();

// The same set, handing out a counted reference as the cache does: what the counting alone costs.
void BM_MutexFlatHashSetCountedHits(benchmark::State& state) {
  Fixture& f = Shared();
  size_t i = static_cast<size_t>(state.thread_index()) * 31;
  for (auto _ : state) {
    GpuRef<Thing> found;
    {
      std::lock_guard lock(f.set_mutex);
      auto it = f.set.find(f.blueprints[i % kKeys].get());
      if (it != f.set.end()) found = GpuRef<Thing>(const_cast<Thing*>(*it));
    }
    benchmark::DoNotOptimize(found.get());
    ++i;
  }
}
BENCHMARK(BM_MutexFlatHashSetCountedHits)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
