/*
 * Checks what a texture derives from its descriptor when it is constructed: the internal usage
 * widened by device toggles, the set of view formats, the per-subresource initialised flags and
 * its place in the device's live list. Two helpers supply a device with chosen toggles and a 16x16
 * descriptor, and the tests construct the texture object directly from them. The usage the client
 * asked for and the internal usage are compared separately, because the toggles may add bits to
 * the second but must leave the first as it was.
 */
#include "webgpu/core/texture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

// Builds a fresh device with just the listed toggles set in its descriptor, so that one case
// cannot affect the next.
GpuRef<PlainDevice> MakeDevice(std::initializer_list<int> toggles) {
  GpuDeviceDescriptor descriptor;
  for (int toggle : toggles) descriptor.toggles.set(toggle);
  return NewPlainDevice(descriptor);
}

// The layers argument fills the third size component, so for a 3D texture it is the depth and not
// a number of array layers. The defaults give one layer and one level, a single subresource for a
// one-aspect format.
WGPUTextureDescriptor Descriptor(WGPUTextureFormat format, uint32_t usage, uint32_t layers = 1, uint32_t mips = 1,
                                 WGPUTextureDimension dimension = WGPUTextureDimension_2D) {
  WGPUTextureDescriptor descriptor{};
  descriptor.usage = usage;
  descriptor.dimension = dimension;
  descriptor.size = {16, 16, layers};
  descriptor.format = format;
  descriptor.mipLevelCount = mips;
  descriptor.sampleCount = 1;
  return descriptor;
}

constexpr uint32_t kCopySrc = WGPUTextureUsage_CopySrc;
constexpr uint32_t kCopyDst = WGPUTextureUsage_CopyDst;
constexpr uint32_t kBinding = WGPUTextureUsage_TextureBinding;
constexpr uint32_t kStorage = WGPUTextureUsage_StorageBinding;
constexpr uint32_t kAttachment = WGPUTextureUsage_RenderAttachment;

// One row of the table: the toggles and descriptor values that go in, and the complete internal
// usage that must come out. The name is printed when a row fails.
struct UsageCase {
  const char* name;
  std::initializer_list<int> toggles;
  WGPUTextureFormat format;
  uint32_t usage;
  uint32_t layers;
  uint32_t mips;
  WGPUTextureDimension dimension;
  uint32_t expected;
};

