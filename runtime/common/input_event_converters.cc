/*
 * Converts script objects to the engine's input event records and back, and script objects to
 * device emulation parameters. Reading is layered: the base reader takes type, modifiers and time,
 * the mouse reader adds position and button, the wheel reader extends the mouse reader, and the
 * keyboard readers extend the base one. A more specific reader calls the more general one first
 * and relies on its success to know that the value is an object. Fixed tables tie type and
 * modifier names to numbers both ways: input matches in any ASCII letter case, output uses the
 * tables' spelling.
 */
#include "runtime/common/input_event_converters.h"

#include <iterator>
#include <optional>
#include <string>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/common/keyboard_layout.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/geometry_converters.h"
#include "runtime/common/key_names.h"

namespace runtime {
namespace {

// Scripts address these keys by their exact text, so the length checks here stop the build when an
// edit makes a key longer or shorter. They compare lengths only, not spelling.
static_assert(std::string_view(kInputTypeKey).size() == 4 && std::string_view(kInputModifiersKey).size() == 9 && std::string_view(kInputRawModifiersKey).size() == 10);
static_assert(std::string_view(kMouseButtonKey).size() == 6 && std::string_view(kMouseScreenXKey).size() == 7 && std::string_view(kMouseScreenYKey).size() == 7 &&
              std::string_view(kMouseMovementXKey).size() == 9 && std::string_view(kMouseMovementYKey).size() == 9 &&
              std::string_view(kMouseClickCountKey).size() == 10);
static_assert(std::string_view(kWheelDeltaXKey).size() == 6 && std::string_view(kWheelDeltaYKey).size() == 6 && std::string_view(kWheelTicksXKey).size() == 11 &&
              std::string_view(kWheelTicksYKey).size() == 11 && std::string_view(kWheelAccelerationXKey).size() == 18 &&
              std::string_view(kWheelAccelerationYKey).size() == 18 && std::string_view(kWheelPreciseKey).size() == 25 &&
              std::string_view(kWheelCanScrollKey).size() == 9);
static_assert(std::string_view(kKeyCodeKey).size() == 7 && std::string_view(kKeyKey).size() == 3 && std::string_view(kKeyDomCodeKey).size() == 4 &&
              std::string_view(kKeyAutoRepeatKey).size() == 12 && std::string_view(kKeyComposingKey).size() == 11 && std::string_view(kKeyShiftKey).size() == 5 &&
              std::string_view(kKeyControlKey).size() == 7 && std::string_view(kKeyAltKey).size() == 3 && std::string_view(kKeyMetaKey).size() == 4 &&
              std::string_view(kKeyLocationKey).size() == 8 && std::string_view(kKeySkipIfUnhandledKey).size() == 15);
static_assert(std::string_view(kScreenPositionKey).size() == 14 && std::string_view(kDesktopScreenName).size() == 7 && std::string_view(kScreenSizeKey).size() == 10 &&
              std::string_view(kViewPositionKey).size() == 12 && std::string_view(kDeviceScaleFactorKey).size() == 17 && std::string_view(kViewSizeKey).size() == 8 &&
              std::string_view(kScaleKey).size() == 5);

// Index i holds the name of type i - 1.
constexpr std::string_view kTypeNames[] = {
    "undefined",          "mouseDown",          "mouseUp",           "mouseMove",
    "mouseEnter",         "mouseLeave",         "contextMenu",       "mouseWheel",
    "rawKeyDown",         "keyDown",            "keyUp",             "char",
    "gestureScrollBegin", "gestureScrollEnd",   "gestureScrollUpdate", "gestureFlingStart",
    "gestureFlingCancel", "gesturePinchBegin",  "gesturePinchEnd",   "gesturePinchUpdate",
    "gestureTapDown",     "gestureShowPress",   "gestureTap",        "gestureTapCancel",
    "gestureShortPress",  "gestureLongPress",   "gestureLongTap",    "gestureTwoFingerTap",
    "gestureTapUnconfirmed", "gestureDoubleTap", "touchStart",       "touchMove",
    "touchEnd",           "touchCancel",        "touchScrollStarted", "pointerDown",
    "pointerUp",          "pointerMove",        "pointerRawUpdate",  "pointerCancel",
    "pointerCausedUaAction",
};
// The lookups use type + 1 as the index, so the last type, 39, needs index 40 and the table needs
// exactly 41 entries.
static_assert(std::size(kTypeNames) == 41);
// Lengths in the same order as kTypeNames; a name added, moved or respelled there needs the
// matching change here.
constexpr size_t kTypeNameLengths[] = {9,  9,  7,  9,  10, 10, 11, 10, 10, 7,  5,  4,  18, 16,
                                       19, 17, 18, 17, 15, 18, 14, 16, 10, 16, 17, 16, 14, 19,
                                       21, 16, 10, 9,  8,  11, 18, 11, 9,  11, 16, 13, 21};
// Runs at compile time, where reading past the end of the length table would also be a build
// error.
constexpr bool TypeNameLengthsHold() {
  for (size_t i = 0; i < std::size(kTypeNames); ++i)
    if (kTypeNames[i].size() != kTypeNameLengths[i]) return false;
  return true;
}
static_assert(TypeNameLengthsHold());

// The modifier names, sorted; looked up after lower-casing.
constexpr EnumTableEntry kModifierNames[] = {
    {"alt", engine::kAltKey},
    {"capslock", engine::kCapsLockOn},
    {"control", engine::kControlKey},
    {"isautorepeat", engine::kIsAutoRepeat},
    {"iskeypad", engine::kIsKeyPad},
    {"left", engine::kIsLeft},
    {"leftbuttondown", engine::kLeftButtonDown},
    {"meta", engine::kMetaKey},
    {"middlebuttondown", engine::kMiddleButtonDown},
    {"numlock", engine::kNumLockOn},
    {"right", engine::kIsRight},
    {"rightbuttondown", engine::kRightButtonDown},
    {"shift", engine::kShiftKey},
};
// ModifierNames reports in this order too, so a new entry goes at its sorted place and changes
// where its name appears in the output.
static_assert(std::size(kModifierNames) == 13 && IsSortedEnumTable(kModifierNames));
// Further spellings of the same modifiers.
constexpr EnumTableEntry kModifierAliases[] = {
    {"cmd", engine::kMetaKey},
    {"command", engine::kMetaKey},
    {"ctrl", engine::kControlKey},
};
// Kept apart from kModifierNames because ModifierNames walks that table: with "cmd" and "command"
// in it, one set meta bit would be reported three times instead of once as "meta".
static_assert(IsSortedEnumTable(kModifierAliases));

constexpr EnumTableEntry kButtonNames[] = {
    {"left", engine::kLeftButton},
    {"middle", engine::kMiddleButton},
    {"right", engine::kRightButton},
};
static_assert(IsSortedEnumTable(kButtonNames));

// A range test, so it depends on the four keyboard types, 7 to 10, staying adjacent in the
// engine's numbering.
bool IsKeyboardType(int32_t type) { return type >= engine::kRawKeyDown && type <= engine::kChar; }

// A type outside the known range leaves the "type" key off the object, while -1 is written as the
// string "undefined".
void DefineType(const ScriptDictionary& dictionary, const engine::InputEventBase& event) {
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::Value> name = InputEventTypeName(isolate, event.type);
  if (!name.IsEmpty()) ScriptDictionaryDefine(dictionary, kInputTypeKey, name);
}

}  // namespace

std::string_view InputEventTypeText(int32_t type) {
  // The bounds are checked before the table is indexed, since type + 1 would otherwise read
  // outside it. Every entry is non-empty, so an empty result can only mean an unknown type.
  if (type < engine::kInputEventUndefined || type > engine::kInputEventTypeLast) return {};
  return kTypeNames[type + 1];
}

// Compares lower-cased copies, because the table keeps mixed case. "KEYDOWN" matches "keyDown" at
// index 9 and gives type 8. The name "undefined" is a match as well and gives -1 with true. On
// failure `out` is untouched, which ReadInputEventType relies on.
bool InputEventTypeFromName(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t* out) {
  std::string text;
  if (!ConvertFromScript(isolate, value, &text)) return false;
  LowerCaseAscii(&text);
  for (size_t i = 0; i < std::size(kTypeNames); ++i) {
    std::string name(kTypeNames[i]);
    LowerCaseAscii(&name);
    if (name == text) {
      *out = static_cast<int32_t>(i) - 1;
      return true;
    }
  }
  return false;
}

v8::Local<v8::Value> InputEventTypeName(v8::Isolate* isolate, int32_t type) {
  std::string_view text = InputEventTypeText(type);
  if (text.empty()) return {};
  return StringToScript(isolate, text);
}

int32_t ReadInputEventType(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  v8::Local<v8::Value> type_value;
  // Stays -1 when any of the steps below fails, so a caller cannot tell that apart from an object
  // whose type is "undefined".
  int32_t type = engine::kInputEventUndefined;
  if (ConvertValueToDictionary(isolate, value, &dictionary) &&
      ScriptDictionaryGet(dictionary, kInputTypeKey, &type_value))
    InputEventTypeFromName(isolate, type_value, &type);
  return type;
}

// Collects into a local list, so a bad element leaves `out` as it was. An empty array succeeds
// with an empty list.
bool ScriptToModifierList(v8::Isolate* isolate, v8::Local<v8::Value> value, std::vector<int32_t>* out) {
  if (value.IsEmpty() || !value->IsArray()) return false;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::vector<int32_t> bits;
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::Local<v8::Value> element;
    if (!array->Get(context, i).ToLocal(&element)) return false;
    int32_t bit = 0;
    // The main names are tried first, then the aliases: "Ctrl" becomes "ctrl", misses the first
    // table and finds kControlKey in the second. An element in neither table fails the whole list.
    if (!ConvertValueToEnumTable(isolate, element, kModifierNames, &bit, LowerCaseAscii) &&
        !ConvertValueToEnumTable(isolate, element, kModifierAliases, &bit, LowerCaseAscii))
      return false;
    bits.push_back(bit);
  }
  *out = std::move(bits);
  return true;
}

