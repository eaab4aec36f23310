/*
 * Draws a window frame's own minimize, maximize, restore and close buttons and carries out their
 * clicks on the frame's widget. CaptionButtonContainer creates the four buttons, sets which are
 * visible and enabled from the window's state and the touch mode, and answers hit tests. A
 * CaptionButton reaches the window's overlay colours through its container, fills its background
 * and hands a square in device pixels to a glyph painter chosen by the desktop release.
 * OnContainerAttached has to run once the container is in a widget, as it starts the observation
 * and brings the buttons up to date.
 */
#include "runtime/win/caption_buttons.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "engine/views/layout.h"
#include "engine/views/touch_interface.h"
#include "platform/window/system_metrics.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/win/windows_non_client_frame.h"

namespace runtime {
namespace {

// Luminance weights (of 1000) and the threshold above which a colour counts as light.
constexpr int32_t kRedWeight = 299;
constexpr int32_t kGreenWeight = 587;
constexpr int32_t kBlueWeight = 114;
// The three weights add up to 1000, so the weighted sum is a brightness of 0 to 255 times 1000,
// and the threshold is scaled alike.
constexpr int32_t kLightThreshold = 128 * 1000;
// The close glyph's stroke is wider than the others': by one factor in white, another in colour.
constexpr float kCloseStrokeFactorWhite = 1.0f;
constexpr float kCloseStrokeFactorColor = 1.2f;
// Outlines sit inside the glyph square by this fraction of the stroke width.
constexpr double kStrokeInsetFraction = 0.5;
// The corner radius of the rounded restore glyph's back rectangle, in image-scale units.
constexpr double kRestoreBackArcFactor = 1.5;
constexpr views::Color kOpaqueWhite = 0xFFFFFFFF;

// A stroke is centred on its outline, so half of it would fall outside the square. With a stroke
// of 2, a square of side 20 becomes one of side 18 moved in by 1. A square thinner than the stroke
// ends at size 0, not below.
views::RectF InsetByStroke(const views::RectF& r, const views::PaintFlags& flags) {
  const double inset = flags.stroke_width * kStrokeInsetFraction;
  return {r.x + inset, r.y + inset, std::max(0.0, r.width - 2 * inset), std::max(0.0, r.height - 2 * inset)};
}

// The canvas's image scale times 2, rounded, within the int32 range.
double RestoreOffset(const views::Canvas& canvas) {
  // Rounding keeps the offset between the two rectangles at whole pixels: a scale of 1.25 gives
  // 2.5 and so 3, as std::round takes halves away from zero.
  const double d = std::round(static_cast<double>(canvas.image_scale()) * 2);
  return std::clamp(d, static_cast<double>(std::numeric_limits<int32_t>::min()),
                    static_cast<double>(std::numeric_limits<int32_t>::max()));
}

// Keeps the square's left and bottom edges and gives up d at the top and the right. That is the
// room the back rectangle needs when it is drawn d further up and right.
views::RectF RestoreFront(const views::RectF& r, double d) {
  return {r.x, r.y + d, std::max(0.0, r.width - d), std::max(0.0, r.height - d)};
}

// The clamp keeps the result between 0 and alpha whatever the animation reports. Half of an alpha
// of 51 is 25.5 and rounds to 26.
uint8_t ScaleAlpha(double value, uint8_t alpha) {
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * alpha));
}

views::Color BlendTowards(views::Color from, views::Color to, double amount) {
  amount = std::clamp(amount, 0.0, 1.0);
  views::Color result = 0;
  // Blends blue, green, red and alpha in turn. Halfway from 0xFF000000 to white gives 127.5 in
  // each colour channel, rounded to 128, so the result is 0xFF808080.
  for (int shift = 0; shift <= 24; shift += 8) {
    const double a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
    result |= static_cast<views::Color>(std::lround(a + (b - a) * amount)) << shift;
  }
  return result;
}

}  // namespace

// Maximize and restore share place 1 because UpdateCaptionButtons shows at most one of them.
int32_t CaptionButtonPosition(int32_t kind) {
  switch (kind) {
    case kCaptionButtonMinimize:
      return 0;
    case kCaptionButtonMaximize:
    case kCaptionButtonRestore:
      return 1;
    case kCaptionButtonClose:
      return 2;
    default:
      return -1;
  }
}

// Right to left the order is mirrored, so close moves from 2 to 0. The -1 of an unknown kind is
// returned before that, as mirroring would turn it into 3.
int32_t CaptionButtonVisualPosition(int32_t kind) {
  const int32_t position = CaptionButtonPosition(kind);
  if (position < 0) return position;
  return views::IsRightToLeftUi() ? 2 - position : position;
}

