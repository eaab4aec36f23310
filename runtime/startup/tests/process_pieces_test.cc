// Logging set-up, the relauncher's command lines and the GPU process's hooks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "base/logging_settings.h"
#include "base/path_service.h"
#include "base/process/process.h"
#include "base/strings/utf.h"
#include "runtime/startup/gpu_process_hooks.h"
#include "runtime/startup/path_provider.h"
#include "runtime/startup/process_logging.h"
#include "runtime/startup/relauncher.h"

namespace runtime {
namespace {

// Puts a program name in front, because base::CommandLine takes the first element as the program
// and not as a switch.
base::CommandLine Line(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "brontile");
  return base::CommandLine(argv);
}

// Isolates tests that change process-wide logging state: SetUp clears the variables and sends the
// default log file to a temporary directory, and TearDown resets the destination, the log items
// and the level.
class ProcessLoggingTest : public testing::Test {
 protected:
  void SetUp() override {
    base::UnsetEnv(kEnableLoggingEnvVar);
    base::UnsetEnv(kLogFileEnvVar);
    ASSERT_TRUE(logs_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(kLogsDirectoryKey, logs_.GetPath()));
    // Read before a test can change it, so that TearDown restores the level the process had.
    level_ = base::GetMinLogLevel();
  }
  void TearDown() override {
    base::PathService::RemoveOverride(kLogsDirectoryKey);
    // Default settings replace the destination a test chose, before logs_ deletes the directory a
    // log file may be in.
    base::InitLogging(base::LoggingSettings());
    base::SetLogItems(true, false, false, false);
    base::SetMinLogLevel(level_);
  }

  base::ScopedTempDir logs_;
  base::LogSeverity level_ = 0;
};

// Logging has to be asked for before a destination is chosen: --log-file alone gives LOG_NONE. The
// value tofile selects a file only when pre_init is false, while an explicit, non-empty --log-file
// selects one in the first run already. An empty --log-file= counts as none given.
TEST_F(ProcessLoggingTest, DestinationTable) {
  const uint32_t kDebugAndStderr = base::LOG_TO_SYSTEM_DEBUG_LOG | base::LOG_TO_STDERR;
  struct Case {
    std::vector<std::string> argv;
    bool pre_init;
    uint32_t destination;
  } cases[] = {
      {{}, true, base::LOG_NONE},
      {{}, false, base::LOG_NONE},
      {{"--enable-logging"}, true, kDebugAndStderr},
      {{"--enable-logging"}, false, kDebugAndStderr},
      {{"--type=renderer", "--enable-logging"}, false, kDebugAndStderr},
      {{"--enable-logging=tofile"}, true, kDebugAndStderr},
      {{"--enable-logging=tofile"}, false, base::LOG_TO_FILE},
      {{"--enable-logging=stderr"}, false, kDebugAndStderr},
      {{"--enable-logging", "--log-file=/tmp/x.log"}, true, base::LOG_TO_FILE},
      {{"--enable-logging", "--log-file="}, true, kDebugAndStderr},
      {{"--log-file=/tmp/x.log"}, true, base::LOG_NONE},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& argument : c.argv) name += argument + " ";
    EXPECT_EQ(DetermineLoggingDestination(Line(c.argv), c.pre_init), c.destination) << name << c.pre_init;
  }
  // The variables stand in for the switches.
  base::SetEnv(kEnableLoggingEnvVar, "tofile");
  EXPECT_EQ(DetermineLoggingDestination(Line({}), false), base::LOG_TO_FILE);
  base::SetEnv(kLogFileEnvVar, "/tmp/y.log");
  EXPECT_EQ(DetermineLoggingDestination(Line({}), true), base::LOG_TO_FILE);
  // Without a switch the variable's path is used; in the check after this one the switch wins over
  // the same variable.
  EXPECT_EQ(GetLogFilePath(Line({})).value(), "/tmp/y.log");
  EXPECT_EQ(GetLogFilePath(Line({"--log-file=/tmp/z.log"})).value(), "/tmp/z.log");
}

