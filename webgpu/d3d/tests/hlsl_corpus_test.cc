// Every entry point of the shader corpora through the Direct3D generation path (entry point
// selection, renaming, index offsets, binding remapping, the writer), then glslang's HLSL front end
// and the SPIR-V validator; and webgpu_tool hlsl, run as a process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "shader_compiler/hlsl/tests/hlsl_test_support.h"
#include "webgpu/d3d/hlsl_compile.h"
#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

struct Counts {
  size_t files = 0, accepted = 0, unchecked = 0, refused = 0;
};

shc::PipelineStage StageOf(GpuShaderStage stage) {
  switch (stage) {
    case GpuShaderStage::kVertex: return shc::PipelineStage::kVertex;
    case GpuShaderStage::kFragment: return shc::PipelineStage::kFragment;
    case GpuShaderStage::kCompute: return shc::PipelineStage::kCompute;
  }
  return shc::PipelineStage::kCompute;
}

// `strict`: every file must be a valid module (the in-tree corpus); a caller's corpus may hold
// files the device refuses, which are skipped.
void CheckCorpus(const std::filesystem::path& dir, bool strict, Counts& counts) {
  // The features the corpus may enable.
  GpuDeviceDescriptor descriptor;
  for (int feature : {kDeviceFeatureShaderF16, kDeviceFeatureSubgroups, kDeviceFeatureSubgroupsF16,
                      kDeviceFeatureDualSourceBlending, kDeviceFeatureFramebufferFetch,
                      kDeviceFeaturePixelLocalStorageCoherent, kDeviceFeatureBgra8UnormStorage})
    descriptor.features.set(feature);
  auto device = NewPlainDevice(descriptor);
  device->SetLogSink([](uint32_t, std::string_view) {});
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".wgsl") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GpuRef<GpuShaderModule> module;
    GpuErrorPtr error =
        CreateShaderModuleFromBytes(*device, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), module);
    if (error || !module->program()) {
      if (strict) ADD_FAILURE() << "not a module: " << (error ? FormatGpuErrorMessage(*error) : "no program");
      continue;
    }
    ++counts.files;
    for (const auto& [name, reflection] : module->entry_points()) {
      SCOPED_TRACE(name);
      GeneratedHlsl generated;
      GpuErrorPtr failed = GenerateHlslForRequest(
          MakeDefaultHlslRequest(*module, name, static_cast<uint32_t>(reflection->stage),
                                 ComputeLimitsOf(device->limits())),
          generated);
      if (failed) {
        // Only what the writer does not write yet, or a workgroup the device's limits refuse.
        const std::string& m = failed->message;
        const bool expected = m.find("override") != std::string::npos ||
                              m.find("external textures") != std::string::npos ||
                              m.find("does not support extension") != std::string::npos ||
                              m.find("workgroup") != std::string::npos;
        EXPECT_TRUE(expected) << m;
        ++counts.refused;
        continue;
      }
      if (generated.hlsl.find("float16_t") != std::string::npos) {
        ++counts.unchecked;
        continue;
      }
      const std::string verdict =
          shc::ValidateHlslWithGlslang(generated.hlsl, StageOf(reflection->stage), generated.entry_point);
      if (shc::IsKnownGlslangGap(verdict)) {
        ++counts.unchecked;
        continue;
      }
      EXPECT_EQ(verdict, "") << generated.hlsl;
      ++counts.accepted;
    }
  }
  std::cout << counts.files << " files: " << counts.accepted << " entry points accepted by glslang, "
            << counts.unchecked << " unchecked, " << counts.refused << " refused\n";
}

TEST(D3DHlslCorpusTest, InTreeCorpus) {
  Counts counts;
  CheckCorpus(BRONTILE_SHADER_CORPUS_DIR, true, counts);
  // Pinned, so that an entry point that stops being written (or a new corpus file) shows: the one
  // refusal is compute_particles.wgsl's override without a value, the unchecked ones use f16 or
  // what glslang's HLSL front end lacks.
  EXPECT_EQ(counts.files, 7u);
  EXPECT_EQ(counts.accepted, 9u);
  EXPECT_EQ(counts.unchecked, 3u);
  EXPECT_EQ(counts.refused, 1u);
}

TEST(D3DHlslCorpusTest, CallerCorpus) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  Counts counts;
  CheckCorpus(dir, false, counts);
}

TEST(D3DHlslToolTest, PrintsTheGenerationPath) {
  char dir[] = "/tmp/webgpu_tool_hlsl_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string file = std::string(dir) + "/shader.wgsl";
  std::ofstream(file) << R"(
@group(1) @binding(0) var<uniform> tint: vec4f;
@vertex fn vs(@builtin(instance_index) i: u32) -> @builtin(position) vec4f { return vec4f(f32(i)) * tint; }
)";
  std::string out;
  EXPECT_EQ(shc::RunCommand(std::string(WEBGPU_TOOL) + " hlsl " + file + " vs", out), 0);
  ASSERT_EQ(out.rfind("// entry: vs\n", 0), 0u) << out;
  EXPECT_NE(out.find("register(b13"), std::string::npos) << out;  // the index offsets
  EXPECT_NE(out.find("space1"), std::string::npos) << out;        // no layout: the group stays
  EXPECT_EQ(shc::ValidateHlslWithGlslang(out, shc::PipelineStage::kVertex, "vs"), "");

  std::string missing;
  EXPECT_EQ(shc::RunCommand(std::string(WEBGPU_TOOL) + " hlsl " + file + " nope", missing), 1);
  EXPECT_NE(missing.find("error: no entry point \"nope\""), std::string::npos) << missing;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace webgpu