// Alpha plays no part. The comparison is strict: 0xFF808080 gives 128,000 and gets white,
// 0xFF818181 gives 129,000 and gets black. The sum is at most 255,000, well within an int32_t.
views::Color CaptionContrastColor(views::Color background) {
  const int32_t luminance = kRedWeight * static_cast<int32_t>((background >> 16) & 0xFF) +
                            kGreenWeight * static_cast<int32_t>((background >> 8) & 0xFF) +
                            kBlueWeight * static_cast<int32_t>(background & 0xFF);
  return luminance > kLightThreshold ? 0xFF000000 : kOpaqueWhite;
}

void CaptionGlyphPainter::PaintMinimize(views::Canvas* canvas, const views::RectF& r,
                                        const views::PaintFlags& flags) const {
  const double y = r.y + r.height / 2;
  canvas->DrawLine({r.x, y}, {r.x + r.width, y}, flags);
}

void CaptionGlyphPainter::PaintMaximize(views::Canvas* canvas, const views::RectF& r,
                                        const views::PaintFlags& flags) const {
  canvas->DrawRect(InsetByStroke(r, flags), flags);
}

void CaptionGlyphPainter::PaintRestore(views::Canvas* canvas, const views::RectF& r,
                                       const views::PaintFlags& flags) const {
  // For a square of side 10 at 0,0 with d 2 and a stroke of 1, the front starts at 0.5, 2.5 and
  // the back at 2.5, 0.5, both with side 7, so the pair stays inside the square.
  const double d = RestoreOffset(*canvas);
  const views::RectF front = InsetByStroke(RestoreFront(r, d), flags);
  canvas->DrawRect(front, flags);
  canvas->Save();
  // The front is clipped out before the back is drawn, or the back's lines would show through the
  // front's empty middle. Save and Restore keep the clip from reaching later drawing.
  canvas->ClipOutRect(front);
  canvas->DrawRect({front.x + d, front.y - d, front.width, front.height}, flags);
  canvas->Restore();
}

void CaptionGlyphPainter::PaintClose(views::Canvas* canvas, const views::RectF& r,
                                     const views::PaintFlags& flags) const {
  views::PaintFlags diagonal = flags;
  // Diagonals look stepped without smoothing. The caller's flags have it off for the straight
  // glyphs, so it is turned on in a copy.
  diagonal.anti_alias = true;
  // One path of two strokes: top-left to bottom-right, then top-right to bottom-left.
  canvas->DrawPath({{r.x, r.y}, {r.x + r.width, r.y + r.height}, {r.x + r.width, r.y}, {r.x, r.y + r.height}},
                   diagonal);
}

void RoundedCaptionGlyphPainter::PaintMaximize(views::Canvas* canvas, const views::RectF& r,
                                               const views::PaintFlags& flags) const {
  views::PaintFlags rounded = flags;
  rounded.anti_alias = true;
  // The corner radius is the image scale itself, so the corners grow with the glyph.
  canvas->DrawRoundRect(InsetByStroke(r, flags), canvas->image_scale(), rounded);
}

void RoundedCaptionGlyphPainter::PaintRestore(views::Canvas* canvas, const views::RectF& r,
                                              const views::PaintFlags& flags) const {
  views::PaintFlags rounded = flags;
  rounded.anti_alias = true;
  const double d = RestoreOffset(*canvas);
  const views::RectF front = InsetByStroke(RestoreFront(r, d), flags);
  canvas->DrawRoundRect(front, canvas->image_scale(), rounded);
  // Of the back rectangle only the top edge, the top-right corner and the right edge show.
  const views::RectF back{front.x + d, front.y - d, front.width, front.height};
  // The radius is held to the back rectangle's size, so the corner cannot start left of the top
  // edge or end below the right one.
  const double arc = std::min({canvas->image_scale() * kRestoreBackArcFactor, back.width, back.height});
  const double right = back.x + back.width, bottom = back.y + back.height;
  // The corner is drawn as two chords of a quarter circle. bend is the distance of the circle's
  // 45-degree point from the top and right edges, about 0.293 of the radius: for an arc of 3 it is
  // about 0.88.
  const double bend = arc * (1 - std::sqrt(0.5));
  // This open path runs above and to the right of the front rectangle, so it needs no clip, unlike
  // the square-cornered glyph.
  canvas->DrawPath({{back.x, back.y},
                    {right - arc, back.y},
                    {right - bend, back.y + bend},
                    {right, back.y + arc},
                    {right, bottom}},
                   rounded);
}

