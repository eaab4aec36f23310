// The window controls of a title-bar overlay: minimize, maximize or restore, and close, drawn by
// the window itself in the overlay's colours over its content. A container view holds the four
// buttons in a row, follows the window's state (maximized, what the window allows, touch mode)
// and answers hit tests for them. The frame view (windows_non_client_frame.h) creates and places
// the container. Main thread only.
#ifndef BRONTILE_RUNTIME_WIN_CAPTION_BUTTONS_H_
#define BRONTILE_RUNTIME_WIN_CAPTION_BUTTONS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/views/canvas.h"
#include "engine/views/controls.h"
#include "engine/views/view.h"
#include "engine/views/widget.h"

namespace runtime {

class NativeWindow;
class WindowsNonClientFrame;

// Button kinds.
inline constexpr int32_t kCaptionButtonMinimize = 2;
inline constexpr int32_t kCaptionButtonMaximize = 3;
inline constexpr int32_t kCaptionButtonRestore = 4;
inline constexpr int32_t kCaptionButtonClose = 5;
// A button's size before the frame sets its height.
inline constexpr int32_t kCaptionButtonWidth = 45;
inline constexpr int32_t kCaptionButtonHeight = 29;
// The highlight of the close button, and its alphas hovered and pressed.
inline constexpr views::Color kCloseButtonHoverColor = 0xFFE81123;
inline constexpr uint8_t kCloseHoverAlpha = 255;
inline constexpr uint8_t kClosePressedAlpha = 152;
// The highlight alphas of the other buttons over a transparent and over a coloured background.
inline constexpr uint8_t kTransparentHoverAlpha = 26;
inline constexpr uint8_t kTransparentPressedAlpha = 51;
inline constexpr uint8_t kOpaqueHoverAlpha = 34;
inline constexpr uint8_t kOpaquePressedAlpha = 66;
// The side of a glyph's square in device-independent units.
inline constexpr int32_t kCaptionGlyphSize = 10;

// A kind's place in the row (minimize 0, maximize and restore 1, close 2; -1 for another kind),
// and its place on screen: mirrored when the interface runs right to left.
int32_t CaptionButtonPosition(int32_t kind);
int32_t CaptionButtonVisualPosition(int32_t kind);

// The colour that stands out over `background`: opaque black over a light colour, opaque white over
// a dark one (by its luminance).
views::Color CaptionContrastColor(views::Color background);

// Draws the glyphs with square shapes.
class CaptionGlyphPainter {
 public:
  virtual ~CaptionGlyphPainter() = default;
  virtual void PaintMinimize(views::Canvas* canvas, const views::RectF& r, const views::PaintFlags& flags) const;
  virtual void PaintMaximize(views::Canvas* canvas, const views::RectF& r, const views::PaintFlags& flags) const;
  virtual void PaintRestore(views::Canvas* canvas, const views::RectF& r, const views::PaintFlags& flags) const;
  virtual void PaintClose(views::Canvas* canvas, const views::RectF& r, const views::PaintFlags& flags) const;
};

// Draws maximize and restore with rounded corners (newer desktop releases).
class RoundedCaptionGlyphPainter : public CaptionGlyphPainter {
 public:
  void PaintMaximize(views::Canvas* canvas, const views::RectF& r, const views::PaintFlags& flags) const override;
  void PaintRestore(views::Canvas* canvas, const views::RectF& r, const views::PaintFlags& flags) const override;
};

// The painter of the desktop's release (platform/window/system_metrics.h).
std::unique_ptr<CaptionGlyphPainter> CreateCaptionGlyphPainter();

class CaptionButtonContainer;

class CaptionButton : public views::Button {
 public:
  CaptionButton(PressedCallback callback, CaptionButtonContainer* container, int32_t kind,
                std::u16string accessible_name);
  ~CaptionButton() override;
  const char* GetClassName() const override { return "CaptionButton"; }

  int32_t kind() const { return kind_; }
  const CaptionGlyphPainter* painter() const { return painter_.get(); }
  // 1 wider than its width except at the first place on screen (the buttons share their edges).
  views::Size PreferredButtonSize() const;
  // A width or height of at least 1 replaces the button's; then the layout hears of it.
  void SetButtonSize(const views::Size& size);

  void PaintButtonBackground(views::Canvas* canvas);
  void PaintCaptionGlyph(views::Canvas* canvas);

 protected:
  views::Size CalculatePreferredSize() const override { return PreferredButtonSize(); }
  void OnPaintBackground(views::Canvas* canvas) override { PaintButtonBackground(canvas); }
  void OnPaintContents(views::Canvas* canvas) override { PaintCaptionGlyph(canvas); }

 private:
  NativeWindow* native_window() const;

  CaptionButtonContainer* container_;
  std::unique_ptr<CaptionGlyphPainter> painter_;
  int32_t kind_;
  int32_t width_ = kCaptionButtonWidth;
  int32_t height_ = kCaptionButtonHeight;
};

class CaptionButtonContainer : public views::View, public views::WidgetObserver {
 public:
  explicit CaptionButtonContainer(WindowsNonClientFrame* frame_view);
  ~CaptionButtonContainer() override;
  const char* GetClassName() const override { return "CaptionButtonContainer"; }

  WindowsNonClientFrame* frame_view() const { return frame_view_; }
  CaptionButton* minimize_button() const { return minimize_button_; }
  CaptionButton* maximize_button() const { return maximize_button_; }
  CaptionButton* restore_button() const { return restore_button_; }
  CaptionButton* close_button() const { return close_button_; }

  // Visibility and enablement follow the window: what it allows, whether it is maximized, and
  // touch mode (no restoring by button while touch mode is on).
  void UpdateCaptionButtons();
  // A solid background of the overlay colour, painted to a layer of its own (not opaque unless
  // the colour is).
  void UpdateContainerBackground();
  // 8, 9 or 20 on a visible button (point in the container), 2 elsewhere.
  int32_t CaptionButtonHitTest(const views::Point& point) const;
  void SetButtonsHeight(int32_t height);
  // Every button back to its normal look.
  void ResetCaptionButtons();
  // Starts following the widget once the container is in it.
  void OnContainerAttached();

 protected:
  void AddedToWidget() override { OnContainerAttached(); }

 private:
  // views::WidgetObserver:
  void OnWidgetShowStateChanged(views::Widget* widget) override { UpdateCaptionButtons(); }
  void OnWidgetDestroying(views::Widget* widget) override;

  CaptionButton* AddButton(int32_t kind, std::u16string name, base::RepeatingCallback<void(views::Widget*)> action);
  void StopObserving();

  WindowsNonClientFrame* frame_view_;
  CaptionButton* minimize_button_ = nullptr;
  CaptionButton* maximize_button_ = nullptr;
  CaptionButton* restore_button_ = nullptr;
  CaptionButton* close_button_ = nullptr;
  base::WeakReference<views::Widget> observed_widget_;
  int32_t touch_subscription_ = 0;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_CAPTION_BUTTONS_H_
