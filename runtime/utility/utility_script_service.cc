#include "runtime/utility/utility_script_service.h"

#include <node.h>

#include <utility>

#include "base/command_line.h"
#include "base/logging.h"
#include "engine/main/utility_main.h"
#include "runtime/browser/isolate_environment.h"
#include "runtime/common/script_converter.h"
#include "runtime/renderer/process_bindings.h"
#include "runtime/renderer/runtime_bindings.h"
#include "runtime/renderer/runtime_initialization.h"
#include "runtime/utility/parent_port.h"
#include "runtime/utility/url_loader_bundle.h"

namespace runtime {
namespace {

// The running service (one script per process).
UtilityScriptService* g_running = nullptr;

}  // namespace

UtilityScriptService::UtilityScriptService()
    : bindings_(RuntimeBindings::Create(RuntimeKind::kUtility)),
      process_bindings_(std::make_unique<ProcessBindings>(bindings_->loop())) {
  // The script is done when its loop has nothing left: the bindings' own handle does not count.
  process_bindings_->LetLoopEnd();
}

UtilityScriptService::~UtilityScriptService() {
  if (g_running == this) g_running = nullptr;
  const bool started = runtime_environment_ != nullptr;
  if (started && !stopped_) StopRuntime();
  if (bindings_) {
    bindings_->SetLoopRanDryCallback(nullptr);
    bindings_->SetRuntimeEnvironment(nullptr);
  }
  runtime_environment_.reset();
  script_environment_.reset();
  process_bindings_.reset();
  bindings_.reset();
  // The process hosts this one script: with its service gone there is nothing left to run.
  if (started) engine::QuitUtilityProcess(0);
}

bool UtilityScriptService::OnChannelMessage(uint32_t method, engine::PayloadReader& payload,
                                            engine::ChannelResponder responder) {
  if (method != engine::kStartScriptMethod) return false;
  engine::UtilityStartParams params;
  if (!engine::ReadUtilityStartParams(&payload, &params)) return false;
  StartScript(std::move(params), std::move(responder));
  return true;
}

void UtilityScriptService::StartScript(engine::UtilityStartParams params, engine::ChannelResponder responder) {
  // A utility process runs one child script at most.
  if (IsScriptRuntimeInitialized()) return;
  ParentPort::Get()->Initialize(std::move(params.port));
  GetUtilityUrlLoaderBundle()->Set(std::exchange(params.url_loader_factory, 0), std::exchange(params.host_resolver, 0));

  script_environment_ = std::make_unique<IsolateEnvironment>(bindings_->loop(), false);
  v8::Isolate* isolate = script_environment_->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  InitializeScriptRuntime(bindings_.get(), context);

  std::vector<std::string> args = std::move(params.script_args);
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  args.insert(args.begin(), command_line->GetProgram().value());
  runtime_environment_ = CreateRuntimeEnvironment(bindings_.get(), context, script_environment_->platform(), args,
                                                  params.runtime_args);
  if (!runtime_environment_) {
    // Nothing can run: the start call is answered as a failed start.
    responder.Reply(engine::PayloadWriter().I32(1).TakeBytes());
    stopped_ = true;
    engine::QuitUtilityProcess(1);
    return;
  }
  responder_ = std::move(responder);
  g_running = this;
  node::SetProcessExitHandler(runtime_environment_->env(), [](node::Environment*, int exit_code) {
    if (!g_running) return;
    g_running->OnScriptExit(exit_code);
    // process.exit() does not return: the rest of the script after it must not run (the runtime is
    // stopped without terminating the isolate, so that this process can still answer its start).
    g_running->runtime_environment_->isolate()->TerminateExecution();
  });
  process_bindings_->BindProcessObject(isolate, runtime_environment_->process_object());
  v8::Local<v8::Object> process = runtime_environment_->process_object();
  process
      ->SetPrivate(context, v8::Private::ForApi(isolate, StringToScript(isolate, kEntryScriptKey)),
                   StringToScript(isolate, params.script_path.value()))
      .Check();
  script_environment_->CreateMicrotaskRunner();
  bindings_->SetRuntimeEnvironment(runtime_environment_.get());
  bindings_->SetLoopRanDryCallback(&UtilityScriptService::OnLoopRanDry);
  LoadScriptEnvironment(bindings_.get(), runtime_environment_.get());
  bindings_->PrepareEmbedThread();
  bindings_->StartEventPolling();
}

void UtilityScriptService::OnLoopRanDry() {
  UtilityScriptService* service = g_running;
  // A started parent port keeps the script listening for its parent.
  if (!service || service->stopped_ || !service->runtime_environment_ || ParentPort::Get()->started()) return;
  v8::Isolate* isolate = service->runtime_environment_->isolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(service->runtime_environment_->context());
  int exit_code = 0;
  if (!node::EmitProcessExit(service->runtime_environment_->env()).To(&exit_code)) exit_code = 1;
  if (!service->stopped_) service->OnScriptExit(exit_code);
}

void UtilityScriptService::OnScriptExit(int exit_code) {
  if (stopped_) return;
  StopRuntime();
  stopped_ = true;
  responder_.Reply(engine::PayloadWriter().I32(exit_code).TakeBytes());
  engine::QuitUtilityProcess(exit_code);
}

void UtilityScriptService::StopRuntime() {
  bindings_->SetLoopRanDryCallback(nullptr);
  script_environment_->OnMainLoopDestroying();
  node::Stop(runtime_environment_->env(), node::StopFlags::kDoNotTerminateIsolate);
}

}  // namespace runtime
