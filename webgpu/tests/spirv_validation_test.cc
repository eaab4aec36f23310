/*
 * Compares CheckSpirvWords with the external spirv-val tool and checks what it writes to the
 * device log. Tests compile GLSL with glslangValidator into a temporary directory, read the result
 * back as 32-bit words, and pass them, intact or altered, to the check. A LogDevice collects the
 * log entries so that their number, order and type can be tested. Without both tools on the path
 * the tests are skipped.
 */
#include "webgpu/spirv/spirv_validation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace webgpu {
namespace {

// A device without an adapter that records its log. The text is copied into a std::string because
// a string_view doesn't own the characters it points to.
class LogDevice : public GpuDevice {
 public:
  LogDevice() : GpuDevice(nullptr, GpuDeviceDescriptor{}) {
    SetLogSink([this](uint32_t type, std::string_view text) { log.emplace_back(type, std::string(text)); });
  }
  std::vector<std::pair<uint32_t, std::string>> log;
};

bool HaveTool(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

class SpirvValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before dir_ and device_ are set, but TearDown still runs, which
    // is why it tests dir_ for empty.
    if (!HaveTool("glslangValidator") || !HaveTool("spirv-val")) GTEST_SKIP() << "glslangValidator or spirv-val missing";
    char dir[] = "/tmp/webgpu_spirv_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    device_ = GpuRef<LogDevice>::Adopt(new LogDevice());
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // The extension of name matters: glslangValidator picks the shader stage from it, .comp or
  // .frag. A failed compile is recorded as a test failure, and if no output file was written the
  // returned vector is empty.
  std::vector<uint32_t> Compile(const std::string& name, const std::string& glsl) {
    const std::string source = dir_ + "/" + name;
    std::ofstream(source) << glsl;
    const std::string out = source + ".spv";
    EXPECT_EQ(std::system(("glslangValidator -V --target-env vulkan1.1 -o " + out + " " + source + " >/dev/null").c_str()), 0);
    return Read(out);
  }
  static std::vector<uint32_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Integer division drops trailing bytes that don't fill a word, so 10 bytes give 2 words.
    std::vector<uint32_t> words(bytes.size() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
  }
  // spirv-val's verdict on the words.
  bool SpirvValAccepts(const std::vector<uint32_t>& words) {
    const std::string path = dir_ + "/check.spv";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    return std::system(("spirv-val --target-env vulkan1.1 " + path + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::string dir_;
  GpuRef<LogDevice> device_;
};

const char kCompute[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) buffer Data { float values[]; } data;
void main() { data.values[gl_GlobalInvocationID.x] *= 2.0; }
)";
const char kFragment[] = R"(#version 450
layout(location = 0) in vec4 color;
layout(location = 0) out vec4 result;
layout(set = 0, binding = 1) uniform sampler2D image;
void main() { result = color * texture(image, vec2(0.5)); }
)";

// The index of the first instruction with `opcode` after the header, or 0.
size_t FindInstruction(const std::vector<uint32_t>& words, uint32_t opcode) {
  for (size_t i = 5; i < words.size();) {
    uint32_t count = words[i] >> 16;
    if ((words[i] & 0xFFFF) == opcode) return i;
    if (count == 0) break;
    i += count;
  }
  return 0;
}

TEST_F(SpirvValidationTest, CompiledModulesValidateAndLogNothingWithoutDump) {
  // std::pair deduces const char* for both members, which gives the two pairs one type although
  // the shader arrays differ in length.
  for (const auto& [name, glsl] : {std::pair{"a.comp", kCompute}, std::pair{"b.frag", kFragment}}) {
    std::vector<uint32_t> words = Compile(name, glsl);
    ASSERT_GT(words.size(), 5u);
    EXPECT_EQ(words[0], kSpirvMagicNumber);
    EXPECT_FALSE(CheckSpirvWords(*device_, words.data(), words.size(), false)) << name;
  }
  EXPECT_TRUE(device_->log.empty());
}

TEST_F(SpirvValidationTest, DumpWritesTheDisassemblyOnce) {
  std::vector<uint32_t> words = Compile("a.comp", kCompute);
  EXPECT_FALSE(CheckSpirvWords(*device_, words.data(), words.size(), true));
  ASSERT_EQ(device_->log.size(), 1u);
  EXPECT_EQ(device_->log[0].first, kGpuLogInfo);
  EXPECT_EQ(device_->log[0].second.rfind(std::string(kSpirvDumpHeader) + "\n", 0), 0u);
  EXPECT_NE(device_->log[0].second.find("OpEntryPoint GLCompute"), std::string::npos);
}

TEST_F(SpirvValidationTest, CorruptedCopiesFailExactlyWhenSpirvValRefusesThem) {
  const std::vector<uint32_t> good = Compile("a.comp", kCompute);
  ASSERT_GT(good.size(), 20u);
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
  };
  std::vector<Case> cases;
  cases.push_back({"truncated stream", std::vector<uint32_t>(good.begin(), good.begin() + good.size() / 2)});
  {
    std::vector<uint32_t> words = good;
    // Only the lower half changes; the length in the upper half stays, so the following
    // instructions still start where they did.
    words[5] = (words[5] & 0xFFFF0000u) | 0x7FF0u;  // the first instruction's opcode
    cases.push_back({"unknown opcode", words});
  }
  {
    std::vector<uint32_t> words = good;
    size_t entry = FindInstruction(words, 15);  // OpEntryPoint: model, function id, ...
    ASSERT_NE(entry, 0u);
    // Word 3 of the header is the id bound, and valid ids lie below it. With a bound of 50, the
    // entry point would now name function 60.
    words[entry + 2] = words[3] + 10;  // beyond the id bound
    cases.push_back({"bad id", words});
  }
  {
    std::vector<uint32_t> words = good;
    words[0] = 0x12345678;
    cases.push_back({"bad magic", words});
  }
  cases.push_back({"unchanged", good});
  for (const Case& c : cases) {
    // The log keeps growing across calls, so it is emptied to let the size check below count this
    // case alone.
    device_->log.clear();
    bool accepted = SpirvValAccepts(c.words);
    GpuErrorPtr error = CheckSpirvWords(*device_, c.words.data(), c.words.size(), false);
    EXPECT_EQ(!error, accepted) << c.name;
    // Pins the external verdict too: agreement alone would also hold if spirv-val accepted or
    // refused everything.
    EXPECT_EQ(accepted, std::string(c.name) == "unchanged") << c.name;
    if (!error) continue;
    EXPECT_EQ(error->kind, GpuErrorKind::Validation);
    // The validator's message (type 3), then the dump or its failure text (type 1).
    ASSERT_EQ(device_->log.size(), 2u) << c.name;
    EXPECT_EQ(device_->log[0].first, kGpuLogError);
    EXPECT_EQ(device_->log[0].second.rfind(kSpirvMessagePrefix, 0), 0u);
    EXPECT_EQ(device_->log[1].first, kGpuLogInfo);
  }
}

TEST_F(SpirvValidationTest, LongDisassemblyIsCut) {
  std::string glsl = "#version 450\nlayout(local_size_x = 1) in;\nlayout(set = 0, binding = 0) buffer D { float v[]; } d;\n"
                     "void main() {\n";
  // Distinct indices give each statement its own constants, which makes the disassembly long
  // enough to pass kSpirvDumpLimit. The shader is never run, so the buffer needs no real size.
  for (int i = 0; i < 1500; ++i) glsl += "  d.v[" + std::to_string(i) + "] = d.v[" + std::to_string(i + 1) + "] * 3.0;\n";
  glsl += "}\n";
  std::vector<uint32_t> words = Compile("long.comp", glsl);
  EXPECT_FALSE(CheckSpirvWords(*device_, words.data(), words.size(), true));
  ASSERT_EQ(device_->log.size(), 1u);
  const std::string& text = device_->log[0].second;
  // The sizeof of the header counts its terminating zero, which stands in for the newline after
  // the header: a 10-character header gives 11. The cut notice has no such newline, hence its - 1.
  EXPECT_EQ(text.size(), sizeof(kSpirvDumpHeader) + kSpirvDumpLimit + sizeof(kSpirvDumpTruncated) - 1);
  EXPECT_EQ(text.substr(text.size() - (sizeof(kSpirvDumpTruncated) - 1)), kSpirvDumpTruncated);
}

}  // namespace
}  // namespace webgpu
