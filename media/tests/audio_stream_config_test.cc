/*
 * Pins down the stream configuration's value behaviour: which codec strings are recognised, the
 * names and bitstream flags of codecs, what makes a configuration valid, and the exact text of its
 * description. No audio is processed. The configuration tests fill an object through Set, mostly
 * by way of a small AAC helper, and then read the derived numbers back. Fields with setters of
 * their own follow a different rule from those Set takes, and one test is devoted to that
 * difference.
 */
#include "media/base/audio_stream_config.h"

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(AudioStreamConfigTest, StringToAudioCodec) {
  // Matching is case-sensitive, with both spellings accepted just for some codecs: "mp4a.A5" and
  // "mp4a.a5" are AC-3, but "mp4a.6b" is unknown although "mp4a.6B" is MP3. Some entries are
  // prefixes: whatever follows "mp4a.40." is AAC, while "mp4a.40" without the last dot is unknown.
  // A leading space is not trimmed.
  struct Case {
    const char* text;
    AudioCodec codec;
  } cases[] = {
      {"mp4a.6B", AudioCodec::kMp3},     {"mp4a.6b", AudioCodec::kUnknown},
      {"mp4a.69", AudioCodec::kMp3},     {"mp3", AudioCodec::kMp3},
      {"mp4a.A5", AudioCodec::kAc3},     {"mp4a.a5", AudioCodec::kAc3},
      {"ac-3", AudioCodec::kAc3},        {"mp4a.AE", AudioCodec::kAc4},
      {"ac-4", AudioCodec::kAc4},        {"ac-4.02.01.01", AudioCodec::kAc4},
      {"AC-4", AudioCodec::kUnknown},    {"aac", AudioCodec::kAac},
      {"mp4a.40.2", AudioCodec::kAac},   {"mp4a.40.", AudioCodec::kAac},
      {"mp4a.40.anything", AudioCodec::kAac}, {"mp4a.40", AudioCodec::kUnknown},
      {"mp4a.A6", AudioCodec::kEac3},    {"ec-3", AudioCodec::kEac3},
      {"mp4a.a9", AudioCodec::kDts},     {"dtsc", AudioCodec::kDts},
      {"mp4a.AC", AudioCodec::kDtsExpress}, {"dtse", AudioCodec::kDtsExpress},
      {"mp4a.b2", AudioCodec::kDtsxP2},  {"dtsx", AudioCodec::kDtsxP2},
      {"alac", AudioCodec::kAlac},       {"flac", AudioCodec::kFlac},
      {"fLaC", AudioCodec::kUnknown},    {"mhm1.0x0D", AudioCodec::kMpegHAudio},
      {"mha1.", AudioCodec::kMpegHAudio}, {"vorbis", AudioCodec::kVorbis},
      {"opus", AudioCodec::kOpus},       {"Opus", AudioCodec::kUnknown},
      {"", AudioCodec::kUnknown},        {" opus", AudioCodec::kUnknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringToAudioCodec(c.text), c.codec) << '"' << c.text << '"';
}

TEST(AudioStreamConfigTest, Names) {
  EXPECT_EQ(AudioCodecName(AudioCodec::kOpus), "opus");
  EXPECT_EQ(AudioCodecName(AudioCodec::kMp3), "mp3");
  EXPECT_EQ(AudioCodecName(AudioCodec::kUnknown), "unknown");
  // The AAC name is what StringToAudioCodec reads as AAC.
  EXPECT_EQ(AudioCodecName(AudioCodec::kAac).size(), 3u);
  // Round trip: the name given out for AAC has to be one the parser accepts.
  EXPECT_EQ(StringToAudioCodec(AudioCodecName(AudioCodec::kAac)), AudioCodec::kAac);
  EXPECT_EQ(AudioCodecProfileName(AudioCodecProfile::kUnknown), "unknown");
  EXPECT_EQ(AudioCodecProfileName(AudioCodecProfile::kXheAac), "xhe-aac");
}

TEST(AudioStreamConfigTest, BitstreamFormats) {
  // The nonzero values are distinct powers of two, so they can be combined as flags. Zero means
  // the codec has no such flag, which holds for DTS Express although DTS has one.
  EXPECT_EQ(AudioCodecBitstreamFormat(AudioCodec::kEac3), 4u);
  EXPECT_EQ(AudioCodecBitstreamFormat(AudioCodec::kAc3), 8u);
  EXPECT_EQ(AudioCodecBitstreamFormat(AudioCodec::kDts), 16u);
  EXPECT_EQ(AudioCodecBitstreamFormat(AudioCodec::kDtsxP2), 64u);
  EXPECT_EQ(AudioCodecBitstreamFormat(AudioCodec::kAac), 0u);
  EXPECT_EQ(AudioCodecBitstreamFormat(AudioCodec::kDtsExpress), 0u);
}

// Leaves the sample rate as the one thing that varies, so a validity check on the result tests the
// rate limits alone.
AudioStreamConfig StereoAac(int32_t sample_rate) {
  AudioStreamConfig config;
  config.Set(AudioCodec::kAac, SampleFormat::kS16, ChannelLayout::kStereo, sample_rate, {},
             EncryptionScheme::kUnencrypted, MediaTime(), 0);
  return config;
}

TEST(AudioStreamConfigTest, Validity) {
  AudioStreamConfig config;
  // A default-constructed configuration is not valid until Set has supplied usable values.
  EXPECT_FALSE(config.IsValid());
  EXPECT_EQ(config.channel_layout(), ChannelLayout::kUnsupported);

  config = StereoAac(48000);
  EXPECT_TRUE(config.IsValid());
  EXPECT_EQ(config.bytes_per_channel(), 2);
  EXPECT_EQ(config.channels(), 2);
  // 2 bytes per channel * 2 channels = 4.
  EXPECT_EQ(config.bytes_per_frame(), 4);

  // The upper rate limit is inclusive: 768000 passes and 768001 does not.
  EXPECT_TRUE(StereoAac(768000).IsValid());
  EXPECT_FALSE(StereoAac(768001).IsValid());
  EXPECT_FALSE(StereoAac(0).IsValid());

  AudioStreamConfig delayed;
  delayed.Set(AudioCodec::kOpus, SampleFormat::kF32, ChannelLayout::kMono, 48000, {},
              EncryptionScheme::kUnencrypted, MediaTime(), -1);
  EXPECT_FALSE(delayed.IsValid());
  // The same object is reused: this call replaces the negative codec delay with 0, so the negative
  // seek preroll is the one remaining reason to be invalid.
  delayed.Set(AudioCodec::kOpus, SampleFormat::kF32, ChannelLayout::kMono, 48000, {},
              EncryptionScheme::kUnencrypted, MediaTime::Microseconds(-1), 0);
  EXPECT_FALSE(delayed.IsValid());
  delayed.Set(AudioCodec::kOpus, SampleFormat::kAc3, ChannelLayout::kMono, 48000, {},
              EncryptionScheme::kUnencrypted, MediaTime(), 0);
  EXPECT_TRUE(delayed.IsValid());  // bitstream formats count one byte per channel
}

TEST(AudioStreamConfigTest, SetKeepsTheSeparatelySetFields) {
  // Set leaves profile and AAC extra data alone but turns decoder-delay discarding back on.
  AudioStreamConfig other;
  // These three go in before Set on purpose; set afterwards, they could not show what Set keeps
  // and what it resets.
  other.set_profile(AudioCodecProfile::kXheAac);
  other.set_aac_extra_data({1, 2});
  other.disable_discard_decoder_delay();
  other.Set(AudioCodec::kAac, SampleFormat::kS16, ChannelLayout::kStereo, 44100, {7},
            EncryptionScheme::kCenc, MediaTime(), 0);
  EXPECT_EQ(other.profile(), AudioCodecProfile::kXheAac);
  EXPECT_EQ(other.aac_extra_data(), (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(other.should_discard_decoder_delay());
  EXPECT_TRUE(other.is_encrypted());
  // Both byte vectors have to travel with a copy, not just the one Set received.
  AudioStreamConfig copy = other;
  EXPECT_EQ(copy.extra_data(), (std::vector<uint8_t>{7}));
  EXPECT_EQ(copy.aac_extra_data(), (std::vector<uint8_t>{1, 2}));
}

TEST(AudioStreamConfigTest, Describe) {
  AudioStreamConfig config = StereoAac(48000);
  // The whole string is compared, so a new field, a changed order or a different unit has to be
  // matched here.
  EXPECT_EQ(config.Describe(),
            "codec: aac, profile: unknown, bytes_per_channel: 2, channel_layout: STEREO, "
            "channels: 2, samples_per_second: 48000, sample_format: Signed 16-bit, "
            "bytes_per_frame: 4, seek_preroll: 0us, codec_delay: 0, has extra data: false, "
            "encryption scheme: Unencrypted, discard decoder delay: true, "
            "target_output_channel_layout: NONE, target_output_sample_format: Unknown sample "
            "format, has aac extra data: false");
}

}  // namespace
}  // namespace media