// Rows come in pairs where a rule has a limit: one where the toggle adds a usage, and one where a
// near neighbour (another format, a single subresource, a 3D depth) must leave the usage alone.
// The expected value is compared as a whole, so an extra bit fails as surely as a missing one.
TEST(TextureTest, InternalUsageFollowsTheTogglesInOrder) {
  const UsageCase cases[] = {
      {"layered attachment, lazy clear", {kToggleLazyClearThroughRenderAttachment}, WGPUTextureFormat_RGBA8Unorm,
       kAttachment, 6, 1, WGPUTextureDimension_2D, kAttachment | kCopyDst},
      {"3D depth 6 is one layer", {kToggleLazyClearThroughRenderAttachment}, WGPUTextureFormat_RGBA8Unorm,
       kAttachment, 6, 1, WGPUTextureDimension_3D, kAttachment},
      {"two mips, lazy clear", {kToggleLazyClearThroughRenderAttachment}, WGPUTextureFormat_RGBA8Unorm, kAttachment,
       1, 2, WGPUTextureDimension_2D, kAttachment | kCopyDst},
      {"single subresource, lazy clear", {kToggleLazyClearThroughRenderAttachment}, WGPUTextureFormat_RGBA8Unorm,
       kAttachment, 1, 1, WGPUTextureDimension_2D, kAttachment},
      {"stencil copy blit", {kToggleUseBlitForBufferToStencilTextureCopy}, WGPUTextureFormat_Depth24PlusStencil8,
       kCopyDst, 1, 1, WGPUTextureDimension_2D, kCopyDst | kAttachment},
      {"stencil toggle on a depth-only format", {kToggleUseBlitForBufferToStencilTextureCopy},
       WGPUTextureFormat_Depth32Float, kCopyDst, 1, 1, WGPUTextureDimension_2D, kCopyDst},
      {"depth copy blit", {kToggleUseBlitForBufferToDepthTextureCopy}, WGPUTextureFormat_Depth16Unorm, kCopyDst, 1, 1,
       WGPUTextureDimension_2D, kCopyDst | kAttachment},
      // The lazy-clear CopyDst reaches the depth rule, then the depth-copies toggle adds sampling for CopySrc.
      {"rules chain", {kToggleLazyClearThroughRenderAttachment, kToggleUseBlitForDepthTextureCopies},
       WGPUTextureFormat_Depth32Float, kAttachment | kCopySrc, 4, 1, WGPUTextureDimension_2D,
       kAttachment | kCopySrc | kCopyDst | kBinding},
      {"snorm copy source", {kToggleUseBlitForSnormTextureToBufferCopy}, WGPUTextureFormat_RG8Snorm, kCopySrc, 1, 1,
       WGPUTextureDimension_2D, kCopySrc | kBinding},
      {"snorm toggle on unorm", {kToggleUseBlitForSnormTextureToBufferCopy}, WGPUTextureFormat_RG8Unorm, kCopySrc, 1,
       1, WGPUTextureDimension_2D, kCopySrc},
      {"bgra8unorm copy source", {kToggleUseBlitForBgra8UnormTextureToBufferCopy}, WGPUTextureFormat_BGRA8Unorm,
       kCopySrc, 1, 1, WGPUTextureDimension_2D, kCopySrc | kBinding},
      {"rgb9e5 copy source", {kToggleUseBlitForRgb9e5UfloatTextureToBufferCopy}, WGPUTextureFormat_RGB9E5Ufloat,
       kCopySrc, 1, 1, WGPUTextureDimension_2D, kCopySrc | kBinding},
      {"depth32float copy source", {kToggleUseBlitForDepth32FloatTextureToBufferCopy},
       WGPUTextureFormat_Depth32Float, kCopySrc, 1, 1, WGPUTextureDimension_2D, kCopySrc | kBinding},
      {"depth32float toggle on depth16", {kToggleUseBlitForDepth32FloatTextureToBufferCopy},
       WGPUTextureFormat_Depth16Unorm, kCopySrc, 1, 1, WGPUTextureDimension_2D, kCopySrc},
      {"stencil copy source", {kToggleUseBlitForStencilTextureToBufferCopy}, WGPUTextureFormat_Stencil8, kCopySrc, 1,
       1, WGPUTextureDimension_2D, kCopySrc | kBinding},
      {"storage", {}, WGPUTextureFormat_RGBA8Unorm, kStorage, 1, 1, WGPUTextureDimension_2D, kStorage | 0x18000000},
      {"no toggles", {}, WGPUTextureFormat_Depth24PlusStencil8, kCopySrc | kCopyDst, 6, 3, WGPUTextureDimension_2D,
       kCopySrc | kCopyDst},
  };
  for (const UsageCase& c : cases) {
    GpuRef<PlainDevice> device = MakeDevice(c.toggles);
    WGPUTextureDescriptor descriptor = Descriptor(c.format, c.usage, c.layers, c.mips, c.dimension);
    auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device.get(), descriptor));
    EXPECT_EQ(texture->internal_usage(), c.expected) << c.name;
    // Whatever the toggles added, the public usage still equals the request.
    EXPECT_EQ(texture->usage(), c.usage) << c.name;
  }
}

