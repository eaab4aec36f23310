// The event stream reader: fields, comments, line ends of all three kinds (and a CR LF cut between
// two reads), the byte order mark, ids (one with a NUL ignored), retry times, ill-formed UTF-8, the
// bound on what is left unfinished, a new connection's restart; and its fuzzer's checks over every
// file of BRONTILE_EVENT_STREAM_CORPUS.
#include "engine/renderer/event_stream.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/corpus_files.h"
#include "fuzz/engine_event_stream/event_stream_input.h"

namespace engine {
namespace {

using namespace std::string_literals;

// The items as text: "type=data#id" for an event, "retry=ms" for a retry field, joined by " | ".
std::string Render(const std::vector<EventStreamItem>& items) {
  std::string out;
  for (const EventStreamItem& item : items) {
    if (!out.empty()) out += " | ";
    if (item.kind == EventStreamItem::kRetry) {
      out += "retry=" + std::to_string(item.retry_ms);
    } else {
      out += item.type + "=" + item.data + "#" + item.last_event_id;
    }
  }
  return out;
}

// Reads `bytes` in pieces of `piece` bytes (all at once for 0).
std::string ReadInPieces(EventStreamReader& reader, const std::string& bytes, size_t piece) {
  std::vector<EventStreamItem> items;
  if (piece == 0) {
    EXPECT_TRUE(reader.Read(bytes, &items));
  } else {
    for (size_t at = 0; at < bytes.size(); at += piece) EXPECT_TRUE(reader.Read(bytes.substr(at, piece), &items));
  }
  return Render(items);
}

TEST(EventStreamTest, FieldsMakeEventsAtEachBlankLine) {
  struct Case {
    const char* name;
    std::string stream;
    std::string expected;
  };
  const Case cases[] = {
      {"plain data", "data: hello\n\n", "message=hello#"},
      {"lines joined by LF", "data: a\ndata: b\ndata\n\n", "message=a\nb\n#"},
      {"one leading space taken", "data:  two spaces\ndata:none\n\n", "message= two spaces\nnone#"},
      {"named event", "event: tick\ndata: 1\n\nevent: tock\n\ndata: 2\n\n", "tick=1# | message=2#"},
      {"CR and CRLF", "data: a\r\rdata: b\r\n\r\ndata: c\n\r\n", "message=a# | message=b# | message=c#"},
      {"comments and unknown fields", ": hi\nfoo: bar\ndata: x\n:\n\n", "message=x#"},
      {"no data, no event", "event: lonely\n\ndata: after\n\n", "message=after#"},
      {"ids last", "id: 1\ndata: a\n\ndata: b\n\nid\ndata: c\n\n", "message=a#1 | message=b#1 | message=c#"},
      {"an id with a NUL is ignored", "id: 5\n\nid: x\0y\ndata: d\n\n"s, "message=d#5"},
      {"retry digits only", "retry: 1500\n\nretry: 1.5\nretry: x\nretry\nretry: 99999999999\n\n",
       "retry=1500 | retry=2147483647"},
      {"byte order mark", "\xEF\xBB\xBF" "data: bom\n\n", "message=bom#"},
      {"a second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBF" "data: x\n\n", ""},
      {"ill-formed UTF-8", "data: \xC3\xA9 \xFF \xE2\x82 \xED\xA0\x80\n\n",
       "message=\xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD#"},
      {"an unfinished event waits", "data: whole\n\ndata: half\n", "message=whole#"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      EventStreamReader reader;
      EXPECT_EQ(ReadInPieces(reader, c.stream, piece), c.expected);
    }
  }
}

TEST(EventStreamTest, ACrLfCutBetweenReadsIsOneLineEnd) {
  EventStreamReader reader;
  std::vector<EventStreamItem> items;
  ASSERT_TRUE(reader.Read("data: a\r", &items));
  ASSERT_TRUE(reader.Read("\ndata: b\r", &items));
  ASSERT_TRUE(reader.Read("\n\r", &items));
  EXPECT_EQ(Render(items), "message=a\nb#");
}

TEST(EventStreamTest, ARestartDropsWhatWasPendingAndKeepsTheId) {
  EventStreamReader reader;
  EXPECT_EQ(ReadInPieces(reader, "id: 42\ndata: a\n\nevent: x\ndata: cut off", 0), "message=a#42");
  EXPECT_EQ(reader.last_event_id(), "42");
  reader.Restart();
  // The new stream's own mark, then an event with no id of its own keeps the last one.
  EXPECT_EQ(ReadInPieces(reader, "\xEF\xBB\xBF" "data: b\n\n", 1), "message=b#42");
  // An id with no data sets it all the same.
  EXPECT_EQ(ReadInPieces(reader, "id: 43\n\n", 0), "");
  EXPECT_EQ(reader.last_event_id(), "43");
}

TEST(EventStreamTest, TooMuchUnfinishedFailsTheStream) {
  EventStreamReader reader;
  std::vector<EventStreamItem> items;
  const std::string line = "data: " + std::string(1 << 20, 'x') + "\n";
  bool ok = true;
  for (int i = 0; i < 17 && ok; ++i) ok = reader.Read(line, &items);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(reader.failed());
  EXPECT_FALSE(reader.Read("\n", &items));
  EXPECT_TRUE(items.empty());
  reader.Restart();
  EXPECT_EQ(ReadInPieces(reader, "data: small\n\n", 0), "message=small#");
}

TEST(EventStreamTest, CorpusFilesPassTheFuzzersChecks) {
  const char* directory = std::getenv("BRONTILE_EVENT_STREAM_CORPUS");
  if (!directory || !*directory) GTEST_SKIP() << "BRONTILE_EVENT_STREAM_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, [](const uint8_t* data, size_t size) { fuzz::FeedEventStream(data, size); }),
            0u);
}

}  // namespace
}  // namespace engine
