/*
 * Checks which audio and video types the support functions accept, first under the built-in rules
 * and then with feature switches, listed platform profiles, an OS version value or an installed
 * provider changing the answer. Those settings are made through free functions and outlast a
 * single call, so each test that changes one puts it back before it ends; otherwise later tests
 * would see different rules. The last test is separate from this state and matches stream
 * configurations against a decoder's profile range, size bounds and encryption flags.
 */
#include "media/base/support_checks.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "media/base/media_features.h"

namespace media {
namespace {

using P = VideoCodecProfile;

// The defaults are values the built-in rules accept, so a case spells out only what it varies. The
// colour values are in the order primaries, transfer, matrix, range.
VideoTypeQuery Video(VideoCodec codec, P profile, VideoColorDescription color = {1, 1, 1, 1},
                     uint8_t hdr = 0) {
  return {codec, profile, 0, color, hdr};
}

// VP9's high-bit-depth profiles play where the system's libvpx (opened on the first question)
// decodes them: the answer is the library's own.
TEST(SupportChecksTest, Vp9HighBitDepthIsWhatLibvpxSays) {
  // The expected answer is read from the installed library at run time, so the test holds whether
  // or not libvpx was built with high bit depth.
  const bool library_says = (vpx_codec_get_caps(vpx_codec_vp9_dx()) & VPX_CODEC_CAP_HIGHBITDEPTH) != 0;
  EXPECT_EQ(IsSupportedVideoType(Video(VideoCodec::kVp9, P::kVp9Profile2)), library_says);
  EXPECT_EQ(IsSupportedVideoType(Video(VideoCodec::kVp9, P::kVp9Profile3)), library_says);
}

// The rows vary one thing at a time from an accepted query. VP9 and AV1 are refused for bad colour
// values, while VP8 is accepted with {0, 0, 255, 0}, so colour does not count for every codec. Of
// the non-zero HDR kinds, 1 passes and 2 and 3 do not.
TEST(SupportChecksTest, BuiltInVideoRules) {
  struct Case {
    const char* name;
    VideoTypeQuery query;
    bool supported;
  } cases[] = {
      {"vp9 profile 0", Video(VideoCodec::kVp9, P::kVp9Profile0), true},
      {"vp9 profile 1", Video(VideoCodec::kVp9, P::kVp9Profile1), true},
      {"vp9 primaries 22", Video(VideoCodec::kVp9, P::kVp9Profile0, {22, 1, 1, 1}), false},
      {"vp9 primaries 0", Video(VideoCodec::kVp9, P::kVp9Profile0, {0, 1, 1, 1}), false},
      {"vp9 transfer 0", Video(VideoCodec::kVp9, P::kVp9Profile0, {1, 0, 1, 1}), false},
      {"vp9 matrix 255", Video(VideoCodec::kVp9, P::kVp9Profile0, {1, 1, 255, 1}), false},
      {"vp9 range 0", Video(VideoCodec::kVp9, P::kVp9Profile0, {1, 1, 1, 0}), false},
      {"vp9 unspecified colour", Video(VideoCodec::kVp9, P::kVp9Profile0, {2, 2, 2, 1}), true},
      {"h264", Video(VideoCodec::kH264, P::kH264High), true},
      {"vp8", Video(VideoCodec::kVp8, P::kVp8Any, {0, 0, 255, 0}), true},
      {"av1", Video(VideoCodec::kAv1, P::kAv1Main), true},
      {"av1 bad colour", Video(VideoCodec::kAv1, P::kAv1Main, {1, 1, 255, 1}), false},
      {"hevc main", Video(VideoCodec::kHevc, P::kHevcMain), true},
      {"hevc rext", Video(VideoCodec::kHevc, P::kHevcRext), false},
      {"dolby vision", Video(VideoCodec::kDolbyVision, P::kDolbyVisionProfile5), false},
      {"hdr kind 2", Video(VideoCodec::kH264, P::kH264High, {1, 1, 1, 1}, 2), false},
      {"hdr kind 3", Video(VideoCodec::kVp8, P::kVp8Any, {1, 1, 1, 1}, 3), false},
      {"hdr kind 1", Video(VideoCodec::kVp8, P::kVp8Any, {1, 1, 1, 1}, 1), true},
  };
  // All rows share this one line, so the streamed name is what identifies a failing row.
  for (const Case& c : cases) EXPECT_EQ(IsSupportedVideoType(c.query), c.supported) << c.name;
}

TEST(SupportChecksTest, FeatureSwitches) {
  {
    // The inner block limits the override: the feature list restores the earlier state when it is
    // destroyed. The same VP8 query with HDR kind 1 is accepted in BuiltInVideoRules, so the
    // refusal comes from the switch.
    base::ScopedFeatureList features;
    features.InitAndDisableFeature(kHdrMetadataFeatureSwitch);
    EXPECT_FALSE(IsSupportedVideoType(Video(VideoCodec::kVp8, P::kVp8Any, {1, 1, 1, 1}, 1)));
  }

  // Checked before the switch is turned on, so the opposite results in the block below can be put
  // down to the switch alone.
  EXPECT_FALSE(IsSupportedVideoType(Video(VideoCodec::kTheora, P::kTheoraAny)));
  EXPECT_FALSE(IsBuiltInVideoCodec(VideoCodec::kTheora));
  {
    base::ScopedFeatureList features;
    features.InitFromCommandLine("TheoraVideo", "");
    EXPECT_TRUE(IsSupportedVideoType(Video(VideoCodec::kTheora, P::kTheoraAny)));
    EXPECT_TRUE(IsBuiltInVideoCodec(VideoCodec::kTheora));
  }

  for (VideoCodec codec : {VideoCodec::kH264, VideoCodec::kVp8, VideoCodec::kVp9, VideoCodec::kAv1})
    EXPECT_TRUE(IsBuiltInVideoCodec(codec));
  // HEVC main is a supported type in BuiltInVideoRules, yet HEVC is not a built-in codec: the two
  // functions answer different questions.
  EXPECT_FALSE(IsBuiltInVideoCodec(VideoCodec::kHevc));
}

TEST(SupportChecksTest, ProcessValueListAddsPlatformProfiles) {
  EXPECT_FALSE(IsSupportedVideoType(Video(VideoCodec::kHevc, P::kHevcRext)));
  // The list holds profile numbers as int32_t, hence the cast.
  SetProcessValueList({static_cast<int32_t>(P::kHevcRext)});
  EXPECT_TRUE(IsSupportedVideoType(Video(VideoCodec::kHevc, P::kHevcRext)));
  // Listing a profile lifts only the profile refusal; primaries of 22 are still turned down.
  EXPECT_FALSE(IsSupportedVideoType(Video(VideoCodec::kHevc, P::kHevcRext, {22, 1, 1, 1})));
  // Without this reset, BuiltInVideoRules would fail on its HEVC rext row if it ran later in the
  // same process.
  SetProcessValueList({});
  EXPECT_TRUE(GetProcessValueList().empty());
}

TEST(SupportChecksTest, BuiltInAudioRules) {
  EXPECT_TRUE(IsSupportedAudioType({AudioCodec::kOpus, AudioCodecProfile::kUnknown, false}));
  // The third value asks for spatial rendering, which turns an accepted Opus query into a refused
  // one.
  EXPECT_FALSE(IsSupportedAudioType({AudioCodec::kOpus, AudioCodecProfile::kUnknown, true}));
  EXPECT_TRUE(IsSupportedAudioType({AudioCodec::kAac, AudioCodecProfile::kUnknown, false}));
  EXPECT_FALSE(IsSupportedAudioType({AudioCodec::kAc3, AudioCodecProfile::kUnknown, false}));
  EXPECT_FALSE(IsSupportedAudioType({AudioCodec::kUnknown, AudioCodecProfile::kUnknown, false}));

  // Plain AAC passes above, so it is the xHE-AAC profile that is refused until the platform
  // version value is raised to 23.
  EXPECT_FALSE(IsSupportedAudioType({AudioCodec::kAac, AudioCodecProfile::kXheAac, false}));
  SetPlatformOsVersionValue(23);
  EXPECT_TRUE(IsSupportedAudioType({AudioCodec::kAac, AudioCodecProfile::kXheAac, false}));
  SetPlatformOsVersionValue(0);
}

// Accepts one audio and one video codec, AC-3 and Dolby Vision, both of which the built-in rules
// refuse in the tests above. A yes can therefore only come from the provider. It also stores the
// last queries, to show that they arrive with their fields intact.
class FixedProvider : public MediaSupportProvider {
 public:
  bool IsSupportedAudioType(const AudioTypeQuery& query) override {
    last_audio = query;
    return query.codec == AudioCodec::kAc3;
  }
  bool IsSupportedVideoType(const VideoTypeQuery& query) override {
    last_video = query;
    return query.codec == VideoCodec::kDolbyVision;
  }
  bool IsSupportedBitstreamAudioCodec(AudioCodec) override { return false; }

