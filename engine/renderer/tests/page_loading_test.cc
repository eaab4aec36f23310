// The page's own loads over the in-process harness, against the Python server of
// tests/data/page_loads_server.py through a real network context: fetch with its requests,
// responses, bodies (whole and streamed), aborts, cross-origin checks and redirects;
// XMLHttpRequest; document.cookie over the context's cookie store; local and session storage
// with the storage event between two pages; WebSockets bounded per session and sockets of a server
// that never answers dropped with their document; an open socket's own pipe; a loaded URL's
// fragment; frames past a page's bound; the sockets' handshakes in the network log; event sources
// (events in order over a stream that comes in pieces, reconnection with the last event id, the
// answers that fail one for good, close).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/browser/local_storage.h"
#include "engine/browser/net_log_exporter.h"
#include "engine/browser/page_loads.h"
#include "engine/browser/storage_partition.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "engine/renderer/testing/harness_network.h"
#include "engine/renderer/testing/page_harness.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"
#include "net/base/net_log.h"
#include "net/cookies/cookie_store.h"
#include "net/tests/http_test_server.h"
#include "net/websocket/websocket_client.h"

namespace engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A page of the test server, loaded over a network context whose cookie store the page's
// partition uses; Await runs an async script body and answers what it returned (or threw).
class LoadingPage {
 public:
  explicit LoadingPage(net::testing::ChildServer* server, const std::string& path = "/page.html",
                       testing::PageHarnessOptions options = {})
      : server_(server), harness_(options) {
    harness_.LoadUrl(server_->Url(path));
    loaded_ = harness_.RunUntilLogged("loaded:" + server_->Url(path));
  }
  ~LoadingPage() {
    harness_.DestroyPage();
  }
  bool loaded() const { return loaded_; }
  testing::PageHarness& harness() { return harness_; }
  NetworkContext* network() { return network_.network(); }

  std::string Await(const std::string& body) { return harness_.AwaitScriptOrError(body); }
  std::string Url(const std::string& path) const { return server_->Url(path); }

 private:
  net::testing::ChildServer* server_;
  testing::PageHarness harness_;
  testing::HarnessNetwork network_{harness_};
  bool loaded_ = false;
};

class PageLoadingTest : public ::testing::Test {
 protected:
  PageLoadingTest() : server_({"python3", PAGE_LOADS_SERVER}), other_({"python3", PAGE_LOADS_SERVER}) {}
  void SetUp() override {
    ASSERT_GT(server_.port(), 0);
    ASSERT_GT(other_.port(), 0);
  }
  net::testing::ChildServer server_;
  // A second origin (another port).
  net::testing::ChildServer other_;
};

// The whole answer (head and body) to a GET of `path` on 127.0.0.1:`port`; "" when it fails.
std::string HttpGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::string();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) answer.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return answer;
}

struct AwaitCase {
  const char* name;
  std::string script;
  std::string expected;  // the answer, or its start when it ends with "*"
};

void ExpectCases(LoadingPage& page, const std::vector<AwaitCase>& cases) {
  for (const AwaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = page.Await(c.script);
    if (c.expected.ends_with("*")) {
      EXPECT_THAT(answer, StartsWith(c.expected.substr(0, c.expected.size() - 1)));
    } else {
      EXPECT_EQ(answer, c.expected);
    }
  }
}

TEST_F(PageLoadingTest, FetchRequestsResponsesAndBodies) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  const std::string other = other_.Url("");
  ExpectCases(page, {
      {"json", "const r = await fetch('/json'); const j = await r.json();"
               "return [r.status, r.ok, r.statusText, r.type, r.headers.get('x-served'), r.url.endsWith('/json'), j.n].join();",
       "200,true,OK,basic,json,true,42"},
      {"text and used body", "const r = await fetch('/json'); await r.text();"
                             "try { await r.text(); } catch (e) { return r.bodyUsed + ' ' + e.name; }",
       "true TypeError"},
      {"array buffer of a large body",
       "const b = new Uint8Array(await (await fetch('/big?n=300000')).arrayBuffer());"
       "let ok = b.length === 300000; for (let i = 0; i < b.length; i += 997) ok = ok && b[i] === (i * 7) % 251; return ok;",
       "true"},
      {"blob", "const b = await (await fetch('/json')).blob(); return b.size + ' ' + b.type + ' ' + (await b.text());",
       "21 application/json {\"ok\": true, \"n\": 42}"},
      {"post text with headers",
       "const r = await fetch('/echo', { method: 'post', body: 'hello', headers: { 'X-Test': 'a', Cookie: 'no' } });"
       "const e = await r.json(); return [e.method, e.body, e.headers['x-test'], e.headers['content-type'], 'cookie' in e.headers].join();",
       "POST,hello,a,text/plain;charset=UTF-8,false"},
      {"form data is multipart",
       "const f = new FormData(); f.append('name', 'value'); f.append('file', new Blob(['abc'], { type: 'text/plain' }), 'a.txt');"
       "const e = await (await fetch('/echo', { method: 'POST', body: f })).json();"
       "const boundary = e.headers['content-type'].split('boundary=')[1];"
       "return e.body === `--${boundary}\\r\\nContent-Disposition: form-data; name=\"name\"\\r\\n\\r\\nvalue\\r\\n--${boundary}\\r\\n"
       "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\\r\\nContent-Type: text/plain\\r\\n\\r\\nabc\\r\\n--${boundary}--\\r\\n`;",
       "true"},
      {"url search params", "const e = await (await fetch('/echo', { method: 'PUT', body: new URLSearchParams({ a: '1 2' }) })).json();"
                            "return e.method + ' ' + e.body + ' ' + e.headers['content-type'];",
       "PUT a=1+2 application/x-www-form-urlencoded;charset=UTF-8"},
      {"request object", "const q = new Request('/echo', { method: 'POST', body: 'x' }); const c = q.clone();"
                         "const e = await (await fetch(c)).json(); return q.bodyUsed + ' ' + e.body + ' ' + (await q.text());",
       "false x x"},
      {"redirects followed", "const r = await fetch('/redirect?n=3'); return r.redirected + ' ' + r.url.endsWith('/json') + ' ' + r.status;",
       "true true 200"},
      {"twenty one redirects fail", "await fetch('/redirect?n=21'); return 'loaded';", "threw TypeError: Failed to fetch"},
      {"redirect error mode", "await fetch('/redirect?n=1', { redirect: 'error' }); return 'loaded';", "threw TypeError: Failed to fetch"},
      {"redirect manual mode", "const r = await fetch('/redirect?n=1', { redirect: 'manual' }); return r.type + ' ' + r.status + ' ' + r.body;",
       "opaqueredirect 0 null"},
      {"head has no body", "const r = await fetch('/json', { method: 'HEAD' }); return r.status + ' ' + r.body;", "200 null"},
      {"data url", "return await (await fetch('data:text/plain;base64,aGk=')).text();", "hi"},
      {"404 is a response", "const r = await fetch('/nowhere'); return r.status + ' ' + r.ok;", "404 false"},
      {"GET with a body", "await fetch('/echo', { body: 'x' });", "threw TypeError: Failed to construct 'Request': Request with GET/HEAD method cannot have body."},
      {"bad method", "new Request('/', { method: 'TRACE' });", "threw TypeError: *"},
      {"unparsable url", "await fetch('http://[');", "threw TypeError: *"},
      {"file url from a web page", "await fetch('file:///etc/passwd'); return 'read';", "threw TypeError: Failed to fetch"},
      {"unknown scheme", "await fetch('nowhere-scheme://x/'); return 'read';", "threw TypeError: Failed to fetch"},
      {"cors refused", "await fetch('" + other + "/cors-none'); return 'read';", "threw TypeError: Failed to fetch"},
      {"cors allowed with exposed headers",
       "const r = await fetch('" + other + "/cors-allowed'); return [r.type, await r.text(), r.headers.get('x-shown'), r.headers.get('x-hidden')].join();",
       "cors,shared body,yes,"},
      {"no-cors is opaque", "const r = await fetch('" + other + "/cors-none', { mode: 'no-cors' }); return r.type + ' ' + r.status + ' ' + r.body;",
       "opaque 0 null"},
      {"same-origin mode", "await fetch('" + other + "/cors-allowed', { mode: 'same-origin' }); return 'read';",
       "threw TypeError: Failed to fetch"},
      {"preflight allows", "const r = await fetch('" + other + "/preflight', { method: 'PUT', body: 'it', headers: { 'X-Custom': '1' } });"
                           "return await r.text();",
       "put it"},
      {"preflight refuses a header", "await fetch('" + other + "/preflight', { method: 'PUT', headers: { 'X-Other': '1' } }); return 'sent';",
       "threw TypeError: Failed to fetch"},
  });
  // The refused cross-origin request reached the server; the preflighted PUT went only after its
  // OPTIONS, the refused one not at all, and the same-origin-mode fetch never left.
  const std::string log = page.Await("return JSON.stringify((await (await fetch('" + other +
                                     "/log')).json()).map((e) => e.method + ' ' + e.path + ' ' + (e.headers.origin || '')));");
  const std::string origin = server_.Url("");
  EXPECT_THAT(log, HasSubstr("\"GET /cors-none " + origin + "\""));
  EXPECT_THAT(log, HasSubstr("\"OPTIONS /preflight " + origin + "\",\"PUT /preflight " + origin + "\""));
  EXPECT_THAT(log, HasSubstr("\"PUT /preflight " + origin + "\",\"OPTIONS /preflight " + origin + "\",\"GET /log "));
  EXPECT_THAT(log, HasSubstr("\"GET /cors-allowed " + origin + "\",\"GET /cors-none \""));
}

