/*
 * Turns an X window into a source of WebGPU textures and presents them. The surface is queried, a
 * configuration is picked from what it offers, and a Vulkan swapchain with its images is built
 * from that. A frame then takes two calls on the same VulkanSwapChain: the acquire leaves a
 * texture in current_texture_ and its index in image_index_, and the present uses both.
 * InitializeVulkanSwapChain has to succeed before the first acquire. If Vulkan reports the
 * swapchain out of date, either call runs it again with the chain as its own predecessor, which
 * keeps the surface and replaces the rest.
 */
#include "webgpu/vulkan/vulkan_swap_chain.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "webgpu/vulkan/vulkan_queue.h"
#include "webgpu/vulkan/vulkan_resources.h"
#include "webgpu/vulkan/vulkan_texture.h"

// The xlib surface's types, as Xlib declares them (its header's macros would collide with ours).
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xlib.h>

namespace webgpu {
namespace {

// Adds a check number to an error on its way up, so that a function can tag a failure with its own
// step.
GpuErrorPtr Pass(GpuErrorPtr error, int32_t check) { return GPU_PASS_ERROR(std::move(error), check); }

// A count query then an array query; a first result other than success or incomplete is Internal,
// named after the entry point.
template <typename T, typename Query>
GpuErrorPtr QueryArray(const char* name, std::vector<T>& out, Query query) {
  uint32_t count = 0;
  // With a null array the query reports how many elements there are and writes none.
  VkResult result = query(&count, nullptr);
  if (result != VK_SUCCESS && result != VK_INCOMPLETE)
    return GPU_ERROR(GpuErrorKind::Internal, name, kCheckVulkanSurfaceInfo);
  out.resize(count);
  if (GpuErrorPtr error = CheckVulkanResult(query(&count, out.data()), name)) return error;
  // The second call writes back how many elements it filled, which can be fewer than were
  // reserved, so the unused tail is cut off.
  out.resize(count);
  return nullptr;
}

}  // namespace

// Stores the request and makes no Vulkan call. Surface, swapchain, images and semaphores stay
// empty until InitializeVulkanSwapChain runs on the object.
VulkanSwapChain::VulkanSwapChain(VulkanDevice* device, VulkanXlibWindow window, const WGPUTextureDescriptor& texture,
                                 VkPresentModeKHR present_mode, uint32_t backend_type)
    : device_(device), window_(window), descriptor_(texture), present_mode_(present_mode), backend_type_(backend_type) {
  // The descriptor is a shallow copy whose pointers belong to the caller and may be gone once the
  // constructor returns. They are cleared because the blit texture is made from this copy much
  // later.
  descriptor_.nextInChain = nullptr;
  descriptor_.label = nullptr;
  descriptor_.viewFormatCount = 0;
  descriptor_.viewFormats = nullptr;
}

VulkanSwapChain::~VulkanSwapChain() {
  VulkanDevice& device = *device_;
  // The textures go first, because current_texture_ wraps an image that belongs to the swapchain
  // destroyed below.
  current_texture_ = nullptr;
  blit_texture_ = nullptr;
  if (!device.services() || !device.deferred_deletions()) return;
  // The surface may only go once its swapchain has: both after the work recorded so far, and after
  // the presentations, whose semaphore waits no fence covers.
  VulkanQueue& queue = *device.vulkan_queue();
  (void)queue.WaitForIdle();
  const VulkanProcedureTable& p = device.procs();
  (void)p.vkQueueWaitIdle(queue.handle());
  // A failed initialization can leave null handles in the vector; vkDestroySemaphore ignores them.
  for (VkSemaphore semaphore : semaphores_) p.vkDestroySemaphore(device.handle(), semaphore, nullptr);
  if (swapchain_ != VK_NULL_HANDLE) p.vkDestroySwapchainKHR(device.handle(), swapchain_, nullptr);
  // The surface is null here if a successor took it over in InitializeVulkanSwapChain, and then it
  // is the successor's to destroy.
  if (surface_ != VK_NULL_HANDLE) p.vkDestroySurfaceKHR(device.instance().instance, surface_, nullptr);
}

// Runs the surface queries one after the other and stops at the first failure. The error travels
// inside the result, so a caller must check ok() before it reads the value.
VulkanResultOr<VulkanSurfaceInfo> GatherVulkanSurfaceInfo(const VulkanDevice& device, VkSurfaceKHR surface) {
  VulkanResultOr<VulkanSurfaceInfo> out;
  const VulkanProcedureTable& p = device.procs();
  const VkPhysicalDevice physical = device.vulkan_adapter().physical_device;
  // The lambda moves `out` away, so it must be used as the operand of a return.
  auto fail = [&out](GpuErrorPtr error) {
    out.error = Pass(std::move(error), kCheckVulkanSurfaceInfo);
    return std::move(out);
  };
  if (GpuErrorPtr error =
          CheckVulkanResult(p.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &out.value.capabilities),
                            "vkGetPhysicalDeviceSurfaceCapabilitiesKHR"))
    return fail(std::move(error));
  // One entry is pushed per family in ascending order, which makes the position in
  // supported_queue_families equal to the family index that ChooseVulkanSwapChainConfig looks up.
  for (uint32_t family = 0; family < device.queue_families().size(); ++family) {
    VkBool32 supported = VK_FALSE;
    if (GpuErrorPtr error = CheckVulkanResult(p.vkGetPhysicalDeviceSurfaceSupportKHR(physical, family, surface, &supported),
                                              "vkGetPhysicalDeviceSurfaceSupportKHR"))
      return fail(std::move(error));
    out.value.supported_queue_families.push_back(supported == VK_TRUE);
  }
  if (GpuErrorPtr error = QueryArray("vkGetPhysicalDeviceSurfaceFormatsKHR", out.value.formats,
                                     [&](uint32_t* count, VkSurfaceFormatKHR* formats) {
                                       return p.vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, count, formats);
                                     }))
    return fail(std::move(error));
  if (GpuErrorPtr error = QueryArray("vkGetPhysicalDeviceSurfacePresentModesKHR", out.value.present_modes,
                                     [&](uint32_t* count, VkPresentModeKHR* modes) {
                                       return p.vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, count,
                                                                                          modes);
                                     }))
    return fail(std::move(error));
  return out;
}

