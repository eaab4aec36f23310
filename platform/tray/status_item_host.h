// Icons in the desktop's notification area over the status-item protocol on the session bus
// (org.kde.StatusNotifierItem objects registered with org.kde.StatusNotifierWatcher, menus
// exported as com.canonical.dbusmenu objects, through sd-bus). The bus is served on a thread of
// the host; the desktop's requests are posted to the thread that connected. Main thread only.
#ifndef BRONTILE_PLATFORM_TRAY_STATUS_ITEM_HOST_H_
#define BRONTILE_PLATFORM_TRAY_STATUS_ITEM_HOST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr char kStatusWatcherName[] = "org.kde.StatusNotifierWatcher";

// One icon image: rows of 32-bit ARGB pixels, each in network byte order (A, R, G, B).
struct StatusItemPixmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> argb;
};

// One entry of an exported menu. Ids are the host's own (0 is the root); they are unique in a tree.
struct StatusMenuEntry {
  int32_t id = 0;
  std::string label;  // as menus give it: '&' marks the mnemonic, "&&" is one '&'
  bool enabled = true;
  bool visible = true;
  bool separator = false;
  std::string toggle_type;  // "", "checkmark" or "radio"
  bool checked = false;
  std::vector<StatusMenuEntry> children;

  bool operator==(const StatusMenuEntry&) const = default;
};

class StatusItemObserver {
 public:
  // Activate, SecondaryActivate and ContextMenu, with the desktop's screen position.
  virtual void OnItemActivated(int32_t icon, int32_t x, int32_t y) = 0;
  virtual void OnItemSecondaryActivated(int32_t icon, int32_t x, int32_t y) = 0;
  virtual void OnItemContextMenu(int32_t icon, int32_t x, int32_t y) = 0;
  virtual void OnItemScrolled(int32_t icon, int32_t delta, bool horizontal) = 0;
  // The user chose an entry of the icon's menu.
  virtual void OnMenuEntryClicked(int32_t icon, int32_t entry) = 0;
  // The desktop is about to show the icon's menu (dbusmenu's AboutToShow): a menu given again
  // now reaches it as a layout update.
  virtual void OnMenuAboutToShow(int32_t icon) {}
  // The desktop closed the icon's menu (dbusmenu's "closed" event of the root).
  virtual void OnMenuClosed(int32_t icon) {}
  // Whether a watcher owns its name on the bus: first as found at the start, then at each change.
  virtual void OnWatcherPresence(bool present) {}

 protected:
  virtual ~StatusItemObserver() = default;
};

class StatusItemHost {
 public:
  // Null when no session bus can be reached. A missing watcher is no failure: icons are
  // registered whenever one appears (again).
  static std::unique_ptr<StatusItemHost> Connect(StatusItemObserver* observer);
  ~StatusItemHost();
  StatusItemHost(const StatusItemHost&) = delete;
  StatusItemHost& operator=(const StatusItemHost&) = delete;

  // The bus path of an icon's item object, and of its menu.
  static std::string ItemPath(int32_t icon);
  static std::string MenuPath(int32_t icon);

  void AddItem(int32_t icon, const std::string& item_id, const std::string& title);
  void RemoveItem(int32_t icon);
  void SetIcon(int32_t icon, StatusItemPixmap pixmap);
  void SetToolTip(int32_t icon, const std::string& text);
  // Null: no menu. The desktop hears of the change (LayoutUpdated) only when the menu differs from
  // the one it has.
  void SetMenu(int32_t icon, std::optional<StatusMenuEntry> root);
  // Asks the desktop to show the icon's menu (dbusmenu's ItemActivationRequested for the root).
  void RequestMenu(int32_t icon);

 private:
  struct Bus;
  explicit StatusItemHost(std::shared_ptr<Bus> bus);

  std::shared_ptr<Bus> bus_;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_TRAY_STATUS_ITEM_HOST_H_
