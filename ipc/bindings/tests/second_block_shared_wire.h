// Small builders of payloads for the binding tests (and their child processes: no test framework
// here): a request with its params struct, plain values at an offset, pointer fields followed,
// structs linked from pointer fields, byte arrays and 16-bit texts.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_SHARED_WIRE_H_
#define BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_SHARED_WIRE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings::shared_test {

inline Message Request(uint32_t id, uint32_t size, uint32_t flags = 0) {
  Message m(id, flags);
  const uint32_t at = m.Allocate(size);
  InitStructHeader(m.data() + at, size);
  return m;
}

template <typename T>
void Put(Message* m, uint64_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}
template <typename T>
void Put(Message& m, uint64_t at, T value) {
  Put(&m, at, value);
}
template <typename T>
T Get(const Message& m, uint64_t at) {
  T v;
  std::memcpy(&v, m.data() + at, sizeof(T));
  return v;
}
// The target of the pointer field at `field`, 0 for null.
inline uint64_t Deref(const Message& m, uint64_t field) {
  const uint64_t offset = Get<uint64_t>(m, field);
  return offset == 0 ? 0 : field + offset;
}

// A new zeroed struct of `size` bytes, header {size, 0}, linked from the pointer field at `field`.
inline uint32_t Linked(Message* m, uint64_t field, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  InitStructHeader(m->data() + at, size);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at});
  return at;
}

inline uint32_t LinkBytes(Message* m, uint64_t field, std::string_view bytes) {
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  const uint32_t array = m->Allocate((8 + n + 7) / 8 * 8);
  Put<uint32_t>(m, array, 8 + n);
  Put<uint32_t>(m, array + 4, n);
  if (n) std::memcpy(m->data() + array + 8, bytes.data(), n);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, array});
  return array;
}

// A text16 struct {16, 0; +8 units} linked from `field`.
inline uint32_t LinkText16(Message* m, uint64_t field, std::u16string_view text) {
  const uint32_t at = Linked(m, field, 16);
  const uint32_t n = static_cast<uint32_t>(text.size());
  const uint32_t array = m->Allocate((8 + 2 * n + 7) / 8 * 8);
  Put<uint32_t>(m, array, 8 + 2 * n);
  Put<uint32_t>(m, array + 4, n);
  if (n) std::memcpy(m->data() + array + 8, text.data(), 2 * n);
  LinkPointer(m, at + 8, PayloadFragment{m, array});
  return at;
}

}  // namespace ipc::bindings::shared_test

#endif  // BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_SHARED_WIRE_H_
