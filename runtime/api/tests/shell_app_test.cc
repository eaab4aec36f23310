// The shell, clipboard, command-line and environment modules of require('brontile') in real
// applications: shortcut files read back by lnkinfo, the trash under a private data folder,
// show-in-folder seen on a private session bus, opening through a stand-in xdg-open that logs what
// it was given, and the modules kept from a default page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::AppOutcome;

class ShellAppTest : public ::testing::Test {
 protected:
  // The assertion is fatal, so when no directory can be made googletest skips the test body and no
  // path is built from an empty base.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  const base::FilePath& dir() const { return temp_.GetPath(); }

  // The map is taken by value, so the additions below stay out of the caller's copy. The exit code
  // is returned unchecked; callers assert it before they look at the output.
  AppOutcome RunScript(const std::string& script, std::map<std::string, std::string> environment = {}) {
    const base::FilePath main = dir().Append("main.js");
    // EXPECT and not ASSERT, because googletest's fatal assertions return without a value and do
    // not compile in a function that returns one.
    EXPECT_TRUE(base::WriteFile(main, script));
    // Both names are assigned after the caller's entries, so they win over entries of the same
    // name.
    environment["BRONTILE_WINDOW_STATE"] = dir().Append("windows.json").value();
    environment["TEST_DIR"] = dir().value();
    return testing::RunApplication(main.value(), dir(), environment);
  }

