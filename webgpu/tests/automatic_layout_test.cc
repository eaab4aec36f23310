/*
 * Exercises two ways to a pipeline layout: inferring it from the bindings that WGSL entry points
 * use, and checking one that the caller spells out. The inference tests compile small modules
 * through the fixture, pass entry points with their stages to the layout code, and read back the
 * merged bind group layouts. The explicit tests build group layouts or descriptors by hand,
 * confirm that a valid one passes, then change one thing and check again. A refusal is identified
 * by the line at the front of the error's backtrace, so a test proves which check fired and not
 * just that something failed.
 */
#include "webgpu/core/automatic_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webgpu/core/bind_group_validation.h"
#include "webgpu/core/render_pass_validation.h"
#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {


class AutomaticLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = NewPlainDevice();
  }
  // Returns a plain pointer while modules_ keeps the owning reference. A second call may make the
  // vector grow, but that moves only the references, so a pointer handed out earlier stays valid
  // until the fixture is destroyed.
  const GpuShaderModule* Module(const std::string& code) {
    modules_.push_back(NewWgslModule(*device_, code));
    return modules_.back().get();
  }
  GpuRef<PlainDevice> device_;
  std::vector<GpuRef<GpuShaderModule>> modules_;
};

// Spliced in after a raw string whose last `)` belongs to the closing delimiter, so the shader
// text reads `fn main() -> @builtin(position) vec4f { return a; }`.
constexpr char kVertexPosition[] = "-> @builtin(position) vec4f";

