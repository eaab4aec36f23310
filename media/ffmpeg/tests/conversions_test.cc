/*
 * Checks the helpers that translate between FFmpeg's values and the media library's own: sample
 * formats, channel masks, time bases, audio and video configurations, and a hash of codec names.
 * The simple mappings are checked directly, some through tables of input and expected output. The
 * audio test goes from a configuration to a codec context, while the video tests go the other way,
 * from a stream to a configuration. The video tests share a fixture whose stream keeps its
 * settings between conversions, so a field set in a test must be set before the conversion that
 * should see it.
 */
#include "media/ffmpeg/ffmpeg_conversions.h"

#include <gtest/gtest.h>

#include <cstring>

namespace media {
namespace {

TEST(FfmpegConversionsTest, SampleFormatsBothWays) {
  struct Case {
    int ffmpeg;
    // Matters for packed 32-bit samples: the same AV_SAMPLE_FMT_S32 becomes kS32 for PCM_S32LE but
    // kS24 for PCM_S24LE.
    int codec_id;
    SampleFormat expected;
  } cases[] = {
      {AV_SAMPLE_FMT_U8, AV_CODEC_ID_NONE, SampleFormat::kU8},
      {AV_SAMPLE_FMT_S16, AV_CODEC_ID_NONE, SampleFormat::kS16},
      {AV_SAMPLE_FMT_S32, AV_CODEC_ID_PCM_S32LE, SampleFormat::kS32},
      {AV_SAMPLE_FMT_S32, AV_CODEC_ID_PCM_S24LE, SampleFormat::kS24},
      {AV_SAMPLE_FMT_FLT, AV_CODEC_ID_NONE, SampleFormat::kF32},
      {AV_SAMPLE_FMT_S16P, AV_CODEC_ID_NONE, SampleFormat::kPlanarS16},
      {AV_SAMPLE_FMT_FLTP, AV_CODEC_ID_NONE, SampleFormat::kPlanarF32},
      {AV_SAMPLE_FMT_S32P, AV_CODEC_ID_NONE, SampleFormat::kPlanarS32},
      {AV_SAMPLE_FMT_DBL, AV_CODEC_ID_NONE, SampleFormat::kUnknown},
      {AV_SAMPLE_FMT_U8P, AV_CODEC_ID_NONE, SampleFormat::kUnknown},
      {-1, AV_CODEC_ID_NONE, SampleFormat::kUnknown},
      {9, AV_CODEC_ID_NONE, SampleFormat::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SampleFormatFromFfmpeg(c.ffmpeg, c.codec_id), c.expected) << c.ffmpeg;
  }
  // Pins the numeric value of kS24 as well as its name, so renumbering the enum fails here.
  EXPECT_EQ(static_cast<int>(SampleFormatFromFfmpeg(AV_SAMPLE_FMT_S32, AV_CODEC_ID_PCM_S24LE)), 8);
}

TEST(FfmpegConversionsTest, ChannelMasks) {
  EXPECT_EQ(ChannelLayoutFromFfmpegMask(0x3, 2), ChannelLayout::kStereo);
  EXPECT_EQ(ChannelLayoutFromFfmpegMask(0x4, 1), ChannelLayout::kMono);
  // This mask and the next both have six channels, so the count can't tell them apart: 0x600 is
  // the side pair, 0x30 the back pair.
  EXPECT_EQ(ChannelLayoutFromFfmpegMask(0x60F, 6), ChannelLayout::k5_1);
  EXPECT_EQ(ChannelLayoutFromFfmpegMask(0x3F, 6), ChannelLayout::k5_1Back);
  EXPECT_EQ(ChannelLayoutFromFfmpegMask(0x60000000, 2), ChannelLayout::kStereoDownmix);
  // Unlisted masks fall back to the usual layout of the channel count.
  EXPECT_EQ(ChannelLayoutFromFfmpegMask(0x7FF, 8), GuessChannelLayout(8));
  // Same mask as above, but with a count of 11, which has no usual layout to fall back to.
  EXPECT_EQ(ChannelLayoutFromFfmpegMask(0x7FF, 11), ChannelLayout::kUnsupported);
  // Every listed mask agrees with the channel count FFmpeg gives it.
  for (uint64_t mask : {0x4ull, 0x3ull, 0x7ull, 0xBull, 0x33ull, 0x13Full, 0x6CFull, 0x737ull}) {
    // Passing a count of 0 means the result has to come from the mask, not the fallback. For
    // example, 0x33 has four bits set, so its layout must have four channels.
    EXPECT_EQ(ChannelLayoutChannelCount(ChannelLayoutFromFfmpegMask(mask, 0)),
              __builtin_popcountll(mask))
        << mask;
  }
}

TEST(FfmpegConversionsTest, AudioConfigFillsTheContext) {
  struct Case {
    AudioCodec codec;
    SampleFormat format;
    // For kPcm the id depends on the sample format: kS16 gives PCM_S16LE and kS24 gives PCM_S24LE,
    // while planar float gives no id.
    AVCodecID id;
    // FFmpeg has no 24-bit sample format, so kS24 expects AV_SAMPLE_FMT_NONE and the codec id
    // alone carries the width.
    AVSampleFormat sample_fmt;
  } cases[] = {
      {AudioCodec::kOpus, SampleFormat::kF32, AV_CODEC_ID_OPUS, AV_SAMPLE_FMT_FLT},
      {AudioCodec::kAac, SampleFormat::kPlanarF32, AV_CODEC_ID_AAC, AV_SAMPLE_FMT_FLTP},
      {AudioCodec::kPcm, SampleFormat::kS24, AV_CODEC_ID_PCM_S24LE, AV_SAMPLE_FMT_NONE},
      {AudioCodec::kPcm, SampleFormat::kS16, AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16},
      {AudioCodec::kPcm, SampleFormat::kPlanarF32, AV_CODEC_ID_NONE, AV_SAMPLE_FMT_FLTP},
      {AudioCodec::kPcmS24be, SampleFormat::kS32, AV_CODEC_ID_PCM_S24BE, AV_SAMPLE_FMT_S32},
      {AudioCodec::kAc3, SampleFormat::kS16, AV_CODEC_ID_NONE, AV_SAMPLE_FMT_S16},
  };
  for (const Case& c : cases) {
    AudioStreamConfig config;
    config.Set(c.codec, c.format, ChannelLayout::kStereo, 48000, {1, 2, 3},
               EncryptionScheme::kUnencrypted, MediaTime(), 0);
    AvCodecContextPtr context(avcodec_alloc_context3(nullptr));
    AudioConfigToCodecContext(config, context.get());
    EXPECT_EQ(context->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(context->codec_id, c.id) << static_cast<int>(c.codec);
    EXPECT_EQ(context->sample_fmt, c.sample_fmt);
    EXPECT_EQ(context->ch_layout.nb_channels, 2);
    EXPECT_EQ(context->sample_rate, 48000);
    // Stops the test on a wrong size, because the checks below read the three bytes and the
    // padding behind them.
    ASSERT_EQ(context->extradata_size, 3);
    EXPECT_EQ(0, memcmp(context->extradata, "\1\2\3", 3));
    // FFmpeg's bitstream readers may read past the end of the extra data, so the padding must
    // exist and be zero.
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) EXPECT_EQ(context->extradata[3 + i], 0);
  }
}

TEST(FfmpegConversionsTest, TimeBases) {
  EXPECT_EQ(TimeBaseToMicroseconds({1, 90000}, 90000), 1000000);
  // 960 ticks of 1/48000 s are 0.02 s, or 20000 microseconds.
  EXPECT_EQ(TimeBaseToMicroseconds({1, 48000}, 960), 20000);
  EXPECT_EQ(MicrosecondsToTimeBase({1, 90000}, 1000000), 90000);
  EXPECT_EQ(MicrosecondsToTimeBase({1, 1000}, 1500), 2);  // rounds to nearest
}

class StreamConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    format_ = avformat_alloc_context();
    stream_ = avformat_new_stream(format_, nullptr);
    stream_->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream_->codecpar->format = AV_PIX_FMT_YUV420P;
  }
  // The format context owns the stream, its codec parameters and metadata, so this one call frees
  // them all.
  void TearDown() override { avformat_free_context(format_); }

