// A session's extensions in applications run by the brontile executable: installing folders the
// test writes, looking them up, listing and removing them with their events, a message from an
// extension page to a tab, which only the extension's own session can address, code run in tabs
// (by extensions whose manifest asks for the interface), and content scripts registered in one run
// that still run in the next, and message listeners that throw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Keeps what a test writes under one temporary folder: `extensions` for the folders to install,
// `app` for the application and `home` for its profile. gtest builds a new fixture for each test,
// so one test's extensions do not show up in another's lists. Within a test the folder stays the
// same, so a second Run finds the profile the first one left, which the restart test depends on.
class ExtensionsAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test's body, so temp() and home() are not used on
    // a folder that was never created.
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    fs::create_directories(home());
  }
  fs::path temp() const { return temp_.GetPath().value(); }
  fs::path home() const { return temp() / "home"; }

  // An extension folder under the test's folder: the manifest's fields and its files.
  void WriteExtension(const std::string& name, const std::string& manifest_fields,
                      const std::map<std::string, std::string>& files = {}) {
    const fs::path dir = temp() / "extensions" / name;
    fs::create_directories(dir);
    // The fields are pasted after a comma, so they must be at least one JSON member without outer
    // braces or a trailing comma, such as "name": "Plain"; an empty string would leave invalid
    // JSON. The fixed version "1.2" is the one the record check expects. A failing ASSERT leaves
    // this helper only: the test is marked as failed but its body goes on.
    ASSERT_TRUE(base::WriteFile(base::FilePath((dir / "manifest.json").string()),
                                R"({"manifest_version": 3, "version": "1.2", )" + manifest_fields + "}"));
    // Just the extension's own folder is created above, so file names are given without
    // subfolders. The text goes out as the bytes of the std::string, which lets a test write a
    // script that is not valid UTF-8.
    for (const auto& [file, text] : files) ASSERT_TRUE(base::WriteFile(base::FilePath((dir / file).string()), text));
  }

  // Writes the application anew around the given main script, runs it and hands back its exit code
  // and both output streams. The profile is not cleared between calls. The writes are checked with
  // EXPECT because gtest's ASSERT macros need a function that returns void.
  testing::AppOutcome Run(const std::string& main) {
    fs::create_directories(temp() / "app");
    EXPECT_TRUE(base::WriteFile(base::FilePath((temp() / "app" / "main.js").string()), main));
    EXPECT_TRUE(base::WriteFile(base::FilePath((temp() / "app" / "package.json").string()), R"({"main": "main.js"})"));
    // The scripts find the extension folders through BRONTILE_TEST_DIR. By the XDG convention
    // XDG_CONFIG_HOME takes precedence over HOME, so both are set to lead into the test's home.
    return testing::RunApplication((temp() / "app").string(), temp_.GetPath(),
                                   {{"HOME", home().string()},
                                    {"XDG_CONFIG_HOME", (home() / ".config").string()},
                                    {"BRONTILE_TEST_DIR", temp().string()},
                                    {"BRONTILE_WINDOW_STATE", (temp() / "windows.json").string()}});
  }

  base::ScopedTempDir temp_;
};

// Collects a line per step in `out` and prints them together just before the exit. `settle` turns
// a rejection into text, so a refused install does not end the script. The warning handler records
// whether the message names the permission instead of the message itself, which keeps its wording
// out of the expectation. The event count is taken after the three refused installs and before the
// first good one, so a refusal that raised an event would show.
constexpr char kMethodsMain[] = R"JS(
const { app, sessionForPartition } = require('brontile');
const path = require('path');
const dir = path.join(process.env.BRONTILE_TEST_DIR, 'extensions');
const out = [];
const settle = (p) => p.then((e) => 'resolved ' + e.name, (e) => 'rejected ' + e.constructor.name + ': ' + e.message);
process.on('warning', (w) => out.push('warning ' + w.name + ' ' + w.message.includes('unknownThing')));
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  const events = [];
  for (const name of ['extension-loaded', 'extension-unloaded'])
    session.on(name, (event, extension) => events.push(name + ' ' + extension.name));
  out.push('relative: ' + await settle(session.installExtension('extensions/plain')));
  out.push('memory: ' + await settle(sessionForPartition('in-memory').installExtension(path.join(dir, 'plain'))));
  out.push('missing: ' + await settle(session.installExtension(path.join(dir, 'none'))));
  out.push('events before: ' + events.length + ' listed ' + session.listExtensions().length);
  const plain = await session.installExtension(path.join(dir, 'plain'));
  out.push('record: ' + JSON.stringify([plain.id.length, plain.name, plain.path === path.join(dir, 'plain'),
                                        plain.version, plain.url === 'brontile-add-ons://' + plain.id + '/',
                                        plain.manifest.description]));
  out.push('warned: ' + await settle(session.installExtension(path.join(dir, 'warned'), { allowFileLinks: true })));
  out.push('app: ' + await settle(session.installExtension(path.join(dir, 'app'))));
  out.push('listed: ' + session.listExtensions().map((e) => e.name).sort().join(','));
  out.push('by id: ' + session.extensionById(plain.id).name + ' ' + session.extensionById('abc'));
  session.uninstallExtension(plain.id);
  out.push('after: ' + session.extensionById(plain.id) + ' ' + session.listExtensions().map((e) => e.name).sort().join(','));
  out.push('events: ' + events.join(','));
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

