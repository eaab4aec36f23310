/*
 * Checks whether the usages gathered for one buffer or texture in a synchronisation scope may
 * stand together, and exercises the per-subresource store that carries texture usages. The fixture
 * builds a device, a buffer and a texture, and two helpers wrap a usage in a scope with a single
 * resource and return the validator's answer, where null means accepted. The tables of cases also
 * compare the first backtrace record of a rejection with the number of the check expected to raise
 * it. Later tests work on the store itself: telling uniform layers from varying ones, surviving a
 * move, and folding equal values again.
 */
#include "webgpu/core/sync_scope.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {


class SyncScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = NewPlainDevice();
    buffer_ = GpuRef<GpuBuffer>::Adopt(new GpuBuffer(device_.get(), 256, 0xFFF));
    WGPUTextureDescriptor descriptor{};
    descriptor.usage = 0x1F;
    descriptor.dimension = WGPUTextureDimension_2D;
    // Two layers, and with the three levels below the widths are 4, 2 and 1; Texture() builds its
    // store with the same 2 and 3, so the two must change together.
    descriptor.size = {4, 4, 2};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.mipLevelCount = 3;
    descriptor.sampleCount = 1;
    texture_ = GpuRef<GpuTexture>::Adopt(new GpuTexture(device_.get(), descriptor));
  }
  GpuErrorPtr Buffer(uint32_t usage) {
    GpuSyncScopeUsage scope;
    // Buffers and usages are parallel lists matched by position, so each push here needs its
    // partner in the other list.
    scope.buffers.push_back(buffer_.get());
    scope.buffer_usages.push_back(usage);
    return ValidateSyncScopeUsage(scope);
  }
  // Gives all six subresources the initial usage, lets fill overwrite single ones in place, then
  // validates the scope. An empty fill leaves the aspect uniform.
  GpuErrorPtr Texture(const std::function<void(PerSubresourceStore<uint32_t>&)>& fill, uint32_t initial = 0) {
    GpuSyncScopeUsage scope;
    scope.textures.push_back(texture_.get());
    scope.texture_usages.emplace_back(kGpuAspectColor, 2, 3, initial);
    fill(scope.texture_usages.back());
    return ValidateSyncScopeUsage(scope);
  }
  // Declared first so that it is destroyed last, after the buffer and texture made on it.
  GpuRef<PlainDevice> device_;
  GpuRef<GpuBuffer> buffer_;
  GpuRef<GpuTexture> texture_;
};

TEST_F(SyncScopeTest, BufferUsages) {
  const struct {
    uint32_t usage;
    bool ok;
  } cases[] = {
      {WGPUBufferUsage_Storage, true},
      {WGPUBufferUsage_Storage | WGPUBufferUsage_Uniform, false},
      {WGPUBufferUsage_CopySrc | WGPUBufferUsage_Vertex, true},
      {WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc, false},
      {WGPUBufferUsage_Index | WGPUBufferUsage_Vertex | WGPUBufferUsage_Uniform | WGPUBufferUsage_Indirect, true},
      {0x40000000 | WGPUBufferUsage_Uniform, true},  // the one internal read-only bit
      {0x400 | WGPUBufferUsage_Uniform, false},
  };
  for (const auto& c : cases) {
    GpuErrorPtr error = Buffer(c.usage);
    EXPECT_EQ(error == nullptr, c.ok) << std::hex << c.usage;
    if (error) {
      EXPECT_EQ(error->backtrace[0].line, kCheckSyncScopeBuffer);
    }
  }
}

