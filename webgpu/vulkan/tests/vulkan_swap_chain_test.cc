// The swap chain on an X window of the test's own Xvfb: frames presented, re-creation when Vulkan
// reports the swapchain out of date, suboptimal results, the bounded acquire, a replacement swap
// chain and the blit of a texture the surface cannot take as it is. Single driver calls are wrapped
// to make the driver report those results.
#include <gtest/gtest.h>

#include <string>

#include "platform/x11/testing/virtual_x_display.h"
#include "webgpu/vulkan/tests/vulkan_render_fixture.h"
#include "webgpu/vulkan/vulkan_swap_chain.h"

// Last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#undef Bool
#undef Success
#undef None
#undef Status
#undef DestroyAll

namespace webgpu {
namespace {

// Keeps the driver's real entry points next to the switches a test sets and the values the
// wrappers note down. The wrappers must have plain Vulkan signatures and get no pointer to the
// test, so this state is global, and SetUp resets it for each test.
struct Hooks {
  PFN_vkAcquireNextImageKHR acquire = nullptr;
  PFN_vkQueuePresentKHR present = nullptr;
  PFN_vkCreateSwapchainKHR create = nullptr;
  int out_of_date_acquires = 0;  // acquires answered out of date before the driver is asked
  bool suboptimal = false;       // the driver's success reported as suboptimal
  // Stays in force until the test clears it, unlike the counted out-of-date results, which are
  // looked at first.
  bool time_out = false;
  uint64_t last_timeout = 0;
  std::vector<VkSwapchainKHR> old_swapchains;
};
Hooks hooks;

VkResult VKAPI_PTR Acquire(VkDevice device, VkSwapchainKHR swapchain, uint64_t timeout, VkSemaphore semaphore,
                           VkFence fence, uint32_t* index) {
  // Noted ahead of both early returns, so the timeout is known even when the driver is never
  // asked.
  hooks.last_timeout = timeout;
  // A faked failure leaves the driver untouched: no image is taken and the semaphore stays
  // unsignalled. With a count of 1 the first acquire fails and the next one reaches the driver;
  // with 2 the retry fails as well.
  if (hooks.out_of_date_acquires > 0) {
    --hooks.out_of_date_acquires;
    return VK_ERROR_OUT_OF_DATE_KHR;
  }
  if (hooks.time_out) return VK_TIMEOUT;
  const VkResult result = hooks.acquire(device, swapchain, timeout, semaphore, fence, index);
  // Only plain success is rewritten, so real errors pass through. The image has been acquired all
  // the same and still has to be presented.
  return result == VK_SUCCESS && hooks.suboptimal ? VK_SUBOPTIMAL_KHR : result;
}
VkResult VKAPI_PTR Present(VkQueue queue, const VkPresentInfoKHR* info) {
  // The driver presents first, so the image really goes back to the swapchain even when the result
  // is altered.
  const VkResult result = hooks.present(queue, info);
  return result == VK_SUCCESS && hooks.suboptimal ? VK_SUBOPTIMAL_KHR : result;
}
VkResult VKAPI_PTR CreateSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                   const VkAllocationCallbacks* allocator, VkSwapchainKHR* out) {
  // Entries follow the order of the calls, so index 1 belongs to the second creation.
  hooks.old_swapchains.push_back(info->oldSwapchain);
  return hooks.create(device, info, allocator, out);
}

// An Xvfb of the test's own, with one mapped window.
class TestDisplay {
 public:
  // Either early return leaves display_ null, which is what ok() reports and what the destructor
  // checks.
  TestDisplay() : server_({.width = 320, .height = 240}) {
    if (!server_.ok()) return;
    display_ = XOpenDisplay(server_.name().c_str());
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 64, 0, 0, 0);
    XMapWindow(display_, window_);
    // Xlib buffers requests. Waiting here makes sure the server has created and mapped the window
    // before a surface is made on it.
    XSync(display_, 0);
  }
  // The body runs before server_ is destroyed, so the server is still there when the window and
  // the connection are closed.
  ~TestDisplay() {
    if (display_) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }
  bool ok() const { return display_ != nullptr; }
  VulkanXlibWindow window() const { return {display_, window_}; }

 private:
  ::platform::x11::testing::VirtualXDisplay server_;
  Display* display_ = nullptr;
  ::Window window_ = 0;
};

