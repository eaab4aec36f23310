/*
 * Tests how adapters are named, blocklisted and reported as text lines. The first two tests call
 * the name tables and the blocklist matcher directly with made-up properties. The report tests go
 * through a fake back end: the fixture registers its connect routine, static switches choose which
 * adapters it offers, and the collected lines are compared by position or searched for by header.
 * The switches and the registration are process-wide, so the fixture sets them up before each test
 * and unregisters the routine afterwards.
 */
#include "webgpu/core/adapter_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/metrics/histogram.h"
#include "webgpu/core/gpu_names.h"
#include "webgpu/core/instance.h"

namespace webgpu {
namespace {

// The defaults describe a discrete GPU on Vulkan, so neither the CPU rule nor the D3D11 rule
// decides a case unless the case asks for it.
GpuAdapterProperties Gpu(uint32_t vendor, uint32_t device, std::string architecture = "",
                         std::string driver = "", uint32_t type = kReportDiscreteGpu,
                         WGPUBackendType backend = WGPUBackendType_Vulkan) {
  GpuAdapterProperties properties;
  properties.vendor_id = vendor;
  properties.device_id = device;
  properties.architecture = std::move(architecture);
  properties.driver_description = std::move(driver);
  properties.adapter_type = type;
  properties.backend_type = backend;
  return properties;
}

// The names come from the definition file's tables; a blocklist entry keyed by architecture
// matches the devices whose rows give that architecture, and no other.
TEST(GpuDeviceNamesTest, NamesFromTheTablesAndTheirBlocklistEntries) {
  struct Case {
    uint32_t vendor, device;
    const char* vendor_name;
    const char* architecture;
  } cases[] = {
      {0x1002, 0x73bf, "amd", "rdna-2"},
      {0x1002, 0x7310, "amd", "rdna-1"},
      {0x1002, 0x1234, "amd", ""},  // a known vendor, no row for the device
      {0x10de, 0x2484, "nvidia", "ampere"},
      {0x8086, 0x4680, "intel", "gen-12lp"},
      {0x10005, 0, "mesa", "llvmpipe"},
      {0x10005, 1, "mesa", ""},
      {0xabcd, 0x73bf, "", ""},  // an unknown vendor has neither
  };
  for (const Case& c : cases) {
    // Failures show the device id in decimal: 0x73bf appears as 29631.
    SCOPED_TRACE(c.device);
    GpuPhysicalDeviceInfo info;
    info.vendor_id = c.vendor;
    info.device_id = c.device;
    // Filled in beforehand so that rows expecting empty names prove the refresh overwrites old
    // text, rather than merely leaving empty fields alone.
    info.vendor_name = "stale";
    info.architecture_name = "stale";
    RefreshGpuDeviceNames(info);
    EXPECT_EQ(info.vendor_name, c.vendor_name);
    EXPECT_EQ(info.architecture_name, c.architecture);
    GpuAdapterProperties properties = Gpu(c.vendor, c.device, info.architecture_name);
    const std::string vendor = HexIdText(c.vendor);
    // Only the first row may match. Device 0x1234 has the same vendor but no architecture, and
    // vendor 0xabcd reuses device id 0x73bf without gaining the architecture.
    EXPECT_EQ(MatchWebGpuBlocklist(properties, vendor + ":rdna-2"), std::string(c.architecture) == "rdna-2");
    // The third field is matched against the driver text, which is empty here, so this also shows
    // that "*" accepts an empty string. Rows without an architecture have nothing to key such an
    // entry by.
    if (*c.architecture) { EXPECT_TRUE(MatchWebGpuBlocklist(properties, vendor + ":" + c.architecture + ":*")); }
  }
  // Every architecture row belongs to a named vendor.
  for (const GpuArchitectureRow& row : GpuArchitectureTable()) EXPECT_FALSE(GpuVendorName(row.vendor_id).empty());
}

// Entries are separated by "|" and their fields by ":", in the order vendor, device or
// architecture, driver; fields left out do not restrict the match. Blanks around a field are
// dropped: in "8086 | 1002 : 7* " the first entry fails on the vendor, and the second becomes
// vendor 1002 with device 7*, which matches 73bf. For the same reason " " is an empty entry and
// matches, while "" holds no entry at all.
TEST(WebGpuBlocklistTest, Table) {
  struct Case {
    GpuAdapterProperties adapter;
    const char* text;
    bool blocklisted;
  };
  const Case cases[] = {
      {Gpu(0x10de, 0x2484), "", false},
      {Gpu(0x10de, 0x2484, "", "", kReportCpu), "", true},  // CPU always
      {Gpu(0x10de, 0x2484, "", "", kReportCpu), "1002", true},
      {Gpu(0x10de, 0x2484, "", "", kReportDiscreteGpu, WGPUBackendType_D3D11), "", true},
      // An empty entry blocklists every adapter.
      {Gpu(0x10de, 0x2484), "1002||8086", true},
      {Gpu(0x10de, 0x2484), "1002|", true},
      {Gpu(0x10de, 0x2484), " ", true},
      {Gpu(0x10de, 0x2484), "10de", true},
      {Gpu(0x10de, 0x2484), "10DE", false},  // ids are lower-case text
      {Gpu(0x8086, 0x2484), "10de", false},
      {Gpu(0x10de, 0x2484), "10de:*", true},
      {Gpu(0x10de, 0x2484), "10de:24??", true},
      {Gpu(0x10de, 0x2484), "10de:1*", false},
      {Gpu(0x1002, 0x73bf, "rdna-2"), "1002:rdna-*", true},
      {Gpu(0x1002, 0x73bf, "rdna-2", "driver 22.1"), "1002:73bf:driver 21*", false},
      {Gpu(0x1002, 0x73bf, "rdna-2", "driver 22.1"), "1002:73bf:driver 22*", true},
      {Gpu(0x1002, 0x73bf, "", ""), "1002:*:", true},  // a missing driver text is empty
      {Gpu(0x1002, 0x73bf), "8086 | 1002 : 7* ", true},
  };
  // The text is quoted in the message so that blank and empty entries can be told apart.
  for (const Case& c : cases)
    EXPECT_EQ(MatchWebGpuBlocklist(c.adapter, c.text), c.blocklisted) << "\"" << c.text << "\"";
  EXPECT_EQ(HexIdText(0x10de), "10de");
  // Zero still gives one digit, not an empty text.
  EXPECT_EQ(HexIdText(0), "0");
}

// A back end with a discrete GPU and a null adapter, registered for the report.
class ReportPhysicalDevice : public GpuPhysicalDevice {
 public:
  ReportPhysicalDevice(GpuInstance* instance, WGPUBackendType backend, WGPUAdapterType type)
      : GpuPhysicalDevice(instance, backend, type) {}
  GpuErrorPtr CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor, GpuRef<GpuDevice>& out) override;
};

class ReportDevice : public GpuDevice {
 public:
  using GpuDevice::GpuDevice;
};

GpuErrorPtr ReportPhysicalDevice::CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor,
                                               GpuRef<GpuDevice>& out) {
  auto device = GpuRef<GpuDevice>::Adopt(new ReportDevice(adapter, descriptor));
  // On failure the caller's reference is left unset, and the local one releases the device.
  if (GpuErrorPtr error = InitializeGpuDevice(*device, GpuRef<GpuQueue>::Adopt(new GpuQueue()))) return error;
  out = device;
  return nullptr;
}

