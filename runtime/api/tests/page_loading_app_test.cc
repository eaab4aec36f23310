// Pages' own loads in applications run by the executable, against the Python server of
// engine/renderer/tests/data/page_loads_server.py on 127.0.0.1: fetch of JSON, a 20 MiB body read
// through a reader and a FormData post, as the server saw them (bytes, headers, cookies, the
// session's send-headers hook); aborts, the cross-origin refusal and local files; document.cookie
// against the session's cookie store, a local server's secure session cookie kept for a page of the
// application's own scheme, whose requests carry its origin; local storage kept across a restart
// (its SQLite file read with the sqlite3 command line), erased for one origin, and the storage
// event in a second window;
// a WebSocket echo against python3-websockets (its frames in the network log's capture), and
// WebSocket handshakes through the session's
// request hooks (a header added, a cancel, a refused redirect, a filter that does not match);
// sockets of a server that never answers held by a page that moves on and by the quitting
// application, a URL's fragment, local storage through a kill and a quit, and about:srcdoc
// refused outside an iframe.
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

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The page script helpers every run's main script has: open(url) answers a page window's page
// once loaded; run(page, body) answers what an async script body returned, as text.
constexpr char kPrelude[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const base = process.env.SERVER, other = process.env.OTHER;
const out = [];
const open = (url) => new Promise((resolve) => {
  const page = new PageWindow({ show: false }).page;
  page.once('load-finished', () => resolve(page));
  page.loadUrl(url);
});
const run = (page, body) => page.executeJavaScript(
  '(async () => {' + body + '})().then(String, (e) => "threw " + e.name + ": " + e.message)', false);
const done = () => { console.log(out.join('\n')); app.exit(0); };
)JS";

// First of two runs over the same profile, so the steps build on each other. The cookie steps come
// before the FormData post, whose expected Cookie header lists what they stored. The key 'gone' is
// set before the second window opens, so the storage event heard there is the later change from
// 'soon' to 'changed'. That listener's promise settles on its first event, so the removal that
// follows is not reported. The folder row is read back by the test to find the SQLite files.
constexpr char kFirstRun[] = R"JS(
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  session.requestHooks.interceptSendHeaders({ urls: [base + '/*'] }, (details, respond) => {
    respond({ requestHeaders: Object.assign({}, details.requestHeaders, { 'X-Hooked': 'by the session' }) });
  });
  const page = await open(base + '/page.html');
  out.push('json ' + await run(page, "const r = await fetch('/json'); return r.status + ' ' + (await r.json()).n;"));
  out.push('stream ' + await run(page, `
    const reader = (await fetch('/big?n=' + (20 << 20))).body.getReader();
    let total = 0, ok = true;
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      for (let i = 0; i < value.length; i += 4099) ok = ok && value[i] === ((total + i) * 7) % 251;
      total += value.length;
    }
    return total + ' ' + ok;`));
  out.push('cookie set ' + await run(page, "await fetch('/setcookie'); document.cookie = 'fromPage=1'; return document.cookie;"));
  await session.cookieStore.set({ url: base + '/', name: 'fromMain', value: '3' });
  const jar = await session.cookieStore.query({ url: base + '/' });
  out.push('store ' + jar.map((c) => c.name + (c.httpOnly ? '(httponly)' : '')).sort().join(' '));
  out.push('cookie read ' + await run(page, 'return document.cookie;'));
  out.push('posted ' + await run(page, `
    const form = new FormData();
    form.append('field', 'value');
    form.append('file', new Blob([new Uint8Array([0, 1, 2, 255])], { type: 'application/x-test' }), 'f.bin');
    const seen = await (await fetch('/echo', { method: 'POST', body: form })).json();
    const boundary = seen.headers['content-type'].split('boundary=')[1];
    const expected = '--' + boundary + '\\r\\nContent-Disposition: form-data; name="field"\\r\\n\\r\\nvalue\\r\\n--' + boundary +
      '\\r\\nContent-Disposition: form-data; name="file"; filename="f.bin"\\r\\nContent-Type: application/x-test\\r\\n\\r\\n' +
      '\\x00\\x01\\x02\\xff\\r\\n--' + boundary + '--\\r\\n';
    return [seen.method, seen.body === expected, seen.headers['x-hooked'], seen.headers.cookie].join(' | ');`));
  out.push('abort ' + await run(page, `
    const c = new AbortController();
    const reader = (await fetch('/slow', { signal: c.signal })).body.getReader();
    let total = 0;
    while (total < (1 << 20)) total += (await reader.read()).value.length;
    c.abort();
    try { await reader.read(); return 'read on'; } catch (e) { return e.name; }`));
  out.push('cors ' + await run(page, "try { await (await fetch(other + '/cors-none')).text(); return 'read'; } catch (e) { return e.name + ': ' + e.message; }"
                                     .replace('other', JSON.stringify(other))));
  out.push('file ' + await run(page, "try { await fetch('file:///etc/passwd'); return 'read'; } catch (e) { return e.name; }"));
  await run(page, "localStorage.setItem('greeting', 'hello'); localStorage.setItem('gone', 'soon'); return '';");
  const elsewhere = await open(other + '/page.html');
  await run(elsewhere, "localStorage.setItem('other', 'kept'); return '';");
  // A second window of the first origin hears the first's change.
  const second = await open(base + '/page.html');
  await run(second, "window.heard = new Promise((resolve) => addEventListener('storage', (e) => " +
                    "resolve([e.key, e.oldValue, e.newValue, e.url.endsWith('/page.html'), e.storageArea === localStorage].join(' ')))); return '';");
  await run(page, "localStorage.setItem('gone', 'changed'); localStorage.removeItem('gone'); return '';");
  out.push('heard ' + await run(second, 'return await window.heard;'));
  out.push('heard in place ' + await run(page, "return localStorage.getItem('gone') + ' ' + localStorage.length;"));
  out.push('ws ' + await run(page, `
    const w = new WebSocket(${JSON.stringify(process.env.ECHO)});
    await new Promise((resolve) => { w.onopen = resolve; });
    const got = [];
    const closed = new Promise((resolve) => { w.onclose = (e) => resolve(e.code + ' ' + e.reason + ' ' + e.wasClean); });
    w.onmessage = (e) => { got.push(typeof e.data === 'string' ? e.data : 'bytes ' + e.data.size); if (got.length === 3) w.send('close 4001 echoed'); };
    w.send('one'); w.send(new Uint8Array(10)); w.send('three');
    return got.concat(await closed).join(', ');`));
  // A scheme of the application's answers its pages' fetches with its handler.
  session.protocolHandlers.handleSchemeWithBuffer('app', (request, reply) => {
    const path = new URL(request.url).pathname;
    reply({ mimeType: path.endsWith('.json') ? 'application/json' : 'text/html',
            data: Buffer.from(path.endsWith('.json') ? '{"from": "handler"}' : '<title>app</title>') });
  });
  const appPage = await open('app://host/page.html');
  out.push('handler ' + await run(appPage, "const r = await fetch('/data.json'); return r.headers.get('content-type') + ' ' + (await r.json()).from;"));
  out.push('folder ' + session.storageFolder);
  done();
});
)JS";