class VulkanSwapChainTest : public VulkanRenderTest {
 protected:
  void SetUp() override {
    VulkanRenderTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // checked before device_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!device_->procs().vkCreateSwapchainKHR) GTEST_SKIP() << "the device cannot present";
    display_ = std::make_unique<TestDisplay>();
    if (!display_->ok()) GTEST_SKIP() << "no Xvfb";
    // Must come before the exchanges: a later reset would wipe the saved driver functions that the
    // wrappers call.
    hooks = Hooks{};
    VulkanProcedureTable& procs = device_->mutable_procs();
    hooks.acquire = std::exchange(procs.vkAcquireNextImageKHR, &Acquire);
    hooks.present = std::exchange(procs.vkQueuePresentKHR, &Present);
    hooks.create = std::exchange(procs.vkCreateSwapchainKHR, &CreateSwapchain);
  }
  // Swap chains go first, while the device and the X window still exist. The display goes last,
  // because the surfaces were made on its window.
  void TearDown() override {
    swap_chains_.clear();
    VulkanRenderTest::TearDown();
    display_.reset();
  }

  // Builds a FIFO swap chain on the fixture's one window and keeps a reference, so the raw pointer
  // stays valid until TearDown. Only the Vulkan back end type is initialised; any other gives a
  // bare object. With error_out the caller judges the error, otherwise an error fails the test.
  // The object is returned in both cases.
  VulkanSwapChain* MakeSwapChain(WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm, uint32_t size = 64,
                                 uint32_t backend_type = WGPUBackendType_Vulkan, VulkanSwapChain* previous = nullptr,
                                 GpuErrorPtr* error_out = nullptr) {
    WGPUTextureDescriptor descriptor{};
    descriptor.usage = WGPUTextureUsage_RenderAttachment;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {size, size, 1};
    descriptor.format = format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    auto swap_chain = GpuRef<VulkanSwapChain>::Adopt(new VulkanSwapChain(
        device_.get(), display_->window(), descriptor, VK_PRESENT_MODE_FIFO_KHR, backend_type));
    GpuErrorPtr error = backend_type == WGPUBackendType_Vulkan ? InitializeVulkanSwapChain(*swap_chain, previous)
                                                               : nullptr;
    if (error_out) {
      *error_out = std::move(error);
    } else {
      EXPECT_EQ(error, nullptr) << ErrorText(error);
    }
    swap_chains_.push_back(swap_chain);
    return swap_chain.get();
  }

  // Acquires, clears the texture to green in a pass and presents.
  void Frame(VulkanSwapChain* swap_chain) {
    GpuRef<GpuTexture> texture;
    GpuErrorPtr error = GetCurrentVulkanSwapChainTexture(*swap_chain, false, texture);
    // A failed assertion leaves Frame only; the calling test carries on with its next line.
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    GpuCommandEncoder* encoder = Encoder();
    BeginPass(encoder, View(texture.get()), {0, 1, 0, 1})->End();
    Submit(encoder);
    error = PresentVulkanSwapChain(*swap_chain);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
  }

  std::unique_ptr<TestDisplay> display_;
  std::vector<GpuRef<VulkanSwapChain>> swap_chains_;
};

TEST_F(VulkanSwapChainTest, ThreeFramesPresent) {
  VulkanSwapChain* swap_chain = MakeSwapChain();
  ASSERT_NE(swap_chain->swapchain(), VK_NULL_HANDLE);
  // The format is BGRA8 and the size equals the 64 by 64 window, so no intermediate texture is
  // wanted.
  EXPECT_FALSE(swap_chain->config().needs_blit);
  EXPECT_EQ(swap_chain->semaphores().size(), swap_chain->images().size());
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    Frame(swap_chain);
  }
  // The acquire waits, but not without bound.
  EXPECT_EQ(hooks.last_timeout, kVulkanAcquireTimeoutNanoseconds);
}

TEST_F(VulkanSwapChainTest, OutOfDateAtAcquireRecreatesOnce) {
  VulkanSwapChain* swap_chain = MakeSwapChain();
  const VkSwapchainKHR first = swap_chain->swapchain();
  // The one faked failure is used up by the first acquire. The retry on the new swapchain reaches
  // the driver, so the whole frame succeeds.
  hooks.out_of_date_acquires = 1;
  Frame(swap_chain);
  EXPECT_NE(swap_chain->swapchain(), first);
  // The re-creation handed the old swapchain over.
  ASSERT_EQ(hooks.old_swapchains.size(), 2u);
  EXPECT_EQ(hooks.old_swapchains[1], first);

  // Now the acquire and its retry both fail, and the call has to give up with an error instead of
  // re-creating again and again.
  hooks.out_of_date_acquires = 2;
  GpuRef<GpuTexture> texture;
  GpuErrorPtr error = GetCurrentVulkanSwapChainTexture(*swap_chain, false, texture);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, kSwapChainOutOfDateAgainMessage);
  EXPECT_FALSE(texture);
}

