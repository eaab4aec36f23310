/*
 * Connects a menu model to the script object that represents it. The model puts its questions
 * through the delegate methods, which call a hook on the script object and turn the answer into a
 * native value, and it reports showing and closing through the observer methods, which emit
 * events. Both routes go through WithWrapper, which supplies a handle scope and context and falls
 * back to a default when no script object exists. A strong handle taken on show and dropped on
 * close keeps the script object from being collected in between.
 */
#include "runtime/api/menu/script_menu.h"

#include <optional>
#include <utility>

#include "engine/views/command_flags.h"
#include "engine/views/event.h"
#include "runtime/api/menu/menu_module.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {

const WrapperTypeInfo ScriptMenu::kWrapperInfo = {"NativeMenu"};

namespace {

// Enters the context the object was created in, since the model may call from native code with no
// context entered. If the object has no such context, nothing is entered.
struct CreationContextScope {
  explicit CreationContextScope(v8::Local<v8::Object> object) {
    v8::Local<v8::Context> context;
    if (object->GetCreationContext().ToLocal(&context)) scope.emplace(context);
  }
  std::optional<v8::Context::Scope> scope;
};

}  // namespace

v8::Local<v8::Object> BuildKeyModifierDictionary(v8::Isolate* isolate, int32_t event_flags,
                                                 bool triggered_by_accelerator) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  dictionary.Set("shiftKey", (event_flags & views::kEventFlagShiftDown) != 0);
  dictionary.Set("ctrlKey", (event_flags & views::kEventFlagControlDown) != 0);
  dictionary.Set("altKey", (event_flags & views::kEventFlagAltDown) != 0);
  dictionary.Set("metaKey", (event_flags & views::kEventFlagCommandDown) != 0);
  dictionary.Set("triggeredByAccelerator", triggered_by_accelerator);
  return dictionary.object();
}

ScriptMenu::ScriptMenu(v8::Isolate* isolate) : isolate_(isolate), model_(std::make_unique<MenuModel>(this)) {
  // The model reaches this object in two roles: as the delegate given to its constructor, and as
  // an observer added here.
  model_->AddObserver(this);
}

ScriptMenu::~ScriptMenu() {
  // Must come before the model is reset. For a PopupMenu this is the second removal, as the
  // derived destructor has already done one.
  model_->RemoveObserver(this);
  parent_ = nullptr;
  model_.reset();
  pin_.Reset();
}

void ScriptMenu::set_parent(ScriptMenu* parent) {
  // Held weakly, so a submenu never keeps its parent alive, and parent() turns null once that menu
  // is destroyed.
  parent_ = parent ? parent->GetWeakReference() : base::WeakReference<ScriptMenu>();
}

template <typename R, typename Ask>
R ScriptMenu::WithWrapper(R fallback, Ask&& ask) const {
  v8::HandleScope handles(isolate_);
  // Looks up the wrapper without creating one. The local handle also keeps it alive while `ask`
  // runs script.
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return fallback;
  CreationContextScope context(wrapper);
  return ask(isolate_, wrapper);
}

bool ScriptMenu::AskBooleanHook(const char* hook, int32_t command_id) const {
  return WithWrapper(false, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    v8::Local<v8::Value> answer =
        CallScriptMethodWithArgs(isolate, wrapper, hook, {v8::Integer::New(isolate, command_id)});
    bool result = false;
    // The empty check comes first because a hook that threw leaves no value to convert. True needs
    // all three: a value, a successful conversion and a true result.
    return !answer.IsEmpty() && ConvertFromScript(isolate, answer, &result) && result;
  });
}

bool ScriptMenu::IsCommandIdChecked(int32_t command_id) const { return AskBooleanHook("commandChecked", command_id); }
bool ScriptMenu::IsCommandIdEnabled(int32_t command_id) const { return AskBooleanHook("commandEnabled", command_id); }
bool ScriptMenu::IsCommandIdVisible(int32_t command_id) const { return AskBooleanHook("commandVisible", command_id); }
bool ScriptMenu::ShouldRegisterAcceleratorForCommandId(int32_t command_id) const {
  return AskBooleanHook("registersAccelerator", command_id);
}
bool ScriptMenu::GetCommandExtraFlag(int32_t command_id) const {
  return AskBooleanHook("commandExtraFlag", command_id);
}

