// The session's prototype, handlers, downloads and connection warm-up in real applications: the
// brontile executable runs a main script against python servers of the test's (which count the
// connections they accept), and pages whose fullscreen requests reach the permission handler.
#include <gmock/gmock.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "net/tests/http_test_server.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The connection-counting server on a free port; it is up once its log says so. Stopped (by its
// process id) when the test ends.
class CountingServer {
 public:
  // Forks the server and then waits for it, so a constructed object is either ready for requests
  // or has up() false. The child inherits port_, which is picked before the fork, so both sides
  // agree on it. A non-empty body_file becomes one more command-line argument of the server
  // script.
  CountingServer(const fs::path& log, const std::string& body_file = std::string())
      : log_(log), port_(net::testing::FreeLocalPort()) {
    pid_ = fork();
    if (pid_ == 0) {
      // Mode "w" empties an existing log, so Count() starts from zero. The server's stderr
      // (descriptor 2) becomes this file, which makes the log the one channel through which the
      // parent learns that the server listens, what it accepted and what was asked of it.
      FILE* out = fopen(log.c_str(), "w");
      if (out) dup2(fileno(out), 2);
      std::vector<std::string> argv = {"python3", CONNECTION_COUNT_SERVER, std::to_string(port_)};
      if (!body_file.empty()) argv.push_back(body_file);
      // execvp wants writable char pointers ended by a null pointer. They point into the strings
      // of argv, so argv must be complete before this loop: a later push_back could move the
      // strings and leave the pointers dangling.
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      // Reached when execvp fails, for instance without python3 on the path. _exit skips the exit
      // handlers and stdio flushing that the child copied from the test process, so output
      // buffered there is not written twice.
      _exit(127);
    }
    // Looks up to 500 times with 10 ms between looks, about five seconds in all. A server that
    // does not come up leaves up_ false instead of hanging the test, which is why the tests assert
    // up() before they use the port.
    for (int i = 0; i < 500 && !up_; ++i) {
      // The newline is part of the search, so a line still being written does not count as the
      // signal.
      up_ = Log().find("listening\n") != std::string::npos;
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~CountingServer() {
    // A failed fork leaves -1 in pid_, and kill(-1, ...) would signal every process this user may
    // signal, so the guard must stay.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child, so no zombie stays behind and the process is gone before the fixture
      // removes the directory that holds its log.
      waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return up_; }
  // Valid even when up() is false, since the port is chosen before the server starts.
  int port() const { return port_; }
  // Ends in a slash: scripts append a bare file name, as in SERVER_URL + 'plain.bin', and the
  // preconnect test expects the hint's URL in exactly this form.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Reads the file afresh on each call, because another process keeps appending to it. Two calls
  // in a row can therefore give different texts.
  std::string Log() const {
    std::string text;
    base::ReadFileToString(base::FilePath(log_.string()), &text);
    return text;
  }
  // Counts whole lines equal to the argument, not substrings; getline has already removed the
  // newline, so pass the line without one. With the log "listening\naccepted\nGET /plain.bin
  // X-Note=-\naccepted\n", Count("accepted") is 2 and Count("GET /plain.bin") is 0.
  int Count(const std::string& line) const {
    std::istringstream lines(Log());
    int count = 0;
    for (std::string each; std::getline(lines, each);) count += each == line;
    return count;
  }

 private:
  fs::path log_;
  int port_;
  // Stays -1 if the fork fails; the destructor signals and waits just for positive values.
  pid_t pid_ = -1;
  // Set once the constructor has seen the listening line and not updated afterwards, so it does
  // not tell whether the server is still alive.
  bool up_ = false;
};

// Gives a test a temporary directory with a home for the application in it, and runs scripts from
// an app folder beside that home. All of a test's runs share the directory, so what one run stores
// in the home is there for the next; tests are kept apart by having a fixture object each.
class SessionMethodsAppTest : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test's body, so the bodies can rely on
  // temp() and home() without checking them again.
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    fs::create_directories(home());
  }
  fs::path temp() const { return temp_.GetPath().value(); }
  // Derived from temp(), so it means something just after SetUp has created the directory. Folders
  // that the application stores its settings in are looked up from here.
  fs::path home() const { return temp() / "home"; }

  // Runs the files as an application (main.js first); the environment adds to the test's own.
  testing::AppOutcome Run(const std::map<std::string, std::string>& files,
                          std::map<std::string, std::string> environment = {}) {
    // An existing folder is no error, so a test may call Run more than once: the files are written
    // over the old ones and the home is left as it was. CustomWordsSurviveARestart depends on
    // this.
    fs::create_directories(temp() / "app");
    for (const auto& [name, text] : files) EXPECT_TRUE(base::WriteFile(base::FilePath((temp() / "app" / name).string()), text));
    // The application is started by its folder, not by a script path, and this manifest names the
    // entry script. The files passed in must therefore include a main.js.
    EXPECT_TRUE(base::WriteFile(base::FilePath((temp() / "app" / "package.json").string()), R"({"main": "main.js"})"));
    // The fixture's values are assigned after the caller's and replace those of the same name, so
    // a test cannot point the application at a home outside the temporary directory by passing
    // HOME itself.
    environment["HOME"] = home().string();
    // Fixes the configuration folder inside the home. SpellingLanguagesAndDictionaries looks for
    // its dictionaries under this same .config path, so the two must change together.
    environment["XDG_CONFIG_HOME"] = (home() / ".config").string();
    // The download scripts read this variable to place their folders, and the tests then look for
    // those folders under temp().
    environment["BRONTILE_TEST_DIR"] = temp().string();
    environment["BRONTILE_WINDOW_STATE"] = (temp() / "windows.json").string();
    return testing::RunApplication((temp() / "app").string(), temp_.GetPath(), environment);
  }

