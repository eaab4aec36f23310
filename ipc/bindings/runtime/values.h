// Writers and readers of the values every interface carries: 8- and 16-bit strings, dynamic values
// (with their dictionaries and lists), string and byte arrays, status codes and handle boxes.
//
// Writers take a PayloadFragment and set its offset to the block they wrote. Native sizes beyond
// the wire limits end the process. Readers check every offset and size against the message
// themselves, so they are safe on payloads that were never validated; the first failure ends a
// read with false.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_VALUES_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/values/variant_value.h"
#include "ipc/bindings/runtime/message.h"

namespace ipc::bindings {

using base::VariantValue;

// Tags of the dynamic value union: the kind numbers of VariantValue.
enum ValueTag : uint32_t {
  kValueTagNone = 0,
  kValueTagBool = 1,
  kValueTagInt = 2,
  kValueTagDouble = 3,
  kValueTagString = 4,
  kValueTagBinary = 5,
  kValueTagDictionary = 6,
  kValueTagList = 7,
};

// --- writers ------------------------------------------------------------------------------------

// Each of these writers returns the offset it wrote (the fragment's), so that a caller links it
// without reading the fragment back.
// {length + 8, length} and the bytes; a length above 0xFFFFFFF7 ends the process.
uint32_t SerializeStringAsByteArray(const std::string& text, PayloadFragment* fragment);
uint32_t SerializeByteArray(const std::vector<uint8_t>& bytes, PayloadFragment* fragment);
uint32_t SerializeStringArray(const std::vector<std::string>& strings, PayloadFragment* fragment);
// A 16-byte struct whose field at 8 points to {2n + 8, n} and the n units.
uint32_t SerializeString16(const std::u16string& text, PayloadFragment* fragment);
// With `inlined` the fragment already holds the offset of the 16 bytes to fill; otherwise they are
// allocated (zeroed) and the fragment's offset set to them.
void SerializeValueUnion(const VariantValue& value, PayloadFragment* fragment, bool inlined);
// The 24-byte map struct {24, 0} with its keys and values arrays.
void SerializeValueDictionary(const VariantValue::Dict& dict, PayloadFragment* fragment);
// The 16-byte dictionary struct and the map behind it.
void SerializeValueDictionaryStruct(const VariantValue::Dict& dict, PayloadFragment* fragment);

// Status codes: native 0 and -1..-17, wire 0 and -1..-16. Codes 0 to -16 are the same on both
// sides; native -17, which the wire lacks, is sent as the general failure -1. Out-of-range codes
// are reported and sent as -1.
int32_t StatusCodeToWire(int32_t native_code);
// Wire 0 and -1..-16; anything else is reported and refused.
bool StatusCodeFromWire(int32_t wire_code, int32_t* native_code);

// A platform handle with a flag, or nothing.
struct HandleBox {
  IpcHandle handle = 0;
  bool flag = false;
  bool valid() const { return handle != 0; }
};
// Nothing is written for an invalid box; otherwise {16, 0}, the handle at 8, the flag at bit 0 of
// byte 12. The handle moves into the message.
void SerializeHandleBoxWithFlag(HandleBox* box, PayloadFragment* fragment);

// --- readers ------------------------------------------------------------------------------------

// Reads the payload of `message` with bounds of its own.
//
// A claiming reader (made for a message whose validator was left to the read, or asked for) also
// makes the validator's claims: every struct and array it meets must begin at or after the end
// of the one met before it, so overlapping objects and backward pointers are refused as the
// validator refuses them. Its readers then visit the objects in the validator's order.
class PayloadReader {
 public:
  explicit PayloadReader(Message* message)
      : message_(message), claims_(message->validator_left_to_read() != nullptr) {}
  PayloadReader(Message* message, bool claims) : message_(message), claims_(claims) {}
  Message* message() const { return message_; }
  bool claims() const { return claims_; }

