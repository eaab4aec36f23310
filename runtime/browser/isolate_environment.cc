#include "runtime/browser/isolate_environment.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/process/process.h"
#include "engine/renderer/engine_tracing_controller.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/isolate_data.h"

namespace runtime {
namespace {

// The environment's own engine flag, after those of the engine-flags switch.
constexpr char kEngineFlagText[] = " --stack-size=984";

v8::Isolate* g_isolate = nullptr;

// The script engine can be initialised once per process and not again after it has been torn
// down, so its platform lives as long as the process. The script runtime's own once-per-process
// initialisation comes later, from the start-up stages (InitializeScriptRuntime), with the
// engine already up.
node::MultiIsolatePlatform* InitializeEngineOnce() {
  static node::MultiIsolatePlatform* platform = [] {
    std::string flags = base::CommandLine::ForCurrentProcess()->GetSwitchValue(kEngineFlagsSwitch);
    flags += kEngineFlagText;
    v8::V8::SetFlagsFromString(flags.data(), flags.size());

    int threads = std::max(3, std::min(8, base::NumberOfProcessors()));
    std::unique_ptr<node::MultiIsolatePlatform> created = node::MultiIsolatePlatform::Create(threads, engine::GetEngineTracingController());
    v8::V8::InitializePlatform(created.get());
    v8::V8::Initialize();
    return created.release();
  }();
  return platform;
}

bool DontAbortOnUncaughtException(v8::Isolate*) { return false; }

}  // namespace

v8::Isolate* GetScriptIsolate() {
  if (!g_isolate) {
    LOG(ERROR) << "no script isolate in this process";
    std::abort();
  }
  return g_isolate;
}

void SetScriptIsolateForTesting(v8::Isolate* isolate) { g_isolate = isolate; }

node::MultiIsolatePlatform* IsolateEnvironment::InitializeEngineForProcess() { return InitializeEngineOnce(); }

IsolateEnvironment::IsolateEnvironment(uv_loop_t* event_loop, bool install_runtime_callback,
                                       std::unique_ptr<PreparedHeap> heap)
    : heap_(std::move(heap)) {
  platform_ = nullptr;
  v8::Isolate* isolate = InitializeEngine(event_loop, install_runtime_callback);

  allocator_ = node::ArrayBufferAllocator::Create();
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator_.get();
  params.only_terminate_in_safe_scope = false;
  if (heap_) heap_->ConfigureIsolate(&params);
  v8::Isolate::Initialize(isolate, params);
  node::SetIsolateUpForNode(isolate);
  if (install_runtime_callback) isolate->SetAbortOnUncaughtExceptionCallback(DontAbortOnUncaughtException);
  isolate_ = isolate;

  locker_.emplace(isolate_);
  isolate_->Enter();
  if (heap_) return;

  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = node::NewContext(isolate_);
  if (context.IsEmpty()) {
    LOG(ERROR) << "the script runtime could not create a context";
    std::abort();
  }
  context->Enter();
  context_.Reset(isolate_, context);
}

void IsolateEnvironment::AdoptContext(v8::Local<v8::Context> context) {
  CHECK(context_.IsEmpty()) << "the isolate environment has its context already";
  context_.Reset(isolate_, context);
}

v8::Isolate* IsolateEnvironment::InitializeEngine(uv_loop_t* event_loop, bool install_runtime_callback) {
  platform_ = InitializeEngineOnce();
  v8::Isolate* isolate = v8::Isolate::Allocate();
  platform_->RegisterIsolate(isolate, event_loop);
  CHECK(!g_isolate) << "one script-engine environment at a time";
  g_isolate = isolate;
  return isolate;
}

IsolateEnvironment::~IsolateEnvironment() {
  platform_->DrainTasks(isolate_);
  if (!context_.IsEmpty()) {
    v8::HandleScope handles(isolate_);
    isolate_->GetCurrentContext()->Exit();
  }
  context_.Reset();
  DisposeIsolateBindingData(isolate_);
  isolate_->Exit();
  g_isolate = nullptr;
  platform_->UnregisterIsolate(isolate_);
  if (microtask_runner_) engine::RemoveTaskObserver(microtask_runner_.get());
  microtask_runner_.reset();
  locker_.reset();
  v8::Isolate* isolate = isolate_;
  isolate_ = nullptr;
  isolate->Dispose();
  platform_ = nullptr;
}

void IsolateEnvironment::CreateMicrotaskRunner() {
  microtask_runner_ = std::make_unique<MicrotaskRunner>(isolate_);
  engine::AddTaskObserver(microtask_runner_.get());
}

void IsolateEnvironment::OnMainLoopDestroying() {
  {
    v8::HandleScope handles(isolate_);
    DestroyExitCleanupMembers();
  }
  if (microtask_runner_) engine::RemoveTaskObserver(microtask_runner_.get());
}

void MicrotaskRunner::DidProcessTask() {
  v8::Isolate::Scope isolate_scope(isolate_);
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> resource = v8::Object::New(isolate_);
  // Closing the scope runs the runtime's tick callbacks and its microtask checkpoint.
  node::CallbackScope scope(isolate_, resource, {0, 0});
}

}  // namespace runtime
