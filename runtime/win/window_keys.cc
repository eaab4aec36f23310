#include "runtime/win/window_keys.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings/utf.h"
#include "engine/browser/page_contents.h"
#include "engine/common/keyboard_layout.h"
#include "engine/views/event.h"
#include "engine/views/focus_manager.h"
#include "platform/x11/x_connection.h"
#include "runtime/win/widget_inspectable_view.h"
#include "runtime/win/widget_window.h"
#include "runtime/win/window_root_view.h"

namespace runtime {
namespace {

using platform::x11::XKeyLocation;

// Follows a page that may go while a key is on its way.
class PageWatch : public engine::PageContentsObserver {
 public:
  explicit PageWatch(engine::PageContents* page) : page_(page) {
    if (page_) page_->AddObserver(this);
  }
  ~PageWatch() override {
    if (page_) page_->RemoveObserver(this);
  }
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;
  engine::PageContents* get() const { return page_; }

 private:
  void OnPageDestroyed(engine::PageContents* page) override {
    if (page != page_) return;
    page_->RemoveObserver(this);
    page_ = nullptr;
  }
  engine::PageContents* page_;
};

bool IsPageView(const views::View* view) { return std::strcmp(view->GetClassName(), "PageWebView") == 0; }

// The page of the first page view in a view's tree (itself first) that shows one.
engine::PageContents* FirstPageIn(views::View* view) {
  if (!view || !view->GetVisible()) return nullptr;
  if (IsPageView(view)) {
    if (engine::PageContents* page = static_cast<PageWebView*>(view)->page()) return page;
  }
  for (views::View* child : view->children())
    if (engine::PageContents* page = FirstPageIn(child)) return page;
  return nullptr;
}

// What a key types, as UTF-16.
std::u16string TypedText(const platform::x11::XKeyInfo& key) {
  std::string utf8 = key.text;
  if (utf8.empty()) base::AppendUtf8(key.character, &utf8);
  return base::Utf8ToUtf16(utf8);
}

// How many units of `text` from `start` one key event holds without splitting a character.
size_t FittingUnits(const std::u16string& text, size_t start) {
  size_t fits = std::min(text.size() - start, size_t{engine::kKeyboardTextLength - 1});
  if (fits > 1 && start + fits < text.size() && text[start + fits - 1] >= 0xD800 && text[start + fits - 1] <= 0xDBFF)
    --fits;
  return fits;
}

}  // namespace

std::vector<engine::NativeKeyboardEvent> CharsBeyondKeyText(const platform::x11::XKeyInfo& key,
                                                            const engine::NativeKeyboardEvent& key_down) {
  std::vector<engine::NativeKeyboardEvent> chars;
  if (!key.press || key.text.empty()) return chars;
  const std::u16string text = TypedText(key);
  for (size_t start = FittingUnits(text, 0); start < text.size();) {
    const size_t units = FittingUnits(text, start);
    engine::NativeKeyboardEvent typed = key_down;
    typed.type = engine::kChar;
    std::fill(std::begin(typed.text), std::end(typed.text), u'\0');
    std::fill(std::begin(typed.unmodified_text), std::end(typed.unmodified_text), u'\0');
    for (size_t i = 0; i < units; ++i) typed.text[i] = typed.unmodified_text[i] = text[start + i];
    engine::SetDomKey(&typed, 0);
    chars.push_back(typed);
    start += units;
  }
  return chars;
}

engine::NativeKeyboardEvent KeyboardEventOfXKey(const platform::x11::XKeyInfo& key, base::TimeTicks time) {
  using namespace platform::x11;
  int32_t modifiers = 0;
  if (key.modifiers & kXKeyShift) modifiers |= engine::kShiftKey;
  if (key.modifiers & kXKeyControl) modifiers |= engine::kControlKey;
  if (key.modifiers & kXKeyAlt) modifiers |= engine::kAltKey;
  if (key.modifiers & kXKeySuper) modifiers |= engine::kMetaKey;
  if (key.modifiers & kXKeyAltGr) modifiers |= engine::kAltGrKey;
  if (key.modifiers & kXKeyCapsLock) modifiers |= engine::kCapsLockOn;
  if (key.modifiers & kXKeyNumLock) modifiers |= engine::kNumLockOn;
  if (key.repeat) modifiers |= engine::kIsAutoRepeat;
  // A key of a compose sequence: the page shows the sequence as its composition.
  if (key.press && key.composing) modifiers |= engine::kIsComposing;
  if (key.location == XKeyLocation::kLeft) modifiers |= engine::kIsLeft;
  if (key.location == XKeyLocation::kRight) modifiers |= engine::kIsRight;
  if (key.location == XKeyLocation::kKeypad) modifiers |= engine::kIsKeyPad;
  engine::NativeKeyboardEvent event(key.press ? engine::kRawKeyDown : engine::kKeyUp, modifiers, time);
  engine::SetKeyCode(&event, key.key_code);
  engine::SetNativeKeyCode(&event, key.x_keycode);
  // The physical key: the place of a key of the typing area (what the layout makes it type is
  // its key), else the key its code names.
  engine::SetDomCode(&event, key.location == XKeyLocation::kKeypad && key.key_code == engine::kVkeyReturn
                                 ? engine::kDomCodeNumpadEnter
                                 : engine::UsLayoutKeyboardCodeToDomCode(key.place_key_code ? key.place_key_code
                                                                                            : key.key_code));
  int32_t dom_key = 0;
  if (key.dead)
    dom_key = engine::kDomKeyDead;
  else if (key.key_code == engine::kVkeyRightMenu)
    // The layout's third-level shift (AltGr) comes as the right Alt's code; its key is AltGraph.
    dom_key = engine::kDomKeyAltGraph;
  else if (key.character)
    dom_key = engine::DomKeyFromCharacter(key.character);
  else if (key.key_character)
    // A key held with Control is named by its layout's character, as it would type it.
    dom_key = engine::DomKeyFromCharacter(key.key_character);
  else
    engine::UsLayoutDomCodeToDomKey(engine::DomCodeOf(event), engine::InputModifiersToLayoutFlags(modifiers), &dom_key);
  engine::SetDomKey(&event, dom_key);
  if (key.press && key.dead) {
    // A dead key types nothing: its text is what the sequence shows so far (whole characters, as
    // many as the event holds), the composition a page shows.
    const std::u16string shown = base::Utf8ToUtf16(key.composing_text);
    const size_t fits = shown.empty() ? 0 : FittingUnits(shown, 0);
    for (size_t i = 0; i < fits; ++i) event.text[i] = event.unmodified_text[i] = shown[i];
  } else if (key.press && key.character) {
    // Whole characters, as many as the event holds (the rest: CharsBeyondKeyText).
    const std::u16string text = TypedText(key);
    const size_t fits = FittingUnits(text, 0);
    for (size_t i = 0; i < fits; ++i) event.text[i] = event.unmodified_text[i] = text[i];
  } else if (key.press && key.key_code == engine::kVkeyReturn) {
    // Return (and Enter on the keypad) types a carriage return: a page hears its keypress.
    event.text[0] = event.unmodified_text[0] = u'\r';
  }
  return event;
}

engine::NativeKeyboardEvent ProcessKeyEventOf(const engine::NativeKeyboardEvent& key_down) {
  engine::NativeKeyboardEvent event = key_down;
  event.modifiers &= ~engine::kIsComposing;
  engine::SetKeyCode(&event, engine::kVkeyProcessKey);
  engine::SetDomKey(&event, engine::kDomKeyProcess);
  std::fill(std::begin(event.text), std::end(event.text), u'\0');
  std::fill(std::begin(event.unmodified_text), std::end(event.unmodified_text), u'\0');
  return event;
}

engine::NativeKeyboardEvent KeyboardEventOfMessage(uint32_t message, uint64_t w_param, int64_t l_param,
                                                   base::TimeTicks time) {
  int32_t modifiers = 0;
  if (l_param & platform::kKeyMessageShift) modifiers |= engine::kShiftKey;
  if (l_param & platform::kKeyMessageControl) modifiers |= engine::kControlKey;
  if (l_param & platform::kKeyMessageAlt) modifiers |= engine::kAltKey;
  if (l_param & platform::kKeyMessageSuper) modifiers |= engine::kMetaKey;
  const int32_t type = message == platform::kWindowMessageKeyUp ? engine::kKeyUp
                       : message == platform::kWindowMessageChar ? engine::kChar
                                                                 : engine::kRawKeyDown;
  const uint8_t key_code = message == platform::kWindowMessageChar ? 0 : static_cast<uint8_t>(w_param);
  char32_t character = static_cast<char32_t>((static_cast<uint64_t>(l_param) >> 8) & 0x1FFFFF);
  if (message == platform::kWindowMessageChar) character = static_cast<char32_t>(w_param & 0x1FFFFF);
  if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF) || (character < 0x20 && character != U'\r'))
    character = 0;
  // Return's carriage return is its char's; the key down names the key (its text follows from it).
  if (character == U'\r' && message != platform::kWindowMessageChar) character = 0;
  // A modifier key holds its own modifier while it is down.
  if (type == engine::kRawKeyDown) {
    if (key_code == engine::kVkeyShift) modifiers |= engine::kShiftKey | engine::kIsLeft;
    if (key_code == engine::kVkeyControl) modifiers |= engine::kControlKey | engine::kIsLeft;
    if (key_code == engine::kVkeyMenu) modifiers |= engine::kAltKey | engine::kIsLeft;
  }
  platform::x11::XKeyInfo key;
  key.press = type != engine::kKeyUp;
  key.key_code = key_code;
  key.character = type == engine::kKeyUp ? 0 : character;
  engine::NativeKeyboardEvent event = KeyboardEventOfXKey(key, time);
  event.type = type;
  event.modifiers = modifiers;
  if (type == engine::kChar && character) engine::SetDomKey(&event, engine::DomKeyFromCharacter(character));
  return event;
}

