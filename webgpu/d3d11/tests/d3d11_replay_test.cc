// The Direct3D 11 replay of recorded command buffers on the recording device: the calls each small
// stream gives, in order, with the bytes copies move; pass preparation; failures as Internal errors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "webgpu/d3d/tests/fake_d3d_compile.h"
#include "webgpu/d3d11/tests/d3d11_recording_device.h"

namespace webgpu {
namespace {

using Calls = std::vector<std::string>;

// vs takes no input, so a pipeline built on it needs no vertex buffer, while vs_input reads
// location 0 and needs one. RenderPipeline picks between the two by its stride.
constexpr char kDrawShaders[] = R"(
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0, 0.0, 0.0, 1.0); }
@vertex fn vs_input(@location(0) at : vec4<f32>) -> @builtin(position) vec4<f32> { return at; }
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)";

// The assignment uses both bindings, so a layout derived from the shader has both. The compute
// pass test takes its group layout from the pipeline and fills bindings 0 and 1.
constexpr char kStorageShader[] = R"(
@group(0) @binding(0) var<storage, read_write> first : array<u32>;
@group(0) @binding(1) var<storage, read_write> second : array<u32>;
@compute @workgroup_size(1) fn main() { first[0] = second[0]; }
)";

// Adds builders for render pipelines, attachments and passes to the replay fixture. They pass the
// new reference to Keep and return a plain pointer, so a test body can use the objects without
// holding references itself.
class D3D11CommandReplayTest : public D3D11ReplayTest {
 public:
  // With `stride`, a vertex buffer of that stride feeds the vertex stage's input.
  GpuRenderPipeline* RenderPipeline(const char* name, uint32_t samples = 1, uint64_t stride = 0) {
    // The module holds the three entry points, so the vertex and fragment stages share it and
    // differ by entry point name alone.
    GpuShaderModule* module = Module(kDrawShaders);
    WGPUVertexAttribute attribute{static_cast<WGPUVertexFormat>(22), 0, 0};  // float32x4
    WGPUVertexBufferLayout buffer{stride, WGPUVertexStepMode_Vertex, 1, &attribute};
    WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{};
    fragment.module = ToApi(module);
    fragment.entryPoint = "fs";
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = name;
    descriptor.vertex.module = ToApi(module);
    // Entry point and buffer count have to change together: with stride 32, vs_input and one
    // buffer layout; with stride 0, vs and none.
    descriptor.vertex.entryPoint = stride ? "vs_input" : "vs";
    // The buffers pointer is set in both cases; with a count of 0 the layout behind it is not part
    // of the pipeline.
    descriptor.vertex.bufferCount = stride ? 1 : 0;
    descriptor.vertex.buffers = &buffer;
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.multisample.count = samples;
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.fragment = &fragment;
    GpuRef<GpuRenderPipeline> pipeline;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one. After a failure the helper therefore still goes on to its return.
    GpuErrorPtr error = DeviceCreateRenderPipeline(device_.get(), descriptor, pipeline);
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    return Keep(std::move(pipeline));
  }
  // Builds an attachment that always stores its result and by default clears to transparent black.
  // The clear value matters only with a load op of Clear. The struct holds bare handles, so the
  // views have to outlive its use.
  static WGPURenderPassColorAttachment Color(GpuTextureView* view, WGPULoadOp load = WGPULoadOp_Clear,
                                             WGPUColor clear = {0, 0, 0, 0}, GpuTextureView* resolve = nullptr) {
    WGPURenderPassColorAttachment attachment{};
    attachment.view = ToApi(view);
    // The attachments made here are views of 2D textures, so there is no depth slice to choose.
    attachment.depthSlice = 0;
    attachment.resolveTarget = resolve ? ToApi(resolve) : nullptr;
    attachment.loadOp = load;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = clear;
    return attachment;
  }
  // A bad descriptor leaves its error in the encoder's state instead of in the returned pass.
  // Checking that state here makes a test fail at the pass that caused the error, not later at the
  // replay.
  GpuRenderPassEncoder* Pass(GpuCommandEncoder* encoder, const WGPURenderPassDescriptor& descriptor) {
    GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, descriptor);
    EXPECT_FALSE(encoder->encoding_state().has_error()) << FormatGpuErrorMessage(*encoder->encoding_state().error());
    return Keep(std::move(pass));
  }
  // Makes a 16 by 16 texture of one level and a view of it under the same name. The name comes
  // back in the log, as in rtv:a, and the size in the default viewport 0 0 16 16.
  GpuTextureView* Attachment(const char* name, uint32_t samples = 1, WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
    return NamedView(NamedTexture(name, format, WGPUTextureUsage_RenderAttachment, {16, 16, 1}, 1, samples), name);
  }
  // Marks the view's whole texture, not just the viewed range, as initialised. It changes the
  // bookkeeping alone; no texel is written and no call is logged.
  static void Initialize(GpuTextureView* view) { view->texture()->SetContentInitialized(view->texture()->full_range(), true); }
  // Records the marker as a command followed by its text, so the two allocations must stay in this
  // order with nothing between them. The command's length leaves out the terminator but the data
  // includes it: "here" gives length 4 and five bytes.
  static void WriteMarker(GpuCommandEncoder* encoder, const char* text) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    AllocateCommand<GpuCommand::InsertDebugMarker>(encoder->encoding_state().allocator(), length);
    std::memcpy(AllocateCommandData(encoder->encoding_state().allocator(), length + 1, 4), text, length + 1);
  }
};

