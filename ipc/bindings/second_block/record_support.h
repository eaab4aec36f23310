// Small helpers the second block's hand-written records share: a fresh struct in the message
// being built, a plain value stored at an offset, a text linked from a pointer field, a nullable
// struct pointer's target, and the readers' rule that a new record is installed in its owner whatever the read's outcome.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_RECORD_SUPPORT_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_RECORD_SUPPORT_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings::second_block {

// A zero-filled struct of `size` bytes with its header {size, 0}.
inline uint32_t NewStruct(Message* m, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  InitStructHeader(m->data() + at, size);
  return at;
}

template <typename T>
void Store(Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// The text's byte array, linked from the pointer field at `field`.
inline void LinkText(Message* m, uint32_t field, const std::string& text) {
  PayloadFragment f{m};
  SerializeStringAsByteArray(text, &f);
  LinkPointer(m, field, f);
}

// An optional text's byte array linked from `field`; nothing for an absent one.
inline void LinkOptionalText(Message* m, uint32_t field, const std::optional<std::string>& text) {
  if (text) LinkText(m, field, *text);
}

// The struct the nullable pointer field at `field` leads to: `*at` is 0 for null; false past the
// message or for a struct smaller than `size`.
inline bool NullableStruct(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  if (!r.Target(field, at)) return false;
  return *at == 0 || r.Struct(*at, size);
}

// A new record in `owner` (the one it held destroyed), then `fill(record*)`: its result.
template <typename T, typename Fill>
bool ReadIntoNewRecord(std::unique_ptr<T>* owner, Fill fill) {
  *owner = std::make_unique<T>();
  return fill(owner->get());
}

}  // namespace ipc::bindings::second_block

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_RECORD_SUPPORT_H_
