// Download items of a real application: a page's navigations to an application scheme are
// answered as attachments, and the main script follows, cancels and keeps the items it is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// The first download goes to the path the script sets and completes; the second is cancelled from
// its own announcement; the third's announcement is prevented, so the engine forgets the item while
// script still holds it.
constexpr char kDownloadItemsMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const path = require('path');
const dir = process.env.BRONTILE_TEST_DIR;
const body = Buffer.alloc(1024 * 1024);
for (let i = 0; i < body.length; ++i) body[i] = (i * 13) & 255;
require('fs').writeFileSync(path.join(dir, 'body.bin'), body);
const out = [];
const done = () => { console.log(out.join('\n')); app.exit(0); };
app.whenReady().then(() => {
  const session = sessionForPartition('');
  session.protocolHandlers.handleSchemeWithBuffer('dl', (request, reply) => reply({
    mimeType: 'application/x-test',
    headers: { 'Content-Disposition': 'attachment; filename="report.bin"', 'ETag': '"v7"',
               'Last-Modified': 'Tue, 01 Dec 2026 10:00:00 GMT' },
    data: body,
  }));
  const page = new PageWindow({ show: false }).page;
  let count = 0;
  session.on('download-item', (event, item) => {
    ++count;
    if (count === 1) {
      item.setTargetPath(path.join(dir, 'stored.bin'));
      out.push('facts: ' + [Math.abs(item.getStartTimeSeconds() - Date.now() / 1000) < 600, item.getDisplayFileName(), item.getSourceUrl(),
                            JSON.stringify(item.getRedirectChain()), item.getStatus(), item.isFinished(),
                            item.isUserInitiated(), item.getContentType()].join(' '));
      out.push('path: ' + (item.targetPath === path.join(dir, 'stored.bin')));
      const changed = [];
      item.on('changed', (e, state) => changed.push(state));
      item.on('finished', (e, state) => {
        out.push('changed: ' + [...new Set(changed)].join());
        out.push('finished 1: ' + state + ' ' + item.getReceivedByteCount() + ' ' + item.getTotalByteCount() +
                 ' ' + item.getStatus() + ' ' + item.isFinished() + ' ' + item.getEntityTag() + ' ' +
                 item.getLastModifiedHeader() + ' ' + item.getDispositionHeader());
        page.loadUrl('dl://host/second');
      });
      return;
    }
    if (count === 2) {
      item.on('finished', (e, state) => {
        out.push('finished 2: ' + state + ' ' + item.canResumeTransfer());
        page.loadUrl('dl://host/third');
      });
      item.cancelTransfer();
      return;
    }
    event.preventDefault();
    item.targetPath = path.join(dir, 'kept.bin');
    setTimeout(() => {
      for (const member of ['getStatus', 'pauseTransfer', 'getStartTimeSeconds']) {
        try { item[member](); out.push(member + ': no error'); } catch (e) { out.push(member + ': ' + e.message); }
      }
      out.push('kept: ' + (item.getTargetPath() === path.join(dir, 'kept.bin')) + ' ' + (item.targetPath === item.getTargetPath()));
      item.setTargetPath(null);
      out.push('null: "' + item.targetPath + '"');
      item.setTargetPath(path.join(dir, 'again.bin'));
      item.setTargetPath('');
      out.push('empty: "' + item.targetPath + '"');
      try { item.setTargetPath(5); } catch (e) { out.push('number: ' + e.constructor.name + ' "' + item.targetPath + '"'); }
      item.setSaveDialogSettings({ title: 'Save it', filters: [{ name: 'Binary', extensions: ['bin'] }] });
      const first = item.getSaveDialogSettings();
      item.setSaveDialogSettings({ buttonLabel: 'Keep' });
      const second = item.getSaveDialogSettings();
      try { item.setSaveDialogSettings('no'); } catch (e) { out.push('settings error: ' + e.constructor.name); }
      out.push('settings: ' + first.title + ' ' + JSON.stringify(first.filters) + ' / "' + second.title + '" ' +
               second.buttonLabel + ' ' + JSON.stringify(second.filters) + ' ' + item.getSaveDialogSettings().buttonLabel);
      try { item.getStatus.call({}); } catch (e) { out.push('receiver: ' + e.constructor.name); }
      out.push('names: ' + Object.getOwnPropertyNames(Object.getPrototypeOf(item)).filter((n) => n !== 'constructor').length);
      done();
    }, 0);
  });
  page.loadUrl('dl://host/first');
});
)JS";

