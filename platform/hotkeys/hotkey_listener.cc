/*
 * Turns hotkeys into X key grabs on the root window and hands the resulting key presses to their
 * observers. Registration translates the virtual-key code to a keysym, then to a key code of the
 * current keyboard, and grabs it if no other hotkey holds it already. Two maps carry the state:
 * one from hotkey to its key and observer, the other from key to the number of hotkeys using it.
 * They must change together, since the last release of a key is what ungrabs it.
 */
#include "platform/hotkeys/hotkey_listener.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "platform/x11/x_connection.h"

namespace platform {
namespace {

// The keysym of a virtual-key code; 0 for a key this desktop has no keysym for.
uint32_t KeySymOf(int32_t key_code) {
  // Letters map to the lower-case keysyms, since Shift travels in the modifier mask: 'C' (67)
  // gives XK_a + 2, which is XK_c.
  if (key_code >= 'A' && key_code <= 'Z') return XK_a + (key_code - 'A');
  if (key_code >= '0' && key_code <= '9') return XK_0 + (key_code - '0');
  if (key_code >= 0x70 && key_code <= 0x87) return XK_F1 + (key_code - 0x70);
  if (key_code >= 0x60 && key_code <= 0x69) return XK_KP_0 + (key_code - 0x60);
  switch (key_code) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x13: return XK_Pause;
    case 0x14: return XK_Caps_Lock;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2C: return XK_Print;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x6A: return XK_KP_Multiply;
    case 0x6B: return XK_KP_Add;
    case 0x6D: return XK_KP_Subtract;
    case 0x6E: return XK_KP_Decimal;
    case 0x6F: return XK_KP_Divide;
    case 0x90: return XK_Num_Lock;
    case 0x91: return XK_Scroll_Lock;
    case 0xAD: return XF86XK_AudioMute;
    case 0xAE: return XF86XK_AudioLowerVolume;
    case 0xAF: return XF86XK_AudioRaiseVolume;
    case 0xB0: return XF86XK_AudioNext;
    case 0xB1: return XF86XK_AudioPrev;
    case 0xB2: return XF86XK_AudioStop;
    case 0xB3: return XF86XK_AudioPlay;
    case 0xBA: return XK_semicolon;
    case 0xBB: return XK_equal;
    case 0xBC: return XK_comma;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    case 0xBF: return XK_slash;
    case 0xC0: return XK_grave;
    case 0xDB: return XK_bracketleft;
    case 0xDC: return XK_backslash;
    case 0xDD: return XK_bracketright;
    case 0xDE: return XK_apostrophe;
    default: return 0;
  }
}

// X modifier masks.
constexpr uint16_t kShiftMask = XCB_MOD_MASK_SHIFT, kLockMask = XCB_MOD_MASK_LOCK, kControlMask = XCB_MOD_MASK_CONTROL;
constexpr uint16_t kMod1Mask = XCB_MOD_MASK_1, kMod2Mask = XCB_MOD_MASK_2, kMod4Mask = XCB_MOD_MASK_4;
constexpr uint16_t kMod5Mask = XCB_MOD_MASK_5;
// Caps Lock and Mod2 are left out so that a press compares equal whatever their state. Ctrl+A with
// Caps Lock on arrives with state 0x06 and is cut to 0x04.
constexpr uint16_t kModifierMask = kShiftMask | kControlMask | kMod1Mask | kMod4Mask | kMod5Mask;

// The flag values differ from the X bits, so they are mapped one by one: Control with Shift is
// 0x06 here and 0x05 in X. Flags without a mapping are dropped.
uint16_t XModifiersOf(int32_t modifiers) {
  uint16_t mask = 0;
  if (modifiers & kHotkeyShift) mask |= kShiftMask;
  if (modifiers & kHotkeyControl) mask |= kControlMask;
  if (modifiers & kHotkeyAlt) mask |= kMod1Mask;
  if (modifiers & kHotkeySuper) mask |= kMod4Mask;
  if (modifiers & kHotkeyAltGr) mask |= kMod5Mask;
  return mask;
}

// The physical key of a claim: X key code and modifier mask.
struct XKey {
  uint8_t keycode = 0;
  uint16_t mask = 0;
  friend auto operator<=>(const XKey&, const XKey&) = default;
};

// The listener over the process's X connection: grabs are requests on the UI thread's connection
// (answered at once), and key presses on the root window come with the connection's other events.
class X11HotkeyListener final : public HotkeyListener {
 public:
  X11HotkeyListener() = default;
  // The process-wide listener is never destroyed; the desktop drops its grabs when the process ends.
  ~X11HotkeyListener() override = default;

