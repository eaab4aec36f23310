// The trace processor's open-addressing hash map: one tag byte per slot (0 free, 1 erased, 2-255
// the top byte of an occupant's hash), keys and values in parallel arrays beside the tags, no
// allocation per entry. The i-th probe of a hash looks at slot (hash + i + 2i^2) & (capacity - 1).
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
  [[gnu::always_inline]] uint64_t operator()(std::string_view text) const {
    return tracing::Fnv1a64(text.data(), text.size());
  }
  uint64_t operator()(const std::string& text) const { return (*this)(std::string_view(text)); }
  [[gnu::always_inline]] uint64_t operator()(const uint64_t& value) const {
    return HashInteger(value, tracing::kFnv1a64OffsetBasis);
  }
  [[gnu::always_inline]] uint64_t operator()(const int64_t& value) const {
    return HashInteger(reinterpret_cast<const uint64_t&>(value), tracing::kFnv1a64OffsetBasis);
  }
  uint64_t operator()(const std::pair<std::string, uint64_t>& key) const {
    return HashInteger(key.second, tracing::Fnv1a64(key.first.data(), key.first.size()));
  }
  // The eight steps depend on each other, one xor and one multiply each. On x86-64 each byte is
  // xor-ed into the hash straight from the key's memory: the byte loads do not wait on the hash,
  // so the chain is the sixteen instructions of the steps and nothing else, with no shifts and
  // copies of the value beside it.
  [[gnu::always_inline]] static uint64_t HashInteger(const uint64_t& value, uint64_t hash) {
#if defined(__x86_64__) && defined(__GNUC__)
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    asm("xorb %[b0], %b[hash]\n\timulq %[prime], %[hash]\n\t"
        "xorb %[b1], %b[hash]\n\timulq %[prime], %[hash]\n\t"
        "xorb %[b2], %b[hash]\n\timulq %[prime], %[hash]\n\t"
        "xorb %[b3], %b[hash]\n\timulq %[prime], %[hash]\n\t"
        "xorb %[b4], %b[hash]\n\timulq %[prime], %[hash]\n\t"
        "xorb %[b5], %b[hash]\n\timulq %[prime], %[hash]\n\t"
        "xorb %[b6], %b[hash]\n\timulq %[prime], %[hash]\n\t"
        "xorb %[b7], %b[hash]\n\timulq %[prime], %[hash]"
        : [hash] "+r"(hash)
        : [prime] "r"(tracing::kFnv1a64Prime), [b0] "m"(bytes[0]), [b1] "m"(bytes[1]), [b2] "m"(bytes[2]),
          [b3] "m"(bytes[3]), [b4] "m"(bytes[4]), [b5] "m"(bytes[5]), [b6] "m"(bytes[6]), [b7] "m"(bytes[7])
        : "cc");
#else
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      hash ^= (value >> (8 * i)) & 0xff;
      hash *= tracing::kFnv1a64Prime;
    }
