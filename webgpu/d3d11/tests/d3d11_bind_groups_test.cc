// The Direct3D 11 bind-group tracker on the recording device: the calls each binding kind makes
// per stage, the render pass's unordered-access views in one call, dynamic offsets, and which
// groups are unbound and bound again when groups or the pipeline layout change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webgpu/d3d11/tests/d3d11_recording_device.h"

namespace webgpu {
namespace {

using Calls = std::vector<std::string>;

// Value-initialising the entry leaves the sampler and texture members zero. Resource() depends on
// that: it picks the resource to bind by looking for the member whose type is set, so an entry
// must describe a single kind.
WGPUBindGroupLayoutEntry BufferEntry(uint32_t binding, uint32_t visibility, WGPUBufferBindingType type,
                                     bool dynamic = false) {
  WGPUBindGroupLayoutEntry entry{};
  entry.binding = binding;
  entry.visibility = visibility;
  entry.buffer.type = type;
  entry.buffer.hasDynamicOffset = dynamic;
  return entry;
}
WGPUBindGroupLayoutEntry SamplerEntry(uint32_t binding, uint32_t visibility) {
  WGPUBindGroupLayoutEntry entry{};
  entry.binding = binding;
  entry.visibility = visibility;
  entry.sampler.type = WGPUSamplerBindingType_Filtering;
  return entry;
}
WGPUBindGroupLayoutEntry TextureEntry(uint32_t binding, uint32_t visibility,
                                      WGPUTextureSampleType type = WGPUTextureSampleType_Float) {
  WGPUBindGroupLayoutEntry entry{};
  entry.binding = binding;
  entry.visibility = visibility;
  entry.texture.sampleType = type;
  entry.texture.viewDimension = WGPUTextureViewDimension_2D;
  return entry;
}
// The format is the one the fixture's texture is created with, so the fixture's view can be bound
// to an entry made here.
WGPUBindGroupLayoutEntry StorageTextureEntry(uint32_t binding, uint32_t visibility, WGPUStorageTextureAccess access) {
  WGPUBindGroupLayoutEntry entry{};
  entry.binding = binding;
  entry.visibility = visibility;
  entry.storageTexture.access = access;
  entry.storageTexture.format = WGPUTextureFormat_R32Float;
  entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
  return entry;
}

// Bits that are combined two ways: as an entry's visibility and as the stage mask given to
// OnSetPipeline. The render cases pass kV | kF as the mask and the compute cases kC.
constexpr uint32_t kV = WGPUShaderStage_Vertex, kF = WGPUShaderStage_Fragment, kC = WGPUShaderStage_Compute;

// Supplies one buffer, one sampler and one texture view that can fill the binding kinds used here,
// plus helpers that turn entry lists into layouts. A test makes group layouts, then a pipeline
// layout from them, then bind groups, and drives a tracker in the order OnSetPipeline,
// OnSetBindGroup, ApplyD3D11BindGroups. Keep takes over the references, so the helpers can hand
// out raw pointers.
class D3D11BindGroupTrackerTest : public D3D11ReplayTest {
 public:
  void SetUp() override {
    D3D11ReplayTest::SetUp();
    // Both usages are needed because the same buffer backs uniform and storage entries. Its 4096
    // bytes leave room for the largest range bound from it, 64 bytes at dynamic offset 1024.
    buffer_ = NamedBuffer("b", 4096, WGPUBufferUsage_Uniform | WGPUBufferUsage_Storage);
    sampler_ = Keep(GpuRef<GpuSampler>::Adopt(new GpuSampler(device_.get(), true, false, "s")));
    // R32Float can serve as a storage texture and, with both usages, also as a sampled one. It is
    // not filterable by default in WebGPU, which is why the sampled cases ask for
    // UnfilterableFloat instead of TextureEntry's default.
    texture_ = NamedView(NamedTexture("t", WGPUTextureFormat_R32Float,
                                      WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding, {4, 4, 1}),
                         "t");
  }

