// Readers of the geometry and identifier structs of compositing and layout messages, and of the
// array fields that carry enumerations, floats and optional shorts. Every reader takes the
// pointer field at `field` of a received payload and checks every bound itself.
//
// Geometry is sanitised as it is read: a negative width or height fails; an integer rect is
// clamped so that it never reaches past the i32 range; a float width or height not above
// kFloatSizeThreshold is stored as 0. A zero id fails where an id is required.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_GEOMETRY_READERS_H_
#define BRONTILE_IPC_BINDINGS_RENDER_GEOMETRY_READERS_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "ipc/bindings/render/record_values.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings::render {

inline constexpr float kFloatSizeThreshold = 1e-6f;

struct FloatRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FloatRect&) const = default;
};
struct IntSize {
  int32_t width = 0, height = 0;
  bool operator==(const IntSize&) const = default;
};
struct OptionalShort {
  int16_t value = 0;
  bool present = false;
  bool operator==(const OptionalShort&) const = default;
};

// {i32 x, y, width, height} at 8..20, behind the pointer at `field` (which must not be null).
bool ReadIntRect(const PayloadReader& r, uint64_t field, RectValue* out);
// {f32 x, y, width, height} at 8..20.
bool ReadFloatRect(const PayloadReader& r, uint64_t field, FloatRect* out);
// {i32 width, height} at 8, 12.
bool ReadIntSize(const PayloadReader& r, uint64_t field, IntSize* out);
// {u64 value} at 8; with `require_nonzero`, an all-zero id fails.
bool ReadIdStruct(const PayloadReader& r, uint64_t field, bool require_nonzero, uint64_t* out);

// The rule of the integer rect, on values already read.
bool SanitizeIntRect(RectValue* rect);

// Enumeration arrays with an extensible default: a value below `limit` is kept, any other
// (negative ones too) becomes 0. The array pointer must not be null.
bool ReadKindArray(const PayloadReader& r, uint64_t field, uint32_t limit, std::vector<int32_t>* out);
bool ReadFloatArray(const PayloadReader& r, uint64_t field, std::vector<float>* out);
// An array of pointers to 16-byte boxes {i16 at 8}; a null element reads as {0, false}.
bool ReadOptionalShortArray(const PayloadReader& r, uint64_t field, std::vector<OptionalShort>* out);

// A map {8: array of i32 keys, 16: array of u64 values} into entries sorted by key; the first of
// a repeated key wins. The counts must be equal; `key_valid` rejects a key, failing the map. A
// null map pointer leaves `out` as it was.
using IntKeyedMap = std::vector<std::pair<int32_t, uint64_t>>;
bool ReadIntKeyedMap(const PayloadReader& r, uint64_t field, bool (*key_valid)(int32_t), IntKeyedMap* out);

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_GEOMETRY_READERS_H_
