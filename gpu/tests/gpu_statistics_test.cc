/*
 * Checks the code that classifies GPUs, publishes crash keys and histograms, and collects system,
 * diagnostics, overlay and translation layer data. Device records are built by hand, while
 * platform queries are answered by fakes that are either passed in or installed through a global
 * test hook. Installed fakes and the GL implementation in use are process-wide state, so they are
 * reset at the end of the test that sets them. The resource snapshot is the exception: it reads
 * the real machine.
 */
#include "gpu/config/gpu_statistics.h"

#include <map>
#include <memory>
#include <string>

#include "base/crash_keys.h"
#include "base/metrics/histogram.h"
#include "gpu/gl/gl_implementation.h"
#include "gtest/gtest.h"

namespace gpu {
namespace {

// Leaves the other fields at their defaults, so is_active is set only where a test asks for it.
GpuDeviceRecord Device(uint32_t vendor, uint32_t device) {
  GpuDeviceRecord record;
  record.vendor_id = vendor;
  record.device_id = device;
  return record;
}

// The lookup needs the vendor and more than the high byte of the device id. 0x0a84 gives 7 but
// 0x0a16 gives 4, and 0x3ea0 gives 12 but 0x3ea5 gives 11. Series 0 means no match, which covers
// unknown Intel ids as well as known ids under another vendor: 0x1912 is 8 for 0x8086 and 0 for
// 0x1002.
TEST(GpuStatisticsTest, IntelSeriesTable) {
  const struct {
    uint32_t vendor, device, series;
  } cases[] = {
      {0x8086, 0x015e, 1},  {0x8086, 0x0157, 2},  {0x8086, 0x0155, 2},  {0x8086, 0x0166, 3},
      {0x10de, 0x0152, 0},  {0x8086, 0x0042, 18}, {0x8086, 0x0412, 4},  {0x8086, 0x0a84, 7},
      {0x8086, 0x0a16, 4},  {0x8086, 0x0f31, 2},  {0x8086, 0x1616, 6},  {0x8086, 0x1912, 8},
      {0x8086, 0x1a85, 7},  {0x8086, 0x22b0, 5},  {0x8086, 0x2972, 16}, {0x8086, 0x2a02, 16},
      {0x8086, 0x2a12, 16}, {0x8086, 0x2a42, 17}, {0x8086, 0x2a22, 0},  {0x8086, 0x2e22, 17},
      {0x8086, 0x3185, 9},  {0x8086, 0x3ea0, 12}, {0x8086, 0x3ea4, 12}, {0x8086, 0x3ea5, 11},
      {0x8086, 0x3e92, 11}, {0x8086, 0x4571, 19}, {0x8086, 0x4680, 22}, {0x8086, 0x4905, 25},
      {0x8086, 0x4c8a, 24}, {0x8086, 0x4e55, 20}, {0x8086, 0x4f80, 26}, {0x8086, 0x5690, 26},
      {0x8086, 0x591c, 23}, {0x8086, 0x5912, 10}, {0x8086, 0x5a84, 7},  {0x8086, 0x5a85, 7},
      {0x8086, 0x5a52, 14}, {0x8086, 0x7d55, 28}, {0x8086, 0x87c0, 10}, {0x8086, 0x87ca, 11},
      {0x8086, 0x8701, 0},  {0x8086, 0x8a52, 15}, {0x8086, 0x9a49, 21}, {0x8086, 0x9bc5, 13},
      {0x8086, 0xa780, 27}, {0x8086, 0x1234, 0},  {0x1002, 0x1912, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.device);
    EXPECT_EQ(IntelGpuSeriesOf(c.vendor, c.device), c.series);
    // The generation text is empty exactly when there is no series, so the two lookups have to be
    // extended together.
    EXPECT_EQ(IntelGpuGenerationOf(c.vendor, c.device).empty(), c.series == 0);
  }
  EXPECT_EQ(IntelGpuGenerationOf(0x8086, 0x1912), "9");
  EXPECT_EQ(IntelGpuGenerationOf(0x8086, 0x9a49), "12");
}

// The result separates two kinds of "nothing found": 0 when no Intel device is present, 1 when
// there is one that cannot be classified. Otherwise it is the largest generation over the primary
// and the other devices. In "largest of several" 0x1616 gives 8 and 0x9a49 gives 12, so 12 is
// returned.
TEST(GpuStatisticsTest, MaxIntelGeneration) {
  const struct {
    const char* name;
    GpuDeviceRecord primary;
    std::vector<GpuDeviceRecord> others;
    int expected;
  } cases[] = {
      {"no intel", Device(0x10de, 0x1234), {Device(0x1002, 0x5678)}, 0},
      {"unclassified intel", Device(0x8086, 0x1234), {}, 1},
      {"primary only", Device(0x8086, 0x1616), {}, 8},
      {"largest of several", Device(0x8086, 0x1616), {Device(0x10de, 1), Device(0x8086, 0x9a49)}, 12},
      {"other device only", Device(0x10de, 1), {Device(0x8086, 0x0412)}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GpuInfoRecord record;
    record.primary_device = c.primary;
    record.other_devices = c.others;
    EXPECT_EQ(MaxIntelGeneration(record), c.expected);
  }
}

TEST(GpuStatisticsTest, CrashKeysDescribeTheActiveDevice) {
  GpuInfoRecord record;
  record.primary_device = Device(0x10de, 0x1c82);
  GpuDeviceRecord intel = Device(0x8086, 0x3e92);
  // The primary device is not marked active, so the device keys must come from this one although
  // it is second in the record.
  intel.is_active = true;
  intel.subsystem_id = 0x12345678;
  intel.revision = 2;
  // Longer than its crash key holds: 70 characters go in and 64 are expected back.
  intel.driver_version = std::string(70, '7');
  record.other_devices.push_back(intel);
  record.shader_version_1 = "4.60";
  record.shader_version_2 = "a very long shader version text";
  SetGpuCrashKeys(record);

  std::map<std::string, std::string> keys;
  base::GetCrashKeyValues(&keys);
  EXPECT_EQ(keys[kGpuVendorIdCrashKey], "0x8086");
  EXPECT_EQ(keys[kGpuDeviceIdCrashKey], "0x3e92");
  // Counts every device in the record, not just the active one.
  EXPECT_EQ(keys[kGpuCountCrashKey], "2");
  EXPECT_EQ(keys[kGpuSubsystemIdCrashKey], "0x12345678");
  EXPECT_EQ(keys[kGpuRevisionCrashKey], "2");
  EXPECT_EQ(keys[kGpuDriverVersionCrashKey], std::string(64, '7'));
  EXPECT_EQ(keys[kGpuShaderVersion1CrashKey], "4.60");
  // Cut after 16 characters.
  EXPECT_EQ(keys[kGpuShaderVersion2CrashKey], "a very long shad");
  EXPECT_EQ(keys[kGpuIntelGenerationCrashKey], "9");
}

TEST(GpuStatisticsTest, MultiGpuDeviceIdsOnlyWithTwoHardwareGpus) {
  {
    // The inner block ends this tester before the second one starts, so each half counts only its
    // own samples.
    base::HistogramTester histograms;
    GpuInfoRecord record;
    record.primary_device = Device(0x10de, 0x1c82);
    // Leaves a single hardware GPU, which is below the two needed for anything to be recorded.
    record.other_devices.push_back(Device(0xffff, 0xffff));  // software, not hardware
    RecordMultiGpuDeviceIds(record);
    EXPECT_EQ(histograms.GetTotalCount(kNvidiaMultiGpuDeviceIdHistogram), 0);
  }
  base::HistogramTester histograms;
  GpuInfoRecord record;
  record.primary_device = Device(0x8086, 0x3e92);
  record.other_devices = {Device(0x10de, 0x1c82), Device(0x1002, 0x67df)};
  RecordMultiGpuDeviceIds(record);
  // The device id itself is the bucket. Each vendor has its own histogram, so the three devices
  // here add one sample to each of the two that are checked.
  EXPECT_EQ(histograms.GetBucketCount(kNvidiaMultiGpuDeviceIdHistogram, 0x1c82), 1);
  EXPECT_EQ(histograms.GetBucketCount(kAmdMultiGpuDeviceIdHistogram, 0x67df), 1);
  EXPECT_EQ(histograms.GetTotalCount(kNvidiaMultiGpuDeviceIdHistogram), 1);
}

TEST(GpuStatisticsTest, ResourceSnapshotReadsTheSystem) {
  EXPECT_EQ(MeminfoValueKb("MemTotal:       16303744 kB\nCommitLimit:    8151872 kB\n", "CommitLimit"), 8151872u);
  // The label has to match in full: MemTotal must not pick up the line of MemTotalX. A missing
  // label gives 0.
  EXPECT_EQ(MeminfoValueKb("MemTotalX: 5 kB\n", "MemTotal"), 0u);
  MachineResourceSnapshot snapshot;
  TakeMachineResourceSnapshot(&snapshot);
  // Real machines differ, so most fields can only be checked against a lower bound.
  EXPECT_GT(snapshot.physical_memory_mb, 0u);
  EXPECT_GT(snapshot.commit_limit_mb, 0u);
  EXPECT_GT(snapshot.disk_total_mb, 0u);
  EXPECT_GE(snapshot.processor_count, 1u);
  EXPECT_EQ(snapshot.system_value, 4096u);
}

// An in-memory container tree. Indices follow the order of the vectors, and the children are
// shared pointers so that several copies of a node can refer to the same subtree.
struct FakeContainer : platform::DiagnosticsContainer {
  std::vector<std::pair<std::u16string, Value>> properties;
  std::vector<std::pair<std::u16string, std::shared_ptr<FakeContainer>>> children;

  uint32_t PropertyCount() override { return static_cast<uint32_t>(properties.size()); }
  bool PropertyName(uint32_t i, std::u16string* name) override {
    *name = properties[i].first;
    return true;
  }
  bool PropertyValue(const std::u16string& name, Value* value) override {
    for (auto& [key, v] : properties) {
      // Matches by prefix, so a name cut to 255 characters still finds the 300-character property
      // below. The first match wins, which means that no property name in a test should be the
      // beginning of one listed earlier.
      if (key.substr(0, name.size()) == name) {
        *value = v;
        return true;
      }
    }
    return false;
  }
  uint32_t ChildCount() override { return static_cast<uint32_t>(children.size()); }
  bool ChildName(uint32_t i, std::u16string* name) override {
    *name = children[i].first;
    return true;
  }
  std::unique_ptr<DiagnosticsContainer> Child(const std::u16string& name) override {
    for (auto& [key, child] : children) {
      // The caller receives an object of its own, so the node is copied. The copy is shallow:
      // deeper levels are still shared with the original.
      if (key == name) return std::make_unique<FakeContainer>(*child);
    }
    return nullptr;
  }
};

platform::DiagnosticsContainer::Value Text(std::u16string text) {
  platform::DiagnosticsContainer::Value v;
  v.type = platform::DiagnosticsContainer::ValueType::kText;
  v.text = std::move(text);
  return v;
}

// Builds root, Middle and Leaf, then reads the tree with two depth limits. Values become text
// whatever their type, and a value of type kOther is left out entirely.
TEST(GpuStatisticsTest, DiagnosticsTreeFromContainers) {
  using Type = platform::DiagnosticsContainer::ValueType;
  auto leaf = std::make_shared<FakeContainer>();
  // The accented letter is one UTF-16 unit but two bytes in UTF-8, c3 a9, as the last expectation
  // of this test spells out.
  leaf->properties.push_back({u"szDriverName", Text(u"dr\u00e9v")});
  auto middle = std::make_shared<FakeContainer>();
  middle->children.push_back({u"Leaf", leaf});
  FakeContainer root;
  platform::DiagnosticsContainer::Value number;
  number.type = Type::kUnsigned32;
  // Too large for a signed 32-bit number; formatted as one it would come out as -294967296.
  number.unsigned_value = 4000000000u;
  platform::DiagnosticsContainer::Value negative;
  negative.type = Type::kSigned32;
  negative.signed_value = -5;
  platform::DiagnosticsContainer::Value flag;
  flag.type = Type::kBool;
  flag.bool_value = false;
  platform::DiagnosticsContainer::Value other;
  other.type = Type::kOther;
  root.properties = {{u"u", number}, {u"i", negative}, {u"b", flag}, {u"skipped", other},
                     {std::u16string(300, u'n'), Text(u"long")}};
  root.children.push_back({u"Middle", middle});

  DiagnosticsTreeNode shallow;
  // With depth 1 the reader enters Middle but not the children of Middle.
  ReadDxDiagnosticsTree(&shallow, &root, 1);
  EXPECT_EQ(shallow.values.at("u"), "4000000000");
  EXPECT_EQ(shallow.values.at("i"), "-5");
  EXPECT_EQ(shallow.values.at("b"), "false");
  EXPECT_EQ(shallow.values.count("skipped"), 0u);
  // The stored key is the name cut from 300 to 255 characters.
  EXPECT_EQ(shallow.values.at(std::string(255, 'n')), "long");
  ASSERT_EQ(shallow.children.count("Middle"), 1u);
  EXPECT_TRUE(shallow.children.at("Middle").children.empty());  // depth 0 there

  DiagnosticsTreeNode deep;
  // One more level of depth is enough to reach Leaf.
  ReadDxDiagnosticsTree(&deep, &root, 2);
  EXPECT_EQ(deep.children.at("Middle").children.at("Leaf").values.at("szDriverName"), "dr\xc3\xa9v");
}

// Answers from a table the test fills in. A format that is not listed gets 0, since operator[]
// inserts a zero for a missing key.
struct FakeOverlay : platform::OverlaySupportQuery {
  bool flag_2 = false;
  std::map<uint32_t, uint32_t> formats;
  bool SupportFlag1() override { return true; }
  bool SupportFlag2() override { return flag_2; }
  uint32_t FormatSupportFlags(uint32_t format) override { return formats[format]; }
};

TEST(GpuStatisticsTest, OverlaySupportLevels) {
  FakeOverlay overlay;
  // Format 107 leads to level 1 being direct and 103 to level 2 being scaling. The two formats
  // with no flags leave level 3 at none.
  overlay.formats = {{107, platform::OverlaySupportQuery::kDirect}, {103, 3}, {87, 0}, {24, 0}};
  platform::SetOverlaySupportQueryForTesting(&overlay);

  SupportLevelBlock untouched;
  // A marker that shows whether the block was written to.
  untouched.support_level_1 = 9;
  SetGlImplementationInUse({kGlImplementationEglGles, 0});
  // With this implementation the query only reports which one is in use and leaves the block
  // alone.
  EXPECT_EQ(QueryOverlaySupport(&untouched), kGlImplementationEglGles);
  EXPECT_EQ(untouched.support_level_1, 9u);
  EXPECT_FALSE(untouched.support_flag_1);

  // The levels are filled in only once the translation layer is in use, so the switch has to come
  // before the next query.
  SetGlImplementationInUse({kGlImplementationTranslationLayerEgl, 0});
  SupportLevelBlock block;
  EXPECT_EQ(QueryOverlaySupport(&block), kGlImplementationTranslationLayerEgl);
  EXPECT_TRUE(block.support_flag_1);
  EXPECT_EQ(block.support_level_1, kSupportLevelDirect);
  EXPECT_EQ(block.support_level_2, kSupportLevelScaling);
  EXPECT_EQ(block.support_level_3, kSupportLevelNone);
  // Level 4 turns to software through this flag alone; the format table has not changed.
  overlay.flag_2 = true;
  QueryOverlaySupport(&block);
  EXPECT_EQ(block.support_level_4, kSupportLevelSoftware);

  SetGlImplementationInUse({});
  // The hook points to a local object and has to be cleared before that object goes away.
  platform::SetOverlaySupportQueryForTesting(nullptr);
}

// Reports two features through attribute 0x3465 and makes up each string from its token and index.
// Token 0x3460 with index 1, for example, gives "13408/1", so a result shows which query it came
// from.
struct FakeTranslationLayer : platform::TranslationLayerQuery {
  bool extension = true;
  bool HasFeatureQueryExtension() override { return extension; }
  bool QueryDisplayAttribute(int32_t attribute, intptr_t* value) override {
    if (attribute != 0x3465) return false;
    *value = 2;
    return true;
  }
  const char* QueryStringAt(int32_t token, int32_t index) override {
    // Stands for a string the provider does not have; the bug text is then expected to be empty.
    if (token == 0x3463) return nullptr;
    // Static, so the returned pointer stays valid after the call. Entries of a std::map do not
    // move when others are added, so earlier pointers hold too.
    static std::map<std::pair<int32_t, int32_t>, std::string> texts;
    return texts[{token, index}].assign(std::to_string(token) + "/" + std::to_string(index)).c_str();
  }
};

// Goes through the two ways to get nothing, no provider and a provider without the extension,
// before the case that fills the list.
TEST(GpuStatisticsTest, TranslationLayerFeatures) {
  std::vector<TranslationLayerFeature> features;
  CollectTranslationLayerFeatures(&features);  // no provider on this desktop
  EXPECT_TRUE(features.empty());

  FakeTranslationLayer layer;
  layer.extension = false;
  platform::SetTranslationLayerQueryForTesting(&layer);
  CollectTranslationLayerFeatures(&features);
  EXPECT_TRUE(features.empty());
  layer.extension = true;
  CollectTranslationLayerFeatures(&features);
  ASSERT_EQ(features.size(), 2u);
  // Checks the second feature, as index 1 would expose a collector that always asks for index 0.
  EXPECT_EQ(features[1].name, std::to_string(0x3460) + "/1");
  EXPECT_EQ(features[1].status, std::to_string(0x3464) + "/1");
  EXPECT_EQ(features[1].condition, std::to_string(0x3468) + "/1");
  EXPECT_EQ(features[0].bug, "");
  platform::SetTranslationLayerQueryForTesting(nullptr);
}

}  // namespace
}  // namespace gpu