std::optional<engine::NativeKeyboardEvent> CharEventOf(const engine::NativeKeyboardEvent& key_down) {
  // Of the control characters only Return's carriage return is a char (not Tab's, Backspace's or
  // Escape's), as in a browser.
  const char16_t first = key_down.text[0];
  if (key_down.type != engine::kRawKeyDown || (first < 0x20 && first != u'\r') || first == 0x7F) return std::nullopt;
  // A dead key's text is what its sequence shows, not what it types.
  if (engine::DomKeyOf(key_down) == engine::kDomKeyDead) return std::nullopt;
  // Keys held with Ctrl or Alt are commands, not text; but Ctrl+Return is still Return (its
  // keypress has ctrlKey set, as in a browser).
  const bool control_return = first == u'\r' && !(key_down.modifiers & engine::kAltKey);
  if ((key_down.modifiers & (engine::kControlKey | engine::kAltKey)) && !(key_down.modifiers & engine::kAltGrKey) &&
      !control_return)
    return std::nullopt;
  engine::NativeKeyboardEvent typed = key_down;
  typed.type = engine::kChar;
  return typed;
}

WindowKeyInput::WindowKeyInput(WidgetWindow* window, platform::x11::XWindowMirror* mirror)
    : window_(window), mirror_(mirror) {
  if (mirror_) mirror_->AddObserver(this);
}

