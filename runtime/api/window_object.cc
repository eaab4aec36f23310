/*
 * Implements the script-facing window class: each WindowObject owns a native window, forwards
 * script calls to it and turns its notifications into events on the script wrapper. Construction
 * runs in a fixed order: the constructor makes the native window, InitWithWrapper registers the
 * wrapper by id, and then the native window is initialised from the options. Windows refer to each
 * other through handles and id maps instead of raw pointers, so a lookup can come back empty and
 * callers test for it. Closing starts in the native window, detaches the wrapper, emits the closed
 * event and leaves the destruction to a posted task.
 */
#include "runtime/api/window_object.h"

#include "runtime/api/page/page_object.h"

#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "runtime/api/child_view_object.h"
#include "runtime/api/script_value_helpers.h"
#include "platform/icon/icon.h"
#include "runtime/common/native_image.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/api/thumbnail_button_converters.h"
#include "runtime/api/window_call.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/value_converters.h"
#include "runtime/common/color_string.h"
#include "runtime/common/geometry_converters.h"
#include "base/strings/utf.h"
#include <node_buffer.h>
#include <algorithm>
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

// The key of the class template in each isolate's template store.
constexpr char kWindowClassTemplateKey = 0;

// Window ids: the first window gets 1; never reused.
int32_t g_last_window_id = 0;

// Created by the first InitWithWrapper and null until then, which is why the lookups and the
// teardown code test it first. Its entries hold the wrappers weakly, so being listed here does not
// keep a window alive.
WindowIdMap* g_registry = nullptr;
// Null until SetWindowMenuResolver runs; until then SetMenu refuses anything but null or undefined
// with a type error.
WindowMenuResolver g_menu_resolver = nullptr;
// When null, the constructor uses CreateNativeWindow.
NativeWindowFactory g_native_window_factory = nullptr;

// Reads the next argument into `out` when there is one and it converts; otherwise `out` keeps its
// default. Never an error.
template <typename T>
void ReadOptionalArgument(ScriptArguments* args, T* out) {
  if (args->next() >= args->Length()) return;
  // Converted into a local first, so a conversion that fails part way cannot leave a half-written
  // value in the caller's default.
  T value{};
  if (ConvertFromScript(args->isolate(), args->At(args->next()), &value)) *out = value;
  // The argument is consumed even when it did not convert, so that a later optional argument is
  // still read from its own position.
  args->Skip();
}

// The next argument as an options dictionary; an empty one when it is missing or not an object.
ScriptDictionary ReadOptionalDictionary(ScriptArguments* args) {
  // Starts from an empty dictionary, so callers can look up keys without asking whether the
  // argument was there; each missing key then leaves the caller's default in place.
  ScriptDictionary options = ScriptDictionary::CreateEmpty(args->isolate());
  if (args->next() >= args->Length()) return options;
  ConvertValueToDictionary(args->isolate(), args->At(args->next()), &options);
  args->Skip();
  return options;
}

std::vector<int32_t> SizeToScript(const WindowSize& size) { return {size.width, size.height}; }

// Clamps sizes that come from script: -20 becomes 0, while 0 and 300 pass unchanged.
int32_t NonNegative(int32_t value) { return std::max(0, value); }

// An 8-byte buffer of a message parameter in native byte order; null when none can be made.
v8::Local<v8::Value> MessageParameterBuffer(v8::Isolate* isolate, uint64_t value) {
  // The eight bytes are copied into memory owned by the buffer, so the result stays valid after
  // the `value` parameter is gone, and script writing into it changes nothing on the native side.
  v8::Local<v8::Object> buffer;
  if (!node::Buffer::Copy(isolate, reinterpret_cast<const char*>(&value), sizeof(value)).ToLocal(&buffer))
    return v8::Null(isolate);
  return buffer;
}

// Runs when the collector finds a wrapper that is held by weak handles alone. V8 requires the
// handle to be reset inside this callback. Resetting it first also makes EraseWindowIdEntry skip
// ClearWeak, because the handle is empty by then. The entry is destroyed by that erase and must
// not be touched afterwards.
void OnWindowIdEntryCollected(const v8::WeakCallbackInfo<WindowIdEntry>& info) {
  WindowIdEntry* entry = info.GetParameter();
  entry->wrapper.Reset();
  EraseWindowIdEntry(entry->map, entry->id);
}

// Enters the wrapper's context for an emission that may come from a posted task.
struct WrapperContextScope {
  explicit WrapperContextScope(v8::Local<v8::Object> wrapper) {
    v8::Local<v8::Context> context;
    // The scope lives in an optional because the creation context may be unavailable; in that case
    // no context is entered and the emission goes on in the current one, if there is one.
    if (wrapper->GetCreationContext().ToLocal(&context)) scope.emplace(context);
  }
  std::optional<v8::Context::Scope> scope;
};

// Script's `findById`: an unknown id, or one whose window has closed, gives null instead of an
// error.
v8::Local<v8::Value> FindWindowById(v8::Isolate* isolate, int32_t id) {
  WindowObject* window = FindWindowObjectById(isolate, id);
  if (!window) return v8::Null(isolate);
  return window->GetWrapper();
}

v8::Local<v8::Value> ListWindows(v8::Isolate* isolate) {
  return ValueVectorToScriptArray(isolate, ListWindowObjects(isolate));
}

}  // namespace

// Unknown names are not an error: they fall through to the normal mode, so "paused" gives
// kProgressModePaused while "Paused" gives kProgressModeNormal, as the comparison is
// case-sensitive.
int32_t ProgressModeFromName(std::string_view name) {
  if (name == "none") return kProgressModeNone;
  if (name == "indeterminate") return kProgressModeIndeterminate;
  if (name == "error") return kProgressModeError;
  if (name == "paused") return kProgressModePaused;
  return kProgressModeNormal;
}

// Affects windows constructed after the call; passing null goes back to CreateNativeWindow.
void SetNativeWindowFactoryForTesting(NativeWindowFactory factory) { g_native_window_factory = factory; }

// Used both for the global registry and for a parent's child list, so one window can have an entry
// in two maps under the same id. Each entry records its own map, which lets the collection
// callback erase it from the right one. An entry already stored under the id is replaced.
void InsertWindowIdEntry(WindowIdMap* map, int32_t id, v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
  auto entry = std::make_unique<WindowIdEntry>();
  entry->id = id;
  entry->isolate = isolate;
  entry->map = map;
  entry->wrapper.Reset(isolate, wrapper);
  // The callback parameter is the entry's raw address. It stays valid when the unique_ptr moves
  // into the map, since the move transfers ownership and leaves the object where it is.
  entry->wrapper.SetWeak(entry.get(), &OnWindowIdEntryCollected, v8::WeakCallbackType::kParameter);
  (*map)[id] = std::move(entry);
}

// Safe to repeat: an id that is not in the map is ignored. HandleWindowClosed and the destructor
// both rely on this, as each erases the same registry entry.
void EraseWindowIdEntry(WindowIdMap* map, int32_t id) {
  auto it = map->find(id);
  if (it == map->end()) return;
  std::unique_ptr<WindowIdEntry> entry = std::move(it->second);
  // The entry is taken out of the map before its handle is released, so the map no longer shows
  // the id while the entry is being torn down.
  map->erase(it);
  // An entry that is erased while its wrapper is alive must cancel the weak callback, which would
  // otherwise run later with a pointer to a freed entry. The handle is already empty when the
  // erase comes from that callback.
  if (!entry->wrapper.IsEmpty()) entry->wrapper.ClearWeak();
  entry->wrapper.Reset();
}

// Null until the first window has been given its wrapper.
WindowIdMap* GetWindowObjectRegistry() { return g_registry; }

// Goes from id to wrapper to native object, and gives null if any step fails: no registry yet,
// unknown id, a collected wrapper, or a wrapper that FromScript does not accept. It creates a
// local handle, so the caller needs an open HandleScope.
WindowObject* FindWindowObjectById(v8::Isolate* isolate, int32_t id) {
  if (!g_registry) return nullptr;
  auto it = g_registry->find(id);
  if (it == g_registry->end() || it->second->wrapper.IsEmpty()) return nullptr;
  return WindowObject::FromScript(isolate, it->second->wrapper.Get(isolate));
}

