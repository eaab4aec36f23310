// The trace processor's open-addressing hash map: one tag byte per slot (0 free, 1 erased, 2-255
// the top byte of an occupant's hash) in an array of its own, and each slot's key and value side by
// side in a second array, so that a look-up that passes the tag touches one more cache line, not
// two; no allocation per entry. The i-th probe of a hash looks at slot (hash + i + 2i^2) &
// (capacity - 1).
#ifndef BRONTILE_TRACE_PROCESSOR_UTIL_OPEN_HASH_MAP_H_
#define BRONTILE_TRACE_PROCESSOR_UTIL_OPEN_HASH_MAP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/mman.h>

#include "tracing/base/fatal.h"
#include "tracing/base/paged_memory.h"

namespace trace_processor {

// FNV-1a 64 of strings (their bytes), 64-bit integers (8 bytes, least significant first) and of a
// string followed by an integer as one continuous hash.
struct FnvHasher {
  uint64_t operator()(std::string_view text) const {
    return tracing::Fnv1a64(text.data(), text.size());
  }
  uint64_t operator()(const std::string& text) const { return (*this)(std::string_view(text)); }
  uint64_t operator()(uint64_t value) const { return HashInteger(value, tracing::kFnv1a64OffsetBasis); }
  uint64_t operator()(int64_t value) const { return (*this)(static_cast<uint64_t>(value)); }
  uint64_t operator()(const std::pair<std::string, uint64_t>& key) const {
    return HashInteger(key.second, tracing::Fnv1a64(key.first.data(), key.first.size()));
  }
  static uint64_t HashInteger(uint64_t value, uint64_t hash) {
    // Unrolled: a look-up is mostly waiting on memory, and the fewer instructions each one takes,
    // the more of them the processor keeps in flight.
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      hash ^= value & 0xff;
      hash *= tracing::kFnv1a64Prime;
      value >>= 8;
    }
    return hash;
  }
};

// A 32-bit id that is its own hash.
struct IdentityHasher {
  uint64_t operator()(uint32_t value) const { return value; }
};

// A pair of a 32-bit and a 64-bit value: the one xor the other.
struct XorPairHasher {
  uint64_t operator()(const std::pair<uint32_t, uint64_t>& key) const { return key.first ^ key.second; }
};

template <typename Key, typename Value, typename Hasher = FnvHasher>
class OpenHashMap {
 public:
  static constexpr uint8_t kFree = 0;
  static constexpr uint8_t kTombstone = 1;
  static constexpr uint64_t kMinCapacity = 1024;
  static constexpr uint64_t kFastGrowthLimitBytes = 1u << 20;

  explicit OpenHashMap(uint32_t load_limit_percent = 75) : load_limit_percent_(load_limit_percent) {}
  OpenHashMap(const OpenHashMap&) = delete;
  OpenHashMap& operator=(const OpenHashMap&) = delete;
  OpenHashMap(OpenHashMap&& other) noexcept { *this = std::move(other); }
  OpenHashMap& operator=(OpenHashMap&& other) noexcept {
    if (this != &other) {
      Destroy();
      capacity_ = std::exchange(other.capacity_, 0);
      size_ = std::exchange(other.size_, 0);
      max_probe_length_ = std::exchange(other.max_probe_length_, 0);
      load_limit_ = std::exchange(other.load_limit_, 0);
      load_limit_percent_ = other.load_limit_percent_;
      tags_ = std::exchange(other.tags_, nullptr);
      slots_ = std::exchange(other.slots_, nullptr);
    }
    return *this;
  }
  ~OpenHashMap() { Destroy(); }

  static uint8_t TagOf(uint64_t hash) {
    const auto top = static_cast<uint8_t>(hash >> 56);
    return top < 2 ? static_cast<uint8_t>(top + 2) : top;
  }

