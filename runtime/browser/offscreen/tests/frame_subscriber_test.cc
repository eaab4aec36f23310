// Frame subscriptions fed captured frames by hand: the capturer's set-up, frames of a size the view
// no longer has, the content-rect subset, empty frames and a change of view.
#include "runtime/browser/offscreen/frame_subscriber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/browser/offscreen/tests/offscreen_test_support.h"

namespace runtime {
namespace {

using testing::MakeFrameRegion;
using testing::RecordingCapturer;

// A view whose bounds and scale a test can change between frames. The default 50x25 at scale 2 is
// 100x50 pixels, the size the capturer is expected to be asked for.
class FakeViewHost : public engine::PageViewHost {
 public:
  engine::ContentsRect GetViewBounds() const override { return bounds; }
  float GetDeviceScaleFactor() const override { return scale; }
  bool IsSurfaceAvailableForCopy() const override { return true; }
  // Its own address, so two fakes have different native views, neither of them null.
  void* GetNativeView() const override { return const_cast<FakeViewHost*>(this); }

  engine::ContentsRect bounds{0, 0, 50, 25};
  float scale = 2.0f;
};

// What the frame callback saw, copied out during the call so that no bitmap has to be kept.
struct Delivered {
  int32_t width, height;
  engine::ContentsRect rect;
  uint32_t first_pixel;
};

class FrameSubscriberTest : public ::testing::Test {
 protected:
  // The first callback reads current_ on each call, so a test changes the view by assigning it.
  // The subscription owns the capturers; capturers_ holds plain pointers, good only while the
  // subscription keeps that capturer.
  std::unique_ptr<PageFrameSubscription> Subscribe(bool only_dirty) {
    return std::make_unique<PageFrameSubscription>(
        [this]() -> engine::PageViewHost* { return current_; },
        [this](engine::PageViewHost*) -> std::unique_ptr<FrameCapturer> {
          auto capturer = std::make_unique<RecordingCapturer>();
          capturers_.push_back(capturer.get());
          return capturer;
        },
        base::BindRepeating(
            [](std::vector<Delivered>* out, const graphics::Bitmap& frame, const engine::ContentsRect& rect) {
              out->push_back({frame.width(), frame.height(), rect, *static_cast<const uint32_t*>(frame.pixels())});
            },
            &delivered_),
        only_dirty);
  }
  // Plays the capturer's part: the region is sized by `coded`, while `content` is passed
  // separately and may be smaller. done_ goes up when the subscription lets the frame go,
  // delivered or not.
  void Feed(PageFrameSubscription* subscriber, media::MediaSize coded, engine::ContentsRect content, uint32_t word) {
    CapturedFrameData data;
    data.region = MakeFrameRegion(coded.width, coded.height, word);
    CapturedFrameInfo info;
    info.coded_size = coded;
    subscriber->OnFrameCaptured(std::move(data), info, content,
                                std::make_unique<FrameDoneCallbacks>(base::BindOnce([](int* n) { ++*n; }, &done_)));
  }

  FakeViewHost view_;
  engine::PageViewHost* current_ = &view_;
  std::vector<RecordingCapturer*> capturers_;
  std::vector<Delivered> delivered_;
  int done_ = 0;
};

// The period is 1000000 / 30 microseconds, rounded down to 33333. The order of the calls is
// checked too, with start last.
TEST_F(FrameSubscriberTest, TheCapturerAsksForTheViewsPixelsAtThirtyFramesASecond) {
  std::unique_ptr<PageFrameSubscription> subscriber = Subscribe(false);
  ASSERT_EQ(capturers_.size(), 1u);
  EXPECT_EQ(capturers_[0]->calls,
            (std::vector<std::string>{"constraints 100x50 100x50 fixed", "throttling 0", "size-change-period 0",
                                      "format 10", "period 33333", "start 0"}));
  EXPECT_EQ(capturers_[0]->consumer, subscriber.get());
}

TEST_F(FrameSubscriberTest, AfterAResizeNoFrameOfTheOldSizeIsDelivered) {
  std::unique_ptr<PageFrameSubscription> subscriber = Subscribe(false);
  Feed(subscriber.get(), {100, 50}, {0, 0, 100, 50}, 0xFF112233u);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].width, 100);
  EXPECT_EQ(delivered_[0].first_pixel, 0xFF112233u);
  // The delivered bitmap is a copy: the captured frame is done already.
  EXPECT_EQ(done_, 1);