// Three folders cover three outcomes: a plain install, an install with a warning, and an app that
// installs without being listed. The fourth folder name the script uses, `none`, is never written,
// which gives the missing directory.
TEST_F(ExtensionsAppTest, InstallLookUpListAndUninstall) {
  WriteExtension("plain", R"("name": "Plain", "description": "d")");
  // A permission the browser does not know leads to a warning, not a refusal: the promise still
  // resolves with the extension.
  WriteExtension("warned", R"("name": "Warned", "permissions": ["unknownThing"])");
  // The page named here is not written to the folder, and the install is expected to resolve all
  // the same.
  WriteExtension("app", R"("name": "Local app", "app": {"launch": {"local_path": "main.html"}})");
  const testing::AppOutcome run = Run(kMethodsMain);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // Stops with the error stream in the message when the run ended well but printed nothing,
  // instead of a row of failed substring checks that say little.
  ASSERT_FALSE(run.out.empty()) << run.err;
  // The label fixes where a line starts and the final newline where it ends, so extra text after
  // the value fails the check. Two lines in one string must also follow each other directly.
  EXPECT_THAT(run.out, HasSubstr("relative: rejected Error: An extension can only be installed from an absolute file "
                                 "path\n"
                                 "memory: rejected Error: Only a session kept on disk can install extensions\n"));
  // Matched as a prefix because the path that follows lies in the temporary folder and changes
  // with each run.
  EXPECT_THAT(run.out, HasSubstr("missing: rejected Error: Extension directory not found: "));
  // The two refusals never reached the extension system; the built-in viewer of a session kept on
  // disk is listed from the start.
  EXPECT_THAT(run.out, HasSubstr("events before: 0 listed 1\n"));
  // By position: the length of the id, the name, whether the path is the one passed in, the
  // version from WriteExtension, whether the URL is built from the id, and the description, which
  // is read from the record's copy of the manifest fields.
  EXPECT_THAT(run.out, HasSubstr("record: [32,\"Plain\",true,\"1.2\",true,\"d\"]\n"));
  // Checked by itself because an event handler adds this line, so its place among the steps is not
  // part of the expectation.
  EXPECT_THAT(run.out, HasSubstr("warning ExtensionLoadWarning true\n"));
  EXPECT_THAT(run.out, HasSubstr("warned: resolved Warned\napp: resolved Local app\n"));
  // An app whose page is in its package is installed, but not listed.
  EXPECT_THAT(run.out, HasSubstr("listed: Document Viewer,Plain,Warned\n"));
  // An id that belongs to no extension gives null; undefined would be printed as such and fail
  // here.
  EXPECT_THAT(run.out, HasSubstr("by id: Plain null\n"));
  // The script does not await uninstallExtension, so this also requires the extension to be gone
  // from both the lookup and the list by the time the call returns.
  EXPECT_THAT(run.out, HasSubstr("after: null Document Viewer,Warned\n"));
  // The whole line is compared, so order and number count: the app that is not listed still raises
  // its loaded event, the built-in viewer raises none after the listeners were added, and the
  // unloaded event has arrived before the next statement reads the array.
  EXPECT_THAT(run.out, HasSubstr("events: extension-loaded Plain,extension-loaded Warned,extension-loaded Local app,"
                                 "extension-unloaded Plain\n"));
}

