// The page's layout: the boxes small documents make (the defaults, the cascade, widths, margins,
// lines, flex and grid containers, positioned boxes), and what their display lists draw
// (backgrounds, borders, text, underlines, markers, controls with their text and caret, clips, the
// stacking order). Widths of text are measured here as the layout measures
// them, so no case depends on the desktop's fonts. Then a page of the harness: its renderer sends
// the browser a list once its view has a size, with its linked sheet applied, again after script
// changes what shows, and not for a change that shows nothing new; one no view draws only when
// asked for its pixels or drawn again.
#include "engine/renderer/page_layout.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings/utf.h"
#include "engine/browser/page_contents.h"
#include "engine/renderer/canvas_text.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/script_page.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_dom/page_layout_input.h"

namespace engine::layout {
namespace {

// Measures text by shaping it just as a canvas would, so that expected widths follow from
// whichever fonts the machine has. The defaults, 16px serif, stand for the text of a page that
// sets no font; a test of text in another face passes its own size and family, as the caret check
// does with 13.333 and sans-serif.
float TextWidth(const std::string& text, float size = 16, const char* family = "serif") {
  canvas::TextStyle style;
  style.families = {family};
  style.size = size;
  const canvas::ShapedText shaped = canvas::ShapeCanvasText(base::Utf8ToUtf16(text), style);
  // Without a shaped run each byte counts for half the size: "ab" at 16 gives 16 * 0.5 * 2 = 16.
  // Bytes stand for characters here, which holds for ASCII, and the texts measured in these tests
  // are ASCII.
  return shaped.runs.empty() ? size * 0.5f * float(text.size()) : shaped.width;
}

// Keeps the parsed document together with what was laid out from it, because the boxes in the
// result point at nodes the document owns. Moving a Page leaves those nodes where they are, since
// only the owning pointer moves.
struct Page {
  std::unique_ptr<DomDocument> document;
  LayoutResult result;
  // Finds a box by comparing node addresses, so the result must come from this very document. The
  // first match in the list wins, and nullptr means the element made no box, which some tests
  // expect. The pointer reaches into result and is good only as long as the Page lives.
  const LaidOutBox* Box(const char* id) const {
    const DomNode* element = document->GetElementById(id);
    for (const LaidOutBox& box : result.boxes)
      if (box.element == element) return &box;
    return nullptr;
  }
};

// Parses and lays out in one step. The input comes by value, so a caller can set its callbacks
// once and pass the same input for many pages; whatever document, width and height it held are
// overwritten. An input that names a node, such as the focused field, cannot come this way, since
// the nodes exist only after the parse.
Page LayOut(const std::string& html, int32_t width = 800, int32_t height = 600, LayoutInput input = {}) {
  Page page;
  page.document = DomDocument::Parse(html);
  // The input only borrows the document; the returned Page goes on owning it, so the element
  // pointers in the boxes still lead somewhere after this function returns.
  input.document = page.document.get();
  input.width = width;
  input.height = height;
  page.result = LayOutPage(input);
  return page;
}

// Two floats with a line of text beside them, a paragraph whose line the floats still shorten,
// then a block that clears them.
constexpr char kFloats[] =
    "<div style='line-height:20px'><div id=left style='float:left;width:100px;height:30px'></div>"
    "<div id=right style='float:right;width:50px;height:50px'></div>one two</div>"
    "<p id=after style='margin:0;line-height:20px;text-align:right'>three</p>"
    "<div id=cleared style='clear:both;height:1px'></div>";

// One document and the border box expected of one of its elements, in page pixels from the
// viewport's top left corner. The html is a std::string, not a literal, because some cases build
// theirs from a measured width or a nesting depth.
struct BoxCase {
  const char* name;
  std::string html;
  int32_t viewport_width;
  const char* id;
  float x, y, width, height;
};

// Flex containers nested deep: each lays its items out once more only when they change.
std::string NestedFlex(const char* direction, int depth) {
  // Each level's 1px padding moves the innermost box one pixel right and one down, so 60 levels
  // put it at 8 + 60 = 68 on both axes, still 10 by 10. Depth also tests the cost: if each level
  // laid its items out twice without fail, 60 levels would take 2^60 passes at the bottom and the
  // test would not end.
  std::string html;
  for (int i = 0; i < depth; ++i) html += std::string("<div style='display:flex;flex-direction:") + direction + ";padding:1px'>";
  html += "<div id=deep style='width:10px;height:10px'></div>";
  for (int i = 0; i < depth; ++i) html += "</div>";
  return html;
}

// Runs one table of small documents through the layout and compares a single box of each. Most
// numbers start from the body's 8px margin: in an 800px viewport a block begins at x 8 and is 800
// - 16 = 784 wide. Vertical margins at the top collapse with the body's, so a 30px margin on a
// first child puts it at 30 and not at 38.
TEST(PageLayoutTest, DocumentsMakeTheirBoxes) {
  // One pixel more than the first two words need, so "aaa bbb" fits on a line and "ccc" must go to
  // the next: two lines of 20px make the expected height of 40. The spare pixel also absorbs the
  // rounding when the width is written into the style as decimal text.
  const float wrap = TextWidth("aaa bbb") + 1;
  // Some cases traced. Shrinking: bases 200 and 400 overflow 300px by 300, shared 1:2, so the
  // first loses 100 and is 100 wide. Fractions: 784 - 100 - 2 * 10 leaves 664, a third for 1fr.
  // Spanned rows: 50px over rows of 10 and 10 lack 30, 15 for each, so the second row starts at 8
  // + 25 = 33. Line -9 of three columns lies five before the first, and those five implicit
  // columns share 784 - 300 = 484.
  const BoxCase cases[] = {
      {"the body's margin", "<div id=a style='height:10px'></div>", 800, "a", 8, 8, 784, 10},
      {"siblings' margins collapse to the larger",
       "<div style='height:10px;margin-bottom:20px'></div><div id=b style='height:10px;margin-top:30px'></div>", 800,
       "b", 8, 48, 784, 10},
      {"a negative margin takes from the other",
       "<div style='height:10px;margin-bottom:20px'></div><div id=b style='height:10px;margin-top:-5px'></div>", 800,
       "b", 8, 33, 784, 10},
      {"padding and borders add to a content-box width",
       "<div id=a style='width:100px;height:10px;padding:5px;border:2px solid red'></div>", 800, "a", 8, 8, 114, 24},
      {"a border-box width holds them",
       "<div id=a style='width:100px;height:10px;padding:5px;border:2px solid red;box-sizing:border-box'></div>", 800,
       "a", 8, 8, 100, 14},
      {"a percentage of the containing block", "<div id=a style='width:50%;height:1px'></div>", 800, "a", 8, 8, 392,
       1},
      {"auto side margins centre a block", "<div id=a style='width:200px;height:1px;margin:0 auto'></div>", 800, "a",
       300, 8, 200, 1},
      {"a box with no display takes no room",
       "<div style='display:none;height:50px'></div><div id=a style='height:1px'></div>", 800, "a", 8, 8, 784, 1},
      {"an id beats a type", "<style>div { height: 10px } #a { height: 30px }</style><div id=a></div>", 800, "a", 8, 8,
       784, 30},
      {"the style attribute beats an id",
       "<style>#a { height: 30px }</style><div id=a style='height:5px'></div>", 800, "a", 8, 8, 784, 5},
      {"!important beats the style attribute",
       "<style>div { height: 7px !important }</style><div id=a style='height:5px'></div>", 800, "a", 8, 8, 784, 7},
      {"a rule of :has() sees the element's children",
       "<style>div:has(> b.x) { height: 12px }</style><div id=a><b class=x></b></div>", 800, "a", 8, 8, 784, 12},
      {"a rule of :placeholder-shown sees an empty field",
       "<style>div:has(input:placeholder-shown) { height: 40px }</style><div id=a><input placeholder=p></div>", 800, "a",
       8, 8, 784, 40},
      {"later rules of equal weight win",
       "<style>.x { height: 3px } .x { height: 4px }</style><div id=a class=x></div>", 800, "a", 8, 8, 784, 4},
      {"a media query that holds", "<style>@media (max-width: 500px) { #a { height: 50px } }</style><div id=a></div>",
       400, "a", 8, 8, 384, 50},
      {"a media query that does not", "<style>@media (max-width: 500px) { #a { height: 50px } }</style><div id=a></div>",
       800, "a", 8, 8, 784, 0},
      {"line height is inherited", "<body style='line-height:20px'><div id=a>text</div>", 800, "a", 8, 8, 784, 20},
      {"em lengths are the element's font size", "<div id=a style='font-size:10px;height:3em'></div>", 800, "a", 8, 8,
       784, 30},
      {"words wrap at spaces",
       "<div id=a style='line-height:20px;width:" + std::to_string(wrap) + "px'>aaa bbb ccc</div>", 800, "a", 8, 8,
       wrap, 40},
      {"a word longer than the line stays whole",
       "<div id=a style='line-height:20px;width:5px'>aaaaaaaaaa</div>", 800, "a", 8, 8, 5, 20},
      {"a line break", "<div id=a style='line-height:20px'>a<br>b</div>", 800, "a", 8, 8, 784, 40},
      {"preserved white space breaks at its line feeds",
       "<pre id=a style='line-height:10px;margin:0'>a\nb\nc</pre>", 800, "a", 8, 8, 784, 30},
      {"an inline block is as wide as it says",
       "<div style='line-height:10px'>x <span id=a style='display:inline-block;width:50px;height:30px'></span></div>",
       800, "a", 8 + TextWidth("x") + TextWidth(" "), 8, 50, 30},
      // The heading's and the list's top margins collapse with the body's.
      {"a heading's default size and margins", "<h1 id=a style='line-height:40px'>Title</h1>", 800, "a", 8, 21.44f,
       784, 40},
      {"a list's padding", "<ul style='line-height:10px'><li id=a>one</li></ul>", 800, "a", 48, 16, 744, 10},
      {"a first child's margin collapses through its parents",
       "<div id=a><div style='margin-top:30px;height:10px'></div></div>", 800, "a", 8, 30, 784, 10},
      {"a border keeps a child's margin inside",
       "<div id=a style='border-top:1px solid red'><div style='margin-top:30px;height:10px'></div></div>", 800, "a", 8,
       8, 784, 41},
      {"a last child's margin collapses through its parent",
       "<div><div style='height:10px;margin-bottom:20px'></div></div><div id=b style='height:1px'></div>", 800, "b", 8,
       38, 784, 1},
      {"two negative margins collapse to the more negative",
       "<div style='height:10px;margin-bottom:-4px'></div><div id=b style='height:10px;margin-top:-6px'></div>", 800,
       "b", 8, 12, 784, 10},
      // Flex containers.
      {"flex items grow by their shares",
       "<div style='display:flex'><div style='flex:1;height:10px'></div><div id=b style='flex:3;height:10px'></div>"
       "</div>",
       800, "b", 204, 8, 588, 10},
      {"flex items shrink by their bases",
       "<div style='display:flex;width:300px'><div id=a style='width:200px;height:5px'></div>"
       "<div style='width:400px;height:5px'></div></div>",
       800, "a", 8, 8, 100, 5},
      {"an item held at its max width leaves the rest to the others",
       "<div style='display:flex'><div style='flex:1;max-width:100px;height:1px'></div>"
       "<div id=b style='flex:1;height:1px'></div></div>",
       800, "b", 108, 8, 684, 1},
      {"an item held at its min width takes from the others",
       "<div style='display:flex'><div style='flex:1;min-width:500px;height:1px'></div>"
       "<div id=b style='flex:1;height:1px'></div></div>",
       800, "b", 508, 8, 284, 1},
      {"an item does not shrink past its longest word",
       "<div style='display:flex;width:10px'><div id=a style='line-height:10px'>wordy</div></div>", 800, "a", 8, 8,
       TextWidth("wordy"), 10},
      {"text in a flex container is an item as wide as its words",
       "<div style='display:flex;line-height:20px'><span id=a>two words</span></div>", 800, "a", 8, 8,
       TextWidth("two") + TextWidth(" ") + TextWidth("words"), 20},
      {"items stretch across the line", "<div style='display:flex;height:50px'><div id=a style='width:10px'></div></div>",
       800, "a", 8, 8, 10, 50},
      {"align-items centres across the line",
       "<div style='display:flex;height:50px;align-items:center'><div id=a style='width:10px;height:10px'></div></div>",
       800, "a", 8, 28, 10, 10},
      {"align-self ends across the line",
       "<div style='display:flex;height:50px'><div id=a style='align-self:flex-end;width:10px;height:10px'></div></div>",
       800, "a", 8, 48, 10, 10},
      {"the container is as high as its tallest item",
       "<div id=a style='display:flex'><div style='height:30px;width:1px'></div><div style='height:10px;width:1px'>"
       "</div></div>",
       800, "a", 8, 8, 784, 30},
      {"justify-content centres with the gap between",
       "<div style='display:flex;justify-content:center;gap:20px'><div style='width:100px;height:1px'></div>"
       "<div id=b style='width:100px;height:1px'></div></div>",
       800, "b", 410, 8, 100, 1},
      {"space-between puts the last item at the end",
       "<div style='display:flex;justify-content:space-between'><div style='width:100px;height:1px'></div>"
       "<div style='width:100px;height:1px'></div><div id=c style='width:100px;height:1px'></div></div>",
       800, "c", 692, 8, 100, 1},
      {"space-evenly", "<div style='display:flex;justify-content:space-evenly;width:400px'>"
       "<div id=a style='width:100px;height:1px'></div><div style='width:100px;height:1px'></div></div>",
       800, "a", 8 + 200.f / 3, 8, 100, 1},
      {"an auto margin takes the free space",
       "<div style='display:flex'><div id=a style='margin-left:auto;width:50px;height:1px'></div></div>", 800, "a", 742,
       8, 50, 1},
      {"row-reverse starts at the end",
       "<div style='display:flex;flex-direction:row-reverse'><div id=a style='width:100px;height:1px'></div></div>", 800,
       "a", 692, 8, 100, 1},
      {"order moves an item after the others",
       "<div style='display:flex'><div id=a style='order:2;width:50px;height:1px'></div>"
       "<div style='width:30px;height:1px'></div></div>",
       800, "a", 38, 8, 50, 1},
      {"items wrap onto a line below the tallest",
       "<div style='display:flex;flex-wrap:wrap;width:250px;row-gap:4px'><div style='width:100px;height:10px'></div>"
       "<div style='width:100px;height:20px'></div><div id=c style='width:100px;height:10px'></div></div>",
       800, "c", 8, 32, 100, 10},
      {"wrapped lines share a definite height",
       "<div style='display:flex;flex-wrap:wrap;width:150px;height:100px'><div style='width:100px'></div>"
       "<div id=b style='width:100px'></div></div>",
       800, "b", 8, 58, 100, 50},
      {"a column grows down and stretches across",
       "<div style='display:flex;flex-direction:column;height:100px'><div style='flex:1'></div>"
       "<div id=b style='height:20px'></div></div>",
       800, "b", 8, 88, 784, 20},
      {"a column's items centred across are as wide as their content",
       "<div style='display:flex;flex-direction:column;align-items:center'><div id=a style='line-height:10px'>ab</div>"
       "</div>",
       800, "a", 8 + (784 - TextWidth("ab")) / 2, 8, TextWidth("ab"), 10},
      {"an inline flex container is as wide as its items",
       "<div style='line-height:10px'><span id=a style='display:inline-flex;gap:5px'>"
       "<i style='width:20px;height:30px'></i><i style='width:30px;height:30px'></i></span></div>",
       800, "a", 8, 8, 55, 30},
      {"columns nested deep", NestedFlex("column", 60), 800, "deep", 68, 68, 10, 10},
      {"rows nested deep", NestedFlex("row", 60), 800, "deep", 68, 68, 10, 10},
      // Grid columns.
      {"grid columns of pixels and shares",
       "<div style='display:grid;grid-template-columns:100px 1fr 2fr;gap:10px'><div style='height:5px'></div>"
       "<div style='height:20px'></div><div id=c></div></div>",
       800, "c", 8 + 100 + 10 + 664.f / 3 + 10, 8, 664.f * 2 / 3, 20},
      {"a grid's row below the first",
       "<div style='display:grid;grid-template-columns:repeat(4, 1fr);gap:8px 0'><div style='height:5px'></div>"
       "<div></div><div></div><div></div><div id=e style='height:1px'></div></div>",
       800, "e", 8, 21, 196, 1},
      // Grid rows and placement.
      {"a fixed row, then an auto row as high as its tallest item, which the others stretch to",
       "<div style='display:grid;grid-template-columns:100px 100px;grid-template-rows:30px auto'>"
       "<div style='height:5px'></div><div></div><div id=c></div><div style='height:20px'></div>"
       "</div>",
       800, "c", 8, 38, 100, 20},
      {"line names between the tracks leave them as they are",
       "<div style='display:grid;grid-template-columns:[start] 100px [mid] 200px [end other];"
       "grid-template-rows:[top] 30px'><div></div><div id=b></div></div>",
       800, "b", 108, 8, 200, 30},
      {"rows past the template take grid-auto-rows",
       "<div style='display:grid;grid-auto-rows:25px'><div></div><div></div><div id=c></div></div>", 800, "c", 8, 58,
       784, 25},
      {"an area of the template holds the item that names it, in any order",
       "<div style='display:grid;grid-template-columns:100px 200px;grid-template-areas:\"head head\" \"side main\"'>"
       "<div id=m style='grid-area:main;height:10px'></div><div style='grid-area:head;height:20px'></div></div>",
       800, "m", 108, 28, 200, 10},
      {"an area's own lines: head-start to main-end",
       "<div style='display:grid;grid-template-columns:100px 200px;grid-template-areas:\"head head\" \"side main\"'>"
       "<div id=a style='grid-row:head-start / main-end;grid-column:side;height:30px'></div></div>",
       800, "a", 8, 8, 100, 30},
      {"a start line with a span, below an auto item",
       "<div style='display:grid;grid-template-columns:repeat(3, 100px)'><div style='height:10px'></div>"
       "<div id=a style='grid-column:2 / span 2;grid-row:2;height:5px'></div></div>",
       800, "a", 108, 18, 200, 5},
      {"line -1 is the explicit grid's last",
       "<div style='display:grid;grid-template-columns:repeat(3, 100px)'><div id=a style='grid-column:1 / -1'></div>"
       "</div>",
       800, "a", 8, 8, 300, 0},
      {"auto placement passes over a cell an item placed by its lines took",
       "<div style='display:grid;grid-template-columns:repeat(3, 100px)'><div style='grid-area:1 / 2;height:10px'></div>"
       "<div style='height:10px'></div><div id=b style='height:10px'></div><div></div></div>",
       800, "b", 208, 8, 100, 10},
      {"a span that does not fit what is left of the row goes to the next",
       "<div style='display:grid;grid-template-columns:repeat(3, 100px)'><div style='height:10px'></div>"
       "<div id=b style='grid-column:span 3'></div></div>",
       800, "b", 8, 18, 300, 0},
      {"an item whose column the cursor passed goes to the next row",
       "<div style='display:grid;grid-template-columns:repeat(3, 100px)'><div></div><div style='height:10px'></div>"
       "<div id=c style='grid-column:1;height:4px'></div></div>",
       800, "c", 8, 18, 100, 4},
      {"a column past the template adds one",
       "<div style='display:grid;grid-template-columns:100px'><div id=a style='grid-column:3;height:4px'></div></div>",
       800, "a", 8 + 100 + 342, 8, 342, 4},
      {"an item over two auto rows grows them both by what it lacks (an item of a fixed height keeps it)",
       "<div style='display:grid;grid-template-columns:100px 100px'><div style='grid-row:span 2;height:50px'></div>"
       "<div style='height:10px'></div><div id=c style='height:10px'></div></div>",
       800, "c", 108, 33, 100, 10},
      {"fr rows share a definite height",
       "<div style='display:grid;height:100px;grid-template-rows:20px 1fr'><div></div><div id=b></div></div>", 800,
       "b", 8, 28, 784, 80},
      {"justify-items centres an item as wide as its content",
       "<div style='display:grid;grid-template-columns:200px;justify-items:center'>"
       "<div id=a style='line-height:10px'>ab</div></div>",
       800, "a", 8 + (200 - TextWidth("ab")) / 2, 8, TextWidth("ab"), 10},
      {"justify-self end and align-items center in a fixed cell",
       "<div style='display:grid;grid-template-columns:200px;grid-template-rows:40px;align-items:center'>"
       "<div id=a style='justify-self:end;width:50px;height:10px'></div></div>",
       800, "a", 158, 23, 50, 10},
      {"place-items sets both axes",
       "<div style='display:grid;grid-template-columns:200px;grid-template-rows:40px;place-items:end start'>"
       "<div id=a style='width:50px;height:10px'></div></div>",
       800, "a", 8, 38, 50, 10},
      // Their names then name no line: each edge is the first implicit line past the grid, so
      // both items share the cell after an empty implicit column and row.
      {"areas that make no rectangle are dropped",
       "<div style='display:grid;grid-template-columns:100px 100px;grid-template-areas:\"a b\" \"b a\"'>"
       "<div style='grid-area:b;height:10px'></div><div id=a style='grid-area:a;height:10px'></div></div>",
       800, "a", 500, 8, 292, 10},
      {"lines and spans past the limit are held to it",
       "<div style='display:grid;grid-template-columns:100px'><div id=a style='grid-row:99999999;"
       "grid-column:span 99999999;height:1px'></div></div>",
       800, "a", 8, 8, 784, 1},
      // Grid auto flow, implicit columns, named and negative lines.
      {"a column flow fills each column down, the columns it adds taking grid-auto-columns",
       "<div style='display:grid;grid-auto-flow:column;grid-template-rows:20px 20px;grid-auto-columns:100px'>"
       "<div></div><div></div><div id=c></div></div>",
       800, "c", 108, 8, 100, 20},
      {"a dense row flow fills the hole a wide item left",
       "<div style='display:grid;grid-template-columns:repeat(3, 100px);grid-auto-flow:row dense'>"
       "<div style='height:10px'></div><div style='grid-column:span 3;height:10px'></div>"
       "<div id=c style='height:10px'></div></div>",
       800, "c", 108, 8, 100, 10},
      {"a dense column flow fills the hole a tall item left",
       "<div style='display:grid;grid-auto-flow:dense column;grid-template-rows:10px 10px;grid-auto-columns:100px'>"
       "<div style='grid-column:1'></div><div style='grid-row:span 2'></div><div id=c></div></div>",
       800, "c", 8, 18, 100, 10},
      {"a flow given twice over is dropped for the one before",
       "<div style='display:grid;grid-auto-flow:column;grid-auto-flow:row row;grid-template-rows:20px 20px;"
       "grid-auto-columns:100px'><div></div><div id=b></div></div>",
       800, "b", 8, 28, 100, 20},
      {"columns past the template take grid-auto-columns in turn",
       "<div style='display:grid;grid-template-columns:100px;grid-auto-columns:50px 70px'>"
       "<div id=a style='grid-column:4;height:4px'></div></div>",
       800, "a", 8 + 100 + 50 + 70, 8, 50, 4},
      {"named lines of the templates place an item on both axes",
       "<div style='display:grid;grid-template-columns:[a] 100px [b c] 200px [d];grid-template-rows:[top] 30px [mid] 40px'>"
       "<div id=a style='grid-column:c / d;grid-row:mid'></div></div>",
       800, "a", 108, 38, 200, 40},
      {"a name stands for its -start line at a start and its -end line at an end",
       "<div style='display:grid;grid-template-columns:[side-start] 100px [side-end main-start] 200px [main-end]'>"
       "<div id=a style='grid-column:main;height:4px'></div></div>",
       800, "a", 108, 8, 200, 4},
      {"a repeat names the lines of each of its tracks",
       "<div style='display:grid;grid-template-columns:[x] 50px repeat(2, [col] 100px) [y]'>"
       "<div id=a style='grid-column:col / y;height:4px'></div></div>",
       800, "a", 58, 8, 200, 4},
      {"a number picks the Nth line of a name, from the last when negative",
       "<div style='display:grid;grid-template-columns:repeat(4, [Col] 100px)'>"
       "<div id=a style='grid-column:2 Col / Col -1;height:4px'></div></div>",
       800, "a", 108, 8, 200, 4},
      {"a count past a name's lines goes on past the explicit grid",
       "<div style='display:grid;grid-template-columns:[c] 100px [c] 100px'>"
       "<div id=a style='grid-column:c 3;height:4px'></div></div>",
       800, "a", 8 + 200 + 292, 8, 292, 4},
      {"negative lines count from the explicit grid's end",
       "<div style='display:grid;grid-template-columns:repeat(3, 100px)'><div id=a style='grid-column:-3 / -2;"
       "height:4px'></div></div>",
       800, "a", 108, 8, 100, 4},
      {"a negative line before the first adds implicit columns at the start",
       "<div style='display:grid;grid-template-columns:repeat(3, 100px)'><div id=a style='grid-column:-9 / -2;"
       "height:4px'></div></div>",
       800, "a", 8, 8, 484 + 200, 4},
      // Positioning.
      {"a relative box moves by its offsets",
       "<div id=a style='position:relative;left:10px;top:5px;height:10px'></div>", 800, "a", 18, 13, 784, 10},
      {"a relative box leaves its room in the flow",
       "<div style='position:relative;top:50px;height:10px'></div><div id=b style='height:10px'></div>", 800, "b", 8,
       18, 784, 10},
      {"an absolute box inside a relative one takes its padding box",
       "<div style='position:relative;margin-top:50px;height:100px;border:2px solid red'>"
       "<div id=a style='position:absolute;right:10px;bottom:5px;width:30px;height:20px'></div></div>",
       800, "a", 750, 127, 30, 20},
      {"an absolute box takes no room in the flow",
       "<div style='height:10px'></div><div style='position:absolute;width:5px;height:50px'></div>"
       "<div id=b style='height:1px'></div>",
       800, "b", 8, 18, 784, 1},
      {"an absolute box without offsets stays where the flow had it",
       "<div style='height:10px'></div><div id=a style='position:absolute;width:5px;height:5px'></div>", 800, "a", 8,
       18, 5, 5},
      {"an absolute box between its left and right offsets",
       "<div id=a style='position:absolute;left:10px;right:20px;top:0;height:5px'></div>", 800, "a", 10, 0, 770, 5},
      {"an absolute box without a width shrinks to its content",
       "<div id=a style='position:absolute;top:0;left:0;line-height:10px'>ab cd</div>", 800, "a", 0, 0,
       TextWidth("ab") + TextWidth(" ") + TextWidth("cd"), 10},
      {"an absolute box inside a flex container is no item",
       "<div style='display:flex'><div style='position:absolute'></div><div id=b style='flex:1;height:1px'></div>"
       "</div>",
       800, "b", 8, 8, 784, 1},
      {"an absolute inline in a line does not break it",
       "<div id=a style='line-height:10px'>one <b style='position:absolute'>x</b>two</div>", 800, "a", 8, 8, 784, 10},
      {"a fixed box takes the viewport, inside a relative one too",
       "<div style='position:relative;margin-left:100px'><div id=a style='position:fixed;top:3px;left:4px;"
       "width:1px;height:1px'></div></div>",
       800, "a", 4, 3, 1, 1},
      // Floats.
      {"a left float sits at the left", kFloats, 800, "left", 8, 8, 100, 30},
      {"a right float sits at the right", kFloats, 800, "right", 742, 8, 50, 50},
      {"a block beside floats keeps its width", kFloats, 800, "after", 8, 28, 784, 20},
      {"clear moves a block below the floats", kFloats, 800, "cleared", 8, 58, 784, 1},
      {"a float without a width is as wide as its content",
       "<div id=a style='float:left;line-height:10px'>ab</div>", 800, "a", 8, 8, TextWidth("ab"), 10},
      {"a float with no room beside the others goes below them",
       "<div style='float:left;width:500px;height:10px'></div><div id=a style='float:left;width:500px;height:10px'>"
       "</div>",
       800, "a", 8, 18, 500, 10},
      {"a box that clips holds its floats",
       "<div id=a style='overflow:hidden'><div style='float:left;width:5px;height:40px'></div></div>", 800, "a", 8, 8,
       784, 40},
      {"a fixed box's bottom is the viewport's",
       "<div id=a style='position:fixed;bottom:0;left:0;width:1px;height:10px'></div>", 800, "a", 0, 590, 1, 10},
      {"a fit-content box between its offsets is as big as its content, centred by auto margins",
       "<div id=a style='position:fixed;top:0;bottom:0;left:0;right:0;margin:auto;width:fit-content;"
       "height:fit-content'><div style='width:100px;height:40px'></div></div>",
       800, "a", 350, 280, 100, 40},
      {"an open dialog is as wide as what it holds, centred across the page, over the flow",
       "<dialog id=a open><div style='width:100px;height:20px'></div></dialog><div id=b style='height:1px'></div>", 800,
       "a", 332, 8, 136, 56},
  };
  // The viewport's height stays at its default of 600 throughout, which is what cases with a
  // bottom offset count from: a fixed box 10 high with bottom:0 lies at 600 - 10 = 590, and one 40
  // high centred by auto margins at (600 - 40) / 2 = 280.
  for (const BoxCase& c : cases) {
    // Cases share the same check lines, so a failure would not tell which document it came from
    // without this name in its message.
    SCOPED_TRACE(c.name);
    const Page page = LayOut(c.html, c.viewport_width);
    const LaidOutBox* box = page.Box(c.id);
    // A missing box ends the whole test here, not just this case, because the lines below read
    // through the pointer.
    ASSERT_NE(box, nullptr);
    // A small tolerance, since several expected values are thirds or sums of measured words, which
    // float arithmetic reaches only approximately.
    EXPECT_NEAR(box->x, c.x, 0.05);
    EXPECT_NEAR(box->y, c.y, 0.05);
    EXPECT_NEAR(box->width, c.width, 0.05);
    EXPECT_NEAR(box->height, c.height, 0.05);
  }
}

// Looks for an item whose whole text is the one given. Ordinary text is drawn a word to an item,
// so tests ask for "Hello" or "Press" rather than a sentence, while preserved text such as a
// textarea's line is found whole. The first match in paint order is returned, as a pointer into
// the list.
const DisplayItem* FindText(const PageDisplayList& list, const std::string& text) {
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kText && item.text == text) return &item;
  return nullptr;
}

// Colours are 0xAARRGGBB and must match exactly, so tests give each box a colour of its own and
// use it as a name. Only plain rectangles count: a rounded background or a ring of the same colour
// is not found. With several matches the one painted first is returned.
const DisplayItem* FindRect(const PageDisplayList& list, uint32_t color) {
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kRect && item.color == color) return &item;
  return nullptr;
}

