/*
 * Runs the VPX and AV1 software encoders through the common VideoEncoder interface and checks
 * streams, refusals and rate settings. Most tests loop over a table of codecs, make a fresh
 * encoder for each and let an EncoderHarness collect its infos and outputs. The frames come from
 * one pattern file written in SetUp, which also serves as the reference when the encoded stream is
 * decoded again. An encoder must be initialized, once only, before it encodes or flushes.
 */
#include "media/encoding/vpx_encoder.h"
#include "media/encoding/av1_encoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/files/file_util.h"
#include "media/base/media_trace.h"
#include "base/files/scoped_temp_dir.h"
#include "media/tests/encoder_test_util.h"

namespace media {
namespace {

using testing::EncoderHarness;

constexpr MediaSize kSize{640, 360};
constexpr int kVp8 = static_cast<int>(VideoCodecProfile::kVp8Any);
constexpr int kVp9 = static_cast<int>(VideoCodecProfile::kVp9Profile0);
constexpr int kVp9Profile2 = static_cast<int>(VideoCodecProfile::kVp9Profile2);
constexpr int kAv1 = static_cast<int>(VideoCodecProfile::kAv1Main);

// One row per codec and profile. The name is what the encoder must report as its implementation,
// and the fourcc goes into the IVF file so that the decoder can pick the codec.
struct Codec {
  const char* name;
  int profile;
  const char* fourcc;
  std::function<std::unique_ptr<VideoEncoder>()> make;
};

std::unique_ptr<VideoEncoder> MakeVpx() { return std::make_unique<VpxEncoder>(); }
std::unique_ptr<VideoEncoder> MakeAv1() { return std::make_unique<Av1VideoEncoder>(); }

const Codec kVp8Codec{"VpxEncoder", kVp8, "VP80", MakeVpx};
const Codec kVp9Codec{"VpxEncoder", kVp9, "VP90", MakeVpx};
// Shares its fourcc and encoder class with the other VP9 row; only the profile passed to
// Initialize differs.
const Codec kVp9Profile2Codec{"VpxEncoder", kVp9Profile2, "VP90", MakeVpx};
const Codec kAv1Codec{"Av1VideoEncoder", kAv1, "AV01", MakeAv1};

// The quantizer is read from the concrete classes, hence the casts. The -1 for another encoder
// equals none of the values the tests expect.
int LastQuantizer(VideoEncoder& encoder) {
  if (auto* vpx = dynamic_cast<VpxEncoder*>(&encoder)) return vpx->LastQuantizer();
  if (auto* av1 = dynamic_cast<Av1VideoEncoder*>(&encoder)) return av1->LastQuantizer();
  return -1;
}
unsigned MaxQuantizer(VideoEncoder& encoder) {
  if (auto* vpx = dynamic_cast<VpxEncoder*>(&encoder)) return vpx->config().rc_max_quantizer;
  if (auto* av1 = dynamic_cast<Av1VideoEncoder*>(&encoder)) return av1->config().rc_max_quantizer;
  return 0;
}

class SoftwareEncoderTest : public ::testing::Test {
 protected:
  // The pattern is written to disk for the decode check and read back into raw_ for cutting
  // frames, so both sides compare the same 30 pictures. A failed assertion here keeps the test
  // body from running.
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    source_ = Path("source.yuv");
    ASSERT_TRUE(testing::WritePattern(source_, kSize, 30));
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(source_), &raw_));
  }
  std::string Path(const std::string& name) const { return (dir_.GetPath() / name).value(); }
  VideoFrameRef Frame(int index) const { return testing::PatternFrame(raw_, kSize, index); }

  // Gives each test a fresh copy of the same base settings, variable bitrate of 1.5 Mbit/s at 30
  // frames per second, so a test can change one field without touching the others.
  static VideoEncoderOptions Options(std::optional<int32_t> scalability = std::nullopt) {
    VideoEncoderOptions options;
    options.frame_size = kSize;
    options.framerate = 30;
    options.bitrate = EncoderBitrate{EncoderBitrateMode::kVariable, 1500000, 0};
    options.scalability_mode = scalability;
    return options;
  }

  // Deletes the directory and the files in it when the fixture is destroyed.
  base::ScopedTempDir dir_;
  std::string source_;
  std::string raw_;
};

