#include "runtime/api/tray/tray_icon.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "graphics/core/color_type.h"
#include "graphics/core/pixel_format.h"
#include "runtime/browser/browser_hooks.h"
#include "platform/x11/x_window_mirror.h"
#include "runtime/browser/app_keep_alive.h"
#include "runtime/startup/app_identity.h"
#include "runtime/win/hover_tip_window.h"
#include "runtime/win/menu_window.h"

namespace runtime {
namespace {

// ARGB32 rows in network byte order, not premultiplied; empty for an empty bitmap.
platform::StatusItemPixmap BitmapToPixmap(const graphics::Bitmap& bitmap) {
  platform::StatusItemPixmap pixmap;
  if (bitmap.width() <= 0 || bitmap.height() <= 0 || !bitmap.pixels() ||
      bitmap.color_type() == graphics::kUnknownColorType)
    return pixmap;
  pixmap.width = bitmap.width();
  pixmap.height = bitmap.height();
  pixmap.argb.reserve(static_cast<size_t>(pixmap.width) * pixmap.height * 4);
  const int32_t pixel_bytes = graphics::BytesPerPixelForColorType(bitmap.color_type());
  const bool premultiplied = bitmap.alpha_type() == graphics::kPremulAlphaType;
  for (int32_t y = 0; y < pixmap.height; ++y) {
    const auto* row = static_cast<const uint8_t*>(bitmap.pixels()) + static_cast<uint64_t>(y) * bitmap.row_bytes();
    for (int32_t x = 0; x < pixmap.width; ++x) {
      graphics::FloatColor color = graphics::LoadPixel(bitmap.color_type(), row + static_cast<int64_t>(x) * pixel_bytes);
      if (premultiplied && color.a > 0) {
        color.r /= color.a;
        color.g /= color.a;
        color.b /= color.a;
      }
      for (float channel : {color.a, color.r, color.g, color.b}) {
        const float clamped = channel < 0 ? 0 : channel > 1 ? 1 : channel;
        pixmap.argb.push_back(static_cast<uint8_t>(clamped * 255.0f + 0.5f));
      }
    }
  }
  return pixmap;
}

// Cuts to `limit` UTF-16 units without splitting a surrogate pair.
std::u16string Cut(std::u16string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
  text.resize(end);
  return text;
}

bool Contains(const Rect& rect, const Point& point) {
  return point.x >= rect.x && point.y >= rect.y && point.x < rect.x + rect.width && point.y < rect.y + rect.height;
}

std::string NextNoticeId() {
  static uint64_t counter = 0;
  return "brontile-tray-notice-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

NativeTrayIcon::NativeTrayIcon(std::optional<platform::Guid> guid) { id_ = TrayIconHost::Get()->AddIcon(this, guid); }

NativeTrayIcon::~NativeTrayIcon() {
  RemoveNotice();
  observers_.clear();
  TrayIconHost::Get()->ForgetIcon(id_);
}

void NativeTrayIcon::SetIconImage(const graphics::Bitmap& image) {
  TrayIconHost* host = TrayIconHost::Get();
  platform::StatusItemPixmap pixmap = BitmapToPixmap(image);
  if (platform::XTrayDock* dock = host->dock()) dock->SetIcon(id_, pixmap);
  if (platform::StatusItemHost* bus = host->bus()) bus->SetIcon(id_, std::move(pixmap));
}

Rect NativeTrayIcon::GetBounds() const {
  TrayIconHost* host = TrayIconHost::Get();
  if (!host->docking()) return Rect();
  std::optional<platform::XTrayDock::Bounds> bounds = host->dock()->BoundsOf(id_);
  if (!bounds) return Rect();
  return Rect{bounds->x, bounds->y, bounds->width, bounds->height};
}

// The status-item protocol has no pressed state: the image is not used.
void NativeTrayIcon::SetPressedIconImage(const graphics::Bitmap&) {}

void NativeTrayIcon::SetHoverText(const std::string& text) {
  hover_text_ = Cut(base::Utf8ToUtf16(text), kTrayHoverTextLimit);
  TrayIconHost* host = TrayIconHost::Get();
  if (platform::XTrayDock* dock = host->dock()) {
    dock->SetToolTip(id_, base::Utf16ToUtf8(hover_text_));
    host->OnHoverTextChanged(id_);
  }
  if (platform::StatusItemHost* bus = host->bus()) bus->SetToolTip(id_, base::Utf16ToUtf8(hover_text_));
}

void NativeTrayIcon::ShowNotice(const TrayNoticeOptions& options) {
  RemoveNotice();
  BrowserHooks* hooks = GetBrowserHooks();
  NotificationPresenter* presenter = hooks ? hooks->GetOrCreateNotificationPresenter() : nullptr;
  if (!presenter) return;
  notice_ = CreatePresenterNotification(presenter, this, NextNoticeId());
  NotificationOptions shown;
  shown.title = Cut(options.heading, kTrayHeadingLimit);
  shown.body = Cut(options.body, kTrayBodyLimit);
  shown.silent = options.muted;
  if (options.kind == kTrayNoticeSupplied) shown.icon = options.icon;
  if (Notification* notice = notice_.get()) notice->Show(shown);
}

void NativeTrayIcon::RemoveNotice() {
  Notification* notice = notice_.get();
  if (!notice) return;
  notice->set_delegate(nullptr);
  notice->Dismiss();
  notice_ = nullptr;
}

void NativeTrayIcon::NotificationClick() {
  ForEachObserver([](NativeTrayIconObserver* o) { o->OnNoticeClicked(); });
}
void NativeTrayIcon::NotificationDisplayed() {
  ForEachObserver([](NativeTrayIconObserver* o) { o->OnNoticeShown(); });
}
void NativeTrayIcon::NotificationClosed(bool) {
  ForEachObserver([](NativeTrayIconObserver* o) { o->OnNoticeClosed(); });
}

void NativeTrayIcon::SetMenu(views::MenuModel* model) {
  menu_ = model;
  ExportMenu(model);
}

void NativeTrayIcon::ExportMenu(views::MenuModel* model) {
  platform::StatusItemHost* bus = TrayIconHost::Get()->bus();
  entries_.clear();
  exported_ = model ? model->GetWeakReference() : nullptr;
  if (!model) {
    entry_ids_.clear();
    if (bus) bus->SetMenu(id_, std::nullopt);
    return;
  }
  // Ids of the items exported before are kept (while their model lives); only items new to the
  // menu, and a second item of a model with the same command, get new ones.
  decltype(entry_ids_) ids;
  auto id_of = [&](views::MenuModel* from, int32_t command_id) {
    const std::pair<const views::MenuModel*, int32_t> key{from, command_id};
    if (ids.count(key)) return next_entry_id_++;
    auto known = entry_ids_.find(key);
    const int32_t id =
        known != entry_ids_.end() && known->second.first.model.get() == from ? known->second.second : next_entry_id_++;
    ids[key] = {MenuEntry{from->GetWeakReference(), command_id}, id};
    return id;
  };
  std::function<void(views::MenuModel*, platform::StatusMenuEntry*)> fill = [&](views::MenuModel* from,
                                                                              platform::StatusMenuEntry* into) {
    for (size_t i = 0; i < from->GetItemCount(); ++i) {
      platform::StatusMenuEntry entry;
      const int32_t command_id = from->GetCommandIdAt(i);
      entry.id = id_of(from, command_id);
      const auto type = from->GetTypeAt(i);
      entry.separator = type == views::MenuModel::kTypeSeparator;
      entry.label = base::Utf16ToUtf8(from->GetLabelAt(i));
      entry.enabled = from->IsEnabledAt(i);
      entry.visible = from->IsVisibleAt(i);
      if (type == views::MenuModel::kTypeCheck) entry.toggle_type = "checkmark";
      if (type == views::MenuModel::kTypeRadio) entry.toggle_type = "radio";
      entry.checked = !entry.toggle_type.empty() && from->IsItemCheckedAt(i);
      entries_[entry.id] = MenuEntry{from->GetWeakReference(), command_id};
      if (views::MenuModel* submenu = type == views::MenuModel::kTypeSubmenu ? from->GetSubmenuModelAt(i) : nullptr)
        fill(submenu, &entry);
      into->children.push_back(std::move(entry));
    }
  };
  platform::StatusMenuEntry root;
  fill(model, &root);
  entry_ids_ = std::move(ids);
  if (bus) bus->SetMenu(id_, std::move(root));
}

void NativeTrayIcon::RefreshMenu() {
  if (views::MenuModel* shown = exported_.get()) ExportMenu(shown);
}

void NativeTrayIcon::RestoreOwnMenu() {
  if (exported_.get() != menu_) ExportMenu(menu_);
}

void NativeTrayIcon::PopUpMenu(const Point& at, base::WeakReference<views::MenuModel> model) {
  views::MenuModel* shown = model.get() ? model.get() : menu_;
  // Nothing to show: a menu shown before for a call of its own goes all the same.
  if (!shown) return RestoreOwnMenu();
  TrayIconHost* host = TrayIconHost::Get();
  if (host->docking()) {
    // A system tray shows no menus: the icon opens its own at the pointer, as a context menu.
    Point where = at;
    if (where.x == 0 && where.y == 0) {
      if (auto pointer = host->dock()->PointerPosition()) where = Point{pointer->first, pointer->second};
    }
    // The display's menu windows, also for an application that has shown no window yet.
    MenuWindowPresenter::Install();
    if (menu_runner_) menu_runner_->Cancel();
    base::WeakReference<NativeTrayIcon> alive = GetWeakReference();
    menu_runner_ = std::make_unique<views::MenuRunner>(
        shown, views::MenuRunner::kContextMenu, base::BindRepeating([](base::WeakReference<NativeTrayIcon> icon) {
          // A menu shown for a call of its own was for that showing only.
          if (NativeTrayIcon* live = icon.get()) live->RestoreOwnMenu();
        }, alive));
    menu_runner_->RunMenuAt(nullptr, nullptr, views::Rect(where.x, where.y, 0, 0), views::MenuRunner::kAnchorTopLeft,
                            views::MenuSourceType::kMouse);
    return;
  }
  // The desktop shows exported menus itself: export this one, fresh, and ask for it.
  shown->MenuWillShow();
  ExportMenu(shown);
  if (platform::StatusItemHost* bus = TrayIconHost::Get()->bus()) bus->RequestMenu(id_);
}

void NativeTrayIcon::ChooseMenuEntry(int32_t entry) {
  auto found = entries_.find(entry);
  if (found == entries_.end()) return;
  // Giving the icon's own menu back below renews the entries: the chosen one is kept aside.
  const MenuEntry chosen = found->second;
  views::MenuModel* model = chosen.model.get();
  // The script may have changed the menu since the desktop read it: the item chosen is run where it
  // now is, and not at all once it has left the menu.
  const size_t count = model ? model->GetItemCount() : 0;
  size_t index = 0;
  while (index < count && model->GetCommandIdAt(index) != chosen.command_id) ++index;
  base::WeakReference<NativeTrayIcon> alive = GetWeakReference();
  views::MenuModel* shown = exported_.get();
  const bool runs = index < count && views::MenuModel::Holds(shown, model);
  // A choice closes the menu: one shown for a call of its own gives way to the icon's own before
  // the item runs, so that whatever the click (and the script it sets going) does with the icon
  // and its menus comes after, a menu it asks for included, the same one again too.
  const bool own = shown == menu_;
  if (!own) RestoreOwnMenu();
  if (runs) model->ActivatedAt(index, 0);
  // The click may have changed what the menu shows (a check or radio item's state), and a choice
  // the menu no longer holds shows the desktop a menu out of date: it gets the menu again, unless
  // the click took the icon or the menu away.
  if (!alive.get()) return;
  if (own || exported_.get() != menu_) RefreshMenu();
}

void NativeTrayIcon::AddObserver(NativeTrayIconObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void NativeTrayIcon::RemoveObserver(NativeTrayIconObserver* observer) {
  auto found = std::find(observers_.begin(), observers_.end(), observer);
  if (found == observers_.end()) return;
  // During a walk the slot is only emptied, so the walk skips it.
  if (walks_ > 0)
    *found = nullptr;
  else
    observers_.erase(found);
}

template <typename Notify>
void NativeTrayIcon::ForEachObserver(Notify&& notify) {
  auto alive = GetWeakReference();
  ++walks_;
  for (size_t i = 0; i < observers_.size(); ++i) {
    if (NativeTrayIconObserver* observer = observers_[i]) notify(observer);
    if (!alive.get()) return;  // an observer deleted the icon
  }
  if (--walks_ == 0) std::erase(observers_, nullptr);
}

void NativeTrayIcon::HandleEvent(TrayHostEvent event, int32_t modifiers, const Point& cursor) {
  const Rect bounds = GetBounds();
  switch (event) {
    case TrayHostEvent::kLeftPress:
      return ForEachObserver([&](NativeTrayIconObserver* o) { o->OnClick(modifiers, bounds, cursor); });
    case TrayHostEvent::kLeftDoubleClick:
      return ForEachObserver([&](NativeTrayIconObserver* o) { o->OnClickTwice(modifiers, bounds); });
    case TrayHostEvent::kMiddlePress:
    case TrayHostEvent::kMiddleDoubleClick:
      return ForEachObserver([&](NativeTrayIconObserver* o) { o->OnWheelClick(modifiers, bounds); });
    case TrayHostEvent::kRightPress:
    case TrayHostEvent::kContextMenu:
      if (menu_) return PopUpMenu(cursor, nullptr);
      return ForEachObserver([&](NativeTrayIconObserver* o) { o->OnAlternateClick(modifiers, bounds); });
    case TrayHostEvent::kPointerMove:
      if (Contains(bounds, cursor))
        ForEachObserver([&](NativeTrayIconObserver* o) { o->OnPointerMoved(modifiers, cursor); });
      return;
    case TrayHostEvent::kPointerEntered:
      return ForEachObserver([&](NativeTrayIconObserver* o) { o->OnPointerEntered(modifiers, cursor); });
    case TrayHostEvent::kPointerLeft:
      return ForEachObserver([&](NativeTrayIconObserver* o) { o->OnPointerLeft(modifiers, cursor); });
    case TrayHostEvent::kNoticeShown:
      return NotificationDisplayed();
    case TrayHostEvent::kNoticeClicked:
      return NotificationClick();
    case TrayHostEvent::kNoticeTimedOut:
      return NotificationClosed(false);
    case TrayHostEvent::kRightDoubleClick:
    case TrayHostEvent::kNoticeHidden:
      return;
  }
}

TrayIconHost* TrayIconHost::Get() {
  static TrayIconHost* const host = new TrayIconHost();
  return host;
}

TrayIconHost::TrayIconHost()
    : bus_(platform::StatusItemHost::Connect(this)), dock_(platform::XTrayDock::Connect(this)) {
  // Without a bus, an X system tray is the only notification area there can be; with one, the dock
  // waits to hear whether a status-item watcher is there.
  if (!bus_ && dock_) dock_->SetEnabled(true);
  if (!bus_ && !dock_) LOG(WARNING) << "no session bus: notification-area icons are not shown";
}

TrayIconHost::~TrayIconHost() = default;

int32_t TrayIconHost::AddIcon(NativeTrayIcon* icon, const std::optional<platform::Guid>& guid) {
  const int32_t id = next_id_++;
  icons_[id] = icon;
  // An icon keeps the application running, window or not, until it goes.
  AddAppKeepAlive();
  // An icon's id stays the same from one run of the application to the next (desktops keep what the
  // user chose for an icon under it): the application's desktop name and the icon's place among the
  // icons it made, unless a GUID names it.
  std::string item_id = platform::x11::GetWindowClassInstance() + "-" + std::to_string(id - 2);
  if (guid) {
    const std::string text = platform::GuidToString(*guid);
    auto [at, fresh] = guids_.emplace(text, id);
    if (!fresh && icons_.count(at->second))
      LOG(WARNING) << "notification-area icon " << id << " has the GUID of icon " << at->second << ": " << text;
    at->second = id;
    item_id = text;
  }
  // The desktop names the icon by its application (in its lists of icons, to assistive technology).
  std::string title;
  GetApplicationName(&title);
  if (bus_) bus_->AddItem(id, item_id, title);
  if (dock_) dock_->AddIcon(id);
  return id;
}

void TrayIconHost::ForgetIcon(int32_t id) {
  const bool known = icons_.erase(id) > 0;
  if (hovered_ == id) hovered_ = 0;
  std::erase_if(guids_, [id](const auto& entry) { return entry.second == id; });
  if (bus_) bus_->RemoveItem(id);
  if (dock_) dock_->RemoveIcon(id);
  if (pointed_ == id) pointed_ = 0;
  if (tip_icon_ == id) HideTip();
  if (known) RemoveAppKeepAlive();
}

void TrayIconHost::Post(int32_t id, TrayHostEvent event, const Point& cursor) {
  auto found = icons_.find(id);
  if (found == icons_.end()) return;
  // Modifier keys are not reported by the protocol.
  base::GetBrowserThreadTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<NativeTrayIcon> icon, TrayHostEvent event, Point cursor) {
            if (NativeTrayIcon* live = icon.get()) live->HandleEvent(event, 0, cursor);
          },
          found->second->GetWeakReference(), event, cursor));
}

void TrayIconHost::TrackPointer(int32_t id, const Point& cursor) {
  cursor_ = cursor;
  if (hovered_ != id) {
    if (hovered_ != 0) Post(hovered_, TrayHostEvent::kPointerLeft, cursor);
    if (!hover_check_running_) {
      Post(id, TrayHostEvent::kPointerEntered, cursor);
      hover_check_running_ = true;
      base::GetBrowserThreadTaskRunner()->PostDelayedTask(base::SourceLocation::Current(),
                                                          base::BindOnce([] { TrayIconHost::Get()->CheckHover(); }),
                                                          base::TimeDelta::FromMilliseconds(kTrayHoverCheckMilliseconds));
    }
    hovered_ = id;
  }
  Post(id, TrayHostEvent::kPointerMove, cursor);
}

void TrayIconHost::CheckHover() {
  auto found = icons_.find(hovered_);
  if (found != icons_.end() && Contains(found->second->GetBounds(), cursor_)) {
    base::GetBrowserThreadTaskRunner()->PostDelayedTask(base::SourceLocation::Current(),
                                                        base::BindOnce([] { TrayIconHost::Get()->CheckHover(); }),
                                                        base::TimeDelta::FromMilliseconds(kTrayHoverCheckMilliseconds));
    return;
  }
  hover_check_running_ = false;
  if (found != icons_.end()) Post(hovered_, TrayHostEvent::kPointerLeft, cursor_);
  hovered_ = 0;
}

void TrayIconHost::RaiseForTest(int32_t id, TrayHostEvent event, const Point& cursor) {
  if (event == TrayHostEvent::kPointerMove) return TrackPointer(id, cursor);
  Post(id, event, cursor);
}

void TrayIconHost::OnItemActivated(int32_t icon, int32_t x, int32_t y) {
  Post(icon, TrayHostEvent::kLeftPress, Point{x, y});
}
void TrayIconHost::OnItemSecondaryActivated(int32_t icon, int32_t x, int32_t y) {
  Post(icon, TrayHostEvent::kMiddlePress, Point{x, y});
}
void TrayIconHost::OnItemContextMenu(int32_t icon, int32_t x, int32_t y) {
  Post(icon, TrayHostEvent::kContextMenu, Point{x, y});
}
// Wheel turns over the icon have no event of their own.
void TrayIconHost::OnItemScrolled(int32_t, int32_t, bool) {}

void TrayIconHost::OnMenuEntryClicked(int32_t icon, int32_t entry) {
  auto found = icons_.find(icon);
  if (found != icons_.end()) found->second->ChooseMenuEntry(entry);
}

void TrayIconHost::OnMenuClosed(int32_t icon) {
  auto found = icons_.find(icon);
  if (found != icons_.end()) found->second->RestoreOwnMenu();
}

void TrayIconHost::OnWatcherPresence(bool present) {
  // The status-item watcher shows the icons when there is one; an X system tray otherwise.
  if (dock_) dock_->SetEnabled(!present);
}

// A click takes the hover text away, as on any desktop.
void TrayIconHost::OnDockActivated(int32_t icon, int32_t x, int32_t y) {
  HideTip();
  OnItemActivated(icon, x, y);
}
void TrayIconHost::OnDockSecondaryActivated(int32_t icon, int32_t x, int32_t y) {
  HideTip();
  OnItemSecondaryActivated(icon, x, y);
}
void TrayIconHost::OnDockMenuWanted(int32_t icon, int32_t x, int32_t y) {
  HideTip();
  OnItemContextMenu(icon, x, y);
}
void TrayIconHost::OnDockDoubleClicked(int32_t icon, int32_t x, int32_t y) {
  HideTip();
  Post(icon, TrayHostEvent::kLeftDoubleClick, Point{x, y});
}
// The icon's window hears its own entering and leaving, so a move is only reported (when the cursor
// is still within the icon as the task runs).
void TrayIconHost::OnDockPointerMoved(int32_t icon, int32_t x, int32_t y) {
  Post(icon, TrayHostEvent::kPointerMove, Point{x, y});
}

void TrayIconHost::OnDockPointerEntered(int32_t icon, int32_t x, int32_t y) {
  if (pointed_ != icon) {
    if (pointed_) Post(pointed_, TrayHostEvent::kPointerLeft, Point{x, y});
    pointed_ = icon;
    Post(icon, TrayHostEvent::kPointerEntered, Point{x, y});
  }
  tip_.reset();
  tip_icon_ = icon;
  tip_at_ = Point{x, y};
  const uint64_t generation = ++tip_generation_;
  base::GetBrowserThreadTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(),
      base::BindOnce([](uint64_t generation) { TrayIconHost::Get()->ShowTip(generation); }, generation),
      base::TimeDelta::FromMilliseconds(kTrayTipDelayMilliseconds));
}