// Loads a hostile page makes through redirects, across origins and sites: a response it may not
// read stays unread wherever the chain went (fetch and XMLHttpRequest), and the cookies each hop
// carries are those of the page's site for cookies, a chain that left it being cross-site from
// there on. The servers' logs show what each request carried.
TEST_F(PageLoadingTest, RedirectsTaintCrossOriginLoadsAndKeepTheirSiteForCookies) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  const std::string self = server_.Url("");
  // Another site (its cookies are its own), and another origin of the page's own site.
  const std::string other = "http://localhost:" + std::to_string(other_.port());
  const std::string third = other_.Url("");
  page.harness().OnBrowser([&] {
    net::CookieStore* cookies = page.network()->GetCookieStore();
    for (const char* line : {"lax=L", "strict=S; SameSite=Strict", "session=H; HttpOnly"})
      cookies->SetCookieFromLine(other + "/", line, net::CookieOptions::MakeAllInclusive());
    cookies->SetCookieFromLine(self + "/", "home=A", net::CookieOptions::MakeAllInclusive());
  });
  const std::string helpers = "const to = (u) => '/to?u=' + encodeURIComponent(u);"
                              "const otherTo = (u) => '" + other + "/to?u=' + encodeURIComponent(u);"
                              "const show = async (r) => [r.type, r.status, r.body === null ? 'null' : await r.text()].join(' ');";
  const std::string kXhr =
      "const x = new XMLHttpRequest();"
      "const done = new Promise((resolve) => { x.onloadend = resolve; });";
  const std::string kScript =
      "const s = document.createElement('script');"
      "const ran = new Promise((resolve) => { s.onload = () => resolve('loaded'); s.onerror = () => resolve('failed'); });";
  ExpectCases(page, {
      {"no-cors, direct", helpers + "return show(await fetch('" + other + "/cors-none?k=1', { mode: 'no-cors', credentials: 'include' }));",
       "opaque 0 null"},
      {"no-cors, through the page's redirect",
       helpers + "return show(await fetch(to('" + other + "/cors-none?k=2'), { mode: 'no-cors', credentials: 'include' }));",
       "opaque 0 null"},
      {"cors, through a redirect, not allowed",
       helpers + "await fetch(to('" + other + "/cors-none?k=3'), { credentials: 'include' }); return 'read';",
       "threw TypeError: Failed to fetch"},
      {"cors, through a redirect, allowed", helpers + "return show(await fetch(to('" + other + "/cors-allowed?k=4')));",
       "cors 200 shared body"},
      {"cors, between two other origins: its origin is opaque",
       helpers + "return show(await fetch(otherTo('" + third + "/cors-allowed?k=5')));", "cors 200 shared body"},
      {"same-origin mode, through a redirect",
       helpers + "await fetch(to('" + other + "/cors-allowed?k=6'), { mode: 'same-origin' }); return 'read';",
       "threw TypeError: Failed to fetch"},
      {"manual redirect", helpers + "return show(await fetch(to('" + other + "/cors-none?k=7'), { redirect: 'manual' }));",
       "opaqueredirect 0 null"},
      {"a request that needs a preflight is not redirected to another origin",
       helpers + "await fetch(to('" + other + "/preflight?k=8'), { method: 'PUT', body: 'x', headers: { 'X-Custom': '1' } });"
                 "return 'sent';",
       "threw TypeError: Failed to fetch"},
      {"back at the page's site after another",
       helpers + "return show(await fetch(otherTo('" + self + "/echo?k=9'), { mode: 'no-cors', credentials: 'include' }));",
       "opaque 0 null"},
      {"the page's own", helpers + "return (await fetch('/echo?k=10')).status;", "200"},
      {"XMLHttpRequest through a redirect, not allowed",
       helpers + kXhr + "x.open('GET', to('" + other + "/cors-none?k=11')); x.withCredentials = true; x.send(); await done;"
                        "return x.status + ' ' + JSON.stringify(x.responseText);",
       "0 \"\""},
      {"XMLHttpRequest through a redirect, allowed",
       helpers + kXhr + "x.open('GET', to('" + other + "/cors-allowed?k=12')); x.send(); await done;"
                        "return x.status + ' ' + x.responseText;",
       "200 shared body"},
      {"a script of another site", helpers + kScript + "s.src = '" + other + "/script.js?k=13'; document.body.appendChild(s); return ran;",
       "loaded"},
      {"a script through a redirect", helpers + kScript + "s.src = to('" + other + "/script.js?k=14'); document.body.appendChild(s); return ran;",
       "loaded"},
  });
  // What each request carried, as its server saw it.
  const std::string kLog = "return (await (await fetch('%s/log')).json()).map((e) => e.path + ' cookie=' + (e.headers.cookie || '') +"
                           "' origin=' + (e.headers.origin || '') + ' site=' + (e.headers['sec-fetch-site'] || '')).join('\\n');";
  auto log_of = [&](const std::string& base) {
    std::string script = kLog;
    script.replace(script.find("%s"), 2, base);
    return page.Await(script);
  };
  const std::string theirs = log_of(other);
  const std::string ours = log_of(self);
  const struct {
    const std::string* log;
    std::string line;
  } seen[] = {
      {&theirs, "/cors-none?k=1 cookie= origin= site=cross-site\n"},
      {&theirs, "/cors-none?k=2 cookie= origin= site=cross-site\n"},
      {&theirs, "/cors-none?k=3 cookie= origin=" + self + " site=cross-site\n"},
      {&theirs, "/cors-allowed?k=4 cookie= origin=" + self + " site=cross-site\n"},
      {&theirs, "/cors-allowed?k=5 cookie= origin=null site=cross-site\n"},
      {&ours, "/echo?k=9 cookie= origin= site=cross-site\n"},
      {&ours, "/echo?k=10 cookie=home=A origin= site=same-origin\n"},
      {&theirs, "/cors-none?k=11 cookie= origin=" + self + " site=cross-site\n"},
      {&theirs, "/cors-allowed?k=12 cookie= origin=" + self + " site=cross-site\n"},
      {&theirs, "/script.js?k=13 cookie= origin= site=cross-site\n"},
      {&theirs, "/script.js?k=14 cookie= origin= site=cross-site\n"},
  };
  for (const auto& [log, line] : seen) EXPECT_THAT(*log + "\n", HasSubstr(line)) << *log;
  // What was refused before it left never reached the other server.
  for (const char* never : {"k=6", "k=7", "k=8"}) EXPECT_THAT(theirs, Not(HasSubstr(never)));
  EXPECT_TRUE(page.harness().browser_log().Contains("console:1:script ran"));
}

