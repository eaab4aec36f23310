/*
 * Turns script calls on a Tray object into calls on the native icon it owns, and the icon's
 * notifications into script events. ConstructTray validates its arguments, builds a ScriptTray and
 * pins its wrapper; the prototype's lambdas then check that the icon still exists before they use
 * it. In the other direction, the icon calls the observer overrides, which go through EmitEvent or
 * EmitWithModifiers to the wrapper's emit. Dispose drops the pin, the menu handle and the icon, so
 * the script object can outlive its icon and a null icon_ marks that state. The function template
 * is built once per isolate and shared by the module's export and by wrappers made natively.
 */
#include "runtime/api/tray/tray_module.h"

#include <functional>
#include <optional>
#include <utility>

#include "base/logging.h"
#include "runtime/api/menu/script_menu.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/geometry_converters.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/native_image.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {

// The address of this object is the key under which GetTrayFunctionTemplate caches its templates;
// type_name also serves as the script class name.
const WrapperTypeInfo ScriptTray::kWrapperInfo = {"Tray"};

namespace {

// A notification-area event with no mouse button (no flag from bit 11 up) among its flags counts
// as the keyboard's.
bool NoMouseButton(int32_t flags) { return (flags & 0xFFFF) < (1 << 11); }

constexpr int kTrayWrapperFieldCount = 2;

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const InvokerOptions& TrayMethodOptions() {
  static const InvokerOptions options{true, ScriptTray::kWrapperInfo.type_name};
  return options;
}

// R and Args are deduced from the std::function itself. A bare lambda would not match, which is
// why callers spell out the full std::function type.
template <typename R, typename... Args>
void AddMethod(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> prototype, const char* name,
               std::function<R(ScriptTray*, Args...)> function) {
  prototype->Set(StringToScriptSymbol(isolate, name),
                 CreateMethodTemplate(isolate, std::move(function), TrayMethodOptions()));
}

// The image of a script value (a path or a native image), raising the converter's error.
std::optional<graphics::Bitmap> ScriptToTrayImage(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  NativeImage* native = nullptr;
  // On nullopt the callers return at once, leaving the icon, notice or construction untouched.
  if (!ScriptToNativeImage(isolate, value, &native, kImageErrorThrow) || !native) return std::nullopt;
  return native->image().GetBitmap();
}

struct NoticeKindName {
  const char* name;
  int32_t kind;
};
// The names a script may pass as noticeKind. ShowNotice scans them with an exact, case-sensitive
// comparison.
constexpr NoticeKindName kNoticeKinds[] = {{"plain", kTrayNoticePlain},
                                           {"information", kTrayNoticeInformation},
                                           {"caution", kTrayNoticeCaution},
                                           {"failure", kTrayNoticeFailure},
                                           {"supplied", kTrayNoticeSupplied}};

// Methods stay callable after dispose, because the wrapper can outlive the icon. Everything except
// dispose and isDisposed must therefore pass CheckTrayAlive, here or in the ScriptTray method it
// forwards to, before it uses icon().
void BuildTrayPrototype(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> constructor) {
  v8::Local<v8::ObjectTemplate> p = constructor->PrototypeTemplate();
  using T = ScriptTray;
  // Calling this again is harmless: resetting empty handles and a null icon does nothing.
  AddMethod(isolate, p, "dispose", std::function<void(T*)>([](T* self) { self->Dispose(); }));
  AddMethod(isolate, p, "isDisposed", std::function<bool(T*)>([](T* self) { return self->icon() == nullptr; }));
  // Makes the script method for either image setter from a pointer to the NativeTrayIcon member,
  // so both share one check and one conversion.
  auto image_method = [](void (NativeTrayIcon::*set)(const graphics::Bitmap&)) {
    return std::function<void(T*, v8::Isolate*, v8::Local<v8::Value>)>(
        [set](T* self, v8::Isolate* isolate, v8::Local<v8::Value> image) {
          // Checked before the image is converted, so a disposed tray reports that it is destroyed
          // even when the image is bad too.
          if (!self->CheckTrayAlive()) return;
          if (std::optional<graphics::Bitmap> bitmap = ScriptToTrayImage(isolate, image)) (self->icon()->*set)(*bitmap);
        });
  };
  AddMethod(isolate, p, "changeIcon", image_method(&NativeTrayIcon::SetIconImage));
  AddMethod(isolate, p, "changePressedIcon", image_method(&NativeTrayIcon::SetPressedIconImage));
  AddMethod(isolate, p, "changeHoverText", std::function<void(T*, std::string)>([](T* self, std::string text) {
              if (self->CheckTrayAlive()) self->icon()->SetHoverText(text);
            }));
  // The text is accepted and dropped; the only effect is the error on a disposed tray. The second
  // argument is optional, so one or two may be passed.
  AddMethod(isolate, p, "setAuxiliaryText",
            std::function<void(T*, std::string, std::optional<v8::Local<v8::Value>>)>(
                [](T* self, std::string, std::optional<v8::Local<v8::Value>>) { self->CheckTrayAlive(); }));
  // Returns an empty string whatever setAuxiliaryText was given, since nothing is stored.
  AddMethod(isolate, p, "getAuxiliaryText", std::function<std::string(T*)>([](T* self) {
              self->CheckTrayAlive();
              return std::string();
            }));
  AddMethod(isolate, p, "setAuxiliaryFlag",
            std::function<void(T*, v8::Local<v8::Value>)>([](T* self, v8::Local<v8::Value>) { self->CheckTrayAlive(); }));
  AddMethod(isolate, p, "getAuxiliaryFlag", std::function<bool(T*)>([](T* self) {
              self->CheckTrayAlive();
              return false;
            }));
  // ScriptTray::ShowNotice casts its value to an object without testing it, so the test here has
  // to come first. A wrong argument is thus reported before a disposed tray is.
  AddMethod(isolate, p, "showNotice", std::function<void(T*, ScriptArguments*)>([](T* self, ScriptArguments* args) {
              if (args->Length() < 1 || !args->At(0)->IsObject())
                return ThrowArgumentIndexConversionError(*args, TrayMethodOptions(), 2);
              self->ShowNotice(args->At(0));
            }));
  AddMethod(isolate, p, "hideNotice", std::function<void(T*)>([](T* self) {
              if (self->CheckTrayAlive()) self->icon()->RemoveNotice();
            }));
  AddMethod(isolate, p, "takeFocus", std::function<void(T*)>([](T* self) {
              if (self->CheckTrayAlive()) self->icon()->Focus();
            }));
  AddMethod(isolate, p, "openMenu",
            std::function<void(T*, ScriptArguments*)>([](T* self, ScriptArguments* args) { self->OpenMenu(args); }));
  // The desktop closes the menus it shows.
  AddMethod(isolate, p, "dismissMenu", std::function<void(T*)>([](T* self) { self->CheckTrayAlive(); }));
  AddMethod(isolate, p, "attachMenu", std::function<void(T*, v8::Isolate*, v8::Local<v8::Value>)>(
                                          [](T* self, v8::Isolate*, v8::Local<v8::Value> menu) {
                                            self->AttachMenu(menu);
                                          }));
  AddMethod(isolate, p, "iconBounds", std::function<v8::Local<v8::Value>(T*, v8::Isolate*)>(
                                          [](T* self, v8::Isolate* isolate) -> v8::Local<v8::Value> {
                                            // For a disposed tray the empty Rect only gives the
                                            // lambda something to return; the raised error is what
                                            // the script sees.
                                            const Rect bounds = self->CheckTrayAlive() ? self->icon()->GetBounds() : Rect();
                                            return RectToScript(isolate, bounds);
                                          }));
}

// Every check runs before the ScriptTray is made, because its constructor already puts an icon in
// the notification area.
void ConstructTray(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  ScriptErrorThrower thrower(isolate);
  ScriptArguments args(info);
  if (info.Length() < 1) return ThrowArgumentIndexConversionError(args, TrayMethodOptions(), 1);
  if (!IsAppReady()) return ThrowScriptError(thrower, kTrayNotReadyMessage);
  std::optional<platform::Guid> guid;
  // The argument count decides, not the value: an explicit undefined or null as the second
  // argument is not a string, so it raises the GUID error.
  if (info.Length() >= 2) {
    platform::Guid parsed;
    if (!ScriptToGuid(isolate, info[1], &parsed)) return ThrowScriptError(thrower, kTrayInvalidGuidMessage);
    guid = parsed;
  }
  // An image that does not convert makes no icon: the caller could never dispose of it.
  std::optional<graphics::Bitmap> image = ScriptToTrayImage(isolate, info[0]);
  if (!image) return;
  v8::EscapableHandleScope handles(isolate);
  auto* tray = new ScriptTray(isolate, *image, guid);
  v8::Local<v8::Object> wrapper;
  if (!tray->GetWrapper(isolate).ToLocal(&wrapper)) return;
  // Pinning needs the wrapper, so it cannot happen in the ScriptTray constructor.
  tray->Pin(wrapper);
  // An object returned from a construct call becomes the result of `new`, so the script receives
  // this wrapper.
  info.GetReturnValue().Set(handles.Escape(wrapper));
}

}  // namespace