// Collected wrappers are skipped, so the result can be shorter than the registry. The order is the
// map's iteration order; callers should not read creation order into it.
std::vector<v8::Local<v8::Value>> ListWindowObjects(v8::Isolate* isolate) {
  std::vector<v8::Local<v8::Value>> wrappers;
  if (!g_registry) return wrappers;
  wrappers.reserve(g_registry->size());
  for (const auto& [id, entry] : *g_registry) {
    if (!entry->wrapper.IsEmpty()) wrappers.push_back(entry->wrapper.Get(isolate));
  }
  return wrappers;
}

// Maps a native window back to its script object through the tracked id that InitWithWrapper
// attached. An id of 0 means that none was attached, and the answer is null, as it is for a window
// that has left the registry.
v8::Local<v8::Value> NativeWindowToScript(v8::Isolate* isolate, NativeWindow* window) {
  int32_t id = GetTrackedObjectId(window);
  WindowObject* object = id != 0 ? FindWindowObjectById(isolate, id) : nullptr;
  if (!object) return v8::Null(isolate);
  return object->GetWrapper();
}

// Page objects find their owner window's script object through this.
[[maybe_unused]] const bool kPageOwnerWindowConverterSet = (SetNativeWindowScriptConverter(&NativeWindowToScript), true);

// Builds the class template once per isolate and returns the cached one afterwards. The cache is
// keyed by the address of kWindowClassTemplateKey, not by its value. FromScript recognises
// wrappers by this exact template, so making a second one in the same isolate would make existing
// windows fail its instance test.
v8::Local<v8::FunctionTemplate> WindowObject::GetClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kWindowClassTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate, &WindowConstructorHandler<&WindowObject::Create>);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kClassName));
  // One internal field is needed on each instance to hold the pointer to the native object.
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  BuildPrototype(isolate, tmpl);
  // Stored only after the prototype is complete. BuildPrototype is handed the template as a
  // parameter and must not fetch it through GetClassTemplate, which would find nothing cached yet
  // and start building again.
  data->SetFunctionTemplate(&kWindowClassTemplateKey, tmpl);
  return tmpl;
}

