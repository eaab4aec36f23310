/*
 * Tests the path from instance to device: adapter ordering, limits, request callbacks, driver
 * search paths, enumeration, pending copies and event processing. The ordering, limit and callback
 * tests build adapters by hand around a physical device with no instance. The instance tests
 * register the single-adapter back end and start with an uninitialised instance, which each test
 * initialises with the descriptor it needs before enumerating or searching. Functions returning an
 * error pointer succeed with null, so EXPECT_FALSE and ASSERT_FALSE around them mean success.
 */
#include "webgpu/core/adapter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "webgpu/core/instance.h"
#include "webgpu/single_adapter/single_adapter.h"

namespace webgpu {
namespace {

// The local reference to the physical device ends at return, so the adapter's own reference is
// what keeps it alive for the tests.
GpuRef<GpuAdapter> MakeAdapter(WGPUAdapterType type, WGPUBackendType backend, GpuToggleSet toggles = {}) {
  auto physical = GpuRef<GpuPhysicalDevice>::Adopt(new GpuPhysicalDevice(nullptr, backend, type));
  return GpuRef<GpuAdapter>::Adopt(new GpuAdapter(physical.get(), true, toggles, WGPUPowerPreference_Undefined));
}

// Takes the list by value, so sorting does not reorder the caller's copy. Each adapter becomes
// "type/number", where the number is the back-end enum value; a discrete GPU on Vulkan reads
// "discrete/6".
std::vector<std::string> Order(std::vector<GpuRef<GpuAdapter>> adapters, WGPUPowerPreference preference) {
  SortGpuAdapters(adapters, preference);
  std::vector<std::string> names;
  for (auto& adapter : adapters) {
    const char* type = "";
    switch (adapter->physical_device()->adapter_type()) {
      case WGPUAdapterType_DiscreteGPU: type = "discrete"; break;
      case WGPUAdapterType_IntegratedGPU: type = "integrated"; break;
      case WGPUAdapterType_CPU: type = "cpu"; break;
      default: type = "unknown"; break;
    }
    names.push_back(std::string(type) + "/" + std::to_string(adapter->physical_device()->backend_type()));
  }
  return names;
}

// Type decides first, and the back end only breaks ties within a type: for low power, an
// integrated GPU on OpenGL (7) precedes a discrete one on Vulkan (6). An undefined preference also
// puts integrated first. Back ends do not sort by number, as the last case gives 6, 8, 1.
TEST(AdapterOrderTest, TypeByPreferenceThenBackEnd) {
  struct Case {
    WGPUPowerPreference preference;
    std::vector<std::pair<WGPUAdapterType, WGPUBackendType>> adapters;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Discrete before integrated for high performance, whatever the back ends.
      {WGPUPowerPreference_HighPerformance,
       {{WGPUAdapterType_IntegratedGPU, WGPUBackendType_Vulkan}, {WGPUAdapterType_DiscreteGPU, WGPUBackendType_OpenGL}},
       {"discrete/7", "integrated/6"}},
      {WGPUPowerPreference_LowPower,
       {{WGPUAdapterType_DiscreteGPU, WGPUBackendType_Vulkan}, {WGPUAdapterType_IntegratedGPU, WGPUBackendType_OpenGL}},
       {"integrated/7", "discrete/6"}},
      {WGPUPowerPreference_Undefined,
       {{WGPUAdapterType_DiscreteGPU, WGPUBackendType_Vulkan}, {WGPUAdapterType_IntegratedGPU, WGPUBackendType_Vulkan}},
       {"integrated/6", "discrete/6"}},
      // CPU after every GPU and before the fourth type.
      {WGPUPowerPreference_HighPerformance,
       {{WGPUAdapterType_Unknown, WGPUBackendType_Vulkan},
        {WGPUAdapterType_CPU, WGPUBackendType_Vulkan},
        {WGPUAdapterType_IntegratedGPU, WGPUBackendType_Null},
        {WGPUAdapterType_DiscreteGPU, WGPUBackendType_Null}},
       {"discrete/1", "integrated/1", "cpu/6", "unknown/6"}},
      // Same type: by back end alone.
      {WGPUPowerPreference_HighPerformance,
       {{WGPUAdapterType_CPU, WGPUBackendType_Null},
        {WGPUAdapterType_CPU, WGPUBackendType_OpenGLES},
        {WGPUAdapterType_CPU, WGPUBackendType_Vulkan}},
       {"cpu/6", "cpu/8", "cpu/1"}},
  };
  for (const Case& c : cases) {
    std::vector<GpuRef<GpuAdapter>> adapters;
    // Each case lists its adapters in exactly the reverse of the expected order, so a sort that
    // did nothing would fail them all.
    for (auto [type, backend] : c.adapters) adapters.push_back(MakeAdapter(type, backend));
    EXPECT_EQ(Order(adapters, c.preference), c.expected);
  }
}

TEST(AdapterLimitsTest, SubgroupRecordUndefinedWithoutTheToggleAndOtherRecordsRefused) {
  auto adapter = MakeAdapter(WGPUAdapterType_CPU, WGPUBackendType_Null);
  adapter->physical_device()->subgroup_sizes().minSubgroupSize = 16;
  adapter->physical_device()->limits().maxBindGroups = 5;
  GpuSubgroupSizeLimits subgroups;
  GpuSupportedLimits out;
  // The chained record is an output too: the call writes the subgroup sizes through this pointer
  // into the local variable.
  out.nextInChain = &subgroups.chain;
  ASSERT_TRUE(GetAdapterLimits(*adapter, out));
  EXPECT_EQ(out.limits.maxBindGroups, 5u);
  // The physical device does have a minimum of 16, so the undefined marker shows that the value is
  // withheld, not absent.
  EXPECT_EQ(subgroups.minSubgroupSize, kGpuUndefinedLimit32);
  EXPECT_EQ(subgroups.maxSubgroupSize, kGpuUndefinedLimit32);

  GpuToggleSet unsafe;
  unsafe.set(kToggleAllowUnsafeApis);
  // Shares the first adapter's physical device, leaving the toggle set as the only difference
  // between the two queries. The output, with its chain, is reused.
  auto unsafe_adapter = GpuRef<GpuAdapter>::Adopt(
      new GpuAdapter(adapter->physical_device(), true, unsafe, WGPUPowerPreference_Undefined));
  ASSERT_TRUE(GetAdapterLimits(*unsafe_adapter, out));
  EXPECT_EQ(subgroups.minSubgroupSize, 16u);

  WGPUChainedStructOut other{nullptr, static_cast<WGPUSType>(7)};
  GpuSupportedLimits refused;
  // A marker value: had the refused call written any limits first, this would have become 5.
  refused.limits.maxBindGroups = 99;
  refused.nextInChain = &other;
  EXPECT_FALSE(GetAdapterLimits(*adapter, refused));
  EXPECT_EQ(refused.limits.maxBindGroups, 99u);
}

TEST(AdapterLimitsTest, TiersRoundDownToTheirStep) {
  GpuLimits limits;
  limits.maxBufferSize = 3000000000ull;
  limits.minUniformBufferOffsetAlignment = 48;
  GpuLimits tiered = ApplyLimitTiers(limits);
  // 3000000000 lies between tiers and drops to 2147483648, which is 2^31.
  EXPECT_EQ(tiered.maxBufferSize, 2147483648ull);
  // For an alignment the smaller number is the better limit, so falling back to a weaker tier
  // means going up, from 48 to 64.
  EXPECT_EQ(tiered.minUniformBufferOffsetAlignment, 64u);
  // Default limits already sit on a tier and come back unchanged.
  EXPECT_EQ(ApplyLimitTiers(GpuLimits{}), GpuLimits{});
}

// Stands in for the application's side of the C callback: userdata carries the log, and each call
// appends one entry. The adapter is kept as a raw pointer, so the log does not release the
// reference it was handed.
struct RequestLog {
  std::vector<std::tuple<int, GpuAdapter*, bool>> calls;  // status, adapter, had a message
  static void Callback(WGPURequestAdapterStatus status, WGPUAdapter adapter, const char* message, void* userdata) {
    static_cast<RequestLog*>(userdata)->calls.emplace_back(status, reinterpret_cast<GpuAdapter*>(adapter),
                                                           message != nullptr);
  }
};

// Neither error nor adapter gives status 2 without a message, an error gives 1 with one, and an
// adapter gives 0.
TEST(AdapterRequestTest, StatusesOfTheThreeResults) {
  RequestLog log;
  DeliverAdapterRequest(nullptr, nullptr, &RequestLog::Callback, &log);
  DeliverAdapterRequest(GPU_ERROR(GpuErrorKind::Validation, "bad options", 1), nullptr, &RequestLog::Callback, &log);
  auto adapter = MakeAdapter(WGPUAdapterType_CPU, WGPUBackendType_Null);
  // Read before the move below, which leaves the smart pointer empty.
  GpuAdapter* raw = adapter.get();
  DeliverAdapterRequest(nullptr, std::move(adapter), &RequestLog::Callback, &log);
  ASSERT_EQ(log.calls.size(), 3u);
  EXPECT_EQ(log.calls[0], std::make_tuple(2, nullptr, false));
  EXPECT_EQ(log.calls[1], std::make_tuple(1, nullptr, true));
  EXPECT_EQ(log.calls[2], std::make_tuple(0, raw, false));
  // Adopting into a temporary releases that reference at the end of the statement; otherwise the
  // adapter would leak.
  GpuRef<GpuAdapter>::Adopt(raw);  // the callback's reference
}

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before every test in the fixture, which relies on repeated registration adding the
    // routine only once.
    RegisterSingleAdapterBackend();
    instance_ = GpuRef<GpuInstance>::Adopt(new GpuInstance());
  }
  GpuRef<GpuInstance> instance_;
};