// Runs on the profile kFirstRun left. Both pages are open before the erase, so the second read
// shows that a live page sees its storage emptied, not just that a later load starts empty. The
// origin to erase is given as a full page URL; the other server differs only in its port, and its
// item must survive.
constexpr char kSecondRun[] = R"JS(
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  const page = await open(base + '/page.html');
  const elsewhere = await open(other + '/page.html');
  out.push('restarted ' + await run(page, "return localStorage.getItem('greeting') + ' ' + localStorage.length;"));
  await session.eraseStorage({ storageTypes: ['localstorage'], originUrl: base + '/page.html' });
  out.push('erased ' + await run(page, "return localStorage.getItem('greeting') + ' ' + localStorage.length;"));
  out.push('other kept ' + await run(elsewhere, "return localStorage.getItem('other');"));
  done();
});
)JS";

// Each socket's path decides what the hooks do with it; the page reports its events and the
// handshake headers the server saw.
constexpr char kHookedSockets[] = R"JS(
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  const echo = process.env.ECHO;
  const seen = [];
  const path = (details) => new URL(details.url).pathname;
  session.requestHooks.interceptStart({ urls: [], types: ['websocket'] }, (details, respond) => {
    seen.push('start ' + path(details) + ' ' + details.resourceKind);
    if (path(details) === '/cancel') return respond({ cancel: true });
    if (path(details) === '/redirect') return respond({ redirectURL: echo + 'elsewhere' });
    respond({});
  });
  session.requestHooks.interceptSendHeaders({ urls: [echo + 'hooked*', echo + 'redirect*', echo + 'elsewhere*'] }, (details, respond) => {
    seen.push('headers ' + path(details) + ' origin ' + details.requestHeaders['Origin']);
    const headers = Object.assign({}, details.requestHeaders, { 'X-Hooked': 'by the session' });
    // The connection's own headers stay its own.
    if (path(details) === '/hooked-upgrade') headers['Upgrade'] = 'other';
    // Nor does a value add lines to the request.
    if (path(details) === '/hooked-lines') headers['X-Lines'] = 'a\r\nX-Injected: 1';
    // The network's own user agent goes only when the page's headers have none, in any letters.
    if (path(details) === '/hooked-agent') headers['user-agent'] = 'hooked agent';
    respond({ requestHeaders: headers });
  });
  session.requestHooks.interceptResponseHeaders({ urls: [], types: ['websocket'] }, (details, respond) => {
    seen.push('received ' + path(details) + ' ' + details.statusCode);
    respond({});
  });
  session.requestHooks.watchFailed({ urls: [] }, (details) => seen.push('failed ' + path(details) + ' ' + details.error));
  session.requestHooks.watchFinished({ urls: [] }, (details) => {
    if (details.resourceKind === 'websocket') seen.push('finished ' + path(details) + ' ' + details.error);
  });
  const page = await open(base + '/page.html');
  const handshake = (where) => run(page, `
    const events = [];
    const w = new WebSocket(${JSON.stringify(echo)} + '${where}');
    return await new Promise((resolve) => {
      w.onerror = () => events.push('error');
      w.onopen = () => { events.push('open'); w.send('handshake'); };
      w.onmessage = (e) => {
        const seen = JSON.parse(e.data), h = seen.headers;
        const agents = seen.lines.filter(([name]) => name.toLowerCase() === 'user-agent').map(([, value]) => value);
        events.push('x-hooked ' + (h['x-hooked'] || 'none') + ', upgrade ' + h.upgrade + ', origin ' + (h.origin === location.origin) +
                    (h['x-injected'] ? ', injected' : '') + (agents.length === 1 ? '' : ', ' + agents.length + ' user agents') +
                    (agents[0] === 'hooked agent' ? ', hooked agent' : ''));
        w.close(1000);
      };
      w.onclose = (e) => { events.push('close ' + e.code + ' ' + e.wasClean); resolve(events.join(', ')); };
    });`);
  for (const where of ['hooked', 'hooked-upgrade', 'hooked-lines', 'hooked-agent', 'plain', 'cancel', 'redirect', 'auth'])
    out.push(where + ': ' + await handshake(where));
  out.push('seen ' + seen.join('; '));
  done();
});
)JS";

