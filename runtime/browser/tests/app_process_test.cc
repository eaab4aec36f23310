// The brontile executable running applications as a child process: the browser's start-up stages
// load the application's main script, and the application ends when its script is done.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "runtime/common/archive/tests/archive_writer.h"

namespace runtime {
namespace {

struct Outcome {
  std::string out;
  std::string err;
  int exit_code = -1;
};

constexpr char kHelloOutput[] = "Hello, Brontile!\nrunning as the browser process\ndone after 10 ms\n";

// `app` empty: no argument, so the application is looked for beside the executable.
// A variable given without a value is unset.
Outcome RunBrontile(const std::string& app, const base::FilePath& capture,
                    const std::map<std::string, std::optional<std::string>>& environment = {}) {
  // Through the shell, so that the two streams land in files and the exit code stays exact; a
  // process that never quits is ended after 30 seconds (exit code 124).
  const std::string out = capture.Append("out").value();
  const std::string err = capture.Append("err").value();
  const std::string argument = app.empty() ? "" : " '" + app + "'";
  std::vector<std::string> shell = {
      "/bin/sh", "-c", "timeout 30 '" BRONTILE_EXECUTABLE "'" + argument + " > '" + out + "' 2> '" + err + "'"};
  base::LaunchOptions options;
  options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
  options.environment["NODE_OPTIONS"] = std::nullopt;
  for (const auto& [name, value] : environment) options.environment[name] = value;
  base::Process child = base::LaunchProcess(shell, options);
  Outcome outcome;
  EXPECT_TRUE(child.WaitForExit(&outcome.exit_code));
  base::ReadFileToString(base::FilePath(out), &outcome.out);
  base::ReadFileToString(base::FilePath(err), &outcome.err);
  return outcome;
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class AppProcessTest : public ::testing::Test {
 public:
  std::filesystem::path temp() const { return temp_.GetPath().value(); }
  Outcome Run(const std::string& app) { return RunBrontile(app, temp_.GetPath()); }
  // A new application directory `name` holding the manifest and one script.
  std::filesystem::path FreshApp(const std::string& name, const std::string& manifest, const std::string& script_name,
                                 const std::string& script) {
    const std::filesystem::path app = temp() / name;
    std::filesystem::remove_all(app);
    std::filesystem::create_directories(app);
    std::ofstream(app / "package.json") << manifest;
    std::ofstream(app / script_name) << script;
    return app;
  }

 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  base::ScopedTempDir temp_;
};

TEST_F(AppProcessTest, ExampleRunsFromItsDirectoryAndFromAnArchive) {
  const std::filesystem::path app = std::filesystem::path(BRONTILE_EXAMPLES_DIR) / "hello_app";
  Outcome from_directory = Run(app.string());
  EXPECT_EQ(from_directory.exit_code, 0) << from_directory.err;
  EXPECT_EQ(from_directory.out, kHelloOutput);
  EXPECT_EQ(from_directory.err, "");

  testing::ArchiveWriter writer;
  for (const char* file : {"package.json", "main.js", "lib/greeting.js", "lib/settings.json"})
    writer.AddFile(file, ReadWhole(app / file));
  const std::filesystem::path archive = temp() / "app.vult";
  writer.Write(archive);
  Outcome from_archive = Run(archive.string());
  EXPECT_EQ(from_archive.exit_code, 0) << from_archive.err;
  EXPECT_EQ(from_archive.out, from_directory.out);
}

// When the script has nothing left to wait for, the application quits with the code the script
// left in process.exitCode; while it waits for a timer or a handle, it keeps running.
TEST_F(AppProcessTest, ApplicationEndsWhenItsScriptIsDone) {
  struct Case {
    const char* name;
    const char* main;
    const char* out;
    int exit_code;
    const char* err;  // a part of standard error
  };
  const Case cases[] = {
      {"synchronous", "console.log('only sync');", "only sync\n", 0, ""},
      {"exit code", "process.exitCode = 3; setTimeout(() => console.log('later'), 5);", "later\n", 3, ""},
      {"interval cleared",
       "let n = 0; const t = setInterval(() => { if (++n === 3) { clearInterval(t); console.log('ticks', n); } }, 5);",
       "ticks 3\n", 0, ""},
      {"server closed",
       "const s = require('net').createServer().listen(0, '127.0.0.1', () => {"
       " setTimeout(() => s.close(() => console.log('closed')), 10); });",
       "closed\n", 0, ""},
      // An unhandled rejection warns and the application runs on; its exit code is then 1.
      {"unhandled rejection",
       "Promise.reject(new Error('nobody handles this')); setTimeout(() => console.log('still running'), 5);",
       "still running\n", 1, "nobody handles this"},
      {"throwing main", "console.log('before'); throw new Error('broken main');", "before\n", 1, "broken main"},
      {"explicit exit", "console.log('bye'); process.exit(6); console.log('not reached');", "bye\n", 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path app = FreshApp("app", R"({"main": "start.js"})", "start.js", c.main);
    Outcome outcome = Run(app.string());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
}

// The runtime's exit events, as script mode emits them: 'beforeExit' each time the script runs out
// of work, 'exit' once with the code the process ends with.
TEST_F(AppProcessTest, ExitEventsCarryTheExitCode) {
  struct Case {
    const char* name;
    const char* main;
    const char* out;
    int exit_code;
  };
  const Case cases[] = {
      {"script done", "process.on('exit', (code) => console.log('exit', code)); process.exitCode = 3;", "exit 3\n", 3},
      {"before exit gives work",
       "let n = 0; process.on('beforeExit', (code) => { console.log('beforeExit', code, n);"
       " if (n++ === 0) setTimeout(() => console.log('more work'), 1); });"
       " process.on('exit', (code) => console.log('exit', code));",
       "beforeExit 0 0\nmore work\nbeforeExit 0 1\nexit 0\n", 0},
      {"app.exit", "const { app } = require('brontile'); app.on('quit', (e, code) => console.log('quit', code));"
       " process.on('exit', (code) => console.log('exit', code));"
       " app.whenReady().then(() => setImmediate(() => app.exit(5)));",
       "quit 5\nexit 5\n", 5},
      {"listener sets the code", "process.on('exit', (code) => { console.log('exit', code); process.exitCode = 7; });",
       "exit 0\n", 7},
      {"process.exit emits once", "process.on('exit', (code) => console.log('exit', code)); process.exit(4);",
       "exit 4\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path main = temp() / "main.js";
    std::ofstream(main) << c.main;
    Outcome outcome = Run(main.string());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
  }
}

// What the runtime's modules do in the browser process as in script mode.
TEST_F(AppProcessTest, RuntimeModulesBehaveAsInScriptMode) {
  const std::filesystem::path main = temp() / "main.js";
  std::ofstream(main) << "const traceEvents = require('trace_events');"
                         "console.log(traceEvents.getEnabledCategories());"
                         "traceEvents.createTracing({ categories: ['node.perf'] }).disable();"
                         "process.title = 'brontile-app'; console.log(process.title);";
  Outcome outcome = Run(main.string());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "undefined\nbrontile-app\n");
}

// An archive's code is its own: its main and its links may lead to files inside it only, file
// links as directory links do. A directory application may point anywhere.
struct ArchiveCase {
  const char* name;
  const char* manifest;
  std::map<std::string, std::string> links;
  const char* out;
  const char* err;  // a part of standard error; empty when the application runs
};

void RunArchiveCases(AppProcessTest& test, const std::vector<ArchiveCase>& cases) {
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ArchiveWriter writer;
    writer.AddFile("package.json", c.manifest);
    writer.AddFile("lib/real.js", "console.log('real ran');");
    writer.AddFile("lib/index.js", "console.log('index ran');");
    for (const auto& [link, target] : c.links) writer.AddLink(link, target);
    const std::filesystem::path archive = test.temp() / "app.vult";
    writer.Write(archive);
    Outcome outcome = test.Run(archive.string());
    EXPECT_EQ(outcome.exit_code, *c.err ? 1 : 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
}

TEST_F(AppProcessTest, ArchiveLinksResolveInsideTheArchive) {
  RunArchiveCases(*this, {
      {"file link", R"({"main": "entry.js"})", {{"entry.js", "lib/real.js"}}, "real ran\n", ""},
      {"link to a link", R"({"main": "entry.js"})", {{"entry.js", "second.js"}, {"second.js", "lib/real.js"}},
       "real ran\n", ""},
      {"directory link", R"({"main": "code"})", {{"code", "lib"}}, "index ran\n", ""},
      {"link outside", R"({"main": "entry.js"})", {{"entry.js", "../outside.js"}}, "",
       "entry.js leads outside its archive (to \"../outside.js\")"},
      {"link cycle", R"({"main": "a.js"})", {{"a.js", "b.js"}, {"b.js", "a.js"}}, "", "Cannot find module"},
  });
}

TEST_F(AppProcessTest, AnArchiveMainStaysInside) {
  std::ofstream(temp() / "outside.js") << "console.log('outside ran');";
  RunArchiveCases(*this, {
      {"main outside", R"({"main": "../outside.js"})", {}, "", "\"main\" (../outside.js) leads outside the archive"},
      {"absolute main", R"({"main": "/etc/hostname"})", {}, "", "leads outside the archive"},
  });
  const std::filesystem::path directory = temp() / "directory-app";
  std::filesystem::create_directories(directory);
  std::ofstream(directory / "package.json") << R"({"main": "../outside.js"})";
  Outcome from_directory = Run(directory.string());
  EXPECT_EQ(from_directory.exit_code, 0) << from_directory.err;
  EXPECT_EQ(from_directory.out, "outside ran\n");
}

// An archive whose code was changed after packing, or whose record names a hash nobody checks,
// does not run: a clear error and exit code 1, never an abort.
TEST_F(AppProcessTest, ArchiveIntegrityFailuresAreClearErrors) {
  struct Case {
    const char* name;
    bool tamper;
    const char* algorithm;
    const char* err;
  } cases[] = {
      {"changed main", true, "SHA256", "Integrity check failed for an archive entry"},
      {"md5 record", false, "MD5", "names the hash algorithm \"MD5\", which is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string main = "console.log('main ran');";
    testing::ArchiveWriter writer;
    writer.AddFile("package.json", R"({"main": "main.js"})");
    writer.AddFile("main.js", main, {.integrity = true});
    writer.Node("main.js")[kArchiveIntegrityKey]["algorithm"] = c.algorithm;
    const std::filesystem::path archive = temp() / "checked.vult";
    writer.Write(archive);
    if (c.tamper) {
      std::string bytes = ReadWhole(archive);
      bytes.replace(bytes.size() - main.size(), main.size(), "console.log('evil ran');");
      testing::ArchiveWriter::WriteBytes(archive, bytes);
    }
    Outcome outcome = Run(archive.string());
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
}

// Files beside an archive, in its unpacked directory, are the archive's too: a link there may lead
// to another of them, never out of the directory.
TEST_F(AppProcessTest, UnpackedLinksStayInsideTheUnpackedDirectory) {
  std::filesystem::create_directories(temp() / "elsewhere");
  std::ofstream(temp() / "elsewhere" / "main.js") << "console.log('outside ran');";
  struct Case {
    const char* name;
    const char* link;    // under the unpacked directory
    std::string target;  // what it leads to
    const char* out;
    const char* err;
  } cases[] = {
      {"file link inside", "main.js", "inner/real.js", "inner ran\n", ""},
      {"file link outside", "main.js", (temp() / "elsewhere" / "main.js").string(), "",
       "leads outside the unpacked directory"},
      {"relative link outside", "main.js", "../elsewhere/main.js", "", "leads outside the unpacked directory"},
      {"directory link outside", "code", (temp() / "elsewhere").string(), "", "leads outside the unpacked directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path archive = temp() / "app.vult";
    std::filesystem::remove_all(temp() / "app.vult.unpacked");
    testing::ArchiveWriter writer;
    const bool in_directory = std::string(c.link) == "code";
    writer.AddFile("package.json", in_directory ? R"({"main": "code/main.js"})" : R"({"main": "main.js"})");
    writer.AddFile(in_directory ? "code/main.js" : "main.js", "console.log('packed copy ran');", {.unpacked = true});
    writer.AddFile("inner/real.js", "console.log('inner ran');", {.unpacked = true});
    writer.Write(archive);
    const std::filesystem::path link = temp() / "app.vult.unpacked" / c.link;
    std::filesystem::remove_all(link);
    std::filesystem::create_symlink(c.target, link);
    Outcome outcome = Run(archive.string());
    EXPECT_EQ(outcome.exit_code, *c.err ? 1 : 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
}

// The manifest's name names one folder in the configuration folder: a name that is a path is
// refused with a clear error, and no folder is made anywhere for it.
TEST_F(AppProcessTest, ManifestNamesThatArePathsAreRefused) {
  const std::filesystem::path config = temp() / "config";
  const std::filesystem::path app = temp() / "named-app";
  std::filesystem::create_directories(app);
  std::ofstream(app / "main.js") << "require('brontile'); console.log('ran');";
  for (const char* name : {"../escaped", "sub/dir", "..", "back\\\\slash" /* one backslash, escaped for JSON */}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    std::ofstream(app / "package.json", std::ios::trunc)
        << R"({"main": "main.js", "name": ")" << name << R"("})";
    Outcome outcome = RunBrontile(app.string(), temp_.GetPath(), {{"XDG_CONFIG_HOME", config.string()}});
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("is not a single path component"), std::string::npos) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(temp() / "escaped"));
    EXPECT_TRUE(std::filesystem::is_empty(config));
  }
}

// A start that is refused leaves nothing behind. Under a home of its own (the XDG folders its
// defaults), a missing application, a folder without a manifest, a manifest that does not parse
// and a main that names nothing make no file or folder there: no code cache, no user-data folder.
// An application that runs, under the same home, gets both: those are the places a start writes.
TEST_F(AppProcessTest, ARefusedStartWritesNothing) {
  const std::filesystem::path home = temp() / "home";
  const std::map<std::string, std::optional<std::string>> environment = {
      {"HOME", home.string()},          {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt},
      {"XDG_DATA_HOME", std::nullopt},  {"XDG_STATE_HOME", std::nullopt},  {"BRONTILE_CODE_CACHE_DIR", std::nullopt}};
  const std::filesystem::path bare = temp() / "bare";
  std::filesystem::create_directories(bare);
  const std::filesystem::path bad_manifest = FreshApp("bad-manifest", R"({"main": )", "main.js", "");
  const std::filesystem::path no_main = FreshApp("no-main", R"({"main": "gone.js"})", "other.js", "");
  for (const std::filesystem::path& app : {temp() / "nowhere", bare, bad_manifest, no_main}) {
    SCOPED_TRACE(app.string());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    Outcome outcome = RunBrontile(app.string(), temp_.GetPath(), environment);
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    std::string made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) made += entry.path().string() + "\n";
    EXPECT_EQ(made, "");
  }

  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  const std::filesystem::path runs = FreshApp("runs", R"({"main": "main.js"})", "main.js", "console.log('ran');");
  Outcome ran = RunBrontile(runs.string(), temp_.GetPath(), environment);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out, "ran\n");
  EXPECT_TRUE(std::filesystem::is_directory(home / ".cache" / "brontile" / "Code Cache"));
  EXPECT_TRUE(std::filesystem::is_directory(home / ".config" / "Brontile"));
}

// A manifest or main that is not a regular file (a link to a device that never ends, a FIFO no one
// writes) or a manifest larger than any manifest is refused at once with a clear error.
TEST_F(AppProcessTest, SpecialFilesAreNotRead) {
  struct Case {
    const char* name;
    const char* file;  // "package.json" or "main.js"
    const char* kind;  // "zero", "fifo" or "huge"
    const char* err;
  } cases[] = {
      {"manifest links to /dev/zero", "package.json", "zero", "is not a regular file"},
      {"manifest is a FIFO", "package.json", "fifo", "is not a regular file"},
      {"manifest too large", "package.json", "huge", "is larger than 16777216 bytes"},
      {"main links to /dev/zero", "main.js", "zero", "\"main\" (main.js) is not a regular file"},
      {"main is a FIFO", "main.js", "fifo", "\"main\" (main.js) is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path app =
        FreshApp("special-app", R"({"main": "main.js"})", "main.js", "console.log('main ran');");
    const std::filesystem::path special = app / c.file;
    std::filesystem::remove(special);
    const std::string kind = c.kind;
    if (kind == "zero") {
      std::filesystem::create_symlink("/dev/zero", special);
    } else if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(special.c_str(), 0600), 0);
    } else {
      std::ofstream(special) << R"({"main": "main.js"})" << std::string((16 << 20) + 1, ' ');
    }
    Outcome outcome = Run(app.string());
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
}

// Nothing to run is a failure told in one line, without a stack through the framework's scripts:
// a missing path, a folder without a manifest, a main that names nothing, and no argument at all
// (the resources directory beside the build's executable holds no application), which says how to
// run one.
TEST_F(AppProcessTest, MissingApplicationEndsWithAnError) {
  const std::string missing = (temp() / "nowhere").string();
  const std::filesystem::path bare = temp() / "bare";
  std::filesystem::create_directories(bare);
  const std::filesystem::path no_main = FreshApp("no-main", R"({"main": "gone.js"})", "other.js", "");
  struct Case {
    std::string app;
    std::string err;
  } cases[] = {
      {missing, "No application at " + missing + ": no such file or folder\n"},
      {missing + ".vult", "No application at " + missing + ".vult: no such file or folder\n"},
      {bare.string(), "No application at " + bare.string() + ": " + (bare / "package.json").string() +
                          ": there is none (an application folder needs one)\n"},
      {no_main.string(), (no_main / "package.json").string() + ": \"main\" (gone.js) names no script: " +
                             "Cannot find module '" + (no_main / "gone.js").string() + "'\n"},
      {"", "No application to run (none in " +
               (std::filesystem::path(BRONTILE_EXECUTABLE).parent_path() / "resources").string() +
               "): give an application folder (with a package.json), an archive or a script: "
               "brontile <folder> | brontile <app>.vult | brontile <script>.js\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    Outcome outcome = Run(c.app);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }

  // The application's own error keeps its stack, without the framework's frames.
  const std::filesystem::path throws = FreshApp("throws", R"({"main": "main.js"})", "main.js", "throw new Error('mine');");
  Outcome thrown = Run(throws.string());
  EXPECT_EQ(thrown.exit_code, 1);
  EXPECT_EQ(thrown.err.rfind("Error: mine\n    at ", 0), 0u) << thrown.err;
  EXPECT_EQ(thrown.err.find("node:brontile/"), std::string::npos) << thrown.err;
}

// A manifest that cannot be read says which file it is.
TEST_F(AppProcessTest, BadManifestsNameTheirFile) {
  struct Case {
    const char* manifest;
    const char* err;
  } cases[] = {
      {R"({"main": )", "SyntaxError: "},
      {"null", "TypeError: "},
      {"[1, 2]", "TypeError: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    const std::filesystem::path directory = temp() / "bad-manifest";
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "package.json") << c.manifest;
    testing::ArchiveWriter writer;
    writer.AddFile("package.json", c.manifest);
    const std::filesystem::path archive = temp() / "bad.vult";
    writer.Write(archive);
    for (const std::filesystem::path& app : {directory, archive}) {
      Outcome bad = Run(app.string());
      EXPECT_EQ(bad.exit_code, 1);
      EXPECT_NE(bad.err.find(std::string(c.err) + (app / "package.json").string() + ": "), std::string::npos)
          << bad.err;
    }
  }
}

// The local state is the user's file: one written by another program comes through a run intact,
// and a damaged one is kept aside while the application runs as usual.
TEST_F(AppProcessTest, LocalStateFileSurvivesARun) {
  const std::filesystem::path app = temp() / "state-app";
  std::filesystem::create_directories(app);
  std::ofstream(app / "package.json") << R"({"name": "state-app", "productName": "state-app", "main": "main.js"})";
  // The application module takes the name from the manifest; the user-data directory bears it.
  std::ofstream(app / "main.js") << "require('brontile'); console.log('ran');";
  const std::filesystem::path config = temp() / "config";
  const std::filesystem::path user_data = config / "state-app";
  std::filesystem::create_directories(user_data);
  const std::filesystem::path local_state = user_data / "global.json";
  const std::map<std::string, std::optional<std::string>> environment = {{"XDG_CONFIG_HOME", config.string()}};

  const std::string python =
      "import json, sys\n"
      "value = {'nested': {'list': [1, 'two', None, {'deep': True}]}, 'text': 'gr\\u00fc\\u00dfe \\u65e5\\u672c',"
      " 'big': 2**53 - 1, 'proxy': {'mode': 'direct'}}\n"
      "if sys.argv[1] == 'write': json.dump(value, open(sys.argv[2], 'w'))\n"
      "else: assert json.load(open(sys.argv[2], encoding='utf-8')) == value\n";
  std::ofstream(temp() / "state.py") << python;
  const std::string run_python = "python3 '" + (temp() / "state.py").string() + "' ";
  ASSERT_EQ(std::system((run_python + "write '" + local_state.string() + "'").c_str()), 0);
  Outcome intact = RunBrontile(app.string(), temp_.GetPath(), environment);
  EXPECT_EQ(intact.exit_code, 0) << intact.err;
  EXPECT_EQ(intact.out, "ran\n");
  EXPECT_EQ(std::system((run_python + "check '" + local_state.string() + "'").c_str()), 0);

  std::ofstream(local_state, std::ios::trunc) << "{\"proxy\": {";
  Outcome damaged = RunBrontile(app.string(), temp_.GetPath(), environment);
  EXPECT_EQ(damaged.exit_code, 0) << damaged.err;
  EXPECT_EQ(damaged.out, "ran\n");
  EXPECT_EQ(ReadWhole(user_data / "global.json.bad"), "{\"proxy\": {");
}

}  // namespace
}  // namespace runtime