// Connects script method names to member functions at compile time. The script name is the string,
// and it does not always match the member: `setChildView` runs SetTopChildView, `setSheetOffset`
// runs SetStoredNumbers and `setWindowButtonPosition` runs SetStoredString. Look a method up by
// its string here before changing or removing the member behind it.
void WindowObject::BuildPrototype(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> constructor) {
  AddDestroyMethods(isolate, constructor);
  ObjectTemplateBuilder builder(isolate, constructor);
  using W = WindowObject;
  SetWindowMethod<&W::SetContentViewObject>(builder, "setContentView");
  SetWindowMethod<&W::Close>(builder, "close");
  SetWindowMethod<&W::Focus>(builder, "focus");
  SetWindowMethod<&W::Blur>(builder, "blur");
  SetWindowMethod<&W::IsFocused>(builder, "isFocused");
  SetWindowMethod<&W::Show>(builder, "show");
  SetWindowMethod<&W::ShowInactive>(builder, "showInactive");
  SetWindowMethod<&W::Hide>(builder, "hide");
  SetWindowMethod<&W::IsVisible>(builder, "isVisible");
  SetWindowMethod<&W::IsEnabled>(builder, "isEnabled");
  SetWindowMethod<&W::SetEnabled>(builder, "setEnabled");
  SetWindowMethod<&W::Maximize>(builder, "maximize");
  SetWindowMethod<&W::Unmaximize>(builder, "unmaximize");
  SetWindowMethod<&W::IsMaximized>(builder, "isMaximized");
  SetWindowMethod<&W::Minimize>(builder, "minimize");
  SetWindowMethod<&W::Restore>(builder, "restore");
  SetWindowMethod<&W::IsMinimized>(builder, "isMinimized");
  SetWindowMethod<&W::SetFullScreen>(builder, "setFullScreen");
  SetWindowMethod<&W::IsFullScreen>(builder, "isFullScreen");
  SetWindowMethod<&W::SetBounds>(builder, "setBounds");
  SetWindowMethod<&W::GetBounds>(builder, "getBounds");
  SetWindowMethod<&W::IsNormal>(builder, "isNormal");
  SetWindowMethod<&W::GetNormalBounds>(builder, "getNormalBounds");
  SetWindowMethod<&W::SetSize>(builder, "setSize");
  SetWindowMethod<&W::GetSize>(builder, "getSize");
  SetWindowMethod<&W::SetContentBounds>(builder, "setContentBounds");
  SetWindowMethod<&W::GetContentBounds>(builder, "getContentBounds");
  SetWindowMethod<&W::SetContentSize>(builder, "setContentSize");
  SetWindowMethod<&W::GetContentSize>(builder, "getContentSize");
  SetWindowMethod<&W::SetMinimumSize>(builder, "setMinimumSize");
  SetWindowMethod<&W::GetMinimumSize>(builder, "getMinimumSize");
  SetWindowMethod<&W::SetMaximumSize>(builder, "setMaximumSize");
  SetWindowMethod<&W::GetMaximumSize>(builder, "getMaximumSize");
  SetWindowMethod<&W::SetStoredNumbers>(builder, "setSheetOffset");
  SetWindowMethod<&W::PlaceBelow>(builder, "moveAbove");
  SetWindowMethod<&W::RaiseToTop>(builder, "moveTop");
  SetWindowMethod<&W::SetResizable>(builder, "setResizable");
  SetWindowMethod<&W::IsResizable>(builder, "isResizable");
  SetWindowMethod<&W::SetMovable>(builder, "setMovable");
  SetWindowMethod<&W::IsMovable>(builder, "isMovable");
  SetWindowMethod<&W::SetMinimizable>(builder, "setMinimizable");
  SetWindowMethod<&W::IsMinimizable>(builder, "isMinimizable");
  SetWindowMethod<&W::SetMaximizable>(builder, "setMaximizable");
  SetWindowMethod<&W::IsMaximizable>(builder, "isMaximizable");
  SetWindowMethod<&W::SetFullScreenable>(builder, "setFullScreenable");
  SetWindowMethod<&W::IsFullScreenable>(builder, "isFullScreenable");
  SetWindowMethod<&W::SetClosable>(builder, "setClosable");
  SetWindowMethod<&W::IsClosable>(builder, "isClosable");
  SetWindowMethod<&W::SetAlwaysOnTop>(builder, "setAlwaysOnTop");
  SetWindowMethod<&W::IsAlwaysOnTop>(builder, "isAlwaysOnTop");
  SetWindowMethod<&W::Center>(builder, "center");
  SetWindowMethod<&W::SetPosition>(builder, "setPosition");
  SetWindowMethod<&W::GetPosition>(builder, "getPosition");
  SetWindowMethod<&W::SetTitle>(builder, "setTitle");
  SetWindowMethod<&W::GetTitle>(builder, "getTitle");
  // `accessibleTitle` is a property rather than a method pair: reading it calls GetWindowText and
  // assigning to it calls SetWindowText.
  constructor->PrototypeTemplate()->SetAccessorProperty(
      StringToScriptSymbol(isolate, "accessibleTitle"),
      internal::CreateWindowCallTemplate(
          isolate, &internal::WindowCallHandler<internal::MethodTarget<&W::GetWindowText>, W, std::string>,
          constructor, kClassName),
      internal::CreateWindowCallTemplate(
          isolate, &internal::WindowCallHandler<internal::MethodTarget<&W::SetWindowText>, W, void, std::string>,
          constructor, kClassName));
  SetWindowMethod<&W::FlashFrame>(builder, "flashFrame");
  SetWindowMethod<&W::SetSkipTaskbar>(builder, "setSkipTaskbar");
  SetWindowMethod<&W::SetSimpleFullScreen>(builder, "setSimpleFullScreen");
  SetWindowMethod<&W::IsSimpleFullScreen>(builder, "isSimpleFullScreen");
  SetWindowMethod<&W::SetKiosk>(builder, "setKiosk");
  SetWindowMethod<&W::IsKiosk>(builder, "isKiosk");
  SetWindowMethod<&W::IsTabletMode>(builder, "isTabletMode");
  SetWindowMethod<&W::SetBackgroundColor>(builder, "setBackgroundColor");
  SetWindowMethod<&W::GetBackgroundColor>(builder, "getBackgroundColor");
  SetWindowMethod<&W::SetHasShadow>(builder, "setHasShadow");
  SetWindowMethod<&W::HasShadow>(builder, "hasShadow");
  SetWindowMethod<&W::SetOpacity>(builder, "setOpacity");
  SetWindowMethod<&W::GetOpacity>(builder, "getOpacity");
  SetWindowMethod<&W::SetShape>(builder, "setShape");
  SetWindowMethod<&W::SetRepresentedFilename>(builder, "setRepresentedFilename");
  SetWindowMethod<&W::GetRepresentedFilename>(builder, "getRepresentedFilename");
  SetWindowMethod<&W::SetDocumentEdited>(builder, "setDocumentEdited");
  SetWindowMethod<&W::IsDocumentEdited>(builder, "isDocumentEdited");
  SetWindowMethod<&W::SetIgnoreMouseEvents>(builder, "setIgnoreMouseEvents");
  SetWindowMethod<&W::SetContentProtection>(builder, "setContentProtection");
  SetWindowMethod<&W::SetFocusable>(builder, "setFocusable");
  SetWindowMethod<&W::IsFocusable>(builder, "isFocusable");
  SetWindowMethod<&W::SetMenu>(builder, "setMenu");
  SetWindowMethod<&W::RemoveMenu>(builder, "removeMenu");
  SetWindowMethod<&W::SetParentWindow>(builder, "setParentWindow");
  SetWindowMethod<&W::SetTopChildView>(builder, "setChildView");
  SetWindowMethod<&W::AddChildView>(builder, "addChildView");
  SetWindowMethod<&W::RemoveChildView>(builder, "removeChildView");
  SetWindowMethod<&W::RaiseChildView>(builder, "raiseChildView");
  SetWindowMethod<&W::GetMediaSourceId>(builder, "getMediaSourceId");
  SetWindowMethod<&W::GetNativeWindowHandle>(builder, "getNativeWindowHandle");
  SetWindowMethod<&W::SetProgressBar>(builder, "setProgressBar");
  SetWindowMethod<&W::SetOverlayIcon>(builder, "setOverlayIcon");
  SetWindowMethod<&W::SetVisibleOnAllWorkspaces>(builder, "setVisibleOnAllWorkspaces");
  SetWindowMethod<&W::IsVisibleOnAllWorkspaces>(builder, "isVisibleOnAllWorkspaces");
  SetWindowMethod<&W::SetStoredString>(builder, "setWindowButtonPosition");
  SetWindowMethod<&W::SetBackgroundMaterial>(builder, "setBackgroundMaterial");
  SetWindowMethod<&W::SetTouchBar>(builder, "setTouchBar");
  SetWindowMethod<&W::SetToolbarStyle>(builder, "setToolbarStyle");
  SetWindowMethod<&W::SetVibrancyOptions>(builder, "setVibrancyOptions");
  SetWindowMethod<&W::SetAutoHideMenuBar>(builder, "setAutoHideMenuBar");
  SetWindowMethod<&W::IsMenuBarAutoHide>(builder, "isMenuBarAutoHide");
  SetWindowMethod<&W::SetMenuBarVisibility>(builder, "setMenuBarVisibility");
  SetWindowMethod<&W::IsMenuBarVisible>(builder, "isMenuBarVisible");
  SetWindowMethod<&W::SetAspectRatio>(builder, "setAspectRatio");
  SetWindowMethod<&W::PreviewFile>(builder, "previewFile");
  SetWindowMethod<&W::ClosePreview>(builder, "closePreview");
  SetWindowMethod<&W::GetContentView>(builder, "getContentView");
  SetWindowMethod<&W::GetParentWindow>(builder, "getParentWindow");
  SetWindowMethod<&W::GetChildWindows>(builder, "getChildWindows");
  SetWindowMethod<&W::GetTopChildView>(builder, "getChildView");
  SetWindowMethod<&W::GetChildViews>(builder, "getChildViews");
  SetWindowMethod<&W::IsModal>(builder, "isModal");
  SetWindowMethod<&W::SetThumbarButtons>(builder, "setThumbarButtons");
  SetWindowMethod<&W::HookWindowMessage>(builder, "hookWindowMessage");
  SetWindowMethod<&W::IsWindowMessageHooked>(builder, "isWindowMessageHooked");
  SetWindowMethod<&W::UnhookWindowMessage>(builder, "unhookWindowMessage");
  SetWindowMethod<&W::UnhookAllWindowMessages>(builder, "unhookAllWindowMessages");
  SetWindowMethod<&W::SetIcon>(builder, "setIcon");
  SetWindowMethod<&W::SetThumbnailClip>(builder, "setThumbnailClip");
  SetWindowMethod<&W::SetThumbnailToolTip>(builder, "setThumbnailToolTip");
  SetWindowMethod<&W::SetAppDetails>(builder, "setAppDetails");
  // Read-only: an assignment is ignored (refused in strict code), never a shadowing own property.
  constructor->PrototypeTemplate()->SetAccessorProperty(
      StringToScriptSymbol(isolate, "id"),
      internal::CreateWindowCallTemplate(
          isolate, &internal::WindowCallHandler<internal::MethodTarget<&W::GetId>, W, int32_t>, constructor, kClassName),
      v8::Local<v8::FunctionTemplate>(), static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete));
}

// A later call replaces the earlier resolver, and menus already set on windows are not resolved
// again.
void SetWindowMenuResolver(WindowMenuResolver resolver) { g_menu_resolver = resolver; }

// Accepts any value and gives null for everything that is not a live window wrapper: an empty
// handle, a primitive, an object of another class, or a wrapper without a native object. Most code
// here that gets a window from script or from a stored handle goes through this and tests the
// result.
WindowObject* WindowObject::FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value.IsEmpty() || !value->IsObject()) return nullptr;
  // The class test comes first: another class's wrapper holds another type in the same field.
  if (!GetClassTemplate(isolate)->HasInstance(value)) return nullptr;
  // The stored pointer is taken as a WrappedObjectBase pointer first and only then cast down.
  // Casting it straight to WindowObject could give a wrong address, because the class has more
  // than one base and the base part need not sit at the start of the object.
  auto* base = static_cast<WrappedObjectBase*>(GetWrappedNativePointer(value));
  return base ? static_cast<WindowObject*>(base) : nullptr;
}

// The handler behind `new` in script. A missing or unusable options argument leaves the dictionary
// empty and is not an error here.
WrappedObjectBase* WindowObject::Create(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate);
  if (args->Length() > 0) ConvertValueToDictionary(isolate, args->At(0), &options);
  auto* window = new WindowObject(isolate, options);
  window->BindToCall(args);
  // Comes after BindToCall because options can make the native window send notifications, and
  // EmitOnWrapper drops an event as long as the object has no wrapper.
  window->native_window()->InitFromOptions(options);
  return window;
}

