// Applications of one page with a page script (preload): the page reports with
// pageIpc.send('report', text), which the main script prints before it quits.
#ifndef BRONTILE_RUNTIME_API_TESTS_PAGE_SCRIPT_APP_H_
#define BRONTILE_RUNTIME_API_TESTS_PAGE_SCRIPT_APP_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime::testing {

class PageScriptAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  // An application whose one page has `preferences` (a script object literal, pageScriptFile
  // given by the application) and the files given; it prints what the page reports on 'report'
  // and the page's console errors, then quits. Each run starts from an empty application folder.
  AppOutcome RunApp(const std::string& preferences, const std::map<std::string, std::string>& files) {
    const std::filesystem::path dir = temp_.GetPath().value() / std::filesystem::path("app");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::map<std::string, std::string> all = files;
    all["package.json"] = R"({"main": "main.js"})";
    all["main.js"] = R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(() => {
  const preferences = Object.assign({ pageScriptFile: path.join(__dirname, 'preload.js') }, )JS" +
                     preferences + R"JS();
  const page = new PageWindow({ show: false, pagePreferences: preferences }).page;
  console.log('paths ' + JSON.stringify(page.getPreloadScriptPaths().map((file) => path.relative(__dirname, file))));
  page.on('console-output', (event, level, message) => { if (level === 4) console.log('console: ' + message); });
  pageMessages.on('report', (event, text) => {
    console.log(text);
    setTimeout(() => app.exit(0), 30);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";
    for (const auto& [name, text] : all) EXPECT_TRUE(base::WriteFile(base::FilePath((dir / name).string()), text));
    return RunApplication(dir.string(), temp_.GetPath(),
                                   {{"BRONTILE_WINDOW_STATE", (temp_.GetPath().value() + "/windows.json")}});
  }

  base::ScopedTempDir temp_;
};

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_API_TESTS_PAGE_SCRIPT_APP_H_
