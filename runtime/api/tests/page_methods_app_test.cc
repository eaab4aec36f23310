// Page methods in a real application: the page's zoom as its renderer reads it, and a renderer
// ended on request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

class PageMethodsAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  testing::AppOutcome Run(const std::map<std::string, std::string>& files) {
    const std::filesystem::path dir = temp_.GetPath().value() / std::filesystem::path("app");
    std::filesystem::create_directories(dir);
    for (const auto& [name, text] : files) EXPECT_TRUE(base::WriteFile(base::FilePath((dir / name).string()), text));
    return testing::RunApplication(dir.string(), temp_.GetPath(),
                                   {{"BRONTILE_WINDOW_STATE", temp_.GetPath().value() + "/windows.json"}});
  }

  base::ScopedTempDir temp_;
};

// The page reports the zoom factor its frame reads; the main script then ends the renderer and
// prints what it saw.
constexpr char kZoomAndTerminateMain[] = R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } }).page;
  const lines = [];
  page.setZoomFactor(1.5);
  pageMessages.on('loaded', async (event, factor) => {
    lines.push('zoom ' + factor.toFixed(6));
    lines.push('alive ' + page.isCrashed() + ' ' + (page.getRendererSystemProcessId() > 0));
    lines.push('stored ' + typeof page.getStoredWebPreferences());
    // The renderer's resident size, as its own /proc entry tells it.
    const info = await page.getRendererMemoryInfo();
    const status = fs.readFileSync('/proc/' + page.getRendererSystemProcessId() + '/status', 'utf8');
    const rss = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
    lines.push('memory ' + (Math.abs(info.residentSet - rss) <= rss * 0.1) + ' ' + (info.private > 0));
    // A snapshot into a file the test reads, and one into a folder that is not there.
    await page.writeHeapSnapshot(path.join(__dirname, 'page.heapsnapshot'));
    lines.push('snapshot ' + await page.writeHeapSnapshot(path.join(__dirname, 'none', 'x')).then(() => 'written', (e) => e.message));
    page.on('renderer-gone', (event, details) => {
      lines.push('gone ' + details.exitCode + ' ' + details.reason + ' ' + page.isCrashed());
      console.log('report ' + lines.join('|'));
      app.exit(0);
    });
    page.terminateRenderer();
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

constexpr char kZoomPreload[] = R"JS(
const { pageIpc, webFrame } = require('brontile');
window.addEventListener('load', () => pageIpc.send('loaded', webFrame.getZoomFactor()));
)JS";

TEST_F(PageMethodsAppTest, ZoomReachesTheRendererAndTerminationEndsIt) {
  testing::AppOutcome run = Run({{"package.json", R"({"main": "main.js"})"},
                                 {"main.js", kZoomAndTerminateMain},
                                 {"preload.js", kZoomPreload},
                                 {"index.html", "<p>page</p>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("report zoom 1.500000|alive false true|stored object|memory true true|snapshot Failed to take heap snapshot with file error: No such file or directory|gone 2 abnormal-exit true"), std::string::npos)
      << run.out << run.err;
  // The snapshot is JSON with nodes.
  const std::string snapshot = (temp_.GetPath().value() / std::filesystem::path("app/page.heapsnapshot")).string();
  const std::string check = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                            "sys.exit(0 if d['snapshot']['node_count'] > 0 and len(d['nodes']) > 0 else 1)\" " +
                            snapshot;
  EXPECT_EQ(std::system(check.c_str()), 0) << snapshot;
}

}  // namespace
}  // namespace runtime
