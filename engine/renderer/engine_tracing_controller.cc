/*
 * Both event entry points funnel into AddEvent, which copies the engine's argument arrays into one
 * fixed-size struct for the trace log. The flag pointer from GetCategoryGroupEnabled comes back
 * with each event, and the handle an event returns is what UpdateTraceEventDuration later ends.
 * State observers take another path: a process-wide registry subscribes once to the log and passes
 * its on and off notices to a mutex-guarded set.
 */
#include "engine/renderer/engine_tracing_controller.h"

#include <uv.h>

#include <algorithm>

namespace engine {
namespace {

// The engine's type of convertible arguments (its other types match the trace log's).
constexpr uint8_t kEngineConvertibleType = 8;

}  // namespace

// A null name is looked up as the empty category, so the lookup gets a real string.
const uint8_t* EngineTracingController::GetCategoryGroupEnabled(const char* name) {
  return tracing::GetTraceCategory(name ? name : "")->flag_pointer();
}

uint64_t EngineTracingController::AddEvent(char phase, const uint8_t* category_enabled_flag, const char* name,
                                           int32_t num_args, const char** arg_names, const uint8_t* arg_types,
                                           const uint64_t* arg_values,
                                           std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertables,
                                           uint64_t timestamp_ns) {
  tracing::TraceLogArgs args;
  // A count of -1 becomes 0 and one above kTraceLogMaxArgs becomes that maximum, which keeps the
  // loop inside the fixed arrays.
  args.count = static_cast<uint8_t>(std::clamp<int32_t>(num_args, 0, tracing::kTraceLogMaxArgs));
  // Declared outside the loop because args.values holds raw addresses of these adapters, which
  // must stay alive through the AddTraceLogEvent call.
  std::unique_ptr<TraceValueAdapter> adapters[tracing::kTraceLogMaxArgs];
  for (uint8_t i = 0; i < args.count; ++i) {
    args.types[i] = arg_types[i];
    args.names[i] = arg_names[i];
    args.values[i] = arg_values[i];
    if (arg_types[i] == kEngineConvertibleType) {
      std::unique_ptr<v8::ConvertableToTraceFormat> value;
      if (arg_convertables)
        value = std::move(arg_convertables[i]);
      // Replaces the engine's raw value, so a convertible argument without an object reaches the
      // log as 0 and not as a stray number.
      args.values[i] = 0;
      if (value) {
        adapters[i] = std::make_unique<TraceValueAdapter>(std::move(value));
        args.values[i] = reinterpret_cast<uintptr_t>(adapters[i].get());
      }
    }
  }
  // The log writes convertibles as text and keeps none: the adapters (and the engine's values in
  // them) go when this returns; values past the log's argument count stay the engine's.
  return tracing::AddTraceLogEvent(phase, category_enabled_flag, name, args, timestamp_ns);
}

// The unnamed parameters (scope, id, bind id and flags) are not forwarded. The time passed is 0,
// the same value a non-positive explicit timestamp turns into.
uint64_t EngineTracingController::AddTraceEvent(char phase, const uint8_t* category_enabled_flag, const char* name,
                                                const char*, uint64_t, uint64_t, int32_t num_args,
                                                const char** arg_names, const uint8_t* arg_types,
                                                const uint64_t* arg_values,
                                                std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertables,
                                                unsigned int) {
  return AddEvent(phase, category_enabled_flag, name, num_args, arg_names, arg_types, arg_values, arg_convertables,
                  0);
}

uint64_t EngineTracingController::AddTraceEventWithTimestamp(
    char phase, const uint8_t* category_enabled_flag, const char* name, const char*, uint64_t, uint64_t,
    int32_t num_args, const char** arg_names, const uint8_t* arg_types, const uint64_t* arg_values,
    std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertables, unsigned int, int64_t timestamp) {
  // Microseconds of the runtime's clock, which is the monotonic clock the trace log writes.
  const uint64_t timestamp_ns = timestamp > 0 ? static_cast<uint64_t>(timestamp) * 1000 : 0;
  // A timestamp of 1500 arrives here as 1500000 ns.
  return AddEvent(phase, category_enabled_flag, name, num_args, arg_names, arg_types, arg_values, arg_convertables,
                  timestamp_ns);
}

void EngineTracingController::UpdateTraceEventDuration(const uint8_t* category_enabled_flag, const char* name,
                                                       uint64_t handle) {
  tracing::EndTraceLogEvent(category_enabled_flag, name, handle);
}

// The division drops the fraction: 1999 ns reads as 1 microsecond.
int64_t EngineTracingController::CurrentTimestampMicroseconds() { return static_cast<int64_t>(uv_hrtime() / 1000); }

void EngineTracingController::AddTraceStateObserver(TraceStateObserver* observer) {
  // Registered before the state is checked, so tracing that starts between the two steps is not
  // missed. The check then serves an observer that arrives while tracing is already on, and calls
  // it outside the registry's lock.
  TraceStateObserverRegistry::Get().Add(observer);
  if (tracing::IsTraceLogEnabled())
    observer->OnTraceEnabled();
}

void EngineTracingController::RemoveTraceStateObserver(TraceStateObserver* observer) {
  TraceStateObserverRegistry::Get().Remove(observer);
}

// The first call constructs the registry, and that is also when it subscribes to the trace log.
TraceStateObserverRegistry& TraceStateObserverRegistry::Get() {
  static TraceStateObserverRegistry registry;
  return registry;
}

TraceStateObserverRegistry::TraceStateObserverRegistry() { tracing::AddTraceLogObserver(this); }
TraceStateObserverRegistry::~TraceStateObserverRegistry() { tracing::RemoveTraceLogObserver(this); }

void TraceStateObserverRegistry::Add(v8::TracingController::TraceStateObserver* observer) {
  std::lock_guard<std::mutex> lock(lock_);
  // The set holds plain pointers it does not own, and adding the same observer twice leaves one
  // entry.
  observers_.insert(observer);
}

void TraceStateObserverRegistry::Remove(v8::TracingController::TraceStateObserver* observer) {
  std::lock_guard<std::mutex> lock(lock_);
  observers_.erase(observer);
}

// The lock is held through the callbacks, so a Remove on another thread waits for the round to end
// and its observer is not called afterwards. A callback must not call Add or Remove itself, since
// std::mutex is not recursive.
void TraceStateObserverRegistry::OnTraceLogEnabled() {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto* observer : observers_)
    observer->OnTraceEnabled();
}

void TraceStateObserverRegistry::OnTraceLogDisabled() {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto* observer : observers_)
    observer->OnTraceDisabled();
}

EngineTracingController* GetEngineTracingController() {
  // Held by pointer and not deleted, so it stays usable while static objects are destroyed at
  // exit.
  static EngineTracingController* controller = new EngineTracingController();
  return controller;
}

}  // namespace engine
