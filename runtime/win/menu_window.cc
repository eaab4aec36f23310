/*
 * Shows a menu model as a stack of override-redirect X windows, one for each open level, and turns
 * pointer and key events into highlights, submenus and choices. The factory set by Install makes a
 * presenter for a runner; its constructor opens the root level, grabs the pointer and keyboard,
 * and the event handlers do the rest. Rows and bounds are kept in unscaled units: scale_ is
 * applied when a window is made or painted, and divided out of event positions. levels_ holds the
 * root first and the deepest submenu last. Choices and cancels go to the runner, and once hidden_
 * is set the handlers do nothing.
 */
#include "runtime/win/menu_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/logging.h"
#include "engine/common/keyboard_layout.h"
#include "engine/views/accelerator.h"
#include "engine/views/controls.h"
#include "engine/views/widget.h"
#include "graphics/canvas/drawing_canvas.h"
#include "platform/window/display_model.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_keyboard.h"
#include "platform/x11/x_window_mirror.h"
#include "runtime/win/window_pointer.h"

namespace runtime {
namespace {

constexpr uint8_t kGrabSuccess = 0;
// A submenu overlaps its parent by this much.
constexpr int32_t kSubmenuOverlap = 3;

// Layout measures with this font and painting places the mnemonic underline with it, so both must
// use the same one or the widths no longer match the text.
views::Font MenuFont() {
  views::Font font;
  font.size = kMenuFontSize;
  return font;
}

// The right and bottom edges are outside: a row at y 10 with height 20 holds 10 to 29, and 30
// belongs to the next row, so stacked rows never both match.
bool Contains(const views::Rect& r, int32_t x, int32_t y) {
  return x >= r.x() && y >= r.y() && x < r.right() && y < r.bottom();
}

}  // namespace

// Works in two passes: the loop stacks the rows and finds the widest label and accelerator, and
// only then can each row get its width. Rows skip hidden items, so a row's place in the vector is
// not its place in the model: with the second of three items hidden, the rows carry index 0 and 2.
// Highlights count rows; paths and model calls use index. A null model gives no rows.
std::vector<MenuRow> LayOutMenuRows(views::MenuModel* model, views::Size* size) {
  std::vector<MenuRow> rows;
  const views::Font font = MenuFont();
  int32_t y = kMenuVerticalPadding;
  int32_t label_width = 0, accelerator_width = 0;
  bool has_submenu = false;
  const size_t count = model ? model->GetItemCount() : 0;
  for (size_t i = 0; i < count; ++i) {
    if (!model->IsVisibleAt(i)) continue;
    MenuRow row;
    row.index = i;
    row.type = model->GetTypeAt(i);
    // Two separators in a row, or one at either end, show as one or none.
    if (row.type == views::MenuModel::kTypeSeparator &&
        (rows.empty() || rows.back().type == views::MenuModel::kTypeSeparator))
      continue;
    int32_t span = 0;
    // mnemonic_position counts in the label without its markers, which is how painting and OnKey
    // index it. It is negative for a label with no mnemonic.
    row.label = views::RemoveMnemonicMarkers(model->GetLabelAt(i), &row.mnemonic_position, &span);
    row.enabled = model->IsEnabledAt(i);
    row.checked = model->IsItemCheckedAt(i);
    if (row.type != views::MenuModel::kTypeSubmenu) row.accelerator = model->GetAcceleratorTextAt(i);
    const int32_t height = row.type == views::MenuModel::kTypeSeparator ? kMenuSeparatorHeight : kMenuItemHeight;
    row.bounds = views::Rect(0, y, 0, height);
    y += height;
    label_width = std::max(label_width, views::GetStringWidth(row.label, font));
    if (!row.accelerator.empty())
      accelerator_width = std::max(accelerator_width, views::GetStringWidth(row.accelerator, font));
    has_submenu = has_submenu || row.type == views::MenuModel::kTypeSubmenu;
    rows.push_back(std::move(row));
  }
  // The loop sees only the rows before a separator, so one left at the end is found here. Its
  // height comes off y again, or the menu would keep an empty strip at the bottom.
  while (!rows.empty() && rows.back().type == views::MenuModel::kTypeSeparator) {
    y -= rows.back().bounds.height();
    rows.pop_back();
  }
  // The accelerator and arrow columns take room only when some row needs them.
  int32_t width = kMenuGutterWidth + label_width + kMenuRightPadding;
  if (accelerator_width) width += kMenuAcceleratorGap + accelerator_width;
  if (has_submenu) width += kMenuArrowWidth;
  width = std::max(width, kMenuMinimumWidth);
  // Rows are inset by one pixel on each side, so a highlight that fills its row leaves the border
  // visible.
  for (MenuRow& row : rows) row.bounds = views::Rect(1, row.bounds.y(), width - 2, row.bounds.height());
  *size = views::Size(width, std::max(y + kMenuVerticalPadding, 2 * kMenuVerticalPadding));
  return rows;
}

// For a menu of 200×300 at the point (900, 700) in an area of 1000×800 at the origin, the bottom
// would be at 1000, so y becomes 700 - 300 = 400; the right edge would be at 1100, so x becomes
// 800.
views::Rect PlaceMenu(const views::Size& size, const views::Rect& anchor, bool beside, const platform::ScreenRect& area) {
  const int32_t width = std::min(size.width, std::max(1, area.width));
  const int32_t height = std::min(size.height, std::max(1, area.height));
  const int32_t area_right = area.x + area.width, area_bottom = area.y + area.height;
  int32_t x, y;
  if (beside) {
    // A submenu: to the right of its item, else to the left of its parent.
    x = anchor.right() - kSubmenuOverlap;
    // With an item from 700 to 950, a menu 200 wide and the area ending at 1000, 947 + 200 doesn't
    // fit, so x becomes 700 - 200 + 3 = 503, which overlaps the parent's left edge by the same 3.
    if (x + width > area_right) x = anchor.x() - width + kSubmenuOverlap;
    // The first row starts kMenuVerticalPadding below the menu's top, so taking that off lines it
    // up with the parent's item.
    y = anchor.y() - kMenuVerticalPadding;
    if (y + height > area_bottom) y = area_bottom - height;
  } else {
    // Below the anchor (its origin for a point), else above it.
    x = anchor.x();
    y = anchor.bottom();
    // Goes above only when the whole menu fits there; otherwise the clamp below slides it up over
    // the anchor.
    if (y + height > area_bottom && anchor.y() - height >= area.y) y = anchor.y() - height;
    if (x + width > area_right) x = area_right - width;
  }
  // This also catches a submenu put to the left that passes the area's left edge. The inner max
  // keeps the bounds in order for std::clamp when the area is empty.
  x = std::clamp(x, area.x, std::max(area.x, area_right - width));
  y = std::clamp(y, area.y, std::max(area.y, area_bottom - height));
  return views::Rect(x, y, width, height);
}

// Draws in unscaled units and leaves the scale to the canvas. The ground goes first and each row's
// highlight before its text, since later drawing covers earlier. The whole menu is drawn each
// time, so no state is kept between paints.
void PaintMenuRows(views::Canvas* canvas, const views::Size& size, const std::vector<MenuRow>& rows, int32_t highlighted,
                   bool show_mnemonics) {
  canvas->FillRect(views::Rect(0, 0, size.width, size.height), kMenuBackgroundColor);
  // The border.
  canvas->FillRect(views::Rect(0, 0, size.width, 1), kMenuBorderColor);
  canvas->FillRect(views::Rect(0, size.height - 1, size.width, 1), kMenuBorderColor);
  canvas->FillRect(views::Rect(0, 0, 1, size.height), kMenuBorderColor);
  canvas->FillRect(views::Rect(size.width - 1, 0, 1, size.height), kMenuBorderColor);
  const views::Font font = MenuFont();
  for (size_t i = 0; i < rows.size(); ++i) {
    const MenuRow& row = rows[i];
    const views::Rect& b = row.bounds;
    if (row.type == views::MenuModel::kTypeSeparator) {
      canvas->FillRect(views::Rect(b.x() + 4, b.y() + b.height() / 2, b.width() - 8, 1), kMenuSeparatorColor);
      continue;
    }
    const bool lit = int32_t(i) == highlighted && row.Selectable();
    if (lit) canvas->FillRect(b, kMenuHighlightColor);
    // Disabled is tested first, so such a row never gets the highlight's text colour.
    const views::Color text = !row.enabled ? kMenuDisabledTextColor : lit ? kMenuHighlightTextColor : kMenuItemTextColor;
    const int32_t label_x = b.x() + kMenuGutterWidth - 1;
    canvas->DrawStringRect(row.label, text, views::Rect(label_x, b.y(), b.width() - label_x, b.height()),
                           float(font.size));
    if (show_mnemonics && row.mnemonic_position >= 0 && size_t(row.mnemonic_position) < row.label.size()) {
      const std::u16string_view label(row.label);
      // The underline runs between two prefix widths: for position 2, from the width of the first
      // two characters to that of the first three. It is at least 1 wide, so a narrow letter still
      // shows one.
      const int32_t from = views::GetStringWidth(label.substr(0, size_t(row.mnemonic_position)), font);
      const int32_t to = views::GetStringWidth(label.substr(0, size_t(row.mnemonic_position) + 1), font);
      // The bottom of the centred text, less 2: with a row 24 high and a font 16 high, the line is
      // (24 + 16) / 2 - 2 = 18 below the row's top.
      const int32_t y = b.y() + (b.height() + font.GetHeight()) / 2 - 2;
      canvas->FillRect(views::Rect(label_x + from, y, std::max(1, to - from), 1), text);
    }
    if (!row.accelerator.empty()) {
      const int32_t width = views::GetStringWidth(row.accelerator, font);
      // Accelerators are placed from the right, so they end in one column whatever their widths.
      const int32_t right = b.right() - kMenuRightPadding - (row.type == views::MenuModel::kTypeSubmenu ? kMenuArrowWidth : 0);
      canvas->DrawStringRect(row.accelerator, text, views::Rect(right - width, b.y(), width + 1, b.height()),
                             float(font.size));
    }
    // Kept as a double so that a mark in a row of odd height stays centred: a height of 25 gives
    // 12.5.
    const double mid = b.y() + b.height() / 2.0;
    views::PaintFlags flags;
    flags.color = text;
    flags.anti_alias = true;
    if (row.checked && row.type == views::MenuModel::kTypeCheck) {
      // A tick.
      flags.style = views::PaintFlags::Style::kStroke;
      flags.stroke_width = 2;
      canvas->DrawPath({{b.x() + 7.0, mid}, {b.x() + 11.0, mid + 4}, {b.x() + 18.0, mid - 4}}, flags);
    } else if (row.checked && row.type == views::MenuModel::kTypeRadio) {
      // A dot.
      canvas->DrawRoundRect({b.x() + 9.0, mid - 3.5, 7, 7}, 3.5, flags);
    }
    if (row.type == views::MenuModel::kTypeSubmenu) {
      const double x = b.right() - kMenuRightPadding - 4.0;
      canvas->DrawPath({{x - 4, mid - 4.5}, {x + 1, mid}, {x - 4, mid + 4.5}}, flags);
    }
  }
}

// The factory is set once for the process; later calls return at once. It runs anew for each menu
// and looks up the connection then, so Install itself needs no display.
void MenuWindowPresenter::Install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  views::MenuRunner::SetPresenterFactory([](views::MenuRunner* runner) -> std::unique_ptr<views::MenuPresenter> {
    platform::x11::XWindowMirror* mirror = platform::x11::XWindowMirror::ForProcess();
    if (!mirror || !mirror->connection()) return nullptr;
    float scale = 1;
    if (views::Widget* widget = runner->widget()) scale = mirror->ScaleOf(widget->window());
    auto presenter = std::make_unique<MenuWindowPresenter>(runner, mirror->connection(), scale);
    // A constructor can't return failure, so a presenter without windows is how a root level that
    // didn't open shows.
    if (presenter->windows().empty()) return nullptr;
    return presenter;
  });
}

