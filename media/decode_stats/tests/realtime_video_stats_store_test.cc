/*
 * Tests the store of real-time video statistics, which keeps a short list of recent entries under
 * each key and not one merged record. The fixture opens a fresh store for each test, and its
 * helpers turn the callbacks into return values. A key consists of a configuration followed by a
 * pixel count, so a collection query can gather the sizes of one configuration by their common
 * text prefix. The later tests need no database: they check the key text, the parsing of its pixel
 * part and the limit on the maximum age.
 */
#include "media/decode_stats/realtime_video_stats_store.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "base/feature_list.h"
#include "media/decode_stats/tests/store_fixture.h"

namespace media {
namespace {

using StatsList = std::optional<std::vector<RealtimeVideoStats>>;
using StatsMap = std::optional<std::map<int32_t, std::vector<RealtimeVideoStats>>>;

class RealtimeStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    store_ = std::make_unique<RealtimeVideoStatsStore>(Database(DatabaseKind::kRealtimeVideoStats), &clock_);
    std::optional<bool> opened;
    store_->Initialize(base::BindOnce([](std::optional<bool>* out, bool ok) { *out = ok; }, &opened));
    ASSERT_TRUE(Wait(opened));
  }

  // No clock reading is passed in, so the timestamps that tests read back were set by the store
  // from the fixture's clock.
  bool Append(const RealtimeVideoKey& key, uint32_t frames) {
    std::optional<bool> done;
    store_->AppendRealtimeVideoStats(key, RealtimeVideoStats{0, frames, 1, 8.5f},
                                     base::BindOnce([](std::optional<bool>* out, bool ok) { *out = ok; }, &done));
    return Wait(done);
  }

  // The outer optional only says whether the answer has come. The inner one belongs to the answer:
  // it is absent when the read worked but found nothing to use.
  std::pair<bool, StatsList> Get(const RealtimeVideoKey& key) {
    std::optional<std::pair<bool, StatsList>> result;
    store_->GetRealtimeVideoStats(key, base::BindOnce([](std::optional<std::pair<bool, StatsList>>* out, bool ok,
                                                         StatsList stats) { *out = std::make_pair(ok, std::move(stats)); },
                                                      &result));
    return Wait(result);
  }

  std::pair<bool, StatsMap> GetCollection(const RealtimeVideoKey& key) {
    std::optional<std::pair<bool, StatsMap>> result;
    store_->GetRealtimeVideoStatsCollection(
        key, base::BindOnce([](std::optional<std::pair<bool, StatsMap>>* out, bool ok,
                               StatsMap stats) { *out = std::make_pair(ok, std::move(stats)); },
                            &result));
    return Wait(result);
  }

  // An absent list also gives an empty vector, so a test that cares about the difference must look
  // at the list itself.
  static std::vector<uint32_t> Frames(const StatsList& list) {
    std::vector<uint32_t> out;
    if (list)
      for (const RealtimeVideoStats& s : *list) out.push_back(s.frames_processed);
    return out;
  }

  // Keys made here differ in their pixel count alone and so belong to one collection.
  RealtimeVideoKey Key(int32_t pixels) const {
    RealtimeVideoKey key;
    key.codec_profile = 12;
    key.scalability_mode = "L1T3";
    key.pixels = pixels;
    return key;
  }

  std::unique_ptr<RealtimeVideoStatsStore> store_;
};

