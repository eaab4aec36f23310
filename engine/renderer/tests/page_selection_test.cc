// The document's selection: its methods and their errors, its range following the tree, the text
// it gives without layout, selectionchange once a task, and the user's select-all (selectstart),
// a text control's own selection and the typing in a contenteditable element at it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/input_events.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

constexpr char kPage[] =
    "<body><p id=p>hello <b id=b>bold</b> world</p><p id=q>other</p>"
    "<div id=e contenteditable>ab<br>cd</div><input id=f value=field><button id=go>go</button></body>";

class PageSelectionTest : public ::testing::Test {
 protected:
  PageSelectionTest()
      : path_(std::filesystem::temp_directory_path() / ("page-selection-" + std::to_string(::getpid()) + ".html")) {
    std::ofstream(path_) << kPage;
    harness_.LoadUrl("file://" + path_.string());
    loaded_ = harness_.RunUntilLogged("loaded:file://" + path_.string());
    Run("for (const id of ['p', 'b', 'q', 'e', 'f', 'go']) window[id] = document.getElementById(id); "
        "window.s = getSelection(); window.heard = 0; "
        "for (const type of ['keydown', 'keypress']) window.addEventListener(type, () => ++heard, true); ''");
  }
  ~PageSelectionTest() override { std::filesystem::remove(path_); }

  std::string Run(const std::string& script, int world = 0) {
    v8::HandleScope handles(harness_.isolate());
    v8::TryCatch try_catch(harness_.isolate());
    v8::Local<v8::Value> result;
    if (!harness_.main_frame()->RunScriptInWorld(world, "{" + script + "}").ToLocal(&result)) return "<threw>";
    return *v8::String::Utf8Value(harness_.isolate(), result);
  }
  void Key(int32_t code, int32_t modifiers = 0) {
    KeyboardInputEvent event;
    event.type = kRawKeyDown;
    event.key_value_a = code;
    event.modifiers = modifiers;
    harness_.OnBrowser([&] { harness_.page()->ForwardWidgetInputEvent(event); });
    Settle();
  }
  void Type(char16_t c) {
    KeyboardInputEvent event;
    event.type = kChar;
    event.text[0] = c;
    harness_.OnBrowser([&] { harness_.page()->ForwardWidgetInputEvent(event); });
    Settle();
  }
  // Until the page heard the input sent (each key down or char once).
  void Settle() {
    const std::string count = std::to_string(++sent_);
    EXPECT_TRUE(testing::RunUntil([&] { return Run("String(heard)") == count; }));
  }

  testing::PageHarness harness_;
  std::filesystem::path path_;
  bool loaded_ = false;
  int sent_ = 0;
};

struct Case {
  const char* script;
  const char* expected;
};

