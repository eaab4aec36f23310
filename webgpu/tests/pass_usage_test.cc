/*
 * Checks how the uses recorded in a PassUsageTracker turn into the flat lists of a sync scope or a
 * render pass. The tests record uses on a fresh tracker, acquire the result and compare it with
 * expectations written by hand. Resources and their usages come back in parallel vectors, so a
 * usage belongs to the resource at the same index. Acquiring also empties the tracker, and the
 * destroy calls empty the acquired records.
 */
#include "webgpu/core/pass_usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

class PassUsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = NewPlainDevice();
    for (int i = 0; i < 3; ++i)
      buffers_.push_back(GpuRef<GpuBuffer>::Adopt(new GpuBuffer(device_.get(), 256, 0xFFF)));
    WGPUTextureDescriptor descriptor{};
    descriptor.usage = 0x1F;
    descriptor.dimension = WGPUTextureDimension_2D;
    // Three layers, two mip levels and the depth and stencil aspects make 2 x 3 x 2 = 12
    // subresources, enough for usages to differ by aspect, by layer and by level.
    descriptor.size = {4, 4, 3};
    descriptor.format = WGPUTextureFormat_Depth24PlusStencil8;
    descriptor.mipLevelCount = 2;
    descriptor.sampleCount = 1;
    texture_ = GpuRef<GpuTexture>::Adopt(new GpuTexture(device_.get(), descriptor));
    queries_ = GpuRef<GpuQuerySet>::Adopt(new GpuQuerySet(device_.get(), WGPUQueryType_Occlusion, 5));
    external_ = GpuRef<GpuExternalTexture>::Adopt(new GpuExternalTexture(device_.get()));
  }
  GpuRef<PlainDevice> device_;
  std::vector<GpuRef<GpuBuffer>> buffers_;
  GpuRef<GpuTexture> texture_;
  GpuRef<GpuQuerySet> queries_;
  GpuRef<GpuExternalTexture> external_;
};

TEST_F(PassUsageTest, AnEmptyScopeGivesEmptyLists) {
  PassUsageTracker tracker;
  GpuRenderPassUsage usage = AcquireRenderPassUsage(tracker);
  EXPECT_TRUE(usage.scope.buffers.empty());
  EXPECT_TRUE(usage.scope.buffer_usages.empty());
  EXPECT_TRUE(usage.scope.textures.empty());
  EXPECT_TRUE(usage.scope.texture_usages.empty());
  EXPECT_TRUE(usage.scope.external_textures.empty());
  EXPECT_TRUE(usage.query_sets.empty());
}

TEST_F(PassUsageTest, BuffersAreListedOnceInAddressOrderWithCombinedUsages) {
  PassUsageTracker tracker;
  // Used in the reverse of address order, one of them twice.
  std::vector<GpuBuffer*> sorted = {buffers_[0].get(), buffers_[1].get(), buffers_[2].get()};
  // Creation order says nothing about addresses, so the expected order is computed here.
  std::sort(sorted.begin(), sorted.end());
  tracker.BufferUsedAs(sorted[2], WGPUBufferUsage_Vertex);
  tracker.BufferUsedAs(sorted[0], WGPUBufferUsage_Uniform);
  tracker.BufferUsedAs(sorted[2], WGPUBufferUsage_Index);
  tracker.BufferUsedAs(sorted[1], WGPUBufferUsage_Storage);
  tracker.AddExternalTexture(external_.get());
  // The second add of the same external texture must not give a second entry.
  tracker.AddExternalTexture(external_.get());

  GpuSyncScopeUsage scope = AcquireSyncScopeUsage(tracker);
  EXPECT_EQ(scope.buffers, sorted);
  EXPECT_EQ(scope.buffer_usages,
            (std::vector<uint32_t>{WGPUBufferUsage_Uniform, WGPUBufferUsage_Storage,
                                   WGPUBufferUsage_Vertex | WGPUBufferUsage_Index}));
  EXPECT_EQ(scope.external_textures, std::vector<GpuExternalTexture*>{external_.get()});
  EXPECT_TRUE(tracker.empty());
  // The first acquire drained the tracker, so a second one finds nothing.
  EXPECT_TRUE(AcquireSyncScopeUsage(tracker).buffers.empty());

  DestroySyncScopeUsage(scope);
  EXPECT_TRUE(scope.buffers.empty());
  // Zero capacity shows that the storage was given back; clearing the vector alone would keep it.
  EXPECT_EQ(scope.buffers.capacity(), 0u);
}

