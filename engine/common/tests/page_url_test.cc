#include "engine/common/page_url.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fuzz/corpus_files.h"
#include "fuzz/page_url/page_url_input.h"

namespace engine {
namespace {

TEST(PageUrlTest, ResolvesReferencesAgainstABase) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;  // null: cannot be resolved
  } cases[] = {
      {"file:///app/pages/index.html", "main.js", "file:///app/pages/main.js"},
      {"file:///app/pages/index.html", "../lib/a.js?v=2#x", "file:///app/lib/a.js?v=2"},
      {"file:///app/index.html", "/../../etc/passwd", "file:///etc/passwd"},
      {"brontile-archive://app/index.html", "js/./x.js", "brontile-archive://app/js/x.js"},
      {"brontile-archive://app/index.html", "//other/x.js", "brontile-archive://other/x.js"},
      {"file:///a/b.html", "about:blank", "about:blank"},
      {"about:blank", "x.js", nullptr},
      {"FILE:///A/b.html", "c.js", "file:///A/c.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    std::optional<PageUrl> base = PageUrl::Parse(c.base);
    ASSERT_TRUE(base);
    std::optional<PageUrl> resolved = base->Resolve(c.reference);
    if (!c.expected) {
      EXPECT_FALSE(resolved);
      continue;
    }
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->spec(), c.expected);
  }
}

TEST(PageUrlTest, OriginsAndDecoding) {
  EXPECT_EQ(PageUrl::Parse("file:///x/y.html")->Origin(), "file://");
  EXPECT_EQ(PageUrl::Parse("brontile-archive://app/y.html")->Origin(), "brontile-archive://app");
  EXPECT_EQ(PageUrl::Parse("about:blank")->Origin(), "null");
  EXPECT_TRUE(PageUrl::Parse("about:blank")->is_about_blank());
  EXPECT_FALSE(PageUrl::Parse("no scheme here"));
  EXPECT_EQ(*PageUrl::Parse("file:///a%20b/c%2e%2e")->DecodedPath(), "/a b/c..");
  EXPECT_FALSE(PageUrl::Parse("file:///a%00b")->DecodedPath());
  // A NUL written into the path would cut it short where the file is opened: "/etc/passwd".
  EXPECT_FALSE(PageUrl::Parse(std::string_view("file:///etc/passwd\0.png", 23))->DecodedPath());
  EXPECT_FALSE(PageUrl::Parse("file:///a%4")->DecodedPath());
}

// Every file of BRONTILE_PAGE_URL_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(PageUrlTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_PAGE_URL_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_PAGE_URL_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedPageUrl), 0u);
}

}  // namespace
}  // namespace engine
