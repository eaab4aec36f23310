// Page scripts (preloads) in real applications: run before the page's own scripts, in the isolated
// world or the page's, with the framework's require('brontile') and its world bridge; a failing
// one is reported and the page still loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/page_script_app.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PreloadAppTest : public testing::PageScriptAppTest {};

// The preload publishes an API into the page's world; the page reaches the main script only
// through it, and never the isolated world's globals.
constexpr char kPublishingPreload[] = R"JS(
const { pageIpc, worldBridge } = require('brontile');
const secret = 'isolated';
worldBridge.exposeInMainWorld('api', {
  value: 7,
  f(n) { return n * 6; },
  report(text) { pageIpc.send('report', text); },
  probe() { return [typeof require, typeof secret, typeof pageIpc].join(); },
});
)JS";
constexpr char kPublishedPage[] = R"HTML(<script>
api.report([api.f(7), api.value, typeof require, typeof pageIpc, api.f.constructor('return typeof require')(),
            Object.isFrozen(api), api.probe()].join(' '));
</script>)HTML";

TEST_F(PreloadAppTest, IsolatedPreloadPublishesIntoThePagesWorld) {
  struct Case {
    const char* preferences;
    const char* probe;  // what the preload's own world sees: require, its globals, the messenger
  };
  const Case cases[] = {
      {"{}", "function,string,object"},
      {"{ runtimeIntegration: true }", "function,string,object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preferences);
    testing::AppOutcome run = RunApp(c.preferences, {{"preload.js", kPublishingPreload}, {"index.html", kPublishedPage}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(std::string("42 7 undefined undefined undefined true ") + c.probe + "\n"));
    EXPECT_THAT(run.out, HasSubstr("paths [\"preload.js\"]\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("console:")));
  }
}

// A sandboxed preload in the isolated world has that world's own DOM from its first line: classes
// of its own, the page's document and nodes, and the document's events in its world.
TEST_F(PreloadAppTest, AnIsolatedSandboxedPreloadHasItsWorldsOwnDom) {
  constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
const first = [typeof Node, typeof document.addEventListener, document instanceof Document].join();
document.addEventListener('DOMContentLoaded', () => {
  const p = document.querySelector('p');
  pageIpc.send('report', ['preload', first, p instanceof HTMLElement, p.textContent, String(p), typeof window.mark].join(' '));
});
)JS";
  constexpr char kPage[] = "<p>shown</p><script>window.mark = 1; Node.prototype.extra = 1;</script>";
  testing::AppOutcome run = RunApp("{}", {{"preload.js", kPreload}, {"index.html", kPage}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("preload function,function,true true shown [object HTMLParagraphElement] undefined\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("console:")));
}

// Without the isolated world the preload shares the page's world: the world bridge refuses, and
// the page gets the runtime's require only with runtimeIntegration on.
TEST_F(PreloadAppTest, PreloadWithoutIsolationSharesThePagesWorld) {
  constexpr char kPreload[] = R"JS(
const { pageIpc, worldBridge } = require('brontile');
let refused = '';
try { worldBridge.exposeInMainWorld('api', {}); } catch (e) { refused = e.message.split(':')[0]; }
window.fromPreload = { refused, report: (text) => pageIpc.send('report', text) };
)JS";
  constexpr char kPage[] = R"HTML(<script>
fromPreload.report([fromPreload.refused, typeof require,
                    typeof require === 'function' ? require('path').basename('/a/b.txt') : '-'].join(' '));
</script>)HTML";
  struct Case {
    const char* preferences;
    const char* report;
  };
  const Case cases[] = {
      {"{ isolatedScriptWorld: false }", "worldBridge.exposeInMainWorld needs isolatedScriptWorld undefined -\n"},
      {"{ isolatedScriptWorld: false, runtimeIntegration: true }",
       "worldBridge.exposeInMainWorld needs isolatedScriptWorld function b.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preferences);
    testing::AppOutcome run = RunApp(c.preferences, {{"preload.js", kPreload}, {"index.html", kPage}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.report));
  }
}

// A preload that throws, or one that cannot be read, is reported as a console error of the page
// naming the file; the page's own scripts still run.
TEST_F(PreloadAppTest, FailingPreloadIsReportedAndThePageStillLoads) {
  constexpr char kPage[] = R"HTML(<script>
setTimeout(() => pageIpc.send('report', 'page ran'), 0);
</script>)HTML";
  struct Case {
    const char* preferences;
    std::map<std::string, std::string> files;
    const char* error;
  };
  const Case cases[] = {
      {"{ isolatedScriptWorld: false }", {{"preload.js", "throw new Error('boom');"}}, "Error: boom"},
      {"{ isolatedScriptWorld: false, runtimeIntegration: true }",
       {{"preload.js", "require('./missing-helper');"}},
       "Cannot find module './missing-helper'"},
      {"{ isolatedScriptWorld: false }", {}, "the file cannot be read"},
      {"{ isolatedScriptWorld: false }", {{"preload.js", "require('fs');"}}, "require('fs') is not available here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::map<std::string, std::string> files = c.files;
    files["index.html"] = kPage;
    testing::AppOutcome run = RunApp(c.preferences, files);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("console: Unable to load page script " + temp_.GetPath().value() + "/app/preload.js"));
    EXPECT_THAT(run.out, HasSubstr(c.error));
    EXPECT_THAT(run.out, HasSubstr("page ran\n"));
  }
}

// A sandboxed preload's listener of its frame's events that throws is an uncaught exception on
// the page's console, and the renderer goes on to the next event (it used to end the renderer:
// the exception reached a script runtime the sandbox does not have).
TEST_F(PreloadAppTest, AThrowingFrameEventListenerOfASandboxedPreloadIsReportedAndTheFrameGoesOn) {
  constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
process.on('document-opened', () => { throw new Error('opened listener threw'); });
process.on('document-completed', () => pageIpc.send('report', 'completed'));
)JS";
  testing::AppOutcome run = RunApp("{}", {{"preload.js", kPreload}, {"index.html", "<title>x</title>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("console: Uncaught Error: opened listener threw\n"));
  EXPECT_THAT(run.out, HasSubstr("completed\n"));
}

}  // namespace
}  // namespace runtime
