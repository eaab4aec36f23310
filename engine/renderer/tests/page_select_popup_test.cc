// An open select's list between the frame and the browser: what the frame writes is always what the
// browser's reader takes, whatever the page laid out; the reader refuses whole what is malformed;
// the seed corpus of the reader's fuzzer (BRONTILE_SELECT_POPUP_CORPUS) holds its rules.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/browser/page_widget_view.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "engine/renderer/page_select_popup.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_select_popup/select_popup_input.h"

namespace engine {
namespace {

// Checks the two ends of one message in memory, with no page or browser running. Fruit() gives a
// list that the tests alter, Written() turns it into bytes with the frame's writer, and Read()
// hands bytes to the browser's reader. Tests of what the frame sends go through both ends; the
// refusal test builds its bytes by hand, since the writer would mend the very values it needs
// spoilt. The last two tests replay the fuzzer's corpus and, when asked for, write its seeds
// through the same writer.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The tests rely on these positions: row 0 is a group's label, row 2 is disabled, and row 3, the
// last, is selected. So 0 is a selection to be dropped and 4 is the first index past the list.
SelectPopupList Fruit() {
  SelectPopupList list;
  list.x = 10;
  // The half shows that the anchor reaches the browser in whole numbers: 20.5 is read back as 20.
  list.y = 20.5f;
  list.width = 120;
  list.height = 22;
  list.font_size = 14;
  list.color = 0xFF202020u;
  list.background = 0xFFFAFAFAu;
  list.items = {{true, false, "Fruit"}, {false, false, "Apple"}, {false, true, "Pear"}, {false, false, "Caf\xC3\xA9"}};
  list.selected = 3;
  return list;
}

std::string Written(const SelectPopupList& list) {
  PayloadWriter writer;
  WriteSelectPopupList(list, &writer);
  return writer.TakeBytes();
}

// Nothing here looks for bytes left over, so the refusal of a byte past the end has to come from
// ReadSelectPopupParams itself.
bool Read(const std::string& bytes, SelectPopupParams* params) {
  PayloadReader reader(bytes);
  return ReadSelectPopupParams(&reader, params);
}

TEST(PageSelectPopupTest, TheBrowserReadsTheListTheFrameWrote) {
  SelectPopupParams params;
  ASSERT_TRUE(Read(Written(Fruit()), &params));
  EXPECT_EQ(params.anchor.x, 10);
  EXPECT_EQ(params.anchor.y, 20);
  EXPECT_EQ(params.anchor.width, 120);
  EXPECT_EQ(params.anchor.height, 22);
  EXPECT_EQ(params.font_size, 14);
  EXPECT_EQ(params.color, 0xFF202020u);
  EXPECT_EQ(params.background, 0xFFFAFAFAu);
  EXPECT_EQ(params.selected, 3);
  ASSERT_EQ(params.items.size(), 4u);
  EXPECT_TRUE(params.items[0].group);
  EXPECT_TRUE(params.items[2].disabled);
  EXPECT_EQ(params.items[3].label, "Caf\xC3\xA9");
}

// Values a page's layout or text may give that the reader refuses as they stand: the frame sends
// them in the form it takes rather than have its channel closed as a bad sender.
TEST(PageSelectPopupTest, TheFrameWritesWhatTheBrowserTakes) {
  // One byte over the limit: limit - 1 letters and a character of two bytes. A cut at the limit
  // would leave a lone 0xC3, which is not UTF-8, so the whole character has to go.
  const std::string long_label = std::string(kMaxSelectPopupLabelBytes - 1, 'a') + "\xC3\xA9";
  const struct {
    const char* name;
    // Lambdas without captures convert to these plain function pointers. A case that needs a
    // local, such as long_label, can't be one of them and stands after the loop.
    void (*change)(SelectPopupList*);
    void (*check)(const SelectPopupParams&);
  } cases[] = {
      {"a box that is no number",
       [](SelectPopupList* l) { l->x = l->width = kNaN; },
       [](const SelectPopupParams& p) {
         EXPECT_EQ(p.anchor.x, 0);
         EXPECT_EQ(p.anchor.width, 0);
       }},
      {"a box beyond reach",
       [](SelectPopupList* l) {
         l->x = -3e6f;
         l->y = kInfinity;
         l->width = 5e6f;
       },
       [](const SelectPopupParams& p) {
         // The exact limit is left open; what counts is that a far box stays far on its own side,
         // while one that is no number becomes 0.
         EXPECT_LT(p.anchor.x, -1000000);
         EXPECT_GT(p.anchor.y, 1000000);
         EXPECT_GT(p.anchor.width, 1000000);
       }},
      {"a negative size", [](SelectPopupList* l) { l->height = -4; },
       [](const SelectPopupParams& p) { EXPECT_EQ(p.anchor.height, 0); }},
      {"a font size out of range", [](SelectPopupList* l) { l->font_size = 5000; },
       [](const SelectPopupParams& p) { EXPECT_EQ(p.font_size, 1000); }},
      {"a font size that is no number", [](SelectPopupList* l) { l->font_size = kNaN; },
       [](const SelectPopupParams& p) { EXPECT_EQ(p.font_size, 13); }},
      {"a label that is not UTF-8", [](SelectPopupList* l) { l->items[1].label = "a\xED\xA0\x80z"; },
       [](const SelectPopupParams& p) { EXPECT_EQ(p.items[1].label, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"); }},
      {"a group's label selected", [](SelectPopupList* l) { l->selected = 0; },
       [](const SelectPopupParams& p) { EXPECT_EQ(p.selected, -1); }},
      {"a selected item past the list", [](SelectPopupList* l) { l->selected = 4; },
       [](const SelectPopupParams& p) { EXPECT_EQ(p.selected, -1); }},
      {"too many items",
       [](SelectPopupList* l) {
         l->items.resize(kMaxSelectPopupItems + 5, {false, false, "x"});
         // A row that exists in the list as given but is among the five cut off, so the selection
         // must become -1 rather than point past the rows sent.
         l->selected = int32_t(kMaxSelectPopupItems) + 2;
       },
       [](const SelectPopupParams& p) {
         EXPECT_EQ(p.items.size(), kMaxSelectPopupItems);
         EXPECT_EQ(p.selected, -1);
       }},
  };
  for (const auto& c : cases) {
    // A fresh list for each case, so that no change carries over into the next.
    SelectPopupList list = Fruit();
    c.change(&list);
    SelectPopupParams params;
    ASSERT_TRUE(Read(Written(list), &params)) << c.name;
    c.check(params);
  }
  // A label too long is cut at a character's end.
  SelectPopupList list = Fruit();
  list.items[1].label = long_label;
  SelectPopupParams params;
  ASSERT_TRUE(Read(Written(list), &params));
  EXPECT_EQ(params.items[1].label, std::string(kMaxSelectPopupLabelBytes - 1, 'a'));
}

// The frame's fields, each then spoilt: the reader refuses the whole message.
TEST(PageSelectPopupTest, TheReaderRefusesAMalformedList) {
  // The order of these writes is the message's layout and must change along with the writer and
  // the reader. The count is the caller's word, not tied to the rows that follow: "cut short"
  // claims 2 and gives 1.
  auto head = [](float x, float width, float font_size, int32_t selected, uint32_t count) {
    PayloadWriter writer;
    writer.F32(x).F32(0).F32(width).F32(20).F32(font_size).U32(0xFF000000u).U32(0xFFFFFFFFu).I32(selected).U32(count);
    return writer;
  };
  // Takes the head by value, adds one row that is not disabled, and returns the finished bytes.
  auto item = [](PayloadWriter writer, bool group, std::string label) {
    writer.Bool(group).Bool(false).String(label);
    return writer.TakeBytes();
  };
  const struct {
    const char* name;
    // With a single row, 0 is the only row to select and -1 stands for none, so 1 and -2 are the
    // nearest values outside on either side.
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"cut short", item(head(0, 100, 13, 0, 2), false, "a")},
      {"a byte past the end", item(head(0, 100, 13, 0, 1), false, "a") + "!"},
      {"more items than the most", head(0, 100, 13, -1, kMaxSelectPopupItems + 1).TakeBytes()},
      {"a box that is no number", item(head(kNaN, 100, 13, 0, 1), false, "a")},
      {"a box beyond reach", item(head(kMaxPopupAnchorCoordinate, 100, 13, 0, 1), false, "a")},
      {"a negative width", item(head(0, -1, 13, 0, 1), false, "a")},
      {"a font size below 1", item(head(0, 100, 0.5f, 0, 1), false, "a")},
      {"a label too long", item(head(0, 100, 13, 0, 1), false, std::string(kMaxSelectPopupLabelBytes + 1, 'a'))},
      {"a label that is not UTF-8", item(head(0, 100, 13, 0, 1), false, "\xC0\xAF")},
      {"a group's label selected", item(head(0, 100, 13, 0, 1), true, "a")},
      {"a selected item past the list", item(head(0, 100, 13, 1, 1), false, "a")},
      {"a selected item below -1", item(head(0, 100, 13, -2, 1), false, "a")},
  };
  for (const auto& c : cases) {
    SelectPopupParams params;
    EXPECT_FALSE(Read(c.bytes, &params)) << c.name;
  }
  // The same helpers with nothing spoilt are accepted, which shows that the refusals above don't
  // come from a wrong layout in head or item.
  SelectPopupParams params;
  EXPECT_TRUE(Read(item(head(0, 100, 13, 0, 1), false, "a"), &params));
}

TEST(PageSelectPopupTest, CorpusFilesHoldTheReadersRules) {
  const char* directory = std::getenv("BRONTILE_SELECT_POPUP_CORPUS");
  if (!directory || !*directory) GTEST_SKIP() << "BRONTILE_SELECT_POPUP_CORPUS is not set";
  // A result of 0 fails, so a directory that yields no files can't pass as a corpus that was
  // checked.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedSelectPopup), 0u);
}

// Writes the fuzzer's seeds, each by the frame's writer, into BRONTILE_WRITE_CORPUS
// (BRONTILE_WRITE_CORPUS=fuzz/engine_select_popup/corpus, --gtest_filter='*SelectPopup*WriteSeeds' --gtest_also_run_disabled_tests).
TEST(PageSelectPopupTest, DISABLED_WriteSeeds) {
  const char* directory = std::getenv("BRONTILE_WRITE_CORPUS");
  ASSERT_TRUE(directory && *directory);
  auto seed = [&](const std::string& name, const SelectPopupList& list) {
    // Binary mode keeps the bytes free of newline translation. The stream makes no directories, so
    // the target must exist.
    std::ofstream(std::string(directory) + "/" + name, std::ios::binary) << Written(list);
  };
  seed("groups-disabled-selected", Fruit());
  SelectPopupList none = Fruit();
  none.selected = -1;
  none.items = {};
  seed("no-items", none);
  SelectPopupList many;
  many.font_size = 16;
  // Rows 0, 10, 20 and 30 are groups; rows 3, 10, 17, 24, 31 and 38 are disabled, so row 10 is
  // both. Row 21, selected below, is neither, so the writer has no group's label to drop.
  for (int i = 0; i < 40; ++i) many.items.push_back({i % 10 == 0, i % 7 == 3, "Item " + std::to_string(i)});
  many.selected = 21;
  seed("forty-rows-scrolled", many);
  SelectPopupList edges = Fruit();
  edges.x = -kMaxPopupAnchorCoordinate;
  // From the far left limit this width brings the right edge back to 0.
  edges.width = kMaxPopupAnchorCoordinate;
  edges.font_size = 1000;
  // Two bytes over the limit, so the seed holds the label already cut, without its last character.
  edges.items[1].label = std::string(kMaxSelectPopupLabelBytes - 1, 'a') + "\xE2\x82\xAC";
  edges.items[2].label = "\xF0\x9F\x8D\x90 pear";
  seed("edges-of-reach", edges);
}

}  // namespace
}  // namespace engine
