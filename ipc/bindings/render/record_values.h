// Member kinds of the rendering-engine records that the generator leaves to hand-written code
// (`hand Type` members): optional 16-bit texts, optional 16-bit number lists, font-family maps
// (8-bit keys to 16-bit names) and optional rect lists. Each writer writes nothing for an absent
// value (the parent links null); each reader takes the pointer field at `field`, reads null as
// absent and checks every bound itself.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_RECORD_VALUES_H_
#define BRONTILE_IPC_BINDINGS_RENDER_RECORD_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/pickle.h"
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

struct RectValue {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const RectValue&) const = default;
};
// An array of pointers to 24-byte rect structs {x at 8, y at 12, width at 16, height at 20}.
using OptRectList = std::optional<std::vector<RectValue>>;
void SerializeOptRectList(const OptRectList& list, PayloadFragment* fragment);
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

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RENDER_RECORD_VALUES_H_
