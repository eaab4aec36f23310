// The dialog module in real applications: scripts run by the brontile executable, their dialogs
// answered by the test dialog agent (runtime/win/tests/dialog_agent.py), which logs each request.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "net/tests/http_test_server.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// exit_code starts at -1, which no process can return as its exit status, so a run that never
// fills it in fails the comparison with 0.
struct Outcome {
  std::string out;
  std::string err;
  int exit_code = -1;
};

// Every test has one temporary directory that holds main.js, the captured output and the agent's
// log. As main.js lies there, __dirname in the scripts is that directory, and pages a test writes
// into it before Run can be loaded by name.
class DialogAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  // The same path is given to the agent as DIALOG_LOG. A script may look at it while the
  // application runs, and must then allow for it not existing before the first dialog.
  base::FilePath log_file() const { return temp_.GetPath().Append("requests"); }

  // Runs the script as the application's main script, with or without the agent. A run that
  // does not end within 30 seconds is ended (and fails).
  Outcome Run(const std::string& script, bool with_agent = true,
              const std::map<std::string, std::string>& environment = {}) {
    const base::FilePath main = temp_.GetPath().Append("main.js");
    EXPECT_TRUE(base::WriteFile(main, script));
    const base::FilePath out = temp_.GetPath().Append("out");
    const base::FilePath err = temp_.GetPath().Append("err");
    // The output goes to files and not pipes, so the child cannot block on a full pipe while the
    // test is only waiting for it to end. O_TRUNC drops the output of an earlier Run, and
    // O_CLOEXEC keeps these descriptors from reaching the child other than as its 1 and 2.
    int out_fd = open(out.value().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err_fd = open(err.value().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    base::LaunchOptions options;
    options.null_stdin = true;
    options.fds_to_remap = {{out_fd, 1}, {err_fd, 2}};
    // An empty optional stands for a variable without a value, which keeps settings of the
    // environment the tests run in, such as Node options or a display, out of the application.
    options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
    options.environment["NODE_OPTIONS"] = std::nullopt;
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    // The type is spelled out because a string literal and nullopt have no common type for the
    // conditional. Without the agent the variable is left without a value, as above.
    options.environment["BRONTILE_DIALOG_AGENT"] =
        with_agent ? std::optional<std::string>(BRONTILE_DIALOG_AGENT_SCRIPT) : std::nullopt;
    options.environment["DIALOG_LOG"] = log_file().value();
    // Applied last, so a test can replace any of the values above. The map holds plain strings, so
    // it can set variables but not remove them.
    for (const auto& [name, value] : environment) options.environment[name] = value;
    base::Process child = base::LaunchProcess({BRONTILE_EXECUTABLE, main.value()}, options);
    // The child has its own copies by now. Closing these before the launch would leave nothing to
    // remap.
    close(out_fd);
    close(err_fd);
    Outcome outcome;
    // The failure is not fatal: the output is still read below, and the caller's checks can print
    // what the application wrote before it was ended.
    if (!child.WaitForExitWithTimeout(base::Seconds(30), &outcome.exit_code)) {
      child.Terminate(true, true);
      ADD_FAILURE() << "the application did not end";
    }
    // Read only after the child has ended, so the files are complete.
    base::ReadFileToString(out, &outcome.out);
    base::ReadFileToString(err, &outcome.err);
    return outcome;
  }

  // The agent's log, one line for each request. If no dialog was shown there may be no file, and
  // the result is then an empty string.
  std::string Requests() {
    std::string text;
    base::ReadFileToString(log_file(), &text);
    return text;
  }

  base::ScopedTempDir temp_;
};

// `log(...)` prints one line; `check(label, fn)` prints what fn throws; `answer(text)` is a title
// that makes the agent answer the text.
constexpr char kPrelude[] = R"JS(
const { app, dialog } = require('brontile');
const log = (...parts) => console.log(parts.map((p) => typeof p === 'string' || p === undefined ? String(p) : JSON.stringify(p)).join(' '));
const check = (label, fn) => { try { fn(); log(label, 'no error'); } catch (e) { log(label, e.name + ': ' + e.message); } };
const answer = (value) => 'answer:' + (typeof value === 'string' ? value : JSON.stringify(value));
)JS";

