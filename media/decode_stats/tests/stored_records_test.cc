/*
 * Checks the byte encoding of the stored records: what is encoded must decode to an equal record,
 * and damaged bytes must be refused. Fields carry presence, so one set to zero differs from one
 * never set, and both states have to survive. The two corpus tests feed files through the fuzzer's
 * own check function, which ties the unit tests and the fuzzer to the same rules.
 */
#include "media/decode_stats/stored_records.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fuzz/corpus_files.h"
#include "fuzz/decode_stats/record_input.h"

namespace media {
namespace {

TEST(StoredRecordsTest, PresenceSurvivesTheRoundTrip) {
  StoredDecodeStats record;
  EXPECT_EQ(record.Encode(), "");  // a fresh record has nothing present
  record.set_frames_decoded(1000);
  record.set_frames_dropped(0);  // present although zero
  record.set_unweighted_average_dropped_ratio(0.25);
  StoredDecodeStats back;
  ASSERT_TRUE(StoredDecodeStats::Decode(record.Encode(), &back));
  EXPECT_EQ(back, record);
  EXPECT_TRUE(back.has(StoredDecodeStats::kFramesDropped));
  EXPECT_FALSE(back.has(StoredDecodeStats::kFramesPowerEfficient));
  EXPECT_FALSE(back.has(StoredDecodeStats::kLastWriteDate));

  StoredRealtimeVideoStats list;
  for (int i = 0; i < 3; ++i) {
    StoredRealtimeVideoEntry entry;
    entry.set_timestamp(1.7e12 - i);
    entry.set_frames_processed(300 + i);
    // The middle entry lacks this field, so a decoder that carried it over from the entry before
    // would fail the comparison.
    if (i != 1) entry.set_p99_processing_time_ms(12.5f);
    list.entries.push_back(entry);
  }
  StoredRealtimeVideoStats list_back;
  ASSERT_TRUE(StoredRealtimeVideoStats::Decode(list.Encode(), &list_back));
  EXPECT_EQ(list_back, list);
}

TEST(StoredRecordsTest, DamagedBytesAreRefusedAndLeaveTheRecordAlone) {
  StoredDecodeStats record;
  record.set_frames_decoded(7);
  record.set_last_write_date(1.5e12);
  const std::string good = record.Encode();
  // The byte strings are built with explicit lengths because a zero byte would otherwise end the
  // literal early.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut inside a value", good.substr(0, good.size() - 1)},
      {"cut after a tag", good.substr(0, 1)},
      {"a known field of the wrong size", std::string("\x01\x04\x01\x02\x03\x04", 6)},
      {"a length past the end", std::string("\x01\x7f\x00", 3)},
      {"a length of more than four bytes", std::string("\x01\x80\x80\x80\x80\x01", 6)},
  };
  for (const Case& c : cases) {
    StoredDecodeStats out;
    // The preset 99 reveals a decoder that writes into its output before it has accepted all the
    // bytes.
    out.set_frames_decoded(99);
    EXPECT_FALSE(StoredDecodeStats::Decode(c.bytes, &out)) << c.what;
    EXPECT_EQ(out.frames_decoded, 99u) << c.what;
    StoredRealtimeVideoStats list;
    EXPECT_FALSE(StoredRealtimeVideoStats::Decode(c.bytes, &list)) << c.what;
  }
  // A field of a later version is skipped.
  StoredDecodeStats out;
  // The unknown field stands in front of the good bytes, so the decoder must step over it by its
  // length to find the known ones. It leaves no trace in the result.
  ASSERT_TRUE(StoredDecodeStats::Decode(std::string("\x63\x02zz", 4) + good, &out));
  EXPECT_EQ(out, record);
}

// The fuzzer's seeds, and every file of BRONTILE_DECODE_STATS_CORPUS when it is set, through the
// fuzzer's own checks.
TEST(StoredRecordsCorpusTest, Seeds) {
  // Requiring more than zero files keeps the test from passing on an empty or misplaced directory.
  EXPECT_GT(fuzz::ForEachCorpusFile(DECODE_STATS_SEEDS, fuzz::FeedStoredStatsRecord), 0u);
}

TEST(StoredRecordsCorpusTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_DECODE_STATS_CORPUS");
  // An unset variable skips the test, but one that names a directory without files fails it below.
  if (!directory) GTEST_SKIP() << "BRONTILE_DECODE_STATS_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedStoredStatsRecord), 0u);
}

}  // namespace
}  // namespace media