// Text and bytes through the echo server, checked by the bytes that came back and by the SHA-256
// the server computed of what it got; the server's close; a message over the page's cap; then wss:
// with an openssl-made certificate, refused by the network's own check until the session's
// certificate handler accepts.
constexpr char kSocketEchoes[] = R"JS(
const crypto = require('crypto');
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  const page = await open(base + '/page.html');
  const text = 'h\u00e9llo ' + 'x'.repeat(200000);
  const digest = (data) => crypto.createHash('sha256').update(data).digest('hex');
  const pattern = Buffer.alloc(1 << 20);
  for (let i = 0; i < pattern.length; i++) pattern[i] = (i * 31 + 7) & 255;
  out.push('expected ' + digest(Buffer.from(text, 'utf8')) + ' ' + digest(pattern));
  out.push('echo ' + await run(page, `
    const w = new WebSocket(${JSON.stringify(process.env.ECHO)} + 'echo');
    w.binaryType = 'arraybuffer';
    const queue = [];
    let wake = null;
    w.onmessage = (e) => { queue.push(e.data); if (wake) wake(); };
    const next = async () => { while (!queue.length) await new Promise((r) => { wake = r; }); wake = null; return queue.shift(); };
    const closed = new Promise((r) => { w.onclose = (e) => r(e.code + ' ' + e.reason + ' ' + e.wasClean); });
    await new Promise((resolve) => { w.onopen = resolve; });
    const text = 'h\u00e9llo ' + 'x'.repeat(200000);
    const bytes = new Uint8Array(1 << 20);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + 7) & 255;
    w.send(text);
    const textBack = await next();
    w.send(bytes);
    const bytesBack = new Uint8Array(await next());
    w.send('sha'); w.send(text);
    const textDigest = await next();
    w.send('sha'); w.send(bytes);
    const bytesDigest = await next();
    w.send('close 4002 server says bye');
    return [textBack === text, bytesBack.length === bytes.length && bytesBack.every((v, i) => v === bytes[i]),
            textDigest, bytesDigest, await closed].join(' ');`));
  // 64 MiB is more than a page message carries: the socket closes with 1009 and nothing arrives.
  out.push('too big ' + await run(page, `
    const w = new WebSocket(${JSON.stringify(process.env.ECHO)} + 'big');
    const events = [];
    return await new Promise((resolve) => {
      w.onopen = () => w.send('big ' + (64 << 20));
      w.onmessage = () => events.push('message');
      w.onerror = () => events.push('error');
      w.onclose = (e) => { events.push('close ' + e.code + ' ' + e.wasClean); resolve(events.join(', ')); };
    });`));
  const secure = () => run(page, `
    const w = new WebSocket(${JSON.stringify(process.env.WSS)} + 'secure');
    const events = [];
    return await new Promise((resolve) => {
      w.onerror = () => events.push('error');
      w.onopen = () => { events.push('open'); w.send('close 1000 fine'); };
      w.onclose = (e) => { events.push('close ' + e.code); resolve(events.join(', ')); };
    });`);
  out.push('wss untrusted ' + await secure());
  const asked = [];
  session.handleCertificateChecks((request, callback) => {
    asked.push(request.hostname + ' ' + request.errorCode);
    callback(0);
  });
  out.push('wss accepted ' + await secure());
  out.push('asked ' + asked.join(', '));
  done();
});
)JS";

// A page load that meets a Basic challenge: declined by a listener that calls the function without
// credentials (a second call then does nothing) and by a page without listener, answered by the
// page's login listener, and then answered from what the session keeps.
constexpr char kLogins[] = R"JS(
app.whenReady().then(async () => {
  const title = async (page, url) => {
    await new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl(url); });
    return page.executeJavaScript('document.title', false);
  };
  const declining = new PageWindow({ show: false }).page;
  let calls = 0;
  declining.on('login', (event, details, authInfo, callback) => {
    ++calls;
    event.preventDefault();
    callback();
    callback('user', 'secret');
  });
  out.push('declined ' + await title(declining, base + '/private.html') + ' after ' + calls);
  const unheard = new PageWindow({ show: false }).page;
  out.push('no listener ' + await title(unheard, base + '/private.html'));
  const answering = new PageWindow({ show: false }).page;
  const events = [];
  answering.on('login', (event, details, authInfo, callback) => {
    event.preventDefault();
    events.push([new URL(details.url).pathname, details.isMainFrame, details.firstAuthAttempt,
                 details.responseHeaders['www-authenticate'].join(), authInfo.scheme, authInfo.realm, authInfo.isProxy,
                 authInfo.host, authInfo.port === Number(new URL(base).port)].join(' '));
    // Answered later, from a task of its own.
    setTimeout(() => callback('user', 'secret'), 10);
  });
  out.push('answered ' + await title(answering, base + '/private.html'));
  out.push('events ' + events.join('; '));
  // The session keeps what was given: a page without listener now gets in.
  out.push('remembered ' + await title(unheard, base + '/private.html'));
  const log = await run(answering, "return JSON.stringify((await (await fetch('/log')).json()).filter((r) => r.path === '/private.html').map((r) => r.headers.authorization || 'none'));");
  out.push('server saw ' + log);
  done();
});
)JS";

// Pages whose WebSockets go to a server that never answers the handshake: the page moves on, the
// other window goes on answering, and the application quits with sockets still waiting. A URL's
// fragment reaches the document.
constexpr char kSilentSockets[] = R"JS(
app.whenReady().then(async () => {
  const stuck = await open(base + '/page.html');
  const elsewhere = await open(other + '/page.html#frag');
  const hold = "window.held = []; for (let i = 0; i < 100; ++i) held.push(new WebSocket('" + process.env.SILENT + "')); return held.length;";
  out.push('holding ' + await run(stuck, hold));
  await new Promise((resolve) => { stuck.once('load-finished', resolve); stuck.loadUrl(base + '/page.html?moved'); });
  out.push('moved ' + await run(stuck, 'return location.search;'));
  out.push('elsewhere ' + await run(elsewhere, 'return location.hash + " " + (1 + 1);'));
  out.push('holding again ' + await run(stuck, hold));
  done();
});
)JS";

