/*
 * Checks the descriptors built for draw pipelines by reading them back from a recording device.
 * The fixture registers two steps, 7 with uniforms and no attributes and 8 with attributes and no
 * uniforms, and each test adds the paints it needs before calling Build. A successful Build
 * appends one descriptor to the device's list, so the tests find their results by the order of
 * their calls. The last test covers the formatting of compile messages without a device.
 */
#include "graphics/gpu/draw_pipeline.h"

#include <gtest/gtest.h>

#include <string>

namespace graphics::gpu {
namespace {

constexpr char kFragment[] =
    "@fragment fn main() -> @location(0) vec4<f32> {\n"
    "  return vec4<f32>(1.0, 0.0, 0.0, 1.0);\n"
    "}\n";

class DrawPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.device = &device_;
    // A module with its own address, so that a test can tell by pointer whether it was chosen.
    context_.default_fragment_module = std::make_shared<ShaderModule>(ShaderModule{"default"});
    DrawStepInfo step;
    step.id = 7;
    step.name = "fill";
    step.value = 99;
    step.uniforms = {"transform"};
    context_.steps[7] = step;
    DrawStepInfo plain;
    plain.id = 8;
    plain.name = "plain";
    plain.primitive = 1;
    // The second number of each pair is the attribute's size in bytes: 8 + 4 + 16 gives the stride
    // of 28 expected below.
    plain.vertex_attributes = {{1, 8}, {2, 4}, {3, 16}};
    plain.instance_attributes = {{4, 4}, {5, 8}};
    context_.steps[8] = plain;
  }
  std::unique_ptr<GpuDrawPipeline> Build(uint32_t step, uint32_t paint, const RenderPassDescription& pass = {}) {
    // The same error sink serves every build of a test, so its success flag reflects the latest
    // compile.
    return BuildGpuDrawPipeline(context_, {step, paint}, pass, &errors_);
  }
  void AddPaint(uint32_t id, FragmentProgramInfo info, std::string text = kFragment) {
    // Adding a paint under an id already in use replaces the earlier one.
    context_.paints[id] = {std::move(text), info};
  }

  // Declared before the context, which holds its address, so that it is destroyed after it.
  RecordingDrawDevice device_;
  DrawContext context_;
  CompileErrorSink errors_;
};

TEST_F(DrawPipelineTest, PaintZeroUsesTheDefaultFragmentModule) {
  FragmentProgramInfo info;
  // These counts are bait: if paint 0 were looked up, the pipeline would report paint uniforms and
  // a texture layout.
  info.texture_count = 2;
  info.paint_uniform_count = 1;
  AddPaint(0, info);  // never read: paint 0 has no fragment program
  auto pipeline = Build(7, 0);
  ASSERT_TRUE(pipeline);
  ASSERT_EQ(device_.pipelines.size(), 1u);
  const RenderPipelineDescriptor& d = device_.pipelines[0];
  EXPECT_EQ(d.fragment_module, context_.default_fragment_module);
  // With no paint the pipeline writes no colour channel; a step with a paint has the mask 0xf.
  EXPECT_EQ(d.write_mask, 0u);
  EXPECT_FALSE(d.blend.has_value());
  EXPECT_FALSE(pipeline->has_paint_uniforms);
  EXPECT_EQ(pipeline->texture_layout, nullptr);
  EXPECT_EQ(d.label, "fill");
  EXPECT_EQ(d.vertex_entry, "main");
  EXPECT_EQ(pipeline->step_value, 99u);
  // The creation completes on the posted task.
  EXPECT_EQ(*pipeline->creation, nullptr);
  EXPECT_EQ(device_.RunPostedTasks(), 1u);
  ASSERT_NE(*pipeline->creation, nullptr);
  EXPECT_EQ((*pipeline->creation)->label, "fill");
}

