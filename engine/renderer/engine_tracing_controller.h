// The script engine's tracing controller: the engine's and the script runtime's trace events, and
// their observers of the tracing state, go to the process's trace log (tracing/client).
#ifndef BRONTILE_ENGINE_RENDERER_ENGINE_TRACING_CONTROLLER_H_
#define BRONTILE_ENGINE_RENDERER_ENGINE_TRACING_CONTROLLER_H_

#include <memory>
#include <mutex>
#include <unordered_set>

#include <v8-platform.h>

#include "tracing/client/trace_event.h"

namespace engine {

class EngineTracingController : public v8::TracingController {
 public:
  EngineTracingController() = default;
  ~EngineTracingController() override = default;

  const uint8_t* GetCategoryGroupEnabled(const char* name) override;
  uint64_t AddTraceEvent(char phase, const uint8_t* category_enabled_flag, const char* name, const char* scope,
                         uint64_t id, uint64_t bind_id, int32_t num_args, const char** arg_names,
                         const uint8_t* arg_types, const uint64_t* arg_values,
                         std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertables,
                         unsigned int flags) override;
  uint64_t AddTraceEventWithTimestamp(char phase, const uint8_t* category_enabled_flag, const char* name,
                                      const char* scope, uint64_t id, uint64_t bind_id, int32_t num_args,
                                      const char** arg_names, const uint8_t* arg_types, const uint64_t* arg_values,
                                      std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertables,
                                      unsigned int flags, int64_t timestamp) override;
  void UpdateTraceEventDuration(const uint8_t* category_enabled_flag, const char* name, uint64_t handle) override;
  void AddTraceStateObserver(TraceStateObserver* observer) override;
  void RemoveTraceStateObserver(TraceStateObserver* observer) override;

  // The script runtime's high-resolution clock in microseconds.
  static int64_t CurrentTimestampMicroseconds();

 private:
  uint64_t AddEvent(char phase, const uint8_t* category_enabled_flag, const char* name, int32_t num_args,
                    const char** arg_names, const uint8_t* arg_types, const uint64_t* arg_values,
                    std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertables, uint64_t timestamp_ns);
};

// An engine convertible value as the trace log's convertible.
class TraceValueAdapter : public tracing::TraceLogConvertible {
 public:
  explicit TraceValueAdapter(std::unique_ptr<v8::ConvertableToTraceFormat> value) : value_(std::move(value)) {}
  void AppendAsTraceFormat(std::string* out) const override { value_->AppendAsTraceFormat(out); }

 private:
  std::unique_ptr<v8::ConvertableToTraceFormat> value_;
};

// The engine's trace-state observers, told when the trace log's state changes.
class TraceStateObserverRegistry : public tracing::TraceLogObserver {
 public:
  static TraceStateObserverRegistry& Get();
  void Add(v8::TracingController::TraceStateObserver* observer);
  void Remove(v8::TracingController::TraceStateObserver* observer);

  void OnTraceLogEnabled() override;
  void OnTraceLogDisabled() override;

 private:
  TraceStateObserverRegistry();
  ~TraceStateObserverRegistry() override;
  std::mutex lock_;
  std::unordered_set<v8::TracingController::TraceStateObserver*> observers_;
};

// The process's controller, made on first use; every script-engine platform of the process gets it.
EngineTracingController* GetEngineTracingController();

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_ENGINE_TRACING_CONTROLLER_H_
