// The script inspector of a frame: one inspector per isolate, one context group per frame (the
// frame's routing id), the frame's worlds reported as its contexts (the main world the default
// one). The browser binds the frame's "engine.InspectorAgent" to open sessions and dispatch
// protocol messages; replies and notifications go back through the browser's
// "engine.InspectorHost". Owns itself; goes with its frame.
#ifndef BRONTILE_ENGINE_RENDERER_FRAME_INSPECTOR_H_
#define BRONTILE_ENGINE_RENDERER_FRAME_INSPECTOR_H_

#include <v8-inspector.h>
#include <v8.h>

#include <map>
#include <memory>
#include <string>

#include "engine/common/frame_channel.h"
#include "engine/renderer/render_frame.h"

namespace engine {

class FrameInspector : public RenderFrameObserver {
 public:
  // Watches `frame` from now on.
  static void Attach(RenderFrame* frame);

  FrameInspector(const FrameInspector&) = delete;
  FrameInspector& operator=(const FrameInspector&) = delete;
  ~FrameInspector() override;

  void Connect(int32_t session_id);
  void Disconnect(int32_t session_id);
  void Dispatch(int32_t session_id, const std::string& message);
  void SendToHost(int32_t session_id, const v8_inspector::StringView& message);

  // RenderFrameObserver:
  void OnScriptContextReady(v8::Local<v8::Context> context, int world_id) override;
  void OnScriptContextReleased(v8::Local<v8::Context> context, int world_id) override;
  void OnFrameDestroyed() override;

 private:
  class Session;
  explicit FrameInspector(RenderFrame* frame);
  v8_inspector::V8Inspector* inspector();
  int group_id() const { return static_cast<int>(frame_->routing_id()) + 1; }

  RenderFrame* frame_;
  ChannelRemote host_;
  std::map<int32_t, std::unique_ptr<Session>> sessions_;
  base::WeakReferenceFactory<FrameInspector> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_FRAME_INSPECTOR_H_