// Bits without an entry in the table are dropped, kIsComposing among them, so the names alone may
// not rebuild the number. That is why the writers also give the raw value under "_modifiers".
std::vector<std::string_view> ModifierNames(int32_t modifiers) {
  std::vector<std::string_view> names;
  for (const EnumTableEntry& entry : kModifierNames)
    if (modifiers & entry.value) names.push_back(entry.text);
  return names;
}

v8::Local<v8::Value> StringViewListToScriptArray(v8::Isolate* isolate, const std::vector<std::string_view>& list) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    v8::Local<v8::String> text = StringToScript(isolate, list[i]);
    // One failed string gives up the whole array, so callers never get a list with a hole where a
    // name should be.
    if (text.IsEmpty()) return {};
    if (!array->Set(context, static_cast<uint32_t>(i), text).FromMaybe(false)) base::ReportNotReached();
  }
  return array;
}

// Only "type" is required. The modifiers are replaced as a whole or not at all: an empty array
// sets them to 0, while an absent key or a list with an unknown name keeps the record's value and
// the event still converts.
bool ScriptToInputEvent(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::InputEventBase* out) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &dictionary)) return false;
  v8::Local<v8::Value> type_value;
  int32_t type = 0;
  if (!ScriptDictionaryGet(dictionary, kInputTypeKey, &type_value) ||
      !InputEventTypeFromName(isolate, type_value, &type))
    return false;
  out->type = type;
  v8::Local<v8::Value> modifiers_value;
  std::vector<int32_t> bits;
  if (ScriptDictionaryGet(dictionary, kInputModifiersKey, &modifiers_value) &&
      ScriptToModifierList(isolate, modifiers_value, &bits)) {
    int32_t modifiers = 0;
    for (int32_t bit : bits) modifiers |= bit;
    out->modifiers = modifiers;
  }
  // The time is that of the conversion; no timestamp is read from the object.
  out->time_stamp = base::TimeTicks::Now();
  return true;
}

