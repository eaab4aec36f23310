// Pieces of the URL response head and its detail record that the generated records call: the
// owning holder of nullable members, the detail record's two remaining unions, the hand-written
// members (optional boxed 64-bit value, string pairs as a list and as a map, the engine's list of
// times), native enumerations carried as 4-byte pickle payloads, the 32-bit array writers, the
// shared element readers of record arrays and the redirect record.
//
// Wire forms: an inline union is {u32 size (0 = null), u32 tag, 8-byte data}; a string pair is
// {24, 0; +8 string, +16 string}; a map of strings is {24, 0; +8 keys array, +16 values array}.
// Readers check bounds themselves and never write the message.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_RESPONSE_HEAD_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_RESPONSE_HEAD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/pickle.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/runtime/values.h"

namespace tracing {
struct TraceArgWriter;
}

namespace ipc::bindings {

// A nullable owned member: copies copy what it holds, == compares what it holds.
template <typename T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(std::unique_ptr<T> value) : value_(std::move(value)) {}
  Owned(const Owned& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Owned(Owned&&) noexcept = default;
  Owned& operator=(const Owned& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Owned& operator=(Owned&&) noexcept = default;

  explicit operator bool() const { return static_cast<bool>(value_); }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_.get(); }
  T* get() const { return value_.get(); }
  T& emplace() {
    value_ = std::make_unique<T>();
    return *value_;
  }
  void reset() { value_.reset(); }
  // The holder as the readers of the unions take it.
  std::unique_ptr<T>* slot() { return &value_; }
  bool operator==(const Owned& other) const {
    return value_ ? (other.value_ && *value_ == *other.value_) : !other.value_;
  }

 private:
  std::unique_ptr<T> value_;
};

// --- native enumerations as pickle payloads -----------------------------------------------------

// Writes `value` into a fresh pickle and copies its payload (4 bytes; more ends the process) into
// the zeroed 4-byte field at `at`.
void WriteNativeEnumField(int32_t value, Message* m, uint32_t at);
// Wraps the 4 bytes at `at` into a pickle with a 4-byte payload and reads the value back.
bool ReadNativeEnumField(const PayloadReader& r, uint64_t at, int32_t* out);

// --- the detail record's unions -----------------------------------------------------------------

// Tag 0 a list of strings, tag 1 an 8-bit value.
struct StringListOrFlagUnion {
  int32_t tag = 0;
  std::vector<std::string> strings;
  uint8_t value = 0;
  bool operator==(const StringListOrFlagUnion&) const = default;
};
// {tag 0, empty list}.
std::unique_ptr<StringListOrFlagUnion> InitZeroWordAndVector();
// Tag 0 with `strings` moved in (a tag-0 union keeps its vector object).
void AssignStringListOrFlagUnionList(StringListOrFlagUnion* u, std::vector<std::string> strings);
// Tag 1 with `value`; a list the union held is destroyed.
void SetStringListOrFlagUnionFlag(StringListOrFlagUnion* u, uint8_t value);
// A new union holding `strings`; the argument is left empty.
std::unique_ptr<StringListOrFlagUnion> NewStringListOrFlagUnion(std::vector<std::string>* strings);
// Tag 0: data = pointer to the string list; tag 1: byte 0 of the data word. A tag outside the two
// writes size and tag and leaves the data word 0.
void SerializeStringListOrFlagUnion(const StringListOrFlagUnion& u, Message* m, uint32_t at);
// Size 0 resets `*out`; tag 0 reads the list (null = empty), tag 1 the byte; any other tag fails.
// `*out` changes only on success.
bool ReadStringListOrFlagUnion(const PayloadReader& r, uint64_t at,
                               std::unique_ptr<StringListOrFlagUnion>* out);

// Tag 0 an engine record (a text record, or an empty cell), tag 1 a signed 32-bit value.
struct RecordOrNumberUnion {
  int32_t tag = 0;
  std::optional<UnionTextRecord> record;
  int32_t number = 0;
  bool operator==(const RecordOrNumberUnion&) const = default;
};
// {tag 0, empty cell}.
std::unique_ptr<RecordOrNumberUnion> InitZeroWordAndBox();
// Tag 1 with `number`; a record the union held is destroyed.
void SetRecordOrNumberUnionNumber(RecordOrNumberUnion* u, int32_t number);
// Tag 0: data = pointer to the record (0 for an empty cell); tag 1: low 32 bits of the data.
void SerializeRecordOrNumberUnion(const RecordOrNumberUnion& u, Message* m, uint32_t at);
// Size 0 resets `*out`; tag 0 reads the record into a new cell (null = empty cell), tag 1 the
// value; any other tag fails. `*out` changes only on success.
bool ReadRecordOrNumberUnion(const PayloadReader& r, uint64_t at,
                             std::unique_ptr<RecordOrNumberUnion>* out);

// --- hand-written members ------------------------------------------------------------------------

// An optional signed 64-bit value boxed in {16, 0; +8 value}, null when absent.
using OptionalInt64Box = std::optional<int64_t>;
void SerializeOptionalInt64Box(const OptionalInt64Box& value, PayloadFragment* fragment);
bool ReadOptionalInt64Box(const PayloadReader& r, uint64_t field, OptionalInt64Box* out);

using StringPair = std::pair<std::string, std::string>;
// One pair as {24, 0; +8 string, +16 string}.
void SerializeStringPair(const StringPair& pair, PayloadFragment* fragment);
// A pair struct at `at` (0 for a null element, which the caller handles).
bool ReadStringPair(const PayloadReader& r, uint64_t at, StringPair* out);

// An array of pointers to pair structs (no null elements written).
using StringPairs = std::vector<StringPair>;
void SerializeStringPairs(const StringPairs& pairs, PayloadFragment* fragment);
// The vector takes the wire count; each non-null element is read by the pair reader, a null one
// leaves an empty pair. A null array empties the vector.
bool ReadStringPairArray(const PayloadReader& r, uint64_t field, StringPairs* out);
bool ReadStringPairs(const PayloadReader& r, uint64_t field, StringPairs* out);

// String pairs carried as a map of string keys to string values (keys in the vector's order),
// or nothing.
using OptionalStringPairMap = std::optional<StringPairs>;
void SerializeOptionalStringPairMap(const OptionalStringPairMap& map, PayloadFragment* fragment);
// A key count unlike the value count is refused; a null map makes the optional absent.
bool ReadOptionalStringPairMap(const PayloadReader& r, uint64_t field, OptionalStringPairMap* out);
// Copies [first, last) of a pair range into a new vector.
StringPairs CopyStringPairRange(const StringPair* first, const StringPair* last);

// The engine's list of times: an array of pointers to time structs, or nothing. Null elements
// read as 0.
using OptionalTimeList = std::optional<std::vector<int64_t>>;
void SerializeOptionalTimeList(const OptionalTimeList& times, PayloadFragment* fragment);
bool ReadOptionalTimeList(const PayloadReader& r, uint64_t field, OptionalTimeList* out);

// --- arrays of plain values ---------------------------------------------------------------------

// {4n + 8, n} and the values in order; more than 0x3FFFFFFD values end the process.
void SerializeInt32Array(const std::vector<int32_t>& values, PayloadFragment* fragment);
// Null makes the optional absent; otherwise it is engaged and the array copied.
bool ReadOptionalInt32ArrayField(const PayloadReader& r, uint64_t field,
                                 std::optional<std::vector<int32_t>>* out);
// Null makes the optional absent; otherwise it is engaged and read as a string array.
bool ReadOptionalStringArray(const PayloadReader& r, uint64_t field,
                             std::optional<std::vector<std::string>>* out);
// Null makes the optional absent; an empty array gives a present, empty vector.
bool ReadOptionalByteArray(const PayloadReader& r, uint64_t field,
                           std::optional<std::vector<uint8_t>>* out);
// An array of 32-bit values into native enumerations, each through `convert`; the first value it
// refuses fails the read (the elements before it are kept). A null array empties the vector.
template <typename E>
bool ReadConvertedEnumArray(const PayloadReader& r, uint64_t field, std::vector<E>* out,
                            bool (*convert)(int32_t wire, E* native)) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  if (!r.Array(array, 4, &n)) return false;
  if (out->size() != n) *out = std::vector<E>(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!convert(r.Get<int32_t>(array + 8 + uint64_t{i} * 4), &(*out)[i])) return false;
  }
  return true;
}

