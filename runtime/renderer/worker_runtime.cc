#include "runtime/renderer/worker_runtime.h"

#include "base/command_line.h"
#include "base/logging.h"
#include "engine/renderer/script_engine.h"
#include "engine/renderer/worker.h"
#include "runtime/common/event_emission.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/renderer/runtime_initialization.h"

namespace runtime {
namespace {

thread_local std::unique_ptr<WorkerRuntime> t_worker_runtime;

}  // namespace

WorkerRuntime* WorkerRuntime::Current() { return t_worker_runtime.get(); }

WorkerRuntime* WorkerRuntime::Create() {
  t_worker_runtime.reset(new WorkerRuntime());
  return t_worker_runtime.get();
}

WorkerRuntime::WorkerRuntime()
    : bindings_(RuntimeBindings::Create(RuntimeKind::kWorker)),
      process_bindings_(std::make_unique<ProcessBindings>(bindings_->loop())) {}

WorkerRuntime::~WorkerRuntime() {
  environments_.clear();
  process_bindings_.reset();
  bindings_.reset();
}

void WorkerRuntime::ContextReady(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope context_scope(context);
  v8::MicrotasksScope microtasks(isolate, context->GetMicrotaskQueue(), v8::MicrotasksScope::kDoNotRunMicrotasks);
  bindings_->PrepareEmbedThread();
  EnsureScriptRuntimeAgent();
  // The worker's own policy decides on code from strings, not the runtime's set-up.
  const bool worker_allows_eval = context->IsCodeGenerationFromStringsAllowed();
  CHECK(node::InitializeContext(context).FromMaybe(false)) << "cannot prepare a worker's context for the script runtime";
  context->AllowCodeGenerationFromStrings(worker_allows_eval);
  RuntimeEnvironmentHandle environment = CreateScriptEnvironment(bindings_.get(), context, engine::GetScriptPlatform());
  if (!environment) return;  // logged by the runtime
  process_bindings_->BindProcessObject(isolate, environment->process_object());
  LoadScriptEnvironment(bindings_.get(), environment.get());
  bindings_->SetRuntimeEnvironment(environment.get());
  bindings_->StartEventPolling();
  environments_.insert(std::move(environment));
}

void WorkerRuntime::ContextWillBeDestroyed(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope context_scope(context);
  node::Environment* env = node::GetCurrentEnvironment(context);
  if (env) {
    for (const RuntimeEnvironmentHandle& environment : environments_) {
      if (environment->env() != env) continue;
      v8::Local<v8::Object> process = environment->process_object();
      if (!process.IsEmpty()) CallEmitWithName(isolate, process, kExitEvent);
      break;
    }
  }
  const v8::MicrotasksPolicy policy = isolate->GetMicrotasksPolicy();
  isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
  if (bindings_->environment() && bindings_->environment()->env() == env) bindings_->SetRuntimeEnvironment(nullptr);
  for (auto it = environments_.begin(); it != environments_.end();) {
    if ((*it)->env() == env) it = environments_.erase(it);
    else ++it;
  }
  isolate->SetMicrotasksPolicy(policy);
  process_bindings_->ForgetEnvironment(env);
  t_worker_runtime.reset();
}

bool IsWorkerContextExcluded(v8::Local<v8::Context> context) {
  engine::WorkerGlobalScope* scope = engine::WorkerGlobalScope::FromContext(context);
  if (!scope || scope->ExcludesEmbedderRuntime()) return true;
  return !base::CommandLine::InitializedForCurrentProcess() ||
         !base::CommandLine::ForCurrentProcess()->HasSwitch(kRuntimeInWorkersSwitch);
}

void OnWorkerContextReady(v8::Local<v8::Context> context) {
  if (IsWorkerContextExcluded(context)) return;
  if (WorkerRuntime::Current()) return;
  // Workers of a page that never set the runtime up have nothing to run it with.
  if (!IsScriptRuntimeInitialized()) {
    LOG(ERROR) << "a worker asked for the script runtime before the renderer started it";
    return;
  }
  WorkerRuntime::Create()->ContextReady(context);
}

void OnWorkerContextDestroyed(v8::Local<v8::Context> context) {
  if (IsWorkerContextExcluded(context)) return;
  if (WorkerRuntime* runtime = WorkerRuntime::Current()) runtime->ContextWillBeDestroyed(context);
}

}  // namespace runtime
