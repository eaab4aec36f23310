// The cookie store: Set-Cookie decisions against python's http.cookiejar, the RFC 6265bis rules
// where they part ways, dates, deletion, change notifications and the SQLite file read back with
// the sqlite3 program.
#include "net/cookies/cookie_store.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "fuzz/corpus_files.h"
#include "fuzz/net/set_cookie_input.h"

namespace net {
namespace {

// One exchange: the Set-Cookie lines all arrive from set_url in the order given, then a single
// Cookie header is asked for get_url. An empty header means that nothing was kept or nothing
// matched.
struct JarCase {
  const char* set_url;
  std::vector<std::string> lines;
  const char* get_url;
};

// Each case gets a new store, so no cookie leaks into the next one. The status of each line is
// ignored on purpose of comparison: a refused cookie simply shows up as missing from the header,
// which is all the jar can be compared on. The all-inclusive options keep HttpOnly and same-site
// rules from hiding cookies here.
std::string OurHeader(const JarCase& c) {
  CookieStore store;
  for (const std::string& line : c.lines) store.SetCookieFromLine(c.set_url, line, CookieOptions::MakeAllInclusive());
  return store.GetCookieHeader(c.get_url, CookieOptions::MakeAllInclusive());
}

// Runs a shell command with the input as its standard input and returns what it prints. Input goes
// through a file, so the command can write any amount of output without both sides blocking on
// full pipes. The file name depends only on the process id, so two calls in one process must not
// overlap. The command reaches the shell as it is, and quoting is up to the caller.
std::string RunCommand(const std::string& command, const std::string& input) {
  const std::string in_path = std::filesystem::temp_directory_path() / ("cookie_oracle_" + std::to_string(getpid()));
  {
    FILE* in = fopen(in_path.c_str(), "w");
    fwrite(input.data(), 1, input.size(), in);
    // Closing flushes the buffered input; the command must not start before that or it could read
    // a short file.
    fclose(in);
  }
  FILE* pipe = popen((command + " < " + in_path).c_str(), "r");
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
  // Waits for the command to end, so the input file is removed only after its reader is done.
  pclose(pipe);
  std::filesystem::remove(in_path);
  return out;
}

// Puts all cases to Python in one run, since starting an interpreter per case would be slow. The
// cases go out as a JSON array and the answers are read as an array of header strings, matched to
// the cases by position alone. Callers therefore compare the two sizes before they index.
std::vector<std::string> JarHeaders(const std::vector<JarCase>& cases) {
  Json::Value list(Json::arrayValue);
  for (const JarCase& c : cases) {
    Json::Value item;
    item["set_url"] = c.set_url;
    item["get_url"] = c.get_url;
    item["lines"] = Json::Value(Json::arrayValue);
    for (const std::string& line : c.lines) item["lines"].append(line);
    list.append(item);
  }
  // Both variables are optional. Without them python3 is looked up on the PATH and the script is
  // expected under data in the working directory.
  const char* python = getenv("NET_PYTHON");
  const char* data = getenv("NET_TEST_DATA");
  std::string command = std::string(python ? python : "python3") + " " + (data ? data : "data") + "/cookiejar_oracle.py";
  std::string output = RunCommand(command, Json::writeString(Json::StreamWriterBuilder(), list));
  Json::Value answers;
  std::istringstream stream(output);
  std::string errors;
  // A parse failure prints the raw output, which is where an unexpected answer from the script can
  // be seen.
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &answers, &errors)) << output;
  std::vector<std::string> out;
  for (const Json::Value& answer : answers) out.push_back(answer.asString());
  return out;
}

