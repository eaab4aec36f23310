/*
 * Holds one frame's suggestion popup: its rows, its place on the screen and the view that draws
 * it. Showing records the field and creates the view through a replaceable factory; the items
 * arrive in a separate call, which measures them, lays the popup out and refreshes the view.
 * Layout starts from the stored field and origin each time, so it can be repeated without drift.
 * The frame and the window are held weakly and may disappear while the popup is up.
 */
#include "runtime/browser/autofill/autofill_popup_model.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/common/frame_channel.h"
#include "engine/views/screen.h"

namespace runtime {
namespace {

// While this is null, a show only records the geometry and no popup appears.
AutofillPopupViewFactory g_view_factory = nullptr;

using views::ClampAdd;
using views::ClampSub;

// When low exceeds high, low wins: Clamp(5, 10, 3) is 10. std::clamp would be undefined there.
int32_t Clamp(int32_t value, int32_t low, int32_t high) { return std::max(low, std::min(value, high)); }

// `rect` made to fit `area`: no larger, then moved inside it.
views::Rect FitInto(const views::Rect& rect, const views::Rect& area) {
  const int32_t width = std::min(rect.width(), area.width());
  const int32_t height = std::min(rect.height(), area.height());
  // A rect at x 90 and 50 wide, in an area from 0 to 100, moves to x 50.
  int32_t x = Clamp(rect.x(), area.x(), ClampSub(area.right(), width));
  int32_t y = Clamp(rect.y(), area.y(), ClampSub(area.bottom(), height));
  return views::Rect(x, y, width, height);
}

}  // namespace

void SetAutofillPopupViewFactory(AutofillPopupViewFactory factory) { g_view_factory = factory; }

views::Rect LayoutAutofillPopup(const views::Rect& field, int32_t desired_width, int32_t rows, const views::Rect& area,
                                bool right_to_left) {
  const int32_t field_right = field.right();
  const int32_t field_bottom = field.bottom();
  // Computed in 64 bits, so a very large row count saturates instead of wrapping.
  const int32_t height = views::ClampToInt32(int64_t{kAutofillRowHeight} * rows + 2 * kAutofillBorder);

  const int32_t left = Clamp(field.x(), area.x(), area.right());
  const int32_t right = Clamp(field_right, area.x(), area.right());
  const int32_t room_right = ClampSub(area.right(), left);
  const int32_t room_left = ClampSub(right, area.x());
  const int32_t width = std::max(0, std::min(desired_width, std::max(room_right, room_left)));
  // Example, left to right: the area spans 0 to 1000, the field 900 to 950, and 300 is wanted. The
  // right side offers 100 and the left 950, so the popup grows left from the field's right edge,
  // to x 650. Right to left prefers growing left, and gives it up only when the left is both too
  // narrow and the smaller side.
  const bool grow_left = right_to_left ? (room_left >= width || room_left >= room_right)
                                       : (room_right < width && room_right < room_left);
  const int32_t x = grow_left ? ClampSub(right, width) : left;

  const int32_t top = Clamp(field.y(), area.y(), area.bottom());
  const int32_t space_below = ClampSub(area.bottom(), Clamp(field_bottom, area.y(), area.bottom()));
  const int32_t space_above = ClampSub(top, area.y());
  // Below is preferred when the popup fits there or when there is at least as much room as above.
  // If neither side fits, the popup is cut to the height of the side chosen.
  const views::Rect target = space_below >= height || space_below >= space_above
                                 ? views::Rect(x, field_bottom, width, space_below)
                                 : views::Rect(x, area.y(), width, space_above);
  // Starting at the field's top, the fit pushes the popup against the field. With an area from 0
  // to 800, a field from 700 to 720 and a height of 200, only 80 remain below; the target is 0 to
  // 700 and the popup lands at 500 to 700.
  return FitInto(views::Rect(x, top, width, height), target);
}

AutofillPopupModel::AutofillPopupModel() {
  label_font_.size = value_font_.size - 1;
}

AutofillPopupModel::~AutofillPopupModel() {
  HideAutofillPopup();
  // Hiding moves the view here instead of deleting it, so it is released explicitly while the
  // model's members still exist.
  retired_view_.reset();
  frame_ = nullptr;
}

void AutofillPopupModel::ShowAutofillPopup(engine::FrameHost* frame, NativeWindow* window, bool observe_input,
                                           const views::Point& view_origin, const AutofillBounds& field) {
  // An earlier popup closes even when the new bounds turn out to be unusable. The retired view is
  // freed next, so a show must not be started from inside that view's own handlers.
  HideAutofillPopup();
  retired_view_.reset();
  const float values[] = {field.x, field.y, field.width, field.height};
  for (float value : values) {
    // The renderer is not trusted: only finite bounds in the 32-bit range are a field.
    if (!std::isfinite(value) || value < -2147483648.0f || value >= 2147483648.0f) return;
  }
  frame_ = frame ? frame->GetWeakReference() : nullptr;
  // The smallest integer rect holding the field.
  const int32_t x = views::ClampRound(std::floor(field.x)), y = views::ClampRound(std::floor(field.y));
  // The edges are rounded outward, not the size: x 10.3 with width 20.5 ends at 30.8, giving 10 to
  // 31 and a width of 21. The sum is made in double so that large floats do not lose whole units.
  const int32_t right = views::ClampRound(std::ceil(static_cast<double>(field.x) + field.width));
  const int32_t bottom = views::ClampRound(std::ceil(static_cast<double>(field.y) + field.height));
  field_bounds_ = views::Rect(x, y, ClampSub(right, x), ClampSub(bottom, y));
  view_origin_ = view_origin;
  // Until the first layout: under the field, as wide and high as it.
  popup_bounds_ = views::Rect(ClampAdd(view_origin.x, field_bounds_.x()),
                              ClampAdd(ClampAdd(view_origin.y, field_bounds_.y()), field_bounds_.height()),
                              field_bounds_.width(), field_bounds_.height());
  window_ = window ? window->GetNativeWindowWeakReference() : nullptr;
  if (!window || !g_view_factory) return;
  // The factory receives this model, so the bounds, the origin and the weak references are all set
  // before the call.
  view_ = g_view_factory(this, window);
  if (!view_) return;
  if (observe_input && frame) view_->SetObservedPage(frame->page());
  view_->ShowAutofillPopup();
}

void AutofillPopupModel::UpdateAutofillItems(std::vector<std::u16string> values, std::vector<std::u16string> labels) {
  // Labels follow their values: a missing one is empty, one past them is dropped.
  labels.resize(values.size());
  values_ = std::move(values);
  labels_ = std::move(labels);
  // Runs before the view is refreshed, so the view finds bounds that match the new rows.
  Layout();
  if (view_) view_->UpdateAutofillPopup();
  // The rows' view may have hidden the popup (no rows).
  if (view_) view_->ShowAutofillPopup();
}

void AutofillPopupModel::RelayoutAutofillPopup() {
  Layout();
  if (view_) view_->ShowAutofillPopup();
}

void AutofillPopupModel::HideAutofillPopup() {
  // Taken first: closing may come back here. The view may be the caller (it hides the popup from
  // its own handlers): it is kept until the next show.
  std::unique_ptr<AutofillPopupViewInterface> view = std::move(view_);
  if (!view) return;
  // A nested hide returns at the null check above, since `view_` was already emptied.
  view->CloseAutofillPopupView();
  retired_view_ = std::move(view);
}

const std::u16string& AutofillPopupModel::GetAutofillItemValue(int32_t index) const {
  CHECK(index >= 0 && index < GetAutofillItemCount()) << "no suggestion row " << index;
  return values_[index];
}

const std::u16string& AutofillPopupModel::GetAutofillItemLabel(int32_t index) const {
  CHECK(index >= 0 && index < GetAutofillItemCount()) << "no suggestion row " << index;
  return labels_[index];
}

views::Rect AutofillPopupModel::GetAutofillPopupScreenBounds() const {
  // Negative sizes are reported as zero; the position is passed on unchanged.
  return views::Rect(popup_bounds_.x(), popup_bounds_.y(), std::max(0, popup_bounds_.width()),
                     std::max(0, popup_bounds_.height()));
}

views::Rect AutofillPopupModel::GetAutofillRowBounds(int32_t index) const {
  // Relative to the popup's own corner, not the screen: rows stack below the top border, and the
  // side borders are taken off the width.
  const int32_t y = views::ClampToInt32(int64_t{kAutofillRowHeight} * index + kAutofillBorder);
  return views::Rect(kAutofillBorder, y, std::max(0, ClampSub(popup_bounds_.width(), 2 * kAutofillBorder)),
                     kAutofillRowHeight);
}

int32_t AutofillPopupModel::GetAutofillRowColor(int32_t index) const {
  const std::optional<int32_t> selected = view_ ? view_->GetAutofillSelection() : std::nullopt;
  return selected && *selected == index ? kAutofillSelectedRowColorId : kAutofillBackgroundColorId;
}

int32_t AutofillPopupModel::AutofillItemIndexAtY(int32_t y) const {
  const int32_t count = GetAutofillItemCount();
  // -1 is returned only when there are no rows. A y above the first row gives row 0, and one below
  // the last gives the last row.
  if (count == 0) return -1;
  for (int32_t index = 0; index < count; ++index) {
    if (int64_t{kAutofillRowHeight} * index + kAutofillRowHeight + kAutofillBorder >= y) return index;
  }
  return count - 1;
}

void AutofillPopupModel::AcceptAutofillItem(int32_t index) {
  engine::FrameHost* frame = frame_.get();
  // A stale index or a vanished frame is ignored here, whereas the item getters stop the process
  // on a bad index.
  if (!frame || index < 0 || index >= GetAutofillItemCount()) return;
  engine::ChannelRemote agent = frame->BindRendererInterface(kSuggestionReceiverInterface);
  engine::PayloadWriter payload;
  // Only the value is sent back; the label is for display.
  payload.String(base::Utf16ToUtf8(values_[index]));
  agent.Send(kAcceptDataListSuggestionMethod, std::move(payload));
}

int32_t AutofillPopupModel::GetDesiredPopupWidth() const {
  int32_t width = field_bounds_.width();
  for (size_t i = 0; i < values_.size(); ++i) {
    // Indexing both lists together relies on UpdateAutofillItems having made them equal in length.
    // The extra label padding counts only for rows that have a label, and the result is never
    // narrower than the field.
    int32_t row = ClampAdd(views::GetStringWidth(values_[i], value_font_), views::GetStringWidth(labels_[i], label_font_));
    row = ClampAdd(row, kAutofillRowPadding);
    if (!labels_[i].empty()) row = ClampAdd(row, kAutofillLabelPadding);
    width = std::max(width, row);
  }
  return width;
}

views::Rect AutofillPopupModel::AvailableArea() const {
  if (area_for_testing_) return *area_for_testing_;
  NativeWindow* window = window_.get();
  const platform::DisplayInfo& display =
      views::Screen::Get().GetDisplayNearestWidget(window ? window->GetWidget() : nullptr);
  const platform::ScreenRect& area = display.work_area;
  return views::Rect(area.x, area.y, area.width, area.height);
}

void AutofillPopupModel::Layout() {
  // The field is kept relative to the view, so the origin is added afresh at each layout.
  const views::Rect field(ClampAdd(view_origin_.x, field_bounds_.x()), ClampAdd(view_origin_.y, field_bounds_.y()),
                          field_bounds_.width(), field_bounds_.height());
  popup_bounds_ = LayoutAutofillPopup(field, GetDesiredPopupWidth(), GetAutofillItemCount(), AvailableArea(),
                                      right_to_left_);
}

}  // namespace runtime
