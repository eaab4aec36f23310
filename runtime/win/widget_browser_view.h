// The platform side of a page pane: a host view that the window places over its content, holding
// the page's own view (its inspectable view) across its whole area, with the pane's auto-resize
// flags and the proportions a proportional pane keeps of its window. Main thread only.
#ifndef BRONTILE_RUNTIME_WIN_WIDGET_BROWSER_VIEW_H_
#define BRONTILE_RUNTIME_WIN_WIDGET_BROWSER_VIEW_H_

#include <cstdint>
#include <memory>

#include "engine/views/view.h"
#include "runtime/browser/window/native_browser_view.h"

namespace runtime {

class WidgetBrowserView : public NativeBrowserView {
 public:
  explicit WidgetBrowserView(InspectableViewSource* source);
  ~WidgetBrowserView() override;

  // NativeBrowserView:
  views::View* GetHostView() const override { return host_.get(); }
  // Bit 4 (horizontal) or 8 (vertical) makes the next resize record that proportion anew.
  void SetAutoResizeFlags(uint8_t flags) override;
  uint8_t GetAutoResizeFlags() const override { return auto_resize_flags_; }
  void SetBounds(const WindowRect& bounds) override;
  // The page view's bounds; all zero without one.
  WindowRect GetBounds() const override;
  void SetBackgroundColor(uint32_t argb) override;
  void SetBoundsChangedCallback(base::RepeatingCallback<void()> callback) override;
  void RecordAutoResizeProportions(const WindowSize& window_size) override;
  void AutoResize(const WindowRect& new_window_bounds, int32_t width_change, int32_t height_change) override;

  // The page's view as the host holds it; null once the page has gone.
  views::View* GetPageView() const;
  bool horizontal_ratios_set() const { return horizontal_ratios_set_; }
  bool vertical_ratios_set() const { return vertical_ratios_set_; }

 private:
  std::unique_ptr<views::View> host_;
  uint8_t auto_resize_flags_ = 0;
  bool horizontal_ratios_set_ = false;
  float width_ratio_ = 0;
  float x_ratio_ = 0;
  bool vertical_ratios_set_ = false;
  float height_ratio_ = 0;
  float y_ratio_ = 0;
};

// A new pane side for the page the source holds.
std::unique_ptr<NativeBrowserView> CreateNativeBrowserView(InspectableViewSource* source);

// A window extent divided by a ratio, truncated to int32: a quotient that is not a number counts
// as 0, one beyond the int32 range saturates.
int32_t DivideByRatio(int32_t extent, float ratio);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WIDGET_BROWSER_VIEW_H_
