// Remote pages against the machine's own files, in real applications: a page served by a python
// server on 127.0.0.1 tries every road to a local file (window.open in each form, a document after
// a local one in the same renderer, server redirects to file:), and the file's marker line never
// reaches any script. Then the malformed responses of a hostile server, through the main script's
// URL loader and a page load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "net/tests/http_test_server.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// What the main scripts share: `seen` gathers the console lines of the page and of every page it
// opens, and the run ends at the first line `stops` matches.
constexpr char kPrelude[] = R"JS(
const { app, PageWindow, urlLoading, sessionForPartition } = require('brontile');
const env = process.env;
const seen = [];
const children = [];
let ended = false;
const end = () => {
  if (ended) return;
  ended = true;
  console.log(seen.join('\n'));
  app.exit(0);
};
const stops = /MARKER|^Not allowed|^done/;
const watch = (page, who) => page.on('console-output', (event, level, message) => {
  seen.push(who + ': ' + message);
  if (stops.test(message)) end();
});
// The main script's load of a URL: its body or its error.
const load = (url) => new Promise((resolve) => {
  const loader = urlLoading.createURLLoader({ url });
  const chunks = [];
  loader.on('data', (event, chunk, resume) => { chunks.push(Buffer.from(chunk)); resume(); });
  loader.on('finished', () => resolve('finished ' + JSON.stringify(String(Buffer.concat(chunks)))));
  loader.on('error', (event, text) => resolve('error ' + text));
});
// A page load; a failed load's error page finishes loading too, so the load ends with
// 'load-finished'.
const pageLoad = (page, url) => new Promise((resolve) => {
  let failed = null;
  const onFailed = (event, code) => { failed = code; };
  page.on('load-failed', onFailed);
  page.once('load-finished', () => {
    page.removeListener('load-failed', onFailed);
    resolve(failed === null ? 'loaded ' + page.getUrl() : 'load-failed ' + failed);
  });
  page.loadUrl(url);
});
const newPage = () => {
  const page = new PageWindow({ show: false }).page;
  watch(page, 'page');
  return page;
};
)JS";

class LocalFileRoadsAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    // The local files no remote page may reach, each with its marker.
    fs::create_directories(temp() / "secret");
    Write(temp() / "secret" / "secret.html", "<!-- MARKER line -->\n<script>console.log('MARKER ran at ' + location.href)</script>");
    Write(temp() / "secret" / "secret.js", "console.log('MARKER script ran');");
    Write(temp() / "secret" / "secret.txt", "MARKER line of a local file\n");
    // The remote pages.
    fs::create_directories(temp() / "web");
    Write(temp() / "web" / "remote.html", "<title>remote</title>");
    Write(temp() / "web" / "probe.html",
          "<script src='" + FileUrl("secret.js") + "'></script><script>console.log('done at ' + document.URL.split('/')[0])</script>");
    const int port = net::testing::FreeLocalPort();
    web_ = std::make_unique<net::testing::LoggedServer>(
        std::vector<std::string>{"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                 "--directory", (temp() / "web").string()},
        (temp() / "web.log").string(), port);
    web_base_ = "http://127.0.0.1:" + std::to_string(port);
  }

  fs::path temp() const { return temp_.GetPath().value(); }
  static void Write(const fs::path& path, const std::string& text) {
    ASSERT_TRUE(base::WriteFile(base::FilePath(path.string()), text));
  }
  std::string FileUrl(const std::string& name) const { return "file://" + (temp() / "secret" / name).string(); }
  std::string WebUrl(const std::string& path) const { return web_base_ + path; }

  // Runs `main` (after the prelude) as the application in <temp>/app, or packed into
  // <temp>/app.vult when `packed`.
  testing::AppOutcome Run(const std::string& main, const std::map<std::string, std::string>& environment,
                          const std::map<std::string, std::string>& files = {}, bool packed = false) {
    const fs::path app = temp() / "app";
    fs::remove_all(app);
    fs::create_directories(app);
    Write(app / "package.json", R"({"main": "main.js"})");
    Write(app / "main.js", kPrelude + main);
    for (const auto& [name, text] : files) Write(app / name, text);
    fs::path entry = app;
    if (packed) {
      entry = temp() / "app.vult";
      const std::string command =
          "'" BRONTILE_SOURCE_DIR "/scripts/pack-app' '" + app.string() + "' '" + entry.string() + "'";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::map<std::string, std::string> all = environment;
    all["BRONTILE_WINDOW_STATE"] = (temp() / "windows.json").string();
    all["HOME"] = (temp() / "home").string();
    return testing::RunApplication(entry.string(), temp_.GetPath(), all);
  }

  base::ScopedTempDir temp_;
  std::unique_ptr<net::testing::LoggedServer> web_;
  std::string web_base_;
};