TEST_F(PageSelectionTest, TheSelectionsMethodsSetItsPointsAndThrowTheWebsErrors) {
  ASSERT_TRUE(loaded_);
  const Case cases[] = {
      {"[s === document.getSelection(), s instanceof Selection, s.rangeCount, s.type, s.anchorNode, s.focusOffset, "
       "s.isCollapsed, s.direction, String(s)].join()",
       "true,true,0,None,,0,true,none,"},
      {"s.collapse(p.firstChild, 2); [s.type, s.anchorNode === p.firstChild, s.anchorOffset, s.focusOffset, "
       "s.isCollapsed, s.rangeCount, s.getRangeAt(0).startOffset, s.direction].join()",
       "Caret,true,2,2,true,1,2,none"},
      // The focus before the anchor: a backward selection whose range runs from the focus.
      {"s.setBaseAndExtent(b.firstChild, 2, p.firstChild, 1); const r = s.getRangeAt(0); "
       "[s.type, s.direction, s.anchorNode === b.firstChild, s.anchorOffset, s.focusNode === p.firstChild, "
       "s.focusOffset, s.toString(), r.startContainer === p.firstChild, r.endOffset].join()",
       "Range,backward,true,2,true,1,ello bo,true,2"},
      {"s.collapse(p.firstChild, 1); s.extend(q.firstChild, 3); const a = [s.direction, JSON.stringify(s.toString())]; "
       "s.extend(p, 0); a.push(s.direction, s.anchorOffset, s.focusNode === p, s.toString()); a.join()",
       "forward,\"ello bold world\\noth\",backward,1,true,h"},
      {"s.selectAllChildren(p); [s.anchorNode === p, s.anchorOffset, s.focusOffset, s.direction, s.toString(), "
       "s.containsNode(b), s.containsNode(p.firstChild), s.containsNode(p), s.containsNode(p, true), "
       "s.containsNode(q), s.containsNode(q, true)].join()",
       "true,0,3,forward,hello bold world,true,true,false,true,false,false"},
      // addRange keeps the very range, and takes none while it has one.
      {"s.removeAllRanges(); const r = new Range(); r.selectNode(b); s.addRange(r); s.addRange(new Range()); "
       "const a = [s.getRangeAt(0) === r, s.direction, s.toString()]; s.removeRange(r); a.push(s.rangeCount, s.type); "
       "s.addRange(r); s.empty(); a.push(s.rangeCount); a.join()",
       "true,none,bold,0,None,0"},
      // collapseToStart and collapseToEnd make a new range; collapse(null) empties.
      {"s.setBaseAndExtent(p.firstChild, 1, q.firstChild, 2); const old = s.getRangeAt(0); s.collapseToEnd(); "
       "const a = [s.getRangeAt(0) === old, s.focusNode === q.firstChild, s.anchorOffset, old.collapsed, s.type]; "
       "s.setPosition(q, 1); s.collapseToStart(); a.push(s.anchorNode === q, s.anchorOffset); s.collapse(null); "
       "a.push(s.rangeCount); a.join()",
       "false,true,2,false,Caret,true,1,0"},
      // Points outside the document are let be.
      {"s.collapse(p, 0); const d = new DOMParser().parseFromString('<p>x</p>', 'text/html'); s.collapse(d.body, 0); "
       "s.extend(document.createElement('i'), 0); s.selectAllChildren(document.createElement('i')); "
       "const r = new Range(); r.selectNodeContents(document.createElement('i')); s.removeAllRanges(); s.addRange(r); "
       "[s.rangeCount, d.getSelection()].join()",
       "0,"},
      {"s.removeAllRanges(); const e = []; for (const f of [() => s.getRangeAt(0), () => s.collapseToStart(), "
       "() => s.collapseToEnd(), () => s.extend(p, 0), () => s.removeRange(new Range()), () => s.addRange({}), "
       "() => s.containsNode(null), () => s.collapse({}, 0), () => s.collapse(p, 9), () => s.setBaseAndExtent(p, 0, b, 2), "
       "() => { s.collapse(p, 0); s.getRangeAt(1); }, () => s.extend(p.firstChild, 99), "
       "]) "
       "{ try { f(); e.push('none'); } catch (x) { e.push(x.name); } } e.join()",
       "IndexSizeError,InvalidStateError,InvalidStateError,InvalidStateError,NotFoundError,TypeError,TypeError,"
       "TypeError,IndexSizeError,IndexSizeError,IndexSizeError,IndexSizeError"},
      {"s.removeAllRanges(); const e = []; try { s.getRangeAt(0); } catch (x) { e.push(x.message); } "
       "try { s.collapse(p, 9); } catch (x) { e.push(x.message); } e.join('|')",
       "Failed to execute 'getRangeAt' on 'Selection': 0 is not a valid index.|"
       "Failed to execute 'collapse' on 'Selection': The offset 9 is larger than the node's length (3)."},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.script;
}

// The selection's range is live: it follows the tree, and changing it changes the selection.
TEST_F(PageSelectionTest, TheSelectionsRangeFollowsTheTreeAndDeletesWhatItHolds) {
  ASSERT_TRUE(loaded_);
  const Case cases[] = {
      {"s.setBaseAndExtent(q.firstChild, 3, p.firstChild, 2); p.firstChild.insertData(0, 'XX'); "
       "[s.focusOffset, s.getRangeAt(0).startOffset, s.anchorOffset].join()",
       "4,4,3"},
      // Its end goes where a removed node was.
      {"q.remove(); [s.anchorNode === document.body, s.anchorOffset, s.toString()].join()", "true,1,llo bold world"},
      {"s.getRangeAt(0).setEnd(b.firstChild, 1); [s.anchorNode === b.firstChild, s.toString()].join()", "true,llo b"},
      {"s.setBaseAndExtent(p.firstChild, 3, p.lastChild, 3); s.deleteFromDocument(); "
       "[p.innerHTML, s.isCollapsed, s.anchorNode === p, s.anchorOffset].join('|')",
       "XXhrld|true|true|1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.script;
}

// Without layout the text is the text nodes', white space collapsed as the page shows it, a line
// break for a br and between blocks, a tab between cells, and nothing of what is never shown.
TEST_F(PageSelectionTest, ItsTextIsWhatAReaderSees) {
  ASSERT_TRUE(loaded_);
  EXPECT_EQ(Run("const t = document.createElement('div'); document.body.append(t); t.innerHTML = "
                "'<h1>Title</h1>\\n  <p>one\\n   two <i>three</i></p><script>var x = 1;</script><p hidden>secret</p>"
                "<span style=\"color: red; display: none\">gone</span><ul><li>a</li><li>b<br>c</li></ul>"
                "<pre> x  y\\n z</pre><table><tr><td>1</td><td>2</td></tr></table>tail'; "
                "s.selectAllChildren(t); const a = [s.toString()]; "
                "s.setBaseAndExtent(t.querySelector('i').firstChild, 2, t.querySelector('li').firstChild, 1); "
                "a.push(s.toString()); t.remove(); JSON.stringify(a)"),
            "[\"Title\\none two three\\na\\nb\\nc\\n x  y\\n z\\n1\\t2\\ntail\",\"ree\\na\"]");
}

TEST_F(PageSelectionTest, SelectionChangeComesOnceATaskAndSelectStartCanKeepTheUsersSelectAll) {
  ASSERT_TRUE(loaded_);
  Run("window.seen = []; document.addEventListener('selectionchange', (e) => seen.push("
      "['change', e.target === document, e.bubbles, e.cancelable, e.isTrusted].join())); "
      "document.addEventListener('selectstart', (e) => { seen.push(['start', e.target === document.body, e.cancelable].join()); "
      "if (window.keep) e.preventDefault(); }); ''");
  // Three changes in one task, then one through the range.
  EXPECT_EQ(harness_.AwaitScript("s.collapse(p, 0); s.extend(q, 1); s.selectAllChildren(b); "
                                 "await new Promise((r) => setTimeout(r, 5)); seen.push('then'); "
                                 "s.getRangeAt(0).setStart(b.firstChild, 1); "
                                 "await new Promise((r) => setTimeout(r, 5)); return seen.join('|');"),
            "change,true,false,false,true|then|change,true,false,false,true");
  // Ctrl+A outside a text control selects the body's contents, after selectstart.
  Run("seen = []; ''");
  Key(0x41, kControlKey);
  EXPECT_EQ(harness_.AwaitScript("await new Promise((r) => setTimeout(r, 5)); "
                                 "return [seen.join('|'), s.anchorNode === document.body, s.anchorOffset, "
                                 "s.focusOffset === document.body.childNodes.length, JSON.stringify(s.toString())].join(' ');"),
            "start,true,true|change,true,false,false,true true 0 true \"hello bold world\\nother\\nab\\ncd\\ngo\"");
  // A prevented selectstart keeps the selection as it was; so does the command's select-all.
  Run("s.collapse(q, 0); keep = true; ''");
  Key(0x41, kControlKey);
  EXPECT_EQ(Run("const a = [document.execCommand('selectAll'), s.anchorNode === q, s.type]; keep = false; "
                "document.execCommand('selectAll'); a.push(s.anchorNode === document.body, s.type); a.join()"),
            "true,true,Caret,true,Range");
}

// A script of another world (a preload's) sees and sets the one selection of the document, and
// hears its selectionchange; the range it gets is a copy.
TEST_F(PageSelectionTest, AnotherWorldSharesTheDocumentsSelection) {
  ASSERT_TRUE(loaded_);
  harness_.main_frame()->SetWorldInfo(7, {"", "isolated"});
  Run("window.s = getSelection(); window.changes = 0; document.addEventListener('selectionchange', () => ++changes); "
      "window.p = document.getElementById('p'); window.b = document.getElementById('b'); ''", 7);
  Run("s.setBaseAndExtent(b.firstChild, 1, p.firstChild, 2); ''");
  EXPECT_EQ(Run("const r = s.getRangeAt(0); [s instanceof Selection, s.type, s.direction, s.anchorNode === b.firstChild, "
                "s.focusOffset, String(s), r.startContainer === p.firstChild, r.endOffset, s.containsNode(b, true)].join()",
                7),
            "true,Range,backward,true,2,llo b,true,1,true");
  EXPECT_EQ(Run("const e = []; for (const f of [() => s.getRangeAt(3), () => s.collapse(p, 9), () => s.addRange({}), "
                "() => s.collapse({}, 0)]) { try { f(); } catch (x) { e.push(x.name, x instanceof DOMException || x instanceof TypeError); } } "
                "s.selectAllChildren(b); s.removeRange(s.getRangeAt(0)); e.push(s.rangeCount); "
                "const r = new Range(); r.selectNode(p); s.addRange(r); e.join()", 7),
            "IndexSizeError,true,IndexSizeError,true,TypeError,true,TypeError,true,0");
  EXPECT_EQ(Run("[s.getRangeAt(0).startContainer === document.body, s.toString()].join()"), "true,hello bold world");
  // What the page's script puts on the prototype is not what the other world hears.
  Run("Selection.prototype.toString = () => 'changed'; Object.defineProperty(Selection.prototype, 'type', "
      "{ get: () => 'changed' }); ''");
  EXPECT_EQ(Run("[String(s), s.type].join()", 7), "hello bold world,Range");
  EXPECT_EQ(harness_.AwaitScript("await new Promise((r) => setTimeout(r, 5)); return 'waited';"), "waited");
  EXPECT_EQ(Run("String(changes)", 7), "1");
}

// A focused text control's own selection is the document's, seen as a point at its parent; focus
// elsewhere leaves the selection be.
TEST_F(PageSelectionTest, ATextControlsSelectionIsItsOwnAndFocusElsewhereLeavesTheSelection) {
  ASSERT_TRUE(loaded_);
  EXPECT_EQ(Run("s.collapse(p.firstChild, 1); go.focus(); const a = [document.activeElement === go, "
                "s.anchorNode === p.firstChild, s.anchorOffset]; f.focus(); f.setSelectionRange(1, 3); "
                "const at = [...document.body.childNodes].indexOf(f); "
                "a.push(s.anchorNode === document.body, s.anchorOffset === at, s.focusOffset === at, s.type, s.toString()); "
                "f.setSelectionRange(2, 2); a.push(s.type); s.collapse(p, 0); f.setSelectionRange(0, 5); "
                "a.push(document.activeElement === f, s.type, JSON.stringify(s.toString())); a.join()"),
            "true,true,1,true,true,true,Range,ie,Caret,true,Caret,\"\"");
  // Ctrl+A in the control stays the control's.
  Run("go.focus(); f.focus(); ''");
  Key(0x41, kControlKey);
  EXPECT_EQ(Run("[f.selectionStart, f.selectionEnd, s.type, s.toString()].join()"), "0,5,Range,field");
}

// Typing and deleting in a contenteditable element act at the document's selection in it, and
// move it.
TEST_F(PageSelectionTest, TypingInAContentEditableElementReplacesTheSelectionAndMovesTheCaret) {
  ASSERT_TRUE(loaded_);
  Run("e.focus(); s.collapse(e.lastChild, 1); ''");
  Type(u'X');
  EXPECT_EQ(Run("[e.innerHTML, s.anchorNode === e.lastChild, s.anchorOffset, s.type].join()"), "ab<br>cXd,true,2,Caret");
  Run("s.setBaseAndExtent(e.firstChild, 1, e.lastChild, 1); ''");
  Type(u'Y');
  EXPECT_EQ(Run("[e.innerHTML, s.anchorNode.data, s.anchorOffset, s.isCollapsed].join()"), "aYXd,aY,2,true");
  Key(8);  // BackSpace
  EXPECT_EQ(Run("[e.innerHTML, s.anchorOffset].join()"), "aXd,1");
  Key(39, kShiftKey);  // Shift+Right
  EXPECT_EQ(Run("[s.toString(), s.direction].join()"), "X,forward");
  Key(46);  // Delete
  EXPECT_EQ(Run("[e.innerHTML, s.anchorOffset, s.type].join()"), "ad,1,Caret");
}

}  // namespace
}  // namespace engine
