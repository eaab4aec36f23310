// Beginning accesses to a shared texture: what is logged, what the device is told, the descriptor
// and fences the texture is made from, and the keyed mutex taken once for overlapping accesses.
#include "webgpu/d3d/shared_dxgi_texture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webgpu/tests/log_capture.h"

namespace webgpu {
namespace {

// Keeps the message of each error passed to OnError, so a test can tell an error reported to the
// device from one that was only logged.
class ErrorRecordingDevice : public GpuDevice {
 public:
  ErrorRecordingDevice() : GpuDevice(nullptr, {}) {}
  std::vector<std::string> errors;

 protected:
  void OnError(const GpuErrorRecord& error) override { errors.push_back(error.message); }
};

// Goes up in Fence's constructor and down in its destructor. A count of zero after a refused
// access therefore shows that no reference to an imported fence was left behind.
int live_fences = 0;
struct Fence : D3DSharedFence {
  explicit Fence(uint64_t handle) : handle(handle) { ++live_fences; }
  ~Fence() override { --live_fences; }
  uint64_t handle;
};

struct KeyedMutex : DxgiKeyedMutex {
  // The arguments are recorded before the result is returned, so a refused acquire shows up in
  // `calls` as well.
  HResult AcquireSync(uint64_t key, uint32_t milliseconds) override {
    calls.push_back({key, milliseconds});
    return result;
  }
  std::vector<std::pair<uint64_t, uint32_t>> calls;
  HResult result = kSOk;
};

// Imports every fence but handle 13 and records what each texture is made from.
class RecordingDevice : public SharedDxgiTextureDevice {
 public:
  explicit RecordingDevice(GpuDevice& device) : device_(device) {}
  GpuErrorPtr ImportFence(const SharedFenceEntry& entry, D3DRef<D3DSharedFence>& out) override {
    // `out` stays untouched on this path. The refusal case puts handle 13 third of four, so the
    // fences for 11 and 12 are already alive when the import fails.
    if (entry.handle == 13) return GPU_ERROR(GpuErrorKind::Internal, "bad handle", 1);
    out = D3DRef<D3DSharedFence>::Adopt(new Fence(entry.handle));
    return nullptr;
  }
  GpuErrorPtr CreateExternalTexture(const WGPUTextureDescriptor& descriptor, D3DRef<D3DSharedResource> resource,
                                    std::vector<D3DRef<D3DSharedFence>> fences, bool pass_through, bool initialized,
                                    GpuRef<GpuTexture>& out) override {
    Made made;
    made.usage = descriptor.usage;
    made.label = descriptor.label != nullptr;
    // Without a chain, internal_usage keeps its 0. That is the value the first access of the
    // description test expects.
    if (const WGPUChainedStruct* chain = descriptor.nextInChain) {
      EXPECT_EQ(chain->sType, WGPUSType_TextureInternalUsageDescriptor);
      made.internal_usage = reinterpret_cast<const WGPUTextureInternalUsageDescriptor*>(chain)->internalUsage;
    }
    made.size = {descriptor.size.width, descriptor.size.height, descriptor.size.depthOrArrayLayers};
    made.mips = descriptor.mipLevelCount;
    // The formats are copied because the descriptor only points at them. The record stays valid
    // after the call returns and after the shared texture's own list changes.
    made.view_formats.assign(descriptor.viewFormats, descriptor.viewFormats + descriptor.viewFormatCount);
    made.has_resource = resource.get() != nullptr;
    // The downcast holds because ImportFence hands out nothing but Fence objects.
    for (const auto& fence : fences) made.fences.push_back(static_cast<Fence*>(fence.get())->handle);
    made.pass_through = pass_through;
    made.initialized = initialized;
    // Recorded before the failure check, so a refused creation leaves its entry in `textures` too.
    textures.push_back(made);
    if (fail_creation) return GPU_ERROR(GpuErrorKind::Validation, "the descriptor is refused", 1);
    out = GpuRef<GpuTexture>::Adopt(new GpuTexture(&device_, descriptor));
    return nullptr;
  }
  struct Made {
    uint32_t usage = 0;
    bool label = false;
    uint32_t internal_usage = 0;
    std::vector<uint32_t> size;
    uint32_t mips = 0;
    std::vector<WGPUTextureFormat> view_formats;
    bool has_resource = false;
    std::vector<uint64_t> fences;
    bool pass_through = false;
    bool initialized = false;
  };
  std::vector<Made> textures;
  bool fail_creation = false;

