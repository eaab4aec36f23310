// What an application's style sheet commonly asks of the layout beyond blocks, lines, flex and
// grid: sticky boxes in a scrolled box and in the view, and what their lists draw, read back as
// the colour each point of the page shows.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings/utf.h"
#include "engine/renderer/canvas_text.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_layout.h"

namespace engine::layout {
namespace {

// Keeps the parsed document alive beside the result. The boxes and scrollers in the result name
// their elements by DomNode pointer, so looking one up needs the very document that was laid out,
// and the two have to travel together.
struct Laid {
  std::unique_ptr<DomDocument> document;
  LayoutResult result;
  // Compares node addresses and returns the first match in the order of result.boxes, so an
  // element with several boxes is represented by its first. The pointer leads into result.boxes:
  // it holds only while this Laid lives and its boxes are left alone. Null means no box belongs to
  // the element.
  const LaidOutBox* Box(const char* id) const {
    const DomNode* element = document->GetElementById(id);
    for (const LaidOutBox& box : result.boxes)
      if (box.element == element) return &box;
    return nullptr;
  }
};

// `html` in a view of 800 by 600 scrolled down by `view_scroll`, its element #list (if any)
// scrolled down by `list_scroll`.
Laid LayOut(const std::string& html, float list_scroll = 0, float view_scroll = 0) {
  Laid page;
  // The document has to be in page before its raw pointer goes into the input, since LayoutInput
  // only borrows it. Moving page out on return moves the unique_ptr and not the nodes, so element
  // pointers in the result stay good.
  page.document = DomDocument::Parse(html);
  LayoutInput input;
  input.document = page.document.get();
  input.width = 800;
  input.height = 600;
  input.scroll_y = view_scroll;
  // Scroll offsets are keyed by node and not by id, hence the lookup after parsing. A page without
  // #list gets no entry, and list_scroll then has no effect.
  if (const DomNode* list = page.document->GetElementById("list"))
    input.element_scroll[list] = ScrollOffset{0, list_scroll};
  page.result = LayOutPage(input);
  return page;
}

// Measures text by shaping it apart from the layout, so a test can tell where a drawn text ends.
// The family is fixed to serif: the result matches the page only for text set in serif, and the
// tests that check right edges set font:16px serif for this reason.
float TextWidth(const std::string& text, float size = 16) {
  canvas::TextStyle style;
  style.families = {"serif"};
  style.size = size;
  const canvas::ShapedText shaped = canvas::ShapeCanvasText(base::Utf8ToUtf16(text), style);
  // When shaping gives no runs, the width is estimated as half the size for each byte: "ab" at 16
  // counts as 2 * 8 = 16px. These are UTF-8 bytes, so "…" counts as three, or 24px.
  return shaped.runs.empty() ? size * 0.5f * float(text.size()) : shaped.width;
}

// The texts a list draws, in its order, with where each starts and ends.
struct DrawnText {
  std::string text;
  // Here left is the pen position the list gives, while right is that plus a width measured by
  // TextWidth. The baseline tells lines apart: texts on one line share it, and a lower line has a
  // larger one.
  float left, right, baseline;
};
// Clip items are passed over, so a text that a clip cuts or hides is still returned at its full
// width. A test that finds nothing past an edge therefore shows that the layout left it out, and
// not merely that a clip covered it.
std::vector<DrawnText> TextsOf(const PageDisplayList& list) {
  std::vector<DrawnText> texts;
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kText)
      texts.push_back({item.text, item.pen_x, item.pen_x + TextWidth(item.text, item.size), item.baseline});
  return texts;
}

// The colour a list shows at a point of the view: its last rectangle there that every clip
// around it lets through (rounded clips as their rectangles), else the list's background.
uint32_t ColourAt(const PageDisplayList& list, float x, float y) {
  uint32_t colour = list.background;
  std::vector<bool> clips;  // whether each open clip lets the point through
  auto inside = [&](const DisplayItem& item) {
    // Left and top edges are inside, right and bottom edges outside, so a point on the edge
    // between two stacked boxes belongs to one of them only. A header from 0 to 20 covers y 19 but
    // not y 20.
    return x >= item.x && x < item.x + item.width && y >= item.y && y < item.y + item.height;
  };
  for (const DisplayItem& item : list.items) {
    switch (item.kind) {
      case DisplayItem::Kind::kClip:
      case DisplayItem::Kind::kRoundClip:
        // A clip is pushed even when the point is already cut off by an outer one, because each
        // kEndClip pops one entry and the stack must stay in step with the nesting.
        clips.push_back(inside(item));
        break;
      case DisplayItem::Kind::kEndClip:
        if (!clips.empty()) clips.pop_back();
        break;
      case DisplayItem::Kind::kRect:
      case DisplayItem::Kind::kRoundRect:
        // One false anywhere in the stack hides the rectangle: nested clips act as their
        // intersection, so looking at the innermost alone would let through what an outer one
        // cuts.
        if (inside(item) && std::find(clips.begin(), clips.end(), false) == clips.end()) colour = item.color;
        break;
      default:
        break;
    }
  }
  return colour;
}

// A box of 100px that scrolls ten rows of 30px under a header of 20px that sticks to its top.
constexpr char kStickyHeader[] =
    "<style>body { margin: 0 } #list { height: 100px; width: 200px; overflow: auto }"
    "#head { position: sticky; top: 0; height: 20px; background: #ff0000 }"
    ".row { height: 30px; background: #0000ff }</style>"
    "<div id=list><div id=head></div><div class=row></div><div class=row></div><div class=row></div>"
    "<div class=row></div><div class=row></div><div class=row></div><div class=row></div><div class=row></div>"
    "<div class=row></div><div class=row id=last></div></div>";

// Each case scrolls either #list or the view, never both. The expected place is the flow position
// less the scroll, then moved by the sticky offset, then held by the containing block. With the
// offset case, 50 - 200 = -150 is moved to 10; with the section of 150, the box may go no lower
// than 150 - 5 - 20 = 125, which a scroll of 140 puts at -15.
TEST(PageLayoutCssTest, StickyBoxesStayInTheirScrollport) {
  const struct {
    const char* name;
    std::string html;
    float scroll_y;      // of #list
    float view_scroll;   // of the view
    const char* id;
    // The two scrolls show up differently here. Scrolling #list is already taken off y, so the
    // last row is at 20 + 270 - 120 = 170. Scrolling the view is not: a box stuck to the top of a
    // view scrolled by 400 has y 400, because the coordinates are the document's.
    float y;             // #id's border box top, in the document
  } cases[] = {
      {"in flow before a scroll", kStickyHeader, 0, 0, "head", 0},
      {"at the box's top once scrolled", kStickyHeader, 120, 0, "head", 0},
      {"what follows still scrolls", kStickyHeader, 120, 0, "last", 20 + 9 * 30 - 120},
      {"an offset keeps a gap",
       "<style>body{margin:0}</style><div id=list style='height:100px;overflow:auto'>"
       "<div style='height:50px'></div><div id=head style='position:sticky;top:10px;height:20px'></div>"
       "<div style='height:500px'></div></div>",
       200, 0, "head", 10},
      {"an offset not yet reached leaves the box where the flow put it",
       "<style>body{margin:0}</style><div id=list style='height:100px;overflow:auto'>"
       "<div style='height:50px'></div><div id=head style='position:sticky;top:10px;height:20px'></div>"
       "<div style='height:500px'></div></div>",
       0, 0, "head", 50},
      {"held inside its containing block",
       "<style>body{margin:0}</style><div id=list style='height:100px;overflow:auto'>"
       "<section style='height:150px'><div id=head style='position:sticky;top:0;height:20px;margin-bottom:5px'></div>"
       "</section><div style='height:500px'></div></div>",
       140, 0, "head", 150 - 5 - 20 - 140},
      {"bottom: kept at the box's bottom while its place is below",
       "<style>body{margin:0}</style><div id=list style='height:100px;overflow:auto'>"
       "<div style='height:300px'></div><div id=head style='position:sticky;bottom:0;height:20px'></div></div>",
       0, 0, "head", 80},
      {"bottom: in flow once scrolled to",
       "<style>body{margin:0}</style><div id=list style='height:100px;overflow:auto'>"
       "<div style='height:300px'></div><div id=head style='position:sticky;bottom:0;height:20px'></div></div>",
       220, 0, "head", 300 - 220},
      {"in the view",
       "<style>body{margin:0}</style><div style='height:100px'></div><div id=head "
       "style='position:sticky;top:0;height:20px'></div><div style='height:3000px'></div>",
       0, 400, "head", 400},
      {"in the view, within its parent",
       "<style>body{margin:0}</style><div style='height:700px'><div id=head "
       "style='position:sticky;top:0;height:20px'></div></div><div style='height:3000px'></div>",
       0, 1000, "head", 680},
      {"a table's header cells, held by the table and not by their row",
       "<style>body{margin:0}th{position:sticky;top:0;height:20px;padding:0}td{height:30px;padding:0}</style>"
       "<div id=list style='height:100px;overflow:auto'><table style='border-spacing:0'><tr><th id=head>h</th></tr>"
       "<tr><td>1</td></tr><tr><td>2</td></tr><tr><td>3</td></tr><tr><td>4</td></tr><tr><td>5</td></tr></table></div>",
       60, 0, "head", 0},
      {"no offset: no sticking",
       "<style>body{margin:0}</style><div id=list style='height:100px;overflow:auto'>"
       "<div id=head style='position:sticky;height:20px'></div><div style='height:500px'></div></div>",
       100, 0, "head", -100},
  };
  // The html comes from the case, and those without #list leave scroll_y at 0. The table case is
  // worth keeping when cases are changed: a header cell held by its own 20px row could not move at
  // all, and would be at -60 after a scroll of 60.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Laid page = LayOut(c.html, c.scroll_y, c.view_scroll);
    const LaidOutBox* box = page.Box(c.id);
    ASSERT_NE(box, nullptr);
    EXPECT_FLOAT_EQ(box->y, c.y);
  }
}