// The cases carry no expected header: the jar's answer is the expectation. A case belongs here
// only while both sides agree; known disagreements go into the next test.
TEST(CookieStoreTest, AgreesWithPythonCookieJar) {
  const std::vector<JarCase> cases = {
      {"http://example.com/", {"a=1"}, "http://example.com/"},
      {"http://example.com/", {"a=1"}, "http://other.com/"},
      {"http://example.com/", {"a=1"}, "http://www.example.com/"},  // host-only
      {"http://example.com/", {"a=1; Domain=example.com"}, "http://www.example.com/"},
      {"http://www.example.com/", {"a=1; Domain=.example.com"}, "http://example.com/x"},
      {"http://www.example.com/", {"a=1; Domain=other.com"}, "http://other.com/"},
      {"http://www.example.co.uk/", {"a=1; Domain=co.uk"}, "http://www.example.co.uk/"},
      {"http://www.example.co.uk/", {"a=1; Domain=example.co.uk"}, "http://x.example.co.uk/"},
      {"http://www.example.com.au/", {"a=1; Domain=com.au"}, "http://www.example.com.au/"},
      {"http://example.com/", {"a=1; Domain=com"}, "http://example.com/"},
      {"http://example.com/a/b", {"a=1"}, "http://example.com/a/c"},  // default path /a
      {"http://example.com/a/b", {"a=1"}, "http://example.com/b"},
      {"http://example.com/a/b", {"a=1"}, "http://example.com/ab"},
      {"http://example.com/", {"a=1; Path=/docs"}, "http://example.com/docs/x"},
      {"http://example.com/", {"a=1; Path=/docs"}, "http://example.com/docsx"},
      {"http://example.com/", {"a=1; Path=/docs", "b=2"}, "http://example.com/docs/x"},  // longer path first
      {"https://example.com/", {"a=1; Secure"}, "http://example.com/"},
      {"https://example.com/", {"a=1; Secure"}, "https://example.com/"},
      {"http://example.com/", {"a=1; HttpOnly"}, "http://example.com/"},
      {"http://example.com/", {"a=1; Max-Age=0"}, "http://example.com/"},
      {"http://example.com/", {"a=1; Max-Age=3600"}, "http://example.com/"},
      {"http://example.com/", {"a=1; Expires=Thu, 01 Jan 1970 00:00:01 GMT"}, "http://example.com/"},
      {"http://example.com/", {"a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT"}, "http://example.com/"},
      {"http://example.com/", {"a=1", "a=2"}, "http://example.com/"},
      {"http://example.com/", {"a=1", "a=2; Max-Age=0"}, "http://example.com/"},
      {"http://example.com/", {"a=1", "b=2", "c=3"}, "http://example.com/"},
      {"http://example.com/", {"a=1; Path=/", "a=2; Path=/x"}, "http://example.com/x"},
      {"http://EXAMPLE.com/", {"a=1; domain=Example.COM"}, "http://sub.example.com/"},
  };
  const std::vector<std::string> expected = JarHeaders(cases);
  // An ASSERT, because the loop below indexes expected by case number and would run past the end
  // of a shorter list.
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(OurHeader(cases[i]), expected[i]) << cases[i].set_url << " " << cases[i].lines.back() << " -> "
                                                << cases[i].get_url;
}

// Where RFC 6265bis (which the store follows) and the jar part ways.
TEST(CookieStoreTest, DiffersFromPythonCookieJarWhereTheRfcDoes) {
  // Here ours is written out by hand, since the jar cannot serve as the reference. In all of these
  // cases it is empty: the store refuses a cookie that the jar sends back.
  struct Differing {
    JarCase c;
    const char* ours;
    const char* why;
  };
  const std::vector<Differing> cases = {
      {{"http://example.com/", {"a=1; Secure"}, "https://example.com/"}, "", "Secure from an insecure URL is refused"},
      {{"https://example.com/", {"a=1; SameSite=None"}, "https://example.com/"}, "", "SameSite=None needs Secure"},
      {{"http://example.com/", {"__Host-a=1; Secure"}, "https://example.com/"}, "", "the __Host- prefix needs https"},
      {{"http://x.github.io/", {"a=1; Domain=github.io"}, "http://y.github.io/"},
       "",
       "github.io is on the public-suffix list; the jar only knows a few second-level names"},
  };
  std::vector<JarCase> jar_cases;
  for (const Differing& d : cases) jar_cases.push_back(d.c);
  const std::vector<std::string> jar = JarHeaders(jar_cases);
  ASSERT_EQ(jar.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(OurHeader(cases[i].c), cases[i].ours) << cases[i].why;
    // Guards the list itself. Should the jar's answer become the same as ours, this fails and the
    // case can move to the agreement test.
    EXPECT_NE(jar[i], cases[i].ours) << "the jar now agrees: " << cases[i].why;
  }
}

