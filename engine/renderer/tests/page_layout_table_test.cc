// Tables laid out as tables: columns that line up whatever their cells hold, spans, the fixed
// layout, percentages and widths given, captions, header and footer groups, anonymous table
// boxes around stray rows and cells, collapsed borders shared by neighbouring cells, cells'
// vertical alignment, what the table draws and in what order, and the geometry scripts read of
// tables, rows and cells in a page of the harness. Cells hold boxes of known sizes, so no case
// depends on the desktop's fonts.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_layout.h"
#include "engine/renderer/page_layout_internal.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/script_page.h"

namespace engine::layout {
namespace {

struct Page {
  std::unique_ptr<DomDocument> document;
  LayoutResult result;
  const LaidOutBox* Box(const std::string& id) const {
    const DomNode* element = document->GetElementById(id);
    for (const LaidOutBox& box : result.boxes)
      if (element && box.element == element) return &box;
    return nullptr;
  }
};

// The page's body has no margin and its cells no padding, so every length below is the boxes'.
Page LayOut(const std::string& html, int32_t width = 800) {
  Page page;
  page.document = DomDocument::Parse("<style>body { margin: 0 } td, th { padding: 0 }</style>" + html);
  LayoutInput input;
  input.document = page.document.get();
  input.width = width;
  input.height = 600;
  page.result = LayOutPage(input);
  return page;
}

// A block of a known size (`id` names it).
std::string B(int width, int height, const std::string& id = "") {
  return "<div" + (id.empty() ? "" : " id=" + id) + " style='width:" + std::to_string(width) +
         "px;height:" + std::to_string(height) + "px'></div>";
}
// A run of inline blocks, one line at its widest and one block a line at its narrowest.
std::string Words(int count, int width) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "<span style='display:inline-block;width:" + std::to_string(width) + "px;height:10px'></span> ";
  return out;
}

struct TableCase {
  const char* name;
  std::string html;
  const char* id;
  float x, y, width, height;
};

// The case's element's box where it says (a negative length: not checked).
void ExpectBox(const Page& page, const TableCase& c) {
  const LaidOutBox* box = page.Box(c.id);
  ASSERT_NE(box, nullptr) << c.name;
  const float got[] = {box->x, box->y, box->width, box->height}, wanted[] = {c.x, c.y, c.width, c.height};
  for (int i = 0; i < 4; ++i) {
    if (wanted[i] >= 0) {
      EXPECT_NEAR(got[i], wanted[i], 0.01) << c.name << " [" << i << "]";
    }
  }
}

TEST(PageTableLayoutTest, CellsLineUpInColumns) {
  const TableCase cases[] = {
      // Each column as wide as its widest cell, the spacing (2px by default) around them.
      {"columns take their widest cell",
       "<table id=t><tr><td>" + B(50, 10) + "<td>" + B(20, 10) + "<tr><td>" + B(30, 10) + "<td id=c>" + B(80, 10) +
           "</table>",
       "c", 54, 14, 80, 10},
      {"an auto table shrinks to its columns", "<table id=t><tr><td>" + B(50, 10) + "<td>" + B(80, 10) + "</table>",
       "t", 0, 0, 136, 14},
      {"a table too wide for its container wraps its widest column's content",
       "<div style='width:150px'><table><tr><td>" + Words(3, 60) + "<td id=c>" + B(40, 10) + "</table></div>", "c",
       108, 2, 40, -1},
      {"a cell spanning columns spreads its width over them",
       "<table><tr><td colspan=2>" + B(200, 10) + "<tr><td>" + B(50, 10) + "<td id=c>" + B(50, 10) + "</table>", "c",
       103, 14, 99, 10},
      {"a cell spanning rows grows them",
       "<table><tr><td rowspan=2>" + B(20, 50) + "<td>" + B(20, 10) + "<tr><td id=c>" + B(20, 10) + "</table>", "c",
       24, 28, 20, 24},
      {"rowspan=0 spans the rest of its group",
       "<table><tr><td rowspan=0>" + B(20, 10) + "<td>" + B(20, 10) + "<tr><td id=c>" + B(20, 10) + "</table>", "c",
       24, 14, 20, 10},
      {"a percentage of the table",
       "<table style='width:400px;border-spacing:0'><tr><td style='width:25%'>" + B(10, 10) + "<td id=c>" +
           B(10, 10) + "</table>",
       "c", 100, 0, 300, 10},
      {"room past the columns' widest goes to the auto columns by their widths",
       "<table style='width:300px;border-spacing:0'><tr><td>" + B(50, 10) + "<td id=c>" + B(100, 10) + "</table>", "c",
       100, 0, 200, 10},
      {"a fixed width column keeps its width",
       "<table style='width:300px;border-spacing:0'><tr><td style='width:50px'>" + B(10, 10) + "<td id=c>" +
           B(10, 10) + "</table>",
       "c", 50, 0, 250, 10},
      {"a cell's min-width widens its column",
       "<table style='border-spacing:0'><tr><td style='min-width:60px'><td id=c>" + B(10, 10) + "</table>", "c", 60,
       0, 10, 10},
      {"a percentage width table", "<table id=t style='width:50%'><tr><td>" + B(10, 10) + "</table>", "t", 0, 0, 400,
       14},
      {"a width below the content is held to it",
       "<table id=t style='width:20px'><tr><td>" + B(50, 10) + "</table>", "t", 0, 0, 54, 14},
      {"auto margins centre an auto table",
       "<table id=t style='margin:0 auto'><tr><td>" + B(50, 10) + "<td>" + B(80, 10) + "</table>", "t", 332, 0, 136,
       14},
      {"the fixed layout takes the first row's widths",
       "<table style='table-layout:fixed;width:300px;border-spacing:0'><tr><td style='width:100px'><td><td>"
       "<tr><td><td><td id=c>" + B(500, 10) + "</table>",
       "c", 200, 0, 100, 10},
      {"the fixed layout takes the columns' widths first",
       "<table style='table-layout:fixed;width:200px;border-spacing:0'><col style='width:20px'>"
       "<col span=2 style='width:40px'><tr><td style='width:90px'><td><td id=c></table>",
       "c", 120, 0, 80, 0},
      {"border-spacing across and down",
       "<table style='border-spacing:5px 10px'><tr><td>" + B(10, 10) + "<tr><td>" + B(10, 10) + "<td id=c>" +
           B(10, 10) + "</table>",
       "c", 20, 30, 10, 10},
      {"an empty cell takes its column and row", "<table><tr><td id=c><td>" + B(20, 10) + "<tr><td>" + B(40, 10) +
           "<td>" + B(20, 10) + "</table>",
       "c", 2, 2, 40, 10},
      {"a nested table is its cell's content",
       "<table><tr><td><table><tr><td>" + B(30, 10) + "<td>" + B(30, 10) + "</table><td id=c>" + B(10, 10) +
           "</table>",
       "c", 70, 2, 10, 14},
      {"a table as a flex item",
       "<div style='display:flex'><table><tr><td>" + B(50, 10) + "</table>" + B(10, 10, "c") + "</div>", "c", 54, 0,
       10, 10},
      // The page's sheet (padding: 0 here) wins over the attributes.
      {"the cellspacing and cellpadding attributes",
       "<table cellspacing=4 cellpadding=3><tr><td>" + B(10, 10) + "<td id=c>" + B(10, 10) + "</table>", "c", 18, 4,
       10, 10},
      {"a width attribute", "<table id=t width=300><tr><td>" + B(10, 10) + "</table>", "t", 0, 0, 300, 14},
  };
  for (const TableCase& c : cases) ExpectBox(LayOut(c.html), c);
}

TEST(PageTableLayoutTest, CaptionsGroupsAndAnonymousBoxesTakeTheirPlaces) {
  const TableCase cases[] = {
      // The table's box holds its caption; the grid (and its border) lies below it.
      {"a caption above", "<table><caption>" + B(20, 20) + "</caption><tr><td id=c>" + B(50, 10) + "</table>", "c", 2,
       22, 50, 10},
      {"a caption below",
       "<table style='caption-side:bottom'><caption id=c>" + B(20, 20) + "</caption><tr><td>" + B(50, 10) +
           "</table>",
       "c", 0, 14, 54, 20},
      {"the table's box holds its captions",
       "<table id=t><caption>" + B(20, 20) + "</caption><tr><td>" + B(50, 10) + "</table>", "t", 0, 0, 54, 34},
      {"a caption wider than the columns widens the table",
       "<table id=t><caption>" + B(100, 5) + "</caption><tr><td>" + B(10, 10) + "</table>", "t", 0, 0, 100, 19},
      {"the header group comes first",
       "<table style='border-spacing:0'><tbody><tr><td>" + B(10, 10) + "</tbody><thead><tr><td id=c>" + B(10, 10) +
           "</thead></table>",
       "c", 0, 0, 10, 10},
      {"the footer group comes last",
       "<table style='border-spacing:0'><tfoot><tr><td id=c>" + B(10, 10) + "</tfoot><tbody><tr><td>" + B(10, 10) +
           "<tr><td>" + B(10, 10) + "</tbody></table>",
       "c", 0, 20, 10, 10},
      {"cells outside any table make one",
       "<div><span style='display:table-cell'>" + B(30, 10) + "</span> <span id=c style='display:table-cell'>" +
           B(40, 20) + "</span></div>",
       "c", 30, 0, 40, 20},
      {"a table's stray cell gets a row",
       "<div style='display:table'><div style='display:table-cell'>" + B(30, 10) + "</div><div id=c "
       "style='display:table-cell'>" + B(40, 10) + "</div></div>",
       "c", 30, 0, 40, 10},
      {"a row's stray content gets a cell",
       "<div style='display:table'><div style='display:table-row'>" + B(30, 10) +
           "<div style='display:table-cell'>" + B(40, 10, "c") + "</div></div></div>",
       "c", 30, 0, 40, 10},
      {"rows outside any table make one",
       "<div style='display:table-row'><div style='display:table-cell'>" + B(30, 10) + "</div></div>"
       "<div style='display:table-row'><div style='display:table-cell'></div><div id=c style='display:table-cell'>" +
           B(10, 10) + "</div></div>",
       "c", 30, 10, 10, 10},
  };
  for (const TableCase& c : cases) ExpectBox(LayOut(c.html), c);
  // Without a sheet saying otherwise, cellpadding pads the cells and border=1 gives each a 1px border.
  Page padded;
  padded.document = DomDocument::Parse("<body style='margin:0'><table cellspacing=0 cellpadding=3 border=1><tr><td>" +
                                       B(10, 10) + "<td id=c>" + B(10, 10) + "</table>");
  LayoutInput input;
  input.document = padded.document.get();
  input.width = 800;
  input.height = 600;
  padded.result = LayOutPage(input);
  ExpectBox(padded, {"cellpadding and border", "", "c", 1 + 18, 1, 18, 18});
  // An inline table sits on its line, after what comes before it.
  const Page inline_table =
      LayOut(B(0, 0) + "<span id=word style='display:inline-block;width:10px;height:10px'></span>"
             "<table style='display:inline-table'><tr><td id=c>" + B(20, 20) + "</table>");
  ASSERT_TRUE(inline_table.Box("c") && inline_table.Box("word"));
  EXPECT_NEAR(inline_table.Box("c")->x, 10 + 2, 0.01);
}

TEST(PageTableLayoutTest, CellsAlignTheirContentInTheirRows) {
  struct Case {
    const char* align;
    float y;
  };
  // The row is 40px high (its tall cell's); the short cell's block moves down within it.
  const Case cases[] = {{"top", 0}, {"middle", 15}, {"bottom", 30}, {"baseline", 30}, {"", 15}};
  for (const Case& c : cases) {
    const std::string style = *c.align ? std::string(" style='vertical-align:") + c.align + "'" : "";
    const Page page = LayOut("<table style='border-spacing:0'><tr" + style + "><td>" + B(10, 40) + "<td id=cell>" +
                             B(10, 10, "in") + "</table>");
    ASSERT_NE(page.Box("in"), nullptr) << c.align;
    EXPECT_NEAR(page.Box("in")->y, c.y, 0.01) << c.align;
    EXPECT_NEAR(page.Box("cell")->height, 40, 0.01) << c.align;
  }
  // The valign attribute says the same.
  const Page page = LayOut("<table style='border-spacing:0'><tr valign=bottom><td>" + B(10, 40) + "<td>" +
                           B(10, 10, "in") + "</table>");
  EXPECT_NEAR(page.Box("in")->y, 30, 0.01);
  // Text of different sizes on the row's baseline; in the middle, each centred on its own.
  for (const char* align : {"baseline", "middle"}) {
    const Page text = LayOut(std::string("<table><tr style='vertical-align:") + align +
                             "'><td id=small style='font-size:10px'>small<td style='font-size:30px'>large</table>");
    const DisplayItem* small = nullptr;
    const DisplayItem* large = nullptr;
    for (const DisplayItem& item : text.result.display_list.items) {
      if (item.kind == DisplayItem::Kind::kText && item.text == "small") small = &item;
      if (item.kind == DisplayItem::Kind::kText && item.text == "large") large = &item;
    }
    ASSERT_TRUE(small && large) << align;
    if (std::string(align) == "baseline") EXPECT_NEAR(small->baseline, large->baseline, 0.01);
    else EXPECT_LT(small->baseline, large->baseline - 2);
    // The words are the cells' own, for the pointer and selections.
    const auto word = std::find_if(text.result.texts.begin(), text.result.texts.end(),
                                   [&](const LaidOutText& w) { return w.element == text.Box("small")->element; });
    ASSERT_NE(word, text.result.texts.end());
    EXPECT_GE(word->x, text.Box("small")->x);
  }
}

std::vector<const DisplayItem*> RectsOf(const PageDisplayList& list, uint32_t color) {
  std::vector<const DisplayItem*> out;
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kRect && item.color == color) out.push_back(&item);
  return out;
}