TEST_F(InstanceTest, ChainAcceptsOnlyRuntimeOptionsAndToggles) {
  WGPUChainedStruct other{nullptr, static_cast<WGPUSType>(1010)};
  WGPUInstanceDescriptor descriptor{&other};
  GpuErrorPtr error = InitializeGpuInstance(*instance_, &descriptor);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);

  WGPUTogglesDescriptor toggles{};
  toggles.chain.sType = static_cast<WGPUSType>(kGpuSTypeToggles);
  // The same instance is initialised again, so a refused chain must not stop a later valid one.
  descriptor.nextInChain = &toggles.chain;
  EXPECT_FALSE(InitializeGpuInstance(*instance_, &descriptor));
}

TEST_F(InstanceTest, SearchPathsAreEmbedderPathsThenInstallDirectoryThenTheSystemSearch) {
  EXPECT_FALSE(InitializeGpuInstance(*instance_, nullptr));
  std::vector<std::string> expected;
  // The install directory can be empty, and then it adds no entry.
  if (std::string install = GpuInstallDriverDirectory(); !install.empty()) expected.push_back(install);
  // The empty string is the entry for the system search and has to stay last.
  expected.emplace_back();
  EXPECT_EQ(instance_->runtime_search_paths(), expected);

  auto second = GpuRef<GpuInstance>::Adopt(new GpuInstance());
  const char* paths[] = {"/opt/drivers", "relative/drivers", "/usr/lib/gpu/"};
  WGPUInstanceRuntimeOptions runtime{};
  runtime.chain.sType = WGPUSType_InstanceRuntimeOptions;
  runtime.additionalRuntimeSearchPathsCount = 3;
  runtime.additionalRuntimeSearchPaths = paths;
  WGPUInstanceDescriptor descriptor{&runtime.chain};
  EXPECT_FALSE(InitializeGpuInstance(*second, &descriptor));
  // The relative path is dropped, and the two absolute ones keep their order and spelling,
  // including the trailing slash. The full list is /opt/drivers, /usr/lib/gpu/, the install
  // directory if there is one, then the empty entry.
  expected.insert(expected.begin(), {"/opt/drivers", "/usr/lib/gpu/"});
  EXPECT_EQ(second->runtime_search_paths(), expected);
  EXPECT_EQ(second->platform(), nullptr);  // the embedder's (null) platform replaces the default
  EXPECT_NE(instance_->platform(), nullptr);
}