// Each refused line must give a null cookie and also the matching reason. Has() looks for one
// reason among those set, so a line that breaks several rules still passes as long as the named
// one is there.
TEST(CookieStoreTest, RefusalReasons) {
  struct Case {
    const char* url;
    const char* line;
    CookieExclusionReason reason;
  };
  const Case cases[] = {
      {"http://www.example.co.uk/", "a=1; Domain=co.uk", CookieExclusionReason::kPublicSuffix},
      {"http://example.com/", "a=1; Domain=other.com", CookieExclusionReason::kInvalidDomain},
      {"http://example.com/", "a=1; Secure", CookieExclusionReason::kSecureOnly},
      {"https://example.com/", "__Secure-a=1", CookieExclusionReason::kInvalidPrefix},
      {"https://example.com/", "__Host-a=1; Secure; Path=/x", CookieExclusionReason::kInvalidPrefix},
      {"https://example.com/", "=", CookieExclusionReason::kMalformed},
      {"https://example.com/", "a=b\x01", CookieExclusionReason::kMalformed},
      {"https://example.com/", "a=b; Path=/\x07", CookieExclusionReason::kMalformed},
      {"http://.example.com/", "a=1", CookieExclusionReason::kNonCookieableScheme},
      {"ftp://example.com/", "a=1", CookieExclusionReason::kNonCookieableScheme},
      {"not a url", "a=1", CookieExclusionReason::kInvalidDomain},
  };
  for (const Case& c : cases) {
    // A new status for each case, so a reason left by an earlier line cannot satisfy a later
    // check.
    CookieInclusionStatus status;
    EXPECT_EQ(ParseSetCookieLine(c.url, c.line, CookieTimeNow(), &status), nullptr) << c.line;
    EXPECT_TRUE(status.Has(c.reason)) << c.line << " " << status.bits();
  }
  CookieInclusionStatus status;
  // The one-letter name and the value make 4097 bytes together, one more than the 4096 that RFC
  // 6265bis allows.
  EXPECT_EQ(ParseSetCookieLine("http://x.com/", "a=" + std::string(4096, 'v'), CookieTimeNow(), &status), nullptr);
  EXPECT_TRUE(status.Has(CookieExclusionReason::kTooLarge));
  // The public suffix itself may keep a host-only cookie.
  std::unique_ptr<CanonicalCookie> own = ParseSetCookieLine("http://github.io/", "a=1; Domain=github.io", 1, nullptr);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->IsHostOnly());
}

// A local server (a developer's, an application's own) sets secure cookies over plain HTTP: its
// requests never leave the machine. Names that only look local do not.
TEST(CookieStoreTest, LoopbackUrlsKeepSecureCookies) {
  struct Case {
    const char* url;
    bool secure;
  };
  const Case cases[] = {
      {"http://localhost:8080/", true},      {"http://app.localhost/", true},
      {"http://127.0.0.1:4000/", true},      {"http://127.9.8.7/", true},
      {"http://[::1]:3000/", true},          {"ws://127.0.0.1:4000/chat", true},
      {"http://localhost.example.com/", false}, {"http://128.0.0.1/", false},
      {"http://127.0.0.1.example.com/", false}, {"http://[::2]/", false},
      {"ftp://localhost/", false},
  };
  for (const Case& c : cases) {
    CookieStore store;
    const CookieInclusionStatus status =
        store.SetCookieFromLine(c.url, "sid=1; Secure; SameSite=None", CookieOptions::MakeAllInclusive());
    EXPECT_EQ(status.IsInclude(), c.secure) << c.url << " " << status.bits();
    // A cross-site request is the strictest context: only a SameSite=None cookie goes out, and
    // that in turn needs Secure. A local URL must therefore honour both attributes for the header
    // to hold sid=1.
    CookieOptions cross{false, CookieSameSiteContext::kCrossSite};
    // Covers the sending side too: the secure cookie has to go back over the same plain URL that
    // set it.
    EXPECT_EQ(store.GetCookieHeader(c.url, cross), c.secure ? "sid=1" : "") << c.url;
  }
}

