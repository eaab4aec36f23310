#include "webgpu/core/bind_group.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "webgpu/core/bind_group_validation.h"

#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {


WGPUBindGroupLayoutEntry BufferEntry(uint32_t binding, WGPUBufferBindingType type, uint32_t dynamic = 0,
                                     uint64_t min_size = 0) {
  WGPUBindGroupLayoutEntry entry{};
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Fragment;
  entry.buffer = {nullptr, type, dynamic, min_size};
  return entry;
}

WGPUChainedStruct kExternalLayout{nullptr, WGPUSType_ExternalTextureBindingLayout};

WGPUBindGroupLayoutEntry ExternalEntry(uint32_t binding) {
  WGPUBindGroupLayoutEntry entry{};
  entry.nextInChain = &kExternalLayout;
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  return entry;
}

class BindGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = NewPlainDevice();
  }
  GpuErrorPtr Create(const std::vector<WGPUBindGroupLayoutEntry>& entries, GpuRef<GpuBindGroupLayout>& out) {
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    return CreateBindGroupLayout(device_.get(), descriptor, out);
  }
  std::vector<std::pair<uint32_t, GpuBindingKind>> Bindings(const GpuBindGroupLayout& layout) {
    std::vector<std::pair<uint32_t, GpuBindingKind>> out;
    for (const auto& [binding, index] : layout.binding_map()) out.emplace_back(binding, layout.info(index).kind);
    return out;
  }
  GpuRef<PlainDevice> device_;
};

TEST_F(BindGroupTest, ExternalTexturesExpandFromOneThousand) {
  GpuRef<GpuBindGroupLayout> layout;
  ASSERT_EQ(Create({ExternalEntry(0), BufferEntry(3, WGPUBufferBindingType_Uniform), ExternalEntry(7)}, layout),
            nullptr);
  using K = GpuBindingKind;
  const std::vector<std::pair<uint32_t, GpuBindingKind>> expected = {
      {0, K::Texture}, {3, K::Buffer}, {7, K::Texture}, {1000, K::Texture}, {1001, K::Buffer}, {1002, K::Texture},
      {1003, K::Buffer}};
  EXPECT_EQ(Bindings(*layout), expected);
  EXPECT_EQ(layout->unexpanded_binding_count(), 3u);
  EXPECT_EQ(layout->buffer_binding_count(), 3u);
  EXPECT_EQ(layout->external_textures().at(7).plane1, 1002u);
  EXPECT_EQ(layout->external_textures().at(7).params, 1003u);
  EXPECT_EQ(layout->external_stage_counts()[0].sampled_textures, 4u);
  EXPECT_EQ(layout->external_stage_counts()[1].uniform_buffers, 2u);
  EXPECT_EQ(layout->external_stage_counts()[2].sampled_textures, 0u);
}

TEST_F(BindGroupTest, DeclaredBindingInTheExpansionRangeIsRefused) {
  for (uint32_t taken : {1000u, 1001u}) {
    GpuRef<GpuBindGroupLayout> layout;
    GpuErrorPtr error = Create({ExternalEntry(0), BufferEntry(taken, WGPUBufferBindingType_Uniform)}, layout);
    ASSERT_NE(error, nullptr) << taken;
    EXPECT_EQ(error->kind, GpuErrorKind::Validation);
    EXPECT_EQ(error->backtrace[0].line, kCheckLayoutExpandedBindingTaken);
    EXPECT_FALSE(layout);
  }
  GpuRef<GpuBindGroupLayout> layout;
  EXPECT_EQ(Create({ExternalEntry(0), BufferEntry(1002, WGPUBufferBindingType_Uniform)}, layout), nullptr);
}

TEST_F(BindGroupTest, LayoutEqualityAndDescription) {
  GpuRef<GpuBindGroupLayout> a, b, c, empty;
  ASSERT_EQ(Create({BufferEntry(0, WGPUBufferBindingType_Storage, 1, 16)}, a), nullptr);
  ASSERT_EQ(Create({BufferEntry(0, WGPUBufferBindingType_Storage, 2, 16)}, b), nullptr);
  ASSERT_EQ(Create({BufferEntry(0, WGPUBufferBindingType_Storage, 2, 32)}, c), nullptr);
  ASSERT_EQ(Create({}, empty), nullptr);
  EXPECT_TRUE(BindGroupLayoutsEqual(*a, *b));
  EXPECT_FALSE(BindGroupLayoutsEqual(*b, *c));
  EXPECT_FALSE(BindGroupLayoutsEqual(*a, *empty));
  EXPECT_EQ(DescribeBindGroupLayoutEntries(*empty), "[]");
  const std::string text = DescribeBindGroupLayoutEntries(*a);
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
}

