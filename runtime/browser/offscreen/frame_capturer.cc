#include "runtime/browser/offscreen/frame_capturer.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "media/frames/video_frame_layout.h"

namespace runtime {
namespace {

// What keeps a captured frame's memory: released with the last Bitmap over it.
struct FrameHolder {
  ipc::core::Ref<ipc::core::SharedBufferMapping> mapping;
  std::unique_ptr<FrameDoneCallbacks> callbacks;
};

void ReleaseFrame(void* pixels, void* context) {
  auto* holder = static_cast<FrameHolder*>(context);
  // The capturer hears the frame is done before the memory goes.
  holder->callbacks.reset();
  delete holder;
}

int32_t SaturatedScale(int32_t side, float scale) {
  const double scaled = std::ceil(double(side < 0 ? 0 : side) * double(scale));
  if (!(scaled >= 0)) return 0;
  if (scaled >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(scaled);
}

}  // namespace

engine::SurfaceSize ScaleToPixelSize(int32_t width, int32_t height, float scale) {
  return {SaturatedScale(width, scale), SaturatedScale(height, scale)};
}

int64_t CapturePeriodForRate(int32_t rate) {
  return rate > 0 ? 1000000 / rate : std::numeric_limits<int64_t>::max();
}

bool WrapCapturedFrame(CapturedFrameData data, const CapturedFrameInfo& info, const engine::ContentsRect& content_rect,
                       std::unique_ptr<FrameDoneCallbacks> callbacks, graphics::Bitmap* out) {
  CHECK(data.kind == CapturedFrameData::kSharedMemory) << "captured frames come in shared memory";
  *out = graphics::Bitmap();
  if (info.pixel_format != kCapturePixelFormat || !data.region.is_valid()) return false;
  const media::MediaSize coded = info.coded_size;
  // The content lies inside the coded frame, or the rows read would run past it.
  if (content_rect.x < 0 || content_rect.y < 0 || content_rect.width < 0 || content_rect.height < 0 ||
      int64_t{content_rect.x} + content_rect.width > coded.width ||
      int64_t{content_rect.y} + content_rect.height > coded.height)
    return false;
  const uint64_t needed = media::VideoFrameAllocationSize(info.pixel_format, coded);
  if (needed == 0) return false;
  ipc::core::Ref<ipc::core::SharedBufferMapping> mapping =
      ipc::core::SharedBufferMapping::Map(data.region, 0, data.region.size);
  if (!mapping || mapping->size() < needed) return false;
  const std::vector<int32_t> strides = media::ComputeVideoFrameStrides(info.pixel_format, coded);
  if (strides.empty()) return false;
  void* pixels = mapping->address();
  auto* holder = new FrameHolder{std::move(mapping), std::move(callbacks)};
  // The release routine runs at once when the bitmap refuses the pixels, so the holder never
  // leaks.
  const graphics::ImageDescription description = graphics::MakeNative32ImageDescription(
      content_rect.width, content_rect.height, graphics::kPremulAlphaType);
  if (!graphics::InstallBitmapPixels(out, description, pixels, uint64_t(strides[0]), &ReleaseFrame, holder))
    return false;
  graphics::SetBitmapImmutable(out);
  return true;
}

}  // namespace runtime