TEST_F(DrawPipelineTest, UniformAndTextureBindingsKeepTheirNumbers) {
  FragmentProgramInfo info;
  info.paint_uniform_count = 3;
  info.texture_count = 2;
  AddPaint(5, info);
  auto pipeline = Build(8, 5);  // a step without uniforms
  ASSERT_TRUE(pipeline);
  ASSERT_EQ(pipeline->uniform_layout->entries.size(), 2u);
  // Binding 1 belongs to the step's uniforms. Step 8 has none, and the paint's uniforms still stay
  // at 2 instead of moving up, so shader code can rely on fixed numbers.
  EXPECT_EQ(pipeline->uniform_layout->entries[0].binding, 0u);
  EXPECT_EQ(pipeline->uniform_layout->entries[0].visibility, 3u);
  EXPECT_EQ(pipeline->uniform_layout->entries[1].binding, 2u);
  EXPECT_EQ(pipeline->uniform_layout->entries[1].visibility, 2u);
  ASSERT_TRUE(pipeline->texture_layout);
  const auto& entries = pipeline->texture_layout->entries;
  // Each texture takes a sampler and then a texture: texture 0 has bindings 0 and 1, texture 1 has
  // 2 and 3.
  ASSERT_EQ(entries.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].binding, i);
    EXPECT_EQ(entries[i].kind, i % 2 == 0 ? LayoutEntryKind::kFilteringSampler : LayoutEntryKind::kFloatTexture2D);
  }
  EXPECT_EQ(device_.pipelines[0].layout->groups.size(), 2u);
  EXPECT_EQ(device_.pipelines[0].write_mask, 0xfu);

  // The step with uniforms and the same paint: bindings 0, 1 and 2.
  auto with_uniforms = Build(7, 5);
  ASSERT_TRUE(with_uniforms);
  ASSERT_EQ(with_uniforms->uniform_layout->entries.size(), 3u);
  EXPECT_EQ(with_uniforms->uniform_layout->entries[1].binding, 1u);
  EXPECT_TRUE(with_uniforms->has_step_uniforms);
}

TEST_F(DrawPipelineTest, VertexBuffersPrimitivesAndMultisampling) {
  AddPaint(5, {});
  RenderPassDescription pass;
  pass.sample_count = 4;
  pass.resolve = true;
  pass.resolve_mode = 1;
  ASSERT_TRUE(Build(8, 5, pass));
  const RenderPipelineDescriptor& d = device_.pipelines[0];
  ASSERT_EQ(d.buffers.size(), 2u);
  EXPECT_EQ(d.buffers[0].stride, 28u);
  EXPECT_EQ(d.buffers[0].step_mode, kStepModeVertex);
  ASSERT_EQ(d.buffers[1].attributes.size(), 2u);
  // Locations run on across both buffers: the three vertex attributes take 0 to 2, so the first
  // instance attribute is 3.
  EXPECT_EQ(d.buffers[1].attributes[0].shader_location, 3u);
  // Offsets start again in each buffer; the first instance attribute is 4 bytes long.
  EXPECT_EQ(d.buffers[1].attributes[1].offset, 4u);
  EXPECT_EQ(d.buffers[1].step_mode, kStepModeInstance);
  EXPECT_EQ(d.topology, 4u);  // the strip, with 16-bit strip indices
  EXPECT_EQ(d.strip_index_format, 1u);
  EXPECT_EQ(d.multisample_extension, kMultisampleResolveExtension);
  EXPECT_EQ(d.multisample_extension_enabled, 1u);

  // Step 7 has no attributes: both buffers unused, stride 0.
  ASSERT_TRUE(Build(7, 5));
  for (const VertexBufferLayout& b : device_.pipelines[1].buffers) {
    EXPECT_EQ(b.stride, 0u);
    EXPECT_EQ(b.step_mode, kStepModeUnused);
    EXPECT_TRUE(b.attributes.empty());
  }
  // This build uses the default pass, which asks for no resolve.
  EXPECT_EQ(device_.pipelines[1].multisample_extension, 0u);
}

TEST_F(DrawPipelineTest, DepthStencilStateOnlyWithAnAttachment) {
  DrawStepInfo& step = context_.steps[7];
  step.depth_write_set = true;
  step.depth_write = true;
  step.depth_compare = 2;
  step.uses_stencil = true;
  step.front.compare = 7;
  step.stencil_write_mask = 0x0f;
  AddPaint(5, {});
  ASSERT_TRUE(Build(7, 5));
  // The step asks for depth and stencil, but a pass without an attachment leaves the whole state
  // out.
  EXPECT_FALSE(device_.pipelines[0].depth_stencil.has_value());

  RenderPassDescription pass;
  pass.has_depth_stencil = true;
  pass.depth_stencil_format = 41;  // depth and stencil
  ASSERT_TRUE(Build(7, 5, pass));
  const DepthStencilState& ds = *device_.pipelines[1].depth_stencil;
  EXPECT_EQ(ds.format, 41u);
  EXPECT_TRUE(ds.depth_write);
  // The step's compare codes are one lower than the descriptor's: 2 becomes 3 here, and the
  // stencil's 7 becomes 8.
  EXPECT_EQ(ds.depth_compare, 3u);
  EXPECT_EQ(ds.front.compare, 8u);
  EXPECT_EQ(ds.stencil_write_mask, 0x0fu);

  pass.depth_stencil_format = 40;  // depth only: the stencil keeps its defaults
  ASSERT_TRUE(Build(7, 5, pass));
  const DepthStencilState& depth_only = *device_.pipelines[2].depth_stencil;
  // The step still has its own stencil settings, so finding the defaults proves that the format
  // decides whether they are used.
  EXPECT_EQ(depth_only.front.compare, kCompareAlways);
  EXPECT_EQ(depth_only.stencil_write_mask, 0xffffffffu);
}

