/*
 * Builds one small page twice in a temporary directory, as plain files and as an archive, together
 * with links that lead elsewhere. One test registers the loaders, opens the page in a harness and
 * compares the logged lines, so the page's script must load too. The other calls the archive
 * loader directly and checks the error for paths inside and outside the application.
 */
#include "runtime/browser/app_url_loaders.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/renderer/testing/page_harness.h"
#include "net/base/net_errors.h"
#include "runtime/common/archive/tests/archive_writer.h"

namespace runtime {
namespace {

class AppFiles {
 public:
  // The process id keeps test processes running at the same time out of each other's files.
  AppFiles() : root_(std::filesystem::temp_directory_path() / ("app-pages-" + std::to_string(::getpid()))) {
    // Leftovers must go first: create_symlink throws if its link already exists.
    std::filesystem::remove_all(root_);
    Write("dir/index.html", kPage);
    Write("dir/js/main.js", kScript);
    Write("secret.txt", "outside");
    // The target exists one level above the application, so a loader that followed the link would
    // find a real file.
    std::filesystem::create_symlink(root_ / "secret.txt", root_ / "dir" / "leak.txt");
    testing::ArchiveWriter writer;
    writer.AddFile("index.html", kPage);
    writer.AddFile("js/main.js", kScript);
    // This link's target is inside the archive, yet loading it is expected to give
    // kErrAccessDenied.
    writer.AddLink("leak.html", "index.html");
    writer.AddFile("unpacked.txt", "inside", {.unpacked = true});
    writer.Write(root_ / "app.vult");
    // An unpacked file that is a link out of the unpacked directory.
    std::filesystem::remove(root_ / "app.vult.unpacked" / "unpacked.txt");
    std::filesystem::create_symlink(root_ / "secret.txt", root_ / "app.vult.unpacked" / "unpacked.txt");
  }
  ~AppFiles() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& root() const { return root_; }

  static constexpr char kPage[] = "<script src=\"js/main.js\"></script><script>console.log('inline', location.href)</script>";
  static constexpr char kScript[] = "console.log('main.js')";

 private:
  void Write(const std::string& relative, const std::string& text) {
    // An ofstream creates no directories, so "dir/js" must exist before "main.js" is opened.
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  std::filesystem::path root_;
};

TEST(AppUrlLoadersTest, APageAndItsScriptLoadFromAnArchiveAsFromADirectory) {
  AppFiles files;
  std::filesystem::path app_path;
  // The callback holds a pointer, so assigning app_path in the loop below changes the application
  // without registering again.
  RegisterAppUrlLoaders(engine::UrlLoaderRegistry::Get(), base::BindRepeating([](std::filesystem::path* path) { return *path; }, &app_path));
  const std::string archive_file_url = "file://" + (files.root() / "app.vult" / "index.html").string();
  const struct {
    std::filesystem::path app;
    std::string url;
  } cases[] = {
      {files.root() / "dir", "brontile-archive://app/index.html"},
      {files.root() / "app.vult", "brontile-archive://app/index.html"},
      {{}, archive_file_url},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " from " + c.app.string());
    app_path = c.app;
    engine::testing::PageHarness harness;
    harness.LoadUrl(c.url);
    ASSERT_TRUE(harness.RunUntilLogged("loaded:" + c.url));
    // The external script blocks the parser, so its line comes before the inline one.
    EXPECT_EQ(harness.browser_log().lines(),
              (std::vector<std::string>{"console:1:main.js", "console:1:inline " + c.url, "loaded:" + c.url}));
  }
}

TEST(AppUrlLoadersTest, ArchiveUrlsNeverLeaveTheApplication) {
  AppFiles files;
  for (const std::filesystem::path& app : {files.root() / "dir", files.root() / "app.vult"}) {
    AppArchiveUrlLoader loader(base::BindRepeating([](std::filesystem::path path) { return path; }, app));
    // Built per application because two rows depend on its kind: leak.txt exists only in the
    // directory, leak.html only in the archive. In "js/%2E%2E/%2e%2e/secret.txt" the first escaped
    // pair climbs from js to the root, the second leaves it.
    const struct {
      const char* url;
      int32_t error;
    } cases[] = {
        {"brontile-archive://app/js/main.js", net::kOk},
        {"brontile-archive://app/js/../index.html", net::kOk},
        // The URL itself keeps ".." inside: this names "/secret.txt" of the application.
        {"brontile-archive://app/../secret.txt", net::kErrFileNotFound},
        {"brontile-archive://app/%2e%2e/secret.txt", net::kErrAccessDenied},
        {"brontile-archive://app/js/%2E%2E/%2e%2e/secret.txt", net::kErrAccessDenied},
        {"brontile-archive://app/leak.txt", app.extension() == ".vult" ? net::kErrFileNotFound : net::kErrAccessDenied},
        {"brontile-archive://app/leak.html", app.extension() == ".vult" ? net::kErrAccessDenied : net::kErrFileNotFound},
        {"brontile-archive://app/missing.html", net::kErrFileNotFound},
        {"brontile-archive://app/unpacked.txt", net::kErrFileNotFound},
        {"brontile-archive://elsewhere/index.html", net::kErrInvalidUrl},
        {"brontile-archive://app/a%zz", net::kErrInvalidUrl},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.url) + " in " + app.string());
      // The parse result is dereferenced unchecked, so even "a%zz" has to parse; its
      // kErrInvalidUrl comes from the loader.
      engine::UrlLoadResult result = loader.Load(*engine::PageUrl::Parse(c.url));
      EXPECT_EQ(result.error, c.error);
      EXPECT_EQ(result.body.empty(), c.error != net::kOk);
    }
  }
}

}  // namespace
}  // namespace runtime
