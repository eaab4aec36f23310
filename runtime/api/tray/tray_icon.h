// Notification-area icons: the icon with its observer list and notice, and the process's host,
// which publishes every icon over the desktop's status-item protocol (platform/tray/) and turns the
// desktop's requests into the icons' notifications. Main thread only.
#ifndef BRONTILE_RUNTIME_API_TRAY_TRAY_ICON_H_
#define BRONTILE_RUNTIME_API_TRAY_TRAY_ICON_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/views/menu_model.h"
#include "engine/views/menu_runner.h"
#include "graphics/core/bitmap.h"
#include "platform/shell/guid.h"
#include "platform/tray/status_item_host.h"
#include "platform/tray/x_tray_dock.h"
#include "runtime/browser/notifications/notification_presenter.h"
#include "runtime/common/geometry_converters.h"

namespace runtime {

// The host's event numbers for what the desktop reports about an icon.
enum class TrayHostEvent : int32_t {
  kLeftPress = 1,
  kLeftDoubleClick = 2,
  kRightPress = 3,
  kRightDoubleClick = 4,
  kMiddlePress = 5,
  kMiddleDoubleClick = 6,
  kContextMenu = 7,
  kPointerMove = 8,
  kNoticeShown = 9,
  kNoticeClicked = 10,
  kNoticeTimedOut = 11,
  kNoticeHidden = 12,
  // Reports of the hover tracking.
  kPointerEntered = 13,
  kPointerLeft = 14,
};

// How often the host checks whether the pointer is still over the hovered icon.
inline constexpr int64_t kTrayHoverCheckMilliseconds = 250;

// The kinds of a balloon notice.
inline constexpr int32_t kTrayNoticePlain = 0;
inline constexpr int32_t kTrayNoticeInformation = 1;
inline constexpr int32_t kTrayNoticeCaution = 2;
inline constexpr int32_t kTrayNoticeFailure = 3;
inline constexpr int32_t kTrayNoticeSupplied = 4;

// How much of a hover text, heading and body the notification area shows (UTF-16 units).
inline constexpr size_t kTrayHoverTextLimit = 127;
inline constexpr size_t kTrayHeadingLimit = 63;
inline constexpr size_t kTrayBodyLimit = 255;

struct TrayNoticeOptions {
  int32_t kind = kTrayNoticeSupplied;
  graphics::Bitmap icon;
  std::u16string heading;
  std::u16string body;
  bool big_icon = true;
  bool muted = false;
  bool skip_in_quiet_time = false;
};

class NativeTrayIconObserver {
 public:
  virtual void OnClick(int32_t modifiers, const Rect& bounds, const Point& cursor) {}
  virtual void OnClickTwice(int32_t modifiers, const Rect& bounds) {}
  virtual void OnAlternateClick(int32_t modifiers, const Rect& bounds) {}
  virtual void OnWheelClick(int32_t modifiers, const Rect& bounds) {}
  virtual void OnNoticeShown() {}
  virtual void OnNoticeClicked() {}
  virtual void OnNoticeClosed() {}
  virtual void OnPointerEntered(int32_t modifiers, const Point& cursor) {}
  virtual void OnPointerLeft(int32_t modifiers, const Point& cursor) {}
  virtual void OnPointerMoved(int32_t modifiers, const Point& cursor) {}

 protected:
  virtual ~NativeTrayIconObserver() = default;
};

class TrayIconHost;
class HoverTipWindow;

// How long the pointer rests on a docked icon before its hover text shows.
inline constexpr int64_t kTrayTipDelayMilliseconds = 500;

class NativeTrayIcon : public NotificationDelegate {
 public:
  // Adds the icon to the notification area at once, without an image.
  explicit NativeTrayIcon(std::optional<platform::Guid> guid);
  ~NativeTrayIcon() override;
  NativeTrayIcon(const NativeTrayIcon&) = delete;
  NativeTrayIcon& operator=(const NativeTrayIcon&) = delete;

  int32_t id() const { return id_; }
  const std::u16string& hover_text() const { return hover_text_; }

  void SetIconImage(const graphics::Bitmap& image);
  void SetPressedIconImage(const graphics::Bitmap& image);
  // Shows the first kTrayHoverTextLimit units.
  void SetHoverText(const std::string& text);
  void ShowNotice(const TrayNoticeOptions& options);
  void RemoveNotice();
  void Focus() {}
  // (0, 0): at the cursor. No model, or one that is gone: the attached menu. An icon docked in an
  // X system tray shows the menu itself; on the status-item protocol the desktop does.
  void PopUpMenu(const Point& at, base::WeakReference<views::MenuModel> model);
  // The menu this icon shows itself (docked), while one is open.
  views::MenuRunner* menu_runner() const { return menu_runner_.get(); }
  void SetMenu(views::MenuModel* model);
  // Where the icon is on the screen: known for an icon docked in an X system tray; the status-item
  // protocol tells none (empty at 0, 0).
  Rect GetBounds() const;

  void AddObserver(NativeTrayIconObserver* observer);
  void RemoveObserver(NativeTrayIconObserver* observer);

  // From the host (pointer moves come through the host's hover tracking).
  void ReportPointer(TrayHostEvent event, const Point& cursor);
  void HandleEvent(TrayHostEvent event, int32_t modifiers, const Point& cursor);
  void ChooseMenuEntry(int32_t entry);
  // Gives the desktop the menu it was last given again, as the script's menu now stands.
  void RefreshMenu();
  // A menu shown for `PopUpMenu` alone is over (chosen from, closed, or another asked for): the
  // icon's own menu (or none) is the desktop's again.
  void RestoreOwnMenu();

