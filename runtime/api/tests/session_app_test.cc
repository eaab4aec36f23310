// Sessions of real applications: the brontile executable runs a main script that asks the
// session module for sessions by partition and by folder, and a page whose navigation to an
// application scheme is answered as an attachment, which the session reports as a download, or
// redirected by the scheme's handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// Runs the executable with its home, configuration and window state under one temporary directory,
// so that sessions kept on disk and downloads stay out of the account that runs the tests. gtest
// makes a new fixture for each test, so no test finds the folders of another.
class SessionAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    // The application gets this folder as HOME, so it has to exist before the first run.
    std::filesystem::create_directories(home());
  }
  // This path and home() derive from temp_, so they can be asked for after SetUp has created the
  // directory, not before.
  std::filesystem::path temp() const { return temp_.GetPath().value(); }
  std::filesystem::path home() const { return temp() / "home"; }

  // A failed write is reported with EXPECT because the ASSERT macros return without a value and do
  // not compile in a function that returns one. The script finds the same folder through
  // BRONTILE_TEST_DIR, which lets it and the test share files such as body.bin.
  testing::AppOutcome Run(const std::string& main) {
    EXPECT_TRUE(base::WriteFile(base::FilePath((temp() / "main.js").string()), main));
    return testing::RunApplication((temp() / "main.js").string(), temp_.GetPath(),
                                   {{"HOME", home().string()},
                                    {"XDG_CONFIG_HOME", (home() / ".config").string()},
                                    {"BRONTILE_TEST_DIR", temp().string()},
                                    {"BRONTILE_WINDOW_STATE", (temp() / "windows.json").string()},
                                    // Save dialogs take the name and folder they propose.
                                    {"BRONTILE_DIALOG_AGENT", BRONTILE_DIALOG_AGENT_SCRIPT},
                                    {"DIALOG_ANSWER", "default"}});
  }

  // Removes the directory, with what the runs wrote in it, when the fixture is destroyed.
  base::ScopedTempDir temp_;
};

// The session-opened listener is added before the app is ready, so it counts the default session
// too. The unhandledRejection listener is the script's one way out. A throw inside the ready
// callback would also arrive there, as the rejection of that promise, and end the run with exit
// code 0; the lines then missing from the output are what fails the test.
constexpr char kLookupsMain[] = R"JS(
const { app, Session, sessionForPartition, sessionForPath } = require('brontile');
const fs = require('fs');
const path = require('path');
const out = [];
const opened = [];
app.on('session-opened', (session) => opened.push(session));
// The relative path's rejection comes last: then the run is over.
process.on('unhandledRejection', (reason) => {
  out.push('rejected: ' + reason.message);
  console.log(out.join('\n'));
  app.exit(0);
});
try { sessionForPartition(''); out.push('early: no error'); } catch (e) { out.push('early: ' + e.message); }
app.whenReady().then(() => {
  const standard = sessionForPartition('');
  out.push('default: ' + (standard === sessionForPartition('persist:')) + ' ' + (standard instanceof Session));
  const persistent = sessionForPartition('persist:a', { cache: false });
  const memory = sessionForPartition('a');
  out.push('apart: ' + (persistent !== memory));
  out.push('persists: ' + persistent.persistsToDisk() + ' ' + memory.persistsToDisk());
  const folder = persistent.getStorageFolder();
  out.push('folder: ' + (typeof folder === 'string' && fs.statSync(folder).isDirectory()) + ' ' +
           (persistent.storageFolder === folder) + ' ' + memory.getStorageFolder() + ' ' + memory.storageFolder);
  out.push('again: ' + (sessionForPartition('persist:a', { cache: true }) === persistent) + ' ' +
           (sessionForPartition('a', 'no options') === memory));
  const byPath = sessionForPath(path.join(process.env.BRONTILE_TEST_DIR, 'by-path'));
  out.push('path: ' + (byPath === sessionForPath(path.join(process.env.BRONTILE_TEST_DIR, 'by-path'))) + ' ' +
           byPath.persistsToDisk() + ' ' + (byPath !== persistent));
  out.push('opened: ' + opened.length + ' ' + [standard, persistent, memory, byPath].every((s) => opened.includes(s)));
  for (const make of [() => new Session(), () => Session()]) {
    try { make(); out.push('made'); } catch (e) { out.push('class: ' + e.message); }
  }
  try { sessionForPartition(5); } catch (e) { out.push('number: ' + e.constructor.name); }
  try { Session.prototype.persistsToDisk.call({}); } catch (e) { out.push('receiver: ' + e.message); }
  out.push('relative: ' + sessionForPath('rel'));
});
)JS";