WindowKeyInput::~WindowKeyInput() {
  Detach();
  if (mirror_) mirror_->RemoveObserver(this);
}

void WindowKeyInput::OnXWindowCreated(platform::WindowHandle window, xcb_window_t x_window) {
  if (window != window_->handle() || !mirror_ || !mirror_->connection()) return;
  Detach();
  platform::x11::XConnection* connection = mirror_->connection();
  x_window_ = x_window;
  x_focused_ = window_->IsFocused();
  input_method_ = platform::x11::XInputMethod::ForConnection(connection);
  if (input_method_) input_method_->AddWindow(x_window, this);
  for (uint8_t type : {uint8_t{XCB_KEY_PRESS}, uint8_t{XCB_KEY_RELEASE}}) {
    handlers_.push_back(connection->AddEventHandler(x_window, type, [this](const xcb_generic_event_t& e) {
      // A disabled window (one whose modal child shows) takes no keys.
      if (!window_->IsEnabled()) return;
      if (!input_method_) {
        DeliverKey(e, /*filtered=*/false);
        return;
      }
      // The key came to this window: it has the keyboard focus, whatever was heard of it.
      if ((e.response_type & 0x7F) == XCB_KEY_PRESS) {
        x_focused_ = true;
        UpdateInputContext();
      }
      // The window may go with the key: nothing of this is used after.
      input_method_->HandleKey(x_window_, reinterpret_cast<const xcb_key_press_event_t&>(e));
    }));
  }
  if (input_method_) {
    for (uint8_t type : {uint8_t{XCB_FOCUS_IN}, uint8_t{XCB_FOCUS_OUT}}) {
      handlers_.push_back(connection->AddEventHandler(x_window, type, [this](const xcb_generic_event_t& e) {
        const auto& focus = reinterpret_cast<const xcb_focus_in_event_t&>(e);
        // The focus passing below the pointer is not the window's.
        if (focus.detail == XCB_NOTIFY_DETAIL_POINTER) return;
        x_focused_ = (e.response_type & 0x7F) == XCB_FOCUS_IN;
        UpdateInputContext();
      }));
    }
  }
}

