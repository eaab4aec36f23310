// Test helpers of the off-screen views: a recorder of delivered frames, a capturer that records
// how it is configured, and shared-memory frames filled with one pixel value.
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_TESTS_OFFSCREEN_TEST_SUPPORT_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_TESTS_OFFSCREEN_TEST_SUPPORT_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/browser/offscreen/frame_capturer.h"
#include "runtime/browser/offscreen/offscreen_frame_sources.h"

namespace runtime::testing {

// Stands in for the two ends of an off-screen view, so a test can read back what passed through.
// The recorder's callback turns each delivery into a small summary, and also keeps the bitmap when
// asked to. The capturer turns each configuration call into a line of text in one list, so a test
// checks values and call order together, and it holds the consumer between start and stop.
struct DeliveredFrame {
  engine::ContentsRect damage;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t first_pixel = 0;
};

class FrameRecorder {
 public:
  // The callback binds a raw pointer to this recorder, so the recorder must outlive every view or
  // updater that holds the callback.
  OffscreenFrameCallback Callback() {
    return base::BindRepeating(
        [](FrameRecorder* self, const engine::ContentsRect& damage, const graphics::Bitmap& frame) {
          // An empty frame may have no pixels; its first pixel is then recorded as 0 instead of
          // being read.
          self->frames.push_back({damage, frame.width(), frame.height(),
                                  frame.pixels() ? *static_cast<const uint32_t*>(frame.pixels()) : 0});
          if (self->keep) self->kept.push_back(frame);
        },
        this);
  }
  std::vector<DeliveredFrame> frames;
  bool keep = false;
  std::vector<graphics::Bitmap> kept;
};

class RecordingCapturer : public FrameCapturer {
 public:
  // A bool is promoted to int here, so enabling is recorded as "throttling 1".
  void SetAutoThrottlingEnabled(bool enabled) override { calls.push_back("throttling " + std::to_string(enabled)); }
  void SetMinSizeChangePeriod(int64_t microseconds) override {
    calls.push_back("size-change-period " + std::to_string(microseconds));
  }
  void SetFormat(int32_t pixel_format) override { calls.push_back("format " + std::to_string(pixel_format)); }
  void SetResolutionConstraints(engine::SurfaceSize min, engine::SurfaceSize max, bool fixed_aspect) override {
    calls.push_back("constraints " + std::to_string(min.width) + "x" + std::to_string(min.height) + " " +
                    std::to_string(max.width) + "x" + std::to_string(max.height) + (fixed_aspect ? " fixed" : ""));
  }
  void SetMinCapturePeriod(int64_t microseconds) override { calls.push_back("period " + std::to_string(microseconds)); }
  void RequestRefreshFrame() override { calls.push_back("refresh"); }
  void Start(FrameCapturerConsumer* started, int32_t target_type) override {
    consumer = started;
    calls.push_back("start " + std::to_string(target_type));
  }
  void Stop() override {
    consumer = nullptr;
    calls.push_back("stop");
  }

  std::vector<std::string> calls;
  FrameCapturerConsumer* consumer = nullptr;
};

// A region holding a width x height frame of 32-bit `word`s, `short_by` bytes smaller.
inline ipc::core::SharedMemoryRegion MakeFrameRegion(int32_t width, int32_t height, uint32_t word,
                                                     uint64_t short_by = 0) {
  // Widening width first makes the product 64-bit. A 10 x 10 frame with short_by 1 gives 399
  // bytes, and the fill below then writes 99 whole words.
  const uint64_t size = uint64_t(width) * height * 4 - short_by;
  ipc::core::SharedMemoryRegion region = ipc::core::SharedMemoryRegion::Create(size);
  if (size == 0) return region;
  ipc::core::Ref<ipc::core::SharedBufferMapping> mapping = ipc::core::SharedBufferMapping::Map(region, 0, size);
  std::fill_n(reinterpret_cast<uint32_t*>(mapping->address()), size / 4, word);
  region.mode = 0;  // the capturer's frames are read-only
  return region;
}

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_TESTS_OFFSCREEN_TEST_SUPPORT_H_
