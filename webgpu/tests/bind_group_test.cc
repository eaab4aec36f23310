/*
 * Checks bind group layouts and the bind groups made from them, with most attention to external
 * textures, which are declared as one binding but stored as three. Layouts are made at three
 * levels: directly, through the cache that shares equal ones, and through the device call that
 * also applies the descriptor rules, so the level a test picks decides which checks can fire. The
 * bind group tests then construct groups against such a layout and look resources up through its
 * map from binding number to internal index. The last test passes finished groups to the
 * compatibility mode check on texture views.
 */
#include "webgpu/core/bind_group.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "webgpu/core/bind_group_validation.h"
#include "webgpu/core/compat_texture_views.h"

#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {


// Builds an entry that the fragment stage alone can see. Everything else is zeroed first, so the
// buffer is the one kind the entry declares; an entry with two kinds or none is refused by the
// descriptor rules.
WGPUBindGroupLayoutEntry BufferEntry(uint32_t binding, WGPUBufferBindingType type, uint32_t dynamic = 0,
                                     uint64_t min_size = 0) {
  WGPUBindGroupLayoutEntry entry{};
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Fragment;
  entry.buffer = {nullptr, type, dynamic, min_size};
  return entry;
}

// Shared by all external entries. It has static storage, so the pointer stored in an entry stays
// valid after ExternalEntry returns, and its own next pointer is null, so sharing it doesn't link
// entries to each other.
WGPUChainedStruct kExternalLayout{nullptr, WGPUSType_ExternalTextureBindingLayout};

WGPUBindGroupLayoutEntry ExternalEntry(uint32_t binding) {
  WGPUBindGroupLayoutEntry entry{};
  entry.nextInChain = &kExternalLayout;
  entry.binding = binding;
  // Visible to two stages, so one entry counts against the limits of both the vertex and the
  // fragment stage.
  entry.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  return entry;
}

class BindGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = NewPlainDevice();
  }
  // Calls CreateBindGroupLayout directly and so passes by the descriptor rules of
  // DeviceCreateBindGroupLayout. Tests here depend on that: they use binding numbers from 1000 up
  // and far more external textures than the sampled texture limit would let through.
  GpuErrorPtr Create(const std::vector<WGPUBindGroupLayoutEntry>& entries, GpuRef<GpuBindGroupLayout>& out) {
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    return CreateBindGroupLayout(device_.get(), descriptor, out);
  }
  // Flattens the map into pairs of binding number and kind, in the map's own order. Comparing the
  // whole list catches extra, lost and misordered bindings at once.
  std::vector<std::pair<uint32_t, GpuBindingKind>> Bindings(const GpuBindGroupLayout& layout) {
    std::vector<std::pair<uint32_t, GpuBindingKind>> out;
    for (const auto& [binding, index] : layout.binding_map()) out.emplace_back(binding, layout.info(index).kind);
    return out;
  }
  GpuRef<PlainDevice> device_;
};

// An external texture keeps its own number for the first plane and takes two more, from 1000 up,
// for the second plane and the parameters buffer. Binding 0 gets 1000 and 1001, and binding 7 gets
// the next pair, 1002 and 1003.
TEST_F(BindGroupTest, ExternalTexturesExpandFromOneThousand) {
  GpuRef<GpuBindGroupLayout> layout;
  ASSERT_EQ(Create({ExternalEntry(0), BufferEntry(3, WGPUBufferBindingType_Uniform), ExternalEntry(7)}, layout),
            nullptr);
  using K = GpuBindingKind;
  const std::vector<std::pair<uint32_t, GpuBindingKind>> expected = {
      {0, K::Texture}, {3, K::Buffer}, {7, K::Texture}, {1000, K::Texture}, {1001, K::Buffer}, {1002, K::Texture},
      {1003, K::Buffer}};
  EXPECT_EQ(Bindings(*layout), expected);
  // Three entries were declared, and three buffers exist after expansion: binding 3 and the
  // parameters at 1001 and 1003.
  EXPECT_EQ(layout->unexpanded_binding_count(), 3u);
  EXPECT_EQ(layout->buffer_binding_count(), 3u);
  EXPECT_EQ(layout->external_textures().at(7).plane1, 1002u);
  EXPECT_EQ(layout->external_textures().at(7).params, 1003u);
  // Two external textures with two planes each make 4 sampled textures, and their parameters make
  // 2 uniform buffers. Indices 0 and 1 are the vertex and fragment stages; index 2 stays at zero
  // because the entries aren't visible to compute.
  EXPECT_EQ(layout->external_stage_counts()[0].sampled_textures, 4u);
  EXPECT_EQ(layout->external_stage_counts()[1].uniform_buffers, 2u);
  EXPECT_EQ(layout->external_stage_counts()[2].sampled_textures, 0u);
}

