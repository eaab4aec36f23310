/*
 * Turns keyboard codes into DomCodes for a US layout, DomCodes plus modifier flags into DomKeys,
 * and both DomCodes and DomKeys into their text names. One constant table, kKeys, describes the
 * ordinary keys, while F1 to F24 are computed from their number. Lookups that start from a
 * keyboard code or a DomCode therefore try the function keys first and then scan the table. A key
 * press typically goes from keyboard code to DomCode to DomKey, and each step reports an unknown
 * key by 0, false or empty text. No call changes any state, so the functions can be used in any
 * order.
 */
#include "engine/common/keyboard_layout.h"

#include <iterator>

#include "base/strings/utf.h"

namespace engine {
namespace {

// Named key values; F1 to F24 follow kF1 in order.
enum NamedKey : int32_t {
  // Zero has to stay free of a real key, because KeyEntry::named uses 0 to say that a key has no
  // named value.
  kNoNamedKey = 0,
  kEnter,
  kTab,
  kBackspace,
  kEscape,
  kDelete,
  kInsert,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kArrowLeft,
  kArrowUp,
  kArrowRight,
  kArrowDown,
  kShift,
  kControl,
  kAlt,
  kMeta,
  kCapsLock,
  kNumLock,
  kScrollLock,
  kPause,
  kPrintScreen,
  kContextMenu,
  kMediaTrackNext,
  kMediaTrackPrevious,
  kMediaStop,
  kMediaPlayPause,
  kAudioVolumeMute,
  kAudioVolumeDown,
  kAudioVolumeUp,
  kClear,
  // Must stay last: the values after it belong to F2 to F24, which have no enumerators of their
  // own. kF1 is 33, so F24 is 56. A new named key goes before it, with its text at the same
  // position in kNamedKeyNames.
  kF1,
};
constexpr int32_t kFunctionKeyCount = 24;

// Indexed by NamedKey value, so the order must match the enum; index 0 is the empty text of
// kNoNamedKey.
constexpr std::string_view kNamedKeyNames[] = {
    "",           "Enter",          "Tab",         "Backspace",   "Escape",           "Delete",
    "Insert",     "Home",           "End",         "PageUp",      "PageDown",         "ArrowLeft",
    "ArrowUp",    "ArrowRight",     "ArrowDown",   "Shift",       "Control",          "Alt",
    "Meta",       "CapsLock",       "NumLock",     "ScrollLock",  "Pause",            "PrintScreen",
    "ContextMenu", "MediaTrackNext", "MediaTrackPrevious", "MediaStop", "MediaPlayPause", "AudioVolumeMute",
    "AudioVolumeDown", "AudioVolumeUp", "Clear",
};
// Catches a missing or extra name, but not two names in swapped order.
static_assert(std::size(kNamedKeyNames) == kF1);

// Marks a NamedKey value as a named DomKey; DomKeyToText gets the value back with
// kDomKeyValueMask.
constexpr int32_t Named(int32_t key) { return kDomKeyNamedTag | key; }

// A row takes one of three shapes: characters only (named is 0), a named key only (both characters
// are 0), or both, for keypad keys whose meaning depends on num lock.
struct KeyEntry {
  uint8_t key_code;
  // Usage page in the upper 16 bits and usage id in the lower: Usage(7, 0x04) is 0x70004.
  int32_t dom_code;
  std::string_view code_name;
  char32_t normal;   // the character without shift (0 for a named key)
  char32_t shifted;  // with shift
  int32_t named;     // the named key (with num lock off, for the keypad's digits)
};

// Keyboard page (7) and consumer page (0x0C) usages.
constexpr int32_t Usage(int32_t page, int32_t id) { return page << 16 | id; }

// Row order matters, since searches return the first match. kVkeyReturn is listed twice and must
// find Enter before NumpadEnter. Rows that share a DomCode, such as kVkeyControl and
// kVkeyLeftControl, agree in everything but the keyboard code, so either one serves a search by
// DomCode.
constexpr KeyEntry kKeys[] = {
    {0x41, Usage(7, 0x04), "KeyA", 'a', 'A', 0}, {0x42, Usage(7, 0x05), "KeyB", 'b', 'B', 0},
    {0x43, Usage(7, 0x06), "KeyC", 'c', 'C', 0}, {0x44, Usage(7, 0x07), "KeyD", 'd', 'D', 0},
    {0x45, Usage(7, 0x08), "KeyE", 'e', 'E', 0}, {0x46, Usage(7, 0x09), "KeyF", 'f', 'F', 0},
    {0x47, Usage(7, 0x0A), "KeyG", 'g', 'G', 0}, {0x48, Usage(7, 0x0B), "KeyH", 'h', 'H', 0},
    {0x49, Usage(7, 0x0C), "KeyI", 'i', 'I', 0}, {0x4A, Usage(7, 0x0D), "KeyJ", 'j', 'J', 0},
    {0x4B, Usage(7, 0x0E), "KeyK", 'k', 'K', 0}, {0x4C, Usage(7, 0x0F), "KeyL", 'l', 'L', 0},
    {0x4D, Usage(7, 0x10), "KeyM", 'm', 'M', 0}, {0x4E, Usage(7, 0x11), "KeyN", 'n', 'N', 0},
    {0x4F, Usage(7, 0x12), "KeyO", 'o', 'O', 0}, {0x50, Usage(7, 0x13), "KeyP", 'p', 'P', 0},
    {0x51, Usage(7, 0x14), "KeyQ", 'q', 'Q', 0}, {0x52, Usage(7, 0x15), "KeyR", 'r', 'R', 0},
    {0x53, Usage(7, 0x16), "KeyS", 's', 'S', 0}, {0x54, Usage(7, 0x17), "KeyT", 't', 'T', 0},
    {0x55, Usage(7, 0x18), "KeyU", 'u', 'U', 0}, {0x56, Usage(7, 0x19), "KeyV", 'v', 'V', 0},
    {0x57, Usage(7, 0x1A), "KeyW", 'w', 'W', 0}, {0x58, Usage(7, 0x1B), "KeyX", 'x', 'X', 0},
    {0x59, Usage(7, 0x1C), "KeyY", 'y', 'Y', 0}, {0x5A, Usage(7, 0x1D), "KeyZ", 'z', 'Z', 0},
    {0x31, Usage(7, 0x1E), "Digit1", '1', '!', 0}, {0x32, Usage(7, 0x1F), "Digit2", '2', '@', 0},
    {0x33, Usage(7, 0x20), "Digit3", '3', '#', 0}, {0x34, Usage(7, 0x21), "Digit4", '4', '$', 0},
    {0x35, Usage(7, 0x22), "Digit5", '5', '%', 0}, {0x36, Usage(7, 0x23), "Digit6", '6', '^', 0},
    {0x37, Usage(7, 0x24), "Digit7", '7', '&', 0}, {0x38, Usage(7, 0x25), "Digit8", '8', '*', 0},
    {0x39, Usage(7, 0x26), "Digit9", '9', '(', 0}, {0x30, Usage(7, 0x27), "Digit0", '0', ')', 0},
    {kVkeyReturn, Usage(7, 0x28), "Enter", 0, 0, kEnter},
    // The keypad's Enter has the same keyboard code; the code of Return is the one it maps to.
    {kVkeyReturn, kDomCodeNumpadEnter, "NumpadEnter", 0, 0, kEnter},
    {kVkeyEscape, Usage(7, 0x29), "Escape", 0, 0, kEscape},
    {kVkeyBack, Usage(7, 0x2A), "Backspace", 0, 0, kBackspace},
    {kVkeyTab, Usage(7, 0x2B), "Tab", 0, 0, kTab},
    {kVkeySpace, Usage(7, 0x2C), "Space", ' ', ' ', 0},
    {kVkeyOemMinus, Usage(7, 0x2D), "Minus", '-', '_', 0},
    {kVkeyOemPlus, Usage(7, 0x2E), "Equal", '=', '+', 0},
    {kVkeyOem4, Usage(7, 0x2F), "BracketLeft", '[', '{', 0},
    {kVkeyOem6, Usage(7, 0x30), "BracketRight", ']', '}', 0},
    {kVkeyOem5, Usage(7, 0x31), "Backslash", '\\', '|', 0},
    {kVkeyOem1, Usage(7, 0x33), "Semicolon", ';', ':', 0},
    {kVkeyOem7, Usage(7, 0x34), "Quote", '\'', '"', 0},
    {kVkeyOem3, Usage(7, 0x35), "Backquote", '`', '~', 0},
    {kVkeyOemComma, Usage(7, 0x36), "Comma", ',', '<', 0},
    {kVkeyOemPeriod, Usage(7, 0x37), "Period", '.', '>', 0},
    {kVkeyOem2, Usage(7, 0x38), "Slash", '/', '?', 0},
    // The key between the left Shift and Z of an ISO keyboard (a US keyboard has none).
    {kVkeyOem102, Usage(7, 0x64), "IntlBackslash", '\\', '|', 0},
    {kVkeyCapital, Usage(7, 0x39), "CapsLock", 0, 0, kCapsLock},
    {kVkeySnapshot, Usage(7, 0x46), "PrintScreen", 0, 0, kPrintScreen},
    {kVkeyScroll, Usage(7, 0x47), "ScrollLock", 0, 0, kScrollLock},
    {kVkeyPause, Usage(7, 0x48), "Pause", 0, 0, kPause},
    {kVkeyInsert, Usage(7, 0x49), "Insert", 0, 0, kInsert},
    {kVkeyHome, Usage(7, 0x4A), "Home", 0, 0, kHome},
    {kVkeyPrior, Usage(7, 0x4B), "PageUp", 0, 0, kPageUp},
    {kVkeyDelete, Usage(7, 0x4C), "Delete", 0, 0, kDelete},
    {kVkeyEnd, Usage(7, 0x4D), "End", 0, 0, kEnd},
    {kVkeyNext, Usage(7, 0x4E), "PageDown", 0, 0, kPageDown},
    {kVkeyRight, Usage(7, 0x4F), "ArrowRight", 0, 0, kArrowRight},
    {kVkeyLeft, Usage(7, 0x50), "ArrowLeft", 0, 0, kArrowLeft},
    {kVkeyDown, Usage(7, 0x51), "ArrowDown", 0, 0, kArrowDown},
    {kVkeyUp, Usage(7, 0x52), "ArrowUp", 0, 0, kArrowUp},
    {kVkeyNumLock, Usage(7, 0x53), "NumLock", 0, 0, kNumLock},
    {kVkeyDivide, Usage(7, 0x54), "NumpadDivide", '/', '/', 0},
    {kVkeyMultiply, Usage(7, 0x55), "NumpadMultiply", '*', '*', 0},
    {kVkeySubtract, Usage(7, 0x56), "NumpadSubtract", '-', '-', 0},
    {kVkeyAdd, Usage(7, 0x57), "NumpadAdd", '+', '+', 0},
    {0x61, Usage(7, 0x59), "Numpad1", '1', '1', kEnd}, {0x62, Usage(7, 0x5A), "Numpad2", '2', '2', kArrowDown},
    {0x63, Usage(7, 0x5B), "Numpad3", '3', '3', kPageDown}, {0x64, Usage(7, 0x5C), "Numpad4", '4', '4', kArrowLeft},
    {0x65, Usage(7, 0x5D), "Numpad5", '5', '5', kClear}, {0x66, Usage(7, 0x5E), "Numpad6", '6', '6', kArrowRight},
    {0x67, Usage(7, 0x5F), "Numpad7", '7', '7', kHome}, {0x68, Usage(7, 0x60), "Numpad8", '8', '8', kArrowUp},
    {0x69, Usage(7, 0x61), "Numpad9", '9', '9', kPageUp}, {0x60, Usage(7, 0x62), "Numpad0", '0', '0', kInsert},
    {kVkeyDecimal, Usage(7, 0x63), "NumpadDecimal", '.', '.', kDelete},
    {kVkeyApps, Usage(7, 0x65), "ContextMenu", 0, 0, kContextMenu},
    {kVkeyControl, Usage(7, 0xE0), "ControlLeft", 0, 0, kControl},
    {kVkeyLeftControl, Usage(7, 0xE0), "ControlLeft", 0, 0, kControl},
    {kVkeyShift, Usage(7, 0xE1), "ShiftLeft", 0, 0, kShift},
    {kVkeyLeftShift, Usage(7, 0xE1), "ShiftLeft", 0, 0, kShift},
    {kVkeyMenu, Usage(7, 0xE2), "AltLeft", 0, 0, kAlt},
    {kVkeyLeftMenu, Usage(7, 0xE2), "AltLeft", 0, 0, kAlt},
    {kVkeyLeftWin, Usage(7, 0xE3), "MetaLeft", 0, 0, kMeta},
    {kVkeyRightControl, Usage(7, 0xE4), "ControlRight", 0, 0, kControl},
    {kVkeyRightShift, Usage(7, 0xE5), "ShiftRight", 0, 0, kShift},
    {kVkeyRightMenu, Usage(7, 0xE6), "AltRight", 0, 0, kAlt},
    {kVkeyRightWin, Usage(7, 0xE7), "MetaRight", 0, 0, kMeta},
    {kVkeyMediaNextTrack, Usage(0x0C, 0xB5), "MediaTrackNext", 0, 0, kMediaTrackNext},
    {kVkeyMediaPrevTrack, Usage(0x0C, 0xB6), "MediaTrackPrevious", 0, 0, kMediaTrackPrevious},
    {kVkeyMediaStop, Usage(0x0C, 0xB7), "MediaStop", 0, 0, kMediaStop},
    {kVkeyMediaPlayPause, Usage(0x0C, 0xCD), "MediaPlayPause", 0, 0, kMediaPlayPause},
    {kVkeyVolumeMute, Usage(0x0C, 0xE2), "AudioVolumeMute", 0, 0, kAudioVolumeMute},
    {kVkeyVolumeUp, Usage(0x0C, 0xE9), "AudioVolumeUp", 0, 0, kAudioVolumeUp},
    {kVkeyVolumeDown, Usage(0x0C, 0xEA), "AudioVolumeDown", 0, 0, kAudioVolumeDown},
};

// F1-F12 are usages 0x3A-0x45, F13-F24 0x68-0x73.
int32_t FunctionKeyDomCode(int n) { return n <= 12 ? Usage(7, 0x3A + n - 1) : Usage(7, 0x68 + n - 13); }

const KeyEntry* FindByDomCode(int32_t dom_code) {
  for (const KeyEntry& entry : kKeys)
    if (entry.dom_code == dom_code) return &entry;
  // Function keys end up here too, as they have no row; callers try FunctionKeyNumber first.
  return nullptr;
}

// The function key number of a DomCode, 0 when it is none.
int FunctionKeyNumber(int32_t dom_code) {
  // Inverts FunctionKeyDomCode by trying each number, so the two usage ranges are written down
  // only once. 0x70068 matches at n = 13.
  for (int n = 1; n <= kFunctionKeyCount; ++n)
    if (FunctionKeyDomCode(n) == dom_code) return n;
  return 0;
}

// Entry n - 1 names function key n. These are strings with static lifetime, so DomCodeToText can
// return a view of them. Other files' static initializers should not rely on them being
// constructed yet.
const std::string kFunctionKeyCodeNames[kFunctionKeyCount] = {
    "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
};

// Having both a character and a named value is what identifies these keys. NumpadAdd and the other
// keypad operators have no named value, so num lock does not affect them.
bool IsNumpadDigitOrDecimal(const KeyEntry& entry) {
  return entry.named != 0 && entry.normal != 0;
}

}  // namespace

int32_t UsLayoutKeyboardCodeToDomCode(uint8_t key_code) {
  // The codes of F1 to F24 are consecutive: kVkeyF1 + 12 gives number 13, hence usage 0x68.
  if (key_code >= kVkeyF1 && key_code < kVkeyF1 + kFunctionKeyCount) return FunctionKeyDomCode(key_code - kVkeyF1 + 1);
  for (const KeyEntry& entry : kKeys)
    if (entry.key_code == key_code) return entry.dom_code;
  return 0;
}

// Writes *dom_key only when it returns true; for an unknown DomCode the caller's value is left as
// it was. Only the shift, caps lock and num lock flags have an effect.
bool UsLayoutDomCodeToDomKey(int32_t dom_code, int32_t layout_flags, int32_t* dom_key) {
  if (int n = FunctionKeyNumber(dom_code)) {
    *dom_key = Named(kF1 + n - 1);
    return true;
  }
  const KeyEntry* entry = FindByDomCode(dom_code);
  if (!entry) return false;
  // Has to come before the plain named-key test, which would otherwise turn keypad digits into
  // navigation keys even with num lock on. Numpad7 gives '7' with num lock and Home without it;
  // shift is not consulted.
  if (IsNumpadDigitOrDecimal(*entry)) {
    *dom_key = (layout_flags & kLayoutNumLock) ? DomKeyFromCharacter(entry->normal) : Named(entry->named);
    return true;
  }
  if (entry->named) {
    *dom_key = Named(entry->named);
    return true;
  }
  // Caps lock inverts shift instead of setting it: KeyA with both gives 'a', while Digit1 with
  // both still gives '!'.
  bool shifted = (layout_flags & kLayoutShift) != 0;
  // Caps lock shifts letters only.
  if ((layout_flags & kLayoutCapsLock) && entry->normal >= 'a' && entry->normal <= 'z') shifted = !shifted;
  *dom_key = DomKeyFromCharacter(shifted ? entry->shifted : entry->normal);
  return true;
}

// The view refers to static storage, so it stays valid after the call; it is empty for an unknown
// DomCode.
std::string_view DomCodeToText(int32_t dom_code) {
  // 0x70045 is function key 12, found at index 11 as "F12".
  if (int n = FunctionKeyNumber(dom_code)) return kFunctionKeyCodeNames[n - 1];
  const KeyEntry* entry = FindByDomCode(dom_code);
  return entry ? entry->code_name : std::string_view();
}

// A character key yields the character itself in UTF-8, a named key its name, and anything else an
// empty string.
std::string DomKeyToText(int32_t dom_key) {
  if (DomKeyIsCharacter(dom_key)) {
    std::string text;
    base::AppendUtf8(DomKeyCharacter(dom_key), &text);
    return text;
  }
  if ((dom_key & kDomKeyTagMask) != kDomKeyNamedTag) return std::string();
  // These three have no NamedKey enumerator and so no text in kNamedKeyNames; they are compared as
  // whole DomKeys before the value is used as an index.
  if (dom_key == kDomKeyDead) return "Dead";
  if (dom_key == kDomKeyAltGraph) return "AltGraph";
  if (dom_key == kDomKeyProcess) return "Process";
  int32_t named = dom_key & kDomKeyValueMask;
  // Value 44 is 11 past kF1 and gives "F12". This range check and the next keep both array indexes
  // in bounds.
  if (named >= kF1 && named < kF1 + kFunctionKeyCount) return kFunctionKeyCodeNames[named - kF1];
  if (named > 0 && named < kF1) return std::string(kNamedKeyNames[named]);
  // Reached by value 0 and by values past F24.
  return std::string();
}

}  // namespace engine
