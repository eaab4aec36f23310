#include "runtime/renderer/renderer_client.h"

#include "base/logging.h"
#include "engine/renderer/script_engine.h"
#include "engine/renderer/worker.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/renderer/frame_world_observer.h"
#include "runtime/renderer/runtime_initialization.h"
#include "runtime/renderer/worker_runtime.h"

namespace runtime {

RendererClient::RendererClient()
    : bindings_(RuntimeBindings::Create(RuntimeKind::kRenderer)),
      process_bindings_(std::make_unique<ProcessBindings>(bindings_->loop())) {}

RendererClient::~RendererClient() {
  environments_.clear();
  injected_frames_.clear();
  process_bindings_.reset();
  bindings_.reset();
}

void RendererClient::OnFrameCreated(engine::RenderFrame* frame) {
  new FrameWorldObserver(frame, this);
  RendererClientCommon::OnFrameCreated(frame);
}

RuntimeEnvironmentHandle RendererClient::FindEnvironment(node::Environment* env) const {
  if (!env) return nullptr;
  for (const RuntimeEnvironmentHandle& environment : environments_) {
    if (environment->env() == env) return environment;
  }
  return nullptr;
}

void RendererClient::RendererContextCreated(v8::Local<v8::Context> context, engine::RenderFrame* frame) {
  if (!ShouldSetUpFramework(context, frame)) return;
  injected_frames_.insert(frame);
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope context_scope(context);

  if (!runtime_initialized_) {
    runtime_initialized_ = true;
    // The runtime itself starts once per process, whichever client asks first.
    if (!IsScriptRuntimeInitialized()) InitializeScriptRuntime(bindings_.get(), context);
    bindings_->PrepareEmbedThread();
  }
  EnsureScriptRuntimeAgent();
  // The runtime's set-up refuses code from strings in the context to ask its own question; the
  // page's policy is what decides here.
  const bool page_allows_eval = context->IsCodeGenerationFromStringsAllowed();
  CHECK(node::InitializeContext(context).FromMaybe(false)) << "cannot prepare a page's context for the script runtime";
  context->AllowCodeGenerationFromStrings(page_allows_eval);

  frame->SetDocumentLoadingMode(kHoldDocumentLoading);
  RuntimeEnvironmentHandle environment =
      CreateScriptEnvironment(bindings_.get(), context, engine::GetScriptPlatform(),
                              [this, frame] { ReleaseFrameLoading(frame); });
  if (!environment) {
    // Logged by the runtime: the page goes on without it.
    injected_frames_.erase(frame);
    frame->SetDocumentLoadingMode(kReleaseDocumentLoading);
    return;
  }
  // The environment's options come from the runtime's process-wide options, which a renderer
  // starts with the browser's unhandled-rejections mode (InitializeScriptRuntime).
  environments_.insert(environment);
  v8::Local<v8::Object> process = environment->process_object();
  process_bindings_->BindProcessObject(isolate, process);
  BindContextInfo(isolate, process, frame);
  LoadScriptEnvironment(bindings_.get(), environment.get());
  if (!bindings_->environment()) {
    bindings_->SetRuntimeEnvironment(environment.get());
    bindings_->StartEventPolling();
  }
}

void RendererClient::RendererContextReleased(v8::Local<v8::Context> context, engine::RenderFrame* frame) {
  if (!injected_frames_.erase(frame)) return;
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope context_scope(context);
  RuntimeEnvironmentHandle environment = FindEnvironment(node::GetCurrentEnvironment(context));
  if (!environment) return;
  v8::Local<v8::Object> process = environment->process_object();
  if (!process.IsEmpty()) CallEmitWithName(isolate, process, kExitEvent);
  if (bindings_->environment() == environment.get()) bindings_->SetRuntimeEnvironment(nullptr);
  node::Environment* env = environment->env();
  // The environment goes with the client's reference: no microtask of the page may run while it
  // is being freed.
  const v8::MicrotasksPolicy policy = isolate->GetMicrotasksPolicy();
  isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
  environments_.erase(environment);
  environment.reset();
  isolate->SetMicrotasksPolicy(policy);
  process_bindings_->ForgetEnvironment(env);
}

RuntimeEnvironment* RendererClient::FindFrameEnvironment(engine::RenderFrame* frame) {
  if (!injected_frames_.count(frame)) return nullptr;
  v8::HandleScope handles(frame->isolate());
  v8::Local<v8::Context> context = GetFrameworkContext(frame, frame->isolate());
  if (context.IsEmpty()) return nullptr;
  return FindEnvironment(node::GetCurrentEnvironment(context)).get();
}

void RendererClient::ReleaseFrameLoading(engine::RenderFrame* frame) {
  // Script can keep the method after its frame went.
  if (injected_frames_.count(frame)) frame->SetDocumentLoadingMode(kReleaseDocumentLoading);
}

void RendererClient::OnWorkerContextReady(engine::WorkerGlobalScope* scope) {
  v8::HandleScope handles(scope->isolate());
  runtime::OnWorkerContextReady(scope->context());
}

void RendererClient::OnWorkerContextDestroyed(engine::WorkerGlobalScope* scope) {
  v8::HandleScope handles(scope->isolate());
  runtime::OnWorkerContextDestroyed(scope->context());
}

void RendererClient::RunScriptsAtDocumentStart(engine::RenderFrame* frame) {
  RendererClientCommon::RunScriptsAtDocumentStart(frame);
  RunDocumentEventHook(frame, kDocumentOpenedEvent);
}

void RendererClient::RunScriptsAtDocumentEnd(engine::RenderFrame* frame) {
  RendererClientCommon::RunScriptsAtDocumentEnd(frame);
  RunDocumentEventHook(frame, kDocumentCompletedEvent);
}

void RendererClient::RunDocumentEventHook(engine::RenderFrame* frame, const char* event) {
  v8::Isolate* isolate = frame->isolate();
  v8::HandleScope handles(isolate);
  RuntimeEnvironment* environment = FindFrameEnvironment(frame);
  if (!environment) return;
  v8::Context::Scope context_scope(environment->context());
  v8::Local<v8::Object> process = environment->process_object();
  if (!process.IsEmpty()) CallEmitWithName(isolate, process, event);
}

}  // namespace runtime