  // Outlives the locals of a test's body, so a CountingServer declared there is stopped before its
  // log's directory is deleted.
  base::ScopedTempDir temp_;
};

// The whole prototype in table order: name and kind ("method", "prop": a getter only, "accessor":
// getter and setter).
constexpr std::pair<const char*, const char*> kPrototypeRows[] = {
    {"lookupHost", "method"},
    {"lookupProxy", "method"},
    {"measureCacheSize", "method"},
    {"purgeCache", "method"},
    {"eraseStorage", "method"},
    {"flushStorage", "method"},
    {"applyProxySettings", "method"},
    {"networkTaskAlpha", "method"},
    {"setDownloadFolder", "method"},
    {"setNetworkProfile", "method"},
    {"clearNetworkProfile", "method"},
    {"handleCertificateChecks", "method"},
    {"handlePermissionRequests", "method"},
    {"handlePermissionChecks", "method"},
    {"handleDisplayCapture", "method"},
    {"handleDevicePermissions", "method"},
    {"handleAllowedKinds", "method"},
    {"handleDetailsRequests", "method"},
    {"purgeUnfilteredNetworkData", "method"},
    {"purgeNetworkDataRange", "method"},
    {"setAuthAllowList", "method"},
    {"persistsToDisk", "method"},
    {"changeUserAgent", "method"},
    {"currentUserAgent", "method"},
    {"applyTlsOptions", "method"},
    {"readHeldData", "method"},
    {"startDownload", "method"},
    {"restoreDownload", "method"},
    {"setPreloadPaths", "method"},
    {"preloadPaths", "method"},
    {"installExtension", "method"},
    {"uninstallExtension", "method"},
    {"extensionById", "method"},
    {"listExtensions", "method"},
    {"spellingLanguages", "method"},
    {"useSpellingLanguages", "method"},
    {"availableSpellingLanguages", "prop"},
    {"setDictionarySource", "method"},
    {"customWords", "method"},
    {"addCustomWord", "method"},
    {"removeCustomWord", "method"},
    {"setSpellingActive", "method"},
    {"isSpellingActive", "method"},
    {"spellingActive", "accessor"},
    {"warmUpConnections", "method"},
    {"networkTaskBeta", "method"},
    {"getStorageFolder", "method"},
    {"setCacheFolder", "method"},
    {"purgeUrlData", "method"},
    {"cookieStore", "prop"},
    {"networkLog", "prop"},
    {"protocolHandlers", "prop"},
    {"workerRegistry", "prop"},
    {"requestHooks", "prop"},
    {"storageFolder", "prop"},
};

// Rows whose bodies exist in this tree and must therefore be present.
constexpr const char* kRequiredRows[] = {
    "handleCertificateChecks",  "handlePermissionRequests", "handlePermissionChecks", "handleDisplayCapture", "handleDevicePermissions",
    "handleAllowedKinds",       "handleDetailsRequests",  "startDownload",        "restoreDownload",
    "warmUpConnections",
};