TEST_F(SoftwareEncoderTest, EncodesThirtyFramesFfmpegDecodes) {
  for (const Codec& codec : {kVp8Codec, kVp9Codec, kVp9Profile2Codec, kAv1Codec}) {
    SCOPED_TRACE(codec.profile);
    std::unique_ptr<VideoEncoder> owned = codec.make();
    VideoEncoder& encoder = *owned;
    EncoderHarness harness;
    ASSERT_TRUE(harness.Initialize(encoder, codec.profile, Options()).is_ok());
    // The info is reported during Initialize, before the first frame, and only once.
    ASSERT_EQ(harness.infos.size(), 1u);
    EXPECT_EQ(harness.infos[0].implementation_name, codec.name);
    EXPECT_FALSE(harness.infos[0].is_hardware_accelerated);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(EncoderHarness::Encode(encoder, Frame(i)).is_ok()) << i;
    // After the flush, each of the 30 frames must have produced its output; a frame still held
    // back by the codec would make the count fall short.
    ASSERT_TRUE(EncoderHarness::Flush(encoder).is_ok());
    ASSERT_EQ(harness.outputs.size(), 30u);
    EXPECT_TRUE(harness.outputs[0].key_frame);
    // Integer division gives 966666 microseconds for the last frame, so timestamps are rounded
    // down.
    EXPECT_EQ(harness.outputs[29].timestamp_us, 29 * 1000000 / 30);
    const std::string ivf = Path("out.ivf");
    testing::WriteIvf(ivf, codec.fourcc, kSize, harness.outputs);
    // Decodes the stream and compares it with the source pictures. The count catches dropped
    // frames, and the PSNR floor of 30 dB catches streams that decode but show the wrong picture,
    // such as swapped planes.
    const testing::DecodeCheck check = testing::CheckDecode(ivf, source_, kSize);
    EXPECT_EQ(check.frames, 30);
    EXPECT_GT(check.psnr, 30.0);
  }
}

TEST_F(SoftwareEncoderTest, ScalesAndConvertsFramesOfOtherSizesAndFormats) {
  for (const Codec& codec : {kVp9Codec, kAv1Codec}) {
  std::unique_ptr<VideoEncoder> owned = codec.make();
  VideoEncoder& encoder = *owned;
  EncoderHarness harness;
  ASSERT_TRUE(harness.Initialize(encoder, codec.profile, Options()).is_ok());
  // A quarter-size frame is scaled up to the configured size.
  VideoFrameRef small = CreateVideoFrame(kPixelFormatI420, {320, 180}, {0, 0, 320, 180}, {320, 180}, 0);
  ASSERT_TRUE(EncoderHarness::Encode(encoder, small).is_ok());
  // An RGB frame of the configured size needs conversion but no scaling, the reverse of the frame
  // before it. Its time of 33333 microseconds is one frame later at 30 frames per second.
  VideoFrameRef rgb = CreateVideoFrame(kPixelFormatXRGB, kSize, {0, 0, 640, 360}, kSize, 33333);
  ASSERT_TRUE(EncoderHarness::Encode(encoder, rgb).is_ok());
  ASSERT_EQ(harness.outputs.size(), 2u);
  }
}

