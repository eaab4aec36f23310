// The values and records the frame host link's nested messages carry, as the generated stub reads
// them (`nvalue`, `nunion` and `native?` parameters of defs/second_block/frame_host_link*.toml):
// each hand-written kind has ReadX(reader, field, X*) and WriteX(const X&, Message*, field) on the
// pointer field (or inline union) at `field`; each owned record ReadX(reader, struct at,
// std::unique_ptr<X>*) and SerializeX(X&, fragment). Writers put every value so that what reads
// back writes the same bytes again.
//
// Kinds (a null pointer gives the value in brackets):
//   FrameUrl             URL struct, refused when no valid URL             [empty URL]
//   FrameText            text struct {16, 0; +8 byte array}                 [empty text]
//   FrameOptionalText    the same                                           [disengaged]
//   FrameTextValue       {16, 0; +8 byte array} that must hold UTF-8        [empty text]
//   FrameOptionalTextValue                                                  [disengaged]
//   FrameToken           token struct {24, 0; +8 high, +16 low}             [zero token]
//   FrameWrappedToken    {16, 0; +8 token}, the token required, not zero    [disengaged]
//   FrameTokenVariant    inline union of the two frame-token kinds          [size 0: empty]
//   FrameIntRect         {24, 0; i32 x, y, width, height}, width and height not negative,
//                        saturated to the i32 range                         [zero rect]
//   FrameIntSize         {16, 0; i32 width, height}, not negative          [zero size]
//   FrameFloatRect       {24, 0; f32 x, y, width, height}, extents not negative, those not
//                        above kFloatExtentThreshold read as 0              [zero rect]
//   FrameRawFloatRect    the same struct, four floats as they are           [zero rect]
//   FrameFloatPair, FrameIntPair   {16, 0; +8, +12}                          [zeros]
//   FrameBoolBox         {16, 0; +8 bit 0}                                  [false]
//   FrameValue32         {16, 0; +8 u32}                                    [0]
//   FrameInt32List       array of i32                                       [empty]
//   FrameInt64List       array of pointers to {16, 0; +8 i64}, a null element refused [empty]
//   FrameImageSizesList  array of nullable ImageSizesRecord pointers        [empty]
//   FramePolicyValue     the frame policy struct                            [empty record]
//   FrameEmbeddedRecord  record G {16 or 24: +8 text, +16 u32}              [empty record]
//   OptionalLabelledPair {32, 0; +8 text, +16 i64, +24 i64}                 [disengaged]
//   FrameBitmap          {48, 0; +8 i32 width, +12 i32 height, +16 i32 colour type, +20 i32
//                        alpha type, +24 u64 row bytes, +32 pixel bytes, +40 shared region?}: the
//                        pixels in the bytes or in the region (only read from), not both; a
//                        stride below the width's bytes, a byte count (or region size) other than
//                        the image's, or a type out of range is refused [empty]
//
// Owned records (layouts ours):
//   FrameStateRecord (A, N)   {24, 0; +8 text, +16 i32}
//   FrameRegionRecord (B)     {24, 0; +8 URL?, +16 array of texts}
//   FrameNavigationRecord (E) {56, 0; +8 URL?, +16 A?, +24 texts?, +32 text?, +40 remote,
//                             +48 remote}
//   FrameRequestRecord (I)    {24, 0; +8 i64, +16 text}
//   FrameValuesRecord (K)     {16, 0; +8 array of i32}
//   FlaggedTextTripleRecord   {48, 0; +8 StringListBundle?, +16 bits 0-2, +24, +32, +40 text?}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_HOST_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_HOST_VALUES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graphics/core/bitmap.h"
#include "ipc/bindings/render/record_values.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/shared_records.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "net/base/url.h"
#include "render_common/frame_policy.h"
#include "render_common/frame_setup_records.h"

