#include "runtime/api/window_object.h"

#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "runtime/api/script_value_helpers.h"
#include "runtime/api/window_call.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

// The key of the class template in each isolate's template store.
constexpr char kWindowClassTemplateKey = 0;

// Window ids: the first window gets 1; never reused.
int32_t g_last_window_id = 0;

WindowIdMap* g_registry = nullptr;
WindowMenuResolver g_menu_resolver = nullptr;

void OnWindowIdEntryCollected(const v8::WeakCallbackInfo<WindowIdEntry>& info) {
  WindowIdEntry* entry = info.GetParameter();
  entry->wrapper.Reset();
  EraseWindowIdEntry(entry->map, entry->id);
}

// Enters the wrapper's context for an emission that may come from a posted task.
struct WrapperContextScope {
  explicit WrapperContextScope(v8::Local<v8::Object> wrapper) {
    v8::Local<v8::Context> context;
    if (wrapper->GetCreationContext().ToLocal(&context)) scope.emplace(context);
  }
  std::optional<v8::Context::Scope> scope;
};

v8::Local<v8::Value> FindWindowById(v8::Isolate* isolate, int32_t id) {
  WindowObject* window = FindWindowObjectById(isolate, id);
  if (!window) return v8::Null(isolate);
  return window->GetWrapper();
}

v8::Local<v8::Value> ListWindows(v8::Isolate* isolate) {
  return ValueVectorToScriptArray(isolate, ListWindowObjects(isolate));
}

}  // namespace

void InsertWindowIdEntry(WindowIdMap* map, int32_t id, v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
  auto entry = std::make_unique<WindowIdEntry>();
  entry->id = id;
  entry->isolate = isolate;
  entry->map = map;
  entry->wrapper.Reset(isolate, wrapper);
  entry->wrapper.SetWeak(entry.get(), &OnWindowIdEntryCollected, v8::WeakCallbackType::kParameter);
  (*map)[id] = std::move(entry);
}

void EraseWindowIdEntry(WindowIdMap* map, int32_t id) {
  auto it = map->find(id);
  if (it == map->end()) return;
  std::unique_ptr<WindowIdEntry> entry = std::move(it->second);
  map->erase(it);
  if (!entry->wrapper.IsEmpty()) entry->wrapper.ClearWeak();
  entry->wrapper.Reset();
}

WindowIdMap* GetWindowObjectRegistry() { return g_registry; }

WindowObject* FindWindowObjectById(v8::Isolate* isolate, int32_t id) {
  if (!g_registry) return nullptr;
  auto it = g_registry->find(id);
  if (it == g_registry->end() || it->second->wrapper.IsEmpty()) return nullptr;
  return WindowObject::FromScript(isolate, it->second->wrapper.Get(isolate));
}

std::vector<v8::Local<v8::Value>> ListWindowObjects(v8::Isolate* isolate) {
  std::vector<v8::Local<v8::Value>> wrappers;
  if (!g_registry) return wrappers;
  wrappers.reserve(g_registry->size());
  for (const auto& [id, entry] : *g_registry) {
    if (!entry->wrapper.IsEmpty()) wrappers.push_back(entry->wrapper.Get(isolate));
  }
  return wrappers;
}

v8::Local<v8::Value> NativeWindowToScript(v8::Isolate* isolate, NativeWindow* window) {
  int32_t id = GetTrackedObjectId(window);
  WindowObject* object = id != 0 ? FindWindowObjectById(isolate, id) : nullptr;
  if (!object) return v8::Null(isolate);
  return object->GetWrapper();
}

v8::Local<v8::FunctionTemplate> WindowObject::GetClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kWindowClassTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate, &WindowConstructorHandler<&WindowObject::Create>);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kClassName));
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  BuildPrototype(isolate, tmpl);
  data->SetFunctionTemplate(&kWindowClassTemplateKey, tmpl);
  return tmpl;
}

