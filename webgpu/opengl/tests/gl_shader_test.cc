// GLSL translation, its blob cache and program linking on a real GL ES context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shader_compiler/glsl/tests/glslang_check.h"
#include "webgpu/opengl/gl_shader.h"
#include "webgpu/opengl/tests/gl_test_device.h"

namespace webgpu {
namespace {

constexpr char kVertex[] = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 3>(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  return vec4<f32>(p[i], 0.0, 1.0);
}
)";

struct LinkHook {
  GlProcTable* real = nullptr;
};
LinkHook link_hook;
void FailingGetProgramiv(GLuint program, GLenum name, GLint* value) {
  if (name == gl::LINK_STATUS || name == gl::INFO_LOG_LENGTH) {
    *value = 0;
    return;
  }
  link_hook.real->GetProgramiv(program, name, value);
}

class GlShaderTest : public GlDeviceTest {
 protected:
  GlProgramState* Program(GpuPipelineBase* pipeline) {
    GlProgramState* program = nullptr;
    GpuErrorPtr error = device_->ProgramFor(pipeline, program);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    if (!program) return nullptr;
    const shc::PipelineStage stages[] = {shc::PipelineStage::kVertex, shc::PipelineStage::kFragment,
                                         shc::PipelineStage::kCompute};
    for (int stage = 0; stage < 3; ++stage) {
      if (!program->glsl[stage].empty()) {
        EXPECT_EQ(shc::ValidateWithGlslang(program->glsl[stage], stages[stage]), "") << program->glsl[stage];
      }
    }
    return program;
  }
  uint32_t FlatTexture(GpuPipelineBase* pipeline, uint32_t binding) {
    const GlLayoutBindings& flat = device_->LayoutBindings(pipeline->layout());
    return flat.flat[0][pipeline->layout()->groups()[0]->binding_map().at(binding)];
  }
};

TEST_F(GlShaderTest, TextureLoadOnlyGetsThePlaceholderSampler) {
  GpuRenderPipeline* pipeline = RenderPipeline(Module(std::string(kVertex) + R"(
@group(0) @binding(3) var picture : texture_2d<f32>;
@fragment fn fs(@builtin(position) at : vec4<f32>) -> @location(0) vec4<f32> {
  return textureLoad(picture, vec2<i32>(at.xy), 0);
}
)"),
                                               {});
  GlStageOutputs outputs;
  GLuint shader = 0;
  ASSERT_EQ(TranslateStageToGlsl(*device_, *pipeline, GpuShaderStage::kFragment, outputs, shader), nullptr);
  gl().DeleteShader(shader);
  ASSERT_EQ(outputs.combined_samplers.size(), 1u);
  EXPECT_TRUE(outputs.combined_samplers[0].uses_placeholder_sampler);
  EXPECT_EQ(outputs.combined_samplers[0].sampler, kGlPlaceholderBindingPoint);
  EXPECT_EQ(outputs.combined_samplers[0].texture, (GlBindingPoint{0, 3}));
  EXPECT_TRUE(outputs.needs_placeholder_sampler);

  GlProgramState* program = Program(pipeline);
  ASSERT_NE(program, nullptr);
  EXPECT_NE(program->placeholder_sampler.get(), nullptr);
  EXPECT_EQ(program->placeholder_sampler_units, std::vector<uint32_t>{0});
  EXPECT_EQ(program->texture_units[FlatTexture(pipeline, 3)], std::vector<uint32_t>{0});
}

TEST_F(GlShaderTest, CombinedSamplerTheCompilerDropsTakesNoUnit) {
  GpuRenderPipeline* pipeline = RenderPipeline(Module(std::string(kVertex) + R"(
@group(0) @binding(0) var unused : texture_2d<f32>;
@group(0) @binding(1) var used : texture_2d<f32>;
@group(0) @binding(2) var filtered : sampler;
@fragment fn fs() -> @location(0) vec4<f32> {
  let dead = textureSample(unused, filtered, vec2<f32>(0.5));
  return textureSample(used, filtered, vec2<f32>(0.5));
}
)"),
                                               {});
  GlProgramState* program = Program(pipeline);
  ASSERT_NE(program, nullptr);
  EXPECT_TRUE(program->texture_units[FlatTexture(pipeline, 0)].empty());
  EXPECT_EQ(program->texture_units[FlatTexture(pipeline, 1)], std::vector<uint32_t>{0});
  EXPECT_TRUE(program->placeholder_sampler_units.empty());
  EXPECT_EQ(program->placeholder_sampler.get(), nullptr);
}

TEST_F(GlShaderTest, SamplerFilteringFollowsTheTextureItIsPairedWith) {
  GpuRenderPipeline* pipeline = RenderPipeline(Module(std::string(kVertex) + R"(
@group(0) @binding(0) var colour : texture_2d<f32>;
@group(0) @binding(1) var depth : texture_depth_2d;
@group(0) @binding(2) var s : sampler;
@fragment fn fs() -> @location(0) vec4<f32> {
  let d = textureSampleLevel(depth, s, vec2<f32>(0.5), 0);
  return textureSample(colour, s, vec2<f32>(0.5)) + vec4<f32>(d);
}
)"),
                                               {});
  GlProgramState* program = Program(pipeline);
  ASSERT_NE(program, nullptr);
  const GlLayoutBindings& flat = device_->LayoutBindings(pipeline->layout());
  const uint32_t sampler = flat.flat[0][pipeline->layout()->groups()[0]->binding_map().at(2)];
  std::vector<GlSamplerUnit> units = program->sampler_units[sampler];
  ASSERT_EQ(units.size(), 2u);
  std::sort(units.begin(), units.end(), [](const GlSamplerUnit& a, const GlSamplerUnit& b) { return a.unit < b.unit; });
  EXPECT_EQ(units[0], (GlSamplerUnit{0, true}));
  EXPECT_EQ(units[1], (GlSamplerUnit{1, false}));
}

TEST_F(GlShaderTest, ExternalTextureGivesTwoCombinedSamplers) {
  GpuRenderPipeline* pipeline = RenderPipeline(Module(std::string(kVertex) + R"(
@group(0) @binding(0) var picture : texture_external;
@group(0) @binding(1) var filtered : sampler;
@fragment fn fs() -> @location(0) vec4<f32> {
  return textureSampleBaseClampToEdge(picture, filtered, vec2<f32>(0.5));
}
)"),
                                               {});
  GlStageOutputs outputs;
  GLuint shader = 0;
  GpuErrorPtr error = TranslateStageToGlsl(*device_, *pipeline, GpuShaderStage::kFragment, outputs, shader);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  gl().DeleteShader(shader);
  const GpuExternalTextureSlots& slots = pipeline->layout()->groups()[0]->external_textures().at(0);
  ASSERT_EQ(outputs.combined_samplers.size(), 2u);
  EXPECT_EQ(outputs.combined_samplers[0].sampler, (GlBindingPoint{0, 1}));
  EXPECT_EQ(outputs.combined_samplers[1].sampler, (GlBindingPoint{0, 1}));
  EXPECT_EQ(outputs.combined_samplers[0].texture, (GlBindingPoint{0, 0}));
  EXPECT_EQ(outputs.combined_samplers[1].texture, (GlBindingPoint{0, slots.plane1}));
  EXPECT_EQ(shc::ValidateWithGlslang(outputs.glsl, shc::PipelineStage::kFragment), "") << outputs.glsl;
}

TEST_F(GlShaderTest, EqualPipelineTakesItsGlslFromTheBlobCache) {
  auto* cache = static_cast<GpuMemoryBlobCache*>(device_->blob_cache());
  GpuShaderModule* module = Module(std::string(kVertex) + R"(
override level : f32 = 1.0;
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(level); }
)");
  auto make = [&]() {
    WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
    WGPUConstantEntry constant{nullptr, "level", 0.5};
    WGPUFragmentState fragment{};
    fragment.module = ToApi(module);
    fragment.entryPoint = "fs";
    fragment.constantCount = 1;
    fragment.constants = &constant;
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.vertex.module = ToApi(module);
    descriptor.vertex.entryPoint = "vs";
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.fragment = &fragment;
    GpuRef<GpuRenderPipeline> pipeline;
    EXPECT_EQ(DeviceCreateRenderPipeline(device_.get(), descriptor, pipeline), nullptr);
    return pipeline;
  };
  std::array<std::string, 3> first_glsl;
  {
    GpuRef<GpuRenderPipeline> first = make();
    GlProgramState* program = Program(first.get());
    ASSERT_NE(program, nullptr);
    EXPECT_FALSE(program->from_cache[0] || program->from_cache[1]);
    first_glsl = program->glsl;
  }
  device_->ReleaseUnusedObjects();
  EXPECT_EQ(cache->stores(), 2u);