namespace ipc::bindings {

using FrameUrl = net::Url;
bool ReadFrameUrl(const PayloadReader& r, uint64_t field, FrameUrl* out);
void WriteFrameUrl(const FrameUrl& url, Message* m, uint32_t field);

using FrameText = std::string;
bool ReadFrameText(const PayloadReader& r, uint64_t field, FrameText* out);
void WriteFrameText(const FrameText& text, Message* m, uint32_t field);
using FrameOptionalText = std::optional<std::string>;
bool ReadFrameOptionalText(const PayloadReader& r, uint64_t field, FrameOptionalText* out);
void WriteFrameOptionalText(const FrameOptionalText& text, Message* m, uint32_t field);

using FrameTextValue = std::string;
bool ReadFrameTextValue(const PayloadReader& r, uint64_t field, FrameTextValue* out);
void WriteFrameTextValue(const FrameTextValue& text, Message* m, uint32_t field);
using FrameOptionalTextValue = std::optional<std::string>;
bool ReadFrameOptionalTextValue(const PayloadReader& r, uint64_t field, FrameOptionalTextValue* out);
void WriteFrameOptionalTextValue(const FrameOptionalTextValue& text, Message* m, uint32_t field);

using FrameToken = Token;
bool ReadFrameToken(const PayloadReader& r, uint64_t field, FrameToken* out);
void WriteFrameToken(const FrameToken& token, Message* m, uint32_t field);
using FrameWrappedToken = std::optional<Token>;
bool ReadFrameWrappedToken(const PayloadReader& r, uint64_t field, FrameWrappedToken* out);
void WriteFrameWrappedToken(const FrameWrappedToken& token, Message* m, uint32_t field);
using FrameTokenVariant = TokenVariant;
bool ReadFrameTokenVariant(const PayloadReader& r, uint64_t at, FrameTokenVariant* out);
void WriteFrameTokenVariant(const FrameTokenVariant& token, Message* m, uint32_t at);

using FrameIntRect = RectValue;
bool ReadFrameIntRect(const PayloadReader& r, uint64_t field, FrameIntRect* out);
void WriteFrameIntRect(const FrameIntRect& rect, Message* m, uint32_t field);
using FrameIntSize = std::pair<int32_t, int32_t>;
bool ReadFrameIntSize(const PayloadReader& r, uint64_t field, FrameIntSize* out);
void WriteFrameIntSize(const FrameIntSize& size, Message* m, uint32_t field);
using FrameFloatRect = FloatRect;
bool ReadFrameFloatRect(const PayloadReader& r, uint64_t field, FrameFloatRect* out);
void WriteFrameFloatRect(const FrameFloatRect& rect, Message* m, uint32_t field);
struct FrameRawFloatRect {
  float x = 0, y = 0, width = 0, height = 0;
};
bool ReadFrameRawFloatRect(const PayloadReader& r, uint64_t field, FrameRawFloatRect* out);
void WriteFrameRawFloatRect(const FrameRawFloatRect& rect, Message* m, uint32_t field);
using FrameFloatPair = std::pair<float, float>;
bool ReadFrameFloatPair(const PayloadReader& r, uint64_t field, FrameFloatPair* out);
void WriteFrameFloatPair(const FrameFloatPair& pair, Message* m, uint32_t field);
using FrameIntPair = std::pair<int32_t, int32_t>;
bool ReadFrameIntPair(const PayloadReader& r, uint64_t field, FrameIntPair* out);
void WriteFrameIntPair(const FrameIntPair& pair, Message* m, uint32_t field);
using FrameBoolBox = bool;
bool ReadFrameBoolBox(const PayloadReader& r, uint64_t field, FrameBoolBox* out);
void WriteFrameBoolBox(const FrameBoolBox& value, Message* m, uint32_t field);
using FrameValue32 = uint32_t;
bool ReadFrameValue32(const PayloadReader& r, uint64_t field, FrameValue32* out);
void WriteFrameValue32(const FrameValue32& value, Message* m, uint32_t field);

using FrameInt32List = std::vector<int32_t>;
bool ReadFrameInt32List(const PayloadReader& r, uint64_t field, FrameInt32List* out);
void WriteFrameInt32List(const FrameInt32List& list, Message* m, uint32_t field);
using FrameInt64List = std::vector<int64_t>;
bool ReadFrameInt64List(const PayloadReader& r, uint64_t field, FrameInt64List* out);
void WriteFrameInt64List(const FrameInt64List& list, Message* m, uint32_t field);
using FrameImageSizesList = std::vector<std::unique_ptr<ImageSizesRecord>>;
bool ReadFrameImageSizesList(const PayloadReader& r, uint64_t field, FrameImageSizesList* out);
void WriteFrameImageSizesList(const FrameImageSizesList& list, Message* m, uint32_t field);
using FramePolicyValue = render_common::FramePolicyRecord;
bool ReadFramePolicyValue(const PayloadReader& r, uint64_t field, FramePolicyValue* out);
void WriteFramePolicyValue(const FramePolicyValue& record, Message* m, uint32_t field);

struct FrameEmbeddedRecord {
  std::string label;
  uint32_t flags = 0;
};
bool ReadFrameEmbeddedRecord(const PayloadReader& r, uint64_t field, FrameEmbeddedRecord* out);
void WriteFrameEmbeddedRecord(const FrameEmbeddedRecord& record, Message* m, uint32_t field);

struct LabelledPairRecord {
  std::string label;
  int64_t first = 0;
  int64_t second = 0;
};
using OptionalLabelledPair = std::optional<LabelledPairRecord>;
// The two values are read only when the label was; the destination takes the record either way.
bool ReadLabelledPairRecord(const PayloadReader& r, uint64_t at, OptionalLabelledPair* out);
bool ReadOptionalLabelledPair(const PayloadReader& r, uint64_t field, OptionalLabelledPair* out);
void WriteOptionalLabelledPair(const OptionalLabelledPair& record, Message* m, uint32_t field);
void SwapLabelledPairRecord(OptionalLabelledPair* a, OptionalLabelledPair* b);

using FrameBitmap = graphics::Bitmap;
void InitBitmap(graphics::Bitmap* bitmap);
void DestroyBitmap(graphics::Bitmap* bitmap);
// The bitmap struct at `at`.
bool ReadBitmapStruct(const PayloadReader& r, uint64_t at, graphics::Bitmap* out);
void SerializeBitmapStruct(const graphics::Bitmap& bitmap, PayloadFragment* fragment);
bool ReadFrameBitmap(const PayloadReader& r, uint64_t field, FrameBitmap* out);
void WriteFrameBitmap(const FrameBitmap& bitmap, Message* m, uint32_t field);

// The frame's visibility as ordinal 33 carries it: wire values 0 to 3 (hidden, visible, partly
// visible, not rendered) are the native values 0, 1, 2 and 4; another wire value fails the read.
uint32_t FrameVisibilityToWire(int32_t visibility);
bool FrameVisibilityFromWire(uint32_t wire, int32_t* out);

// --- owned records ------------------------------------------------------------------------------

struct FrameStateRecord {
  std::string name;
  int32_t value = 0;
};
bool ReadFrameStateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameStateRecord>* owner);
void SerializeFrameStateRecord(FrameStateRecord& record, PayloadFragment* fragment);

