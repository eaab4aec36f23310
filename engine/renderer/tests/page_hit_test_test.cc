// What lies under the pointer of a laid-out page, and what scripts read of its geometry: points of
// small documents and the elements they hit (stacking by paint order, pointer-events, visibility,
// text hitting its element), where a point puts a field's caret; then pages of the harness over a
// view: boxes and offsets after a change, clicks that hit the element under them (buttons among
// others, a field's character, a label, a link to a fragment), focus and blur, the wheel, the keys
// and scripts scrolling the viewport with its scroll events, and the cursor the browser hears of.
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
    // The input the page hears, counted on the window as it goes down to its target.
    page_.Run(
        "window.inputHeard = 0; for (const type of ['mousedown', 'mouseup', 'mousemove', 'keydown', 'wheel'])"
        " addEventListener(type, () => ++inputHeard, true); ''");
  }
  ::engine::testing::ScriptPage& page() { return page_; }
  std::string Run(const std::string& script) { return page_.Run(script); }
  // Input for the page, not its scroll bar (whose presses and drags the page never hears).
  void Send(const render_common::InputEventBase& event) {
    if (event.type == kMouseDown || event.type == kMouseUp || event.type == kMouseMove || event.type == kRawKeyDown ||
        event.type == kMouseWheel)
      ++sent_;
    if (event.type == kMouseWheel) {
      const auto& wheel = static_cast<const WheelInputEvent&>(event);
      page_.harness().OnBrowser([&] { page_.harness().page()->ForwardWidgetInputEvent(wheel); });
    } else {
      page_.harness().OnBrowser([&] { page_.harness().page()->ForwardWidgetInputEvent(event); });
    }
  }
  // Presses and releases the main button at a point of the view (`clicks` of a series).
  void Click(float x, float y, int32_t clicks = 1, int32_t button = kLeftButton) {
    MouseInputEvent event;
    event.pointer.position_x = x;
    event.pointer.position_y = y;
    event.pointer.button = button;
    event.click_count = clicks;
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
  // The input sent so far has been heard (it crosses from the browser's thread, which may take any
  // time), and the page's tasks it started have run (the scroll events come within a frame).
  void Settle() {
    const std::string sent = std::to_string(sent_);
    EXPECT_TRUE(::engine::testing::RunUntil([&] { return page_.Run("String(inputHeard)") == sent; }))
        << page_.Run("String(inputHeard)") << " of " << sent << " input events heard";
    page_.Await("await new Promise((r) => setTimeout(r, 40))");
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
  int sent_ = 0;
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

}  // namespace
}  // namespace engine::layout
