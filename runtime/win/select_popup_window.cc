/*
 * Runs a page's select as its own X window, and further down a timed message bubble below a form
 * field. Show measures and places the list, Open creates the window, hooks its X events, paints
 * and grabs the input, and from then on events move the highlight or the scroll position and
 * repaint. One process-wide slot holds the list that shows. Picking, cancelling, a lost connection
 * and changes to the page's window end in Close, which undoes what Open set up, hands the object
 * to a later task and then runs the callback. The bubble has a slot of its own, with a counter
 * that ties each timer to its bubble.
 */
#include "runtime/win/select_popup_window.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "engine/common/keyboard_layout.h"
#include "engine/views/controls.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/color_type.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_keyboard.h"
#include "platform/x11/x_window_mirror.h"
#include "runtime/win/hover_tip_window.h"

namespace runtime {
namespace {

// The status an X grab reply carries when the grab was given; other values are refusals, such as
// another client holding the grab or the window not being viewable.
constexpr uint8_t kGrabSuccess = 0;

// The slot that owns the list on show. It is allocated once and not freed, so no destructor runs
// on it at process exit.
std::unique_ptr<SelectPopupWindow>& Shown() {
  static auto* shown = new std::unique_ptr<SelectPopupWindow>();
  return *shown;
}

// Measuring and painting both take the font from here, so the widths measured fit the text drawn.
// The size is rounded and then held to 6..200: 13.4 gives 13, and 2 gives 6.
views::Font ListFont(const engine::SelectPopupParams& params) {
  views::Font font;
  font.size = std::clamp(int32_t(std::lround(params.font_size)), 6, 200);
  return font;
}

// Lower case for the plain letters: type-to-find matches either case.
char32_t Folded(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

}  // namespace

// Sizes the list from its content before the screen is considered; Open cuts the rows down
// afterwards if the room is short. With 30 items it shows 20 rows and scrolls. An empty list still
// measures one row.
SelectPopupMeasures MeasureSelectPopup(const engine::SelectPopupParams& params, int32_t anchor_width) {
  SelectPopupMeasures measures;
  const views::Font font = ListFont(params);
  measures.row_height = font.GetHeight() + 4;
  const int32_t count = int32_t(params.items.size());
  measures.visible_rows = std::clamp(count, 1, kSelectPopupMaxRows);
  measures.scrolls = count > kSelectPopupMaxRows;
  int32_t widest = 0;
  bool grouped = false;
  for (const engine::SelectPopupItem& item : params.items) {
    grouped = grouped || item.group;
    widest = std::max(widest, views::GetStringWidth(base::Utf8ToUtf16(item.label), font));
  }
  // The 2 is the left and right border. A widest label of 80 with groups and a scroll bar gives 80
  // + 12 + 2 + 12 + 12 = 118, and a select 150 wide raises that to 150.
  int32_t width = widest + 2 * kSelectPopupTextInset + 2 + (grouped ? kSelectPopupGroupIndent : 0) +
                  (measures.scrolls ? kSelectPopupScrollBarWidth : 0);
  width = std::max(width, anchor_width);
  measures.size = views::Size(std::clamp(width, 20, 4096), measures.visible_rows * measures.row_height + 2);
  return measures;
}

// The list goes below if it fits there or if that side has at least as much room. In an area 1000
// high, a select from 900 to 920 leaves 80 below and 900 above, so a list 300 high goes above, at
// y 600. With 80 below and 60 above it stays below, cut to 80.
views::Rect PlaceSelectPopup(const views::Size& size, const views::Rect& anchor, const platform::ScreenRect& area) {
  const int32_t area_right = area.x + area.width, area_bottom = area.y + area.height;
  const int32_t width = std::min(size.width, std::max(1, area.width));
  const int32_t below = area_bottom - anchor.bottom(), above = anchor.y() - area.y;
  int32_t y, height;
  if (size.height <= below || below >= above) {
    height = std::max(1, std::min(size.height, below));
    y = anchor.bottom();
  } else {
    height = std::max(1, std::min(size.height, above));
    y = anchor.y() - height;
  }
  // A select outside the area still gets a list inside it.
  height = std::min(height, std::max(1, area.height));
  // The inner max keeps the upper limit from falling under the lower one, which std::clamp
  // requires.
  y = std::clamp(y, area.y, std::max(area.y, area_bottom - height));
  const int32_t x = std::clamp(anchor.x(), area.x, std::max(area.x, area_right - width));
  return views::Rect(x, y, width, height);
}

// A list that is partway through Close no longer counts, even while it still sits in the slot.
SelectPopupWindow* SelectPopupWindow::Current() {
  SelectPopupWindow* shown = Shown().get();
  return shown && !shown->closed_ ? shown : nullptr;
}

// The caller learns of failure from the return value and of the pick from `done`; a given call
// reports through one of the two, not both.
bool SelectPopupWindow::Show(views::View* view, const engine::SelectPopupParams& params, Done done) {
  // This comes before the checks below, so the earlier list is closed, and its callback given -1,
  // even if the new one cannot be shown.
  if (SelectPopupWindow* before = Current()) before->Close(-1);
  platform::x11::XWindowMirror* mirror = platform::x11::XWindowMirror::ForProcess();
  platform::x11::XConnection* connection = mirror ? mirror->connection() : nullptr;
  views::Widget* widget = view ? view->GetWidget() : nullptr;
  if (!connection || connection->lost() || !widget || params.items.empty()) return false;
  views::Widget* top = widget->GetTopLevelWidget();
  const xcb_window_t owner = mirror->XWindowOf(top->window());
  if (!owner) return false;
  const views::Rect screen = view->GetBoundsInScreen();
  // The select's box arrives in the view's coordinates; adding the view's screen origin turns it
  // into the screen position that placement needs.
  const views::Rect anchor(screen.x() + params.anchor.x, screen.y() + params.anchor.y, params.anchor.width,
                           params.anchor.height);
  std::unique_ptr<SelectPopupWindow> popup(
      new SelectPopupWindow(connection, view, top, params, mirror->ScaleOf(top->window()), std::move(done)));
  if (!popup->Open(anchor, owner)) {
    // Not shown: its callback is not run, the caller answers.
    popup->done_ = Done();
    return false;
  }
  // One closed before is deleted by its own task: the place is free.
  Shown() = std::move(popup);
  return true;
}

void SelectPopupWindow::HideFor(const views::View* view) {
  if (SelectPopupWindow* shown = Current(); shown && shown->view_ == view) shown->Close(-1);
}

// The scale falls back to 1 when it is zero or negative, because ItemAt and OnButton divide by it.
SelectPopupWindow::SelectPopupWindow(platform::x11::XConnection* connection, const views::View* view,
                                     views::Widget* widget, engine::SelectPopupParams params, float scale, Done done)
    : connection_(connection),
      view_(view),
      widget_(widget),
      params_(std::move(params)),
      scale_(scale > 0 ? scale : 1),
      done_(std::move(done)) {}

// Covers a list destroyed without having been closed, such as one whose Open failed. After a
// normal Close there is nothing left to do.
SelectPopupWindow::~SelectPopupWindow() {
  if (!closed_) Close(-1);
}

// Returns false only when no window id can be had, before any X request or handler has been made.
// A refused grab or a missing pixel buffer does not make it fail.
bool SelectPopupWindow::Open(const views::Rect& anchor, xcb_window_t owner) {
  measures_ = MeasureSelectPopup(params_, anchor.width());
  const platform::ScreenRect area =
      platform::DisplayModel::Get().NearestToPoint(anchor.x(), anchor.bottom()).work_area;
  bounds_ = PlaceSelectPopup(measures_.size, anchor, area);
  // Fewer rows where the room is short.
  const int32_t fit = std::max(1, (bounds_.height() - 2) / std::max(1, measures_.row_height));
  // A placed height of 80 with rows of 20 leaves (80 - 2) / 20 = 3 whole rows, and the height then
  // becomes 62 so that no partial row shows at the bottom.
  if (fit < measures_.visible_rows) {
    measures_.visible_rows = fit;
    measures_.scrolls = true;
  }
  bounds_ = views::Rect(bounds_.x(), bounds_.y(), bounds_.width(), measures_.visible_rows * measures_.row_height + 2);

  const platform::x11::XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  window_ = connection_->GenerateId();
  if (!window_) return false;
  // Bounds are kept in DIPs while X takes pixels. Sizes round up so the last DIP is fully covered:
  // 101 at scale 1.25 is 126.25, so 127 pixels.
  const int32_t x = int32_t(std::lround(bounds_.x() * double(scale_)));
  const int32_t y = int32_t(std::lround(bounds_.y() * double(scale_)));
  const uint16_t width = uint16_t(std::clamp<double>(std::ceil(bounds_.width() * double(scale_)), 1, 16384));
  const uint16_t height = uint16_t(std::clamp<double>(std::ceil(bounds_.height() * double(scale_)), 1, 16384));
  // X reads these values in the order of the mask bits: back pixel, override-redirect, event mask.
  // A value added for another attribute must go in at its bit's place. Override-redirect keeps the
  // window manager from placing or framing the list.
  const uint32_t values[] = {params_.background & 0x00FFFFFFu, 1,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
  xcb.xcb_create_window(c, connection_->depth(), window_, connection_->root(), int16_t(x), int16_t(y), width, height, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_->visual(),
                        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  connection_->InternAtoms({"_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_PID"});
  const xcb_atom_t type = connection_->Atom("_NET_WM_WINDOW_TYPE_COMBO");
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                          1, &type);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                          &pid);
  static constexpr char kClass[] = "brontile\0Brontile";
  // WM_CLASS holds two strings, instance and class, each ended by a null. sizeof counts the inner
  // null and the final one, 18 bytes in all.
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(kClass),
                          kClass);
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
  presenter_ = std::make_unique<platform::x11::XImagePresenter>(connection_, window_);
  // The bitmap draws straight into the presenter's memory, so it may be used only while presenter_
  // lives. Without a buffer the bitmap stays empty and Paint does nothing.
  if (uint32_t* pixels = presenter_->Allocate(width, height)) {
    graphics::InstallBitmapPixels(&bitmap_,
                                  graphics::MakeImageDescription(width, height, graphics::kNative32ColorType,
                                                                 graphics::kOpaqueAlphaType),
                                  pixels, uint64_t(width) * 4, nullptr, nullptr);
  }
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_EXPOSE, [this](const xcb_generic_event_t&) { Paint(); }));
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_BUTTON_PRESS, [this](const xcb_generic_event_t& e) {
    OnButton(reinterpret_cast<const xcb_button_press_event_t&>(e), true);
  }));
  // XCB gives button releases the same struct as presses, so one method takes both and the flag
  // tells them apart.
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_BUTTON_RELEASE, [this](const xcb_generic_event_t& e) {
    OnButton(reinterpret_cast<const xcb_button_press_event_t&>(e), false);
  }));
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_MOTION_NOTIFY, [this](const xcb_generic_event_t& e) {
    OnMotion(reinterpret_cast<const xcb_motion_notify_event_t&>(e));
  }));
  handlers_.push_back(
      connection_->AddEventHandler(window_, XCB_KEY_PRESS, [this](const xcb_generic_event_t& e) { OnKey(e); }));
  // The releases of the keys the list has are the keyboard's news too (the next press is no repeat).
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_KEY_RELEASE, [this](const xcb_generic_event_t& e) {
    if (platform::x11::XKeyboard* keyboard = platform::x11::XKeyboard::ForConnection(connection_))
      keyboard->Translate(e);
  }));
  loss_observer_ = connection_->AddLossObserver([this] {
    // Nothing more goes to the server; the list ends picking nothing.
    presenter_.reset();
    // With the handler ids, the grab flag and the window id cleared first, the Close below finds
    // none of them to undo.
    handlers_.clear();
    grabbed_ = false;
    window_ = 0;
    Close(-1);
  });
  highlighted_ = params_.selected;
  // Puts the selected row near the middle. With 30 items and 20 rows, item 15 makes row 5 the
  // first; item 3 asks for -7 and gets 0, and item 29 asks for 19 and gets 10.
  if (highlighted_ >= 0) ScrollTo(highlighted_ - measures_.visible_rows / 2);
  // The map request must go out before the grabs, since X refuses to grab for a window that is not
  // viewable.
  xcb.xcb_map_window(c, window_);
  Paint();
  connection_->Flush();
  Grab();
  // The bounds are recorded before observing starts, so OnWidgetBoundsChanged has something to
  // compare with from its first call.
  widget_bounds_ = widget_->GetWindowBoundsInScreen();
  widget_->AddObserver(this);
  observing_ = true;
  return true;
}

