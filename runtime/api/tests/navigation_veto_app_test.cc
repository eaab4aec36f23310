// A real application vetoes what its page does to itself: a page that moves itself on raises
// "will-frame-navigate" and then "will-navigate", and preventing the first keeps the page where it
// is; each redirect of an application scheme's chain raises "will-redirect"; what the application
// loads itself raises neither.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

constexpr char kVetoMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const out = [];
const name = (url) => url.slice(url.lastIndexOf('/') + 1);
app.whenReady().then(() => {
  sessionForPartition('').protocolHandlers.handleSchemeWithBuffer('chain', (request, reply) => {
    const step = name(request.url);
    if (step === 'a') return reply({ statusCode: 302, headers: { Location: 'chain://host/b' }, data: Buffer.alloc(0) });
    if (step === 'b') return reply({ statusCode: 302, headers: { Location: '/c' }, data: Buffer.alloc(0) });
    reply({ mimeType: 'text/html', data: Buffer.from('<p>end of the chain</p>') });
  });
  const page = new PageWindow({ show: false }).page;
  for (const event of ['will-frame-navigate', 'will-navigate', 'will-redirect']) {
    page.on(event, (e) => {
      out.push([event, name(e.url), e.inMainFrame, e.sameDocument, e.frame && e.frame.isMainFrame,
                e.initiatorFrame ? 'by ' + e.initiatorFrame.isMainFrame : 'by browser'].join(' '));
      if (event === 'will-frame-navigate' && e.url.endsWith('blocked.html')) e.preventDefault();
    });
  }
  let step = 0;
  const next = () => {
    ++step;
    if (step === 1) return page.executeJavaScript("location.href = 'blocked.html'; 'asked'").then((r) => {
      // The frame's request came before the script's answer, on the same channel: the refused
      // navigation is over, having committed nothing; a later one goes on.
      out.push('asked: ' + r);
      out.push('still at ' + name(page.getUrl()));
      page.executeJavaScript("location.assign('second.html')");
    });
    if (step === 2) return page.executeJavaScript("location.replace('chain://host/a')");
    out.push('history ' + page.getHistoryLength());
    console.log(out.join('\n'));
    app.exit(0);
  };
  page.on('navigated', (e, url) => out.push('navigated ' + name(url)));
  page.on('navigation-entry-committed', (e, url, same, replaced) => out.push('entry ' + name(url) + ' replaced ' + replaced));
  page.on('load-finished', next);
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

// One application run covers the veto, an allowed navigation and a redirect chain, because the
// history length at the end depends on all three.
TEST(NavigationVetoAppTest, APageMovingItselfOnAsksTheApplicationFirst) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("index.html"), "<title>index</title>"));
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("second.html"), "<title>second</title>"));
  // The file exists, so a failed load cannot be mistaken for the veto: preventDefault is what
  // keeps this page from showing.
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("blocked.html"), "<title>blocked</title>"));
  // The script loads index.html from its own __dirname, so the pages have to be written to this
  // directory before it runs.
  const testing::AppOutcome outcome = testing::RunAppScript(temp.GetPath(), kVetoMain);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The whole output is compared, so an extra or missing event fails too. The fields after the
  // name are inMainFrame, sameDocument, whether the frame is the main one, and who initiated.
  // blocked.html has no will-navigate and no entry. Of the chain, c alone commits, under a, b and
  // c's single navigation. History ends at 2: index.html makes 1, second.html makes 2, and
  // location.replace puts c in second.html's place.
  EXPECT_EQ(outcome.out,
            "entry index.html replaced false\n"
            "navigated index.html\n"
            "will-frame-navigate blocked.html true false true by true\n"
            "asked: asked\n"
            "still at index.html\n"
            "will-frame-navigate second.html true false true by true\n"
            "will-navigate second.html true false true by true\n"
            "entry second.html replaced false\n"
            "navigated second.html\n"
            "will-frame-navigate a true false true by true\n"
            "will-navigate a true false true by true\n"
            "will-redirect b true false true by true\n"
            "will-redirect c true false true by true\n"
            "entry c replaced true\n"
            "navigated c\n"
            "history 2\n");
}

}  // namespace
}  // namespace runtime
