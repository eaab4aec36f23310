#include "engine/renderer/script_engine.h"

#include <map>
#include <mutex>

#include "base/logging.h"
#include "engine/renderer/engine_tracing_controller.h"

namespace engine {
namespace {

v8::Isolate* g_main_thread_isolate = nullptr;

// The kept scripts of each living RendererIsolate's isolate, by key. An isolate's entry is made
// with it and taken away (its handles reset) before it is disposed, so a later isolate at the
// same address never sees another's handles.
using KeptScripts = std::map<const void*, v8::Global<v8::UnboundScript>>;
std::mutex g_kept_lock;
std::map<v8::Isolate*, KeptScripts>& KeptScriptsByIsolate() {
  static auto* const kept = new std::map<v8::Isolate*, KeptScripts>();
  return *kept;
}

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
  std::lock_guard<std::mutex> guard(g_kept_lock);
  KeptScriptsByIsolate().try_emplace(isolate_);
}

RendererIsolate::~RendererIsolate() {
  if (g_main_thread_isolate == isolate_) g_main_thread_isolate = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_kept_lock);
    KeptScriptsByIsolate().erase(isolate_);
  }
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

v8::MaybeLocal<v8::UnboundScript> KeptBuiltinScript(v8::Isolate* isolate, const void* key) {
  std::lock_guard<std::mutex> guard(g_kept_lock);
  auto scripts = KeptScriptsByIsolate().find(isolate);
  if (scripts == KeptScriptsByIsolate().end()) return {};
  auto script = scripts->second.find(key);
  if (script == scripts->second.end()) return {};
  return script->second.Get(isolate);
}

void KeepBuiltinScript(v8::Isolate* isolate, const void* key, v8::Local<v8::UnboundScript> script) {
  std::lock_guard<std::mutex> guard(g_kept_lock);
  auto scripts = KeptScriptsByIsolate().find(isolate);
  if (scripts == KeptScriptsByIsolate().end()) return;
  v8::Global<v8::UnboundScript>& kept = scripts->second[key];
  if (kept.IsEmpty()) kept.Reset(isolate, script);
}

v8::Isolate* MainThreadIsolate() { return g_main_thread_isolate; }
void SetMainThreadIsolate(v8::Isolate* isolate) { g_main_thread_isolate = isolate; }

void RunPlatformTasks(v8::Isolate* isolate) { GetScriptPlatform()->FlushForegroundTasks(isolate); }

}  // namespace engine