TEST_F(BindGroupTest, DeclaredBindingInTheExpansionRangeIsRefused) {
  // The one external texture at binding 0 needs both 1000 and 1001, so a declared binding on
  // either number collides.
  for (uint32_t taken : {1000u, 1001u}) {
    GpuRef<GpuBindGroupLayout> layout;
    GpuErrorPtr error = Create({ExternalEntry(0), BufferEntry(taken, WGPUBufferBindingType_Uniform)}, layout);
    ASSERT_NE(error, nullptr) << taken;
    EXPECT_EQ(error->kind, GpuErrorKind::Validation);
    EXPECT_EQ(error->backtrace[0].line, kCheckLayoutExpandedBindingTaken);
    EXPECT_FALSE(layout);
  }
  GpuRef<GpuBindGroupLayout> layout;
  // 1002 is the first number the expansion leaves free, so the same pair of entries is accepted
  // here.
  EXPECT_EQ(Create({ExternalEntry(0), BufferEntry(1002, WGPUBufferBindingType_Uniform)}, layout), nullptr);
}

TEST_F(BindGroupTest, LayoutEqualityAndDescription) {
  GpuRef<GpuBindGroupLayout> a, b, c, empty;
  ASSERT_EQ(Create({BufferEntry(0, WGPUBufferBindingType_Storage, 1, 16)}, a), nullptr);
  // Differs from `a` only in the dynamic offset flag, 2 instead of 1. Both mean true, so equality
  // has to compare the flag as a boolean and not as a number.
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

TEST_F(BindGroupTest, EqualLayoutsAreSharedPerCompatibilityToken) {
  auto make = [&](uint32_t dynamic, uint64_t token, const char* label) {
    const std::vector<WGPUBindGroupLayoutEntry> entries = {BufferEntry(0, WGPUBufferBindingType_Storage, dynamic, 16)};
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.label = label;
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    GpuRef<GpuBindGroupLayout> layout;
    // EXPECT is used because a gtest ASSERT returns without a value, which a lambda that returns a
    // layout can't do.
    EXPECT_EQ(GetOrCreateBindGroupLayout(device_.get(), descriptor, token, layout), nullptr);
    return layout;
  };
  GpuRef<GpuBindGroupLayout> first = make(1, 0, "first");
  // Asks for the same layout with another non-zero flag value and another label. Neither takes
  // part in the cache key, so the first object comes back and keeps its label "first".
  GpuRef<GpuBindGroupLayout> same = make(2, 0, "second");
  // The entries match the first request, but the token is part of the key, so token 5 gets an
  // object of its own. Three requests therefore leave two layouts in the cache.
  GpuRef<GpuBindGroupLayout> automatic = make(1, 5, nullptr);
  EXPECT_EQ(first.get(), same.get());
  EXPECT_EQ(same->label(), "first");
  EXPECT_NE(first.get(), automatic.get());
  EXPECT_EQ(automatic->compatibility_token(), 5u);
  EXPECT_EQ(device_->caches()->bind_group_layouts.Size(), 2u);
  // The cache doesn't keep layouts alive by itself. `first` and `same` are two references to one
  // object, so its entry can go only when both are cleared.
  first = nullptr;
  same = nullptr;
  automatic = nullptr;
  EXPECT_EQ(device_->caches()->bind_group_layouts.Size(), 0u);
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
  // Lives on the stack and is linked into entries[2] by pointer, so it has to stay in scope until
  // the group has been constructed.
  WGPUExternalTextureBindingEntry external_entry{{nullptr, WGPUSType_ExternalTextureBindingEntry},
                                                 ToApi(external.get())};

  std::vector<WGPUBindGroupEntry> entries(3);
  // Binding 0 starts at offset 256 and asks for the rest of the buffer, which has to resolve to
  // 1024 - 256 = 768 bytes. Binding 1 gives its size, 64, which just meets the layout's minimum.
  entries[0] = {nullptr, 0, ToApi(buffer.get()), 256, WGPU_WHOLE_SIZE, nullptr, nullptr};
  entries[1] = {nullptr, 1, ToApi(buffer.get()), 0, 64, nullptr, nullptr};
  entries[2] = {&external_entry.chain, 2, nullptr, 0, WGPU_WHOLE_SIZE, nullptr, nullptr};
  WGPUBindGroupDescriptor descriptor{};
  descriptor.layout = ToApi(layout.get());
  descriptor.entryCount = entries.size();
  descriptor.entries = entries.data();
  // The constructor below has no way to return an error, so the descriptor is validated before it
  // is used.
  ASSERT_EQ(ValidateBindGroupDescriptor(*device_, descriptor, GpuUsageValidationMode::Default), nullptr);

  auto group = GpuRef<GpuBindGroup>::Adopt(new GpuBindGroup(device_.get(), descriptor));
  const auto& map = layout->binding_map();
  EXPECT_EQ(group->buffer_range(map.at(0)).offset, 256u);
  EXPECT_EQ(group->buffer_range(map.at(0)).size, 768u);
  // The client's single entry for binding 2 fills three slots: plane 0 at its own number, plane 1
  // at 1000 and the parameters at 1001. Slots are addressed by internal index, so the numbers go
  // through the layout's map.
  EXPECT_EQ(group->resource(map.at(2)), plane0.get());
  EXPECT_EQ(group->resource(map.at(1000)), plane1.get());
  EXPECT_EQ(group->resource(map.at(1001)), params.get());
  EXPECT_EQ(group->buffer_range(map.at(1001)).size, kGpuExternalTextureParamsSize);
  ASSERT_EQ(group->external_textures().size(), 1u);
  EXPECT_TRUE(group->IsOnLiveList());

  // Binding 1 has a minimum size; 0 and the parameters buffer do not.
  EXPECT_EQ(group->unverified_buffer_sizes(), (std::vector<uint64_t>{768, kGpuExternalTextureParamsSize}));
  std::vector<std::pair<uint32_t, uint32_t>> visited;
  // `packed` counts only the bindings without a minimum size. Binding 1 is skipped, so the
  // parameters buffer gets 1 and not 2, which is also its position in unverified_buffer_sizes.
  ForEachUnverifiedBufferBinding(*group, [&](uint32_t index, uint32_t packed) { visited.emplace_back(index, packed); });
  EXPECT_EQ(visited, (std::vector<std::pair<uint32_t, uint32_t>>{{map.at(0), 0}, {map.at(1001), 1}}));
}

TEST_F(BindGroupTest, LayoutDescriptorRules) {
  // Binding number 1 matters: the duplicate case pairs this sampler with a buffer that is also at
  // 1.
  WGPUBindGroupLayoutEntry sampler{};
  sampler.binding = 1;
  sampler.visibility = WGPUShaderStage_Fragment;
  sampler.sampler.type = WGPUSamplerBindingType_Filtering;
  const struct {
    const char* name;
    std::vector<WGPUBindGroupLayoutEntry> entries;
    int32_t check;  // 0: valid
  } cases[] = {
      {"buffer, sampler and external texture", {BufferEntry(0, WGPUBufferBindingType_Uniform), sampler, ExternalEntry(2)}, 0},
      {"binding declared twice", {BufferEntry(1, WGPUBufferBindingType_Uniform), sampler}, kCheckLayoutDuplicateBinding},
      {"binding at maxBindingsPerBindGroup", {BufferEntry(1000, WGPUBufferBindingType_Uniform)}, kCheckLayoutBindingNumber},
      {"two kinds in one entry",
       {[&] {
         WGPUBindGroupLayoutEntry e = sampler;
         e.buffer.type = WGPUBufferBindingType_Uniform;
         return e;
       }()},
       kCheckLayoutEntryKinds},
      {"no kind", {[&] { WGPUBindGroupLayoutEntry e{}; return e; }()}, kCheckLayoutEntryKinds},
      {"visibility beyond the stages",
       {[&] {
         WGPUBindGroupLayoutEntry e = sampler;
         // The vertex, fragment and compute bits are 1, 2 and 4, so 8 is the first bit that
         // belongs to no stage.
         e.visibility = 8;
         return e;
       }()},
       kCheckLayoutVisibility},
      {"internal binding type from a client", {BufferEntry(0, static_cast<WGPUBufferBindingType>(kGpuInternalStorageBufferBinding))},
       kCheckLayoutInternalBinding},
      // Seven external textures seen by the fragment stage are 14 sampled textures; one more is 16,
      // the limit; a ninth passes it.
      {"eight external textures", {ExternalEntry(0), ExternalEntry(1), ExternalEntry(2), ExternalEntry(3),
                                   ExternalEntry(4), ExternalEntry(5), ExternalEntry(6), ExternalEntry(7)},
       0},
      {"nine external textures", {ExternalEntry(0), ExternalEntry(1), ExternalEntry(2), ExternalEntry(3),
                                  ExternalEntry(4), ExternalEntry(5), ExternalEntry(6), ExternalEntry(7),
                                  ExternalEntry(8)},
       kCheckBindingCountSampledTextures},
  };
  for (const auto& c : cases) {
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.entryCount = c.entries.size();
    descriptor.entries = c.entries.data();
    GpuRef<GpuBindGroupLayout> layout;
    // Internal binding types are refused because allow_internal is false, and the case that passes
    // one in as a client depends on that.
    GpuErrorPtr error = DeviceCreateBindGroupLayout(device_.get(), descriptor, /*allow_internal=*/false, layout);
    if (c.check == 0) {
      EXPECT_EQ(error, nullptr) << c.name << ": " << (error ? error->message : "");
      EXPECT_TRUE(layout) << c.name;
      continue;
    }
    ASSERT_NE(error, nullptr) << c.name;
    // The innermost line has to match, so a case can't pass by tripping some other rule first.
    // After a refusal the output reference has to be empty too.
    EXPECT_EQ(error->backtrace.front().line, c.check) << c.name << ": " << error->message;
    EXPECT_FALSE(layout) << c.name;
  }
}

TEST_F(BindGroupTest, MoreBindingsThanABindGroupHoldsAreRefusedNotCrashed) {
  // 62 external textures expand to exactly the most bindings a group holds; 63 to three more.
  for (uint32_t count : {62u, 63u}) {
    std::vector<WGPUBindGroupLayoutEntry> entries;
    for (uint32_t b = 0; b < count; ++b) entries.push_back(ExternalEntry(b));
    GpuRef<GpuBindGroupLayout> layout;
    // With DeviceCreateBindGroupLayout these counts would already fail on sampled textures, where
    // nine external textures are too many, and the limit under test would not be reached.
    GpuErrorPtr error = Create(entries, layout);
    // 62 * 3 = 186 bindings fit exactly, while 63 * 3 = 189 do not.
    if (count * 3 <= kGpuMaxBindingIndices) {
      ASSERT_EQ(error, nullptr);
      EXPECT_EQ(layout->binding_count(), kGpuMaxBindingIndices);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->backtrace[0].line, kCheckLayoutTooManyBindings);
    }
  }
}

