// The frame view of every window: the frameless frame's answers, and, when the window hides its
// title bar but shows the title-bar overlay, the caption buttons over the content. It places the
// buttons, works out the height of the overlay strip and tells the window which part of the strip
// is free for the page. Main thread only.
#ifndef BRONTILE_RUNTIME_WIN_WINDOWS_NON_CLIENT_FRAME_H_
#define BRONTILE_RUNTIME_WIN_WINDOWS_NON_CLIENT_FRAME_H_

#include <cstdint>

#include "runtime/win/caption_buttons.h"
#include "runtime/win/frameless_frame_view.h"

namespace runtime {

// The resize corner of the overlay's top edge.
inline constexpr int32_t kOverlayResizeCornerSize = 16;

class WindowsNonClientFrame : public FramelessFrameView, public views::ViewTargetingDelegate {
 public:
  WindowsNonClientFrame();
  ~WindowsNonClientFrame() override;
  const char* GetClassName() const override { return "WindowsNonClientFrame"; }

  // Stores both; under the overlay condition adds the caption buttons as the last child.
  void AttachWindowsNonClientFrame(WidgetWindow* window, views::Widget* widget);
  NativeWindow* native_window() const { return window(); }
  views::Widget* frame_widget() const { return widget(); }
  CaptionButtonContainer* caption_buttons() const { return caption_buttons_; }
  // The window hides its title bar for the overlay style and shows the overlay.
  bool OverlayCondition() const;

  // After the overlay's colours or height changed: background, layout and paint again.
  void RefreshCaptionButtons();

  int32_t HitTestFrame(const views::Point& point);
  views::View* PickEventTarget(views::View* root, const views::Point& point);
  void LayOutFrame();
  void PlaceCaptionButtons();
  int32_t OverlayStripHeight(int32_t overlay_height) const;
  int32_t CaptionTopOffset() const;
  int32_t TopFrameThickness() const;

  // views::NonClientFrameView:
  int32_t NonClientHitTest(const views::Point& point) override { return HitTestFrame(point); }
  void Layout() override { LayOutFrame(); }
  // views::ViewTargetingDelegate:
  views::View* TargetForPoint(views::View* root, const views::Point& point) override {
    return PickEventTarget(root, point);
  }

 private:
  CaptionButtonContainer* caption_buttons_ = nullptr;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WINDOWS_NON_CLIENT_FRAME_H_
