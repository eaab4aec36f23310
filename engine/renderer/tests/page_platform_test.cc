// The page platform in real pages: the node tree and its API, events, selectors (against Beautiful
// Soup's soupsieve on the same document), URL and TextDecoder (against node 18 on the same
// inputs), the window's APIs, history within a document, and hostile trees.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/renderer/testing/dom_growth_shapes.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

using ::testing::HasSubstr;

std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) { return *v8::String::Utf8Value(isolate, value); }

class TempFile {
 public:
  TempFile(const std::string& name, const std::string& text)
      : path_(std::filesystem::temp_directory_path() /
              ("engine-platform-" + std::to_string(::getpid()) + "-" + name)) {
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string url() const { return "file://" + path_.string(); }

 private:
  std::filesystem::path path_;
};

// Runs `argv` and answers what it printed (empty when it could not run or failed).
std::string Output(const std::vector<std::string>& argv, const std::string& environment = std::string()) {
  std::string command = environment.empty() ? std::string() : environment + " ";
  for (const std::string& arg : argv) command += "'" + arg + "' ";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::string();
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// Loads `html` and runs `script` in its main world once loaded: the script's value as text.
class PlatformPage {
 public:
  explicit PlatformPage(const std::string& html) : file_("page.html", html) {
    harness_.LoadUrl(file_.url());
    loaded_ = harness_.RunUntilLogged("loaded:" + file_.url());
  }
  bool loaded() const { return loaded_; }
  std::string Run(const std::string& script) {
    v8::HandleScope handles(harness_.isolate());
    v8::Local<v8::Value> result;
    if (!harness_.main_frame()->RunScriptInWorld(0, script).ToLocal(&result)) return "<threw>";
    return Utf8(harness_.isolate(), result);
  }
  testing::PageHarness& harness() { return harness_; }
  std::string url() const { return file_.url(); }

 private:
  testing::PageHarness harness_;
  TempFile file_;
  bool loaded_ = false;
};

// Each case: a script whose value is a text, and the text it must give.
struct ScriptCase {
  const char* script;
  const char* expected;
};

TEST(PagePlatformTest, TheTreeAndItsApi) {
  PlatformPage page(
      "<!doctype html><html><head><title>Start</title></head><body>"
      "<ul id=list class='a b'><li>one</li><!-- note --><li class=x data-item-id=7>two</li></ul>"
      "<input id=field value=initial><input id=box type=checkbox>"
      "<template id=t><p>inert</p></template></body></html>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"const ul = document.getElementById('list'); [ul.childNodes.length, ul.children.length, "
       "ul.firstChild.nodeName, ul.childNodes[1].nodeType, ul.childNodes[1].data].join()",
       "3,2,LI,8, note "},
      {"const li = document.createElement('LI'); li.textContent = 'three & <four>'; "
       "document.getElementById('list').appendChild(li); [li.tagName, li.parentNode.id, li.outerHTML].join('|')",
       "LI|list|<li>three &amp; &lt;four&gt;</li>"},
      // innerHTML round trip, with attributes written back in their order and quoted.
      {"const d = document.createElement('div'); d.innerHTML = \"<p title='a\\\"b'>x<br>y</p><img src=i.png>\"; "
       "[d.innerHTML, d.children.length, d.firstChild.childNodes.length].join('|')",
       "<p title=\"a&quot;b\">x<br>y</p><img src=\"i.png\">|2|3"},
      {"const d = document.createElement('div'); d.innerHTML = '<table><td>cell'; d.innerHTML",
       "<table><tbody><tr><td>cell</td></tr></tbody></table>"},
      {"const li = document.querySelector('li.x'); [li.dataset.itemId, (li.dataset.extra = 'y', li.getAttribute('data-extra')), "
       "li.classList.contains('x'), (li.classList.add('z', 'x'), li.className), li.classList.toggle('x'), li.className, "
       "li.matches('ul > li.z'), li.closest('#list').id, li.closest('p')].join()",
       "7,y,true,x z,false,z,true,list,"},
      {"const ul = document.getElementById('list'); const first = ul.firstElementChild; const moved = ul.insertBefore(ul.lastElementChild, first); "
       "[moved === ul.firstElementChild, ul.contains(first), document.contains(ul), ul.contains(document)].join()",
       "true,true,true,false"},
      {"const frag = document.createDocumentFragment(); frag.append('a', document.createElement('b'), 'c'); "
       "const host = document.createElement('div'); host.appendChild(frag); [frag.childNodes.length, host.innerHTML].join('|')",
       "0|a<b></b>c"},
      {"const c = document.getElementById('list').cloneNode(true); c.id = 'copy'; "
       "[c.isConnected, c.querySelectorAll('li').length, document.querySelectorAll('#copy').length, "
       "document.getElementById('list').cloneNode(false).childNodes.length].join()",
       "false,3,0,0"},
      // Errors: a cycle, a wrong reference, a bad selector, a bad tag name.
      {"const ul = document.getElementById('list'); const r = []; "
       "try { ul.firstElementChild.appendChild(ul); } catch (e) { r.push(e.name); } "
       "try { ul.insertBefore(document.createElement('i'), document.body); } catch (e) { r.push(e.name); } "
       "try { document.querySelector('li[') } catch (e) { r.push(e.name, e instanceof DOMException, e.code); } "
       "try { document.createElement('a b') } catch (e) { r.push(e.name); } "
       "try { ul.removeChild(document.body) } catch (e) { r.push(e.name); } "
       "try { ul.appendChild('text') } catch (e) { r.push(e.name); } r.join()",
       "HierarchyRequestError,NotFoundError,SyntaxError,true,12,InvalidCharacterError,NotFoundError,TypeError"},
      // Form controls: value and selection live in the frame, checkedness on the node.
      {"const f = document.getElementById('field'); const before = f.value; f.value = 'typed'; "
       "f.setSelectionRange(1, 3); const box = document.getElementById('box'); box.click(); "
       "[before, f.value, f.getAttribute('value'), f.selectionStart, f.selectionEnd, box.checked, "
       "document.querySelectorAll(':checked').length].join()",
       "initial,typed,initial,1,3,true,1"},
      // A template's markup is its contents, outside the document.
      {"const t = document.getElementById('t'); [t.children.length, document.querySelectorAll('p').length, "
       "t.content.querySelectorAll('p').length].join()",
       "0,0,1"},
      // A view without a size: the page is laid out no wider than it, as high as its content.
      {"const r = document.body.getBoundingClientRect(); [r.width, r.height > 0, document.body.offsetWidth, innerWidth].join()",
       "0,true,0,0"},
      {"[document.nodeType, document.documentElement.tagName, document.head.tagName, document.body.parentNode.nodeName, "
       "document.readyState, document.title, document.body instanceof HTMLBodyElement, "
       "document.createElement('input') instanceof HTMLInputElement, new Text('t').data, "
       "document.createElement('x-y') instanceof HTMLElement].join()",
       "9,HTML,HEAD,HTML,complete,Start,true,true,t,true"},
      // innerText's line breaks become br elements; attributes by name; the selected options.
      {"const d = document.createElement('div'); d.innerText = 'a\\nb\\n'; const e = document.createElement('p'); "
       "e.setAttribute('data-x', '1'); const s = document.createElement('select'); s.multiple = true; "
       "s.innerHTML = '<option selected>a<option>b<option selected>c'; "
       "[d.innerHTML, e.attributes['data-x'].value, [...s.selectedOptions].map((o) => o.value).join('+')].join('|')",
       "a<br>b<br>|1|a+c"},
      // One wrapper per node per world.
      {"String(document.body === document.querySelector('body') && document.getElementById('list').parentNode === document.body)",
       "true"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
}

TEST(PagePlatformTest, ClassListsAreReadByIndex) {
  PlatformPage page("<p id=p class='  one two\tone three '></p>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"const l = document.getElementById('p').classList; [l.length, l[0], l[1], l[2], l[3], l.item(1), l.item(3), "
       "l.item(-1), l.item(4294967297)].join()",
       "3,one,two,three,,two,,,two"},
      // Every read sees the attribute as it is now; methods stay the list's own.
      {"const e = document.getElementById('p'); const l = e.classList; e.className = 'x'; l.add('y'); "
       "const r = [l[0], l[1], l['1'], l[2] === undefined, l.item(2), typeof l.add, String(l)]; "
       "let loop = ''; for (let i = 0; i < l.length; ++i) loop += l[i]; r.push(loop, [...l].join('+')); r.join()",
       "x,y,y,true,,function,x y,xy,x+y"},
      {"const l = document.createElement('div').classList; [l[0], l.length, l.item(0), DOMTokenList.prototype[0]].join()",
       ",0,,"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
}

// A select's choice is its options' selectedness, apart from their selected attributes (the
// defaults a reset goes back to).
TEST(PagePlatformTest, ASelectsChoiceIsApartFromItsDefaults) {
  PlatformPage page(
      "<form id=f><select id=s name=s><option value=a>A<option value=b selected>B<optgroup label=g>"
      "<option value=c>C</optgroup></select>"
      "<select id=plain><option disabled>x<option>y<option>z</select>"
      "<select id=two><option selected>p<option selected>q</select>"
      "<select id=many multiple><option selected>m<option>n<option selected>o</select></form>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"const s = document.getElementById('s'); [s.value, s.selectedIndex, s.length, s.options[2].index, "
       "document.getElementById('plain').value, document.getElementById('plain').selectedIndex, "
       "document.getElementById('two').value, document.getElementById('two').options[0].selected].join()",
       "b,1,3,2,y,1,q,false"},
      // The value setter chooses without touching the defaults; a reset goes back to them.
      {"const s = document.getElementById('s'); s.value = 'c'; "
       "const r = [s.value, s.selectedIndex, s.options[1].selected, s.options[1].defaultSelected, "
       "s.options[2].hasAttribute('selected'), s.querySelectorAll('option:checked').length, "
       "new FormData(document.getElementById('f')).get('s')]; "
       "document.getElementById('f').reset(); r.push(s.value, s.options[2].selected); r.join()",
       "c,2,false,true,false,1,c,b,false"},
      // A value no option has, and selectedIndex -1, choose nothing.
      {"const s = document.getElementById('s'); s.value = 'nothing'; const r = [s.selectedIndex, JSON.stringify(s.value)]; "
       "s.selectedIndex = -1; r.push(s.selectedIndex, s.selectedOptions.length); s.selectedIndex = 0; r.push(s.value); "
       "document.getElementById('f').reset(); r.push(s.value); r.join()",
       "-1,\"\",-1,0,a,b"},
      // An option chosen takes the others back; one taken back leaves the drop-down its first option.
      {"const s = document.getElementById('s'); s.options[0].selected = true; const r = [s.value, s.options[1].selected]; "
       "s.options[0].selected = false; r.push(s.selectedIndex); s.options[2].defaultSelected = true; "
       "r.push(s.value, s.options[2].getAttribute('selected')); document.getElementById('f').reset(); r.push(s.value); "
       "s.options[2].defaultSelected = false; document.getElementById('f').reset(); r.join()",
       "a,false,0,a,,c"},
      // A multiple select keeps each option's own; its value is the first chosen.
      {"const m = document.getElementById('many'); m.options[1].selected = true; m.options[0].selected = false; "
       "const r = [m.value, [...m.selectedOptions].map((o) => o.value).join('+'), m.options[0].defaultSelected]; "
       "document.getElementById('f').reset(); r.push([...m.selectedOptions].map((o) => o.value).join('+')); r.join()",
       "n,n+o,true,m+o"},
      // new Option(text, value, defaultSelected, selected); add() and remove(index).
      {"const s = document.createElement('select'); s.add(new Option('One', '1')); s.add(new Option('Two', '2', true, false)); "
       "s.add(new Option('Zero', '0', false, true), 0); const r = [s.value, s.options[2].defaultSelected, s.length]; "
       "s.remove(0); r.push(s.value, s.length, s.item(0).text, s.namedItem('none')); r.join()",
       "0,true,3,1,2,One,"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
}

// A copied field or check box has the value and checkedness the original has now, not its
// defaults; a copy's own changes stay its own.
TEST(PagePlatformTest, ACopiedControlKeepsItsValueAndCheckedness) {
  PlatformPage page(
      "<div id=d><input id=t value=start><input id=c type=checkbox checked><textarea id=a>first</textarea></div>");
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Run("const t = document.getElementById('t'), c = document.getElementById('c'), a = document.getElementById('a'); "
                     "t.value = 'typed'; c.checked = false; a.value = 'written'; "
                     "const one = t.cloneNode(); const deep = document.getElementById('d').cloneNode(true); "
                     "const r = [one.value, one.defaultValue, deep.querySelector('input').value, "
                     "deep.querySelector('[type=checkbox]').checked, deep.querySelector('textarea').value, "
                     "document.importNode(t).value]; "
                     "one.value = 'mine'; r.push(t.value, one.value, document.createElement('input').cloneNode().value === ''); "
                     "r.join()"),
            "typed,start,typed,false,written,typed,typed,mine,true");
}

// Text committed or pasted into an editable element brings its line breaks as br elements, and
// the element's text reads each br as a line break.
TEST(PagePlatformTest, LineBreaksIntoAnEditableElementAreBrElements) {
  PlatformPage page("<div id=e contenteditable>ab<i>cd</i></div>");
  ASSERT_TRUE(page.loaded());
  page.Run("document.getElementById('e').focus()");
  RenderFrame* frame = page.harness().main_frame();
  frame->CommitText("x\ny");
  const std::string first = page.Run("document.getElementById('e').innerHTML");
  frame->CommitText("\n");
  ASSERT_TRUE(frame->PasteTextIntoTextControl("p\r\nq"));
  EXPECT_EQ(first, "ab<i>cdx<br>y</i>");
  EXPECT_EQ(page.Run("const e = document.getElementById('e'); "
                     "[e.innerHTML, e.querySelectorAll('br').length, e.textContent.includes('\\n')].join('|')"),
            "ab<i>cdx<br>y<br>p<br>q</i>|3|false");
}

// A blob or file cloned (structuredClone, a window message, a history state) keeps its bytes,
// type, name and time; a node still cannot be cloned.
TEST(PagePlatformTest, ClonedBlobsAndFilesKeepTheirBytesTypeAndName) {
  PlatformPage page("<p>clones</p>");
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.harness().AwaitScript(R"JS(
    const blob = new Blob(['h\u00e9', new Uint8Array([0, 255])], { type: 'text/x-note' });
    const file = new File(['abc'], 'notes.txt', { type: 'text/plain', lastModified: 1234 });
    const copy = structuredClone({ blob, list: [file], n: 1 });
    const r = [copy.blob instanceof Blob, copy.blob !== blob, copy.blob instanceof File, copy.blob.type, copy.blob.size,
      Array.from(new Uint8Array(await copy.blob.arrayBuffer())).join('.'), copy.list[0] instanceof File,
      copy.list[0].name, copy.list[0].lastModified, copy.list[0].type, await copy.list[0].text(), copy.n,
      await copy.blob.slice(3).size];
    const got = await new Promise((resolve) => {
      addEventListener('message', (e) => resolve(e.data), { once: true });
      postMessage({ file }, '*');
    });
    r.push(got.file instanceof File, got.file.name, await got.file.text());
    history.replaceState({ blob }, '');
    r.push(history.state.blob instanceof Blob, await history.state.blob.slice(0, 3).text());
    let failed = '';
    try { structuredClone(document.body); } catch (e) { failed = e.name; }
    return [...r, failed].join();
  )JS"),
            "true,true,false,text/x-note,5,104.195.169.0.255,true,notes.txt,1234,text/plain,abc,1,2,true,notes.txt,abc,"
            "true,h\xc3\xa9,DataCloneError");
}

// setRangeText() replaces a range of a field's or text area's text and leaves the selection as
// its mode asks; each change of the selection a script makes has one "select" event, in a task of
// its own, however many changes come before it.
TEST(PagePlatformTest, SetRangeTextAndTheSelectEvent) {
  PlatformPage page("<input id='f'><textarea id='a'></textarea><input id='n' type='number'>");
  ASSERT_TRUE(page.loaded());
  // From "0123456789" with 3..6 selected: the call, then the value and selection after it.
  const ScriptCase cases[] = {
      {"f.setRangeText('ab', 1, 4, 'select')", "0ab456789 1,3"},
      {"f.setRangeText('ab', 1, 4, 'start')", "0ab456789 1,1"},
      {"f.setRangeText('ab', 1, 4, 'end')", "0ab456789 3,3"},
      {"f.setRangeText('ab', 1, 4)", "0ab456789 1,5"},
      {"f.setRangeText('ab', 1, 4, 'preserve')", "0ab456789 1,5"},
      {"f.setRangeText('XYZ', 8, 9)", "01234567XYZ9 3,6"},
      {"f.setRangeText('XYZ', 0, 1)", "XYZ123456789 5,8"},
      {"f.setRangeText('XYZ', 4, 5)", "0123XYZ56789 3,8"},
      {"f.setRangeText('--')", "012--6789 3,5"},
      {"f.setRangeText('--', 3, 6, 'select')", "012--6789 3,5"},
      {"f.setRangeText('!', 20, 30)", "0123456789! 3,6"},
      {"f.setRangeText('a\\nb\\r', 0, 0, 'end')", "ab0123456789 2,2"},
      {"f.setRangeText(12, 0, 10, 'select')", "12 0,2"},
      {"f.setRangeText('x', 2, 1)", "IndexSizeError 0123456789 3,6"},
      {"f.setRangeText('x', 1)", "TypeError 0123456789 3,6"},
      {"f.setRangeText('x', 1, 2, 'all')", "TypeError 0123456789 3,6"},
      {"f.setRangeText()", "TypeError 0123456789 3,6"},
  };
  for (const ScriptCase& c : cases) {
    const std::string script = std::string("{ const f = document.getElementById('f'); f.value = '0123456789'; "
                                           "f.setSelectionRange(3, 6); let failed = ''; try { ") +
                               c.script + "; } catch (e) { failed = e.name + ' '; } "
                                          "failed + f.value + ' ' + f.selectionStart + ',' + f.selectionEnd }";
    EXPECT_EQ(page.Run(script), c.expected) << c.script;
  }
  EXPECT_EQ(page.Run("{ const a = document.getElementById('a'); a.value = 'x'; a.setRangeText('a\\r\\nb\\rc', 0, 0, 'select'); "
                     "JSON.stringify(a.value) + ' ' + a.selectionStart + ',' + a.selectionEnd }"),
            "\"a\\nb\\ncx\" 0,5");
  EXPECT_EQ(page.Run("{ const n = document.getElementById('n'); n.value = '12'; let r = ''; "
                     "try { n.setRangeText('3', 0, 1); } catch (e) { r = e.name; } r + ' ' + n.value }"),
            "InvalidStateError 12");

  // The events, counted a task later (a timer's): they bubble, and a call that changes nothing
  // raises none.
  EXPECT_EQ(page.harness().AwaitScript(R"JS(
    const f = document.getElementById('f'), a = document.getElementById('a');
    const seen = [];
    document.addEventListener('select', (e) => seen.push(`${e.target.id}:${e.bubbles}:${e.cancelable}:${f.selectionStart},${f.selectionEnd}`));
    const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
    const round = async (change) => { await tick(); seen.length = 0; change(); const now = seen.length; await tick(); return `${now}|${seen.join(' ')}`; };
    f.value = 'hello world';
    f.setSelectionRange(1, 2);
    const r = [];
    r.push(await round(() => { f.setSelectionRange(1, 2); f.selectionStart = 1; }));
    r.push(await round(() => { f.setSelectionRange(0, 5); f.setSelectionRange(6, 11); }));
    r.push(await round(() => { f.selectionDirection = 'backward'; }));
    r.push(await round(() => { f.select(); f.select(); }));
    r.push(await round(() => { f.select(); }));
    r.push(await round(() => { f.setRangeText('HELLO', 0, 5, 'start'); }));
    r.push(await round(() => { a.value = 'x'; a.setRangeText('y', 0, 0); f.selectionEnd = 3; }));
    r.push(await round(() => { try { f.setRangeText('x', 3, 2); } catch (e) {} }));
    return r.join(' / ');
  )JS"),
            "0| / 0|f:true:false:6,11 / 0|f:true:false:6,11 / 0|f:true:false:0,11 / 0|f:true:false:0,11 / "
            "0|f:true:false:0,0 / 0|a:true:false:0,3 f:true:false:0,3 / 0|");
}

// Rejections nothing handles reach the window as unhandledrejection after the microtasks, then
// the console unless a listener prevents it; a handler added later raises rejectionhandled.
TEST(PagePlatformTest, UnhandledRejectionsReachTheWindowAndTheConsole) {
  PlatformPage page("<p>rejections</p>");
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.harness().AwaitScript(R"JS(
    const seen = [];
    const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
    window.onunhandledrejection = (e) => seen.push('property:' + e.reason.message);
    window.addEventListener('unhandledrejection', (e) => {
      seen.push([e.type, e instanceof PromiseRejectionEvent, e.cancelable, e.reason.message, e.promise instanceof Promise].join());
      if (e.reason.message === 'quiet') e.preventDefault();
    });
    window.addEventListener('rejectionhandled', (e) => seen.push('handled:' + e.reason.message + ':' + e.cancelable));
    Promise.reject(new Error('loud'));
    Promise.reject(new Error('quiet'));
    // Handled within the same run of microtasks: nothing is said.
    const soon = Promise.reject(new Error('caught'));
    Promise.resolve().then(() => soon.catch(() => {}));
    const late = Promise.reject(new Error('late'));
    await tick(); await tick();
    late.catch(() => {});
    await tick(); await tick();
    let made = 'none';
    try { new PromiseRejectionEvent('x', {}); } catch (e) { made = e.name; }
    const event = new PromiseRejectionEvent('x', { promise: soon, reason: 7 });
    return [...seen, made, event.reason, event.promise === soon].join(' ');
  )JS"),
            "property:loud unhandledrejection,true,true,loud,true property:quiet unhandledrejection,true,true,quiet,true "
            "property:late unhandledrejection,true,true,late,true handled:late:false TypeError 7 true");
  EXPECT_TRUE(page.harness().browser_log().Contains("console:4:Uncaught (in promise) Error: loud"));
  EXPECT_TRUE(page.harness().browser_log().Contains("console:4:Uncaught (in promise) Error: late"));
  EXPECT_FALSE(page.harness().browser_log().Contains("quiet"));
  EXPECT_FALSE(page.harness().browser_log().Contains("caught"));
}

// An event handler is a listener in the place it was first given: a content attribute read with
// the page comes before every listener script adds, one set later after them; a new value keeps
// the place, null gives it up. A body's window handlers are the window's. Attributes are the main
// world's handlers only.
TEST(PagePlatformTest, EventHandlersKeepTheirPlaceAmongListeners) {
  PlatformPage page(
      "<body onload=\"window.bodyLoad = event.type\">"
      "<button id=b onclick=\"log.push('attribute:' + (this === event.currentTarget))\">b</button>"
      "<button id=no onclick='return false'>no</button></body>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"window.log = []; const b = document.getElementById('b'); b.addEventListener('click', () => log.push('listener')); "
       "b.click(); b.onclick = () => log.push('property'); b.click(); b.onclick = null; b.onclick = () => log.push('again'); "
       "b.click(); log.join()",
       "attribute:true,listener,property,listener,listener,again"},
      {"window.log = []; const e = document.createElement('button'); e.addEventListener('click', () => log.push('first')); "
       "e.setAttribute('onclick', \"log.push('set')\"); e.click(); e.setAttribute('onclick', \"log.push('reset')\"); "
       "e.addEventListener('click', () => log.push('last')); e.click(); const kind = typeof e.onclick; "
       "e.removeAttribute('onclick'); e.click(); [log.join(), kind, e.onclick].join('|')",
       "first,set,first,reset,last,first,last|function|"},
      {"const no = document.getElementById('no'); [no.dispatchEvent(new MouseEvent('click', { cancelable: true })), "
       "typeof no.onclick, window.bodyLoad, typeof window.onload, document.body.onload === window.onload].join()",
       "false,function,load,function,true"},
      // Only the types a target has handlers for; a value that is no object is none.
      {"const d = document.createElement('div'); d.onclick = 'text'; let ran = 0; d.onping = () => ++ran; "
       "d.dispatchEvent(new Event('ping')); [d.onclick, ran, 'onclick' in d].join()",
       ",1,true"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
  page.harness().main_frame()->SetWorldInfo(7, {"", "isolated"});
  v8::HandleScope handles(page.harness().isolate());
  v8::Local<v8::Value> result;
  ASSERT_TRUE(page.harness().main_frame()->RunScriptInWorld(7, "String(document.getElementById('b').onclick)").ToLocal(&result));
  EXPECT_EQ(Utf8(page.harness().isolate(), result), "null");
}

TEST(PagePlatformTest, EventsCaptureBubbleOnceAndPassive) {
  PlatformPage page("<div id=outer><button id=inner>go</button></div>");
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Run(R"JS(
    const log = [];
    const outer = document.getElementById('outer'), inner = document.getElementById('inner');
    const note = (label) => (e) => log.push(label + ':' + e.eventPhase);
    window.addEventListener('ping', note('window-capture'), true);
    document.addEventListener('ping', note('document-bubble'));
    outer.addEventListener('ping', note('outer-capture'), { capture: true });
    outer.addEventListener('ping', note('outer-bubble'));
    inner.addEventListener('ping', note('inner-once'), { once: true });
    inner.addEventListener('ping', (e) => { e.preventDefault(); log.push('passive:' + e.defaultPrevented); }, { passive: true });
    const first = inner.dispatchEvent(new CustomEvent('ping', { bubbles: true, cancelable: true, detail: 5 }));
    log.push('first:' + first);
    inner.addEventListener('ping', (e) => { e.stopImmediatePropagation(); log.push('stopper'); });
    inner.addEventListener('ping', () => log.push('never'));
    inner.dispatchEvent(new Event('ping', { bubbles: true }));
    // stopPropagation at the target ends the path after its listeners.
    const cancelled = new Event('other', { bubbles: true, cancelable: true });
    outer.addEventListener('other', () => log.push('outer-other'));
    inner.addEventListener('other', (e) => { e.stopPropagation(); e.preventDefault(); });
    log.push('other:' + inner.dispatchEvent(cancelled) + ':' + cancelled.defaultPrevented);
    // Handler properties and attributes; a throwing listener does not stop the others.
    inner.onclick = () => { log.push('onclick'); return false; };
    inner.addEventListener('click', () => { throw new Error('listener failed'); });
    inner.addEventListener('click', () => log.push('after-throw'));
    const clicked = inner.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: 3 }));
    log.push('click:' + clicked);
    const target = new EventTarget();
    target.addEventListener('x', (e) => log.push('plain:' + (e.target === target) + ':' + e.isTrusted));
    target.dispatchEvent(new Event('x'));
    log.join(' ');
  )JS"),
            "window-capture:1 outer-capture:1 inner-once:2 passive:false outer-bubble:3 document-bubble:3 first:true "
            "window-capture:1 outer-capture:1 passive:false stopper other:false:true onclick after-throw click:false "
            "plain:true:false");
  ASSERT_TRUE(page.harness().RunUntilLogged("console:4:Uncaught Error: listener failed"));
  // Focus moves fire blur and focusout, then focus and focusin, each naming the other element;
  // what cannot take focus keeps none.
  EXPECT_EQ(page.Run(R"JS(
    const seen = [];
    const field = document.body.appendChild(document.createElement('input'));
    field.id = 'field';
    for (const type of ['focus', 'blur', 'focusin', 'focusout']) {
      document.addEventListener(type, (e) => seen.push(type + ':' + e.target.id + '>' + (e.relatedTarget ? e.relatedTarget.id : '-')), true);
    }
    field.focus();
    inner.focus();
    outer.focus();
    const normalized = document.createElement('p');
    normalized.append('a', '', 'b', document.createElement('i'), 'c');
    normalized.normalize();
    seen.join(' ') + ' active:' + document.activeElement.id + ' ' + normalized.childNodes.length + normalized.firstChild.data;
  )JS"),
            "focus:field>- focusin:field>- blur:field>inner focusout:field>inner focus:inner>field focusin:inner>field "
            "active:inner 3ab");
}

// The selectors of the table against soupsieve on the same document: the ids each matches, in
// document order.
TEST(PagePlatformTest, SelectorsAgreeWithSoupsieve) {
  if (Output({"/usr/bin/python3", "-c", "import bs4, soupsieve"}).empty() &&
      ::system("/usr/bin/python3 -c 'import bs4, soupsieve' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-bs4 and python3-soupsieve are not installed";
  const std::string fixture =
      "<html><head><title>t</title></head><body id=b>"
      "<div id=d1 class='box main' lang=en-US title='first box'>"
      "<p id=p1 class=lead>One <span id=s1 class='x y'>span</span></p>"
      "<p id=p2 data-k=value>Two</p><p id=p3></p>"
      "<ul id=u1><li id=l1>a</li><li id=l2 class=odd>b</li><li id=l3>c</li><li id=l4 class=odd>d</li><li id=l5>e</li></ul>"
      "</div>"
      "<section id=sec><h2 id=h1>Head</h2><div id=d2 class=box><a id=a1 href='http://example.com/x.pdf'>pdf</a>"
      "<a id=a2>no href</a><em id=e1></em></div>"
      "<form id=f1><input id=i1 type=text disabled><input id=i2 type=checkbox checked><input id=i3 type=radio>"
      "<select id=sel><option id=o1>1</option><option id=o2 selected>2</option></select>"
      "<button id=btn>b</button></form></section>"
      "<div id=d3 class='BOX'><span id=s2></span><span id=s3>t</span><b id=b1></b><span id=s4></span></div>"
      "</body></html>";
  const std::vector<std::string> selectors = {
      "div", "*", "#p2", ".box", "div.box", "p.lead span", "div > p", "h2 + div", "h2 ~ form", "p ~ ul",
      "[data-k]", "[data-k=value]", "[lang|=en]", "[title~=box]", "[href^='http']", "[href$='.pdf']",
      "[class*=ea]", "[class='box main']", "li:first-child", "li:last-child", "li:nth-child(2n+1)",
      "li:nth-child(odd)", "li:nth-child(even)", "li:nth-child(-n+2)", "li:nth-last-child(2)", "span:nth-of-type(2)",
      "span:last-of-type", "span:first-of-type", "b:only-of-type", "em:only-child", "p:empty", "span:empty",
      "li:not(.odd)", "div:not(.box)", ":not(p):not(li):not(span) > span", "input:checked", "input:disabled",
      "input:enabled", "option:checked", "a:link", "body > *", "section div a[href]", "ul li:nth-of-type(3)",
      ":root", "div p, ul li.odd", "p:is(#p1, #p3)", "div span.x.y", "#sec > :first-child", "li + li + li",
      "[CLASS=odd]", "DIV#d2", "[class=box i]",
  };
  TempFile html("fixture.html", fixture);
  std::string list;
  for (const std::string& selector : selectors) list += selector + "\n";
  TempFile selector_file("selectors.txt", list);
  TempFile oracle("oracle.py",
                  "import sys, bs4, soupsieve\n"
                  "soup = bs4.BeautifulSoup(open(sys.argv[1]).read(), 'html.parser')\n"
                  "for line in open(sys.argv[2]).read().split('\\n')[:-1]:\n"
                  "    print(' '.join(e.get('id', '?') for e in soupsieve.select(line, soup)))\n");
  const std::string expected = Output({"/usr/bin/python3", oracle.path().string(), html.path().string(),
                                       selector_file.path().string()});
  ASSERT_FALSE(expected.empty());
  PlatformPage page(fixture);
  ASSERT_TRUE(page.loaded());
  std::string script = "[";
  for (const std::string& selector : selectors) {
    std::string quoted;
    for (char c : selector) quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
    script += "Array.from(document.querySelectorAll('" + quoted + "'), (e) => e.id || '?').join(' '),";
  }
  script += "''].join('\\n')";
  const std::string got = page.Run(script);
  std::istringstream want_lines(expected), got_lines(got);
  for (const std::string& selector : selectors) {
    std::string want, have;
    std::getline(want_lines, want);
    std::getline(got_lines, have);
    EXPECT_EQ(have, want) << selector;
  }
}

// URL over a table of inputs against node 18's URL; TextDecoder on bad UTF-8 and UTF-16 too.
TEST(PagePlatformTest, UrlAndTextDecoderAgreeWithNode) {
  const std::string node = NODE18_BINARY;
  if (!std::filesystem::exists(node)) GTEST_SKIP() << "node 18 is not at " << node;
  // [input, base] pairs; each gives href and the parts, or "fail".
  const std::string table = R"JS([
    ['http://example.com'], ['HTTP://EXAMPLE.COM/A/../B/./C'], ['https://user:pa ss@host:443/p?q=1#f'],
    ['http://host:8080/'], ['http://host:80/'], ['http://[::1]/'], ['http://[2001:db8:0:0:0:0:0:1]:81/'],
    ['http://[::ffff:192.168.0.1]/'], ['http://192.168.0.1/'], ['http://0x7f.1/'], ['http://3232235521/'],
    ['http://0300.0250.0.1/'], ['http://256.256.256.256/'], ['http://1.2.3.4.5/'], ['http://ex ample.com/'],
    ['http://exa%41mple.com/'], ['http://münchen.de/'], ['http://EXAMPLE.com./x'], ['http:example.com/'],
    ['http:/example.com/'], ['https:\\\\host\\path'], ['file:///etc/passwd'], ['file://localhost/tmp/x'],
    ['file:///C:/Windows/../x'], ['file:c:\\x'], ['about:blank'], ['mailto:someone@example.com'],
    ['data:text/plain,hi there'], ['javascript:alert(1)'], ['blob:https://a.com/uuid'], ['urn:isbn:0451450523'],
    ['non-spec://host/p/../q'], ['non-spec:/p/./q'], ['sc://ñ.test/'], ['ws://host/chat'], ['wss://host:443/'],
    ['ftp://host:21/f'], ['http://host/a b?c d#e f'], ['http://host/%zz'], ['http://host/?q=\'\"<>`'],
    ['http://host/path#frag ment'], ['  http://trim.me/  '], ['http://tab\tin\nside/'], ['//other/x', 'http://base/a/b'],
    ['/abs?x', 'http://base/a/b'], ['rel', 'http://base/a/b'], ['../up', 'http://base/a/b/c'], ['?only', 'http://base/a?b#c'],
    ['#only', 'http://base/a?b#c'], ['', 'http://base/a?b#c'], ['.', 'http://base/a/b'], ['..', 'http://base/a/b'],
    ['x', 'mailto:a@b'], ['#x', 'mailto:a@b'], ['file.txt', 'file:///dir/other.txt'], ['http://h/%2e%2E/x'],
    ['http://h/a/%2e/b'], ['http://[1:2:3:4:5:6:7:8:9]/'], ['http://[::1.2.3]/'], ['http://h:65536/'],
    ['http://h:0x/'], ['http://user@/'], ['not a url'], ['http://%00/'], ['HtTpS://Ex.COM:443'],
    ['http://a.com/?x=1&y=%20&z=+'],
  ])JS";
  const std::string probe = R"JS(
    const RESULT = (() => {
      const out = [];
      for (const [input, base] of TABLE) {
        try {
          const u = base === undefined ? new URL(input) : new URL(input, base);
          out.push([u.href, u.origin, u.protocol, u.username, u.password, u.host, u.hostname, u.port, u.pathname,
                    u.search, u.hash, [...u.searchParams].map((p) => p.join('=')).join('&')].join(' | '));
        } catch (e) {
          out.push('fail ' + e.name);
        }
      }
      const d = (bytes, label, fatal) => {
        try { return JSON.stringify(new TextDecoder(label, { fatal }).decode(new Uint8Array(bytes))); } catch (e) { return e.name; }
      };
      out.push(d([0x61, 0xff, 0x62, 0xc3, 0x28, 0xe2, 0x82, 0xf0, 0x9f, 0x98, 0x80, 0xed, 0xa0, 0x80, 0xf4, 0x90, 0x80, 0x80, 0xc0, 0xaf, 0xe0, 0x80, 0x80]));
      out.push(d([0xef, 0xbb, 0xbf, 0x41, 0xf0, 0x9f]));
      out.push(d([0xc3], 'utf-8', true));
      out.push(d([0x41, 0x00, 0x00, 0xd8, 0x42, 0x00, 0x3d, 0xd8, 0x00, 0xde, 0x00, 0xdc, 0x43], 'utf-16le'));
      out.push(d([0x00, 0x41, 0xd8, 0x3d, 0xde, 0x00], 'utf-16be'));
      const streamed = new TextDecoder();
      out.push(JSON.stringify(streamed.decode(new Uint8Array([0xe2, 0x82]), { stream: true }) + streamed.decode(new Uint8Array([0xac]))));
      out.push(JSON.stringify(Array.from(new TextEncoder().encode('a\u00e9\ud83d\ude00\ud800'))));
      const into = new Uint8Array(4);
      out.push(JSON.stringify(new TextEncoder().encodeInto('ab\u20ac', into)) + JSON.stringify(Array.from(into)));
      out.push(new URLSearchParams('a=1&b=2&a=3').getAll('a').join() + ' ' + new URLSearchParams({ 'x y': 'é&' }).toString());
      try { new TextDecoder('latin-9x'); } catch (e) { out.push(e.name); }
      return out.join('\n');
    })();
  )JS";
  const std::string script = "const TABLE = " + table + ";\n" + probe;
  TempFile program("url.js", script + "\nconsole.log(RESULT);\n");
  const std::string expected =
      Output({node, program.path().string()}, std::string("LD_LIBRARY_PATH='") + NODE18_LIBRARY_DIR + "'");
  ASSERT_FALSE(expected.empty());
  PlatformPage page("<p>urls</p>");
  ASSERT_TRUE(page.loaded());
  const std::string got = page.Run("{" + script + "\nRESULT}") + "\n";
  std::istringstream want_lines(expected), got_lines(got);
  std::string want, have;
  int line = 0;
  while (std::getline(want_lines, want)) {
    std::getline(got_lines, have);
    EXPECT_EQ(have, want) << "line " << line;
    ++line;
  }
  EXPECT_GT(line, 70);
}

TEST(PagePlatformTest, WindowApis) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"[btoa('hello\\u00ff'), atob(' aGVs bG8= '), atob('YQ'), (() => { try { atob('a') } catch (e) { return e.name } })(), "
       "(() => { try { btoa('\\u0100') } catch (e) { return e.name } })()].join()",
       "aGVsbG//,hello,a,InvalidCharacterError,InvalidCharacterError"},
      {"const v = { a: [1, { b: new Date(0) }], m: new Map([[1, 2]]) }; const c = structuredClone(v); "
       "[c !== v, c.a[1].b.getTime(), c.m.get(1), (() => { try { structuredClone(() => 1) } catch (e) { return e.name } })()].join()",
       "true,0,2,DataCloneError"},
      {"const a = crypto.getRandomValues(new Uint8Array(32)); const id = crypto.randomUUID(); "
       "[a.length, a.some((x) => x !== 0), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(id), "
       "(() => { try { crypto.getRandomValues(new Float32Array(2)) } catch (e) { return e.name } })(), "
       "(() => { try { crypto.getRandomValues(new Uint8Array(65537)) } catch (e) { return e.name } })()].join()",
       "32,true,true,TypeMismatchError,QuotaExceededError"},
      {"performance.mark('a'); const m = performance.measure('m', 'a'); "
       "[typeof performance.now(), performance.now() >= 0, m.entryType, m.duration >= 0, performance.getEntriesByType('mark').length, "
       "(() => { try { performance.measure('x', 'missing') } catch (e) { return e.name } })()].join()",
       "number,true,measure,true,1,SyntaxError"},
      {"[location.protocol, location.pathname.endsWith('page.html'), location.origin, location.hash, "
       "navigator.platform.startsWith('Linux'), navigator.onLine, typeof navigator.userAgent, history.length >= 1].join()",
       "file:,true,null,,true,true,string,true"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
  // Microtasks and animation frames run after the script that queued them.
  page.Run("queueMicrotask(() => console.log('microtask')); requestAnimationFrame((t) => console.log('frame', typeof t)); "
           "const dropped = requestAnimationFrame(() => console.log('cancelled frame')); cancelAnimationFrame(dropped); 0");
  ASSERT_TRUE(page.harness().RunUntilLogged("console:1:microtask"));
  ASSERT_TRUE(page.harness().RunUntilLogged("console:1:frame number"));
  EXPECT_FALSE(page.harness().browser_log().Contains("console:1:cancelled frame"));
}