// Checks the painting order, which positions alone cannot show. The header comes before the rows
// in the markup, so drawing in plain document order would let a scrolled row cover it: at a scroll
// of 45, y 5 is also point 50 of the content, inside the first row.
TEST(PageLayoutCssTest, AStickyHeaderIsDrawnOverTheRowsScrolledUnderIt) {
  // The rows fill 20 to 320 of the content, so the largest scroll is 320 - 100 = 220. All three
  // values stay within it, and even at 200 the point y 99 falls on 299, still in a row.
  for (float scroll : {0.f, 45.f, 200.f}) {
    SCOPED_TRACE(scroll);
    // Only the list is kept; the document goes away at the end of this statement. That is enough
    // here because ColourAt reads coordinates and colours from the items and follows no element
    // pointer.
    const PageDisplayList list = LayOut(kStickyHeader, scroll).result.display_list;
    // The header's red over the top 20px of the box, the rows' blue under it, nothing of either
    // above or below the box.
    EXPECT_EQ(ColourAt(list, 10, 5), 0xFFFF0000u);
    EXPECT_EQ(ColourAt(list, 10, 19), 0xFFFF0000u);
    EXPECT_EQ(ColourAt(list, 10, 25), 0xFF0000FFu);
    EXPECT_EQ(ColourAt(list, 10, 99), 0xFF0000FFu);
    // One pixel below the 100px box. Rows reach further down than this at each scroll, so blue
    // here would mean that the clip of the box is missing or was closed too early.
    EXPECT_NE(ColourAt(list, 10, 101), 0xFF0000FFu);
  }
}

