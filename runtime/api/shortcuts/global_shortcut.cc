/*
 * Lets scripts claim system-wide hotkeys and runs their callbacks. Script methods convert their
 * arguments first, then call the registry, whose public changing methods test readiness before
 * they reach the private ones. The registry keeps a map from accelerator to callback in step with
 * the process's hotkey listener: an entry is stored only after the listener accepts the hotkey,
 * and removing an entry gives the hotkey back. A press travels the other way, from the listener
 * through the map to the callback.
 */
#include "runtime/api/shortcuts/global_shortcut.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "base/logging.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/common/script_function_callback.h"

namespace runtime {

// The one place for the type name: GetTypeName and the options of the script methods both read it
// here.
const WrapperTypeInfo GlobalShortcutRegistry::kWrapperInfo = {"GlobalShortcut"};

namespace {

const InvokerOptions& ShortcutMethodOptions() {
  static const InvokerOptions options{true, GlobalShortcutRegistry::kWrapperInfo.type_name};
  return options;
}

// Positions of the arguments, for error texts (the receiver is 0).
constexpr int32_t kAcceleratorArgument = 1;
constexpr int32_t kCallbackArgument = 2;

// On false the conversion error is already raised, and the caller must not convert further
// arguments or touch the registry.
bool ReadAccelerator(ScriptArguments* args, v8::Local<v8::Value> value, KeyboardAccelerator* out) {
  if (ScriptToAccelerator(args->isolate(), value, out)) return true;
  ThrowArgumentIndexConversionError(*args, ShortcutMethodOptions(), kAcceleratorArgument);
  return false;
}

bool ReadCallback(ScriptArguments* args, v8::Local<v8::Value> value, base::RepeatingClosure* out) {
  if (ScriptFunctionToCallback(args->isolate(), value, out)) return true;
  ThrowArgumentIndexConversionError(*args, ShortcutMethodOptions(), kCallbackArgument);
  return false;
}

// A script array whose every element is accelerator text (the empty array too).
bool ReadAcceleratorList(ScriptArguments* args, v8::Local<v8::Value> value, std::vector<KeyboardAccelerator>* out) {
  v8::Isolate* isolate = args->isolate();
  bool ok = value->IsArray();
  if (ok) {
    v8::Local<v8::Array> array = value.As<v8::Array>();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    for (uint32_t i = 0; ok && i < array->Length(); ++i) {
      v8::Local<v8::Value> element;
      KeyboardAccelerator accelerator;
      // The first element that fails ends the loop. For ['Ctrl+A', 7] the list already holds
      // Ctrl+A when 7 fails, so a caller must ignore the output on false.
      ok = array->Get(context, i).ToLocal(&element) && ScriptToAccelerator(isolate, element, &accelerator);
      if (ok) out->push_back(accelerator);
    }
  }
  // The error names the position of the whole list among the arguments, not that of the failing
  // element.
  if (!ok) ThrowArgumentIndexConversionError(*args, ShortcutMethodOptions(), kAcceleratorArgument);
  return ok;
}

// Script methods: every argument is converted (each failure raises its error) before anything runs.
bool AddAllMethod(GlobalShortcutRegistry* registry, v8::Local<v8::Value> list, v8::Local<v8::Value> function,
                  ScriptArguments* args) {
  std::vector<KeyboardAccelerator> accelerators;
  base::RepeatingClosure callback;
  // The callback is read only after the list converted, so a call with two bad arguments raises
  // just the error for the first.
  const bool list_ok = ReadAcceleratorList(args, list, &accelerators);
  if (!list_ok || !ReadCallback(args, function, &callback)) return false;
  return registry->AddGlobalShortcuts(args->isolate(), accelerators, callback);
}

bool AddMethod(GlobalShortcutRegistry* registry, v8::Local<v8::Value> text, v8::Local<v8::Value> function,
               ScriptArguments* args) {
  KeyboardAccelerator accelerator;
  base::RepeatingClosure callback;
  const bool accelerator_ok = ReadAccelerator(args, text, &accelerator);
  if (!accelerator_ok || !ReadCallback(args, function, &callback)) return false;
  return registry->AddGlobalShortcut(args->isolate(), accelerator, callback);
}

bool HasMethod(GlobalShortcutRegistry* registry, v8::Local<v8::Value> text, ScriptArguments* args) {
  KeyboardAccelerator accelerator;
  // False has two meanings here: not claimed, or an argument that did not convert, in which case
  // an error is raised as well.
  return ReadAccelerator(args, text, &accelerator) && registry->HasGlobalShortcut(accelerator);
}

void RemoveMethod(GlobalShortcutRegistry* registry, v8::Local<v8::Value> text, ScriptArguments* args) {
  KeyboardAccelerator accelerator;
  if (ReadAccelerator(args, text, &accelerator)) registry->RemoveGlobalShortcut(args->isolate(), accelerator);
}

void RemoveAllMethod(GlobalShortcutRegistry* registry, ScriptArguments* args) {
  registry->RemoveAllGlobalShortcuts(args->isolate());
}

// The std::function type spells out the signature, so the argument types and the result type are
// deduced from the plain function passed in.
template <typename R, typename... Args>
v8::Local<v8::FunctionTemplate> Method(v8::Isolate* isolate, R (*function)(GlobalShortcutRegistry*, Args...)) {
  return CreateMethodTemplate(isolate, std::function<R(GlobalShortcutRegistry*, Args...)>(function),
                              ShortcutMethodOptions());
}

}  // namespace

platform::Hotkey AcceleratorToHotkey(const KeyboardAccelerator& accelerator) {
  // The modifier flags of both layers have the same values.
  static_assert(kAcceleratorShift == platform::kHotkeyShift && kAcceleratorControl == platform::kHotkeyControl &&
                kAcceleratorAlt == platform::kHotkeyAlt && kAcceleratorCommand == platform::kHotkeySuper &&
                kAcceleratorAltGr == platform::kHotkeyAltGr);
  // The modifier bits are copied without a mapping, which holds only as long as the assertion
  // above does.
  return {accelerator.key_code, accelerator.modifiers, accelerator.shifted_character};
}

GlobalShortcutRegistry::GlobalShortcutRegistry() = default;

// The listener was handed this object as an observer, so the claims have to go before the object
// does.
GlobalShortcutRegistry::~GlobalShortcutRegistry() {
  // Before ready nothing was claimed, and the listener is left alone.
  if (IsAppReady()) RemoveAll();
}

// Callers stop on false, since the script error is already raised by then.
bool GlobalShortcutRegistry::CheckReady(v8::Isolate* isolate) {
  if (IsAppReady()) return true;
  ThrowScriptError(ScriptErrorThrower(isolate), kGlobalShortcutNotReadyMessage);
  return false;
}

// The listener is asked first, so a refusal leaves the map untouched. Adding an accelerator that
// is already claimed asks the listener again and, if accepted, replaces the callback.
bool GlobalShortcutRegistry::Add(const KeyboardAccelerator& accelerator, const base::RepeatingClosure& callback) {
  if (!platform::HotkeyListener::GetInstance()->RegisterHotkey(AcceleratorToHotkey(accelerator), this)) return false;
  accelerators_[accelerator] = callback;
  return true;
}

void GlobalShortcutRegistry::Remove(const KeyboardAccelerator& accelerator) {
  // Only an accelerator found in the map is given back, so removing one that was not claimed does
  // not reach the listener.
  if (accelerators_.erase(accelerator) > 0)
    platform::HotkeyListener::GetInstance()->UnregisterHotkey(AcceleratorToHotkey(accelerator), this);
}

void GlobalShortcutRegistry::RemoveAll() {
  accelerators_.clear();
  // One call covers every hotkey of this observer, so the map can be emptied first without walking
  // it.
  platform::HotkeyListener::GetInstance()->UnregisterAllHotkeys(this);
}

bool GlobalShortcutRegistry::AddGlobalShortcut(v8::Isolate* isolate, const KeyboardAccelerator& accelerator,
                                               const base::RepeatingClosure& callback) {
  return CheckReady(isolate) && Add(accelerator, callback);
}

bool GlobalShortcutRegistry::AddGlobalShortcuts(v8::Isolate* isolate,
                                                const std::vector<KeyboardAccelerator>& accelerators,
                                                const base::RepeatingClosure& callback) {
  if (!CheckReady(isolate)) return false;
  // What the call changes, to put back on a refusal: accelerators it claimed anew, and the
  // callbacks it replaced of accelerators claimed before.
  std::vector<KeyboardAccelerator> claimed;
  std::vector<std::pair<KeyboardAccelerator, base::RepeatingClosure>> replaced;
  // Example: Ctrl+A was claimed earlier, the list is A, A, B, and B is refused. The first A puts
  // its earlier callback in `replaced`, the second A is recorded nowhere, and at B `claimed` is
  // empty, so only A's callback is put back and A stays claimed.
  for (const KeyboardAccelerator& accelerator : accelerators) {
    // Only the first mention of an accelerator in the list tells its state before the call.
    const bool seen_in_call = std::find(claimed.begin(), claimed.end(), accelerator) != claimed.end() ||
                              std::any_of(replaced.begin(), replaced.end(),
                                          [&](const auto& entry) { return entry.first == accelerator; });
    auto existing = accelerators_.find(accelerator);
    std::optional<base::RepeatingClosure> earlier;
    // Copied before Add overwrites the entry. At a second mention the map already holds this
    // call's callback, which must not be taken for the earlier one.
    if (!seen_in_call && existing != accelerators_.end()) earlier = existing->second;
    if (!Add(accelerator, callback)) {
      // Accelerators in `claimed` are given back to the listener. Those in `replaced` were claimed
      // before the call, so only their callbacks change back and the listener is not told.
      for (const KeyboardAccelerator& added : claimed) Remove(added);
      for (auto& [kept, earlier_callback] : replaced) accelerators_[kept] = std::move(earlier_callback);
      return false;
    }
    if (earlier) {
      replaced.emplace_back(accelerator, std::move(*earlier));
    } else if (!seen_in_call) {
      // An accelerator enters one of the two lists at most, and only once, so the rollback handles
      // it a single time.
      claimed.push_back(accelerator);
    }
  }
  // An empty list also ends here and answers true, with nothing claimed.
  return true;
}

// Needs no readiness test: nothing can be added before ready, so the map is empty and the answer
// is false.
bool GlobalShortcutRegistry::HasGlobalShortcut(const KeyboardAccelerator& accelerator) const {
  return accelerators_.count(accelerator) > 0;
}

void GlobalShortcutRegistry::RemoveGlobalShortcut(v8::Isolate* isolate, const KeyboardAccelerator& accelerator) {
  if (CheckReady(isolate)) Remove(accelerator);
}

void GlobalShortcutRegistry::RemoveAllGlobalShortcuts(v8::Isolate* isolate) {
  if (CheckReady(isolate)) RemoveAll();
}

void GlobalShortcutRegistry::OnHotkeyPressed(const platform::Hotkey& hotkey) {
  // The reverse of AcceleratorToHotkey, field by field, so that the hotkey finds the entry it was
  // registered from.
  const KeyboardAccelerator accelerator{hotkey.key_code, hotkey.modifiers, hotkey.shifted_character};
  auto found = accelerators_.find(accelerator);
  if (found == accelerators_.end()) {
    // A press without an entry means the listener and the map disagree; it is reported and no
    // callback runs.
    base::ReportNotReached();
    return;
  }
  // A copy: a callback that removes its own shortcut stays alive until it returns.
  base::RepeatingClosure callback = found->second;
  // The callback may add or remove shortcuts, so `found` must not be used from here on.
  callback.Run();
}

WrappableTemplateBuilder GlobalShortcutRegistry::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                          v8::Local<v8::ObjectTemplate> tmpl) {
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod("addAll", Method(isolate, &AddAllMethod))
      .SetMethod("add", Method(isolate, &AddMethod))
      .SetMethod("has", Method(isolate, &HasMethod))
      .SetMethod("remove", Method(isolate, &RemoveMethod))
      .SetMethod("removeAll", Method(isolate, &RemoveAllMethod));
}

const char* GlobalShortcutRegistry::GetTypeName() { return kWrapperInfo.type_name; }

void InitGlobalShortcutModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                              void*) {
  v8::Isolate* isolate = context->GetIsolate();
  // Each initialization makes a registry with a map of its own. It is not deleted here: its life
  // is tied to its script wrapper, and collecting the wrapper runs the destructor.
  auto* registry = new GlobalShortcutRegistry();
  v8::Local<v8::Object> wrapper;
  // Without a wrapper the registry has been deleted already.
  if (!registry->GetWrapper(isolate).ToLocal(&wrapper)) return;
  CHECK(exports->Set(context, StringToScript(isolate, "globalShortcut"), wrapper).FromMaybe(false))
      << "cannot export globalShortcut";
}

// Stands outside the anonymous namespace because it defines the function that the header declares.
BRONTILE_LINKED_MODULE(RegisterGlobalShortcutModule, kGlobalShortcutModuleName, InitGlobalShortcutModule)

}  // namespace runtime
