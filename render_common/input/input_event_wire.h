// Input events to and from their wire struct: the reader builds the event record of the wire's
// type inside a merged container, and the getters the serializer calls produce each sub-record
// only for events of its kind.
#ifndef BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_WIRE_H_
#define BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_WIRE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/bindings/render/bindings.h"
#include "render_common/input/input_coalescing.h"

namespace render_common {

// The wire record into a new container that replaces `*out`; false (with `*out` as it was) for
// a type outside 0-33, a missing sub-record of the event's own kind or a failed nested read.
bool ReadInputEventWire(const ipc::bindings::InputEventWire& in, std::unique_ptr<MergedInputEvent>* out);
// Reads the 72-byte struct at `at`.
bool ReadInputEventWire(const ipc::bindings::PayloadReader& reader, uint64_t at,
                        std::unique_ptr<MergedInputEvent>* out);

// Types 7-10.
std::optional<ipc::bindings::KeyWireData> KeyDataOf(const MergedInputEvent& event);
// Types 0-6.
std::optional<ipc::bindings::PointerWireData> PointerDataOf(const MergedInputEvent& event);
// Types 11-28.
std::optional<ipc::bindings::GestureWireData> GestureDataOf(const MergedInputEvent& event);
// Types 29-33.
std::optional<ipc::bindings::TouchWireData> TouchDataOf(const MergedInputEvent& event);

ipc::bindings::InputEventWire InputEventToWire(const MergedInputEvent& event);
void SerializeInputEventWire(const MergedInputEvent& event, ipc::bindings::PayloadFragment* fragment);

// Builders of the sub-records, each from its values in member order (sub-records given are taken
// over).
ipc::bindings::PointerWireData MakePointerWireData(int32_t pointer_id, float pressure, double tilt_x, double tilt_y,
                                                   float tangential_pressure, int32_t twist, int32_t button,
                                                   int32_t pointer_type, int32_t movement_x, int32_t movement_y,
                                                   uint8_t movement_flag, PointF view_position, PointF screen_position,
                                                   std::optional<ipc::bindings::MouseWireData> mouse,
                                                   int32_t source_id);
ipc::bindings::MouseWireData MakeMouseWireData(int32_t click_count, std::optional<ipc::bindings::WheelWireData> wheel);
ipc::bindings::WheelWireData MakeWheelWireData(float delta_x, float delta_y, float ticks_x, float ticks_y,
                                               float acceleration_ratio_x, float acceleration_ratio_y, uint8_t phase,
                                               uint8_t momentum_phase, int32_t dispatch_level, uint8_t event_action,
                                               uint8_t delta_unit_code);
std::optional<ipc::bindings::FloatPairWire> MakeOptionalFloatPair(float x, float y);
ipc::bindings::GestureScrollWireData MakeGestureScrollWireData(float x, float y, uint8_t unit_code, uint8_t first_flag,
                                                               int32_t phase, uint8_t second_flag, int32_t count,
                                                               uint8_t third_flag,
                                                               std::optional<ipc::bindings::FloatPairWire> second_pair);
// Every member zero, every optional sub-record absent.
ipc::bindings::GestureWireData MakeEmptyGestureWireData();

// The event's wire struct as the bytes of a message payload (the struct first); what a channel
// that carries plain bytes sends.
std::string InputEventToWireBytes(const MergedInputEvent& event);
// Bytes from a peer: validated as the wire struct, then read; false (with `*out` as it was) for
// bytes that do not validate or read.
bool InputEventFromWireBytes(std::string_view bytes, std::unique_ptr<MergedInputEvent>* out);

// A gesture size as the wire holds it: truncated toward zero; negative values, NaN and values
// past the 32-bit range become 0.
int32_t GestureSizeToWire(float value);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_WIRE_H_