// A line too long for its box that clips, with text-overflow: ellipsis, ends in "…" inside the
// box: what is drawn is the line's start, then the ellipsis, and nothing past the content box.
TEST(PageLayoutCssTest, EllipsisEndsALineCutByItsBox) {
  // Distinct words with single spaces between them, so the drawn pieces can be joined again and
  // compared with the start of this string. The whole line is much wider than the 150px box.
  const std::string text = "alpha beta gamma delta epsilon zeta eta theta";
  const struct {
    const char* name;
    std::string style;
    bool ellipsis;
  } cases[] = {
      {"one line cut by its box", "white-space:nowrap;overflow:hidden;text-overflow:ellipsis", true},
      {"overflow auto", "white-space:nowrap;overflow:auto;text-overflow:ellipsis", true},
      {"the two-value form", "white-space:nowrap;overflow:hidden;text-overflow:clip ellipsis", true},
      {"visible overflow draws it all", "white-space:nowrap;text-overflow:ellipsis", false},
      {"clip cuts without one", "white-space:nowrap;overflow:hidden;text-overflow:clip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Laid page = LayOut("<style>body{margin:0}</style><div id=a style='width:150px;font:16px serif;" + c.style +
                             "'>" + text + "</div>");
    const std::vector<DrawnText> drawn = TextsOf(page.result.display_list);
    ASSERT_FALSE(drawn.empty());
    // The words as drawn, the ellipsis right after the last.
    std::string shown;
    // Puts a space before each piece except the first and the ellipsis. This relies on the list
    // drawing one word per item; were a line drawn as a single item, its own spaces would be kept
    // and the result would be the same.
    for (const DrawnText& t : drawn) shown += (shown.empty() || t.text == "\u2026" ? "" : " ") + t.text;
    if (!c.ellipsis) {
      // All of it (what a clip hides may be left out of the list).
      EXPECT_EQ(text.compare(0, shown.size(), shown), 0) << shown;
      EXPECT_EQ(shown.find("\u2026"), std::string::npos);
      continue;
    }
    // Guards the subtraction below: with fewer than three bytes, size() - 3 would wrap round and
    // substr would throw. Three is the length of "…" in UTF-8.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
    const std::string kept = shown.substr(0, shown.size() - 3);
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << kept;
    // "alpha" is five bytes, so something beyond the first word has to survive. Without this, a
    // line reduced to the ellipsis alone would pass, since an empty string is the start of any
    // text.
    EXPECT_GT(kept.size(), 5u);
    // The body has no margin, so the content box ends at x 150; the extra half pixel allows for
    // rounding in the shaped widths.
    EXPECT_LE(drawn.back().right, 150.5f);
    for (const DrawnText& t : drawn) EXPECT_LE(t.right, 150.5f) << t.text;
  }
  // A line that fits is drawn whole.
  const Laid fits = LayOut("<div style='width:500px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis'>short</div>");
  // The count is asserted before the first item is read. One item means that no ellipsis was
  // added, even though the style asks for one when the line is cut.
  ASSERT_EQ(TextsOf(fits.result.display_list).size(), 1u);
  EXPECT_EQ(TextsOf(fits.result.display_list)[0].text, "short");
}

