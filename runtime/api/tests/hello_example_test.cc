// The sample application, run by the executable as a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

namespace {

using ::testing::HasSubstr;

struct Result {
  std::string output;
  int exit_code = -1;
};

Result RunCommand(const std::string& command) {
  Result result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[512];
  size_t read;
  while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, read);
  int status = pclose(pipe);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

TEST(HelloExampleTest, PrintsItsNameVersionAndPathsAndQuitsWithItsExitCode) {
  char pattern[] = "/tmp/brontile-hello-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  const std::string app = std::string(BRONTILE_EXAMPLES_DIR) + "/hello";
  const std::string environment =
      "HOME='" + home + "' XDG_CONFIG_HOME='" + home + "/config' TMPDIR='" + home + "' ";
  Result run = RunCommand("cd '" + home + "' && " + environment + "HELLO_EXIT_CODE=3 '" BRONTILE_EXECUTABLE "' '" +
                          app + "' 2>&1");
  EXPECT_THAT(run.output, HasSubstr("name: Hello Brontile\n"));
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
  fputs("const brontile = require('brontile');\n"
        "const { app, imageModule } = brontile;\n"
        "console.log('same object: ' + (require('brontile') === brontile));\n"
        "const image = imageModule.createFromPixels(Buffer.alloc(8 * 4 * 4), {width: 8, height: 4});\n"
        "console.log('image: ' + JSON.stringify(image.resized({width: 4}).dimensions()));\n"
        "app.whenReady().then(() => setTimeout(() => app.exit(0), 0));\n",
        file);
  fclose(file);
  Result run = RunCommand("cd '" + home + "' && HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                          "/config' TMPDIR='" + home + "' '" BRONTILE_EXECUTABLE "' '" + script + "' 2>&1");
  EXPECT_THAT(run.output, HasSubstr("same object: true\n"));
  EXPECT_THAT(run.output, HasSubstr("image: {\"width\":4,\"height\":2}\n"));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::system(("rm -rf '" + home + "'").c_str());
}

}  // namespace