// Most dialogs get their answer from their own title, which makes the calls independent of one
// another. The first one is left pending while the script changes its options and runs four
// synchronous dialogs, so the test also shows that an asynchronous dialog does not get in the way
// of synchronous ones and still settles with its own answer.
TEST_F(DialogAppTest, FileDialogsResolveAndReturnWhatTheAgentAnswers) {
  // The prelude is turned into a std::string because two literals cannot be joined with +.
  Outcome run = Run(std::string(kPrelude) + R"JS(
log('module', Object.keys(dialog).join(','));
const opened = { title: answer({ accepted: true, paths: ['/docs/b.txt', '/docs/a.txt'] }), properties: 4 };
const pending = dialog.runOpenDialog(opened);
// The dialog shows what the options said when it was asked for.
opened.title = 'changed';
opened.properties = 2;
log('sync open', dialog.runOpenDialogSync({ title: answer({ accepted: true, paths: ['/x'] }) }));
log('sync open cancelled', dialog.runOpenDialogSync({ title: answer({ accepted: false }) }));
log('sync save', dialog.runSaveDialogSync({ title: answer({ accepted: true, path: '/out/report.pdf' }) }));
log('sync save cancelled', dialog.runSaveDialogSync({ title: answer({ accepted: false }) }));
(async () => {
  log('open', await pending);
  log('open cancelled', await dialog.runOpenDialog({ title: answer({ accepted: false }) }));
  log('open malformed', await dialog.runOpenDialog({ title: answer('{"accepted": true, "paths": [1]}') }));
  log('save', await dialog.runSaveDialog({ title: answer({ accepted: true, path: '/out/a b.txt' }) }));
  log('save cancelled', await dialog.runSaveDialog({ title: answer({ accepted: false }) }));
  // Two at once: each settles with its own answer.
  log('both', await Promise.all([dialog.runOpenDialog({ title: answer({ accepted: true, paths: ['/1'] }) }),
                                 dialog.runOpenDialog({ title: answer({ accepted: true, paths: ['/2'] }) })]));
  for (const [label, fn] of [['open number', () => dialog.runOpenDialogSync(3)],
                             ['open missing', () => dialog.runOpenDialog()],
                             ['save string', () => dialog.runSaveDialog('x')]])
    check(label, fn);
})();
)JS");
  // The script never calls exit or quit, so 0 also means that the application ended by itself
  // after its last dialog.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Object.keys gives the names in the order the module defines them, so adding or moving a
  // function changes this line.
  EXPECT_THAT(run.out, HasSubstr("module runMessageBoxSync,runMessageBox,dismissMessageBox,runErrorBox,"
                                 "runOpenDialogSync,runOpenDialog,runSaveDialogSync,runSaveDialog,runCertificateTrustDialog\n"));
  EXPECT_THAT(run.out, HasSubstr("sync open [\"/x\"]\n"));
  // Cancelling looks different in the two forms: the synchronous call returns undefined, the
  // asynchronous one resolves to an object with canceled true and an empty list.
  EXPECT_THAT(run.out, HasSubstr("sync open cancelled undefined\n"));
  EXPECT_THAT(run.out, HasSubstr("sync save /out/report.pdf\n"));
  EXPECT_THAT(run.out, HasSubstr("sync save cancelled undefined\n"));
  // The paths keep the order of the answer, b before a, and are not sorted.
  EXPECT_THAT(run.out, HasSubstr("open {\"canceled\":false,\"filePaths\":[\"/docs/b.txt\",\"/docs/a.txt\"]}\n"));
  EXPECT_THAT(run.out, HasSubstr("open cancelled {\"canceled\":true,\"filePaths\":[]}\n"));
  // The answer says accepted, but its path is the number 1 and not a string, so the whole answer
  // counts as a cancelled dialog.
  EXPECT_THAT(run.out, HasSubstr("open malformed {\"canceled\":true,\"filePaths\":[]}\n"));
  EXPECT_THAT(run.out, HasSubstr("save {\"canceled\":false,\"filePath\":\"/out/a b.txt\"}\n"));
  EXPECT_THAT(run.out, HasSubstr("save cancelled {\"canceled\":true,\"filePath\":\"\"}\n"));
  // Promise.all keeps the order of its inputs, so an exchange of the two answers would show here.
  EXPECT_THAT(run.out, HasSubstr("both [{\"canceled\":false,\"filePaths\":[\"/1\"]},{\"canceled\":false,\"filePaths\":[\"/2\"]}]\n"));
  EXPECT_THAT(run.out, HasSubstr("open number TypeError: Argument at index 0 has the wrong type\n"));
  EXPECT_THAT(run.out, HasSubstr("open missing TypeError: Missing argument at index 0\n"));
  // runSaveDialog is the asynchronous form, yet a wrong argument throws at once: `check` does not
  // await, and a rejected promise would have printed "no error".
  EXPECT_THAT(run.out, HasSubstr("save string TypeError: Argument at index 0 has the wrong type\n"));
  // The first request: multiple selection (0x200 with 0x1040) and the title as it was.
  const std::string requests = Requests();
  // 0x1040 is 4160, and 0x200 for multiple selection adds 512, which gives 4672. The script
  // changed `properties` from 4 to 2 after the call, so this number also shows that the first
  // value was used.
  EXPECT_THAT(requests, HasSubstr(R"("flags": 4672)"));
  // Looks at the whole log, because the changed title must not appear in any request.
  EXPECT_THAT(requests, Not(HasSubstr("changed")));
}