// 2,000 items set at once; the main script waits until the file holds them, then the process is
// killed: the next run finds them, sets one more and quits at once; the run after finds that too.
constexpr char kStorageThenKill[] = R"JS(
const { execFileSync } = require('child_process');
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  const page = await open(base + '/page.html');
  out.push('set ' + await run(page, "for (let i = 0; i < 2000; ++i) localStorage.setItem('k' + i, 'v' + i); return localStorage.length;"));
  const file = require('path').join(session.storageFolder, 'Local Storage', 'http_127.0.0.1_' + new URL(base).port, 'items.sqlite');
  const count = () => { try { return execFileSync('sqlite3', [file, 'SELECT COUNT(*) FROM items']).toString().trim(); } catch { return ''; } };
  const wait = () => count() === '2000' ? (console.log(out.join('\n')), process.kill(process.pid, 'SIGKILL')) : setTimeout(wait, 50);
  wait();
});
)JS";
// k1999 is the last key the killed run wrote, so its value together with a length of 2000 shows
// the whole batch survived. The new item is followed straight away by done(), which calls
// app.exit(0): nothing here waits for the file, unlike the run before, so the write has to be
// finished by the quit itself.
constexpr char kStorageAfterKill[] = R"JS(
app.whenReady().then(async () => {
  const page = await open(base + '/page.html');
  out.push('after the kill ' + await run(page, "return localStorage.length + ' ' + localStorage.getItem('k1999');"));
  await run(page, "localStorage.setItem('last', 'before the quit'); return '';");
  done();
});
)JS";
// Only reads, so the length it prints is what the two earlier runs left: 2000 items from the
// killed run and one from the run that quit.
constexpr char kStorageAfterQuit[] = R"JS(
app.whenReady().then(async () => {
  const page = await open(base + '/page.html');
  out.push('after the quit ' + await run(page, "return localStorage.length + ' ' + localStorage.getItem('last');"));
  done();
});
)JS";

// A page of the application's own scheme logs in to a server on 127.0.0.1 (another site): the
// server's Secure, SameSite=None session cookie is kept and goes with the page's next requests,
// which carry the page's origin.
constexpr char kLocalLogin[] = R"JS(
require('brontile').registerPrivilegedSchemes([
  { scheme: 'chat', privileges: { standard: true, listed: true, supportFetchAPI: true, corsEnabled: true } }]);
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  session.protocolHandlers.handleSchemeWithText('chat', (request, reply) => reply('<title>chat</title>'));
  const page = await open('chat://app/index.html');
  out.push('login ' + await run(page, `
    const r = await fetch('${base}/login', { credentials: 'include' });
    const seen = await (await fetch('${base}/echo', { credentials: 'include' })).json();
    return r.status + ' ' + seen.headers.cookie;`));
  // The server hears the page's origin, as a page of the web's would send it.
  out.push('origin ' + await run(page, `
    const got = await (await fetch('${base}/echo')).json();
    const posted = await (await fetch('${base}/echo', { method: 'POST', body: 'x' })).json();
    return got.headers.origin + ' ' + posted.headers.origin;`));
  const jar = await session.cookieStore.query({ url: base + '/' });
  out.push('store ' + jar.map((c) => [c.name, c.secure, c.httpOnly, c.sameSite].join(' ')).join(', '));
  done();
});
)JS";

// A page's WebSocket echo captured into the network log at two levels: the frames each way, under
// the handshake's source, with their payloads only where the level keeps bytes.
constexpr char kLoggedFrames[] = R"JS(
const fs = require('fs');
app.whenReady().then(async () => {
  const log = sessionForPartition('').networkLog;
  const page = await open(base + '/page.html');
  for (const level of ['default', 'everything']) {
    const file = process.env.LOGS + '/' + level + '.json';
    await log.beginCapture(file, { captureLevel: level });
    out.push(level + ' echoed ' + await run(page, `
      const w = new WebSocket(${JSON.stringify(process.env.ECHO)});
      w.binaryType = 'arraybuffer';
      const heard = [];
      await new Promise((resolve) => {
        w.onopen = () => w.send('one');
        w.onmessage = (e) => {
          heard.push(typeof e.data === 'string' ? e.data : new Uint8Array(e.data).join('.'));
          if (heard.length === 1) w.send(new Uint8Array([1, 2, 3]));
          else w.close(1000, 'done');
        };
        w.onclose = resolve;
      });
      return heard.join(' ');`));
    // The socket's end is logged as the browser lets it go, just after the page heard its close.
    await new Promise((r) => setTimeout(r, 200));
    await log.endCapture();
    const { constants, events } = JSON.parse(fs.readFileSync(file, 'utf8'));
    const types = constants.logEventTypes;
    const socket = events.find((e) => e.type === types.REQUEST_ALIVE && e.params && /^ws:/.test(e.params.url));
    const frames = events.filter((e) => e.type === types.WEBSOCKET_FRAME_SENT || e.type === types.WEBSOCKET_FRAME_RECEIVED);
    out.push(level + ' frames ' + frames.map((e) => [
      e.type === types.WEBSOCKET_FRAME_SENT ? 'sent' : 'got', e.params.opcode, e.params.fin, e.params.masked,
      e.params.payload_length, 'bytes' in e.params ? Buffer.from(e.params.bytes, 'base64').toString('hex') : '-'].join(' ')).join(', '));
    out.push(level + ' under the handshake ' + (frames.length > 0 && frames.every((e) => e.source.id === socket.source.id)));
  }
  done();
});
)JS";

// about:srcdoc is an iframe's document: a main frame sent there, by the application or by its own
// page, fails as for an invalid URL; an iframe's srcdoc still shows.
constexpr char kSrcdocOutsideAnIframe[] = R"JS(
app.whenReady().then(async () => {
  // How the next load ends: its failure, or "shown" for a document it showed.
  const failed = (page) => new Promise((resolve) => {
    page.once('load-failed', (event, code, text, url, inMain) => resolve([code, text, url, inMain].join(' ')));
    page.once('load-finished', () => resolve('shown ' + page.getUrl()));
  });
  const page = new PageWindow({ show: false }).page;
  let heard = failed(page);
  page.loadUrl('about:srcdoc');
  out.push('loadUrl ' + await heard);
  const web = await open(base + '/page.html');
  out.push('iframe ' + await run(web, `
    const f = document.createElement('iframe');
    f.srcdoc = '<p>inside</p>';
    await new Promise((resolve) => { f.onload = resolve; document.body.appendChild(f); });
    return f.contentDocument.querySelector('p').textContent;`));
  heard = failed(web);
  web.executeJavaScript("location.href = 'about:srcdoc'");
  out.push('location ' + await heard);
  done();
});
)JS";