// The first div covers y 8 to 18 and the second starts right below it. Having no top border, the
// second's content also starts at 18, which is where its side borders must begin.
TEST(PageLayoutTest, BackgroundsAndBordersAreRectangles) {
  const Page page = LayOut(
      "<div style='background:#ff0000;height:10px'></div>"
      "<div style='height:20px;border:3px solid rgb(0, 255, 0);border-top:none'></div>");
  // A reference into the Page, as are the item pointers found through it, so the Page has to stay
  // alive until the last check.
  const PageDisplayList& list = page.result.display_list;
  EXPECT_EQ(list.width, 800);
  EXPECT_EQ(list.height, 600);
  // Zero stands for no canvas colour: neither the html element nor the body sets a background
  // here, so the red and green of the divs must come as items of their own.
  EXPECT_EQ(list.background, 0u);
  const DisplayItem* red = FindRect(list, 0xFFFF0000u);
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(std::make_tuple(red->x, red->y, red->width, red->height), std::make_tuple(8.f, 8.f, 784.f, 10.f));
  // Three sides of green: the bottom one, then the left and right ones between the top and bottom.
  int green = 0;
  // FindRect would give only the first green item, so this walks the list. The full width of 784
  // tells the bottom side from the other two: it lies at 18 + 20 = 38 and is 3 high, while the
  // left and right sides are 3 wide and 20 high from y 18.
  for (const DisplayItem& item : list.items) {
    if (item.kind != DisplayItem::Kind::kRect || item.color != 0xFF00FF00u) continue;
    ++green;
    if (item.width == 784) EXPECT_EQ(std::make_tuple(item.y, item.height), std::make_tuple(18.f + 20, 3.f));
    else EXPECT_EQ(std::make_tuple(item.y, item.width, item.height), std::make_tuple(18.f, 3.f, 20.f));
  }
  // Without the count the loop would pass on a list with no green at all, and a top side drawn
  // despite border-top:none could go unseen.
  EXPECT_EQ(green, 3);
}

