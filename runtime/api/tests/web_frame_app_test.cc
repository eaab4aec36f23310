// The page scripts' web-frame object in real applications: frame lookups over a page with two
// named frames, script in worlds, the page's zoom kept by the browser, world policies and
// preferences. The page script runs in the framework's world 999.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/api/tests/page_script_app.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Adds nothing to its base beyond a name for the tests. RunApp comes from the base and takes the
// page preferences as a piece of script text, followed by the files.
class WebFrameAppTest : public testing::PageScriptAppTest {};

// Two named frames and a paragraph; the page's own policy refuses code from strings.
constexpr char kPage[] = R"HTML(<!doctype html>
<meta http-equiv="Content-Security-Policy" content="script-src 'self' 'unsafe-inline'">
<iframe name="first"></iframe><iframe id="two" name="second"></iframe><p id="para">text</p>)HTML";

// Each check reports "name=value"; the lines go in one report once the page has loaded.
constexpr char kPreload[] = R"JS(
const { pageIpc, webFrame } = require('brontile');
const lines = [];
const check = (name, value) => lines.push(name + '=' + (typeof value === 'string' ? value : JSON.stringify(value)));
const message = (f) => { try { f(); return 'none'; } catch (e) { return e.message; } };

window.addEventListener('load', async () => {
  // Lookups and relatives.
  const id = webFrame.routingId;
  check('routing', id === webFrame.getFrameIdForWindow(window) && id > 0);
  const a = webFrame.findFrameByRoutingId(id), b = webFrame.findFrameByRoutingId(id);
  check('distinct', a !== b && a.routingId === id && b.routingId === id);
  check('top-relatives', [webFrame.parent, webFrame.opener, webFrame.top.routingId === id]);
  const second = webFrame.firstChild.nextSibling;
  check('second', second.routingId === webFrame.findFrameByName('second').routingId &&
                  second.routingId === webFrame.findFrameBySelector('iframe#two').routingId &&
                  second.routingId !== webFrame.firstChild.routingId && second.nextSibling === null &&
                  second.parent.routingId === id);
  check('non-frame', [webFrame.findFrameBySelector('p'), webFrame.findFrameBySelector('#none'),
                      webFrame.findFrameByName('third'), webFrame.findFrameByRoutingId(987654)]);

  // Script in worlds.
  const order = [];
  const missing = webFrame.executeScriptInWorld(1000, [{ code: 'globalThis.ran = 1' }, { url: 'file:///x.js' }],
                                                (result, error) => order.push('callback ' + result + ' ' + error.message));
  await missing.catch((error) => order.push('rejected ' + error.message));
  check('missing-code', order);
  check('first-did-not-run', await webFrame.executeScriptInWorld(1000, [{ code: 'typeof ran' }]));
  const double = await webFrame.executeScriptInWorld(1000, [{ code: '(n) => n * 2' }]);
  check('function', [typeof double, double(21)]);
  const timings = [];
  for (const mode of ['asynchronous', 'Asynchronous']) {
    await webFrame.executeScriptInWorld(1001, [{ code: 'globalThis.n = 0' }]);
    const later = webFrame.executeScriptInWorld(1001, [{ code: 'globalThis.n = 1' }], false, mode);
    timings.push(mode + ':' + await webFrame.executeScriptInWorld(1001, [{ code: 'n' }]));
    await later;
  }
  check('timings', timings);
  check('evaluation', webFrame.evaluationAllowed());
  check('main-world-eval', await webFrame.executeScript('eval("1")').then(() => 'ran', (e) => e.message));
  check('reserved', [await webFrame.executeScriptInWorld(999, [{ code: '1' }]).then(() => 'ran', (e) => e.message),
                     message(() => webFrame.setWorldInfo(999, {}))]);
  check('policy-without-origin', message(() => webFrame.setWorldInfo(1002, { csp: "script-src 'self'" })));

  // Zoom, kept by the browser.
  webFrame.setZoomLevel(2);
  check('level', webFrame.getZoomLevel());
  webFrame.setZoomFactor(1);
  check('factor-one', [webFrame.getZoomLevel(), webFrame.getZoomFactor()]);
  webFrame.setZoomLevel(1);
  check('refused', [0, -1, NaN, Infinity].map((f) => message(() => webFrame.setZoomFactor(f))).concat(webFrame.getZoomLevel()));
  check('epsilon', [message(() => webFrame.setZoomFactor(Math.pow(2, -52))), webFrame.getZoomLevel() < -197]);

  // Preferences and sheets.
  check('preferences', ['isWebView', 'isWebView ', 'IsWebView', 'embeddedPagesEnabled'].map((k) => webFrame.getPreference(k)));
  const before = document.styleSheets.length;
  webFrame.insertStyleSheet('p { color: red }', { cssOrigin: 'User' });
  const userKey = webFrame.insertStyleSheet('p { color: blue }', { cssOrigin: 'user' });
  const authorKey = webFrame.insertStyleSheet('p { color: green }', 7);
  check('sheets', [document.styleSheets.length - before, typeof userKey, userKey !== authorKey]);
  webFrame.removeStyleSheet(authorKey);
  check('removed', document.styleSheets.length - before);
  const usage = webFrame.getResourceUsage();
  check('usage', Object.keys(usage).length === 6 &&
                 Object.values(usage).every((e) => Object.values(e).length === 3 &&
                                                   Object.values(e).every((v) => typeof v === 'number')));
  check('argument-error', message(() => webFrame.findFrameByRoutingId('x')).length > 0);
  pageIpc.send('report', lines.join('\n'));
});
)JS";