// Logging can be set up twice in one process, so whether the file starts empty depends on the run.
// With an explicit file the first run deletes and the second appends. The default file is not
// chosen until the second run, so the browser deletes the old one there, while a process with
// --type appends.
TEST_F(ProcessLoggingTest, SettingsOfEachRun) {
  const std::string default_file = logs_.GetPath().Append(kLogFileName).value();
  struct Case {
    std::vector<std::string> argv;
    bool pre_init;
    std::string path;
    base::OldFileDeletionState old_file;
  } cases[] = {
      // The browser's second run after --enable-logging=tofile: a fresh default file.
      {{"--enable-logging=tofile"}, false, default_file, base::DELETE_OLD_LOG_FILE},
      // An explicit file: fresh in the first run, kept by the second.
      {{"--enable-logging", "--log-file=/tmp/a.log"}, true, "/tmp/a.log", base::DELETE_OLD_LOG_FILE},
      {{"--enable-logging", "--log-file=/tmp/a.log"}, false, "/tmp/a.log", base::APPEND_TO_OLD_LOG_FILE},
      // Children add to what the browser wrote.
      {{"--type=utility", "--enable-logging=tofile"}, false, default_file, base::APPEND_TO_OLD_LOG_FILE},
      {{"--enable-logging"}, true, "", base::DELETE_OLD_LOG_FILE},
  };
  for (const Case& c : cases) {
    const base::LoggingSettings settings = GetProcessLoggingSettings(Line(c.argv), c.pre_init);
    EXPECT_EQ(settings.log_file_path, c.path) << c.argv.back();
    EXPECT_EQ(settings.delete_old, c.old_file) << c.argv.back() << c.pre_init;
    // Locking is tied to the path: settings without a file must not ask for a lock.
    EXPECT_EQ(settings.lock_log, c.path.empty() ? base::DONT_LOCK_LOG_FILE : base::LOCK_LOG_FILE);
  }
}

// Both runs of the browser with an explicit file: the second keeps the first one's lines.
TEST_F(ProcessLoggingTest, SecondRunAppendsToTheExplicitFile) {
  const base::FilePath file = logs_.GetPath().Append("explicit.log");
  // The old content shows that the first run starts the file afresh; the second run must then
  // leave the first one's line in place.
  ASSERT_TRUE(base::WriteFile(file, "stale line\n"));
  const base::CommandLine command_line = Line({"--enable-logging", "--log-file=" + file.value()});
  InitProcessLogging(command_line, /*pre_init=*/true);
  LOG(WARNING) << "first run";
  InitProcessLogging(command_line, /*pre_init=*/false);
  LOG(WARNING) << "second run";
  // Moves logging off the file before it is read back.
  base::InitLogging(base::LoggingSettings());
  const std::string text = base::ReadFileToString(file).value_or("");
  EXPECT_EQ(text.find("stale line"), std::string::npos) << text;
  EXPECT_NE(text.find("first run"), std::string::npos) << text;
  EXPECT_NE(text.find("second run"), std::string::npos) << text;
  // Pins part of a line's prefix: the severity, then the source file's name without its
  // directories, then an opening bracket.
  EXPECT_NE(text.find(":WARNING:process_pieces_test.cc("), std::string::npos) << text;
}

// 0 and 3 are accepted as the ends of the range; 4, -1, a word and an empty value all end at 1,
// the level of warnings.
TEST_F(ProcessLoggingTest, LogLevelSwitch) {
  struct Case {
    const char* value;
    base::LogSeverity level;
  } cases[] = {{"0", 0}, {"3", 3}, {"4", 1}, {"-1", 1}, {"two", 1}, {"", 1}};
  for (const Case& c : cases) {
    // Set anew for each case, so a level accepted earlier does not carry over. 0 and 3 both differ
    // from it, which proves that the switch took effect.
    base::SetMinLogLevel(1);
    InitProcessLogging(Line({std::string("--log-level=") + c.value}), true);
    EXPECT_EQ(base::GetMinLogLevel(), c.level) << c.value;
  }
}

// Without logging asked for only warnings and errors are written; asking for logging (the switch,
// the variable, or the application's own switch by the browser's second run) writes the rest too,
// and a level given stands either way.
TEST_F(ProcessLoggingTest, TheDefaultLevelFollowsWhetherLoggingIsAskedFor) {
  // A valid level outranks the one chosen from whether logging is on: --enable-logging with
  // --log-level=2 ends at LOG_ERROR, not LOG_INFO. An invalid level such as 9 is treated as absent
  // and gives LOG_WARNING.
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    const char* enable_variable;
    const char* level_variable;
    base::LogSeverity level;
  } cases[] = {
      {"nothing asked", {}, nullptr, nullptr, base::LOG_WARNING},
      {"a child, nothing asked", {"--type=renderer"}, nullptr, nullptr, base::LOG_WARNING},
      {"the switch", {"--enable-logging"}, nullptr, nullptr, base::LOG_INFO},
      {"the variable", {}, "1", nullptr, base::LOG_INFO},
      {"a level switch", {"--log-level=0"}, nullptr, nullptr, base::LOG_INFO},
      {"a level switch with logging", {"--enable-logging", "--log-level=2"}, nullptr, nullptr, base::LOG_ERROR},
      {"a bad level switch", {"--log-level=9"}, nullptr, nullptr, base::LOG_WARNING},
      {"the level variable", {}, nullptr, "0", base::LOG_VERBOSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer has to become nullopt, which removes the variable; an empty string would set
    // it.
    base::ScopedEnvironmentVariable enable(kEnableLoggingEnvVar,
                                           c.enable_variable ? std::optional<std::string>(c.enable_variable) : std::nullopt);
    base::ScopedEnvironmentVariable level(kLogLevelEnvVar,
                                          c.level_variable ? std::optional<std::string>(c.level_variable) : std::nullopt);
    // What the support library took as the process started: its default, or its variable's level.
    base::SetMinLogLevel(c.level_variable ? base::LOG_VERBOSE : base::LOG_INFO);
    InitProcessLogging(Line(c.argv), /*pre_init=*/true);
    EXPECT_EQ(base::GetMinLogLevel(), c.level);
  }
  // The browser's second run, once the application's code appended the switch.
  base::SetMinLogLevel(base::LOG_INFO);
  InitProcessLogging(Line({}), /*pre_init=*/true);
  EXPECT_EQ(base::GetMinLogLevel(), base::LOG_WARNING);
  // The first run raised the level to LOG_WARNING by default. This one must lower it again, so
  // that default must not be taken for a level somebody gave.
  InitProcessLogging(Line({"--enable-logging"}), /*pre_init=*/false);
  EXPECT_EQ(base::GetMinLogLevel(), base::LOG_INFO);
}

