// A frame's print layout as it travels: what the renderer writes reads back the same, a list too
// large to carry goes with nothing drawn, and the browser's reader refuses whole every reply it
// cannot print from as it stands; then the fuzzer's checks over every file of
// BRONTILE_PRINT_LAYOUT_CORPUS.
#include "engine/common/print_layout_reply.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/channel_message.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_print_layout/print_layout_input.h"

namespace engine {
namespace {

PrintLayoutReply ThreeSheets() {
  PrintLayoutReply layout;
  layout.list.width = 600;
  layout.list.height = 2400;
  DisplayItem rect;
  rect.x = 10;
  rect.y = 900;
  rect.width = 100;
  rect.height = 40;
  rect.color = 0xFF336699u;
  layout.list.items.push_back(rect);
  layout.height = 2400;
  layout.page_tops = {0, 800, 1580.5f};
  return layout;
}

TEST(PrintLayoutReplyTest, AWrittenLayoutReadsBackTheSame) {
  const PrintLayoutReply layout = ThreeSheets();
  std::string error;
  const std::optional<PrintLayoutReply> read = ReadPrintLayoutReply(WritePrintLayoutReply(layout), &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->list, layout.list);
  EXPECT_EQ(read->height, layout.height);
  EXPECT_EQ(read->page_tops, layout.page_tops);
}

TEST(PrintLayoutReplyTest, AListTooLargeToCarryGoesWithNothingDrawn) {
  PrintLayoutReply layout = ThreeSheets();
  DisplayItem text;
  text.kind = DisplayItem::Kind::kText;
  text.width = 100;
  text.height = 20;
  text.size = 12;
  text.family = "serif";
  text.text = std::string(kMaxDisplayTextBytes, 'x');
  layout.list.items.assign(kMaxDisplayListBytes / kMaxDisplayTextBytes + 1, text);
  const std::optional<PrintLayoutReply> read = ReadPrintLayoutReply(WritePrintLayoutReply(layout));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->list.items.empty());
  EXPECT_EQ(read->list.width, 600);
  EXPECT_EQ(read->list.height, 2400);
  EXPECT_EQ(read->page_tops, layout.page_tops);
}

TEST(PrintLayoutReplyTest, TheReaderRefusesWhatItCannotPrintFrom) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const std::string list = WriteDisplayList(ThreeSheets().list);
  auto reply = [&](float height, uint32_t count, std::vector<float> tops) {
    PayloadWriter writer;
    writer.String(list).F32(height).U32(count);
    for (float top : tops) writer.F32(top);
    return writer.TakeBytes();
  };
  PayloadWriter bad_list;
  bad_list.String(list.substr(0, list.size() - 1)).F32(100).U32(1).F32(0);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"nothing (no document)", ""},
      {"cut short", reply(100, 2, {0})},
      {"a byte past the end", reply(100, 1, {0}) + "!"},
      {"a height that is no number", reply(kNaN, 1, {0})},
      {"a negative height", reply(-1, 1, {0})},
      {"a height past the list's extent", reply(float(kMaxDisplayExtent) + 1, 1, {0})},
      {"no sheet", reply(100, 0, {})},
      {"more sheets than the most", reply(100, uint32_t(kMaxPrintedSheets) + 1, {})},
      {"a count past the bytes", reply(100, 5, {0, 10})},
      {"a first sheet below the top", reply(100, 1, {5})},
      {"sheets out of order", reply(100, 3, {0, 50, 40})},
      {"a sheet twice", reply(100, 3, {0, 50, 50})},
      {"a sheet below the document", reply(100, 2, {0, 101})},
      {"a top that is no number", reply(100, 2, {0, kNaN})},
      {"a list that does not read", bad_list.TakeBytes()},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadPrintLayoutReply(c.bytes, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // The edges themselves are taken: a sheet starting at the document's end, the largest document.
  EXPECT_TRUE(ReadPrintLayoutReply(reply(100, 2, {0, 100})));
  EXPECT_TRUE(ReadPrintLayoutReply(reply(float(kMaxDisplayExtent), 1, {0})));
}

TEST(PrintLayoutReplyTest, CorpusFilesHoldTheReadersRules) {
  const char* directory = std::getenv("BRONTILE_PRINT_LAYOUT_CORPUS");
  if (!directory || !*directory) GTEST_SKIP() << "BRONTILE_PRINT_LAYOUT_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedPrintLayout), 0u);
}

}  // namespace
}  // namespace engine
