/*
 * Checks two value types from the encoder configuration code. The first test covers the defaults
 * of a supported profile and which differences make two of them unequal. The second builds an
 * H.264 configuration, compares its whole description with a literal, then derives a VP9 one from
 * it to see which parts appear, vanish or move to the end.
 */
#include "media/encoding/encode_accelerator_config.h"

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(EncoderSupportedProfileTest, DefaultsAndEquality) {
  const EncoderSupportedProfile empty = InitEncoderSupportedProfile();
  EXPECT_EQ(empty.profile, -1);
  EXPECT_TRUE(empty.scalability_modes.empty());
  EXPECT_FALSE(empty.is_software_codec);

  const EncoderSupportedProfile base = InitEncoderSupportedProfile(12, {1920, 1080}, 30, 1, 3, {0, 1, 2});
  EXPECT_EQ(base.min_resolution, (MediaSize{0, 0}));
  EXPECT_EQ(base, EncoderSupportedProfile(base));
  // Order counts in the comparison: {0, 1, 2} and {0, 2, 1} hold the same modes and still differ.
  EncoderSupportedProfile reordered = base;
  reordered.scalability_modes = {0, 2, 1};
  EXPECT_NE(base, reordered);
  EncoderSupportedProfile software = base;
  software.is_software_codec = true;
  EXPECT_NE(base, software);
}

TEST(EncodeAcceleratorConfigTest, Description) {
  EncodeAcceleratorConfig h264;
  h264.input_format = 1;
  h264.input_visible_size = {640, 360};
  h264.output_profile = static_cast<int32_t>(VideoCodecProfile::kH264Main);
  h264.bitrate = Bitrate::Constant(300000);
  h264.initial_framerate = 30;
  h264.h264_output_level = 31;
  const std::string name(VideoCodecProfileName(VideoCodecProfile::kH264Main));
  EXPECT_EQ(DescribeEncodeAcceleratorConfig(h264),
            "input format: I420, input visible size: 640x360, output profile: " + name +
                ", bitrate: constant 300000 bps, initial frame rate: 30, H.264 output level: 31, "
                "constrained H.264: false, storage type of input: shmem fd, content type: camera");

  // The copy keeps h264_output_level at 31, so the missing "H.264" text below shows that the
  // profile decides whether those parts are printed, not whether the level is set.
  EncodeAcceleratorConfig vp9 = h264;
  vp9.output_profile = static_cast<int32_t>(VideoCodecProfile::kVp9Profile0);
  vp9.initial_framerate.reset();
  vp9.gop_length = 120;
  vp9.content_type = AcceleratorContentType::kDisplay;
  vp9.bitrate = Bitrate::Variable(300000, 600000);
  vp9.spatial_layers.push_back({640, 360, 300000, 30, 56, 3});
  vp9.inter_layer_pred = InterLayerPrediction::kOnKeyPicture;
  const std::string text = DescribeEncodeAcceleratorConfig(vp9);
  EXPECT_EQ(text.find("H.264"), std::string::npos) << text;
  EXPECT_EQ(text.find("initial frame rate"), std::string::npos);
  EXPECT_NE(text.find("bitrate: variable 300000 bps (peak 600000 bps), group of pictures length: 120"),
            std::string::npos) << text;
  // Matching the end of the text pins the order too: content type, then the layers, then the
  // inter-layer mode.
  EXPECT_TRUE(text.ends_with(", content type: display, {spatial layer 0: 640x360, bitrate: 300000 bps, "
                             "frame rate: 30, max qp: 56, temporal layers: 3}, inter-layer coding: key frame"))
      << text;
}

}  // namespace
}  // namespace media