  // The target offset of the pointer field at `field`; 0 for null. False when the field or its
  // target lies outside the message. (Inline: every member of every record comes through here.)
  bool Target(uint64_t field, uint64_t* target) const {
    if (field % 8 != 0 || !Has(field, 8)) return false;
    const uint64_t offset = Get<uint64_t>(field);
    if (offset == 0) {
      *target = 0;
      return true;
    }
    if (offset > message_->size() || field + offset > message_->size()) return false;
    *target = field + offset;
    return *target % 8 == 0;
  }
  // A struct at `at` of at least `size` bytes, inside the message.
  bool Struct(uint64_t at, uint32_t size) const {
    if (at % 8 != 0 || !Has(at, 8)) return false;
    const uint32_t claimed = Get<uint32_t>(at);
    return claimed >= size && Has(at, claimed) && Claim(at, claimed);
  }
  // An array at `at` of `width`-byte elements: its count, with every element inside the message.
  bool Array(uint64_t at, uint32_t width, uint32_t* count) const {
    if (at % 8 != 0 || !Has(at, 8)) return false;
    const uint32_t bytes = Get<uint32_t>(at);
    const uint32_t n = Get<uint32_t>(at + 4);
    if (bytes < 8 + uint64_t{n} * width || !Has(at, bytes) || !Claim(at, bytes)) return false;
    *count = n;
    return true;
  }
  // For a claiming reader: `bytes` from `at` taken, when nothing claimed before reaches past `at`.
  bool Claim(uint64_t at, uint64_t bytes) const {
    if (!claims_) return true;
    if (at < claimed_end_) return false;
    claimed_end_ = at + bytes;
    return true;
  }

  template <typename T>
  T Get(uint64_t at) const {
    T v;
    std::memcpy(&v, message_->data() + at, sizeof(T));
    return v;
  }
  bool Has(uint64_t at, uint64_t bytes) const {
    return at <= message_->size() && bytes <= message_->size() - at;
  }

  // The pointer field at `field`: a byte array read into `out`; null reads as empty.
  bool String(uint64_t field, std::string* out) const;
  bool OptionalString(uint64_t field, std::optional<std::string>* out) const;
  bool String16(uint64_t field, std::u16string* out) const;
  // A handle field: the handle taken out of the message, 0 for an empty field. False for an index
  // outside the list or taken before.
  bool Handle(uint64_t field, IpcHandle* out) const;
  // The 16-byte value union at `at`.
  bool Value(uint64_t at, VariantValue* out, int depth = 0) const;
  bool Dictionary(uint64_t map, VariantValue::Dict* out, int depth) const;

 private:
  Message* message_;
  bool claims_;
  mutable uint64_t claimed_end_ = kMessageHeaderSize;
};

// What a generated reader of a call gives the hand-written reader of the call's last value (a
// parameter its definition marks `adopts`): once that value is read nothing reads the message
// again, not even to report a refusal, which only follows a failed read. A value that keeps bytes
// of the message may then take its buffer (Message::TakeBytesFrom) instead of a copy, when its own
// read succeeds.
struct LastValueOfMessage {};
inline constexpr LastValueOfMessage kLastValueOfMessage{};

// A pointer field at `field` to an array of strings: element i into element i of `out`, rebuilt
// when its length differs from the count (kept and overwritten when it equals it); null elements
// give empty strings.
bool DeserializeStringArray(const PayloadReader& reader, uint64_t field,
                            std::vector<std::string>* out);
// A null array empties `out`.
bool DeserializeStringArrayOrClear(const PayloadReader& reader, uint64_t field,
                                   std::vector<std::string>* out);
bool DeserializeByteArray(const PayloadReader& reader, uint64_t field, std::vector<uint8_t>* out);
bool DeserializeByteArrayOrClear(const PayloadReader& reader, uint64_t field,
                                 std::vector<uint8_t>* out);
// An array of pointers to byte arrays; null elements are emptied.
bool DeserializeByteArrayList(const PayloadReader& reader, uint64_t field,
                              std::vector<std::vector<uint8_t>>* out);
// A pointer field to an array of 32-bit values: `out` takes the wire count (new elements zero) and
// the values. A null array empties `out`. Two instances, for unsigned and signed elements.
bool Read32BitArrayToVector(const PayloadReader& reader, uint64_t field, std::vector<uint32_t>* out);
bool Read32BitArrayToVector2(const PayloadReader& reader, uint64_t field, std::vector<int32_t>* out);
// A pointer field to a handle box: null gives an invalid box.
bool ReadHandleBoxValue(const PayloadReader& reader, uint64_t field, HandleBox* out);
bool ReadOptionalHandleBoxValue(const PayloadReader& reader, uint64_t field,
                                std::optional<HandleBox>* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_VALUES_H_
