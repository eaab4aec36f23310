/*
 * Runs the persistent store against real SQLite files, with a wall clock set by hand and feature
 * parameters chosen by each test. Appends and reads go through the store's asynchronous interface,
 * and the fixture waits for each answer. Reopening a store in the same temporary directory gives
 * it the same file, which is how persistence is tested. Where a test needs a row that the store
 * would not write itself, it edits the file with the sqlite3 program and then opens the store on
 * it. The areas covered are the moving average with its frame cap, expiry by age, damaged rows,
 * and requests made too early or outliving the store.
 */
#include "media/decode_stats/persistent_decode_stats_store.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "base/feature_list.h"
#include "base/metrics/histogram.h"
#include "media/decode_stats/tests/store_fixture.h"

namespace media {
namespace {

// Three outcomes matter: (true, entry) for a usable record, (true, null) for none or an expired
// one, and (false, null) for a failed read.
struct GetResult {
  bool success = false;
  std::unique_ptr<DecodeStatsEntry> entry;
};

class PersistentStoreTest : public testing::StoreFixture {
 protected:
  // Defaults for the tests: a cap of 1000 frames, 30 days to keep and weighted averages. A test
  // that needs others calls SetParams again.
  void SetUp() override {
    StoreFixture::SetUp();
    SetParams("1000", "30", "false");
  }

  void SetParams(const std::string& frames, const std::string& days, const std::string& unweighted) {
    // The assignment destroys the previous list before the new one is initialised, so the old
    // override ends first and the two are not stacked.
    features_ = std::make_unique<base::ScopedFeatureList>();
    features_->InitAndEnableFeatureWithParameters(
        kDecodeStatsDatabaseFeature,
        {{kFramesPerBufferParamName, frames}, {kDaysToKeepStatsParamName, days}, {kUnweightedEntriesParamName, unweighted}});
  }

  // Returns after the database has answered the open request, because operations on a store that
  // is not open fail. Each call makes a new store over the same file.
  std::unique_ptr<PersistentDecodeStatsStore> OpenStore() {
    auto store = std::make_unique<PersistentDecodeStatsStore>(Database(DatabaseKind::kVideoDecodeStats), &clock_);
    std::optional<bool> opened;
    store->Initialize(base::BindOnce([](std::optional<bool>* out, bool ok) { *out = ok; }, &opened));
    EXPECT_TRUE(Wait(opened));
    return store;
  }

  // Hands the store's answer back instead of asserting success, so tests can also expect a failed
  // append.
  bool Append(PersistentDecodeStatsStore& store, const VideoDescriptionKey& key, const DecodeStatsEntry& entry) {
    std::optional<bool> done;
    store.AppendDecodeStats(key, entry, base::BindOnce([](std::optional<bool>* out, bool ok) { *out = ok; }, &done));
    EXPECT_FALSE(done);
    return Wait(done);
  }
  bool Append(PersistentDecodeStatsStore& store, const DecodeStatsEntry& entry) { return Append(store, key_, entry); }

  GetResult Get(PersistentDecodeStatsStore& store, const VideoDescriptionKey& key) {
    std::optional<GetResult> result;
    store.GetDecodeStats(key, base::BindOnce(
                                  [](std::optional<GetResult>* out, bool ok, std::unique_ptr<DecodeStatsEntry> e) {
                                    *out = GetResult{ok, std::move(e)};
                                  },
                                  &result));
    return Wait(result);
  }
  GetResult Get(PersistentDecodeStatsStore& store) { return Get(store, key_); }