TEST_F(SessionAppTest, SessionsAreLookedUpByPartitionAndByFolder) {
  const testing::AppOutcome outcome = Run(kLookupsMain);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("early: No session can be made before the app is ready\n"));
  // A persist: prefix with no name after it means the default session, the same object that the
  // empty partition gives.
  EXPECT_THAT(outcome.out, HasSubstr("default: true true\n"));
  // The prefix is part of the key: persist:a and a share a name and are still two sessions.
  EXPECT_THAT(outcome.out, HasSubstr("apart: true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("persists: true false\n"));
  // The folder of the session on disk exists by the time its path is returned, and the
  // storageFolder property agrees with getStorageFolder(). The session in memory answers null to
  // both.
  EXPECT_THAT(outcome.out, HasSubstr("folder: true true null null\n"));
  // The options of a later lookup make no new session: persist:a was made with cache false, and
  // asking for it with cache true gives the same object. For a session that exists, a text in
  // place of the options is no error either.
  EXPECT_THAT(outcome.out, HasSubstr("again: true true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("path: true true true\n"));
  // Repeated lookups emit nothing: the default session, persist:a, a and the folder's session have
  // each been announced once.
  EXPECT_THAT(outcome.out, HasSubstr("opened: 4 true\n"));
  // Both new Session() and the plain call Session() must throw. The two lines are matched as one
  // text, so a made line between them fails the test.
  EXPECT_THAT(outcome.out, HasSubstr("class: Sessions are made by the session module only\nclass: Sessions are made"));
  EXPECT_THAT(outcome.out, HasSubstr("number: TypeError\n"));
  // What is pinned is that the call on a plain object threw; the wording of its message is left
  // open.
  EXPECT_THAT(outcome.out, HasSubstr("receiver: "));
  // For a relative path the call itself gives null, and the reason goes to the rejection matched
  // next, which is also what ends the run.
  EXPECT_THAT(outcome.out, HasSubstr("relative: null\n"));
  EXPECT_THAT(outcome.out, HasSubstr("rejected: The session path must be absolute"));
}

// Three navigations answered as attachments: the first is stored where its save dialog proposes,
// the second's listener prevents the default, the third's dialog proposes the same file again (the
// name is not made unique: the dialog decides) and it is stored over the first. The application
// quits once the third is done.
constexpr char kDownloadMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const fs = require('fs');
const path = require('path');
const body = Buffer.alloc(300 * 1024);
for (let i = 0; i < body.length; ++i) body[i] = (i * 7 + (i >> 10)) & 255;
fs.writeFileSync(path.join(process.env.BRONTILE_TEST_DIR, 'body.bin'), body);
const out = [];
app.whenReady().then(() => {
  const session = sessionForPartition('');
  session.protocolHandlers.handleSchemeWithBuffer('dl', (request, reply) => reply({
    mimeType: 'text/plain',
    headers: { 'Content-Disposition': "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.txt" },
    data: body,
  }));
  const window = new PageWindow({ show: false });
  const page = window.page;
  let count = 0;
  session.on('download-item', (event, item, itemPage) => {
    ++count;
    out.push('item ' + count + ': ' + item.constructor.name + ' ' + (itemPage === page));
    if (count === 2) {
      event.preventDefault();
      setTimeout(() => page.loadUrl('dl://host/third'), 0);
      return;
    }
    item.on('finished', (e, state) => {
      out.push('finished ' + count + ': ' + state);
      if (count === 1) page.loadUrl('dl://host/second');
      else { console.log(out.join('\n')); app.exit(0); }
    });
  });
  page.loadUrl('dl://host/first');
});
)JS";

// Events chain the loads: the first download's finished event starts the second navigation, while
// the second, being prevented, has no such event to wait for, so a zero timer starts the third.
// Each byte of the body is i * 7 plus the number of its KiB, cut to eight bits, so neighbouring
// KiB differ (byte 0 is 0, byte 1024 is 1) and a swap of two shows in the comparison.
TEST_F(SessionAppTest, AnAttachmentBecomesADownloadUnlessAListenerPreventsIt) {
  const testing::AppOutcome outcome = Run(kDownloadMain);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // Item 3 follows directly on item 2, so a finished line for the prevented download would break
  // the match. The true on each item line says that the listener's third argument is the page that
  // navigated.
  EXPECT_THAT(outcome.out,
            HasSubstr("item 1: DownloadItem true\nfinished 1: completed\nitem 2: DownloadItem true\n"
            "item 3: DownloadItem true\nfinished 3: completed\n"));
  const std::filesystem::path downloads = home() / "Downloads";
  // The header carries the name as percent-encoded UTF-8, r%C3%A9sum%C3%A9.txt; it has to be
  // decoded for the file to be found here.
  const std::filesystem::path stored = downloads / "r\u00e9sum\u00e9.txt";
  const std::string body = (temp() / "body.bin").string();
  // cmp -s prints nothing and exits with 0 when the two files hold the same bytes; a difference or
  // a missing file gives another status. The single quotes keep the shell from splitting the paths
  // at spaces.
  EXPECT_EQ(std::system(("cmp -s '" + stored.string() + "' '" + body + "'").c_str()), 0);
  // The prevented one left nothing, not even a part file.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(downloads)) {
    ++files;
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
  // The first and the third download share one name and so one file. A name made unique for the
  // third would raise the count to 2.
  EXPECT_EQ(files, 1u);
}

// Host and proxy lookups of a session in a real application.
constexpr char kNetworkLookupsMain[] = R"JS(
const { app, sessionForPartition } = require('brontile');
const out = [];
app.whenReady().then(async () => {
  const session = sessionForPartition('lookups');
  const local = await session.lookupHost('localhost');
  const seen = [...new Set(local.endpoints.map((e) => e.address + '/' + e.family))].sort();
  out.push('localhost: ' + seen.join(' '));
  await session.lookupHost('bars.invalid').then(() => out.push('invalid: resolved'),
                                                (e) => out.push('invalid: ' + e.message));
  // Unknown option texts keep their defaults.
  const literal = await session.lookupHost('127.0.0.1', { queryType: 'MX' });
  out.push('literal: ' + JSON.stringify(literal));
  out.push('applied: ' + await session.applyProxySettings({ serverRules: 'http=127.0.0.1:9' }));
  const order = [];
  await Promise.all(['http://a.test/', 'https://b.test/', 'http://c.test/'].map(
      (url, i) => session.lookupProxy(url).then((answer) => order.push(i + ' ' + answer))));
  out.push('proxies: ' + order.join(', '));
  const kinds = [
    { scriptUrl: 'http://pac.test/p.pac' },
    {},
    { kind: 'fixed_servers', scriptUrl: 'http://pac.test/p.pac', serverRules: '127.0.0.1:8' },
    { kind: 'bogus', scriptUrl: 'http://pac.test/p.pac' },
    { kind: 'direct', serverRules: '127.0.0.1:7' },
  ];
  for (const options of kinds) {
    const settled = await session.applyProxySettings(options).then(() => 'ok', (e) => e.message);
    out.push('kind ' + JSON.stringify(options) + ': ' + settled + ' / ' + await session.lookupProxy('http://a.test/'));
  }
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

// The request's URL is compared with the href the script built, so the interceptor must be given
// it unchanged. The load-finished listener is added before loadUrl, so the event cannot be missed.
constexpr char kFileInterceptorMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const { pathToFileURL } = require('url');
const out = [];
app.whenReady().then(() => {
  const session = sessionForPartition('');
  // No such file exists: only the interceptor can answer.
  const url = pathToFileURL(process.env.BRONTILE_TEST_DIR + '/nowhere/page.html').href;
  session.protocolHandlers.interceptSchemeWithText('file', (request, reply) => {
    out.push('intercepted ' + (request.url === url));
    reply({ mimeType: 'text/html', data: '<title>from the interceptor</title>' });
  });
  const window = new PageWindow({ show: false });
  const page = window.page;
  page.once('load-finished', () => {
    out.push('title ' + page.getTitle());
    console.log(out.join('\n'));
    app.exit(0);
  });
  page.loadUrl(url);
});
)JS";

TEST_F(SessionAppTest, AFileInterceptorTakesAPagesFileNavigation) {
  const testing::AppOutcome outcome = Run(kFileInterceptorMain);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // The title shows that the interceptor's answer became the page's document, and not merely that
  // the interceptor was asked.
  EXPECT_THAT(outcome.out, HasSubstr("intercepted true\ntitle from the interceptor\n"));
}

// A handler's redirect is followed on the handler's own factory: the same handler gets the
// redirected request, though it names another scheme.
constexpr char kRedirectHoldMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const out = [];
app.whenReady().then(() => {
  const session = sessionForPartition('');
  session.protocolHandlers.handleSchemeWithText('bars', (request, reply) => {
    out.push(request.method + ' ' + request.url);
    if (request.url === 'bars://h/one') reply({ statusCode: 302, headers: { Location: 'elsewhere://h/two' } });
    else reply({ mimeType: 'text/html', data: '<title>second</title>' });
  });
  const window = new PageWindow({ show: false });
  const page = window.page;
  page.once('load-finished', () => {
    out.push('title ' + page.getTitle());
    console.log(out.join('\n'));
    app.exit(0);
  });
  page.loadUrl('bars://h/one');
});
)JS";

TEST_F(SessionAppTest, AHandlersRedirectComesBackToTheSameHandler) {
  const testing::AppOutcome outcome = Run(kRedirectHoldMain);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("GET bars://h/one\nGET elsewhere://h/two\ntitle second\n"));
}

// The proxy settings are applied one after another to the same session, and each stays in force
// until another is accepted. The expected answers therefore depend on the order of the kinds list:
// an entry added or moved there can change what a refused one after it leaves standing.
TEST_F(SessionAppTest, HostAndProxyLookups) {
  const testing::AppOutcome outcome = Run(kNetworkLookupsMain);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // The resolver answers localhost names itself with the loopback addresses of both families; what
  // the system's resolver gives is among them.
  EXPECT_THAT(outcome.out, HasSubstr("localhost: 127.0.0.1/IPv4 ::1/IPv6\n")) << outcome.out;
  // These addresses vary with the machine's own setup, so they are asked for at run time and not
  // written into the test.
  for (const std::string& address : testing::GetentAddresses("ahosts", "localhost"))
    EXPECT_THAT(outcome.out, HasSubstr(address)) << "the system resolver's " << address;
  // The invalid top-level domain is reserved and holds no names, so a working network cannot make
  // this lookup succeed.
  EXPECT_THAT(outcome.out, HasSubstr("invalid: net::ERR_NAME_NOT_RESOLVED\n"));
  // An address given as the host comes back as its own single endpoint, and the unknown query type
  // MX raises no error.
  EXPECT_THAT(outcome.out, HasSubstr("literal: {\"endpoints\":[{\"address\":\"127.0.0.1\",\"family\":\"IPv4\"}]}\n"));
  EXPECT_THAT(outcome.out, HasSubstr("applied: undefined\n"));
  // The rule names http alone, so the https URL goes direct. The answers are listed as they
  // settle, so this line also pins that they come in the order of the calls.
  EXPECT_THAT(outcome.out, HasSubstr("proxies: 0 PROXY 127.0.0.1:9, 1 DIRECT, 2 PROXY 127.0.0.1:9\n"));
  // A script URL alone makes a script configuration, which is not run: direct.
  EXPECT_THAT(outcome.out, HasSubstr("kind {\"scriptUrl\":\"http://pac.test/p.pac\"}: ok / DIRECT\n"));
  // Empty options are no error; they too leave the session going direct.
  EXPECT_THAT(outcome.out, HasSubstr("kind {}: ok / DIRECT\n"));
  // With the kind given as fixed_servers, the script URL beside it has no effect, and a rule that
  // names no scheme covers the http URL. This is also the configuration that the refused kind
  // after it must leave in place.
  EXPECT_THAT(outcome.out, HasSubstr("\"serverRules\":\"127.0.0.1:8\"}: ok / PROXY 127.0.0.1:8\n"));
  // A refused kind writes nothing: the configuration before stands.
  EXPECT_THAT(outcome.out,
              HasSubstr("kind {\"kind\":\"bogus\",\"scriptUrl\":\"http://pac.test/p.pac\"}: The proxy mode must be one of: "
                        "direct, auto_detect, pac_script, fixed_servers, system / PROXY 127.0.0.1:8\n"));
  EXPECT_THAT(outcome.out, HasSubstr("kind {\"kind\":\"direct\",\"serverRules\":\"127.0.0.1:7\"}: ok / DIRECT\n"));
}

// Streams a scheme's handler answers with, whose own code throws: a "data" listener (it runs
// inside the loader's read), and an `on` that cannot listen. Each exception is the application's
// uncaught exception, once, and the load fails rather than ending short or waiting for ever; a
// stream whose read throws fails its load through its "error" event.
constexpr char kThrowingStreamsMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const { Readable } = require('stream');
const log = (...parts) => console.log(parts.join(' '));
process.on('uncaughtException', (e) => log('uncaught', e.message));
const streams = {
  listener: () => {
    const stream = Readable.from([Buffer.from('<title>whole</title>')]);
    stream.on('data', () => { throw new Error('data listener threw'); });
    return stream;
  },
  on: () => {
    const stream = Readable.from([Buffer.from('<title>whole</title>')]);
    stream.on = () => { throw new Error('on threw'); };
    return stream;
  },
  read: () => new Readable({ read() { throw new Error('read threw'); } }),
  plain: () => Readable.from([Buffer.from('<title>whole</title>')]),
};
app.whenReady().then(() => {
  sessionForPartition('').protocolHandlers.handleSchemeWithStream('app', (request, reply) =>
    reply({ data: streams[new URL(request.url).host]() }));
  const page = new PageWindow({ show: false }).page;
  const names = Object.keys(streams);
  const next = () => {
    const name = names.shift();
    if (!name) return app.exit(0);
    let failed = false;
    page.once('load-failed', (e, code) => { failed = true; log(name, 'failed', code); });
    page.once('load-finished', () => {
      if (!failed) log(name, 'loaded', page.getTitle());
      page.removeAllListeners('load-failed');
      setImmediate(next);
    });
    page.loadUrl('app://' + name + '/');
  };
  next();
});
)JS";

