// Decides which script world of a frame is the framework's (the page's main world, or the isolated
// world 999 when the page's settings ask for it), makes that isolated world, tells the renderer
// client when the framework world's contexts come and go, and reports the document's draggable
// regions and its first visually non-empty layout to the browser.
//
// A window opened by script first shows an initial empty document carrying the URL its opener
// asked for; the framework is set up there only when that URL is the blank page. Otherwise the
// set-up waits for the window object of the real document.
//
// One per frame, made by either renderer client when the frame is made; it deletes itself with
// its frame.
#ifndef BRONTILE_RUNTIME_RENDERER_FRAME_WORLD_OBSERVER_H_
#define BRONTILE_RUNTIME_RENDERER_FRAME_WORLD_OBSERVER_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/common/frame_channel.h"
#include "engine/renderer/render_frame.h"

namespace runtime {

class RendererClientCommon;

// The world's name as the engine shows it.
inline constexpr char kIsolatedWorldName[] = "Brontile Isolated World";
// The framework's resource the renderer serves from the shared resource bundle.
inline constexpr int32_t kFrameworkPageResourceId = 42640;

// The resource provider every frame installs: kFrameworkPageResourceId's bytes from the shared
// resource bundle, nothing for other ids (or without a bundle).
std::shared_ptr<const std::string> ProvideResourceBytes(int32_t resource_id);

class FrameWorldObserver : public engine::RenderFrameObserver {
 public:
  FrameWorldObserver(engine::RenderFrame* frame, RendererClientCommon* client);
  FrameWorldObserver(const FrameWorldObserver&) = delete;
  FrameWorldObserver& operator=(const FrameWorldObserver&) = delete;
  ~FrameWorldObserver() override;

  bool IsFrameworkWorld(int world_id) const;
  bool delayed_set_up() const { return delayed_set_up_; }

  // engine::RenderFrameObserver
  void OnScriptContextReady(v8::Local<v8::Context> context, int world_id) override;
  void OnWindowObjectCleared() override;
  void OnScriptContextReleased(v8::Local<v8::Context> context, int world_id) override;
  void OnDragRegionsChanged(const std::vector<engine::DraggableRegion>& regions) override;
  void OnMeaningfulLayout(int kind) override;
  void OnFrameDestroyed() override;

 private:
  void SetUpIsolatedWorld();
  void SendDragRegionRecords();
  // The browser's FrameUtilityInterface of the frame, bound on first use.
  engine::ChannelRemote& FrameUtility();

  bool delayed_set_up_ = false;
  engine::RenderFrame* const frame_;
  RendererClientCommon* const client_;
  // The main-world context set up by the delayed path: the engine announces that same context
  // again right after the window object is cleared, and it is set up only once.
  v8::Global<v8::Context> set_up_from_window_cleared_;
  engine::ChannelRemote frame_utility_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_FRAME_WORLD_OBSERVER_H_
