// What lies under the pointer of a laid-out page, and what scripts read of its geometry: points of
// small documents and the elements they hit (stacking by paint order, pointer-events, visibility,
// text hitting its element), where a point puts a field's caret; then pages of the harness over a
// view: boxes and offsets after a change, clicks that hit the element under them (buttons among
// others, a field's character, a label, a link to a fragment), focus and blur, the wheel, the keys
// and scripts scrolling the viewport with its scroll events, its horizontal bar, boxes that scroll
// their own overflow (their bars, offsets held within their content, what of them is hit, the
// wheel chaining from the innermost out, keys, thumb and track), Shift+click extending a
// selection, ranges' rectangles, and the cursor the browser hears of.
#include "engine/renderer/page_hit_test.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings/utf.h"
#include "engine/browser/page_contents.h"
#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/common/page_display_list.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/script_page.h"

namespace engine::layout {
namespace {

struct Laid {
  std::unique_ptr<DomDocument> document;
  std::unique_ptr<PageGeometry> geometry;
  std::string IdAt(float x, float y) const {
    const DomNode* element = geometry->HitTest(x, y).element;
    if (!element) return "-";
    const std::string* id = element->GetAttribute("id");
    return id ? *id : element->tag();
  }
};

Laid LayOut(const std::string& html, int32_t width = 400, int32_t height = 300) {
  Laid laid;
  laid.document = DomDocument::Parse(html);
  LayoutInput input;
  input.document = laid.document.get();
  input.width = width;
  input.height = height;
  laid.geometry = std::make_unique<PageGeometry>(LayOutPage(input));
  return laid;
}

struct HitCase {
  const char* name;
  const char* html;
  float x, y;
  const char* expected;  // the id (else the tag) of the element hit, "-" for none
};

TEST(PageHitTestTest, PointsHitTheDeepestElementDrawnThere) {
  const HitCase cases[] = {
      {"the second of two blocks", "<div id=a style='height:50px'></div><div id=b style='height:50px'></div>", 20, 70,
       "b"},
      {"the first of two blocks", "<div id=a style='height:50px'></div><div id=b style='height:50px'></div>", 20, 20,
       "a"},
      {"a child over its parent", "<div id=outer style='padding:10px'><div id=inner style='height:20px'></div></div>",
       30, 25, "inner"},
      {"its parent's padding around it",
       "<div id=outer style='padding:10px'><div id=inner style='height:20px'></div></div>", 30, 12, "outer"},
      {"the body's margin is the root's", "<div id=a style='height:50px'></div>", 3, 3, "html"},
      {"past the document nothing is drawn", "<div id=a style='height:50px'></div>", 20, 250, "-"},
      {"pointer-events: none passes to what is below",
       "<div id=a style='height:40px'><div id=b style='height:40px;pointer-events:none'></div></div>", 20, 20, "a"},
      {"pointer-events: none is inherited",
       "<div id=a style='height:40px'><div style='pointer-events:none'><div id=c style='height:40px'></div></div></div>",
       20, 20, "a"},
      {"pointer-events: auto under none is hit",
       "<div id=a style='pointer-events:none'><div id=b style='pointer-events:auto;height:40px'></div></div>", 20, 20,
       "b"},
      {"a hidden box is passed by",
       "<div id=a style='height:60px'><div id=b style='visibility:hidden;height:40px'></div></div>", 20, 20, "a"},
      {"a visible child of a hidden box is hit",
       "<div id=a style='visibility:hidden;height:60px'><div id=b style='visibility:visible;height:20px'></div></div>",
       20, 15, "b"},
      {"a control is hit whole", "<input id=f>", 14, 14, "f"},
  };
  for (const HitCase& c : cases) {
    Laid laid = LayOut(c.html);
    EXPECT_EQ(laid.IdAt(c.x, c.y), c.expected) << c.name;
  }
}

TEST(PageHitTestTest, TextHitsTheElementItBelongsTo) {
  Laid laid = LayOut("<p id=p>Hello <b id=b>bold <i id=i>words</i></b></p>");
  const PageGeometry& geometry = *laid.geometry;
  // Each word lies where the layout put it; its element is the innermost around it.
  std::vector<std::string> hit;
  for (const LaidOutText& text : geometry.result().texts) {
    const HitResult result = geometry.HitTest(text.x + 1, text.y + text.height / 2);
    EXPECT_TRUE(result.over_text);
    hit.push_back(*result.element->GetAttribute("id"));
  }
  EXPECT_EQ(hit, (std::vector<std::string>{"p", "b", "i"}));
  // The inline elements have the rectangles of their words; every element under a word is listed.
  const std::vector<GeometryRect> rects = geometry.ClientRects(laid.document->GetElementById("b"));
  ASSERT_EQ(rects.size(), 1u);
  const LaidOutText& last = geometry.result().texts.back();
  std::vector<std::string> under;
  for (const DomNode* element : geometry.ElementsAt(last.x + 1, last.y + 1)) {
    const std::string* id = element->GetAttribute("id");
    under.push_back(id ? *id : element->tag());
  }
  EXPECT_EQ(under, (std::vector<std::string>{"i", "b", "p", "body", "html"}));
  EXPECT_EQ(geometry.BoundingBox(laid.document->GetElementById("i"))->x, last.x);
}

TEST(PageHitTestTest, TheCaretGoesToTheNearestBoundary) {
  Laid laid = LayOut("<input id=f value='hello world'><textarea id=t>ab\ncdef</textarea><input id=p type=password value='secret'>");
  const LaidOutControlText* field = laid.geometry->ControlTextOf(laid.document->GetElementById("f"));
  ASSERT_TRUE(field);
  auto at = [&](const LaidOutControlText& control, const std::string& head) {
    return control.left + MeasureControlText(control, head);
  };
  const std::u16string value = u"hello world";
  const float y = field->top + 2;
  struct Case {
    float x;
    int32_t expected;
  };
  const Case cases[] = {
      {at(*field, "hello") + 0.5f, 5},  // just past the fifth character
      {at(*field, "hell") + 0.5f, 4},
      {field->left - 20, 0},             // left of the text
      {field->left + 5000, 11},          // past its end
  };
  for (const Case& c : cases) EXPECT_EQ(CaretIndexAt(*field, value, c.x, y), c.expected) << c.x;
  // A text area's line is the one under the point.
  const LaidOutControlText* area = laid.geometry->ControlTextOf(laid.document->GetElementById("t"));
  ASSERT_TRUE(area);
  EXPECT_EQ(CaretIndexAt(*area, u"ab\ncdef", at(*area, "cd") + 0.5f, area->top + area->line_height * 1.5f), 5);
  EXPECT_EQ(CaretIndexAt(*area, u"ab\ncdef", area->left + 5000, area->top + 1), 2);
  EXPECT_EQ(CaretIndexAt(*area, u"ab\ncdef", area->left + 5000, area->top + 5000), 7);
  // A password's dots stand for its characters one for one.
  const LaidOutControlText* password = laid.geometry->ControlTextOf(laid.document->GetElementById("p"));
  ASSERT_TRUE(password);
  EXPECT_EQ(CaretIndexAt(*password, u"secret", at(*password, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2") + 0.5f,
                         password->top + 2),
            3);
}

TEST(PageHitTestTest, CursorsFollowTheStyleAndWhatIsUnder) {
  Laid laid = LayOut(
      "<p id=p>text <a id=a href='#x'>link</a></p><div id=d style='height:20px;cursor:move'></div>"
      "<div id=w style='height:20px;cursor:url(x.png), wait'></div><input id=f><div id=e style='height:20px'></div>");
  auto kind_at_box = [&](const char* id) {
    const LaidOutBox* box = laid.geometry->BoxOf(laid.document->GetElementById(id));
    return CursorTypeAt(laid.geometry->HitTest(box->x + 2, box->y + 2));
  };
  const std::vector<LaidOutText>& texts = laid.geometry->result().texts;
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(CursorTypeAt(laid.geometry->HitTest(texts[0].x + 1, texts[0].y + 1)), kCursorText);
  EXPECT_EQ(CursorTypeAt(laid.geometry->HitTest(texts[1].x + 1, texts[1].y + 1)), kCursorPointer);
  EXPECT_EQ(kind_at_box("d"), kCursorMove);
  EXPECT_EQ(kind_at_box("w"), kCursorWait);
  EXPECT_EQ(kind_at_box("f"), kCursorText);
  EXPECT_EQ(kind_at_box("e"), kCursorDefault);
}

// ---- Boxes that scroll their overflow ----

// `html` laid out with the scroll offsets given by element id.
Laid LayOutScrolled(const std::string& html, const std::vector<std::pair<std::string, ScrollOffset>>& offsets,
                    int32_t width = 400, int32_t height = 300) {
  Laid laid;
  laid.document = DomDocument::Parse(html);
  LayoutInput input;
  input.document = laid.document.get();
  input.width = width;
  input.height = height;
  for (const auto& [id, offset] : offsets) input.element_scroll[laid.document->GetElementById(id)] = offset;
  laid.geometry = std::make_unique<PageGeometry>(LayOutPage(input));
  return laid;
}

TEST(PageScrollingBoxTest, BarsTakeRoomOnlyWhereTheContentNeedsThem) {
  struct Case {
    const char* name;
    const char* html;
    // client width and height, scroll width and height, bars (x, y), the axes the user scrolls
    const char* expected;
  };
  const Case cases[] = {
      {"auto, taller content: a vertical bar",
       "<div id=s style='width:200px;height:100px;overflow:auto'><div style='height:300px'></div></div>",
       "185,100,185,300 bars 0,1 user 1,1"},
      {"auto, content that fits: none", "<div id=s style='width:200px;height:100px;overflow:auto'><div style='height:50px'></div></div>",
       "200,100,200,100 bars 0,0 user 1,1"},
      {"scroll: both bars always", "<div id=s style='width:200px;height:100px;overflow:scroll'></div>",
       "185,85,185,85 bars 1,1 user 1,1"},
      {"hidden: no bars, scrolled by scripts alone",
       "<div id=s style='width:200px;height:100px;overflow:hidden'><div style='height:300px'></div></div>",
       "200,100,200,300 bars 0,0 user 0,0"},
      {"overflow-x auto beside visible: the box grows by the bar's height",
       "<div id=s style='width:200px;overflow-x:auto'><div style='width:500px;height:50px'></div></div>",
       "200,50,500,50 bars 1,0 user 1,1"},
      {"its padding scrolls with the content",
       "<div id=s style='width:200px;height:100px;padding:10px;overflow:auto'><div style='height:300px'></div></div>",
       "205,120,205,320 bars 0,1 user 1,1"},
      {"max-height holds an auto height", "<div id=s style='max-height:80px;overflow-y:auto'><div style='height:300px'></div></div>",
       "385,80,385,300 bars 0,1 user 1,1"},
      {"a box as wide as its content keeps room for a bar it always shows",
       "<div id=s style='float:left;overflow-y:scroll;height:50px'><div style='width:120px;height:10px'></div></div>",
       "120,50,120,50 bars 0,1 user 1,1"},
      {"overflow: hidden auto", "<div id=s style='width:100px;height:50px;overflow:hidden auto'><div style='height:90px'></div></div>",
       "85,50,85,90 bars 0,1 user 0,1"},
  };
  for (const Case& c : cases) {
    Laid laid = LayOut(std::string("<style>body { margin: 0 }</style>") + c.html);
    const LaidOutScroller* box = laid.geometry->ScrollerOf(laid.document->GetElementById("s"));
    ASSERT_TRUE(box) << c.name;
    auto n = [](float v) { return std::to_string(int(std::lround(v))); };
    EXPECT_EQ(n(box->client_width) + "," + n(box->client_height) + "," + n(box->scroll_width) + "," +
                  n(box->scroll_height) + " bars " + n(box->bar_x) + "," + n(box->bar_y) + " user " + n(box->user_x) +
                  "," + n(box->user_y),
              c.expected)
        << c.name;
  }
  // The body's and the root's overflow is the viewport's.
  Laid body = LayOut("<body style='overflow:auto;height:50px'><div style='height:500px'></div></body>");
  EXPECT_FALSE(body.geometry->ScrollerOf(body.document->body()));
  EXPECT_TRUE(body.geometry->result().scrollers.empty());
}

constexpr char kScrolledList[] =
    "<style>body { margin: 0 } #top { height: 50px } #s { width: 200px; height: 100px; overflow: auto }"
    " #s div { height: 50px } #a { background: #ff0000 } #b { background: #00ff00 }</style>"
    "<div id=top></div><div id=s><div id=a></div><div id=b></div><div id=c></div><div id=d></div></div>"
    "<div id=after style='height:20px'></div>";

TEST(PageScrollingBoxTest, ContentMovesUnderItsClipAndOnlyWhatShowsIsHit) {
  Laid laid = LayOutScrolled(kScrolledList, {{"s", {0, 60}}});
  const LaidOutScroller* box = laid.geometry->ScrollerOf(laid.document->GetElementById("s"));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->offset, (ScrollOffset{0, 60}));
  const HitCase cases[] = {
      // #a lies at -10..40 now, over #top, but outside its box: not hit.
      {"what is scrolled out of its box is not hit", "", 10, 20, "top"},
      {"a child moved up by the offset", "", 10, 60, "b"},
      {"the last child under the box's bottom", "", 10, 145, "d"},
      {"below the box, what follows it", "", 10, 155, "after"},
      {"the bar over the content hits the box", "", 195, 60, "s"},
  };
  for (const HitCase& c : cases) EXPECT_EQ(laid.IdAt(c.x, c.y), c.expected) << c.name;
  EXPECT_TRUE(laid.geometry->HitTest(195, 60).over_scroll_bar);
  EXPECT_FALSE(laid.geometry->HitTest(10, 60).over_scroll_bar);
  // Geometry is where it is drawn; the box's content does not make the document longer.
  EXPECT_EQ(laid.geometry->BoundingBox(laid.document->GetElementById("b"))->y, 50 + 50 - 60);
  EXPECT_EQ(laid.geometry->result().content_height, 170);
  EXPECT_EQ(laid.geometry->ScrollExtent(laid.document->GetElementById("s")).height, 200);
  // The list draws #b moved up with the content, inside a clip of the box; the red #a is clipped
  // away where it lies above the box (what shows of it is its bottom 10 px: drawn, clipped).
  const std::vector<DisplayItem>& items = laid.geometry->result().display_list.items;
  int depth = 0;
  bool green = false;
  for (const DisplayItem& item : items) {
    if (item.kind == DisplayItem::Kind::kClip) ++depth;
    if (item.kind == DisplayItem::Kind::kEndClip) --depth;
    if (item.kind == DisplayItem::Kind::kRect && item.color == 0xFF00FF00u) {
      green = true;
      EXPECT_EQ(item.y, 40);
      EXPECT_EQ(depth, 1);
    }
  }
  EXPECT_TRUE(green);
  // Offsets past what the content reaches are held within it.
  struct Clamp {
    ScrollOffset wanted, held;
  };
  const Clamp clamps[] = {{{0, 1000}, {0, 100}}, {{50, 30.4f}, {0, 30}}, {{-5, -5}, {0, 0}}};
  for (const Clamp& c : clamps) {
    Laid held = LayOutScrolled(kScrolledList, {{"s", c.wanted}});
    EXPECT_EQ(held.geometry->ScrollerOf(held.document->GetElementById("s"))->offset, c.held) << c.wanted.y;
  }
}

// ---- Pages of the harness over a view ----

class ViewPage {
 public:
  explicit ViewPage(const std::string& html, int32_t width = 400, int32_t height = 300) : page_(html) {
    RenderFrame::ViewGeometry geometry;
    geometry.width = width;
    geometry.height = height;
    geometry.outer_width = width;
    geometry.outer_height = height;
    page_.frame()->SetViewGeometry(geometry);
    received_before_ = page_.frame()->input_events_received();
  }
  ::engine::testing::ScriptPage& page() { return page_; }
  std::string Run(const std::string& script) { return page_.Run(script); }
  void Send(const render_common::InputEventBase& event) {
    ++sent_;
    if (event.type == kMouseWheel) {
      const auto& wheel = static_cast<const WheelInputEvent&>(event);
      page_.harness().OnBrowser([&] { page_.harness().page()->ForwardWidgetInputEvent(wheel); });
    } else {
      page_.harness().OnBrowser([&] { page_.harness().page()->ForwardWidgetInputEvent(event); });
    }
  }
  // Presses and releases the main button at a point of the view (`clicks` of a series), with the
  // modifier keys given held.
  void Click(float x, float y, int32_t clicks = 1, int32_t button = kLeftButton, int32_t modifiers = 0) {
    MouseInputEvent event;
    event.pointer.position_x = x;
    event.pointer.position_y = y;
    event.pointer.button = button;
    event.click_count = clicks;
    event.modifiers = modifiers;
    event.type = kMouseDown;
    Send(event);
    event.type = kMouseUp;
    Send(event);
    Settle();
  }
  void Key(int32_t code, int32_t modifiers = 0) {
    KeyboardInputEvent event;
    event.type = kRawKeyDown;
    event.key_value_a = code;
    event.modifiers = modifiers;
    Send(event);
    Settle();
  }
  void Type(char16_t c) {
    KeyboardInputEvent event;
    event.type = kChar;
    event.text[0] = c;
    Send(event);
    Settle();
  }
  void Move(float x, float y) {
    MouseInputEvent event;
    event.type = kMouseMove;
    event.pointer.position_x = x;
    event.pointer.position_y = y;
    Send(event);
    Settle();
  }
  // The list the page drew of itself once what was sent so far was handled.
  PageDisplayList Drawn() {
    Settle();
    std::optional<PageDisplayList> list = ReadDisplayList(page_.frame()->painted_display_list());
    return list ? *list : PageDisplayList();
  }
  bool DrawsRect(uint32_t color) {
    for (const DisplayItem& item : Drawn().items)
      if (item.kind == DisplayItem::Kind::kRect && item.color == color) return true;
    return false;
  }
  bool DrawsText(const std::string& text) {
    for (const DisplayItem& item : Drawn().items)
      if (item.kind == DisplayItem::Kind::kText && item.text == text) return true;
    return false;
  }
  // The input sent so far has reached the frame (it crosses from the browser's thread, which may
  // take any time; the page's scroll bar and its popups take some of it before any listener), and
  // the page's tasks it started have run (the scroll events come within a frame).
  void Settle() {
    RenderFrame* frame = page_.frame();
    EXPECT_TRUE(::engine::testing::RunUntil([&] { return frame->input_events_received() - received_before_ >= sent_; }))
        << frame->input_events_received() - received_before_ << " of " << sent_ << " input events received";
    page_.Await("await new Promise((r) => setTimeout(r, 40))");
  }
  // The options drawn as rows once the page is painted: the list boxes' (`popup` false) or the open
  // select's list's, by their text.
  std::vector<std::string> OptionRows(bool popup) {
    std::vector<std::string> labels;
    page_.frame()->PaintPageNow();
    for (const LaidOutOption& row : page_.frame()->CurrentGeometry()->result().options)
      if (row.popup == popup) labels.push_back(row.option->TextContent());
    return labels;
  }
  // The centre of an element's box in the view.
  std::pair<float, float> Centre(const std::string& id) {
    const std::string text = Run("{ const r = document.getElementById('" + id +
                                 "').getBoundingClientRect(); (r.left + r.width / 2) + ',' + (r.top + r.height / 2) }");
    const size_t comma = text.find(',');
    return {std::stof(text.substr(0, comma)), std::stof(text.substr(comma + 1))};
  }

