// The private software compositor of an off-screen widget view: while the widget's surface is
// embedded (the view shows) it draws the root layer's colour and the widget's surface over the
// view's pixel size into a shared-memory buffer, through the pixel buffer updater of the display
// client it asks the view for, at most once per frame interval and only when something changed.
// UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_COMPOSITOR_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_COMPOSITOR_H_

#include <cstdint>
#include <memory>

#include "base/memory/weak_reference.h"
#include "base/time/time.h"
#include "engine/browser/page_widget_view.h"
#include "ipc/core/shared_buffer.h"
#include "runtime/browser/offscreen/offscreen_frame_sources.h"

namespace runtime {

class OffscreenWidgetView;

class OffscreenCompositor {
 public:
  explicit OffscreenCompositor(OffscreenWidgetView* view);
  ~OffscreenCompositor();

  void SetDisplayTiming(int32_t interval_microseconds) { interval_ = interval_microseconds; }
  void SetDisplayProperties(float scale, engine::SurfaceSize pixel_size);
  void SetSurfaceAttached(bool attached);
  void SetLayerColor(uint32_t color);
  void SetBackgroundColor(uint32_t color);
  // A draw of the whole area at the next frame time.
  void ScheduleDraw();
  // Draws now when something is to be drawn (tests and the scheduled task).
  void DrawNow();

  int32_t draw_count() const { return draws_; }
  engine::SurfaceSize pixel_size() const { return pixel_size_; }
  bool surface_attached() const { return attached_; }

 private:
  OffscreenWidgetView* view_;
  std::unique_ptr<OffscreenDisplayClient> client_;
  OffscreenSharedBufferUpdater* buffer_owner_ = nullptr;
  ipc::core::Ref<ipc::core::SharedBufferMapping> mapping_;
  engine::SurfaceSize buffer_size_;
  engine::SurfaceSize pixel_size_;
  int32_t interval_ = 0;
  bool attached_ = false;
  bool scheduled_ = false;
  bool waiting_for_reply_ = false;
  uint32_t layer_color_ = 0;
  uint32_t background_color_ = 0xFFFFFFFFu;
  base::TimeTicks last_draw_;
  int32_t draws_ = 0;
  base::WeakReferenceFactory<OffscreenCompositor> weak_factory_{this};
};

// The premultiplied native 32-bit word of `top` drawn over `bottom` (both ARGB).
uint32_t PremultipliedOver(uint32_t top, uint32_t bottom);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_COMPOSITOR_H_