// Besides the type, "x" and "y" are required. The base reader does not check that the type is a
// mouse type, and neither does this one.
bool ScriptToMouseEvent(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::MouseInputEvent* out) {
  if (!ScriptToInputEvent(isolate, value, out)) return false;
  // The cast holds because ScriptToInputEvent has already refused anything that is not an object;
  // keep that call first.
  ScriptDictionary dictionary(isolate, value.As<v8::Object>());
  if (!ScriptDictionaryGet(dictionary, "x", &out->pointer.position_x) || !ScriptDictionaryGet(dictionary, "y", &out->pointer.position_y))
    return false;
  // A missing or unknown button name means the left button, whatever the record held before.
  int32_t button = engine::kLeftButton;
  if (!ScriptDictionaryGetEnum(dictionary, kMouseButtonKey, kButtonNames, &button, LowerCaseAscii))
    button = engine::kLeftButton;
  out->pointer.button = button;
  // Absent screen coordinates overwrite the record with 0, unlike the movement and click count
  // below, which keep the record's values when absent.
  float screen_x = 0, screen_y = 0;
  ScriptDictionaryGet(dictionary, kMouseScreenXKey, &screen_x);
  ScriptDictionaryGet(dictionary, kMouseScreenYKey, &screen_y);
  out->pointer.screen_x = screen_x;
  out->pointer.screen_y = screen_y;
  ScriptDictionaryGet(dictionary, kMouseMovementXKey, &out->pointer.movement_x);
  ScriptDictionaryGet(dictionary, kMouseMovementYKey, &out->pointer.movement_y);
  ScriptDictionaryGet(dictionary, kMouseClickCountKey, &out->click_count);
  return true;
}

