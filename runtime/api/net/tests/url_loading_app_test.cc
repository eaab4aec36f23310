// Script URL loaders in applications run by the executable, against the Python test server on
// 127.0.0.1: bodies, header lines, the connection pool, flow control, cancelling, redirects,
// streamed request bodies, credentials, proxies and TLS trust.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <set>
#include <string>

#include "net/tests/http_test_server.h"
#include "runtime/api/tests/app_runner.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The script's helpers: load(options, hooks) resolves with what the loader reported.
constexpr char kPrelude[] = R"js(
const { app, urlLoading } = require('brontile');
const crypto = require('crypto');
const base = process.env.TEST_BASE;
const sha = (buffer) => crypto.createHash('sha256').update(buffer).digest('hex');
function load(options, hooks = {}) {
  return new Promise((resolve) => {
    const loader = urlLoading.createURLLoader(options);
    const result = { events: [], chunks: [], loader };
    loader.on('headers-received', (event, url, info) => { result.events.push('headers'); result.url = url; result.info = info; });
    loader.on('redirect', (event, redirect, headers) => {
      result.events.push('redirect');
      result.redirect = redirect;
      if (hooks.redirect) hooks.redirect(loader, redirect);
    });
    loader.on('body-bytes-sent', (event, sent, total) => { result.sent = sent; result.total = total; });
    loader.on('downloaded-so-far', (event, current) => { result.current = current; });
    loader.on('data', (event, chunk, resume) => {
      result.chunks.push(Buffer.from(chunk));
      if (hooks.data) hooks.data(loader, resume, result); else resume();
    });
    loader.on('finished', () => { result.events.push('finished'); result.body = Buffer.concat(result.chunks); resolve(result); });
    loader.on('error', (event, text) => { result.events.push('error'); result.error = text; resolve(result); });
    if (hooks.login) loader.on('login', (event, info, callback) => { result.login = info; hooks.login(info, callback); });
    if (hooks.started) hooks.started(loader, result, resolve);
  });
}
const print = (...parts) => console.log(parts.join(' '));
async function main() {
)js";

// Closes main() and runs it once the application is ready. A rejection prints "failed" and the
// stack, which the tests' Not(HasSubstr("failed")) checks look for. The exit code is 0 either way,
// so a result shows in the printed text alone.
constexpr char kEpilogue[] = R"js(
}
app.whenReady().then(() => main().catch((error) => print('failed', error.stack)).finally(() => app.exit(0)));
)js";

// Gives each test its own temporary home and its own server process. RunScript() puts a script
// body between the prelude and the epilogue, runs it in the executable and returns the printed
// text, on which the expectations are made.
class UrlLoadingAppTest : public ::testing::Test {
 protected:
  // The server is launched here, before SetUp(); a constructor cannot use ASSERT macros, so its
  // port is checked there.
  UrlLoadingAppTest() : server_(net::testing::HttpTestServerCommand(NET_TEST_SERVER)) {}

  void SetUp() override {
    // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/brontile-url-loading-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    // A fatal failure in SetUp() skips the test body, but TearDown() still runs.
    ASSERT_GT(server_.port(), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + home_ + "'").c_str()); }

  // Runs the body of main() in the executable; its standard output and error together.
  std::string RunScript(const std::string& body, const std::string& extra_environment = "",
                        const std::string& switches = "") {
    // A second run in the same test writes over this file, so runs must follow one another.
    const std::string script = home_ + "/main.js";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the executable reads it.
    std::ofstream(script) << kPrelude << body << kEpilogue;
    // Home, configuration and temporary files all point into home_, so TearDown() removes what a
    // run leaves there. extra_environment stands before the timeout command, so it must consist of
    // shell assignments such as NAME='value'. After 60 seconds the run is ended, so a script that
    // hangs cannot block the test.
    const std::string command = "cd '" + home_ + "' && HOME='" + home_ + "' XDG_CONFIG_HOME='" + home_ +
                                "/config' TMPDIR='" + home_ + "' TEST_BASE='" + server_.Url("") + "' " +
                                extra_environment + " timeout 60 '" BRONTILE_EXECUTABLE "' " + switches + " '" +
                                script + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // Without a pipe the text is empty, and the HasSubstr expectations fail on it.
    if (!pipe) return output;
    char buffer[4096];
    size_t read;
    while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, read);
    // The exit status is dropped: a run that crashed or timed out shows up by the lines it did not
    // print.
    pclose(pipe);
    return output;
  }

  std::string home_;
  net::testing::ChildServer server_;
};

