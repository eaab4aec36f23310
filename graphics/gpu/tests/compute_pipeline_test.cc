/*
 * Checks how a compute step's resources become bind group layout entries and how a pipeline is
 * made from them. The steps come from the shared fixtures or are written inline, and each test
 * runs against a real device object built in SetUp. Failures must show only as a null pipeline:
 * TearDown counts errors that reached the device's uncaptured-error callback and expects none, so
 * that check applies to every test here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graphics/gpu/compute_pipeline.h"
#include "graphics/gpu/tests/program_fixtures.h"
#include "webgpu/single_adapter/single_adapter.h"

namespace graphics::gpu {
namespace {

using webgpu::GpuRef;

class ComputePipelineTest : public ::testing::Test {
 public:
  void SetUp() override {
    device_ = GpuRef<webgpu::GpuSingleAdapterDevice>::Adopt(
        new webgpu::GpuSingleAdapterDevice(nullptr, webgpu::GpuDeviceDescriptor{}));
    // A null result means that initialisation reported no error; without it the remaining steps
    // would run on an unusable device.
    ASSERT_EQ(webgpu::InitializeGpuDevice(*device_, GpuRef<webgpu::GpuQueue>::Adopt(new webgpu::GpuQueue())), nullptr);
    device_->SetUncapturedErrorCallback(
        [](WGPUErrorType, const char*, void* userdata) { ++*static_cast<int*>(userdata); }, &uncaptured_);
  }
  void TearDown() override {
    // Pending tasks run before the count is read, so that an error callback still waiting in the
    // queue would be counted.
    device_->callback_queue()->RunPendingTasks();
    EXPECT_EQ(uncaptured_, 0) << "no error reaches the uncaptured-error callback";
    webgpu::DestroyGpuDevice(*device_);
  }

  GpuRef<webgpu::GpuSingleAdapterDevice> device_;
  ComputeDeviceCapabilities capabilities_;
  int uncaptured_ = 0;
};

TEST_F(ComputePipelineTest, ASampledTextureTakesASamplerAndATextureEntry) {
  std::vector<std::unique_ptr<ComputeStep>> steps = TestComputeSteps();
  const ComputeStep& sample = *steps[1];  // kinds 0, 4, 1
  std::vector<WGPUBindGroupLayoutEntry> entries = ComputeLayoutEntries(capabilities_, sample);
  // Three resources make four entries, because the sampled texture takes two bindings. The storage
  // buffer after it therefore moves from binding 2 to 3.
  ASSERT_EQ(entries.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].binding, i);
    EXPECT_EQ(entries[i].visibility, static_cast<uint32_t>(WGPUShaderStage_Compute));
  }
  EXPECT_EQ(entries[0].buffer.type, WGPUBufferBindingType_Uniform);
  EXPECT_EQ(entries[1].sampler.type, WGPUSamplerBindingType_Filtering);
  // Each entry describes one kind of resource, so the sampler's entry leaves its texture part
  // undefined.
  EXPECT_EQ(entries[1].texture.sampleType, WGPUTextureSampleType_Undefined);
  EXPECT_EQ(entries[2].texture.sampleType, WGPUTextureSampleType_Float);
  EXPECT_EQ(entries[2].texture.viewDimension, WGPUTextureViewDimension_2D);
  EXPECT_EQ(entries[3].buffer.type, WGPUBufferBindingType_Storage);

  std::unique_ptr<ComputePipelineObject> pipeline = CreateComputePipeline(*device_, capabilities_, sample);
  ASSERT_NE(pipeline, nullptr);
  // Compares addresses: the pipeline's group 0 must be the very layout object that is returned
  // beside it, not an equal copy.
  EXPECT_EQ(pipeline->pipeline->layout()->groups()[0].get(), pipeline->layout.get());
}

TEST_F(ComputePipelineTest, EveryTestStepMakesAPipeline) {
  // An identity mapping, so the format expected at the end is the one the step itself names. It is
  // set before the loop because the capabilities are passed to each creation.
  capabilities_.storage_texture_format = [](uint32_t format) { return format; };
  for (const auto& step : TestComputeSteps())
    EXPECT_NE(CreateComputePipeline(*device_, capabilities_, *step), nullptr) << step->name();
  // The writable texture takes the device's format for the step's.
  std::vector<WGPUBindGroupLayoutEntry> entries = ComputeLayoutEntries(capabilities_, *TestComputeSteps()[2]);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].storageTexture.access, WGPUStorageTextureAccess_WriteOnly);
  EXPECT_EQ(entries[1].storageTexture.format, WGPUTextureFormat_RGBA8Unorm);
}

TEST_F(ComputePipelineTest, AStepWithoutResourcesGetsAnEmptyLayout) {
  TestComputeStep bare("Bare", 0, {}, "  let unused = globalId.x;\n");
  EXPECT_TRUE(ComputeLayoutEntries(capabilities_, bare).empty());
  std::unique_ptr<ComputePipelineObject> pipeline = CreateComputePipeline(*device_, capabilities_, bare);
  ASSERT_NE(pipeline, nullptr);
  // An empty layout is still an object; a step without resources does not get a null one.
  ASSERT_TRUE(pipeline->layout);
  EXPECT_EQ(webgpu::DescribeBindGroupLayoutEntries(*pipeline->layout), "[]");
}

TEST_F(ComputePipelineTest, FailuresGiveNoPipelineAndNoErrorEvent) {
  // A program that does not compile.
  TestComputeStep broken("Broken", 0, {}, "  values[0] = 1.0;\n");
  // The body writes to `values`, but the step lists no resource, so the name is never declared.
  EXPECT_EQ(CreateComputePipeline(*device_, capabilities_, broken), nullptr);
  // A native program whose entry point the device rejects inside the error scope.
  TestComputeStep native("Native", kComputeNativeProgram, {}, "",
                         "@compute @workgroup_size(1) fn other() {}\n");
  // The program defines only `other`, whereas the mismatched program below calls its entry `main`.
  EXPECT_EQ(CreateComputePipeline(*device_, capabilities_, native), nullptr);
  // A layout that disagrees with the program: the storage buffer is declared a uniform one.
  TestComputeStep mismatched("Mismatched", kComputeNativeProgram,
                             {{kComputeUniformBuffer, "values", "values : array<f32>"}}, "",
                             "@group(0) @binding(0) var<storage, read_write> values : array<f32>;\n"
                             "@compute @workgroup_size(1) fn main() { values[0] = 1.0; }\n");
  EXPECT_EQ(CreateComputePipeline(*device_, capabilities_, mismatched), nullptr);
  // Each failure must also leave the stack of error scopes balanced; a scope left open would catch
  // errors of later, unrelated calls.
  EXPECT_TRUE(device_->error_scopes().empty());
}

}  // namespace
}  // namespace graphics::gpu