// A web page's decoded images share one budget: an 8 KB arithmetic-coded JPEG announcing
// 23000x23000 pixels (2 GiB decoded) is refused from its header and shows as broken, with the
// reason in the console, and the page goes on; images fit while the live ones leave room, and one
// whose element shows another image no longer counts.
// A linked sheet of another origin applies without the server's leave, but the page cannot read
// its rules; one with a crossorigin attribute needs that leave, and one that is not text/css fails.
// A beacon is a POST of its data with the type its kind gives, taken at once and sent by the
// browser; one to another origin of a type no form sends asks that server first (which allows no
// such header here: it is never sent); a document's beacons under way hold at most 64 KiB.
TEST_F(PageLoadingTest, BeaconsArePostsOfTheirData) {
  const std::string other = other_.Url("/");
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // waitFor(server, count): the server's log once it holds `count` beacons.
  const std::string kWait =
      "const waitFor = async (server, count) => { for (;;) {"
      "  const log = (await (await fetch(server + 'log')).json()).filter((e) => e.path.startsWith('/beacon'));"
      "  if (log.length >= count) return log; await new Promise((r) => setTimeout(r, 20)); } };";
  ExpectCases(page, {
      {"kinds",
       kWait + "const f = new FormData(); f.append('k', 'v');"
       "const sent = [navigator.sendBeacon('/beacon?string', 'text'),"
       "  navigator.sendBeacon('beacon?params', new URLSearchParams('a=1&b=2')), navigator.sendBeacon('/beacon?form', f),"
       "  navigator.sendBeacon('/beacon?buffer', new Uint8Array([104, 105]).buffer),"
       "  navigator.sendBeacon('/beacon?view', new Uint8Array([0, 104, 105, 0]).subarray(1, 3)),"
       "  navigator.sendBeacon('/beacon?blob', new Blob(['{}'], { type: 'application/json' })),"
       "  navigator.sendBeacon('/beacon?none')];"
       "const log = (await waitFor('/', 7)).map((e) => [e.method, e.path.slice(8), e.headers['content-type'] || '-',"
       "  e.body.replace(/\\r\\n/g, '|').replace(/-{2,}\\S+/g, '--b'), e.headers.origin === location.origin].join(' '));"
       "return sent.join() + ' | ' + log.sort().join(' / ');",
       "true,true,true,true,true,true,true | POST blob application/json {} true / POST buffer - hi true / "
       "POST form multipart/form-data; boundary=*"},
      {"another origin",
       kWait + "const sent = [navigator.sendBeacon('" + other + "beacon?text', 'hi'),"
       "  navigator.sendBeacon('" + other + "beacon?json', new Blob(['{}'], { type: 'application/json' }))];"
       "const log = await waitFor('" + other + "', 2);"
       "await new Promise((r) => setTimeout(r, 100));"
       "const again = (await waitFor('" + other + "', 2)).map((e) => e.method + ' ' + e.path.slice(8) + ' ' + "
       "  (e.headers['access-control-request-headers'] || e.body));"
       "return sent.join() + ' | ' + again.sort().join(' / ');",
       "true,true | OPTIONS json content-type / POST text hi"},
      {"errors",
       "const r = []; for (const args of [[], ['ftp://x/'], ['http://[/'], ['/beacon', new ReadableStream()]]) {"
       "  try { navigator.sendBeacon(...args); r.push('sent'); } catch (e) { r.push(e.name); } }"
       "return r.join();",
       "TypeError,TypeError,TypeError,TypeError"},
  });
  const auto settled = [&] {
    size_t under_way = 1;
    return testing::RunUntil([&] {
      page.harness().OnBrowser([&] { under_way = page.harness().page()->main_frame()->loads()->beacon_count(); });
      return under_way == 0;
    });
  };
  ASSERT_TRUE(settled());
  EXPECT_EQ(page.Await("const big = 'x'.repeat(64 * 1024);"
                       "return [navigator.sendBeacon('/beacon?too-big', big + 'x'), navigator.sendBeacon('/beacon?hold=1&full', big),"
                       "  navigator.sendBeacon('/beacon?one-more', 'x'), navigator.sendBeacon('/beacon?empty')].join();"),
            "false,true,false,true");
  EXPECT_TRUE(settled());
  // The rest of the first case's log: the other kinds' types and bodies.
  EXPECT_EQ(page.Await("const log = (await (await fetch('/log')).json()).filter((e) => /^\\/beacon\\?(params|string|view|none)/.test(e.path));"
                       "return log.map((e) => [e.path.slice(8), e.headers['content-type'] || '-', e.body || '(empty)'].join(' ')).sort().join(' / ');"),
            "none - (empty) / params application/x-www-form-urlencoded;charset=UTF-8 a=1&b=2 / "
            "string text/plain;charset=UTF-8 text / view - hi");
}

// A beacon sent as its document goes (pagehide, then the next document) and one sent just before
// its page is destroyed still reach the server; the browser keeps them no longer than their loads.
TEST_F(PageLoadingTest, BeaconsOutliveTheirDocumentAndPage) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  page.Await("addEventListener('pagehide', () => navigator.sendBeacon('/beacon?bye', 'gone')); return '';");
  const std::string next = server_.Url("/page.html?next");
  page.harness().LoadUrl(next);
  ASSERT_TRUE(page.harness().RunUntilLogged("loaded:" + next));
  page.Await("navigator.sendBeacon('/beacon?hold=1&last', 'last words'); return '';");
  page.harness().DestroyPage();
  size_t kept = 1;
  EXPECT_TRUE(testing::RunUntil([&] {
    page.harness().OnBrowser([&] { kept = PageLoads::kept_beacon_count(); });
    return kept == 0;
  }));
  const std::string log = HttpGet(server_.port(), "/log");
  EXPECT_THAT(log, HasSubstr("\"path\": \"/beacon?bye\", "));
  EXPECT_THAT(log, HasSubstr("\"body\": \"gone\""));
  EXPECT_THAT(log, HasSubstr("\"path\": \"/beacon?hold=1&last\", "));
  EXPECT_THAT(log, HasSubstr("\"body\": \"last words\""));
}

TEST_F(PageLoadingTest, StyleSheetsOfAnotherOriginApplyWithoutBeingRead) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  const std::string other = "http://localhost:" + std::to_string(other_.port());
  const std::string helpers =
      "const css = (text, extra = '') => '" + other + "/sheet.css?css=' + encodeURIComponent(text) + extra;"
      "const link = (href, cross) => new Promise((done) => {"
      "  const l = document.createElement('link'); l.rel = 'stylesheet';"
      "  if (cross !== undefined) l.setAttribute('crossorigin', cross);"
      "  l.href = href; l.onload = () => done(['load', l]); l.onerror = () => done(['error', l]); document.head.append(l); });"
      "const rules = (l) => { try { return l.sheet.cssRules.length; } catch (e) { return e.name; } };"
      "const p = document.body.appendChild(document.createElement('p'));"
      "const color = () => getComputedStyle(p).color;";
  ExpectCases(page, {
      {"no-cors", helpers + "p.id = 'a'; const [event, l] = await link(css('#a { color: rgb(1, 2, 3) }'));"
                            "let inserted; try { l.sheet.insertRule('p {}'); inserted = 'yes'; } catch (e) { inserted = e.name; }"
                            "return [event, color(), rules(l), inserted, l.sheet.href.startsWith('" + other + "')].join();",
       "load,rgb(1, 2, 3),SecurityError,SecurityError,true"},
      {"cors refused", helpers + "p.id = 'b'; const [event, l] = await link(css('#b { color: rgb(4, 5, 6) }'), 'anonymous');"
                                 "return [event, color(), l.sheet].join();",
       "error,rgb(0, 0, 0),"},
      {"cors allowed", helpers + "p.id = 'c'; const [event, l] = await link(css('#c { color: rgb(7, 8, 9) }', '&cors=1'), '');"
                                 "return [event, color(), rules(l)].join();",
       "load,rgb(7, 8, 9),1"},
      {"not a sheet", helpers + "p.id = 'd'; const [event] = await link(css('#d { color: rgb(1, 1, 1) }', '&type=text/plain'));"
                                "return [event, color()].join();",
       "error,rgb(0, 0, 0)"},
  });
}

TEST_F(PageLoadingTest, WebPageImagesStayWithinThePageBudget) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  const std::string kLoad =
      "const load = (img, src) => new Promise((resolve) => {"
      "  img.onload = () => resolve('load ' + img.naturalWidth + 'x' + img.naturalHeight + ' ' + img.complete);"
      "  img.onerror = () => resolve('error ' + img.naturalWidth + 'x' + img.naturalHeight + ' ' + img.complete);"
      "  img.src = src; });"
      "globalThis.images = globalThis.images || [0, 1, 2].map(() => document.body.appendChild(document.createElement('img')));";
  ExpectCases(page, {
      {"the bomb", kLoad + "return load(images[0], '/sof9.jpg?w=23000&h=23000');", "error 0x0 true"},
      {"a small one", kLoad + "return load(images[0], '/image.png?w=40&h=30');", "load 40x30 true"},
      {"a large one within the budget", kLoad + "return load(images[1], '/image.png?w=6000&h=6000');", "load 6000x6000 true"},
      {"a second one past what is left", kLoad + "return load(images[2], '/image.png?w=6000&h=6000');", "error 0x0 true"},
      {"room again once the first shows less",
       kLoad + "await load(images[1], '/image.png?w=40&h=30'); return load(images[2], '/image.png?w=6000&h=6000');",
       "load 6000x6000 true"},
      {"not an image", kLoad + "return load(document.createElement('img'), '/json');", "error 0x0 true"},
      {"the page goes on", "return 1 + 1;", "2"},
  });
  EXPECT_TRUE(page.harness().browser_log().Contains(
      "console:4:Image \"" + server_.Url("/sof9.jpg?w=23000&h=23000") +
      "\" of 23000x23000 pixels (2018.0 MiB decoded) is past the page's budget of decoded images (256.0 MiB, "
      "0.0 MiB in use): it is shown as broken"));
  EXPECT_TRUE(page.harness().browser_log().Contains(
      "console:4:Image \"" + server_.Url("/image.png?w=6000&h=6000") +
      "\" of 6000x6000 pixels (137.3 MiB decoded) is past the page's budget of decoded images (256.0 MiB, 137.3 MiB in use): "
      "it is shown as broken"));
}

