// A real application's page with a dedicated worker: the page posts work to the worker (a script
// file of the application, which imports a helper and fetches its data through the page's
// loader), shows the worker's result, and then shows a blob document of its own making.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

// Runs a main script that writes the page, worker, helper and data files beside itself, drives the
// page through two loads and prints what it saw for the test to compare. Each load-finished
// promise is created before the navigation it waits for, so the event cannot slip past. In the
// page, window.done settles on the worker's message or on its error, so a worker that fails to
// load or throws shows up as text in the output instead of a hang. The lines gather in one array
// and are printed together just before app.exit(0).
constexpr char kWorkerMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const fs = require('fs');
const path = require('path');
const dir = process.env.BRONTILE_TEST_DIR;
fs.writeFileSync(path.join(dir, 'primes.json'), JSON.stringify({ label: 'primes below' }));
fs.writeFileSync(path.join(dir, 'sieve.js'), `
  self.sieve = (n) => {
    const composite = new Uint8Array(n);
    const found = [];
    for (let i = 2; i < n; ++i) {
      if (composite[i]) continue;
      found.push(i);
      for (let j = i * i; j < n; j += i) composite[j] = 1;
    }
    return found;
  };`);
fs.writeFileSync(path.join(dir, 'worker.js'), `
  importScripts('sieve.js');
  self.onmessage = async (e) => {
    const { label } = await (await fetch('primes.json')).json();
    const primes = sieve(e.data.below);
    postMessage({ text: label + ' ' + e.data.below + ': ' + primes.length + ' (last ' + primes.at(-1) + ')',
                  report: new Blob([primes.join(' ')], { type: 'text/plain' }), name: self.name });
  };`);
fs.writeFileSync(path.join(dir, 'page.html'), `<!doctype html><title>work</title><body><p id=result>waiting</p>
<script>
  const worker = new Worker('worker.js', { name: 'sieve' });
  window.done = new Promise((resolve) => {
    worker.onmessage = async (e) => {
      document.getElementById('result').textContent = e.data.text + ' by ' + e.data.name;
      resolve(document.getElementById('result').textContent + ' / ' + (await e.data.report.text()).split(' ').length);
    };
    worker.onerror = (e) => resolve('worker error ' + e.message);
  });
  worker.postMessage({ below: 100000 });
  window.showReport = () => {
    location.href = URL.createObjectURL(new Blob(['<title>report</title><p>' + document.getElementById('result').textContent],
                                                 { type: 'text/html' }));
  };
</script></body>`);
app.whenReady().then(async () => {
  const win = new PageWindow({ show: false });
  const page = win.page;
  const out = [];
  let loaded = new Promise((resolve) => page.once('load-finished', resolve));
  page.loadUrl('file://' + path.join(dir, 'page.html'));
  await loaded;
  out.push(await page.executeJavaScript('window.done'));
  out.push(await page.executeJavaScript("document.getElementById('result').textContent"));
  loaded = new Promise((resolve) => page.once('load-finished', resolve));
  await page.executeJavaScript('showReport()');
  await loaded;
  out.push(page.getUrl().startsWith('blob:file:///') + ' ' + page.getTitle() + ' ' +
           await page.executeJavaScript("document.querySelector('p').textContent"));
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

TEST(PageWorkerAppTest, APagesWorkerDoesTheWorkAndThePageShowsIt) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::filesystem::path dir = temp.GetPath().value();
  std::filesystem::create_directories(dir / "home");
  // Only main.js is written here; the script creates the other files before it loads the page, in
  // the directory that BRONTILE_TEST_DIR names.
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("main.js"), kWorkerMain));
  // HOME and the window state point into the temporary directory, so the run neither reads nor
  // changes the user's own, and both go away with temp.
  const testing::AppOutcome outcome = testing::RunApplication(
      (dir / "main.js").string(), temp.GetPath(),
      {{"HOME", (dir / "home").string()},
       {"BRONTILE_TEST_DIR", dir.string()},
       {"BRONTILE_WINDOW_STATE", (dir / "windows.json").string()},
       {"DISPLAY", ""},
       {"WAYLAND_DISPLAY", ""}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "primes below 100000: 9592 (last 99991) by sieve / 9592\n"
            "primes below 100000: 9592 (last 99991) by sieve\n"
            "true report primes below 100000: 9592 (last 99991) by sieve\n");
}

}  // namespace
}  // namespace runtime