  AudioTypeQuery last_audio;
  VideoTypeQuery last_video;
};

TEST(SupportChecksTest, AnInstalledProviderDecides) {
  FixedProvider provider;
  // The provider is a local passed by pointer, so it has to be uninstalled before this test
  // returns.
  SetMediaSupportProvider(&provider);
  EXPECT_TRUE(IsSupportedAudioType({AudioCodec::kAc3, AudioCodecProfile::kUnknown, true}));
  EXPECT_TRUE(provider.last_audio.spatial_rendering);
  // Opus passes the built-in rules, so this refusal shows that the provider replaces them and does
  // not merely add to them. The VP9 check below shows the same for video.
  EXPECT_FALSE(IsSupportedAudioType({AudioCodec::kOpus, AudioCodecProfile::kUnknown, false}));
  EXPECT_TRUE(IsSupportedVideoType(Video(VideoCodec::kDolbyVision, P::kDolbyVisionProfile8)));
  EXPECT_EQ(provider.last_video.profile, P::kDolbyVisionProfile8);
  EXPECT_FALSE(IsSupportedVideoType(Video(VideoCodec::kVp9, P::kVp9Profile0)));
  // Null brings the built-in rules back, as the repeated VP9 query confirms.
  SetMediaSupportProvider(nullptr);
  EXPECT_TRUE(IsSupportedVideoType(Video(VideoCodec::kVp9, P::kVp9Profile0)));
}

// Uses one size for the coded size, the visible rectangle and the natural size, so a size case
// cannot pass or fail because these differ. The codec is H.264 whatever the profile.
VideoStreamConfig Config(P profile, MediaSize size, EncryptionScheme scheme) {
  return VideoStreamConfig(VideoCodec::kH264, profile, AlphaMode::kIsOpaque,
                           MakeBt709ColorDescription(), {}, size, {0, 0, size.width, size.height},
                           size, {}, scheme);
}

TEST(SupportChecksTest, SupportedVideoDecoderConfig) {
  // A default-made entry is not a wildcard: it matches an unknown profile at 0x0, but not a real
  // H.264 profile of the same size.
  const SupportedVideoDecoderConfig none;
  EXPECT_FALSE(MatchesSupportedVideoDecoderConfig(
      none, Config(P::kH264Baseline, {0, 0}, EncryptionScheme::kUnencrypted)));
  EXPECT_TRUE(MatchesSupportedVideoDecoderConfig(
      none, Config(P::kUnknown, {0, 0}, EncryptionScheme::kUnencrypted)));

  // Covers the profiles from Baseline to High and allows encrypted streams without requiring them,
  // so clear and encrypted cases both match below.
  const SupportedVideoDecoderConfig h264 = MakeSupportedVideoDecoderConfig(
      P::kH264Baseline, P::kH264High, {64, 64}, {1920, 1080}, true, false);
  struct Case {
    P profile;
    MediaSize size;
    EncryptionScheme scheme;
    bool matches;
  } cases[] = {
      {P::kH264Main, {640, 480}, EncryptionScheme::kUnencrypted, true},
      {P::kH264High, {1920, 1080}, EncryptionScheme::kCenc, true},  // bounds are inclusive
      {P::kH264Baseline, {64, 64}, EncryptionScheme::kUnencrypted, true},
      {P::kH264High10, {640, 480}, EncryptionScheme::kUnencrypted, false},
      {P::kH264Main, {1921, 1080}, EncryptionScheme::kUnencrypted, false},
      {P::kH264Main, {640, 63}, EncryptionScheme::kUnencrypted, false},
  };
  // The failing rows each break one bound: 1921 is one over the maximum width, 63 is one under the
  // minimum height, and High 10 lies outside the profile range.
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesSupportedVideoDecoderConfig(h264, Config(c.profile, c.size, c.scheme)),
              c.matches)
        << c.size.width << "x" << c.size.height;
  }

  // Copies the entry and flips one flag, so the 640x480 Main stream that matched above now depends
  // on its encryption alone.
  SupportedVideoDecoderConfig encrypted_only = h264;
  encrypted_only.require_encrypted = true;
  EXPECT_FALSE(MatchesSupportedVideoDecoderConfig(
      encrypted_only, Config(P::kH264Main, {640, 480}, EncryptionScheme::kUnencrypted)));
  EXPECT_TRUE(MatchesSupportedVideoDecoderConfig(
      encrypted_only, Config(P::kH264Main, {640, 480}, EncryptionScheme::kCbcs)));
  // Starts again from `h264`, not from `encrypted_only`, so that the entry does not require and
  // forbid encryption at once.
  SupportedVideoDecoderConfig clear_only = h264;
  clear_only.allow_encrypted = false;
  EXPECT_FALSE(MatchesSupportedVideoDecoderConfig(
      clear_only, Config(P::kH264Main, {640, 480}, EncryptionScheme::kCenc)));
}

}  // namespace
}  // namespace media