TEST_F(SoftwareEncoderTest, InitializationRefusals) {
  // An empty mode keeps the variable bitrate from Options, and code 0 means that Initialize must
  // succeed. External rate control is refused for VP8 but accepted for VP9 and AV1.
  struct Case {
    int profile;
    std::optional<EncoderBitrateMode> mode;
    uint16_t code;
  } cases[] = {
      {13, std::nullopt, kEncoderUnsupportedProfile},
      {15, std::nullopt, kEncoderUnsupportedProfile},
      {kVp8, EncoderBitrateMode::kExternal, kEncoderUnsupportedConfig},
      {kVp9, EncoderBitrateMode::kExternal, 0},
      {kVp9Profile2, EncoderBitrateMode::kConstant, 0},
      {kAv1 + 1, std::nullopt, kEncoderUnsupportedProfile},
      {kAv1, EncoderBitrateMode::kExternal, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    // Profiles from kAv1 upwards go to the AV1 encoder, so kAv1 + 1 tests that encoder's own
    // refusal and not the VPX one's.
    std::unique_ptr<VideoEncoder> owned = c.profile >= kAv1 ? MakeAv1() : MakeVpx();
    VideoEncoder& encoder = *owned;
    EncoderHarness harness;
    VideoEncoderOptions options = Options();
    if (c.mode) options.bitrate->mode = *c.mode;
    MediaStatus status = harness.Initialize(encoder, c.profile, options);
    EXPECT_EQ(status.code(), c.code) << status;
    if (c.code == kEncoderUnsupportedProfile) {
      // The refusal carries the rejected profile as data, so a caller can report it without
      // parsing the message. No info is sent for an encoder that did not start.
      EXPECT_EQ(status.data()->data.at(kEncoderProfileKey).GetInt(), c.profile);
      EXPECT_TRUE(harness.infos.empty());
    }
  }
  VpxEncoder encoder;
  EncoderHarness harness;
  ASSERT_TRUE(harness.Initialize(encoder, kVp8, Options()).is_ok());
  // The second call uses the same settings as the first, so it is refused for being the second and
  // not for what it asks.
  EXPECT_EQ(harness.Initialize(encoder, kVp8, Options()).code(), kEncoderInitializedTwice);
}

TEST_F(SoftwareEncoderTest, EncodeAndFlushRefusals) {
  for (const Codec& codec : {kVp9Codec, kAv1Codec}) {
  SCOPED_TRACE(codec.profile);
  std::unique_ptr<VideoEncoder> owned = codec.make();
  VideoEncoder& encoder = *owned;
  EncoderHarness harness;
  // Both calls come before Initialize. They must report the missing initialization, and the
  // encoder must still be able to start normally afterwards.
  EXPECT_EQ(EncoderHarness::Flush(encoder).code(), kEncoderNotInitialized);
  EXPECT_EQ(EncoderHarness::Encode(encoder, Frame(0)).code(), kEncoderNotInitialized);
  ASSERT_TRUE(harness.Initialize(encoder, codec.profile, Options()).is_ok());
  EXPECT_EQ(EncoderHarness::Encode(encoder, nullptr).code(), kEncoderFailedEncode);

  // YV12 has the size and the kind of memory the encoder accepts, so the format alone causes the
  // refusal. The status data describes the frame: its pixel format, that it can be mapped and that
  // it has no GPU buffer.
  VideoFrameRef yv12 = CreateVideoFrame(kPixelFormatYV12, kSize, {0, 0, 640, 360}, kSize, 0);
  MediaStatus status = EncoderHarness::Encode(encoder, yv12);
  ASSERT_EQ(status.code(), kEncoderFailedEncode);
  EXPECT_EQ(status.data()->data.at(kEncoderPixelFormatKey).GetInt(), kPixelFormatYV12);
  EXPECT_TRUE(status.data()->data.at(kEncoderFrameMappableKey).GetBool());
  EXPECT_FALSE(status.data()->data.at(kEncoderFrameHasGpuBufferKey).GetBool());
  // The refused frame never reached the codec: nothing came out, and the next frame is the
  // stream's first, a key frame.
  EXPECT_TRUE(harness.outputs.empty());
  ASSERT_TRUE(EncoderHarness::Encode(encoder, Frame(0)).is_ok());
  ASSERT_EQ(harness.outputs.size(), 1u);
  EXPECT_TRUE(harness.outputs[0].key_frame);
  }
}

TEST_F(SoftwareEncoderTest, ColorSpaceChangeForcesKeyFrameAndRestartsTemporalPattern) {
  for (const Codec& codec : {kVp8Codec, kVp9Codec, kAv1Codec}) {
    SCOPED_TRACE(codec.profile);
    std::unique_ptr<VideoEncoder> owned = codec.make();
    VideoEncoder& encoder = *owned;
    EncoderHarness harness;
    // Three temporal layers are needed to see the restart: with a single layer, each frame would
    // have temporal id 0.
    ASSERT_TRUE(harness.Initialize(encoder, codec.profile, Options(kScalabilityL1T3)).is_ok());
    VideoColorSpace bt709{ColorPrimaryId::kBt709, ColorTransferId::kBt709, ColorMatrixId::kBt709,
                          ColorRangeId::kLimited};
    VideoColorSpace bt2020{ColorPrimaryId::kBt2020, ColorTransferId::kBt2020_10,
                           ColorMatrixId::kBt2020Ncl, ColorRangeId::kLimited};
    for (int i = 0; i < 9; ++i) {
      VideoFrameRef frame = Frame(i);
      // The first six frames are BT.709 and the last three BT.2020, so the change arrives in the
      // middle of a four-frame pattern.
      frame->set_color_space(i < 6 ? bt709 : bt2020);
      ASSERT_TRUE(EncoderHarness::Encode(encoder, frame).is_ok());
    }
    ASSERT_EQ(harness.outputs.size(), 9u);
    // The layer pattern is 0, 2, 1, 2. Frames 4 and 5 begin a second round, and the key frame at 6
    // starts over with 0, 2, 1. Without the restart, frames 6 to 8 would be 1, 2, 0.
    const int expected_layers[9] = {0, 2, 1, 2, 0, 2, 0, 2, 1};
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(harness.outputs[i].temporal_id, expected_layers[i]) << i;
      EXPECT_EQ(harness.outputs[i].key_frame, i == 0 || i == 6) << i;
      EXPECT_EQ(harness.outputs[i].color_space, i < 6 ? bt709 : bt2020);
    }
  }
}

