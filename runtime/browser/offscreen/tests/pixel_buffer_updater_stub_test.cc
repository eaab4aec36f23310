// The pixel buffer updater's messages as the compositor's side writes them: a real shared buffer
// travels in the first, the drawn rectangle in the second; negative sizes are bad messages and far
// edges past the 32-bit range are cut. The fuzzer's corpus runs through the same stub.
#include "runtime/browser/offscreen/pixel_buffer_updater_stub.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "fuzz/corpus_files.h"
#include "fuzz/offscreen/pixel_buffer_updater_feed.h"
#include "runtime/browser/offscreen/tests/offscreen_test_support.h"

namespace runtime {
namespace {

using ipc::bindings::Message;

// Starts the IPC core with this process as broker. The static's initializer runs once, at the
// first call, so every fixture set-up and the corpus test can call this freely without a second
// start.
void EnsureIpcCore() {
  static const bool done = [] {
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    ipc::core::InitializeIpcCore(configuration);
    return true;
  }();
  (void)done;
}

class PixelBufferUpdaterStubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureIpcCore();
    // The observer captures the fixture, so TearDown has to unset it before the fixture is gone.
    ipc::bindings::SetBadMessageObserver([this](const ipc::bindings::BadMessageReport& report) {
      bad_.push_back(report.ordinal);
    });
    updater_.SetActive(true);
  }
  void TearDown() override { ipc::bindings::SetBadMessageObserver(nullptr); }

  // Sends a buffer through the stub as a serialized message and returns the stub's verdict.
  bool SendBuffer(int32_t width, int32_t height, uint32_t word) {
    // Absolute values give a negative size a real region, so the message can fail for its size and
    // not for lack of memory: -8x4 makes 8 * 4 * 4 + 4 = 132 bytes, filled below as 33 words. The
    // extra 4 bytes keep the region from being empty at 0x0.
    ipc::bindings::SharedRegion region = ipc::bindings::SharedRegion::Create(uint64_t(std::abs(width)) * std::abs(height) * 4 + 4);
    if (uint8_t* pixels = region.Map()) {
      std::fill_n(reinterpret_cast<uint32_t*>(pixels), region.size() / 4, word);
      ipc::bindings::SharedRegion::Unmap(pixels);
    }
    Message message(ipc::bindings::kPixelBufferUpdaterInterface_SetPixelBufferId, 0);
    ipc::bindings::Size size{width, height};
    ipc::bindings::SerializePixelBufferUpdaterInterface_SetPixelBuffer_Params(&message, size, region);
    return stub_.Accept(&message);
  }
  bool SendDamage(int32_t x, int32_t y, int32_t width, int32_t height) {
    Message message(ipc::bindings::kPixelBufferUpdaterInterface_DrawDamageId, ipc::bindings::kMessageExpectsResponse);
    ipc::bindings::Rect rect{x, y, width, height};
    ipc::bindings::SerializePixelBufferUpdaterInterface_DrawDamage_Params(&message, rect);
    // DrawDamage expects a response, hence this entry point. The responder is null because the
    // tests look only at the returned value and the recorded frames.
    return stub_.AcceptWithResponder(&message, nullptr);
  }

  // The declaration order matters: the updater takes the recorder's callback and the stub points
  // at the updater, so each is built after, and destroyed before, what it uses.
  testing::FrameRecorder recorder_;
  OffscreenSharedBufferUpdater updater_{recorder_.Callback()};
  PixelBufferUpdaterStub stub_{&updater_};
  std::vector<uint32_t> bad_;
};

TEST_F(PixelBufferUpdaterStubTest, ABufferSentInAMessageIsDrawnFrom) {
  ASSERT_TRUE(SendBuffer(8, 4, 0xFF204060u));
  EXPECT_TRUE(updater_.has_canvas());
  ASSERT_TRUE(SendDamage(1, 2, 3, 1));
  ASSERT_EQ(recorder_.frames.size(), 1u);
  // The rectangle lies inside the 8x4 buffer (1 + 3 <= 8, 2 + 1 <= 4), so it arrives uncut.
  EXPECT_EQ(recorder_.frames[0].damage, (engine::ContentsRect{1, 2, 3, 1}));
  EXPECT_EQ(recorder_.frames[0].width, 8);
  EXPECT_EQ(recorder_.frames[0].first_pixel, 0xFF204060u);
  EXPECT_TRUE(bad_.empty());
}

TEST_F(PixelBufferUpdaterStubTest, NegativeSizesAreBadMessages) {
  ASSERT_TRUE(SendBuffer(8, 4, 0));
  for (auto [width, height] : {std::pair{-8, 4}, std::pair{8, -4}}) {
    // Cleared for each size, so that exactly one report, of ordinal 0, is expected every time.
    bad_.clear();
    EXPECT_FALSE(SendBuffer(width, height, 0)) << width << "x" << height;
    EXPECT_EQ(bad_, std::vector<uint32_t>{0u});
  }
  // The earlier buffer stays: a bad message changes nothing.
  EXPECT_TRUE(updater_.has_canvas());
}

TEST_F(PixelBufferUpdaterStubTest, DamageRectanglesAreCutAtThe32BitRange) {
  struct Case {
    ipc::bindings::RectPayload wire;
    engine::ContentsRect rect;
  };
  // An origin stays as sent and only the size shrinks. From x = INT_MAX - 5 a width of 100 leaves
  // 5, and from y = INT_MAX no height is left. Negative sizes become 0. INT_MIN + INT_MAX is -1,
  // which fits, so the last case is unchanged.
  for (const Case& c : {Case{{1, 2, 3, 4}, {1, 2, 3, 4}}, Case{{INT_MAX - 5, 0, 100, 10}, {INT_MAX - 5, 0, 5, 10}},
                        Case{{0, INT_MAX, 1, INT_MAX}, {0, INT_MAX, 1, 0}}, Case{{5, 5, -3, -1}, {5, 5, 0, 0}},
                        Case{{INT_MIN, INT_MIN, INT_MAX, 1}, {INT_MIN, INT_MIN, INT_MAX, 1}}}) {
    EXPECT_EQ(SaturatedDamageRect(c.wire), c.rect) << c.wire.x << "," << c.wire.y;
  }
}

TEST(PixelBufferUpdaterCorpusTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_PIXEL_BUFFER_UPDATER_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_PIXEL_BUFFER_UPDATER_CORPUS is not set";
  EnsureIpcCore();
  // Above 0, so a directory that yields no input fails the test and does not pass with nothing
  // run.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedPixelBufferUpdater), 0u);
}

}  // namespace
}  // namespace runtime