// The agent answers with button ids, the script gets indexes into its own `buttons` list. Id 7
// becomes index 1, the 'No' of Yes and No, and id 100 becomes index 0, 'Go'. Id 2 matches no entry
// of the list and comes back as the cancelId of 4, although there is just one button.
TEST_F(DialogAppTest, MessageBoxesAndTheErrorBox) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
log('sync', dialog.runMessageBoxSync({ title: answer({ button: 7 }), buttons: ['Yes', 'No'] }));
check('sync number', () => dialog.runMessageBoxSync(1));
check('dismiss text', () => dialog.dismissMessageBox('seven'));
check('error box number', () => dialog.runErrorBox('Title', 5));
log('dismiss none', dialog.dismissMessageBox(8));
(async () => {
  log('async', await dialog.runMessageBox({ title: answer({ button: 100, checked: true }), buttons: ['Go', 'Cancel'],
                                             checkboxLabel: 'Remember' }));
  log('async unticked', await dialog.runMessageBox({ title: answer({ button: 2 }), buttons: ['Go'], cancelId: 4 }));
  log('error box', dialog.runErrorBox('Disk full', 'Not saved.'));
})();
// No quit: the application ends once its dialogs have answered.
)JS");
  // The last dialog here is asynchronous and nothing calls quit, so the exit code shows that a
  // settled dialog no longer holds the application.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("sync 1\n"));
  EXPECT_THAT(run.out, HasSubstr("sync number TypeError: Argument at index 0 has the wrong type\n"));
  EXPECT_THAT(run.out, HasSubstr("dismiss text TypeError: Argument at index 0 has the wrong type\n"));
  // Index 1 is the content. The title at index 0 was a string and passed.
  EXPECT_THAT(run.out, HasSubstr("error box number TypeError: Argument at index 1 has the wrong type\n"));
  EXPECT_THAT(run.out, HasSubstr("dismiss none undefined\n"));
  // An unknown id is not an exception: the call returns undefined to the script, and the notice
  // goes to standard error.
  EXPECT_THAT(run.err, HasSubstr("No message box is open under the given id."));
  EXPECT_THAT(run.out, HasSubstr("async {\"clickedButton\":0,\"checkboxTicked\":true}\n"));
  // The agent's answer has no `checked`, which counts as not ticked.
  EXPECT_THAT(run.out, HasSubstr("async unticked {\"clickedButton\":4,\"checkboxTicked\":false}\n"));
  EXPECT_THAT(run.out, HasSubstr("error box undefined\n"));
  // The error box returns undefined whether or not it was seen, so its title in the log is the
  // proof that it was shown by the agent.
  EXPECT_THAT(Requests(), HasSubstr(R"("mainInstruction": "Disk full")"));
}

// A page's alerts, confirmations and prompts as message boxes, counted per origin (a local file's
// path): from the second dialog on, a page with offerDialogSuppression offers the checkbox, and
// ticking it silences that origin. The main script sets the agent's answer before each dialog.
TEST_F(DialogAppTest, PageDialogsAreCountedAndCanBeSilenced) {
  // Two files, because the count is kept for each path. The script goes from a to b and back to a,
  // which shows that a's count outlives the visit to b.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("a.html"), "<p>a</p>"));
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("b.html"), "<p>b</p>"));
  // `ask` puts the agent's answer into the environment right before it runs the page's code, so
  // the calls have to be awaited one by one: two at once would share the later answer. Without a
  // given reply the answer is button 100, which confirms. A dialog that returns false without a
  // reply was therefore not shown at all.
  Outcome run = Run(std::string(kPrelude) + R"JS(
const { PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const open = async (preferences, file) => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false, ...preferences } });
  await go(window.page, file);
  return window.page;
};
const go = (page, file) => new Promise((resolve) => {
  page.once('load-finished', resolve);
  page.loadUrl(pathToFileURL(path.join(__dirname, file)).href);
});
const ask = async (page, code, reply) => {
  process.env.DIALOG_ANSWER = JSON.stringify(reply || { button: 100 });
  return page.executeJavaScript(code);
};
app.on('window-all-closed', () => {});
app.whenReady().then(async () => {
  const safe = await open({ offerDialogSuppression: true }, 'a.html');
  log('prompt', await ask(safe, 'prompt("name?", "Ann")'));
  log('a first', await ask(safe, 'alert("a1"), "shown"'));
  await go(safe, 'b.html');
  log('b first', await ask(safe, 'confirm("b1")'));
  log('b second', await ask(safe, 'confirm("b2")', { button: 100, checked: true }));
  log('b silenced', await ask(safe, 'confirm("b3")'));
  await go(safe, 'a.html');
  log('a second', await ask(safe, 'confirm("a2")', { button: 101 }));
  const plain = await open({}, 'a.html');
  log('plain first', await ask(plain, 'alert("p1"), "shown"'));
  log('plain second', await ask(plain, 'confirm("p2")', { button: 100, checked: true }));
  log('plain third', await ask(plain, 'confirm("p3")'));
  const labelled = await open({ offerDialogSuppression: true, dialogSuppressionLabel: 'Enough' }, 'a.html');
  await ask(labelled, 'alert("l1")');
  await ask(labelled, 'alert("l2")');
  const quiet = await open({ suppressDialogs: true }, 'a.html');
  log('quiet', await ask(quiet, 'confirm("q1")'));
  app.exit(0);
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // prompt gives null without a request to the agent. It does not count as a dialog either: the
  // alert after it is still a's first and gets no checkbox.
  EXPECT_THAT(run.out, HasSubstr("prompt null\n"));
  EXPECT_THAT(run.out, HasSubstr("a first shown\n"));
  EXPECT_THAT(run.out, HasSubstr("b first true\n"));
  // The answer both confirms and ticks the checkbox, so this dialog still returns true and the
  // silence starts with the next one.
  EXPECT_THAT(run.out, HasSubstr("b second true\n"));
  // The agent would have confirmed, so false means the box was suppressed.
  EXPECT_THAT(run.out, HasSubstr("b silenced false\n"));
  // Shown although b has been silenced in the same window. Here false is the user's answer, button
  // 101, and the list below has a request for it.
  EXPECT_THAT(run.out, HasSubstr("a second false\n"));
  EXPECT_THAT(run.out, HasSubstr("plain second true\n"));
  // The second dialog of this page was answered with checked true, but the page offers no
  // checkbox, so the tick has no effect and the third is shown.
  EXPECT_THAT(run.out, HasSubstr("plain third true\n"));
  // suppressDialogs answers false from the first dialog on, and q1 is missing from the list below.
  EXPECT_THAT(run.out, HasSubstr("quiet false\n"));
  // One request per dialog shown, in order, each with its checkbox label or none.
  std::vector<std::string> shown;
  std::istringstream lines(Requests());
  for (std::string line; std::getline(lines, line);) {
    // The two values are cut out by searching for their keys, without a JSON parser. A value ends
    // at the next quote, so the messages used in this test must not contain quotes.
    const size_t content = line.find("\"content\": \"");
    const size_t label = line.find("\"verificationText\": \"");
    // Fatal, because adding an offset to npos would wrap around and cut text from the wrong place.
    ASSERT_NE(content, std::string::npos) << line;
    ASSERT_NE(label, std::string::npos) << line;
    // 12 and 21 are the lengths of the two search strings including the opening quote, so both
    // positions are at the first character of the value. They have to be changed together with the
    // strings.
    const size_t content_start = content + 12, label_start = label + 21;
    shown.push_back(line.substr(content_start, line.find('"', content_start) - content_start) + " [" +
                    line.substr(label_start, line.find('"', label_start) - label_start) + "]");
  }
  // The exact list also proves what was not shown: there is no entry for the prompt, for b3 or for
  // q1. A second dialog gets the standard label on a page that sets none, and "Enough" where
  // dialogSuppressionLabel is given.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "a1 []", "b1 []", "b2 [Prevent this page from opening additional dialogs]",
                       "a2 [Prevent this page from opening additional dialogs]", "p1 []", "p2 []", "p3 []",
                       "l1 []", "l2 [Enough]"}));
}

