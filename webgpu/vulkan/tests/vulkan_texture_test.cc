// Texture images, clears and usage barriers, and the attachments and viewport of recorded passes,
// on the CPU driver. Single driver calls are wrapped to see what was recorded.
#include <gtest/gtest.h>

#include <vector>

#include "webgpu/vulkan/tests/vulkan_render_fixture.h"
#include "webgpu/vulkan/vulkan_queue.h"
#include "webgpu/vulkan/vulkan_render_pass.h"

namespace webgpu {
namespace {

// What the wrapped calls saw.
struct Recorded {
  // The driver's own functions, saved by SetUp. Each wrapper notes its arguments and then calls
  // through, so the commands are still recorded and the validation layer still sees them.
  PFN_vkCmdClearColorImage clear_color = nullptr;
  PFN_vkCmdClearDepthStencilImage clear_depth_stencil = nullptr;
  PFN_vkCreateFramebuffer create_framebuffer = nullptr;
  PFN_vkCmdBeginRenderPass begin_render_pass = nullptr;
  // Gets one entry per call, so the size tells how many clears were recorded and not only their
  // values.
  std::vector<VkClearColorValue> colors;
  std::vector<VkClearDepthStencilValue> depth_stencils;
  std::vector<uint32_t> framebuffer_attachments;
  std::vector<uint32_t> clear_value_counts;
  PFN_vkCmdPushConstants push_constants = nullptr;
  std::vector<std::pair<float, float>> pushed_ranges;
};
// Global because Vulkan function pointers carry no user data for the wrappers to find the test by.
Recorded recorded;

void VKAPI_PTR ClearColor(VkCommandBuffer buffer, VkImage image, VkImageLayout layout, const VkClearColorValue* color,
                          uint32_t count, const VkImageSubresourceRange* ranges) {
  // The value is copied because the pointer need not outlive the call. One colour serves all
  // ranges: count is the number of ranges, not of colours.
  recorded.colors.push_back(*color);
  recorded.clear_color(buffer, image, layout, color, count, ranges);
}
void VKAPI_PTR ClearDepthStencil(VkCommandBuffer buffer, VkImage image, VkImageLayout layout,
                                 const VkClearDepthStencilValue* value, uint32_t count,
                                 const VkImageSubresourceRange* ranges) {
  recorded.depth_stencils.push_back(*value);
  recorded.clear_depth_stencil(buffer, image, layout, value, count, ranges);
}
VkResult VKAPI_PTR CreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo* info,
                                     const VkAllocationCallbacks* allocator, VkFramebuffer* out) {
  recorded.framebuffer_attachments.push_back(info->attachmentCount);
  return recorded.create_framebuffer(device, info, allocator, out);
}
void VKAPI_PTR BeginRenderPassHook(VkCommandBuffer buffer, const VkRenderPassBeginInfo* info,
                                   VkSubpassContents contents) {
  // This is the length of the clear value array, which can be larger than the number of
  // attachments that are cleared.
  recorded.clear_value_counts.push_back(info->clearValueCount);
  recorded.begin_render_pass(buffer, info, contents);
}

void VKAPI_PTR PushConstants(VkCommandBuffer buffer, VkPipelineLayout layout, VkShaderStageFlags stages, uint32_t offset,
                             uint32_t size, const void* values) {
  // Reads two floats whatever offset and size say, so a push that passes through here has to hold
  // at least 8 bytes.
  const auto* range = static_cast<const float*>(values);
  recorded.pushed_ranges.emplace_back(range[0], range[1]);
  recorded.push_constants(buffer, layout, stages, offset, size, values);
}

class VulkanTextureTest : public VulkanRenderTest {
 protected:
  void SetUp() override {
    VulkanRenderTest::SetUp();
    // Without this check a skipped base SetUp would go on to use a device that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    // Has to precede the exchanges, or the saved driver functions would be lost and the wrappers
    // would call null.
    recorded = Recorded{};
    VulkanProcedureTable& procs = device_->mutable_procs();
    recorded.clear_color = std::exchange(procs.vkCmdClearColorImage, &ClearColor);
    recorded.clear_depth_stencil = std::exchange(procs.vkCmdClearDepthStencilImage, &ClearDepthStencil);
    recorded.create_framebuffer = std::exchange(procs.vkCreateFramebuffer, &CreateFramebuffer);
    recorded.begin_render_pass = std::exchange(procs.vkCmdBeginRenderPass, &BeginRenderPassHook);
    recorded.push_constants = std::exchange(procs.vkCmdPushConstants, &PushConstants);
  }

