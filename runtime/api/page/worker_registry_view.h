// The script object behind a session's `workerRegistry`: the running workers of the session's
// default storage partition (`listRunning()`, `runningById(id)`) and two events of the registry,
// `worker-log-line` ({workerId, sourceKind, severity, text, atLine, fromUrl}) and
// `registration-completed` ({scopeUrl}). When the registry goes away the object loses its native
// side and its methods fail their receiver check. Browser main thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_WORKER_REGISTRY_VIEW_H_
#define BRONTILE_RUNTIME_API_PAGE_WORKER_REGISTRY_VIEW_H_

#include <v8.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/memory/weak_reference.h"
#include "engine/browser/worker_registry.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

class SessionContext;
class ScriptDictionary;
class ScriptErrorThrower;

inline constexpr char kWorkerLogEvent[] = "worker-log-line";
inline constexpr char kWorkerRegistrationEvent[] = "registration-completed";
static_assert(sizeof(kWorkerLogEvent) - 1 == 15 && sizeof(kWorkerRegistrationEvent) - 1 == 22);

// The name of a log message's source code (codes above 12 share the default).
std::string_view WorkerLogSourceName(uint32_t source);

class WorkerRegistryView : public EngineWrappable<WorkerRegistryView>, public engine::WorkerRegistry::Observer {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  explicit WorkerRegistryView(SessionContext* context);
  ~WorkerRegistryView() override;
  const char* GetTypeName() override;

  v8::Local<v8::Value> ListRunning(v8::Isolate* isolate);
  v8::Local<v8::Value> RunningById(ScriptErrorThrower thrower, int64_t worker_id);

  // engine::WorkerRegistry::Observer:
  void OnWorkerLogged(int64_t worker_id, const engine::WorkerLogMessage& message) override;
  void OnRegistrationCompleted(const std::string& scope_url) override;
  void OnRegistryGoingAway(engine::WorkerRegistry* registry) override;

 private:
  // Emits the event with a new event object and the details `describe` fills in.
  void Emit(std::string_view name, std::function<void(ScriptDictionary&)> describe);

  engine::WorkerRegistry* registry_ = nullptr;
  base::WeakReferenceFactory<WorkerRegistryView> weak_factory_{this};
};

struct WorkerRegistryViewHandle {
  v8::Local<v8::Object> wrapper;
  WorkerRegistryView* view = nullptr;
};
// A new view of the context's default partition and its wrapper; both empty when no wrapper can
// be made.
WorkerRegistryViewHandle CreateWorkerRegistryView(v8::Isolate* isolate, SessionContext* context);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_WORKER_REGISTRY_VIEW_H_