// Two lines of 20px give a height of 40, and #b directly below at y 40 shows that the lines left
// out take no room in the flow. Looking at #a alone would miss hidden lines that still push the
// following content down.
TEST(PageLayoutCssTest, LineClampKeepsItsLinesAndEndsTheLast) {
  const std::string text = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
  const Laid page = LayOut("<style>body{margin:0}</style><div id=a style='width:120px;font:16px serif;"
                           "line-height:20px;display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:2;"
                           "overflow:hidden'>" + text + "</div><div id=b style='height:1px'></div>");
  ASSERT_NE(page.Box("a"), nullptr);
  EXPECT_EQ(page.Box("a")->height, 40);
  EXPECT_EQ(page.Box("b")->y, 40);
  const std::vector<DrawnText> drawn = TextsOf(page.result.display_list);
  ASSERT_FALSE(drawn.empty());
  // Looks at the last three bytes of the last text, so it holds both when "…" is an item of its
  // own and when it is joined to the word before it.
  EXPECT_EQ(drawn.back().text.substr(drawn.back().text.size() - 3), "\u2026");
  for (const DrawnText& t : drawn) {
    // The second line ends at y 40, so a text with its baseline at or past that would belong to a
    // line that should have been dropped. TextsOf ignores clips, so overflow:hidden cannot conceal
    // such a line from this check.
    EXPECT_LT(t.baseline, 40) << t.text;
    EXPECT_LE(t.right, 120.5f) << t.text;
  }
  // Fewer lines than the count: all of them, no ellipsis.
  const Laid short_page = LayOut("<div id=a style='width:300px;line-height:20px;line-clamp:3'>one two</div>");
  EXPECT_EQ(short_page.Box("a")->height, 20);
  EXPECT_EQ(TextsOf(short_page.result.display_list).back().text, "two");
}