TEST_F(BindGroupTest, BindGroupStoresRangesExternalPlanesAndUnverifiedSizes) {
  GpuRef<GpuBindGroupLayout> layout;
  ASSERT_EQ(Create({BufferEntry(0, WGPUBufferBindingType_Uniform), BufferEntry(1, WGPUBufferBindingType_Uniform, 0, 64),
                    ExternalEntry(2)},
                   layout),
            nullptr);
  auto buffer = GpuRef<GpuBuffer>::Adopt(new GpuBuffer(device_.get(), 1024, WGPUBufferUsage_Uniform));
  WGPUTextureDescriptor texture_descriptor{};
  texture_descriptor.usage = WGPUTextureUsage_TextureBinding;
  texture_descriptor.dimension = WGPUTextureDimension_2D;
  texture_descriptor.size = {4, 4, 1};
  texture_descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  texture_descriptor.mipLevelCount = 1;
  texture_descriptor.sampleCount = 1;
  auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device_.get(), texture_descriptor));
  auto plane0 = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), kGpuAspectColor,
                                                                  WGPUTextureViewDimension_2D, 1));
  auto plane1 = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), kGpuAspectColor,
                                                                  WGPUTextureViewDimension_2D, 1));
  auto params = GpuRef<GpuBuffer>::Adopt(new GpuBuffer(device_.get(), 256, WGPUBufferUsage_Uniform));
  auto external = GpuRef<GpuExternalTexture>::Adopt(new GpuExternalTexture(device_.get(), plane0, plane1, params));
  WGPUExternalTextureBindingEntry external_entry{{nullptr, WGPUSType_ExternalTextureBindingEntry},
                                                 ToApi(external.get())};

  std::vector<WGPUBindGroupEntry> entries(3);
  entries[0] = {nullptr, 0, ToApi(buffer.get()), 256, WGPU_WHOLE_SIZE, nullptr, nullptr};
  entries[1] = {nullptr, 1, ToApi(buffer.get()), 0, 64, nullptr, nullptr};
  entries[2] = {&external_entry.chain, 2, nullptr, 0, WGPU_WHOLE_SIZE, nullptr, nullptr};
  WGPUBindGroupDescriptor descriptor{};
  descriptor.layout = ToApi(layout.get());
  descriptor.entryCount = entries.size();
  descriptor.entries = entries.data();
  ASSERT_EQ(ValidateBindGroupDescriptor(*device_, descriptor, GpuUsageValidationMode::Default), nullptr);

  auto group = GpuRef<GpuBindGroup>::Adopt(new GpuBindGroup(device_.get(), descriptor));
  const auto& map = layout->binding_map();
  EXPECT_EQ(group->buffer_range(map.at(0)).offset, 256u);
  EXPECT_EQ(group->buffer_range(map.at(0)).size, 768u);
  EXPECT_EQ(group->resource(map.at(2)), plane0.get());
  EXPECT_EQ(group->resource(map.at(1000)), plane1.get());
  EXPECT_EQ(group->resource(map.at(1001)), params.get());
  EXPECT_EQ(group->buffer_range(map.at(1001)).size, kGpuExternalTextureParamsSize);
  ASSERT_EQ(group->external_textures().size(), 1u);
  EXPECT_TRUE(group->IsOnLiveList());

  // Binding 1 has a minimum size; 0 and the parameters buffer do not.
  EXPECT_EQ(group->unverified_buffer_sizes(), (std::vector<uint64_t>{768, kGpuExternalTextureParamsSize}));
  std::vector<std::pair<uint32_t, uint32_t>> visited;
  ForEachUnverifiedBufferBinding(*group, [&](uint32_t index, uint32_t packed) { visited.emplace_back(index, packed); });
  EXPECT_EQ(visited, (std::vector<std::pair<uint32_t, uint32_t>>{{map.at(0), 0}, {map.at(1001), 1}}));
}

}  // namespace
}  // namespace webgpu
