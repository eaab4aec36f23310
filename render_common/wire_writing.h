// Small writing steps the hand-written record writers of this folder share: a plain value at an
// offset, a string or a text struct linked from a pointer field, a boxed value {16, 0; +8 value}.
#ifndef BRONTILE_RENDER_COMMON_WIRE_WRITING_H_
#define BRONTILE_RENDER_COMMON_WIRE_WRITING_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/runtime/values.h"

namespace render_common::wire_writing {

template <typename T>
void Put(ipc::bindings::Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

inline void LinkString(ipc::bindings::Message* m, uint32_t field, const std::string& text) {
  ipc::bindings::PayloadFragment f{m};
  ipc::bindings::LinkOffset(m, field, ipc::bindings::SerializeStringAsByteArray(text, &f));
}

inline void LinkTextStruct(ipc::bindings::Message* m, uint32_t field, const std::string& text) {
  ipc::bindings::PayloadFragment f{m};
  ipc::bindings::LinkOffset(m, field, ipc::bindings::SerializeTextStruct(text, &f));
}

// The offset of a new {16, 0; +8 value} box.
template <typename T>
uint32_t WriteBox(ipc::bindings::Message* m, T value) {
  const uint32_t box = ipc::bindings::AllocateBlock(m, 16);
  Put(m, box + 8, value);
  return box;
}

}  // namespace render_common::wire_writing

#endif  // BRONTILE_RENDER_COMMON_WIRE_WRITING_H_
