#include "runtime/api/notification/notification_module.h"

#include <unistd.h>

#include <functional>
#include <optional>
#include <utility>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/native_image.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {

const WrapperTypeInfo NotificationObject::kWrapperInfo = {"DesktopNotification"};

namespace {

static_assert(sizeof(kNotificationNotReadyMessage) - 1 == 46);
constexpr int kNotificationWrapperFieldCount = 2;
// The failure of a notification shown where no notification service runs.
constexpr char kNoNotificationServiceError[] = "No notification service is running on the session bus";

NotificationPresenter* GetPresenter() {
  BrowserHooks* hooks = GetBrowserHooks();
  return hooks ? hooks->GetOrCreateNotificationPresenter() : nullptr;
}

// Unique within the process, and across processes by the process id.
std::string NextNotificationId() {
  static uint64_t counter = 0;
  return "brontile-notification-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

struct CreationContextScope {
  explicit CreationContextScope(v8::Local<v8::Object> object) {
    v8::Local<v8::Context> context;
    if (object->GetCreationContext().ToLocal(&context)) scope.emplace(context);
  }
  std::optional<v8::Context::Scope> scope;
};

const InvokerOptions& NotificationMethodOptions() {
  static const InvokerOptions options{true, NotificationObject::kWrapperInfo.type_name};
  return options;
}

template <typename R, typename... Args>
v8::Local<v8::FunctionTemplate> Method(v8::Isolate* isolate, std::function<R(NotificationObject*, Args...)> function) {
  return CreateMethodTemplate(isolate, std::move(function), NotificationMethodOptions());
}

// A read and write property over one field.
template <typename T>
void AddFieldProperty(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> prototype, const char* name,
                      T NotificationObject::*field) {
  prototype->SetAccessorProperty(
      StringToScriptSymbol(isolate, name),
      Method(isolate, std::function<T(NotificationObject*)>([field](NotificationObject* self) { return self->*field; })),
      Method(isolate, std::function<void(NotificationObject*, T)>(
                          [field](NotificationObject* self, T value) { self->*field = std::move(value); })));
}

void AddActionsProperty(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> prototype) {
  prototype->SetAccessorProperty(
      StringToScriptSymbol(isolate, "actions"),
      Method(isolate, std::function<v8::Local<v8::Value>(NotificationObject*, v8::Isolate*)>(
                          [](NotificationObject* self, v8::Isolate* isolate) {
                            return NotificationActionsToScript(isolate, self->actions);
                          })),
      Method(isolate, std::function<void(NotificationObject*, v8::Local<v8::Value>, ScriptArguments*)>(
                          [](NotificationObject* self, v8::Local<v8::Value> value, ScriptArguments* args) {
                            std::vector<NotificationAction> actions;
                            if (!ScriptToNotificationActions(args->isolate(), value, &actions))
                              return ThrowArgumentIndexConversionError(*args, NotificationMethodOptions(), 1);
                            self->actions = std::move(actions);
                          })));
}

void BuildNotificationPrototype(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> constructor) {
  v8::Local<v8::ObjectTemplate> prototype = constructor->PrototypeTemplate();
  using N = NotificationObject;
  AddFieldProperty(isolate, prototype, "title", &N::title);
  AddFieldProperty(isolate, prototype, "subtitle", &N::subtitle);
  AddFieldProperty(isolate, prototype, "body", &N::body);
  AddFieldProperty(isolate, prototype, "silent", &N::silent);
  AddFieldProperty(isolate, prototype, "hasReply", &N::has_reply);
  AddFieldProperty(isolate, prototype, "timeoutType", &N::timeout_type);
  AddFieldProperty(isolate, prototype, "platformText", &N::platform_text);
  AddFieldProperty(isolate, prototype, "urgency", &N::urgency);
  AddFieldProperty(isolate, prototype, "sound", &N::sound);
  AddActionsProperty(isolate, prototype);
  AddFieldProperty(isolate, prototype, "closeButtonText", &N::close_button_text);
  AddFieldProperty(isolate, prototype, "toastXml", &N::toast_xml);
  prototype->Set(StringToScriptSymbol(isolate, "show"),
                 Method(isolate, std::function<void(N*)>([](N* self) { self->Show(); })));
  prototype->Set(StringToScriptSymbol(isolate, "close"),
                 Method(isolate, std::function<void(N*)>([](N* self) { self->Close(); })));
}

void ConstructNotification(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (!IsAppReady()) return ThrowScriptError(ScriptErrorThrower(isolate), kNotificationNotReadyMessage);
  v8::EscapableHandleScope handles(isolate);
  auto* object = new NotificationObject(isolate, GetPresenter());
  if (info.Length() > 0 && info[0]->IsObject()) object->ReadOptions(ScriptDictionary(isolate, info[0].As<v8::Object>()));
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return;  // the object is gone with it
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // A subclass's instances get its prototype.
  v8::Local<v8::Value> new_target = info.NewTarget();
  v8::Local<v8::Value> prototype;
  if (new_target->IsFunction() &&
      new_target.As<v8::Object>()->Get(context, StringToScript(isolate, "prototype")).ToLocal(&prototype) &&
      prototype->IsObject() && !prototype->StrictEquals(wrapper->GetPrototype())) {
    (void)wrapper->SetPrototype(context, prototype).FromMaybe(false);
  }
  info.GetReturnValue().Set(handles.Escape(wrapper));
}

bool IsSupported() { return GetPresenter() != nullptr; }

}  // namespace

bool ScriptToNotificationActions(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                 std::vector<NotificationAction>* out) {
  if (!value->IsArray()) return false;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::vector<NotificationAction> actions;
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::Local<v8::Value> element;
    if (!array->Get(context, i).ToLocal(&element) || !element->IsObject()) return false;
    ScriptDictionary dictionary(isolate, element.As<v8::Object>());
    NotificationAction action;
    if (!dictionary.Get("type", &action.type)) return false;
    dictionary.Get("text", &action.text);
    actions.push_back(std::move(action));
  }
  *out = std::move(actions);
  return true;
}