// The three downloads run strictly in turn: the finished handler of the first loads the second
// address, and that of the second loads the third. The script counts the announcements to know
// which item it holds, so an extra announcement would shift every later step. The third item is
// examined from a zero timeout, after the announcement's handler has returned with the default
// prevented.
TEST(DownloadItemAppTest, ItemsFollowCancelAndOutliveTheirEngineDownload) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::filesystem::path dir = temp.GetPath().value();
  // The application's home is a subdirectory, so what it keeps there stays apart from the files
  // the script and the test exchange in dir. This overload throws if the directory cannot be made,
  // which fails the test.
  std::filesystem::create_directories(dir / "home");
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("main.js"), kDownloadItemsMain));
  // BRONTILE_TEST_DIR tells the script where to write body.bin and have stored.bin put, the two
  // files compared at the end.
  const testing::AppOutcome outcome = testing::RunApplication(
      (dir / "main.js").string(), temp.GetPath(),
      {{"HOME", (dir / "home").string()},
       {"BRONTILE_TEST_DIR", dir.string()},
       {"BRONTILE_WINDOW_STATE", (dir / "windows.json").string()}});
  // The script gathers its lines and prints them together in done(), just before it exits with 0.
  // A run that stops earlier has therefore printed none of them, and stderr is the place to look.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // In order: the start time lies within 600 seconds of now, the name comes from the
  // Content-Disposition header, and the redirect chain holds just the address itself. The item is
  // then progressing, not finished, and user-initiated. The path line shows that setTargetPath and
  // the targetPath property share one value.
  EXPECT_THAT(outcome.out, HasSubstr("facts: true report.bin dl://host/first [\"dl://host/first\"] progressing false true "
                                     "application/x-test\npath: true\n"));
  // How many changed events arrive depends on timing, so the script puts their states through a
  // Set, and any number of progressing events prints one word. At least one is still needed, or
  // nothing would follow "changed: ". The byte counts are 1024 * 1024 = 1048576, and the header
  // values come back as served, the quotes around the entity tag included.
  EXPECT_THAT(outcome.out, HasSubstr("changed: progressing\nfinished 1: completed 1048576 1048576 completed true \"v7\" "
                                     "Tue, 01 Dec 2026 10:00:00 GMT attachment; filename=\"report.bin\"\n"));
  // The script adds its finished listener before it calls cancelTransfer, so the event is caught
  // even if the cancel reports at once. The third download starts from that listener; without the
  // event the run would never reach done().
  EXPECT_THAT(outcome.out, HasSubstr("finished 2: cancelled false\n"));
  // Once the engine's download is gone, members that ask it for something throw, while the target
  // path and the dialog settings still work. Null and an empty string both clear the path, and a
  // number throws and leaves it as it was. Settings are replaced whole, not merged: after the
  // second call the title and filters of the first are gone, and the rejected call leaves "Keep"
  // in place. The 23 counts the prototype's own names without the constructor, so adding or
  // removing a member means changing it here.
  EXPECT_THAT(outcome.out, HasSubstr("getStatus: This object's download no longer exists\n"
                                     "pauseTransfer: This object's download no longer exists\n"
                                     "getStartTimeSeconds: This object's download no longer exists\n"
                                     "kept: true true\nnull: \"\"\nempty: \"\"\nnumber: TypeError \"\"\n"
                                     "settings error: TypeError\n"
                                     "settings: Save it [{\"name\":\"Binary\",\"extensions\":[\"bin\"]}] / \"\" Keep [] Keep\n"
                                     "receiver: TypeError\nnames: 23\n"));
  // The engine stored the first body where the script said.
  EXPECT_EQ(std::system(("cmp -s '" + (dir / "stored.bin").string() + "' '" + (dir / "body.bin").string() + "'").c_str()), 0);
}