  bool RegisterHotkey(const Hotkey& hotkey, HotkeyObserver* observer) override {
    // One hotkey has one observer. Hotkeys that differ just in the shifted character are separate
    // entries and get past this check to share a grab.
    if (auto found = registrations_.find(hotkey); found != registrations_.end()) return found->second.observer == observer;
    x11::XConnection* connection = Connection();
    if (!connection) return false;
    const uint32_t keysym = KeySymOf(hotkey.key_code);
    if (keysym == 0) return false;
    const uint8_t keycode = KeycodeOf(connection, keysym);
    if (keycode == 0) return false;
    const XKey key{keycode, XModifiersOf(hotkey.modifiers)};
    // Indexing creates a zero count for a new key, so a refused grab must erase it again. Later
    // hotkeys of the same key skip the server and just raise the count.
    if (grabs_[key] == 0 && !Grab(connection, key)) {
      grabs_.erase(key);
      return false;
    }
    ++grabs_[key];
    registrations_[hotkey] = {key, observer};
    return true;
  }

  void UnregisterHotkey(const Hotkey& hotkey, HotkeyObserver* observer) override {
    auto found = registrations_.find(hotkey);
    if (found == registrations_.end() || found->second.observer != observer) return;
    // Copied because erasing the registration destroys the key that Release still needs.
    const XKey key = found->second.key;
    registrations_.erase(found);
    Release(key);
  }

  void UnregisterAllHotkeys(HotkeyObserver* observer) override {
    for (auto it = registrations_.begin(); it != registrations_.end();) {
      if (it->second.observer == observer) {
        const XKey key = it->second.key;
        it = registrations_.erase(it);
        Release(key);
      } else {
        ++it;
      }
    }
  }

 private:
  struct Registration {
    XKey key;
    HotkeyObserver* observer;
  };

  // The process's connection, with this listener's key handler on it; null without a server (or
  // after it went away: every later registration is refused).
  x11::XConnection* Connection() {
    x11::XConnection* connection = x11::XConnection::Get();
    // Handlers are added once per connection, when it first differs from the stored one. They
    // capture this listener, so it has to outlive the connection.
    if (connection && connection != connection_) {
      connection_ = connection;
      num_lock_mask_ = FindNumLockMask(connection);
      connection->AddEventHandler(0, XCB_KEY_PRESS, [this](const xcb_generic_event_t& event) {
        const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(event);
        // The same connection can deliver presses for other windows; those are not grabs on the
        // root.
        if (press.event != connection_->root()) return;
        Dispatch(XKey{press.detail, static_cast<uint16_t>(press.state & kModifierMask)});
      });
      connection->AddLossObserver([this] {
        LOG(WARNING) << "the X server of the hotkeys went away";
        connection_ = nullptr;
      });
    }
    return connection_ == connection ? connection : nullptr;
  }

  // The first key code whose keysyms hold `keysym`; 0 for none.
  static uint8_t KeycodeOf(x11::XConnection* connection, uint32_t keysym) {
    const xcb_setup_t* setup = connection->xcb().xcb_get_setup(connection->connection());
    const uint8_t first = setup->min_keycode, last = setup->max_keycode;
    xcb_get_keyboard_mapping_reply_t* reply = connection->WaitReply(
        connection->xcb().xcb_get_keyboard_mapping_reply,
        connection->xcb().xcb_get_keyboard_mapping(connection->connection(), first, uint8_t(last - first + 1)));
    if (!reply) return 0;
    const xcb_keysym_t* keysyms = connection->xcb().xcb_get_keyboard_mapping_keysyms(reply);
    const int count = connection->xcb().xcb_get_keyboard_mapping_keysyms_length(reply);
    const int per_code = reply->keysyms_per_keycode;
    uint8_t found = 0;
    // The table holds per_code keysyms for each key code in turn. With first 8 and 7 per code,
    // index 215 belongs to key code 8 + 30 = 38. Shifted columns are searched too.
    for (int i = 0; per_code > 0 && i < count && !found; ++i)
      if (keysyms[i] == keysym) found = static_cast<uint8_t>(first + i / per_code);
    // The keysyms lie inside the reply, so it can be freed only after the search.
    free(reply);
    return found;
  }