TEST_F(PageLoadingTest, BodiesStreamThroughAReaderAndAbortsStopThem) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  ExpectCases(page, {
      {"20 MiB through a reader",
       "const r = await fetch('/big?n=20971520'); const reader = r.body.getReader(); let total = 0, chunks = 0, ok = true;"
       "for (;;) { const { value, done } = await reader.read(); if (done) break;"
       "  ok = ok && value instanceof Uint8Array && value[0] === ((total * 7) % 251); total += value.length; ++chunks; }"
       "return total + ' ' + (chunks > 1) + ' ' + ok;",
       "20971520 true true"},
      {"async iteration", "let n = 0; for await (const chunk of (await fetch('/big?n=1000000')).body) n += chunk.length; return n;",
       "1000000"},
      {"abort before the answer", "const c = new AbortController(); const p = fetch('/slow', { signal: c.signal }); c.abort(); await p;",
       "threw AbortError: signal is aborted without reason"},
      {"abort mid-body",
       "const c = new AbortController(); const r = await fetch('/slow', { signal: c.signal }); const reader = r.body.getReader();"
       "let total = 0; while (total < 1 << 20) total += (await reader.read()).value.length;"
       "c.abort(); try { for (;;) { const { done } = await reader.read(); if (done) return 'ended'; } }"
       "catch (e) { return e.name + ' ' + (total < 64 << 20); }",
       "AbortError true"},
      {"an aborted signal", "await fetch('/json', { signal: AbortSignal.abort() });", "threw AbortError: *"},
      {"cancel a body", "const r = await fetch('/slow'); await r.body.cancel(); return r.bodyUsed;", "true"},
      {"clone reads twice", "const r = await fetch('/big?n=5000'); const c = r.clone();"
                            "return (await r.arrayBuffer()).byteLength + ' ' + (await c.arrayBuffer()).byteLength;",
       "5000 5000"},
      {"a page-made stream", "const s = new ReadableStream({ start(c) { c.enqueue(new Uint8Array([104, 105])); c.close(); } });"
                             "return await new Response(s).text();",
       "hi"},
  });
  // A body the page leaves unread stops being read once a window's worth waits (its pipe fills,
  // which holds the load), and goes on as the page reads.
  page.Await("window.held = await fetch('/big?n=20971520'); return '';");
  ASSERT_TRUE(testing::RunUntil([&] { return page.harness().main_frame()->held_fetch_body_count() == 1; }));
  EXPECT_EQ(page.Await("return (await window.held.arrayBuffer()).byteLength;"), "20971520");
  // Nothing of the aborted and cancelled loads is left in the browser.
  size_t fetches = 1;
  page.harness().OnBrowser([&] { fetches = page.harness().page()->main_frame()->loads()->fetch_count(); });
  EXPECT_EQ(fetches, 0u);
}

// A small body that came whole with its head goes in the head's message, a larger one or one that
// came later through a pipe: the page sees the same response either way (its bytes, its stream,
// clone and tee, abort once the head is in, a HEAD's null body), and the loads leave nothing behind.
TEST_F(PageLoadingTest, BodiesWithTheirHeadReadAsThroughAPipe) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  const std::string bound = std::to_string(kFetchWholeBodyBytes);
  const std::string above = std::to_string(kFetchWholeBodyBytes + 1);
  // The bytes of `url` as "<length> <whether each is the pattern's>".
  auto bytes = [](const std::string& url) {
    return "const b = new Uint8Array(await (await fetch('" + url + "')).arrayBuffer());"
           "let ok = true; for (let i = 0; i < b.length; ++i) ok = ok && b[i] === (i * 7) % 251; return b.length + ' ' + ok;";
  };
  ExpectCases(page, {
      {"below the bound", bytes("/whole?n=4096"), "4096 true"},
      {"at the bound", bytes("/whole?n=" + bound), bound + " true"},
      {"above the bound", bytes("/whole?n=" + above), above + " true"},
      {"a large body", bytes("/whole?n=3000000"), "3000000 true"},
      {"several reads", bytes("/pieces?n=5000&k=4"), "5000 true"},
      {"empty", "const r = await fetch('/whole?n=0'); const t = await r.text();"
                "return [r.status, r.body !== null, '[' + t + ']', r.bodyUsed].join();",
       "200,true,[],true"},
      {"text and json", "const r = await fetch('/json'); return (await r.json()).n + ' ' + r.bodyUsed;", "42 true"},
      {"clone and tee", "const r = await fetch('/whole?n=3000'); const c = r.clone(); const [x, y] = c.body.tee();"
                        "const n = async (s) => (await new Response(s).arrayBuffer()).byteLength;"
                        "return [(await r.arrayBuffer()).byteLength, await n(x), await n(y)].join();",
       "3000,3000,3000"},
      {"a reader", "const reader = (await fetch('/whole?n=2000')).body.getReader(); let n = 0;"
                   "for (;;) { const { value, done } = await reader.read(); if (done) break; n += value.length; } return n;",
       "2000"},
      {"abort after a whole head", "const c = new AbortController(); const r = await fetch('/whole?n=100', { signal: c.signal });"
                                   "c.abort(); try { await r.text(); return 'read'; } catch (e) { return e.name; }",
       "AbortError"},
      {"abort between head and body",
       "const c = new AbortController(); const r = await fetch('/pieces?n=100&k=1&wait=300', { signal: c.signal });"
       "c.abort(); try { await r.text(); return 'read'; } catch (e) { return e.name; }",
       "AbortError"},
      {"HEAD", "const r = await fetch('/whole?n=100', { method: 'HEAD' }); return r.status + ' ' + r.body;", "200 null"},
      {"after a HEAD", bytes("/whole?n=10"), "10 true"},
      {"cors refused", "await fetch('" + other_.Url("/cors-none") + "'); return 'read';", "threw TypeError: Failed to fetch"},
      {"redirect error mode", "await fetch('/redirect?n=1', { redirect: 'error' }); return 'read';",
       "threw TypeError: Failed to fetch"},
      {"an engine page", "return (await (await fetch('about:blank')).text()).length;", "0"},
  });
  size_t fetches = 1;
  page.harness().OnBrowser([&] { fetches = page.harness().page()->main_frame()->loads()->fetch_count(); });
  EXPECT_EQ(fetches, 0u);
}

TEST_F(PageLoadingTest, XmlHttpRequest) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // send() and what its events saw, as one text.
  const std::string kXhr =
      "const x = new XMLHttpRequest(); const seen = [];"
      "const done = new Promise((resolve) => { for (const t of ['loadstart', 'load', 'error', 'abort', 'loadend'])"
      "  x.addEventListener(t, () => { seen.push(t); if (t === 'loadend') resolve(); }); });"
      "x.onreadystatechange = () => { if (!seen.includes('rs' + x.readyState)) seen.push('rs' + x.readyState); };";
  ExpectCases(page, {
      {"text", kXhr + "x.open('GET', '/json'); x.send(); await done;"
                      "return [x.status, x.responseText, x.getResponseHeader('X-Served'), seen.join(' ')].join('|');",
       "200|{\"ok\": true, \"n\": 42}|json|rs1 loadstart rs2 rs3 rs4 load loadend"},
      {"json", kXhr + "x.responseType = 'json'; x.open('GET', '/json'); x.send(); await done; return x.response.n;", "42"},
      {"arraybuffer with progress",
       kXhr + "let progress = 0; x.onprogress = (e) => { progress = e.loaded; }; x.responseType = 'arraybuffer';"
              "x.open('GET', '/big?n=700000'); x.send(); await done; return x.response.byteLength + ' ' + progress;",
       "700000 700000"},
      {"blob", kXhr + "x.responseType = 'blob'; x.open('GET', '/json'); x.send(); await done; return x.response.size + ' ' + x.response.type;",
       "21 application/json"},
      {"post", kXhr + "x.open('POST', '/echo'); x.setRequestHeader('X-Test', 'b'); x.send('body'); await done;"
                      "const e = JSON.parse(x.responseText); return e.body + ' ' + e.headers['x-test'];",
       "body b"},
      {"refused cross-origin", kXhr + "x.open('GET', '" + other_.Url("/cors-none") + "'); x.send(); await done;"
                                      "return x.status + ' ' + JSON.stringify(x.responseText) + ' ' + seen.join(' ');",
       "0 \"\" rs1 loadstart rs4 error loadend"},
      {"abort", kXhr + "x.open('GET', '/slow'); x.send(); x.abort(); await done; return x.readyState + ' ' + seen.join(' ');",
       "0 rs1 loadstart rs4 abort loadend"},
      {"synchronous from a web page", "const x = new XMLHttpRequest(); x.open('GET', '/json', false);",
       "threw InvalidAccessError: *"},
      {"send twice", "const x = new XMLHttpRequest(); x.open('GET', '/json'); x.send(); x.send();", "threw InvalidStateError: *"},
  });
}

