// The brontile executable as a child process: its standard output and exit code.
#include <gtest/gtest.h>
#include <json/json.h>

#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"

namespace {

struct Outcome {
  std::string out;
  std::string err;
  int exit_code = -1;
};

Outcome RunChild(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {}) {
  base::ScopedTempDir capture;
  EXPECT_TRUE(capture.CreateUniqueTempDir());
  // Through the shell so that standard output lands in a file and the exit code stays exact.
  std::string command;
  for (const auto& [name, value] : env)
    command += value ? name + "='" + *value + "' " : "";
  for (const std::string& arg : argv) command += "'" + arg + "' ";
  std::vector<std::string> shell = {"/bin/sh", "-c",
                                    command + "> '" + capture.GetPath().Append("out").value() + "' 2> '" +
                                        capture.GetPath().Append("err").value() + "'"};
  base::LaunchOptions options;
  for (const auto& [name, value] : env)
    if (!value) options.environment[name] = std::nullopt;
  options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
  base::Process child = base::LaunchProcess(shell, options);
  Outcome outcome;
  EXPECT_TRUE(child.WaitForExit(&outcome.exit_code));
  base::ReadFileToString(capture.GetPath().Append("out"), &outcome.out);
  base::ReadFileToString(capture.GetPath().Append("err"), &outcome.err);
  return outcome;
}

const std::map<std::string, std::optional<std::string>> kScriptMode = {{"BRONTILE_SCRIPT_MODE", "1"}};

constexpr char kOrderingScript[] = R"js(
const log = (s) => console.log(s);
// Each step is set off by the one before it, so the order is the runtime's alone, never a race
// between timers however long the start took.
let resume;
const later = new Promise((r) => { resume = r; });
setTimeout(() => {
  log('timeout 0');
  setImmediate(() => {
    log('immediate');
    setTimeout(() => {
      log('timeout 5');
      Promise.resolve().then(() => log('microtask in timer'));
      process.nextTick(() => log('tick in timer'));
      resume();
    }, 5);
  });
}, 0);
Promise.resolve().then(() => log('promise 1')).then(() => log('promise 2'));
process.nextTick(() => log('tick 1'));
queueMicrotask(() => log('microtask'));
(async () => { await null; log('async'); await later; log('async after timer'); })();
log('sync');
)js";

class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  std::string Script(const std::string& name, const std::string& text) {
    base::FilePath path = temp_.GetPath().Append(name);
    EXPECT_TRUE(base::WriteFile(path, text));
    return path.value();
  }
  base::ScopedTempDir temp_;
};

// Script mode without its prepared heap, and the start that the build's heap gives.
const std::map<std::string, std::optional<std::string>> kPlainStart = {{"BRONTILE_SCRIPT_MODE", "1"},
                                                                       {"BRONTILE_STARTUP_DATA", ""}};

// Prints which start the process took: only a process started from a heap has the module that
// gives it the framework's additions.
constexpr char kRouteLine[] =
    "let route = \"plain\"; try { process._linkedBinding(\"brontile_script_runtime\"); route = \"prepared\"; } catch {}"
    "console.log(route);";

TEST_F(ExecutableTest, ScriptModePrintsWhatPlainNodePrints) {
  const std::string script = Script("order.js", kOrderingScript);
  EXPECT_EQ(RunChild({BRONTILE_EXECUTABLE, "-e", kRouteLine}, kScriptMode).out, "prepared\n");
  EXPECT_EQ(RunChild({BRONTILE_EXECUTABLE, "-e", kRouteLine}, kPlainStart).out, "plain\n");
  Outcome prepared = RunChild({BRONTILE_EXECUTABLE, script}, kScriptMode);
  Outcome plain = RunChild({BRONTILE_EXECUTABLE, script}, kPlainStart);
  for (const Outcome* ours : {&prepared, &plain}) {
    EXPECT_EQ(ours->exit_code, 0) << ours->err;
    EXPECT_NE(ours->out.find("async after timer"), std::string::npos) << ours->out;
  }
  EXPECT_EQ(prepared.out, plain.out);
  if (!base::PathExists(base::FilePath(NODE18_BINARY)))
    GTEST_SKIP() << "Debian's node 18 is not unpacked at " NODE18_BINARY " (run scripts/setup)";
  Outcome node = RunChild({NODE18_BINARY, script}, {{"LD_LIBRARY_PATH", NODE18_LIBRARY_DIR}});
  EXPECT_EQ(node.exit_code, 0);
  EXPECT_EQ(prepared.out, node.out);
}

// What a script sees of its process is the same from the prepared heap as without it.
TEST_F(ExecutableTest, PreparedStartKeepsWhatScriptsSee) {
  const std::string script = Script("members.js", R"js(
const names = Object.getOwnPropertyNames(process).sort();
console.log(names.map((name) => `${name}:${typeof process[name]}`).join(' '));
console.log(typeof process.crash, Object.keys(process.crashReporter).join(','), process.crash.name);
console.log(JSON.stringify([process.argv.slice(2), process.execArgv, process.env.NODE_OPTIONS, process.title.length]));
try { require('brontile'); } catch (error) { console.log(error.code); }
console.log(Object.keys(process._linkedBinding('brontile_common_archive')).join(','));
process.exitCode = 5;
)js");
  const std::vector<std::string> argv = {BRONTILE_EXECUTABLE, "--no-warnings", script, "one", "two"};
  Outcome prepared = RunChild(argv, kScriptMode);
  Outcome plain = RunChild(argv, kPlainStart);
  EXPECT_EQ(prepared.exit_code, 5) << prepared.err;
  EXPECT_EQ(plain.exit_code, 5) << plain.err;
  EXPECT_NE(plain.out.find("crash:function crashReporter:object"), std::string::npos) << plain.out;
  EXPECT_EQ(prepared.out, plain.out);
  EXPECT_EQ(prepared.err, plain.err);
}