// A page moved to an attachment of a server that holds the rest of the body back until the download
// is announced: the item comes with the head, the bytes go to the file as they arrive, and the page
// stops loading on the document it showed, its history as it was.
constexpr char kStreamedAttachmentMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const http = require('http');
const path = require('path');
const dir = process.env.BRONTILE_TEST_DIR;
const half = Buffer.alloc(1024 * 1024, 'a'), rest = Buffer.alloc(1024 * 1024, 'b');
const out = [];
let release, ended = false;
const released = new Promise((resolve) => { release = resolve; });
const server = http.createServer((request, response) => {
  if (request.url !== '/file') return response.end('<title>Start</title>');
  response.writeHead(200, { 'Content-Disposition': 'attachment; filename="big.bin"',
                            'Content-Length': half.length + rest.length });
  response.write(half);
  // Without an announcement the rest follows all the same, so that the load ends either way.
  const fallback = setTimeout(release, 5000);
  released.then(() => { clearTimeout(fallback); ended = true; response.end(rest); });
});
server.listen(0, '127.0.0.1', () => app.whenReady().then(() => {
  const base = 'http://127.0.0.1:' + server.address().port;
  const session = sessionForPartition('');
  const page = new PageWindow({ show: false }).page;
  session.on('download-item', (event, item) => {
    out.push('announced before the end: ' + !ended + ' ' + item.getDisplayFileName() + ' ' + item.getTotalByteCount());
    item.setTargetPath(path.join(dir, 'big.bin'));
    item.on('finished', (e, state) => {
      out.push('finished: ' + state + ' ' + item.getReceivedByteCount());
      out.push('page: ' + [page.isLoading(), page.isWaitingForResponse(), page.getUrl() === base + '/',
                           page.getTitle(), page.getHistoryLength(), page.canNavigateBack()].join(' '));
      console.log(out.join('\n'));
      app.exit(0);
    });
    release();
  });
  page.once('load-finished', () => page.executeJavaScript("location.href = '/file'", true));
  page.loadUrl(base + '/');
}));
)JS";

// The order is forced from both sides. The server writes the first half and then waits for
// release(), which the announcement's handler calls after noting whether the response had ended.
// An engine that announced an item only once the body was complete would get the rest from the 5
// second fallback, and the first line would then say false instead of hanging the test.
TEST(DownloadItemAppTest, AnAttachmentIsAnnouncedAtItsHeadAndStoredAsItArrives) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::filesystem::path dir = temp.GetPath().value();
  std::filesystem::create_directories(dir / "home");
  // The script's server listens on port 0, so the system picks a free port and runs side by side
  // do not collide. The page reaches the attachment by its own location.href, after its first load
  // has finished, so there is a document and a history entry for it to stay on.
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("main.js"), kStreamedAttachmentMain));
  const testing::AppOutcome outcome = testing::RunApplication(
      (dir / "main.js").string(), temp.GetPath(),
      {{"HOME", (dir / "home").string()},
       {"BRONTILE_TEST_DIR", dir.string()},
       {"BRONTILE_WINDOW_STATE", (dir / "windows.json").string()}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The whole output is compared, so any other line on stdout fails the test. The total of 2097152
  // is two halves of 1048576 taken from Content-Length, known while only the first half has been
  // sent. The page line reads: not loading, not waiting for a response, still at the start
  // address, titled Start, one history entry and nothing to go back to.
  EXPECT_EQ(outcome.out, "announced before the end: true big.bin 2097152\nfinished: completed 2097152\n"
                         "page: false false true Start 1 false\n");
  std::string stored;
  // Fatal, because without the file the comparison below would only report a very long difference
  // from an empty string.
  ASSERT_TRUE(base::ReadFileToString(base::FilePath((dir / "big.bin").string()), &stored));
  // The halves are filled with different letters, so a lost, repeated or swapped piece where the
  // two writes meet shows up, which a check of the size alone could miss.
  EXPECT_EQ(stored, std::string(1024 * 1024, 'a') + std::string(1024 * 1024, 'b'));
}

}  // namespace
}  // namespace runtime
