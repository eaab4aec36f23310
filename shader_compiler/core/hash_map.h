#ifndef SHADER_COMPILER_CORE_HASH_MAP_H_
#define SHADER_COMPILER_CORE_HASH_MAP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "shader_compiler/core/hash.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/core/internal_error.h"

namespace shc {

inline constexpr char kHashMapChangedWhileIterating[] =
    "a hash map was changed while it was being iterated over; an iterator made before the change was reused.";
inline constexpr char kHashMapLookupProbedEverySlot[] =
    "a hash map lookup probed every slot without finding key or gap.";
inline constexpr char kHashMapInsertProbedEverySlot[] =
    "a hash map insertion probed every slot without finding room";
static_assert(sizeof(kHashMapChangedWhileIterating) - 1 == 103);
static_assert(sizeof(kHashMapLookupProbedEverySlot) - 1 == 63);
static_assert(sizeof(kHashMapInsertProbedEverySlot) - 1 == 59);

enum class HashMapAction : uint8_t {
  kAdded = 0,
  kReplaced = 1,
  kKeptExisting = 2,
  // The names the clone context's callers use.
  kOverwritten = kReplaced,
  kRetained = kKeptExisting,
};

// Open-addressing hash map with linear probing and Robin-Hood displacement. The first N slots live
// inline; growth makes room for 3c + 3 slots (c entries before the insertion), so slot counts are
// not powers of two and the home slot is hash modulo the slot count. `generation` rises with every
// insertion, replacement, clear and rehash: a holder of a value pointer compares it before reuse,
// and iterators made before a change report the change at their next step.
template <typename K, typename V, size_t N = 0, typename Hash = Hasher<K>, typename Equal = std::equal_to<>>
class HashMap {
 public:
  struct Entry {
    K key;
    V value;
  };

  struct AddResult {
    HashMapAction action;
    V* value;  // null only after the internal error of a full probe
  };

  // The result of GetOrAdd.
  struct EntryRef {
    HashMap* map;
    K key;
    V* value;
    uint64_t generation;
  };

  class Slot {
   public:
    Slot() {}
    Slot(const Slot& other) : hash_(other.hash_), distance_(other.distance_), engaged_(other.engaged_) {
      if (engaged_) new (&entry_) Entry(other.entry_);
    }
    Slot(Slot&& other) noexcept : hash_(other.hash_), distance_(other.distance_), engaged_(other.engaged_) {
      if (engaged_) new (&entry_) Entry(std::move(other.entry_));
    }
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        Reset();
        engaged_ = other.engaged_;
        hash_ = other.hash_;
        distance_ = other.distance_;
        if (engaged_) new (&entry_) Entry(std::move(other.entry_));
      }
      return *this;
    }
    Slot& operator=(const Slot&) = delete;
    ~Slot() { Reset(); }

    bool engaged() const { return engaged_; }
    uint64_t hash() const { return hash_; }
    uint64_t distance() const { return distance_; }
    Entry& entry() { return entry_; }
    const Entry& entry() const { return entry_; }

   private:
    friend class HashMap;
    template <typename... Args>
    void Engage(uint64_t hash, uint64_t distance, Args&&... args) {
      Reset();
      new (&entry_) Entry{std::forward<Args>(args)...};
      engaged_ = true;
      hash_ = hash;
      distance_ = static_cast<uint32_t>(distance);
    }
    void Reset() {
      if (engaged_) entry_.~Entry();
      engaged_ = false;
    }

    // Both slots engaged: they trade entries, hashes and distances.
    void SwapEngaged(Slot& other) {
      using std::swap;
      swap(entry_, other.entry_);
      swap(hash_, other.hash_);
      swap(distance_, other.distance_);
    }