// Runs before the object has a wrapper, so it uses the isolate parameter and leaves everything
// that needs the wrapper, such as joining the parent's child list, to InitWithWrapper.
WindowObject::WindowObject(v8::Isolate* isolate, const ScriptDictionary& options) {
  // The increment comes first, so ids start at 1 and 0 stays free to mean "no id", which
  // NativeWindowToScript depends on.
  set_id(++g_last_window_id);

  v8::Local<v8::Value> parent;
  // A parent option that is not a window is ignored here, whereas SetParentWindow raises an error
  // for it.
  if (ScriptDictionaryGet(options, kWindowOptionParent, &parent)) {
    if (WindowObject* parent_window = FromScript(isolate, parent))
      parent_.Reset(isolate, parent_window->GetWrapper());
  }

  // An off-screen page is never shown in a frame.
  ScriptDictionary page_preferences(isolate, v8::Local<v8::Object>());
  bool offscreen = false;
  if (ScriptDictionaryGet(options, kWindowOptionPagePreferences, &page_preferences) &&
      ScriptDictionaryGet(page_preferences, kPagePreferenceOffscreen, &offscreen) && offscreen) {
    // `options` is const, so the write goes through a copy of the dictionary that refers to the
    // same script object. It has to happen before the native window is created below, since the
    // frame setting is read from these options.
    ScriptDictionary writable = options;
    writable.Set(kWindowOptionFrame, false);
  }

  // Looked up again from the stored handle, so that the native parent and `parent_` cannot
  // disagree.
  WindowObject* parent_window = parent_.IsEmpty() ? nullptr : FromScript(isolate, parent_.Get(isolate));
  NativeWindow* parent_native = parent_window ? parent_window->native_window() : nullptr;
  native_window_ = g_native_window_factory ? g_native_window_factory(options, parent_native)
                                           : CreateNativeWindow(options, parent_native);
  // Registered straight after creation, so notifications can arrive before there is a wrapper; the
  // emit helpers tolerate that.
  native_window_->AddObserver(this);

  v8::Local<v8::Value> icon;
  if (ScriptDictionaryGet(options, kWindowOptionIcon, &icon)) SetIcon(isolate, icon);
}

// The second half of construction, run once the script object exists. It ties the id to the native
// window, lists the wrapper in the registry and in the parent's child list, and pins the wrapper.
void WindowObject::InitWithWrapper(v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
  AttachTrackedObjectId(this, native_window_.get());
  if (!g_registry) {
    g_registry = new WindowIdMap();
    g_registry->max_load_factor(1.0f);
  }
  InsertWindowIdEntry(g_registry, id(), isolate, wrapper);
  WrappedObjectBase::InitWithWrapper(isolate, wrapper);
  // The child link is made here because its entry needs the wrapper. Without it, CloseChildWindows
  // and `getChildWindows` on the parent would not see a window created with the parent option.
  if (!parent_.IsEmpty()) {
    if (WindowObject* parent = FromScript(isolate, parent_.Get(isolate)))
      InsertWindowIdEntry(&parent->child_windows_, id(), isolate, wrapper);
  }
  // A strong handle from the object to its own wrapper. The registry entries are weak, so without
  // this an open window that script keeps no reference to could be collected while it is still on
  // screen. The destructor releases it.
  self_pin_.Reset(isolate, wrapper);
}

WindowObject::~WindowObject() {
  // Covers destruction without a prior close. The close may notify this object, and
  // HandleWindowClosed then removes it as an observer, which is why the code below asks
  // HasObserver before removing.
  if (native_window_ && !native_window_->IsWindowClosed()) CloseImmediately();
  if (native_window_) {
    // The menu goes with this object: the window lets it go first.
    if (!menu_.IsEmpty()) native_window_->SetMenu(nullptr);
    // Never inside one of the native window's own notifications.
    if (native_window_->HasObserver(this)) native_window_->RemoveObserver(this);
    // With a task runner the native window is deleted from a later task, so that calls of it still
    // on the stack can finish. Without one there is no later moment to wait for and it is deleted
    // at once.
    std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
    if (runner)
      runner->DeleteSoon(base::SourceLocation::Current(), std::move(native_window_));
    else
      native_window_.reset();
  }
  self_pin_.Reset();
  menu_.Reset();
  for (v8::Global<v8::Object>& handle : child_views_) handle.Reset();
  child_views_.clear();
  content_view_.Reset();
  // Focus and blur events that are still queued hold weak references; after this they find nothing
  // and do nothing.
  weak_factory_.InvalidateWeakReferences();
  while (!child_windows_.empty()) EraseWindowIdEntry(&child_windows_, child_windows_.begin()->first);
  parent_.Reset();
  // Has no effect when HandleWindowClosed has already taken the id out of the registry.
  if (g_registry) EraseWindowIdEntry(g_registry, id());
}

template <typename Emit>
bool WindowObject::EmitOnWrapper(Emit&& emit) {
  // Common path for the events: it checks that there is an isolate and a wrapper, opens a handle
  // scope, enters the wrapper's context and hands over to `emit`. The result is what `emit`
  // returns. When there is no one to emit to the result is false, which callers read as "not
  // prevented", so a native action goes ahead.
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (!isolate) return false;
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper = GetWrapper();
  if (wrapper.IsEmpty()) return false;
  WrapperContextScope context(wrapper);
  return emit(isolate, wrapper);
}

// Returns true when a listener prevented the default action; OnCloseRequested depends on this, and
// the plain notifications ignore it.
bool WindowObject::EmitWindowEvent(const char* name) {
  return EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    return EmitWithEvent(isolate, wrapper, name);
  });
}

// Posts the event instead of emitting it inside the native notification. `name` is kept as a bare
// pointer until the task runs, so it must point to a string that outlives the task, as the
// kWindowEvent constants passed here do. Without a task runner the event is dropped.
void WindowObject::EmitWindowEventLater(const char* name) {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetBrowserThreadTaskRunner();
  if (!runner) return;
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(
                       [](base::WeakReference<WindowObject> window, const char* event) {
                         if (window) window->EmitWindowEvent(event);
                       },
                       weak_factory_.GetWeakReference(), name));
}

// The listener gets the title and the flag after the event object. True means that a listener
// prevented the default; a failure to create the event counts as not prevented.
bool WindowObject::EmitWindowEventWithTitle(const char* name, std::u16string_view title, bool flag) {
  return EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    CreatedEvent event = CreateEmittedEvent(isolate);
    if (!event.event) return false;
    CallEmitWithEventWideStringBool(isolate, wrapper, name, event.wrapper, title, flag);
    return event.event->default_prevented();
  });
}

// Does nothing on a window that is already closed, so it can be called during teardown whatever
// state the window is in.
void WindowObject::CloseImmediately() {
  if (native_window_ && !native_window_->IsWindowClosed()) native_window_->CloseImmediately();
}

void WindowObject::Close() { native_window_->Close(); }

// Every check comes before the first change, so a call that throws leaves the old parent in place.
// Null or undefined makes the window top-level. Three records have to agree afterwards: `parent_`,
// the native parent and the entry in the parent's child list.
void WindowObject::SetParentWindow(v8::Isolate* isolate, v8::Local<v8::Value> parent) {
  if (native_window_->is_modal()) {
    ScriptErrorThrower(isolate).ThrowError("A modal window cannot change its parent");
    return;
  }
  if (parent->IsNull() || parent->IsUndefined()) {
    // Must run before `parent_` changes, because it finds the old parent through that handle.
    DetachFromParentWindow();
    parent_.Reset();
    native_window_->SetParentWindow(nullptr);
    return;
  }
  WindowObject* window = FromScript(isolate, parent);
  if (!window) {
    ScriptErrorThrower(isolate).ThrowError("The parent must be a window");
    return;
  }
  // A window that is its own ancestor would never be found again from the top.
  for (WindowObject* up = window; up; up = up->parent_.IsEmpty() ? nullptr : FromScript(isolate, up->parent_.Get(isolate))) {
    // The walk starts at the proposed parent itself, so a window given as its own parent is
    // refused too. Example: B is a child of A, and script calls A.setParentWindow(B). The walk
    // visits B, then B's parent A, which is `this`, and the call throws. Without the check such a
    // loop would also make this walk endless on a later call.
    if (up == this) {
      ScriptErrorThrower(isolate).ThrowError("A window cannot be its own ancestor");
      return;
    }
  }
  // The old parent's entry is removed while `parent_` still names it; after the next line it could
  // no longer be found and the old parent would go on listing this window.
  DetachFromParentWindow();
  parent_.Reset(isolate, window->GetWrapper());
  native_window_->SetParentWindow(window->native_window());
  InsertWindowIdEntry(&window->child_windows_, id(), isolate, GetWrapper());
}

