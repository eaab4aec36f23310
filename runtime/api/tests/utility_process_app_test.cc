// Child scripts in real applications: each run starts real utility processes of the executable,
// whose scripts talk to the main script over their parent ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every test works in a temporary directory of its own. The scripts report their findings as
// printed lines, so the tests judge a run by its exit code and its two output texts. The order in
// which a script logs is therefore part of what is checked.
class UtilityProcessAppTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on to write its
  // files below an empty path.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  std::filesystem::path temp() const { return temp_.GetPath().value(); }

  // Writes the files into <temp>/app and runs main.js there as the application.
  testing::AppOutcome RunApp(const std::map<std::string, std::string>& files) {
    // The map must hold a main.js entry. The other keys are file names that the scripts find by
    // joining them to __dirname.
    return testing::RunAppFiles(temp_.GetPath(), files, "main.js");
  }

  // Deletes the directory and what is in it when the fixture goes, after the test body has made
  // its last check.
  base::ScopedTempDir temp_;
};

// The child's console goes through a piped standard output the main script reads; a message
// and its answer cross the parent port; process.exit(7) ends the child once, with 7.
TEST_F(UtilityProcessAppTest, PipedOutputMessagesAndOneExit) {
  // The main script gathers its lines in an array and prints them once, so they stay in event
  // order and the child's own text, collected in `out`, cannot fall between them. The exchange
  // runs 41 to the child, 42 back, then 'exit', and the child ends with 7. The call with a bad
  // transfer list comes first on purpose: had its 1 been sent anyway, the child would have
  // answered with an n that is no number, and an extra message line would break the expected
  // block.
  testing::AppOutcome run = RunApp({{"main.js", R"JS(
const { app, launchChildScript } = require('brontile');
const fs = require('fs'), net = require('net'), path = require('path');
const log = [];
let out = '';
const child = launchChildScript({ scriptPath: path.join(__dirname, 'child.js'), scriptArgs: ['one', 'two'],
                                  options: { stdio: ['ignore', 'pipe', 'pipe'] } });
log.push('before ' + child.childProcessId + ' ' + child.terminateChild());
child.on('child-stdout-fd', (fd) => {
  log.push('stdout-fd ' + Number.isInteger(fd));
  new net.Socket({ fd, readable: true, writable: false }).on('data', (d) => { out += d; });
});
child.on('child-stderr-fd', (fd) => log.push('stderr-fd ' + Number.isInteger(fd)));
child.on('child-launched', () => {
  const cmdline = fs.readFileSync('/proc/' + child.childProcessId + '/cmdline', 'latin1').split('\0');
  log.push('launched ' + (child.childProcessId > 0) + ' ' + cmdline.includes('--type=utility'));
  try { child.postToChild(1, 'not a list'); } catch (e) { log.push(e.constructor.name + ': ' + e.message); }
  child.postToChild({ n: 41 }, []);
});
child.on('child-message', (message) => {
  log.push('message ' + JSON.stringify(message));
  if (message.n === 42) child.postToChild('exit');
});
child.on('child-exited', (code) => {
  log.push('exited ' + code + ' ' + child.terminateChild() + ' ' + child.childProcessId);
  child.postToChild('after the exit');
});
// The gone report comes after the exit; a second exit event would follow it at once.
app.on('child-process-gone', (event, details) => {
  log.push('gone ' + details.exitCode);
  setImmediate(() => {
    console.log(log.join('\n'));
    console.log('child output: ' + out.trim());
    app.quit();
  });
});
)JS"},
                                    {"child.js", R"JS(
const port = require('brontile').openParentPort();
console.log('hello from ' + JSON.stringify(process.argv.slice(1)) + ' ' + (process.argv[0] === process.execPath));
port.on('message', ({ data }) => {
  if (data === 'exit') {
    process.exit(7);
    require('fs').writeSync(1, 'still running after the exit\n');  // never: process.exit does not return
  }
  port.postMessage({ n: data.n + 1 });
});
port.start();
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // One unbroken block, so an additional event between two of these lines fails the match. The
  // process id is undefined before the launch, and terminateChild answers false both before the
  // launch and after the exit. The text stops at "false" because the id printed behind it is not
  // checked.
  EXPECT_THAT(run.out, HasSubstr("before undefined false\n"
                                 "stdout-fd true\n"
                                 "stderr-fd true\n"
                                 "launched true true\n"
                                 "TypeError: The transfer list must be an array of message ports\n"
                                 "message {\"n\":42}\n"
                                 "exited 7 false"))
      << run.err;
  // "gone 7" must be followed at once by the child's output. A second exit event arriving before
  // the setImmediate callback would log its line between the two and fail here. The argument list
  // shows that process.argv holds the executable and then the script arguments, without the
  // script's path that plain Node.js puts second.
  EXPECT_THAT(run.out, HasSubstr("\ngone 7\nchild output: hello from [\"one\",\"two\"] true\n")) << run.err;
  // writeSync(1) goes straight to the piped descriptor, past any buffering in console, so a script
  // that ran on after process.exit would leave this text in what the main script collected.
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("still running after the exit"))) << run.err;
}

// A child script that ends in its first turn (process.exit(), or a script that is not there) ends
// with its code, and standard error holds what the script's own failure printed, nothing more.
TEST_F(UtilityProcessAppTest, AChildThatEndsAtOnceLeavesNoErrorOfTheFramework) {
  // The two children run side by side and may end in either order, hence the sort before printing.
  // The application quits at the second exit and not before, since quitting finishes a child that
  // is still running and would change its code.
  testing::AppOutcome run = RunApp({{"main.js", R"JS(
const { app, launchChildScript } = require('brontile');
const path = require('path');
const ends = [];
for (const script of ['exits.js', 'missing.js']) {
  launchChildScript({ scriptPath: path.join(__dirname, script) }).on('child-exited', (code) => {
    ends.push(script + ' ' + code);
    if (ends.length === 2) { console.log(ends.sort().join('\n')); app.quit(); }
  });
}
)JS"},
                                    {"exits.js", "process.exit(3);\n"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The whole output is compared, so a stray line fails. The missing script ends with 1, the code
  // Node.js gives for an uncaught error, while the other child's 3 is its own argument to
  // process.exit.
  EXPECT_EQ(run.out, "exits.js 3\nmissing.js 1\n") << run.err;
  // The message names the full path because the main script joined the name to __dirname. This
  // relies on RunAppFiles placing the files in the directory "app" below the one it is given.
  EXPECT_THAT(run.err, HasSubstr("Error: Cannot find module '" + temp_.GetPath().Append("app").Append("missing.js").value() + "'"));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("built-in script"))) << run.err;
}

// Messages the parent sends before start() wait, in order; pause() holds them until the next
// start(). The port is one object; a value that cannot be cloned throws and sends nothing.
TEST_F(UtilityProcessAppTest, ParentPortHoldsMessagesUntilStartAndWhilePaused) {
  // The main script posts 1 to 4 right after the launch call, while the child starts its port 100
  // ms into its own run. At 1 the child pauses, so 2, 3 and 4 wait another 100 ms for the second
  // start(). At 4 it posts its log first and leaves process.exit to a setImmediate, so that the
  // answer is on its way before the process ends. A function cannot be cloned, which gives the
  // "refused" entry.
  testing::AppOutcome run = RunApp({{"main.js", R"JS(
const { app, launchChildScript } = require('brontile');
const child = launchChildScript({ scriptPath: require('path').join(__dirname, 'child.js') });
for (let i = 1; i <= 4; ++i) child.postToChild(i);
child.on('child-message', (log) => console.log(log.join(' ')));
child.on('child-exited', (code) => { console.log('exited ' + code); app.quit(); });
)JS"},
                                    {"child.js", R"JS(
const { openParentPort } = require('brontile');
const port = openParentPort();
const log = [];
log.push('same ' + (openParentPort() === port));
try { port.postMessage(() => {}); } catch (error) { log.push('refused ' + error.name); }
port.on('message', ({ data, ports }) => {
  log.push(data + '/' + ports.length);
  if (data === 1) {
    port.pause();
    setTimeout(() => { log.push('resume'); port.start(); }, 100);
  }
  if (data === 4) {
    port.postMessage(log);
    setImmediate(() => process.exit(0));
  }
});
setTimeout(() => { log.push('start'); port.start(); }, 100);
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // An entry such as 1/0 is the value and the number of ports that came with it. "start" standing
  // before 1/0 and "resume" before 2/0 is the proof that the messages waited; a port that
  // delivered too early would swap them.
  EXPECT_THAT(run.out, HasSubstr("same true refused Error start 1/0 resume 2/0 3/0 4/0\nexited 0\n"))
      << run.err;
}

// The environment given is the child's whole environment, and the child runs in the working
// directory given.
TEST_F(UtilityProcessAppTest, EnvironmentAndWorkingDirectoryReachTheChild) {
  // The directory has to exist before the child is launched in it. It lies beside "app", which is
  // why the main script reaches it as '..' and 'work' from its own __dirname.
  std::filesystem::create_directories(temp() / "work");
  // PATH is handed on and HOME is left out, so `home` is true exactly when the child sees no HOME,
  // that is, when the given variables replaced the inherited ones instead of being added to them.
  // The child adds no listener and never starts the port, so it ends by itself once its script is
  // done, with the 5 it left in process.exitCode.
  testing::AppOutcome run = RunApp({{"main.js", R"JS(
const { app, launchChildScript } = require('brontile');
const child = launchChildScript({
  scriptPath: require('path').join(__dirname, 'child.js'),
  options: { env: { CHILD_GREETING: 'hi there', PATH: process.env.PATH }, cwd: require('path').join(__dirname, '..', 'work'),
             displayName: 'Greeter' } });
child.on('child-message', (m) => console.log(JSON.stringify(m)));
child.on('child-exited', (code) => { console.log('exited ' + code); app.quit(); });
)JS"},
                                    {"child.js", R"JS(
const port = require('brontile').openParentPort();
port.postMessage({ greeting: process.env.CHILD_GREETING, home: process.env.HOME === undefined,
                   cwd: require('path').basename(process.cwd()) });
process.exitCode = 5;
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The child reports the last part of its working directory alone, which keeps the match
  // independent of where the temporary directory lies. The message line standing before the exit
  // line also shows that a message posted just before a natural end still arrives.
  EXPECT_THAT(run.out, HasSubstr("{\"greeting\":\"hi there\",\"home\":true,\"cwd\":\"work\"}\nexited 5\n")) << run.err;
}

// launchChildScript's arguments: what throws, what keeps the defaults, what launches.
TEST_F(UtilityProcessAppTest, LaunchArgumentTable) {
  // A case yields one line in either of two ways: the message of what launchChildScript threw, or
  // the events seen and the exit code. `running` is counted up within one synchronous loop, before
  // an exit event can be delivered, so its return to 0 means that the last of the launched
  // children has ended. Sorting makes the output independent of the order in which they end.
  testing::AppOutcome run = RunApp({{"main.js", R"JS(
const { app, launchChildScript } = require('brontile');
const scriptPath = require('path').join(__dirname, 'child.js');
const cases = [
  ['no argument', []],
  ['a number', [5]],
  ['a non-string env value', [{ scriptPath, options: { env: { A: 1 } } }]],
  ['args as a string', [{ scriptPath, scriptArgs: 'x' }]],
  ['runtime args of numbers', [{ scriptPath, options: { runtimeArgs: [1] } }]],
  ['another stdio word', [{ scriptPath, options: { stdio: ['ignore', 'bogus'] } }]],
  ['four stdio words', [{ scriptPath, options: { stdio: ['ignore', 'pipe', 'pipe', 'pipe'] } }]],
  ['a stdio string', [{ scriptPath, options: { stdio: 'pipe' } }]],
  ['one stdio word', [{ scriptPath, options: { stdio: ['pipe'] } }]],
  ['options not an object', [{ scriptPath, options: 7 }]],
];
let running = 0;
const lines = [];
for (const [name, args] of cases) {
  let child;
  try {
    child = launchChildScript(...args);
  } catch (e) {
    lines.push(name + ': ' + e.message);
    continue;
  }
  const seen = [];
  ++running;
  child.on('child-stdout-fd', () => seen.push('stdout'));
  child.on('child-stderr-fd', () => seen.push('stderr'));
  child.on('child-launched', () => seen.push('launched'));
  child.on('child-exited', (code) => {
    lines.push(name + ': ' + seen.join(',') + ' exit ' + code);
    if (--running === 0) { console.log(lines.sort().join('\n')); app.quit(); }
  });
}
)JS"},
                                    {"child.js", "process.exit(3);\n"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Six cases throw and four launch. With four stdio words the first three count, so both
  // descriptor events come, and they come before the launch event. A plain string or a list of one
  // word gives no descriptor event even though the word is 'pipe', and options of 7 are passed
  // over. The error for scriptArgs speaks of "args", so that text must stay in step with the
  // message and not with the request's key.
  EXPECT_EQ(run.out,
            "a non-string env value: Invalid value for env\n"
            "a number: launchChildScript needs a request object\n"
            "a stdio string: launched exit 3\n"
            "another stdio word: Invalid stdio value: bogus\n"
            "args as a string: Invalid value for args\n"
            "four stdio words: stdout,stderr,launched exit 3\n"
            "no argument: launchChildScript needs a request object\n"
            "one stdio word: launched exit 3\n"
            "options not an object: launched exit 3\n"
            "runtime args of numbers: Invalid value for runtimeArgs\n")
      << run.err;
}

// terminateChild ends a running child through the system; the exit reports the signal's code.
// A child still running when the application quits is finished with 0, and its process ends.
TEST_F(UtilityProcessAppTest, TerminateAndQuitEndTheChildren) {
  // The first child says 'up' before it is terminated, so the call meets a running script. The
  // second child is launched from the first one's exit event, which fixes the order of the printed
  // lines. child.js has no exit of its own: both children end from outside.
  testing::AppOutcome run = RunApp({{"main.js", R"JS(
const { app, launchChildScript } = require('brontile');
const scriptPath = require('path').join(__dirname, 'child.js');
const doomed = launchChildScript({ scriptPath });
doomed.on('child-message', () => console.log('terminate ' + doomed.terminateChild()));
doomed.on('child-exited', (code) => {
  console.log('terminated exit ' + code);
  const left = launchChildScript({ scriptPath });
  left.on('child-message', () => { console.log('left pid ' + left.childProcessId); app.quit(); });
  left.on('child-exited', (code) => console.log('left exit ' + code));
});
)JS"},
                                    {"child.js", R"JS(
const port = require('brontile').openParentPort();
port.start();
port.postMessage('up');
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // 143 is 128 + 15, the usual way to report an end by SIGTERM, which is signal 15. The text stops
  // before the process id, since that differs from run to run.
  EXPECT_THAT(run.out, HasSubstr("terminate true\nterminated exit 143\nleft pid ")) << run.err;
  // The exit event of the second child still reaches the main script although app.quit() has
  // already been called.
  EXPECT_THAT(run.out, HasSubstr("\nleft exit 0\n")) << run.err;
  const size_t at = run.out.find("left pid ");
  // Without this stop a missing line would go on as npos + 9, which wraps round to 8, and a number
  // would be read from an unrelated part of the output.
  ASSERT_NE(at, std::string::npos);
  // "left pid " has 9 characters, and stoi stops at the newline: "left pid 4321\n" gives 4321.
  const int pid = std::stoi(run.out.substr(at + 9));
  // The child's runtime stops with its channel and the process ends (or is ended) soon after.
  bool gone = false;
  // The child may end a little after the application, so its end is polled up to 100 times, 50 ms
  // apart, which is about five seconds at most. The loop leaves as soon as the process is gone.
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 sends nothing and just asks whether the process exists. A process that has ended
    // but has not been waited for still answers, so the state letter in its stat line is read too:
    // in "4321 (name) Z 1" the Z behind the closing bracket marks such a zombie, and it counts as
    // ended.
    gone = ::kill(pid, 0) != 0 ||
           testing::CommandOutput("cat /proc/" + std::to_string(pid) + "/stat 2>/dev/null").find(") Z ") !=
               std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the child " << pid << " outlived its application";
}

// Code from strings runs in the main script and in a child script as it does in Node.js: eval,
// new Function, and a vm context's own; a vm context made without code from strings refuses it,
// and so does a page whose own policy refuses it.
TEST_F(UtilityProcessAppTest, CodeFromStringsRunsInTheMainScriptAndInChildScripts) {
  // `attempt` turns a result or the name of an error into one word, so each script's table is four
  // words. The empty window-all-closed listener keeps the application alive when a page window is
  // destroyed; without it the run could end before the second page or the child. The load-finished
  // listener is attached before loadUrl, so a fast load is not missed. The strict page allows
  // inline script but not 'unsafe-eval', which is what makes its eval throw.
  testing::AppOutcome run = RunApp({{"main.js", R"JS(
const { app, launchChildScript } = require('brontile');
const vm = require('vm');
const attempt = (fn) => { try { return String(fn()); } catch (e) { return e.name; } };
const table = () => [
  attempt(() => eval('1+1')),
  attempt(() => new Function('return 2')()),
  attempt(() => vm.runInNewContext('eval("3")')),
  attempt(() => vm.runInNewContext('new Function("return 4")()', {}, { contextCodeGeneration: { strings: false } })),
].join(' ');
console.log('main ' + table());
// Pages keep their own policy: a page with the runtime in it evaluates, one whose policy refuses
// code from strings does not.
const pages = async () => {
  const { PageWindow } = require('brontile');
  const { pathToFileURL } = require('url');
  const answers = [];
  for (const name of ['open.html', 'strict.html']) {
    const w = new PageWindow({ show: false, pagePreferences: { runtimeIntegration: true } });
    await new Promise((resolve) => {
      w.page.once('load-finished', resolve);
      w.page.loadUrl(pathToFileURL(require('path').join(__dirname, name)).href);
    });
    answers.push(await w.page.executeJavaScript(
        "(() => { try { return String(eval('1+1')); } catch (e) { return e.name; } })()"));
    w.destroy();
  }
  return answers.join(' ');
};
app.on('window-all-closed', () => {});
app.whenReady().then(async () => {
  console.log('pages ' + await pages());
  const child = launchChildScript({ scriptPath: require('path').join(__dirname, 'child.js') });
  child.on('child-message', (text) => { console.log('child ' + text); app.quit(); });
});
)JS"},
                                    {"open.html", "<title>Open</title>"},
                                    {"strict.html", "<meta http-equiv=\"Content-Security-Policy\" "
                                                    "content=\"script-src 'self' 'unsafe-inline'\"><title>Strict</title>"},
                                    {"child.js", R"JS(
const vm = require('vm');
const attempt = (fn) => { try { return String(fn()); } catch (e) { return e.name; } };
const port = require('brontile').openParentPort();
port.start();
port.postMessage([
  attempt(() => eval('1+1')),
  attempt(() => new Function('return 2')()),
  attempt(() => vm.runInNewContext('eval("3")')),
  attempt(() => vm.runInNewContext('new Function("return 4")()', {}, { contextCodeGeneration: { strings: false } })),
].join(' '));
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The words follow the table's order: eval gives 2, new Function gives 2, the eval inside a
  // fresh vm context gives 3, and the context made with strings: false refuses with EvalError. The
  // child must print the same four.
  EXPECT_THAT(run.out, HasSubstr("main 2 2 3 EvalError\n")) << run.err;
  // The first answer comes from open.html and the second from strict.html, as the loop loads them
  // one after the other.
  EXPECT_THAT(run.out, HasSubstr("pages 2 EvalError\n")) << run.err;
  EXPECT_THAT(run.out, HasSubstr("child 2 2 3 EvalError\n")) << run.err;
  // The refusals are caught by the scripts and turned into words, so V8's own message for them
  // must not turn up on standard error.
  EXPECT_THAT(run.err, Not(HasSubstr("Code generation from strings disallowed")));
}

// A child's URL loads and host lookups go through the browser's network (its process network
// context), over the connections handed to the child at start.
TEST_F(UtilityProcessAppTest, ChildLoadsAndLooksUpThroughTheBrowser) {
  // Port 0 lets the system choose a free port, so the address is known only inside the listen
  // callback and is handed to the child as its first script argument, process.argv[1]. The lookup
  // and the load run at the same time. The finished handler waits for the lookup's promise before
  // it posts the body, which puts the lookup line first whichever is quicker. `resume` is called
  // after a chunk whenever the loader supplies it.
  testing::AppOutcome run = RunApp({{"main.js", R"JS(
const { app, launchChildScript } = require('brontile');
const server = require('http').createServer((request, response) => response.end('served ' + request.url));
server.listen(0, '127.0.0.1', () => {
  const url = 'http://127.0.0.1:' + server.address().port + '/hello';
  const child = launchChildScript({ scriptPath: require('path').join(__dirname, 'child.js'), scriptArgs: [url] });
  child.on('child-message', (m) => console.log(JSON.stringify(m)));
  child.on('child-exited', (code) => { console.log('exited ' + code); server.close(); app.quit(); });
});
)JS"},
                                    {"child.js", R"JS(
const { openParentPort, urlLoading } = require('brontile');
const port = openParentPort();
const lookup = urlLoading.resolveHost('localhost').then(
  (result) => port.postMessage({ v4: result.endpoints.some((e) => e.address === '127.0.0.1') }),
  (error) => port.postMessage({ lookupError: error.message }));
const loader = urlLoading.createURLLoader({ url: process.argv[1] });
let body = '';
loader.on('data', (event, chunk, resume) => { body += Buffer.from(chunk).toString(); if (resume) resume(); });
loader.on('error', (event, error) => port.postMessage({ loadError: String(error) }));
loader.on('finished', () => lookup.then(() => { port.postMessage({ body }); process.exit(0); }));
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The body carries the path back from the server, so "served /hello" shows that the child's
  // request arrived there with its path intact.
  EXPECT_THAT(run.out, HasSubstr("{\"v4\":true}\n{\"body\":\"served /hello\"}\nexited 0\n")) << run.err;
}

}  // namespace
}  // namespace runtime