// Platform objects name their interface when turned into text, as pages and libraries that test
// a value's kind by it expect.
TEST(PagePlatformTest, PlatformObjectsNameTheirInterface) {
  PlatformPage page("<div id=d></div><p>p</p><input><a href=x>a</a>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"String(document.getElementById('d'))", "[object HTMLDivElement]"},
      {"String(document.querySelector('p')) + String(document.querySelector('input'))",
       "[object HTMLParagraphElement][object HTMLInputElement]"},
      {"Object.prototype.toString.call(document.createElement('x-y'))", "[object HTMLElement]"},
      {"String(document.querySelector('p').firstChild) + String(document.createComment('c'))", "[object Text][object Comment]"},
      {"String(document) + String(window) + String(document.createDocumentFragment())",
       "[object HTMLDocument][object Window][object DocumentFragment]"},
      {"String(new Event('x')) + String(new MouseEvent('click')) + String(new CustomEvent('c'))",
       "[object Event][object MouseEvent][object CustomEvent]"},
      {"String(document.querySelectorAll('p')) + String(document.body.childNodes) + String(document.body.children)",
       "[object NodeList][object NodeList][object HTMLCollection]"},
      {"const kind = (v) => Object.prototype.toString.call(v); kind(document.body.classList) + kind(location) + "
       "String(navigator) + String(performance)",
       "[object DOMTokenList][object Location][object Navigator][object Performance]"},
      // Links, locations and token lists keep their own text.
      {"[String(document.querySelector('a')).endsWith('/x'), String(location) === location.href, "
       "String(document.body.classList) === '', String(new Blob([]))].join()",
       "true,true,true,[object Blob]"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(c.script), c.expected) << c.script;
}

// Every world of the thread runs the platform from the one compiled script, also once the engine
// has dropped what it keeps of its own accord (a collection for low memory): a later world shares
// the first one's functions' code, and still gets classes of its own.
TEST(PagePlatformTest, LaterWorldsRunThePlatformFromTheFirstWorldsCompiledScript) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  v8::Isolate* isolate = page.harness().isolate();
  v8::HandleScope handles(isolate);
  RenderFrame* frame = page.harness().main_frame();
  auto node_class = [&](int world) {
    v8::Local<v8::Value> value;
    EXPECT_TRUE(frame->RunScriptInWorld(world, "Node").ToLocal(&value));
    return value.IsEmpty() || !value->IsFunction() ? v8::Local<v8::Function>() : value.As<v8::Function>();
  };
  v8::Local<v8::Function> first = node_class(0);
  ASSERT_FALSE(first.IsEmpty());
  isolate->LowMemoryNotification();
  for (int world : {7, 8}) {
    v8::Local<v8::Function> later = node_class(world);
    ASSERT_FALSE(later.IsEmpty()) << world;
    EXPECT_EQ(later->ScriptId(), first->ScriptId()) << world;
    EXPECT_FALSE(later->StrictEquals(first)) << world;
    EXPECT_EQ(page.Run("document.querySelector('p').textContent"), "w");
  }
  v8::Local<v8::Value> text;
  ASSERT_TRUE(frame->RunScriptInWorld(8, "document.querySelector('p') instanceof Node && String(new Event('x'))").ToLocal(&text));
  EXPECT_EQ(Utf8(isolate, text), "[object Event]");
}

