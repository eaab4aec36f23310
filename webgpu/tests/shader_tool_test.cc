// webgpu_tool module and adapters, run as processes.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/corpus_files.h"
#include "webgpu/core/shader_module.h"
#include "webgpu/single_adapter/single_adapter.h"

namespace webgpu {
namespace {

// Outcome of one tool process. A status of -1 means that it did not end by a normal exit, which
// keeps that case apart from the exit codes 0 and 1 the tests expect.
struct ToolRun {
  int status = -1;
  Json::Value json;
};

// Runs the tool through a shell, so arguments may hold redirections as well as words. Standard
// output is read to its end before pclose collects the status, and it must parse as one JSON
// document even when the tool reports an error.
ToolRun RunTool(const std::string& arguments) {
  std::string command = std::string(WEBGPU_TOOL) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ToolRun run;
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &run.json, &errors)) << errors << text;
  return run;
}

// Gives each test its own temporary directory for shader files and captured output, removed again
// in TearDown.
class ShaderToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/webgpu_tool_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a tool run opens it. Binary mode and the string's own length keep SPIR-V words with zero
    // bytes intact.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(ShaderToolTest, ModuleReportsMessagesInUtf16AndExitsOneOnValidationErrors) {
  // A 2-byte and a 4-byte character in a comment before the fault on the same line.
  const std::string bad_file = Write("bad.wgsl", "fn f() {\n  /* \xc3\xa9\xf0\x9f\x98\x80 */ let x: u32 = 1.5;\n}\n");
  // Standard error goes to a file because RunTool captures only standard output, where the JSON is
  // expected.
  ToolRun bad = RunTool("module " + bad_file + " 2>" + dir_ + "/err.txt");
  EXPECT_EQ(bad.status, 1);
  // The same message on standard error, at its line and byte column (28 bytes before "1.5").
  std::ifstream err(dir_ + "/err.txt");
  std::string first_line;
  std::getline(err, first_line);
  // rfind with position 0 matches only at the start, so this is a prefix test. The column counts
  // bytes: the two characters take 2 + 4 bytes here but 1 + 2 UTF-16 units in the JSON, which is
  // why 29 here stands against 26 there.
  EXPECT_EQ(first_line.rfind(bad_file + ":2:29: error: ", 0), 0u) << first_line;
  ASSERT_GE(bad.json["messages"].size(), 1u);
  const Json::Value& m = bad.json["messages"][0];
  EXPECT_EQ(m["type"].asString(), "error");
  EXPECT_EQ(m["lineNum"].asInt(), 2);
  // Python: len('  /* é😀 */ let x: u32 = '.encode('utf-16-le')) // 2 == 25 units before "1.5".
  EXPECT_EQ(m["linePos"].asInt(), 26) << bad.json.toStyledString();
  // The offset counts from zero over the whole source: 9 units for the first line with its
  // newline, then 25 on the second, giving 34.
  EXPECT_EQ(m["offset"].asInt(), 9 + 25);
  EXPECT_EQ(m["length"].asInt(), 3);
  EXPECT_EQ(bad.json["error"]["type"].asString(), "validation");

  ToolRun good = RunTool("module " + Write("good.wgsl", R"(
@id(7) override k: f32;
@group(0) @binding(1) var<uniform> u: vec4f;
@vertex fn vs(@location(0) p: vec4f) -> @builtin(position) vec4f { return p * k + u; }
)"));
  EXPECT_EQ(good.status, 0);
  ASSERT_EQ(good.json["entry_points"].size(), 1u);
  const Json::Value& vs = good.json["entry_points"][0];
  EXPECT_EQ(vs["stage"].asString(), "vertex");
  EXPECT_EQ(vs["vertex_inputs"].asInt(), 1);
  // An override with @id is keyed by that number and not by its name k. It has no default, yet the
  // module is still accepted, as no value is needed until a pipeline uses it.
  EXPECT_EQ(vs["constants"][0]["key"].asString(), "7");
  EXPECT_EQ(vs["bindings"][0]["binding"].asInt(), 1);
}

TEST_F(ShaderToolTest, SpirvByItsMagicNumber) {
  // Valid words are read like WGSL: exit 0 with the entry point; a bad word stream: exit 1.
  const uint32_t words[] = {0x07230203, 0x00010300, 0, 5, 0, (2u << 16) | 17, 1, (3u << 16) | 14, 0, 1,
                            (5u << 16) | 15, 5, 3, 0x6E69616D, 0, (6u << 16) | 16, 3, 17, 1, 1, 1,
                            (2u << 16) | 19, 1, (3u << 16) | 33, 2, 1, (5u << 16) | 54, 1, 3, 0, 2,
                            (2u << 16) | 248, 4, (1u << 16) | 253, (1u << 16) | 56};
  // The length is given explicitly because the words contain zero bytes, which would end a C
  // string early.
  std::string bytes(reinterpret_cast<const char*>(words), sizeof words);
  ToolRun valid = RunTool("module " + Write("ok.spv", bytes));
  EXPECT_EQ(valid.status, 0);
  EXPECT_FALSE(valid.json.isMember("error")) << valid.json.toStyledString();
  ASSERT_EQ(valid.json["entry_points"].size(), 1u);
  EXPECT_EQ(valid.json["entry_points"][0]["stage"].asString(), "compute");
  // 40 bytes are 10 words: the five-word header and two whole instructions of 2 and 3 words. The
  // cut falls between instructions, so the refusal is about the absent rest of the module and not
  // about a half-read instruction.
  ToolRun truncated = RunTool("module " + Write("cut.spv", bytes.substr(0, 40)));
  EXPECT_EQ(truncated.status, 1);
  EXPECT_EQ(truncated.json["error"]["type"].asString(), "validation");
}