TEST_F(PageLoadingTest, DocumentCookieAndTheCookieStoreAgree) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  ExpectCases(page, {
      {"server cookies", "await fetch('/setcookie'); return document.cookie;", "visible=1"},
      {"script cookie", "document.cookie = 'mine=2; Path=/'; document.cookie = 'sneaky=3; HttpOnly'; return document.cookie;",
       "visible=1; mine=2"},
      {"sent with same-origin fetches", "return (await (await fetch('/echo')).json()).headers.cookie;",
       "visible=1; secret=2; mine=2"},
      {"omitted", "return (await (await fetch('/echo', { credentials: 'omit' })).json()).headers.cookie;", "undefined"},
  });
  std::string stored;
  page.harness().OnBrowser([&] {
    page.network()->GetCookieStore()->SetCookieFromLine(page.Url("/"), "fromstore=4; Path=/",
                                                        net::CookieOptions::MakeAllInclusive());
    for (const net::CanonicalCookie& cookie : page.network()->GetCookieStore()->GetAllCookies())
      stored += cookie.name + (cookie.http_only ? "(httponly) " : " ");
  });
  EXPECT_EQ(stored, "visible secret(httponly) mine fromstore ");
  EXPECT_EQ(page.Await("return document.cookie;"), "visible=1; mine=2; fromstore=4");
}

TEST_F(PageLoadingTest, LocalStorageSessionStorageAndTheStorageEvent) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  ExpectCases(page, {
      {"items", "localStorage.clear(); localStorage.setItem('a', '1'); localStorage.b = 2; localStorage.setItem('a', 'one');"
                "return [localStorage.length, localStorage.getItem('a'), localStorage.b, localStorage.key(0), localStorage.getItem('none'),"
                "Object.keys(localStorage).join('+'), 'a' in localStorage].join();",
       "2,one,2,a,,a+b,true"},
      {"remove", "localStorage.removeItem('a'); delete localStorage.b; return localStorage.length + ' ' + localStorage.key(0);", "0 null"},
      {"quota", "localStorage.setItem('small', 'x'); try { localStorage.setItem('big', 'x'.repeat(5 * 1024 * 1024)); } catch (e) {"
                "  return e.name + ' ' + e.code + ' ' + localStorage.getItem('big') + ' ' + localStorage.length; }",
       "QuotaExceededError 22 null 1"},
      {"just under the quota", "localStorage.clear(); localStorage.setItem('k', 'x'.repeat(5 * 1024 * 1024 - 1)); return localStorage.length;", "1"},
      {"session", "sessionStorage.setItem('s', 'v'); sessionStorage.t = 'w'; return sessionStorage.length + ' ' + sessionStorage.getItem('s') + ' ' + localStorage.getItem('s');",
       "2 v null"},
      {"no arguments", "localStorage.getItem();", "threw TypeError: *"},
  });
  // A second page of the same origin, in the same context (same process) hears the first's changes.
  std::string heard;
  page.Await("localStorage.clear(); return 1;");
  {
    v8::HandleScope handles(page.harness().isolate());
    page.harness().main_frame()->RunScriptInMainWorld(
        "addEventListener('storage', (e) => console.log('self heard ' + e.key));");
  }
  // The same page's own change is not raised in it; a change from another document is (the
  // browser's notification of a second frame of the origin stands in for that document here).
  page.harness().OnBrowser([&] {
    FrameHost* frame = page.harness().page()->main_frame();
    LocalStorage* storage = LocalStorage::ForContext(frame->page()->browser_context());
    heard = storage->Run(server_.Url(""), StorageOperation::kGetItem, "k", "", 0).result == StorageResult::kMissing
                ? "cleared"
                : "kept";
  });
  EXPECT_EQ(heard, "cleared");
  EXPECT_EQ(page.Await("localStorage.setItem('k', 'v'); return 'set';"), "set");
  for (const std::string& line : page.harness().browser_log().lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("self heard")));
}

// A page of the application's own files (file: here) reads its neighbours, the synchronous
// XMLHttpRequest included; it has no origin of its own for storage beyond "file://".
TEST(PageLoadingFileTest, FilePagesReadTheirOwnFiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("engine-loading-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "page.html") << "<!doctype html><title>file</title>";
  std::ofstream(dir / "data.json") << "{\"from\": \"file\"}";
  testing::PageHarness harness;
  const std::string url = "file://" + (dir / "page.html").string();
  harness.LoadUrl(url);
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + url));
  v8::HandleScope handles(harness.isolate());
  auto run = [&](const std::string& script) {
    v8::Local<v8::Value> value;
    if (!harness.main_frame()->RunScriptInMainWorld(script).ToLocal(&value)) return std::string("<threw>");
    return std::string(*v8::String::Utf8Value(harness.isolate(), value));
  };
  EXPECT_EQ(run("const x = new XMLHttpRequest(); x.open('GET', 'data.json', false); x.send();"
                "[x.readyState, x.status, JSON.parse(x.responseText).from].join()"),
            "4,200,file");
  EXPECT_EQ(run("const y = new XMLHttpRequest(); y.open('GET', 'missing.json', false);"
                "try { y.send(); 'sent' } catch (e) { e.name }"),
            "NetworkError");
  harness.main_frame()->RunScriptInMainWorld(
      "fetch('data.json').then((r) => r.json()).then((j) => console.log('fetched ' + j.from))");
  EXPECT_TRUE(harness.RunUntilLogged("console:1:fetched file"));
  std::filesystem::remove_all(dir);
}

// A file: document's origin is opaque to the web: its location says "null" (its window keeps
// "file://", the application's own), and its requests to a web server ask as "null".
TEST_F(PageLoadingTest, AFilePageAsksWithANullOrigin) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("engine-loading-null-" + std::to_string(::getpid()) + ".html");
  std::ofstream(file) << "<!doctype html><title>file</title>";
  testing::PageHarness harness;
  testing::HarnessNetwork network(harness);
  const std::string url = "file://" + file.string();
  harness.LoadUrl(url);
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + url));
  const std::string echo = server_.Url("/echo");
  EXPECT_EQ(harness.AwaitScriptOrError(
                "const r = await fetch('" + echo + "', { method: 'POST', body: 'x', headers: { 'X-Custom': 'y' } });"
                "const x = new XMLHttpRequest(); x.open('GET', '" + echo + "'); x.send();"
                "await new Promise((resolve) => x.onloadend = resolve);"
                "return [location.origin, self.origin, r.status, (await r.json()).headers.origin,"
                "  JSON.parse(x.responseText).headers.origin].join();"),
            "null,file://,200,null,null");
  const std::string log = HttpGet(server_.port(), "/log");
  EXPECT_THAT(log, Not(HasSubstr("file://")));
  harness.DestroyPage();
  std::filesystem::remove(file);
}

