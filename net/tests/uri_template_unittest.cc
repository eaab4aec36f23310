/*
 * Table-driven checks of URI template expansion and of the host and URL parsing that takes URLs
 * apart. Expansion reports failure through its return value, writes the text to an out parameter
 * and can also collect the variable names it met. Host checks look at the kind before the text,
 * since a broken host has no text to compare. The plain-name check and canonicalization are run on
 * the same strings, because a plain name must come back from canonicalization unchanged. URL
 * parsing yields something that tests false on bad input, so it is tested before its fields are
 * read.
 */
#include "net/base/uri_template.h"

#include <gtest/gtest.h>

#include <string>

#include "net/base/url_host.h"

namespace net {
namespace {

// The string-valued examples of RFC 6570, section 3.2.
TEST(UriTemplateTest, ExpandsRfcExamples) {
  // "undef" is left out on purpose while "empty" is present with no text: `?{x,empty}` keeps the
  // comma and gives `?1024,`, but `?{x,undef}` gives `?1024`.
  const std::map<std::string, std::string> vars = {
      {"var", "value"}, {"hello", "Hello World!"}, {"path", "/foo/bar"},
      {"empty", ""},    {"x", "1024"},             {"y", "768"},
      {"half", "50%"},  {"base", "http://example.com/home/"}, {"who", "fred"},
  };
  // A `:n` prefix cuts the value before it is joined to the rest: `{+path:6}` takes `/foo/b` from
  // `/foo/bar`, and `{var:30}`, longer than the value, takes all of it.
  const struct {
    const char* tmpl;
    const char* expected;
  } cases[] = {
      {"{var}", "value"},
      {"{hello}", "Hello%20World%21"},
      {"{half}", "50%25"},
      {"O{empty}X", "OX"},
      {"O{undef}X", "OX"},
      {"{x,y}", "1024,768"},
      {"{x,hello,y}", "1024,Hello%20World%21,768"},
      {"?{x,empty}", "?1024,"},
      {"?{x,undef}", "?1024"},
      {"{var:3}", "val"},
      {"{var:30}", "value"},
      {"{+var}", "value"},
      {"{+hello}", "Hello%20World!"},
      {"{+half}", "50%25"},
      {"{base}index", "http%3A%2F%2Fexample.com%2Fhome%2Findex"},
      {"{+base}index", "http://example.com/home/index"},
      {"{+path}/here", "/foo/bar/here"},
      {"here?ref={+path}", "here?ref=/foo/bar"},
      {"{+path:6}/here", "/foo/b/here"},
      {"{#var}", "#value"},
      {"{#hello}", "#Hello%20World!"},
      {"{#path:6}/here", "#/foo/b/here"},
      {"X{.var}", "X.value"},
      {"X{.x,y}", "X.1024.768"},
      {"{/var}", "/value"},
      {"{/var,x}/here", "/value/1024/here"},
      {"{;x,y}", ";x=1024;y=768"},
      {"{;x,y,empty}", ";x=1024;y=768;empty"},
      {"{?x,y}", "?x=1024&y=768"},
      {"{?x,y,empty}", "?x=1024&y=768&empty="},
      {"?fixed=yes{&x}", "?fixed=yes&x=1024"},
      {"{&x,y,empty}", "&x=1024&y=768&empty="},
      {"{?var:3}", "?var=val"},
      {"{?who*}", "?who=fred"},
      // The form DNS-over-HTTPS templates use, with the variable undefined.
      {"https://dns.example/dns-query{?dns}", "https://dns.example/dns-query"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(ExpandUriTemplate(c.tmpl, vars, &out)) << c.tmpl;
    EXPECT_EQ(out, c.expected) << c.tmpl;
  }
  std::string out;
  // The hyphen and underscore of URL-safe base64 are unreserved characters, so the value must pass
  // without percent-encoding.
  ASSERT_TRUE(ExpandUriTemplate("https://dns.example/dns-query{?dns}", {{"dns", "AAAB-_x"}}, &out));
  EXPECT_EQ(out, "https://dns.example/dns-query?dns=AAAB-_x");
}

TEST(UriTemplateTest, ReportsReferencedVariablesDefinedOrNot) {
  std::string out;
  std::set<std::string> found;
  // Neither "other" nor "frag" has a value, so they add no separator and no `#`, yet both must
  // still be reported as found.
  ASSERT_TRUE(ExpandUriTemplate("/a{?dns,other}{#frag}", {{"dns", "q"}}, &out, &found));
  EXPECT_EQ(out, "/a?dns=q");
  EXPECT_EQ(found, (std::set<std::string>{"dns", "other", "frag"}));
}

TEST(UriTemplateTest, RefusesMalformedTemplates) {
  // The lengths 0 and 10000 lie just outside the allowed prefix range of 1 to 9999. In `{.a..b}`
  // the first dot is the operator, leaving a name with two dots in a row.
  for (const char* tmpl : {"https://x/{?dns", "https://x/{}", "https://x/{=dns}", "https://x/{|dns}",
                           "https://x/{dns:0}", "https://x/{dns:10000}", "https://x/{a b}", "https://x/}",
                           "https://x/{a{b}}", "{.a..b}"}) {
    std::string out;
    EXPECT_FALSE(ExpandUriTemplate(tmpl, {{"dns", "q"}}, &out)) << tmpl;
  }
}

TEST(UrlHostTest, CanonicalizesHosts) {
  const struct {
    const char* host;
    HostKind kind;
    const char* text;
  } cases[] = {
      {"Example.COM", HostKind::kName, "example.com"},
      {"ex%41mple.com", HostKind::kName, "example.com"},
      {"192.0.2.1", HostKind::kIPv4, "192.0.2.1"},
      {"0x7f.1", HostKind::kIPv4, "127.0.0.1"},
      {"[2001:DB8:0::1]", HostKind::kIPv6, "[2001:db8::1]"},
      {"a b.com", HostKind::kBroken, ""},
      {"1.2.3.256", HostKind::kBroken, ""},
      {"exämple.com", HostKind::kBroken, ""},
      {"", HostKind::kBroken, ""},
      {"[::1", HostKind::kBroken, ""},
  };
  for (const auto& c : cases) {
    CanonicalHost host = CanonicalizeHost(c.host);
    EXPECT_EQ(host.kind, c.kind) << c.host;
    if (c.kind != HostKind::kBroken) {
      EXPECT_EQ(host.text, c.text) << c.host;
    }
  }
}

// A plain host name is judged whole at every length (its bytes are read in blocks): a name of
// letters is plain and reads back unchanged, one byte outside the plain set at any position (the
// set's neighbours among them) makes it not plain, and one inside keeps it plain.
TEST(UrlHostTest, APlainHostNameIsJudgedAtEveryLengthAndPosition) {
  for (size_t n = 1; n <= 40; ++n) {
    const std::string host(n, 'a');
    ASSERT_TRUE(IsPlainHostName(host)) << n;
    const CanonicalHost canonical = CanonicalizeHost(host);
    EXPECT_EQ(canonical.kind, HostKind::kName);
    EXPECT_EQ(canonical.text, host);
    for (size_t i = 0; i < n; ++i) {
      // A fresh copy at each position keeps every other byte an `a`, so a wrong answer points at
      // the byte at `i`.
      std::string edited = host;
      // Capitals count as bad here although canonicalization accepts and lowercases them: plain
      // means already in final form.
      for (const char bad : {'A', 'Z', '`', '{', '/', ',', ':', '@', '^', ' ', '\0', '\x7f', '\x80', '\xff', '%'}) {
        edited[i] = bad;
        // The cast prints the byte as a number, since several of these have no visible form.
        EXPECT_FALSE(IsPlainHostName(edited)) << n << " at " << i << ": " << static_cast<int>(bad);
      }
      for (const char good : {'z', '-', '_', '5'}) {
        edited[i] = good;
        // (A digit starting the only label would read as a number.)
        EXPECT_EQ(IsPlainHostName(edited), good != '5' || i > 0) << n << " at " << i << ": " << good;
      }
    }
  }
}

TEST(UrlHostTest, ParsesUrls) {
  // Scheme and host come back in lower case and the user part is dropped, while query and fragment
  // stay together in `rest`.
  auto url = ParseUrl("HTTPS://user@Dns.Example:8443/dns-query?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "dns.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->rest, "/dns-query?x#y");
  // 70000 does not fit a 16-bit port.
  EXPECT_FALSE(ParseUrl("https://dns.example:70000/"));
  EXPECT_FALSE(ParseUrl("https://"));
  EXPECT_FALSE(ParseUrl("https://@/x"));
  EXPECT_FALSE(ParseUrl("no scheme"));
}

TEST(UrlHostTest, FileUrlsHaveAHostOnlyAfterTwoSlashes) {
  // An empty `host` is a valid result, unlike null: `localhost` is reduced to it, and `file:tmp`
  // gains a leading slash in `rest`.
  const struct {
    const char* url;
    const char* host;  // null: not a valid URL
    const char* rest;
  } cases[] = {
      {"file:///tmp/x", "", "/tmp/x"},
      {"FILE:///tmp/x?q#f", "", "/tmp/x?q#f"},
      {"file:/tmp/x", "", "/tmp/x"},
      {"file:tmp", "", "/tmp"},
      {"file:////share/x", "", "//share/x"},
      {"file://Server/share", "server", "/share"},
      {"file://localhost/etc/hosts", "", "/etc/hosts"},
      {"file://host", "host", "/"},
      {"file://[::1]/x", "[::1]", "/x"},
      {"file://user@host/x", nullptr, ""},
      {"file://host:21/x", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto url = ParseUrl(c.url);
    // Rows that must fail leave here, before `url` is dereferenced.
    if (!c.host) {
      EXPECT_FALSE(url) << c.url;
      continue;
    }
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->scheme, "file") << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_FALSE(url->port) << c.url;
    EXPECT_EQ(url->rest, c.rest) << c.url;
  }
}

}  // namespace
}  // namespace net
