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
#include <optional>
#include <utility>
#include <vector>

#include "ipc/bindings/render/record_values.h"
#include "ipc/bindings/runtime/records_support.h"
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

// --- records of compositing and layout messages ------------------------------------------------
//
// Times are {16, 0; +8 signed 64-bit microseconds}. A nested block is {32, 0; +8 u64 first, +16 16
// bytes}, reached through a holder {16, 0; +8 pointer to the block}; a null block pointer reads
// as first 0 and the 16 bytes of kUnsetBlockBytes. Texts of the faults that have one go to the
// reader-error hook before the read fails.

// Where the readers' fault texts go (the log by default; tests watch it).
void SetReadErrorTextHook(void (*hook)(const char* text));
void ReportReadErrorText(const char* text);

inline constexpr uint8_t kUnsetBlockFill = 0xFF;
struct NestedBlock {
  uint64_t first = 0;
  uint8_t rest[16] = {};
  bool operator==(const NestedBlock&) const = default;
};

// The time at the pointer field `field`; a null pointer leaves `*out` as it was (and answers
// true).
bool ReadOptionalTimeStruct(const PayloadReader& r, uint64_t field, int64_t* out);

// {8: time, 16: i32, 20 bit 0: bool, 24: time}; a null time reads as 0.
struct TwoTimeRecord {
  int64_t time_1 = 0;
  int32_t value = 0;
  bool flag = false;
  int64_t time_2 = 0;
  bool operator==(const TwoTimeRecord&) const = default;
};
bool ReadTwoTimeRecord(const PayloadReader& r, uint64_t at, TwoTimeRecord* out);

// The nested record of a four-time record: {24, 0; +8 i64, +16 i32}.
struct FourTimeNestedRecord {
  int64_t value = 0;
  int32_t count = 0;
  bool operator==(const FourTimeNestedRecord&) const = default;
};
bool ReadFourTimeNestedRecord(const PayloadReader& r, uint64_t at, FourTimeNestedRecord* out);

// {8: time 1, 16: time 2, 24: {16: +8 time 3, +16 time 4} (24 bytes), 32: nested record}; every
// pointer may be null, which leaves its fields as they were.
struct FourTimeRecord {
  int64_t time_1 = 0, time_2 = 0, time_3 = 0, time_4 = 0;
  FourTimeNestedRecord nested;
  bool operator==(const FourTimeRecord&) const = default;
};
bool ReadFourTimeRecord(const PayloadReader& r, uint64_t at, FourTimeRecord* out);

// {8, 12: i32; 16: id struct (not zero); 24: integer rect; 32: nested block holder}.
struct RectWithIdRecord {
  int32_t first = 0, second = 0;
  uint64_t id = 0;
  RectValue rect;
  NestedBlock block;
  bool operator==(const RectWithIdRecord&) const = default;
};
bool ReadRectWithIdRecord(const PayloadReader& r, uint64_t at, RectWithIdRecord* out);

// {8, 12: i32; 16: integer rect; 24: nested block holder; 32: array of pointers to such records,
// null for none}. Nesting deeper than kMaxRecordDepth fails.
inline constexpr int kMaxRecordDepth = 200;
struct RectListRecord {
  int32_t first = 0, second = 0;
  RectValue rect;
  NestedBlock block;
  std::vector<RectListRecord> children;
  bool operator==(const RectListRecord&) const = default;
};
bool ReadRectListRecord(const PayloadReader& r, uint64_t at, RectListRecord* out, int depth = 0);
bool ReadRectListRecordArray(const PayloadReader& r, uint64_t array, std::vector<RectListRecord>* out,
                             int depth = 0);

// {8: u64}; never fails past the struct's bounds.
bool ReadIdValue(const PayloadReader& r, uint64_t at, uint64_t* out);

// {8, 16, 24: times}; a null time leaves its field as it was.
struct ThreeTimeRecord {
  int64_t time_1 = 0, time_2 = 0, time_3 = 0;
  bool operator==(const ThreeTimeRecord&) const = default;
};
bool ReadThreeTimeRecord(const PayloadReader& r, uint64_t at, ThreeTimeRecord* out);

// {8: id struct (not zero); 16: nullable {16, 0; +8 u32} value; 24: float rect A; 32: integer size;
// 40: float pair; 48: u64; 56: float rect B; 64 bits 0 and 1: two flags; 68: f32}.
struct LayerGeometryRecord {
  uint64_t id = 0;
  uint32_t value = 0;
  bool has_value = false;
  FloatRect rect_a;
  IntSize size;
  float pair[2] = {0, 0};
  uint64_t raw = 0;
  FloatRect rect_b;
  bool flag_a = false, flag_b = false;
  float scale = 0;
  bool operator==(const LayerGeometryRecord&) const = default;
};
bool ReadLayerGeometryRecord(const PayloadReader& r, uint64_t at, LayerGeometryRecord* out);

// A sequenced id {16: +8 pointer to an id struct, +16 pointer to {24, 0; +8 i32 first sequence,
// +12 i32 second sequence, +16 nullable token}} held by an owner record {16, 0; +8 pointer to it}.
struct SequencedId {
  uint64_t id = 0;
  int32_t first_sequence = 0, second_sequence = 0;
  std::optional<Token> token;
  bool operator==(const SequencedId&) const = default;
};
bool ReadSequencedIdOwnerRecord(const PayloadReader& r, uint64_t at, SequencedId* out);

// {8: owner record; 16: {24, 0; four f32}; 24 bits 0 to 2: three flags}. The id, both sequence
// numbers and a present token must not be zero, and the four values must be finite.
struct SequencedIdRecord {
  SequencedId sequenced;
  float values[4] = {0, 0, 0, 0};
  bool flags[3] = {false, false, false};
  bool operator==(const SequencedIdRecord&) const = default;
};
bool ReadSequencedIdRecord(const PayloadReader& r, uint64_t at, SequencedIdRecord* out);

// The surface state (96 bytes): 8: value as in the layer geometry (required); 16: integer size; 24:
// flag byte; 28: mode A (0 to 2); 32, 40: id structs; 48: {24, 0; four f32}; 56: array of at most
// 4 f32; 64: nested block holder (required); 72: nullable integer rect; 80: mode B (0 to 2); 88:
// {24, 0; +8 bit 0 flag, +16 array of at most 2 bytes}.
struct SurfaceStateRecord {
  uint32_t value = 0;
  bool has_value = false;
  IntSize size;
  bool has_state = false;
  uint8_t flags = 0;  // bit 2 from wire bit 0; bits 0, 1, 3, 5, 4 from wire bits 1 to 5
  uint64_t id_a = 0, id_b = 0;
  uint32_t modes = 0;  // mode A in bits 0-1, mode B in bits 2-3
  NestedBlock block;
  uint8_t mode_b_bytes[2] = {0, 0};
  uint8_t mode_b_byte_count = 0;
  bool mode_b_flag = false;
  float values[4] = {0, 0, 0, 0};
  float extra[4] = {0, 0, 0, 0};
  uint8_t extra_count = 0;
  std::optional<RectValue> clip;
  bool operator==(const SurfaceStateRecord&) const = default;
};
bool ReadSurfaceStateRecord(const PayloadReader& r, uint64_t at, SurfaceStateRecord* out);

// A pointer field to an array of 64-bit values: null empties `out`.
bool ReadNullableValueArray(const PayloadReader& r, uint64_t field, std::vector<uint64_t>* out);

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_GEOMETRY_READERS_H_