// Gives every style a colour of its own, so that the pieces of one border can be told from those
// of the next after they are sorted into a map.
TEST(PageLayoutTest, BorderStylesDrawTheirMarks) {
  const Page page = LayOut(
      "<div style='width:60px;height:30px;border-top:3px dashed #000001'></div>"
      "<div style='width:60px;height:30px;border-top:6px double #000002'></div>"
      "<div style='width:30px;height:30px;border:2px dotted;border-color:#000003 #000004'></div>");
  // Items stay in paint order within each colour, which lets the checks below speak of a first and
  // a last dash. Looking up a colour that drew nothing makes an empty vector, so sizes are
  // asserted before elements are read.
  std::map<uint32_t, std::vector<const DisplayItem*>> by_color;
  for (const DisplayItem& item : page.result.display_list.items)
    if (item.kind == DisplayItem::Kind::kRect) by_color[item.color].push_back(&item);
  // Three dashes three widths long, the last ending at the side's end.
  const auto& dashes = by_color[0xFF000001u];
  // The side is 60px long from x 8. Three dashes of 3 * 3 = 9px use 27 of it and leave 33 for the
  // two gaps, stretched so that the last dash ends at 8 + 60 = 68 instead of being cut short.
  ASSERT_EQ(dashes.size(), 3u);
  EXPECT_EQ(std::make_tuple(dashes[0]->x, dashes[0]->width, dashes[0]->height), std::make_tuple(8.f, 9.f, 3.f));
  EXPECT_NEAR(dashes[2]->x + dashes[2]->width, 68, 0.01);
  // Two lines a third of the width each, at the side's edges.
  const auto& doubled = by_color[0xFF000002u];
  // A 6px double border is split into a 2px line, a 2px gap and a 2px line, so the second line
  // begins 4px below the first.
  ASSERT_EQ(doubled.size(), 2u);
  EXPECT_EQ(doubled[0]->height, 2);
  EXPECT_EQ(doubled[1]->y, doubled[0]->y + 4);
  // Dots on every side, in each side's colour: top and bottom, then left and right.
  EXPECT_EQ(by_color[0xFF000003u].size(), by_color[0xFF000004u].size() + 2);
  // The top and bottom sides run over the corners and so are 30 + 2 * 2 = 34 long, while the left
  // and right ones fill the 30px between them. That is room for one more dot on each of the two,
  // hence the difference of two above.
  EXPECT_GT(by_color[0xFF000004u].size(), 8u);
  // Each dot is a square as wide as the border, whatever the spacing between dots comes to.
  for (const DisplayItem* dot : by_color[0xFF000003u]) EXPECT_EQ(std::make_tuple(dot->width, dot->height), std::make_tuple(2.f, 2.f));
}

// A body's background paints the whole canvas when the html element has none, so it becomes the
// list's own background colour and no rectangle. Drawing it again as the body's box would paint it
// twice, which would show with a translucent colour.
TEST(PageLayoutTest, TheBodysBackgroundIsTheCanvas) {
  const Page page = LayOut("<body style='background-color:blue'><p>x</p>");
  EXPECT_EQ(page.result.display_list.background, 0xFF0000FFu);
  EXPECT_EQ(FindRect(page.result.display_list, 0xFF0000FFu), nullptr);
  // The root's own background comes first.
  const Page both = LayOut("<html style='background:#010203'><body style='background:blue;height:10px'>");
  // With a background on the html element the body's is no longer moved up: the canvas takes the
  // root's colour, and the body's blue is drawn as an ordinary rectangle over its own box.
  EXPECT_EQ(both.result.display_list.background, 0xFF010203u);
  EXPECT_NE(FindRect(both.result.display_list, 0xFF0000FFu), nullptr);
}