bool ScriptMenu::GetAcceleratorForCommandIdWithParams(int32_t command_id, bool use_default,
                                                      KeyboardAccelerator* accelerator) const {
  return WithWrapper(false, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    v8::Local<v8::Value> answer =
        CallScriptMethodWithArgs(isolate, wrapper, "acceleratorFor",
                                 {v8::Integer::New(isolate, command_id), v8::Boolean::New(isolate, use_default)});
    return ScriptToAccelerator(isolate, answer, accelerator);
  });
}

void ScriptMenu::ExecuteCommand(int32_t command_id, int32_t event_flags) {
  // The 0 only gives WithWrapper a result type; nothing reads it. Unlike the other hooks,
  // runCommand takes the command id last, after the modifier dictionary.
  WithWrapper(0, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    CallScriptMethodWithArgs(isolate, wrapper, "runCommand",
                             {BuildKeyModifierDictionary(isolate, event_flags,
                                                         (event_flags & views::kEventFlagFromAccelerator) != 0),
                              v8::Integer::New(isolate, command_id)});
    return 0;
  });
}

// The delegate's notice calls a hook, whereas the observer's notice below pins the script object
// and emits an event.
void ScriptMenu::MenuWillShow(views::SimpleMenuModel*) { CallMenuHookNoArgs(isolate_, this, "beforeOpen"); }

void ScriptMenu::OnMenuWillShow(MenuModel*) {
  {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Object> wrapper = GetExistingWrapper();
    // Pinned before the event goes out, so a menu that script has dropped survives until
    // OnMenuWillClose.
    if (!wrapper.IsEmpty()) pin_.Reset(isolate_, wrapper);
  }
  EmitMenuEvent(this, kMenuEventOpening);
}

void ScriptMenu::OnMenuWillClose(MenuModel*) {
  // The emit takes a handle of its own before anything can collect the script object.
  pin_.Reset();
  EmitMenuEvent(this, kMenuEventClosing);
}

std::u16string ScriptMenu::GetMenuAcceleratorTextAt(size_t index) const {
  KeyboardAccelerator accelerator;
  // `true` asks for the default accelerator too. The result is ignored: when none is found, the
  // text comes from the accelerator as it was left.
  model_->GetMenuItemAccelerator(index, true, &accelerator);
  return accelerator.GetDisplayText();
}

// The isolate argument is unused, as WithWrapper takes the menu's own.
void ScriptMenu::CallMenuHookNoArgs(v8::Isolate*, ScriptMenu* menu, const char* hook) {
  menu->WithWrapper(0, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    CallScriptMethodWithArgs(isolate, wrapper, hook, {});
    return 0;
  });
}

bool ScriptMenu::EmitMenuEvent(ScriptMenu* menu, const char* name) {
  return menu->WithWrapper(false, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
    return EmitWithEvent(isolate, wrapper, name);
  });
}

base::OnceClosure ScriptMenu::WrapPopupClosedCallback(ScriptMenu* menu, base::OnceClosure closed) {
  v8::HandleScope handles(menu->isolate_);
  v8::Local<v8::Object> wrapper = menu->GetExistingWrapper();
  // With no script object, `closed` is dropped here and never runs.
  if (wrapper.IsEmpty()) return base::BindOnce([] {});
  // The handle goes with the callback, run or not.
  auto hold = std::make_unique<v8::Global<v8::Object>>(menu->isolate_, wrapper);
  return base::BindOnce(
      [](std::unique_ptr<v8::Global<v8::Object>> hold, base::OnceClosure closed) {
        // Released before `closed` runs, so from here this handle no longer keeps the menu's
        // script object alive.
        hold->Reset();
        std::move(closed).Run();
      },
      std::move(hold), std::move(closed));
}

WrappableTemplateBuilder ScriptMenu::GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate>) {
  // Builds on the instance template of the NativeMenu class, not the template passed in, so
  // objects wrapped from native code are instances of that class.
  return WrappableTemplateBuilder(isolate, GetTypeName(), GetMenuFunctionTemplate(isolate)->InstanceTemplate());
}

const char* ScriptMenu::GetTypeName() { return kWrapperInfo.type_name; }

}  // namespace runtime