// Fills a local config and copies it to `out` at the end, so a failure leaves the earlier
// configuration untouched.
GpuErrorPtr ChooseVulkanSwapChainConfig(const VulkanSwapChain& swap_chain, const VulkanSurfaceInfo& info,
                                        VulkanSwapChainConfig& out) {
  const WGPUTextureDescriptor& wanted = swap_chain.texture_descriptor();
  const VkSurfaceCapabilitiesKHR& caps = info.capabilities;
  const VulkanDevice& device = *swap_chain.device();
  // The size test comes first so that the lookup after it cannot run past the vector.
  if (device.queue_family() >= info.supported_queue_families.size() ||
      !info.supported_queue_families[device.queue_family()])
    return GPU_ERROR(GpuErrorKind::Validation, "The device's queue cannot present to the surface.",
                     kCheckVulkanSwapChainConfig);
  VulkanSwapChainConfig config;
  // Vulkan requires surfaces to support FIFO, so this default needs no lookup.
  config.present_mode = VK_PRESENT_MODE_FIFO_KHR;
  if (std::find(info.present_modes.begin(), info.present_modes.end(), swap_chain.requested_present_mode()) !=
      info.present_modes.end())
    config.present_mode = swap_chain.requested_present_mode();
  // Three images, raised to the surface's minimum and then cut to its maximum, where a maximum of
  // 0 means no limit. A minimum of 2 without a limit gives 3, a minimum of 4 gives 4, and a
  // minimum and maximum of 2 give 2.
  config.image_count = std::max(caps.minImageCount, 3u);
  if (caps.maxImageCount != 0) config.image_count = std::min(config.image_count, caps.maxImageCount);
  // A surface of fixed size takes only that size.
  if (caps.currentExtent.width != 0xFFFFFFFFu) {
    // This can differ from the requested size, for instance after the window was resized, and
    // needs_blit then becomes true.
    config.width = caps.currentExtent.width;
    config.height = caps.currentExtent.height;
  } else {
    // A current width of 0xFFFFFFFF means that the swapchain decides the size. The request is
    // clamped to the surface's range: 5000 against a maximum of 4096 gives 4096, and the
    // difference leads to a blit.
    config.width = std::clamp(wanted.size.width, caps.minImageExtent.width, caps.maxImageExtent.width);
    config.height = std::clamp(wanted.size.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  }
  const VkFormat requested = VulkanFormatOf(wanted.format);
  // Format and colour space have to match within one entry, since a surface lists them as pairs.
  auto offered = [&](VkFormat format) {
    return std::any_of(info.formats.begin(), info.formats.end(), [&](const VkSurfaceFormatKHR& f) {
      return f.format == format && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    });
  };
  if (requested != VK_FORMAT_UNDEFINED && offered(requested)) {
    config.format = requested;
    config.webgpu_format = wanted.format;
  } else if (offered(VK_FORMAT_B8G8R8A8_UNORM)) {
    config.format = VK_FORMAT_B8G8R8A8_UNORM;
    config.webgpu_format = WGPUTextureFormat_BGRA8Unorm;
  } else {
    return GPU_ERROR(GpuErrorKind::Validation, "The surface offers no format the swap chain can use.",
                     kCheckVulkanSwapChainConfig);
  }
  config.color_space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  // Also true when the requested format has no Vulkan counterpart: `requested` is then undefined
  // and config.format is the BGRA8 fallback.
  config.needs_blit =
      config.format != requested || config.width != wanted.size.width || config.height != wanted.size.height;
  // The images are rendered to, cleared and blitted into.
  config.webgpu_usage = config.needs_blit ? uint32_t{WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst}
                                          : wanted.usage | WGPUTextureUsage_CopyDst;
  const GpuFormatRecord& format = device.GetFormat(config.webgpu_format);
  // vkCreateSwapchainKHR accepts just the usages that the surface lists as supported, hence the
  // mask.
  config.usage = (VulkanImageUsageOf(config.webgpu_usage, format) | VK_IMAGE_USAGE_TRANSFER_DST_BIT) &
                 caps.supportedUsageFlags;
  config.pre_transform = caps.currentTransform;
  // Opaque if offered, otherwise the lowest offered bit, because the swapchain takes a single mode
  // and not a set. x & -x keeps that bit: 0b1010 becomes 0b0010.
  config.composite_alpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                               ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                               : static_cast<VkCompositeAlphaFlagBitsKHR>(caps.supportedCompositeAlpha &
                                                                          -caps.supportedCompositeAlpha);
  out = config;
  return nullptr;
}

// On success the surface belongs to the caller; InitializeVulkanSwapChain stores it in surface_.
GpuErrorPtr CreateVulkanXlibSurface(VulkanDevice& device, const VulkanXlibWindow& window, VkSurfaceKHR* out) {
  const VulkanInstanceState& instance = device.instance();
  // Tested first, because the entry point may be used only if the instance was created with the
  // extension.
  if (!(instance.global.extensions & VulkanExtensionBit(VulkanInstanceExtension::XlibSurface)))
    return GPU_ERROR(GpuErrorKind::Validation, "The Vulkan instance cannot present to X windows.",
                     kCheckVulkanSurfaceCreate);
  auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
      instance.procs.vkGetInstanceProcAddr(instance.instance, "vkCreateXlibSurfaceKHR"));
  // vkGetInstanceProcAddr returns null for a command that the instance does not have.
  if (!create)
    return GPU_ERROR(GpuErrorKind::Internal, std::string(kMissingVulkanProcLeadIn) + "vkCreateXlibSurfaceKHR",
                     kCheckVulkanSurfaceCreate);
  VkXlibSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
  info.dpy = static_cast<Display*>(window.display);
  info.window = window.window;
  if (GpuErrorPtr error = CheckVulkanResult(create(instance.instance, &info, nullptr, out), "vkCreateXlibSurfaceKHR"))
    return Pass(std::move(error), kCheckVulkanSurfaceCreate);
  return nullptr;
}