// Asks for both devices and waits for the replies. A refusal is logged and the list stays up.
void SelectPopupWindow::Grab() {
  const platform::x11::XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  xcb_grab_pointer_reply_t* pointer = connection_->WaitReply(
      xcb.xcb_grab_pointer_reply,
      xcb.xcb_grab_pointer(c, 1, window_,
                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME));
  // The 0 is owner_events: keys are reported to the list's window even though the input focus
  // stays where it was.
  xcb_grab_keyboard_reply_t* keyboard = connection_->WaitReply(
      xcb.xcb_grab_keyboard_reply,
      xcb.xcb_grab_keyboard(c, 0, window_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  // Set whatever the replies say, so Close releases both devices. X ignores an ungrab from a
  // client that does not hold the grab.
  grabbed_ = true;
  if (!pointer || pointer->status != kGrabSuccess || !keyboard || keyboard->status != kGrabSuccess)
    LOG(WARNING) << "a select's list could not take the pointer or the keyboard";
  // XCB replies are heap blocks owned by the caller, and free accepts the null of a failed
  // request.
  free(pointer);
  free(keyboard);
}

// Every end of the list comes through here. The flag is set first, so a nested call, from the
// callback or the destructor, returns at once and the callback cannot run twice.
void SelectPopupWindow::Close(int32_t picked) {
  if (closed_) return;
  closed_ = true;
  if (observing_) widget_->RemoveObserver(this);
  observing_ = false;
  // On a lost connection no request is sent and no handler is removed; just the object's own state
  // is reset.
  if (connection_ && !connection_->lost()) {
    connection_->RemoveLossObserver(loss_observer_);
    for (int32_t id : handlers_) connection_->RemoveEventHandler(id);
    // The presenter goes while the window it draws to still exists.
    presenter_.reset();
    if (grabbed_) {
      connection_->xcb().xcb_ungrab_pointer(connection_->connection(), XCB_CURRENT_TIME);
      connection_->xcb().xcb_ungrab_keyboard(connection_->connection(), XCB_CURRENT_TIME);
    }
    if (window_) connection_->xcb().xcb_destroy_window(connection_->connection(), window_);
    connection_->Flush();
  }
  handlers_.clear();
  grabbed_ = false;
  window_ = 0;
  // This may run inside one of its own handlers: the object goes later.
  if (Shown().get() == this) {
    // The empty task owns the object and deletes it when it is run or dropped. Releasing the slot
    // now leaves it free before the callback runs, so the callback may show another list. A list
    // that never reached the slot skips this.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce([](std::unique_ptr<SelectPopupWindow>) {}, std::unique_ptr<SelectPopupWindow>(Shown().release())));
  }
  // Last, because the callback may do anything, including opening a new list. It is empty when
  // Open failed, as Show cleared it.
  if (done_) std::move(done_).Run(picked);
}

void SelectPopupWindow::OnWidgetClosing(views::Widget* widget) { Close(-1); }

void SelectPopupWindow::OnWidgetBoundsChanged(views::Widget* widget, const views::Rect& new_bounds) {
  // A notification that leaves the window's screen bounds as they were at opening does not close
  // the list.
  if (widget_->GetWindowBoundsInScreen() != widget_bounds_) Close(-1);
}

void SelectPopupWindow::OnWidgetActivationChanged(views::Widget* widget, bool active) {
  if (!active) Close(-1);
}

// Refuses indexes out of range as well, so callers can pass the -1 of ItemAt or an unset highlight
// without checking first.
bool SelectPopupWindow::Pickable(int32_t item) const {
  if (item < 0 || item >= int32_t(params_.items.size())) return false;
  const engine::SelectPopupItem& it = params_.items[size_t(item)];
  return !it.group && !it.disabled;
}

// Works from root coordinates, as the grab also reports points outside the window. A group's label
// or a disabled item comes back with its index, so callers must still ask Pickable.
int32_t SelectPopupWindow::ItemAt(int32_t root_x, int32_t root_y, bool* inside) const {
  // floor rounds towards minus infinity, where a plain cast would pull -0.67 up to 0. At scale
  // 1.5, root x 301 becomes 200.
  const int32_t x = int32_t(std::floor(root_x / double(scale_))), y = int32_t(std::floor(root_y / double(scale_)));
  *inside = x >= bounds_.x() && y >= bounds_.y() && x < bounds_.right() && y < bounds_.bottom();
  if (!*inside) return -1;
  const int32_t local_y = y - bounds_.y() - 1;
  const int32_t rows_right = bounds_.width() - 1 - (measures_.scrolls ? kSelectPopupScrollBarWidth : 0);
  if (local_y < 0 || x - bounds_.x() >= rows_right) return -1;
  // With rows of 20 and first_row_ 5, a point 47 below the window's top is 46 past the border, so
  // row 2 and item 7. Below the last item of a short list the answer is -1.
  const int32_t item = first_row_ + local_y / std::max(1, measures_.row_height);
  return item < int32_t(params_.items.size()) ? item : -1;
}

// Holds the first row to the range that keeps the rows filled: 30 items at 20 rows allow 0 to 10.
// It does not repaint; callers do that.
void SelectPopupWindow::ScrollTo(int32_t first) {
  const int32_t most = std::max(0, int32_t(params_.items.size()) - measures_.visible_rows);
  first_row_ = std::clamp(first, 0, most);
}

// Ignores an index out of range. OnKey relies on this when its search finds no row and hands back
// -1 or the item count.
void SelectPopupWindow::Highlight(int32_t item) {
  if (item < 0 || item >= int32_t(params_.items.size())) return;
  highlighted_ = item;
  // Scrolls by the least that brings the item into view. Item 25 with rows 0 to 19 showing makes
  // row 6 the first, so 25 becomes the last.
  if (item < first_row_) ScrollTo(item);
  else if (item >= first_row_ + measures_.visible_rows) ScrollTo(item - measures_.visible_rows + 1);
  Paint();
  connection_->Flush();
}

// Redraws the whole list from the current state, so callers change the highlight or the first row
// and then call it. It sends through the presenter but does not flush; handlers flush afterwards.
void SelectPopupWindow::Paint() {
  if (closed_ || !presenter_ || !bitmap_.pixels()) return;
  std::unique_ptr<graphics::DrawingCanvas> raster = graphics::MakeBitmapCanvas(bitmap_);
  // The canvas carries the scale, so everything below is laid out in DIPs with the same numbers
  // that ItemAt uses.
  views::Canvas canvas(scale_, raster.get());
  const int32_t w = bounds_.width(), h = bounds_.height();
  // The bitmap is declared opaque, so the alpha byte is forced to full whatever the page's colour
  // holds.
  canvas.FillRect(views::Rect(0, 0, w, h), params_.background | 0xFF000000u);
  const views::Font font = ListFont(params_);
  const int32_t rows_width = w - 2 - (measures_.scrolls ? kSelectPopupScrollBarWidth : 0);
  for (int32_t row = 0; row < measures_.visible_rows; ++row) {
    const int32_t item = first_row_ + row;
    if (item >= int32_t(params_.items.size())) break;
    const engine::SelectPopupItem& it = params_.items[size_t(item)];
    const views::Rect rect(1, 1 + row * measures_.row_height, rows_width, measures_.row_height);
    // The selected item may be one that cannot be picked, in which case it is highlighted_ but not
    // drawn lit.
    const bool lit = item == highlighted_ && Pickable(item);
    if (lit) canvas.FillRect(rect, kSelectPopupHighlightColor);
    const views::Color text = lit ? kSelectPopupHighlightTextColor
                              : it.disabled ? kSelectPopupDisabledTextColor
                                            : (params_.color | 0xFF000000u);
    // An option under a group's label is set in.
    bool grouped = false;
    for (int32_t before = item - 1; before >= 0 && !it.group; --before) {
      if (params_.items[size_t(before)].group) {
        grouped = true;
        break;
      }
    }
    const int32_t left = rect.x() + kSelectPopupTextInset + (grouped ? kSelectPopupGroupIndent : 0);
    canvas.DrawStringRect(base::Utf8ToUtf16(it.label), text,
                          views::Rect(left, rect.y(), std::max(1, rect.right() - left - kSelectPopupTextInset), rect.height()),
                          float(font.size));
  }
  if (measures_.scrolls) {
    const int32_t track_x = w - 1 - kSelectPopupScrollBarWidth, track_h = h - 2;
    canvas.FillRect(views::Rect(track_x, 1, kSelectPopupScrollBarWidth, track_h), kSelectPopupTrackColor);
    const double count = double(params_.items.size());
    // The thumb takes the share of the track that the visible rows are of the items, but at least
    // 16: a track of 400 showing 20 of 100 rows gives 80.
    const int32_t thumb_h = std::max(16, int32_t(track_h * measures_.visible_rows / count));
    const int32_t range = std::max(1, int32_t(params_.items.size()) - measures_.visible_rows);
    // Spreads the free track over the scroll range. With a track of 400, a thumb of 80 and row 40
    // of a range of 80, the thumb starts at 1 + 320 * 40 / 80 = 161.
    const int32_t thumb_y = 1 + int32_t(double(track_h - thumb_h) * first_row_ / range);
    canvas.FillRect(views::Rect(track_x + 2, thumb_y, kSelectPopupScrollBarWidth - 4, thumb_h), kSelectPopupThumbColor);
  }
  // The border is drawn last, over whatever reached the edges.
  canvas.FillRect(views::Rect(0, 0, w, 1), kSelectPopupBorderColor);
  canvas.FillRect(views::Rect(0, h - 1, w, 1), kSelectPopupBorderColor);
  canvas.FillRect(views::Rect(0, 0, 1, h), kSelectPopupBorderColor);
  canvas.FillRect(views::Rect(w - 1, 0, 1, h), kSelectPopupBorderColor);
  presenter_->Present({{0, 0, bitmap_.width(), bitmap_.height()}});
}

// X reports the wheel as buttons 4 (up) and 5 (down), with a press and a release for a notch.
// Buttons 1 to 3 act alike here: the press closes or pages, and the release picks.
void SelectPopupWindow::OnButton(const xcb_button_press_event_t& event, bool press) {
  if (closed_) return;
  bool inside = false;
  const int32_t item = ItemAt(event.root_x, event.root_y, &inside);
  // The wheel scrolls the list (over it or not).
  if (event.detail == 4 || event.detail == 5) {
    // Scrolling on the press alone moves the list once for a notch, while the release is
    // swallowed.
    if (press) {
      ScrollTo(first_row_ + (event.detail == 4 ? -kSelectPopupWheelRows : kSelectPopupWheelRows));
      Paint();
      connection_->Flush();
    }
    return;
  }
  // Higher buttons, such as sideways scrolling, neither pick nor close the list.
  if (event.detail > 5) return;
  if (press) {
    // A press outside closes; one on the scroll bar moves a page that way.
    if (!inside) return Close(-1);
    const int32_t local_x = int32_t(std::floor(event.root_x / double(scale_))) - bounds_.x();
    if (measures_.scrolls && local_x >= bounds_.width() - 1 - kSelectPopupScrollBarWidth) {
      const int32_t local_y = int32_t(std::floor(event.root_y / double(scale_))) - bounds_.y();
      // The half of the window that was pressed decides the direction, not the thumb's position.
      const bool down = local_y > bounds_.height() / 2;
      ScrollTo(first_row_ + (down ? measures_.visible_rows : -measures_.visible_rows));
      Paint();
      connection_->Flush();
    }
    return;
  }
  // The release of the click that opened the list usually falls on the select itself, outside the
  // list, where the item is -1, so the list stays open.
  if (Pickable(item)) Close(item);
}

void SelectPopupWindow::OnMotion(const xcb_motion_notify_event_t& event) {
  if (closed_) return;
  bool inside = false;
  const int32_t item = ItemAt(event.root_x, event.root_y, &inside);
  // Over a label, a disabled row or the scroll bar the light stays on its last row. Skipping the
  // row already lit saves a repaint for every small movement.
  if (Pickable(item) && item != highlighted_) Highlight(item);
}

// Keeps the letters typed with less than a second between them and lights the first matching row,
// wrapping past the end. Without a match the light stays.
void SelectPopupWindow::TypeToFind(char32_t character) {
  const base::TimeTicks now = base::TimeTicks::Now();
  if (now - typed_at_ > base::Seconds(1)) typed_.clear();
  typed_at_ = now;
  typed_.push_back(Folded(character));
  // The same letter again steps through the rows it starts; more letters match the text typed.
  const bool one_letter = typed_.find_first_not_of(typed_[0]) == std::u32string::npos;
  const std::u32string wanted = one_letter ? typed_.substr(0, 1) : typed_;
  const int32_t count = int32_t(params_.items.size());
  // A single letter starts after the lit row, so repeating it moves on; a longer text starts at
  // the lit row, which stays lit if it still matches. From Spain, "s" may reach Sweden, and "p"
  // soon after makes "sp" and wraps round to Spain.
  const int32_t from = std::max(0, highlighted_) + (one_letter ? 1 : 0);
  for (int32_t step = 0; step < count; ++step) {
    const int32_t item = (from + step) % count;
    if (!Pickable(item)) continue;
    std::u32string label;
    for (char16_t c : base::Utf8ToUtf16(params_.items[size_t(item)].label)) label.push_back(Folded(c));
    // compare shortens its range to the label's length, so a label shorter than the text is simply
    // no match.
    if (label.compare(0, wanted.size(), wanted) == 0) {
      Highlight(item);
      return;
    }
  }
}

// Key events go through the keyboard's translation first. Navigation keys then work out a target
// row and leave the scrolling and repainting to Highlight.
void SelectPopupWindow::OnKey(const xcb_generic_event_t& event) {
  if (closed_) return;
  platform::x11::XKeyboard* keyboard = platform::x11::XKeyboard::ForConnection(connection_);
  if (!keyboard) return;
  const std::optional<platform::x11::XKeyInfo> key = keyboard->Translate(event);
  if (!key || !key->press) return;
  const int32_t count = int32_t(params_.items.size());
  // The next row that can be picked from `at` going `step`, staying at `at` where there is none.
  auto next = [&](int32_t at, int32_t step) {
    // Starting one step past `at` lets callers pass -1 or the count, just outside the list, to
    // find the first or last row that can be picked.
    for (int32_t i = at + step; i >= 0 && i < count; i += step)
      if (Pickable(i)) return i;
    return at;
  };
  // The row that can be picked nearest `target`, looking back towards `from`.
  auto towards = [&](int32_t target, int32_t from) {
    // The clamp turns a page past the end into the last row. If the light is on 5 and the target
    // is 24, a disabled 24 leads to 23, then 22, and so on back to 5.
    target = std::clamp(target, 0, count - 1);
    const int32_t step = target >= from ? -1 : 1;
    for (int32_t i = target; i >= 0 && i < count; i += step) {
      if (Pickable(i)) return i;
      if (i == from) break;
    }
    return from;
  };
  switch (key->key_code) {
    case engine::kVkeyDown:
      return Highlight(next(highlighted_, 1));
    case engine::kVkeyUp:
      // With nothing lit, Up enters from the bottom; Down needs no such case, since -1 + 1 is
      // already the first row.
      return Highlight(highlighted_ < 0 ? next(count, -1) : next(highlighted_, -1));
    case engine::kVkeyHome:
      return Highlight(next(-1, 1));
    case engine::kVkeyEnd:
      return Highlight(next(count, -1));
    case engine::kVkeyPrior:
      // A page is one row less than is visible, so one row of the old page stays in view.
      return Highlight(towards(std::max(0, highlighted_) - (measures_.visible_rows - 1), std::max(0, highlighted_)));
    case engine::kVkeyNext:
      return Highlight(towards(std::max(0, highlighted_) + (measures_.visible_rows - 1), std::max(0, highlighted_)));
    case engine::kVkeyReturn:
      return Close(Pickable(highlighted_) ? highlighted_ : -1);
    case engine::kVkeyEscape:
    case engine::kVkeyTab:
      return Close(-1);
    default:
      break;
  }
  // Control characters and Delete are left out; space counts, so labels of several words can be
  // typed.
  if (key->character >= 0x20 && key->character != 0x7F) TypeToFind(key->character);
}

// ---- The validation bubble ----

namespace {

// The view serves just as an identity to compare and is not dereferenced through this pointer. The
// counter names the latest bubble.
struct Bubble {
  const views::View* view = nullptr;
  std::unique_ptr<HoverTipWindow> tip;
  uint64_t shown = 0;
};

Bubble& TheBubble() {
  static auto* bubble = new Bubble();
  return *bubble;
}

}  // namespace

bool ShowValidationBubble(views::View* view, const engine::ContentsRect& anchor, const std::string& message) {
  Bubble& bubble = TheBubble();
  // The old bubble goes first, so a call that then returns false still leaves none showing.
  bubble.tip.reset();
  if (!view || !view->GetWidget()) return false;
  const views::Rect screen = view->GetBoundsInScreen();
  // The tip's top lies kHoverTipOffset below the point it is given: just below the field.
  bubble.tip = HoverTipWindow::Show(base::Utf8ToUtf16(message), screen.x() + anchor.x,
                                    screen.y() + anchor.y + anchor.height + 2 - kHoverTipOffset);
  if (!bubble.tip) return false;
  bubble.view = view;
  // With one bubble at 0 s and another at 3 s, the first timer fires at 5 s, finds the counter at
  // 2 instead of 1 and leaves the second bubble its full time.
  const uint64_t shown = ++bubble.shown;
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(), base::BindOnce([](uint64_t shown) {
        if (TheBubble().shown == shown) TheBubble().tip.reset();
      }, shown),
      base::Milliseconds(kValidationBubbleMilliseconds));
  return true;
}

// A view can hide just the bubble shown for it, so one page does not remove another's. The timer
// still runs later and then finds nothing to reset.
void HideValidationBubble(const views::View* view) {
  Bubble& bubble = TheBubble();
  if (bubble.view == view) bubble.tip.reset();
}

xcb_window_t ValidationBubbleWindow() {
  const Bubble& bubble = TheBubble();
  return bubble.tip ? bubble.tip->window() : 0;
}

}  // namespace runtime
