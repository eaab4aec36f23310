// Pieces of the response-side records: time structs, pickled records, arrays of record pointers
// with their null-element rules, maps keyed by 32-bit integers, the small hand-written values of
// the completion status and the keyed lists, the two response unions, the plain-number array
// readers and the trace-identifier writer.
//
// Wire forms: a time is {16, 0; +8 signed 64-bit value}; a pickled record is {16, 0; +8 pointer to
// a byte array {n + 8, n, the n payload bytes of a pickle}} whose 8-byte array header is the
// pickle's header once its first word reads n; a map is {24, 0; +8 keys array, +16 values array}.
// Readers check bounds themselves and never write the message.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_RESPONSE_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_RESPONSE_RECORDS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/pickle.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

struct HeaderPair;
struct Token;

// --- small writers -----------------------------------------------------------------------------

// {size, 0} zero-filled; the block's offset.
uint32_t AllocateBlock(Message* m, uint32_t size);
// {8 + count * width, count}; more than 0x1FFFFFFE pointers ends the process.
uint32_t AllocateElementArray(Message* m, size_t count, uint32_t width);

uint32_t SerializeTimeStruct(int64_t value, PayloadFragment* fragment);
// A time struct that must be there.
bool ReadTimeStruct(const PayloadReader& r, uint64_t field, int64_t* out);
bool ReadRequiredToken(const PayloadReader& r, uint64_t field, Token* out);

// --- platform handles --------------------------------------------------------------------------

