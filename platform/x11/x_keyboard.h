// The keyboard of the X display: key events read with the server's own keyboard map through
// xkbcommon (libxkbcommon and libxkbcommon-x11, loaded on first use like xcb; only their headers
// here), so that layouts, levels and modifiers are the server's. A change of the map (another client's
// XChangeKeyboardMapping, a new layout) is read again when the server announces it. UI thread only.
#ifndef BRONTILE_PLATFORM_X11_X_KEYBOARD_H_
#define BRONTILE_PLATFORM_X11_X_KEYBOARD_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct xkb_compose_state;
struct xkb_compose_table;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace platform::x11 {

class XConnection;
struct XkbFunctions;

// Modifier bits of a translated key.
inline constexpr int32_t kXKeyShift = 1 << 0;
inline constexpr int32_t kXKeyControl = 1 << 1;
inline constexpr int32_t kXKeyAlt = 1 << 2;
inline constexpr int32_t kXKeySuper = 1 << 3;
inline constexpr int32_t kXKeyAltGr = 1 << 4;
inline constexpr int32_t kXKeyCapsLock = 1 << 5;
inline constexpr int32_t kXKeyNumLock = 1 << 6;

// Where a key sits: a standard key, the left or right one of a pair, the keypad.
enum class XKeyLocation : int32_t { kStandard = 0, kLeft = 1, kRight = 2, kKeypad = 3 };

struct XKeyInfo {
  bool press = true;
  // A press of a key that was already down (the server's auto-repeat).
  bool repeat = false;
  uint8_t x_keycode = 0;
  // The key's symbol at the event's modifiers, and at the first level of its layout.
  uint32_t keysym = 0;
  uint32_t base_keysym = 0;
  // What the key types at the event's modifiers (0: nothing, or a control character); the key that
  // ends a compose sequence types what the sequence makes.
  char32_t character = 0;
  // The character the key's symbol names at the event's modifiers, even where it types none (held
  // with Control: "z" for Control+Z on any layout that has the z there); 0 for a symbol of no
  // character (a function key, a dead key, a control character's).
  char32_t key_character = 0;
  // All the key types, in UTF-8, where that is more than one character (a compose sequence's
  // result such as a letter and a combining accent; `character` is then the first); else empty.
  std::string text;
  // A dead key: its press begins (or goes on with) a compose sequence and types nothing; its
  // release is the dead key's too.
  bool dead = false;
  // A press that took part in a compose sequence: one that began it or went on with it (`dead`),
  // the one that ended it with what it made, or one that cancelled it (it then types nothing).
  bool composing = false;
  // For a dead press, what the sequence shows so far, in UTF-8: each dead key's mark (the accent
  // itself, a middle dot for the compose key), the other keys' characters.
  std::string composing_text;
  // The Windows virtual-key code (0: a key without one): the keysym's, else (a dead key, a symbol
  // without a code) the place's below.
  uint8_t key_code = 0;
  // The virtual-key code of the key at this place on a US keyboard, whatever the layout makes it
  // type: the physical key of the typing area ("KeyQ" on an AZERTY keyboard's A, "Quote" for a
  // dead acute there); 0 outside the typing area or for a key the map gives no place.
  uint8_t place_key_code = 0;
  int32_t modifiers = 0;
  XKeyLocation location = XKeyLocation::kStandard;
};

// The Windows virtual-key code of a keysym ('A' for a and A, '1' for 1, 0x70 for F1, 0x10 for
// either Shift); 0 for a keysym without one.
uint8_t VirtualKeyOfKeysym(uint32_t keysym);
// The location of a keysym's key.
XKeyLocation LocationOfKeysym(uint32_t keysym);
// The US keyboard's virtual-key code of the typing-area key of an XKB key name ("AC01" is 'A',
// "AC11" the quote, "LSGT" the key between left Shift and Z); 0 for another name.
uint8_t VirtualKeyOfKeyName(std::string_view name);

class XKeyboard {
 public:
  // The keyboard of a connection, made on first use; null when xkbcommon cannot be loaded or the
  // server has no XKB extension (warned once).
  static XKeyboard* ForConnection(XConnection* connection);
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;
  ~XKeyboard();

  // A key press or release of the server; none for an event of another type or a key the map
  // does not know.
  std::optional<XKeyInfo> Translate(const xcb_generic_event_t& event);
  // The server's key code for a keysym (the first that has it at any level of the layout in use),
  // with the modifiers that reach it; 0 for none.
  uint8_t KeycodeOf(uint32_t keysym, uint16_t* x_modifiers = nullptr);
  // How many times the map was read (1 after the first).
  int32_t map_reads() const { return map_reads_; }

 private:
  XKeyboard(const XkbFunctions* xkb, XConnection* connection, int32_t device, uint8_t xkb_event);
  bool ReadMap();
  // Feeds a press's keysym to the compose sequence (dead keys): sets the press's `dead` or its
  // composed character.
  void Compose(XKeyInfo* info);

  const XkbFunctions* xkb_;
  XConnection* connection_;
  int32_t device_;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  uint32_t real_modifier_masks_[8] = {};
  std::set<uint8_t> down_;
  // The locale's compose sequences and where the keys typed so far are in them (none without
  // xkbcommon's compose functions or a table for the locale).
  xkb_compose_table* compose_table_ = nullptr;
  xkb_compose_state* compose_state_ = nullptr;
  // The keys down that were dead keys when pressed.
  std::set<uint8_t> dead_down_;
  // What the sequence going on shows so far (empty between sequences).
  std::string composing_text_;
  int32_t map_reads_ = 0;
  int32_t mapping_handler_ = 0;
  int32_t xkb_handler_ = 0;
  // The effective group (layout) the server last reported.
  uint32_t group_ = 0;
  int32_t loss_observer_ = 0;
};

}  // namespace platform::x11

#endif  // BRONTILE_PLATFORM_X11_X_KEYBOARD_H_