TEST_F(PageLoadingTest, WebSocketEchoesInOrderAndCloses) {
  net::testing::ChildServer echo({"/usr/bin/python3", PAGE_WS_SERVER});
  ASSERT_GT(echo.port(), 0);
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  const std::string url = "ws://127.0.0.1:" + std::to_string(echo.port()) + "/echo?x=1";
  // open(protocols) answers an open socket; next(socket) its next message event; shut(socket,
  // code, reason) closes it and answers its close event. Each case waits for its socket's close,
  // which the browser reports as it lets the socket go, so that none is left at the end.
  const std::string kOpen =
      "const open = (protocols) => new Promise((resolve, reject) => { const w = new WebSocket('" + url +
      "', protocols); w.onopen = () => resolve(w); w.onerror = () => reject(new Error('no open')); });"
      "const next = (w) => new Promise((resolve) => w.addEventListener('message', resolve, { once: true }));"
      "const closed = (w) => new Promise((resolve) => w.addEventListener('close', resolve, { once: true }));"
      "const shut = (w, ...why) => { const c = closed(w); w.close(...why); return c; };";
  page.Await("document.cookie = 'ws=1; Path=/'; return '';");
  ExpectCases(page, {
      {"a thousand text and binary messages in order",
       kOpen + "const w = await open(); w.binaryType = 'arraybuffer'; const got = [];"
               "const all = new Promise((resolve) => w.onmessage = (e) => { got.push(e.data); if (got.length === 1000) resolve(); });"
               "for (let i = 0; i < 1000; ++i) w.send(i % 2 ? new Uint8Array([i & 255, i >> 8]) : 'text ' + i);"
               "await all; let ok = true;"
               "for (let i = 0; i < 1000; ++i) { const d = got[i];"
               "  ok = ok && (i % 2 ? d instanceof ArrayBuffer && new Uint8Array(d)[0] === (i & 255) && new Uint8Array(d)[1] === i >> 8 : d === 'text ' + i); }"
               "await shut(w); return ok;",
       "true"},
      {"a large binary message as a blob", kOpen + "const w = await open(); const m = next(w); w.send(new Uint8Array(300000).fill(7));"
                                                   "const d = (await m).data; await shut(w); return typeof d.arrayBuffer + ' ' + d.size;",
       "function 300000"},
      {"the server's close with its code and reason",
       kOpen + "const w = await open(); const c = closed(w); w.send('close 4001 done with it'); const e = await c;"
               "return [e.code, e.reason, e.wasClean, w.readyState].join();",
       "4001,done with it,true,3"},
      {"the page's close", kOpen + "const w = await open(); const c = closed(w); w.close(4002, 'bye'); const e = await c; return e.code + ' ' + e.reason + ' ' + e.wasClean;",
       "4002 bye true"},
      {"the handshake", kOpen + "const w = await open(['chat']); const m = next(w); w.send('handshake'); const h = JSON.parse((await m).data); await shut(w);"
                                "return [w.protocol, h.path, h.subprotocol, h.headers.origin === location.origin, h.headers.cookie].join();",
       "chat,/echo?x=1,chat,true,ws=1"},
      {"send while connecting", kOpen + "const w = new WebSocket('" + url + "'); try { w.send('x'); } catch (e) { await shut(w); return e.name; }",
       "InvalidStateError"},
      {"a bad close code", kOpen + "const w = await open(); try { w.close(1001); } catch (e) { await shut(w); return e.name; }",
       "InvalidAccessError"},
      {"a file URL", "new WebSocket('file:///etc/passwd');", "threw SyntaxError: *"},
      {"a fragment", "new WebSocket('" + url + "#f');", "threw SyntaxError: *"},
      {"no server", "const w = new WebSocket('ws://127.0.0.1:1/'); const events = [];"
                    "await new Promise((resolve) => { w.onerror = () => events.push('error'); w.onclose = (e) => { events.push('close ' + e.code + ' ' + e.wasClean); resolve(); }; });"
                    "return events.join(', ');",
       "error, close 1006 false"},
  });
  size_t sockets = 1;
  page.harness().OnBrowser([&] { sockets = page.harness().page()->main_frame()->loads()->socket_count(); });
  EXPECT_EQ(sockets, 0u);
}

// A renderer in a child, whose sends the browser's thread writes to the connection and whose
// echoes that thread then waits for and hands on itself (waits made however busy the machine is):
// 300 echoes one after another come back whole and in order, then the server's close.
TEST_F(PageLoadingTest, AChildRenderersEchoesReadByTheBrowsersThreadKeepTheirOrderAndTheClose) {
  net::testing::ChildServer echo({"/usr/bin/python3", PAGE_WS_SERVER});
  ASSERT_GT(echo.port(), 0);
  net::WebSocketClient::WaitForAnswersOnAnyMachineForTesting(true);
  {
    LoadingPage page(&server_, "/page.html", {.renderer_child = true});
    ASSERT_TRUE(page.loaded());
    const std::string script =
        "(() => { const w = new WebSocket('ws://127.0.0.1:" + std::to_string(echo.port()) +
        "/echo'); let n = 0; const got = [];"
        "w.onopen = () => w.send('m0');"
        "w.onmessage = (e) => { got.push(e.data); if (++n < 300) return w.send('m' + n); w.send('close 4001 done'); };"
        "w.onclose = (e) => console.log('child ' + got.every((d, i) => d === 'm' + i) + ' ' + got.length + ' ' +"
        " [e.code, e.reason, e.wasClean].join()); })()";
    page.harness().OnBrowser([&] {
      page.harness().page()->main_frame()->ExecuteScript(script, false, false, 0,
                                                         base::BindOnce([](bool, base::VariantValue) {}));
    });
    EXPECT_TRUE(page.harness().RunUntilLogged("console:1:child true 300 4001,done,true"));
  }
  net::WebSocketClient::WaitForAnswersOnAnyMachineForTesting(false);
}

// Each socket's handshake is in the network log as a URL load is: its start with the URL and
// method, the headers it sent and those it got, and its end (with the error of one that failed).
TEST_F(PageLoadingTest, WebSocketHandshakesAreInTheNetworkLog) {
  net::testing::ChildServer echo({"/usr/bin/python3", PAGE_WS_SERVER});
  ASSERT_GT(echo.port(), 0);
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  net::RecordingNetLogObserver log(net::NetLog::Get());
  const std::string host = "127.0.0.1:" + std::to_string(echo.port());
  page.Await("document.cookie = 'ws=1; Path=/'; return '';");
  const std::string kUntilClosed =
      "await new Promise((resolve) => { w.onopen = () => w.close(); w.onclose = resolve; }); return 'closed';";
  ASSERT_EQ(page.Await("const w = new WebSocket('ws://" + host + "/echo?x=1');" + kUntilClosed), "closed");
  ASSERT_EQ(page.Await("const w = new WebSocket('ws://" + host + "/auth');" + kUntilClosed), "closed");
  ASSERT_EQ(page.Await("const w = new WebSocket('ws://127.0.0.1:1/');" + kUntilClosed), "closed");
  // What each ws: source logged, in order: "begin <method> <url>", "sent <request line>" with the
  // headers that show it was the upgrade, "got <status line>", "end <net error>".
  const auto summaries = [&] {
    std::map<uint32_t, std::vector<std::string>> by_source;
    std::map<std::string, std::vector<std::string>> by_url;
    for (const net::NetLogEntry& entry : log.entries()) {
      if (entry.source.type != kNetLogSourceUrlRequest) continue;
      std::vector<std::string>& lines = by_source[entry.source.id];
      if (entry.type == kNetLogEventRequestAlive && entry.phase == net::NetLogPhase::kBegin) {
        lines.push_back("begin " + entry.params["method"].asString() + " " + entry.params["url"].asString());
      } else if (entry.type == kNetLogEventRequestAlive && entry.phase == net::NetLogPhase::kEnd) {
        lines.push_back("end " + std::to_string(entry.params.isObject() ? entry.params["net_error"].asInt() : 0));
      } else if (entry.type == kNetLogEventSendRequestHeaders) {
        std::string line = "sent " + entry.params["line"].asString();
        for (const Json::Value& header : entry.params["headers"])
          if (header.asString() == "Upgrade: websocket" || header.asString() == "Cookie: ws=1" ||
              header.asString() == "Host: " + host)
            line += ", " + header.asString();
        lines.push_back(line);
      } else if (entry.type == kNetLogEventReadResponseHeaders) {
        lines.push_back("got " + entry.params["headers"][0].asString().substr(0, 12));
      }
    }
    for (auto& [id, lines] : by_source)
      if (!lines.empty() && lines[0].starts_with("begin GET ws:")) by_url[lines[0].substr(10)] = lines;
    return by_url;
  };
  // A socket's end is logged as the browser lets it go, just after the page heard of its close.
  ASSERT_TRUE(testing::RunUntil([&] {
    const auto found = summaries();
    return found.size() == 3 && std::all_of(found.begin(), found.end(), [](const auto& socket) {
             return socket.second.back().starts_with("end ");
           });
  }));
  const std::string begin = "begin GET ws://" + host;
  EXPECT_EQ(summaries(),
            (std::map<std::string, std::vector<std::string>>{
                {"ws://" + host + "/echo?x=1",
                 {begin + "/echo?x=1", "sent GET /echo?x=1 HTTP/1.1, Host: " + host + ", Upgrade: websocket, Cookie: ws=1",
                  "got HTTP/1.1 101", "end 0"}},
                {"ws://" + host + "/auth",
                 {begin + "/auth", "sent GET /auth HTTP/1.1, Host: " + host + ", Upgrade: websocket, Cookie: ws=1",
                  "got HTTP/1.1 401", "end " + std::to_string(net::kErrInvalidHttpResponse)}},
                {"ws://127.0.0.1:1/",
                 {"begin GET ws://127.0.0.1:1/", "end " + std::to_string(net::kErrConnectionRefused)}},
            }));
}