// All steps share one store and build on each other, so their order matters: the headers checked
// later show both the cookies set and the refused overwrites.
TEST(CookieStoreTest, OverwriteRules) {
  CookieStore store;
  ASSERT_TRUE(store.SetCookieFromLine("https://example.com/", "a=1; Secure", {}).IsInclude());
  // A plain HTTP response may not replace a cookie that was set as Secure, even under the same
  // name and host.
  EXPECT_TRUE(store.SetCookieFromLine("http://example.com/", "a=2", {}).Has(CookieExclusionReason::kOverwriteSecure));
  ASSERT_TRUE(store.SetCookieFromLine("http://example.com/", "h=1; HttpOnly", CookieOptions::MakeAllInclusive())
                  .IsInclude());
  // The default options give no access to HttpOnly cookies, so such a caller can neither read h
  // nor replace it.
  EXPECT_TRUE(store.SetCookieFromLine("http://example.com/", "h=2", {}).Has(CookieExclusionReason::kOverwriteHttpOnly));
  // The old values prove that both refused writes left the store untouched.
  EXPECT_EQ(store.GetCookieHeader("https://example.com/", CookieOptions::MakeAllInclusive()), "a=1; h=1");
  EXPECT_EQ(store.GetCookieHeader("https://example.com/", {}), "a=1");
  // Same-site rules by context.
  store.SetCookieFromLine("https://example.com/", "s=1; SameSite=Strict", {});
  store.SetCookieFromLine("https://example.com/", "l=1; SameSite=Lax", {});
  CookieOptions lax{false, CookieSameSiteContext::kSameSiteLax};
  CookieOptions cross{false, CookieSameSiteContext::kCrossSite};
  // The Strict cookie s is held back, while a, which names no SameSite, is sent along with l.
  // HttpOnly h is missing because these options do not include it.
  EXPECT_EQ(store.GetCookieHeader("https://example.com/", lax), "a=1; l=1");
  // Even a is gone, so a cookie without SameSite is treated as Lax rather than None.
  EXPECT_EQ(store.GetCookieHeader("https://example.com/", cross), "");
  // The context limits setting as well as sending: a cross-site response cannot store a Lax
  // cookie.
  EXPECT_TRUE(store.SetCookieFromLine("https://example.com/", "x=1; SameSite=Lax", cross)
                  .Has(CookieExclusionReason::kSameSiteContext));
}

TEST(CookieStoreTest, CookieDates) {
  struct Case {
    const char* text;
    int64_t unix_seconds;  // -1: no date
  };
  // Three spellings of one moment must give the same number, with the two-digit year 94 read as
  // 1994. The refused ones are days the calendar lacks (2001 is no leap year, April has 30 days),
  // the year 1600, a text with neither day nor time, and the hour 24.
  const Case cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"06 Nov 2069 08:49:37", 3150953377},
      {"29 Feb 2001 00:00:00", -1},
      {"31 Apr 2020 00:00:00", -1},
      {"1 Jan 1600 00:00:00", -1},
      {"Jan 2020", -1},
      {"01 Jan 2020 24:00:00", -1},
  };
  for (const Case& c : cases) {
    std::optional<int64_t> date = ParseCookieDate(c.text);
    // Zero is a real date, the first case, so only a negative value stands for no date. Parsed
    // dates count microseconds, with kUnixEpochTime as the value for the start of 1970: 0 seconds
    // must give exactly kUnixEpochTime.
    if (c.unix_seconds < 0) EXPECT_FALSE(date) << c.text;
    else EXPECT_EQ(date, c.unix_seconds * 1000000 + kUnixEpochTime) << c.text;
  }
}

