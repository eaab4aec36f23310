#include "runtime/browser/offscreen/offscreen_frame_sources.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"

namespace runtime {
namespace {

// Content sizes within this many pixels of the view's are taken as they come.
constexpr int32_t kSizeTolerance = 3;

bool FarFrom(int32_t a, int32_t b) { return std::llabs(int64_t{a} - b) >= kSizeTolerance; }

}  // namespace

// Capture path.

OffscreenFrameConsumer::OffscreenFrameConsumer(OffscreenFrameSourceView* view, OffscreenFrameCallback callback)
    : callback_(std::move(callback)), view_(view) {
  CHECK(view_) << "a frame consumer needs its view";
  capturer_ = view_->CreateFrameCapturer();
  CHECK(capturer_) << "the view made no frame capturer";
  capturer_->SetAutoThrottlingEnabled(false);
  capturer_->SetMinSizeChangePeriod(0);
  capturer_->SetFormat(kCapturePixelFormat);
  ConstrainToViewSize();
  capturer_->RequestRefreshFrame();
  SetFrameRate(view_->GetViewFrameRate());
}

OffscreenFrameConsumer::~OffscreenFrameConsumer() {
  weak_factory_.InvalidateWeakReferences();
  capturer_.reset();
}

void OffscreenFrameConsumer::ConstrainToViewSize() {
  const engine::SurfaceSize size = view_->GetViewPixelSize();
  capturer_->SetResolutionConstraints(size, size, true);
}

void OffscreenFrameConsumer::SetFrameRate(int32_t rate) { capturer_->SetMinCapturePeriod(CapturePeriodForRate(rate)); }

void OffscreenFrameConsumer::SetActive(bool active) {
  active_ = active;
  if (active)
    capturer_->Start(this, 0);
  else
    capturer_->Stop();
}

void OffscreenFrameConsumer::OnFrameCaptured(CapturedFrameData data, const CapturedFrameInfo& info,
                                             const engine::ContentsRect& content_rect,
                                             std::unique_ptr<FrameDoneCallbacks> callbacks) {
  CHECK(data.kind == CapturedFrameData::kSharedMemory) << "captured frames come in shared memory";
  if (!active_) return;
  const engine::SurfaceSize size = view_->GetViewPixelSize();
  if (FarFrom(content_rect.width, size.width) || FarFrom(content_rect.height, size.height)) {
    // A frame of a size the view no longer has: ask for the right one.
    ConstrainToViewSize();
    capturer_->RequestRefreshFrame();
    return;
  }
  graphics::Bitmap frame;
  if (!WrapCapturedFrame(std::move(data), info, content_rect, std::move(callbacks), &frame)) return;
  engine::ContentsRect damage = content_rect;
  if (info.update_rect && info.update_rect->width != 0 && info.update_rect->height != 0) damage = *info.update_rect;
  callback_.Run(damage, frame);
}

// Shared-memory path.

engine::ContentsRect ClipDamageToSurface(const engine::ContentsRect& damage, int32_t width, int32_t height) {
  const int64_t left = std::max<int64_t>(damage.x, 0);
  const int64_t top = std::max<int64_t>(damage.y, 0);
  const int64_t right = std::min<int64_t>(int64_t{damage.x} + std::max(damage.width, 0), width);
  const int64_t bottom = std::min<int64_t>(int64_t{damage.y} + std::max(damage.height, 0), height);
  if (right <= left || bottom <= top) return {0, 0, 0, 0};
  return {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

OffscreenSharedBufferUpdater::OffscreenSharedBufferUpdater(OffscreenFrameCallback paint) : paint_(std::move(paint)) {}

OffscreenSharedBufferUpdater::~OffscreenSharedBufferUpdater() {
  // The canvas draws into the mapping: it goes first.
  canvas_.reset();
  target_ = graphics::Bitmap();
}

void OffscreenSharedBufferUpdater::SetPixelBuffer(int32_t width, int32_t height,
                                                      ipc::core::SharedMemoryRegion region) {
  canvas_.reset();
  target_ = graphics::Bitmap();
  mapping_ = nullptr;
  if (!region.is_valid() || width == 0 || height == 0) return;
  constexpr uint64_t kBits = 32;
  if (width < 0 || height < 0) return;
  // Row bytes and the total in 64 bits; the sides are below 2^31, so neither can overflow, but
  // the total must fit what the region holds.
  const uint64_t row_bytes = (uint64_t(width) * kBits + 7) / 8;
  if (row_bytes > std::numeric_limits<uint64_t>::max() / uint64_t(height)) return;
  const uint64_t total = row_bytes * uint64_t(height);
  if (region.size < total) return;
  ipc::core::Ref<ipc::core::SharedBufferMapping> mapping = ipc::core::SharedBufferMapping::Map(region, 0, total);
  if (!mapping) return;
  graphics::Bitmap target;
  const graphics::ImageDescription description =
      graphics::MakeNative32ImageDescription(width, height, graphics::kPremulAlphaType);
  if (!graphics::InstallBitmapPixels(&target, description, mapping->address(), row_bytes, nullptr, nullptr)) return;
  mapping_ = std::move(mapping);
  target_ = std::move(target);
  canvas_ = graphics::MakeBitmapCanvas(target_);
}

void OffscreenSharedBufferUpdater::DrawDamage(const engine::ContentsRect& damage, base::BoundCallback<void()> reply) {
  graphics::PixelView pixels;
  if (active_ && canvas_ && graphics::PeekBitmapPixels(target_, &pixels)) {
    graphics::Bitmap frame;
    // The peer names the rect: only the part inside the surface is handed on, and nothing when
    // no pixel of it is.
    const engine::ContentsRect clipped = ClipDamageToSurface(damage, pixels.width(), pixels.height());
    if (clipped.width > 0 && clipped.height > 0 && graphics::InstallBitmapPixelsFromView(&frame, pixels)) {
      CHECK(paint_) << "an updater delivers to its paint callback";
      paint_.Run(clipped, frame);
    }
  }
  if (reply) std::move(reply).Run();
}

OffscreenDisplayClient::OffscreenDisplayClient(OffscreenFrameCallback paint) : paint_(std::move(paint)) {}

OffscreenDisplayClient::~OffscreenDisplayClient() = default;

OffscreenSharedBufferUpdater* OffscreenDisplayClient::CreateUpdater() {
  updater_.reset();
  updater_ = std::make_unique<OffscreenSharedBufferUpdater>(paint_);
  updater_->SetActive(active_);
  return updater_.get();
}

void OffscreenDisplayClient::SetActive(bool active) {
  active_ = active;
  if (updater_) updater_->SetActive(active);
}

}  // namespace runtime
