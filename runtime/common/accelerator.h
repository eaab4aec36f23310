// Keyboard accelerators as applications write them ("CmdOrCtrl+Shift+N", "Alt+F4", "Ctrl+!"):
// the parsed value, its display text, and the script converter. Menus and global shortcuts take
// their accelerators through these.
#ifndef BRONTILE_RUNTIME_COMMON_ACCELERATOR_H_
#define BRONTILE_RUNTIME_COMMON_ACCELERATOR_H_

#include <v8.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

// Modifier flags of an accelerator.
enum AcceleratorModifier : int32_t {
  kAcceleratorShift = 0x02,
  kAcceleratorControl = 0x04,
  kAcceleratorAlt = 0x08,
  kAcceleratorCommand = 0x10,  // the (left) Windows logo key, "Super" on this desktop
  kAcceleratorAltGr = 0x40,
};
inline constexpr int32_t kAcceleratorModifierMask =
    kAcceleratorShift | kAcceleratorControl | kAcceleratorAlt | kAcceleratorCommand | kAcceleratorAltGr;

// A key (a Windows virtual-key code: "A" to "Z" are 65 to 90, digits 48 to 57) with modifier
// flags, and the character the text named when that character needs Shift ("!" on the 1 key).
// Always a key press. Ordered by key code, then flags, then shifted character.
struct KeyboardAccelerator {
  int32_t key_code = 0;
  int32_t modifiers = 0;
  std::optional<char16_t> shifted_character;

  bool IsShiftDown() const { return modifiers & kAcceleratorShift; }
  bool IsCtrlDown() const { return modifiers & kAcceleratorControl; }
  bool IsAltDown() const { return modifiers & kAcceleratorAlt; }

  // "Ctrl+Alt+Shift+Super+AltGr+<key>", modifiers in that order; a shifted character shows itself
  // without Shift ("Ctrl+!"). An accelerator without a key shows as the empty text.
  std::u16string GetDisplayText() const;

  friend std::strong_ordering operator<=>(const KeyboardAccelerator& a, const KeyboardAccelerator& b) {
    if (auto order = a.key_code <=> b.key_code; order != 0) return order;
    if (auto order = a.modifiers <=> b.modifiers; order != 0) return order;
    return a.shifted_character <=> b.shifted_character;
  }
  friend bool operator==(const KeyboardAccelerator&, const KeyboardAccelerator&) = default;
};

// Parses accelerator text: pieces separated by "+" (blanks around them ignored, empty pieces
// dropped), each a modifier name or a key name (runtime/common/key_names.h); the last key piece
// wins, and a piece naming no key clears the key. A character that needs Shift adds Shift. False,
// `out` untouched, for text that is not ASCII or that leaves no key.
bool ParseAcceleratorText(std::string_view text, KeyboardAccelerator* out);

// A script string parsed as accelerator text; false for anything else or text that does not parse.
bool ScriptToAccelerator(v8::Isolate* isolate, v8::Local<v8::Value> value, KeyboardAccelerator* out);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_ACCELERATOR_H_
