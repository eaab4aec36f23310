/*
 * Implements the part of a window that does not depend on the platform: its options, size limits,
 * child views, hit testing and observer events. The constructor stores the options that shape the
 * window and lists it; InitFromOptions later applies the rest through the setters and shows the
 * window last. Size limits are held in window or content form, and the other form is derived on
 * request. The widget delegate forwards the toolkit's questions to the live window and gives
 * fallback answers once the window has detached. Closing is announced to observers once, whichever
 * path leads there.
 */
#include "runtime/browser/window/native_window.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include <cmath>

#include "base/strings/utf.h"
#include "platform/icon/icon.h"
#include "runtime/common/color_string.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/startup/app_identity.h"

namespace runtime {
namespace {

// Raised by each construction and not lowered by destruction, so it counts windows ever made, not
// those still alive.
std::atomic<uint32_t> g_constructed_windows{0};

// Clamps to the int32 range instead of wrapping: 2147483650 becomes 2147483647.
int32_t Saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// (origin + length) - origin in saturating arithmetic: a far edge past the largest int32 shortens
// the extent. Never negative.
int32_t ExtentFrom(int32_t origin, int32_t length) {
  // The sum is formed in 64 bits so that it cannot overflow before it is clamped. Origin
  // 2147483000 with length 1000 has its far edge cut to 2147483647, which leaves an extent of 647;
  // a negative length gives 0.
  int32_t far_edge = Saturate(int64_t{origin} + length);
  return std::max(0, Saturate(int64_t{far_edge} - origin));
}

// Stands for an unlimited dimension, so that a maximum can restrict width alone or height alone.
constexpr int32_t kNoMaximum = std::numeric_limits<int32_t>::max();
// The smallest content maximum of a transparent window, in device pixels.
constexpr WindowSize kTransparentMinimumMaximum{64, 64};

WindowSize SizeOf(const WindowRect& rect) { return {rect.width, rect.height}; }

}  // namespace

WindowSize PhysicalToWindowSize(const WindowSize& physical, double scale) {
  // Written as a negated comparison so that NaN is caught along with zero and negative scales; the
  // size then comes back unconverted.
  if (!(scale > 0) || !std::isfinite(scale)) return physical;
  auto convert = [scale](int32_t value) {
    // Rounds up, so a converted size never covers fewer device pixels than asked: 64 at scale 1.5
    // is 42.67 and becomes 43.
    return Saturate(static_cast<int64_t>(std::ceil(static_cast<double>(value) / scale)));
  };
  return {convert(physical.width), convert(physical.height)};
}

// Writes the result for the one recognised style only. For another string or a value that is not a
// string it answers false and leaves the caller's variable as it was.
bool ParseTitleBarStyle(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t* out) {
  std::string style;
  if (!ScriptConverter<std::string>::FromScript(isolate, value, &style)) return false;
  if (style != kTitleBarStyleHidden) return false;
  *out = 1;
  return true;
}

uint32_t NativeWindow::constructed_count() { return g_constructed_windows.load(); }

NativeWindow::NativeWindow(const ScriptDictionary& options, NativeWindow* parent) {
  // Held weakly, so the child does not keep its parent alive and sees null once the parent has
  // gone.
  if (parent) parent_ = parent->weak_factory_.GetWeakReference();
  g_constructed_windows.fetch_add(1);

  ScriptDictionaryGet(options, kWindowOptionFrame, &has_frame_);
  ScriptDictionaryGet(options, kWindowOptionTransparent, &transparent_);
  ScriptDictionaryGet(options, kWindowOptionLargerThanScreen, &larger_than_screen_);
  v8::Local<v8::Value> style;
  if (ScriptDictionaryGet(options, kWindowOptionTitleBarStyle, &style))
    ParseTitleBarStyle(options.isolate(), style, &title_bar_style_);
  ScriptDictionaryGet(options, kWindowOptionMaterial, &background_material_);
  v8::Local<v8::Value> overlay;
  if (ScriptDictionaryGet(options, kWindowOptionTitleBarOverlay, &overlay)) {
    // The option has two forms: a boolean switches the overlay on or off, while an object switches
    // it on and may also give its height. A value of another type changes nothing.
    if (overlay->IsBoolean()) {
      title_bar_overlay_ = overlay.As<v8::Boolean>()->Value();
    } else if (overlay->IsObject()) {
      title_bar_overlay_ = true;
      ScriptDictionary overlay_options(options.isolate(), overlay.As<v8::Object>());
      ScriptDictionaryGet(overlay_options, kWindowOptionOverlayHeight, &title_bar_overlay_height_);
    }
  }
  // Only a window with a parent can be modal to it.
  if (parent) ScriptDictionaryGet(options, kWindowOptionModal, &modal_);

  // Listed only after the options above have been read; NotifyWindowClosed takes the window off
  // the list again.
  AddWindowToList(this);
}

NativeWindow::~NativeWindow() {
  // The platform window's parts are gone: the delegate answers for the toolkit from here on.
  widget_delegate_.detached_ = true;
  DestroyWidget();
  // Does nothing when the closing was already announced. Weak references are cut after it, so they
  // still resolve while observers hear of the closing.
  NotifyWindowClosed();
  weak_factory_.InvalidateWeakReferences();
}

views::Widget* NativeWindow::CreateWidget() {
  // An earlier widget is closed before the new one is made. The window owns the result, so the
  // returned pointer holds only until DestroyWidget or the next CreateWidget.
  DestroyWidget();
  widget_ = std::make_unique<views::Widget>();
  return widget_.get();
}

void NativeWindow::DestroyWidget() {
  if (!widget_) return;
  // A widget that the toolkit has already closed is not closed a second time, only released.
  if (!widget_->IsClosed()) widget_->CloseNow();
  widget_.reset();
}

views::View* NativeWindowWidgetDelegate::GetContentsView() {
  return live() ? live()->GetWidgetContentsView() : nullptr;
}

std::unique_ptr<views::NonClientFrameView> NativeWindowWidgetDelegate::CreateNonClientFrameView(
    views::Widget* widget) {
  // The window's own frame view wins; when it supplies none, or has detached, the toolkit's
  // default is used.
  if (live())
    if (auto frame = live()->CreateWidgetFrameView(widget)) return frame;
  return views::WidgetDelegate::CreateNonClientFrameView(widget);
}

std::unique_ptr<views::NonClientFrameView> NativeWindowWidgetDelegate::CreateNativeFrameView(views::Widget* widget) {
  if (live())
    if (auto frame = live()->CreateWidgetNativeFrameView(widget)) return frame;
  return views::WidgetDelegate::CreateNativeFrameView(widget);
}

views::View* NativeWindowWidgetDelegate::GetInitiallyFocusedView() {
  return live() ? live()->GetWidgetInitiallyFocusedView() : nullptr;
}

std::u16string NativeWindowWidgetDelegate::GetWindowTitle() const {
  return live() ? base::Utf8ToUtf16(live()->GetTitle()) : std::u16string();
}

// With no live window behind the delegate, these three answer true.
bool NativeWindowWidgetDelegate::CanResize() const { return live() ? live()->WidgetCanResize() : true; }
bool NativeWindowWidgetDelegate::CanMaximize() const { return live() ? live()->WidgetCanMaximize() : true; }
bool NativeWindowWidgetDelegate::CanMinimize() const { return live() ? live()->WidgetCanMinimize() : true; }

// The answer to the toolkit is false in every case: the request is turned into the window's own
// close sequence, where observers may still prevent it. A window already closed is not asked
// again.
bool NativeWindowWidgetDelegate::OnCloseRequested(int32_t) {
  if (live() && !live()->IsWindowClosed()) live()->NotifyWindowCloseButtonClicked();
  return false;
}

views::Size NativeWindowWidgetDelegate::GetMinimumSize() const {
  // A detached window reports an empty size here and in GetMaximumSize.
  if (!live()) return {};
  const WindowSize size = live()->GetContentMinimumSize();
  return {size.width, size.height};
}

views::Size NativeWindowWidgetDelegate::GetMaximumSize() const {
  if (!live()) return {};
  const WindowSize size = live()->GetContentMaximumSize();
  return {size.width, size.height};
}

base::WeakReference<ListedWindow> NativeWindow::GetWeakReference() {
  return weak_factory_.GetWeakReference();
}

// True for a transparent window or one with a named material; an empty material name and
// kNoMaterialName both count as none. InitFromOptions picks its default background colour by this.
bool NativeWindow::HasWindowStyleOverride() const {
  return transparent_ || (!background_material_.empty() && background_material_ != kNoMaterialName);
}

void NativeWindow::SetTitleBarOverlay(uint32_t button_color, uint32_t symbol_color, int32_t height) {
  overlay_button_color_ = button_color;
  overlay_symbol_color_ = symbol_color;
  title_bar_overlay_height_ = height;
}

void NativeWindow::SetParentWindow(NativeWindow* parent) {
  // A null parent clears the link.
  parent_ = parent ? parent->weak_factory_.GetWeakReference() : base::WeakReference<NativeWindow>();
}

// Applies the options in a fixed order: position, size limits, behaviour flags, full screen,
// material, colour, title and finally visibility. Later steps build on earlier ones, so take care
// when moving a block.
void NativeWindow::InitFromOptions(const ScriptDictionary& options) {
  int32_t x = 0, y = 0;
  // Both coordinates are needed. With only one of them given, the position is left alone and the
  // centre option is consulted instead.
  if (ScriptDictionaryGet(options, kWindowOptionX, &x) && ScriptDictionaryGet(options, kWindowOptionY, &y)) {
    SetNativeWindowPosition({x, y}, false);
    SetNativeWindowPosition({x, y}, false);
  } else {
    bool center = false;
    if (ScriptDictionaryGet(options, kWindowOptionCenter, &center) && center) Center();
  }

  bool use_content_size = false;
  ScriptDictionaryGet(options, kWindowOptionUseContentSize, &use_content_size);
  // Starts from the limits already in force, so a dimension the options leave out keeps its value.
  // The same form, content or window, must be written back below, because setting one form
  // discards the other.
  SizeConstraints constraints = use_content_size ? GetContentSizeConstraints() : GetSizeConstraints();
  WindowSize minimum = constraints.GetMinimumSize();
  ScriptDictionaryGet(options, kWindowOptionMinWidth, &minimum.width);
  ScriptDictionaryGet(options, kWindowOptionMinHeight, &minimum.height);
  // Negative minimums are raised to 0.
  constraints.minimum_size = WindowSize{std::max(0, minimum.width), std::max(0, minimum.height)};
  const WindowSize current_maximum = constraints.GetMaximumSize();
  // A current maximum of 0 means no limit and is widened to kNoMaximum. With no earlier maximum,
  // giving only a maximum width of 800 therefore yields 800 by 2147483647 and not a height of 0.
  WindowSize maximum{current_maximum.width > 0 ? current_maximum.width : kNoMaximum,
                     current_maximum.height > 0 ? current_maximum.height : kNoMaximum};
  bool maximum_given = false;
  auto read_maximum = [&](DictionaryKey key, int32_t* out) {
    int32_t value = 0;
    if (!ScriptDictionaryGet(options, key, &value)) return;
    // Set even for zero or a negative number, which counts as an explicit request for no limit in
    // that dimension.
    maximum_given = true;
    *out = value > 0 ? value : kNoMaximum;
  };
  read_maximum(kWindowOptionMaxWidth, &maximum.width);
  read_maximum(kWindowOptionMaxHeight, &maximum.height);
  // When neither maximum was given and the current one has a zero dimension, the constraints keep
  // the maximum they had, so an unlimited window does not gain a formal limit.
  if (maximum_given || (current_maximum.width != 0 && current_maximum.height != 0))
    constraints.maximum_size = WindowSize{std::max(0, maximum.width), std::max(0, maximum.height)};
  if (use_content_size)
    SetContentSizeConstraints(constraints);
  else
    SetSizeConstraints(constraints);

  bool flag = false;
  // The setters run only for options that are present, so an absent one leaves its WindowFlags
  // field without a value.
  if (ScriptDictionaryGet(options, kWindowOptionResizable, &flag)) SetWindowFlagA(flag);
  if (ScriptDictionaryGet(options, kWindowOptionMovable, &flag)) SetWindowFlagB(flag);
  if (ScriptDictionaryGet(options, kWindowOptionClosable, &flag)) SetWindowFlagF(flag);
  double value = 0;
  if (ScriptDictionaryGet(options, kWindowOptionOpacity, &value)) SetWindowValue(value);

  bool on_top = false;
  // Only true has an effect; false is treated like an absent option.
  if (ScriptDictionaryGet(options, kWindowOptionAlwaysOnTop, &on_top) && on_top)
    SetAlwaysOnTop(true, kAlwaysOnTopOptionLevel, 0);

  bool full_screen = false, full_screenable = true;
  ScriptDictionaryGet(options, kWindowOptionFullScreen, &full_screen);
  ScriptDictionaryGet(options, kWindowOptionFullScreenable, &full_screenable);
  // Permission is settled before full screen is entered, so the request below meets the final
  // setting.
  SetFullScreenable(full_screenable);
  if (full_screen) SetFullScreen(true);

  if (ScriptDictionaryGet(options, kWindowOptionSkipTaskbar, &flag)) SetWindowFlagC(flag);
  if (ScriptDictionaryGet(options, kWindowOptionHasShadow, &flag)) SetWindowFlagD(flag);
  // Unlike the two flags above, a false value is skipped here and is not recorded.
  if (ScriptDictionaryGet(options, kWindowOptionKiosk, &flag) && flag) SetWindowFlagE(true);

  std::string material;
  if (ScriptDictionaryGet(options, kWindowOptionMaterial, &material)) SetBackgroundMaterial(material);

  // A colour that does not parse counts as absent.
  uint32_t color = HasWindowStyleOverride() ? 0x00000000 : 0xFFFFFFFF;
  std::string color_text;
  if (ScriptDictionaryGet(options, kWindowOptionBackgroundColor, &color_text)) {
    uint32_t parsed = 0;
    // Parsed into a separate variable so that failed text leaves the default standing: 0x00000000
    // with a style override, 0xFFFFFFFF without one.
    if (TryParseColorString(color_text, &parsed)) color = parsed;
  }
  SetBackgroundColor(color);

  std::string title;
  // The application's name is the starting title, and the option is read over it.
  GetAppName(&title);
  ScriptDictionaryGet(options, kWindowOptionTitle, &title);
  SetTitle(title);

  // Windows are shown unless the option says otherwise. Showing comes last, after limits, colour
  // and title have been applied.
  bool show = true;
  ScriptDictionaryGet(options, kWindowOptionShow, &show);
  if (show) Show();
}

template <typename T>
void NativeWindow::ApplyWindowSetting(std::optional<T> WindowFlags::*field, T value, void (NativeWindow::*apply)(T)) {
  // The choice is recorded before it is applied, so code run by the apply function already sees
  // the new value. OnWindowFlagsChanged follows once both are done. If the function is virtual,
  // the call through the member pointer reaches the override.
  window_flags_.*field = value;
  (this->*apply)(value);
  OnWindowFlagsChanged();
}

// This setter and those below each tie one WindowFlags field to the function that carries it out.
// The old value is not compared, so setting the same value again applies it again.
void NativeWindow::SetWindowFlagA(bool on) { ApplyWindowSetting(&WindowFlags::resizable, on, &NativeWindow::SetResizable); }
void NativeWindow::SetWindowFlagB(bool on) { ApplyWindowSetting(&WindowFlags::movable, on, &NativeWindow::SetMoveAllowed); }
void NativeWindow::SetWindowFlagC(bool on) {
  ApplyWindowSetting(&WindowFlags::skip_taskbar, on, &NativeWindow::SetTaskbarButtonHidden);
}
void NativeWindow::SetWindowFlagD(bool on) { ApplyWindowSetting(&WindowFlags::shadow, on, &NativeWindow::SetHasShadow); }
void NativeWindow::SetWindowFlagE(bool on) { ApplyWindowSetting(&WindowFlags::kiosk, on, &NativeWindow::SetFlagB); }
void NativeWindow::SetWindowFlagF(bool on) { ApplyWindowSetting(&WindowFlags::closable, on, &NativeWindow::SetCloseAllowed); }
void NativeWindow::SetWindowValue(double value) {
  ApplyWindowSetting(&WindowFlags::opacity, value, &NativeWindow::SetOpacity);
}

void NativeWindow::SetSizeConstraints(const SizeConstraints& constraints) {
  // At most one of the two forms is held. Clearing the other makes its getter derive from this
  // one, so the two cannot disagree; the change hook runs after both fields are settled.
  window_size_constraints_ = constraints;
  content_size_constraints_.reset();
  OnSizeConstraintsChanged();
}

void NativeWindow::SetContentSizeConstraints(const SizeConstraints& constraints) {
  // Mirror of SetSizeConstraints: here the content form becomes the stored one and the window form
  // is derived.
  content_size_constraints_ = constraints;
  window_size_constraints_.reset();
  OnSizeConstraintsChanged();
}

SizeConstraints NativeWindow::DeriveConstraints(const SizeConstraints& from, bool to_window) const {
  SizeConstraints result;
  // Only the size of the converted rectangle is used, so its origin can be zero. With a frame that
  // adds 16 by 39, a content minimum of 800 by 600 becomes a window minimum of 816 by 639.
  auto convert = [&](const WindowSize& size) {
    const WindowRect rect{0, 0, size.width, size.height};
    return SizeOf(to_window ? ContentBoundsToWindowBounds(rect) : WindowBoundsToContentBounds(rect));
  };
  // The maximum first, then the minimum.
  if (from.HasMaximumSize()) result.maximum_size = convert(from.GetMaximumSize());
  // A limit that is not set is not converted; otherwise an absent minimum would come out as the
  // size of the frame.
  if (from.HasMinimumSize()) result.minimum_size = convert(from.GetMinimumSize());
  return result;
}

SizeConstraints NativeWindow::GetSizeConstraints() const {
  if (window_size_constraints_) return *window_size_constraints_;
  // With neither form stored the result is an empty set of constraints.
  return content_size_constraints_ ? DeriveConstraints(*content_size_constraints_, true) : SizeConstraints();
}

SizeConstraints NativeWindow::GetContentSizeConstraints() const {
  if (content_size_constraints_) return *content_size_constraints_;
  return window_size_constraints_ ? DeriveConstraints(*window_size_constraints_, false) : SizeConstraints();
}

void NativeWindow::SetMinimumSize(const WindowSize& size) {
  // Reads the whole set and changes one member, so the maximum survives. If the limits were held
  // in content form, this turns them into window form, since storing one drops the other. The
  // qualified names call this class's versions even when a subclass overrides them.
  SizeConstraints constraints = NativeWindow::GetSizeConstraints();
  constraints.minimum_size = size;
  NativeWindow::SetSizeConstraints(constraints);
}

WindowSize NativeWindow::GetMinimumSize() const { return NativeWindow::GetSizeConstraints().GetMinimumSize(); }

void NativeWindow::SetMaximumSize(const WindowSize& size) {
  // Works like SetMinimumSize, keeping the minimum and leaving the limits in window form.
  SizeConstraints constraints = NativeWindow::GetSizeConstraints();
  constraints.maximum_size = size;
  NativeWindow::SetSizeConstraints(constraints);
}

WindowSize NativeWindow::GetMaximumSize() const { return NativeWindow::GetSizeConstraints().GetMaximumSize(); }

WindowSize NativeWindow::GetContentMinimumSize() const { return GetContentSizeConstraints().GetMinimumSize(); }

WindowSize NativeWindow::GetContentMaximumSize() const {
  const SizeConstraints constraints = GetContentSizeConstraints();
  const WindowSize m = constraints.GetMaximumSize();
  // A transparent window's maximum is raised to at least 64 by 64 device pixels. At scale 1.5 that
  // is 43 by 43, so a stored maximum of 20 by 500 is reported as 43 by 500. With no maximum set,
  // the value is returned untouched.
  if (!constraints.HasMaximumSize() || !transparent_) return m;
  const WindowSize t = PhysicalToWindowSize(kTransparentMinimumMaximum, GetWindowScaleFactor());
  return {std::max(0, std::max(m.width, t.width)), std::max(0, std::max(m.height, t.height))};
}

void NativeWindow::AttachPage(AttachedPage* page) {
  // The window calls GetAttachedPageFlag through this pointer on later updates, so a page must be
  // detached before it is destroyed.
  attached_pages_.insert(page);
  UpdateAttachedPageState();
}

void NativeWindow::DetachPage(AttachedPage* page) {
  attached_pages_.erase(page);
  UpdateAttachedPageState();
}

void NativeWindow::UpdateAttachedPageState() {
  // The combined state is true only if no attached page answers false, which makes it true for a
  // window without pages.
  bool all = true;
  for (AttachedPage* page : attached_pages_) {
    if (!page->GetAttachedPageFlag()) {
      all = false;
      break;
    }
  }
  // Remembered only when the platform accepts the state; after a refusal the previous value stays.
  if (ApplyAttachedPageState(all)) attached_pages_flag_ = all;
}

WindowSize NativeWindow::GetNativeWindowSize() const {
  WindowRect bounds = GetBounds();
  return {bounds.width, bounds.height};
}

void NativeWindow::SetNativeWindowSize(const WindowSize& size, bool animate) {
  WindowPoint origin = GetNativeWindowPosition();
  // The origin stays put, and the extents are shortened where the far edge would pass the int32
  // range.
  SetBounds({origin.x, origin.y, ExtentFrom(origin.x, size.width), ExtentFrom(origin.y, size.height)},
            animate);
}

WindowPoint NativeWindow::GetNativeWindowPosition() const {
  WindowRect bounds = GetBounds();
  return {bounds.x, bounds.y};
}

void NativeWindow::SetNativeWindowPosition(const WindowPoint& position, bool animate) {
  WindowSize size = GetNativeWindowSize();
  // Moving can shrink a window near the end of the range: at x 2147483600 a width of 800 is
  // reduced to 47.
  SetBounds({position.x, position.y, ExtentFrom(position.x, size.width), ExtentFrom(position.y, size.height)},
            animate);
}

WindowSize NativeWindow::GetContentSize() const {
  WindowRect bounds = GetContentBounds();
  return {bounds.width, bounds.height};
}

WindowRect NativeWindow::GetContentBounds() const { return WindowBoundsToContentBounds(GetBounds()); }

void NativeWindow::SetNativeContentSize(const WindowSize& size, bool animate) {
  // Converted at a zero origin because only the frame's addition to the size matters; the window
  // keeps its position.
  WindowRect bounds = ContentBoundsToWindowBounds({0, 0, size.width, size.height});
  SetNativeWindowSize({bounds.width, bounds.height}, animate);
}

void NativeWindow::SetNativeContentBounds(const WindowRect& bounds, bool animate) {
  // Here the origin is converted too, so the content area, not the outer frame, lands on the given
  // position.
  SetBounds(ContentBoundsToWindowBounds(bounds), animate);
}

void NativeWindow::SetAlwaysOnTop(bool on_top, const std::string& level, int32_t relative_level) {
  // Compared before the fields are overwritten. Observers hear only of a switch between on and
  // off, and by then the new level can be read; a change of level alone is stored without notice.
  const bool changed = always_on_top_ != on_top;
  always_on_top_ = on_top;
  always_on_top_level_ = level;
  always_on_top_relative_level_ = relative_level;
  if (changed) NotifyWindowAlwaysOnTopChanged();
}

void NativeWindow::AddChildView(views::View* view) {
  // A view already listed keeps its place, so adding it again does not raise it.
  if (std::find(child_views_.begin(), child_views_.end(), view) == child_views_.end()) child_views_.push_back(view);
}

void NativeWindow::RemoveChildView(views::View* view) {
  child_views_.erase(std::remove(child_views_.begin(), child_views_.end(), view), child_views_.end());
}

void NativeWindow::AddBrowserView(NativeBrowserView* view) {
  // Null and already listed panes are ignored, and new ones go to the end, which keeps the list in
  // attachment order.
  if (view && std::find(browser_views_.begin(), browser_views_.end(), view) == browser_views_.end())
    browser_views_.push_back(view);
}

void NativeWindow::RemoveBrowserView(NativeBrowserView* view) {
  browser_views_.erase(std::remove(browser_views_.begin(), browser_views_.end(), view), browser_views_.end());
}

void NativeWindow::RaiseChildView(views::View* view) {
  auto it = std::find(child_views_.begin(), child_views_.end(), view);
  // A view that is not a child is ignored, so raising cannot add one. Otherwise it moves to the
  // end of the list, and the remaining views keep their relative order.
  if (it == child_views_.end()) return;
  child_views_.erase(it);
  child_views_.push_back(view);
}

std::string NativeWindow::GetSourceId() const {
  // A widget number of 1234 gives "window:1234:0".
  return "window:" + std::to_string(GetAcceleratedWidget()) + ":0";
}

// The window owns the icon from here on, and the one it kept before is released.
void NativeWindow::KeepIcon(std::unique_ptr<platform::Icon> icon) { kept_icon_ = std::move(icon); }

void NativeWindow::SetAspectRatio(double ratio, const WindowSize& extra) {
  aspect_ratio_ = ratio;
  aspect_ratio_extra_ = extra;
}

void NativeWindow::AddHitTestProvider(WindowHitTestProvider* provider) {
  // Each provider is listed once, and the order of adding is the order in which NonClientHitTest
  // asks them.
  if (std::find(hit_test_providers_.begin(), hit_test_providers_.end(), provider) == hit_test_providers_.end())
    hit_test_providers_.push_back(provider);
}

void NativeWindow::RemoveHitTestProvider(WindowHitTestProvider* provider) {
  hit_test_providers_.erase(std::remove(hit_test_providers_.begin(), hit_test_providers_.end(), provider),
                            hit_test_providers_.end());
}

int32_t NativeWindow::NonClientHitTest(const WindowPoint& point) {
  // Caption buttons drawn by the window itself are tried before the providers, so a provider's
  // area lying over them cannot take their clicks. A code of 0 means no hit and lets the search go
  // on.
  if ((!has_frame_ || second_frame_flag_) && DrawsOwnCaptionButtons()) {
    if (int32_t code = CaptionButtonsHitTest(point); code != 0) return code;
  }
  // Suppression silences the providers but not the caption buttons, which have been tested by now.
  if (IsWidgetHitTestSuppressed()) return 0;
  // Walks a copy because a provider may change the list while it is asked. The lookup in the live
  // list skips one removed meanwhile, and one added meanwhile waits for the next hit test.
  const std::vector<WindowHitTestProvider*> providers = hit_test_providers_;
  for (WindowHitTestProvider* provider : providers) {
    if (std::find(hit_test_providers_.begin(), hit_test_providers_.end(), provider) == hit_test_providers_.end())
      continue;
    if (int32_t code = provider->HitTestWindowPoint(point); code != 0) return code;
  }
  return 0;
}

void NativeWindow::NotifyWindowCloseButtonClicked() {
  // Closing takes two rounds. An observer that prevents the first cancels the close, and the
  // confirm round is then not reached; the window closes only if the flag is still false after
  // both.
  bool prevent = false;
  ForEachObserver([&](NativeWindowObserver* o) { o->OnCloseRequested(&prevent); });
  if (prevent) {
    NotifyWindowCloseCancelled(this);
    return;
  }
  ForEachObserver([&](NativeWindowObserver* o) { o->OnCloseConfirm(&prevent); });
  if (!prevent) CloseImmediately();
}

void NativeWindow::NotifyWindowClosed() {
  if (closed_) return;
  // Set before the observers run, so a nested call made by one of them returns at once. The window
  // leaves the list last and can still be found there during the announcement.
  closed_ = true;
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowClosed(); });
  RemoveWindowFromList(this);
}