// The console class and the REPL that constructs it work from the prepared heap as without it.
TEST_F(ExecutableTest, ConsoleClassAndReplWorkFromEitherStart) {
  const std::string script = Script("console.js", R"js(
const { Console } = require('console');
const own = Object.getOwnPropertyDescriptor(console, 'Console');
console.log(typeof Console, Console === console.Console, own.enumerable, own.writable);
new Console(process.stdout).log('constructed');
const { PassThrough } = require('stream');
const input = new PassThrough(), output = new PassThrough();
let shown = '';
output.on('data', (bytes) => { shown += bytes; });
const server = require('repl').start({ input, output, prompt: '> ', terminal: false });
server.on('exit', () => console.log(JSON.stringify(shown)));
input.end('6 * 7\n');
)js");
  Outcome prepared = RunChild({BRONTILE_EXECUTABLE, "-e", kRouteLine}, kScriptMode);
  ASSERT_EQ(prepared.out, "prepared\n");
  for (const auto* env : {&kScriptMode, &kPlainStart}) {
    Outcome outcome = RunChild({BRONTILE_EXECUTABLE, script}, *env);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "function true true true\nconstructed\n\"> 42\\n> \"\n") << outcome.err;
  }
}

// The script coverage of a process lists the same scripts from the prepared heap as without it:
// none of the heap's own, whether the process ends by itself or through its exit routine.
TEST_F(ExecutableTest, CoverageFromThePreparedHeapListsWhatAPlainStartLists) {
  // The scripts a report names.
  auto urls_of = [](const base::FilePath& directory) {
    std::set<std::string> urls;
    for (const auto& file : std::filesystem::directory_iterator(directory.value())) {
      const std::string report = base::ReadFileToString(base::FilePath(file.path().string())).value_or("");
      for (size_t at = report.find("\"url\":\""); at != std::string::npos; at = report.find("\"url\":\"", at + 1)) {
        const size_t begin = at + 7;
        urls.insert(report.substr(begin, report.find('"', begin) - begin));
      }
    }
    return urls;
  };
  for (const char* ending : {"", "process.exit(4);"}) {
    SCOPED_TRACE(ending);
    const std::string script = Script("covered.js", std::string("console.log(1 + 1);") + ending);
    std::set<std::string> listed[2];
    int i = 0;
    for (const auto* env : {&kScriptMode, &kPlainStart}) {
      const base::FilePath directory = temp_.GetPath().Append("coverage" + std::to_string(i));
      ASSERT_TRUE(base::CreateDirectory(directory));
      auto with_coverage = *env;
      with_coverage["NODE_V8_COVERAGE"] = directory.value();
      Outcome outcome = RunChild({BRONTILE_EXECUTABLE, script}, with_coverage);
      EXPECT_EQ(outcome.exit_code, *ending ? 4 : 0) << outcome.err;
      listed[i] = urls_of(directory);
      EXPECT_EQ(listed[i].count("file://" + script), 1u);
      base::DeletePathRecursively(directory);
      ++i;
    }
    for (const std::string& url : listed[0]) EXPECT_EQ(listed[1].count(url), 1u) << url;
  }
}

// A heap file that is cut, empty, damaged or made for another build is not used: the process starts
// as it would without one and prints the same.
TEST_F(ExecutableTest, DamagedOrStalePreparedFilesStartAsUsual) {
  const std::string heap = base::ReadFileToString(base::FilePath(BRONTILE_STARTUP_DATA_FILE)).value_or("");
  const std::string stamp = base::ReadFileToString(base::FilePath(BRONTILE_STARTUP_DATA_FILE ".stamp")).value_or("");
  ASSERT_GT(heap.size(), 1000u) << "the build made no prepared heap";
  const size_t id = stamp.find("executable ") + 11;
  ASSERT_NE(id, std::string::npos + 11) << stamp;
  struct Case {
    const char* name;
    std::string heap;
    std::string stamp;
  } cases[] = {
      {"truncated", heap.substr(0, heap.size() / 2), stamp},
      {"zero-length", "", stamp},
      {"damaged", std::string(heap).replace(heap.size() / 2, 8, "damaged!"), stamp},
      {"stale", heap, std::string(stamp).replace(id, 8, "00000000")},
  };
  const std::string script = Script("usual.js", std::string(kRouteLine) + "console.log(typeof process.crash); process.exitCode = 2;");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::FilePath file = temp_.GetPath().Append(c.name);
    ASSERT_TRUE(base::WriteFile(file, c.heap));
    ASSERT_TRUE(base::WriteFile(base::FilePath(file.value() + ".stamp"), c.stamp));
    Outcome outcome = RunChild({BRONTILE_EXECUTABLE, script}, {{"BRONTILE_SCRIPT_MODE", "1"}, {"BRONTILE_STARTUP_DATA", file.value()}});
    EXPECT_EQ(outcome.exit_code, 2) << outcome.err;
    EXPECT_EQ(outcome.out, "plain\nfunction\n");
    EXPECT_EQ(outcome.err, "");
  }
}

// The application's main script, which prints what a script sees of its start: the runtime's and
// the framework's versions, the module cache, where modules are looked for, an error's stack through
// a module of its own, the process object's members, the arguments, a new context's globals (made
// from the heap's pages once more, after the start let them go) and the runtime's modules.
constexpr char kAppMain[] = R"js(
const { app } = require('brontile');
const Module = require('module');
const { fail } = require('./thrower');
console.log(JSON.stringify(process.versions));
console.log(Object.keys(require.cache).map((key) => require('path').relative(__dirname, key)).join(','));
console.log(JSON.stringify([Module.globalPaths, module.paths.length, process.argv.slice(2), process.execArgv]));
try { fail(); } catch (error) { console.log(error.stack.replaceAll(__dirname, '<app>')); }
console.log(Object.getOwnPropertyNames(process).sort().map((name) => `${name}:${typeof process[name]}`).join(' '));
console.log(process.processType, app.isReady());
console.log(require('vm').runInNewContext('[typeof Array.prototype.at, Object.keys(globalThis).length, x * 2]', { x: 21 }));
console.log([...process.moduleLoadList].sort().join(','));
console.error('to the error stream');
process.exitCode = 3;
)js";
constexpr char kAppThrower[] = "exports.fail = function fail() { throw new TypeError('thrown by the app'); };\n";

