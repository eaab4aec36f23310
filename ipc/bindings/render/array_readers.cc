#include "ipc/bindings/render/array_readers.h"

#include <algorithm>

#include "ipc/bindings/runtime/response_records.h"

namespace ipc::bindings::render {

bool ReadKindArrayAt(const PayloadReader& r, uint64_t array, uint32_t limit, std::vector<int32_t>* out) {
  uint32_t count = 0;
  if (!r.Array(array, 4, &count)) return false;
  if (out->size() != count) std::vector<int32_t>(count).swap(*out);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t value = r.Get<uint32_t>(array + 8 + uint64_t{i} * 4);
    (*out)[i] = value < limit ? static_cast<int32_t>(value) : 0;
  }
  return true;
}

bool ReadNestedIntArrays(const PayloadReader& r, uint64_t array, std::vector<std::vector<int32_t>>* out) {
  uint32_t count = 0;
  if (!r.Array(array, 8, &count)) return false;
  if (out->size() != count) std::vector<std::vector<int32_t>>(count).swap(*out);
  for (uint32_t i = 0; i < count; ++i) {
    if (!Read32BitArrayToVector2(r, array + 8 + uint64_t{i} * 8, &(*out)[i])) return false;
  }
  return true;
}

bool ReadNumberPairArray(const PayloadReader& r, uint64_t array, std::vector<std::pair<int32_t, int32_t>>* out) {
  uint32_t count = 0;
  if (!r.Array(array, 8, &count)) return false;
  if (out->size() != count) std::vector<std::pair<int32_t, int32_t>>(count).swap(*out);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    if (element == 0) continue;
    if (!r.Struct(element, 16)) return false;
    (*out)[i] = {r.Get<int32_t>(element + 8), r.Get<int32_t>(element + 12)};
  }
  return true;
}

bool ReadIntToStringMap(const PayloadReader& r, uint64_t map, IntToStringMap* out) {
  uint64_t keys_at = 0, values_at = 0;
  if (!r.Struct(map, 24) || !r.Target(map + 8, &keys_at) || keys_at == 0 ||
      !r.Target(map + 16, &values_at) || values_at == 0) {
    return false;
  }
  std::vector<int32_t> keys;
  if (!DeserializeInt32Array(r, keys_at, &keys)) return false;
  uint32_t count = 0;
  if (!r.Array(values_at, 8, &count) || count != keys.size()) return false;
  std::vector<std::string> values(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!r.String(values_at + 8 + uint64_t{i} * 8, &values[i])) return false;
  }
  FillSortedKeepingFirst(out, keys, values);
  return true;
}

}  // namespace ipc::bindings::render