class ReportConnection : public GpuBackendConnection {
 public:
  explicit ReportConnection(GpuInstance* instance) : GpuBackendConnection(instance, WGPUBackendType_Vulkan) {}
  // The request options are ignored, and new objects are made on each call. The null adapter goes
  // first, so a report on both has to pass over it before its first line can describe the GPU.
  std::vector<GpuRef<GpuPhysicalDevice>> DiscoverPhysicalDevices(const WGPURequestAdapterOptions&) override {
    std::vector<GpuRef<GpuPhysicalDevice>> devices;
    auto null_adapter =
        GpuRef<GpuPhysicalDevice>::Adopt(new ReportPhysicalDevice(instance(), WGPUBackendType_Null, WGPUAdapterType_CPU));
    auto gpu = GpuRef<GpuPhysicalDevice>::Adopt(
        new ReportPhysicalDevice(instance(), WGPUBackendType_Vulkan, WGPUAdapterType_DiscreteGPU));
    gpu->info().name = "Test GPU";
    gpu->info().vendor_id = 0x10de;
    // These two become the feature lines that the GPU test expects, in this order.
    gpu->features() = {WGPUFeatureName_ShaderF16, WGPUFeatureName_TimestampQuery};
    if (include_null) devices.push_back(null_adapter);
    if (include_gpu) devices.push_back(gpu);
    return devices;
  }
  // The connection is made through the registered routine, out of a test's reach, so the switches
  // are static and must be set before the report is collected.
  static inline bool include_null = true;
  static inline bool include_gpu = true;
};

std::unique_ptr<GpuBackendConnection> ConnectReportBackend(GpuInstance* instance) {
  return std::make_unique<ReportConnection>(instance);
}

class AdapterReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterGpuBackendConnectRoutine(&ConnectReportBackend);
    // Static values outlive a test; without the reset, the test that turns the GPU off would empty
    // the reports of those after it.
    ReportConnection::include_null = true;
    ReportConnection::include_gpu = true;
  }
  // Unregistering takes the same function address, so the fake back end does not show up in other
  // tests of this process.
  void TearDown() override { UnregisterGpuBackendConnectRoutine(&ConnectReportBackend); }
};

// The back end still offers its null adapter here, so the empty result comes from skipping that
// adapter and not from finding none.
TEST_F(AdapterReportTest, NullAdapterGivesNoLines) {
  ReportConnection::include_gpu = false;
  gpu::GpuPreferences options;
  std::vector<std::string> lines;
  CollectWebGpuAdapterReport(options, false, lines);
  EXPECT_TRUE(lines.empty());
}

TEST_F(AdapterReportTest, LinesOfAGpuAdapter) {
  gpu::GpuPreferences options;
  options.enabled_toggle_names = {"dump_shaders"};
  std::vector<std::string> lines;
  CollectWebGpuAdapterReport(options, false, lines);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "<Discrete GPU>  Vulkan backend - Test GPU");
  EXPECT_EQ(lines[1], "[WebGPU Status]");
  EXPECT_EQ(lines[2], "Available");
  EXPECT_EQ(lines[3], kWebGpuFeaturesHeader);
  EXPECT_EQ(lines[4], "ShaderF16");
  EXPECT_EQ(lines[5], "TimestampQuery");
  EXPECT_EQ(lines[6], kWebGpuDefaultTogglesHeader);
  // The device uses the enabled toggles: T1, T2 and the named one, in toggle order.
  std::vector<std::string> expected_default = {"allow_unsafe_apis", "disallow_spirv", "dump_shaders"};
  // Each toggle takes three lines with its name first, so the names stand at 7, 10 and 13. The
  // other two lines of each are not compared.
  for (size_t i = 0; i < expected_default.size(); ++i) EXPECT_EQ(lines[7 + 3 * i], expected_default[i]);
  auto enabled = std::find(lines.begin(), lines.end(), kWebGpuEnabledTogglesHeader);
  ASSERT_NE(enabled, lines.end());
  // The same three-line step gives offsets 1, 4 and 7. The order differs from the list above:
  // disallow_spirv comes before allow_unsafe_apis, and the toggle named in the options comes last.
  EXPECT_EQ(*(enabled + 1), "disallow_spirv");
  EXPECT_EQ(*(enabled + 4), "allow_unsafe_apis");
  EXPECT_EQ(*(enabled + 7), "dump_shaders");
  EXPECT_EQ(std::find(lines.begin(), lines.end(), kWebGpuDisabledTogglesHeader), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), kWebGpuMode2EnabledHeader), lines.end());
}

// With both flags unset, the previous test finds both toggles enabled. Setting them removes the
// enabled list, and disallow_spirv is not listed as disabled either.
TEST_F(AdapterReportTest, BothFlagsSetListOnlyTheDisabledT2) {
  gpu::GpuPreferences options;
  options.toggle_flag_1 = true;
  options.toggle_flag_2 = true;
  options.backend_mode = 2;
  std::vector<std::string> lines;
  CollectWebGpuAdapterReport(options, false, lines);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), kWebGpuEnabledTogglesHeader), lines.end());
  auto disabled = std::find(lines.begin(), lines.end(), kWebGpuDisabledTogglesHeader);
  ASSERT_NE(disabled, lines.end());
  EXPECT_EQ(*(disabled + 1), "allow_unsafe_apis");
  // One toggle fills offsets 1 to 3, so a header at 4 proves that the disabled list has a single
  // entry.
  EXPECT_EQ(*(disabled + 4), kWebGpuMode2EnabledHeader);  // T2 alone, then the mode-2 lists
  EXPECT_NE(std::find(lines.begin(), lines.end(), kWebGpuMode2DisabledHeader), lines.end());
}

TEST_F(AdapterReportTest, StatisticsModeRecordsAvailabilityAndAppendsNothing) {
  base::HistogramTester histograms;
  gpu::GpuPreferences options;
  std::vector<std::string> lines;
  CollectWebGpuAdapterReport(options, true, lines);
  EXPECT_TRUE(lines.empty());
  // No D3D12 or OpenGLES back end here: nothing found in either enumeration.
  EXPECT_EQ(histograms.GetTotalCount(kWebGpuAvailabilityHistogram), 1);
  // Together with the total of one, this places the only sample in bucket 0.
  EXPECT_EQ(base::GetHistogramSnapshot(kWebGpuAvailabilityHistogram).samples.count(0), 1u);
}

}  // namespace
}  // namespace webgpu
