/*
 * Keeps at most one self-deleting observer per frame, found through a map of raw pointers that the
 * constructor fills and the destructor clears.
 */
#include "engine/renderer/frame_settings_helper.h"

#include <map>
#include <utility>

namespace engine {
namespace {

std::map<const RenderFrame*, FrameSettingsHelper*>& Helpers() {
  static auto* helpers = new std::map<const RenderFrame*, FrameSettingsHelper*>();
  return *helpers;
}

}  // namespace

FrameSettingsHelper* FrameSettingsHelper::Create(RenderFrame* frame, std::unique_ptr<Delegate> delegate) {
  // A refused call destroys the delegate, which was taken by value. A second helper would
  // overwrite the first one's map entry.
  if (!frame || !delegate || FromFrame(frame)) return nullptr;
  return new FrameSettingsHelper(frame, std::move(delegate));
}

FrameSettingsHelper* FrameSettingsHelper::FromFrame(const RenderFrame* frame) {
  auto it = Helpers().find(frame);
  return it == Helpers().end() ? nullptr : it->second;
}

FrameSettingsHelper::FrameSettingsHelper(RenderFrame* frame, std::unique_ptr<Delegate> delegate)
    : frame_(frame), delegate_(std::move(delegate)) {
  Helpers()[frame_] = this;
  frame_->AddObserver(this);
}

FrameSettingsHelper::~FrameSettingsHelper() { Helpers().erase(frame_); }

void FrameSettingsHelper::OnWindowObjectCleared() { delegate_->OnDocumentSettings(frame_, frame_->page_preferences()); }

void FrameSettingsHelper::OnFrameDestroyed() {
  // The delegate hears first, while the frame, the helper and its map entry are still there; the
  // delete then destroys the delegate too.
  delegate_->OnFrameGone(frame_);
  frame_->RemoveObserver(this);
  delete this;
}

}  // namespace engine
