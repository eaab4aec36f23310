// Text areas whose lines wrap: where a text breaks into lines, which line a caret stands on, the
// value a hard-wrapping area sends; then pages of the harness: the caret, presses, Up, Down, Home
// and End over the wrapped lines, a resize wrapping them again, lines kept whole scrolling
// sideways, the scroll events a caret's move makes, the selection lit in text controls and in the
// page's text, and double and triple presses in the page's text.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings/utf.h"
#include "engine/browser/page_contents.h"
#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/common/page_display_list.h"
#include "engine/renderer/page_hit_test.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/script_page.h"

namespace engine::layout {
namespace {

// Every UTF-16 unit but a surrogate pair's second is ten pixels wide.
float TenEach(std::u16string_view piece) {
  float width = 0;
  for (const char16_t c : piece)
    if (c < 0xDC00 || c > 0xDFFF) width += 10;
  return width;
}

struct Wrapped {
  int32_t start, end, next;
  bool soft;
};

std::vector<Wrapped> Shape(const std::vector<ControlLine>& lines) {
  std::vector<Wrapped> out;
  for (const ControlLine& line : lines) out.push_back({line.start, line.end, line.next, line.soft});
  return out;
}

bool operator==(const Wrapped& a, const Wrapped& b) {
  return a.start == b.start && a.end == b.end && a.next == b.next && a.soft == b.soft;
}

std::ostream& operator<<(std::ostream& out, const Wrapped& line) {
  return out << "[" << line.start << "," << line.end << ")->" << line.next << (line.soft ? " soft" : "");
}

TEST(TextAreaLinesTest, LinesBreakWhereALineMayBreak) {
  struct Case {
    const char* name;
    std::u16string text;
    float width;
    std::vector<Wrapped> lines;
  };
  const Case cases[] = {
      {"an empty text is one empty line", u"", 50, {{0, 0, 0, false}}},
      {"a line that fits stays whole", u"ab cd", 50, {{0, 5, 5, false}}},
      {"a line wraps after the space before the word that does not fit",
       u"hello world",
       60,
       {{0, 6, 6, true}, {6, 11, 11, false}}},
      {"each line takes as many words as fit", u"a b c d e f", 30,
       {{0, 4, 4, true}, {4, 8, 8, true}, {8, 11, 11, false}}},
      {"spaces at a line's end hang past it", u"hello   ", 50, {{0, 8, 8, false}}},
      {"a word wider than a line breaks between its characters", u"abcdefghij", 40,
       {{0, 4, 4, true}, {4, 8, 8, true}, {8, 10, 10, false}}},
      {"a long word after a short one starts a line of its own", u"hi verylongword", 50,
       {{0, 3, 3, true}, {3, 8, 8, true}, {8, 13, 13, true}, {13, 15, 15, false}}},
      {"a line may break after a hyphen", u"well-known", 60, {{0, 5, 5, true}, {5, 10, 10, false}}},
      {"line breaks end lines, empty ones too", u"ab\n\ncd", 50,
       {{0, 2, 3, false}, {3, 3, 4, false}, {4, 6, 6, false}}},
      {"a wrapped line and a line break", u"aaa bbb\ncc", 40,
       {{0, 4, 4, true}, {4, 7, 8, false}, {8, 10, 10, false}}},
      {"a line narrower than a character holds one", u"abc", 5, {{0, 1, 1, true}, {1, 2, 2, true}, {2, 3, 3, false}}},
      {"a surrogate pair is never split", u"\U0001F600\U0001F600\U0001F600", 20, {{0, 4, 4, true}, {4, 6, 6, false}}},
      {"with no width nothing wraps", u"aaa bbb ccc", INFINITY, {{0, 11, 11, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Shape(BreakControlLines(c.text, c.width, TenEach)), c.lines) << c.name;
  // A line's width is what it shows, its hanging spaces aside.
  const std::vector<ControlLine> lines = BreakControlLines(u"hello world", 60, TenEach);
  EXPECT_EQ(lines[0].width, 50);
}

TEST(TextAreaLinesTest, ACaretAtAWrapStandsOnTheLineItWasPutOn) {
  // "hello " | "world\n" | "x"
  const std::vector<ControlLine> lines = BreakControlLines(u"hello world\nx", 60, TenEach);
  ASSERT_EQ(lines.size(), 3u);
  struct Case {
    int32_t index;
    bool upstream;
    size_t line;
  };
  const Case cases[] = {
      {0, false, 0}, {3, false, 0},  {6, false, 1},  // the wrap: the next line's start
      {6, true, 0},                                  // ... or the end of the line before
      {11, false, 1}, {11, true, 1},                 // a line break's place is its own line's
      {12, false, 2}, {13, false, 2}, {40, false, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ControlLineOf(lines, c.index, c.upstream), c.line) << c.index;
  // The value a hard-wrapping area sends has a line break at each wrap, its own ones kept.
  EXPECT_EQ(HardWrappedValue(u"hello world\nx", lines), u"hello \nworld\nx");
  // Lines of another text leave it as it is.
  EXPECT_EQ(HardWrappedValue(u"ab", lines), u"ab");
}

// ---- Pages of the harness over a view ----

class AreaPage {
 public:
  explicit AreaPage(const std::string& html, int32_t width = 400, int32_t height = 300) : page_(html) {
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
    page_.harness().OnBrowser([&] { page_.harness().page()->ForwardWidgetInputEvent(event); });
  }
  void Click(float x, float y, int32_t modifiers = 0, int32_t clicks = 1) {
    MouseInputEvent event;
    event.pointer.position_x = x;
    event.pointer.position_y = y;
    event.pointer.button = kLeftButton;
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
  // The page's window is activated or deactivated.
  void FocusPage(bool focused) {
    page_.harness().OnBrowser([&] { page_.harness().page()->SetFocused(focused); });
    EXPECT_TRUE(::engine::testing::RunUntil([&] { return Run("document.hasFocus()") == (focused ? "true" : "false"); }));
  }
  void Settle() {
    RenderFrame* frame = page_.frame();
    EXPECT_TRUE(::engine::testing::RunUntil([&] { return frame->input_events_received() - received_before_ >= sent_; }));
    page_.Await("await new Promise((r) => setTimeout(r, 40))");
  }
  PageDisplayList Drawn() {
    Settle();
    std::optional<PageDisplayList> list = ReadDisplayList(page_.frame()->painted_display_list());
    return list ? *list : PageDisplayList();
  }
  const LaidOutControlText& Laid(const std::string& id) {
    const LaidOutControlText* found =
        page_.frame()->CurrentGeometry()->ControlTextOf(page_.frame()->document()->GetElementById(id));
    EXPECT_TRUE(found) << id;
    static const LaidOutControlText kNone;
    return found ? *found : kNone;
  }
  // What each of a text area's lines shows.
  std::vector<std::string> Lines(const std::string& id) {
    const LaidOutControlText& laid = Laid(id);
    const std::u16string text = base::Utf8ToUtf16(laid.text);
    std::vector<std::string> out;
    for (const ControlLine& line : laid.lines)
      out.push_back(base::Utf16ToUtf8(text.substr(size_t(line.start), size_t(line.end - line.start))));
    return out;
  }
  std::string Selection(const std::string& id) {
    return Run("[" + id + ".selectionStart, " + id + ".selectionEnd].join()");
  }

 private:
  ::engine::testing::ScriptPage page_;
  uint64_t received_before_ = 0;
  uint64_t sent_ = 0;
};

// A monospace area whose content box is twelve characters wide (its text: three lines of it).
constexpr char kWrapPage[] =
    "<style>body { margin: 0 } textarea { display: block; margin: 0; font: 10px monospace; overflow: hidden }</style>"
    "<form id=form><textarea id=ta name=t rows=2></textarea><textarea id=hard name=h wrap=hard></textarea>"
    "<textarea id=hidden name=n wrap=hard cols=5 style='display:none'></textarea></form>"
    "<script>window.events = []; ta.addEventListener('scroll', () => events.push('ta'));"
    "for (const area of document.querySelectorAll('textarea')) area.value = 'aaaa bbbb cccc dddd eeee';</script>";

void MakeTwelveWide(AreaPage& view, const std::vector<std::string>& ids) {
  const float cw = MeasureControlText(view.Laid(ids[0]), "0");
  for (const std::string& id : ids) view.Run(id + ".style.width = '" + std::to_string(cw * 12 + 0.5f) + "px'");
}

TEST(TextAreaPageTest, TheCaretAndTheKeysFollowTheWrappedLines) {
  AreaPage view(kWrapPage);
  ASSERT_TRUE(view.page().loaded());
  MakeTwelveWide(view, {"ta"});
  EXPECT_EQ(view.Lines("ta"), (std::vector<std::string>{"aaaa bbbb ", "cccc dddd ", "eeee"}));
  // The three lines reach below the two rows it shows (each within a pixel of padding).
  EXPECT_EQ(view.Run("Math.abs((ta.scrollHeight - 2) - 1.5 * (ta.clientHeight - 2)) < 1"), "true");
  view.Run("ta.focus(); ta.setSelectionRange(2, 2)");
  view.Settle();
  // Down and Up keep the caret's place along the lines; a shorter line takes it at its end.
  struct Step {
    int32_t key, modifiers;
    const char* selection;
  };
  const Step steps[] = {
      {kVkeyDown, 0, "12,12"},  {kVkeyDown, 0, "22,22"}, {kVkeyUp, 0, "12,12"},
      {kVkeyEnd, 0, "20,20"},   // the end of its own line, not the next one's start
      {kVkeyHome, 0, "10,10"},  // from there, the start of that line
      {kVkeyRight, 0, "11,11"}, {kVkeyRight, kShiftKey, "11,12"},
      {kVkeyDown, kShiftKey, "11,22"},  // Shift+Down keeps the anchor
      {kVkeyUp, 0, "12,12"},
  };
  for (const Step& step : steps) {
    view.Key(step.key, step.modifiers);
    EXPECT_EQ(view.Selection("ta"), step.selection) << step.key;
  }
  // A caret moved past a shorter line comes back to its place.
  view.Run("ta.setSelectionRange(18, 18)");
  view.Key(kVkeyDown);
  EXPECT_EQ(view.Selection("ta"), "24,24");
  view.Key(kVkeyUp);
  EXPECT_EQ(view.Selection("ta"), "18,18");
  // End on the first line draws the caret at that line's end, on its row.
  view.Run("ta.setSelectionRange(0, 0)");
  view.Key(kVkeyEnd);
  const LaidOutControlText laid = view.Laid("ta");
  std::optional<CaretPlace> caret = view.page().frame()->CurrentGeometry()->result().caret;
  ASSERT_TRUE(caret.has_value());
  EXPECT_EQ(view.Selection("ta"), "10,10");
  EXPECT_LT(caret->y, laid.top + laid.line_height);
  EXPECT_NEAR(caret->x, laid.left + MeasureControlText(laid, "aaaa bbbb "), 1.5f);
}

TEST(TextAreaPageTest, PressesAndAResizeFollowTheWrappedLines) {
  AreaPage view(kWrapPage);
  ASSERT_TRUE(view.page().loaded());
  MakeTwelveWide(view, {"ta"});
  view.Run("ta.setAttribute('rows', '5')");
  const LaidOutControlText laid = view.Laid("ta");
  const float cw = MeasureControlText(laid, "0");
  // A press on the second row, two characters in; one past the first row's end stays on that row.
  view.Click(laid.left + 2.4f * cw, laid.top + 1.5f * laid.line_height);
  EXPECT_EQ(view.Selection("ta"), "12,12");
  view.Click(laid.left + 11.6f * cw, laid.top + 0.5f * laid.line_height);
  EXPECT_EQ(view.Selection("ta"), "10,10");
  std::optional<CaretPlace> caret = view.page().frame()->CurrentGeometry()->result().caret;
  ASSERT_TRUE(caret.has_value());
  EXPECT_LT(caret->y, laid.top + laid.line_height);
  // Shift+press on the third row selects across the wrap.
  view.Click(laid.left + 1.4f * cw, laid.top + 2.5f * laid.line_height, kShiftKey);
  EXPECT_EQ(view.Selection("ta"), "10,21");
  // A wider area wraps its text again, and Down goes by its new lines.
  view.Run("ta.style.width = '" + std::to_string(cw * 30) + "px'");
  EXPECT_EQ(view.Lines("ta"), (std::vector<std::string>{"aaaa bbbb cccc dddd eeee"}));
  view.Run("ta.setSelectionRange(2, 2)");
  view.Key(kVkeyDown);
  EXPECT_EQ(view.Selection("ta"), "24,24");
  // Ten characters wide, the text takes three lines; once they need a bar, its width comes off the
  // lines, and they wrap narrower.
  view.Run("ta.style.width = '" + std::to_string(cw * 10 + 0.5f) + "px'");
  EXPECT_EQ(view.Lines("ta").size(), 3u);
  view.Run("ta.style.overflow = 'auto'; ta.setAttribute('rows', '1')");
  EXPECT_EQ(view.Lines("ta"), (std::vector<std::string>{"aaaa ", "bbbb ", "cccc ", "dddd ", "eeee"}));
}

TEST(TextAreaPageTest, ACaretThatScrollsTheAreaFiresOneScrollEvent) {
  AreaPage view(kWrapPage);
  ASSERT_TRUE(view.page().loaded());
  MakeTwelveWide(view, {"ta"});
  view.Run("ta.focus(); ta.setSelectionRange(0, 0)");
  view.Settle();
  view.Run("events = []");
  // Two rows show; the caret's move to the third line scrolls the area by one.
  view.Key(kVkeyDown);
  view.Key(kVkeyDown);
  EXPECT_EQ(view.Run("[ta.scrollTop > 0, ta.scrollTop === ta.scrollHeight - ta.clientHeight, events.join()].join()"),
            "true,true,ta");
  // A move that needs no scroll fires none.
  view.Key(kVkeyRight);
  EXPECT_EQ(view.Run("events.join()"), "ta");
  view.Run("ta.setSelectionRange(0, 0)");
  view.Settle();
  EXPECT_EQ(view.Run("[ta.scrollTop, events.join()].join()"), "0,ta,ta");
}

// A caret that moves below what the box around its area shows brings the box round to it too.
TEST(TextAreaPageTest, ACaretBringsTheBoxAroundItsAreaRoundToIt) {
  AreaPage view(
      "<style>body { margin: 0 } #box { height: 60px; overflow: auto } #above { height: 40px }"
      " #inner { display: block; margin: 0; font: 10px monospace; overflow: hidden }</style>"
      "<div id=box><div id=above></div><textarea id=inner rows=6></textarea><div style='height:200px'></div></div>");
  ASSERT_TRUE(view.page().loaded());
  view.Run("window.events = []; for (const at of [box, inner]) at.addEventListener('scroll', () => events.push(at.id));"
           "inner.value = Array.from({ length: 10 }, (_, i) => 'line' + i).join('\\n')");
  view.Run("inner.focus(); inner.setSelectionRange(0, 0)");
  view.Settle();
  const std::string top = view.Run("String(box.scrollTop)");
  view.Run("events = []");
  view.Key(kVkeyEnd, kControlKey);
  EXPECT_EQ(view.Run("[inner.scrollTop > 0, box.scrollTop > " + top + ", events.sort().join()].join()"),
            "true,true,box,inner");
  // The caret drawn lies inside the box's part of the view.
  const std::optional<CaretPlace> caret = view.page().frame()->CurrentGeometry()->result().caret;
  ASSERT_TRUE(caret.has_value());
  EXPECT_LE(caret->y + caret->height, 60.5f);
}

TEST(TextAreaPageTest, LinesKeptWholeScrollSideways) {
  for (const char* how : {"wrap=off", "style='white-space: pre'", "style='white-space: nowrap'"}) {
    SCOPED_TRACE(how);
    AreaPage view(std::string("<style>body { margin: 0 } textarea { font: 10px monospace; width: 60px }</style>"
                              "<textarea id=off rows=3 ") +
                  how +
                  "></textarea><script>window.events = [];"
                  "off.addEventListener('scroll', () => events.push('off'));"
                  "off.value = 'word '.repeat(20) + '\\nshort';</script>");
    ASSERT_TRUE(view.page().loaded());
    EXPECT_EQ(view.Lines("off").size(), 2u);
    EXPECT_EQ(view.Run("[off.scrollWidth > 5 * off.clientWidth, off.scrollLeft].join()"), "true,0");
    // The caret at the long line's end brings it into view sideways, with its scroll event; Home
    // brings the start back.
    view.Run("off.focus(); off.setSelectionRange(100, 100)");
    view.Settle();
    EXPECT_EQ(view.Run("[off.scrollLeft > 200, events.join()].join()"), "true,off");
    view.Key(kVkeyHome);
    EXPECT_EQ(view.Run("[off.scrollLeft, events.length].join()"), "0,2");
    // Scripts scroll it sideways within its lines.
    EXPECT_EQ(view.Run("off.scrollLeft = 1e6; off.scrollLeft === off.scrollWidth - off.clientWidth"), "true");
  }
}

TEST(TextAreaPageTest, AHardWrappedAreaSendsItsWrapsInItsFormsData) {
  AreaPage view(kWrapPage);
  ASSERT_TRUE(view.page().loaded());
  MakeTwelveWide(view, {"ta", "hard"});
  const ::engine::testing::ScriptCase cases[] = {
      // A soft-wrapping area sends its value as it is; a hard one with its wraps as line breaks.
      {"JSON.stringify(new FormData(form).get('t'))", "\"aaaa bbbb cccc dddd eeee\""},
      {"JSON.stringify(new FormData(form).get('h'))", "\"aaaa bbbb \\ncccc dddd \\neeee\""},
      // One not laid out wraps at its columns.
      {"JSON.stringify(new FormData(form).get('n'))", "\"aaaa \\nbbbb \\ncccc \\ndddd \\neeee\""},
      // Its value stays as typed.
      {"JSON.stringify(hard.value)", "\"aaaa bbbb cccc dddd eeee\""},
      {"hard.setAttribute('wrap', 'soft'); JSON.stringify(new FormData(form).get('h'))", "\"aaaa bbbb cccc dddd eeee\""},
  };
  for (const auto& c : cases) EXPECT_EQ(view.Run(c.script), c.expected) << c.script;
}

// The rectangles of a colour the page drew, and the texts drawn in one.
std::vector<DisplayItem> RectsOf(const PageDisplayList& list, uint32_t color) {
  std::vector<DisplayItem> out;
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kRect && item.color == color) out.push_back(item);
  return out;
}
std::string TextIn(const PageDisplayList& list, uint32_t color) {
  std::string out;
  for (const DisplayItem& item : list.items)
    if (item.kind == DisplayItem::Kind::kText && item.color == color) out += "[" + item.text + "]";
  return out;
}

TEST(TextAreaPageTest, TheSelectionIsLitInTextControls) {
  AreaPage view(
      "<style>body { margin: 0 } textarea, input { display: block; font: 10px monospace; color: #000000 }"
      " .marked::selection { background-color: #00ff00; color: #ff0000 }</style>"
      "<textarea id=ta rows=4 cols=40>one two three\nfour five</textarea><input id=f value='hello world'>");
  ASSERT_TRUE(view.page().loaded());
  view.FocusPage(true);
  // A selected word in the focused area: the selection's background behind it, its text white.
  view.Run("ta.focus(); ta.setSelectionRange(4, 7)");
  PageDisplayList drawn = view.Drawn();
  std::vector<DisplayItem> lit = RectsOf(drawn, kSelectionBackground);
  ASSERT_EQ(lit.size(), 1u);
  const LaidOutControlText laid = view.Laid("ta");
  EXPECT_NEAR(lit[0].x, laid.left + MeasureControlText(laid, "one "), 0.5f);
  EXPECT_NEAR(lit[0].width, MeasureControlText(laid, "two"), 0.5f);
  EXPECT_EQ(TextIn(drawn, kSelectionText), "[two]");
  // Across a line break: both lines lit, the break as a space's width past the first.
  view.Run("ta.setSelectionRange(8, 18)");
  drawn = view.Drawn();
  lit = RectsOf(drawn, kSelectionBackground);
  ASSERT_EQ(lit.size(), 2u);
  EXPECT_NEAR(lit[0].width, MeasureControlText(laid, "three "), 0.5f);
  EXPECT_EQ(TextIn(drawn, kSelectionText), "[three][four]");
  // The page without the focus: the inactive background, the text its own colour.
  view.FocusPage(false);
  drawn = view.Drawn();
  EXPECT_TRUE(RectsOf(drawn, kSelectionBackground).empty());
  EXPECT_EQ(RectsOf(drawn, kInactiveSelectionBackground).size(), 2u);
  EXPECT_EQ(TextIn(drawn, kSelectionText), "");
  view.FocusPage(true);
  // A field's selection; the area it left keeps its own in the inactive colours.
  view.Run("f.focus(); f.setSelectionRange(6, 11)");
  drawn = view.Drawn();
  EXPECT_EQ(RectsOf(drawn, kSelectionBackground).size(), 1u);
  EXPECT_EQ(TextIn(drawn, kSelectionText), "[world]");
  EXPECT_EQ(RectsOf(drawn, kInactiveSelectionBackground).size(), 2u);
  // A ::selection rule's colours stand in for the desktop's.
  view.Run("f.className = 'marked'");
  drawn = view.Drawn();
  EXPECT_EQ(RectsOf(drawn, 0xFF00FF00u).size(), 1u);
  EXPECT_EQ(TextIn(drawn, 0xFFFF0000u), "[world]");
  // Nothing selected, nothing lit.
  view.Run("f.setSelectionRange(3, 3); ta.setSelectionRange(0, 0)");
  drawn = view.Drawn();
  EXPECT_TRUE(RectsOf(drawn, kSelectionBackground).empty());
  EXPECT_TRUE(RectsOf(drawn, kInactiveSelectionBackground).empty());
  EXPECT_TRUE(RectsOf(drawn, 0xFF00FF00u).empty());
}

TEST(TextAreaPageTest, ThePagesSelectionIsLitAndPressesSelectWordsAndParagraphs) {
  AreaPage view(
      "<style>body { margin: 0 } p { font: 10px monospace; margin: 0 0 10px; color: #000000 }</style>"
      "<p id=p>one two three</p><p id=q>four <b>five</b> six</p>");
  ASSERT_TRUE(view.page().loaded());
  view.FocusPage(true);
  const ::engine::testing::ScriptCase selections[] = {
      {"getSelection().setBaseAndExtent(p.firstChild, 4, p.firstChild, 7)", "[two]"},
      // Across elements: part of a word, a whole one, part of the next.
      {"getSelection().setBaseAndExtent(q.firstChild, 2, q.lastChild, 2)", "[ur][five][s]"},
      // From between an element's children to the end of its text.
      {"getSelection().setBaseAndExtent(document.body, 0, p.firstChild, 3)", "[one]"},
      {"getSelection().collapse(p.firstChild, 2)", ""},
  };
  for (const auto& c : selections) {
    view.Run(c.script);
    const PageDisplayList drawn = view.Drawn();
    EXPECT_EQ(TextIn(drawn, kSelectionText), c.expected) << c.script;
    EXPECT_EQ(RectsOf(drawn, kSelectionBackground).empty(), std::string(c.expected).empty()) << c.script;
  }
  // A double press on a word selects it; a triple one its paragraph.
  const DomNode* text = view.page().frame()->document()->GetElementById("q")->children()[0].get();
  const LaidOutText* four = nullptr;
  for (const LaidOutText& word : view.page().frame()->CurrentGeometry()->result().texts)
    if (word.node == text && word.start == 0) four = &word;
  ASSERT_TRUE(four);
  const float x = four->x + 2, y = four->y + four->height / 2;
  view.Click(x, y, 0, 1);
  view.Click(x, y, 0, 2);
  EXPECT_EQ(view.Run("String(getSelection())"), "four");
  EXPECT_EQ(TextIn(view.Drawn(), kSelectionText), "[four]");
  view.Click(x, y, 0, 3);
  EXPECT_EQ(view.Run("String(getSelection())"), "four five six");
  // Without the page's focus the selection shows in the inactive colours.
  view.FocusPage(false);
  const PageDisplayList drawn = view.Drawn();
  EXPECT_TRUE(RectsOf(drawn, kSelectionBackground).empty());
  EXPECT_FALSE(RectsOf(drawn, kInactiveSelectionBackground).empty());
}

}  // namespace
}  // namespace engine::layout
