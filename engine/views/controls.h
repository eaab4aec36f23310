// The toolkit's controls: buttons (with their normal, hovered, pressed and disabled states and a
// press callback), label buttons and labels. Text is measured by its shaped advances in the
// desktop's face of the font's family (a fixed advance per UTF-16 code unit where there is none).
#ifndef BRONTILE_ENGINE_VIEWS_CONTROLS_H_
#define BRONTILE_ENGINE_VIEWS_CONTROLS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "engine/views/canvas.h"
#include "engine/views/view.h"

namespace views {

struct Font {
  std::string family = "sans-serif";
  // Pixel size (DIPs).
  int32_t size = 12;
  // The line height and the advance of one code unit.
  int32_t GetHeight() const { return std::max(1, (size * 4 + 2) / 3); }
  int32_t GetCharWidth() const { return std::max(1, (size + 1) / 2); }
  friend bool operator==(const Font&, const Font&) = default;
};

// The shaped width of the text, rounded up to a whole unit; without a face, a fixed advance per code
// unit (Font::GetCharWidth).
int32_t GetStringWidth(std::u16string_view text, const Font& font);

// The text without its mnemonic markers ('&' marks the next character; "&&" is one '&'), with the
// position (in the returned text) of the marked character and its length in code units (1, or 2 for
// a surrogate pair); position -1 and span 0 when nothing is marked (the first marker counts).
std::u16string RemoveMnemonicMarkers(std::u16string_view text, int32_t* position, int32_t* span);

// A text with its font and colour, as labels and label buttons show it inside their insets.
struct StyledText {
  std::u16string text;
  Font font;
  Color color = 0xFF000000;
  Size GetPreferredSize(const Insets& insets) const {
    return {ClampAdd(GetStringWidth(text, font), insets.width()), ClampAdd(font.GetHeight(), insets.height())};
  }
  void Paint(Canvas* canvas, const Rect& bounds) const {
    if (!text.empty()) canvas->DrawStringRect(text, color, bounds, float(font.size));
  }
};

class Button : public View {
 public:
  enum ButtonState : int32_t { kStateNormal = 0, kStateHovered = 1, kStatePressed = 2, kStateDisabled = 3 };
  using PressedCallback = base::RepeatingCallback<void(const Event&)>;

  explicit Button(PressedCallback callback = {});
  ~Button() override;
  const char* GetClassName() const override { return "Button"; }

  void SetCallback(PressedCallback callback) { callback_ = std::move(callback); }
  ButtonState GetState() const { return state_; }
  void SetState(ButtonState state);
  // How far the hover highlight has come, 0 to 1: there is no animation, so 1 while hovered or
  // pressed and 0 otherwise.
  double GetHoverAnimationValue() const { return state_ == kStateHovered || state_ == kStatePressed ? 1.0 : 0.0; }
  bool IsHoverAnimationRunning() const { return false; }
  // Presses the button as a click would (key or accessibility activation); nothing when disabled.
  void Activate(const Event* event = nullptr);

  bool OnMousePressed(const MouseEvent& event) override;
  bool OnMouseDragged(const MouseEvent& event) override;
  void OnMouseReleased(const MouseEvent& event) override;
  void OnMouseCaptureLost() override;
  void OnMouseEntered(const MouseEvent& event) override;
  void OnMouseExited(const MouseEvent& event) override;
  bool OnKeyPressed(const KeyEvent& event) override;

 protected:
  virtual void StateChanged(ButtonState old_state) {}
  virtual void NotifyClick(const Event& event);
  void OnEnabledChanged() override;

 private:
  PressedCallback callback_;
  ButtonState state_ = kStateNormal;
};

class LabelButton : public Button {
 public:
  explicit LabelButton(PressedCallback callback = {}, std::u16string text = {});
  const char* GetClassName() const override { return "LabelButton"; }

  void SetText(std::u16string text);
  const std::u16string& GetText() const { return label_.text; }
  void SetFont(const Font& font);
  const Font& font() const { return label_.font; }
  void SetEnabledTextColor(Color color);
  Color GetTextColor() const { return label_.color; }

 protected:
  Size CalculatePreferredSize() const override { return label_.GetPreferredSize(GetInsets()); }
  void OnPaintContents(Canvas* canvas) override { label_.Paint(canvas, GetContentsBounds()); }

 private:
  StyledText label_;
};

class Label : public View {
 public:
  explicit Label(std::u16string text = {});
  const char* GetClassName() const override { return "Label"; }
  void SetText(std::u16string text);
  const std::u16string& GetText() const { return label_.text; }
  void SetEnabledColor(Color color);
  Color GetEnabledColor() const { return label_.color; }
  void SetFont(const Font& font);

 protected:
  Size CalculatePreferredSize() const override { return label_.GetPreferredSize(GetInsets()); }
  void OnPaintContents(Canvas* canvas) override { label_.Paint(canvas, GetContentsBounds()); }

 private:
  StyledText label_;
};

// An image as views show it: its size in units and a shared handle on whatever holds its pixels
// (the image's owner decides what that is). An image of no size is empty.
struct ImageModel {
  Size size;
  std::shared_ptr<const void> pixels;
  bool IsEmpty() const { return size.width <= 0 || size.height <= 0; }
};

// A view that shows one image at its origin; its preferred size is the image's.
class ImageView : public View {
 public:
  ImageView() = default;
  const char* GetClassName() const override { return "ImageView"; }
  // An empty model clears the image.
  void SetImage(ImageModel image);
  const ImageModel& GetImage() const { return image_; }

 protected:
  Size CalculatePreferredSize() const override { return image_.IsEmpty() ? Size() : image_.size; }
  void OnPaintContents(Canvas* canvas) override;

 private:
  ImageModel image_;
};

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_CONTROLS_H_