void WindowKeyInput::OnXWindowDestroying(platform::WindowHandle window, xcb_window_t x_window) {
  if (x_window == x_window_) Detach();
}

void WindowKeyInput::Detach() {
  WatchPage(nullptr);
  if (mirror_ && mirror_->connection())
    for (int32_t id : handlers_) mirror_->connection()->RemoveEventHandler(id);
  handlers_.clear();
  // Keys still with the input method come back first (as keys), then the context goes.
  if (platform::x11::XInputMethod* input_method = input_method_) {
    input_method_ = nullptr;
    if (x_window_) input_method->RemoveWindow(x_window_);
  }
  x_window_ = 0;
}

void WindowKeyInput::DeliverKey(const xcb_generic_event_t& e, bool filtered) {
  if (!mirror_ || !mirror_->connection()) return;
  platform::x11::XKeyboard* keyboard = platform::x11::XKeyboard::ForConnection(mirror_->connection());
  if (!keyboard || !window_->IsEnabled()) return;
  std::optional<platform::x11::XKeyInfo> key = keyboard->Translate(e);
  if (!key) return;
  // The window may go with the key (an accelerator that closes it): nothing of this is used after.
  const engine::NativeKeyboardEvent event = KeyboardEventOfXKey(*key, base::TimeTicks::Now());
  if (filtered && key->press) {
    // What the key makes is the input method's: the page hears that it was pressed, and no more.
    window_->DeliverKeyEvent(ProcessKeyEventOf(event), nullptr, /*type_chars=*/false);
    return;
  }
  const std::vector<engine::NativeKeyboardEvent> more = CharsBeyondKeyText(*key, event);
  base::WeakReference<NativeWindow> alive = window_->GetNativeWindowWeakReference();
  window_->DeliverKeyEvent(event, nullptr, /*type_chars=*/true);
  // What a compose sequence makes beyond what one event holds follows as chars of their own.
  for (const engine::NativeKeyboardEvent& typed : more)
    if (!alive || !window_->DeliverKeyEvent(typed, nullptr, /*type_chars=*/false)) break;
}

void WindowKeyInput::OnInputMethodKey(const xcb_key_press_event_t& event, bool filtered) {
  DeliverKey(reinterpret_cast<const xcb_generic_event_t&>(event), filtered);
}

void WindowKeyInput::OnInputMethodPreedit(const std::u16string& text, int32_t caret) {
  if (engine::PageContents* page = window_->FocusedPage()) page->ImeSetComposition(text, caret);
}

