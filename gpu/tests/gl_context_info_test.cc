/*
 * Compares the GL context collection with separate processes and checks its text parsing against
 * tables of literal inputs. The first two tests need a real EGL surfaceless display:
 * COLLECT_OR_SKIP collects a record in this process, and RunCommand fetches the output of a plain
 * EGL program or of the info tool for a comparison field by field. The other tests need no GPU,
 * since they fill records by hand or put FailingDisplay in place of a real display. The display
 * factory is shared by the whole process, so the test that replaces it has to put it back.
 */
#include "gpu/config/gl_context_info.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/metrics/histogram.h"
#include "gtest/gtest.h"

namespace gpu {
namespace {

// The standard output of a command, or none when it did not exit 0.
std::optional<std::string> RunCommand(const std::string& command) {
  // popen runs the command through the shell and captures standard output alone, so error messages
  // don't mix with the text to be parsed.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  // pclose returns the wait status, which is nonzero for a failing exit code and for a signal.
  // Output read up to then is dropped, so a partial result can't be mistaken for a full one.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// A newline ends a line and doesn't start another: "a\nb\n" gives two lines, not three. Empty
// lines in between are kept, so an empty GL string still takes its place in the count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// The collected record, or a skip when this machine has no EGL surfaceless display.
#define COLLECT_OR_SKIP(record)                                                          \
  GpuInfoRecord record;                                                                  \
  InitGpuInfoRecord(&record);                                                            \
  {                                                                                      \
    std::string why;                                                                     \
    if (!OpenEglContextDisplay(&why)) GTEST_SKIP() << "no EGL surfaceless display: " << why; \
  }                                                                                      \
  ASSERT_TRUE(CollectContextGpuInfo(&record))

TEST(GlContextInfoTest, StringsEqualThoseOfAPlainEglProgram) {
  // The macro declares record in the test body and returns from the test on a skip or a failed
  // collection, which is why it can't be turned into a plain helper function.
  COLLECT_OR_SKIP(record);
  const std::optional<std::string> plain = RunCommand(GLES_STRINGS_PROGRAM);
  ASSERT_TRUE(plain) << "the plain EGL program failed";
  const std::vector<std::string> lines = Lines(*plain);
  // Fatal, because the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u) << *plain;
  EXPECT_EQ(record.gl_vendor, lines[0]);
  EXPECT_EQ(record.gl_renderer, lines[1]);
  EXPECT_EQ(record.gl_version, lines[2]);
  // "OpenGL ES GLSL ES 1.00" and the like: the shader version is its number.
  EXPECT_EQ(record.shader_version_1, ShaderVersionFromText(lines[3]));
  EXPECT_FALSE(record.shader_version_1.empty());
  // Both fields start from the same text. They can differ once the renderer names shader models,
  // as the refinement test further down shows.
  EXPECT_EQ(record.shader_version_2, record.shader_version_1);
  EXPECT_EQ(record.display_type_name, "Default");
  EXPECT_FALSE(record.gl_extensions.empty());
  EXPECT_FALSE(record.gl_platform_text_2.empty());  // the EGL version
  EXPECT_NE(record.max_samples_text, "");
  // One adapter: it becomes active and takes the GL texts.
  EXPECT_TRUE(record.primary_device.is_active);
  EXPECT_EQ(record.primary_device.device_text, record.gl_renderer);
  // The driver fields are derived from the version text, so their values are checked just for the
  // driver whose text format is known here.
  if (record.gl_version.find("Mesa") != std::string::npos) {
    EXPECT_EQ(record.primary_device.driver_vendor, "Mesa");
    EXPECT_NE(record.primary_device.driver_version, "");
  }
}

TEST(GlContextInfoTest, ToolPrintsTheRecordAsJson) {
  COLLECT_OR_SKIP(record);
  // The tool collects in its own process. Equal values show that both ways of collecting agree on
  // the same machine, whatever its driver.
  const std::optional<std::string> out = RunCommand(std::string(GPU_INFO_TOOL) + " --json");
  ASSERT_TRUE(out);
  Json::Value json;
  ASSERT_TRUE(base::ParseJsonText(Json::CharReaderBuilder(), *out, &json)) << *out;
  EXPECT_EQ(json["gl_vendor"].asString(), record.gl_vendor);
  EXPECT_EQ(json["gl_renderer"].asString(), record.gl_renderer);
  EXPECT_EQ(json["gl_version"].asString(), record.gl_version);
  EXPECT_EQ(json["shader_version_1"].asString(), record.shader_version_1);
  EXPECT_EQ(json["max_samples_text"].asString(), record.max_samples_text);
  // The shape is checked with fatal assertions first, because jsoncpp doesn't allow a value of
  // another type to be indexed by number.
  ASSERT_TRUE(json["devices"].isArray());
  ASSERT_GE(json["devices"].size(), 1u);
  EXPECT_TRUE(json["devices"][0].isMember("vendor_id"));
  EXPECT_TRUE(json["support_block"].isMember("support_flag_1"));
}

TEST(GlContextInfoTest, ShaderVersionFromShadingLanguageText) {
  // The result is the first number that a full stop follows, with the digits right after that
  // stop. "1.50.7 build" is cut at its second stop to "1.50", and "3..1" gives "3." because the
  // piece between the stops is empty.
  const struct {
    const char* text;
    const char* version;
  } cases[] = {
      {"OpenGL ES GLSL ES 3.20", "3.20"},
      {"OpenGL ES GLSL ES 3.00", "3.00"},
      {"4.60 NVIDIA", "4.60"},
      {"1.50.7 build", "1.50"},
      {"version 3", ""},        // no full stop
      {"no digits at all", ""},
      {"", ""},
      {"3..1", "3."},           // empty pieces kept
      {"x 12.", "12."},
  };
  for (const auto& c : cases) EXPECT_EQ(ShaderVersionFromText(c.text), c.version) << c.text;
}

GpuDeviceRecord Device(uint32_t vendor) {
  GpuDeviceRecord d;
  d.vendor_id = vendor;
  return d;
}

TEST(GlContextInfoTest, ActiveGpuByVendorWords) {
  const struct {
    const char* name;
    const char* vendor;
    const char* renderer;
    std::vector<uint32_t> others;
    int active;  // -2 unchanged, -1 primary, else index into others
  } cases[] = {
      {"intel as a word", "Intel Open Source Technology Center", "", {0x10de, 0x8086}, 1},
      {"intel begins a longer word", "Intelligent Graphics", "", {0x10de, 0x8086}, -2},
      {"primary matches", "NVIDIA Corporation", "", {0x8086}, -1},
      {"renderer when the vendor says nothing", "Mesa", "AMD Radeon (radeonsi, navi)", {0x1002}, 0},
      {"ati after a delimiter", "x/ATI", "", {0x1002}, 0},
      {"no word", "Mesa", "llvmpipe (LLVM 15)", {0x1002}, -2},
      {"nouveau", "nouveau", "NV50", {0x8086, 0x10de}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GpuInfoRecord record;
    // The name is made a std::string because comparing two char pointers would compare addresses.
    // The one case gets a primary that matches its vendor word, the others a vendor id that none
    // of the words stands for.
    record.primary_device = Device(c.name == std::string("primary matches") ? 0x10de : 0x1234);
    record.primary_device.is_active = true;  // as before the identification
    for (uint32_t v : c.others) record.other_devices.push_back(Device(v));
    record.gl_vendor = c.vendor;
    record.gl_renderer = c.renderer;
    IdentifyActiveGpuByVendor(&record);
    // The primary starts out active, so it stays so for -2 and -1 and must lose the flag when
    // another adapter is chosen. For "nouveau" the index is 1: the primary and the 0x8086 adapter
    // end inactive, the 0x10de adapter active.
    EXPECT_EQ(record.primary_device.is_active, c.active == -1 || c.active == -2);
    for (size_t i = 0; i < record.other_devices.size(); ++i) {
      EXPECT_EQ(record.other_devices[i].is_active, c.active == static_cast<int>(i)) << i;
    }
  }
  // One adapter: always active, with the GL texts whatever they say.
  GpuInfoRecord single;
  single.gl_vendor = "Some Vendor";
  single.gl_renderer = "Some Renderer";
  IdentifyActiveGpuByVendor(&single);
  EXPECT_TRUE(single.primary_device.is_active);
  EXPECT_EQ(single.primary_device.vendor_text, "Some Vendor");
  EXPECT_EQ(single.primary_device.device_text, "Some Renderer");
}

TEST(GlContextInfoTest, DisplayTypeNames) {
  EXPECT_EQ(GlDisplayTypeName(0).size(), 7u);
  EXPECT_EQ(GlDisplayTypeName(1), "LUMEN_RASTER");
  EXPECT_EQ(GlDisplayTypeName(13), "VANTE_D3D11on12");
  EXPECT_EQ(GlDisplayTypeName(17), "VANTE_METAL");
  EXPECT_EQ(GlDisplayTypeName(10).size(), 19u);
  // A type without a name gives an empty text instead of failing.
  EXPECT_EQ(GlDisplayTypeName(19), "");
}

TEST(GlContextInfoTest, ParseGlVersion) {
  const struct {
    const char* version;
    int major;
    const char* driver_vendor;
    const char* driver_version;
  } cases[] = {
      {"OpenGL ES 3.2 Mesa 22.3.6", 3, "Mesa", "22.3.6"},
      {"OpenGL ES 2.0 Mesa 23.0.0-devel (git-1234)", 2, "Mesa", "23.0.0-devel"},
      {"4.6.0 NVIDIA 535.54.03", 4, "", "NVIDIA"},
      {"OpenGL ES 3.1", 3, "", ""},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    // The major version is the first number even behind the "OpenGL ES" words, and 0 for an empty
    // text. The driver version runs to the next space: "23.0.0-devel (git-1234)" keeps the suffix
    // and drops the bracket.
    const GlVersionInfo info = ParseGlVersion(c.version, "", {});
    EXPECT_EQ(info.major, c.major) << c.version;
    EXPECT_EQ(info.driver_vendor, c.driver_vendor) << c.version;
    EXPECT_EQ(info.driver_version, c.driver_version) << c.version;
  }
}

TEST(GlContextInfoTest, ShaderModelsFromTheTranslationLayersRenderer) {
  // Created before the first call so that it sees the samples that the calls record.
  base::HistogramTester histograms;
  GpuInfoRecord record;
  record.shader_version_1 = record.shader_version_2 = "3.00";
  record.gl_renderer = "VANTE (Vendor, Adapter Direct3D11 vs_5_0 ps_4_1, D3D11)";
  RefineShaderVersionsFromRenderer(&record);
  // The vertex model goes to shader_version_2 and the pixel model to shader_version_1: vs_5_0
  // gives "5.0" and ps_4_1 gives "4.1". The sample lands in bucket 5, the vertex model's major
  // number.
  EXPECT_EQ(record.shader_version_2, "5.0");
  EXPECT_EQ(record.shader_version_1, "4.1");
  EXPECT_EQ(histograms.GetBucketCount(kShaderModelHistogram, 5), 1);

  // Both models are needed. With ps_3_0 alone the versions stay as they were and no second sample
  // is recorded.
  record.gl_renderer = "VANTE (Vendor, Adapter Direct3D9 ps_3_0)";  // no vertex model
  RefineShaderVersionsFromRenderer(&record);
  EXPECT_EQ(record.shader_version_1, "4.1");
  EXPECT_EQ(histograms.GetTotalCount(kShaderModelHistogram), 1);
}

// A display whose surface or context cannot be made.
struct FailingDisplay : GlContextDisplay {
  bool surface_ok = false;
  bool released = false;
  bool IsEgl() const override { return true; }
  uint32_t DisplayType() const override { return 0; }
  bool CreateSurface(std::string* error) override {
    *error = "no surface";
    return surface_ok;
  }
  bool CreateContextAndMakeCurrent(std::string* error) override {
    *error = "no context";
    return false;
  }
  void Release() override { released = true; }
  std::string GetString(uint32_t) override { return "unexpected"; }
  int32_t GetInteger(uint32_t) override { return 0; }
  bool PlatformInfo(std::string*) override { return false; }
};

TEST(GlContextInfoTest, SurfaceOrContextFailureKeepsTheRecord) {
  for (bool surface_ok : {false, true}) {
    FailingDisplay display;
    display.surface_ok = surface_ok;
    GpuInfoRecord record;
    record.gl_vendor = "from the basic collection";
    EXPECT_FALSE(CollectGlContextInfo(&record, &display));
    EXPECT_EQ(record.gl_vendor, "from the basic collection");
    EXPECT_EQ(record.display_type_name, "");
    // Without a surface there is nothing to give back, so Release must not be called. Once the
    // surface exists, the context failure has to release it. The expected value is therefore the
    // same as surface_ok.
    EXPECT_EQ(display.released, surface_ok);
  }
  SetGlContextDisplayFactoryForTesting([](std::string*) -> std::unique_ptr<GlContextDisplay> {
    return std::make_unique<FailingDisplay>();
  });
  GpuInfoRecord record;
  // This text names both models and would give "5.0" if the refinement ran.
  record.gl_renderer = "VANTE (V, A vs_5_0 ps_5_0, D3D11)";
  EXPECT_FALSE(CollectContextGpuInfo(&record));
  EXPECT_EQ(record.shader_version_1, "");  // no refinement after a failure
  // Later tests in this process would otherwise collect from FailingDisplay. The checks above are
  // EXPECTs, which don't return, so this line is reached even when one of them fails.
  SetGlContextDisplayFactoryForTesting(nullptr);
}

}  // namespace
}  // namespace gpu