  std::unique_ptr<base::ScopedFeatureList> features_;
  const VideoDescriptionKey key_ = MakeBucketedVideoKey(12, {1920, 1080}, 30, "", false);
};

TEST_F(PersistentStoreTest, MovingAverageTable) {
  // Below the cap of 1000 the counts are added: 400 + 500 = 900. Above it the new playback gets
  // weight w = min(added / cap, 1) and the record is scaled to the cap. In the second case w = 500
  // / 1000, so the dropped ratio is 0.5 * 0.1 + 0.5 * 0.5 = 0.3, stored as 300 of 1000. With w = 1
  // the history vanishes, as the last case shows by its power efficient count falling from 500 to
  // 0.
  struct Case {
    DecodeStatsEntry stored, added, expected;
  } cases[] = {
      {{400, 40, 200}, {500, 100, 250}, {900, 140, 450}},   // under the cap: plain sums
      {{1000, 100, 500}, {500, 250, 500}, {1000, 300, 750}},  // w = 0.5: ratios 0.3 and 0.75
      {{0, 0, 0}, {3000, 300, 0}, {1000, 100, 0}},           // larger than the cap: w = 1
      {{1000, 100, 500}, {3000, 300, 0}, {1000, 100, 0}},
  };
  int round = 0;
  for (const Case& c : cases) {
    // The cases share one database file, so each round takes its own key and cannot pick up the
    // record of the round before.
    const VideoDescriptionKey key = MakeBucketedVideoKey(round++, {640, 360}, 25, "", false);
    auto store = OpenStore();
    // A case with nothing stored skips the first append, so the key has no record at all instead
    // of a record of zeros.
    if (c.stored.frames_decoded) {
      ASSERT_TRUE(Append(*store, key, c.stored));
    }
    ASSERT_TRUE(Append(*store, key, c.added));
    GetResult got = Get(*store, key);
    EXPECT_TRUE(got.success);
    ASSERT_NE(got.entry, nullptr);
    EXPECT_EQ(*got.entry, c.expected) << c.stored.ToString() << " + " << c.added.ToString() << " gave "
                                      << got.entry->ToString();
  }
}

TEST_F(PersistentStoreTest, RecordsSurviveReopeningAndTheFileHoldsExactlyTheKeysWritten) {
  const VideoDescriptionKey encrypted = MakeBucketedVideoKey(12, {1920, 1080}, 30, "org.w3.clearkey", true);
  {
    auto store = OpenStore();
    GetResult none = Get(*store);
    EXPECT_TRUE(none.success);  // never written: (true, null)
    EXPECT_EQ(none.entry, nullptr);
    ASSERT_TRUE(Append(*store, {100, 10, 50}));
    ASSERT_TRUE(Append(*store, encrypted, {200, 0, 0}));
  }
  auto store = OpenStore();
  EXPECT_EQ(*Get(*store).entry, DecodeStatsEntry(100, 10, 50));
  EXPECT_EQ(*Get(*store, encrypted).entry, DecodeStatsEntry(200, 0, 0));
  // The unencrypted key ends after the frame rate; the encrypted one adds its key system and the
  // hardware flag. As the two are different rows, their statistics stay apart.
  EXPECT_EQ(Sqlite(DatabaseKind::kVideoDecodeStats, "SELECT key FROM entries ORDER BY key"),
            "12|1920x1080|30\n12|1920x1080|30|org.w3.clearkey|hw-secure=on\n");
}

TEST_F(PersistentStoreTest, ADamagedRowReadsAsAFailureAndAppendsWriteNothing) {
  {
    auto store = OpenStore();
    ASSERT_TRUE(Append(*store, {100, 10, 50}));
  }
  // The file is changed while no store is open on it; the store opened next has to read the row
  // from disk.
  Sqlite(DatabaseKind::kVideoDecodeStats, "UPDATE entries SET value = X'0104FFFF'");
  auto store = OpenStore();
  base::HistogramTester histograms;
  GetResult got = Get(*store);
  EXPECT_FALSE(got.success);
  EXPECT_EQ(got.entry, nullptr);
  // An append reads the old record first and gives up when that fails, so the damaged value is
  // still in the file afterwards.
  EXPECT_FALSE(Append(*store, {1, 1, 1}));
  EXPECT_EQ(Sqlite(DatabaseKind::kVideoDecodeStats, "SELECT hex(value) FROM entries"), "0104FFFF\n");
  // Two failed reads: the one of Get and the one made by the append.
  EXPECT_EQ(histograms.GetBucketCount(kDecodeStatsReadSuccessHistogram, 0), 2);
}

TEST_F(PersistentStoreTest, RecordsOlderThanTheDaysToKeepAreNotUsed) {
  auto store = OpenStore();
  ASSERT_TRUE(Append(*store, {100, 10, 50}));
  // Day 29 is within the 30 days to keep; two more days make 31 and the record expires.
  clock_.Advance(base::Seconds(29 * 86400));
  EXPECT_EQ(*Get(*store).entry, DecodeStatsEntry(100, 10, 50));
  clock_.Advance(base::Seconds(2 * 86400));
  GetResult stale = Get(*store);
  EXPECT_TRUE(stale.success);
  EXPECT_EQ(stale.entry, nullptr);
  // An append starts a fresh record over the stale one.
  ASSERT_TRUE(Append(*store, {10, 1, 1}));
  // Exactly the new figures: had the stale record been merged, this would read 110 frames.
  EXPECT_EQ(*Get(*store).entry, DecodeStatsEntry(10, 1, 1));
}

TEST_F(PersistentStoreTest, ARecordWithoutADateCountsAsWrittenAtTheDefaultTimeInUtc) {
  {
    auto store = OpenStore();
    EXPECT_EQ(store->default_write_time(), base::Time::FromUnixMicros(1'577'836'800'000'000));  // 2020-01-01 UTC
  }
  // A record written without a date, as by an earlier version.
  StoredDecodeStats old;
  // The date field is left unset, so it is absent from the encoded bytes. That is the case under
  // test, and the row is inserted by hand because of it.
  old.set_frames_decoded(50);
  old.set_frames_dropped(5);
  old.set_frames_power_efficient(0);
  std::string hex;
  // Writes each byte as two hex digits, high half first, the form SQLite's X'...' literal takes.
  // The loop variable is unsigned so that bytes from 0x80 up do not give a negative index.
  for (unsigned char c : old.Encode()) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
  Sqlite(DatabaseKind::kVideoDecodeStats, "INSERT INTO entries VALUES ('12|1920x1080|30', X'" + hex + "')");
  // Ten days after the default write time the record still counts; 21 more make 31, past the limit
  // of 30.
  clock_.now = base::Time::FromUnixMicros(1'577'836'800'000'000) + base::Seconds(10 * 86400);
  auto store = OpenStore();
  EXPECT_EQ(*Get(*store).entry, DecodeStatsEntry(50, 5, 0));
  clock_.Advance(base::Seconds(21 * 86400));
  EXPECT_EQ(Get(*store).entry, nullptr);
}

TEST_F(PersistentStoreTest, UnweightedAveragesGiveEveryPlaybackTheSameWeight) {
  SetParams("1000", "30", "true");
  auto store = OpenStore();
  // The mean of the two ratios is (0.1 + 0.3) / 2 = 0.2, reported below as 40000 of 200000 frames.
  // Weighting by frames would give 0.3 here, since the second playback exceeds the cap and would
  // replace the first.
  ASSERT_TRUE(Append(*store, {100, 10, 0}));    // dropped ratio 0.1
  ASSERT_TRUE(Append(*store, {5000, 1500, 0}));  // 0.3, fifty times as long
  GetResult got = Get(*store);
  ASSERT_NE(got.entry, nullptr);
  EXPECT_EQ(got.entry->frames_decoded, 200000u);
  EXPECT_EQ(got.entry->frames_dropped, 40000u);
  EXPECT_EQ(got.entry->frames_power_efficient, 0u);
}

TEST_F(PersistentStoreTest, AFramesPerBufferBelowOneFallsBackToTheDefault) {
  // 0.5 is refused too, although it is positive: a usable cap is at least one whole frame.
  for (const char* bad : {"-5", "0", "0.5"}) {
    SetParams(bad, "30", "false");
    EXPECT_EQ(FramesPerBufferCap(), kDefaultFramesPerBuffer) << bad;
  }
  SetParams("1000.9", "30", "false");
  // The fraction is cut off, not rounded up to 1001.
  EXPECT_EQ(FramesPerBufferCap(), 1000);
  SetParams("-5", "30", "false");
  auto store = OpenStore();
  ASSERT_TRUE(Append(*store, {2000, 200, 0}));
  EXPECT_EQ(*Get(*store).entry, DecodeStatsEntry(2000, 200, 0));  // under the default cap of 2500: kept whole
}

TEST_F(PersistentStoreTest, AnswersDueToAStoreThatIsGoneAreDropped) {
  bool ran = false;
  {
    auto store = OpenStore();
    // Both requests are made without waiting, so they are still unanswered when the block ends and
    // destroys the store. The flag is declared outside because the callbacks point to it.
    store->AppendDecodeStats(key_, {1, 0, 0}, base::BindOnce([](bool* ran, bool) { *ran = true; }, &ran));
    store->GetDecodeStats(key_, base::BindOnce([](bool* ran, bool, std::unique_ptr<DecodeStatsEntry>) { *ran = true; },
                                               &ran));
  }
  // There is no event to wait for, so the loop runs for a fixed time to give the answers a chance
  // to arrive.
  testing::RunFor(base::Milliseconds(300));  // the database's answers arrive and are dropped
  EXPECT_FALSE(ran);
}

TEST_F(PersistentStoreTest, OperationsBeforeTheDatabaseOpenedFail) {
  // Initialize is left out on purpose. The append must still answer through its callback, with
  // false, or Wait reports an error.
  PersistentDecodeStatsStore store(Database(DatabaseKind::kVideoDecodeStats), &clock_);
  std::optional<bool> appended;
  store.AppendDecodeStats(key_, {1, 0, 0}, base::BindOnce([](std::optional<bool>* out, bool ok) { *out = ok; }, &appended));
  EXPECT_FALSE(Wait(appended));
}

}  // namespace
}  // namespace media
