// The small shared readers and writers of the second block that no interface owns: the remote
// endpoint pair, the single flag set, shapes and the region style, the optional token union, the
// optional outside record, the blob entry lists of a script message and the pickled view kind.
// (The endpoint pair is frame_tree_values.h's, the flag set and token pairs render_common's
// flag_set_pair.h, the scaled pair frame_link_values.h's.)
//
// Wire forms (header {size, 0}; pointers relative to their field; b.k is bit k of byte b):
//   remote endpoint pair {24; +8 remote {u32 index, u32 version}, +16 u32 associated endpoint}
//   flag set             {16; seven bools at 8.0 to 8.6}
//   shape                {48; +8 i32 kind, 12.0 bool, +16, +24, +32, +40 pairs {16; two f32}}
//   shape pair           {24; +8, +16 shapes}
//   region style         {88; +8 {24; four f32}, +16 {16; two f32}?, 24.0 bool, 24.1 bool, +28 f32,
//                        +32 shape pair, +40 {16; 8.0 bool}?, +48 {16; two i32}, +56 link {24; +8 i32,
//                        +12 i32, +16 token}?, +64 ... +76 four f32, +80 i32 kind (0 to 2)}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SHAPES_AND_PAIRS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SHAPES_AND_PAIRS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "render_common/messaging/serialized_value_message.h"

namespace ipc::bindings {

struct RemoteEndpointPairRecord {
  UnboundRemote remote;  // with its version
  EndpointHandleValue second;
  bool operator==(const RemoteEndpointPairRecord&) const = default;
};
// Nothing for a null owner; both holders move into the message.
void SerializeRemoteEndpointPair(std::unique_ptr<RemoteEndpointPairRecord>& record, PayloadFragment* fragment);
// A new record replaces the owner's; false for an endpoint index the message does not hold.
bool ReadRemoteEndpointPair(const PayloadReader& r, uint64_t at, std::unique_ptr<RemoteEndpointPairRecord>* owner);

// One flag set (render_common's seven-flag record); nothing for a null owner.
void SerializeFlagSet(const std::unique_ptr<SevenFlagRecord>& flags, PayloadFragment* fragment);

using FloatPair = std::pair<float, float>;
struct ShapeRecord {
  int32_t kind = 0;  // 0 to 4
  std::array<FloatPair, 4> points{};
  bool flag = false;
};
struct ShapePairRecord {
  ShapeRecord first;
  ShapeRecord second;
};
struct RegionLink {
  int32_t first = 0;
  int32_t second = 0;
  Token token;
};
struct RegionStyleRecord {
  bool visible = false;
  std::array<float, 4> bounds{};  // x, y, width, height
  std::optional<FloatPair> offset;
  ShapePairRecord shapes;
  bool clipped = false;
  std::optional<bool> opaque;
  float opacity = 0;
  std::pair<int32_t, int32_t> pair{0, 0};
  std::optional<RegionLink> link;
  std::array<float, 4> radii{};
  int32_t kind = 0;  // 0 to 2
};
inline constexpr int32_t kMaxShapeKind = 4;
inline constexpr int32_t kMaxRegionStyleKind = 2;
// A kind past 4 (or negative) is reported as an impossible case and written as 4.
void SerializeShapeRecord(const ShapeRecord& record, PayloadFragment* fragment);
void SerializeShapePair(const ShapePairRecord& record, PayloadFragment* fragment);
// A kind past 2 is reported as an impossible case and written as 0.
void SerializeRegionStyleRecord(const RegionStyleRecord& record, PayloadFragment* fragment);

// The inline 16-byte token union at `at`: size 0 leaves `out` empty, anything else engages it and
// reads the union.
bool ReadOptionalTokenVariant(const PayloadReader& r, uint64_t at, TokenVariant* out);

// A nullable pointer field to an outside record: null disengages `out`; otherwise it is engaged
// with the record's default and read by `read(reader, struct at, T*)`.
template <typename T, typename Read>
bool ReadOptionalOutsideRecord(const PayloadReader& r, uint64_t field, std::optional<T>* out, Read read) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  out->reset();
  return at == 0 || read(r, at, &out->emplace());
}

using BlobEntryList = std::vector<std::unique_ptr<render_common::BlobEntryRecord>>;
// The blob entries of a script message, the array of nullable entry pointers at `array` (a null
// element a null entry): a list of another size is replaced by one of the wire count (old entries
// destroyed from the last), an equal one reused.
bool ReadBlobHandleArray(const PayloadReader& r, uint64_t array, BlobEntryList* out);
// The same behind the pointer field at `field`; a null array empties the list (from the last).
bool ReadBlobHandleArrayOrClear(const PayloadReader& r, uint64_t field, BlobEntryList* out);

// The view's legacy kind as the payload of an 8-byte pickle {4, value}; 0 to 4.
inline constexpr int32_t kMaxPickledViewKind = 4;
bool ReadPickledViewEnum(const uint8_t* pickle, size_t size, int32_t* out);
bool ReadPickledViewEnumValue(int32_t value, int32_t* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SHAPES_AND_PAIRS_H_