  // A stand-in xdg-open first on PATH: it logs its argument and fails for names holding "fail".
  std::map<std::string, std::string> WithFakeOpener() {
    const base::FilePath bin = dir().Append("bin");
    EXPECT_TRUE(base::CreateDirectory(bin));
    EXPECT_TRUE(base::WriteFile(bin.Append("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$TEST_DIR/opened\"\n"
                                                        "case \"$1\" in *fail*) exit 4;; esac\n"));
    // A search along PATH passes over a file without execute permission, and the system's own
    // xdg-open could then be found instead.
    chmod(bin.Append("xdg-open").value().c_str(), 0755);
    // The old PATH stays behind the new folder, so other programs are still found.
    return {{"PATH", bin.value() + ":" + std::string(getenv("PATH"))}};
  }

  // A missing file reads as an empty string, so a comparison with expected text fails in the
  // ordinary way when the application never wrote it.
  std::string Read(const std::string& name) { return base::ReadFileToString(dir().Append(name)).value_or(""); }

  base::ScopedTempDir temp_;
};

// The script's attempt helper turns a thrown error into a printed line, so one refused call does
// not keep the later ones from running. full.lnk is read twice, by loadShortcutFile and by
// lnkinfo, because a mistake shared by the writer and its own reader would not show in a round
// trip.
TEST_F(ShellAppTest, ShortcutFilesRoundTrip) {
  AppOutcome run = RunScript(R"JS(
const { shell, app } = require('brontile');
const path = require('path');
const dir = process.env.TEST_DIR;
const log = (...parts) => console.log(parts.join(' '));
const attempt = (label, fn) => { try { log(label, JSON.stringify(fn())); } catch (e) { log(label, e.name + ': ' + e.message); } };
log('names', Object.keys(shell).join());
const details = { target: '/opt/hello/hello', dir: '/srv/work', args: '--go "x y"', commentText: 'Hello app',
                  icon: '/opt/hello/hello.ico', iconEntry: 2, appUserModelId: 'Example.Hello',
                  activationHostClsid: '{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}' };
attempt('store', () => shell.storeShortcutFile(path.join(dir, 'full.lnk'), details));
attempt('load', () => shell.loadShortcutFile(path.join(dir, 'full.lnk')));
attempt('store create', () => shell.storeShortcutFile(path.join(dir, 'created.lnk'), 'create', { target: '/bin/a', dir: null, icon: '/i.ico', activationHostClsid: 'nonsense' }));
attempt('load create', () => shell.loadShortcutFile(path.join(dir, 'created.lnk')));
attempt('store empty operation', () => shell.storeShortcutFile(path.join(dir, 'empty-op.lnk'), '', { target: '/bin/b', activationHostClsid: '0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9' }));
attempt('update', () => shell.storeShortcutFile(path.join(dir, 'empty-op.lnk'), 'update', { args: '-u' }));
attempt('load update', () => shell.loadShortcutFile(path.join(dir, 'empty-op.lnk')).args);
attempt('unknown operation', () => shell.storeShortcutFile(path.join(dir, 'x.lnk'), 'delete', { target: '/bin/x' }));
attempt('no details', () => shell.storeShortcutFile(path.join(dir, 'x.lnk')));
attempt('update missing', () => shell.storeShortcutFile(path.join(dir, 'missing.lnk'), 'update', { args: '-u' }));
attempt('load missing', () => shell.loadShortcutFile(path.join(dir, 'missing.lnk')));
attempt('load number', () => shell.loadShortcutFile(5));
app.exit(0);
)JS");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The text runs from the label to the line's end, so a method added, removed or declared in
  // another order changes it.
  EXPECT_THAT(run.out, HasSubstr("names showItemInFolder,openPath,openExternal,moveToBin,beep,storeShortcutFile,loadShortcutFile\n"));
  EXPECT_THAT(run.out, HasSubstr("store true\n"));
  // JSON.stringify keeps the object's key order, so the order is checked too. The class id went in
  // with lower-case letters and is expected back in upper case. The line break is a separate
  // literal because a raw string would hold a backslash and an n.
  EXPECT_THAT(run.out, HasSubstr(R"(load {"target":"/opt/hello/hello","dir":"/srv/work","args":"--go \"x y\"","commentText":"Hello app","icon":"/opt/hello/hello.ico","iconEntry":2,"appUserModelId":"Example.Hello","activationHostClsid":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"})"
                                 "\n"));
  // An icon without its entry and an invalid class id are left out; every key is answered.
  EXPECT_THAT(run.out, HasSubstr(R"(load create {"target":"/bin/a","dir":"","args":"","commentText":"","icon":"","iconEntry":0,"appUserModelId":"","activationHostClsid":"{00000000-0000-0000-0000-000000000000}"})"
                                 "\n"));
  // The class id stored here has no braces, and the store still answers true. The update passes
  // args alone, and args alone is read back.
  EXPECT_THAT(run.out, HasSubstr("store empty operation true\nupdate true\nload update \"-u\"\n"));
  EXPECT_THAT(run.out, HasSubstr("unknown operation TypeError: "));
  EXPECT_THAT(run.out, HasSubstr("no details TypeError: "));
  // Updating a file that does not exist answers false, while loading one throws, as the next line
  // expects.
  EXPECT_THAT(run.out, HasSubstr("update missing false\n"));
  EXPECT_THAT(run.out, HasSubstr("load missing Error: Failed to read shortcut link\n"));
  EXPECT_THAT(run.out, HasSubstr("load number TypeError: "));

  std::string info;
  ASSERT_TRUE(base::GetAppOutput({"lnkinfo", dir().Append("full.lnk").value()}, &info));
  for (const char* line : {"Local path\t\t\t: /opt/hello/hello\n", "Description\t\t\t: Hello app\n",
                           "Working directory\t\t: /srv/work\n", "Command line arguments\t\t: --go \"x y\"\n",
                           "Icon location\t\t\t: /opt/hello/hello.ico\n", "Icon index\t\t\t: 2\n"})
    EXPECT_THAT(info, HasSubstr(line));
  // The same string is used again. The Not check below relies on the call replacing the first
  // output, which did name an icon location.
  ASSERT_TRUE(base::GetAppOutput({"lnkinfo", dir().Append("created.lnk").value()}, &info));
  EXPECT_THAT(info, Not(HasSubstr("Icon location")));
  EXPECT_THAT(info, HasSubstr("Local path\t\t\t: /bin/a\n"));
  // Both refused calls, the unknown operation and the one without details, named x.lnk; neither
  // may leave a file there.
  EXPECT_FALSE(base::PathExists(dir().Append("x.lnk")));
}

// An application run from its folder lists a document; the recently-used list's command for it,
// run as the desktop runs it, starts the same application (its folder, not the bare executable)
// with the document's URI.
TEST_F(ShellAppTest, ARecentDocumentReopensInTheApplicationsFolder) {
  // The space and the $1 show whether the recorded command is quoted. Unquoted, a shell would
  // split the path into words and replace $1 with nothing.
  const base::FilePath app = dir().Append("my app $1");
  ASSERT_TRUE(base::CreateDirectory(app));
  ASSERT_TRUE(base::WriteFile(app.Append("package.json"), R"({"name": "reopener", "main": "main.js"})"));
  // One script plays both parts. Without a file: argument it adds the document to the list; with
  // one it writes down the argument and its own application path.
  ASSERT_TRUE(base::WriteFile(app.Append("main.js"), R"JS(
const { app } = require('brontile');
const fs = require('fs');
app.whenReady().then(() => {
  const given = process.argv.find((argument) => argument.startsWith('file:'));
  if (given) fs.writeFileSync(process.env.TEST_DIR + '/reopened', given + ' in ' + app.getAppPath());
  else app.addRecentDocument(process.env.TEST_DIR + '/doc.txt');
  app.quit();
});
)JS"));
  ASSERT_TRUE(base::WriteFile(dir().Append("doc.txt"), "x"));
  // Both starts get this map, so the list is read from where the first run wrote it, and the
  // second run's note lands where the test looks.
  const std::map<std::string, std::string> environment = {{"XDG_DATA_HOME", dir().Append("data").value()},
                                                          {"TEST_DIR", dir().value()}};
  AppOutcome run = testing::RunApplication(app.value(), dir(), environment);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The command as the desktop reads it: the attribute unquoted as a shell word, %u given the
  // document's URI, the line run by the shell.
  base::LaunchOptions options;
  options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
  options.environment["NODE_OPTIONS"] = std::nullopt;
  for (const auto& [name, value] : environment) options.environment[name] = value;
  // Plain joining works because doc.txt needs no percent-encoding. The script below looks the
  // bookmark up by exact text, so this must equal the href in the list.
  const std::string uri = "file://" + dir().Append("doc.txt").value();
  base::Process reopen = base::LaunchProcess(
      {"python3", "-c",
       "import re, shlex, subprocess, sys, xml.etree.ElementTree as et\n"
       "ns = {'bookmark': 'http://www.freedesktop.org/standards/desktop-bookmarks'}\n"
       "mark = [b for b in et.parse(sys.argv[1]).getroot() if b.get('href') == sys.argv[2]][0]\n"
       "[line] = shlex.split(mark.find('.//bookmark:application', ns).get('exec'))\n"
       "codes = {'%': '%', 'u': shlex.quote(sys.argv[2])}\n"
       "sys.exit(subprocess.run(['sh', '-c', re.sub('%(.)', lambda m: codes.get(m.group(1), ''), line)]).returncode)",
       dir().Append("data/recently-used.xbel").value(), uri},
      options);
  int exit_code = -1;
  ASSERT_TRUE(reopen.WaitForExit(&exit_code));
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(Read("reopened"), uri + " in " + app.value());
}

// An application run from its folder registers itself for a scheme and for the login; the
// desktop's launch of either entry (`gio launch`, the scheme's URL for %u) starts the same
// application, its folder and not the bare executable.
TEST_F(ShellAppTest, AProtocolLinkAndALoginItemStartTheApplicationsFolder) {
  // The percent sign is added because it starts a field code in a desktop entry's command, so a
  // literal one has to be written as two.
  const base::FilePath app = dir().Append("my app $1 100%");
  ASSERT_TRUE(base::CreateDirectory(app));
  ASSERT_TRUE(base::WriteFile(app.Append("package.json"), R"({"name": "reopener", "main": "main.js"})"));
  // The file "registered" decides the part played: the first run registers and creates it, later
  // ones report. The report is written under another name and then renamed, so the loop waiting
  // for "reopened" cannot read it half written.
  ASSERT_TRUE(base::WriteFile(app.Append("main.js"), R"JS(
const { app } = require('brontile');
const fs = require('fs');
const done = process.env.TEST_DIR + '/reopened';
app.whenReady().then(() => {
  const url = process.argv.find((argument) => argument.startsWith('reopen:'));
  if (fs.existsSync(process.env.TEST_DIR + '/registered')) {
    // The login item's start knows it was one (and the processes it starts do not inherit that).
    const login = app.getLoginItemSettings();
    const { execFileSync } = require('child_process');
    const inherited = execFileSync('sh', ['-c', 'echo "${BRONTILE_OPENED_AT_LOGIN:-none}"']).toString().trim();
    fs.writeFileSync(done + '.part', (url || 'login') + ' in ' + app.getAppPath() + ' ' +
                     [login.wasOpenedAtLogin, login.wasOpenedAsHidden, inherited].join(' '));
    fs.renameSync(done + '.part', done);
  } else {
    console.log(app.setAsDefaultProtocolClient('reopen'), app.isDefaultProtocolClient('reopen'));
    app.setLoginItemSettings({ openAtLogin: true });
    console.log(app.getLoginItemSettings().openAtLogin);
    fs.writeFileSync(process.env.TEST_DIR + '/registered', '');
  }
  app.quit();
});
)JS"));
  // The two XDG folders decide where the entries are written, and the launches below look for them
  // there, away from the user's own.
  const std::map<std::string, std::string> environment = {{"XDG_DATA_HOME", dir().Append("data").value()},
                                                          {"XDG_CONFIG_HOME", dir().Append("config").value()},
                                                          {"TEST_DIR", dir().value()}};
  AppOutcome run = testing::RunApplication(app.value(), dir(), environment);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The whole output is compared, so an extra line printed by the first run also fails.
  EXPECT_EQ(run.out, "true true\ntrue\n") << run.err;
  base::LaunchOptions options;
  options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
  options.environment["NODE_OPTIONS"] = std::nullopt;
  for (const auto& [name, value] : environment) options.environment[name] = value;
  // login holds three words: wasOpenedAtLogin, wasOpenedAsHidden, and what a child process sees of
  // BRONTILE_OPENED_AT_LOGIN, where "none" means unset or empty. The autostart entry is launched
  // without a URL, and the script then writes "login" in its place.
  const struct {
    base::FilePath entry;
    std::string url;
    std::string seen;
    std::string login;
  } kLaunches[] = {
      {dir().Append("data/applications/reopener.desktop"), "reopen://x?y=1", "reopen://x?y=1", " false false none"},
      {dir().Append("config/autostart/reopener.desktop"), "", "login", " true false none"},
  };
  for (const auto& launch : kLaunches) {
    SCOPED_TRACE(launch.entry.value());
    // Without this the second round would find the first round's file, stop waiting at once and
    // compare the old text.
    base::DeleteFile(dir().Append("reopened"));
    // The launch can return before the application has written anything, so the shell polls for
    // the file. The second "sh" fills $0, which makes the entry $1, the awaited file $2 and the
    // URL $3. An empty URL is dropped, not passed as an empty argument. After 60 seconds timeout
    // ends the wait with a non-zero code.
    std::vector<std::string> argv = {"timeout", "60", "sh", "-c",
                                     "gio launch \"$1\" ${3:+\"$3\"} && while [ ! -e \"$2\" ]; do sleep 0.1; done",
                                     "sh", launch.entry.value(), dir().Append("reopened").value(), launch.url};
    base::Process reopen = base::LaunchProcess(argv, options);
    int exit_code = -1;
    ASSERT_TRUE(reopen.WaitForExit(&exit_code));
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(Read("reopened"), launch.seen + " in " + app.value() + launch.login);
  }
}

// The moves are awaited one after another, so the first item takes the plain name and the second
// has to give way.
TEST_F(ShellAppTest, MoveToBinKeepsBothItemsOfOneName) {
  ASSERT_TRUE(base::CreateDirectory(dir().Append("one")));
  ASSERT_TRUE(base::CreateDirectory(dir().Append("two")));
  ASSERT_TRUE(base::WriteFile(dir().Append("one/same name.txt"), "1"));
  ASSERT_TRUE(base::WriteFile(dir().Append("two/same name.txt"), "2"));
  AppOutcome run = RunScript(R"JS(
const { shell, app } = require('brontile');
const path = require('path');
const dir = process.env.TEST_DIR;
(async () => {
  for (const name of ['one/same name.txt', 'two/same name.txt', 'missing.txt']) {
    try { console.log(name, await shell.moveToBin(path.join(dir, name))); }
    catch (e) { console.log(name, 'rejected', e.message); }
  }
  app.exit(0);
})();
)JS",
                             {{"XDG_DATA_HOME", dir().Append("data").value()}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("one/same name.txt undefined\ntwo/same name.txt undefined\nmissing.txt rejected "));
  const base::FilePath trash = dir().Append("data/Trash");
  EXPECT_EQ(base::ReadFileToString(trash.Append("files/same name.txt")).value_or(""), "1");
  // The number goes before the extension. The contents, "1" and "2", tell which file got which
  // name.
  EXPECT_EQ(base::ReadFileToString(trash.Append("files/same name.2.txt")).value_or(""), "2");
  std::string path;
  // Interpolation is turned off because configparser would otherwise give the percent signs of the
  // encoded path a meaning of their own.
  ASSERT_TRUE(base::GetAppOutput(
      {"python3", "-c",
       "import sys, urllib.parse, configparser\n"
       "c = configparser.ConfigParser(interpolation=None); c.read(sys.argv[1])\n"
       "sys.stdout.write(urllib.parse.unquote(c['Trash Info']['Path']))",
       trash.Append("info/same name.2.txt.trashinfo").value()},
      &path));
  // The record keeps the name the file had before the move, without the ".2" it was given in the
  // trash.
  EXPECT_EQ(path, dir().Append("two/same name.txt").value());
}

TEST_F(ShellAppTest, ShowItemInFolderAsksTheFileManager) {
  std::string started;
  // With --fork the command returns while the bus runs on in the background. The address is
  // printed first and the process id on the next line, the order the two lines below rely on.
  ASSERT_TRUE(base::GetAppOutput({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, &started));
  const std::string address = started.substr(0, started.find('\n'));
  const int daemon = std::atoi(started.substr(started.find('\n') + 1).c_str());
  ASSERT_FALSE(address.empty());
  // atoi gives 0 for text that is no number, and kill with 0 would signal the test's own process
  // group, so the id must be positive before it is used.
  ASSERT_GT(daemon, 0);
  base::LaunchOptions options;
  options.environment["DBUS_SESSION_BUS_ADDRESS"] = address;
  // exec puts dbus-monitor in the shell's place, so terminating this process reaches the monitor
  // and not a shell around it.
  base::Process monitor = base::LaunchProcess(
      {"/bin/sh", "-c", "exec dbus-monitor --session > '" + dir().Append("monitor").value() + "'"}, options);
  ASSERT_TRUE(base::WriteFile(dir().Append("a file.txt"), "x"));

  // The application waits for the monitor to be on the bus, asks, then waits for the call to be
  // seen (the monitor's log names the method).
  AppOutcome run = RunScript(R"JS(
const { shell, app } = require('brontile');
const fs = require('fs');
const path = require('path');
const dir = process.env.TEST_DIR;
const log = path.join(dir, 'monitor');
const seen = (text) => { try { return fs.readFileSync(log, 'utf8').includes(text); } catch { return false; } };
const wait = (text, then) => { const timer = setInterval(() => { if (seen(text)) { clearInterval(timer); then(); } }, 20); };
wait('NameAcquired', () => {
  shell.showItemInFolder(path.join(dir, 'a file.txt'));
  wait('ShowItems', () => setTimeout(() => app.exit(0), 50));
});
)JS",
                             {{"DBUS_SESSION_BUS_ADDRESS", address}});
  // Both helpers are stopped before the first assertion on the run, since a failed ASSERT leaves
  // the test at once and would let them go on running.
  monitor.Terminate(true, true);
  kill(daemon, SIGTERM);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string log = Read("monitor");
  EXPECT_THAT(log, HasSubstr("interface=org.freedesktop.FileManager1; member=ShowItems"));
  // The space in the name arrives as %20. The script stays 50 ms after it sees the method's name,
  // which gives the monitor time to write this argument too.
  EXPECT_THAT(log, HasSubstr("string \"file://" + dir().value() + "/a%20file.txt\""));
}

TEST_F(ShellAppTest, OpeningGoesThroughTheDesktopAndRunsNothing) {
  ASSERT_TRUE(base::WriteFile(dir().Append("notes.txt"), "x"));
  // Run as a program, this would leave the file "ran", whose absence is checked at the end.
  ASSERT_TRUE(base::WriteFile(dir().Append("tool.sh"), "#!/bin/sh\ntouch \"$TEST_DIR/ran\"\n"));
  chmod(dir().Append("tool.sh").value().c_str(), 0755);
  ASSERT_TRUE(base::WriteFile(dir().Append("app.desktop"), "[Desktop Entry]\nType=Application\nExec=true\n"));
  AppOutcome run = RunScript(R"JS(
const { shell, app } = require('brontile');
const path = require('path');
const dir = process.env.TEST_DIR;
const report = (label, promise) => promise.then((v) => console.log(label, 'resolved', JSON.stringify(v)),
                                                (e) => console.log(label, 'rejected', e.message));
const attempt = (label, fn) => { try { return fn(); } catch (e) { console.log(label, e.name + ': ' + e.message); return Promise.resolve(); } };
(async () => {
  await report('text', shell.openPath(path.join(dir, 'notes.txt')));
  await report('folder', shell.openPath(dir));
  await report('program', shell.openPath(path.join(dir, 'tool.sh')));
  await report('launcher', shell.openPath(path.join(dir, 'app.desktop')));
  await report('missing', shell.openPath(path.join(dir, 'missing')));
  await report('url', shell.openExternal('https://example.test/page?q=1', 5));
  await report('url options', shell.openExternal('mailto:someone@example.test', { activate: false, workingDirectory: dir }));
  await report('failing', shell.openExternal('https://example.test/fail'));
  await attempt('relative', () => shell.openExternal('no-scheme/path'));
  await attempt('number', () => shell.openExternal(7));
  console.log('beep', shell.beep());
  app.exit(0);
})();
)JS",
                             WithFakeOpener());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("text resolved \"\"\nfolder resolved \"\"\n"
                                 "program resolved \"Refused to open an executable or launcher\"\n"
                                 "launcher resolved \"Refused to open an executable or launcher\"\n"
                                 "missing resolved \"Failed to open path\"\n"
                                 "url resolved undefined\nurl options resolved undefined\nfailing rejected "));
  // This line and the next need the error thrown by the call itself: the attempt helper does not
  // catch a promise that rejects later.
  EXPECT_THAT(run.out, HasSubstr("relative TypeError: "));
  EXPECT_THAT(run.out, HasSubstr("number TypeError: "));
  EXPECT_THAT(run.out, HasSubstr("beep undefined\n"));
  // The comparison covers the whole log, so it also shows what never reached the opener: the
  // program, the launcher, the missing path and the two invalid arguments.
  EXPECT_EQ(Read("opened"), dir().Append("notes.txt").value() + "\n" + dir().value() + "\n" +
                                "https://example.test/page?q=1\nmailto:someone@example.test\nhttps://example.test/fail\n");
  EXPECT_FALSE(base::PathExists(dir().Append("ran")));
}

TEST_F(ShellAppTest, CommonModulesInTheMainScriptAndNotInADefaultPage) {
  // typeof gives "undefined" for a name that does not exist and does not throw. The page has no
  // module to report with, so it throws its findings as an error, which the main script receives
  // as a console message.
  ASSERT_TRUE(base::WriteFile(dir().Append("page.html"),
                              "<script>throw new Error([typeof require, typeof process, typeof clipboard].join(' '))"
                              "</script>"));
  AppOutcome run = RunScript(R"JS(
const { app, PageWindow, clipboard, commandLine, environment } = require('brontile');
clipboard.writeText('copied');
commandLine.appendSwitch('from-script', 'yes');
environment.setVar('FROM_SCRIPT', 'set');
console.log('main', clipboard.readText(), commandLine.getSwitchValue('from-script'), environment.getVar('FROM_SCRIPT'));
app.whenReady().then(() => {
  const page = new PageWindow({ show: false }).page;
  page.on('console-output', (e, level, message) => {
    console.log('page', message);
    app.exit(0);
  });
  page.loadUrl(require('url').pathToFileURL(require('path').join(process.env.TEST_DIR, 'page.html')).href);
});
)JS");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("main copied yes set\n"));
  // One word for each of require, process and clipboard, in that order.
  EXPECT_THAT(run.out, HasSubstr("page Uncaught Error: undefined undefined undefined\n"));
}

}  // namespace
}  // namespace runtime
