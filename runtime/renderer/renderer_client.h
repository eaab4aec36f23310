// The client of a renderer that embeds the script runtime. The runtime starts on the first
// framework context of a frame that qualifies; every such context then gets a runtime environment
// of its own, with the framework's process methods and the frame's context information on its
// process object, loaded with the renderer's set-up script. The first environment made while none
// is set is the one whose event loop the renderer polls. While an environment's set-up runs, its
// frame's document waits (loading mode 0); the set-up releases it with
// process.markAppCodeLoaded(). Each environment is torn down ("exit" first) when its context goes.
//
// Frames also hear document-opened and document-completed on their environment's process object,
// and dedicated workers get a runtime of their own when the runtime-in-workers switch is on.
#ifndef BRONTILE_RUNTIME_RENDERER_RENDERER_CLIENT_H_
#define BRONTILE_RUNTIME_RENDERER_RENDERER_CLIENT_H_

#include <v8.h>

#include <memory>
#include <set>

#include "runtime/renderer/process_bindings.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/renderer/runtime_bindings.h"
#include "runtime/renderer/runtime_environment.h"

namespace runtime {

// Loading modes of a frame's document: held until the application's code is loaded, then free.
inline constexpr int kHoldDocumentLoading = 0;
inline constexpr int kReleaseDocumentLoading = 2;

class RendererClient : public RendererClientCommon {
 public:
  RendererClient();
  ~RendererClient() override;

  bool IsSandboxed() const override { return false; }
  uv_loop_s* GetScriptEventLoop() override { return bindings_->loop(); }
  void OnFrameCreated(engine::RenderFrame* frame) override;
  void RunScriptsAtDocumentStart(engine::RenderFrame* frame) override;
  void RunScriptsAtDocumentEnd(engine::RenderFrame* frame) override;
  // Dedicated workers: a runtime of their own (WorkerRuntime), with the runtime-in-workers switch.
  void OnWorkerContextReady(engine::WorkerGlobalScope* scope) override;
  void OnWorkerContextDestroyed(engine::WorkerGlobalScope* scope) override;
  void FrameworkContextCreated(v8::Local<v8::Context> context, engine::RenderFrame* frame) override {
    RendererContextCreated(context, frame);
  }
  void FrameworkContextReleased(v8::Local<v8::Context> context, engine::RenderFrame* frame) override {
    RendererContextReleased(context, frame);
  }

  void RendererContextCreated(v8::Local<v8::Context> context, engine::RenderFrame* frame);
  void RendererContextReleased(v8::Local<v8::Context> context, engine::RenderFrame* frame);
  // The frame's environment: the one its framework context carries, when it is one of this
  // client's and the frame was set up; null otherwise.
  RuntimeEnvironment* FindFrameEnvironment(engine::RenderFrame* frame);
  // Lets the frame's held document go on (loading mode 2).
  void ReleaseFrameLoading(engine::RenderFrame* frame);

  RuntimeBindings* bindings() const { return bindings_.get(); }
  ProcessBindings* process_bindings() const { return process_bindings_.get(); }
  bool runtime_initialized() const { return runtime_initialized_; }
  size_t environment_count() const { return environments_.size(); }

 private:
  RuntimeEnvironmentHandle FindEnvironment(node::Environment* env) const;
  void RunDocumentEventHook(engine::RenderFrame* frame, const char* event);

  bool runtime_initialized_ = false;
  std::unique_ptr<RuntimeBindings> bindings_;
  std::unique_ptr<ProcessBindings> process_bindings_;
  // Ordered by the environments' addresses.
  std::set<RuntimeEnvironmentHandle> environments_;
  std::set<engine::RenderFrame*> injected_frames_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_RENDERER_CLIENT_H_
