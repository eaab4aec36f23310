/*
 * Brings up one isolate and one entered context on the shared platform and takes them down in
 * reverse. The bindings come first because their event loop is needed to register the isolate.
 * Tasks are drained while the context is still entered, and the isolate is disposed of last.
 */
#include "runtime/renderer/tests/script_host.h"

#include "base/logging.h"
#include "engine/renderer/script_engine.h"
#include "runtime/common/isolate_data.h"
#include "runtime/renderer/runtime_initialization.h"

namespace runtime::testing {
namespace {

// The engine's platform, made once per process (V8 cannot be brought up twice).
node::MultiIsolatePlatform* EnginePlatform() { return engine::GetScriptPlatform(); }

}  // namespace

ScriptHost::ScriptHost(RuntimeKind kind) {
  node::MultiIsolatePlatform* engine = EnginePlatform();
  bindings_ = RuntimeBindings::Create(kind);
  allocator_ = node::ArrayBufferAllocator::Create();
  isolate_ = v8::Isolate::Allocate();
  // Registration precedes Initialize, which may already ask the platform for this isolate's task
  // runner.
  engine->RegisterIsolate(isolate_, bindings_->loop());
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator_.get();
  v8::Isolate::Initialize(isolate_, params);
  locker_.emplace(isolate_);
  isolate_->Enter();
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = node::NewContext(isolate_);
  CHECK(!context.IsEmpty()) << "cannot make a context";
  context->Enter();
  context_.Reset(isolate_, context);
  if (!IsScriptRuntimeInitialized()) InitializeScriptRuntime(bindings_.get(), context);
}

ScriptHost::~ScriptHost() {
  EnginePlatform()->DrainTasks(isolate_);
  // Does nothing if ResetBindings() ran earlier.
  bindings_.reset();
  {
    v8::HandleScope handles(isolate_);
    context_.Get(isolate_)->Exit();
  }
  // The global handle must go before the isolate that holds its slot.
  context_.Reset();
  DisposeIsolateBindingData(isolate_);
  isolate_->Exit();
  EnginePlatform()->UnregisterIsolate(isolate_);
  // The locker refers to the isolate, so it is released before Dispose. The allocator, a member,
  // outlives both.
  locker_.reset();
  isolate_->Dispose();
}

node::MultiIsolatePlatform* ScriptHost::platform() const { return EnginePlatform(); }

}  // namespace runtime::testing
