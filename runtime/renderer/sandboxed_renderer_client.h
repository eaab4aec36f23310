// The client of a renderer that runs without the script runtime. Each framework context of a frame
// that qualifies gets the framework's sandbox bundle instead of an environment: a built-in script
// called with one bindings object ({getBinding, compileScript, processObject}). The bundle hears
// "bundle-loaded" once it ran, "document-opened" and "document-completed" for its frame's
// document, and "exit" when the context goes, through the function it leaves as the private value
// `emitSandboxEvent` of the context's global object.
#ifndef BRONTILE_RUNTIME_RENDERER_SANDBOXED_RENDERER_CLIENT_H_
#define BRONTILE_RUNTIME_RENDERER_SANDBOXED_RENDERER_CLIENT_H_

#include <v8.h>

#include <memory>
#include <set>

#include "platform/process_metrics.h"
#include "runtime/renderer/renderer_client_common.h"

namespace runtime {

inline constexpr char kSandboxBundleId[] = "brontile/sandbox_bundle";
inline constexpr char kSandboxBindingParameter[] = "sandboxBinding";
inline constexpr char kSandboxEventEmitterKey[] = "emitSandboxEvent";
inline constexpr char kBindingCacheKey[] = "bindingCache";
inline constexpr char kBundleLoadedEvent[] = "bundle-loaded";
// getBinding's error for a name that is not a linked module; the whole message is cut at 1,023
// characters.
inline constexpr char kNoSuchBindingFormat[] = "No such module: %s";
inline constexpr size_t kBindingErrorBufferSize = 1024;

class SandboxedRendererClient : public RendererClientCommon {
 public:
  SandboxedRendererClient();
  ~SandboxedRendererClient() override;

  bool IsSandboxed() const override { return true; }
  void OnFrameCreated(engine::RenderFrame* frame) override;
  void RunScriptsAtDocumentStart(engine::RenderFrame* frame) override;
  void RunScriptsAtDocumentEnd(engine::RenderFrame* frame) override;
  void FrameworkContextCreated(v8::Local<v8::Context> context, engine::RenderFrame* frame) override {
    SandboxedContextCreated(context, frame);
  }
  void FrameworkContextReleased(v8::Local<v8::Context> context, engine::RenderFrame* frame) override {
    SandboxedContextReleased(context, frame);
  }

  void SandboxedContextCreated(v8::Local<v8::Context> context, engine::RenderFrame* frame);
  void SandboxedContextReleased(v8::Local<v8::Context> context, engine::RenderFrame* frame);
  // Calls the bundle's emit function of `context` with the event's name; nothing without one.
  static void EmitSandboxedProcessEvent(v8::Local<v8::Context> context, const char* event);

  bool IsSetUp(engine::RenderFrame* frame) const { return frames_.count(frame) != 0; }

 private:
  void FillSandboxBindings(v8::Local<v8::Object> bindings, v8::Local<v8::Context> context, engine::RenderFrame* frame);
  void SandboxedDocumentEventHook(engine::RenderFrame* frame, const char* event);

  std::unique_ptr<platform::ProcessMetrics> metrics_;
  std::set<engine::RenderFrame*> frames_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_SANDBOXED_RENDERER_CLIENT_H_