// Follows one styled paragraph into the list: the font shorthand sets slant, weight, a 20px size
// and a 30px line height at once, and every text item has to carry what is needed to draw it
// without the document.
TEST(PageLayoutTest, TextRunsCarryTheirFaceAndPlace) {
  const Page page = LayOut(
      "<style>p { font: italic bold 20px/30px 'DejaVu Sans', sans-serif; color: #123456; text-align: center }</style>"
      "<p>Hello <a href='x'>link</a></p>");
  const PageDisplayList& list = page.result.display_list;
  const DisplayItem* hello = FindText(list, "Hello");
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->color, 0xFF123456u);
  EXPECT_EQ(hello->size, 20);
  EXPECT_EQ(hello->weight, 700);
  EXPECT_EQ(hello->slant, 1);
  // The family list is carried whole, with its quotes and its generic fallback, not reduced to a
  // single chosen name.
  EXPECT_EQ(hello->family, "'DejaVu Sans', sans-serif");
  // The line's 30px centred on the face's height; the words centred on the line.
  EXPECT_NEAR(hello->y, 20, 0.01);  // the paragraph's 1em (of 20px), collapsed with the body's 8px
  // The item's box is the line height of 30, not the 20px of the font; with y at 20 the line
  // covers 20 to 50.
  EXPECT_NEAR(hello->height, 30, 0.01);
  const DisplayItem* link = FindText(list, "link");
  ASSERT_NE(link, nullptr);
  // A link with an href gets its colour from the default styles, which sits on the element itself
  // and so wins over the colour it would inherit from the paragraph.
  EXPECT_EQ(link->color, 0xFF0000EEu);
  EXPECT_NEAR(hello->baseline, link->baseline, 0.01);
  // Centred text leaves the same room at both ends. The paragraph runs from 8 to 800 - 8 = 792, so
  // the room is measured from the first word's pen to the left edge and from the last word's end
  // to the right one.
  const float left = hello->pen_x - 8, right = 792 - (link->pen_x + link->width);
  EXPECT_NEAR(left, right, 0.6);
  // The space between the words is no item of its own here; it shows only as the gap between the
  // end of one word and the pen of the next.
  EXPECT_GT(link->pen_x, hello->pen_x + hello->width);
  // The link's underline, in its colour, under its baseline.
  const DisplayItem* underline = FindRect(list, 0xFF0000EEu);
  // The underline is a plain rectangle, and the link's colour finds it because no other box in
  // this page is painted in that colour.
  ASSERT_NE(underline, nullptr);
  EXPECT_GT(underline->y, link->baseline);
  EXPECT_NEAR(underline->x, link->pen_x, 0.01);
}

// Covers each place where white space can stand: at the start of a block, where it vanishes; as a
// run of spaces, line feed and tab between words, where it counts as one space; and on both sides
// of a tag, where the space after the b element and the one inside the i element merge.
TEST(PageLayoutTest, WhiteSpaceCollapsesBetweenWords) {
  const Page page = LayOut("<div>  one \n\t two<b>three</b> <i> four</i></div>");
  const PageDisplayList& list = page.result.display_list;
  const DisplayItem* one = FindText(list, "one");
  const DisplayItem* two = FindText(list, "two");
  const DisplayItem* three = FindText(list, "three");
  const DisplayItem* four = FindText(list, "four");
  ASSERT_TRUE(one && two && three && four);
  EXPECT_NEAR(one->pen_x, 8, 0.01);
  // The pen moves by the word's width and by one space measured on its own, which is how the
  // layout adds up a line.
  EXPECT_NEAR(two->pen_x, one->pen_x + one->width + TextWidth(" "), 0.01);
  // No space between "two" and "three"; one between "three" and "four".
  EXPECT_NEAR(three->pen_x, two->pen_x + two->width, 0.01);
  EXPECT_EQ(three->weight, 700);
  EXPECT_EQ(four->slant, 1);
  // This holds only that some gap is left after "three", not how wide it is. The exact arithmetic
  // is tested on the two plain words above.
  EXPECT_GT(four->pen_x, three->pen_x + three->width);
}

// The viewport is 800 by 50. The red box covers y 8 to 108 and so crosses the bottom edge: it is
// kept. The lime one begins at 108 and the paragraph below that, so neither can show and both are
// left out of the list.
TEST(PageLayoutTest, WhatIsPastTheViewportIsNotDrawn) {
  const Page page = LayOut("<div style='height:100px;background:red'></div><div style='height:10px;background:lime'>"
                           "</div><p>below</p>",
                           800, 50);
  const PageDisplayList& list = page.result.display_list;
  EXPECT_NE(FindRect(list, 0xFFFF0000u), nullptr);
  EXPECT_EQ(FindRect(list, 0xFF00FF00u), nullptr);
  EXPECT_EQ(FindText(list, "below"), nullptr);
}

// Bullets and numbers take different ways into the list: a disc is drawn as a rectangle in the
// item's text colour, which it inherits from the ul, while an ordered list's numbers are text
// items whose string includes the full stop and a trailing space.
TEST(PageLayoutTest, ListItemsHaveMarkers) {
  const Page page = LayOut("<ul style='color:#00aa00'><li>one</li></ul><ol><li>a</li><li>b</li></ol>");
  const PageDisplayList& list = page.result.display_list;
  const DisplayItem* one = FindText(list, "one");
  const DisplayItem* disc = FindRect(list, 0xFF00AA00u);
  ASSERT_TRUE(one && disc);
  // The disc must end to the left of the text, outside the item's content. The two checks that
  // follow place it vertically: it reaches below the top of the line and starts above the
  // baseline, so it stands beside the word.
  EXPECT_LT(disc->x + disc->width, one->pen_x);
  EXPECT_GT(disc->y + disc->height, one->y);
  EXPECT_LT(disc->y, one->baseline);
  EXPECT_NE(FindText(list, "1. "), nullptr);
  EXPECT_NE(FindText(list, "2. "), nullptr);
}

// Lays out one of many kinds of control at once and checks what text each one shows. A field's
// current text comes through a callback, since what a user typed is not in its attributes;
// masking, placeholders and default labels are then the layout's own work.
TEST(PageLayoutTest, ControlsShowTheirStateAndText) {
  const std::string html =
      "<input id=name value=initial><input type=password value=abc><input placeholder=Search>"
      "<button>Press me</button><input type=submit><input type=checkbox checked>"
      "<select><option>First<option selected>Second</select><textarea>line one\nline two</textarea>";
  LayoutInput input;
  // Answers for the field named "name" with a text unlike its value attribute, so the test can
  // tell which of the two the layout used. Other controls get their value attribute, or their text
  // content when they have none, which is what fills the textarea.
  input.control_text = [](const DomNode& element) -> std::string {
    if (const std::string* id = element.GetAttribute("id"); id && *id == "name") return "typed";
    const std::string* value = element.GetAttribute("value");
    return value ? *value : element.TextContent();
  };
  // Built step by step, not through LayOut, because the focused element has to be a node of the
  // document already parsed.
  Page page;
  page.document = DomDocument::Parse(html);
  input.document = page.document.get();
  input.width = 1000;
  input.height = 600;
  input.focused = page.document->GetElementById("name");
  // The caret stands after two characters of the text the callback gives, that is between "ty" and
  // "ped".
  input.caret = 2;
  page.result = LayOutPage(input);
  const PageDisplayList& list = page.result.display_list;
  const DisplayItem* typed = FindText(list, "typed");
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(FindText(list, "initial"), nullptr);
  EXPECT_EQ(typed->size, 13.333f);
  // These bytes are three U+2022 bullets, one for each character of the password "abc".
  EXPECT_NE(FindText(list, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"), nullptr);
  const DisplayItem* placeholder = FindText(list, "Search");
  // The empty field shows its placeholder instead, in a grey of its own, so the colour tells it
  // from text someone entered.
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->color, 0xFF757575u);
  EXPECT_NE(FindText(list, "Press"), nullptr);
  // The submit button has neither a value nor content, so the callback returns nothing for it and
  // the label comes from the layout's default.
  EXPECT_NE(FindText(list, "Submit"), nullptr);
  // Only the selected option of a closed select is drawn, which is why "First" must be missing
  // although it is in the document.
  EXPECT_NE(FindText(list, "Second"), nullptr);
  EXPECT_EQ(FindText(list, "First"), nullptr);
  // A textarea keeps its line feed and breaks there. Its second line comes as one item, space
  // included, since its white space is preserved.
  EXPECT_NE(FindText(list, "line two"), nullptr);
  EXPECT_NE(FindRect(list, 0xFF0075FFu), nullptr);  // the check box's mark
  EXPECT_NE(FindRect(list, 0xFFEFEFEFu), nullptr);  // a button's face
  // The caret: one pixel of the field's text colour after "ty".
  const float caret_x = std::round(typed->pen_x + TextWidth("ty", 13.333f, "sans-serif"));
  // The caret is found by width, place and colour together, as other black rectangles may be in
  // the list. Its x is rounded to a whole pixel so that a one pixel line stays sharp, and for that
  // reason it can be compared exactly.
  bool caret = false;
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kRect && item.width == 1 && item.x == caret_x && item.color == 0xFF000000u)
      caret = true;
  EXPECT_TRUE(caret);
  // The field holds its text: the controls sit on one line, side by side.
  const LaidOutBox* field = page.Box("name");
  ASSERT_NE(field, nullptr);
  EXPECT_GT(field->width, typed->width);
  // The text begins at least 2px inside the field's outer edge, past its frame.
  EXPECT_GE(typed->pen_x, field->x + 2);
}

// Each kind of item of a list, in its order, with a rectangle's colour: "clip", "end", "rect:<argb>",
// "text:<text>", "image:<id>", "rclip" (a rounded clip), "rrect:<argb>" (a rounded rectangle),
// "ring:<argb>:<sides>", "pattern:<id>", "gradient", "radial", "conic" (a "repeating-" before each
// that repeats), "shadow:<argb>" and "inset:<argb>".
std::vector<std::string> Items(const PageDisplayList& list) {
  // Turns a list into short strings so that a test can compare the whole paint order in one line,
  // and a failure prints readable names. An item of a kind the switch does not name would leave no
  // trace in the result.
  std::vector<std::string> items;
  for (const DisplayItem& item : list.items) {
    // Eight hex digits and the closing zero take 9 of the 16 bytes. Colours are padded to eight
    // digits so that one with a low alpha still has the same form as the others.
    char color[16];
    std::snprintf(color, sizeof(color), "%08x", item.color);
    switch (item.kind) {
      case DisplayItem::Kind::kRect: items.push_back(std::string("rect:") + color); break;
      case DisplayItem::Kind::kText: items.push_back("text:" + item.text); break;
      case DisplayItem::Kind::kClip: items.push_back("clip"); break;
      case DisplayItem::Kind::kEndClip: items.push_back("end"); break;
      case DisplayItem::Kind::kImage: items.push_back("image:" + std::to_string(item.image)); break;
      case DisplayItem::Kind::kRoundRect: items.push_back(std::string("rrect:") + color); break;
      case DisplayItem::Kind::kRoundClip: items.push_back("rclip"); break;
      // The sides are a sum of bits: in the tests of rounded boxes 5 is top and bottom, 10 is left
      // and right and 15 is the full ring.
      case DisplayItem::Kind::kRing: items.push_back(std::string("ring:") + color + ":" + std::to_string(item.sides)); break;
      case DisplayItem::Kind::kImagePattern: items.push_back("pattern:" + std::to_string(item.image)); break;
      case DisplayItem::Kind::kLinearGradient: items.push_back(item.repeating ? "repeating-gradient" : "gradient"); break;
      case DisplayItem::Kind::kRadialGradient: items.push_back(item.repeating ? "repeating-radial" : "radial"); break;
      case DisplayItem::Kind::kConicGradient: items.push_back(item.repeating ? "repeating-conic" : "conic"); break;
      case DisplayItem::Kind::kShadow: items.push_back(std::string(item.inset ? "inset:" : "shadow:") + color); break;
    }
  }
  return items;
}