bool ScriptToGuid(v8::Isolate* isolate, v8::Local<v8::Value> value, platform::Guid* out) {
  std::string text;
  // Testing IsString first keeps numbers and objects from being converted to text and then parsed.
  if (!value->IsString() || !ConvertFromScript(isolate, value, &text) || text.empty()) return false;
  // Braces go only as a pair: "{ab}" has size 4 and becomes substr(1, 2), "ab". With one brace the
  // text reaches ParseGuid unchanged, and the size test keeps a lone "{" from counting as both
  // ends.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  return platform::ParseGuid(text, out) == 0;
}

// Creating icon_ adds it to the notification area without an image, so the image follows at once.
// Observing starts last, so no notification reaches this object before its members are set up.
ScriptTray::ScriptTray(v8::Isolate* isolate, const graphics::Bitmap& image, std::optional<platform::Guid> guid)
    : isolate_(isolate), icon_(std::make_unique<NativeTrayIcon>(guid)) {
  icon_->SetIconImage(image);
  icon_->AddObserver(this);
}

// The icon goes first: it holds a raw pointer to the menu's model, and menu_ is what keeps that
// menu's script object alive.
ScriptTray::~ScriptTray() {
  icon_.reset();
  menu_.Reset();
  pinned_.Reset();
}

// The error is raised in the isolate and not as a C++ exception, so control comes back here and
// the caller must return on false.
bool ScriptTray::CheckTrayAlive() {
  if (icon_) return true;
  ThrowScriptError(ScriptErrorThrower(isolate_), kTrayDestroyedMessage);
  return false;
}