// Fixture whose tests each start their own servers and one temporary directory, then run the
// application one or more times with Run(). The runs of one test share the home directory and the
// servers' ports, so cookies and local storage carry over from run to run. Googletest builds a new
// fixture for each test, so nothing carries over between tests.
class PageLoadingAppTest : public ::testing::Test {
 protected:
  // The servers are started here with the members, and their ports are checked in SetUp, because
  // googletest's ASSERT macros return from the function and cannot be used in a constructor. The
  // first two run the same script as two processes: the same host on two ports gives pages two
  // different origins.
  PageLoadingAppTest()
      : server_({"python3", PAGE_LOADS_SERVER}),
        other_({"python3", PAGE_LOADS_SERVER}),
        echo_({"/usr/bin/python3", PAGE_WS_SERVER}),
        silent_({"/usr/bin/python3", SILENT_SERVER}) {}
  // A fatal failure here makes googletest skip the test body, so a test never runs the application
  // without its directory or against a server that has no port.
  void SetUp() override {
    // Has to succeed before any Run(), which writes main.js into this directory and points the
    // application's home below it.
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    // The ports go into the URLs handed to the scripts. Checking them here reports a server that
    // failed to start as such, instead of as a puzzling load failure inside the application.
    ASSERT_GT(server_.port(), 0);
    ASSERT_GT(other_.port(), 0);
    ASSERT_GT(echo_.port(), 0);
    ASSERT_GT(silent_.port(), 0);
  }
  // Meaningful only once SetUp has created the directory. It turns Chromium's path type into
  // std::filesystem's, so that callers can append names with the slash operator.
  fs::path temp() const { return temp_.GetPath().value(); }
  // Writes the script, runs the application on it and returns its exit code, standard output and
  // standard error. A later call in the same test overwrites main.js but keeps the home directory,
  // which is how the restart tests find the earlier run's data. The wss argument stays empty for
  // tests without a TLS server; kSocketEchoes is the script that reads it.
  testing::AppOutcome Run(const std::string& main, const std::string& wss = std::string()) {
    // The prelude goes first because the scripts use its constants (app, base, out, open, run,
    // done) without declaring them. The check is an EXPECT because ASSERT macros need a function
    // returning void, and this one returns the outcome.
    EXPECT_TRUE(base::WriteFile(base::FilePath((temp() / "main.js").string()), kPrelude + main));
    // The HTTP addresses have no trailing slash, so scripts add '/page.html'. The WebSocket
    // addresses end with one, so scripts add a bare 'hooked' or 'echo'. Mixing the two up gives a
    // doubled or a missing slash, and the hook tests compare paths exactly. HOME and
    // XDG_CONFIG_HOME both lead into the temporary directory, which keeps a run away from the
    // profile of whoever runs the tests.
    return testing::RunApplication((temp() / "main.js").string(), temp_.GetPath(),
                                   {{"HOME", (temp() / "home").string()},
                                    {"XDG_CONFIG_HOME", (temp() / "home" / ".config").string()},
                                    {"BRONTILE_WINDOW_STATE", (temp() / "windows.json").string()},
                                    {"SERVER", server_.Url("")},
                                    {"OTHER", other_.Url("")},
                                    {"ECHO", "ws://127.0.0.1:" + std::to_string(echo_.port()) + "/"},
                                    {"WSS", wss},
                                    {"LOGS", temp().string()},
                                    {"SILENT", "ws://127.0.0.1:" + std::to_string(silent_.port()) + "/"}});
  }
  // The rows of an origin's local-storage file, as the sqlite3 command line lists them.
  std::string StoredItems(const std::string& folder, const net::testing::ChildServer& server) {
    const fs::path file = fs::path(folder) / "Local Storage" /
                          ("http_127.0.0.1_" + std::to_string(server.port())) / "items.sqlite";
    // Tested before the command because sqlite3, given a path without a file, opens a new empty
    // database instead of reporting that it is missing. The marker lets a test tell an erased
    // origin from one whose table has no rows.
    if (!fs::exists(file)) return "<no file>";
    // The command prints one row per line with a bar between the columns, so the item greeting
    // with value hello comes back as "greeting|hello" and a newline. The ordering makes the text
    // comparable when there are several rows. The quotes around the path are needed for the space
    // in "Local Storage".
    return testing::CommandOutput("sqlite3 '" + file.string() + "' 'SELECT key, value FROM items ORDER BY key'");
  }

  // Declared first and therefore destroyed last: the servers below are gone before the directory
  // is removed.
  base::ScopedTempDir temp_;
  // Origin of most test pages. It stays up for the whole test, so a second run meets the same port
  // and with it the same origin, cookies and storage folder.
  net::testing::ChildServer server_;
  // Second origin, used for the refused cross-origin fetch, for storage that must outlive the
  // erasing of the first origin, and for the window that must go on answering.
  net::testing::ChildServer other_;
  // Besides echoing, this server takes some texts as commands. 'sha' makes it answer the next
  // message with its digest, 'big' and a number asks for a message of that size, 'close 4001
  // echoed' makes it close with that code and reason, and 'handshake' returns the request headers
  // it received.
  net::testing::ChildServer echo_;
  net::testing::ChildServer silent_;
};

// The script holds 100 sockets, navigates that page away, then holds 100 more and quits. Each step
// waits for the one before, so a load, a script or an exit that waited on the pending handshakes
// would keep the later rows from being printed or the run from ending with code 0.
TEST_F(PageLoadingAppTest, ASilentServersSocketsHoldUpNeitherThePageNorTheOtherWindowNorTheQuit) {
  const testing::AppOutcome outcome = Run(kSilentSockets);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // One substring over four rows checks their order as well as their text. The "2" is the sum 1 +
  // 1 worked out in the second window, which shows that its script still runs, and "#frag" is the
  // fragment that came through the load.
  EXPECT_THAT(outcome.out, HasSubstr("holding 100\nmoved ?moved\nelsewhere #frag 2\nholding again 100\n")) << outcome.err;
}