// A self-signed certificate made by openssl, served by openssl s_server: refused in the box, nothing
// is trusted and the load fails as untrusted; accepted, it goes into the user's trust file and the
// next load succeeds. A certificate the system already trusts is not asked about.
TEST_F(DialogAppTest, CertificateTrustAsksAndAddsToTheTrustFile) {
  // The pair is the certificate's file and its key's. An empty first name means that none could be
  // made, and the test is skipped.
  const std::pair<std::string, std::string> files = net::testing::MakeLocalCertificate(temp_.GetPath().value());
  if (files.first.empty()) GTEST_SKIP() << "openssl cannot make a certificate here";
  // The same port goes to the server's command line and, through TRUST_PORT, into the URL the
  // script loads.
  const int port = net::testing::FreeLocalPort();
  // With -www the server answers a request with a status page of its own, which is where the
  // status 200 expected after trusting comes from.
  net::testing::LoggedServer server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                     files.first, "-key", files.second, "-www", "-quiet"},
                                    temp_.GetPath().Append("server.log").value(), port);
  ASSERT_TRUE(server.up()) << "openssl s_server did not start";
  // Nothing creates this directory beforehand. The script makes it the application's userData
  // before the application is ready, so the trust file is looked for and written below it and not
  // in the real user's directory.
  const base::FilePath user_data = temp_.GetPath().Append("user data");
  const base::FilePath trust_file = user_data.Append("Trusted Certificates.pem");
  // `load` resolves with the status or with the error text, whichever event comes first, so a
  // refused certificate is a result and not an exception. `trust` sets the agent's answer before
  // it opens the box: 101 refuses and 100 accepts. The argument checks at the top run before the
  // application is ready and must not open a box, since the boxes are counted below.
  Outcome run = Run(std::string(kPrelude) + R"JS(
const { urlLoading } = require('brontile');
const fs = require('fs');
app.setPath('userData', process.env.TRUST_USER_DATA);
const url = 'https://127.0.0.1:' + process.env.TRUST_PORT + '/';
const load = () => new Promise((resolve) => {
  const loader = urlLoading.createURLLoader({ url });
  loader.on('headers-received', (event, url, info) => resolve('status ' + info.statusCode));
  loader.on('error', (event, text) => resolve(text));
});
const certificate = { data: fs.readFileSync(process.env.TRUST_CERT, 'utf8') };
const trust = (reply) => {
  process.env.DIALOG_ANSWER = JSON.stringify(reply);
  return dialog.runCertificateTrustDialog(null, certificate, 'Trust the test server?');
};
check('undefined window', () => dialog.runCertificateTrustDialog(undefined, certificate, 'm'));
check('no arguments', () => dialog.runCertificateTrustDialog());
check('plain object', () => dialog.runCertificateTrustDialog({}, certificate, 'm'));
check('no certificate', () => dialog.runCertificateTrustDialog(null, { data: 'x' }, 'm'));
app.whenReady().then(async () => {
  log('before', await load());
  log('refused', await trust({ button: 101 }), fs.existsSync(app.getPath('userData') + '/Trusted Certificates.pem'));
  log('after refusal', await load());
  log('accepted', await trust({ button: 100 }));
  log('after trust', await load());
  // Trusted now: no second box, and the file keeps one copy.
  log('again', await trust({ button: 100 }));
  app.exit(0);
});
)JS", true, {{"TRUST_USER_DATA", user_data.value()}, {"TRUST_PORT", std::to_string(port)}, {"TRUST_CERT", files.first}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Only the kind of error is checked, not its wording. null is accepted as "no window", as the
  // later calls show, while undefined and a plain object are not.
  for (const char* label : {"undefined window", "no arguments", "plain object", "no certificate"})
    EXPECT_THAT(run.out, HasSubstr(std::string(label) + " TypeError:"));
  EXPECT_THAT(run.out, HasSubstr("before net::ERR_CERT_AUTHORITY_INVALID\n"));
  // The call resolves to undefined whether the user accepts or refuses, so the second value, the
  // existence of the trust file, is what tells the two apart here.
  EXPECT_THAT(run.out, HasSubstr("refused undefined false\n"));
  EXPECT_THAT(run.out, HasSubstr("after refusal net::ERR_CERT_AUTHORITY_INVALID\n"));
  EXPECT_THAT(run.out, HasSubstr("accepted undefined\n"));
  // Loaded by the same process that failed twice before, so the new trust takes effect without a
  // restart.
  EXPECT_THAT(run.out, HasSubstr("after trust status 200\n")) << run.err;
  // The agent would have accepted once more. That no box was opened shows in the count below, not
  // in this line.
  EXPECT_THAT(run.out, HasSubstr("again undefined\n"));
  // Two boxes, each naming the subject and the SHA-256 fingerprint.
  const std::string requests = Requests();
  // The fingerprint's label stands once in a box, so counting it counts the boxes: one refused and
  // one accepted. The third call of `trust` adds none.
  size_t boxes = 0;
  for (size_t at = requests.find("SHA-256 fingerprint: "); at != std::string::npos;
       at = requests.find("SHA-256 fingerprint: ", at + 1))
    ++boxes;
  EXPECT_EQ(boxes, 2u) << requests;
  EXPECT_THAT(requests, HasSubstr("Subject: 127.0.0.1"));
  std::string fingerprint;
  // openssl computes the fingerprint from the certificate file independently of the application,
  // so the text in the box is not compared with itself.
  ASSERT_TRUE(base::GetAppOutput({"openssl", "x509", "-in", files.first, "-noout", "-fingerprint", "-sha256"},
                                 &fingerprint));
  // The output has the form "name=AA:BB:..." and a newline. This keeps what follows the '=', and
  // the next line drops the line end, which would otherwise be part of the search.
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
  fingerprint.erase(fingerprint.find_last_not_of("\n") + 1);
  EXPECT_THAT(requests, HasSubstr("SHA-256 fingerprint: " + fingerprint));
  std::string trusted;
  ASSERT_TRUE(base::ReadFileToString(trust_file, &trusted));
  EXPECT_EQ(std::count(trusted.begin(), trusted.end(), '\n') > 0, true);
  // If the first and the last occurrence are at the same position, the certificate is not in the
  // file twice, although it was accepted and then offered again.
  EXPECT_EQ(trusted.find("BEGIN CERTIFICATE"), trusted.rfind("BEGIN CERTIFICATE"));
}

