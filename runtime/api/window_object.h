// The base window object of the browser process: what `new PlainWindow(options)` makes. It owns
// one native window, carries a process-unique id (1 for the first window; ids are never reused),
// is registered by that id while its window is open and pins its own wrapper meanwhile, observes
// the native window and turns its notifications into events on the wrapper, and tears all of this
// down in a fixed order when the native window closes. Main thread only.
//
// Script interface (require('brontile').PlainWindow):
//   new PlainWindow(options)     options: parent (a window), pagePreferences.offscreen, icon, x,
//                                y, width, height, title, show, and the native window's own keys
//   PlainWindow.findById(id)     the open window with that id, or null
//   PlainWindow.list()           every open window
//   id                           read-only
//   close()                      asks the window to close ("close" may prevent it)
//   destroy(), isDestroyed()     closes without asking; whether the object is gone for scripts
//   setParentWindow(parent|null), getParentWindow(), getChildWindows()
//   setMenu(menu|null)           a menu bar (framed windows) and the menu's accelerators
//   setMenuBarVisibility(bool), isMenuBarVisible()
//   setAutoHideMenuBar(bool), isMenuBarAutoHide()   the bar shows on Alt (option autoHideMenuBar)
//   show states, bounds, sizes, flags and the rest of the method table (BuildPrototype's order);
//   hookWindowMessage(number, fn(wParam, lParam)) with 8-byte buffers of the parameters;
//   setProgressBar(value, {mode}), setThumbarButtons([...]), setThumbnailClip, setThumbnailToolTip;
//   setContentView(view), addChildView / removeChildView / raiseChildView, getChildViews, setIcon
// Events: "close" (preventDefault() keeps the window open), "closed" (always the last event),
// "focus" and "blur" (delivered after the notification, dropped once the window has closed), and
// one per notification of the native window (the kWindowEvent names below); "will-resize",
// "will-move" and "system-context-menu" may be prevented.
#ifndef BRONTILE_RUNTIME_API_WINDOW_OBJECT_H_
#define BRONTILE_RUNTIME_API_WINDOW_OBJECT_H_

#include <v8.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/memory/weak_reference.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/persistent_object_ref.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_function_callback.h"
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
inline constexpr char kWindowOptionIcon[] = "icon";

// Event names, in the order of the native window's notifications. Nine share their name with a
// method.
inline constexpr char kWindowEventClose[] = "close";
inline constexpr char kWindowEventClosed[] = "closed";
inline constexpr char kWindowEventSessionEnd[] = "session-end";
inline constexpr char kWindowEventBlur[] = "blur";
inline constexpr char kWindowEventFocus[] = "focus";
inline constexpr char kWindowEventShow[] = "show";
inline constexpr char kWindowEventHide[] = "hide";
inline constexpr char kWindowEventMaximize[] = "maximize";
inline constexpr char kWindowEventUnmaximize[] = "unmaximize";
inline constexpr char kWindowEventMinimize[] = "minimize";
inline constexpr char kWindowEventRestore[] = "restore";
inline constexpr char kWindowEventWillResize[] = "will-resize";
inline constexpr char kWindowEventResize[] = "resize";
inline constexpr char kWindowEventResized[] = "resized";
inline constexpr char kWindowEventWillMove[] = "will-move";
inline constexpr char kWindowEventMove[] = "move";
inline constexpr char kWindowEventMoved[] = "moved";
inline constexpr char kWindowEventEnterFullScreen[] = "enter-full-screen";
inline constexpr char kWindowEventLeaveFullScreen[] = "leave-full-screen";
inline constexpr char kWindowEventAppCommand[] = "app-command";
inline constexpr char kWindowEventScaleGesture[] = "scale-gesture";
inline constexpr char kWindowEventSheetBegin[] = "sheet-begin";
inline constexpr char kWindowEventSheetEnd[] = "sheet-end";
inline constexpr char kWindowEventEnterPageFullScreen[] = "enter-page-fullscreen";
inline constexpr char kWindowEventLeavePageFullScreen[] = "leave-page-fullscreen";
inline constexpr char kWindowEventAlwaysOnTopChanged[] = "always-on-top-changed";
inline constexpr char kWindowEventSwipe[] = "swipe";
inline constexpr char kWindowEventSystemNotification[] = "system-notification";
inline constexpr char kWindowEventNewTab[] = "new-window-tab";
inline constexpr char kWindowEventSystemContextMenu[] = "system-context-menu";
// The one key of the will-resize event's details.
inline constexpr char kWillResizeDetailsEdge[] = "edge";

