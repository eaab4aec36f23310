#include "media/renderers/audio_playout_clock.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace media {
namespace {

constexpr double kUsPerFrame48k = 1000000.0 / 48000.0;

MediaTime Us(int64_t us) { return MediaTime::Microseconds(us); }

TEST(AudioPlayoutClockTest, TimeConversionsRoundAndSaturate) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(MediaTimeToDoubleUs(MediaTime::Infinite()), inf);
  EXPECT_EQ(MediaTimeToDoubleUs(MediaTime::NoTime()), -inf);
  EXPECT_EQ(MediaTimeToDoubleUs(Us(-7)), -7.0);
  struct Case {
    double in;
    int64_t out;
  } cases[] = {{2.5, 3},   {-2.5, -3}, {2.49, 2},           {std::nan(""), 0},
               {1e300, MediaTime::kMaxUs}, {-1e300, MediaTime::kMinUs}, {inf, MediaTime::kMaxUs}};
  for (const Case& c : cases) {
    EXPECT_EQ(DoubleUsToMediaTime(c.in).InMicroseconds(), c.out) << c.in;
  }
}

TEST(AudioPlayoutClockTest, FirstWriteAccountsDeviceDelayAsSilence) {
  AudioPlayoutClock clock(Us(0), 48000);
  clock.RecordWrittenAudio(100, 100, 50, 1.0);
  ASSERT_EQ(clock.runs().size(), 2u);
  EXPECT_EQ(clock.runs()[0].frames, 50);
  EXPECT_EQ(clock.runs()[0].rate, 0.0);
  EXPECT_EQ(clock.runs()[1].frames, 100);
  EXPECT_EQ(clock.runs()[1].rate, 1.0);
  EXPECT_EQ(clock.total_buffered_frames(), 150);
  EXPECT_EQ(clock.back_timestamp(), DoubleUsToMediaTime(100 * kUsPerFrame48k));  // 2083
  EXPECT_EQ(clock.front_timestamp(), Us(0));
  // What is heard now comes after the 50 silent frames.
  EXPECT_EQ(clock.TimeUntilHeard(Us(0)), DoubleUsToMediaTime(50 * kUsPerFrame48k));

  // The device has played 100 frames: the silence and half of the audio.
  clock.RecordWrittenAudio(100, 100, 50, 1.0);
  ASSERT_EQ(clock.runs().size(), 1u);
  EXPECT_EQ(clock.runs()[0].frames, 150);
  EXPECT_EQ(clock.total_buffered_frames(), 150);
  EXPECT_EQ(clock.front_timestamp(), DoubleUsToMediaTime(50 * kUsPerFrame48k));
  EXPECT_EQ(clock.back_timestamp(), DoubleUsToMediaTime(200 * kUsPerFrame48k));
}

TEST(AudioPlayoutClockTest, RunsMergeOnlyWhenTheRateRepeats) {
  AudioPlayoutClock clock(Us(0), 48000);
  // The delay always covers everything written, so nothing is played and every run stays.
  clock.RecordWrittenAudio(100, 100, 1000, 1.0);
  clock.RecordWrittenAudio(100, 100, 1100, 1.0);
  ASSERT_EQ(clock.runs().size(), 2u);
  EXPECT_EQ(clock.runs()[1].frames, 200);

  clock.RecordWrittenAudio(100, 100, 1200, 1.5);
  clock.RecordWrittenAudio(100, 100, 1300, 1.0);
  ASSERT_EQ(clock.runs().size(), 4u);  // silence, 1.0, 1.5, 1.0
  EXPECT_EQ(clock.runs()[2].rate, 1.5);
  EXPECT_EQ(clock.runs()[3].rate, 1.0);
  EXPECT_EQ(clock.total_buffered_frames(), 1400);
  EXPECT_EQ(clock.back_timestamp(), DoubleUsToMediaTime(450 * kUsPerFrame48k));
  EXPECT_EQ(clock.front_timestamp(), Us(0));

  // Inside the 1.5 run: all silence, the whole first run, then a third of the 1.5 run's frames.
  const double first_run_us = 200 * kUsPerFrame48k;
  const double second_run_us = 150 * kUsPerFrame48k;
  const MediaTime target = DoubleUsToMediaTime(first_run_us + second_run_us / 3);
  const double fraction = (MediaTimeToDoubleUs(target) - first_run_us) * 100 / second_run_us;
  const int64_t frames = 1000 + 200 + static_cast<int64_t>(fraction);
  EXPECT_EQ(clock.TimeUntilHeard(target), DoubleUsToMediaTime(frames * kUsPerFrame48k));
}

TEST(AudioPlayoutClockTest, ShortfallIsSilenceAndDoesNotMoveTheBack) {
  AudioPlayoutClock clock(Us(1000), 48000);
  clock.RecordWrittenAudio(60, 100, 0, 1.0);  // 40 frames short
  clock.RecordWrittenAudio(0, 100, 500, 1.0);
  // The 40 missing frames and the next 100 merge into one silence run after the audio.
  ASSERT_EQ(clock.runs().size(), 2u);
  EXPECT_EQ(clock.runs()[0].frames, 60);
  EXPECT_EQ(clock.runs()[1].frames, 140);
  EXPECT_EQ(clock.runs()[1].rate, 0.0);
  EXPECT_EQ(clock.back_timestamp(), DoubleUsToMediaTime(1000 + 60 * kUsPerFrame48k));
  EXPECT_EQ(clock.total_buffered_frames(), 200);
}

TEST(AudioPlayoutClockTest, PlayedAudioAdvancesTheFrontAcrossRates) {
  AudioPlayoutClock clock(Us(0), 48000);
  clock.RecordWrittenAudio(480, 480, 0, 2.0);
  // Delay 0: everything written so far has been heard.
  clock.RecordWrittenAudio(480, 480, 0, 0.5);
  EXPECT_EQ(clock.front_timestamp(), DoubleUsToMediaTime(960 * kUsPerFrame48k));
  EXPECT_EQ(clock.back_timestamp(), DoubleUsToMediaTime(1200 * kUsPerFrame48k));
  // A delay above everything queued plays nothing rather than popping a negative count.
  clock.RecordWrittenAudio(0, 0, 5000, 0.5);
  EXPECT_EQ(clock.total_buffered_frames(), 480);
  EXPECT_EQ(clock.front_timestamp(), DoubleUsToMediaTime(960 * kUsPerFrame48k));
}

TEST(AudioPlayoutClockTest, StartOfNoTimeStaysMinusInfinity) {
  AudioPlayoutClock clock(MediaTime::NoTime(), 44100);
  clock.RecordWrittenAudio(100, 100, 50, 1.0);
  clock.RecordWrittenAudio(100, 100, 50, 1.25);
  EXPECT_EQ(clock.front_timestamp(), MediaTime::NoTime());
  EXPECT_EQ(clock.back_timestamp(), MediaTime::NoTime());
}

}  // namespace
}  // namespace media