class AppPreparedStartTest : public ExecutableTest {
 protected:
  void SetUp() override {
    ExecutableTest::SetUp();
    Script("package.json", R"({"main": "main.js"})");
    Script("main.js", kAppMain);
    Script("thrower.js", kAppThrower);
  }
  // Runs the application recording a trace; `from_heap` tells whether the trace says the main
  // script started from the prepared heap.
  Outcome RunApp(std::vector<std::string> options, std::map<std::string, std::optional<std::string>> env,
                 bool* from_heap) {
    const std::string trace = temp_.GetPath().Append("start.trace").value();
    base::DeleteFile(base::FilePath(trace));
    std::vector<std::string> argv = {BRONTILE_EXECUTABLE, "--record-trace=" + trace};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(temp_.GetPath().value());
    env.emplace("BRONTILE_STARTUP_DATA", std::nullopt);
    env.emplace("BRONTILE_APP_STARTUP_DATA", std::nullopt);
    Outcome outcome = RunChild(argv, env);
    Outcome decoded = RunChild({"/bin/sh", "-c", std::string(BRONTILE_PROTOC) + " --decode_raw < '" + trace + "'"});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    *from_heap = decoded.out.find("\"MainScriptFromPreparedHeap\"") != std::string::npos;
    return outcome;
  }
};

// From the build's heap and without it (BRONTILE_STARTUP_DATA=, and BRONTILE_APP_STARTUP_DATA=),
// the application prints the same on both streams and ends with the same code.
TEST_F(AppPreparedStartTest, TheMainScriptSeesTheSameStartFromTheHeap) {
  if (std::string(BRONTILE_PROTOC).empty()) GTEST_SKIP() << "protoc is missing (run scripts/setup)";
  bool from_heap = false;
  Outcome prepared = RunApp({}, {}, &from_heap);
  EXPECT_TRUE(from_heap) << "the application did not start from " BRONTILE_APP_STARTUP_DATA_FILE;
  EXPECT_EQ(prepared.exit_code, 3) << prepared.err;
  EXPECT_NE(prepared.out.find("\"brontile\":\"0.1.0\""), std::string::npos) << prepared.out;
  EXPECT_NE(prepared.out.find("main.js,thrower.js\n"), std::string::npos) << prepared.out;
  EXPECT_NE(prepared.out.find("TypeError: thrown by the app\n    at fail (<app>/thrower.js:1:"), std::string::npos)
      << prepared.out;
  EXPECT_NE(prepared.out.find("[[],"), std::string::npos) << "no global search paths: " << prepared.out;
  EXPECT_NE(prepared.out.find("\nbrowser false\n"), std::string::npos) << prepared.out;
  EXPECT_NE(prepared.out.find("\n[ 'function', 1, 42 ]\n"), std::string::npos) << prepared.out;
  for (const char* variable : {"BRONTILE_STARTUP_DATA", "BRONTILE_APP_STARTUP_DATA"}) {
    SCOPED_TRACE(variable);
    Outcome plain = RunApp({}, {{variable, ""}}, &from_heap);
    EXPECT_FALSE(from_heap);
    EXPECT_EQ(plain.exit_code, prepared.exit_code);
    EXPECT_EQ(plain.out, prepared.out);
    EXPECT_EQ(plain.err, prepared.err);
  }
}

