/*
 * Measures text, strips mnemonic markers and keeps the state of the controls. A left press enters
 * kStatePressed, dragging out of the bounds and back drops and restores it, and a release inside
 * while still pressed calls NotifyClick, which runs the callback. Keys and Activate go to
 * NotifyClick directly and leave the state alone. The text and image setters compare first, store
 * the new value, report a changed preferred size where it can change, and then schedule a paint.
 */
#include "engine/views/controls.h"

#include <cmath>

#include "engine/common/keyboard_layout.h"
#include "engine/views/text_shaper.h"

namespace views {

// Empty text skips shaping and comes out as 0 through the fallback. At size 12 the fallback
// advance is (12 + 1) / 2 = 6, so five code units measure 30; a surrogate pair counts twice there.
int32_t GetStringWidth(std::u16string_view text, const Font& font) {
  ShapedText shaped;
  if (!text.empty() && ShapeText(text, font.family, float(font.size), &shaped))
    return ClampToInt32(static_cast<int64_t>(std::ceil(shaped.width)));
  return ClampToInt32(static_cast<int64_t>(text.size()) * font.GetCharWidth());
}

// For example, "R&&D &x" gives "R&D x" with position 4 and span 1. Either output pointer may be
// null.
std::u16string RemoveMnemonicMarkers(std::u16string_view text, int32_t* position, int32_t* span) {
  std::u16string out;
  int32_t pos = -1, length = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 >= text.size()) break;  // a marker at the end marks nothing
    if (text[i + 1] == u'&') {
      out.push_back(u'&');
      ++i;
      continue;
    }
    // The marked character is appended on the next turn of the loop, so the size of `out` is
    // already its index. Later markers are still removed but don't move the position.
    if (pos < 0) {
      pos = static_cast<int32_t>(out.size());
      bool surrogate_pair = (text[i + 1] & 0xFC00) == 0xD800 && i + 2 < text.size() && (text[i + 2] & 0xFC00) == 0xDC00;
      length = surrogate_pair ? 2 : 1;
    }
  }
  if (position) *position = pos;
  if (span) *span = length;
  return out;
}

Button::Button(PressedCallback callback) : callback_(std::move(callback)) { SetFocusBehavior(FocusBehavior::kAlways); }

Button::~Button() = default;

void Button::SetState(ButtonState state) {
  if (state == state_) return;
  // While disabled, a button refuses every other state, so late mouse events can't make it look
  // live.
  if (!GetEnabled() && state != kStateDisabled) return;
  ButtonState old = state_;
  state_ = state;
  StateChanged(old);
  SchedulePaint();
}

void Button::Activate(const Event* event) {
  if (!GetEnabled()) return;
  if (event) {
    NotifyClick(*event);
  } else {
    Event synthetic(kEventUnknown, kEventFlagIsSynthesized);
    NotifyClick(synthetic);
  }
}

void Button::NotifyClick(const Event& event) {
  if (callback_) callback_.Run(event);
}

// Tests the button that changed, not those held, so a right press while the left button is down is
// not taken.
bool Button::OnMousePressed(const MouseEvent& event) {
  if (!GetEnabled() || !(event.changed_button_flags() & kEventFlagLeftMouseButton)) return false;
  SetState(kStatePressed);
  return true;
}

bool Button::OnMouseDragged(const MouseEvent& event) {
  if (!GetEnabled()) return false;
  SetState(HitTestPoint(event.location_point()) ? kStatePressed : kStateNormal);
  return true;
}

void Button::OnMouseReleased(const MouseEvent& event) {
  if (!GetEnabled()) return;
  bool inside = HitTestPoint(event.location_point());
  // Read before SetState overwrites it. The click comes last, so the callback finds the button
  // already hovered.
  bool was_pressed = state_ == kStatePressed;
  SetState(inside ? kStateHovered : kStateNormal);
  if (inside && was_pressed) NotifyClick(event);
}

void Button::OnMouseCaptureLost() {
  if (GetEnabled()) SetState(kStateNormal);
}

void Button::OnMouseEntered(const MouseEvent& event) {
  // A pressed button keeps its state when the pointer enters or leaves; dragging, release or
  // capture loss decides what follows.
  if (GetEnabled() && state_ != kStatePressed) SetState(kStateHovered);
}

void Button::OnMouseExited(const MouseEvent& event) {
  if (GetEnabled() && state_ != kStatePressed) SetState(kStateNormal);
}

bool Button::OnKeyPressed(const KeyEvent& event) {
  if (!GetEnabled()) return false;
  if (event.key_code() != engine::kVkeySpace && event.key_code() != engine::kVkeyReturn) return false;
  NotifyClick(event);
  return true;
}

// Enabling gives kStateNormal even with the pointer over the button; hover waits for a later mouse
// event.
void Button::OnEnabledChanged() {
  ButtonState old = state_;
  state_ = GetEnabled() ? kStateNormal : kStateDisabled;
  if (old != state_) StateChanged(old);
}

LabelButton::LabelButton(PressedCallback callback, std::u16string text) : Button(std::move(callback)) {
  label_.text = std::move(text);
  SetBorder(CreateEmptyBorder({2, 6, 2, 6}));
}

namespace {

// Changes one property of a shown text, then what depends on it.
template <typename T>
void UpdateText(View* view, T* field, T value, bool size_changes) {
  if (*field == value) return;
  *field = std::move(value);
  // The field must be stored by now, since the preferred size is computed from it. Colour changes
  // pass false because they don't affect the size.
  if (size_changes) view->PreferredSizeChanged();
  view->SchedulePaint();
}

}  // namespace

void LabelButton::SetText(std::u16string text) { UpdateText(this, &label_.text, std::move(text), true); }
void LabelButton::SetFont(const Font& font) { UpdateText(this, &label_.font, font, true); }
void LabelButton::SetEnabledTextColor(Color color) { UpdateText(this, &label_.color, color, false); }

Label::Label(std::u16string text) { label_.text = std::move(text); }

void Label::SetText(std::u16string text) { UpdateText(this, &label_.text, std::move(text), true); }
void Label::SetFont(const Font& font) { UpdateText(this, &label_.font, font, true); }
void Label::SetEnabledColor(Color color) { UpdateText(this, &label_.color, color, false); }

void ImageView::SetImage(ImageModel image) {
  // Any model without area, such as 0 x 10, becomes the default one, which also lets go of its
  // pixel handle.
  if (image.IsEmpty()) image = ImageModel();
  // Compared before the move replaces the old image; new pixels of the same size only need a
  // repaint.
  const bool size_changed = image.size != image_.size;
  image_ = std::move(image);
  if (size_changed) PreferredSizeChanged();
  SchedulePaint();
}

void ImageView::OnPaintContents(Canvas* canvas) {
  // The recording canvas keeps the image's place: a rectangle the image's size at the origin.
  if (image_.IsEmpty()) return;
  PaintFlags flags;
  canvas->DrawRect(RectF{0, 0, static_cast<double>(image_.size.width), static_cast<double>(image_.size.height)}, flags);
}

}  // namespace views