// A world whose platform waits holds none while the frame's events pass it by; its first script
// of its own finds the platform there, with classes of its own over the same document.
TEST(PagePlatformTest, AWorldWhosePlatformWaitsGetsItWithItsFirstScript) {
  PlatformPage page("<p>w</p><input id=i><script>addEventListener('hashchange', () => console.log('hash ' + location.hash));"
                    "i.addEventListener('focus', () => console.log('focused'));</script>");
  ASSERT_TRUE(page.loaded());
  v8::Isolate* isolate = page.harness().isolate();
  v8::HandleScope handles(isolate);
  RenderFrame* frame = page.harness().main_frame();
  frame->DeferWorldPlatform(7);
  ASSERT_TRUE(frame->MakeWorld(7));
  auto has_platform = [&] {
    v8::Local<v8::Context> context = frame->ScriptContextOf(7);
    v8::Context::Scope scope(context);
    return context->Global()->HasOwnProperty(context, v8::String::NewFromUtf8Literal(isolate, "Node")).FromMaybe(true);
  };
  EXPECT_FALSE(has_platform());
  // The frame's events go to every world but the waiting one.
  page.Run("location.hash = 'a'; i.focus()");
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:hash #a"));
  // The hash's message may come first (a few runs in a thousand): only that both come is checked.
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:focused"));
  EXPECT_FALSE(has_platform());
  v8::Local<v8::Value> seen;
  ASSERT_TRUE(frame->RunScriptInWorld(7, "[typeof Node, document.querySelector('p').textContent, "
                                         "document.querySelector('p') instanceof Node].join()").ToLocal(&seen));
  EXPECT_EQ(Utf8(isolate, seen), "function,w,true");
  EXPECT_TRUE(has_platform());
  EXPECT_EQ(page.Run("Node === undefined ? 'none' : typeof Node"), "function");
}

