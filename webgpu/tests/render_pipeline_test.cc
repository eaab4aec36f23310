/*
 * Checks render and compute pipeline descriptors: which ones are refused and by which check, when
 * the device hands back a pipeline it already has, and what a pipeline derives from its stages. A
 * test starts from the valid descriptor in PipelineParts, changes a few fields, and passes it
 * either to a check function alone or to the device's create function. The shader module must
 * exist before the parts are initialised, because Init stores its handle in the descriptor.
 * Refusals are identified by check number, so the expectations also depend on the order in which
 * the checks run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "webgpu/core/pipelines.h"
#include "webgpu/core/toggles.h"
#include "webgpu/tests/encoding_test_objects.h"

namespace webgpu {
namespace {

// The vertex stage writes location 0 and nothing else besides the position. That makes fs a
// matching fragment stage, and fs_reads_2, which reads location 2, one that cannot be linked to
// it. The override scale has a default, so a pipeline may leave it unset.
constexpr char kShaders[] = R"(
struct VertexOutput {
  @builtin(position) position : vec4<f32>,
  @location(0) color : vec4<f32>,
};
@vertex fn vs(@location(0) a : vec4<f32>) -> VertexOutput {
  var output : VertexOutput;
  output.position = a;
  output.color = a;
  return output;
}
@fragment fn fs(@location(0) color : vec4<f32>) -> @location(0) vec4<f32> { return color; }
@fragment fn fs_reads_2(@location(2) value : vec4<f32>) -> @location(0) vec4<f32> { return value; }
override scale : f32 = 1.0;
@fragment fn fs_scaled(@location(0) color : vec4<f32>) -> @location(0) vec4<f32> { return color * scale; }
)";

// One valid descriptor that each case mutates.
struct PipelineParts {
  // A Float32x4 is 16 bytes, so one attribute at offset 0 fills the 16-byte stride below exactly.
  // The layout's attribute pointer stays null until Init sets it.
  WGPUVertexAttribute attribute{WGPUVertexFormat_Float32x4, 0, 0};
  WGPUVertexBufferLayout buffer{16, WGPUVertexStepMode_Vertex, 1, nullptr};
  WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
  WGPUFragmentState fragment{};
  WGPUDepthStencilState depth{};
  WGPURenderPipelineDescriptor descriptor{};
  WGPUConstantEntry constant{nullptr, "scale", 1.0};

  // Links the members to one another by address: the descriptor points at buffer, fragment and
  // target inside this same object. A copy made after Init would still point into the source
  // object, so an instance has to be initialised where it will be used. The layout is left null,
  // which asks for an automatic one.
  void Init(GpuShaderModule* module) {
    buffer.attributes = &attribute;
    descriptor.vertex.module = ToApi(module);
    descriptor.vertex.entryPoint = "vs";
    descriptor.vertex.bufferCount = 1;
    descriptor.vertex.buffers = &buffer;
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFF;
    fragment.module = ToApi(module);
    fragment.entryPoint = "fs";
    fragment.targetCount = 1;
    fragment.targets = &target;
    descriptor.fragment = &fragment;
    // The masks are filled in here, but the depth state is not attached; descriptor.depthStencil
    // stays null until UseDepth is called. The compare function and the write flag keep their zero
    // values, which the depth cases rely on.
    depth.stencilReadMask = depth.stencilWriteMask = 0xFFFFFFFF;
  }
  void UseDepth(WGPUTextureFormat format) {
    depth.format = format;
    descriptor.depthStencil = &depth;
  }
};

class RenderPipelineTest : public EncodingTest {
 public:
  void SetUp() override {
    EncodingTest::SetUp();
    module_ = Module(kShaders);
    parts_.Init(module_);
  }
  GpuShaderModule* module_ = nullptr;
  PipelineParts parts_;
};

// Runs a table of single changes to the valid descriptor and compares the number of the first
// failing check. Several cases break more than one rule on purpose of order: stride 2049 is over
// the 2048 limit and is also no multiple of 4, yet the limit must be what is reported. Stride 6 is
// well under the limit, so there the alignment check answers.
TEST_F(RenderPipelineTest, EachDescriptorFailsAtItsFirstCheck) {
  struct Case {
    const char* name;
    std::function<void(PipelineParts&)> change;
    int32_t check;  // 0: accepted
    const char* message_part;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"stride 2048", [](PipelineParts& p) { p.buffer.arrayStride = 2048; }, 0, ""},
      {"stride 2049", [](PipelineParts& p) { p.buffer.arrayStride = 2049; }, kCheckVertexStrideLimit, "(2049)"},
      {"stride 6", [](PipelineParts& p) { p.buffer.arrayStride = 6; }, kCheckVertexStrideAlignment, "(6)"},
      {"offset 2044",
       [](PipelineParts& p) {
         // With stride 0 the attribute is held against the maximum stride instead of the buffer's
         // own. A Float32 takes 4 bytes, so offset 2044 ends at 2048 and just fits.
         p.buffer.arrayStride = 0;
         p.attribute = {WGPUVertexFormat_Float32, 2044, 0};
       },
       0, ""},
      {"offset 2045",
       [](PipelineParts& p) {
         // One byte further the attribute ends at 2045 + 4 = 2049, past the limit. The offset is
         // also no multiple of 4, and the limit is still the check expected to report it.
         p.buffer.arrayStride = 0;
         p.attribute = {WGPUVertexFormat_Float32, 2045, 0};
       },
       kCheckAttributeOffsetLimit, "(2045)"},
      {"strip index format with a list",
       [](PipelineParts& p) { p.descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Uint16; },
       kCheckPrimitiveStripIndexFormat, "(1)"},
      {"strip index format with a strip",
       [](PipelineParts& p) {
         // The same index format that fails with the triangle list passes here, which shows that
         // the topology decides the outcome and not the format value.
         p.descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleStrip;
         p.descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Uint16;
       },
       0, ""},
      {"depth writes with compare 0",
       [](PipelineParts& p) {
         // UseDepth leaves depthCompare at 0, the undefined value, so turning writes on is what
         // makes the missing compare function an error.
         p.UseDepth(WGPUTextureFormat_Depth24Plus);
         p.depth.depthWriteEnabled = 1;
       },
       kCheckDepthStencilCompareUndefined, "depthWriteEnabled: 1"},
      {"stencil-only with compare 8",
       [](PipelineParts& p) {
         // Stencil8 has no depth aspect. A compare function of Always asks nothing of the depth
         // and is accepted; the next case uses Less, which would need depth values, and is
         // refused.
         p.UseDepth(WGPUTextureFormat_Stencil8);
         p.depth.depthCompare = WGPUCompareFunction_Always;
       },
       0, ""},
      {"stencil-only with compare 2",
       [](PipelineParts& p) {
         p.UseDepth(WGPUTextureFormat_Stencil8);
         p.depth.depthCompare = WGPUCompareFunction_Less;
       },
       kCheckDepthStencilCompareWithoutDepth, "depthCompare (2)"},
      {"depth bias clamp NaN",
       [nan](PipelineParts& p) {
         p.UseDepth(WGPUTextureFormat_Depth24Plus);
         // A defined compare function keeps the compare checks out of the way, so the clamp is the
         // value under test. The infinite clamp in the next case passes, so the rule concerns NaN
         // and not every non-finite number.
         p.depth.depthCompare = WGPUCompareFunction_Always;
         p.depth.depthBiasClamp = nan;
       },
       kCheckDepthStencilBiasNaN, "nan"},
      {"infinite depth bias clamp",
       [](PipelineParts& p) {
         p.UseDepth(WGPUTextureFormat_Depth24Plus);
         p.depth.depthCompare = WGPUCompareFunction_Always;
         p.depth.depthBiasClamp = std::numeric_limits<float>::infinity();
       },
       0, ""},
      {"alpha to coverage with count 1",
       [](PipelineParts& p) { p.descriptor.multisample.alphaToCoverageEnabled = 1; },
       kCheckMultisampleAlphaToCoverage, "(1)"},
      {"alpha to coverage without fragment",
       [](PipelineParts& p) {
         // With the count left at 1, the sample count check from the previous case could answer
         // first. A count of 4 lets the missing fragment stage be the reason for the refusal.
         p.descriptor.multisample.count = 4;
         p.descriptor.multisample.alphaToCoverageEnabled = 1;
         p.descriptor.fragment = nullptr;
       },
       kCheckRenderAlphaToCoverageNoFragment, ""},
      {"fragment input the vertex stage does not write", [](PipelineParts& p) { p.fragment.entryPoint = "fs_reads_2"; },
       kCheckInterStageMissing, "location 2"},
      {"no fragment state", [](PipelineParts& p) { p.descriptor.fragment = nullptr; }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh parts for each case keep one change from leaking into the next. Init has to come
    // before the change, since it would otherwise overwrite the fields the case sets.
    PipelineParts parts;
    parts.Init(module_);
    c.change(parts);
    GpuErrorPtr error = CheckRenderPipelineDescriptor(*device_, parts.descriptor);
    if (c.check == 0) {
      // The streamed text is evaluated only when the expectation fails, and then error is not
      // null, so the dereference does not happen on the passing path.
      EXPECT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
      continue;
    }
    // The lines after this one dereference error. A failed assertion returns from the whole test,
    // so the remaining cases are then not run.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(FirstCheck(error), c.check) << FormatGpuErrorMessage(*error);
    EXPECT_EQ(error->kind, GpuErrorKind::Validation);
    EXPECT_NE(error->message.find(c.message_part), std::string::npos) << error->message;
  }
}

TEST_F(RenderPipelineTest, IdenticalDescriptorsShareOnePipelineAndLayoutsAreComparedByIdentity) {
  GpuRef<GpuRenderPipeline> a, b;
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), parts_.descriptor, a), nullptr);
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), parts_.descriptor, b), nullptr);
  // Each automatic layout is a layout of its own: the two pipelines are not the same.
  EXPECT_NE(a.get(), b.get());

  // With one explicit layout object they hash and compare equal, and the device shares them.
  WGPUPipelineLayoutDescriptor layout_descriptor{};
  // Two layouts from one descriptor: same content, different objects. The last part of the test
  // depends on their being distinct.
  GpuRef<GpuPipelineLayout> layout, equivalent;
  ASSERT_EQ(CreatePipelineLayout(device_.get(), layout_descriptor, layout), nullptr);
  ASSERT_EQ(CreatePipelineLayout(device_.get(), layout_descriptor, equivalent), nullptr);
  parts_.descriptor.layout = ToApi(layout.get());
  // Built directly instead of through the device, so x is a separate object that has to match y by
  // hash and content. The stage records come from the same descriptor that the device is given for
  // y and z.
  auto x = GpuRef<GpuRenderPipeline>::Adopt(new GpuRenderPipeline(
      device_.get(), parts_.descriptor, layout.get(), [&] {
        std::vector<RenderStageRecord> stages;
        BuildRenderPipelineStages(stages, *device_, parts_.descriptor, nullptr);
        return stages;
      }()));
  GpuRef<GpuRenderPipeline> y, z;
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), parts_.descriptor, y), nullptr);
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), parts_.descriptor, z), nullptr);
  EXPECT_EQ(y.get(), z.get());
  EXPECT_EQ(HashPipelineBase(*x), HashPipelineBase(*y));
  EXPECT_TRUE(x->ContentEquals(*y));

  // Nothing but the layout handle changes here, so the inequality below comes from the layout
  // object's identity, although its content is the same.
  parts_.descriptor.layout = ToApi(equivalent.get());
  GpuRef<GpuRenderPipeline> other;
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), parts_.descriptor, other), nullptr);
  EXPECT_NE(other.get(), y.get());
  EXPECT_FALSE(PipelineBasesEqual(*other, *y));
}

// An explicit layout is needed for this comparison: with automatic layouts two pipelines differ
// anyway, and the constant would prove nothing.
TEST_F(RenderPipelineTest, ConstantValuesTakePartInEquality) {
  WGPUPipelineLayoutDescriptor layout_descriptor{};
  GpuRef<GpuPipelineLayout> layout;
  ASSERT_EQ(CreatePipelineLayout(device_.get(), layout_descriptor, layout), nullptr);
  parts_.descriptor.layout = ToApi(layout.get());
  parts_.fragment.entryPoint = "fs_scaled";
  parts_.fragment.constantCount = 1;
  // The descriptor refers to parts_.constant by address, so assigning a new value to that member
  // later is enough to change the next pipeline. Its key selects the override that fs_scaled
  // multiplies by.
  parts_.fragment.constants = &parts_.constant;
  GpuRef<GpuRenderPipeline> one, two, nan;
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), parts_.descriptor, one), nullptr);
  parts_.constant.value = 2.0;
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), parts_.descriptor, two), nullptr);
  EXPECT_NE(one.get(), two.get());
  EXPECT_FALSE(PipelineBasesEqual(*one, *two));
  EXPECT_NE(HashPipelineBase(*one), HashPipelineBase(*two));

  // A NaN constant never equals anything, itself included (the stage check refuses it from
  // clients; the base's rule holds for every pipeline made from records).
  parts_.constant.value = std::nan("");
  std::vector<RenderStageRecord> stages;
  BuildRenderPipelineStages(stages, *device_, parts_.descriptor, nullptr);
  auto with_nan =
      GpuRef<GpuRenderPipeline>::Adopt(new GpuRenderPipeline(device_.get(), parts_.descriptor, layout.get(), stages));
  EXPECT_FALSE(PipelineBasesEqual(*with_nan, *with_nan));
}

// A binding used by two stages needs room for the larger use. The vertex stage reads one
// vec4<f32>, 16 bytes, and the fragment stage an array of four, 64 bytes, so the pipeline with
// both reports 64 and the one without the fragment stage reports 16.
TEST_F(RenderPipelineTest, StageMaskAndMinimumSizesFollowTheStages) {
  // Two modules: one binding, sized by each stage.
  GpuShaderModule* vertex = Module(R"(
@group(0) @binding(0) var<uniform> small : vec4<f32>;
@vertex fn vs() -> @builtin(position) vec4<f32> { return small; }
)");
  GpuShaderModule* fragment = Module(R"(
struct Big { values : array<vec4<f32>, 4> };
@group(0) @binding(0) var<uniform> big : Big;
@fragment fn fs() -> @location(0) vec4<f32> { return big.values[3]; }
)");
  WGPUBindGroupLayoutEntry entry{};
  entry.binding = 0;
  entry.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  entry.buffer.type = WGPUBufferBindingType_Uniform;
  WGPUBindGroupLayoutDescriptor bgl_descriptor{nullptr, nullptr, 1, &entry};
  GpuRef<GpuBindGroupLayout> bgl;
  ASSERT_EQ(DeviceCreateBindGroupLayout(device_.get(), bgl_descriptor, false, bgl), nullptr);
  // The layout descriptor takes a pointer to an array of handles, so the single handle needs a
  // variable that is still alive when the layout is created.
  WGPUBindGroupLayout api = ToApi(bgl.get());
  WGPUPipelineLayoutDescriptor layout_descriptor{nullptr, nullptr, 1, &api};
  GpuRef<GpuPipelineLayout> layout;
  ASSERT_EQ(CreatePipelineLayout(device_.get(), layout_descriptor, layout), nullptr);

  PipelineParts parts;
  parts.Init(vertex);
  parts.descriptor.layout = ToApi(layout.get());
  // This vertex stage has no location inputs, so the buffer that Init set up is dropped. The entry
  // point names from Init still fit, as both modules use vs and fs.
  parts.descriptor.vertex.bufferCount = 0;
  parts.fragment.module = ToApi(fragment);
  GpuRef<GpuRenderPipeline> both;
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), parts.descriptor, both), nullptr);
  // The vertex stage is bit 1 and the fragment stage bit 2, giving 1 | 2 = 3.
  EXPECT_EQ(both->stage_mask(), 3u);
  ASSERT_EQ(both->minimum_buffer_sizes()[0].size(), 1u);
  EXPECT_EQ(both->minimum_buffer_sizes()[0][0], 64u);

  parts.descriptor.fragment = nullptr;
  GpuRef<GpuRenderPipeline> vertex_only;
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), parts.descriptor, vertex_only), nullptr);
  EXPECT_EQ(vertex_only->stage_mask(), 1u);
  EXPECT_EQ(vertex_only->minimum_buffer_sizes()[0][0], 16u);
}

TEST_F(RenderPipelineTest, VertexOnlyPipelinesGetThePlaceholderStageUnderToggle35) {
  GpuDeviceDescriptor descriptor;
  descriptor.toggles.set(kToggleUsePlaceholderFragmentInVertexOnlyPipeline);
  MakeDevice(descriptor);
  // The module from SetUp was made before this device, so the module is made again and Init is
  // repeated to replace the old handle in the descriptor.
  module_ = Module(kShaders);
  parts_.Init(module_);
  parts_.descriptor.fragment = nullptr;
  GpuRef<GpuRenderPipeline> pipeline;
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), parts_.descriptor, pipeline), nullptr);
  // The descriptor has no fragment state, yet the mask is 3 and not 1, because the placeholder
  // counts as a real stage of the pipeline.
  EXPECT_EQ(pipeline->stage_mask(), 3u);
  EXPECT_EQ(pipeline->stage(GpuShaderStage::kFragment).entry_point, kPlaceholderFragmentEntryPoint);
}

TEST_F(RenderPipelineTest, ComputeDescriptorsAreCheckedAndGetADefaultLayout) {
  GpuShaderModule* module = Module("@compute @workgroup_size(1) fn main() {}");
  WGPUComputePipelineDescriptor descriptor{};
  descriptor.compute.module = ToApi(module);
  descriptor.compute.entryPoint = "main";
  // The chained record belongs to a render pipeline's primitive state, so it has no place on a
  // compute descriptor. Clearing the chain is enough to make the same descriptor pass.
  WGPUChainedStruct chain{nullptr, WGPUSType_PrimitiveDepthClipControl};
  descriptor.nextInChain = &chain;
  EXPECT_EQ(FirstCheck(ValidateComputePipelineDescriptor(*device_, descriptor)), kCheckComputeChain);
  descriptor.nextInChain = nullptr;
  EXPECT_EQ(ValidateComputePipelineDescriptor(*device_, descriptor), nullptr);

  // The input has no layout, so the call writes a completed descriptor to filled and hands the new
  // layout's reference to layout. The descriptor holds a bare handle; the reference must stay
  // alive for as long as filled is used.
  WGPUComputePipelineDescriptor filled{};
  GpuRef<GpuPipelineLayout> layout;
  ASSERT_EQ(ApplyDefaultComputeLayout(device_.get(), descriptor, filled, layout), nullptr);
  EXPECT_EQ(FromApi(filled.layout), layout.get());
  // The comparison above would also hold for two null pointers; this line rules that out.
  ASSERT_TRUE(layout);
  // When a layout is already present it is passed through, and no reference is handed out because
  // nothing was created.
  WGPUComputePipelineDescriptor kept{};
  GpuRef<GpuPipelineLayout> unused;
  ASSERT_EQ(ApplyDefaultComputeLayout(device_.get(), filled, kept, unused), nullptr);
  EXPECT_EQ(kept.layout, filled.layout);
  EXPECT_FALSE(unused);

  // Both calls name the same layout object, so the device can share the pipeline, as it does for
  // render pipelines.
  GpuRef<GpuComputePipeline> a, b;
  ASSERT_EQ(DeviceCreateComputePipeline(device_.get(), filled, a), nullptr);
  ASSERT_EQ(DeviceCreateComputePipeline(device_.get(), filled, b), nullptr);
  EXPECT_EQ(a.get(), b.get());
  // The variable starts at 1 so that the expected 0 must come from the first four bytes of the
  // key. Copying the bytes avoids any assumption about the key's alignment.
  uint32_t tag = 1;
  std::memcpy(&tag, a->cache_key().data(), 4);
  EXPECT_EQ(tag, 0u);
}

}  // namespace
}  // namespace webgpu