// Each case records into a fresh encoder, replays it and compares the whole call log. Commands
// written with AllocateCommand bypass the encoder's own methods, which is how a case can record a
// stream those methods would not produce.
TEST_F(D3D11CommandReplayTest, TopLevelCommandsGiveTheirCallsAndUnknownOnesAreInternalErrors) {
  GpuBuffer* b = NamedBuffer("b", 1024, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc | WGPUBufferUsage_QueryResolve);
  GpuBuffer* src = NamedBuffer("src", 64, WGPUBufferUsage_CopySrc);
  // Adopt takes over the reference the new object starts with, so no extra one is left behind.
  auto* queries = Keep(GpuRef<GpuQuerySet>::Adopt(new GpuQuerySet(device_.get(), WGPUQueryType_Occlusion, 4, "q")));
  const uint8_t four[4] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    std::function<void(GpuCommandEncoder*)> record;
    Calls expected;
    std::string error;  // the Internal error's message, empty for none
  };
  const Case cases[] = {
      {"a buffer write, and one of size 0 that calls nothing",
       [&](GpuCommandEncoder* e) {
         // Size 0 comes with null data, so the replay has to skip the write before it looks at the
         // bytes.
         e->RecordWriteBuffer(b, 0, nullptr, 0);
         e->RecordWriteBuffer(b, 8, four, 4);
       },
       {"WriteBuffer(b, 8, 4)"}},
      {"clears, the empty one skipped",
       [&](GpuCommandEncoder* e) {
         // The first clear has offset 0 and size 0 and must leave no trace in the log; the second
         // has offset 16 and size 32, the last two numbers of the logged call.
         AllocateCommand<GpuCommand::ClearBuffer>(e->encoding_state().allocator(), GpuRef<GpuBuffer>(b), 0u, 0u);
         AllocateCommand<GpuCommand::ClearBuffer>(e->encoding_state().allocator(), GpuRef<GpuBuffer>(b), 16u, 32u);
       },
       {"ClearBuffer(b, 0, 16, 32)"}},
      {"a buffer copy, then both buffers' last usage; an empty copy skipped",
       [&](GpuCommandEncoder* e) {
         // The empty copy must skip the usage tracking as well as the copy: the expected log has
         // one LastUsage for each buffer, both from the 12-byte copy.
         e->RecordCopyBufferToBuffer(src, 4, b, 8, 0);
         e->RecordCopyBufferToBuffer(src, 4, b, 8, 12);
       },
       {"CopyBuffer(src@4, 12, b@8)", "LastUsage(src)", "LastUsage(b)"}},
      {"a query resolve",
       [&](GpuCommandEncoder* e) {
         // Resolves two queries starting at query 1 into b at byte 256, an offset that meets
         // WebGPU's 256-byte alignment for resolves. Of the two objects, just the buffer gets a
         // last usage.
         AllocateCommand<GpuCommand::ResolveQuerySet>(e->encoding_state().allocator(), GpuRef<GpuQuerySet>(queries), 1u,
                                                      2u, GpuRef<GpuBuffer>(b), 256u);
       },
       {"ResolveQuerySet(q, 1, 2, b@256)", "LastUsage(b)"}},
      {"debug groups and a marker, as UTF-16",
       [&](GpuCommandEncoder* e) {
         // The label has characters outside ASCII, so widening its UTF-8 bytes one by one to
         // UTF-16 would give a different name in the log.
         e->PushDebugGroup("grüße");
         WriteMarker(e, "here");
         e->PopDebugGroup();
       },
       {"BeginEvent(grüße)", "SetMarker(here)", "EndEvent()"}},
      {"a timestamp is unimplemented and stops the replay",
       [&](GpuCommandEncoder* e) {
         AllocateCommand<GpuCommand::WriteTimestamp>(e->encoding_state().allocator(), GpuRef<GpuQuerySet>(queries), 0u);
         // This write is valid but must not show up in the log, which proves that the replay ends
         // at the first command that fails.
         e->RecordWriteBuffer(b, 8, four, 4);
       },
       {},
       "Unimplemented: this command on Direct3D 11."},
      {"a pass command at the top level is unknown; what came before stays done",
       [&](GpuCommandEncoder* e) {
         // Nothing is rolled back on failure, so this write is still expected in the log next to
         // the error.
         e->RecordWriteBuffer(b, 8, four, 4);
         AllocateCommand<GpuCommand::SetStencilReference>(e->encoding_state().allocator(), 7u);
       },
       {"WriteBuffer(b, 8, 4)"},
       "Unknown command read: 25"},
  };
  // The trace names the case in a failure message, since the same assertions run for the whole
  // table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuCommandEncoder* encoder = Encoder();
    c.record(encoder);
    GpuErrorPtr error = Replay(encoder);
    EXPECT_EQ(calls(), c.expected);
    if (c.error.empty()) {
      EXPECT_EQ(error, nullptr) << ErrorText(error);
    } else {
      // ASSERT is needed here because the next lines dereference the error; it leaves the test at
      // once when there is none.
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->kind, GpuErrorKind::Internal);
      EXPECT_EQ(error->message, c.error);
    }
  }
  // These bytes come from the last case. The first case writes them too, but the 12-byte copy then
  // overwrites bytes 8 to 19 of b with bytes from src, and the final case writes 1, 2, 3, 4 again
  // at offset 8.
  EXPECT_EQ(std::vector<uint8_t>(d3d_->BufferBytes(b).begin() + 8, d3d_->BufferBytes(b).begin() + 12),
            std::vector<uint8_t>(four, four + 4));
}

