// The input of the validation harnesses: the first byte picks a registered struct shape, the
// second how many handles the message carries, the rest is the payload (copied 8-aligned).
#ifndef BRONTILE_FUZZ_IPC_STRUCT_INPUT_H_
#define BRONTILE_FUZZ_IPC_STRUCT_INPUT_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/bindings/validation/rows.h"

namespace ipc::bindings::fuzz {

struct StructInput {
  StructValidator validator;
  uint32_t handles = 0;
  std::vector<uint64_t> words;  // the payload, with zeros after it up to a whole word
  size_t size = 0;              // the payload's bytes
};

// False for an input too short to pick a shape.
inline bool ReadStructInput(const uint8_t* data, size_t size, StructInput* input) {
  static const std::vector<std::string> names = RegisteredStructNames();
  if (size < 2 || names.empty()) return false;
  input->validator = FindValidator(names[data[0] % names.size()]);
  input->handles = data[1] % 8;
  input->size = size - 2;
  input->words.assign(input->size / 8 + 1, 0);
  std::memcpy(input->words.data(), data + 2, input->size);
  return true;
}

}  // namespace ipc::bindings::fuzz

#endif  // BRONTILE_FUZZ_IPC_STRUCT_INPUT_H_