// Releases from the given ordinal on get the rounded glyphs. The choice is made in each button's
// constructor and kept for its life.
std::unique_ptr<CaptionGlyphPainter> CreateCaptionGlyphPainter() {
  if (platform::GetDesktopReleaseOrdinal() >= platform::kRoundedGlyphReleaseOrdinal)
    return std::make_unique<RoundedCaptionGlyphPainter>();
  return std::make_unique<CaptionGlyphPainter>();
}

// The container is not owned: it is the parent that owns this button as a child. The kind is fixed
// here and decides the button's place, colours and glyph.
CaptionButton::CaptionButton(PressedCallback callback, CaptionButtonContainer* container, int32_t kind,
                             std::u16string accessible_name)
    : views::Button(std::move(callback)), container_(container), painter_(CreateCaptionGlyphPainter()), kind_(kind) {
  // The buttons never take the keyboard focus; the desktop's own are reached by the system menu.
  SetFocusBehavior(FocusBehavior::kNever);
  SetAccessibleName(std::move(accessible_name));
}

CaptionButton::~CaptionButton() {
  painter_.reset();
  container_ = nullptr;
}

// A link of this chain can be null; painting then falls back to a transparent background and a
// black glyph.
NativeWindow* CaptionButton::native_window() const {
  return container_ && container_->frame_view() ? container_->frame_view()->native_window() : nullptr;
}

views::Size CaptionButton::PreferredButtonSize() const {
  const int32_t visual = CaptionButtonVisualPosition(kind_);
  if (visual < 0) base::ReportNotReached();
  // Buttons after the first visual place ask for one pixel more, which PaintButtonBackground
  // leaves unpainted. With a width_ of 45 the first asks for 45 and the others for 46. ClampAdd
  // keeps a huge width from overflowing.
  const int32_t extra = visual > 0 ? 1 : 0;
  return {std::max(0, views::ClampAdd(width_, extra)), std::max(0, height_)};
}

// A side below 1 leaves that side as it is; SetButtonsHeight passes a width of 0 to change the
// height alone.
void CaptionButton::SetButtonSize(const views::Size& size) {
  if (size.width >= 1) width_ = size.width;
  if (size.height >= 1) height_ = size.height;
  PreferredSizeChanged();
}

void CaptionButton::PaintButtonBackground(views::Canvas* canvas) {
  NativeWindow* window = native_window();
  const views::Color base = window ? window->overlay_button_color() : 0;
  views::Rect rect = GetLocalBounds();
  if (CaptionButtonVisualPosition(kind_) != 0) rect = rect.Inset({0, 1, 0, 0});
  if (views::ColorAlpha(base) != 0) canvas->FillRect(rect, base);

  views::Color hover_color;
  uint8_t hover_alpha, pressed_alpha;
  if (kind_ == kCaptionButtonClose) {
    hover_color = kCloseButtonHoverColor;
    hover_alpha = kCloseHoverAlpha;
    pressed_alpha = kClosePressedAlpha;
  } else {
    // The tint contrasts with the button's colour, and its alphas depend on whether that colour is
    // fully transparent. A base of 0 has luminance 0, so its tint is white.
    hover_color = CaptionContrastColor(base);
    const bool transparent = views::ColorAlpha(base) == 0;
    hover_alpha = transparent ? kTransparentHoverAlpha : kOpaqueHoverAlpha;
    pressed_alpha = transparent ? kTransparentPressedAlpha : kOpaquePressedAlpha;
  }
  // A press takes its full alpha at once, while hover follows the animation: at progress 0 the
  // tint has alpha 0 and the fill below changes nothing.
  const uint8_t alpha =
      GetState() == kStatePressed ? pressed_alpha : ScaleAlpha(GetHoverAnimationValue(), hover_alpha);
  canvas->FillRect(rect, views::ColorWithAlpha(hover_color, alpha));
}