TEST_F(AutomaticLayoutTest, SharedUniformTakesTheLargerSizeAndBothStages) {
  const GpuShaderModule* vs = Module(std::string(R"(
@group(0) @binding(0) var<uniform> a: vec4f;
@vertex fn main() )") + kVertexPosition + " { return a; }");
  const GpuShaderModule* fs = Module(R"(
@group(0) @binding(0) var<uniform> b: array<vec4f, 4>;
@fragment fn main() -> @location(0) vec4f { return b[3]; }
)");
  GpuRef<GpuPipelineLayout> layout;
  ASSERT_EQ(MakeAutomaticPipelineLayout(device_.get(),
                                        {{vs, "main", GpuShaderStage::kVertex}, {fs, "main", GpuShaderStage::kFragment}},
                                        layout),
            nullptr);
  ASSERT_EQ(layout->groups().size(), 1u);
  const GpuBindGroupLayout& group = *layout->groups()[0];
  ASSERT_EQ(group.binding_count(), 1u);
  // The vertex stage needs 16 bytes for a vec4f and the fragment stage 4 * 16 = 64 for the array.
  // The merged entry has to keep 64, otherwise a buffer could pass validation and still be too
  // short for b[3].
  EXPECT_EQ(group.info(0).buffer.minBindingSize, 64u);
  EXPECT_EQ(group.info(0).visibility, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment);
  // The group layout and its pipeline layout carry the same non-zero token. Explicit layouts are
  // checked against token 0 in the tests below, so the two sorts can't be mixed up.
  EXPECT_EQ(group.compatibility_token(), layout->compatibility_token());
  EXPECT_NE(layout->compatibility_token(), 0u);
}

TEST_F(AutomaticLayoutTest, SampleTypesAndGroupCount) {
  const GpuShaderModule* fs = Module(R"(
@group(2) @binding(0) var sampled: texture_2d<f32>;
@group(2) @binding(1) var loaded: texture_2d<f32>;
@group(2) @binding(2) var depth: texture_depth_2d;
@group(2) @binding(3) var s: sampler;
@fragment fn main() -> @location(0) vec4f {
  return textureSample(sampled, s, vec2f(0.5)) + textureLoad(loaded, vec2i(0), 0) +
         vec4f(textureLoad(depth, vec2i(0), 0));
}
)");
  GpuInferredGroups groups;
  // Inference is run by itself first, because its result can be read by group and binding number
  // before any layout object exists.
  ASSERT_EQ(InferPipelineLayoutEntries({{fs, "main", GpuShaderStage::kFragment}}, groups), nullptr);
  // The way the shader uses a texture decides its sample type. `sampled` goes through
  // textureSample with a filtering sampler and becomes Float, while `loaded` has the same WGSL
  // type but is only read with textureLoad, so the weaker UnfilterableFloat is enough.
  EXPECT_EQ(groups[2].at(0).texture.sampleType, WGPUTextureSampleType_Float);
  EXPECT_EQ(groups[2].at(1).texture.sampleType, WGPUTextureSampleType_UnfilterableFloat);
  EXPECT_EQ(groups[2].at(2).texture.sampleType, WGPUTextureSampleType_Depth);
  EXPECT_EQ(groups[2].at(3).sampler.type, WGPUSamplerBindingType_Filtering);

  GpuRef<GpuPipelineLayout> layout;
  ASSERT_EQ(MakeAutomaticPipelineLayout(device_.get(), {{fs, "main", GpuShaderStage::kFragment}}, layout), nullptr);
  // The highest group used is 2, so the layout has 2 + 1 = 3 groups. The unused groups 0 and 1 are
  // filled with empty layouts, which keeps the shader's group number usable as an index.
  ASSERT_EQ(layout->groups().size(), 3u);
  EXPECT_EQ(layout->groups()[0]->binding_count(), 0u);
  EXPECT_EQ(layout->groups()[1]->binding_count(), 0u);
  EXPECT_EQ(layout->groups()[2]->binding_count(), 4u);
}

// Each module is valid by itself, with one kind of resource at group 1, binding 3. The conflict
// appears when the second stage is merged into the first, so the merge has to report it, and its
// context has to name the place because the two declarations sit in different modules.
TEST_F(AutomaticLayoutTest, BufferAndTextureOnOneBindingFailNamingIt) {
  const GpuShaderModule* vs = Module(std::string(R"(
@group(1) @binding(3) var<uniform> a: vec4f;
@vertex fn main() )") + kVertexPosition + " { return a; }");
  const GpuShaderModule* fs = Module(R"(
@group(1) @binding(3) var t: texture_2d<f32>;
@fragment fn main() -> @location(0) vec4f { return textureLoad(t, vec2i(0), 0); }
)");
  GpuRef<GpuPipelineLayout> layout;
  GpuErrorPtr error = MakeAutomaticPipelineLayout(
      device_.get(), {{vs, "main", GpuShaderStage::kVertex}, {fs, "main", GpuShaderStage::kFragment}}, layout);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace[0].line, kCheckAutoLayoutMerge);
  ASSERT_EQ(error->contexts.size(), 1u);
  EXPECT_EQ(error->contexts[0], "in group 1, binding 3");
}

TEST_F(AutomaticLayoutTest, ExplicitGroupsAreCountedAndMustMatchTheToken) {
  std::vector<GpuRef<GpuBindGroupLayout>> owned;
  std::vector<GpuBindGroupLayout*> layouts;
  for (int i = 0; i < 5; ++i) {
    WGPUBindGroupLayoutDescriptor descriptor{};
    GpuRef<GpuBindGroupLayout> layout;
    ASSERT_EQ(CreateBindGroupLayout(device_.get(), descriptor, layout), nullptr);
    // The plain pointer is taken before the reference is moved into owned. In the other order,
    // layout would already have given its object away.
    layouts.push_back(layout.get());
    owned.push_back(std::move(layout));
  }
  // Five groups are one more than the device allows. The message has to give both the count asked
  // for, 5, and the limit, 4.
  GpuErrorPtr error = CheckPipelineLayoutGroups(*device_, 5, layouts.data(), 0);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace[0].line, kCheckPipelineLayoutGroupCount);
  EXPECT_NE(error->message.find("(5)"), std::string::npos);
  EXPECT_NE(error->message.find("(4)"), std::string::npos);

  EXPECT_EQ(CheckPipelineLayoutGroups(*device_, 4, layouts.data(), 0), nullptr);
  // owned[2] and layouts[2] refer to the same object, so the array passed to the check changes
  // with it. Indices 0 and 1 still carry token 0 and pass, so the message has to point at [2].
  owned[2]->set_compatibility_token(7);
  error = CheckPipelineLayoutGroups(*device_, 4, layouts.data(), 0);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace[0].line, kCheckPipelineLayoutToken);
  EXPECT_NE(error->message.find("[2]"), std::string::npos);
}

