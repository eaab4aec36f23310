// The array fields of the rendering-engine payloads, one reader per element type, all of one
// shape: a vector whose size differs from the wire count is replaced by that many default
// elements (one of the right size is reused), then element i is filled from wire element i in
// order; the first element that fails ends the read (the elements already filled stay).
//
// Every reader takes the array's own offset (not a pointer field) and checks every bound
// itself. The enumeration arrays keep a value below their limit and read any other (negative
// ones too) as 0; their named instances are the limits the interfaces use.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_ARRAY_READERS_H_
#define BRONTILE_IPC_BINDINGS_RENDER_ARRAY_READERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings::render {

// The reader shape over pointer elements: `read(r, element at, T*)` fills one element; a null
// element pointer leaves a default element.
template <typename T, typename ReadElement>
bool ReadRecordArray(const PayloadReader& r, uint64_t array, std::vector<T>* out, ReadElement read) {
  uint32_t count = 0;
  if (!r.Array(array, 8, &count)) return false;
  if (out->size() != count) std::vector<T>(count).swap(*out);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    if (element == 0) {
      (*out)[i] = T{};
      continue;
    }
    if (!read(r, element, &(*out)[i])) return false;
  }
  return true;
}

// Owning elements: the element reader allocates and fills each record; a null element pointer
// leaves a null entry.
template <typename T, typename ReadElement>
bool ReadOwnedRecordArray(const PayloadReader& r, uint64_t array,
                          std::vector<std::unique_ptr<T>>* out, ReadElement read) {
  uint32_t count = 0;
  if (!r.Array(array, 8, &count)) return false;
  if (out->size() != count) std::vector<std::unique_ptr<T>>(count).swap(*out);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    if (element == 0) {
      (*out)[i].reset();
      continue;
    }
    auto record = std::make_unique<T>();
    if (!read(r, element, record.get())) return false;
    (*out)[i] = std::move(record);
  }
  return true;
}

// 32-bit enumerations with an extensible default: below `limit` kept, else 0.
bool ReadKindArrayAt(const PayloadReader& r, uint64_t array, uint32_t limit, std::vector<int32_t>* out);
inline bool ReadKindArray36(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out) {
  return ReadKindArrayAt(r, array, 36, out);
}
inline bool ReadKindArray64(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out) {
  return ReadKindArrayAt(r, array, 64, out);
}
inline bool ReadKindArray9(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out) {
  return ReadKindArrayAt(r, array, 9, out);
}
inline bool ReadKindArray23(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out) {
  return ReadKindArrayAt(r, array, 23, out);
}
inline bool ReadKindArray27(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out) {
  return ReadKindArrayAt(r, array, 27, out);
}

// An array of pointers to arrays of 32-bit values, each read into its vector; a null inner
// array empties its vector.
bool ReadNestedIntArrays(const PayloadReader& r, uint64_t array, std::vector<std::vector<int32_t>>* out);

// An array of pointers to {16, 0; +8 i32, +12 i32}; a null element keeps its pair. Never fails
// past the array's own bounds.
bool ReadNumberPairArray(const PayloadReader& r, uint64_t array, std::vector<std::pair<int32_t, int32_t>>* out);

// A 32-bit value read back through the legacy pickle reader of its type: the 4-byte payload of a
// pickled i32 given to `read`, which decides validity.
template <typename T, typename ReadPickled>
bool ReadPickledEnum(int32_t value, T* out, ReadPickled read);

// A map {24, 0; +8 array of i32 keys, +16 array of string pointers} into a vector sorted by key:
// both arrays must read and hold as many elements; the pairs go in in array order, a repeated key
// keeping its first value.
using IntToStringMap = std::vector<std::pair<int32_t, std::string>>;
bool ReadIntToStringMap(const PayloadReader& r, uint64_t map, IntToStringMap* out);

}  // namespace ipc::bindings::render

#include "base/pickle.h"

namespace ipc::bindings::render {

template <typename T, typename ReadPickled>
bool ReadPickledEnum(int32_t value, T* out, ReadPickled read) {
  base::Pickle pickle;
  pickle.WriteInt32(value);
  base::PickleIterator it(pickle);
  return read(&it, out);
}

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_ARRAY_READERS_H_
