// Menus on the X display: each level of a running menu (the menu and every submenu opened from it)
// is an override-redirect window of its own, typed as the desktop's dropdown menu (a menu bar's) or
// popup menu (a context menu's), placed by its anchor inside the work area of the display that holds
// the anchor, and drawn by the views' canvas (items with their labels, check and radio marks,
// accelerator texts, submenu arrows, separators; disabled items greyed).
//
// While it shows, the menu has the pointer and the keyboard (grabbed): the pointer highlights the
// item under it and opens a submenu it rests on, a release on an item picks it, a press outside
// every level closes the menu; Up and Down move the highlight over the items that can be chosen,
// Right opens a submenu (or, at the top, the menu bar's next menu), Left closes one (or goes to the
// bar's previous menu), Return or Space picks, Escape closes the innermost level, and an item's
// mnemonic letter picks it. A pick goes to the runner, which closes the menu and then runs the
// item's command: once. UI thread only.
#ifndef BRONTILE_RUNTIME_WIN_MENU_WINDOW_H_
#define BRONTILE_RUNTIME_WIN_MENU_WINDOW_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/views/canvas.h"
#include "engine/views/geometry.h"
#include "engine/views/menu_model.h"
#include "engine/views/menu_runner.h"
#include "graphics/core/bitmap.h"
#include "platform/window/window_model.h"
#include "platform/x11/x_image_presenter.h"

namespace platform::x11 {
class XConnection;
}

namespace runtime {

// The sizes of a menu's parts, in DIPs.
inline constexpr int32_t kMenuItemHeight = 24;
inline constexpr int32_t kMenuSeparatorHeight = 9;
inline constexpr int32_t kMenuVerticalPadding = 4;
inline constexpr int32_t kMenuGutterWidth = 26;
inline constexpr int32_t kMenuAcceleratorGap = 28;
inline constexpr int32_t kMenuArrowWidth = 18;
inline constexpr int32_t kMenuRightPadding = 10;
inline constexpr int32_t kMenuMinimumWidth = 140;
inline constexpr int32_t kMenuFontSize = 12;

// The colours of a menu.
inline constexpr views::Color kMenuBackgroundColor = 0xFFF7F7F7;
inline constexpr views::Color kMenuBorderColor = 0xFF8C8C8C;
inline constexpr views::Color kMenuItemTextColor = 0xFF1A1A1A;
inline constexpr views::Color kMenuDisabledTextColor = 0xFF9A9A9A;
inline constexpr views::Color kMenuHighlightColor = 0xFF3670C8;
inline constexpr views::Color kMenuHighlightTextColor = 0xFFFFFFFF;
inline constexpr views::Color kMenuSeparatorColor = 0xFFD2D2D2;

// One row of a laid-out menu level.
struct MenuRow {
  size_t index = 0;  // in the level's model
  views::MenuModel::ItemType type = views::MenuModel::kTypeCommand;
  views::Rect bounds;  // in the level's DIPs
  std::u16string label;  // without its mnemonic markers
  int32_t mnemonic_position = -1;
  std::u16string accelerator;
  bool enabled = true;
  bool checked = false;
  bool Selectable() const {
    return enabled && type != views::MenuModel::kTypeSeparator && type != views::MenuModel::kTypeTitle;
  }
};

// The rows of a model's visible items and the level's size (DIPs).
std::vector<MenuRow> LayOutMenuRows(views::MenuModel* model, views::Size* size);
// Where a level of `size` goes for an anchor: below the anchor rectangle (a bar's menu) or at its
// origin (a popup), to the right of it for a submenu (`beside`); moved, then flipped, to stay inside
// `work_area`, and no larger than it.
views::Rect PlaceMenu(const views::Size& size, const views::Rect& anchor, bool beside, const platform::ScreenRect& work_area);
// Paints a level's rows with `highlighted` (-1: none) into the canvas (DIPs at the canvas's scale).
void PaintMenuRows(views::Canvas* canvas, const views::Size& size, const std::vector<MenuRow>& rows, int32_t highlighted,
                   bool show_mnemonics);

class MenuWindowPresenter : public views::MenuPresenter {
 public:
  // Makes menus show on the display from now on, where the process has one.
  static void Install();

  MenuWindowPresenter(views::MenuRunner* runner, platform::x11::XConnection* connection, float scale);
  MenuWindowPresenter(const MenuWindowPresenter&) = delete;
  MenuWindowPresenter& operator=(const MenuWindowPresenter&) = delete;
  ~MenuWindowPresenter() override;

  // views::MenuPresenter:
  void Hide() override;

  // The X windows of the levels, the top one first.
  std::vector<xcb_window_t> windows() const;
  // The pixels presented so far (the first frame of the top level sets it).
  bool presented() const { return presented_; }

 private:
  struct Level {
    base::WeakReference<views::MenuModel> model;
    std::vector<size_t> path;  // indices from the top menu to this level's submenu item
    std::vector<MenuRow> rows;
    views::Rect bounds;  // screen DIPs
    int32_t highlighted = -1;  // a row
    xcb_window_t window = 0;
    std::unique_ptr<platform::x11::XImagePresenter> presenter;
    graphics::Bitmap bitmap;
    std::vector<int32_t> handlers;
  };

  bool OpenLevel(views::MenuModel* model, std::vector<size_t> path, const views::Rect& anchor, bool beside);
  void CloseLevelsFrom(size_t depth);
  void Paint(Level& level);
  void Grab();
  // What a person does; each may end the run (and hide this presenter): nothing is used after.
  void OnButton(size_t depth, const xcb_button_press_event_t& event, bool press);
  void OnMotion(size_t depth, const xcb_motion_notify_event_t& event);
  void OnKey(const xcb_generic_event_t& event);
  // The level and row at a root point (DIPs); none outside every level.
  std::optional<std::pair<size_t, int32_t>> HitTest(int32_t root_x, int32_t root_y) const;
  void Highlight(size_t depth, int32_t row, bool open_submenu);
  void MoveHighlight(int32_t step);
  // Opens the submenu of the highlighted row of `depth`, highlighting its first row when asked.
  bool OpenSubmenu(size_t depth, bool select_first);
  // Picks the row (commands, checks and radios; a submenu opens). Ends the run for a pick.
  void Activate(size_t depth, int32_t row, int32_t event_flags);

  views::MenuRunner* runner_;
  platform::x11::XConnection* connection_;
  float scale_;
  bool dropdown_ = true;
  bool show_mnemonics_ = false;
  bool hidden_ = false;
  bool presented_ = false;
  bool grabbed_ = false;
  // A press inside a level: its release there picks.
  bool pressed_inside_ = false;
  std::vector<std::unique_ptr<Level>> levels_;
  int32_t key_handler_ = 0;
  int32_t key_release_handler_ = 0;
  int32_t loss_observer_ = 0;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_MENU_WINDOW_H_