TEST_F(VulkanSwapChainTest, SuboptimalIsNoError) {
  VulkanSwapChain* swap_chain = MakeSwapChain();
  hooks.suboptimal = true;
  // Both the acquire and the present report suboptimal here. The second frame shows that the first
  // left the swap chain usable.
  Frame(swap_chain);
  Frame(swap_chain);
}

TEST_F(VulkanSwapChainTest, AnAcquireThatTimesOutFailsAndTheDeviceGoesOn) {
  VulkanSwapChain* swap_chain = MakeSwapChain();
  hooks.time_out = true;
  GpuRef<GpuTexture> texture;
  GpuErrorPtr error = GetCurrentVulkanSwapChainTexture(*swap_chain, false, texture);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, kSwapChainAcquireTimeoutMessage);
  // UINT64_MAX would ask Vulkan to wait without limit.
  EXPECT_NE(hooks.last_timeout, UINT64_MAX);
  // A timeout is an error of this one call, not a lost device, so the same swap chain presents
  // again once the driver answers.
  EXPECT_TRUE(device_->IsAlive());
  hooks.time_out = false;
  Frame(swap_chain);
}

TEST_F(VulkanSwapChainTest, AReplacementTakesTheSurfaceAndTheOldSwapchain) {
  VulkanSwapChain* first = MakeSwapChain();
  // Both handles are saved now because the replacement leaves them null in the first swap chain.
  const VkSurfaceKHR surface = first->surface();
  const VkSwapchainKHR old = first->swapchain();
  Frame(first);
  // Another back end's swap chain cannot be replaced; the surface stays where it was.
  VulkanSwapChain* foreign = MakeSwapChain(WGPUTextureFormat_BGRA8Unorm, 64, WGPUBackendType_OpenGLES);
  GpuErrorPtr error;
  VulkanSwapChain* refused = MakeSwapChain(WGPUTextureFormat_BGRA8Unorm, 64, WGPUBackendType_Vulkan, foreign, &error);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);
  // The refusal comes before any surface is created or taken over.
  EXPECT_EQ(refused->surface(), VK_NULL_HANDLE);

  VulkanSwapChain* second = MakeSwapChain(WGPUTextureFormat_BGRA8Unorm, 64, WGPUBackendType_Vulkan, first);
  // The surface moves instead of being created anew, and the first swap chain ends up without
  // surface, swapchain or semaphores. Its old swapchain is passed as oldSwapchain, since a window
  // cannot serve two active swapchains.
  EXPECT_EQ(second->surface(), surface);
  EXPECT_EQ(first->surface(), VK_NULL_HANDLE);
  EXPECT_EQ(first->swapchain(), VK_NULL_HANDLE);
  EXPECT_TRUE(first->semaphores().empty());
  EXPECT_EQ(hooks.old_swapchains.back(), old);
  Frame(second);
}

TEST_F(VulkanSwapChainTest, ATextureTheSurfaceCannotTakeIsBlitted) {
  // Differs from the earlier cases in two ways: RGBA8 instead of BGRA8, and 32 by 32 on a 64 by 64
  // window.
  VulkanSwapChain* swap_chain = MakeSwapChain(WGPUTextureFormat_RGBA8Unorm, 32);
  ASSERT_TRUE(swap_chain->config().needs_blit);
  GpuRef<GpuTexture> texture;
  GpuErrorPtr error = GetCurrentVulkanSwapChainTexture(*swap_chain, false, texture);
  ASSERT_EQ(error, nullptr) << ErrorText(error);
  // The caller sees the format and size it asked for, in a texture other than the one
  // current_texture() returns.
  EXPECT_EQ(texture->format_code(), WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(texture->width(), 32u);
  EXPECT_NE(texture.get(), swap_chain->current_texture());
  GpuCommandEncoder* encoder = Encoder();
  BeginPass(encoder, View(texture.get()), {1, 0, 0, 1})->End();
  Submit(encoder);
  error = PresentVulkanSwapChain(*swap_chain);
  EXPECT_EQ(error, nullptr) << ErrorText(error);
  // Presenting lets go of the intermediate texture, so the next frame does not find a stale one.
  EXPECT_EQ(swap_chain->blit_texture(), nullptr);
}

}  // namespace
}  // namespace webgpu