  // Sets just the id and size; profile, metadata, aspect ratio and extra data stay as the test
  // left them. The configuration is returned even when the conversion fails, so a test that cares
  // about failure passes ok.
  VideoStreamConfig Convert(AVCodecID id, int width, int height, bool* ok = nullptr) {
    stream_->codecpar->codec_id = id;
    stream_->codecpar->width = width;
    stream_->codecpar->height = height;
    VideoStreamConfig config;
    const bool result = StreamToVideoConfig(stream_, &config);
    if (ok) *ok = result;
    return config;
  }

  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
};

TEST_F(StreamConfigTest, UnspecifiedColourFollowsTheHeight) {
  EXPECT_EQ(Convert(AV_CODEC_ID_VP8, 1280, 720).color(), MakeBt709ColorDescription());
  EXPECT_EQ(Convert(AV_CODEC_ID_VP8, 640, 480).color(), MakeRec601ColorDescription());
  // VP9 at the same 720 lines stays unspecified, so the guess from the height doesn't apply to it.
  EXPECT_FALSE(IsColorDescriptionSpecified(Convert(AV_CODEC_ID_VP9, 1280, 720).color()));
  const VideoStreamConfig vp8 = Convert(AV_CODEC_ID_VP8, 640, 480);
  EXPECT_EQ(vp8.codec(), VideoCodec::kVp8);
  EXPECT_EQ(vp8.profile(), VideoCodecProfile::kVp8Any);
  EXPECT_EQ(vp8.coded_size(), (MediaSize{640, 480}));
  // No aspect ratio is set on the stream, so the natural size equals the coded size.
  EXPECT_EQ(vp8.natural_size(), (MediaSize{640, 480}));
  EXPECT_EQ(vp8.alpha_mode(), AlphaMode::kIsOpaque);
}

