// The page's layout: the boxes small documents make (the defaults, the cascade, widths, margins,
// lines), and what their display lists draw (backgrounds, borders, text, underlines, markers,
// controls with their text and caret). Widths of text are measured here as the layout measures
// them, so no case depends on the desktop's fonts. Then a page of the harness: its renderer sends
// the browser a list once its view has a size, with its linked sheet applied, again after script
// changes what shows, and not for a change that shows nothing new.
#include "engine/renderer/page_layout.h"

#include <cmath>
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

namespace engine::layout {
namespace {

float TextWidth(const std::string& text, float size = 16, const char* family = "serif") {
  canvas::TextStyle style;
  style.families = {family};
  style.size = size;
  const canvas::ShapedText shaped = canvas::ShapeCanvasText(base::Utf8ToUtf16(text), style);
  return shaped.runs.empty() ? size * 0.5f * float(text.size()) : shaped.width;
}

struct Page {
  std::unique_ptr<DomDocument> document;
  LayoutResult result;
  const LaidOutBox* Box(const char* id) const {
    const DomNode* element = document->GetElementById(id);
    for (const LaidOutBox& box : result.boxes)
      if (box.element == element) return &box;
    return nullptr;
  }
};

Page LayOut(const std::string& html, int32_t width = 800, int32_t height = 600, LayoutInput input = {}) {
  Page page;
  page.document = DomDocument::Parse(html);
  input.document = page.document.get();
  input.width = width;
  input.height = height;
  page.result = LayOutPage(input);
  return page;
}

struct BoxCase {
  const char* name;
  std::string html;
  int32_t viewport_width;
  const char* id;
  float x, y, width, height;
};

TEST(PageLayoutTest, DocumentsMakeTheirBoxes) {
  const float wrap = TextWidth("aaa bbb") + 1;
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
       "<style>div:has(> p.x) { height: 12px }</style><div id=a><p class=x></p></div>", 800, "a", 8, 8, 784, 12},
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
      {"a heading's default size and margins", "<h1 id=a style='line-height:40px'>Title</h1>", 800, "a", 8, 8 + 21.44f,
       784, 40},
      {"a list's padding", "<ul style='line-height:10px'><li id=a>one</li></ul>", 800, "a", 48, 24, 744, 10},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Page page = LayOut(c.html, c.viewport_width);
    const LaidOutBox* box = page.Box(c.id);
    ASSERT_NE(box, nullptr);
    EXPECT_NEAR(box->x, c.x, 0.05);
    EXPECT_NEAR(box->y, c.y, 0.05);
    EXPECT_NEAR(box->width, c.width, 0.05);
    EXPECT_NEAR(box->height, c.height, 0.05);
  }
}

const DisplayItem* FindText(const PageDisplayList& list, const std::string& text) {
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kText && item.text == text) return &item;
  return nullptr;
}

const DisplayItem* FindRect(const PageDisplayList& list, uint32_t color) {
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kRect && item.color == color) return &item;
  return nullptr;
}

TEST(PageLayoutTest, BackgroundsAndBordersAreRectangles) {
  const Page page = LayOut(
      "<div style='background:#ff0000;height:10px'></div>"
      "<div style='height:20px;border:3px solid rgb(0, 255, 0);border-top:none'></div>");
  const PageDisplayList& list = page.result.display_list;
  EXPECT_EQ(list.width, 800);
  EXPECT_EQ(list.height, 600);
  EXPECT_EQ(list.background, 0u);
  const DisplayItem* red = FindRect(list, 0xFFFF0000u);
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(std::make_tuple(red->x, red->y, red->width, red->height), std::make_tuple(8.f, 8.f, 784.f, 10.f));
  // Three sides of green: the bottom one, then the left and right ones between the top and bottom.
  int green = 0;
  for (const DisplayItem& item : list.items) {
    if (item.kind != DisplayItem::Kind::kRect || item.color != 0xFF00FF00u) continue;
    ++green;
    if (item.width == 784) EXPECT_EQ(std::make_tuple(item.y, item.height), std::make_tuple(18.f + 20, 3.f));
    else EXPECT_EQ(std::make_tuple(item.y, item.width, item.height), std::make_tuple(18.f, 3.f, 20.f));
  }
  EXPECT_EQ(green, 3);
}