// The script turns each answer into a sorted set of address/family texts, so neither duplicates
// nor the resolver's order affects the comparison.
TEST_F(UrlLoadingAppTest, ResolvesHostsThroughTheProcessNetworkContext) {
  const std::string output = RunScript(R"js(
  const set = (answer) => [...new Set(answer.endpoints.map((e) => e.address + '/' + e.family))].sort().join(' ');
  print('all', set(await urlLoading.resolveHost('localhost')));
  print('v4', set(await urlLoading.resolveHost('localhost', { queryType: 'A', cacheUsage: 'disallowed' })));
  // Options that are no object count as none; unknown texts keep their defaults.
  print('literal', JSON.stringify(await urlLoading.resolveHost('127.0.0.1', 5)));
  print('unknown', set(await urlLoading.resolveHost('localhost', { queryType: 'a', source: 'nowhere' })));
  await urlLoading.resolveHost('bars.invalid').then(() => print('invalid resolved'), (e) => print('invalid', e.message));
  try { urlLoading.resolveHost(5); } catch (error) { print('number', error.name); }
)js");
  EXPECT_THAT(output, HasSubstr("all 127.0.0.1/IPv4 ::1/IPv6\n")) << output;
  for (const std::string& address : runtime::testing::GetentAddresses("ahosts", "localhost")) EXPECT_THAT(output, HasSubstr(address));
  std::string v4 = "v4";
  for (const std::string& address : runtime::testing::GetentAddresses("ahostsv4", "localhost")) v4 += " " + address;
  // The newline is part of the match, so an IPv6 address after the IPv4 ones would fail it.
  EXPECT_THAT(output, HasSubstr(v4 + "\n"));
  EXPECT_THAT(output, HasSubstr("literal {\"endpoints\":[{\"address\":\"127.0.0.1\",\"family\":\"IPv4\"}]}\n"));
  // Query types are matched by letter case: 'a' is not 'A', so the lookup is not narrowed to IPv4
  // and both families come back.
  EXPECT_THAT(output, HasSubstr("unknown 127.0.0.1/IPv4 ::1/IPv6\n"));
  EXPECT_THAT(output, HasSubstr("invalid net::ERR_NAME_NOT_RESOLVED\n"));
  // The script does not await this call, so its catch sees the error only if resolveHost throws at
  // once; a rejected promise would leave the line unprinted.
  EXPECT_THAT(output, HasSubstr("number TypeError\n"));
}