TEST_F(SyncScopeTest, TextureUsagesOfAUniformAspect) {
  const struct {
    uint32_t usage;
    bool ok;
  } cases[] = {
      {WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc, true},
      {WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding, false},
      {kGpuReadOnlyAttachmentUsage | WGPUTextureUsage_TextureBinding, true},
      {kGpuAttachmentWithResolveUsage, true},
      {kGpuAttachmentWithResolveUsage | WGPUTextureUsage_TextureBinding, false},
      {WGPUTextureUsage_StorageBinding, true},
  };
  for (const auto& c : cases) {
    GpuErrorPtr error = Texture([](PerSubresourceStore<uint32_t>&) {}, c.usage);
    EXPECT_EQ(error == nullptr, c.ok) << std::hex << c.usage;
    if (error) {
      EXPECT_EQ(error->backtrace[0].line, kCheckSyncScopeTexture);
    }
  }
}

TEST_F(SyncScopeTest, ALayerThatVariesByLevelIsCheckedLevelByLevel) {
  static constexpr uint32_t kSampled = WGPUTextureUsage_TextureBinding;
  static constexpr uint32_t kConflict = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
  // Layer 0 stays uniform; layer 1 differs at level 2 only.
  EXPECT_EQ(Texture([](PerSubresourceStore<uint32_t>& s) { s.Set(0, 1, 2, WGPUTextureUsage_CopySrc); }, kSampled),
            nullptr);
  // One bad level in one layer is enough to fail. The message must show 0x14, which is attachment
  // 0x10 with binding 0x4, so it reports the usage of the offending level and not the 0x4 of its
  // neighbours.
  GpuErrorPtr error = Texture([](PerSubresourceStore<uint32_t>& s) { s.Set(0, 1, 2, kConflict); }, kSampled);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->message.find("0x14"), std::string::npos) << error->message;

  // A uniform layer is read from its level-0 slot only.
  PerSubresourceStore<uint32_t> store(kGpuAspectColor, 2, 3, kSampled);
  store.Set(0, 1, 2, WGPUTextureUsage_CopySrc);
  EXPECT_TRUE(store.LayerUniform(0, 0));
  EXPECT_FALSE(store.LayerUniform(0, 1));
  EXPECT_EQ(store.Get(0, 0, 2), kSampled);
  EXPECT_EQ(store.Get(0, 1, 1), kSampled);
  EXPECT_EQ(store.Get(0, 1, 2), WGPUTextureUsage_CopySrc);

  // The per-level value must travel with the move; the source store is not read again.
  PerSubresourceStore<uint32_t> moved = std::move(store);
  EXPECT_EQ(moved.Get(0, 1, 2), WGPUTextureUsage_CopySrc);
  // An aspect's index is its place among the aspects the store holds, so stencil after depth gives
  // 1 whatever its bit value.
  EXPECT_EQ(PerSubresourceStore<uint32_t>(kGpuAspectDepth | kGpuAspectStencil, 1, 1).AspectIndex(kGpuAspectStencil),
            1u);
}

}  // namespace
}  // namespace webgpu

namespace webgpu {
namespace {

// Values set back to what their neighbours hold fold into one value per layer, then per aspect.
TEST(PerSubresourceStoreTest, RecompressFoldsEqualValues) {
  PerSubresourceStore<uint32_t> store(kGpuAspectColor, 3, 4, 1);
  // Two layers now differ from the initial 1: layer 1 at level 2, layer 2 at level 0.
  store.Set(0, 1, 2, 5);
  store.Set(0, 2, 0, 5);
  store.Recompress(0);
  EXPECT_FALSE(store.AspectUniform(0));
  EXPECT_TRUE(store.LayerUniform(0, 0));
  EXPECT_FALSE(store.LayerUniform(0, 1));
  EXPECT_EQ(store.Get(0, 1, 2), 5u);
  // Writing the old value back restores the contents, and the Recompress that follows must bring
  // the aspect back to a single value.
  store.Set(0, 1, 2, 1);
  store.Set(0, 2, 0, 1);
  store.Recompress(0);
  EXPECT_TRUE(store.AspectUniform(0));
  EXPECT_EQ(store.AspectValue(0), 1u);
}

}  // namespace
}  // namespace webgpu