// Builds surface, configuration, swapchain, image list and semaphores in that order, since each
// step reads what the one before it produced. The checks on `previous` run before anything is
// taken from it. After them it is stripped of its parts, and a later failure does not give them
// back.
GpuErrorPtr InitializeVulkanSwapChain(VulkanSwapChain& swap_chain, VulkanSwapChain* previous) {
  VulkanDevice& device = *swap_chain.device_;
  const VulkanProcedureTable& p = device.procs();
  auto fail = [](GpuErrorPtr error) { return Pass(std::move(error), kCheckVulkanSwapChainInit); };
  GetVulkanResourceServices(device);
  VkSwapchainKHR old_swapchain = VK_NULL_HANDLE;
  if (previous) {
    if (previous->backend_type_ != WGPUBackendType_Vulkan)
      return fail(GPU_ERROR(GpuErrorKind::Validation,
                            absl::StrFormat(kSwapChainBackendTypeFormat, previous->backend_type_,
                                            static_cast<int>(WGPUBackendType_Vulkan)),
                            kCheckVulkanSwapChainInit));
    // A surface belongs to its instance, so it can pass between two devices of one instance but
    // not across instances.
    if (&previous->device_->instance() != &device.instance())
      return fail(GPU_ERROR(GpuErrorKind::Validation, kSwapChainOtherInstanceMessage, kCheckVulkanSwapChainInit));
    // The previous chain gives up its surface here, so its destructor will not destroy it. With
    // the chain as its own predecessor the swap changes nothing.
    std::swap(swap_chain.surface_, previous->surface_);
    if (previous == &swap_chain) std::swap(swap_chain.surface_, previous->surface_);
    const uint64_t serial = VulkanPendingSerial(device);
    // The old handle is queued for deletion after the work recorded so far, and until then it can
    // still be named as oldSwapchain below. Clearing the member keeps the previous chain's
    // destructor from destroying it a second time.
    old_swapchain = std::exchange(previous->swapchain_, VK_NULL_HANDLE);
    device.deferred_deletions()->DeleteWhenUnused(old_swapchain, serial);
    for (VkSemaphore semaphore : previous->semaphores_) device.deferred_deletions()->DeleteWhenUnused(semaphore, serial);
    previous->semaphores_.clear();
    // The images are the old swapchain's own and go with it, so their handles are simply
    // forgotten.
    previous->images_.clear();
  }
  if (swap_chain.surface_ == VK_NULL_HANDLE) {
    if (GpuErrorPtr error = CreateVulkanXlibSurface(device, swap_chain.window_, &swap_chain.surface_))
      return fail(std::move(error));
  }
  VulkanResultOr<VulkanSurfaceInfo> info = GatherVulkanSurfaceInfo(device, swap_chain.surface_);
  if (!info.ok()) return fail(std::move(info.error));
  if (GpuErrorPtr error = ChooseVulkanSwapChainConfig(swap_chain, info.value, swap_chain.config_))
    return fail(std::move(error));
  const VulkanSwapChainConfig& config = swap_chain.config_;

  VkSwapchainCreateInfoKHR create{};
  create.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  create.surface = swap_chain.surface_;
  create.minImageCount = config.image_count;
  create.imageFormat = config.format;
  create.imageColorSpace = config.color_space;
  create.imageExtent = {config.width, config.height};
  create.imageArrayLayers = 1;
  create.imageUsage = config.usage;
  create.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  create.preTransform = config.pre_transform;
  create.compositeAlpha = config.composite_alpha;
  create.presentMode = config.present_mode;
  // With clipping off, the implementation may not discard pixels that other windows cover.
  create.clipped = VK_FALSE;
  // Naming the swapchain being replaced retires it and lets the driver reuse its resources. It is
  // null on a first creation.
  create.oldSwapchain = old_swapchain;
  if (GpuErrorPtr error = CheckVulkanResult(p.vkCreateSwapchainKHR(device.handle(), &create, nullptr, &swap_chain.swapchain_),
                                            "vkCreateSwapchainKHR")) {
    // The destructor tests this member against null, so nothing else may be left in it after a
    // failure.
    swap_chain.swapchain_ = VK_NULL_HANDLE;
    return fail(std::move(error));
  }
  // image_count was passed as a minimum and the driver may create more images, so the real number
  // is asked for.
  uint32_t count = 0;
  if (GpuErrorPtr error = CheckVulkanResult(p.vkGetSwapchainImagesKHR(device.handle(), swap_chain.swapchain_, &count, nullptr),
                                            "vkGetSwapchainImagesKHR"))
    return fail(std::move(error));
  swap_chain.images_.resize(count);
  if (GpuErrorPtr error = CheckVulkanResult(
          p.vkGetSwapchainImagesKHR(device.handle(), swap_chain.swapchain_, &count, swap_chain.images_.data()),
          "vkGetSwapchainImagesKHR"))
    return fail(std::move(error));
  // One semaphore per image, found by image index, for the presentation to wait on. They start as
  // null so that a failure halfway leaves null handles behind.
  swap_chain.semaphores_.assign(count, VK_NULL_HANDLE);
  for (VkSemaphore& semaphore : swap_chain.semaphores_) {
    VkSemaphoreCreateInfo semaphore_info{};
    semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    if (GpuErrorPtr error =
            CheckVulkanResult(p.vkCreateSemaphore(device.handle(), &semaphore_info, nullptr, &semaphore), "vkCreateSemaphore"))
      return fail(std::move(error));
  }
  return nullptr;
}