TEST_F(SoftwareEncoderTest, PerFrameQuantizerIsClampedToTheConfiguredRange) {
  for (const Codec& codec : {kVp8Codec, kVp9Codec, kAv1Codec}) {
    SCOPED_TRACE(codec.profile);
    std::unique_ptr<VideoEncoder> owned = codec.make();
    VideoEncoder& encoder = *owned;
    EncoderHarness harness;
    ASSERT_TRUE(harness.Initialize(encoder, codec.profile, Options()).is_ok());
    const int max_q = static_cast<int>(MaxQuantizer(encoder));
    // Asking for 63 shows the clamp only if the configured maximum is lower.
    ASSERT_LT(max_q, 63);
    ASSERT_TRUE(EncoderHarness::Encode(encoder, Frame(0), {false, 63}).is_ok());
    EXPECT_EQ(LastQuantizer(encoder), max_q);
    // A value inside the range is used unchanged, right after one that was clamped.
    ASSERT_TRUE(EncoderHarness::Encode(encoder, Frame(1), {false, 20}).is_ok());
    EXPECT_EQ(LastQuantizer(encoder), 20);
    // Without a quantizer the codec's rate control has the whole range again.
    ASSERT_TRUE(EncoderHarness::Encode(encoder, Frame(2)).is_ok());
    // The configured maximum must be back to its first value; a per-frame quantizer left in the
    // config would bind all later frames.
    EXPECT_EQ(MaxQuantizer(encoder), static_cast<unsigned>(max_q));
  }
}

