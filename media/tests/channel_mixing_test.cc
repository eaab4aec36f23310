#include "media/audio/channel_mixer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/files/scoped_temp_dir.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media {
namespace {

constexpr float h = kHalfPower;

struct MatrixCase {
  const char* name;
  ChannelLayout in;
  int in_channels;
  ChannelLayout out;
  int out_channels;
  ChannelMatrix expected;
  bool remapping;
};

TEST(ChannelMixingMatrixTest, Table) {
  const MatrixCase cases[] = {
      {"mono to stereo", ChannelLayout::kMono, 1, ChannelLayout::kStereo, 2, {{1}, {1}}, true},
      {"stereo to mono", ChannelLayout::kStereo, 2, ChannelLayout::kMono, 1, {{0.5f, 0.5f}},
       false},
      // L R C LFE SL SR: center, LFE and the side pair fold into the fronts at half power.
      {"5.1 to stereo", ChannelLayout::k5_1, 6, ChannelLayout::kStereo, 2,
       {{1, 0, h, h, h, 0}, {0, 1, h, h, 0, h}}, false},
      {"discrete 6 to stereo", ChannelLayout::kDiscrete, 6, ChannelLayout::kStereo, 2,
       {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}}, true},
      {"stereo to 5.1", ChannelLayout::kStereo, 2, ChannelLayout::k5_1, 6,
       {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, true},
      // A mono input goes to the fronts at full scale, never to the center speaker; silent rows
      // after a spread make it a multiply, not a copy.
      {"mono to 5.1", ChannelLayout::kMono, 1, ChannelLayout::k5_1, 6,
       {{1}, {1}, {0}, {0}, {0}, {0}}, false},
      // L R BL BR.
      {"quad to stereo", ChannelLayout::kQuad, 4, ChannelLayout::kStereo, 2,
       {{1, 0, h, 0}, {0, 1, 0, h}}, false},
      // Side speakers stand in for missing backs at full scale.
      {"quad to 5.1", ChannelLayout::kQuad, 4, ChannelLayout::k5_1, 6,
       {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
       false},
      // 7.1 is L R C LFE SL SR BL BR: the backs join the sides at half power.
      {"7.1 to 5.1", ChannelLayout::k7_1, 8, ChannelLayout::k5_1, 6,
       {{1, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, 0, 0, 0, 0, 0, 0},
        {0, 0, 1, 0, 0, 0, 0, 0},
        {0, 0, 0, 1, 0, 0, 0, 0},
        {0, 0, 0, 0, 1, 0, h, 0},
        {0, 0, 0, 0, 0, 1, 0, h}},
       false},
      // L R C LFE SL SR into mono: fronts at half power, the rest into center.
      {"5.1 to mono", ChannelLayout::k5_1, 6, ChannelLayout::kMono, 1, {{h, h, 1, h, h, h}},
       false},
      // L R C BC: the back center spreads to the fronts.
      {"4.0 to stereo", ChannelLayout::k4_0, 4, ChannelLayout::kStereo, 2,
       {{1, 0, h, h}, {0, 1, h, h}}, false},
  };
  for (const MatrixCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelMatrix matrix;
    EXPECT_EQ(BuildChannelMixingMatrix(c.in, c.in_channels, c.out, c.out_channels, matrix),
              c.remapping);
    ASSERT_EQ(matrix.size(), c.expected.size());
    for (size_t r = 0; r < matrix.size(); ++r) {
      ASSERT_EQ(matrix[r].size(), c.expected[r].size());
      for (size_t col = 0; col < matrix[r].size(); ++col)
        EXPECT_FLOAT_EQ(matrix[r][col], c.expected[r][col]) << "row " << r << " col " << col;
    }
  }
}

// A layout whose stated count is smaller than its positions never indexes past the matrix.
TEST(ChannelMixingMatrixTest, ShortChannelCountStaysInBounds) {
  ChannelMatrix matrix;
  BuildChannelMixingMatrix(ChannelLayout::k7_1, 3, ChannelLayout::k5_1, 2, matrix);
  ASSERT_EQ(matrix.size(), 2u);
  EXPECT_EQ(matrix[0], (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(matrix[1], (std::vector<float>{0, 1, 0}));
}

TEST(ChannelMixerTest, RemapCopiesAndSilencesUnusedRows) {
  ChannelMixer mixer(ChannelLayout::kStereo, 2, ChannelLayout::k5_1, 6);
  ASSERT_TRUE(mixer.remapping());
  auto in = AudioSampleBus::Create(2, 4);
  auto out = AudioSampleBus::Create(6, 4);
  for (int i = 0; i < 4; ++i) {
    in->channel(0)[i] = 0.1f * i;
    in->channel(1)[i] = -0.2f * i;
    for (int c = 0; c < 6; ++c) out->channel(c)[i] = 9.0f;  // stale contents must not survive
  }
  mixer.Transform(*in, *out);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out->channel(0)[i], in->channel(0)[i]);
    EXPECT_EQ(out->channel(1)[i], in->channel(1)[i]);
    for (int c = 2; c < 6; ++c) EXPECT_EQ(out->channel(c)[i], 0.0f);
  }
}

// Files made by ffmpeg, mixed by us, against ffmpeg's pan filter with the same coefficients.
class ChannelMixerFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  std::string Path(std::string_view name) const { return (dir_.GetPath() / name).value(); }

  static std::vector<float> ReadF32(const std::string& path) {
    const std::vector<uint8_t> bytes = testing::ReadFile(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

  // Mixes `wav` (of `channels` channels in `layout`) to stereo both ways and compares.
  void ExpectMatchesPan(const std::string& wav, ChannelLayout layout, int channels) {
    SCOPED_TRACE(wav);
    ChannelMixer mixer(layout, channels, ChannelLayout::kStereo, 2);
    std::string pan = "pan=stereo";
    for (int r = 0; r < 2; ++r) {
      absl::StrAppendFormat(&pan, "%sc%d=", r == 0 ? "|" : "|", r);
      for (int c = 0; c < channels; ++c)
        absl::StrAppendFormat(&pan, "%s%.9g*c%d", c ? "+" : "", mixer.matrix()[r][c], c);
    }
    const std::string ours_raw = Path("in.f32"), theirs_raw = Path("pan.f32");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + wav +
                           "' -f f32le -c:a pcm_f32le '" + ours_raw + "'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + wav + "' -af '" + pan +
                           "' -f f32le -c:a pcm_f32le '" + theirs_raw + "'")
                              .c_str()),
              0)
        << pan;
    const std::vector<float> interleaved = ReadF32(ours_raw);
    const std::vector<float> expected = ReadF32(theirs_raw);
    const int frames = static_cast<int>(interleaved.size()) / channels;
    ASSERT_GT(frames, 0);
    ASSERT_EQ(expected.size(), static_cast<size_t>(frames) * 2);
    auto in = AudioSampleBus::Create(channels, frames);
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < channels; ++c) in->channel(c)[f] = interleaved[f * channels + c];
    auto out = AudioSampleBus::Create(2, frames);
    mixer.Transform(*in, *out);
    int mismatches = 0;
    for (int f = 0; f < frames && mismatches < 5; ++f)
      for (int c = 0; c < 2; ++c)
        if (std::abs(out->channel(c)[f] - expected[f * 2 + c]) > 1e-6f) {
          ADD_FAILURE() << "frame " << f << " channel " << c << ": " << out->channel(c)[f]
                        << " vs " << expected[f * 2 + c];
          ++mismatches;
        }
  }

  base::ScopedTempDir dir_;
};