  // The expectation does not stop the test, and a null result is handed on for the caller to
  // check.
  VulkanTexture* Vulkan(GpuTexture* texture) {
    GpuErrorPtr error;
    VulkanTexture* part = GetVulkanTexture(*device_, texture, &error);
    EXPECT_NE(part, nullptr) << ErrorText(error);
    return part;
  }
  // The tests that call transitions and clears directly record into the queue's own context,
  // without an encoder.
  VulkanRecordingContext& context() { return device_->vulkan_queue()->recording_context(); }
};

TEST_F(VulkanTextureTest, StorageBgra8IsMutableWithRgba8ListedFirst) {
  VulkanTexture* texture = Vulkan(Texture(WGPUTextureFormat_BGRA8Unorm, WGPUTextureUsage_StorageBinding, 16, 16));
  ASSERT_NE(texture, nullptr);
  // A mutable format lets a view use another format than the image, here RGBA8 over a BGRA8 image.
  EXPECT_TRUE(texture->create_flags() & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);
  // The list is checked only where the device has the extension; the mutable flag is expected
  // either way.
  if (device_->features().extensions & VulkanExtensionBit(VulkanDeviceExtension::ImageFormatList)) {
    EXPECT_EQ(texture->view_format_list(),
              (std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM}));
  }
  // Without storage the format stays fixed.
  VulkanTexture* sampled = Vulkan(Texture(WGPUTextureFormat_BGRA8Unorm, WGPUTextureUsage_TextureBinding, 16, 16));
  EXPECT_FALSE(sampled->create_flags() & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);
  EXPECT_TRUE(sampled->view_format_list().empty());
}

TEST_F(VulkanTextureTest, CubeCompatibleNeedsSixSquareLayers) {
  struct Case {
    uint32_t width, height, layers;
    bool cube;
  };
  // Each failing case breaks one condition: 256 by 128 is not square, and five layers are one
  // short of a cube's six faces. Vulkan forbids the flag on such images.
  for (const Case& c : {Case{256, 256, 6, true}, Case{256, 128, 6, false}, Case{256, 256, 5, false}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.layers);
    VulkanTexture* texture =
        Vulkan(Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, c.width, c.height, c.layers));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ((texture->create_flags() & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) != 0, c.cube);
    // Clears need transfer destinations.
    EXPECT_TRUE(texture->vulkan_usage() & VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  }
}

