// The streamed source a media player reads (bytes at their offsets, reads that wait for them, a
// bounded cache) and the rate changer of its audio, on their own.
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/audio_time_stretch.h"
#include "engine/renderer/media_resource.h"

namespace engine {
namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

std::string Bytes(size_t size, char first) {
  std::string bytes(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i % 50);
  return bytes;
}

TEST(StreamedMediaSourceTest, ReadsWaitForTheirBytesAndRangesMerge) {
  int waits = 0;
  StreamedMediaSource source(1 << 20, [&] { ++waits; });
  source.Append(0, Bytes(1000, 'a'));
  uint8_t data[64];
  int got = -5;
  source.Read(990, 64, data, base::BindOnce([](int* out, int n) { *out = n; }, &got));
  // What is there is read at once, short of the gap.
  EXPECT_EQ(got, 10);
  EXPECT_EQ(waits, 0);
  got = -5;
  source.Read(5000, 64, data, base::BindOnce([](int* out, int n) { *out = n; }, &got));
  EXPECT_EQ(got, -5);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(source.WaitingAt(), std::optional<int64_t>(5000));
  // Bytes elsewhere leave it waiting; bytes there complete it.
  source.Append(1000, Bytes(2000, 'b'));
  EXPECT_EQ(got, -5);
  source.Append(4990, Bytes(100, 'c'));
  EXPECT_EQ(got, 64);
  EXPECT_EQ(data[0], static_cast<uint8_t>('c' + 10));
  EXPECT_FALSE(source.WaitingAt());
  EXPECT_EQ(source.Ranges(), (Ranges{{0, 3000}, {4990, 5090}}));
  EXPECT_EQ(source.ContiguousFrom(500), 2500);
  // Past the known size a read ends; a stop aborts the one waiting.
  source.SetSize(5090);
  source.Read(5090, 8, data, base::BindOnce([](int* out, int n) { *out = n; }, &got));
  EXPECT_EQ(got, 0);
  source.Read(3000, 8, data, base::BindOnce([](int* out, int n) { *out = n; }, &got));
  source.Stop();
  EXPECT_EQ(got, media::DataSource::kAborted);
}

TEST(StreamedMediaSourceTest, TheCacheStaysBoundedAndKeepsWhatIsAheadOfTheReads) {
  const int64_t page = StreamedMediaSource::kPageBytes;
  StreamedMediaSource source(8 * page, nullptr);
  uint8_t data[16];
  int got = 0;
  // The reads are at page 20: a long run from 0 loses its pages before that, not after.
  source.Append(20 * page, Bytes(4 * page, 'x'));
  source.Read(20 * page, 16, data, base::BindOnce([](int* out, int n) { *out = n; }, &got));
  source.Append(0, Bytes(10 * page, 'y'));
  EXPECT_LE(source.held_bytes(), 8 * page);
  EXPECT_EQ(source.ContiguousFrom(20 * page), 4 * page);
  EXPECT_FALSE(source.Has(0));
  // A failed load fails the read that waits.
  source.Read(40 * page, 16, data, base::BindOnce([](int* out, int n) { *out = n; }, &got));
  source.Fail();
  EXPECT_EQ(got, media::DataSource::kReadError);
}

// The frequency of `samples` by zero crossings.
double Frequency(const std::vector<float>& samples, int rate) {
  int crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  return crossings / 2.0 / (double(samples.size()) / rate);
}

TEST(AudioTimeStretchTest, RatesKeepOrMoveThePitchAndUseTheirShareOfInput) {
  constexpr int kRate = 48000;
  struct Case {
    double rate;
    bool keep_pitch;
    double frequency;
  } kCases[] = {{2.0, true, 440}, {0.5, true, 440}, {1.5, true, 440}, {2.0, false, 880}, {0.5, false, 220}, {1.0, true, 440}};
  for (const Case& c : kCases) {
    AudioTimeStretch stretch(2, kRate);
    std::vector<float> tone(kRate * 5);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2 * std::numbers::pi * 440 * i / kRate);
    const float* planes[] = {tone.data(), tone.data()};
    stretch.Push(planes, static_cast<int>(tone.size()), 1000000);
    std::vector<float> left(kRate / 2), right(kRate / 2);
    float* out[] = {left.data(), right.data()};
    std::vector<float> heard;
    for (int pulls = 0; pulls < 4; ++pulls) {
      ASSERT_EQ(stretch.Pull(out, static_cast<int>(left.size()), c.rate, c.keep_pitch), static_cast<int>(left.size()));
      heard.insert(heard.end(), left.begin(), left.end());
    }
    EXPECT_NEAR(Frequency(heard, kRate), c.frequency, c.frequency * 0.03) << c.rate << " " << c.keep_pitch;
    // Two seconds out took `rate` times that of media.
    EXPECT_NEAR((stretch.position_us() - 1000000) / 1e6, 2 * c.rate, 0.05) << c.rate << " " << c.keep_pitch;
    // The channels stay alike, and nothing is louder than the input.
    float peak = 0;
    for (size_t i = 0; i < left.size(); ++i) {
      EXPECT_EQ(left[i], right[i]);
      peak = std::max(peak, std::abs(left[i]));
    }
    EXPECT_LE(peak, 1.01f);
  }
}

TEST(AudioTimeStretchTest, InputThatJumpsStartsOverAndRunningOutGivesLess) {
  AudioTimeStretch stretch(1, 48000);
  std::vector<float> input(4800, 0.25f);
  const float* planes[] = {input.data()};
  stretch.Push(planes, 4800, 0);
  // A seek's input: the place is the new one.
  stretch.Push(planes, 4800, 5000000);
  EXPECT_EQ(stretch.position_us(), 5000000);
  EXPECT_EQ(stretch.buffered_frames(), 4800);
  std::vector<float> out(48000);
  float* outs[] = {out.data()};
  const int written = stretch.Pull(outs, 48000, 2.0, true);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 4800 / 2);
}

}  // namespace
}  // namespace engine
