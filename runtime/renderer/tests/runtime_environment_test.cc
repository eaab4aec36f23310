/*
 * Creates script environments inside the test process and checks what scripts see there, how loop
 * turns treat the microtask policy and trace events, and how heap snapshots, warnings and built-in
 * scripts behave on success and failure. The fixture swaps in a set-up script, loads a browser
 * environment and evaluates expressions in its context; the utility and renderer kinds build their
 * own host. The later tests go through RunHost instead: they start the real host program on
 * application directories and archives and compare its output and exit status.
 */
#include "runtime/renderer/runtime_environment.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/task/message_loop.h"
#include "base/testing/command_output.h"
#include "runtime/common/archive/tests/archive_writer.h"
#include "runtime/js/builtin_scripts.h"
#include "runtime/renderer/heap_snapshot.h"
#include "runtime/renderer/process_warning.h"
#include "runtime/renderer/tests/test_scripts.h"
#include "tracing/testing/trace_session.h"

namespace runtime {
namespace {

using testing::Evaluate;
using testing::LoadEnvironmentWithSetup;
using testing::ScriptHost;

class RuntimeEnvironmentTest : public ::testing::Test {
 protected:
  // Detaching comes first so that the bindings never point at a freed environment. It is done
  // without a check, as the bindings exist in all tests of this fixture and a second detach, after
  // a test did its own, changes nothing.
  void TearDown() override {
    host_.bindings()->SetRuntimeEnvironment(nullptr);
    environment_.reset();
  }
  // The text replaces the kind's set-up script, so it runs while the environment is being loaded,
  // before any Eval().
  void Load(const std::string& setup) {
    environment_ = LoadEnvironmentWithSetup(host_, setup);
    ASSERT_TRUE(environment_);
  }
  std::string Eval(const std::string& source) {
    v8::HandleScope handles(host_.isolate());
    return Evaluate(host_.context(), source);
  }

