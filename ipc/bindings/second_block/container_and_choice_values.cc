/*
 * Makes fixed-length byte records, fills text map and choice records, and writes choices back. A
 * choice travels as a 16-byte inline union: the reader checks the tag, then follows the pointer to
 * a 16- or 32-byte struct, and the writer lays out the same form, so the two must change together.
 * Readers build in locals first, but they differ in what a failed read leaves behind.
 */
#include "ipc/bindings/second_block/container_and_choice_values.h"

#include <algorithm>
#include <cstring>

#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

std::string LengthMismatchText(const char* what, size_t expected, size_t actual) {
  return std::string(what) + " needs " + std::to_string(expected) + " bytes, got " + std::to_string(actual);
}

}  // namespace

// The length is checked before the copy because std::copy does not check the destination: 33 bytes
// would run past the array. A 31-byte span returns the text "a key needs 32 bytes, got 31".
std::variant<FixedKey32, std::string> MakeFixedKey32(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32) return LengthMismatchText("a key", 32, bytes.size());
  FixedKey32 key;
  std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
  return key;
}

std::variant<FixedSignature64, std::string> MakeFixedSignature64(std::span<const uint8_t> bytes) {
  if (bytes.size() != 64) return LengthMismatchText("a signature", 64, bytes.size());
  FixedSignature64 signature;
  std::copy(bytes.begin(), bytes.end(), signature.bytes.begin());
  signature.filled = true;
  return signature;
}

bool ReadIntTextMapRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<IntTextMapRecord>* owner) {
  auto record = std::make_unique<IntTextMapRecord>();
  const bool read = ReadIntTextMapRecord(r, at, record.get());
  *owner = std::move(record);
  return read;
}

void CopyIntTextMap(IntTextMap* target, const IntTextMap& source) { *target = source; }

// Neither sorts nor looks for a repeated key; the caller picks the place. The insert can
// reallocate the vector, so use the returned iterator, not older ones.
IntTextMap::iterator AddIntTextEntry(IntTextMap* map, IntTextMap::const_iterator position,
                                     std::pair<int32_t, std::string> entry) {
  return map->insert(position, std::move(entry));
}

// Leaves `state` alone, so a caller that wants it carried over must copy it, as
// ReadChoiceTextPairRecord does.
void SwapChoiceTextPairRecord(ChoiceTextPairRecord* a, ChoiceTextPairRecord* b) {
  std::swap(a->code, b->code);
  a->first.swap(b->first);
  a->second.swap(b->second);
}

bool ReadChoiceTextPairRecord(const PayloadReader& r, uint64_t at, ChoiceTextPairRecord* out) {
  if (!r.Struct(at, 32)) return false;
  ChoiceTextPairRecord fresh;
  fresh.state = 1;
  fresh.code = r.Get<uint32_t>(at + 8);
  // A refused struct returned above with `out` untouched, but a failed text still replaces it: if
  // `second` is refused, `out` holds the code, the first text and state 1 while the result is
  // false.
  const bool read = r.String(at + 16, &fresh.first) && r.String(at + 24, &fresh.second);
  *out = ChoiceTextPairRecord();
  SwapChoiceTextPairRecord(out, &fresh);
  out->state = fresh.state;
  return read;
}

std::unique_ptr<ChoiceValue> MakeChoiceFromTextPair(ChoiceTextPairRecord record) {
  auto value = std::make_unique<ChoiceValue>();
  value->SetTextPair(std::move(record));
  return value;
}

bool ReadChoiceValue(const PayloadReader& r, uint64_t at, std::unique_ptr<ChoiceValue>* owner) {
  if (!r.Has(at, 16)) return false;
  const uint32_t tag = r.Get<uint32_t>(at + 4);
  if (tag != ChoiceValue::kPlain && tag != ChoiceValue::kTextPair) return false;
  uint64_t target = 0;
  if (!r.Target(at + 8, &target) || target == 0) return false;
  if (tag == ChoiceValue::kTextPair) {
    ChoiceTextPairRecord record;
    if (!ReadChoiceTextPairRecord(r, target, &record)) return false;
    *owner = MakeChoiceFromTextPair(std::move(record));
    return true;
  }
  if (!r.Struct(target, 16)) return false;
  auto plain = std::make_unique<ChoicePlainRecord>();
  plain->value = r.Get<uint64_t>(target + 8);
  *owner = std::make_unique<ChoiceValue>(std::move(plain));
  return true;
}

void WriteChoiceValue(const std::unique_ptr<ChoiceValue>& value, Message* m, uint32_t at) {
  if (!value) return;
  const uint32_t size = 16, tag = value->tag();
  std::memcpy(m->data() + at, &size, 4);
  std::memcpy(m->data() + at + 4, &tag, 4);
  PayloadFragment fragment{m};
  if (const ChoiceTextPairRecord* pair = value->text_pair()) {
    const uint32_t s = m->Allocate(32);
    InitStructHeader<32>(m->data() + s);
    std::memcpy(m->data() + s + 8, &pair->code, 4);
    PayloadFragment first{m}, second{m};
    SerializeStringAsByteArray(pair->first, &first);
    LinkPointer(m, s + 16, first);
    SerializeStringAsByteArray(pair->second, &second);
    LinkPointer(m, s + 24, second);
    fragment.offset = s;
  } else {
    const uint32_t s = m->Allocate(16);
    InitStructHeader<16>(m->data() + s);
    // A default ChoiceValue holds an empty plain pointer; it is written as 0 and reads back as an
    // allocated record with value 0.
    const uint64_t v = value->plain() ? value->plain()->value : 0;
    std::memcpy(m->data() + s + 8, &v, 8);
    fragment.offset = s;
  }
  LinkPointer(m, at + 8, fragment);
}

}  // namespace ipc::bindings