// However far a server puts its cookie's end, it lives at most 400 days from its creation.
TEST(CookieStoreTest, ServerExpiryIsCappedAt400Days) {
  // A fixed creation time makes each expected expiry exact, with no dependence on the clock.
  const int64_t now = ParseCookieDate("01 Jan 2030 00:00:00").value();
  // A day is 86,400,000,000 microseconds, too many for 32 bits; the int64_t{24} makes the whole
  // product 64-bit.
  const int64_t day = int64_t{24} * 3600 * 1000000;
  struct Case {
    const char* line;
    int64_t expiry;  // from `now`; 0: a session cookie
  };
  // 400 days are 34,560,000 seconds, so one second more gives the same expiry. Counted from 1
  // January 2030 they end on 5 February 2031, which puts the 6 February case one day over. The
  // twenty-digit Max-Age does not fit in 64 bits and must still end at the cap instead of being
  // refused. With both attributes present Max-Age wins, though Expires is later. The last case
  // uses -now so that the sum is 0, a session cookie.
  const Case cases[] = {
      {"a=1; Max-Age=99999999999999999999", 400 * day},
      {"a=1; Max-Age=34560001", 400 * day},
      {"a=1; Max-Age=34560000", 400 * day},
      {"a=1; Max-Age=86400", day},
      {"a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT", 400 * day},
      {"a=1; Expires=Sat, 06 Feb 2031 00:00:00 GMT", 400 * day},
      {"a=1; Expires=Fri, 04 Jan 2030 00:00:00 GMT", 3 * day},
      {"a=1; Max-Age=86400; Expires=Fri, 01 Jan 2100 00:00:00 GMT", day},
      {"a=1", -now},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CanonicalCookie> cookie = ParseSetCookieLine("http://example.com/", c.line, now, nullptr);
    ASSERT_TRUE(cookie) << c.line;
    EXPECT_EQ(cookie->expiry, now + c.expiry) << c.line;
  }
  // Through the store: the cookie a header sets for 2261 is kept, ending within 400 days.
  CookieStore store;
  EXPECT_TRUE(store.SetCookieFromLine("http://example.com/", "far=1; Max-Age=99999999999999999999",
                                      CookieOptions::MakeAllInclusive())
                  .IsInclude());
  const std::vector<CanonicalCookie> all = store.GetAllCookies();
  ASSERT_EQ(all.size(), 1u);
  // The store takes the creation time from its own clock, so only the distance between the two
  // times can be checked.
  EXPECT_EQ(all[0].expiry - all[0].creation, 400 * day);
}

// Follows one store through inserts, overwrites, expiry and deletion, with every change recorded
// in seen. The later counts depend on what the earlier steps left behind.
TEST(CookieStoreTest, ChangesAndDeletion) {
  CookieStore store;
  std::vector<std::pair<std::string, CookieChangeCause>> seen;
  // Declared before the first subscription because that callback is bound to its address; it is
  // filled in only afterwards.
  std::unique_ptr<CookieChangeSubscription> second;
  auto first = store.AddChangeCallback(base::BindRepeating(
      [](std::vector<std::pair<std::string, CookieChangeCause>>* seen, std::unique_ptr<CookieChangeSubscription>* other,
         const CookieChangeInfo& change) {
        seen->emplace_back(change.cookie.name + "=" + change.cookie.value, change.cause);
        other->reset();  // a subscriber dropped during a pass is not called again
      },
      &seen, &second));
  int second_calls = 0;
  // Subscribed after the first one, which drops it while handling the very first change. The count
  // must therefore stay at 0, even for the change being delivered at that moment.
  second = store.AddChangeCallback(
      base::BindRepeating([](int* calls, const CookieChangeInfo&) { ++*calls; }, &second_calls));
  store.SetCookieFromLine("http://a.example.com/", "a=1; Domain=example.com", {});
  // Replacing a cookie is reported as two changes: the old a=1 leaves with kOverwrite, then a=2 is
  // inserted.
  store.SetCookieFromLine("http://a.example.com/", "a=2; Domain=example.com", {});
  store.SetCookieFromLine("http://other.com/", "b=1", {});
  // A negative Max-Age removes the stored cookie. That gives a single kExpiredOverwrite and no
  // insert, as the new cookie is never kept.
  store.SetCookieFromLine("http://other.com/", "b=1; Max-Age=-1", {});
  EXPECT_EQ(second_calls, 0);
  const std::vector<std::pair<std::string, CookieChangeCause>> expected = {
      {"a=1", CookieChangeCause::kInserted},         {"a=1", CookieChangeCause::kOverwrite},
      {"a=2", CookieChangeCause::kInserted},         {"b=1", CookieChangeCause::kInserted},
      {"b=1", CookieChangeCause::kExpiredOverwrite},
  };
  EXPECT_EQ(seen, expected);
  store.SetCookieFromLine("http://example.com/", "c=1", {});
  store.SetCookieFromLine("http://example.net/", "c=1", {});
  CookieDeletionFilter by_host;
  by_host.host = "www.example.com";  // everything within example.com
  EXPECT_EQ(store.DeleteMatching(by_host), 2u);
  CookieDeletionFilter by_url;
  by_url.url = "http://example.net/";
  by_url.cookie_name = "c";
  EXPECT_EQ(store.DeleteMatching(by_url), 1u);
  EXPECT_EQ(seen.back().second, CookieChangeCause::kExplicit);
  EXPECT_TRUE(store.GetAllCookies().empty());
  // Dropping the handle ends the subscription, so d=1 below is not recorded and the last entry is
  // still the deletion of c=1.
  first.reset();
  store.SetCookieFromLine("http://example.com/", "d=1", {});
  EXPECT_EQ(seen.back().first, "c=1");
}