// Null or undefined takes the menu away. Anything else must be turned into a model by the
// resolver; if not, a type error is raised and the current menu stays.
void WindowObject::SetMenu(v8::Isolate* isolate, v8::Local<v8::Value> menu) {
  if (menu->IsNull() || menu->IsUndefined()) {
    // The native window lets go of the model before the handle that keeps the menu's script object
    // alive is released.
    native_window_->SetMenu(nullptr);
    menu_.Reset();
    return;
  }
  views::MenuModel* model = g_menu_resolver ? g_menu_resolver(isolate, menu) : nullptr;
  if (!model) {
    ScriptErrorThrower(isolate).ThrowTypeError("The menu must be a Menu");
    return;
  }
  // The window holds the menu while it shows it.
  native_window_->SetMenu(model);
  menu_.Reset(isolate, menu);
}

// Replacing the content view also detaches all child views, so script has to add them again. The
// stored handle keeps the content view's script object alive while the window uses its native
// view.
void WindowObject::SetContentView(v8::Local<v8::Object> wrapper, views::View* view) {
  DetachAllChildViews();
  content_view_.Reset(WrappedObjectBase::isolate(), wrapper);
  native_window_->SetContentView(view);
}

void WindowObject::SetContentViewObject(ChildViewObject* view) { SetContentView(view->GetWrapper(), view->GetNativeView()); }

// Takes each child view out of the window, undoing what AddChildView set up: the owner, the native
// child, the hit-test provider and the browser view. The views themselves are not destroyed; the
// window just gives up its handles to them.
void WindowObject::DetachAllChildViews() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (!isolate) return;
  v8::HandleScope handles(isolate);
  // The list is moved into a local first, so code that runs during the loop sees an empty child
  // list instead of one that is half taken apart. The clear() after it makes the member definitely
  // empty, which a move alone is not a good thing to lean on.
  std::vector<v8::Global<v8::Object>> views = std::move(child_views_);
  child_views_.clear();
  for (v8::Global<v8::Object>& handle : views) {
    if (ChildViewObject* view = ChildViewObject::FromScript(isolate, handle.Get(isolate))) {
      view->SetViewOwnerWindow(nullptr);
      native_window_->RemoveChildView(view->GetNativeView());
      if (WindowHitTestProvider* provider = view->GetHitTestProvider()) native_window_->RemoveHitTestProvider(provider);
      if (NativeBrowserView* pane = view->GetNativeBrowserView()) native_window_->RemoveBrowserView(pane);
    }
    handle.Reset();
  }
}

// Makes the given view the single child view, or removes all of them for null or undefined.
void WindowObject::SetTopChildView(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  ChildViewObject* view = nullptr;
  if (!value->IsNullOrUndefined()) {
    view = ChildViewObject::FromScript(isolate, value);
    // Checked before anything is detached, so a wrong argument leaves the present child views
    // where they are.
    if (!view) {
      ScriptErrorThrower(isolate).ThrowTypeError("The view must be a child view");
      return;
    }
  }
  DetachAllChildViews();
  if (view) AddChildView(view);
}

namespace {
// The position of the view's handle in the list; end() when it is not there.
std::vector<v8::Global<v8::Object>>::iterator FindViewHandle(v8::Isolate* isolate,
                                                             std::vector<v8::Global<v8::Object>>& list,
                                                             ChildViewObject* view) {
  // Compares native objects, not handles, because two handles to one wrapper are distinct objects.
  // Needs an open HandleScope, since each comparison creates a local handle.
  return std::find_if(list.begin(), list.end(), [&](const v8::Global<v8::Object>& handle) {
    return ChildViewObject::FromScript(isolate, handle.Get(isolate)) == view;
  });
}
}  // namespace

// Appends the view on top. Adding a view that is already a child changes nothing, not even its
// place; RaiseChildView is the call for that. A view has one owner window at most, so it is first
// taken from any other window.
void WindowObject::AddChildView(ChildViewObject* view) {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  v8::HandleScope handles(isolate);
  if (FindViewHandle(isolate, child_views_, view) != child_views_.end()) return;
  if (WindowObject* other = view->owner_window(); other && other != this) {
    other->RemoveChildView(view);
    // RemoveChildView returns early when the other window does not list the view, and the owner
    // would then stay set. Clearing it here covers that case.
    view->SetViewOwnerWindow(nullptr);
  }
  native_window_->AddChildView(view->GetNativeView());
  if (WindowHitTestProvider* provider = view->GetHitTestProvider()) native_window_->AddHitTestProvider(provider);
  if (NativeBrowserView* pane = view->GetNativeBrowserView()) native_window_->AddBrowserView(pane);
  view->SetViewOwnerWindow(this);
  // A strong handle, so the view's script object stays alive as long as it is a child here, even
  // when script drops its own reference.
  child_views_.emplace_back(isolate, view->GetWrapper());
  // Laid out again in its new window.
  const WindowRect bounds = view->GetViewBounds();
  // Setting the view's own bounds again forces a layout against the new window. A view with either
  // side at 0, such as 0x0 or 300x0, is left alone.
  if (bounds.width != 0 && bounds.height != 0) view->SetViewBounds(bounds);
}

// Ignores a view that is not a child of this window, without an error. That makes it usable from
// AddChildView on another window without a check beforehand.
void WindowObject::RemoveChildView(ChildViewObject* view) {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  v8::HandleScope handles(isolate);
  auto it = FindViewHandle(isolate, child_views_, view);
  if (it == child_views_.end()) return;
  if (WindowHitTestProvider* provider = view->GetHitTestProvider()) native_window_->RemoveHitTestProvider(provider);
  if (NativeBrowserView* pane = view->GetNativeBrowserView()) native_window_->RemoveBrowserView(pane);
  native_window_->RemoveChildView(view->GetNativeView());
  view->SetViewOwnerWindow(nullptr);
  it->Reset();
  child_views_.erase(it);
}

// The list runs from bottom to top, so raising moves the handle to the end and raises the native
// view to match. With views A, B, C, raising A gives B, C, A. Unlike RemoveChildView, this raises
// an error for a view that is not a child.
void WindowObject::RaiseChildView(ChildViewObject* view) {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  v8::HandleScope handles(isolate);
  auto it = FindViewHandle(isolate, child_views_, view);
  if (it == child_views_.end() || (view->owner_window() && view->owner_window() != this)) {
    ScriptErrorThrower(isolate).ThrowError("The view is not a child view of this window");
    return;
  }
  // Moved out before the erase, which would otherwise destroy the handle and with it this window's
  // hold on the view.
  v8::Global<v8::Object> handle = std::move(*it);
  child_views_.erase(it);
  child_views_.push_back(std::move(handle));
  native_window_->RaiseChildView(view->GetNativeView());
}

// Bottom to top: the last element is the view added or raised most recently.
std::vector<v8::Local<v8::Value>> WindowObject::GetChildViews() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  std::vector<v8::Local<v8::Value>> views;
  views.reserve(child_views_.size());
  for (const v8::Global<v8::Object>& handle : child_views_) views.push_back(handle.Get(isolate));
  return views;
}

// Gives the one child view, or null when there is none. With two or more there is no single
// answer, so it raises an error that points to `getChildViews`; the null returned along with it is
// not seen by script.
v8::Local<v8::Value> WindowObject::GetTopChildView() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (child_views_.size() == 1) return child_views_.front().Get(isolate);
  if (child_views_.size() > 1)
    ScriptErrorThrower(isolate).ThrowError("The window has more than one child view; use getChildViews");
  return v8::Null(isolate);
}

