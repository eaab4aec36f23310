// Input events to and from their wire struct: the reader builds the event record of the wire's
// type inside a merged container, and the getters the serializer calls produce each sub-record
// only for events of its kind.
#ifndef BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_WIRE_H_
#define BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_WIRE_H_

#include <memory>
#include <optional>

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

// A gesture size as the wire holds it: truncated toward zero; negative values, NaN and values
// past the 32-bit range become 0.
int32_t GestureSizeToWire(float value);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_WIRE_H_