  base::MessageLoop message_loop_;
  ScriptHost host_{RuntimeKind::kBrowser};
  RuntimeEnvironmentHandle environment_;
};

TEST_F(RuntimeEnvironmentTest, ProcessObjectAdditionsAndLoadEvent) {
  Load(R"(
    globalThis.loadedEvents = 0;
    process.on('environment-loaded', () => { loadedEvents++; });
    globalThis.setupArgs = [typeof process, typeof require('path').join].join();
  )");
  EXPECT_EQ(Eval("setupArgs"), "object,function");
  EXPECT_EQ(Eval("String(loadedEvents)"), "1");
  EXPECT_EQ(Eval("process.processType"), "browser");
  // The assignment does not throw in this sloppy-mode code; the second read shows that it had no
  // effect.
  EXPECT_EQ(Eval("process.processType = 'x'; process.processType"), "browser");
  EXPECT_EQ(Eval("process.resourcesDirectory.endsWith('/resources')"), "true");
  EXPECT_EQ(Eval("process.helperExecutablePath.startsWith('/')"), "true");
  EXPECT_EQ(Eval("process.versions.brontile"), kFrameworkVersion);
  EXPECT_EQ(Eval("typeof process.versions.engine"), "string");
  EXPECT_EQ(Eval("typeof process.markAppCodeLoaded"), "function");
  // The argument list carries the set-up script's identifier at position 1.
  EXPECT_EQ(Eval("process.argv[1]"), "brontile/browser_setup");

  v8::HandleScope handles(host_.isolate());
  // The slot holds a pointer to the environment's data while it lives. It has to be null after the
  // release, or code that finds the environment through the context would follow a dangling
  // pointer.
  EXPECT_NE(host_.context()->GetAlignedPointerFromEmbedderData(kRuntimeDataSlot), nullptr);
  host_.bindings()->SetRuntimeEnvironment(nullptr);
  environment_.reset();
  EXPECT_EQ(host_.context()->GetAlignedPointerFromEmbedderData(kRuntimeDataSlot), nullptr);
}

TEST_F(RuntimeEnvironmentTest, MarkAppCodeLoadedRunsTheGivenCallback) {
  // Load() is not used here because the test has to pass its own callback to
  // CreateRuntimeEnvironment, so the set-up script is replaced by hand.
  SetBuiltinScriptForTesting(GetSetupScriptId(RuntimeKind::kBrowser), "process.markAppCodeLoaded();");
  int calls = 0;
  v8::HandleScope handles(host_.isolate());
  environment_ = CreateRuntimeEnvironment(host_.bindings(), host_.context(), host_.platform(), {"brontile"}, {},
                                          [&calls] { ++calls; });
  ASSERT_TRUE(environment_);
  // Runs the set-up script, so the callback has been called by the time this returns.
  LoadScriptEnvironment(host_.bindings(), environment_.get());
  EXPECT_EQ(calls, 1);
  // The given callback takes the place of the default action: the bindings' own flag stays unset.
  EXPECT_FALSE(host_.bindings()->app_code_loaded());
}

TEST_F(RuntimeEnvironmentTest, HeapSnapshotFromTheProcessObjectIsJson) {
  Load("");
  {
    // Installing a method creates script objects, so it needs a handle scope and the entered
    // context.
    v8::HandleScope handles(host_.isolate());
    v8::Context::Scope scope(host_.context());
    InstallHeapSnapshotMethod(host_.isolate(), environment_->process_object());
  }
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("brontile-heap-" + std::to_string(getpid()) + ".heapsnapshot");
  // The path is pasted into a quoted script string, so it must contain no quote or backslash.
  EXPECT_EQ(Eval("String(process.takeHeapSnapshot('" + path.string() + "'))"), "true");
  std::ifstream file(path);
  Json::Value root;
  std::string errors;
  Json::CharReaderBuilder reader;
  ASSERT_TRUE(Json::parseFromStream(reader, file, &root, &errors)) << errors;
  EXPECT_TRUE(root.isMember("snapshot"));
  EXPECT_TRUE(root["nodes"].isArray());
  std::filesystem::remove(path);
  // A file that cannot be opened is reported by the return value, not by an exception.
  EXPECT_EQ(Eval("String(process.takeHeapSnapshot('/nonexistent-dir/x.heapsnapshot'))"), "false");
}

TEST_F(RuntimeEnvironmentTest, HeapSnapshotFailures) {
  // An invalid descriptor has to be turned down with false rather than crash.
  EXPECT_FALSE(TakeHeapSnapshotToFile(host_.isolate(), -1));
  // A device that is always full: the first write falls short.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(TakeHeapSnapshotToFile(host_.isolate(), full));
  close(full);
}

TEST_F(RuntimeEnvironmentTest, WarningsGoThroughEmitWarning) {
  Load(R"(
    globalThis.warnings = [];
    process.emitWarning = function(...args) { warnings.push(JSON.stringify(args)); };
  )");
  EmitProcessWarning(environment_.get(), "disk almost full", "StorageWarning");
  // The script's replacement records its arguments as JSON. Three arrive although two were given:
  // the third is an empty string.
  EXPECT_EQ(Eval("warnings.join('|')"), R"(["disk almost full","StorageWarning",""])");
  // A replaced non-function drops the warning.
  Eval("process.emitWarning = 42");
  EmitProcessWarning(environment_.get(), "dropped", "X");
  // Still 1, the warning from before: the second call neither reached the script nor failed.
  EXPECT_EQ(Eval("String(warnings.length)"), "1");
}

TEST_F(RuntimeEnvironmentTest, BuiltinScriptFailuresYieldNothing) {
  Load("");
  v8::HandleScope handles(host_.isolate());
  v8::Local<v8::Context> context = host_.context();
  v8::Context::Scope scope(context);
  SetBuiltinScriptForTesting("brontile/test_throws", "throw new Error('broken');");
  SetBuiltinScriptForTesting("brontile/test_syntax", "this is not script");
  SetBuiltinScriptForTesting("brontile/test_answers", "return a * 2;");
  // A built-in script is compiled as the body of a function, which is why it may use `return` at
  // its top level; `params` names that function's parameters.
  std::vector<v8::Local<v8::String>> params = {v8::String::NewFromUtf8Literal(host_.isolate(), "a")};
  // A script that throws, one that does not parse and an unknown id all give the same empty
  // handle, so callers have a single case to test for.
  EXPECT_TRUE(CompileAndCallBuiltinScript(context, "brontile/test_throws", params, {v8::Null(host_.isolate())})
                  .IsEmpty());
  EXPECT_TRUE(CompileAndCallBuiltinScript(context, "brontile/test_syntax", params, {v8::Null(host_.isolate())})
                  .IsEmpty());
  EXPECT_TRUE(CompileAndCallBuiltinScript(context, "brontile/none", params, {}).IsEmpty());
  v8::Local<v8::Value> result;
  // The argument 21 is bound to `a`, and the script returns 21 * 2 = 42.
  ASSERT_TRUE(CompileAndCallBuiltinScript(context, "brontile/test_answers", params,
                                          {v8::Integer::New(host_.isolate(), 21)})
                  .ToLocal(&result));
  EXPECT_EQ(result->Int32Value(context).FromJust(), 42);
}

// Built-in scripts are read where they are: the table gives the program's own bytes, and a
// function compiled from a script a test replaced afterwards still reads the text it came from
// (its source, kept by the engine for lazy compiles and toString, is not a copy on the heap).
TEST_F(RuntimeEnvironmentTest, BuiltinScriptTextsLastAsLongAsWhatWasCompiledFromThem) {
  Load("");
  v8::Isolate* isolate = host_.isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = host_.context();
  v8::Context::Scope scope(context);
  size_t own = 0;
  for (size_t i = 0; i < kBuiltinScriptCount; ++i) {
    std::optional<std::string_view> text = FindBuiltinScript(kBuiltinScripts[i].id);
    ASSERT_TRUE(text) << kBuiltinScripts[i].id;
    // This compares contents, whereas the check below compares addresses: equal text at another
    // address would mean that a copy had been made.
    if (*text != kBuiltinScripts[i].source) continue;  // the set-up script the fixture put in
    EXPECT_EQ(text->data(), kBuiltinScripts[i].source) << kBuiltinScripts[i].id;
    ++own;
  }
  // At most one entry may differ from the table, namely the replaced set-up script; any more would
  // mean that the loop above skipped texts it should have checked.
  EXPECT_GE(own + 1, kBuiltinScriptCount);
  const struct {
    const char* source;
    const char* called;  // what calling the made function returns
  } kCases[] = {
      {"return function first() { return 'first ' + a; };", "first 1"},
      // Past ASCII: the text goes in as UTF-8.
      {"return function second() { return 'zweite \u00e9\u00e8 ' + a; };", "zweite \u00e9\u00e8 1"},
  };
  std::vector<v8::Local<v8::String>> params = {v8::String::NewFromUtf8Literal(isolate, "a")};
  // For each case a script makes a function, the script is replaced, and the function is then
  // called and printed. Both must still work from the first text.
  for (const auto& test_case : kCases) {
    SetBuiltinScriptForTesting("brontile/test_lasting", test_case.source);
    v8::Local<v8::Value> made;
    ASSERT_TRUE(CompileAndCallBuiltinScript(context, "brontile/test_lasting", params, {v8::Integer::New(isolate, 1)})
                    .ToLocal(&made));
    ASSERT_TRUE(made->IsFunction());
    // The new text is long and mostly blanks, so if the old one had been released, its memory
    // would be likely to be reused and the checks below to read something else.
    SetBuiltinScriptForTesting("brontile/test_lasting", std::string(4096, ' ') + "return 'replaced';");
    v8::Local<v8::Value> text;
    // The inner function may be compiled as late as this first call, from the source kept by the
    // engine. It adds the captured argument 1, giving "first 1".
    ASSERT_TRUE(made.As<v8::Function>()->Call(context, v8::Undefined(isolate), 0, nullptr).ToLocal(&text));
    EXPECT_EQ(*v8::String::Utf8Value(isolate, text), std::string(test_case.called));
    v8::Local<v8::String> shown;
    ASSERT_TRUE(made.As<v8::Function>()->ToString(context).ToLocal(&shown));
    // Cuts the expected text out of the script, from "function" up to the last semicolon. For the
    // first case that is "function first() { return 'first ' + a; }", without the leading
    // `return`.
    const std::string source = test_case.source;
    EXPECT_EQ(*v8::String::Utf8Value(isolate, shown),
              source.substr(source.find("function"), source.rfind(';') - source.find("function")));
  }
}

// The utility kind has no application code to wait for, so the method is absent from its process
// object; the browser and renderer kinds have it.
TEST(UtilityEnvironmentTest, HasNoMarkAppCodeLoaded) {
  base::MessageLoop message_loop;
  ScriptHost host(RuntimeKind::kUtility);
  RuntimeEnvironmentHandle environment = LoadEnvironmentWithSetup(host, "");
  ASSERT_TRUE(environment);
  v8::HandleScope handles(host.isolate());
  EXPECT_EQ(Evaluate(host.context(), "process.processType"), "utility");
  EXPECT_EQ(Evaluate(host.context(), "typeof process.markAppCodeLoaded"), "undefined");
}

TEST(RendererEnvironmentTest, KeepsTheMicrotaskPolicyAndTracesLoopTurns) {
  base::MessageLoop message_loop;
  ScriptHost host(RuntimeKind::kRenderer);
  // Set before the environment is created, to show that creating a renderer environment leaves the
  // isolate's policy alone, unlike the browser kind, which ends up with the explicit one.
  host.isolate()->SetMicrotasksPolicy(v8::MicrotasksPolicy::kScoped);
  RuntimeEnvironmentHandle environment = LoadEnvironmentWithSetup(host, "");
  ASSERT_TRUE(environment);
  EXPECT_EQ(host.isolate()->GetMicrotasksPolicy(), v8::MicrotasksPolicy::kScoped);
  v8::HandleScope handles(host.isolate());
  EXPECT_EQ(Evaluate(host.context(), "process.processType"), "renderer");
  EXPECT_EQ(Evaluate(host.context(), "typeof process.markAppCodeLoaded"), "function");

  RuntimeBindings* bindings = host.bindings();
  bindings->RunRuntimeLoopOnce();
  // With the category off, a turn runs without recording anything, so the count of 2 further down
  // comes from the second turn alone.
  EXPECT_EQ(bindings->trace_events_recorded(), 0u);
  // The switch is static and shared by all bindings, so it is turned off again right after the one
  // turn under test.
  RuntimeBindings::SetLoopTraceCategoryEnabled(true);
  bindings->RunRuntimeLoopOnce();
  RuntimeBindings::SetLoopTraceCategoryEnabled(false);
  EXPECT_EQ(bindings->trace_events_recorded(), 2u);
  // The turn restores the policy it switched to explicit.
  EXPECT_EQ(host.isolate()->GetMicrotasksPolicy(), v8::MicrotasksPolicy::kScoped);
  bindings->SetRuntimeEnvironment(nullptr);
}

// With a session recording the runtime's category, a renderer's loop turn is one begin and one end
// event; the browser's turns record none.
TEST(RendererEnvironmentTest, LoopTurnsRecordTheirEventsInASession) {
  base::MessageLoop message_loop;
  ScriptHost host(RuntimeKind::kRenderer);
  RuntimeEnvironmentHandle environment = LoadEnvironmentWithSetup(host, "");
  ASSERT_TRUE(environment);
  // Started after loading, so events of earlier work are not part of the recording.
  tracing::testing::RecordingTraceSession session({kRuntimeTraceCategory});
  host.bindings()->RunRuntimeLoopOnce();
  std::vector<uint64_t> types;
  for (const tracing::testing::RecordedEvent& event : session.StopAndRead()) {
    // A session may hold events that do not belong to the runtime's category; those are passed
    // over so that the list below can be exact.
    if (event.categories != std::vector<std::string>{kRuntimeTraceCategory})
      continue;
    types.push_back(event.type);
    // Type 1 is the begin event and type 2 the end event. The name is checked on the begin event,
    // and the pair must come in this order.
    if (event.type == 1) {
      EXPECT_EQ(event.name, "RuntimeLoopTurn");
    }
  }
  EXPECT_EQ(types, (std::vector<uint64_t>{1, 2}));
  host.bindings()->SetRuntimeEnvironment(nullptr);
}

TEST_F(RuntimeEnvironmentTest, BrowserLoopTurnsRecordNoEventsInASession) {
  Load("");
  tracing::testing::RecordingTraceSession session({kRuntimeTraceCategory});
  host_.bindings()->RunRuntimeLoopOnce();
  // Looks for the name in all recorded events instead of expecting an empty session, so unrelated
  // events do no harm.
  for (const tracing::testing::RecordedEvent& event : session.StopAndRead())
    EXPECT_NE(event.name, "RuntimeLoopTurn");
  EXPECT_EQ(host_.bindings()->trace_events_recorded(), 0u);
}

TEST_F(RuntimeEnvironmentTest, BrowserEnvironmentUsesTheExplicitPolicyAndNoTraces) {
  Load("");
  EXPECT_EQ(host_.isolate()->GetMicrotasksPolicy(), v8::MicrotasksPolicy::kExplicit);
  // The category is on here, so the zero below comes from the kind of process and not from a
  // disabled switch.
  RuntimeBindings::SetLoopTraceCategoryEnabled(true);
  host_.bindings()->RunRuntimeLoopOnce();
  RuntimeBindings::SetLoopTraceCategoryEnabled(false);
  EXPECT_EQ(host_.bindings()->trace_events_recorded(), 0u);
}

// The application runs from its directory and from an archive holding the same files, with the
// same output.
std::string RunHost(const std::string& argument, int* status, const std::string& host = BRONTILE_RUNTIME_HOST) {
  // The argument is put in single quotes, while `host` is not quoted, so a caller can put a
  // variable assignment in front of the program. Error output is merged into the result, which
  // lets tests compare messages from both streams. An empty argument is left out entirely rather
  // than passed as ''.
  std::string command = host + (argument.empty() ? std::string() : " '" + argument + "'") + " 2>&1";
  return base::testing::CommandOutput(command, status);
}

// Reads in binary mode so that the archive gets the exact bytes. A file that cannot be opened
// gives an empty string.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(ApplicationLoadingTest, DirectoryAndArchivePrintTheSame) {
  std::filesystem::path app = std::filesystem::path(BRONTILE_EXAMPLES_DIR) / "hello_app";
  int status = 0;
  const std::string from_directory = RunHost(app.string(), &status);
  EXPECT_EQ(status, 0) << from_directory;
  EXPECT_EQ(from_directory,
            "Hello, Brontile!\nrunning as the browser process\ndone after 10 ms\n");