TEST_F(VulkanTextureTest, RepeatedUsagesBarrierOnlyWhenWriting) {
  struct Case {
    const char* name;
    uint32_t usage;
    bool external_change;
    // Barriers expected when the same usage is asked for a second time.
    size_t second_barriers;
  };
  // A read after the same read needs neither a layout change nor ordering. Storage use may write,
  // so it needs a barrier to order the accesses even though the usage is unchanged. A changed
  // external state also forces one for a plain read.
  const Case cases[] = {
      {"sampled twice", WGPUTextureUsage_TextureBinding, false, 0},
      {"copy source twice", WGPUTextureUsage_CopySrc, false, 0},
      {"storage twice", WGPUTextureUsage_StorageBinding, false, 1},
      {"sampled twice across an external state change", WGPUTextureUsage_TextureBinding, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new texture for each case, so the first transition starts from the undefined layout and
    // always gives one barrier.
    GpuTexture* core = Texture(WGPUTextureFormat_RGBA8Unorm,
                               WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding |
                                   WGPUTextureUsage_CopySrc,
                               16, 16);
    VulkanTexture* texture = Vulkan(core);
    ASSERT_NE(texture, nullptr);
    std::vector<VkImageMemoryBarrier> barriers;
    VkPipelineStageFlags source = 0, destination = 0;
    TransitionVulkanTextureUsage(*texture, c.usage, core->full_range(), barriers, source, destination);
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    // Set by hand to act as a change from outside; without it this case would equal the first and
    // expect 0 barriers.
    if (c.external_change) texture->external_state = 2;
    // Emptied so that the size counts the second transition alone.
    barriers.clear();
    TransitionVulkanTextureUsage(*texture, c.usage, core->full_range(), barriers, source, destination);
    EXPECT_EQ(barriers.size(), c.second_barriers);
  }
}

TEST_F(VulkanTextureTest, PassTransitionsSplitToTheChangedLayer) {
  GpuTexture* core = Texture(WGPUTextureFormat_RGBA8Unorm,
                             WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment, 16, 16, 4);
  VulkanTexture* texture = Vulkan(core);
  ASSERT_NE(texture, nullptr);
  std::vector<VkImageMemoryBarrier> barriers;
  VkPipelineStageFlags source = 0, destination = 0;
  // Puts all four layers into the sampled layout, which gives the pass below a uniform starting
  // state.
  TransitionVulkanTextureUsage(*texture, WGPUTextureUsage_TextureBinding, core->full_range(), barriers, source,
                               destination);
  // The pass renders to layer 2 only and samples nothing else.
  PerSubresourceStore<uint32_t> pass(kGpuAspectColor, 4, 1, 0);
  // Layers 0, 1 and 3 keep the usage 0 the store was filled with. That means the pass does not
  // touch them, so they must get no barrier.
  pass.Set(0, 2, 0, WGPUTextureUsage_RenderAttachment);
  barriers.clear();
  TransitionVulkanTextureForPass(*texture, context(), pass, barriers, source, destination);
  ASSERT_EQ(barriers.size(), 1u);
  EXPECT_EQ(barriers[0].subresourceRange.baseArrayLayer, 2u);
  EXPECT_EQ(barriers[0].subresourceRange.layerCount, 1u);
  EXPECT_EQ(barriers[0].oldLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(barriers[0].newLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // Layer 1 was not in the pass and keeps the layout from the first transition.
  EXPECT_EQ(texture->CurrentLayout(kGpuAspectColor, 1, 0), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // Sampled again everywhere, the record folds back into one value: the next change is one barrier.
  PerSubresourceStore<uint32_t> sampled(kGpuAspectColor, 4, 1, WGPUTextureUsage_TextureBinding);
  barriers.clear();
  TransitionVulkanTextureForPass(*texture, context(), sampled, barriers, source, destination);
  // Layers 0, 1 and 3 are already sampled and reading them again needs nothing, so only layer 2
  // has to move back.
  ASSERT_EQ(barriers.size(), 1u);
  EXPECT_EQ(barriers[0].subresourceRange.baseArrayLayer, 2u);
  EXPECT_TRUE(texture->last_usage().AspectUniform(0));
  barriers.clear();
  TransitionVulkanTextureUsage(*texture, WGPUTextureUsage_CopySrc, core->full_range(), barriers, source, destination);
  ASSERT_EQ(barriers.size(), 1u);
  EXPECT_EQ(barriers[0].subresourceRange.layerCount, 4u);
}

TEST_F(VulkanTextureTest, SharedTexturesAreAcquiredFromTheirQueueFamily) {
  PerSubresourceStore<uint32_t> sampled(kGpuAspectColor, 1, 1, WGPUTextureUsage_TextureBinding);
  struct Case {
    const char* name;
    bool initialized;
    std::vector<std::pair<VkImageLayout, VkImageLayout>> layouts;  // per barrier, old and new
  };
  // Without contents the old layout can be undefined, and one barrier both takes ownership and
  // reaches the sampled layout. With contents the first barrier goes from general to general and
  // only takes ownership, and the second changes the layout.
  const Case cases[] = {
      {"uninitialised: one barrier from undefined", false,
       {{VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}}},
      {"initialised with pending layouts: ownership, then the pass's layout", true,
       {{VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL},
        {VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuTexture* core = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, 16, 16);
    VulkanTexture* texture = Vulkan(core);
    ASSERT_NE(texture, nullptr);
    // Decides which case applies: contents that are marked initialised must survive the transfer,
    // others may be thrown away.
    core->SetContentInitialized(core->full_range(), c.initialized);
    texture->external_state = 1;
    texture->export_queue_family = 7;
    // Release and acquire of an ownership transfer must name the same pair of layouts. The acquire
    // therefore uses this pair and not the layout that the pass wants.
    texture->pending_acquire_old_layout = VK_IMAGE_LAYOUT_GENERAL;
    texture->pending_acquire_new_layout = VK_IMAGE_LAYOUT_GENERAL;
    std::vector<VkImageMemoryBarrier> barriers;
    VkPipelineStageFlags source = 0, destination = 0;
    TransitionVulkanTextureForPass(*texture, context(), sampled, barriers, source, destination);
    // Fatal, because the loop indexes the expected layouts by barrier.
    ASSERT_EQ(barriers.size(), c.layouts.size());
    for (size_t i = 0; i < barriers.size(); ++i) {
      EXPECT_EQ(barriers[i].oldLayout, c.layouts[i].first) << i;
      EXPECT_EQ(barriers[i].newLayout, c.layouts[i].second) << i;
    }
    // In both cases barrier 0 carries the transfer, from family 7 set above to the device's own.
    // Its source access is 0 because making earlier writes available is the releasing queue's
    // part.
    EXPECT_EQ(barriers[0].srcQueueFamilyIndex, 7u);
    EXPECT_EQ(barriers[0].dstQueueFamilyIndex, device_->queue_family());
    EXPECT_EQ(barriers[0].srcAccessMask, 0u);
    // Both records end at 2, although the state was 1 before the pass.
    EXPECT_EQ(texture->external_state, 2u);
    EXPECT_EQ(texture->last_external_state, 2u);
  }
}

TEST_F(VulkanTextureTest, OnlyWhatThePassReadsIsInitialisedBeforeIt) {
  const uint32_t usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
  GpuTexture* attachment = Texture(WGPUTextureFormat_RGBA8Unorm, usage, 16, 16);
  GpuTexture* sampled = Texture(WGPUTextureFormat_RGBA8Unorm, usage, 16, 16);
  GpuSyncScopeUsage pass;
  // The two lists run in parallel: the usages at index 0 belong to the attachment, those at index
  // 1 to the sampled texture.
  pass.textures = {attachment, sampled};
  pass.texture_usages.emplace_back(kGpuAspectColor, 1, 1, WGPUTextureUsage_RenderAttachment);
  pass.texture_usages.emplace_back(kGpuAspectColor, 1, 1, WGPUTextureUsage_TextureBinding);
  GpuErrorPtr error = TransitionVulkanPassResources(*device_, context(), pass);
  ASSERT_EQ(error, nullptr) << ErrorText(error);
  // The one clear belongs to the sampled texture, as the next two checks show. The attachment is
  // left uninitialised at this point.
  EXPECT_EQ(recorded.colors.size(), 1u);
  EXPECT_FALSE(attachment->IsContentInitialized(attachment->full_range()));
  EXPECT_TRUE(sampled->IsContentInitialized(sampled->full_range()));
}

TEST_F(VulkanTextureTest, ZeroClearOfInitialisedRangeRecordsNothing) {
  GpuTexture* core = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, 16, 16, 2);
  VulkanTexture* texture = Vulkan(core);
  ASSERT_NE(texture, nullptr);
  VulkanResourceServices& services = GetVulkanResourceServices(*device_);
  // Only the difference is compared, so clears counted earlier on this device do not matter.
  const uint64_t clears = services.lazy_clear_count;
  // The first call really clears, and by doing so marks the range as initialised. That mark is
  // what turns the second, identical call into a no-op.
  ASSERT_EQ(ClearVulkanTexture(*texture, context(), core->full_range(), VulkanClearValue::kZero), nullptr);
  EXPECT_EQ(recorded.colors.size(), 2u);  // one per layer
  EXPECT_TRUE(core->IsContentInitialized(core->full_range()));
  recorded.colors.clear();
  ASSERT_EQ(ClearVulkanTexture(*texture, context(), core->full_range(), VulkanClearValue::kZero), nullptr);
  EXPECT_TRUE(recorded.colors.empty());
  EXPECT_TRUE(core->IsContentInitialized(core->full_range()));
  // The counter goes up once per layer cleared: 2 from the first call and 0 from the second.
  EXPECT_EQ(services.lazy_clear_count, clears + 2);
}

TEST_F(VulkanTextureTest, NonZeroClearsUseOne) {
  GpuTexture* depth = Texture(WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_RenderAttachment, 16, 16);
  GpuTexture* sint = Texture(WGPUTextureFormat_RGBA8Sint, WGPUTextureUsage_TextureBinding, 16, 16);
  // The depth stencil and the colour texture go through the same function but end in different
  // Vulkan commands, hence the two separate records below.
  for (GpuTexture* core : {depth, sint}) {
    VulkanTexture* texture = Vulkan(core);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(ClearVulkanTexture(*texture, context(), core->full_range(), VulkanClearValue::kNonZero), nullptr);
  }
  // One command clears both aspects, so there is a single entry with a depth of 1.0 and a stencil
  // of 1.
  ASSERT_EQ(recorded.depth_stencils.size(), 1u);
  EXPECT_EQ(recorded.depth_stencils[0].depth, 1.0f);
  EXPECT_EQ(recorded.depth_stencils[0].stencil, 1u);
  ASSERT_EQ(recorded.colors.size(), 1u);
  // Read as integers because the format is signed integer. The colour is a union, so a float 1.0
  // stored by mistake would show up here as 1065353216.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(recorded.colors[0].int32[i], 1);
  // A non-zero clear is a test pattern, not contents.
  EXPECT_FALSE(sint->IsContentInitialized(sint->full_range()));
}

TEST_F(VulkanTextureTest, EightResolvedColourAttachmentsAndDepthStencilMakeSeventeen) {
  GpuCommandEncoder* encoder = Encoder();
  // The elements are zeroed, so the fields not set below have defined values.
  std::vector<WGPURenderPassColorAttachment> colors(8);
  for (WGPURenderPassColorAttachment& color : colors) {
    // Four samples, because only a multisampled attachment can be resolved. The resolve target
    // below has a single sample.
    color.view = reinterpret_cast<WGPUTextureView>(
        View(Texture(WGPUTextureFormat_R8Unorm, WGPUTextureUsage_RenderAttachment, 16, 16, 1, 1, 4)));
    color.resolveTarget = reinterpret_cast<WGPUTextureView>(
        View(Texture(WGPUTextureFormat_R8Unorm, WGPUTextureUsage_RenderAttachment, 16, 16)));
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
  }
  WGPURenderPassDepthStencilAttachment depth{};
  // Has to have the same sample count as the colour attachments of the pass.
  depth.view = reinterpret_cast<WGPUTextureView>(
      View(Texture(WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_RenderAttachment, 16, 16, 1, 1, 4)));
  depth.depthLoadOp = depth.stencilLoadOp = WGPULoadOp_Clear;
  depth.depthStoreOp = depth.stencilStoreOp = WGPUStoreOp_Store;
  depth.depthClearValue = 1.0f;
  WGPURenderPassDescriptor descriptor{};
  descriptor.colorAttachmentCount = colors.size();
  descriptor.colorAttachments = colors.data();
  descriptor.depthStencilAttachment = &depth;
  Keep(BeginRenderPass(*encoder, descriptor))->End();
  Submit(encoder);
  // 8 colour attachments, 8 resolve targets and 1 depth stencil attachment make 17; depth and
  // stencil share one view.
  EXPECT_EQ(recorded.framebuffer_attachments, std::vector<uint32_t>{17});
  // Clear values are looked up by attachment index, so the resolve targets take up places although
  // they are not cleared. Only 9 of the 17 attachments have a clear load operation.
  EXPECT_EQ(recorded.clear_value_counts, std::vector<uint32_t>{17});
}

TEST_F(VulkanTextureTest, AViewportBeforeAnyPipelinePushesItsDepthRangeOnce) {
  GpuShaderModule* module = Module(R"(
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0, 0.0, 0.5, 1.0); }
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
@fragment fn fs2() -> @location(0) vec4<f32> { return vec4<f32>(0.5); }
)");
  GpuRenderPipeline* first = Pipeline(module, WGPUTextureFormat_RGBA8Unorm);
  GpuRenderPipeline* second = Pipeline(module, WGPUTextureFormat_RGBA8Unorm, "vs", "fs2");
  // If both pipelines were the same object, the switch between the draws would test nothing.
  ASSERT_NE(first, second);
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass =
      BeginPass(encoder, View(Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment)), {0, 0, 0, 0});
  // Push constants need a pipeline layout and none is bound yet, so the range has to be kept until
  // a pipeline is set.
  pass->SetViewport(0, 0, 64, 64, 0.25f, 0.75f);
  pass->SetPipeline(first);
  pass->Draw(3, 1, 0, 0);
  // The range has not changed since the first draw, so the new pipeline must not cause a second
  // push.
  pass->SetPipeline(second);
  pass->Draw(3, 1, 0, 0);
  pass->End();
  Submit(encoder);
  EXPECT_EQ(recorded.pushed_ranges, (std::vector<std::pair<float, float>>{{0.25f, 0.75f}}));
}

TEST(VulkanViewportTest, HeightIsNegatedAndZeroWidthBecomesOne) {
  struct Case {
    SetViewportCmd in;
    VkViewport out;
  };
  // A negative height flips the y axis, and y moves to the other edge to make up for it: 8 + 16
  // gives y 24 with height -16. Vulkan wants a width above 0, so an empty viewport becomes 1 wide
  // at x 0 with height 0, which covers no area, while y is still 24.
  const Case cases[] = {
      {{0, 0, 64, 32, 0, 1}, {0, 32, 64, -32, 0, 1}},
      {{4, 8, 16, 16, 0.25f, 0.75f}, {4, 24, 16, -16, 0.25f, 0.75f}},
      {{4, 8, 0, 16, 0, 1}, {0, 24, 1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const VkViewport v = VulkanViewportOf(c.in);
    // Exact comparison works because these small whole numbers and quarters have exact float
    // values. A height of -0 also equals the 0 expected in the last case.
    EXPECT_EQ(v.x, c.out.x);
    EXPECT_EQ(v.y, c.out.y);
    EXPECT_EQ(v.width, c.out.width);
    EXPECT_EQ(v.height, c.out.height);
    EXPECT_EQ(v.minDepth, c.out.minDepth);
    EXPECT_EQ(v.maxDepth, c.out.maxDepth);
  }
}

}  // namespace
}  // namespace webgpu