// Prints "rows: " with name and kind pairs joined by commas, then one "name: result" line per
// check. The kind comes from the property descriptor: a function value is a method, a setter makes
// an accessor, anything else is a prop. Getters are called through the descriptor as well, because
// reading the property from the prototype would run the getter with the prototype as its receiver.
constexpr char kPrototypeMain[] = R"JS(
const { app, Session, sessionForPartition } = require('brontile');
const out = [];
const kinds = [];
for (const name of Object.getOwnPropertyNames(Session.prototype)) {
  if (name === 'constructor') continue;
  const d = Object.getOwnPropertyDescriptor(Session.prototype, name);
  kinds.push(name + ' ' + (typeof d.value === 'function' ? 'method' : d.set ? 'accessor' : 'prop'));
}
console.log('rows: ' + kinds.join(','));
const text = (f) => { try { f(); return 'ok'; } catch (e) { return e.constructor.name + ': ' + e.message; } };
// Arguments that every parameter of the row accepts, so that only the receiver can fail.
const fitting = {
  lookupHost: ['h'], setDownloadFolder: ['/tmp'], setNetworkProfile: [{}], handleCertificateChecks: [null],
  handlePermissionRequests: [null], handlePermissionChecks: [null], handleDisplayCapture: [null],
  handleDevicePermissions: [null], handleAllowedKinds: [null], handleDetailsRequests: [null],
  setAuthAllowList: [''], changeUserAgent: [''], applyTlsOptions: [{}], readHeldData: ['x'],
  startDownload: ['http://a.test/'], restoreDownload: [{}], setPreloadPaths: [[]], installExtension: ['/x'],
  uninstallExtension: ['x'], extensionById: ['x'], useSpellingLanguages: [[]], setDictionarySource: ['http://a.test/'],
  addCustomWord: ['w'], removeCustomWord: ['w'], setSpellingActive: [true], warmUpConnections: [{}],
  purgeUrlData: [{}],
};
app.whenReady().then(() => {
  const session = sessionForPartition('table');
  for (const name of Object.getOwnPropertyNames(Session.prototype)) {
    if (name === 'constructor') continue;
    const d = Object.getOwnPropertyDescriptor(Session.prototype, name);
    const call = typeof d.value === 'function' ? () => d.value.call({}, ...(fitting[name] || [])) : () => d.get.call({});
    out.push('foreign ' + name + ': ' + text(call));
  }
  out.push('display none: ' + text(() => session.handleDisplayCapture()));
  out.push('checks none: ' + text(() => session.handlePermissionChecks()));
  for (const name of ['handleCertificateChecks', 'handlePermissionRequests', 'handlePermissionChecks',
                      'handleDisplayCapture', 'handleDevicePermissions', 'handleAllowedKinds',
                      'handleDetailsRequests']) {
    out.push(name + ': ' + [undefined, 5, null, () => true].map((v) => text(() => session[name](v))).join(' | '));
  }
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

// Works in two passes: the script's output is first sorted into the list of present rows and a map
// of results, then both are compared with the tables. A table row that the prototype lacks is let
// through by the order check; kRequiredRows names those that may not be missing.
TEST_F(SessionMethodsAppTest, ThePrototypeFollowsTheTableAndChecksItsReceiver) {
  const testing::AppOutcome outcome = Run({{"main.js", kPrototypeMain}});
  // The scripts leave through app.exit(0) after printing their last line, so another code means
  // that the script did not get that far; the error output is then the best clue.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  std::istringstream lines(outcome.out);
  std::map<std::string, std::string> results;
  std::vector<std::pair<std::string, std::string>> present;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("rows: ")) {
      // Skips the six characters of "rows: ". A piece such as "spellingActive accessor" is split
      // at its space into name and kind.
      std::istringstream rows(line.substr(6));
      for (std::string row; std::getline(rows, row, ',');) present.emplace_back(row.substr(0, row.find(' ')), row.substr(row.find(' ') + 1));
      continue;
    }
    // Splits at the first ": ", so a message with a colon of its own stays whole: "foreign
    // lookupHost: TypeError: Receiver is not a Session object" is stored under "foreign
    // lookupHost" with the value "TypeError: Receiver is not a Session object".
    results[line.substr(0, line.find(": "))] = line.substr(line.find(": ") + 2);
  }
  // Every present row is a row of the table, with its kind, in table order.
  size_t next = 0;
  for (const auto& [name, kind] : present) {
    SCOPED_TRACE(name);
    // The search begins behind the last match, which is what enforces the order. After
    // lookupProxy, at index 1, next is 2; a lookupHost following it would be searched for from
    // index 2 on and not found, and a repeated lookupProxy likewise.
    auto it = std::find_if(std::begin(kPrototypeRows) + next, std::end(kPrototypeRows),
                           [&](const auto& row) { return name == row.first; });
    // An assertion, not an expectation, because the iterator is dereferenced right below.
    ASSERT_NE(it, std::end(kPrototypeRows)) << "not in the table, or out of order";
    EXPECT_EQ(kind, it->second);
    // One past the matched row, so the same row cannot match twice.
    next = static_cast<size_t>(it - std::begin(kPrototypeRows)) + 1;
  }
  for (const char* name : kRequiredRows)
    EXPECT_TRUE(std::any_of(present.begin(), present.end(), [&](const auto& row) { return row.first == name; })) << name;
  // Another `this` is refused by every row but the two plain ones.
  for (const auto& [name, kind] : present) {
    SCOPED_TRACE(name);
    // A name the script did not report gets an empty string here, which the equality below
    // rejects.
    const std::string& result = results["foreign " + name];
    // These two work without a session: SpellingLanguagesAndDictionaries calls the getter on 5 and
    // the method on null and gets a list and a URL error from them. Their result here may be a
    // success or another message, so the check is just that the receiver is not what they complain
    // about.
    if (name == "availableSpellingLanguages" || name == "setDictionarySource")
      EXPECT_THAT(result, ::testing::Not(HasSubstr("Receiver is not")));
    else
      EXPECT_EQ(result, "TypeError: Receiver is not a Session object");
  }
  // The display-capture setter's handler is its binding's parameter 2 (after the isolate), the
  // others' parameter 1: the first script argument either way.
  EXPECT_EQ(results["display none"], "TypeError: Missing argument at index 1");
  // Calling with no argument at all and passing undefined are different cases: this one reports a
  // missing argument, while the undefined in the lists below counts as given and fails as a
  // handler.
  EXPECT_EQ(results["checks none"], "TypeError: Missing argument at index 0");
  // The four results follow the script's values: undefined, 5, null and a function. Null is
  // accepted because it removes a handler, as the certificate test shows.
  for (const char* name : {"handleCertificateChecks", "handlePermissionRequests", "handlePermissionChecks",
                           "handleDevicePermissions", "handleAllowedKinds", "handleDetailsRequests"})
    EXPECT_EQ(results[name], "Error: Handler must be a function | Error: Handler must be a function | ok | ok") << name;
  // Takes and refuses the same four values as the others, but with a TypeError and a message of
  // its own, so it cannot share the loop above.
  EXPECT_EQ(results["handleDisplayCapture"],
            "TypeError: The display-capture handler must be a function, or null. | "
            "TypeError: The display-capture handler must be a function, or null. | ok | ok");
}

