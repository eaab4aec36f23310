// A session's request hooks in an application run by the executable: a page of the application
// scheme is redirected by a start listener, its script is cancelled before its headers go out, a
// navigation's headers are replaced before the scheme's handler sees them, and the notifications
// report each request's end with the frame that made it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

constexpr char kHooksMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const out = [];
app.whenReady().then(() => {
  const session = sessionForPartition('');
  const files = {
    '/a.html': '<title>A page</title>',
    '/b.html': '<title>B page</title><script src="c.js"></script><iframe src="f.html"></iframe>',
    '/f.html': 'framed',
    '/c.js': 'document.title = "c.js ran";',
  };
  const handled = [];
  session.protocolHandlers.handleSchemeWithBuffer('app', (request, reply) => {
    const path = new URL(request.url).pathname;
    handled.push(path);
    if (path === '/h.txt') out.push('handler headers ' + JSON.stringify(request.headers));
    reply({ mimeType: path.endsWith('.js') ? 'text/javascript' : 'text/html', data: Buffer.from(files[path] || 'plain') });
  });
  const hooks = session.requestHooks;
  out.push('same ' + (hooks === session.requestHooks) + ' ' + hooks.constructor.name);
  let page;
  hooks.interceptStart({ urls: ['*://*/a.html'] }, (details, respond) => {
    out.push('start ' + details.url + ' ' + details.resourceKind + ' ' + (details.page === page) + ' ' +
             (details.pageId === page.id));
    respond({ redirectURL: 'app://host/b.html' });
  });
  hooks.interceptSendHeaders({ urls: ['*://*/c.js', 'app://host/h.txt'] }, (details, respond) => {
    if (details.url.endsWith('c.js')) respond({ cancel: true });
    else respond({ requestHeaders: { 'X-One': 'a', 'X-Two': 5 } });
  });
  let kept = null;
  hooks.watchRedirect((d) => out.push('redirect ' + d.url + ' -> ' + d.redirectURL + ' ' + d.statusCode));
  hooks.watchFinished((d) => {
    out.push('finished ' + d.url + ' ' + d.resourceKind + ' ' + d.error);
    if (d.url.endsWith('f.html')) kept = d;
  });
  hooks.watchFailed((d) => out.push('failed ' + d.url + ' ' + d.resourceKind + ' ' + d.error));
  const window = new PageWindow({ show: false });
  page = window.page;
  page.once('load-finished', () => {
    out.push('title ' + page.getTitle());
    out.push('frame ' + (kept && kept.frame !== null && kept.frame.url));
    page.once('load-finished', () => {
      out.push('handled ' + handled.join(','));
      // The next document took the frame away.
      out.push('frame after ' + kept.frame);
      console.log(out.join('\n'));
      app.exit(0);
    });
    page.loadUrl('app://host/h.txt');
  });
  page.loadUrl('app://host/a.html');
});
)JS";

// The absences count as much as the lines: a.html and c.js both have an entry in the handler's
// files, yet neither may show up among the handled paths, since the redirect and the cancel come
// before the handler is asked.
TEST(RequestHooksAppTest, ListenersRedirectCancelAndRewriteAPagesRequests) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const testing::AppOutcome outcome = testing::RunAppScript(temp.GetPath(), kHooksMain);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // One substring over four lines pins their order and lets nothing fall between them, such as a
  // finished line for a.html. The two true values on the start line say that details.page is the
  // window's own page object and details.pageId its id.
  EXPECT_THAT(outcome.out, HasSubstr("same true RequestHooks\n"
                                     "start app://host/a.html page true true\n"
                                     "redirect app://host/a.html -> app://host/b.html 307\n"
                                     "finished app://host/b.html page net::OK\n"))
      << outcome.err;
  // The cancel answer is reported as a failure with this net error, not as a finished request. The
  // script and the frame are matched apart, so the test does not depend on which of them ends
  // first.
  EXPECT_THAT(outcome.out, HasSubstr("failed app://host/c.js script net::ERR_NO_USABLE_SERVER\n"));
  EXPECT_THAT(outcome.out, HasSubstr("finished app://host/f.html subframe net::OK\n"));
  // The title is still B page, so c.js, which would have changed it, did not run. The listener
  // answered h.txt with X-One as text and X-Two as the number 5; the handler sees X-One alone, so
  // the number was dropped and no header from before the replacement is left. The same kept
  // details object gives the frame's URL at first and null after the next navigation, so its frame
  // property follows the frame's life and is no snapshot.
  EXPECT_THAT(outcome.out, HasSubstr("title B page\n"
                                     "frame app://host/f.html\n"
                                     "handler headers {\"X-One\":\"a\"}\n"
                                     "finished app://host/h.txt page net::OK\n"
                                     "handled /b.html,/f.html,/h.txt\n"
                                     "frame after null\n"))
      << outcome.err;
}

