// Presenting through a VkSwapchainKHR: what a surface supports, the swap chain's configuration, its
// creation and re-creation (on reconfiguration, and when Vulkan reports it out of date), the texture
// of the acquired image (or a texture of the requested size and format blitted into it), and
// presentation. Surfaces here are xlib windows.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_SWAP_CHAIN_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_SWAP_CHAIN_H_

#include <cstdint>
#include <vector>

#include "webgpu/core/texture.h"
#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_info.h"

namespace webgpu {

struct VulkanSurfaceInfo {
  VkSurfaceCapabilitiesKHR capabilities{};
  std::vector<VkSurfaceFormatKHR> formats;
  std::vector<VkPresentModeKHR> present_modes;
  std::vector<bool> supported_queue_families;  // by family index
};

struct VulkanSwapChainConfig {
  VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
  uint32_t width = 0;
  uint32_t height = 0;
  VkImageUsageFlags usage = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkColorSpaceKHR color_space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  uint32_t image_count = 0;
  VkSurfaceTransformFlagBitsKHR pre_transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  VkCompositeAlphaFlagBitsKHR composite_alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  uint32_t webgpu_usage = 0;
  uint32_t webgpu_format = 0;
  bool needs_blit = false;
};

// The window a surface presents to: an X display (`Display*`) and window.
struct VulkanXlibWindow {
  void* display = nullptr;
  unsigned long window = 0;
};

class VulkanSwapChain : public GpuRefCounted {
 public:
  // `texture` describes the textures handed out (size, format, usage); `backend_type` is the
  // WebGPU back-end type of the swap chain (6 for Vulkan).
  VulkanSwapChain(VulkanDevice* device, VulkanXlibWindow window, const WGPUTextureDescriptor& texture,
                  VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR,
                  uint32_t backend_type = WGPUBackendType_Vulkan);

  VulkanDevice* device() const { return device_.get(); }
  const VulkanXlibWindow& window() const { return window_; }
  const WGPUTextureDescriptor& texture_descriptor() const { return descriptor_; }
  VkPresentModeKHR requested_present_mode() const { return present_mode_; }
  uint32_t backend_type() const { return backend_type_; }

  const VulkanSwapChainConfig& config() const { return config_; }
  VkSurfaceKHR surface() const { return surface_; }
  VkSwapchainKHR swapchain() const { return swapchain_; }
  const std::vector<VkImage>& images() const { return images_; }
  const std::vector<VkSemaphore>& semaphores() const { return semaphores_; }
  uint32_t image_index() const { return image_index_; }
  GpuTexture* current_texture() const { return current_texture_.get(); }
  GpuTexture* blit_texture() const { return blit_texture_.get(); }

 protected:
  // The swapchain, semaphores and surface wait for the GPU work recorded so far.
  ~VulkanSwapChain() override;

 private:
  friend GpuErrorPtr InitializeVulkanSwapChain(VulkanSwapChain& swap_chain, VulkanSwapChain* previous);
  friend GpuErrorPtr PresentVulkanSwapChain(VulkanSwapChain& swap_chain);
  friend GpuErrorPtr GetCurrentVulkanSwapChainTexture(VulkanSwapChain& swap_chain, bool reentered,
                                                      GpuRef<GpuTexture>& out);

  GpuRef<VulkanDevice> device_;
  VulkanXlibWindow window_;
  WGPUTextureDescriptor descriptor_;
  VkPresentModeKHR present_mode_;
  uint32_t backend_type_;

  VulkanSwapChainConfig config_;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  std::vector<VkImage> images_;
  std::vector<VkSemaphore> semaphores_;
  uint32_t image_index_ = 0;
  GpuRef<GpuTexture> blit_texture_;
  GpuRef<GpuTexture> current_texture_;
};

VulkanResultOr<VulkanSurfaceInfo> GatherVulkanSurfaceInfo(const VulkanDevice& device, VkSurfaceKHR surface);
// FIFO unless the requested mode is offered; at least three images; the requested format when the
// surface offers it in sRGB non-linear space, else B8G8R8A8 with a blit (as with any size the surface
// cannot take); the current transform; opaque composition when offered.
GpuErrorPtr ChooseVulkanSwapChainConfig(const VulkanSwapChain& swap_chain, const VulkanSurfaceInfo& info,
                                        VulkanSwapChainConfig& out);
GpuErrorPtr CreateVulkanXlibSurface(VulkanDevice& device, const VulkanXlibWindow& window, VkSurfaceKHR* out);

// With `previous` (null, or the swap chain this one replaces, or this one to re-create it in place).
GpuErrorPtr InitializeVulkanSwapChain(VulkanSwapChain& swap_chain, VulkanSwapChain* previous);
GpuErrorPtr GetCurrentVulkanSwapChainTexture(VulkanSwapChain& swap_chain, bool reentered, GpuRef<GpuTexture>& out);
GpuErrorPtr PresentVulkanSwapChain(VulkanSwapChain& swap_chain);

// How long an acquire waits for an image before it fails (the device stays usable).
inline constexpr uint64_t kVulkanAcquireTimeoutNanoseconds = 2'000'000'000;

inline constexpr char kSwapChainBackendTypeFormat[] =
    "A swap chain of back-end type %d cannot be replaced by one of back-end type %d.";
inline constexpr char kSwapChainOtherInstanceMessage[] =
    "The previous swap chain belongs to a device of another Vulkan instance.";
inline constexpr char kSwapChainOutOfDateAgainMessage[] =
    "The swapchain is out of date again right after it was created for the surface anew.";
inline constexpr char kSwapChainAcquireTimeoutMessage[] = "No swapchain image became available in time.";

inline constexpr int32_t kCheckVulkanSurfaceInfo = 1521;
inline constexpr int32_t kCheckVulkanSwapChainInit = 1522;
inline constexpr int32_t kCheckVulkanSwapChainAcquire = 1523;
inline constexpr int32_t kCheckVulkanSwapChainPresent = 1524;
inline constexpr int32_t kCheckVulkanSwapChainConfig = 1525;
inline constexpr int32_t kCheckVulkanSurfaceCreate = 1526;

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_SWAP_CHAIN_H_