// Installs one folder in two sessions. Both copies get the same id and so the same URLs, which
// leaves the session as the difference between `receiver` and `foreign`. `load` subscribes before
// it calls loadUrl so that the event cannot be missed, and waiting for it means that the
// receiver's inline script has added its listener before the first message. `send` turns both an
// answer and an error into text.
constexpr char kMessagingMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const dir = path.join(process.env.BRONTILE_TEST_DIR, 'extensions');
const out = [];
const load = (page, url) => new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl(url); });
const open = async (url, partition) => {
  const page = new PageWindow({ show: false, pagePreferences: partition ? { partition } : {} }).page;
  await load(page, url);
  return page;
};
const send = (page, tab, options) => page.executeJavaScript(
    `addOns.tabs.sendMessage(${tab.id}, {n: 21}${options ? ', ' + JSON.stringify(options) : ''})
       .then((r) => 'answer ' + JSON.stringify(r), (e) => 'error ' + e.message)`);
app.whenReady().then(async () => {
  const main = sessionForPartition('');
  const other = sessionForPartition('persist:other');
  const extension = await main.installExtension(path.join(dir, 'messenger'));
  // The same folder in the other session: the same id.
  const again = await other.installExtension(path.join(dir, 'messenger'));
  out.push('same id: ' + (again.id === extension.id));
  const receiver = await open(extension.url + 'receiver.html');
  const foreign = await open(extension.url + 'receiver.html', 'persist:other');
  const plain = await open(pathToFileURL(path.join(dir, 'messenger', 'plain.html')).href);
  const sender = await open(extension.url + 'sender.html');
  const foreignSender = await open(extension.url + 'sender.html', 'persist:other');
  out.push('api: ' + await sender.executeJavaScript('typeof addOns.tabs.sendMessage + " " + (addOns.id === "' +
                                                   extension.id + '")') + ' ' +
           await plain.executeJavaScript('typeof globalThis.addOns'));
  out.push('same session: ' + await send(sender, receiver));
  out.push('sender: ' + await receiver.executeJavaScript('JSON.stringify(globalThis.heard)'));
  out.push('sender tab is its page: ' + (JSON.parse(await receiver.executeJavaScript('JSON.stringify(globalThis.heard)')).tab === sender.id));
  out.push('main frame only: ' + await send(sender, receiver, { frameId: 0 }));
  out.push('other session: ' + await send(sender, foreign));
  out.push('from the other session: ' + await send(foreignSender, receiver));
  out.push('foreign heard: ' + await foreign.executeJavaScript('String(globalThis.heard)'));
  out.push('plain page: ' + await send(sender, plain));
  out.push('no such tab: ' + await send(sender, { id: 987654 }));
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

// Sends the same message within a session, across sessions in both directions, to a page without
// listeners and to a tab that does not exist. The receiver keeps what it heard in a global, so the
// script can check the delivery apart from the answer.
TEST_F(ExtensionsAppTest, AnExtensionPageMessagesATabOfItsOwnSessionOnly) {
  // The listener doubles the number, so 21 comes back as 42, which shows that the message's
  // content arrived and not just a signal. It reduces the sender's URL to its last part and the id
  // to a comparison, which keeps the generated id out of the expected text.
  WriteExtension("messenger", R"("name": "Messenger")",
                 {{"receiver.html", R"(<title>receiver</title><script>
addOns.onMessage.addListener((message, sender, sendResponse) => {
  globalThis.heard = { id: sender.id === addOns.id, url: sender.url.split('/').pop(), tab: sender.tab.id };
  sendResponse({ doubled: message.n * 2, at: location.pathname });
});
</script>)"},
                  {"sender.html", "<title>sender</title>"},
                  {"plain.html", "<title>plain</title>"}});
  const testing::AppOutcome run = Run(kMessagingMain);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("same id: true\n"));
  // The first two words come from the extension's page, the last from the file page, where
  // `addOns` must not exist at all.
  EXPECT_THAT(run.out, HasSubstr("api: function true undefined\n"));
  EXPECT_THAT(run.out, HasSubstr("same session: answer {\"doubled\":42,\"at\":\"/receiver.html\"}\n"));
  // Stops before the tab id, which is not known in advance; the next check compares that id with
  // the sending page's own.
  EXPECT_THAT(run.out, HasSubstr("sender: {\"id\":true,\"url\":\"sender.html\""));
  EXPECT_THAT(run.out, HasSubstr("sender tab is its page: true\n"));
  EXPECT_THAT(run.out, HasSubstr("main frame only: answer {\"doubled\":42,\"at\":\"/receiver.html\"}\n"));
  // The four failing sends share one text, so the sender cannot tell a tab of another session from
  // one that does not exist.
  const std::string unreachable = "error Could not establish connection: the receiving end does not exist.";
  EXPECT_THAT(run.out, HasSubstr("other session: " + unreachable + "\n"));
  EXPECT_THAT(run.out, HasSubstr("from the other session: " + unreachable + "\n"));
  // The error alone would not prove that nothing was delivered. The global is still unset after
  // the attempt, so the other session's listener did not run.
  EXPECT_THAT(run.out, HasSubstr("foreign heard: undefined\n"));
  // This page is in the sender's own session, so here the missing listener is the reason and not
  // the session.
  EXPECT_THAT(run.out, HasSubstr("plain page: " + unreachable + "\n"));
  EXPECT_THAT(run.out, HasSubstr("no such tab: " + unreachable + "\n"));
}

// `run` goes through addOns.call with the method's name as a string, which also works in a page
// that lacks the `scripting` object. That is how the script reaches the browser's own refusal and
// not just a missing property. The function travels as source text with its arguments as JSON. The
// target page lies beside the extension folders, not in one of them, and is opened as a file in
// both sessions.
constexpr char kExecuteScriptMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const dir = path.join(process.env.BRONTILE_TEST_DIR, 'extensions');
const out = [];
const load = (page, url) => new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl(url); });
const open = async (url, partition) => {
  const page = new PageWindow({ show: false, pagePreferences: partition ? { partition } : {} }).page;
  await load(page, url);
  return page;
};
const run = (page, details) => page.executeJavaScript(
    `addOns.call('scripting.executeScript', ${JSON.stringify(details)})
       .then((r) => 'answer ' + JSON.stringify(r), (e) => 'error ' + e.message)`);