// A heap that does not fit this process is not used, and the start is as without one: one cut,
// damaged or stamped for another build; script mode's heap (stamped for this build, made under
// other engine flags from another entry); the build's heap with engine flags that change the
// compiled code; a file that is no heap, stamped for its bytes.
TEST_F(AppPreparedStartTest, AHeapThatDoesNotFitIsRefused) {
  if (std::string(BRONTILE_PROTOC).empty()) GTEST_SKIP() << "protoc is missing (run scripts/setup)";
  const std::string heap = base::ReadFileToString(base::FilePath(BRONTILE_APP_STARTUP_DATA_FILE)).value_or("");
  const std::string stamp =
      base::ReadFileToString(base::FilePath(BRONTILE_APP_STARTUP_DATA_FILE ".stamp")).value_or("");
  ASSERT_GT(heap.size(), 1000u) << "the build made no application heap";
  const size_t id = stamp.find("executable ") + 11;
  ASSERT_NE(id, std::string::npos + 11) << stamp;
  // A file that is no heap, with a stamp that matches its bytes: the heap's own reader refuses it.
  const std::string not_a_heap(4096, 'x');
  const base::FilePath not_a_heap_file = temp_.GetPath().Append("no-heap");
  ASSERT_TRUE(base::WriteFile(not_a_heap_file, not_a_heap));
  Outcome digest = RunChild({"/bin/sh", "-c", "sha256sum '" + not_a_heap_file.value() + "'"});
  ASSERT_EQ(digest.exit_code, 0) << digest.err;
  const std::string not_a_heap_stamp = stamp.substr(0, stamp.find("size ")) + "size 4096\nsha256 " +
                                       digest.out.substr(0, 64) + "\n";
  bool from_heap = true;
  const Outcome plain = RunApp({}, {{"BRONTILE_STARTUP_DATA", ""}}, &from_heap);
  ASSERT_EQ(plain.exit_code, 3) << plain.err;
  struct Case {
    const char* name;
    std::string heap;  // empty: the file named below as it is
    std::string stamp;
    std::string file;
    std::vector<std::string> options;
  } cases[] = {
      {"truncated", heap.substr(0, heap.size() / 2), stamp, "", {}},
      {"damaged", std::string(heap).replace(heap.size() / 2, 8, "damaged!"), stamp, "", {}},
      {"another build", heap, std::string(stamp).replace(id, 8, "00000000"), "", {}},
      {"script mode's heap", "", "", BRONTILE_STARTUP_DATA_FILE, {}},
      {"other engine flags", "", "", BRONTILE_APP_STARTUP_DATA_FILE, {"--js-flags=--no-opt"}},
      {"no heap, stamped", not_a_heap, not_a_heap_stamp, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = c.file;
    if (file.empty()) {
      file = temp_.GetPath().Append("heap").value();
      ASSERT_TRUE(base::WriteFile(base::FilePath(file), c.heap));
      ASSERT_TRUE(base::WriteFile(base::FilePath(file + ".stamp"), c.stamp));
    }
    Outcome outcome = RunApp(c.options, {{"BRONTILE_APP_STARTUP_DATA", file}}, &from_heap);
    EXPECT_FALSE(from_heap);
    const Outcome usual = c.options.empty() ? plain : RunApp(c.options, {{"BRONTILE_STARTUP_DATA", ""}}, &from_heap);
    EXPECT_EQ(outcome.exit_code, usual.exit_code) << outcome.err;
    EXPECT_EQ(outcome.out, usual.out);
    EXPECT_EQ(outcome.err, usual.err);
  }
}

// The runtime's own snapshot options: a heap built from an entry script, and a start from it.
TEST_F(ExecutableTest, SnapshotOptionsWorkAsInTheRuntime) {
  const std::string entry = Script("entry.js", R"js(
const { startupSnapshot } = require('v8');
globalThis.greeting = ['built', startupSnapshot.isBuildingSnapshot()].join(' ');
startupSnapshot.setDeserializeMainFunction(() => {
  console.log(globalThis.greeting, startupSnapshot.isBuildingSnapshot(), process.argv.slice(1).join(','));
});
)js");
  struct Program {
    std::string path;
    std::map<std::string, std::optional<std::string>> env;
  } programs[] = {{BRONTILE_EXECUTABLE, kScriptMode}, {NODE18_BINARY, {{"LD_LIBRARY_PATH", NODE18_LIBRARY_DIR}}}};
  std::vector<std::string> outputs;
  for (const Program& program : programs) {
    if (!base::PathExists(base::FilePath(program.path))) continue;
    const std::string blob = temp_.GetPath().Append("own.blob").value();
    base::DeleteFile(base::FilePath(blob));
    Outcome built = RunChild({program.path, "--snapshot-blob", blob, "--build-snapshot", entry}, program.env);
    EXPECT_EQ(built.exit_code, 0) << program.path << ": " << built.err;
    Outcome started = RunChild({program.path, "--snapshot-blob", blob, "a", "b"}, program.env);
    EXPECT_EQ(started.exit_code, 0) << program.path << ": " << started.err;
    outputs.push_back(started.out);
  }
  ASSERT_FALSE(outputs.empty());
  EXPECT_EQ(outputs[0], "built true false a,b\n");
  if (outputs.size() == 2) { EXPECT_EQ(outputs[0], outputs[1]); }
}

TEST_F(ExecutableTest, ExitCodesOfScriptMode) {
  const std::string script = Script("exit.js", "process.exitCode = 3;");
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
  } cases[] = {
      {{BRONTILE_EXECUTABLE, script}, 3},
      {{BRONTILE_EXECUTABLE, "--force-fips", script}, 9},
      {{BRONTILE_EXECUTABLE, "--openssl-config=/dev/null", script}, 9},
      {{BRONTILE_EXECUTABLE, "--use-openssl-ca-extra", script}, 9},  // accepted by us, unknown to the runtime
      {{BRONTILE_EXECUTABLE, "--stack-size=900", script}, 3},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      // A write to address zero (a sanitizer's own handler takes it, and ends the process its way).
      {{BRONTILE_EXECUTABLE, "-e", "process.crash()"}, 128 + 11},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(RunChild(c.argv, kScriptMode).exit_code, c.exit_code) << c.argv[1];
}

TEST_F(ExecutableTest, EngineModeRefusesUrlFollowedByArguments) {
  Outcome refused = RunChild({BRONTILE_EXECUTABLE, "myscheme:open", "--flag"});
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "brontile: the URL \"myscheme:open\" must be the last argument, or be followed by \"--\"\n");
  // Without the variable, a script argument goes to the engine path: the script runs as the
  // browser's main script, which ends the process itself; its line is the output's first.
  Outcome engine = RunChild({BRONTILE_EXECUTABLE, Script("x.js", "console.log('ran'); process.exit(6)")});
  EXPECT_EQ(engine.out, "ran\n");
  EXPECT_EQ(engine.exit_code, 6);
}

