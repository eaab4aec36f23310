#include "runtime/api/menu/menu_module.h"

#include <functional>
#include <string>
#include <utility>

#include "base/logging.h"
#include "engine/views/menu_model.h"
#include "runtime/api/menu/popup_menu.h"
#include "runtime/api/window_object.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/menu_converters.h"
#include "runtime/common/native_image.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_function_callback.h"
#include "runtime/renderer/runtime_environment.h"

namespace runtime {
namespace {

constexpr char kMenuScriptId[] = "brontile/menu";
// The submenus a menu holds, as a hidden array on its script object: the engine sees the
// references, so menus that hold each other are still collected together.
constexpr char kSubmenusKey[] = "brontile::menu::submenus";
constexpr int kMenuWrapperFieldCount = 2;

// Positions of the arguments, for error texts (the receiver is 0).
constexpr int32_t kSubmenuArgument = 4;
constexpr int32_t kWindowArgument = 1;
constexpr int32_t kSourceTypeArgument = 5;
constexpr int32_t kCallbackArgument = 6;
constexpr int32_t kImageArgument = 2;

const InvokerOptions& MenuMethodOptions() {
  static const InvokerOptions options{true, ScriptMenu::kWrapperInfo.type_name};
  return options;
}

void ThrowArgumentError(ScriptArguments* args, int32_t index) {
  ThrowArgumentIndexConversionError(*args, MenuMethodOptions(), index);
}

// Whether `index` names an item (or, for insertions, a place from the first item to after the
// last); raises the RangeError when not.
bool CheckIndex(ScriptArguments* args, ScriptMenu* menu, int32_t index, bool insertion) {
  const size_t count = menu->model()->GetItemCount();
  const size_t limit = insertion ? count + 1 : count;
  if (index >= 0 && static_cast<size_t>(index) < limit) return true;
  v8::Isolate* isolate = args->isolate();
  const std::string message = "Index " + std::to_string(index) + " is out of range: the menu has " +
                              std::to_string(count) + (count == 1 ? " item" : " items");
  isolate->ThrowException(v8::Exception::RangeError(StringToScript(isolate, message)));
  return false;
}

v8::Local<v8::Private> SubmenusKey(v8::Isolate* isolate) {
  return v8::Private::ForApi(isolate, StringToScript(isolate, kSubmenusKey));
}

void HoldSubmenu(v8::Isolate* isolate, ScriptMenu* menu, v8::Local<v8::Object> submenu) {
  v8::Local<v8::Object> wrapper = menu->GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> held;
  if (!wrapper->GetPrivate(context, SubmenusKey(isolate)).ToLocal(&held) || !held->IsArray()) {
    held = v8::Array::New(isolate);
    if (!wrapper->SetPrivate(context, SubmenusKey(isolate), held).FromMaybe(false)) return;
  }
  v8::Local<v8::Array> array = held.As<v8::Array>();
  (void)array->Set(context, array->Length(), submenu).FromMaybe(false);
}

void ReleaseSubmenus(v8::Isolate* isolate, ScriptMenu* menu) {
  v8::Local<v8::Object> wrapper = menu->GetExistingWrapper();
  if (!wrapper.IsEmpty())
    (void)wrapper->DeletePrivate(isolate->GetCurrentContext(), SubmenusKey(isolate)).FromMaybe(false);
}

// Insertions.
void AddItemAt(ScriptMenu* menu, int32_t index, int32_t command_id, std::u16string label, ScriptArguments* args) {
  if (CheckIndex(args, menu, index, true)) menu->model()->InsertItemAt(index, command_id, std::move(label));
}
void AddCheckItemAt(ScriptMenu* menu, int32_t index, int32_t command_id, std::u16string label, ScriptArguments* args) {
  if (CheckIndex(args, menu, index, true)) menu->model()->InsertCheckItemAt(index, command_id, std::move(label));
}
void AddRadioItemAt(ScriptMenu* menu, int32_t index, int32_t command_id, std::u16string label, int32_t group_id,
                    ScriptArguments* args) {
  if (CheckIndex(args, menu, index, true))
    menu->model()->InsertRadioItemAt(index, command_id, std::move(label), group_id);
}
void AddSeparatorAt(ScriptMenu* menu, int32_t index, ScriptArguments* args) {
  if (CheckIndex(args, menu, index, true)) menu->model()->InsertSeparatorAt(index);
}
void AddSubmenuAt(ScriptMenu* menu, int32_t index, int32_t command_id, std::u16string label,
                  v8::Local<v8::Value> submenu_value, ScriptArguments* args) {
  ScriptMenu* submenu = UnwrapScriptObjectAs<ScriptMenu>(args->isolate(), submenu_value);
  if (!submenu) return ThrowArgumentError(args, kSubmenuArgument);
  if (!CheckIndex(args, menu, index, true)) return;
  // A menu inside itself would have no end for whatever walks its items (the window's
  // accelerators, the menu bar, the tray's menu as the desktop reads it).
  if (views::MenuModel::Holds(submenu->model(), menu->model())) {
    v8::Isolate* isolate = args->isolate();
    isolate->ThrowException(v8::Exception::TypeError(
        StringToScript(isolate, "A menu cannot hold itself: the submenu is this menu or holds it")));
    return;
  }
  submenu->set_parent(menu);
  // The parent's model refers to the submenu's model: the parent holds the submenu's script object,
  // and with it the model, while the item exists.
  HoldSubmenu(args->isolate(), menu, submenu_value.As<v8::Object>());
  menu->model()->InsertSubMenuAt(index, command_id, std::move(label), submenu->model());
}

void SetItemIcon(ScriptMenu* menu, int32_t index, v8::Local<v8::Value> image_value, ScriptArguments* args) {
  ImageValue image;
  if (!ScriptToImage(args->isolate(), image_value, &image)) return ThrowArgumentError(args, kImageArgument);
  if (CheckIndex(args, menu, index, false)) menu->model()->SetIconAt(index, std::move(image));
}

template <MenuModel::ExtraText Which>
void SetItemText(ScriptMenu* menu, int32_t index, std::u16string text, ScriptArguments* args) {
  if (CheckIndex(args, menu, index, false)) menu->model()->SetExtraTextAt(Which, index, std::move(text));
}

template <MenuModel::ExtraText Which>
std::u16string ItemTextAt(ScriptMenu* menu, int32_t index, ScriptArguments* args) {
  return CheckIndex(args, menu, index, false) ? menu->model()->GetExtraTextAt(Which, index) : std::u16string();
}

void RemoveAllItems(ScriptMenu* menu, ScriptArguments* args) {
  menu->model()->Clear();
  ReleaseSubmenus(args->isolate(), menu);
}

int32_t IndexOfCommand(ScriptMenu* menu, int32_t command_id) { return menu->model()->GetIndexOfCommandId(command_id); }

int32_t ItemCount(ScriptMenu* menu) { return static_cast<int32_t>(menu->model()->GetItemCount()); }

// A query of the item at the index; `fallback` (after the RangeError) for an index outside.
template <typename R, R (*Query)(ScriptMenu*, size_t)>
R QueryAt(ScriptMenu* menu, int32_t index, ScriptArguments* args) {
  return CheckIndex(args, menu, index, false) ? Query(menu, static_cast<size_t>(index)) : R();
}
int32_t CommandIdOf(ScriptMenu* menu, size_t index) { return menu->model()->GetCommandIdAt(index); }
std::u16string LabelOf(ScriptMenu* menu, size_t index) { return menu->model()->GetLabelAt(index); }
bool CheckedOf(ScriptMenu* menu, size_t index) { return menu->model()->IsItemCheckedAt(index); }
bool EnabledOf(ScriptMenu* menu, size_t index) { return menu->model()->IsEnabledAt(index); }
bool ExtraFlagOf(ScriptMenu* menu, size_t index) { return menu->model()->GetCommandExtraFlagAt(index); }
bool VisibleOf(ScriptMenu* menu, size_t index) { return menu->model()->IsVisibleAt(index); }
std::u16string AcceleratorTextOf(ScriptMenu* menu, size_t index) { return menu->GetMenuAcceleratorTextAt(index); }

void ShowPopup(ScriptMenu* menu, v8::Local<v8::Value> window_value, int32_t x, int32_t y, int32_t positioning_item,
               v8::Local<v8::Value> source_value, v8::Local<v8::Value> callback_value, ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  WindowObject* window = WindowObject::FromScript(isolate, window_value);
  if (!window) return ThrowArgumentError(args, kWindowArgument);
  int32_t source_type = 0;
  if (!ScriptToMenuSourceType(isolate, source_value, &source_type))
    return ThrowArgumentError(args, kSourceTypeArgument);
  base::RepeatingClosure callback;
  if (!ScriptFunctionToCallback(isolate, callback_value, &callback)) return ThrowArgumentError(args, kCallbackArgument);
  menu->ShowPopup(window, x, y, positioning_item, source_type,
                  base::BindOnce([](base::RepeatingClosure callback) { callback.Run(); }, std::move(callback)));
}

void HidePopup(ScriptMenu* menu, int32_t window_id) { menu->HidePopup(window_id); }

void ConstructMenu(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Object> wrapper = PopupMenu::Create(info.GetIsolate(), info.NewTarget());
  if (!wrapper.IsEmpty()) info.GetReturnValue().Set(wrapper);
}

template <typename R, typename... Args>
v8::Local<v8::FunctionTemplate> Method(v8::Isolate* isolate, R (*function)(ScriptMenu*, Args...)) {
  return CreateMethodTemplate(isolate, std::function<R(ScriptMenu*, Args...)>(function), MenuMethodOptions());
}

void BuildMenuPrototype(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> constructor) {
  using Text = MenuModel::ExtraText;
  v8::Local<v8::ObjectTemplate> prototype = constructor->PrototypeTemplate();
  auto add = [&](const char* name, v8::Local<v8::FunctionTemplate> method) {
    prototype->Set(StringToScriptSymbol(isolate, name), method);
  };
  add("addItemAt", Method(isolate, &AddItemAt));
  add("addCheckItemAt", Method(isolate, &AddCheckItemAt));
  add("addRadioItemAt", Method(isolate, &AddRadioItemAt));
  add("addSeparatorAt", Method(isolate, &AddSeparatorAt));
  add("addSubmenuAt", Method(isolate, &AddSubmenuAt));
  add("setItemIcon", Method(isolate, &SetItemIcon));
  add("setItemText2", Method(isolate, &SetItemText<Text::kSecond>));
  add("setItemText1", Method(isolate, &SetItemText<Text::kFirst>));
  add("setItemText3", Method(isolate, &SetItemText<Text::kThird>));
  add("removeAllItems", Method(isolate, &RemoveAllItems));
  add("indexOfCommand", Method(isolate, &IndexOfCommand));
  add("itemCount", Method(isolate, &ItemCount));
  add("commandIdAt", Method(isolate, &QueryAt<int32_t, &CommandIdOf>));
  add("labelAt", Method(isolate, &QueryAt<std::u16string, &LabelOf>));
  add("itemText2At", Method(isolate, &ItemTextAt<Text::kSecond>));
  add("itemText1At", Method(isolate, &ItemTextAt<Text::kFirst>));
  add("itemCheckedAt", Method(isolate, &QueryAt<bool, &CheckedOf>));
  add("itemEnabledAt", Method(isolate, &QueryAt<bool, &EnabledOf>));
  add("itemExtraFlagAt", Method(isolate, &QueryAt<bool, &ExtraFlagOf>));
  add("itemVisibleAt", Method(isolate, &QueryAt<bool, &VisibleOf>));
  add("showPopup", Method(isolate, &ShowPopup));
  add("hidePopup", Method(isolate, &HidePopup));
  add("acceleratorTextAt", Method(isolate, &QueryAt<std::u16string, &AcceleratorTextOf>));
}

}  // namespace

void InitMenuModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  // Windows take menus from script values through this module.
  SetWindowMenuResolver([](v8::Isolate* isolate, v8::Local<v8::Value> value) -> views::MenuModel* {
    ScriptMenu* menu = UnwrapScriptObjectAs<ScriptMenu>(isolate, value);
    return menu ? menu->model() : nullptr;
  });
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Function> constructor = GetMenuConstructor(isolate);
  CHECK(exports->Set(context, StringToScript(isolate, "NativeMenu"), constructor).FromMaybe(false))
      << "cannot export the menu class";
  // The framework's application-facing menu class, made by its built-in script from NativeMenu.
  v8::Local<v8::Value> menu_class;
  if (CompileAndCallBuiltinScript(context, kMenuScriptId, {StringToScript(isolate, "NativeMenu")}, {constructor})
          .ToLocal(&menu_class) &&
      menu_class->IsFunction()) {
    (void)exports->Set(context, StringToScript(isolate, "Menu"), menu_class).FromMaybe(false);
  }
}