// A page asks for fullscreen: the handler sees the page and the permission, replies twice (the
// second call raises the one-time error, the first reply counts), then a throwing handler denies
// (its exception the application's uncaught exception, once).
constexpr char kPermissionMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const out = [];
process.on('uncaughtException', (e) => out.push('uncaught: ' + e.message));
app.whenReady().then(() => {
  const session = sessionForPartition('');
  let round = 0;
  session.handlePermissionRequests((page, permission, reply, details) => {
    round += 1;
    out.push('asked ' + round + ': ' + (page === window.page) + ' ' + typeof permission + ' ' + typeof details);
    if (round === 1) {
      reply(true);
      try { reply(false); } catch (e) { out.push('again: ' + e.constructor.name + ' ' + e.message.length); }
      return;
    }
    throw new Error('no answer');
  });
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  window.page.on('enter-page-fullscreen', () => out.push('entered'));
  window.page.on('console-output', (e, level, message) => {
    out.push('page: ' + message);
    if (message.startsWith('second')) {
      console.log(out.join('\n'));
      app.exit(0);
    }
  });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

// The first request's grant and the exit come back through the browser: the page waits for each,
// however long the round trip takes, before it goes on.
constexpr char kPermissionPage[] = R"HTML(<script>
const whenFullscreen = (state, then) =>
  (document.fullscreen === state ? then() : setTimeout(() => whenFullscreen(state, then), 10));
document.documentElement.requestFullscreen();
whenFullscreen(true, () => {
  console.log('first ' + document.fullscreen);
  document.exitFullscreen();
  whenFullscreen(false, () => {
    document.documentElement.requestFullscreen();
    setTimeout(() => console.log('second ' + document.fullscreen), 100);
  });
});
</script>)HTML";

// The main script and the page run against each other: the page's two fullscreen requests produce
// the two handler rounds, and its "second" console line ends the application. The expectations
// look for runs of adjacent lines, since the order of events is as much the subject as the events
// themselves.
TEST_F(SessionMethodsAppTest, APermissionReplyCountsOnceAndAThrowingHandlerDenies) {
  const testing::AppOutcome outcome = Run({{"main.js", kPermissionMain}, {"index.html", kPermissionPage}});
  // Also fails if the page does not get to its "second" line, because that line is what makes the
  // script exit.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The grant arrives with the first reply, before the second call raises.
  EXPECT_THAT(outcome.out, HasSubstr("asked 1: true string object\nentered\nagain: TypeError 43\npage: first true\n"))
      << outcome.out;
  // In the second round the handler throws without having replied. The exception's line directly
  // follows the handler's own, so nothing else was recorded between them.
  EXPECT_THAT(outcome.out, HasSubstr("asked 2: true string object\nuncaught: no answer\n")) << outcome.out;
  // The handler's exception reaches the application once.
  EXPECT_EQ(outcome.out.find("uncaught"), outcome.out.rfind("uncaught")) << outcome.out;
  // The page reads document.fullscreen 100 ms after its second request, which gives a wrongly
  // granted request time to take effect before it is read.
  EXPECT_THAT(outcome.out, HasSubstr("page: second false\n")) << outcome.out;
  size_t entered = 0;
  // Counts the occurrences by searching on from one character behind the last hit. One is
  // expected, from the granted first round; a second would mean that the throwing handler's
  // request had been granted.
  for (size_t at = outcome.out.find("entered"); at != std::string::npos; at = outcome.out.find("entered", at + 1)) ++entered;
  EXPECT_EQ(entered, 1u) << outcome.out;
}

// startDownload with and without extra headers, then a headerMap that is no map of strings.
constexpr char kDownloadMain[] = R"JS(
const { app, sessionForPartition } = require('brontile');
const path = require('path');
const out = [];
app.whenReady().then(() => {
  // Downloads alone do not keep the script's loop going.
  const keep = setInterval(() => {}, 1000);
  const session = sessionForPartition('persist:downloads');
  const folder = path.join(process.env.BRONTILE_TEST_DIR, 'downloads');
  require('fs').mkdirSync(folder);
  session.setDownloadFolder(folder);
  let finished = 0;
  session.on('download-item', (event, item, page) => {
    out.push('item: ' + item.constructor.name + ' ' + page);
    item.on('finished', (e, state) => {
      out.push('finished: ' + state);
      if (++finished === 2) { console.log(out.join('\n')); app.exit(0); }
    });
  });
  for (const bad of ['text', { 'X-Note': 5 }]) {
    try { session.startDownload(process.env.SERVER_URL + 'bad', { headerMap: bad }); out.push('bad: started'); }
    catch (e) { out.push('bad: ' + e.message + ' ' + e.message.length); }
  }
  session.startDownload(process.env.SERVER_URL + 'plain.bin');
  session.startDownload(process.env.SERVER_URL + 'noted.bin', { headerMap: { 'X-Note': 'from-script' } });
});
)JS";