// The deltas, ticks and ratios are optional and keep the record's values when absent. The unit is
// always set: precise pixels or plain pixels by "hasPreciseScrollingDeltas", unless "canScroll" is
// false.
bool ScriptToMouseWheelEvent(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::WheelInputEvent* out) {
  if (!ScriptToMouseEvent(isolate, value, out)) return false;
  ScriptDictionary dictionary(isolate, value.As<v8::Object>());
  ScriptDictionaryGet(dictionary, kWheelDeltaXKey, &out->delta_x);
  ScriptDictionaryGet(dictionary, kWheelDeltaYKey, &out->delta_y);
  ScriptDictionaryGet(dictionary, kWheelTicksXKey, &out->wheel_ticks_x);
  ScriptDictionaryGet(dictionary, kWheelTicksYKey, &out->wheel_ticks_y);
  ScriptDictionaryGet(dictionary, kWheelAccelerationXKey, &out->acceleration_ratio_x);
  ScriptDictionaryGet(dictionary, kWheelAccelerationYKey, &out->acceleration_ratio_y);
  bool precise = false;
  ScriptDictionaryGet(dictionary, kWheelPreciseKey, &precise);
  out->delta_unit_code = precise ? engine::kPrecisePixels : engine::kPixels;
  bool can_scroll = true;
  // An absent "canScroll" counts as true. An explicit false overrides the pixel unit chosen above,
  // so this test must come after it, and it clears a control bit that the base reader may have
  // just set from the modifier list.
  if (ScriptDictionaryGet(dictionary, kWheelCanScrollKey, &can_scroll) && !can_scroll) {
    out->delta_unit_code = engine::kPages;
    out->modifiers &= ~engine::kControlKey;
  }
  return true;
}

