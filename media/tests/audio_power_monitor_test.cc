/*
 * Checks the power monitor by scanning whole buses and reading back a dBFS level together with a
 * clip flag. The first two tests use synthetic constant or square signals whose level is known in
 * advance. The last one has ffmpeg write a sine and measure it, then feeds the same samples to the
 * monitor. Scans accumulate in one monitor, so the order of scans and reads matters: each
 * expectation depends on what earlier calls left behind.
 */
#include "media/audio/audio_power_monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>

#include "base/files/scoped_temp_dir.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media {
namespace {

std::unique_ptr<AudioSampleBus> Filled(int channels, int frames, float value) {
  auto bus = AudioSampleBus::Create(channels, frames);
  for (int c = 0; c < channels; ++c) std::fill(bus->channel(c), bus->channel(c) + frames, value);
  return bus;
}

TEST(AudioPowerMonitorTest, ClipIsReportedOnceAndOnlyAboveFullScale) {
  AudioPowerMonitor monitor(48000, base::TimeDelta::FromMilliseconds(10));
  auto square = AudioSampleBus::Create(2, 4800);  // ten time constants
  // The sign flips every 24 frames, and since each sample is +1 or -1 the mean square is 1, which
  // is 0 dBFS. Samples exactly at full scale must not count as clipping.
  for (int c = 0; c < 2; ++c)
    for (int f = 0; f < 4800; ++f) square->channel(c)[f] = (f / 24) % 2 ? 1.0f : -1.0f;
  monitor.Scan(*square, 4800);
  auto [dbfs, clipped] = monitor.ReadCurrentPowerAndClip();
  EXPECT_FALSE(clipped);
  EXPECT_NEAR(dbfs, 0.0f, 0.01f);
  // A single sample over 1.0, in the second channel only, has to raise the flag.
  square->channel(1)[100] = 1.01f;
  monitor.Scan(*square, 4800);
  EXPECT_TRUE(monitor.ReadCurrentPowerAndClip().second);
  // The read on the line before consumed the flag, so a second read without a new scan must find
  // it cleared.
  EXPECT_FALSE(monitor.ReadCurrentPowerAndClip().second);
}

TEST(AudioPowerMonitorTest, NanLeavesTheAverageAndSilenceReachesTheFloor) {
  AudioPowerMonitor monitor(48000, base::TimeDelta::FromMilliseconds(10));
  monitor.Scan(*Filled(1, 4800, 0.5f), 4800);
  const float before = monitor.ReadCurrentPowerAndClip().first;
  monitor.Scan(*Filled(1, 480, std::numeric_limits<float>::quiet_NaN()), 480);
  auto [after, clipped] = monitor.ReadCurrentPowerAndClip();
  // Exact equality is intended: a scan full of NaN must leave the average untouched, not merely
  // close.
  EXPECT_EQ(after, before);
  EXPECT_FALSE(clipped);
  monitor.Scan(*Filled(1, 48000, 0.0f), 0);  // no frames: nothing changes
  EXPECT_EQ(monitor.ReadCurrentPowerAndClip().first, before);
  // Twenty seconds of silence is 2000 time constants, enough for the decaying average to end
  // exactly at the floor.
  for (int i = 0; i < 20; ++i) monitor.Scan(*Filled(1, 48000, 0.0f), 48000);
  EXPECT_EQ(monitor.ReadCurrentPowerAndClip().first, AudioPowerMonitor::kFloorDbfs);
}

// A -20 dBFS sine made by ffmpeg: the reading agrees with astats' RMS level.
TEST(AudioPowerMonitorTest, SineAgreesWithAstats) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string wav = (dir.GetPath() / "sine.wav").value();
  const std::string raw = (dir.GetPath() / "sine.f32").value();
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i "
                         "'aevalsrc=0.1*sin(2*PI*997*t):s=48000:d=3' -c:a pcm_f32le '" + wav +
                         "'").c_str()),
            0);
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + wav + "' -f f32le '" + raw + "'")
                            .c_str()),
            0);
  // The filter prints its figures to the log on stderr, hence the redirect and no reduced log
  // level here.
  const std::string stats = testing::Capture("ffmpeg -nostdin -hide_banner -i '" + wav +
                                             "' -af astats -f null - 2>&1");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(stats, match, std::regex(R"(RMS level dB: (-?[0-9.]+))")))
      << stats;
  // A peak of 0.1 gives an RMS of 0.1/sqrt(2), or about -23 dB.
  const double expected = std::stod(match[1]);

  // The raw file has no header, so its bytes can be copied straight into the mono channel as
  // floats.
  const std::vector<uint8_t> bytes = testing::ReadFile(raw);
  const int frames = static_cast<int>(bytes.size() / sizeof(float));
  ASSERT_GT(frames, 48000);
  auto bus = AudioSampleBus::Create(1, frames);
  std::memcpy(bus->channel(0), bytes.data(), sizeof(float) * frames);
  AudioPowerMonitor monitor(48000, base::TimeDelta::FromMilliseconds(300));
  monitor.Scan(*bus, frames);
  EXPECT_NEAR(monitor.ReadCurrentPowerAndClip().first, expected, 0.5);
}

}  // namespace
}  // namespace media