// An owned file descriptor; -1 for none. Closes what it holds.
class PlatformFile {
 public:
  PlatformFile() = default;
  explicit PlatformFile(int fd) : fd_(fd) {}
  ~PlatformFile() { reset(); }
  PlatformFile(PlatformFile&& other) noexcept : fd_(other.release()) {}
  PlatformFile& operator=(PlatformFile&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// Wraps the descriptor into a message handle and moves it into the message at the handle field
// `field`; the holder is left empty. An empty holder, or one the core cannot wrap (the descriptor
// is then closed), writes the empty index.
void SerializePlatformHandle(PlatformFile* file, Message* m, uint32_t field);
// Takes the handle the field names out of the message and unwraps it into `out` (empty for an
// empty field). False for an index outside the list, taken before, or not a descriptor.
bool ReadPlatformHandle(const PayloadReader& r, uint64_t field, PlatformFile* out);

// --- pickles -----------------------------------------------------------------------------------

// A native enumeration that travels as a pickled 32-bit value.
void WritePickle(int32_t value, base::Pickle* pickle);
bool ReadPickle(base::PickleIterator* it, int32_t* out);

// The pickled record struct around the payload of `pickle`.
void SerializePickle(const base::Pickle& pickle, PayloadFragment* fragment);
// The pickle payload behind the pickled record struct at `at` (a struct address, not a field),
// as a view into the message sized from the array header. False for a null array pointer, an
// array outside the message or a size word below 8. The message is never written: the view
// stands for the header whose first word has been rewritten to the payload size.
bool PickledPayload(const PayloadReader& r, uint64_t at, std::span<const uint8_t>* payload);

template <typename T>
void SerializePickledRecord(const T& record, PayloadFragment* fragment) {
  base::Pickle pickle;
  WritePickle(record, &pickle);
  SerializePickle(pickle, fragment);
}

// Reads `T` (ReadPickle) from the pickled record struct at `at`; false for a null struct. On
// failure `out` may be partly filled; the message is unchanged either way, so a second read
// gives the same result.
template <typename T>
bool ReadPickledRecord(const PayloadReader& r, uint64_t at, T* out) {
  std::span<const uint8_t> payload;
  if (at == 0 || !PickledPayload(r, at, &payload)) return false;
  base::PickleIterator it(payload, r.message()->handle_count());
  return ReadPickle(&it, out);
}

// The pointer field at `field` to a pickled record that must be there.
template <typename T>
bool ReadPickledRecordField(const PayloadReader& r, uint64_t field, T* out) {
  uint64_t at = 0;
  return r.Target(field, &at) && at != 0 && ReadPickledRecord(r, at, out);
}

// Null makes the optional absent; otherwise it is engaged (an empty record first) and read.
template <typename T>
bool ReadOptionalPickledRecordField(const PayloadReader& r, uint64_t field,
                                    std::optional<T>* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  if (!out->has_value()) out->emplace();
  return ReadPickledRecord(r, at, &**out);
}

// Both engaged: copy; only the source: copy-construct and engage; only the target: disengage.
template <typename T>
void AssignOptionalPickledRecord(std::optional<T>* target, const std::optional<T>& source) {
  if (source.has_value()) {
    if (target->has_value()) {
      **target = *source;
    } else {
      target->emplace(*source);
    }
  } else {
    target->reset();
  }
}

// A value pickled straight into a byte array behind a pointer field: the array header doubles as
// the pickle header.
template <typename T>
void SerializePickledValue(const T& value, PayloadFragment* fragment) {
  base::Pickle pickle;
  WritePickle(value, &pickle);
  const uint32_t at = AllocateElementArray(fragment->message, pickle.payload_size(), 1);
  std::memcpy(fragment->message->data() + at + 8, pickle.payload(), pickle.payload_size());
  fragment->offset = at;
}

// The byte array at `array` as a pickle payload (a view; the message is not written).
bool PickledValuePayload(const PayloadReader& r, uint64_t array, std::span<const uint8_t>* payload);

template <typename T>
bool ReadPickledValue(const PayloadReader& r, uint64_t field, T* out) {
  uint64_t array = 0;
  std::span<const uint8_t> payload;
  if (!r.Target(field, &array) || array == 0 || !PickledValuePayload(r, array, &payload)) {
    return false;
  }
  base::PickleIterator it(payload, r.message()->handle_count());
  return ReadPickle(&it, out);
}

// The engine record that travels pickled as an optional member of the response records.
struct PickledNativeRecord {
  int32_t kind = 0;
  std::string text;
  std::vector<uint8_t> data;
  bool operator==(const PickledNativeRecord&) const = default;
};
void WritePickle(const PickledNativeRecord& record, base::Pickle* pickle);
bool ReadPickle(base::PickleIterator* it, PickledNativeRecord* out);

// The parsed response headers as they travel: the status line and the header lines.
struct ResponseHeadersRecord {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> lines;
  bool operator==(const ResponseHeadersRecord&) const = default;
};
void WritePickle(const ResponseHeadersRecord& headers, base::Pickle* pickle);
bool ReadPickle(base::PickleIterator* it, ResponseHeadersRecord* out);

// --- arrays of record pointers -----------------------------------------------------------------

// What a null element of an array of record pointers does to its native element.
enum class NullElement { kKeep, kReset, kEmpty };

// `present(e)` false writes a null element. `Records` is a vector of elements, const or not.
template <typename Records, typename Present, typename Writer>
void SerializeRecordPointerElements(Records& records, PayloadFragment* fragment, Present present,
                                    Writer write) {
  Message* m = fragment->message;
  const uint32_t array = AllocateElementArray(m, records.size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!present(records[i])) continue;
    PayloadFragment element{m};
    write(records[i], &element);
    LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), element);
  }
}

template <typename T, typename Writer>
void SerializeRecordPointerArray(std::vector<T>& records, PayloadFragment* fragment, Writer write) {
  SerializeRecordPointerElements(records, fragment, [](const T&) { return true; }, write);
}

template <typename T, typename Present, typename Writer>
void SerializeRecordPointerArray(std::vector<T>& records, PayloadFragment* fragment,
                                 Present present, Writer write) {
  SerializeRecordPointerElements(records, fragment, present, write);
}

template <typename T, typename Writer>
void SerializeRecordPointerArray(std::vector<std::optional<T>>& records,
                                 PayloadFragment* fragment, Writer write) {
  Message* m = fragment->message;
  const uint32_t array = AllocateElementArray(m, records.size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!records[i]) continue;
    PayloadFragment element{m};
    write(*records[i], &element);
    LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), element);
  }
}

// The array of record pointers at the pointer field `field`: when its count differs from the
// vector's size a new vector of that many default elements replaces it; with an equal count the
// elements are reused. A null array empties the vector. Element i is read from pointer i; a null
// pointer does what `rule` says. False at the first failing element, the vector left resized.
template <NullElement rule, typename T, typename Reader>
bool ReadRecordPointerArrayAt(const PayloadReader& r, uint64_t array, std::vector<T>* out,
                              Reader read);

