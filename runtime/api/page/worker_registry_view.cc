#include "runtime/api/page/worker_registry_view.h"

#include <algorithm>
#include <functional>
#include <string>

#include "base/logging.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {
namespace {

const char kClassTemplateKey = 0;
constexpr char kWorkerRegistryClassName[] = "WorkerRegistryView";
constexpr char kNotRunningMessage[] = "No worker with that id is running in this session.";
static_assert(sizeof(kNotRunningMessage) - 1 == 50);

// Sources 0 to 11; source 12 and above have the default.
constexpr const char* kSourceNames[] = {"xml",        "script",     "console",     "network",
                                        "security",   "rendering",  "violation",   "javascript",
                                        "deprecation", "recommender", "intervention", "other-messages"};
constexpr char kDefaultSourceName[] = "other";

v8::Local<v8::Object> EntryToScript(v8::Isolate* isolate, const engine::RunningWorkerInfo& info) {
  ScriptDictionary entry = ScriptDictionary::CreateEmpty(isolate);
  entry.Set("codeUrl", info.code_url);
  entry.Set("scopeUrl", info.scope_url);
  entry.Set("hostProcessId", info.process_id);
  return entry.object();
}

template <typename R, typename... Args>
v8::Local<v8::FunctionTemplate> ViewMethod(v8::Isolate* isolate, R (WorkerRegistryView::*method)(Args...)) {
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = WorkerRegistryView::kWrapperInfo.type_name;
  return CreateMethodTemplate(
      isolate, std::function<R(WorkerRegistryView*, Args...)>([method](WorkerRegistryView* self, Args... args) -> R {
        return (self->*method)(std::forward<Args>(args)...);
      }),
      options);
}

void EnsureClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  if (!data->GetFunctionTemplate(&kClassTemplateKey).IsEmpty()) return;
  // No call handler: views are made for sessions only.
  v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(isolate);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kWorkerRegistryClassName));
  if (HasEventEmitterPrototype(isolate)) tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  tmpl->InstanceTemplate()->SetInternalFieldCount(2);
  WrappableTemplateBuilder(isolate, WorkerRegistryView::kWrapperInfo.type_name, tmpl->PrototypeTemplate())
      .SetMethod("listRunning", ViewMethod(isolate, &WorkerRegistryView::ListRunning))
      .SetMethod("runningById", ViewMethod(isolate, &WorkerRegistryView::RunningById))
      .Build();
  data->SetObjectTemplate(&WorkerRegistryView::kWrapperInfo, tmpl->InstanceTemplate());
  data->SetFunctionTemplate(&kClassTemplateKey, tmpl);
}

}  // namespace

const WrapperTypeInfo WorkerRegistryView::kWrapperInfo = {kWorkerRegistryClassName};

std::string_view WorkerLogSourceName(uint32_t source) {
  return source < std::size(kSourceNames) ? kSourceNames[source] : kDefaultSourceName;
}

WorkerRegistryView::WorkerRegistryView(SessionContext* context)
    : registry_(context->GetDefaultStoragePartition()->GetWorkerRegistry()) {
  registry_->AddObserver(this);
}

WorkerRegistryView::~WorkerRegistryView() {
  if (registry_) registry_->RemoveObserver(this);
  weak_factory_.InvalidateWeakReferences();
  registry_ = nullptr;
}

const char* WorkerRegistryView::GetTypeName() { return kWrapperInfo.type_name; }

v8::Local<v8::Value> WorkerRegistryView::ListRunning(v8::Isolate* isolate) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  if (registry_)
    for (const auto& [id, info] : registry_->running()) result.Set(std::to_string(id), EntryToScript(isolate, info).As<v8::Value>());
  return result.object();
}

v8::Local<v8::Value> WorkerRegistryView::RunningById(ScriptErrorThrower thrower, int64_t worker_id) {
  if (registry_) {
    const auto& running = registry_->running();
    auto it = std::lower_bound(running.begin(), running.end(), worker_id,
                               [](const auto& entry, int64_t id) { return entry.first < id; });
    if (it != running.end() && it->first == worker_id) return EntryToScript(thrower.isolate(), it->second);
  }
  thrower.ThrowError(kNotRunningMessage);
  return {};
}

void WorkerRegistryView::OnWorkerLogged(int64_t worker_id, const engine::WorkerLogMessage& message) {
  Emit(kWorkerLogEvent, [&](ScriptDictionary& details) {
    // A fresh plain object takes every property.
    CHECK(details.Set("workerId", static_cast<double>(worker_id)) &&
          details.Set("sourceKind", std::string(WorkerLogSourceName(message.source))) &&
          details.Set("severity", message.level) && details.Set("text", message.message) &&
          details.Set("atLine", message.line) && details.Set("fromUrl", message.source_url))
        << "cannot describe a worker's log message";
  });
}

void WorkerRegistryView::OnRegistrationCompleted(const std::string& scope_url) {
  Emit(kWorkerRegistrationEvent, [&](ScriptDictionary& details) { details.Set("scopeUrl", scope_url); });
}

void WorkerRegistryView::Emit(std::string_view name, std::function<void(ScriptDictionary&)> describe) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  if (!isolate) return;
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Context::Scope scope(wrapper->GetCreationContextChecked());
  ScriptDictionary details = ScriptDictionary::CreateEmpty(isolate);
  describe(details);
  CreatedEvent event = CreateEmittedEvent(isolate);
  if (event.wrapper.IsEmpty()) return;
  CallScriptMethodWithArgs(isolate, wrapper, "emit", {StringToScript(isolate, name), event.wrapper, details.object()});
}

void WorkerRegistryView::OnRegistryGoingAway(engine::WorkerRegistry* registry) {
  if (registry != registry_) return;
  registry_->RemoveObserver(this);
  registry_ = nullptr;
  // The script object stays, without its native side.
  ClearWrapperNativePointer();
}

WorkerRegistryViewHandle CreateWorkerRegistryView(v8::Isolate* isolate, SessionContext* context) {
  if (!context) return {};
  EnsureClassTemplate(isolate);
  auto* view = new WorkerRegistryView(context);
  v8::Local<v8::Object> wrapper;
  if (!view->GetWrapper(isolate).ToLocal(&wrapper)) return {};  // deleted with its failure
  return {wrapper, view};
}

}  // namespace runtime