app.whenReady().then(async () => {
  const extension = await sessionForPartition('').installExtension(path.join(dir, 'injector'));
  const target = await open(pathToFileURL(path.join(dir, 'target.html')).href);
  const foreign = await open(pathToFileURL(path.join(dir, 'target.html')).href, 'persist:other');
  const injector = await open(extension.url + 'injector.html');
  out.push('function: ' + await run(injector, { target: { tabId: target.id },
                                                func: '(a, b) => document.title + ":" + (a + b)', args: [20, 22] }));
  out.push('world: ' + await run(injector, { target: { tabId: target.id }, func: '() => typeof pageSecret' }));
  out.push('file: ' + await run(injector, { target: { tabId: target.id }, files: ['inject.js'] }));
  out.push('latin1: ' + await run(injector, { target: { tabId: target.id }, files: ['latin1.js', 'other.js'] }));
  out.push('other session: ' + await run(injector, { target: { tabId: foreign.id }, func: '() => 1' }));
  out.push('both: ' + await run(injector, { target: { tabId: target.id }, func: '() => 1', files: ['inject.js'] }));
  // Each page sees the interfaces its manifest asks for; the browser refuses the others.
  const interfaces = (page) => page.executeJavaScript(
      `Object.keys(addOns).filter((k) => typeof addOns[k] === 'object' && k !== 'onMessage').sort().join(',') +
       ' ' + typeof (addOns.scripting && addOns.scripting.executeScript)`);
  out.push('injector interfaces: ' + await interfaces(injector));
  const unscripted = await sessionForPartition('').installExtension(path.join(dir, 'unscripted'));
  const bare = await open(unscripted.url + 'page.html');
  out.push('unscripted interfaces: ' + await interfaces(bare));
  out.push('unscripted: ' + await run(bare, { target: { tabId: target.id }, func: '() => 1' }));
  out.push('through the interface: ' + await injector.executeJavaScript(
      `addOns.scripting.executeScript({ target: { tabId: ${target.id} }, func: '() => String(6 * 7)' })
         .then((r) => JSON.stringify(r.map((f) => f.result)), (e) => 'error ' + e.message)`));
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

// Both extensions ask for the same hosts and differ in the `scripting` permission, so a refusal of
// the second one can be put down to that permission.
TEST_F(ExtensionsAppTest, AnExtensionRunsCodeInATabOfItsSession) {
  WriteExtension("unscripted", R"("name": "Unscripted", "host_permissions": ["<all_urls>"])",
                 {{"page.html", "<title>unscripted</title>"}});
  // The value of a script's last expression is its result, so inject.js answers the upper-case
  // title. A lone 0xE9 byte, and 0xFF anywhere, is not valid UTF-8: both latin1.js and other.js
  // are unreadable, and the expected error names the first in the list.
  WriteExtension("injector",
                 R"("name": "Injector", "permissions": ["scripting"], "host_permissions": ["<all_urls>"])",
                 {{"injector.html", "<title>injector</title>"},
                  {"inject.js", "document.body.dataset.seen = 'yes'; document.title.toUpperCase()"},
                  {"latin1.js", "'caf\xe9'"},
                  {"other.js", "'\xff'"}});
  // A top-level `var` becomes a global of the page's main world, so the extension's code would
  // find `pageSecret` if it ran there.
  ASSERT_TRUE(base::WriteFile(base::FilePath((temp() / "extensions" / "target.html").string()),
                              "<title>target</title><body><script>var pageSecret = 1;</script></body>"));
  const testing::AppOutcome run = Run(kExecuteScriptMain);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The answer is checked in two pieces because the document id between them differs from run to
  // run. The second piece holds the page's title and the sum of the arguments, 20 + 22 = 42.
  EXPECT_THAT(run.out, HasSubstr("function: answer [{\"documentId\":"));
  EXPECT_THAT(run.out, HasSubstr("\"frameId\":0,\"result\":\"target:42\"}]\n"));
  // The extension's code runs in a world of its own: the page's globals are not there.
  EXPECT_THAT(run.out, HasSubstr("\"result\":\"undefined\"}]\n"));
  EXPECT_THAT(run.out, HasSubstr("\"result\":\"TARGET\"}]\n"));
  EXPECT_THAT(run.out, HasSubstr("latin1: error Could not load file: 'latin1.js'. It isn't UTF-8 encoded.\n"));
  // The tab exists, but in the other session; the error is the one for an unknown tab and gives
  // nothing away about it.
  EXPECT_THAT(run.out, HasSubstr("other session: error No tab with id: "));
  EXPECT_THAT(run.out, HasSubstr("both: error Exactly one of 'func' and 'files' must be given.\n"));
  // The script lists the members of `addOns` that are objects, without `onMessage`, so functions
  // such as `call` do not appear. `i18n`, `runtime` and `tabs` are there in both pages although
  // neither manifest asks for them; `scripting` is there for the injector alone.
  EXPECT_THAT(run.out, HasSubstr("injector interfaces: i18n,runtime,scripting,tabs function\n"));
  EXPECT_THAT(run.out, HasSubstr("unscripted interfaces: i18n,runtime,tabs undefined\n"));
  EXPECT_THAT(run.out, HasSubstr("unscripted: error scripting.executeScript cannot be called. The extension "
                                 "interface 'scripting' is not available: the manifest does not ask for the "
                                 "permission 'scripting'.\n"));
  // The quotes matter: the function returns String(6 * 7), so the result must come through as a
  // string and not as the number 42.
  EXPECT_THAT(run.out, HasSubstr("through the interface: [\"42\"]\n"));
}

// One script serves both runs: the file `registered` in the test's folder tells them apart, and
// only a run that does not find it registers anything. JSON.stringify gives undefined for a call
// without a result, hence "answer undefined". The list is parsed after slice(7), which cuts the 7
// characters of "answer ".
constexpr char kContentScriptsMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const dir = path.join(process.env.BRONTILE_TEST_DIR, 'extensions');
const out = [];
const load = (page, url) => new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl(url); });
const open = async (url) => {
  const page = new PageWindow({ show: false }).page;
  await load(page, url);
  return page;
};
const call = (page, name, ...args) => page.executeJavaScript(
    `addOns.call(${JSON.stringify(name)}, ...${JSON.stringify(args)})
       .then((r) => 'answer ' + JSON.stringify(r), (e) => 'error ' + e.message)`);