void TrayIconHost::OnDockPointerLeft(int32_t icon, int32_t x, int32_t y) {
  if (pointed_ == icon) {
    pointed_ = 0;
    Post(icon, TrayHostEvent::kPointerLeft, Point{x, y});
  }
  if (tip_icon_ == icon) HideTip();
}

void TrayIconHost::HideTip() {
  tip_icon_ = 0;
  ++tip_generation_;
  tip_.reset();
}

void TrayIconHost::ShowTip(uint64_t generation) {
  if (generation != tip_generation_) return;
  auto found = icons_.find(tip_icon_);
  if (found == icons_.end()) return;
  tip_ = HoverTipWindow::Show(found->second->hover_text(), tip_at_.x, tip_at_.y);
}

void TrayIconHost::OnHoverTextChanged(int32_t icon) {
  if (icon != tip_icon_ || !tip_) return;
  tip_.reset();
  ShowTip(tip_generation_);
}
void TrayIconHost::OnDockScrolled(int32_t icon, int32_t delta, bool horizontal) {
  OnItemScrolled(icon, delta, horizontal);
}

void TrayIconHost::OnMenuAboutToShow(int32_t icon) {
  auto found = icons_.find(icon);
  if (found != icons_.end()) found->second->RefreshMenu();
}

}  // namespace runtime