// --- shared element readers of record arrays ----------------------------------------------------

// The loop every array of pointers shares: a count unlike the vector's size gives a new vector
// of default elements, an equal one keeps them; element i is read from pointer i (0 for null) by
// `read`, which decides what a null element does; the first failure fails the read. A null array
// fails (the callers' fields are required).
template <typename T, typename Read>
bool ReadPointerArrayElements(const PayloadReader& r, uint64_t field, std::vector<T>* out,
                              Read read) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array) || array == 0 || !r.Array(array, 8, &n)) return false;
  if (out->size() != n) *out = std::vector<T>(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    if (!read(r, element, &(*out)[i])) return false;
  }
  return true;
}
// Origins as text structs {16, 0; +8 text}: a null element keeps its default.
bool ReadOriginArray(const PayloadReader& r, uint64_t field, std::vector<std::string>* out);
// Owned engine values (time structs behind owning pointers): a null element releases the value.
bool ReadOwnedPointerArray8(const PayloadReader& r, uint64_t field,
                            std::vector<std::unique_ptr<int64_t>>* out);
// 8-byte engine values (time structs): a null element reads as 0.
bool ReadEightByteArrayB(const PayloadReader& r, uint64_t field, std::vector<int64_t>* out);
// A string pair with the presence of the entry: a null element reads as an empty entry, validity 0.
struct StringPairRecord {
  std::string first;
  std::string second;
  uint32_t validity = 0;
  bool operator==(const StringPairRecord&) const = default;
};
bool ReadStringPairRecordArray(const PayloadReader& r, uint64_t field,
                               std::vector<StringPairRecord>* out);