TEST_F(AutomaticLayoutTest, PixelLocalStorageOfAnExplicitLayout) {
  // The fixture's plain device is replaced by one with the feature switched on in both places that
  // hold it, the device's own set and the set used for formats.
  GpuDeviceDescriptor descriptor;
  descriptor.features.set(kDeviceFeaturePixelLocalStorageCoherent);
  descriptor.formats.features.insert(WGPUFeatureName_PixelLocalStorageCoherent);
  device_ = NewPlainDevice(descriptor);
  // Two slots of 4 bytes at offsets 0 and 4 fill the total size of 8 exactly.
  WGPUPipelineLayoutStorageAttachment attachments[2] = {{nullptr, 0, WGPUTextureFormat_R32Uint},
                                                        {nullptr, 4, WGPUTextureFormat_R32Float}};
  // The descriptor points at the attachments array and doesn't copy it, so the later writes to
  // attachments[1] reach the next check without building the chain again.
  WGPUPipelineLayoutPixelLocalStorage storage{{nullptr, WGPUSType_PipelineLayoutPixelLocalStorage}, 8, 2, attachments};
  WGPUPipelineLayoutDescriptor layout{};
  layout.nextInChain = &storage.chain;
  EXPECT_EQ(CheckPipelineLayoutDescriptor(*device_, layout, 0), nullptr);

  // This is a real format that can't serve as a storage attachment, so the capability check fires
  // and not the format check. The message has to name the index, the format and the missing
  // capability.
  attachments[1].format = WGPUTextureFormat_RGBA8Unorm;
  GpuErrorPtr error = CheckPipelineLayoutDescriptor(*device_, layout, 0);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace[0].line, kCheckPipelineLayoutStorageCapability);
  EXPECT_NE(error->message.find("storageAttachments[1]"), std::string::npos) << error->message;
  EXPECT_NE(error->message.find("RGBA8Unorm"), std::string::npos) << error->message;
  EXPECT_NE(error->message.find("StorageAttachment"), std::string::npos) << error->message;

  // An enum value forced in by a cast has to be stopped by the format check, ahead of the
  // capability check seen above.
  attachments[1].format = static_cast<WGPUTextureFormat>(500);
  error = CheckPipelineLayoutDescriptor(*device_, layout, 0);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace[0].line, kCheckPipelineLayoutStorageFormat);
  EXPECT_EQ(error->contexts, std::vector<std::string>{"validating storageAttachments[1]"});

  // The whole struct is reset so that the format is valid again and the offset is the one thing
  // wrong. Offset 2 is not a multiple of 4 and would also overlap bytes 0 to 3 of the first slot.
  attachments[1] = {nullptr, 2, WGPUTextureFormat_R32Float};
  error = CheckPipelineLayoutDescriptor(*device_, layout, 0);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace[0].line, kCheckLocalStorageOffset);
}

TEST_F(AutomaticLayoutTest, BindingsOfAllGroupsCountAgainstThePerStageLimits) {
  // Three groups of five fragment-stage uniform buffers: 15 against the limit of 12.
  std::vector<GpuRef<GpuBindGroupLayout>> owned;
  std::vector<WGPUBindGroupLayout> handles;
  // Each group layout must be acceptable alone, with 5 uniform buffers, so that a later failure
  // can come only from adding the groups together.
  for (int g = 0; g < 3; ++g) {
    std::vector<WGPUBindGroupLayoutEntry> entries(5);
    for (uint32_t b = 0; b < 5; ++b) {
      entries[b] = {};
      entries[b].binding = b;
      entries[b].visibility = WGPUShaderStage_Fragment;
      entries[b].buffer.type = WGPUBufferBindingType_Uniform;
    }
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    GpuRef<GpuBindGroupLayout> layout;
    ASSERT_EQ(DeviceCreateBindGroupLayout(device_.get(), descriptor, false, layout), nullptr);
    handles.push_back(ToApi(layout.get()));
    owned.push_back(std::move(layout));
  }
  WGPUPipelineLayoutDescriptor descriptor{};
  // Two of the three handles are used at first: 2 * 5 = 10 buffers, which is within the limit.
  descriptor.bindGroupLayoutCount = 2;
  descriptor.bindGroupLayouts = handles.data();
  GpuRef<GpuPipelineLayout> layout;
  ASSERT_EQ(CreatePipelineLayout(device_.get(), descriptor, layout), nullptr);
  EXPECT_EQ(layout->groups().size(), 2u);

  // Raising the count takes in the third handle, already in the array, and brings the sum from 10
  // to 15. The message has to give that sum and the stage it was counted for.
  descriptor.bindGroupLayoutCount = 3;
  GpuErrorPtr error = CreatePipelineLayout(device_.get(), descriptor, layout);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace[0].line, kCheckBindingCountUniformBuffers);
  EXPECT_NE(error->message.find("(15)"), std::string::npos) << error->message;
  EXPECT_NE(error->message.find("fragment"), std::string::npos) << error->message;
}

}  // namespace
}  // namespace webgpu