TEST_F(UrlLoadingAppTest, LoadsBodiesIntactWithTheirHeaderLinesOverOneConnection) {
  // The size, 3145733, is no multiple of a power-of-two block, so the body ends in a partial one.
  // The byte pattern repeats every 251 bytes, which does not line up with such blocks either: two
  // swapped blocks would change the hash.
  std::string output = RunScript(R"js(
  const n = 3 * 1024 * 1024 + 5;
  const expected = Buffer.alloc(n); for (let i = 0; i < n; ++i) expected[i] = (i * 7) % 251;
  for (const path of ['/sized?n=', '/chunked?n=']) {
    const result = await load({ url: base + path + n });
    print(path, result.info.statusCode, result.body.length, sha(result.body) === sha(expected), result.current);
  }
  const dup = await load({ url: base + '/dup' });
  print('raw', JSON.stringify(dup.info.rawHeaders.filter((h) => h.key === 'X-Dup')));
  print('headers', JSON.stringify(dup.info.headers['x-dup']), dup.info.statusMessage, JSON.stringify(dup.info.httpVersion), dup.info.mimeType);
  const first = await load({ url: base + '/peer' });
  const second = await load({ url: base + '/peer' });
  print('same connection', first.body.toString() === second.body.toString());
  const missing = await load({ url: base + '/missing' });
  print('missing', missing.info.statusCode, missing.body.toString(), missing.events.join(','));
  for (const bad of [{}, { url: 'not a url' }]) {
    try { urlLoading.createURLLoader(bad); } catch (error) { print('threw', error.constructor.name, error.message); }
  }
  try { urlLoading.createURLLoader('nope'); } catch (error) { print('threw', error.message); }
  try { urlLoading.createURLLoader({ url: base, extraHeaders: { 'bad name': 'x' } }); } catch (error) { print('threw', error.message); }
  print('checks', urlLoading.isValidHeaderName('X-Ok'), urlLoading.isValidHeaderName('bad name'),
        urlLoading.isValidHeaderValue('fine'), urlLoading.isValidHeaderValue('a\r\nb'), typeof urlLoading.isOnline());
  print('path', urlLoading.fileUrlToFilePath('file:///tmp/a%20b'));
  try { urlLoading.fileUrlToFilePath('http://example.com/'); } catch (error) { print('threw', error.message); }
  // A number among the extra headers: none is sent, nothing is raised.
  const echoed = await load({ url: base + '/echo', extraHeaders: { Referer: 'http://x/', Other: 5 } });
  print('echo', echoed.body.toString());
  )js");
  // The last number is the final downloaded-so-far value, which must have reached the full body
  // length.
  EXPECT_THAT(output, HasSubstr("/sized?n= 200 3145733 true 3145733\n")) << output;
  EXPECT_THAT(output, HasSubstr("/chunked?n= 200 3145733 true 3145733\n"));
  EXPECT_THAT(output, HasSubstr("raw [{\"key\":\"X-Dup\",\"value\":\"one\"},{\"key\":\"X-Dup\",\"value\":\"two\"}]\n"));
  // For "HTTP/1.1 200 OK", ParseStatusLine() takes the digits on both sides of the dot as 1 and 1,
  // and what follows the second space, "OK", as the reason.
  EXPECT_THAT(output, HasSubstr("headers [\"one\",\"two\"] OK {\"major\":1,\"minor\":1} text/plain\n"));
  EXPECT_THAT(output, HasSubstr("same connection true\n"));
  // A 404 ends in finished with its body, not in error, because the loader is set to allow HTTP
  // error results.
  EXPECT_THAT(output, HasSubstr("missing 404 no such thing headers,finished\n"));
  // A missing url leaves the request's URL empty, as does a text that does not parse, so both end
  // at the same check in CreateScriptUrlLoader().
  EXPECT_THAT(output, HasSubstr("threw TypeError Invalid URL\nthrew TypeError Invalid URL\n"));
  EXPECT_THAT(output, HasSubstr("threw Expected a dictionary\n"));
  EXPECT_THAT(output, HasSubstr("threw Invalid header name or value\n"));
  EXPECT_THAT(output, HasSubstr("checks true false true false boolean\n"));
  EXPECT_THAT(output, HasSubstr("path /tmp/a b\n"));
  EXPECT_THAT(output, HasSubstr("threw Failed to convert URL to file path\n"));
  // The echo line holds method, body length, body hash, framing and referrer. GetHeaderPairs()
  // gives up at the first value that is no string and leaves its output untouched, so the valid
  // Referer is dropped too and the last field is "-".
  EXPECT_THAT(output, HasSubstr("echo GET 0 " "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 sized -\n"));
  // The match is case-sensitive, so the expected "Failed to convert" message above does not trip
  // it.
  EXPECT_THAT(output, Not(HasSubstr("failed")));
}

