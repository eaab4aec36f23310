// The block rate converter's configuration and its resampling, compared with scipy's polyphase
// resampler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "render_common/media/block_rate_converter.h"

namespace render_common {
namespace {

// A block is a hundredth of a second, so 48000 Hz gives 480 samples and 16000 Hz gives 160.
// Configuring again with the same values must keep the resamplers, and a refused configuration
// must leave the previous one in place.
TEST(BlockRateConverterTest, ConfigurationSizesAndKeepsResamplers) {
  BlockRateConverter<int16_t> converter;
  // Zeros are accepted here only because they equal the converter's initial state; once it is
  // configured, a zero rate or channel count is refused.
  EXPECT_EQ(ConfigureBlockRateConverter(&converter, 0, 0, 0), 0) << "the initial state matches";
  EXPECT_TRUE(converter.channels().empty());
  ASSERT_EQ(ConfigureBlockRateConverter(&converter, 48000, 16000, 2), 0);
  ASSERT_EQ(converter.channels().size(), 2u);
  EXPECT_EQ(converter.channel_data().size(), 2u);
  // Raw pointers, kept to tell whether the second identical call replaced the objects.
  std::vector<const BlockResampler*> resamplers;
  for (const auto& slot : converter.channels()) {
    EXPECT_EQ(slot.source.size(), 480u);
    EXPECT_EQ(slot.destination.size(), 160u);
    resamplers.push_back(slot.resampler.get());
  }
  EXPECT_EQ(ConfigureBlockRateConverter(&converter, 48000, 16000, 2), 0);
  EXPECT_EQ(converter.channels()[0].resampler.get(), resamplers[0]);
  EXPECT_EQ(converter.channels()[1].resampler.get(), resamplers[1]);

  struct Refused {
    int32_t source, destination;
    // The last two rows have positive rates that are still too low: 99 / 100 and 50 / 100 are both
    // 0 samples a block.
    uint64_t channels;
  } refused[] = {{48000, 0, 2}, {0, 16000, 2}, {-8000, 16000, 2}, {48000, 16000, 0}, {99, 16000, 1}, {48000, 50, 1}};
  for (const auto& r : refused) {
    EXPECT_EQ(ConfigureBlockRateConverter(&converter, r.source, r.destination, r.channels), -1)
        << r.source << " " << r.destination << " " << r.channels;
    EXPECT_EQ(converter.source_rate(), 48000);
    EXPECT_EQ(converter.destination_rate(), 16000);
    EXPECT_EQ(converter.channel_count(), 2u);
    EXPECT_EQ(converter.channels().size(), 2u);
  }

  // Going from two channels to one must shrink the lists. 22050 / 100 is rounded down from 220.5
  // to 220.
  ASSERT_EQ(ConfigureBlockRateConverter(&converter, 44100, 22050, 1), 0);
  ASSERT_EQ(converter.channels().size(), 1u);
  EXPECT_EQ(converter.channels()[0].source.size(), 441u);
  EXPECT_EQ(converter.channels()[0].destination.size(), 220u);
  EXPECT_EQ(converter.channel_data().size(), 1u);
  EXPECT_EQ(ConfigureBlockRateConverter(&converter, 100, 100, 1), 0) << "one sample a block";
}

// A file that cannot be opened gives an empty vector, which the caller's size check then catches.
std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> out;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
  return out;
}

// The source channel c, of `blocks` blocks: a sine of its own frequency.
float SourceSample(size_t frame, size_t channel, int32_t rate) {
  // Different frequencies, so that swapped or mixed channels would show up in the comparison.
  const double frequency = channel == 0 ? 440.0 : 1234.5;
  return static_cast<float>(0.5 * std::sin(2 * 3.14159265358979323846 * frequency * static_cast<double>(frame) / rate));
}

// Feeds a sine through the converter block by block, resamples the same whole signal with scipy,
// and compares the two after shifting by the converter's delay.
TEST(BlockRateConverterTest, AgreesWithPolyphaseResampling) {
  const char* python = std::getenv("RENDER_COMMON_PYTHON");
  ASSERT_NE(python, nullptr);
  struct Case {
    // up / down is the rate ratio in lowest terms, as 16000 / 48000 = 1 / 3.
    int32_t source, destination, up, down;
  } cases[] = {{48000, 16000, 1, 3}, {16000, 48000, 3, 1}};
  const size_t kBlocks = 30;
  const size_t kChannels = 2;
  for (const auto& c : cases) {
    BlockRateConverter<float> converter;
    ASSERT_EQ(converter.Configure(c.source, c.destination, kChannels), 0);
    const size_t in_block = static_cast<size_t>(c.source / 100);
    const size_t out_block = static_cast<size_t>(c.destination / 100);
    std::vector<float> produced;
    std::vector<std::vector<float>> sources(kChannels);
    for (size_t b = 0; b < kBlocks; ++b) {
      std::vector<float> in(in_block * kChannels);
      for (size_t i = 0; i < in_block; ++i) {
        for (size_t ch = 0; ch < kChannels; ++ch) {
          // The frame number runs on across blocks, so the sine has no jump where one block meets
          // the next.
          in[i * kChannels + ch] = SourceSample(b * in_block + i, ch, c.source);
          // scipy is given one channel at a time, so each is also kept on its own.
          sources[ch].push_back(in[i * kChannels + ch]);
        }
      }
      std::vector<float> out(out_block * kChannels);
      ASSERT_TRUE(converter.ConvertInterleaved(in.data(), out.data()));
      produced.insert(produced.end(), out.begin(), out.end());
    }
    const double delay = converter.channels()[0].resampler->delay();
    // The comparison shifts by whole output samples, so a fractional delay would make it
    // meaningless.
    ASSERT_EQ(delay, std::floor(delay));
    const size_t shift = static_cast<size_t>(delay);
    for (size_t ch = 0; ch < kChannels; ++ch) {
      // The process id keeps runs in parallel from sharing files; the channels of one run
      // overwrite them in turn.
      const std::string in_path = ::testing::TempDir() + "/rate_in_" + std::to_string(getpid()) + ".f32";
      const std::string out_path = ::testing::TempDir() + "/rate_out_" + std::to_string(getpid()) + ".f32";
      // The temporary stream is closed at the end of this statement, so the data is on file before
      // the command reads it.
      std::ofstream(in_path, std::ios::binary)
          .write(reinterpret_cast<const char*>(sources[ch].data()), static_cast<std::streamsize>(sources[ch].size() * 4));
      const std::string command = std::string(python) +
                                  " -c 'import sys, numpy; from scipy.signal import resample_poly; "
                                  "x = numpy.fromfile(sys.argv[1], dtype=numpy.float32).astype(numpy.float64); "
                                  "resample_poly(x, int(sys.argv[3]), int(sys.argv[4])).astype(numpy.float32).tofile(sys.argv[2])' " +
                                  in_path + " " + out_path + " " + std::to_string(c.up) + " " + std::to_string(c.down);
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const std::vector<float> reference = ReadFloats(out_path);
      ASSERT_EQ(reference.size(), kBlocks * out_block);
      // Past the first two blocks (the filter filling) and short of the reference's end effects.
      double squares = 0;
      size_t count = 0;
      // At 16000 Hz a block is 160 samples, so n starts at 320 and stops where n + shift reaches
      // 4800 - 320. That bound also keeps the index into produced within its frames.
      for (size_t n = 2 * out_block; n + shift + 2 * out_block < reference.size(); ++n) {
        const double d = produced[(n + shift) * kChannels + ch] - reference[n];
        squares += d * d;
        ++count;
      }
      // A large delay could leave the loop with nothing to compare, and the mean below would
      // divide by zero.
      ASSERT_GT(count, 0u);
      // The root mean square error, against sines of amplitude 0.5.
      EXPECT_LT(std::sqrt(squares / static_cast<double>(count)), 1e-3) << c.source << " -> " << c.destination << " channel " << ch;
    }
  }
}

TEST(BlockRateConverterTest, SixteenBitSamplesRoundAndClamp) {
  BlockRateConverter<int16_t> converter;
  ASSERT_EQ(converter.Configure(8000, 8000, 1), 0);
  std::vector<int16_t> in(80, 32767);
  std::vector<int16_t> out(80);
  // The first blocks still contain the filter filling up from silence, so only the output of the
  // fourth is checked.
  for (int b = 0; b < 4; ++b) ASSERT_TRUE(converter.ConvertInterleaved(in.data(), out.data()));
  // Filter overshoot past 32767 has to be clamped; if it wrapped around, the sample would be
  // negative and fail here.
  for (int16_t s : out) EXPECT_GE(s, 32700);
  BlockRateConverter<int16_t> unconfigured;
  EXPECT_FALSE(unconfigured.ConvertInterleaved(in.data(), out.data()));
}

}  // namespace
}  // namespace render_common