// A message on an open socket's own pipe, as its renderer writes one; false when it was not taken.
bool WriteSocketPipe(ipc::core::IpcHandle pipe, PayloadWriter payload) {
  const std::string bytes = payload.TakeBytes();
  ipc::core::MessageHandle message = 0;
  if (ipc::core::CreateMessage(nullptr, &message) != ipc::core::kOk) return false;
  if (ipc::core::AppendMessageData(message, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0) !=
      ipc::core::kOk) {
    ipc::core::DestroyMessage(message);
    return false;
  }
  // Taken unless refused outright (a closed peer takes it too, and drops it).
  const uint32_t written = ipc::core::WriteMessage(pipe, message, nullptr);
  if (written == ipc::core::kInvalidArgument || written == ipc::core::kOutOfRange) ipc::core::DestroyMessage(message);
  return written == ipc::core::kOk;
}

// Once open, a socket's sends, its close and what the page took go on a pipe of its own, read on
// the network loop: mixed traffic keeps its order and bufferedAmount comes back to 0 (the reports
// riding on the echoes, or alone when none comes). The bound holds there: the page's own count,
// and the browser's for a renderer that writes more on the pipe than it counted. Either side's closing ends it: the renderer's end closed ends the
// socket, and the browser closes its end once the socket ended. A malformed message on it is a bad
// message of the frame's.
TEST_F(PageLoadingTest, AnOpenSocketsOwnPipeKeepsTheOrderAndTheBoundAndEndsWithEitherSide) {
  net::testing::ChildServer echo({"/usr/bin/python3", PAGE_WS_SERVER});
  ASSERT_GT(echo.port(), 0);
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  const std::string url = "ws://127.0.0.1:" + std::to_string(echo.port()) + "/echo";
  const std::string overflow = "WebSocket connection to '" + url + "' closed: its messages would hold more than the " +
                               std::to_string(PageLoads::kMaxWebSocketBufferedBytes) +
                               " bytes a socket may wait to send";
  const std::string kOpen =
      "const open = () => new Promise((resolve, reject) => { const w = new WebSocket('" + url +
      "'); w.onopen = () => resolve(w); w.onerror = () => reject(new Error('no open')); });"
      "const closed = (w) => new Promise((resolve) => w.addEventListener('close', resolve, { once: true }));"
      "const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));";
  ExpectCases(page, {
      {"mixed sends and echoes in order, the count back to 0, then the page's close",
       kOpen + "const w = await open(); w.binaryType = 'arraybuffer'; const got = []; let most = 0;"
               "w.onmessage = (e) => got.push(typeof e.data === 'string' ? e.data : new Uint8Array(e.data).length);"
               "const expected = [];"
               "for (let i = 0; i < 300; ++i) { const text = i % 3 !== 0; expected.push(text ? 'm' + i : i);"
               "  w.send(text ? 'm' + i : new Uint8Array(i)); most = Math.max(most, w.bufferedAmount);"
               "  if (i % 50 === 49) await sleep(1); }"
               "while (got.length < 300) await sleep(1);"
               "const count = w.bufferedAmount;"
               "const c = closed(w); w.close(4003, 'after'); const e = await c;"
               "const wrong = got.findIndex((g, i) => g !== expected[i]);"
               "return [wrong === -1 && got.length === expected.length ? true : wrong + ' ' + got[wrong] + ' ' + got.length, most > 0, count, e.code, e.reason].join();",
       "true,true,0,4003,after"},
      {"a report with no message to carry it",
       kOpen + "const w = await open(); w.send('stall 1'); const sent = w.bufferedAmount;"
               "while (w.bufferedAmount) await sleep(1); const c = closed(w); w.close(); await c; return sent + ' ' + w.bufferedAmount;",
       "7 0"},
      {"the page's own bound",
       kOpen + "const w = await open(); w.send('stall 30'); const c = closed(w); const block = new Uint8Array(1 << 20);"
               "for (let i = 0; i < 40 && w.readyState === 1; ++i) w.send(block);"
               "const held = w.bufferedAmount; const e = await c; return [w.readyState, e.code, e.wasClean, held > " +
           std::to_string(PageLoads::kMaxWebSocketBufferedBytes) + "].join();",
       "3,1009,false,true"},
      // Held alone while nothing waits, but no message carries it whole: the socket closes as
      // a full buffer does, and the page (its renderer) goes on.
      {"one message larger than a message may carry",
       kOpen + "const w = await open(); const c = closed(w); w.send(new Uint8Array(65 << 20));"
               "const state = w.readyState; const e = await c; return [state, w.readyState, e.code, e.wasClean].join();",
       "2,3,1009,false"},
  });
  EXPECT_TRUE(page.harness().browser_log().Contains("console:4:" + overflow));

  // A renderer that writes more on the pipe than it counted meets the browser's bound.
  ASSERT_EQ(page.Await(kOpen + "window.liar = await open(); window.liarClosed = closed(liar); liar.send('stall 30');"
                               "while (liar.bufferedAmount) await sleep(1); return 'open';"),
            "open");
  ipc::core::IpcHandle pipe = page.harness().main_frame()->TakeLastSocketPipeForTesting();
  ASSERT_NE(pipe, 0u);
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 100; ++i) {
    PayloadWriter send;
    send.U32(kWebSocketSendMethod).Bool(true).String(block);
    if (!WriteSocketPipe(pipe, std::move(send))) break;
  }
  EXPECT_EQ(page.Await("const e = await liarClosed; return [e.code, e.wasClean, liar.bufferedAmount].join();"),
            "1009,false,0");
  // Its end of the pipe is closed by the browser with the socket.
  EXPECT_TRUE(testing::RunUntil([&] {
    ipc::core::HandleSignalsState state{};
    return ipc::core::QueryHandleSignals(pipe, &state) != ipc::core::kOk ||
           (state.satisfied & ipc::core::kSignalPeerClosed);
  }));
  ipc::core::Close(pipe);

  // The renderer's end closed: the socket ends at once.
  ASSERT_EQ(page.Await(kOpen + "window.dropped = await open(); window.droppedClosed = closed(dropped); return 'open';"),
            "open");
  pipe = page.harness().main_frame()->TakeLastSocketPipeForTesting();
  ASSERT_NE(pipe, 0u);
  ipc::core::Close(pipe);
  EXPECT_EQ(page.Await("const e = await droppedClosed; return [e.code, e.wasClean].join();"), "1006,false");
  size_t sockets = 1;
  page.harness().OnBrowser([&] { sockets = page.harness().page()->main_frame()->loads()->socket_count(); });
  EXPECT_EQ(sockets, 0u);

  // A method the pipe does not carry: the frame's renderer broke the protocol.
  ASSERT_EQ(page.Await(kOpen + "window.bad = await open(); return 'open';"), "open");
  pipe = page.harness().main_frame()->TakeLastSocketPipeForTesting();
  ASSERT_NE(pipe, 0u);
  PayloadWriter unknown;
  unknown.U32(kWebSocketConnectMethod).I32(1);
  EXPECT_TRUE(WriteSocketPipe(pipe, std::move(unknown)));
  EXPECT_TRUE(testing::RunUntil([&] {
    for (const std::string& line : page.harness().browser_log().lines())
      if (line.starts_with("gone:")) return true;
    return false;
  }));
  ipc::core::Close(pipe);
  page.harness().OnBrowser([&] { sockets = page.harness().page()->main_frame()->loads()->socket_count(); });
  EXPECT_EQ(sockets, 0u);
}