// A strong handle from the native object to its own wrapper. The garbage collector cannot break
// this hold; only Dispose or the destructor ends it.
void ScriptTray::Pin(v8::Local<v8::Object> wrapper) {
  pinned_.Reset();
  pinned_.Reset(isolate_, wrapper);
}

// Resetting the handles deletes nothing by itself: wrapper and menu merely become collectable, so
// the icon can go last. This object lives on with a null icon_.
void ScriptTray::Dispose() {
  pinned_.Reset();
  menu_.Reset();
  icon_.reset();
}

void ScriptTray::AttachMenu(v8::Local<v8::Value> value) {
  if (!CheckTrayAlive()) return;
  // Only null detaches the menu. Undefined is not null and goes on to the unwrapping below.
  if (value->IsNull()) {
    menu_.Reset();
    icon_->SetMenu(nullptr);
    return;
  }
  ScriptMenu* menu = UnwrapScriptObjectAs<ScriptMenu>(isolate_, value);
  if (!menu) return ThrowScriptTypeError(ScriptErrorThrower(isolate_), kTrayNotAMenuMessage);
  // The icon keeps just a raw model pointer, so this handle must hold the script menu for as long
  // as it is attached. A value that is not a menu returned above, leaving the earlier menu in
  // place.
  menu_.Reset(isolate_, value);
  icon_->SetMenu(menu->model());
}