  // {the value in the map, true when the key was new}. Key and value are moved in only when new.
  template <typename K, typename V>
  std::pair<Value*, bool> Insert(K&& key, V&& value) {
    const uint64_t hash = Hasher()(key);
    const uint8_t tag = TagOf(hash);
    for (;;) {
      if (capacity_ == 0) {
        Rebuild(/*grow=*/true);
        continue;
      }
      const uint64_t mask = capacity_ - 1;
      uint64_t target = capacity_;
      uint64_t tombstone = capacity_;
      uint64_t probes = 0;
      for (uint64_t i = 0; i < capacity_; ++i) {
        const uint64_t slot = (hash + i + 2 * i * i) & mask;
        const uint8_t slot_tag = tags_[slot];
        if (slot_tag == kTombstone) {
          tombstone = slot;
          continue;
        }
        if (slot_tag == kFree) {
          target = slot;
          probes = i + 1;
          break;
        }
        if (slot_tag == tag && slots_[slot].key == key)
          return {&slots_[slot].value, false};
      }
      if (tombstone != capacity_) {
        target = tombstone;
        if (probes == 0)
          probes = capacity_;
      }
      if (size_ >= load_limit_) {
        Rebuild(/*grow=*/true);
        continue;
      }
      TRACING_CHECK(target != capacity_) << "no free slot in a map of " << capacity_ << " slots";
      Slot* entry = new (&slots_[target]) Slot{Key(std::forward<K>(key)), Value(std::forward<V>(value))};
      tags_[target] = tag;
      max_probe_length_ = std::max(max_probe_length_, probes);
      ++size_;
      return {&entry->value, true};
    }
  }

  // The slot of `key`, when present.
  template <typename K>
  std::optional<uint64_t> FindSlot(const K& key) const {
    if (capacity_ == 0)
      return std::nullopt;
    const uint64_t hash = Hasher()(key);
    const uint8_t tag = TagOf(hash);
    const uint64_t mask = capacity_ - 1;
    // Most look-ups end at the first slot: fetch its entry while its tag is read, rather than after.
    __builtin_prefetch(&slots_[hash & mask]);
    for (uint64_t i = 0; i < max_probe_length_; ++i) {
      const uint64_t slot = (hash + i + 2 * i * i) & mask;
      const uint8_t slot_tag = tags_[slot];
      if (slot_tag == kFree)
        return std::nullopt;
      if (slot_tag == tag && slots_[slot].key == key)
        return slot;
    }
    return std::nullopt;
  }
  template <typename K>
  Value* Find(const K& key) {
    std::optional<uint64_t> slot = FindSlot(key);
    return slot ? &slots_[*slot].value : nullptr;
  }
  template <typename K>
  const Value* Find(const K& key) const {
    std::optional<uint64_t> slot = FindSlot(key);
    return slot ? &slots_[*slot].value : nullptr;
  }

  void EraseSlot(uint64_t slot) {
    TRACING_CHECK(slot < capacity_ && tags_[slot] >= 2) << "erasing slot " << slot << ", which holds nothing";
    tags_[slot] = kTombstone;
    DestroySlot(slots_[slot]);
    --size_;
  }
  template <typename K>
  bool Erase(const K& key) {
    std::optional<uint64_t> slot = FindSlot(key);
    if (slot)
      EraseSlot(*slot);
    return slot.has_value();
  }

  void Clear() {
    for (uint64_t slot = 0; slot < capacity_; ++slot) {
      if (tags_[slot] >= 2)
        EraseSlot(slot);
    }
    Rebuild(/*grow=*/false);
  }

  // Re-inserts every entry into fresh arrays of the grown (or the same) capacity.
  void Rebuild(bool grow) {
    const uint64_t new_capacity = grow ? GrownCapacity() : capacity_;
    TRACING_CHECK(new_capacity >= capacity_) << "a map cannot shrink";
    uint8_t* old_tags = tags_;
    Slot* old_slots = slots_;
    const uint64_t old_capacity = capacity_;
    Allocate(new_capacity);
    for (uint64_t slot = 0; slot < old_capacity; ++slot) {
      if (old_tags[slot] < 2)
        continue;
      Insert(std::move(old_slots[slot].key), std::move(old_slots[slot].value));
      DestroySlot(old_slots[slot]);
    }
    Free(old_tags, old_slots, old_capacity);
  }

