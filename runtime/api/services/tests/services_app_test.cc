// The service modules in applications run by the executable: a trace recorded from the main
// script and converted by the trace processor, text sealing under a key file and under a Secret
// Service on a private bus, crash reporting's settings and the handler's parameters, the
// pending-request emitter.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using testing::AppOutcome;
using testing::CommandOutput;

// Each test writes a script into its own temporary folder, runs the executable on it, and compares
// what the script printed and the files it left. Run and Python put their inputs under fixed names
// in that folder, so a later call in the same test replaces the earlier script but finds the same
// user data, which the sealing tests need for their second run. Traces are turned into JSON or raw
// protobuf text by outside tools and then searched, mostly by small Python programs. The scripts
// report in lines of a name and a JSON value, and the tests cut paths and process ids out of those
// lines. Checks that later steps depend on are fatal; the others let the test go on.
class ServicesAppTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  base::FilePath Path(const std::string& name) const { return temp_.GetPath().Append(name); }

  // The user-data folder is the same for each call in a test, so a second run sees what the first
  // one stored, such as the sealing key. Caller's switches come last on the command line.
  AppOutcome Run(const std::string& script, const std::map<std::string, std::string>& environment = {},
                 const std::string& switches = std::string()) {
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns one.
    EXPECT_TRUE(base::WriteFile(Path("main.js"), script));
    std::map<std::string, std::string> env = environment;
    // Set after the caller's map is copied, so this value wins if the caller names the same
    // variable.
    env["BRONTILE_WINDOW_STATE"] = Path("windows.json").value();
    return testing::RunApplication(Path("main.js").value(), temp_.GetPath(), env,
                                   "--user-data-path='" + Path("data").value() + "' " + switches);
  }

  // Runs Python on `program` (written to a file), its standard output and error.
  std::string Python(const std::string& program) {
    const base::FilePath file = Path("check.py");
    EXPECT_TRUE(base::WriteFile(file, program));
    // Errors go into the returned text too, so a Python traceback shows up in the failed
    // comparison instead of being lost.
    return CommandOutput("python3 '" + file.value() + "' 2>&1");
  }

  base::ScopedTempDir temp_;
};

