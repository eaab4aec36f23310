/*
 * Checks how the wrapper moves from a main encoder to a fallback when a frame fails, and what
 * becomes of the calls made around that switch. Scripted encoders write each call they receive
 * into one shared log, so a test can compare the exact order across both. Completions collect in a
 * separate status list, which shows whether each caller was answered, and how often. Tests that
 * need an unfinished step hold its callback and run it later by hand. The last test puts a real
 * VP8 encoder in the fallback's place.
 */
#include "media/encoding/fallback_video_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media/encoding/vpx_encoder.h"
#include "media/tests/encoder_test_util.h"

namespace media {
namespace {

using testing::EncoderHarness;

constexpr MediaSize kSize{64, 48};
constexpr int kVp8 = static_cast<int>(VideoCodecProfile::kVp8Any);

VideoFrameRef Frame(int64_t timestamp) {
  return CreateVideoFrame(kPixelFormatI420, kSize, {0, 0, kSize.width, kSize.height}, kSize, timestamp);
}

// An encoder whose answers the test scripts: frames whose timestamps are listed fail, and
// initialisation may be held until the test answers it.
struct ScriptLog {
  std::vector<std::string> calls;
};

// A call is logged before it is answered, so the log also shows calls that fail or stay held.
// Unless a hold flag is set, the done callback runs inside the call itself, which lets the tests
// check results without a message loop.
class ScriptedEncoder final : public VideoEncoder {
 public:
  ScriptedEncoder(std::string name, std::shared_ptr<ScriptLog> log) : name_(std::move(name)), log_(std::move(log)) {}

  // Timestamps whose Encode fails. It can be changed after construction, through the raw pointers
  // the tests keep.
  std::set<int64_t> failing;
  bool hold_initialize = false;
  // Holds only the completion: the output is still delivered during Encode.
  bool hold_encodes = false;
  // Default-constructed, this is success; it is used only when initialisation is not held.
  MediaStatus init_status;
  DoneCallback held_init;
  std::vector<DoneCallback> held_encodes;

  void Initialize(int32_t, const VideoEncoderOptions&, InfoCallback, OutputCallback output,
                  DoneCallback done) override {
    log_->calls.push_back(name_ + " init");
    output_ = std::move(output);
    if (hold_initialize) {
      held_init = std::move(done);
      return;
    }
    std::move(done).Run(init_status);
  }
  void Encode(VideoFrameRef frame, const VideoEncodeOptions&, DoneCallback done) override {
    // A null frame is logged as -1.
    const int64_t ts = frame ? frame->timestamp_us() : -1;
    log_->calls.push_back(name_ + " encode " + std::to_string(ts));
    // Returns before the output callback, so a failed frame leaves no output behind and a retry
    // elsewhere gives exactly one.
    if (failing.count(ts)) return std::move(done).Run(MakeEncoderStatus(kEncoderFailedEncode, name_));
    VideoEncoderOutput output;
    output.timestamp_us = ts;
    // The payload is the encoder's name, which lets a test tell from an output which encoder made
    // it.
    output.data.assign(name_.begin(), name_.end());
    if (output_) output_.Run(std::move(output));
    if (hold_encodes) {
      held_encodes.push_back(std::move(done));
      return;
    }
    std::move(done).Run(MediaStatus());
  }
  void ChangeOptions(const VideoEncoderOptions&, OutputCallback, DoneCallback done) override {
    log_->calls.push_back(name_ + " change");
    std::move(done).Run(MediaStatus());
  }
  void Flush(DoneCallback done) override {
    log_->calls.push_back(name_ + " flush");
    std::move(done).Run(MediaStatus());
  }

 private:
  std::string name_;
  std::shared_ptr<ScriptLog> log_;
  OutputCallback output_;
};

// A wrapper around two scripted encoders, already initialised on the main one. The raw pointers
// let a test script the encoders after their ownership has moved away.
struct Fixture {
  std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>();
  ScriptedEncoder* main = nullptr;
  ScriptedEncoder* fallback = nullptr;
  std::unique_ptr<FallbackVideoEncoder> wrapper;
  EncoderHarness harness;
  std::shared_ptr<std::vector<MediaStatus>> statuses = std::make_shared<std::vector<MediaStatus>>();

