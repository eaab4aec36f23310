// Data-source types of the tracing client: the static state each type keeps, its instance slots, the
// interface a data source implements and the arguments its callbacks get.
#ifndef BRONTILE_TRACING_CLIENT_DATA_SOURCE_H_
#define BRONTILE_TRACING_CLIENT_DATA_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "tracing/base/callable.h"
#include "tracing/hub/recording_config.h"

namespace tracing {

inline constexpr uint32_t kMaxDataSourceTypes = 32;
inline constexpr uint32_t kMaxDataSourceInstances = 8;
inline constexpr uint32_t kUnregisteredTypeIndex = 32;

struct InstanceSetupArgs {
  const SourceConfig* config = nullptr;
  uint32_t backend_kind = 0;
  uint32_t instance_index = 0;
};

struct InstanceStartArgs {
  uint32_t instance_index = 0;
};

// A data source that wants to finish its stop later takes the closure and calls it, from any thread.
struct InstanceStopArgs {
  uint32_t instance_index = 0;
  Callable stop_closure;
  Callable TakeStopClosure() { return std::exchange(stop_closure, Callable()); }
};

struct InstanceFlushArgs {
  uint64_t flags = 0;
  uint32_t instance_index = 0;
  Callable flush_closure;
  Callable TakeFlushClosure() { return std::exchange(flush_closure, Callable()); }
};

// One data-source instance, made by its type's factory when a hub sets the instance up.
class DataSourceBase {
 public:
  virtual ~DataSourceBase() = default;
  virtual void OnSetup(const InstanceSetupArgs& args) {}
  virtual void OnStart(const InstanceStartArgs& args) {}
  virtual void OnStop(InstanceStopArgs& args) {}
  virtual void OnFlush(InstanceFlushArgs& args) {}
  // Whether an instance set up for a startup session may go on as the one `fresh` asks for.
  virtual bool CanAdoptStartupSession(const SourceConfig& current, const SourceConfig& fresh) { return false; }
};

// An interceptor receives the packets of the instances whose config names it.
class InterceptorBase {
 public:
  virtual ~InterceptorBase() = default;
  virtual void OnSetup(const SourceConfig& config) {}
  virtual void OnStop() {}
};

// One instance slot of a type. The identity fields are read without the lock by the threads that
// check their writers (DropStaleThreadWriters) while the muxer thread writes them: relaxed atomics.
struct InstanceSlotState {
  std::atomic<bool> tracing_enabled{false};
  std::atomic<uint32_t> muxer_id{0};
  std::atomic<uint16_t> target_buffer{0};
  std::atomic<uint64_t> backend_id{0};
  std::atomic<uint32_t> backend_connection_id{0};
  std::atomic<uint64_t> instance_id{0};
  std::atomic<uint16_t> startup_buffer_reservation{0};
  uint64_t startup_session_id = 0;
  std::unique_ptr<SourceConfig> config;
  uint32_t interceptor_id = 0;
  std::unique_ptr<std::recursive_mutex> lock = std::make_unique<std::recursive_mutex>();
  std::unique_ptr<DataSourceBase> data_source;
  std::unique_ptr<InterceptorBase> interceptor;

  // Back to the state after registration, with a new lock.
  void Reset();
};

// The static state of one data-source type; the type's code owns it (usually a static).
struct SourceTypeState {
  uint64_t id = 0;
  uint32_t index = kUnregisteredTypeIndex;
  std::atomic<uint32_t> valid_instances{0};
  InstanceSlotState instances[kMaxDataSourceInstances];

  bool IsValid(uint32_t i) const { return (valid_instances.load(std::memory_order_acquire) >> i) & 1; }
};

struct SourceTypeParams {
  bool supports_multiple_instances = true;
  bool callbacks_under_lock = false;
};

using DataSourceFactory = std::function<std::unique_ptr<DataSourceBase>()>;
using InterceptorFactory = std::function<std::unique_ptr<InterceptorBase>()>;

}  // namespace tracing

#endif  // BRONTILE_TRACING_CLIENT_DATA_SOURCE_H_
