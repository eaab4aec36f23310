/*
 * Gives scripts the machine's power and session state, as direct queries and as events. The
 * queries read the process-wide platform::PowerMonitor at each call and turn its enums into text.
 * For events, createPowerMonitor makes an emitter object that registers itself as an observer; the
 * platform's callbacks then reach that object, which passes them to its script listeners through
 * its wrapper. Queries and events share the thermal text conversion, so a state reads the same in
 * both.
 */
#include "runtime/api/system/power_monitor_module.h"

#include "base/logging.h"
#include "runtime/api/system/module_support.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {

const WrapperTypeInfo PowerMonitorObject::kWrapperInfo = {"PowerMonitor"};

namespace {

v8::Local<v8::Value> CreatePowerMonitor(v8::Isolate* isolate) { return PowerMonitorObject::Create(isolate); }

// Checks the threshold before the platform is asked: 0 throws a type error, 1 goes through. The
// empty string returned beside the error is none of the state names.
std::string GetIdleState(int32_t threshold, ScriptErrorThrower thrower) {
  if (threshold < 1) {
    ThrowScriptTypeError(thrower, kIdleThresholdMessage);
    return std::string();
  }
  return IdleStateToScript(platform::PowerMonitor::Get().GetIdleState(threshold));
}

std::string GetThermalState() { return ThermalStateToScript(platform::PowerMonitor::Get().thermal_state()); }
int32_t GetIdleTime() { return platform::PowerMonitor::Get().GetIdleTime(); }
bool IsOnBattery() { return platform::PowerMonitor::Get().IsOnBattery(); }

}  // namespace

std::string IdleStateToScript(platform::IdleState state) {
  switch (state) {
    case platform::IdleState::kActive: return "active";
    case platform::IdleState::kIdle: return "idle";
    case platform::IdleState::kLocked: return "locked";
    // Catches values outside the three above, so scripts get a word for any state.
    default: return "unknown";
  }
}

// The script words differ from the platform's names: kFair becomes "elevated" and kSerious "high".
// Scripts compare these texts, so changing one changes both getThermalState() and the
// "thermal-state-change" event.
std::string ThermalStateToScript(platform::ThermalState state) {
  switch (state) {
    case platform::ThermalState::kNominal: return "normal";
    case platform::ThermalState::kFair: return "elevated";
    case platform::ThermalState::kSerious: return "high";
    case platform::ThermalState::kCritical: return "critical";
    default: return "unknown";
  }
}

PowerMonitorObject::PowerMonitorObject(v8::Isolate* isolate) : isolate_(isolate) {
  platform::PowerMonitor::Get().AddObserver(this);
}

PowerMonitorObject::~PowerMonitorObject() {
  // Unregistered first, so that the platform keeps no pointer to an object that is going away.
  platform::PowerMonitor::Get().RemoveObserver(this);
  self_.Reset();
}

v8::Local<v8::Value> PowerMonitorObject::Create(v8::Isolate* isolate) {
  v8::EscapableHandleScope handles(isolate);
  auto* object = new PowerMonitorObject(isolate);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return v8::Undefined(isolate);
  // A strong handle: without it the wrapper could be garbage-collected once the script drops its
  // reference, and its listeners would go silent.
  object->self_.Reset(isolate, wrapper);
  return handles.Escape(wrapper);
}

// The power and session handlers below discard the result, so preventing the default changes
// nothing here.
bool PowerMonitorObject::EmitEventReturnPrevented(const char* name) { return EmitOnObjectWrapper(isolate_, this, name); }

template <typename MakeValue>
void PowerMonitorObject::EmitWithDetails(const char* name, const char* key, MakeValue&& make_value) {
  // The details object is the listener's first argument: no event object.
  EmitValueOnObjectWrapper(isolate_, this, name, [&]() -> v8::Local<v8::Value> {
    // Runs inside the emission's callback, where handles can be made. The lambdas capture by
    // reference, the callers' arguments included, so they are valid only while EmitWithDetails
    // runs.
    ScriptDictionary details = ScriptDictionary::CreateEmpty(isolate_);
    details.Set(key, make_value());
    return details.object();
  });
}

void PowerMonitorObject::OnPowerStateChange(bool on_battery) {
  EmitEventReturnPrevented(on_battery ? "on-battery" : "on-mains");
}
void PowerMonitorObject::OnSuspend() { EmitEventReturnPrevented("suspend"); }
void PowerMonitorObject::OnResume() { EmitEventReturnPrevented("resume"); }
void PowerMonitorObject::OnSessionLock() { EmitEventReturnPrevented("session-lock"); }
void PowerMonitorObject::OnSessionUnlock() { EmitEventReturnPrevented("session-unlock"); }
void PowerMonitorObject::OnThermalStateChange(platform::ThermalState state) {
  // For example kSerious reaches the listener as {state: "high"}.
  EmitWithDetails("thermal-state-change", "state", [&] { return ThermalStateToScript(state); });
}
void PowerMonitorObject::OnSpeedLimitChange(int32_t limit) {
  EmitWithDetails("speed-limit-change", "limit", [&] { return limit; });
}

WrappableTemplateBuilder PowerMonitorObject::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                      v8::Local<v8::ObjectTemplate> tmpl) {
  // Builds on the emitter's instance template instead of `tmpl`, taking over only the internal
  // field count, which the wrapper needs to hold its native pointer.
  return WrappableTemplateBuilder(
      isolate, GetTypeName(),
      GetEmitterInstanceTemplate(isolate, &kWrapperInfo, GetTypeName(), tmpl->InternalFieldCount()));
}

const char* PowerMonitorObject::GetTypeName() { return kWrapperInfo.type_name; }

void InitPowerMonitorModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                            void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  SetDictionaryMethod<&CreatePowerMonitor>(dictionary, "createPowerMonitor");
  SetDictionaryMethod<&GetIdleState>(dictionary, "getIdleState");
  SetDictionaryMethod<&GetThermalState>(dictionary, "getThermalState");
  SetDictionaryMethod<&GetIdleTime>(dictionary, "getIdleTime");
  SetDictionaryMethod<&IsOnBattery>(dictionary, "isOnBattery");
}

BRONTILE_LINKED_MODULE(RegisterPowerMonitorModule, kPowerMonitorModuleName, InitPowerMonitorModule)

}  // namespace runtime
