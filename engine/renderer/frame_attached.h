// Render-thread objects that a frame has at most one of each kind.
#ifndef BRONTILE_ENGINE_RENDERER_FRAME_ATTACHED_H_
#define BRONTILE_ENGINE_RENDERER_FRAME_ATTACHED_H_

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "engine/renderer/render_frame.h"

namespace engine {

// The base of a `Derived` kept per frame: made from the frame at its first `For()`, found by the
// frame's routing id (what channel listeners hold), and gone with its frame. `Derived` makes this
// base a friend when its constructor is private. Render thread only.
template <typename Derived>
class FrameAttached : public RenderFrameObserver {
 public:
  static Derived* For(RenderFrame* frame) {
    auto& all = All();
    auto found = all.find(frame->routing_id());
    if (found != all.end()) return found->second.get();
    auto made = std::unique_ptr<Derived>(new Derived(frame));
    Derived* raw = made.get();
    all.emplace(frame->routing_id(), std::move(made));
    return raw;
  }
  static Derived* Find(uint32_t routing_id) {
    auto found = All().find(routing_id);
    return found == All().end() ? nullptr : found->second.get();
  }

  // RenderFrameObserver:
  void OnFrameDestroyed() override {
    attached_to_->RemoveObserver(this);
    All().erase(attached_to_->routing_id());  // deletes this
  }

 protected:
  explicit FrameAttached(RenderFrame* frame) : attached_to_(frame) { attached_to_->AddObserver(this); }

 private:
  static std::map<uint32_t, std::unique_ptr<Derived>>& All() {
    static auto* all = new std::map<uint32_t, std::unique_ptr<Derived>>();
    return *all;
  }

  RenderFrame* attached_to_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_FRAME_ATTACHED_H_
