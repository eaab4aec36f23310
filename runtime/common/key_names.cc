#include "runtime/common/key_names.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "base/logging.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

struct NamedKeyEntry {
  std::string_view name;  // lower case
  uint8_t key_code;
  char16_t shifted;  // 0: none
};

// Sorted by name (byte order) for the binary search.
constexpr NamedKeyEntry kNamedKeys[] = {
    {"alt", 0x12, 0},
    {"altgr", 0xE1, 0},
    {"backspace", 0x08, 0},
    {"capslock", 0x14, 0},
    {"cmd", 0x5B, 0},
    {"cmdorctrl", 0x11, 0},
    {"command", 0x5B, 0},
    {"commandorcontrol", 0x11, 0},
    {"control", 0x11, 0},
    {"ctrl", 0x11, 0},
    {"delete", 0x2E, 0},
    {"down", 0x28, 0},
    {"end", 0x23, 0},
    {"enter", 0x0D, 0},
    {"esc", 0x1B, 0},
    {"escape", 0x1B, 0},
    {"f1", 0x70, 0},
    {"f10", 0x79, 0},
    {"f11", 0x7A, 0},
    {"f12", 0x7B, 0},
    {"f13", 0x7C, 0},
    {"f14", 0x7D, 0},
    {"f15", 0x7E, 0},
    {"f16", 0x7F, 0},
    {"f17", 0x80, 0},
    {"f18", 0x81, 0},
    {"f19", 0x82, 0},
    {"f2", 0x71, 0},
    {"f20", 0x83, 0},
    {"f21", 0x84, 0},
    {"f22", 0x85, 0},
    {"f23", 0x86, 0},
    {"f24", 0x87, 0},
    {"f3", 0x72, 0},
    {"f4", 0x73, 0},
    {"f5", 0x74, 0},
    {"f6", 0x75, 0},
    {"f7", 0x76, 0},
    {"f8", 0x77, 0},
    {"f9", 0x78, 0},
    {"home", 0x24, 0},
    {"insert", 0x2D, 0},
    {"left", 0x25, 0},
    {"medianexttrack", 0xB0, 0},
    {"mediaplaypause", 0xB3, 0},
    {"mediaprevioustrack", 0xB1, 0},
    {"mediastop", 0xB2, 0},
    {"meta", 0x5B, 0},
    {"num0", 0x60, 0},
    {"num1", 0x61, 0},
    {"num2", 0x62, 0},
    {"num3", 0x63, 0},
    {"num4", 0x64, 0},
    {"num5", 0x65, 0},
    {"num6", 0x66, 0},
    {"num7", 0x67, 0},
    {"num8", 0x68, 0},
    {"num9", 0x69, 0},
    {"numadd", 0x6B, 0},
    {"numdec", 0x6E, 0},
    {"numdiv", 0x6F, 0},
    {"numlock", 0x90, 0},
    {"nummult", 0x6A, 0},
    {"numsub", 0x6D, 0},
    {"option", 0x12, 0},
    {"pagedown", 0x22, 0},
    {"pageup", 0x21, 0},
    {"plus", 0xBB, u'+'},
    {"printscreen", 0x2C, 0},
    {"return", 0x0D, 0},
    {"right", 0x27, 0},
    {"scrolllock", 0x91, 0},
    {"shift", 0x10, 0},
    {"space", 0x20, 0},
    {"super", 0x5B, 0},
    {"tab", 0x09, 0},
    {"up", 0x26, 0},
    {"volumedown", 0xAE, 0},
    {"volumemute", 0xAD, 0},
    {"volumeup", 0xAF, 0},
};
static_assert(std::size(kNamedKeys) == 80);

constexpr bool NamedKeysSorted() {
  for (size_t i = 1; i < std::size(kNamedKeys); ++i)
    if (!(kNamedKeys[i - 1].name < kNamedKeys[i].name)) return false;
  return true;
}
static_assert(NamedKeysSorted(), "the key names must stay sorted");

// A character on the keys of the US layout: its code, and whether it is typed with Shift.
uint8_t KeyCodeFromCharacter(char c, bool* shifted) {
  *shifted = false;
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(0x41 + (c - 'a'));
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(0x30 + (c - '0'));
  switch (c) {
    case 8: return 0x08;
    case 9: return 0x09;
    case 13: return 0x0D;
    case 27: return 0x1B;
    case ' ': return 0x20;
    case 127: return 0x2E;
    case ';': return 0xBA;
    case '=': return 0xBB;
    case ',': return 0xBC;
    case '-': return 0xBD;
    case '.': return 0xBE;
    case '/': return 0xBF;
    case '`': return 0xC0;
    case '[': return 0xDB;
    case '\\': return 0xDC;
    case ']': return 0xDD;
    case '\'': return 0xDE;
    default: break;
  }
  // The shifted characters of the digit row, ")" being the 0 key, and of the punctuation keys.
  constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";
  if (size_t digit = kShiftedDigits.find(c); digit != std::string_view::npos) {
    *shifted = true;
    return static_cast<uint8_t>(0x30 + digit);
  }
  struct Shifted {
    char c;
    uint8_t code;
  };
  static constexpr Shifted kShiftedPunctuation[] = {
      {':', 0xBA}, {'+', 0xBB}, {'<', 0xBC}, {'_', 0xBD}, {'>', 0xBE}, {'?', 0xBF},
      {'~', 0xC0}, {'{', 0xDB}, {'|', 0xDC}, {'}', 0xDD}, {'"', 0xDE},
  };
  for (const Shifted& entry : kShiftedPunctuation) {
    if (entry.c == c) {
      *shifted = true;
      return entry.code;
    }
  }
  return 0;
}

}  // namespace

uint8_t KeyCodeFromName(std::string_view name, std::optional<char16_t>* shifted_character) {
  shifted_character->reset();
  uint8_t code = 0;
  if (name.size() == 1) {
    bool shifted = false;
    code = KeyCodeFromCharacter(name[0], &shifted);
    if (shifted) *shifted_character = static_cast<char16_t>(static_cast<unsigned char>(name[0]));
  } else {
    std::string lower(name);
    LowerCaseAscii(&lower);
    auto it = std::lower_bound(std::begin(kNamedKeys), std::end(kNamedKeys), lower,
                               [](const NamedKeyEntry& entry, const std::string& key) { return entry.name < key; });
    if (it != std::end(kNamedKeys) && it->name == lower) {
      code = it->key_code;
      if (it->shifted) *shifted_character = it->shifted;
    }
  }
  if (code == 0) LOG(WARNING) << "Invalid key name: " << name;
  return code;
}

}  // namespace runtime
