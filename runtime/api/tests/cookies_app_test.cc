// The session's cookie store in real applications: the query filters, set's defaults and
// refusals and the change events; cookies kept in the session's SQLite file (read and changed
// with the sqlite3 program between two runs); and cookies that a python http.server handler sets
// coming back with the next request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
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

using testing::CommandOutput;

// Each test here is a main script run as an application of its own and judged by its whole
// standard output. This prelude goes in front of the script: lines gather in `out`, and `done`
// prints them in one go and exits with 0, so the output has the order of the pushes, with event
// listeners and awaited calls interleaved. `settle` turns a refusal into a line of text, which
// lets the script go on after an expected rejection. `names` sorts, so no test depends on the
// order in which a query returns cookies.
constexpr char kPrelude[] = R"JS(
const { app, urlLoading, sessionForPartition } = require('brontile');
const out = [];
const settle = (p) => p.then(() => 'ok', (e) => 'rejected: ' + e.message);
const names = (list) => list.map((c) => c.name).sort().join(',');
const done = () => { console.log(out.join('\n')); app.exit(0); };
)JS";

// A fresh temporary directory per test holds the script and the home directory. Tests therefore
// share no cookies, while several runs inside one test do.
class CookiesAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  fs::path temp() const { return temp_.GetPath().value(); }

  // Rewrites main.js but leaves the rest of the directory alone, so a second call in the same test
  // starts with what the first run stored.
  testing::AppOutcome Run(const std::string& main) {
    // EXPECT rather than ASSERT because gtest's ASSERT macros return without a value, which a
    // function with a result can't do.
    EXPECT_TRUE(base::WriteFile(base::FilePath((temp() / "main.js").string()), kPrelude + main));
    std::map<std::string, std::string> environment;
    environment["HOME"] = (temp() / "home").string();
    // By the XDG convention this variable wins over HOME/.config, so it is set along with HOME to
    // keep both on the same place.
    environment["XDG_CONFIG_HOME"] = (temp() / "home" / ".config").string();
    environment["BRONTILE_WINDOW_STATE"] = (temp() / "windows.json").string();
    return testing::RunApplication((temp() / "main.js").string(), temp_.GetPath(), environment);
  }

  base::ScopedTempDir temp_;
};

TEST_F(CookiesAppTest, QueriesSetsAndChanges) {
  const testing::AppOutcome outcome = Run(R"JS(
app.whenReady().then(async () => {
  const s = sessionForPartition('cookies');
  const c = s.cookieStore;
  out.push('same object ' + (c === s.cookieStore));
  c.on('change', (event, cookie, cause, removed) => out.push('change ' + cookie.name + ' ' + cause + ' ' + removed));
  out.push('LAX ' + await settle(c.set({ url: 'http://x.test/', name: 'n', sameSite: 'LAX' })));
  out.push('none ' + await settle(c.set({ url: 'http://x.test/', name: 'n', sameSite: 'none' })));
  out.push('no url ' + await settle(c.set({ name: 'n' })));
  out.push('bad url ' + await settle(c.set({ url: 'no url at all', name: 'n' })));
  out.push('public suffix ' + await settle(c.set({ url: 'http://a.co.uk/', name: 'n', domain: 'co.uk' })));
  await c.set({ url: 'http://example.test/', name: 'host', value: '1' });
  await c.set({ url: 'http://a.example.test/', name: 'dot', value: '1', domain: '.example.test', expirationDate: 4102444800.5 });
  await c.set({ url: 'http://a.example.test/', name: 'sub', value: '1', domain: 'a.example.test' });
  await c.set({ url: 'http://aexample.test/', name: 'near', value: '1', domain: 'aexample.test' });
  await c.set({ url: 'https://example.test/', name: 'nr', value: '1', sameSite: 'no_restriction' });
  out.push('all ' + names(await c.query({})));
  out.push('domain ' + names(await c.query({ domain: 'example.test' })));
  out.push('dot domain ' + names(await c.query({ domain: '.example.test' })));
  out.push('session ' + names(await c.query({ session: true })));
  out.push('persistent ' + names(await c.query({ session: false })));
  out.push('url ' + names(await c.query({ url: 'http://b.example.test/' })));
  const [host] = await c.query({ name: 'host' });
  out.push('host ' + JSON.stringify(host));
  const [dot] = await c.query({ name: 'dot' });
  out.push('dot ' + dot.exactHost + ' ' + dot.expirationDate + ' ' + dot.session);
  const [nr] = await c.query({ name: 'nr' });
  out.push('nr ' + nr.secure + ' ' + nr.sameSite);
  // An expiry of 0 is 1970, not a session cookie: it replaces the session cookie and is gone.
  await c.set({ url: 'http://example.test/', name: 'host', value: '2', expirationDate: 0 });
  await c.remove('http://a.example.test/', 'sub');
  out.push('left ' + names(await c.query({})));
  done();
});
)JS");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // Compared whole, so an extra or missing event fails too. Overwriting `host` with an expired
  // cookie gives a single removal with the cause expired-overwrite and no insertion, whereas
  // remove() reports explicit. The JSON of `host` pins the defaults for details left out: path
  // "/", sameSite "lax", and no expirationDate key for a session cookie. The half second in the
  // expiry of `dot` must survive the round trip.
  EXPECT_EQ(outcome.out,
            "same object true\n"
            "LAX rejected: Unknown sameSite value \"LAX\": use \"unspecified\", \"no_restriction\", \"lax\" or \"strict\"\n"
            "none rejected: Unknown sameSite value \"none\": use \"unspecified\", \"no_restriction\", \"lax\" or \"strict\"\n"
            "no url rejected: The cookie details need a url string\n"
            "bad url rejected: The cookie's URL or domain is not valid\n"
            "public suffix rejected: The cookie's URL or domain is not valid\n"
            "change host inserted false\n"
            "change dot inserted false\n"
            "change sub inserted false\n"
            "change near inserted false\n"
            "change nr inserted false\n"
            "all dot,host,near,nr,sub\n"
            "domain dot,host,nr,sub\n"
            "dot domain dot,host,nr,sub\n"
            "session host,near,nr,sub\n"
            "persistent dot\n"
            "url dot\n"
            "host {\"name\":\"host\",\"value\":\"1\",\"domain\":\"example.test\",\"exactHost\":true,\"path\":\"/\","
            "\"secure\":false,\"httpOnly\":false,\"session\":true,\"sameSite\":\"lax\"}\n"
            "dot false 4102444800.5 false\n"
            "nr true no_restriction\n"
            "change host expired-overwrite true\n"
            "change sub explicit true\n"
            "left dot,near,nr\n");
}