  // The descriptor borrows the caller's entries for the length of the call. A failure is reported
  // with EXPECT, since gtest's ASSERT macros need a function returning void.
  GpuBindGroupLayout* GroupLayout(const std::vector<WGPUBindGroupLayoutEntry>& entries) {
    WGPUBindGroupLayoutDescriptor descriptor{nullptr, nullptr, entries.size(), entries.data()};
    GpuRef<GpuBindGroupLayout> layout;
    GpuErrorPtr error = DeviceCreateBindGroupLayout(device_.get(), descriptor, false, layout);
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    return Keep(std::move(layout));
  }
  // The position in `groups` becomes the group index, so passing the same group layout twice gives
  // two groups that share one layout.
  GpuPipelineLayout* PipelineLayout(const std::vector<GpuBindGroupLayout*>& groups) {
    std::vector<WGPUBindGroupLayout> api;
    for (GpuBindGroupLayout* group : groups) api.push_back(ToApi(group));
    WGPUPipelineLayoutDescriptor descriptor{nullptr, nullptr, api.size(), api.data()};
    GpuRef<GpuPipelineLayout> layout;
    GpuErrorPtr error = CreatePipelineLayout(device_.get(), descriptor, layout);
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    return Keep(std::move(layout));
  }
  // The entry binding the fixture's buffer, sampler or view, whichever `layout` asks for.
  WGPUBindGroupEntry Resource(const WGPUBindGroupLayoutEntry& layout, uint64_t offset = 0, uint64_t size = 64,
                              GpuBuffer* buffer = nullptr) {
    WGPUBindGroupEntry entry{};
    entry.binding = layout.binding;
    // The kind is found by elimination: a buffer type that is set wins, then a sampler type, and
    // what remains is taken to be a sampled or storage texture, both of which bind a view.
    if (layout.buffer.type != WGPUBufferBindingType_Undefined) {
      // `buffer` replaces the fixture's buffer for tests that must tell several buffers apart in
      // the recorded calls.
      entry.buffer = ToApi(buffer ? buffer : buffer_);
      entry.offset = offset;
      entry.size = size;
    } else if (layout.sampler.type != WGPUSamplerBindingType_Undefined) {
      entry.sampler = ToApi(sampler_);
    } else {
      entry.textureView = ToApi(texture_);
    }
    return entry;
  }