template <NullElement rule, typename T, typename Reader>
bool ReadRecordPointerArray(const PayloadReader& r, uint64_t field, std::vector<T>* out,
                            Reader read) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  return ReadRecordPointerArrayAt<rule>(r, array, out, read);
}

// The same over the array's own address (0: the vector emptied).
template <NullElement rule, typename T, typename Reader>
bool ReadRecordPointerArrayAt(const PayloadReader& r, uint64_t array, std::vector<T>* out,
                              Reader read) {
  uint32_t n = 0;
  if (array == 0) {
    out->clear();
    return true;
  }
  if (!r.Array(array, 8, &n)) return false;
  if (out->size() != n) {
    std::vector<T> fresh(n);
    out->swap(fresh);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t slot = array + 8 + uint64_t{i} * 8;
    uint64_t at = 0;
    if (!r.Target(slot, &at)) return false;
    if (at == 0) {
      if constexpr (rule != NullElement::kKeep) (*out)[i] = T{};
      continue;
    }
    if constexpr (rule == NullElement::kEmpty) {
      if (!(*out)[i]) (*out)[i].emplace();
      if (!read(r, at, &*(*out)[i])) return false;
    } else {
      if (!read(r, at, &(*out)[i])) return false;
    }
  }
  return true;
}

// --- URL vectors ------------------------------------------------------------------------------

// An array of pointers to URL structs {16, 0; +8 text}; texts over 0xFFFFFFF7 bytes end the
// process.
void SerializeUrlArray(const std::vector<std::string>& urls, PayloadFragment* fragment);
// A count unlike the vector's size gives a new vector of that many empty URLs; each non-null
// element is read into its place, a null one leaves the URL there as it was. A null array empties
// the vector.
bool ReadUrlArray(const PayloadReader& r, uint64_t field, std::vector<std::string>* out);

// --- maps keyed by 32-bit integers -------------------------------------------------------------

// A map keyed by 32-bit integers from a vector of {key, value} pairs, const or not.
template <typename Pairs, typename Writer>
void SerializeInt32KeyedPairs(Pairs& map, PayloadFragment* fragment, Writer write) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 24);
  fragment->offset = at;
  const uint32_t keys = AllocateElementArray(m, map.size(), 4);
  for (size_t i = 0; i < map.size(); ++i) {
    std::memcpy(m->data() + keys + 8 + i * 4, &map[i].first, 4);
  }
  LinkPointer(m, at + 8, PayloadFragment{m, keys});
  const uint32_t values = AllocateElementArray(m, map.size(), 8);
  LinkPointer(m, at + 16, PayloadFragment{m, values});
  for (size_t i = 0; i < map.size(); ++i) {
    PayloadFragment element{m};
    write(map[i].second, &element);
    LinkPointer(m, static_cast<uint32_t>(values + 8 + i * 8), element);
  }
}

template <typename V, typename Writer>
void SerializeInt32KeyedMap(std::vector<std::pair<int32_t, V>>& map,
                            PayloadFragment* fragment, Writer write) {
  SerializeInt32KeyedPairs(map, fragment, write);
}

// Empties `out` and fills it with the pairs in key order, the first of duplicate keys kept.
template <typename K, typename V>
void FillSortedKeepingFirst(std::vector<std::pair<K, V>>* out, std::vector<K>& keys, std::vector<V>& values) {
  const size_t n = std::min(keys.size(), values.size());
  // Keys in strictly ascending order, as our writers send them, are taken as they are.
  size_t ascending = n > 0 ? 1 : 0;
  while (ascending < n && keys[ascending - 1] < keys[ascending]) ++ascending;
  if (ascending == n) {
    out->clear();
    out->reserve(n);
    for (size_t i = 0; i < n; ++i) out->emplace_back(std::move(keys[i]), std::move(values[i]));
    return;
  }
  // A stable sort of the positions keeps the first of equal keys first: n log n whatever the order
  // the peer sent them in.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
  out->clear();
  out->reserve(n);
  for (size_t i : order) {
    if (!out->empty() && !(out->back().first < keys[i])) continue;
    out->emplace_back(std::move(keys[i]), std::move(values[i]));
  }
}