// Timers hand their handler the arguments after the delay; a handler given as text runs as code.
TEST(PagePlatformTest, TimersHandOnTheirArgumentsAndRunTextAsCode) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  page.Run("setTimeout((a, b) => console.log('timeout', a, typeof b, b), 0, 'x', 2); "
           "setTimeout(\"console.log('from text', typeof document)\", 0); "
           "let n = 0; const id = setInterval((s) => { if (++n === 3) { clearInterval(id); console.log('interval', s, n); } }, 0, 'step'); 0");
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:timeout x number 2"));
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:from text object"));
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:interval step 3"));
}

// The parts an idle page does not reach (indexed databases, the 2-D canvas, fonts, crypto.subtle,
// the frame's observers, USB) are not made with the world: the world's heap grows when a script first reads their globals.
TEST(PagePlatformTest, PartsAnIdlePageDoesNotReachAreMadeWhenFirstRead) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  v8::Isolate* isolate = page.harness().isolate();
  auto used = [&] {
    isolate->LowMemoryNotification();
    v8::HeapStatistics statistics;
    isolate->GetHeapStatistics(&statistics);
    return static_cast<double>(statistics.used_heap_size());
  };
  const double before = used();
  EXPECT_EQ(page.Run("[IDBFactory, CanvasRenderingContext2D, FontFace, SubtleCrypto, ResizeObserver, USB].map((c) => c.name).join()"),
            "IDBFactory,CanvasRenderingContext2D,FontFace,SubtleCrypto,ResizeObserver,USB");
  EXPECT_GT(used() - before, 128 * 1024);
}

// A part made on first use behaves as if it had been there from the start, whichever way it is
// first reached: each case runs in a page of its own, where nothing has reached the part yet.
TEST(PagePlatformTest, APartMadeOnFirstUseBehavesAsIfItWereAlwaysThere) {
  const ScriptCase cases[] = {
      // Its globals are there, in their places, before and after it is made.
      {"const lazy = ['IDBFactory', 'FontFace', 'Path2D', 'SubtleCrypto', 'StorageManager'];"
       "const before = Object.getOwnPropertyNames(window).join(); const had = lazy.map((n) => n in window).join();"
       "for (const n of lazy) window[n];"
       "[had, Object.getOwnPropertyNames(window).join() === before, Object.keys(window).includes('FontFace')].join('|')",
       "true,true,true,true,true|true|false"},
      {"[typeof FontFaceSet, FontFaceSet.name, typeof createImageBitmap, createImageBitmap.name, typeof CryptoKey].join()",
       "function,FontFaceSet,function,createImageBitmap,function"},
      {"const d = Object.getOwnPropertyDescriptor(window, 'OffscreenCanvas');"
       "[typeof d.value, d.value === OffscreenCanvas, d.writable, d.enumerable, d.configurable, 'get' in d].join()",
       "function,true,true,false,true,false"},
      // Made through another part's object first: instanceof and the interface's name hold.
      {"const ctx = document.createElement('canvas').getContext('2d');"
       "[ctx instanceof CanvasRenderingContext2D, String(ctx), new DOMMatrix().a, new Path2D() instanceof Path2D].join()",
       "true,[object CanvasRenderingContext2D],1,true"},
      {"[String(crypto.subtle), crypto.subtle instanceof SubtleCrypto, String(document.fonts), document.fonts instanceof FontFaceSet,"
       "Object.prototype.toString.call(indexedDB), String(IDBKeyRange.only(1))].join()",
       "[object SubtleCrypto],true,[object FontFaceSet],true,[object IDBFactory],[object IDBKeyRange]"},
      // Given or taken away before it is read.
      {"window.Path2D = 5; delete window.FontFace;"
       "[Path2D, typeof FontFace, 'FontFace' in window, typeof DOMMatrix, typeof FontFaceSet].join()",
       "5,undefined,false,function,function"},
      // One of each per world.
      {"[document.fonts === document.fonts, crypto.subtle === crypto.subtle, indexedDB === indexedDB,"
       "Object.getPrototypeOf(document.fonts) === FontFaceSet.prototype].join()",
       "true,true,true,true"},
      // A <canvas> before the part: its size reads without it, its setters and methods make it.
      {"const c = document.createElement('canvas'); const size = c.width + 'x' + c.height; c.width = 20;"
       "[size, c.width, c.getContext('2d').canvas === c, c.getContext.length, c.toDataURL().startsWith('data:image/png')].join()",
       "300x150,20,true,2,true"},
      // Observers and USB reached through their objects.
      {"[typeof navigator.usb.getDevices, String(navigator.usb), navigator.usb instanceof USB,"
       "String(new IntersectionObserver(() => {})), typeof ResizeObserverEntry].join()",
       "function,[object USB],true,[object IntersectionObserver],function"},
      // A transfer list without a canvas object leaves the part unmade and still transfers.
      {"const b = new ArrayBuffer(8); const copy = structuredClone(b, { transfer: [b] }); [b.byteLength, copy.byteLength].join()",
       "0,8"},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.script);
    PlatformPage page("<p>w</p>");
    ASSERT_TRUE(page.loaded());
    EXPECT_EQ(page.Run(c.script), c.expected);
  }
  // Each world makes the part of its own: its classes, and the objects its scripts reach.
  PlatformPage page("<canvas></canvas>");
  ASSERT_TRUE(page.loaded());
  RenderFrame* frame = page.harness().main_frame();
  ASSERT_TRUE(frame->MakeWorld(7));
  EXPECT_EQ(page.Run("globalThis.mainPath = Path2D; typeof Path2D"), "function");
  v8::HandleScope handles(page.harness().isolate());
  v8::Local<v8::Value> answer;
  ASSERT_TRUE(frame->RunScriptInWorld(7, "const ctx = document.querySelector('canvas').getContext('2d');"
                                         "[typeof mainPath, ctx instanceof CanvasRenderingContext2D, new Path2D() instanceof Path2D].join()")
                  .ToLocal(&answer));
  EXPECT_EQ(Utf8(page.harness().isolate(), answer), "undefined,true,true");
  EXPECT_EQ(page.Run("document.querySelector('canvas').getContext('2d') instanceof CanvasRenderingContext2D"), "true");
}