TEST(PageLayoutTest, TheBodysBackgroundIsTheCanvas) {
  const Page page = LayOut("<body style='background-color:blue'><p>x</p>");
  EXPECT_EQ(page.result.display_list.background, 0xFF0000FFu);
  EXPECT_EQ(FindRect(page.result.display_list, 0xFF0000FFu), nullptr);
  // The root's own background comes first.
  const Page both = LayOut("<html style='background:#010203'><body style='background:blue;height:10px'>");
  EXPECT_EQ(both.result.display_list.background, 0xFF010203u);
  EXPECT_NE(FindRect(both.result.display_list, 0xFF0000FFu), nullptr);
}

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
  EXPECT_EQ(hello->family, "'DejaVu Sans', sans-serif");
  // The line's 30px centred on the face's height; the words centred on the line.
  EXPECT_NEAR(hello->y, 8 + 20, 0.01);  // the body's margin, then the paragraph's 1em (of 20px)
  EXPECT_NEAR(hello->height, 30, 0.01);
  const DisplayItem* link = FindText(list, "link");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->color, 0xFF0000EEu);
  EXPECT_NEAR(hello->baseline, link->baseline, 0.01);
  const float left = hello->pen_x - 8, right = 792 - (link->pen_x + link->width);
  EXPECT_NEAR(left, right, 0.6);
  EXPECT_GT(link->pen_x, hello->pen_x + hello->width);
  // The link's underline, in its colour, under its baseline.
  const DisplayItem* underline = FindRect(list, 0xFF0000EEu);
  ASSERT_NE(underline, nullptr);
  EXPECT_GT(underline->y, link->baseline);
  EXPECT_NEAR(underline->x, link->pen_x, 0.01);
}

TEST(PageLayoutTest, WhiteSpaceCollapsesBetweenWords) {
  const Page page = LayOut("<div>  one \n\t two<b>three</b> <i> four</i></div>");
  const PageDisplayList& list = page.result.display_list;
  const DisplayItem* one = FindText(list, "one");
  const DisplayItem* two = FindText(list, "two");
  const DisplayItem* three = FindText(list, "three");
  const DisplayItem* four = FindText(list, "four");
  ASSERT_TRUE(one && two && three && four);
  EXPECT_NEAR(one->pen_x, 8, 0.01);
  EXPECT_NEAR(two->pen_x, one->pen_x + one->width + TextWidth(" "), 0.01);
  // No space between "two" and "three"; one between "three" and "four".
  EXPECT_NEAR(three->pen_x, two->pen_x + two->width, 0.01);
  EXPECT_EQ(three->weight, 700);
  EXPECT_EQ(four->slant, 1);
  EXPECT_GT(four->pen_x, three->pen_x + three->width);
}

TEST(PageLayoutTest, WhatIsPastTheViewportIsNotDrawn) {
  const Page page = LayOut("<div style='height:100px;background:red'></div><div style='height:10px;background:lime'>"
                           "</div><p>below</p>",
                           800, 50);
  const PageDisplayList& list = page.result.display_list;
  EXPECT_NE(FindRect(list, 0xFFFF0000u), nullptr);
  EXPECT_EQ(FindRect(list, 0xFF00FF00u), nullptr);
  EXPECT_EQ(FindText(list, "below"), nullptr);
}

TEST(PageLayoutTest, ListItemsHaveMarkers) {
  const Page page = LayOut("<ul style='color:#00aa00'><li>one</li></ul><ol><li>a</li><li>b</li></ol>");
  const PageDisplayList& list = page.result.display_list;
  const DisplayItem* one = FindText(list, "one");
  const DisplayItem* disc = FindRect(list, 0xFF00AA00u);
  ASSERT_TRUE(one && disc);
  EXPECT_LT(disc->x + disc->width, one->pen_x);
  EXPECT_GT(disc->y + disc->height, one->y);
  EXPECT_LT(disc->y, one->baseline);
  EXPECT_NE(FindText(list, "1. "), nullptr);
  EXPECT_NE(FindText(list, "2. "), nullptr);
}