// The steps depend on their order: the root level must be open and mapped before the grab, which
// names its window, and the highlight needs its rows. If the root doesn't open, the constructor
// stops before anything is grabbed. A scale of zero or less counts as 1, since positions are
// divided by it.
MenuWindowPresenter::MenuWindowPresenter(views::MenuRunner* runner, platform::x11::XConnection* connection, float scale)
    : runner_(runner), connection_(connection), scale_(scale > 0 ? scale : 1) {
  const views::MenuRecord* record = runner_->record();
  if (!record) return;
  dropdown_ = record->has_menu_button;
  show_mnemonics_ = record->source_type == views::MenuSourceType::kKeyboard ||
                    (record->run_flags & views::MenuRunner::kShouldShowMnemonics);
  connection_->InternAtoms({"_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                            "_NET_WM_PID", "WM_TRANSIENT_FOR"});
  if (!OpenLevel(runner_->model(), {}, record->anchor, false)) return;
  loss_observer_ = connection_->AddLossObserver([this] {
    // Nothing more goes to the server; the run ends as cancelled.
    hidden_ = true;
    for (auto& level : levels_) level->presenter.reset();
    levels_.clear();
  });
  Grab();
  // With nothing highlighted yet, a step of 1 lands on the first selectable row.
  if (record->first_item_selected) MoveHighlight(1);
}

MenuWindowPresenter::~MenuWindowPresenter() { Hide(); }

std::vector<xcb_window_t> MenuWindowPresenter::windows() const {
  std::vector<xcb_window_t> out;
  for (const auto& level : levels_) out.push_back(level->window);
  return out;
}

// Can run twice, as the destructor calls it again after the runner has hidden the menu; the second
// call only clears levels_. On a lost connection the levels are dropped without a request to the
// server.
void MenuWindowPresenter::Hide() {
  if (hidden_) {
    levels_.clear();
    return;
  }
  // Set before the windows go, so that from here on OpenLevel and Paint refuse to work.
  hidden_ = true;
  if (connection_->lost()) {
    levels_.clear();
    return;
  }
  connection_->RemoveLossObserver(loss_observer_);
  // The key handlers are on the root window but are not in its level's handlers, so
  // CloseLevelsFrom would leave them behind.
  for (int32_t* handler : {&key_handler_, &key_release_handler_}) {
    if (*handler) connection_->RemoveEventHandler(*handler);
    *handler = 0;
  }
  CloseLevelsFrom(0);
  if (grabbed_) {
    connection_->xcb().xcb_ungrab_pointer(connection_->connection(), XCB_CURRENT_TIME);
    connection_->xcb().xcb_ungrab_keyboard(connection_->connection(), XCB_CURRENT_TIME);
    grabbed_ = false;
  }
  connection_->Flush();
}

// Opens one more level on top of the stack. The path holds the model index taken at each level
// above, so the root has an empty one and a submenu of the root's item 2 has {2}. Each false
// return comes before a window is created, so a failure leaves nothing to undo. The anchor is in
// unscaled screen units.
bool MenuWindowPresenter::OpenLevel(views::MenuModel* model, std::vector<size_t> path, const views::Rect& anchor,
                                    bool beside) {
  if (!model || hidden_ || connection_->lost()) return false;
  auto level = std::make_unique<Level>();
  // Held weakly because the model may go while the menu shows; the rows keep their own copies of
  // what painting needs, and OpenSubmenu checks for null.
  level->model = model->GetWeakReference();
  level->path = std::move(path);
  views::Size size;
  level->rows = LayOutMenuRows(model, &size);
  if (level->rows.empty()) return false;
  // The display is picked by where the menu would start: the item's top for a submenu, the
  // anchor's bottom otherwise.
  const platform::ScreenRect area =
      platform::DisplayModel::Get().NearestToPoint(anchor.x(), beside ? anchor.y() : anchor.bottom()).work_area;
  level->bounds = PlaceMenu(size, anchor, beside, area);

  const platform::x11::XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  level->window = connection_->GenerateId();
  if (!level->window) return false;
  // Positions are rounded and sizes rounded up, so the last row or column isn't cut: at scale
  // 1.25, x 101 becomes 126 and width 201 becomes 252. The clamp keeps sizes within 16 bits and
  // above zero, which X requires of a window.
  const int32_t x = int32_t(std::lround(level->bounds.x() * double(scale_)));
  const int32_t y = int32_t(std::lround(level->bounds.y() * double(scale_)));
  const uint16_t width = uint16_t(std::clamp<double>(std::ceil(level->bounds.width() * double(scale_)), 1, 16384));
  const uint16_t height = uint16_t(std::clamp<double>(std::ceil(level->bounds.height() * double(scale_)), 1, 16384));
  // In the order of the mask bits, as X requires. Override-redirect maps the menu at once, without
  // the window manager, which the grab right after relies on.
  const uint32_t values[] = {kMenuBackgroundColor & 0x00FFFFFFu, 1,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                 XCB_EVENT_MASK_LEAVE_WINDOW};
  xcb.xcb_create_window(c, connection_->depth(), level->window, connection_->root(), int16_t(x), int16_t(y), width, height,
                        0, XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_->visual(),
                        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  const xcb_atom_t type =
      connection_->Atom(dropdown_ ? "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU" : "_NET_WM_WINDOW_TYPE_POPUP_MENU");
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, level->window, connection_->Atom("_NET_WM_WINDOW_TYPE"),
                          XCB_ATOM_ATOM, 32, 1, &type);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, level->window, connection_->Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                          32, 1, &pid);
  static constexpr char kClass[] = "brontile\0Brontile";
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, level->window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          sizeof(kClass), kClass);
  if (platform::x11::XWindowMirror* mirror = platform::x11::XWindowMirror::ForProcess()) {
    if (views::Widget* widget = runner_->widget()) {
      if (const xcb_window_t owner = mirror->XWindowOf(widget->window()))
        xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, level->window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                                1, &owner);
    }
  }
  level->presenter = std::make_unique<platform::x11::XImagePresenter>(connection_, level->window);
  uint32_t* pixels = level->presenter->Allocate(width, height);
  // The bitmap covers the presenter's pixels, so drawing into it is drawing into what Present
  // sends. Without pixels the level still opens and takes input, but Paint does nothing.
  if (pixels) {
    graphics::InstallBitmapPixels(&level->bitmap,
                                  graphics::MakeImageDescription(width, height, graphics::kNative32ColorType,
                                                                 graphics::kOpaqueAlphaType),
                                  pixels, uint64_t(width) * 4, nullptr, nullptr);
  }
  // Handlers can keep the depth because levels are added and removed only at the end of levels_,
  // so an open level's index never changes.
  const size_t depth = levels_.size();
  const xcb_window_t window = level->window;
  level->handlers.push_back(connection_->AddEventHandler(window, XCB_EXPOSE, [this, depth](const xcb_generic_event_t&) {
    if (depth < levels_.size()) Paint(*levels_[depth]);
  }));
  level->handlers.push_back(
      connection_->AddEventHandler(window, XCB_BUTTON_PRESS, [this, depth](const xcb_generic_event_t& e) {
        OnButton(depth, reinterpret_cast<const xcb_button_press_event_t&>(e), true);
      }));
  level->handlers.push_back(
      connection_->AddEventHandler(window, XCB_BUTTON_RELEASE, [this, depth](const xcb_generic_event_t& e) {
        // XCB gives button presses and releases the same layout, so one event type serves both.
        OnButton(depth, reinterpret_cast<const xcb_button_press_event_t&>(e), false);
      }));
  level->handlers.push_back(
      connection_->AddEventHandler(window, XCB_MOTION_NOTIFY, [this, depth](const xcb_generic_event_t& e) {
        OnMotion(depth, reinterpret_cast<const xcb_motion_notify_event_t&>(e));
      }));
  // The keyboard grab sends keys to the root level's window, whichever submenu is open, so
  // submenus need no key handlers.
  if (depth == 0) {
    key_handler_ = connection_->AddEventHandler(window, XCB_KEY_PRESS, [this](const xcb_generic_event_t& e) { OnKey(e); });
    // The releases of the keys the menu has are the keyboard's news too: a key let go while the menu
    // showed is up when the window has the keyboard again, and its next press is no repeat.
    key_release_handler_ = connection_->AddEventHandler(window, XCB_KEY_RELEASE, [this](const xcb_generic_event_t& e) {
      if (platform::x11::XKeyboard* keyboard = platform::x11::XKeyboard::ForConnection(connection_))
        keyboard->Translate(e);
    });
  }
  // Mapping comes before the first paint, since pixels sent to an unmapped window are lost.
  xcb.xcb_map_window(c, window);
  levels_.push_back(std::move(level));
  // The first frame goes up at once: the window's pixels are there when it maps.
  Paint(*levels_.back());
  connection_->Flush();
  return true;
}