  // 60 wide at scale 2 is 120 pixels, so the next 100-pixel frame is stale. Nobody tells the
  // subscription of the resize; it finds out when that frame arrives.
  view_.bounds = {0, 0, 60, 25};
  capturers_[0]->calls.clear();
  Feed(subscriber.get(), {100, 50}, {0, 0, 100, 50}, 0xFF112233u);
  EXPECT_EQ(delivered_.size(), 1u);
  // The dropped frame leads to new constraints and a refresh, so that a frame of the new size
  // follows.
  EXPECT_EQ(capturers_[0]->calls, (std::vector<std::string>{"constraints 120x50 120x50 fixed", "refresh"}));
  Feed(subscriber.get(), {120, 50}, {0, 0, 120, 50}, 0xFF445566u);
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[1].width, 120);
  // Three frames were fed and two delivered: the dropped one has to be released as well.
  EXPECT_EQ(done_, 3);
}

// The delivered bitmap has the content rect's size, not the coded size, with either value of
// only_dirty: a 96x48 frame with 80x40 of content arrives as 80x40.
TEST_F(FrameSubscriberTest, OnlyDirtyDeliversTheContentRectsPartAndEmptyFramesNothing) {
  struct Case {
    bool only_dirty;
    media::MediaSize coded;
    engine::ContentsRect content;
    int32_t width, height;
  };
  // 40x20 at scale 2 matches the 80x40 content of each case, so no frame is dropped as stale.
  view_.bounds = {0, 0, 40, 20};
  for (const Case& c : {Case{true, {80, 40}, {0, 0, 80, 40}, 80, 40}, Case{false, {96, 48}, {0, 0, 80, 40}, 80, 40},
                        Case{true, {96, 48}, {0, 0, 80, 40}, 80, 40}}) {
    delivered_.clear();
    std::unique_ptr<PageFrameSubscription> subscriber = Subscribe(c.only_dirty);
    Feed(subscriber.get(), c.coded, c.content, 0xFF010203u);
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].width, c.width);
    EXPECT_EQ(delivered_[0].height, c.height);
    EXPECT_EQ(delivered_[0].rect, c.content);
  }
  // A view of no size has frames of no size: none is delivered.
  delivered_.clear();
  // The content matches the view's 0x0 size, so the frame is held back for being empty and not for
  // being stale.
  view_.bounds = {0, 0, 0, 0};
  std::unique_ptr<PageFrameSubscription> subscriber = Subscribe(true);
  Feed(subscriber.get(), {0, 0}, {0, 0, 0, 0}, 0);
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(FrameSubscriberTest, ANewViewGetsANewCapturerAndNoViewNone) {
  std::unique_ptr<PageFrameSubscription> subscriber = Subscribe(false);
  FakeViewHost other;
  other.bounds = {0, 0, 10, 10};
  current_ = &other;
  // The arriving frame is what makes the subscription notice the new view. It belongs to the old
  // one and is not delivered.
  Feed(subscriber.get(), {100, 50}, {0, 0, 100, 50}, 0xFF112233u);
  EXPECT_TRUE(delivered_.empty());
  ASSERT_EQ(capturers_.size(), 2u);
  EXPECT_EQ(subscriber->view(), &other);
  // 10x10 at scale 2 gives 20x20.
  EXPECT_EQ(capturers_[1]->calls.front(), "constraints 20x20 20x20 fixed");
  current_ = nullptr;
  // With no current view the subscription gives up its capturer and makes no other.
  subscriber->AttachToCurrentView();
  EXPECT_EQ(subscriber->capturer(), nullptr);
}

}  // namespace
}  // namespace runtime