  uint64_t GrownCapacity() const {
    const uint64_t entry = sizeof(Key) + sizeof(Value);
    uint64_t capacity = capacity_ * entry < kFastGrowthLimitBytes ? capacity_ << 3 : capacity_ << 1;
    return std::max(capacity, kMinCapacity);
  }

  template <typename F>
  void ForEach(F f) const {
    for (uint64_t slot = 0; slot < capacity_; ++slot) {
      if (tags_[slot] >= 2)
        f(slots_[slot].key, slots_[slot].value);
    }
  }

  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  uint64_t max_probe_length() const { return max_probe_length_; }
  uint64_t load_limit() const { return load_limit_; }
  uint8_t tag_at(uint64_t slot) const { return tags_[slot]; }
  const Key& key_at(uint64_t slot) const { return slots_[slot].key; }
  Value& value_at(uint64_t slot) { return slots_[slot].value; }

 private:
  // The slot array is raw storage: a slot is constructed when taken and destroyed when erased.
  struct Slot {
    Key key;
    Value value;
  };
  static void DestroySlot(Slot& slot) { slot.~Slot(); }

  void Allocate(uint64_t capacity) {
    capacity_ = capacity;
    size_ = 0;
    max_probe_length_ = 0;
    load_limit_ = capacity * load_limit_percent_ / 100;
    tags_ = static_cast<uint8_t*>(AllocateStorage(capacity, 1));
    std::memset(tags_, kFree, capacity);
    slots_ = static_cast<Slot*>(AllocateStorage(capacity * sizeof(Slot), alignof(Slot)));
  }
  static void Free(uint8_t* tags, Slot* slots, uint64_t capacity) {
    if (tags)
      FreeStorage(tags, capacity, 1);
    if (slots)
      FreeStorage(slots, capacity * sizeof(Slot), alignof(Slot));
  }

  // Arrays of 2 MiB or more start on a 2 MiB boundary and ask for huge pages: a look-up in a large
  // map lands on a random page, and with 4 KiB pages nearly every one of them misses the TLB.
  static constexpr size_t kHugePageSize = size_t{2} << 20;
  static size_t StorageAlignment(size_t bytes, size_t alignment) {
    return bytes >= kHugePageSize ? kHugePageSize : alignment;
  }
  static void* AllocateStorage(size_t bytes, size_t alignment) {
    alignment = StorageAlignment(bytes, alignment);
    void* storage = ::operator new(bytes, std::align_val_t(alignment));
    if (alignment == kHugePageSize)
      madvise(storage, bytes, MADV_HUGEPAGE);  // advice only: without huge pages it still works
    return storage;
  }
  static void FreeStorage(void* storage, size_t bytes, size_t alignment) {
    ::operator delete(storage, std::align_val_t(StorageAlignment(bytes, alignment)));
  }
  void Destroy() {
    for (uint64_t slot = 0; slot < capacity_; ++slot) {
      if (tags_[slot] >= 2)
        DestroySlot(slots_[slot]);
    }
    Free(tags_, slots_, capacity_);
    tags_ = nullptr;
    slots_ = nullptr;
    capacity_ = size_ = 0;
  }

  uint64_t capacity_ = 0;
  uint64_t size_ = 0;
  uint64_t max_probe_length_ = 0;
  uint64_t load_limit_ = 0;
  uint64_t load_limit_percent_ = 75;
  uint8_t* tags_ = nullptr;
  Slot* slots_ = nullptr;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_UTIL_OPEN_HASH_MAP_H_