TEST(PageTableLayoutTest, CollapsedBordersAreSharedAndTheWiderWins) {
  // The table's 3px border on the outside, the cells' 1px one between them: each line drawn once.
  const Page page =
      LayOut("<table id=t style='border-collapse:collapse;border:3px solid #000001'><tr><td id=a "
             "style='border:1px solid #000002'>" + B(50, 10) + "<td id=b style='border:1px solid #000002'>" +
             B(50, 10) + "</table>");
  // The outer lines' halves: 1px outside the cells (the table's), 2px inside (the cells'); the
  // inner line 1px, all of it the right cell's.
  const LaidOutBox* table = page.Box("t");
  const LaidOutBox* a = page.Box("a");
  const LaidOutBox* b = page.Box("b");
  ASSERT_TRUE(table && a && b);
  EXPECT_EQ(std::vector<float>({table->x, table->width, table->height}), std::vector<float>({0, 107, 16}));
  EXPECT_EQ(std::vector<float>({a->x, a->y, a->width, a->height}), std::vector<float>({1, 1, 52, 13}));
  EXPECT_EQ(std::vector<float>({b->x, b->width}), std::vector<float>({53, 52}));
  EXPECT_EQ(std::vector<float>({a->border[0], a->border[1], a->border[3]}),
            std::vector<float>({2, 0, 2}));
  const std::vector<const DisplayItem*> inner = RectsOf(page.result.display_list, 0xFF000002u);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(std::vector<float>({inner[0]->x, inner[0]->width}), std::vector<float>({53, 1}));
  // The table's lines: left, right, top and bottom, 3px each, the left one from the table's edge.
  const std::vector<const DisplayItem*> outer = RectsOf(page.result.display_list, 0xFF000001u);
  ASSERT_EQ(outer.size(), 4u);
  EXPECT_EQ(std::vector<float>({outer[0]->x, outer[0]->width, outer[0]->height}), std::vector<float>({0, 3, 16}));
  EXPECT_EQ(std::vector<float>({outer[1]->x + outer[1]->width, outer[2]->y, outer[2]->width}),
            std::vector<float>({107, 0, 107}));

  // A wider border of one cell wins the line it shares; a row's border counts too, and spacing
  // does not.
  const Page wider = LayOut(
      "<table style='border-collapse:collapse;border-spacing:10px'><tr style='border-bottom:2px dashed #000004'>"
      "<td style='border:1px solid #000003'>" + B(20, 10) + "<td style='border-left:4px solid #000005'>" + B(20, 10) +
      "<tr><td>" + B(20, 10) + "<td id=c>" + B(20, 10) + "</table>");
  const std::vector<const DisplayItem*> wide = RectsOf(wider.result.display_list, 0xFF000005u);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0]->width, 4);
  EXPECT_FALSE(RectsOf(wider.result.display_list, 0xFF000004u).empty());  // the row's dashes
  const LaidOutBox* c = wider.Box("c");
  ASSERT_NE(c, nullptr);
  // No spacing: the second row starts right below the first's line.
  EXPECT_NEAR(c->y, 1 + 10 + 1, 0.01);
}