// The host of each URL picks the stream, in the order of the streams object. A load-finished event
// follows a failed load as well, so the script notes the failure in its load-failed listener and
// prints loaded only without one. The next load starts from setImmediate, once the current event
// has been dealt with.
TEST(ServedStreamAppTest, AServedStreamThatThrowsFailsItsLoadAndItsExceptionIsTheApplicationsOnce) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const testing::AppOutcome outcome = testing::RunAppScript(temp.GetPath(), kThrowingStreamsMain);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The whole output is compared, so a repeated exception or a load that both fails and finishes
  // with a title would show. The read case has no uncaught line, because Node turns a throw in
  // read() into the stream's error event. The plain stream comes last and shows that the handler
  // still serves after three failures.
  EXPECT_EQ(outcome.out,
            "uncaught data listener threw\n"
            "listener failed -2\n"
            "uncaught on threw\n"
            "on failed -2\n"
            "read failed -2\n"
            "plain loaded whole\n")
      << outcome.err;
}


// The old completion argument of the scheme methods, run before the method returns: what it throws
// is the application's uncaught exception, once, not the method's; the handler it was given is
// added all the same and serves its loads, and a refusal still answers false.
constexpr char kThrowingCompletionMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const log = (...parts) => console.log(parts.join(' '));
process.on('uncaughtException', (e) => log('uncaught', e.message));
process.on('warning', () => {});
app.whenReady().then(() => {
  const handlers = sessionForPartition('').protocolHandlers;
  const throwing = (name) => (error) => { throw new Error(name + ' done threw ' + (error ? error.message : 'null')); };
  for (const [name, call] of [
    ['added', () => handlers.handleSchemeWithText('app', (request, reply) => reply({ mimeType: 'text/html', data: '<title>served</title>' }), throwing('added'))],
    ['refused', () => handlers.handleSchemeWithText('app', () => {}, throwing('refused'))],
    ['removed', () => handlers.stopHandlingScheme('none', throwing('removed'))],
  ]) {
    try { log(name, 'returned', call()); } catch (e) { log(name, 'caught', e.message); }
  }
  const page = new PageWindow({ show: false }).page;
  page.once('load-failed', (e, code) => { log('load failed', code); app.exit(0); });
  page.once('load-finished', () => { log('loaded', page.getTitle()); app.exit(0); });
  page.loadUrl('app://x/');
});
)JS";

// The three calls cover a success, whose completion gets null, and two refusals, whose completions
// get an error. Each call stands in a try block, so an exception that came out of the method would
// print caught in place of returned.
TEST(SchemeCompletionAppTest, AThrowingCompletionIsTheApplicationsUncaughtExceptionAndTheHandlerStands) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const testing::AppOutcome outcome = testing::RunAppScript(temp.GetPath(), kThrowingCompletionMain);
  // The load-failed listener exits with 0 as well, so it is the last line of the output, not the
  // exit code, that tells whether the page was served.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // Each uncaught line stands before its returned line because the completion runs inside the
  // method. The refused call must not displace the first handler: the title served comes from that
  // one, while the second handler for app has an empty body and would never reply.
  EXPECT_EQ(outcome.out,
            "uncaught added done threw null\n"
            "added returned true\n"
            "uncaught refused done threw The scheme already has a handler\n"
            "refused returned false\n"
            "uncaught removed done threw The scheme has no handler\n"
            "removed returned false\n"
            "loaded served\n")
      << outcome.err;
}

}  // namespace
}  // namespace runtime
