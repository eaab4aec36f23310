// The frame sources of off-screen views over real shared memory: the capture path fed frames by
// hand through a recording capturer, and the software path's pixel buffer updater and display
// client.
#include "runtime/browser/offscreen/offscreen_frame_sources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "runtime/browser/offscreen/tests/offscreen_test_support.h"

namespace runtime {
namespace {

using testing::DeliveredFrame;
using testing::FrameRecorder;
using testing::MakeFrameRegion;
using testing::RecordingCapturer;

// Stands in for the view on the capture path. Its size is already in pixels, so no scale factor
// comes into the expected numbers.
class FakeSourceView : public OffscreenFrameSourceView {
 public:
  std::unique_ptr<FrameCapturer> CreateFrameCapturer() override {
    auto capturer = std::make_unique<RecordingCapturer>();
    // The consumer owns the capturer; this plain pointer lets a test read the recorded calls while
    // the consumer lives.
    capturer_ = capturer.get();
    return capturer;
  }
  engine::SurfaceSize GetViewPixelSize() const override { return size; }
  int32_t GetViewFrameRate() const override { return rate; }

  engine::SurfaceSize size{100, 50};
  int32_t rate = 60;
  RecordingCapturer* capturer_ = nullptr;
};

class FrameConsumerTest : public ::testing::Test {
 protected:
  // A frame of `width` x `height` (the coded size too) filled with `word`, handed to the consumer.
  void Feed(int32_t width, int32_t height, uint32_t word = 0xFF336699u, uint64_t short_by = 0,
            int32_t format = kCapturePixelFormat, std::optional<engine::ContentsRect> update = std::nullopt,
            engine::ContentsRect content = {-1, -1, -1, -1}) {
    CapturedFrameData data;
    data.region = MakeFrameRegion(width, height, word, short_by);
    CapturedFrameInfo info;
    info.pixel_format = format;
    info.coded_size = {width, height};
    info.update_rect = update;
    // A negative width marks the default, which becomes the whole frame. A test can still pass a
    // negative origin, as in {-1, 0, 100, 50}, because only the width is looked at.
    if (content.width < 0) content = {0, 0, width, height};
    consumer_.OnFrameCaptured(std::move(data), info, content,
                              std::make_unique<FrameDoneCallbacks>(base::BindOnce([](int* done) { ++*done; }, &done_)));
  }