TEST_F(UrlLoadingAppTest, HoldsTheBodyUntilResumedAndStopsOnCancel) {
  std::string output = RunScript(R"js(
  const n = 8 * 1024 * 1024;
  let held = null;
  const result = await load({ url: base + '/sized?n=' + n }, {
    data(loader, resume, state) {
      if (held === null) {
        held = state.chunks.length;
        setTimeout(() => { print('while held', state.chunks.length); resume(); resume(); }, 300);
        return;
      }
      resume();
    },
  });
  print('held', held, result.body.length, result.events.join(','));
  const cancelled = await new Promise((resolve) => {
    const events = [];
    const loader = urlLoading.createURLLoader({ url: base + '/redirect?to=/sized%3Fn%3D10' });
    for (const name of ['headers-received', 'data', 'finished', 'error'])
      loader.on(name, () => events.push(name));
    loader.on('redirect', () => { events.push('redirect'); loader.cancel(); });
    setTimeout(() => resolve(events), 300);
  });
  print('cancelled', cancelled.join(','));
  // Followed redirect: 303 after POST is a bodiless GET, with its referrer.
  const moved = await load({ url: base + '/redirect?to=/echo&code=303', method: 'POST', body: Buffer.from('payload'),
                             referrer: base + '/from', referrerPolicy: 'unsafe-url' });
  print('303', moved.redirect.statusCode, moved.redirect.newMethod, moved.body.toString());
  const kept = await load({ url: base + '/redirect?to=/echo&code=307', method: 'PUT', body: Buffer.from('payload') });
  print('307', kept.body.toString().split(' ').slice(0, 2).join(' '));
  const loop = await load({ url: base + '/loop' });
  print('loop', loop.error, loop.events.filter((e) => e === 'redirect').length);
  )js");
  // The first chunk is held for 300 ms without a resume; a count above 1 would mean that data went
  // on arriving regardless.
  EXPECT_THAT(output, HasSubstr("while held 1\n")) << output;
  // held is 1 because load() stores a chunk before it calls the hook. The script resumed the first
  // chunk twice, and the exact length, 8 * 1024 * 1024, shows that the second call neither lost
  // nor repeated data.
  EXPECT_THAT(output, HasSubstr("held 1 8388608 headers,finished\n"));
  // cancel() destroys the loader inside the redirect event, and OnUrlLoaderRedirect() then returns
  // on finding it gone. Neither finished nor error follows, so load() would never resolve; the
  // script collects events until a timer fires instead.
  EXPECT_THAT(output, HasSubstr("cancelled redirect\n"));
  EXPECT_THAT(output, HasSubstr("303 303 GET GET 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 sized " +
                                server_.Url("/from") + "\n"));
  // Unlike the 303, a 307 repeats the method and the body: "payload" is 7 bytes.
  EXPECT_THAT(output, HasSubstr("307 PUT 7\n"));
  // Twenty redirects are reported to the script; the next one ends the load with the error.
  EXPECT_THAT(output, HasSubstr("loop net::ERR_TOO_MANY_REDIRECTS 20\n"));
  EXPECT_THAT(output, Not(HasSubstr("failed")));
}

TEST_F(UrlLoadingAppTest, StreamsARequestBodyTheScriptWrites) {
  std::string output = RunScript(R"js(
  const pieces = ['alpha-', 'beta-', 'gamma-', 'delta-', 'omega'];
  const notes = [];
  const result = await load({ url: base + '/echo', method: 'POST', body: async (source) => {
    const first = source.push(Buffer.from(pieces[0]));
    await source.push(Buffer.from('x')).catch((error) => notes.push('overlap: ' + error.message));
    await first;
    await source.push('text').catch((error) => notes.push('string: ' + error.message));
    for (const piece of pieces.slice(1)) await source.push(Buffer.from(piece));
    source.close();
    source.close();
    await source.push(Buffer.from('late')).catch((error) => notes.push('late: ' + error.message));
  } });
  print('streamed', result.body.toString());
  print('expected', sha(Buffer.from(pieces.join(''))));
  for (const note of notes) print(note);
  const empty = await load({ url: base + '/echo', method: 'POST', body: (source) => source.close() });
  print('empty', empty.body.toString().split(' ').slice(0, 2).join(' '), empty.body.toString().split(' ')[3]);
  const typed = await load({ url: base + '/echo', method: 'POST', body: new Uint8Array([1, 2, 3]) });
  print('typed', typed.body.toString().split(' ').slice(0, 2).join(' '), typed.sent, typed.total);
  const ignored = await load({ url: base + '/echo', method: 'POST', body: 'a string' });
  print('ignored', ignored.body.toString().split(' ').slice(0, 2).join(' '));
  )js");
  size_t at = output.find("expected ");
  // This must be fatal: npos + 9 would wrap round to 8, and the lines below would take a hash from
  // the wrong place.
  ASSERT_NE(at, std::string::npos) << output;
  // Skips the 9 characters of "expected " and takes the 64 hex digits of a SHA-256, which the
  // script computed over the joined pieces.
  const std::string sha = output.substr(at + 9, 64);
  // The five pieces are 6 + 5 + 6 + 6 + 5 = 28 bytes, so the rejected "x", "text" and "late" never
  // reached the server. A streamed body has no length known beforehand, hence chunked.
  EXPECT_THAT(output, HasSubstr("streamed POST 28 " + sha + " chunked -\n")) << output;
  EXPECT_THAT(output, HasSubstr("overlap: Only one chunk may be written at a time\n"));
  EXPECT_THAT(output, HasSubstr("string: Expected an ArrayBufferView\n"));
  EXPECT_THAT(output, HasSubstr("late: The upload body is not writable.\n"));
  EXPECT_THAT(output, HasSubstr("empty POST 0 chunked\n"));
  // A view's bytes are copied into the request up front, so the total is known and upload progress
  // ends at 3 of 3.
  EXPECT_THAT(output, HasSubstr("typed POST 3 3 3\n"));
  // A string is neither a view nor a function, so the POST goes out without a body.
  EXPECT_THAT(output, HasSubstr("ignored POST 0\n"));
  EXPECT_THAT(output, Not(HasSubstr("failed")));
}

