/*
 * Paints a widget's surface as one blended colour into shared memory and tells the display
 * client's updater to show it. The setters store their value and request a draw; requests merge
 * into one delayed task, DrawNow, which reads the values current when it runs. A draw sends the
 * whole area as damage, and no other starts until its reply arrives.
 */
#include "runtime/browser/offscreen/offscreen_compositor.h"

#include <algorithm>
#include <utility>

#include "base/task/task_runner.h"
#include "runtime/browser/offscreen/offscreen_widget_view.h"

namespace runtime {
namespace {

uint32_t Channel(uint32_t color, int shift) { return (color >> shift) & 0xFF; }

// c * a / 255, rounded.
uint32_t MulDiv255(uint32_t c, uint32_t a) {
  // Exact rounding without a division: 255 * 255 gives 255, where a plain shift by 8 would give
  // 254.
  const uint32_t product = c * a + 128;
  return (product + (product >> 8)) >> 8;
}

uint32_t Premultiply(uint32_t argb) {
  const uint32_t a = Channel(argb, 24);
  return (a << 24) | (MulDiv255(Channel(argb, 16), a) << 16) | (MulDiv255(Channel(argb, 8), a) << 8) |
         MulDiv255(Channel(argb, 0), a);
}

// Both colours must already be premultiplied. The clamp keeps a channel's sum from carrying into
// the next one.
uint32_t OverPremultiplied(uint32_t top, uint32_t bottom) {
  const uint32_t keep = 255 - Channel(top, 24);
  uint32_t out = 0;
  for (int shift = 0; shift <= 24; shift += 8)
    out |= std::min<uint32_t>(255, Channel(top, shift) + MulDiv255(Channel(bottom, shift), keep)) << shift;
  return out;
}

}  // namespace

// Takes plain ARGB and returns premultiplied: 0x80FF0000 over 0xFFFFFFFF becomes 0x80800000 with
// 127/255 of the white added, 0xFFFF7F7F.
uint32_t PremultipliedOver(uint32_t top, uint32_t bottom) {
  return OverPremultiplied(Premultiply(top), Premultiply(bottom));
}

OffscreenCompositor::OffscreenCompositor(OffscreenWidgetView* view) : view_(view) {}

OffscreenCompositor::~OffscreenCompositor() {
  // Done before the client goes, so neither a posted draw nor a late reply reaches a compositor
  // being destroyed.
  weak_factory_.InvalidateWeakReferences();
  client_.reset();
}

void OffscreenCompositor::SetDisplayProperties(float scale, engine::SurfaceSize pixel_size) {
  pixel_size_ = pixel_size;
  ScheduleDraw();
}

// Detaching cancels nothing; a draw already posted finds attached_ false and returns.
void OffscreenCompositor::SetSurfaceAttached(bool attached) {
  attached_ = attached;
  if (attached) ScheduleDraw();
}

void OffscreenCompositor::SetLayerColor(uint32_t color) {
  layer_color_ = color;
  ScheduleDraw();
}

void OffscreenCompositor::SetBackgroundColor(uint32_t color) {
  background_color_ = color;
  ScheduleDraw();
}

void OffscreenCompositor::ScheduleDraw() {
  if (scheduled_ || !attached_) return;
  scheduled_ = true;
  base::TimeDelta delay;
  if (!last_draw_.is_null()) {
    // With an interval of 16000 and the last draw 5000 microseconds ago the task waits 11000;
    // after 20000 the result is negative and becomes zero.
    delay = (last_draw_ + base::Microseconds(interval_)) - base::TimeTicks::Now();
    if (delay.InMicroseconds() < 0) delay = base::TimeDelta();
  }
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(), base::BindOnce(&OffscreenCompositor::DrawNow, weak_factory_.GetWeakReference()),
      delay);
}

void OffscreenCompositor::DrawNow() {
  // Cleared before the early returns, or one of them would block all later scheduling.
  scheduled_ = false;
  if (!attached_ || waiting_for_reply_ || pixel_size_.width <= 0 || pixel_size_.height <= 0) return;
  if (!client_) client_ = view_->CreateDisplayClient();
  OffscreenSharedBufferUpdater* updater = client_->updater();
  if (!updater) updater = client_->CreateUpdater();
  // Widened before multiplying: 40000 x 30000 pixels need 4.8 billion bytes, more than 32 bits
  // hold.
  const uint64_t row_bytes = uint64_t(pixel_size_.width) * 4;
  if (buffer_owner_ != updater || buffer_size_.width != pixel_size_.width ||
      buffer_size_.height != pixel_size_.height) {
    mapping_ = nullptr;
    // Forgetting the owner first makes the next draw try again if creating or mapping the region
    // fails.
    buffer_owner_ = nullptr;
    ipc::core::SharedMemoryRegion region = ipc::core::SharedMemoryRegion::Create(row_bytes * pixel_size_.height);
    if (!region.is_valid()) return;
    // Mapped before the region is moved into the updater; this mapping is what later draws write
    // through.
    mapping_ = ipc::core::SharedBufferMapping::Map(region, 0, region.size);
    if (!mapping_) return;
    updater->SetPixelBuffer(pixel_size_.width, pixel_size_.height, std::move(region));
    buffer_owner_ = updater;
    buffer_size_ = pixel_size_;
  }
  // The widget's surface over the root layer's colour over the compositor's background.
  const uint32_t layer = OverPremultiplied(Premultiply(layer_color_), Premultiply(background_color_));
  const uint32_t word = OverPremultiplied(Premultiply(view_->host()->GetSurfaceColor()), layer);
  auto* pixels = reinterpret_cast<uint32_t*>(mapping_->address());
  std::fill_n(pixels, uint64_t(pixel_size_.width) * pixel_size_.height, word);
  ++draws_;
  last_draw_ = base::TimeTicks::Now();
  // Set before the call, so that a reply run inside DrawDamage is not overwritten.
  waiting_for_reply_ = true;
  base::WeakReference<OffscreenCompositor> alive = weak_factory_.GetWeakReference();
  updater->DrawDamage({0, 0, pixel_size_.width, pixel_size_.height}, base::BindOnce(
                                                                        [](base::WeakReference<OffscreenCompositor> self) {
                                                                          if (self) self->waiting_for_reply_ = false;
                                                                        },
                                                                        alive));
}

}  // namespace runtime
