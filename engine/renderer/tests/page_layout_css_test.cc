// What an application's style sheet commonly asks of the layout beyond blocks, lines, flex and
// grid: sticky boxes in a scrolled box and in the view, and what their lists draw, read back as
// the colour each point of the page shows.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace engine::layout