// Closes the deepest level first and keeps those below depth, so 0 closes the whole menu. Handlers
// go before their window, and so does the presenter. After a loss only the objects are dropped.
// Nothing is flushed here; that is left to the callers.
void MenuWindowPresenter::CloseLevelsFrom(size_t depth) {
  while (levels_.size() > depth) {
    std::unique_ptr<Level> level = std::move(levels_.back());
    levels_.pop_back();
    if (connection_->lost()) continue;
    for (int32_t id : level->handlers) connection_->RemoveEventHandler(id);
    level->presenter.reset();
    connection_->xcb().xcb_destroy_window(connection_->connection(), level->window);
  }
}

void MenuWindowPresenter::Paint(Level& level) {
  if (hidden_ || !level.presenter || !level.bitmap.pixels()) return;
  std::unique_ptr<graphics::DrawingCanvas> raster = graphics::MakeBitmapCanvas(level.bitmap);
  // The canvas applies scale_, so the rows are painted in the same units they were laid out in.
  views::Canvas canvas(scale_, raster.get());
  PaintMenuRows(&canvas, level.bounds.size(), level.rows, level.highlighted, show_mnemonics_);
  level.presenter->Present({{0, 0, level.bitmap.width(), level.bitmap.height()}});
  presented_ = true;
}