// Thirty wide letters cannot fit into 100px under any of these styles. What differs is whether the
// word may be split, and whether it first moves to a fresh line: break-all starts it beside "ab",
// while anywhere and break-word split it only after giving it a line of its own.
TEST(PageLayoutCssTest, LongWordsBreakWhereTheirStyleLetsThem) {
  const std::string word(30, 'm');
  const float room = 100;
  const struct {
    const char* name;
    std::string style;
    std::string text;
    bool broken;        // the long word drawn in parts
    bool first_alone;   // "ab" on a line of its own
  } cases[] = {
      {"normal: whole, past the box", "", "ab " + word, false, true},
      {"break-all fills the line", "word-break:break-all", "ab " + word, true, false},
      {"anywhere: a line of its own first", "overflow-wrap:anywhere", "ab " + word, true, true},
      {"break-word as anywhere", "word-wrap:break-word", "ab " + word, true, true},
      {"word-break: break-word", "word-break:break-word", "ab " + word, true, true},
      {"nowrap keeps it whole", "white-space:nowrap;word-break:break-all", "ab " + word, false, false},
      {"inherited", "", "<span style='overflow-wrap:anywhere'>ab " + word + "</span>", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Laid page = LayOut("<style>body{margin:0}</style><div style='width:100px;font:16px serif;line-height:20px;" +
                             c.style + "'>" + c.text + "</div>");
    const std::vector<DrawnText> drawn = TextsOf(page.result.display_list);
    std::string joined;
    size_t parts = 0;
    for (const DrawnText& t : drawn) {
      // Parts of the long word consist of "m" alone, so this comparison can never skip one of them
      // by mistake.
      if (t.text == "ab") continue;
      joined += t.text;
      ++parts;
      if (c.broken) {
        // Only broken words are held to the width. A word kept whole is meant to run past the box,
        // so the same check would fail in the normal and nowrap cases.
        EXPECT_LE(t.right, room + 0.5f) << t.text;
      }
    }
    ASSERT_FALSE(drawn.empty());
    // Alone means that the next text sits on a lower baseline. In the break-all and nowrap cases
    // the word starts on the same baseline as "ab", which makes this false.
    const bool alone = drawn.size() > 1 && drawn[0].text == "ab" && drawn[1].baseline > drawn[0].baseline;
    if (c.broken) {
      // The parts joined in drawing order must give back all thirty letters: a break may neither
      // lose nor repeat one, nor add a hyphen.
      EXPECT_EQ(joined, word);
      EXPECT_GT(parts, 1u);
    } else {
      EXPECT_EQ(parts, 1u);
    }
    EXPECT_EQ(alone, c.first_alone);
  }
}

// The cases keep the default body margin of 8px, so a block as wide as its container has 800 - 16
// = 784, and a ratio of 2 gives 392. With padding of 10 the box model decides: border-box stays
// 200 by 200, while content-box grows both sides to 200 + 20 = 220.
TEST(PageLayoutCssTest, AspectRatioGivesTheOtherSide) {
  const struct {
    const char* name;
    std::string html;
    // The size of the border box, padding included. A ratio is a preferred size only: 100px at 4
    // gives 25, a 40px line raises that to 40, and overflow:hidden brings it back to 25. A ratio
    // of 2/0 is dropped, leaving the height of 5 in force.
    float width, height;
  } cases[] = {
      {"a block's height from its width", "<div id=a style='width:320px;aspect-ratio:16 / 9'></div>", 320, 180},
      {"a block as wide as its container", "<div id=a style='aspect-ratio:2'></div>", 784, 392},
      {"border-box: the border box keeps the ratio",
       "<div id=a style='width:200px;aspect-ratio:1;padding:10px;box-sizing:border-box'></div>", 200, 200},
      {"content-box: the content box keeps it", "<div id=a style='width:200px;aspect-ratio:1;padding:10px'></div>", 220,
       220},
      {"a height given wins", "<div id=a style='width:200px;height:50px;aspect-ratio:1'></div>", 200, 50},
      {"held by max-height", "<div id=a style='width:200px;aspect-ratio:1;max-height:80px'></div>", 200, 80},
      {"content taller grows it", "<div id=a style='width:100px;aspect-ratio:4;line-height:40px'>a</div>", 100, 40},
      {"content taller is clipped in a box that clips",
       "<div id=a style='width:100px;aspect-ratio:4;line-height:40px;overflow:hidden'>a</div>", 100, 25},
      {"an inline block's width from its height",
       "<span id=a style='display:inline-block;height:50px;aspect-ratio:3/1'></span>", 150, 50},
      {"auto and a ratio", "<div id=a style='width:100px;aspect-ratio:auto 2/1'></div>", 100, 50},
      {"a ratio that does not read", "<div id=a style='width:100px;aspect-ratio:2/0;height:5px'></div>", 100, 5},
      {"a flex item's height from the width it was given",
       "<div style='display:flex;align-items:flex-start'><div id=a style='flex:0 0 120px;aspect-ratio:2'></div></div>",
       120, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Laid page = LayOut(c.html);
    const LaidOutBox* box = page.Box("a");
    ASSERT_NE(box, nullptr);
    EXPECT_NEAR(box->width, c.width, 0.01);
    EXPECT_NEAR(box->height, c.height, 0.01);
  }
}

// Used by the grid tests, whose pages keep the default body margin. A grid that fills its
// container therefore starts at 8, 8, is 784 wide and ends at x 792, and the expected numbers are
// counted from there.
struct BoxCase {
  const char* name;
  std::string html;
  float x, y, width, height;  // #a's border box
};

// Each case is laid out on a page of its own, and its name is added to failures by the trace. The
// assertion returns from this helper only: a missing #a skips the cases after it, but the calling
// test goes on.
void ExpectBoxes(const BoxCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const BoxCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const Laid page = LayOut(c.html);
    const LaidOutBox* box = page.Box("a");
    ASSERT_NE(box, nullptr);
    EXPECT_NEAR(box->x, c.x, 0.05);
    EXPECT_NEAR(box->y, c.y, 0.05);
    EXPECT_NEAR(box->width, c.width, 0.05);
    EXPECT_NEAR(box->height, c.height, 0.05);
  }
}

// The expected place tells which tracks a shorthand set. With 100px 1fr, the second column starts
// at 8 + 100 = 108 and gets 784 - 100 = 684. A shorthand that cannot be read must leave earlier
// declarations alone, so there #a stays in the second 100px column; after grid:none it falls into
// one full column.
TEST(PageLayoutCssTest, GridShorthands) {
  const BoxCase cases[] = {
      {"grid-template: rows / columns",
       "<div style='display:grid;grid-template:30px auto / 100px 1fr'><div></div><div id=a></div></div>", 108, 8, 684,
       30},
      {"grid-template of areas with their rows' tracks",
       "<div style='display:grid;height:200px;grid-template:\"head head\" 40px \"side main\" 1fr / 100px 1fr'>"
       "<div id=a style='grid-area:main'></div><div style='grid-area:head'></div></div>",
       108, 48, 684, 160},
      {"grid-template of areas: a row without a track is auto",
       "<div style='display:grid;grid-template:\"a\" \"b\" 30px'><div style='grid-area:a;height:7px'></div>"
       "<div id=a style='grid-area:b'></div></div>",
       8, 15, 784, 30},
      {"grid-template of areas names the lines around its rows",
       "<div style='display:grid;grid-template:[top] \"a\" 20px [mid] \"b\" 30px [bottom] / 1fr'>"
       "<div id=a style='grid-row:mid / bottom'></div></div>",
       8, 28, 784, 30},
      {"grid: auto-flow rows of a length over columns",
       "<div style='display:grid;grid:auto-flow 25px / 100px 100px'><div></div><div></div><div id=a></div></div>", 8,
       33, 100, 25},
      {"grid: rows over an auto-flow of columns",
       "<div style='display:grid;grid:30px / auto-flow 50px'><div></div><div id=a></div></div>", 58, 8, 50, 30},
      {"grid: a template", "<div style='display:grid;grid:20px / 1fr 1fr'><div></div><div id=a></div></div>", 400, 8,
       392, 20},
      {"grid: none forgets the template",
       "<div style='display:grid;grid-template-columns:100px 100px;grid:none'><div></div><div id=a style='height:1px'>"
       "</div></div>",
       8, 8, 784, 1},
      {"a shorthand that does not read changes nothing",
       "<div style='display:grid;grid-template-columns:100px 100px;grid-template:30px / 1fr / 2fr'><div></div>"
       "<div id=a style='height:1px'></div></div>",
       108, 8, 100, 1},
  };
  ExpectBoxes(cases, std::size(cases));
}

TEST(PageLayoutCssTest, GridLinesByNameAndOutsideTheExplicitGrid) {
  constexpr char kNamed[] =
      "<div style='display:grid;grid-template-columns:[a] 50px [b] 50px [c] 50px [b] 50px'>";
  const BoxCase cases[] = {
      {"span name: to the first line of the name", std::string(kNamed) + "<div id=a style='grid-column:1 / span b'></div></div>",
       8, 8, 50, 0},
      {"span N name: to its Nth", std::string(kNamed) + "<div id=a style='grid-column:a / span 2 b'></div></div>", 8, 8,
       150, 0},
      {"span name at the start: back from the end", std::string(kNamed) + "<div id=a style='grid-column:span b / 4'></div></div>",
       58, 8, 100, 0},
      {"span name no line carries: the implicit lines past the grid",
       "<div style='display:grid;grid-template-columns:100px 100px'><div id=a style='grid-column:1 / span zz'></div>"
       "</div>",
       8, 8, 784, 0},
      {"a name no line carries: the first implicit line past the grid",
       "<div style='display:grid;grid-template-columns:100px 100px'><div id=a style='grid-column:nope;height:1px'></div>"
       "</div>",
       500, 8, 292, 1},
      {"a name no line carries, counted from the end: implicit lines before the grid",
       "<div style='display:grid;grid-template-columns:100px 100px'><div id=a style='grid-column:-1 nope / 2;height:1px'>"
       "</div></div>",
       8, 8, 584 + 100, 1},
      {"a negative line before the first row adds a row at the start",
       "<div style='display:grid;grid-template-rows:20px'><div style='grid-row:-3;height:10px'></div>"
       "<div id=a style='grid-row:1'></div></div>",
       8, 18, 784, 20},
      {"implicit columns before the grid take grid-auto-columns backwards",
       "<div style='display:grid;grid-template-columns:100px;grid-auto-columns:10px 20px'>"
       "<div style='grid-column:-4 / -3'></div><div id=a style='grid-column:-3 / -2;height:1px'></div></div>",
       18, 8, 20, 1},
  };
  ExpectBoxes(cases, std::size(cases));
}

// Floating the grid makes it shrink to fit, so its width is the sum of its columns: 50 + 60 + 30
// with two gaps of 5 is 150. For 1fr 2fr the fraction is the larger of 50 / 1 and 40 / 2, so 50,
// and the columns need 50 + 100 = 150.
TEST(PageLayoutCssTest, AGridsIntrinsicWidthCountsEveryColumn) {
  const BoxCase cases[] = {
      {"columns an auto flow adds",
       "<div id=a style='display:grid;float:left;grid-auto-flow:column;column-gap:5px'><i style='width:50px'></i>"
       "<i style='width:60px'></i><i style='width:30px'></i></div>",
       8, 8, 150, 0},
      {"a fixed column and one past the template",
       "<div id=a style='display:grid;float:left;grid-template-columns:40px'><i style='width:30px'></i>"
       "<i style='width:70px;grid-column:2'></i></div>",
       8, 8, 110, 0},
      {"auto columns each as wide as their own items",
       "<div id=a style='display:grid;float:left;grid-template-columns:auto auto'><i style='width:30px'></i>"
       "<i style='width:80px'></i><i style='width:50px'></i></div>",
       8, 8, 130, 0},
      {"fr columns at the fraction the widest needs",
       "<div id=a style='display:grid;float:left;grid-template-columns:1fr 2fr'><i style='width:50px'></i>"
       "<i style='width:40px'></i></div>",
       8, 8, 150, 0},
      {"an item across two columns widens them",
       "<div id=a style='display:grid;float:left;grid-template-columns:auto auto'><i style='width:20px'></i>"
       "<i style='width:20px'></i><i style='width:100px;grid-column:span 2'></i></div>",
       8, 8, 100, 0},
  };
  ExpectBoxes(cases, std::size(cases));
}

TEST(PageLayoutCssTest, GridTracksFillOrAreAlignedInTheirContainer) {
  // An item of known height, used where a row must have content. A row held to its content is then
  // 10 high, which makes the free space easy to work out.
  const std::string ten = "<div style='height:10px'></div>";
  // Alignment shares out what the tracks leave. Three rows of 10 in 200 leave 170: space-between
  // puts 85 between them, so the second is at 8 + 10 + 85 = 103, and space-evenly puts 42.5 before
  // the first, at 50.5. With too little room centring goes negative, 8 + (100 - 150) / 2 = -17,
  // while space-between falls back to the start.
  const BoxCase cases[] = {
      // Rows against a definite height.
      {"auto rows share the height left alike",
       "<div style='display:grid;height:200px'><div id=a></div><div style='height:20px'></div></div>", 8, 8, 784, 90},
      {"a fixed row keeps its length",
       "<div style='display:grid;height:100px;grid-template-rows:auto 40px'><div id=a></div><div></div></div>", 8, 8,
       784, 60},
      {"an fr row takes the height: the auto one stays as high as its item",
       "<div style='display:grid;height:100px;grid-template-rows:auto 1fr'><div id=a>" + ten + "</div><div></div></div>",
       8, 8, 784, 10},
      {"an auto height stretches nothing",
       "<div style='display:grid;min-height:100px'><div id=a>" + ten + "</div></div>", 8, 8, 784, 10},
      {"align-content: start", "<div style='display:grid;height:200px;align-content:start'>" + ten + "<div id=a>" + ten +
       "</div></div>", 8, 18, 784, 10},
      {"align-content: end", "<div style='display:grid;height:200px;align-content:end'>" + ten + "<div id=a>" + ten +
       "</div></div>", 8, 198, 784, 10},
      {"align-content: center", "<div style='display:grid;height:200px;align-content:center'><div id=a>" + ten +
       "</div>" + ten + "</div>", 8, 98, 784, 10},
      {"align-content: space-between", "<div style='display:grid;height:200px;align-content:space-between'>" + ten +
       "<div id=a>" + ten + "</div>" + ten + "</div>", 8, 103, 784, 10},
      {"align-content: space-evenly", "<div style='display:grid;height:200px;align-content:space-evenly'><div id=a>" +
       ten + "</div>" + ten + ten + "</div>", 8, 50.5, 784, 10},
      {"align-content: space-around", "<div style='display:grid;height:200px;align-content:space-around'><div id=a>" +
       ten + "</div>" + ten + "</div>", 8, 53, 784, 10},
      // Columns in the container's width.
      {"auto columns stretch", "<div style='display:grid;grid-template-columns:auto auto'><i style='width:30px'></i>"
       "<div id=a></div></div>", 400, 8, 392, 0},
      {"justify-content: start keeps auto columns as wide as their items",
       "<div style='display:grid;grid-template-columns:auto auto;justify-content:start'><i style='width:30px'></i>"
       "<i id=a style='width:50px'></i></div>", 38, 8, 50, 0},
      {"justify-content: end", "<div style='display:grid;grid-template-columns:auto auto;justify-content:end'>"
       "<i style='width:30px'></i><i id=a style='width:50px'></i></div>", 742, 8, 50, 0},
      {"justify-content: center", "<div style='display:grid;grid-template-columns:auto auto;justify-content:center'>"
       "<i style='width:30px'></i><i id=a style='width:50px'></i></div>", 390, 8, 50, 0},
      {"justify-content: space-between",
       "<div style='display:grid;grid-template-columns:100px 100px;justify-content:space-between'><i></i><i id=a></i>"
       "</div>", 692, 8, 100, 0},
      {"an fr column leaves nothing to place",
       "<div style='display:grid;grid-template-columns:auto 1fr;justify-content:end'><i style='width:30px'></i>"
       "<i id=a></i></div>", 38, 8, 754, 0},
      {"columns wider than the grid overflow both sides when centred",
       "<div style='display:grid;width:100px;grid-template-columns:150px;justify-content:center'><i id=a></i></div>",
       -17, 8, 150, 0},
      {"columns wider than the grid start at its start with space-between",
       "<div style='display:grid;width:100px;grid-template-columns:150px 150px;justify-content:space-between'>"
       "<i></i><i id=a></i></div>", 158, 8, 150, 0},
      // Percentages of the grid's content size.
      {"a percentage column", "<div style='display:grid;grid-template-columns:25% 1fr'><i></i><i id=a></i></div>", 204,
       8, 588, 0},
      {"a calc() column", "<div style='display:grid;grid-template-columns:calc(50% - 100px) 1fr'><i></i><i id=a></i>"
       "</div>", 300, 8, 492, 0},
      {"minmax() at least a percentage",
       "<div style='display:grid;grid-template-columns:minmax(75%, auto) 100px'><i></i><i id=a></i></div>", 692, 8,
       100, 0},
      {"a percentage row of a definite height",
       "<div style='display:grid;height:200px;grid-template-rows:25% 1fr'><i></i><i id=a></i></div>", 8, 58, 784, 150},
      {"a percentage row of an auto height is auto",
       "<div style='display:grid;grid-template-rows:50% 10px'><i style='height:20px'></i><i id=a></i></div>", 8, 28,
       784, 10},
  };
  ExpectBoxes(cases, std::size(cases));
}

// A canvas without attributes is 300 by 150, a ratio of 2 of its own. A plain aspect-ratio
// replaces it, so 200 wide at 1 gives 200 high; with auto the canvas's own ratio comes first and
// gives 100. The image has no source and so no ratio, which is why auto 3 / 1 applies: 120 / 3 =
// 40.
TEST(PageLayoutCssTest, AspectRatioOfReplacedBoxes) {
  const struct {
    const char* name;
    std::string html;
    float width, height;
  } cases[] = {
      {"a canvas's ratio gives way to aspect-ratio", "<canvas id=a style='width:200px;aspect-ratio:1'></canvas>", 200,
       200},
      {"and gives its width from a height", "<canvas id=a style='height:50px;aspect-ratio:4'></canvas>", 200, 50},
      {"auto and a ratio: the canvas's own wins", "<canvas id=a style='width:200px;aspect-ratio:auto 1'></canvas>",
       200, 100},
      {"auto and a ratio: an image of no size of its own takes the ratio",
       "<img id=a style='width:120px;aspect-ratio:auto 3 / 1'>", 120, 40},
      {"a video", "<video id=a style='width:100px;aspect-ratio:1 / 2'></video>", 100, 200},
      {"a canvas of its own size and a ratio", "<canvas id=a style='aspect-ratio:3'></canvas>", 300, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Laid page = LayOut(c.html);
    const LaidOutBox* box = page.Box("a");
    ASSERT_NE(box, nullptr);
    EXPECT_NEAR(box->width, c.width, 0.01);
    EXPECT_NEAR(box->height, c.height, 0.01);
  }
}

// A bar takes 15px, so content of 120 that is too tall needs a box of 135. If the width is fixed
// at 120 instead, the vertical bar leaves only 105 for the content, which then overflows sideways
// and brings up the horizontal bar as well.
TEST(PageLayoutCssTest, ScrollBarsBesideContentAsWideAsItIs) {
  // A tall column of words in a box as wide as its content, held to 100px high.
  const std::string words = "<div style='width:120px;height:300px'></div>";
  const struct {
    const char* name;
    std::string html;
    float width;
    bool bar_x, bar_y;
  } cases[] = {
      {"an auto bar that appears widens a shrink-to-fit box",
       "<div id=a style='position:absolute;overflow:auto;max-height:100px'>" + words + "</div>", 135, false, true},
      {"an always shown bar takes its room from the start",
       "<div id=a style='position:absolute;overflow-y:scroll;max-height:100px'>" + words + "</div>", 135, false, true},
      {"a float alike", "<div id=a style='float:left;overflow:auto;height:100px'>" + words + "</div>", 135, false, true},
      {"content that fits takes no bar",
       "<div id=a style='position:absolute;overflow:auto;max-height:400px'>" + words + "</div>", 120, false, false},
      {"a box with a width keeps it", "<div id=a style='width:120px;overflow:auto;height:100px'>" + words + "</div>",
       120, true, true},
      {"a modal dialog of fit-content width",
       "<dialog id=a open style='position:fixed;top:0;bottom:0;overflow:auto;max-height:100px;padding:0;border:0'>" +
           words + "</dialog>",
       135, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Laid page = LayOut(c.html);
    const LaidOutBox* box = page.Box("a");
    ASSERT_NE(box, nullptr);
    EXPECT_NEAR(box->width, c.width, 0.05);
    // Scrollers are listed apart from the boxes and are likewise matched by node pointer. One is
    // expected even when neither bar shows: the case whose content fits requires an entry with
    // both flags false, not a missing entry.
    const LaidOutScroller* scroller = nullptr;
    for (const LaidOutScroller& one : page.result.scrollers)
      if (one.element == page.document->GetElementById("a")) scroller = &one;
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(scroller->bar_x, c.bar_x);
    EXPECT_EQ(scroller->bar_y, c.bar_y);
  }
  // Around a box that shows its bar, an inline block counts the bar in its own width: always for
  // scroll, for auto when the content is known to be taller than the box is held to.
  const struct {
    const char* name;
    std::string inner_style;
    float width;
  } around_cases[] = {
      {"scroll", "overflow-y:scroll;height:50px", 135},
      {"auto, taller content", "overflow:auto;height:50px", 135},
      {"auto, held by max-height", "overflow-y:auto;max-height:299px", 135},
      {"auto, content that fits", "overflow:auto;height:300px", 120},
      {"auto, border-box counts the padding out", "overflow:auto;height:310px;padding:10px 0;box-sizing:border-box",
       135},
      {"auto with no height it is held to", "overflow:auto", 120},
  };
  for (const auto& c : around_cases) {
    SCOPED_TRACE(c.name);
    const Laid around = LayOut("<span id=a style='display:inline-block'><div style='" + c.inner_style + "'>" + words +
                               "</div></span>");
    ASSERT_NE(around.Box("a"), nullptr);
    EXPECT_NEAR(around.Box("a")->width, c.width, 0.05);
  }
  // Content of nested blocks with margins: 2 + 40 + max(6, 4) + (10 + 30) + 4 = 92 against 80 and 100.
  const std::string nested = "<div style='margin:2px 0 6px'><div style='height:40px'></div></div>"
                             "<div style='margin:4px 0;padding:0 0 10px'><div style='height:30px'></div></div>";
  // The second value is the room the bar adds and not the full width: 15 when 92 of content is
  // held to 80, and 0 when it is held to 100.
  for (const auto& [held, width] : {std::pair{"80px", 15.f}, std::pair{"100px", 0.f}}) {
    SCOPED_TRACE(held);
    const Laid around = LayOut(std::string("<span id=a style='display:inline-block'><div style='overflow:auto;height:") +
                               held + "'>" + nested + "<div style='width:50px'></div></div></span>");
    ASSERT_NE(around.Box("a"), nullptr);
    // The 50 comes from the last inner block, which has a width but no height. It sets how wide
    // the content is without altering the height that decides about the bar.
    EXPECT_NEAR(around.Box("a")->width, 50 + width, 0.05);
  }
}

}  // namespace
}  // namespace engine::layout