void NativeWindow::NotifyWindowShutdown() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnSystemShutdown(); });
}
void NativeWindow::NotifyWindowBlur() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowBlur(); });
}
void NativeWindow::NotifyWindowFocus() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowFocus(); });
}
void NativeWindow::NotifyWindowShow() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowShow(); });
}
void NativeWindow::NotifyWindowHide() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowHide(); });
}
void NativeWindow::NotifyWindowMaximize() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowMaximize(); });
}
void NativeWindow::NotifyWindowUnmaximize() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowUnmaximize(); });
}
void NativeWindow::NotifyWindowMinimize() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowMinimize(); });
}
void NativeWindow::NotifyWindowRestore() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowRestore(); });
}
void NativeWindow::NotifyWindowWillResize(const WindowRect& new_bounds, ResizeEdge edge, bool* prevent) {
  // Observers receive the edge as a plain integer. They share one prevent flag, which the caller
  // reads after the call.
  const int32_t edge_value = static_cast<int32_t>(edge);
  ForEachObserver([&](NativeWindowObserver* o) { o->OnWindowWillResize(new_bounds, edge_value, prevent); });
}
void NativeWindow::NotifyWindowResize() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowResize(); });
  // The overlay rectangle can change with the window's size, so it is sent again after the resize
  // event; the two full-screen events do the same.
  NotifyWindowRectObservers();
}
void NativeWindow::NotifyWindowResized() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowResized(); });
}
void NativeWindow::NotifyWindowWillMove(const WindowRect& new_bounds, bool* prevent) {
  // As with resizing, the proposed bounds are announced before the move, and an observer can veto
  // it through the shared flag.
  ForEachObserver([&](NativeWindowObserver* o) { o->OnWindowWillMove(new_bounds, prevent); });
}
void NativeWindow::NotifyWindowMove() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowMove(); });
}
void NativeWindow::NotifyWindowMoved() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowMoved(); });
}
void NativeWindow::NotifyWindowEnterFullScreen() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnEnterFullScreen(); });
  NotifyWindowRectObservers();
}
void NativeWindow::NotifyWindowLeaveFullScreen() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnLeaveFullScreen(); });
  NotifyWindowRectObservers();
}
void NativeWindow::NotifyWindowAppCommand(const std::string& command) {
  ForEachObserver([&](NativeWindowObserver* o) { o->OnWindowAppCommand(command); });
}
void NativeWindow::NotifyWindowScaleGesture(float scale) {
  ForEachObserver([&](NativeWindowObserver* o) { o->OnWindowScaleGesture(scale); });
}
void NativeWindow::NotifyWindowSheetBegin() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowSheetBegin(); });
}
void NativeWindow::NotifyWindowSheetEnd() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowSheetEnd(); });
}
void NativeWindow::NotifyWindowSwipe(const std::string& direction) {
  ForEachObserver([&](NativeWindowObserver* o) { o->OnWindowSwipe(direction); });
}
void NativeWindow::NotifyWindowSystemNotification(const std::string& name, const VariantValue& details) {
  ForEachObserver([&](NativeWindowObserver* o) { o->OnWindowSystemNotification(name, details); });
}
void NativeWindow::NotifyWindowNewTab() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowNewTab(); });
}
void NativeWindow::NotifyWindowPageEnterFullScreen() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnPageEnterFullScreen(); });
}
void NativeWindow::NotifyWindowPageLeaveFullScreen() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnPageLeaveFullScreen(); });
}
void NativeWindow::NotifyWindowAlwaysOnTopChanged() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnAlwaysOnTopChanged(); });
}
void NativeWindow::NotifyWindowSystemContextMenu(int32_t x, int32_t y, bool* prevent) {
  // The coordinates are passed on unchanged; setting the flag tells the caller that an observer
  // wants the menu held back.
  ForEachObserver([&](NativeWindowObserver* o) { o->OnSystemContextMenu(x, y, prevent); });
}
void NativeWindow::NotifyWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param) {
  ForEachObserver([&](NativeWindowObserver* o) { o->OnWindowMessage(message, w_param, l_param); });
}
void NativeWindow::NotifyWindowRectObservers() {
  // Read once before the loop, so the observers in one round receive the same rectangle. An empty
  // optional is delivered as well, which lets them learn that there is no overlay.
  std::optional<WindowRect> rect = GetOverlayRect();
  ForEachObserver([&](NativeWindowObserver* o) { o->OnOverlayRectChanged(rect); });
}

}  // namespace runtime
