// The common values of the second block's interfaces with their wire readers and writers: URLs
// over net::Url, origins over net::Origin, tokens, boxed 64- and 32-bit values, pairs, the union
// value (the dynamic value union), and the range rules of rects and sizes.
//
// Readers take the reader and the offset of the value's struct (or of the pointer field, where
// the name says so) and return false when the value is not acceptable; they check bounds
// themselves. A URL or origin struct is {16, 0; +8 pointer to the text's byte array}.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_WIRE_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_WIRE_VALUES_H_

#include <cfloat>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/values/variant_value.h"
#include "ipc/bindings/render/geometry_readers.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"
#include "net/base/origin.h"
#include "net/base/url.h"

namespace ipc::bindings {

// The longest URL text a reader accepts.
inline constexpr uint32_t kMaxUrlTextBytes = 2 * 1024 * 1024;

// A byte array (the pointer field at `field`; null gives an empty string).
bool DeserializeString(const PayloadReader& r, uint64_t field, std::string* out);
// A struct holding one byte array at 8 (a null array gives an empty text).
bool ReadTextStructAt(const PayloadReader& r, uint64_t at, std::string* out);

// A URL struct at `at`: false when its text is longer than kMaxUrlTextBytes or is no valid URL.
bool ReadUrlStruct(const PayloadReader& r, uint64_t at, net::Url* out);
// The pointer field at `field`: null gives the empty URL.
bool ReadUrlField(const PayloadReader& r, uint64_t field, net::Url* out);
void SerializeUrlStruct(const net::Url& url, PayloadFragment* fragment);

// An origin struct at `at`: its text must be a serialised origin ("null" for an opaque one, which
// reads as a fresh opaque origin) written the way the origin writes itself; anything else (a
// default port spelt out, upper case, a path) is refused.
bool ReadOriginStruct(const PayloadReader& r, uint64_t at, net::Origin* out);
void WriteOriginStruct(const net::Origin& origin, PayloadFragment* fragment);

// A 24-byte token struct {+8 high, +16 low} at `at`.
bool ReadTokenStruct(const PayloadReader& r, uint64_t at, Token* out);
// A 16-byte struct {+8 i64} and {+8 u32}; a 24-byte pair {+8, +16}.
bool ReadInt64Struct(const PayloadReader& r, uint64_t at, int64_t* out);
bool ReadValue32Struct(const PayloadReader& r, uint64_t at, uint32_t* out);
bool ReadPairStruct(const PayloadReader& r, uint64_t at, std::pair<uint64_t, uint64_t>* out);

// The union value: the dynamic value union (16 bytes inline at `at`).
using UnionValue = base::VariantValue;
bool ReadUnionValue(const PayloadReader& r, uint64_t at, UnionValue* out);
void WriteUnionValue(const UnionValue& value, PayloadFragment* fragment, bool inlined);

// Rects and sizes. An integer rect {i32 x, y, width, height} is refused with a negative width or
// height and saturated to the i32 range (render/geometry_readers.h's rule); in a float rect or
// size a width or height not above kFloatExtentThreshold becomes 0, a negative one (or NaN) is
// refused.
inline constexpr float kFloatExtentThreshold = FLT_EPSILON;
using render::FloatRect;
float ClampFloatExtent(float extent);
// The pointer field at `field` to {16 + 8: the four values at 8..20}; null is refused.
bool ReadSecondBlockIntRect(const PayloadReader& r, uint64_t field, RectValue* out);
bool ReadSecondBlockFloatRect(const PayloadReader& r, uint64_t field, FloatRect* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_WIRE_VALUES_H_
