// shader_tool run as a process on files written here and on the WGSL corpora.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct ToolRun {
  int status = -1;
  std::string output;
};

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ToolRun RunTool(const std::vector<std::string>& arguments) {
  std::string command = Quoted(SHADER_TOOL_PATH);
  for (const std::string& argument : arguments) command += " " + Quoted(argument);
  command += " 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ShaderToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("shader_tool_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(ShaderToolTest, CheckReportsEveryFileAndExitsByErrors) {
  const std::string valid = Write("valid.wgsl", "const x = 1;\n");
  const std::string warned = Write("warned.wgsl", "diagnostic(off, derivative_uniformity_typo);\nconst x = 1;\n");
  const std::string invalid = Write("invalid.wgsl", "const x: u32 = 1.5;\n");
  const std::string missing = (dir_ / "missing.wgsl").string();

  ToolRun ok = RunTool({"check", valid});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.output, "");

  ToolRun warning = RunTool({"check", warned});
  EXPECT_EQ(warning.status, 0) << warning.output;
  EXPECT_NE(warning.output.find(warned + ":1:"), std::string::npos) << warning.output;
  EXPECT_NE(warning.output.find("warning: unrecognized diagnostic rule 'derivative_uniformity_typo'"),
            std::string::npos)
      << warning.output;

  // Every file is checked even after one fails.
  ToolRun failed = RunTool({"check", invalid, valid, missing});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.output.find(invalid + ":1:16: error: "), std::string::npos) << failed.output;
  EXPECT_NE(failed.output.find(missing + ": error: cannot read the file"), std::string::npos) << failed.output;

  EXPECT_EQ(RunTool({"check"}).status, 2);
  EXPECT_EQ(RunTool({"frobnicate", valid}).status, 2);
}

// The errors of the files of `dir` are only those of routines not written yet.
void CheckCorpus(const std::filesystem::path& dir) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".wgsl") continue;
    ++files;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    const ToolRun run = RunTool({"check", path});
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind(path, 0) != 0) continue;
      if (line.find(" error: ") == std::string::npos && line.find(" internal compiler error: ") == std::string::npos) {
        continue;
      }
      EXPECT_NE(line.find("is not written yet"), std::string::npos) << line;
    }
  }
  EXPECT_GT(files, 0u);
}

TEST(ShaderToolCorpusTest, InTreeCorpus) { CheckCorpus(SHC_WGSL_CORPUS_DIR); }

TEST(ShaderToolCorpusTest, ExternalCorpus) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  CheckCorpus(dir);
}

}  // namespace
