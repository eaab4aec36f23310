// Runs byte-coded operations on the compiler's hash map and on std::unordered_map side by side.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "shader_compiler/core/hash_map.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Keys collide a lot: few distinct values, hashed to themselves.
template <size_t N>
void Run(const uint8_t* data, size_t size) {
  shc::HashMap<uint32_t, uint32_t, N> map;
  std::unordered_map<uint32_t, uint32_t> model;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint32_t key = data[i + 1] % 64;
    const uint32_t value = static_cast<uint32_t>(i);
    switch (data[i] % 5) {
      case 0: {
        const auto result = map.Add(key, value);
        const bool added = model.emplace(key, value).second;
        Require(result.value && *result.value == model[key]);
        Require((result.action == shc::HashMapAction::kAdded) == added);
        break;
      }
      case 1:
        Require(*map.Replace(key, value).value == value);
        model[key] = value;
        break;
      case 2: {
        const auto ref = map.GetOrAdd(key);
        Require(ref.value && *ref.value == model[key] && ref.generation == map.Generation());
        break;
      }
      case 3:
        map.Clear();
        model.clear();
        Require(map.SlotCount() == N);
        break;
      case 4:
        map.Rehash(data[i + 1]);
        break;
    }
    Require(map.Count() == model.size());
    for (uint32_t k = 0; k < 64; ++k) {
      const uint32_t* found = map.Find(k);
      const auto it = model.find(k);
      Require((found != nullptr) == (it != model.end()));
      if (found) Require(*found == it->second);
    }
    // Every entry sits at its home slot plus its distance, and no resident after an empty slot
    // or a closer resident hides its key from Find.
    size_t engaged = 0;
    for (size_t s = 0; s < map.SlotCount(); ++s) {
      const auto& slot = map.SlotAt(s);
      if (!slot.engaged()) continue;
      ++engaged;
      Require((slot.hash() + slot.distance()) % map.SlotCount() == s);
    }
    Require(engaged == map.Count());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run<0>(data, size);
  Run<6>(data, size);
  Run<12>(data, size);
  return 0;
}
