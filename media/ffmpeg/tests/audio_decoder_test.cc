#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "media/ffmpeg/tests/audio_decode_util.h"
#include "media/ffmpeg/tests/ffmpeg_files.h"

namespace media {
namespace {

using testing::DecodeAudioFile;
using testing::FfmpegReferenceSamples;
using testing::MakeMedia;

// A tone of its own frequency on each channel.
std::string Tones(int channels, int rate, double seconds = 1.0) {
  std::string expressions;
  for (int c = 0; c < channels; ++c) {
    if (c) expressions += "|";
    expressions += "0.4*sin(" + std::to_string(220 + 110 * c) + "*2*PI*t)";
  }
  return "-f lavfi -i \"aevalsrc=" + expressions + ":s=" + std::to_string(rate) +
         ":d=" + std::to_string(seconds) + "\"";
}

// Our samples equal ffmpeg's after `front` frames that ffmpeg trims and we keep (the codec delay
// that the container states and that the demuxer, not the decoder, applies); a tail that ffmpeg
// trims at the end may also remain.
void ExpectMatchesFfmpeg(const std::string& path, int front, const std::string& what) {
  const testing::DecodedAudio decoded = DecodeAudioFile(path);
  ASSERT_TRUE(decoded.opened) << what;
  ASSERT_TRUE(decoded.init_status.is_ok()) << what;
  EXPECT_EQ(decoded.decode_failures, 0) << what;
  const std::vector<float> reference = FfmpegReferenceSamples(path);
  ASSERT_FALSE(reference.empty()) << what;
  const size_t offset = static_cast<size_t>(front) * decoded.channels;
  ASSERT_GE(decoded.samples.size(), offset + reference.size()) << what;
  size_t mismatches = 0;
  size_t first = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    if (decoded.samples[offset + i] != reference[i] && mismatches++ == 0) first = i;
  }
  EXPECT_EQ(mismatches, 0u) << what << ": first differing sample " << first;
  // What remains past ffmpeg's end is less than two codec frames.
  EXPECT_LE(decoded.samples.size() - offset - reference.size(), size_t{2 * 2048} * decoded.channels)
      << what;
}

class FfmpegAudioDecoderTest : public ::testing::Test {
 protected:
  base::MessageLoop loop_;
};

struct CodecCase {
  const char* name;
  std::string arguments;
  int codec_delay;  // frames ffmpeg trims at the front
};

class FfmpegAudioCodecTest : public FfmpegAudioDecoderTest,
                             public ::testing::WithParamInterface<CodecCase> {};

// Opus states its pre-skip in the extra data, which the decoder applies itself; the LAME header's
// delay of an MP3 file is the demuxer's to apply.
TEST_P(FfmpegAudioCodecTest, DecodesLikeFfmpeg) {
  const CodecCase& c = GetParam();
  const std::string path = MakeMedia(c.name, c.arguments);
  ASSERT_FALSE(path.empty()) << c.name;
  ExpectMatchesFfmpeg(path, c.codec_delay, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FfmpegAudioCodecTest,
    ::testing::Values(CodecCase{"opus51.ogg", Tones(6, 48000) + " -c:a libopus -b:a 160k", 0},
                      CodecCase{"opus_mono.ogg", Tones(1, 48000) + " -c:a libopus", 0},
                      CodecCase{"vorbis6.ogg", Tones(6, 22050) + " -c:a libvorbis", 0},
                      CodecCase{"flac24.flac", Tones(3, 96000) + " -c:a flac -sample_fmt s32", 0},
                      CodecCase{"aac_mono8k.aac", Tones(1, 8000) + " -c:a aac", 0},
                      CodecCase{"mp3_11k.mp3", Tones(1, 11025) + " -c:a libmp3lame", 1105},
                      CodecCase{"s24.wav", Tones(2, 44100) + " -c:a pcm_s24le", 0}),
    [](const auto& info) {
      std::string name = info.param.name;
      return name.substr(0, name.find('.'));
    });

TEST_F(FfmpegAudioDecoderTest, JoinedAdtsChangesRateMidStream) {
  const std::string first = MakeMedia("join_44k.aac", Tones(2, 44100, 0.5) + " -c:a aac");
  const std::string second = MakeMedia("join_48k.aac", Tones(2, 48000, 0.5) + " -c:a aac");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const std::string joined = testing::TestFileDirectory() + "/joined.aac";
  ASSERT_EQ(0, std::system(("cat '" + first + "' '" + second + "' > '" + joined + "'").c_str()));

  const testing::DecodedAudio decoded = DecodeAudioFile(joined);
  ASSERT_TRUE(decoded.init_status.is_ok());
  EXPECT_EQ(decoded.decode_failures, 0);
  ASSERT_FALSE(decoded.sample_rates.empty());
  EXPECT_EQ(decoded.sample_rates.front(), 44100);
  EXPECT_EQ(decoded.sample_rates.back(), 48000);
  EXPECT_EQ(decoded.last_config.sample_rate(), 48000);

  // Up to the join the samples are ffmpeg's own (past it ffmpeg's tool resamples to the first
  // rate, which a player does not).
  const std::vector<float> reference = FfmpegReferenceSamples(first);
  ASSERT_GE(decoded.samples.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    ASSERT_EQ(decoded.samples[i], reference[i]) << i;
  }
  // The buffers at the first rate hold the first part's frames, no more: the first frame at the
  // new rate carries the new rate.
  size_t first_rate_frames = 0;
  for (size_t i = 0; i < decoded.sample_rates.size(); ++i) {
    if (decoded.sample_rates[i] == 44100) first_rate_frames += decoded.frame_counts[i];
  }
  EXPECT_EQ(first_rate_frames, reference.size() / 2);
  // Every frame of both parts came out: 1024 per ADTS frame.
  const size_t frames = decoded.samples.size() / 2;
  EXPECT_EQ(frames % 1024, 0u);
  EXPECT_GE(frames, reference.size() / 2 + 24000u);
}

// Every file of BRONTILE_AUDIO_CORPUS that ffmpeg decodes decodes here to the same samples, or to
// the same samples behind a front trim of the container's stated delay. A stream whose sample rate
// changes (joined ADTS streams) is compared up to the first change: past it ffmpeg's tool resamples
// to the first rate, which a player does not; the rest is checked by its frame count and rate.
TEST_F(FfmpegAudioDecoderTest, Corpus) {
  const char* dir = std::getenv("BRONTILE_AUDIO_CORPUS");
  if (!dir) GTEST_SKIP() << "BRONTILE_AUDIO_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    const std::vector<float> reference = FfmpegReferenceSamples(path);
    const testing::DecodedAudio decoded = DecodeAudioFile(path);
    if (reference.empty() || !decoded.opened) continue;  // not audio ffmpeg reads
    ++files;
    ASSERT_TRUE(decoded.init_status.is_ok()) << path;
    ASSERT_FALSE(decoded.sample_rates.empty()) << path;
    // The frames before the first change of rate, and the rates before and after it.
    const int first_rate = decoded.sample_rates.front();
    size_t before = 0, buffer = 0;
    for (; buffer < decoded.sample_rates.size() && decoded.sample_rates[buffer] == first_rate; ++buffer) {
      before += decoded.frame_counts[buffer];
    }
    const bool changes = buffer < decoded.sample_rates.size();
    const size_t channels = decoded.channels;
    const size_t compared = changes ? std::min(before * channels, reference.size()) : reference.size();
    ASSERT_GE(decoded.samples.size(), compared) << path;
    const size_t extra = changes ? 0 : decoded.samples.size() - reference.size();
    bool found = false;
    for (size_t offset = 0; offset <= extra && !found; offset += channels) {
      found = std::equal(reference.begin(), reference.begin() + compared, decoded.samples.begin() + offset);
    }
    EXPECT_TRUE(found) << path;
    if (!changes) continue;
    // Past the change: ffmpeg's frames at the first rate last as long as ours at theirs (within
    // two codec frames), and every buffer after it has a rate of its own stream.
    double ours = 0;
    for (size_t i = buffer; i < decoded.sample_rates.size(); ++i) {
      EXPECT_GT(decoded.sample_rates[i], 0) << path;
      ours += double(decoded.frame_counts[i]) / decoded.sample_rates[i];
    }
    const double theirs = double(reference.size() / channels - std::min(before, reference.size() / channels)) /
                          first_rate;
    EXPECT_NEAR(ours, theirs, 2.0 * 2048 / first_rate) << path;
  }
  EXPECT_GT(files, 0) << "no audio in " << dir;
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// A mono output target asks libavcodec to mix down; the stream still decodes as configured.
TEST_F(FfmpegAudioDecoderTest, OpusWithAMonoTarget) {
  const std::string path = MakeMedia("opus_stereo.ogg", Tones(2, 48000, 0.3) + " -c:a libopus");
  ASSERT_FALSE(path.empty());
  const testing::DecodedAudio decoded = DecodeAudioFile(path, ChannelLayout::kMono);
  ASSERT_TRUE(decoded.init_status.is_ok()) << decoded.init_status.code();
  EXPECT_EQ(decoded.decode_failures, 0);
  EXPECT_FALSE(decoded.samples.empty());
  EXPECT_EQ(decoded.last_config.codec(), AudioCodec::kOpus);
  EXPECT_EQ(decoded.channels, decoded.last_config.channels());
}

}  // namespace
}  // namespace media