void CaptionButton::PaintCaptionGlyph(views::Canvas* canvas) {
  NativeWindow* window = native_window();
  views::Color color = window ? window->overlay_symbol_color() : 0xFF000000;
  if (kind_ == kCaptionButtonClose) {
    // The close glyph turns white along with its hover background. While the animation runs the
    // colour is a blend; once it stops, the button's state decides, so a button no longer hovered
    // is back at the symbol colour.
    if (IsHoverAnimationRunning())
      color = BlendTowards(color, kOpaqueWhite, GetHoverAnimationValue());
    else if (GetState() == kStateHovered || GetState() == kStatePressed)
      color = kOpaqueWhite;
  }

  canvas->Save();
  // From here drawing is in device pixels, so width and height are multiplied by k, and rounding
  // puts the square on whole pixels. With k 1.5 a button 46 wide measures 69, and a square of side
  // 15 starts at 27.
  const float k = canvas->UndoDeviceScaleFactor();
  const double side = std::round(kCaptionGlyphSize * k);
  const double bounds_width = width() * static_cast<double>(k), bounds_height = height() * static_cast<double>(k);
  const views::RectF r{std::round((bounds_width - side) / 2), std::round((bounds_height - side) / 2), side, side};

  views::PaintFlags flags;
  flags.style = views::PaintFlags::Style::kStroke;
  flags.color = color;
  flags.anti_alias = false;
  // Anti-aliasing is off, so the stroke is a whole number of pixels: k 1.25 gives 1, k 1.5 gives
  // 2.
  flags.stroke_width = static_cast<float>(std::round(k));
  switch (kind_) {
    case kCaptionButtonMinimize:
      painter_->PaintMinimize(canvas, r, flags);
      break;
    case kCaptionButtonMaximize:
      painter_->PaintMaximize(canvas, r, flags);
      break;
    case kCaptionButtonRestore:
      painter_->PaintRestore(canvas, r, flags);
      break;
    case kCaptionButtonClose:
      // The comparison is exact, so a colour still on its way to white counts as coloured: a
      // stroke of 2 is 2.4 wide until the glyph is fully white, then 2.
      flags.stroke_width *= color == kOpaqueWhite ? kCloseStrokeFactorWhite : kCloseStrokeFactorColor;
      painter_->PaintClose(canvas, r, flags);
      break;
    default:
      base::ReportNotReached();
      break;
  }
  canvas->Restore();
}

// Children are laid out in the order they are added, so the order of these calls has to agree with
// CaptionButtonPosition.
CaptionButtonContainer::CaptionButtonContainer(WindowsNonClientFrame* frame_view) : frame_view_(frame_view) {
  minimize_button_ = AddButton(kCaptionButtonMinimize, u"Minimize", base::BindRepeating([](views::Widget* widget) {
                                 widget->Minimize();
                               }));
  maximize_button_ = AddButton(kCaptionButtonMaximize, u"Maximize", base::BindRepeating([](views::Widget* widget) {
                                 widget->Maximize();
                               }));
  restore_button_ = AddButton(kCaptionButtonRestore, u"Restore", base::BindRepeating([](views::Widget* widget) {
                                widget->Restore();
                              }));
  close_button_ = AddButton(kCaptionButtonClose, u"Close", base::BindRepeating([](views::Widget* widget) {
                              widget->Close(views::Widget::kClosedCloseButtonClicked);
                            }));
  // Subscribed after the four buttons exist, because UpdateCaptionButtons uses them. The callback
  // holds a bare pointer to this container, so the destructor has to unsubscribe.
  touch_subscription_ = views::TouchInterfaceController::Get().Subscribe(
      base::BindRepeating([](CaptionButtonContainer* self) { self->UpdateCaptionButtons(); }, this));
  auto* layout = SetLayoutManager(std::make_unique<views::BoxLayout>(views::BoxLayout::Orientation::kHorizontal));
  // Spare width stays in front of the buttons, which keep their preferred width (flex 0) and are
  // stretched to the container's height.
  layout->set_main_axis_alignment(views::BoxLayout::MainAxisAlignment::kEnd);
  layout->set_cross_axis_alignment(views::BoxLayout::CrossAxisAlignment::kStretch);
  layout->SetDefaultFlex(0);
}

CaptionButtonContainer::~CaptionButtonContainer() {
  views::TouchInterfaceController::Get().Unsubscribe(touch_subscription_);
  // A widget that outlives the container would otherwise keep a pointer to a destroyed observer.
  StopObserving();
}

// The widget is looked up now and not at the click, so frame_view_ must already have its widget
// when the container is built; without one the button's clicks do nothing.
CaptionButton* CaptionButtonContainer::AddButton(int32_t kind, std::u16string name,
                                                 base::RepeatingCallback<void(views::Widget*)> action) {
  // The buttons act on the frame's widget while it lives.
  base::WeakReference<views::Widget> widget =
      frame_view_ && frame_view_->frame_widget() ? frame_view_->frame_widget()->GetWeakReference()
                                                 : base::WeakReference<views::Widget>();
  auto callback = base::BindRepeating(
      [](base::WeakReference<views::Widget> widget, base::RepeatingCallback<void(views::Widget*)> action,
         const views::Event&) {
        // A click that comes when the widget is gone or closed is dropped.
        if (widget && !widget->IsClosed()) action.Run(widget.get());
      },
      widget, std::move(action));
  return AddChildView(std::make_unique<CaptionButton>(std::move(callback), this, kind, std::move(name)));
}

