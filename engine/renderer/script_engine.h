// The script engine of a renderer: V8 with the script runtime's multi-isolate platform, brought up
// once per process, and the render thread's isolate.
#ifndef BRONTILE_ENGINE_RENDERER_SCRIPT_ENGINE_H_
#define BRONTILE_ENGINE_RENDERER_SCRIPT_ENGINE_H_

#include <node.h>
#include <uv.h>
#include <v8.h>

#include <memory>
#include <optional>

namespace engine {

// The process's platform; the first call initialises V8 with it.
node::MultiIsolatePlatform* GetScriptPlatform();

// An isolate for the render thread, locked and entered while it lives. Its platform tasks go to
// `loop` (the renderer client's), or to a loop of its own.
class RendererIsolate {
 public:
  explicit RendererIsolate(uv_loop_t* loop);
  RendererIsolate(const RendererIsolate&) = delete;
  RendererIsolate& operator=(const RendererIsolate&) = delete;
  ~RendererIsolate();

  v8::Isolate* isolate() const { return isolate_; }

 private:
  std::unique_ptr<uv_loop_t> own_loop_;
  std::unique_ptr<node::ArrayBufferAllocator> allocator_;
  v8::Isolate* isolate_ = nullptr;
  std::optional<v8::Locker> locker_;
};

// The render thread's isolate; null before the render thread has one.
v8::Isolate* MainThreadIsolate();
void SetMainThreadIsolate(v8::Isolate* isolate);

// A built-in script compiled once in an isolate of a RendererIsolate and bound again in each later
// context (its functions' compiled code shared, nothing copied). `key` names the script (the
// address of its text); empty when the isolate has none kept, or is not a RendererIsolate's (then
// nothing is kept). Used on the isolate's thread; what is kept goes with the RendererIsolate.
v8::MaybeLocal<v8::UnboundScript> KeptBuiltinScript(v8::Isolate* isolate, const void* key);
void KeepBuiltinScript(v8::Isolate* isolate, const void* key, v8::Local<v8::UnboundScript> script);

// Runs the platform's tasks due for `isolate` (after script has run).
void RunPlatformTasks(v8::Isolate* isolate);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_SCRIPT_ENGINE_H_
