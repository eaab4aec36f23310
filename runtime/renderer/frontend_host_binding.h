// The developer-tools front end's `FrontendHost` global: installed in the main world of a main
// frame whose document is the front end's page; sendMessageToEmbedder(text) hands the text to the
// browser's front-end host of the frame. Owns itself; goes with its frame. The function finds
// the binding by its number, so nothing of it outlives the frame.
#ifndef BRONTILE_RUNTIME_RENDERER_FRONTEND_HOST_BINDING_H_
#define BRONTILE_RUNTIME_RENDERER_FRONTEND_HOST_BINDING_H_

#include <v8.h>

#include <string>

#include "engine/common/frame_channel.h"
#include "engine/renderer/render_frame.h"

namespace runtime {

class FrontendHostBinding : public engine::RenderFrameObserver {
 public:
  // Watches `frame` from now on.
  static void Attach(engine::RenderFrame* frame);
  // Whether a document of `url` is the front end's.
  static bool IsFrontendDocument(const std::string& url);

  void Send(std::string message);

  // engine::RenderFrameObserver:
  void OnScriptContextReady(v8::Local<v8::Context> context, int world_id) override;
  void OnFrameDestroyed() override;

 private:
  explicit FrontendHostBinding(engine::RenderFrame* frame);
  ~FrontendHostBinding() override;

  engine::RenderFrame* frame_;
  engine::ChannelRemote host_;
  // What the global's function holds to find the binding.
  const uint32_t number_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_FRONTEND_HOST_BINDING_H_