// The console's text: a format's specifiers take the arguments after it, values show as their
// text; the methods beyond the levels (assert, count, time, group, table, ...) are there.
TEST(PagePlatformTest, ConsoleFormatsItsArgumentsAndHasItsOtherMethods) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"console.log('%s is %d, %i%%, %f', 'Ann', 41.9, '7px', '1.5e1')", "console:1:Ann is 41, 7%, 15"},
      {"console.log('%cstyled', 'color: red', 'then')", "console:1:styled then"},
      {"console.log('%o and %s, %x', 1)", "console:1:1 and %s, %x"},
      {"console.log('100%')", "console:1:100%"},
      {"console.log('v', Symbol('s'), 1n, null, undefined, [1, 2], Object.create(null))",
       "console:1:v Symbol(s) 1 null undefined 1,2 [object Object]"},
      {"console.info(Symbol())", "console:2:Symbol()"},
      {"console.assert(false, 'a %s', 'b')", "console:4:Assertion failed: a b"},
      {"console.assert(1 > 2)", "console:4:Assertion failed"},
      {"console.count(); console.count(); console.count('k')", "console:2:k: 1"},
      {"console.countReset('none')", "console:3:Count for 'none' does not exist"},
      {"console.time('t'); console.time('t')", "console:3:Timer 't' already exists"},
      {"console.timeEnd('missing')", "console:3:Timer 'missing' does not exist"},
      {"console.group('in a group'); console.groupCollapsed(); console.groupEnd(); console.table([1]); "
       "console.dir('dir'); console.dirxml('x'); console.clear(); console.log('after the rest')",
       "console:1:after the rest"},
  };
  for (const ScriptCase& c : cases) {
    EXPECT_EQ(page.Run(std::string("{") + c.script + "; 'ran'}"), "ran") << c.script;
    EXPECT_TRUE(page.harness().RunUntilLogged(c.expected)) << c.script;
  }
  EXPECT_TRUE(page.harness().browser_log().Contains("console:2:default: 2"));
  EXPECT_TRUE(page.harness().browser_log().Contains("console:1:in a group"));
  EXPECT_FALSE(page.harness().browser_log().Contains("console:4:Assertion failed: no"));
  // timeEnd ends the timer: a second one finds none.
  page.Run("console.assert(true, 'no'); console.timeEnd('t'); console.timeEnd('t'); 0");
  EXPECT_TRUE(page.harness().RunUntilLogged("console:3:Timer 't' does not exist"));
  EXPECT_FALSE(page.harness().browser_log().Contains("console:4:Assertion failed: no"));
}

// A template holds its markup as a fragment outside the document: not found by the document's
// queries, its scripts not run; cloned and inserted, it is a document's nodes like any other.
TEST(PagePlatformTest, TemplateContentsAreAFragmentOutsideTheDocument) {
  PlatformPage page(
      "<!doctype html><table><tbody id=rows></tbody></table>"
      "<template id=row><tr><td class=name>x</td><td>y</td></tr><script>console.log('inert script ran')</script>"
      "<template id=inner><b>deep</b></template></template>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"const t = document.getElementById('row'); [t.content instanceof DocumentFragment, t.content === t.content, "
       "t.childNodes.length, t.content.childNodes.length, document.querySelectorAll('td, b').length, "
       "t.content.querySelector('.name').textContent, t.content.getElementById('inner').content.firstChild.outerHTML].join()",
       "true,true,0,3,0,x,<b>deep</b>"},
      {"const t = document.getElementById('row'); const rows = document.getElementById('rows'); "
       "rows.append(t.content.cloneNode(true), document.importNode(t.content, true)); "
       "[rows.querySelectorAll('tr').length, t.content.querySelectorAll('td').length, "
       "rows.querySelector('template').content.childNodes.length].join()",
       "2,2,1"},
      {"const t = document.getElementById('row'); t.innerHTML.startsWith('<tr><td class=\"name\">x</td>') + ',' + "
       "t.outerHTML.endsWith('<template id=\"inner\"><b>deep</b></template></template>')",
       "true,true"},
      // Markup set on a template is read as a template's (rows stay rows) into its contents.
      {"const t = document.createElement('template'); t.innerHTML = '<tr><td>a</td></tr><tr><td>b</td></tr>'; "
       "[t.childNodes.length, t.content.childNodes.length, t.content.firstChild.nodeName, t.innerHTML].join('|')",
       "0|2|TR|<tr><td>a</td></tr><tr><td>b</td></tr>"},
      {"const t = document.createElement('template'); t.content.append(document.createElement('i')); "
       "const c = t.cloneNode(true); [c.content.childNodes.length, c.content !== t.content, t.cloneNode(false).content.childNodes.length].join()",
       "1,true,0"},
      {"[document.createElement('div').content, document.createElement('template').content.childNodes.length].join()", ",0"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
  EXPECT_FALSE(page.harness().browser_log().Contains("inert script ran"));
}

// A form's controls (with those elsewhere that name it), the entries it submits, its constraints,
// requestSubmit() and reset() as a browser's.
TEST(PagePlatformTest, FormsSubmitTheirEntriesAndCheckTheirConstraints) {
  PlatformPage page(
      "<!doctype html><form id=f>"
      "<input name=user value=ann required><input name=email type=email><input name=age type=number min=1 max=120 value=30>"
      "<input name=code pattern='[A-Z]{3}' value=ABC><input type=checkbox name=tos checked><input type=checkbox name=news>"
      "<input type=checkbox name=kind value=pro checked><input type=radio name=size value=s><input type=radio name=size value=m checked>"
      "<select name=multi multiple><option selected>a</option><option>b</option><option selected>c</option></select>"
      "<textarea name=bio>hello</textarea><input name=off value=x disabled><fieldset disabled><input name=inner value=i></fieldset>"
      "<fieldset disabled><legend><input name=legend value=l></legend></fieldset>"
      "<input type=image name=pic><button name=go value=1>Go</button><button type=button name=plain>no</button></form>"
      "<input form=f name=outside value=o><input form=nowhere name=lost value=l>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"[...new FormData(f)].map(([k, v]) => k + '=' + v).join('&')",
       "user=ann&email=&age=30&code=ABC&tos=on&kind=pro&size=m&multi=a&multi=c&bio=hello&legend=l&outside=o"},
      {"new FormData(f, f.elements.go).get('go') + ',' + new FormData(f).has('go')", "1,false"},
      {"(() => { try { new FormData(f, f.elements.user); } catch (e) { return e.name; } })()", "TypeError"},
      {"const e = f.elements; [e.length, f.length, e.user.value, e.namedItem('age').value, e.size.length, e.size.value, "
       "e.outside.form === f, document.querySelector('[name=lost]').form, e.pic, e[0] === e.user].join()",
       "19,19,ann,30,2,m,true,,,true"},
      {"f.elements.size.value = 's'; const r = f.querySelector('[value=s]').checked; f.elements.size.value = 'm'; String(r)", "true"},
      // Constraints: each flag, its message, and the invalid event at every control that fails.
      {"const e = f.elements; const r = [f.checkValidity()]; e.code.value = 'abc'; e.age.value = '200'; e.email.value = 'nope'; "
       "e.user.value = ''; let invalid = []; f.addEventListener('invalid', (ev) => invalid.push(ev.target.name), true); "
       "r.push(f.checkValidity(), invalid.join('+'), e.code.validity.patternMismatch, e.age.validity.rangeOverflow, "
       "e.email.validity.typeMismatch, e.user.validity.valueMissing, e.user.validity.valid, e.user.validationMessage); "
       "e.age.value = '0'; r.push(e.age.validity.rangeUnderflow, e.age.validationMessage); "
       "e.code.value = 'ABC'; e.age.value = '30'; e.email.value = 'a@b.example'; e.user.value = 'ann'; "
       "e.user.setCustomValidity('taken'); r.push(e.user.validity.customError, e.user.validationMessage, e.user.checkValidity()); "
       "e.user.setCustomValidity(''); r.push(f.checkValidity(), e.off.willValidate, e.inner.willValidate, e.plain.willValidate); r.join('|')",
       "true|false|user+email+age+code|true|true|true|true|false|Please fill out this field.|true|"
       "Value must be greater than or equal to 1.|true|taken|false|true|false|false|false"},
      {"const t = document.createElement('input'); t.type = 'checkbox'; t.required = true; const r = [t.validity.valueMissing]; "
       "t.checked = true; r.push(t.validity.valid); t.type = 'url'; t.value = 'not a url'; r.push(t.validity.typeMismatch); "
       "t.value = 'https://a.example/'; r.push(t.validity.valid); r.join()",
       "true,true,true,true"},
      // One required button makes the whole group required: each button is missing a value until one is checked.
      {"const e = f.elements; e.size[1].checked = false; e.size[0].required = true; "
       "const r = [...e.size].map((b) => b.validity.valueMissing + ':' + b.validationMessage); "
       "e.size[1].checked = true; r.push(...[...e.size].map((b) => b.validity.valid)); e.size[0].required = false; r.join('|')",
       "true:Please select one of these options.|true:Please select one of these options.|true|true"},
      // requestSubmit: constraints first, then a SubmitEvent with its submitter; bad submitters throw.
      {"const got = []; f.addEventListener('submit', (e) => { e.preventDefault(); got.push((e instanceof SubmitEvent) + ':' + "
       "(e.submitter && e.submitter.name)); }); f.requestSubmit(); f.requestSubmit(f.elements.go); "
       "f.elements.user.value = ''; f.requestSubmit(); f.noValidate = true; f.requestSubmit(); f.noValidate = false; "
       "f.elements.user.value = 'ann'; "
       "for (const bad of [f.elements.user, document.createElement('button')]) { try { f.requestSubmit(bad); } catch (e) { got.push(e.name); } } "
       "got.join()",
       "true:null,true:go,true:null,TypeError,NotFoundError"},
      // reset: values and checkedness back to their defaults, unless a listener prevents it.
      {"const e = f.elements; e.user.value = 'zz'; e.tos.checked = false; e.news.checked = true; e.bio.value = 'changed'; "
       "let resets = 0; f.addEventListener('reset', () => ++resets); f.reset(); "
       "const r = [resets, e.user.value, e.tos.checked, e.news.checked, e.bio.value]; "
       "f.addEventListener('reset', (ev) => ev.preventDefault(), { once: true }); e.user.value = 'kept'; f.reset(); "
       "r.push(e.user.value); r.join()",
       "1,ann,true,false,hello,kept"},
  };
  for (const ScriptCase& c : cases)
    EXPECT_EQ(page.Run(std::string("{ const f = document.getElementById('f'); ") + c.script + "}"), c.expected) << c.script;
}

// The states a form's controls show: a check box script made indeterminate (until a click that
// is not cancelled checks or unchecks it), a radio group with none checked and a progress bar
// without a value; what the markup checks or selects and each form's first submit button; a
// dialog shown modally.
TEST(PagePlatformTest, ControlsMatchTheirDefaultIndeterminateAndModalStates) {
  PlatformPage page(
      "<form id=f><input type=checkbox id=all><input type=checkbox id=one checked><input type=radio name=r id=r1>"
      "<input type=radio name=r id=r2><select><option id=o1>a<option id=o2 selected>b</select>"
      "<button type=button id=plain>p</button><button id=go>Go</button><input type=submit id=also>"
      "<progress id=bar></progress><progress id=full value=3></progress></form>"
      "<form id=g></form><input type=submit form=g id=outside><input type=radio name=r id=r3 form=g checked>"
      "<dialog id=d><button id=x>X</button></dialog>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"all.indeterminate = true; const r = [ids(':indeterminate'), ids(':default'), ids(':modal')]; "
       "all.indeterminate = false; r.join(' | ')",
       "all r1 r2 bar | one o2 go outside r3 | "},
      {"d.show(); const r = [ids(':modal')]; d.close(); d.showModal(); r.push(ids(':modal')); d.close(); "
       "r.push(ids('dialog:not(:modal)')); r.join(' | ')",
       " | d | d"},
      // The group's second button checked by script: neither is indeterminate, the markup's default
      // unchanged; the button of that name in the other form is of another group and stays checked.
      {"r2.checked = true; [ids(':indeterminate'), ids('input:default')].join(' | ')", "bar | one outside r3"},
      {"all.indeterminate = true; all.click(); const r = [all.indeterminate, all.checked]; all.indeterminate = true; "
       "all.addEventListener('click', (e) => e.preventDefault(), { once: true }); all.click(); "
       "r.push(all.indeterminate, all.checked, one.indeterminate, r3.checked); r.join()",
       "false,true,true,true,false,true"},
  };
  for (const ScriptCase& c : cases)
    EXPECT_EQ(page.Run(std::string("{ const ids = (s) => [...document.querySelectorAll(s)].map((e) => e.id).join(' '); ") +
                       c.script + "}"),
              c.expected)
        << c.script;
}

