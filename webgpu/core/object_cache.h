// A deduplicating cache of objects of one type, holding its entries weakly: the device hands back
// an existing equivalent object instead of creating a second one. An object leaves the cache in
// its own destructor (Erase, by identity), so a lookup that meets an object whose count already
// reached 0 treats it as absent. No reference is released while the cache lock is held: a release
// may run a destructor that erases from the same cache.
//
// T derives from GpuRefCounted and has `size_t ContentHash() const` and
// `bool ContentEquals(const T&) const`; its destructor calls Erase(this) while its hash and
// identity are still valid.
#ifndef BRONTILE_WEBGPU_CORE_OBJECT_CACHE_H_
#define BRONTILE_WEBGPU_CORE_OBJECT_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "base/logging.h"
#include "webgpu/core/object_base.h"

namespace webgpu {

enum class GpuCacheKeyKind : uint8_t {
  Blueprint = 0,  // an object being looked up or inserted, compared by content
  Stored = 1,     // a cached object, held weakly
  Erase = 2,      // an object leaving the cache, compared by identity
};

// Content hashes of small values differ in their low bits only, which crowds them into a few of a
// hash set's probe groups; this finalizer spreads them over all bits. The cache keys by it.
inline size_t MixContentHash(uint64_t h) {
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return static_cast<size_t>(h ^ (h >> 31));
}

template <typename T>
class GpuObjectCache {
 public:
  GpuObjectCache() : set_(0, KeyHash(), KeyEqual{this}) {}
  GpuObjectCache(const GpuObjectCache&) = delete;
  GpuObjectCache& operator=(const GpuObjectCache&) = delete;
  ~GpuObjectCache() { DCHECK(set_.empty()); }

  // A counted reference to a cached object equivalent to `blueprint`, or none (also when the
  // equivalent object is being destroyed).
  GpuRef<T> Find(const T* blueprint) {
    const Key key{GpuCacheKeyKind::Blueprint, const_cast<T*>(blueprint), MixedHash(*blueprint)};
    TemporaryRefs temporary;
    GpuRef<T> result;
    {
      std::lock_guard lock(mutex_);
      temporary_ = &temporary;
      auto it = set_.find(key);
      if (it != set_.end()) {
        CHECK(it->kind == GpuCacheKeyKind::Stored);
        // The comparison that matched took a reference last; it becomes the result.
        if (!temporary.empty() && temporary.back().get() == it->object)
          result = std::move(temporary.back());
        else if (it->object->TryAddRef())
          result = GpuRef<T>::Adopt(it->object);
      }
      temporary_ = nullptr;
    }
    return result;  // `temporary` is released here, after the lock
  }

  // Returns the cached equivalent of `object` when one is alive; otherwise caches `object` (weakly)
  // and returns a new reference to it.
  GpuRef<T> Insert(T* object) {
    const Key key{GpuCacheKeyKind::Blueprint, object, MixedHash(*object)};
    TemporaryRefs temporary;
    GpuRef<T> result;
    {
      std::lock_guard lock(mutex_);
      temporary_ = &temporary;
      auto [it, inserted] = set_.insert(key);
      if (inserted) {
        // The hash is unchanged, so the stored key may change kind in place.
        const_cast<Key&>(*it).kind = GpuCacheKeyKind::Stored;
        result = GpuRef<T>(object);
      } else if (it->object->TryAddRef()) {
        result = GpuRef<T>::Adopt(it->object);
      }
      temporary_ = nullptr;
    }
    // An equal entry dies only between the comparison and the upgrade; the caller then creates afresh.
    return result;
  }

  // Removes `object` itself (not an equal one). Called from the object's destructor.
  void Erase(T* object) {
    const Key key{GpuCacheKeyKind::Erase, object, MixedHash(*object)};
    std::lock_guard lock(mutex_);
    set_.erase(key);
  }

  size_t Size() {
    std::lock_guard lock(mutex_);
    return set_.size();
  }

 private:
  using TemporaryRefs = absl::InlinedVector<GpuRef<T>, 4>;

  struct Key {
    GpuCacheKeyKind kind;
    T* object;
    size_t hash;  // the content hash, mixed
  };

  static size_t MixedHash(const T& object) { return MixContentHash(object.ContentHash()); }
  struct KeyHash {
    size_t operator()(const Key& key) const { return key.hash; }
  };
  struct KeyEqual {
    GpuObjectCache* cache;
    bool operator()(const Key& a, const Key& b) const { return cache->KeysEqual(a, b); }
  };

  // The object behind a key: blueprint and erase keys give their pointer; a stored entry gives its
  // object with a temporary reference while it is alive, else null. With an erase key involved a
  // stored entry gives its pointer alone (it may be the object in destruction).
  T* Unpack(const Key& key, bool erasing) {
    if (key.kind != GpuCacheKeyKind::Stored || erasing) return key.object;
    if (!key.object->TryAddRef()) return nullptr;
    temporary_->push_back(GpuRef<T>::Adopt(key.object));
    return key.object;
  }

  // The set's equality; runs under the lock.
  bool KeysEqual(const Key& a, const Key& b) {
    // Equal contents have equal hashes: a candidate with another hash is passed over without
    // taking a reference to it.
    if (a.hash != b.hash) return false;
    bool erasing = a.kind == GpuCacheKeyKind::Erase || b.kind == GpuCacheKeyKind::Erase;
    if (erasing) return a.object == b.object;
    T* left = Unpack(a, false);
    if (!left) return false;
    T* right = Unpack(b, false);
    if (!right) return false;
    if (left == right) return true;
    return left->ContentEquals(*right);
  }

  // What a lookup writes shares the lock's cache line, so the set's own fields, read by every
  // lookup, stay shared between the cores instead of moving with each lookup.
  alignas(64) std::mutex mutex_;
  TemporaryRefs* temporary_ = nullptr;
  alignas(64) absl::flat_hash_set<Key, KeyHash, KeyEqual> set_;
};

// Mixes one value into a content hash: seed ^ (value + 0x9e3779b97f4a7c16 +
// (seed << 6) + (seed >> 2)).
inline uint64_t CombineContentHash(uint64_t seed, uint64_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c16ull + (seed << 6) + (seed >> 2));
}

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_OBJECT_CACHE_H_
