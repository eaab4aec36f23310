// The page tests. Started again with the renderer process type, the program is the renderer child
// of the pages its tests open, with the page messenger as `ipc` in every main world.
#include <gtest/gtest.h>
#include <v8.h>

#include "base/command_line.h"
#include "engine/main/engine_client.h"
#include "engine/main/engine_main.h"
#include "engine/main/process_types.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/render_thread.h"
#include "runtime/renderer/page_messenger.h"

namespace {

class MessengerInstaller : public engine::RenderFrameObserver {
 public:
  explicit MessengerInstaller(engine::RenderFrame* frame) : frame_(frame) { frame_->AddObserver(this); }
  void OnScriptContextReady(v8::Local<v8::Context> context, int world_id) override {
    if (world_id != engine::kMainWorldId) return;
    v8::Isolate* isolate = context->GetIsolate();
    // As in the framework's renderers, microtasks run at the checkpoints the engine and the
    // messenger make.
    isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
    v8::HandleScope handles(isolate);
    v8::Context::Scope scope(context);
    v8::Local<v8::Object> exports = v8::Object::New(isolate);
    runtime::InitPageMessagingModule(exports, v8::Undefined(isolate), context, nullptr);
    v8::Local<v8::String> key = v8::String::NewFromUtf8Literal(isolate, runtime::kPageMessagingExportKey);
    context->Global()->Set(context, key, exports->Get(context, key).ToLocalChecked()).Check();
  }
  void OnFrameDestroyed() override {
    frame_->RemoveObserver(this);
    delete this;
  }

 private:
  engine::RenderFrame* frame_;
};

class ChildRendererClient : public engine::RendererClient {
 public:
  void OnFrameCreated(engine::RenderFrame* frame) override { new MessengerInstaller(frame); }
};

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  if (engine::GetProcessType(command_line) == engine::kRendererProcessType) {
    static ChildRendererClient renderer;
    static engine::EngineClientBase client;
    client.renderer = &renderer;
    engine::SetEngineClient(&client);
    return engine::RenderThreadMain(engine::ProcessMainParams(command_line));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
