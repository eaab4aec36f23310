/*
 * Turns accelerator text into a key code, modifier flags and an optional shifted character, and
 * turns that value back into text for display. Script values go through ScriptToAccelerator into
 * ParseAcceleratorText, which gets a key code for each piece and lets ModifierFlagOfKeyCode decide
 * whether it is a modifier or the key. GetDisplayText works the other way, taking key names from
 * KeyDisplayName.
 */
#include "runtime/common/accelerator.h"

#include <cstdio>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "runtime/common/key_names.h"

namespace runtime {
namespace {

// The key codes that are modifiers in accelerator text, and the flags they stand for.
int32_t ModifierFlagOfKeyCode(int32_t key_code) {
  // Zero means "not a modifier", and the parser then takes the code as the key. 0x5C is not
  // listed, so it counts as a key although it shows as "Super".
  switch (key_code) {
    case 0x10: return kAcceleratorShift;
    case 0x11: return kAcceleratorControl;
    case 0x12: return kAcceleratorAlt;
    case 0x5B: return kAcceleratorCommand;
    case 0xE1: return kAcceleratorAltGr;
    default: return 0;
  }
}

bool IsAscii(std::string_view text) {
  // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and pass as
  // ASCII.
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  return true;
}

std::string_view TrimBlanks(std::string_view piece) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const size_t first = piece.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // For " Shift " the first non-blank is at 1 and the last at 5, so five characters are taken from
  // 1.
  return piece.substr(first, piece.find_last_not_of(kBlanks) - first + 1);
}

// The name a key shows with in menus.
std::string KeyDisplayName(int32_t key_code) {
  if ((key_code >= 'A' && key_code <= 'Z') || (key_code >= '0' && key_code <= '9'))
    return std::string(1, static_cast<char>(key_code));
  // 0x70 gives F1, 0x7B gives F12 and 0x87 gives F24.
  if (key_code >= 0x70 && key_code <= 0x87) return "F" + std::to_string(key_code - 0x70 + 1);
  if (key_code >= 0x60 && key_code <= 0x69) return "Num" + std::to_string(key_code - 0x60);
  switch (key_code) {
    case 0x08: return "Backspace";
    case 0x09: return "Tab";
    case 0x0D: return "Enter";
    case 0x14: return "CapsLock";
    case 0x1B: return "Esc";
    case 0x20: return "Space";
    case 0x21: return "PageUp";
    case 0x22: return "PageDown";
    case 0x23: return "End";
    case 0x24: return "Home";
    case 0x25: return "Left";
    case 0x26: return "Up";
    case 0x27: return "Right";
    case 0x28: return "Down";
    case 0x2C: return "PrintScreen";
    case 0x2D: return "Insert";
    case 0x2E: return "Delete";
    case 0x5C: return "Super";
    case 0x6A: return "NumMult";
    case 0x6B: return "NumAdd";
    case 0x6D: return "NumSub";
    case 0x6E: return "NumDec";
    case 0x6F: return "NumDiv";
    case 0x90: return "NumLock";
    case 0x91: return "ScrollLock";
    case 0xAD: return "VolumeMute";
    case 0xAE: return "VolumeDown";
    case 0xAF: return "VolumeUp";
    case 0xB0: return "MediaNextTrack";
    case 0xB1: return "MediaPreviousTrack";
    case 0xB2: return "MediaStop";
    case 0xB3: return "MediaPlayPause";
    case 0xBA: return ";";
    case 0xBB: return "=";
    case 0xBC: return ",";
    case 0xBD: return "-";
    case 0xBE: return ".";
    case 0xBF: return "/";
    case 0xC0: return "`";
    case 0xDB: return "[";
    case 0xDC: return "\\";
    case 0xDD: return "]";
    case 0xDE: return "'";
    default: break;
  }
  char text[8];
  // The mask keeps the result to four characters and the terminator, which fits the buffer; a code
  // above 0xFF shows its low byte only.
  snprintf(text, sizeof(text), "0x%02X", static_cast<unsigned>(key_code & 0xFF));
  return text;
}

}  // namespace

std::u16string KeyboardAccelerator::GetDisplayText() const {
  if (key_code == 0) return {};
  std::string text;
  // Each name brings its own "+", so the key can follow directly.
  auto add = [&text](bool present, const char* name) {
    if (present) text.append(name).append("+");
  };
  add(modifiers & kAcceleratorControl, "Ctrl");
  add(modifiers & kAcceleratorAlt, "Alt");
  // A shifted character already says Shift.
  add((modifiers & kAcceleratorShift) && !shifted_character, "Shift");
  add(modifiers & kAcceleratorCommand, "Super");
  add(modifiers & kAcceleratorAltGr, "AltGr");
  std::u16string result = base::Utf8ToUtf16(text);
  if (shifted_character)
    result.push_back(*shifted_character);
  else
    result += base::Utf8ToUtf16(KeyDisplayName(key_code));
  return result;
}

bool ParseAcceleratorText(std::string_view text, KeyboardAccelerator* out) {
  if (!IsAscii(text)) {
    LOG(ERROR) << "An accelerator text must be ASCII; this one holds characters beyond it: \"" << text << "\"";
    return false;
  }
  int32_t key_code = 0;
  int32_t modifiers = 0;
  std::optional<char16_t> shifted;
  size_t start = 0;
  // The bound includes text.size() because substr accepts that position and gives an empty piece,
  // as after the "+" in "Ctrl+". The last piece sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = TrimBlanks(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    // The shifted character belongs to the key piece: a modifier piece after it keeps it.
    std::optional<char16_t> piece_shifted;
    const int32_t code = KeyCodeFromName(piece, &piece_shifted);
    if (piece_shifted) modifiers |= kAcceleratorShift;
    // "Ctrl+Shift+N" collects 0x04 | 0x02 = 0x06 and then key 78. A piece that names no key has no
    // flag either, so it lands in the else branch and overwrites an earlier key with 0.
    if (int32_t flag = ModifierFlagOfKeyCode(code)) {
      modifiers |= flag;
    } else {
      key_code = code;
      shifted = piece_shifted;
    }
  }
  if (key_code == 0) {
    LOG(WARNING) << "\"" << text << "\" names no key: no accelerator";
    return false;
  }
  *out = KeyboardAccelerator{key_code, modifiers, shifted};
  return true;
}

bool ScriptToAccelerator(v8::Isolate* isolate, v8::Local<v8::Value> value, KeyboardAccelerator* out) {
  // IsEmpty has to come first, since calling IsString through an empty handle is not allowed.
  if (value.IsEmpty() || !value->IsString()) return false;
  v8::String::Utf8Value text(isolate, value);
  if (!*text) return false;
  // Passing the length keeps a NUL inside the string from cutting the text short.
  return ParseAcceleratorText(std::string_view(*text, text.length()), out);
}

}  // namespace runtime
