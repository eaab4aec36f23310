// Frames inside a page: an iframe's box is its frame's viewport (its size from the attributes and
// the style, its border, `frameborder` and `scrolling`), the frame's document laid out over it and
// read by the frame's own scripts in its own coordinates (boxes, innerWidth, elementFromPoint,
// scrolling) while the parent sees the iframe as any element; the frame's drawing inside the
// parent's list at the iframe's place under its clip, nested frames within frames, a frame that
// scrolls; the pointer's records reaching the frame under them, the keys the frame with the focus,
// Tab going into and out of frames (from the place a press left, too), the wheel from a frame out to its parent,
// drags crossing elements into and out of frames and a drop read in a frame, a frame's caret brought
// into view through the frames around it.
#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/browser/page_contents.h"
#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/common/page_display_list.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_hit_test.h"
#include "engine/renderer/page_layout.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/script_page.h"

namespace engine {
namespace {

using ::engine::testing::ScriptCase;
using ::engine::testing::ScriptPage;

// ---- The layout's frames ----

TEST(PageFrameLayoutTest, AnIframesContentBoxIsItsFramesViewport) {
  struct Case {
    const char* name;
    const char* html;
    // The frame's content box (document coordinates), or none for no frame.
    std::optional<std::vector<float>> box;
    bool no_scrolling = false;
  };
  const Case cases[] = {
      {"300 by 150 inside its inset border", "<iframe style='display:block'></iframe>",
       std::vector<float>{2, 2, 300, 150}},
      {"the attributes' size", "<iframe width=120 height=40 style='display:block'></iframe>",
       std::vector<float>{2, 2, 120, 40}},
      {"a percentage of its containing block", "<div style='width:200px'><iframe width='50%' style='display:block'></iframe></div>",
       std::vector<float>{2, 2, 100, 150}},
      {"the style over the attributes", "<iframe width=120 style='display:block;width:80px;height:20px'></iframe>",
       std::vector<float>{2, 2, 80, 20}},
      {"no border with frameborder=0, padding inside", "<iframe frameborder=0 style='display:block;padding:5px'></iframe>",
       std::vector<float>{5, 5, 300, 150}},
      {"frameborder=No keeps none", "<iframe frameborder=No style='display:block'></iframe>",
       std::vector<float>{0, 0, 300, 150}},
      {"a border of the style's", "<iframe style='display:block;border:4px solid'></iframe>",
       std::vector<float>{4, 4, 300, 150}},
      {"scrolling=no", "<iframe scrolling=no style='display:block'></iframe>", std::vector<float>{2, 2, 300, 150}, true},
      {"display: none makes no frame", "<iframe style='display:none'></iframe>", std::nullopt},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DomDocument> document =
        DomDocument::Parse(std::string("<style>body { margin: 0 }</style>") + c.html);
    layout::LayoutInput input;
    input.document = document.get();
    input.width = 400;
    input.height = 300;
    const layout::LayoutResult result = layout::LayOutPage(input);
    if (!c.box) {
      EXPECT_TRUE(result.frames.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(result.frames.size(), 1u) << c.name;
    const layout::LaidOutFrame& frame = result.frames[0];
    EXPECT_EQ((std::vector<float>{frame.x, frame.y, frame.width, frame.height}), *c.box) << c.name;
    EXPECT_EQ(frame.no_scrolling, c.no_scrolling) << c.name;
    EXPECT_TRUE(frame.drawn) << c.name;
  }
}

// A child's drawing goes in at the frame's place: moved by the content box less the parent's
// scroll offset, clipped to the box, its canvas behind it; what lies outside the box is left out,
// and a drawing the parent's list cannot nest is left out whole.
TEST(PageFrameLayoutTest, AFramesDrawingGoesInAtItsPlace) {
  PageDisplayList parent;
  parent.width = 400;
  parent.height = 300;
  DisplayItem before{DisplayItem::Kind::kRect, 0, 0, 400, 300, 0xFFFFFFFFu};
  DisplayItem after{DisplayItem::Kind::kRect, 0, 0, 10, 10, 0xFF000000u};
  parent.items = {before, after};
  layout::LaidOutFrame frame;
  frame.x = 50;
  frame.y = 120;
  frame.width = 100;
  frame.height = 60;
  frame.item_index = 1;
  frame.drawn = true;
  PageDisplayList child;
  child.width = 100;
  child.height = 60;
  child.background = 0xFF00FF00u;
  child.items = {DisplayItem{DisplayItem::Kind::kRect, 10, 5, 200, 20, 0xFFFF0000u},
                 DisplayItem{DisplayItem::Kind::kRect, 150, 5, 20, 20, 0xFF0000FFu}};
  ASSERT_TRUE(layout::InsertFrameDrawing(&parent, frame, 0, 100, child));
  ASSERT_TRUE(ReadDisplayList(WriteDisplayList(parent)));
  std::vector<std::string> items;
  for (const DisplayItem& item : parent.items)
    items.push_back(std::to_string(int(item.kind)) + "@" + std::to_string(int(item.x)) + "," +
                    std::to_string(int(item.y)) + ":" + std::to_string(int(item.width)) + "x" +
                    std::to_string(int(item.height)));
  // The white page, the clip, the canvas, the red box (the blue one lies right of the box), the
  // clip's end, then what the parent paints after.
  EXPECT_EQ(items, (std::vector<std::string>{"1@0,0:400x300", "3@50,20:100x60", "1@50,20:100x60", "1@60,25:200x20",
                                             "4@0,0:0x0", "1@0,0:10x10"}));
  EXPECT_EQ(parent.items[2].color, 0xFF00FF00u);

  // Opacity around the iframe fades what it shows; no room for its clips leaves it out.
  PageDisplayList faded = parent;
  frame.opacity = 0.5f;
  ASSERT_TRUE(layout::InsertFrameDrawing(&faded, frame, 0, 100, child));
  EXPECT_EQ(faded.items[2].color >> 24, 0x80u);
  frame.opacity = 1;
  PageDisplayList deep = parent;
  frame.clip_depth = kMaxDisplayClipDepth;
  EXPECT_FALSE(layout::InsertFrameDrawing(&deep, frame, 0, 100, child));
  EXPECT_EQ(deep, parent);
  // Scrolled out of the parent's view: nothing goes in.
  frame.clip_depth = 0;
  EXPECT_FALSE(layout::InsertFrameDrawing(&deep, frame, 0, 1000, child));
  EXPECT_EQ(deep, parent);
}

// ---- Frames in pages of the harness over a view ----

class FramePage {
 public:
  explicit FramePage(const std::string& html, int32_t width = 400, int32_t height = 300) : page_(html) {
    RenderFrame::ViewGeometry geometry;
    geometry.width = width;
    geometry.height = height;
    geometry.outer_width = width;
    geometry.outer_height = height;
    page_.frame()->SetViewGeometry(geometry);
  }
  ScriptPage& page() { return page_; }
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
  void Mouse(int32_t type, float x, float y) {
    MouseInputEvent event;
    event.type = type;
    event.pointer.position_x = x;
    event.pointer.position_y = y;
    event.pointer.button = type == kMouseMove ? -1 : kLeftButton;
    event.click_count = 1;
    if (type == kMouseMove) event.pointer.button = -1;
    Send(event);
  }
  void Click(float x, float y) {
    Mouse(kMouseDown, x, y);
    Mouse(kMouseUp, x, y);
    Settle();
  }
  void Wheel(float x, float y, float dy) {
    WheelInputEvent event;
    event.type = kMouseWheel;
    event.pointer.position_x = x;
    event.pointer.position_y = y;
    event.delta_y = dy;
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
  // Every record sent has reached the page, and the tasks it started have run.
  void Settle() {
    RenderFrame* frame = page_.frame();
    EXPECT_TRUE(::engine::testing::RunUntil([&] { return frame->page_input_events_received() >= sent_; }))
        << frame->page_input_events_received() << " of " << sent_ << " input events received";
    page_.Await("await new Promise((r) => setTimeout(r, 40))");
  }
  PageDisplayList Drawn() {
    Settle();
    std::optional<PageDisplayList> list = ReadDisplayList(page_.frame()->painted_display_list());
    return list ? *list : PageDisplayList();
  }
  // The rectangles of `color` the page's list draws, "x,y,width,height" each.
  std::vector<std::string> RectsOf(uint32_t color) {
    std::vector<std::string> rects;
    for (const DisplayItem& item : Drawn().items)
      if (item.kind == DisplayItem::Kind::kRect && item.color == color)
        rects.push_back(std::to_string(int(item.x)) + "," + std::to_string(int(item.y)) + "," +
                        std::to_string(int(item.width)) + "," + std::to_string(int(item.height)));
    return rects;
  }

 private:
  ScriptPage page_;
  uint64_t sent_ = 0;
};


// The page: a 304x154 iframe (its default size and border) at 30,20 showing a document of its own
// whose box sits 10px in from its top left, half the frame wide.
constexpr char kFramePage[] = R"HTML(<style>body { margin: 0 }</style><div style="height: 20px"></div>
<iframe id=f style="display: block; margin-left: 30px" srcdoc="<style>body { margin: 0 }</style>
<div id=box style='margin: 10px; width: 50%; height: 30px; background: #00ff00'></div>
<script>window.resizes = 0; addEventListener('resize', () => ++resizes);
addEventListener('load', () => { window.atLoad = innerWidth + ',' + box.getBoundingClientRect().width; });</script>"></iframe>)HTML";

TEST(PageFrameTest, AFramesDocumentHasItsOwnGeometry) {
  FramePage view(kFramePage);
  ASSERT_TRUE(view.page().loaded());
  const ScriptCase cases[] = {
      // The parent sees the iframe as any element.
      {"const r = f.getBoundingClientRect(); [r.x, r.y, r.width, r.height].join()", "30,20,304,154"},
      {"document.elementFromPoint(45, 35).id", "f"},
      // The frame's scripts see its viewport and its boxes in their own coordinates, from its load on.
      {"f.contentWindow.atLoad", "300,150"},
      {"[f.contentWindow.innerWidth, f.contentWindow.innerHeight].join()", "300,150"},
      {"const r = f.contentDocument.getElementById('box').getBoundingClientRect(); [r.x, r.y, r.width, r.height].join()",
       "10,10,150,30"},
      {"f.contentDocument.elementFromPoint(15, 15).id", "box"},
      {"f.contentDocument.elementFromPoint(5, 5).tagName", "HTML"},
      {"f.contentDocument.elementFromPoint(300, 5)", "null"},
      {"[f.contentDocument.documentElement.clientWidth, f.contentDocument.documentElement.clientHeight].join()",
       "300,150"},
      // The parent resizing the iframe lays the frame's document out again at once.
      {"f.style.width = '120px'; f.setAttribute('height', '80');"
       "[f.contentWindow.innerWidth, f.contentWindow.innerHeight,"
       " f.contentDocument.getElementById('box').getBoundingClientRect().width].join()",
       "120,80,60"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(view.Run(c.script), c.expected) << c.script;
  // Its window hears of the resize once, in a task of its own.
  EXPECT_EQ(view.page().Await("await new Promise((r) => setTimeout(r, 30)); return f.contentWindow.resizes"), "1");
  // What it shows reaches the page's list: the green box at the frame's place, under its clip.
  EXPECT_EQ(view.RectsOf(0xFF00FF00u), (std::vector<std::string>{"42,32,60,30"}));
}

// The frames' places in the page for two levels of frames of files: the outer one at 20,30 (no
// border), the inner one 10px into it, its document a 500px wide red bar 50px high.
TEST(PageFrameTest, NestedFramesDrawWithinEachOther) {
  ::engine::testing::TempPageFile inner(
      "inner.html", "<style>body { margin: 0 }</style><div id=bar style='height: 50px; width: 500px; background: #ff0000'>"
                    "</div>");
  ::engine::testing::TempPageFile outer(
      "outer.html", "<style>body { margin: 0 }</style><iframe id=inner frameborder=0 style='display: block; margin: 10px;"
                    " width: 200px; height: 100px' src='" + inner.url() + "'></iframe>");
  FramePage view("<style>body { margin: 0 }</style><iframe id=outer frameborder=0 style='display: block;"
                 " margin: 30px 0 0 20px; width: 300px; height: 200px' src='" + outer.url() + "'></iframe>");
  ASSERT_TRUE(view.page().loaded());
  const ScriptCase cases[] = {
      {"document.elementFromPoint(35, 45).id", "outer"},
      {"outer.contentDocument.elementFromPoint(15, 15).id", "inner"},
      {"const i = outer.contentDocument.getElementById('inner'); [i.contentWindow.innerWidth, "
       "i.contentWindow.innerHeight, i.contentDocument.elementFromPoint(5, 5).id].join()",
       "200,100,bar"},
      {"const r = outer.contentDocument.getElementById('inner').contentDocument.getElementById('bar')"
       ".getBoundingClientRect(); [r.x, r.y, r.width].join()",
       "0,0,500"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(view.Run(c.script), c.expected) << c.script;
  // The bar where both frames put it, inside the clips of both boxes.
  const PageDisplayList list = view.Drawn();
  std::vector<std::string> drawn;
  for (const DisplayItem& item : list.items) {
    if (item.kind == DisplayItem::Kind::kClip)
      drawn.push_back("clip " + std::to_string(int(item.x)) + "," + std::to_string(int(item.y)) + "," +
                      std::to_string(int(item.width)) + "," + std::to_string(int(item.height)));
    if (item.kind == DisplayItem::Kind::kEndClip) drawn.push_back("end");
    if (item.kind == DisplayItem::Kind::kRect && item.color == 0xFFFF0000u)
      drawn.push_back("bar " + std::to_string(int(item.x)) + "," + std::to_string(int(item.y)) + "," +
                      std::to_string(int(item.width)) + "," + std::to_string(int(item.height)));
  }
  EXPECT_EQ(drawn, (std::vector<std::string>{"clip 20,30,300,200", "clip 30,40,200,100", "bar 30,40,500,50", "end",
                                             "end"}));
}

// A frame taller than its box scrolls on its own (its bar inside the box); the wheel over it
// scrolls it, then once it is at its end the page around it; a frame of scrolling=no shows no bar
// and leaves the wheel to the page, though its scripts still scroll it.
TEST(PageFrameTest, AFrameScrollsOnItsOwn) {
  const std::string tall =
      "<style>body { margin: 0 }</style><div style='height: 150px'></div>"
      "<div id=blue style='height: 20px; background: #0000ff'></div><div style='height: 230px'></div>"
      "<script>window.scrolls = 0; addEventListener('scroll', () => ++scrolls);</script>";
  ::engine::testing::TempPageFile child("tall.html", tall);
  FramePage view("<style>body { margin: 0 } iframe { display: block; width: 200px; height: 100px }</style>"
                 "<iframe id=f frameborder=0 src='" + child.url() + "'></iframe>"
                 "<iframe id=still frameborder=0 scrolling=no src='" + child.url() + "'></iframe>"
                 "<div style='height: 1000px'></div>");
  ASSERT_TRUE(view.page().loaded());
  const ScriptCase cases[] = {
      // Its bar takes room at the box's right.
      {"f.contentDocument.documentElement.clientWidth", "185"},
      {"still.contentDocument.documentElement.clientWidth", "200"},
      {"f.contentWindow.scrollTo(0, 100); [f.contentWindow.scrollY, scrollY,"
       " f.contentDocument.getElementById('blue').getBoundingClientRect().top].join()",
       "100,0,50"},
      {"still.contentWindow.scrollTo(0, 100); still.contentWindow.scrollY", "100"},
      {"f.contentDocument.elementFromPoint(10, 55).id", "blue"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(view.Run(c.script), c.expected) << c.script;
  // Drawn moved by its offset, and its bar's track at the box's right edge.
  EXPECT_EQ(view.RectsOf(0xFF0000FFu), (std::vector<std::string>{"0,50,185,20", "0,150,200,20"}));
  EXPECT_EQ(view.RectsOf(layout::kScrollTrackColor), (std::vector<std::string>{"185,0,15,100", "385,0,15,300"}));
  EXPECT_EQ(view.page().Await("await new Promise((r) => setTimeout(r, 30)); return f.contentWindow.scrolls"), "1");
  struct Case {
    const char* name;
    float x, y, dy;
    const char* expected;  // the frame's offset, the still one's, the page's
  };
  const Case cases_wheel[] = {
      {"over the frame: the frame", 50, 50, -60, "160,100,0"},
      {"to its end", 50, 50, -500, "300,100,0"},
      {"at its end: the page", 50, 50, -60, "300,100,60"},
      {"over the frame of scrolling=no: the page", 50, 100, -30, "300,100,90"},
  };
  for (const Case& c : cases_wheel) {
    view.Wheel(c.x, c.y, c.dy);
    EXPECT_EQ(view.Run("[f.contentWindow.scrollY, still.contentWindow.scrollY, scrollY].join()"), c.expected) << c.name;
  }
}

// The pointer's records reach the frame under them, in its coordinates: the click its listener
// hears, the focus a press gives (the parent's active element is then the iframe), typing into its
// field; Tab goes through the frame's fields in their place in the page's order and out again.
TEST(PageFrameTest, InputReachesTheFrameUnderThePointerAndTheFocus) {
  FramePage view(R"HTML(<style>body { margin: 0 } input, iframe { display: block }</style>
<input id=first><iframe id=f frameborder=0 style="margin-left: 40px" srcdoc="<style>body { margin: 0 }</style>
<input id=inner style='display: block; margin: 5px'><button id=b style='display: block; margin: 5px; width: 80px; height: 30px'>go</button>
<script>window.log = []; b.addEventListener('click', (e) => log.push('click ' + e.clientX + ',' + e.clientY));
b.addEventListener('mouseover', () => log.push('over')); b.addEventListener('mouseout', () => log.push('out'));</script>"></iframe>
<input id=last><script>window.log = []; addEventListener('click', (e) => log.push('click ' + e.target.id));</script>)HTML");
  ASSERT_TRUE(view.page().loaded());
  // A point of the button in the view, and where it lies in the frame's viewport.
  const std::string where = view.Run(
      "const r = f.getBoundingClientRect(), b = f.contentDocument.getElementById('b').getBoundingClientRect();"
      "const x = Math.round(r.x + b.x + 10), y = Math.round(r.y + b.y + 10);"
      "[x, y, x - r.x, y - r.y].join()");
  std::vector<std::string> at;
  for (size_t start = 0; start < where.size();) {
    const size_t comma = std::min(where.find(',', start), where.size());
    at.push_back(where.substr(start, comma - start));
    start = comma + 1;
  }
  ASSERT_EQ(at.size(), 4u) << where;
  view.Mouse(kMouseMove, std::stof(at[0]), std::stof(at[1]));
  view.Click(std::stof(at[0]), std::stof(at[1]));
  view.Mouse(kMouseMove, 5, 5);
  view.Settle();
  EXPECT_EQ(view.Run("f.contentWindow.log.join()"), "over,click " + at[2] + "," + at[3] + ",out");
  EXPECT_EQ(view.Run("log.join()"), "");
  // A press in its field focuses it, and typing goes there.
  const std::string field = view.Run(
      "const r = f.getBoundingClientRect(), i = f.contentDocument.getElementById('inner').getBoundingClientRect();"
      "(r.x + i.x + 5) + ',' + (r.y + i.y + 5)");
  view.Click(std::stof(field.substr(0, field.find(','))), std::stof(field.substr(field.find(',') + 1)));
  view.Type(u'x');
  EXPECT_EQ(view.Run("[document.activeElement.id, f.contentDocument.activeElement.id,"
                     " f.contentDocument.getElementById('inner').value].join()"),
            "f,inner,x");
  auto focus = [&] {
    return view.Run("[document.activeElement.id, f.contentDocument.activeElement.id || f.contentDocument.activeElement.tagName].join()");
  };
  view.Key(kVkeyTab);
  EXPECT_EQ(focus(), "f,b");
  view.Key(kVkeyTab);
  EXPECT_EQ(focus(), "last,BODY");
  view.Key(kVkeyTab, kShiftKey);
  EXPECT_EQ(focus(), "f,b");
  view.Key(kVkeyTab, kShiftKey);
  view.Key(kVkeyTab, kShiftKey);
  EXPECT_EQ(focus(), "first,BODY");
  view.Type(u'y');
  EXPECT_EQ(view.Run("[first.value, f.contentDocument.getElementById('inner').value].join()"), "y,x");
}

// Tab from a place that is no stop (a press on text, an element outside the order) goes to the
// stop after it in document order, Shift+Tab to the one before it, into and out of the frame.
TEST(PageFrameTest, TabGoesOnFromWhereThePressWas) {
  FramePage view(R"HTML(<style>body { margin: 0 } div, input, iframe { display: block; height: 20px }
iframe { height: 120px }</style>
<input id=a><div id=d1>text</div><div id=m tabindex=-1>m</div>
<iframe id=f frameborder=0 srcdoc="<style>body { margin: 0 } div, input { display: block; height: 20px }</style>
<div id=c1>one</div><input id=i1><div id=c2>two</div><input id=i2><div id=c3>three</div>"></iframe>
<div id=d2>text</div><input id=z>)HTML");
  ASSERT_TRUE(view.page().loaded());
  struct Case {
    const char* start;  // "top:<id>" or "frame:<id>" pressed, or "focus:<id>" focused by script
    bool back;
    const char* focus;  // the top's active element, then the frame's
  };
  const Case cases[] = {
      {"top:d1", false, "f,i1"},   {"top:d1", true, "a,BODY"},   {"top:d2", true, "f,i2"},
      {"top:d2", false, "z,BODY"}, {"frame:c2", false, "f,i2"}, {"frame:c2", true, "f,i1"},
      {"frame:c1", true, "a,BODY"}, {"frame:c3", false, "z,BODY"}, {"focus:m", false, "f,i1"},
      {"focus:m", true, "a,BODY"},
  };
  for (const Case& c : cases) {
    const std::string start = c.start;
    const std::string where = start.substr(0, start.find(':')), id = start.substr(start.find(':') + 1);
    SCOPED_TRACE(start + (c.back ? " shift" : ""));
    view.Run("document.activeElement.blur(); f.contentDocument.activeElement.blur(); 0");
    if (where == "focus") {
      view.Run(id + ".focus(); 0");
    } else {
      const std::string point = view.Run(
          where == "top" ? "const r = document.getElementById('" + id + "').getBoundingClientRect();"
                           "(r.x + 5) + ',' + (r.y + 5)"
                         : "const r = f.getBoundingClientRect(), e = f.contentDocument.getElementById('" + id +
                               "').getBoundingClientRect(); (r.x + e.x + 5) + ',' + (r.y + e.y + 5)");
      view.Click(std::stof(point.substr(0, point.find(','))), std::stof(point.substr(point.find(',') + 1)));
    }
    view.Key(kVkeyTab, c.back ? kShiftKey : 0);
    EXPECT_EQ(view.Run("[document.activeElement.id, f.contentDocument.activeElement.id ||"
                       " f.contentDocument.activeElement.tagName].join()"),
              c.focus);
  }
}

// A drag over the page goes to the frame under the pointer; each element it comes to hears
// dragenter and then the one it left dragleave, naming each other; the frame it leaves hears its
// dragleave, and a drop in the frame reads its file there.
TEST(PageFrameTest, DragsCrossElementsIntoAndOutOfFrames) {
  FramePage view(R"HTML(<style>body { margin: 0 } div, iframe { display: block; height: 40px; width: 200px }
iframe { height: 100px }</style><div id=t1></div>
<iframe id=f frameborder=0 srcdoc="<style>body { margin: 0 } div { height: 40px; width: 200px }</style>
<div id=c1></div><div id=c2></div><script>window.log = [];
for (const type of ['dragenter', 'dragover', 'dragleave', 'drop'])
  addEventListener(type, (e) => { log.push(type + ':' + e.target.id + ':' + (e.relatedTarget ? e.relatedTarget.id : ''));
    if (type === 'drop') { e.preventDefault(); e.dataTransfer.files[0].text().then((t) => log.push('read ' + t)); } });</script>"></iframe>
<script>window.log = [];
for (const type of ['dragenter', 'dragover', 'dragleave', 'drop'])
  addEventListener(type, (e) => log.push(type + ':' + e.target.id + ':' + (e.relatedTarget ? e.relatedTarget.id : '')));</script>)HTML");
  ASSERT_TRUE(view.page().loaded());
  // t1 spans 0-40 of the top, the frame 40-140 (c1 its 0-40, c2 its 40-80).
  const std::string path = ::testing::TempDir() + "/frame_drop.txt";
  std::ofstream(path) << "dropped";
  DropData data;
  data.file_paths = {path};
  struct Step {
    DragEventKind kind;
    int32_t y;
    const char* top;    // what the top's log gained
    const char* frame;  // and the frame's
  };
  const Step steps[] = {
      {DragEventKind::kEnter, 10, "dragenter:t1:", ""},
      {DragEventKind::kOver, 12, "dragover:t1:", ""},
      {DragEventKind::kOver, 50, "dragenter:f:t1,dragleave:t1:f", "dragenter:c1:,dragover:c1:"},
      {DragEventKind::kOver, 90, "", "dragenter:c2:c1,dragleave:c1:c2,dragover:c2:"},
      {DragEventKind::kOver, 20, "dragenter:t1:f,dragleave:f:t1,dragover:t1:", "dragleave:c2:"},
      {DragEventKind::kOver, 60, "dragenter:f:t1,dragleave:t1:f", "dragenter:c1:,dragover:c1:"},
      {DragEventKind::kLeave, 0, "dragleave:f:", "dragleave:c1:"},
      {DragEventKind::kEnter, 100, "dragenter:f:", "dragenter:c2:"},
      {DragEventKind::kDrop, 100, "", "drop:c2:,read dropped"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(int(step.kind)) + " at " + std::to_string(step.y));
    view.Run("log.length = 0; f.contentWindow.log.length = 0; 0");
    std::atomic<int> prevented{-1};
    view.page().harness().OnBrowser([&] {
      view.page().harness().page()->DispatchDragEvent(step.kind, 20, step.y, DragOperation::kCopy, data,
                                                      [&](bool was, DragOperation) { prevented = was ? 1 : 0; });
    });
    ASSERT_TRUE(::engine::testing::RunUntil([&] { return prevented >= 0; }));
    view.Settle();
    EXPECT_EQ(view.Run("log.join()"), step.top);
    EXPECT_EQ(view.Run("f.contentWindow.log.join()"), step.frame);
    if (step.kind == DragEventKind::kDrop) {
      EXPECT_EQ(prevented, 1);
    }
  }
}

// Typing at the end of a long text area in a frame below the fold brings the caret round: the
// text area's own scroll, the frame's viewport and the page's, each with its scroll event.
TEST(PageFrameTest, ACaretInAFrameComesIntoViewThroughTheFramesAroundIt) {
  FramePage view(R"HTML(<style>body { margin: 0 }</style><div style="height: 500px"></div>
<iframe id=f frameborder=0 style="display: block; width: 300px; height: 100px" srcdoc="<style>body { margin: 0 }</style>
<div style='height: 300px'></div><textarea id=t rows=3 style='display: block'></textarea>
<script>window.scrolls = []; addEventListener('scroll', () => scrolls.push('view'));
t.addEventListener('scroll', () => scrolls.push('area'));</script>"></iframe>
<div style="height: 500px"></div><script>window.scrolls = []; addEventListener('scroll', () => scrolls.push('view'));</script>)HTML");
  ASSERT_TRUE(view.page().loaded());
  view.Run("const t = f.contentDocument.getElementById('t'); t.value = Array(30).fill('line').join('\\n');"
           "t.focus(); t.setSelectionRange(t.value.length, t.value.length); 0");
  view.Drawn();
  // Everything back at the top: a scroll alone brings no caret back.
  view.Run("const t = f.contentDocument.getElementById('t'); t.scrollTop = 0; f.contentWindow.scrollTo(0, 0);"
           "scrollTo(0, 0); 0");
  view.Drawn();
  view.Run("scrolls.length = 0; f.contentWindow.scrolls.length = 0; 0");
  ASSERT_EQ(view.Run("[scrollY, f.contentWindow.scrollY, f.contentDocument.getElementById('t').scrollTop].join()"),
            "0,0,0");
  view.Type(u'x');
  view.Drawn();
  EXPECT_EQ(view.Run("f.contentDocument.getElementById('t').value.slice(-5)"), "linex");
  EXPECT_EQ(view.Run("const t = f.contentDocument.getElementById('t'), r = t.getBoundingClientRect(),"
                     " fr = f.getBoundingClientRect();"
                     "[scrollY > 0, f.contentWindow.scrollY > 0, t.scrollTop > 0,"
                     " fr.top >= 0 && fr.bottom <= innerHeight, r.top >= 0 && r.top < 100].join()"),
            "true,true,true,true,true");
  view.Settle();
  EXPECT_EQ(view.Run("scrolls.join()"), "view");
  EXPECT_EQ(view.Run("[...new Set(f.contentWindow.scrolls)].sort().join()"), "area,view");
}

}  // namespace
}  // namespace engine
