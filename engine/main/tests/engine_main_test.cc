#include "engine/main/engine_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/process/process.h"

namespace engine {
namespace {

struct ProcessRun {
  std::vector<std::string> lines;
  int exit_code = -1;
};

ProcessRun RunTestProcess(const std::vector<std::string>& switches) {
  std::vector<std::string> argv = {ENGINE_MAIN_TEST_PROCESS};
  argv.insert(argv.end(), switches.begin(), switches.end());
  std::string output;
  ProcessRun run;
  EXPECT_TRUE(base::GetAppOutput(argv, &output, &run.exit_code));
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

struct RoleCase {
  std::vector<std::string> switches;
  std::vector<std::string> lines;
  int exit_code;
};

// Which role clients each process creates and which main routine runs, from its process-type
// switch and the in-process-GPU and all-roles switches.
TEST(EngineMainTest, RoleClientsAndMainRoutineFollowTheProcessType) {
  const RoleCase cases[] = {
      {{},
       {"engine-client", "browser-client", "engine-data", "browser-main", "browser-teardown",
        "exiting:"},
       0},
      {{"--in-process-gpu"},
       {"engine-client", "browser-client", "gpu-client", "engine-data", "browser-main",
        "browser-teardown", "exiting:"},
       0},
      {{"--browser-result=9"},
       {"engine-client", "browser-client", "engine-data", "browser-main", "browser-teardown",
        "exiting:"},
       9},
      // A minimal browser sets up and answers -1 without running the browser main.
      {{"--minimal-browser"}, {"engine-client", "browser-client", "engine-data", "exiting:"}, 255},
      // The GPU process loads no script-engine data.
      {{"--type=gpu-process"}, {"engine-client", "gpu-client", "gpu-main", "exiting:gpu-process"}, 0},
      {{"--type=renderer"},
       {"engine-client", "renderer-client", "engine-data", "renderer-main", "exiting:renderer"},
       0},
      {{"--type=renderer", "--in-process-gpu"},
       {"engine-client", "renderer-client", "engine-data", "renderer-main", "exiting:renderer"},
       0},
      {{"--type=utility"},
       {"engine-client", "utility-client", "engine-data", "utility-main", "exiting:utility"},
       0},
      {{"--type=renderer", "--single-process"},
       {"engine-client", "gpu-client", "renderer-client", "utility-client", "engine-data",
        "renderer-main", "exiting:renderer"},
       0},
      {{"--type=plugin"}, {"engine-client", "engine-data", "exiting:plugin"}, 0},
      // The delegate claims the relauncher type and answers its own exit code.
      {{"--type=relauncher"},
       {"engine-client", "engine-data", "relauncher-main", "exiting:relauncher"},
       23},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.switches));
    ProcessRun run = RunTestProcess(c.switches);
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.exit_code, c.exit_code);
  }
}

// The delegate's hooks in the order the runner calls them, in the browser and in a child.
TEST(EngineMainTest, StartupHooksRunInOrder) {
  const RoleCase cases[] = {
      {{"--report-hooks"},
       {"engine-client", "basic", "browser-client", "engine-data", "pre-sandbox", "sandbox-ready",
        "features:browser", "ipc:browser", "pre-browser-main", "post-early-init:browser", "claim:",
        "browser-main", "browser-teardown", "exiting:"},
       0},
      {{"--report-hooks", "--type=utility"},
       {"engine-client", "basic", "utility-client", "engine-data", "pre-sandbox", "sandbox-ready",
        "features:child", "ipc:child", "post-early-init:child", "claim:utility", "utility-main",
        "exiting:utility"},
       0},
      // A basic start-up exit code ends the run before the role clients.
      {{"--report-hooks", "--basic-exit=5"}, {"engine-client", "basic", "exiting:"}, 5},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.switches));
    ProcessRun run = RunTestProcess(c.switches);
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.exit_code, c.exit_code);
  }
}

// An exit code from basic start-up ends the process before any main routine; shutdown still runs,
// once.
TEST(EngineMainTest, BasicStartupExitCodeSkipsTheMainAndShutsDownOnce) {
  for (const char* type : {"", "--type=renderer"}) {
    std::vector<std::string> switches = {"--basic-exit=4"};
    if (*type) switches.push_back(type);
    ProcessRun run = RunTestProcess(switches);
    EXPECT_EQ(run.exit_code, 4);
    ASSERT_EQ(run.lines.size(), 2u) << testing::PrintToString(run.lines);
    EXPECT_EQ(run.lines[0], "engine-client");
    EXPECT_THAT(run.lines[1], testing::StartsWith("exiting:"));
  }
}

class MinimalDelegate : public StartupDelegate {
 public:
  EngineClientBase* CreateEngineClient() override { return &client_; }

 private:
  EngineClientBase client_;
};

void RunWithArgs(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  base::CommandLine::Reset();
  base::CommandLine::Init(static_cast<int>(argv.size()), argv.data());
  MinimalDelegate delegate;
  RunEngineMain(EngineMainParams(&delegate));
}

TEST(EngineMainDeathTest, UnclaimedUnknownTypeEndsTheProcess) {
  // A clear error and exit code 1, not an abort.
  EXPECT_EXIT(RunWithArgs({"test", "--type=no-such-type"}), ::testing::ExitedWithCode(1), "unknown process type");
  // The reserved type is not one the engine has a main routine for either.
  EXPECT_EXIT(RunWithArgs({"test", "--type=broker"}), ::testing::ExitedWithCode(1), "unknown process type");
}

TEST(EngineMainTest, MovingParamsClearsTheSource) {
  MinimalDelegate delegate;
  SandboxInfo sandbox;
  EngineMainParams params(&delegate);
  params.sandbox_info = &sandbox;
  params.minimal_browser = true;
  params.first_callback = base::BindOnce([] {});
  EngineMainParams moved(std::move(params));
  EXPECT_EQ(moved.delegate, &delegate);
  EXPECT_EQ(moved.sandbox_info, &sandbox);
  EXPECT_TRUE(moved.minimal_browser);
  EXPECT_FALSE(moved.first_callback.is_null());
  EXPECT_EQ(params.delegate, nullptr);
  EXPECT_EQ(params.sandbox_info, nullptr);
  EXPECT_FALSE(params.minimal_browser);
  EXPECT_TRUE(params.first_callback.is_null());
}

}  // namespace
}  // namespace engine
