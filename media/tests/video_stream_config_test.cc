/*
 * Checks the description of a video stream: which sizes are valid, how aspect ratio and natural
 * size follow from each other, how a config and its enums turn into text, how colour codes become
 * a colour space, and how many decoder threads are chosen. Most tests are tables of inputs at or
 * just past a limit, run through one call each. The config keeps state between calls, so the tests
 * of Set() and of assignment also check what survives and what is replaced. Exact strings are
 * compared, so a change of wording in the library has to be made here too.
 */
#include "media/base/video_stream_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace media {
namespace {

// Builds a config where only the three sizes vary. Everything else is fixed to values that pass,
// so a false IsValid() in the table below comes from the sizes.
VideoStreamConfig Vp9Config(MediaSize coded, MediaRect visible, MediaSize natural) {
  return VideoStreamConfig(VideoCodec::kVp9, VideoCodecProfile::kVp9Profile0, AlphaMode::kIsOpaque,
                           MakeBt709ColorDescription(), {}, coded, visible, natural, {},
                           EncryptionScheme::kUnencrypted);
}

// Limits are tested from both sides: 32767 wide passes and 32768 fails, 16384 * 16384 = 2^28
// passes and 20000 * 20000 = 400,000,000 fails with both sides in range. For -640x-480 the product
// is positive, so a check of the area alone would accept it; the signs need a check of their own.
TEST(VideoStreamConfigTest, Validity) {
  struct Case {
    MediaSize coded;
    MediaRect visible;
    MediaSize natural;
    bool valid;
  } cases[] = {
      {{640, 480}, {0, 0, 640, 480}, {640, 480}, true},
      {{32767, 1}, {0, 0, 32767, 1}, {32767, 1}, true},
      {{32768, 1}, {0, 0, 1, 1}, {1, 1}, false},              // too wide
      {{20000, 20000}, {0, 0, 1, 1}, {1, 1}, false},          // area above 2^28
      {{16384, 16384}, {0, 0, 1, 1}, {1, 1}, true},           // area exactly 2^28
      {{0, 480}, {0, 0, 0, 0}, {640, 480}, false},            // no area
      {{640, 480}, {0, 0, 640, 480}, {0, 0}, false},          // natural size without area
      {{640, 480}, {10, 0, 640, 480}, {640, 480}, false},     // rect sticks out
      {{640, 480}, {-1, 0, 10, 10}, {640, 480}, false},
      {{-640, -480}, {0, 0, 0, 0}, {640, 480}, false},        // negative sizes are not sizes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.coded.width << "x" << c.coded.height);
    EXPECT_EQ(Vp9Config(c.coded, c.visible, c.natural).IsValid(), c.valid);
  }
  EXPECT_FALSE(VideoStreamConfig().IsValid());
}

// The unset aspect ratio has value 0, the same value PixelAspectRatioFromSizes returns for an
// empty rect. The unset colour is the invalid description, which is not all zeros because its
// matrix field is 255.
TEST(VideoStreamConfigTest, Defaults) {
  VideoStreamConfig config;
  EXPECT_EQ(config.codec(), VideoCodec::kUnknown);
  EXPECT_EQ(config.profile(), VideoCodecProfile::kUnknown);
  EXPECT_EQ(config.level(), 0u);
  EXPECT_EQ(config.color(), MakeInvalidColorDescription());
  EXPECT_FALSE(config.hdr_metadata().has_value());
  EXPECT_EQ(config.aspect_ratio(), (AspectRatio{0, 0}));
}

// Level and HDR metadata are not arguments of Set(), so they are given first to show that Set()
// leaves them alone.
TEST(VideoStreamConfigTest, SetDerivesTheAspectRatioAndKeepsLevelAndHdr) {
  VideoStreamConfig config;
  config.set_level(31);
  HdrMetadata hdr;
  hdr.content_light_level = HdrContentLightLevel{1000, 400};
  config.set_hdr_metadata(hdr);
  config.Set(VideoCodec::kH264, VideoCodecProfile::kH264High, AlphaMode::kIsOpaque,
             MakeRec601ColorDescription(), {90, true}, {720, 576}, {0, 0, 720, 576}, {1024, 576},
             {1, 2, 3}, EncryptionScheme::kCbcs);
  EXPECT_EQ(config.level(), 31u);
  EXPECT_EQ(config.hdr_metadata(), hdr);
  // The ratio is the shape of the natural size over the shape of the visible rect: (1024 / 576) /
  // (720 / 576) = 1024 / 720, about 1.42, so each pixel is shown wider than it is tall.
  EXPECT_EQ(config.aspect_ratio().kind, AspectRatio::kPixel);
  EXPECT_DOUBLE_EQ(config.aspect_ratio().value, 1024.0 / 720.0);
  // Hands the config its own values back. Set() must not clear or overwrite its extra data before
  // it has finished reading the argument, or the three bytes would be lost.
  config.Set(config.codec(), config.profile(), config.alpha_mode(), config.color(),
             config.transformation(), config.coded_size(), config.visible_rect(),
             config.natural_size(), config.extra_data(), config.encryption_scheme());
  EXPECT_EQ(config.extra_data(), (std::vector<uint8_t>{1, 2, 3}));  // its own vector

  VideoStreamConfig copy = config;
  VideoStreamConfig without_hdr;
  // Assigning from a config without HDR metadata has to remove the old metadata, not just skip the
  // field.
  copy = without_hdr;
  EXPECT_FALSE(copy.hdr_metadata().has_value());
}

// The picture is only ever enlarged: a ratio above 1 stretches the width (100 * 2.0 = 200) and one
// below 1 stretches the height (100 / 0.5 = 200). On a 100x100 rect pixel and display ratio are
// the same number, so both kinds give equal results. A ratio that is zero, negative, infinite,
// NaN, of an unknown kind or too large for the result to fit falls back to the visible size.
TEST(VideoStreamConfigTest, NaturalSizeFromAspectRatio) {
  struct Case {
    AspectRatio ratio;
    MediaRect visible;
    MediaSize natural;
  } cases[] = {
      {{AspectRatio::kPixel, 0.5}, {0, 0, 100, 100}, {100, 200}},
      {{AspectRatio::kPixel, 2.0}, {0, 0, 100, 100}, {200, 100}},
      {{AspectRatio::kDisplay, 2.0}, {0, 0, 100, 100}, {200, 100}},
      {{AspectRatio::kDisplay, 0.5}, {0, 0, 100, 100}, {100, 200}},
      {{AspectRatio::kPixel, 0}, {0, 0, 100, 50}, {100, 50}},
      {{AspectRatio::kPixel, -1}, {0, 0, 100, 50}, {100, 50}},
      {{AspectRatio::kPixel, std::numeric_limits<double>::infinity()}, {0, 0, 100, 50}, {100, 50}},
      {{AspectRatio::kPixel, std::nan("")}, {0, 0, 100, 50}, {100, 50}},
      {{AspectRatio::kPixel, 1e300}, {0, 0, 100, 50}, {100, 50}},  // beyond 32 bits
      {{AspectRatio::kPixel, 2.0}, {0, 0, 0, 50}, {0, 50}},
      {{7, 2.0}, {0, 0, 100, 50}, {100, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio.kind << " " << c.ratio.value);
    EXPECT_EQ(NaturalSizeFromAspectRatio(c.ratio, c.visible), c.natural);
  }
  // An empty visible rect has no shape to divide by, so the answer is the value 0, which
  // NaturalSizeFromAspectRatio in turn treats as no ratio.
  EXPECT_EQ(PixelAspectRatioFromSizes({0, 0, 0, 10}, {10, 10}).value, 0);
}

// Level 0 prints as "not available", and the HDR part is missing entirely until metadata is set.
// The second half searches for fragments only, since the rest of the text was compared in full
// above.
TEST(VideoStreamConfigTest, Describe) {
  VideoStreamConfig config = Vp9Config({640, 480}, {0, 0, 640, 480}, {640, 480});
  EXPECT_EQ(config.Describe(),
            "codec: vp9, profile: vp9 profile0, level: not available, alpha_mode: is_opaque, "
            "coded size: [640,480], visible rect: [0,0,640,480], natural size: [640,480], "
            "has extra data: false, encryption scheme: Unencrypted, rotation: 0°, flipped: "
            "false, color space: {primaries:BT709, transfer:BT709, matrix:BT709, range:LIMITED}");
  config.set_level(41);
  HdrMetadata hdr;
  hdr.content_light_level = HdrContentLightLevel{1000, 400};
  config.set_hdr_metadata(hdr);
  const std::string text = config.Describe();
  EXPECT_NE(text.find("level: 41,"), std::string::npos);
  EXPECT_NE(text.find(", hdr metadata: {max_cll:1000, max_fall:400}"), std::string::npos);
}

TEST(VideoStreamConfigTest, Names) {
  EXPECT_EQ(VideoCodecName(VideoCodec::kH264), "h264");
  EXPECT_EQ(VideoCodecName(VideoCodec::kVp9), "vp9");
  EXPECT_EQ(VideoCodecUpperName(VideoCodec::kH264), "H264");
  EXPECT_EQ(VideoCodecUpperName(VideoCodec::kVp9), "VP9");
  EXPECT_EQ(VideoCodecProfileName(VideoCodecProfile::kH264Baseline), "h264 baseline");
  EXPECT_EQ(VideoCodecProfileName(VideoCodecProfile::kH264High), "h264 high");
  EXPECT_EQ(VideoCodecProfileName(VideoCodecProfile::kVp9Profile0), "vp9 profile0");
  EXPECT_EQ(RotationText(0), "0°");
  EXPECT_EQ(RotationText(270), "270°");
}

// A value outside its enum, or a rotation such as 45, ends the process instead of giving a
// placeholder name. GoogleTest runs suites whose name ends in DeathTest before the others, so the
// suffix has an effect and should stay.
TEST(VideoStreamConfigDeathTest, NamesOutOfRange) {
  EXPECT_DEATH(VideoCodecName(static_cast<VideoCodec>(11)), "codec out of range");
  EXPECT_DEATH(VideoCodecProfileName(static_cast<VideoCodecProfile>(52)), "profile out of range");
  EXPECT_DEATH(VideoCodecProfileName(static_cast<VideoCodecProfile>(-2)), "profile out of range");
  EXPECT_DEATH(RotationText(45), "rotation out of range");
}

// The fields are the codes for primaries, transfer and matrix, then the range. The matrix needs
// 255 as its invalid value because 0 is a real code there, the identity matrix.
TEST(VideoColorTest, ColorDescriptions) {
  EXPECT_EQ(MakeInvalidColorDescription(), (VideoColorDescription{0, 0, 255, 0}));
  EXPECT_EQ(MakeBt709ColorDescription(), (VideoColorDescription{1, 1, 1, 1}));
  EXPECT_EQ(MakeRec601ColorDescription(), (VideoColorDescription{6, 6, 6, 1}));
  // Rejected codes become the invalid value of their field; the range is copied as given.
  EXPECT_EQ(MakeColorDescriptionFromCodes(3, 3, 3, 9), (VideoColorDescription{0, 0, 255, 9}));
  EXPECT_EQ(MakeColorDescriptionFromCodes(22, 18, 0, 2), (VideoColorDescription{22, 18, 0, 2}));
  EXPECT_EQ(MakeColorDescriptionFromCodes(13, 19, 12, 1), (VideoColorDescription{0, 0, 255, 1}));
  // Codes are checked before they are narrowed to a field. Cut down to 8 bits first, -1 would turn
  // into 255 and 1000 into 232.
  EXPECT_EQ(MakeColorDescriptionFromCodes(-1, 256, 1000, 1), (VideoColorDescription{0, 0, 255, 1}));

  EXPECT_TRUE(IsColorDescriptionSpecified(MakeBt709ColorDescription()));
  // Code 2 means unspecified for each of the three components, and range 0 means unknown; any one
  // of them makes the whole description unspecified.
  EXPECT_FALSE(IsColorDescriptionSpecified({2, 1, 1, 1}));
  EXPECT_FALSE(IsColorDescriptionSpecified({1, 2, 1, 1}));
  EXPECT_FALSE(IsColorDescriptionSpecified({1, 1, 2, 1}));
  EXPECT_FALSE(IsColorDescriptionSpecified({1, 1, 1, 0}));
  EXPECT_TRUE(IsColorDescriptionSpecified({1, 1, 0, 2}));  // identity matrix
  EXPECT_EQ(DescribeColorDescription({9, 16, 9, 2}),
            "{primaries:9, transfer:16, matrix:9, range:2}");
}

// The stream's codes and the enum's numbers are different sets. Code 1 stays 1 for primaries and
// transfer, but matrix code 1 becomes 2, so a plain cast would pick the wrong matrix.
TEST(VideoColorTest, ToColorSpace) {
  VideoColorSpace bt709 = ColorDescriptionToColorSpace(MakeBt709ColorDescription());
  EXPECT_EQ(bt709.primaries, ColorPrimaryId::kBt709);
  EXPECT_EQ(static_cast<int>(bt709.primaries), 1);
  EXPECT_EQ(static_cast<int>(bt709.transfer), 1);
  EXPECT_EQ(static_cast<int>(bt709.matrix), 2);
  EXPECT_EQ(bt709.range, ColorRangeId::kLimited);

  // Without guessing an unknown component or range gives the invalid (all-zero) space.
  EXPECT_EQ(ColorDescriptionToColorSpace({2, 1, 1, 1}), VideoColorSpace());
  EXPECT_EQ(ColorDescriptionToColorSpace({1, 1, 1, 0}), VideoColorSpace());
  EXPECT_FALSE(VideoColorSpace().IsValid());

  // Guessing fills unknown components from the family of the known ones.
  VideoColorSpace hdr = ColorDescriptionToColorSpaceOpt({9, 16, 2, 2});
  EXPECT_EQ(hdr.primaries, ColorPrimaryId::kBt2020);
  EXPECT_EQ(hdr.transfer, ColorTransferId::kPq);
  EXPECT_EQ(hdr.matrix, ColorMatrixId::kBt2020Ncl);
  EXPECT_EQ(hdr.range, ColorRangeId::kFull);

  VideoColorSpace nothing = ColorDescriptionToColorSpaceOpt({2, 2, 2, 0});
  EXPECT_EQ(nothing.primaries, ColorPrimaryId::kBt709);
  EXPECT_EQ(nothing.transfer, ColorTransferId::kBt709);
  EXPECT_EQ(nothing.matrix, ColorMatrixId::kBt709);
  EXPECT_EQ(nothing.range, ColorRangeId::kLimited);  // nothing known: limited

  // Only the primaries are known here; code 6 leads to the SMPTE 170M transfer instead of the
  // BT.709 used when nothing is known.
  VideoColorSpace partly = ColorDescriptionToColorSpaceOpt({6, 2, 2, 0});
  EXPECT_EQ(partly.transfer, ColorTransferId::kSmpte170M);
  EXPECT_EQ(partly.range, ColorRangeId::kDerived);  // something known: derived
}

// A positive number given as text wins outright: "5" beats 2 processors and "40" exceeds the usual
// maximum. Text such as "0", "x" or "-3" is ignored, and then the count is the smaller of desired
// and processors, held between 2 and 16: 8 wanted on 4 processors gives 4, 32 on 64 gives 16, and
// 1 on 8 gives 2.
TEST(VideoStreamConfigTest, DecoderThreadCount) {
  struct Case {
    int desired;
    const char* value;
    int processors;
    int expected;
  } cases[] = {
      {4, "", 8, 4},   {32, "", 64, 16}, {1, "", 8, 2},    {2, "", 8, 2},
      {8, "", 3, 3},   {8, "5", 2, 5},   {8, "0", 4, 4},   {8, "x", 4, 4},
      {8, "-3", 4, 4}, {8, "40", 4, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.desired << " '" << c.value << "' " << c.processors);
    EXPECT_EQ(VideoDecoderThreadCountFor(c.desired, c.value, c.processors), c.expected);
  }
  // This variant takes the processor count from the machine it runs on, so only the lower limit
  // can be expected.
  EXPECT_GE(GetVideoDecoderThreadCount(4), 2);
}

}  // namespace
}  // namespace media