// A date or time field's value is a valid value of its type or nothing; its range messages speak
// of dates; a check the user is told of puts the focus on the first control that failed.
TEST(PagePlatformTest, DateAndTimeFieldsHoldValidValuesAndReportsFocusTheFirstFailure) {
  PlatformPage page("<form id=f><input id=a><input id=b required><input id=c type=date min=2020-01-01 max=2030-12-31>"
                    "</form>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"['2027-02-29', '2028-02-29', '2027-13-01', '2027-1-02', '12027-01-31', '0000-01-01'].map((v) => "
       "{ c.value = v; return c.value; }).join()",
       ",2028-02-29,,,12027-01-31,"},
      {"const t = document.createElement('input'); const r = []; "
       "for (const [type, v] of [['month', '2027-12'], ['month', '2027-00'], ['week', '2026-W53'], ['week', '2027-W53'], "
       "['time', '23:59:59.5'], ['time', '24:00'], ['time', '9:30'], ['datetime-local', '2027-01-31 09:30'], "
       "['datetime-local', '2027-01-31T25:00']]) { t.type = type; t.value = v; r.push(t.value); } r.join()",
       "2027-12,,2026-W53,,23:59:59.5,,,2027-01-31T09:30,"},
      {"c.value = '2019-05-05'; const r = [c.validity.rangeUnderflow, c.validationMessage]; c.value = '2031-01-01'; "
       "r.push(c.validationMessage); c.value = ''; r.push(c.validity.valid, c.validity.badInput); r.join('|')",
       "true|Value must be 2020-01-01 or later.|Value must be 2030-12-31 or earlier.|true|false"},
      // As numbers: milliseconds since 1970 (a week's Monday), since midnight, months since 1970; and back.
      {"const t = document.createElement('input'); const r = []; "
       "for (const [type, v, n] of [['date', '2027-01-31', 0], ['week', '2026-W53', 1801353600000 /* a Sunday */], "
       "['time', '09:30', 45296789], ['datetime-local', '2027-01-31T09:30', 0], ['month', '2027-12', 0]]) { "
       "t.type = type; t.value = v; r.push(t.valueAsNumber); t.valueAsNumber = n; r.push(t.value); } "
       "t.type = 'date'; t.value = ''; r.push(t.valueAsNumber, t.valueAsDate); t.type = 'week'; t.value = '2027-W01'; "
       "r.push(t.valueAsDate.toISOString()); t.valueAsDate = new Date(Date.UTC(2027, 0, 1)); r.push(t.value); r.join()",
       "1801353600000,1970-01-01,1798416000000,2027-W04,34200000,12:34:56.789,1801387800000,1970-01-01T00:00,695,1970-01,"
       "NaN,,2027-01-04T00:00:00.000Z,2026-W53"},
      {"a.focus(); const r = [f.checkValidity(), document.activeElement.id, f.reportValidity(), document.activeElement.id]; "
       "a.focus(); b.addEventListener('invalid', (e) => e.preventDefault(), { once: true }); c.value = '2019-01-01'; "
       "r.push(f.reportValidity(), document.activeElement.id); a.focus(); c.value = ''; "
       "r.push(b.reportValidity(), document.activeElement.id); b.value = 'x'; r.push(b.reportValidity()); r.join()",
       "false,a,false,b,false,c,false,b,true"},
  };
  for (const ScriptCase& c : cases)
    EXPECT_EQ(page.Run(std::string("{ const f = document.getElementById('f'); const [a, b, c] = f.elements; ") + c.script + "}"),
              c.expected)
        << c.script;
}

// The first element of a document with `autofocus` that can take the focus has it once the
// document is read, unless a script of the page gave the focus first.
TEST(PagePlatformTest, TheFirstAutofocusElementTakesTheFocus) {
  const struct {
    const char* html;
    const char* focused;
  } cases[] = {
      {"<input id=a><input id=b autofocus><input id=c autofocus>", "b"},
      {"<input id=a disabled autofocus><p hidden><input id=b autofocus></p><template><input id=t autofocus></template>"
       "<select id=c autofocus></select>",
       "c"},
      {"<input id=a autofocus><input id=b><script>document.getElementById('b').focus()</script>", "b"},
      {"<div id=a autofocus>not focusable</div>", "BODY"},
  };
  for (const auto& c : cases) {
    PlatformPage page(c.html);
    ASSERT_TRUE(page.loaded());
    EXPECT_EQ(page.Run("document.activeElement.id || document.activeElement.tagName"), c.focused) << c.html;
  }
}

// The pointer's and the URL's states read in queries and match nothing; :focus-within follows the
// focus to the elements around it, through a shadow host, in queries and in style alike.
TEST(PagePlatformTest, StatesOfThePointerMatchNothingAndFocusWithinFollowsTheFocus) {
  PlatformPage page(
      "<style>tr:focus-within { color: rgb(0, 0, 200) } td:hover, td:focus { color: rgb(200, 0, 0) }</style>"
      "<table><tr id=r1><td id=a tabindex=0>a</td></tr><tr id=r2><td id=b tabindex=0>b</td></tr></table>"
      "<div id=host></div>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"[':hover', ':active', ':visited', ':focus-visible', ':target', ':target-within', 'td:not(:hover)']"
       ".map((s) => document.querySelectorAll(s).length).join()",
       "0,0,0,0,0,0,2"},
      {"document.getElementById('a').focus(); "
       "[...document.querySelectorAll(':focus-within')].map((e) => e.id || e.tagName).join()",
       "HTML,BODY,TABLE,TBODY,r1,a"},
      {"const color = (id) => getComputedStyle(document.getElementById(id)).color; "
       "[color('r1'), color('r2'), color('a'), color('b')].join(' ')",
       "rgb(0, 0, 200) rgb(0, 0, 0) rgb(200, 0, 0) rgb(0, 0, 0)"},
      {"document.getElementById('b').focus(); [color('r1'), color('r2')].join(' ')", "rgb(0, 0, 0) rgb(0, 0, 200)"},
      {"const root = document.getElementById('host').attachShadow({ mode: 'closed' }); "
       "root.innerHTML = '<input id=inner>'; root.getElementById('inner').focus(); "
       "[document.getElementById('host').matches(':focus-within'), root.getElementById('inner').matches(':focus-within'), "
       "document.getElementById('r2').matches(':focus-within'), document.body.matches(':focus-within')].join()",
       "true,true,false,true"},
      {"root.getElementById('inner').blur(); document.querySelectorAll(':focus-within').length", "0"},
      {"(() => { try { document.querySelector(':hovering'); } catch (e) { return e.name; } })()", "SyntaxError"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(c.script), c.expected) << c.script;
}

// Blobs are the window's Blob class wherever they come from; File and FileReader over them.
TEST(PagePlatformTest, BlobsFilesAndTheirReader) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"const b = new Blob(['ab', new Uint8Array([99])], { type: 'Text/Plain' }); "
       "[b instanceof Blob, b.size, b.type, Object.prototype.toString.call(b), new Response(b).constructor.name].join()",
       "true,3,text/plain,[object Blob],Response"},
      {"(() => { try { new Blob('abc'); } catch (e) { return e.name; } })()", "TypeError"},
      {"const f = new File(['x', new Blob(['yz'])], 'a.txt', { type: 'text/plain', lastModified: 5 }); "
       "[f instanceof File, f instanceof Blob, f.name, f.size, f.type, f.lastModified, "
       "(() => { try { new File(['x']); } catch (e) { return e.name; } })()].join()",
       "true,true,a.txt,3,text/plain,5,TypeError"},
      // A blob in form data is a File of its name ("blob" without one).
      {"const fd = new FormData(); fd.append('f', new Blob(['abc']), 'up.bin'); fd.append('g', new Blob([])); "
       "const v = fd.get('f'); [v instanceof File, v.name, v.size, fd.get('g').name].join()",
       "true,up.bin,3,blob"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
  // slice() with negative and out-of-range ends; text() of the pieces.
  page.Run("{ const b = new Blob(['hello world']); Promise.all([b.slice(6).text(), b.slice(-5, -1).text(), b.slice(3, 1).size, "
           "b.slice(0, 99, 'x/y').type]).then((r) => console.log('slices', r.join('|'))); } 0");
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:slices world|worl|0|x/y"));
  // A reader answers at once, then its events come in order; a second read while busy throws.
  page.Run("{ const r = new FileReader(); const order = []; "
           "for (const t of ['loadstart', 'progress', 'load', 'loadend']) r.addEventListener(t, (e) => order.push(t + ':' + e.loaded)); "
           "r.onloadend = () => console.log('reader', order.join(' '), r.readyState, r.result); "
           "r.readAsDataURL(new Blob(['abc'], { type: 'text/plain' })); let busy = ''; "
           "try { r.readAsText(new Blob([])); } catch (e) { busy = e.name; } console.log('reader state', r.readyState, r.result, busy); } 0");
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:reader state 1 null InvalidStateError"));
  EXPECT_TRUE(page.harness().RunUntilLogged(
      "console:1:reader loadstart:3 progress:3 load:3 loadend:3 2 data:text/plain;base64,YWJj"));
  page.Run("{ const r = new FileReader(); r.onload = () => console.log('text', r.result); r.readAsText(new Blob(['h\\u00e9'])); "
           "const a = new FileReader(); a.onload = () => console.log('buffer', a.result.byteLength); a.readAsArrayBuffer(new Blob(['abcd'])); "
           "const x = new FileReader(); x.onload = () => console.log('not aborted'); x.onabort = () => console.log('aborted', x.readyState); "
           "x.readAsText(new Blob(['q'])); x.abort(); } 0");
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:text h\xc3\xa9"));
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:buffer 4"));
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:aborted 2"));
  EXPECT_FALSE(page.harness().browser_log().Contains("not aborted"));
}

// document.currentScript is the element of the script that runs: parsed, inserted inline or by
// its src; null once it has run.
TEST(PagePlatformTest, CurrentScriptIsTheRunningScriptsElement) {
  TempFile source("current.js", "console.log('from src', document.currentScript.id, document.currentScript.src.endsWith('current.js'));");
  PlatformPage page("<!doctype html><script id=first data-config=on>console.log('parsed', document.currentScript.id, "
                    "document.currentScript.dataset.config); setTimeout(() => console.log('later', document.currentScript), 0);"
                    "document.currentScript.remove();</script>");
  ASSERT_TRUE(page.loaded());
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:parsed first on"));
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:later null"));
  page.Run("{ const s = document.createElement('script'); s.id = 'inserted'; "
           "s.textContent = \"console.log('inline', document.currentScript.id)\"; document.body.append(s); "
           "const t = document.createElement('script'); t.id = 'loaded'; t.src = '" + source.url() + "'; document.body.append(t); } "
           "String(document.currentScript)");
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:inline inserted"));
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:from src loaded true"));
}

