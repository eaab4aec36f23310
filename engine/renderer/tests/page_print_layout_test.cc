// Documents laid out for printed sheets: which rules the print medium takes, and where the sheets
// start for forced breaks, boxes kept whole and lines of text.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/print_layout_reply.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_layout.h"

namespace engine::layout {
namespace {

// The result's boxes point at elements of the document, so the two are kept together: HeightOf
// looks an id up in the document and then finds the box by comparing pointers.
struct Laid {
  std::unique_ptr<DomDocument> document;
  LayoutResult result;
};

// Parses the markup and lays it out once, by default in a view 400 wide and 100 high. Returning
// Laid by value does not move the parsed document itself, since the unique_ptr keeps it at one
// heap address, so pointers to its elements stay good.
Laid LayOutFor(const std::string& html, bool print, int32_t width = 400, int32_t height = 100) {
  Laid laid;
  laid.document = DomDocument::Parse(html);
  LayoutInput input;
  input.document = laid.document.get();
  input.width = width;
  input.height = height;
  input.print = print;
  laid.result = LayOutPage(input);
  return laid;
}

// Gives the height of the first box made for the element. A missing box gives -1, which no case
// expects, so it cannot pass for an empty div whose height is 0.
float HeightOf(const Laid& laid, const char* id) {
  const DomNode* element = laid.document->GetElementById(id);
  for (const LaidOutBox& box : laid.result.boxes)
    if (box.element == element) return box.height;
  return -1;
}

TEST(PagePrintLayoutTest, ThePrintMediumTakesItsOwnRules) {
  // The screen and print heights of one div under the same style. In the negated case the rule
  // holds on screen, giving 20, and is skipped in print, where an empty div is 0 high. The
  // min-width case relies on the default width of 400 being at least 300.
  const struct {
    const char* name;
    std::string html;
    float screen, print;
  } cases[] = {
      {"@media print and screen",
       "<style>@media print { #a { height: 50px } } @media screen { #a { height: 10px } }</style><div id=a></div>", 10,
       50},
      {"a negated medium", "<style>@media not print { #a { height: 20px } }</style><div id=a></div>", 20, 0},
      {"a medium with a width", "<style>@media print and (min-width: 300px) { #a { height: 30px } }</style><div id=a></div>",
       0, 30},
      {"a style element's media", "<style media=print>#a { height: 40px }</style><div id=a></div>", 0, 40},
      {"a list of media", "<style>@media screen, print { #a { height: 5px } }</style><div id=a></div>", 5, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeightOf(LayOutFor(c.html, false), "a"), c.screen) << c.name;
    EXPECT_EQ(HeightOf(LayOutFor(c.html, true), "a"), c.print) << c.name;
  }
}

TEST(PagePrintLayoutTest, SheetsStartWhereTheDocumentMayBreak) {
  const std::string body = "<body style='margin:0'>";
  // The offsets from the top of the document at which sheets of 100 begin. For the box kept whole,
  // it would span 80 to 120 and cross 100, so the second sheet starts at 80 and reaches 180,
  // exactly where the content ends. For the text, a width of 1px puts six words on six lines of
  // 30; the fourth would span 90 to 120, so the sheet starts at 90 instead.
  const struct {
    const char* name;
    std::string html;
    std::vector<float> tops;
  } cases[] = {
      {"shorter than a sheet", body + "<div style='height:50px'></div>", {0}},
      {"exactly a sheet", body + "<div style='height:100px'></div>", {0}},
      {"cut at each sheet's height", body + "<div style='height:250px'></div>", {0, 100, 200}},
      {"a forced break before a box", body + "<div style='height:30px'></div><div style='break-before:page;height:30px'></div>",
       {0, 30}},
      {"the older break after a box",
       body + "<div style='height:30px;page-break-after:always'></div><div style='height:30px'></div>", {0, 30}},
      {"a break before the first box starts no empty sheet",
       body + "<div style='break-before:page;height:30px'></div>", {0}},
      {"a break after the last box starts no empty sheet", body + "<div style='break-after:page;height:30px'></div>",
       {0}},
      {"two forced breaks on one sheet",
       body + "<div style='height:20px;break-after:page'></div><div style='height:20px;break-after:page'></div>"
              "<div style='height:20px'></div>",
       {0, 20, 40}},
      {"a forced break further than a sheet", body + "<div style='height:150px;break-after:page'></div><div style='height:10px'></div>",
       {0, 100, 150}},
      {"a box kept whole goes to the next sheet",
       body + "<div style='height:80px'></div><div style='break-inside:avoid;height:40px'></div><div style='height:60px'></div>",
       {0, 80}},
      {"a kept box taller than a sheet is cut",
       body + "<div style='height:20px'></div><div style='break-inside:avoid;height:250px'></div>", {0, 100, 200}},
      {"break-before: avoid forces nothing",
       body + "<div style='height:30px'></div><div style='break-before:avoid;height:30px'></div>", {0}},
      {"a line of text is not cut",
       body + "<div style='line-height:30px;font-size:16px;width:1px'>aa bb cc dd ee ff</div>", {0, 90}},
  };
  for (const auto& c : cases) {
    // The view is 1000 high while the sheets are 100, so the expected tops can come only from the
    // sheet height handed to PrintedPageTops.
    const Laid laid = LayOutFor(c.html, true, 400, 1000);
    EXPECT_EQ(PrintedPageTops(laid.result, 100), c.tops) << c.name;
  }
}

TEST(PagePrintLayoutTest, NoSheetHeightGivesOneSheet) {
  const Laid laid = LayOutFor("<div style='height:500px'></div>", true);
  // The braces make a vector holding one 0, not an empty vector: with no usable height, the 500px
  // document is still one sheet starting at the top.
  EXPECT_EQ(PrintedPageTops(laid.result, 0), std::vector<float>{0});
  EXPECT_EQ(PrintedPageTops(laid.result, -5), std::vector<float>{0});
}

// Writes the seeds of the browser's print layout reader's fuzzer into BRONTILE_WRITE_CORPUS: documents
// laid out for sheets as the frame lays them out, written by the frame's writer.
// (BRONTILE_WRITE_CORPUS=fuzz/engine_print_layout/corpus, --gtest_filter='*PrintLayout*WriteSeeds' --gtest_also_run_disabled_tests).
TEST(PagePrintLayoutTest, DISABLED_WriteSeeds) {
  const char* directory = std::getenv("BRONTILE_WRITE_CORPUS");
  // An unset or empty variable stops the test here, before any path is built from it.
  ASSERT_TRUE(directory && *directory);
  // Lays the document out in a view one sheet high, again at full height if it is taller, then
  // writes the reply under the given name.
  auto seed = [&](const std::string& name, const std::string& html, int32_t width, int32_t page_height) {
    Laid laid = LayOutFor(html, true, width, page_height);
    // Rounded up so that a fraction of a pixel at the end still fits. The clamp needs page_height
    // to be no more than kMaxDisplayExtent, as its lower bound must not pass its upper one.
    const int32_t whole = std::clamp(int32_t(std::ceil(laid.result.content_height)), page_height, kMaxDisplayExtent);
    if (whole > page_height) laid = LayOutFor(html, true, width, whole);
    PrintLayoutReply layout;
    // At least one sheet, so the empty document still gets 600, and at most the largest extent
    // allowed.
    layout.height = std::min(float(kMaxDisplayExtent), std::max(laid.result.content_height, float(page_height)));
    layout.page_tops = PrintedPageTops(laid.result, float(page_height));
    // A capped height can leave tops at or past the end, and these are dropped. The test for top >
    // 0 keeps the first sheet's top whatever the height is.
    std::erase_if(layout.page_tops, [&](float top) { return top > 0 && top >= layout.height; });
    layout.list = std::move(laid.result.display_list);
    // The temporary stream is flushed and closed at the end of the statement, and replaces a file
    // already there under that name.
    std::ofstream(std::string(directory) + "/" + name, std::ios::binary) << WritePrintLayoutReply(layout);
  };
  seed("one-sheet", "<p>One sheet of text.</p>", 400, 600);
  seed("forced-breaks-and-kept-box",
       "<body style='margin:0'><h1>Title</h1><div style='height:150px;break-after:page;background:#cde'></div>"
       "<div style='break-inside:avoid;height:80px;border:2px solid red'>kept</div><p>after</p>",
       300, 100);
  seed("lines-across-sheets",
       "<div style='line-height:30px;font-size:16px;width:60px'>aa bb cc dd ee ff gg hh ii jj</div>", 200, 100);
  seed("empty-document", "", 400, 600);
}

}  // namespace
}  // namespace engine::layout