// Both arguments are optional, and the first may be a menu or a point. For openMenu({x: 10, y:
// 20}) the unwrapping gives null, the else branch sets `at` to (10, 20), and the empty model
// selects the attached menu.
void ScriptTray::OpenMenu(ScriptArguments* args) {
  if (!CheckTrayAlive()) return;
  Point at;
  base::WeakReference<views::MenuModel> model;
  if (args->Length() >= 1) {
    if (ScriptMenu* menu = UnwrapScriptObjectAs<ScriptMenu>(isolate_, args->At(0))) {
      // Passed on weakly and not stored in menu_, so opening a menu neither keeps it alive nor
      // replaces the attached one.
      model = menu->model()->GetWeakReference();
      if (args->Length() >= 2 && !ScriptToPoint(isolate_, args->At(1), &at))
        return ThrowArgumentIndexConversionError(*args, TrayMethodOptions(), 2);
    } else if (!ScriptToPoint(isolate_, args->At(0), &at)) {
      return ThrowArgumentIndexConversionError(*args, TrayMethodOptions(), 1);
    }
  }
  icon_->PopUpMenu(at, model);
}

// `value` must be an object. The options are gathered into a local struct and handed over at the
// end, so a failed conversion shows no notice at all.
void ScriptTray::ShowNotice(v8::Local<v8::Value> value) {
  if (!CheckTrayAlive()) return;
  ScriptDictionary options(isolate_, value.As<v8::Object>());
  TrayNoticeOptions notice;
  v8::Local<v8::Value> heading, body;
  // Both texts must be real strings; a number is refused, not converted. Empty strings pass.
  if (!options.Get("heading", &heading) || !heading->IsString() || !options.Get("bodyText", &body) ||
      !body->IsString() || !ConvertFromScript(isolate_, heading, &notice.heading) ||
      !ConvertFromScript(isolate_, body, &notice.body))
    return ThrowScriptError(ScriptErrorThrower(isolate_), kTrayNoticeTextMessage);
  v8::Local<v8::Value> icon;
  std::optional<graphics::Bitmap> image;
  // A missing icon and an undefined one are treated alike. Anything else, null included, has to
  // convert, or the notice is abandoned.
  if (options.Get("icon", &icon) && !icon->IsUndefined()) {
    image = ScriptToTrayImage(isolate_, icon);
    if (!image) return;
  }
  std::string kind;
  v8::Local<v8::Value> kind_value;
  // A noticeKind that is not a string or not in the table is ignored without an error, leaving
  // kTrayNoticeSupplied. "caution" sets kind to 2.
  if (options.Get("noticeKind", &kind_value) && kind_value->IsString() && ConvertFromScript(isolate_, kind_value, &kind)) {
    for (const NoticeKindName& entry : kNoticeKinds)
      if (kind == entry.name) notice.kind = entry.kind;
  }
  // Leaves the struct's default when the key is missing or undefined, so bigIcon stays true and
  // the other two false. Other values follow script truthiness: 0 and null give false, and the
  // string "no" gives true.
  auto flag = [&](const char* key, bool* out) {
    v8::Local<v8::Value> flag_value;
    if (options.Get(key, &flag_value) && !flag_value->IsUndefined()) *out = flag_value->BooleanValue(isolate_);
  };
  flag("bigIcon", &notice.big_icon);
  flag("muted", &notice.muted);
  flag("skipInQuietTime", &notice.skip_in_quiet_time);
  if (image) notice.icon = *image;
  icon_->ShowNotice(notice);
}

// Notifications arrive from native code, so the handle scope and context are set up here. Without
// a wrapper or its creation context the event is dropped.
void ScriptTray::EmitEvent(const char* name) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Local<v8::Context> context;
  if (!wrapper->GetCreationContext().ToLocal(&context)) return;
  v8::Context::Scope scope(context);
  EmitWithEvent(isolate_, wrapper, name);
}

// `extra` appends its values after the name and the modifiers. It runs inside the handle scope and
// entered context because it creates script objects.
template <typename Extra>
void ScriptTray::EmitWithModifiers(const char* name, int32_t modifiers, Extra&& extra) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Local<v8::Context> context;
  if (!wrapper->GetCreationContext().ToLocal(&context)) return;
  v8::Context::Scope scope(context);
  // NoMouseButton looks at the low 16 bits only: 0x10002 is masked to 2, below 2048, and counts as
  // the keyboard's, while 0x0802 is 2050 and does not.
  std::vector<v8::Local<v8::Value>> args{StringToScript(isolate_, name), BuildKeyModifierDictionary(isolate_, modifiers, NoMouseButton(modifiers))};
  extra(args);
  CallScriptMethodWithArgs(isolate_, wrapper, "emit", std::move(args));
}