 private:
  ::engine::testing::ScriptPage page_;
  uint64_t received_before_ = 0;
  uint64_t sent_ = 0;
};

TEST(PageGeometryTest, ScriptsReadTheLayoutsBoxes) {
  ViewPage view(
      "<style>body { margin: 10px } #a { height: 30px; padding: 5px; border: 2px solid red }"
      " #rel { position: relative; margin-top: 20px; height: 40px; border: 3px solid } #in { margin-left: 7px; height: 5px }"
      "</style><div id=a></div><div id=rel><div id=in></div></div><span id=s>one two</span>"
      "<div id=none style='display:none'></div>");
  ASSERT_TRUE(view.page().loaded());
  const ::engine::testing::ScriptCase cases[] = {
      {"const r = a.getBoundingClientRect(); [r.x, r.y, r.width, r.height].join()", "10,10,380,44"},
      {"[a.offsetTop, a.offsetLeft, a.offsetWidth, a.offsetHeight].join()", "10,10,380,44"},
      {"[a.clientWidth, a.clientHeight, a.clientTop, a.clientLeft].join()", "376,40,2,2"},
      {"[document.documentElement.clientWidth, document.documentElement.clientHeight, innerWidth, innerHeight].join()",
       "400,300,400,300"},
      {"const r = rel.getBoundingClientRect(); [r.top, r.height].join()", "74,46"},
      // From the positioned parent's padding edge.
      {"const inner = document.getElementById('in'); [inner.offsetParent.id, inner.offsetTop, inner.offsetLeft].join()",
       "rel,0,7"},
      {"a.offsetParent === document.body", "true"},
      {"document.body.offsetParent", "null"},
      {"[none.getBoundingClientRect().width, none.offsetParent, none.getClientRects().length].join()", "0,,0"},
      {"s.getClientRects().length >= 1 && s.getBoundingClientRect().width > 0", "true"},
      {"document.elementFromPoint(20, 20).id", "a"},
      {"document.elementFromPoint(20, 90).id", "rel"},
      {"document.elementFromPoint(3, 3).tagName", "HTML"},
      {"document.elementFromPoint(-1, 5) === null && document.elementFromPoint(400, 5) === null", "true"},
      {"document.elementsFromPoint(20, 20).map((e) => e.id || e.tagName).join()", "a,BODY,HTML"},
      // A change is laid out when it is read.
      {"a.style.height = '100px'; rel.getBoundingClientRect().top", "144"},
      // The body's margin and its first child's collapse into the larger.
      {"a.remove(); rel.getBoundingClientRect().top", "20"},
      {"document.scrollingElement === document.documentElement", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(view.Run(c.script), c.expected) << c.script;
}

TEST(PageGeometryTest, ClicksGoToTheElementUnderThePointer) {
  ViewPage view(
      "<style>button { display: block; width: 100px; height: 30px; margin: 4px }</style>"
      "<button id=one>One</button><button id=two>Two</button><button id=three>Three</button>"
      "<input id=field value='abcdefghij' style='font-family: monospace'>"
      "<label id=label><input type=checkbox id=box> agree</label>"
      "<p><a id=link href='#far'>far away</a></p><div style='height:2000px'></div><div id=far>the end</div><div style='height:400px'></div>"
      "<script>window.clicks = []; for (const b of document.querySelectorAll('button'))"
      " b.addEventListener('click', (e) => clicks.push(b.id + ':' + e.offsetX + ',' + e.offsetY));"
      "window.scrolls = 0; addEventListener('scroll', () => ++scrolls);</script>");
  ASSERT_TRUE(view.page().loaded());
  auto [x, y] = view.Centre("two");
  view.Click(x, y);
  EXPECT_EQ(view.Run("clicks.join(' ')"), "two:56,16");
  // A press at a field's fifth character focuses it with the caret there.
  {
    // The layout's own widths: the fifth boundary is where "abcde" ends, past the border and padding.
    const auto* geometry = view.page().frame()->CurrentGeometry();
    const DomNode* field = view.page().frame()->document()->GetElementById("field");
    const LaidOutControlText* text = geometry->ControlTextOf(field);
    ASSERT_TRUE(text);
    view.Click(text->left + MeasureControlText(*text, "abcde") + 0.5f - view.page().frame()->scroll_x(),
               text->top + 3 - view.page().frame()->scroll_y());
  }
  EXPECT_EQ(view.Run("[document.activeElement.id, field.selectionStart, field.selectionEnd].join()"), "field,5,5");
  // A double click there selects its word (the whole run of letters).
  {
    auto [fx, fy] = view.Centre("field");
    view.Click(fx, fy, 1);
    view.Click(fx, fy, 2);
  }
  EXPECT_EQ(view.Run("[field.selectionStart, field.selectionEnd].join()"), "0,10");
  // A click elsewhere takes the focus away; one on a label's text toggles its check box.
  auto [bx, by] = view.Centre("label");
  view.Click(bx, by);
  EXPECT_EQ(view.Run("[document.activeElement.tagName, box.checked].join()"), "BODY,true");
  // A link to a fragment scrolls its target to the top of the view.
  auto [lx, ly] = view.Centre("link");
  view.Click(lx, ly);
  EXPECT_EQ(view.Run("[location.hash, Math.round(far.getBoundingClientRect().top), scrollY > 1000, scrolls].join()"),
            "#far,0,true,1");
}

TEST(PageGeometryTest, TheViewportScrolls) {
  ViewPage view(
      "<style>body { margin: 0 } div { height: 100px }</style><div id=first style='background: red'></div>"
      "<div style='height: 500px'></div><input id=low><div style='height: 300px'></div>"
      "<script>window.scrolls = 0; addEventListener('scroll', () => ++scrolls);</script>");
  ASSERT_TRUE(view.page().loaded());
  // 100 + 500 + the field + 300 is past the view's 300: it scrolls, and a scroll bar takes its width.
  EXPECT_EQ(view.Run("[document.documentElement.clientWidth, document.documentElement.scrollHeight > 900].join()"),
            "385,true");
  WheelInputEvent wheel;
  wheel.type = kMouseWheel;
  wheel.pointer.position_x = 50;
  wheel.pointer.position_y = 50;
  wheel.delta_y = -60;
  view.Send(wheel);
  view.Settle();
  EXPECT_EQ(view.Run("[scrollY, pageYOffset, document.scrollingElement.scrollTop, first.getBoundingClientRect().top, "
                     "scrolls].join()"),
            "60,60,60,-60,1");
  // The list the browser paints is drawn from the offset: the red block moved up with it.
  const std::optional<PageDisplayList> list = ReadDisplayList(view.page().frame()->painted_display_list());
  ASSERT_TRUE(list);
  bool red_moved = false;
  for (const DisplayItem& item : list->items)
    if (item.kind == DisplayItem::Kind::kRect && item.color == 0xFFFF0000u) red_moved = item.y == -60;
  EXPECT_TRUE(red_moved);
  // Scripts scroll it, kept within the document; many scrolls in a frame make one event.
  EXPECT_EQ(view.Run("scrollTo(0, 50); scrollBy(0, 25); scroll({ top: 100000 }); const max = scrollY; "
                     "scrollTo({ top: -5 }); [max === document.documentElement.scrollHeight - innerHeight, scrollY].join()"),
            "true,0");
  view.Settle();
  EXPECT_EQ(view.Run("String(scrolls)"), "2");
  // The keys scroll where no field has the focus.
  view.Key(kVkeyNext);
  EXPECT_EQ(view.Run("String(scrollY)"), "262");
  view.Key(kVkeySpace, kShiftKey);
  EXPECT_EQ(view.Run("String(scrollY)"), "0");
  view.Key(kVkeyEnd);
  EXPECT_EQ(view.Run("scrollY === document.documentElement.scrollHeight - innerHeight"), "true");
  view.Key(kVkeyHome);
  view.Key(kVkeyDown);
  EXPECT_EQ(view.Run("String(scrollY)"), "40");
  // A field focused below the fold comes into view; scrollIntoView puts an element at the top.
  view.Run("low.focus()");
  view.Settle();
  EXPECT_EQ(view.Run("const r = low.getBoundingClientRect(); r.top >= 0 && r.bottom <= innerHeight"), "true");
  EXPECT_EQ(view.Run("first.scrollIntoView(); [scrollY, first.getBoundingClientRect().top].join()"), "0,0");
  // The keys are the field's while it has the focus.
  view.Key(kVkeyEnd);
  EXPECT_EQ(view.Run("String(scrollY)"), "0");
}

constexpr char kListPage[] =
    "<style>body { margin: 0 } #list { width: 200px; height: 100px; overflow: auto } #list div { height: 40px }"
    " #list input { display: block; height: 20px; margin: 0; padding: 0; border: 0 }</style>"
    "<div id=list><div id=i0>zero</div><div id=i1>one</div><div id=i2>two</div><div id=i3>three</div>"
    "<div id=i4>four</div><div id=i5>five</div><div id=i6>six</div><div id=i7>seven</div><div id=i8>eight</div>"
    "<div id=i9>nine</div></div><div id=rest style='height:600px'></div>"
    "<script>window.events = []; list.addEventListener('scroll', (e) => events.push('list:' + e.bubbles));"
    "document.addEventListener('scroll', (e) => events.push(e.target === document ? 'document' : 'other'));</script>";

TEST(PageGeometryTest, ScriptsScrollABoxOfTheirOwn) {
  ViewPage view(kListPage);
  ASSERT_TRUE(view.page().loaded());
  const ::engine::testing::ScriptCase cases[] = {
      {"[list.scrollTop, list.scrollHeight, list.clientHeight, list.clientWidth, list.scrollWidth].join()",
       "0,400,100,185,185"},
      {"list.scrollTop = 50; list.scrollTop", "50"},
      {"list.scrollTop = 5000; list.scrollTop", "300"},
      {"list.scrollTop = -5; list.scrollTop", "0"},
      {"list.scrollTo(0, 120); list.scrollBy({ top: 10 }); list.scrollTop", "130"},
      {"list.scroll({ left: 40 }); [list.scrollLeft, list.scrollTop].join()", "0,130"},
      {"i4.getBoundingClientRect().top", "30"},
      // Its offset from the document's top is the layout's, however the box is scrolled.
      {"[i4.offsetTop, i4.offsetLeft].join()", "160,0"},
      {"document.elementFromPoint(50, 40).id", "i4"},
      {"document.elementsFromPoint(50, 40).map((e) => e.id || e.tagName).join()", "i4,list,BODY,HTML"},
      // A box that does not scroll keeps no offset.
      {"rest.scrollTop = 10; rest.scrollTo(0, 20); rest.scrollTop", "0"},
      {"scrollY", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(view.Run(c.script), c.expected) << c.script;
  // Scrolling the box and reading its offset back lays nothing out again; where its content
  // went is laid out when asked.
  const PageGeometry* laid = view.page().frame()->CurrentGeometry();
  EXPECT_EQ(view.Run("list.scrollTop = 70; list.scrollBy(0, 5); [list.scrollTop, list.scrollHeight, list.clientHeight].join()"),
            "75,400,100");
  EXPECT_EQ(view.page().frame()->ScrollGeometry(), laid);
  EXPECT_EQ(view.Run("i4.getBoundingClientRect().top"), "85");
  EXPECT_NE(view.page().frame()->ScrollGeometry(), laid);
  // The scrolls of one frame make one event, at the element alone.
  view.Settle();
  EXPECT_EQ(view.Run("events.join()"), "list:false");
  // scrollIntoView scrolls the box around the element, then the viewport.
  EXPECT_EQ(view.Run("events = []; list.scrollTop = 0; i9.scrollIntoView(); "
                     "[list.scrollTop, scrollY, i9.getBoundingClientRect().top].join()"),
            "300,60,0");
  view.Settle();
  EXPECT_EQ(view.Run("events.join()"), "list:false,document");
  // 'nearest' moves each by the least.
  EXPECT_EQ(view.Run("scrollTo(0, 0); list.scrollTop = 0; i3.scrollIntoView({ block: 'nearest' }); "
                     "[list.scrollTop, scrollY].join()"),
            "60,0");
}

TEST(PageGeometryTest, TheWheelScrollsTheInnermostBoxThatCanMove) {
  ViewPage view(kListPage);
  ASSERT_TRUE(view.page().loaded());
  auto wheel = [&](float x, float y, float dx, float dy, int32_t modifiers = 0) {
    WheelInputEvent event;
    event.type = kMouseWheel;
    event.pointer.position_x = x;
    event.pointer.position_y = y;
    event.delta_x = dx;
    event.delta_y = dy;
    event.modifiers = modifiers;
    view.Send(event);
    view.Settle();
    return view.Run("[list.scrollTop, scrollY].join()");
  };
  struct Case {
    const char* name;
    float x, y, dx, dy;
    const char* expected;  // the list's offset, the viewport's
  };
  const Case cases[] = {
      {"over the list: the list", 50, 50, 0, -60, "60,0"},
      {"again", 50, 50, 0, -500, "300,0"},
      {"the list at its end: the viewport", 50, 50, 0, -60, "300,60"},
      {"back up over what shows of the list (its last 40 px): the list first", 50, 20, 0, 100, "200,60"},
      {"below the list, where it was: the viewport", 50, 50, 0, 30, "200,30"},
      {"beside the list: the viewport", 300, 50, 0, 30, "200,0"},
      {"sideways over a list that cannot: the viewport, which cannot either", 50, 50, -40, 0, "200,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(wheel(c.x, c.y, c.dx, c.dy), c.expected) << c.name;
  // The list scrolled, the document did not: its events apart.
  EXPECT_EQ(view.Run("events.includes('list:false') && events.includes('document') && !events.includes('other')"),
            "true");
}

TEST(PageGeometryTest, KeysAndTheBarScrollTheBox) {
  ViewPage view(kListPage);
  ASSERT_TRUE(view.page().loaded());
  // The keys scroll the box pressed last, then the viewport once it can go no further.
  view.Click(50, 50);
  view.Key(kVkeyDown);
  EXPECT_EQ(view.Run("[list.scrollTop, scrollY].join()"), "40,0");
  view.Key(kVkeyNext);
  EXPECT_EQ(view.Run("[list.scrollTop, scrollY].join()"), "127,0");
  view.Key(kVkeyEnd);
  EXPECT_EQ(view.Run("[list.scrollTop, scrollY].join()"), "300,0");
  view.Key(kVkeyEnd);
  EXPECT_EQ(view.Run("[list.scrollTop, scrollY === document.documentElement.scrollHeight - innerHeight].join()"),
            "300,true");
  view.Key(kVkeyHome);
  EXPECT_EQ(view.Run("[list.scrollTop, scrollY > 0].join()"), "0,true");
  view.Run("scrollTo(0, 0)");
  // The thumb (25 px of a 100 px track over 400 px) dragged down 25 px moves the content 100.
  auto mouse = [&](int32_t type, float x, float y) {
    MouseInputEvent event;
    event.type = type;
    event.pointer.position_x = x;
    event.pointer.position_y = y;
    event.pointer.button = type == kMouseMove ? kNoButton : kLeftButton;
    view.Send(event);
  };
  mouse(kMouseDown, 192, 5);
  mouse(kMouseMove, 192, 30);
  mouse(kMouseUp, 192, 30);
  view.Settle();
  EXPECT_EQ(view.Run("[list.scrollTop, scrollY].join()"), "100,0");
  // A press on the track below the thumb pages the box down; one above it, up.
  mouse(kMouseDown, 192, 90);
  mouse(kMouseUp, 192, 90);
  view.Settle();
  EXPECT_EQ(view.Run("list.scrollTop"), "187");
  mouse(kMouseDown, 192, 2);
  mouse(kMouseUp, 192, 2);
  view.Settle();
  EXPECT_EQ(view.Run("list.scrollTop"), "100");
  // The bar's presses are the bar's: no click reached the list.
  EXPECT_EQ(view.Run("window.clicked = false; list.onclick = () => clicked = true; String(clicked)"), "false");
  mouse(kMouseDown, 192, 90);
  mouse(kMouseUp, 192, 90);
  view.Settle();
  EXPECT_EQ(view.Run("String(clicked)"), "false");
}

TEST(PageGeometryTest, AFocusedFieldInAScrolledBoxComesIntoView) {
  ViewPage view(
      "<style>body { margin: 0 } #box { height: 80px; overflow: auto } #box div { height: 200px }</style>"
      "<div id=box><div></div><input id=field><div></div></div>");
  ASSERT_TRUE(view.page().loaded());
  view.Run("field.focus()");
  view.Settle();
  EXPECT_EQ(view.Run("const r = field.getBoundingClientRect(); box.scrollTop > 0 && r.top >= 0 && r.bottom <= 80"),
            "true");
}

TEST(PageGeometryTest, AWideDocumentGetsAHorizontalBar) {
  ViewPage view("<style>body { margin: 0 }</style><div id=wide style='width:1000px;height:50px'></div>");
  ASSERT_TRUE(view.page().loaded());
  EXPECT_EQ(view.Run("const e = document.documentElement; [e.clientWidth, e.clientHeight, e.scrollWidth].join()"),
            "400,285,1000");
  auto wheel = [&](float dx, float dy, int32_t modifiers) {
    WheelInputEvent event;
    event.type = kMouseWheel;
    event.pointer.position_x = 50;
    event.pointer.position_y = 20;
    event.delta_x = dx;
    event.delta_y = dy;
    event.modifiers = modifiers;
    view.Send(event);
    view.Settle();
    return view.Run("[scrollX, scrollY].join()");
  };
  // Shift turns the wheel sideways; the sideways buttons' deltas are sideways already.
  EXPECT_EQ(wheel(0, -60, kShiftKey), "60,0");
  EXPECT_EQ(wheel(-30, 0, 0), "90,0");
  EXPECT_EQ(view.Run("scrollTo(5000, 40); [scrollX, scrollY, wide.getBoundingClientRect().left].join()"), "600,0,-600");
  // The bar lies along the bottom; dragging its thumb moves the view sideways.
  view.Run("scrollTo(0, 0)");
  view.Settle();
  const std::optional<PageDisplayList> list = ReadDisplayList(view.page().frame()->painted_display_list());
  ASSERT_TRUE(list);
  bool track = false;
  for (const DisplayItem& item : list->items)
    if (item.kind == DisplayItem::Kind::kRect && item.color == kScrollTrackColor)
      track = item.x == 0 && item.y == 285 && item.width == 400 && item.height == 15;
  EXPECT_TRUE(track);
  MouseInputEvent press;
  press.type = kMouseDown;
  press.pointer.button = kLeftButton;
  press.pointer.position_x = 10;
  press.pointer.position_y = 292;
  view.Send(press);
  MouseInputEvent move = press;
  move.type = kMouseMove;
  move.pointer.button = kNoButton;
  move.pointer.position_x = 70;  // a thumb of 160 in a track of 400 over 1000: 60 px is 150
  view.Send(move);
  move.type = kMouseUp;
  move.pointer.button = kLeftButton;
  view.Send(move);
  view.Settle();
  EXPECT_EQ(view.Run("String(scrollX)"), "150");
}

TEST(PageGeometryTest, BothBarsMeetAtACorner) {
  ViewPage view("<style>body { margin: 0 }</style><div style='width:1000px;height:1000px'></div>");
  ASSERT_TRUE(view.page().loaded());
  EXPECT_EQ(view.Run("const e = document.documentElement; [e.clientWidth, e.clientHeight].join()"), "385,285");
  view.Settle();
  const std::optional<PageDisplayList> list = ReadDisplayList(view.page().frame()->painted_display_list());
  ASSERT_TRUE(list);
  bool corner = false;
  for (const DisplayItem& item : list->items)
    if (item.kind == DisplayItem::Kind::kRect && item.color == kScrollCornerColor)
      corner = item.x == 385 && item.y == 285 && item.width == 15 && item.height == 15;
  EXPECT_TRUE(corner);
  EXPECT_EQ(view.Run("scrollTo(10000, 10000); [scrollX, scrollY].join()"), "615,715");
}

TEST(PageGeometryTest, ShiftClickExtendsTheSelection) {
  ViewPage view(
      "<input id=field value='abcdefghij' style='font-family: monospace'>"
      "<p id=p style='font-family: monospace'>hello world again</p>");
  ASSERT_TRUE(view.page().loaded());
  // A copy: each click lays the page out anew.
  const LaidOutControlText* found =
      view.page().frame()->CurrentGeometry()->ControlTextOf(view.page().frame()->document()->GetElementById("field"));
  ASSERT_TRUE(found);
  const LaidOutControlText text = *found;
  auto at_char = [&](const char* head) { return text.left + MeasureControlText(text, head) + 0.5f; };
  const float y = text.top + 3;
  view.Click(at_char("ab"), y);
  struct Case {
    const char* head;  // the text before the Shift+click's place
    const char* expected;
  };
  // The anchor stays where the plain click put it, the selection reaching either way from it.
  const Case cases[] = {{"abcdefg", "2,7,forward"}, {"a", "1,2,backward"}, {"abcd", "2,4,forward"}};
  for (const Case& c : cases) {
    view.Click(at_char(c.head), y, 1, kLeftButton, kShiftKey);
    EXPECT_EQ(view.Run("[field.selectionStart, field.selectionEnd, field.selectionDirection].join()"), c.expected)
        << c.head;
  }
  // In the page's text: a click puts the document's caret, Shift+click selects from there.
  std::vector<LaidOutText> words;
  for (const LaidOutText& word : view.page().frame()->CurrentGeometry()->result().texts)
    if (word.node) words.push_back(word);
  ASSERT_EQ(words.size(), 3u);
  LaidOutControlText face;
  face.family = words[1].family;
  face.size = words[1].size;
  const float sy = view.page().frame()->scroll_y();
  view.Click(words[0].x + 0.5f, words[0].y + 2 - sy);
  EXPECT_EQ(view.Run("getSelection().isCollapsed + ',' + getSelection().anchorOffset"), "true,0");
  view.Click(words[1].x + MeasureControlText(face, "world") + 0.5f, words[1].y + 2 - sy, 1, kLeftButton, kShiftKey);
  EXPECT_EQ(view.Run("getSelection().toString()"), "hello world");
}

TEST(PageGeometryTest, RangesHaveTheRectanglesOfTheirText) {
  ViewPage view(
      "<style>body { margin: 8px } p { font: 16px monospace; margin: 0 }</style>"
      "<p id=p>one two three</p><p id=narrow style='width: 60px'>alpha beta</p>");
  ASSERT_TRUE(view.page().loaded());
  std::vector<LaidOutText> words;
  for (const LaidOutText& word : view.page().frame()->CurrentGeometry()->result().texts)
    if (word.node) words.push_back(word);
  ASSERT_EQ(words.size(), 5u);
  LaidOutControlText face;
  face.family = words[0].family;
  face.size = words[0].size;
  auto n = [](float v) { return std::to_string(std::lround(v)); };
  const std::string two_left = n(words[1].x), two_width = n(MeasureControlText(face, "two"));
  const std::string word_top = n(words[0].y), word_height = n(words[0].height);
  auto rects = [&](const std::string& setup) {
    return view.Run("{ const r = document.createRange(); " + setup +
                    " Array.from(r.getClientRects()).map((x) => [x.left, x.top, x.width, x.height].map(Math.round).join(' '))"
                    ".join(' | ') }");
  };
  struct Case {
    const char* name;
    std::string setup;
    std::string expected;
  };
  const Case cases[] = {
      {"a word", "r.setStart(p.firstChild, 4); r.setEnd(p.firstChild, 7);",
       two_left + " " + word_top + " " + two_width + " " + word_height},
      {"part of a word", "r.setStart(p.firstChild, 4); r.setEnd(p.firstChild, 5);",
       two_left + " " + word_top + " " + n(MeasureControlText(face, "t")) + " " + word_height},
      {"a line's words run together", "r.selectNodeContents(p);",
       n(words[0].x) + " " + word_top + " " + n(words[2].x + words[2].width - words[0].x) + " " + word_height},
      {"one rectangle a line", "r.selectNodeContents(narrow);",
       n(words[3].x) + " " + n(words[3].y) + " " + n(words[3].width) + " " + n(words[3].height) + " | " +
           n(words[4].x) + " " + n(words[4].y) + " " + n(words[4].width) + " " + n(words[4].height)},
      {"collapsed: no width", "r.setStart(p.firstChild, 4);", two_left + " " + word_top + " 0 " + word_height},
      {"a range of no text", "r.selectNode(document.body); r.collapse(false);", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rects(c.setup), c.expected) << c.name;
  EXPECT_EQ(view.Run("{ const r = document.createRange(); r.selectNodeContents(narrow); const b = r.getBoundingClientRect();"
                     " [Math.round(b.top), Math.round(b.height)].join() }"),
            n(words[3].y) + "," + n(words[4].y + words[4].height - words[3].y));
}

TEST(PageGeometryTest, TheBrowserHearsTheCursor) {
  ViewPage view("<p><a id=link href='#x'>a link</a></p><input id=field><div id=plain style='height:50px'></div>");
  ASSERT_TRUE(view.page().loaded());
  auto move_to = [&](const char* id) {
    auto [x, y] = view.Centre(id);
    MouseInputEvent move;
    move.type = kMouseMove;
    move.pointer.position_x = x;
    move.pointer.position_y = y;
    view.Send(move);
    view.Settle();
    int32_t type = -1;
    view.page().harness().OnBrowser([&] { type = view.page().harness().page()->cursor().type; });
    return type;
  };
  EXPECT_EQ(move_to("link"), kCursorPointer);
  EXPECT_EQ(move_to("field"), kCursorText);
  EXPECT_EQ(move_to("plain"), kCursorDefault);
  EXPECT_EQ(view.Run("document.querySelector(':hover') !== null"), "true");
}

// A field's validity shows by the page's own style as the person types and as scripts change it;
// a submission it stops shows its message in a bubble by the focused field, which Escape or a press
// elsewhere hides.
TEST(PageGeometryTest, ValidityIsDrawnAsItChangesAndItsMessageShown) {
  ViewPage view(
      "<style>input { width: 100px } input:invalid { background-color: rgb(255, 0, 0) }"
      " input:user-valid { background-color: rgb(0, 0, 255) }"
      " #n:out-of-range { background-color: rgb(255, 128, 0) }</style>"
      "<form id=form><input id=f required><button id=go>Go</button></form><p id=far>elsewhere</p>"
      "<input id=n type=number min=1 max=5 value=9>"
      "<script>window.submits = 0; form.addEventListener('submit', (e) => { e.preventDefault(); ++submits; });</script>");
  ASSERT_TRUE(view.page().loaded());
  constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kOrange = 0xFFFF8000u;
  EXPECT_TRUE(view.DrawsRect(kRed));
  // A number past its range, until a script brings it in.
  EXPECT_TRUE(view.DrawsRect(kOrange));
  view.Run("n.value = '3'");
  EXPECT_FALSE(view.DrawsRect(kOrange));
  auto [fx, fy] = view.Centre("f");
  view.Click(fx, fy);
  view.Type(u'a');
  EXPECT_FALSE(view.DrawsRect(kRed));
  EXPECT_TRUE(view.DrawsRect(kBlue));
  view.Run("f.setCustomValidity('Pick another')");
  EXPECT_TRUE(view.DrawsRect(kRed));
  // The submit button's click stops at the field, focused, with its message by it.
  view.Run("document.activeElement.blur()");
  auto [gx, gy] = view.Centre("go");
  view.Click(gx, gy);
  EXPECT_EQ(view.Run("[document.activeElement.id, submits].join()"), "f,0");
  EXPECT_TRUE(view.DrawsText("Pick another"));
  view.Key(kVkeyEscape);
  EXPECT_FALSE(view.DrawsText("Pick another"));
  // reportValidity() shows the constraint's own message; a press elsewhere hides it.
  view.Run("f.setCustomValidity(''); f.value = ''; f.reportValidity()");
  EXPECT_TRUE(view.DrawsText("Please fill out this field."));
  auto [px, py] = view.Centre("far");
  view.Click(px, py);
  EXPECT_FALSE(view.DrawsText("Please fill out this field."));
  // A valid form shows nothing and submits.
  view.Run("f.value = 'ok'; form.requestSubmit()");
  EXPECT_EQ(view.Run("String(submits)"), "1");
  EXPECT_FALSE(view.DrawsText("Please fill out this field."));
}

// A modal dialog's backdrop lies over the page: the page behind takes no press, hover or wheel,
// and Escape cancels the dialog; a styled backdrop draws in its own colour.
TEST(PageGeometryTest, AModalDialogsBackdropHoldsThePage) {
  ViewPage view(
      "<style>body { margin: 0 } #behind { display: block; width: 100px; height: 30px }"
      " #behind:hover { background-color: rgb(0, 255, 0) } #tall { height: 2000px }"
      " #styled::backdrop { background-color: rgba(0, 0, 255, 0.5) }</style>"
      "<button id=behind>behind</button><div id=tall></div>"
      "<dialog id=dlg><button id=inside>OK</button></dialog><dialog id=styled>styled</dialog>"
      "<script>window.events = []; behind.addEventListener('click', () => events.push('click'));"
      "dlg.addEventListener('click', (e) => events.push(e.target === dlg ? 'backdrop' : 'in dialog'));"
      "dlg.addEventListener('cancel', () => events.push('cancel'));"
      "dlg.addEventListener('close', () => events.push('close'));</script>");
  ASSERT_TRUE(view.page().loaded());
  auto backdrop = [&](uint32_t rgb) {
    for (const DisplayItem& item : view.Drawn().items)
      if (item.kind == DisplayItem::Kind::kRect && (item.color & 0xFFFFFFu) == rgb && (item.color >> 24) != 0xFF &&
          item.x <= 0 && item.y <= 0 && item.width >= 385 && item.height >= 300)
        return int(item.color >> 24);
    return -1;
  };
  EXPECT_EQ(backdrop(0), -1);
  auto [bx, by] = view.Centre("behind");
  view.Run("dlg.showModal()");
  // The default backdrop is a tenth of black, over the whole view.
  EXPECT_NEAR(backdrop(0), 26, 1);
  view.Move(bx, by);
  view.Click(bx, by);
  WheelInputEvent wheel;
  wheel.type = kMouseWheel;
  wheel.pointer.position_x = bx;
  wheel.pointer.position_y = by;
  wheel.delta_y = -60;
  view.Send(wheel);
  view.Settle();
  // The press on the backdrop is the dialog's (a page closes it on such a click if it likes).
  EXPECT_EQ(view.Run("[events.join(), behind.matches(':hover'), scrollY, document.activeElement.id].join()"),
            "backdrop,false,0,inside");
  EXPECT_FALSE(view.DrawsRect(0xFF00FF00u));
  view.Key(kVkeyEscape);
  view.Settle();
  EXPECT_EQ(view.Run("[events.join(), dlg.open].join()"), "backdrop,cancel,close,false");
  EXPECT_EQ(backdrop(0), -1);
  // With the dialog gone the page takes the pointer again.
  view.Move(bx + 1, by);
  EXPECT_TRUE(view.DrawsRect(0xFF00FF00u));
  view.Run("styled.showModal()");
  EXPECT_NEAR(backdrop(0x0000FF), 128, 1);
  view.Run("styled.close(); styled.show()");
  EXPECT_EQ(backdrop(0x0000FF), -1);
}

// A select as a person uses it: a click opens its list over the page, the keys and the pointer light
// an option, Return or a click picks it (input and change once, none for the same option), Escape
// and a press outside close it choosing nothing; a list box shows its rows and a press picks one,
// with Ctrl toggling one of a multiple list box.
TEST(PageGeometryTest, ASelectsListOpensAndPicks) {
  ViewPage view(
      "<style>select { display: block; margin: 10px; width: 120px }</style>"
      "<select id=pick><option value=one>One</option><option value=two>Two</option>"
      "<option value=off disabled>Off</option><option value=three>Three</option></select>"
      "<select id=box size=3><option>A</option><option>B</option><option>C</option><option>D</option></select>"
      "<select id=many multiple><option>M1</option><option selected>M2</option><option>M3</option></select>"
      "<p id=far>elsewhere</p>"
      "<script>window.events = []; for (const s of document.querySelectorAll('select')) {"
      " s.addEventListener('input', () => events.push(s.id + ':input'));"
      " s.addEventListener('change', () => events.push(s.id + ':change:' + s.value)); }</script>");
  ASSERT_TRUE(view.page().loaded());
  RenderFrame* frame = view.page().frame();
  auto rows = [&](bool popup) { return view.OptionRows(popup); };
  auto row_centre = [&](const std::string& label) -> std::pair<float, float> {
    for (const LaidOutOption& row : frame->CurrentGeometry()->result().options)
      if (row.option->TextContent() == label) return {row.x + row.width / 2 - frame->scroll_x(), row.y + row.height / 2 - frame->scroll_y()};
    ADD_FAILURE() << "no row " << label;
    return {0, 0};
  };
  using Labels = std::vector<std::string>;
  // The list boxes show their rows; the drop-down none until it opens.
  EXPECT_EQ(rows(false), (Labels{"A", "B", "C", "M1", "M2", "M3"}));
  EXPECT_EQ(rows(true), Labels{});
  auto [sx, sy] = view.Centre("pick");
  view.Click(sx, sy);
  EXPECT_EQ(rows(true), (Labels{"One", "Two", "Off", "Three"}));
  EXPECT_TRUE(view.DrawsText("Three"));
  // Down lights Two, Down again passes the disabled option; Return picks Three.
  view.Key(kVkeyDown);
  view.Key(kVkeyDown);
  EXPECT_EQ(frame->popup().highlighted->TextContent(), "Three");
  view.Key(kVkeyReturn);
  EXPECT_EQ(view.Run("[pick.value, events.join(' ')].join(' / ')"), "three / pick:input pick:change:three");
  EXPECT_EQ(rows(true), Labels{});
  // Opened again: Escape closes it choosing nothing, and so does a press outside.
  view.Click(sx, sy);
  view.Key(kVkeyUp);
  view.Key(kVkeyEscape);
  EXPECT_EQ(rows(true), Labels{});
  view.Click(sx, sy);
  auto [fx, fy] = view.Centre("far");
  view.Click(fx, fy);
  EXPECT_EQ(rows(true), Labels{});
  EXPECT_EQ(view.Run("[pick.value, events.length].join()"), "three,2");
  // The pointer lights a row and a click on it picks it; a click on the chosen one changes nothing.
  view.Click(sx, sy);
  auto [ox, oy] = row_centre("One");
  view.Move(ox, oy);
  EXPECT_EQ(frame->popup().highlighted->TextContent(), "One");
  view.Click(ox, oy);
  EXPECT_EQ(view.Run("[pick.value, events.slice(2).join(' ')].join(' / ')"), "one / pick:input pick:change:one");
  view.Click(sx, sy);
  auto [same_x, same_y] = row_centre("One");
  view.Click(same_x, same_y);
  // Typing lights the option it starts.
  view.Click(sx, sy);
  view.Type(u't');
  EXPECT_EQ(frame->popup().highlighted->TextContent(), "Two");
  view.Key(kVkeyReturn);
  EXPECT_EQ(view.Run("[pick.value, events.length].join()"), "two,6");
  // Space opens it from the keys too.
  view.Key(kVkeySpace);
  EXPECT_EQ(rows(true).size(), 4u);
  view.Key(kVkeyEscape);
  // A list box: a press on a row picks it.
  view.Run("events.length = 0");
  auto [cx, cy] = row_centre("C");
  view.Click(cx, cy);
  EXPECT_EQ(view.Run("[box.value, events.join(' ')].join(' / ')"), "C / box:input box:change:C");
  // A multiple one: a press picks one alone, Ctrl adds another.
  view.Run("events.length = 0");
  auto [m1x, m1y] = row_centre("M1");
  auto [m3x, m3y] = row_centre("M3");
  view.Click(m1x, m1y);
  view.Click(m3x, m3y, 1, kLeftButton, kControlKey);
  EXPECT_EQ(view.Run("Array.from(many.selectedOptions, (o) => o.text).join()"), "M1,M3");
  EXPECT_EQ(view.Run("events.join(' ')"), "many:input many:change:M1 many:input many:change:M1");
}

// Option groups: each group's label is drawn bold above its options, which stand in from it; the
// label is no row to light or choose (the arrows and a press pass it by), a disabled group's
// options are disabled, and the script's options and selectedIndex count through the groups.
TEST(PageGeometryTest, OptionGroupsLabelTheirOptions) {
  ViewPage view(
      "<style>select { display: block; margin: 10px; width: 160px }</style>"
      "<select id=pick><option>Lone</option><optgroup label=Fruit><option>Apple</option><option>Pear</option>"
      "</optgroup><optgroup label=Roots disabled><option>Beet</option></optgroup><option>Last</option></select>"
      "<select id=box size=6><option>B-Lone</option><optgroup label=Greens><option>B-Kale</option>"
      "<option>B-Leek</option></optgroup><optgroup label=Nuts><option>B-Pecan</option><option>B-Hazel</option>"
      "</optgroup></select>");
  ASSERT_TRUE(view.page().loaded());
  RenderFrame* frame = view.page().frame();
  auto rows = [&](bool popup) { return view.OptionRows(popup); };
  auto row_of = [&](const std::string& label) {
    for (const LaidOutOption& row : frame->CurrentGeometry()->result().options)
      if (row.option->TextContent() == label) return row;
    ADD_FAILURE() << "no row " << label;
    return LaidOutOption{};
  };
  auto text_item = [&](const std::string& text) {
    for (const DisplayItem& item : view.Drawn().items)
      if (item.kind == DisplayItem::Kind::kText && item.text == text) return item;
    ADD_FAILURE() << "no text " << text;
    return DisplayItem{};
  };
  using Labels = std::vector<std::string>;
  // The list box gives each label a row of its own: six rows show four options.
  EXPECT_EQ(rows(false), (Labels{"B-Lone", "B-Kale", "B-Leek", "B-Pecan"}));
  EXPECT_EQ(row_of("B-Kale").y - row_of("B-Lone").y, 2 * row_of("B-Lone").height);
  EXPECT_EQ(text_item("Greens").weight, 700);
  EXPECT_EQ(text_item("B-Lone").weight, 400);
  EXPECT_GT(text_item("B-Kale").x, text_item("Greens").x);
  EXPECT_EQ(text_item("Greens").x, text_item("B-Lone").x);
  auto [sx, sy] = view.Centre("pick");
  view.Click(sx, sy);
  EXPECT_EQ(rows(true), (Labels{"Lone", "Apple", "Pear", "Beet", "Last"}));
  EXPECT_EQ(text_item("Fruit").weight, 700);
  EXPECT_TRUE(row_of("Beet").disabled);
  // A press on a label keeps the list open and chooses nothing.
  const LaidOutOption lone = row_of("Lone");
  const float label_y = lone.y + lone.height * 1.5f - frame->scroll_y();
  view.Click(lone.x + lone.width / 2 - frame->scroll_x(), label_y);
  EXPECT_EQ(rows(true).size(), 5u);
  EXPECT_EQ(view.Run("pick.selectedIndex"), "0");
  // The arrows go from Lone to Apple and Pear, then past the disabled group's Beet to Last.
  view.Key(kVkeyDown);
  EXPECT_EQ(frame->popup().highlighted->TextContent(), "Apple");
  view.Key(kVkeyDown);
  view.Key(kVkeyDown);
  EXPECT_EQ(frame->popup().highlighted->TextContent(), "Last");
  view.Key(kVkeyReturn);
  EXPECT_EQ(view.Run("[pick.value, pick.selectedIndex, pick.options.length, pick.options[2].text].join()"),
            "Last,4,5,Pear");
  view.Run("pick.selectedIndex = 1");
  EXPECT_EQ(view.Run("pick.value"), "Apple");
}

// A text area's lines scroll under it: its caret's line is kept in view as the caret moves, the
// text grows or the value is set, the wheel and scripts move it as a box's, and a press maps to
// the character drawn there after the scroll.
constexpr char kTextAreaPage[] =
    "<style>body { margin: 0 } #ta { display: block; width: 200px; height: 60px; margin: 0 }"
    " #rest { height: 600px }</style><textarea id=ta></textarea><div id=rest></div>"
    "<script>window.events = []; ta.addEventListener('scroll', () => events.push('ta'));"
    "ta.value = Array.from({ length: 20 }, (_, i) => 'l' + String(i).padStart(2, '0')).join('\\n');"
    "window.most = () => ta.scrollHeight - ta.clientHeight;</script>";

TEST(PageGeometryTest, ATextAreasOwnLinesScroll) {
  ViewPage view(kTextAreaPage);
  ASSERT_TRUE(view.page().loaded());
  // Twenty lines in a box that shows a few: a bar, and the area at its start until it has the focus.
  EXPECT_EQ(view.Run("[ta.scrollTop, ta.scrollHeight > 3 * ta.clientHeight, ta.clientWidth < 200 - 10].join()"),
            "0,true,true");
  EXPECT_TRUE(view.DrawsRect(kScrollThumbColor));
  auto state = [&] { return view.Run("[ta.scrollTop === most() ? 'end' : ta.scrollTop, scrollY].join()"); };
  // The caret put at the end by a script shows the last line; Ctrl+Home and Ctrl+End go to the ends.
  view.Run("ta.focus(); ta.setSelectionRange(ta.value.length, ta.value.length)");
  EXPECT_EQ(state(), "end,0");
  view.Key(kVkeyHome, kControlKey);
  EXPECT_EQ(state(), "0,0");
  view.Key(kVkeyEnd, kControlKey);
  EXPECT_EQ(state(), "end,0");
  // Up from the last line stays in view without moving; up past the top line scrolls by a line.
  view.Run("ta.setSelectionRange(4 * 10, 4 * 10)");  // the start of line 10, below what shows of the end
  const std::string line_ten = view.Run("String(ta.scrollTop)");
  EXPECT_NE(line_ten, view.Run("String(most())"));
  view.Key(kVkeyUp);
  EXPECT_LT(std::stoi(view.Run("String(ta.scrollTop)")), std::stoi(line_ten));
  view.Key(kVkeyNext);
  view.Key(kVkeyNext);
  view.Key(kVkeyNext);
  EXPECT_GT(std::stoi(view.Run("String(ta.scrollTop)")), std::stoi(line_ten));
  // Typing new lines at the end keeps the last one in view.
  view.Key(kVkeyEnd, kControlKey);
  view.Key(kVkeyReturn);
  view.Type(u'x');
  EXPECT_EQ(view.Run("[ta.value.endsWith('l19\\nx'), ta.scrollTop === most()].join()"), "true,true");
  // The wheel scrolls the area, not the page, until the area can go no further; a scroll alone does
  // not bring the caret back.
  view.Run("ta.scrollTop = 0; events = []; ''");
  auto wheel = [&](float dy) {
    WheelInputEvent event;
    event.type = kMouseWheel;
    event.pointer.position_x = 50;
    event.pointer.position_y = 30;
    event.delta_y = dy;
    view.Send(event);
    view.Settle();
    return state();
  };
  EXPECT_EQ(wheel(-30), "30,0");
  EXPECT_EQ(view.Run("events.join()"), "ta");
  EXPECT_EQ(wheel(-10000), "end,0");
  EXPECT_EQ(wheel(-50), "end,50");
  view.Run("scrollTo(0, 0)");
  // Scripts' offsets are held within the lines.
  EXPECT_EQ(view.Run("ta.scrollTop = -5; const a = ta.scrollTop; ta.scrollTop = 1e6; [a, ta.scrollTop === most()].join()"),
            "0,true");
  // A press over the first line shown after a scroll of three lines puts the caret before line 3.
  view.Run("const lh = (ta.scrollHeight - 2) / 21; ta.scrollTop = Math.round(3 * lh); window.press = 1 + lh / 2 + 1");
  view.Click(4, std::stof(view.Run("String(press)")));
  EXPECT_EQ(view.Run("[ta.selectionStart, ta.selectionEnd].join()"), "12,12");
}

// A field whose text is wider than itself keeps its caret in view sideways; a press maps to the
// character drawn under it.
TEST(PageGeometryTest, AFieldsTextFollowsItsCaret) {
  ViewPage view(
      "<style>body { margin: 0 } #f { width: 60px; margin: 0; font: 10px monospace }</style>"
      "<input id=f value='abcdefghijklmnopqrstuvwxyz'>");
  ASSERT_TRUE(view.page().loaded());
  EXPECT_EQ(view.Run("[f.scrollLeft, f.scrollWidth > f.clientWidth].join()"), "0,true");
  view.Run("f.focus(); f.setSelectionRange(26, 26)");
  view.Settle();
  const int end_offset = std::stoi(view.Run("String(f.scrollLeft)"));
  EXPECT_GT(end_offset, 60);
  // The caret drawn stays inside the field.
  const std::optional<CaretPlace> caret = view.page().frame()->CurrentGeometry()->result().caret;
  ASSERT_TRUE(caret.has_value());
  EXPECT_GT(caret->x, 0);
  EXPECT_LT(caret->x, 66);
  // A press at the field's left edge lands on the first character shown, not on "a".
  view.Click(4, 8);
  EXPECT_GT(std::stoi(view.Run("String(f.selectionStart)")), 5);
  view.Key(kVkeyHome);
  EXPECT_EQ(view.Run("[f.selectionStart, f.scrollLeft].join()"), "0,0");
}

// While a modal dialog is shown the wheel over it scrolls what it shows (a dialog taller than the
// view is held below its height and scrolls), never the page behind.
TEST(PageGeometryTest, TheWheelOverAModalDialogScrollsTheDialog) {
  ViewPage view(
      "<style>body { margin: 0 } #tall { height: 2000px } #long { height: 900px }</style>"
      "<div id=tall></div><dialog id=dlg><div id=long>long</div></dialog>");
  ASSERT_TRUE(view.page().loaded());
  view.Run("dlg.showModal()");
  EXPECT_EQ(view.Run("const r = dlg.getBoundingClientRect(); "
                     "[r.top >= 0, r.bottom <= innerHeight, dlg.scrollHeight > dlg.clientHeight].join()"),
            "true,true,true");
  auto [cx, cy] = view.Centre("dlg");
  auto wheel = [&](float x, float y, float dy) {
    WheelInputEvent event;
    event.type = kMouseWheel;
    event.pointer.position_x = x;
    event.pointer.position_y = y;
    event.delta_y = dy;
    view.Send(event);
    view.Settle();
    return view.Run("[dlg.scrollTop === dlg.scrollHeight - dlg.clientHeight ? 'end' : dlg.scrollTop, scrollY].join()");
  };
  struct Case {
    const char* name;
    float x, y, dy;
    const char* expected;  // the dialog's offset, the viewport's
  };
  const Case cases[] = {
      {"over the dialog: the dialog", cx, cy, -60, "60,0"},
      {"to its end", cx, cy, -5000, "end,0"},
      {"at its end: nothing (the page behind stays)", cx, cy, -60, "end,0"},
      {"over the backdrop: nothing", 2, 2, 60, "end,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(wheel(c.x, c.y, c.dy), c.expected) << c.name;
  view.Run("dlg.close()");
  wheel(cx, cy, -60);
  EXPECT_EQ(view.Run("String(scrollY)"), "60");
}

}  // namespace
}  // namespace engine::layout
