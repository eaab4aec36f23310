// The writing and reading steps the frame records share: structs with their header, pointer
// links, arrays of pointers written one element per native element, and struct fields read with
// their bounds checked. Only for the frame records' own sources.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_WIRE_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_WIRE_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/logging.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/frame_records.h"

namespace ipc::bindings::frame_wire {

template <typename T>
inline void Put(Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

inline uint32_t Reserve(Message* m, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  Put<uint32_t>(m, at, size);
  return at;
}

// LinkPointer's rule, inline: every pointer of a frame comes through here.
inline void LinkOffset(Message* m, uint32_t field, int64_t offset) {
  const uint64_t value = offset < 0 ? 0 : uint64_t(offset) - field;
  std::memcpy(m->data() + field, &value, 8);
}

inline void CheckCount(size_t count) {
  CHECK(count <= kMaxFrameArrayCount) << "frame array of " << count << " elements";
}

// An array of pointers, one element written per native element.
template <typename Items, typename Writer>
int64_t WritePointerArray(Message* m, const Items& items, Writer write) {
  CheckCount(items.size());
  const uint32_t n = static_cast<uint32_t>(items.size());
  const uint32_t at = m->Allocate(8 + 8 * n);
  Put<uint32_t>(m, at, 8 + 8 * n);
  Put<uint32_t>(m, at + 4, n);
  for (uint32_t i = 0; i < n; ++i) {
    PayloadFragment element{m};
    write(items[i], &element);
    LinkOffset(m, at + 8 + 8 * i, element.offset);
  }
  return at;
}

// The struct a pointer field names: `*at` 0 for null. False when the field or the struct lies
// outside the message or is shorter than `size`.
[[gnu::always_inline]] inline bool Field(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  if (!r.Target(field, at)) return false;
  return *at == 0 || r.Struct(*at, size);
}
// The same for a struct that must be present.
[[gnu::always_inline]] inline bool Required(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  return Field(r, field, size, at) && *at != 0;
}

}  // namespace ipc::bindings::frame_wire

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_WIRE_H_