struct FrameRegionRecord {
  net::Url url;
  std::vector<std::string> names;
};
bool ReadFrameRegionRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameRegionRecord>* owner);
void SerializeFrameRegionRecord(FrameRegionRecord& record, PayloadFragment* fragment);

struct FrameNavigationRecord {
  net::Url url;
  std::unique_ptr<FrameStateRecord> state;
  std::optional<std::vector<std::string>> options;
  std::optional<std::string> text;
  UnboundRemote first;
  UnboundRemote second;
  ~FrameNavigationRecord();
};
bool ReadFrameNavigationRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameNavigationRecord>* owner);
// The remotes move into the message.
void SerializeFrameNavigationRecord(FrameNavigationRecord& record, PayloadFragment* fragment);

struct FrameRequestRecord {
  int64_t id = 0;
  std::string text;
};
bool ReadFrameRequestRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameRequestRecord>* owner);
void SerializeFrameRequestRecord(FrameRequestRecord& record, PayloadFragment* fragment);

struct FrameValuesRecord {
  std::vector<int32_t> values;
};
bool ReadFrameValuesRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameValuesRecord>* owner);
void SerializeFrameValuesRecord(FrameValuesRecord& record, PayloadFragment* fragment);

struct FlaggedTextTripleRecord {
  std::unique_ptr<StringListBundle> bundle;
  bool flags[3] = {false, false, false};
  std::optional<std::string> texts[3];
};
void InitFlaggedTextTripleRecord(FlaggedTextTripleRecord* record);
void DestroyFlaggedTextTripleRecord(FlaggedTextTripleRecord* record);
// Installed in `owner` whatever the outcome; false when any member failed.
bool ReadFlaggedTextTripleRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FlaggedTextTripleRecord>* owner);
void SerializeFlaggedTextTripleRecord(FlaggedTextTripleRecord& record, PayloadFragment* fragment);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_HOST_VALUES_H_