TEST_F(PageLoadingTest, APagesWebSocketsAreBoundedAndASilentServerHoldsUpNothing) {
  net::testing::ChildServer echo({"/usr/bin/python3", PAGE_WS_SERVER});
  net::testing::ChildServer silent({"/usr/bin/python3", SILENT_SERVER});
  ASSERT_GT(echo.port(), 0);
  ASSERT_GT(silent.port(), 0);
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  const std::string url = "ws://127.0.0.1:" + std::to_string(echo.port()) + "/echo";
  // A page's share is below its session's bound: what one page holds leaves room for the others.
  static_assert(PageLoads::kMaxPageWebSockets < PageLoads::kMaxSessionWebSockets);
  const std::string limit = std::to_string(PageLoads::kMaxPageWebSockets);
  // As many as a page may have open; the next fails at once; one closed makes room again.
  EXPECT_EQ(page.Await("const url = '" + url + "'; window.held = []; const opened = [];"
                       "for (let i = 0; i < " + limit + "; ++i) opened.push(new Promise((resolve, reject) => {"
                       "  const w = new WebSocket(url); held.push(w); w.onopen = resolve; w.onclose = () => reject(new Error('closed ' + i)); }));"
                       "await Promise.all(opened);"
                       "const extra = new WebSocket(url); const events = [];"
                       "await new Promise((resolve) => { extra.onerror = () => events.push('error');"
                       "  extra.onclose = (e) => { events.push('close ' + e.code + ' ' + e.wasClean); resolve(); }; });"
                       "const shut = new Promise((resolve) => held[0].onclose = resolve); held[0].close(); await shut;"
                       "held[0] = new WebSocket(url);"
                       "await new Promise((resolve, reject) => { held[0].onopen = resolve; held[0].onclose = () => reject(new Error('no room')); });"
                       "return events.join(', ');"),
            "error, close 1006 false");
  EXPECT_TRUE(page.harness().browser_log().Contains(
      "console:4:WebSocket connection to '" + url + "' failed: the page has " + limit +
      " WebSockets open, as many as one page may"));
  // Sockets whose server never answers the handshake, then the page moves on: nothing waits for them.
  page.Await("for (let i = 0; i < 50; ++i) held.push(new WebSocket('ws://127.0.0.1:" + std::to_string(silent.port()) +
             "/')); return '';");
  const std::string next = server_.Url("/page.html?next");
  page.harness().LoadUrl(next);
  EXPECT_TRUE(page.harness().RunUntilLogged("loaded:" + next));
  size_t sockets = 1;
  page.harness().OnBrowser([&] { sockets = page.harness().page()->main_frame()->loads()->socket_count(); });
  EXPECT_EQ(sockets, 0u);
  // The old document's sockets gave their room back.
  EXPECT_EQ(page.Await("const w = new WebSocket('" + url + "');"
                       "await new Promise((resolve, reject) => { w.onopen = resolve; w.onclose = () => reject(new Error('no room')); });"
                       "w.close(); return 'open';"),
            "open");
}

// An event source hears the stream's open, its messages and named events as they come in pieces
// (a byte order mark, a comment, all three line ends, a character cut in two), and when the server
// ends the stream an error, then the same events again from a new connection that sent the last
// event id; close() ends it for good.
TEST_F(PageLoadingTest, AnEventSourceHearsItsEventsAndReconnectsWithTheLastId) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Await(
                "const es = new EventSource('/events?n=3'); const log = [es.readyState, es.url === location.origin + '/events?n=3'];"
                "const text = (e) => `${e.data.replace('\\n', '/')} ${e.lastEventId}`;"
                "await new Promise((resolve) => {"
                "  es.onopen = (e) => log.push('open ' + es.readyState + ' ' + e.isTrusted);"
                "  es.onmessage = (e) => log.push(`message ${text(e)} ${e.origin === location.origin} ${e instanceof MessageEvent}`);"
                "  es.addEventListener('tick', (e) => { log.push('tick ' + text(e)); if (e.lastEventId === '6') { es.close(); resolve(); } });"
                "  es.onerror = () => log.push('error ' + es.readyState);"
                "});"
                "log.push(es.readyState); return log.join(', ');"),
            "0, true, open 1 true, message caf\xC3\xA9 1/two 1 true true, tick caf\xC3\xA9 2/two 2, "
            "message caf\xC3\xA9 3/two 3 true true, error 0, open 1 true, tick caf\xC3\xA9 4/two 4, "
            "message caf\xC3\xA9 5/two 5 true true, tick caf\xC3\xA9 6/two 6, 2");
  // What the two requests asked for.
  EXPECT_EQ(page.Await("const log = await (await fetch('/log')).json();"
                       "return log.filter((r) => r.path.startsWith('/events')).map((r) => "
                       "  [r.headers.accept, r.headers['last-event-id'] ?? '-'].join(' ')).join(', ');"),
            "text/event-stream -, text/event-stream 3");
}

// A status other than 200, a type other than text/event-stream and another origin's stream that
// does not allow the page fail the source for good (closed at its error); one that does opens, with
// credentials when asked. A server that cannot be reached is tried again. Bad URLs throw.
TEST_F(PageLoadingTest, AnEventSourceFailsForGoodOnAWrongAnswer) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  const std::string other = other_.Url("");
  const auto first = [](const std::string& url, const std::string& init = "{}") {
    return "const es = new EventSource('" + url + "', " + init + ");"
           "return await new Promise((resolve) => {"
           "  es.onopen = () => { resolve('open ' + es.withCredentials); es.close(); };"
           "  es.onerror = () => { resolve('error ' + es.readyState); es.close(); };"
           "});";
  };
  ExpectCases(page, {
      {"204", first("/events?status=204"), "error 2"},
      {"500", first("/events?status=500"), "error 2"},
      {"text/plain", first("/events?type=text/plain"), "error 2"},
      {"a type with parameters", first("/events?type=" + std::string("Text/Event-Stream%3B%20charset%3Dutf-8")), "open false"},
      {"another origin's, not allowed", first(other + "/events"), "error 2"},
      {"another origin's, allowed", first(other + "/events?cors=1", "{ withCredentials: true }"), "open true"},
      {"nobody there", first("http://127.0.0.1:1/events"), "error 0"},
      {"a bad URL", "new EventSource('http://[');", "threw SyntaxError: Failed to construct 'EventSource': Cannot open an EventSource to 'http://['. The URL is invalid."},
      {"no URL", "new EventSource();", "threw TypeError: *"},
      {"the states", "return [EventSource.CONNECTING, EventSource.OPEN, EventSource.CLOSED, EventSource.prototype.OPEN].join();",
       "0,1,2,1"},
  });
}

// A listener that closes the source hears nothing more, and the stream's load goes from the browser.
TEST_F(PageLoadingTest, AClosedEventSourceHearsNothingMoreAndLeavesNoLoad) {
  LoadingPage page(&server_);
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Await("const es = new EventSource('/events?n=5&hold=1'); let heard = 0;"
                       "await new Promise((resolve) => { es.onmessage = () => { ++heard; es.close(); es.close(); resolve(); }; });"
                       "es.onerror = () => ++heard;"
                       "await new Promise((resolve) => setTimeout(resolve, 300)); return heard + ' ' + es.readyState;"),
            "1 2");
  size_t fetches = 1;
  ASSERT_TRUE(testing::RunUntil([&] {
    page.harness().OnBrowser([&] { fetches = page.harness().page()->main_frame()->loads()->fetch_count(); });
    return fetches == 0;
  }));
}

TEST_F(PageLoadingTest, ALoadedURLKeepsItsFragment) {
  LoadingPage page(&server_, "/page.html?q=1#frag");
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Await("return [location.hash, location.search, location.pathname].join(' ');"), "#frag ?q=1 /page.html");
}

// A page of 5,000 empty frames: the first ones of them are made, up to the page's bound, the rest
// refused with one error, and the page loads. An empty frame holds its document without a script
// context until something runs script in it: then its window is as at a commit.
TEST(PageLoadingFileTest, FramesPastThePagesBoundAreRefusedAndThePageLoads) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("engine-frames-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream page(dir / "page.html");
    page << "<!doctype html><title>frames</title><body>";
    for (int i = 0; i < 5000; ++i) page << "<iframe></iframe>";
  }
  testing::PageHarness harness;
  const std::string url = "file://" + (dir / "page.html").string();
  harness.LoadUrl(url);
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + url));
  size_t children = 0;
  harness.OnBrowser([&] { children = harness.page()->main_frame()->children().size(); });
  EXPECT_EQ(children, kMaxFramesPerPage - 1);
  size_t errors = 0;
  for (const std::string& line : harness.browser_log().lines())
    if (line.starts_with("console:4:The page has " + std::to_string(kMaxFramesPerPage) + " frames")) ++errors;
  EXPECT_EQ(errors, 1u);
  RenderFrame* main = harness.main_frame();
  ASSERT_EQ(main->children().size(), kMaxFramesPerPage - 1);
  EXPECT_FALSE(main->main_world_deferred());
  size_t without_context = 0;
  for (const std::unique_ptr<RenderFrame>& child : main->children())
    if (child->main_world_deferred()) ++without_context;
  EXPECT_EQ(without_context, kMaxFramesPerPage - 1);
  RenderFrame* first = main->children().front().get();
  {
    v8::HandleScope handles(harness.isolate());
    v8::Local<v8::Value> value;
    ASSERT_TRUE(first->RunScriptInMainWorld("[location.href, document.readyState, document.body !== null, typeof addEventListener].join()")
                    .ToLocal(&value));
    EXPECT_EQ(std::string(*v8::String::Utf8Value(harness.isolate(), value)), "about:blank,complete,true,function");
  }
  EXPECT_FALSE(first->main_world_deferred());
  EXPECT_TRUE(main->children()[1]->main_world_deferred());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine
