// The developer tools' colour picker over an inspected page: each press of the pointer on the page
// picks the colour under it. Our pages draw nothing but their background colour, so that is the
// colour at every point (opaque white without one). Browser main thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_EYE_DROPPER_H_
#define BRONTILE_RUNTIME_API_PAGE_EYE_DROPPER_H_

#include <cstdint>
#include <functional>

#include "engine/browser/page_contents.h"

namespace runtime {

class EyeDropper : public engine::PageContentsObserver {
 public:
  // (r, g, b, a), each 0 to 255.
  using Picked = std::function<void(int32_t, int32_t, int32_t, int32_t)>;
  EyeDropper(engine::PageContents* page, Picked picked) : page_(page), picked_(std::move(picked)) {
    page_->AddObserver(this);
  }
  EyeDropper(const EyeDropper&) = delete;
  EyeDropper& operator=(const EyeDropper&) = delete;
  ~EyeDropper() override {
    if (page_) page_->RemoveObserver(this);
  }

  void OnWidgetInputEvent(const engine::InputEventBase& event) override {
    if (event.type != render_common::kMouseDown || !page_) return;
    const uint32_t argb = page_->background_color().value_or(0xFFFFFFFFu);
    picked_((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24);
  }
  void OnPageDestroyed(engine::PageContents* page) override {
    if (page == page_) page_ = nullptr;
  }

 private:
  engine::PageContents* page_;
  Picked picked_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_EYE_DROPPER_H_
