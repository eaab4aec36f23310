// System-wide hotkeys: key combinations claimed from the desktop, reported to their observer on
// the main thread even when no window of the application has the focus.
//
// A hotkey is a key (a Windows virtual-key code: "A" to "Z" are 65 to 90, "F1" is 0x70) with
// modifier flags (Shift 0x02, Control 0x04, Alt 0x08, Super 0x10, AltGr 0x40) and, to tell apart
// hotkeys that name the same key differently ("Ctrl+!" and "Ctrl+Shift+1"), the character the
// application wrote. Hotkeys of the same key and modifiers share one claim from the desktop; a
// press reports each of them.
//
// The process-wide listener claims its keys from the X server that DISPLAY names (a grab on the
// root window, with the Num Lock and Caps Lock variants) over the process's X connection
// (platform/x11/x_connection.h), whose key presses come with the UI thread's other events. Without a
// server that answers, or after it went away, every registration is refused. Main thread only.
#ifndef BRONTILE_PLATFORM_HOTKEYS_HOTKEY_LISTENER_H_
#define BRONTILE_PLATFORM_HOTKEYS_HOTKEY_LISTENER_H_

#include <compare>
#include <cstdint>
#include <optional>

namespace platform {

inline constexpr int32_t kHotkeyShift = 0x02;
inline constexpr int32_t kHotkeyControl = 0x04;
inline constexpr int32_t kHotkeyAlt = 0x08;
inline constexpr int32_t kHotkeySuper = 0x10;
inline constexpr int32_t kHotkeyAltGr = 0x40;

struct Hotkey {
  int32_t key_code = 0;
  int32_t modifiers = 0;
  std::optional<char16_t> shifted_character;

  friend auto operator<=>(const Hotkey&, const Hotkey&) = default;
};

class HotkeyObserver {
 public:
  virtual void OnHotkeyPressed(const Hotkey& hotkey) = 0;

 protected:
  virtual ~HotkeyObserver() = default;
};

class HotkeyListener {
 public:
  virtual ~HotkeyListener() = default;

  // The process-wide listener (the X11 one, made on first use, unless one was set for testing).
  static HotkeyListener* GetInstance();
  // Replaces the process-wide listener (not owned; null goes back to the X11 one).
  static void SetInstanceForTesting(HotkeyListener* listener);

  // Claims the hotkey for the observer: false when it cannot be claimed (no server, a key the
  // desktop has no key for, a key another client or another observer holds). Registering a
  // hotkey the observer already holds answers true.
  virtual bool RegisterHotkey(const Hotkey& hotkey, HotkeyObserver* observer) = 0;
  virtual void UnregisterHotkey(const Hotkey& hotkey, HotkeyObserver* observer) = 0;
  virtual void UnregisterAllHotkeys(HotkeyObserver* observer) = 0;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_HOTKEYS_HOTKEY_LISTENER_H_