// window.open from a remote page names a local document: a pop-up, a named window, "_self" and
// "_top" alike, and the application's own pages of an archive. Nothing opens; the page's console
// hears why.
TEST_F(LocalFileRoadsAppTest, WindowOpenOfALocalUrlIsRefusedInEveryForm) {
  ASSERT_TRUE(web_->up()) << web_->Log();
  constexpr char kMain[] = R"JS(
app.whenReady().then(() => {
  const page = newPage();
  page.on('new-page-created', (event, child) => { children.push(child); watch(child, 'child'); });
  page.once('load-finished', () => page.executeJavaScript(
      `window.open(${JSON.stringify(env.TARGET)}, ${JSON.stringify(env.NAME)}, ${JSON.stringify(env.FEATURES)})`, true));
  page.loadUrl(env.REMOTE);
});
)JS";
  const std::string archive_page = "brontile-archive://app/secret.html";
  struct Case {
    const char* name;
    std::string target;
    const char* frame_name;
    const char* features;
    bool packed;
  };
  const Case cases[] = {
      {"pop-up", FileUrl("secret.html"), "", "popup", false},
      {"named", FileUrl("secret.html"), "kid", "", false},
      {"self", FileUrl("secret.html"), "_self", "", false},
      {"top", FileUrl("secret.html"), "_top", "", false},
      {"archive pop-up", archive_page, "", "width=300", true},
      {"archive self", archive_page, "_self", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::AppOutcome run =
        Run(kMain,
            {{"REMOTE", WebUrl("/remote.html")}, {"TARGET", c.target}, {"NAME", c.frame_name},
             {"FEATURES", c.features}},
            {{"secret.html", "<script>console.log('MARKER of the archive ran')</script>"}}, c.packed);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "page: Not allowed to open a window for " + c.target + ": this page may not load it\n");
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("MARKER")));
  }
}

// A local document's grant ends with it: the remote page that follows it in the same renderer
// (the local page moved on by itself, or the application loaded it next) cannot load local files.
TEST_F(LocalFileRoadsAppTest, ARemotePageAfterALocalOneGetsNoLocalFiles) {
  ASSERT_TRUE(web_->up()) << web_->Log();
  constexpr char kMain[] = R"JS(
app.whenReady().then(() => {
  const page = newPage();
  const local = require('url').pathToFileURL(require('path').join(__dirname, env.LOCAL)).href;
  if (env.LOCAL === 'stay.html') page.once('load-finished', () => page.loadUrl(env.PROBE));
  page.loadUrl(local);
});
)JS";
  const std::string probe = WebUrl("/probe.html");
  for (const char* local : {"moves.html", "stay.html"}) {
    SCOPED_TRACE(local);
    const testing::AppOutcome run =
        Run(kMain, {{"PROBE", probe}, {"LOCAL", local}},
            {{"moves.html", "<script>location.href = '" + probe + "'</script>"}, {"stay.html", "<title>local</title>"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The refusal reaches the page's console (and ends the run there).
    EXPECT_EQ(run.out, "page: Not allowed to load " + FileUrl("secret.js") + ": this page may not load it\n");
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("MARKER")));
  }
}

