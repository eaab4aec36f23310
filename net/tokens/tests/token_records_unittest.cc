// The token store's row formats: which stored bytes each record takes or refuses, and every file
// of $BRONTILE_TOKEN_RECORD_CORPUS through the fuzzer's checks (fuzz/net/token_records holds seeds).
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "fuzz/corpus_files.h"
#include "fuzz/net/token_record_input.h"
#include "net/tokens/token_records.h"

namespace net {
namespace {

// Takes ints so that values above 0x7f need no cast in the tables; zero bytes are kept like
// others.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// A tag byte is field number times 8 plus wire type: 0x0a is field 1 with a length, 0x48 field 9
// as a varint. Unknown fields are skipped, but a known field with the wrong wire type refuses the
// row. The nanoseconds case encodes 1,000,000,000, one past the largest allowed; the seconds case
// encodes 2^53, which overflows 64 bits once turned into microseconds.
TEST(TokenRecordsTest, RowsTakenAndRefused) {
  const struct {
    const char* what;
    std::string row;
    bool parses;
  } cases[] = {
      {"empty", "", true},
      {"body", Bytes({0x0a, 0x02, 'h', 'i'}), true},
      {"unknown varint, fixed64 and fixed32 fields", Bytes({0x48, 0x07, 0x51, 1, 2, 3, 4, 5, 6, 7, 8, 0x5d, 1, 2, 3, 4}), true},
      {"length past the end", Bytes({0x0a, 0x05, 'h', 'i'}), false},
      {"varint cut short", Bytes({0x48, 0x80}), false},
      {"fixed64 cut short", Bytes({0x51, 1, 2, 3}), false},
      {"varint of eleven bytes", Bytes({0x48, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), false},
      {"field zero", Bytes({0x02, 0x00}), false},
      {"group", Bytes({0x4b, 0x4c}), false},
      {"body as a varint", Bytes({0x08, 0x01}), false},
      {"creation time as a varint", Bytes({0x18, 0x01}), false},
      {"creation time of 1 s", Bytes({0x1a, 0x02, 0x08, 0x01}), true},
      {"nanoseconds past a second", Bytes({0x1a, 0x06, 0x10, 0x80, 0x94, 0xeb, 0xdc, 0x03}), false},
      {"seconds beyond the clock", Bytes({0x1a, 0x09, 0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10}), false},
  };
  for (const auto& c : cases) {
    StoredToken token;
    EXPECT_EQ(token.Parse(c.row), c.parses) << c.what;
  }
  // A token list holding a token that does not parse refuses the whole row.
  IssuerConfig config;
  EXPECT_FALSE(config.Parse(Bytes({0x0a, 0x02, 0x08, 0x01})));
  EXPECT_TRUE(config.Parse(Bytes({0x0a, 0x04, 0x0a, 0x02, 'h', 'i', 0x0a, 0x00})));
  ASSERT_EQ(config.tokens.size(), 2u);
  EXPECT_EQ(config.tokens[0].body, "hi");
  // The second entry has length zero, so its body stays unset instead of becoming an empty string.
  EXPECT_FALSE(config.tokens[1].body);
}

TEST(TokenRecordsTest, TimesBeforeNineteenSeventyComeBack) {
  // -1,500,001 is no whole number of seconds: with a nonnegative remainder it splits into -2 s and
  // 499,999 microseconds, not -1 s.
  for (int64_t micros : {int64_t{-1}, int64_t{-1'000'000}, int64_t{-1'500'001}, int64_t{0}, int64_t{1'700'000'000'123'456}}) {
    RedemptionRecord record;
    record.creation_time = base::Time::FromUnixMicros(micros);
    record.lifetime = 60;
    RedemptionRecord back;
    ASSERT_TRUE(back.Parse(record.Serialize())) << micros;
    EXPECT_EQ(back, record) << micros;
  }
}

TEST(TokenRecordsTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_TOKEN_RECORD_CORPUS");
  // An unset variable skips, but a directory that yields no files fails.
  if (!directory) GTEST_SKIP() << "BRONTILE_TOKEN_RECORD_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedTokenRecord), 0u);
}

}  // namespace
}  // namespace net