// Crosses two choices: whether the shader reads the workgroup count, and whether the dispatch is
// direct. A direct count is known at replay and is written as 12 bytes, three 32-bit values; an
// indirect one lies in a buffer, so it is copied from there. Either must come before the dispatch.
TEST_F(D3D11CommandReplayTest, DispatchesWriteTheWorkgroupCountOnlyForShadersThatReadIt) {
  // The shader itself reads nothing. The device's reads_workgroup_count set decides for this test
  // what the replay believes, so the same pipeline serves all four cases.
  GpuComputePipeline* pipeline = ComputePipeline("p", "@compute @workgroup_size(1) fn main() {}");
  GpuBuffer* indirect = NamedBuffer("ind", 64, WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst);
  const uint32_t counts[3] = {5, 6, 7};
  // Places the indirect arguments at byte 16 directly in the device's storage, so that no write
  // shows up in the log.
  std::memcpy(d3d_->BufferBytes(indirect).data() + 16, counts, sizeof counts);
  struct Case {
    bool reads;
    bool indirect;
    Calls expected;
  };
  const Case cases[] = {
      {true, false, {"ApplyComputePipeline(p)", "WriteBuffer(constants, 0, 12)", "Dispatch(2, 3, 4)"}},
      {false, false, {"ApplyComputePipeline(p)", "Dispatch(2, 3, 4)"}},
      {true, true, {"ApplyComputePipeline(p)", "CopyBuffer(ind@16, 12, constants@0)", "DispatchIndirect(ind, 16)"}},
      {false, true, {"ApplyComputePipeline(p)", "DispatchIndirect(ind, 16)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "reads " << c.reads << ", indirect " << c.indirect);
    // The set outlives a loop pass, so it is emptied first; otherwise the first case's entry would
    // still hold for the second, which expects no write.
    d3d_->reads_workgroup_count.clear();
    if (c.reads) d3d_->reads_workgroup_count.insert(pipeline);
    // Without this reset the count left by an earlier case would stay in the constants buffer. The
    // second case expects 0 where the first has just written 2.
    std::fill(d3d_->BufferBytes(constants_).begin(), d3d_->BufferBytes(constants_).end(), 0);
    GpuCommandEncoder* encoder = Encoder();
    GpuRef<GpuComputePassEncoder> pass = BeginComputePass(*encoder, nullptr);
    pass->SetPipeline(pipeline);
    if (c.indirect) {
      // Written straight into the stream, so the replay meets the buffer and offset exactly as
      // given here. The expected copy and dispatch both name ind and 16.
      AllocateCommand<GpuCommand::DispatchIndirect>(encoder->encoding_state().allocator(),
                                                    GpuRef<GpuBuffer>(indirect), 16u);
    } else {
      DispatchWorkgroups(*pass, 2, 3, 4);
    }
    // The pass has to be ended before the encoder is replayed, because End closes the pass in the
    // command stream.
    pass->End();
    GpuErrorPtr error = Replay(encoder);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    EXPECT_EQ(calls(), c.expected);
    uint32_t written[3];
    std::memcpy(written, d3d_->BufferBytes(constants_).data(), sizeof written);
    // The first word tells where the count came from: 2 from the direct dispatch (2, 3, 4), 5 from
    // the indirect arguments (5, 6, 7), and 0 if nothing was written.
    const uint32_t expected = !c.reads ? 0 : c.indirect ? 5 : 2;
    EXPECT_EQ(written[0], expected);
  }
}

// Shader objects for the stages the tests compile (the fake compiler's bytecode is the HLSL text).
class HlslShaderObjects : public D3D11ShaderDevice {
 public:
  // Copies the code, which here is HLSL text, so a test can search it for register declarations
  // after the compile. A second call replaces the text of the first.
  HResult CreateComputeShader(const void* code, size_t size, D3DRef<D3D11DeviceChild>& out) override {
    hlsl.assign(static_cast<const char*>(code), size);
    out = D3DRef<D3D11DeviceChild>::Adopt(new Object);
    return kSOk;
  }
  // Vertex and pixel shaders fail on purpose: a compute pipeline that asked for one would report
  // an error instead of passing unnoticed.
  HResult CreateVertexShader(const void*, size_t, D3DRef<D3D11DeviceChild>&) override { return kEFail; }
  HResult CreatePixelShader(const void*, size_t, D3DRef<D3D11DeviceChild>&) override { return kEFail; }
  GpuErrorPtr CreateInputLayout(const void*, size_t) override { return nullptr; }
  // Text of the last compute shader created; empty until then.
  std::string hlsl;

 private:
  // The least that can stand in for a shader object. It accepts private data and drops it, so
  // attaching data to the shader succeeds.
  struct Object : D3D11DeviceChild {
    HResult SetPrivateData(const D3DGuid&, uint32_t, const void*) override { return kSOk; }
  };
};

// The compiled compute stage decides what the replay does for it: the dispatches of a shader that
// reads num_workgroups copy the workgroup count first, those of one that does not copy nothing; and
// the stage reads its storage buffer at the register its bind group is bound to.
TEST_F(D3D11CommandReplayTest, TheCompiledComputeStageDecidesTheWorkgroupCountAndItsRegisters) {
  struct Case {
    const char* name;
    const char* wgsl;
    // What the compile is expected to find out. It is compared with the result and is not handed
    // to the compiler or the replay.
    bool reads;
  };
  const Case cases[] = {
      {"counts", R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(1) fn main(@builtin(num_workgroups) n : vec3<u32>) { data[0] = n.x; }
)",
       true},
      {"plain", R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(1) fn main() { data[0] = 1u; }
)",
       false},
  };
  GpuBuffer* indirect = NamedBuffer("ind", 64, WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst);
  const uint32_t counts[3] = {5, 6, 7};
  std::memcpy(d3d_->BufferBytes(indirect).data() + 16, counts, sizeof counts);
  GpuBuffer* storage = NamedBuffer("data", 256, WGPUBufferUsage_Storage);
  // Swaps in the fake compiler, whose output is the HLSL it was given; that is what makes the
  // register searches below possible.
  const D3DStageServices services{.d3d_compile = &fake_d3d::Compile};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuComputePipeline* pipeline = ComputePipeline(c.name, c.wgsl);
    GpuPipelineLayout* layout = pipeline->layout();
    // The back end put group 0's binding at register 5.
    d3d_->layouts[layout].registers[0] = {5};
    // Register 5 is within these 8 slots. Both layout values have to be set before the shader is
    // initialised, because the stage layout is built from the registers.
    d3d_->layouts[layout].unordered_access_slot_count = 8;
    HlslShaderObjects objects;
    D3D11PipelineShaders shaders;
    // Runs the real translation of the stage with the register layout set above and fills shaders,
    // including whether the workgroup count is read.
    GpuErrorPtr error = InitializeD3D11ComputePipelineShader(
        *device_, services, objects, pipeline->stage(GpuShaderStage::kCompute),
        MakeD3D11StageLayout(*layout, d3d_->LayoutRegisters(layout)), c.name, shaders);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    EXPECT_EQ(shaders.reads_workgroup_count, c.reads);
    // In HLSL the letter u marks unordered access views. The number in the shader text must match
    // the slot the replay binds, here 5 in both, or the shader would read an empty slot.
    EXPECT_NE(objects.hlsl.find("register(u5)"), std::string::npos) << objects.hlsl;
    // The constant buffer at b13 carries the workgroup count. Comparing the search result with
    // c.reads checks both directions: declared for the shader that reads the count, absent for the
    // one that does not.
    EXPECT_EQ(objects.hlsl.find("register(b13)") != std::string::npos, c.reads) << objects.hlsl;
    // The device gets a pointer to a local object, so the entry is erased at the end of the loop
    // body, before shaders goes out of scope.
    d3d_->compute_shaders[pipeline] = &shaders;

    // Binds bytes 0 to 256 of the storage buffer, which the log shows as uav:data@0+256.
    GpuBindGroup* group = BindGroup(layout->groups()[0].get(), {{nullptr, 0, ToApi(storage), 0, 256, nullptr, nullptr}});
    GpuCommandEncoder* encoder = Encoder();
    GpuRef<GpuComputePassEncoder> pass = BeginComputePass(*encoder, nullptr);
    pass->SetPipeline(pipeline);
    pass->SetBindGroup(0, group);
    AllocateCommand<GpuCommand::DispatchIndirect>(encoder->encoding_state().allocator(), GpuRef<GpuBuffer>(indirect),
                                                  16u);
    pass->End();
    error = Replay(encoder);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    // The view has to be bound before the dispatch. The workgroup count copy, if there is one,
    // comes between the two.
    Calls expected{"CSSetUnorderedAccessViews(5, 1, [uav:data@0+256], no counts)"};
    if (c.reads) expected.push_back("CopyBuffer(ind@16, 12, constants@0)");
    expected.push_back("DispatchIndirect(ind, 16)");
    // Filtering by call name keeps the other calls of the pass out of the comparison, but the
    // order among the named ones still counts.
    EXPECT_EQ(d3d_->Calls({"CSSetUnorderedAccessViews", "CopyBuffer", "DispatchIndirect"}), expected);
    d3d_->compute_shaders.erase(pipeline);
  }
}