// A server's redirect to a local file fails with the unsafe-redirect error in every loader: the
// main script's URL loader, a page load, a download and a remote page's own request.
TEST_F(LocalFileRoadsAppTest, RedirectsToLocalFilesAreUnsafeInEveryLoader) {
  ASSERT_TRUE(web_->up()) << web_->Log();
  net::testing::ChildServer server(net::testing::HttpTestServerCommand(NET_TEST_SERVER));
  ASSERT_GT(server.port(), 0);
  auto redirect = [&](const std::string& name) { return server.Url("/redirect?to=" + FileUrl(name)); };
  Write(temp() / "web" / "requests.html",
        "<script src='" + redirect("secret.js") + "'></script><script>console.log('done')</script>");
  constexpr char kMain[] = R"JS(
const out = [];
const download = (page, url) => new Promise((resolve) => {
  sessionForPartition('').once('download-item', (event, item) => {
    item.setTargetPath(require('path').join(env.DOWNLOADS, 'got.txt'));
    item.on('finished', (e, state) => resolve(state));
  });
  page.downloadUrl(url);
});
app.whenReady().then(async () => {
  const page = new PageWindow({ show: false }).page;
  page.on('console-output', (event, level, message) => out.push('console: ' + message));
  out.push('script loader: ' + await load(env.TO_TXT));
  out.push('page: ' + await pageLoad(page, env.TO_HTML));
  out.push('download: ' + await download(page, env.TO_TXT));
  out.push('page request: ' + await pageLoad(page, env.REQUESTS));
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";
  fs::create_directories(temp() / "downloads");
  const testing::AppOutcome run =
      Run(kMain, {{"TO_TXT", redirect("secret.txt")},
                  {"TO_HTML", redirect("secret.html")},
                  {"REQUESTS", WebUrl("/requests.html")},
                  {"DOWNLOADS", (temp() / "downloads").string()}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "script loader: error net::ERR_UNSAFE_REDIRECT\n"
            "page: load-failed -311\n"
            "download: interrupted\n"
            "console: Failed to load script \"" + redirect("secret.js") + "\" (error -311)\n"
            "console: done\n"
            "page request: loaded " + WebUrl("/requests.html") + "\n");
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("MARKER")));
  EXPECT_FALSE(fs::exists(temp() / "downloads" / "got.txt"));
}

// A server whose response is no HTTP response, or names two lengths, fails the main script's load
// and the page's load alike, with the error that says so; never an empty success.
TEST_F(LocalFileRoadsAppTest, MalformedResponsesFailTheScriptLoaderAndThePage) {
  net::testing::ChildServer server(net::testing::HttpTestServerCommand(NET_TEST_SERVER));
  ASSERT_GT(server.port(), 0);
  constexpr char kMain[] = R"JS(
const out = [];
app.whenReady().then(async () => {
  const page = new PageWindow({ show: false }).page;
  for (const name of env.CASES.split(',')) {
    const url = env.BASE + '/raw?case=' + name;
    out.push(name + ': ' + await load(url) + ', ' + (await pageLoad(page, url)).replace(' ' + url, ''));
  }
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";
  const testing::AppOutcome run =
      Run(kMain, {{"BASE", server.Url("")},
                  {"CASES", "huge-status,negative-status,no-status,binary,cr-only,cr-then-lf,two-lengths,same-length-twice"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "huge-status: error net::ERR_INVALID_HTTP_RESPONSE, load-failed -320\n"
            "negative-status: error net::ERR_INVALID_HTTP_RESPONSE, load-failed -320\n"
            "no-status: error net::ERR_INVALID_HTTP_RESPONSE, load-failed -320\n"
            "binary: error net::ERR_INVALID_HTTP_RESPONSE, load-failed -320\n"
            "cr-only: error net::ERR_EMPTY_RESPONSE, load-failed -324\n"
            "cr-then-lf: error net::ERR_INVALID_HTTP_RESPONSE, load-failed -320\n"
            "two-lengths: error net::ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH, load-failed -349\n"
            "same-length-twice: finished \"hello\", loaded\n");
}

}  // namespace
}  // namespace runtime