v8::Local<v8::Value> NotificationActionsToScript(v8::Isolate* isolate, const std::vector<NotificationAction>& actions) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(actions.size()));
  for (uint32_t i = 0; i < actions.size(); ++i) {
    ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
    dictionary.Set("text", actions[i].text);
    dictionary.Set("type", actions[i].type);
    if (!array->Set(context, i, dictionary.object()).FromMaybe(false)) base::ReportNotReached();
  }
  return array;
}

bool GetDictionaryWideStringKey(const ScriptDictionary& dictionary, std::string_view key, std::u16string* out) {
  return dictionary.Get(key, out);
}

bool GetDictionaryNotificationActions(const ScriptDictionary& dictionary, std::string_view key,
                                      std::vector<NotificationAction>* out) {
  v8::Local<v8::Value> value;
  return dictionary.Get(key, &value) && ScriptToNotificationActions(dictionary.isolate(), value, out);
}

NotificationObject::NotificationObject(v8::Isolate* isolate, NotificationPresenter* presenter)
    : isolate_(isolate), presenter_(presenter) {}

NotificationObject::~NotificationObject() {
  // The notification stays on screen; its reports go nowhere from now on.
  if (Notification* notification = notification_.get()) notification->set_delegate(nullptr);
}

void NotificationObject::ReadOptions(const ScriptDictionary& options) {
  GetDictionaryWideStringKey(options, "title", &title);
  GetDictionaryWideStringKey(options, "subtitle", &subtitle);
  GetDictionaryWideStringKey(options, "body", &body);
  v8::Local<v8::Value> icon;
  if (!options.Get("icon", &icon)) icon = v8::Undefined(isolate_);
  has_icon_ = ScriptToImage(isolate_, icon, &icon_);
  if (has_icon_) GetDictionaryWideStringKey(options, "icon", &icon_path_);
  GetDictionaryBoolStringKey(options, "silent", &silent);
  GetDictionaryWideStringKey(options, "platformText", &platform_text);
  GetDictionaryWideStringKey(options, "urgency", &urgency);
  GetDictionaryBoolStringKey(options, "hasReply", &has_reply);
  GetDictionaryWideStringKey(options, "timeoutType", &timeout_type);
  GetDictionaryNotificationActions(options, "actions", &actions);
  GetDictionaryWideStringKey(options, "sound", &sound);
  GetDictionaryWideStringKey(options, "closeButtonText", &close_button_text);
  GetDictionaryWideStringKey(options, "toastXml", &toast_xml);
}

