#include "runtime/browser/window/native_window.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "runtime/common/dictionary_access.h"
#include "runtime/startup/app_identity.h"

namespace runtime {
namespace {

std::atomic<uint32_t> g_constructed_windows{0};

int32_t Saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// (origin + length) - origin in saturating arithmetic: a far edge past the largest int32 shortens
// the extent. Never negative.
int32_t ExtentFrom(int32_t origin, int32_t length) {
  int32_t far_edge = Saturate(int64_t{origin} + length);
  return std::max(0, Saturate(int64_t{far_edge} - origin));
}

}  // namespace

bool ParseTitleBarStyle(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t* out) {
  std::string style;
  if (!ScriptConverter<std::string>::FromScript(isolate, value, &style)) return false;
  if (style != kTitleBarStyleHidden) return false;
  *out = 1;
  return true;
}

uint32_t NativeWindow::constructed_count() { return g_constructed_windows.load(); }

NativeWindow::NativeWindow(const ScriptDictionary& options, NativeWindow* parent) {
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

  AddWindowToList(this);
}

NativeWindow::~NativeWindow() {
  NotifyWindowClosed();
  weak_factory_.InvalidateWeakReferences();
}

base::WeakReference<ListedWindow> NativeWindow::GetWeakReference() {
  return weak_factory_.GetWeakReference();
}

bool NativeWindow::HasWindowStyleOverride() const {
  return transparent_ || (!background_material_.empty() && background_material_ != kNoMaterialName);
}

void NativeWindow::SetTitleBarOverlay(uint32_t button_color, uint32_t symbol_color, int32_t height) {
  overlay_button_color_ = button_color;
  overlay_symbol_color_ = symbol_color;
  title_bar_overlay_height_ = height;
}

void NativeWindow::SetParentWindow(NativeWindow* parent) {
  parent_ = parent ? parent->weak_factory_.GetWeakReference() : base::WeakReference<NativeWindow>();
}

void NativeWindow::InitFromOptions(const ScriptDictionary& options) {
  int32_t x = 0, y = 0;
  if (ScriptDictionaryGet(options, kWindowOptionX, &x) && ScriptDictionaryGet(options, kWindowOptionY, &y)) {
    SetNativeWindowPosition({x, y}, false);
    SetNativeWindowPosition({x, y}, false);
  }

  std::string title;
  GetAppName(&title);
  ScriptDictionaryGet(options, kWindowOptionTitle, &title);
  SetTitle(title);

  bool full_screen = false;
  if (ScriptDictionaryGet(options, kWindowOptionFullScreen, &full_screen) && full_screen) SetFullScreen(true);
  if (!background_material_.empty()) SetSystemBackdrop(background_material_);

  bool show = true;
  ScriptDictionaryGet(options, kWindowOptionShow, &show);
  if (show) Show();
}

WindowSize NativeWindow::GetNativeWindowSize() const {
  WindowRect bounds = GetBounds();
  return {bounds.width, bounds.height};
}

void NativeWindow::SetNativeWindowSize(const WindowSize& size, bool animate) {
  WindowPoint origin = GetNativeWindowPosition();
  SetBounds({origin.x, origin.y, ExtentFrom(origin.x, size.width), ExtentFrom(origin.y, size.height)},
            animate);
}

WindowPoint NativeWindow::GetNativeWindowPosition() const {
  WindowRect bounds = GetBounds();
  return {bounds.x, bounds.y};
}

void NativeWindow::SetNativeWindowPosition(const WindowPoint& position, bool animate) {
  WindowSize size = GetNativeWindowSize();
  SetBounds({position.x, position.y, ExtentFrom(position.x, size.width), ExtentFrom(position.y, size.height)},
            animate);
}

WindowSize NativeWindow::GetContentSize() const {
  WindowRect bounds = GetContentBounds();
  return {bounds.width, bounds.height};
}

WindowRect NativeWindow::GetContentBounds() const { return WindowBoundsToContentBounds(GetBounds()); }

void NativeWindow::SetNativeContentSize(const WindowSize& size, bool animate) {
  WindowRect bounds = ContentBoundsToWindowBounds({0, 0, size.width, size.height});
  SetNativeWindowSize({bounds.width, bounds.height}, animate);
}

void NativeWindow::SetNativeContentBounds(const WindowRect& bounds, bool animate) {
  SetBounds(ContentBoundsToWindowBounds(bounds), animate);
}

void NativeWindow::SetAlwaysOnTop(bool on_top, const std::string& level, int32_t relative_level) {
  const bool changed = always_on_top_ != on_top;
  always_on_top_ = on_top;
  always_on_top_level_ = level;
  always_on_top_relative_level_ = relative_level;
  if (changed) NotifyWindowAlwaysOnTopChanged();
}

void NativeWindow::AddChildView(views::View* view) {
  if (std::find(child_views_.begin(), child_views_.end(), view) == child_views_.end()) child_views_.push_back(view);
}

void NativeWindow::RemoveChildView(views::View* view) {
  child_views_.erase(std::remove(child_views_.begin(), child_views_.end(), view), child_views_.end());
}

void NativeWindow::RaiseChildView(views::View* view) {
  auto it = std::find(child_views_.begin(), child_views_.end(), view);
  if (it == child_views_.end()) return;
  child_views_.erase(it);
  child_views_.push_back(view);
}

std::string NativeWindow::GetSourceId() const {
  return "window:" + std::to_string(GetAcceleratedWidget()) + ":0";
}

void NativeWindow::SetAspectRatio(double ratio, const WindowSize& extra) {
  aspect_ratio_ = ratio;
  aspect_ratio_extra_ = extra;
}

void NativeWindow::AddHitTestProvider(WindowHitTestProvider* provider) {
  if (std::find(hit_test_providers_.begin(), hit_test_providers_.end(), provider) == hit_test_providers_.end())
    hit_test_providers_.push_back(provider);
}

void NativeWindow::RemoveHitTestProvider(WindowHitTestProvider* provider) {
  hit_test_providers_.erase(std::remove(hit_test_providers_.begin(), hit_test_providers_.end(), provider),
                            hit_test_providers_.end());
}

int32_t NativeWindow::NonClientHitTest(const WindowPoint& point) {
  const std::vector<WindowHitTestProvider*> providers = hit_test_providers_;
  for (WindowHitTestProvider* provider : providers) {
    if (std::find(hit_test_providers_.begin(), hit_test_providers_.end(), provider) == hit_test_providers_.end())
      continue;
    if (int32_t code = provider->HitTestWindowPoint(point); code != 0) return code;
  }
  return 0;
}

void NativeWindow::NotifyWindowCloseButtonClicked() {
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
  const int32_t edge_value = static_cast<int32_t>(edge);
  ForEachObserver([&](NativeWindowObserver* o) { o->OnWindowWillResize(new_bounds, edge_value, prevent); });
}
void NativeWindow::NotifyWindowResize() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowResize(); });
  NotifyWindowRectObservers();
}
void NativeWindow::NotifyWindowResized() {
  ForEachObserver([](NativeWindowObserver* o) { o->OnWindowResized(); });
}
void NativeWindow::NotifyWindowWillMove(const WindowRect& new_bounds, bool* prevent) {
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
  ForEachObserver([&](NativeWindowObserver* o) { o->OnSystemContextMenu(x, y, prevent); });
}
void NativeWindow::NotifyWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param) {
  ForEachObserver([&](NativeWindowObserver* o) { o->OnWindowMessage(message, w_param, l_param); });
}
void NativeWindow::NotifyWindowRectObservers() {
  std::optional<WindowRect> rect = GetOverlayRect();
  ForEachObserver([&](NativeWindowObserver* o) { o->OnOverlayRectChanged(rect); });
}

}  // namespace runtime