TEST_F(RealtimeStoreTest, TheNewestTenStayNewestFirstAndDatedByTheStore) {
  // One more append than the list holds: entry 1 is pushed out and 11 down to 2 remain.
  for (uint32_t i = 1; i <= 11; ++i) {
    ASSERT_TRUE(Append(Key(921600), i));
    // The clock has to move between appends, because an entry that is not strictly older than the
    // new one is dropped.
    clock_.Advance(base::Seconds(60));
  }
  auto [ok, list] = Get(Key(921600));
  EXPECT_TRUE(ok);
  EXPECT_EQ(Frames(list), (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  for (size_t i = 1; i < list->size(); ++i) EXPECT_GT((*list)[i - 1].timestamp, (*list)[i].timestamp);
  // The clock was advanced once more after the last append, so the newest entry is dated 60 s
  // before now.
  EXPECT_EQ(list->front().timestamp, (clock_.now - base::Seconds(60)).ToJsTime());
  EXPECT_FLOAT_EQ(list->front().p99_processing_time_ms, 8.5f);
}

TEST_F(RealtimeStoreTest, AnEntryDatedLikeTheOneBeforeItIsDroppedOnTheNextAppend) {
  ASSERT_TRUE(Append(Key(100), 1));
  ASSERT_TRUE(Append(Key(100), 2));  // same clock reading: the older entry is not strictly older
  EXPECT_EQ(Frames(Get(Key(100)).second), (std::vector<uint32_t>{2}));
}

TEST_F(RealtimeStoreTest, OldEntriesLeaveAnswersAtOnceAndTheFileAtTheNextAppend) {
  ASSERT_TRUE(Append(Key(100), 1));
  clock_.Advance(base::Seconds(31 * 86400));
  auto [ok, list] = Get(Key(100));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(list.has_value());  // all too old: (true, absent)
  // Reading filters out the old entry but does not touch the file, where the row is still present.
  EXPECT_EQ(Sqlite(DatabaseKind::kRealtimeVideoStats, "SELECT count(*) FROM entries"), "1\n");
  // Taken while the row holds the single expired entry. An equal length after the append shows
  // that the old entry was replaced and not kept beside the new one.
  const std::string before = Sqlite(DatabaseKind::kRealtimeVideoStats, "SELECT length(value) FROM entries");
  ASSERT_TRUE(Append(Key(100), 2));
  EXPECT_EQ(Frames(Get(Key(100)).second), (std::vector<uint32_t>{2}));
  EXPECT_EQ(Sqlite(DatabaseKind::kRealtimeVideoStats, "SELECT length(value) FROM entries"), before);  // one entry still
}

TEST_F(RealtimeStoreTest, CollectionsKeyTheSizesOfOneConfigurationByPixels) {
  ASSERT_TRUE(Append(Key(921600), 30));
  ASSERT_TRUE(Append(Key(2073600), 60));
  // Same pixels as the first key but hardware accelerated, which is another configuration. If it
  // leaked into the collection, its 99 frames could show up under 921600.
  RealtimeVideoKey other = Key(921600);
  other.hardware_accelerated = true;
  ASSERT_TRUE(Append(other, 99));
  // A key of this configuration whose pixel part does not parse is left out.
  StoredRealtimeVideoStats record;
  // The record is well formed and dated now, so nothing but its key, ending in "12x", can be the
  // reason for leaving it out.
  StoredRealtimeVideoEntry entry;
  entry.set_timestamp(clock_.now.ToJsTime());
  record.entries.push_back(entry);
  std::string hex;
  for (unsigned char c : record.Encode()) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
  Sqlite(DatabaseKind::kRealtimeVideoStats,
         "INSERT INTO entries VALUES ('" + Key(0).CollectionPrefix() + "12x', X'" + hex + "')");

  // No entry was stored for 1 pixel: the collection query uses the configuration of the key and
  // ignores its pixel count.
  auto [ok, map] = GetCollection(Key(1));
  EXPECT_TRUE(ok);
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(921600).front().frames_processed, 30u);
  EXPECT_EQ(map->at(2073600).front().frames_processed, 60u);

  RealtimeVideoKey nothing = Key(1);
  nothing.codec_profile = 3;
  // A configuration without entries is a success with an absent map, not an empty one.
  auto [ok2, empty] = GetCollection(nothing);
  EXPECT_TRUE(ok2);
  EXPECT_FALSE(empty.has_value());
}

TEST_F(RealtimeStoreTest, ADamagedRecordFailsTheReadAndTheAppend) {
  ASSERT_TRUE(Append(Key(100), 1));
  Sqlite(DatabaseKind::kRealtimeVideoStats, "UPDATE entries SET value = X'01FF'");
  EXPECT_FALSE(Get(Key(100)).first);
  EXPECT_FALSE(Append(Key(100), 2));
  // One unreadable record fails the whole collection; it is not skipped the way a key with a bad
  // pixel part is.
  EXPECT_FALSE(GetCollection(Key(100)).first);
}

TEST(ParseKeyPixelsTest, Table) {
  // The number is taken after the last bar, and that bar must be at index 5 or later. In
  // "ab|c|921600" it is at index 4, so the text is refused although its digits are fine. Earlier
  // parts are not examined, as the empty one in the last case shows, and 0 is a valid result that
  // differs from nullopt.
  struct Case {
    const char* text;
    std::optional<int32_t> expected;
  } cases[] = {
      {"ab|c|921600", std::nullopt},  // the last "|" at index 4
      {"abcde|921600", 921600},
      {"abcde|", std::nullopt},       // "|" ends the text
      {"abcde|9216x0", std::nullopt},  // a non-digit after the digits
      {"abcde|99999999999", std::nullopt},  // past 32 bits
      {"no bar at all", std::nullopt},
      {"decode|12||sw|0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseKeyPixels(c.text), c.expected) << c.text;
}

TEST(RealtimeVideoKeyTest, TextAndCollectionPrefix) {
  RealtimeVideoKey key;
  key.is_decode = false;
  key.codec_profile = 12;
  key.scalability_mode = "L1T2";
  key.hardware_accelerated = true;
  key.pixels = 230400;
  // The full text is the collection prefix plus the pixel count, so the prefix keeps its final
  // bar. Without it, a prefix search could also match longer values of the part before.
  EXPECT_EQ(key.Serialize(), "encode|12|L1T2|hw|230400");
  EXPECT_EQ(key.CollectionPrefix(), "encode|12|L1T2|hw|");
  EXPECT_EQ(ParseKeyPixels(key.Serialize()), 230400);
}

TEST(RealtimeParamsTest, MaxAgeSaturates) {
  base::ScopedFeatureList features;
  features.InitAndEnableFeatureWithParameters(kRealtimeVideoStatsFeature, {{kRealtimeDaysToKeepParamName, "2147483647"}});
  // 2147483647 days of 86'400'000'000 microseconds are about 1.9e20, far past the 64-bit limit of
  // about 9.2e18. The age must stop at that limit, since a wrapped value could be negative and
  // make every entry look too old.
  EXPECT_EQ(RealtimeVideoStatsStore::MaxEntryAge().InMicroseconds(), INT64_MAX);
}

}  // namespace
}  // namespace media
