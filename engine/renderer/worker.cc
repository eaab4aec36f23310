#include "engine/renderer/worker.h"

#include <node.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/common/page_url.h"
#include "engine/main/engine_client.h"
#include "engine/renderer/console_text.h"
#include "engine/renderer/page_platform.h"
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

// What a listener of the scope's events throws: on the console, as an uncaught exception.
void ReportListenerException(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = WorkerGlobalScope::FromContext(isolate->GetCurrentContext());
  if (scope && info.Length() > 0) scope->AddConsoleMessage(ConsoleLevel::kError, "Uncaught " + ToUtf8(isolate, info[0]));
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

// A worker is a secure context when its script's URL is of a secure origin (a blob URL's by the
// origin in it).
void WorkerSecureContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  WorkerGlobalScope* scope = WorkerGlobalScope::FromContext(info.GetIsolate()->GetCurrentContext());
  std::string_view url = scope ? std::string_view(scope->url()) : std::string_view();
  if (url.size() > 5 && (url.substr(0, 5) == "blob:" || url.substr(0, 5) == "BLOB:")) url.remove_prefix(5);
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  info.GetReturnValue().Set(parsed && IsTrustworthyPageUrl(*parsed));
}

// The scope's event script, run in its context: what it answers (its `fire`), or nothing when
// it could not run.
v8::MaybeLocal<v8::Object> InstallWorkerEvents(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::String> source;
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> function, events;
  v8::Local<v8::Function> report;
  v8::Local<v8::Object> natives = v8::Object::New(isolate);
  if (!v8::String::NewFromUtf8(isolate, kWorkerScopeScript).ToLocal(&source) ||
      !v8::Script::Compile(context, source).ToLocal(&script) || !script->Run(context).ToLocal(&function) ||
      !function->IsFunction() || !v8::Function::New(context, ReportListenerException).ToLocal(&report) ||
      natives->Set(context, v8::String::NewFromUtf8Literal(isolate, "report"), report).IsNothing())
    return v8::MaybeLocal<v8::Object>();
  // crypto and crypto.subtle over the page's natives, which need no frame; the scope's own
  // secure-context check.
  AddPageCryptoNatives(context, natives);
  v8::Local<v8::Function> random, secure;
  if (!v8::Function::New(context, PageRandomNative).ToLocal(&random) ||
      natives->Set(context, v8::String::NewFromUtf8Literal(isolate, "random"), random).IsNothing() ||
      !v8::Function::New(context, WorkerSecureContext).ToLocal(&secure) ||
      natives->Set(context, v8::String::NewFromUtf8Literal(isolate, "secureContext"), secure).IsNothing())
    return v8::MaybeLocal<v8::Object>();
  v8::Local<v8::Value> argv[] = {natives, context->Global()};
  if (!function.As<v8::Function>()->Call(context, v8::Undefined(isolate), 2, argv).ToLocal(&events) ||
      !events->IsObject())
    return v8::MaybeLocal<v8::Object>();
  return handles.Escape(events.As<v8::Object>());
}

}  // namespace

WorkerGlobalScope::WorkerGlobalScope(v8::Isolate* isolate, std::string url, ConsoleSink console)
    : isolate_(isolate), url_(std::move(url)), console_(std::move(console)) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = v8::Context::New(isolate_);
  context->SetEmbedderData(kWorkerScopeSlot, v8::External::New(isolate_, this));
  v8::Context::Scope scope(context);
  InstallWorkerBindings(context);
  v8::Local<v8::Object> events;
  if (InstallWorkerEvents(context).ToLocal(&events))
    events_.Reset(isolate_, events);
  else
    LOG(ERROR) << "a worker's scope got no events";
  context_.Reset(isolate_, context);
}

WorkerGlobalScope::~WorkerGlobalScope() {
  v8::HandleScope handles(isolate_);
  context_.Get(isolate_)->SetEmbedderData(kWorkerScopeSlot, v8::Undefined(isolate_));
  context_.Reset();
}

void WorkerGlobalScope::OnPromiseRejected(v8::PromiseRejectMessage message) {
  v8::Local<v8::Promise> promise = message.GetPromise();
  v8::HandleScope handles(promise->GetIsolate());
  v8::Local<v8::Context> context;
  WorkerGlobalScope* scope = nullptr;
  if (promise->GetCreationContext().ToLocal(&context) && !node::GetCurrentEnvironment(context))
    scope = FromContext(context);
  if (!scope) return node::PromiseRejectCallback(message);
  scope->rejections_.OnRejected(message, context);
}

PromiseRejections::Outcome WorkerGlobalScope::RaiseRejectionEvent(v8::Local<v8::Context> context, const char* type,
                                                                  v8::Local<v8::Promise> promise,
                                                                  v8::Local<v8::Value> reason, bool cancelable) {
  if (events_.IsEmpty()) return PromiseRejections::Outcome::kNotPrevented;
  v8::TryCatch try_catch(isolate_);
  v8::Local<v8::Object> events = events_.Get(isolate_);
  v8::Local<v8::Value> fire, answer;
  v8::Local<v8::Value> argv[] = {v8::String::NewFromUtf8(isolate_, type).ToLocalChecked(), promise, reason,
                                 v8::Boolean::New(isolate_, cancelable)};
  const bool prevented = events->Get(context, v8::String::NewFromUtf8Literal(isolate_, "fire")).ToLocal(&fire) &&
                         fire->IsFunction() &&
                         fire.As<v8::Function>()->Call(context, events, 4, argv).ToLocal(&answer) && answer->IsTrue();
  // A worker being terminated runs no more of its script.
  if (try_catch.HasTerminated()) return PromiseRejections::Outcome::kStopped;
  return prevented ? PromiseRejections::Outcome::kPrevented : PromiseRejections::Outcome::kNotPrevented;
}

void WorkerGlobalScope::ReportUnhandledRejection(v8::Local<v8::Context>, v8::Local<v8::Value> reason) {
  AddConsoleMessage(ConsoleLevel::kError, "Uncaught (in promise) " + ToUtf8(isolate_, reason));
}

// What the listeners queued runs now, as after any task of the worker's.
void WorkerGlobalScope::RejectionNoticesRaised() { isolate_->PerformMicrotaskCheckpoint(); }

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
  // The isolate from the worker's script on until the teardown: Terminate() stops whatever script
  // of the worker's runs (the script, or a listener of its events), one that does not end too. Not
  // the hooks' set-up before it (a script runtime's start does not take a termination).
  std::atomic<v8::Isolate*> running{nullptr};
  // Set by Terminate() before it looks at `running`: a script that starts after it looked stops too.
  std::atomic<bool> terminating{false};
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
  state_->terminating.store(true);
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
  // After the hooks: a script runtime made for the context keeps its own handling of rejections.
  isolate->SetPromiseRejectCallback(&WorkerGlobalScope::OnPromiseRejected);
  state->running.store(isolate);
  if (state->terminating.load()) isolate->TerminateExecution();
  v8::TryCatch try_catch(isolate);
  v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8(isolate, state->url.c_str()).ToLocalChecked());
  v8::Local<v8::String> text;
  v8::Local<v8::Script> script;
  const bool ran =
      v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal, static_cast<int>(source.size()))
          .ToLocal(&text) &&
      v8::Script::Compile(context, text, &origin).ToLocal(&script) && !script->Run(context).IsEmpty();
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
  state->running.store(nullptr);
  state->isolate.reset();
}

}  // namespace engine