// A body function that throws before it closes the body: its exception is the application's
// uncaught exception, once, and the request ends with an error instead of waiting for a body no
// one writes; the next request goes on.
TEST_F(UrlLoadingAppTest, ABodyFunctionThatThrowsFailsItsRequest) {
  // The uncaughtException listener keeps the process running after the throw, so that the second
  // load can be made.
  std::string output = RunScript(R"js(
  process.on('uncaughtException', (error) => print('uncaught', error.message));
  const thrown = await load({ url: base + '/echo', method: 'POST', body: () => { throw new Error('body threw'); } });
  print('thrown', thrown.events.join(','), thrown.error !== undefined);
  const next = await load({ url: base + '/echo', method: 'POST', body: (source) => source.close() });
  print('next', next.events.join(','));
  )js");
  // One match across three lines also fixes their order and that nothing is printed between them.
  EXPECT_THAT(output, HasSubstr("uncaught body threw\nthrown error true\nnext headers,finished\n")) << output;
  // First and last position agree only when the word occurs once; its absence would already have
  // failed the line above.
  EXPECT_EQ(output.find("uncaught"), output.rfind("uncaught")) << output;
}

TEST_F(UrlLoadingAppTest, AnswersServerAndProxyChallengesInLogin) {
  std::string output = RunScript(R"js(
  const answered = await load({ url: base + '/basic' }, { login: (info, callback) => callback('user', 'secret') });
  print('answered', answered.info.statusCode, answered.body.toString(), JSON.stringify(answered.login));
  const declined = await load({ url: base + '/basic' }, { login: (info, callback) => callback() });
  print('declined', declined.info.statusCode, declined.body.toString());
  const unheard = await load({ url: base + '/basic' });
  print('unheard', unheard.info.statusCode);
  const proxied = await load({ url: 'http://example.invalid/thing' }, { login: (info, callback) => callback('proxy', 'pw') });
  print('proxied', proxied.body.toString(), proxied.login.isProxy, proxied.login.realm);
  )js", "", "--proxy-servers=127.0.0.1:" + std::to_string(server_.port()) + " --proxy-bypass-list='127.0.0.1'");
  // JSON.stringify keeps insertion order, so this also fixes the order in which the login details
  // are filled in.
  EXPECT_THAT(output, HasSubstr("answered 200 welcome {\"isProxy\":false,\"scheme\":\"basic\",\"host\":\"127.0.0.1\",\"port\":" +
                                std::to_string(server_.port()) + ",\"realm\":\"test-realm\"}\n"))
      << output;
  // Called without a user name and password, the login function declines, and the load finishes
  // with the server's 401 page instead of an error.
  EXPECT_THAT(output, HasSubstr("declined 401 who are you\n"));
  // With no login hook the listener count is 0, and OnAuthRequired() declines the challenge
  // itself.
  EXPECT_THAT(output, HasSubstr("unheard 401\n"));
  EXPECT_THAT(output, HasSubstr("proxied via proxy http://example.invalid/thing true proxy-realm\n"));
}

TEST_F(UrlLoadingAppTest, TrustsTheCertificatesOfSslCertFile) {
  auto files = net::testing::MakeLocalCertificate(home_);
  ASSERT_FALSE(files.first.empty());
  // A second server, for TLS, started after the certificate files exist. It stops when the test
  // body ends, before TearDown() removes them.
  net::testing::ChildServer tls(net::testing::HttpTestServerCommand(NET_TEST_SERVER, files.first, files.second));
  ASSERT_GT(tls.port(), 0);
  const std::string body = "const result = await load({ url: '" + tls.Url("/sized?n=10", "https") +
                           "' }); print('tls', result.error || result.info.statusCode);";
  // The loader answers a certificate error with that same error, so nothing overrides the failed
  // check.
  EXPECT_THAT(RunScript(body), HasSubstr("tls net::ERR_CERT_AUTHORITY_INVALID\n"));
  // The script and the server are the same as in the run before; the variable alone makes the
  // difference. It takes a new process, which each RunScript() call starts.
  EXPECT_THAT(RunScript(body, "SSL_CERT_FILE='" + files.first + "'"), HasSubstr("tls 200\n"));
}

}  // namespace