// process.argv is the command line as it was given: switches and arguments in their order, a "--"
// where it stood, none of the engine's own switches.
TEST_F(ExecutableTest, ProcessArgvIsTheCommandLineAsGiven) {
  const std::string script = Script("argv.js", "console.log(JSON.stringify(process.argv.slice(2))); process.exit(0)");
  Outcome run = RunChild({BRONTILE_EXECUTABLE, "--two=2", script, "one", "--three", "four", "--", "--five", "six"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[\"--two=2\",\"" + script + "\",\"one\",\"--three\",\"four\",\"--\",\"--five\",\"six\"]\n")
      << run.err;
}

// The default build keeps --inspect; a build with the debugging options off (switch 3) says in one
// line that it ignores it, and runs the application.
TEST_F(ExecutableTest, InspectIsKeptByDefaultAndNamedWhereABuildDropsIt) {
  const std::string script = Script("inspect.js", "console.log('ran'); process.exit(0)");
  Outcome kept = RunChild({BRONTILE_EXECUTABLE, "--inspect=127.0.0.1:0", script});
  EXPECT_EQ(kept.out, "ran\n") << kept.err;
  EXPECT_NE(kept.err.find("Debugger listening on ws://127.0.0.1:"), std::string::npos) << kept.err;
  EXPECT_EQ(kept.err.find("ignores"), std::string::npos) << kept.err;
  for (const char* option : {"--inspect", "--inspect-brk=127.0.0.1:0"}) {
    Outcome dropped = RunChild({BRONTILE_script_mode_off_EXECUTABLE, option, script});
    EXPECT_EQ(dropped.out, "ran\n") << dropped.err;
    const std::string name = std::string(option).substr(0, std::string(option).find('='));
    const std::string line = "brontile: this build ignores " + name + ": its debugging options are turned off\n";
    const size_t at = dropped.err.find(line);
    EXPECT_NE(at, std::string::npos) << dropped.err;
    EXPECT_EQ(dropped.err.find("ignores", at + line.size()), std::string::npos) << dropped.err;
    EXPECT_EQ(dropped.err.find("Debugger listening"), std::string::npos) << dropped.err;
  }
}

// With stack dumping on, a fatal signal's stack names the program's own frames, which the
// executable's dynamic symbol table does not list (the handler's own frame is the one that the
// unwinder reaches through a script's call).
TEST_F(ExecutableTest, FatalSignalStackNamesTheProgramsFrames) {
  Outcome outcome = RunChild({BRONTILE_EXECUTABLE, Script("crash.js", "process.kill(process.pid, 'SIGBUS')")},
                             {{"BRONTILE_ENABLE_STACK_DUMPING", "1"}});
  EXPECT_EQ(outcome.exit_code, 128 + 7);
  ASSERT_NE(outcome.err.find("fatal signal; stack:\n"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("(_ZN7runtime12_GLOBAL__N_115DumpStackAndDieEiP9siginfo_tPv+0x"), std::string::npos) << outcome.err;
  // The handler calls nothing that may allocate or lock (only the thread sanitizer's build sees
  // such a call, and says so here).
  EXPECT_EQ(outcome.err.find("signal-unsafe call inside of a signal"), std::string::npos) << outcome.err;
}

// A process type nobody runs is a command-line error: a clear message and exit code 1.
TEST_F(ExecutableTest, UnknownProcessTypeIsAClearError) {
  Outcome outcome = RunChild({BRONTILE_EXECUTABLE, "--type=xyz"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_NE(outcome.err.find("unknown process type \"xyz\""), std::string::npos) << outcome.err;
}

// The seven switch bytes in the executable's constant data (its .rodata section as `objcopy`
// copies it out, raw): after their marker; empty when the marker is not there. The raw copy keeps
// the search quick even for a sanitizer build's constant data of tens of megabytes.
std::string SwitchBytesInConstantData(const std::string& executable) {
  base::ScopedTempDir dir;
  EXPECT_TRUE(dir.CreateUniqueTempDir());
  const std::string section = dir.GetPath().Append("rodata").value();
  std::string bytes;
  if (std::system(("objcopy -O binary --only-section=.rodata '" + executable + "' '" + section + "'").c_str()) == 0)
    base::ReadFileToString(base::FilePath(section), &bytes);
  const std::string marker = "brontile-build-switches:";
  const size_t at = bytes.find(marker);
  return at == std::string::npos ? std::string() : bytes.substr(at + marker.size(), 7);
}

TEST_F(ExecutableTest, BuildSwitchBytesSitInTheConstantData) {
  if (std::system("objcopy --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "objcopy is not installed";
  const struct {
    const char* executable;
    const char* bytes;
  } cases[] = {
      {BRONTILE_EXECUTABLE, BRONTILE_DEFAULT_BUILD_SWITCHES},
      {BRONTILE_script_mode_off_EXECUTABLE, "0000000"},
      {BRONTILE_keep_node_options_EXECUTABLE, "1011000"},
      {BRONTILE_script_mode_byte_y_EXECUTABLE, "y100000"},
  };
  for (const auto& c : cases) EXPECT_EQ(SwitchBytesInConstantData(c.executable), c.bytes) << c.executable;
  // The defaults: script-runtime mode, the network store and the debugging options on, the runtime
  // options variable off.
  EXPECT_EQ(std::string(BRONTILE_DEFAULT_BUILD_SWITCHES).substr(0, 4), "1101");
}

TEST_F(ExecutableTest, BuildSwitchesDecideScriptModeAndNodeOptions) {
  const std::string script = Script("options.js", "console.log(String(process.env.NODE_OPTIONS))");
  auto with_options = kScriptMode;
  with_options["NODE_OPTIONS"] = "--no-deprecation";
  EXPECT_EQ(RunChild({BRONTILE_EXECUTABLE, script}, with_options).out, "undefined\n");
  EXPECT_EQ(RunChild({BRONTILE_keep_node_options_EXECUTABLE, script}, with_options).out, "--no-deprecation\n");
  // Script-runtime mode not allowed: the variable is ignored and the engine path runs (the script
  // runs as the browser's main script, and nothing is printed before it).
  Outcome engine = RunChild(
      {BRONTILE_script_mode_off_EXECUTABLE, Script("browser.js", "console.log('browser'); process.exit(4)")},
      kScriptMode);
  EXPECT_EQ(engine.out, "browser\n");
  EXPECT_EQ(engine.exit_code, 4);
  // A switch is on for the byte '1' only.
  Outcome byte_y = RunChild(
      {BRONTILE_script_mode_byte_y_EXECUTABLE, Script("browser-y.js", "console.log('browser'); process.exit(4)")},
      kScriptMode);
  EXPECT_EQ(byte_y.out, "browser\n");
  EXPECT_EQ(byte_y.exit_code, 4);
}

TEST_F(ExecutableTest, CrashReporterObjectAndKeyWarnings) {
  const std::string script = Script("keys.js", R"js(
process.on('warning', (w) => console.log('warning', w.name, w.message.includes('40')));
const r = process.crashReporter;
r.addExtraParameter('k'.repeat(39), 'stored');
r.addExtraParameter('k'.repeat(40), 'refused');
r.addExtraParameter('long', 'x'.repeat(20321));
r.addExtraParameter('empty', '');
r.addExtraParameter('gone', 'soon');
r.removeExtraParameter('gone');
const p = r.getParameters();
console.log(Object.keys(p).join(','), p.long.length);
console.log(typeof process.crash);
)js");
  Outcome outcome = RunChild({BRONTILE_EXECUTABLE, script}, kScriptMode);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, std::string(39, 'k') + ",long 20320\nfunction\nwarning brontile true\n");
}

TEST_F(ExecutableTest, CrashHandlerModeWritesItsParameters) {
  // The client: the handler watches it and ends only after it has.
  base::Process client = base::LaunchProcess({"sleep", "0.3"}, base::LaunchOptions());
  ASSERT_TRUE(client.IsValid());
  const std::string record = std::to_string(client.Pid());
  Outcome outcome = RunChild({BRONTILE_EXECUTABLE, "--type=crash-handler", "--crash-client-record=" + record,
                              "--dump-location=" + temp_.GetPath().value(), "--annotation=prod=Brontile"});
  EXPECT_EQ(outcome.exit_code, 0);
  int client_exit = -1;
  EXPECT_TRUE(client.WaitForExitWithTimeout(base::TimeDelta(), &client_exit)) << "the handler ended before its client";
  std::vector<base::FilePath> files = base::ListDirectory(temp_.GetPath());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(base::ReadFileToString(files[0]).value_or(""),
            "annotation=prod=Brontile\ncrash-client-record=" + record + "\n");
  EXPECT_EQ(RunChild({BRONTILE_EXECUTABLE, "--type=crash-handler", "--dump-location=/nonexistent"}).exit_code, 1);
}

// The runtime's exit work runs with the isolate still able to run script: the profilers and
// coverage write their files.
TEST_F(ExecutableTest, ProfilesAndCoverageAreWrittenAtExit) {
  const std::string script = Script("work.js", "let n = 0; for (let i = 0; i < 1e5; ++i) n += i; console.log(n > 0);");
  const base::FilePath out = temp_.GetPath().Append("written");
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::optional<std::string>> env;
    const char* extension;
  } cases[] = {
      {{"--cpu-prof", "--cpu-prof-dir=" + out.value()}, {}, ".cpuprofile"},
      {{"--heap-prof", "--heap-prof-dir=" + out.value()}, {}, ".heapprofile"},
      {{}, {{"NODE_V8_COVERAGE", out.value()}}, ".json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    base::DeletePathRecursively(out);
    std::vector<std::string> argv = {BRONTILE_EXECUTABLE};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(script);
    auto env = kScriptMode;
    env.insert(c.env.begin(), c.env.end());
    Outcome outcome = RunChild(argv, env);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, "true\n");
    EXPECT_EQ(outcome.err, "");
    std::vector<base::FilePath> files = base::ListDirectory(out);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].value().ends_with(c.extension)) << files[0].value();
    // A whole JSON document, not an empty or cut file.
    std::string text = base::ReadFileToString(files[0]).value_or("");
    EXPECT_TRUE(text.starts_with("{") && text.ends_with("}")) << text.substr(0, 80);
  }
}

// The title is written over the process's argument block, as the runtime's own program does: it
// reads back, shows in the process's command line, and is cut to the block's length when longer.
TEST_F(ExecutableTest, ProcessTitleWritesOverTheArguments) {
  const std::string script = Script("title.js", R"js(
const wanted = process.argv[2] === 'long' ? 'x'.repeat(200) : process.argv[2];
process.title = wanted;
const shown = require('fs').readFileSync('/proc/self/cmdline', 'latin1').replace(/\0+$/, '');
console.log(process.title.length, wanted.startsWith(process.title), shown === process.title);
)js");
  const std::string room(250, 'r');  // an argument long enough to hold the long title
  struct Case {
    std::vector<std::string> argv;
    std::string out;
  } cases[] = {
      {{BRONTILE_EXECUTABLE, script, "short-title"}, "11 true true\n"},
      {{BRONTILE_EXECUTABLE, script, "long", room}, "200 true true\n"},
      // Without the room the title is cut to the block: every argument and its terminator, less one.
      {{BRONTILE_EXECUTABLE, script, "long"},
       std::to_string(std::string(BRONTILE_EXECUTABLE).size() + script.size() + 6) + " true true\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunChild(c.argv, kScriptMode);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.out) << c.argv.size();
  }
  Outcome option = RunChild({BRONTILE_EXECUTABLE, "--title=brontile-test", "-e", "console.log(process.title)"}, kScriptMode);
  EXPECT_EQ(option.out, "brontile-test\n");
  EXPECT_EQ(option.exit_code, 0) << option.err;
}

// The event loop's descriptors cannot take the places of closed standard streams.
TEST_F(ExecutableTest, ClosedStandardStreamsAreReopened) {
  const base::FilePath marker = temp_.GetPath().Append("ran");
  const std::string script = Script("closed.js", "console.log('lost'); console.error('lost too');"
                                                 "setTimeout(() => require('fs').writeFileSync('" +
                                                     marker.value() + "', 'yes'), 1);");
  base::LaunchOptions options;
  options.environment["BRONTILE_SCRIPT_MODE"] = "1";
  base::Process child = base::LaunchProcess(
      {"/bin/sh", "-c", std::string("'") + BRONTILE_EXECUTABLE + "' '" + script + "' <&- 1>&- 2>&-"}, options);
  int exit_code = -1;
  ASSERT_TRUE(child.WaitForExit(&exit_code));
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(base::ReadFileToString(marker).value_or(""), "yes");
}

TEST_F(ExecutableTest, TraceEventsAnswerAsTheRuntimeDoes) {
  const std::string script = Script("trace.js", R"js(
const traceEvents = require('trace_events');
console.log(traceEvents.getEnabledCategories());
const tracing = traceEvents.createTracing({ categories: ['node.perf'] });
console.log(tracing.enabled, tracing.categories);
tracing.disable();
)js");
  Outcome ours = RunChild({BRONTILE_EXECUTABLE, script}, kScriptMode);
  EXPECT_EQ(ours.exit_code, 0) << ours.err;
  EXPECT_EQ(ours.out, "undefined\nfalse node.perf\n");
  if (!base::PathExists(base::FilePath(NODE18_BINARY))) GTEST_SKIP() << "Debian's node 18 is not unpacked";
  EXPECT_EQ(ours.out, RunChild({NODE18_BINARY, script}, {{"LD_LIBRARY_PATH", NODE18_LIBRARY_DIR}}).out);
}

// A trace recorded from start-up on: the hub's file reads as a trace stream and holds the start-up
// event and events of the script engine; a folder that does not exist is a clear error and the
// application runs all the same.
TEST_F(ExecutableTest, RecordTraceWritesStartUpAndScriptEngineEvents) {
  const std::string trace = temp_.GetPath().Append("start.trace").value();
  Outcome run = RunChild({BRONTILE_EXECUTABLE, "--record-trace=" + trace, BRONTILE_HELLO_APP});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("quitting with exit code 0"), std::string::npos);
  ASSERT_TRUE(base::PathExists(base::FilePath(trace)));
  Outcome decoded = RunChild({"/bin/sh", "-c", std::string(BRONTILE_PROTOC) + " --decode_raw < '" + trace + "'"});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_NE(decoded.out.find("22: \"brontile.startup\""), std::string::npos);
  EXPECT_NE(decoded.out.find("\"RunBrowserMain\""), std::string::npos);
  EXPECT_NE(decoded.out.find("22: \"v8"), std::string::npos) << "the script engine's own events";

  const std::string only_startup = temp_.GetPath().Append("only.trace").value();
  run = RunChild({BRONTILE_EXECUTABLE, "--record-trace=" + only_startup,
                  "--record-trace-categories=brontile.startup", BRONTILE_HELLO_APP});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  decoded = RunChild({"/bin/sh", "-c", std::string(BRONTILE_PROTOC) + " --decode_raw < '" + only_startup + "'"});
  EXPECT_NE(decoded.out.find("22: \"brontile.startup\""), std::string::npos);
  EXPECT_EQ(decoded.out.find("22: \"v8"), std::string::npos);

  // An application that leaves through process.exit: the file is completed at exit.
  Script("package.json", R"({"main": "main.js"})");
  Script("main.js", "require('brontile').app.whenReady().then(() => process.exit(0));\n");
  const std::string at_exit = temp_.GetPath().Append("exit.trace").value();
  run = RunChild({BRONTILE_EXECUTABLE, "--record-trace=" + at_exit, temp_.GetPath().value()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  decoded = RunChild({"/bin/sh", "-c", std::string(BRONTILE_PROTOC) + " --decode_raw < '" + at_exit + "'"});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_NE(decoded.out.find("\"RunBrowserMain\""), std::string::npos);

  run = RunChild({BRONTILE_EXECUTABLE, "--record-trace=/nonexistent-folder/x.trace", BRONTILE_HELLO_APP});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("its folder does not exist"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("quitting with exit code 0"), std::string::npos);
}

// A recorded trace imports: every begin event of the file (counted in protoc's raw decoding) is one
// slice of trace_to_json's document, complete or begun, on its thread, with the names and categories
// the file records, and the slices of each thread nest.
TEST_F(ExecutableTest, RecordedTraceImportsAsNestedSlices) {
  const std::string trace = temp_.GetPath().Append("paths.trace").value();
  Outcome run = RunChild({BRONTILE_EXECUTABLE, "--record-trace=" + trace, BRONTILE_HELLO_APP});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Outcome decoded = RunChild({"/bin/sh", "-c", std::string(BRONTILE_PROTOC) + " --decode_raw < '" + trace + "'"});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  // Begin events: "9: 1" directly inside a packet's field 11 (an event); every quoted text of the
  // file is a name or category it records.
  size_t begins = 0;
  std::set<std::string> texts;
  {
    std::istringstream lines(decoded.out);
    std::string line;
    int event_indent = -1;
    while (std::getline(lines, line)) {
      const size_t indent = line.find_first_not_of(' ');
      if (indent == std::string::npos) continue;
      const std::string text = line.substr(indent);
      if (const size_t quote = text.find(": \""); quote != std::string::npos && text.back() == '"')
        texts.insert(text.substr(quote + 3, text.size() - quote - 4));
      if (event_indent < 0 && indent == 2 && text == "11 {") {
        event_indent = 2;
      } else if (event_indent >= 0 && static_cast<int>(indent) == event_indent && text == "}") {
        event_indent = -1;
      } else if (event_indent >= 0 && static_cast<int>(indent) == event_indent + 2 && text == "9: 1") {
        ++begins;
      }
    }
  }
  ASSERT_GT(begins, 0u);

  const std::string json = temp_.GetPath().Append("paths.json").value();
  run = RunChild({BRONTILE_TRACE_TO_JSON, trace, json});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string text;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(json), &text));
  Json::Value document;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &document, &errors)) << errors;

  struct Slice {
    int64_t start, end;  // µs; an open slice ends never
  };
  std::map<std::pair<int64_t, int64_t>, std::vector<Slice>> by_thread;
  size_t slices = 0;
  for (const Json::Value& event : document["traceEvents"]) {
    const std::string phase = event["ph"].asString();
    if (phase != "X" && phase != "B") continue;
    ++slices;
    EXPECT_TRUE(texts.count(event["name"].asString())) << event["name"].asString();
    EXPECT_TRUE(texts.count(event["cat"].asString())) << event["cat"].asString();
    EXPECT_NE(event["tid"].asInt64(), 0) << "a slice on its thread";
    const int64_t ts = event["ts"].asInt64();
    by_thread[{event["pid"].asInt64(), event["tid"].asInt64()}].push_back(
        {ts, phase == "X" ? ts + event["dur"].asInt64() : INT64_MAX});
  }
  EXPECT_EQ(slices, begins);
  EXPECT_NE(text.find("\"RunBrowserMain\""), std::string::npos);
  for (auto& [thread, list] : by_thread) {
    std::sort(list.begin(), list.end(),
              [](const Slice& a, const Slice& b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });
    std::vector<Slice> open;
    for (const Slice& slice : list) {
      while (!open.empty() && open.back().end <= slice.start) open.pop_back();
      // Microseconds are cut from nanoseconds: a child may seem to end 1 µs after its parent.
      if (!open.empty()) {
        EXPECT_LE(slice.end, open.back().end == INT64_MAX ? INT64_MAX : open.back().end + 1)
            << "thread " << thread.second << ": a slice at " << slice.start << " overlaps its parent's end";
      }
      open.push_back(slice);
    }
  }
}

// The libraries that processes open on first use (the decoders' libvpx, the spelling
// dictionaries' Hunspell, text shaping's HarfBuzz) are not mapped by a process that has not used
// them, whether the executable names them or a library it names does; Abseil, RE2, libpng, libjpeg
// and Gumbo are linked in.
TEST_F(ExecutableTest, LibrariesOpenedOnFirstUseAreNotMappedAtStart) {
  Outcome maps = RunChild(
      {BRONTILE_EXECUTABLE, "-e", "process.stdout.write(require(\"fs\").readFileSync(\"/proc/self/maps\", \"utf8\"))"},
      kScriptMode);
  ASSERT_EQ(maps.exit_code, 0) << maps.err;
  ASSERT_NE(maps.out.find("libnode.so"), std::string::npos) << maps.out;
  for (const char* library :
       {"libvpx.so", "libhunspell", "libharfbuzz.so", "libbrontile_media.so", "libabsl_", "libre2.so", "libpng",
        "libgumbo"})
    EXPECT_EQ(maps.out.find(library), std::string::npos) << library << " is mapped at start";
  // libyuv names libjpeg's shared library itself, and a build may link libyuv to the executable (the
  // address-sanitizer build does).
  if (maps.out.find("libyuv.so") == std::string::npos) {
    EXPECT_EQ(maps.out.find("libjpeg"), std::string::npos) << "libjpeg is mapped at start";
  }
}

// Static thread-local storage is taken out of every thread's stack, and the script engine starts
// a signal-watching thread with only 32 KiB: per-call-site state must not live there.
TEST(ExecutableImageTest, StaticThreadStorageLeavesSmallThreadStacksRoom) {
  std::ifstream file(BRONTILE_EXECUTABLE, std::ios::binary);
  ASSERT_TRUE(file);
  Elf64_Ehdr header{};
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(&header), sizeof(header)));
  ASSERT_EQ(header.e_phentsize, sizeof(Elf64_Phdr));
  uint64_t tls_bytes = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof(Elf64_Phdr)));
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(&program), sizeof(program)));
    if (program.p_type == PT_TLS) tls_bytes = program.p_memsz;
  }
  EXPECT_LE(tls_bytes, 12u * 1024) << "the executable's static thread-local block has grown";
}