// Three runs over one home directory: the first is killed, the second reads and adds an item, the
// third reads again. None of them can be left out or moved, since each expects exactly the items
// of those before it.
TEST_F(PageLoadingAppTest, LocalStorageKeepsABatchThroughAKillAndEverythingThroughAQuit) {
  // The script polls the file every 50 ms with a separate sqlite3 process and kills itself once
  // that process counts 2000 rows. The count therefore comes from what reached the file, not from
  // the application's memory. While the file is missing or cannot be read the count is an empty
  // string, and polling goes on.
  const testing::AppOutcome killed = Run(kStorageThenKill);
  // A process ended by a signal is reported the way a shell does it, as 128 plus the signal
  // number: SIGKILL is 9, so 137.
  EXPECT_EQ(killed.exit_code, 128 + 9) << killed.err;
  // The killed run never gets to done(), so its script prints the collected rows itself just
  // before the signal.
  EXPECT_THAT(killed.out, HasSubstr("set 2000\n"));
  const testing::AppOutcome after = Run(kStorageAfterKill);
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_THAT(after.out, HasSubstr("after the kill 2000 v1999\n")) << after.err;
  const testing::AppOutcome quit = Run(kStorageAfterQuit);
  ASSERT_EQ(quit.exit_code, 0) << quit.err;
  // 2000 items of the batch plus the one set just before the quit make 2001.
  EXPECT_THAT(quit.out, HasSubstr("after the quit 2001 before the quit\n")) << quit.err;
}

// The first run fills cookies and storage and prints one row per check; the second starts on the
// same home directory and erases one origin. The SQLite files are read between and after the runs,
// when no application process is using them.
TEST_F(PageLoadingAppTest, PagesLoadThroughTheSessionAndKeepLocalStorage) {
  const testing::AppOutcome first = Run(kFirstRun);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("json 200 42\n")) << first.err;
  // 20 << 20 is 20971520 bytes. The script checks a byte every 4099 positions of each chunk
  // against its place in the whole body, where byte p must be p * 7 mod 251; byte 4099, for
  // instance, must be 79. A lost, repeated or reordered chunk would shift the pattern and turn the
  // flag false.
  EXPECT_THAT(first.out, HasSubstr("stream 20971520 true\n"));
  // The server also sets an HttpOnly cookie in the same response, and its absence from this row
  // shows that document.cookie hides it. The next row finds it in the session's store.
  EXPECT_THAT(first.out, HasSubstr("cookie set visible=1; fromPage=1\n"));
  // The script sorts the names, so this row does not depend on the order in which the store
  // returns its cookies.
  EXPECT_THAT(first.out, HasSubstr("store fromMain fromPage secret(httponly) visible\n"));
  EXPECT_THAT(first.out, HasSubstr("cookie read visible=1; fromPage=1; fromMain=3\n"));
  // The flag compares the body the server received, byte for byte, with a multipart text built
  // around the boundary found in the content type. The cookie header carries the HttpOnly cookie
  // that the page cannot read, next to the ones set by the page and by the main script.
  EXPECT_THAT(first.out, HasSubstr("posted POST | true | by the session | visible=1; secret=2; fromPage=1; fromMain=3\n"));
  // The page reads at least 1 MiB before it aborts, so the abort hits a body that is already
  // streaming and the failure has to come out of the pending reader, not out of fetch itself.
  EXPECT_THAT(first.out, HasSubstr("abort AbortError\n"));
  // The page has no variable called other, so the script puts the quoted address into the page's
  // code before running it. The page gets only the generic error text, without a word on why the
  // read was refused.
  EXPECT_THAT(first.out, HasSubstr("cors TypeError: Failed to fetch\n"));
  EXPECT_THAT(first.out, HasSubstr("file TypeError\n"));
  // Key, old value and new value, then two checks: the event names the URL of the page that made
  // the change, and its storageArea is the listening window's own localStorage object.
  EXPECT_THAT(first.out, HasSubstr("heard gone soon changed true true\n"));
  // The page that made the changes sees them at once: 'gone' reads as null and only 'greeting' is
  // left, hence a length of 1.
  EXPECT_THAT(first.out, HasSubstr("heard in place null 1\n"));
  // The ten bytes arrive as a Blob, the default binaryType, so the script reports their size. The
  // third message makes the page send the close command, and the code and reason in this row are
  // the ones the server closed with.
  EXPECT_THAT(first.out, HasSubstr("ws one, bytes 10, three, 4001 echoed true\n"));
  EXPECT_THAT(first.out, HasSubstr("handler application/json handler\n"));
  // The storage folder is chosen by the application, so the test takes it from the output. "folder
  // " is 7 characters long: the path starts 7 after the match and runs up to the next newline.
  // Without the ASSERT below, a missing row would make the arithmetic start from npos.
  const size_t folder_at = first.out.find("folder ");
  ASSERT_NE(folder_at, std::string::npos);
  const std::string folder = first.out.substr(folder_at + 7, first.out.find('\n', folder_at) - folder_at - 7);
  // Only 'greeting' has a row: 'gone' was written twice and then removed, and the removal has to
  // reach the file too. The other server's item lies in a file of its own.
  EXPECT_EQ(StoredItems(folder, server_), "greeting|hello\n");
  EXPECT_EQ(StoredItems(folder, other_), "other|kept\n");

  // Both servers are still the same processes on the same ports. An origin includes its port, so
  // restarting them here would give the pages different, empty storage.
  const testing::AppOutcome second = Run(kSecondRun);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("restarted hello 1\n")) << second.err;
  // The page was loaded before the erase and is not reloaded, so this is the erase reaching an
  // open document.
  EXPECT_THAT(second.out, HasSubstr("erased null 0\n"));
  EXPECT_THAT(second.out, HasSubstr("other kept kept\n"));
  // Erasing removes the origin's database file itself, not just its rows, and the other origin's
  // file keeps its row.
  EXPECT_EQ(StoredItems(folder, server_), "<no file>");
  EXPECT_EQ(StoredItems(folder, other_), "other|kept\n");
}