// Readers of one value of a map: the struct or byte array at `at` (0 for a null element).
bool ReadMapString(const PayloadReader& r, uint64_t at, std::string* out);
template <typename T, bool (*Read)(const PayloadReader&, uint64_t, T*)>
bool ReadMapRecord(const PayloadReader& r, uint64_t at, T* out) {
  return at != 0 && Read(r, at, out);
}

// The keys of the map at `map` (a struct address).
bool ReadMapKeys(const PayloadReader& r, uint64_t map, std::vector<int32_t>* keys,
                 uint64_t* values_array, uint32_t* values_count);

// The map at the pointer field `field`: keys and values are read into temporaries first (a
// failure leaves `out` as it was), then `out` is cleared and filled in key order, each key
// looked up in the sorted vector; the first of duplicate keys wins and the vector stays sorted
// ascending. A key count unlike the value count is refused. A null map empties `out`.
template <typename V, typename Reader>
bool ReadInt32KeyedMap(const PayloadReader& r, uint64_t field,
                       std::vector<std::pair<int32_t, V>>* out, Reader read) {
  uint64_t map = 0;
  if (!r.Target(field, &map)) return false;
  if (map == 0) {
    out->clear();
    return true;
  }
  std::vector<int32_t> keys;
  uint64_t values_array = 0;
  uint32_t n = 0;
  if (!ReadMapKeys(r, map, &keys, &values_array, &n)) return false;
  std::vector<V> values(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t at = 0;
    if (!r.Target(values_array + 8 + uint64_t{i} * 8, &at) || !read(r, at, &values[i])) {
      return false;
    }
  }
  FillSortedKeepingFirst(out, keys, values);
  return true;
}

// --- maps keyed by origins ---------------------------------------------------------------------

// A map struct {24, 0; +8 keys, +16 values} whose keys are origin structs {16, 0; +8 text}, in
// the vector's (sorted) order; each value through `write`.
template <typename V, typename Writer>
void SerializeOriginKeyedMap(std::vector<std::pair<std::string, V>>& map, PayloadFragment* fragment,
                             Writer write) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 24);
  fragment->offset = at;
  const uint32_t keys = AllocateElementArray(m, map.size(), 8);
  LinkPointer(m, at + 8, PayloadFragment{m, keys});
  for (size_t i = 0; i < map.size(); ++i) {
    PayloadFragment key{m};
    SerializeTextStruct(map[i].first, &key);
    LinkPointer(m, static_cast<uint32_t>(keys + 8 + i * 8), key);
  }
  const uint32_t values = AllocateElementArray(m, map.size(), 8);
  LinkPointer(m, at + 16, PayloadFragment{m, values});
  for (size_t i = 0; i < map.size(); ++i) {
    PayloadFragment element{m};
    write(map[i].second, &element);
    LinkPointer(m, static_cast<uint32_t>(values + 8 + i * 8), element);
  }
}

// An origin value of a map: the text struct at `at` (required).
bool ReadMapOrigin(const PayloadReader& r, uint64_t at, std::string* out);

// The map at the pointer field `field`, read as ReadInt32KeyedMap reads its maps: into
// temporaries first, key and value counts equal, the first of duplicate origins kept, the vector
// sorted by origin; a null map empties `out`.
template <typename V, typename Reader>
bool ReadOriginKeyedMap(const PayloadReader& r, uint64_t field,
                        std::vector<std::pair<std::string, V>>* out, Reader read) {
  uint64_t map = 0;
  if (!r.Target(field, &map)) return false;
  if (map == 0) {
    out->clear();
    return true;
  }
  uint64_t keys_array = 0, values_array = 0;
  uint32_t n = 0, values_count = 0;
  if (!r.Struct(map, 24) || !r.Target(map + 8, &keys_array) || !r.Target(map + 16, &values_array) ||
      keys_array == 0 || values_array == 0 || !r.Array(keys_array, 8, &n) ||
      !r.Array(values_array, 8, &values_count) || n != values_count) {
    return false;
  }
  std::vector<std::string> keys(n);
  std::vector<V> values(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t key = 0, value = 0;
    if (!r.Target(keys_array + 8 + uint64_t{i} * 8, &key) || !ReadMapOrigin(r, key, &keys[i]) ||
        !r.Target(values_array + 8 + uint64_t{i} * 8, &value) || !read(r, value, &values[i])) {
      return false;
    }
  }
  FillSortedKeepingFirst(out, keys, values);
  return true;
}