// Acquires the next image and hands out the texture to draw into: the wrapped swapchain image, or
// the blit texture if the configuration needs one. A first call passes false for `reentered`. The
// function passes true itself after one re-creation, so a surface that keeps going out of date
// ends in an error and not in endless recursion.
GpuErrorPtr GetCurrentVulkanSwapChainTexture(VulkanSwapChain& swap_chain, bool reentered, GpuRef<GpuTexture>& out) {
  VulkanDevice& device = *swap_chain.device_;
  const VulkanProcedureTable& p = device.procs();
  auto fail = [](GpuErrorPtr error) { return Pass(std::move(error), kCheckVulkanSwapChainAcquire); };
  // Each acquire gets a fresh semaphore, since the image index is not known until the acquire has
  // returned.
  VkSemaphoreCreateInfo semaphore_info{};
  semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  VkSemaphore semaphore = VK_NULL_HANDLE;
  if (GpuErrorPtr error =
          CheckVulkanResult(p.vkCreateSemaphore(device.handle(), &semaphore_info, nullptr, &semaphore), "vkCreateSemaphore"))
    return fail(std::move(error));
  // Bounded: a swapchain that never frees an image fails the acquire instead of hanging the device.
  const VkResult result = p.vkAcquireNextImageKHR(device.handle(), swap_chain.swapchain_,
                                                  kVulkanAcquireTimeoutNanoseconds, semaphore, VK_NULL_HANDLE,
                                                  &swap_chain.image_index_);
  VulkanRecordingContext& context = device.vulkan_queue()->recording_context();
  if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) {
    // The next submission waits on this semaphore, so recorded work does not touch the image
    // before the presentation engine has released it. A suboptimal result delivers an image and
    // signals the semaphore as well.
    context.wait_semaphores.push_back(semaphore);
  } else {
    device.deferred_deletions()->DeleteWhenUnused(semaphore, VulkanPendingSerial(device));
    if (result == VK_ERROR_OUT_OF_DATE_KHR) {
      if (reentered)
        return fail(GPU_ERROR(GpuErrorKind::Internal, kSwapChainOutOfDateAgainMessage, kCheckVulkanSwapChainAcquire));
      // This replaces swapchain_, images_, semaphores_ and config_, so the retry has to read them
      // from the chain again.
      if (GpuErrorPtr error = InitializeVulkanSwapChain(swap_chain, &swap_chain)) return fail(std::move(error));
      return GetCurrentVulkanSwapChainTexture(swap_chain, true, out);
    }
    if (result == VK_TIMEOUT || result == VK_NOT_READY)
      return fail(GPU_ERROR(GpuErrorKind::Internal, kSwapChainAcquireTimeoutMessage, kCheckVulkanSwapChainAcquire));
    return fail(CheckVulkanResult(result, "vkAcquireNextImageKHR"));
  }
  const VulkanSwapChainConfig& config = swap_chain.config_;
  // The wrapper follows the configuration, not the request, because the swapchain's size and
  // format can differ from what was asked for.
  WGPUTextureDescriptor descriptor{};
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {config.width, config.height, 1};
  descriptor.format = static_cast<WGPUTextureFormat>(config.webgpu_format);
  descriptor.usage = config.webgpu_usage;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(&device, descriptor));
  auto part = std::make_unique<VulkanTexture>(&device, texture.get());
  // Installing this part up front means that GetVulkanTexture finds it and does not create an
  // image of its own.
  part->SetForeignImage(swap_chain.images_[swap_chain.image_index_]);
  texture->set_backend_part(std::move(part));
  swap_chain.current_texture_ = texture;
  GpuRef<GpuTexture> handed = texture;
  if (config.needs_blit) {
    // The caller gets a texture of the requested size and format. CopySrc is added because the
    // present blits from it.
    WGPUTextureDescriptor blit = swap_chain.descriptor_;
    blit.usage |= WGPUTextureUsage_CopySrc;
    swap_chain.blit_texture_ = GpuRef<GpuTexture>::Adopt(new GpuTexture(&device, blit));
    GpuErrorPtr error;
    // Creates the Vulkan image right away, so that a failure shows up here and not at the first
    // use.
    if (!GetVulkanTexture(device, swap_chain.blit_texture_.get(), &error)) {
      swap_chain.blit_texture_ = nullptr;
      return fail(std::move(error));
    }
    handed = swap_chain.blit_texture_;
  }
  out = std::move(handed);
  return nullptr;
}

