#include "engine/renderer/script_engine.h"

#include "base/logging.h"
#include "engine/renderer/engine_tracing_controller.h"

namespace engine {
namespace {

v8::Isolate* g_main_thread_isolate = nullptr;

}  // namespace

node::MultiIsolatePlatform* GetScriptPlatform() {
  // V8 can be initialised once per process and not again after it was torn down, so the platform
  // lives as long as the process.
  static node::MultiIsolatePlatform* platform = [] {
    std::unique_ptr<node::MultiIsolatePlatform> created = node::MultiIsolatePlatform::Create(2, GetEngineTracingController());
    v8::V8::InitializePlatform(created.get());
    v8::V8::Initialize();
    return created.release();
  }();
  return platform;
}

RendererIsolate::RendererIsolate(uv_loop_t* loop) {
  node::MultiIsolatePlatform* platform = GetScriptPlatform();
  if (!loop) {
    own_loop_ = std::make_unique<uv_loop_t>();
    CHECK(uv_loop_init(own_loop_.get()) == 0) << "cannot make the render thread's script loop";
    loop = own_loop_.get();
  }
  allocator_ = node::ArrayBufferAllocator::Create();
  isolate_ = node::NewIsolate(allocator_.get(), loop, platform);
  CHECK(isolate_) << "cannot make the render thread's isolate";
  // Code from strings is asked about only in contexts that refuse it (a page's policy, a world's):
  // the answer stays no. The runtime's own question for its environments replaces this one.
  isolate_->SetModifyCodeGenerationFromStringsCallback(
      [](v8::Local<v8::Context>, v8::Local<v8::Value>, bool) -> v8::ModifyCodeGenerationFromStringsResult {
        return {false, {}};
      });
  locker_.emplace(isolate_);
  isolate_->Enter();
}

RendererIsolate::~RendererIsolate() {
  if (g_main_thread_isolate == isolate_) g_main_thread_isolate = nullptr;
  node::MultiIsolatePlatform* platform = GetScriptPlatform();
  platform->DrainTasks(isolate_);
  isolate_->Exit();
  locker_.reset();
  platform->UnregisterIsolate(isolate_);
  isolate_->Dispose();
  if (own_loop_) {
    uv_run(own_loop_.get(), UV_RUN_NOWAIT);
    uv_loop_close(own_loop_.get());
  }
}

v8::Isolate* MainThreadIsolate() { return g_main_thread_isolate; }
void SetMainThreadIsolate(v8::Isolate* isolate) { g_main_thread_isolate = isolate; }

void RunPlatformTasks(v8::Isolate* isolate) { GetScriptPlatform()->FlushForegroundTasks(isolate); }

}  // namespace engine