// Records whose first member is a string ({16 or more, 0; +8 string}): a null element keeps its
// default.
struct StringRecord {
  std::string text;
  bool operator==(const StringRecord&) const = default;
};
bool ReadStringRecord48Array(const PayloadReader& r, uint64_t field, std::vector<StringRecord>* out);

// --- the redirect record ------------------------------------------------------------------------

// Where a redirect goes, as the loader client's redirect message carries it (pickled).
struct RedirectRecord {
  int32_t status_code = 0;
  std::string new_method;
  std::string new_url;
  std::string new_site_for_cookies;
  std::string new_referrer;
  bool insecure_scheme_was_upgraded = false;
  bool is_signed_exchange_fallback_redirect = false;
  bool operator==(const RedirectRecord&) const = default;
};
void WritePickle(const RedirectRecord& record, base::Pickle* pickle);
bool ReadPickle(base::PickleIterator* it, RedirectRecord* out);

// --- trace arguments -----------------------------------------------------------------------------

// A string parameter as the argument's string value.
void WriteStringTraceValue(tracing::TraceArgWriter* writer, const std::string& value);
// A dynamic value as its text: null, true/false, numbers, quoted strings (quotes and backslashes
// escaped), "<n bytes>" for a blob, {"key": value, ...} and [value, ...].
std::string ValueTraceText(const base::VariantValue& value);
void WriteValueTraceValue(tracing::TraceArgWriter* writer, const base::VariantValue& value);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_RESPONSE_HEAD_H_