TEST(PageLayoutTest, ControlsShowTheirStateAndText) {
  const std::string html =
      "<input id=name value=initial><input type=password value=abc><input placeholder=Search>"
      "<button>Press me</button><input type=submit><input type=checkbox checked>"
      "<select><option>First<option selected>Second</select><textarea>line one\nline two</textarea>";
  LayoutInput input;
  input.control_text = [](const DomNode& element) -> std::string {
    if (const std::string* id = element.GetAttribute("id"); id && *id == "name") return "typed";
    const std::string* value = element.GetAttribute("value");
    return value ? *value : element.TextContent();
  };
  Page page;
  page.document = DomDocument::Parse(html);
  input.document = page.document.get();
  input.width = 1000;
  input.height = 600;
  input.focused = page.document->GetElementById("name");
  input.caret = 2;
  page.result = LayOutPage(input);
  const PageDisplayList& list = page.result.display_list;
  const DisplayItem* typed = FindText(list, "typed");
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(FindText(list, "initial"), nullptr);
  EXPECT_EQ(typed->size, 13.333f);
  EXPECT_NE(FindText(list, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"), nullptr);
  const DisplayItem* placeholder = FindText(list, "Search");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->color, 0xFF757575u);
  EXPECT_NE(FindText(list, "Press"), nullptr);
  EXPECT_NE(FindText(list, "Submit"), nullptr);
  EXPECT_NE(FindText(list, "Second"), nullptr);
  EXPECT_EQ(FindText(list, "First"), nullptr);
  EXPECT_NE(FindText(list, "line two"), nullptr);
  EXPECT_NE(FindRect(list, 0xFF0075FFu), nullptr);  // the check box's mark
  EXPECT_NE(FindRect(list, 0xFFEFEFEFu), nullptr);  // a button's face
  // The caret: one pixel of the field's text colour after "ty".
  const float caret_x = std::round(typed->pen_x + TextWidth("ty", 13.333f, "sans-serif"));
  bool caret = false;
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kRect && item.width == 1 && item.x == caret_x && item.color == 0xFF000000u)
      caret = true;
  EXPECT_TRUE(caret);
  // The field holds its text: the controls sit on one line, side by side.
  const LaidOutBox* field = page.Box("name");
  ASSERT_NE(field, nullptr);
  EXPECT_GT(field->width, typed->width);
  EXPECT_GE(typed->pen_x, field->x + 2);
}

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
  Page page;
  page.document = DomDocument::Parse("<body></body>");
  DomNode* parent = page.document->body();
  for (int i = 0; i < 20000; ++i) {
    DomNode* div = page.document->CreateNode(DomNode::Type::kElement, "div");
    ASSERT_EQ(page.document->Insert(parent, div, nullptr), "");
    parent = div;
  }
  DomNode* text = page.document->CreateNode(DomNode::Type::kText, "#text");
  text->set_text("deep");
  page.document->Insert(parent, text, nullptr);
  DomNode* broken = page.document->CreateNode(DomNode::Type::kText, "#text");
  broken->set_text("a\xED\xA0\x80" "b \xFF");
  page.document->Insert(page.document->body(), broken, page.document->body()->first_child());
  LayoutInput input;
  input.document = page.document.get();
  input.width = 400;
  input.height = 300;
  page.result = LayOutPage(input);
  EXPECT_EQ(FindText(page.result.display_list, "deep"), nullptr);
  EXPECT_LE(page.result.boxes.size(), kMaxLayoutDepth + 2);
  const std::optional<PageDisplayList> read = ReadDisplayList(WriteDisplayList(page.result.display_list));
  ASSERT_TRUE(read.has_value());
  EXPECT_NE(FindText(*read, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"), nullptr);
  EXPECT_NE(FindText(*read, "\xEF\xBF\xBD"), nullptr);
}

// The texts of each display list the browser's page heard of, in order (the browser's thread).
class ListsSeen : public PageContentsObserver {
 public:
  explicit ListsSeen(PageContents* page) : page_(page) {}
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
  page.harness().OnBrowser([&] { page.harness().page()->AddObserver(&seen); });
  auto wait_for = [&](size_t count) {
    for (int i = 0; i < 100 && seen.seen().size() < count; ++i) page.Await("await new Promise((r) => setTimeout(r, 20))");
    return seen.seen();
  };
  // Nothing is sent while the view has no size.
  page.Await("await new Promise((r) => setTimeout(r, 60))");
  EXPECT_TRUE(seen.seen().empty());
  RenderFrame::ViewGeometry geometry;
  geometry.width = 400;
  geometry.height = 300;
  page.frame()->SetViewGeometry(geometry);
  EXPECT_EQ(wait_for(1), (std::vector<std::string>{"Hello world +red"}));
  // Many changes in one task make one list.
  page.Await("p.textContent = 'Goodbye'; p.textContent = 'Changed text'; box.style.background = 'blue'");
  EXPECT_EQ(wait_for(2), (std::vector<std::string>{"Hello world +red", "Changed text"}));
  // A change that shows nothing new sends nothing.
  page.Await("box.setAttribute('data-x', '1'); document.body.appendChild(document.createComment('c'))");
  page.Await("await new Promise((r) => setTimeout(r, 100))");
  EXPECT_EQ(seen.seen().size(), 2u);
  page.harness().OnBrowser([&] { page.harness().page()->RemoveObserver(&seen); });
}

}  // namespace
}  // namespace engine::layout