TEST(AdapterToolTest, ListsTheSingleAdapter) {
  ToolRun run = RunTool("adapters");
  EXPECT_EQ(run.status, 0);
  ASSERT_GE(run.json["adapters"].size(), 1u);
  EXPECT_EQ(run.json["adapters"][0]["type"].asString(), "cpu");
  EXPECT_TRUE(run.json["adapters"][0]["blocklisted"].asBool());  // CPU adapters always are
  EXPECT_TRUE(run.json["report"].isArray());
}

// Outside corpora of shader files (WGSL or SPIR-V): every file of BRONTILE_WEBGPU_SHADER_CORPUS
// creates a module or fails cleanly.
TEST(ShaderModuleCorpusTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_WEBGPU_SHADER_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WEBGPU_SHADER_CORPUS is not set";
  // The backend has to be registered before the instance is initialised and its adapters are
  // listed. The ASSERT_FALSE calls on returned errors read as "no error".
  RegisterSingleAdapterBackend();
  auto instance = GpuRef<GpuInstance>::Adopt(new GpuInstance());
  ASSERT_FALSE(InitializeGpuInstance(*instance, nullptr));
  auto adapters = EnumerateGpuAdapters(*instance, nullptr);
  ASSERT_FALSE(adapters.empty());
  GpuRef<GpuDevice> device;
  ASSERT_FALSE(adapters[0]->CreateDevice({}, device));
  // An empty sink keeps the messages for faulty corpus files out of the test output.
  device->SetLogSink([](uint32_t, std::string_view) {});
  size_t files = fuzz::ForEachCorpusFile(dir, [&](const uint8_t* data, size_t size) {
    GpuRef<GpuShaderModule> module;
    GpuErrorPtr error = CreateShaderModuleFromBytes(*device, data, size, module);
    // A module object is expected even when an error comes back, so a refused file still yields a
    // handle.
    EXPECT_TRUE(module);
    if (error) {
      EXPECT_TRUE(error->kind == GpuErrorKind::Validation || error->kind == GpuErrorKind::Internal);
    }
  });
  // A corpus path that yields no files fails here, so a mistyped directory can't pass as a clean
  // run.
  EXPECT_GT(files, 0u);
}

TEST_F(ShaderToolTest, LayoutPrintsTheAutomaticLayoutOfTheEntryPoints) {
  const std::string path = Write("layout.wgsl", R"(
@group(0) @binding(0) var<uniform> small: vec4f;
@group(2) @binding(1) var t: texture_2d<f32>;
@group(2) @binding(2) var s: sampler;
@vertex fn vs() -> @builtin(position) vec4f { return small; }
@fragment fn fs() -> @location(0) vec4f { return small + textureSample(t, s, vec2f(0.5)); }
)");
  ToolRun run = RunTool("layout " + path + " vs fs");
  EXPECT_EQ(run.status, 0);
  const Json::Value& groups = run.json["groups"];
  // Three groups are listed although only 0 and 2 are declared: the unused group 1 stays as an
  // empty entry, so that array positions equal group numbers.
  ASSERT_EQ(groups.size(), 3u) << run.json.toStyledString();
  ASSERT_EQ(groups[0].size(), 1u);
  EXPECT_EQ(groups[0][0]["kind"].asString(), "buffer");
  // Visibility is a bit mask, vertex 1 and fragment 2. Both entry points read small, giving 1 | 2
  // = 3, while the sampler used only by fs gets 2. The minimum size 16 is one vec4f, four floats
  // of 4 bytes.
  EXPECT_EQ(groups[0][0]["visibility"].asInt(), 3);
  EXPECT_EQ(groups[0][0]["min_size"].asInt(), 16);
  EXPECT_EQ(groups[1].size(), 0u);
  ASSERT_EQ(groups[2].size(), 2u);
  EXPECT_EQ(groups[2][0]["binding"].asInt(), 1);
  EXPECT_EQ(groups[2][0]["kind"].asString(), "texture");
  EXPECT_EQ(groups[2][1]["kind"].asString(), "sampler");
  EXPECT_EQ(groups[2][1]["visibility"].asInt(), 2);

  ToolRun missing = RunTool("layout " + path + " nothing");
  EXPECT_EQ(missing.status, 1);
  // For this command "error" is a plain string, unlike the object with a "type" that the module
  // command prints.
  EXPECT_NE(missing.json["error"].asString().find("nothing"), std::string::npos);
}

}  // namespace
}  // namespace webgpu