  runtime::testing::ArchiveWriter writer;
  // The files are listed by hand: one that the example newly requires has to be added here, or the
  // archive run will differ from the directory run.
  for (const char* file : {"package.json", "main.js", "lib/greeting.js", "lib/settings.json"})
    writer.AddFile(file, ReadWhole(app / file));
  std::filesystem::path archive = std::filesystem::temp_directory_path() /
                                  ("brontile-app-" + std::to_string(getpid()) + ".vult");
  writer.Write(archive);
  const std::string from_archive = RunHost(archive.string(), &status);
  EXPECT_EQ(status, 0) << from_archive;
  // Compared with the actual first output, so the program must not notice where it was loaded
  // from.
  EXPECT_EQ(from_archive, from_directory);
  std::filesystem::remove(archive);
}

// Each temporary stream is closed at the end of its statement, so the files are complete on
// return. The greeting is pasted into a quoted script string and must hold no single quote.
void WriteApp(const std::filesystem::path& root, const std::string& greeting) {
  std::filesystem::create_directories(root);
  std::ofstream(root / "package.json") << R"({"main": "start.js"})";
  std::ofstream(root / "start.js") << "console.log('" << greeting << "');";
}

TEST(ApplicationLoadingTest, FindsTheApplicationInTheResourcesDirectory) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("brontile-resources-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "resources");
  // The program is copied because it looks for `resources` next to itself; this way the test
  // controls that directory without touching the build's own.
  std::filesystem::copy_file(BRONTILE_RUNTIME_HOST, dir / "runtime_host");
  const std::string host = (dir / "runtime_host").string();
  int status = 0;

  // The directory exists but is empty at this point, so the program must say that it found
  // nothing.
  EXPECT_NE(RunHost("", &status, host).find("No application to run (none in "), std::string::npos);

  // The application directory, then an archive, which comes first among the candidates.
  WriteApp(dir / "resources" / "app", "from the directory");
  EXPECT_EQ(RunHost("", &status, host), "from the directory\n");
  runtime::testing::ArchiveWriter writer;
  // The entry point lies in a subdirectory and requires a neighbouring JSON file, so relative
  // paths are resolved inside the archive as well.
  writer.AddFile("package.json", R"({"main": "lib/index.js"})");
  writer.AddFile("lib/index.js", "console.log(require('./data.json').text);");
  writer.AddFile("lib/data.json", R"({"text": "from the archive"})");
  writer.Write(dir / "resources" / "app.vult");
  // The directory application is still there, so this output shows that the archive wins when both
  // exist.
  EXPECT_EQ(RunHost("", &status, host), "from the archive\n");
  EXPECT_EQ(status, 0);
  std::filesystem::remove_all(dir);
}

TEST(RuntimeStartTest, RuntimeInitialisationErrorsEndTheProcessWithTheirCode) {
  int status = 0;
  // A listed option that lacks its value: the runtime refuses it with exit code 9.
  const std::string output = RunHost(std::string(BRONTILE_EXAMPLES_DIR) + "/hello_app' '--max-http-header-size",
                                     &status);
  // The status is in the form that wait() gives, and an exit code can be read from it just when
  // the process ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(output, "brontile: --max-http-header-size requires an argument\n");
}

TEST(RuntimeStartTest, OptionsVariableIsEmptiedWhenTheBuildRefusesIt) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("brontile-options-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "package.json") << R"({"main": "main.js"})";
  // JSON.stringify tells an emptied variable from a removed one: the first prints two quotes, the
  // second prints undefined.
  std::ofstream(dir / "main.js") << "console.log(JSON.stringify(process.env.NODE_OPTIONS));";
  int status = 0;
  const std::string output =
      RunHost(dir.string(), &status, "NODE_OPTIONS=--trace-warnings " + std::string(BRONTILE_RUNTIME_HOST));
  EXPECT_EQ(status, 0);
  // The build switch that allows the variable is off by default.
  EXPECT_NE(output.find("\"\"\n"), std::string::npos) << output;
  std::filesystem::remove_all(dir);
}

TEST(ApplicationLoadingTest, MissingApplicationFails) {
  int status = 0;
  const std::string output = RunHost("/nonexistent/app", &status);
  // No particular code is required, just a failure; the message must name the path that was given.
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("No application at /nonexistent/app"), std::string::npos) << output;
}

}  // namespace
}  // namespace runtime