// "keyCode" is required and is read as a key name, not a number. The steps build on each other:
// name to key code, key code to DOM code, then DOM code and modifiers to DOM key, which may in
// turn supply the text.
bool ScriptToKeyboardInput(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::KeyboardInputEvent* out) {
  if (!ScriptToInputEvent(isolate, value, out)) return false;
  ScriptDictionary dictionary(isolate, value.As<v8::Object>());
  std::string key_name;
  if (!ScriptDictionaryGet(dictionary, kKeyCodeKey, &key_name)) return false;

  std::optional<char16_t> shifted;
  const uint8_t key_code = KeyCodeFromName(key_name, &shifted);
  engine::SetKeyCode(out, key_code);
  // Added before the DOM key lookup below, which turns the modifiers into layout flags; done
  // later, the key would be looked up without shift.
  if (shifted) out->modifiers |= engine::kShiftKey;

  // The physical key is taken from the US layout, not from the user's keyboard. It has to be
  // stored first, because the next lookup reads it back from the record. When that lookup fails,
  // the DOM key is left as it was.
  engine::SetDomCode(out, engine::UsLayoutKeyboardCodeToDomCode(key_code));
  int32_t dom_key = 0;
  if (engine::UsLayoutDomCodeToDomKey(engine::DomCodeOf(*out), engine::InputModifiersToLayoutFlags(out->modifiers), &dom_key))
    engine::SetDomKey(out, dom_key);

  // Only these two types get text; for "keyDown" and "keyUp" the record's text arrays are not
  // touched.
  if (out->type == engine::kRawKeyDown || out->type == engine::kChar) {
    std::u16string text;
    // A name longer than one byte whose DOM key is a character yields that character rather than
    // its spelled-out name. In every other case the name itself is the text.
    if (key_name.size() > 1 && engine::DomKeyIsCharacter(engine::DomKeyOf(*out))) {
      std::string character;
      base::AppendUtf8(engine::DomKeyCharacter(engine::DomKeyOf(*out)), &character);
      text = base::Utf8ToUtf16(character);
    } else {
      text = base::Utf8ToUtf16(key_name);
    }
    // Both arrays are cleared in full first, so nothing from an earlier use of the record remains
    // after a shorter text. The copy then stops at kKeyboardTextLength - 1 units, which keeps the
    // last one zero as a terminator; longer text is cut.
    for (int i = 0; i < engine::kKeyboardTextLength; ++i) out->text[i] = out->unmodified_text[i] = 0;
    for (size_t i = 0; i < text.size() && i < engine::kKeyboardTextLength - 1; ++i)
      out->text[i] = out->unmodified_text[i] = text[i];
  }
  return true;
}

// "skipIfUnhandled" is optional and keeps the record's value when absent.
bool ScriptToKeyboardEvent(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::NativeKeyboardEvent* out) {
  if (!ScriptToKeyboardInput(isolate, value, out)) return false;
  ScriptDictionary dictionary(isolate, value.As<v8::Object>());
  ScriptDictionaryGet(dictionary, kKeySkipIfUnhandledKey, &out->skip_if_unhandled);
  return true;
}

// The type field alone decides the downcast, so an event carrying a type from 7 to 10 must really
// be a KeyboardInputEvent.
v8::Local<v8::Object> InputEventToScript(v8::Isolate* isolate, const engine::InputEventBase& event) {
  if (IsKeyboardType(event.type))
    return KeyboardInputToScript(isolate, static_cast<const engine::KeyboardInputEvent&>(event));
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  DefineType(dictionary, event);
  ScriptDictionaryDefine(dictionary, kInputModifiersKey,
                         StringViewListToScriptArray(isolate, ModifierNames(event.modifiers)));
  ScriptDictionaryDefine(dictionary, kInputRawModifiersKey, event.modifiers);
  return dictionary.object();
}

