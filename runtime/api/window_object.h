// The base window object of the browser process: what `new PlainWindow(options)` makes. It owns
// one native window, carries a process-unique id (1 for the first window; ids are never reused),
// is registered by that id while its window is open and pins its own wrapper meanwhile, observes
// the native window and turns its notifications into events on the wrapper, and tears all of this
// down in a fixed order when the native window closes. Main thread only.
//
// Script interface (require('brontile').PlainWindow):
//   new PlainWindow(options)     options: parent (a window), pagePreferences.offscreen, x, y,
//                                width, height, title, show, and the native window's own keys
//   PlainWindow.findById(id)     the open window with that id, or null
//   PlainWindow.list()           every open window
//   id                           read-only
//   close()                      asks the window to close ("close" may prevent it)
//   destroy(), isDestroyed()     closes without asking; whether the object is gone for scripts
//   setParentWindow(parent|null), getParentWindow(), getChildWindows()
//   setMenu(menu|null)           a menu bar (framed windows) and the menu's accelerators
//   setMenuBarVisibility(bool), isMenuBarVisible()
//   setAutoHideMenuBar(bool), isMenuBarAutoHide()   the bar shows on Alt (option autoHideMenuBar)
// Events: "close" (preventDefault() keeps the window open), "closed" (always the last event),
// "focus" and "blur" (delivered after the notification, dropped once the window has closed).
#ifndef BRONTILE_RUNTIME_API_WINDOW_OBJECT_H_
#define BRONTILE_RUNTIME_API_WINDOW_OBJECT_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/memory/weak_reference.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/wrapped_object.h"

namespace runtime {

// The registered name of the base window module; its exports hold the class.
inline constexpr char kWindowModuleName[] = "brontile_browser_window";
void RegisterWindowModule();
void InitWindowModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                      void* priv);

// Option keys the window object reads itself.
inline constexpr char kWindowOptionParent[] = "parent";
inline constexpr char kWindowOptionPagePreferences[] = "pagePreferences";
inline constexpr char kPagePreferenceOffscreen[] = "offscreen";

// Event names.
inline constexpr char kWindowEventClose[] = "close";
inline constexpr char kWindowEventClosed[] = "closed";
inline constexpr char kWindowEventFocus[] = "focus";
inline constexpr char kWindowEventBlur[] = "blur";

class WindowObject;

// The menu model a script value stands for (installed by the menu module); null for any other value.
using WindowMenuResolver = views::MenuModel* (*)(v8::Isolate* isolate, v8::Local<v8::Value> value);
void SetWindowMenuResolver(WindowMenuResolver resolver);

// A weak entry of an id map (the registry, or a window's child windows); when the wrapper is
// collected the entry removes itself from its map.
struct WindowIdEntry;
using WindowIdMap = std::unordered_map<int32_t, std::unique_ptr<WindowIdEntry>>;
struct WindowIdEntry {
  int32_t id = 0;
  v8::Isolate* isolate = nullptr;
  WindowIdMap* map = nullptr;
  v8::Global<v8::Object> wrapper;
};
// Replaces the map's entry for `id` by one for `wrapper`.
void InsertWindowIdEntry(WindowIdMap* map, int32_t id, v8::Isolate* isolate, v8::Local<v8::Object> wrapper);
// Removes the entry for `id`, if there is one.
void EraseWindowIdEntry(WindowIdMap* map, int32_t id);

// The process-wide registry of open windows by id; null until the first window registers.
WindowIdMap* GetWindowObjectRegistry();
WindowObject* FindWindowObjectById(v8::Isolate* isolate, int32_t id);
// The wrappers of the registered windows, in the registry's order.
std::vector<v8::Local<v8::Value>> ListWindowObjects(v8::Isolate* isolate);
// The wrapper of the window object that owns `window`; null when there is none.
v8::Local<v8::Value> NativeWindowToScript(v8::Isolate* isolate, NativeWindow* window);

class WindowObject : public TrackedObjectBase, public WrappedObjectBase, public NativeWindowObserver {
 public:
  static constexpr char kClassName[] = "PlainWindow";

  // The class's constructor template, built once per isolate. Its instances inherit from the
  // event emitter, whose prototype must have been registered.
  static v8::Local<v8::FunctionTemplate> GetClassTemplate(v8::Isolate* isolate);
  // The window object behind a value: a live instance of the class (or of one derived from it).
  static WindowObject* FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value);

  // The script constructor: options from the first argument when it is an object.
  static WrappedObjectBase* Create(ScriptArguments* args);

  WindowObject(v8::Isolate* isolate, const ScriptDictionary& options);
  ~WindowObject() override;

  NativeWindow* native_window() const { return native_window_.get(); }

  // Emits `name` with a new event object on the wrapper; whether a listener prevented the default.
  // False, emitting nothing, when there is no wrapper.
  bool EmitWindowEvent(const char* name);
  // The same from a posted task; dropped when the window has closed meanwhile.
  void EmitWindowEventLater(const char* name);
  // Emits (name, event, title, flag); false without a wrapper.
  bool EmitWindowEventWithTitle(const char* name, std::u16string_view title, bool flag);

  // Closes the native window without asking, unless it is closed already.
  virtual void CloseImmediately();

  // Script methods.
  int32_t GetId() { return id(); }
  void Close();
  void SetParentWindow(v8::Isolate* isolate, v8::Local<v8::Value> parent);
  v8::Local<v8::Value> GetParentWindow();
  std::vector<v8::Local<v8::Value>> GetChildWindows();
  void SetMenu(v8::Isolate* isolate, v8::Local<v8::Value> menu);
  void SetMenuBarVisibility(bool visible) { native_window_->SetMenuBarVisibility(visible); }
  bool IsMenuBarVisible() { return native_window_->IsMenuBarVisible(); }
  void SetAutoHideMenuBar(bool auto_hide) { native_window_->SetAutoHideMenuBar(auto_hide); }
  bool IsMenuBarAutoHide() { return native_window_->IsMenuBarAutoHide(); }

 protected:
  // Registers the window by id and with its parent, then pins the wrapper.
  void InitWithWrapper(v8::Isolate* isolate, v8::Local<v8::Object> wrapper) override;

  // The view the window shows below its menu bar; the window keeps its script object alive.
  void SetContentView(v8::Local<v8::Object> wrapper, views::View* view);
  // Closes every open child window without asking.
  void CloseChildWindows();

  // NativeWindowObserver:
  void OnCloseRequested(bool* prevent) override;
  void OnWindowClosed() override;
  void OnWindowBlur() override;
  void OnWindowFocus() override;

 private:
  static void BuildPrototype(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> constructor);
  // Runs emit(isolate, wrapper) in the wrapper's context; false when there is no wrapper.
  template <typename Emit>
  bool EmitOnWrapper(Emit&& emit);
  void HandleWindowClosed();
  void DetachFromParentWindow();

  v8::Global<v8::Object> parent_;
  WindowIdMap child_windows_;
  std::unique_ptr<NativeWindow> native_window_;
  v8::Global<v8::Object> self_pin_;
  v8::Global<v8::Object> content_view_;
  v8::Global<v8::Value> menu_;
  base::WeakReferenceFactory<WindowObject> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_WINDOW_OBJECT_H_
