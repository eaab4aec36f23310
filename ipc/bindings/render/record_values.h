// Member kinds of the rendering-engine records that the generator leaves to hand-written code
// (`hand Type` members): optional 16-bit texts, optional 16-bit number lists, font-family maps
// (8-bit keys to 16-bit names) and optional rect lists. Each writer writes nothing for an absent
// value (the parent links null); each reader takes the pointer field at `field`, reads null as
// absent and checks every bound itself.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_RECORD_VALUES_H_
#define BRONTILE_IPC_BINDINGS_RENDER_RECORD_VALUES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/pickle.h"
#include "ipc/bindings/runtime/in_order_run.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/render/messaging_values.h"

namespace ipc::bindings {

using OptString16 = std::optional<std::u16string>;
void SerializeOptString16(const OptString16& text, PayloadFragment* fragment);
bool ReadOptString16(const PayloadReader& r, uint64_t field, OptString16* out);

using OptU16List = std::optional<std::vector<uint16_t>>;
void SerializeOptU16List(const OptU16List& list, PayloadFragment* fragment);
bool ReadOptU16List(const PayloadReader& r, uint64_t field, OptU16List* out);

// A map struct {keys: array of strings, values: array of 16-bit text structs}, in wire order.
using FontFamilyMapWire = std::optional<std::vector<std::pair<std::string, std::u16string>>>;
void SerializeFontFamilyMapWire(const FontFamilyMapWire& map, PayloadFragment* fragment);
// False when the key and value counts differ.
bool ReadFontFamilyMapWire(const PayloadReader& r, uint64_t field, FontFamilyMapWire* out);
// The same map in a record's run, laid out as the writer lays it out (the struct, the key array,
// each key's bytes, the value array, each value's struct and units); false for any other layout.
bool ReadFontFamilyMapWireRun(InOrderRun& run, uint64_t field, FontFamilyMapWire* out);

struct RectValue {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const RectValue&) const = default;
};
// An array of pointers to 24-byte rect structs {x at 8, y at 12, width at 16, height at 20}.
using OptRectList = std::optional<std::vector<RectValue>>;
int64_t SerializeOptRectList(const OptRectList& list, PayloadFragment* fragment);
// A null element fails the read.
bool ReadOptRectList(const PayloadReader& r, uint64_t field, OptRectList* out);

// A 20-byte record that travels in its legacy pickled form (five 32-bit values in a pickle behind
// a struct {+8 byte array}).
struct PickledFormRecord {
  int32_t values[5] = {0, 0, 0, 0, 0};
  bool operator==(const PickledFormRecord&) const = default;
};
void WritePickle(const PickledFormRecord& record, base::Pickle* pickle);
bool ReadPickle(base::PickleIterator* it, PickledFormRecord* out);
// The record's pickled struct written and read straight between the message and the record,
// without a base::Pickle: the bytes the generic SerializePickledRecord writes, and what the
// generic ReadPickledRecordField accepts (a payload of at least the five values; `out` untouched
// on failure). The generated writers and readers of the record's field take these.
uint32_t SerializePickledRecord(const PickledFormRecord& record, PayloadFragment* fragment);
bool ReadPickledRecordField(const PayloadReader& r, uint64_t field, PickledFormRecord* out);

// A text that travels as a pickled string behind a struct {+8 byte array}.
struct PickledText {
  std::string text;
  bool operator==(const PickledText&) const = default;
};
void WritePickle(const PickledText& value, base::Pickle* pickle);
bool ReadPickle(base::PickleIterator* it, PickledText* out);

// Maps of flags: a struct {24, 0; +8 key array, +16 bit array {8 + ceil(n / 8), n; bit i of
// byte i / 8}}, natively the {key, flag} entries in wire order. A text map holds at most
// 0x1FFFFFFE entries, a number map 0x3FFFFFFD; more ends the process. Key and bit counts must
// agree; a null map reads as empty.
struct TextFlagEntry {
  std::string text;
  bool flag = false;
  bool operator==(const TextFlagEntry&) const = default;
};
using TextFlagMap = std::vector<TextFlagEntry>;
void SerializeTextFlagMap(const TextFlagMap& map, PayloadFragment* fragment);
bool ReadTextFlagMap(const PayloadReader& r, uint64_t field, TextFlagMap* out);

struct NumberFlagEntry {
  int32_t key = 0;
  bool flag = false;
  bool operator==(const NumberFlagEntry&) const = default;
};
using NumberFlagMap = std::vector<NumberFlagEntry>;
void SerializeNumberFlagMap(const NumberFlagMap& map, PayloadFragment* fragment);
bool ReadNumberFlagMap(const PayloadReader& r, uint64_t field, NumberFlagMap* out);

// A four-state kind: native 1 to 4 travel as 0 to 3. Another native value is reported (not
// reached, not fatal) and travels as 0; another wire value fails and leaves `out` as it was.
uint32_t FourStateKindToWire(int32_t native);
bool FourStateKindFromWire(uint32_t wire, int32_t* out);

// Arrays of pointers to records, read element by element: a vector whose size differs from the
// count is replaced by one of default records; a null element leaves its record default; false at
// the first element that fails (the ones before it stay read).
template <typename Record>
bool ReadRecordPointerArray(const PayloadReader& r, uint64_t field, std::vector<Record>* out,
                            bool (*read)(const PayloadReader&, uint64_t, Record*)) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  if (!r.Array(array, 8, &n)) return false;
  if (out->size() != n) *out = std::vector<Record>(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    if (element != 0 && !read(r, element, &(*out)[i])) return false;
  }
  return true;
}

// An array of arrays of pointers to records: the outer vector takes the outer count; a null inner
// array empties its vector, another is read as above.
template <typename Record>
bool ReadNestedRecordArrays(const PayloadReader& r, uint64_t field, std::vector<std::vector<Record>>* out,
                            bool (*read)(const PayloadReader&, uint64_t, Record*)) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  if (!r.Array(array, 8, &n)) return false;
  out->resize(n);
  for (uint32_t i = 0; i < n; ++i)
    if (!ReadRecordPointerArray(r, array + 8 + uint64_t{i} * 8, &(*out)[i], read)) return false;
  return true;
}

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RENDER_RECORD_VALUES_H_