TEST_F(CookiesAppTest, PersistentCookiesLiveInTheSessionsFile) {
  // One cookie has an expiry and the other has none, so only `kept` may reach the file. The flush
  // is awaited before the exit so that the file is complete when sqlite3 opens it.
  const std::string first = R"JS(
app.whenReady().then(async () => {
  const s = sessionForPartition('persist:jar');
  await s.cookieStore.set({ url: 'https://example.test/', name: 'kept', value: 'one', expirationDate: 4102444800 });
  await s.cookieStore.set({ url: 'https://example.test/', name: 'gone', value: 'session' });
  await s.cookieStore.flush();
  out.push(s.storageFolder);
  done();
});
)JS";
  const testing::AppOutcome one = Run(first);
  ASSERT_EQ(one.exit_code, 0) << one.err;
  // The script prints the storage folder as its only line; the cut drops the newline that
  // console.log adds.
  const std::string folder = one.out.substr(0, one.out.find('\n'));
  const std::string file = folder + "/Cookies";
  // A single row proves that the session cookie `gone` was not written. The expires column counts
  // microseconds from 1601 rather than seconds from 1970: 4102444800 s becomes 4102444800000000,
  // plus the 11644473600000000 between the two epochs, which makes 15746918400000000.
  EXPECT_EQ(CommandOutput("sqlite3 '" + file + "' 'SELECT name, value, domain, path, expires FROM cookies'"),
            "kept|one|example.test|/|" + std::to_string(4102444800LL * 1000000 + 11644473600000000LL) + "\n");
  // Changed while no application runs. The second run can get `two` only from the file, and if
  // this command failed, the last comparison would still see `kept=one`.
  CommandOutput("sqlite3 '" + file + "' \"UPDATE cookies SET value = 'two'\"");
  const testing::AppOutcome two = Run(R"JS(
app.whenReady().then(async () => {
  const list = await sessionForPartition('persist:jar').cookieStore.query({});
  out.push(list.map((c) => c.name + '=' + c.value).join(','));
  done();
});
)JS");
  EXPECT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(two.out, "kept=two\n");
}

TEST_F(CookiesAppTest, ServerCookiesComeBackWithTheNextRequest) {
  // A local of the test, so the server lives through the whole run below.
  net::testing::ChildServer server(net::testing::HttpTestServerCommand(NET_TEST_SERVER));
  ASSERT_GT(server.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The base URL is spliced between two raw strings into a quoted JavaScript literal, which works
  // unescaped because it has no quotes or backslashes. The query text token%3Dabc%3B%20HttpOnly
  // decodes to "token=abc; HttpOnly". loadText resolves on an error as well, so a failed request
  // shows up as text in the output instead of leaving the script waiting.
  const testing::AppOutcome outcome = Run(R"JS(
const base = ')JS" + base + R"JS(';
function loadText(url, session) {
  return new Promise((resolve) => {
    const loader = urlLoading.createURLLoader({ url, session });
    const chunks = [];
    loader.on('data', (event, chunk, resume) => { chunks.push(Buffer.from(chunk)); resume(); });
    loader.on('finished', () => resolve(Buffer.concat(chunks).toString()));
    loader.on('error', (event, text) => resolve(text));
  });
}
app.whenReady().then(async () => {
  const s = sessionForPartition('server');
  s.cookieStore.on('change', (event, cookie, cause, removed) => out.push('change ' + cookie.name + ' ' + removed));
  out.push('first ' + await loadText(base + '/cookie?set=token%3Dabc%3B%20HttpOnly', s));
  out.push('second ' + await loadText(base + '/cookie', s));
  const [token] = await s.cookieStore.query({ url: base + '/' });
  out.push('query ' + token.name + '=' + token.value + ' ' + token.httpOnly + ' ' + token.domain);
  done();
});
)JS");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // The change line comes before `first`, so the cookie is stored by the time the response has
  // been read. The first body is "-" and the second holds the cookie. HttpOnly doesn't hide it
  // from a query by the main script.
  EXPECT_EQ(outcome.out, "change token false\nfirst -\nsecond token=abc\nquery token=abc true 127.0.0.1\n");
}

}  // namespace
}  // namespace runtime
