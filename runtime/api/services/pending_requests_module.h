// The pending-request emitter (`require('brontile').pendingRequests`): one event-emitting object
// per process with no methods of its own. Listeners attach through the event-emitter prototype; the
// native side keeps a list of promises that it drops unsettled when the object goes.
#ifndef BRONTILE_RUNTIME_API_SERVICES_PENDING_REQUESTS_MODULE_H_
#define BRONTILE_RUNTIME_API_SERVICES_PENDING_REQUESTS_MODULE_H_

#include <v8.h>

#include <vector>

#include "runtime/common/engine_wrappable.h"
#include "runtime/common/script_promise.h"

namespace runtime {

inline constexpr char kPendingRequestsModuleName[] = "brontile_browser_pending_requests";
inline constexpr char kPendingRequestsExportKey[] = "pendingRequests";
inline constexpr char kPendingRequestsClassName[] = "PendingRequests";

class PendingRequestEmitter : public EngineWrappable<PendingRequestEmitter> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  // The process's emitter, made on first use; null once it went and before.
  static PendingRequestEmitter* Get();
  static PendingRequestEmitter* GetOrCreate();

  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override { return kPendingRequestsClassName; }

  void AddPendingPromise(ScriptPromise promise) { pending_.push_back(std::move(promise)); }
  size_t pending_count() const { return pending_.size(); }

 private:
  PendingRequestEmitter() = default;
  ~PendingRequestEmitter() override;

  std::vector<ScriptPromise> pending_;
};

void InitPendingRequestsModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                               v8::Local<v8::Context> context, void* priv);
void RegisterPendingRequestsModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SERVICES_PENDING_REQUESTS_MODULE_H_