// The idle scripts run in a task after the document's end: wait for their mark.
const marks = (page) => page.executeJavaScript(`new Promise((resolve) => {
  const look = () => document.body.dataset.idle ? resolve(document.title + ' / ' + document.body.dataset.idle)
                                                : setTimeout(look, 20);
  look();
})`);
app.whenReady().then(async () => {
  const extension = await sessionForPartition('').installExtension(path.join(dir, 'content'));
  const page = await open(extension.url + 'page.html');
  const target = pathToFileURL(path.join(dir, 'target.html')).href;
  // The first run registers; the next finds what it kept.
  const registered = path.join(process.env.BRONTILE_TEST_DIR, 'registered');
  if (!fs.existsSync(registered)) {
    fs.writeFileSync(registered, '');
    out.push('register: ' + await call(page, 'scripting.registerContentScripts', [
      { id: 'start', matches: ['file:///*'], js: ['start.js'], runAt: 'document_start' },
      { id: 'idle', matches: ['file:///*'], js: ['idle.js'], css: ['idle.css'] },
      { id: 'session', matches: ['file:///*'], js: ['session.js'], runAt: 'document_end',
        persistAcrossSessions: false },
    ]));
    out.push('duplicate: ' + await call(page, 'scripting.registerContentScripts', [
      { id: 'start', matches: ['file:///*'], js: ['start.js'] }]));
  }
  out.push('listed: ' + JSON.parse((await call(page, 'scripting.getRegisteredContentScripts')).slice(7))
                            .map((s) => s.id + ':' + s.runAt + ':' + s.persistAcrossSessions).join(','));
  const tab = await open(target);
  out.push('marks: ' + await marks(tab));
  out.push('main world: ' + await tab.executeJavaScript('String(globalThis.startSecret)'));
  out.push('tabs.executeScript: ' + await call(page, 'tabs.executeScript', tab.id,
                                               { code: 'document.body.dataset.idle + ":" + typeof startSecret' }));
  out.push('tabs.executeScript file: ' + await call(page, 'tabs.executeScript', tab.id, { file: 'idle.js' }));
  out.push('tabs.executeScript no frame: ' + await call(page, 'tabs.executeScript', tab.id,
                                                        { code: '1', frameId: 4242 }));
  out.push('tabs.executeScript no tab: ' + await call(page, 'tabs.executeScript', 987654, { code: '1' }));
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

// Runs the same application twice over one profile. Of the three scripts registered in the first
// run, the second must find the two that persist and not the one registered with
// persistAcrossSessions false.
TEST_F(ExtensionsAppTest, RegisteredContentScriptsRunInMatchingPagesAndOutliveARestart) {
  // Each script leaves a different mark: start.js an attribute on the root element, session.js a
  // word in the title, idle.js a text in the body's data. idle.js appends to its mark, so a second
  // run in the same page would give "idle;idle;". Its last expression, 'ran', is what
  // tabs.executeScript answers for the file.
  WriteExtension("content", R"("name": "Content", "permissions": ["scripting"], "host_permissions": ["file:///*"])",
                 {{"page.html", "<title>content</title>"},
                  {"start.js", "var startSecret = 'isolated'; document.documentElement.dataset.start = 'yes';"},
                  {"idle.js", "document.body.dataset.idle = (document.body.dataset.idle || '') + 'idle;'; 'ran'"},
                  {"idle.css", "p { color: red }"},
                  {"session.js", "document.title += ' session';"}});
  // The page's own script sees what the start script did before it: it ran first.
  ASSERT_TRUE(base::WriteFile(base::FilePath((temp() / "extensions" / "target.html").string()),
                              "<title>target</title><body><p>x</p><script>document.title += ' start=' + "
                              "document.documentElement.dataset.start;</script></body>"));
  testing::AppOutcome first = Run(kContentScriptsMain);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("register: answer undefined\n"));
  EXPECT_THAT(first.out, HasSubstr("duplicate: error Duplicate script ID 'start'\n"));
  // The `idle` script was registered without runAt and persistAcrossSessions, so its entry shows
  // the defaults, document_idle and true. The line ends after three entries, so the refused
  // duplicate added nothing.
  EXPECT_THAT(first.out, HasSubstr("listed: start:document_start:true,idle:document_idle:true,"
                                   "session:document_end:false\n"));
  // The title records the order: "target" from the markup, " start=yes" from the page's script,
  // which would have added "start=undefined" had start.js not run yet, then " session" at the
  // document's end. The idle mark follows the slash.
  EXPECT_THAT(first.out, HasSubstr("marks: target start=yes session / idle;\n"));
  // The page's main world does not see the extension's world.
  EXPECT_THAT(first.out, HasSubstr("main world: undefined\n"));
  // A `typeof` of string means that code run through tabs.executeScript shares the world of the
  // extension's content scripts, where start.js declared the variable. The script makes this call
  // before it runs idle.js by hand, so the mark still reads "idle;" once.
  EXPECT_THAT(first.out, HasSubstr("tabs.executeScript: answer [\"idle;:string\"]\n"));
  EXPECT_THAT(first.out, HasSubstr("tabs.executeScript file: answer [\"ran\"]\n"));
  // The tab is real but has no frame 4242. The tab's id would come next, so the text is cut there;
  // the check below can be complete because the script chose that id itself.
  EXPECT_THAT(first.out, HasSubstr("tabs.executeScript no frame: error No frame with id 4242 in tab "));
  EXPECT_THAT(first.out, HasSubstr("tabs.executeScript no tab: error No tab with id: 987654.\n"));

  // The next run registers nothing: the kept scripts come back, the session's one does not.
  testing::AppOutcome second = Run(kContentScriptsMain);
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  // The second run installs the folder again before it asks for the list, so the registrations
  // must survive the new install as well as the restart. The newline right after the second entry
  // rules out the session's script.
  EXPECT_THAT(second.out, HasSubstr("listed: start:document_start:true,idle:document_idle:true\n"));
  // The title lacks " session", so that script is not just absent from the list but did not run in
  // the page either.
  EXPECT_THAT(second.out, HasSubstr("marks: target start=yes / idle;\n"));
}

// `hosts` looks through the open pages anew at each call, while `host` keeps the page found right
// after the install, whose URL is read later. The listener is attached with no await in between,
// so the worker's first line is not lost. The worker's id occurs twice in that line, hence split
// and join, which replace both.
constexpr char kBackgroundMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const path = require('path');
const dir = path.join(process.env.BRONTILE_TEST_DIR, 'extensions');
const out = [];
let keep;
const hosts = () => process._linkedBinding('brontile_browser_page').getAllPages().filter((p) => p.getUrl().endsWith('/_generated_background_page.html') ||
                                             p.getType() === 'backgroundPage');
app.whenReady().then(async () => {
  // A window keeps the application running while it waits for the worker.
  keep = new PageWindow({ show: false });
  const session = sessionForPartition('');
  const worker = await session.installExtension(path.join(dir, 'worker'));
  // The host's renderer runs the worker: its console is the host page's (listened to before the
  // page can have loaded).
  const host = hosts();
  const said = new Promise((resolve) => {
    host[0].on('console-output', (event, level, message) => { if (message.startsWith('worker ')) resolve(message); });
  });
  await session.installExtension(path.join(dir, 'plain'));
  out.push('hosts: ' + hosts().length + ' ' + hosts().map((p) => p.getType()).join(','));
  const line = await said;
  out.push('worker says: ' + line.split(worker.id).join('ID'));
  out.push('host url: ' + host[0].getUrl().replace(worker.id, 'ID'));
  session.uninstallExtension(worker.id);
  out.push('after: ' + hosts().length);
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

TEST_F(ExtensionsAppTest, ABackgroundWorkerRunsInAHostPageWhileItsExtensionIsThere) {
  // The worker prints what it sees of its surroundings: `addOns` is an object there, while
  // `document` is undefined, as in a worker's scope and unlike a page's. The path given to getURL
  // starts with a slash, and the expected URL has a single one after the id.
  WriteExtension("worker", R"("name": "Worker", "background": {"service_worker": "bg.js"})",
                 {{"bg.js", "console.log('worker ' + typeof addOns + ' ' + addOns.id + ' ' + "
                            "addOns.getURL('/p.html') + ' ' + typeof document);"}});
  // An extension without a background entry, installed before the hosts are counted: the count
  // must stay at 1.
  WriteExtension("plain", R"("name": "Plain")");
  const testing::AppOutcome run = Run(kBackgroundMain);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  ASSERT_FALSE(run.out.empty()) << run.err;
  EXPECT_THAT(run.out, HasSubstr("hosts: 1 backgroundPage\n"));
  EXPECT_THAT(run.out, HasSubstr("worker says: worker object ID brontile-add-ons://ID/p.html undefined\n"));
  EXPECT_THAT(run.out, HasSubstr("host url: brontile-add-ons://ID/_generated_background_page.html\n"));
  // Read straight after uninstallExtension without an await, so the host page must have left the
  // list of pages when the call returns.
  EXPECT_THAT(run.out, HasSubstr("after: 0\n"));
}


// An extension page's message listeners whose code throws: each exception is the page's uncaught
// exception, once, and the listeners after it are still asked, also in a page that replaced what
// the runtime's own dispatch might have borrowed from it (`slice`, `console.error`).
constexpr char kThrowingListenersMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const path = require('path');
const dir = path.join(process.env.BRONTILE_TEST_DIR, 'extensions');
const out = [];
const load = (page, url) => new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl(url); });
app.whenReady().then(async () => {
  const extension = await sessionForPartition('').installExtension(path.join(dir, 'listeners'));
  const receiver = new PageWindow({ show: false }).page;
  // The console's reports travel apart from the answers: they are gathered, and printed once all
  // five expected have come (and one more round trip has passed, for any doubles).
  const seen = [];
  let allSeen;
  const five = new Promise((resolve) => { allSeen = resolve; });
  receiver.on('console-output', (e, level, message) => {
    seen.push('console ' + level + ' ' + message);
    if (seen.length === 5) allSeen();
  });
  await load(receiver, extension.url + 'receiver.html');
  const sender = new PageWindow({ show: false }).page;
  await load(sender, extension.url + 'sender.html');
  for (const n of [1, 2]) {
    out.push('answer ' + await sender.executeJavaScript(
        `addOns.tabs.sendMessage(${receiver.id}, ${n}).then((r) => JSON.stringify(r), (e) => 'error ' + e.message)`));
  }
  out.push('asked ' + await receiver.executeJavaScript('String(globalThis.asked)'));
  await five;
  await receiver.executeJavaScript('0');
  console.log(out.concat(seen.sort()).join('\n'));
  app.exit(0);
});
)JS";

