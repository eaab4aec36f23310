// Small writing steps the hand-written records of the block share: a struct with its header, an array of
// element slots, plain values put at an offset, strings and byte arrays linked from a field.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_WIRE_WRITING_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_WIRE_WRITING_H_

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings::devices {

template <typename T>
void PutAt(Message* m, uint64_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// A struct of `size` bytes with the header {size, 0}, the rest zero.
inline uint32_t NewStruct(Message* m, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  PutAt<uint32_t>(m, at, size);
  PutAt<uint32_t>(m, at + 4, 0);
  return at;
}

// The same struct as the block the fragment wrote.
inline uint32_t NewStruct(PayloadFragment* fragment, uint32_t size) {
  fragment->offset = NewStruct(fragment->message, size);
  return static_cast<uint32_t>(fragment->offset);
}

// An array {8 + count * width, count} with room for its elements; a count past the format's
// limit ends the sending process.
inline uint32_t NewArray(Message* m, uint64_t count, uint32_t width) {
  const uint64_t bytes = 8 + count * width;
  CHECK_LE(bytes, uint64_t{0xFFFFFFF0}) << "array too large for a message";
  const uint32_t at = m->Allocate(static_cast<uint32_t>(bytes));
  PutAt<uint32_t>(m, at, static_cast<uint32_t>(bytes));
  PutAt<uint32_t>(m, at + 4, static_cast<uint32_t>(count));
  return at;
}

// A byte-array string, a byte array or an optional string linked from the pointer field `field`
// (nothing for an absent one).
inline void LinkString(Message* m, uint32_t field, const std::string& text) {
  PayloadFragment fragment{m};
  SerializeStringAsByteArray(text, &fragment);
  LinkPointer(m, field, fragment);
}
inline void LinkOptionalString(Message* m, uint32_t field, const std::optional<std::string>& text) {
  if (text) LinkString(m, field, *text);
}
inline void LinkBytes(Message* m, uint32_t field, const std::vector<uint8_t>& bytes) {
  PayloadFragment fragment{m};
  SerializeByteArray(bytes, &fragment);
  LinkPointer(m, field, fragment);
}

}  // namespace ipc::bindings::devices

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_WIRE_WRITING_H_
