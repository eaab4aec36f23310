#include "runtime/api/menu/popup_menu.h"

#include <utility>

#include "engine/common/context_menu_params.h"
#include "engine/views/screen.h"
#include "engine/views/view.h"
#include "runtime/api/menu/menu_module.h"
#include "runtime/api/window_object.h"
#include "runtime/browser/window/native_window.h"

namespace runtime {
namespace {

views::MenuSourceType ToToolkitSourceType(int32_t source_type) {
  switch (source_type) {
    case engine::kMenuSourceMouse:
    case engine::kMenuSourceStylus:
      return views::MenuSourceType::kMouse;
    case engine::kMenuSourceKeyboard:
      return views::MenuSourceType::kKeyboard;
    case engine::kMenuSourceTouch:
    case engine::kMenuSourceTouchEditMenu:
    case engine::kMenuSourceLongPress:
    case engine::kMenuSourceLongTap:
    case engine::kMenuSourceTouchHandle:
      return views::MenuSourceType::kTouch;
    default:
      return views::MenuSourceType::kNone;
  }
}

}  // namespace

// One popup over one window: its runner, and the window it closes with.
class PopupMenu::Popup : public NativeWindowObserver {
 public:
  Popup(NativeWindow* window, base::OnceClosure closed)
      : window_(window->GetNativeWindowWeakReference()), closed_(std::move(closed)) {
    window->AddObserver(this);
  }
  ~Popup() override {
    if (NativeWindow* window = window_.get()) window->RemoveObserver(this);
  }

  views::MenuRunner* runner() const { return runner_.get(); }
  void set_runner(std::unique_ptr<views::MenuRunner> runner) { runner_ = std::move(runner); }
  base::OnceClosure TakeClosedCallback() { return std::move(closed_); }

 private:
  // NativeWindowObserver: the popup closes with its window (this object is gone afterwards).
  void OnWindowClosed() override { runner_->Cancel(); }

  base::WeakReference<NativeWindow> window_;
  std::unique_ptr<views::MenuRunner> runner_;
  base::OnceClosure closed_;
};

v8::Local<v8::Object> PopupMenu::Create(v8::Isolate* isolate, v8::Local<v8::Value> new_target) {
  v8::EscapableHandleScope handles(isolate);
  auto* menu = new PopupMenu(isolate);
  v8::Local<v8::Object> wrapper;
  if (!menu->GetWrapper(isolate).ToLocal(&wrapper)) return {};  // the menu is gone with it
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (!new_target.IsEmpty() && new_target->IsFunction() && new_target != GetMenuConstructor(isolate)) {
    v8::Local<v8::Value> prototype;
    if (new_target.As<v8::Object>()->Get(context, StringToScript(isolate, "prototype")).ToLocal(&prototype) &&
        prototype->IsObject()) {
      (void)wrapper->SetPrototype(context, prototype).FromMaybe(false);
    }
  }
  CallMenuHookNoArgs(isolate, menu, kMenuHookInit);
  return handles.Escape(wrapper);
}

PopupMenu::PopupMenu(v8::Isolate* isolate) : ScriptMenu(isolate) {}

PopupMenu::~PopupMenu() {
  // The menu is going (its script object was collected, or the process ends): its popups close
  // without asking script anything.
  model()->RemoveObserver(this);
  model()->set_delegate(nullptr);
  popups_.clear();
}

void PopupMenu::ShowPopup(WindowObject* window, int32_t x, int32_t y, int32_t positioning_item, int32_t source_type,
                          base::OnceClosure closed) {
  NativeWindow* native_window = window ? window->native_window() : nullptr;
  if (!native_window || native_window->IsWindowClosed()) return;  // `closed` is dropped
  views::Point point;
  // The first popup over the window after the keyboard asked for a context menu is that menu:
  // without a place of its own, it shows where the keyboard asked for it, else at the cursor.
  const std::optional<WindowPoint> keyboard = native_window->TakeKeyboardMenuPoint();
  if (x == -1 || y == -1) {
    point = keyboard ? views::Point{keyboard->x, keyboard->y} : views::Screen::Get().GetCursorScreenPoint();
  } else {
    // (x, y) of the content view, on the screen.
    views::Point origin;
    if (const views::View* content = native_window->GetContentView(); content && content->GetWidget())
      views::View::ConvertPointToScreen(content, &origin);
    point = origin.Offset(x, y);
  }
  const int32_t window_id = window->id();
  // An earlier popup of this menu over the window closes first; its callback runs.
  HidePopup(window_id);

  auto popup = std::make_unique<Popup>(native_window, WrapPopupClosedCallback(this, std::move(closed)));
  const Popup* key = popup.get();
  popup->set_runner(std::make_unique<views::MenuRunner>(
      model(), views::MenuRunner::kContextMenu | views::MenuRunner::kHasMnemonics,
      base::BindRepeating(&PopupMenu::OnPopupClosed, weak_factory_.GetWeakReference(), window_id, key)));
  views::MenuRunner* runner = popup->runner();
  popups_[window_id] = std::move(popup);
  (void)positioning_item;  // the point alone places the menu (on the display, inside its work area)
  runner->RunMenuAt(native_window->GetWidget(), nullptr, views::Rect(point.x, point.y, 0, 0),
                    views::MenuRunner::kAnchorTopLeft, ToToolkitSourceType(source_type));
}

void PopupMenu::HidePopup(int32_t window_id) { ClosePopupAt(window_id); }

bool PopupMenu::ClosePopupAt(int32_t window_id) {
  auto it = popups_.find(window_id);
  if (it == popups_.end()) return false;
  // A runner that is no longer open (its close is under way) still counts as the entry.
  if (views::MenuRunner* runner = it->second->runner(); runner && runner->IsRunning()) {
    runner->Cancel();
  } else {
    popups_.erase(it);
  }
  return true;
}

views::MenuRunner* PopupMenu::GetPopupRunner(int32_t window_id) const {
  auto it = popups_.find(window_id);
  return it == popups_.end() ? nullptr : it->second->runner();
}

void PopupMenu::OnPopupClosed(int32_t window_id, const Popup* popup) {
  auto it = popups_.find(window_id);
  if (it == popups_.end() || it->second.get() != popup) return;
  base::OnceClosure closed = it->second->TakeClosedCallback();
  // The runner is inside its close: it is deleted here and touches nothing of its own afterwards.
  popups_.erase(it);
  std::move(closed).Run();
}

}  // namespace runtime