  GpuRef<GpuRenderPipeline> second = make();
  GlProgramState* program = Program(second.get());
  ASSERT_NE(program, nullptr);
  EXPECT_TRUE(program->from_cache[0] && program->from_cache[1]);
  EXPECT_EQ(program->glsl, first_glsl);
  EXPECT_EQ(cache->hits(), 2u);
  EXPECT_EQ(cache->stores(), 2u);

  // The constant reached the shader: the pipeline draws its value.
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 2, 2);
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(target))});
  pass->SetPipeline(second.get());
  pass->Draw(3, 1, 0, 0);
  pass->End();
  SubmitOk(encoder);
  EXPECT_NEAR(ReadTexture(target, 4)[0], 128, 1);
}

TEST_F(GlShaderTest, CachedTextTheDriverRefusesIsTranslatedAgain) {
  auto* cache = static_cast<GpuMemoryBlobCache*>(device_->blob_cache());
  GpuShaderModule* module = Module(std::string(kVertex) + "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }");
  {
    GpuRef<GpuRenderPipeline> first;
    PipelineOptions options;
    first = GpuRef<GpuRenderPipeline>(RenderPipeline(module, options));
    ASSERT_NE(Program(first.get()), nullptr);
    kept_.clear();
  }
  device_->ReleaseUnusedObjects();
  // Each entry now holds a well-formed record whose text no compiler takes.
  const std::string text = "this is not GLSL";
  std::vector<uint8_t> damaged;
  auto put32 = [&](uint32_t v) { damaged.insert(damaged.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
  put32(0x474C534C);
  put32(0);
  const uint64_t length = text.size();
  damaged.insert(damaged.end(), reinterpret_cast<const uint8_t*>(&length), reinterpret_cast<const uint8_t*>(&length) + 8);
  damaged.insert(damaged.end(), text.begin(), text.end());
  put32(0);
  for (auto& [key, value] : cache->entries()) value = damaged;
  const uint64_t stores = cache->stores();

  module = Module(std::string(kVertex) + "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }");
  GlProgramState* program = Program(RenderPipeline(module, {}));
  ASSERT_NE(program, nullptr);
  EXPECT_FALSE(program->from_cache[0] || program->from_cache[1]);
  EXPECT_EQ(cache->stores(), stores + 2) << "the fresh translations replace the damaged ones";
  for (auto& [key, value] : cache->entries()) EXPECT_NE(value, damaged);
}

TEST_F(GlShaderTest, FailedLinkIsDecidedByTheStatusNotTheLog) {
  GpuRenderPipeline* pipeline =
      RenderPipeline(Module(std::string(kVertex) + "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }"), {});
  link_hook.real = &original_gl_;
  gl().GetProgramiv = &FailingGetProgramiv;
  GlProgramState* program = nullptr;
  GpuErrorPtr error = device_->ProgramFor(pipeline, program);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);
  EXPECT_EQ(error->message.rfind("Program link failed:", 0), 0u) << error->message;
}

TEST_F(GlShaderTest, CombinedSamplerNamesCarryTheirBindingPoints) {
  EXPECT_EQ(MakeCombinedSamplerName({{1, 2}, {3, 4}, false}), "brontile_comb_1_2_with_3_4");
  EXPECT_EQ(MakeCombinedSamplerName({kGlPlaceholderBindingPoint, {0, 7}, true}),
            "brontile_comb_placeholder_sampler_with_0_7");
}

TEST_F(GlShaderTest, LevelCountsComeFromTheInternalUniform) {
  GpuRenderPipeline* pipeline = RenderPipeline(Module(std::string(kVertex) + R"(
@group(0) @binding(0) var unqueried : texture_2d<f32>;
@group(0) @binding(1) var picture : texture_2d<f32>;
@fragment fn fs() -> @location(0) vec4<f32> {
  let unused = textureLoad(unqueried, vec2<i32>(0), 0);
  return vec4<f32>(f32(textureNumLevels(picture)) / 4.0, unused.x * 0.0, 0.0, 1.0);
}
)"),
                                               {});
  GlProgramState* program = Program(pipeline);
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(program->texture_queries.size(), 1u);
  ASSERT_NE(program->internal_uniform_buffer.get(), nullptr);
  EXPECT_EQ(program->internal_uniform_buffer->size(), 4u);

  GpuTexture* picture = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, 8, 8, 1, 4);
  GpuTexture* other = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, 1, 1);
  GpuTextureViewInfo three_levels;
  three_levels.mip_level_count = 3;
  GpuBindGroup* group = BindGroup(
      pipeline->layout()->groups()[0].get(),
      {{nullptr, 0, nullptr, 0, 0, nullptr, reinterpret_cast<WGPUTextureView>(View(other))},
       {nullptr, 1, nullptr, 0, 0, nullptr, reinterpret_cast<WGPUTextureView>(View(picture, three_levels))}});
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 1, 1);
  DrawOnce(pipeline, group, target);
  EXPECT_NEAR(ReadTexture(target, 4)[0], 191, 1);
}

}  // namespace
}  // namespace webgpu
