// Hand-written values beside the container parser (defs/second_block/container_parser.toml) and the
// integer-keyed text map and choice value (int_text_map_and_choice_value.toml):
//
// - FixedKey32 and FixedSignature64: byte records of exactly 32 and 64 bytes, made from a span or
//   refused with a text naming the expected and the given length (never truncated or padded).
// - The integer-keyed text map record read into an owning pointer, which takes the new record
//   whether or not the read succeeded (the old one destroyed).
// - ChoiceValue: alternative 0 an owned plain struct {16, 0; +8 u64}, alternative 1 a text pair
//   {32, 0; +8 u32 code, +16 first, +24 second}, read from the inline union {size, tag, data}.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_CONTAINER_AND_CHOICE_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_CONTAINER_AND_CHOICE_VALUES_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/bindings.h"

namespace ipc::bindings {

// --- fixed-length byte records ---------------------------------------------------------------

struct FixedKey32 {
  std::array<uint8_t, 32> bytes{};
  bool operator==(const FixedKey32&) const = default;
};
struct FixedSignature64 {
  std::array<uint8_t, 64> bytes{};
  bool filled = false;
  bool operator==(const FixedSignature64&) const = default;
};
// The record (index 0) or the length-mismatch text (index 1).
std::variant<FixedKey32, std::string> MakeFixedKey32(std::span<const uint8_t> bytes);
std::variant<FixedSignature64, std::string> MakeFixedSignature64(std::span<const uint8_t> bytes);

// --- the integer-keyed text map -------------------------------------------------------------

using IntTextMap = std::vector<std::pair<int32_t, std::string>>;
// A new record read from the struct at `at`, installed in `owner` either way; the map reader's
// verdict (the first of repeated keys kept; key and value counts that differ refuse the read).
bool ReadIntTextMapRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<IntTextMapRecord>* owner);
void CopyIntTextMap(IntTextMap* target, const IntTextMap& source);
// Inserts `entry` before `position`; the later entries move one place towards the end.
IntTextMap::iterator AddIntTextEntry(IntTextMap* map, IntTextMap::const_iterator position,
                                     std::pair<int32_t, std::string> entry);

// --- the choice value -----------------------------------------------------------------------

struct ChoicePlainRecord {
  uint64_t value = 0;
  bool operator==(const ChoicePlainRecord&) const = default;
};
struct ChoiceTextPairRecord {
  uint32_t code = 0;
  std::string first;
  std::string second;
  uint32_t state = 0;  // 1 present, 0 absent
  bool operator==(const ChoiceTextPairRecord&) const = default;
};
void SwapChoiceTextPairRecord(ChoiceTextPairRecord* a, ChoiceTextPairRecord* b);
// Reads {code, first, second} at `at` into a fresh record (the second text only when the first
// was read) and moves it into `out`, whose state becomes 1; the texts' verdict.
bool ReadChoiceTextPairRecord(const PayloadReader& r, uint64_t at, ChoiceTextPairRecord* out);

class ChoiceValue {
 public:
  enum Tag : uint32_t { kPlain = 0, kTextPair = 1 };
  ChoiceValue() : storage_(std::unique_ptr<ChoicePlainRecord>()) {}
  explicit ChoiceValue(std::unique_ptr<ChoicePlainRecord> plain) : storage_(std::move(plain)) {}
  uint32_t tag() const { return static_cast<uint32_t>(storage_.index()); }
  const ChoicePlainRecord* plain() const { return tag() == kPlain ? std::get<0>(storage_).get() : nullptr; }
  const ChoiceTextPairRecord* text_pair() const { return tag() == kTextPair ? &std::get<1>(storage_) : nullptr; }
  void SetTextPair(ChoiceTextPairRecord record) { storage_.emplace<1>(std::move(record)); }

 private:
  std::variant<std::unique_ptr<ChoicePlainRecord>, ChoiceTextPairRecord> storage_;
};

std::unique_ptr<ChoiceValue> MakeChoiceFromTextPair(ChoiceTextPairRecord record);
// The union at `at`: tag 0 or 1 builds a new value that replaces the owner's; any other tag, or
// an alternative that cannot be read, is false with the owner unchanged.
bool ReadChoiceValue(const PayloadReader& r, uint64_t at, std::unique_ptr<ChoiceValue>* owner);
// Writes the union in place at `at` (an empty owner leaves it zero).
void WriteChoiceValue(const std::unique_ptr<ChoiceValue>& value, Message* m, uint32_t at);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_CONTAINER_AND_CHOICE_VALUES_H_
