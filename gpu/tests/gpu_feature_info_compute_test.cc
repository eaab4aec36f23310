#include "gpu/config/gpu_feature_info_compute.h"

#include "gpu/config/gpu_workarounds.h"
#include "gpu/gl/gl_implementation.h"
#include "gtest/gtest.h"

namespace gpu {
namespace {

// An Intel machine; the test lists below decide it.
GpuInfoRecord Machine() {
  GpuInfoRecord info;
  info.primary_device.vendor_id = 0x8086;
  info.primary_device.device_id = 0x9bc4;
  return info;
}

std::string Entry(uint32_t id, const std::string& body) {
  return "{\"id\": " + std::to_string(id) + ", \"vendor_id\": \"0x8086\", " + body + "}";
}

std::unique_ptr<GpuControlList> FromJson(const std::string& json) {
  std::string error;
  auto list = CreateGpuBlocklistFromJson(json, &error);
  EXPECT_NE(list, nullptr) << error;
  return list;
}

GpuControlListSources Lists(const std::string& blocked_features, const std::string& workarounds = "[]",
                            const std::string& workaround_extensions = "[]") {
  const std::string blocklist = "{\"entries\": [" + Entry(1, "\"features\": " + blocked_features) + "]}";
  const std::string workaround_list =
      "{\"entries\": [" +
      Entry(5, "\"features\": " + workarounds + ", \"disabled_extensions\": " + workaround_extensions +
                   ", \"disabled_webgl_extensions\": [\"W_b\", \"W_a\"]") +
      "]}";
  return {[blocklist] { return FromJson(blocklist); }, [workaround_list] { return FromJson(workaround_list); }};
}

base::CommandLine Line(std::vector<std::string> args) {
  base::CommandLine line(base::CommandLine::NO_PROGRAM);
  line.AppendArguments(args);
  return line;
}

const char kAllFeatures[] = "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]";

TEST(GpuFeatureInfoComputeTest, SoftwareRule) {
  GpuPreferences preferences;
  preferences.vulkan_mode = kVulkanModeOn;
  const GpuFeatureInfoRecord record = ComputeGpuFeatureInfoWithLists(
      Machine(), preferences, Line({"--use-gl=egl-software"}), nullptr, Lists(kAllFeatures));
  EXPECT_EQ(record.status[kGpuFeatureTypeScriptCompute], kGpuFeatureStatusSoftware);
  for (int32_t f : {0, 1, 2, 3, 5, 7}) EXPECT_EQ(record.status[f], kGpuFeatureStatusEnabled) << f;
  EXPECT_EQ(record.status[kGpuFeatureTypeOverlaySurfaceControl], kGpuFeatureStatusDisabled);
  EXPECT_EQ(record.status[kGpuFeatureTypeTolmCorundel], kGpuFeatureStatusDisabled);  // 11 in S
  EXPECT_EQ(record.applied_blocklist_entries, std::vector<uint32_t>{0});
  EXPECT_TRUE(IsGpuFeatureInfoComputed(record));
}

TEST(GpuFeatureInfoComputeTest, BlocklistedFeaturesWithoutSoftware) {
  const GpuFeatureInfoRecord record =
      ComputeGpuFeatureInfoWithLists(Machine(), GpuPreferences(), Line({}), nullptr, Lists("[0, 10]"));
  EXPECT_EQ(record.status[kGpuFeatureTypeRasterizedCanvas], kGpuFeatureStatusSoftware);
  EXPECT_EQ(record.status[kGpuFeatureTypeScriptCompute], kGpuFeatureStatusSoftware);
  EXPECT_EQ(record.status[kGpuFeatureTypeAcceleratedGl], kGpuFeatureStatusEnabled);

  const GpuFeatureInfoRecord all =
      ComputeGpuFeatureInfoWithLists(Machine(), GpuPreferences(), Line({}), nullptr, Lists(kAllFeatures));
  for (int32_t f : {1, 2, 3, 4, 5, 7}) EXPECT_EQ(all.status[f], kGpuFeatureStatusBlocklisted) << f;
  EXPECT_EQ(all.status[kGpuFeatureTypeScriptRasterization], kGpuFeatureStatusDisabled);  // follows 4
}

TEST(GpuFeatureInfoComputeTest, VulkanModes) {
  struct Case {
    uint32_t mode;
    GpuFeatureStatus vulkan;
    GpuFeatureStatus accelerated_gl;
  };
  const Case cases[] = {
      {kVulkanModeOff, kGpuFeatureStatusDisabled, kGpuFeatureStatusBlocklisted},
      {kVulkanModeBlocklisted, kGpuFeatureStatusBlocklisted, kGpuFeatureStatusBlocklisted},
      {kVulkanModeOn, kGpuFeatureStatusEnabled, kGpuFeatureStatusBlocklisted},
      {kVulkanModeSoftware, kGpuFeatureStatusEnabled, kGpuFeatureStatusEnabled},  // the software rule
  };
  for (const Case& c : cases) {
    GpuPreferences preferences;
    preferences.vulkan_mode = c.mode;
    const GpuFeatureInfoRecord record =
        ComputeGpuFeatureInfoWithLists(Machine(), preferences, Line({}), nullptr, Lists("[7, 8, 10]"));
    EXPECT_EQ(record.status[kGpuFeatureTypeVulkan], c.vulkan) << c.mode;
    EXPECT_EQ(record.status[kGpuFeatureTypeAcceleratedGl], c.accelerated_gl) << c.mode;
  }
  GpuPreferences newer;
  newer.backend_mode = kBackendModeNewer;
  EXPECT_EQ(ComputeGpuFeatureInfoWithLists(Machine(), newer, Line({}), nullptr, Lists("[]"))
                .status[kGpuFeatureTypeTolmCorundel],
            kGpuFeatureStatusEnabled);
}

TEST(GpuFeatureInfoComputeTest, IgnoredBlocklistStillRunsTheWorkaroundList) {
  GpuPreferences preferences;
  preferences.ignore_blocklist = true;
  for (const GpuPreferences& p : {preferences, GpuPreferences()}) {
    const bool ignored = p.ignore_blocklist;
    const auto line = ignored ? Line({}) : Line({"--skip-gpu-blocklist"});
    const GpuFeatureInfoRecord record =
        ComputeGpuFeatureInfoWithLists(Machine(), p, line, nullptr, Lists(kAllFeatures, "[3, 97]"));
    EXPECT_TRUE(record.applied_blocklist_entries.empty());
    EXPECT_EQ(record.status[kGpuFeatureTypeAcceleratedGl], kGpuFeatureStatusEnabled);
    EXPECT_EQ(record.applied_workaround_entries, std::vector<uint32_t>{0});
    EXPECT_EQ(record.enabled_workaround_ids, (std::vector<int32_t>{3, 97}));
  }
}

TEST(GpuFeatureInfoComputeTest, ExtensionsSwitchesAndOverrides) {
  const GpuFeatureInfoRecord record = ComputeGpuFeatureInfoWithLists(
      Machine(), GpuPreferences(),
      Line({"--hide-gl-extensions=GL_b,,GL_a;;: GL_c:", "--use-gl=egl-software", "--" + GpuWorkaroundName(3) + "=0",
            "--" + GpuWorkaroundName(34)}),
      nullptr, Lists("[]", "[3, 41]", "[\"GL_d\", \"GL_a\"]"));
  // Pieces keep their white space: " GL_c" sorts first.
  EXPECT_EQ(record.disabled_extensions, " GL_c GL_a GL_b GL_d");
  EXPECT_EQ(record.disabled_webgl_extensions, "W_a W_b");
  EXPECT_EQ(record.enabled_workaround_ids, (std::vector<int32_t>{34, 41}));
  EXPECT_EQ(record.status[kGpuFeatureTypePageScriptingGl2], kGpuFeatureStatusBlocklisted);  // 41, software too
  const GlWorkaroundFlags flags = GetGlWorkaroundFlags();
  EXPECT_TRUE(flags.limit_varying_vectors);
  EXPECT_TRUE(flags.emulate_is_nan);
  EXPECT_FALSE(flags.recompile_shaders_on_context_loss);

  const GpuFeatureInfoRecord cache_off = ComputeGpuFeatureInfoWithLists(
      Machine(), GpuPreferences(), Line({"--force-tiled-composition"}), nullptr, Lists("[4]", "[26]"));
  EXPECT_EQ(cache_off.status[kGpuFeatureTypeTiledComposition], kGpuFeatureStatusEnabled);
  EXPECT_EQ(cache_off.status[kGpuFeatureTypeScriptRasterization], kGpuFeatureStatusBlocklisted);
  EXPECT_TRUE(cache_off.disabled_extensions.empty());
}

TEST(GpuFeatureInfoComputeTest, FixedPatternsAndNeedsMoreInformation) {
  const GpuFeatureInfoRecord none =
      ComputeGpuFeatureInfoWithLists(Machine(), GpuPreferences(), Line({"--use-gl=none"}), nullptr, Lists("[1]"));
  for (int32_t f = 0; f < kGpuFeatureTypeCount; ++f) EXPECT_EQ(none.status[f], kNoGlStatusPattern[f]);
  EXPECT_TRUE(none.applied_blocklist_entries.empty());
  const GpuFeatureInfoRecord refused = ComputeGpuFeatureInfoWithLists(
      Machine(), GpuPreferences(), Line({"--use-gl=egl-software", "--gpu-software-fallback=refuse"}), nullptr,
      Lists("[1]"));
  for (int32_t f = 0; f < kGpuFeatureTypeCount; ++f) EXPECT_EQ(refused.status[f], kSoftwareRefusedStatusPattern[f]);

  bool needs = false;
  GpuControlListSources open = Lists("[]");
  open.blocklist = [] {
    return FromJson(R"({"entries": [{"id": 9, "features": [7], "gl": {"vendor": "Mesa"}}]})");
  };
  const GpuFeatureInfoRecord record = ComputeGpuFeatureInfoWithLists(Machine(), GpuPreferences(), Line({}), &needs, open);
  EXPECT_TRUE(needs);
  EXPECT_EQ(record.status[kGpuFeatureTypeAcceleratedGl], kGpuFeatureStatusEnabled);
}

TEST(GpuFeatureInfoComputeTest, SoftwareGlFallback) {
  GpuFeatureInfoRecord record;
  InitGpuFeatureInfoRecord(&record);
  record.status.fill(kGpuFeatureStatusEnabled);
  base::CommandLine line = Line({});
  EXPECT_FALSE(EnableSoftwareGlIfNeeded(&line, record, false, false));
  record.status[kGpuFeatureTypeAcceleratedGl] = kGpuFeatureStatusBlocklisted;
  EXPECT_FALSE(EnableSoftwareGlIfNeeded(&line, record, true, false));
  EXPECT_FALSE(EnableSoftwareGlIfNeeded(&line, record, false, true));
  EXPECT_TRUE(EnableSoftwareGlIfNeeded(&line, record, false, false));
  EXPECT_EQ(GetRequestedGlImplementation(line), GetSoftwareGlImplementation());
  EXPECT_FALSE(EnableSoftwareGlIfNeeded(&line, record, false, false));  // already requested
}

}  // namespace
}  // namespace gpu