// An img takes its decoded image's size unless its attributes or style give one; one side given
// keeps the image's ratio.
TEST(PageLayoutTest, ImagesTakeTheirPicturesSize) {
  // The picture is 40 by 30, so one given side fixes the other: width 80 gives 80 * 30 / 40 = 60
  // and height 15 gives 20. With both given the ratio is dropped. In the last case max-width holds
  // the width to 20, and the height follows the held width down to 15.
  struct Case {
    const char* img;
    float width, height;
  } cases[] = {
      {"<img id=i>", 40, 30},
      {"<img id=i width=80>", 80, 60},
      {"<img id=i height=15>", 20, 15},
      {"<img id=i style='width:20px'>", 20, 15},
      {"<img id=i style='height:60px'>", 80, 60},
      {"<img id=i width=10 height=50>", 10, 50},
      {"<img id=i style='width:100px;height:10px'>", 100, 10},
      {"<div style='width:20px'><img id=i style='max-width:100%'></div>", 20, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.img);
    LayoutInput input;
    // Stands in for the page's decoded images: image number 5, 40 wide and 30 high, for an img and
    // nothing for other elements. An empty answer means that the element has no picture.
    input.image = [](const DomNode& element) -> std::optional<LayoutImage> {
      if (element.tag() != "img") return std::nullopt;
      return LayoutImage{5, 40, 30};
    };
    // The body's margin is removed so that it plays no part here; each pass copies the input,
    // which is why the callback can be set before the document exists.
    const Page page = LayOut(std::string("<body style='margin:0'>") + c.img, 800, 600, input);
    const LaidOutBox* box = page.Box("i");
    ASSERT_NE(box, nullptr);
    EXPECT_FLOAT_EQ(box->width, c.width);
    EXPECT_FLOAT_EQ(box->height, c.height);
  }
  // No decoded image: the box has only what it is given.
  const Page empty = LayOut("<img id=i width=12>");
  EXPECT_FLOAT_EQ(empty.Box("i")->width, 12);
  // Without a callback there is no picture and so no ratio: the given width does not lead to a
  // height, and the box is 0 high.
  EXPECT_FLOAT_EQ(empty.Box("i")->height, 0);
}

// Where object-fit draws a 40x20 picture in a 100x100 content box (a 1px border around it), and
// whether it is clipped to the box.
TEST(PageLayoutTest, ObjectFitPlacesThePicture) {
  // The content box starts at (1, 1) inside the border. Contain scales 40 by 20 by 2.5 to 100 by
  // 50, centred at 1 + 25 = 26. Cover scales by 5 to 200 by 100, so it starts at 1 - 50 = -49.
  // None keeps the size and lies at 1 + 30 and 1 + 40. Scale-down takes the smaller of none and
  // contain, here none.
  struct Case {
    const char* fit;
    float x, y, width, height;
    bool clipped;
  } cases[] = {
      {"fill", 1, 1, 100, 100, false},     {"contain", 1, 26, 100, 50, false}, {"cover", -49, 1, 200, 100, true},
      {"none", 31, 41, 40, 20, false},     {"scale-down", 31, 41, 40, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fit);
    LayoutInput input;
    input.image = [](const DomNode&) -> std::optional<LayoutImage> { return LayoutImage{9, 40, 20}; };
    const Page page = LayOut(std::string("<body style='margin:0'><img style='border:1px solid #010101;width:100px;"
                                         "height:100px;object-fit:") +
                                 c.fit + "'>",
                             800, 600, input);
    const std::vector<DisplayItem>& items = page.result.display_list.items;
    // An iterator instead of a plain pointer search, because the clip is recognised by the items
    // right before and after the picture.
    auto image = std::find_if(items.begin(), items.end(),
                              [](const DisplayItem& item) { return item.kind == DisplayItem::Kind::kImage; });
    ASSERT_NE(image, items.end());
    EXPECT_EQ(image->image, 9u);
    EXPECT_FLOAT_EQ(image->x, c.x);
    EXPECT_FLOAT_EQ(image->y, c.y);
    EXPECT_FLOAT_EQ(image->width, c.width);
    EXPECT_FLOAT_EQ(image->height, c.height);
    // Checks that there is an item before the picture prior to looking at it. Only cover reaches
    // past the box here, and the other fits must draw without a clip, since nothing of theirs
    // would be cut off.
    const bool clipped = image != items.begin() && (image - 1)->kind == DisplayItem::Kind::kClip;
    EXPECT_EQ(clipped, c.clipped);
    if (clipped) {
      // The clip is the content box, not the border box, so an oversized picture does not paint
      // over the border.
      EXPECT_FLOAT_EQ((image - 1)->x, 1);
      EXPECT_FLOAT_EQ((image - 1)->width, 100);
      EXPECT_EQ((image + 1)->kind, DisplayItem::Kind::kEndClip);
    }
  }
}

// The outer box holds four children that meet its clip in four ways. Its padding box covers 9 to
// 59 both ways. The red child overflows it; the blue one starts at 9 + 100 = 109, past its end;
// the relative one would lie at 119 but moves up by 100 to 19; the absolute one is placed from the
// viewport's corner.
TEST(PageLayoutTest, OverflowClipsWhatABoxHolds) {
  const Page page = LayOut(
      "<div style='overflow:hidden;width:50px;height:50px;border:1px solid #000001'>"
      "<div style='width:100px;height:100px;background:#ff0000'></div>"
      "<div style='width:10px;height:10px;background:#0000ff'></div>"
      "<div style='position:relative;width:100px;height:5px;top:-100px;background:#00ff00'></div>"
      "<div style='position:absolute;top:0;left:0;width:5px;height:5px;background:#ffff00'></div></div>");
  // In the expected order the four border sides come first. Each clipped child then has a clip and
  // an end of its own, as the relative box paints later than the flow and cannot share the first
  // pair.
  const PageDisplayList& list = page.result.display_list;
  // The blue box lies wholly below the clip, so it is not drawn; the relative box is clipped where
  // it moved to; the absolute one, whose containing block is the viewport, is not clipped.
  EXPECT_EQ(Items(list), (std::vector<std::string>{"rect:ff000001", "rect:ff000001", "rect:ff000001", "rect:ff000001",
                                                   "clip", "rect:ffff0000", "end", "clip", "rect:ff00ff00", "end",
                                                   "rect:ffffff00"}));
  // Keeps the first clip only, the one around the red box; the second belongs to the relative box.
  const DisplayItem* clip = nullptr;
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kClip && !clip) clip = &item;
  ASSERT_NE(clip, nullptr);
  // The padding box: inside the border.
  EXPECT_EQ(std::make_tuple(clip->x, clip->y, clip->width, clip->height), std::make_tuple(9.f, 9.f, 50.f, 50.f));
  // The list must also survive being written and read back, which tests that the reader accepts
  // these clips with their ends.
  EXPECT_TRUE(ReadDisplayList(WriteDisplayList(list)).has_value());
}

// Follows the stacking rules: negative z-index first, then the flow, then positioned boxes without
// a z-index in document order, then the positive ones by number. The child with z-index 9 stays
// inside its parent's layer at -1 and so paints second. The one with z-index 2 has a parent
// without a z-index, so it competes with the whole page and comes after the later sibling.
TEST(PageLayoutTest, PositionedBoxesPaintInStackingOrder) {
  // Colours name the order they must paint in.
  const Page page = LayOut(
      "<style>div { height: 10px } [style*=absolute] { top: 0; left: 0; width: 10px }</style>"
      "<div style='position:absolute;z-index:3;background:#000007'></div>"
      "<div style='position:absolute;z-index:-1;background:#000001'>"
      "  <div style='position:absolute;z-index:9;background:#000002'></div></div>"
      "<div style='background:#000003'></div>"
      "<div style='position:relative;background:#000004'>"
      "  <div style='position:absolute;z-index:2;background:#000006'></div></div>"
      "<div style='position:absolute;background:#000005'></div>");
  EXPECT_EQ(Items(page.result.display_list),
            (std::vector<std::string>{"rect:ff000001", "rect:ff000002", "rect:ff000003", "rect:ff000004",
                                      "rect:ff000005", "rect:ff000006", "rect:ff000007"}));
  // The boxes come in the order they paint (the pointer finds the topmost last).
  ASSERT_GE(page.result.boxes.size(), 3u);
  // The tag alone would fit every div here, so the style is compared as well: the last box must be
  // the one with z-index 3, though it comes first in the document.
  EXPECT_EQ(page.result.boxes.back().element->tag(), "div");
  EXPECT_EQ(*page.result.boxes.back().element->GetAttribute("style"), "position:absolute;z-index:3;background:#000007");
}

// The floats stand at 8 to 108 and 742 to 792, the left one down to y 38 and the right one to 58.
// The first line covers y 8 to 28 and the paragraph's 28 to 48, so both lines meet both floats,
// although the blocks themselves keep their full width.
TEST(PageLayoutTest, LinesBesideFloatsAreShortened) {
  const Page page = LayOut(kFloats);
  const PageDisplayList& list = page.result.display_list;
  const DisplayItem* one = FindText(list, "one");
  const DisplayItem* two = FindText(list, "two");
  const DisplayItem* three = FindText(list, "three");
  ASSERT_TRUE(one && two && three);
  // The line starts where the left float ends, 8 + 100, and not at the block's own edge.
  EXPECT_NEAR(one->pen_x, 108, 0.01);
  EXPECT_NEAR(two->pen_x, 108 + TextWidth("one") + TextWidth(" "), 0.01);
  EXPECT_EQ(one->baseline, two->baseline);
  // The paragraph below lies beside the right float still, which its right alignment ends at.
  EXPECT_NEAR(three->pen_x + three->width, 742, 0.05);
}

// Opacity is multiplied into each item's colour on the way down. Half of 255 rounds to 0x80 for
// the red box; the box inside has half of that again, a quarter, which is 0x40. The box with
// opacity 0 is not drawn.
TEST(PageLayoutTest, TranslucentBoxesFadeWhatTheyHold) {
  const Page page = LayOut(
      "<div style='opacity:0.5;background:#ff0000;height:10px;color:#0000ff'>"
      "<div style='opacity:50%;background:#00ff00;height:5px'>x</div></div>"
      "<div style='opacity:0;background:#ff00ff;height:5px'></div>");
  EXPECT_EQ(Items(page.result.display_list), (std::vector<std::string>{"rect:80ff0000", "rect:4000ff00", "text:x"}));
  // The text inherits the blue from the outer box but takes the fading of both, so its alpha is
  // the same 0x40 as the background behind it.
  EXPECT_EQ(FindText(page.result.display_list, "x")->color, 0x400000FFu);
}

// Follows an inline element whose frame is wider than its text. Side margins, borders and padding
// push the neighbouring words apart, while the vertical padding and border do not make the line
// any taller than its line height.
TEST(PageLayoutTest, InlineElementsFrameTheirText) {
  const Page page = LayOut(
      "<div style='line-height:20px'>a<span style='margin-left:1px;padding:3px 4px;border:2px solid #000005;"
      "background:#000006'>b</span>c</div>");
  const PageDisplayList& list = page.result.display_list;
  const DisplayItem* a = FindText(list, "a");
  const DisplayItem* b = FindText(list, "b");
  const DisplayItem* c = FindText(list, "c");
  ASSERT_TRUE(a && b && c);
  // The margin, border and padding take room on the line before the text and after it.
  EXPECT_NEAR(b->pen_x, 8 + TextWidth("a") + 1 + 2 + 4, 0.01);
  // There is no right margin, so only the 4px of padding and the 2px of border lie between "b" and
  // "c".
  EXPECT_NEAR(c->pen_x, b->pen_x + TextWidth("b") + 4 + 2, 0.01);
  // The background spans the padding; the border lies around it.
  float background_left = 1e9, background_right = 0, background_top = 0;
  // Takes the outermost edges of the matching rectangles, so it does not matter how many pieces
  // the background is drawn in. The left edge starts from a huge value, so a background that is
  // missing fails the check instead of passing by chance.
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kRect && item.color == 0xFF000006u) {
      background_left = std::min(background_left, item.x);
      background_right = std::max(background_right, item.x + item.width);
      background_top = item.y;
    }
  EXPECT_NEAR(background_left, b->pen_x - 4, 0.01);
  EXPECT_NEAR(background_right, b->pen_x + TextWidth("b") + 4, 0.01);
  float border_left = 1e9, border_right = 0;
  int tops = 0;
  for (const DisplayItem& item : list.items) {
    if (item.kind != DisplayItem::Kind::kRect || item.color != 0xFF000005u) continue;
    border_left = std::min(border_left, item.x);
    border_right = std::max(border_right, item.x + item.width);
    // A piece of the top border is one 2px high that ends just where the background begins.
    if (item.height == 2 && std::fabs(item.y + 2 - background_top) < 0.01) ++tops;
  }
  EXPECT_NEAR(border_left, background_left - 2, 0.01);
  EXPECT_NEAR(border_right, background_right + 2, 0.01);
  // At least one, since the layout is free to draw a side in more than one piece.
  EXPECT_GE(tops, 1);
}