// The page's scheme is registered before the application is ready, with the privileges that let it
// fetch and take part in cross-origin requests. Its login request and the echo after it both ask
// for credentials, so the cookie row shows the server receiving on the second request what it set
// on the first.
TEST_F(PageLoadingAppTest, AnAppSchemePageKeepsTheSecureSessionCookieOfALocalServer) {
  const testing::AppOutcome outcome = Run(kLocalLogin);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("login 200 sid=s3cret\norigin chat://app chat://app\n")) << outcome.err;
  // Name, secure, httpOnly and sameSite as the store reports them; no_restriction is its word for
  // SameSite=None. The cookie is marked secure although the server speaks plain HTTP on the
  // loopback address.
  EXPECT_THAT(outcome.out, HasSubstr("store sid true true no_restriction\n"));
}

// The same exchange is captured once per level, each into its own file, and the script reads that
// file back. It finds the event types by name through the constants at the top of the log, so the
// test does not depend on their numbers.
TEST_F(PageLoadingAppTest, WebSocketFramesAreInTheNetworkLogWithTheirBytesOnlyWhereTheLevelKeepsThem) {
  const testing::AppOutcome outcome = Run(kLoggedFrames);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // Text "one", bytes 1 2 3, then the close (1000 "done") and the server's answer to it.
  for (const std::string level : {"default", "everything"}) {
    // Adds the level to failure messages, since both rounds of the loop fail at the same
    // statement.
    SCOPED_TRACE(level);
    const bool bytes = level == "everything";
    // Gives the expected payload column: the hex text at the level that keeps bytes, and the "-"
    // the script prints for a frame without a bytes field at the other.
    auto payload = [&](const char* hex) { return std::string(bytes ? hex : "-"); };
    // Each frame reads direction, opcode, fin, masked, length, payload. Opcodes 1, 2 and 8 are
    // text, binary and close. The page's frames are masked and the server's are not, yet the
    // logged bytes are the plain ones in both directions. The close payload is the code 1000 as
    // two big-endian bytes, 03e8, followed by the four letters of "done", which gives the length
    // 6.
    EXPECT_THAT(outcome.out, HasSubstr(level + " echoed one 1.2.3\n" + level + " frames sent 1 true true 3 " +
                                       payload("6f6e65") + ", got 1 true false 3 " + payload("6f6e65") +
                                       ", sent 2 true true 3 " + payload("010203") + ", got 2 true false 3 " +
                                       payload("010203") + ", sent 8 true true 6 " + payload("03e8646f6e65") +
                                       ", got 8 true false 6 " + payload("03e8646f6e65") + "\n" + level +
                                       " under the handshake true\n"))
        << outcome.err;
  }
}

// The script puts its listeners in place before it starts each load, and whichever of load-failed
// and load-finished comes first settles the row. A document that showed after all would print
// "shown" and its URL instead of the error.
TEST_F(PageLoadingAppTest, AMainFrameSentToAboutSrcdocFailsAsForAnInvalidUrl) {
  const testing::AppOutcome outcome = Run(kSrcdocOutsideAnIframe);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The whole output is compared, so an extra row fails the test too. Each failure row gives the
  // code, the error text, the URL and whether it was the main frame. The iframe row between them
  // shows that the refusal does not touch srcdoc where it belongs.
  EXPECT_EQ(outcome.out,
            "loadUrl -300 ERR_INVALID_URL about:srcdoc true\n"
            "iframe inside\n"
            "location -300 ERR_INVALID_URL about:srcdoc true\n")
      << outcome.err;
}

// The script opens eight sockets one after another. Each result is checked twice: from the page's
// side in the table of cases, and from the session's side in the "seen" row, which lists the hook
// calls in the order they came.
TEST_F(PageLoadingAppTest, WebSocketHandshakesPassTheSessionsRequestHooks) {
  const testing::AppOutcome outcome = Run(kHookedSockets);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The socket name is both the path that decides what the hooks do and the label of the output
  // row; the events are those the page heard, in order.
  struct Case {
    const char* socket;
    const char* events;
  } const kCases[] = {
      // The send-headers hook's header reaches the server.
      {"hooked", "open, x-hooked by the session, upgrade websocket, origin true, close 1000 true"},
      {"hooked-upgrade", "open, x-hooked by the session, upgrade websocket, origin true, close 1000 true"},
      {"hooked-lines", "open, x-hooked by the session, upgrade websocket, origin true, close 1000 true"},
      // Sent once, with the listener's value.
      {"hooked-agent", "open, x-hooked by the session, upgrade websocket, origin true, hooked agent, close 1000 true"},
      // No send-headers filter matches: the handshake goes as the page made it.
      {"plain", "open, x-hooked none, upgrade websocket, origin true, close 1000 true"},
      // Cancelled, or redirected: nothing connects, the page hears an error and 1006.
      {"cancel", "error, close 1006 false"},
      {"redirect", "error, close 1006 false"},
      // The server's challenge is answered without credentials: the handshake fails.
      {"auth", "error, close 1006 false"},
  };
  // The row is matched from its label to its newline, so anything extra in it fails. If the
  // listener's line break had added a header, ", injected" would stand between "origin true" and
  // the close; a second User-Agent line would add ", 2 user agents" at the same place.
  for (const Case& c : kCases)
    EXPECT_THAT(outcome.out, HasSubstr(std::string(c.socket) + ": " + c.events + "\n")) << c.socket << "\n" << outcome.err;
  // Each completes once, with the upgrade's code, and fails nothing afterwards.
  EXPECT_THAT(outcome.out,
              HasSubstr("seen start /hooked websocket; headers /hooked origin " + server_.Url("") +
                        "; received /hooked 101; finished /hooked net::ERR_WEBSOCKET_UPGRADE; start /hooked-upgrade "
                        "websocket; headers /hooked-upgrade origin"))
      << outcome.err;
  // No headers entry stands between start and received, because the send-headers filter lists no
  // URL that fits /plain. A cancelled socket goes straight from start to failed.
  EXPECT_THAT(outcome.out, HasSubstr("; start /plain websocket; received /plain 101; finished /plain "
                                     "net::ERR_WEBSOCKET_UPGRADE; start /cancel websocket; failed /cancel "));
  // The failure follows the start directly, with no response in between: the redirect is turned
  // down before anything reaches the server.
  EXPECT_THAT(outcome.out, HasSubstr("; start /redirect websocket; failed /redirect "));
  // The 401 does reach the response hook, so this socket fails after its headers, unlike the
  // cancelled and the redirected ones.
  EXPECT_THAT(outcome.out, HasSubstr("; start /auth websocket; received /auth 401; failed /auth "));
  // As a prefix this also covers /hooked-upgrade, /hooked-lines and /hooked-agent.
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("failed /hooked")));
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("failed /plain")));
  // A refused redirect never reaches the send-headers stage, nor the other URL.
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("headers /redirect")));
  // The start hook has an empty URL list and hears each WebSocket of the session, so an attempt to
  // follow the redirect would have left an entry with this path. The page's own rows name sockets
  // without a slash and cannot match by accident.
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("/elsewhere")));
}