// Records the last commands of the frame, submits them with a semaphore to signal, and queues a
// presentation that waits on it. It needs a texture from GetCurrentVulkanSwapChainTexture and
// drops it before presenting.
GpuErrorPtr PresentVulkanSwapChain(VulkanSwapChain& swap_chain) {
  VulkanDevice& device = *swap_chain.device_;
  const VulkanProcedureTable& p = device.procs();
  auto fail = [](GpuErrorPtr error) { return Pass(std::move(error), kCheckVulkanSwapChainPresent); };
  if (!swap_chain.current_texture_)
    return fail(GPU_ERROR(GpuErrorKind::Validation, "Nothing was acquired to present.", kCheckVulkanSwapChainPresent));
  VulkanQueue& queue = *device.vulkan_queue();
  VulkanRecordingContext& context = queue.recording_context();
  auto* current = static_cast<VulkanTexture*>(swap_chain.current_texture_->backend_part());
  if (swap_chain.config_.needs_blit && swap_chain.blit_texture_) {
    GpuTexture& blit_core = *swap_chain.blit_texture_;
    auto* blit = static_cast<VulkanTexture*>(blit_core.backend_part());
    // Clears whatever was not drawn, so that the blit does not read undefined contents.
    if (GpuErrorPtr error = EnsureVulkanTextureInitialized(*blit, context, blit_core.full_range()))
      return fail(std::move(error));
    // These two transitions put the images into the layouts that vkCmdBlitImage names below.
    RecordVulkanTextureTransition(*blit, context, WGPUTextureUsage_CopySrc, blit_core.full_range());
    RecordVulkanTextureTransition(*current, context, WGPUTextureUsage_CopyDst,
                                  swap_chain.current_texture_->full_range());
    // The near corners stay at zero. Unlike an image copy, a blit can scale and convert formats:
    // 800x600 into 1024x768 is stretched with linear filtering.
    VkImageBlit region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffsets[1] = {static_cast<int32_t>(blit_core.width()), static_cast<int32_t>(blit_core.height()), 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstOffsets[1] = {static_cast<int32_t>(swap_chain.config_.width),
                            static_cast<int32_t>(swap_chain.config_.height), 1};
    p.vkCmdBlitImage(context.command_buffer, blit->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, current->image(),
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_LINEAR);
    // The recorded blit still refers to this texture, so the context takes a reference before the
    // chain drops its own.
    context.references.push_back(GpuRef<GpuRefCounted>(swap_chain.blit_texture_.get()));
    swap_chain.blit_texture_ = nullptr;
  }
  // An image never drawn to is presented cleared.
  if (GpuErrorPtr error =
          EnsureVulkanTextureInitialized(*current, context, swap_chain.current_texture_->full_range()))
    return fail(std::move(error));
  RecordVulkanTextureTransition(*current, context, kVulkanPresentUsage, swap_chain.current_texture_->full_range());
  // The presentation waits on a semaphore that this submission signals, so the context must count
  // as having work even if nothing else was recorded.
  context.needs_submit = true;
  const VkSemaphore signal = swap_chain.semaphores_[swap_chain.image_index_];
  context.signal_semaphores.push_back(signal);
  if (GpuErrorPtr error = SubmitVulkanRecordingContext(queue)) return fail(std::move(error));
  // The submission has moved the queue's serials on, so the device is given the new ones.
  device.SetCommandSerials(queue.pending_serial(), queue.last_completed_serial());

  VkPresentInfoKHR present{};
  present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &signal;
  present.swapchainCount = 1;
  present.pSwapchains = &swap_chain.swapchain_;
  present.pImageIndices = &swap_chain.image_index_;
  // Cleared whatever the presentation returns, so a second present without an acquire stops at the
  // check at the top.
  swap_chain.current_texture_ = nullptr;
  const VkResult result = p.vkQueuePresentKHR(queue.handle(), &present);
  // The result is looked at after the tick, so an error from Tick is reported ahead of one from
  // the presentation.
  if (GpuErrorPtr error = queue.Tick()) return fail(std::move(error));
  if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) return nullptr;
  // The chain is rebuilt at once, and the caller sees success if that works.
  if (result == VK_ERROR_OUT_OF_DATE_KHR) return InitializeVulkanSwapChain(swap_chain, &swap_chain);
  return fail(CheckVulkanResult(result, "vkQueuePresentKHR"));
}

}  // namespace webgpu