// The page script sends all its findings in one report at the end, so an exception outside its own
// catches loses the whole report and not just one line. Its checks build on one another: the
// worlds keep their globals, and the zoom left by one step is read by the next. A new check
// therefore has to restore what it changes or go where nothing later reads it.
TEST_F(WebFrameAppTest, LookupsWorldsZoomAndPreferences) {
  // The sandboxed page's bundle and the runtime's set-up both hand out the object.
  for (const char* preferences : {"{}", "{ runtimeIntegration: true }"}) {
    // Both rounds share the same expectations, so the trace is what tells which preferences a
    // failure belongs to.
    SCOPED_TRACE(preferences);
    testing::AppOutcome run = RunApp(preferences, {{"preload.js", kPreload}, {"index.html", kPage}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // In missing-code the second source has just a url, so the whole request is refused before its
    // first source runs, and `ran` stays undefined. In timings, 'asynchronous' lets the later read
    // of n overtake the write and see 0, while the capitalised word is no known mode and the write
    // comes first, giving 1. The function result is callable from the page script: double(21) is
    // 42. Three sheets are inserted but the document's list grows by 2, as the one with the exact
    // origin 'user' is not in it; removing the author sheet leaves 1.
    const char* expected[] = {
        "routing=true",
        "distinct=true",
        "top-relatives=[null,null,true]",
        "second=true",
        "non-frame=[null,null,null,null]",
        "missing-code=[\"callback undefined A script source has no code: each source needs a string `code`.\","
        "\"rejected A script source has no code: each source needs a string `code`.\"]",
        "first-did-not-run=undefined",
        "function=[\"function\",42]",
        "timings=[\"asynchronous:0\",\"Asynchronous:1\"]",
        "evaluation=false",
        "main-world-eval=The script execution gave no value for its first source.",
        "reserved=[\"World 999 is the framework's own world and cannot be used.\","
        "\"World 999 is the framework's own world and cannot be used.\"]",
        "policy-without-origin=A content security policy for a world needs a securityOrigin as well.",
        "level=2",
        "factor-one=[0,1]",
        "refused=[\"The zoom factor must be a number greater than zero.\",\"The zoom factor must be a number greater "
        "than zero.\",\"The zoom factor must be a number greater than zero.\",\"The zoom factor must be a number "
        "greater than zero.\",1]",
        "epsilon=[\"none\",true]",
        "preferences=[false,null,null,false]",
        "sheets=[2,\"string\",true]",
        "removed=1",
        "usage=true",
        "argument-error=true",
    };
    // The newline is part of the match, so a value must end where expected: "level=2" does not
    // pass for "level=2.5". On zoom, factor 1 is level 0, and the four refused factors leave level
    // 1 as it was. A level step is a factor of 1.2, so the factor 2^-52 gives ln(2^-52) / ln(1.2),
    // about -197.7, which is why the script compares with -197.
    for (const char* line : expected) EXPECT_THAT(run.out, HasSubstr(std::string(line) + "\n")) << run.out;
    // When the page script does not load, no report comes and all the lines above miss. This check
    // tells that cause apart from values that merely differ.
    EXPECT_THAT(run.out, Not(HasSubstr("Unable to load page script")));
  }
}

}  // namespace
}  // namespace runtime
