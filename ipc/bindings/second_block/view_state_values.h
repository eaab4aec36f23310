// The hand-written values of the view state host, the view geometry sink, the widget update sink
// and the frame policy host (`nvalue`, `hval` and `native` parameters of
// defs/second_block/view_state.toml). Each value has ReadX(reader, pointer field, X*) and
// WriteX(X, Message*, pointer field); each owned record ReadX(reader, struct at,
// std::unique_ptr<X>*) and SerializeX(X&, fragment).
//
//   ViewTypedToken        {16, 0; +8 token struct}, the token required and not zero  [refused]
//   ViewportStateRecord   {64, 0; +8, +16, +24 rects, +32 u32 state, +40 size, +48 point, +56
//                         nullable matrix holder {16, 0; +8 array of 16 f32, column by column}}:
//                         rects refused with a negative extent and saturated to the i32 range,
//                         a negative size refused, null rects, size and point read as zero, a
//                         missing matrix as the identity
//   WidgetGeometryValue   render_common's widget geometry struct                      [refused]
//   OptionalWidgetGeometry the same, absent when the pointer is null
//   PageMessageValue      render_common's transferable value message struct            [refused]
//   Int64BoxValue         {16, 0; +8 i64}                                               [0]
//   TwoFlagState          {16, 0; +8 bit 0 first, bit 1 second}; marker 1 when present  [{false, false, 0}]
//   WidgetUpdateRecord    {24, 0; +8 i64 sequence, +16 text} (our layout)
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_VIEW_STATE_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_VIEW_STATE_VALUES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "graphics/core/matrix44.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/frame_host_values.h"
#include "render_common/messaging/transferable_value_message.h"
#include "render_common/widget_geometry.h"

namespace ipc::bindings {

using ViewTypedToken = Token;
bool ReadViewTypedToken(const PayloadReader& r, uint64_t field, ViewTypedToken* out);
void WriteViewTypedToken(const ViewTypedToken& token, Message* m, uint32_t field);

// The matrix array's elements (the bytes after its header) into a 4x4 matrix: exactly sixteen
// floats, column by column.
bool ReadMatrixArray(const PayloadReader& r, uint64_t array_at, graphics::Matrix44* out);
// The matrix holder {16, 0; +8 the array}.
void SerializeMatrixValue(const graphics::Matrix44& matrix, PayloadFragment* fragment);

struct ViewportStateRecord {
  RectValue first_rect;
  RectValue second_rect;
  RectValue third_rect;
  uint32_t state = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  graphics::Matrix44 matrix;
  bool operator==(const ViewportStateRecord&) const = default;
};
void InitViewportStateRecord(ViewportStateRecord* record);
void MakeViewportStateRecord(ViewportStateRecord* record, const RectValue& first_rect, const RectValue& second_rect,
                             const RectValue& third_rect, uint32_t state, std::pair<int32_t, int32_t> size,
                             std::pair<int32_t, int32_t> point, const graphics::Matrix44& matrix);
// A new record replaces the owner's whether or not the read succeeds.
bool ReadViewportStateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ViewportStateRecord>* owner);
void SerializeViewportStateRecord(const ViewportStateRecord& record, PayloadFragment* fragment);
// Nothing for a null owner.
void SerializeViewportStateRecord(const std::unique_ptr<ViewportStateRecord>& record, PayloadFragment* fragment);

using WidgetGeometryValue = render_common::WidgetGeometryRecord;
bool ReadWidgetGeometryValue(const PayloadReader& r, uint64_t field, WidgetGeometryValue* out);
void WriteWidgetGeometryValue(const WidgetGeometryValue& record, Message* m, uint32_t field);
using OptionalWidgetGeometry = std::optional<render_common::WidgetGeometryRecord>;
bool ReadOptionalWidgetGeometry(const PayloadReader& r, uint64_t field, OptionalWidgetGeometry* out);
void WriteOptionalWidgetGeometry(const OptionalWidgetGeometry& record, Message* m, uint32_t field);

using PageMessageValue = render_common::TransferableValueMessage;
bool ReadPageMessageValue(const PayloadReader& r, uint64_t field, PageMessageValue* out);
// The message's ports and handles move into the message being built.
void WritePageMessageValue(PageMessageValue& message, Message* m, uint32_t field);

using Int64BoxValue = int64_t;
bool ReadInt64BoxValue(const PayloadReader& r, uint64_t field, Int64BoxValue* out);
void WriteInt64BoxValue(const Int64BoxValue& value, Message* m, uint32_t field);

struct TwoFlagState {
  bool first = false;
  bool second = false;
  int32_t marker = 0;  // 1 when the struct was present
  bool operator==(const TwoFlagState&) const = default;
};
bool ReadTwoFlagState(const PayloadReader& r, uint64_t field, TwoFlagState* out);
// A state whose marker is 0 travels as null.
void WriteTwoFlagState(const TwoFlagState& state, Message* m, uint32_t field);

struct WidgetUpdateRecord {
  int64_t sequence = 0;
  std::string label;
  bool operator==(const WidgetUpdateRecord&) const = default;
};
void DestroyWidgetUpdateRecord(WidgetUpdateRecord* record);
bool ReadWidgetUpdateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<WidgetUpdateRecord>* owner);
void SerializeWidgetUpdateRecord(const WidgetUpdateRecord& record, PayloadFragment* fragment);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_VIEW_STATE_VALUES_H_
