// Keys as the engine's input layer names them: keyboard codes (the virtual-key code space, one
// byte), physical key codes (DomCode: the USB usage of the key, page in bits 16-23) and the key
// values they produce (DomKey), with the US keyboard layout that maps one to the next.
//
// A DomKey is 0 for no key; a character c is (2 << 21) | c; a named key is (1 << 21) | its
// NamedKey number.
#ifndef BRONTILE_ENGINE_COMMON_KEYBOARD_LAYOUT_H_
#define BRONTILE_ENGINE_COMMON_KEYBOARD_LAYOUT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// Keyboard codes the input layer uses by name.
enum KeyboardCode : uint8_t {
  kVkeyUnknown = 0x00,
  kVkeyBack = 0x08,
  kVkeyTab = 0x09,
  kVkeyReturn = 0x0D,
  kVkeyShift = 0x10,
  kVkeyControl = 0x11,
  kVkeyMenu = 0x12,  // alt
  kVkeyPause = 0x13,
  kVkeyCapital = 0x14,
  kVkeyEscape = 0x1B,
  kVkeySpace = 0x20,
  kVkeyPrior = 0x21,
  kVkeyNext = 0x22,
  kVkeyEnd = 0x23,
  kVkeyHome = 0x24,
  kVkeyLeft = 0x25,
  kVkeyUp = 0x26,
  kVkeyRight = 0x27,
  kVkeyDown = 0x28,
  kVkeySnapshot = 0x2C,
  kVkeyInsert = 0x2D,
  kVkeyDelete = 0x2E,
  kVkey0 = 0x30,
  kVkeyA = 0x41,
  kVkeyLeftWin = 0x5B,
  kVkeyRightWin = 0x5C,
  kVkeyApps = 0x5D,
  kVkeyNumpad0 = 0x60,
  kVkeyMultiply = 0x6A,
  kVkeyAdd = 0x6B,
  kVkeySubtract = 0x6D,
  kVkeyDecimal = 0x6E,
  kVkeyDivide = 0x6F,
  kVkeyF1 = 0x70,
  kVkeyNumLock = 0x90,
  kVkeyScroll = 0x91,
  kVkeyLeftShift = 0xA0,
  kVkeyRightShift = 0xA1,
  kVkeyLeftControl = 0xA2,
  kVkeyRightControl = 0xA3,
  kVkeyLeftMenu = 0xA4,
  kVkeyRightMenu = 0xA5,
  kVkeyVolumeMute = 0xAD,
  kVkeyVolumeDown = 0xAE,
  kVkeyVolumeUp = 0xAF,
  kVkeyMediaNextTrack = 0xB0,
  kVkeyMediaPrevTrack = 0xB1,
  kVkeyMediaStop = 0xB2,
  kVkeyMediaPlayPause = 0xB3,
  kVkeyOem1 = 0xBA,       // ;:
  kVkeyOemPlus = 0xBB,    // =+
  kVkeyOemComma = 0xBC,   // ,<
  kVkeyOemMinus = 0xBD,   // -_
  kVkeyOemPeriod = 0xBE,  // .>
  kVkeyOem2 = 0xBF,       // /?
  kVkeyOem3 = 0xC0,       // `~
  kVkeyOem4 = 0xDB,       // [{
  kVkeyOem5 = 0xDC,       // \|
  kVkeyOem6 = 0xDD,       // ]}
  kVkeyOem7 = 0xDE,       // '"
  kVkeyOem102 = 0xE2,     // the ISO keyboard's key left of Z
  kVkeyProcessKey = 0xE5,  // a key the input method took (229)
};

inline constexpr int32_t kDomKeyCharacterTag = 2 << 21;
inline constexpr int32_t kDomKeyNamedTag = 1 << 21;
inline constexpr int32_t kDomKeyTagMask = 3 << 21;
inline constexpr int32_t kDomKeyValueMask = (1 << 21) - 1;

// A dead key ("Dead"): it types nothing itself but changes what the next key types.
inline constexpr int32_t kDomKeyDead = kDomKeyNamedTag | 0xFFF;
// The key that picks a key's third level ("AltGraph"): AltGr, the right Alt of many layouts.
inline constexpr int32_t kDomKeyAltGraph = kDomKeyNamedTag | 0xFFE;
// A key the input method took ("Process"): what it types is the input method's composing or commit.
inline constexpr int32_t kDomKeyProcess = kDomKeyNamedTag | 0xFFD;

constexpr int32_t DomKeyFromCharacter(char32_t c) { return kDomKeyCharacterTag | static_cast<int32_t>(c); }
constexpr bool DomKeyIsCharacter(int32_t key) { return (key & kDomKeyTagMask) == kDomKeyCharacterTag; }
constexpr char32_t DomKeyCharacter(int32_t key) { return static_cast<char32_t>(key & kDomKeyValueMask); }

// Keyboard-layout flags: which modifiers and locks are in effect for a lookup.
inline constexpr int32_t kLayoutShift = 0x02;
inline constexpr int32_t kLayoutControl = 0x04;
inline constexpr int32_t kLayoutAlt = 0x08;
inline constexpr int32_t kLayoutCommand = 0x10;
inline constexpr int32_t kLayoutAltGr = 0x40;
inline constexpr int32_t kLayoutNumLock = 0x100;
inline constexpr int32_t kLayoutCapsLock = 0x200;

// The keypad's Enter (its keyboard code is Return's, which maps to the main Enter key).
inline constexpr int32_t kDomCodeNumpadEnter = 7 << 16 | 0x58;

// The physical key of a keyboard code on a US keyboard; 0 when it has none. Modifier codes give the
// left-hand key.
int32_t UsLayoutKeyboardCodeToDomCode(uint8_t key_code);
// The key value of a physical key under the layout flags. False, `dom_key` untouched, for a key the
// layout does not know.
bool UsLayoutDomCodeToDomKey(int32_t dom_code, int32_t layout_flags, int32_t* dom_key);

// "KeyA", "Digit1", "Enter", ...; "" for an unknown code.
std::string_view DomCodeToText(int32_t dom_code);
// The character as UTF-8 for a character key, the key's name for a named key ("Enter"), "" for none.
std::string DomKeyToText(int32_t dom_key);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_KEYBOARD_LAYOUT_H_
