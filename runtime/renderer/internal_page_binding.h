// The `internalPage` global of an internal page (runtime/common/internal_page_interface.h):
// installed in the main world of a main frame whose document is an internal page other than the
// developer-tools front end (which has its own). send(name, ...arguments) hands the name and the
// arguments as JSON to the browser; a name that is no string, arguments JSON cannot carry, and
// texts over the limits throw a TypeError. Owns itself; goes with its frame.
#ifndef BRONTILE_RUNTIME_RENDERER_INTERNAL_PAGE_BINDING_H_
#define BRONTILE_RUNTIME_RENDERER_INTERNAL_PAGE_BINDING_H_

#include <v8.h>

#include <string>

#include "engine/common/frame_channel.h"
#include "engine/renderer/render_frame.h"

namespace runtime {

class InternalPageBinding : public engine::RenderFrameObserver {
 public:
  // Watches `frame` from now on.
  static void Attach(engine::RenderFrame* frame);
  // Whether a document of `url` gets the global.
  static bool IsInternalPageDocument(const std::string& url);

  void Send(const std::string& name, const std::string& arguments);

  // engine::RenderFrameObserver:
  void OnScriptContextReady(v8::Local<v8::Context> context, int world_id) override;
  void OnFrameDestroyed() override;

 private:
  explicit InternalPageBinding(engine::RenderFrame* frame);
  ~InternalPageBinding() override;

  engine::RenderFrame* frame_;
  engine::ChannelRemote host_;
  // What the global's function holds to find the binding.
  const uint32_t number_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_INTERNAL_PAGE_BINDING_H_
