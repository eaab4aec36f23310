// Input events and device emulation between script objects and the engine's records
// (engine/common/input_events.h): scripts inject mouse, wheel and keyboard events described as
// plain objects and receive the events a page sees in the same shape.
//
// Readers take an object (anything else fails), read its keys with the dictionary getters (a
// missing key or a value of the wrong type counts as absent) and never throw; a false result may
// leave the record partly filled.
#ifndef BRONTILE_RUNTIME_COMMON_INPUT_EVENT_CONVERTERS_H_
#define BRONTILE_RUNTIME_COMMON_INPUT_EVENT_CONVERTERS_H_

#include <v8.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/common/input_events.h"

namespace runtime {

// Script keys shared by the readers and writers.
inline constexpr char kInputTypeKey[] = "type";
inline constexpr char kInputModifiersKey[] = "modifiers";
inline constexpr char kInputRawModifiersKey[] = "_modifiers";
inline constexpr char kMouseButtonKey[] = "button";
inline constexpr char kMouseScreenXKey[] = "globalX";
inline constexpr char kMouseScreenYKey[] = "globalY";
inline constexpr char kMouseMovementXKey[] = "movementX";
inline constexpr char kMouseMovementYKey[] = "movementY";
inline constexpr char kMouseClickCountKey[] = "clickCount";
inline constexpr char kWheelDeltaXKey[] = "deltaX";
inline constexpr char kWheelDeltaYKey[] = "deltaY";
inline constexpr char kWheelTicksXKey[] = "wheelTicksX";
inline constexpr char kWheelTicksYKey[] = "wheelTicksY";
inline constexpr char kWheelAccelerationXKey[] = "accelerationRatioX";
inline constexpr char kWheelAccelerationYKey[] = "accelerationRatioY";
inline constexpr char kWheelPreciseKey[] = "hasPreciseScrollingDeltas";
inline constexpr char kWheelCanScrollKey[] = "canScroll";
inline constexpr char kKeyCodeKey[] = "keyCode";
inline constexpr char kKeyKey[] = "key";
inline constexpr char kKeyDomCodeKey[] = "code";
inline constexpr char kKeyAutoRepeatKey[] = "isAutoRepeat";
inline constexpr char kKeyComposingKey[] = "isComposing";
inline constexpr char kKeyShiftKey[] = "shift";
inline constexpr char kKeyControlKey[] = "control";
inline constexpr char kKeyAltKey[] = "alt";
inline constexpr char kKeyMetaKey[] = "meta";
inline constexpr char kKeyLocationKey[] = "location";
inline constexpr char kKeySkipIfUnhandledKey[] = "skipIfUnhandled";
inline constexpr char kScreenPositionKey[] = "screenPosition";
inline constexpr char kScreenSizeKey[] = "screenSize";
inline constexpr char kViewPositionKey[] = "viewPosition";
inline constexpr char kDeviceScaleFactorKey[] = "deviceScaleFactor";
inline constexpr char kViewSizeKey[] = "viewSize";
inline constexpr char kScaleKey[] = "scale";
inline constexpr char kDesktopScreenName[] = "desktop";
inline constexpr char kMobileScreenName[] = "mobile";

// The script name of each event type, -1 to 39 (matched in any letter case).
std::string_view InputEventTypeText(int32_t type);
bool InputEventTypeFromName(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t* out);
// The type's name; an empty handle for a value outside -1..39.
v8::Local<v8::Value> InputEventTypeName(v8::Isolate* isolate, int32_t type);
// The type named by an options object; -1 when it is no object or names no known type.
int32_t ReadInputEventType(v8::Isolate* isolate, v8::Local<v8::Value> value);

bool ScriptToInputEvent(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::InputEventBase* out);
bool ScriptToMouseEvent(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::MouseInputEvent* out);
bool ScriptToMouseWheelEvent(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::WheelInputEvent* out);
bool ScriptToKeyboardInput(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::KeyboardInputEvent* out);
bool ScriptToKeyboardEvent(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::NativeKeyboardEvent* out);

// Keyboard events (types 7 to 10) go to KeyboardInputToScript; any other event gives
// {type, modifiers, _modifiers}.
v8::Local<v8::Object> InputEventToScript(v8::Isolate* isolate, const engine::InputEventBase& event);
v8::Local<v8::Object> KeyboardInputToScript(v8::Isolate* isolate, const engine::KeyboardInputEvent& event);
v8::Local<v8::Object> KeyboardEventToScript(v8::Isolate* isolate, const engine::NativeKeyboardEvent& event);

// An array of modifier names: every listed name (any letter case) must be known; on success the
// bits replace `out`.
bool ScriptToModifierList(v8::Isolate* isolate, v8::Local<v8::Value> value, std::vector<int32_t>* out);
// The names of the set modifier bits, in the name table's order.
std::vector<std::string_view> ModifierNames(int32_t modifiers);
// An empty handle when one of the strings cannot be made.
v8::Local<v8::Value> StringViewListToScriptArray(v8::Isolate* isolate, const std::vector<std::string_view>& list);

bool ScriptToDeviceEmulationParams(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                   engine::DeviceEmulationParams* out);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_INPUT_EVENT_CONVERTERS_H_
