// Icons in an X system tray, for notification areas that have no status-item watcher (the panels
// and docks that take icons as windows: the tray manager owns the selection
// _NET_SYSTEM_TRAY_S<screen> and takes in each window that asks it with SYSTEM_TRAY_REQUEST_DOCK,
// the XEmbed way). Each icon is a small window of its own showing the icon's image fitted into the
// size the tray gives it, named by its hover text; the pointer's coming and going are reported (for
// a hover text to show), and the tray's own presses on it are reported as the
// status-item protocol's activations would be: a left click activates, a middle click is the
// secondary activation, a right click asks for the menu, the wheel scrolls. A tray that starts
// later, or again, takes every live icon in. Without a manager the windows wait unmapped. UI
// thread only.
#ifndef BRONTILE_PLATFORM_TRAY_X_TRAY_DOCK_H_
#define BRONTILE_PLATFORM_TRAY_X_TRAY_DOCK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/tray/status_item_host.h"

namespace platform::x11 {
class XConnection;
}

namespace platform {

// What a tray's presses on an icon ask for (screen positions of the pointer).
class XTrayDockObserver {
 public:
  virtual void OnDockActivated(int32_t icon, int32_t x, int32_t y) = 0;
  virtual void OnDockSecondaryActivated(int32_t icon, int32_t x, int32_t y) = 0;
  virtual void OnDockMenuWanted(int32_t icon, int32_t x, int32_t y) = 0;
  virtual void OnDockScrolled(int32_t icon, int32_t delta, bool horizontal) = 0;
  // The pointer came onto the icon, or left it (a grab taking the pointer counts as leaving, and so
  // does the icon's window going: then at 0, 0).
  virtual void OnDockPointerEntered(int32_t icon, int32_t x, int32_t y) {}
  virtual void OnDockPointerLeft(int32_t icon, int32_t x, int32_t y) {}
  // The pointer moved over the icon.
  virtual void OnDockPointerMoved(int32_t icon, int32_t x, int32_t y) {}
  // The second click of a left double click (the first was OnDockActivated): both presses on the
  // icon within the desktop's double-click time and rectangle.
  virtual void OnDockDoubleClicked(int32_t icon, int32_t x, int32_t y) {}

 protected:
  virtual ~XTrayDockObserver() = default;
};

// The size an icon's window asks of the tray before the tray gives it one.
inline constexpr int32_t kTrayDockIconSize = 24;
// What shows through an image's transparent pixels: the tray's background is not known.
inline constexpr uint32_t kTrayDockBackground = 0xFFDCDCDC;

class XTrayDock {
 public:
  // Null without an X display.
  static std::unique_ptr<XTrayDock> Connect(XTrayDockObserver* observer);
  // On a connection of the caller's (tests and tools), which must outlive the dock.
  static std::unique_ptr<XTrayDock> ConnectTo(x11::XConnection* connection, XTrayDockObserver* observer);
  ~XTrayDock();
  XTrayDock(const XTrayDock&) = delete;
  XTrayDock& operator=(const XTrayDock&) = delete;

  // Icons are kept while the dock is off and shown when it is on (at first it is off).
  void SetEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  void AddIcon(int32_t icon);
  void RemoveIcon(int32_t icon);
  void SetIcon(int32_t icon, StatusItemPixmap pixmap);
  void SetToolTip(int32_t icon, const std::string& text);

  // The X window that shows the icon (0 while none does: the dock is off or the icon unknown).
  uint32_t WindowOf(int32_t icon) const;
  // Where the icon's window is on the screen ({x, y, width, height}); none while it is not docked.
  struct Bounds {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
  };
  std::optional<Bounds> BoundsOf(int32_t icon) const;
  // The tray manager's window, 0 when none owns the selection.
  uint32_t manager() const { return manager_; }
  // Where the pointer is on the screen.
  std::optional<std::pair<int32_t, int32_t>> PointerPosition() const;

 private:
  struct Icon;
  explicit XTrayDock(x11::XConnection* connection, XTrayDockObserver* observer);
  void FindManager();
  void Dock(Icon& icon);
  void MakeWindow(Icon& icon);
  void DestroyWindow(Icon& icon);
  void Paint(Icon& icon);
  void OnButton(int32_t id, const void* event, bool press);

  x11::XConnection* connection_;
  XTrayDockObserver* observer_;
  bool enabled_ = false;
  uint32_t selection_ = 0;
  uint32_t manager_ = 0;
  std::map<int32_t, std::unique_ptr<Icon>> icons_;
  int32_t root_handler_ = 0;
  int32_t manager_handler_ = 0;
  int32_t loss_observer_ = 0;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_TRAY_X_TRAY_DOCK_H_
