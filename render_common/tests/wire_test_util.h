// Messages made by a record writer, and the pointer arithmetic tests need to edit them.
#ifndef BRONTILE_RENDER_COMMON_TESTS_WIRE_TEST_UTIL_H_
#define BRONTILE_RENDER_COMMON_TESTS_WIRE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace render_common::testing {

using ipc::bindings::kMessageHeaderSize;
using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

// A message whose payload is the struct `write` makes.
template <typename Write>
Message Written(Write write) {
  Message message(0, 0);
  PayloadFragment fragment{&message};
  write(&fragment);
  EXPECT_EQ(fragment.offset, kMessageHeaderSize);
  return message;
}

// Offset of what the pointer field at `field` points to; 0 for null.
inline uint64_t Target(const Message& m, uint64_t field) {
  uint64_t rel = 0;
  std::memcpy(&rel, m.data() + field, 8);
  return rel == 0 ? 0 : field + rel;
}

// The FNV-1a hash of a message's bytes, continued from `hash`: digests recorded from one writer
// compare the bytes of another.
inline uint64_t Fnv1a(const Message& m, uint64_t hash) {
  for (uint32_t i = 0; i < m.size(); ++i) hash = (hash ^ m.data()[i]) * 0x100000001b3ull;
  return hash;
}

inline void Null(Message* m, uint64_t field) { std::memset(m->data() + field, 0, 8); }

template <typename T>
void Put(Message* m, uint64_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// The payload struct's field at `offset`.
inline uint64_t Field(uint64_t offset) { return kMessageHeaderSize + offset; }

}  // namespace render_common::testing

#endif  // BRONTILE_RENDER_COMMON_TESTS_WIRE_TEST_UTIL_H_