// Checks the same download from three sides: what the script saw, what is stored on disk and what
// the server was asked for.
TEST_F(SessionMethodsAppTest, StartDownloadStoresTheBodyWithTheGivenHeaders) {
  const fs::path body = temp() / "body.bin";
  // The bytes are random, so a truncated, padded or re-encoded copy will not pass the comparison
  // further down. std::system gives 0 when the shell command succeeded.
  ASSERT_EQ(std::system(("head -c 70000 /dev/urandom > '" + body.string() + "'").c_str()), 0);
  // Comes after the body has been written, since the server is handed the file's path when it
  // starts.
  CountingServer server(temp() / "server.log", body.string());
  ASSERT_TRUE(server.up());
  // The save dialogs take the folder and name they propose.
  const testing::AppOutcome outcome =
      Run({{"main.js", kDownloadMain}}, {{"SERVER_URL", server.url()},
                                         {"BRONTILE_DIALOG_AGENT", BRONTILE_DIALOG_AGENT_SCRIPT},
                                         {"DIALOG_ANSWER", "default"}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // Both refusals come first because the bad headerMap values throw inside the call: 'text' is no
  // object and 5 is no string. The 45 is the length of the message, which shows that nothing
  // unprinted trails it. The items carry null for the page, as the session started these downloads
  // and not a page.
  EXPECT_THAT(outcome.out, HasSubstr("bad: The headerMap option must map names to string 45\n"
                                     "bad: The headerMap option must map names to string 45\n"
                                     "item: DownloadItem null\nitem: DownloadItem null\n"));
  // The lines leave out the file name, so the check holds whichever of the two downloads finishes
  // first.
  EXPECT_THAT(outcome.out, HasSubstr("finished: completed\nfinished: completed"));
  // cmp exits with 0 for identical files, which covers length and content. It also fails for a
  // file that does not exist, so a separate check for existence is not needed.
  for (const char* name : {"plain.bin", "noted.bin"})
    EXPECT_EQ(std::system(("cmp -s '" + (temp() / "downloads" / name).string() + "' '" + body.string() + "'").c_str()), 0)
        << name;
  // A dash is what the server logs for a request without the X-Note header. An exact count of one
  // also rules out a repeated request.
  EXPECT_EQ(server.Count("GET /plain.bin X-Note=-"), 1) << server.Log();
  EXPECT_EQ(server.Count("GET /noted.bin X-Note=from-script"), 1) << server.Log();
  // The refused calls threw before any such request went out.
  EXPECT_EQ(server.Count("GET /bad X-Note=-"), 0) << server.Log();
}

// Downloads from a server whose certificate nobody trusts, in three sessions: without a handler,
// with one that accepts (after seeing the request), with one that throws; then a reply that is no
// integer, and a handler replaced by null. Each download reports how it ended (one left without
// a verdict never ends, and the test with it).
constexpr char kCertificateMain[] = R"JS(
const { app, sessionForPartition } = require('brontile');
const fs = require('fs');
const path = require('path');
const out = [];
process.on('uncaughtException', (e) => out.push('uncaught: ' + e.message));
const download = (name, install) => new Promise((resolve) => {
  const session = sessionForPartition(name);
  const folder = path.join(process.env.BRONTILE_TEST_DIR, name);
  fs.mkdirSync(folder);
  session.setDownloadFolder(folder);
  install(session);
  session.once('download-item', (event, item) => {
    item.on('finished', (e, state) => {
      out.push(name + ': ' + state);
      resolve();
    });
  });
  session.startDownload(process.env.SERVER_URL + 'served.bin');
});
const describe = (request) => [request.hostname, request.errorCode, request.verificationResult,
  request.validatedCertificate, request.isIssuedByKnownRoot, request.certificate.subjectName,
  typeof request.certificate.data].join(' ');
app.whenReady().then(async () => {
  const keep = setInterval(() => {}, 1000);
  await download('plain', () => {});
  await download('accepting', (session) => session.handleCertificateChecks((request, reply) => {
    out.push('asked: ' + describe(request));
    reply(0);
    try { reply(0); } catch (e) { out.push('again: ' + e.constructor.name); }
  }));
  await download('throwing', (session) => session.handleCertificateChecks(() => { throw new Error('no verdict'); }));
  await download('wordy', (session) => session.handleCertificateChecks((request, reply) => {
    try { reply('yes'); } catch (e) { out.push('wordy reply: ' + e.message); }
  }));
  await download('removed', (session) => {
    session.handleCertificateChecks((request, reply) => { out.push('removed asked'); reply(0); });
    session.handleCertificateChecks(null);
  });
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

// Runs five downloads of one file, each in a session of its own, so a handler installed for one
// cannot answer for another. The script awaits the end of each before starting the next, which
// makes the whole output comparable as one string.
TEST_F(SessionMethodsAppTest, TheCertificateHandlerDecidesAfterTheNetworksOwnCheck) {
  // Returns the certificate and its key as a pair; the check on the next line stops the test if
  // none could be made.
  const auto [cert, key] = net::testing::MakeLocalCertificate(temp().string());
  ASSERT_FALSE(cert.empty());
  const fs::path served = temp() / "served";
  fs::create_directories(served);
  ASSERT_EQ(std::system(("head -c 50000 /dev/urandom > '" + (served / "served.bin").string() + "'").c_str()), 0);
  // The port is picked first because the server and SERVER_URL must both name it. Waiting until it
  // answers keeps a slow server start from looking like a refused certificate.
  const int port = net::testing::FreeLocalPort();
  net::testing::TlsFileServer server(cert, key, port, served.string());
  ASSERT_TRUE(net::testing::WaitForLocalPort(port));
  const testing::AppOutcome outcome =
      Run({{"main.js", kCertificateMain}}, {{"SERVER_URL", "https://127.0.0.1:" + std::to_string(port) + "/"},
                                            {"BRONTILE_DIALOG_AGENT", BRONTILE_DIALOG_AGENT_SCRIPT},
                                            {"DIALOG_ANSWER", "default"}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // -202 goes with net::ERR_CERT_AUTHORITY_INVALID. The two spaces after that name are an empty
  // field: join() writes null, undefined and empty strings as nothing, and validatedCertificate
  // stands there. In 'wordy' the bad reply raises in the handler, which catches it, yet the
  // download still ends. 'removed' has no "removed asked" line, so passing null took the earlier
  // handler out.
  EXPECT_EQ(outcome.out,
            "plain: interrupted\n"
            "asked: 127.0.0.1 -202 net::ERR_CERT_AUTHORITY_INVALID  false 127.0.0.1 string\n"
            "again: TypeError\n"
            "accepting: completed\n"
            "uncaught: no verdict\n"
            "throwing: interrupted\n"
            "wordy reply: Argument at index 0 has the wrong type\n"
            "wordy: interrupted\n"
            "removed: interrupted\n");
  // A state of "completed" alone would not show that the right bytes arrived, so the accepted copy
  // is compared with the served file.
  EXPECT_EQ(std::system(("cmp -s '" + (temp() / "accepting" / "served.bin").string() + "' '" +
                         (served / "served.bin").string() + "'")
                            .c_str()),
            0);
  // An interrupted download must leave neither a partial nor an empty file in its session's
  // folder. The script creates these folders itself, so they exist even when nothing was stored.
  for (const char* refused : {"plain", "throwing", "wordy", "removed"}) EXPECT_TRUE(fs::is_empty(temp() / refused)) << refused;
}

// A page's preconnect links: each one is a `connect-hint` of the page's session with the URL and
// whether credentials may go along; the hinted server sees one connection. The style sheet link is
// no hint; its sheet is a data URL, since a load of its own from the hinted server could open a
// second connection while the hint's is still being made.
constexpr char kHintsMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const out = [];
const accepted = () => fs.readFileSync(process.env.SERVER_LOG, 'utf8').split('\n').filter((l) => l === 'accepted').length;
function until(check) {
  return new Promise((resolve) => { const poll = () => (check() ? resolve() : setTimeout(poll, 10)); poll(); });
}
app.whenReady().then(() => {
  const session = sessionForPartition('');
  let hints = 0;
  session.on('connect-hint', async (event, url, allowCredentials) => {
    out.push('hint: ' + url + ' ' + typeof url + ' ' + allowCredentials + ' ' + typeof allowCredentials);
    if (++hints < 2) return;
    await until(() => accepted() >= 1);
    out.push('accepted: ' + accepted());
    console.log(out.join('\n'));
    app.exit(0);
  });
  const window = new PageWindow({ show: false });
  fs.writeFileSync(path.join(__dirname, 'index.html'),
    '<link rel="stylesheet" href="data:text/css,p{}">' +
    '<link rel="preconnect" href="' + process.env.SERVER_URL + '">' +
    '<link rel="dns-prefetch PreConnect" href="http://127.0.0.1:9/other" crossorigin>' +
    '<link rel="preconnect" href="data:text/plain,x">');
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

// Four links give two hints. The rel value is treated as a list of words without regard to case,
// so "dns-prefetch PreConnect" counts; the crossorigin attribute turns the credentials flag to
// false; the preconnect to a data URL and the style sheet give none.
TEST_F(SessionMethodsAppTest, PreconnectLinksAreConnectHintsWithOneConnectionEach) {
  CountingServer server(temp() / "server.log");
  ASSERT_TRUE(server.up());
  // The script gets the path of the server's log and polls it for "accepted" lines, so it exits
  // after the connection was made and not after a fixed delay.
  const testing::AppOutcome outcome =
      Run({{"main.js", kHintsMain}}, {{"SERVER_URL", server.url()}, {"SERVER_LOG", (temp() / "server.log").string()}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "hint: " + server.url() + " string true boolean\n" +
                             "hint: http://127.0.0.1:9/other string false boolean\n"
                             "accepted: 1\n");
  // Counts again after the application has ended, which catches a second connection accepted after
  // the script took its own reading.
  EXPECT_EQ(server.Count("accepted"), 1) << server.Log();
}

// restoreDownload refuses incomplete and inconsistent records and makes an interrupted item of a
// complete one, after the call has returned.
constexpr char kRestoreMain[] = R"JS(
const { app, sessionForPartition } = require('brontile');
const out = [];
app.whenReady().then(() => {
  const session = sessionForPartition('restore');
  const good = { target: '/tmp/restored.bin', urlList: ['http://127.0.0.1:9/a.bin'], totalLength: 10, startOffset: 4 };
  const cases = [
    ['no path', { ...good, target: '' }],
    ['no chain', { ...good, urlList: [] }],
    ['no length', { ...good, totalLength: 0 }],
    ['offset at length', { ...good, startOffset: 10 }],
    ['offset past length', { ...good, startOffset: 11 }],
    ['not an object', 'text'],
  ];
  for (const [name, options] of cases) {
    try { session.restoreDownload(options); out.push(name + ': restored'); }
    catch (e) { out.push(name + ': ' + e.message); }
  }
  let returned = false;
  session.on('download-item', (event, item) => {
    out.push('item after return: ' + returned + ' ' + item.constructor.name);
    console.log(out.join('\n'));
    app.exit(0);
  });
  session.restoreDownload({ ...good, startedAt: Date.UTC(2020, 0, 2) });
  returned = true;
});
)JS";

// All cases vary one good record, so each refusal can be traced to the single field that was
// changed.
TEST_F(SessionMethodsAppTest, RestoreDownloadChecksItsRecord) {
  const testing::AppOutcome outcome = Run({{"main.js", kRestoreMain}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The offset must be strictly below the length: with a totalLength of 10, both 10 and 11 are
  // refused and 4 passes. The last line prints true because the item's event arrives after
  // restoreDownload has returned, so a listener may still be added right after the call.
  EXPECT_EQ(outcome.out,
            "no path: A restored download needs a target, a urlList and a totalLength\n"
            "no chain: A restored download needs a target, a urlList and a totalLength\n"
            "no length: A restored download needs a target, a urlList and a totalLength\n"
            "offset at length: The startOffset must be smaller than the totalLength\n"
            "offset past length: The startOffset must be smaller than the totalLength\n"
            "not an object: Argument at index 0 has the wrong type\n"
            "item after return: true DownloadItem\n");
}

// Warm-up: the server accepts the asked number of connections, and a later load of the origin
// uses one of them instead of opening its own.
constexpr char kWarmUpMain[] = R"JS(
const { app, urlLoading, sessionForPartition } = require('brontile');
const fs = require('fs');
const out = [];
const text = (f) => { try { f(); return 'ok'; } catch (e) { return e.message; } };
const accepted = () => fs.readFileSync(process.env.SERVER_LOG, 'utf8').split('\n').filter((l) => l === 'accepted').length;
function until(check) {
  return new Promise((resolve) => { const poll = () => (check() ? resolve() : setTimeout(poll, 10)); poll(); });
}
app.whenReady().then(async () => {
  const session = sessionForPartition('warm');
  const address = process.env.SERVER_URL;
  for (const [name, options] of [['seven', { address, socketCount: 7 }], ['zero', { address, socketCount: 0 }],
                                  ['negative', { address, socketCount: -1 }], ['no address', { socketCount: 2 }],
                                  ['relative', { address: '/path' }], ['empty', { address: '' }]])
    out.push(name + ': ' + text(() => session.warmUpConnections(options)));
  out.push('three: ' + text(() => session.warmUpConnections({ address, socketCount: 3 })));
  await until(() => accepted() >= 3);
  const loaded = await new Promise((resolve) => {
    const loader = urlLoading.createURLLoader({ url: address + 'after-warm-up', session });
    loader.on('data', (event, chunk, resume) => resume());
    loader.on('finished', () => resolve('finished'));
    loader.on('error', (event, message) => resolve(message));
  });
  // The pool takes a warm connection where its curl can adopt one; else the load opens its own.
  out.push('load: ' + loaded + ' ' + (accepted() === (process.env.ADOPTS === '1' ? 3 : 4)));
  const other = sessionForPartition('warm-six');
  out.push('six: ' + text(() => other.warmUpConnections({ address, socketCount: 6 })));
  const before = accepted();
  await until(() => accepted() >= before + 6);
  out.push('six accepted');
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

// Covers the bounds of socketCount, then three connections with a load that may reuse one of them,
// then the largest count in a second session.
TEST_F(SessionMethodsAppTest, WarmUpOpensTheAskedConnectionsAndLoadsTakeThem) {
  CountingServer server(temp() / "server.log");
  ASSERT_TRUE(server.up());
  // ADOPTS tells the script which total to expect after the load. version_num packs the version as
  // 0xXXYYZZ, so 0x080000 is 8.0.0 and 7.88.1 is 0x075801, which gives "0". The version is that of
  // the curl this test is linked with, so the expectation holds if the application uses the same
  // one.
  const testing::AppOutcome outcome =
      Run({{"main.js", kWarmUpMain}}, {{"SERVER_URL", server.url()},
                                        {"SERVER_LOG", (temp() / "server.log").string()},
                                        {"ADOPTS", curl_version_info(CURLVERSION_NOW)->version_num >= 0x080000 ? "1" : "0"}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // Counts of 7, 0 and -1 lie outside 1 to 6 and are refused, while 6 itself is taken. A missing,
  // a relative and an empty address share one message. "load: finished true" means three accepted
  // connections where a warm one is adopted, and four where the load opens its own.
  EXPECT_EQ(outcome.out,
            "seven: The socketCount must lie between 1 and 6\n"
            "zero: The socketCount must lie between 1 and 6\n"
            "negative: The socketCount must lie between 1 and 6\n"
            "no address: Option address must hold a valid URL, in the object.\n"
            "relative: Option address must hold a valid URL, in the object.\n"
            "empty: Option address must hold a valid URL, in the object.\n"
            "three: ok\n"
            "load: finished true\n"
            "six: ok\n"
            "six accepted\n");
  // The load reached the server once, so the connection count the script compared belongs to a
  // single request.
  EXPECT_EQ(server.Count("GET /after-warm-up X-Note=-"), 1) << server.Log();
}

// Spelling languages: one bad code writes nothing; an empty list turns checking off; codes are
// normalised. Dictionaries come from an application scheme: one served, one missing.
constexpr char kSpellingMain[] = R"JS(
const { app, Session, sessionForPartition } = require('brontile');
const out = [];
const text = (f) => { try { return JSON.stringify(f()); } catch (e) { return e.message; } };
app.whenReady().then(() => {
  const session = sessionForPartition('persist:spelling');
  out.push('available: ' + session.availableSpellingLanguages.includes('en-US') + ' ' +
           Array.isArray(Object.getOwnPropertyDescriptor(Session.prototype, 'availableSpellingLanguages').get.call(5)));
  out.push('start: ' + text(() => session.spellingLanguages()) + ' ' + session.isSpellingActive());
  out.push('one bad: ' + text(() => session.useSpellingLanguages(['en-US', 'xx-Bogus'])));
  out.push('after bad: ' + text(() => session.spellingLanguages()) + ' ' + session.spellingActive);
  out.push('none: ' + text(() => session.useSpellingLanguages([])) + ' ' + text(() => session.spellingLanguages()) +
           ' ' + session.isSpellingActive());
  session.spellingActive = true;
  out.push('setter: ' + session.isSpellingActive());
  session.setSpellingActive(false);
  out.push('method: ' + session.spellingActive);
  out.push('bad source: ' + text(() => Session.prototype.setDictionarySource.call(null, 'not a url')));
  session.protocolHandlers.handleSchemeWithBuffer('dict', (request, reply) => {
    if (request.url.endsWith('/fr-FR.dic')) reply({ mimeType: 'text/plain', data: Buffer.from('bonjour\n') });
    else reply({ statusCode: 404, data: Buffer.from('missing') });
  });
  session.setDictionarySource('dict://host/dictionaries/');
  const events = [];
  const finish = () => {
    if (events.length < 5) return;
    out.push('events: ' + events.join(', '));
    console.log(out.join('\n'));
    app.exit(0);
  };
  for (const [name, short] of [['spellcheck-dictionary-download-begin', 'begun'],
                               ['spellcheck-dictionary-download-success', 'done'],
                               ['spellcheck-dictionary-download-failure', 'failed'],
                               ['spellcheck-dictionary-initialized', 'ready']]) {
    session.on(name, (event, language) => { events.push(short + ' ' + language); finish(); });
  }
  out.push('use: ' + text(() => session.useSpellingLanguages(['fr_fr', 'de'])) + ' ' +
           text(() => session.spellingLanguages()) + ' ' + session.isSpellingActive());
});
)JS";

// The script ends after five events, three for the served fr-FR and two for the missing de-DE, so
// both downloads have reached their outcome before the stored files are checked.
TEST_F(SessionMethodsAppTest, SpellingLanguagesAndDictionaries) {
  const testing::AppOutcome outcome = Run({{"main.js", kSpellingMain}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The list is validated as a whole: en-US precedes the bad code and is still not stored. 'fr_fr'
  // becomes fr-FR and a bare 'de' becomes de-DE. Setting a non-empty list also turns checking back
  // on, which setSpellingActive(false) had just switched off. The word undefined is what the
  // script prints for a call that returns nothing.
  EXPECT_EQ(outcome.out,
            "available: true true\n"
            "start: [] true\n"
            "one bad: The spelling language \"xx-Bogus\" is not a supported language.\n"
            "after bad: [] true\n"
            "none: undefined [] false\n"
            "setter: true\n"
            "method: false\n"
            "bad source: The dictionary source must be a valid URL, like https://dictionaries.example/a.\n"
            "use: undefined [\"fr-FR\",\"de-DE\"] true\n"
            "events: begun fr-FR, begun de-DE, done fr-FR, ready fr-FR, failed de-DE\n");
  // The 'persist:' prefix is dropped and the rest of the partition's name is the folder. The path
  // starts at the XDG_CONFIG_HOME that Run sets.
  const fs::path folder = home() / ".config" / "Brontile" / "Partitions" / "spelling";
  std::string stored;
  EXPECT_TRUE(base::ReadFileToString(base::FilePath((folder / "fr-FR.dic").string()), &stored));
  // The stored dictionary is byte for byte what the scheme's handler replied, newline included.
  EXPECT_EQ(stored, "bonjour\n");
  // The 404 reply has a body too, "missing", and this makes sure that it was not stored as a
  // dictionary.
  EXPECT_FALSE(fs::exists(folder / "de-DE.dic"));
}

// The user's words survive a restart; a session in memory keeps none.
constexpr char kWordsMain[] = R"JS(
const { app, sessionForPartition } = require('brontile');
const out = [];
app.whenReady().then(async () => {
  const session = sessionForPartition('persist:words');
  out.push('before: ' + JSON.stringify(await session.customWords()));
  if (process.env.ROUND === '1') {
    out.push('add: ' + session.addCustomWord('brontilely') + ' ' + session.addCustomWord('brontilely') + ' ' +
             session.addCustomWord('two words') + ' ' + session.addCustomWord('zyzzyva'));
    out.push('remove: ' + session.removeCustomWord('zyzzyva') + ' ' + session.removeCustomWord('absent'));
    out.push('after: ' + JSON.stringify(await session.customWords()));
    const memory = sessionForPartition('scratch');
    out.push('memory: ' + memory.addCustomWord('brontilely') + ' ' + memory.removeCustomWord('brontilely') + ' ' +
             JSON.stringify(await memory.customWords()));
  }
  console.log(out.join('\n'));
  // The words are written on a sequence of their own: give it a moment before quitting.
  setTimeout(() => app.exit(0), 200);
});
)JS";

// Runs the application twice over the same home. What the second process prints can have come from
// disk alone, as the two share no memory.
TEST_F(SessionMethodsAppTest, CustomWordsSurviveARestart) {
  const testing::AppOutcome first = Run({{"main.js", kWordsMain}}, {{"ROUND", "1"}});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // The second add of the same word and the one with a space in it return false; removing a word
  // that is not there does too. In the session without 'persist:' both adding and removing fail,
  // and its list stays empty.
  EXPECT_EQ(first.out,
            "before: []\n"
            "add: true false false true\n"
            "remove: true false\n"
            "after: [\"brontilely\"]\n"
            "memory: false false []\n");
  // With ROUND at 2 the script skips its changes and prints the stored words once, so the output
  // is a single line.
  const testing::AppOutcome second = Run({{"main.js", kWordsMain}}, {{"ROUND", "2"}});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // Checks the removal along with the addition: zyzzyva was added and removed in the first run and
  // must not come back.
  EXPECT_EQ(second.out, "before: [\"brontilely\"]\n");
}

}  // namespace
}  // namespace runtime