// --- maps keyed by sites --------------------------------------------------------------------

// A map struct {24, 0; +8 keys, +16 values} whose keys are site structs {16, 0; +8 origin}, in the
// vector's order, then the values, each through `write`. 0x1fffffff entries or more end the
// process.
template <typename V, typename Writer>
void SerializeSiteKeyedMap(std::vector<std::pair<std::string, V>>& map, PayloadFragment* fragment,
                           Writer write) {
  CHECK_LT(map.size(), size_t{0x1fffffff}) << "site-keyed map too long for a message";
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 24);
  fragment->offset = at;
  const uint32_t keys = AllocateElementArray(m, map.size(), 8);
  for (size_t i = 0; i < map.size(); ++i) {
    PayloadFragment key{m};
    SerializeSiteStruct(map[i].first, &key);
    LinkPointer(m, static_cast<uint32_t>(keys + 8 + i * 8), key);
  }
  LinkPointer(m, at + 8, PayloadFragment{m, keys});
  const uint32_t values = AllocateElementArray(m, map.size(), 8);
  for (size_t i = 0; i < map.size(); ++i) {
    PayloadFragment element{m};
    write(map[i].second, &element);
    LinkPointer(m, static_cast<uint32_t>(values + 8 + i * 8), element);
  }
  LinkPointer(m, at + 16, PayloadFragment{m, values});
}

// An array of pointers at the pointer field `field` read element by element into `out`: the
// vector takes the array's count (resized only when it differs), a null element leaves its value
// as it is, the first element that fails gives false.
template <typename V, typename Reader>
bool ReadSiteValueList(const PayloadReader& r, uint64_t field, std::vector<V>* out, Reader read) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array) || array == 0 || !r.Array(array, 8, &n)) return false;
  if (out->size() != n) out->resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    if (element != 0 && !read(r, element, &(*out)[i])) return false;
  }
  return true;
}

// The sites of a site array (null elements stay default, empty sites).
bool ReadSiteList(const PayloadReader& r, uint64_t field, std::vector<std::string>* out);

// A site-keyed map of signed 64-bit values: the keys a site array, the values one array of
// 64-bit values (DeserializeInt64Array). Read as ReadSiteValueMap reads its maps.
using SiteInt64Map = std::vector<std::pair<std::string, int64_t>>;
void SerializeSiteInt64Map(const SiteInt64Map& map, PayloadFragment* fragment);
bool ReadSiteInt64Map(const PayloadReader& r, uint64_t field, SiteInt64Map* out);

// The map at the pointer field `field`: keys and values into fresh lists (null elements default),
// equal counts, then `out` emptied and filled in order, sorted by site with the first of
// duplicate sites kept. A null map succeeds and leaves `out` as it was.
template <typename V>
bool ReadSiteValueMap(const PayloadReader& r, uint64_t field, std::vector<std::pair<std::string, V>>* out,
                      bool (*read)(const PayloadReader&, uint64_t, V*)) {
  uint64_t map = 0;
  if (!r.Target(field, &map)) return false;
  if (map == 0) return true;
  if (!r.Struct(map, 24)) return false;
  std::vector<std::string> keys;
  std::vector<V> values;
  if (!ReadSiteList(r, map + 8, &keys) || !ReadSiteValueList(r, map + 16, &values, read) ||
      keys.size() != values.size()) {
    return false;
  }
  FillSortedKeepingFirst(out, keys, values);
  return true;
}

// An array of signed 64-bit values {8n + 8, n} at the pointer field `field`: a list whose size
// differs from the count is replaced by count zeros, then every element is copied in order.
bool DeserializeInt64Array(const PayloadReader& r, uint64_t field, std::vector<int64_t>* out);

// Copies [first, last) into `out` (room for the whole range taken first, each element copied in
// order); a range beyond the container's maximum ends the process.
template <typename Record>
void CopyRecordList(std::vector<Record>* out, const Record* first, const Record* last) {
  const size_t n = static_cast<size_t>(last - first);
  CHECK_LE(n, out->max_size()) << "record list too long";
  out->clear();
  out->reserve(n);
  for (const Record* it = first; it != last; ++it) out->push_back(*it);
}