// The resources are prepared before the pipeline is applied, and bindings are sent at the first
// dispatch. The second dispatch changes no binding, so the expected log shows it as a bare
// Dispatch.
TEST_F(D3D11CommandReplayTest, AComputePassPreparesItsResourcesThenBindsBeforeEachDispatch) {
  GpuComputePipeline* pipeline = ComputePipeline("c", kStorageShader);
  GpuBuffer* storage = NamedBuffer("sb", 1024, WGPUBufferUsage_Storage);
  // Two bindings share one buffer with separate ranges, bytes 0 to 255 and 256 to 511. Each gets
  // its own view and its own slot, 0 and 1.
  GpuBindGroup* group = BindGroup(pipeline->layout()->groups()[0].get(),
                                  {{nullptr, 0, ToApi(storage), 0, 256, nullptr, nullptr},
                                   {nullptr, 1, ToApi(storage), 256, 256, nullptr, nullptr}});
  GpuCommandEncoder* encoder = Encoder();
  GpuRef<GpuComputePassEncoder> pass = BeginComputePass(*encoder, nullptr);
  pass->SetPipeline(pipeline);
  pass->SetBindGroup(0, group);
  DispatchWorkgroups(*pass, 1, 1, 1);
  DispatchWorkgroups(*pass, 8, 1, 1);
  pass->End();
  GpuErrorPtr error = Replay(encoder);
  ASSERT_EQ(error, nullptr) << ErrorText(error);
  EXPECT_EQ(calls(), (Calls{"EnsureBuffer(sb)", "EnsureBuffer(sb)", "ApplyComputePipeline(c)", "UavCreated(sb)",
                            "CSSetUnorderedAccessViews(0, 1, [uav:sb@0+256], no counts)", "UavCreated(sb)",
                            "CSSetUnorderedAccessViews(1, 1, [uav:sb@256+256], no counts)", "Dispatch(1, 1, 1)",
                            "Dispatch(8, 1, 1)"}));

  // A command compute passes do not have stops the pass, with an entry of each level.
  GpuCommandEncoder* wrong = Encoder();
  GpuRef<GpuComputePassEncoder> second = BeginComputePass(*wrong, nullptr);
  // A compute pass encoder offers no draw, so the command is put into the stream by hand, between
  // the pass's begin and its end.
  AllocateCommand<GpuCommand::Draw>(wrong->encoding_state().allocator(), 3u, 1u, 0u, 0u);
  second->End();
  error = Replay(wrong);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "Unimplemented: this command on Direct3D 11.");
  ASSERT_EQ(error->backtrace.size(), 2u);
  // Entries run from the inside out: first the place that raised the error, then the compute pass
  // that passed it on.
  EXPECT_EQ(error->backtrace[0].line, kCheckD3D11ReplayUnimplemented);
  EXPECT_EQ(error->backtrace[1].line, kCheckD3D11ReplayComputePass);
}