TEST_F(DrawPipelineTest, BlendStates) {
  FragmentProgramInfo replace;
  AddPaint(5, replace);
  FragmentProgramInfo over;
  over.src_coefficient = 1;
  over.dst_coefficient = 7;  // one minus source alpha
  AddPaint(6, over);
  FragmentProgramInfo multiply;
  multiply.src_coefficient = 4;  // destination colour
  multiply.dst_coefficient = 0;
  AddPaint(9, multiply);
  ASSERT_TRUE(Build(7, 5));
  ASSERT_TRUE(Build(7, 6));
  ASSERT_TRUE(Build(7, 9));
  // The default coefficients amount to plain replacement, which is expressed by having no blend
  // state at all.
  EXPECT_FALSE(device_.pipelines[0].blend.has_value());
  ASSERT_TRUE(device_.pipelines[1].blend.has_value());
  // The three numbers are the operation, the source factor and the destination factor: coefficient
  // 1 stays 1 and 7 becomes 5.
  EXPECT_EQ(device_.pipelines[1].blend->color, (BlendComponent{0, 1, 5}));
  EXPECT_EQ(device_.pipelines[1].blend->alpha, (BlendComponent{0, 1, 5}));
  EXPECT_EQ(device_.pipelines[2].blend->color, (BlendComponent{0, 6, 0}));
  // The same source coefficient, 4, gives factor 6 for colour but 8 for alpha, so the two halves
  // cannot share one translation.
  EXPECT_EQ(device_.pipelines[2].blend->alpha, (BlendComponent{0, 8, 0}));
}

TEST_F(DrawPipelineTest, CompileErrorsCarryTheFrontEndsLineAndColumn) {
  AddPaint(5, {}, "@fragment fn main() -> @location(0) vec4<f32> {\n  return vec4<f32>(1.0 0.0);\n}\n");
  std::string reported;
  errors_.reporter = [&](void*, const std::string& text) { reported = text; };
  EXPECT_EQ(Build(7, 5), nullptr);
  EXPECT_FALSE(errors_.success);
  // The comma is missing in the text's second line. Searching backwards from position 0 tests for
  // a prefix, which leaves the column and message open.
  EXPECT_EQ(reported.rfind("line 2:", 0), 0u) << reported;
  EXPECT_TRUE(device_.pipelines.empty());

  // A device that refuses layouts gives no pipeline either.
  AddPaint(6, {});
  device_.fail_layouts = true;
  EXPECT_EQ(Build(7, 6), nullptr);
  // A refused layout is not a compile error: the flag is true again although the build before it
  // had cleared it.
  EXPECT_TRUE(errors_.success);
}

TEST(FormatShaderCompileErrorsTest, OneLinePerMessageOnlyWhenAnErrorIsAmongThem) {
  int calls = 0;
  std::string text;
  CompileErrorSink sink;
  sink.reporter = [&](void*, const std::string& t) { text = t, ++calls; };
  FormatShaderCompileErrors({{"unused", 1, 3, 4}}, &sink);
  EXPECT_TRUE(sink.success);
  EXPECT_EQ(calls, 0);
  FormatShaderCompileErrors({{"unused", 1, 3, 4}, {"bad", 0, 5, 6}}, &sink);
  // The second number is the severity, 0 for an error. A lone message of severity 1 is not
  // reported, but once an error is present both go out, in order, in a single call.
  EXPECT_FALSE(sink.success);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(text, "line 3:4 unused\nline 5:6 bad\n");
}

}  // namespace
}  // namespace graphics::gpu