// A value that does not convert to an image leaves the current icon untouched and raises no error.
// Called from the constructor as well, hence the isolate parameter: the wrapper base is not set up
// at that point.
void WindowObject::SetIcon(v8::Isolate* isolate, v8::Local<v8::Value> icon) {
  NativeImage* image = nullptr;
  if (!ScriptToNativeImage(isolate, icon, &image, kImageErrorLog) || !image) return;
  // The image's icon for each size, scaled to the size when the image is not an icon file of it.
  auto at_size = [&](int32_t size) -> platform::IconHandle {
    graphics::Bitmap bitmap;
    if (!platform::IconToBitmap(image->GetIcon(size), &bitmap)) return nullptr;
    return platform::CreateIconFromBitmapAtSize(bitmap, size);
  };
  platform::IconHandle large_icon = at_size(GetLargeIconWidth());
  platform::IconHandle small_icon = at_size(GetSmallIconWidth());
  native_window_->SetIcon(small_icon.get(), large_icon.get());
  // Handed over to the native window, which was given just the raw handle above; otherwise the
  // large icon would be released when this function returns.
  native_window_->KeepIcon(std::move(large_icon));
}

// Closes the direct children at once, without asking them through the close event. Grandchildren
// are not handled in this loop.
void WindowObject::CloseChildWindows() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  // A window whose making failed before it had a script object has no children to close.
  if (!isolate || child_windows_.empty()) return;
  v8::HandleScope handles(isolate);
  // Ids are copied first because closing a child leads to its HandleWindowClosed, which erases its
  // entry from this very map and would invalidate an iterator over it.
  std::vector<int32_t> ids;
  for (const auto& [id, entry] : child_windows_) ids.push_back(id);
  for (int32_t id : ids) {
    // Looked up afresh on each turn. With children 4 and 7, a closed listener of 4 may close 7 as
    // well; 7 is then no longer in the map and is skipped.
    auto it = child_windows_.find(id);
    if (it == child_windows_.end() || it->second->wrapper.IsEmpty()) continue;
    if (WindowObject* child = FromScript(isolate, it->second->wrapper.Get(isolate))) {
      if (child->native_window_ && !child->native_window_->IsWindowClosed()) child->native_window_->CloseImmediately();
    }
  }
}

v8::Local<v8::Value> WindowObject::GetParentWindow() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (parent_.IsEmpty()) return v8::Null(isolate);
  return parent_.Get(isolate);
}

// A collected child shows up as undefined, so the array has one element per entry;
// ListWindowObjects leaves such entries out instead.
std::vector<v8::Local<v8::Value>> WindowObject::GetChildWindows() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  std::vector<v8::Local<v8::Value>> children;
  children.reserve(child_windows_.size());
  for (const auto& [id, entry] : child_windows_) {
    if (entry->wrapper.IsEmpty())
      children.push_back(v8::Undefined(isolate));
    else
      children.push_back(entry->wrapper.Get(isolate));
  }
  return children;
}

// Takes this window out of the parent's child list but leaves `parent_` set. Callers that change
// the parent replace or reset the handle themselves, after this call.
void WindowObject::DetachFromParentWindow() {
  if (parent_.IsEmpty()) return;
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  v8::HandleScope handles(isolate);
  if (WindowObject* parent = FromScript(isolate, parent_.Get(isolate))) EraseWindowIdEntry(&parent->child_windows_, id());
}

void WindowObject::OnCloseRequested(bool* prevent) {
  // Writes to `prevent` only to set it, so a true that is already there is kept. The same holds
  // for the other notifications that can be prevented.
  if (EmitWindowEvent(kWindowEventClose)) *prevent = true;
}

void WindowObject::OnWindowClosed() { HandleWindowClosed(); }

void WindowObject::OnSystemShutdown() { EmitWindowEvent(kWindowEventSessionEnd); }

// Blur and focus are posted, unlike the other notifications. By the time a listener runs, the
// focus may have moved again, and a window closed in between emits nothing.
void WindowObject::OnWindowBlur() { EmitWindowEventLater(kWindowEventBlur); }

void WindowObject::OnWindowFocus() { EmitWindowEventLater(kWindowEventFocus); }

void WindowObject::OnWindowShow() {
  // Child views hear of the change before script does, so a listener of the event finds them
  // already updated. Hide, minimize and restore keep the same order.
  NotifyChildViewsOfVisibility();
  EmitWindowEvent(kWindowEventShow);
}
void WindowObject::OnWindowHide() {
  NotifyChildViewsOfVisibility();
  EmitWindowEvent(kWindowEventHide);
}
void WindowObject::OnWindowMaximize() { EmitWindowEvent(kWindowEventMaximize); }
void WindowObject::OnWindowUnmaximize() { EmitWindowEvent(kWindowEventUnmaximize); }
void WindowObject::OnWindowMinimize() {
  NotifyChildViewsOfVisibility();
  EmitWindowEvent(kWindowEventMinimize);
}
void WindowObject::OnWindowRestore() {
  NotifyChildViewsOfVisibility();
  EmitWindowEvent(kWindowEventRestore);
}

void WindowObject::NotifyChildViewsOfVisibility() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (!isolate) return;
  v8::HandleScope handles(isolate);
  // The views are collected before any is called, because a callback may add or remove child views
  // and so change the list being walked. The local handles made here keep the script objects
  // reachable until the function returns.
  std::vector<ChildViewObject*> views;
  for (v8::Global<v8::Object>& handle : child_views_)
    if (ChildViewObject* view = ChildViewObject::FromScript(isolate, handle.Get(isolate))) views.push_back(view);
  for (ChildViewObject* view : views) view->OnOwnerWindowVisibilityChanged();
}

// Emitted before the new bounds take effect. Listeners get the event, the proposed bounds and a
// details object with the dragged edge, and preventing the event tells the native window not to
// apply them.
void WindowObject::OnWindowWillResize(const WindowRect& new_bounds, const int32_t& edge, bool* prevent) {
  const bool prevented = EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    CreatedEvent event = CreateEmittedEvent(isolate);
    if (!event.event) return false;
    v8::Local<v8::Object> details = v8::Object::New(isolate);
    ScriptDictionary(isolate, details).SetValue(kWillResizeDetailsEdge, ResizeEdgeToScript(isolate, edge));
    EmitWindowEventWithBoundsAndDetails(isolate, wrapper, kWindowEventWillResize, event.wrapper, new_bounds, details);
    return event.event->default_prevented();
  });
  if (prevented) *prevent = true;
}

void WindowObject::OnWindowResize() { EmitWindowEvent(kWindowEventResize); }
void WindowObject::OnWindowResized() { EmitWindowEvent(kWindowEventResized); }

// The counterpart of OnWindowWillResize for moving; it passes the proposed bounds without a
// details object.
void WindowObject::OnWindowWillMove(const WindowRect& new_bounds, bool* prevent) {
  const bool prevented = EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    CreatedEvent event = CreateEmittedEvent(isolate);
    if (!event.event) return false;
    EmitWindowEventWithBounds(isolate, wrapper, kWindowEventWillMove, event.wrapper, new_bounds);
    return event.event->default_prevented();
  });
  if (prevented) *prevent = true;
}

void WindowObject::OnWindowMove() { EmitWindowEvent(kWindowEventMove); }
void WindowObject::OnWindowMoved() { EmitWindowEvent(kWindowEventMoved); }
void WindowObject::OnEnterFullScreen() { EmitWindowEvent(kWindowEventEnterFullScreen); }
void WindowObject::OnLeaveFullScreen() { EmitWindowEvent(kWindowEventLeaveFullScreen); }

void WindowObject::OnWindowAppCommand(const std::string& command) {
  EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    return EmitWithEvent(isolate, wrapper, kWindowEventAppCommand, {StringToScript(isolate, command)});
  });
}

// Returns false from the emission because the gesture has no default action to prevent; the result
// is not used.
void WindowObject::OnWindowScaleGesture(float scale) {
  EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    CreatedEvent event = CreateEmittedEvent(isolate);
    if (!event.event) return false;
    EmitWindowEventWithNumber(isolate, wrapper, kWindowEventScaleGesture, event.wrapper, scale);
    return false;
  });
}

