// Context menus in a real application: a contextmenu nobody prevented becomes the page's
// context-menu event with the asking frame (input goes to the frame an element took focus in);
// a prevented one asks for nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

constexpr char kContextMenuMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const page = new PageWindow({ show: false }).page;
  // The child frame reports through its console.
  const said = (text) => new Promise((resolve) => {
    const listener = (event, level, message) => { if (message === text) { page.off('console-output', listener); resolve(); } };
    page.on('console-output', listener);
  });
  const lines = [];
  page.on('context-menu', (event, params) => {
    const child = page.mainFrame.frames[0];
    lines.push('menu ' + [params.x, params.y, params.isEditable, params.frame === child, params.frame.url.endsWith('/child.html'),
                          Object.keys(params).includes('frame')].join(' '));
  });
  // The child's field takes focus once the child has loaded; then the child says so.
  const focused = said('focused');
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await focused;
  let seen = said('seen 1');
  page.sendInputEvent({ type: 'contextMenu', x: 12, y: 34, button: 'right' });
  await seen;
  seen = said('seen 2');
  page.sendInputEvent({ type: 'contextMenu', x: 1, y: 2, button: 'right' });
  await seen;
  await new Promise((resolve) => setTimeout(resolve, 200));
  console.log('report ' + lines.join('|'));
  app.exit(0);
});
)JS";

// The child prevents its second contextmenu and reports each one.
constexpr char kChild[] = R"HTML(<input id="field"><script>
let seen = 0;
window.addEventListener('contextmenu', (event) => {
  if (++seen === 2) event.preventDefault();
  setTimeout(() => console.log('seen ' + seen), 50);
});
window.addEventListener('load', () => { document.getElementById('field').focus(); console.log('focused'); });
</script>)HTML";

TEST(ContextMenuAppTest, AnUnpreventedContextMenuNamesTheChildFrameThatAsked) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath dir = temp.GetPath();
  testing::AppOutcome run = testing::RunAppFiles(
      dir, {{"package.json", R"({"main": "main.js"})"},
            {"main.js", kContextMenuMain},
            {"index.html", R"(<p>main</p><iframe src="child.html"></iframe>)"},
            {"child.html", kChild}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("report menu 12 34 true true true false\n"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace runtime
