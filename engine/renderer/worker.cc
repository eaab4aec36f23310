#include "engine/renderer/worker.h"

#include <atomic>

#include "base/logging.h"
#include "engine/main/engine_client.h"
#include "engine/renderer/console_text.h"
#include "engine/renderer/script_engine.h"

namespace engine {
namespace {

// Embedder data of a worker's context: its global scope.
constexpr int kWorkerScopeSlot = 6;

RendererClient* GetRendererClient() {
  EngineClientBase* client = GetEngineClient();
  return client ? client->renderer : nullptr;
}

std::string ToUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

void WorkerConsoleMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = WorkerGlobalScope::FromContext(isolate->GetCurrentContext());
  if (!scope) return;
  std::string message = ConsoleMessageText(info);
  const int32_t level = info.Data()->Int32Value(isolate->GetCurrentContext()).FromMaybe(1);
  scope->AddConsoleMessage(static_cast<ConsoleLevel>(level), std::move(message));
}

void InstallWorkerBindings(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> global = context->Global();
  auto text = [isolate](const char* value) { return v8::String::NewFromUtf8(isolate, value).ToLocalChecked(); };
  global->Set(context, text("self"), global).Check();
  v8::Local<v8::Object> console = v8::Object::New(isolate);
  for (const auto& [name, level] : kConsoleMethodLevels) {
    v8::Local<v8::Function> method =
        v8::Function::New(context, WorkerConsoleMethod, v8::Integer::New(isolate, static_cast<int>(level)))
            .ToLocalChecked();
    console->Set(context, text(name), method).Check();
  }
  global->Set(context, text("console"), console).Check();
}

}  // namespace

WorkerGlobalScope::WorkerGlobalScope(v8::Isolate* isolate, std::string url, ConsoleSink console)
    : isolate_(isolate), url_(std::move(url)), console_(std::move(console)) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = v8::Context::New(isolate_);
  context->SetEmbedderData(kWorkerScopeSlot, v8::External::New(isolate_, this));
  v8::Context::Scope scope(context);
  InstallWorkerBindings(context);
  context_.Reset(isolate_, context);
}

WorkerGlobalScope::~WorkerGlobalScope() {
  v8::HandleScope handles(isolate_);
  context_.Get(isolate_)->SetEmbedderData(kWorkerScopeSlot, v8::Undefined(isolate_));
  context_.Reset();
}

WorkerGlobalScope* WorkerGlobalScope::FromContext(v8::Local<v8::Context> context) {
  if (context.IsEmpty() || context->GetNumberOfEmbedderDataFields() <= kWorkerScopeSlot) return nullptr;
  v8::Local<v8::Value> scope = context->GetEmbedderData(kWorkerScopeSlot);
  return scope->IsExternal() ? static_cast<WorkerGlobalScope*>(scope.As<v8::External>()->Value()) : nullptr;
}

struct DedicatedWorker::ThreadState {
  std::string url;
  std::string service_worker_scope;
  ContextReadyHook on_context_ready;
  WorkerGlobalScope::ConsoleSink console;
  std::unique_ptr<RendererIsolate> isolate;
  std::unique_ptr<WorkerGlobalScope> scope;
  // The isolate while the worker's script runs: Terminate() stops a script that does not end.
  std::atomic<v8::Isolate*> running{nullptr};
};

DedicatedWorker::DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console)
    : DedicatedWorker(std::move(url), std::move(source), std::move(console), std::string(), ContextReadyHook()) {}

DedicatedWorker::DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console,
                                 std::string service_worker_scope, ContextReadyHook on_context_ready)
    : thread_("worker"), state_(std::make_unique<ThreadState>()) {
  state_->url = std::move(url);
  state_->console = std::move(console);
  state_->service_worker_scope = std::move(service_worker_scope);
  state_->on_context_ready = std::move(on_context_ready);
  CHECK(thread_.Start()) << "cannot start a worker's thread";
  thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce(&DedicatedWorker::StartOnThread, state_.get(), std::move(source)));
}

DedicatedWorker::~DedicatedWorker() { Terminate(); }

void DedicatedWorker::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  if (v8::Isolate* running = state_->running.load()) running->TerminateExecution();
  thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce(&DedicatedWorker::TearDownOnThread, state_.get()));
  thread_.Stop();
}

void DedicatedWorker::StartOnThread(ThreadState* state, std::string source) {
  state->isolate = std::make_unique<RendererIsolate>(nullptr);
  v8::Isolate* isolate = state->isolate->isolate();
  v8::HandleScope handles(isolate);
  state->scope = std::make_unique<WorkerGlobalScope>(isolate, state->url, state->console);
  state->scope->set_service_worker_scope(state->service_worker_scope);
  v8::Local<v8::Context> context = state->scope->context();
  v8::Context::Scope context_scope(context);
  if (RendererClient* client = GetRendererClient()) client->OnWorkerContextReady(state->scope.get());
  if (state->on_context_ready) state->on_context_ready.Run(state->scope.get());
  v8::TryCatch try_catch(isolate);
  v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8(isolate, state->url.c_str()).ToLocalChecked());
  v8::Local<v8::String> text;
  v8::Local<v8::Script> script;
  state->running.store(isolate);
  const bool ran =
      v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal, static_cast<int>(source.size()))
          .ToLocal(&text) &&
      v8::Script::Compile(context, text, &origin).ToLocal(&script) && !script->Run(context).IsEmpty();
  state->running.store(nullptr);
  if (!ran && try_catch.HasCaught() && !try_catch.HasTerminated())
    state->scope->AddConsoleMessage(ConsoleLevel::kError, "Uncaught " + ToUtf8(isolate, try_catch.Exception()));
  isolate->PerformMicrotaskCheckpoint();
  RunPlatformTasks(isolate);
}

void DedicatedWorker::TearDownOnThread(ThreadState* state) {
  if (!state->scope) return;
  {
    v8::Isolate* isolate = state->isolate->isolate();
    // A termination asked for while the script ended must not stop the teardown's own calls.
    isolate->CancelTerminateExecution();
    v8::HandleScope handles(isolate);
    v8::Context::Scope context_scope(state->scope->context());
    if (RendererClient* client = GetRendererClient()) client->OnWorkerContextDestroyed(state->scope.get());
  }
  state->scope.reset();
  state->isolate.reset();
}

}  // namespace engine