// Scripts listen by position: the handler gets modifiers, bounds, cursor. This is the only click
// event that passes the cursor.
void ScriptTray::OnClick(int32_t modifiers, const Rect& bounds, const Point& cursor) {
  EmitWithModifiers("click", modifiers, [&](auto& args) {
    args.push_back(RectToScript(isolate_, bounds));
    args.push_back(PointToScript(isolate_, cursor));
  });
}
void ScriptTray::OnClickTwice(int32_t modifiers, const Rect& bounds) {
  EmitWithModifiers("click-twice", modifiers, [&](auto& args) { args.push_back(RectToScript(isolate_, bounds)); });
}
void ScriptTray::OnAlternateClick(int32_t modifiers, const Rect& bounds) {
  EmitWithModifiers("alternate-click", modifiers, [&](auto& args) { args.push_back(RectToScript(isolate_, bounds)); });
}
void ScriptTray::OnWheelClick(int32_t modifiers, const Rect& bounds) {
  EmitWithModifiers("wheel-click", modifiers, [&](auto& args) { args.push_back(RectToScript(isolate_, bounds)); });
}
// Notice events have no modifiers or position, so they pass just an event object.
void ScriptTray::OnNoticeShown() { EmitEvent("notice-shown"); }
void ScriptTray::OnNoticeClicked() { EmitEvent("notice-clicked"); }
void ScriptTray::OnNoticeClosed() { EmitEvent("notice-closed"); }
// The pointer events pass the cursor where the click events pass the icon's bounds.
void ScriptTray::OnPointerEntered(int32_t modifiers, const Point& cursor) {
  EmitWithModifiers("pointer-entered", modifiers, [&](auto& args) { args.push_back(PointToScript(isolate_, cursor)); });
}
void ScriptTray::OnPointerLeft(int32_t modifiers, const Point& cursor) {
  EmitWithModifiers("pointer-left", modifiers, [&](auto& args) { args.push_back(PointToScript(isolate_, cursor)); });
}
void ScriptTray::OnPointerMoved(int32_t modifiers, const Point& cursor) {
  EmitWithModifiers("pointer-moved", modifiers, [&](auto& args) { args.push_back(PointToScript(isolate_, cursor)); });
}

// Uses the instance template of the cached constructor, so a wrapper made by GetWrapper has the
// Tray prototype and its methods.
WrappableTemplateBuilder ScriptTray::GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate>) {
  return WrappableTemplateBuilder(isolate, GetTypeName(), GetTrayFunctionTemplate(isolate)->InstanceTemplate());
}

const char* ScriptTray::GetTypeName() { return kWrapperInfo.type_name; }

// Returns the isolate's one Tray template, building it on first use. A second template would give
// a different constructor, and objects of one would not be instances of the other.
v8::Local<v8::FunctionTemplate> GetTrayFunctionTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> constructor = data->GetFunctionTemplate(&ScriptTray::kWrapperInfo);
  if (!constructor.IsEmpty()) return constructor;
  constructor = v8::FunctionTemplate::New(isolate, &ConstructTray);
  // Gives Tray objects the event emitter's methods, including the emit that EmitWithModifiers
  // calls by name. Inheritance must be set before the template's function is first created.
  constructor->Inherit(GetEventEmitterFunctionTemplate(isolate));
  constructor->SetClassName(StringToScriptSymbol(isolate, ScriptTray::kWrapperInfo.type_name));
  v8::Local<v8::ObjectTemplate> instance = constructor->InstanceTemplate();
  instance->SetInternalFieldCount(kTrayWrapperFieldCount);
  BuildTrayPrototype(isolate, constructor);
  data->SetFunctionTemplate(&ScriptTray::kWrapperInfo, constructor);
  data->SetObjectTemplate(&ScriptTray::kWrapperInfo, instance);
  return constructor;
}

void InitTrayModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  // ToLocalChecked ends the process if the constructor cannot be created, whereas a failure to
  // define the export below is ignored.
  v8::Local<v8::Function> constructor = GetTrayFunctionTemplate(isolate)->GetFunction(context).ToLocalChecked();
  (void)exports->DefineOwnProperty(context, StringToScript(isolate, "Tray"), constructor).FromMaybe(false);
}

BRONTILE_LINKED_MODULE(RegisterTrayModule, kTrayModuleName, InitTrayModule)

}  // namespace runtime