void NotificationObject::Show() {
  Close();
  // No notification service runs (no session bus, or nothing that owns the notifications' name
  // on it): the notification fails, as one the service refused does.
  if (!presenter_) return NotificationFailed(kNoNotificationServiceError);
  notification_ = CreatePresenterNotification(presenter_, this, NextNotificationId());
  if (!notification_) return;
  NotificationOptions options;
  options.title = title;
  options.subtitle = subtitle;
  options.body = body;
  options.icon = icon_.GetBitmap();
  options.silent = silent;
  options.hasReply = has_reply;
  options.timeoutType = timeout_type;
  options.extraText = platform_text;
  options.actions = actions;
  options.sound = sound;
  options.closeButtonText = close_button_text;
  options.urgency = urgency;
  options.toastXml = toast_xml;
  if (Notification* notification = notification_.get()) notification->Show(options);
}

void NotificationObject::Close() {
  Notification* notification = notification_.get();
  if (!notification) return;
  if (notification->isClosed())
    notification->Destroy();
  else
    notification->Dismiss();
  if (Notification* still = notification_.get()) still->set_delegate(nullptr);
  notification_ = nullptr;
}

template <typename MakeArgs>
void NotificationObject::EmitWith(const char* name, MakeArgs&& make_args) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  CreationContextScope context(wrapper);
  EmitWithEvent(isolate_, wrapper, name, make_args());
}

void NotificationObject::Emit(const char* name) {
  EmitWith(name, [] { return std::vector<v8::Local<v8::Value>>(); });
}
void NotificationObject::EmitInt(const char* name, int32_t value) {
  EmitWith(name, [&] { return std::vector<v8::Local<v8::Value>>{v8::Integer::New(isolate_, value)}; });
}
void NotificationObject::EmitString(const char* name, std::u16string_view text) {
  EmitWith(name, [&] { return std::vector<v8::Local<v8::Value>>{ConvertToScript(isolate_, std::u16string(text))}; });
}

void NotificationObject::NotificationClick() { Emit("click"); }
void NotificationObject::NotificationDisplayed() { Emit("show"); }
void NotificationObject::NotificationClosed(bool) { Emit("close"); }
void NotificationObject::NotificationReplied(const std::u16string& reply) { EmitString("reply", reply); }
void NotificationObject::NotificationActionSelected(int32_t index) { EmitInt("action", index); }
void NotificationObject::NotificationFailed(const std::string& error) {
  EmitString("failed", base::Utf8ToUtf16(error));
}

WrappableTemplateBuilder NotificationObject::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                      v8::Local<v8::ObjectTemplate>) {
  return WrappableTemplateBuilder(isolate, GetTypeName(), GetNotificationFunctionTemplate(isolate)->InstanceTemplate());
}

const char* NotificationObject::GetTypeName() { return kWrapperInfo.type_name; }

v8::Local<v8::FunctionTemplate> GetNotificationFunctionTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> constructor = data->GetFunctionTemplate(&NotificationObject::kWrapperInfo);
  if (!constructor.IsEmpty()) return constructor;
  constructor = v8::FunctionTemplate::New(isolate, &ConstructNotification);
  constructor->Inherit(GetEventEmitterFunctionTemplate(isolate));
  constructor->SetClassName(StringToScriptSymbol(isolate, NotificationObject::kWrapperInfo.type_name));
  v8::Local<v8::ObjectTemplate> instance = constructor->InstanceTemplate();
  instance->SetInternalFieldCount(kNotificationWrapperFieldCount);
  BuildNotificationPrototype(isolate, constructor);
  data->SetFunctionTemplate(&NotificationObject::kWrapperInfo, constructor);
  data->SetObjectTemplate(&NotificationObject::kWrapperInfo, instance);
  return constructor;
}

void InitNotificationModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                            void*) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Function> constructor = GetNotificationFunctionTemplate(isolate)->GetFunction(context).ToLocalChecked();
  CHECK(exports->Set(context, StringToScript(isolate, "DesktopNotification"), constructor).FromMaybe(false))
      << "cannot export the notification class";
  ScriptDictionary dictionary(isolate, exports);
  SetDictionaryMethod<&IsSupported>(dictionary, "isSupported");
}

BRONTILE_LINKED_MODULE(RegisterNotificationModule, kNotificationModuleName, InitNotificationModule)

}  // namespace runtime
