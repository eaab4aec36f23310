// Broken copies of a valid message for readers that make their validator's checks in their own
// pass: each copy is read by a claiming reader, which must accept it exactly when the validator
// and the plain reader both accept it (then leaving the validator to the read refuses the same
// messages, and the validator run after a failed read reports what it reported before).
#ifndef BRONTILE_IPC_BINDINGS_TESTS_CHECKED_READ_TABLE_H_
#define BRONTILE_IPC_BINDINGS_TESTS_CHECKED_READ_TABLE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/core/core.h"

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings::testing {

struct CheckedReadCase {
  std::string change;
  bool validator = false;
  bool plain_read = false;
  bool checked_read = false;
};

struct CheckedReadTable {
  // Copies whose claiming read disagrees with validator-and-plain-read.
  std::vector<CheckedReadCase> mismatches;
  int copies = 0;
  int refused_by_validator = 0;  // of which the plain read accepted
  int refused_by_read = 0;       // the validator accepted them
};

inline bool ValidatesAsReceived(Message* message, PayloadValidator validator) {
  ValidationContext context(message->data(), message->size(), message->handle_count(),
                            message->associated_count());
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  return validator(message->payload(), &context);
}

// The changes: every 32-bit word of the payload set to each of a few values (0, 1, 7, 8, 0x7F,
// all ones, the top bit, the word moved by -16, -8, +8, +16 and +24: what makes an offset
// null, backward, overlapping, misaligned or far, a size or count short, long or wrong, and an
// enum or flag unknown), pairs of neighbouring pointer words swapped, and the message cut at every
// 8 bytes of its payload. `read(reader)` reads the whole payload (false for a refusal). With
// `CopyLists::kAsSent` every copy carries the valid message's handle and associated-endpoint
// lists, so that index words set to a repeated, out-of-range or empty index, or exchanged, are
// refused or taken as the validator takes them.
// The handles and associated endpoints each copy carries: none, or as many as the valid message
// (fresh pipe ends, a read takes them out; the same associated ids).
enum class CopyLists { kNone, kAsSent };

// One end of a fresh pipe whose other end is closed.
inline IpcHandle FreshPipeEnd() {
  IpcHandle ours = 0, theirs = 0;
  core::CreateMessagePipe(nullptr, &ours, &theirs);
  core::Close(ours);
  return theirs;
}

template <typename Read>
CheckedReadTable RunCheckedReadTable(const Message& valid, PayloadValidator validator, Read read,
                                     CopyLists lists = CopyLists::kNone) {
  CheckedReadTable table;
  const uint32_t size = valid.size();
  std::vector<uint8_t> bytes(valid.data(), valid.data() + size);
  const bool carry = lists == CopyLists::kAsSent;
  auto received = [&](const std::vector<uint8_t>& copy_bytes, uint32_t copy_size) {
    std::vector<IpcHandle> handles;
    if (carry) {
      for (uint32_t i = 0; i < valid.handle_count(); ++i) handles.push_back(FreshPipeEnd());
    }
    Message copy(copy_bytes.data(), copy_size, std::move(handles));
    if (carry) copy.set_associated(valid.associated());
    return copy;
  };
  auto check = [&](const std::string& change, const std::vector<uint8_t>& copy_bytes, uint32_t copy_size) {
    CheckedReadCase c;
    c.change = change;
    {
      Message copy = received(copy_bytes, copy_size);
      c.validator = ValidatesAsReceived(&copy, validator);
    }
    {
      Message copy = received(copy_bytes, copy_size);
      PayloadReader reader(&copy, false);
      c.plain_read = read(reader);
    }
    {
      Message copy = received(copy_bytes, copy_size);
      PayloadReader reader(&copy, true);
      c.checked_read = read(reader);
    }
    ++table.copies;
    if (!c.validator && c.plain_read) ++table.refused_by_validator;
    if (c.validator && !c.plain_read) ++table.refused_by_read;
    if (c.checked_read != (c.validator && c.plain_read)) table.mismatches.push_back(c);
  };
  check("none", bytes, size);
  for (uint32_t at = kMessageHeaderSize; at + 4 <= size; at += 4) {
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + at, 4);
    const uint32_t values[] = {0, 1, 7, 8, 0x7F, 0xFFFFFFFFu, 0x80000000u, word - 16, word - 8,
                               word + 8, word + 16, word + 24};
    for (const uint32_t value : values) {
      if (value == word) continue;
      std::vector<uint8_t> copy = bytes;
      std::memcpy(copy.data() + at, &value, 4);
      check("word at " + std::to_string(at) + " = " + std::to_string(value), copy, size);
    }
  }
  for (uint32_t at = kMessageHeaderSize; at + 16 <= size; at += 8) {
    std::vector<uint8_t> copy = bytes;
    uint64_t first = 0, second = 0;
    std::memcpy(&first, copy.data() + at, 8);
    std::memcpy(&second, copy.data() + at + 8, 8);
    if (first == second) continue;
    // Offsets are relative to their own field: swapped, each keeps its target's distance.
    const uint64_t moved_first = second == 0 ? 0 : second + 8;
    const uint64_t moved_second = first == 0 ? 0 : first - 8;
    std::memcpy(copy.data() + at, &moved_first, 8);
    std::memcpy(copy.data() + at + 8, &moved_second, 8);
    check("words at " + std::to_string(at) + " swapped", copy, size);
  }
  // With the lists carried: every two words that could be indexes into them (values below the
  // longer list) exchanged, which claims the same indexes in another order.
  const uint32_t indexes = carry ? std::max(valid.handle_count(), valid.associated_count()) : 0;
  for (uint32_t a = kMessageHeaderSize; indexes > 1 && a + 4 <= size; a += 4) {
    uint32_t first = 0;
    std::memcpy(&first, bytes.data() + a, 4);
    if (first >= indexes) continue;
    for (uint32_t b = a + 4; b + 4 <= size; b += 4) {
      uint32_t second = 0;
      std::memcpy(&second, bytes.data() + b, 4);
      if (second >= indexes || second == first) continue;
      std::vector<uint8_t> copy = bytes;
      std::memcpy(copy.data() + a, &second, 4);
      std::memcpy(copy.data() + b, &first, 4);
      check("words at " + std::to_string(a) + " and " + std::to_string(b) + " exchanged", copy, size);
    }
  }
  for (uint32_t cut = kMessageHeaderSize; cut < size; cut += 8) {
    check("cut at " + std::to_string(cut), bytes, cut);
  }
  return table;
}

inline std::string Describe(const CheckedReadCase& c) {
  return c.change + ": validator " + (c.validator ? "accepts" : "refuses") + ", plain read " +
         (c.plain_read ? "accepts" : "refuses") + ", claiming read " +
         (c.checked_read ? "accepts" : "refuses");
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_CHECKED_READ_TABLE_H_