// The functions of the start-up order sit together ahead of the rest of the code: the list's names
// that the executable holds are (nearly all) inside the order's section, which is a small part of
// the code. A build that lost the section per function, or a list whose names no longer match the
// symbols, would leave them spread over the whole code again.
TEST(ExecutableImageTest, StartUpFunctionsLeadTheCode) {
  std::string image;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(BRONTILE_EXECUTABLE), &image));
  ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof(header));
  ASSERT_EQ(header.e_shentsize, sizeof(Elf64_Shdr));
  ASSERT_LE(header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), image.size());
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  ASSERT_LT(header.e_shstrndx, sections.size());
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  auto name_of = [&](const Elf64_Shdr& section) { return std::string(image.c_str() + names.sh_offset + section.sh_name); };
  const Elf64_Shdr* order = nullptr;
  const Elf64_Shdr* text = nullptr;
  const Elf64_Shdr* symbols = nullptr;
  for (const Elf64_Shdr& section : sections) {
    if (name_of(section) == ".text.startup_order") order = &section;
    if (name_of(section) == ".text") text = &section;
    if (section.sh_type == SHT_SYMTAB) symbols = &section;
  }
  ASSERT_TRUE(order && text && symbols) << "the executable has no start-up order section, code or symbol table";
  EXPECT_LT(order->sh_addr, text->sh_addr);
  EXPECT_LT(order->sh_size * 4, text->sh_size) << "the start-up order holds much of the code";

  const Elf64_Shdr& strings = sections.at(symbols->sh_link);
  std::multimap<std::string, uint64_t> functions;
  for (uint64_t at = symbols->sh_offset; at + sizeof(Elf64_Sym) <= symbols->sh_offset + symbols->sh_size;
       at += sizeof(Elf64_Sym)) {
    Elf64_Sym symbol;
    std::memcpy(&symbol, image.data() + at, sizeof(symbol));
    if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_value != 0)
      functions.emplace(image.c_str() + strings.sh_offset + symbol.st_name, symbol.st_value);
  }
  std::ifstream list(BRONTILE_STARTUP_ORDER);
  ASSERT_TRUE(list) << BRONTILE_STARTUP_ORDER;
  size_t held = 0;
  size_t placed = 0;
  std::string missing;
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto [first, last] = functions.equal_range(line);
    if (first == last) continue;
    ++held;
    const bool inside = std::any_of(first, last, [&](const auto& function) {
      return function.second >= order->sh_addr && function.second < order->sh_addr + order->sh_size;
    });
    if (inside) {
      ++placed;
    } else if (missing.size() < 2000) {
      missing += line + "\n";
    }
  }
  ASSERT_GT(held, 1000u) << "the executable holds few of the listed functions";
  EXPECT_GE(placed * 10, held * 9) << placed << " of " << held << " listed functions are in the order; not:\n" << missing;
}

}  // namespace
