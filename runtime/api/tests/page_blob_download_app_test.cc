// Blob URLs in a real application's page: a link to one with a download attribute, clicked by the
// page's script, stores the blob's bytes as a download of the page under the
// attribute's name and with the blob's type; an image shows one; a revoked one downloads nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// Runs as the application's main script. It writes page.html, with the image's text filled in, and
// hooks 'download-item' before the page loads. The listener names a target after the number of
// downloads already finished, so the first goes to stored-0.txt and the second to stored-1.txt;
// waiting for the first keeps the two from sharing a path. saveBy revokes its URL before the
// click, so a download of 'never' would take a place among the stored entries. wait gives up after
// 200 turns of 25 ms, about 5 seconds, and a missing download then shows as shorter output instead
// of a hang.
constexpr char kBlobDownloadMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const fs = require('fs');
const path = require('path');
const dir = process.env.BRONTILE_TEST_DIR;
const png = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAYAAAC56t6BAAAAEUlEQVR4nGP4z8DwH4QZMBgAoXkL9U3EmgcAAAAASUVORK5CYII=';
fs.writeFileSync(path.join(dir, 'page.html'), `<!doctype html><body><a id=link download="notes (1).txt">save</a>
<script>
  const bytes = Uint8Array.from(atob('${png}'), (c) => c.charCodeAt(0));
  window.image = new Promise((done) => {
    const img = new Image();
    img.onload = () => done('image ' + img.naturalWidth + 'x' + img.naturalHeight);
    img.onerror = () => done('image error');
    img.src = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
  });
  window.saveBy = (how, text) => {
    const a = document.getElementById('link');
    a.href = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
    if (how === 'revoked') URL.revokeObjectURL(a.href);
    a.click();
    return a.href;
  };
</script></body>`);
const out = [];
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  const win = new PageWindow({ show: false });
  const page = win.page;
  const stored = [];
  session.on('download-item', (event, item) => {
    const target = path.join(dir, 'stored-' + stored.length + '.txt');
    item.setTargetPath(target);
    item.on('finished', (e, state) => {
      stored.push([state, item.getDisplayFileName(), item.getContentType(), item.getSourceUrl().startsWith('blob:file:///'),
                   fs.readFileSync(target, 'utf8')].join(' | '));
    });
  });
  const loaded = new Promise((resolve) => page.once('load-finished', resolve));
  page.loadUrl('file://' + path.join(dir, 'page.html'));
  await loaded;
  out.push(await page.executeJavaScript('window.image'));
  const wait = async (count) => { for (let i = 0; i < 200 && stored.length < count; ++i) await new Promise((r) => setTimeout(r, 25)); };
  await page.executeJavaScript("saveBy('script', 'first note')");
  await wait(1);
  // A revoked URL downloads nothing; the next download is the script's second.
  await page.executeJavaScript("saveBy('revoked', 'never')");
  await page.executeJavaScript("saveBy('script', 'second note ✓')");
  await wait(2);
  out.push(...stored);
  out.push('count ' + stored.length);
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

TEST(PageBlobDownloadAppTest, LinksToBlobsDownloadTheirBytesAndImagesShowThem) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::filesystem::path dir = temp.GetPath().value();
  std::filesystem::create_directories(dir / "home");
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("main.js"), kBlobDownloadMain));
  // The script finds its directory through BRONTILE_TEST_DIR and puts page.html and the stored
  // files there. Home and window state point into the same temporary directory, which keeps the
  // run apart from the settings of whoever starts the test.
  const testing::AppOutcome outcome = testing::RunApplication(
      (dir / "main.js").string(), temp.GetPath(),
      {{"HOME", (dir / "home").string()},
       {"BRONTILE_TEST_DIR", dir.string()},
       {"BRONTILE_WINDOW_STATE", (dir / "windows.json").string()},
       {"DISPLAY", ""},
       {"WAYLAND_DISPLAY", ""}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The whole output is compared, so an extra download fails the test as surely as a missing one.
  // Both entries show the attribute's name although the files on disk are stored-0.txt and
  // stored-1.txt. The type is text/plain although the blob was made with a charset parameter. The
  // three escaped bytes are the check mark in UTF-8, which shows that text outside ASCII survives
  // the trip.
  EXPECT_EQ(outcome.out,
            "image 2x3\n"
            "completed | notes (1).txt | text/plain | true | first note\n"
            "completed | notes (1).txt | text/plain | true | second note \xE2\x9C\x93\n"
            "count 2\n");
}

}  // namespace
}  // namespace runtime