TEST_F(BindGroupTest, CompatibilityModeRefusesDifferentViewsOfOneTexture) {
  GpuDeviceDescriptor descriptor;
  descriptor.formats.compatibility_mode = true;
  for (bool compatibility : {true, false}) {
    descriptor.formats.compatibility_mode = compatibility;
    // The device is rebuilt for each mode, so the layout, textures and views are made inside the
    // loop as well and belong to the device being tested.
    device_ = NewPlainDevice(descriptor);
    std::vector<WGPUBindGroupLayoutEntry> entries(3);
    for (uint32_t b = 0; b < 3; ++b) {
      entries[b] = {};
      entries[b].binding = b;
      entries[b].visibility = WGPUShaderStage_Fragment;
      entries[b].texture = {nullptr, WGPUTextureSampleType_Float, WGPUTextureViewDimension_2D, 0};
    }
    GpuRef<GpuBindGroupLayout> layout;
    ASSERT_EQ(Create(entries, layout), nullptr);
    WGPUTextureDescriptor texture_descriptor{};
    texture_descriptor.usage = WGPUTextureUsage_TextureBinding;
    texture_descriptor.dimension = WGPUTextureDimension_2D;
    texture_descriptor.size = {8, 8, 1};
    texture_descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    // Two mip levels are needed so that a view starting at level 1 can select something different
    // from one starting at level 0.
    texture_descriptor.mipLevelCount = 2;
    texture_descriptor.sampleCount = 1;
    auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device_.get(), texture_descriptor));
    auto other = GpuRef<GpuTexture>::Adopt(new GpuTexture(device_.get(), texture_descriptor));
    GpuTextureViewInfo level1;
    level1.base_mip_level = 1;
    // `a` and `b` are separate objects that select the same part of one texture. The check has to
    // compare what views select and not their addresses.
    auto a = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), GpuTextureViewInfo{}));
    auto b = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), GpuTextureViewInfo{}));
    auto c = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), level1));
    auto d = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(other.get(), level1));

    // Puts three views in one group and runs the check on a tracker holding just a device and that
    // group. The check reports through its second argument, so a slot that stays null means the
    // views were accepted.
    auto check = [&](GpuTextureView* v0, GpuTextureView* v1, GpuTextureView* v2) {
      std::vector<WGPUBindGroupEntry> group_entries = {{nullptr, 0, nullptr, 0, 0, nullptr, ToApi(v0)},
                                                       {nullptr, 1, nullptr, 0, 0, nullptr, ToApi(v1)},
                                                       {nullptr, 2, nullptr, 0, 0, nullptr, ToApi(v2)}};
      WGPUBindGroupDescriptor group_descriptor{};
      group_descriptor.layout = ToApi(layout.get());
      group_descriptor.entryCount = 3;
      group_descriptor.entries = group_entries.data();
      auto group = GpuRef<GpuBindGroup>::Adopt(new GpuBindGroup(device_.get(), group_descriptor));
      GpuDrawReadinessTracker tracker;
      tracker.device = device_.get();
      tracker.group_count = 1;
      tracker.bind_groups[0] = group.get();
      GpuErrorPtr slot;
      CheckCompatibilityModeTextureViews(tracker, slot);
      return slot;
    };
    // Two alike views of one texture, and a view of another texture selecting what `c` does.
    EXPECT_EQ(check(a.get(), b.get(), d.get()), nullptr);
    // The clash is between `a` at binding 0 and `c` at binding 2, with a view of the other texture
    // in between, so comparing neighbouring bindings would miss it.
    GpuErrorPtr error = check(a.get(), d.get(), c.get());
    // Outside compatibility mode the same three views are allowed, which shows that the mode and
    // not the views causes the refusal.
    if (!compatibility) {
      EXPECT_EQ(error, nullptr);
      continue;
    }
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->backtrace[0].line, kCheckCompatTextureViews);
    EXPECT_NE(error->message.find("[TextureView, TextureView]"), std::string::npos) << error->message;
  }
}

}  // namespace
}  // namespace webgpu