// Shift, control, alt, meta, auto-repeat and composing are all derived from the one modifier
// number, which is also given whole and as a list of names.
v8::Local<v8::Object> KeyboardInputToScript(v8::Isolate* isolate, const engine::KeyboardInputEvent& event) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  const int32_t m = event.modifiers;
  DefineType(dictionary, event);
  ScriptDictionaryDefine(dictionary, kKeyKey, engine::DomKeyToText(engine::DomKeyOf(event)));
  ScriptDictionaryDefine(dictionary, kKeyDomCodeKey, std::string(engine::DomCodeToText(engine::DomCodeOf(event))));
  ScriptDictionaryDefine(dictionary, kKeyAutoRepeatKey, (m & engine::kIsAutoRepeat) != 0);
  ScriptDictionaryDefine(dictionary, kKeyComposingKey, (m & engine::kIsComposing) != 0);
  ScriptDictionaryDefine(dictionary, kKeyShiftKey, (m & engine::kShiftKey) != 0);
  ScriptDictionaryDefine(dictionary, kKeyControlKey, (m & engine::kControlKey) != 0);
  ScriptDictionaryDefine(dictionary, kKeyAltKey, (m & engine::kAltKey) != 0);
  ScriptDictionaryDefine(dictionary, kKeyMetaKey, (m & engine::kMetaKey) != 0);
  // Keypad 3, left 1, right 2, standard 0.
  const int32_t location = (m & engine::kIsKeyPad) ? 3 : (m & engine::kIsLeft) ? 1 : (m & engine::kIsRight) ? 2 : 0;
  // The first matching bit wins, so keypad and left together give 3, not 1.
  ScriptDictionaryDefine(dictionary, kKeyLocationKey, location);
  ScriptDictionaryDefine(dictionary, kInputRawModifiersKey, m);
  ScriptDictionaryDefine(dictionary, kInputModifiersKey, StringViewListToScriptArray(isolate, ModifierNames(m)));
  return dictionary.object();
}

// Uses only the KeyboardInputEvent part; skip_if_unhandled is not passed on to the script.
v8::Local<v8::Object> KeyboardEventToScript(v8::Isolate* isolate, const engine::NativeKeyboardEvent& event) {
  return KeyboardInputToScript(isolate, event);
}

// Every key is optional and an absent one keeps the record's value. The one key that can fail the
// call is read first, so a false result leaves the record unchanged.
bool ScriptToDeviceEmulationParams(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                   engine::DeviceEmulationParams* out) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &dictionary)) return false;
  std::string screen;
  if (ScriptDictionaryGet(dictionary, kScreenPositionKey, &screen)) {
    // "Desktop" and "desktop" are equal here, but a string other than the two known names is
    // refused rather than ignored.
    LowerCaseAscii(&screen);
    if (screen == kDesktopScreenName) out->screen_type = engine::DeviceEmulationParams::kDesktop;
    else if (screen == kMobileScreenName) out->screen_type = engine::DeviceEmulationParams::kMobile;
    else return false;
  }
  Size size;
  if (ScriptDictionaryGet(dictionary, kScreenSizeKey, &size)) out->screen_size = {size.width, size.height};
  Point position;
  if (ScriptDictionaryGet(dictionary, kViewPositionKey, &position))
    out->view_position = engine::DeviceEmulationParams::Position{position.x, position.y};
  ScriptDictionaryGet(dictionary, kDeviceScaleFactorKey, &out->device_scale_factor);
  // `size` may still hold the screen size at this point; it is copied to the view size only when
  // this read succeeds.
  if (ScriptDictionaryGet(dictionary, kViewSizeKey, &size)) out->view_size = {size.width, size.height};
  ScriptDictionaryGet(dictionary, kScaleKey, &out->scale);
  return true;
}

}  // namespace runtime