TEST_F(PassUsageTest, TextureRangesKeepWholeAspectsAndLayersCompressed) {
  PassUsageTracker tracker;
  // The whole depth aspect as attachment; layer 1 of stencil sampled; level 1 of stencil layer 2
  // copied.
  tracker.TextureRangeUsedAs(texture_.get(), {kGpuAspectDepth, 0, 3, 0, 2}, WGPUTextureUsage_RenderAttachment);
  // The range reads as aspects, first layer, layer count, first level, level count: here layer 1
  // with levels 0 and 1.
  tracker.TextureRangeUsedAs(texture_.get(), {kGpuAspectStencil, 1, 1, 0, 2}, WGPUTextureUsage_TextureBinding);
  tracker.TextureRangeUsedAs(texture_.get(), {kGpuAspectStencil, 2, 1, 1, 1}, WGPUTextureUsage_CopySrc);
  // This use covers both aspects and is ORed into what is there. Depth stays uniform because its
  // subresources held one value before; stencil stays split.
  tracker.TextureRangeUsedAs(texture_.get(), {kGpuAspectDepth | kGpuAspectStencil, 0, 3, 0, 2},
                             WGPUTextureUsage_CopyDst);
  GpuSyncScopeUsage scope = AcquireSyncScopeUsage(tracker);
  ASSERT_EQ(scope.textures, std::vector<GpuTexture*>{texture_.get()});
  // Aspect index 0 is depth and 1 is stencil; Get takes aspect, layer, level.
  const PerSubresourceStore<uint32_t>& store = scope.texture_usages[0];
  EXPECT_TRUE(store.AspectUniform(0));
  EXPECT_EQ(store.AspectValue(0), WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst);
  EXPECT_FALSE(store.AspectUniform(1));
  EXPECT_TRUE(store.LayerUniform(1, 0));
  EXPECT_TRUE(store.LayerUniform(1, 1));
  // Layer 2 had CopySrc at level 1 alone, so its two levels still differ after the common CopyDst.
  EXPECT_FALSE(store.LayerUniform(1, 2));
  EXPECT_EQ(store.Get(1, 0, 1), WGPUTextureUsage_CopyDst);
  EXPECT_EQ(store.Get(1, 1, 0), WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
  EXPECT_EQ(store.Get(1, 2, 0), WGPUTextureUsage_CopyDst);
  EXPECT_EQ(store.Get(1, 2, 1), WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst);
  // The acquired record feeds the scope check: the attachment shares depth with a copy.
  EXPECT_NE(ValidateSyncScopeUsage(scope), nullptr);
}

TEST_F(PassUsageTest, RenderPassesListQueryAvailabilityOnePerQuery) {
  PassUsageTracker tracker;
  tracker.BufferUsedAs(buffers_[0].get(), WGPUBufferUsage_Vertex);
  tracker.TrackQueryAvailability(queries_.get(), 1);
  tracker.TrackQueryAvailability(queries_.get(), 4);
  GpuRenderPassUsage usage = AcquireRenderPassUsage(tracker);
  ASSERT_EQ(usage.query_sets, std::vector<GpuQuerySet*>{queries_.get()});
  // One flag for each of the set's five queries: indices 1 and 4 were tracked, the other three
  // stay false.
  EXPECT_EQ(usage.query_availabilities[0], (GpuQueryAvailability{false, true, false, false, true}));
  EXPECT_EQ(usage.scope.buffers.size(), 1u);
  EXPECT_TRUE(tracker.empty());

  GpuComputePassUsage compute;
  // The scope is moved, so `compute` now owns the lists that the destroy call below must empty.
  compute.dispatch_usages.push_back(std::move(usage.scope));
  compute.referenced_buffers.push_back(buffers_[0].get());
  DestroyComputePassUsage(compute);
  EXPECT_TRUE(compute.dispatch_usages.empty());
  EXPECT_TRUE(compute.referenced_buffers.empty());
}

}  // namespace
}  // namespace webgpu