v8::Local<v8::FunctionTemplate> GetMenuFunctionTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> constructor = data->GetFunctionTemplate(&ScriptMenu::kWrapperInfo);
  if (!constructor.IsEmpty()) return constructor;
  constructor = v8::FunctionTemplate::New(isolate, &ConstructMenu);
  constructor->Inherit(GetEventEmitterFunctionTemplate(isolate));
  constructor->SetClassName(StringToScriptSymbol(isolate, ScriptMenu::kWrapperInfo.type_name));
  v8::Local<v8::ObjectTemplate> instance = constructor->InstanceTemplate();
  instance->SetInternalFieldCount(kMenuWrapperFieldCount);
  BuildMenuPrototype(isolate, constructor);
  data->SetFunctionTemplate(&ScriptMenu::kWrapperInfo, constructor);
  // Script objects made natively come from the class's own instance template.
  data->SetObjectTemplate(&ScriptMenu::kWrapperInfo, instance);
  return constructor;
}

v8::Local<v8::Function> GetMenuConstructor(v8::Isolate* isolate) {
  return GetMenuFunctionTemplate(isolate)->GetFunction(isolate->GetCurrentContext()).ToLocalChecked();
}

BRONTILE_LINKED_MODULE(RegisterMenuModule, kMenuModuleName, InitMenuModule)

}  // namespace runtime