  // `make_fallback` false: the factory returns nothing.
  explicit Fixture(bool make_fallback = true, bool hold_fallback_init = false,
                   MediaStatus fallback_init_status = MediaStatus()) {
    auto owned_main = std::make_unique<ScriptedEncoder>("main", log);
    // Read before the move below, which leaves owned_main null.
    main = owned_main.get();
    std::unique_ptr<ScriptedEncoder> owned_fallback;
    if (make_fallback) {
      owned_fallback = std::make_unique<ScriptedEncoder>("fallback", log);
      owned_fallback->hold_initialize = hold_fallback_init;
      owned_fallback->init_status = std::move(fallback_init_status);
      fallback = owned_fallback.get();
    }
    // The bound callback owns the fallback until the wrapper runs it, so "fallback init" appears
    // in the log only once the switch happens. With make_fallback false the bound pointer is null,
    // and the factory returns null.
    wrapper = std::make_unique<FallbackVideoEncoder>(
        std::move(owned_main),
        base::BindOnce([](std::unique_ptr<ScriptedEncoder> made) -> std::unique_ptr<VideoEncoder> {
          return made;
        }, std::move(owned_fallback)));
    VideoEncoderOptions options;
    options.frame_size = kSize;
    EXPECT_TRUE(harness.Initialize(*wrapper, kVp8, options).is_ok());
  }
  void Encode(int64_t ts) { wrapper->Encode(Frame(ts), {}, EncoderHarness::Store(statuses)); }
};

TEST(FallbackVideoEncoderTest, FailedFrameIsEncodedAgainOnTheFallback) {
  Fixture f;
  f.main->failing = {2};
  for (int64_t ts = 0; ts < 5; ++ts) f.Encode(ts);
  // Frame 2 appears twice: it fails on main, the fallback is initialised, and the same frame is
  // encoded there. Frames 3 and 4 no longer touch main.
  EXPECT_EQ(f.log->calls, (std::vector<std::string>{"main init", "main encode 0", "main encode 1", "main encode 2",
                                                    "fallback init", "fallback encode 2", "fallback encode 3",
                                                    "fallback encode 4"}));
  ASSERT_EQ(f.statuses->size(), 5u);
  // The failure on main isn't reported to the caller; frame 2 gets only the fallback's success.
  for (const MediaStatus& status : *f.statuses) EXPECT_TRUE(status.is_ok()) << status;
  ASSERT_EQ(f.harness.outputs.size(), 5u);
  EXPECT_EQ(std::string(f.harness.outputs[2].data.begin(), f.harness.outputs[2].data.end()), "fallback");
  EXPECT_TRUE(f.wrapper->using_fallback());
}

TEST(FallbackVideoEncoderTest, CallsDuringFallbackInitialisationAreHeldInOrder) {
  Fixture f(true, /*hold_fallback_init=*/true);
  f.main->failing = {0};
  f.Encode(0);
  f.Encode(1);
  auto flushed = std::make_shared<std::vector<MediaStatus>>();
  f.wrapper->Flush(EncoderHarness::Store(flushed));
  f.Encode(2);
  // Frame 0 has failed on main and waits with the later calls; neither main nor the fallback sees
  // them yet.
  EXPECT_EQ(f.log->calls, (std::vector<std::string>{"main init", "main encode 0", "fallback init"}));
  EXPECT_TRUE(f.statuses->empty());
  // Releases the queue: the failed frame goes first, then the held calls, with the flush still
  // between frames 1 and 2.
  std::move(f.fallback->held_init).Run(MediaStatus());
  EXPECT_EQ(f.log->calls, (std::vector<std::string>{"main init", "main encode 0", "fallback init",
                                                    "fallback encode 0", "fallback encode 1", "fallback flush",
                                                    "fallback encode 2"}));
  EXPECT_EQ(f.statuses->size(), 3u);
  EXPECT_EQ(flushed->size(), 1u);
}

TEST(FallbackVideoEncoderTest, FactoryReturningNothingFailsWithSeven) {
  Fixture f(/*make_fallback=*/false);
  f.main->failing = {0};
  f.Encode(0);
  f.Encode(1);
  ASSERT_EQ(f.statuses->size(), 2u);
  // Both the frame that set off the switch and the next one get the error, and the log below shows
  // that frame 1 isn't tried on main.
  EXPECT_EQ((*f.statuses)[0].code(), kEncoderInitializationError);
  EXPECT_EQ((*f.statuses)[1].code(), kEncoderInitializationError);
  EXPECT_EQ(f.log->calls, (std::vector<std::string>{"main init", "main encode 0"}));
}

TEST(FallbackVideoEncoderTest, FailedFallbackInitialisationAnswersEachHeldCallOnce) {
  Fixture f(true, /*hold_fallback_init=*/true);
  f.main->failing = {0};
  f.Encode(0);
  f.Encode(1);
  f.Encode(2);
  EXPECT_TRUE(f.statuses->empty());
  std::move(f.fallback->held_init).Run(MakeEncoderStatus(kEncoderInitializationError, "refused"));
  ASSERT_EQ(f.statuses->size(), 3u);
  // The fallback's own status reaches each caller, message included.
  for (const MediaStatus& status : *f.statuses) EXPECT_EQ(status.message(), "refused");
  // Later calls fail at once; none reaches the fallback.
  f.Encode(3);
  auto flushed = std::make_shared<std::vector<MediaStatus>>();
  f.wrapper->Flush(EncoderHarness::Store(flushed));
  EXPECT_EQ(f.statuses->size(), 4u);
  ASSERT_EQ(flushed->size(), 1u);
  EXPECT_EQ(flushed->front().message(), "refused");
  // Initialisation is still the last entry, so no held or later call was passed on.
  EXPECT_EQ(f.log->calls.back(), "fallback init");
}

TEST(FallbackVideoEncoderTest, DestroyedWrapperMakesAnOutstandingCompletionANoOp) {
  auto log = std::make_shared<ScriptLog>();
  auto main = std::make_unique<ScriptedEncoder>("main", log);
  main->hold_encodes = true;
  ScriptedEncoder* main_ptr = main.get();
  bool factory_ran = false;
  auto wrapper = std::make_unique<FallbackVideoEncoder>(
      std::move(main), base::BindOnce([](bool* ran) -> std::unique_ptr<VideoEncoder> {
        *ran = true;
        return nullptr;
      }, &factory_ran));
  auto statuses = std::make_shared<std::vector<MediaStatus>>();
  // Initialize was not called here, so the main encoder's output_ is unset and its check skips the
  // output; only the completion is held.
  wrapper->Encode(Frame(0), {}, EncoderHarness::Store(statuses));
  ASSERT_EQ(main_ptr->held_encodes.size(), 1u);
  // The held completion outlives the wrapper (and the main encoder it owns).
  VideoEncoder::DoneCallback completion = std::move(main_ptr->held_encodes[0]);
  wrapper.reset();
  // With the wrapper alive, a failure like this would start the switch to the fallback. With it
  // gone, neither the caller's callback nor the factory runs.
  std::move(completion).Run(MakeEncoderStatus(kEncoderFailedEncode));
  EXPECT_TRUE(statuses->empty());
  EXPECT_FALSE(factory_ran);
}

// A real VP8 encoder takes over from a main encoder that fails the first frame.
TEST(FallbackVideoEncoderTest, RealFallbackEncoderTakesOver) {
  auto log = std::make_shared<ScriptLog>();
  auto main = std::make_unique<ScriptedEncoder>("main", log);
  main->failing = {0};
  FallbackVideoEncoder wrapper(std::move(main), base::BindOnce([]() -> std::unique_ptr<VideoEncoder> {
                                 return std::make_unique<VpxEncoder>();
                               }));
  EncoderHarness harness;
  VideoEncoderOptions options;
  options.frame_size = kSize;
  ASSERT_TRUE(harness.Initialize(wrapper, kVp8, options).is_ok());
  for (int64_t ts = 0; ts < 3; ++ts) ASSERT_TRUE(EncoderHarness::Encode(wrapper, Frame(ts * 33333)).is_ok());
  ASSERT_EQ(harness.outputs.size(), 3u);
  // The fallback starts its own stream, so its first frame can't refer to anything encoded before.
  EXPECT_TRUE(harness.outputs[0].key_frame);
  // The scripted encoder ignores its info callback, so the single entry has to come from the VP8
  // encoder.
  ASSERT_EQ(harness.infos.size(), 1u);
  EXPECT_EQ(harness.infos[0].implementation_name, "VpxEncoder");
}

}  // namespace
}  // namespace media
