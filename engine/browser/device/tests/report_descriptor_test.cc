// Report descriptors of real device kinds and malformed ones.
#include "engine/browser/device/report_descriptor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "fuzz/device/report_descriptor_input.h"

namespace engine {
namespace {

// Feeds hand-written HID report descriptors to ReadReportDescriptor and compares the summary, or
// the refusal, with a table. Bytes turns integer lists into byte vectors for those tables without
// a cast on each value. The first test holds descriptors that must be accepted, the second holds
// ones that must fail with an error text, and the last passes a directory of corpus files to the
// fuzzing entry point when an environment variable names one.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

// What is expected of one top-level collection; nested ones are not listed. Output report ids have
// no field here and are not compared.
struct Collection {
  uint16_t usage_page;
  uint16_t usage;
  std::vector<uint8_t> input_ids;
  std::vector<uint8_t> feature_ids;
};

// The sizes are in bytes, each the largest among the reports of its kind, without the report id
// byte.
struct WellFormed {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<Collection> collections;
  uint64_t max_input;
  uint64_t max_output;
  uint64_t max_feature;
  bool has_report_id;
};

TEST(ReportDescriptorTest, TopLevelCollectionsAndReportSizes) {
  // Multi-byte values are stored low byte first: 06 d0 f1 is page 0xf1d0, and the four-byte usage
  // 01 00 00 ff is 0xff000001, page 0xff00 with usage 1. In the keyboard case report 1 has 8
  // fields of 1 bit, one byte, and report 2 has one field of 16 bits, two bytes, so the largest
  // input is 2, not their sum of 3.
  const WellFormed cases[] = {
      // A mouse: one application collection with a nested physical one; 3 button bits, 5 padding
      // bits and two 8-bit axes make a 3-byte input report.
      {"mouse",
       Bytes({0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x01, 0xa1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
              0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x03,
              0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,
              0xc0, 0xc0}),
       {{0x01, 0x02, {}, {}}}, 3, 0, 0, false},
      // A security key: the FIDO usage page with 64-byte input and output reports.
      {"fido",
       Bytes({0x06, 0xd0, 0xf1, 0x09, 0x01, 0xa1, 0x01, 0x09, 0x20, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08,
              0x95, 0x40, 0x81, 0x02, 0x09, 0x21, 0x95, 0x40, 0x91, 0x02, 0xc0}),
       {{0xf1d0, 0x01, {}, {}}}, 64, 64, 0, false},
      // Two top-level collections with report ids: a keyboard (id 1) and a consumer control
      // (id 2, with a feature report too).
      {"keyboard and consumer control",
       Bytes({0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x85, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00,
              0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xc0, 0x05, 0x0c, 0x09, 0x01, 0xa1, 0x01, 0x85,
              0x02, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xb1, 0x02, 0xc0}),
       {{0x01, 0x06, {1}, {}}, {0x0c, 0x01, {2}, {2}}}, 2, 0, 2, true},
      // A four-byte usage names its own page; push and pop restore the report size.
      {"extended usage",
       Bytes({0x0b, 0x01, 0x00, 0x00, 0xff, 0xa1, 0x01, 0xa4, 0x75, 0x10, 0xb4, 0x75, 0x08, 0x85, 0x05, 0x95,
              0x04, 0xb1, 0x02, 0xc0}),
       {{0xff00, 0x01, {}, {5}}}, 0, 0, 4, true},
      // A long item is skipped whole; a collection left open still counts.
      {"long item and open collection", Bytes({0xfe, 0x02, 0x10, 0xaa, 0xbb, 0x05, 0x0d, 0x09, 0x04, 0xa1, 0x01}),
       {{0x0d, 0x04, {}, {}}}, 0, 0, 0, false},
      {"empty", {}, {}, 0, 0, 0, false},
  };
  for (const WellFormed& c : cases) {
    SCOPED_TRACE(c.name);
    ReportDescriptorSummary summary;
    std::string error;
    // An empty descriptor must succeed too, with no collections; its data() may be null, with a
    // size of 0.
    ASSERT_TRUE(ReadReportDescriptor(c.bytes.data(), c.bytes.size(), &summary, &error)) << error;
    // An assertion rather than an expectation, because the loop indexes both lists by the expected
    // size.
    ASSERT_EQ(summary.collections.size(), c.collections.size());
    for (size_t i = 0; i < c.collections.size(); ++i) {
      EXPECT_EQ(summary.collections[i].usage.usage_page, c.collections[i].usage_page);
      EXPECT_EQ(summary.collections[i].usage.usage, c.collections[i].usage);
      EXPECT_EQ(summary.collections[i].input_report_ids, c.collections[i].input_ids);
      EXPECT_EQ(summary.collections[i].feature_report_ids, c.collections[i].feature_ids);
    }
    EXPECT_EQ(summary.max_input_report_size, c.max_input);
    EXPECT_EQ(summary.max_output_report_size, c.max_output);
    EXPECT_EQ(summary.max_feature_report_size, c.max_feature);
    EXPECT_EQ(summary.has_report_id, c.has_report_id);
  }
}

TEST(ReportDescriptorTest, MalformedDescriptorsAreRefused) {
  struct Malformed {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> deep;
  // The <= gives one more opening than the limit. None is closed, but open collections are
  // accepted, as the test above shows, so depth is what must cause the refusal.
  for (size_t i = 0; i <= kMaxCollectionDepth; ++i) deep.insert(deep.end(), {0xa1, 0x01});
  std::vector<uint8_t> pushes(kMaxGlobalStackDepth + 1, 0xa4);
  std::vector<uint8_t> many;
  // Each collection is closed at once, so the depth never passes one and only the count goes over
  // its limit.
  for (size_t i = 0; i <= kMaxDeviceCollections; ++i) many.insert(many.end(), {0xa1, 0x01, 0xc0});
  // The short items promise more than follows: 06 announces two data bytes and gets one, fe 05
  // announces five and gets one. 86 00 01 is report id 0x0100, or 256, the first value that does
  // not fit a byte.
  const Malformed cases[] = {
      {"item cut short", Bytes({0x05, 0x01, 0x06, 0xd0})},
      {"long item cut short", Bytes({0xfe, 0x05, 0x10, 0x01})},
      {"end without collection", Bytes({0x05, 0x01, 0xa1, 0x01, 0xc0, 0xc0})},
      {"pop without push", Bytes({0xb4})},
      {"report id 0", Bytes({0x85, 0x00})},
      {"report id above 255", Bytes({0x86, 0x00, 0x01})},
      {"nested too deep", deep},
      {"pushed too deep", pushes},
      {"too many collections", many},
      {"too long", std::vector<uint8_t>(kMaxReportDescriptorBytes + 1, 0x00)},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    ReportDescriptorSummary summary;
    std::string error;
    EXPECT_FALSE(ReadReportDescriptor(c.bytes.data(), c.bytes.size(), &summary, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ReportDescriptorTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_DEVICE_DESCRIPTOR_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_DEVICE_DESCRIPTOR_CORPUS is not set";
  // A result of 0 fails, so a directory that yields no files cannot pass as a successful run.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedReportDescriptor), 0u);
}

}  // namespace
}  // namespace engine
