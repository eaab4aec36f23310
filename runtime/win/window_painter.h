// The pixels of a platform window: its widget's root view painted through the toolkit's raster
// canvas into a bitmap of the root view's size at the window's display scale. On an X display the
// bitmap is the window's image (in shared memory where the server has MIT-SHM) and each paint
// sends only the damaged rectangle to the window's X window; exposures send the part exposed. A
// paint runs as a task after the widget's first damage, and at once for a capture. Without a
// display the bitmap is painted only when captured. Before the root view, what no opaque view covers
// of each damaged part is cleared to the window's background colour (white when it has none). A
// damage that one opaque view fills with one colour goes to the X window as a fill the server
// draws; the bitmap takes it before it is next read or painted. A window of more than 2^26 pixels
// is not drawn. UI thread only.
#ifndef BRONTILE_RUNTIME_WIN_WINDOW_PAINTER_H_
#define BRONTILE_RUNTIME_WIN_WINDOW_PAINTER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/views/widget.h"
#include "graphics/core/bitmap.h"
#include "platform/x11/x_image_presenter.h"
#include "platform/x11/x_window_mirror.h"

namespace runtime {

// The colour a window's damaged parts are cleared to when it sets none.
inline constexpr uint32_t kDefaultWindowBackground = 0xFFFFFFFFu;

class WindowPainter : public views::WidgetPaintListener,
                      public views::WidgetObserver,
                      public platform::x11::XWindowMirrorObserver {
 public:
  // Paints `widget` (which must outlive the painter or be destroyed first); `mirror` (null:
  // headless) shows its window on the display.
  WindowPainter(views::Widget* widget, platform::x11::XWindowMirror* mirror);
  WindowPainter(const WindowPainter&) = delete;
  WindowPainter& operator=(const WindowPainter&) = delete;
  ~WindowPainter() override;

  // The painter of a widget (null: none).
  static WindowPainter* ForWidget(const views::Widget* widget);

  // Paints what is damaged now and sends it; answers the pixel rectangle painted (empty: none).
  platform::x11::PresentRect PaintNow();
  // The window's whole bitmap, brought up to date (an empty bitmap for an empty window).
  graphics::Bitmap Capture();
  // A rectangle of the root view (in its units) as pixels, brought up to date: false when it
  // leaves the window or the window has no pixels.
  bool CopyRect(const views::Rect& rect_in_root, graphics::Bitmap* out);
  // The same root view painted whole into a bitmap of its own, as the window's would be.
  graphics::Bitmap PaintOffscreen() const;

  // The X side (null without a display or before its window is made).
  platform::x11::XImagePresenter* presenter() const { return presenter_.get(); }
  uint32_t x_window() const { return x_window_; }
  float scale() const { return scale_; }
  int32_t paints() const { return paints_; }

 private:
  // views::WidgetPaintListener:
  void OnWidgetPaintScheduled(views::Widget* widget) override;
  // views::WidgetObserver:
  void OnWidgetDestroying(views::Widget* widget) override;
  void OnWidgetScaleFactorChanged(views::Widget* widget, float scale_factor) override;
  // platform::x11::XWindowMirrorObserver:
  void OnXWindowCreated(platform::WindowHandle window, xcb_window_t x_window) override;
  void OnXWindowDestroying(platform::WindowHandle window, xcb_window_t x_window) override;

  // The pixel size of the root view now.
  void PixelSize(int32_t* width, int32_t* height) const;
  // Pixels of the size now (all damaged when they are new); false when there are none.
  bool EnsurePixels();
  void SchedulePaint();
  void OnExpose(const platform::x11::PresentRect& rect);
  void Detach();
  // A fill the server drew that the pixels do not hold yet, drawn into them.
  void SettleOwedFill();

  views::Widget* widget_;
  platform::x11::XWindowMirror* mirror_;
  float scale_ = 1;
  std::unique_ptr<platform::x11::XImagePresenter> presenter_;
  xcb_window_t x_window_ = 0;
  int32_t expose_handler_ = 0;
  // Pixels when there is no X window.
  graphics::Bitmap own_;
  graphics::Bitmap bitmap_;
  bool paint_posted_ = false;
  int32_t paints_ = 0;
  std::vector<platform::x11::PresentRect> exposed_;
  struct OwedFill {
    platform::x11::PresentRect rect;
    uint32_t color = 0;
  };
  std::optional<OwedFill> owed_;
  base::WeakReferenceFactory<WindowPainter> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WINDOW_PAINTER_H_
