// Direct3D 11 pipeline stages: the pipeline's constants and num_workgroups reach the HLSL, the
// vertex stage takes the fragment stage's reads, and the shader objects are made from the bytecode
// (the fake compiler hands the HLSL text back as bytecode).
#include "webgpu/d3d11/d3d11_shaders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shader_compiler/hlsl/tests/hlsl_test_support.h"
#include "webgpu/d3d/tests/fake_d3d_compile.h"
#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

// Records what the pipelines ask of the device and of the objects it made; a create call can be
// made to fail.
class RecordingShaderDevice : public D3D11ShaderDevice {
 public:
  HResult CreateComputeShader(const void* code, size_t size, D3DRef<D3D11DeviceChild>& out) override {
    return Create("cs", code, size, out);
  }
  HResult CreateVertexShader(const void* code, size_t size, D3DRef<D3D11DeviceChild>& out) override {
    return Create("vs", code, size, out);
  }
  HResult CreatePixelShader(const void* code, size_t size, D3DRef<D3D11DeviceChild>& out) override {
    return Create("ps", code, size, out);
  }
  GpuErrorPtr CreateInputLayout(const void*, size_t) override {
    calls.push_back("input layout");
    return nullptr;
  }
  std::vector<std::string> calls;
  std::map<std::string, std::string> bytecode;  // by kind: the last one given
  std::string failing;

 private:
  struct Object : D3D11DeviceChild {
    Object(RecordingShaderDevice& owner, int id) : owner(owner), id(id) {}
    ~Object() override { owner.calls.push_back("release " + std::to_string(id)); }
    HResult SetPrivateData(const D3DGuid& guid, uint32_t size, const void* data) override {
      EXPECT_EQ(std::memcmp(&guid, &kD3DDebugObjectNameGuid, sizeof(guid)), 0);
      owner.calls.push_back("name " + std::to_string(id) + " " + std::string(static_cast<const char*>(data), size));
      return kSOk;
    }
    RecordingShaderDevice& owner;
    int id;
  };
  HResult Create(const std::string& kind, const void* code, size_t size, D3DRef<D3D11DeviceChild>& out) {
    calls.push_back("create " + kind);
    if (kind == failing) return kEFail;
    bytecode[kind] = std::string(static_cast<const char*>(code), size);
    out = D3DRef<D3D11DeviceChild>::Adopt(new Object(*this, ++next_));
    return kSOk;
  }
  int next_ = 0;
};

class D3D11ShadersTest : public ::testing::Test {
 protected:
  GpuRef<PlainDevice> Device(std::initializer_list<int> toggles) {
    GpuDeviceDescriptor descriptor;
    for (int toggle : toggles) descriptor.toggles.set(toggle);
    auto device = NewPlainDevice(descriptor);
    device->SetLogSink([](uint32_t, std::string_view) {});
    return device;
  }
  static PipelineStageSlot Slot(const GpuRef<GpuShaderModule>& module, const std::string& entry,
                                std::map<std::string, double> constants = {}) {
    PipelineStageSlot slot;
    slot.module = module;
    slot.entry_point = entry;
    slot.constants = std::move(constants);
    return slot;
  }
  D3DStageServices services_{.d3d_compile = &fake_d3d::Compile};
  D3D11StageLayout layout_;
  RecordingShaderDevice d3d_;
};

TEST_F(D3D11ShadersTest, ComputeStageTakesThePipelineConstantsAndTheWorkgroupCount) {
  auto device = Device({});
  auto module = NewWgslModule(*device, R"(
override scale: f32 = 1.0;
@id(7) override bias: f32;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main(@builtin(num_workgroups) n: vec3u) { out[0] = scale * f32(n.x) + bias; }
)");
  layout_.groups[0] = D3D11GroupRegisters{{{0, 0}}, {0}, {}};
  D3D11PipelineShaders pipeline;
  ASSERT_EQ(InitializeD3D11ComputePipelineShader(*device, services_, d3d_, Slot(module, "main", {{"scale", 3.5}, {"7", 0.25}}),
                                                 layout_, "sums", pipeline),
            nullptr);
  const std::string& hlsl = d3d_.bytecode["cs"];
  EXPECT_NE(hlsl.find("3.5f"), std::string::npos) << hlsl;   // by name
  EXPECT_NE(hlsl.find("0.25f"), std::string::npos) << hlsl;  // by id
  EXPECT_NE(hlsl.find("register(b13)"), std::string::npos) << hlsl;
  EXPECT_EQ(shc::ValidateHlslWithGlslang(hlsl, shc::PipelineStage::kCompute, "main"), "") << hlsl;
  // Without toggle 34 the label stays out of the name.
  EXPECT_EQ(d3d_.calls, (std::vector<std::string>{"create cs", "name 1 Brontile.ComputePipeline"}));

  // Made again: the old object goes first; with toggle 34 the label joins the name.
  auto labelled = Device({34});
  auto again = NewWgslModule(*labelled, "@compute @workgroup_size(1) fn main() {}");
  d3d_.calls.clear();
  ASSERT_EQ(InitializeD3D11ComputePipelineShader(*labelled, services_, d3d_, Slot(again, "main"), layout_, "sums", pipeline),
            nullptr);
  EXPECT_EQ(d3d_.calls, (std::vector<std::string>{"release 1", "create cs", "name 2 Brontile.ComputePipeline_sums"}));

  // A constant without a value and no initializer is the compilation's Validation error.
  GpuErrorPtr error =
      InitializeD3D11ComputePipelineShader(*device, services_, d3d_, Slot(module, "main", {{"scale", 2}}), layout_, "", pipeline);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);
}