TEST_F(InstanceTest, DriverLibraryFoundOnlyAsATrustedFileJoinedWithASeparator) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/webgpu_driver_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir_template));
  const std::string dir = dir_template;
  const std::string library = dir + "/libgpu_driver.so";
  std::ofstream(library) << "x";
  chmod(library.c_str(), 0644);
  const std::string open_library = dir + "/libopen.so";
  std::ofstream(open_library) << "x";
  // Set explicitly because the umask usually strips write permission for others when a file is
  // created, and this case depends on that permission.
  chmod(open_library.c_str(), 0666);

  const char* paths[] = {dir.c_str()};  // no trailing separator
  WGPUInstanceRuntimeOptions runtime{};
  runtime.chain.sType = WGPUSType_InstanceRuntimeOptions;
  runtime.additionalRuntimeSearchPathsCount = 1;
  runtime.additionalRuntimeSearchPaths = paths;
  WGPUInstanceDescriptor descriptor{&runtime.chain};
  ASSERT_FALSE(InitializeGpuInstance(*instance_, &descriptor));
  EXPECT_EQ(FindGpuDriverLibrary(*instance_, "libgpu_driver.so"), library);
  // A file others may write is passed over; the system search ("") comes last.
  EXPECT_EQ(FindGpuDriverLibrary(*instance_, "libopen.so"), "libopen.so");
  // A name not found in the directories comes back bare, as with libopen.so above. The empty
  // result therefore means that a name with a path in it is refused before the system search.
  EXPECT_EQ(FindGpuDriverLibrary(*instance_, "../libgpu_driver.so"), "");
  // The files go first, since rmdir removes only an empty directory.
  std::remove(library.c_str());
  std::remove(open_library.c_str());
  rmdir(dir.c_str());
}