// A real page's file inputs: a click opens the system dialog (answered by the agent) with the
// input's accept types as its filter, and what it answers reaches the page as the input's files
// with "input" and "change"; a cancelled dialog fires "cancel"; a folder upload lists the folder.
TEST_F(DialogAppTest, PageFileInputsGetWhatTheDialogAnswers) {
  // The script's pick() sets the agent's answer, clicks an input and reports the events and files.
  // It reads them in the same piece of page script right after click(), so the dialog has to be
  // answered and its events fired before click() returns.
  const base::FilePath files = temp_.GetPath().Append("files");
  // Creates the parent directories as well, so `files` and `tree` exist for the files below.
  ASSERT_TRUE(base::CreateDirectory(files.Append("tree").Append("sub")));
  // The contents differ in length so that the sizes in the report identify the files: 5 for a.txt,
  // 2 for b.png, 1 for top.txt and 2 for deep.txt.
  ASSERT_TRUE(base::WriteFile(files.Append("a.txt"), "hello"));
  ASSERT_TRUE(base::WriteFile(files.Append("b.png"), "12"));
  ASSERT_TRUE(base::WriteFile(files.Append("tree").Append("top.txt"), "t"));
  ASSERT_TRUE(base::WriteFile(files.Append("tree").Append("sub").Append("deep.txt"), "dd"));
  ASSERT_TRUE(base::CreateDirectory(temp_.GetPath().Append("share").Append("mime")));
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("share").Append("mime").Append("globs2"),
                              "50:image/png:*.png\n50:image/gif:*.gif\n"));
  // The form has one input for each kind of dialog, and a fourth, named "none", that is left empty
  // so that the form data can be checked for an input without a file.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("form.html"),
                              "<form id=f><input id=one name=one type=file accept='.txt,.md'><input id=many type=file "
                              "multiple accept='image/*'><input id=tree type=file webkitdirectory>"
                              "<input type=file name=none></form>"));
  Outcome run = Run(std::string(kPrelude) + R"JS(
const { PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const files = process.env.CHOOSER_FILES;
const pick = async (page, id, reply) => {
  process.env.DIALOG_ANSWER = JSON.stringify(reply);
  return page.executeJavaScript(`(() => {
    const input = document.getElementById('${id}');
    const events = [];
    for (const type of ['input', 'change', 'cancel']) input.addEventListener(type, () => events.push(type));
    input.click();
    return events.join(',') + ' ' + Array.from(input.files)
      .map((f) => f.name + ':' + f.size + (f.webkitRelativePath ? ':' + f.webkitRelativePath : '')).join(' ');
  })()`);
};
app.on('window-all-closed', () => {});
app.whenReady().then(async () => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  await new Promise((resolve) => {
    window.page.once('load-finished', resolve);
    window.page.loadUrl(pathToFileURL(path.join(__dirname, 'form.html')).href);
  });
  const page = window.page;
  log('one', await pick(page, 'one', { accepted: true, paths: [files + '/a.txt'] }));
  // The chosen file is a File the page reads; a form's data has it, and an empty file named ""
  // for an input that holds none.
  log('one read', await page.executeJavaScript(`(async () => {
    const file = document.getElementById('one').files[0];
    const data = new FormData(document.getElementById('f'));
    const none = data.get('none');
    const body = await new Response(data).text();
    return [file instanceof File, file.type, await file.text(), await file.slice(1, 3).text(), data.get('one') === file,
      none instanceof File, JSON.stringify(none.name), none.size, none.type,
      body.includes('name="one"; filename="a.txt"\\r\\nContent-Type: text/plain\\r\\n\\r\\nhello\\r\\n'),
      body.includes('name="none"; filename=""\\r\\nContent-Type: application/octet-stream\\r\\n\\r\\n\\r\\n')].join();
  })()`));
  // An object URL of the chosen file reads its bytes and type.
  log('one url', await page.executeJavaScript(`(async () => {
    const file = document.getElementById('one').files[0];
    const response = await fetch(URL.createObjectURL(file));
    return response.headers.get('content-type') + ' ' + await response.text();
  })()`));
  log('one cancelled', await pick(page, 'one', { accepted: false }));
  log('many', await pick(page, 'many', { accepted: true, paths: [files + '/b.png', files + '/a.txt'] }));
  log('tree', await pick(page, 'tree', { accepted: true, paths: [files + '/tree'] }));
  log('untouched', await page.executeJavaScript('Object.assign(document.createElement("input"), { type: "file" }).files.length'));
  log('not a file input', await page.executeJavaScript('document.createElement("input").files'));
  app.exit(0);
});
)JS", true, {{"CHOOSER_FILES", files.value()}, {"XDG_DATA_HOME", temp_.GetPath().Append("share").value()},
             {"XDG_DATA_DIRS", "/nonexistent"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The events in the order they fired, then name and size of each file: "hello" has 5 bytes.
  EXPECT_THAT(run.out, HasSubstr("one input,change a.txt:5\n")) << run.err;
  // The values are joined by commas in the order of the array in the script. "el" is slice(1, 3)
  // of "hello", whose end is exclusive. The fifth value says that the form data holds the very
  // same File object as the input. The next four describe the empty input's entry, and the last
  // two that both parts of the multipart body have the right headers and content.
  EXPECT_THAT(run.out, HasSubstr("one read true,text/plain,hello,el,true,true,\"\",0,application/octet-stream,true,true\n"));
  EXPECT_THAT(run.out, HasSubstr("one url text/plain hello\n"));
  // A cancelled choice keeps what the input held.
  EXPECT_THAT(run.out, HasSubstr("one cancelled cancel a.txt:5\n"));
  // The files keep the order of the answer and are not sorted by name.
  EXPECT_THAT(run.out, HasSubstr("many input,change b.png:2 a.txt:5\n"));
  // The folder is listed with its subfolders, and every relative path begins with the name of the
  // chosen folder itself, "tree".
  EXPECT_THAT(run.out, HasSubstr("tree input,change deep.txt:2:tree/sub/deep.txt top.txt:1:tree/top.txt\n"));
  EXPECT_THAT(run.out, HasSubstr("untouched 0\n"));
  // An input that is not of type file has null here, while an untouched file input has an empty
  // list.
  EXPECT_THAT(run.out, HasSubstr("not a file input null\n"));
  // The requests: one file with the input's types, several with the image types, a folder.
  std::vector<std::string> requests;
  std::istringstream lines(Requests());
  for (std::string line; std::getline(lines, line);) requests.push_back(line);
  // The requests are, in order, one, one again (cancelled), many and tree, so index 1 is the
  // cancelled choice. The check is fatal because the lines below index the vector.
  ASSERT_EQ(requests.size(), 4u) << Requests();
  // The accept list '.txt,.md' becomes a single filter with both patterns, followed by the one for
  // all files.
  EXPECT_THAT(requests[0], HasSubstr(R"("fileTypes": [{"name": "Custom Files", "pattern": "*.txt;*.md"}, {"name": "All Files", "pattern": "*.*"}])"));
  EXPECT_THAT(requests[0], HasSubstr(R"("kind": "open")"));
  // The two patterns are the image globs of the database written above, in its order.
  EXPECT_THAT(requests[2], HasSubstr(R"({"name": "Image Files", "pattern": "*.png;*.gif"})"));
  EXPECT_THAT(requests[2], HasSubstr(R"("flags": 4672)"));  // several items
  EXPECT_THAT(requests[3], HasSubstr(R"("fileTypes": [{"name": "All Files", "pattern": "*.*"}])"));
  // 4192 is 0x1060: the same 0x1040 as for files, with 0x20 for folders in place of 0x200 for
  // several items.
  EXPECT_THAT(requests[3], HasSubstr(R"("flags": 4192)"));  // folders
}