void WindowObject::BuildPrototype(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> constructor) {
  AddDestroyMethods(isolate, constructor);
  ObjectTemplateBuilder builder(isolate, constructor);
  SetWindowGetter<&WindowObject::GetId>(builder, "id");
  SetWindowMethod<&WindowObject::Close>(builder, "close");
  SetWindowMethod<&WindowObject::SetParentWindow>(builder, "setParentWindow");
  SetWindowMethod<&WindowObject::GetParentWindow>(builder, "getParentWindow");
  SetWindowMethod<&WindowObject::GetChildWindows>(builder, "getChildWindows");
  SetWindowMethod<&WindowObject::SetMenu>(builder, "setMenu");
  SetWindowMethod<&WindowObject::SetMenuBarVisibility>(builder, "setMenuBarVisibility");
  SetWindowMethod<&WindowObject::IsMenuBarVisible>(builder, "isMenuBarVisible");
  SetWindowMethod<&WindowObject::SetAutoHideMenuBar>(builder, "setAutoHideMenuBar");
  SetWindowMethod<&WindowObject::IsMenuBarAutoHide>(builder, "isMenuBarAutoHide");
}

void SetWindowMenuResolver(WindowMenuResolver resolver) { g_menu_resolver = resolver; }

WindowObject* WindowObject::FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value.IsEmpty() || !value->IsObject()) return nullptr;
  // The class test comes first: another class's wrapper holds another type in the same field.
  if (!GetClassTemplate(isolate)->HasInstance(value)) return nullptr;
  auto* base = static_cast<WrappedObjectBase*>(GetWrappedNativePointer(value));
  return base ? static_cast<WindowObject*>(base) : nullptr;
}

WrappedObjectBase* WindowObject::Create(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate);
  if (args->Length() > 0) ConvertValueToDictionary(isolate, args->At(0), &options);
  auto* window = new WindowObject(isolate, options);
  window->BindToCall(args);
  window->native_window()->InitFromOptions(options);
  return window;
}

WindowObject::WindowObject(v8::Isolate* isolate, const ScriptDictionary& options) {
  set_id(++g_last_window_id);

  v8::Local<v8::Value> parent;
  if (ScriptDictionaryGet(options, kWindowOptionParent, &parent)) {
    if (WindowObject* parent_window = FromScript(isolate, parent))
      parent_.Reset(isolate, parent_window->GetWrapper());
  }

  // An off-screen page is never shown in a frame.
  ScriptDictionary page_preferences(isolate, v8::Local<v8::Object>());
  bool offscreen = false;
  if (ScriptDictionaryGet(options, kWindowOptionPagePreferences, &page_preferences) &&
      ScriptDictionaryGet(page_preferences, kPagePreferenceOffscreen, &offscreen) && offscreen) {
    ScriptDictionary writable = options;
    writable.Set(kWindowOptionFrame, false);
  }

  WindowObject* parent_window = parent_.IsEmpty() ? nullptr : FromScript(isolate, parent_.Get(isolate));
  native_window_ = CreateNativeWindow(options, parent_window ? parent_window->native_window() : nullptr);
  native_window_->AddObserver(this);
}

void WindowObject::InitWithWrapper(v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
  AttachTrackedObjectId(this, native_window_.get());
  if (!g_registry) {
    g_registry = new WindowIdMap();
    g_registry->max_load_factor(1.0f);
  }
  InsertWindowIdEntry(g_registry, id(), isolate, wrapper);
  WrappedObjectBase::InitWithWrapper(isolate, wrapper);
  if (!parent_.IsEmpty()) {
    if (WindowObject* parent = FromScript(isolate, parent_.Get(isolate)))
      InsertWindowIdEntry(&parent->child_windows_, id(), isolate, wrapper);
  }
  self_pin_.Reset(isolate, wrapper);
}

WindowObject::~WindowObject() {
  if (native_window_ && !native_window_->IsWindowClosed()) CloseImmediately();
  if (native_window_) {
    // The menu goes with this object: the window lets it go first.
    if (!menu_.IsEmpty()) native_window_->SetMenu(nullptr);
    // Never inside one of the native window's own notifications.
    if (native_window_->HasObserver(this)) native_window_->RemoveObserver(this);
    std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
    if (runner)
      runner->DeleteSoon(base::SourceLocation::Current(), std::move(native_window_));
    else
      native_window_.reset();
  }
  self_pin_.Reset();
  menu_.Reset();
  content_view_.Reset();
  weak_factory_.InvalidateWeakReferences();
  while (!child_windows_.empty()) EraseWindowIdEntry(&child_windows_, child_windows_.begin()->first);
  parent_.Reset();
  if (g_registry) EraseWindowIdEntry(g_registry, id());
}