TEST_F(InstanceTest, SingleAdapterIsTheSameEveryTimeAndNoneForTheFallbackRequest) {
  ASSERT_FALSE(InitializeGpuInstance(*instance_, nullptr));
  WGPURequestAdapterOptions options{};
  options.backendType = kSingleAdapterBackendType;
  auto first = EnumerateGpuAdapters(*instance_, &options);
  auto second = EnumerateGpuAdapters(*instance_, nullptr);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // One call names the back end and the other passes no options, yet both reach the same object,
  // because the connection caches its physical device.
  EXPECT_EQ(first[0]->physical_device(), second[0]->physical_device());
  EXPECT_TRUE(first[0]->core_feature_level());
  EXPECT_EQ(first[0]->physical_device()->adapter_type(), WGPUAdapterType_CPU);

  // The back end is still named in the options, so the empty list is due to the fallback flag
  // alone.
  options.forceFallbackAdapter = 1;
  EXPECT_TRUE(EnumerateGpuAdapters(*instance_, &options).empty());
  RequestLog log;
  RequestGpuAdapter(*instance_, &options, &RequestLog::Callback, &log);
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0], std::make_tuple(2, nullptr, false));
}

TEST_F(InstanceTest, PendingCopiesRunInRecordingOrderAtSubmission) {
  ASSERT_FALSE(InitializeGpuInstance(*instance_, nullptr));
  auto adapters = EnumerateGpuAdapters(*instance_, nullptr);
  ASSERT_EQ(adapters.size(), 1u);
  GpuDeviceDescriptor descriptor;
  descriptor.toggles.set(kToggleLazyClearBufferBeforeCopy);
  GpuRef<GpuDevice> device;
  ASSERT_FALSE(adapters[0]->CreateDevice(descriptor, device));
  EXPECT_EQ(instance_->DeviceCount(), 1u);
  // The cast holds because the only adapter found belongs to the single-adapter back end, whose
  // CreateDevice makes this type.
  auto& single = static_cast<GpuSingleAdapterDevice&>(*device);

  auto staging = GpuRef<GpuHostBuffer>::Adopt(new GpuHostBuffer(4));
  staging->data() = {1, 2, 3, 4};
  auto target = GpuRef<GpuHostBuffer>::Adopt(new GpuHostBuffer(4));
  // Writing through data() does not set the initialised flag, which is why these bytes still count
  // as stale.
  target->data() = {9, 9, 9, 9};  // stale contents, cleared before the first copy
  ASSERT_FALSE(RecordPendingBufferCopy(single, staging.get(), 0, target.get(), 0, 4));
  // Copies the staging buffer's last byte, 4, over the target's second byte.
  ASSERT_FALSE(RecordPendingBufferCopy(single, staging.get(), 3, target.get(), 1, 1));
  ASSERT_EQ(single.pending_operations().size(), 2u);
  // Already zero before submission: the first recording cleared the buffer, while both copies are
  // still waiting.
  EXPECT_EQ(target->data(), (std::vector<uint8_t>{0, 0, 0, 0}));
  single.SubmitPendingOperations();
  // The first copy gives 1, 2, 3, 4 and the second turns byte 1 into 4. Run the other way round,
  // the full copy would overwrite that byte and leave 1, 2, 3, 4.
  EXPECT_EQ(target->data(), (std::vector<uint8_t>{1, 4, 3, 4}));
  EXPECT_TRUE(single.pending_operations().empty());

  // Drops the last reference, which takes the device off the instance's count; the reference named
  // single is dangling from here on.
  device = nullptr;
  EXPECT_EQ(instance_->DeviceCount(), 0u);
}

TEST_F(InstanceTest, ProcessEventsTicksRegisteredDevices) {
  ASSERT_FALSE(InitializeGpuInstance(*instance_, nullptr));
  auto adapters = EnumerateGpuAdapters(*instance_, nullptr);
  GpuRef<GpuDevice> device;
  ASSERT_FALSE(adapters[0]->CreateDevice({}, device));
  int ran = 0;
  AddCallbackTaskFromCallable(*device->callback_queue(), [&] { ++ran; });
  AddCallbackTaskFromCallable(instance_->callback_queue(), [&] { ran += 10; });
  ProcessGpuInstanceEvents(*instance_);
  // Adding 1 and 10 tells the two queues apart: 1 or 10 alone would mean that one was not run, and
  // a larger sum that a task ran twice.
  EXPECT_EQ(ran, 11);
}

}  // namespace
}  // namespace webgpu