// Compares digests from three places: the main process computes the expected ones, the page sends
// the data, and the server hashes what it received. Equal digests show that the bytes were right
// on the way out, and the page's own comparison covers the way back.
TEST_F(PageLoadingAppTest, WebSocketsEchoTextAndBytesAndAskTheSessionsCertificateHandler) {
  // Both files are made in the test's temporary directory and disappear with it.
  const std::string cert = (temp() / "cert.pem").string(), key = (temp() / "key.pem").string();
  // The certificate is self-signed, so the network's own check refuses it, which the untrusted
  // step needs. The address is also given as a subject alternative name, since that is where
  // clients look for an IP address. The key is left without a passphrase so that the server can
  // load it unattended.
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                              "subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
  // The command's output is thrown away, so its exit status is the one sign that the files exist.
  ASSERT_EQ(std::system(command.c_str()), 0) << "openssl req failed";
  // Started only now because it takes the certificate and key made above as arguments; with them
  // the echo script serves TLS. As a local object it ends before the fixture removes the directory
  // holding those files.
  net::testing::ChildServer secure({"/usr/bin/python3", PAGE_WS_SERVER, cert, key});
  ASSERT_GT(secure.port(), 0);
  const testing::AppOutcome outcome = Run(kSocketEchoes, "wss://127.0.0.1:" + std::to_string(secure.port()) + "/");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The row holds both digests, text first and then bytes, separated by a space. "expected " is 9
  // characters long, so the text after it can be pasted unchanged into the echo row below, where
  // the server's two digests stand in the same order.
  const size_t at = outcome.out.find("expected ");
  ASSERT_NE(at, std::string::npos) << outcome.out << outcome.err;
  const std::string expected = outcome.out.substr(at + 9, outcome.out.find('\n', at) - at - 9);
  // The first flag compares the returned text, which has a non-ASCII letter and over 200000
  // characters; the second compares 1 MiB of bytes one by one. The server's close code and reason
  // end the row, and the final true is wasClean.
  EXPECT_THAT(outcome.out, HasSubstr("echo true true " + expected + " 4002 server says bye true\n")) << outcome.err;
  // The server is asked for 64 << 20, that is 67108864 bytes. The page hears an error and an
  // unclean close but no message event, so no part of the oversized message is handed over.
  EXPECT_THAT(outcome.out, HasSubstr("too big error, close 1009 false\n"));
  // This attempt is made before the script installs its certificate handler, so the network's
  // refusal stands and the page sees only 1006, the code for a connection that ended without a
  // close frame.
  EXPECT_THAT(outcome.out, HasSubstr("wss untrusted error, close 1006\n"));
  // The same address now opens, because the handler answered 0, which accepts the certificate. The
  // earlier refusal must not be remembered for this to work.
  EXPECT_THAT(outcome.out, HasSubstr("wss accepted open, close 1000\n"));
  // Asked once, for the one connection made while it was set, with the network's own verdict.
  EXPECT_THAT(outcome.out, HasSubstr("asked 127.0.0.1 -202\n"));
}

// The order of the loads matters: the declined and the unheard ones have to come before any
// credentials are given, since the session keeps them afterwards. The server logs six requests for
// the page: one for the declined load, one for the load without listener, and two each for the
// answered and the remembered loads, which are first challenged and then repeated with
// credentials.
TEST_F(PageLoadingAppTest, APagesChallengeGoesToItsLoginListener) {
  const testing::AppOutcome outcome = Run(kLogins);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("answered private\n")) << outcome.err;
  // The row ends after a single event, so the listener was asked once. The fields are the path,
  // main frame, first attempt, the challenge header as sent, then the parsed scheme and realm, not
  // a proxy, the host, and whether the port is the server's.
  EXPECT_THAT(outcome.out,
              HasSubstr("events /private.html true true Basic realm=\"private\" basic private false 127.0.0.1 true\n"));
  // The title 'locked' belongs to the page shown without credentials. The listener calls back
  // twice, first with nothing and then with a valid login, so the title also shows that the first
  // call decided; the 1 is how often the listener ran.
  EXPECT_THAT(outcome.out, HasSubstr("declined locked after 1\n"));
  EXPECT_THAT(outcome.out, HasSubstr("no listener locked\n"));
  // This is the same page object that got 'locked' before and it still has no login listener, so
  // the difference comes from the credentials the session kept.
  EXPECT_THAT(outcome.out, HasSubstr("remembered private\n"));
  // The declined loads sent no credentials; the answered one and the remembered one sent them after
  // the challenge.
  EXPECT_THAT(outcome.out, HasSubstr("server saw [\"none\",\"none\",\"none\",\"Basic dXNlcjpzZWNyZXQ=\",\"none\","
                                     "\"Basic dXNlcjpzZWNyZXQ=\"]\n"));
}

}  // namespace
}  // namespace runtime