// Progress-bar modes of the options' mode name: exact names only; any other one is normal.
inline constexpr int32_t kProgressModeNone = 0;
inline constexpr int32_t kProgressModeIndeterminate = 1;
inline constexpr int32_t kProgressModeError = 2;
inline constexpr int32_t kProgressModePaused = 3;
inline constexpr int32_t kProgressModeNormal = 4;
int32_t ProgressModeFromName(std::string_view name);
// The always-on-top level of a call that names none.
inline constexpr char kDefaultAlwaysOnTopLevel[] = "floating";

// Makes the native windows of new window objects in place of the platform's (tests); null
// restores the platform's.
using NativeWindowFactory = std::unique_ptr<NativeWindow> (*)(const ScriptDictionary& options, NativeWindow* parent);
void SetNativeWindowFactoryForTesting(NativeWindowFactory factory);

class WindowObject;
class ChildViewObject;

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
  // Invalidated when the window closes.
  base::WeakReference<WindowObject> GetWindowWeakReference() { return weak_factory_.GetWeakReference(); }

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
  void RemoveMenu();
  void SetMenuBarVisibility(bool visible) { native_window_->SetMenuBarVisible(visible); }
  bool IsMenuBarVisible() { return native_window_->IsMenuBarVisible(); }
  void SetAutoHideMenuBar(bool auto_hide) { native_window_->SetMenuBarShownOnAlt(auto_hide); }
  bool IsMenuBarAutoHide() { return native_window_->IsMenuBarShownOnAlt(); }

  // The virtuals a derived window may take over.
  virtual void Focus() { native_window_->Focus(true); }
  virtual void Blur() { native_window_->Focus(false); }
  virtual void SetBackgroundColor(std::string color);
  virtual void SetStoredString(v8::Isolate* isolate, v8::Local<v8::Value> value);

  // The method table's members.
  bool IsFocused() { return native_window_->IsFocused(); }
  void Show() { native_window_->Show(); }
  void ShowInactive();
  void Hide() { native_window_->Hide(); }
  bool IsVisible() { return native_window_->IsVisible(); }
  bool IsEnabled() { return native_window_->IsEnabled(); }
  void SetEnabled(bool enabled) { native_window_->SetEnabled(enabled); }
  void Maximize() { native_window_->Maximize(); }
  void Unmaximize() { native_window_->Unmaximize(); }
  bool IsMaximized() { return native_window_->IsMaximized(); }
  void Minimize() { native_window_->Minimize(); }
  void Restore() { native_window_->Restore(); }
  bool IsMinimized() { return native_window_->IsMinimized(); }
  void SetFullScreen(bool full_screen) { native_window_->SetFullScreen(full_screen); }
  bool IsFullScreen() { return native_window_->IsFullScreen(); }
  void SetBounds(WindowRect bounds, ScriptArguments* args);
  WindowRect GetBounds() { return native_window_->GetBounds(); }
  bool IsNormal() { return native_window_->IsNormal(); }
  WindowRect GetNormalBounds() { return native_window_->GetNormalBounds(); }
  void SetSize(int32_t width, int32_t height, ScriptArguments* args);
  std::vector<int32_t> GetSize();
  void SetContentBounds(WindowRect bounds, ScriptArguments* args);
  WindowRect GetContentBounds() { return native_window_->GetContentBounds(); }
  void SetContentSize(int32_t width, int32_t height, ScriptArguments* args);
  std::vector<int32_t> GetContentSize();
  void SetMinimumSize(int32_t width, int32_t height);
  std::vector<int32_t> GetMinimumSize();
  void SetMaximumSize(int32_t width, int32_t height);
  std::vector<int32_t> GetMaximumSize();
  void SetStoredNumbers(double first, ScriptArguments* args);
  void PlaceBelow(std::string source_id, ScriptArguments* args);
  void RaiseToTop() { native_window_->RaiseToTop(); }
  void SetResizable(bool on) { native_window_->SetResizable(on); }
  bool IsResizable() { return native_window_->IsResizable(); }
  void SetMovable(bool on) { native_window_->SetMoveAllowed(on); }
  bool IsMovable() { return native_window_->IsMoveAllowed(); }
  void SetMinimizable(bool on) { native_window_->SetMinimizeAllowed(on); }
  bool IsMinimizable() { return native_window_->IsMinimizeAllowed(); }
  void SetMaximizable(bool on) { native_window_->SetMaximizeAllowed(on); }
  bool IsMaximizable() { return native_window_->IsMaximizeAllowed(); }
  void SetFullScreenable(bool on) { native_window_->SetFullScreenAllowed(on); }
  bool IsFullScreenable() { return native_window_->IsFullScreenAllowed(); }
  void SetClosable(bool on) { native_window_->SetCloseAllowed(on); }
  bool IsClosable() { return native_window_->IsCloseAllowed(); }
  void SetAlwaysOnTop(bool on, ScriptArguments* args);
  bool IsAlwaysOnTop() { return native_window_->IsAlwaysOnTop(); }
  void Center() { native_window_->Center(); }
  void SetPosition(int32_t x, int32_t y, ScriptArguments* args);
  std::vector<int32_t> GetPosition();
  void SetTitle(std::string title) { native_window_->SetTitle(title); }
  std::string GetTitle() { return native_window_->GetTitle(); }
  void SetWindowText(std::string text);
  std::string GetWindowText();
  void FlashFrame(bool flash) { native_window_->FlashFrame(flash); }
  void SetSkipTaskbar(bool skip) { native_window_->SetTaskbarButtonHidden(skip); }
  void SetSimpleFullScreen(bool on) { native_window_->SetFullScreenSecondary(on); }
  bool IsSimpleFullScreen() { return native_window_->IsFullScreenSecondary(); }
  void SetKiosk(bool on) { native_window_->SetFlagB(on); }
  bool IsKiosk() { return native_window_->GetFlagB(); }
  bool IsTabletMode() { return native_window_->GetFlagC(); }
  std::string GetBackgroundColor();
  void SetHasShadow(bool on) { native_window_->SetHasShadow(on); }
  bool HasShadow() { return native_window_->HasShadow(); }
  void SetOpacity(double opacity) { native_window_->SetOpacity(opacity); }
  double GetOpacity() { return native_window_->GetOpacity(); }
  void SetShape(std::vector<WindowRect> rects);
  void SetRepresentedFilename(std::string) {}
  std::string GetRepresentedFilename() { return std::string(); }
  void SetDocumentEdited(bool) {}
  bool IsDocumentEdited() { return false; }
  void SetIgnoreMouseEvents(bool ignore, ScriptArguments* args);
  void SetContentProtection(bool on) { native_window_->SetExcludeFromCapture(on); }
  void SetFocusable(bool on) { native_window_->SetActivatable(on); }
  bool IsFocusable() { return native_window_->IsActivatable(); }
  std::string GetMediaSourceId() { return native_window_->GetSourceId(); }
  v8::Local<v8::Value> GetNativeWindowHandle();
  void SetProgressBar(double progress, ScriptArguments* args);
  void SetOverlayIcon(engine::image::ImageValue image, std::string description) {
    native_window_->SetOverlayIcon(image, description);
  }
  void SetVisibleOnAllWorkspaces(bool on, ScriptArguments* args);
  bool IsVisibleOnAllWorkspaces() { return native_window_->GetFlagE(); }
  void SetBackgroundMaterial(std::string material) { native_window_->SetSystemBackdrop(material); }
  void SetTouchBar(std::vector<PersistentObjectRef>) {}
  void SetToolbarStyle(std::string) {}
  void SetVibrancyOptions(PersistentObjectRef) {}
  void SetAspectRatio(double ratio, ScriptArguments* args);
  void PreviewFile(std::string path, ScriptArguments* args);
  void ClosePreview() {}
  v8::Local<v8::Value> GetContentView();
  bool IsModal() { return native_window_->is_modal(); }
  bool HookWindowMessage(uint32_t message, WindowMessageCallback callback);
  bool IsWindowMessageHooked(uint32_t message) { return message_hooks_.count(message) != 0; }
  void UnhookWindowMessage(uint32_t message) { message_hooks_.erase(message); }
  void UnhookAllWindowMessages() { message_hooks_.clear(); }
  void SetAppDetails(ScriptDictionary options);

  // Child views over the content view, the last one on top. A view shows in one window at a time:
  // adding it to another window moves it.
  void SetContentViewObject(ChildViewObject* view);
  void SetTopChildView(v8::Isolate* isolate, v8::Local<v8::Value> view);
  void AddChildView(ChildViewObject* view);
  void RemoveChildView(ChildViewObject* view);
  // Throws, changing nothing, for a view this window does not show.
  void RaiseChildView(ChildViewObject* view);
  std::vector<v8::Local<v8::Value>> GetChildViews();
  // Null without views; throws when more than one view is attached.
  v8::Local<v8::Value> GetTopChildView();
  // Detaches every attached view.
  void DetachAllChildViews();
  // Tells each child view that the window was shown, hidden, minimized or restored.
  void NotifyChildViewsOfVisibility();
  // The window's icon from a file path or a native image, at the system's small and large sizes.
  void SetIcon(v8::Isolate* isolate, v8::Local<v8::Value> icon);
  // The taskbar host's answers; false for a window without one.
  bool SetThumbarButtons(ScriptArguments* args);
  bool SetThumbnailClip(WindowRect bounds);
  bool SetThumbnailToolTip(std::string text);

 protected:
  // Registers the window by id and with its parent, then pins the wrapper.
  void InitWithWrapper(v8::Isolate* isolate, v8::Local<v8::Object> wrapper) override;

  // The view the window shows below its menu bar; the window keeps its script object alive. The
  // child views are detached first.
  void SetContentView(v8::Local<v8::Object> wrapper, views::View* view);
  // Closes every open child window without asking.
  void CloseChildWindows();

  // NativeWindowObserver: each notification becomes its event.
  void OnCloseRequested(bool* prevent) override;
  void OnWindowClosed() override;
  void OnSystemShutdown() override;
  void OnWindowBlur() override;
  void OnWindowFocus() override;
  void OnWindowShow() override;
  void OnWindowHide() override;
  void OnWindowMaximize() override;
  void OnWindowUnmaximize() override;
  void OnWindowMinimize() override;
  void OnWindowRestore() override;
  void OnWindowWillResize(const WindowRect& new_bounds, const int32_t& edge, bool* prevent) override;
  void OnWindowResize() override;
  void OnWindowResized() override;
  void OnWindowWillMove(const WindowRect& new_bounds, bool* prevent) override;
  void OnWindowMove() override;
  void OnWindowMoved() override;
  void OnEnterFullScreen() override;
  void OnLeaveFullScreen() override;
  void OnWindowAppCommand(const std::string& command) override;
  void OnWindowScaleGesture(float scale) override;
  void OnWindowSheetBegin() override;
  void OnWindowSheetEnd() override;
  void OnPageEnterFullScreen() override;
  void OnPageLeaveFullScreen() override;
  void OnAlwaysOnTopChanged() override;
  void OnWindowSwipe(const std::string& direction) override;
  void OnWindowSystemNotification(const std::string& name, const VariantValue& details) override;
  void OnWindowNewTab() override;
  void OnSystemContextMenu(int32_t x, int32_t y, bool* prevent) override;
  void OnWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param) override;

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
  std::map<uint32_t, WindowMessageCallback> message_hooks_;
  std::vector<v8::Global<v8::Object>> child_views_;
  base::WeakReferenceFactory<WindowObject> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_WINDOW_OBJECT_H_
