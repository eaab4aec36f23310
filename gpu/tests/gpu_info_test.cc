#include "gpu/config/gpu_info.h"

#include "gpu/tests/recording_visitor.h"
#include "gtest/gtest.h"

namespace gpu {
namespace {

using testing::RecordingVisitor;

class BytesInfo : public GpuExtraInfo {
 public:
  explicit BytesInfo(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::unique_ptr<GpuExtraInfo> Clone() const override { return std::make_unique<BytesInfo>(bytes_); }
  std::vector<uint8_t> Serialize() const override { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

TEST(GpuInfoTest, FreshRecordDefaults) {
  GpuInfoRecord record;
  record.gl_vendor = "x";
  record.other_devices.resize(2);
  InitGpuInfoRecord(&record);
  EXPECT_TRUE(record.platform_flag_4);
  EXPECT_TRUE(record.platform_flag_10);
  EXPECT_EQ(record.platform_limit, 64u);
  EXPECT_FALSE(record.platform_flag_1 || record.command_line_flag || record.platform_flag_9);
  EXPECT_TRUE(record.other_devices.empty());
  EXPECT_TRUE(record.gl_vendor.empty());
  EXPECT_EQ(record.extra_info, nullptr);
  EXPECT_TRUE(IsDiagnosticsTreeEmpty(record.diagnostics));
  EXPECT_FALSE(IsGpuInfoCollected(record));
  record.primary_device.vendor_id = 0x8086;
  EXPECT_TRUE(IsGpuInfoCollected(record));
}

TEST(GpuInfoTest, WalkOrderAndCalls) {
  GpuInfoRecord record;
  record.primary_device.vendor_id = 1;
  record.other_devices.resize(2);
  record.other_devices[0].vendor_id = 2;
  record.other_devices[1].vendor_id = 3;
  record.platform_flag_5 = true;
  RecordingVisitor visitor;
  VisitGpuInfoRecord(record, &visitor);

  EXPECT_EQ(visitor.Count("BeginDevice"), 3u);
  EXPECT_EQ(visitor.Count("EndDevice"), 3u);
  EXPECT_EQ(visitor.lines[0], "platform_text_1 ");
  EXPECT_EQ(visitor.lines[2], "BeginDevice");
  EXPECT_EQ(visitor.lines[3], "vendor_id 1");  // the primary device comes first
  EXPECT_LT(visitor.Find("platform_limit 64"), visitor.Find("platform_flag_5 1"));
  EXPECT_EQ(visitor.Find("platform_limit") + 1, visitor.Find("platform_flag_5"));
  EXPECT_EQ(visitor.Find("extra_info"), visitor.lines.size());
  EXPECT_EQ(visitor.lines.back(), "EndExtraSection");
  EXPECT_EQ(visitor.Find("direct3d_feature_level Not supported") + 1,
            visitor.Find("vulkan_version Not supported"));
  // Diagnostics, the LUID and overlay levels 3 and 4 are not walked.
  EXPECT_EQ(visitor.Find("support_level_3"), visitor.lines.size());
  EXPECT_EQ(visitor.Find("adapter_luid"), visitor.lines.size());
}

TEST(GpuInfoTest, WalkOfRecordsAndExtraInfo) {
  GpuInfoRecord record;
  record.records_a.push_back({1, 2, 3, 4, 5, true});
  record.records_b.push_back({1, 2, 3, 4, 5, 6, 7});
  record.records_c.push_back({1, {640, 480}, {16, 8}, {0, 2, 1}});
  record.records_c.push_back({7, {}, {}, {}});
  record.support_block.support_level_1 = kSupportLevelScaling;
  record.direct3d_feature_level = 0xc100;
  record.vulkan_version = (1u << 22) | (3u << 12) | 230;
  record.extra_info = std::make_unique<BytesInfo>(std::vector<uint8_t>{0xab, 0x01});
  RecordingVisitor visitor;
  VisitGpuInfoRecord(record, &visitor);

  auto slice = [&](std::string_view begin, size_t n) {
    const size_t at = visitor.Find(begin);
    return std::vector<std::string>(visitor.lines.begin() + at + 1, visitor.lines.begin() + at + 1 + n);
  };
  EXPECT_EQ(slice("BeginRecordA", 6),
            (std::vector<std::string>{"value_1 1", "value_2 2", "value_3 3", "value_4 4", "value_5 5", "flag 1"}));
  EXPECT_EQ(slice("BeginRecordB", 7), (std::vector<std::string>{"value_1 1", "value_4 2", "value_5 3", "value_2 4",
                                                                "value_3 5", "value_6 6", "value_7 7"}));
  const std::vector<std::string> c = slice("BeginRecordC", 4);
  EXPECT_EQ(c[0], "kind " + CapabilityKindText(1));
  EXPECT_EQ(c[1], "size_a 640x480");
  EXPECT_EQ(c[2], "size_b 16x8");
  EXPECT_EQ(c[3], "sub_kinds plain, fused, tiled");
  EXPECT_EQ(visitor.Count("kind Unknown"), 1u);  // a kind outside 0-2
  EXPECT_EQ(visitor.Count("sub_kinds "), 1u);    // no sub-kinds
  EXPECT_EQ(visitor.Count("support_level_1 Scaling"), 1u);
  EXPECT_EQ(visitor.Count("direct3d_feature_level 12.1"), 1u);
  EXPECT_EQ(visitor.Count("vulkan_version 1.3.230"), 1u);
  EXPECT_EQ(visitor.Count("has_vulkan_version 1"), 1u);
  EXPECT_EQ(visitor.Count("extra_info ab01"), 1u);
  EXPECT_EQ(visitor.Find("extra_info") + 1, visitor.lines.size() - 1);
}

TEST(GpuInfoTest, CopySharesNothingAndKeepsExtraInfoAbsent) {
  GpuInfoRecord source;
  source.primary_device.driver_version = "1.2.3.4";
  source.diagnostics.children["a"].values = {{"k", "v"}};
  source.other_devices.resize(1);
  GpuInfoRecord copy;
  copy.extra_info = std::make_unique<BytesInfo>(std::vector<uint8_t>{1});
  CopyGpuInfoRecord(&copy, source);
  EXPECT_EQ(copy.extra_info, nullptr);
  source.primary_device.driver_version.clear();
  source.diagnostics.children.clear();
  EXPECT_EQ(copy.primary_device.driver_version, "1.2.3.4");
  EXPECT_EQ(copy.diagnostics.children.at("a").values.at("k"), "v");

  source.extra_info = std::make_unique<BytesInfo>(std::vector<uint8_t>{5});
  GpuInfoRecord with_extra(source);
  ASSERT_NE(with_extra.extra_info, nullptr);
  EXPECT_NE(with_extra.extra_info.get(), source.extra_info.get());
  EXPECT_EQ(with_extra.extra_info->Serialize(), std::vector<uint8_t>{5});
}

TEST(GpuInfoTest, MovedDeviceKeepsNumbers) {
  GpuDeviceRecord device;
  device.vendor_id = 0x10de;
  device.device_text = "card";
  GpuDeviceRecord target(std::move(device));
  EXPECT_EQ(target.device_text, "card");
  EXPECT_EQ(device.vendor_id, 0x10deu);
  EXPECT_TRUE(device.device_text.empty());
}

TEST(GpuInfoTest, FindActiveGpuDevice) {
  struct Case {
    bool primary;
    std::vector<bool> others;
    int expected;  // -1 the primary device, else the index of the other device
  };
  const Case cases[] = {
      {false, {false, false, false}, -1},
      {false, {false, false, true}, 2},
      {true, {true}, -1},
      {false, {false, true, true}, 1},
      {false, {}, -1},
  };
  for (const Case& c : cases) {
    GpuInfoRecord record;
    record.primary_device.is_active = c.primary;
    for (bool active : c.others) {
      record.other_devices.emplace_back();
      record.other_devices.back().is_active = active;
    }
    const GpuDeviceRecord* expected =
        c.expected < 0 ? &record.primary_device : &record.other_devices[c.expected];
    EXPECT_EQ(&FindActiveGpuDevice(record), expected) << c.expected;
  }
}

TEST(GpuInfoTest, FindByPreference) {
  GpuInfoRecord record;
  record.other_devices.resize(3);
  record.other_devices[1].gpu_preference = kGpuPreferenceLowPower;
  record.other_devices[2].gpu_preference = kGpuPreferenceLowPower;
  EXPECT_EQ(FindGpuDeviceByPreference(record, kGpuPreferenceLowPower), &record.other_devices[1]);
  EXPECT_EQ(FindGpuDeviceByPreference(record, kGpuPreferenceHighPerformance), nullptr);
  EXPECT_EQ(FindGpuDeviceByPreference(record, kGpuPreferenceNone), &record.primary_device);
}

TEST(GpuInfoTest, CountHardwareGpus) {
  struct Case {
    std::vector<uint32_t> vendors;  // primary first
    uint32_t expected;
  };
  const Case cases[] = {
      {{0x10de, 0x1414}, 1}, {{0x1414, 0x15ad, 0, 0xffff}, 0}, {{0x10005}, 0},
      {{0x8086, 0x10de}, 2}, {{0, 0x1002, 0x8086}, 2},
  };
  for (const Case& c : cases) {
    GpuInfoRecord record;
    record.primary_device.vendor_id = c.vendors[0];
    for (size_t i = 1; i < c.vendors.size(); ++i) {
      record.other_devices.emplace_back();
      record.other_devices.back().vendor_id = c.vendors[i];
    }
    EXPECT_EQ(CountHardwareGpus(record), c.expected) << c.vendors[0];
  }
}

TEST(GpuInfoTest, EmulatorAndVersionTexts) {
  GpuInfoRecord record;
  record.gl_renderer = "Lumenraste";
  EXPECT_FALSE(RendererIsEmulator(record));
  record.gl_renderer = "Scene renderer (Lumenraster 4.0)";
  EXPECT_TRUE(RendererIsEmulator(record));
  record.gl_renderer = "lumenraster";
  EXPECT_FALSE(RendererIsEmulator(record));
  EXPECT_EQ(Direct3DFeatureLevelText(0), "Not supported");
  EXPECT_EQ(VulkanVersionText(0), "Not supported");
  EXPECT_EQ(Direct3DFeatureLevelText(0xb000), "11.0");
}

}  // namespace
}  // namespace gpu