void WindowObject::OnWindowSheetBegin() { EmitWindowEvent(kWindowEventSheetBegin); }
void WindowObject::OnWindowSheetEnd() { EmitWindowEvent(kWindowEventSheetEnd); }
void WindowObject::OnPageEnterFullScreen() { EmitWindowEvent(kWindowEventEnterPageFullScreen); }
void WindowObject::OnPageLeaveFullScreen() { EmitWindowEvent(kWindowEventLeavePageFullScreen); }

void WindowObject::OnAlwaysOnTopChanged() {
  // Read before the emission, so all listeners get the same value even if one of them changes the
  // state.
  const bool on_top = native_window_->IsAlwaysOnTop();
  EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    return EmitWithEvent(isolate, wrapper, kWindowEventAlwaysOnTopChanged, {v8::Boolean::New(isolate, on_top)});
  });
}

void WindowObject::OnWindowSwipe(const std::string& direction) {
  EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    return EmitWithEvent(isolate, wrapper, kWindowEventSwipe, {StringToScript(isolate, direction)});
  });
}

void WindowObject::OnWindowSystemNotification(const std::string& name, const VariantValue& details) {
  EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    CreatedEvent event = CreateEmittedEvent(isolate);
    if (!event.event) return false;
    EmitWindowEventWithStringAndDetails(isolate, wrapper, kWindowEventSystemNotification, event.wrapper, name, details);
    return false;
  });
}

void WindowObject::OnWindowNewTab() { EmitWindowEvent(kWindowEventNewTab); }

// Preventing the event keeps the system's own context menu from opening at this point.
void WindowObject::OnSystemContextMenu(int32_t x, int32_t y, bool* prevent) {
  const bool prevented = EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    CreatedEvent event = CreateEmittedEvent(isolate);
    if (!event.event) return false;
    EmitWindowEventWithPoint(isolate, wrapper, kWindowEventSystemContextMenu, event.wrapper, {x, y});
    return event.event->default_prevented();
  });
  if (prevented) *prevent = true;
}

// Called for window messages; one without a hook ends at the map lookup, before any script handle
// is made.
void WindowObject::OnWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param) {
  auto it = message_hooks_.find(message);
  if (it == message_hooks_.end()) return;
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (!isolate) return;
  v8::HandleScope handles(isolate);
  // The hook may unhook itself while it runs.
  WindowMessageCallback callback = it->second;
  // Both parameters arrive in script as 8-byte buffers instead of numbers, because a script number
  // cannot hold each 64-bit value exactly. The signed parameter keeps its bit pattern: -1 arrives
  // as eight 0xFF bytes.
  callback.Run(MessageParameterBuffer(isolate, w_param), MessageParameterBuffer(isolate, static_cast<uint64_t>(l_param)));
}

void WindowObject::ShowInactive() {
  // A modal child shows with its parent's activation.
  if (native_window_->is_modal()) return;
  native_window_->ShowInactive();
}

void WindowObject::SetBounds(WindowRect bounds, ScriptArguments* args) {
  bool animate = false;
  ReadOptionalArgument(args, &animate);
  native_window_->SetBounds(bounds, animate);
}

// Negative sides become 0 and each side is then raised to the window's minimum. With a minimum of
// 200x100, a request for -5x300 gives 200x300. The maximum is not applied here.
void WindowObject::SetSize(int32_t width, int32_t height, ScriptArguments* args) {
  const WindowSize minimum = native_window_->GetMinimumSize();
  WindowSize size{std::max(NonNegative(width), minimum.width), std::max(NonNegative(height), minimum.height)};
  bool animate = false;
  ReadOptionalArgument(args, &animate);
  native_window_->SetNativeWindowSize(size, animate);
}

std::vector<int32_t> WindowObject::GetSize() { return SizeToScript(native_window_->GetNativeWindowSize()); }

void WindowObject::SetContentBounds(WindowRect bounds, ScriptArguments* args) {
  bool animate = false;
  ReadOptionalArgument(args, &animate);
  native_window_->SetNativeContentBounds(bounds, animate);
}

// Clamps negative sides to 0 but, unlike SetSize, does not compare with the minimum size, which
// this code applies to the whole window rather than its content.
void WindowObject::SetContentSize(int32_t width, int32_t height, ScriptArguments* args) {
  bool animate = false;
  ReadOptionalArgument(args, &animate);
  native_window_->SetNativeContentSize({NonNegative(width), NonNegative(height)}, animate);
}

std::vector<int32_t> WindowObject::GetContentSize() { return SizeToScript(native_window_->GetContentSize()); }

void WindowObject::SetMinimumSize(int32_t width, int32_t height) {
  native_window_->SetMinimumSize({NonNegative(width), NonNegative(height)});
}

std::vector<int32_t> WindowObject::GetMinimumSize() { return SizeToScript(native_window_->GetMinimumSize()); }

void WindowObject::SetMaximumSize(int32_t width, int32_t height) {
  native_window_->SetMaximumSize({NonNegative(width), NonNegative(height)});
}

std::vector<int32_t> WindowObject::GetMaximumSize() { return SizeToScript(native_window_->GetMaximumSize()); }

// The second number is optional and defaults to 0. Both are handed to the native window to store.
void WindowObject::SetStoredNumbers(double first, ScriptArguments* args) {
  double second = 0;
  ReadOptionalArgument(args, &second);
  native_window_->set_stored_numbers(first, second);
}

void WindowObject::PlaceBelow(std::string source_id, ScriptArguments* args) {
  // The native window reports an id it cannot use by returning false, and script sees that as an
  // error.
  if (!native_window_->PlaceBelowSourceWindow(source_id)) args->ThrowError("Invalid media source id");
}

// The level and the relative level are told apart by position. A second argument that is not a
// string is skipped rather than taken as the relative level: (true, undefined, 2) gives the
// default level with 2, while (true, 2) gives the default level with 0.
void WindowObject::SetAlwaysOnTop(bool on, ScriptArguments* args) {
  std::string level = kDefaultAlwaysOnTopLevel;
  int32_t relative_level = 0;
  if (args->next() < args->Length() && args->At(args->next())->IsString()) {
    ReadOptionalArgument(args, &level);
  } else if (args->next() < args->Length()) {
    args->Skip();
  }
  // Just a 32-bit integer counts; 1.5 or "2" leaves the relative level at 0.
  if (args->next() < args->Length() && args->At(args->next())->IsInt32()) ReadOptionalArgument(args, &relative_level);
  native_window_->SetAlwaysOnTop(on, level, relative_level);
}

void WindowObject::SetPosition(int32_t x, int32_t y, ScriptArguments* args) {
  bool animate = false;
  ReadOptionalArgument(args, &animate);
  native_window_->SetNativeWindowPosition({x, y}, animate);
}

std::vector<int32_t> WindowObject::GetPosition() {
  WindowPoint position = native_window_->GetNativeWindowPosition();
  return {position.x, position.y};
}

// Script strings come in as UTF-8 while the native window keeps UTF-16; GetWindowText converts
// back.
void WindowObject::SetWindowText(std::string text) { native_window_->set_window_text(base::Utf8ToUtf16(text)); }

std::string WindowObject::GetWindowText() { return base::Utf16ToUtf8(native_window_->window_text()); }

void WindowObject::SetBackgroundColor(std::string color) {
  // Text is parsed on the way in, and GetBackgroundColor formats the stored color anew, so script
  // may read back a different spelling from the one it set.
  native_window_->SetBackgroundColor(ParseColorString(color));
}

std::string WindowObject::GetBackgroundColor() { return FormatRgbColor(native_window_->GetBackgroundColor()); }

void WindowObject::SetShape(std::vector<WindowRect> rects) {
  // The platform's window has no shape of its own yet: the widget keeps none.
}

// `forward` counts as false when the options are missing or do not hold the key.
void WindowObject::SetIgnoreMouseEvents(bool ignore, ScriptArguments* args) {
  ScriptDictionary options = ReadOptionalDictionary(args);
  bool forward = false;
  ScriptDictionaryGet(options, "forward", &forward);
  native_window_->SetIgnoreMouseEvents(ignore, forward);
}