// --- hand-written members ----------------------------------------------------------------------

// An optional 32-bit value boxed in {16, 0; +8 value} (null when absent); the value is 0..4.
using OptionalInt32Box = std::optional<int32_t>;
void SerializeOptionalInt32Box(const OptionalInt32Box& value, PayloadFragment* fragment);
bool ReadOptionalInt32Box(const PayloadReader& r, uint64_t field, OptionalInt32Box* out);

// A 32-bit value with a flag, always written: {16, 0; +8 value, +12 bit 0 flag}.
struct Int32AndFlag {
  int32_t value = 0;
  bool flag = false;
  bool operator==(const Int32AndFlag&) const = default;
};
void SerializeInt32AndFlag(const Int32AndFlag& value, PayloadFragment* fragment);
bool ReadInt32AndFlag(const PayloadReader& r, uint64_t field, Int32AndFlag* out);

// A list of strings with two flags, or nothing: {24, 0; +8 string array, +16 bits 0 and 1}.
struct FlaggedStringList {
  std::vector<std::string> strings;
  bool flag_a = false;
  bool flag_b = false;
  bool operator==(const FlaggedStringList&) const = default;
};
using OptionalFlaggedStringList = std::optional<FlaggedStringList>;
void SerializeOptionalFlaggedStringList(const OptionalFlaggedStringList& list,
                                        PayloadFragment* fragment);
// Null destroys a list the target held.
bool ReadOptionalFlaggedStringList(const PayloadReader& r, uint64_t field,
                                   OptionalFlaggedStringList* out);

// The engine values of the keyed lists' third list: each a text struct {16, 0; +8 text}, or a
// null element (std::nullopt). Every element, null ones included, is read into its place; a
// count unlike the vector's size gives a new vector first.
using EngineValueList = std::vector<std::optional<std::string>>;
void SerializeEngineValueList(EngineValueList& values, PayloadFragment* fragment);
bool ReadEngineValueList(const PayloadReader& r, uint64_t field, EngineValueList* out);

// --- unions -----------------------------------------------------------------------------------

// The record alternative of the response unions: {16 or more, 0; +8 text}.
struct UnionTextRecord {
  std::string text;
  bool operator==(const UnionTextRecord&) const = default;
};

// The union's size word and tag at `at`; false for a union outside the message or misaligned.
// Inline, so that the two words reach the caller in registers: read back from the caller's stack
// right after a call that stored them there through pointers, they cost a stall on processors
// that forward a stack slot's last store by its address form.
inline bool UnionHeader(const PayloadReader& r, uint64_t at, uint32_t* size, uint32_t* tag) {
  if (at % 8 != 0 || !r.Has(at, 16)) return false;
  *size = r.Get<uint32_t>(at);
  *tag = r.Get<uint32_t>(at + 4);
  return true;
}
// {16, tag} at `at`.
void SetUnionHeader(Message* m, uint32_t at, int32_t tag);
// The record alternative behind the data word at `field` (required) and its writer.
bool ReadUnionTextRecord(const PayloadReader& r, uint64_t field, UnionTextRecord* out);
void SerializeUnionTextRecord(const UnionTextRecord& record, Message* m, uint32_t field);

// A location: a 16-bit path, or a platform handle (a handle word of 0 or -1 makes it a path).
// Inline union {16, tag, data}: tag 1 the path (data: pointer to a 16-bit string struct), tag 0
// the handle (data: its index in the message's handle list, the handle moved out when written).
struct LocationValue {
  std::u16string path;
  int64_t handle = 0;
  bool IsPath() const { return handle == 0 || handle == -1; }
  // Paths compare by text; handles by presence, as they differ across processes.
  bool operator==(const LocationValue& o) const {
    return IsPath() == o.IsPath() && (!IsPath() || path == o.path);
  }
};
void SerializeLocationValue(LocationValue& location, Message* m, uint32_t at);
// Size 0 leaves `out` as it was (an optional one disengaged); tags other than 0 and 1 fail.
bool ReadLocationValue(const PayloadReader& r, uint64_t at, LocationValue* out);
bool ReadLocationValue(const PayloadReader& r, uint64_t at, std::optional<LocationValue>* out);