  // The view and the recorder must be declared before the consumer, whose construction already
  // asks the view for a capturer and takes the recorder's callback.
  FakeSourceView view_;
  FrameRecorder recorder_;
  OffscreenFrameConsumer consumer_{&view_, recorder_.Callback()};
  int done_ = 0;
};

// Construction configures the capturer but does not start it; that waits for SetActive(true). 60
// frames a second gives 1000000 / 60 = 16666 microseconds, rounded down.
TEST_F(FrameConsumerTest, ConstructionConfiguresTheCapturerForTheViewsPixelSizeAndRate) {
  RecordingCapturer* capturer = view_.capturer_;
  ASSERT_TRUE(capturer);
  EXPECT_EQ(capturer->calls, (std::vector<std::string>{"throttling 0", "size-change-period 0", "format 10",
                                                       "constraints 100x50 100x50 fixed", "refresh",
                                                       "period 16666"}));
  capturer->calls.clear();
  consumer_.SetActive(true);
  consumer_.SetFrameRate(0);
  consumer_.SetActive(false);
  // A rate of 0 becomes the largest period, which SurfaceFrameCapturer::Schedule takes as no
  // capturing, so there is no division by zero.
  EXPECT_EQ(capturer->calls, (std::vector<std::string>{"start 0", "period " + std::to_string(INT64_MAX), "stop"}));
}

TEST_F(FrameConsumerTest, FramesWithinTwoPixelsOfTheViewAreDeliveredAndFartherOnesAskForARefresh) {
  consumer_.SetActive(true);
  view_.capturer_->calls.clear();
  // Two pixels wider than the view's 100 is the last width still accepted, and the capturer is
  // left alone.
  Feed(102, 50);
  ASSERT_EQ(recorder_.frames.size(), 1u);
  EXPECT_EQ(recorder_.frames[0].width, 102);
  EXPECT_EQ(recorder_.frames[0].damage, (engine::ContentsRect{0, 0, 102, 50}));
  EXPECT_EQ(recorder_.frames[0].first_pixel, 0xFF336699u);
  EXPECT_TRUE(view_.capturer_->calls.empty());

  // At three pixels off the frame is dropped, and the capturer is given the view's size again and
  // asked for a fresh frame.
  Feed(103, 50);
  EXPECT_EQ(recorder_.frames.size(), 1u);
  EXPECT_EQ(view_.capturer_->calls, (std::vector<std::string>{"constraints 100x50 100x50 fixed", "refresh"}));
  // Both frames are done: the delivered one once the recorder let its bitmap go.
  EXPECT_EQ(done_, 2);
}

TEST_F(FrameConsumerTest, TheUpdateRectIsTheDamageUnlessItIsEmpty) {
  consumer_.SetActive(true);
  Feed(100, 50, 0xFF000000u, 0, kCapturePixelFormat, engine::ContentsRect{5, 6, 7, 8});
  // A width of 0 makes the update rect empty even though its height is 8, so the damage falls back
  // to the whole 100x50 frame.
  Feed(100, 50, 0xFF000000u, 0, kCapturePixelFormat, engine::ContentsRect{5, 6, 0, 8});
  ASSERT_EQ(recorder_.frames.size(), 2u);
  EXPECT_EQ(recorder_.frames[0].damage, (engine::ContentsRect{5, 6, 7, 8}));
  EXPECT_EQ(recorder_.frames[1].damage, (engine::ContentsRect{0, 0, 100, 50}));
}

// Here the delivered bitmap reads the captured memory itself, so the frame may be released only
// when the last bitmap over it is gone. An earlier release would let the capturer go on while the
// pixels are still in use.
TEST_F(FrameConsumerTest, AFrameStaysMappedUntilTheLastBitmapGoes) {
  consumer_.SetActive(true);
  recorder_.keep = true;
  Feed(100, 50);
  ASSERT_EQ(recorder_.kept.size(), 1u);
  EXPECT_EQ(done_, 0);
  EXPECT_TRUE(graphics::IsBitmapImmutable(recorder_.kept[0]));
  EXPECT_EQ(*static_cast<uint32_t*>(recorder_.kept[0].pixels()), 0xFF336699u);
  recorder_.kept.clear();
  EXPECT_EQ(done_, 1);
}

// Each case spoils one property of an otherwise good 100x50 frame, which needs 100 * 50 * 4 =
// 20000 bytes. The content cases keep the view's size, so they are refused for where they lie: 2 +
// 100 passes the width of 100, and 1 + 50 the height of 50.
TEST_F(FrameConsumerTest, FramesThatCannotBeReadSafelyAreRefusedAndDone) {
  consumer_.SetActive(true);
  struct Case {
    const char* name;
    uint64_t short_by;
    int32_t format;
    engine::ContentsRect content;
  };
  for (const Case& c : {Case{"one byte short", 1, kCapturePixelFormat, {0, 0, 100, 50}},
                        Case{"another pixel format", 0, 6, {0, 0, 100, 50}},
                        Case{"content past the coded width", 0, kCapturePixelFormat, {2, 0, 100, 50}},
                        Case{"content past the coded height", 0, kCapturePixelFormat, {0, 1, 100, 50}},
                        Case{"negative origin", 0, kCapturePixelFormat, {-1, 0, 100, 50}}}) {
    const int before = done_;
    Feed(100, 50, 0xFF336699u, c.short_by, c.format, std::nullopt, c.content);
    EXPECT_TRUE(recorder_.frames.empty()) << c.name;
    // A refused frame must still be reported done: a capturer that waits for the consumer, as
    // SurfaceFrameCapturer does, would otherwise send no more.
    EXPECT_EQ(done_, before + 1) << c.name;
  }
}

// The consumer starts out inactive; a frame that comes in that state is released without being
// delivered.
TEST_F(FrameConsumerTest, AnInactiveConsumerDropsFrames) {
  Feed(100, 50);
  EXPECT_TRUE(recorder_.frames.empty());
  EXPECT_EQ(done_, 1);
}

TEST(PixelBufferUpdaterTest, BuffersThatDoNotHoldTheirPixelsGetNoCanvas) {
  FrameRecorder recorder;
  OffscreenSharedBufferUpdater updater(recorder.Callback());
  updater.SetActive(true);
  struct Case {
    const char* name;
    int32_t width, height;
    uint64_t region_size;
    bool canvas;
  };
  // 4x3 pixels of four bytes need 48 bytes, so 48 is enough and 47 is not. In the negative case a
  // signed product would be -48 and pass a check of the size alone. In the huge case the byte
  // count cut to 32 bits would be 4, which also seems to fit in 48.
  for (const Case& c : {Case{"fits", 4, 3, 48, true}, Case{"larger region", 4, 3, 4096, true},
                        Case{"width 0", 0, 3, 48, false}, Case{"height 0", 4, 0, 48, false},
                        Case{"smaller than rows x height", 4, 3, 47, false}, Case{"negative width", -4, 3, 48, false},
                        Case{"huge", std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 48,
                             false}}) {
    // A good buffer first, so that each case shows the previous canvas goes.
    updater.SetPixelBuffer(2, 2, ipc::core::SharedMemoryRegion::Create(16));
    ASSERT_TRUE(updater.has_canvas());
    updater.SetPixelBuffer(c.width, c.height, ipc::core::SharedMemoryRegion::Create(c.region_size));
    EXPECT_EQ(updater.has_canvas(), c.canvas) << c.name;
  }
  // An invalid region also removes the canvas that was there before.
  updater.SetPixelBuffer(4, 3, ipc::core::SharedMemoryRegion());
  EXPECT_FALSE(updater.has_canvas());
}

// The reply is owed for each draw, since PixelBufferUpdaterStub answers the compositor only when
// this callback runs. The three draws have no buffer, then a buffer while active, then a buffer
// while inactive, and only the second yields a frame.
TEST(PixelBufferUpdaterTest, DrawDamageRepliesAlwaysAndDeliversOnlyWhenActiveWithABuffer) {
  FrameRecorder recorder;
  OffscreenSharedBufferUpdater updater(recorder.Callback());
  int replies = 0;
  // A once-callback is used up by its run, so each draw gets a new one over the same counter.
  auto reply = [&] { return base::BindOnce([](int* count) { ++*count; }, &replies); };
  updater.SetActive(true);
  updater.DrawDamage({0, 0, 1, 1}, reply());
  EXPECT_EQ(replies, 1);
  EXPECT_TRUE(recorder.frames.empty());

  ipc::core::SharedMemoryRegion region = ipc::core::SharedMemoryRegion::Create(4 * 3 * 4);
  // The test's own view of the buffer, playing the drawing side.
  ipc::core::Ref<ipc::core::SharedBufferMapping> drawn = ipc::core::SharedBufferMapping::Map(region, 0, region.size);
  updater.SetPixelBuffer(4, 3, region.Duplicate());
  // Written after SetPixelBuffer, so the frame shows this colour only if the updater reads the
  // shared memory at draw time and took no copy earlier.
  std::fill_n(reinterpret_cast<uint32_t*>(drawn->address()), 12, 0xFF102030u);
  updater.DrawDamage({1, 1, 2, 1}, reply());
  ASSERT_EQ(recorder.frames.size(), 1u);
  EXPECT_EQ(recorder.frames[0].damage, (engine::ContentsRect{1, 1, 2, 1}));
  // The frame is the full surface width of 4, not the damage's 2; the damage only tells which part
  // changed.
  EXPECT_EQ(recorder.frames[0].width, 4);
  EXPECT_EQ(recorder.frames[0].first_pixel, 0xFF102030u);

  updater.SetActive(false);
  updater.DrawDamage({0, 0, 4, 3}, reply());
  EXPECT_EQ(recorder.frames.size(), 1u);
  EXPECT_EQ(replies, 3);
}

// Clipping keeps the overlap with the 4x3 surface. {-5, -1, 7, 3} ends at x -5 + 7 = 2 and y -1 +
// 3 = 2, which leaves {0, 0, 2, 2}. {2, 1, 100, 100} keeps the 4 - 2 columns and 3 - 1 rows that
// remain.
TEST(PixelBufferUpdaterTest, DamageIsClippedToTheSurfaceAndNothingOutsideIsDelivered) {
  FrameRecorder recorder;
  OffscreenSharedBufferUpdater updater(recorder.Callback());
  updater.SetActive(true);
  updater.SetPixelBuffer(4, 3, ipc::core::SharedMemoryRegion::Create(4 * 3 * 4));
  ASSERT_TRUE(updater.has_canvas());
  struct Case {
    const char* name;
    engine::ContentsRect damage;
    std::optional<engine::ContentsRect> delivered;
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // 0x7fffff00 + 0xff is exactly 0x7fffffff, the furthest edge SaturatedDamageRect lets through.
  // The huge rectangle ends at -kMax + kMax = 0, so it touches the surface's corner without
  // covering a pixel, and x 4 is the first column outside.
  for (const Case& c : {
           Case{"inside", {1, 1, 2, 1}, engine::ContentsRect{1, 1, 2, 1}},
           Case{"whole surface", {0, 0, 4, 3}, engine::ContentsRect{0, 0, 4, 3}},
           Case{"past the right and bottom", {2, 1, 100, 100}, engine::ContentsRect{2, 1, 2, 2}},
           Case{"from negative origins", {-5, -1, 7, 3}, engine::ContentsRect{0, 0, 2, 2}},
           Case{"far edge at the 32-bit limit", {0x7fffff00, 0, 0xff, 3}, std::nullopt},
           Case{"huge", {-kMax, -kMax, kMax, kMax}, std::nullopt},
           Case{"right of the surface", {4, 0, 1, 1}, std::nullopt},
           Case{"empty", {1, 1, 0, 2}, std::nullopt},
       }) {
    recorder.frames.clear();
    int replies = 0;
    updater.DrawDamage(c.damage, base::BindOnce([](int* count) { ++*count; }, &replies));
    // Damage that clips to nothing is still answered, exactly once.
    EXPECT_EQ(replies, 1) << c.name;
    if (!c.delivered) {
      EXPECT_TRUE(recorder.frames.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(recorder.frames.size(), 1u) << c.name;
    EXPECT_EQ(recorder.frames[0].damage, *c.delivered) << c.name;
  }
}

TEST(DisplayClientTest, TheActiveFlagReachesTheCurrentAndTheNextUpdater) {
  FrameRecorder recorder;
  OffscreenDisplayClient client(recorder.Callback());
  // Set before there is an updater: the client has to remember the flag and give it to the one it
  // creates next.
  client.SetActive(true);
  OffscreenSharedBufferUpdater* updater = client.CreateUpdater();
  EXPECT_TRUE(updater->active());
  updater->SetPixelBuffer(2, 2, ipc::core::SharedMemoryRegion::Create(16));
  // An empty reply callback is passed here; the frame is expected all the same.
  updater->DrawDamage({0, 0, 2, 2}, {});
  client.SetActive(false);
  // Dropped, because the client passed the flag on to the updater it had already made; the count
  // stays at 1.
  updater->DrawDamage({0, 0, 2, 2}, {});
  EXPECT_EQ(recorder.frames.size(), 1u);
  client.SetActive(true);
  // Delivered without another SetPixelBuffer, so the buffer outlasts the inactive spell.
  updater->DrawDamage({0, 0, 2, 2}, {});
  EXPECT_EQ(recorder.frames.size(), 2u);
  client.SetActive(false);
  EXPECT_FALSE(client.CreateUpdater()->active());
}

}  // namespace
}  // namespace runtime