TEST_F(SoftwareEncoderTest, Av1PresentationTimeIsTheSumOfEarlierDurations) {
  Av1VideoEncoder encoder;
  EncoderHarness harness;
  ASSERT_TRUE(harness.Initialize(encoder, kAv1, Options()).is_ok());
  int64_t sum = 0;
  for (int64_t duration : {40000, 20000, 33333}) {
    // The same picture is used each time and only its duration changes, so the counter can be seen
    // to follow durations: 40000, then 60000, then 93333.
    VideoFrameRef frame = Frame(0);
    frame->metadata().frame_duration_us = duration;
    ASSERT_TRUE(EncoderHarness::Encode(encoder, frame).is_ok());
    sum += duration;
    EXPECT_EQ(encoder.pts_counter(), sum);
  }
  // An NV12 frame of the configured size is taken as it is.
  VideoFrameRef nv12 = CreateVideoFrame(kPixelFormatNV12, kSize, {0, 0, 640, 360}, kSize, 0);
  ASSERT_TRUE(EncoderHarness::Encode(encoder, nv12).is_ok());
  // Three frames with durations and the NV12 one, each giving its output without a flush.
  EXPECT_EQ(harness.outputs.size(), 4u);
}

// The trace sink lambda captures nothing, so it reaches the test's local vector through this
// pointer. The pointer is good only while that test runs.
std::vector<std::string>* g_traced = nullptr;

TEST_F(SoftwareEncoderTest, EncodesAreTracedWithTheFrameTimestamp) {
  std::vector<std::string> traced;
  g_traced = &traced;
  SetMediaTraceSink([](const MediaTraceEvent& event) {
    // Keeps only events of the complete phase, so each encode adds a single entry.
    if (event.phase == MediaTracePhase::kComplete) {
      g_traced->push_back(std::string(event.name) + " " + std::string(event.arg_value));
    }
  });
  SetMediaTraceCategoryFlags(1);
  for (const Codec& codec : {kVp9Codec, kAv1Codec}) {
    std::unique_ptr<VideoEncoder> encoder = codec.make();
    EncoderHarness harness;
    ASSERT_TRUE(harness.Initialize(*encoder, codec.profile, Options()).is_ok());
    ASSERT_TRUE(EncoderHarness::Encode(*encoder, Frame(3)).is_ok());
  }
  // Tracing is switched off and the sink removed before the vector goes out of scope, so later
  // tests cannot write into it.
  SetMediaTraceCategoryFlags(0);
  SetMediaTraceSink(nullptr);
  // Frame 3 at 30 frames per second starts at 100000 microseconds, which is the value both
  // encoders must attach.
  EXPECT_EQ(traced, (std::vector<std::string>{"VpxEncoder::Encode 100000", "Av1VideoEncoder::Encode 100000"}));
}

TEST_F(SoftwareEncoderTest, OptionsChangeKeepsEncoding) {
  VpxEncoder encoder;
  EncoderHarness harness;
  ASSERT_TRUE(harness.Initialize(encoder, kVp9, Options()).is_ok());
  ASSERT_TRUE(EncoderHarness::Encode(encoder, Frame(0)).is_ok());
  VideoEncoderOptions changed = Options();
  changed.bitrate->target_bps = 500000;
  auto statuses = std::make_shared<std::vector<MediaStatus>>();
  encoder.ChangeOptions(changed, nullptr, EncoderHarness::Store(statuses));
  // The status has arrived by the time ChangeOptions returns, and exactly once.
  ASSERT_EQ(statuses->size(), 1u);
  EXPECT_TRUE(statuses->front().is_ok()) << statuses->front();
  // The codec's config counts in kilobits: 500000 bits per second become 500.
  EXPECT_EQ(encoder.config().rc_target_bitrate, 500u);
  ASSERT_TRUE(EncoderHarness::Encode(encoder, Frame(1)).is_ok());
  // The second output reaches the same harness, so the output path set up by Initialize survives
  // the change of options.
  EXPECT_EQ(harness.outputs.size(), 2u);
}

}  // namespace
}  // namespace media