TEST(PageTableLayoutTest, TablesPaintBackgroundsInOrder) {
  // The table's, its group's, each row's, then the cells' (a cell spanning down over the second
  // row's background, drawn after it).
  const Page page = LayOut(
      "<table style='background:#000010'><tbody style='background:#000011'><tr style='background:#000012'>"
      "<td rowspan=2 style='background:#000013'>" + B(10, 30) + "<td>" + B(10, 10) +
      "<tr style='background:#000014'><td>" + B(10, 10) + "</table>");
  const std::vector<DisplayItem>& items = page.result.display_list.items;
  auto index = [&](uint32_t color) {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].kind == DisplayItem::Kind::kRect && items[i].color == color) return int(i);
    return -1;
  };
  const int table = index(0xFF000010u), group = index(0xFF000011u), first = index(0xFF000012u);
  const int second = index(0xFF000014u), cell = index(0xFF000013u);
  ASSERT_GE(table, 0);
  EXPECT_LT(table, group);
  EXPECT_LT(group, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, cell);
  // Hidden empty cells draw nothing of their own; shown ones do.
  for (const char* cells : {"show", "hide"}) {
    const Page empty = LayOut(std::string("<table style='empty-cells:") + cells +
                              "'><tr><td style='background:#000020;width:10px'><td>" + B(10, 10) + "</table>");
    EXPECT_EQ(RectsOf(empty.result.display_list, 0xFF000020u).size(), std::string(cells) == "show" ? 1u : 0u)
        << cells;
  }
}