// The loop runs to the limit inclusive and so sets one cookie too many. Nothing is read in
// between, which makes c0 the least recently used; it is evicted and c1 becomes the first.
TEST(CookieStoreTest, EvictsTheLeastRecentlyUsedOfADomain) {
  CookieStore store;
  for (size_t i = 0; i <= CookieStore::kMaxCookiesPerDomain; ++i)
    store.SetCookieFromLine("http://example.com/", "c" + std::to_string(i) + "=1", {});
  std::vector<CanonicalCookie> all = store.GetAllCookies();
  EXPECT_EQ(all.size(), CookieStore::kMaxCookiesPerDomain);
  EXPECT_EQ(all.front().name, "c1");
}

// Looks at the database through a separate program, so the checks do not rely on the store's own
// reading code. The SQL stands between double quotes in the shell command and may use single
// quotes only. Each row comes back as a line with its columns split by a bar, hence expected texts
// such as "0\n".
std::string Sqlite(const std::string& file, const std::string& sql) {
  return RunCommand("sqlite3 '" + file + "' \"" + sql + "\"", "");
}

// Goes through the life of a cookie file: no file before first use, a batched write, a change made
// from outside, and reading and deleting by a new store. The inner scopes matter, since each store
// is destroyed before the next step touches the file.
TEST(CookieStoreTest, PersistentCookiesLiveInTheFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("cookie_store_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "Cookies").string();
  {
    // The file is opened at the store's first use: a store nobody asked anything leaves none.
    CookieStore unused{base::FilePath(file)};
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  {
    CookieStore store{base::FilePath(file)};
    ASSERT_TRUE(store.persistent());
    store.SetCookieFromLine("https://example.com/", "p=1; Max-Age=3600; Secure; HttpOnly; SameSite=Strict",
                            CookieOptions::MakeAllInclusive());
    // No Max-Age or Expires makes this a session cookie. It must stay out of the file, so only the
    // row for p appears after the flush.
    store.SetCookieFromLine("https://example.com/", "s=1", {});
    // Batched: nothing reaches the file before the flush.
    EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM cookies"), "0\n");
    store.Flush();
    // Strict is stored as 2, and the true flags as 1.
    EXPECT_EQ(Sqlite(file, "SELECT name, value, domain, path, secure, http_only, same_site FROM cookies"),
              "p|1|example.com|/|1|1|2\n");
  }
  // Edited while no store is open. The new value can reach the next store only from the file,
  // which proves that it really is read.
  Sqlite(file, "UPDATE cookies SET value = 'changed'");
  // A row that is no cookie any more is dropped on reading.
  Sqlite(file, "INSERT INTO cookies SELECT 'bad', 'x', 'UPPER.com', 'nopath', created, expires, last_access, 0, 0, "
               "1, 1, 0 FROM cookies");
  {
    CookieStore store{base::FilePath(file)};
    std::vector<CanonicalCookie> all = store.GetAllCookies();
    // One cookie is left of three: the session cookie ended with its store, and the bad row was
    // dropped.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].value, "changed");
    EXPECT_TRUE(all[0].http_only);
    EXPECT_EQ(all[0].same_site, CookieSameSite::kStrict);
    // A filter with no field set matches every cookie.
    CookieDeletionFilter filter;
    EXPECT_EQ(store.DeleteMatching(filter), 1u);
  }
  // There was no Flush() this time, so the deletion has to be in the file once the store is gone.
  // The count covers the whole table, so the bad row must have left the file too, not just the
  // store's memory.
  EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM cookies"), "0\n");
  std::filesystem::remove_all(dir);
}

// Every file of BRONTILE_SET_COOKIE_CORPUS through the fuzzer's checks.
TEST(CookieStoreTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_SET_COOKIE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_SET_COOKIE_CORPUS is not set";
  // The result must be above zero, so a folder that feeds nothing does not count as a pass.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedSetCookieLine), 0u);
}

}  // namespace
}  // namespace net
