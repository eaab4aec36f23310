/*
 * Checks the conversions between script values and the engine's input events, together with the
 * key name and colour text parsers they sit beside. Most tests run a script literal, hand the
 * resulting value to a converter and compare the C++ struct it filled; the way back is compared as
 * JSON text, which goes through a script global. Several tests reuse one output object over
 * successive calls on purpose, to show which fields a call overwrites, keeps or leaves alone on
 * refusal, so the order of those calls matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/common/css_color.h"
#include "engine/common/keyboard_layout.h"
#include "runtime/common/color_string.h"
#include "runtime/common/input_event_converters.h"
#include "runtime/common/key_names.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using test::ScriptTest;

class InputConvertersTest : public ScriptTest {
 protected:
  // The value reaches the script through the global "converted", which each call overwrites.
  // JSON.stringify writes properties in the order they were created, so the expected texts also
  // fix that order.
  std::string Json(v8::Local<v8::Value> value) {
    SetGlobal("converted", value);
    return RunAs<std::string>("JSON.stringify(converted)");
  }
};

TEST(KeyNamesTest, NamesAndCharacters) {
  const struct {
    const char* name;
    uint8_t code;
    char16_t shifted;  // 0: none
  } kCases[] = {
      {"A", 0x41, 0},     {"a", 0x41, 0},       {"z", 0x5A, 0},       {"7", 0x37, 0},   {")", 0x30, u')'},
      {"!", 0x31, u'!'},  {"@", 0x32, u'@'},    {"(", 0x39, u'('},    {"+", 0xBB, u'+'}, {"=", 0xBB, 0},
      {"?", 0xBF, u'?'},  {"\"", 0xDE, u'"'},   {"'", 0xDE, 0},       {" ", 0x20, 0},   {"\x7f", 0x2E, 0},
      {"\t", 0x09, 0},    {"Enter", 0x0D, 0},   {"ENTER", 0x0D, 0},   {"f1", 0x70, 0},  {"F24", 0x87, 0},
      {"Plus", 0xBB, u'+'}, {"num0", 0x60, 0},    {"PageUp", 0x21, 0},  {"VolumeUp", 0xAF, 0},
      {"CommandOrControl", 0x11, 0},
      // No key.
      {"", 0, 0},         {"\xc3\xa9", 0, 0},   {"\x01", 0, 0},       {"f25", 0, 0},    {"enter ", 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts out holding a character, so a case without a shifted one passes only if the lookup
    // clears the optional itself.
    std::optional<char16_t> shifted = u'x';
    // The code alone does not tell keys apart: "=" and "+" both give 0xBB, and only the shifted
    // character separates them. Names ignore case ("ENTER"), but a trailing blank makes "enter "
    // no key, which is code 0.
    EXPECT_EQ(KeyCodeFromName(c.name, &shifted), c.code);
    EXPECT_EQ(shifted.has_value(), c.shifted != 0);
    if (shifted) { EXPECT_EQ(*shifted, c.shifted); }
  }
}

TEST(ColorStringTest, AlphaFirstAndCssForms) {
  const struct {
    const char* text;
    uint32_t argb;
  } kCases[] = {
      {"#8000FF00", 0x8000FF00}, {"#800F", 0x880000FF}, {"#fff", 0xFFFFFFFF},  {"#123456", 0xFF123456},
      {"teal", 0xFF008080},      {"RGB(1, 2, 3)", 0xFF010203}, {"rgba(255,0,0,0.5)", 0x80FF0000},
      {"hsl(120, 100%, 50%)", 0xFF00FF00},
      // Not rotated: only exactly "#" and 4 or 8 hexadecimal digits are alpha first; the CSS form of
      // the text with its blanks puts the alpha last.
      {" #80123456 ", 0x56801234},
      // Not colours: opaque white.
      {"#12345", 0xFFFFFFFF}, {"#GGGG", 0xFFFFFFFF}, {"", 0xFFFFFFFF}, {"bluish", 0xFFFFFFFF},
  };
  // "#800F" is alpha first with each digit doubled: alpha 88, red 00, green 00, blue FF, so
  // 0x880000FF. In " #80123456 " the blanks rule that form out, so the last pair 56 is the alpha
  // and moves to the top byte.
  for (const auto& c : kCases) EXPECT_EQ(ParseColorString(c.text), c.argb) << c.text;
  uint32_t kept = 7;
  // The same text that ParseColorString turns into white is reported as a failure here, and the
  // output keeps its 7.
  EXPECT_FALSE(TryParseColorString("#12345", &kept));
  EXPECT_EQ(kept, 7u);

  EXPECT_EQ(FormatRgbColor(0x80102030), "rgb(16,32,48)");
  EXPECT_EQ(FormatRgbColor(0xFFFFFFFF), "rgb(255,255,255)");  // the longest text
  // The rgb() text has no place for alpha, so colours that differ only in the top byte give the
  // same text.
  EXPECT_EQ(FormatRgbColor(0xFF102030), FormatRgbColor(0x00102030));
  // The alpha byte 80 moves from the front of the number to the end of the text; the flag only
  // adds the "#".
  EXPECT_EQ(FormatRgbaColor(0x80102030, false), "10203080");
  EXPECT_EQ(FormatRgbaColor(0x80102030, true), "#10203080");
  // The text is CSS colour text (alpha last).
  uint32_t css = 0;
  ASSERT_TRUE(engine::ParseCssColor(FormatRgbaColor(0x80102030, true), &css));
  EXPECT_EQ(css, 0x80102030u);
}

TEST_F(InputConvertersTest, TypeNames) {
  const struct {
    const char* script;
    int32_t type;
  } kCases[] = {
      {"({type: 'mouseDown'})", 0},     {"({type: 'MOUSEDOWN'})", 0},         {"({type: 'rawkeydown'})", 7},
      {"({type: 'char'})", 10},         {"({type: 'pointerCausedUaAction'})", 39}, {"({type: 'undefined'})", -1},
      {"({type: 'mouseDown '})", -1},   {"({type: 'mouse'})", -1},            {"({type: 7})", -1},
      {"({})", -1},                     {"'mouseDown'", -1},
  };
  // Names match in any case but must match whole: neither a trailing blank nor the prefix 'mouse'
  // is accepted. A missing or non-text type, or a value that is no object, also ends at -1.
  for (const auto& c : kCases) EXPECT_EQ(ReadInputEventType(isolate(), Run(c.script)), c.type) << c.script;
  // Every type from -1 to 39 must have a name that reads back to the same number. 100 is outside
  // that range, so a call that reports success without writing would be noticed.
  for (int32_t type = -1; type <= 39; ++type) {
    int32_t back = 100;
    ASSERT_TRUE(InputEventTypeFromName(isolate(), InputEventTypeName(isolate(), type), &back));
    EXPECT_EQ(back, type);
  }
  // 40 and -2 lie just outside the named range; an empty handle is the answer for them.
  EXPECT_TRUE(InputEventTypeName(isolate(), 40).IsEmpty());
  EXPECT_TRUE(InputEventTypeName(isolate(), -2).IsEmpty());
}

TEST_F(InputConvertersTest, ModifierLists) {
  std::vector<int32_t> bits = {99};
  // On success the list replaces what the vector held: the 99 is gone and the bits follow the
  // order of the names.
  EXPECT_TRUE(ScriptToModifierList(isolate(), Run("['Shift', 'ctrl', 'CMD', 'isAutoRepeat']"), &bits));
  EXPECT_EQ(bits, (std::vector<int32_t>{engine::kShiftKey, engine::kControlKey, engine::kMetaKey,
                                        engine::kIsAutoRepeat}));
  for (const char* script : {"['shift', 'hyper']", "['shift', 3]", "'shift'", "({})"}) {
    // 99 is put back before each script, because a refused list must leave the vector untouched
    // even when, as with 'shift' before 'hyper', an earlier name was good.
    bits = {99};
    EXPECT_FALSE(ScriptToModifierList(isolate(), Run(script), &bits)) << script;
    EXPECT_EQ(bits, std::vector<int32_t>{99});
  }
  // An empty list is a success and clears the 99 left by the loop above.
  EXPECT_TRUE(ScriptToModifierList(isolate(), Run("[]"), &bits));
  EXPECT_TRUE(bits.empty());

  // An unknown name leaves the event's modifiers as they were.
  engine::KeyboardInputEvent event;
  event.modifiers = engine::kAltKey;
  ASSERT_TRUE(ScriptToInputEvent(isolate(), Run("({type: 'keyUp', modifiers: ['shift', 'nope']})"), &event));
  EXPECT_EQ(event.modifiers, engine::kAltKey);
  EXPECT_EQ(event.type, engine::kKeyUp);
  // The script gives no time, yet the converted event carries one.
  EXPECT_FALSE(event.time_stamp.is_null());
  // The same event still has the alt key set from above. It must be gone afterwards: a good list
  // replaces the modifiers and is not merged into them.
  ASSERT_TRUE(ScriptToInputEvent(isolate(), Run("({type: 'keyUp', modifiers: ['shift', 'meta']})"), &event));
  EXPECT_EQ(event.modifiers, engine::kShiftKey | engine::kMetaKey);
}

TEST_F(InputConvertersTest, MouseAndWheel) {
  engine::MouseInputEvent mouse;
  mouse.pointer.movement_x = 5;
  // Both coordinates are required and must be numbers; a missing y and the text '2' are each
  // refused.
  EXPECT_FALSE(ScriptToMouseEvent(isolate(), Run("({type: 'mouseMove', x: 1, button: 'right'})"), &mouse));
  EXPECT_FALSE(ScriptToMouseEvent(isolate(), Run("({type: 'mouseMove', x: 1, y: '2'})"), &mouse));
  // Nothing is promised about fields after a refused call, so the event starts afresh, and
  // movement_x has to be set again for the check that an absent field is kept.
  mouse = {};
  mouse.pointer.movement_x = 5;
  ASSERT_TRUE(ScriptToMouseEvent(
      isolate(), Run("({type: 'mouseDown', x: 1.5, y: 2, button: 'Right', globalX: 30, clickCount: 2})"), &mouse));
  EXPECT_EQ(mouse.type, engine::kMouseDown);
  EXPECT_FLOAT_EQ(mouse.pointer.position_x, 1.5f);
  EXPECT_FLOAT_EQ(mouse.pointer.position_y, 2);
  EXPECT_EQ(mouse.pointer.button, engine::kRightButton);
  EXPECT_FLOAT_EQ(mouse.pointer.screen_x, 30);
  EXPECT_FLOAT_EQ(mouse.pointer.screen_y, 0);
  EXPECT_EQ(mouse.pointer.movement_x, 5);  // absent: kept
  EXPECT_EQ(mouse.click_count, 2);
  // The event still holds the right button from the previous call, so this shows that an unknown
  // button name sets the left one and does not keep the old value.
  ASSERT_TRUE(ScriptToMouseEvent(isolate(), Run("({type: 'mouseUp', x: 0, y: 0, button: 'back'})"), &mouse));
  EXPECT_EQ(mouse.pointer.button, engine::kLeftButton);

  engine::WheelInputEvent wheel;
  ASSERT_TRUE(ScriptToMouseWheelEvent(
      isolate(),
      Run("({type: 'mouseWheel', x: 0, y: 0, deltaY: -120, wheelTicksY: -1, hasPreciseScrollingDeltas: true})"),
      &wheel));
  EXPECT_FLOAT_EQ(wheel.delta_y, -120);
  EXPECT_FLOAT_EQ(wheel.wheel_ticks_y, -1);
  EXPECT_EQ(wheel.delta_unit_code, engine::kPrecisePixels);
  // The wheel event is reused, and its unit is worked out again on each call: precise pixels
  // before, pages now. With canScroll false the control modifier is also taken out, so only shift
  // remains of the two given.
  ASSERT_TRUE(ScriptToMouseWheelEvent(
      isolate(), Run("({type: 'mouseWheel', x: 0, y: 0, canScroll: false, modifiers: ['control', 'shift']})"),
      &wheel));
  EXPECT_EQ(wheel.delta_unit_code, engine::kPages);
  EXPECT_EQ(wheel.modifiers, engine::kShiftKey);
  ASSERT_TRUE(ScriptToMouseWheelEvent(isolate(), Run("({type: 'mouseWheel', x: 0, y: 0, canScroll: true})"), &wheel));
  EXPECT_EQ(wheel.delta_unit_code, engine::kPixels);
}

TEST_F(InputConvertersTest, KeyboardInput) {
  const struct {
    const char* script;
    int32_t key_code;
    const char* code;
    const char* key;
    std::u16string text;
    bool shift;
  } kCases[] = {
      {"({type: 'rawKeyDown', keyCode: 'a'})", 0x41, "KeyA", "a", u"a", false},
      {"({type: 'char', keyCode: 'A', modifiers: ['shift']})", 0x41, "KeyA", "A", u"A", true},
      // Shift implied by the character.
      {"({type: 'char', keyCode: '+'})", 0xBB, "Equal", "+", u"+", true},
      // A named key whose value is a character carries that character.
      {"({type: 'rawKeyDown', keyCode: 'Space'})", 0x20, "Space", " ", u" ", false},
      {"({type: 'char', keyCode: 'numadd'})", 0x6B, "NumpadAdd", "+", u"+", false},
      // A named key without a character: the name itself, at most three units.
      {"({type: 'rawKeyDown', keyCode: 'Enter'})", 0x0D, "Enter", "Enter", u"Ent", false},
      // Key down and key up carry no text.
      {"({type: 'keyDown', keyCode: 'a'})", 0x41, "KeyA", "a", u"", false},
      {"({type: 'keyUp', keyCode: 'F5'})", 0x74, "F5", "F5", u"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    engine::KeyboardInputEvent event;
    // A fresh event per case keeps text from an earlier key from passing for the result of one
    // that should have none.
    ASSERT_TRUE(ScriptToKeyboardInput(isolate(), Run(c.script), &event));
    EXPECT_EQ(engine::KeyCodeOf(event), c.key_code);
    EXPECT_EQ(engine::DomCodeToText(engine::DomCodeOf(event)), c.code);
    EXPECT_EQ(engine::DomKeyToText(engine::DomKeyOf(event)), c.key);
    EXPECT_EQ(std::u16string(event.text), c.text);
    EXPECT_EQ(std::u16string(event.unmodified_text), c.text);
    // Only the shift bit is compared, since the table says nothing about other modifiers. '+' sets
    // it because the character needs shift on its key, while 'numadd' gives the same character
    // without it.
    EXPECT_EQ((event.modifiers & engine::kShiftKey) != 0, c.shift);
  }
  engine::KeyboardInputEvent event;
  // A key event needs a keyCode, and it must be a name: the number 65 is refused even though it
  // equals the code of 'a'.
  EXPECT_FALSE(ScriptToKeyboardInput(isolate(), Run("({type: 'keyDown'})"), &event));
  EXPECT_FALSE(ScriptToKeyboardInput(isolate(), Run("({type: 'keyDown', keyCode: 65})"), &event));

  engine::NativeKeyboardEvent native;
  ASSERT_TRUE(ScriptToKeyboardEvent(isolate(), Run("({type: 'keyDown', keyCode: 'a', skipIfUnhandled: true})"), &native));
  EXPECT_TRUE(native.skip_if_unhandled);
}

TEST_F(InputConvertersTest, EventsToScript) {
  engine::MouseInputEvent mouse;
  mouse.type = engine::kMouseMove;
  mouse.modifiers = engine::kShiftKey | engine::kAltKey | engine::kLeftButtonDown;
  // The names come out in alphabetical order, not in the order the flags were combined, and
  // _modifiers is the raw sum 64 + 4 + 1 = 69.
  EXPECT_EQ(Json(InputEventToScript(isolate(), mouse)),
            R"({"type":"mouseMove","modifiers":["alt","leftbuttondown","shift"],"_modifiers":69})");

  engine::KeyboardInputEvent key;
  key.type = engine::kKeyDown;
  engine::SetDomCode(&key, engine::UsLayoutKeyboardCodeToDomCode(engine::kVkeyA));
  engine::SetDomKey(&key, engine::DomKeyFromCharacter(U'A'));
  // Left and right are both set on purpose: the expected location is 1, so left wins. The raw
  // value is 4096 + 2048 + 32 + 1 = 6177.
  key.modifiers = engine::kShiftKey | engine::kIsAutoRepeat | engine::kIsLeft | engine::kIsRight;
  EXPECT_EQ(Json(InputEventToScript(isolate(), key)),
            R"({"type":"keyDown","key":"A","code":"KeyA","isAutoRepeat":true,"isComposing":false,"shift":true,)"
            R"("control":false,"alt":false,"meta":false,"location":1,"_modifiers":6177,)"
            R"("modifiers":["isautorepeat","left","right","shift"]})");
  const struct {
    int32_t modifiers;
    int location;
  } kLocations[] = {{engine::kIsKeyPad | engine::kIsLeft, 3}, {engine::kIsRight, 2}, {0, 0}};
  // Only the modifiers change between cases. Keypad together with left gives 3, so the keypad is
  // decided before the side; without any of these flags the location is 0.
  for (const auto& c : kLocations) {
    key.modifiers = c.modifiers;
    SetGlobal("converted", KeyboardInputToScript(isolate(), key));
    EXPECT_EQ(RunAs<double>("converted.location"), c.location);
  }
}

TEST_F(InputConvertersTest, DeviceEmulation) {
  engine::DeviceEmulationParams params;
  // Set to the opposite of what the script asks for, so the later kDesktop can only come from the
  // conversion, which also ignores the case of 'DESKTOP'.
  params.screen_type = engine::DeviceEmulationParams::kMobile;
  params.scale = 3;
  ASSERT_TRUE(ScriptToDeviceEmulationParams(
      isolate(), Run("({screenPosition: 'DESKTOP', screenSize: {width: 800, height: 600}, "
                     "viewPosition: {x: 10, y: 20}, deviceScaleFactor: 2, viewSize: {width: 400, height: 300}})"),
      &params));
  EXPECT_EQ(params.screen_type, engine::DeviceEmulationParams::kDesktop);
  EXPECT_EQ(params.screen_size, (engine::DeviceEmulationParams::Extent{800, 600}));
  // The position is optional, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(params.view_position);
  EXPECT_EQ(*params.view_position, (engine::DeviceEmulationParams::Position{10, 20}));
  EXPECT_FLOAT_EQ(params.device_scale_factor, 2);
  EXPECT_EQ(params.view_size, (engine::DeviceEmulationParams::Extent{400, 300}));
  EXPECT_FLOAT_EQ(params.scale, 3);  // absent: kept
  // screenPosition alone is enough; the remaining properties may be left out.
  ASSERT_TRUE(ScriptToDeviceEmulationParams(isolate(), Run("({screenPosition: 'Mobile'})"), &params));
  EXPECT_EQ(params.screen_type, engine::DeviceEmulationParams::kMobile);
  // Unlike an absent property, an unknown screenPosition refuses the whole conversion, as does a
  // value that is no object.
  EXPECT_FALSE(ScriptToDeviceEmulationParams(isolate(), Run("({screenPosition: 'tablet'})"), &params));
  EXPECT_FALSE(ScriptToDeviceEmulationParams(isolate(), Run("7"), &params));
}

}  // namespace
}  // namespace runtime