 private:
  GpuDevice& device_;
};

class SharedDxgiTextureTest : public ::testing::Test {
 protected:
  // Run by the test framework before each test and called again inside the refusal test, so it has
  // to rebuild everything from nothing.
  void SetUp() override {
    // Cleared before the device and backend are replaced, so the old description does not outlive
    // the objects it was linked to. A keyed mutex or format set by an earlier case is dropped here
    // as well.
    shared_ = SharedDxgiTexture{};
    device_ = GpuRef<ErrorRecordingDevice>::Adopt(new ErrorRecordingDevice());
    ASSERT_EQ(InitializeGpuDevice(*device_, GpuRef<GpuQueue>::Adopt(new GpuQueue())), nullptr);
    backend_ = std::make_unique<RecordingDevice>(*device_);
    shared_.device_link = device_.get();
    shared_.device = backend_.get();
    shared_.resource = D3DRef<D3DSharedResource>::Adopt(new D3DSharedResource());
    // StorageBinding is left out on purpose: the usage refusal case adds it to an otherwise
    // allowed request.
    shared_.allowed_usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc;
    shared_.size = {64, 32, 1};
    shared_.format = WGPUTextureFormat_RGBA8Unorm;
    shared_.mip_level_count = 3;
    shared_.view_formats = {WGPUTextureFormat_RGBA8UnormSrgb};
  }
  // Returns the captured texts in log order and checks on the way that each has the severity used
  // for device errors.
  std::vector<std::string> LogTexts(LogCapture& log) {
    std::vector<std::string> texts;
    for (const auto& [severity, text] : log.entries()) {
      EXPECT_EQ(severity, kGpuErrorLogLevel);
      texts.push_back(text);
    }
    return texts;
  }
  GpuRef<ErrorRecordingDevice> device_;
  std::unique_ptr<RecordingDevice> backend_;
  SharedDxgiTexture shared_;
};

TEST_F(SharedDxgiTextureTest, RefusedAccessesAreLoggedOrReported) {
  // Each case makes one valid setup invalid. `logged` and `reported` are compared as whole lists,
  // so a message that took the wrong route, or both routes, fails the test.
  struct Case {
    const char* name;
    void (*change)(SharedDxgiTexture&, SharedDxgiTextureAccessRequest&);
    std::vector<std::string> logged;
    std::vector<std::string> reported;
  };
  const std::vector<Case> cases = {
      {"invalidated", [](SharedDxgiTexture& s, SharedDxgiTextureAccessRequest&) { s.device_link = nullptr; },
       {kSharedTextureInvalidated}, {}},
      {"usage outside the allowed ones",
       [](SharedDxgiTexture&, SharedDxgiTextureAccessRequest& r) { r.usage |= WGPUTextureUsage_StorageBinding; },
       {kSharedTextureUsageNotAllowed}, {}},
      {"uninitialized multi-planar",
       [](SharedDxgiTexture& s, SharedDxgiTextureAccessRequest& r) {
         // Both changes are needed for the refusal. The description test begins an access on this
         // same format with initialized contents, and it succeeds.
         s.format = WGPUTextureFormat_R8BG8Biplanar420Unorm;
         r.initialized = false;
       },
       {}, {kSharedTextureUninitializedMultiPlanar}},
      {"a fence that cannot be imported",
       [](SharedDxgiTexture&, SharedDxgiTextureAccessRequest& r) { r.wait_fences = {{11, 1}, {12, 2}, {13, 3}, {14, 4}}; },
       {kSharedTextureFenceImportFailed}, {}},
      {"the keyed mutex refused",
       [](SharedDxgiTexture& s, SharedDxgiTextureAccessRequest&) {
         // The raw pointer is used to set the result before Adopt hands the reference to the
         // shared texture.
         auto* mutex = new KeyedMutex();
         mutex->result = kEFail;
         s.keyed_mutex = D3DRef<DxgiKeyedMutex>::Adopt(mutex);
       },
       {kSharedTextureAcquireFailed}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a fresh device with no errors and an access count of 0, so the checks
    // below see this case alone.
    SetUp();
    SharedDxgiTextureAccessRequest request{.initialized = true, .usage = WGPUTextureUsage_CopySrc};
    c.change(shared_, request);
    LogCapture log;
    EXPECT_FALSE(BeginSharedDxgiTextureAccess(shared_, request));
    EXPECT_EQ(LogTexts(log), c.logged);
    EXPECT_EQ(device_->errors, c.reported);
    // A refusal must leave no trace: the count stays 0 and no mutex is remembered, even when the
    // acquire itself was what failed.
    EXPECT_EQ(shared_.access_count, 0);
    EXPECT_FALSE(shared_.acquired_mutex);
    EXPECT_EQ(live_fences, 0);  // fences imported before the failure are released
  }
  // A failed creation goes to the device as its error; nothing is counted.
  SetUp();
  // Set after SetUp, which replaces the backend and would lose the flag.
  backend_->fail_creation = true;
  EXPECT_FALSE(BeginSharedDxgiTextureAccess(shared_, {.initialized = true}));
  EXPECT_EQ(device_->errors, (std::vector<std::string>{"the descriptor is refused"}));
  EXPECT_EQ(shared_.access_count, 0);
}

TEST_F(SharedDxgiTextureTest, TexturesAreMadeFromTheSharedDescription) {
  // Usage 0 passes; no fences give an empty list; no internal usage gives no chain.
  GpuRef<GpuTexture> first = BeginSharedDxgiTextureAccess(shared_, {.initialized = false, .usage = 0});
  ASSERT_TRUE(first);
  // Multi-planar with initialized contents is accepted; the fences keep their order.
  shared_.format = WGPUTextureFormat_R8BG8Biplanar420Unorm;
  // Changed between the two accesses, so the second texture must show the new description while
  // the first record keeps the old one.
  shared_.internal_usage = WGPUTextureUsage_CopyDst;
  shared_.view_formats.clear();
  GpuRef<GpuTexture> second = BeginSharedDxgiTextureAccess(
      shared_, {.initialized = true, .usage = WGPUTextureUsage_TextureBinding, .wait_fences = {{5, 1}, {3, 9}},
                .pass_through = true});
  ASSERT_TRUE(second);
  EXPECT_TRUE(device_->errors.empty());
  // An ASSERT, because the references below index both records.
  ASSERT_EQ(backend_->textures.size(), 2u);
  const auto& a = backend_->textures[0];
  EXPECT_EQ(a.usage, 0u);
  EXPECT_FALSE(a.label);
  EXPECT_EQ(a.internal_usage, 0u);
  EXPECT_EQ(a.size, (std::vector<uint32_t>{64, 32, 1}));
  EXPECT_EQ(a.mips, 3u);
  EXPECT_EQ(a.view_formats, (std::vector<WGPUTextureFormat>{WGPUTextureFormat_RGBA8UnormSrgb}));
  EXPECT_TRUE(a.has_resource);
  EXPECT_TRUE(a.fences.empty());
  EXPECT_FALSE(a.pass_through);
  EXPECT_FALSE(a.initialized);
  const auto& b = backend_->textures[1];
  EXPECT_EQ(b.usage, static_cast<uint32_t>(WGPUTextureUsage_TextureBinding));
  EXPECT_EQ(b.internal_usage, static_cast<uint32_t>(WGPUTextureUsage_CopyDst));
  // Handles 5 and 3 stay in request order, not sorted. The second number of each wait pair is not
  // recorded by the fake device.
  EXPECT_EQ(b.fences, (std::vector<uint64_t>{5, 3}));
  EXPECT_TRUE(b.pass_through);
  EXPECT_TRUE(b.initialized);
  // Without a keyed mutex accesses are still counted.
  EXPECT_EQ(shared_.access_count, 2);
  EXPECT_FALSE(shared_.acquired_mutex);
}

TEST_F(SharedDxgiTextureTest, OverlappingAccessesTakeTheKeyedMutexOnce) {
  // The raw pointer remains usable for reading `calls`, since shared_ holds the reference until
  // the test ends.
  auto* mutex = new KeyedMutex();
  shared_.keyed_mutex = D3DRef<DxgiKeyedMutex>::Adopt(mutex);
  GpuRef<GpuTexture> first = BeginSharedDxgiTextureAccess(shared_, {.initialized = true});
  GpuRef<GpuTexture> second = BeginSharedDxgiTextureAccess(shared_, {.initialized = true});
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Two accesses, one acquire: key 0 with an unlimited wait. The second access only raises the
  // count to 2.
  EXPECT_EQ(mutex->calls, (std::vector<std::pair<uint64_t, uint32_t>>{{0, kDxgiInfinite}}));
  EXPECT_EQ(shared_.access_count, 2);
  EXPECT_EQ(shared_.acquired_mutex.get(), mutex);
}

}  // namespace
}  // namespace webgpu
