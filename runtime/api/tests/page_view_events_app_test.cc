// A real application's pages hear of their view: the theme colour their documents name, their main
// frame's first layout, input focus moving with their windows, and the view host going as a window
// closes.
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

constexpr char kMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const log = [];
const url = (file) => pathToFileURL(path.join(__dirname, file)).href;
const files = ['colour.html', 'same.html', 'none.html'];
app.on('window-all-closed', () => {});
app.whenReady().then(() => {
  const first = new PageWindow({ pagePreferences: { isolatedScriptWorld: false } }).page;
  for (const name of ['focused', 'blurred']) first.on(name, () => log.push('first ' + name));
  first.on('theme-color-changed', (e, color) => log.push('theme ' + color));
  let ready = 0;
  first.on('main-frame-ready', () => {
    log.push('ready ' + path.basename(first.getUrl()));
    if (++ready < files.length) return first.loadUrl(url(files[ready]));
    // A second window takes the focus; once its page has it, the window closes.
    const window = new PageWindow({ pagePreferences: { isolatedScriptWorld: false } });
    const second = window.page;
    const pid = second.getRendererProcessId();
    second.on('focused', () => { log.push('second focused'); window.close(); });
    second.on('blurred', () => log.push('second blurred'));
    for (const name of ['view-host-deleted', 'current-view-host-deleted'])
      second.on(name, (e, id) => log.push(['second', name, id === pid && pid > 0].join(' ')));
    second.on('destroyed', () => {
      log.push('second destroyed');
      setTimeout(() => { console.log(log.join('\n')); app.exit(0); }, 50);
    });
  });
  first.loadUrl(url(files[0]));
});
)JS";

TEST(PageViewEventsAppTest, ThemeColourReadinessFocusAndViewHostsReachThePage) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // The first meta whose content is a colour counts; the same colour again is no change.
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("colour.html"),
                              "<meta name=\"theme-color\" content=\"not a colour\">"
                              "<meta name=\"Theme-Color\" content=\" #336699 \"><title>colour</title>"));
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("same.html"),
                              "<meta name=theme-color content=\"rgb(51, 102, 153)\"><p>same</p>"));
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("none.html"), "<p>none</p>"));
  testing::AppOutcome run = testing::RunAppScript(temp.GetPath(), kMain);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The closing window gives up the focus before its page goes; the page is destroyed once.
  EXPECT_EQ(run.out, R"(first focused
theme rgb(51,102,153)
ready colour.html
ready same.html
theme null
ready none.html
first blurred
second focused
second blurred
second view-host-deleted true
second current-view-host-deleted true
second destroyed
)");
}

}  // namespace
}  // namespace runtime