  base::WeakReference<NativeTrayIcon> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  // NotificationDelegate:
  void NotificationClick() override;
  void NotificationDisplayed() override;
  void NotificationClosed(bool removed) override;

  // Calls `notify` on every observer; one removed meanwhile is not called.
  template <typename Notify>
  void ForEachObserver(Notify&& notify);
  // Exports `model` as the icon's menu.
  void ExportMenu(views::MenuModel* model);

  int32_t id_ = 0;
  std::u16string hover_text_;
  views::MenuModel* menu_ = nullptr;
  // The menu the desktop was last given.
  base::WeakReference<views::MenuModel> exported_;
  std::vector<NativeTrayIconObserver*> observers_;
  int32_t walks_ = 0;
  // The exported menu's entries: the model and command of each id. An id stays with its model's
  // command from export to export and never names another, so a choice from a menu the desktop
  // read before the script changed it runs what the user saw, or nothing.
  struct MenuEntry {
    base::WeakReference<views::MenuModel> model;
    int32_t command_id = 0;
  };
  std::map<int32_t, MenuEntry> entries_;
  std::map<std::pair<const views::MenuModel*, int32_t>, std::pair<MenuEntry, int32_t>> entry_ids_;
  int32_t next_entry_id_ = 1;
  base::WeakReference<Notification> notice_;
  std::unique_ptr<views::MenuRunner> menu_runner_;
  base::WeakReferenceFactory<NativeTrayIcon> weak_factory_{this};
};

// The process's notification-area host. It only forgets icons: their owners delete them.
class TrayIconHost : public platform::StatusItemObserver, public platform::XTrayDockObserver {
 public:
  static TrayIconHost* Get();

  // Ids start at 3 and grow by one.
  int32_t AddIcon(NativeTrayIcon* icon, const std::optional<platform::Guid>& guid);
  void ForgetIcon(int32_t id);
  // Null without a session bus.
  platform::StatusItemHost* bus() const { return bus_.get(); }
  // Null without an X display. It shows the icons while the session bus has no status-item
  // watcher (or there is no bus).
  platform::XTrayDock* dock() const { return dock_.get(); }
  // Whether icons are docked in an X system tray (and so show their menus themselves).
  bool docking() const { return dock_ && dock_->enabled(); }

  // Test seam: raises `event` for the icon as the desktop would, with the cursor at `cursor`. The
  // status-item protocol reports no pointer moves and no notice clicks: only this raises them.
  void RaiseForTest(int32_t id, TrayHostEvent event, const Point& cursor = Point());

  // platform::StatusItemObserver:
  void OnItemActivated(int32_t icon, int32_t x, int32_t y) override;
  void OnItemSecondaryActivated(int32_t icon, int32_t x, int32_t y) override;
  void OnItemContextMenu(int32_t icon, int32_t x, int32_t y) override;
  void OnItemScrolled(int32_t icon, int32_t delta, bool horizontal) override;
  void OnMenuEntryClicked(int32_t icon, int32_t entry) override;
  void OnMenuAboutToShow(int32_t icon) override;
  void OnMenuClosed(int32_t icon) override;
  void OnWatcherPresence(bool present) override;

  // platform::XTrayDockObserver:
  void OnDockActivated(int32_t icon, int32_t x, int32_t y) override;
  void OnDockSecondaryActivated(int32_t icon, int32_t x, int32_t y) override;
  void OnDockMenuWanted(int32_t icon, int32_t x, int32_t y) override;
  void OnDockScrolled(int32_t icon, int32_t delta, bool horizontal) override;
  void OnDockPointerEntered(int32_t icon, int32_t x, int32_t y) override;
  void OnDockPointerLeft(int32_t icon, int32_t x, int32_t y) override;
  void OnDockPointerMoved(int32_t icon, int32_t x, int32_t y) override;
  void OnDockDoubleClicked(int32_t icon, int32_t x, int32_t y) override;

  // The hover text of a docked icon changed: one on screen shows the new text.
  void OnHoverTextChanged(int32_t icon);

 private:
  TrayIconHost();
  ~TrayIconHost() override;
  // Posts the event; it reaches the icon only while the icon lives.
  void Post(int32_t id, TrayHostEvent event, const Point& cursor);
  // A pointer move over icon `id`: leave, enter and move reports, and the hover check.
  void TrackPointer(int32_t id, const Point& cursor);
  void CheckHover();

  int32_t hovered_ = 0;
  Point cursor_;
  bool hover_check_running_ = false;

  std::unique_ptr<platform::StatusItemHost> bus_;
  std::unique_ptr<platform::XTrayDock> dock_;
  // The hover text of the docked icon under the pointer: shown once the pointer has rested there.
  std::unique_ptr<HoverTipWindow> tip_;
  int32_t tip_icon_ = 0;
  // The docked icon the pointer is over (0: none).
  int32_t pointed_ = 0;
  void HideTip();
  Point tip_at_;
  uint64_t tip_generation_ = 0;
  void ShowTip(uint64_t generation);
  std::map<int32_t, NativeTrayIcon*> icons_;
  std::map<std::string, int32_t> guids_;
  int32_t next_id_ = 3;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_TRAY_TRAY_ICON_H_
