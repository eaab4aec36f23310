// The sample applications and the README's first command, run by the executable as child processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using ::testing::HasSubstr;

// Each test starts the built executable through a shell and judges it by the text it prints and
// the code it ends with. A test makes its own directory under /tmp and names it in HOME,
// XDG_CONFIG_HOME and TMPDIR, so runs do not share those locations with each other or with the
// user. It then builds one command line, hands it to RunCommand, compares the Result and removes
// the directory. The BRONTILE_ names without quotes are string literals from the build, joined to
// their neighbours at compile time.
struct Result {
  std::string output;
  int exit_code = -1;
};

// Blocks until the command closes its output and ends. The pipe carries standard output alone, so
// callers add 2>&1 to see errors too. The exit code stays -1 when the pipe cannot be opened or the
// shell does not exit normally, which no real code (0 to 255) can match.
Result RunCommand(const std::string& command) {
  Result result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[512];
  size_t read;
  while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, read);
  // pclose gives a wait status, not the exit code: on Linux an exit with 3 arrives as 768, and
  // WEXITSTATUS turns it back into 3.
  int status = pclose(pipe);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// The README's first command: its last step, run from the top of the tree with the executable
// of this build, runs the page sample, whose page greets the main script and gets an answer.
TEST(HelloExampleTest, TheReadmesFirstCommandRunsThePageSample) {
  std::ifstream readme(std::string(BRONTILE_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme.good());
  std::string line;
  std::string command;
  while (std::getline(readme, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    if (line.rfind("    scripts/setup && ", 0) == 0) {
      command = line.substr(line.rfind("&& ") + 3);
      break;
    }
  }
  // Also catches a README without such a line, which leaves the command empty; the replacement
  // below counts on this exact prefix.
  ASSERT_EQ(command, "build/ci/brontile examples/hello");
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/brontile-hello-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  command.replace(0, std::string("build/ci/brontile").size(), "'" BRONTILE_EXECUTABLE "'");
  Result run = RunCommand("cd '" BRONTILE_SOURCE_DIR "' && HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                          "/config' TMPDIR='" + home + "' BRONTILE_WINDOW_STATE='" + home + "/windows.json' " +
                          command + " 2>&1");
  EXPECT_EQ(run.output,
            "the page says: hello from the page\n"
            "the page asks for 2 + 40\n"
            "the page got the answer: 42\n");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::system(("rm -rf '" + home + "'").c_str());
}

TEST(HelloExampleTest, ThePathsSamplePrintsItsNameVersionAndPathsAndQuitsWithItsExitCode) {
  char pattern[] = "/tmp/brontile-paths-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  const std::string app = std::string(BRONTILE_EXAMPLES_DIR) + "/paths";
  const std::string environment =
      "HOME='" + home + "' XDG_CONFIG_HOME='" + home + "/config' TMPDIR='" + home + "' ";
  Result run = RunCommand("cd '" + home + "' && " + environment + "HELLO_EXIT_CODE=3 '" BRONTILE_EXECUTABLE "' '" +
                          app + "' 2>&1");
  EXPECT_THAT(run.output, HasSubstr("name: Brontile Paths\n"));
  EXPECT_THAT(run.output, HasSubstr("version: 1.2.3\n"));
  EXPECT_THAT(run.output, HasSubstr("application: " + app + "\n"));
  EXPECT_THAT(run.output, HasSubstr("user data: " + home + "/config/"));
  EXPECT_THAT(run.output, HasSubstr("logs: " + home + "/config/"));
  EXPECT_THAT(run.output, HasSubstr("temp: " + home));
  EXPECT_THAT(run.output, HasSubstr("quitting with exit code 3\n"));
  EXPECT_EQ(run.exit_code, 3) << run.output;

  // Without a code of its own it ends with 0.
  Result plain = RunCommand("cd '" + home + "' && " + environment + "'" BRONTILE_EXECUTABLE "' '" + app + "' 2>&1");
  EXPECT_THAT(plain.output, HasSubstr("quitting with exit code 0\n"));
  EXPECT_EQ(plain.exit_code, 0) << plain.output;
  std::system(("rm -rf '" + home + "'").c_str());
}

// require('brontile') carries every framework module's exports: the application object and the
// native image module side by side.
TEST(HelloExampleTest, TheFrameworkModuleCarriesEveryModulesExports) {
  char pattern[] = "/tmp/brontile-modules-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  const std::string script = home + "/main.js";
  FILE* file = fopen(script.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // The buffer's 8 * 4 * 4 = 128 bytes are four for each pixel of an 8 by 4 image; resizing by
  // width alone to 4 is expected to keep the proportions, giving height 2.
  fputs("const brontile = require('brontile');\n"
        "const { app, imageModule } = brontile;\n"
        "console.log('same object: ' + (require('brontile') === brontile));\n"
        "const image = imageModule.createFromPixels(Buffer.alloc(8 * 4 * 4), {width: 8, height: 4});\n"
        "console.log('image: ' + JSON.stringify(image.resized({width: 4}).dimensions()));\n"
        "app.whenReady().then(() => setTimeout(() => app.exit(0), 0));\n",
        file);
  // Closing flushes the script to disk before the child process reads it.
  fclose(file);
  Result run = RunCommand("cd '" + home + "' && HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                          "/config' TMPDIR='" + home + "' '" BRONTILE_EXECUTABLE "' '" + script + "' 2>&1");
  EXPECT_THAT(run.output, HasSubstr("same object: true\n"));
  EXPECT_THAT(run.output, HasSubstr("image: {\"width\":4,\"height\":2}\n"));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::system(("rm -rf '" + home + "'").c_str());
}

}  // namespace