// A list of texts behind a pointer-field validator that checks its header only:
// {16, 0; +8 string array}. A null pointer reads as an empty list.
struct OutsideTextList {
  std::vector<std::string> texts;
  bool operator==(const OutsideTextList&) const = default;
};
void SerializeOutsideTextList(const OutsideTextList& list, PayloadFragment* fragment);
bool ReadOutsideTextList(const PayloadReader& r, uint64_t field, OutsideTextList* out);

// An engine value carried as bytes in tag 0 of an inline union (data: pointer to the byte
// array); its reader refuses the union's other tags and an absent union.
void SerializeBytesUnion(const std::vector<uint8_t>& bytes, Message* m, uint32_t at);
bool ReadBytesUnion(const PayloadReader& r, uint64_t at, std::vector<uint8_t>* out);

// Tag 0 a flag held inline (bit 0 of the data), tag 1 a record, tag 2 a string. Copies copy the
// record.
struct FlagRecordOrStringUnion {
  FlagRecordOrStringUnion() = default;
  FlagRecordOrStringUnion(const FlagRecordOrStringUnion& other);
  FlagRecordOrStringUnion(FlagRecordOrStringUnion&&) noexcept = default;
  FlagRecordOrStringUnion& operator=(const FlagRecordOrStringUnion& other);
  FlagRecordOrStringUnion& operator=(FlagRecordOrStringUnion&&) noexcept = default;
  bool operator==(const FlagRecordOrStringUnion& other) const;

  int32_t tag = 0;
  bool flag = false;
  std::unique_ptr<UnionTextRecord> record;
  std::string text;
};
// The 16-byte union at `at`: a new union object replaces `*out` only when the read succeeds; an
// unknown tag, a null alternative or a failed read returns false with `*out` untouched. A null
// union (size 0) resets `*out`.
bool ReadFlagRecordOrStringUnion(const PayloadReader& r, uint64_t at,
                                 std::unique_ptr<FlagRecordOrStringUnion>* out);
void SerializeFlagRecordOrStringUnion(const FlagRecordOrStringUnion& u, Message* m, uint32_t at);

// Tag 0 a pair of strings ({24, 0; +8, +16}), tag 1 a record.
struct StringPairOrEngineRecordUnion {
  int32_t tag = 0;
  std::pair<std::string, std::string> pair;
  std::unique_ptr<UnionTextRecord> record;
};
bool ReadStringPairOrEngineRecordUnion(const PayloadReader& r, uint64_t at,
                                       std::unique_ptr<StringPairOrEngineRecordUnion>* out);
void SerializeStringPairOrEngineRecordUnion(const StringPairOrEngineRecordUnion& u, Message* m,
                                            uint32_t at);

// --- arrays of plain numbers -------------------------------------------------------------------

// The array at `array` (not a field): a count unlike the vector's size gives a new vector of
// that many values, an equal count keeps the storage; then the values are copied.
bool ReadInt16ArrayIntoNewVector(const PayloadReader& r, uint64_t array,
                                 std::vector<int16_t>* out);
bool ReadInt32ArrayIntoNewVector(const PayloadReader& r, uint64_t array,
                                 std::vector<int32_t>* out);
// The pointer field forms: a null array clears the vector.
bool ReadOptionalInt16Array(const PayloadReader& r, uint64_t field, std::vector<int16_t>* out);
bool ReadOptionalInt32Array(const PayloadReader& r, uint64_t field, std::vector<int32_t>* out);
bool ReadOptionalUint64Array(const PayloadReader& r, uint64_t field, std::vector<uint64_t>* out);
// The array at `array` resized to its count (new values zero) and copied.
bool DeserializeInt32Array(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out);

// --- tracing ------------------------------------------------------------------------------------

// What the bindings need of a trace-argument writer; the tracing layer implements it.
class TraceArgSink {
 public:
  virtual ~TraceArgSink() = default;
  virtual void BeginScope() = 0;
  virtual void EndScope() = 0;
  virtual void WriteInt(int64_t value) = 0;
};
// A 64-bit identifier as an integer argument inside five nested scopes.
void WriteTraceArgId(TraceArgSink* sink, uint64_t id);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_RESPONSE_RECORDS_H_
