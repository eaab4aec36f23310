// An open-addressing map from u32 keys to small trivially copyable values. The key is its own hash;
// slot i of a probe is (key + i + 2i^2) mod capacity, which visits every slot of a power-of-two
// table. Slots are tagged free, deleted or in use.
#ifndef BRONTILE_TRACING_HUB_FLAT_ID_MAP_H_
#define BRONTILE_TRACING_HUB_FLAT_ID_MAP_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "tracing/base/fatal.h"
#include "tracing/base/platform.h"

namespace tracing {

// Keeps keys, values and tags in three parallel arrays, with Insert, Find and Erase walking the
// same probe sequence. Insert records the longest walk it has needed; Find and Erase give up after
// that many steps or at the first free slot. An erased slot therefore gets its own tag, so that
// walks passing over it still reach later keys. Growth moves the entries to new arrays, so value
// pointers last only until the next growth or Reset.
template <typename V>
class FlatIdMap {
  static_assert(std::is_trivially_copyable_v<V>);

 public:
  static constexpr uint8_t kFree = 0, kDeleted = 1, kInUse = 2;
  static constexpr uint64_t kInitialCapacity = 64;

  explicit FlatIdMap(int load_limit_percent = 75) : load_limit_percent_(load_limit_percent) {}
  FlatIdMap(const FlatIdMap&) = delete;
  FlatIdMap& operator=(const FlatIdMap&) = delete;
  ~FlatIdMap() { FreeArrays(); }

  // {the stored value, true when it was inserted now}.
  std::pair<V*, bool> Insert(uint32_t key, const V& value) {
    for (;;) {
      if (capacity_ == 0) {
        Grow();
        continue;
      }
      uint64_t insertion = capacity_;
      uint64_t probes = 0;
      for (uint64_t i = 0; i < capacity_; ++i) {
        const uint64_t slot = Probe(key, i);
        if (tags_[slot] == kInUse && keys_[slot] == key)
          return {&values_[slot], false};
        if (tags_[slot] == kFree) {
          insertion = slot;
          probes = i + 1;
          break;
        }
      }
      // Checked only after the walk, so repeating a stored key never grows the map. At the default
      // limit 64 slots take 48 entries; the 49th new key doubles the table and the walk starts
      // over, because the slot just found belongs to the old arrays.
      if (size_ >= size_limit_) {
        Grow();
        continue;
      }
      TRACING_CHECK(insertion != capacity_) << "no free slot in a map of " << capacity_;
      keys_[insertion] = key;
      values_[insertion] = value;
      tags_[insertion] = kInUse;
      longest_probe_ = std::max(longest_probe_, probes);
      ++size_;
      return {&values_[insertion], true};
    }
  }
  V* Find(uint32_t key) {
    // Before the first insertion longest_probe_ is 0, so the null arrays are not touched.
    for (uint64_t i = 0; i < longest_probe_; ++i) {
      const uint64_t slot = Probe(key, i);
      if (tags_[slot] == kFree)
        return nullptr;
      if (tags_[slot] == kInUse && keys_[slot] == key)
        return &values_[slot];
    }
    return nullptr;
  }
  bool Erase(uint32_t key) {
    for (uint64_t i = 0; i < longest_probe_; ++i) {
      const uint64_t slot = Probe(key, i);
      if (tags_[slot] == kFree)
        return false;
      if (tags_[slot] == kInUse && keys_[slot] == key) {
        // longest_probe_ is left alone: it only has to be an upper bound.
        tags_[slot] = kDeleted;
        --size_;
        return true;
      }
    }
    return false;
  }
  // Empties the map into `capacity` (a power of two) slots.
  void Reset(uint64_t capacity) {
    TRACING_CHECK(capacity != 0 && (capacity & (capacity - 1)) == 0) << "map capacity " << capacity;
    FreeArrays();
    capacity_ = capacity;
    size_ = 0;
    longest_probe_ = 0;
    size_limit_ = std::min(capacity, capacity * static_cast<uint64_t>(load_limit_percent_) / 100);
    tags_ = static_cast<uint8_t*>(AllocateAligned(8, capacity));
    // Zero is kFree, so this frees every slot. Keys and values stay uninitialised and may be read
    // only under a kInUse tag.
    std::memset(tags_, 0, capacity);
    keys_ = static_cast<uint32_t*>(AllocateAligned(4, capacity * sizeof(uint32_t)));
    values_ = static_cast<V*>(AllocateAligned(8, capacity * sizeof(V)));
  }

  template <typename F>
  void ForEach(F f) const {
    for (uint64_t slot = 0; slot < capacity_; ++slot) {
      if (tags_[slot] == kInUse)
        f(keys_[slot], values_[slot]);
    }
  }

  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  uint64_t longest_probe() const { return longest_probe_; }
  // The mask equals the modulo only for a power of two. In 64 slots key 69 tries 5, 8, then 15; if
  // key 5 already holds slot 5, key 69 lands in slot 8 after two probes.
  uint64_t Probe(uint32_t key, uint64_t i) const { return (key + i + 2 * i * i) & (capacity_ - 1); }

 private:
  void Grow() {
    const uint64_t old_capacity = capacity_;
    uint8_t* tags = tags_;
    uint32_t* keys = keys_;
    V* values = values_;
    // Reset frees whatever the members point to, so the old arrays must be detached first to
    // survive until their entries are reinserted.
    tags_ = nullptr;
    keys_ = nullptr;
    values_ = nullptr;
    Reset(old_capacity ? old_capacity * 2 : kInitialCapacity);
    for (uint64_t slot = 0; slot < old_capacity; ++slot) {
      if (tags[slot] == kInUse)
        Insert(keys[slot], values[slot]);
    }
    if (tags) {
      FreeAligned(tags);
      FreeAligned(keys);
      FreeAligned(values);
    }
  }
  void FreeArrays() {
    if (tags_) {
      FreeAligned(tags_);
      FreeAligned(keys_);
      FreeAligned(values_);
    }
    tags_ = nullptr;
    keys_ = nullptr;
    values_ = nullptr;
  }

  uint64_t capacity_ = 0;
  uint64_t size_ = 0;
  uint64_t longest_probe_ = 0;
  uint64_t size_limit_ = 0;
  int load_limit_percent_;
  uint8_t* tags_ = nullptr;
  uint32_t* keys_ = nullptr;
  V* values_ = nullptr;
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_HUB_FLAT_ID_MAP_H_
