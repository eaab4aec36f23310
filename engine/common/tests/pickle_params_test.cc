#include "engine/common/pickle_params.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fuzz/corpus_files.h"
#include "fuzz/pickle_params/pickle_params_input.h"

namespace engine {
namespace {

UrlRecord Record(const char* url, int64_t value, const char* text) {
  return UrlRecord{net::Url::Parse(url), value, text};
}

TEST(PickleParamsTest, SmallEnumTakesZeroToTen) {
  struct Case {
    int32_t value;
    bool accepted;
  } cases[] = {{0, true}, {10, true}, {11, false}, {256, false}, {-1, false}};
  for (const Case& c : cases) {
    base::Pickle pickle;
    WriteInt32ToPickle(&pickle, &c.value);
    base::PickleIterator iterator(pickle);
    int32_t out = 77;
    EXPECT_EQ(ReadSmallEnumFromPickle(&iterator, &out), c.accepted) << c.value;
    EXPECT_EQ(out, c.accepted ? c.value : 77) << c.value;
  }
}

TEST(PickleParamsTest, StringReadLeavesOutputOnFailure) {
  base::Pickle pickle;
  WriteStringToPickle(&pickle, "abc");
  base::PickleIterator iterator(pickle);
  std::string out = "old";
  EXPECT_TRUE(ReadStringFromPickle(&iterator, &out));
  EXPECT_EQ(out, "abc");
  EXPECT_FALSE(ReadStringFromPickle(&iterator, &out));
  EXPECT_EQ(out, "abc");
}

TEST(PickleParamsTest, UrlRecordsRoundTrip) {
  for (const std::vector<UrlRecord>& records :
       {std::vector<UrlRecord>{}, {Record("https://a.test/x", 5, "one"), Record("file:///tmp/b", -9, "")}}) {
    base::Pickle pickle;
    WriteUrlRecordsToPickle(&pickle, records);
    if (records.empty()) {  // the count alone
      EXPECT_EQ(pickle.payload_size(), 4u);
    }
    base::PickleIterator iterator(pickle);
    std::vector<UrlRecord> read = {Record("https://stale.test/", 1, "stale")};
    ASSERT_TRUE(ReadUrlRecordsFromPickle(&iterator, &read));
    ASSERT_EQ(read.size(), records.size());
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].url.text(), records[i].url.text());
      EXPECT_EQ(read[i].value, records[i].value);
      EXPECT_EQ(read[i].text, records[i].text);
    }
    EXPECT_TRUE(iterator.AtEnd());
  }
}

// A count the data cannot hold, a record cut short, a URL that does not parse and a negative count
// all fail, and the output keeps what it held.
TEST(PickleParamsTest, MalformedListsFailAndLeaveOutputAlone) {
  // The count, then a complete record for each URL.
  auto list = [](int32_t count, std::initializer_list<const char*> urls) {
    base::Pickle pickle;
    pickle.WriteInt32(count);
    for (const char* url : urls) {
      pickle.WriteString(url);
      pickle.WriteInt64(1);
      pickle.WriteString("x");
    }
    return pickle;
  };
  struct Case {
    const char* name;
    base::Pickle pickle;
  } cases[] = {{"two announced, one given", list(2, {"https://a.test/"})},
               {"count beyond the data", list(0x7fffffff, {"https://a.test/"})},
               {"URL that does not parse", list(1, {"not a url"})},
               {"negative count", list(-1, {})},
               {"no count", base::Pickle()}};
  for (const Case& c : cases) {
    base::PickleIterator iterator(c.pickle);
    std::vector<UrlRecord> out = {Record("https://kept.test/", 3, "kept")};
    EXPECT_FALSE(ReadUrlRecordsFromPickle(&iterator, &out)) << c.name;
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].url.text(), "https://kept.test/") << c.name;
  }
}

TEST(PickleParamsCorpusTest, ReadsEveryCorpusFile) {
  const char* directory = std::getenv("BRONTILE_PICKLE_PARAMS_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_PICKLE_PARAMS_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, [](const uint8_t* data, size_t size) { fuzz::FeedPickleParams(data, size); }),
            0u);
}

}  // namespace
}  // namespace engine