// Colour attachment 1 is unused: three render targets with a null between. What a load reads
// must be initialised; what it would read uninitialised is cleared to zero instead.
TEST_F(D3D11CommandReplayTest, ARenderPassClearsItsAttachmentsAndBindsThemWithNullSlots) {
  // The part shared by the cases. Viewport and scissor start out covering the 16 by 16
  // attachments; at the end of the pass the render targets and all eight vertex buffer slots are
  // unbound.
  const Calls tail{"RSSetViewports(1, 0 0 16 16 0 1)", "RSSetScissorRects(1, 0 0 16 16)", "OMSetRenderTargets(0, [], null)",
                   "IASetVertexBuffers(0, 8, [null x8], [0 x8], [0 x8])"};
  struct Case {
    const char* name;
    bool initialized;
    WGPULoadOp depth_load, stencil_load;
    Calls expected;
  };
  // The number after the view in ClearDepthStencilView is D3D11's set of clear flags, 1 for depth
  // and 2 for stencil. So 0 clears nothing, 3 clears both and 2 clears stencil alone. The stencil
  // value 5 is passed on even when the flags leave stencil out.
  const Case cases[] = {
      {"initialised attachments are loaded; the depth-stencil view is cleared with no flags", true, WGPULoadOp_Load,
       WGPULoadOp_Load,
       {"ClearRenderTargetView(rtv:a, 0.5 0 0 1)", "ClearDepthStencilView(dsv:d, 0, 0, 5)",
        "OMSetRenderTargets(3, [rtv:a, null, rtv:c], dsv:d)"}},
      {"uninitialised ones are cleared to zero", false, WGPULoadOp_Load, WGPULoadOp_Load,
       {"ClearRenderTargetView(rtv:a, 0.5 0 0 1)", "ClearRenderTargetView(rtv:c, 0 0 0 0)",
        "ClearDepthStencilView(dsv:d, 3, 0, 0)", "OMSetRenderTargets(3, [rtv:a, null, rtv:c], dsv:d)"}},
      {"stencil cleared only", true, WGPULoadOp_Load, WGPULoadOp_Clear,
       {"ClearRenderTargetView(rtv:a, 0.5 0 0 1)", "ClearDepthStencilView(dsv:d, 2, 0, 5)",
        "OMSetRenderTargets(3, [rtv:a, null, rtv:c], dsv:d)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New textures for each case, because a replayed pass marks its attachments initialised and
    // the next case would inherit that.
    GpuTextureView* a = Attachment("a");
    GpuTextureView* color = Attachment("c");
    GpuTextureView* depth = Attachment("d", 1, WGPUTextureFormat_Depth24PlusStencil8);
    // Attachment a is left out on purpose: it is cleared by the pass, so its earlier contents do
    // not matter.
    if (c.initialized) {
      Initialize(color);
      Initialize(depth);
    }
    // The empty middle entry has a null view, which makes slot 1 unused. Slots keep their index,
    // so the third attachment is still bound as target 2.
    WGPURenderPassColorAttachment colors[3] = {Color(a, WGPULoadOp_Clear, {0.5, 0, 0, 1}), {}, Color(color, WGPULoadOp_Load)};
    // The depth clear value 1.0 does not reach the log, because depth is loaded in these cases;
    // the calls carry 0 for it.
    WGPURenderPassDepthStencilAttachment ds{ToApi(depth), c.depth_load, WGPUStoreOp_Store, 1.0f, false,
                                            c.stencil_load, WGPUStoreOp_Store, 5, false};
    WGPURenderPassDescriptor descriptor{};
    descriptor.colorAttachmentCount = 3;
    descriptor.colorAttachments = colors;
    descriptor.depthStencilAttachment = &ds;
    GpuCommandEncoder* encoder = Encoder();
    Pass(encoder, descriptor)->End();
    GpuErrorPtr error = Replay(encoder);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    EXPECT_EQ(d3d_->Calls({"EnsureTexture"}), Calls{}) << "attachments alone are never initialised before the pass";
    Calls expected = c.expected;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(d3d_->Calls({"Clear", "OMSet", "RSSet", "IASet"}), expected);
    // Holds in the uninitialised case too: clearing to zero and storing must update the tracking,
    // or a later use would clear the texture again and lose its contents.
    EXPECT_TRUE(color->texture()->IsContentInitialized(color->texture()->full_range()));
  }
}

// Covers how state set before a pipeline, after it, and inside bundles turns into D3D11 calls.
TEST_F(D3D11CommandReplayTest, RenderPassStateAndBundlesReplayedFromTheirStart) {
  GpuRenderPipeline* pipeline = RenderPipeline("rp");
  const WGPUTextureFormat rgba = WGPUTextureFormat_RGBA8Unorm;
  // The bundle declares one RGBA8 colour target, no depth-stencil format and one sample. This has
  // to match the pass that executes it.
  WGPURenderBundleEncoderDescriptor bundle_descriptor{nullptr, nullptr, 1, &rgba, WGPUTextureFormat_Undefined, 1, 0, 0};
  GpuRef<GpuRenderBundleEncoder> bundle_encoder;
  ASSERT_EQ(DeviceCreateRenderBundleEncoder(device_.get(), bundle_descriptor, bundle_encoder), nullptr);
  bundle_encoder->SetPipeline(pipeline);
  bundle_encoder->Draw(3, 1, 0, 0);
  GpuRef<GpuRenderBundle> bundle;
  ASSERT_EQ(bundle_encoder->Finish(nullptr, bundle), nullptr);
  auto* queries = Keep(GpuRef<GpuQuerySet>::Adopt(new GpuQuerySet(device_.get(), WGPUQueryType_Occlusion, 2, "q")));

  // The attachment is 64 by 64, which gives the initial viewport and scissor in the expected log.
  WGPURenderPassColorAttachment color = Color(
      NamedView(NamedTexture("a", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, {64, 64, 1}), "a"));
  WGPURenderPassDescriptor descriptor{};
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &color;
  // The pass needs the query set in its descriptor, since BeginOcclusionQuery names a query by
  // index alone.
  descriptor.occlusionQuerySet = ToApi(queries);
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, descriptor);
  // No pipeline is set yet, so this makes no call of its own; the value 3 arrives with
  // ApplyRenderPipeline.
  pass->SetStencilReference(3);
  pass->SetPipeline(pipeline);
  // D3D11 takes the blend constant together with the blend state and the stencil reference
  // together with the depth-stencil state. Once a pipeline is set, changing one of these values
  // therefore applies that state again, not the whole pipeline.
  pass->SetBlendConstant({0.25, 0.5, 0.75, 1});
  pass->SetStencilReference(9);
  // WebGPU gives origin and size, a D3D11 rectangle gives its edges: 10 + 30 = 40 on the right and
  // 20 + 40 = 60 at the bottom. The viewport below keeps width and height as they are.
  pass->SetScissorRect(10, 20, 30, 40);
  pass->SetViewport(1, 2, 3, 4, 0.5f, 0.75f);
  pass->BeginOcclusionQuery(1);
  pass->Draw(4, 2, 1, 0);
  pass->EndOcclusionQuery();
  // The same bundle runs twice in one call and once more in a second call. Its command stream has
  // to be rewound for each run, or the later runs would find nothing left to replay.
  GpuRenderBundle* bundles[2] = {bundle.get(), bundle.get()};
  pass->ExecuteBundles(2, bundles);
  pass->ExecuteBundles(1, bundles);
  pass->End();
  GpuErrorPtr error = Replay(encoder);
  ASSERT_EQ(error, nullptr) << ErrorText(error);
  // A bundle cannot set the blend constant or stencil reference, so its pipeline is applied with
  // the pass's current values, here the later constant and 9 instead of 3.
  const Calls bundled{"ApplyRenderPipeline(rp, 0.25 0.5 0.75 1, 9)", "DrawInstanced(3, 1, 0, 0)"};
  Calls expected{"RSSetViewports(1, 0 0 64 64 0 1)",
                 "RSSetScissorRects(1, 0 0 64 64)",
                 "ApplyRenderPipeline(rp, 0 0 0 0, 3)",
                 "ApplyBlendState(rp, 0.25 0.5 0.75 1)",
                 "ApplyDepthStencilState(rp, 9)",
                 "RSSetScissorRects(1, 10 20 40 60)",
                 "RSSetViewports(1, 1 2 3 4 0.5 0.75)",
                 "BeginQuery(q, 1)",
                 "DrawInstanced(4, 2, 1, 0)",
                 "EndQuery(q, 1)"};
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), bundled.begin(), bundled.end());
  EXPECT_EQ(d3d_->Calls({"Apply", "RSSet", "Draw", "BeginQuery", "EndQuery"}), expected);
}

