// The engine's settings helper of one render frame: each time a document commits into the frame,
// once the document's per-page settings record is the frame's and before any of its scripts run,
// it hands the record to its delegate (the embedder's), so that the embedder's per-frame pieces
// follow what the browser set for the page. It owns the delegate and goes with its frame. Render
// thread only.
#ifndef BRONTILE_ENGINE_RENDERER_FRAME_SETTINGS_HELPER_H_
#define BRONTILE_ENGINE_RENDERER_FRAME_SETTINGS_HELPER_H_

#include <memory>

#include "engine/common/page_preferences.h"
#include "engine/renderer/render_frame.h"

namespace engine {

class FrameSettingsHelper : public RenderFrameObserver {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // A document committed into `frame` with `settings`.
    virtual void OnDocumentSettings(RenderFrame* frame, const PagePreferencesRecord& settings) = 0;
    // The frame goes (and the helper with it).
    virtual void OnFrameGone(RenderFrame* frame) {}
  };

  // Made for `frame`, owned by it (deleted when it goes).
  static FrameSettingsHelper* Create(RenderFrame* frame, std::unique_ptr<Delegate> delegate);
  // The frame's helper; null when it has none.
  static FrameSettingsHelper* FromFrame(const RenderFrame* frame);

  RenderFrame* frame() const { return frame_; }
  Delegate* delegate() const { return delegate_.get(); }

  // RenderFrameObserver:
  void OnWindowObjectCleared() override;
  void OnFrameDestroyed() override;

 private:
  FrameSettingsHelper(RenderFrame* frame, std::unique_ptr<Delegate> delegate);
  ~FrameSettingsHelper() override;

  RenderFrame* const frame_;
  std::unique_ptr<Delegate> delegate_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_FRAME_SETTINGS_HELPER_H_
