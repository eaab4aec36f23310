#include "media/decode_stats/decode_stats_key.h"

#include <set>

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(BucketVideoSizeTest, Table) {
  struct Case {
    int32_t width, height;
    VideoSize expected;
  } cases[] = {
      {37, 1080, {0, 0}},        // one side below the minimum: the empty size
      {1920, 37, {0, 0}},
      {38, 38, {240, 240}},      // the smallest size that buckets
      {1920, 1080, {1920, 1080}},  // exact bucket values stay
      {1921, 1081, {2048, 1152}},  // the next bucket up, each side alone
      {100000, 720, {7680, 720}},  // past the table: its last value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BucketVideoSize(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

TEST(BucketFrameRateTest, Table) {
  struct Case {
    double rate;
    int32_t expected;
  } cases[] = {
      {4.4, 5},  {0, 5},   {-3, 5},       // below every bucket: the first
      {10000, 1500}, {1500, 1500}, {1e30, 1500},  // at or past the last
      {30, 30},  {29.6, 30}, {34.4, 30},  // the nearer bucket (34.4 rounds to 34)
      {35, 40},                           // halfway between 30 and 40: the upper one
      {24.5, 25},                         // rounds to 25 first
      {1250, 1500},                       // halfway between 1000 and 1500
  };
  for (const Case& c : cases) EXPECT_EQ(BucketFrameRate(c.rate), c.expected) << c.rate;
}

TEST(VideoKeyTest, BucketedKeyAndItsText) {
  const VideoDescriptionKey key = MakeBucketedVideoKey(12, {1280, 719}, 59, "", false);
  EXPECT_EQ(key.size, (VideoSize{1280, 720}));
  EXPECT_EQ(key.frame_rate, 60);
  EXPECT_EQ(SerializeVideoKey(key), "12|1280x720|60");

  // Keys that differ only in the key system, or only in the hardware-secure flag, differ as texts.
  const VideoDescriptionKey encrypted = MakeBucketedVideoKey(12, {1280, 719}, 59, "org.w3.clearkey", false);
  const VideoDescriptionKey secure = MakeBucketedVideoKey(12, {1280, 719}, 59, "org.w3.clearkey", true);
  std::set<std::string> texts = {SerializeVideoKey(key), SerializeVideoKey(encrypted), SerializeVideoKey(secure)};
  EXPECT_EQ(texts.size(), 3u);
  EXPECT_EQ(SerializeVideoKey(secure), "12|1280x720|60|org.w3.clearkey|hw-secure=on");
  EXPECT_EQ(SerializeVideoKey(encrypted), "12|1280x720|60|org.w3.clearkey|hw-secure=off");
  // Without a key system the flag is not part of the text.
  EXPECT_EQ(SerializeVideoKey(MakeBucketedVideoKey(12, {1280, 719}, 59, "", true)), SerializeVideoKey(key));
}

TEST(DecodeStatsEntryTest, AddsFieldByField) {
  DecodeStatsEntry entry(100, 10, 50);
  entry.AddDecodeStats({10, 1, 5});
  EXPECT_EQ(entry, DecodeStatsEntry(110, 11, 55));
}

}  // namespace
}  // namespace media