void WindowKeyInput::OnInputMethodCommit(const std::u16string& text) {
  if (engine::PageContents* page = window_->FocusedPage()) page->ImeCommitText(text);
}

void WindowKeyInput::OnTextInputStateChanged(engine::PageContents* page) {
  if (page == watched_page_) UpdateInputContext();
}

void WindowKeyInput::OnPageDestroyed(engine::PageContents* page) {
  if (page != watched_page_) return;
  WatchPage(nullptr);
  if (input_method_ && x_window_) input_method_->SetFocused(x_window_, false);
}

void WindowKeyInput::WatchPage(engine::PageContents* page) {
  if (page == watched_page_) return;
  if (watched_page_) watched_page_->RemoveObserver(this);
  watched_page_ = page;
  if (watched_page_) watched_page_->AddObserver(this);
}

void WindowKeyInput::UpdateInputContext() {
  if (!input_method_ || !x_window_) return;
  engine::PageContents* page = window_->FocusedPage();
  WatchPage(page);
  const engine::TextInputState state = page ? page->text_input_state() : engine::TextInputState();
  const bool focused = x_focused_ && window_->IsEnabled() && state.editable;
  if (focused && state.has_caret) {
    // Below the caret's line, so that the candidates do not hide it.
    if (std::optional<views::PointF> spot =
            window_->PagePointInWindow(page, views::PointF(state.x, state.y + state.height))) {
      // The X window's pixels are the widget's at the display's scale.
      const float scale = mirror_->ScaleOf(window_->handle());
      input_method_->SetSpotLocation(x_window_, static_cast<int32_t>(spot->x * scale),
                                     static_cast<int32_t>(spot->y * scale));
    }
  }
  input_method_->SetFocused(x_window_, focused);
}

engine::PageContents* PageOfFocusedView(views::View* view) {
  if (!view) return nullptr;
  for (views::View* v = view; v; v = v->parent())
    if (IsPageView(v)) return static_cast<PageWebView*>(v)->page();
  const std::string_view name = view->GetClassName();
  return name == "PageHostView" || name == "PaneHostView" ? FirstPageIn(view) : nullptr;
}

engine::PageContents* WidgetWindow::FocusedPage() const {
  if (!widget() || !root_view_) return nullptr;
  const views::FocusManager* manager = widget()->GetFocusManager();
  views::View* focused = manager ? const_cast<views::View*>(manager->GetFocusedView()) : nullptr;
  if (focused) {
    // The menu bar's buttons have the keys while the bar has the focus.
    if (root_view_->menu_bar() && root_view_->menu_bar()->Contains(focused)) return nullptr;
    for (views::View* v = focused; v; v = v->parent())
      if (IsPageView(v)) return static_cast<PageWebView*>(v)->page();
    if (engine::PageContents* page = FirstPageIn(focused)) return page;
  }
  return FirstPageIn(root_view_->content_view());
}

std::optional<views::PointF> WidgetWindow::PagePointInWindow(engine::PageContents* page, views::PointF point) const {
  if (!page || widget_destroyed_ || !widget() || !root_view_) return std::nullopt;
  std::vector<views::View*> pending{root_view_.get()};
  while (!pending.empty()) {
    views::View* view = pending.back();
    pending.pop_back();
    if (IsPageView(view) && static_cast<PageWebView*>(view)->page() == page) {
      views::View::ConvertPointToWidget(view, &point);
      return point;
    }
    for (views::View* child : view->children()) pending.push_back(child);
  }
  return std::nullopt;
}

bool WidgetWindow::FocusPageView(engine::PageContents* page) {
  if (!page || widget_destroyed_ || !widget() || !root_view_) return false;
  PageWebView* found = nullptr;
  std::vector<views::View*> pending{root_view_.get()};
  while (!pending.empty() && !found) {
    views::View* view = pending.back();
    pending.pop_back();
    if (IsPageView(view) && static_cast<PageWebView*>(view)->page() == page) found = static_cast<PageWebView*>(view);
    for (views::View* child : view->children()) pending.push_back(child);
  }
  views::View* target = found ? found->FocusTarget() : nullptr;
  if (!target) return false;
  target->RequestFocus();
  return target->HasFocus();
}