// The quoting agrees with Python's subprocess.list2cmdline for arguments that need no quotes and
// arguments with blanks, backslashes and quotes inside.
TEST(RelauncherTest, QuotingAgreesWithList2cmdline) {
  // Empty arguments and quotes without a blank beside them are left to QuotingEdgeCases, because
  // the text expected there is not what list2cmdline gives.
  const std::vector<std::u16string> arguments = {
      u"a", u"b c", u"plain\\path\\", u"with space\\", u"tab\there", u"two\\\\ \\\\", u"say \"hi\" now",
      u"back\\\" quote", u"C:\\Program Files\\x", u"end \\\\\""};
  std::string json = "[";
  for (const std::u16string& argument : arguments) {
    std::string escaped;
    for (char c : base::Utf16ToUtf8(argument)) {
      // JSON needs quotes and backslashes escaped and forbids a raw tab inside a string. Other
      // control characters are not handled, so an argument with a newline would need its own
      // branch here.
      if (c == '"' || c == '\\') escaped += '\\';
      if (c == '\t') {
        escaped += "\\t";
        continue;
      }
      escaped += c;
    }
    // The text starts with the opening bracket, so a size above 1 means an element came before and
    // a comma is due.
    json += (json.size() > 1 ? ",\"" : "\"") + escaped + "\"";
  }
  json += "]";
  std::string expected;
  int exit_code = -1;
  // Python serves as the reference: it decodes the JSON array from its first argument and writes
  // the line without a trailing newline, so the output can be compared as it is.
  if (!base::GetAppOutput({"python3", "-c",
                           "import json,subprocess,sys;sys.stdout.write(subprocess.list2cmdline(json.loads(sys.argv[1])))",
                           json},
                          &expected, &exit_code))
    GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(exit_code, 0);
  EXPECT_EQ(base::Utf16ToUtf8(ArgvToCommandLine(arguments)), expected);
}

TEST(RelauncherTest, QuotingEdgeCases) {
  struct Case {
    std::vector<std::u16string> arguments;
    std::u16string line;
  } cases[] = {
      {{u"a", u"b c"}, u"a \"b c\""},
      {{u"dir\\ name\\"}, u"\"dir\\ name\\\\\""},
      {{u"say\"so"}, u"\"say\\\"so\""},
      {{u"x", u"", u"y"}, u"x  y"},
      {{}, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(ArgvToCommandLine(c.arguments), c.line) << base::Utf16ToUtf8(c.line);
}

// Stands in for the system's error mode, so the hooks can be tested without touching the real one.
class FakeErrorMode : public ErrorModeAccess {
 public:
  uint32_t GetErrorMode() override { return mode; }
  void SetErrorMode(uint32_t value) override {
    mode = value;
    ++sets;
  }
  uint32_t mode = 0;
  // Counts writes, which tells an untouched mode from one written back unchanged.
  int sets = 0;
};

// The variable's presence decides, not its value: empty, 0 and yes all clear bit 0x0002, turning
// 0x8003 into 0x8001. The other bits must be kept, so the hook cannot simply write a fixed mode.
TEST(GpuProcessHooksTest, VariableClearsOnlyTheFaultBoxBit) {
  base::UnsetEnv(kShowGpuFaultBoxEnvVar);
  FakeErrorMode error_mode;
  error_mode.mode = 0x8003;
  GpuProcessHooks hooks(&error_mode);
  hooks.BeforeGpuMessageLoop();
  EXPECT_EQ(error_mode.mode, 0x8003u);
  EXPECT_EQ(error_mode.sets, 0);
  for (const char* value : {"", "0", "yes"}) {
    // Restored in each pass; otherwise the bit would already be clear from the pass before and the
    // check would prove nothing.
    error_mode.mode = 0x8003;
    base::SetEnv(kShowGpuFaultBoxEnvVar, value);
    hooks.BeforeGpuMessageLoop();
    EXPECT_EQ(error_mode.mode, 0x8001u) << value;
  }
  base::UnsetEnv(kShowGpuFaultBoxEnvVar);
}

}  // namespace
}  // namespace runtime