template <typename Emit>
bool WindowObject::EmitOnWrapper(Emit&& emit) {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (!isolate) return false;
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper = GetWrapper();
  if (wrapper.IsEmpty()) return false;
  WrapperContextScope context(wrapper);
  return emit(isolate, wrapper);
}

bool WindowObject::EmitWindowEvent(const char* name) {
  return EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    return EmitWithEvent(isolate, wrapper, name);
  });
}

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

bool WindowObject::EmitWindowEventWithTitle(const char* name, std::u16string_view title, bool flag) {
  return EmitOnWrapper([&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    CreatedEvent event = CreateEmittedEvent(isolate);
    if (!event.event) return false;
    CallEmitWithEventWideStringBool(isolate, wrapper, name, event.wrapper, title, flag);
    return event.event->default_prevented();
  });
}

void WindowObject::CloseImmediately() {
  if (native_window_ && !native_window_->IsWindowClosed()) native_window_->CloseImmediately();
}

void WindowObject::Close() { native_window_->Close(); }

void WindowObject::SetParentWindow(v8::Isolate* isolate, v8::Local<v8::Value> parent) {
  if (native_window_->is_modal()) {
    ScriptErrorThrower(isolate).ThrowError("A modal window cannot change its parent");
    return;
  }
  if (parent->IsNull() || parent->IsUndefined()) {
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
    if (up == this) {
      ScriptErrorThrower(isolate).ThrowError("A window cannot be its own ancestor");
      return;
    }
  }
  DetachFromParentWindow();
  parent_.Reset(isolate, window->GetWrapper());
  native_window_->SetParentWindow(window->native_window());
  InsertWindowIdEntry(&window->child_windows_, id(), isolate, GetWrapper());
}

void WindowObject::SetMenu(v8::Isolate* isolate, v8::Local<v8::Value> menu) {
  if (menu->IsNull() || menu->IsUndefined()) {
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

void WindowObject::SetContentView(v8::Local<v8::Object> wrapper, views::View* view) {
  native_window_->SetContentView(view);
  content_view_.Reset(WrappedObjectBase::isolate(), wrapper);
}

void WindowObject::CloseChildWindows() {
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  v8::HandleScope handles(isolate);
  std::vector<int32_t> ids;
  for (const auto& [id, entry] : child_windows_) ids.push_back(id);
  for (int32_t id : ids) {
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

void WindowObject::DetachFromParentWindow() {
  if (parent_.IsEmpty()) return;
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  v8::HandleScope handles(isolate);
  if (WindowObject* parent = FromScript(isolate, parent_.Get(isolate))) EraseWindowIdEntry(&parent->child_windows_, id());
}

void WindowObject::OnCloseRequested(bool* prevent) {
  if (EmitWindowEvent(kWindowEventClose)) *prevent = true;
}

void WindowObject::OnWindowClosed() { HandleWindowClosed(); }

void WindowObject::OnWindowBlur() { EmitWindowEventLater(kWindowEventBlur); }

void WindowObject::OnWindowFocus() { EmitWindowEventLater(kWindowEventFocus); }

void WindowObject::HandleWindowClosed() {
  weak_factory_.InvalidateWeakReferences();
  if (g_registry) EraseWindowIdEntry(g_registry, id());
  native_window_->RemoveObserver(this);
  v8::Isolate* isolate = WrappedObjectBase::isolate();
  if (isolate) {
    v8::HandleScope handles(isolate);
    DetachFromWrapper();
  }
  EmitWindowEvent(kWindowEventClosed);
  DetachFromParentWindow();
  if (std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner())
    runner->PostTask(base::SourceLocation::Current(), MakeTrackedObjectDestroyCallback(this));
}

void InitWindowModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::FunctionTemplate> tmpl = WindowObject::GetClassTemplate(isolate);
  v8::Local<v8::Function> constructor = tmpl->GetFunction(context).ToLocalChecked();
  SetWindowStatic<&FindWindowById>(isolate, constructor, "findById");
  SetWindowStatic<&ListWindows>(isolate, constructor, "list");
  ScriptDictionary dictionary(isolate, exports);
  CHECK(dictionary.SetValue(WindowObject::kClassName, constructor)) << "cannot export the window class";
}

BRONTILE_LINKED_MODULE(RegisterWindowModule, kWindowModuleName, InitWindowModule)

}  // namespace runtime