constexpr char kRender[] = R"(
struct V { @builtin(position) p: vec4f, @location(0) a: vec4f, @location(1) b: vec4f }
@vertex fn vs(@builtin(vertex_index) i: u32) -> V { return V(vec4f(f32(i)), vec4f(1.0), vec4f(2.0)); }
struct F { @location(1) b: vec4f }
@fragment fn fs(f: F) -> @location(0) vec4f { return f.b; }
)";

TEST_F(D3D11ShadersTest, RenderStagesShareTheFragmentStagesReads) {
  auto device = Device({});
  auto module = NewWgslModule(*device, kRender);
  const PipelineStageSlot vertex = Slot(module, "vs"), fragment = Slot(module, "fs");
  D3D11PipelineShaders pipeline;
  ASSERT_EQ(InitializeD3D11RenderPipelineShaders(*device, services_, d3d_, &vertex, &fragment, layout_, pipeline), nullptr);
  EXPECT_EQ(d3d_.calls, (std::vector<std::string>{"create vs", "input layout", "create ps"}));
  EXPECT_TRUE(pipeline.uses_vertex_index);
  EXPECT_FALSE(pipeline.uses_instance_index);
  // The vertex stage writes only what the fragment stage reads: location 1, not location 0.
  const std::string with_fragment = d3d_.bytecode["vs"];
  EXPECT_NE(with_fragment.find("TEXCOORD1"), std::string::npos) << with_fragment;
  EXPECT_EQ(with_fragment.find("TEXCOORD0"), std::string::npos) << with_fragment;
  EXPECT_EQ(shc::ValidateHlslWithGlslang(with_fragment, shc::PipelineStage::kVertex, "vs"), "") << with_fragment;
  EXPECT_EQ(shc::ValidateHlslWithGlslang(d3d_.bytecode["ps"], shc::PipelineStage::kFragment, "fs"), "");

  // Without a fragment stage there is no vertex-stage value: every output stays.
  D3D11PipelineShaders vertex_only;
  ASSERT_EQ(InitializeD3D11RenderPipelineShaders(*device, services_, d3d_, &vertex, nullptr, layout_, vertex_only), nullptr);
  EXPECT_NE(d3d_.bytecode["vs"].find("TEXCOORD0"), std::string::npos);

  // A refused vertex shader stops before the fragment stage.
  d3d_.calls.clear();
  d3d_.failing = "vs";
  D3D11PipelineShaders failed;
  GpuErrorPtr error = InitializeD3D11RenderPipelineShaders(*device, services_, d3d_, &vertex, &fragment, layout_, failed);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_NE(error->message.find(kD3D11CreateVertexShader), std::string::npos) << error->message;
  EXPECT_EQ(d3d_.calls, (std::vector<std::string>{"create vs"}));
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

TEST_F(D3D11ShadersTest, StagesGoThroughTheBlobCacheAndAreDumped) {
  auto device = Device({31});
  auto module = NewWgslModule(*device, kRender);
  MemoryCache cache;
  std::vector<std::string> timings, dumps;
  services_.cache = &cache;
  services_.timings = [&](const std::string& name, double) { timings.push_back(name); };
  services_.log = [&](uint32_t level, const std::string& text) {
    EXPECT_EQ(level, 1u);
    dumps.push_back(text);
  };
  for (int round = 0; round < 2; ++round) {
    CompiledHlslShader compiled;
    ASSERT_EQ(CompileD3D11ShaderStage(*device, services_, Slot(module, "fs"), 1, layout_,
                                      ComputeD3D11CompileFlags(*device), std::nullopt, compiled),
              nullptr);
    EXPECT_FALSE(compiled.hlsl.empty());  // toggle 31 keeps the text
  }
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(timings, (std::vector<std::string>{"D3D11.CompileShader.CacheMiss", "D3D11.CompileShader.CacheHit"}));
  ASSERT_EQ(dumps.size(), 2u);  // the cached value is dumped too
  EXPECT_EQ(dumps[0].rfind(kDumpHlslHeading, 0), 0u);
}

}  // namespace
}  // namespace webgpu