// Mutation observers get the records of what script changed, after it, in one call per observer.
TEST(PagePlatformTest, MutationObserversHearTheChangesScriptMakes) {
  PlatformPage page("<!doctype html><div id=root><p id=a class=x>text</p><ul id=list><li>1</li></ul></div>");
  ASSERT_TRUE(page.loaded());
  // What a record says, in one line.
  page.Run(
      "window.describe = (r) => r.type + ':' + (r.target.id || r.target.nodeName) + ':' + (r.attributeName || '') + ':' + "
      "(r.oldValue ?? '-') + ':+' + [...r.addedNodes].map((n) => n.nodeName).join(',') + ':-' + "
      "[...r.removedNodes].map((n) => n.nodeName).join(',') + ':' + (r.previousSibling ? r.previousSibling.nodeName : '') + "
      "':' + (r.nextSibling ? r.nextSibling.nodeName : ''); 0");
  const ScriptCase cases[] = {
      // Queued, not delivered, while the script runs.
      {"const root = document.getElementById('root'); let calls = 0; window.seen = []; "
       "window.mo = new MutationObserver((list, o) => { ++calls; seen.push(...list.map(describe)); "
       "console.log('records ' + calls + ' ' + (o === mo) + ' ' + seen.join(' ')); }); "
       "mo.observe(root, { childList: true, subtree: true, attributes: true, attributeOldValue: true, characterData: true, "
       "characterDataOldValue: true }); const a = document.getElementById('a'); a.setAttribute('class', 'y'); "
       "a.classList.add('z'); a.firstChild.data = 'new'; document.getElementById('list').append(document.createElement('li')); "
       "a.remove(); String(seen.length)",
       "0"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
  EXPECT_TRUE(page.harness().RunUntilLogged(
      "console:1:records 1 true attributes:a:class:x:+:-:: attributes:a:class:y:+:-:: characterData:#text::text:+:-:: "
      "childList:list::-:+LI:-:LI: childList:root::-:+:-P::UL"));
  const ScriptCase more[] = {
      // takeRecords empties the queue; markup records what went and came; a filter and disconnect.
      {"const list = document.getElementById('list'); list.innerHTML = '<li>x</li><li>y</li>'; "
       "const taken = mo.takeRecords().map(describe); mo.disconnect(); list.append('not seen'); "
       "const filtered = new MutationObserver(() => {}); filtered.observe(list, { attributeFilter: ['title'] }); "
       "list.id = 'list2'; list.title = 't'; const f = filtered.takeRecords().map(describe); list.id = 'list'; "
       "taken.concat(f).join(' ')",
       "childList:list::-:+LI,LI:-LI,LI:: attributes:list2:title:-:+:-::"},
      {"const r = []; const o = new MutationObserver(() => {}); "
       "for (const options of [{}, { attributeOldValue: true, attributes: false }, { characterDataOldValue: true, characterData: false }]) "
       "{ try { o.observe(document.body, options); } catch (e) { r.push(e.name); } } "
       "try { o.observe({}, { childList: true }); } catch (e) { r.push(e.name); } "
       "try { new MutationObserver(1); } catch (e) { r.push(e.name); } r.join()",
       "TypeError,TypeError,TypeError,TypeError,TypeError"},
  };
  for (const ScriptCase& c : more) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
}

// An exception nobody caught reaches the window's error event first (listeners and onerror, with
// the error's parts); one they cancel stays off the console. What an error listener throws is
// reported without another event.
TEST(PagePlatformTest, UncaughtErrorsReachTheWindowsErrorEventFirst) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  page.Run("{ window.addEventListener('error', (e) => { console.log('error event', e instanceof ErrorEvent, e.message, "
           "e.error && e.error.message, e.lineno > 0, e.cancelable); if (e.error && e.error.message === 'quiet') e.preventDefault(); "
           "if (e.error && e.error.message === 'nested') throw new Error('from the listener'); }); "
           "window.onerror = (message, source, line, column, error) => { console.log('onerror', message, typeof source, error && error.message); "
           "return error && error.message === 'by onerror'; }; "
           "const t = new EventTarget(); t.addEventListener('x', () => { throw new Error('quiet'); }); t.dispatchEvent(new Event('x')); "
           "setTimeout(() => { throw new Error('loud'); }, 0); setTimeout(() => { throw new Error('by onerror'); }, 0); "
           "setTimeout(() => { throw new Error('nested'); }, 0); setTimeout(() => console.log('after the errors'), 0); } 0");
  ASSERT_TRUE(page.harness().RunUntilLogged("console:1:after the errors"));
  auto& log = page.harness().browser_log();
  EXPECT_TRUE(log.Contains("console:1:error event true Uncaught Error: quiet quiet true true"));
  EXPECT_TRUE(log.Contains("console:1:onerror Uncaught Error: quiet string quiet"));
  EXPECT_FALSE(log.Contains("console:4:Uncaught Error: quiet"));
  EXPECT_TRUE(log.Contains("console:1:error event true Uncaught Error: loud loud true true"));
  EXPECT_TRUE(log.Contains("console:4:Uncaught Error: loud"));
  EXPECT_TRUE(log.Contains("console:1:onerror Uncaught Error: by onerror string by onerror"));
  EXPECT_FALSE(log.Contains("console:4:Uncaught Error: by onerror"));
  EXPECT_TRUE(log.Contains("console:4:Uncaught Error: from the listener"));
  EXPECT_TRUE(log.Contains("console:4:Uncaught Error: nested"));
}

// The lines and columns of a page's inline scripts are those of its document, as its author's
// editor shows them (an error's lineno and colno), also in a script that starts on the line of its
// tag and in one indented by tabs; a script made by script counts from its own start.
TEST(PagePlatformTest, InlineScriptsStandAtTheirPlaceInTheDocument) {
  PlatformPage page(
      "<!DOCTYPE html>\n"
      "<title>lines</title>\n"
      "<script>\n"
      "window.where = [];\n"
      "window.addEventListener('error', (e) => { where.push(e.lineno + ':' + e.colno); e.preventDefault(); });\n"
      "throw 1;\n"
      "</script>\n"
      "<p>between</p>\n"
      "\t<script>where.push('-'); throw 2;</script>\n"
      "<script>\n"
      "\n"
      "  \t  throw 3;\n"
      "</script>\n");
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Run("where.join(' ')"), "6:1 - 9:27 12:6");
  EXPECT_EQ(page.Run("const s = document.createElement('script'); s.text = '\\n\\n  throw 4;'; "
                     "document.body.append(s); where.pop()"),
            "3:3");
}

// A link's URL is read and changed by its parts as `location`'s are, resolved against the
// document; a link without a usable href has empty parts and takes no change.
TEST(PagePlatformTest, LinksReadAndChangeTheirUrlByParts) {
  PlatformPage page(
      "<a id=full href='http://u:p@example.test:8080/x/y?q=1#frag'>f</a><a id=rel href='stats?n=2'>r</a>"
      "<a id=none>n</a><a id=bad href='http://[::'>b</a><map><area id=spot href='/map#m'></map>");
  ASSERT_TRUE(page.loaded());
  const std::string dir = page.url().substr(7, page.url().rfind('/') - 6);
  const ScriptCase cases[] = {
      {"const a = document.getElementById('full'); "
       "[a.protocol, a.username, a.password, a.host, a.hostname, a.port, a.pathname, a.search, a.hash, a.origin].join(' ')",
       "http: u p example.test:8080 example.test 8080 /x/y ?q=1 #frag http://example.test:8080"},
      {"const a = document.getElementById('full'); a.pathname = '/z'; a.search = 'k=v'; a.hash = ''; a.port = '81'; "
       "a.hostname = 'other.test'; a.protocol = 'https'; a.getAttribute('href')",
       "https://u:p@other.test:81/z?k=v"},
      {"const a = document.getElementById('rel'); [a.protocol, a.host, a.search, a.origin].join(' ')", "file:  ?n=2 null"},
      {"const a = document.getElementById('none'); a.pathname = '/q'; "
       "[a.protocol, a.pathname, a.host, a.origin, a.getAttribute('href')].join('|')",
       ":||||"},
      {"const a = document.getElementById('bad'); a.hash = 'x'; [a.protocol, a.hash, a.getAttribute('href')].join('|')",
       ":||http://[::"},
      {"const s = document.getElementById('spot'); "
       "[s instanceof HTMLAreaElement, s.hash, String(s) === s.href, document.links.length].join()",
       "true,#m,true,4"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
  EXPECT_EQ(page.Run("document.getElementById('rel').pathname"), dir + "stats");
}

// Small window facilities pages call often: CSS.escape, new Option, value line breaks,
// reportError and idle callbacks.
TEST(PagePlatformTest, CssEscapeOptionsValuesReportErrorAndIdleCallbacks) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"['#id', '1a', '-1', '-', 'a b', '\u00fc\\0', '_x-y', '--v'].map((t) => CSS.escape(t)).join('|')",
       "\\#id|\\31 a|-\\31 |\\-|a\\ b|\u00fc\ufffd|_x-y|--v"},
      {"const o = new Option('Red', 'r', false, true); const p = new Option(); "
       "[o.nodeName, o.text, o.value, o.selected, o instanceof HTMLOptionElement, p.text, p.selected].join()",
       "OPTION,Red,r,true,true,,false"},
      {"const t = document.createElement('textarea'); t.value = 'a\\r\\nb\\rc'; const i = document.createElement('input'); "
       "i.value = 'x\\ny\\r'; JSON.stringify([t.value, i.value])",
       "[\"a\\nb\\nc\",\"xy\"]"},
      {"String(reportError(new Error('reported')))", "undefined"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
  EXPECT_TRUE(page.harness().RunUntilLogged("console:4:Uncaught Error: reported"));
  page.Run("{ const dropped = requestIdleCallback(() => console.log('cancelled idle')); cancelIdleCallback(dropped); "
           "requestIdleCallback((d) => console.log('idle', d.didTimeout, typeof d.timeRemaining())); } 0");
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:idle false number"));
  EXPECT_FALSE(page.harness().browser_log().Contains("console:1:cancelled idle"));
}

// window.postMessage to the window itself: cloned at once, delivered later with the window as its
// source and the document's origin (as the browser names it to window messages); a target origin that is not the document's drops it; what
// cannot be cloned or is too large throws in the sender.
TEST(PagePlatformTest, APostMessageToTheOwnWindow) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  page.Run("window.got = []; window.addEventListener('message', (e) => { got.push([JSON.stringify(e.data), e.source === window, e.origin].join(' ')); "
           "if (e.data === 'last') console.log('own messages: ' + got.join('; ')); }); 0");
  const ScriptCase cases[] = {
      {"const v = { a: [1] }; postMessage(v, '*'); v.a.push(2); window.postMessage('to /'); "
       "postMessage('elsewhere', 'https://elsewhere.test'); postMessage('opts', { targetOrigin: '*' }); got.length",
       "0"},
      {"(() => { try { postMessage(() => 1, '*'); } catch (e) { return e.name; } })()", "DataCloneError"},
      {"(() => { try { postMessage('x'.repeat(17 << 20), '*'); } catch (e) { return e.name + ' ' + (e instanceof DOMException); } })()",
       "DataCloneError true"},
      {"(() => { try { postMessage('x', 'not an origin'); } catch (e) { return e.name; } })()", "SyntaxError"},
      {"(() => { try { postMessage(); } catch (e) { return e.name; } })()", "TypeError"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
  page.Run("postMessage('last', '*'); 0");
  EXPECT_TRUE(page.harness().RunUntilLogged(
      "console:1:own messages: {\"a\":[1]} true file://; \"to /\" true file://; \"opts\" true file://; "
      "\"last\" true file://"));
}

// The shapes that once took time by the square of their size, at sizes where that showed (their
// times are the page DOM benchmark's): many siblings through innerHTML, many listeners on one
// target, a deep chain of appendChild; each still means what it should.
TEST(PagePlatformTest, ManySiblingsListenersAndADeepChain) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"const host = document.createElement('div'); document.body.append(host); "
       "host.innerHTML = Array.from({ length: 40000 }, (_, i) => '<p>line ' + i + '</p>').join('\\n'); "
       "const ps = host.children; const r = [ps.length, ps[39999].textContent, ps[20000].previousElementSibling.textContent]; "
       "host.insertAdjacentHTML('afterbegin', '<b>first</b><b>second</b>'); r.push(host.firstElementChild.nextElementSibling.textContent, "
       "host.children[2].textContent); host.remove(); r.join()",
       "40000,line 39999,line 19999,second,line 0"},
      {"const t = document.createElement('div'); let calls = 0; const fs = [];"
       "for (let i = 0; i < 80000; ++i) { const f = () => ++calls; fs.push(f); t.addEventListener('x', f); t.addEventListener('x', f); }"
       "t.dispatchEvent(new Event('x')); const once = calls;"
       "for (let i = 0; i < 80000; i += 2) t.removeEventListener('x', fs[i]);"
       "t.addEventListener('x', fs[0]); calls = 0; const order = []; t.addEventListener('x', () => order.push(calls));"
       "t.dispatchEvent(new Event('x')); [once, calls, order[0]].join()",
       "80000,40001,40001"},
      {"let at = document.body; for (let i = 0; i < 20000; ++i) at = at.appendChild(document.createElement('i'));"
       "let depth = 0; for (let n = at; n !== document.body; n = n.parentNode) ++depth;"
       "const top = document.body.lastChild; top.remove(); [depth, at.isConnected, document.body.contains(at)].join()",
       "20000,false,false"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
}

// The child lists, ids, class lists, attributes and child positions that script changes, checked
// against a plain model: front, middle and back changes keep order, siblings and :nth-child
// true; ids answer the first element of the document in tree order; class lists write tokens as
// token lists do; many attributes keep their order through removals.
TEST(PagePlatformTest, IndexedChildListsIdsClassesAndAttributesStayTrue) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"const host = document.createElement('div'); document.body.append(host); const model = []; let seed = 7; "
       "const next = (m) => (seed = (seed * 1103515245 + 12345) % 2147483648) % m; let made = 0, bad = 0; "
       "for (let step = 0; step < 3000; ++step) { const op = next(6); "
       "  if (op < 3 || !model.length) { const at = [0, model.length, next(model.length + 1)][op % 3]; const e = document.createElement('i'); e.id = 'n' + made++; "
       "    host.insertBefore(e, host.childNodes[at] ?? null); model.splice(at, 0, e); } "
       "  else { const at = [0, model.length - 1, next(model.length)][op % 3]; host.removeChild(model[at]); model.splice(at, 1); } "
       "  if (step % 97 === 0) { const kids = host.childNodes; if (kids.length !== model.length || model.some((e, i) => kids[i] !== e)) ++bad; "
       "    for (let i = 0; i < model.length; i += 7) { if (model[i].previousSibling !== (model[i - 1] ?? null) || model[i].nextSibling !== (model[i + 1] ?? null)) ++bad; "
       "      if (host.querySelector(':scope > :nth-child(' + (i + 1) + ')') !== model[i] || !model[i].matches(':nth-last-child(' + (model.length - i) + ')')) ++bad; } } } "
       "const r = [bad, host.children.length === model.length, host.firstElementChild === model[0], host.lastElementChild === model[model.length - 1]]; host.remove(); r.join()",
       "0,true,true,true"},
      {"const kept = document.body.childNodes; const again = document.body.childNodes; const fresh = document.createElement('b'); document.body.append(fresh); "
       "const after = document.body.childNodes; const r = [kept === again, Object.isFrozen(kept), after !== kept, after[after.length - 1] === fresh, kept.includes(fresh)]; "
       "fresh.remove(); r.join()",
       "true,true,true,true,false"},
      {"const a = document.createElement('p'); a.id = 'twin'; const b = document.createElement('p'); b.setAttribute('id', 'twin'); "
       "const r = [document.getElementById('twin')]; document.body.append(a); r.push(document.getElementById('twin') === a); "
       "document.body.prepend(b); r.push(document.getElementById('twin') === b); b.id = 'other'; r.push(document.getElementById('twin') === a, document.getElementById('other') === b); "
       "a.remove(); r.push(document.getElementById('twin')); const copy = b.cloneNode(); r.push(document.getElementById('other') === b); b.remove(); "
       "r.push(document.getElementById('other')); const f = document.createDocumentFragment(); f.append(copy); document.body.append(f); "
       "r.push(document.getElementById('other') === copy); copy.removeAttribute('id'); r.push(document.getElementById('other')); copy.remove(); r.join()",
       ",true,true,true,true,,true,,true,"},
      {"const e = document.createElement('div'); const r = []; e.classList.add(); r.push(e.getAttribute('class') === ''); "
       "e.className = ' a\\tb  a '; r.push(e.classList.length, e.classList.contains('b')); e.classList.add('c', 'a'); r.push(e.className); "
       "e.classList.add('d'); e.setAttribute('class', 'x y'); r.push(e.classList.contains('d'), e.classList.contains('y'), e.classList.length); "
       "e.classList.remove('x'); e.classList.add('z'); r.push(e.className, e.classList.toggle('y'), e.className); "
       "try { e.classList.add('ok', 'has space'); } catch (x) { r.push(x.name, e.className); } r.join('|')",
       "true|2|true|a b c|false|true|2|y z|false|z|InvalidCharacterError|z"},
      {"const e = document.createElement('div'); for (let i = 0; i < 20; ++i) e.setAttribute('a' + i, String(i)); "
       "e.removeAttribute('a3'); e.removeAttribute('a15'); e.setAttribute('a5', 'five'); e.setAttribute('a3', 'back'); "
       "[e.getAttribute('a3'), e.getAttribute('a5'), e.getAttribute('a15'), e.getAttribute('a19'), e.getAttributeNames().slice(2, 5).join(' '), "
       "e.getAttributeNames().length, e.matches('[a19=\"19\"]')].join()",
       "back,five,,19,a2 a4 a5,19,true"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(std::string("{") + c.script + "}"), c.expected) << c.script;
}

