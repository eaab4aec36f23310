// Direct3D 12 pipeline stages: the pipeline's constants, num_workgroups and the dynamic storage
// lengths reach the HLSL (the fake compiler hands the text back as bytecode), and a DXC stage read
// from the blob cache is dumped with DXC's disassembly and not stored again.
#include "webgpu/d3d12/d3d12_shader_stage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shader_compiler/hlsl/tests/hlsl_test_support.h"
#include "webgpu/d3d/tests/fake_d3d_compile.h"
#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

GpuRef<PlainDevice> Device(std::initializer_list<int> toggles) {
  GpuDeviceDescriptor descriptor;
  for (int toggle : toggles) descriptor.toggles.set(toggle);
  auto device = NewPlainDevice(descriptor);
  device->SetLogSink([](uint32_t, std::string_view) {});
  return device;
}

PipelineStageSlot Slot(const GpuRef<GpuShaderModule>& module, const std::string& entry,
                       std::map<std::string, double> constants = {}) {
  PipelineStageSlot slot;
  slot.module = module;
  slot.entry_point = entry;
  slot.constants = std::move(constants);
  return slot;
}

// Group 0: a dynamic storage buffer whose length the shader reads, at binding 0.
struct StorageLayout {
  StorageLayout() {
    D3D12BindingInfo buffer;
    buffer.binding = 0;
    buffer.buffer_type = 2;
    buffer.visibility = 4;
    buffer.needs_length = true;
    group = ConstructD3D12BindGroupLayout({buffer}, 1);
    stage.groups = {&group, nullptr, nullptr, nullptr};
    BuildD3D12RootSignatureLayout(stage.groups, root);
    stage.root = &root;
  }
  D3D12BindGroupLayout group;
  D3D12RootSignatureLayout root;
  D3D12StageLayout stage;
};

constexpr char kCompute[] = R"(
override scale: f32 = 1.0;
@id(7) override bias: f32;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main(@builtin(num_workgroups) n: vec3u) {
  out[0] = scale * f32(n.x) + bias + f32(arrayLength(&out));
}
)";

TEST(D3D12ShaderStageTest, ComputeStageTakesConstantsWorkgroupCountAndLengths) {
  auto device = Device({});
  auto module = NewWgslModule(*device, kCompute);
  StorageLayout layout;
  D3DStageServices services{.d3d_compile = &fake_d3d::Compile};
  CompiledHlslShader compiled;
  ASSERT_EQ(CompileD3D12ShaderStage(*device, services, {}, Slot(module, "main", {{"scale", 3.5}, {"7", 0.25}}), 2,
                                    layout.stage, 0, std::nullopt, compiled),
            nullptr);
  const std::string hlsl(static_cast<const char*>(compiled.bytecode.data()), compiled.bytecode.size());
  EXPECT_NE(hlsl.find("3.5f"), std::string::npos) << hlsl;   // by name
  EXPECT_NE(hlsl.find("0.25f"), std::string::npos) << hlsl;  // by id
  // The workgroup count in the internal root constants, the length among the storage lengths.
  EXPECT_NE(hlsl.find("register(b0, space5)"), std::string::npos) << hlsl;
  EXPECT_NE(hlsl.find("register(b0, space6)"), std::string::npos) << hlsl;
  EXPECT_NE(hlsl.find("(array_lengths[0].x) / 4u"), std::string::npos) << hlsl;
  EXPECT_EQ(shc::ValidateHlslWithGlslang(hlsl, shc::PipelineStage::kCompute, "main"), "") << hlsl;
  EXPECT_EQ(fake_d3d::live_blobs, 1);
  compiled = {};
  EXPECT_EQ(fake_d3d::live_blobs, 0);

  // A constant without a value and no initializer is the compilation's Validation error.
  GpuErrorPtr error = CompileD3D12ShaderStage(*device, services, {}, Slot(module, "main", {{"scale", 2}}), 2,
                                              layout.stage, 0, std::nullopt, compiled);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);
}

// A blob cache in memory.
struct MemoryCache : D3DBlobCache {
  std::string Load(const std::string& key) override {
    auto found = entries.find(key);
    return found == entries.end() ? std::string() : found->second;
  }
  void Store(const std::string& key, const std::string& value) override { entries[key] = value; }
  std::map<std::string, std::string> entries;
};

TEST(D3D12ShaderStageTest, DxcStagesComeFromTheCacheAndAreDumped) {
  auto device = Device({23, 31});
  auto module = NewWgslModule(*device, "@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }");
  D3D12StageLayout layout;
  D3D12StageAdapter adapter;
  adapter.shader.shader_model = 62;
  adapter.shader.pixel_profile = u"ps_6_2";
  adapter.dxc_version = DxcVersion(1, 7);
  std::vector<std::string> disassembled;
  adapter.dxc_disassemble = [&](const void* code, size_t size, std::string& text) {
    disassembled.emplace_back(static_cast<const char*>(code), size);
    text = "dxil listing\n";
    return true;
  };
  MemoryCache cache;
  std::vector<std::string> dumps;
  D3DStageServices services{.cache = &cache, .log = [&](uint32_t level, const std::string& text) {
    EXPECT_EQ(level, 1u);
    dumps.push_back(text);
  }};
  const PipelineStageSlot slot = Slot(module, "fs");

  // Nothing compiles DXIL here: the compilation's error, and nothing is stored or dumped.
  CompiledHlslShader compiled;
  GpuErrorPtr error = CompileD3D12ShaderStage(*device, services, adapter, slot, 1, layout, 0x8, std::nullopt, compiled);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_NE(error->message.find(kDxcUnavailable), std::string::npos) << error->message;
  EXPECT_TRUE(cache.entries.empty());
  EXPECT_TRUE(dumps.empty());

  // An entry stored under the stage's key (the adapter's profile and the connection's DXC version
  // are part of it) is read back, dumped, and not stored again.
  const HlslCompileRequest request =
      BuildD3D12StageRequest(*device, services, adapter, slot, 1, layout, 0x8, std::nullopt);
  EXPECT_TRUE(request.dxc_target_profile == u"ps_6_2");
  EXPECT_EQ(request.compiler_version, DxcVersion(1, 7));
  CompiledHlslShader stored;
  stored.bytecode = MakeOwnedBytecode("DXIL");
  stored.hlsl = "float4 fs() : SV_Target0;";
  const std::string key = ComputeHlslCacheKey(request);
  cache.entries[key] = SerializeCompiledHlslShader(stored);
  const std::string entry = cache.entries[key];
  ASSERT_EQ(CompileD3D12ShaderStage(*device, services, adapter, slot, 1, layout, 0x8, std::nullopt, compiled), nullptr);
  EXPECT_EQ(compiled.hlsl, stored.hlsl);
  EXPECT_EQ(disassembled, (std::vector<std::string>{"DXIL"}));
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0], std::string(kDumpHlslHeading) + "\nfloat4 fs() : SV_Target0;\n" + kDumpFlagsHeading + "\n" +
                          DescribeD3DCompileFlags(0x8) + "\n" + kDumpDisassemblyHeading + "\ndxil listing\n");
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.entries[key], entry);

  // Without DXC's disassembly the failure line stands in for it.
  adapter.dxc_disassemble = nullptr;
  dumps.clear();
  ASSERT_EQ(CompileD3D12ShaderStage(*device, services, adapter, slot, 1, layout, 0x8, std::nullopt, compiled), nullptr);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].substr(dumps[0].size() - sizeof(kDumpDisassemblyFailed) + 1), kDumpDisassemblyFailed);
}

}  // namespace
}  // namespace webgpu