// Vertex buffers are bound at the draw with the set pipeline's strides; the index buffer at once.
// The core's validation of indirect draws hands over its checked copies of the arguments.
TEST_F(D3D11CommandReplayTest, DrawsBindTheVertexBuffersWithThePipelinesStrides) {
  // Stride 32 is larger than the 16 bytes the attribute uses, so the 32 expected in the log can
  // come only from the pipeline's layout.
  GpuRenderPipeline* pipeline = RenderPipeline("vp", 1, 32);
  GpuBuffer* vertices = NamedBuffer("vb", 256, WGPUBufferUsage_Vertex);
  GpuBuffer* indices = NamedBuffer("ib", 256, WGPUBufferUsage_Index);
  GpuBuffer* indirect = NamedBuffer("args", 256, WGPUBufferUsage_Indirect);
  WGPURenderPassColorAttachment color = Color(Attachment("a"));
  WGPURenderPassDescriptor descriptor{};
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &color;
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, descriptor);
  pass->SetPipeline(pipeline);
  // Nothing is bound at this point because the stride belongs to the pipeline, not to this
  // command. The log therefore shows the index buffer first, although it is set after the vertex
  // buffer.
  pass->SetVertexBuffer(0, vertices, 64);
  pass->SetIndexBuffer(indices, WGPUIndexFormat_Uint32, 8);
  pass->DrawIndexed(6, 2, 1, -1, 0);
  // The recorded offsets 16 and 32 in args do not reach the device; the expected calls read the
  // checked copies at 256 and 0 of an internal scratch buffer. Neither draw binds the vertex
  // buffers again, as nothing changed since the first.
  pass->DrawIndexedIndirect(indirect, 16);
  pass->DrawIndirect(indirect, 32);
  pass->End();
  GpuErrorPtr error = Replay(encoder);
  ASSERT_EQ(error, nullptr) << ErrorText(error);
  // The 42 is DXGI's R32_UINT format, from the Uint32 index format. The last call unbinds the
  // vertex buffers when the pass ends.
  EXPECT_EQ(d3d_->Calls({"IASet", "Draw"}),
            (Calls{"IASetIndexBuffer(ib, 42, 8)", "IASetVertexBuffers(0, 1, [vb], [32], [64])",
                   "DrawIndexedInstanced(6, 2, 1, -1, 0)",
                   "DrawIndexedInstancedIndirect(internal scratch buffer, 256)",
                   "DrawInstancedIndirect(internal scratch buffer, 0)",
                   "IASetVertexBuffers(0, 8, [null x8], [0 x8], [0 x8])"}));
}

TEST_F(D3D11CommandReplayTest, AFailedCommandEndsThePassWithTheVertexBuffersUnbound) {
  WGPURenderPassColorAttachment color = Color(Attachment("a"));
  WGPURenderPassDescriptor descriptor{};
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &color;
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, descriptor);
  // A render pass command that the replay does not implement, put directly into the stream so that
  // the pass fails after its targets are bound.
  AllocateCommand<GpuCommand::PixelLocalStorageBarrier>(encoder->encoding_state().allocator());
  pass->End();
  GpuErrorPtr error = Replay(encoder);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "Unimplemented: this command on Direct3D 11.");
  // The last entry is the outermost one, so the error has passed through the render pass replay.
  EXPECT_EQ(error->backtrace.back().line, kCheckD3D11ReplayRenderPass);
  // The vertex buffers are unbound on the failing path as well, so no binding leaks into later
  // work. The second OMSetRenderTargets of a completed pass is not in this log.
  EXPECT_EQ(d3d_->Calls({"OMSetRenderTargets", "IASet"}),
            (Calls{"OMSetRenderTargets(1, [rtv:a], null)", "IASetVertexBuffers(0, 8, [null x8], [0 x8], [0 x8])"}));
}

TEST_F(D3D11CommandReplayTest, AMultisampledPassResolvesIntoTheTargetsSubresource) {
  GpuTextureView* msaa = Attachment("m", 4);
  // Level 1 of a 32 by 32 texture is 16 by 16, the size of the multisampled attachment; a resolve
  // needs both to match.
  GpuTexture* target = NamedTexture("r", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, {32, 32, 2}, 2);
  GpuTextureViewInfo info;
  info.base_mip_level = 1;
  info.base_array_layer = 1;
  GpuTextureView* resolve = NamedView(target, "r", info);
  WGPURenderPassColorAttachment color = Color(msaa, WGPULoadOp_Clear, {0, 0, 0, 0}, resolve);
  WGPURenderPassDescriptor descriptor{};
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &color;
  GpuCommandEncoder* encoder = Encoder();
  // The pass has no commands and still resolves, since the resolve belongs to the end of the pass.
  // The targets are unbound first, so the source is no longer bound for output when it is read. In
  // the expected call, 28 is DXGI's R8G8B8A8_UNORM.
  Pass(encoder, descriptor)->End();
  GpuErrorPtr error = Replay(encoder);
  ASSERT_EQ(error, nullptr) << ErrorText(error);
  // Level 1 of layer 1 of a two-level texture is subresource 3.
  EXPECT_EQ(d3d_->Calls({"OMSetRenderTargets", "Resolve"}),
            (Calls{"OMSetRenderTargets(1, [rtv:m], null)", "OMSetRenderTargets(0, [], null)",
                   "ResolveSubresource(r, 3, m, 0, 28)"}));
}

TEST_F(D3D11CommandReplayTest, AFailedAttachmentViewStopsThePassBeforeItsCommands) {
  WGPURenderPassColorAttachment color = Color(Attachment("a"));
  WGPURenderPassDescriptor descriptor{};
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &color;
  GpuCommandEncoder* encoder = Encoder();
  Pass(encoder, descriptor)->End();
  // Set after recording, so that the failure happens in the replay when the view is created.
  d3d_->failing = {"rtv:a"};
  GpuErrorPtr error = Replay(encoder);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "rtv:a failed");
  ASSERT_EQ(error->backtrace.size(), 3u);
  EXPECT_EQ(error->backtrace[1].line, kCheckD3D11PassAttachmentView);
  EXPECT_EQ(error->backtrace[2].line, kCheckD3D11ReplayRenderPass);
  // The views are created before the first clear or binding, so a failure there leaves no state to
  // undo, and not even the vertex buffer unbinding is logged.
  EXPECT_EQ(d3d_->Calls({"Clear", "OMSet", "RSSet", "IASet"}), Calls{});
}