// Each DOM shape that once took time by the square of its size (its growth is measured by
// bench/page_dom/page_dom_growth_bench) answers what it should at 10k, 20k and 40k, and again
// after the other sizes ran (ids of elements not yet collected, lists of earlier runs).
TEST(PagePlatformTest, DomShapesAnswerAtEverySize) {
  PlatformPage page("<p>w</p>");
  ASSERT_TRUE(page.loaded());
  page.Run(std::string(engine::testing::kDomGrowthShapes) + "0");
  for (const char* name : engine::testing::kDomGrowthShapeNames) {
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 3; ++i) {
        const int size = 10000 << i;
        EXPECT_EQ(page.Run("shapes." + std::string(name) + "(" + std::to_string(size) + ")[1]"), "true")
            << name << " at " << size << " in round " << round;
      }
    }
  }
}

// Scripts that page script inserts run (inline ones at once, those with a src after their load,
// then load or error at the element); those of markup set through innerHTML never do.
TEST(PagePlatformTest, InsertedScriptsRun) {
  TempFile library("library.js", "window.fromLibrary = (window.fromLibrary || 0) + 1;");
  PlatformPage page("<p>scripts</p>");
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Run("const inline = document.createElement('script'); inline.textContent = 'window.ran = (window.ran || 0) + 1'; "
                     "document.body.appendChild(inline); document.body.appendChild(inline); "
                     "document.body.insertAdjacentHTML('beforeend', '<script>window.fromMarkup = 1</' + 'script>'); "
                     "const held = document.createElement('script'); held.textContent = 'window.held = 1'; "
                     "const later = document.createElement('div'); later.appendChild(held); "
                     "[window.ran, window.fromMarkup, window.held, (document.body.appendChild(later), window.held)].join()"),
            "1,,,1");
  page.Run("const external = document.createElement('script'); external.src = '" + library.path().filename().string() +
           "'; external.onload = () => console.log('library loaded', window.fromLibrary); "
           "const missing = document.createElement('script'); missing.src = 'no-such-file.js'; "
           "missing.addEventListener('error', () => console.log('missing failed')); document.head.append(external, missing); 0");
  ASSERT_TRUE(page.harness().RunUntilLogged("console:1:library loaded 1"));
  ASSERT_TRUE(page.harness().RunUntilLogged("console:1:missing failed"));
}

// A hidden page's documents hear visibilitychange and hold their animation frames until shown.
TEST(PagePlatformTest, VisibilityHoldsAnimationFrames) {
  PlatformPage page(
      "<script>document.addEventListener('visibilitychange', () => console.log('visibility', document.visibilityState, "
      "document.hidden));</script>");
  ASSERT_TRUE(page.loaded());
  page.harness().OnBrowser([&] { page.harness().page()->WasHidden(); });
  ASSERT_TRUE(page.harness().RunUntilLogged("console:1:visibility hidden true"));
  page.Run("requestAnimationFrame(() => console.log('frame while', document.visibilityState)); 0");
  page.harness().OnBrowser([&] { page.harness().page()->WasShown(); });
  ASSERT_TRUE(page.harness().RunUntilLogged("console:1:frame while visible"));
  const std::vector<std::string> lines = page.harness().browser_log().lines();
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("console:1:visibility visible false"), at("console:1:frame while visible"));
}

// pushState and replaceState move within the document and the page's history; a move back to an
// entry of the document fires popstate with its state, and the entries' count follows.
TEST(PagePlatformTest, HistoryWithinTheDocument) {
  PlatformPage page("<script>addEventListener('popstate', (e) => console.log('popstate', JSON.stringify(e.state), location.search));</script>");
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Run("history.pushState({ n: 1 }, '', '?one'); history.pushState({ n: 2 }, '', '?two'); "
                     "history.replaceState({ n: 3 }, ''); [history.length, JSON.stringify(history.state), location.search].join()"),
            "3,{\"n\":3},?two");
  EXPECT_EQ(page.Run("(() => { try { history.pushState(null, '', 'http://elsewhere.test/') } catch (e) { return e.name } })()"),
            "SecurityError");
  page.Run("history.back(); 0");
  ASSERT_TRUE(page.harness().RunUntilLogged("console:1:popstate {\"n\":1} ?one"));
  page.harness().OnBrowser([&] { page.harness().page()->controller().GoForward(); });
  ASSERT_TRUE(page.harness().RunUntilLogged("console:1:popstate {\"n\":3} ?two"));
  EXPECT_EQ(page.Run("location.hash = 'part'; [history.length, location.hash].join()"), "4,#part");
  // hashchange comes in a task of its own, after the script that moved the fragment.
  EXPECT_EQ(page.Run("addEventListener('hashchange', (e) => console.log('hashchange', e.oldURL.split('#')[1], "
                     "e.newURL.split('#')[1], self.after)); self.after = false; location.hash = 'more'; "
                     "self.after = true; 'set'"),
            "set");
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:hashchange part more true"));
}

// A page nesting 100,000 elements loads with its tree held to the depth limit; innerHTML of the
// same and of a 50 MiB string leaves the page working.
TEST(PagePlatformTest, HostileTreesStayBounded) {
  std::string deep = "<body><p id=top>top</p>";
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "<span id=bottom>bottom</span>";
  for (int i = 0; i < 100000; ++i) deep += "</div>";
  deep += "<script>console.log('ran after', document.querySelectorAll('div').length)</script>";
  PlatformPage page(deep);
  ASSERT_TRUE(page.loaded());
  EXPECT_TRUE(page.harness().browser_log().Contains("console:1:ran after 100000"));
  // The depth of the deepest of the elements below `root` that the reader nested: its last
  // elements, the leaf and one from the middle.
  const std::string depth =
      "(root) => { const all = root.querySelectorAll('div, span'); let most = 0; "
      "for (const e of [all[all.length - 1], all[all.length - 2], all[all.length >> 1]]) { let d = 0; "
      "for (let at = e.parentNode; at; at = at.parentNode) ++d; if (d > most) most = d; } return most; }";
  EXPECT_EQ(page.Run("[(" + depth + ")(document), document.getElementById('bottom').textContent].join()"), "512,bottom");
  EXPECT_EQ(page.Run("const host = document.createElement('section'); document.body.append(host); "
                     "host.innerHTML = '<div>'.repeat(100000) + 'deep'; "
                     "[(" + depth + ")(host) <= 512, host.textContent, host.querySelectorAll('div').length].join()"),
            "true,deep,100000");
  EXPECT_EQ(page.Run("(() => { try { document.body.innerHTML = 'x'.repeat(50 * 1024 * 1024); return 'parsed'; } "
                     "catch (e) { return e.name; } })()"),
            "NotSupportedError");
  // Script may nest deeper than the reader does; every walk copes.
  EXPECT_EQ(page.Run("let at = document.body; for (let i = 0; i < 20000; ++i) at = at.appendChild(document.createElement('i')); "
                     "at.textContent = 'leaf'; const html = document.body.innerHTML.length; document.body.textContent = ''; "
                     "[html > 100000, document.body.childNodes.length, document.querySelector('p')].join()"),
            "true,0,");
}

}  // namespace
}  // namespace engine