// Script gets the handle's value as an 8-byte buffer in native byte order. It is a copy taken at
// the time of the call.
v8::Local<v8::Value> WindowObject::GetNativeWindowHandle() {
  return MessageParameterBuffer(WrappedObjectBase::isolate(), native_window_->GetNativeHandleValue());
}

// The mode comes from an optional dictionary; when it is missing or not a known name,
// ProgressModeFromName settles on the normal mode.
void WindowObject::SetProgressBar(double progress, ScriptArguments* args) {
  ScriptDictionary options = ReadOptionalDictionary(args);
  std::string mode;
  ScriptDictionaryGet(options, "mode", &mode);
  native_window_->SetProgressBar(progress, ProgressModeFromName(mode));
}

// Both options default to false, so a call with just the flag passes false for each.
void WindowObject::SetVisibleOnAllWorkspaces(bool on, ScriptArguments* args) {
  ScriptDictionary options = ReadOptionalDictionary(args);
  bool first = false, second = false;
  ScriptDictionaryGet(options, "visibleOnFullScreen", &first);
  ScriptDictionaryGet(options, "skipTransformProcessType", &second);
  native_window_->SetFlagE(on, first, second);
}

// Uses script's own string conversion, so any kind of value is taken: 12 is stored as "12" and
// null as "null".
void WindowObject::SetStoredString(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  std::string text;
  v8::Local<v8::String> string;
  if (value->ToString(isolate->GetCurrentContext()).ToLocal(&string)) ConvertFromScript(isolate, string.As<v8::Value>(), &text);
  native_window_->set_stored_string(std::move(text));
}

// The optional dictionary gives an extra size that is passed along with the ratio; a missing key
// keeps the default of WindowSize.
void WindowObject::SetAspectRatio(double ratio, ScriptArguments* args) {
  WindowSize extra;
  ScriptDictionary size = ReadOptionalDictionary(args);
  ScriptDictionaryGet(size, "width", &extra.width);
  ScriptDictionaryGet(size, "height", &extra.height);
  native_window_->SetAspectRatio(ratio, extra);
}

void WindowObject::PreviewFile(std::string path, ScriptArguments* args) {
  std::string name = path;
  ReadOptionalArgument(args, &name);
}

v8::Local<v8::Value> WindowObject::GetContentView() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (content_view_.IsEmpty()) return v8::Null(isolate);
  return content_view_.Get(isolate);
}

// There is one callback per message number, so a second hook for the same message replaces the
// first. The result is true in either case.
bool WindowObject::HookWindowMessage(uint32_t message, WindowMessageCallback callback) {
  message_hooks_[message] = std::move(callback);
  return true;
}

void WindowObject::SetAppDetails(ScriptDictionary options) {
  // The desktop groups the window under the application id; it keeps no relaunch details or
  // icon of a window.
  std::u16string app_id, relaunch_command, relaunch_name;
  base::FilePath icon_path;
  int32_t icon_index = 0;
  ScriptDictionaryGet(options, "appId", &app_id);
  ScriptDictionaryGet(options, "appIconPath", &icon_path);
  ScriptDictionaryGet(options, "appIconIndex", &icon_index);
  ScriptDictionaryGet(options, "relaunchCommand", &relaunch_command);
  ScriptDictionaryGet(options, "relaunchDisplayName", &relaunch_name);
  // The id applies to windows of the WidgetWindow kind; for any other native window, such as one
  // from a test factory, the cast gives null and the call has no effect.
  if (auto* window = dynamic_cast<WidgetWindow*>(native_window_.get())) window->SetAppUserModelId(app_id);
}

// Tells two failures apart: a missing argument or one that does not convert raises an error in
// script, while a window without a taskbar host, or a host that refuses the buttons, gives false.
bool WindowObject::SetThumbarButtons(ScriptArguments* args) {
  v8::Local<v8::Value> value = args->next() < args->Length() ? args->At(args->next()) : v8::Local<v8::Value>();
  std::vector<ThumbnailButton> buttons;
  if (value.IsEmpty() || !ConvertScriptArrayToThumbnailButtons(args->isolate(), value, &buttons)) {
    // Past a missing argument this marks the arguments insufficient.
    args->Skip();
    args->ThrowArgumentsConversionError();
    return false;
  }
  args->Skip();
  TaskbarButtonDriver* host = native_window_->GetTaskbarHost();
  return host && host->SetThumbnailButtons(native_window_->GetAcceleratedWidget(), buttons);
}

bool WindowObject::SetThumbnailClip(WindowRect bounds) {
  TaskbarButtonDriver* host = native_window_->GetTaskbarHost();
  // A window without a taskbar host gives false instead of an error, and so does
  // SetThumbnailToolTip.
  return host && host->SetThumbnailClip(native_window_->GetAcceleratedWidget(), bounds);
}

bool WindowObject::SetThumbnailToolTip(std::string text) {
  TaskbarButtonDriver* host = native_window_->GetTaskbarHost();
  return host && host->SetThumbnailToolTip(native_window_->GetAcceleratedWidget(), text);
}

void WindowObject::RemoveMenu() {
  menu_.Reset();
  native_window_->SetMenu(nullptr);
}

// The order matters here. Queued events are cancelled and the id leaves the registry first, so
// lookups no longer find the window. The wrapper is then detached, the closed event emitted, and
// the links to the parent and child views are cut. The object itself is still needed until the
// end, so its destruction is posted.
void WindowObject::HandleWindowClosed() {
  weak_factory_.InvalidateWeakReferences();
  if (g_registry) EraseWindowIdEntry(g_registry, id());
  native_window_->RemoveObserver(this);
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (isolate) {
    v8::HandleScope handles(isolate);
    // The id stays readable on the wrapper (a `closed` listener forgets the window by it, say); every
    // other member raises the destroyed-object error from now on.
    v8::Local<v8::Object> wrapper = GetWrapper();
    v8::Local<v8::Context> context;
    if (!wrapper.IsEmpty() && wrapper->GetCreationContext().ToLocal(&context)) {
      v8::Context::Scope scope(context);
      // Defined while the wrapper is still attached. The `id` accessor on the prototype needs the
      // native object; an own property with the plain number hides it and goes on working after
      // the detach. A failure costs just this convenience, so it is logged and the close
      // continues.
      if (wrapper
              ->DefineOwnProperty(context, StringToScriptSymbol(isolate, "id"), v8::Integer::New(isolate, id()),
                                  static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontEnum))
              .IsNothing())
        LOG(WARNING) << "window " << id() << " keeps no id once closed";
    }
    DetachFromWrapper();
  }
  EmitWindowEvent(kWindowEventClosed);
  // Runs after the closed event, so the parent still lists this window while the listeners run.
  DetachFromParentWindow();
  DetachAllChildViews();
  // Destroying the object right here would free it while its own method, called from the native
  // window, is still on the stack.
  if (std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner())
    runner->PostTask(base::SourceLocation::Current(), MakeTrackedObjectDestroyCallback(this));
}

// Runs when the module is loaded into a context: it takes the isolate's shared class template,
// makes the constructor function for this context, adds the static lookups and exports it under
// the class name.
void InitWindowModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::FunctionTemplate> tmpl = WindowObject::GetClassTemplate(isolate);
  v8::Local<v8::Function> constructor = tmpl->GetFunction(context).ToLocalChecked();
  SetWindowStatic<&FindWindowById>(isolate, constructor, "findById");
  SetWindowStatic<&ListWindows>(isolate, constructor, "list");
  ScriptDictionary dictionary(isolate, exports);
  // An export that fails would leave script without any window class, so it ends the process
  // instead of going on.
  CHECK(dictionary.SetValue(WindowObject::kClassName, constructor)) << "cannot export the window class";
}

BRONTILE_LINKED_MODULE(RegisterWindowModule, kWindowModuleName, InitWindowModule)

}  // namespace runtime