TEST_F(StreamConfigTest, ProfilesMetadataAndAspect) {
  // The intra flag is combined with profile 100, and the result must still be plain High.
  stream_->codecpar->profile = 100 | FF_PROFILE_H264_INTRA;
  EXPECT_EQ(Convert(AV_CODEC_ID_H264, 320, 240).profile(), VideoCodecProfile::kH264High);
  stream_->codecpar->profile = 2;
  EXPECT_EQ(Convert(AV_CODEC_ID_VP9, 320, 240).profile(), VideoCodecProfile::kVp9Profile2);

  av_dict_set(&stream_->metadata, kAlphaModeMetadataKey, kAlphaModeMetadataValue, 0);
  av_dict_set(&stream_->metadata, kEncryptionMetadataKey, "00", 0);
  // Pixels twice as wide as high stretch only the width: 320 x 2 = 640, while the height stays
  // 240.
  stream_->sample_aspect_ratio = {2, 1};
  const VideoStreamConfig config = Convert(AV_CODEC_ID_VP8, 320, 240);
  EXPECT_EQ(config.alpha_mode(), AlphaMode::kHasAlpha);
  EXPECT_EQ(config.encryption_scheme(), EncryptionScheme::kCenc);
  EXPECT_EQ(config.natural_size(), (MediaSize{640, 240}));
}

TEST_F(StreamConfigTest, EmptyDeclaredExtraDataIsRefused) {
  // A non-null pointer with size 0 is the case under test. The buffer comes from FFmpeg's
  // allocator because TearDown releases it along with the stream.
  stream_->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(AV_INPUT_BUFFER_PADDING_SIZE));
  stream_->codecpar->extradata_size = 0;
  // Starts as true so that the check below passes only if the conversion reported failure.
  bool ok = true;
  Convert(AV_CODEC_ID_VP8, 320, 240, &ok);
  EXPECT_FALSE(ok);
}

TEST(FfmpegConversionsTest, CodecNameHashIsStable) {
  EXPECT_EQ(CodecNameHash32("opus"), CodecNameHash32("opus"));
  EXPECT_NE(CodecNameHash32("opus"), CodecNameHash32("vorbis"));
  // A null name must end the process; the death test runs the call in a child process, so the test
  // itself survives.
  EXPECT_DEATH(CodecNameHash32(nullptr), "");
}

}  // namespace
}  // namespace media