void MenuWindowPresenter::Grab() {
  if (levels_.empty()) return;
  const platform::x11::XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  const xcb_window_t window = levels_.front()->window;
  // The pointer's events over this process's other windows go to them; the rest come here.
  xcb_grab_pointer_reply_t* pointer = connection_->WaitReply(
      xcb.xcb_grab_pointer_reply,
      xcb.xcb_grab_pointer(c, 1, window,
                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME));
  // Unlike the pointer's, this grab passes 0 for owner events, so keys reach the root level's
  // window even when another window of the process has the focus.
  xcb_grab_keyboard_reply_t* keyboard = connection_->WaitReply(
      xcb.xcb_grab_keyboard_reply,
      xcb.xcb_grab_keyboard(c, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  // Set even when a grab was refused: the menu stays open with a warning, and an ungrab of
  // something not held has no effect in X.
  grabbed_ = true;
  if (!pointer || pointer->status != kGrabSuccess || !keyboard || keyboard->status != kGrabSuccess)
    LOG(WARNING) << "a menu could not take the pointer or the keyboard";
  // XCB allocates replies with malloc and leaves them to the caller; free accepts a null one.
  free(pointer);
  free(keyboard);
}

// Gives the level and row under a point in root pixels: row -1 for a level's border or padding,
// nothing outside every level. At scale 1.5 a root x of 151 is 100.67, floored to 100.
std::optional<std::pair<size_t, int32_t>> MenuWindowPresenter::HitTest(int32_t root_x, int32_t root_y) const {
  const int32_t x = int32_t(std::floor(root_x / double(scale_))), y = int32_t(std::floor(root_y / double(scale_)));
  // The deepest level first: submenus lie over their parents.
  for (size_t depth = levels_.size(); depth-- > 0;) {
    const Level& level = *levels_[depth];
    if (!Contains(level.bounds, x, y)) continue;
    const int32_t local_x = x - level.bounds.x(), local_y = y - level.bounds.y();
    for (size_t i = 0; i < level.rows.size(); ++i)
      if (Contains(level.rows[i].bounds, local_x, local_y)) return std::make_pair(depth, int32_t(i));
    return std::make_pair(depth, -1);
  }
  return std::nullopt;
}

// A level has one highlight at most, and a level above it belongs to the highlighted item, so a
// change closes the deeper levels first. The level reference survives opening and closing others
// because levels_ holds pointers.
void MenuWindowPresenter::Highlight(size_t depth, int32_t row, bool open_submenu) {
  if (depth >= levels_.size()) return;
  Level& level = *levels_[depth];
  // A row that can't be selected counts as no row, so moving onto one clears the highlight.
  if (row >= 0 && !level.rows[size_t(row)].Selectable()) row = -1;
  const bool changed = level.highlighted != row;
  // Moving within a level closes the submenus of another row.
  if (changed && levels_.size() > depth + 1) CloseLevelsFrom(depth + 1);
  // Stored before Paint, which reads it.
  level.highlighted = row;
  if (changed) Paint(level);
  // A submenu opens only when none is open above this level, so pointer moves within its item
  // don't open it again.
  if (open_submenu && row >= 0 && level.rows[size_t(row)].type == views::MenuModel::kTypeSubmenu &&
      levels_.size() == depth + 1)
    OpenSubmenu(depth, false);
  connection_->Flush();
}

// Opens the submenu of the highlighted row and returns false when there is none to open, which
// OnKey uses to move to a sibling menu instead. select_first is for keys and activation; the
// pointer opens a submenu with nothing highlighted.
bool MenuWindowPresenter::OpenSubmenu(size_t depth, bool select_first) {
  if (depth >= levels_.size()) return false;
  Level& level = *levels_[depth];
  views::MenuModel* model = level.model.get();
  if (!model || level.highlighted < 0) return false;
  const MenuRow& row = level.rows[size_t(level.highlighted)];
  if (row.type != views::MenuModel::kTypeSubmenu || !row.enabled) return false;
  views::MenuModel* submenu = model->GetSubmenuModelAt(row.index);
  if (!submenu) return false;
  if (levels_.size() > depth + 1) CloseLevelsFrom(depth + 1);
  std::vector<size_t> path = level.path;
  path.push_back(row.index);
  // Row bounds are relative to their level, so the level's origin is added to get the screen
  // position PlaceMenu works in.
  const views::Rect anchor(level.bounds.x() + row.bounds.x(), level.bounds.y() + row.bounds.y(), row.bounds.width(),
                           row.bounds.height());
  // Called before OpenLevel, which reads the items once: changes the model makes in this call
  // still show, later ones don't.
  submenu->MenuWillShow();
  if (!OpenLevel(submenu, std::move(path), anchor, true)) return false;
  if (select_first) MoveHighlight(1);
  return true;
}

// Works on the deepest level, skips rows that can't be selected and wraps at the ends: with 4
// rows, a step of 1 from row 3 gives (3 + 1 + 4) % 4 = 0, and -1 from row 0 gives 3. Adding count
// keeps the remainder from going negative. The loop tries each row once at most, so a menu with
// nothing selectable ends it with no change.
void MenuWindowPresenter::MoveHighlight(int32_t step) {
  if (levels_.empty()) return;
  Level& level = *levels_.back();
  const int32_t count = int32_t(level.rows.size());
  int32_t at = level.highlighted;
  for (int32_t tries = 0; tries < count; ++tries) {
    at = at < 0 ? (step > 0 ? 0 : count - 1) : (at + step + count) % count;
    if (level.rows[size_t(at)].Selectable()) {
      Highlight(levels_.size() - 1, at, false);
      return;
    }
  }
}

// A submenu item opens its submenu with the first row highlighted; other items end the menu.
void MenuWindowPresenter::Activate(size_t depth, int32_t row_index, int32_t event_flags) {
  if (depth >= levels_.size() || row_index < 0) return;
  const Level& level = *levels_[depth];
  const MenuRow& row = level.rows[size_t(row_index)];
  if (!row.Selectable()) return;
  if (row.type == views::MenuModel::kTypeSubmenu) {
    Highlight(depth, row_index, false);
    OpenSubmenu(depth, true);
    connection_->Flush();
    return;
  }
  // A copy, because the levels that own the path and the row are gone once the runner hides the
  // menu. Item 5 in the submenu of the root's item 2 gives {2, 5}. Nothing of the level may be
  // used after SelectItem.
  std::vector<size_t> path = level.path;
  path.push_back(row.index);
  // The runner closes the menu (this presenter hides) and then runs the item's command.
  runner_->SelectItem(path, event_flags);
}

void MenuWindowPresenter::OnButton(size_t depth, const xcb_button_press_event_t& event, bool press) {
  if (hidden_) return;
  // The wheel does nothing here.
  if (event.detail >= 4 && event.detail <= 7) return;
  // Root coordinates are used because the grab also reports events outside the menu, and they mean
  // the same whichever window the event came to.
  const std::optional<std::pair<size_t, int32_t>> hit = HitTest(event.root_x, event.root_y);
  if (press) {
    if (!hit) {
      // A press outside every level closes the menu.
      runner_->Cancel();
      return;
    }
    pressed_inside_ = true;
    Highlight(hit->first, hit->second, true);
    return;
  }
  // A release outside the menu or on its padding leaves it open, so letting go of the button that
  // opened it doesn't close it.
  if (!hit || hit->second < 0) return;
  const Level& level = *levels_[hit->first];
  const MenuRow& row = level.rows[size_t(hit->second)];
  // A release on a submenu item leaves its submenu open.
  if (row.type == views::MenuModel::kTypeSubmenu) return;
  pressed_inside_ = false;
  Activate(hit->first, hit->second, EventFlagsOfXState(event.state) | EventFlagOfXButton(event.detail));
}

// The highlight follows the pointer across all levels, so going back to another item of a parent
// closes its open submenu, while staying on the submenu's own item keeps it open.
void MenuWindowPresenter::OnMotion(size_t depth, const xcb_motion_notify_event_t& event) {
  if (hidden_) return;
  const std::optional<std::pair<size_t, int32_t>> hit = HitTest(event.root_x, event.root_y);
  if (!hit) {
    // Outside the menu: the deepest level keeps the highlight of an open submenu's item only. A
    // bar's other buttons hear of the pointer through the runner.
    if (!levels_.empty() && levels_.back()->highlighted >= 0 &&
        levels_.back()->rows[size_t(levels_.back()->highlighted)].type != views::MenuModel::kTypeSubmenu)
      Highlight(levels_.size() - 1, -1, false);
    runner_->DispatchPointerMoved({int32_t(std::floor(event.root_x / double(scale_))),
                                   int32_t(std::floor(event.root_y / double(scale_)))});
    return;
  }
  // Borders and padding change nothing, so crossing them doesn't make the highlight flicker.
  if (hit->second < 0) return;
  Highlight(hit->first, hit->second, true);
}

// Keys act on the deepest level only. Releases are dropped here; their own handler passes them to
// the keyboard.
void MenuWindowPresenter::OnKey(const xcb_generic_event_t& event) {
  if (hidden_ || levels_.empty()) return;
  platform::x11::XKeyboard* keyboard = platform::x11::XKeyboard::ForConnection(connection_);
  if (!keyboard) return;
  const std::optional<platform::x11::XKeyInfo> key = keyboard->Translate(event);
  if (!key || !key->press) return;
  const size_t depth = levels_.size() - 1;
  Level& level = *levels_[depth];
  switch (key->key_code) {
    case engine::kVkeyDown:
      MoveHighlight(1);
      return;
    case engine::kVkeyUp:
      MoveHighlight(-1);
      return;
    case engine::kVkeyHome:
      // With no highlight, MoveHighlight starts from the end its step comes from, so this finds
      // the first selectable row, and End the last. It is set directly because Highlight would
      // paint the level without a highlight in between.
      level.highlighted = -1;
      MoveHighlight(1);
      return;
    case engine::kVkeyEnd:
      level.highlighted = -1;
      MoveHighlight(-1);
      return;
    case engine::kVkeyRight:
      // At an item without a submenu, Right goes on to the next menu beside this one.
      if (OpenSubmenu(depth, true)) return;
      runner_->NavigateSibling(1);
      return;
    case engine::kVkeyLeft:
      // Left closes one submenu at a time and moves to the previous menu only from the root;
      // Escape does the same but cancels at the root.
      if (depth > 0) {
        CloseLevelsFrom(depth);
        connection_->Flush();
        return;
      }
      runner_->NavigateSibling(-1);
      return;
    case engine::kVkeyEscape:
      if (depth > 0) {
        CloseLevelsFrom(depth);
        connection_->Flush();
        return;
      }
      runner_->Cancel();
      return;
    case engine::kVkeyReturn:
    case engine::kVkeySpace:
      if (level.highlighted >= 0) Activate(depth, level.highlighted, 0);
      return;
    default:
      break;
  }
  // A mnemonic letter picks its item (the first with it).
  if (key->key_code >= 'A' && key->key_code <= 'Z') {
    for (size_t i = 0; i < level.rows.size(); ++i) {
      const MenuRow& row = level.rows[i];
      if (!row.Selectable() || row.mnemonic_position < 0) continue;
      char16_t c = row.label[size_t(row.mnemonic_position)];
      // Letter key codes are capitals, so a lower-case mnemonic is raised first: 's' becomes 'S'.
      // Only a to z are changed.
      if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
      if (c == key->key_code) {
        Activate(depth, int32_t(i), 0);
        // Must return at once: Activate may have closed the menu, and level and row would then
        // refer to objects that are gone.
        return;
      }
    }
  }
}

}  // namespace runtime
