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

struct Laid {
  std::unique_ptr<DomDocument> document;
  LayoutResult result;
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
  page.document = DomDocument::Parse(html);
  LayoutInput input;
  input.document = page.document.get();
  input.width = 800;
  input.height = 600;
  input.scroll_y = view_scroll;
  if (const DomNode* list = page.document->GetElementById("list"))
    input.element_scroll[list] = ScrollOffset{0, list_scroll};
  page.result = LayOutPage(input);
  return page;
}

float TextWidth(const std::string& text, float size = 16) {
  canvas::TextStyle style;
  style.families = {"serif"};
  style.size = size;
  const canvas::ShapedText shaped = canvas::ShapeCanvasText(base::Utf8ToUtf16(text), style);
  return shaped.runs.empty() ? size * 0.5f * float(text.size()) : shaped.width;
}

// The texts a list draws, in its order, with where each starts and ends.
struct DrawnText {
  std::string text;
  float left, right, baseline;
};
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
    return x >= item.x && x < item.x + item.width && y >= item.y && y < item.y + item.height;
  };
  for (const DisplayItem& item : list.items) {
    switch (item.kind) {
      case DisplayItem::Kind::kClip:
      case DisplayItem::Kind::kRoundClip:
        clips.push_back(inside(item));
        break;
      case DisplayItem::Kind::kEndClip:
        if (!clips.empty()) clips.pop_back();
        break;
      case DisplayItem::Kind::kRect:
      case DisplayItem::Kind::kRoundRect:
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

TEST(PageLayoutCssTest, StickyBoxesStayInTheirScrollport) {
  const struct {
    const char* name;
    std::string html;
    float scroll_y;      // of #list
    float view_scroll;   // of the view
    const char* id;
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
      {"no offset: no sticking",
       "<style>body{margin:0}</style><div id=list style='height:100px;overflow:auto'>"
       "<div id=head style='position:sticky;height:20px'></div><div style='height:500px'></div></div>",
       100, 0, "head", -100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Laid page = LayOut(c.html, c.scroll_y, c.view_scroll);
    const LaidOutBox* box = page.Box(c.id);
    ASSERT_NE(box, nullptr);
    EXPECT_FLOAT_EQ(box->y, c.y);
  }
}

TEST(PageLayoutCssTest, AStickyHeaderIsDrawnOverTheRowsScrolledUnderIt) {
  for (float scroll : {0.f, 45.f, 200.f}) {
    SCOPED_TRACE(scroll);
    const PageDisplayList list = LayOut(kStickyHeader, scroll).result.display_list;
    // The header's red over the top 20px of the box, the rows' blue under it, nothing of either
    // above or below the box.
    EXPECT_EQ(ColourAt(list, 10, 5), 0xFFFF0000u);
    EXPECT_EQ(ColourAt(list, 10, 19), 0xFFFF0000u);
    EXPECT_EQ(ColourAt(list, 10, 25), 0xFF0000FFu);
    EXPECT_EQ(ColourAt(list, 10, 99), 0xFF0000FFu);
    EXPECT_NE(ColourAt(list, 10, 101), 0xFF0000FFu);
  }
}

// A line too long for its box that clips, with text-overflow: ellipsis, ends in "…" inside the
// box: what is drawn is the line's start, then the ellipsis, and nothing past the content box.
TEST(PageLayoutCssTest, EllipsisEndsALineCutByItsBox) {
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
    for (const DrawnText& t : drawn) shown += (shown.empty() || t.text == "\u2026" ? "" : " ") + t.text;
    if (!c.ellipsis) {
      // All of it (what a clip hides may be left out of the list).
      EXPECT_EQ(text.compare(0, shown.size(), shown), 0) << shown;
      EXPECT_EQ(shown.find("\u2026"), std::string::npos);
      continue;
    }
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
    const std::string kept = shown.substr(0, shown.size() - 3);
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << kept;
    EXPECT_GT(kept.size(), 5u);
    EXPECT_LE(drawn.back().right, 150.5f);
    for (const DrawnText& t : drawn) EXPECT_LE(t.right, 150.5f) << t.text;
  }
  // A line that fits is drawn whole.
  const Laid fits = LayOut("<div style='width:500px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis'>short</div>");
  ASSERT_EQ(TextsOf(fits.result.display_list).size(), 1u);
  EXPECT_EQ(TextsOf(fits.result.display_list)[0].text, "short");
}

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
  EXPECT_EQ(drawn.back().text.substr(drawn.back().text.size() - 3), "\u2026");
  for (const DrawnText& t : drawn) {
    EXPECT_LT(t.baseline, 40) << t.text;
    EXPECT_LE(t.right, 120.5f) << t.text;
  }
  // Fewer lines than the count: all of them, no ellipsis.
  const Laid short_page = LayOut("<div id=a style='width:300px;line-height:20px;line-clamp:3'>one two</div>");
  EXPECT_EQ(short_page.Box("a")->height, 20);
  EXPECT_EQ(TextsOf(short_page.result.display_list).back().text, "two");
}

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
      if (t.text == "ab") continue;
      joined += t.text;
      ++parts;
      if (c.broken) {
        EXPECT_LE(t.right, room + 0.5f) << t.text;
      }
    }
    ASSERT_FALSE(drawn.empty());
    const bool alone = drawn.size() > 1 && drawn[0].text == "ab" && drawn[1].baseline > drawn[0].baseline;
    if (c.broken) {
      EXPECT_EQ(joined, word);
      EXPECT_GT(parts, 1u);
    } else {
      EXPECT_EQ(parts, 1u);
    }
    EXPECT_EQ(alone, c.first_alone);
  }
}

TEST(PageLayoutCssTest, AspectRatioGivesTheOtherSide) {
  const struct {
    const char* name;
    std::string html;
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

}  // namespace
}  // namespace engine::layout