    // The distance shares a word with the flag (a probe never runs as far as 2^32 slots), so a
    // slot is the entry plus 16 bytes.
    union {
      Entry entry_;
    };
    uint64_t hash_ = 0;
    uint32_t distance_ = 0;
    bool engaged_ = false;
  };

  template <bool kConst>
  class IteratorT {
   public:
    using MapType = std::conditional_t<kConst, const HashMap, HashMap>;
    using EntryType = std::conditional_t<kConst, const Entry, Entry>;

    EntryType& operator*() const {
      if (CheckGeneration() && index_ < map_->slots_.Length() && map_->slots_[index_].engaged()) {
        return map_->slots_[index_].entry();
      }
      // Only reachable after a reported change: never read through the old position.
      static thread_local Entry detached{};
      return detached;
    }
    EntryType* operator->() const { return &**this; }
    IteratorT& operator++() {
      if (!CheckGeneration()) return *this;
      index_ = map_->NextEngaged(index_ + 1);
      return *this;
    }
    bool operator==(const IteratorT& other) const {
      CheckGeneration();
      other.CheckGeneration();
      return map_ == other.map_ && index_ == other.index_;
    }

   private:
    friend class HashMap;
    IteratorT(MapType* map, size_t index) : map_(map), index_(index), generation_(map->generation_) {}

    // Reports a change of the map since the iterator was made; the iterator then stands at the end.
    bool CheckGeneration() const {
      if (generation_ == map_->generation_) return true;
      SHC_ICE() << kHashMapChangedWhileIterating;
      generation_ = map_->generation_;
      index_ = map_->slots_.Length();
      return false;
    }

    MapType* map_;
    mutable size_t index_;
    mutable uint64_t generation_;
  };
  using iterator = IteratorT<false>;
  using const_iterator = IteratorT<true>;

  HashMap() { slots_.Resize(N); }
  HashMap(const HashMap& other) : slots_(other.slots_), count_(other.count_) {}
  HashMap(HashMap&& other) noexcept : slots_(std::move(other.slots_)), count_(other.count_) {
    other.count_ = 0;
    other.slots_.Resize(N);
    ++other.generation_;
  }
  HashMap& operator=(const HashMap& other) {
    if (this != &other) {
      slots_ = other.slots_;
      count_ = other.count_;
      ++generation_;
    }
    return *this;
  }
  HashMap& operator=(HashMap&& other) noexcept {
    if (this != &other) {
      slots_ = std::move(other.slots_);
      count_ = other.count_;
      ++generation_;
      other.count_ = 0;
      other.slots_.Resize(N);
      ++other.generation_;
    }
    return *this;
  }
  ~HashMap() { Clear(); }

  uint64_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  uint64_t Generation() const { return generation_; }
  size_t SlotCount() const { return slots_.Length(); }
  const Slot& SlotAt(size_t i) const { return slots_[i]; }

  // Inserts when absent (kAdded); a present key keeps its value (kKeptExisting).
  template <typename KA, typename VA>
  AddResult Add(KA&& key, VA&& value) {
    GrowBeforeInsert();
    return Put<false>(std::forward<KA>(key), [&]() -> decltype(auto) { return std::forward<VA>(value); });
  }
  // Like Add, but a present key gets the new value (kReplaced).
  template <typename KA, typename VA>
  AddResult Replace(KA&& key, VA&& value) {
    GrowBeforeInsert();
    return Put<true>(std::forward<KA>(key), [&]() -> decltype(auto) { return std::forward<VA>(value); });
  }
  // The key's entry, added with a default-made value when absent.
  template <typename KA>
  EntryRef GetOrAdd(KA&& key) {
    GrowBeforeInsert();
    V fresh{};
    AddResult result = Put<false>(key, [&]() -> V&& { return std::move(fresh); });
    return EntryRef{this, K(key), result.value, generation_};
  }

  template <typename KA>
  V* Find(const KA& key) {
    return const_cast<V*>(std::as_const(*this).Find(key));
  }
  template <typename KA>
  const V* Find(const KA& key) const {
    const size_t n = slots_.Length();
    if (n == 0) return nullptr;  // a map without inline room before its first insertion
    const uint64_t h = Hash()(key);
    size_t p = Home(h);
    for (uint64_t d = 0;;) {
      const Slot& slot = slots_[p];
      if (!slot.engaged()) return nullptr;
      if (slot.hash() == h && Equal()(slot.entry().key, key)) return &slot.entry().value;
      if (slot.distance() < d) return nullptr;
      ++d;
      p = p + 1 == n ? 0 : p + 1;
      if (d >= n) {
        SHC_ICE() << kHashMapLookupProbedEverySlot;
        return nullptr;
      }
    }
  }
  template <typename KA>
  bool Contains(const KA& key) const {
    return Find(key) != nullptr;
  }

  // Removes the key's entry; false when absent. The entries after it that sit away from their home
  // slot shift back by one (backward-shift deletion), so probes never meet a hole inside a run.
  template <typename KA>
  bool Remove(const KA& key) {
    const size_t n = slots_.Length();
    if (n == 0 || count_ == 0) return false;
    const uint64_t h = Hash()(key);
    size_t p = Home(h);
    for (uint64_t d = 0;; ++d) {
      Slot& slot = slots_[p];
      if (!slot.engaged() || slot.distance() < d) return false;
      if (slot.hash() == h && Equal()(slot.entry().key, key)) break;
      p = p + 1 == n ? 0 : p + 1;
      if (d + 1 >= n) return false;
    }
    slots_[p].Reset();
    for (size_t q = p + 1 == n ? 0 : p + 1;; q = q + 1 == n ? 0 : q + 1) {
      Slot& next = slots_[q];
      if (!next.engaged() || next.distance() == 0) break;
      slots_[p] = std::move(next);
      slots_[p].distance_ -= 1;
      next.Reset();
      p = q;
    }
    --count_;
    ++generation_;
    return true;
  }

  // Makes room for `n` entries: the map gets max(N, 1.5 n) slots unless it has that many already.
  void Rehash(uint64_t n) {
    const size_t target = std::max<size_t>(N, n * 150 / 100);
    if (slots_.Length() >= target) return;
    // The old slot array serves as the list of saved entries, in slot order; re-adding them into
    // the fresh array hashes every key again.
    InlineVector<Slot, N> saved(std::move(slots_));
    slots_.Clear();
    slots_.Resize(N);
    count_ = 0;
    ++generation_;
    slots_.Resize(target);
    // Each entry is re-placed from its kept hash: keys are known to differ, so neither hashing
    // nor key comparison is needed; it counts as a re-addition all the same.
    for (Slot& slot : saved) {
      if (!slot.engaged()) continue;
      const size_t home = Home(slot.hash_);
      if (!slots_[home].engaged()) {
        // The walk would stop at once: the home slot takes the entry.
        slots_[home].Engage(slot.hash_, 0, std::move(slot.entry_));
      } else {
        Slot carried(std::move(slot));
        carried.distance_ = 0;
        CarryOn(carried, home);
      }
      ++count_;
      ++generation_;
    }
  }
  void Reserve(uint64_t n) { Rehash(n); }

  // Removes every entry and returns the map to its N empty slots; grown storage stays allocated.
  void Clear() { ResetToInline(); }

  iterator begin() { return iterator(this, NextEngaged(0)); }
  iterator end() { return iterator(this, slots_.Length()); }
  const_iterator begin() const { return const_iterator(this, NextEngaged(0)); }
  const_iterator end() const { return const_iterator(this, slots_.Length()); }

 private:
  // The home slot of a hash: the hash modulo the slot count.
  size_t Home(uint64_t hash) const { return static_cast<size_t>(hash % slots_.Length()); }

  void GrowBeforeInsert() {
    const uint64_t c = count_;
    if (slots_.Length() < (c * 150 + 150) / 100) Rehash(c * 2 + 2);
  }

  void ResetToInline() {
    for (Slot& slot : slots_) slot.Reset();
    slots_.Clear();
    slots_.Resize(N);
    count_ = 0;
    ++generation_;
  }

  size_t NextEngaged(size_t from) const {
    while (from < slots_.Length() && !slots_[from].engaged()) ++from;
    return from;
  }

  template <bool kReplace, typename KA, typename MakeValue>
  AddResult Put(KA&& key, MakeValue&& make_value) {
    const size_t n = slots_.Length();
    const uint64_t h = Hash()(key);
    size_t p = Home(h);
    for (uint64_t d = 0;;) {
      Slot& slot = slots_[p];
      if (!slot.engaged()) {
        slot.Engage(h, d, K(std::forward<KA>(key)), V(make_value()));
        ++count_;
        ++generation_;
        return {HashMapAction::kAdded, &slot.entry().value};
      }
      if (slot.hash() == h && Equal()(slot.entry().key, key)) {
        if constexpr (kReplace) {
          slot.entry().key = K(std::forward<KA>(key));
          slot.entry().value = V(make_value());
          ++generation_;
          return {HashMapAction::kReplaced, &slot.entry().value};
        } else {
          return {HashMapAction::kKeptExisting, &slot.entry().value};
        }
      }
      if (slot.distance() >= d) {
        ++d;
        p = p + 1 == n ? 0 : p + 1;
        if (d >= n) {
          SHC_ICE() << kHashMapInsertProbedEverySlot;
          return {HashMapAction::kAdded, nullptr};
        }
        continue;
      }
      // The resident sits closer to its home than the new entry would: take its place and carry
      // it on.
      Slot carried(std::move(slot));
      carried.distance_ += 1;
      slot.Engage(h, d, K(std::forward<KA>(key)), V(make_value()));
      ++count_;
      ++generation_;
      V* value = &slot.entry().value;
      CarryOn(carried, p + 1 == n ? 0 : p + 1);
      return {HashMapAction::kAdded, value};
    }
  }

  // The displacement walk: an empty slot takes the carried entry; a resident closer to its home
  // trades places with it.
  void CarryOn(Slot& carried, size_t q) {
    const size_t n = slots_.Length();
    for (size_t step = 0; step < n; ++step) {
      Slot& slot = slots_[q];
      if (!slot.engaged()) {
        slot = std::move(carried);
        return;
      }
      if (slot.distance() < carried.distance()) slot.SwapEngaged(carried);
      carried.distance_ += 1;
      q = q + 1 == n ? 0 : q + 1;
    }
    SHC_ICE() << kHashMapInsertProbedEverySlot;
  }

  InlineVector<Slot, N> slots_;
  uint64_t count_ = 0;
  uint64_t generation_ = 0;
};

// The same structure without values.
template <typename K, size_t N = 0, typename Hash = Hasher<K>, typename Equal = std::equal_to<>>
class HashSet {
 public:
  struct Empty {};
  using Map = HashMap<K, Empty, N, Hash, Equal>;

  template <typename KA>
  bool Add(KA&& key) {
    return map_.Add(std::forward<KA>(key), Empty{}).action == HashMapAction::kAdded;
  }
  template <typename KA>
  bool Contains(const KA& key) const {
    return map_.Contains(key);
  }
  template <typename KA>
  bool Remove(const KA& key) {
    return map_.Remove(key);
  }
  uint64_t Count() const { return map_.Count(); }
  bool IsEmpty() const { return map_.IsEmpty(); }
  uint64_t Generation() const { return map_.Generation(); }
  size_t SlotCount() const { return map_.SlotCount(); }
  void Clear() { map_.Clear(); }
  const Map& map() const { return map_; }

 private:
  Map map_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_HASH_MAP_H_