// A page with a preload world has two script worlds, and both hear a click: the chooser still runs
// once per click (the pointer's, the keyboard's, or one world's script), every world hears what came
// of it, and the files are the input's, the same in both worlds.
TEST_F(DialogAppTest, AFileInputInAPageWithAPreloadWorldOpensOneChooserPerClick) {
  // The four files differ only in name. Every accepted step answers with another file than the one
  // the input holds, so a step that did nothing would show the old name.
  const base::FilePath files = temp_.GetPath().Append("files");
  ASSERT_TRUE(base::CreateDirectory(files));
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) ASSERT_TRUE(base::WriteFile(files.Append(name), "x"));
  // Each world logs what its input hears and the input's files then.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("form.html"), R"HTML(<body><input id=f type=file>
<script>
window.heard = [];
const f = document.getElementById('f');
for (const type of ['input', 'change', 'cancel'])
  f.addEventListener(type, () => heard.push(type + ' ' + Array.from(f.files, (file) => file.name).join('+')));
f.addEventListener('click', (e) => { if (window.stopClicks) e.preventDefault(); });
</script></body>)HTML"));
  // The preload world is driven by keys, as the main script's executeJavaScript runs in the page's
  // world. F7 and F8 open the chooser from this world by click() and showPicker(). F9 sends what
  // was heard since the last F9, with the files held now, and clears the list. 'ready' is sent on
  // load, when the listeners are in place.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("preload.js"), R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const f = document.getElementById('f');
  let heard = [];
  for (const type of ['input', 'change', 'cancel'])
    f.addEventListener(type, () => heard.push(type + ' ' + Array.from(f.files, (file) => file.name).join('+')));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F7') f.click();
    if (e.key === 'F8') f.showPicker();
    if (e.key !== 'F9') return;
    pageIpc.send('heard', heard.join(', ') + ' | files ' + Array.from(f.files, (file) => file.name).join('+'));
    heard = [];
  });
  pageIpc.send('ready');
});
)JS"));
  // `step` sets the agent's answer, sends the input events or runs the page script, then presses
  // F9 and waits for the preload's report. It is the last event sent, so it is handled after those
  // of the step. The number printed is the growth of the request log since the step before: a
  // total of 2 after a total of 1 gives 1. The last step sets stopClicks first, so its mouse click
  // is prevented in the page's world and must add no request and no event.
  Outcome run = Run(std::string(kPrelude) + R"JS(
const { PageWindow, pageMessages } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const dir = path.dirname(process.env.DIALOG_LOG);
const requests = () => fs.existsSync(process.env.DIALOG_LOG) ? fs.readFileSync(process.env.DIALOG_LOG, 'utf8').split('\n').length - 1 : 0;
const press = (keyCode) => [{ type: 'keyDown', keyCode }, { type: 'keyUp', keyCode }];
app.on('window-all-closed', () => {});
app.whenReady().then(async () => {
  const window = new PageWindow({ show: false, pagePreferences: { pageScriptFile: path.join(dir, 'preload.js') } });
  const page = window.page;
  await new Promise((resolve) => { pageMessages.once('ready', resolve); page.loadUrl(pathToFileURL(path.join(dir, 'form.html')).href); });
  await page.executeJavaScript(`document.getElementById('f').focus()`);
  // Sends the events with the agent answering `file` (null: cancelled), then prints the requests
  // made since the last step and what each world heard.
  let asked = 0;
  // The mouse's events go to the element under their point: those of a step are at the middle of
  // the focused element.
  const atFocused = async (events) => {
    if (!events.some((e) => /^mouse/.test(e.type))) return events;
    const [x, y] = JSON.parse(await page.executeJavaScript('(() => { const r = (document.activeElement || document.body)' +
      '.getBoundingClientRect(); return JSON.stringify([Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]); })()'));
    return events.map((e) => (/^mouse/.test(e.type) ? { ...e, x, y } : e));
  };
  const step = async (name, file, events, script) => {
    process.env.DIALOG_ANSWER = JSON.stringify(file ? { accepted: true, paths: [path.join(dir, 'files', file)] } : { accepted: false });
    for (const event of await atFocused(events)) page.sendInputEvent(event);
    if (script) await page.executeJavaScript(script);
    const preload = new Promise((resolve) => pageMessages.once('heard', (event, text) => resolve(text)));
    page.sendInputEvent({ type: 'keyDown', keyCode: 'F9' });
    const heard = await preload;
    const own = await page.executeJavaScript(`(() => { const h = heard.join(', '); heard = []; return h; })()`);
    const now = requests();
    log(`${name}: ${now - asked} | preload ${heard} | page ${own}`);
    asked = now;
  };
  await step('pointer', 'a.txt', [{ type: 'mouseDown', x: 1, y: 1, clickCount: 1 }, { type: 'mouseUp', x: 1, y: 1, clickCount: 1 }]);
  await step('space', 'b.txt', press('Space'));
  await step('return, cancelled', null, press('Enter'));
  await step('page click()', 'c.txt', [], `document.getElementById('f').click()`);
  await step('preload click()', 'd.txt', press('F7'));
  await step('preload showPicker(), cancelled', null, press('F8'));
  await page.executeJavaScript('window.stopClicks = true');
  await step('pointer, prevented by the page', 'a.txt', [{ type: 'mouseDown', x: 1, y: 1, clickCount: 1 }, { type: 'mouseUp', x: 1, y: 1, clickCount: 1 }]);
  app.exit(0);
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // One chooser per click, what it answered heard in both worlds and held by the input in both.
  EXPECT_THAT(run.out, HasSubstr("pointer: 1 | preload input a.txt, change a.txt | files a.txt | page input a.txt, change a.txt\n")) << run.err;
  // Choosing again replaces b.txt for a.txt and does not add to the list.
  EXPECT_THAT(run.out, HasSubstr("space: 1 | preload input b.txt, change b.txt | files b.txt | page input b.txt, change b.txt\n"));
  // A cancelled chooser is still a request, so it counts as 1. Both worlds hear "cancel", and the
  // input keeps b.txt from the step before.
  EXPECT_THAT(run.out, HasSubstr("return, cancelled: 1 | preload cancel b.txt | files b.txt | page cancel b.txt\n"));
  // One world's script opens the chooser; the other world hears it and sees the files too.
  EXPECT_THAT(run.out, HasSubstr("page click(): 1 | preload input c.txt, change c.txt | files c.txt | page input c.txt, change c.txt\n"));
  // The same as the page's own click(), started from the other world: the page hears the events
  // and sees the file although its script did nothing.
  EXPECT_THAT(run.out, HasSubstr("preload click(): 1 | preload input d.txt, change d.txt | files d.txt | page input d.txt, change d.txt\n"));
  // showPicker() opens the chooser without a click event, and its cancellation is heard in both
  // worlds as well.
  EXPECT_THAT(run.out, HasSubstr("preload showPicker(), cancelled: 1 | preload cancel d.txt | files d.txt | page cancel d.txt\n"));
  // A click one world prevents opens no chooser in any world.
  EXPECT_THAT(run.out, HasSubstr("pointer, prevented by the page: 0 | preload  | files d.txt | page \n"));
}

// A page's beforeunload listener that asks the user something is not hung while the question
// waits for the answer: its renderer is not ended however long the user takes, and the page then
// closes as its answer says.
TEST_F(DialogAppTest, AQuestionOfABeforeUnloadListenerIsNotAHungPage) {
  // The listener asks but neither returns a value nor prevents the event, so the answer does not
  // keep the page open and the window can close.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("asks.html"),
                              "<script>addEventListener('beforeunload', () => { confirm('Leave?'); });</script>"));
  // The limit for a hung renderer is set before the application is ready. The agent's answer is
  // set after the page has loaded and before close(), which is what fires beforeunload. The script
  // exits from the 'closed' event alone, so a window that stays open runs into the time limit of
  // Run.
  Outcome run = Run(std::string(kPrelude) + R"JS(
const { PageWindow, commandLine } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
commandLine.appendSwitch('hung-renderer-wait', '300');
app.on('window-all-closed', () => {});
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  await new Promise((resolve) => {
    w.page.once('load-finished', resolve);
    w.page.loadUrl(pathToFileURL(path.join(__dirname, 'asks.html')).href);
  });
  process.env.DIALOG_ANSWER = 'later:1:' + JSON.stringify({ button: 100 });
  w.on('closed', () => { log('closed'); app.exit(0); });
  w.close();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Exactly one line: the window closed once and nothing else was printed.
  EXPECT_EQ(run.out, "closed\n") << run.err;
  // Proves that the question reached the agent. Without it, a page that closed without asking
  // would pass as well.
  EXPECT_THAT(Requests(), HasSubstr("Leave?"));
  // The window could also close because its renderer was ended, and "closed" alone would not tell
  // the difference.
  EXPECT_THAT(run.err, Not(HasSubstr("ended by the browser")));
}

// Run leaves both the agent and the displays without a value, so no dialog can be shown. Each call
// then has to return at once with the result of a cancelled dialog; one that waited for an answer
// would run into the time limit of Run.
TEST_F(DialogAppTest, WithoutABackEndDialogsCancelAndTheErrorBoxWritesToStandardError) {
  // The certificate is needed as a valid input only. No server is started, because the trust
  // dialog reads its data and loads nothing.
  const std::pair<std::string, std::string> files = net::testing::MakeLocalCertificate(temp_.GetPath().value());
  ASSERT_FALSE(files.first.empty()) << "openssl cannot make a certificate here";
  // The synchronous calls run first, before the application is ready. The trust call's log line
  // includes whether the trust file exists, as its own result is undefined in either case.
  Outcome run = Run(std::string(kPrelude) + R"JS(
log('open', dialog.runOpenDialogSync({}));
log('box', dialog.runMessageBoxSync({ buttons: ['Yes', 'No'], cancelId: 1 }));
dialog.runErrorBox('Disk full', 'Not saved.');
dialog.runSaveDialog({}).then((result) => { log('save', result); app.quit(); });
// Nobody can be asked: the certificate is not trusted.
app.setPath('userData', process.env.TRUST_USER_DATA);
dialog.runCertificateTrustDialog(null, { data: require('fs').readFileSync(process.env.TRUST_CERT, 'utf8') }, 'm')
  .then((result) => log('trust', result, require('fs').existsSync(process.env.TRUST_USER_DATA + '/Trusted Certificates.pem')));
)JS",
                    /*with_agent=*/false,
                    {{"TRUST_USER_DATA", temp_.GetPath().Append("user data").value()}, {"TRUST_CERT", files.first}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("open undefined\n"));
  // The result is the cancelId the script gave, 1, not a button anybody pressed.
  EXPECT_THAT(run.out, HasSubstr("box 1\n"));
  EXPECT_THAT(run.out, HasSubstr("save {\"canceled\":true,\"filePath\":\"\"}\n"));
  // Title and content are written as one line each, in this order.
  EXPECT_THAT(run.err, HasSubstr("Disk full\nNot saved.\n"));
  // The same result as a refusal: no value, and no trust file was created.
  EXPECT_THAT(run.out, HasSubstr("trust undefined false\n"));
  // The notice names the certificate by its subject, so the user can tell from standard error
  // which one was not trusted.
  EXPECT_THAT(run.err, HasSubstr("No dialog can ask whether to trust the certificate of 127.0.0.1"));
}

}  // namespace
}  // namespace runtime