// Calls the preparation directly with a usage built by hand, which gives control over the usage of
// every single subresource. A subresource used purely as an attachment is left to the pass's own
// load handling.
TEST_F(D3D11CommandReplayTest, PassPreparationInitialisesWhatIsMoreThanARenderAttachment) {
  GpuTexture* attachment = NamedTexture("a", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, {4, 4, 1});
  GpuTexture* layered = NamedTexture("l", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, {4, 4, 3}, 2);
  GpuTexture* sampled = NamedTexture("s", WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_TextureBinding, {4, 4, 1});
  GpuBuffer* buffer = NamedBuffer("u", 64, WGPUBufferUsage_Uniform);
  GpuSyncScopeUsage usage;
  // The textures and their usages are parallel lists, so the entries below must be added in this
  // same order. Each store starts with 0x10, the render attachment usage, everywhere.
  usage.textures = {attachment, layered, sampled};
  usage.texture_usages.emplace_back(kGpuAspectColor, 1, 1, 0x10);
  // Layer 0 only an attachment; layer 1 sampled; layer 2 sampled at level 1 only.
  PerSubresourceStore<uint32_t>& layers = usage.texture_usages.emplace_back(kGpuAspectColor, 3, 2, 0x10);
  // Replaces the usage on both levels of layer 1 with 0x04, texture binding, so one call covers
  // levels 0+2.
  layers.Update(0, 1, 1, 0, 2, [](uint32_t& u) { u = 0x04; });
  // Adds sampling to the attachment usage, giving 0x14 on level 1 of layer 2. Level 0 of that
  // layer stays a pure attachment, so the expected call covers levels 1+1 alone.
  layers.Update(0, 2, 1, 1, 1, [](uint32_t& u) { u |= 0x04; });
  // Depth sampled, stencil an attachment.
  PerSubresourceStore<uint32_t>& aspects =
      usage.texture_usages.emplace_back(kGpuAspectDepth | kGpuAspectStencil, 1, 1, 0x10);
  // Changes the first aspect, depth, and leaves stencil at 0x10. The expected call for s names the
  // depth aspect only.
  aspects.Update(0, 0, 1, 0, 1, [](uint32_t& u) { u = 0x14; });
  usage.buffers = {buffer};
  usage.buffer_usages = {WGPUBufferUsage_Uniform};
  ASSERT_EQ(PrepareD3D11PassResources(usage, ctx()), nullptr);
  EXPECT_EQ(calls(), (Calls{"EnsureTexture(l, 1, layers 1+1 levels 0+2)", "EnsureTexture(l, 1, layers 2+1 levels 1+1)",
                            "EnsureTexture(s, 2, layers 0+1 levels 0+1)", "EnsureBuffer(u)"}));

  d3d_->failing = {"EnsureTexture"};
  // The preparation is called without a replay, so the log of the first call has to be emptied by
  // hand before the next count.
  calls().clear();
  GpuErrorPtr error = PrepareD3D11PassResources(usage, ctx());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.back().line, kCheckD3D11PrepareTexture);
  EXPECT_EQ(calls().size(), 1u) << "the first failure stops it";
}

// ---- Copies between buffers and textures go through mapped memory.

TEST_F(D3D11CommandReplayTest, BufferToTextureCopiesMapTheSourceOrAStagingCopyOfIt) {
  // Both cases use one texture of 4 by 2 texels, 16 bytes a row.
  GpuTexture* texture = NamedTexture("t", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst, {4, 2, 1});
  struct Case {
    const char* name;
    uint32_t usage;
    Calls expected;
  };
  // The staging size is 272 because the last row needs no padding: one full stride of 256 plus 16
  // bytes. The copy starts at source offset 256 and lands at 0 in the staging buffer. Its usage 9
  // is MapRead, 1, with CopyDst, 8.
  const Case cases[] = {
      {"a mappable source is mapped itself", WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc,
       {"MapBuffer(up)", "EnsureBuffer(up)", "Sync(t)", "WriteTexture(t, level 0 layers 0+1, 0 0 0, 4 2 1, 256, 2)",
        "LastUsage(up)", "UnmapBuffer(up)"}},
      {"any other is copied to a staging buffer of the bytes the copy needs", WGPUBufferUsage_CopySrc,
       {"CreateBuffer(9, 272)", "CopyBuffer(up@256, 272, staging@0)", "MapBuffer(staging)", "EnsureBuffer(staging)",
        "Sync(t)", "WriteTexture(t, level 0 layers 0+1, 0 0 0, 4 2 1, 256, 2)", "LastUsage(staging)",
        "UnmapBuffer(staging)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuBuffer* up = NamedBuffer("up", 1024, c.usage);
    std::vector<uint8_t>& bytes = d3d_->BufferBytes(up);
    // 7 is odd, so the pattern repeats only after 256 bytes and a shift of fewer bytes shows up in
    // the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    GpuCommandEncoder* encoder = Encoder();
    AllocateCommand<GpuCommand::CopyBufferToTexture>(
        encoder->encoding_state().allocator(), BufferCopyRecord{GpuRef<GpuBuffer>(up), 256, 256, 2},
        TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, kGpuAspectColor}, WGPUExtent3D{4, 2, 1});
    // The height is 0, so this copy must give no calls at all; the expected logs hold the first
    // copy alone, without a second map.
    AllocateCommand<GpuCommand::CopyBufferToTexture>(
        encoder->encoding_state().allocator(), BufferCopyRecord{GpuRef<GpuBuffer>(up), 0, 256, 2},
        TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, kGpuAspectColor}, WGPUExtent3D{4, 0, 1});
    GpuErrorPtr error = Replay(encoder);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    EXPECT_EQ(calls(), c.expected);
    const D3D11RecordingDevice::Subresource& s = d3d_->TextureSubresource(texture, 0, 0);
    // Source rows are 256 bytes apart, starting at 256, while the texture has its own row pitch.
    // So the 16 texel bytes of each row are compared separately.
    for (uint32_t y = 0; y < 2; ++y)
      EXPECT_EQ(0, std::memcmp(s.bytes.data() + y * s.row_pitch, bytes.data() + 256 + y * 256, 16)) << "row " << y;
  }
  // This direction stages through buffers, so no internal texture may be left over.
  EXPECT_EQ(d3d_->internal_textures_alive, 0u);
}

// The mapping ends and the staging buffer goes when a step after the map fails.
TEST_F(D3D11CommandReplayTest, AFailedBufferToTextureWriteStillEndsTheMapping) {
  GpuTexture* texture = NamedTexture("t", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst, {4, 2, 1});
  GpuBuffer* up = NamedBuffer("up", 1024, WGPUBufferUsage_CopySrc);
  GpuCommandEncoder* encoder = Encoder();
  AllocateCommand<GpuCommand::CopyBufferToTexture>(
      encoder->encoding_state().allocator(), BufferCopyRecord{GpuRef<GpuBuffer>(up), 0, 256, 2},
      TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, kGpuAspectColor}, WGPUExtent3D{4, 2, 1});
  // The write comes after the map, so failing it tests the cleanup of a mapping that is already
  // open.
  d3d_->failing = {"WriteTexture"};
  GpuErrorPtr error = Replay(encoder);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "WriteTexture failed");
  EXPECT_EQ(error->backtrace.back().line, kCheckD3D11CopyBufferToTexture);
  // The map is paired with an unmap, but LastUsage is absent, since the copy did not go through.
  EXPECT_EQ(d3d_->Calls({"MapBuffer", "UnmapBuffer", "LastUsage"}),
            (Calls{"MapBuffer(staging)", "UnmapBuffer(staging)"}));
  EXPECT_EQ(d3d_->live_buffers(), 0u) << "the staging buffer is released";
}

