// Keys of the desktop for a platform window: the X display's key events (read with the server's
// keyboard map) as the toolkit's key events, and the road every key of a window takes
// (WidgetWindow::DeliverKeyEvent): the page's pre-handling (`key-event-preview`), the focus manager's
// accelerators, the menu bar's Alt, mnemonic and Escape rules, then the focused view (the focused
// page, with the char its key down types). UI thread only.
#ifndef BRONTILE_RUNTIME_WIN_WINDOW_KEYS_H_
#define BRONTILE_RUNTIME_WIN_WINDOW_KEYS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "base/time/time.h"
#include "engine/browser/page_contents.h"
#include "engine/common/input_events.h"
#include "platform/x11/x_input_method.h"
#include "platform/x11/x_keyboard.h"
#include "platform/x11/x_window_mirror.h"

namespace engine {
class PageContents;
}
namespace views {
class View;
}

namespace runtime {

class WidgetWindow;

// The raw key down or key up of a key of the display.
engine::NativeKeyboardEvent KeyboardEventOfXKey(const platform::x11::XKeyInfo& key, base::TimeTicks time);
// The char a key down types: none for a key that types nothing, or with Control or Alt held
// (unless AltGr is what picked the character); Return's carriage return with Control too.
std::optional<engine::NativeKeyboardEvent> CharEventOf(const engine::NativeKeyboardEvent& key_down);

// The page a focused view stands for: the page of the page view it is or lies in, or of the one
// its page host (a window's page view, a pane) holds; null for any other view.
engine::PageContents* PageOfFocusedView(views::View* view);
// The chars after the key down's own for a key that types more than one event holds (a long
// compose result), in order; none for other keys.
std::vector<engine::NativeKeyboardEvent> CharsBeyondKeyText(const platform::x11::XKeyInfo& key,
                                                            const engine::NativeKeyboardEvent& key_down);

// The key down a page hears for a key the input method took: key "Process", key code 229, the
// physical key as it is, typing nothing.
engine::NativeKeyboardEvent ProcessKeyEventOf(const engine::NativeKeyboardEvent& key_down);

// The key event of a key message of the window model (kWindowMessageKeyDown, KeyUp, Char).
engine::NativeKeyboardEvent KeyboardEventOfMessage(uint32_t message, uint64_t w_param, int64_t l_param,
                                                   base::TimeTicks time);

// Hears the key presses and releases of a window's X window and hands them to the window; with the
// desktop's input method, through the window's input context first: its context has the focus
// while the window has the keyboard focus and the focused page's focused element takes text (no
// key of a shortcut goes to the input method otherwise), what it composes is the page's
// composition, what it commits the page's typed text, and the candidates go where the caret is.
class WindowKeyInput : public platform::x11::XWindowMirrorObserver,
                       public platform::x11::XInputMethodClient,
                       public engine::PageContentsObserver {
 public:
  // `mirror` may be null (headless: nothing to hear); it and the window must outlive this.
  WindowKeyInput(WidgetWindow* window, platform::x11::XWindowMirror* mirror);
  WindowKeyInput(const WindowKeyInput&) = delete;
  WindowKeyInput& operator=(const WindowKeyInput&) = delete;
  ~WindowKeyInput() override;

 private:
  // platform::x11::XWindowMirrorObserver:
  void OnXWindowCreated(platform::WindowHandle window, xcb_window_t x_window) override;
  void OnXWindowDestroying(platform::WindowHandle window, xcb_window_t x_window) override;
  // platform::x11::XInputMethodClient:
  void OnInputMethodKey(const xcb_key_press_event_t& event, bool filtered) override;
  void OnInputMethodPreedit(const std::u16string& text, int32_t caret) override;
  void OnInputMethodCommit(const std::u16string& text) override;
  // engine::PageContentsObserver (of the page whose focused element the context follows):
  void OnTextInputStateChanged(engine::PageContents* page) override;
  void OnPageDestroyed(engine::PageContents* page) override;
  void Detach();
  // A key event of the X window, as the window's key (a key the input method took as "Process").
  void DeliverKey(const xcb_generic_event_t& e, bool filtered);
  // The context's focus and caret place from the window's focus and its focused page's element.
  void UpdateInputContext();
  void WatchPage(engine::PageContents* page);

  WidgetWindow* window_;
  platform::x11::XWindowMirror* mirror_;
  xcb_window_t x_window_ = 0;
  std::vector<int32_t> handlers_;
  platform::x11::XInputMethod* input_method_ = nullptr;
  // The X window has the keyboard focus.
  bool x_focused_ = false;
  engine::PageContents* watched_page_ = nullptr;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WINDOW_KEYS_H_