// The application's own HTTP client (a script URL loader of the default session) against a server
// of node's `http` module on 127.0.0.1: a start listener's redirect answer reaches the client as
// the internal 307 with that Location before anything was sent, and only the followed URL is
// ever requested from the server.
constexpr char kStageZeroRedirectMain[] = R"JS(
const { app, urlLoading, sessionForPartition } = require('brontile');
const http = require('http');
const out = [];
app.whenReady().then(() => {
  const seen = [];
  const server = http.createServer((request, response) => {
    seen.push(request.method + ' ' + request.url);
    response.end('moved here');
  });
  server.listen(0, '127.0.0.1', () => {
    const base = 'http://127.0.0.1:' + server.address().port;
    sessionForPartition('').requestHooks.interceptStart({ urls: ['*://*/start*'] }, (details, respond) => {
      out.push('start ' + details.url.slice(base.length) + ' ' + details.resourceKind + ' ' + ('page' in details));
      respond({ redirectURL: base + '/moved?from=start' });
    });
    const loader = urlLoading.createURLLoader({ url: base + '/start', method: 'POST', body: Buffer.from('payload') });
    const chunks = [];
    loader.on('redirect', (event, redirect, headers) => {
      out.push('redirect ' + redirect.statusCode + ' ' + redirect.newMethod + ' ' + (redirect.newUrl === base + '/moved?from=start') +
               ' ' + (headers.location[0] === base + '/moved?from=start') + ' ' +
               JSON.stringify(headers['non-authoritative-reason']) + ' seen ' + seen.length);
    });
    loader.on('headers-received', (event, url, info) => out.push('headers ' + url.slice(base.length) + ' ' + info.statusCode));
    loader.on('data', (event, chunk, resume) => { chunks.push(Buffer.from(chunk)); resume(); });
    loader.on('error', (event, text) => { out.push('error ' + text); finish(); });
    loader.on('finished', () => { out.push('body ' + Buffer.concat(chunks).toString()); finish(); });
    function finish() {
      out.push('server ' + seen.join(','));
      console.log(out.join('\n'));
      server.close();
      app.exit(0);
    }
  });
});
)JS";

// The server listens on port 0, so the system picks a free port; the script cuts base off the URLs
// it prints or prints the result of a comparison, which keeps the port out of the expected text.
// The listener's pattern takes the path /start, while the followed path begins with /moved and is
// not redirected again.
TEST(RequestHooksAppTest, AStartListenersRedirectReachesTheHttpClientAsA307WithNoRealLoad) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const testing::AppOutcome outcome = testing::RunAppScript(temp.GetPath(), kStageZeroRedirectMain);
  // The loader's error listener also ends in app.exit(0), so a failed load passes this check; it
  // is the body line below that tells a good load from a failed one.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // A 307 keeps the method; the server only ever sees the followed URL.
  EXPECT_THAT(outcome.out, HasSubstr("redirect 307 POST true true [\"Request Hooks\"] seen 0\n"
                                     "headers /moved?from=start 200\n"
                                     "body moved here\n"
                                     "server POST /moved?from=start\n"))
      << outcome.out << outcome.err;
  // This request belongs to no page: its details have no page key at all, and its kind is other.
  EXPECT_THAT(outcome.out, HasSubstr("start /start other false\n")) << outcome.out;
}

// Listeners that throw: a start listener asked while loadUrl runs, and a notify listener. Each
// exception is the application's uncaught exception, once, and not loadUrl's; the request of the
// listener that threw before it answered waits (the next navigation replaces it), and later loads
// and timers go on.
constexpr char kThrowingListenersMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const log = (...parts) => console.log(parts.join(' '));
process.on('uncaughtException', (e) => log('uncaught', e.message));
app.whenReady().then(() => {
  const session = sessionForPartition('');
  session.protocolHandlers.handleSchemeWithText('app', (request, reply) =>
    reply({ data: '<title>' + new URL(request.url).pathname + '</title>' }));
  const hooks = session.requestHooks;
  let starts = 0;
  hooks.interceptStart({ urls: ['app://host/*'], types: ['page'] }, (details, respond) => {
    starts += 1;
    log('start', new URL(details.url).pathname);
    if (starts === 1) throw new Error('start listener threw');
    respond({});
  });
  hooks.watchResponseBegun({ urls: ['app://host/*'], types: ['page'] }, (details) => {
    log('begun', new URL(details.url).pathname);
    process.nextTick(() => log('tick after begun'));
    throw new Error('notify listener threw');
  });
  const page = new PageWindow({ show: false }).page;
  page.on('load-finished', () => {
    log('loaded', page.getTitle());
    setTimeout(() => { log('timer'); app.exit(0); }, 0);
  });
  try {
    page.loadUrl('app://host/first');
    log('loadUrl returned');
  } catch (e) {
    log('loadUrl threw', e.message);
  }
  setImmediate(() => page.loadUrl('app://host/second'));
});
)JS";

// The counter starts makes the first call of the start listener throw before respond, so the load
// of first stays unanswered until the setImmediate callback navigates to second.
TEST(RequestHooksAppTest, AThrowingListenersExceptionIsTheApplicationsOnceAndNotTheLoadsStarters) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const testing::AppOutcome outcome = testing::RunAppScript(temp.GetPath(), kThrowingListenersMain);
  // Node ends a process on an uncaught exception unless a listener is set for it. The script sets
  // one, so the run can still reach its app.exit(0).
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The whole output is compared, so a second report of either exception, or a line saying that
  // loadUrl threw, fails the test. The first exception is printed before loadUrl returns, which
  // shows that the listener runs inside that call. There is no begun or loaded line for first, as
  // its request was never let on. The tick queued by the notify listener runs although the
  // listener then throws, and the zero timer set at load-finished still fires.
  EXPECT_EQ(outcome.out,
            "start /first\n"
            "uncaught start listener threw\n"
            "loadUrl returned\n"
            "start /second\n"
            "begun /second\n"
            "uncaught notify listener threw\n"
            "tick after begun\n"
            "loaded /second\n"
            "timer\n")
      << outcome.err;
}

}  // namespace
}  // namespace runtime