TEST_F(D3D11CommandReplayTest, TextureToBufferCopiesReadTheRegionIntoTheMappedBuffer) {
  GpuTexture* texture = NamedTexture("src", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc, {4, 3, 1});
  // Each texel stores its own x and y, so a region read from the wrong origin gives wrong bytes
  // and not just wrong calls.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      d3d_->SetTexel(texture, 0, 0, x, y, 0, {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 9});
  // The buffer can be mapped for reading, so it is mapped itself and no staging buffer is made;
  // the read-back texture is still needed.
  GpuBuffer* down = NamedBuffer("down", 1024, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
  GpuCommandEncoder* encoder = Encoder();
  // Texels (1, 1) to (3, 2), two rows of three, to offset 100 at 256 bytes a row.
  AllocateCommand<GpuCommand::CopyTextureToBuffer>(
      encoder->encoding_state().allocator(), TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {1, 1, 0}, kGpuAspectColor},
      BufferCopyRecord{GpuRef<GpuBuffer>(down), 100, 256, 2}, WGPUExtent3D{3, 2, 1});
  GpuErrorPtr error = Replay(encoder);
  ASSERT_EQ(error, nullptr) << ErrorText(error);
  const std::string range = "EnsureTexture(src, 1, layers 0+1 levels 0+1)";
  // The copy box is given by its edges: from 1 1 0 to 1 + 3 = 4, 1 + 2 = 3 and 0 + 1 = 1. The
  // staging texture has just the region's size, 3 by 2. The usage is recorded before the buffer is
  // unmapped.
  EXPECT_EQ(calls(), (Calls{"Sync(src)", range, "MapBuffer(down)", "EnsureCopyDestination(down)", range,
                            "CreateInternalTexture(D3D11 read-back staging, 1, 3 2 1, 18, 1)", range,
                            "CopySubresourceRegion(D3D11 read-back staging, 0, 0 0 0, src, 0, 1 1 0 4 3 1)",
                            "Map(D3D11 read-back staging, 0, 1, 0)", "Unmap(D3D11 read-back staging, 0)",
                            "LastUsage(down)", "UnmapBuffer(down)"}));
  const std::vector<uint8_t>& bytes = d3d_->BufferBytes(down);
  // Texel (x, y) of the region starts at 100 + 256y + 4x and must hold the source position (x + 1,
  // y + 1). For x = 2, y = 1 that is byte 364 with the values 3, 2, 7, 9.
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x)
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 100 + y * 256 + x * 4, bytes.begin() + 104 + y * 256 + x * 4),
                (std::vector<uint8_t>{static_cast<uint8_t>(x + 1), static_cast<uint8_t>(y + 1), 7, 9}));
  // Three texels take 12 bytes, so byte 112 is the first one after the row and has to keep its
  // zero.
  EXPECT_EQ(bytes[100 + 12], 0) << "nothing past the row";
  EXPECT_EQ(d3d_->internal_textures_alive, 0u) << "the staging texture is released";
}

TEST_F(D3D11CommandReplayTest, TextureToTextureCopiesInitialiseWhatTheyDoNotOverwrite) {
  GpuTexture* from = NamedTexture("a", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc, {4, 4, 3});
  GpuTexture* volume = NamedTexture("v", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst, {4, 4, 4}, 1, 1,
                                    WGPUTextureDimension_3D);
  struct Case {
    const char* name;
    WGPUOrigin3D source, destination;
    WGPUExtent3D size;
    Calls expected;
  };
  // One copy call is made per layer. With one level, the layer is the subresource index and the z
  // in box and position stays 0. A destination layer that is overwritten whole needs no
  // initialising; a partly written one does, or the texels around the copy would be undefined.
  const Case cases[] = {
      {"whole layers: marked initialised", {0, 0, 1}, {0, 0, 0}, {4, 4, 2},
       {"Sync(a)", "Sync(b)", "EnsureTexture(a, 1, layers 1+2 levels 0+1)",
        "CopySubresourceRegion(b, 0, 0 0 0, a, 1, 0 0 0 4 4 1)", "CopySubresourceRegion(b, 1, 0 0 0, a, 2, 0 0 0 4 4 1)"}},
      {"part of a layer: initialised first", {0, 0, 0}, {1, 2, 1}, {2, 2, 1},
       {"Sync(a)", "Sync(b)", "EnsureTexture(a, 1, layers 0+1 levels 0+1)", "EnsureTexture(b, 1, layers 1+1 levels 0+1)",
        "CopySubresourceRegion(b, 1, 1 2 0, a, 0, 0 0 0 2 2 1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new destination per case, so the second case does not find the layers already marked
    // initialised by the first.
    GpuTexture* to = NamedTexture("b", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst, {4, 4, 2});
    GpuCommandEncoder* encoder = Encoder();
    encoder->RecordCopyTextureToTexture({GpuRef<GpuTexture>(from), 0, c.source, kGpuAspectColor},
                                        {GpuRef<GpuTexture>(to), 0, c.destination, kGpuAspectColor}, c.size);
    GpuErrorPtr error = Replay(encoder);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    EXPECT_EQ(calls(), c.expected);
    // Checks exactly the layers the copy wrote: from the destination's z, as many as the copy has,
    // at level 0.
    EXPECT_TRUE(to->IsContentInitialized({kGpuAspectColor, c.destination.z, c.size.depthOrArrayLayers, 0, 1}));
  }

  GpuCommandEncoder* encoder = Encoder();
  // Copies one layer of a 2D array into a 3D texture, where z means depth and not a layer. The
  // replay refuses it after synchronising both textures, before initialising or copying anything.
  encoder->RecordCopyTextureToTexture({GpuRef<GpuTexture>(from), 0, {0, 0, 0}, kGpuAspectColor},
                                      {GpuRef<GpuTexture>(volume), 0, {0, 0, 0}, kGpuAspectColor}, {4, 4, 1});
  GpuErrorPtr error = Replay(encoder);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "Unimplemented: copies between textures of different dimensions");
  EXPECT_EQ(calls(), (Calls{"Sync(a)", "Sync(v)"}));
}

}  // namespace
}  // namespace webgpu