TEST(TextureTest, OnlyTheFirstChainedInternalUsageCounts) {
  // With this toggle a copy source on depth16unorm also gains sampling, which makes the chained
  // usage visible in the result.
  GpuRef<PlainDevice> device = MakeDevice({kToggleUseBlitForDepth16UnormTextureToBufferCopy});
  // The chain is built from its tail because each link needs the address of the next. Walked from
  // the descriptor it reads other, first, second: an unrelated struct to step over, then CopySrc,
  // then a Storage request that must be ignored.
  WGPUTextureInternalUsageDescriptor second{{nullptr, WGPUSType_TextureInternalUsageDescriptor}, kStorage};
  WGPUTextureInternalUsageDescriptor first{{&second.chain, WGPUSType_TextureInternalUsageDescriptor}, kCopySrc};
  WGPUChainedStruct other{&first.chain, WGPUSType_ExternalTextureBindingEntry};
  WGPUTextureDescriptor descriptor = Descriptor(WGPUTextureFormat_Depth16Unorm, kAttachment);
  descriptor.nextInChain = &other;
  auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device.get(), descriptor));
  // The chained CopySrc reaches the depth16unorm rule although the client never asked for a copy.
  EXPECT_EQ(texture->internal_usage(), kAttachment | kCopySrc | kBinding);
  // The chained usage stays internal; the public usage is still just the attachment bit.
  EXPECT_EQ(texture->usage(), kAttachment);
}

TEST(TextureTest, FieldsViewFormatsSubresourcesAndRegistration) {
  GpuRef<PlainDevice> device = MakeDevice({});
  // The count is taken before the texture exists and compared relatively, so objects that the
  // device may already list do not matter.
  const size_t live_before = device->live_objects().Size();
  // The sRGB format appears twice and the texture's own format once. The set must end with one
  // member: the repeat folds away and the own format is not recorded.
  const WGPUTextureFormat views[] = {WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_RGBA8Unorm,
                                     WGPUTextureFormat_RGBA8UnormSrgb};
  WGPUTextureDescriptor descriptor = Descriptor(WGPUTextureFormat_RGBA8Unorm, kBinding, 4, 3);
  descriptor.label = "albedo";
  descriptor.viewFormatCount = 3;
  descriptor.viewFormats = views;
  {
    auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device.get(), descriptor));
    EXPECT_EQ(texture->label(), "albedo");
    EXPECT_EQ(texture->format_code(), WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(texture->format().format, WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(texture->view_formats().count(), 1u);
    // The set is indexed by format number minus one.
    EXPECT_TRUE(texture->view_formats().test(WGPUTextureFormat_RGBA8UnormSrgb - 1));
    EXPECT_EQ(texture->lifetime_state(), kGpuTextureStateAlive);
    EXPECT_TRUE(texture->list.empty());
    // One flag per subresource: 1 aspect x 4 layers x 3 levels = 12.
    EXPECT_EQ(texture->content_initialized().size(), 12u);
    EXPECT_TRUE(texture->IsOnLiveList());
    EXPECT_EQ(device->live_objects().Size(), live_before + 1);
  }
  // Dropping the last reference at the end of the block must take the texture off the live list.
  EXPECT_EQ(device->live_objects().Size(), live_before);

  WGPUTextureDescriptor depth_stencil = Descriptor(WGPUTextureFormat_Depth24PlusStencil8, kAttachment, 4, 3);
  auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device.get(), depth_stencil));
  // Depth and stencil are tracked apart, so the same 4 layers and 3 levels need 2 x 4 x 3 = 24
  // flags. The assertion stops the test on a wrong size before the loop reads the flags.
  ASSERT_EQ(texture->content_initialized().size(), 24u);
  for (bool initialized : texture->content_initialized()) EXPECT_FALSE(initialized);

  // The depth of 8 does not count as layers: 1 aspect x 1 layer x 2 levels = 2 flags.
  WGPUTextureDescriptor volume = Descriptor(WGPUTextureFormat_RGBA8Unorm, kBinding, 8, 2, WGPUTextureDimension_3D);
  EXPECT_EQ(GpuRef<GpuTexture>::Adopt(new GpuTexture(device.get(), volume))->content_initialized().size(), 2u);
}

}  // namespace
}  // namespace webgpu