#endif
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
      mask_ = std::exchange(other.mask_, 0);
      size_ = std::exchange(other.size_, 0);
      max_probe_length_ = std::exchange(other.max_probe_length_, 0);
      load_limit_ = std::exchange(other.load_limit_, 0);
      load_limit_percent_ = other.load_limit_percent_;
      tags_ = std::exchange(other.tags_, NoTags());
      keys_ = std::exchange(other.keys_, nullptr);
      values_ = std::exchange(other.values_, nullptr);
    }
    return *this;
  }
  ~OpenHashMap() { Destroy(); }

  static uint8_t TagOf(uint64_t hash) { return kTagOfTopByte[hash >> 56]; }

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
      uint64_t target = capacity_;
      uint64_t tombstone = capacity_;
      uint64_t probes = 0;
      // slot is (hash + i + 2i^2) & mask: consecutive offsets differ by 4i + 3.
      uint64_t slot = hash & mask_;
      for (uint64_t i = 0; i < capacity_; slot = (slot + 4 * i + 3) & mask_, ++i) {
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
        if (slot_tag == tag && keys_[slot] == key)
          return {&values_[slot], false};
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
      new (&keys_[target]) Key(std::forward<K>(key));
      Value* entry = new (&values_[target]) Value(std::forward<V>(value));
      tags_[target] = tag;
      max_probe_length_ = std::max(max_probe_length_, probes);
      ++size_;
      return {entry, true};
    }
  }

  // The slot of `key`, when present.
  template <typename K>
  [[gnu::always_inline]] std::optional<uint64_t> FindSlot(const K& key) const {
    // Most look-ups end at the first probe, so it is taken apart from the rest. It needs no test of
    // the probe length: a map that has never held an entry since its arrays were made (the only
    // one with a maximum probe length of 0) has every tag free, and an empty map's mask 0 and
    // single free tag send every look-up there.
    const Key* const keys = keys_;
    const uint64_t hash = Hasher()(key);
    const uint8_t tag = TagOf(hash);
    const uint64_t slot = hash & mask_;
    const uint8_t slot_tag = tags_[slot];
    if (slot_tag == tag) [[likely]] {
      if (keys[slot] == key) [[likely]]
        return slot;
    } else if (slot_tag == kFree) {
      return std::nullopt;
    }
    return FindSlotAfterFirstProbe(key, hash, tag);
  }
  template <typename K>
  [[gnu::always_inline]] Value* Find(const K& key) {
    return const_cast<Value*>(std::as_const(*this).Find(key));
  }
  template <typename K>
  [[gnu::always_inline]] const Value* Find(const K& key) const {
    const Value* const values = values_;
    std::optional<uint64_t> slot = FindSlot(key);
    if (!slot)
      return nullptr;
    const Value* value = &values[*slot];
    // Tells the compiler what it cannot see, so that a caller's test of the result folds away.
    if (value == nullptr)
      __builtin_unreachable();
    return value;
  }

  void EraseSlot(uint64_t slot) {
    TRACING_CHECK(slot < capacity_ && tags_[slot] >= 2) << "erasing slot " << slot << ", which holds nothing";
    tags_[slot] = kTombstone;
    DestroySlot(slot);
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
    // A map without arrays stays without them: arrays of no slots would have a mask of all ones.
    if (new_capacity == 0)
      return;
    uint8_t* old_tags = tags_;
    Key* old_keys = keys_;
    Value* old_values = values_;
    const uint64_t old_capacity = capacity_;
    Allocate(new_capacity);
    for (uint64_t slot = 0; slot < old_capacity; ++slot) {
      if (old_tags[slot] < 2)
        continue;
      Insert(std::move(old_keys[slot]), std::move(old_values[slot]));
      old_keys[slot].~Key();
      old_values[slot].~Value();
    }
    Free(old_tags, old_keys, old_values, old_capacity);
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
        f(keys_[slot], values_[slot]);
    }
  }

  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  uint64_t max_probe_length() const { return max_probe_length_; }
  uint64_t load_limit() const { return load_limit_; }
  uint8_t tag_at(uint64_t slot) const { return tags_[slot]; }
  const Key& key_at(uint64_t slot) const { return keys_[slot]; }
  Value& value_at(uint64_t slot) { return values_[slot]; }

 private:
  // The tag of a hash is its top byte, with 0 and 1 (free and erased) moved to 2 and 3.
  static constexpr struct TagTable {
    uint8_t tags[256];
    constexpr TagTable() : tags() {
      for (int top = 0; top < 256; ++top)
        tags[top] = static_cast<uint8_t>(top < 2 ? top + 2 : top);
    }
    constexpr uint8_t operator[](uint64_t top) const { return tags[top]; }
  } kTagOfTopByte{};

  // The tags of a map without arrays: one free slot, never written (every write is to a slot below
  // the capacity, and such a map has none).
  static uint8_t* NoTags() {
    static uint8_t no_tags[1] = {kFree};
    return no_tags;
  }

  // Probes 1 up to the maximum probe length; tombstones are passed over, a free slot ends it.
  template <typename K>
  [[gnu::always_inline]] std::optional<uint64_t> FindSlotAfterFirstProbe(const K& key, uint64_t hash,
                                                                          uint8_t tag) const {
    uint64_t slot = hash & mask_;
    for (uint64_t i = 1; i < max_probe_length_; ++i) {
      slot = (slot + 4 * i - 1) & mask_;  // from offset (i - 1) + 2(i - 1)^2 to i + 2i^2
      const uint8_t slot_tag = tags_[slot];
      if (slot_tag == kFree)
        return std::nullopt;
      if (slot_tag == tag && keys_[slot] == key)
        return slot;
    }
    return std::nullopt;
  }

  // The key and value arrays are raw storage: a slot's pair is constructed when taken and destroyed
  // when erased.
  void DestroySlot(uint64_t slot) {
    keys_[slot].~Key();
    values_[slot].~Value();
  }

  void Allocate(uint64_t capacity) {
    capacity_ = capacity;
    mask_ = capacity - 1;
    size_ = 0;
    max_probe_length_ = 0;
    load_limit_ = capacity * load_limit_percent_ / 100;
    tags_ = static_cast<uint8_t*>(AllocateStorage(capacity, 1));
    std::memset(tags_, kFree, capacity);
    keys_ = static_cast<Key*>(AllocateStorage(capacity * sizeof(Key), alignof(Key)));
    values_ = static_cast<Value*>(AllocateStorage(capacity * sizeof(Value), alignof(Value)));
  }
  static void Free(uint8_t* tags, Key* keys, Value* values, uint64_t capacity) {
    if (capacity == 0)
      return;
    FreeStorage(tags, capacity, 1);
    FreeStorage(keys, capacity * sizeof(Key), alignof(Key));
    FreeStorage(values, capacity * sizeof(Value), alignof(Value));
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
        DestroySlot(slot);
    }
    Free(tags_, keys_, values_, capacity_);
    tags_ = NoTags();
    keys_ = nullptr;
    values_ = nullptr;
    capacity_ = mask_ = size_ = 0;
  }

  uint64_t capacity_ = 0;
  uint64_t mask_ = 0;  // capacity - 1, or 0 without arrays
  uint64_t size_ = 0;
  uint64_t max_probe_length_ = 0;
  uint64_t load_limit_ = 0;
  uint64_t load_limit_percent_ = 75;
  uint8_t* tags_ = NoTags();
  Key* keys_ = nullptr;
  Value* values_ = nullptr;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_UTIL_OPEN_HASH_MAP_H_