  // The mask of the modifier that carries Num Lock (Mod2 on most desktops).
  static uint16_t FindNumLockMask(x11::XConnection* connection) {
    const uint8_t num_lock = KeycodeOf(connection, XK_Num_Lock);
    xcb_get_modifier_mapping_reply_t* reply =
        connection->WaitReply(connection->xcb().xcb_get_modifier_mapping_reply,
                              connection->xcb().xcb_get_modifier_mapping(connection->connection()));
    uint16_t mask = kMod2Mask;
    if (!reply) return mask;
    const xcb_keycode_t* codes = connection->xcb().xcb_get_modifier_mapping_keycodes(reply);
    // The reply has eight rows, one per modifier, and row 4 gives 0x10, which is Mod2. Empty slots
    // hold 0, so a missing Num Lock key must not be searched for.
    for (int modifier = 0; num_lock != 0 && modifier < 8; ++modifier)
      for (int i = 0; i < reply->keycodes_per_modifier; ++i)
        if (codes[modifier * reply->keycodes_per_modifier + i] == num_lock) mask = uint16_t(1u << modifier);
    free(reply);
    return mask;
  }

  // X matches a grab against the exact modifier state, so each lock combination needs its own.
  // Ctrl+A with Num Lock on Mod2 takes 0x04, 0x06, 0x14 and 0x16.
  std::array<uint16_t, 4> LockVariants() const {
    return {0, kLockMask, num_lock_mask_, static_cast<uint16_t>(kLockMask | num_lock_mask_)};
  }

  // The grab with every combination of Caps Lock and Num Lock, all or nothing.
  bool Grab(x11::XConnection* connection, XKey key) {
    const x11::XcbFunctions& xcb = connection->xcb();
    std::vector<xcb_void_cookie_t> cookies;
    // All four requests go out before the first check waits, which saves round trips. The 0 for
    // owner_events makes presses arrive relative to the root window, as the key handler expects.
    for (uint16_t variant : LockVariants())
      cookies.push_back(xcb.xcb_grab_key_checked(connection->connection(), 0, connection->root(),
                                                 uint16_t(key.mask | variant), key.keycode, XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC));
    bool granted = true;
    // The loop goes on after an error so that every cookie is checked and its error freed; a null
    // error is fine for free.
    for (xcb_void_cookie_t cookie : cookies) {
      xcb_generic_error_t* error = xcb.xcb_request_check(connection->connection(), cookie);
      if (error) granted = false;
      free(error);
    }
    // Waiting for the checks can move key presses from the socket into xcb's queue, where the
    // socket no longer signals them.
    connection->ScheduleDrain();
    // Some variants may have been granted before another was refused. Ungrabbing all four drops
    // those and leaves other clients' grabs alone.
    if (!granted) Ungrab(connection, key);
    return granted && !connection->lost();
  }

  void Ungrab(x11::XConnection* connection, XKey key) {
    for (uint16_t variant : LockVariants())
      connection->xcb().xcb_ungrab_key(connection->connection(), key.keycode, connection->root(),
                                       uint16_t(key.mask | variant));
    connection->Flush();
  }

  void Release(XKey key) {
    // With two hotkeys on one key, the first release lowers the count to 1 and keeps the grab.
    if (--grabs_[key] > 0) return;
    grabs_.erase(key);
    // After the connection is lost there is nothing to ungrab, but the count is still cleared.
    if (connection_) Ungrab(connection_, key);
  }

  // Reports the press to every registration of that key still present.
  void Dispatch(XKey key) {
    // The matches are copied first because an observer may register or unregister hotkeys while
    // being called, which would upset a walk over the map itself.
    std::vector<std::pair<Hotkey, HotkeyObserver*>> matches;
    for (const auto& [hotkey, registration] : registrations_)
      if (registration.key == key) matches.emplace_back(hotkey, registration.observer);
    for (const auto& [hotkey, observer] : matches) {
      // An earlier observer may have removed a later one.
      auto found = registrations_.find(hotkey);
      if (found != registrations_.end() && found->second.observer == observer) observer->OnHotkeyPressed(hotkey);
    }
  }

  x11::XConnection* connection_ = nullptr;
  // Found anew for each connection; grabbing and ungrabbing must see the same value to cover the
  // same variants.
  uint16_t num_lock_mask_ = kMod2Mask;
  std::map<Hotkey, Registration> registrations_;
  // Number of registrations per grabbed key; an entry left after a call is at least 1.
  std::map<XKey, int> grabs_;
};

HotkeyListener* g_testing_listener = nullptr;

}  // namespace

HotkeyListener* HotkeyListener::GetInstance() {
  if (g_testing_listener) return g_testing_listener;
  // Not built as long as a testing listener is set.
  static HotkeyListener* listener = new X11HotkeyListener();
  return listener;
}

void HotkeyListener::SetInstanceForTesting(HotkeyListener* listener) { g_testing_listener = listener; }

}  // namespace platform