void CaptionButtonContainer::OnContainerAttached() {
  views::Widget* widget = GetWidget();
  // Running again for the same widget adds no second observer; after a move to another widget the
  // old one is let go first.
  if (widget && widget != observed_widget_.get()) {
    StopObserving();
    widget->AddObserver(this);
    observed_widget_ = widget->GetWeakReference();
  }
  UpdateCaptionButtons();
  if (frame_view_ && frame_view_->OverlayCondition()) UpdateContainerBackground();
}

void CaptionButtonContainer::StopObserving() {
  if (views::Widget* widget = observed_widget_.get()) widget->RemoveObserver(this);
  observed_widget_.reset();
}

// Lets go while the widget still exists and can take the observer off its list.
void CaptionButtonContainer::OnWidgetDestroying(views::Widget*) { StopObserving(); }

// Runs on attachment and when the touch interface reports a change. Without a window it returns
// early and the buttons keep their last state.
void CaptionButtonContainer::UpdateCaptionButtons() {
  NativeWindow* window = frame_view_ ? frame_view_->native_window() : nullptr;
  views::Widget* widget = frame_view_ ? frame_view_->frame_widget() : nullptr;
  if (!window) return;
  const bool minimizable = window->IsMinimizeAllowed();
  minimize_button_->SetEnabled(minimizable);
  minimize_button_->SetVisible(minimizable);

  const bool maximized = widget && !widget->IsClosed() && widget->IsMaximized();
  const bool maximizable = window->IsMaximizeAllowed();
  // A window that may not be maximized shows neither of the two, even if it is maximized at the
  // moment.
  restore_button_->SetVisible(maximized && maximizable);
  maximize_button_->SetVisible(!maximized && maximizable);

  const bool touch = views::TouchInterfaceController::Get().touch_mode();
  // In touch mode a maximized window cannot be restored from here, while one that is not maximized
  // keeps its maximize button enabled.
  restore_button_->SetEnabled(!touch);
  maximize_button_->SetEnabled(!(maximized && touch));

  // Close stays visible when it is not allowed and is just disabled, unlike minimize, which is
  // hidden as well.
  close_button_->SetEnabled(window->IsCloseAllowed());
  InvalidateLayout();
}

void CaptionButtonContainer::UpdateContainerBackground() {
  NativeWindow* window = frame_view_ ? frame_view_->native_window() : nullptr;
  const views::Color color = window ? window->overlay_button_color() : 0;
  SetBackground(views::CreateSolidBackground(color));
  SetPaintToLayer();
  // A layer declared opaque lets the compositor skip what lies below it, so a translucent colour
  // must not claim that; an alpha of 254 already counts as translucent.
  SetFillsBoundsOpaquely(views::ColorAlpha(color) == 255);
}

// The point is in the container's coordinates, like the buttons' bounds. Hidden buttons are
// skipped, as their bounds may be out of date, and maximize and restore answer with the same code.
// A disabled button still gives its own code; what hits no button counts as caption.
int32_t CaptionButtonContainer::CaptionButtonHitTest(const views::Point& point) const {
  const std::pair<const CaptionButton*, int32_t> buttons[] = {{minimize_button_, views::kHitMinButton},
                                                              {maximize_button_, views::kHitMaxButton},
                                                              {restore_button_, views::kHitMaxButton},
                                                              {close_button_, views::kHitClose}};
  for (const auto& [button, code] : buttons)
    if (button->GetVisible() && button->bounds().Contains(point)) return code;
  return views::kHitCaption;
}

void CaptionButtonContainer::SetButtonsHeight(int32_t height) {
  for (CaptionButton* button : {minimize_button_, maximize_button_, restore_button_, close_button_})
    button->SetButtonSize({0, height});
}

void CaptionButtonContainer::ResetCaptionButtons() {
  // Clears a leftover hover or press. A disabled button is passed over, since setting it to normal
  // would undo the disabled state that UpdateCaptionButtons gave it.
  for (CaptionButton* button : {minimize_button_, maximize_button_, restore_button_, close_button_})
    if (button->GetState() != views::Button::kStateDisabled) button->SetState(views::Button::kStateNormal);
  InvalidateLayout();
}

}  // namespace runtime