TEST(PageTableLayoutTest, ColumnWidthsDistributeAsTheyAsk) {
  using internal::TableColumnWidths;
  using internal::TableWidthRequest;
  auto measure = [](std::vector<TableWidthRequest> columns) {
    TableColumnWidths out;
    out.columns = columns;
    for (const TableWidthRequest& c : columns) out.min += c.min, out.max += c.max;
    return out;
  };
  struct Case {
    const char* name;
    std::vector<TableWidthRequest> columns;
    float width;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"the narrowest when there is no room", {{10, 50}, {20, 20}}, 5, {10, 20}},
      {"part of the way to the widest", {{10, 50}, {20, 20}}, 50, {30, 20}},
      {"past the widest by the widths", {{10, 30}, {10, 10}}, 80, {60, 20}},
      {"a percentage first", {{10, 10, -1, 50}, {10, 10}}, 100, {50, 50}},
      {"percentages over 100% scaled down", {{0, 0, -1, 100}, {0, 0, -1, 100}}, 100, {50, 50}},
      {"a fixed column takes its length before the auto ones grow", {{10, 40, 40}, {10, 100}}, 60, {40, 20}},
      {"room past every widest: auto columns before fixed ones", {{10, 40, 40}, {10, 10}}, 100, {40, 60}},
  };
  for (const Case& c : cases) {
    const std::vector<float> widths = internal::DistributeTableWidth(measure(c.columns), c.width);
    ASSERT_EQ(widths.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], c.expected[i], 0.01) << c.name << " " << i;
  }
  // Spans: placed after the cells above that span down, never past their group, and columns
  // cut at the table's last.
  size_t columns = 0;
  const auto slots = internal::PlaceTableCells(
      {{0, {{1, 2}, {1, 1}}}, {0, {{1, 1}}}, {1, {{2, 5}}}, {1, {{internal::kMaxTableColumnSpan + 5, 1}}}}, &columns);
  EXPECT_EQ(columns, internal::kMaxTableColumns);
  EXPECT_EQ(slots[1][0].column, 1u);
  EXPECT_EQ(slots[2][0].rows, 2u);
  EXPECT_EQ(slots[3][0].column, 2u);
  EXPECT_EQ(slots[3][0].columns, internal::kMaxTableColumns - 2);
}

