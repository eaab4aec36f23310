/*
 * Places a page's view inside a host view and keeps that pane in step with its window. The
 * constructor puts the source's view into the host, and from then on bounds, background and change
 * notices all go through the host. Resizing takes two steps that share the stored ratios:
 * RecordAutoResizeProportions measures the pane against the window, then AutoResize applies the
 * new window size. Proportional flags therefore need a recording before the first AutoResize.
 */
#include "runtime/win/widget_browser_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/views/canvas.h"

namespace runtime {
namespace {

// The pane's host: its one child (the page's view) fills it. It takes the keyboard focus in its
// window's view tree, for its page.
class PaneHostView : public views::View {
 public:
  PaneHostView() {
    set_owned_by_holder();
    SetFocusBehavior(FocusBehavior::kAlways);
  }
  const char* GetClassName() const override { return "PaneHostView"; }
  void set_bounds_changed(base::RepeatingCallback<void()> callback) { bounds_changed_ = std::move(callback); }
  void OnBoundsChanged(const views::Rect& previous_bounds) override {
    if (bounds_changed_) bounds_changed_.Run();
  }
  void Layout() override {
    // Each child gets the full local area before the base Layout runs, so nested views are laid
    // out at their new size.
    for (views::View* child : children()) child->SetBoundsRect(GetLocalBounds());
    views::View::Layout();
  }

 private:
  base::RepeatingCallback<void()> bounds_changed_;
};

}  // namespace

int32_t DivideByRatio(int32_t extent, float ratio) {
  // Dividing by zero is meant to work here: a pane at x 0 in an 800 wide window records 800 / 0 =
  // infinity, and 1000 / infinity gives x 0 again. Only 0 / 0 yields NaN.
  const double quotient = static_cast<double>(static_cast<float>(extent) / ratio);
  if (std::isnan(quotient)) return 0;
  // The limits are compared as doubles, which hold every int32 exactly. Converting an out-of-range
  // double to int32 is undefined, so both ends must return before the cast.
  if (quotient >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (quotient <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(quotient);
}

WidgetBrowserView::WidgetBrowserView(InspectableViewSource* source)
    : NativeBrowserView(source), host_(std::make_unique<PaneHostView>()) {
  // Without a source or a view the host stays empty, and GetBounds, RecordAutoResizeProportions
  // and AutoResize then do nothing useful by way of GetPageView.
  if (views::View* page_view = source ? source->GetInspectableView() : nullptr) {
    host_->AddChildViewRaw(page_view);
    host_->Layout();
  }
}

WidgetBrowserView::~WidgetBrowserView() {
  // The page's view belongs to its page: the host only lets it go (a view held elsewhere).
  if (host_->parent()) host_->parent()->RemoveChildView(host_.get());
}

views::View* WidgetBrowserView::GetPageView() const {
  if (!source() || host_->children().empty()) return nullptr;
  return host_->children().front();
}

void WidgetBrowserView::SetAutoResizeFlags(uint8_t flags) {
  auto_resize_flags_ = flags;
  // Only an axis named in the new flags loses its recording; the other axis keeps its ratios.
  if (flags & kAutoResizeHorizontal) horizontal_ratios_set_ = false;
  if (flags & kAutoResizeVertical) vertical_ratios_set_ = false;
}

void WidgetBrowserView::SetBounds(const WindowRect& bounds) {
  host_->SetBoundsRect(views::Rect(bounds.x, bounds.y, std::max(0, bounds.width), std::max(0, bounds.height)));
  host_->Layout();
}

WindowRect WidgetBrowserView::GetBounds() const {
  if (!GetPageView()) return {};
  const views::Rect& r = host_->bounds();
  return {r.x(), r.y(), r.width(), r.height()};
}

void WidgetBrowserView::SetBackgroundColor(uint32_t argb) {
  host_->SetBackground(views::CreateSolidBackground(argb));
  host_->SchedulePaint();
}

void WidgetBrowserView::SetBoundsChangedCallback(base::RepeatingCallback<void()> callback) {
  // The cast holds because the constructor makes host_ a PaneHostView and nothing replaces it.
  static_cast<PaneHostView*>(host_.get())->set_bounds_changed(std::move(callback));
}

void WidgetBrowserView::RecordAutoResizeProportions(const WindowSize& window_size) {
  if (!GetPageView()) return;
  const views::Rect& r = host_->bounds();
  // Ratios are taken once and kept, so repeated resizes don't add up truncation errors. A pane at
  // x 200, 400 wide, in an 800 wide window records x ratio 4 and width ratio 2; at 1000 wide it
  // gets x 250 and width 500.
  if ((auto_resize_flags_ & kAutoResizeHorizontal) && !horizontal_ratios_set_) {
    width_ratio_ = static_cast<float>(window_size.width) / static_cast<float>(r.width());
    x_ratio_ = static_cast<float>(window_size.width) / static_cast<float>(r.x());
    horizontal_ratios_set_ = true;
  }
  if ((auto_resize_flags_ & kAutoResizeVertical) && !vertical_ratios_set_) {
    height_ratio_ = static_cast<float>(window_size.height) / static_cast<float>(r.height());
    y_ratio_ = static_cast<float>(window_size.height) / static_cast<float>(r.y());
    vertical_ratios_set_ = true;
  }
}

void WidgetBrowserView::AutoResize(const WindowRect& new_window_bounds, int32_t width_change, int32_t height_change) {
  if (!GetPageView()) return;
  const int32_t dw = (auto_resize_flags_ & kAutoResizeWidth) ? width_change : 0;
  const int32_t dh = (auto_resize_flags_ & kAutoResizeHeight) ? height_change : 0;
  if (dw != 0 || dh != 0) {
    const views::Rect& r = host_->bounds();
    // In 64 bits: a sum past the int32 range saturates rather than wrapping.
    auto grow = [](int32_t size, int32_t change) {
      // A pane 100 wide that changes by -150 ends at 0, not at -50.
      const int64_t sum = int64_t{size} + change;
      return static_cast<int32_t>(std::clamp<int64_t>(sum, 0, std::numeric_limits<int32_t>::max()));
    };
    host_->SetSize(views::Size(grow(r.width(), dw), grow(r.height(), dh)));
  }
  // Read again after SetSize, so an axis without a proportion keeps its grown size. On a
  // proportional axis the ratio replaces whatever the fixed change gave.
  views::Rect bounds = host_->bounds();
  const bool horizontal = auto_resize_flags_ & kAutoResizeHorizontal;
  const bool vertical = auto_resize_flags_ & kAutoResizeVertical;
  if (horizontal) {
    bounds.set_x(DivideByRatio(new_window_bounds.width, x_ratio_));
    bounds.set_width(std::max(0, DivideByRatio(new_window_bounds.width, width_ratio_)));
  }
  if (vertical) {
    bounds.set_y(DivideByRatio(new_window_bounds.height, y_ratio_));
    bounds.set_height(std::max(0, DivideByRatio(new_window_bounds.height, height_ratio_)));
  }
  if (horizontal || vertical) host_->SetBoundsRect(bounds);
  host_->Layout();
}

std::unique_ptr<NativeBrowserView> CreateNativeBrowserView(InspectableViewSource* source) {
  return std::make_unique<WidgetBrowserView>(source);
}

}  // namespace runtime