bool WidgetWindow::DeliverKeyEvent(const engine::NativeKeyboardEvent& event, engine::PageContents* page,
                                   bool type_chars) {
  if (widget_destroyed_ || !widget() || widget()->IsClosed() || !engine::IsKeyboardEventType(event.type)) return false;
  base::WeakReference<NativeWindow> self = GetNativeWindowWeakReference();
  auto gone = [&] { return !self || widget_destroyed_ || !widget() || widget()->IsClosed(); };
  const bool key_down = event.type == engine::kRawKeyDown || event.type == engine::kKeyDown;
  // An open submenu of the bar has the keyboard (its window grabs it on a display; keys sent to the
  // window come here): Escape closes it (the focus goes back to where it
  // was), other keys go nowhere.
  if (root_view_ && root_view_->menu_bar() && root_view_->menu_bar()->active_runner()) {
    if (key_down && engine::KeyCodeOf(event) == engine::kVkeyEscape)
      if (views::MenuRunner* runner = root_view_->menu_bar()->active_runner()->menu_runner()) runner->Cancel();
    return true;
  }
  PageWatch target(page ? page : FocusedPage());
  // 1. The page's pre-handling: a key its listeners prevent goes no further.
  if (target.get() && target.get()->delegate() && (key_down || event.type == engine::kKeyUp)) {
    engine::NativeKeyboardEvent preview = event;
    if (preview.type == engine::kKeyDown) preview.type = engine::kRawKeyDown;
    const engine::KeyboardEventProcessingResult result =
        target.get()->delegate()->PreHandleKeyboardEvent(target.get(), preview);
    if (gone()) return true;
    if (result == engine::KeyboardEventProcessingResult::kHandled ||
        result == engine::KeyboardEventProcessingResult::kHandledDontUpdateEvent)
      return true;
  }
  // 2. The accelerators (the menu items', the menu bar's own keys while it has the focus).
  const views::KeyEvent key = views::KeyEvent::FromInputEvent(event);
  views::FocusManager* manager = widget()->GetFocusManager();
  if (manager && key.type() == views::kEventKeyPressed && manager->ProcessAccelerator(views::Accelerator(key))) {
    if (!gone() && root_view_) root_view_->ClearAltPressed();
    return true;
  }
  if (gone()) return true;
  // 3. The menu bar's Alt and mnemonic rules.
  if (root_view_ && root_view_->HandleMenuBarKey(event)) return true;
  if (gone()) return true;
  // 4. The focused page, or the focused view when it is not a page's.
  const bool bar_focused = manager && root_view_ && root_view_->menu_bar() && manager->GetFocusedView() &&
                           root_view_->menu_bar()->Contains(manager->GetFocusedView());
  if (target.get() && (page || !bar_focused)) {
    engine::NativeKeyboardEvent forwarded = event;
    if (forwarded.type == engine::kKeyDown) forwarded.type = engine::kRawKeyDown;
    target.get()->ForwardWidgetInputEvent(forwarded);
    if (type_chars && target.get())
      if (std::optional<engine::NativeKeyboardEvent> typed = CharEventOf(forwarded)) target.get()->ForwardWidgetInputEvent(*typed);
    return true;
  }
  if (!manager || (key.type() != views::kEventKeyPressed && key.type() != views::kEventKeyReleased)) return true;
  for (views::View* v = manager->GetFocusedView(); v; v = v->parent()) {
    base::WeakReference<views::View> alive = v->GetWeakReference();
    const bool handled = key.type() == views::kEventKeyReleased ? v->OnKeyReleased(key) : v->OnKeyPressed(key);
    if (!alive || gone()) return true;
    if (handled) return true;
  }
  // A key no view took: F10 opens the menu bar as it does past a page.
  if (root_view_) root_view_->HandleUnhandledMenuBarKey(event);
  return true;
}

}  // namespace runtime