  GpuBuffer* buffer_ = nullptr;
  GpuSampler* sampler_ = nullptr;
  GpuTextureView* texture_ = nullptr;
};

// Each binding kind on its own in group 0 at register 5, with the render pass's view call first.
TEST_F(D3D11BindGroupTrackerTest, EachBindingKindIsBoundToTheStagesItIsVisibleTo) {
  // The render pass's view call with nothing to bind. Views are packed against the end of the
  // slots, so with 8 slots and 0 views the start slot is 8 - 0 = 8. The call is expected even when
  // the list is empty.
  const std::string no_uavs = "OMSetRenderTargetsAndUnorderedAccessViews(keep, null, 8, 0, [], no counts)";
  struct Case {
    const char* name;
    WGPUBindGroupLayoutEntry entry;
    // Meaningful for buffer entries alone; Resource() ignores them for samplers and textures,
    // whose cases pass 0.
    uint64_t offset, size;
    // The stages the pipeline has. A binding reaches a stage that is in both this mask and the
    // entry's visibility: the sampler case is visible to kF | kC but runs with kC, so a single
    // CSSetSamplers call is expected.
    uint32_t stage_mask;
    bool render_pass;
    Calls expected;
  };
  // Constant ranges count 16-byte constants, and Direct3D 11.1 wants the first constant and the
  // count in multiples of 16. Offset 256 gives 256 / 16 = 16; size 20 needs 2 constants and
  // becomes 16; size 300 needs 19 and becomes 32. Storage views keep their byte range instead,
  // shown as @offset+size.
  const Case cases[] = {
      {"uniform of 20 bytes at 256: sixteen constants from the sixteenth",
       BufferEntry(0, kV | kF, WGPUBufferBindingType_Uniform), 256, 20, kV | kF, true,
       {no_uavs, "VSSetConstantBuffers1(5, 1, [cb:b], [16], [16])", "PSSetConstantBuffers1(5, 1, [cb:b], [16], [16])"}},
      {"uniform of 300 bytes: 19 constants rounded up to 32", BufferEntry(0, kC, WGPUBufferBindingType_Uniform), 0, 300,
       kC, false, {"CSSetConstantBuffers1(5, 1, [cb:b], [0], [32])"}},
      {"visibility outside the stage mask binds nothing", BufferEntry(0, kF, WGPUBufferBindingType_Uniform), 0, 64, kV,
       true, {no_uavs}},
      {"fragment storage buffer: only with the render targets", BufferEntry(0, kF, WGPUBufferBindingType_Storage), 0, 64,
       kV | kF, true,
       {"UavCreated(b)", "OMSetRenderTargetsAndUnorderedAccessViews(keep, null, 7, 1, [uav:b@0+64], no counts)"}},
      {"compute storage buffer", BufferEntry(0, kC, WGPUBufferBindingType_Storage), 256, 64, kC, false,
       {"UavCreated(b)", "CSSetUnorderedAccessViews(5, 1, [uav:b@256+64], no counts)"}},
      {"read-only storage buffer", BufferEntry(0, kV | kF, WGPUBufferBindingType_ReadOnlyStorage), 0, 64, kV | kF, true,
       {no_uavs, "VSSetShaderResources(5, 1, [srv:b@0+64])", "PSSetShaderResources(5, 1, [srv:b@0+64])"}},
      {"sampler", SamplerEntry(0, kF | kC), 0, 0, kC, false, {"CSSetSamplers(5, 1, [sampler:s])"}},
      {"sampled texture", TextureEntry(0, kF, WGPUTextureSampleType_UnfilterableFloat), 0, 0, kV | kF, true,
       {no_uavs, "PSSetShaderResources(5, 1, [srv:t])"}},
      {"write-only storage texture in compute", StorageTextureEntry(0, kC, WGPUStorageTextureAccess_WriteOnly), 0, 0, kC,
       false, {"CSSetUnorderedAccessViews(5, 1, [uav:t], no counts)"}},
      {"write-only storage texture in a render pass", StorageTextureEntry(0, kF, WGPUStorageTextureAccess_WriteOnly), 0,
       0, kV | kF, true, {"OMSetRenderTargetsAndUnorderedAccessViews(keep, null, 7, 1, [uav:t], no counts)"}},
      {"read-only storage texture", StorageTextureEntry(0, kC, WGPUStorageTextureAccess_ReadOnly), 0, 0, kC, false,
       {"CSSetShaderResources(5, 1, [srv:t])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuBindGroupLayout* group_layout = GroupLayout({c.entry});
    GpuPipelineLayout* layout = PipelineLayout({group_layout});
    // Registers are listed per group and then per binding index, so this puts the single binding
    // of group 0 at register 5.
    d3d_->layouts[layout].registers[0] = {5};
    // In a render pass this count, not register 5, explains the expected view slot: one view ends
    // at the last of 8 slots, hence 8 - 1 = 7. The compute cases bind their view at register 5.
    d3d_->layouts[layout].unordered_access_slot_count = 8;
    GpuBindGroup* group = BindGroup(group_layout, {Resource(c.entry, c.offset, c.size)});
    D3D11BindGroupTracker tracker(&ctx(), c.render_pass);
    tracker.OnSetPipeline(layout, c.stage_mask);
    tracker.OnSetBindGroup(0, group, nullptr, 0);
    // Clearing after the setters limits the comparison to what ApplyD3D11BindGroups itself calls.
    calls().clear();
    ASSERT_EQ(tracker.ApplyD3D11BindGroups(), nullptr);
    EXPECT_EQ(calls(), c.expected);
  }
}

// The views of both groups must go out in one call, because the Direct3D 11 call that sets a
// render pass's unordered-access views replaces the whole range. The list runs backwards from the
// last binding of the last group to the first binding of group 0.
TEST_F(D3D11BindGroupTrackerTest, RenderPassViewsOfAllGroupsAreBoundNewestFirstAtTheTopSlots) {
  GpuBuffer* a = NamedBuffer("a", 256, WGPUBufferUsage_Storage);
  GpuBuffer* b = NamedBuffer("b2", 256, WGPUBufferUsage_Storage);
  // Larger than the other two because it is bound at offset 256 with 64 bytes, which ends at 320.
  GpuBuffer* c = NamedBuffer("c", 512, WGPUBufferUsage_Storage);
  const WGPUBindGroupLayoutEntry storage0 = BufferEntry(0, kF, WGPUBufferBindingType_Storage);
  const WGPUBindGroupLayoutEntry storage1 = BufferEntry(1, kF, WGPUBufferBindingType_Storage);
  // A uniform among the storage bindings shows that the combined view call skips it and that it is
  // bound separately afterwards.
  const WGPUBindGroupLayoutEntry uniform2 = BufferEntry(2, kF, WGPUBufferBindingType_Uniform);
  GpuBindGroupLayout* first = GroupLayout({storage0});
  GpuBindGroupLayout* second = GroupLayout({storage0, storage1, uniform2});
  GpuPipelineLayout* layout = PipelineLayout({first, second});
  // Group 0 has its view at register 7; group 1 has views at 6 and 5 and its uniform at 0. These
  // agree with three views packed at the top of 8 slots: the start is 8 - 3 = 5, so c sits at 5,
  // b2 at 6 and a at 7.
  d3d_->layouts[layout] = {{std::vector<uint32_t>{7}, std::vector<uint32_t>{6, 5, 0}}, 8};
  D3D11BindGroupTracker tracker(&ctx(), true);
  tracker.OnSetPipeline(layout, kV | kF);
  tracker.OnSetBindGroup(0, BindGroup(first, {Resource(storage0, 0, 64, a)}), nullptr, 0);
  tracker.OnSetBindGroup(
      1, BindGroup(second, {Resource(storage0, 0, 64, b), Resource(storage1, 256, 64, c), Resource(uniform2, 0, 16)}),
      nullptr, 0);
  calls().clear();
  ASSERT_EQ(tracker.ApplyD3D11BindGroups(), nullptr);
  // Views are created in group and binding order (a, b2, c) but listed in reverse, since the list
  // starts at the lowest slot. The uniform's 16 bytes are one constant, rounded up to 16.
  EXPECT_EQ(calls(), (Calls{"UavCreated(a)", "UavCreated(b2)", "UavCreated(c)",
                            "OMSetRenderTargetsAndUnorderedAccessViews(keep, null, 5, 3, "
                            "[uav:c@256+64, uav:b2@0+64, uav:a@0+64], no counts)",
                            "PSSetConstantBuffers1(0, 1, [cb:b], [0], [16])"}));
}

// The layout puts dynamic bindings first: binding 2 is binding index 1.
TEST_F(D3D11BindGroupTrackerTest, DynamicOffsetsAddToTheirBindingsInBindingOrder) {
  // The static binding sits between the two dynamic ones, so binding numbers and binding indices
  // differ: binding 0 has index 0, binding 2 index 1 and binding 1 index 2. No registers are
  // entered for this layout, and the expected registers equal those indices.
  const WGPUBindGroupLayoutEntry uniform = BufferEntry(0, kC, WGPUBufferBindingType_Uniform, true);
  const WGPUBindGroupLayoutEntry fixed = BufferEntry(1, kC, WGPUBufferBindingType_Uniform);
  const WGPUBindGroupLayoutEntry storage = BufferEntry(2, kC, WGPUBufferBindingType_Storage, true);
  GpuBindGroupLayout* group_layout = GroupLayout({uniform, fixed, storage});
  GpuPipelineLayout* layout = PipelineLayout({group_layout});
  GpuBindGroup* group = BindGroup(group_layout, {Resource(uniform, 256, 64), Resource(fixed, 512, 64), Resource(storage, 0, 64)});
  D3D11BindGroupTracker tracker(&ctx(), false);
  tracker.OnSetPipeline(layout, kC);
  // One offset per dynamic binding, by rising binding number; the static binding takes none. The
  // uniform starts at 256 + 512 = 768 bytes, constant 768 / 16 = 48, and the storage view at 0 +
  // 1024. The static uniform stays at 512 / 16 = 32.
  const uint32_t offsets[2] = {512, 1024};
  tracker.OnSetBindGroup(0, group, offsets, 2);
  calls().clear();
  ASSERT_EQ(tracker.ApplyD3D11BindGroups(), nullptr);
  EXPECT_EQ(calls(), (Calls{"CSSetConstantBuffers1(0, 1, [cb:b], [48], [16])", "UavCreated(b)",
                            "CSSetUnorderedAccessViews(1, 1, [uav:b@1024+64], no counts)",
                            "CSSetConstantBuffers1(2, 1, [cb:b], [32], [16])"}));
}

// Compute passes: a group is bound again when it is set again or the new layout does not inherit
// it, and unbound first; an unchanged group of an inherited layout stays as it is.
TEST_F(D3D11BindGroupTrackerTest, OnlyChangedAndNotInheritedGroupsAreUnboundAndBoundAgain) {
  const WGPUBindGroupLayoutEntry uniform = BufferEntry(0, kC, WGPUBufferBindingType_Uniform);
  const WGPUBindGroupLayoutEntry sampled = TextureEntry(0, kC, WGPUTextureSampleType_UnfilterableFloat);
  GpuBindGroupLayout* uniforms = GroupLayout({uniform});
  GpuBindGroupLayout* textures = GroupLayout({sampled});
  // Both layouts have `uniforms` at group 0, so that group is inherited when switching between
  // them. Group 1 differs, which ends the inheritance there.
  GpuPipelineLayout* first = PipelineLayout({uniforms, uniforms});
  GpuPipelineLayout* second = PipelineLayout({uniforms, textures});
  GpuBindGroup* group0 = BindGroup(uniforms, {Resource(uniform, 0, 16)});
  GpuBindGroup* group1 = BindGroup(uniforms, {Resource(uniform, 256, 16)});
  GpuBindGroup* texture_group = BindGroup(textures, {Resource(sampled)});
  // Group 1's register differs between the layouts, 1 here and 3 in the second, so the recorded
  // calls tell which layout's register was used for unbinding and which for binding.
  d3d_->layouts[first] = {{std::vector<uint32_t>{0}, std::vector<uint32_t>{1}}, 8};
  d3d_->layouts[second] = {{std::vector<uint32_t>{0}, std::vector<uint32_t>{3}}, 8};

  D3D11BindGroupTracker tracker(&ctx(), false);
  tracker.OnSetPipeline(first, kC);
  tracker.OnSetBindGroup(0, group0, nullptr, 0);
  tracker.OnSetBindGroup(1, group1, nullptr, 0);
  // One bit per group index: groups 0 and 1 are both waiting to be applied.
  EXPECT_EQ(tracker.dirty_groups(), 0b11);
  calls().clear();
  ASSERT_EQ(tracker.ApplyD3D11BindGroups(), nullptr);
  // On the first apply nothing has been bound before, so no null calls come first.
  EXPECT_EQ(calls(), (Calls{"CSSetConstantBuffers1(0, 1, [cb:b], [0], [16])",
                            "CSSetConstantBuffers1(1, 1, [cb:b], [16], [16])"}));
  EXPECT_EQ(tracker.dirty_groups(), 0);
  EXPECT_EQ(tracker.last_applied_layout(), first);

  calls().clear();
  ASSERT_EQ(tracker.ApplyD3D11BindGroups(), nullptr);
  EXPECT_EQ(calls(), Calls{}) << "nothing changed";

  // Setting the very same group still marks it dirty; the tracker does not compare it with the one
  // already bound.
  tracker.OnSetBindGroup(1, group1, nullptr, 0);
  calls().clear();
  ASSERT_EQ(tracker.ApplyD3D11BindGroups(), nullptr);
  // The old binding is cleared with a null buffer and a zero range before the new one is made,
  // although both use register 1. Group 0 was not set again and gets no call.
  EXPECT_EQ(calls(), (Calls{"CSSetConstantBuffers1(1, 1, [null], [0], [0])",
                            "CSSetConstantBuffers1(1, 1, [cb:b], [16], [16])"}));

  // Group 0's layout is shared, group 1's is not: only group 1 goes and comes back, at the new
  // layout's register.
  tracker.OnSetPipeline(second, kC);
  tracker.OnSetBindGroup(1, texture_group, nullptr, 0);
  calls().clear();
  ASSERT_EQ(tracker.ApplyD3D11BindGroups(), nullptr);
  // The null goes to constant-buffer register 1, the kind and register of the layout applied last,
  // while the texture goes to register 3 of the new one. Clearing through the new layout would
  // leave the old constant buffer bound.
  EXPECT_EQ(calls(), (Calls{"CSSetConstantBuffers1(1, 1, [null], [0], [0])", "CSSetShaderResources(3, 1, [srv:t])"}));
  EXPECT_EQ(tracker.last_applied_layout(), second);

  // Back to the first layout with a uniform group 1 again: the texture's register is cleared.
  tracker.OnSetPipeline(first, kC);
  tracker.OnSetBindGroup(1, group1, nullptr, 0);
  calls().clear();
  ASSERT_EQ(tracker.ApplyD3D11BindGroups(), nullptr);
  // The same rule in the other direction: the second layout decides what is cleared, a shader
  // resource at register 3, and the first decides what is bound.
  EXPECT_EQ(calls(), (Calls{"CSSetShaderResources(3, 1, [null])", "CSSetConstantBuffers1(1, 1, [cb:b], [16], [16])"}));
}

// Bindings are made one after another and are not rolled back when a later one fails. The group
// keeps its dirty bit instead, so the next apply repeats it from its first binding.
TEST_F(D3D11BindGroupTrackerTest, AFailedViewKeepsTheEarlierBindingsAndTheGroupDirty) {
  const WGPUBindGroupLayoutEntry uniform = BufferEntry(0, kC, WGPUBufferBindingType_Uniform);
  const WGPUBindGroupLayoutEntry storage = BufferEntry(1, kC, WGPUBufferBindingType_Storage);
  GpuBindGroupLayout* group_layout = GroupLayout({uniform, storage});
  GpuPipelineLayout* layout = PipelineLayout({group_layout});
  D3D11BindGroupTracker tracker(&ctx(), false);
  tracker.OnSetPipeline(layout, kC);
  tracker.OnSetBindGroup(0, BindGroup(group_layout, {Resource(uniform, 0, 16), Resource(storage, 0, 64)}), nullptr, 0);
  // The device fails the object with this name, the storage view of bytes 0 to 63. The uniform has
  // the lower binding and is bound before the view is needed.
  d3d_->failing = {"uav:b@0+64"};
  calls().clear();
  GpuErrorPtr error = tracker.ApplyD3D11BindGroups();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "uav:b@0+64 failed");
  // Entry 0 is where the error arose; the two frames after it were added on the way out, first by
  // the buffer-view step and then by the loop over the groups.
  ASSERT_EQ(error->backtrace.size(), 3u);
  EXPECT_EQ(error->backtrace[1].line, kCheckD3D11BindBufferView);
  EXPECT_EQ(error->backtrace[2].line, kCheckD3D11BindGroups);
  EXPECT_EQ(calls(), Calls{"CSSetConstantBuffers1(0, 1, [cb:b], [0], [16])"});
  EXPECT_EQ(tracker.dirty_groups(), 1);
  // The layout is recorded once an apply has succeeded. Because it is still null, the retry below
  // has no earlier layout to unbind with and starts without null calls.
  EXPECT_EQ(tracker.last_applied_layout(), nullptr);

  d3d_->failing.clear();
  calls().clear();
  ASSERT_EQ(tracker.ApplyD3D11BindGroups(), nullptr);
  // The uniform is bound a second time, which repeats the same state, and the view that failed
  // before is now created and bound.
  EXPECT_EQ(calls(), (Calls{"CSSetConstantBuffers1(0, 1, [cb:b], [0], [16])", "UavCreated(b)",
                            "CSSetUnorderedAccessViews(1, 1, [uav:b@0+64], no counts)"}));
}

// The group holds a view of the depth-stencil texture, yet the shader resource bound must be the
// one of the separate stencil texture, which is made while the groups are applied.
TEST_F(D3D11BindGroupTrackerTest, AStencilViewIsSampledThroughTheStencilShadow) {
  GpuTexture* depth = NamedTexture("ds", WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_TextureBinding, {2, 2, 1});
  GpuTextureViewInfo info;
  info.aspects = kGpuAspectStencil;
  info.format = WGPUTextureFormat_Stencil8;
  GpuTextureView* stencil = NamedView(depth, "ds-stencil", info);
  // WebGPU samples a stencil aspect as unsigned integers, so the entry needs the Uint sample type.
  const WGPUBindGroupLayoutEntry entry = TextureEntry(0, kF, WGPUTextureSampleType_Uint);
  GpuBindGroupLayout* group_layout = GroupLayout({entry});
  GpuPipelineLayout* layout = PipelineLayout({group_layout});
  // Filled in by hand because Resource() would bind the fixture's colour view.
  WGPUBindGroupEntry resource{};
  resource.binding = 0;
  resource.textureView = ToApi(stencil);
  D3D11BindGroupTracker tracker(&ctx(), true);
  tracker.OnSetPipeline(layout, kV | kF);
  tracker.OnSetBindGroup(0, BindGroup(group_layout, {resource}), nullptr, 0);
  calls().clear();
  ASSERT_EQ(tracker.ApplyD3D11BindGroups(), nullptr);
  // Narrowed to the creation of the shadow and the binding; other calls made while the stencil is
  // copied are left out of the comparison.
  const Calls made = d3d_->Calls({"CreateInternalTexture(D3D11 stencil", "PSSetShaderResources"});
  EXPECT_EQ(made, (Calls{"CreateInternalTexture(D3D11 stencil texture, 2, 2 2 1, 3, 1)",
                         "PSSetShaderResources(0, 1, [srv:D3D11 stencil view])"}));
}

}  // namespace
}  // namespace webgpu