TEST_F(ServicesAppTest, RecordsPageMessagesIntoATraceTheProcessorReads) {
  // The page sends two messages and the script waits for the second, the last one sent, before it
  // ends the recording.
  ASSERT_TRUE(base::WriteFile(Path("index.html"), R"HTML(<script>
pageIpc.send('traced-channel', 1);
pageIpc.send('traced-channel-two', 2);
</script>)HTML"));
  const std::string given = Path("given.trace").value();
  // The category list must equal its own copy with duplicates removed and sorted by bytes, so both
  // a repeated name and a wrong order fail. The listener for the second channel is set before the
  // page loads, so the message cannot arrive unheard. Recordings then end in four ways: no
  // argument, a path from the environment, null and an empty string; the last three each need a
  // new beginRecording, because an ending stops the recording.
  AppOutcome run = Run(R"JS(
const { app, PageWindow, pageMessages, tracing } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const report = (name, value) => console.log(name + ' ' + JSON.stringify(value));
const failure = (promise) => promise.then(() => 'resolved', (e) => e.message);
app.whenReady().then(async () => {
  const categories = await tracing.listCategories();
  const sorted = [...new Set(categories)].sort((a, b) => (Buffer.compare(Buffer.from(a), Buffer.from(b))));
  report('categories-sorted', JSON.stringify(categories) === JSON.stringify(sorted));
  report('has-framework', categories.includes('brontile'));
  try { tracing.beginRecording(42); } catch (e) { report('number', e.constructor.name); }
  report('begin', await tracing.beginRecording({ categoryList: ['brontile'] }));
  report('usage', await tracing.getBufferUsage());
  const seen = new Promise((resolve) => pageMessages.on('traced-channel-two', resolve));
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await seen;
  report('file', await tracing.endRecording());
  report('again', await failure(tracing.endRecording()));
  await tracing.beginRecording({ categoryList: 'brontile', traceFlags: 'record-continuously' });
  report('given', await tracing.endRecording(process.env.TRACE_GIVEN));
  for (const none of [null, '']) {
    await tracing.beginRecording({});
    report('none', await tracing.endRecording(none));
  }
  app.exit(0);
});
)JS", {{"TRACE_GIVEN", given}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("categories-sorted true\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("has-framework true\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("number \"TypeError\"\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("begin undefined\n"), std::string::npos) << run.out;
  // Only the start of the value is compared, since the fullness itself changes from run to run.
  EXPECT_NE(run.out.find("usage {\"fullness\":"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("again \"endRecording: no recording is running to stop\"\n"), std::string::npos) << run.out;
  const size_t at = run.out.find("file \"");
  ASSERT_NE(at, std::string::npos) << run.out;
  // Skips the six characters of the label, its space and the opening quote, and stops at the
  // closing quote. For file "/tmp/t" with at = 0 the closing quote is at 12, so the length is 12 -
  // 0 - 6 = 6. JSON escapes are not undone, so this works for paths that need none.
  const std::string file = run.out.substr(at + 6, run.out.find('"', at + 6) - at - 6);
  ASSERT_TRUE(base::PathExists(base::FilePath(file))) << file;
  const std::string json = Path("trace.json").value();
  // CommandOutput hands back text, so the shell appends the converter's exit status to that text,
  // where the next check looks for it.
  const std::string converted =
      CommandOutput(std::string(BRONTILE_TRACE_TO_JSON) + " '" + file + "' '" + json + "' 2>&1; echo rc=$?");
  EXPECT_NE(converted.find("rc=0"), std::string::npos) << converted;
  // The channels' events: in the trace's packets, and in the JSON export once the trace processor
  // imports track events (until then its document holds no events at all).
  const std::string raw = CommandOutput(std::string(BRONTILE_PROTOC) + " --decode_raw < '" + file + "' 2>&1");
  // The quotes are part of what is searched for: without the closing one, "traced-channel" would
  // also be found inside "traced-channel-two" and prove nothing about the first message.
  for (const char* expected : {"\"PageMessage\"", "\"traced-channel\"", "\"traced-channel-two\""})
    EXPECT_NE(raw.find(expected), std::string::npos) << expected;
  // The decoder works without a schema and prints field numbers in place of names. A v8 category
  // in the packets would mean that categoryList did not limit the recording.
  EXPECT_EQ(raw.find("22: \"v8"), std::string::npos) << "only the framework's category";
  // The set drops repeats, so several events on one channel still pass, while a missing or an
  // additional channel fails. An empty event list passes as well.
  EXPECT_EQ(Python("import json\n"
                   "events = json.load(open('" + json + "'))['traceEvents']\n"
                   "channels = sorted({e.get('args', {}).get('channel') for e in events if e.get('name') == 'PageMessage'})\n"
                   "print(not events or channels == ['traced-channel', 'traced-channel-two'])\n"),
            "True\n");
  // The test did not choose where this file lies, so it removes the file itself and does not count
  // on the fixture's folder.
  std::filesystem::remove(file);
  EXPECT_NE(run.out.find("given \"" + given + "\"\n"), std::string::npos) << run.out;
  EXPECT_TRUE(base::PathExists(base::FilePath(given)));
  // The other endings.
  std::vector<std::string> none;
  // Collects each path reported under the name none; searching on from one character past the last
  // match keeps the loop from finding the same line again.
  for (size_t from = run.out.find("none \""); from != std::string::npos; from = run.out.find("none \"", from + 1))
    none.push_back(run.out.substr(from + 6, run.out.find('"', from + 6) - from - 6));
  // Fatal, because both elements are indexed below.
  ASSERT_EQ(none.size(), 2u) << run.out;
  for (const std::string& temporary : none) {
    EXPECT_TRUE(base::PathExists(base::FilePath(temporary))) << temporary;
    std::filesystem::remove(temporary);
  }
  // Different names show that the second ending did not write over the first one's file.
  EXPECT_NE(none[0], none[1]);
}

// A recording holds the renderers' events beside the browser's, each under its own process: a
// renderer that was running when the recording began and one started during it.
TEST_F(ServicesAppTest, ATraceHoldsEveryRenderersEvents) {
  // The page answers each message with the same number, so an ack tells the script that this
  // renderer has handled the message.
  ASSERT_TRUE(base::WriteFile(Path("index.html"), R"HTML(<script>
pageIpc.on('to-page', (event, n) => pageIpc.send('ack', n));
pageIpc.send('loaded');
</script>)HTML"));
  // One window opens before beginRecording and one after it, and each gets exactly one message
  // while the recording runs. Both acks are awaited before endRecording; otherwise a renderer
  // might not have emitted its event when the recording stops. The listeners use once, so the
  // second loaded or ack settles its own promise.
  AppOutcome run = Run(R"JS(
const { app, PageWindow, pageMessages, tracing } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const open = async () => {
  const loaded = new Promise((resolve) => pageMessages.once('loaded', resolve));
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await loaded;
  return page;
};
const ping = (page, n) => {
  const acked = new Promise((resolve) => pageMessages.once('ack', resolve));
  page.send('to-page', n);
  return acked;
};
app.whenReady().then(async () => {
  const before = await open();
  await tracing.beginRecording({ categoryList: ['brontile'] });
  await ping(before, 1);
  const during = await open();
  await ping(during, 2);
  await tracing.endRecording(path.join(__dirname, 'all.trace'));
  console.log('pids ' + JSON.stringify([process.pid, before.getRendererSystemProcessId(), during.getRendererSystemProcessId()]));
  app.exit(0);
});
)JS");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const size_t at = run.out.find("pids ");
  ASSERT_NE(at, std::string::npos) << run.out;
  // Takes the text between the label and the end of the line. A JSON array of numbers is also a
  // Python list, so [10,20,30] can be pasted into the program below and unpacked as browser = 10,
  // before = 20, during = 30.
  const std::string pids = run.out.substr(at + 5, run.out.find('\n', at) - at - 5);
  const std::string json = Path("all.json").value();
  const std::string converted = CommandOutput(std::string(BRONTILE_TRACE_TO_JSON) + " '" + Path("all.trace").value() +
                                              "' '" + json + "' 2>&1; echo rc=$?");
  // The check below compares a sorted list, not a set, for the renderers, so exactly one
  // EmitMessageToPage per renderer passes. For the threads it cuts the decoded text at each block
  // numbered 60, keeps those with a nested block 4, and wants a quoted field 2 in each. The cuts
  // rely on the decoder's indentation of two spaces a level. At least three must be found, since
  // three processes take part.
  ASSERT_NE(converted.find("rc=0"), std::string::npos) << converted;
  // Each renderer's own event under its pid, the browser's under the browser's; every thread
  // described names itself.
  EXPECT_EQ(Python("import json, subprocess\n"
                   "browser, before, during = " + pids + "\n"
                   "events = json.load(open('" + json + "'))['traceEvents']\n"
                   "emits = sorted(e['pid'] for e in events if e.get('name') == 'EmitMessageToPage')\n"
                   "print(emits == sorted([before, during]), before != during)\n"
                   "print({e['pid'] for e in events if e.get('name') == 'PageMessage'} == {browser})\n"
                   "raw = subprocess.run(['" BRONTILE_PROTOC "', '--decode_raw'], stdin=open('" + Path("all.trace").value() +
                   "'), capture_output=True, text=True).stdout\n"
                   "descriptors = [b.split('\\n  }')[0] for b in raw.split('\\n  60 {')[1:]]\n"
                   "threads = [d for d in descriptors if '\\n    4 {' in d]\n"
                   "print(len(threads) >= 3, all('\\n    2: \"' in d for d in threads))\n"),
            "True True\nTrue\nTrue True\n");
}

// A recording holds the first steps of a child started during it, the crash handler's events, and
// names every process and thread the way a trace viewer shows them.
TEST_F(ServicesAppTest, ATraceHoldsChildrenFromTheirStartAndNamesThem) {
  ASSERT_TRUE(base::WriteFile(Path("index.html"), R"HTML(<script>
pageIpc.on('to-page', (event, n) => pageIpc.send('ack', n));
pageIpc.send('loaded');
</script>)HTML"));
  // Made beforehand because the script polls it with readdirSync, which throws when the folder
  // does not exist.
  ASSERT_TRUE(base::CreateDirectory(Path("dumps")));
  // The recording begins before crash reporting starts and before the window opens, so the start
  // of both children falls inside it. The wait for the parameters file keeps endRecording from
  // coming before the handler's events, and the ack does the same for the renderer.
  AppOutcome run = Run(R"JS(
const { app, PageWindow, pageMessages, tracing, crashReporting } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const open = async () => {
  const loaded = new Promise((resolve) => pageMessages.once('loaded', resolve));
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await loaded;
  return page;
};
app.whenReady().then(async () => {
  await tracing.beginRecording({ categoryList: ['brontile', 'brontile.startup'] });
  crashReporting.start('', false, false, false, false, {}, {}, false);
  // The handler leaves its parameters once what it records is on its way to the recording.
  const fs = require('fs');
  while (!fs.readdirSync(process.env.BRONTILE_CRASHDUMP_DIR).some((name) => name.startsWith('crash-handler-')))
    await new Promise((resolve) => setTimeout(resolve, 5));
  const page = await open();
  const acked = new Promise((resolve) => pageMessages.once('ack', resolve));
  page.send('to-page', 1);
  await acked;
  await tracing.endRecording(path.join(__dirname, 'all.trace'));
  console.log('pids ' + JSON.stringify([process.pid, page.getRendererSystemProcessId()]));
  app.exit(0);
});
)JS", {{"BRONTILE_CRASHDUMP_DIR", Path("dumps").value()}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const size_t at = run.out.find("pids ");
  ASSERT_NE(at, std::string::npos) << run.out;
  // Two ids this time, the browser's and the renderer's; the handler's is not known to the script.
  const std::string pids = run.out.substr(at + 5, run.out.find('\n', at) - at - 5);
  const std::string json = Path("all.json").value();
  const std::string converted = CommandOutput(std::string(BRONTILE_TRACE_TO_JSON) + " '" + Path("all.trace").value() +
                                              "' '" + json + "' 2>&1; echo rc=$?");
  // A file named crash-handler-123.txt gives 123 as the handler's pid. The handler's two events
  // must come from that process alone, while for EngineMainRunner::Initialize it is enough that
  // the renderer is among the senders. Metadata events, phase M, are left out there and used
  // afterwards for the names. A thread that has events but no name makes the lookup give None, and
  // the last line turns False.
  ASSERT_NE(converted.find("rc=0"), std::string::npos) << converted;
  // The handler's pid is in the name of the parameters file it leaves.
  EXPECT_EQ(Python("import json, glob, re\n"
                   "browser, renderer = " + pids + "\n"
                   "handler = int(re.search(r'crash-handler-(\\d+)', glob.glob('" + Path("dumps").value() +
                   "/crash-handler-*.txt')[0]).group(1))\n"
                   "events = json.load(open('" + json + "'))['traceEvents']\n"
                   "def pids_of(name): return {e['pid'] for e in events if e.get('name') == name and e.get('ph') != 'M'}\n"
                   "print(renderer in pids_of('EngineMainRunner::Initialize'))\n"
                   "print(pids_of('CrashHandler::Accept') == {handler}, pids_of('CrashHandler::Serve') == {handler})\n"
                   "names = {(e['pid'], e['args']['name']) for e in events if e.get('ph') == 'M' and e['name'] == 'process_name'}\n"
                   "print(sorted(n for p, n in names if p in (browser, renderer, handler)))\n"
                   "threads = {(e['pid'], e['tid']): e['args']['name'] for e in events if e.get('ph') == 'M' and e['name'] == 'thread_name'}\n"
                   "print(all(threads.get((e['pid'], e['tid'])) for e in events if e.get('ph') in ('X', 'B', 'i', 'I')))\n"),
            "True\nTrue True\n['Browser', 'Crash handler', 'Renderer']\nTrue\n") << run.err;
}

// A path the trace cannot be written to is refused before the recording stops: what was recorded
// is still there for the next call, with a path that works.
TEST_F(ServicesAppTest, AnUnwritableTracePathKeepsTheRecording) {
  ASSERT_TRUE(base::WriteFile(Path("index.html"), "<script>pageIpc.send('before-the-refusal', 1);</script>"));
  // The awaited message is recorded before the first refusal, so finding it in the final file
  // shows that neither refusal dropped anything. One bad path lies in a folder that does not
  // exist, the other is itself a folder. The catch on the third call turns a failure into printed
  // text, so the script still reaches app.exit.
  AppOutcome run = Run(R"JS(
const { app, PageWindow, pageMessages, tracing } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const report = (name, value) => console.log(name + ' ' + JSON.stringify(value));
const failure = (promise) => promise.then(() => 'resolved', (e) => e.message);
app.whenReady().then(async () => {
  await tracing.beginRecording({ categoryList: 'brontile', traceFlags: 'record-until-full' });
  const seen = new Promise((resolve) => pageMessages.on('before-the-refusal', resolve));
  new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page.loadUrl(
      pathToFileURL(path.join(__dirname, 'index.html')).href);
  await seen;
  report('refused', await failure(tracing.endRecording(path.join(__dirname, 'no-such-folder', 'x.trace'))));
  report('a-folder', await failure(tracing.endRecording(__dirname)));
  report('written', await tracing.endRecording(path.join(__dirname, 'kept.trace')).catch((e) => e.message));
  report('after', await failure(tracing.endRecording(path.join(__dirname, 'other.trace'))));
  app.exit(0);
});
)JS");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string missing = Path("no-such-folder").Append("x.trace").value();
  // The message must hold both the full path and the system's reason, so a caller can tell this
  // case from the folder case below.
  EXPECT_NE(run.out.find("refused \"cannot write the trace into " + missing + ": No such file or directory\"\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("a-folder \"cannot write the trace into " + temp_.GetPath().value() + ": Is a directory\"\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("written \"" + Path("kept.trace").value() + "\"\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("after \"endRecording: no recording is running to stop\"\n"), std::string::npos) << run.out;
  // The last call had no recording to stop, and it must not leave an empty file behind either.
  EXPECT_FALSE(base::PathExists(Path("other.trace")));
  const std::string raw =
      CommandOutput(std::string(BRONTILE_PROTOC) + " --decode_raw < '" + Path("kept.trace").value() + "' 2>&1");
  // On failure only the first 2000 characters of the decoded trace are printed.
  EXPECT_NE(raw.find("\"before-the-refusal\""), std::string::npos) << raw.substr(0, 2000);
}

// One script serves both runs. If SEALED_FILE does not exist it seals, writes the file and tries
// the failures; if it exists, it unseals the contents and exits. Errors other than TypeError are
// reported by the length of their message, so a reworded message of another length changes the
// expected output. The first report is made before the application is ready, where sealing and
// unsealing both throw.
constexpr char kSealingScript[] = R"JS(
const { app, textSealing } = require('brontile');
const fs = require('fs');
const report = (name, value) => console.log(name + ' ' + JSON.stringify(value));
const thrown = (f) => {
  try { f(); return 'none'; } catch (e) { return e instanceof TypeError ? 'TypeError' : 'Error ' + e.message.length; }
};
report('before', [thrown(() => textSealing.sealText('x')), thrown(() => textSealing.unsealText(Buffer.alloc(0))),
                  textSealing.isCipherAvailable()]);
app.whenReady().then(() => {
  report('available', textSealing.isCipherAvailable());
  const file = process.env.SEALED_FILE;
  if (fs.existsSync(file)) {
    report('unsealed', textSealing.unsealText(fs.readFileSync(file)));
    return app.exit(0);
  }
  const sealed = textSealing.sealText('h\u00e9llo');
  fs.writeFileSync(file, sealed);
  report('tag', sealed.subarray(0, 3).toString());
  report('round', textSealing.unsealText(sealed));
  report('empty', textSealing.unsealText(Buffer.alloc(0)));
  report('errors', [thrown(() => textSealing.unsealText(Buffer.from('v1'))),
                    thrown(() => textSealing.unsealText(Buffer.concat([Buffer.from('x'), sealed]))),
                    thrown(() => textSealing.unsealText('v10abc')),
                    thrown(() => textSealing.unsealText(Buffer.concat([sealed.subarray(0, 20), Buffer.alloc(20)]))),
                    thrown(() => textSealing.sealText(5)),
                    thrown(() => textSealing.sealText())]);
  report('fallback', textSealing.setPlainTextFallback(true));
  app.exit(0);
});
)JS";

// A key file in the user-data folder when no Secret Service answers (the session bus named is not
// there).
TEST_F(ServicesAppTest, SealsUnderAKeyFileWithoutSecretService) {
  // The bus address names a socket that nothing creates, so connecting to it fails and the key
  // file is what remains.
  const std::map<std::string, std::string> env = {{"SEALED_FILE", Path("sealed").value()},
                                                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Path("no-bus").value()}};
  AppOutcome run = Run(kSealingScript, env);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The first two errors come from data that does not begin with the tag. The fourth keeps the
  // tag, the 12-byte nonce and 5 more bytes, 20 in all, and puts zeros after them, so the format
  // is right but decryption must fail. Empty input gives an empty text once the application is
  // ready, though the same call throws before that.
  EXPECT_EQ(run.out,
            "before [\"Error 46\",\"Error 46\",false]\n"
            "available true\n"
            "tag \"v10\"\n"
            "round \"h\u00e9llo\"\n"
            "empty \"\"\n"
            "errors [\"Error 120\",\"Error 120\",\"Error 61\",\"Error 76\",\"TypeError\",\"TypeError\"]\n"
            "fallback undefined\n");
  const base::FilePath key = Path("data").Append("Sealing Key");
  struct stat info;
  ASSERT_EQ(::stat(key.value().c_str(), &info), 0);
  // The mask drops the file-type bits; what is left must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Opens the data without the runtime, which pins the layout: 3 bytes of tag, 12 of nonce, then
  // the AES-GCM ciphertext with its 16-byte authentication tag. The accented letter takes two
  // bytes in UTF-8, so the text has 6 and the sealed data 3 + 12 + 6 + 16 = 37. The key file holds
  // the bare key bytes, passed to AESGCM as they are.
  EXPECT_EQ(Python("from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                   "d = open('" + Path("sealed").value() + "', 'rb').read()\n"
                   "k = open('" + key.value() + "', 'rb').read()\n"
                   "print(d[:3], AESGCM(k).decrypt(d[3:15], d[15:], None).decode('utf-8') == 'h\\u00e9llo')\n"),
            "b'v10' True\n");
  // A later run opens it with the same key file.
  run = Run(kSealingScript, env);
  // The sealed file from the first run is still there, so the script takes its other branch and
  // prints the text.
  EXPECT_NE(run.out.find("unsealed \"h\u00e9llo\"\n"), std::string::npos) << run.out << run.err;
}

// A key file that holds no key is kept as it is, and sealing says no key file was read: the
// file is there, so nothing "could not be made".
TEST_F(ServicesAppTest, AMalformedKeyFileIsKeptAndNamedInTheError) {
  // No run has made the user-data folder yet, and the bad key must be in place before the
  // application starts.
  ASSERT_TRUE(base::CreateDirectory(Path("data")));
  const base::FilePath key = Path("data").Append("Sealing Key");
  // Five bytes are not a valid AES key length.
  ASSERT_TRUE(base::WriteFile(key, "short"));
  const AppOutcome run = Run(R"JS(
const { app, textSealing } = require('brontile');
app.whenReady().then(() => {
  console.log('available ' + textSealing.isCipherAvailable());
  try { textSealing.sealText('x'); console.log('sealed'); } catch (e) { console.log('seal ' + e.message); }
  app.exit(0);
});
)JS",
                             {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Path("no-bus").value()}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "available false\n"
            "seal sealText: no sealing key is available: no Secret Service answered, and no key file was read or "
            "made\n");
  std::string kept;
  // Read back after the failed sealing to show that no new key was written over the file.
  ASSERT_TRUE(base::ReadFileToString(key, &kept));
  EXPECT_EQ(kept, "short");
}

// With gnome-keyring-daemon on a private session bus the key is the keyring's, and sealed data
// opens again in the next run.
TEST_F(ServicesAppTest, SealsUnderTheSecretServiceKey) {
  // which prints one line for each program it finds, so any count but 2 means that one is missing.
  // The skip comes before a process is started, so there is nothing to end.
  if (CommandOutput("which gnome-keyring-daemon dbus-daemon | wc -l") != "2\n")
    GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is missing";
  // With tmpdir the bus picks its own socket name, so its address is known only once it has
  // printed it. The policy lets any client own any name, which the keyring needs to appear as the
  // Secret Service.
  ASSERT_TRUE(base::WriteFile(Path("bus.conf"), R"XML(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)XML"));
  const std::string address_file = Path("bus-address").value();
  // The exec puts the daemon in the shell's place, so the pid held here is the daemon's own and
  // the signal at the end reaches it. The same holds for the keyring below.
  base::Process bus = base::LaunchProcess({"/bin/sh", "-c", "exec dbus-daemon --nofork --config-file='" +
                                                                Path("bus.conf").value() + "' --print-address=1 > '" +
                                                                address_file + "'"},
                                          base::LaunchOptions());
  ASSERT_TRUE(bus.IsValid());
  std::string address;
  // Waits up to 100 times 50 ms, about 5 seconds. The line break marks a complete address;
  // stopping at the first text found could take half of one. A file that is not there yet reads as
  // empty.
  for (int i = 0; i < 100 && address.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    address = base::ReadFileToString(base::FilePath(address_file)).value_or("");
  }
  ASSERT_NE(address.find('\n'), std::string::npos) << "the bus did not start";
  // Removes the line break, which would otherwise become part of the environment value.
  address.pop_back();
  const std::string home = Path("home").value();
  std::filesystem::create_directories(home + "/run");
  // The daemon and the application get the same map, so they meet on the same bus. The home and
  // XDG folders lie in the test's folder, which keeps the keyring's files away from those of the
  // user running the test.
  std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", address},
                                            {"HOME", home},
                                            {"XDG_DATA_HOME", home + "/data"},
                                            {"XDG_RUNTIME_DIR", home + "/run"},
                                            {"SEALED_FILE", Path("sealed").value()}};
  // The daemon in the foreground, so that the test can end it; its login keyring made and unlocked
  // with the password on its input.
  ASSERT_TRUE(base::WriteFile(Path("password"), "pw"));
  base::LaunchOptions keyring_options;
  for (const auto& [name, value] : env) keyring_options.environment[name] = value;
  base::Process keyring = base::LaunchProcess(
      {"/bin/sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets < '" +
                            Path("password").value() + "' > /dev/null 2>&1"},
      keyring_options);
  ASSERT_TRUE(keyring.IsValid());
  std::string owned;
  // A started process may not have claimed its name yet, so the bus is asked whether the name has
  // an owner, up to 200 times with 50 ms between, at least 10 seconds in all. Starting the
  // application earlier could make it fall back to a key file.
  for (int i = 0; i < 200 && owned.find("true") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    owned = CommandOutput("DBUS_SESSION_BUS_ADDRESS='" + address + "' dbus-send --session --print-reply "
                          "--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                          "string:org.freedesktop.secrets 2>&1");
  }
  // A branch and not a fatal assertion, because returning here would leave both daemons running.
  if (owned.find("true") != std::string::npos) {
    AppOutcome first = Run(kSealingScript, env);
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    // The tag shows where the key came from: v11 for the keyring's, v10 for the key file's in the
    // test above.
    EXPECT_NE(first.out.find("tag \"v11\"\n"), std::string::npos) << first.out << first.err;
    EXPECT_NE(first.out.find("round \"h\u00e9llo\"\n"), std::string::npos) << first.out;
    EXPECT_FALSE(base::PathExists(Path("data").Append("Sealing Key"))) << "the keyring's key is used";
    // The keyring is still running and the sealed file exists, so this run fetches the key again
    // and only unseals.
    AppOutcome second = Run(kSealingScript, env);
    EXPECT_NE(second.out.find("unsealed \"h\u00e9llo\"\n"), std::string::npos) << second.out << second.err;
  } else {
    ADD_FAILURE() << "the Secret Service did not come onto the bus: " << owned;
  }
  // The keyring ends first, while its bus is still there. The waits collect both children; their
  // exit codes are not compared, since they were ended by a signal.
  int code = 0;
  ::kill(keyring.Pid(), SIGTERM);
  EXPECT_TRUE(keyring.WaitForExit(&code));
  ::kill(bus.Pid(), SIGTERM);
  EXPECT_TRUE(bus.WaitForExit(&code));
}

TEST_F(ServicesAppTest, CrashReportingKeepsItsFirstStartAndItsAnnotations) {
  const base::FilePath dumps = Path("dumps");
  ASSERT_TRUE(base::CreateDirectory(dumps));
  // The two starts differ in address, flags and annotations, so each later report shows whose
  // values are in force. An annotation that was not set prints as null, which is how k2 from the
  // second start must appear, and the 40-character key must not be stored. Of the four log lines
  // two count: the one without a comma and the one with a negative time are passed over. Times are
  // in seconds there and become milliseconds, 1700000000 to 1700000000000.
  AppOutcome run = Run(R"JS(
const { app, crashReporting: crash } = require('brontile');
const fs = require('fs');
const path = require('path');
const report = (name, value) => console.log(name + ' ' + JSON.stringify(value));
const thrown = (f) => { try { f(); return 'none'; } catch (e) { return e.constructor.name; } };
report('uploaded', crash.listUploadedReports());
report('bad', [thrown(() => crash.start('u', true, false, false, false, { a: 1 }, {}, false)),
               thrown(() => crash.start('u', true)), thrown(() => crash.setAnnotation('k'))]);
crash.start('https://one.test/upload', true, false, true, false, { g: 'global' }, { k1: 'v1', k0: 'v0' }, false);
crash.start('https://two.test/upload', false, false, false, false, {}, { k2: 'v2' }, true);
report('enabled', crash.getUploadEnabled());
crash.setUploadEnabled(false);
report('disabled', crash.getUploadEnabled());
crash.setAnnotation('added', 'yes');
crash.setAnnotation('x'.repeat(40), 'too long');
const annotations = crash.getAnnotations();
report('annotations', [annotations.k0, annotations.k1, annotations.k2, annotations.added, 'x'.repeat(40) in annotations]);
crash.removeAnnotation('added');
report('removed', 'added' in crash.getAnnotations());
fs.writeFileSync(path.join(process.env.BRONTILE_CRASHDUMP_DIR, 'uploads.log'),
                 '1700000000,first-id\nnot a line\n-5,negative\n1700000100,second-id\n');
report('listed', crash.listUploadedReports().map((r) => [r.date instanceof Date, r.date.getTime(), r.id]));
app.exit(0);
)JS", {{"BRONTILE_CRASHDUMP_DIR", dumps.value()}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "uploaded []\n"
            "bad [\"TypeError\",\"TypeError\",\"TypeError\"]\n"
            "enabled true\n"
            "disabled false\n"
            "annotations [\"v0\",\"v1\",null,\"yes\",false]\n"
            "removed false\n"
            "listed [[true,1700000000000,\"first-id\"],[true,1700000100000,\"second-id\"]]\n");
  // The crash handler writes its parameters: the first start's, with the annotations.
  std::string handler;
  // The handler is a separate process and may write after the application has exited, so the
  // folder is polled for about 10 seconds. A file found while still empty counts as not written
  // and is read again in the next round.
  for (int i = 0; i < 200 && handler.empty(); ++i) {
    for (const base::FilePath& file : base::ListDirectory(dumps))
      if (file.value().find("crash-handler-") != std::string::npos) handler = base::ReadFileToString(file).value_or("");
    if (handler.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(handler.find("upload-url=https://one.test/upload\n"), std::string::npos) << handler;
  // The line break directly after the equals sign means that the value is empty.
  EXPECT_NE(handler.find("process-kind=\n"), std::string::npos) << handler;
  EXPECT_NE(handler.find("\"k0\":\"v0\""), std::string::npos) << handler;
  EXPECT_NE(handler.find("\"g\":\"global\""), std::string::npos) << handler;
  // Searches the whole text, so the second start's annotation may not turn up under any parameter.
  // Empty text would pass here, but not the checks above.
  EXPECT_EQ(handler.find("k2"), std::string::npos) << handler;
}

TEST_F(ServicesAppTest, PendingRequestsIsOneEmitter) {
  // Reaches the object by the public module and by the linked binding, listens on one and emits on
  // the other. emit calls its listeners before it returns, so heard is already set when the line
  // is printed.
  AppOutcome run = Run(R"JS(
const { app, pendingRequests } = require('brontile');
const EventEmitter = require('events');
const again = process._linkedBinding('brontile_browser_pending_requests').pendingRequests;
let heard = null;
pendingRequests.on('request', (value) => { heard = value; });
again.emit('request', 7);
console.log(pendingRequests === again, pendingRequests instanceof EventEmitter,
            pendingRequests.constructor.name, Object.getOwnPropertyNames(Object.getPrototypeOf(pendingRequests)).join(','), heard);
app.exit(0);
)JS");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The prototype's single own name, constructor, shows that the object adds no script-visible
  // methods there and takes on and emit from EventEmitter.
  EXPECT_EQ(run.out, "true true PendingRequests constructor 7\n");
}

}  // namespace
}  // namespace runtime