// Outer shadows go below the box (the last first), each its border box moved and grown by its
// spread, blurred, shown outside the box; inset ones over the background, the padding box moved
// and shrunk, shown inside it; a spread that leaves nothing draws nothing.
TEST(PageLayoutTest, ShadowsLieBelowTheBoxOrInsideIt) {
  // Three boxes below each other, starting at y 8, 18 and 27. The first has two outer shadows, the
  // second an inset one, and the third a spread of -10px, which would shrink its 5px height to 5 -
  // 20, below nothing, so it adds no item.
  const Page page = LayOut(
      "<div style='width:10px;height:10px;background:#ff0000;box-shadow:2px 3px #000001, 0 0 8px 1px #000002'></div>"
      "<div style='height:5px;border:2px solid #000004;background:#000005;box-shadow:inset 1px 1px 4px 1px #000003'></div>"
      "<div style='height:5px;box-shadow:0 0 0 -10px #000006'></div>");
  const PageDisplayList& list = page.result.display_list;
  // Asserted, since the cases below pick items by their place in this order. The inset shadow
  // comes after its box's background and before its borders, so the border stays on top of it.
  ASSERT_EQ(Items(list), (std::vector<std::string>{"shadow:ff000002", "shadow:ff000001", "rect:ffff0000", "rect:ff000005",
                                                   "inset:ff000003", "rect:ff000004", "rect:ff000004", "rect:ff000004",
                                                   "rect:ff000004"}));
  // Traced: the blurred shadow grows the box at (8, 8) by 1 on each side, giving (7, 7) and 12 by
  // 12; the other moves by 2 and 3 to (10, 11). The inset one starts from the padding box at (10,
  // 20), 780 by 5, moves by 1 and shrinks by 1 on each side: (12, 22) and 778 by 3.
  struct Case {
    size_t item;
    float x, y, width, height, blur;
    float box_x, box_y, box_width, box_height;
  } cases[] = {
      {0, 7, 7, 12, 12, 8, 8, 8, 10, 10},
      {1, 10, 11, 10, 10, 0, 8, 8, 10, 10},
      {4, 12, 22, 778, 3, 4, 10, 20, 780, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const DisplayItem& shadow = list.items[c.item];
    EXPECT_EQ(std::make_tuple(shadow.x, shadow.y, shadow.width, shadow.height, shadow.blur),
              std::make_tuple(c.x, c.y, c.width, c.height, c.blur));
    // The inner rectangle is the box the shadow is measured against: its border box for an outer
    // shadow, which must not show through it, and the padding box for an inset one, which must not
    // leave it.
    EXPECT_EQ(std::make_tuple(shadow.inner_x, shadow.inner_y, shadow.inner_width, shadow.inner_height),
              std::make_tuple(c.box_x, c.box_y, c.box_width, c.box_height));
  }
}

// The corners a 100x50 box's border-radius gives its background: the shorthand's one to four
// values and its slash, the longhands, percentages of the box's sides, and radii scaled down
// together where two on a side do not fit it.
TEST(PageLayoutTest, BorderRadiiRoundTheBackground) {
  using Radii = DisplayItem::Radii;
  // Percentages take the width for the horizontal radius and the height for the vertical one, so
  // 50% is 50 and 25. Radii too large are scaled by one factor: 80px twice on a 50px side gives 50
  // / 160, and 80 * 0.3125 = 25. A lone 100px corner is held by the 50px side as well: factor 0.5,
  // radius 50.
  struct Case {
    const char* style;
    Radii radii;  // h, v of top-left, top-right, bottom-right, bottom-left
  } cases[] = {
      {"border-radius:10px", {10, 10, 10, 10, 10, 10, 10, 10}},
      {"border-radius:10px 20px", {10, 10, 20, 20, 10, 10, 20, 20}},
      {"border-radius:1px 2px 3px", {1, 1, 2, 2, 3, 3, 2, 2}},
      {"border-radius:1px 2px 3px 4px", {1, 1, 2, 2, 3, 3, 4, 4}},
      {"border-radius:10px / 5px", {10, 5, 10, 5, 10, 5, 10, 5}},
      {"border-radius:10px 20px / 5px", {10, 5, 20, 5, 10, 5, 20, 5}},
      {"border-radius:50%", {50, 25, 50, 25, 50, 25, 50, 25}},
      {"border-top-left-radius:30px 10px", {30, 10, 0, 0, 0, 0, 0, 0}},
      {"border-radius:4px;border-bottom-right-radius:20%", {4, 4, 4, 4, 20, 10, 4, 4}},
      {"border-radius:10px 0", {10, 10, 0, 0, 10, 10, 0, 0}},
      // Each side's pair scaled by the smallest side's share: the left and right sides, 50 / 160.
      {"border-radius:80px", {25, 25, 25, 25, 25, 25, 25, 25}},
      {"border-radius:0 0 100px 0", {0, 0, 0, 0, 50, 50, 0, 0}},
      {"border-radius:1em", {16, 16, 16, 16, 16, 16, 16, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    const Page page =
        LayOut(std::string("<body style='margin:0'><div style='width:100px;height:50px;background:#ff0000;") + c.style +
               "'></div>");
    const std::vector<DisplayItem>& items = page.result.display_list.items;
    // The background must be the one thing drawn, and the check has to stop here when the list is
    // empty, because item 0 is read next.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, DisplayItem::Kind::kRoundRect);
    EXPECT_EQ(items[0].radii, c.radii);
    // Rounding changes only the item's kind and radii; its rectangle is the same as a square box
    // would have.
    EXPECT_EQ(std::make_tuple(items[0].x, items[0].y, items[0].width, items[0].height),
              std::make_tuple(0.f, 0.f, 100.f, 50.f));
  }
  // What is no radius leaves the corners square.
  for (const char* style : {"border-radius:-5px", "border-radius:5px 1px 2px 3px 4px", "border-radius:0",
                            "border-radius:10px / ", "border-radius:red"}) {
    // A negative radius, a fifth value, a slash with nothing after it and a word make the
    // declaration invalid, so it is dropped. The plain 0 is valid and gives the same result, a
    // rectangle instead of a rounded one.
    SCOPED_TRACE(style);
    const Page page = LayOut(std::string("<div style='height:50px;background:#ff0000;") + style + "'></div>");
    EXPECT_EQ(Items(page.result.display_list), (std::vector<std::string>{"rect:ffff0000"}));
  }
}

// A rounded box's shadow, background, borders (rings, sides of one line and colour as one; double
// ones as two; a dashed one as a ring of dashes) and the clip of its overflow, whose corners
// are the border's inner edge's.
TEST(PageLayoutTest, RoundedBoxesDrawRingsAndClipRounded) {
  using Radii = DisplayItem::Radii;
  const Page page = LayOut(
      "<body style='margin:0'><div style='width:40px;height:20px;border:2px solid #000001;border-radius:6px;"
      "background:#ff0000;box-shadow:1px 1px 0 1px #000002;overflow:hidden'>"
      "<div style='height:50px;background:#00ff00'></div></div>"
      "<div style='width:40px;height:20px;border:3px solid;border-color:#000003 #000004;border-radius:8px'></div>"
      "<div style='width:40px;height:20px;border:6px double #000005;border-radius:9px'></div>"
      "<div style='width:40px;height:20px;border:2px dashed #000006;border-radius:9px'></div>");
  // Four boxes one below the other, each with a border radius: a solid border with shadow and
  // clip, one with two colours, a double one and a dashed one.
  const PageDisplayList& list = page.result.display_list;
  const std::vector<std::string> items = Items(list);
  // The size is asserted first because the checks below take items by number, up to 10. In the
  // expected order the overflowing green child lies between the rounded clip and its end, while
  // the ring is drawn before that clip, as it lies outside it.
  ASSERT_EQ(items.size(), 11u);
  EXPECT_EQ(items,
            (std::vector<std::string>{"shadow:ff000002", "rrect:ffff0000", "ring:ff000001:15", "rclip", "rect:ff00ff00",
                                      "end", "ring:ff000003:5", "ring:ff000004:10", "ring:ff000005:15",
                                      "ring:ff000005:15", "ring:ff000006:15"}));
  // The shadow grows by its spread, its corners with it.
  const DisplayItem& shadow = list.items[0];
  // The border box is 40 + 4 by 20 + 4. Moved by 1 and grown by 1 on each side, the shadow lies at
  // 0 + 1 - 1 = 0 and is 46 by 26, with corners of 6 + 1 = 7.
  EXPECT_EQ(std::make_tuple(shadow.x, shadow.y, shadow.width, shadow.height), std::make_tuple(0.f, 0.f, 46.f, 26.f));
  EXPECT_EQ(shadow.radii, (Radii{7, 7, 7, 7, 7, 7, 7, 7}));
  // The ring's inner edge: the padding box, its corners 6 - 2.
  const DisplayItem& ring = list.items[2];
  EXPECT_EQ(std::make_tuple(ring.x, ring.y, ring.width, ring.height), std::make_tuple(0.f, 0.f, 44.f, 24.f));
  EXPECT_EQ(std::make_tuple(ring.inner_x, ring.inner_y, ring.inner_width, ring.inner_height),
            std::make_tuple(2.f, 2.f, 40.f, 20.f));
  EXPECT_EQ(ring.inner_radii, (Radii{4, 4, 4, 4, 4, 4, 4, 4}));
  const DisplayItem& clip = list.items[3];
  EXPECT_EQ(std::make_tuple(clip.x, clip.y, clip.width, clip.height), std::make_tuple(2.f, 2.f, 40.f, 20.f));
  // The clip and the ring must agree on the corners, or a sliver would show between the border and
  // what the box holds.
  EXPECT_EQ(clip.radii, ring.inner_radii);
  // A double border's two rings: the outer third and the inner third.
  const DisplayItem& outer_third = list.items[8];
  const DisplayItem& inner_third = list.items[9];
  // The 6px border gives two rings of 2px with 2px between them. Measured from the outer edge, the
  // first ends at 2, the second begins at 4 and ends at 6, and its inner corners are 9 - 6 = 3.
  EXPECT_EQ(outer_third.inner_x - outer_third.x, 2);
  EXPECT_EQ(inner_third.x - outer_third.x, 4);
  EXPECT_EQ(inner_third.inner_x - outer_third.x, 6);
  EXPECT_EQ(inner_third.inner_radii, (Radii{3, 3, 3, 3, 3, 3, 3, 3}));
  // The dashed border is one ring of dashes along its curves.
  EXPECT_EQ(list.items[10].dash, DisplayItem::kDashedRing);
  // The double border's rings are solid ones; only the number of rings makes them look double.
  EXPECT_EQ(list.items[8].dash, DisplayItem::kSolidRing);
  // Rings, rounded rectangles and rounded clips must also be accepted by the reader after being
  // written.
  EXPECT_TRUE(ReadDisplayList(WriteDisplayList(list)).has_value());
}

// Where a 20x10 background image's one copy lies in a box whose padding box is 100x60 at (10, 10)
// (a 10px border around it), and the area its pattern fills: the border box, or along an axis
// that does not repeat only the copy.
TEST(PageLayoutTest, BackgroundImagesAreSizedPlacedAndRepeated) {
  // Cover scales 20 by 10 by the larger of 5 and 6, to 120 by 60, and contain by the smaller, to
  // 100 by 50. A position percentage applies to the room left over: 25% of 60 - 10 is 12.5, so y
  // is 22.5. Of a copy at -5 only the part inside the border box is filled, 15px wide from 0. In
  // the repeat value 1 stands for across, 2 for down and 3 for both.
  struct Case {
    const char* style;
    float tile_x, tile_y, tile_width, tile_height;
    uint32_t repeat;
    float x, y, width, height;
  } cases[] = {
      {"", 10, 10, 20, 10, 3, 0, 0, 120, 80},
      {"background-size:cover", 10, 10, 120, 60, 3, 0, 0, 120, 80},
      {"background-size:contain", 10, 10, 100, 50, 3, 0, 0, 120, 80},
      {"background-size:50%", 10, 10, 50, 25, 3, 0, 0, 120, 80},
      {"background-size:auto 30px", 10, 10, 60, 30, 3, 0, 0, 120, 80},
      {"background-size:10px 30px", 10, 10, 10, 30, 3, 0, 0, 120, 80},
      {"background-position:center;background-repeat:no-repeat", 50, 35, 20, 10, 0, 50, 35, 20, 10},
      {"background-position:right bottom;background-repeat:no-repeat", 90, 60, 20, 10, 0, 90, 60, 20, 10},
      {"background-position:top right;background-repeat:no-repeat", 90, 10, 20, 10, 0, 90, 10, 20, 10},
      {"background-position:5px 25%;background-repeat:no-repeat", 15, 22.5f, 20, 10, 0, 15, 22.5f, 20, 10},
      {"background-position:-15px 0;background-repeat:no-repeat", -5, 10, 20, 10, 0, 0, 10, 15, 10},
      {"background-repeat:repeat-x", 10, 10, 20, 10, 1, 0, 10, 120, 10},
      {"background-repeat:repeat-y", 10, 10, 20, 10, 2, 10, 0, 20, 80},
      {"background-repeat:no-repeat repeat", 10, 10, 20, 10, 2, 10, 0, 20, 80},
      {"background:#00ff00 url(a.png) no-repeat center / contain", 10, 15, 100, 50, 0, 10, 15, 100, 50},
      {"background:url(a.png) right top/10px 5px repeat-x", 100, 10, 10, 5, 1, 0, 10, 120, 5},
  };
  LayoutInput input;
  // Pictures for backgrounds are asked for by URL, not by element. Only this one is known, as
  // image 7 of 20 by 10; the missing one is used further down.
  input.background_image = [](const std::string& url) -> std::optional<LayoutImage> {
    if (url != "a.png") return std::nullopt;
    return LayoutImage{7, 20, 10};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    // The case's style comes after the common background-image, so a background shorthand in it
    // replaces the image and must name its own.
    const Page page = LayOut(std::string("<body style='margin:0'><div style='width:100px;height:60px;"
                                         "border:10px solid transparent;background-image:url(\"a.png\");") +
                                 c.style + "'></div>",
                             800, 600, input);
    const DisplayItem* pattern = nullptr;
    for (const DisplayItem& item : page.result.display_list.items)
      if (item.kind == DisplayItem::Kind::kImagePattern) pattern = &item;
    // The pattern's item is found by its kind, so the check does not depend on its place among the
    // other items of the box.
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(pattern->image, 7u);
    EXPECT_EQ(std::make_tuple(pattern->tile_x, pattern->tile_y, pattern->tile_width, pattern->tile_height, pattern->repeat),
              std::make_tuple(c.tile_x, c.tile_y, c.tile_width, c.tile_height, c.repeat));
    EXPECT_EQ(std::make_tuple(pattern->x, pattern->y, pattern->width, pattern->height),
              std::make_tuple(c.x, c.y, c.width, c.height));
  }
  // Above the colour, within a rounded box's corners; none for an image that is not there, or
  // that no copy of shows.
  const Page rounded = LayOut(
      "<div style='height:20px;background:red url(a.png);border-radius:5px'></div>"
      "<div style='height:20px;background:blue url(missing.png)'></div>"
      "<div style='height:20px;background:url(a.png) no-repeat -30px 0'></div>",
      800, 600, input);
  // The rounded box puts its colour down first, then draws the pattern within a rounded clip. The
  // missing image leaves only blue. The last box's single copy would cover x 8 - 30 = -22 to -2,
  // wholly outside the box, so it gives no item.
  EXPECT_EQ(Items(rounded.result.display_list),
            (std::vector<std::string>{"rrect:ffff0000", "rclip", "pattern:7", "end", "rect:ff0000ff"}));
}

// The line and stops of a linear gradient over a 100x50 box (its padding box at (10, 10), a 10px
// border around it; not repeated, the gradient fills the padding box once): the directions, the
// sides and corners, stops with and without positions.
TEST(PageLayoutTest, LinearGradientsRunAlongTheirLine) {
  using Stop = DisplayItem::Stop;
  // The box is 100 by 50 from (10, 10), so a line running down goes from (60, 10) to (60, 60).
  // Offsets are shares of the line: 10px of 50 is 0.2, and lime without a position is set halfway
  // between its neighbours, at 0.1. To top swaps the ends, and 0.5turn is the same as the default
  // direction.
  struct Case {
    const char* gradient;
    float start_x, start_y, end_x, end_y;
    std::vector<Stop> stops;
  } cases[] = {
      {"linear-gradient(red, blue)", 60, 10, 60, 60, {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}}},
      {"linear-gradient(to right, red, blue)", 10, 35, 110, 35, {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}}},
      {"linear-gradient(90deg, red, blue)", 10, 35, 110, 35, {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}}},
      {"linear-gradient(0.5turn, red, blue)", 60, 10, 60, 60, {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}}},
      {"linear-gradient(to top, red, lime 20%, blue)", 60, 60, 60, 10,
       {{0, 0xFFFF0000u}, {0.2f, 0xFF00FF00u}, {1, 0xFF0000FFu}}},
      {"linear-gradient(red, lime, blue 10px, #000)", 60, 10, 60, 60,
       {{0, 0xFFFF0000u}, {0.1f, 0xFF00FF00u}, {0.2f, 0xFF0000FFu}, {1, 0xFF000000u}}},
      // A stop before the one before it stands where that one does.
      {"linear-gradient(red 50%, blue 20%)", 60, 10, 60, 60, {{0.5f, 0xFFFF0000u}, {0.5f, 0xFF0000FFu}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gradient);
    // Repeating is turned off so that the gradient's image fills the padding box once. By default
    // it would go on under the border, and the item's rectangle would be the border box.
    const Page page = LayOut(std::string("<body style='margin:0'><div style='width:100px;height:50px;"
                                         "border:10px solid transparent;background-repeat:no-repeat;background-image:") +
                             c.gradient + "'></div>");
    const std::vector<DisplayItem>& items = page.result.display_list.items;
    ASSERT_EQ(items.size(), 1u);
    const DisplayItem& g = items[0];
    EXPECT_EQ(g.kind, DisplayItem::Kind::kLinearGradient);
    EXPECT_EQ(std::make_tuple(g.x, g.y, g.width, g.height), std::make_tuple(10.f, 10.f, 100.f, 50.f));
    // The ends are computed from an angle, so they are compared with a small tolerance, unlike the
    // rectangle above.
    EXPECT_NEAR(g.start_x, c.start_x, 1e-3);
    EXPECT_NEAR(g.start_y, c.start_y, 1e-3);
    EXPECT_NEAR(g.end_x, c.end_x, 1e-3);
    EXPECT_NEAR(g.end_y, c.end_y, 1e-3);
    // The number of stops is asserted before the loop reads them by index.
    ASSERT_EQ(g.stops.size(), c.stops.size());
    for (size_t i = 0; i < c.stops.size(); ++i) {
      EXPECT_NEAR(g.stops[i].offset, c.stops[i].offset, 1e-5) << i;
      EXPECT_EQ(g.stops[i].color, c.stops[i].color) << i;
    }
  }
  // Towards a corner: the line square to the other diagonal, as long as the box's extent along it.
  const Page corner = LayOut(
      "<body style='margin:0'><div style='width:100px;height:50px;background:linear-gradient(to bottom right, red, blue)'>");
  // The call at(0) throws on an empty list, so a gradient that is not drawn shows up as a failed
  // test and not as a stray read.
  const DisplayItem& g = corner.result.display_list.items.at(0);
  const float dx = g.end_x - g.start_x, dy = g.end_y - g.start_y;
  // Square to (100, -50) means that dy is twice dx: on this wide box the line is steeper than the
  // diagonal it points along. A line as long as the box's extent would run from (30, -15) to (70,
  // 65), past the top and bottom edges.
  EXPECT_NEAR(dx * 100 + dy * -50, 0, 1e-2);  // square to the diagonal (100, -50)
  // The two ends lie at equal distances from the box's centre, so their x values add up to twice
  // 50.
  EXPECT_NEAR(g.start_x + g.end_x, 100, 1e-3);
  EXPECT_GT(dx, 0);
  EXPECT_GT(dy, 0);
  // Not a gradient: nothing drawn; a colour after it in the shorthand stays.
  for (const char* bad : {"linear-gradient(red)", "linear-gradient(to middle, red, blue)", "linear-gradient(red, 5px)",
                          "linear-gradient(red blue, green)"}) {
    // In turn: a single colour, a side that does not exist, a length where a colour belongs, and
    // two colours with no comma between them. Each makes the declaration invalid, so the box has
    // nothing to paint.
    SCOPED_TRACE(bad);
    const Page page = LayOut(std::string("<div style='height:50px;background-image:") + bad + "'></div>");
    EXPECT_TRUE(page.result.display_list.items.empty());
  }
  const Page both = LayOut("<div style='height:5px;background:linear-gradient(red, blue) #010203;border-radius:2px'>");
  // The colour lies under the gradient and takes the rounded shape itself; the gradient has no
  // radii of its own and is cut by a rounded clip instead.
  EXPECT_EQ(Items(both.result.display_list), (std::vector<std::string>{"rrect:ff010203", "rclip", "gradient", "end"}));
}

