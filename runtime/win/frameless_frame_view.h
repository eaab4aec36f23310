// The frame view of a window that draws its own frame: it answers which part of the window a
// point is (client area, the window's own answer for its drag areas and providers, or a resize
// border) and maps client bounds to window bounds one to one. Main thread only.
#ifndef BRONTILE_RUNTIME_WIN_FRAMELESS_FRAME_VIEW_H_
#define BRONTILE_RUNTIME_WIN_FRAMELESS_FRAME_VIEW_H_

#include <cstdint>

#include "base/memory/weak_reference.h"
#include "engine/views/geometry.h"
#include "engine/views/widget.h"

namespace runtime {

class NativeWindow;
class WidgetWindow;

// The width of the resize border on each side, and the length of a resize corner along an edge.
inline constexpr views::Insets kFramelessResizeBorder{5, 5, 5, 5};
inline constexpr int32_t kFramelessResizeCornerSize = 16;
// The maximum size of a window without one.
inline constexpr int32_t kUnlimitedFrameSize = 0x7FFFFFFF;

class FramelessFrameView : public views::NonClientFrameView {
 public:
  FramelessFrameView();
  ~FramelessFrameView() override;
  const char* GetClassName() const override { return "FramelessFrameView"; }

  // The window and widget the frame answers for (replacing earlier ones).
  void AttachFramelessFrame(WidgetWindow* window, views::Widget* widget);

  // The resize code of a point on the fixed border, or with the given insets: 0 unless the widget
  // is open and can resize; no border while it is maximized or full screen.
  int32_t ResizeBorderHitTest(const views::Point& point);
  int32_t ResizeBorderHitTestWithInsets(const views::Point& point, const views::Insets& insets);

  // views::NonClientFrameView:
  views::Rect GetBoundsForClientView() const override;
  // The same rectangle; an empty one becomes 1×1 at its origin.
  views::Rect GetWindowBoundsForClientBounds(const views::Rect& client_bounds) const override;
  // Full screen: all client. Otherwise the window's own answer, then the resize border (0 there
  // becomes client).
  int32_t NonClientHitTest(const views::Point& point) override;
  views::Size GetMinimumSize() const override;
  // The window's maximum size when both sides are set, unlimited otherwise.
  views::Size GetMaximumSize() const override;

 protected:
  views::Size CalculatePreferredSize() const override;
  NativeWindow* window() const { return window_.get(); }
  views::Widget* widget() const { return widget_.get(); }

 private:
  base::WeakReference<NativeWindow> window_;
  base::WeakReference<views::Widget> widget_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_FRAMELESS_FRAME_VIEW_H_
