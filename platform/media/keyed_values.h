// Values kept by key in the order their keys were first set: the plain records behind property and
// attribute stores.
#ifndef BRONTILE_PLATFORM_MEDIA_KEYED_VALUES_H_
#define BRONTILE_PLATFORM_MEDIA_KEYED_VALUES_H_

#include <utility>
#include <vector>

namespace platform {

template <typename Key, typename Value>
void SetKeyedValue(std::vector<std::pair<Key, Value>>& values, const Key& key, Value value) {
  for (auto& [stored, existing] : values) {
    if (stored == key) {
      existing = std::move(value);
      return;
    }
  }
  values.emplace_back(key, std::move(value));
}

template <typename Key, typename Value>
const Value* FindKeyedValue(const std::vector<std::pair<Key, Value>>& values, const Key& key) {
  for (const auto& [stored, value] : values)
    if (stored == key) return &value;
  return nullptr;
}

}  // namespace platform

#endif  // BRONTILE_PLATFORM_MEDIA_KEYED_VALUES_H_