TEST_F(ChannelMixerFfmpegTest, SurroundAndQuadMatchPan) {
  struct Source {
    const char* name;
    const char* ffmpeg_layout;
    ChannelLayout layout;
    int channels;
  };
  const Source sources[] = {
      {"5.1", "5.1(side)", ChannelLayout::k5_1, 6},
      {"quad", "quad", ChannelLayout::kQuad, 4},
  };
  for (const Source& s : sources) {
    // A different tone on each channel, quiet enough that the sums stay below full scale.
    std::string exprs;
    for (int c = 0; c < s.channels; ++c)
      absl::StrAppendFormat(&exprs, "%s0.2*sin(2*PI*%d*t)", c ? "|" : "", 220 + 110 * c);
    const std::string wav = Path(std::string(s.name) + ".wav");
    ASSERT_EQ(std::system(absl::StrFormat("ffmpeg -nostdin -v error -y -f lavfi -i "
                                          "'aevalsrc=%s:s=44100:d=0.5:c=%s' -c:a pcm_f32le '%s'",
                                          exprs, s.ffmpeg_layout, wav)
                              .c_str()),
              0);
    ExpectMatchesPan(wav, s.layout, s.channels);
  }
}

// Every .wav of the directory named by BRONTILE_AUDIO_MIX_CORPUS, its layout guessed from its
// channel count.
TEST_F(ChannelMixerFfmpegTest, CorpusMatchesPan) {
  const char* dir = std::getenv("BRONTILE_AUDIO_MIX_CORPUS");
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_AUDIO_MIX_CORPUS is not set";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".wav") continue;
    const std::string count = testing::Capture(
        "ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 '" +
        entry.path().string() + "'");
    const int channels = std::atoi(count.c_str());
    ASSERT_GT(channels, 0) << entry.path();
    ExpectMatchesPan(entry.path().string(), GuessChannelLayout(channels), channels);
  }
}

}  // namespace
}  // namespace media