// Sends 1 and then 2 to a page with four listeners, of which the last one answers. Each sender
// must get that answer although the listeners before it fail.
TEST_F(ExtensionsAppTest, AThrowingMessageListenerIsThePagesUncaughtExceptionAndTheOthersAreStillAsked) {
  // The listeners fail in three ways: a direct throw, a returned object whose `then` getter
  // throws, and a rejected promise. The third fails for n = 2 alone, so the reports add up to 2
  // for the first message and 3 for the second, the five the script waits for. The replacements
  // come after the listeners are added and before any message arrives, so they are in place during
  // the dispatch.
  WriteExtension("listeners", R"("name": "Listeners")",
                 {{"receiver.html", R"(<title>receiver</title><script>
globalThis.asked = [];
addOns.onMessage.addListener((n) => { asked.push('throws ' + n); throw new Error('listener threw ' + n); });
addOns.onMessage.addListener((n) => { asked.push('thenable ' + n); return { get then() { throw new Error('then threw ' + n); } }; });
addOns.onMessage.addListener((n) => { asked.push('rejects ' + n); if (n === 2) return Promise.reject(new Error('rejected ' + n)); });
addOns.onMessage.addListener((n, sender, sendResponse) => { asked.push('answers ' + n); sendResponse({ n }); });
Array.prototype.slice = () => { throw new Error('slice replaced'); };
console.error = () => { throw new Error('console.error replaced'); };
</script>)"},
                  {"sender.html", "<title>sender</title>"}});
  const testing::AppOutcome run = Run(kThrowingListenersMain);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // Compares the entire output, so a report that came twice or an extra console line would fail
  // the test. The reports were sorted by the script, which is why they stand in alphabetical order
  // ("listener", "rejected", "then") and not in the order of the failures; the `asked` line is the
  // one that shows the order of the calls.
  EXPECT_EQ(run.out,
            "answer {\"n\":1}\n"
            "answer {\"n\":2}\n"
            "asked throws 1,thenable 1,rejects 1,answers 1,throws 2,thenable 2,rejects 2,answers 2\n"
            "console 4 Uncaught Error: listener threw 1\n"
            "console 4 Uncaught Error: listener threw 2\n"
            "console 4 Uncaught Error: rejected 2\n"
            "console 4 Uncaught Error: then threw 1\n"
            "console 4 Uncaught Error: then threw 2\n")
      << run.err;
}

}  // namespace
}  // namespace runtime
