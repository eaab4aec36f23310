// A recording consumer of stream parsers, appending in pieces, and ffprobe's flat records.
#ifndef BRONTILE_MEDIA_TESTS_STREAM_PARSER_TEST_UTIL_H_
#define BRONTILE_MEDIA_TESTS_STREAM_PARSER_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "media/parsers/stream_parser.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media::testing {

// The records of ffprobe's flat output ("packets.packet.7.size=\"12\""), in order; nested
// sections (side data) are left out.
inline std::vector<std::map<std::string, std::string>> ProbeRecords(const std::string& args) {
  std::vector<std::map<std::string, std::string>> records;
  for (absl::string_view line :
       absl::StrSplit(Capture("ffprobe -v error -of flat " + args), '\n')) {
    // Splits at the first '=', so any later one stays in the value. Lines without one, such as the
    // empty piece after the last newline, are skipped.
    const size_t eq = line.find('=');
    if (eq == absl::string_view::npos) continue;
    const std::vector<absl::string_view> path = absl::StrSplit(line.substr(0, eq), '.');
    // "packets.packet.7.size" has exactly four parts. Nested entries have more and top-level ones
    // such as "format.duration" have fewer, so both drop out here.
    if (path.size() != 4) continue;
    const size_t index = std::stoul(std::string(path[2]));
    // Index 7 grows the vector to 8 records; indexes that never appear stay as empty maps, so
    // positions keep matching ffprobe's numbering.
    if (index >= records.size()) records.resize(index + 1);
    absl::string_view value = line.substr(eq + 1);
    // Strips the outer quotes only: "12" in quotes is four characters, and substr(1, 2) leaves 12.
    // Escapes inside the text are kept as printed, and unquoted numbers pass through unchanged.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    records[index][std::string(path[3])] = std::string(value);
  }
  return records;
}

// Gives the checksum as eight lower-case hex digits with leading zeros kept, so two results can be
// compared as plain strings.
inline std::string Crc32Text(const uint8_t* data, size_t size) {
  return absl::StrFormat("CRC32:%08x", crc32(0, data, static_cast<uInt>(size)));
}

// Keeps every callback's output, and checks the segment bracketing.
class RecordingConsumer : public StreamParserConsumer {
 public:
  bool OnConfig(std::unique_ptr<MediaTrackList> tracks) override {
    ++configs;
    // The parameter hides the member of the same name, hence `this->`. Each new configuration
    // replaces the last one, while `configs` keeps the count.
    this->tracks = std::move(tracks);
    return accept_config;
  }
  bool OnNewBuffers(const BufferQueueMap& map) override {
    EXPECT_TRUE(in_segment);
    // Recorded before the refusal check, so a refused delivery still shows up in `deliveries` but
    // adds nothing to `buffers`.
    deliveries.push_back(map);
    if (!accept_buffers) return false;
    // Joins the queues per track id in arrival order, so `buffers` reads as one continuous list
    // however the parser split its deliveries.
    for (const auto& [id, queue] : map) buffers[id].insert(buffers[id].end(), queue.begin(), queue.end());
    return true;
  }
  void OnNewSegment() override {
    // Segments may not nest: a start is expected only after the previous segment has ended, and
    // buffers only in between.
    EXPECT_FALSE(in_segment);
    in_segment = true;
    ++segments;
  }
  void OnEndOfSegment() override {
    EXPECT_TRUE(in_segment);
    in_segment = false;
    ++segment_ends;
  }
  void OnInit(const ParsedStreamInfo& info) override {
    ++inits;
    // Keeps a copy of the latest info, as the reference belongs to the caller.
    this->info = std::make_unique<ParsedStreamInfo>(info);
  }
  void OnEncryptedInitData(EncryptedInitDataKind kind, const std::vector<uint8_t>& data) override {
    init_data.push_back(data);
  }

  // Set to false to make the consumer refuse a configuration or a delivery; the callbacks return
  // these values to the parser.
  bool accept_config = true;
  bool accept_buffers = true;
  int configs = 0, inits = 0, segments = 0, segment_ends = 0;
  bool in_segment = false;
  std::unique_ptr<ParsedStreamInfo> info;
  std::unique_ptr<MediaTrackList> tracks;
  std::vector<BufferQueueMap> deliveries;
  std::map<int32_t, std::vector<ParsedBufferRef>> buffers;
  std::vector<std::vector<uint8_t>> init_data;
};

// Appends `file` to `parser` in pieces of the sizes `next_piece` gives, parsing each fully.
template <typename NextPiece>
::testing::AssertionResult AppendInPieces(StreamParser* parser, const std::vector<uint8_t>& file,
                                          NextPiece next_piece) {
  // `next_piece` is called once per round. It must return size_t for std::min to compile, and
  // never 0, or `pos` would stop advancing. The last piece is cut to what is left of the file.
  for (size_t pos = 0; pos < file.size();) {
    const size_t n = std::min(file.size() - pos, next_piece());
    if (!parser->AppendToParseBuffer(file.data() + pos, n))
      return ::testing::AssertionFailure() << "append failed at " << pos;
    ParseStatus status;
    // Drains everything the parser can produce from this piece before the next is appended. Ending
    // without more data is normal in mid-file; only kFailed stops the run, and the message gives
    // the offset where the piece began.
    do {
      status = parser->Parse(1 << 20);
    } while (status == ParseStatus::kSuccessHasMoreData);
    if (status == ParseStatus::kFailed)
      return ::testing::AssertionFailure() << "parse failed at " << pos;
    pos += n;
  }
  return ::testing::AssertionSuccess();
}

// A pseudo-random piece size of 1 to `max` bytes.
class RandomPieces {
 public:
  // The same seed and `max` give the same sizes again, so a failing split can be repeated. `max`
  // must not be 0, as it is used as a divisor.
  RandomPieces(uint32_t seed, size_t max) : seed_(seed), max_(max) {}
  size_t operator()() {
    // Unsigned arithmetic wraps at 32 bits, which this linear congruential step relies on.
    seed_ = seed_ * 1103515245 + 12345;
    // Drops the low 8 bits, which repeat in short cycles in such a generator. With seed 0 and max
    // 10, the state becomes 12345, 12345 >> 8 is 48, 48 % 10 is 8, and the piece is 9 bytes.
    return size_t{1} + (seed_ >> 8) % max_;
  }

 private:
  uint32_t seed_;
  size_t max_;
};

// The media corpus tests: checks every regular file of the directory the variable `name` names
// (skipped when it is not set), and at least one file.
#define EXPECT_EVERY_CORPUS_FILE(name, check)                                              \
  do {                                                                                     \
    const char* dir = std::getenv(name);                                                   \
    if (!dir || !*dir) GTEST_SKIP() << name " is not set";                                 \
    int files = 0;                                                                         \
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {                   \
      if (!entry.is_regular_file()) continue;                                              \
      check(entry.path().string());                                                        \
      ++files;                                                                             \
    }                                                                                      \
    EXPECT_GT(files, 0);                                                                   \
  } while (0)

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_TESTS_STREAM_PARSER_TEST_UTIL_H_
