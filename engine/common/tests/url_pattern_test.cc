// URL match patterns: what each form admits, the reason of each parse failure, and the normal form
// that orders and collapses equal patterns.
#include "engine/common/url_pattern.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "fuzz/corpus_files.h"
#include "fuzz/url_pattern/url_pattern_input.h"

namespace engine {
namespace {

TEST(UrlPatternTest, EachFormAdmitsWhatItNames) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"<all_urls>", "app://host/a.html", true},
      {"<all_urls>", "file:///tmp/x", true},
      {"*://*/*", "http://a.test/x?y=1", true},
      {"*://*/*", "app://host/", true},
      {"*://*/*", "file:///tmp/x", false},  // files only by name
      {"*://*/a.html", "app://host/a.html", true},
      {"*://*/a.html", "app://host/b.html", false},
      {"*://*/a.html", "app://host/a.html?q", false},
      {"*://*/a.html*", "app://host/a.html?q", true},
      {"http://*/*", "https://a.test/", false},
      {"HTTP://A.Test/*", "http://a.test/x", true},
      {"http://a.test/*", "http://b.test/x", false},
      {"http://*.a.test/*", "http://a.test/", true},
      {"http://*.a.test/*", "http://deep.sub.a.test/", true},
      {"http://*.a.test/*", "http://xa.test/", false},
      {"http://a.test:8080/*", "http://a.test:8080/", true},
      {"http://a.test:8080/*", "http://a.test:9090/", false},
      {"http://a.test/*", "http://a.test:9090/", true},  // no port: any port
      {"http://a.test:*/*", "http://a.test:1/", true},
      {"file:///tmp/*", "file:///tmp/x/y", true},
      {"file:///tmp/*", "file:///etc/passwd", false},
      {"app://host/*/c.*", "app://host/x/y/c.js", true},
      {"app://host/*/c.*", "app://host/c.js", false},
      {"app://host/**", "app://host/", true},
  };
  for (const Case& c : cases) {
    UrlPattern pattern(UrlPattern::kSchemeAll);
    // ASSERT ends the whole test here: a pattern that does not parse matches nothing, and rows
    // expecting false would pass for the wrong reason.
    ASSERT_EQ(pattern.Parse(c.pattern), UrlPattern::ParseResult::kSuccess) << c.pattern;
    EXPECT_EQ(pattern.MatchesUrl(std::string_view(c.url)), c.matches) << c.pattern << " on " << c.url;
  }
}

TEST(UrlPatternTest, EachParseFailureHasItsReason) {
  struct Case {
    const char* pattern;
    UrlPattern::ParseResult result;
    const char* text;
  };
  const Case cases[] = {
      {"a.html", UrlPattern::ParseResult::kMissingSchemeSeparator, "Missing scheme separator."},
      {"1x://h/", UrlPattern::ParseResult::kInvalidScheme, "Invalid scheme."},
      {"http:/h/", UrlPattern::ParseResult::kWrongSchemeSeparator, "Wrong scheme type."},
      {"http:///", UrlPattern::ParseResult::kEmptyHost, "Host can not be empty."},
      {"http://*./", UrlPattern::ParseResult::kEmptyHost, "Host can not be empty."},
      {"http://a*b/", UrlPattern::ParseResult::kInvalidHostWildcard, "Invalid host wildcard."},
      {"http://a.test", UrlPattern::ParseResult::kEmptyPath, "Empty path."},
      {"http://a.test:99999/", UrlPattern::ParseResult::kInvalidPort, "Invalid port."},
      {"http://a.test:x/", UrlPattern::ParseResult::kInvalidPort, "Invalid port."},
      {"file://host/x", UrlPattern::ParseResult::kInvalidHost, "Invalid host."},
  };
  for (const Case& c : cases) {
    UrlPattern pattern(UrlPattern::kSchemeAll);
    EXPECT_EQ(pattern.Parse(c.pattern), c.result) << c.pattern;
    EXPECT_EQ(UrlPatternParseResultText(c.result), c.text);
    // Parse resets the pattern before its first check, so a failure leaves nothing behind that
    // could match.
    EXPECT_FALSE(pattern.MatchesUrl(std::string_view("http://a.test/"))) << "a failed pattern matches nothing";
  }
}

TEST(UrlPatternTest, TheMaskLimitsTheSchemesAPatternMayName) {
  UrlPattern web(UrlPattern::kSchemeHttp | UrlPattern::kSchemeHttps);
  // The text is well formed; it is the mask, which lacks the file bit, that makes the scheme
  // invalid.
  EXPECT_EQ(web.Parse("file:///x"), UrlPattern::ParseResult::kInvalidScheme);
  // The same object is parsed again: the reset in Parse keeps the mask. "<all_urls>" parses under
  // any mask, which then filters each URL, so https passes and app, counted among the other
  // schemes, does not.
  ASSERT_EQ(web.Parse("<all_urls>"), UrlPattern::ParseResult::kSuccess);
  EXPECT_TRUE(web.MatchesUrl(std::string_view("https://a.test/")));
  EXPECT_FALSE(web.MatchesUrl(std::string_view("app://host/")));
}

TEST(UrlPatternTest, EqualNormalFormsCollapseInASet) {
  std::set<UrlPattern> patterns;
  for (const char* text : {"HTTP://A.test/*", "http://a.test/*", "http://a.test/x"}) {
    UrlPattern pattern(UrlPattern::kSchemeAll);
    ASSERT_EQ(pattern.Parse(text), UrlPattern::ParseResult::kSuccess);
    patterns.insert(pattern);
  }
  ASSERT_EQ(patterns.size(), 2u);
  EXPECT_EQ(patterns.begin()->text(), "http://a.test/*");
}

// Every file of BRONTILE_URL_PATTERN_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(UrlPatternTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_URL_PATTERN_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_URL_PATTERN_CORPUS is not set";
  // Finding no corpus file at all counts as a failure once the variable is set.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedUrlPattern), 0u);
}

}  // namespace
}  // namespace engine
