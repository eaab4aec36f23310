// Key names, as accelerators and synthetic keyboard events from scripts write them, to keyboard
// codes.
#ifndef BRONTILE_RUNTIME_COMMON_KEY_NAMES_H_
#define BRONTILE_RUNTIME_COMMON_KEY_NAMES_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace runtime {

// The keyboard code (engine/common/keyboard_layout.h) of one key name: a single character ("a",
// "A", "7", "+", " ") or a key's name in any letter case ("Enter", "f5", "PageUp", "numadd").
// `shifted_character` is always written: the character itself when it is a single character
// typed with Shift on a US keyboard ("+", "?", ...), empty otherwise. 0 (and a warning in the log)
// for a name that names no key.
uint8_t KeyCodeFromName(std::string_view name, std::optional<char16_t>* shifted_character);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_KEY_NAMES_H_