TEST(PageTableLayoutTest, TheWiderBorderWinsThenTheFinerLineThenTheCells) {
  using internal::TableEdge;
  struct Case {
    const char* name;
    TableEdge first, second;  // width, line's rank, colour, origin
    bool first_wins;
  };
  const Case cases[] = {
      {"none loses to any line", {5, 0, 1, 3}, {1, 1, 2, 0}, false},
      {"the wider wins", {1, 4, 1, 3}, {2, 1, 2, 0}, false},
      {"then the finer line", {2, 3, 1, 0}, {2, 2, 2, 3}, true},
      {"then the cell over the table", {2, 3, 1, 0}, {2, 3, 2, 3}, false},
      {"on a full tie the first", {2, 3, 1, 3}, {2, 3, 2, 3}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(internal::WinningTableEdge(c.first, c.second).color, c.first_wins ? c.first.color : c.second.color)
        << c.name;
}

// Tables nested as deep as the layout goes, and a long one: each table's columns are measured
// and its cells laid out once, however deep it lies.
TEST(PageTableLayoutTest, DeepAndLongTablesLayOut) {
  std::string deep;
  // Each cell that clips is lower than its row (its sibling is taller than all it holds): growing
  // it to the row's height lays nothing in it out again (at every level that would double).
  for (int i = 0; i < 150; ++i)
    deep += "<table><tr><td style=height:" + std::to_string((200 - i) * 1000) + "px>x<td style=overflow:hidden>";
  deep += B(10, 10, "deep");
  const Page nested = LayOut(deep);
  EXPECT_FALSE(nested.result.boxes.empty());
  std::string rows = "<table id=t style='border-collapse:collapse'>";
  for (int i = 0; i < 3000; ++i) rows += "<tr><td style='border:1px solid'>" + std::to_string(i) + "<td>b<td colspan=2>c";
  const Page long_table = LayOut(rows + "</table>");
  ASSERT_NE(long_table.Box("t"), nullptr);
  EXPECT_GT(long_table.Box("t")->height, 3000 * 10);
}

// ---- Scripts' geometry in a page of the harness ----

TEST(PageTableLayoutTest, ScriptsReadTheCellsGeometry) {
  ::engine::testing::ScriptPage page(
      "<style>body { margin: 0 } td { padding: 0 } div { height: 10px }</style>"
      "<table id=t><tr id=r1><td id=a><div style='width:50px'></div><td id=b><div style='width:20px'></div>"
      "<tr id=r2><td id=c colspan=2><div style='width:10px'></div></table>");
  ASSERT_TRUE(page.loaded());
  RenderFrame::ViewGeometry geometry;
  geometry.width = geometry.outer_width = 400;
  geometry.height = geometry.outer_height = 300;
  page.frame()->SetViewGeometry(geometry);
  const ::engine::testing::ScriptCase cases[] = {
      {"[b.offsetLeft, b.offsetTop, b.offsetWidth, b.offsetHeight].join()", "54,2,20,10"},
      {"const r = r2.getBoundingClientRect(); [r.x, r.y, r.width, r.height].join()", "2,14,72,10"},
      {"[c.offsetWidth, t.offsetWidth, t.offsetHeight].join()", "72,76,26"},
      {"[t.rows.length, t.rows[1].cells[0].id, b.cellIndex, r2.rowIndex, c.colSpan].join()", "2,c,1,1,2"},
      {"document.elementFromPoint(60, 5).closest('td').id", "b"},
      // A span changed by script is laid out again.
      {"c.colSpan = 1; c.offsetWidth", "50"},
  };
  for (const auto& c : cases) EXPECT_EQ(page.Run(c.script), c.expected) << c.script;
}

}  // namespace
}  // namespace engine::layout