// A canvas is a box of its bitmap's size (its attributes', which are not its box's), the bitmap
// scaled to it; a video one of its frame's (300 by 150 without one), the frame contained in it.
TEST(PageLayoutTest, CanvasesAndVideosShowTheirPixels) {
  // For a canvas one given side sets the other by the ratio of its attributes: 80 wide from 40 by
  // 20 is 40 high. The video's 64 by 32 frame in a 200 by 200 box is scaled by 200 / 64 to 200 by
  // 100 and centred, 50 from the top. A canvas of width 0 has a box but no pixels to draw.
  struct Case {
    const char* html;
    float width, height;
    bool drawn;
    float x, y, image_width, image_height;
  } cases[] = {
      {"<canvas id=e></canvas>", 300, 150, true, 0, 0, 300, 150},
      {"<canvas id=e width=40 height=20 style='width:80px'></canvas>", 80, 40, true, 0, 0, 80, 40},
      {"<canvas id=e width=40 height=20 style='height:10px'></canvas>", 20, 10, true, 0, 0, 20, 10},
      {"<canvas id=e width=40 height=20 style='width:80px;height:80px'></canvas>", 80, 80, true, 0, 0, 80, 80},
      {"<canvas id=e width=0 height=20></canvas>", 0, 20, false, 0, 0, 0, 0},
      {"<video id=e></video>", 64, 32, true, 0, 0, 64, 32},
      {"<video id=e width=200 height=200></video>", 200, 200, true, 0, 50, 200, 100},
      {"<video id=e style='width:100px;height:100px;object-fit:fill'></video>", 100, 100, true, 0, 0, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    LayoutInput input;
    // The bitmap given for a canvas is 40 by 20 in every case, even where there are no attributes
    // and the box is 300 by 150. This shows that a canvas is sized by its attributes and not by
    // the picture handed in.
    input.image = [](const DomNode& element) -> std::optional<LayoutImage> {
      if (element.tag() == "video") return LayoutImage{3, 64, 32};
      return LayoutImage{4, 40, 20};
    };
    const Page page = LayOut(std::string("<body style='margin:0'>") + c.html, 800, 600, input);
    const LaidOutBox* box = page.Box("e");
    ASSERT_NE(box, nullptr);
    EXPECT_FLOAT_EQ(box->width, c.width);
    EXPECT_FLOAT_EQ(box->height, c.height);
    const DisplayItem* image = nullptr;
    for (const DisplayItem& item : page.result.display_list.items)
      if (item.kind == DisplayItem::Kind::kImage) image = &item;
    // Whether something is drawn is settled before the rectangle is looked at; the canvas of width
    // 0 then has nothing more to compare and goes on to the next case.
    ASSERT_EQ(image != nullptr, c.drawn);
    if (!image) continue;
    // Within the box (which a short one's line may place below the line's top).
    EXPECT_EQ(std::make_tuple(image->x - box->x, image->y - box->y, image->width, image->height),
              std::make_tuple(c.x, c.y, c.image_width, c.image_height));
  }
  // Without pixels: a video keeps 300 by 150; what a canvas holds inside is not laid out.
  const Page empty = LayOut("<body style='margin:0'><video id=e></video><canvas id=c><p id=p>fallback</p></canvas>");
  // No callback is given here, so the video has no frame to take a size from.
  EXPECT_FLOAT_EQ(empty.Box("e")->width, 300);
  EXPECT_FLOAT_EQ(empty.Box("e")->height, 150);
  // A null box is the expected answer: the paragraph is in the document, but the canvas shows its
  // bitmap in place of its content.
  EXPECT_EQ(empty.Box("p"), nullptr);
}

// The item with order 1 comes first in the document but must be painted second. Its colour carries
// the number of its place in the painting, not in the source.
TEST(PageLayoutTest, FlexItemsPaintInTheirOrder) {
  const Page page = LayOut(
      "<div style='display:flex;height:10px'><div style='order:1;width:5px;background:#000002'></div>"
      "<div style='width:5px;background:#000001'></div></div>");
  EXPECT_EQ(Items(page.result.display_list), (std::vector<std::string>{"rect:ff000001", "rect:ff000002"}));
}

// Three ways to have nothing to draw: a document parsed from no text, a body that is not displayed
// although it holds text, and an input on which no document and no size were set.
TEST(PageLayoutTest, AnEmptyDocumentDrawsNothing) {
  const Page page = LayOut("");
  EXPECT_TRUE(page.result.display_list.items.empty());
  const Page hidden = LayOut("<body style='display:none'>text");
  EXPECT_TRUE(hidden.result.display_list.items.empty());
  LayoutInput none;
  EXPECT_TRUE(LayOutPage(none).display_list.items.empty());
}

// What script can make of a tree still lays out: nesting past any stack (the elements past the
// layout's depth are not drawn), and text that is not UTF-8 (a lone surrogate's bytes), which the
// list carries as U+FFFD so that the browser's reader takes it.
TEST(PageLayoutTest, DeepTreesAndBrokenTextStillLayOut) {
  // The tree is built through the document's own calls, the way a script would do it, so that the
  // nesting and the raw bytes do not pass through the HTML parser first.
  Page page;
  page.document = DomDocument::Parse("<body></body>");
  DomNode* parent = page.document->body();
  // Each new div goes into the one before it, so the chain is 20000 deep. A layout that called
  // itself once per level without a limit would risk running out of stack.
  for (int i = 0; i < 20000; ++i) {
    DomNode* div = page.document->CreateNode(DomNode::Type::kElement, "div");
    ASSERT_EQ(page.document->Insert(parent, div, nullptr), "");
    parent = div;
  }
  DomNode* text = page.document->CreateNode(DomNode::Type::kText, "#text");
  text->set_text("deep");
  page.document->Insert(parent, text, nullptr);
  DomNode* broken = page.document->CreateNode(DomNode::Type::kText, "#text");
  // The literal is split because b is a hex digit: written together it would be read as part of
  // the escape before it. The bytes ED A0 80 spell a lone surrogate, which UTF-8 does not allow,
  // and FF does not occur in UTF-8 at all.
  broken->set_text("a\xED\xA0\x80" "b \xFF");
  // The broken text is put before the deep chain, as the body's first child, so it is laid out at
  // the top of the page.
  page.document->Insert(page.document->body(), broken, page.document->body()->first_child());
  LayoutInput input;
  input.document = page.document.get();
  input.width = 400;
  input.height = 300;
  page.result = LayOutPage(input);
  EXPECT_EQ(FindText(page.result.display_list, "deep"), nullptr);
  // The limit follows from the depth at which the layout stops and not from the 20000 elements;
  // the small allowance is for boxes besides those of the nested chain.
  EXPECT_LE(page.result.boxes.size(), kMaxLayoutDepth + 2);
  // The text is checked after a round through the written form, as the browser would receive it,
  // because that is where bytes that are not UTF-8 would make the reader refuse the whole list.
  const std::optional<PageDisplayList> read = ReadDisplayList(WriteDisplayList(page.result.display_list));
  ASSERT_TRUE(read.has_value());
  // Each of the surrogate's three bytes becomes a U+FFFD of its own, so "a" and "b" have three
  // between them. The single FF after the space gives the one looked for below.
  EXPECT_NE(FindText(*read, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"), nullptr);
  EXPECT_NE(FindText(*read, "\xEF\xBF\xBD"), nullptr);
}

// The texts of each display list the browser's page heard of, in order (the browser's thread).
class ListsSeen : public PageContentsObserver {
 public:
  // The page is only borrowed. Making this object does not register it: the test adds it as an
  // observer on the browser's thread and removes it there again before it goes out of scope.
  explicit ListsSeen(PageContents* page) : page_(page) {}
  // Boils a list down to one string: its words joined by spaces, with " +red" at the end when a
  // pure red rectangle is in it. The string is made before the lock is taken, so the lock covers
  // only the append. A call without a list still adds an entry, an empty one.
  void OnDisplayListChanged() override {
    std::string texts;
    uint32_t red = 0;
    if (const auto& list = page_->display_list())
      for (const DisplayItem& item : list->items) {
        if (item.kind == DisplayItem::Kind::kText) texts += (texts.empty() ? "" : " ") + item.text;
        if (item.kind == DisplayItem::Kind::kRect && item.color == 0xFFFF0000u) ++red;
      }
    std::lock_guard hold(lock_);
    seen_.push_back(texts + (red ? " +red" : ""));
  }
  // Called from the test's thread while the browser's may be appending, so it hands out a copy
  // made under the lock and not a reference.
  std::vector<std::string> seen() {
    std::lock_guard hold(lock_);
    return seen_;
  }

 private:
  PageContents* page_;
  std::mutex lock_;
  std::vector<std::string> seen_;
};

TEST(PageLayoutTest, ThePagesRendererSendsWhatChanged) {
  ::engine::testing::TempPageFile sheet("drawn.css", "#box { background: #ff0000; height: 10px }");
  ::engine::testing::ScriptPage page("<link rel=stylesheet href='" + sheet.url() +
                                     "'><div id=box></div><p id=p>Hello world</p>"
                                     "<script>onload = () => console.log('loaded:' + location.href)</script>");
  ASSERT_TRUE(page.loaded());
  ListsSeen seen(page.harness().page());
  // Observers are added on the browser's thread, the same one that calls them.
  page.harness().OnBrowser([&] { page.harness().page()->AddObserver(&seen); });
  auto wait_for = [&](size_t count) {
    // Asks again every 20ms, at most 100 times. Waiting inside the page lets its renderer go on
    // working meanwhile. If the list does not come, what was seen so far is returned, and the
    // comparison then fails and prints it.
    for (int i = 0; i < 100 && seen.seen().size() < count; ++i) page.Await("await new Promise((r) => setTimeout(r, 20))");
    return seen.seen();
  };
  // Nothing is sent while the view has no size.
  page.Await("await new Promise((r) => setTimeout(r, 60))");
  // The page has loaded and has content, so if a list were sent without a size, it would have had
  // these 60ms to arrive.
  EXPECT_TRUE(seen.seen().empty());
  RenderFrame::ViewGeometry geometry;
  geometry.width = 400;
  geometry.height = 300;
  // The size is what sets off the first list. The red in it shows that the linked sheet was
  // applied by then, since the box has no colour or height without it.
  page.frame()->SetViewGeometry(geometry);
  EXPECT_EQ(wait_for(1), (std::vector<std::string>{"Hello world +red"}));
  // Many changes in one task make one list.
  page.Await("p.textContent = 'Goodbye'; p.textContent = 'Changed text'; box.style.background = 'blue'");
  // The three assignments end up in one entry, and "Goodbye" appears in none. The missing " +red"
  // shows that the new background came with the same list as the new text.
  EXPECT_EQ(wait_for(2), (std::vector<std::string>{"Hello world +red", "Changed text"}));
  // A change that shows nothing new sends nothing.
  page.Await("box.setAttribute('data-x', '1'); document.body.appendChild(document.createComment('c'))");
  // Absence cannot be waited for, only given time: 100ms, after which the count must still be two.
  // Neither an attribute no rule looks at nor a comment node alters what is drawn.
  page.Await("await new Promise((r) => setTimeout(r, 100))");
  EXPECT_EQ(seen.seen().size(), 2u);
  // Taken off before the observer leaves its scope, so the page is not left with a pointer to it.
  page.harness().OnBrowser([&] { page.harness().page()->RemoveObserver(&seen); });
}

// A page no view draws (its window hidden) is not laid out for painting: a change sends nothing
// until the browser asks for the page's pixels (the list comes before its answer) or a view draws
// the page again (what changed meanwhile comes at once).
TEST(PageLayoutTest, APageNoViewDrawsIsPaintedWhenAskedOrDrawnAgain) {
  ::engine::testing::ScriptPage page("<p id=p>Hello world</p>");
  ASSERT_TRUE(page.loaded());
  PageContents* contents = page.harness().page();
  ListsSeen seen(contents);
  // Adding the observer and marking the page as not drawn happen in one go on the browser's
  // thread, and before the view has a size, so no list can slip in between the two.
  page.harness().OnBrowser([&] {
    contents->AddObserver(&seen);
    contents->SetDrawn(false);
  });
  // A fixed pause for the checks that nothing came; where a list is expected, wait_for is used and
  // returns as soon as it is there.
  auto settle = [&] { page.Await("await new Promise((r) => setTimeout(r, 100))"); };
  auto wait_for = [&](size_t count) {
    for (int i = 0; i < 100 && seen.seen().size() < count; ++i) page.Await("await new Promise((r) => setTimeout(r, 20))");
    return seen.seen();
  };
  settle();
  RenderFrame::ViewGeometry geometry;
  geometry.width = 400;
  geometry.height = 300;
  // The size is given on purpose. Without one nothing would be sent anyway, and the test could not
  // tell that it is the hidden state that holds the list back.
  page.frame()->SetViewGeometry(geometry);
  page.Await("p.textContent = 'Unseen'");
  settle();
  EXPECT_TRUE(seen.seen().empty());
  // The renderer's own side is checked too: the list was not painted and then withheld, it was not
  // painted at all.
  EXPECT_TRUE(page.frame()->painted_display_list().empty());

  // Asked: the list is the page as it stands by the time the answer runs.
  std::mutex lock;
  // Filled by the answer on the browser's thread and read on the test's, so both this and the flag
  // are touched only under the lock.
  std::vector<std::string> at_answer;
  bool answered = false;
  page.harness().OnBrowser([&] {
    // The answer records which lists had been seen at the moment it ran. That proves the order:
    // had the answer come ahead of the list, the copy would be empty. Plain pointers to the test's
    // own variables are bound, so the test waits for the answer before going on.
    contents->WhenDisplayListCurrent(base::BindOnce(
        [](ListsSeen* seen, std::mutex* lock, std::vector<std::string>* at_answer, bool* answered) {
          // This lock is taken first and the observer's own inside it. No code here takes them the
          // other way round, so the two threads cannot block each other.
          std::lock_guard hold(*lock);
          *at_answer = seen->seen();
          *answered = true;
        },
        &seen, &lock, &at_answer, &answered));
  });
  for (int i = 0; i < 100; ++i) {
    {
      // The lock is held only for the look at the flag and is given up before the wait below;
      // holding it through the wait would keep the answer from being stored.
      std::lock_guard hold(lock);
      if (answered) break;
    }
    page.Await("await new Promise((r) => setTimeout(r, 20))");
  }
  {
    std::lock_guard hold(lock);
    ASSERT_TRUE(answered);
    // A single entry, with the text as changed while hidden. The first text, "Hello world", was
    // not painted at any time and so must not appear.
    EXPECT_EQ(at_answer, (std::vector<std::string>{"Unseen"}));
  }
  // Still not drawn: later changes wait.
  page.Await("p.textContent = 'Changed while hidden'");
  settle();
  // Being asked once paints once: it does not turn painting back on, so the later change adds no
  // entry.
  EXPECT_EQ(seen.seen().size(), 1u);

  // Drawn again: what changed meanwhile is painted, and later changes as before.
  page.harness().OnBrowser([&] { contents->SetDrawn(true); });
  // No change is made after the page is drawn again, so the second entry can only come from what
  // was put off while it was hidden.
  EXPECT_EQ(wait_for(2), (std::vector<std::string>{"Unseen", "Changed while hidden"}));
  page.Await("p.textContent = 'Shown'");
  // One more change shows that the page is back to sending lists by itself, without being asked.
  EXPECT_EQ(wait_for(3), (std::vector<std::string>{"Unseen", "Changed while hidden", "Shown"}));
  page.harness().OnBrowser([&] { contents->RemoveObserver(&seen); });
}

// Every file of BRONTILE_PAGE_LAYOUT_CORPUS (the layout fuzzer's seeds) through the fuzzer's checks.
TEST(PageLayoutTest, FuzzerCorpus) {
  // The directory comes from the environment, so the test can run where the seeds are not at hand;
  // without the variable it is reported as skipped and not as passed.
  const char* directory = std::getenv("BRONTILE_PAGE_LAYOUT_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_PAGE_LAYOUT_CORPUS is not set";
  // The count of files fed must be above zero, so a directory that is empty or holds no file to
  // read fails instead of passing with nothing tested.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedPageLayout), 0u);
}

}  // namespace
}  // namespace engine::layout
