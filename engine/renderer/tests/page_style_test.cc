// Style sheets in a page: <style> and linked sheets, the CSS object model over them, constructed
// and adopted sheets, and the cascade getComputedStyle answers (origins, importance, specificity,
// inheritance, custom properties, shorthands, shadow trees, inserted sheets).
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/script_page.h"

namespace engine {
namespace {

using StylePage = testing::ScriptPage;
using testing::ScriptCase;
using TempFile = testing::TempPageFile;

// Runs the scripts in order against one page, so whatever a case changes in the document or its
// sheets is still there for the next; several tables below depend on that. A mismatch is recorded
// with EXPECT_EQ and the loop goes on, so after a failed case that should have changed something,
// later failures may be mere consequences. Tables declare const names such as s and r again and
// again, which works as long as Run gives each script a scope of its own. A script's value is that
// of its last expression.
void ExpectCases(StylePage& page, std::initializer_list<ScriptCase> cases) {
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(c.script), c.expected) << c.script;
}

// The order and number of the top-level rules matter as much as their content, because cases
// address them by index: 17 rules in all, .bad at 7, the first @media at 8 and @keyframes at 16. A
// rule added in the middle shifts these and the list of constructor names taken with slice(8). The
// statement "@layer base, top" fixes the layer order before either block appears, so top ranks
// later than base although its block is written first.
const char kCascadePage[] = R"(<!doctype html><html><head><style>
  :root { --accent: #ff0000; --gap: 4px; }
  body { color: rgb(1, 2, 3); font-size: 20px }
  p { color: blue; margin: 1px 2px; }
  #one { color: green }
  .warn { color: orange !important; }
  p.x { color: purple; padding: var(--gap) var(--missing, 7px); }
  div > span { border: 2px solid var(--accent); font: italic bold 10px/2 serif }
  .bad { color: ; margin-left: 9px; width: 10px !imp; height: 3em }
  @media print { p { color: black } }
  @media screen and (prefers-color-scheme: light) { .media { color: teal } }
  @supports (display: flex) { .sup { display: flex } }
  @supports not (display: flex) { .sup { display: grid } }
  @layer base, top;
  @layer top { .layered { color: red } }
  @layer base { .layered { color: lime } }
  @font-face { font-family: x; src: url(x.woff) }
  @keyframes spin { from { opacity: 0 } }
</style></head><body>
<p id="one" class="x warn" style="margin-left: 5px">a</p>
<p id="two" style="color: navy !important">b</p>
<p id="three" class="x">c</p>
<div><span id="s">d</span></div>
<div class="bad" id="bad"></div>
<div class="media sup layered" id="m"></div>
<script>console.log('loaded:' + location.href)</script>
</body></html>)";

// Worked values: #one matches blue, purple, green and an important orange, so orange wins. Its
// margin starts as 1px 2px from the p rule and the style attribute replaces the left side, which
// reads back as 1px 2px 1px 5px. #bad inherits 20px from body, so 3em becomes 60px, while its
// width stays auto because "!imp" is no valid priority. #m is teal because .media is outside any
// layer and so outranks the red and lime of the layered rules.
TEST(PageStyleTest, TheCascadeGivesComputedValues) {
  StylePage page(kCascadePage);
  ASSERT_TRUE(page.loaded());
  const std::string get = "const g = (id, p) => getComputedStyle(document.getElementById(id)).getPropertyValue(p);";
  // Each c_str() points into a temporary string that lives until the end of the full expression,
  // which here includes the whole ExpectCases call. Moving the table into a named variable first
  // would end those temporaries before the scripts run and leave the pointers dangling.
  ExpectCases(page, {
      // importance beats the id; an id beats classes; the style attribute beats every rule.
      {(get + "g('one', 'color')").c_str(), "rgb(255, 165, 0)"},
      {(get + "g('two', 'color')").c_str(), "rgb(0, 0, 128)"},
      {(get + "g('three', 'color')").c_str(), "rgb(128, 0, 128)"},
      {(get + "[g('one', 'margin-left'), g('one', 'margin-top'), g('one', 'margin')].join()").c_str(), "5px,1px,1px 2px 1px 5px"},
      // var() with a fallback, an inherited custom property, one that is missing.
      {(get + "[g('three', 'padding-top'), g('three', 'padding-right'), g('three', '--accent')].join()").c_str(), "4px,7px,#ff0000"},
      {(get + "[g('s', 'border-top-color'), g('s', 'border-left-width'), g('s', 'border-left-style')].join()").c_str(), "rgb(255, 0, 0),2px,solid"},
      {(get + "[g('s', 'font-style'), g('s', 'font-weight'), g('s', 'font-size'), g('s', 'line-height'), g('s', 'font-family')].join()").c_str(), "italic,700,10px,2,serif"},
      // inherited from body; not inherited: the initial value.
      {(get + "[g('m', 'color') === 'rgb(0, 128, 128)', g('bad', 'color'), g('bad', 'background-color'), g('bad', 'display')].join()").c_str(), "true,rgb(1, 2, 3),rgba(0, 0, 0, 0),block"},
      // A bad declaration is dropped, the rest of its rule kept; em against the element's font size.
      {(get + "[g('bad', 'margin-left'), g('bad', 'width'), g('bad', 'height')].join()").c_str(), "9px,auto,60px"},
      {(get + "[g('m', 'display')].join()").c_str(), "flex"},
      // A later layer beats an earlier one, and unlayered rules beat both (none here).
      {"getComputedStyle(document.getElementById('m')).color", "rgb(0, 128, 128)"},
      {"document.styleSheets.length + ':' + document.styleSheets[0].cssRules.length", "1:17"},
      {"[...document.styleSheets[0].cssRules].map((r) => r.constructor.name).slice(8).join()",
       "CSSMediaRule,CSSMediaRule,CSSSupportsRule,CSSSupportsRule,CSSLayerStatementRule,CSSLayerBlockRule,CSSLayerBlockRule,CSSFontFaceRule,CSSKeyframesRule"},
      {"document.styleSheets[0].cssRules[16].cssText.startsWith('@keyframes spin')", "true"},
      {"document.styleSheets[0].cssRules[7].style.cssText", "margin-left: 9px; height: 3em;"},
  });
}

// A pseudo-element's values come from the rules that end in it, inheriting from its element's.
TEST(PageStyleTest, PseudoElementsHaveACascadeOfTheirOwn) {
  // The p rule's 10px is the base for the em values: margin-left 2em on ::before and font-size 2em
  // on ::first-letter both give 20px. #one is teal by its style attribute, so its ::after inherits
  // teal, while its ::before takes blue from p.b:before because a rule that matches the
  // pseudo-element beats an inherited value. The two hover rules would turn the link's ::before
  // lime if they matched; the expected rgb(0, 0, 238) is the default link colour inherited from
  // the anchor.
  StylePage page(R"(<!doctype html><style>
    p { color: red; font-size: 10px }
    p::before { content: 'x'; margin-left: 2em }
    p.b:before { color: blue }
    #one::after { content: counter(c) }
    a:hover::before, ::before:hover { color: lime }
    li::marker { color: green }
    input::placeholder { color: rgb(1, 2, 3) }
    p::first-line { font-weight: bold } p::first-letter { font-size: 2em }
  </style><p id="one" class="b" style="color: teal">a</p><p id="two">b</p><ul><li id="li">i</li></ul>
  <input id="field" placeholder="x"><a id="link" href="#">a</a><div id="plain"></div>
  <script>console.log('loaded:' + location.href)</script>)");
  ASSERT_TRUE(page.loaded());
  const std::string get = "const g = (id, pseudo, p) => getComputedStyle(document.getElementById(id), pseudo).getPropertyValue(p);";
  // Does the work of ExpectCases for scripts that need the g helper: the prefix is joined on
  // inside the loop, so the table can hold plain literals with no temporaries to keep alive, and a
  // failure prints the short script without the prefix. The getter's text goes before every
  // script, including those that call getComputedStyle directly.
  auto cases = [&](std::initializer_list<std::pair<const char*, const char*>> list) {
    for (const auto& [script, expected] : list) EXPECT_EQ(page.Run(get + script), expected) << script;
  };
  // The case that inserts a rule for #two::after has to stay behind the one that expects "none"
  // for the same pseudo-element, since the inserted rule remains in the sheet. Inserting at index
  // 0 is enough for it to win, as no other rule gives #two an ::after.
  cases({
      // The pseudo-element's own rules; the element's style attribute reaches it only through inheritance.
      {"[g('one', '::before', 'content'), g('one', '::before', 'color'), g('one', '::before', 'margin-left')].join()", "\"x\",rgb(0, 0, 255),20px"},
      {"[g('one', '::after', 'content'), g('one', '::after', 'color'), g('two', '::before', 'color')].join()", "counter(c),rgb(0, 128, 128),rgb(255, 0, 0)"},
      // No content rule: none for ::before and ::after; the element itself keeps normal.
      {"[g('two', '::after', 'content'), g('one', '', 'content'), g('one', null, 'margin-left')].join()", "none,normal,0px"},
      // Rules of states the page never has do not apply.
      {"g('link', '::before', 'color')", "rgb(0, 0, 238)"},
      {"[g('li', '::marker', 'color'), g('li', '::marker', 'white-space'), g('li', '::marker', 'content')].join()", "rgb(0, 128, 0),pre,normal"},
      {"[g('field', '::placeholder', 'color'), g('plain', '::placeholder', 'color')].join()", "rgb(1, 2, 3),rgb(117, 117, 117)"},
      {"[g('one', '::first-line', 'font-weight'), g('one', '::first-letter', 'font-size'), g('one', ':first-letter', 'font-size')].join()", "700,20px,20px"},
      // One of no colon is the element; an unknown one (or a single colon where CSS 2 had none) has no values.
      {"[g('one', 'before', 'content'), g('one', '::bogus', 'color'), g('li', ':marker', 'color')].join('|')", "normal||"},
      {"[getComputedStyle(one, '::bogus').length, getComputedStyle(one, '::BEFORE').length > 100].join()", "0,true"},
      {"document.styleSheets[0].insertRule('#two::after { content: \"y\" }', 0); g('two', '::after', 'content')", "\"y\""},
  });
}

// @keyframes rules in the object model and the animation properties computed (nothing runs them).
TEST(PageStyleTest, KeyframesRulesAndAnimationProperties) {
  // The shorthand on #d spells out its parts in an unusual order and reads back in a fixed one,
  // with 500ms written as 0.5s and the missing delay filled in as 0s. On #e the shorthand gives
  // two animations, then the longhand replaces the delay list with a single -250ms. The lists now
  // differ in length (two names, one delay), so no shorthand text can express them and s.animation
  // is the empty string.
  StylePage page(R"(<!doctype html><style>
    @keyframes spin { from { opacity: 0 } 50% { opacity: 0.5 } to { opacity: 1 } }
    #d { animation: spin 500ms ease-in 2 alternate both }
    #e { animation: 1s a, 2s linear infinite b paused; animation-delay: -250ms }
  </style><div id="d"></div><div id="e"></div>
  <script>console.log('loaded:' + location.href)</script>)");
  ASSERT_TRUE(page.loaded());
  // The cases that edit the @keyframes rule build on each other. It starts as 0%, 50%, 100%;
  // appending 30% and deleting "from" leaves 50%, 100%, 30%, as "77%" matches nothing. The next
  // case therefore rekeys the former 50% frame through index 0, and the name becomes turn. The
  // computed animation-name of #d is still spin afterwards, since it comes from the declaration
  // and not from the rule. The insertion at index 0 comes last because it moves the first rule
  // along to index 1.
  ExpectCases(page, {
      {"const r = document.styleSheets[0].cssRules[0];"
       "[r.constructor.name, r.type, r.name, r.cssRules.length, r.length, r[1].keyText, r.cssRules[0].keyText,"
       " r.cssRules[0].constructor.name, r.cssRules[0].type, r.cssRules[0].parentRule === r].join()",
       "CSSKeyframesRule,7,spin,3,3,50%,0%,CSSKeyframeRule,8,true"},
      {"const r = document.styleSheets[0].cssRules[0];"
       "[r.findRule('to').style.opacity, r.findRule('100%') === r.findRule('to'), r.findRule('30%'), r.findRule('to').cssText].join('|')",
       "1|true||100% { opacity: 1; }"},
      // Appended last; a text that is no keyframe appends nothing; deleted by offsets.
      {"const r = document.styleSheets[0].cssRules[0]; r.appendRule('30% { opacity: 0.3 }'); r.appendRule('bogus { }');"
       "r.deleteRule('from'); r.deleteRule('77%'); [...r.cssRules].map((k) => k.keyText).join()", "50%,100%,30%"},
      {"const r = document.styleSheets[0].cssRules[0]; r.cssRules[0].keyText = 'to, 10%'; r.name = 'turn';"
       "[r.cssRules[0].keyText, r.cssText.split('\\n')[0]].join('|')", "100%, 10%|@keyframes turn {"},
      {"try { document.styleSheets[0].cssRules[0].cssRules[0].keyText = '120%'; 'no' } catch (e) { e.name }", "SyntaxError"},
      {"const s = getComputedStyle(d); ['name', 'duration', 'timing-function', 'delay', 'iteration-count', 'direction', 'fill-mode',"
       " 'play-state'].map((p) => s.getPropertyValue('animation-' + p)).join('|') + '|' + s.animation",
       "spin|0.5s|ease-in|0s|2|alternate|both|running|spin 0.5s ease-in 0s 2 alternate both running"},
      {"const s = getComputedStyle(e); [s.animationName, s.animationDuration, s.animationTimingFunction, s.animationDelay,"
       " s.animationIterationCount, s.animationPlayState, s.animation].join('|')",
       "a, b|1s, 2s|ease, linear|-0.25s|1, infinite|running, paused|"},
      {"getComputedStyle(document.body).animation", "none 0s ease 0s 1 normal none running"},
      {"document.styleSheets[0].insertRule('@keyframes \"two words\" { to { top: 1px } }', 0);"
       "document.styleSheets[0].cssRules[0].cssText", "@keyframes \"two words\" {\n  100% { top: 1px; }\n}"},
  });
}

// The view's geometry the browser tells: media queries of size, orientation and resolution,
// matchMedia() lists' change events, resize at the window, the window's and the screen's sizes.
TEST(PageStyleTest, TheViewsGeometryReachesMediaQueriesAndTheWindow) {
  // Each query sets something that can be told apart: the two width queries choose the colour, the
  // resolution query the font size, and the range query with the aspect ratio the margin. The
  // listeners write to one array, so the order between resize and the media lists' changes is
  // checked too. No script variable holds the portrait list, yet its events are expected further
  // on.
  StylePage page(R"(<!doctype html><style>
    #d { color: red }
    @media (min-width: 600px) and (orientation: landscape) { #d { color: green } }
    @media (max-width: 599px) { #d { color: blue } }
    @media (min-resolution: 2dppx) { #d { font-size: 30px } }
    @media (400px <= width <= 700px) and (aspect-ratio > 1) { #d { margin-top: 1px } }
  </style><div id="d"></div><script>
    window.seen = [];
    const wide = matchMedia('(min-width: 600px)');
    wide.addEventListener('change', (e) => seen.push('wide:' + e.matches + ':' + e.media));
    matchMedia('(orientation: portrait)').onchange = (e) => seen.push('portrait:' + e.matches);
    addEventListener('resize', () => seen.push('resize:' + innerWidth + 'x' + innerHeight));
    console.log('loaded:' + location.href);
  </script>)");
  ASSERT_TRUE(page.loaded());
  // Until the browser tells one, the view has no size and no size query matches.
  ExpectCases(page, {
      {"const s = getComputedStyle(d); [s.color, innerWidth, devicePixelRatio, screen.width, matchMedia('(min-width: 1px)').matches].join()",
       "rgb(255, 0, 0),0,1,0,false"},
  });
  // The same struct is altered and sent again below, so a field not assigned between two calls
  // keeps its earlier value. The scale is left at its default here, and the page is expected to
  // see a devicePixelRatio of 1.
  RenderFrame::ViewGeometry geometry;
  geometry.width = 800;
  geometry.height = 500;
  geometry.outer_width = 820;
  geometry.outer_height = 560;
  geometry.screen_x = 30;
  geometry.screen_y = 40;
  geometry.screen_width = 1920;
  geometry.screen_height = 1080;
  geometry.avail_top = 24;
  geometry.avail_width = 1920;
  geometry.avail_height = 1056;
  page.frame()->SetViewGeometry(geometry);
  // At 800x500 the view is wide and landscape, hence green; 800 lies above the 400 to 700 range,
  // so the margin stays 0px, and a ratio of 1 leaves the font at 16px. The portrait list did not
  // match before and does not match now, so it reports nothing. Reading with seen.splice(0) also
  // empties the array, so each check sees just the events since the previous one.
  ExpectCases(page, {
      {"const s = getComputedStyle(d); [s.color, s.fontSize, s.marginTop].join()", "rgb(0, 128, 0),16px,0px"},
      {"[innerWidth, innerHeight, outerWidth, outerHeight, screenX, screenY, screen.width, screen.height, screen.availTop,"
       " screen.availHeight, devicePixelRatio].join()",
       "800,500,820,560,30,40,1920,1080,24,1056,1"},
      {"seen.splice(0).join('|')", "resize:800x500|wide:true:(min-width: 600px)"},
  });
  // Narrower and taller at twice the pixel ratio.
  geometry.width = 500;
  geometry.height = 700;
  geometry.scale = 2;
  page.frame()->SetViewGeometry(geometry);
  // 500 is below 600, so the colour turns blue, and the scale of 2 satisfies min-resolution:
  // 2dppx. The width is inside the 400 to 700 range, but 500/700 is less than 1, so the
  // aspect-ratio half fails and the margin remains 0px. The resize event comes first, then the
  // lists in the order they were created.
  ExpectCases(page, {
      {"const s = getComputedStyle(d); [s.color, s.fontSize, s.marginTop, devicePixelRatio].join()", "rgb(0, 0, 255),30px,0px,2"},
      {"seen.splice(0).join('|')", "resize:500x700|wide:false:(min-width: 600px)|portrait:true"},
  });
  // A change of the window's place alone raises no resize, and no list changes.
  geometry.width = 650;
  geometry.height = 400;
  page.frame()->SetViewGeometry(geometry);
  // Two geometries are sent in a row before anything is read: first 650x400, then the same size
  // with another screen_x. A single resize in the expected text shows that the second call raised
  // none, while screenX reading 90 shows that it did arrive. At 650x400 the ratio is 1.625 and the
  // width is in range, so the margin rule applies at last.
  geometry.screen_x = 90;
  page.frame()->SetViewGeometry(geometry);
  ExpectCases(page, {
      {"getComputedStyle(d).marginTop + ':' + screenX", "1px:90"},
      {"seen.splice(0).join('|')", "resize:650x400|wide:true:(min-width: 600px)|portrait:false"},
  });
}

// A face file of the system's, as a page would load one.
std::string SystemFaceBytes(const char* path) {
  // Binary mode keeps the bytes exactly as stored. If the path cannot be opened, the stream has
  // nothing to read and the result is an empty string, which the caller takes as the sign that the
  // face is not installed.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// FontFace loads (a url() through the page's fetch, or bytes), refused when not a face; the
// document's set with its @font-face faces, its events, check() and load(); a loaded face in the
// set draws the canvas's text of its family.
TEST(PageStyleTest, FontFacesLoadIntoTheDocumentsSetAndItsCanvas) {
  const std::string mono = SystemFaceBytes("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  if (mono.empty()) GTEST_SKIP() << "no DejaVu Sans Mono";
  // The files are declared before the page and so are destroyed after it, which matters because
  // the page loads their URLs while the test runs. The second one holds plain text, to give a
  // url() that can be fetched but does not parse as a font.
  TempFile face("mono.ttf", mono);
  TempFile bad("bad.ttf", "this is no font");
  // The src list names a local face that is not expected to exist, so loading has to move on to
  // the url() behind it. This one rule is also why document.fonts.size is 1 before any script adds
  // a face.
  StylePage page("<!doctype html><style>@font-face { font-family: 'Sheet Face'; src: local(Nothing), url(" + face.url() +
                 ") format('truetype'); font-weight: 700 }</style><canvas id=c width=200 height=50></canvas>"
                 "<script>console.log('loaded:' + location.href)</script>");
  ASSERT_TRUE(page.loaded());
  const std::string url = "'url(" + face.url() + ")'";
  // Measures four narrow letters because they show which face drew them: in a monospaced face an
  // "i" is as wide as any other letter, so the text grows once the face replaces the fallback.
  // Comparing widths before and after avoids fixing exact pixel numbers in the test.
  const std::string width = "const width = (font) => { const x = c.getContext('2d'); x.font = font; return x.measureText('iiii').width; };";
  EXPECT_EQ(page.Run("const f = new FontFace('Mine', " + url + "); [f.status, f.family, f.weight, f.style, document.fonts.size, document.fonts.status].join()"),
            "unloaded,Mine,normal,normal,1,loaded");
  // The face joins the set and the handlers are attached before load() is called, because the set
  // reports loading for the faces it holds. Its status is read without an await in between, while
  // the load is still pending. After delete() the width must equal the first measurement exactly,
  // which shows that the canvas has gone back to the fallback, and the size of 1 counts the
  // sheet's own face.
  EXPECT_EQ(page.Await(width + "const before = width('30px Mine');"
                       "const f = new FontFace('Mine', " + url + "); window.mine = f; document.fonts.add(f);"
                       "const events = []; document.fonts.onloading = () => events.push('loading');"
                       "document.fonts.onloadingdone = (e) => events.push('done:' + e.fontfaces.length);"
                       "const loading = f.load(); const status = document.fonts.status;"
                       "await loading; await document.fonts.ready;"
                       "const after = width('30px Mine');"
                       "document.fonts.delete(mine); const gone = width('30px Mine');"
                       "return [status, f.status, document.fonts.status, document.fonts.size, events.join('|'),"
                       " after > before, gone === before].join();"),
            "loading,loaded,loaded,1,loading|done:1,true,true");
  // Not a face: a url()'s is a NetworkError, bytes' a SyntaxError; so is a descriptor or source that does not read.
  EXPECT_EQ(page.Await("const why = (f) => f.loaded.then(() => 'loaded', (e) => f.status + ':' + e.name);"
                       "const bytes = await (await fetch('" + face.url() + "')).arrayBuffer();"
                       "return [await new FontFace('Bad', 'url(" + bad.url() + ")').load().catch((e) => e.name),"
                       " await why(new FontFace('Bin', new Uint8Array([0, 1, 0, 0, 9]))), await why(new FontFace('Bin', bytes)),"
                       " await why(new FontFace('x', 'url(a.ttf)', { weight: 'heavy' })), await why(new FontFace('x', 'nonsense('))].join();"),
            "NetworkError,error:SyntaxError,loaded,error:SyntaxError,error:SyntaxError");
  // The sheet's face: loaded when asked, by its family, weight and style; then its family draws.
  EXPECT_EQ(page.Await(width + "const [sheet] = document.fonts; const before = width('bold 30px \"Sheet Face\"');"
                       "const first = [sheet.family, sheet.weight, sheet.status, document.fonts.check('bold 12px \"Sheet Face\"'),"
                       " document.fonts.check('12px Nothing, serif')].join();"
                       "const loaded = await document.fonts.load('bold 12px \"Sheet Face\", serif');"
                       "let added; try { document.fonts.add(sheet); } catch (e) { added = e.name; }"
                       "let checked; try { document.fonts.check('bogus'); } catch (e) { checked = e.name; }"
                       "return [first, loaded.length, sheet.status, document.fonts.check('bold 12px \"Sheet Face\"'),"
                       " width('bold 30px \"Sheet Face\"') > before, added, document.fonts.delete(sheet), checked].join();"),
            "Sheet Face,700,unloaded,false,true,1,loaded,true,true,InvalidModificationError,false,SyntaxError");
}

TEST(PageStyleTest, LayersAndInitialInheritUnset) {
  // Layer a is opened twice, and both blocks belong to the same layer, whose rank comes from its
  // first appearance: a, then b. Normal declarations let the later layer win, so .t is lime, and
  // important ones turn the order round, so .imp is red. On the span, unset acts as inherit
  // because color is an inherited property, which gives the parent's blue; initial on .i gives
  // black.
  StylePage page(R"(<!doctype html><style>
    @layer a { .t { color: red } } @layer b { .t { color: lime } }
    .i { color: initial } .h { border: 1px solid; border-color: inherit } .u { color: blue } .u span { color: unset }
    @layer a { .imp { color: red !important } } @layer b { .imp { color: lime !important } }
  </style><div class="t" id="t"></div><div class="i" id="i"></div><div class="u"><span id="u">x</span></div>
  <div class="imp" id="imp"></div><script>console.log('loaded:' + location.href)</script>)");
  ASSERT_TRUE(page.loaded());
  ExpectCases(page, {
      {"getComputedStyle(t).color", "rgb(0, 255, 0)"},
      {"getComputedStyle(i).color", "rgb(0, 0, 0)"},
      {"getComputedStyle(u).color", "rgb(0, 0, 255)"},
      // !important in an earlier layer beats a later one.
      {"getComputedStyle(imp).color", "rgb(255, 0, 0)"},
  });
}

// These cases form one sequence over the same sheet. The rule inserted at 1 is deleted at 1, then
// the remaining rule is recoloured and finally given a selector that matches nothing, which leaves
// the initial black. Assigning textContent to the style element replaces the sheet and with it all
// these edits, so the disabled and media cases start from the navy rule alone.
TEST(PageStyleTest, TheObjectModelChangesWhatIsComputed) {
  StylePage page(R"(<!doctype html><style id="st">.a { color: red }</style><div id="d" class="a"></div>
    <script>console.log('loaded:' + location.href)</script>)");
  ASSERT_TRUE(page.loaded());
  // In the try cases the text "no" means that nothing was thrown. "p {" is accepted because CSS
  // closes an open block at the end of the input, whereas the stray brace in "p } {" is an error.
  // From d.style onwards the inline style hides the sheet's navy. An invalid value such as 12px
  // for a colour is ignored and the old one stays. hsl(120, 100%, 25%) works out as half-strength
  // green, 128 of 255, and the outline colour follows the element's colour. In the deep tree 2em
  // of the inherited 5px gives 10px.
  ExpectCases(page, {
      {"const s = document.styleSheets[0]; s.insertRule('#d { color: blue }', 1); getComputedStyle(d).color", "rgb(0, 0, 255)"},
      {"document.styleSheets[0].deleteRule(1); getComputedStyle(d).color", "rgb(255, 0, 0)"},
      {"document.styleSheets[0].cssRules[0].style.color = 'lime'; getComputedStyle(d).color", "rgb(0, 255, 0)"},
      {"document.styleSheets[0].cssRules[0].selectorText = '#nothing'; getComputedStyle(d).color", "rgb(0, 0, 0)"},
      {"try { document.styleSheets[0].insertRule('p {', 0); 'no' } catch (e) { e.name }", "no"},
      {"try { document.styleSheets[0].insertRule('p } {', 0); 'no' } catch (e) { e.name }", "SyntaxError"},
      {"try { document.styleSheets[0].insertRule('p {}', 9); 'no' } catch (e) { e.name }", "IndexSizeError"},
      {"try { document.styleSheets[0].replaceSync('p {}'); 'no' } catch (e) { e.name }", "NotAllowedError"},
      {"st.textContent = '#d { color: navy }'; getComputedStyle(d).color", "rgb(0, 0, 128)"},
      {"st.disabled = true; getComputedStyle(d).color + ':' + st.sheet.disabled", "rgb(0, 0, 0):true"},
      {"st.disabled = false; st.media = 'print'; getComputedStyle(d).color", "rgb(0, 0, 0)"},
      {"st.media = 'screen'; getComputedStyle(d).color", "rgb(0, 0, 128)"},
      {"d.style.color = 'teal'; d.style.setProperty('margin', '3px 4px', 'important');"
       "[d.style.cssText, d.style.getPropertyPriority('margin'), getComputedStyle(d).color].join('|')",
       "color: teal; margin-top: 3px !important; margin-right: 4px !important; margin-bottom: 3px !important; margin-left: 4px !important;|important|rgb(0, 128, 128)"},
      {"d.style.removeProperty('margin'); d.style.cssText = 'color: red; bogus; width: 2px'; d.getAttribute('style')", "color: red; width: 2px;"},
      {"d.style.color = '12px'; d.style.color", "red"},
      {"d.style.color = 'hsl(120, 100%, 25%)'; d.style.borderColor = 'rebeccapurple'; d.style.borderStyle = 'solid';"
       "[getComputedStyle(d).color, getComputedStyle(d).borderTopColor, getComputedStyle(d).outlineColor].join()",
       "rgb(0, 128, 0),rgb(102, 51, 153),rgb(0, 128, 0)"},
      {"try { getComputedStyle(d).color = 'x'; getComputedStyle(d).setProperty('color', 'x'); 'no' } catch (e) { e.name }", "NoModificationAllowedError"},
      {"getComputedStyle(document.createElement('div')).color === ''", "true"},
      // Trees of any depth (worked out without recursion), each level inheriting from the last.
      {"let at = document.body; for (let i = 0; i < 3000; ++i) at = at.appendChild(document.createElement('span'));"
       "at.style.fontSize = '2em'; document.body.style.fontSize = '5px'; getComputedStyle(at).fontSize", "10px"},
      {"matchMedia('screen and (prefers-color-scheme: light)').matches + ':' + matchMedia('print').matches", "true:false"},
      {"[CSS.supports('display', 'grid'), CSS.supports('(color: red) and (not (frobs: 1))'), CSS.supports('selector(a > b)'), CSS.supports('color', 'red;')].join()",
       "true,true,true,false"},
  });
}

TEST(PageStyleTest, ConstructedSheetsApplyWhereTheyAreAdopted) {
  // The script attaches the shadow tree before it logs, so the cases find it ready, and the open
  // mode is what lets them reach it through host.shadowRoot. #light is a child of the host in the
  // document's tree: the outer span rule colours it blue, and the shadow sheet touches it through
  // ::slotted() alone.
  StylePage page(R"(<!doctype html><style>x-card { color: red } span { color: blue }</style>
    <x-card id="host"><span id="light" slot="s">l</span></x-card><p id="p">p</p>
    <script>
      const root = host.attachShadow({ mode: 'open' });
      root.innerHTML = '<style>:host { border: 1px solid } span { color: lime } ::slotted(span) { font-size: 30px }</style>' +
        '<span id="inner">i</span><slot name="s"></slot>';
      console.log('loaded:' + location.href);
    </script>)");
  ASSERT_TRUE(page.loaded());
  // The adopted sheets stay in place from case to case, which the font weights rely on: the
  // document's sheet makes #light bold (700), does not reach into the shadow tree, and leaves
  // #inner to the 100 of the sheet pushed there. Adopted sheets are not listed in
  // document.styleSheets, so its length is still 1. Adopting a sheet that belongs to a style
  // element is refused, as is an @import in a constructed one.
  ExpectCases(page, {
      // The shadow tree's sheet applies inside it only; :host reaches the host, ::slotted() the slotted child.
      {"const inner = host.shadowRoot.getElementById('inner'); getComputedStyle(inner).color", "rgb(0, 255, 0)"},
      {"[getComputedStyle(light).color, getComputedStyle(light).fontSize, getComputedStyle(p).borderTopStyle].join()", "rgb(0, 0, 255),30px,none"},
      {"[getComputedStyle(host).borderTopWidth, getComputedStyle(host).color].join()", "1px,rgb(255, 0, 0)"},
      // Outer rules beat :host rules (normal declarations).
      {"host.shadowRoot.styleSheets[0].insertRule(':host { color: green }'); getComputedStyle(host).color", "rgb(255, 0, 0)"},
      {"const sheet = new CSSStyleSheet(); sheet.replaceSync('p { color: purple } span { font-weight: bold }');"
       "document.adoptedStyleSheets = [sheet]; getComputedStyle(p).color + ':' + document.styleSheets.length", "rgb(128, 0, 128):1"},
      {"const inner = host.shadowRoot.getElementById('inner'); const own = new CSSStyleSheet();"
       "own.replaceSync('span { font-weight: 100 }'); host.shadowRoot.adoptedStyleSheets.push(own);"
       "getComputedStyle(inner).fontWeight + ':' + getComputedStyle(light).fontWeight", "100:700"},
      {"try { document.adoptedStyleSheets = [document.styleSheets[0]]; 'no' } catch (e) { e.name }", "NotAllowedError"},
      {"try { new CSSStyleSheet().insertRule('@import \"x.css\";'); 'no' } catch (e) { e.name }", "SyntaxError"},
  });
}

TEST(PageStyleTest, InsertedSheetsJoinTheCascadeWithTheirOrigins) {
  StylePage page(R"(<!doctype html><style>p { color: blue } div { color: olive !important }</style><p id="p"></p><div id="d"></div>
    <script>console.log('loaded:' + location.href)</script>)");
  ASSERT_TRUE(page.loaded());
  // An inserted author sheet comes before the document's own; a user sheet loses to the author
  // but its !important wins.
  const std::string author = page.frame()->InsertStyleSheet("p { color: red; margin-top: 6px }", StyleSheetOrigin::kAuthor);
  // Both sheets set a red p, and both lose to the document's blue: the author one because an equal
  // selector comes later in the document, the user one by origin. What the document leaves open
  // shows through, 6px of margin from one and 2px of padding from the other. For the div both
  // sides are important, which reverses the origins, so the user's red beats the author's olive.
  page.frame()->InsertStyleSheet("div { color: red !important } p { color: red; padding-top: 2px }", StyleSheetOrigin::kUser);
  // The inserted author sheet appears in document.styleSheets ahead of the document's own, and the
  // user sheet is not listed, hence 2. The inserted sheet has no owner node, and join() writes
  // null as an empty string, which explains the two commas in a row.
  ExpectCases(page, {
      {"[getComputedStyle(p).color, getComputedStyle(p).marginTop, getComputedStyle(p).paddingTop, getComputedStyle(d).color].join()",
       "rgb(0, 0, 255),6px,2px,rgb(255, 0, 0)"},
      {"[document.styleSheets.length, document.styleSheets[0].ownerNode, document.styleSheets[0].cssRules[0].selectorText].join()",
       "2,,p"},
  });
  // The string returned by the insertion is the handle for taking the sheet out again, passed with
  // the same origin.
  ASSERT_TRUE(page.frame()->RemoveInsertedStyleSheet(author, StyleSheetOrigin::kAuthor));
  // With the 6px gone, the paragraph falls back to the default style's margin of 1em, which is
  // 16px at the default font size.
  ExpectCases(page, {{"getComputedStyle(p).marginTop", "16px"}});
}

TEST(PageStyleTest, LinkedAndImportedSheetsLoadAndFireTheirEvents) {
  // The innermost file is made first because the text of the linked sheet contains its URL.
  TempFile imported("imported.css", "span { color: rgb(9, 9, 9) }");
  TempFile linked("linked.css", "@import url(\"" + imported.url() + "\"); p { color: rgb(7, 7, 7) }");
  StylePage page("<!doctype html><link rel=stylesheet href=\"" + linked.url() + "\"><p id=p><span id=s></span></p>"
                 "<script>console.log('loaded:' + location.href)</script>");
  ASSERT_TRUE(page.loaded());
  // The sheet may have loaded before this script runs, and then its load event would not come
  // again, so link.sheet is checked before waiting for onload. The short timer afterwards leaves
  // room for the page to settle before the styles are read. cssRules[0] is the @import rule, and
  // its styleSheet leads to the imported sheet with its single rule.
  EXPECT_EQ(page.Await("const link = document.querySelector('link');"
                       "await new Promise((done) => { if (link.sheet) done(); else link.onload = done; });"
                       "await new Promise((done) => setTimeout(done, 50));"
                       "return [getComputedStyle(p).color, getComputedStyle(s).color, link.sheet.cssRules[0].styleSheet.cssRules.length].join();"),
            "rgb(7, 7, 7),rgb(9, 9, 9),1");
  // Both handlers are set before the link enters the document, which is what starts the load. A
  // promise keeps its first outcome, so the result names whichever event fired first.
  EXPECT_EQ(page.Await("const link = document.createElement('link'); link.rel = 'stylesheet'; link.href = 'missing-sheet.css';"
                       "const fired = new Promise((done) => { link.onload = () => done('load'); link.onerror = () => done('error'); });"
                       "document.head.append(link); return await fired;"),
            "error");
}

// The layout reads imported sheets where their @import stands, under its media, and each
// sheet's url()s against its own URL; a sheet importing itself stops.
TEST(PageStyleTest, TheLayoutReadsImportedSheets) {
  // The expected sizes come from different levels: the height of 45 from this sheet, the width of
  // 123 from the middle one. The print import would make the height 99 if its media condition were
  // ignored, since it stands after this sheet in the import order.
  TempFile deep("layout-deep.css", "#d { height: 45px } #p { width: 300px }");
  TempFile printed("layout-print.css", "#d { height: 99px }");
  // The import is a relative name, resolved against this sheet's own URL, so it leads back to the
  // sheet itself. The 17px rule after it shows that the rest of the sheet still applies.
  TempFile looped("layout-loop.css", "@import url(\"layout-loop.css\"); #l { width: 17px }");
  TempFile middle("layout-middle.css", "@import url(\"" + deep.url() + "\"); @import url(\"" + printed.url() +
                                           "\") print; #d { width: 123px } #p { width: 200px }");
  // #l is an i element, and a width has no effect on an inline box, so its style attribute makes
  // it a block; otherwise offsetWidth would not show the 17px.
  StylePage page("<!doctype html><style>@import url(\"" + middle.url() + "\"); @import url(\"" + looped.url() +
                 "\");</style><div id=d></div><p id=p></p><i id=l style='display:block'></i>"
                 "<script>console.log('loaded:' + location.href)</script>");
  ASSERT_TRUE(page.loaded());
  RenderFrame::ViewGeometry geometry;
  geometry.width = geometry.outer_width = 400;
  geometry.height = geometry.outer_height = 300;
  // Gives the view a size before any offset is read, as it has none until told. The script then
  // waits 100 ms for the nested imports to arrive before measuring.
  page.frame()->SetViewGeometry(geometry);
  // The importing sheet's own rules come after its imports': #p keeps the middle sheet's width.
  EXPECT_EQ(page.Await("await new Promise((done) => setTimeout(done, 100));"
                       "return [d.offsetWidth, d.offsetHeight, p.offsetWidth, l.offsetWidth].join();"),
            "123,45,200,17");
}

// The document's load event waits for its linked sheets and their imports.
TEST(PageStyleTest, TheDocumentsLoadWaitsForItsLinkedSheets) {
  TempFile imported("held-imported.css", "span { color: rgb(9, 9, 9) }");
  TempFile linked("held-linked.css", "@import url(\"" + imported.url() + "\"); p { color: rgb(7, 7, 7) }");
  // The document's load event waits for its linked sheets (and their imports).
  StylePage held("<!doctype html><link rel=stylesheet href=\"" + linked.url() + "\" onload=\"window.linkLoaded = true\">"
                 "<p id=p><span id=s></span></p><script>addEventListener('load', () => {"
                 "window.atLoad = [window.linkLoaded, getComputedStyle(p).color, getComputedStyle(s).color].join();"
                 "console.log('loaded:' + location.href); });</script>");
  ASSERT_TRUE(held.loaded());
  // Read without a timer, unlike the import tests above: the load listener stores the values
  // itself and logs afterwards. The leading "true" shows that the link's own load event had fired
  // by then, and the two colours that the linked sheet and its import were both in effect.
  EXPECT_EQ(held.Run("window.atLoad"), "true,rgb(7, 7, 7),rgb(9, 9, 9)");
}

}  // namespace
}  // namespace engine
